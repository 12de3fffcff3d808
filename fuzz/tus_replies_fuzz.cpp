// Title-storage reply bodies into the NP handler for every title-storage command, each
// answering a live request whose game records are exactly as large as the request said. Whatever
// the body, the request ends with a result, nothing is written past the records (the address
// checker sees that), and a server error or a reply for a finished request writes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_handler/np_tus_requests.h"
#include "core/libraries/np/np_request.h"

namespace {

using Libraries::Np::NpHandler;
namespace Np = Libraries::Np;

constexpr std::int32_t User = 1;

// Memory the handler may write through the pending record's pointers. Everything starts as zero,
// since resize fills new bytes with zeros, and Untouched relies on that to tell whether a reply
// wrote something.
struct Buffers {
    std::vector<std::uint8_t> records;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> tss_status;
    std::uint64_t content_length = 0;
    std::uint32_t total_count = 0;

    bool Untouched() const {
        const auto zero = [](const std::vector<std::uint8_t>& bytes) {
            return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
        };
        return zero(records) && zero(data) && zero(tss_status) && content_length == 0 &&
               total_count == 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Five control bytes come first; an input of exactly five gives an empty reply body.
    if (size < 5) {
        return 0;
    }
    // Commands run from 201 to 214: a first byte of 17 gives 17 % 14 = 3, so 204.
    const auto command = static_cast<std::uint16_t>(201 + data[0] % 14);
    const std::uint8_t error = data[1];
    const std::uint64_t array_len = data[2] % 8;
    const auto form = static_cast<Np::TusRecordForm>(data[3] % 3);
    const bool finished = (data[4] & 1) != 0;
    // The upper seven bits give 0 to 635 in steps of 5, so sizes can fall short of a status record
    // or exceed it. With data[4] = 21 the request is finished and the size is 10 * 5 = 50.
    const std::uint64_t status_size = (data[4] >> 1) * 5u;
    const std::span<const std::uint8_t> body{data + 5, size - 5};

    // Kept across runs so that each request gets a fresh key; the handler is a shared instance,
    // and a refused registration aborts below.
    static std::uint64_t packet_id = 0;
    ++packet_id;
    Buffers out;
    NpHandler::PendingTus record;
    record.ctx = std::make_shared<Np::NpTus::TusRequestCtx>();
    record.command = command;
    record.user_id = User;
    // Sets just the one pointer that matches the record form. Call it after out.records has its
    // final size, because resizing can move the storage.
    const auto place = [&](void*& plain, void*& a, void*& cross_save) {
        void* records = out.records.empty() ? nullptr : out.records.data();
        (form == Np::TusRecordForm::A           ? a
         : form == Np::TusRecordForm::CrossSave ? cross_save
                                                : plain) = records;
    };
    const std::size_t status_record =
        form == Np::TusRecordForm::Plain ? Np::TusDataStatusSize : Np::TusDataStatusASize;
    switch (command) {
    case 204:
    case 205:
    case 210:
    case 211:
    case 212:
        // Commands 205 and 211 take a single record whatever the input asks for; the others take 0
        // to 7.
        record.array_len = command == 205 || command == 211 ? 1 : array_len;
        out.records.resize(record.array_len * Np::TusVariableSize);
        place(record.variable_array, record.variable_array_a, record.variable_array_cross_save);
        record.total_count = command == 212 ? &out.total_count : nullptr;
        break;
    case 206:
    case 207:
    case 208:
        record.array_len = array_len;
        out.records.resize(array_len * status_record);
        place(record.status_array, record.status_array_a, record.status_array_cross_save);
        record.total_count = command == 208 ? &out.total_count : nullptr;
        break;
    case 202:
        // The game's status record cut to its own size, and a window into the data.
        record.array_len = 1;
        record.data_status_size = std::min<std::uint64_t>(status_size, status_record);
        // A status size of zero still gets a full-sized record buffer, while data_status_size
        // itself stays zero.
        out.records.resize(record.data_status_size == 0 ? status_record
                                                        : record.data_status_size);
        place(record.status_array, record.status_array_a, record.status_array_cross_save);
        out.data.resize(array_len * 13);
        record.data = out.data.empty() ? nullptr : out.data.data();
        record.recv_size = out.data.size();
        // The upper five bits of data[2] give an offset of 0 to 31, independent of the low three
        // that size the data buffer.
        record.data_offset = data[2] / 8;
        break;
    case 214:
        out.tss_status.resize(Np::TssDataStatusSize);
        record.tss_data_status = (data[4] & 2) != 0 ? out.tss_status.data() : nullptr;
        out.data.resize(array_len * 13);
        record.data = out.data.empty() ? nullptr : out.data.data();
        record.recv_size = out.data.size();
        record.content_length = &out.content_length;
        break;
    // 201, 203, 209 and 213 get no output pointers here, so for them only the result matters.
    default:
        break;
    }
    // Held separately because the record is moved into the handler, and the result is read from
    // this context afterwards.
    const auto ctx = record.ctx;
    if (finished) {
        // Completed before the reply arrives, with a value that the checks below expect to find
        // unchanged.
        ctx->Complete(static_cast<std::int32_t>(0x80550707));
    }
    NpHandler& handler = NpHandler::Instance();
    if (!handler.AddPendingTusForTests({User, packet_id}, std::move(record))) {
        std::abort();
    }
    handler.OnTusReply(User, command, packet_id, error, body);
    {
        std::lock_guard lock{ctx->mutex};
        if (!ctx->result.has_value()) {
            std::abort(); // a waiting game would wait for ever
        }
        if ((error != 0 || finished) && !out.Untouched()) {
            std::abort();
        }
        if (finished && *ctx->result != static_cast<std::int32_t>(0x80550707)) {
            std::abort();
        }
        // A server error must surface as a negative result, unless the request had already
        // finished and keeps its earlier one.
        if (error != 0 && !finished && *ctx->result >= 0) {
            std::abort();
        }
    }
    return 0;
}
