// Title user storage and title small storage requests (commands 201 to 214) and their replies:
// each request goes out with a pending record that names the game's buffers; the reply writes
// them, under the context's lock and only while the context holds no result, then completes it.
#include "core/libraries/np/np_handler/np_tus_requests.h"

#include <algorithm>
#include <cstring>

#include "common/logging/log.h"
#include "common/string_util.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/memory.h"
#include "vosnet/client.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"

namespace Libraries::Np {

namespace {

// Every online id in these records takes 36 bytes, text first and the rest zero. The field offsets
// below rest on it: in a variable record the owner fills bytes 0 to 35 and the author bytes 52 to
// 87.
constexpr std::size_t IdAreaSize = 36;
constexpr std::size_t TusCommIdSize = 12;
// A request body starts with the 12-byte communication id and a 4-byte message length, so the
// message begins at byte 16. MaxTusDataSize subtracts the same 16 as a literal; change both
// together.
constexpr std::size_t FramedHeaderSize = TusCommIdSize + 4;

// The records are the host's own little-endian layout.
void StoreU32(std::uint8_t* out, std::uint32_t value) {
    std::memcpy(out, &value, sizeof(value));
}
// The copy through memcpy also allows an offset that is not a multiple of eight: the plain
// variable record keeps its date at byte 44.
void StoreU64(std::uint8_t* out, std::uint64_t value) {
    std::memcpy(out, &value, sizeof(value));
}

// The A form takes all 16 characters of an id, while the other two stop at 15, so byte 15 stays
// zero as a terminator. A 16-character id therefore loses its last character in a plain or
// cross-save record. The whole area is cleared first, which leaves nothing of an older, longer id
// behind.
void PutId(std::uint8_t* out, const std::string& id, TusRecordForm form) {
    const std::size_t limit = form == TusRecordForm::A ? 16 : 15;
    std::memset(out, 0, IdAreaSize);
    std::memcpy(out, id.data(), std::min(id.size(), limit));
}

// Cross-save status records share the size of the A form; only the plain form is different. The
// result is both the stride through the game's array and the number of bytes FillTusDataStatus
// clears, so a wrong form would shift each record after the first.
std::size_t StatusSize(TusRecordForm form) {
    return form == TusRecordForm::Plain ? TusDataStatusSize : TusDataStatusASize;
}

// The first set array of the three forms, tested in the order A, cross-save, plain.
std::pair<void*, TusRecordForm> PickArray(void* a, void* cross_save, void* plain) {
    if (a != nullptr) {
        return {a, TusRecordForm::A};
    }
    if (cross_save != nullptr) {
        return {cross_save, TusRecordForm::CrossSave};
    }
    // When none of the three is set this yields null with the plain form, so callers test the
    // pointer before they write.
    return {plain, TusRecordForm::Plain};
}

// The reply message behind its u32 length; false, with the reason logged, when there is none.
template <typename Message>
bool ParseReply(std::uint16_t command, std::span<const std::uint8_t> body, Message& message) {
    // The length itself takes four bytes; a shorter body could not even be measured.
    if (body.size() < 4) {
        LOG_ERROR(NpHandler, "OnTusReply: cmd={} body too small ({})", command, body.size());
        return false;
    }
    // Held in 64 bits so that adding 4 cannot wrap: a length of 0xffffffff becomes 0x100000003 and
    // is refused, where 32-bit arithmetic would give 3 and pass. Bytes behind the message are
    // tolerated and ignored.
    const std::uint64_t length = VosNet::ReadU32(body, 0);
    if (length + 4 > body.size()) {
        LOG_ERROR(NpHandler, "OnTusReply: cmd={} proto size {} exceeds body size {}", command,
                  length, body.size());
        return false;
    }
    if (!message.ParseFromArray(body.data() + 4, static_cast<int>(length))) {
        LOG_ERROR(NpHandler, "OnTusReply: cmd={} proto parse failed", command);
        return false;
    }
    return true;
}

// A total of 0 from the server falls back to the number of entries in the reply, not to the number
// that fit the game's array. With total 0, five entries and room for three, the game reads 5 here
// while the call's result is 3.
void StoreTotal(std::uint32_t* out, std::uint32_t total, int entries) {
    if (out != nullptr) {
        *out = total != 0 ? total : static_cast<std::uint32_t>(entries);
    }
}

// Serves the replies that carry variables. The result becomes the request's outcome: a count of
// records for the list commands, 0 for the single-variable ones, or an error code if the reply is
// malformed or the game's memory cannot be written.
std::int32_t ReadVariables(NpHandler::PendingTus& record, std::uint16_t command,
                           std::span<const std::uint8_t> body) {
    vosnet::TusVariableResponse response;
    if (!ParseReply(command, body, response)) {
        return ErrorServer;
    }
    const auto [array, form] =
        PickArray(record.variable_array_a, record.variable_array_cross_save, record.variable_array);
    // The game's array length caps the server's count, so a reply of five entries for an array of
    // three writes three records and drops the rest.
    const std::uint64_t n = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(response.variables_size()), record.array_len);
    // Both destinations are checked before the first write, so a refused reply leaves neither of
    // them half filled. Null passes the check and means that the game did not ask for that output.
    if (!GuestArrayWritableOrNull(array, n, TusVariableSize) ||
        !GuestRecordWritableOrNull(record.total_count)) {
        LOG_ERROR(NpHandler, "OnTusReply: cmd={} records of the game are not writable", command);
        return ErrorInvalidArgument;
    }
    // Without an array the count is still returned and the total still stored.
    if (array != nullptr) {
        for (std::uint64_t i = 0; i < n; ++i) {
            FillTusVariable(static_cast<std::uint8_t*>(array) + i * TusVariableSize,
                            response.variables(static_cast<int>(i)), form);
        }
    }
    StoreTotal(record.total_count, response.total(), response.variables_size());
    // Commands 205 and 211 work on one variable and report plain success as 0, although one record
    // may have been written. The list commands 204, 210 and 212 return the number of records.
    return command == 205 || command == 211 ? 0 : static_cast<std::int32_t>(n);
}

// Works like ReadVariables, except that the record size depends on the form and that each command
// sent here returns its count.
std::int32_t ReadStatuses(NpHandler::PendingTus& record, std::uint16_t command,
                          std::span<const std::uint8_t> body) {
    vosnet::TusDataStatusResponse response;
    if (!ParseReply(command, body, response)) {
        return ErrorServer;
    }
    const auto [array, form] =
        PickArray(record.status_array_a, record.status_array_cross_save, record.status_array);
    // Must come from the same form that PickArray chose: it is the extent checked for writing as
    // well as the step from one record to the next.
    const std::size_t size = StatusSize(form);
    const std::uint64_t n = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(response.statuses_size()), record.array_len);
    if (!GuestArrayWritableOrNull(array, n, size) ||
        !GuestRecordWritableOrNull(record.total_count)) {
        LOG_ERROR(NpHandler, "OnTusReply: cmd={} records of the game are not writable", command);
        return ErrorInvalidArgument;
    }
    if (array != nullptr) {
        for (std::uint64_t i = 0; i < n; ++i) {
            // These replies bring no data of their own, so the record's data pointer is written as
            // null.
            FillTusDataStatus(static_cast<std::uint8_t*>(array) + i * size,
                              response.statuses(static_cast<int>(i)), form, nullptr);
        }
    }
    StoreTotal(record.total_count, response.total(), response.statuses_size());
    return static_cast<std::int32_t>(n);
}

