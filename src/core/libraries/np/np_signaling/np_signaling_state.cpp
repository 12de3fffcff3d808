/*
 * Keeps the shared signaling state and carries events from it to guest callbacks. An event is
 * checked against the connection and context tables under the recursive signaling lock, stamped
 * and put in a queue under the separate event lock, then taken out by one dispatch thread that
 * calls the callback with neither of these locks taken by its own loop. Transport, resolver and
 * server settings sit apart as an immutable snapshot that setters replace and readers hold for the
 * length of a call. Starting the main runtime needs its hooks installed first, and events queued
 * between a stop and the next start are dropped.
 */
#include "core/libraries/np/np_signaling/np_signaling_state.h"

#include <algorithm>
#include <chrono>
#include <random>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/libraries/kernel/memory.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/net/net.h"
#include "core/libraries/net/net_p2p.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_common.h"
#include "core/libraries/np/np_memory_window.h"
#include "core/memory.h"

namespace Libraries::Np {

SignalingState& Signaling() {
    // Leaked on purpose, as the handler is: guest threads may still ask at exit.
    static SignalingState* const state = new SignalingState();
    return *state;
}

std::size_t SignalingConnectionKeyHash::operator()(const SignalingConnectionKey& key) const {
    // FNV-1a over the context id and the 36 NpId bytes.
    std::uint64_t hash = 1469598103934665603ull;
    // Folds bytes into the running hash in memory order. The two key fields are fed in separately,
    // so padding between them could not make equal keys hash differently; equality compares the
    // same two fields.
    const auto mix = [&hash](const void* bytes, std::size_t length) {
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        for (std::size_t i = 0; i < length; ++i) {
            hash = (hash ^ p[i]) * 1099511628211ull;
        }
    };
    mix(&key.ctxId, sizeof(key.ctxId));
    mix(&key.peer, sizeof(key.peer));
    return static_cast<std::size_t>(hash);
}

namespace NpSignaling {

namespace {

std::mutex clock_mutex;
std::function<std::int64_t()> test_clock;

// The signaling clock in nanoseconds, from the test clock when one is set. That function runs with
// clock_mutex held, and the mutex is not recursive, so a test clock must not read the signaling
// clock or replace itself.
std::int64_t ClockNanoseconds() {
    {
        std::lock_guard lock{clock_mutex};
        if (test_clock) {
            return test_clock();
        }
    }
    return SteadyNowNs();
}

// Settings: one immutable value replaced whole by each setter.
std::mutex settings_mutex;
// Starts as a default value, not null, so readers can dereference the snapshot before anything has
// been installed.
std::shared_ptr<const SignalingSettings> settings = std::make_shared<SignalingSettings>();

// Copies the current settings, lets the change edit the copy, then swaps it in. A reader that took
// the old pointer keeps a complete old value until it lets go. The change runs under
// settings_mutex, so it must not call CurrentSignalingSettings or another setter.
template <typename Change>
void Publish(Change&& change) {
    // Held from the copy to the swap: two setters working from the same old value would otherwise
    // lose one of the two changes.
    std::lock_guard lock{settings_mutex};
    auto next = std::make_shared<SignalingSettings>(*settings);
    change(*next);
    settings = std::move(next);
}

// Heap and main runtime hooks, changed by initialise and terminate only.
std::mutex heap_mutex;
bool heap_mapped = false;
std::uint64_t heap_address = 0;
std::uint64_t heap_size = 0;
// Shares heap_mutex with the heap fields. Start and stop copy it out under the lock and call the
// copy after releasing it, so a hook may use the heap functions itself.
MainRuntimeHooks main_hooks;

// Each thread has its own copy, and it is true only inside the dispatch thread. StopDispatchThread
// reads it to tell whether it is being called from a callback.
thread_local bool on_dispatch_thread = false;

// Delivers queued events in order of due time until it is stopped. The loop holds eventMutex
// except while waiting and while a callback runs, and every wake-up goes back to the top, where
// the stop flag, the generation and the queue head are all looked at afresh.
void* DispatchThreadMain(void* raw) {
    // The generation travels by value in the thread argument. Read from the state here, it could
    // already belong to a later start if a stop came before this thread first ran.
    const std::uint64_t generation = reinterpret_cast<std::uintptr_t>(raw);
    on_dispatch_thread = true;
    SignalingState& state = Signaling();
    std::unique_lock lock{state.eventMutex};
    for (;;) {
        // The flag alone is not enough: a start after a stop sets it back to 0, and an old thread
        // still returning from a callback would carry on beside the new one. Its outdated
        // generation ends it.
        if (state.dispatchStop != 0 || state.dispatchGeneration != generation) {
            break;
        }
        if (state.eventQueue.empty()) {
            state.eventWake.wait_for(lock, std::chrono::seconds(1), [&state, generation] {
                return state.dispatchStop != 0 || state.dispatchGeneration != generation ||
                       !state.eventQueue.empty();
            });
            continue;
        }
        // The multimap is sorted by due time, so its first entry is the earliest; if that one is
        // not due, none is.
        const std::int64_t due = state.eventQueue.begin()->first;
        const std::int64_t now = SteadyNowNs();
        if (due > now) {
            // Needs no predicate, since any wake-up leads to a full recheck. A newly queued
            // earlier event or a stop therefore cuts the wait short.
            state.eventWake.wait_for(lock, std::chrono::nanoseconds(due - now));
            continue;
        }
        // Copied out because the erase below destroys the queue's own entry.
        const SignalingEvent event = state.eventQueue.begin()->second;
        state.eventQueue.erase(state.eventQueue.begin());
        // The callback is guest code that may queue events or stop the dispatcher, and both take
        // eventMutex; holding it here would deadlock.
        lock.unlock();
        if (event.callback != nullptr) {
            LOG_INFO(Lib_NpSignaling, "t={} ctxId={} connId={} event={}({}) delay={}ms",
                     NowMilliseconds(), event.ctxId, event.connId, event.event,
                     EventName(event.event), event.delayMs);
            LOG_DEBUG(Lib_NpSignaling,
                      "INVOKE signaling_cb={} ctxId={} connId={} event={}({}) errorCode={} arg={}",
                      reinterpret_cast<const void*>(event.callback), event.ctxId, event.connId,
                      event.event, EventName(event.event), event.errorCode, event.arg);
            event.callback(event.ctxId, event.connId, event.event, event.errorCode, event.arg);
        }
        lock.lock();
    }
    on_dispatch_thread = false;
    return nullptr;
}

bool IsOnlineIdCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Gives exactly one character per byte, with a dot for anything outside printable ASCII, zeros
// included, so positions line up with a hex dump of the same bytes.
std::string PrintableText(const std::uint8_t* bytes, std::size_t length) {
    std::string text;
    text.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        text += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
    }
    return text;
}

// Names the first rule an id breaks, for the rejection log only; the verdict itself comes from
// sceNpIntIsValidOnlineId. The id must have at least 17 readable bytes. For instance "ab" gives
// length_below_minimum, "_abc" gives first_character_invalid and "ab.c" gives character_invalid.
// The last answer covers an id that passes all these checks and was refused all the same.
const char* RejectionReason(const std::uint8_t* id) {
    if (id[16] != 0) {
        return "term_nonzero";
    }
    std::size_t length = 0;
    // The bound comes before the read, so a handle with no zero byte stops the scan at 17.
    while (length < 17 && id[length] != 0) {
        ++length;
    }
    if (length < 3) {
        return "length_below_minimum";
    }
    if (length > 16) {
        return "length_above_maximum";
    }
    if (!IsOnlineIdCharacter(static_cast<char>(id[0]))) {
        return "first_character_invalid";
    }
    for (std::size_t i = 1; i < length; ++i) {
        const char c = static_cast<char>(id[i]);
        if (!IsOnlineIdCharacter(c) && c != '_' && c != '-') {
            return "character_invalid";
        }
    }
    return "validator_rejected";
}

} // namespace

// Builds hooks over the network library's control-frame calls. Both send slots share one function,
// while the two receive slots read different queues, 0 for receiveFrom and 1 for receiveFromPeer.
// Any negative result is flattened to -1, so callers cannot learn the cause from it.
SignalingTransportHooks P2PTransportHooks() {
    const auto send = [](const void* data, std::uint32_t length, std::uint32_t addr,
                         std::uint16_t port) -> std::int32_t {
        if (data == nullptr && length != 0) {
            return -1;
        }
        const std::int64_t sent = Libraries::Net::SendP2PControl(data, length, addr, port);
        return sent < 0 ? -1 : static_cast<std::int32_t>(sent);
    };
    // Makes a receiver bound to one queue. The number is captured by value, as the returned
    // function outlives this call.
    const auto receive_from = [](std::size_t queue) {
        return [queue](void* buffer, std::uint32_t capacity, std::uint32_t* addr,
                       std::uint16_t* port) -> std::int32_t {
            const std::int64_t got =
                Libraries::Net::ReceiveP2PControl(queue, buffer, capacity, addr, port);
            return got < 0 ? -1 : static_cast<std::int32_t>(got);
        };
    };
    SignalingTransportHooks hooks;
    hooks.sendTo = send;
    hooks.receiveFrom = receive_from(0);
    hooks.sendToPeer = send;
    hooks.receiveFromPeer = receive_from(1);
    hooks.isRunning = [] { return Libraries::Net::IsP2PRunning(); };
    hooks.getP2PPort = [] { return static_cast<std::uint16_t>(Libraries::Net::GetP2PPort()); };
    hooks.getAdvertisedAddress = [] { return Libraries::Net::GetP2PAdvertisedAddress(); };
    hooks.ensureRunning = [] { return Libraries::Net::EnsureP2PTransport(); };
    return hooks;
}

void SetTransportHooks(const SignalingTransportHooks* hooks) {
    Publish([hooks](SignalingSettings& next) {
        // Null uninstalls everything: with all slots empty, the Transport calls fall back to -1, 0
        // or false.
        next.hooks = hooks != nullptr ? *hooks : SignalingTransportHooks{};
    });
}

void SetSignalingInfoRequester(SignalingInfoRequester requester) {
    Publish([&requester](SignalingSettings& next) { next.requester = std::move(requester); });
}

void SetMatching2SignalingEnabled(bool enabled) {
    Publish([enabled](SignalingSettings& next) { next.matching2Enabled = enabled; });
}

// Address and port go out in one publication. A reader that needs a matching pair should take both
// from one CurrentSignalingSettings result, because the two separate getters each take their own
// snapshot and a setter may run between them.
void SetSignalingServerAddress(std::uint32_t addr, std::uint16_t port) {
    Publish([addr, port](SignalingSettings& next) {
        next.serverAddr = addr;
        next.serverPort = port;
    });
}

std::shared_ptr<const SignalingSettings> CurrentSignalingSettings() {
    std::lock_guard lock{settings_mutex};
    return settings;
}

namespace {

// The installed hook's answer, or `none` when the slot is empty.
template <typename Hook, typename Result, typename... Args>
Result CallHook(Hook SignalingTransportHooks::*hook, Result none, Args... args) {
    // The local pointer keeps the hook alive during the call even if another thread replaces the
    // settings meanwhile. settings_mutex is already released, so a hook may itself read or publish
    // settings.
    const auto current = CurrentSignalingSettings();
    const Hook& installed = current->hooks.*hook;
    return installed ? installed(args...) : none;
}

} // namespace

std::int32_t TransportSendTo(const void* data, std::uint32_t length, std::uint32_t addr,
                             std::uint16_t port) {
    return CallHook(&SignalingTransportHooks::sendTo, -1, data, length, addr, port);
}

std::int32_t TransportReceiveFrom(void* buffer, std::uint32_t capacity, std::uint32_t* addr,
                                  std::uint16_t* port) {
    return CallHook(&SignalingTransportHooks::receiveFrom, -1, buffer, capacity, addr, port);
}

std::int32_t TransportSendToPeer(const void* data, std::uint32_t length, std::uint32_t addr,
                                 std::uint16_t port) {
    return CallHook(&SignalingTransportHooks::sendToPeer, -1, data, length, addr, port);
}

std::int32_t TransportReceiveFromPeer(void* buffer, std::uint32_t capacity, std::uint32_t* addr,
                                      std::uint16_t* port) {
    return CallHook(&SignalingTransportHooks::receiveFromPeer, -1, buffer, capacity, addr, port);
}

bool TransportIsRunning() {
    return CallHook(&SignalingTransportHooks::isRunning, false);
}

std::uint16_t TransportGetP2PPort() {
    return CallHook(&SignalingTransportHooks::getP2PPort, std::uint16_t{0});
}

std::uint32_t TransportGetAdvertisedAddress() {
    return CallHook(&SignalingTransportHooks::getAdvertisedAddress, std::uint32_t{0});
}

// With no ensureRunning hook it can only report whether the transport is already up. Both slots
// are read from one snapshot, so the fallback belongs to the same installation.
bool TransportEnsureRunning() {
    const auto current = CurrentSignalingSettings();
    if (current->hooks.ensureRunning) {
        return current->hooks.ensureRunning();
    }
    return current->hooks.isRunning ? current->hooks.isRunning() : false;
}

// Answers false when no resolver is installed and leaves the two outputs untouched, so they hold a
// result only after true.
bool RequestSignalingInfo(std::string_view peer, std::uint32_t* addr, std::uint16_t* port) {
    const auto current = CurrentSignalingSettings();
    return current->requester ? current->requester(peer, addr, port) : false;
}

bool IsMatching2SignalingEnabled() {
    return CurrentSignalingSettings()->matching2Enabled;
}

std::uint32_t GetSignalingServerAddress() {
    return CurrentSignalingSettings()->serverAddr;
}

std::uint16_t GetSignalingServerPort() {
    return CurrentSignalingSettings()->serverPort;
}

// The caller must keep the returned lock; discarding it unlocks at once. The mutex is recursive,
// so a thread already holding it may call QueueSignalingEvent, which locks again.
std::unique_lock<std::recursive_mutex> LockSignalingState() {
    return std::unique_lock{Signaling().signalingMutex};
}

std::int64_t NowMilliseconds() {
    return ClockNanoseconds() / 1'000'000;
}

std::int64_t NowMicroseconds() {
    return ClockNanoseconds() / 1'000;
}

// Affects only the millisecond and microsecond readings, and with them the activation credit.
// Event due times use the real steady clock, so a frozen test clock does not hold up delivery.
void SetSignalingClockForTests(std::function<std::int64_t()> clock) {
    std::lock_guard lock{clock_mutex};
    test_clock = std::move(clock);
}

std::string HexBytes(const void* bytes, std::size_t length) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < length; ++i) {
        // High half first, so the byte 0x3f becomes "3f".
        text += Digits[p[i] >> 4];
        text += Digits[p[i] & 15];
    }
    return text;
}

