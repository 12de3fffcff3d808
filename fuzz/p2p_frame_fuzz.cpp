// Arbitrary datagrams for the P2P frame decoder, with a keyring that holds a peer key, the
// wildcard key and a communication value, so protected frames reach the tag check and the
// cipher.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/net/p2p_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Core::Net::P2P;
    static const auto keyring = [] {
        auto ring = std::make_shared<Keyring>();
        const Key peer_key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        const Key wildcard = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
        ring->AddPeerKey(*Endpoint::FromIPv4("127.0.0.1", 3658), {peer_key, 0, 0, 1, 0});
        ring->SetWildcardKey(wildcard);
        ring->SetCommunicationValue(0x01020304, true);
        return ring;
    }();
    static FramingCodec codec{keyring, [](std::span<const std::uint8_t>, const Endpoint&) {}};
    if (size == 0) {
        return 0;
    }
    // The first byte picks the sender: the keyed peer or one that only the wildcard covers.
    const Endpoint from = *Endpoint::FromIPv4("127.0.0.1", (data[0] & 1) != 0 ? 3658 : 3659);
    const std::vector<std::uint8_t> datagram(data + 1, data + size);
    const Frame frame = codec.Decode(datagram.data(), datagram.size(), from);
    if (frame.kind != FrameKind::None && frame.payload.size() > datagram.size()) {
        __builtin_trap();
    }
    return 0;
}
