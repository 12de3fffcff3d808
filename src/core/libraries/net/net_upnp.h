// UPnP forwarding of the P2P port: finds the home router (an internet gateway device) once,
// learns its external IPv4 address, forwards the P2P UDP port to this host for a finite lease
// renewed while the port is current, and removes the forwarding when P2P stops and at program
// exit. Used only while the online service offers matching.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace Libraries::Net {

// How long a mapping request waits for the gateway search.
constexpr std::chrono::milliseconds UPnPDiscoveryWait{10000};
// How long the router keeps a forwarding it is not asked again for: a program that is killed
// leaves none behind for good. It is asked again at half that time.
constexpr std::chrono::seconds UPnPLease{3600};

class UPnPClient {
public:
    static UPnPClient& Instance();

    UPnPClient();
    ~UPnPClient();
    UPnPClient(const UPnPClient&) = delete;
    UPnPClient& operator=(const UPnPClient&) = delete;

    void SetMatching2Enabled(bool enabled);
    // Starts the gateway search once.
    void Start();
    // Forwards the port from a thread of its own, after any earlier request has finished.
    void MapPortAsync(std::uint16_t port);
    // Removes the forwarding when the port is the current one; returns when done.
    void UnmapPort(std::uint16_t port);
    // Network order; 0 until a connected gateway was found.
    std::uint32_t GetExternalAddress() const;
    // Waits until the search is done or the time has passed; whether mapping is possible.
    bool WaitForDiscovery(std::chrono::milliseconds limit);
    std::uint16_t CurrentPort() const;

    // Tests shorten the wait of a mapping request and the lease.
    void SetDiscoveryWaitForTests(std::chrono::milliseconds wait);
    void SetLeaseForTests(std::chrono::seconds lease);

private:
    struct Gateway;

    void DiscoverThread();
    void MappingThread(std::uint16_t port);
    bool AddMapping(std::uint16_t port);
    void RemoveMapping(std::uint16_t port);
    // Asks for the current port again at half the lease from now.
    void ScheduleRenewal();
    void CancelRenewal();
    void RenewalThread();

    std::atomic<bool> started{false};
    std::atomic<bool> matching2_enabled{true};
    std::atomic<bool> discovery_done{false};
    std::atomic<bool> gateway_valid{false};
    std::atomic<std::uint32_t> external_address{0};
    std::atomic<std::uint16_t> current_port{0};
    std::atomic<std::int64_t> discovery_wait_ms{UPnPDiscoveryWait.count()};
    char external_address_text[16]{};
    char lan_address[64]{};
    std::unique_ptr<Gateway> gateway;
    std::mutex discovery_mutex;
    std::condition_variable discovery_done_cv;
    std::thread discovery_thread;
    std::mutex mapping_mutex;
    std::thread mapping_thread;
    std::atomic<std::int64_t> lease_seconds{UPnPLease.count()};
    // Taken after the mapping mutex, never before it.
    std::mutex renewal_mutex;
    std::condition_variable renewal_cv;
    std::optional<std::chrono::steady_clock::time_point> renewal_due;
    bool renewal_stop = false;
    std::thread renewal_thread;
};

} // namespace Libraries::Net
