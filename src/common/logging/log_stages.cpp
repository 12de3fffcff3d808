/*
 * Passes log lines on to further sinks, either through a queue emptied by a worker thread or
 * through a filter for repeats. In AsyncSink, log and flush both go through Push, which adds an
 * item under the mutex; Worker swaps the whole queue out and writes it with the mutex released.
 * DupFilterSink works on the logging thread, under the lock of its spdlog base class.
 */
#include "common/logging/log_stages.h"

#include <fmt/format.h>

namespace Common::Log {

AsyncSink::AsyncSink(std::vector<spdlog::sink_ptr> targets_) : targets(std::move(targets_)) {
    pending.reserve(QueueSize);
    worker = std::thread([this] { Worker(); });
}

AsyncSink::~AsyncSink() {
    {
        std::lock_guard lock{mutex};
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // going to sleep. The join then lasts until the queue is drained.
        stopping = true;
    }
    not_empty.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
}

void AsyncSink::Push(const spdlog::details::log_msg* msg) {
    std::unique_lock lock{mutex};
    if (pending.size() >= QueueSize) {
        ++producers_waiting;
        not_full.wait(lock, [this] { return pending.size() < QueueSize; });
        --producers_waiting;
    }
    if (msg != nullptr) {
        // log_msg only refers to its text, which may be gone once log returns; log_msg_buffer owns
        // a copy.
        pending.push_back(Item{spdlog::details::log_msg_buffer{*msg}, false});
    } else {
        pending.push_back(Item{{}, true});
    }
    // Waking costs a system call: only when the worker sleeps for good, or when the queue
    // fills faster than its naps allow.
    const bool wake = worker_waiting || pending.size() == QueueSize / 4;
    lock.unlock();
    if (wake) {
        not_empty.notify_one();
    }
}

void AsyncSink::log(const spdlog::details::log_msg& msg) {
    Push(&msg);
}

void AsyncSink::flush() {
    Push(nullptr);
}

// Lines are queued unformatted, and each target applies its own pattern.
void AsyncSink::set_pattern(const std::string&) {}

void AsyncSink::set_formatter(std::unique_ptr<spdlog::formatter>) {}

void AsyncSink::Worker() {
    // While lines keep coming the worker naps briefly instead of being woken for each one;
    // after a quiet spell it sleeps until a logging thread wakes it.
    constexpr auto kNap = std::chrono::milliseconds(2);
    constexpr int kNapsBeforeSleep = 50;
    std::vector<Item> batch;
    batch.reserve(QueueSize);
    int quiet_naps = 0;
    for (;;) {
        {
            std::unique_lock lock{mutex};
            while (pending.empty() && !stopping) {
                // Fifty naps of 2 ms make about 100 ms without a line before the worker waits for
                // a wake-up.
                if (quiet_naps < kNapsBeforeSleep) {
                    ++quiet_naps;
                    not_empty.wait_for(lock, kNap);
                } else {
                    worker_waiting = true;
                    not_empty.wait(lock, [this] { return !pending.empty() || stopping; });
                    worker_waiting = false;
                }
            }
            if (!pending.empty()) {
                quiet_naps = 0;
            }
            // Empty at this point means stopping is set, so nothing is left to deliver.
            if (pending.empty()) {
                return;
            }
            // Swapping keeps the lock short; the targets are written without it.
            batch.swap(pending);
            if (producers_waiting > 0) {
                not_full.notify_all();
            }
        }
        for (const Item& item : batch) {
            for (const auto& target : targets) {
                if (item.is_flush) {
                    target->flush();
                } else if (target->should_log(item.msg.level)) {
                    target->log(item.msg);
                }
            }
        }
        // Keeps the capacity, so the next swap hands the producers a buffer that is already
        // allocated.
        batch.clear();
    }
}

DupFilterSink::DupFilterSink(std::chrono::milliseconds window_,
                             std::vector<spdlog::sink_ptr> targets_)
    : window(window_), targets(std::move(targets_)) {}

void DupFilterSink::sink_it_(const spdlog::details::log_msg& msg) {
    const std::string_view payload{msg.payload.data(), msg.payload.size()};
    // last_time stays at the last delivered line. With a 5000 ms window, a line at 0 s is repeated
    // at 1 s and 4 s and held; at 6 s it passes, after "Skipped 2 duplicate messages..".
    if (have_last && payload == last_payload && msg.time - last_time <= window) {
        ++skipped;
        skipped_level = msg.level;
        return;
    }
    if (skipped > 0) {
        const std::string summary = fmt::format("Skipped {} duplicate messages..", skipped);
        spdlog::details::log_msg note{msg.time, msg.source, msg.logger_name, skipped_level,
                                      summary};
        for (const auto& target : targets) {
            target->log(note);
        }
        skipped = 0;
    }
    for (const auto& target : targets) {
        target->log(msg);
    }
    last_payload.assign(payload);
    last_time = msg.time;
    have_last = true;
}

// Leaves a pending skip count alone; the summary waits for the next line that passes.
void DupFilterSink::flush_() {
    for (const auto& target : targets) {
        target->flush();
    }
}

} // namespace Common::Log
