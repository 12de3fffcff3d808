/*
 * Checks the pure conversions between guest socket values and the host's own: families, socket
 * types, addresses, message flags, options, ports, events and error numbers. Guest addresses are
 * written as raw byte arrays, so the expected layout is visible in the test and does not rest on a
 * struct. Conversions that can fail return either a result or a guest error number, which ErrorOf
 * flattens for comparison. No test opens a socket or depends on another one having run.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include "core/libraries/net/net_util.h"

namespace Libraries::Net {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns either outcome into one number, with 0 standing for success, so a single EXPECT_EQ covers
// both good and failing input.
template <typename T>
Error ErrorOf(const OrError<T>& result) {
    return std::holds_alternative<Error>(result) ? std::get<Error>(result) : 0;
}

TEST(NetConvert, FamiliesAndSocketKinds) {
    EXPECT_EQ(ToHostFamily(1), AF_UNIX);
    EXPECT_EQ(ToHostFamily(2), AF_INET);
    EXPECT_EQ(ToHostFamily(28), AF_INET6);
    // 10 is the Linux host's own number for AF_INET6; the guest's is 28, so a host value passed in
    // by mistake must not convert.
    EXPECT_EQ(ToHostFamily(10), std::nullopt);
    struct Case {
        std::uint32_t family, type;
        std::int32_t protocol;
        Error error;
        std::uint32_t host_type;
        bool p2p;
    };
    // Columns are family, type, protocol, error, host type and p2p. The row {2, 6, 0, 0, 2, true}
    // says guest type 6 becomes a host datagram socket marked p2p, while {2, 1, 17, 41, 0, false}
    // refuses UDP on a stream with error 41. Family 1 takes any protocol tried here, even 99.
    const Case cases[] = {
        {2, 1, 17, 41, 0, false}, {2, 1, 0, 0, 1, false},   {2, 1, 6, 0, 1, false},
        {2, 2, 17, 0, 2, false},  {2, 2, 6, 41, 0, false},  {2, 6, 17, 41, 0, false},
        {2, 6, 0, 0, 2, true},    {2, 10, -1, 0, 1, true},  {2, 3, 255, 0, 3, false},
        {2, 4, 0, 43, 0, false},  {28, 1, 0, 43, 0, false}, {1, 2, 99, 0, 2, false},
        {1, 1, 0, 0, 1, false},   {1, 6, 0, 43, 0, false},
    };
    for (const Case& c : cases) {
        const auto result = ClassifySocket(c.family, c.type, c.protocol);
        EXPECT_EQ(ErrorOf(result), c.error) << c.family << " " << c.type << " " << c.protocol;
        // A failed case holds no SocketKind, and std::get would throw on it; the host type in
        // those rows is only filler.
        if (c.error == 0) {
            EXPECT_EQ(std::get<SocketKind>(result).type, c.host_type);
            EXPECT_EQ(std::get<SocketKind>(result).p2p, c.p2p);
        }
    }
    // Guest types 6 and 10 share their host types with plain datagram and stream sockets, so the
    // way back needs the p2p flag to tell them apart.
    EXPECT_EQ(GuestSocketType(SOCK_DGRAM, true), 6u);
    EXPECT_EQ(GuestSocketType(SOCK_STREAM, true), 10u);
    EXPECT_EQ(GuestSocketType(SOCK_STREAM, false), 1u);
    EXPECT_EQ(GuestSocketType(SOCK_RAW, false), 3u);
}

TEST(NetConvert, GuestAddressesToHost) {
    // Byte 0 is the length, byte 1 the family, then the port in network order (0x0E4A is 3658) and
    // the address. The four trailing 9s lie beyond the 16 bytes of an IPv4 address and must be
    // ignored.
    const Bytes v4 = {16, 2, 0x0E, 0x4A, 127, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9};
    EXPECT_EQ(ErrorOf(ToHostSockaddr(nullptr, 16)), 14u);
    // One byte does not even reach the family; 15 bytes reach it but fall one short of a full IPv4
    // address.
    EXPECT_EQ(ErrorOf(ToHostSockaddr(v4.data(), 1)), 22u);
    EXPECT_EQ(ErrorOf(ToHostSockaddr(v4.data(), 15)), 22u);
    const auto host = std::get<HostSockaddr>(ToHostSockaddr(v4.data(), 20));
    EXPECT_EQ(host.length, 16u);
    const auto* in = reinterpret_cast<const sockaddr_in*>(&host.address);
    EXPECT_EQ(in->sin_family, AF_INET);
    EXPECT_EQ(ntohs(in->sin_port), 3658);
    EXPECT_EQ(in->sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // Bytes 2 and 3 hold the port, 8 to 23 the address and 24 to 27 the scope id in little-endian
    // order. Setting byte 23 therefore gives ::1, and byte 24 gives scope 5.
    Bytes v6(28, 0);
    v6[0] = 28;
    v6[1] = 28;
    v6[3] = 80;
    v6[23] = 1;
    v6[24] = 5;
    EXPECT_EQ(ErrorOf(ToHostSockaddr(v6.data(), 27)), 22u);
    const auto host6 = std::get<HostSockaddr>(ToHostSockaddr(v6.data(), 28));
    EXPECT_EQ(host6.length, 28u);
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&host6.address);
    EXPECT_EQ(in6->sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(in6->sin6_port), 80);
    EXPECT_EQ(in6->sin6_addr.s6_addr[15], 1);
    EXPECT_EQ(in6->sin6_scope_id, 5u);

    const Bytes local = {10, 1, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    // Only 10 of the 12 bytes are offered: 2 of header and 8 of path, so "ij" must not show up.
    // The host length is 2 + 8 + 1, counting the terminator that the conversion adds.
    const auto host_local = std::get<HostSockaddr>(ToHostSockaddr(local.data(), 10));
    EXPECT_EQ(host_local.length, 11u);
    EXPECT_STREQ(reinterpret_cast<const sockaddr_un*>(&host_local.address)->sun_path, "abcdefgh");
    Bytes long_local(200, 'x');
    long_local[1] = 1;
    // The 198 path bytes are cut to 104; with the 2-byte family and the terminator that makes 107.
    const auto clipped = std::get<HostSockaddr>(ToHostSockaddr(long_local.data(), 200));
    EXPECT_EQ(clipped.length, 104u + 3);
    const Bytes other = {16, 7, 0, 0};
    EXPECT_EQ(ErrorOf(ToHostSockaddr(other.data(), 4)), 47u);
}

TEST(NetConvert, HostAddressesToGuest) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(3658);
    in.sin_addr.s_addr = htonl(0x7F000001);
    // The 0xEE filling shows which bytes a conversion wrote; the 17th must survive.
    Bytes out(32, 0xEE);
    std::uint32_t length = 32;
    ToGuestSockaddr(reinterpret_cast<sockaddr*>(&in), sizeof(in), out.data(), &length);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 17),
              (Bytes{16, 2, 0x0E, 0x4A, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE}));
    Bytes small(8, 0xEE);
    // The length goes in as the room available and comes out as the full size of the address. With
    // room for 4, four bytes are written and 16 is still reported, so a caller can detect the cut.
    length = 4;
    ToGuestSockaddr(reinterpret_cast<sockaddr*>(&in), sizeof(in), small.data(), &length);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(small, (Bytes{16, 2, 0x0E, 0x4A, 0xEE, 0xEE, 0xEE, 0xEE}));
    length = 16;
    // Eight bytes are too few for a host IPv4 address, so the reported length drops to 0.
    ToGuestSockaddr(reinterpret_cast<sockaddr*>(&in), 8, out.data(), &length);
    EXPECT_EQ(length, 0u);

    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(1);
    in6.sin6_addr = in6addr_loopback;
    in6.sin6_scope_id = 2;
    length = 32;
    ToGuestSockaddr(reinterpret_cast<sockaddr*>(&in6), sizeof(in6), out.data(), &length);
    EXPECT_EQ(length, 28u);
    EXPECT_EQ(out[1], 28);
    EXPECT_EQ(out[23], 1);
    EXPECT_EQ(out[24], 2);

    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::strcpy(un.sun_path, "sock");
    Bytes path(120, 0xEE);
    length = 120;
    // The host length covers the family, "sock" and its terminator, yet the guest always sees the
    // fixed size of 2 + 104 here, and nothing is written past it.
    ToGuestSockaddr(reinterpret_cast<sockaddr*>(&un), 2 + 5, path.data(), &length);
    EXPECT_EQ(length, 106u);
    EXPECT_EQ(path[1], 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(path.data() + 2)), "sock");
    EXPECT_EQ(path[106], 0xEE);
    length = 50;
    ToGuestSockaddr(nullptr, 0, nullptr, &length);
    EXPECT_EQ(length, 0u);
}

TEST(NetConvert, P2PAddressesSwapPortsOnStreams) {
    const Bytes zero_ports = {16, 2, 0, 0, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    // On a stream the port to connect to is read from bytes 8 and 9 and the virtual port from
    // bytes 2 and 3; on a datagram socket it is the other way round. A zero stream port falls back
    // to 3658, a zero datagram port stays 0.
    const auto stream = std::get<P2PAddress>(ToP2PEndpoint(zero_ports.data(), 16, true));
    EXPECT_EQ(stream.endpoint.Port(), 3658);
    EXPECT_EQ(stream.virtual_port, 0);
    const auto datagram = std::get<P2PAddress>(ToP2PEndpoint(zero_ports.data(), 16, false));
    EXPECT_EQ(datagram.endpoint.Port(), 0);
    const Bytes both = {16, 2, 0x12, 0x34, 127, 0, 0, 1, 0x0E, 0x4B, 0, 0, 0, 0, 0, 0};
    const auto s = std::get<P2PAddress>(ToP2PEndpoint(both.data(), 16, true));
    EXPECT_EQ(s.endpoint.Port(), 3659);
    EXPECT_EQ(s.virtual_port, 0x1234);
    const auto d = std::get<P2PAddress>(ToP2PEndpoint(both.data(), 16, false));
    EXPECT_EQ(d.endpoint.Port(), 0x1234);
    EXPECT_EQ(d.virtual_port, 3659);
    EXPECT_EQ(d.endpoint.ToString(), "127.0.0.1:4660");
    EXPECT_EQ(ErrorOf(ToP2PEndpoint(nullptr, 16, true)), 14u);
    EXPECT_EQ(ErrorOf(ToP2PEndpoint(both.data(), 15, true)), 22u);
    Bytes v6 = both;
    v6[1] = 28;
    EXPECT_EQ(ErrorOf(ToP2PEndpoint(v6.data(), 16, true)), 47u);

    // Converting back with the same is_stream value must restore the input byte for byte,
    // including the zero tail, which has to overwrite the 0xEE filling.
    for (const bool is_stream : {true, false}) {
        Bytes back(16, 0xEE);
        std::uint32_t length = 16;
        const auto& address = is_stream ? s : d;
        ToGuestP2PSockaddr(address.endpoint, address.virtual_port, is_stream, back.data(), &length);
        EXPECT_EQ(length, 16u);
        EXPECT_EQ(back, both) << is_stream;
    }
}

TEST(NetConvert, MessageFlags) {
    // 0x400000 takes effect only together with the peek bit 0x2. On its own it is reported as
    // ignored, and it never reaches the host flags in the combined case.
    const MessageFlags peek_length = ConvertMessageFlags(0x400002);
    EXPECT_TRUE(peek_length.peek);
    EXPECT_TRUE(peek_length.peek_length);
    EXPECT_EQ(peek_length.host_flags, static_cast<std::uint32_t>(MSG_PEEK));
    EXPECT_EQ(peek_length.ignored, 0u);
    EXPECT_EQ(ConvertMessageFlags(0x400000).ignored, 0x400000u);
    EXPECT_FALSE(ConvertMessageFlags(0x400000).peek_length);
    const MessageFlags dont_wait = ConvertMessageFlags(0x20080);
    EXPECT_TRUE(dont_wait.dont_wait);
    EXPECT_EQ(dont_wait.ignored, 0u);
    EXPECT_EQ(ConvertMessageFlags(0x1).ignored, 0x1u);
    // 0x40 is the wait-all bit; the two bits of 0x300000 switch on encryption and authentication
    // and must stay out of the flags given to the host.
    const MessageFlags all = ConvertMessageFlags(0x300040);
    EXPECT_TRUE(all.wait_all);
    EXPECT_EQ(all.host_flags, static_cast<std::uint32_t>(MSG_WAITALL));
    EXPECT_TRUE(all.protection.encrypt);
    EXPECT_TRUE(all.protection.authenticate);
}

TEST(NetConvert, OptionsPortsBuffersEventsAndErrors) {
    EXPECT_FALSE(ConvertSocketOption(0xFFFF, 0x4).supported);
    EXPECT_FALSE(ConvertSocketOption(0xFFFF, 0x200).supported);
    const HostOption linger = ConvertSocketOption(0xFFFF, 0x80);
    EXPECT_TRUE(linger.supported);
    EXPECT_EQ(linger.level, static_cast<std::uint32_t>(SOL_SOCKET));
    EXPECT_EQ(linger.option, static_cast<std::uint32_t>(SO_LINGER));
    EXPECT_EQ(linger.value_kind, 1u);
    const HostOption membership = ConvertSocketOption(0, 12);
    EXPECT_EQ(membership.option, static_cast<std::uint32_t>(IP_ADD_MEMBERSHIP));
    EXPECT_EQ(membership.value_kind, 2u);
    EXPECT_EQ(ConvertSocketOption(6, 1).option, static_cast<std::uint32_t>(TCP_NODELAY));
    EXPECT_EQ(ConvertSocketOption(0xFFFF, 0x1002).option, static_cast<std::uint32_t>(SO_RCVBUF));

    // The two lists meet at the edges of the reserved ranges: 1023/1024, 8539/8540, 9310/9311 and
    // 39999/40000. Port 0 is not reserved although 1 is.
    for (const std::uint32_t port : {0u, 1024u, 5352u, 8539u, 9311u, 39999u}) {
        EXPECT_FALSE(IsReservedPort(port)) << port;
    }
    for (const std::uint32_t port :
         {1u, 1023u, 5353u, 8540u, 8579u, 9293u, 9310u, 40000u, 65535u}) {
        EXPECT_TRUE(IsReservedPort(port)) << port;
    }
    // Peer-to-peer ports follow a different rule: the upper range starts at 32768 and low ports
    // such as 1 are free, but 5353 is reserved in both.
    EXPECT_FALSE(IsReservedP2PPort(32767));
    EXPECT_TRUE(IsReservedP2PPort(32768));
    EXPECT_TRUE(IsReservedP2PPort(5353));
    EXPECT_FALSE(IsReservedP2PPort(1));
    EXPECT_EQ(DefaultSendBufferSize(SOCK_STREAM), 32768u);
    EXPECT_EQ(DefaultSendBufferSize(SOCK_DGRAM), 9216u);
    EXPECT_EQ(DefaultReceiveBufferSize(SOCK_STREAM), 65536u);
    EXPECT_EQ(DefaultReceiveBufferSize(SOCK_DGRAM), 40960u);
    // The two directions are not inverses: 0x1F becomes 0x1001B, which converts back to 0xF only,
    // and guest bits 0x4 and 0x20 have no internal counterpart.
    EXPECT_EQ(ToGuestEvents(0x1F), 0x1001Bu);
    EXPECT_EQ(ToInternalEvents(0x1001B), 0xFu);
    EXPECT_EQ(ToInternalEvents(0x4 | 0x20), 0u);
    // 38 is translated to 9, while 35 passes through unchanged.
    EXPECT_EQ(MapNetError(38), 9u);
    EXPECT_EQ(MapNetError(35), 35u);
}

} // namespace
} // namespace Libraries::Net
