// The test server's signaling stand-in: a UDP socket on the server's port + 1 that reads P2P
// control frames, records every signaling info packet (online id, advertised address, the
// sender's endpoint as seen) and answers with the six-byte echo of that endpoint. It keeps the
// endpoint table per online id. It can stay silent, or echo from another port.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace VosNetTest {

struct SignalingRecord {
    std::string online_id;
    std::uint32_t advertised = 0; // network byte order
    std::uint32_t address = 0;    // the sender as seen, network byte order
    std::uint16_t port = 0;       // network byte order
};

enum class EchoMode {
    Echo,          // from the listening socket
    Silent,        // nothing sent
    FromOtherPort, // from a second socket of its own
};

class SignalingService {
public:
    SignalingService() = default;
    ~SignalingService();
    SignalingService(const SignalingService&) = delete;
    SignalingService& operator=(const SignalingService&) = delete;

    // Binds 127.0.0.1:`port` (0: any free one); false (nothing running) when it cannot.
    bool Start(std::uint16_t port);
    void Stop();
    std::uint16_t Port() const {
        return port;
    }
    void SetMode(EchoMode mode) {
        this->mode.store(mode);
    }
    std::vector<SignalingRecord> Records() const;
    // The last endpoint seen for an online id.
    std::optional<SignalingRecord> Endpoint(const std::string& online_id) const;

private:
    void Loop();

    int fd = -1;
    int other_fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<EchoMode> mode{EchoMode::Echo};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<SignalingRecord> records;
    std::map<std::string, SignalingRecord> endpoints;
};

} // namespace VosNetTest
