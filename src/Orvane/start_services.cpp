#include "Orvane/start_services.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "input/controller.h"
#include "input/light_bar.h"

namespace Orvane {

bool DebugFiles = false;

namespace GameCheck {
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
