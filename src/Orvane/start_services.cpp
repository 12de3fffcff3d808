#include "Orvane/start_services.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"

namespace Orvane {

bool DebugFiles = false;

namespace Catcher {
bool enabled = false;

int RunOutside(std::uint32_t) {
    return 0;
}
void InstallCrashHandlers(const std::filesystem::path&) {}
void StartOutsideWatcher(const std::filesystem::path&) {}
} // namespace Catcher

namespace CatcherMarks {
bool max_mode = false;
} // namespace CatcherMarks

namespace DeviceLost {
namespace {
std::atomic<bool> g_trace_on{false};
}

bool LastRunLostDevice(const std::filesystem::path& log_file) {
    static constexpr std::string_view Marker = "Orvane: the device is lost";
    std::ifstream in{log_file, std::ios::binary};
    if (!in) {
        return false;
    }
    // Pieces overlap by the marker's length so a marker split between two reads is found.
    std::string carry;
    std::string piece(1 << 20, '\0');
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) {
            break;
        }
        carry.append(piece.data(), got);
        if (carry.find(Marker) != std::string::npos) {
            return true;
        }
        carry.erase(0, carry.size() > Marker.size() ? carry.size() - Marker.size() : 0);
    }
    return false;
}

void TurnOnTrace(std::string_view reason) {
    g_trace_on = true;
    LOG_INFO(Render_Vulkan, "Orvane: GPU pass trace on ({})", reason);
}

bool TraceOn() {
    return g_trace_on;
}
} // namespace DeviceLost

namespace StartReport {
void NoteParent(int, char**) {}
void LogLaunch() {}
void LogGpus() {}
void LogStart() {}
} // namespace StartReport

namespace DumpReference {
void Write() {}
} // namespace DumpReference

namespace StartError {
void Guard(std::string_view step_description, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        LOG_TELL_USER(Loader, Critical, "Orvane: the start failed while {}: {}", step_description,
                      e.what());
        std::quick_exit(1);
    }
}
} // namespace StartError

namespace GameCheck {
bool HoldUserFolder() {
    const std::filesystem::path& folder = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
    // Kept open for the process's life: closing it would drop the lock.
    static int held = -1;
    if (held >= 0) {
        return true;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        held = fd;
        return true;
    }
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) {
        return true;
    }
    const std::string shown = Common::FS::PathToUtf8String(folder);
    LOG_WARNING(Loader, "Orvane: another copy of the game runs from {}; this one closes", shown);
    std::fprintf(stderr, "Quillon is already running.\n");
    return false;
}

std::filesystem::path AskFolder() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    std::filesystem::path folder = settings->general.game_directory.Get(settings->config_mode);
    if (folder.empty()) {
        LOG_TELL_USER(Loader, Error, "No game folder is set: pass --game <folder>");
    }
    return folder;
}
} // namespace GameCheck

namespace Settings {
namespace {
std::mutex g_values_mutex;
Values g_values;
} // namespace

Values Get() {
    std::scoped_lock lk{g_values_mutex};
    return g_values;
}

bool Change(const std::function<void(Values&)>& change) {
    std::scoped_lock lk{g_values_mutex};
    Values copy = g_values;
    change(copy);
    g_values = copy;
    return true;
}
} // namespace Settings

namespace Launcher {
bool Run() {
    return true;
}
} // namespace Launcher

} // namespace Orvane

namespace PromptPacks {
void InstallBundled() {}
} // namespace PromptPacks

void StartCudaForDlss() {}

namespace Libraries::UsbStorage {
std::filesystem::path GetStoragePath(int index) {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "mnt" /
           ("usb" + std::to_string(index));
}
} // namespace Libraries::UsbStorage

namespace Libraries::SaveData::Backup {
void StopThread() {}
} // namespace Libraries::SaveData::Backup

namespace Libraries::Net {
void StartDiscoveryResponder() {}
} // namespace Libraries::Net

namespace Orvane::Pads {
void RestoreLightBars() {}
} // namespace Orvane::Pads
