// The shared record of the running game: the host threads that run guest code, pausing and
// resuming all of them, and the frame counter and timing the overlay shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

namespace Core::Devtools {

class RunState {
public:
    // The one instance: made before main, never destroyed.
    static RunState& Instance();

    RunState() = default;
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;

    // The guest thread start routine calls this first thing on its new host thread, and
    // RemoveCurrentThread before that host thread ends.
    void AddCurrentThread();
    void RemoveCurrentThread();

    // Stops every listed guest thread with SIGVTALRM; a listed caller parks last, once the list
    // lock is free, until the SIGVTALRM of the next Resume. Nothing happens while already paused.
    void Pause();
    // Lets every thread the pause stopped go and moves the process clock's start forward by the
    // pause, so process time does not advance over it. Nothing happens while running.
    void Resume();
    bool IsPaused() const {
        return paused.load(std::memory_order_acquire);
    }

    // Short texts for the developer overlay, which takes the oldest after showing it. Whoever
    // touches the queue holds messages_lock.
    std::deque<std::string> messages;
    std::mutex messages_lock;

    // Once per presented frame.
    std::atomic<std::int32_t> frame_count{0};
    // Written by the overlay thread only.
    float frames_per_second = 1.0f / 60.0f;
    float frame_time = 0.0f;

    // The renderer's: the size it draws the scene at and the picture's size; zero while unknown.
    std::atomic<std::uint32_t> game_width{0};
    std::atomic<std::uint32_t> game_height{0};
    std::atomic<std::uint32_t> output_width{0};
    std::atomic<std::uint32_t> output_height{0};
    std::atomic<bool> fsr_on{false};

private:
    std::mutex thread_list_lock;
    std::vector<pthread_t> guest_threads;
    // The threads the current pause stopped, the park count before it signalled them and how
    // many it signalled.
    std::vector<pthread_t> stopped_threads;
    std::uint64_t parks_before_pause = 0;
    std::uint64_t signalled_threads = 0;
    // A listed caller of Pause parks itself and is woken outside the signal handler.
    pthread_t self_parked{};
    bool has_self_parked = false;
    // The same for the threads the last resume let go.
    std::uint64_t wakes_before_resume = 0;
    std::uint64_t woken_threads = 0;
    std::atomic<bool> paused{false};
    std::uint64_t pause_start = 0;
};

} // namespace Core::Devtools
