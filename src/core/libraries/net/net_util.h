// Conversions between the game's network numbers and records and the host's: families, socket
// types, socket addresses (with the virtual port of P2P addresses), message flags, socket
// options, reserved ports, default buffer sizes, event bits and the errno the game is given.
// Pure functions: no state, no locks, no log.
// Beside them `NetUtil`, the host's network facts (hardware address, default gateway, netmask,
// local and mapped address) kept as last found, so every part of the program reports the same.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <sys/socket.h>

#include "core/net/host_socket.h"
#include "core/net/p2p_frame.h"

namespace Libraries::Net {

using Core::Net::Host::Error;

namespace GuestFamily {
constexpr std::uint32_t Local = 1;
constexpr std::uint32_t IPv4 = 2;
constexpr std::uint32_t IPv6 = 28;
} // namespace GuestFamily

namespace GuestType {
constexpr std::uint32_t Stream = 1;
constexpr std::uint32_t Datagram = 2;
constexpr std::uint32_t Raw = 3;
constexpr std::uint32_t DatagramP2P = 6;
constexpr std::uint32_t StreamP2P = 10;
} // namespace GuestType

// The UDP port of a P2P stream address that names none.
constexpr std::uint16_t DefaultP2PPort = 3658;

struct SocketKind {
    std::uint32_t family = 0;
    std::uint32_t type = 0;
    std::uint32_t protocol = 0;
    bool p2p = false;
};

struct MessageFlags {
    std::uint32_t host_flags = 0;
    bool dont_wait = false;
    bool peek = false;
    bool peek_length = false;
    bool wait_all = false;
    Core::Net::P2P::Protection protection;
    std::uint32_t ignored = 0;
};

struct HostOption {
    std::uint32_t level = 0;
    std::uint32_t option = 0;
    std::uint32_t value_kind = 0; // 0 integer, 1 linger record, 2 IPv4 address record
    bool supported = false;
};

struct HostSockaddr {
    sockaddr_storage address{};
    std::uint32_t length = 0;
};

struct P2PAddress {
    Core::Net::P2P::Endpoint endpoint;
    std::uint16_t virtual_port = 0;
};

template <typename T>
using OrError = std::variant<T, Error>;

std::optional<int> ToHostFamily(std::uint32_t guest_family);
OrError<SocketKind> ClassifySocket(std::uint32_t family, std::uint32_t type, std::int32_t protocol);
std::uint32_t GuestSocketType(int host_type, bool p2p);

// `address` is the game's record of `length` bytes (already checked readable by the caller).
OrError<HostSockaddr> ToHostSockaddr(const std::uint8_t* address, std::uint32_t length);
// Copies at most *length bytes of the game's record into `destination` (when given) and sets
// *length to the record's full length (0 for an address it has no record for).
void ToGuestSockaddr(const sockaddr* host, std::uint32_t host_length, std::uint8_t* destination,
                     std::uint32_t* length);
OrError<P2PAddress> ToP2PEndpoint(const std::uint8_t* address, std::uint32_t length, bool stream);
void ToGuestP2PSockaddr(const Core::Net::P2P::Endpoint& endpoint, std::uint16_t virtual_port,
                        bool stream, std::uint8_t* destination, std::uint32_t* length);

MessageFlags ConvertMessageFlags(std::uint32_t flags);
HostOption ConvertSocketOption(std::uint32_t level, std::uint32_t option);
bool IsReservedPort(std::uint32_t port);
bool IsReservedP2PPort(std::uint32_t virtual_port);
std::uint32_t DefaultSendBufferSize(int host_type);
std::uint32_t DefaultReceiveBufferSize(int host_type);
std::uint32_t ToInternalEvents(std::uint32_t guest_events);
std::uint32_t ToGuestEvents(std::uint32_t internal_events);
Error MapNetError(Error error);

// The default route's gateway in the routing-table text of /proc/net/route (header line first):
// the address bytes in memory order, as the file prints them.
std::optional<std::uint32_t> ParseDefaultGateway(std::string_view route_table);

// The public host the local address is found towards (TCP port 80), and how long the attempt
// may take: the host's own TCP time-out is minutes.
constexpr std::string_view LocalAddressProbeHost = "1.1.1.1";
constexpr std::uint16_t LocalAddressProbePort = 80;
constexpr std::chrono::seconds LocalAddressProbeLimit{3};

class NetUtil {
public:
    static NetUtil& Instance();

    bool RetrieveEthernetAddress();
    std::array<std::uint8_t, 6> GetEthernetAddress() const;
    bool RetrieveDefaultGateway();
    std::string GetDefaultGatewayText() const;
    bool RetrieveNetmask();
    std::string GetNetmaskText() const;
    bool RetrieveLocalAddress();
    std::string GetLocalAddressText() const;
    void SetMappedAddress(std::uint32_t address);
    std::uint32_t GetMappedAddress() const;
    std::uint32_t GetNatType() const;

    // Tests point the probe and the routing table elsewhere; empty puts the fixed ones back.
    void SetProbeForTests(std::string host, std::uint16_t port);
    void SetRouteTableForTests(std::string path);

private:
    std::array<std::uint8_t, 6> ethernet_address{};
    std::string gateway_text;
    std::string netmask_text;
    std::string local_address_text;
    std::uint32_t mapped_address = 0;
    std::uint32_t nat_type = 0;
    mutable std::mutex mutex;
    std::string probe_host{LocalAddressProbeHost};
    std::uint16_t probe_port = LocalAddressProbePort;
    std::string route_table = "/proc/net/route";
};

} // namespace Libraries::Net