// The reply holds the slot's data from its beginning; the offset and the buffer size the game
// asked for are applied here, since the request does not carry them. The result is the number of
// bytes copied, which is 0 when there is no buffer or the offset lies at or past the end.
std::int32_t ReadData(NpHandler::PendingTus& record, std::span<const std::uint8_t> body) {
    vosnet::TusGetDataResponse response;
    if (!ParseReply(202, body, response)) {
        return ErrorServer;
    }
    const std::string& data = response.data();
    std::uint64_t copied = 0;
    // The strict comparison keeps the unsigned subtraction from wrapping. With 100 bytes of data,
    // offset 40 and a buffer of 50, 60 bytes remain and 50 are copied; with offset 100 nothing is
    // copied and the result is 0.
    if (record.data != nullptr && data.size() > record.data_offset) {
        copied = std::min<std::uint64_t>(data.size() - record.data_offset, record.recv_size);
    }
    const auto [status, form] =
        PickArray(record.status_array_a, record.status_array_cross_save, record.status_array);
    const std::size_t size = StatusSize(form);
    // The game may state a smaller status record than the full one, and then gets just that many
    // leading bytes. A stated size of 0 means the full record, and a larger one is cut to it.
    const std::size_t written =
        record.data_status_size == 0
            ? size
            : static_cast<std::size_t>(std::min<std::uint64_t>(record.data_status_size, size));
    // Data and status are both checked before either is written. With nothing to copy the data
    // buffer is not checked at all, so an empty slot does not fail on it.
    if ((copied != 0 && !Core::GuestCanWrite(record.data, copied)) ||
        (status != nullptr && !Core::GuestCanWrite(status, written))) {
        LOG_ERROR(NpHandler, "OnTusReply: cmd=202 buffers of the game are not writable");
        return ErrorInvalidArgument;
    }
    if (copied != 0) {
        std::memcpy(record.data, data.data() + record.data_offset,
                    static_cast<std::size_t>(copied));
    }
    if (status != nullptr) {
        // FillTusDataStatus writes a complete record, which could run past a shorter one of the
        // game's. It is built here, in room for the larger form, and then only the agreed number
        // of bytes is copied out.
        std::uint8_t built[TusDataStatusASize];
        // The status points at the game's own buffer, and only if bytes were placed there;
        // otherwise the pointer field is null. The size field still gives the server's size of the
        // data, which can exceed what was copied.
        FillTusDataStatus(built, response.status(), form, copied != 0 ? record.data : nullptr);
        std::memcpy(status, built, written);
    }
    // A byte count of one call's buffer; the console's result is an s32.
    return static_cast<std::int32_t>(std::min<std::uint64_t>(copied, 0x7fffffff));
}

