/*
 * Chooses, once per process, which button prompt packs apply to the running game and keeps them in
 * one shared PackSet. LoadPacks takes a layout name from the settings or the connected pad,
 * LoadLayoutPacks turns that name into packs plus the glyph and photo mode data, and the functions
 * after it read the cached result. The choice is kept only once the game's serial is known; until
 * then a call gives an empty set and a later one tries again. CollectArchives passes the archive
 * members a set refers to on to a registry. Separately, InstallBundled unpacks the embedded packs
 * into the user folder.
 */
#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/string_util.h"
#include "core/emulator_settings.h"
#include "core/game_check/game_patches.h"
#include "core/json_file.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/prompt_packs/photo_mode_keys.h"
#include "core/prompt_packs/prompt_labels.h"
#include "core/prompt_packs/prompt_packs.h"
#include "core/prompt_packs/prompt_packs_internal.h"
#include "graphics/orvane/settings.h"
#include "input/game_functions.h"
#include "input/pad_remap.h"
#include "resources/embedded_fs.h"

namespace PromptPacks {

namespace {

using Json = nlohmann::json;

// A path inside the embedded file tree, not on disk. Each folder directly below it is one pack;
// loose files there are skipped.
constexpr std::string_view BundledRoot = "src/resources/prompt_mods/QLN";

// The series' other game, by its release title ids.
constexpr std::array<std::string_view, 12> OtherGameTitles{
    "CUSA20001", "CUSA20002", "CUSA20003", "CUSA20004", "CUSA20005", "CUSA20006",
    "CUSA20007", "CUSA20008", "CUSA20009", "CUSA20010", "CUSA20011", "CUSA20012"};

// `built` is needed beside the set because a finished choice can be empty too, for example for a
// title that is neither of the two games. The mutex guards the building and resetting of both.
struct ProcessSet {
    std::mutex mutex;
    bool built = false;
    PackSet set;
};

// Allocated on first use and never deleted, so the set still exists for code that runs during
// static destruction. The language makes the first initialization thread-safe, so the mutex is
// there before anyone locks it.
ProcessSet& TheSet() {
    static ProcessSet* state = new ProcessSet;
    return *state;
}

// "off" is ruled out by name, so the answer does not depend on whether LayoutTable lists it.
bool IsExplicitLayout(std::string_view layout) {
    return layout != "off" && LayoutIndex(layout).has_value();
}

// Writes `bytes` beside `target` first, so a file is never seen half written.
bool WriteThenRename(const std::filesystem::path& target, const Resources::FileView& bytes) {
    std::filesystem::path temporary = target;
    // Appends to the whole name, so pack.json becomes pack.json.new in the same folder and the
    // rename does not have to move data between file systems.
    temporary += ".new";
    {
        std::ofstream out{temporary, std::ios::binary | std::ios::trunc};
        if (!out) {
            return false;
        }
        out.write(reinterpret_cast<const char*>(bytes.begin),
                  static_cast<std::streamsize>(bytes.size()));
        // Closed before the test because buffered bytes may reach the disk only now. A full disk
        // then sets the fail state, and the old target stays untouched.
        out.close();
        if (!out) {
            return false;
        }
    }
    std::error_code error;
    // Replaces an existing target. The error_code overload turns a failure into a false result
    // instead of an exception.
    std::filesystem::rename(temporary, target, error);
    return !error;
}

// Recursive, and stops at the first file that cannot be written. `top` is true for the pack's own
// folder alone, so a pack.json in a subfolder is copied like any other file. Files in the target
// that the tree does not have are left there.
bool CopyFolder(const Resources::EmbeddedFilesystem& tree, const std::string& from,
                const std::filesystem::path& to, bool top) {
    std::error_code ignored;
    // The error is not looked at here: if the folder could not be made, the first write into it
    // fails and is reported.
    std::filesystem::create_directories(to, ignored);
    for (const auto& item : tree.ListFolder(from)) {
        const std::string child = from + "/" + item.name;
        // "pack.json" of the pack itself goes last: while it differs the install is redone.
        if (top && item.node->is_file && item.name == "pack.json") {
            continue;
        }
        if (item.node->is_file) {
            if (!WriteThenRename(to / item.name, tree.Open(child))) {
                return false;
            }
        } else if (!CopyFolder(tree, child, to / item.name, false)) {
            return false;
        }
    }
    return true;
}

// Each folder below `root` is handled on its own, so a pack that fails is logged and the next one
// is still tried. The installed pack.json doubles as the mark of a complete install.
void InstallFrom(const Resources::EmbeddedFilesystem& tree, const std::string& root,
                 const std::filesystem::path& target) {
    if (tree.Find(root) == nullptr) {
        return;
    }
    for (const auto& item : tree.ListFolder(root)) {
        if (item.node->is_file) {
            continue;
        }
        const std::string folder = root + "/" + item.name;
        const std::string pack_json = folder + "/pack.json";
        const std::filesystem::path installed = target / item.name;
        if (tree.Exists(pack_json)) {
            const Resources::FileView bundled = tree.Open(pack_json);
            const auto existing = ReadWholeFile(installed / "pack.json");
            // The sizes are compared first so that std::equal cannot run past the end of the
            // bundled bytes. Equal content skips the pack, so a change to a bundled pack reaches
            // the user folder only if its pack.json changes as well.
            if (existing && existing->size() == bundled.size() &&
                std::equal(existing->begin(), existing->end(), bundled.begin)) {
                continue;
            }
        }
        bool written = CopyFolder(tree, folder, installed, true);
        // Must stay behind the copy. If that breaks off halfway, the installed pack.json is still
        // the old one or absent, so the next call copies the whole pack again.
        if (written && tree.Exists(pack_json)) {
            written = WriteThenRename(installed / "pack.json", tree.Open(pack_json));
        }
        if (written) {
            LOG_INFO(Loader, "Prompt packs: installed the built-in QLN {} pack", item.name);
        } else {
            LOG_ERROR(Loader, "Prompt packs: the built-in QLN {} pack could not be written to {}",
                      item.name, Common::FS::PathToUtf8String(installed));
        }
    }
}

// "vrqPromptLayout" of the other game's settings in config.json.
std::string ReadSetting() {
    const std::filesystem::path path =
        Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "config.json";
    // Read as the settings store reads it: a pipe or a huge file there is no setting.
    const Core::JsonFile::ReadResult read = Core::JsonFile::Read(path);
    const Json& doc = read.document;
    if (read.status != Core::JsonFile::ReadStatus::Ok || !doc.is_object()) {
        return "off";
    }
    // A failed read, a missing group and a missing key all quietly mean "off"; a value of the
    // wrong type gets a warning as well.
    const auto group = doc.find("Tessaly");
    if (group == doc.end() || !group->is_object()) {
        return "off";
    }
    const auto value = group->find("vrqPromptLayout");
    if (value == group->end()) {
        return "off";
    }
    if (value->is_string()) {
        // Layout names are compared exactly later on, so "Xbox" in the file has to become "xbox"
        // here. An unknown name passes through and is reported by LoadLayoutPacks.
        return Common::ToLower(std::string_view{value->get_ref<const std::string&>()});
    }
    // The replace handler keeps dump from throwing when the value, say an array, holds strings
    // with invalid UTF-8.
    LOG_WARNING(Loader, "Prompt packs: ignoring vrqPromptLayout = {} in {}",
                value->dump(-1, ' ', false, Json::error_handler_t::replace),
                Common::FS::PathToUtf8String(path));
    return "off";
}

// A source names its own archive, which can differ from the member's, so both have to be
// registered.
void RegisterPack(const Pack& pack, ArchiveRegistry& registry) {
    for (const Member& member : pack.members) {
        WantMember(registry, member.archive_lower, member.archive, member.path);
        for (const Source& source : member.sources) {
            WantMember(registry, source.archive_lower, source.archive, source.path);
        }
    }
}

void RegisterGlyphFont(ArchiveRegistry& registry) {
    WantMember(registry, std::string{GlyphArchive}, std::string{GlyphArchiveFile},
               std::string{GlyphFontPath});
}

} // namespace

// Exact and case-sensitive. The index is also the position in PackSet::layouts, which LoadPacks
// fills in table order.
std::optional<std::uint32_t> LayoutIndex(std::string_view name) {
    for (std::uint32_t i = 0; i < LayoutTable.size(); ++i) {
        if (LayoutTable[i] == name) {
            return i;
        }
    }
    return std::nullopt;
}

bool IsOtherGameTitle(std::string_view serial) {
    return !serial.empty() &&
           std::find(OtherGameTitles.begin(), OtherGameTitles.end(), serial) !=
               OtherGameTitles.end();
}

// Takes the name in any case, since it is lowercased to match archive_lower. The switchable
// layouts are searched too, so an archive counts even if just a layout that is not current
// replaces something in it. Archives that serve only as sources do not count.
bool PackSet::HasArchive(std::string_view archive) const {
    const std::string lower = Common::ToLower(archive);
    const auto in_pack = [&](const Pack& pack) {
        return std::any_of(pack.members.begin(), pack.members.end(),
                           [&](const Member& member) { return member.archive_lower == lower; });
    };
    return std::any_of(packs.begin(), packs.end(), in_pack) ||
           (glyph_pack && in_pack(*glyph_pack)) ||
           std::any_of(layouts.begin(), layouts.end(),
                       [&](const PackSet& layout) { return layout.HasArchive(lower); });
}

// Registers what any layout in the set may need, not just the current one, so that a later switch
// finds its members known.
void PackSet::CollectArchives(ArchiveRegistry& registry) const {
    if (glyph_pack) {
        // Only the members themselves are registered here, not their sources. The font follows
        // without a test because a glyph pack is accepted only with has_slots_json set.
        for (const Member& member : glyph_pack->members) {
            WantMember(registry, member.archive_lower, member.archive, member.path);
        }
        RegisterGlyphFont(registry);
    }
    // A non-empty remap_layout means that photo mode keys are to be redrawn. That takes both the
    // textures to cut glyphs from and the ones to overwrite.
    if (!remap_layout.empty()) {
        for (const std::string& path : PhotoModeKeyTextures()) {
            WantMember(registry, std::string{GlyphArchive}, std::string{GlyphArchiveFile}, path);
        }
    }
    for (const Pack& pack : packs) {
        RegisterPack(pack, registry);
        if (pack.has_slots_json) {
            RegisterGlyphFont(registry);
        }
    }
    // LoadLayoutPacks leaves `layouts` empty in the sets it returns, so the recursion ends one
    // level down.
    for (const PackSet& layout : layouts) {
        layout.CollectArchives(registry);
    }
}

void InstallBundled() {
    InstallFrom(Resources::PromptModsFilesystem(), std::string{BundledRoot},
                Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "prompt_mods" / "QLN");
}

// With the unified setting on, all games share the "default" file; otherwise the file is named
// after the serial. The serial becomes part of a file name, so one that is not a plain name falls
// back to "default".
std::filesystem::path InputConfigPath() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    std::string name = "default";
    if (!settings->input.use_unified_input_config.Get(settings->config_mode)) {
        const Common::ElfInfo& info = Common::ElfInfo::Instance();
        const std::string serial = info.initialized ? std::string{info.GameSerial()} : "";
        if (Input::IsPlainInputFileName(serial)) {
            name = serial;
        }
    }
    return Input::GetInputConfigFile(name);
}

