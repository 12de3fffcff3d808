#include "common/logging/log_file_sink.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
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
    written = 0;
    head_fixed = false;
    head_size = 0;
    dropped_total = 0;

    std::error_code ec;
    if (path.has_parent_path()) {
        // A failure shows in the open right after.
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    // Without O_NONBLOCK a pipe here would hold the start until something reads it.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        // ENXIO: a pipe that nothing reads (or a device that is not there).
        ReportOpenFailure(path, errno == ENXIO ? std::string{"not a regular file"}
                                               : std::generic_category().message(errno));
        return;
    }
    // The old size is read on the descriptor that was opened, so it is this file's.
    struct stat info {};
    const bool size_known = ::fstat(fd, &info) == 0;
    // A pipe or a socket would stall every logging thread once its reader falls behind; a
    // device such as /dev/null is taken.
    if (size_known && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
        ::close(fd);
        ReportOpenFailure(path, "not a regular file");
        return;
    }
    if (const int flags = ::fcntl(fd, F_GETFL); flags != -1) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    const bool regular = size_known && S_ISREG(info.st_mode);
    std::uint64_t size = regular ? static_cast<std::uint64_t>(info.st_size) : 0;

    // Appending was asked for: an old log whose size could not be read is kept, not truncated.
    // The count then starts from zero, so the cap errs towards a larger file.
    const bool start_over = !append || (size_known && cut_enabled && size > (limit >> 1));
    const bool truncated = start_over && (regular || !size_known) && ::ftruncate(fd, 0) == 0;
    if (truncated) {
        size = 0;
    }

    file = ::fdopen(fd, "a");
    if (file == nullptr) {
        ReportOpenFailure(path, std::generic_category().message(errno));
        ::close(fd);
        return;
    }
    reported_failure.clear();
    written = size;

    // The first reopen for the game: lines from before it that a fresh file would lose come
    // first, so the reasons for what the start did stay in the log.
    if (cut_enabled && !early_lines_done) {
        if (truncated && !early_lines.empty()) {
            std::fwrite(early_lines.data(), 1, early_lines.size(), file);
            written += early_lines.size();
        }
        early_lines_done = true;
        std::string{}.swap(early_lines);
    }
}

void LogFileSink::ReportOpenFailure(const std::filesystem::path& path, std::string_view reason) {
    // Nothing else would tell: the lines still reach the console, but the file stays empty.
    std::string text =
        fmt::format("Orvane: the log cannot be written to {}: {}\n", path.string(), reason);
    if (text != reported_failure) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        reported_failure = std::move(text);
    }
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (file != nullptr) {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (!cut_enabled && !early_lines_done && msg.level >= spdlog::level::warn &&
            early_lines.size() + formatted.size() <= MaxEarlyLines) {
            early_lines.append(formatted.data(), formatted.size());
        }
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

void LogFileSink::FlushAlongside(std::weak_ptr<spdlog::sinks::sink> other) {
    std::lock_guard lock{flusher_mutex};
    flushed_alongside = std::move(other);
}

void LogFileSink::FlusherLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::shared_ptr<spdlog::sinks::sink> other;
        {
            std::unique_lock lock{flusher_mutex};
            flusher_cv.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
            other = flushed_alongside.lock();
        }
        flush();
        if (other) {
            other->flush();
        }
    }
}

} // namespace Common::Log
