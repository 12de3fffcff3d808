#include "common/logging/log_file_sink.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

namespace Common::Log {

LogFileSink::LogFileSink(const std::filesystem::path& path, std::uint64_t limit_) {
    flusher = std::jthread([this](std::stop_token stop) { FlusherLoop(stop); });
    std::lock_guard lock{mutex_};
    Open(path, true, limit_);
}

LogFileSink::~LogFileSink() {
    flusher.request_stop();
    if (flusher.joinable()) {
        flusher.join();
    }
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
}

void LogFileSink::Reopen(const std::filesystem::path& path, bool append, std::uint64_t limit_,
                         bool arm_cut) {
    std::lock_guard lock{mutex_};
    if (arm_cut) {
        cut_enabled = true;
    }
    Open(path, append, limit_);
}

bool LogFileSink::IsOpen() {
    std::lock_guard lock{mutex_};
    return file != nullptr;
}

std::uint64_t LogFileSink::Written() {
    std::lock_guard lock{mutex_};
    return written;
}

void LogFileSink::Open(const std::filesystem::path& path, bool append, std::uint64_t limit_) {
    if (file != nullptr) {
        std::fclose(file);
        file = nullptr;
    }
    limit = limit_;

    std::error_code ec;
    bool size_known = true;
    std::uint64_t size = 0;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    if (!ec) {
        if (std::filesystem::is_regular_file(path, ec)) {
            size = std::filesystem::file_size(path, ec);
        }
    }
    if (ec) {
        size_known = false;
        size = 0;
    }

    const char* mode = "ab";
    if (!append) {
        mode = "wb";
        size = 0;
    } else if (!size_known) {
        // Appending was asked for: an old log whose size we could not read is kept, not
        // truncated. The count then starts from zero, so the cap errs towards a larger file.
        mode = "ab";
    } else if (cut_enabled && size > (limit >> 1)) {
        mode = "wb";
        size = 0;
    }

    file = std::fopen(path.c_str(), mode);
    written = file != nullptr ? size : 0;
    head_fixed = false;
    head_size = 0;
    dropped_total = 0;
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (file != nullptr) {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (cut_enabled || written < limit) {
            std::fwrite(formatted.data(), 1, formatted.size(), file);
            const std::uint64_t before = written;
            written += formatted.size();
            if (cut_enabled) {
                if (!head_fixed && written >= (limit >> 2)) {
                    head_size = written <= (limit >> 1) ? written : before;
                    head_fixed = true;
                }
                if (written > limit) {
                    Cut();
                }
            }
        }
    }
    if (msg.level >= spdlog::level::err && file != nullptr) {
        std::fflush(file);
    }
}

void LogFileSink::flush_() {
    if (file != nullptr) {
        std::fflush(file);
    }
}

void LogFileSink::Cut() {
    std::fflush(file);
    if (::ftruncate(::fileno(file), static_cast<off_t>(head_size)) != 0) {
        // The file still holds everything: stop writing rather than let the count and the
        // file drift apart, and say so once in the file itself.
        static constexpr char kNotice[] =
            "[Log] <Error> Orvane: the log could not be cut; no further lines are written\n";
        std::fwrite(kNotice, 1, sizeof(kNotice) - 1, file);
        std::fclose(file);
        file = nullptr;
        return;
    }
    std::fseek(file, 0, SEEK_END);
    dropped_total += written - head_size;
    written = head_size;
    const std::string notice = fmt::format(
        "[Log] <Warning> Orvane: the log is cut here: {:.1f} MB of lines left out to keep it "
        "under {:.1f} MB{}",
        static_cast<double>(dropped_total) / 1048576.0, static_cast<double>(limit) / 1048576.0,
        "\n");
    std::fwrite(notice.data(), 1, notice.size(), file);
    written += notice.size();
}

void LogFileSink::FlusherLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock{flusher_mutex};
            flusher_cv.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
        }
        flush();
    }
}

} // namespace Common::Log
