/*
 * Bridges the guest kernel's descriptor calls to the network library. InstallKernelIntegration
 * registers the hooks through which net objects get kernel descriptors and the library gets its
 * settings and addresses. Most socket calls then go through AsKernelCall, which turns a negative
 * library status into -1 plus a kernel errno; close, fstat, select and socketpair work on the
 * objects directly and fail through KernelFail. PollSockets and GetReadableBytes instead return
 * the value and error together and leave the errno to their caller.
 */
#include "core/libraries/net/net_kernel.h"

#include <cstring>
#include <vector>

#include "common/logging/log.h"
#include "core/devices/base_device.h"
#include "core/emulator_settings.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/net/net.h"
#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_log.h"
#include "core/libraries/net/net_p2p.h"
#include "core/libraries/net/net_resolver.h"
#include "core/libraries/net/net_upnp.h"
#include "core/libraries/net/net_util.h"
#include "core/libraries/network/kernel_sockets.h"
#include "core/memory.h"
#include "core/net/guest_epoll.h"
#include "core/net/guest_socket.h"
#include "core/net/object_table.h"

namespace Libraries::Net {

namespace {

using Core::Net::ObjectKind;
using Core::Net::Result;

// Guest error numbers, which can differ from the host's macros: EAFNOSUPPORT is 47 here but 97 on
// Linux. Don't replace them with the constants from errno.h.
constexpr int KernelEBADF = 9;
constexpr int KernelEFAULT = 14;
constexpr int KernelEAFNOSUPPORT = 47;

void SetKernelErrno(std::int32_t error) {
    *Kernel::__Error() = error;
}

// A failure found here rather than by an export: the kernel errno only, and the net log.
int KernelFail(std::uint32_t error, CallSite location = CallSite::current()) {
    SetKernelErrno(static_cast<std::int32_t>(error));
    LogFailure(error, &location);
    return -1;
}

// Runs a network-library export with the kernel's conventions: the net errno is put back
// whatever the export did, and a failure leaves its errno in the kernel errno.
template <typename F>
auto AsKernelCall(F&& call) -> decltype(call()) {
    std::int32_t* const net_errno = sceNetErrnoLoc();
    const std::int32_t saved = *net_errno;
    auto answer = call();
    if (answer < 0) {
        // The errno has to be read before the saved value is put back below, or the kernel would
        // receive the error of an earlier call.
        SetKernelErrno(*net_errno);
        answer = -1;
    }
    *net_errno = saved;
    return answer;
}

} // namespace

std::int32_t P2PPortSetting() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return P2PPortFromSetting(settings->network.p2p_port.Get(settings->config_mode));
}

void InstallKernelIntegration() {
    Core::Net::DescriptorHooks hooks;
    // The record is filled in before CreateHandle puts it in the table, so a lookup can't find it
    // half set.
    hooks.allocate = [] {
        auto record = std::make_shared<Core::FileSys::File>();
        record->type.store(Core::FileSys::FileType::Socket);
        record->guest_name = "net";
        record->is_opened.store(true);
        return Core::FileSys::HandleTable::GetInstance()->CreateHandle(std::move(record));
    };
    hooks.release = [](std::int32_t descriptor) {
        // A negative descriptor has no table entry to delete, so it is skipped.
        if (descriptor >= 0) {
            Core::FileSys::HandleTable::GetInstance()->DeleteHandle(descriptor);
        }
    };
    Core::Net::SetDescriptorHooks(std::move(hooks));
    // The lambda captures nothing, which lets it convert to the plain function pointer that
    // SetErrnoHook takes.
    SetErrnoHook([](std::int32_t error) { SetKernelErrno(error); });

    KernelIntegration integration;
    integration.network_connected = [] {
        return EmulatorSettingsImpl::GetInstance()->ConnectedToNetwork();
    };
    integration.p2p_port = [] { return P2PPortSetting(); };
    integration.host_mac_address = [](std::uint8_t* mac) {
        auto& util = NetUtil::Instance();
        // On failure the caller's buffer is left untouched and false is returned. On success the
        // whole address is copied, so the buffer must have room for all of its bytes.
        if (!util.RetrieveEthernetAddress()) {
            return false;
        }
        const auto address = util.GetEthernetAddress();
        std::memcpy(mac, address.data(), address.size());
        return true;
    };
    integration.p2p_started = [](std::int32_t port) {
        const auto settings = EmulatorSettingsImpl::GetInstance();
        // Forwarding needs both a connected network and the UPnP setting. The client is started
        // before the mapping is requested from it.
        if (settings->ConnectedToNetwork() &&
            settings->network.enable_upnp.Get(settings->config_mode)) {
            LOG_INFO(Lib_Net, "P2P on UDP port {}: asking the router to forward it (UPnP)", port);
            auto& upnp = UPnPClient::Instance();
            upnp.Start();
            upnp.MapPortAsync(static_cast<std::uint16_t>(port));
        } else {
            LOG_INFO(Lib_Net, "P2P on UDP port {}: UPnP forwarding off", port);
        }
    };
    integration.p2p_stopped = [](std::int32_t port) {
        LOG_DEBUG(Lib_Net, "P2P on UDP port {} stopped: removing any UPnP mapping", port);
        // Runs whatever the settings say now, so a mapping made while UPnP was enabled is still
        // removed after the setting is turned off.
        UPnPClient::Instance().UnmapPort(static_cast<std::uint16_t>(port));
    };
    integration.local_address = [] {
        // Zero means that UPnP has no external address to offer; the address known to NetUtil is
        // used then.
        const std::uint32_t external = UPnPClient::Instance().GetExternalAddress();
        return external != 0 ? external : NetUtil::Instance().GetMappedAddress();
    };
    // Installed last and in one step, so other threads see either the previous record or the
    // complete new one.
    SetKernelIntegration(integration);
}

