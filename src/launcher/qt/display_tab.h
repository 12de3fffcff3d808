// The Setup dialog's Display tab: window and monitor, resolution and refresh rate, frame rate
// and upscaling, language, volume, audio back end and devices, HDR and the crash catcher.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/game_check/trophy_list.h"
#include "graphics/orvane/settings.h"
#include "launcher/qt/display_lists.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QWidget;

namespace Orvane::Launcher {

struct Dialog;

inline constexpr std::array<std::uint32_t, 7> PeakNits{400, 600, 800, 1000, 1500, 2000, 4000};
inline constexpr std::array<std::uint32_t, 8> PaperWhiteNits{80, 100, 120, 150, 200, 250, 300, 400};

struct DisplayRows {
    QCheckBox* fullscreen = nullptr;
    QCheckBox* exclusive = nullptr;
    QComboBox* monitor = nullptr;
    QLabel* resolution_label = nullptr;
    QComboBox* resolution = nullptr;
    QLabel* rate_label = nullptr;
    QComboBox* rate = nullptr;
    QComboBox* vsync = nullptr;
    QComboBox* upscaler = nullptr;
    QComboBox* upscale_quality = nullptr;
    QSlider* sharpening = nullptr;
    QComboBox* frame_generation = nullptr;
    QComboBox* low_latency = nullptr;
    QComboBox* language = nullptr;
    QSlider* volume = nullptr;
    QComboBox* audio_backend = nullptr;
    QComboBox* hdr = nullptr;
    QLabel* peak_label = nullptr;
    QComboBox* peak = nullptr;
    QLabel* paper_label = nullptr;
    QComboBox* paper = nullptr;
    QComboBox* crash_catcher = nullptr;
    QComboBox* audio_device = nullptr;
    QComboBox* speaker_device = nullptr;
    QCheckBox* speedups = nullptr;
    // The connected displays, then the stored one when it is not among them.
    std::vector<DisplayEntry> monitors;
    // Of the chosen monitor, with `kept` among them.
    DisplayModes modes;
    // The size and rate the rows were loaded with: offered on every monitor, so that Ok does
    // not trade a stored mode the display lacks for one the player never chose.
    ModeSize kept;
    std::vector<std::string> audio_devices;
};

// What the Display tab's rows say, for the Ok handler.
struct DisplayChoice {
    // Nothing for the primary display, else the centre of the chosen one.
    std::optional<Settings::Point> monitor;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh_rate = 0;
    std::uint32_t hdr_peak_nits = 1000;
    std::uint32_t hdr_paper_white_nits = 200;
    int language = 1;
    int volume = 100;
    bool openal = false;
    std::string main_device;
    std::string speaker_device;
};

void BuildDisplay(Dialog& dialog, QWidget* page);
// The fixed lists and the monitors, with the stored monitor when it is not connected.
void FillDisplay(Dialog& dialog);
// The display rows (window, monitor, size, rate, VSync, HDR, crash catcher, speedups).
void ShowDisplay(Dialog& dialog, const Settings::Values& values);
// The rows from the dialog's settings and the settings store.
void LoadDisplay(Dialog& dialog);
void ConnectDisplay(Dialog& dialog);
// Which rows are enabled, from Fullscreen, Exclusive Fullscreen and HDR.
void ApplyDisplayCouplings(Dialog& dialog);
// Lists the back end's devices in both device rows and selects its stored names.
void ListAudioDeviceRows(Dialog& dialog, bool openal);
// The monitor the settings' window position (or the primary flag) points at. A display that is
// not connected holds its own point alone.
int PickMonitor(const std::vector<DisplayEntry>& monitors,
                const std::optional<Settings::Point>& position);
DisplayChoice ReadDisplay(const Dialog& dialog);
// The number that begins the combo's text, up to its first blank; 0 when it is none or does
// not fit 32 bits.
std::uint32_t ComboNumber(const QComboBox* combo);

} // namespace Orvane::Launcher
