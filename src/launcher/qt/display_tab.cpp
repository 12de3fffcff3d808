/*
 * Creates the tab's widgets, fills their lists, shows the stored settings in them and reads the
 * player's picks back. BuildDisplay has to come first, since the other steps use the widget
 * pointers it stores; FillDisplay must precede LoadDisplay, which selects among the entries. A
 * combo's index doubles as the index into the vector or array it was filled from, so entries and
 * lists must keep the same order. Monitor, resolution and rate form a chain in which a change to
 * one rebuilds those after it. ReadDisplay gathers the result without storing it.
 */
#include "launcher/qt/display_tab.h"

#include <algorithm>
#include <charconv>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QSlider>

#include "core/emulator_settings.h"
#include "core/language/language.h"
#include "launcher/qt/audio_devices.h"
#include "launcher/qt/graphics_tab.h"
#include "launcher/qt/setup_dialog.h"

namespace Orvane::Launcher {
namespace {

// QRect built from two corners includes both, so this is 220 wide and 17 high: y = 88 covers rows
// 88 to 104.
QRect CheckRect(int y) {
    return QRect(QPoint(198, y), QPoint(198 + 219, y + 16));
}

void AddAll(Dialog& dialog, QComboBox* combo, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        dialog.AddEntry(combo, {key, {}});
    }
}

// The fallback is a position in the array, not a value.
template <std::size_t N>
int IndexOf(const std::array<std::uint32_t, N>& values, std::uint32_t value, int fallback) {
    const auto found = std::find(values.begin(), values.end(), value);
    return found != values.end() ? static_cast<int>(found - values.begin()) : fallback;
}

// The pointer leads into the dialog's own mode list and dangles once ListMonitorModes replaces
// that list. Null when no resolution is selected.
const Resolution* ChosenResolution(const Dialog& dialog) {
    const int index = dialog.display.resolution->currentIndex();
    const auto& list = dialog.display.modes.resolutions;
    return index >= 0 && static_cast<std::size_t>(index) < list.size()
               ? &list[static_cast<std::size_t>(index)]
               : nullptr;
}

// The right and bottom edges are exclusive, so neighbours do not both claim a point: a monitor at
// x = 1920 with width 1920 holds 1920 to 3839, and 3840 falls to the next. An entry that is not
// connected is compared by its exact point instead, as its zero size would hold nothing.
bool Holds(const DisplayEntry& m, const Settings::Point& point) {
    if (!m.connected) {
        return point == Settings::Point{m.x, m.y};
    }
    // 64 bits: bounds from the platform may sit near the ends of the 32-bit range.
    const std::int64_t x = point.x;
    const std::int64_t y = point.y;
    return x >= m.x && x < std::int64_t{m.x} + m.width && y >= m.y &&
           y < std::int64_t{m.y} + m.height;
}

// An unknown name leaves the combo with no selection, which ReadDisplay takes as the default
// device.
void SelectDevice(QComboBox* combo, const std::vector<std::string>& list, const std::string& name) {
    const auto found = std::find(list.begin(), list.end(), name);
    combo->setCurrentIndex(found != list.end() ? static_cast<int>(found - list.begin()) : -1);
}

// The order matters: the mode list is replaced first, ListModes then selects a resolution from it,
// and ListRates lists the rates of that selection. A monitor that is not connected is not queried;
// its list starts empty and gets the kept mode.
void ListMonitorModes(Dialog& dialog, int width, int height, int rate) {
    DisplayRows& rows = dialog.display;
    const int index = rows.monitor->currentIndex();
    const DisplayEntry* monitor =
        index >= 0 && static_cast<std::size_t>(index) < rows.monitors.size()
            ? &rows.monitors[static_cast<std::size_t>(index)]
            : nullptr;
    rows.modes = WithMode(monitor != nullptr && monitor->connected ? ListDisplayModes(monitor->id)
                                                                   : DisplayModes{},
                          rows.kept);
    dialog.ListModes(width, height);
    dialog.ListRates(rate);
}

} // namespace

std::uint32_t ComboNumber(const QComboBox* combo) {
    const std::string digits = combo->currentText().section(QLatin1Char(' '), 0, 0).toStdString();
    std::uint32_t value = 0;
    // Both checks are needed: "144 Hz" is cut to "144" and gives 144, "Auto" fails to parse and
    // gives 0, and a word such as "60x" parses as 60 but stops before its end, so it gives 0 as
    // well.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc{} && end == digits.data() + digits.size() ? value : 0;
}

