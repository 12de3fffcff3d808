// Arbitrary segments and user calls for the P2P stream protocol. The input is a list of steps,
// each an operation byte, a length byte and that many bytes: a segment for the block, a time
// step, or one of the user operations. The first byte picks the state the block starts in.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/net/p2p_stream.h"

namespace {

using namespace Core::Net::P2P;

AddressPair Addresses() {
    AddressPair pair;
    pair.family = 2;
    pair.local = {127, 0, 0, 1};
    pair.remote = {127, 0, 0, 2};
    return pair;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    StreamParameters parameters;
    parameters.receive_buffer = 4096;
    parameters.send_buffer = 4096;
    std::size_t sent_bytes = 0;
    StreamControlBlock block(parameters, Addresses(), 10, 20, 0x7FFFFFF0u,
                             [&](const std::vector<std::uint8_t>& s) { sent_bytes += s.size(); });
    StreamTime now = 0;
    const std::vector<std::uint8_t> syn_bytes =
        BuildSegment(Addresses(), 20, 10, 0xFFFFFFF0u, 0, SegmentFlag::Syn, 8192, 1200, nullptr, 0);
    const SegmentHeader syn = ParseSegment(syn_bytes.data(), syn_bytes.size(), nullptr);
    switch (data[0] % 4) {
    case 1:
        block.Connect(now);
        break;
    case 2:
        block.AcceptSyn(syn, now);
        break;
    case 3: {
        block.AcceptSyn(syn, now);
        const std::vector<std::uint8_t> ack =
            BuildSegment(Addresses(), 20, 10, 0xFFFFFFF1u, 0x7FFFFFF1u, SegmentFlag::Ack, 8192,
                         std::nullopt, nullptr, 0);
        block.Input(ParseSegment(ack.data(), ack.size(), nullptr), now);
        break;
    }
    default:
        break;
    }
    std::vector<std::uint8_t> buffer(8192);
    for (std::size_t at = 1; at + 2 <= size;) {
        const std::uint8_t op = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        // An exact copy, so a read past the step is caught.
        const std::vector<std::uint8_t> bytes(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        switch (op % 8) {
        case 0:
        case 1:
            block.Input(ParseSegment(bytes.data(), bytes.size(), nullptr), now);
            break;
        case 2:
            now += static_cast<StreamTime>(length + 1) * 50'000'000;
            block.OnTimers(now);
            break;
        case 3:
            block.Send(bytes.data(), bytes.size(), now);
            break;
        case 4:
            block.Receive(buffer.data(), length * 32, (op & 0x80) != 0);
            break;
        case 5:
            block.Shutdown(now);
            break;
        case 6:
            block.Close(now);
            break;
        default:
            if (const auto next = block.NextDeadline()) {
                now = *next;
                block.OnTimers(now);
            }
            break;
        }
        if (block.QueuedToRead() > parameters.receive_buffer ||
            block.OutOfOrderBytes() > parameters.receive_buffer) {
            __builtin_trap();
        }
        block.IsReadable();
        block.IsWritable();
    }
    return 0;
}
