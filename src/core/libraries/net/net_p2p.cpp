/*
 * Starts one shared P2P transport when something first asks for it, publishes it to the object
 * table and hands it out to senders and receivers. The transport, the keyring and the record of
 * the last failure sit in one process-wide state, and its mutex is held for the whole of a start.
 * GetP2PTransport is the way in, and the control-frame calls go through it, so a send or a receive
 * can itself open the port. StopP2P takes the transport down again, and a later request starts a
 * new one on the same keyring. The started and stopped hooks are called after the mutex is
 * released.
 */
#include "core/libraries/net/net_p2p.h"

#include <cstring>
#include <mutex>
#include <string>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include "common/logging/log.h"
#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_log.h"
#include "core/net/object_table.h"

namespace Libraries::Net {

namespace {

using Clock = std::chrono::steady_clock;
using Core::Net::P2P::Transport;

struct ServiceState {
    std::mutex mutex;
    std::shared_ptr<Transport> transport;
    // Made with the state and not replaced when the transport stops, so keys installed before the
    // first start or between two runs are there for the next codec. GetP2PKeyring reads this
    // pointer without the mutex, which holds only as long as nothing reassigns it.
    std::shared_ptr<Core::Net::P2P::Keyring> keyring = std::make_shared<Core::Net::P2P::Keyring>();
    // Earliest time of the next start attempt. The zero value is the clock's epoch, so the first
    // request is not held back.
    Clock::time_point retry_after{};
    // Port and error of the last failed start. A repeat of the same pair is logged at debug level
    // instead of as an error.
    std::int32_t failed_port = 0;
    std::uint32_t failed_error = 0;
};

ServiceState& State() {
    static ServiceState state;
    return state;
}

// Now() takes this mutex while GetP2PTransport holds the state mutex, so the order is state first,
// then clock. An installed clock runs under it and must not call SetP2PClockForTests.
std::mutex g_clock_mutex;
std::function<Clock::time_point()> g_clock;

Clock::time_point Now() {
    std::scoped_lock lock{g_clock_mutex};
    return g_clock ? g_clock() : Clock::now();
}

// One attempt on exactly this port, on all IPv4 interfaces. The caller checks the range first,
// since the cast would turn 65537 into port 1. Create takes the codec over, so each attempt builds
// a new one around the same keyring.
std::shared_ptr<Transport> TryStart(ServiceState& state, std::int32_t port,
                                    Core::Net::Host::Error* error) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<std::uint16_t>(port));
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    auto codec = std::make_unique<Core::Net::P2P::FramingCodec>(state.keyring, &LogBroadcast);
    return Transport::Create(AF_INET, Core::Net::P2P::Endpoint::FromRaw(&any, sizeof(any)),
                             std::move(codec), P2PTransportConfig(), error);
}

// The state mutex is held.
std::uint16_t StartLocked(ServiceState& state, std::int32_t requested, bool allow_fallback) {
    // A missing network leaves the failure record alone and logs nothing here.
    if (!Core::Net::Host::HostNetworkAvailable()) {
        return 0;
    }
    Core::Net::Host::Error error = 0;
    std::shared_ptr<Transport> transport;
    if (requested >= 0 && requested <= 65535) {
        transport = TryStart(state, requested, &error);
        // Only a port in use moves on to the next one; another error ends the search. With 3658
        // taken it tries 3659 up to 3674, and from 65530 it stops after 65535. Port 0 is left out
        // because the system picks a free port itself.
        for (std::int32_t step = 1; !transport && error == Core::Net::Host::ErrEADDRINUSE &&
                                    requested != 0 && allow_fallback && step <= P2PFallbackPorts;
             ++step) {
            if (requested + step > 65535) {
                break;
            }
            transport = TryStart(state, requested + step, &error);
        }
    } else {
        // A port no socket address can hold.
        error = Core::Net::Host::ErrEINVAL;
    }
    if (transport) {
        state.failed_port = 0;
        state.failed_error = 0;
        state.transport = transport;
        Core::Net::SetP2PTransport(AF_INET, transport);
        // Asked from the transport, because after a fallback or a request for port 0 the requested
        // number is not the real one.
        const std::uint16_t bound = transport->Port();
        if (requested != 0 && requested != bound) {
            LOG_WARNING(Lib_Net,
                        "UDP port {} is in use (another instance?), P2P transport on UDP port {} "
                        "instead. Set p2p_port to choose one.",
                        requested, bound);
        } else {
            LOG_INFO(Lib_Net, "P2P transport on UDP port {}", bound);
        }
        return bound;
    }
    if (state.failed_port == requested && state.failed_error == error) {
        LOG_DEBUG(Lib_Net, "cannot start P2P on UDP port {}: {}", requested, ErrnoName(error));
    } else {
        state.failed_port = requested;
        state.failed_error = error;
        LOG_ERROR(Lib_Net, "cannot start P2P on UDP port {}: {}", requested, ErrnoName(error));
    }
    return 0;
}

} // namespace

