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
#include "core/file_format/psf.h"
#include "core/file_sys/fs.h"
#include "core/file_sys/game_file.h"
#include "core/game_check/game_patches.h"
#include "input/controller.h"
#include "input/light_bar.h"

namespace Orvane {

bool DebugFiles = false;

namespace GameCheck {
namespace {

// A parameter file is a few kilobytes; anything near this is damage.
constexpr std::uint64_t MaxParamBytes = 1ull << 20;

// A title of the built-in patch list; a list that does not parse supports none.
bool IsSupportedTitle(std::string_view title_id) {
    const std::vector<std::string> titles = GamePatches::SupportedTitleIds();
    return std::find(titles.begin(), titles.end(), title_id) != titles.end();
}

// The TITLE_ID of a dump folder or ".zar" archive. An archive refused here is not told: the
// start that follows tells it once.
std::optional<std::string> TitleIdOf(const std::filesystem::path& dump) {
    std::string refused;
    const auto backend = Core::FileSys::OpenZarBackend(dump, true, &refused);
    if (!backend) {
        return std::nullopt;
    }
    const auto bytes = backend->ReadWholeFile("sce_sys/param.sfo", MaxParamBytes);
    PSF param;
    if (!bytes || !param.Open(*bytes)) {
        return std::nullopt;
    }
    const auto title_id = param.GetString("TITLE_ID");
    return title_id ? std::optional<std::string>{*title_id} : std::nullopt;
}

// "<name>-patch" beside the game, as a folder or a ".zar" archive, when it is of the same title.
std::optional<std::filesystem::path> UpdateBeside(const std::filesystem::path& game,
                                                  std::string_view title_id) {
    const std::filesystem::path name =
        Core::FileSys::IsZarFile(game) ? game.stem() : game.filename();
    std::filesystem::path update = game.parent_path() / (name.string() + "-patch");
    std::error_code error;
    if (!std::filesystem::is_directory(update, error)) {
        update += ".zar";
        if (!Core::FileSys::IsZarFile(update)) {
            return std::nullopt;
        }
    }
    if (TitleIdOf(update) != title_id) {
        return std::nullopt;
    }
    return update;
}

} // namespace

std::optional<DumpFolder> AskFolder() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const std::filesystem::path given =
        settings->general.game_directory.Get(settings->config_mode);
    if (given.empty()) {
        LOG_TELL_USER(Loader, Error, "No game folder is set: pass --game <folder>");
        return std::nullopt;
    }
    const auto title_id = TitleIdOf(given);
    if (!title_id || !IsSupportedTitle(*title_id)) {
        return DumpFolder{given};
    }
    // Named without a trailing separator, for the messages and the update beside it.
    const std::filesystem::path game = given.has_filename() ? given : given.parent_path();
    return Check(*title_id, game, UpdateBeside(game, *title_id), {});
}
} // namespace GameCheck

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
