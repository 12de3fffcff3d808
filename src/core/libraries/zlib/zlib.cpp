/*
 * Inflates zlib streams for the game on one background worker. sceZlibInflate checks a request and
 * queues it, TaskLoop decompresses it outside the lock and files the outcome, sceZlibWaitForDone
 * hands out finished ids and sceZlibGetResult looks an outcome up by id. They share one State
 * whose mutex guards the queues and flags, while a second mutex keeps initialisation and
 * finalisation apart. sceZlibInitialize must come first, since the other calls answer
 * NotInitialized without it.
 */
#include "core/libraries/zlib/zlib.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <zlib.h>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/libraries/kernel/kernel_thread.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::Zlib {

namespace {

// Holds the caller's own pointers, not copies: both buffers must stay valid and the source
// unchanged until the request is done.
struct Task {
    std::uint64_t id;
    const void* source;
    std::uint32_t source_length;
    void* destination;
    std::uint32_t capacity;
};

struct Result {
    std::uint32_t length;
    std::int32_t status;
};

constexpr std::uint32_t MaxCapacity = 0x10000;
// An output capacity must be a multiple of this and at most MaxCapacity: 0x1000 is accepted, 0x900
// is not, and 0x10800 is a multiple but too large.
constexpr std::uint32_t CapacityGrain = 0x800;

struct State {
    std::mutex mutex;
    // The `_any` variant is needed because its wait accepts a stop token, which lets a stop
    // request wake an idle worker.
    std::condition_variable_any task_cv;
    std::condition_variable done_cv;
    // Restarts at 1 with each initialisation, so ids are unique only within one session.
    std::uint64_t next_id = 1;
    std::deque<Task> tasks;
    // Finished ids not yet handed out by sceZlibWaitForDone, oldest first.
    std::deque<std::uint64_t> done;
    // Entries stay until the next initialisation, so a result can be asked for more than once.
    std::unordered_map<std::uint64_t, Result> results;
    // Counts finalisations, so a waiter knows the library it waited on is gone.
    std::uint64_t generation = 0;
    bool running = false;
    // Held through a whole initialisation or finalisation, so the worker starts and stops once.
    std::mutex lifecycle;
    Kernel::Thread worker;
};

State& Get() {
    // Never destroyed: the worker is a guest thread that may outlive static destruction.
    static State* state = new State();
    return *state;
}

// An early answer that can be out of date once the lock is released; sceZlibInflate and
// sceZlibWaitForDone therefore test `running` again under their own lock.
bool Running(State& state) {
    std::scoped_lock lock{state.mutex};
    return state.running;
}

std::int32_t Inflate(const Task& task, std::uint32_t* length) {
    // uncompress reads this as the room available and overwrites it with the number of bytes
    // produced.
    uLongf out = task.capacity;
    const int result = uncompress(static_cast<Bytef*>(task.destination), &out,
                                  static_cast<const Bytef*>(task.source), task.source_length);
    if (result == Z_OK) {
        *length = static_cast<std::uint32_t>(out);
        return 0;
    }
    *length = task.capacity;
    return result == Z_BUF_ERROR ? ZlibError::NoSpace : ZlibError::Fatal;
}

void TaskLoop(std::stop_token stop) {
    Common::SetCurrentThreadName("Orvane:ZlibTaskThread");
    State& state = Get();
    while (!stop.stop_requested()) {
        std::unique_lock lock{state.mutex};
        state.task_cv.wait(lock, stop, [&state] { return !state.tasks.empty(); });
        // The wait also returns on a stop request, possibly with an empty queue, so this must
        // precede `front()`. Requests still queued at that point are dropped.
        if (stop.stop_requested()) {
            return;
        }
        const Task task = state.tasks.front();
        state.tasks.pop_front();
        // Decompression runs unlocked, so the game can queue, wait and fetch results meanwhile.
        lock.unlock();

        std::uint32_t length = 0;
        const std::int32_t status = Inflate(task, &length);

        lock.lock();
        // Stored under the same lock as the push to `done`, so whoever receives the id finds its
        // result.
        state.results[task.id] = Result{length, status};
        state.done.push_back(task.id);
        lock.unlock();
        state.done_cv.notify_one();
    }
}

} // namespace

std::int32_t sceZlibInitialize(const void* buffer, std::uint32_t size) {
    (void)buffer;
    (void)size;
    LOG_INFO(Lib_Zlib, "called");
    State& state = Get();
    // Taken before the state's mutex, here and in sceZlibFinalize; keep that order to avoid a
    // deadlock.
    std::scoped_lock lifecycle{state.lifecycle};
    std::unique_lock lock{state.mutex};
    if (state.running) {
        return ZlibError::AlreadyInitialized;
    }
    // Clears what an earlier session left behind, since finalising keeps the queues and results.
    state.tasks.clear();
    state.done.clear();
    state.results.clear();
    state.next_id = 1;
    state.running = true;
    lock.unlock();
    state.worker.Run(TaskLoop);
    return 0;
}

