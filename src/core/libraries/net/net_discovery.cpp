/*
 * Runs a background UDP listener that answers "SRCH " datagrams with one text built in advance.
 * Start launches the thread once; Run binds the socket, prepares the reply, then repeats wait,
 * receive, filter and send. The wake handle is opened in the constructor and shared with the
 * thread, because the wait has no timeout and the destructor needs a way to interrupt it. A failed
 * open, bind or wait is logged and ends discovery without telling the caller of Start.
 */
#include "core/libraries/net/net_discovery.h"

#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "core/libraries/net/net_util.h"

namespace Libraries::Net {

namespace {
constexpr std::uint32_t SystemVersion = 0x14008001;
} // namespace

std::string BuildDiscoveryReply(const std::uint8_t (&mac)[6], std::string_view title,
                                std::string_view serial) {
    // Lines end in a bare newline. The address is written as twelve upper-case hex digits without
    // separators, and the version as eight, so 0x14008001 appears as 14008001.
    return fmt::format("HTTP/1.1 200 Ok\n"
                       "host-id:{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}\n"
                       "host-type:PS4\n"
                       "host-name:Orvane\n"
                       "host-request-port:997\n"
                       "device-discovery-protocol-version:00020020\n"
                       "system-version:{:08X}\n"
                       "running-app-name:{}\n"
                       "running-app-titleid:{}\n",
                       mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], SystemVersion, title,
                       serial);
}

bool IsLocalSender(std::uint32_t address) {
    if ((ntohl(address) >> 24) == 127) {
        return true;
    }
    ifaddrs* list = nullptr;
    // If the interfaces can't be listed, the sender counts as foreign and gets no answer.
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool local = false;
    // A match ends the loop through its condition and not by a return, so the list is still freed
    // below.
    for (const ifaddrs* entry = list; entry != nullptr && !local; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
            entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        sockaddr_in own{};
        sockaddr_in mask{};
        std::memcpy(&own, entry->ifa_addr, sizeof(own));
        std::memcpy(&mask, entry->ifa_netmask, sizeof(mask));
        local = (own.sin_addr.s_addr & mask.sin_addr.s_addr) == (address & mask.sin_addr.s_addr);
    }
    freeifaddrs(list);
    return local;
}

DiscoveryResponder& DiscoveryResponder::Instance() {
    static DiscoveryResponder instance;
    return instance;
}

DiscoveryResponder::DiscoveryResponder() {
    wake.Open();
}

DiscoveryResponder::~DiscoveryResponder() {
    if (thread.joinable()) {
        // The stop is requested before the signal so that it is already visible when Run wakes.
        // The join must come before wake.Close, since Run waits on that handle.
        thread.request_stop();
        wake.Signal();
        thread.join();
    }
    wake.Close();
}

void DiscoveryResponder::Start() {
    // The flag stays set even when the start fails below, so a later call doesn't retry.
    if (started.exchange(true)) {
        return;
    }
    if (!wake.IsOpen()) {
        LOG_ERROR(Lib_Net, "DDP: could not create the wake handle, discovery disabled");
        return;
    }
    thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void DiscoveryResponder::Run(std::stop_token stop) {
    using namespace Core::Net;
    Host::Error error = 0;
    const int fd = Host::OpenSocket(AF_INET, SOCK_DGRAM, 0, &error);
    if (fd < 0) {
        LOG_WARNING(Lib_Net, "DDP: could not create a socket (error {})", error);
        return;
    }
    // Zero initialisation leaves the address at INADDR_ANY, so requests arrive from all interfaces
    // and the sender check does the filtering.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(DiscoveryPort);
    if (const Host::Error bound =
            Host::Bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any));
        bound != 0) {
        LOG_WARNING(Lib_Net, "DDP: could not bind UDP port {} (error {}), discovery disabled",
                    DiscoveryPort, bound);
        Host::Close(fd);
        return;
    }
    std::uint8_t mac[6]{};
    NetUtil& util = NetUtil::Instance();
    util.RetrieveEthernetAddress();
    const auto address = util.GetEthernetAddress();
    std::memcpy(mac, address.data(), sizeof(mac));
    const auto& info = Common::ElfInfo::Instance();
    // Built once before the loop, so a title or serial that changes later isn't picked up.
    const std::string reply = BuildDiscoveryReply(mac, info.Title(), info.GameSerial());
    LOG_INFO(Lib_Net, "DDP: answering device discovery on UDP port {}", DiscoveryPort);

    std::uint8_t buffer[DiscoveryRequestBytes];
    while (!stop.stop_requested()) {
        const Host::WaitResult waited = Host::WaitReady(fd, Host::EventIn, wake, std::nullopt);
        if (waited == Host::WaitResult::Woken) {
            break;
        }
        if (waited == Host::WaitResult::Failed) {
            LOG_WARNING(Lib_Net, "DDP: wait failed (error {}), discovery stopped",
                        Host::LastError());
            break;
        }
        sockaddr_in sender{};
        std::uint32_t sender_length = sizeof(sender);
        const Result got = Host::Receive(fd, buffer, sizeof(buffer), 0,
                                         reinterpret_cast<sockaddr*>(&sender), &sender_length);
        // The length test comes before memcmp so that only received bytes are compared.
        // IsLocalSender comes last because it may list the interfaces again for each request.
        if (!got.ok() || got.value < 5 || sender_length < sizeof(sender) ||
            sender.sin_family != AF_INET || std::memcmp(buffer, "SRCH ", 5) != 0 ||
            !IsLocalSender(sender.sin_addr.s_addr)) {
            continue;
        }
        Host::Send(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&sender),
                   sizeof(sender));
    }
    Host::Close(fd);
}

} // namespace Libraries::Net