// The number after each combo's caption is its vertical position on the page. The frame rate,
// aspect and render size rows sit among the others here but belong to the dialog's game rows,
// which FillGameRows, ShowGame and ReadGame handle.
void BuildDisplay(Dialog& dialog, QWidget* page) {
    DisplayRows& rows = dialog.display;
    GameRows& game = dialog.game;
    rows.fullscreen = MakeCheckBox(dialog, page, {"Fullscreen", {}}, CheckRect(88));
    rows.exclusive = MakeCheckBox(dialog, page, {"Exclusive Fullscreen", {}}, CheckRect(111));
    rows.monitor = MakeComboRow(dialog, page, {"Monitor", {}}, 140);
    rows.resolution =
        MakeComboRow(dialog, page, {"Monitor Resolution", {}}, 168, &rows.resolution_label);
    rows.rate = MakeComboRow(dialog, page, {"Refresh Rate", {}}, 196, &rows.rate_label);
    rows.vsync = MakeComboRow(dialog, page, {"VSync", {}}, 224);
    game.frame_rate = MakeComboRow(dialog, page, {"FPS Cap", {}}, 252);
    game.aspect = MakeComboRow(dialog, page, {"Aspect Ratio", {}}, 280);
    game.render_size = MakeComboRow(dialog, page, {"Render Resolution", {}}, 308);
    rows.upscaler = MakeComboRow(dialog, page, {"Upscaler", {}}, 336);
    rows.upscale_quality = MakeComboRow(dialog, page, {"Upscaler Quality", {}}, 364);
    rows.sharpening = MakeSliderRow(dialog, page, {"Upscaler Sharpening", {}}, 18, 423, 392, 0, 20,
                                    QStringLiteral("%"), 5);
    rows.frame_generation = MakeComboRow(dialog, page, {"Frame Generation", {}}, 440);
    rows.low_latency = MakeComboRow(dialog, page, {"Low Latency", {}}, 468);
    rows.language = MakeComboRow(dialog, page, {"Language", {}}, 496);
    rows.volume =
        MakeSliderRow(dialog, page, {"Volume", {}}, 18, 423, 524, 0, 500, QStringLiteral("%"), 1);
    rows.audio_backend = MakeComboRow(dialog, page, {"Audio Backend", {}}, 572);
    rows.hdr = MakeComboRow(dialog, page, {"HDR", {}}, 600);
    rows.peak = MakeComboRow(dialog, page, {"HDR Peak Brightness", {}}, 628, &rows.peak_label);
    rows.paper = MakeComboRow(dialog, page, {"HDR Paper White", {}}, 656, &rows.paper_label);
    rows.crash_catcher = MakeComboRow(dialog, page, {"GPU Crash Catcher", {}}, 684);
    rows.audio_device = MakeComboRow(dialog, page, {"Audio Device", {}}, 712);
    rows.speaker_device = MakeComboRow(dialog, page, {"DS4 Speaker Device", {}}, 740);
    rows.speedups = MakeCheckBox(dialog, page, {"Experimental Speedups", {}}, CheckRect(770));
}

// The fixed lists are added without clearing the combos, so this expects freshly built rows. The
// monitor vector must be complete before its entries are added, because later code maps the combo
// index straight back to it.
void FillDisplay(Dialog& dialog) {
    DisplayRows& rows = dialog.display;
    rows.monitors = ListDisplays();
    if (const auto& stored = dialog.settings.monitor;
        stored && std::none_of(rows.monitors.begin(), rows.monitors.end(),
                               [&stored](const DisplayEntry& m) { return Holds(m, *stored); })) {
        // Kept until the player picks another: the display may be plugged in again.
        rows.monitors.push_back(
            {0, "Display not connected", stored->x, stored->y, 0, 0, false, false});
    }
    for (const DisplayEntry& monitor : rows.monitors) {
        dialog.AddEntry(rows.monitor, {monitor.label, {}});
    }
    // ShowDisplay casts the stored vsync value to a row number, so the entries must stay in the
    // order of those values; the crash catcher list below depends on the same rule. HDR is the
    // reverse of a plain flag: row 0 is on.
    AddAll(dialog, rows.vsync, {"Off", "Double Buffered", "Triple Buffered"});
    AddAll(dialog, rows.hdr, {"On", "Off"});
    for (const std::uint32_t nits : PeakNits) {
        dialog.AddEntry(rows.peak, {std::to_string(nits) + " nits", {}});
    }
    for (const std::uint32_t nits : PaperWhiteNits) {
        dialog.AddEntry(rows.paper, {std::to_string(nits) + " nits", {}});
    }
    // OpenAL must stay the second entry, since loading, switching and reading all treat index 1 as
    // OpenAL.
    dialog.AddEntry(rows.audio_backend, {"{0}", {"SDL"}});
    dialog.AddEntry(rows.audio_backend, {"{0}", {"OpenAL"}});
    FillGameRows(dialog);
    // The id picks the name, not the position in the list, so an id has to lie between 0 and 5.
    for (const int id : UpscalerValues()) {
        static constexpr std::array<const char*, 6> names{"Off",  "FSR 3.1", "FSR 4",
                                                          "DLSS", "XeSS",    "SGSR 2"};
        dialog.AddEntry(rows.upscaler, {names[static_cast<std::size_t>(id)], {}});
    }
    AddAll(dialog, rows.upscale_quality,
           {"Native AA", "Quality", "Balanced", "Performance", "Ultra Performance"});
    AddAll(dialog, rows.frame_generation, {"Off", "FSR 3.1.4", "FSR 3.1.6"});
    AddAll(dialog, rows.low_latency, {"Off", "NVIDIA Reflex", "AMD Anti-Lag 2", "Universal"});
    AddAll(dialog, rows.crash_catcher, {"Off", "Lite", "Max"});
    // Rows follow the order of LanguageIds, through which the picked index is turned back into an
    // id.
    for (const int id : LanguageIds()) {
        dialog.AddEntry(rows.language, {"{0}", {Language::DisplayName(id)}});
    }
}