std::int32_t sceZlibFinalize() {
    LOG_INFO(Lib_Zlib, "called");
    State& state = Get();
    std::scoped_lock lifecycle{state.lifecycle};
    {
        std::scoped_lock lock{state.mutex};
        if (!state.running) {
            return ZlibError::NotInitialized;
        }
        state.running = false;
        // A waiter compares this instead of `running`, which could be true again through a quick
        // new initialisation before the waiter wakes.
        ++state.generation;
    }
    // Waiters would otherwise sleep on a library that no longer finishes anything.
    state.done_cv.notify_all();
    // Joined without the state's mutex: the worker needs it to file its current result, and
    // holding it here would block both for good.
    state.worker.Join();
    return 0;
}

std::int32_t sceZlibInflate(const void* source, std::uint32_t source_length, void* destination,
                            std::uint32_t destination_capacity, std::uint64_t* request_id) {
    LOG_DEBUG(Lib_Zlib, "called");
    State& state = Get();
    if (!Running(state)) {
        return ZlibError::NotInitialized;
    }
    if (source == nullptr || source_length == 0 || destination == nullptr ||
        destination_capacity == 0 || request_id == nullptr) {
        return ZlibError::Invalid;
    }
    if (destination_capacity > MaxCapacity || destination_capacity % CapacityGrain != 0) {
        return ZlibError::Invalid;
    }
    if (!Core::GuestCanRead(source, source_length) ||
        !Core::GuestCanWrite(destination, destination_capacity) ||
        !Core::GuestCanWrite(request_id, sizeof(*request_id))) {
        return ZlibError::Fault;
    }
    {
        std::scoped_lock lock{state.mutex};
        // The library may have been finalised since the first test, and a request queued then
        // would have no worker.
        if (!state.running) {
            return ZlibError::NotInitialized;
        }
        // The id is written and the task queued under one lock, so the request cannot finish
        // before the caller's id is in place.
        const std::uint64_t id = state.next_id++;
        *request_id = id;
        state.tasks.push_back(Task{id, source, source_length, destination, destination_capacity});
    }
    state.task_cv.notify_one();
    return 0;
}

std::int32_t sceZlibWaitForDone(std::uint64_t* request_id, const std::uint32_t* timeout) {
    LOG_DEBUG(Lib_Zlib, "called");
    State& state = Get();
    if (!Running(state)) {
        return ZlibError::NotInitialized;
    }
    if (request_id == nullptr) {
        return ZlibError::Invalid;
    }
    if (!Core::GuestCanWrite(request_id, sizeof(*request_id)) ||
        (timeout != nullptr && !Core::GuestCanRead(timeout, sizeof(*timeout)))) {
        return ZlibError::Fault;
    }
    std::unique_lock lock{state.mutex};
    if (!state.running) {
        return ZlibError::NotInitialized;
    }
    const std::uint64_t generation = state.generation;
    const auto ready = [&state, generation] {
        return !state.done.empty() || state.generation != generation;
    };
    if (timeout != nullptr) {
        // A fixed deadline, so spurious wake-ups do not extend the wait. A timeout of 0 just
        // polls: it takes a finished id if there is one and otherwise gives TimedOut.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds{*timeout};
        if (!state.done_cv.wait_until(lock, deadline, ready)) {
            return ZlibError::TimedOut;
        }
    } else {
        state.done_cv.wait(lock, ready);
    }
    // Checked before `done` is touched: after a finalisation the queue may be empty or belong to a
    // new session.
    if (state.generation != generation) {
        return ZlibError::NotInitialized;
    }
    *request_id = state.done.front();
    // Each finished request is handed out once, so with several waiters every one gets a different
    // id.
    state.done.pop_front();
    return 0;
}

std::int32_t sceZlibGetResult(std::uint64_t request_id, std::uint32_t* output_length,
                              std::int32_t* status) {
    LOG_DEBUG(Lib_Zlib, "called");
    State& state = Get();
    if (!Running(state)) {
        return ZlibError::NotInitialized;
    }
    if (output_length == nullptr || status == nullptr) {
        return ZlibError::Invalid;
    }
    if (!Core::GuestCanWrite(output_length, sizeof(*output_length)) ||
        !Core::GuestCanWrite(status, sizeof(*status))) {
        return ZlibError::Fault;
    }
    std::scoped_lock lock{state.mutex};
    const auto it = state.results.find(request_id);
    // A request still queued or being inflated looks the same as an unknown id.
    if (it == state.results.end()) {
        return ZlibError::NotFound;
    }
    *output_length = it->second.length;
    *status = it->second.status;
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceZlib"};
    add("m1YErdIXCp4", sceZlibInitialize);
    add("6na+Sa-B83w", sceZlibFinalize);
    add("TLar1HULv1Q", sceZlibInflate);
    add("uB8VlDD4e0s", sceZlibWaitForDone);
    add("2eDcGHC0YaM", sceZlibGetResult);
}

} // namespace Libraries::Zlib
