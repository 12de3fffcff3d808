// A fixture for the binding engine: the input files of a test game in a folder of their own,
// pad slot 0 connected, and host events made up as SDL would send them.
#pragma once

#include <cstdint>
#include <string>

#include <SDL.h>

#include "core/emulator_settings.h"
#include "input/input_handler.h"
#include "input/input_test_support.h"
#include "input/neighbours.h"

namespace InputTest {

class EngineTest : public InputTestBase {
protected:
    void SetUp() override;
    void TearDown() override;

    // The game's file holds these lines (and the actions the parse appends); the global file
    // only what the parse appends.
    void Parse(const std::string& game_file);

    // Records the event and runs a pass when it changed something.
    static void Send(const Input::InputEvent& event);
    static void Key(SDL_Keycode key, bool down);
    static void Tap(SDL_Keycode key);
    static void MouseButton(std::uint8_t button, bool down);
    static void Wheel(int y, bool released);
    // A gamepad button or axis of gamepad 1, as the event loop records it.
    static void PadButton(std::uint32_t button, bool down);
    static void PadAxis(std::uint32_t axis, int value);

    Input::ControllerState Pad() {
        return Slot(0).GetLastState();
    }

    ManualTime time;
    ::Test::TempDir root;
    std::filesystem::path old_root;
    std::shared_ptr<EmulatorSettingsImpl> settings;
};

} // namespace InputTest