// The loop does not stop at a hit, so the last match wins where displays overlap. With no position
// the primary display is taken.
int PickMonitor(const std::vector<DisplayEntry>& monitors,
                const std::optional<Settings::Point>& position) {
    int chosen = -1;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const DisplayEntry& m = monitors[i];
        if (position) {
            if (Holds(m, *position)) {
                chosen = static_cast<int>(i);
            }
        } else if (m.primary) {
            chosen = static_cast<int>(i);
        }
    }
    // Without a match the first monitor is used; an empty list gives -1, which selects nothing.
    return chosen >= 0 || monitors.empty() ? chosen : 0;
}

// Prefers the exact size asked for, then the size the monitor runs at now. If the list has
// neither, the index stays -1, and ListRates then finds no resolution to list rates for.
void Dialog::ListModes(int width, int height) {
    QComboBox* row = display.resolution;
    ClearEntries(row);
    int chosen = -1;
    int desktop = -1;
    const auto& list = display.modes.resolutions;
    for (std::size_t i = 0; i < list.size(); ++i) {
        AddEntry(row, {std::to_string(list[i].width) + " x " + std::to_string(list[i].height), {}});
        if (list[i].width == width && list[i].height == height) {
            chosen = static_cast<int>(i);
        }
        if (list[i].width == display.modes.current.width &&
            list[i].height == display.modes.current.height) {
            desktop = static_cast<int>(i);
        }
    }
    row->setCurrentIndex(chosen >= 0 ? chosen : desktop);
}

void Dialog::ListRates(int rate) {
    QComboBox* row = display.rate;
    // Cleared before the resolution is looked up, so that rates of an earlier resolution do not
    // linger when nothing is selected.
    ClearEntries(row);
    const Resolution* resolution = ChosenResolution(*this);
    if (resolution == nullptr) {
        return;
    }
    int chosen = -1;
    int desktop = -1;
    for (std::size_t i = 0; i < resolution->rates.size(); ++i) {
        // Rate 0 leaves the rate to the display (some report no other); it reads back as 0.
        AddEntry(row, resolution->rates[i] == 0
                          ? Text{"Auto", {}}
                          : Text{std::to_string(resolution->rates[i]) + " Hz", {}});
        if (resolution->rates[i] == rate) {
            chosen = static_cast<int>(i);
        }
        if (resolution->rates[i] == display.modes.current.rate) {
            desktop = static_cast<int>(i);
        }
    }
    // With rates 60, 120 and 144 and 75 asked for, a desktop rate of 60 selects entry 0; if the
    // desktop rate is missing too, the last entry, 144, is taken. An empty list comes to -1.
    row->setCurrentIndex(chosen >= 0    ? chosen
                         : desktop >= 0 ? desktop
                                        : static_cast<int>(resolution->rates.size()) - 1);
}

