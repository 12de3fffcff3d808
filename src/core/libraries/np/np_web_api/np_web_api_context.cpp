// Library contexts, user contexts and handles of the web API library, their teardown and the
// timeout sweep.
#include "common/logging/log.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/np/np_web_api/np_web_api_internal.h"
#include "core/user_settings.h"

namespace Libraries::Np::NpWebApi {

namespace {

// Hands out the ids under which the library's records are found, and counts the uses of each
// record so that teardown can wait or refuse. A call fills a Hold through HoldLibrary or HoldUser,
// which raises the use counts under the library's mutex; the Hold's destructor lowers them again.
// Before Sdk400 teardown answers a busy record with a busy code; from Sdk400 on it raises abort
// flags and polls until the other uses are gone. Where both locks are needed,
// g_libraryContextsMutex is taken before a library's mutex.
std::recursive_mutex g_libraryContextsMutex;
std::map<std::int32_t, std::shared_ptr<LibraryContext>> g_libraryContexts;
std::int32_t g_lastLibraryContextId = 0;
std::atomic<std::int32_t> g_lastUserContextSerial{0};
std::atomic<std::uint32_t> g_lastHandleId{0};
std::atomic<std::uint64_t> g_lastTimeoutCheck{0};
std::atomic<std::uint32_t> g_compiledSdkVersion{0};
std::atomic<bool> g_sdkVersionFetched{false};
std::atomic<std::int32_t> g_initializeCount{0};
// One value per thread: LastErrorCode returns what SetLastErrorCode stored on the same thread, so
// an error found by one game thread stays invisible to the others.
thread_local std::int32_t t_lastErrorCode = 0;
std::atomic<std::uint64_t> g_pushTablesGeneration{0};

// Until FetchSdkVersion stores a version the value is 0, which counts as older than Sdk400, so the
// refusing teardown rules apply.
bool IsSdk400() {
    return GetCompiledSdkVersion() >= Sdk400;
}

// Removes what a user context owns once no call holds it; under the library mutex.
void EmptyUserContext(UserContext& user) {
    NotePushTablesChanged();
    user.extdPushEventCallbacks.clear();
    user.servicePushEventCallbacks.clear();
    user.pushEventCallbacks.clear();
    // The HTTP objects of requests the game never deleted would stay in the HTTP library.
    for (auto& [id, request] : user.requests) {
        DeleteHttpObjects(*request);
    }
    user.requests.clear();
}

std::int32_t destroyLibraryContext(std::int32_t libCtxId) {
    std::scoped_lock table{g_libraryContextsMutex};
    const auto found = g_libraryContexts.find(libCtxId);
    if (found == g_libraryContexts.end()) {
        return Code::LibraryContextNotFound;
    }
    LibraryContext& library = *found->second;
    {
        // This scope closes before the erase below, which drops the table's reference: a record
        // must not go away while its own mutex is still locked.
        std::scoped_lock lock{library.mutex};
        library.handles.clear();
        library.handleTimeouts.clear();
        library.pushEventFilters.clear();
        library.servicePushEventFilters.clear();
        library.extdPushEventFilters.clear();
        // User contexts made after the walk of the termination go with it as well.
        for (auto& [id, user] : library.userContexts) {
            EmptyUserContext(*user);
        }
        library.userContexts.clear();
    }
    g_libraryContexts.erase(found);
    NotePushTablesChanged();
    return 0;
}

// The caller holds the library's mutex. Handles marked deleted are returned as well; deleteHandle
// needs that, since its own call to abortHandle comes after the mark.
std::shared_ptr<Handle> FindHandle(LibraryContext& library, std::int32_t handleId) {
    const auto found = library.handles.find(handleId);
    return found == library.handles.end() ? nullptr : found->second;
}

} // namespace

std::uint64_t PushTablesGeneration() {
    return g_pushTablesGeneration.load();
}

void NotePushTablesChanged() {
    ++g_pushTablesGeneration;
}

// The copies keep the records alive after the table is unlocked, but no use is counted, so a
// termination doesn't wait for the caller and may empty a record in the meantime. The order is
// that of ascending ids, as the map keeps them.
std::vector<std::shared_ptr<LibraryContext>> LibraryContextsInOrder() {
    std::scoped_lock table{g_libraryContextsMutex};
    std::vector<std::shared_ptr<LibraryContext>> libraries;
    for (const auto& [id, library] : g_libraryContexts) {
        libraries.push_back(library);
    }
    return libraries;
}

// The order matters: giving back the request and the user locks library->mutex, so the library has
// to be the last to go. Its pointer is dropped after ReleaseLibraryContext has unlocked, because
// this may be the last reference to the record that contains the mutex.
Hold::~Hold() {
    ReleaseRequest();
    ReleaseUser();
    if (library) {
        ReleaseLibraryContext(*library);
        library.reset();
    }
}

void Hold::ReleaseRequest() {
    if (request) {
        std::scoped_lock lock{library->mutex};
        --request->useCount;
        request.reset();
    }
}

void Hold::ReleaseUser() {
    if (user) {
        std::scoped_lock lock{library->mutex};
        --user->useCount;
        user.reset();
    }
}

// Call it with the library's mutex held; both the map and the use counts change under that lock.
bool UserContext::HasBusyRequest() const {
    for (const auto& [id, request] : requests) {
        if (request->useCount >= 1) {
            return true;
        }
    }
    return false;
}

std::shared_ptr<LibraryContext> GetLibraryContext(std::int32_t id) {
    std::scoped_lock table{g_libraryContextsMutex};
    if (id < 1 || id > MaxLibraryContextId) {
        return nullptr;
    }
    const auto found = g_libraryContexts.find(id);
    if (found == g_libraryContexts.end()) {
        return nullptr;
    }
    // The count goes up while the table is still locked, so a termination either sees this use or
    // has already set terminated, in which case the lookup fails. The shared pointer keeps the
    // memory alive; the count is what makes teardown wait.
    std::scoped_lock lock{found->second->mutex};
    if (found->second->terminated) {
        return nullptr;
    }
    ++found->second->useCount;
    return found->second;
}

void ReleaseLibraryContext(LibraryContext& library) {
    std::scoped_lock lock{library.mutex};
    --library.useCount;
}

// Locks the mutex by itself, yet deleteUserContext and deleteRequest call it with that mutex
// already held, so the mutex has to allow repeated locking by one thread. A context marked deleted
// is no longer found, although it stays in the map until its last use ends.
std::shared_ptr<UserContext> GetUserContext(LibraryContext& library, std::int32_t userCtxId) {
    std::scoped_lock lock{library.mutex};
    const auto found = library.userContexts.find(userCtxId);
    if (found == library.userContexts.end() || found->second->deleted) {
        return nullptr;
    }
    ++found->second->useCount;
    return found->second;
}

std::int32_t HoldLibrary(std::int32_t libCtxId, Hold& hold) {
    hold.library = GetLibraryContext(libCtxId);
    return hold.library ? 0 : Code::LibraryContextNotFound;
}

std::int32_t HoldUser(std::int32_t userCtxId, Hold& hold) {
    // The library's id sits in the upper half of the user context's id: 0x00030005 belongs to
    // library 3. When the user lookup fails, the library use already taken is given back by the
    // Hold's destructor.
    if (const std::int32_t status = HoldLibrary(userCtxId >> 16, hold)) {
        return status;
    }
    hold.user = GetUserContext(*hold.library, userCtxId);
    return hold.user ? 0 : Code::UserContextNotFound;
}

std::uint32_t GetCompiledSdkVersion() {
    return g_compiledSdkVersion.load();
}

std::int32_t FetchSdkVersion() {
    // The exchange lets a single caller go on to ask the kernel, until CountTermination clears the
    // flag again.
    if (g_sdkVersionFetched.exchange(true)) {
        return 0;
    }
    std::uint32_t version = 0;
    const std::int32_t result = Kernel::sceKernelGetCompiledSdkVersion(&version);
    if (result < 0) {
        return result;
    }
    g_compiledSdkVersion = version;
    return 0;
}

void CountInitialization(std::int32_t result) {
    if (result >= 0) {
        ++g_initializeCount;
    }
}

void CountTermination() {
    // When the last counted initialization is taken back, the flag is cleared, so
    // LibraryInitialized turns false and the next FetchSdkVersion asks the kernel again.
    if (--g_initializeCount == 0) {
        g_sdkVersionFetched = false;
    }
}

bool LibraryInitialized() {
    return g_sdkVersionFetched.load();
}

void SetLastErrorCode(std::int32_t code) {
    t_lastErrorCode = code;
}

std::int32_t LastErrorCode() {
    return t_lastErrorCode;
}

std::int32_t createLibraryContext(std::int32_t libHttpCtxId, const char* name, std::int32_t type) {
    std::scoped_lock table{g_libraryContextsMutex};
    // Ids go round from 1 to MaxLibraryContextId instead of reusing the lowest free one. If the
    // next id is taken the search goes down: after 4 it tries 5, then 4, then 3. Id 0 is never
    // given out.
    g_lastLibraryContextId =
        g_lastLibraryContextId < MaxLibraryContextId ? g_lastLibraryContextId + 1 : 1;
    std::int32_t candidate = g_lastLibraryContextId;
    while (g_libraryContexts.contains(candidate)) {
        --candidate;
    }
    if (candidate <= 0) {
        return Code::TooManyLibraryContexts;
    }
    auto library = std::make_shared<LibraryContext>();
    library->type = type;
    library->id = candidate;
    library->libHttpCtxId = libHttpCtxId;
    if (name != nullptr) {
        library->name = name;
    }
    g_libraryContexts.emplace(candidate, std::move(library));
    NotePushTablesChanged();
    return candidate;
}

std::int32_t createUserContextWithOnlineId(std::int32_t libCtxId) {
    LOG_WARNING(Lib_NpWebApi, "called libCtxId = {}", libCtxId);
    // The user service's initial user: the stored default player.
    const auto store = UserSettingsImpl::GetInstance();
    const std::int32_t userId = store ? store->GetUserManager().GetDefaultUser().user_id : 0;
    return createUserContext(libCtxId, userId);
}

std::int32_t createUserContext(std::int32_t libCtxId, std::int32_t userId) {
    LOG_INFO(Lib_NpWebApi, "libCtxId = {}, userId = {}", libCtxId, userId);
    Hold hold;
    if (const std::int32_t status = HoldLibrary(libCtxId, hold)) {
        return status;
    }
    LibraryContext& library = *hold.library;
    std::scoped_lock lock{library.mutex};
    // One library holds at most one context for each user id, and one that is still being deleted
    // counts too. The id -1 is exempt and may appear several times.
    if (userId != -1) {
        for (const auto& [id, user] : library.userContexts) {
            if (user->userId == userId) {
                return Code::UserContextAlreadyExists;
            }
        }
    }
    const std::int32_t serial = Advance<std::int32_t>(g_lastUserContextSerial, 0xFFFF);
    // The id is built as the library id in the upper 16 bits and a serial in the lower 16: library
    // 3 with serial 5 gives 0x00030005. A taken id moves the candidate down, and reaching the base
    // itself, serial 0, means that no number was found.
    const std::int32_t base = libCtxId << 16;
    std::int32_t candidate = base | serial;
    while (library.userContexts.contains(candidate)) {
        --candidate;
    }
    if (candidate <= base) {
        return Code::TooManyUserContexts;
    }
    auto user = std::make_shared<UserContext>();
    user->library = &library;
    user->id = candidate;
    user->userId = userId;
    library.userContexts.emplace(candidate, std::move(user));
    NotePushTablesChanged();
    return candidate;
}

std::int32_t deleteUserContext(std::int32_t userCtxId) {
    Hold hold;
    if (const std::int32_t status = HoldLibrary(userCtxId >> 16, hold)) {
        return status;
    }
    LibraryContext& library = *hold.library;
    // Declared after the Hold and so released before it. The polling below has to give this lock
    // up completely, so callers must not already hold the library's mutex when they come here.
    LibraryLock lock{library.mutex};
    hold.user = GetUserContext(library, userCtxId);
    if (!hold.user) {
        return Code::UserContextNotFound;
    }
    UserContext& user = *hold.user;
    if (!IsSdk400()) {
        // This call's own Hold accounts for one use, so a count of 2 means that another call is
        // inside.
        if (user.useCount >= 2 || user.HasBusyRequest()) {
            return Code::UserContextBusy;
        }
    } else {
        for (auto& [id, request] : user.requests) {
            request->aborted = true;
        }
        // From here on GetUserContext refuses the id, so no new uses arrive and the count can only
        // fall. The requests were flagged first so that calls which check the flag end early.
        user.deleted = true;
        while (user.useCount > 1 || user.HasBusyRequest()) {
            PollWithout(lock);
        }
    }
    EmptyUserContext(user);
    library.userContexts.erase(userCtxId);
    NotePushTablesChanged();
    return 0;
}

std::int32_t terminateLibraryContext(std::int32_t libCtxId) {
    Hold hold;
    if (const std::int32_t status = HoldLibrary(libCtxId, hold)) {
        return status;
    }
    LibraryContext& library = *hold.library;
    {
        std::scoped_lock lock{library.mutex};
        // The Hold above is one use; a second one belongs to another call.
        if (!IsSdk400() && library.useCount >= 2) {
            return Code::LibraryContextBusy;
        }
    }
    // The ids are copied because deleteUserContext erases from the map being walked, and because
    // it must be called without the library's mutex.
    std::vector<std::int32_t> users;
    {
        std::scoped_lock lock{library.mutex};
        for (const auto& [id, user] : library.userContexts) {
            users.push_back(id);
        }
    }
    for (const std::int32_t id : users) {
        const std::int32_t result = deleteUserContext(id);
        // From Sdk400 on, a context that another thread deleted since the copy was made is fine.
        // Any other failure ends the termination here, and the contexts already deleted stay
        // deleted.
        if (result == 0 || (result == Code::UserContextNotFound && IsSdk400())) {
            continue;
        }
        return result;
    }
    if (IsSdk400()) {
        std::vector<std::int32_t> handles;
        {
            std::scoped_lock lock{library.mutex};
            for (const auto& [id, handle] : library.handles) {
                handles.push_back(id);
            }
        }
        // The handles have to be aborted before terminated is set, because abortHandle goes
        // through GetLibraryContext, which refuses a terminated library.
        for (const std::int32_t id : handles) {
            abortHandle(libCtxId, id);
        }
        LibraryLock lock{library.mutex};
        // Of two terminations running at once, the second one finds the flag set, returns and
        // thereby gives back its use, which lets the first one finish waiting.
        if (library.terminated) {
            return Code::LibraryContextNotFound;
        }
        library.terminated = true;
        for (;;) {
            bool handleInUse = false;
            for (const auto& [id, handle] : library.handles) {
                handleInUse = handleInUse || handle->useCount > 0;
            }
            // The remaining use is this call's own. Handle uses are counted apart from library
            // uses, so both have to run out.
            if (library.useCount <= 1 && !handleInUse) {
                break;
            }
            PollWithout(lock);
        }
    }
    return destroyLibraryContext(libCtxId);
}

std::int32_t createHandle(std::int32_t libCtxId) {
    Hold hold;
    if (const std::int32_t status = HoldLibrary(libCtxId, hold)) {
        return status;
    }
    const auto id = static_cast<std::int32_t>(Advance<std::uint32_t>(g_lastHandleId, 0xEFFFFFFFu));
    std::scoped_lock lock{hold.library->mutex};
    auto handle = std::make_shared<Handle>();
    handle->id = id;
    hold.library->handles[id] = std::move(handle);
    // Older programs get no time-out record, so setHandleTimeout answers HandleNotFound for their
    // handles.
    if (GetCompiledSdkVersion() >= Sdk300) {
        auto timeout = std::make_shared<HandleTimeout>();
        timeout->handleId = id;
        hold.library->handleTimeouts[id] = std::move(timeout);
    }
    return id;
}

std::int32_t setHandleTimeout(std::int32_t libCtxId, std::int32_t handleId, std::uint32_t timeout) {
    Hold hold;
    if (const std::int32_t status = HoldLibrary(libCtxId, hold)) {
        return status;
    }
    std::scoped_lock lock{hold.library->mutex};
    const auto found = hold.library->handleTimeouts.find(handleId);
    if (found == hold.library->handleTimeouts.end()) {
        return Code::HandleNotFound;
    }
    // Stores the duration alone; a deadline comes from ArmHandleTimeout. A duration of 0 means no
    // time-out.
    found->second->timeout = timeout;
    return 0;
}

void ArmHandleTimeout(LibraryContext& library, std::int32_t handleId) {
    std::scoped_lock lock{library.mutex};
    const auto found = library.handleTimeouts.find(handleId);
    if (found != library.handleTimeouts.end() && found->second->timeout != 0) {
        // Each arming counts from the present: a time-out of 2000000 armed at process time 5000000
        // gives the deadline 7000000.
        found->second->deadline = Kernel::sceKernelGetProcessTime() + found->second->timeout;
    }
}

std::int32_t abortHandle(std::int32_t libCtxId, std::int32_t handleId) {
    Hold hold;
    if (const std::int32_t status = HoldLibrary(libCtxId, hold)) {
        return status;
    }
    std::scoped_lock lock{hold.library->mutex};
    const auto handle = FindHandle(*hold.library, handleId);
    if (!handle) {
        return Code::HandleNotFound;
    }
    // Sets a flag and returns at once; whoever uses the handle has to look at it. Aborting twice
    // does no more than aborting once.
    handle->aborted = true;
    return 0;
}

std::int32_t deleteHandle(std::int32_t libCtxId, std::int32_t handleId) {
    Hold hold;
    if (const std::int32_t status = HoldLibrary(libCtxId, hold)) {
        return status;
    }
    LibraryContext& library = *hold.library;
    LibraryLock lock{library.mutex};
    const auto handle = FindHandle(library, handleId);
    if (!handle) {
        return Code::HandleNotFound;
    }
    if (IsSdk400()) {
        if (handle->deleted) {
            return Code::HandleNotFound;
        }
        // The mark makes a second deleteHandle fail with HandleNotFound while this one is still
        // waiting.
        handle->deleted = true;
        // abortHandle takes the table mutex first. Calling it with the library's mutex held would
        // reverse the lock order and could deadlock with checkTimeout.
        lock.unlock();
        abortHandle(libCtxId, handleId);
        lock.lock();
        while (handle->useCount > 0) {
            PollWithout(lock);
        }
    } else if (handle->useCount > 0) {
        return Code::HandleBusy;
    }
    library.handles.erase(handleId);
    if (GetCompiledSdkVersion() >= Sdk300) {
        library.handleTimeouts.erase(handleId);
    }
    return 0;
}

void checkTimeout() {
    const std::uint64_t now = Kernel::sceKernelGetProcessTime();
    // Lets one thread sweep per 1000 units of process time: after a sweep at 5000, a call at 5999
    // returns and one at 6000 goes on. A failed exchange loads the newer time into last, so a
    // thread that lost the race checks again and normally leaves.
    std::uint64_t last = g_lastTimeoutCheck.load();
    do {
        if (now < last + 1000) {
            return;
        }
    } while (!g_lastTimeoutCheck.compare_exchange_weak(last, now));
    // Both locks stay held during the sweep. abortRequest and abortHandle take them again on this
    // same thread, which works only because the mutexes can be locked repeatedly.
    std::scoped_lock table{g_libraryContextsMutex};
    for (const auto& [libId, library] : g_libraryContexts) {
        const std::uint64_t libraryNow = Kernel::sceKernelGetProcessTime();
        std::scoped_lock lock{library->mutex};
        for (const auto& [userId, user] : library->userContexts) {
            // abortRequest looks the records up again; copies keep the walk safe.
            std::vector<std::shared_ptr<Request>> requests;
            for (const auto& [id, request] : user->requests) {
                requests.push_back(request);
            }
            for (const auto& request : requests) {
                const std::uint64_t requestNow = Kernel::sceKernelGetProcessTime();
                // A deadline of 0 means that no time-out is running. Setting timedOut before the
                // abort lets readDataInternal tell a time-out from an abort by the game, and keeps
                // the next sweep from firing again.
                if (!request->timedOut && request->deadline != 0 &&
                    request->deadline < requestNow) {
                    request->timedOut = true;
                    abortRequest(request->id);
                }
            }
        }
        std::vector<std::shared_ptr<HandleTimeout>> timeouts;
        for (const auto& [id, timeout] : library->handleTimeouts) {
            timeouts.push_back(timeout);
        }
        for (const auto& timeout : timeouts) {
            if (!timeout->timedOut && timeout->timeout != 0 && timeout->deadline < libraryNow) {
                timeout->timedOut = true;
                abortHandle(libId, timeout->handleId);
            }
        }
    }
}

std::int32_t setNotificationCallback(std::int32_t userCtxId, const void* callback, void* arg) {
    Hold hold;
    if (const std::int32_t status = HoldUser(userCtxId, hold)) {
        return status;
    }
    // Callback and argument change under one lock, so a reader that holds it never sees a new
    // callback with an old argument.
    std::scoped_lock lock{hold.library->mutex};
    hold.user->notificationCallback = callback;
    hold.user->notificationCallbackArg = arg;
    return 0;
}

} // namespace Libraries::Np::NpWebApi