const char* EventName(std::uint32_t event) {
    switch (event) {
    case Event::Dead:
        return "DEAD";
    case Event::Established:
        return "ESTABLISHED";
    case Event::NetInfoError:
        return "NETINFO_ERROR";
    case Event::NetInfoResult:
        return "NETINFO_RESULT";
    case Event::PeerActivated:
        return "PEER_ACTIVATED";
    case Event::PeerDeactivated:
        return "PEER_DEACTIVATED";
    case Event::MutualActivated:
        return "MUTUAL_ACTIVATED";
    default:
        return "UNKNOWN";
    }
}

// Reserves the library's flexible memory, rounded up to whole 0x4000-byte granules: a pool_size of
// 0x4001 maps 0x8000. Only one heap can exist at a time, and a second call before
// ReleaseSignalingHeap gets ErrHeap. A failed mapping returns the kernel's code and leaves the
// heap fields unchanged, so the call can be repeated.
std::int32_t InitSignalingHeap(std::uint64_t pool_size) {
    LOG_DEBUG(Lib_NpSignaling, "pool_size={}", pool_size);
    std::lock_guard lock{heap_mutex};
    constexpr std::uint64_t Granule = 0x4000;
    // The last test refuses sizes whose rounding would wrap past 64 bits and end up as a tiny
    // mapping.
    if (pool_size == 0 || heap_mapped || pool_size > ~std::uint64_t{0} - (Granule - 1)) {
        return ErrHeap;
    }
    const std::uint64_t size = (pool_size + Granule - 1) / Granule * Granule;
    std::uint64_t address = 0;
    const std::int32_t result =
        Libraries::Kernel::sceKernelMapNamedFlexibleMemory(&address, size, 3, 0, "SceNpSignaling");
    if (result < 0) {
        return result;
    }
    heap_address = address;
    heap_size = size;
    heap_mapped = true;
    return 0;
}