// Both rows are filled from one shared vector, so ReadDisplay can look either index up in it.
// Switching the back end drops picks not yet stored and shows the names stored for the new back
// end.
void ListAudioDeviceRows(Dialog& dialog, bool openal) {
    DisplayRows& rows = dialog.display;
    const DevicePair stored = CurrentOutputDevices(openal);
    rows.audio_devices = OutputDeviceChoices(openal, stored);
    for (QComboBox* combo : {rows.audio_device, rows.speaker_device}) {
        dialog.ClearEntries(combo);
        for (const std::string& name : rows.audio_devices) {
            // The default entry's name is passed as text of its own, while real device names go in
            // as an argument of "{0}".
            dialog.AddEntry(combo, name == DefaultDevice ? Text{name, {}} : Text{"{0}", {name}});
        }
    }
    SelectDevice(rows.audio_device, rows.audio_devices, stored.first);
    SelectDevice(rows.speaker_device, rows.audio_devices, stored.second);
}

// The monitor has to be selected and the kept mode set before the modes are listed, because
// ListMonitorModes reads both.
void ShowDisplay(Dialog& dialog, const Settings::Values& values) {
    DisplayRows& rows = dialog.display;
    rows.fullscreen->setChecked(values.fullscreen);
    rows.exclusive->setChecked(values.exclusive_fullscreen);
    rows.monitor->setCurrentIndex(PickMonitor(rows.monitors, values.monitor));
    // A size or rate past what the rows hold keeps no entry of its own.
    const auto whole = [](std::uint32_t n) {
        return n <= INT32_MAX ? static_cast<std::int32_t>(n) : -1;
    };
    // A width of 3000000000 does not fit a signed 32-bit number and becomes -1 here.
    rows.kept = {whole(values.width), whole(values.height), whole(values.refresh_rate)};
    ListMonitorModes(dialog, static_cast<int>(values.width), static_cast<int>(values.height),
                     static_cast<int>(values.refresh_rate));
    rows.vsync->setCurrentIndex(static_cast<int>(values.vsync));
    rows.crash_catcher->setCurrentIndex(static_cast<int>(values.gpu_crash_catcher));
    rows.hdr->setCurrentIndex(values.hdr ? 0 : 1);
    // The fallbacks are positions: 3 is 1000 nits and 4 in the next call is 200 nits, the defaults
    // of DisplayChoice. A stored peak of 700 is therefore shown as 1000.
    rows.peak->setCurrentIndex(IndexOf(PeakNits, values.hdr_peak_nits, 3));
    rows.paper->setCurrentIndex(IndexOf(PaperWhiteNits, values.hdr_paper_white_nits, 4));
    rows.speedups->setChecked(values.experimental_speedups);
    // Called by hand, since setting a check box or combo from code does not emit the clicked and
    // activated signals that ConnectDisplay listens to.
    ApplyDisplayCouplings(dialog);
}

void LoadDisplay(Dialog& dialog) {
    DisplayRows& rows = dialog.display;
    const Settings::Values& values = dialog.settings;
    const auto store = EmulatorSettingsImpl::GetInstance();
    dialog.ApplyLanguage(Language::Current());
    ShowDisplay(dialog, values);
    // Volume and audio devices do not come from the dialog's settings as the other rows do: the
    // volume is read from the emulator's settings store, under its current configuration mode.
    rows.volume->setValue(store->general.volume_slider.Get(store->config_mode));
    const bool openal = UsesOpenAL();
    rows.audio_backend->setCurrentIndex(openal ? 1 : 0);
    ListAudioDeviceRows(dialog, openal);
    dialog.ShowGame(values);
}

// A window has a free size but no rate, exclusive fullscreen has both, and plain fullscreen has
// neither. The exclusive box keeps its tick while greyed, so it counts only together with
// fullscreen and returns as it was when fullscreen is ticked again.
void ApplyDisplayCouplings(Dialog& dialog) {
    DisplayRows& rows = dialog.display;
    const bool full = rows.fullscreen->isChecked();
    const bool exclusive = full && rows.exclusive->isChecked();
    rows.exclusive->setEnabled(full);
    const bool sized = !full || exclusive;
    rows.resolution_label->setEnabled(sized);
    rows.resolution->setEnabled(sized);
    rows.rate_label->setEnabled(exclusive);
    rows.rate->setEnabled(exclusive);
    const bool hdr = rows.hdr->currentIndex() == 0;
    for (QWidget* widget :
         {static_cast<QWidget*>(rows.peak_label), static_cast<QWidget*>(rows.peak),
          static_cast<QWidget*>(rows.paper_label), static_cast<QWidget*>(rows.paper)}) {
        widget->setEnabled(hdr);
    }
}