void SetP2PClockForTests(std::function<Clock::time_point()> clock) {
    std::scoped_lock lock{g_clock_mutex};
    g_clock = std::move(clock);
}

Core::Net::P2P::TransportConfig P2PTransportConfig() {
    Core::Net::P2P::TransportConfig config;
    config.stream = Core::Net::P2P::StreamParameters{};
    config.datagram_queue_bytes = 40960;
    config.control_queue_packets = 256;
    config.control_classes = 3;
    config.classify = &ClassifyControl;
    config.max_backlog = 64;
    config.verify_checksums = false;
    return config;
}

// The size test comes first so that the compare and payload[4] stay inside the span. "VOSN"
// followed by 0x21 gives class 2; a shorter payload, another prefix or another fifth byte gives
// class 0. P2PTransportConfig must keep control_classes above the highest answer here.
std::size_t ClassifyControl(std::span<const std::uint8_t> payload) {
    if (payload.size() >= 5 && std::memcmp(payload.data(), "VOSN", 4) == 0) {
        if (payload[4] == 0x10) {
            return 1;
        }
        if (payload[4] == 0x21) {
            return 2;
        }
    }
    return 0;
}

namespace {
// Whatever the hook answers, the service only ever asks for a UDP port.
std::int32_t ConfiguredPort(const KernelIntegration& hooks) {
    return P2PPortFromSetting(hooks.p2p_port ? hooks.p2p_port() : DefaultP2PServicePort);
}
} // namespace

std::shared_ptr<Transport> GetP2PTransport() {
    const KernelIntegration hooks = GetKernelIntegration();
    ServiceState& state = State();
    std::uint16_t started = 0;
    std::shared_ptr<Transport> transport;
    {
        std::scoped_lock lock{state.mutex};
        const Clock::time_point now = Now();
        // After a failure at 10 s, requests before 12 s return null at once, and the first one
        // from 12 s on tries again. This keeps a polling caller from retrying the bind on each
        // call.
        if (!state.transport && now >= state.retry_after) {
            started = StartLocked(state, ConfiguredPort(hooks), true);
            if (started == 0) {
                state.retry_after = now + std::chrono::seconds(2);
            }
        }
        // Copied under the mutex, so the caller's transport stays alive even if StopP2P runs right
        // after.
        transport = state.transport;
    }
    // Hooks run with no lock held: they may call back into the service.
    if (started != 0 && hooks.p2p_started) {
        hooks.p2p_started(started);
    }
    return transport;
}

bool EnsureP2PTransport() {
    return GetP2PTransport() != nullptr;
}

void StopP2P() {
    ServiceState& state = State();
    std::uint16_t port = 0;
    std::shared_ptr<Transport> stopped;
    {
        std::scoped_lock lock{state.mutex};
        if (state.transport) {
            // Read before the move below, which leaves the state's pointer null.
            port = state.transport->Port();
        }
        stopped = std::move(state.transport);
        // Clears the wait left by an earlier failure, so the next request may start at once.
        state.retry_after = {};
        Core::Net::SetP2PTransport(AF_INET, nullptr);
    }
    // Dropped outside the mutex: if this is the last reference, the transport is destroyed here
    // without blocking other callers. A caller still holding the pointer keeps it alive longer.
    stopped.reset();
    if (port != 0) {
        LOG_INFO(Lib_Net, "P2P transport on UDP port {} stopped", port);
        const KernelIntegration hooks = GetKernelIntegration();
        if (hooks.p2p_stopped) {
            hooks.p2p_stopped(port);
        }
    }
}