// May be called when nothing is mapped, or twice: the flag lets only the first call unmap, and the
// fields end at zero either way.
void ReleaseSignalingHeap() {
    std::lock_guard lock{heap_mutex};
    if (heap_mapped) {
        heap_mapped = false;
        if (heap_address != 0) {
            Libraries::Kernel::sceKernelMunmap(heap_address, heap_size);
        }
    }
    heap_address = 0;
    heap_size = 0;
}

bool IsSignalingHeapMapped() {
    std::lock_guard lock{heap_mutex};
    return heap_mapped;
}

std::uint64_t SignalingHeapSize() {
    std::lock_guard lock{heap_mutex};
    return heap_size;
}

void InstallMainRuntimeHooks() {
    MainRuntimeHooks hooks;
    hooks.start = StartDispatchThread;
    hooks.stop = StopDispatchThread;
    SetMainRuntimeHooks(&hooks);
}

// Null keeps the start and stop functions already stored but still marks the hooks installed.
// StartMainRuntime then answers 0 if no start function was ever given, instead of
// ErrNoRuntimeHooks. The installed field of the passed record is ignored.
void SetMainRuntimeHooks(const MainRuntimeHooks* hooks) {
    std::lock_guard lock{heap_mutex};
    if (hooks != nullptr) {
        main_hooks.start = hooks->start;
        main_hooks.stop = hooks->stop;
    }
    main_hooks.installed = 1;
}

