/*
 * Builds the settings dialog over chosen stored values and scripted displays, then checks what the
 * display, game and audio rows show, which of them are enabled, and what ReadDisplay, ReadGame and
 * ReadGraphics take back out. A test fills a Values, calls Build, works the rows by Activate,
 * clicks or direct changes, and reads the result. The callbacks in `displays` are replaced before
 * Build, because the lists are made from them there. Audio devices come from the settings store
 * instead, and the language is process-wide, so that test has to put it back.
 */
#include "launcher/qt/display_tab.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include "launcher/qt/audio_devices.h"
#include "launcher/qt/setup_tab_fixture.h"

namespace {

using namespace Orvane::Launcher;
using Orvane::Settings::Values;

class DisplayTabTest : public LauncherTest::SetupTabTest {};

TEST_F(DisplayTabTest, StoredValuesShowTheirItemsOrTheFallbacks) {
    // Exactly one of `row` and `game_row` is set in each case and the other is null. Member
    // pointers name the row without needing a dialog, which the table is made before.
    struct Case {
        const char* name;
        void (*set)(Values&);
        QComboBox* DisplayRows::*row;
        QComboBox* GameRows::*game_row;
        QString shown;
    };
    // A stored value without an item falls back to a fixed entry, not to the nearest one: paper
    // white 90 shows 200 nits although 80 nits is offered, and 75 FPS shows 30.
    const Case cases[] = {
        {"peak 700", [](Values& v) { v.hdr_peak_nits = 700; }, &DisplayRows::peak, nullptr,
         "1000 nits"},
        {"peak 4000", [](Values& v) { v.hdr_peak_nits = 4000; }, &DisplayRows::peak, nullptr,
         "4000 nits"},
        {"paper 90", [](Values& v) { v.hdr_paper_white_nits = 90; }, &DisplayRows::paper, nullptr,
         "200 nits"},
        {"paper 80", [](Values& v) { v.hdr_paper_white_nits = 80; }, &DisplayRows::paper, nullptr,
         "80 nits"},
        {"fps 75", [](Values& v) { v.frame_rate = 75; }, nullptr, &GameRows::frame_rate, "30 FPS"},
        {"fps 144", [](Values& v) { v.frame_rate = 144; }, nullptr, &GameRows::frame_rate,
         "144 FPS"},
        {"aspect unknown", [](Values& v) { v.aspect = "5:4"; }, nullptr, &GameRows::aspect, "16:9"},
        {"aspect 21:9", [](Values& v) { v.aspect = "21:9"; }, nullptr, &GameRows::aspect, "21:9"},
        {"size unknown", [](Values& v) { v.render_size = "2K"; }, nullptr, &GameRows::render_size,
         "1080p"},
        {"xess", [](Values& v) { v.upscaler = Orvane::Upscaler::Kind::Xess; },
         &DisplayRows::upscaler, nullptr, "Off"},
        {"sgsr", [](Values& v) { v.upscaler = Orvane::Upscaler::Kind::Sgsr2; },
         &DisplayRows::upscaler, nullptr, "SGSR 2"},
        {"frame generation",
         [](Values& v) {
             // One row shows two settings, the switch and the version, so both are set to reach a
             // version's item.
             v.frame_generation = true;
             v.frame_generation_version = Orvane::Settings::FrameGenerationVersion::Fsr_3_1_4;
         },
         &DisplayRows::frame_generation, nullptr, "FSR 3.1.4"},
        {"hdr", [](Values& v) { v.hdr = true; }, &DisplayRows::hdr, nullptr, "On"},
        {"vsync", [](Values& v) { v.vsync = Orvane::Settings::VSync::Triple; }, &DisplayRows::vsync,
         nullptr, "Triple Buffered"},
    };
    for (const Case& c : cases) {
        // A fresh Values in each round keeps one case's setting out of the next.
        Values values;
        c.set(values);
        Build(values);
        // The member pointer is applied only after Build, so it reads the row that was just
        // filled.
        const QComboBox* row = c.row != nullptr ? dialog->display.*c.row : dialog->game.*c.game_row;
        EXPECT_EQ(row->currentText(), c.shown) << c.name;
    }
    // Reading back what was shown: the fallbacks, not the stored values.
    Values odd;
    // None of these three has an item: 75 must read back as 30, 2K as 1080p and 700 as 1000.
    odd.frame_rate = 75;
    odd.render_size = "2K";
    odd.hdr_peak_nits = 700;
    Build(odd);
    const auto game = ReadGame(*dialog);
    EXPECT_EQ(game.frame_rate, 30u);
    EXPECT_EQ(game.render_size, "1080p");
    EXPECT_EQ(ReadDisplay(*dialog).hdr_peak_nits, 1000u);
}

TEST_F(DisplayTabTest, ADisplayWithoutRatesLeavesTheRateToItself) {
    // A rate of 0.0 is a mode that doesn't tell its rate. The larger size comes first here on
    // purpose, to show that the row sorts.
    displays.modes = [](std::uint32_t) {
        return std::vector<DisplaySource::Mode>{{1920, 1080, 0.0f}, {1280, 720, 0.0f}};
    };
    displays.current = [](std::uint32_t) -> std::optional<DisplaySource::Mode> {
        return DisplaySource::Mode{1920, 1080, 0.0f};
    };
    Build();
    // The smaller size is listed first, and the default 1280 x 720 is selected even though the
    // display currently runs at 1920 x 1080.
    EXPECT_EQ(Entries(dialog->display.resolution), (QStringList{"1280 x 720", "1920 x 1080"}));
    EXPECT_EQ(dialog->display.resolution->currentText(), "1280 x 720");
    // Zero rates make no items of their own. Auto stands alone and reads back as 0.
    EXPECT_EQ(Entries(dialog->display.rate), QStringList{"Auto"});
    auto shown = ReadDisplay(*dialog);
    EXPECT_EQ(shown.width, 1280u);
    EXPECT_EQ(shown.refresh_rate, 0u);
    // A stored rate beside it.
    Values values;
    values.width = 1920;
    values.height = 1080;
    // No mode has 75 Hz, so the stored rate gets an item after Auto and is selected; otherwise
    // reading the dialog back would lose it.
    values.refresh_rate = 75;
    Build(values);
    EXPECT_EQ(Entries(dialog->display.rate), (QStringList{"Auto", "75 Hz"}));
    EXPECT_EQ(dialog->display.rate->currentText(), "75 Hz");
    EXPECT_EQ(ReadDisplay(*dialog).refresh_rate, 75u);
}

TEST_F(DisplayTabTest, TheMonitorFollowsTheStoredPointOrThePrimaryDisplay) {
    const std::vector<DisplayEntry> monitors = ListDisplays();
    // The indexes below rest on this layout: entry 0 starts at the origin, and entry 1 is the
    // primary display, whose left edge is at x 1920.
    ASSERT_EQ(monitors.size(), 2u);
    using Point = Orvane::Settings::Point;
    EXPECT_EQ(PickMonitor(monitors, std::nullopt), 1);
    EXPECT_EQ(PickMonitor(monitors, Point{100, 100}), 0);
    // Left and top edges belong to the display, right and bottom do not.
    EXPECT_EQ(PickMonitor(monitors, Point{1920, 0}), 1);
    EXPECT_EQ(PickMonitor(monitors, Point{1919, 1079}), 0);
    // A point outside both displays gives the first entry, not the primary one. That is why the 1
    // for {1920, 0} above proves a real hit.
    EXPECT_EQ(PickMonitor(monitors, Point{0, 1080}), 0);
    EXPECT_EQ(PickMonitor(monitors, Point{-5, -5}), 0);
    // With neither a point nor a primary display the first entry is taken. An empty list gives -1,
    // which is no index.
    std::vector<DisplayEntry> none_primary = monitors;
    none_primary[1].primary = false;
    EXPECT_EQ(PickMonitor(none_primary, std::nullopt), 0);
    EXPECT_EQ(PickMonitor({}, std::nullopt), -1);
    // A display at the far right end of the desktop: its right edge is past 32 bits.
    std::vector<DisplayEntry> far = monitors;
    // 2147483000 + 1000 is 2147484000, above the largest signed 32-bit value 2147483647. A sum
    // that wrapped would turn negative, the point would lie outside, and the result would be 0.
    far[1].x = 2147483000;
    far[1].width = 1000;
    EXPECT_EQ(PickMonitor(far, Point{2147483500, 10}), 1);

    Values values;
    values.monitor = Point{50, 50};
    values.width = 2560;
    values.height = 1440;
    values.refresh_rate = 75;
    Build(values);
    // The number in the text is not the position in the row: the second item is 3. A display
    // without a name keeps its empty parentheses.
    EXPECT_EQ(Entries(dialog->display.monitor), (QStringList{"1 (A)", "3 ()"}));
    EXPECT_EQ(dialog->display.monitor->currentText(), "1 (A)");
    // A stored size the display lacks is offered in its place, with its rate alone.
    EXPECT_EQ(Entries(dialog->display.resolution),
              (QStringList{"1280 x 720", "1920 x 1080", "2560 x 1440"}));
    EXPECT_EQ(dialog->display.resolution->currentText(), "2560 x 1440");
    EXPECT_EQ(Entries(dialog->display.rate), QStringList{"75 Hz"});
    EXPECT_EQ(ReadDisplay(*dialog).width, 2560u);
    EXPECT_EQ(ReadDisplay(*dialog).refresh_rate, 75u);
    // 1280 x 720 offers 60 only: a rate a chosen size lacks takes the desktop's.
    Activate(dialog->display.resolution, 0);
    EXPECT_EQ(dialog->display.rate->currentText(), "60 Hz");
    // Choosing a size keeps the rate shown when the size offers it.
    Activate(dialog->display.resolution, 1);
    EXPECT_EQ(dialog->display.rate->currentText(), "60 Hz");
    // The desktop's rate is changed in place, without another Build. Now neither the asked 75 nor
    // the desktop's 30 is a rate of 1920 x 1080, and the row goes to 144 Hz although 60 Hz is
    // offered too.
    dialog->display.modes.current.rate = 30;
    dialog->ListRates(75);
    EXPECT_EQ(dialog->display.rate->currentText(), "144 Hz");
    // Another display lists its own modes, with the stored one; the primary one writes no
    // position.
    Activate(dialog->display.monitor, 1);
    EXPECT_EQ(Entries(dialog->display.resolution), QStringList{"2560 x 1440"});
    // The stored 75 Hz is offered because the stored size is the one shown, but it is not
    // selected. The row came from 144 Hz, which this size lacks, and ends on 165 Hz.
    EXPECT_EQ(Entries(dialog->display.rate), (QStringList{"75 Hz", "165 Hz"}));
    EXPECT_EQ(dialog->display.rate->currentText(), "165 Hz");
    DisplayChoice choice = ReadDisplay(*dialog);
    EXPECT_FALSE(choice.monitor.has_value());
    EXPECT_EQ(choice.width, 2560u);
    EXPECT_EQ(choice.refresh_rate, 165u);
    Activate(dialog->display.monitor, 0);
    choice = ReadDisplay(*dialog);
    ASSERT_TRUE(choice.monitor.has_value());
    // A picked display that is not the primary one is written as its centre, 1920 / 2 and 1080 /
    // 2, not as the stored {50, 50}. Looked up again, the centre falls inside the same display.
    EXPECT_EQ(*choice.monitor, (Point{960, 540}));
    // No display: the stored mode alone; without a size, nothing, and Refresh Rate empty too.
    displays.displays = [] { return std::optional<std::vector<std::uint32_t>>{}; };
    // Build without an argument uses the default values, hence 1280 x 720 and Auto.
    Build();
    EXPECT_EQ(dialog->display.monitor->count(), 0);
    EXPECT_EQ(Entries(dialog->display.resolution), QStringList{"1280 x 720"});
    EXPECT_EQ(Entries(dialog->display.rate), QStringList{"Auto"});
    // A width of 0 alone makes the stored size count as none, though the height is still 1440 and
    // the rate 75. The empty rate row then reads as 0, not as the stored rate.
    values.width = 0;
    Build(values);
    EXPECT_EQ(dialog->display.resolution->count(), 0);
    EXPECT_EQ(dialog->display.rate->count(), 0);
    EXPECT_EQ(ReadDisplay(*dialog).refresh_rate, 0u);
}

TEST_F(DisplayTabTest, AStoredDisplayThatIsNotConnectedStaysTillThePlayerPicksAnother) {
    using Point = Orvane::Settings::Point;
    Values values;
    // This point lies right of both displays, so it belongs to neither.
    values.monitor = Point{5000, 100};
    values.width = 1600;
    values.height = 900;
    values.refresh_rate = 75;
    Build(values);
    DisplayRows& rows = dialog->display;
    // The missing display gets an extra entry at the end, which lets the stored point come back
    // unchanged when the dialog is read.
    EXPECT_EQ(Entries(rows.monitor), (QStringList{"1 (A)", "3 ()", "Display not connected"}));
    EXPECT_EQ(rows.monitor->currentIndex(), 2);
    EXPECT_EQ(Entries(rows.resolution), QStringList{"1600 x 900"});
    EXPECT_EQ(rows.rate->currentText(), "75 Hz");
    DisplayChoice choice = ReadDisplay(*dialog);
    EXPECT_EQ(choice.monitor, (Point{5000, 100}));
    EXPECT_EQ(choice.width, 1600u);
    EXPECT_EQ(choice.refresh_rate, 75u);
    // `rows.monitors` holds the extra entry too, and it matches its exact stored point alone: one
    // pixel further, {5001, 100} falls to the first entry. Without a point the primary display
    // still wins.
    EXPECT_EQ(PickMonitor(rows.monitors, Point{5000, 100}), 2);
    EXPECT_EQ(PickMonitor(rows.monitors, Point{5001, 100}), 0);
    EXPECT_EQ(PickMonitor(rows.monitors, std::nullopt), 1);
    // A connected display picked keeps the stored size shown, among that display's own.
    Activate(rows.monitor, 0);
    // The stored size is sorted in among the display's own sizes, not added at the end.
    EXPECT_EQ(Entries(rows.resolution), (QStringList{"1280 x 720", "1600 x 900", "1920 x 1080"}));
    EXPECT_EQ(rows.resolution->currentText(), "1600 x 900");
    choice = ReadDisplay(*dialog);
    EXPECT_EQ(choice.monitor, (Point{960, 540}));
    EXPECT_EQ(choice.width, 1600u);
    // The defaults: the primary display, 1280 x 720 at the display's rate; the stored display
    // stays offered.
    dialog->defaults->click();
    EXPECT_EQ(rows.monitor->currentText(), "3 ()");
    EXPECT_EQ(rows.monitor->count(), 3);
    // This display has 2560 x 1440 only, so 1280 x 720 is listed because it is now the size to
    // show. The former 1600 x 900 is gone, since the defaults replaced it.
    EXPECT_EQ(Entries(rows.resolution), (QStringList{"1280 x 720", "2560 x 1440"}));
    EXPECT_EQ(rows.resolution->currentText(), "1280 x 720");
    EXPECT_EQ(rows.rate->currentText(), "Auto");
}

TEST_F(DisplayTabTest, FullscreenExclusiveAndHdrCoupling) {
    Build();
    DisplayRows& rows = dialog->display;
    // The flags are, in order, Exclusive, resolution, rate, and the labels of the last two, which
    // must be enabled and disabled together with their rows.
    const auto state = [&rows] {
        return std::array<bool, 5>{rows.exclusive->isEnabled(), rows.resolution->isEnabled(),
                                   rows.rate->isEnabled(), rows.resolution_label->isEnabled(),
                                   rows.rate_label->isEnabled()};
    };
    // In a window the size can be chosen but the rate cannot, and Exclusive waits for Fullscreen.
    EXPECT_EQ(state(), (std::array<bool, 5>{false, true, false, true, false}));
    rows.fullscreen->click();
    // Fullscreen without Exclusive locks both size and rate.
    EXPECT_EQ(state(), (std::array<bool, 5>{true, false, false, false, false}));
    rows.exclusive->click();
    // With both boxes checked the rate can be chosen as well.
    EXPECT_EQ(state(), (std::array<bool, 5>{true, true, true, true, true}));
    // Unchecking Fullscreen keeps Exclusive's own mark, which then counts as off.
    rows.fullscreen->click();
    EXPECT_TRUE(rows.exclusive->isChecked());
    EXPECT_EQ(state(), (std::array<bool, 5>{false, true, false, true, false}));
    EXPECT_FALSE(rows.peak->isEnabled());
    // Item 0 of the HDR row is On and item 1 is Off, the reverse of the V-Sync row, which begins
    // with Off.
    Activate(rows.hdr, 0);
    EXPECT_TRUE(rows.peak->isEnabled());
    EXPECT_TRUE(rows.paper_label->isEnabled());
    Activate(rows.hdr, 1);
    EXPECT_FALSE(rows.paper->isEnabled());
}

TEST_F(DisplayTabTest, SliderValueTexts) {
    Build();
    // Finds the text by geometry: a label 16 pixels above the slider, and right-aligned to tell it
    // from the caption on the same line. If nothing matches, the empty result fails the
    // comparison. A changed layout must be followed here.
    const auto value_text = [this](QSlider* slider) {
        // The value label sits at the right end of the caption's line.
        for (QLabel* label : slider->parentWidget()->findChildren<QLabel*>()) {
            if (label->geometry().top() == slider->geometry().top() - 16 &&
                label->alignment() & Qt::AlignRight) {
                return label->text();
            }
        }
        return QString();
    };
    // The volume slider's position is the percentage itself.
    dialog->display.volume->setValue(500);
    EXPECT_EQ(value_text(dialog->display.volume), "500%");
    // One step of the sharpening slider is 5 percent, so 20 shows 100% and 3 shows 15%. Reading
    // gives the percentage, 15, and not the position.
    dialog->display.sharpening->setValue(20);
    EXPECT_EQ(value_text(dialog->display.sharpening), "100%");
    dialog->display.sharpening->setValue(3);
    EXPECT_EQ(value_text(dialog->display.sharpening), "15%");
    EXPECT_EQ(ReadGraphics(*dialog).upscale_sharpening, 15u);
}

TEST_F(DisplayTabTest, BothDeviceRowsForBothBackEndsAndAChangeListsAgain) {
    // Both audio libraries are told to use drivers without hardware, so the lists do not depend on
    // the machine. This has to come before Build, which lists the devices.
    setenv("ALSOFT_DRIVERS", "null", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto store = EmulatorSettingsImpl::GetInstance();
    // Each back end gets one stored device: the main one for SDL, the pad speaker for OpenAL. The
    // row left without one must show the default.
    store->audio.sdl_main_output_device.value = "Vanished";
    store->audio.openal_padSpk_output_device.value = "Old pad";
    Build();
    DisplayRows& rows = dialog->display;
    EXPECT_EQ(rows.audio_backend->currentText(), "SDL");
    EXPECT_EQ(rows.audio_device->currentText(), "Vanished");
    EXPECT_EQ(rows.speaker_device->currentText(), "Default Device");
    // A stored name that is not listed is added at the end of both rows, not just the row that
    // stored it.
    EXPECT_EQ(Entries(rows.audio_device), Entries(rows.speaker_device));
    EXPECT_EQ(rows.audio_device->itemText(rows.audio_device->count() - 1), "Vanished");
    Activate(rows.audio_backend, 1);
    // Names do not cross over with the back end: the rows now follow the OpenAL pair, so Vanished
    // is gone from the list and Old pad appears.
    EXPECT_EQ(rows.audio_device->currentText(), "Default Device");
    EXPECT_EQ(rows.speaker_device->currentText(), "Old pad");
    EXPECT_EQ(rows.audio_device->findText("Vanished"), -1);
    const std::vector<std::string> openal = OpenALDeviceNames();
    ASSERT_FALSE(openal.empty());
    // Item 0 is Default Device, so the first real device is at 1.
    EXPECT_EQ(rows.audio_device->itemText(1).toStdString(), openal[0]);
    rows.audio_device->setCurrentIndex(1);
    const DisplayChoice choice = ReadDisplay(*dialog);
    EXPECT_TRUE(choice.openal);
    EXPECT_EQ(choice.main_device, openal[0]);
    EXPECT_EQ(choice.speaker_device, "Old pad");
    // The stored back end opens on its own list.
    store->audio.audio_backend.value = 1;
    Build();
    EXPECT_EQ(dialog->display.audio_backend->currentText(), "OpenAL");
    EXPECT_EQ(dialog->display.speaker_device->currentText(), "Old pad");
}

TEST_F(DisplayTabTest, TheLanguageRowSwitchesTheDialogAtOnce) {
    Build();
    DisplayRows& rows = dialog->display;
    EXPECT_EQ(rows.language->currentIndex(), 1);
    EXPECT_EQ(rows.fullscreen->text(), "Fullscreen");
    EXPECT_EQ(dialog->display.vsync->itemText(0), "Off");
    // Language 4 sits at position 7 of the row.
    Activate(rows.language, 7);
    EXPECT_EQ(Orvane::Language::Current(), 4);
    // Items already in the rows are translated in place, without another Build.
    EXPECT_EQ(dialog->display.vsync->itemText(0), "Aus");
    EXPECT_EQ(dialog->display.hdr->itemText(0), "An");
    // Device and back-end names are never translated.
    EXPECT_EQ(dialog->display.audio_backend->itemText(0), "SDL");
    EXPECT_EQ(ReadDisplay(*dialog).language, 4);
    window->reject();
    // The language outlives the dialog. Left at 4, it would make later tests compare English texts
    // with German rows.
    Orvane::Language::Set(1);
}

} // namespace