// Unlike ReadData this applies no offset, because TssGetData sends the wanted range to the server
// and the reply is copied from its first byte. The result is 0 and not a byte count; the game
// learns the length through content_length or the status record.
std::int32_t ReadSmallStorage(NpHandler::PendingTus& record, std::span<const std::uint8_t> body) {
    vosnet::TssGetDataResponse response;
    if (!ParseReply(214, body, response)) {
        return ErrorServer;
    }
    const std::string& data = response.data();
    const std::uint64_t copied =
        record.data != nullptr ? std::min<std::uint64_t>(data.size(), record.recv_size) : 0;
    // Three independent outputs, each optional, are checked together before the first write, so a
    // failure changes none of them.
    if ((copied != 0 && !Core::GuestCanWrite(record.data, copied)) ||
        !GuestRecordWritableOrNull(record.content_length) ||
        (record.tss_data_status != nullptr &&
         !Core::GuestCanWrite(record.tss_data_status, TssDataStatusSize))) {
        LOG_ERROR(NpHandler, "OnTusReply: cmd=214 buffers of the game are not writable");
        return ErrorInvalidArgument;
    }
    if (copied != 0) {
        std::memcpy(record.data, data.data(), static_cast<std::size_t>(copied));
    }
    if (record.content_length != nullptr) {
        *record.content_length = response.contentlength();
    }
    if (record.tss_data_status != nullptr) {
        auto* out = static_cast<std::uint8_t*>(record.tss_data_status);
        // Clearing first gives the gap a defined value: the status takes bytes 8 to 11 and the
        // length starts at 16, so no store below touches bytes 12 to 15.
        std::memset(out, 0, TssDataStatusSize);
        StoreU64(out, response.lastmodified());
        StoreU32(out + 8, static_cast<std::uint32_t>(response.status()));
        // This is the length the server states, which may be larger than the number of bytes that
        // fit the game's buffer.
        StoreU64(out + 16, response.contentlength());
    }
    return 0;
}

// Reads a successful reply into the game's buffers; the caller holds the context's lock.
std::int32_t ReadTusReply(NpHandler::PendingTus& record, std::uint16_t command,
                          std::span<const std::uint8_t> body) {
    // Each command has to be listed with the reader of its own reply message. One that is missing
    // ends in the default branch, where the body is ignored and the request still completes with
    // 0.
    switch (command) {
    case 202:
        return ReadData(record, body);
    case 204:
    case 205:
    case 210:
    case 211:
    case 212:
        return ReadVariables(record, command, body);
    case 206:
    case 207:
    case 208:
        return ReadStatuses(record, command, body);
    case 214:
        return ReadSmallStorage(record, body);
    default:
        // The commands that store or delete, 201, 203, 209 and 213, end here: success is their
        // whole answer.
        LOG_DEBUG(NpHandler, "cmd={} ok (no payload)", command);
        return 0;
    }
}

// The owner a request names: the online id as given, then a virtual user, an account id, or
// the user's own account when the online id is empty or the user's own in any letter case.
template <typename Message>
void SetTarget(Message& message, const VosNet::VosNetClient& client, const std::string& owner,
               const std::string& virtual_user, std::int64_t account_id) {
    message.set_ownernpid(owner);
    // The order of the tests decides when several are given: a virtual user wins over an account
    // id, and at most one of the two is sent. If the online id is another user's and neither is
    // given, the message carries that id alone.
    if (!virtual_user.empty()) {
        message.set_virtualuser(virtual_user);
    } else if (account_id != 0) {
        // Account id 0 counts as not given.
        message.set_accountid(account_id);
    } else if (owner.empty() || Common::ToLower(owner) == Common::ToLower(client.GetLoginNpId())) {
        message.set_accountid(static_cast<std::int64_t>(client.GetUserId()));
    }
}

// Adds the optional conditions on who last changed the slot and when. Each has its own flag beside
// the value, so a date or an account id of 0 can still be sent as a real condition; with the flag
// off, nothing about it enters the message.
template <typename Message>
void SetConditions(Message& message, bool has_author, std::int64_t author_account_id,
                   const std::string& author_np_id, bool has_date, std::uint64_t date) {
    if (has_author) {
        message.set_haslastchangedauthor(true);
        message.set_islastchangedauthoraccountid(author_account_id);
        // The account id goes out with each author condition, the online id only when there is
        // one.
        if (!author_np_id.empty()) {
            message.set_islastchangedauthornpid(author_np_id);
        }
    }
    if (has_date) {
        message.set_haslastchangeddate(true);
        message.set_islastchangeddate(date);
    }
}

// The message behind room for the communication id and with its u32 length, serialized in
// place: an upload's megabytes are written once.
template <typename Message>
VosNet::Bytes SerializeRequest(const Message& message) {
    // This call also stores the sizes of the nested fields inside the message, and the
    // serialization below relies on them. The message must not change between the two, or the
    // bytes written would no longer match the buffer.
    const std::size_t size = message.ByteSizeLong();
    // A message of 100 bytes gives a buffer of 116: bytes 0 to 11 are left for QueueTus to fill
    // with the communication id, 12 to 15 hold the length 100, and the message starts at 16.
    VosNet::Bytes framed(FramedHeaderSize + size);
    VosNet::WriteU32(framed.data() + TusCommIdSize, static_cast<std::uint32_t>(size));
    message.SerializeWithCachedSizesToArray(framed.data() + FramedHeaderSize);
    return framed;
}

// A short name for the handler's static factory. Each request below starts its record with it,
// from the command and the user, and then adds the buffers the reply should fill.
constexpr auto Record = &NpHandler::PendingFor<NpHandler::PendingTus>;

