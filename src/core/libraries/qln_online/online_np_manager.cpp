#include "core/libraries/qln_online/online_np_manager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/logging/log.h"
#include "common/unaligned.h"
#include "core/libraries/libs.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/linker.h"
#include "core/memory.h"
#include "core/module.h"

namespace Libraries::QlnOnline::NpManager {

namespace General = Libraries::Np::NpManager;

namespace {

template <typename Function>
struct CallbackSlot {
    Function function = nullptr;
    void* userdata = nullptr;
    bool pending = false;

    // The slot when a report to it is due, which it then no longer is.
    std::optional<CallbackSlot> TakeDue() {
        if (function == nullptr || !pending) {
            return std::nullopt;
        }
        pending = false;
        return *this;
    }
};

struct Callbacks {
    std::mutex mutex;
    CallbackSlot<ToolkitStateCallback> toolkit;
    CallbackSlot<ReachabilityCallback> reachability;
};

Callbacks& TheCallbacks() {
    static Callbacks* const callbacks = new Callbacks;
    return *callbacks;
}

// A registration replaces the slot's callback, which the next delivery tells the current state.
template <typename Function>
void RegisterCallback(CallbackSlot<Function> Callbacks::*slot, Function callback, void* userdata) {
    Callbacks& callbacks = TheCallbacks();
    std::lock_guard lock{callbacks.mutex};
    callbacks.*slot = {callback, userdata, true};
}

template <typename Function>
std::int32_t UnregisterCallback(CallbackSlot<Function> Callbacks::*slot) {
    Callbacks& callbacks = TheCallbacks();
    std::lock_guard lock{callbacks.mutex};
    CallbackSlot<Function>& held = callbacks.*slot;
    if (held.function == nullptr) {
        return ErrorCallbackNotRegistered;
    }
    held.function = nullptr;
    held.userdata = nullptr;
    return 0;
}

std::atomic<std::uint64_t> g_toolkit_base{0};

constexpr std::size_t NameBytes = 16;

std::string CutName(std::string name) {
    if (name.size() > NameBytes) {
        name.resize(NameBytes);
    }
    return name;
}

// The general call failed: the record still carries the player's name.
template <typename Record>
std::int32_t FillName(std::int32_t result, Record* record) {
    if (result == 0 || record == nullptr || !Core::GuestCanWrite(record, sizeof(Record))) {
        return result;
    }
    const std::string name = CutName(PlayerName());
    std::memset(record, 0, sizeof(Record));
    std::memcpy(record, name.data(), name.size());
    return result;
}

// The online id unchanged when the online service knows it, else the player's own in `local`.
const OrbisNpOnlineId* Known(const OrbisNpOnlineId* online_id, OrbisNpOnlineId& local) {
    if (online_id == nullptr) {
        return online_id;
    }
    std::int32_t user_id = -1;
    if (General::sceNpGetUserIdByOnlineId(online_id, &user_id) == 0) {
        return online_id;
    }
    if (General::sceNpGetOnlineId(CurrentUserId(), &local) != 0) {
        return online_id;
    }
    LOG_INFO(Lib_NpManager, "Quillon: an Online ID unknown to vosNet is taken as '{}'",
             std::string(local.data, strnlen(local.data, sizeof(local.data))));
    return &local;
}

void Deliver() {
    std::optional<CallbackSlot<ToolkitStateCallback>> toolkit;
    std::optional<CallbackSlot<ReachabilityCallback>> reachability;
    {
        Callbacks& callbacks = TheCallbacks();
        std::lock_guard lock{callbacks.mutex};
        toolkit = callbacks.toolkit.TakeDue();
        reachability = callbacks.reachability.TakeDue();
    }
    if (!toolkit && !reachability) {
        return;
    }
    const std::int32_t user = CurrentUserId();
    const bool signed_in = IsPlayerSignedIn();
    if (toolkit) {
        LOG_INFO(Lib_NpManager, "Quillon: toolkit is told {}", signed_in ? "SignedIn" : "SignedOut");
        toolkit->function(user, signed_in ? 2 : 1, toolkit->userdata);
    }
    if (reachability) {
        reachability->function(user, signed_in ? 2 : 0, reachability->userdata);
    }
}

// The name an avatar request asks for: its online id text when that is 1 to 16 printable
// characters, else the player's.
std::string AvatarName(const void* request) {
    constexpr std::uint64_t OnlineIdAt = 0x30;
    if (request != nullptr) {
        const auto* field = static_cast<const std::uint8_t*>(request) + OnlineIdAt;
        const char* text = nullptr;
        if (Core::GuestCanRead(field, sizeof(text))) {
            std::memcpy(&text, field, sizeof(text));
        }
        if (text != nullptr) {
            const auto length = Core::GuestStringLength(text, NameBytes + 1);
            if (length && *length >= 1 && *length <= NameBytes &&
                std::all_of(text, text + *length,
                            [](char c) { return c >= 0x21 && c <= 0x7E; })) {
                return std::string(text, *length);
            }
        }
    }
    return CutName(PlayerName());
}

std::uint64_t ToolkitBase() {
    if (const std::uint64_t known = g_toolkit_base.load(); known != 0) {
        return known;
    }
    Core::Linker& linker = Core::Linker::Instance();
    const std::size_t count = linker.GetModuleCount();
    for (std::size_t i = 0; i < count; ++i) {
        const Core::Module* module = linker.GetModule(static_cast<std::int32_t>(i));
        if (module != nullptr && module->GetName().size() >= 15 &&
            module->GetName().find("libSceNpToolkit") != std::string::npos) {
            g_toolkit_base.exchange(module->base_virtual_addr);
            return module->base_virtual_addr;
        }
    }
    return 0;
}

using AllocateFunction = void* (*)(void* allocator, std::uint64_t size);

struct Allocator {
    void* object = nullptr;
    AllocateFunction allocate = nullptr;
};

std::optional<std::uint64_t> ReadGuestWord(std::uint64_t address) {
    const auto* at = reinterpret_cast<const void*>(address);
    if (!Core::GuestCanRead(at, sizeof(std::uint64_t))) {
        return std::nullopt;
    }
    return Common::Load<std::uint64_t>(at);
}

// The toolkit's allocator and its first function, each read only where the game's memory
// holds it: another build of the toolkit may keep something else at that offset.
std::optional<Allocator> ToolkitAllocator(std::uint64_t base) {
    if (base == 0 || base > UINT64_MAX - ToolkitAllocatorOffset) {
        return std::nullopt;
    }
    const auto object = ReadGuestWord(base + ToolkitAllocatorOffset);
    if (!object || *object == 0) {
        return std::nullopt;
    }
    const auto table = ReadGuestWord(*object);
    if (!table || *table == 0) {
        return std::nullopt;
    }
    const auto function = ReadGuestWord(*table);
    if (!function || *function == 0) {
        return std::nullopt;
    }
    return Allocator{reinterpret_cast<void*>(*object),
                     reinterpret_cast<AllocateFunction>(*function)};
}

constexpr std::uint64_t FutureDataAt = 0x238;
constexpr std::uint64_t FutureLengthAt = 0x248;
constexpr std::uint64_t FutureCapacityAt = 0x250;
constexpr std::uint64_t FutureStatusAt = 0x18;
constexpr std::uint64_t FutureSize = 0x258;

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

} // namespace

std::string AvatarUrl(const std::string& name) {
    std::string url = std::string("http://") + AvatarHost + ":8443/avatar.png?u=";
    AppendPercentEncoded(url, name, IsUnreserved);
    return url;
}

void OnPlayerSignIn(std::int32_t user_id, bool /*signed_in*/) {
    if (user_id != CurrentUserId()) {
        return;
    }
    Callbacks& callbacks = TheCallbacks();
    std::lock_guard lock{callbacks.mutex};
    callbacks.toolkit.pending = true;
    callbacks.reachability.pending = true;
}

void SetToolkitBaseForTest(std::uint64_t base) {
    g_toolkit_base.store(base);
}

std::int32_t sceNpGetNpId(std::int32_t user_id, OrbisNpId* np_id) {
    return FillName(General::sceNpGetNpId(user_id, np_id), np_id);
}

std::int32_t sceNpGetOnlineId(std::int32_t user_id, OrbisNpOnlineId* online_id) {
    return FillName(General::sceNpGetOnlineId(user_id, online_id), online_id);
}

std::int32_t sceNpGetUserIdByOnlineId(const OrbisNpOnlineId* online_id, std::int32_t* user_id) {
    OrbisNpOnlineId local{};
    return General::sceNpGetUserIdByOnlineId(Known(online_id, local), user_id);
}

std::int32_t sceNpGetAccountId(const OrbisNpOnlineId* online_id, std::uint64_t* account_id) {
    OrbisNpOnlineId local{};
    return General::sceNpGetAccountId(Known(online_id, local), account_id);
}

std::int32_t sceNpGetAccountCountry(const OrbisNpOnlineId* online_id,
                                    General::OrbisNpCountryCode* country) {
    OrbisNpOnlineId local{};
    return General::sceNpGetAccountCountry(Known(online_id, local), country);
}

std::int32_t sceNpGetAccountLanguage(std::int32_t req_id, const OrbisNpOnlineId* online_id,
                                     General::OrbisNpLanguageCode* language) {
    OrbisNpOnlineId local{};
    return General::sceNpGetAccountLanguage(req_id, Known(online_id, local), language);
}

std::int32_t sceNpCheckCallback() {
    Deliver();
    return 0;
}

std::int32_t sceNpCheckCallbackForLib() {
    Deliver();
    return 0;
}

std::int32_t sceNpRegisterNpReachabilityStateCallback(ReachabilityCallback callback,
                                                      void* userdata) {
    if (callback == nullptr) {
        return ErrorInvalidArgument;
    }
    RegisterCallback(&Callbacks::reachability, callback, userdata);
    return 0;
}

std::int32_t sceNpUnregisterNpReachabilityStateCallback() {
    return UnregisterCallback(&Callbacks::reachability);
}

std::int32_t sceNpRegisterStateCallbackForToolkit(ToolkitStateCallback callback, void* userdata) {
    RegisterCallback(&Callbacks::toolkit, callback, userdata);
    return 0;
}

std::int32_t sceNpUnregisterStateCallbackForToolkit() {
    return UnregisterCallback(&Callbacks::toolkit);
}

std::int32_t GetAvatarUrl(void* future, const void* request, bool /*flag*/) {
    if (future == nullptr || !Core::GuestCanWrite(future, FutureSize)) {
        return ErrorInvalidArgument;
    }
    const std::string name = AvatarName(request);
    const std::string url = AvatarUrl(name);
    const std::optional<Allocator> allocator = ToolkitAllocator(ToolkitBase());
    if (!allocator) {
        LOG_ERROR(Lib_NpManager, "No toolkit allocator, avatar of {} stays empty", name);
        return ErrorInvalidArgument;
    }
    void* data = allocator->allocate(allocator->object, url.size() + 1);
    if (data == nullptr || !Core::GuestCanWrite(data, url.size() + 1)) {
        return ErrorInvalidArgument;
    }
    std::memcpy(data, url.c_str(), url.size() + 1);
    auto* bytes = static_cast<std::uint8_t*>(future);
    const std::uint64_t length = url.size();
    std::memcpy(bytes + FutureDataAt, &data, sizeof(data));
    std::memcpy(bytes + FutureLengthAt, &length, sizeof(length));
    std::memcpy(bytes + FutureCapacityAt, &length, sizeof(length));
    const std::uint32_t status = 0;
    std::memcpy(bytes + FutureStatusAt, &status, sizeof(status));
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    AddSignInListener(OnPlayerSignIn);
    const LibExports add{sym, "libSceNpManager"};
    constexpr const char* Toolkit = "libSceNpManagerForToolkit";
    add("p-o74CnoNzY", sceNpGetNpId);
    add("XDncXQIJUSk", sceNpGetOnlineId);
    add("F6E4ycq9Dbg", sceNpGetUserIdByOnlineId);
    add("a8R9-75u4iM", {"libSceNpManager", "libSceNpManagerCompat"}, sceNpGetAccountId);
    add("Ghz9iWDUtC4", sceNpGetAccountCountry);
    add("KZ1Mj9yEGYc", sceNpGetAccountLanguage);
    add("3Zl8BePTh9Y", sceNpCheckCallback);
    add("JELHf4xPufo", {"libSceNpManager", Toolkit}, sceNpCheckCallbackForLib);
    add("hw5KNqAAels", sceNpRegisterNpReachabilityStateCallback);
    add("cRILAEvn+9M", sceNpUnregisterNpReachabilityStateCallback);
    add("0c7HbXRKUt4", Toolkit, sceNpRegisterStateCallbackForToolkit);
    add("YIvqqvJyjEc", Toolkit, sceNpUnregisterStateCallbackForToolkit);
    const LibExports toolkit{sym, "libSceNpToolkit"};
    toolkit("3jeBu0QFXWU", GetAvatarUrl);
}

} // namespace Libraries::QlnOnline::NpManager

namespace Libraries::QlnOnline {

void RegisterNpManager(Core::Loader::SymbolsResolver* sym) {
    NpManager::RegisterLib(sym);
}

} // namespace Libraries::QlnOnline
