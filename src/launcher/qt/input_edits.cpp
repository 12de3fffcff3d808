/*
 * Gives the Setup dialog its picture of the player's input files and carries the edits back to
 * them. LoadInputFiles fills the dialog's record from copies in a scratch folder, and for hotkeys
 * and trophy list keys it keeps the values as read beside the values as edited. The editors store
 * an accepted result in that record, where the InUse functions look before they turn to the file.
 * WriteInputFiles has to run after LoadInputFiles, because it compares with what was read and
 * writes to the file name recorded then; a family without a change is not written.
 */
#include "launcher/qt/input_edits.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <span>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QSlider>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/game_check/game_check.h"
#include "input/game_functions.h"
#include "input/pad_remap.h"
#include "launcher/qt/binding_dialogs.h"
#include "launcher/qt/controller_tab.h"
#include "launcher/qt/setup_dialog.h"

namespace Orvane::Launcher {
namespace {

// Bindings compare by their names: "l3, r3" as captured is the "l3,r3" the file was read as.
bool SameBindings(std::span<const std::string> a, std::span<const std::string> b) {
    // The four-iterator form compares the lengths too, so lists of different size are unequal and
    // neither is read past its end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const std::string& x, const std::string& y) {
                          return NormaliseLine(x) == NormaliseLine(y);
                      });
}

// The process id and a '-' follow this prefix. MakeScratchFolder writes that layout and
// RemoveStaleScratchFolders parses it, so the two must change together.
constexpr std::string_view ScratchPrefix = "orvane-setup-";

// The copies of a run that was ended with the dialog open: named after a process that is gone,
// and this user's own folders.
void RemoveStaleScratchFolders(const std::filesystem::path& base) {
    // An error from the iterator ends the scan without a report: a folder left behind now can
    // still be removed by a later run.
    std::error_code error;
    for (std::filesystem::directory_iterator it{base, error};
         !error && it != std::filesystem::directory_iterator{}; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(ScratchPrefix, 0) != 0) {
            continue;
        }
        // In "orvane-setup-1234-AbCdEf" the parse yields 1234 and stops at the second '-'. A name
        // that ends after the digits fails the same test, since `end` then points at the string's
        // terminating zero.
        pid_t owner = 0;
        const char* digits = name.data() + ScratchPrefix.size();
        const auto [end, parsed] = std::from_chars(digits, name.data() + name.size(), owner);
        struct stat info {};
        // The order matters. Zero and negative ids are turned away before kill, which would take
        // them for process groups, and errno is read directly after kill has failed. Only ESRCH
        // proves that the process is gone; EPERM means it runs under another user. lstat looks at
        // the entry itself, so a symbolic link does not count as a folder.
        if (parsed != std::errc{} || *end != '-' || owner <= 0 || owner == ::getpid() ||
            ::kill(owner, 0) == 0 || errno != ESRCH || ::lstat(it->path().c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
            continue;
        }
        std::error_code removed;
        std::filesystem::remove_all(it->path(), removed);
    }
}

