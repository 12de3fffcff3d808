// The Setup dialog over a user root the test fills (settings, users, the two input files), a
// fixed connected-pad layout, and the checks the pages' tests share: the bytes of every file
// under the root, the game's own parser over the written input files, and the press-to-bind
// dialog answered as a player would.
#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>

#include "graphics/orvane/settings.h"
#include "input/game_functions.h"
#include "input/input_handler.h"
#include "launcher/qt/capture.h"
#include "launcher/qt/controller_tab.h"
#include "launcher/qt/setup_fixture.h"

namespace LauncherTest {

inline std::string pad_layout = "playstation";
inline std::string FixedPadLayout() {
    return pad_layout;
}

class SetupPagesTest : public SetupTest {
protected:
    void SetUp() override {
        SetupTest::SetUp();
        settings->ResetToDefaults();
        pad_layout = "playstation";
        Orvane::Launcher::SetPadLayoutSource(&FixedPadLayout);
        Orvane::Launcher::SetGamepadSource(&no_pads);
        Orvane::Language::Set(1);
        Orvane::SettingsDetail::ForgetLoadedSettings();
        input_folder = tmp / "root" / "input_config";
        game_file = input_folder / "default.ini";
        global_file = input_folder / "global.ini";
        // The files as the game makes them at its first start.
        Input::GetInputConfigFile("default");
        Input::GetInputConfigFile("global");
        ::unsetenv("ORVANE_USER_FOLDER");
    }
    void TearDown() override {
        SetupTest::TearDown();
        ::unsetenv("ORVANE_USER_FOLDER");
        Orvane::Launcher::SetPadLayoutSource(nullptr);
        Orvane::Launcher::SetGamepadSource(nullptr);
        settings->ResetToDefaults();
        Orvane::SettingsDetail::ForgetLoadedSettings();
    }

    // Every regular file below the user root with its bytes.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp / "root")) {
            if (entry.is_regular_file()) {
                files[entry.path().lexically_relative(tmp / "root").string()] =
                    ::Test::ReadFile(entry.path());
            }
        }
        return files;
    }
    // The game's parser takes the input files as written.
    void ExpectEngineParses() {
        Input::ParseInputConfig("CUSA00001");
        EXPECT_FALSE(Input::CurrentBindings().empty());
        for (const Input::Binding& binding : Input::CurrentBindings()) {
            EXPECT_NE(binding.output, nullptr);
        }
    }
    void Ok() {
        dialog->ok->click();
    }
    // The press-to-bind dialog catches `names` pressed together and released.
    void Press(ModalSteps& steps, std::vector<std::string> names) {
        steps.Add([names](QWidget* modal) {
            auto* capture = dynamic_cast<Orvane::Launcher::Capture*>(modal);
            if (capture == nullptr) {
                return false;
            }
            for (const std::string& name : names) {
                capture->Press(name);
            }
            for (const std::string& name : names) {
                capture->Release(name);
            }
            return true;
        });
    }
    // Accepts (or rejects) the modal dialog titled `title` once it is up.
    void Close(ModalSteps& steps, QString title, bool accept) {
        steps.Add([title, accept](QWidget* modal) {
            auto* shown = qobject_cast<QDialog*>(modal);
            if (shown == nullptr || shown->windowTitle() != title) {
                return false;
            }
            if (accept) {
                shown->accept();
            } else {
                shown->reject();
            }
            return true;
        });
    }
    static std::string Shown(const QLabel* label) {
        return label->text().toStdString();
    }

    Orvane::Launcher::GamepadSource no_pads{[] { return true; }, [] {},
                                            [] { return std::vector<Orvane::Launcher::Gamepad>{}; }};
    std::filesystem::path input_folder;
    std::filesystem::path game_file;
    std::filesystem::path global_file;
};

} // namespace LauncherTest
