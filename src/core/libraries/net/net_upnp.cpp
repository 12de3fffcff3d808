/*
 * Finds a home router through miniupnpc and keeps one UDP port forwarded to this host, using
 * separate threads for discovery, mapping and renewal. Discovery fills the gateway data and then
 * raises gateway_valid, which the mapping calls check before they touch that data. A mapping
 * request waits for discovery, records its port in current_port, asks the router and schedules a
 * renewal at half the lease. current_port is 0 when nothing is forwarded, and both unmapping and
 * the destructor clear it before they delete the forwarding.
 */
#include "core/libraries/net/net_upnp.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include "common/logging/log.h"

namespace Libraries::Net {

// Keeps the miniupnpc types out of the header, which only declares this struct. The constructor
// and destructor have to be defined after it, because the unique_ptr needs the complete type.
struct UPnPClient::Gateway {
    UPNPUrls urls{};
    IGDdatas data{};
};

UPnPClient& UPnPClient::Instance() {
    static UPnPClient instance;
    return instance;
}

UPnPClient::UPnPClient() : gateway(std::make_unique<Gateway>()) {}

// The order matters. Once renewal_stop is set, a mapping thread that is still finishing cannot
// start a new renewal thread, and the threads are joined before the gateway data goes. The
// forwarding is deleted before the URLs are freed, since the delete request uses them.
UPnPClient::~UPnPClient() {
    {
        std::scoped_lock lock{renewal_mutex};
        renewal_stop = true;
    }
    renewal_cv.notify_all();
    if (renewal_thread.joinable()) {
        renewal_thread.join();
    }
    if (discovery_thread.joinable()) {
        discovery_thread.join();
    }
    {
        std::scoped_lock lock{mapping_mutex};
        if (mapping_thread.joinable()) {
            mapping_thread.join();
        }
    }
    if (const std::uint16_t old = current_port.exchange(0); old != 0) {
        RemoveMapping(old);
    }
    if (gateway_valid) {
        FreeUPNPUrls(&gateway->urls);
    }
}

void UPnPClient::SetMatching2Enabled(bool enabled) {
    matching2_enabled = enabled;
}

void UPnPClient::Start() {
    if (!matching2_enabled) {
        LOG_INFO(Lib_Net, "UPNP: skipped because Matching2 is disabled");
        return;
    }
    // The exchange lets one caller through, so discovery_thread is assigned once. The matching
    // check comes first, so a skipped call leaves started false and a later one can still search.
    if (started.exchange(true)) {
        return;
    }
    LOG_INFO(Lib_Net, "UPNP: starting discovery thread");
    discovery_thread = std::thread([this] { DiscoverThread(); });
}

void UPnPClient::DiscoverThread() {
    const auto finish = [this] {
        {
            // Set under the mutex so that a waiter which has just tested the flag, but is not yet
            // asleep, cannot miss the notification.
            std::scoped_lock lock{discovery_mutex};
            discovery_done = true;
        }
        discovery_done_cv.notify_all();
    };
    int error = 0;
    UPNPDev* devices = upnpDiscover(2000, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (devices == nullptr) {
        LOG_INFO(Lib_Net, "UPNP: no IGD found (error={})", error);
        finish();
        return;
    }
    const int found =
        UPNP_GetValidIGD(devices, &gateway->urls, &gateway->data, lan_address, sizeof(lan_address));
    freeUPNPDevlist(devices);
    if (found != 1) {
        LOG_INFO(Lib_Net, "UPNP: no valid IGD (ret={})", found);
        // Any other answer than none still filled the URLs.
        if (found != 0) {
            FreeUPNPUrls(&gateway->urls);
        }
        finish();
        return;
    }
    char external[40]{};
    if (UPNP_GetExternalIPAddress(gateway->urls.controlURL, gateway->data.first.servicetype,
                                  external) != UPNPCOMMAND_SUCCESS) {
        LOG_WARNING(Lib_Net, "UPNP: IGD found but failed to get external IP");
        FreeUPNPUrls(&gateway->urls);
        finish();
        return;
    }
    external[sizeof(external) - 1] = 0;
    in_addr address{};
    // Text that is not IPv4 leaves external_address at 0, yet the gateway still counts as valid
    // and ports can be mapped.
    if (inet_pton(AF_INET, external, &address) == 1) {
        external_address = address.s_addr;
    }
    const std::size_t kept = std::min(std::strlen(external), sizeof(external_address_text) - 1);
    std::memcpy(external_address_text, external, kept);
    external_address_text[kept] = 0;
    lan_address[sizeof(lan_address) - 1] = 0;
    // Raised after the URLs and both address texts are complete, and before finish() wakes the
    // waiters, who read those fields without a lock.
    gateway_valid = true;
    LOG_INFO(Lib_Net, "UPNP: IGD found - external IP={} lan={} (port mapping available)",
             external_address_text, lan_address);
    finish();
}

// The result is gateway_valid, not whether the wait ended in time: a failed search and a timeout
// both give false. If no search was started, the whole limit passes.
bool UPnPClient::WaitForDiscovery(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock{discovery_mutex};
    discovery_done_cv.wait_until(lock, deadline, [this] { return discovery_done.load(); });
    return gateway_valid;
}

void UPnPClient::MapPortAsync(std::uint16_t port) {
    std::scoped_lock lock{mapping_mutex};
    // Assigning to a joinable std::thread terminates the program, so the earlier one is joined
    // first; the caller may block for that request's discovery wait. MappingThread must not take
    // mapping_mutex, which is held during this join.
    if (mapping_thread.joinable()) {
        mapping_thread.join();
    }
    mapping_thread = std::thread([this, port] { MappingThread(port); });
}

void UPnPClient::MappingThread(std::uint16_t port) {
    if (!WaitForDiscovery(std::chrono::milliseconds{discovery_wait_ms.load()})) {
        LOG_INFO(Lib_Net, "UPNP: no IGD, UDP port {} is not forwarded", port);
        return;
    }
    const std::uint16_t old = current_port.exchange(port);
    // Asking for the same port again only refreshes its lease; a different earlier port is removed
    // first, so one forwarding stays current.
    if (old != 0 && old != port) {
        RemoveMapping(old);
    }
    if (AddMapping(port)) {
        ScheduleRenewal();
    }
}

bool UPnPClient::AddMapping(std::uint16_t port) {
    if (!matching2_enabled || !gateway_valid) {
        return false;
    }
    const std::string text = std::to_string(port);
    const std::string lease = std::to_string(lease_seconds.load());
    const int result =
        UPNP_AddPortMapping(gateway->urls.controlURL, gateway->data.first.servicetype, text.c_str(),
                            text.c_str(), lan_address, "Orvane", "UDP", nullptr, lease.c_str());
    if (result == UPNPCOMMAND_SUCCESS) {
        LOG_INFO(Lib_Net, "UPNP: mapped UDP port {}", port);
        return true;
    }
    const char* reason = strupnperror(result);
    LOG_WARNING(Lib_Net, "UPNP: failed to map port {} ({})", port,
                reason != nullptr ? reason : "unknown error");
    return false;
}

void UPnPClient::ScheduleRenewal() {
    {
        std::scoped_lock lock{renewal_mutex};
        if (renewal_stop) {
            return;
        }
        // Multiplying before halving keeps half seconds: a lease of 3600 s gives 1,800,000 ms, and
        // one of 1 s gives 500 ms.
        renewal_due = std::chrono::steady_clock::now() +
                      std::chrono::milliseconds{lease_seconds.load() * 1000 / 2};
        if (!renewal_thread.joinable()) {
            renewal_thread = std::thread([this] { RenewalThread(); });
        }
    }
    renewal_cv.notify_all();
}

void UPnPClient::CancelRenewal() {
    // No wake-up is needed: the renewal thread wakes at the old time at the latest, finds no due
    // time and sleeps until notified.
    std::scoped_lock lock{renewal_mutex};
    renewal_due.reset();
}

void UPnPClient::RenewalThread() {
    std::unique_lock lock{renewal_mutex};
    while (!renewal_stop) {
        if (!renewal_due) {
            renewal_cv.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < *renewal_due) {
            renewal_cv.wait_until(lock, *renewal_due);
            continue;
        }
        renewal_due.reset();
        // Released before mapping_mutex is taken, to keep the lock order, and because
        // ScheduleRenewal locks renewal_mutex itself.
        lock.unlock();
        {
            // A router that did not answer this time is asked again at the next turn, while
            // the lease it gave last still runs.
            std::scoped_lock mapping{mapping_mutex};
            if (const std::uint16_t port = current_port.load(); port != 0) {
                AddMapping(port);
                ScheduleRenewal();
            }
        }
        lock.lock();
    }
}

void UPnPClient::RemoveMapping(std::uint16_t port) {
    if (!gateway_valid) {
        return;
    }
    const std::string text = std::to_string(port);
    UPNP_DeletePortMapping(gateway->urls.controlURL, gateway->data.first.servicetype, text.c_str(),
                           "UDP", nullptr);
    LOG_INFO(Lib_Net, "UPNP: removed UDP port mapping {}", port);
}

void UPnPClient::UnmapPort(std::uint16_t port) {
    std::scoped_lock lock{mapping_mutex};
    // A pending request is finished first, so its port is already in current_port when it is
    // compared below.
    if (mapping_thread.joinable()) {
        mapping_thread.join();
    }
    std::uint16_t expected = port;
    if (port != 0 && current_port.compare_exchange_strong(expected, 0)) {
        CancelRenewal();
        RemoveMapping(port);
    }
}

std::uint32_t UPnPClient::GetExternalAddress() const {
    return external_address;
}

std::uint16_t UPnPClient::CurrentPort() const {
    return current_port;
}

void UPnPClient::SetDiscoveryWaitForTests(std::chrono::milliseconds wait) {
    discovery_wait_ms = wait.count();
}

void UPnPClient::SetLeaseForTests(std::chrono::seconds lease) {
    lease_seconds = lease.count();
}

} // namespace Libraries::Net
