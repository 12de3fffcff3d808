// The game's built-in patch list, the decision which of its patches are applied, the chosen
// aspect row's answers, and the game bytes and settings that follow from the port settings and
// the picture's memory budget.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class EmulatorSettingsImpl;
namespace Orvane::Settings {
struct GameValues;
struct Values;
} // namespace Orvane::Settings
namespace Orvane::GamePatches {
struct AspectRow;
struct RenderSizeRow;
} // namespace Orvane::GamePatches

namespace Orvane::GamePatches {

// The text of the built-in patch list, valid for the whole run. Throws std::system_error when
// the embedded file is missing.
std::string_view BuiltInPatchXml();

// The game's release title ids, in list order; empty when the list does not parse.
std::vector<std::string> SupportedTitleIds();

// One row of the launcher's patch list: a patch the player may switch, with its default.
struct PatchEntry {
    std::string name;
    bool enabled;
    bool operator==(const PatchEntry&) const = default;
};
// The patches the player may switch, in list order: all but the frame-rate and resolution rows,
// the loose-file boot and the GNF crash fix, which the settings and the dump decide.
std::vector<PatchEntry> ListPatches();

// Whether a patch name is one of the frame-rate patches.
bool IsFrameRatePatch(std::string_view name);

// Whether the patch of that Name and Category is applied. The port settings choose the frame-rate
// patch by `frame_rate` and the resolution patch by `aspect` and `render_size`; the GNF crash fix
// is always on; the loose-file boot is on exactly when the checked dump's archives are
// extracted folders; every other patch follows the player's choice in `extras`, else its own
// isEnabled value (`enabled`).
bool IsPatchWanted(std::string_view name, std::string_view category, bool enabled);

// The stored `aspect`'s row of the aspect table (the first row for a name not in it): its
// width-to-height ratio, and whether the game's screen drawing keeps its 16:9 shape in the
// middle of the picture.
float AspectRatio();
bool AspectFlag();
// The same ratio, as the graphics menu asks for it.
float RenderSizeScale();
// The "Halloween Photo Items" switch (`qlnHalloweenItems`): the prompt packs add their
// "halloween" mod pack while it is on.
bool MotionControlsSetting();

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

// Once per run, after the per-game settings are applied and before the game's executable is
// loaded: sets the store's game-specific values that the game needs (vertical-blank rate, extra
// memory, network) and queues the settings-dependent game patches with the memory patcher.
// Saves nothing.
void ApplySettings();

// The factor, 1 to 2, by which the islands' detail reach grows with the far detail that the
// memory budget allows and the object distance.
float IslandDetailScale();

// The game's heap for meshes and textures as the chosen resolution patch sets it; the game's
// own size when none is chosen or it sets none.
std::uint64_t ResolutionHeapSize();
// MiB the chosen picture needs beyond that heap.
std::uint32_t PictureHeapShortfall();

// The number whose bytes, least significant first, 16 hexadecimal characters spell; a pair
// that is not hexadecimal (or is missing) is a zero byte.
std::uint64_t HexToU64(std::string_view text);

// Queues bytes (hexadecimal text in memory order) at a game address as a "Level of detail"
// patch; written at once when the executable is patched already.
void QueueDetailPatch(std::uint64_t address, std::string value);
// Queues the floats times percent / 100 one after another; nothing at 100 percent.
void WriteScaledFloats(std::uint64_t address, std::span<const float> floats, std::uint32_t percent);
// Queues 0.5 - k at each of `low`, 0.5 + k at each of `high`, and at `span` the two floats
// (0.5 - k) * size and size * (0.5 + k).
void WriteAspectSpans(std::span<const std::uint64_t> low, std::span<const std::uint64_t> high,
                      std::uint64_t span, float k, float size);

} // namespace Orvane::GamePatches

namespace pugi {
class xml_document;
}

namespace Orvane::GamePatchesDetail {
// Parses a patch document into `document`; false when the text does not parse.
bool LoadDocument(pugi::xml_document& document, std::string_view xml);
// The aspect table's row of that name, the first row for any other name.
const GamePatches::AspectRow& AspectRowOf(std::string_view aspect);
// The render-size table's row of that name, the "1080p" row for any other name.
const GamePatches::RenderSizeRow& RenderSizeRowOf(std::string_view render_size);
// IsPatchWanted for these values instead of the stored ones.
bool IsPatchWanted(const Settings::GameValues& game, std::string_view name,
                   std::string_view category, bool enabled);
// The first "<width>x<height>" of a patch name with both numbers non-zero and within 32 bits,
// the width not following a digit.
std::optional<GamePatches::PictureSize> SizeInName(std::string_view name);
// PatchesForRenderer over a patch document for these values.
GamePatches::PictureSize PatchesForRenderer(const Settings::GameValues& game, std::string_view xml);
// SupportedTitleIds and ListPatches over a patch document.
std::vector<std::string> SupportedTitleIds(std::string_view xml);
std::vector<GamePatches::PatchEntry> ListPatches(std::string_view xml);

// The memory budget of one run: the heap H that the chosen resolution row sets, the MiB S the
// picture needs beyond it, the far detail E (percent) that the room left under the 11 GiB limit
// allows, and the heap growth G (bytes) for E and S.
struct DetailBudget {
    std::uint64_t heap;
    std::uint32_t shortfall_mib;
    std::uint32_t detail;
    std::uint64_t growth;
};
std::uint64_t ResolutionHeapSize(const Settings::GameValues& game, std::string_view xml);
std::uint32_t PictureHeapShortfall(const Settings::GameValues& game, std::uint64_t heap);
DetailBudget Budget(const Settings::Values& values, std::string_view xml);
float IslandDetailScale(const Settings::Values& values, std::string_view xml);
// ApplySettings for these values, this patch document and this store.
void ApplySettings(const Settings::Values& values, std::string_view xml,
                   EmulatorSettingsImpl& store);
} // namespace Orvane::GamePatchesDetail
