// The monitors and the fullscreen modes of one monitor, as the Setup dialog's Display tab lists
// them, asked of the platform's displays (or of a source a test puts in their place).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::Launcher {

struct DisplayEntry {
    std::uint32_t id = 0;
    // "N (name)", N counted from 1 in the platform's list.
    std::string label;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool primary = false;
    // False for a display the settings name that is not there now: it stands at their point,
    // with no size.
    bool connected = true;
};

struct Resolution {
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Ascending, whole hertz; 0 where the display does not give the rate.
    std::vector<std::int32_t> rates;
};

struct ModeSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rate = 0;
};

struct DisplayModes {
    // Ascending by width, then height; at least 800 x 600 at 2 Hz or more, or at 0 Hz (unknown).
    std::vector<Resolution> resolutions;
    // The display's current mode; zeros when it has none.
    ModeSize current;
};

std::vector<DisplayEntry> ListDisplays();
DisplayModes ListDisplayModes(std::uint32_t id);
// `modes` with `kept` among them, so that a stored mode the display lacks is still offered: its
// size in order with that rate alone, or its rate among its size's. Nothing for a size that is
// not positive; a negative rate adds the size without a rate.
DisplayModes WithMode(DisplayModes modes, const ModeSize& kept);

// What the lists are made from. Refresh rates as reported (fractions allowed).
struct DisplaySource {
    struct Bounds {
        std::int32_t x, y, width, height;
    };
    struct Mode {
        std::int32_t width, height;
        float rate;
    };
    std::function<std::optional<std::vector<std::uint32_t>>()> displays;
    std::function<std::uint32_t()> primary;
    std::function<std::optional<Bounds>(std::uint32_t)> bounds;
    std::function<std::string(std::uint32_t)> name;
    std::function<std::vector<Mode>(std::uint32_t)> modes;
    std::function<std::optional<Mode>(std::uint32_t)> current;
};
// Test seam: null goes back to the platform's displays.
void SetDisplaySource(const DisplaySource* source);

} // namespace Orvane::Launcher
