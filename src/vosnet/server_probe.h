// One short check, before anyone signs in, whether the vosNet server answers and speaks our
// protocol version. Shares nothing with the client; blocks the caller up to about twice the
// time-out (connect, then the whole ServerInfo).
#pragma once

#include <cstdint>
#include <string>

namespace VosNet {

enum class ProbeStatus : std::uint8_t {
    Reachable = 0,
    Unreachable = 1,
    VersionMismatch = 2,
    BadHandshake = 3,
};

struct ProbeResult {
    ProbeStatus status = ProbeStatus::Unreachable;
    std::uint32_t server_version = 0;
};

ProbeResult ProbeServer(const std::string& host, std::uint16_t port, std::uint32_t timeout_ms);

} // namespace VosNet