std::int32_t SetAppTypeMarker() {
    LOG_DEBUG(Lib_NpSignaling, "marker={:#x}", 0x245a);
    return 0;
}

// Runs the installed start hook and reduces its answer to 0 or a negative error, so a hook
// returning 5 counts as success with 0. It fails with ErrNoRuntimeHooks until SetMainRuntimeHooks
// has been called.
std::int32_t StartMainRuntime(std::int32_t priority, std::int32_t affinity,
                              std::uint64_t stack_size) {
    LOG_DEBUG(Lib_NpSignaling, "thread_priority={} cpu_affinity_mask={} thread_stack_size={}",
              priority, affinity, stack_size);
    MainRuntimeHooks hooks;
    {
        std::lock_guard lock{heap_mutex};
        hooks = main_hooks;
    }
    if (hooks.installed == 0) {
        return ErrNoRuntimeHooks;
    }
    // A start that fails is passed on: initialising without a dispatch thread would leave
    // every event undelivered.
    return hooks.start ? std::min(hooks.start(priority, affinity, stack_size), 0) : 0;
}

void StopMainRuntime() {
    MainRuntimeHooks hooks;
    {
        std::lock_guard lock{heap_mutex};
        hooks = main_hooks;
    }
    if (hooks.installed != 0 && hooks.stop) {
        hooks.stop();
    }
}