int KernelClose(int fd) {
    // The kind is looked up before anything is closed, because it selects the way to close and is
    // needed again afterwards for the traffic log.
    const auto kind = Core::Net::GetObjectKind(fd);
    LOG_DEBUG(Lib_Net, "close({}): {}", fd,
              !kind                        ? "not a net object"
              : kind == ObjectKind::Socket ? "socket"
              : kind == ObjectKind::Epoll  ? "epoll"
                                           : "resolver");
    if (!kind) {
        return KernelFail(KernelEBADF);
    }
    if (kind == ObjectKind::External) {
        // Resolvers have their own teardown. The pool is released only after the resolver has been
        // destroyed, so a failed close leaves it in place. The error is passed on unchanged,
        // unlike the one from CloseObject, which goes through MapNetError.
        if (const std::uint32_t error = DestroyResolver(fd); error != 0) {
            return KernelFail(error);
        }
        ReleaseResolverPool(fd);
        return 0;
    }
    const Result closed = Core::Net::CloseObject(fd);
    if (!closed.ok()) {
        return KernelFail(MapNetError(closed.error));
    }
    if (kind == ObjectKind::Socket) {
        // Reached only after a successful close. It also drops the traffic counters, so a later
        // socket with the same descriptor starts from zero.
        LogSocketClosed(fd);
    }
    return 0;
}

std::int64_t KernelRead(int fd, void* buf, std::uint64_t nbytes) {
    // An epoll or resolver descriptor is refused with EBADF just like an unknown one. KernelWrite
    // follows the same rule.
    if (Core::Net::GetObjectKind(fd) != ObjectKind::Socket) {
        return KernelFail(KernelEBADF);
    }
    return AsKernelCall([&] {
        return static_cast<std::int64_t>(sceNetRecvfrom(fd, buf, nbytes, 0, nullptr, nullptr));
    });
}

std::int64_t KernelWrite(int fd, const void* buf, std::uint64_t nbytes) {
    if (Core::Net::GetObjectKind(fd) != ObjectKind::Socket) {
        return KernelFail(KernelEBADF);
    }
    // Without a destination address this is a plain send, the counterpart of the receive without a
    // sender address in KernelRead.
    return AsKernelCall(
        [&] { return static_cast<std::int64_t>(sceNetSendto(fd, buf, nbytes, 0, nullptr, 0)); });
}

int KernelFstat(int fd, Core::Devices::GuestStat* sb) {
    // The pointer is checked first, so a bad buffer gives EFAULT even when the descriptor is bad
    // too.
    if (sb == nullptr || !Core::GuestCanWrite(sb, sizeof(*sb))) {
        return KernelFail(KernelEFAULT);
    }
    if (!Core::Net::GetObjectKind(fd)) {
        return KernelFail(KernelEBADF);
    }
    // Clearing the structure first gives every field not set below a defined zero. Sockets, epolls
    // and resolvers all report the same mode.
    std::memset(sb, 0, sizeof(*sb));
    sb->st_mode = 0xC1FF;
    sb->st_nlink = 1;
    sb->st_blksize = 4096;
    return 0;
}

