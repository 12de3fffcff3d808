// The P2P service: starts the one P2P transport on demand on the configured UDP port (with a
// fallback to the next ports when it is taken), stops it, tells the port mapper through the
// integration hooks, gives the online layer its control-frame entry points and owns the keyring
// the game's key ioctl fills.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/net/p2p_frame.h"
#include "core/net/p2p_transport.h"

namespace Libraries::Net {

constexpr std::int32_t DefaultP2PServicePort = 3658;
constexpr std::int32_t P2PFallbackPorts = 16;

std::shared_ptr<Core::Net::P2P::Transport> GetP2PTransport();
bool EnsureP2PTransport();
void StopP2P();
bool IsP2PRunning();
std::uint16_t GetRunningP2PPort();
std::int32_t GetConfiguredP2PPort();
// The `p2p_port` setting as a UDP port for the integration hook: a value outside 0..65535,
// negative ones included, is no port and gives the default with a warning.
std::int32_t P2PPortFromSetting(std::int32_t configured);
std::int32_t GetP2PPort();
std::uint32_t GetP2PAdvertisedAddress();
// Address and port in network byte order, as a console socket address holds them.
std::int64_t SendP2PControl(const void* bytes, std::size_t length, std::uint32_t address,
                            std::uint16_t port);
std::int64_t ReceiveP2PControl(std::size_t control_class, void* buffer, std::size_t capacity,
                               std::uint32_t* address, std::uint16_t* port);
std::shared_ptr<Core::Net::P2P::Keyring> GetP2PKeyring();

std::size_t ClassifyControl(std::span<const std::uint8_t> payload);
void LogBroadcast(std::span<const std::uint8_t> frame, const Core::Net::P2P::Endpoint& sender);
Core::Net::P2P::TransportConfig P2PTransportConfig();

// The clock that spaces start attempts; null puts the steady clock back.
void SetP2PClockForTests(std::function<std::chrono::steady_clock::time_point()> clock);

} // namespace Libraries::Net