using TusArraySlot = void* NpHandler::PendingTus::*;

// A record whose reply fills one of three arrays: plain, A and cross-save, in those slots.
NpHandler::PendingTus ArraysRecord(std::uint16_t command, std::int32_t user_id,
                                   const TusArraySlot (&slots)[3], void* plain, void* a,
                                   void* cross_save, std::uint64_t array_len) {
    // The slots are pointers to members, so one function can serve both the variable and the
    // status arrays.
    NpHandler::PendingTus record = Record(command, user_id);
    record.*slots[0] = plain;
    record.*slots[1] = a;
    record.*slots[2] = cross_save;
    record.array_len = array_len;
    return record;
}

// The order plain, A, cross-save has to match the assignments in ArraysRecord. It is not the order
// in which PickArray takes its arguments, and since all of them are void pointers, the compiler
// does not notice a swap.
constexpr TusArraySlot VariableSlots[3] = {&NpHandler::PendingTus::variable_array,
                                           &NpHandler::PendingTus::variable_array_a,
                                           &NpHandler::PendingTus::variable_array_cross_save};
// Same order as VariableSlots, for the same reason.
constexpr TusArraySlot StatusSlots[3] = {&NpHandler::PendingTus::status_array,
                                         &NpHandler::PendingTus::status_array_a,
                                         &NpHandler::PendingTus::status_array_cross_save};

// The pointers are kept as given and used when the reply arrives, so the game's arrays have to
// outlive the call that sends the request. Callers with a single record pass an array length of 1.
NpHandler::PendingTus VariableRecord(std::uint16_t command, std::int32_t user_id, void* plain,
                                     void* a, void* cross_save, std::uint64_t array_len) {
    return ArraysRecord(command, user_id, VariableSlots, plain, a, cross_save, array_len);
}

// The status counterpart of VariableRecord. ReadStatuses and ReadData later find the array through
// the same three fields.
NpHandler::PendingTus StatusRecord(std::uint16_t command, std::int32_t user_id, void* plain,
                                   void* a, void* cross_save, std::uint64_t array_len) {
    return ArraysRecord(command, user_id, StatusSlots, plain, a, cross_save, array_len);
}

// Fillers of the requests that name one owner and its slots, several users of one slot, or
// the user's friends.
auto SlotsOf(const std::string& owner, const std::string& virtual_user, std::int64_t account_id,
             const std::vector<std::int32_t>& slot_ids) {
    // The strings and the list are captured by reference. That holds because SendTus runs the
    // filler before it returns, while the caller's arguments still exist; a filler kept for later
    // would refer to dead objects.
    return [&owner, &virtual_user, account_id, &slot_ids](auto& message,
                                                          const VosNet::VosNetClient& client) {
        SetTarget(message, client, owner, virtual_user, account_id);
        message.mutable_slotids()->Add(slot_ids.begin(), slot_ids.end());
    };
}

auto ListsOf(std::int32_t slot_id, const std::vector<std::string>& owners,
             const std::vector<std::string>& virtual_users,
             const std::vector<std::uint64_t>& account_ids) {
    // Captures the lists by reference, under the same condition as SlotsOf. The three kinds of
    // owner go into three separate fields, each in the caller's order, so how they interleaved is
    // not sent.
    return [slot_id, &owners, &virtual_users, &account_ids](auto& message,
                                                            const VosNet::VosNetClient&) {
        message.set_slotid(slot_id);
        for (const auto& owner : owners) {
            message.add_ownernpids(owner);
        }
        for (const auto& user : virtual_users) {
            message.add_virtualusers(user);
        }
        for (const auto id : account_ids) {
            // The account ids are unsigned in the game's lists and signed in the message; the cast
            // keeps the bit pattern.
            message.add_accountids(static_cast<std::int64_t>(id));
        }
    };
}

// request_len is what the server is asked for. It is separate from the array length in the pending
// record, which limits how many entries are written when the reply comes.
auto FriendsOf(std::int32_t slot_id, bool include_self, std::int32_t sort_type,
               std::uint32_t request_len, std::uint32_t start_index) {
    // Everything captured is a plain number or flag, so this filler copies its values and depends
    // on no caller's object.
    return [=](auto& message, const VosNet::VosNetClient&) {
        message.set_slotid(slot_id);
        message.set_includeself(include_self);
        message.set_arraylen(request_len);
        message.set_sorttype(sort_type);
        message.set_startindex(start_index);
    };
}

} // namespace

// Writes one complete variable record, for which the caller provides TusVariableSize bytes. The
// record is cleared first, so the padding between fields and the unused ends of the ids read as
// zero.
void FillTusVariable(std::uint8_t* out, const vosnet::TusVariable& entry, TusRecordForm form) {
    std::memset(out, 0, TusVariableSize);
    PutId(out, entry.ownernpid(), form);
    StoreU32(out + 36, entry.hasdata() ? 1 : 0);
    // The forms differ in where the date sits. The plain record has it at 44 to 51, directly
    // before the author's id at 52; the others have it at 40 to 47, which leaves 48 to 51 zero.
    StoreU64(out + (form == TusRecordForm::Plain ? 44 : 40), entry.lastchangeddate());
    PutId(out + 52, entry.lastchangedauthornpid(), form);
    StoreU64(out + 88, static_cast<std::uint64_t>(entry.variable()));
    StoreU64(out + 96, static_cast<std::uint64_t>(entry.oldvariable()));
    // Variable records have the same size in all forms, so the account ids are written for the
    // plain form too, unlike in the status records.
    StoreU64(out + 104, static_cast<std::uint64_t>(entry.owneraccountid()));
    StoreU64(out + 112, static_cast<std::uint64_t>(entry.lastchangedauthoraccountid()));
}

