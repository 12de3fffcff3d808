/*
 * Turns the Setup dialog's widgets into stored settings and back to defaults. On Ok a copy of the
 * working record is overwritten from the rows and saved, then StoreSettings fills the emulator's
 * store and the current user, and the input files are written last, before the window is accepted.
 * Set To Default changes only the widgets and the dialog's in-memory copies, so its values reach
 * the stores through a later Ok. ConnectSetupButtons ties these handlers to the buttons and the
 * language undo to the window's rejection.
 */
#include "launcher/qt/setup_save.h"

#include <algorithm>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>

#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/language/language.h"
#include "core/user_settings.h"
#include "input/controller.h"
#include "launcher/qt/art.h"
#include "launcher/qt/audio_devices.h"
#include "launcher/qt/controller_tab.h"
#include "launcher/qt/input_edits.h"
#include "launcher/qt/paths_tab.h"
#include "launcher/qt/setup_dialog.h"
#include "launcher/qt/style.h"

namespace Orvane::Launcher {
namespace {

// Maps a row to the table entry of the same index, so the combo must list its items in the table's
// order. Qt reports -1 when nothing is chosen; that, like an index past the table, gives nullopt
// and lets the caller keep its old value.
template <std::size_t N>
std::optional<std::uint32_t> Pick(const QComboBox* combo, const std::array<std::uint32_t, N>& from) {
    const int index = combo->currentIndex();
    if (index < 0 || static_cast<std::size_t>(index) >= N) {
        return std::nullopt;
    }
    return from[static_cast<std::size_t>(index)];
}

std::filesystem::path FromText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::filesystem::path{
        std::string{utf8.constData(), static_cast<std::size_t>(utf8.size())}};
}

std::string Utf8(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return {utf8.constData(), static_cast<std::size_t>(utf8.size())};
}

// The settings stores log why a save failed; the player is told it did.
void WarnUnsaved(Dialog& dialog, bool saved, const char* title, const char* text) {
    if (!saved) {
        ShowWarning(dialog.window, title, text);
    }
}

// Expects `values` to be filled already: a prompt index outside PromptChoices leaves the old
// prompt style in place. One of the two prompt rows is enough, as they show the same choice.
void ReadControls(const Dialog& dialog, Settings::Values& values) {
    values.mouse_foot_horizontal = static_cast<std::uint32_t>(dialog.mouseSpeeds[0]->value());
    values.mouse_foot_vertical = static_cast<std::uint32_t>(dialog.mouseSpeeds[1]->value());
    values.mouse_shift_horizontal = static_cast<std::uint32_t>(dialog.mouseSpeeds[2]->value());
    values.mouse_shift_vertical = static_cast<std::uint32_t>(dialog.mouseSpeeds[3]->value());
    const int prompt = dialog.prompts[0]->currentIndex();
    if (prompt >= 0 && static_cast<std::size_t>(prompt) < PromptChoices.size()) {
        values.prompts = std::string{PromptChoices[static_cast<std::size_t>(prompt)].value};
    }
    // The sensitivity sliders hold half the stored number: a slider at 50 is stored as 100, so
    // stored values written here are even. SetToDefaultClicked converts the other way with
    // SensitivityShown.
    const auto doubled = [&dialog](std::size_t i) {
        return static_cast<std::uint32_t>(dialog.sensitivities[i]->value()) * 2;
    };
    values.motion_sensitivity = doubled(0);
    values.camera_sensitivity = doubled(1);
    values.special_attack_camera_sensitivity = doubled(2);
    values.panther_camera_sensitivity = doubled(3);
    values.mouse_dpi = static_cast<std::uint32_t>(dialog.mouseDpi->value());
}

// Steps 2.1 to 2.13: the settings store and the users store; true when the game folder or the
// user-folder mode changed. `config_told`: the player already heard that config.json, which
// the store writes too, could not be saved.
bool StoreSettings(Dialog& dialog, bool config_told) {
    // The assignments below change the store in memory; the Save near the end writes them out, so
    // a new setting has to be assigned before it.
    const auto store = EmulatorSettingsImpl::GetInstance();
    // This is the free ReadDisplay, which returns a DisplayChoice; the member of the same name
    // returns a whole Settings::Values.
    const DisplayChoice display = ReadDisplay(dialog);
    // The language tried out in the dialog is already the current one, so storing Current() makes
    // it permanent.
    store->general.console_language.value = Language::Current();
    store->general.volume_slider.value = dialog.display.volume->value();
    const bool openal = dialog.display.audio_backend->currentIndex() == 1;
    store->audio.audio_backend.value = openal ? 1u : 0u;
    SetOutputDevices(openal, {display.main_device, display.speaker_device});
    store->general.trophy_popup_disabled.value = !dialog.trophyPopups->isChecked();

    // Only a line the player changed is stored: what it showed may be the command line's game,
    // which is this run's alone.
    const bool folder_changed = dialog.gameFolder->text() != dialog.gameFolderShown;
    if (folder_changed) {
        std::filesystem::path folder = FromText(dialog.gameFolder->text());
        // The launcher's own folder is stored as an empty path rather than spelled out.
        if (folder == Common::FS::GetExecutableDir()) {
            folder.clear();
        }
        // Compares with the value in effect for the store's config mode, so retyping the folder
        // already in force writes nothing. It still counts as a change in `folder_changed` and
        // still drops the command line's game.
        if (folder != store->general.game_directory.Get(store->config_mode)) {
            store->general.game_directory.value = folder;
        }
        DropCommandLineGame();
    }
    const bool global = dialog.dataModes[1]->isChecked();
    // Compared with the mode this run uses, not with what the row showed at opening, so choosing
    // the other mode and going back is no change.
    const bool mode_changed = global != Common::FS::IsGlobalUserFolder();
    if (mode_changed) {
        Common::FS::SetUserFolderModeEnv(global);
    }

    // Without a user the Online page has nowhere to go, and a chosen picture is not saved either.
    if (dialog.user != nullptr) {
        dialog.user->vosnet_npid = Utf8(dialog.onlineId->text());
        dialog.user->vosnet_password = Utf8(dialog.password->text());
        // Enabled follows from the two fields: an ID without a password, or the reverse, switches
        // it off.
        dialog.user->vosnet_enabled =
            !dialog.user->vosnet_npid.empty() && !dialog.user->vosnet_password.empty();
        WarnUnsaved(dialog, UserSettingsImpl::GetInstance()->Save(), "Online",
                    "The users could not be saved.");
        if (!dialog.avatar.isNull() && !SaveAvatar(dialog.avatar, AvatarPath())) {
            ShowWarning(dialog.window, "Profile Picture", "The profile picture could not be saved.");
        }
    }

    const auto& switches = MotionSwitches();
    // The table's order is the order of `dialog.motion`, which has room for six; a longer table
    // would read past that array.
    for (std::size_t i = 0; i < switches.size(); ++i) {
        switches[i].set(*store, dialog.motion[i]->isChecked(), false);
    }
    store->input.gyro_deadzone.value = dialog.gyroDeadzone->value();
    store->input.default_controller_id.value = dialog.pads.default_gamepad;
    // Save must stay on the left of ||, since the operator stops at the first true: with
    // `config_told` first, an earlier failure would skip this save altogether. As written it runs
    // in both cases and only the second warning is held back.
    WarnUnsaved(dialog, store->Save() || config_told, "Settings",
                "The settings could not be saved.");
    return folder_changed || mode_changed;
}

} // namespace