// These signals fire on the player's actions alone, so filling or loading rows does not set off
// the handlers. The window as context ends the connections when it is destroyed; the dialog is
// captured by reference and must live as long as the window does.
void ConnectDisplay(Dialog& dialog) {
    DisplayRows& rows = dialog.display;
    QObject* context = dialog.window;
    const auto couple = [&dialog] { ApplyDisplayCouplings(dialog); };
    QObject::connect(rows.fullscreen, &QCheckBox::clicked, context, couple);
    QObject::connect(rows.exclusive, &QCheckBox::clicked, context, couple);
    QObject::connect(rows.hdr, &QComboBox::activated, context, couple);
    QObject::connect(rows.monitor, &QComboBox::activated, context, [&dialog] {
        // Size and rate are read before the lists are rebuilt, so the new monitor keeps them if it
        // offers them. With nothing selected, 0 by 0 matches no normal size and the desktop mode
        // is chosen.
        const Resolution* shown = ChosenResolution(dialog);
        const int rate = static_cast<int>(ComboNumber(dialog.display.rate));
        ListMonitorModes(dialog, shown != nullptr ? shown->width : 0,
                         shown != nullptr ? shown->height : 0, rate);
    });
    QObject::connect(rows.resolution, &QComboBox::activated, context, [&dialog] {
        // The rate is taken from the old entries before ListRates clears them, and stays selected
        // if the new resolution has it.
        dialog.ListRates(static_cast<int>(ComboNumber(dialog.display.rate)));
    });
    QObject::connect(rows.audio_backend, &QComboBox::activated, context,
                     [&dialog](int index) { ListAudioDeviceRows(dialog, index == 1); });
    QObject::connect(rows.language, &QComboBox::activated, context, [&dialog](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < LanguageIds().size()) {
            dialog.ApplyLanguage(LanguageIds()[static_cast<std::size_t>(index)]);
        }
    });
}

// Rows without a valid selection mostly fall back to the stored setting, so that an empty list
// does not overwrite it.
DisplayChoice ReadDisplay(const Dialog& dialog) {
    const DisplayRows& rows = dialog.display;
    const Settings::Values& values = dialog.settings;
    DisplayChoice choice;
    const int monitor = rows.monitor->currentIndex();
    if (monitor >= 0 && static_cast<std::size_t>(monitor) < rows.monitors.size()) {
        // A monitor at x = 1920 with width 2560 gives 3200, a point well inside it that
        // PickMonitor finds again on the next load. A display that is not connected has size 0, so
        // its stored point comes back unchanged. The sum is made in 64 bits because x plus half
        // the width could overflow an int.
        const DisplayEntry& m = rows.monitors[static_cast<std::size_t>(monitor)];
        if (!m.primary) {
            choice.monitor =
                Settings::Point{static_cast<std::int32_t>(std::int64_t{m.x} + m.width / 2),
                                static_cast<std::int32_t>(std::int64_t{m.y} + m.height / 2)};
        }
    }
    if (const Resolution* resolution = ChosenResolution(dialog)) {
        choice.width = static_cast<std::uint32_t>(resolution->width);
        choice.height = static_cast<std::uint32_t>(resolution->height);
    } else {
        choice.width = values.width;
        choice.height = values.height;
    }
    // Both "Auto" and an empty rate row give 0 here, unlike the size above, which keeps its stored
    // value.
    choice.refresh_rate = ComboNumber(rows.rate);
    const int peak = rows.peak->currentIndex();
    choice.hdr_peak_nits = peak >= 0 && static_cast<std::size_t>(peak) < PeakNits.size()
                               ? PeakNits[static_cast<std::size_t>(peak)]
                               : values.hdr_peak_nits;
    const int paper = rows.paper->currentIndex();
    choice.hdr_paper_white_nits =
        paper >= 0 && static_cast<std::size_t>(paper) < PaperWhiteNits.size()
            ? PaperWhiteNits[static_cast<std::size_t>(paper)]
            : values.hdr_paper_white_nits;
    const int language = rows.language->currentIndex();
    choice.language = language >= 0 && static_cast<std::size_t>(language) < LanguageIds().size()
                          ? LanguageIds()[static_cast<std::size_t>(language)]
                          : Language::Current();
    choice.volume = rows.volume->value();
    // No selection counts as SDL.
    choice.openal = rows.audio_backend->currentIndex() == 1;
    const auto device = [&rows](const QComboBox* combo) {
        const int index = combo->currentIndex();
        return index >= 0 && static_cast<std::size_t>(index) < rows.audio_devices.size()
                   ? rows.audio_devices[static_cast<std::size_t>(index)]
                   : std::string{DefaultDevice};
    };
    choice.main_device = device(rows.audio_device);
    choice.speaker_device = device(rows.speaker_device);
    return choice;
}

} // namespace Orvane::Launcher