// Writes one complete status record of StatusSize(form) bytes. The data argument is not read
// through; its address is merely stored for the game, and null is fine.
void FillTusDataStatus(std::uint8_t* out, const vosnet::TusDataStatus& entry, TusRecordForm form,
                       const void* data) {
    std::memset(out, 0, StatusSize(form));
    PutId(out, entry.ownernpid(), form);
    StoreU32(out + 36, entry.hasdata() ? 1 : 0);
    StoreU64(out + 40, entry.lastchangeddate());
    PutId(out + 48, entry.lastchangedauthornpid(), form);
    StoreU64(out + 88, reinterpret_cast<std::uintptr_t>(data));
    StoreU64(out + 96, entry.datasize());
    // Longer info is cut, and the length stored beside it is the cut one, so the game does not
    // read past the bytes present. With the limit of 384 the info ends at 112 + 384 = 496, just
    // where the account ids begin; a higher limit would make them overwrite its end.
    const std::size_t info = std::min(entry.info().size(), MaxTusInfoSize);
    StoreU64(out + 104, info);
    std::memcpy(out + 112, entry.info().data(), info);
    // The account ids lie behind the info and belong to the larger record alone. Writing them for
    // the plain form would step outside the size that StatusSize gives for it.
    if (form != TusRecordForm::Plain) {
        StoreU64(out + 496, static_cast<std::uint64_t>(entry.owneraccountid()));
        StoreU64(out + 504, static_cast<std::uint64_t>(entry.lastchangedauthoraccountid()));
    }
}

std::uint64_t MaxTusDataSize() {
    // The owner, virtual user and author texts of at most 16 characters, the info of at most
    // 384 bytes and the numbers, each with its tag and length at their longest.
    constexpr std::uint64_t MaxOtherFields = 512;
    // The 16 is the communication id and the message length in front of the message. What is left
    // after the allowance for the other fields is the room for data, and QueueTus still measures
    // the finished request.
    return VosNet::MaxBodySize - 16 - MaxOtherFields;
}

// Error byte 26 has a meaning of its own for these commands; the others go through the mapping
// shared with the rest of the handler.
std::int32_t MapTusError(std::uint8_t error) {
    return error == 26 ? static_cast<std::int32_t>(0x8055080d) : MapSharedServerError(error);
}

// Finds the pending record by user and packet id, the pair under which QueueTus stored it. What
// the lambda returns is the outcome of the request: a count or 0, or an error code. A reply with
// error 0 can thus still end in an error, when its body does not parse or the game's buffers are
// not writable.
void NpHandler::OnTusReply(std::int32_t user_id, std::uint16_t command, std::uint64_t packet_id,
                           std::uint8_t error, std::span<const std::uint8_t> body) {
    SettlePending(tus_mutex, pending_tus, {user_id, packet_id}, command, [&](PendingTus& record) {
        if (error == 0) {
            // The body is read only for a successful reply; on a server error the game's buffers
            // stay as they were.
            return ReadTusReply(record, command, body);
        }
        const std::int32_t code = MapTusError(error);
        LOG_WARNING(NpHandler, "user_id={} pkt_id={} cmd={} server_error={} -> orbis {:#x}",
                    user_id, packet_id, command, error, static_cast<std::uint32_t>(code));
        return code;
    });
}

// Places a record under a key of the caller's choice without a client or a sent packet, so that
// OnTusReply can be driven directly.
bool NpHandler::AddPendingTusForTests(PendingKey key, PendingTus record) {
    return AddPending(tus_mutex, pending_tus, key, std::move(record));
}

// The common path of the requests: find the user's client, let the filler build the message, then
// frame and queue it. A result of 0 means that the request is on its way, and its outcome arrives
// later with the reply. The context is taken by reference and given up only on success, so after
// an error the caller still holds it.
template <typename Message, typename Fill>
std::int32_t NpHandler::SendTus(PendingTus&& record, std::uint32_t service_label, TusCtxPtr& ctx,
                                Fill&& fill) {
    // The library logs a refusal with its request; the handler's operations log nothing.
    const auto client = FindClient(record.user_id);
    if (!client) {
        return ErrorSignedOut;
    }
    Message request;
    fill(request, *client);
    // The context may be empty. If there is one, it learns its client before the request goes out,
    // since the reply can come as soon as it has been sent.
    if (ctx) {
        ctx->SetReplyClient(client);
    }
    return QueueTus(*client, std::move(record), service_label, SerializeRequest(request), ctx);
}

