#include "core/libraries/qln_online/online_session.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/libraries/qln_online/online_client.h"
#include "core/libraries/qln_online/qln_online.h"
#include "sdl_window/render_glue.h"

namespace Libraries::QlnOnline {

namespace {

constexpr const char* BoxTitle = "Quillon Online";

std::atomic<bool> g_sign_in_done{false};
std::atomic<bool> g_first_request_done{false};
std::atomic<bool> g_warning_given{false};
std::atomic<std::thread::id> g_registering_thread{};

// The session's threads are detached; tests wait for them so that none outlives its test.
std::mutex g_workers_mutex;
std::condition_variable g_workers_done;
int g_workers = 0;

template <class Work>
void StartWorker(Work work) {
    {
        std::lock_guard lock{g_workers_mutex};
        ++g_workers;
    }
    std::thread([work = std::move(work)] {
        work();
        std::lock_guard lock{g_workers_mutex};
        --g_workers;
        g_workers_done.notify_all();
    }).detach();
}

std::mutex g_box_mutex;
Session::MessageBox g_box;
std::function<void(const std::string&)> g_before_recheck;

bool HasPlayerHeader(const HeaderList& headers) {
    return std::any_of(headers.begin(), headers.end(),
                       [](const auto& header) { return header.first == "X-QLN-Player"; });
}

void ShowBox(int icon, const std::string& text) {
    Session::MessageBox box;
    {
        std::lock_guard lock{g_box_mutex};
        box = g_box;
    }
    if (box) {
        box(icon, BoxTitle, text);
        return;
    }
    switch (icon) {
    case 1:
        Frontend::RenderGlue::ShowErrorBox(BoxTitle, text.c_str());
        break;
    case 2:
        Frontend::RenderGlue::ShowWarningBox(BoxTitle, text.c_str());
        break;
    default:
        Frontend::RenderGlue::ShowInfoBox(BoxTitle, text.c_str());
        break;
    }
}

// Moves exactly `size` bytes at `offset` with pread or pwrite; false when fewer moved.
template <typename Byte, typename Call>
bool Transfer(int fd, Byte* data, std::size_t size, off_t offset, Call call) {
    while (size > 0) {
        const ssize_t n = call(fd, data, size, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

bool ReadAt(int fd, void* out, std::size_t size, off_t offset) {
    return Transfer(fd, static_cast<std::uint8_t*>(out), size, offset, ::pread);
}

bool WriteAt(int fd, const void* data, std::size_t size, off_t offset) {
    return Transfer(fd, static_cast<const std::uint8_t*>(data), size, offset, ::pwrite);
}

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

} // namespace

std::int32_t ParseBanDays(const std::string& value) {
    std::int32_t days = 0;
    for (std::size_t i = 0; days <= 99999 && i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9') {
            return 0;
        }
        days = days * 10 + (value[i] - '0');
    }
    return days;
}

std::string StatusMessage(const ServerStatus& status) {
    switch (status.kind) {
    case ServerStatus::Outdated:
        return "Your version of Orvane is outdated, please update to the latest version to access "
               "network services.";
    case ServerStatus::Banned: {
        std::string text = "You have been banned from the online server.";
        if (status.days >= 1) {
            text += " Time remaining: " + std::to_string(status.days) +
                    (status.days == 1 ? " day." : " days.");
        }
        return text + " The game will continue without online features.";
    }
    case ServerStatus::Maintenance:
        return "The online server is temporarily locked for maintenance testing. Online features "
               "are unavailable right now; the game will continue offline.";
    default:
        return {};
    }
}

namespace Session {

void Start() {
    g_registering_thread.store(std::this_thread::get_id());
    AddSignInListener(&OnSignIn);
}

void OnSignIn(std::int32_t user_id, bool signed_in) {
    if (!signed_in || user_id != CurrentUserId() || g_sign_in_done.exchange(true)) {
        return;
    }
    LOG_INFO(Lib_Http,
             "Quillon: user {} is signed in to vosNet; the trophies of this game are uploaded on "
             "that session",
             user_id);
    if (!IsOnlineEnabled()) {
        return;
    }
    if (std::this_thread::get_id() == g_registering_thread.load()) {
        Show(CheckClientGate(), true);
        return;
    }
    StartWorker([] { Show(CheckClientGate(), false); });
}

ServerStatus CheckClientGate() {
    const ExchangeResult result = Exchange(GetServerConfig(), "GET", "/clientgate?v=1",
                                           ServerHeaders(), {}, {}, ExchangeOptions{});
    ServerStatus status;
    if (!result.answer) {
        return status;
    }
    const Answer& answer = *result.answer;
    if (answer.status == 426) {
        status.kind = ServerStatus::Outdated;
    } else if (answer.status == 403) {
        const std::optional<std::string> banned = answer.Header("X-QLN-Banned");
        if (banned && !banned->empty()) {
            status.kind = ServerStatus::Banned;
            status.days = ParseBanDays(*banned);
        } else if (answer.Header("X-QLN-Gate") == std::optional<std::string>{"debug"}) {
            status.kind = ServerStatus::Maintenance;
        }
    }
    return status;
}

void Show(const ServerStatus& status, bool on_registering_thread) {
    if (status.kind == ServerStatus::None) {
        return;
    }
    const std::string text = StatusMessage(status);
    LOG_WARNING(Lib_Http, "Quillon: {}", text);
    if (!on_registering_thread) {
        return;
    }
    switch (status.kind) {
    case ServerStatus::Outdated:
        ShowBox(1, text);
        std::quick_exit(0);
    case ServerStatus::Banned:
        ShowBox(2, text);
        break;
    default:
        ShowBox(3, text);
        break;
    }
}

void OnRequest() {
    if (!IsOnlineEnabled()) {
        return;
    }
    if (HasOnlineId()) {
        if (!g_first_request_done.exchange(true)) {
            const std::int32_t user = CurrentUserId();
            StartWorker([user] { UploadAvatar(user); });
            StartWorker([user] { CheckCurrency(user); });
        }
    } else if (!g_warning_given.exchange(true)) {
        LOG_WARNING(Lib_Http, "Quillon: online play needs a vosNet sign-in");
    }
}

void UploadAvatar(std::int32_t) {
    const std::filesystem::path path =
        Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "qln_avatar.png";
    // Opened without blocking: a pipe or device under that name is no picture.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    struct stat info{};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size <= 0) {
        return;
    }
    if (static_cast<std::uint64_t>(info.st_size) > LargeAnswerBytes) {
        LOG_WARNING(Lib_Http, "Quillon: qln_avatar.png is larger than {} bytes, not uploaded",
                    LargeAnswerBytes);
        return;
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    if (!ReadAt(file.fd, bytes.data(), bytes.size(), 0)) {
        return;
    }
    const HeaderList headers = ServerHeaders();
    if (!HasPlayerHeader(headers)) {
        return;
    }
    const ExchangeResult result = Exchange(GetServerConfig(), "POST", "/uploadavatar", headers,
                                           bytes, "application/octet-stream", ExchangeOptions{});
    LOG_INFO(Lib_Http, "Quillon: avatar upload of {} bytes, status {}", bytes.size(),
             result.answer ? result.answer->status : -1);
}

bool LowerCurrency(const std::string& path, float server) {
    // One descriptor for the read, the check and the write. A file the player made read-only
    // is still read, and reported when it would need the write.
    Descriptor file{::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
    const bool writable = file.fd >= 0;
    if (!writable) {
        file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    struct stat info{};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > MaxSaveFileBytes) {
        return false;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    if (!ReadAt(file.fd, bytes.data(), bytes.size(), 0)) {
        return false;
    }
    const std::optional<CurrencyRecord> record = FindCurrencyRecord(bytes);
    if (!record) {
        return false;
    }
    if (!(record->value > server)) {
        LOG_INFO(Lib_Http, "Quillon: Ambrels in {}: {}, the server has {}", path, record->value,
                 server);
        return false;
    }
    {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock{g_box_mutex};
            hook = g_before_recheck;
        }
        if (hook) {
            hook(path);
        }
    }
    // The game may have saved since the read: write only over the same key and value.
    std::uint8_t now[8];
    const bool unchanged = ReadAt(file.fd, now, sizeof(now), static_cast<off_t>(record->offset)) &&
                           std::memcmp(now, bytes.data() + record->offset, sizeof(now)) == 0;
    if (!unchanged) {
        LOG_WARNING(Lib_Http, "Quillon: {} changed while it was checked, left alone", path);
        return false;
    }
    if (!writable || !WriteAt(file.fd, &server, sizeof(server), static_cast<off_t>(record->offset)) ||
        ::fdatasync(file.fd) != 0) {
        LOG_ERROR(Lib_Http, "Quillon: could not write {}", path);
        return false;
    }
    LOG_INFO(Lib_Http, "Quillon: Ambrels in {} lowered from {} to {}", path, record->value, server);
    return true;
}

void CheckCurrency(std::int32_t) {
    const HeaderList headers = ServerHeaders();
    if (!HasPlayerHeader(headers)) {
        return;
    }
    const ExchangeResult result =
        Exchange(GetServerConfig(), "GET", "/qlntoken", headers, {}, {}, ExchangeOptions{});
    if (!result.answer || result.answer->status != 200) {
        return;
    }
    const std::optional<std::int64_t> amount = ParseServerAmount(result.answer->body);
    if (!amount) {
        return;
    }
    const float server = static_cast<float>(*amount);
    const std::filesystem::path root =
        Common::FS::GetUserPath(Common::FS::PathType::SaveDataDir) /
        std::string{Common::ElfInfo::Instance().GameSerial()};
    std::error_code error;
    std::filesystem::recursive_directory_iterator it{root, error};
    for (; !error && it != std::filesystem::recursive_directory_iterator{}; it.increment(error)) {
        const std::filesystem::path& path = it->path();
        const std::string name = path.filename().string();
        if (name != "data0000.bin" && name != "data0001.bin") {
            continue;
        }
        std::error_code status_error;
        if (!std::filesystem::is_regular_file(path, status_error)) {
            continue;
        }
        LowerCurrency(Common::FS::PathToUtf8String(path), server);
    }
}

void SetMessageBoxForTest(MessageBox box) {
    std::lock_guard lock{g_box_mutex};
    g_box = std::move(box);
}

void SetBeforeCurrencyRecheckForTest(std::function<void(const std::string& path)> hook) {
    std::lock_guard lock{g_box_mutex};
    g_before_recheck = std::move(hook);
}

bool WaitForWorkersForTest(std::chrono::milliseconds limit) {
    std::unique_lock lock{g_workers_mutex};
    return g_workers_done.wait_for(lock, limit, [] { return g_workers == 0; });
}

void ResetForTest() {
    g_sign_in_done.store(false);
    g_first_request_done.store(false);
    g_warning_given.store(false);
}

} // namespace Session

} // namespace Libraries::QlnOnline