// Starts the dispatch thread unless one is already running, in which case it answers 0 and the
// priority, affinity and stack size are ignored.
std::int32_t StartDispatchThread(std::int32_t priority, std::int32_t affinity,
                                 std::uint64_t stack_size) {
    SignalingState& state = Signaling();
    // Held through the thread creation: the new thread's first act on the queue is to take this
    // lock, so it cannot go on before its handle and the running flag are recorded.
    std::lock_guard lock{state.eventMutex};
    // Lets QueueEvent accept events again after an earlier stop.
    state.dispatchStop = 0;
    if (state.dispatchRunning) {
        return 0;
    }
    const std::uint64_t generation = state.dispatchGeneration;
    std::uint64_t handle = 0;
    // The affinity passes through an unsigned 32-bit type to avoid sign extension: -1 arrives as
    // 0xffffffff, not as 64 set bits.
    const std::int32_t result = NpCommon::sceNpCreateThread(
        &handle, DispatchThreadMain,
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(generation)), priority, stack_size,
        static_cast<std::uint64_t>(static_cast<std::uint32_t>(affinity)), "SceNpSignalingMain");
    if (result < 0) {
        LOG_ERROR(Lib_NpSignaling, "dispatch thread not created: {:#x}",
                  static_cast<std::uint32_t>(result));
        return result;
    }
    state.dispatchThread = handle;
    state.dispatchRunning = true;
    return 0;
}

// Ends dispatching and throws away events not yet delivered. Called from another thread, it
// returns only after the dispatch thread has ended, including any callback in progress, so the
// caller must not hold a lock that a callback needs. A call with nothing running still clears the
// queue and closes it to new events.
void StopDispatchThread() {
    SignalingState& state = Signaling();
    std::uint64_t handle = 0;
    bool running = false;
    {
        // Flag, generation and handle change in one step, so a concurrent second stop finds
        // dispatchRunning false and does not join the same thread again. The block ends before the
        // join because the dispatch thread needs this mutex to leave its loop.
        std::lock_guard lock{state.eventMutex};
        state.dispatchStop = 1;
        state.eventQueue.clear();
        ++state.dispatchGeneration;
        running = state.dispatchRunning;
        handle = state.dispatchThread;
        state.dispatchRunning = false;
        state.dispatchThread = 0;
    }
    state.eventWake.notify_all();
    if (!running) {
        return;
    }
    if (on_dispatch_thread) {
        // Stopped from inside a callback: the thread cannot wait for itself; it ends once the
        // callback returns, its generation being over.
        Libraries::Kernel::posix_pthread_detach(
            reinterpret_cast<Libraries::Kernel::PthreadT>(handle));
        return;
    }
    NpCommon::sceNpJoinThread(&handle, nullptr);
}