// Only looks at the state; unlike EnsureP2PTransport it does not start anything.
bool IsP2PRunning() {
    ServiceState& state = State();
    std::scoped_lock lock{state.mutex};
    return state.transport != nullptr;
}

std::uint16_t GetRunningP2PPort() {
    ServiceState& state = State();
    std::scoped_lock lock{state.mutex};
    return state.transport ? state.transport->Port() : 0;
}

std::int32_t P2PPortFromSetting(std::int32_t configured) {
    if (configured < 0 || configured > 65535) {
        LOG_WARNING(Lib_Net, "p2p_port {} is not a UDP port, using {}", configured,
                    DefaultP2PServicePort);
        return DefaultP2PServicePort;
    }
    return configured;
}

std::int32_t GetConfiguredP2PPort() {
    return ConfiguredPort(GetKernelIntegration());
}

// The running port wins because a fallback can make it differ: configured 3658 but bound to 3659
// gives 3659.
std::int32_t GetP2PPort() {
    const std::uint16_t running = GetRunningP2PPort();
    return running != 0 ? running : GetConfiguredP2PPort();
}

std::uint32_t GetP2PAdvertisedAddress() {
    const KernelIntegration hooks = GetKernelIntegration();
    return hooks.local_address ? hooks.local_address() : 0;
}

std::int64_t SendP2PControl(const void* bytes, std::size_t length, std::uint32_t address,
                            std::uint16_t port) {
    const auto transport = GetP2PTransport();
    // A null pointer is accepted only together with length 0.
    if (!transport || (bytes == nullptr && length != 0)) {
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = port;
    to.sin_addr.s_addr = address;
    const Core::Net::Host::Error error =
        transport->SendControl(static_cast<const std::uint8_t*>(bytes), length,
                               Core::Net::P2P::Endpoint::FromRaw(&to, sizeof(to)));
    return error == 0 ? static_cast<std::int64_t>(length) : -1;
}

// Takes one frame of the given class and answers the number of bytes that fit: a 100-byte payload
// with capacity 64 gives 64, and the rest is not kept. No transport and no frame both give -1.
// Each output pointer may be null.
std::int64_t ReceiveP2PControl(std::size_t control_class, void* buffer, std::size_t capacity,
                               std::uint32_t* address, std::uint16_t* port) {
    const auto transport = GetP2PTransport();
    if (!transport) {
        return -1;
    }
    std::vector<std::uint8_t> payload;
    Core::Net::P2P::Endpoint sender;
    if (!transport->PopControl(control_class, &payload, &sender)) {
        return -1;
    }
    const std::size_t count = std::min(payload.size(), capacity);
    if (buffer != nullptr && count > 0) {
        std::memcpy(buffer, payload.data(), count);
    }
    if (address != nullptr) {
        // The endpoint holds a raw IPv4 socket address, with the port at offset 2 and the address
        // at offset 4. Both are copied as they stand, so they stay in network byte order.
        std::memcpy(address, sender.bytes.data() + 4, 4);
    }
    if (port != nullptr) {
        std::memcpy(port, sender.bytes.data() + 2, 2);
    }
    return static_cast<std::int64_t>(count);
}

std::shared_ptr<Core::Net::P2P::Keyring> GetP2PKeyring() {
    return State().keyring;
}

void LogBroadcast(std::span<const std::uint8_t> frame, const Core::Net::P2P::Endpoint& sender) {
    std::string address = "?";
    if (sender.Family() == AF_INET) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, sender.bytes.data() + 4, text, sizeof(text));
        address = text;
    }
    std::string dump;
    // The dump stops at 64 bytes to bound the log line, while the byte count printed is the full
    // frame size.
    const std::size_t shown = std::min<std::size_t>(frame.size(), 64);
    for (std::size_t i = 0; i < shown; ++i) {
        dump += fmt::format("{}{:02x}", i == 0 ? "" : " ", frame[i]);
    }
    LOG_WARNING(Lib_Net,
                "P2P broadcast packet received (layout assumed; please report this line): from "
                "{}:{}, {} bytes: {}{}",
                address, sender.Port(), frame.size(), dump, frame.size() > 64 ? " ..." : "");
}

} // namespace Libraries::Net
