/*
 * Hands function calls from any thread to the main thread through one mutex-guarded queue.
 * SDL_RunOnMainThread queues a call and pushes a wake event, and Glue::WaitEvent runs the queue
 * before each wait and swallows that event. Calls are taken only while at least one
 * StartMainThreadCalls has no matching StopMainThreadCalls. The file also pushes quit and user
 * events, and gives SDL2's window events a type number each.
 */
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/logging/log.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_glue_internal.h"

namespace Frontend {

namespace GlueDetail {

// Owned by whoever waits: with `wait` it lives on the caller's stack, without it on the heap,
// where RunQueuedCalls deletes it.
struct MainThreadCall {
    SDL_MainThreadCallback callback;
    void* userdata;
    bool wait;
    bool done = false;
};

struct MainThreadCalls {
    std::mutex lock;
    std::condition_variable finished;
    std::deque<MainThreadCall*> queue;
    // The default id matches no running thread, so RunMainThreadCalls does nothing before the
    // first start.
    std::thread::id main_thread{};
    bool accepting = false;
    // Windows whose main loops take calls: one window ending must not stop another's.
    int loops = 0;
};

MainThreadCalls& Calls() {
    // Never destroyed: the video-out driver, a static itself, hands calls on while it ends at
    // exit, which may come after this would have been destroyed.
    static MainThreadCalls* const calls = new MainThreadCalls;
    return *calls;
}

void RunQueuedCalls() {
    MainThreadCalls& calls = Calls();
    std::deque<MainThreadCall*> taken;
    {
        // Only the swap needs the lock. Callbacks run without it, so they may hand over calls
        // themselves and other threads can queue meanwhile.
        std::scoped_lock guard{calls.lock};
        taken.swap(calls.queue);
    }
    for (MainThreadCall* call : taken) {
        call->callback(call->userdata);
        if (!call->wait) {
            delete call;
            continue;
        }
        // Once `done` is set and the lock released, the waiter may return and its call is gone, so
        // the call is not touched again.
        std::scoped_lock guard{calls.lock};
        call->done = true;
    }
    if (!taken.empty()) {
        calls.finished.notify_all();
    }
}

bool PushEvent(SDL_Event& event) {
    const int result = SDL_PushEvent(&event);
    if (result < 0) {
        LOG_ERROR(Frontend, "Failed to push event {:#x}: {}", event.type, SDL_GetError());
    }
    // SDL_PushEvent gives 1 when queued, 0 when a filter dropped the event and a negative number
    // on error; a dropped event returns false without a log line.
    return result > 0;
}

} // namespace GlueDetail

bool PushQuitEvent() {
    SDL_Event event{};
    event.type = SDL_QUIT;
    return GlueDetail::PushEvent(event);
}

void RunMainThreadCalls() {
    {
        auto& calls = GlueDetail::Calls();
        std::scoped_lock guard{calls.lock};
        if (calls.main_thread != std::this_thread::get_id()) {
            return;
        }
    }
    GlueDetail::RunQueuedCalls();
}

bool PushUserEvent(std::uint32_t type) {
    SDL_Event event{};
    event.type = type;
    return GlueDetail::PushEvent(event);
}

namespace Glue {

std::uint32_t TypeOf(const SDL_Event& event) {
    if (event.type != SDL_WINDOWEVENT) {
        return event.type;
    }
    // SDL2 gives all window events one type and tells them apart by this field: a close request
    // becomes 0x210.
    switch (event.window.event) {
    case SDL_WINDOWEVENT_SHOWN:
        return EventWindowShown;
    case SDL_WINDOWEVENT_HIDDEN:
        return EventWindowHidden;
    case SDL_WINDOWEVENT_EXPOSED:
        return EventWindowExposed;
    case SDL_WINDOWEVENT_MOVED:
        return EventWindowMoved;
    case SDL_WINDOWEVENT_RESIZED:
        return EventWindowResized;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        return EventWindowPixelSizeChanged;
    case SDL_WINDOWEVENT_MINIMIZED:
        return EventWindowMinimized;
    case SDL_WINDOWEVENT_MAXIMIZED:
        return EventWindowMaximized;
    case SDL_WINDOWEVENT_RESTORED:
        return EventWindowRestored;
    case SDL_WINDOWEVENT_ENTER:
        return EventWindowMouseEnter;
    case SDL_WINDOWEVENT_LEAVE:
        return EventWindowMouseLeave;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        return EventWindowFocusGained;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        return EventWindowFocusLost;
    case SDL_WINDOWEVENT_CLOSE:
        return EventWindowCloseRequested;
    case SDL_WINDOWEVENT_HIT_TEST:
        return EventWindowHitTest;
    case SDL_WINDOWEVENT_ICCPROF_CHANGED:
        return EventWindowIccProfChanged;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
        return EventWindowDisplayChanged;
    default:
        return EventNone;
    }
}

void StartMainThreadCalls() {
    auto& calls = GlueDetail::Calls();
    std::scoped_lock guard{calls.lock};
    calls.main_thread = std::this_thread::get_id();
    calls.accepting = true;
    ++calls.loops;
}

void StopMainThreadCalls() {
    auto& calls = GlueDetail::Calls();
    {
        std::scoped_lock guard{calls.lock};
        // With two loops, the first stop leaves 1 and calls are still taken; the second leaves 0
        // and they are refused.
        if (calls.loops > 0) {
            --calls.loops;
        }
        calls.accepting = calls.loops > 0;
    }
    // Calls accepted before the refusal still run, or a thread waiting for one would never wake.
    // The lock must be free here, as RunQueuedCalls takes it.
    GlueDetail::RunQueuedCalls();
}

bool WaitEvent(SDL_Event& event) {
    for (;;) {
        GlueDetail::RunQueuedCalls();
        if (SDL_WaitEvent(&event) == 0) {
            return false;
        }
        if (event.type != WakeEventType) {
            return true;
        }
    }
}

} // namespace Glue

} // namespace Frontend

bool SDL_RunOnMainThread(SDL_MainThreadCallback callback, void* userdata, bool wait_complete) {
    using namespace Frontend::GlueDetail;
    MainThreadCalls& calls = Calls();
    std::unique_lock guard{calls.lock};
    // Checked under the lock that also covers the push, so no call can slip in after the last stop
    // has emptied the queue.
    if (!calls.accepting) {
        LOG_ERROR(Frontend, "No main loop takes calls to the main thread");
        return false;
    }
    // Queueing and waiting here would block the very thread that has to run the call.
    if (calls.main_thread == std::this_thread::get_id()) {
        guard.unlock();
        callback(userdata);
        return true;
    }
    MainThreadCall waited{callback, userdata, true};
    MainThreadCall* call = wait_complete ? &waited : new MainThreadCall{callback, userdata, false};
    calls.queue.push_back(call);
    guard.unlock();

    // A lost wake-up only delays the call until the next event arrives.
    SDL_Event wake{};
    wake.type = Frontend::Glue::WakeEventType;
    PushEvent(wake);

    if (wait_complete) {
        guard.lock();
        // The condition also covers a call that finished before this wait began.
        calls.finished.wait(guard, [&] { return waited.done; });
    }
    return true;
}