// Builds the set for one layout without touching the shared state, so LoadPacks can call it for
// the chosen layout and again for each switchable one. `layouts` and `current_layout` are left to
// the caller. The gyro, glyph and photo mode steps apply to QLN alone.
PackSet LoadLayoutPacks(std::string_view game, std::string_view layout, bool pad_has_gyro) {
    PackSet set;
    const bool qln = game == "QLN";
    std::string pack_name;
    if (IsExplicitLayout(layout)) {
        pack_name = std::string{layout};
    } else if (layout == "off") {
        // "off" still loads the playstation pack for QLN; for the other game it loads nothing.
        if (qln) {
            pack_name = "playstation";
        }
    } else {
        LOG_WARNING(Loader, "Prompt packs: unknown layout \"{}\", the game keeps its prompts",
                    layout);
    }
    std::optional<Pack> pack;
    if (!pack_name.empty()) {
        pack = LoadPack(game, pack_name, "layout");
    }
    // An xbox-layout pad with a gyro can use motion controls, so with those enabled the .txb
    // members come from the switch pack. Everything else stays xbox, and the switch pack only
    // lends members without entering the set.
    if (pack && qln && layout == "xbox" && pad_has_gyro) {
        const auto settings = EmulatorSettingsImpl::GetInstance();
        if (settings->input.motion_controls_enabled.Get(settings->config_mode)) {
            if (const auto motion = LoadPack(game, "switch", "layout")) {
                std::size_t replaced = 0;
                for (Member& member : pack->members) {
                    if (!member.path.ends_with(".txb")) {
                        continue;
                    }
                    for (const Member& partner : motion->members) {
                        // Both packs must replace the same original: same archive, path, size and
                        // checksum. Without such a partner the xbox text stays.
                        if (partner.archive_lower == member.archive_lower &&
                            partner.path == member.path &&
                            partner.orig_size == member.orig_size &&
                            partner.orig_crc32 == member.orig_crc32) {
                            member = partner;
                            ++replaced;
                            break;
                        }
                    }
                }
                LOG_INFO(Loader,
                         "Prompt packs: the pad has a gyro, so {} text members of the xbox pack "
                         "keep the motion controls' wording",
                         replaced);
            }
        }
    }
    if (pack) {
        // The layout pack goes in first, so `active` stays right when LoadPacks appends a mod pack
        // behind it.
        set.packs.push_back(std::move(*pack));
        set.active = 0;
    }
    if (!qln) {
        return set;
    }
    // Paddle labels and drawing rules are looked up by layout name and have none for "off", so
    // "off" is drawn as "playstation".
    const std::string drawn_layout = layout == "off" ? "playstation" : std::string{layout};
    // Here the keyboard pack serves for its glyphs, not as a layout: it goes into glyph_pack,
    // leaves `packs` alone and is dropped if has_slots_json is not set.
    const auto take_glyph_pack = [&] {
        auto keyboard = LoadPack(game, "keyboard", "layout");
        if (keyboard && keyboard->has_slots_json) {
            set.glyph_pack = std::move(*keyboard);
            set.glyph_layout = drawn_layout;
        }
    };
    const std::filesystem::path input_file = InputConfigPath();
    // The keyboard layout has already loaded this pack as its layout and needs no second copy.
    if (layout != "keyboard") {
        // No paddle bound at all needs no glyphs; the comparison would call every button missing.
        const Input::NameMap paddles = Input::ReadPaddleBindings(input_file);
        if (!paddles.empty() && !RemappedPromptButtons(paddles).empty()) {
            take_glyph_pack();
        }
    }
    // This tests `layout` and not drawn_layout, so photo mode keys are handled just for names that
    // LayoutTable lists, keyboard excepted.
    if (layout == "keyboard" || !LayoutIndex(layout)) {
        return set;
    }
    const Input::NameMap buttons = Input::ReadPadButtonMap(input_file);
    if (AnyPhotoComboNeedsDrawing(drawn_layout, buttons)) {
        set.remap_layout = drawn_layout;
        set.button_map = buttons;
        // The pack may already be there because of remapped prompts. Otherwise it is fetched only
        // for back paddles, which are drawn as labels and have no key texture to cut from.
        if (!set.glyph_pack && BindingsUseBackPaddle(buttons)) {
            take_glyph_pack();
        }
    }
    return set;
}

