// What the input code asks of subsystems built around it: the prompt packs, the overlay, photo
// mode and screenshots, the low-latency modes and the GPU crash catcher. Each owner installs its
// answers here; until it does, each call gives the answer of a program without that owner:
// no prompt pack's input file, the motion wording kept, no overlay holding the pad, not in
// photo mode, and requests that do nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace Input::Neighbours {

struct Hooks {
    // Prompt packs.
    std::function<std::filesystem::path()> active_input_ini;
    std::function<bool()> active_takes_motion_text;
    // Overlay.
    std::function<bool()> gamepad_input_captured;
    std::function<void()> toggle_trophy_list;
    std::function<void()> show_volume_window;
    // Photo mode and screenshots.
    std::function<bool()> in_photo_mode;
    std::function<void()> toggle_photo_ui_hidden;
    std::function<void()> reset_photo_ui_hidden;
    std::function<void(bool)> set_photo_mouse_held;
    std::function<void(float, float)> set_photo_stick;
    std::function<void()> request_screenshot;
    std::function<void()> show_screenshot_popup;
    // Low latency: may hold the reading thread once per frame.
    std::function<void()> on_pad_read;
    // The GPU crash catcher.
    std::function<bool()> catcher_on;
    std::function<void(int, std::uint32_t)> note_pad_buttons;
};

// Replaces every hook; any thread.
void Set(Hooks hooks);
// Changes some hooks and keeps the others; any thread.
void Update(const std::function<void(Hooks&)>& change);

std::filesystem::path ActiveInputIni();
bool ActiveTakesMotionText();
bool IsGamepadInputCaptured();
void ToggleTrophyList();
void ShowVolumeWindow();
bool InPhotoMode();
void TogglePhotoUiHidden();
void ResetPhotoUiHidden();
void SetPhotoMouseHeld(bool held);
void SetPhotoStick(float x, float y);
void RequestScreenshot();
void ShowScreenshotPopup();
void OnPadRead();
bool CatcherOn();
void NotePadButtons(int record, std::uint32_t buttons);

} // namespace Input::Neighbours
