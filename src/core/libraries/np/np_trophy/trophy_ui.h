// The trophy pop-up: a small window that slides in over the game when a trophy is earned, with
// the grade's picture, "Trophy earned!" and the trophy's name, and the trophy's own icon. One
// pop-up exists at a time; a new one ends the one on screen and takes its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imgui/renderer/imgui_core.h"
#include "imgui/renderer/texture_manager.h"
#include "sdl_audio/sdl_audio_glue.h"

namespace Libraries::Np::NpTrophy {

class TrophyUI final : public ImGui::Layer {
public:
    // Only ShowTrophyPopup makes pop-ups, with the pop-up mutex held.
    TrophyUI(const std::filesystem::path& icon_file, const std::string& name,
             std::string_view grade);
    ~TrophyUI() override;

    void Draw() override;

    // Ends the pop-up while the overlay may still hold it for the frame that runs: its layer is
    // removed and its pictures dropped; later Draws do nothing. With the pop-up mutex held.
    void End();

    const std::string& Name() const {
        return name;
    }

    // Plays the WAV file on a playback device of the pop-up's own, at the game's volume.
    void PlayWav(const std::vector<std::uint8_t>& wav);

private:
    // Draws the frame's window; the pop-up mutex is held.
    void DrawWindow();
    void StartSound();
    // Stops the sound, closes its device and lets go of SDL's audio subsystem.
    void ReleaseSound();

    std::string name;
    ImGui::RefCountedTexture icon;
    ImGui::RefCountedTexture grade_art;
    // One SDL2 device with its own queue stands for a stream bound to a device.
    SdlAudio::StreamPtr audio_stream;
    bool holds_audio = false;
    ImGui::ShownClock clock;
    bool ended = false;
};

// The playback device the trophy sound opens for the game's audio back end (0 SDL, 1 OpenAL):
// the last listed device whose name is the back end's device setting (for OpenAL, after the
// first 15 characters of the SDL name); nothing for the default device.
std::optional<std::string> TrophySoundDevice(unsigned int backend, const std::string& sdl_device,
                                             const std::string& openal_device,
                                             const std::vector<std::string>& names);

// The sound's gain for the game's volume in percent: 1.2 at 100.
float TrophySoundGain(int volume);

// Shows the pop-up for one trophy ("P", "G", "S" or "B"), replacing any pop-up on screen, unless
// pop-ups are disabled. Any thread.
void ShowTrophyPopup(const std::filesystem::path& icon_file, const std::string& name,
                     std::string_view grade);

// Shows the platinum's pop-up from a detached thread once the pop-up before it has had its time
// (its whole seconds plus 250 ms).
void StartDelayedPlatinumPopup(std::filesystem::path icon_file, std::string name);

// The configured time a pop-up stays, in seconds; NaN and infinity read as the default 6.
double PopupDuration();

namespace TrophyUIDetail {
// For tests: the delayed platinum pop-up sleeps through this instead of the thread's sleep.
void SetSleep(std::function<void(std::chrono::milliseconds)> sleep);
// For tests: the name of the pop-up that exists, or nothing.
std::optional<std::string> CurrentName();
// For tests, while the overlay is shut down: no pop-up, as in a fresh process.
void ResetForTests();
} // namespace TrophyUIDetail

} // namespace Libraries::Np::NpTrophy
