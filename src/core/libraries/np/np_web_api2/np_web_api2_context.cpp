// Library and user contexts of the web API 2 library, their teardown and the timeout sweep.
#include <cstdio>

#include "common/logging/log.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/network/http2/http2.h"
#include "core/libraries/np/np_common.h"
#include "core/libraries/np/np_web_api2/np_web_api2_internal.h"

namespace Libraries::Np::NpWebApi2 {

namespace {

// Guards the table and g_lastLibraryContextId. Where both locks are needed, this one is taken
// before a library context's own mutex, as in GetLibraryContext and CheckTimeout. Taking them the
// other way round could deadlock.
std::recursive_mutex g_libraryContextsMutex;
std::map<std::int32_t, std::unique_ptr<LibraryContext>> g_libraryContexts;
std::int32_t g_lastLibraryContextId = 0;
// Shared by all library contexts, so numbers need not start again for each one. Atomic because
// createUserContext holds only its own library's mutex while drawing a number.
std::atomic<std::uint32_t> g_lastUserContextNumber{0};
// Atomic because CheckTimeout reads it before taking any lock.
std::atomic<std::uint64_t> g_lastTimeoutSweep{0};

std::int32_t internalPreSendCallback(std::int32_t httpRequestId, std::int32_t sslId, void*,
                                     void* userArg) {
    LOG_ERROR(Lib_NpWebApi2,
              "Unimplemented, http_request_id = {:#x}, ssl_id = {:#x}, user_ctx_id = {:#x}",
              httpRequestId, sslId, reinterpret_cast<std::uintptr_t>(userArg));
    return 0;
}

// The HTTP side of a new user context: its User-Agent and template.
std::int32_t InitializeUserContext(UserContext& user) {
    char version[8] = {};
    NpCommon::sceNpGetSdkVersion(version);
    // snprintf cuts the text at 63 characters. With a 7-character version, a name of up to 43
    // characters fits whole; a longer one loses its end and the closing bracket.
    char agent[64] = {};
    if (!user.library->name.empty()) {
        std::snprintf(agent, sizeof(agent), "NpWebApi2/%s (%s)", version,
                      user.library->name.c_str());
    } else {
        std::snprintf(agent, sizeof(agent), "NpWebApi2/%s", version);
    }
    user.userAgent = agent;
    user.templateId =
        Http2::sceHttp2CreateTemplate(user.library->libHttpCtxId, user.userAgent.c_str(), 3, 0);
    if (user.templateId < 0) {
        LOG_ERROR(Lib_NpWebApi2, "Failed to create HTTP template, error = {:#x}",
                  static_cast<std::uint32_t>(user.templateId));
        return user.templateId;
    }
    // The argument is the id itself cast to a pointer, not the address of the record. The callback
    // only prints it and must not dereference it.
    const std::int32_t result = Http2::sceHttp2SetPreSendCallback(
        user.templateId, reinterpret_cast<void*>(&internalPreSendCallback),
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(user.id)));
    if (result < 0) {
        LOG_ERROR(Lib_NpWebApi2, "Failed to set pre-send callback, error = {:#x}",
                  static_cast<std::uint32_t>(result));
    }
    return result;
}

// Frees a user context that no call holds any more, with everything it owns.
void DestroyUserContext(std::unique_ptr<UserContext> user, LibraryLock& lock) {
    if (user->templateId > 0) {
        Http2::sceHttp2DeleteTemplate(user->templateId);
    }
    // Moving the requests out first lets the loop walk a local map that nothing can reach through
    // the record while DestroyRequest works with the lock.
    auto requests = std::move(user->requests);
    for (auto& [id, request] : requests) {
        DestroyRequest(std::move(request), lock);
    }
}

// Reads the counts without locking, so the caller must hold the library mutex.
bool HasBusyRequest(const UserContext& user) {
    for (const auto& [id, request] : user.requests) {
        if (request->refCount != 0) {
            return true;
        }
    }
    return false;
}

bool AnyHandleInUse(const LibraryContext& library) {
    for (const auto& [id, handle] : library.pushEventHandles) {
        if (handle->refCount != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

// Every successful GetLibraryContext needs one matching call. The count is what
// terminateLibraryContext waits on before it frees the record.
void LibraryContext::Release() {
    std::scoped_lock lock{mutex};
    --refCount;
}

// Locks through the library pointer, so the library context has to be held until this returns.
void UserContext::Release() {
    std::scoped_lock lock{library->mutex};
    --refCount;
}

// Returns the record with its count raised, and the caller must release it. A record marked
// deleted is treated as absent, so a deletion in progress gains no new holders and a second
// deletion gets null.
UserContext* LibraryContext::FindUserContext(std::int32_t userCtxId) {
    std::scoped_lock lock{mutex};
    const auto found = userContexts.find(userCtxId);
    if (found == userContexts.end() || found->second->deleted) {
        return nullptr;
    }
    ++found->second->refCount;
    return found->second.get();
}

// Unlike FindUserContext, this also matches a record marked deleted. A user id therefore stays
// taken until its deletion has removed the record from the map.
UserContext* LibraryContext::FindUserContextByUser(std::int32_t userId) {
    std::scoped_lock lock{mutex};
    for (auto& [id, user] : userContexts) {
        if (user->userId == userId) {
            ++user->refCount;
            return user.get();
        }
    }
    return nullptr;
}

LibraryContext* GetLibraryContext(std::int32_t id) {
    std::scoped_lock lock{g_libraryContextsMutex};
    const auto found = g_libraryContexts.find(id);
    if (found == g_libraryContexts.end() || found->second->terminating) {
        return nullptr;
    }
    LibraryContext* const library = found->second.get();
    // The table lock is still held here, so the context cannot be extracted between the lookup and
    // the raised count. Once terminating is set no new hold is given, and the count can drain.
    std::scoped_lock record{library->mutex};
    ++library->refCount;
    return library;
}

// The order matters: releasing the user context locks the mutex of its library context, so the
// library must be let go last.
Hold::~Hold() {
    if (request != nullptr) {
        request->Release();
    }
    if (user != nullptr) {
        user->Release();
    }
    if (library != nullptr) {
        library->Release();
    }
}

std::int32_t HoldLibrary(std::int32_t libCtxId, Hold& hold) {
    hold.library = GetLibraryContext(libCtxId);
    if (hold.library == nullptr) {
        LOG_ERROR(Lib_NpWebApi2, "No library context with id {:#x}", libCtxId);
        return Code::LibraryContextNotFound;
    }
    return 0;
}

std::int32_t HoldUser(std::int32_t userCtxId, Hold& hold) {
    hold.library = GetLibraryContext(userCtxId >> 16);
    if (hold.library == nullptr) {
        LOG_ERROR(Lib_NpWebApi2, "No library context for user context id {:#x}", userCtxId);
        return Code::LibraryContextNotFound;
    }
    // If this lookup fails, hold.library stays set and the destructor of Hold releases it, so the
    // error paths need no cleanup of their own.
    hold.user = hold.library->FindUserContext(userCtxId);
    if (hold.user == nullptr) {
        LOG_ERROR(Lib_NpWebApi2, "No user context with id {:#x}", userCtxId);
        return Code::UserContextNotFound;
    }
    return 0;
}

std::int32_t createLibraryContext(std::int32_t libHttpCtxId, std::int32_t type,
                                  std::uint64_t poolSize, const char* name) {
    std::scoped_lock lock{g_libraryContextsMutex};
    // This limit also guarantees that the search below ends: with fewer than MaxLibraryContextId
    // entries, some id from 1 to MaxLibraryContextId is free.
    if (g_libraryContexts.size() >= static_cast<std::size_t>(MaxLibraryContextId)) {
        LOG_ERROR(Lib_NpWebApi2, "Too many library contexts");
        return Code::TooManyLibraryContexts;
    }
    std::int32_t id = g_lastLibraryContextId;
    do {
        // The search goes on from the last id given out, so a freed id is not reused at once.
        // After MaxLibraryContextId it wraps to 1; 0 is never handed out.
        id = id >= MaxLibraryContextId ? 1 : id + 1;
    } while (g_libraryContexts.contains(id));
    g_lastLibraryContextId = id;
    auto library = std::make_unique<LibraryContext>();
    library->id = id;
    library->libHttpCtxId = libHttpCtxId;
    library->type = type;
    library->poolSize = poolSize;
    if (name != nullptr) {
        library->name = name;
    }
    g_libraryContexts.emplace(id, std::move(library));
    return id;
}

std::int32_t getMemoryPoolStats(std::int32_t libCtxId, OrbisNpWebApi2MemoryPoolStats* out) {
    Hold hold;
    if (const std::int32_t status = HoldLibrary(libCtxId, hold)) {
        return status;
    }
    if (out != nullptr) {
        *out = {};
        out->poolSize = hold.library->poolSize;
    }
    return 0;
}

std::int32_t createUserContext(std::int32_t libCtxId, std::int32_t userId) {
    LibraryContext* const library = GetLibraryContext(libCtxId);
    if (library == nullptr) {
        LOG_ERROR(Lib_NpWebApi2, "No library context with id {:#x}", libCtxId);
        return Code::LibraryContextNotFound;
    }
    if (UserContext* const existing = library->FindUserContextByUser(userId)) {
        LOG_ERROR(Lib_NpWebApi2, "User context already exists for user id {}", userId);
        existing->Release();
        library->Release();
        return Code::UserContextAlreadyExists;
    }
    UserContext* user = nullptr;
    {
        std::scoped_lock lock{library->mutex};
        if (library->userContexts.size() >= MaxUserContexts) {
            LOG_ERROR(Lib_NpWebApi2, "Too many user contexts");
            library->Release();
            return Code::TooManyUserContexts;
        }
        // The number must fit in 16 bits, or it would spill into the library id above it. For
        // library 3 and candidate 7 the id tested is 0x30007.
        const std::uint32_t n =
            NextNumber<std::uint32_t>(g_lastUserContextNumber, 65536, [&](std::uint32_t candidate) {
                return library->userContexts.contains(static_cast<std::int32_t>(
                    (static_cast<std::uint32_t>(library->id) << 16) | candidate));
            });
        auto record = std::make_unique<UserContext>();
        record->id = static_cast<std::int32_t>((static_cast<std::uint32_t>(library->id) << 16) | n);
        record->userId = userId;
        record->library = library;
        // Held by this call until the HTTP side is made, so nothing frees it meanwhile.
        record->refCount = 1;
        user = record.get();
        library->userContexts.emplace(record->id, std::move(record));
    }
    // Copied while this call still holds the record, because after the count drops below a waiting
    // deletion may free it.
    const std::int32_t id = user->id;
    const std::int32_t status = InitializeUserContext(*user);
    LibraryLock lock{library->mutex};
    --user->refCount;
    if (status < 0) {
        // A deletion already waiting for this call frees the record itself.
        if (!user->deleted) {
            if (user->templateId > 0) {
                Http2::sceHttp2DeleteTemplate(user->templateId);
                user->templateId = 0;
            }
            library->userContexts.erase(id);
        }
        lock.unlock();
        library->Release();
        return status;
    }
    lock.unlock();
    library->Release();
    return id;
}

// Marks the context deleted, waits until no other call holds it or its requests, then removes and
// frees it. The caller must hold neither this user context nor one of its requests, or the wait
// would not end.
std::int32_t deleteUserContext(std::int32_t userCtxId) {
    LibraryContext* const library = GetLibraryContext(userCtxId >> 16);
    if (library == nullptr) {
        LOG_ERROR(Lib_NpWebApi2, "No library context for user context id {:#x}", userCtxId);
        return Code::LibraryContextNotFound;
    }
    LibraryLock lock{library->mutex};
    // FindUserContext locks the same mutex again, which relies on it being recursive. Keeping the
    // lock from here through the mark prevents two deletions from both finding the record.
    UserContext* const user = library->FindUserContext(userCtxId);
    if (user == nullptr) {
        LOG_ERROR(Lib_NpWebApi2, "No user context with id {:#x}", userCtxId);
        lock.unlock();
        library->Release();
        return Code::UserContextNotFound;
    }
    // Aborting comes before the wait, so that calls busy with a request can finish instead of
    // keeping the loop going.
    for (auto& [id, request] : user->requests) {
        request->Abort();
    }
    user->deleted = true;
    // The count of 1 is this call's own hold. Other holders need the mutex to release theirs, so
    // the wait must give it up between checks.
    while (user->refCount > 1 || HasBusyRequest(*user)) {
        PollWithout(lock);
    }
    // The extracted node keeps the record alive, so user stays valid for the decrement on the next
    // line.
    auto node = library->userContexts.extract(userCtxId);
    --user->refCount;
    if (!node.empty()) {
        DestroyUserContext(std::move(node.mapped()), lock);
    }
    lock.unlock();
    library->Release();
    return 0;
}

std::int32_t terminateLibraryContext(std::int32_t libCtxId) {
    LibraryContext* const library = GetLibraryContext(libCtxId);
    if (library == nullptr) {
        LOG_ERROR(Lib_NpWebApi2, "No library context with id {:#x}", libCtxId);
        return Code::LibraryContextNotFound;
    }
    std::vector<std::int32_t> users;
    std::vector<std::int32_t> handles;
    {
        std::scoped_lock lock{library->mutex};
        // The ids are copied because deleteUserContext removes entries from this map, which would
        // break a loop walking it directly.
        for (const auto& [id, user] : library->userContexts) {
            users.push_back(id);
        }
    }
    for (const std::int32_t id : users) {
        deleteUserContext(id);
    }
    {
        std::scoped_lock lock{library->mutex};
        for (const auto& [id, handle] : library->pushEventHandles) {
            handles.push_back(id);
        }
    }
    for (const std::int32_t id : handles) {
        abortPushEventHandle(libCtxId, id);
    }
    LibraryLock lock{library->mutex};
    // Two calls can both get the context before the mark is set. The later one stops here and
    // releases its hold, which lets the first see its count fall from 2 to 1 and go on.
    if (library->terminating) {
        LOG_ERROR(Lib_NpWebApi2, "Library context with id {:#x} is already deleted", libCtxId);
        lock.unlock();
        library->Release();
        return Code::LibraryContextNotFound;
    }
    library->terminating = true;
    while (library->refCount > 1 || AnyHandleInUse(*library)) {
        PollWithout(lock);
    }
    // User contexts made after the first sweep above, before the mark: nothing holds them now
    // that only this call holds the library context.
    auto leftovers = std::move(library->userContexts);
    for (auto& [id, user] : leftovers) {
        DestroyUserContext(std::move(user), lock);
    }
    --library->refCount;
    lock.unlock();
    // Declared outside the block so that the library context is destroyed after the table lock is
    // released. The library lock was dropped earlier, since its mutex dies with the record and the
    // table lock must not be taken under it.
    std::unique_ptr<LibraryContext> record;
    {
        std::scoped_lock table{g_libraryContextsMutex};
        auto node = g_libraryContexts.extract(libCtxId);
        if (!node.empty()) {
            record = std::move(node.mapped());
        }
    }
    return 0;
}

void CheckTimeout() {
    const std::uint64_t now = Kernel::sceKernelGetProcessTime();
    // Limits how often the sweep runs, in units of the process time. After a sweep at 5000, a call
    // at 5999 returns at once and one at 6000 goes on.
    if (now < g_lastTimeoutSweep.load() + 1000) {
        return;
    }
    std::scoped_lock table{g_libraryContextsMutex};
    g_lastTimeoutSweep = now;
    for (auto& [id, library] : g_libraryContexts) {
        const std::uint64_t time = Kernel::sceKernelGetProcessTime();
        std::scoped_lock lock{library->mutex};
        for (auto& [user_id, user] : library->userContexts) {
            for (auto& [request_id, request] : user->requests) {
                const std::uint64_t at = Kernel::sceKernelGetProcessTime();
                // A deadline of 0 means none, and timedOut keeps the abort from being repeated on
                // later sweeps. The comparison is strict: a deadline of 5000 has not expired at
                // 5000 but has at 5001.
                if (!request->timedOut && request->deadline != 0 && request->deadline < at) {
                    request->timedOut = true;
                    request->Abort();
                }
            }
        }
        for (auto& [handle_id, handle] : library->pushEventHandles) {
            // Handles are compared with the time read before the library mutex was taken, so one
            // that expires while this sweep waits for the lock is left for the next.
            if (!handle->timedOut && handle->deadline != 0 && handle->deadline < time) {
                handle->timedOut = true;
                handle->aborted = true;
            }
        }
    }
}

} // namespace Libraries::Np::NpWebApi2