namespace {

// The select bits of the kernel (1 read, 2 write) are the objects' IN and OUT.
KernelSocketAnswer SelectOver(KernelSelectEntry* entries, int count, std::int64_t timeout_us) {
    std::vector<Core::Net::SelectEntry> sockets;
    std::vector<int> owners;
    for (int i = 0; i < count; ++i) {
        // Cleared for each entry, including those that aren't sockets, so stale bits from an
        // earlier call can't be taken for results. Entries that aren't sockets are otherwise
        // skipped without an error.
        entries[i].returned_events = 0;
        if (Core::Net::GetObjectKind(entries[i].fd) == ObjectKind::Socket) {
            sockets.push_back({entries[i].fd,
                               static_cast<std::uint32_t>(entries[i].events) &
                                   (Core::Net::Host::EventIn | Core::Net::Host::EventOut),
                               0});
            owners.push_back(i);
        }
    }
    // Called even when no entry was a socket; the list is then empty and the timeout is still
    // passed on.
    const Result selected = Core::Net::Select(sockets, timeout_us);
    if (!selected.ok()) {
        return {-1, static_cast<int>(selected.error)};
    }
    for (std::size_t k = 0; k < sockets.size(); ++k) {
        for (int i = 0; i < count; ++i) {
            // Results are matched by descriptor, so a descriptor listed twice gets the bits found
            // for either entry, cut down to what each one asked for. If descriptor 5 is listed
            // once with events 1 and once with events 2, a result of 1 sets the first entry to 1
            // and leaves the second at 0.
            if (entries[i].fd == sockets[k].descriptor) {
                entries[i].returned_events |=
                    static_cast<std::int32_t>(sockets[k].revents) & entries[i].events;
            }
        }
    }
    return {selected.value, 0};
}

} // namespace

int KernelSelect(KernelSelectEntry* entries, int count, std::int64_t timeout_us) {
    // A null array is accepted when the count is zero, as nothing is read from it then.
    if (count < 0 || (count > 0 && entries == nullptr)) {
        return KernelFail(KernelEFAULT);
    }
    const KernelSocketAnswer answer = SelectOver(entries, count, timeout_us);
    if (answer.value < 0) {
        return KernelFail(static_cast<std::uint32_t>(answer.error));
    }
    return static_cast<int>(answer.value);
}

KernelSocketAnswer PollSockets(KernelSelectEntry* entries, int count) {
    for (int i = 0; i < count; ++i) {
        // Stricter than KernelSelect: the first entry that isn't a socket fails the whole call,
        // before any socket is polled. Only that entry's returned events are cleared; the others
        // keep their old values.
        if (Core::Net::GetObjectKind(entries[i].fd) != ObjectKind::Socket) {
            entries[i].returned_events = 0;
            return {-1, KernelEBADF};
        }
    }
    return SelectOver(entries, count, 0);
}

KernelSocketAnswer GetReadableBytes(int fd) {
    const Result readable = Core::Net::BytesReadable(fd);
    if (!readable.ok()) {
        // The error goes into the answer and the kernel errno stays as it was, in contrast to the
        // calls that return -1 through KernelFail.
        return {-1, static_cast<int>(MapNetError(readable.error))};
    }
    return {readable.value, 0};
}

int KernelSocket(int family, int type, int protocol) {
    // An unnamed socket: the null takes the place of the name that KernelSocketEx passes on.
    return AsKernelCall([&] { return sceNetSocket(nullptr, family, type, protocol); });
}

int KernelSocketEx(const char* name, int family, int type, int protocol) {
    return AsKernelCall([&] { return sceNetSocket(name, family, type, protocol); });
}

int KernelSocketPair(int family, int type, int protocol, int* pair) {
    LOG_DEBUG(Lib_Net, "family = {}, type = {}, protocol = {}", family, type, protocol);
    // Two descriptors are written back, so the whole pair must be writable, not just its first
    // element.
    if (pair == nullptr || !Core::GuestCanWrite(pair, 2 * sizeof(int))) {
        return KernelFail(KernelEFAULT);
    }
    if (family != 1) {
        return KernelFail(KernelEAFNOSUPPORT);
    }
    // The guest's type and protocol are judged together here; the host call below gets the
    // translated type and protocol 0.
    const auto kind = ClassifySocket(1, static_cast<std::uint32_t>(type), protocol);
    if (std::holds_alternative<Error>(kind)) {
        return KernelFail(std::get<Error>(kind));
    }
    // Collected locally and copied out only on success, so the guest's pair is unchanged after a
    // failure.
    std::int32_t descriptors[2] = {-1, -1};
    const Result made = Core::Net::SocketPair(
        AF_UNIX, static_cast<int>(std::get<SocketKind>(kind).type), 0, descriptors);
    if (!made.ok()) {
        return KernelFail(MapNetError(made.error));
    }
    pair[0] = descriptors[0];
    pair[1] = descriptors[1];
    return 0;
}

