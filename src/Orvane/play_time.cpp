#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "Orvane/emulator.h"
#include "Orvane/play_time.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"

namespace Core {

namespace PlayTimeDetail {

constexpr std::string_view FileName = "play_time.txt";
// One short line per game ever played; a file far beyond that is no record of ours.
constexpr std::uint64_t MaxFileBytes = 4u << 20;

// The first space-separated word, as a stream would read it.
std::optional<std::string> FirstWord(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    if (!(in >> word)) {
        return std::nullopt;
    }
    return word;
}

std::optional<std::int64_t> ReadNumber(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

// "h:mm:ss" (any number of digits in each part) as seconds.
std::optional<std::int64_t> ReadTime(std::string_view text) {
    const auto first = text.find(':');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const auto second = text.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const auto hours = ReadNumber(text.substr(0, first));
    const auto minutes = ReadNumber(text.substr(first + 1, second - first - 1));
    const auto seconds = ReadNumber(text.substr(second + 1));
    // Bounded so that the sum below cannot overflow.
    constexpr std::int64_t Limit = std::int64_t{1} << 40;
    if (!hours || !minutes || !seconds || *hours > Limit || *minutes > Limit || *seconds > Limit) {
        return std::nullopt;
    }
    return *hours * 3600 + *minutes * 60 + *seconds;
}

// The serial's recorded total: the first of its lines whose time reads.
std::int64_t PreviousTotal(const std::vector<std::string>& lines, std::string_view serial) {
    for (const auto& line : lines) {
        std::istringstream in(line);
        std::string first;
        std::string second;
        if (!(in >> first >> second) || first != serial) {
            continue;
        }
        if (const auto total = ReadTime(second)) {
            return *total;
        }
    }
    return 0;
}

// Writes the whole text to a fresh file beside `path` and renames it over `path`, so a failed
// write never leaves a cut-off record.
bool ReplaceFile(const std::filesystem::path& path, std::string_view text) {
    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        LOG_ERROR(Loader, "Cannot create a temporary file beside {}: {}", path.string(),
                  std::strerror(errno));
        return false;
    }
    struct stat old_status {};
    if (::stat(path.c_str(), &old_status) == 0) {
        ::fchmod(fd, old_status.st_mode & 0777);
    }
    bool ok = Common::FS::WriteAll(fd, text);
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
        return true;
    }
    LOG_ERROR(Loader, "Cannot write {}: {}", path.string(), std::strerror(errno));
    ::unlink(temp.c_str());
    return false;
}

} // namespace PlayTimeDetail

void Emulator::UpdatePlayTime(std::string_view serial) {
    using namespace PlayTimeDetail;
    if (serial.empty() || play_time_start == std::chrono::steady_clock::time_point{}) {
        return;
    }
    const auto path = Common::FS::GetUserPath(Common::FS::PathType::UserDir) / FileName;
    // A pipe there would hold the exit: what is no regular file, or far too large for one, is
    // neither read nor replaced, and the interval waits as for a failed write.
    const Common::FS::FileContents read = Common::FS::ReadRegularFile(path, MaxFileBytes);
    const bool unusable = !read && read.error.failure != Common::FS::FileFailure::Missing;
    if (unusable) {
        LOG_ERROR(Loader, "Cannot read {}: {}", path.string(), read.error.Text());
    } else if (!read) {
        const Common::FS::OpenedFile created =
            Common::FS::OpenRegularFile(path, O_WRONLY | O_CREAT);
        if (created.fd < 0) {
            LOG_ERROR(Loader, "Error opening play_time.txt");
            return;
        }
        ::close(created.fd);
    }

    const auto now = std::chrono::steady_clock::now();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(now - play_time_start).count();
    const auto previous_start = play_time_start;
    play_time_start = now;

    std::vector<std::string> lines;
    std::istringstream in(read.bytes);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(std::move(line));
    }

    const std::int64_t total = PreviousTotal(lines, serial) + elapsed;
    const std::string time_text =
        fmt::format("{:d}:{:02d}:{:02d}", total / 3600, (total % 3600) / 60, total % 60);
    const auto stamp = static_cast<std::int64_t>(std::time(nullptr));
    const std::string new_line = fmt::format("{} {} {}\n", serial, time_text, stamp);

    std::string text;
    bool found = false;
    for (const auto& line : lines) {
        if (FirstWord(line) == serial) {
            text += new_line;
            found = true;
        } else {
            text += line;
            text += '\n';
        }
    }
    if (!found) {
        text += new_line;
    }
    if (unusable || !ReplaceFile(path, text)) {
        // Kept for a later update, like a file that cannot be opened.
        play_time_start = previous_start;
        LOG_ERROR(Loader, "Playing time for {} could not be recorded: {} {}", serial, time_text,
                  stamp);
        return;
    }
    LOG_INFO(Loader, "Playing time for {}: {} {}", serial, time_text, stamp);
}

void PlayTimeLoop(std::stop_token stop, const std::string& serial,
                  std::chrono::steady_clock::duration period) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (true) {
        const auto deadline = std::chrono::steady_clock::now() + period;
        wake.wait_until(lock, stop, deadline, [] { return false; });
        if (stop.stop_requested()) {
            return;
        }
        lock.unlock();
        Emulator::GetInstance().UpdatePlayTime(serial);
        lock.lock();
    }
}

void PlayTimeThreadBody(std::stop_token stop, std::string serial) {
    PlayTimeLoop(stop, serial, std::chrono::seconds(60));
}

} // namespace Core
