/*
 * Decides which patches of the embedded XML list apply, and reads from that list the picture size,
 * the title ids and the rows a player may switch. The functions in GamePatches are thin entry
 * points: they fetch the stored settings or the embedded text and pass them to GamePatchesDetail,
 * where the decisions and the parsing are. The patcher's hook and the picture size both go through
 * the same wanted-test, so the size reported comes from a resolution row which that test accepts.
 * Parsed documents are not kept; each query loads the XML again and copies out what it returns.
 */
#include <optional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/memory_patcher.h"
#include "core/emulator_state.h"
#include "core/file_format/psf.h"
#include "core/game_check/game_check.h"
#include "core/game_check/game_patches.h"
#include "core/memory.h"
#include "graphics/orvane/named_tables.h"
#include "graphics/orvane/settings.h"
#include "resources/embedded_fs.h"

namespace Orvane::GamePatches {

namespace {

constexpr const char* BuiltInPatchListPath = "src/resources/patches/Quillon-Orbis.xml";

// Copies the text into a string the caller owns. A missing APP_VER stays distinct from an empty
// one: it gives nullopt.
std::optional<std::string> GameVersion() {
    const auto version = PSF::Instance().GetString("APP_VER");
    return version ? std::optional<std::string>{*version} : std::nullopt;
}

bool AutoPatchEnabled() {
    return EmulatorState::GetInstance()->IsAutoPatchEnabled();
}

// Hands out the address of the memory manager's own mutex without locking it; taking and releasing
// the lock is left to the caller.
Common::SharedMutex* GuestMemoryLock() {
    return &Core::MemoryManager::Instance().GetMutex();
}

} // namespace

std::string_view BuiltInPatchXml() {
    const Resources::FileView file =
        Resources::PatchesFilesystem().Open(BuiltInPatchListPath);
    // The view borrows the embedded bytes and takes its length from the file size, so the text
    // needs no terminating zero.
    return {reinterpret_cast<const char*>(file.begin), file.size()};
}

std::vector<std::string> SupportedTitleIds() {
    return Orvane::GamePatchesDetail::SupportedTitleIds(BuiltInPatchXml());
}

std::vector<PatchEntry> ListPatches() {
    return Orvane::GamePatchesDetail::ListPatches(BuiltInPatchXml());
}

// Both families of frame-rate patches; the older fixed-step one is never chosen, as it would run
// its clock beside the chosen one's.
bool IsFrameRatePatch(std::string_view name) {
    // A substring test, so words before or after the marker do not matter, but case and spacing
    // do. A name matched here never reaches the player's `extras`.
    return name.find("fps v5.0") != std::string_view::npos ||
           name.find("fps v6.0") != std::string_view::npos;
}

bool IsPatchWanted(std::string_view name, std::string_view category, bool enabled) {
    // Settings are read on every call, so a changed setting counts from the next question onwards.
    return Orvane::GamePatchesDetail::IsPatchWanted(Settings::Get(), name, category, enabled);
}

float AspectRatio() {
    return Orvane::GamePatchesDetail::AspectRowOf(Settings::Get().aspect).ratio;
}

bool AspectFlag() {
    return Orvane::GamePatchesDetail::AspectRowOf(Settings::Get().aspect).flag != 0;
}

float RenderSizeScale() {
    return AspectRatio();
}

bool MotionControlsSetting() {
    return Settings::Get().qlnHalloweenItems;
}

PictureSize PatchesForRenderer() {
    return Orvane::GamePatchesDetail::PatchesForRenderer(Settings::Get(), BuiltInPatchXml());
}

void ConnectMemoryPatcher() {
    // The hooks are function addresses, not values: version, switch and settings are looked up
    // when a hook is called, not at this point.
    MemoryPatcher::SetHooks({
        .game_version = &GameVersion,
        .auto_patch_enabled = &AutoPatchEnabled,
        .built_in_patch_xml = &BuiltInPatchXml,
        .is_patch_wanted = &IsPatchWanted,
        .guest_memory_lock = &GuestMemoryLock,
    });
}

} // namespace Orvane::GamePatches

