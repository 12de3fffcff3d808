#include "core/game_check/arrival_hang.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "common/logging/log.h"
#include "core/game_check/game_check.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_window.h"

namespace Orvane::ArrivalHang {

namespace {

using Player = const Libraries::AvPlayer::AvPlayerState*;

constexpr std::string_view WatchedMovie = "mp4/eps05_00100m.mp4";
constexpr std::string_view TitleMenuMovie = "mp4/hud/hud_title_menu.mp4";
constexpr int FramesThatEndAWatch = 60;
constexpr std::chrono::seconds WatchTime{60};

std::atomic<std::chrono::steady_clock::rep> g_clock_lead{0};
// Watchers started, and those that have fixed their deadline: the clock is run ahead only once
// these meet, or a watcher not yet running would count its minute from the later time.
std::atomic<unsigned> g_watchers_started{0};
std::atomic<unsigned> g_deadlines_fixed{0};

// The steady clock; only tests run it ahead.
struct WatchClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<WatchClock>;
    static constexpr bool is_steady = true;
    static time_point now() {
        return time_point{std::chrono::steady_clock::now().time_since_epoch() +
                          duration{g_clock_lead.load()}};
    }
};

struct State {
    // Guards the players, the title-menu flag and the count, and the watching flag's writes.
    std::mutex mutex;
    Player title_menu_player = nullptr;
    Player watched_player = nullptr;
    bool title_menu = false;
    int frames = 0;
    // Read without the mutex on every frame.
    std::atomic<bool> watching{false};
    std::condition_variable_any wake;
    // Two players may close at once on different threads; one replaces the watcher at a time.
    // Never taken under `mutex`: it is held while the old watcher, which takes `mutex`, is joined.
    std::mutex slot_mutex;
    // Last, so that it is destroyed first: at exit the running watcher is stopped and joined
    // while everything it touches still exists.
    std::jthread watcher;
};

State g_state;

void Watch(std::stop_token stop) {
    std::unique_lock lock{g_state.mutex};
    const WatchClock::time_point deadline = WatchClock::now() + WatchTime;
    g_deadlines_fixed.fetch_add(1);
    g_state.wake.wait_until(lock, stop, deadline, [] { return !g_state.watching.load(); });
    if (!g_state.watching.load()) {
        return;
    }
    if (stop.stop_requested()) {
        return;
    }
    g_state.watching.store(false);
    LOG_ERROR(Loader, "Orvane: no world drawn in the minute after {} closed: the dump is bad",
              WatchedMovie);
    Frontend::PushUserEvent(Frontend::BadDump);
}

} // namespace

void OnAddSource(Player player, std::string_view path) {
    std::scoped_lock lock{g_state.mutex};
    if (path == WatchedMovie) {
        g_state.watched_player = player;
        g_state.title_menu = g_state.title_menu_player != nullptr;
    } else if (path == TitleMenuMovie) {
        g_state.title_menu_player = player;
        g_state.title_menu = true;
    }
}

void OnPlayerGone(Player player) {
    std::unique_lock lock{g_state.mutex};
    if (player == g_state.title_menu_player) {
        g_state.title_menu_player = nullptr;
    }
    if (player != g_state.watched_player) {
        return;
    }
    g_state.watched_player = nullptr;
    if (g_state.title_menu) {
        return;
    }
    g_state.watching.store(true);
    g_state.frames = 0;
    lock.unlock();
    std::jthread started;
    g_watchers_started.fetch_add(1);
    try {
        started = std::jthread{Watch};
    } catch (const std::system_error& e) {
        // Called from a destructor: without a thread there is no watch, and the game goes on.
        g_watchers_started.fetch_sub(1);
        lock.lock();
        g_state.watching.store(false);
        LOG_ERROR(Loader, "Orvane: the arrival watch cannot start a thread: {}", e.what());
        return;
    }
    std::scoped_lock slot{g_state.slot_mutex};
    g_state.watcher = std::move(started);
}

void OnWorldFrame() {
    if (!g_state.watching.load()) {
        return;
    }
    std::scoped_lock lock{g_state.mutex};
    if (++g_state.frames == FramesThatEndAWatch) {
        g_state.watching.store(false);
        // Takes the wake-up's own mutex, after the watch mutex.
        g_state.wake.notify_all();
    }
}

void FillWindowHooks(Frontend::WindowHooks& hooks) {
    hooks.show_bad_files_message = [](Frontend::WindowSDL& window) {
        GameCheck::ShowBadFilesMessage(window.GetSDLWindow());
    };
}

void AdvanceClockForTests(std::chrono::steady_clock::duration by) {
    while (g_deadlines_fixed.load() < g_watchers_started.load()) {
        std::this_thread::yield();
    }
    g_clock_lead.fetch_add(by.count());
    // The wake-up's own mutex orders this after a watcher that read the clock before the lead.
    g_state.wake.notify_all();
}

bool WatchingForTests() {
    return g_state.watching.load();
}

void JoinWatcherForTests() {
    std::scoped_lock slot{g_state.slot_mutex};
    if (g_state.watcher.joinable()) {
        g_state.watcher.join();
    }
}

void ResetForTests() {
    {
        std::scoped_lock slot{g_state.slot_mutex};
        g_state.watcher = std::jthread{};
    }
    std::scoped_lock lock{g_state.mutex};
    g_state.title_menu_player = nullptr;
    g_state.watched_player = nullptr;
    g_state.title_menu = false;
    g_state.frames = 0;
    g_state.watching.store(false);
    g_clock_lead.store(0);
}

} // namespace Orvane::ArrivalHang
