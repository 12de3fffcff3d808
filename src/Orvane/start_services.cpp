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
#include "input/controller.h"
#include "input/light_bar.h"

namespace Orvane {

bool DebugFiles = false;

namespace StartReport {
void NoteParent(int, char**) {}
void LogLaunch() {}
void LogGpus() {}
void LogStart() {}
} // namespace StartReport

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

namespace Launcher {
bool Run() {
    return true;
}
} // namespace Launcher

} // namespace Orvane

void StartCudaForDlss() {}

namespace Libraries::UsbStorage {
std::filesystem::path GetStoragePath(int index) {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "mnt" /
           ("usb" + std::to_string(index));
}
} // namespace Libraries::UsbStorage

namespace Libraries::Net {
void StartDiscoveryResponder() {}
} // namespace Libraries::Net

namespace Orvane::Pads {
void RestoreLightBars() {
    Input::LightBar::Stop();
    Input::GameControllers::GetInstance()->ApplyUserColors();
}
} // namespace Orvane::Pads
