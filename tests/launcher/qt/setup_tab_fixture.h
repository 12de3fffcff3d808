// A Setup dialog built over a fake machine: three displays (the second without bounds), their
// modes, a GPU source and a fresh settings store, with the settings a test writes first.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>

#include "core/emulator_settings.h"
#include "core/language/language.h"
#include "launcher/qt/display_lists.h"
#include "launcher/qt/gpu_info.h"
#include "launcher/qt/qt_fixture.h"
#include "launcher/qt/setup_dialog.h"
#include "launcher/qt/style.h"

namespace LauncherTest {

// The views returned point into function-static strings, so they stay valid after the call.
// Language 1 has an empty table and language 4 translates three words; a path for another language
// gives nullopt.
inline std::optional<std::string_view> PlainTables(const std::string& path) {
    static const std::string plain = R"({"name": "Plain", "strings": {}})";
    static const std::string other = R"({"name": "Other", "strings": {
        "On": "An", "Off": "Aus", "Auto": "Automatisch"}})";
    if (path == "src/resources/languages/1.json") {
        return plain;
    }
    if (path == "src/resources/languages/4.json") {
        return other;
    }
    return std::nullopt;
}

inline Orvane::Launcher::DisplaySource FakeDisplays() {
    using Orvane::Launcher::DisplaySource;
    // Display 12 starts at x 1920, where display 10 ends (0 + 1920), so the two lie side by side.
    // The primary is 12, the last in the list, which tells it apart from the first entry.
    Orvane::Launcher::DisplaySource source;
    source.displays = [] { return std::vector<std::uint32_t>{10, 11, 12}; };
    source.primary = [] { return 12u; };
    source.bounds = [](std::uint32_t id) -> std::optional<DisplaySource::Bounds> {
        if (id == 10) {
            return DisplaySource::Bounds{0, 0, 1920, 1080};
        }
        if (id == 12) {
            return DisplaySource::Bounds{1920, 0, 2560, 1440};
        }
        return std::nullopt;
    };
    source.name = [](std::uint32_t id) -> std::string { return id == 10 ? "A" : ""; };
    source.modes = [](std::uint32_t id) {
        if (id == 10) {
            // 59.94 and 60.0 both round to 60, and 1920 x 1080 appears at four rates, one of them
            // as low as 1.2.
            return std::vector<DisplaySource::Mode>{{1920, 1080, 59.94f}, {1920, 1080, 60.0f},
                                                    {1920, 1080, 144.0f}, {1280, 720, 60.0f},
                                                    {640, 480, 60.0f},    {1920, 1080, 1.2f}};
        }
        return std::vector<DisplaySource::Mode>{{2560, 1440, 165.0f}};
    };
    source.current = [](std::uint32_t id) -> std::optional<DisplaySource::Mode> {
        if (id == 10) {
            return DisplaySource::Mode{1920, 1080, 60.0f};
        }
        return DisplaySource::Mode{2560, 1440, 165.0f};
    };
    return source;
}

class SetupTabTest : public QtTest {
protected:
    void SetUp() override {
        QtTest::SetUp();
        Orvane::Language::SetTableSource(&PlainTables);
        Orvane::Language::Set(1);
        // QApplication takes ownership of the style, so it isn't deleted here.
        QApplication::setStyle(new Orvane::Launcher::Style);
        EmulatorSettingsImpl::GetInstance()->ResetToDefaults();
        displays = FakeDisplays();
        // The address of a member is registered, so TearDown has to withdraw it before the fixture
        // goes.
        Orvane::Launcher::SetDisplaySource(&displays);
        gpu.load = [] { return true; };
        gpu.unload = [] {};
        // An empty optional, not an empty vector: the source gives no list at all.
        gpu.devices = [] { return std::optional<std::vector<Orvane::Launcher::GpuDevice>>{}; };
        Orvane::Launcher::SetGpuSource(&gpu);
    }
    void TearDown() override {
        // The window goes first, while the sources its widgets may ask are still registered.
        // `dialog` keeps a raw pointer to it, which must not be used after this.
        window.reset();
        Orvane::Launcher::SetGpuSource(nullptr);
        Orvane::Launcher::SetDisplaySource(nullptr);
        Orvane::Launcher::SetPhysicalMemorySource(nullptr);
        EmulatorSettingsImpl::GetInstance()->ResetToDefaults();
        Orvane::Language::SetTableSource(nullptr);
        QtTest::TearDown();
    }
    // Builds the dialog over `values`.
    void Build(const Orvane::Settings::Values& values = {}) {
        // A second Build destroys the previous window and its child widgets, so a test must fetch
        // widget pointers again.
        window = std::make_unique<QDialog>();
        dialog = std::make_unique<Orvane::Launcher::Dialog>();
        dialog->art = &art;
        dialog->window = window.get();
        dialog->settings = values;
        // BuildDialog gets nothing but the Dialog, so art, window and settings have to be in it by
        // now.
        Orvane::Launcher::BuildDialog(*dialog);
    }
    // Picks entry `index` as the player would.
    static void Activate(QComboBox* combo, int index) {
        // Setting the index from code doesn't emit activated, which Qt keeps for a user's choice,
        // so it is emitted by hand.
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    static QStringList Entries(const QComboBox* combo) {
        QStringList list;
        for (int i = 0; i < combo->count(); ++i) {
            list << combo->itemText(i);
        }
        return list;
    }

    Orvane::Launcher::DisplaySource displays;
    Orvane::Launcher::GpuSource gpu;
    Orvane::Launcher::Art art;
    std::unique_ptr<QDialog> window;
    std::unique_ptr<Orvane::Launcher::Dialog> dialog;
};

} // namespace LauncherTest
