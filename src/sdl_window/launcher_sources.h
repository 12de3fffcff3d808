// What the launcher's Setup dialog asks of SDL about the machine: the displays with their
// bounds, names and modes, and SDL's audio subsystem for a look at the playback devices. SDL2
// underneath: a display's id is its index (display 0 is the primary one) and refresh rates are
// whole hertz. GUI thread only, with SDL's video subsystem started for the displays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Frontend::LauncherSources {

struct Bounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct Mode {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Hertz as the platform reports it.
    float refresh_rate = 0;
};

// The display ids in the platform's order; nothing when there is no list.
std::optional<std::vector<std::uint32_t>> Displays();
std::uint32_t PrimaryDisplay();
std::optional<Bounds> DisplayBounds(std::uint32_t id);
// Empty when the display has no name.
std::string DisplayName(std::uint32_t id);
std::vector<Mode> FullscreenModes(std::uint32_t id);
std::optional<Mode> CurrentMode(std::uint32_t id);

// SDL's audio subsystem for one look at the devices; false when it does not start.
bool StartAudio();
void StopAudio();

} // namespace Frontend::LauncherSources