// Clears out stale folders first, then makes a new one. A null result is no fatal error:
// LoadInputFiles then reads the player's files in place.
std::shared_ptr<const ScratchFolder> MakeScratchFolder() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        base = "/tmp";
    }
    RemoveStaleScratchFolders(base);
    std::string pattern =
        (base / (std::string{ScratchPrefix} + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in `pattern` itself, so after the call the string
    // holds the real path. It creates the folder with access for its owner alone.
    if (::mkdtemp(pattern.data()) == nullptr) {
        LOG_WARNING(Frontend, "No folder for the Setup dialog's copies of the input files in {}",
                    Common::FS::PathToUtf8String(base));
        return nullptr;
    }
    auto scratch = std::make_shared<ScratchFolder>();
    scratch->path = pattern;
    return scratch;
}

// Copies the player's input file `name` into `scratch`; false when it is there but cannot be
// used (what the game refuses too), true when it was copied or is missing.
bool CopyInputFile(const std::filesystem::path& own, const std::filesystem::path& scratch,
                   const std::string& name) {
    const std::string file = name + ".ini";
    const Common::FS::FileContents read =
        Common::FS::ReadRegularFile(own / file, Input::MaxInputFileBytes);
    if (!read) {
        // Missing counts as success because Input::PrepareInputConfigFile runs next on the scratch
        // folder; any other read failure makes the caller record an empty path instead.
        return read.error.failure == Common::FS::FileFailure::Missing;
    }
    // O_EXCL refuses a name that already exists in the scratch folder, so a copy is not written
    // over another one.
    const Common::FS::OpenedFile copy =
        Common::FS::OpenRegularFile(scratch / file, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (copy.fd < 0) {
        return false;
    }
    const bool written = Common::FS::WriteAll(copy.fd, read.bytes);
    ::close(copy.fd);
    return written;
}

} // namespace

std::string GameInputName() {
    const auto store = EmulatorSettingsImpl::GetInstance();
    if (store->input.use_unified_input_config.Get(store->config_mode)) {
        return "default";
    }
    // Before a dump passed its check there is no game id: the unified file stands in.
    const std::string id = GameCheck::CheckedTitleId();
    // The id becomes part of a file name, so one that is not a plain name, an empty one among
    // them, falls back to "default".
    return Input::IsPlainInputFileName(id) ? id : "default";
}

// Runs when the last shared_ptr to the folder goes. The error_code overload keeps a failed removal
// from throwing out of a destructor.
ScratchFolder::~ScratchFolder() {
    std::error_code error;
    std::filesystem::remove_all(path, error);
}

void LoadInputFiles(Dialog& dialog) {
    InputEdits& input = dialog.input;
    // The name is recorded once, so WriteInputFiles later addresses the same file that was read
    // here, even if the settings that choose it have changed since.
    input.gameName = GameInputName();
    input.scratch = MakeScratchFolder();
    if (input.scratch) {
        const std::filesystem::path& scratch = input.scratch->path;
        const std::filesystem::path own = Input::InputConfigFolder();
        const bool game = CopyInputFile(own, scratch, input.gameName);
        // The game's own file is made from default.ini when it is missing.
        if (input.gameName != "default") {
            // The result is ignored: this copy only serves as the source for the game's file,
            // whose own result in `game` decides whether the dialog can use it.
            CopyInputFile(own, scratch, "default");
        }
        input.game =
            game ? Input::PrepareInputConfigFile(scratch, input.gameName) : std::filesystem::path{};
        input.global = CopyInputFile(own, scratch, "global")
                           ? Input::PrepareInputConfigFile(scratch, "global")
                           : std::filesystem::path{};
    } else {
        // Without a place for the copies the files are read as they are; missing ones read as
        // empty.
        input.game = Input::InputConfigFolder() / (input.gameName + ".ini");
        input.global = Input::InputConfigFolder() / "global.ini";
    }
    const Deadzones deadzones = ReadDeadzones(input.game);
    for (std::size_t i = 0; i < deadzones.pairs.size(); ++i) {
        // Flattens the pairs into the sliders' order: pair 1 fills positions 2 and 3, the right
        // stick's minimum and maximum. WriteInputFiles undoes this with the same index rule.
        input.deadzones[2 * i] = deadzones.pairs[i].first;
        input.deadzones[2 * i + 1] = deadzones.pairs[i].second;
    }
    input.swipe = ReadTouchpadSwipe(input.game);
    input.hotkeysRead = ReadHotkeyBindings(input.global);
    // Both lists start out equal; EditKeyBindings replaces only `hotkeys`, and the difference
    // between them is what later causes a write.
    input.hotkeys = input.hotkeysRead;
    const TrophyListHotkeys trophy = ReadTrophyListHotkeys(input.global);
    dialog.trophyKeysRead = {trophy.keyboard, trophy.controller};
    dialog.trophyKeys = dialog.trophyKeysRead;
}

void ShowDeadzones(Dialog& dialog, const std::array<int, 8>& values) {
    // Minimum first: the trigger coupling then never bends a valid pair.
    for (std::size_t i = 0; i < values.size(); ++i) {
        dialog.deadzones[i]->setValue(values[i]);
    }
}

std::array<int, 8> ShownDeadzones(const Dialog& dialog) {
    std::array<int, 8> shown{};
    for (std::size_t i = 0; i < shown.size(); ++i) {
        shown[i] = dialog.deadzones[i]->value();
    }
    return shown;
}

std::vector<std::string> KeyBindingsInUse(const Dialog& dialog) {
    return dialog.input.keys ? *dialog.input.keys : ReadKeyBindings(dialog.input.game);
}

PadMaps PadMapsInUse(const Dialog& dialog) {
    return dialog.input.buttons ? *dialog.input.buttons : ReadPadMaps(dialog.input.game);
}

void EditKeyBindings(Dialog& dialog) {
    // The editor works on a copy of the hotkeys, which reaches the record only together with
    // accepted keys. A cancelled dialog therefore leaves both families as they were.
    std::vector<std::string> hotkeys = dialog.input.hotkeys;
    auto keys = RunKeyBindings(dialog.window, KeyBindingsInUse(dialog),
                               static_cast<int>(dialog.settings.control_type),
                               PadMapsInUse(dialog), hotkeys, dialog.trophyKeys[0]);
    if (keys) {
        dialog.input.keys = std::move(*keys);
        dialog.input.hotkeys = std::move(hotkeys);
    }
}

void EditButtonBindings(Dialog& dialog) {
    auto maps = RunButtonBindings(dialog.window, PadMapsInUse(dialog),
                                  static_cast<int>(dialog.settings.control_type),
                                  PromptLayoutName(dialog.prompts[0]));
    if (maps) {
        dialog.input.buttons = std::move(*maps);
    }
}

void WriteInputFiles(Dialog& dialog) {
    InputEdits& input = dialog.input;
    // The player's files, made and completed by the input layer only when one is written.
    std::optional<std::filesystem::path> game;
    std::optional<std::filesystem::path> global;
    // Looks the file up at the first use and remembers it, so several families share one call to
    // GetInputConfigFile and an Ok without changes makes none.
    const auto game_file = [&] {
        if (!game) {
            game = Input::GetInputConfigFile(input.gameName);
        }
        return *game;
    };
    const auto global_file = [&] {
        if (!global) {
            global = Input::GetInputConfigFile("global");
        }
        return *global;
    };
    std::vector<InputLine> game_lines;
    const std::array<int, 8> shown = ShownDeadzones(dialog);
    // Compared with the record from opening, so the dead-zone lines are left alone unless a slider
    // differs. One changed slider rewrites the lines of all four pairs.
    if (shown != input.deadzones) {
        Deadzones deadzones;
        for (std::size_t i = 0; i < deadzones.pairs.size(); ++i) {
            deadzones.pairs[i] = {shown[2 * i], shown[2 * i + 1]};
        }
        game_lines = DeadzoneLines(deadzones);
    }
    if (dialog.swipe->isChecked() != input.swipe) {
        game_lines.push_back(TouchpadSwipeLine(dialog.swipe->isChecked()));
    }
    // Dead zones and the swipe switch go out in one rewrite. The writes below read the file
    // afresh, so they keep what this one stored, and a failure here does not hold them back.
    if (!game_lines.empty() && !UpdateInputLines(game_file(), game_lines)) {
        ShowWarning(dialog.window, "Controller", "The input config could not be saved.");
    }
    if (input.keys && !WriteKeyBindings(game_file(), *input.keys)) {
        ShowWarning(dialog.window, "Key Bindings", "The key bindings could not be saved.");
    }
    if (input.buttons && !WritePadMaps(game_file(), *input.buttons)) {
        ShowWarning(dialog.window, "Button Bindings", "The button bindings could not be saved.");
    }
    // The comparison ignores blanks, so hotkeys that differ only in spacing cause no write. The
    // trophy list keys below follow the same rule.
    if (!SameBindings(input.hotkeys, input.hotkeysRead) &&
        !UpdateInputLines(global_file(), HotkeyLines(input.hotkeys))) {
        ShowWarning(dialog.window, "Key Bindings", "The input config could not be saved.");
    }
    if (!SameBindings(dialog.trophyKeys, dialog.trophyKeysRead) &&
        !UpdateInputLines(global_file(),
                          TrophyListHotkeyLines(dialog.trophyKeys[0], dialog.trophyKeys[1]))) {
        ShowWarning(dialog.window, "Trophies", "The input config could not be saved.");
    }
}

} // namespace Orvane::Launcher