// Opens a P2P socket just long enough for one ioctl. Failing to get the socket is only logged and
// still answers 0, so it does not count as an error; the ioctl's own result is returned.
std::int32_t StartEchoRuntime(std::int32_t priority, std::int32_t affinity) {
    LOG_DEBUG(Lib_NpSignaling, "thread_priority={} cpu_affinity_mask={}", priority, affinity);
    const auto socket = Libraries::Net::sceNetSocket("SceNpSignalingIoctl", 2, 6, 0);
    if (socket < 0) {
        LOG_WARNING(Lib_NpSignaling, "P2P socket for the echo probe failed: {:#x}",
                    static_cast<std::uint32_t>(socket));
        return 0;
    }
    std::uint8_t argument[36] = {};
    const std::int32_t result = Libraries::Net::sceNetIoctl(socket, 0xc02450ca, argument);
    // Closed before the result is looked at, so a failing ioctl does not leak the socket.
    Libraries::Net::sceNetSocketClose(socket);
    return result;
}

// Copies a guest NpId and checks its online id. The validator answers nonzero for a valid id, the
// reverse of the 0 for success returned here. A rejected id has already been copied to out, so
// callers must go by the return value; online_id_out is optional and written only on success.
std::int32_t NormalizeNpId(const OrbisNpId* in, OrbisNpId* out, OrbisNpOnlineId* online_id_out) {
    if (!GuestRecordReadable(in) || out == nullptr) {
        return ErrInvalidArgument;
    }
    std::memcpy(out, in, sizeof(*out));
    if (NpCommon::sceNpIntIsValidOnlineId(&out->handle) != 0) {
        if (online_id_out != nullptr) {
            std::memcpy(online_id_out, &out->handle, sizeof(*online_id_out));
        }
        return 0;
    }
    // Tested first so that the hex and text strings are not built when the line would not be
    // logged.
    if (Common::Log::IsEnabled(Common::Log::Class::Lib_NpSignaling, Common::Log::Level::Info)) {
        const auto* raw = reinterpret_cast<const std::uint8_t*>(out);
        LOG_INFO(Lib_NpSignaling,
                 "rejected: reason={} handle_ascii='{}' handle_hex={} term={:#04x} dummy_hex={} "
                 "opt_hex={} reserved_hex={} raw_hex={}",
                 RejectionReason(raw), PrintableText(raw, 16), HexBytes(raw, 16), raw[16],
                 HexBytes(raw + 17, 3), HexBytes(raw + 20, 8), HexBytes(raw + 28, 8),
                 HexBytes(raw, 36));
    }
    return ErrInvalidArgument;
}

std::string OnlineIdToString(const OrbisNpOnlineId* id) {
    if (id == nullptr) {
        return {};
    }
    return GuestFieldText(id->data);
}

// The sizes are compared before the bytes, so text is never read beyond length. With length 0 it
// is not read at all and may be null; a null id then counts as equal, because it reads as an empty
// string.
bool OnlineIdEquals(const OrbisNpOnlineId* id, std::size_t length, const char* text) {
    const std::string own = OnlineIdToString(id);
    return own.size() == length && (length == 0 || std::memcmp(own.data(), text, length) == 0);
}

// Everything outside the handle stays zero. Connection keys compare and hash the whole NpId, so
// leftover bytes would make the same peer look like two.
OrbisNpId NpIdFromOnlineId(const OrbisNpOnlineId* id) {
    OrbisNpId np_id{};
    if (id != nullptr) {
        std::memcpy(&np_id.handle, id, sizeof(np_id.handle));
    }
    return np_id;
}

bool IsValidOnlineIdBool(const OrbisNpOnlineId* id) {
    return NpCommon::sceNpIntIsValidOnlineId(id) != 0;
}

void LogInvalidActivationContext(std::int64_t t, const void* peer_np_id, const void* conn_id_out,
                                 const void* caller, const void* frame) {
    // Subtracted as unsigned integers and then read as signed, which also gives a usable distance
    // when the output lies below the peer: 36 bytes below prints as -36.
    const auto delta = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(conn_id_out) -
                                                 reinterpret_cast<std::uintptr_t>(peer_np_id));
    LOG_INFO(Lib_NpSignaling,
             "Invalid activation context: t={} caller={} frame={} peerNpId={} outConnId={} "
             "peer_to_out_delta={}",
             t, caller, frame, peer_np_id, conn_id_out, delta);
    LogMemoryWindow("peer", reinterpret_cast<std::uintptr_t>(peer_np_id), 36, 256, 512);
    LogMemoryWindow("stack", reinterpret_cast<std::uintptr_t>(frame), 16, 256, 256);
    LogMemoryWindow("caller_code", reinterpret_cast<std::uintptr_t>(caller), 1, 64, 64);
}

