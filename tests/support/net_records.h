// The game's network records as the tests build them: the 16-byte IPv4 socket address and the
// 36-byte P2P key request.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>

#include "core/libraries/net/net.h"

namespace Test {

// Host-order arguments. The port field at 2; the second port at 8 is the virtual port of a
// datagram address or the UDP port of a P2P stream address.
inline Libraries::Net::OrbisNetSockaddr GuestIPv4(std::uint32_t address, std::uint16_t port,
                                                  std::uint16_t second = 0) {
    Libraries::Net::OrbisNetSockaddr a{};
    a.sa_len = 16;
    a.sa_family = 2;
    const std::uint16_t p = htons(port);
    const std::uint32_t ip = htonl(address);
    const std::uint16_t v = htons(second);
    std::memcpy(a.sa_data, &p, 2);
    std::memcpy(a.sa_data + 2, &ip, 4);
    std::memcpy(a.sa_data + 6, &v, 2);
    return a;
}

// Peer address and port in network order; the key is key0, key0 + 1, ...
inline std::array<std::uint8_t, 36> P2PKeyRequest(std::uint32_t address, std::uint16_t port,
                                                  std::uint8_t key0, std::uint8_t id) {
    std::array<std::uint8_t, 36> request{};
    request[0] = 16;
    request[1] = 2;
    std::memcpy(&request[2], &port, 2);
    std::memcpy(&request[4], &address, 4);
    for (int i = 0; i < 16; ++i) {
        request[16 + i] = static_cast<std::uint8_t>(key0 + i);
    }
    request[35] = id;
    return request;
}

} // namespace Test
