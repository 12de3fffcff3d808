#pragma once

#include <cstdint>
#include <span>

#include "vosnet/packet.h"

// What the services' handlers share: a reply body is an error byte then the payload.
namespace VosNetTest {

inline VosNet::Bytes ErrorReply(std::uint8_t error, const VosNet::Bytes& payload = {}) {
    VosNet::Bytes body;
    body.reserve(1 + payload.size());
    body.push_back(error);
    body.insert(body.end(), payload.begin(), payload.end());
    return body;
}

template <typename Message>
VosNet::Bytes OkReply(const Message& message) {
    return ErrorReply(0, VosNet::SerializeWithLength(message));
}

template <typename Message>
bool ParseRequest(std::span<const std::uint8_t> message, Message& out) {
    return out.ParseFromArray(message.data(), static_cast<int>(message.size()));
}

} // namespace VosNetTest