// Completes the framed request with the communication id, sends it and stores the record that its
// reply will look for. The checks come before the sending, so a bad service label or an oversized
// message costs no packet.
std::int32_t NpHandler::QueueTus(VosNet::VosNetClient& client, PendingTus&& record,
                                 std::uint32_t service_label, VosNet::Bytes&& framed,
                                 TusCtxPtr& ctx) {
    const std::string comm_id = GetNpCommId(service_label);
    if (!IsCommIdValid(comm_id)) {
        return ErrorInvalidArgument;
    }
    const std::uint16_t command = record.command;
    const std::int32_t user_id = record.user_id;
    // One packet carries the whole request: a larger one could not be framed.
    if (framed.size() > VosNet::MaxBodySize) {
        LOG_ERROR(NpHandler, "user_id={} cmd={} message of {} bytes exceeds one packet", user_id,
                  command, framed.size() - FramedHeaderSize);
        return ErrorInvalidArgument;
    }
    // Fills the 12 bytes SerializeRequest left free. The limit keeps a longer text from running
    // into the message length at byte 12.
    std::memcpy(framed.data(), comm_id.data(),
                std::min<std::size_t>(comm_id.size(), TusCommIdSize));
    const VosNet::Bytes& payload = framed;
    // The reply handler takes the same lock, so it never looks before the record exists.
    std::lock_guard lock{tus_mutex};
    // The packet id is half of the record's key and exists only once the request has been sent, so
    // the record cannot be stored beforehand. That is why the lock spans both the sending and the
    // insertion.
    const std::uint64_t packet_id = client.SendRequest(command, payload);
    // Packet id 0 means that nothing was queued. The context has not been moved yet, so the caller
    // still holds it.
    if (packet_id == 0) {
        LOG_ERROR(NpHandler, "user_id={} cmd={} could not be queued", user_id, command);
        return ErrorSignedOut;
    }
    record.ctx = std::move(ctx);
    if (!pending_tus.try_emplace({user_id, packet_id}, std::move(record)).second) {
        // try_emplace leaves its argument untouched when the key already exists, so the context is
        // still in the record and can be handed back. With emplace or insert that would not be
        // guaranteed.
        ctx = std::move(record.ctx);
        LOG_ERROR(NpHandler, "user_id={} cmd={} pkt_id={} is already pending", user_id, command,
                  packet_id);
        return ErrorServer;
    }
    return 0;
}

// Stores one slot's data with its info, optionally under the author and date conditions. The
// filler moves the data out of the parameter, so it can run just once per call. The reply has no
// payload, and success arrives as 0.
std::int32_t NpHandler::TusSetData(std::int32_t user_id, std::uint32_t service_label,
                                   const std::string& owner_np_id, const std::string& virtual_user,
                                   std::int64_t account_id, std::int32_t slot_id, std::string data,
                                   std::vector<std::uint8_t> info, bool has_author_condition,
                                   std::int64_t author_account_id, const std::string& author_np_id,
                                   bool has_date_condition, std::uint64_t last_changed_date,
                                   TusCtxPtr&& ctx) {
    return SendTus<vosnet::TusSetDataRequest>(
        Record(201, user_id), service_label, ctx, [&](auto& request, const auto& client) {
            SetTarget(request, client, owner_np_id, virtual_user, account_id);
            request.set_slotid(slot_id);
            // The gathered bytes become the message's field: no copy of the whole upload.
            request.set_data(std::move(data));
            request.set_info(reinterpret_cast<const char*>(info.data()), info.size());
            SetConditions(request, has_author_condition, author_account_id, author_np_id,
                          has_date_condition, last_changed_date);
        });
}

// Reads one slot. Only the owner and the slot go to the server; offset, buffer size and status
// size stay in the record until ReadData applies them to the reply. The array length of 1 is not
// used there, as this command writes at most one status.
std::int32_t NpHandler::TusGetData(std::int32_t user_id, std::uint32_t service_label,
                                   const std::string& owner_np_id, const std::string& virtual_user,
                                   std::int64_t account_id, std::int32_t slot_id,
                                   void* status_array_a, std::uint64_t data_status_size, void* data,
                                   std::uint64_t recv_size, std::uint64_t data_offset,
                                   TusCtxPtr&& ctx, void* status_array,
                                   void* status_array_cross_save) {
    PendingTus record =
        StatusRecord(202, user_id, status_array, status_array_a, status_array_cross_save, 1);
    record.data = data;
    record.recv_size = recv_size;
    record.data_offset = data_offset;
    record.data_status_size = data_status_size;
    return SendTus<vosnet::TusGetDataRequest>(
        std::move(record), service_label, ctx, [&](auto& request, const auto& client) {
            SetTarget(request, client, owner_np_id, virtual_user, account_id);
            request.set_slotid(slot_id);
        });
}

// Slots and values travel as two separate lists in the caller's order, and nothing else in the
// message ties a value to its slot. No array is recorded, because the reply carries none.
std::int32_t NpHandler::TusSetMultiSlotVariable(std::int32_t user_id, std::uint32_t service_label,
                                                const std::string& owner_np_id,
                                                const std::string& virtual_user,
                                                const std::vector<std::int32_t>& slot_ids,
                                                const std::vector<std::int64_t>& variables,
                                                TusCtxPtr&& ctx, std::int64_t account_id) {
    return SendTus<vosnet::TusSetMultiSlotVariableRequest>(
        Record(203, user_id), service_label, ctx, [&](auto& request, const auto& client) {
            SetTarget(request, client, owner_np_id, virtual_user, account_id);
            request.mutable_slotids()->Add(slot_ids.begin(), slot_ids.end());
            request.mutable_variables()->Add(variables.begin(), variables.end());
        });
}

