// The LAN discovery responder: answers device-discovery searches on UDP port 987 as a console
// running the game would, on a thread of its own until the program ends. Only senders on a
// directly connected IPv4 subnet (or loopback) are answered: the reply is many times the
// request and carries the host's hardware address.
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>
#include <string>
#include <thread>

#include "core/net/host_socket.h"

namespace Libraries::Net {

constexpr std::uint16_t DiscoveryPort = 987;
constexpr std::size_t DiscoveryRequestBytes = 2048;

class DiscoveryResponder {
public:
    static DiscoveryResponder& Instance();

    DiscoveryResponder();
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Starts the responder thread once; later calls do nothing.
    void Start();

private:
    void Run(std::stop_token stop);

    std::atomic<bool> started{false};
    Core::Net::Host::WakeHandle wake;
    std::jthread thread;
};

// The nine-line reply for a host address, title and serial.
std::string BuildDiscoveryReply(const std::uint8_t (&mac)[6], std::string_view title,
                                std::string_view serial);
// Whether a sender (network order) is on loopback or on a subnet of one of the host's IPv4
// interfaces.
bool IsLocalSender(std::uint32_t address);

} // namespace Libraries::Net