namespace Orvane::GamePatchesDetail {

namespace {

using GamePatches::IsFrameRatePatch;

// Both names are compared whole, so they must equal the list's Name attributes character for
// character.
constexpr std::string_view LooseFilesPatch = "Boot with loose files exclusively (READ NOTES)";
constexpr std::string_view CrashFixPatch = "30 fps Crash fix (GNF readiness check)";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether `name` holds the size of `size` as its rows spell it: a width followed by "x" for
// aspects narrower than 16:9 (whose rows keep the render size's width), else "x" followed by a
// height, never as part of a longer number.
bool NamesSize(std::string_view name, const GamePatches::AspectRow& aspect,
               const GamePatches::RenderSizeRow& size) {
    // With a 2560 by 1440 row, a 16:9 or wider aspect looks for "x1440", which fits "3440x1440"
    // but not "x14400". A narrower aspect looks for "2560x", which fits "2560x1600" but not
    // "12560x1600". The other dimension is not compared, as the caller has already matched the
    // category to the aspect.
    const bool by_width = aspect.ratio < 16.0f / 9.0f;
    const std::string token =
        by_width ? std::to_string(size.width) + "x" : "x" + std::to_string(size.height);
    // A hit inside a longer number does not end the search, since a proper one may follow later in
    // the name.
    for (std::size_t at = name.find(token); at != std::string_view::npos;
         at = name.find(token, at + 1)) {
        const std::size_t end = at + token.size();
        const bool bounded = by_width ? at == 0 || !IsDigit(name[at - 1])
                                      : end == name.size() || !IsDigit(name[end]);
        if (bounded) {
            return true;
        }
    }
    return false;
}

} // namespace

const GamePatches::AspectRow& AspectRowOf(std::string_view aspect) {
    const int found = GraphicsMenu::FindNamed(GamePatches::kAspects, aspect);
    // A negative index means the name was not found, so it must be tested before the cast to an
    // unsigned type.
    return GamePatches::kAspects[found >= 0 ? static_cast<std::size_t>(found) : 0];
}

const GamePatches::RenderSizeRow& RenderSizeRowOf(std::string_view render_size) {
    int found = GraphicsMenu::FindNamed(GamePatches::kRenderSizes, render_size);
    if (found < 0) {
        // This second result is used as an index without a test, so the table must keep a row
        // named "1080p".
        found = GraphicsMenu::FindNamed(GamePatches::kRenderSizes, "1080p");
    }
    return GamePatches::kRenderSizes[static_cast<std::size_t>(found)];
}

// The order of the tests is the rule: fixed patches first, then frame rate and resolution, and the
// player's `extras` last. The earlier branches return without looking at `extras` or `enabled`, so
// an entry there cannot override them.
bool IsPatchWanted(const Settings::GameValues& game, std::string_view name,
                   std::string_view category, bool enabled) {
    if (name == CrashFixPatch) {
        return true;
    }
    // Extracted archives hold their files loose, where only this patch makes the game look.
    if (name == LooseFilesPatch) {
        // The answer comes from the game check, not from `game`; it is the only branch that the
        // arguments and tables do not settle alone.
        return GameCheck::ArchivesExtracted();
    }
    if (IsFrameRatePatch(name)) {
        for (const GamePatches::FrameRateRow& row : GamePatches::kFrameRates) {
            if (row.frame_rate == game.frame_rate) {
                // The first row with the stored rate decides. An empty patch name in it means that
                // rate needs no patch, and a rate without a row also ends in false.
                return !row.patch_name.empty() && row.patch_name == name;
            }
        }
        return false;
    }
    if (category.starts_with("Resolution/")) {
        // Only the aspect's own rows without upscaling; the upscaling and display-stretch rows
        // are never chosen.
        const GamePatches::AspectRow& aspect = AspectRowOf(game.aspect);
        if (category != aspect.patch_name) {
            return false;
        }
        return NamesSize(name, aspect, RenderSizeRowOf(game.render_size));
    }
    // The episode select prints through the game's debug output, which needs its fixes.
    if (name == "Print+DebugPrint Fixes" &&
        IsPatchWanted(game, "Episode Select (All Complete)", {}, false)) {
        return true;
    }
    // A stored false also wins over an `enabled` of true; the default serves only names without an
    // entry.
    const auto chosen = game.extras.find(std::string{name});
    return chosen != game.extras.end() ? chosen->second : enabled;
}

namespace {

// A run of digits from `at` as a number; nothing when it is empty or beyond 32 bits.
std::optional<std::uint32_t> DigitsAt(std::string_view text, std::size_t& at) {
    // 64 bits leave room for the step that passes the limit: the largest value kept is 4294967295,
    // and ten times that plus 9 still fits.
    std::uint64_t value = 0;
    const std::size_t start = at;
    for (; at < text.size() && IsDigit(text[at]); ++at) {
        value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
        if (value > 0xFFFFFFFFu) {
            // Consume the rest of the run so the scan does not restart inside it.
            while (at < text.size() && IsDigit(text[at])) {
                ++at;
            }
            return std::nullopt;
        }
    }
    if (at == start) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::optional<GamePatches::PictureSize> SizeInName(std::string_view name) {
    std::size_t at = 0;
    while (at < name.size()) {
        // A number is read only from its first digit, so the tail of a longer one is never taken
        // for a width.
        if (!IsDigit(name[at]) || (at > 0 && IsDigit(name[at - 1]))) {
            ++at;
            continue;
        }
        const std::optional<std::uint32_t> width = DigitsAt(name, at);
        // `at` now stands behind the digits even when they were rejected, so each pass moves
        // forward.
        if (at >= name.size() || name[at] != 'x') {
            continue;
        }
        // The height is read through a separate position, leaving `at` on the "x" so that a failed
        // pair's second number can still serve as a width. In "0x1280x720" the pair 0 and 1280 is
        // refused for its zero, then 1280 and 720 are returned.
        std::size_t after = at + 1;
        const std::optional<std::uint32_t> height = DigitsAt(name, after);
        if (width && height && *width != 0 && *height != 0) {
            return GamePatches::PictureSize{*width, *height};
        }
    }
    return std::nullopt;
}

GamePatches::PictureSize PatchesForRenderer(const Settings::GameValues& game,
                                            std::string_view xml) {
    constexpr GamePatches::PictureSize GameOwn{1920, 1080};
    pugi::xml_document document;
    if (!LoadDocument(document, xml)) {
        return GameOwn;
    }
    for (const pugi::xml_node& entry : document.child("Patch").children("Metadata")) {
        const std::string_view category = entry.attribute("Category").value();
        if (!category.starts_with("Resolution/")) {
            continue;
        }
        const std::string_view name = entry.attribute("Name").value();
        // The false has no effect here, because the resolution branch never reads the default.
        if (!IsPatchWanted(game, name, category, false)) {
            continue;
        }
        // A wanted row without a readable size is passed over; the first one in list order that
        // has a size wins.
        if (const auto size = SizeInName(name)) {
            return *size;
        }
    }
    return GameOwn;
}

std::vector<std::string> SupportedTitleIds(std::string_view xml) {
    std::vector<std::string> ids;
    pugi::xml_document document;
    if (!LoadDocument(document, xml)) {
        return ids;
    }
    // A missing element yields an empty range in pugixml, so a list without title ids gives an
    // empty result. Duplicates are kept.
    for (const pugi::xml_node& id : document.child("Patch").child("TitleID").children("ID")) {
        ids.emplace_back(id.text().get());
    }
    return ids;
}

std::vector<GamePatches::PatchEntry> ListPatches(std::string_view xml) {
    std::vector<GamePatches::PatchEntry> entries;
    pugi::xml_document document;
    if (!LoadDocument(document, xml)) {
        return entries;
    }
    for (const pugi::xml_node& entry : document.child("Patch").children("Metadata")) {
        const std::string_view name = entry.attribute("Name").value();
        const std::string_view category = entry.attribute("Category").value();
        // These are the rows that IsPatchWanted settles before it reaches `extras`, where a
        // player's switch would do nothing. A new fixed rule there needs its exclusion here too.
        if (IsFrameRatePatch(name) || category.starts_with("Resolution/") ||
            name == LooseFilesPatch || name == CrashFixPatch) {
            continue;
        }
        // The name is copied because the views point into `document`, which ends with this
        // function. A row without isEnabled counts as off.
        entries.push_back({std::string{name}, entry.attribute("isEnabled").as_bool(false)});
    }
    return entries;
}

} // namespace Orvane::GamePatchesDetail