// Reads several variables of one owner. On success the request ends with the number of records
// written, at most array_len.
std::int32_t
NpHandler::TusGetMultiSlotVariable(std::int32_t user_id, std::uint32_t service_label,
                                   const std::string& owner_np_id, const std::string& virtual_user,
                                   const std::vector<std::int32_t>& slot_ids, void* variable_array,
                                   std::uint64_t array_len, TusCtxPtr&& ctx, void* variable_array_a,
                                   std::int64_t account_id, void* variable_array_cross_save) {
    return SendTus<vosnet::TusGetMultiSlotVariableRequest>(
        VariableRecord(204, user_id, variable_array, variable_array_a, variable_array_cross_save,
                       array_len),
        service_label, ctx, SlotsOf(owner_np_id, virtual_user, account_id, slot_ids));
}

// Adds in_variable to one variable, under the optional conditions, and receives the resulting
// record. There is room for one record, and success is 0 instead of a count.
std::int32_t NpHandler::TusAddAndGetVariable(
    std::int32_t user_id, std::uint32_t service_label, const std::string& owner_np_id,
    const std::string& virtual_user, std::int64_t account_id, std::int32_t slot_id,
    std::int64_t in_variable, bool has_author_condition, std::int64_t author_account_id,
    const std::string& author_np_id, bool has_date_condition, std::uint64_t last_changed_date,
    void* variable_array, void* variable_array_a, TusCtxPtr&& ctx,
    void* variable_array_cross_save) {
    return SendTus<vosnet::TusAddAndGetVariableRequest>(
        VariableRecord(205, user_id, variable_array, variable_array_a, variable_array_cross_save,
                       1),
        service_label, ctx, [&](auto& request, const auto& client) {
            SetTarget(request, client, owner_np_id, virtual_user, account_id);
            request.set_slotid(slot_id);
            request.set_invariable(in_variable);
            SetConditions(request, has_author_condition, author_account_id, author_np_id,
                          has_date_condition, last_changed_date);
        });
}

// Reads the statuses of several slots of one owner without their data, so the records come back
// with a null data pointer.
std::int32_t NpHandler::TusGetMultiSlotDataStatus(
    std::int32_t user_id, std::uint32_t service_label, const std::string& owner_np_id,
    const std::string& virtual_user, std::int64_t account_id,
    const std::vector<std::int32_t>& slot_ids, void* status_array, void* status_array_a,
    std::uint64_t array_len, TusCtxPtr&& ctx, void* status_array_cross_save) {
    return SendTus<vosnet::TusGetMultiSlotDataStatusRequest>(
        StatusRecord(206, user_id, status_array, status_array_a, status_array_cross_save,
                     array_len),
        service_label, ctx, SlotsOf(owner_np_id, virtual_user, account_id, slot_ids));
}

// The reverse of the multi-slot request: one slot, many owners. Owners may be named by online id,
// virtual user or account id, and array_len limits the records whatever the lists hold.
std::int32_t NpHandler::TusGetMultiUserDataStatus(
    std::int32_t user_id, std::uint32_t service_label, std::int32_t slot_id,
    const std::vector<std::string>& owner_np_ids, const std::vector<std::string>& virtual_users,
    const std::vector<std::uint64_t>& account_ids, void* status_array, void* status_array_a,
    std::uint64_t array_len, TusCtxPtr&& ctx, void* status_array_cross_save) {
    return SendTus<vosnet::TusGetMultiUserDataStatusRequest>(
        StatusRecord(207, user_id, status_array, status_array_a, status_array_cross_save,
                     array_len),
        service_label, ctx, ListsOf(slot_id, owner_np_ids, virtual_users, account_ids));
}

// Asks for request_len entries from start_index on. total_count may be null; otherwise the reply
// stores the server's total there, or the number of entries received if the server gives 0.
std::int32_t NpHandler::TusGetFriendsDataStatus(
    std::int32_t user_id, std::uint32_t service_label, std::int32_t slot_id, bool include_self,
    std::int32_t sort_type, std::uint32_t request_len, void* status_array, void* status_array_a,
    std::uint64_t array_len, TusCtxPtr&& ctx, std::uint32_t start_index, std::uint32_t* total_count,
    void* status_array_cross_save) {
    PendingTus record = StatusRecord(208, user_id, status_array, status_array_a,
                                     status_array_cross_save, array_len);
    record.total_count = total_count;
    return SendTus<vosnet::TusGetFriendsDataStatusRequest>(
        std::move(record), service_label, ctx,
        FriendsOf(slot_id, include_self, sort_type, request_len, start_index));
}

// Has nothing to write back, so its record names no buffers and the reply completes with 0.
std::int32_t NpHandler::TusDeleteMultiSlotData(std::int32_t user_id, std::uint32_t service_label,
                                               const std::string& owner_np_id,
                                               const std::string& virtual_user,
                                               std::int64_t account_id,
                                               const std::vector<std::int32_t>& slot_ids,
                                               TusCtxPtr&& ctx) {
    return SendTus<vosnet::TusDeleteMultiSlotDataRequest>(
        Record(209, user_id), service_label, ctx,
        SlotsOf(owner_np_id, virtual_user, account_id, slot_ids));
}