// Hands out context ids 1 to 8 in rotation, starting after the last one given, so a freed id is
// not reused at once if others are free. With 3 given last and 4 still in use, the answer is 5;
// after 8 the search wraps to 1. It answers -1 when all are taken. The id is not reserved: the
// caller must insert the context under the same lock.
std::int32_t NewContextId() {
    SignalingState& state = Signaling();
    std::uint32_t candidate = state.lastContextId >= MaxContexts ? 1 : state.lastContextId + 1;
    for (std::uint32_t tries = 0; tries < MaxContexts; ++tries) {
        if (!state.signalingContexts.contains(candidate)) {
            state.lastContextId = candidate;
            return static_cast<std::int32_t>(candidate);
        }
        candidate = candidate >= MaxContexts ? 1 : candidate + 1;
    }
    return -1;
}

std::int32_t NewConnectionId() {
    SignalingState& state = Signaling();
    // Zero means not yet seeded. NextFreeId never leaves the counter at 0, so the random start is
    // drawn once and again only after ClearSignalingTables.
    if (state.nextConnectionId == 0) {
        std::random_device device{"default"};
        const std::uint32_t r = device();
        // Brings the random value into 0 to 32767. For r = 655400000 the division gives 40000, and
        // the remainder by 32768 is 7232. A result of 0 is raised to 1 below, since 0 is not a
        // valid id.
        state.nextConnectionId = (r / 16385) % 32768;
        if (state.nextConnectionId == 0) {
            state.nextConnectionId = 1;
        }
    }
    const std::uint32_t id = NextFreeId(state.nextConnectionId, state.signalingConnections);
    return id != 0 ? static_cast<std::int32_t>(id) : -1;
}

// Removes a connection and its lookup entry; an unknown id is ignored. References into the
// connection table for this id are invalid afterwards.
void DeleteConnection(std::int32_t conn_id) {
    SignalingState& state = Signaling();
    const auto it = state.signalingConnections.find(static_cast<std::uint32_t>(conn_id));
    if (it == state.signalingConnections.end()) {
        return;
    }
    const SignalingConnectionKey key =
        MakeConnectionKey(static_cast<std::int32_t>(it->second.ctxId), &it->second.peerNpId);
    const auto index = state.connectionIndex.find(key);
    // The entry goes only if it still points at this connection. If another connection with the
    // same context and peer has taken it over, erasing it would make that one impossible to find
    // by key.
    if (index != state.connectionIndex.end() && index->second == it->first) {
        state.connectionIndex.erase(index);
    }
    state.signalingConnections.erase(it);
}

// Limits activations with a credit that grows by one for each elapsed microsecond. Full credit is
// 600 seconds and an activation costs 6, so an unused context can make 100 in a burst and then
// about one every 6 seconds. Contexts with an sdkVersion below RateLimitSdkVersion are not
// limited. A true answer has already spent the credit, so ask once per activation.
bool AllowActivation(SignalingContext& context) {
    if (context.sdkVersion < RateLimitSdkVersion) {
        return true;
    }
    const std::int64_t now = NowMicroseconds();
    // A zero timestamp marks a context that has not been charged yet: it starts full and pays for
    // this activation, leaving 594000000.
    if (context.creditUpdated == 0) {
        context.creditUpdated = now;
        context.activationCredit = FullActivationCredit - ActivationCost;
        return true;
    }
    // A clock that moved backwards, which a test clock can do, adds nothing rather than taking
    // credit away.
    const std::int64_t credit =
        std::max<std::int64_t>(0, now - context.creditUpdated) + context.activationCredit;
    context.creditUpdated = now;
    // Caps the saving: however long the context was idle, it keeps 594000000 after this
    // activation.
    if (credit >= FullActivationCredit) {
        context.activationCredit = FullActivationCredit - ActivationCost;
        return true;
    }
    if (credit >= ActivationCost) {
        context.activationCredit = credit - ActivationCost;
        return true;
    }
    // The time earned so far is stored even on refusal, because creditUpdated has already moved
    // on. A caller refused with 2000000 that returns 4 seconds later has 6000000 and gets through.
    context.activationCredit = credit;
    return false;
}