// Starts from the whole working record, so fields without a display row, and rows without a valid
// choice, keep their earlier values.
Settings::Values Dialog::ReadDisplay() const {
    Settings::Values values = settings;
    values.fullscreen = display.fullscreen->isChecked();
    values.exclusive_fullscreen = display.exclusive->isChecked();
    const int monitor = display.monitor->currentIndex();
    if (monitor >= 0 && static_cast<std::size_t>(monitor) < display.monitors.size()) {
        // The primary display stands for no fixed display.
        values.monitor = Launcher::ReadDisplay(*this).monitor;
    }
    const int size = display.resolution->currentIndex();
    const auto& sizes = display.modes.resolutions;
    if (size >= 0 && static_cast<std::size_t>(size) < sizes.size()) {
        values.width = static_cast<std::uint32_t>(sizes[static_cast<std::size_t>(size)].width);
        values.height = static_cast<std::uint32_t>(sizes[static_cast<std::size_t>(size)].height);
    }
    values.refresh_rate = ComboNumber(display.rate);
    // The row's index is the enum's value, so items and enumerators must keep the same order; -1
    // for an empty row is kept out of the cast.
    if (const int vsync = display.vsync->currentIndex(); vsync >= 0 && vsync <= 2) {
        values.vsync = static_cast<Settings::VSync>(vsync);
    }
    // Item 0 is on; any other index, including -1 for no choice, reads as off.
    values.hdr = display.hdr->currentIndex() == 0;
    values.hdr_peak_nits = Pick(display.peak, PeakNits).value_or(values.hdr_peak_nits);
    values.hdr_paper_white_nits =
        Pick(display.paper, PaperWhiteNits).value_or(values.hdr_paper_white_nits);
    if (const int catcher = display.crash_catcher->currentIndex(); catcher >= 0 && catcher <= 2) {
        values.gpu_crash_catcher = static_cast<Settings::CrashCatcher>(catcher);
    }
    values.experimental_speedups = display.speedups->isChecked();
    return values;
}