int KernelConnect(int fd, const void* addr, std::uint32_t addrlen) {
    // From here on, the calls cast the kernel's untyped pointers to the guest structures and
    // forward them. Nothing is checked here; pointers, lengths and descriptors reach the exports
    // as given.
    return AsKernelCall(
        [&] { return sceNetConnect(fd, static_cast<const OrbisNetSockaddr*>(addr), addrlen); });
}

int KernelBind(int fd, const void* addr, std::uint32_t addrlen) {
    return AsKernelCall(
        [&] { return sceNetBind(fd, static_cast<const OrbisNetSockaddr*>(addr), addrlen); });
}

int KernelListen(int fd, int backlog) {
    return AsKernelCall([&] { return sceNetListen(fd, backlog); });
}

int KernelAccept(int fd, void* addr, std::uint32_t* addrlen) {
    return AsKernelCall(
        [&] { return sceNetAccept(fd, static_cast<OrbisNetSockaddr*>(addr), addrlen); });
}

int KernelShutdown(int fd, int how) {
    return AsKernelCall([&] { return sceNetShutdown(fd, how); });
}

int KernelGetSockOpt(int fd, int level, int name, void* value, std::uint32_t* length) {
    return AsKernelCall([&] { return sceNetGetsockopt(fd, level, name, value, length); });
}

int KernelSetSockOpt(int fd, int level, int name, const void* value, std::uint32_t length) {
    return AsKernelCall([&] { return sceNetSetsockopt(fd, level, name, value, length); });
}

int KernelGetPeerName(int fd, void* addr, std::uint32_t* addrlen) {
    return AsKernelCall(
        [&] { return sceNetGetpeername(fd, static_cast<OrbisNetSockaddr*>(addr), addrlen); });
}

int KernelGetSockName(int fd, void* addr, std::uint32_t* addrlen) {
    return AsKernelCall(
        [&] { return sceNetGetsockname(fd, static_cast<OrbisNetSockaddr*>(addr), addrlen); });
}

std::int64_t KernelSend(int fd, const void* buf, std::uint64_t len, int flags) {
    // The cast makes the lambda, and with it AsKernelCall, return a 64-bit value: the byte count,
    // or -1 on failure.
    return AsKernelCall([&] { return static_cast<std::int64_t>(sceNetSend(fd, buf, len, flags)); });
}

std::int64_t KernelSendTo(int fd, const void* buf, std::uint64_t len, int flags, const void* to,
                          std::uint32_t tolen) {
    return AsKernelCall([&] {
        return static_cast<std::int64_t>(
            sceNetSendto(fd, buf, len, flags, static_cast<const OrbisNetSockaddr*>(to), tolen));
    });
}

std::int64_t KernelSendMsg(int fd, const void* msg, int flags) {
    return AsKernelCall([&] {
        return static_cast<std::int64_t>(
            sceNetSendmsg(fd, static_cast<const OrbisNetMsghdr*>(msg), flags));
    });
}

std::int64_t KernelRecv(int fd, void* buf, std::uint64_t len, int flags) {
    return AsKernelCall([&] { return static_cast<std::int64_t>(sceNetRecv(fd, buf, len, flags)); });
}

std::int64_t KernelRecvFrom(int fd, void* buf, std::uint64_t len, int flags, void* from,
                            std::uint32_t* fromlen) {
    return AsKernelCall([&] {
        return static_cast<std::int64_t>(
            sceNetRecvfrom(fd, buf, len, flags, static_cast<OrbisNetSockaddr*>(from), fromlen));
    });
}

std::int64_t KernelRecvMsg(int fd, void* msg, int flags) {
    return AsKernelCall([&] {
        return static_cast<std::int64_t>(
            sceNetRecvmsg(fd, static_cast<OrbisNetMsghdr*>(msg), flags));
    });
}

} // namespace Libraries::Net