// A negative or unknown id is simply not found and counts as inactive. The table is read without
// locking here, so the caller must hold the signaling lock.
bool IsContextActive(std::int32_t ctx_id) {
    const auto& contexts = Signaling().signalingContexts;
    const auto it = contexts.find(static_cast<std::uint32_t>(ctx_id));
    return it != contexts.end() && it->second.active != 0;
}

// A null peer leaves the key's NpId all zero, as it was initialised.
SignalingConnectionKey MakeConnectionKey(std::int32_t ctx_id, const OrbisNpId* peer) {
    SignalingConnectionKey key;
    key.ctxId = static_cast<std::uint32_t>(ctx_id);
    if (peer != nullptr) {
        std::memcpy(&key.peer, peer, sizeof(key.peer));
    }
    return key;
}

// Passes an event to the context that owns the connection. It is silently dropped if either record
// is gone or the context is not active. The lock order is signaling lock first, then eventMutex
// inside QueueEvent; code that holds eventMutex must not come here.
void QueueSignalingEvent(std::int32_t conn_id, std::uint32_t event, std::int32_t error_code) {
    SignalingState& state = Signaling();
    auto lock = LockSignalingState();
    const auto connection = state.signalingConnections.find(static_cast<std::uint32_t>(conn_id));
    if (connection == state.signalingConnections.end()) {
        return;
    }
    const auto context = state.signalingContexts.find(connection->second.ctxId);
    if (context == state.signalingContexts.end() || context->second.active != 1) {
        return;
    }
    context->second.QueueEvent(context->first, connection->first, event, error_code);
}

// Tells the owner's other contexts, not the connection's own one. If contexts 1 and 2 are active
// with the same ownerNpId and the connection belongs to 1, only 2 gets the event, carrying the
// connection id from context 1.
void QueuePeerActivatedEvent(std::int32_t conn_id) {
    SignalingState& state = Signaling();
    auto lock = LockSignalingState();
    const auto connection = state.signalingConnections.find(static_cast<std::uint32_t>(conn_id));
    if (connection == state.signalingConnections.end()) {
        return;
    }
    OrbisNpId owner{};
    const auto own = state.signalingContexts.find(connection->second.ctxId);
    if (own != state.signalingContexts.end()) {
        owner = own->second.ownerNpId;
    }
    for (auto& [id, context] : state.signalingContexts) {
        if (id != connection->second.ctxId && context.active == 1 &&
            std::memcmp(&context.ownerNpId, &owner, sizeof(owner)) == 0) {
            context.QueueEvent(id, connection->first, Event::PeerActivated, 0);
        }
    }
}

// Takes no lock itself, so the caller must hold the signaling lock. With the counters reset, the
// next context id is 1 and the next connection id starts from a new random point.
void ClearSignalingTables() {
    SignalingState& state = Signaling();
    state.signalingContexts.clear();
    state.signalingConnections.clear();
    state.connectionIndex.clear();
    state.peerNetInfoRequests.clear();
    state.pendingActivations.clear();
    state.nextPeerNetInfoRequest = 1;
    state.maxConnectionCount = 0;
    state.lastContextId = 0;
    state.nextConnectionId = 0;
}

} // namespace NpSignaling

// Queues an event due at once for the dispatch thread. Callback and argument are copied into it,
// so a later change to this context, or its removal, does not alter or cancel the delivery;
// whatever arg points to must live until then.
void SignalingContext::QueueEvent(std::uint32_t ctx_id, std::uint32_t conn_id, std::uint32_t event,
                                  std::int32_t error_code) {
    if (callback == nullptr) {
        return;
    }
    SignalingState& state = Signaling();
    const std::int64_t now = NpSignaling::SteadyNowNs();
    {
        std::lock_guard lock{state.eventMutex};
        // Checked under the same mutex that StopDispatchThread holds while clearing the queue, so
        // no event can slip in behind the clearing and reach the next start.
        if (state.dispatchStop != 0) {
            return;
        }
        // Inserted behind every event of the same due time: equal times keep queuing order.
        state.eventQueue.emplace(now,
                                 NpSignaling::SignalingEvent{now, now, 0, ctx_id, conn_id, event,
                                                             error_code, callback, arg});
    }
    // Sent after the mutex is released, so the woken dispatch thread does not block on it straight
    // away.
    state.eventWake.notify_all();
}

} // namespace Libraries::Np