// The variable counterpart of TusGetMultiUserDataStatus, with the same three lists of owners.
std::int32_t NpHandler::TusGetMultiUserVariable(
    std::int32_t user_id, std::uint32_t service_label, std::int32_t slot_id,
    const std::vector<std::string>& owner_np_ids, const std::vector<std::string>& virtual_users,
    const std::vector<std::uint64_t>& account_ids, void* variable_array, void* variable_array_a,
    std::uint64_t array_len, TusCtxPtr&& ctx, void* variable_array_cross_save) {
    return SendTus<vosnet::TusGetMultiUserVariableRequest>(
        VariableRecord(210, user_id, variable_array, variable_array_a, variable_array_cross_save,
                       array_len),
        service_label, ctx, ListsOf(slot_id, owner_np_ids, virtual_users, account_ids));
}

// Sends an operation type and a value, on which the server decides whether to set the variable,
// and gets one record back. Success is 0, as for TusAddAndGetVariable, so the game has to look at
// the record itself for the value.
std::int32_t NpHandler::TusTryAndSetVariable(
    std::int32_t user_id, std::uint32_t service_label, const std::string& owner_np_id,
    const std::string& virtual_user, std::int64_t account_id, std::int32_t slot_id,
    std::int32_t ope_type, std::int64_t variable, bool has_compare_value,
    std::int64_t compare_value, bool has_author_condition, std::int64_t author_account_id,
    const std::string& author_np_id, bool has_date_condition, std::uint64_t last_changed_date,
    void* variable_array, void* variable_array_a, TusCtxPtr&& ctx,
    void* variable_array_cross_save) {
    return SendTus<vosnet::TusTryAndSetVariableRequest>(
        VariableRecord(211, user_id, variable_array, variable_array_a, variable_array_cross_save,
                       1),
        service_label, ctx, [&](auto& request, const auto& client) {
            SetTarget(request, client, owner_np_id, virtual_user, account_id);
            request.set_slotid(slot_id);
            request.set_opetype(ope_type);
            request.set_variable(variable);
            // The flag tells a comparison with 0 apart from no comparison value at all.
            if (has_compare_value) {
                request.set_hascomparevalue(true);
                request.set_comparevalue(compare_value);
            }
            SetConditions(request, has_author_condition, author_account_id, author_np_id,
                          has_date_condition, last_changed_date);
        });
}

// The variable counterpart of TusGetFriendsDataStatus: request_len goes to the server, array_len
// limits the writing, and total_count is optional.
std::int32_t NpHandler::TusGetFriendsVariable(std::int32_t user_id, std::uint32_t service_label,
                                              std::int32_t slot_id, bool include_self,
                                              std::int32_t sort_type, std::uint32_t request_len,
                                              void* variable_array, void* variable_array_a,
                                              std::uint64_t array_len, TusCtxPtr&& ctx,
                                              std::uint32_t start_index, std::uint32_t* total_count,
                                              void* variable_array_cross_save) {
    PendingTus record = VariableRecord(212, user_id, variable_array, variable_array_a,
                                       variable_array_cross_save, array_len);
    record.total_count = total_count;
    return SendTus<vosnet::TusGetFriendsVariableRequest>(
        std::move(record), service_label, ctx,
        FriendsOf(slot_id, include_self, sort_type, request_len, start_index));
}

// Like TusDeleteMultiSlotData, it sends one owner with a list of slots and waits for a reply
// without payload.
std::int32_t
NpHandler::TusDeleteMultiSlotVariable(std::int32_t user_id, std::uint32_t service_label,
                                      const std::string& owner_np_id,
                                      const std::string& virtual_user, std::int64_t account_id,
                                      const std::vector<std::int32_t>& slot_ids, TusCtxPtr&& ctx) {
    return SendTus<vosnet::TusDeleteMultiSlotVariableRequest>(
        Record(213, user_id), service_label, ctx,
        SlotsOf(owner_np_id, virtual_user, account_id, slot_ids));
}

// Small storage is addressed by slot alone, so no owner is set and the filler ignores the client.
// The byte range and the modification condition go to the server, each with a flag, which lets an
// offset of 0 differ from no offset. recv_size stays here and limits the copy when the reply is
// read.
std::int32_t NpHandler::TssGetData(std::int32_t user_id, std::uint32_t service_label,
                                   std::int32_t slot_id, bool has_offset, std::uint64_t offset,
                                   bool has_last, std::uint64_t last, bool has_modified_since,
                                   std::int32_t modified_since_type, std::uint64_t modified_since,
                                   void* tss_data_status, void* data, std::uint64_t recv_size,
                                   TusCtxPtr&& ctx, std::uint64_t* content_length) {
    PendingTus record = Record(214, user_id);
    record.tss_data_status = tss_data_status;
    record.data = data;
    record.recv_size = recv_size;
    record.content_length = content_length;
    return SendTus<vosnet::TssGetDataRequest>(
        std::move(record), service_label, ctx, [&](auto& request, const auto&) {
            request.set_slotid(slot_id);
            if (has_offset) {
                request.set_hasoffset(true);
                request.set_offset(offset);
            }
            if (has_last) {
                request.set_haslast(true);
                request.set_last(last);
            }
            if (has_modified_since) {
                request.set_hasmodifiedsince(true);
                request.set_modifiedsincetype(modified_since_type);
                request.set_modifiedsince(modified_since);
            }
        });
}

} // namespace Libraries::Np