// The order matters: ReadDisplay yields a complete record, and the next two assignments replace
// just its GameValues and GraphicsValues base parts. Put first, they would be lost under the full
// copy.
void Dialog::OkClicked() {
    Settings::Values values = ReadDisplay();
    static_cast<Settings::GameValues&>(values) = ReadGame(*this);
    static_cast<Settings::GraphicsValues&>(values) = ReadGraphics(*this);
    ReadControls(*this, values);
    // Both this and the store write config.json: one box for the one file.
    const bool port_saved = Settings::Save(values);
    WarnUnsaved(*this, port_saved, "Settings", "The settings could not be saved.");

    restart = StoreSettings(*this, !port_saved);

    // The row falls back to the first pad when the run's choice is not connected: only a pad
    // the player picked replaces that choice.
    const int active = pads.active != nullptr && pads.picked ? pads.active->currentIndex() : -1;
    if (active >= 0 && static_cast<std::size_t>(active) < pads.gamepads.size()) {
        Input::SetSelectedGamepadId(pads.gamepads[static_cast<std::size_t>(active)].id);
    }
    WriteInputFiles(*this);
    // Accepting does not emit `rejected`, so UndoLanguagePreview does not run and the new language
    // stays.
    window->accept();
}

void Dialog::SetToDefaultClicked() {
    const Settings::Values defaults;
    ShowDisplay(*this, defaults);
    display.volume->setValue(100);
    display.audio_backend->setCurrentIndex(0);
    // The device rows belong to one backend, so they are listed again for item 0 before a device
    // is chosen; false matches StoreSettings, where only item 1 is OpenAL.
    ListAudioDeviceRows(*this, false);
    // "Default Device" always leads the list.
    display.audio_device->setCurrentIndex(0);
    display.speaker_device->setCurrentIndex(0);
    ShowGame(defaults);
    ShowQuality(defaults);
    ShowViewAndUpscaler(defaults);
    const auto& sizes = graphics.texture_sizes;
    // The automatic choice is the entry with value 0, whose place in the list is looked up: found
    // third, it selects row 2. If the list has no 0, row 0 is taken.
    const auto automatic = std::find(sizes.begin(), sizes.end(), 0u);
    graphics.Row(GraphicsRow::TextureStreaming)
        ->setCurrentIndex(automatic != sizes.end() ? static_cast<int>(automatic - sizes.begin())
                                                   : 0);
    ShowPreset();

    const auto& switches = MotionSwitches();
    for (std::size_t i = 0; i < switches.size(); ++i) {
        motion[i]->setChecked(switches[i].fallback);
    }
    gyroDeadzone->setValue(0);
    ShowDeadzones(*this, DefaultDeadzones);
    for (QSlider* speed : mouseSpeeds) {
        speed->setValue(100);
    }
    // Written straight to the working record instead of to a widget; ReadDisplay copies that
    // record when Ok is clicked.
    settings.control_type = defaults.control_type;
    for (QSlider* sensitivity : sensitivities) {
        sensitivity->setValue(SensitivityShown(100));
    }
    mouseDpi->setValue(100);
    swipe->setChecked(false);
    trophyPopups->setChecked(true);

    // Replaces the edits held in memory; the files keep their bindings until Ok calls
    // WriteInputFiles. The trophy keys have to be set before SelectPrompt, which displays them.
    input.keys = DefaultKeyBindings();
    input.hotkeys = DefaultHotkeyBindings();
    input.buttons = DefaultPadMaps();
    trophyKeys = {"f1", "l3, r3"};
    // Shows the trophy keys in the prompt style too.
    SelectPrompt(*this, PromptIndex(defaults.prompts));
    // Takes effect in the interface at once, unlike the rest; Cancel can still take it back.
    ApplyLanguage(1);
    ShowPaths({}, 0);
}

// The lambdas keep a bare pointer, so the Dialog must outlive its window. The window is also their
// context object, and Qt drops the connections when it is destroyed.
void ConnectSetupButtons(Dialog& dialog) {
    Dialog* d = &dialog;
    QObject::connect(dialog.ok, &QPushButton::clicked, dialog.window, [d] { d->OkClicked(); });
    QObject::connect(dialog.defaults, &QPushButton::clicked, dialog.window,
                     [d] { d->SetToDefaultClicked(); });
    QObject::connect(dialog.cancel, &QPushButton::clicked, dialog.window, &QDialog::reject);
    // A language tried out in the dialog does not outlive Cancel.
    QObject::connect(dialog.window, &QDialog::rejected, dialog.window,
                     [d] { d->UndoLanguagePreview(); });
}

} // namespace Orvane::Launcher
