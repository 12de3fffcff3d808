/*
 * Small start-up helpers: a debug flag, a forwarder for CUDA's start, the USB folder path and the
 * reset of the pads' light bars.
 */
#include "Orvane/start_services.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/file_sys/fs.h"
#include "graphics/orvane/upscalers/dlss_ngx.h"
#include "input/controller.h"
#include "input/light_bar.h"

namespace Orvane {

bool DebugFiles = false;

} // namespace Orvane

void StartCudaForDlss() {
    Orvane::Dlss::StartCudaForDlss();
}

namespace Libraries::UsbStorage {
// Only builds the path, such as mnt/usb0 for index 0; no folder is created.
std::filesystem::path GetStoragePath(int index) {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "mnt" /
           ("usb" + std::to_string(index));
}
} // namespace Libraries::UsbStorage

namespace Orvane::Pads {
void RestoreLightBars() {
    // Effects stop first, since one still running could paint over the restored colours.
    Input::LightBar::Stop();
    Input::GameControllers::GetInstance()->ApplyUserColors();
}
} // namespace Orvane::Pads
