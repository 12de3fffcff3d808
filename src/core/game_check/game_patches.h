// The game's built-in patch list, the decision which of its patches are applied, and the chosen
// aspect row's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Orvane::Settings {
struct GameValues;
}
namespace Orvane::GamePatches {
struct AspectRow;
}

namespace Orvane::GamePatches {

// The text of the built-in patch list, valid for the whole run. Throws std::system_error when
// the embedded file is missing.
std::string_view BuiltInPatchXml();

// Whether the patch of that Name and Category is applied. The port settings choose the frame-rate
// patch by `frame_rate` and the resolution patch by `aspect` and `render_size`; the GNF crash fix
// is always on; every other patch follows the player's choice in `extras`, else its own
// isEnabled value (`enabled`).
bool IsPatchWanted(std::string_view name, std::string_view category, bool enabled);

// The stored `aspect`'s row of the aspect table (the first row for a name not in it): its
// width-to-height ratio, and whether the game's screen drawing keeps its 16:9 shape in the
// middle of the picture.
float AspectRatio();
bool AspectFlag();
// The same ratio, as the graphics menu asks for it.
float RenderSizeScale();

struct PictureSize {
    std::uint32_t width;
    std::uint32_t height;
    bool operator==(const PictureSize&) const = default;
};
// The picture size the chosen resolution patch gives the game; 1920 x 1080 without one. The
// render thread sizes its targets by it at its start.
PictureSize PatchesForRenderer();

// Gives the memory patcher what it asks of the layers above it: the built-in list, the
// wanted-test, the game's "APP_VER" and the auto-patch switch. Call once at start-up, before
// the game's executable is loaded.
void ConnectMemoryPatcher();

} // namespace Orvane::GamePatches

namespace Orvane::GamePatchesDetail {
// The aspect table's row of that name, the first row for any other name.
const GamePatches::AspectRow& AspectRowOf(std::string_view aspect);
// IsPatchWanted for these values instead of the stored ones.
bool IsPatchWanted(const Settings::GameValues& game, std::string_view name,
                   std::string_view category, bool enabled);
// The first "<width>x<height>" of a patch name with both numbers non-zero and within 32 bits,
// the width not following a digit.
std::optional<GamePatches::PictureSize> SizeInName(std::string_view name);
// PatchesForRenderer over a patch document for these values.
GamePatches::PictureSize PatchesForRenderer(const Settings::GameValues& game,
                                            std::string_view xml);
} // namespace Orvane::GamePatchesDetail