// Builds at most once until ResetForTest. The lock covers the building alone; the returned
// reference is used after it is released.
PackSet& LoadPacks() {
    ProcessSet& state = TheSet();
    std::scoped_lock lock{state.mutex};
    if (state.built) {
        return state.set;
    }
    const Common::ElfInfo& info = Common::ElfInfo::Instance();
    const std::string serial = info.initialized ? std::string{info.GameSerial()} : "";
    // `built` stays false here, so a call made before the game is known does not fix an empty
    // choice.
    if (serial.empty()) {
        state.set = PackSet{};
        return state.set;
    }
    // Set for any known title, so a game without packs keeps its empty set and is not examined
    // again.
    state.built = true;
    if (Libraries::QlnOnline::IsGameTitle()) {
        std::string pad_layout;
        std::optional<bool> gyro;
        // Asked even when the setting names a layout, because the gyro answer is needed in that
        // case too.
        ConnectedPadLayout(pad_layout, &gyro);
        const std::string prompts = Orvane::Settings::Get().prompts;
        std::string chosen;
        // Tested before IsExplicitLayout, so this value becomes "off" whether or not LayoutTable
        // lists it. A value that names no layout follows the pad: an Xbox 360 pad then gives
        // "xbox".
        if (prompts == "playstation") {
            chosen = "off";
        } else if (IsExplicitLayout(prompts)) {
            chosen = prompts;
        } else {
            chosen = pad_layout;
        }
        state.set = LoadLayoutPacks("QLN", chosen, gyro.value_or(false));
        // A mod pack is never the active one, and no layout switch takes its members away.
        if (Orvane::GamePatches::MotionControlsSetting()) {
            if (auto mod = LoadPack("QLN", "halloween", "mod")) {
                state.set.packs.push_back(std::move(*mod));
            }
        }
        // Switchable layouts are prepared only while the prompts follow the pad. A fixed setting
        // leaves `layouts` empty.
        const std::string again = Orvane::Settings::Get().prompts;
        if (again != "playstation" && !IsExplicitLayout(again)) {
            for (std::uint32_t i = 0; i < LayoutTable.size(); ++i) {
                // Pushed for every table entry even if no pack was found, so that layouts[i]
                // belongs to LayoutTable[i]. Passing false for the gyro leaves the xbox entry with
                // its own texts.
                state.set.layouts.push_back(LoadLayoutPacks("QLN", LayoutTable[i], false));
                if (LayoutTable[i] == chosen) {
                    state.set.current_layout = static_cast<std::int32_t>(i);
                }
            }
            // Members that change size in any layout cannot be switched in place.
            std::set<MemberKey> resized;
            for (const PackSet& layout : state.set.layouts) {
                for (const Pack& pack : layout.packs) {
                    for (const Member& member : pack.members) {
                        if (member.new_size != member.orig_size) {
                            resized.emplace(member.archive_lower, member.path);
                        }
                    }
                }
            }
            // A second pass, because a member may turn out to be resized only in a later layout.
            // If one layout turns 1000 bytes into 1200 and another keeps 1000, the member leaves
            // both. state.set.packs is not filtered, so the starting choice keeps its resized
            // members.
            for (PackSet& layout : state.set.layouts) {
                for (Pack& pack : layout.packs) {
                    std::erase_if(pack.members, [&](const Member& member) {
                        return resized.contains(MemberKey{member.archive_lower, member.path});
                    });
                }
            }
        }
    } else if (IsOtherGameTitle(serial)) {
        // The other game goes by its config.json setting alone; the connected pad is not asked.
        state.set = LoadLayoutPacks("VRQ", ReadSetting(), false);
    }
    return state.set;
}

// An empty path means that no pack is active or that the active one has no input.ini.
std::filesystem::path ActiveInputIni() {
    const PackSet& set = LoadPacks();
    if (!set.active || *set.active >= set.packs.size()) {
        return {};
    }
    const Pack& pack = set.packs[*set.active];
    return pack.has_input_ini ? pack.folder / "input.ini" : std::filesystem::path{};
}

// True without an active pack; otherwise the pack's own flag decides.
bool ActiveTakesMotionText() {
    const PackSet& set = LoadPacks();
    if (!set.active || *set.active >= set.packs.size()) {
        return true;
    }
    return set.packs[*set.active].motion_controls;
}

void ResetForTest() {
    ProcessSet& state = TheSet();
    {
        // Released before the two calls below: std::mutex is not recursive, so a reset that came
        // back to LoadPacks would otherwise hang. The set is emptied in place, so references from
        // LoadPacks keep pointing at a live object.
        std::scoped_lock lock{state.mutex};
        state.built = false;
        state.set = PackSet{};
    }
    ResetOverlaysForTest();
    ResetSwitchingForTest();
}

} // namespace PromptPacks
