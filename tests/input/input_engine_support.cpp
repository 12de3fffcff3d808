/*
 * Builds SDL events by hand and feeds them to the binding engine, so a test can check what pad
 * slot 0 reports. SetUp points the user folder at a temporary one, Parse writes the input files
 * there and loads them, and the event helpers all end in Send. Call Parse before sending the
 * events whose bindings it supplies.
 */
#include "input/input_engine_support.h"

#include "common/path_util.h"
#include "input/game_functions.h"
#include "input/input_mouse.h"

namespace InputTest {

void EngineTest::SetUp() {
    InputTestBase::SetUp();
    // Saved before the redirect, since the user path is shared by the process and TearDown has to
    // put it back.
    old_root = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
    Common::FS::SetUserPath(Common::FS::PathType::UserDir, root.path());
    settings = EmulatorSettingsImpl::GetInstance();
    settings->input.use_unified_input_config.value = false;
    Input::Neighbours::Set({});
    Input::SetControlTypeAndStyle(0, -1);
    Slot(0).SetGamepad(nullptr);
}

void EngineTest::TearDown() {
    Input::Neighbours::Set({});
    Input::EnableTouchpadSwipe(false);
    Input::SetMouseMode(Input::MouseOff);
    settings->input.use_unified_input_config.value = true;
    Common::FS::SetUserPath(Common::FS::PathType::UserDir, old_root);
    InputTestBase::TearDown();
}

void EngineTest::Parse(const std::string& game_file) {
    const std::filesystem::path folder = root / "input_config";
    std::filesystem::create_directories(folder);
    ::Test::WriteFile(folder / "global.ini", "");
    ::Test::WriteFile(folder / "CUSA00001.ini", game_file);
    Input::ParseInputConfig("CUSA00001");
}

void EngineTest::Send(const Input::InputEvent& event) {
    if (Input::UpdatePressedKeys(event)) {
        Input::ApplyBindings();
    }
}

void EngineTest::Key(SDL_Keycode key, bool down) {
    // Zeroed so that fields not set here, such as the modifiers and the repeat flag, read as none.
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    Send(Input::InputEvent::FromSDLEvent(event));
}

void EngineTest::Tap(SDL_Keycode key) {
    Key(key, true);
    Key(key, false);
}

void EngineTest::MouseButton(std::uint8_t button, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.button = button;
    Send(Input::InputEvent::FromSDLEvent(event));
}

void EngineTest::Wheel(int y, bool released) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = y;
    event.wheel.preciseY = static_cast<float>(y);
    Input::InputEvent input = Input::InputEvent::FromSDLEvent(event);
    // SDL sends no event for a wheel letting go, so the release is made from the same turn with
    // active cleared.
    if (released) {
        input.active = false;
    }
    Send(input);
}

void EngineTest::PadButton(std::uint32_t button, bool down) {
    Send({{Input::InputKind::Controller, button, 1}, down, 0});
}

void EngineTest::PadAxis(std::uint32_t axis, int value) {
    // The value is narrowed to eight signed bits, so keep it within -128 to 127; 200 would arrive
    // as -56.
    Send({{Input::InputKind::Axis, axis, 1}, true, static_cast<std::int8_t>(value)});
}

} // namespace InputTest
