// Prompt packs: folders in the user folder that rebuild members of the game's PSARC archives
// from GPD1 deltas (and may change bytes of the game executable), the built-in set installed
// there, the choice of packs for the running game and controller, and the in-memory rebuilt
// archive images served to the game in place of the dump's files. In automatic mode the
// prompts follow the controller in use.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/file_sys/file.h"
#include "core/prompt_packs/keyboard_prompts.h"

union SDL_Event;

namespace PromptPacks {

using Bytes = std::vector<std::uint8_t>;

// ---- Pack files --------------------------------------------------------------------------

struct Source {
    std::string archive;
    std::string archive_lower;
    std::string path; // lower case, leading "/" removed
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
};

struct Member {
    std::string archive;
    std::string archive_lower;
    std::string path; // lower case, leading "/" removed
    std::uint64_t orig_size = 0;
    std::uint32_t orig_crc32 = 0;
    std::uint64_t new_size = 0;
    std::uint32_t new_crc32 = 0;
    std::filesystem::path delta;
    std::vector<Source> sources;
};

struct CodePatch {
    std::uint64_t address = 0; // as linked at 0x400000
    Bytes orig;
    Bytes replacement;
};

enum class CodeState : std::uint32_t { None = 0, Pending = 1, Applied = 2, Refused = 3 };

struct Pack {
    std::string name;
    std::filesystem::path folder;
    bool motion_controls = true;
    bool has_input_ini = false;
    bool has_slots_json = false;
    std::vector<Member> members;
    std::vector<CodePatch> code;
    CodeState code_state = CodeState::None;
};

// user folder / "prompt_mods" / game code / pack name; empty (logged) when missing or invalid.
std::optional<Pack> LoadPack(std::string_view game, std::string_view name, std::string_view kind);

// Deltas hold the changed parts of a few game files; a file far beyond that is no pack's.
constexpr std::uint64_t MaxPackFileBytes = 256ull << 20;

// The file's bytes, or nothing when it cannot be opened or read; what is no regular file or
// is larger than MaxPackFileBytes is refused with a line in the log.
std::optional<Bytes> ReadWholeFile(const std::filesystem::path& path);

// zlib's CRC-32 of the whole range.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

// ---- Pack selection ----------------------------------------------------------------------

inline constexpr std::array<std::string_view, 6> LayoutTable{
    "off", "xbox", "switch", "steamdeck", "steamcontroller", "keyboard"};
inline constexpr std::uint32_t LayoutCount = 6;
// Index in LayoutTable, or nothing.
std::optional<std::uint32_t> LayoutIndex(std::string_view name);

class ArchiveRegistry;

struct PackSet {
    std::vector<Pack> packs;
    std::optional<std::size_t> active;
    std::optional<Pack> glyph_pack;
    std::string glyph_layout;
    std::string remap_layout;
    std::map<std::string, std::string> button_map;
    std::vector<PackSet> layouts;
    std::int32_t current_layout = 0;

    // Some member of this set, its glyph pack or a per-layout set is in `archive` (any case).
    bool HasArchive(std::string_view archive) const;
    // Registers every member and source these packs may read (and the glyph font).
    void CollectArchives(ArchiveRegistry& registry) const;
};

// Writes the built-in packs into the user folder; once at start-up.
void InstallBundled();
// The process-wide set, built by the first call that finds the game serial known.
PackSet& LoadPacks();
PackSet LoadLayoutPacks(std::string_view game, std::string_view layout, bool pad_has_gyro);
// The player's input file in use.
std::filesystem::path InputConfigPath();
bool IsOtherGameTitle(std::string_view serial);

// ---- Pad layout detection ----------------------------------------------------------------

// Layout of the chosen or first connected pad: "keyboard" with none, "off" when SDL's
// controller subsystem cannot start or no rule matches.
void ConnectedPadLayout(std::string& layout, std::optional<bool>* pad_has_gyro);
std::string ConnectedPadLayoutName();
// One pad by SDL joystick instance id; empty when no rule matches.
std::string LayoutOfPad(std::int32_t joystick_id);

// ---- Code patches ------------------------------------------------------------------------

inline constexpr std::uint64_t LinkedBase = 0x400000;
// Once, by the loader, when the game executable is mapped.
void ApplyCodePatches();
void RevertCodePatches(const Pack& pack);
// The game image the patches go into; the loader's record unless a test set one.
struct GameImage {
    std::uint64_t base = 0;
    std::uint64_t size = 0;
};
void SetGameImageForTest(std::optional<GameImage> image);

// ---- Archive index and member reading ----------------------------------------------------

struct Archive {
    std::string file_name;
    std::unique_ptr<Core::FileSys::IFile> own_file;
    Core::FileSys::IFile* file = nullptr;
    std::uint64_t table_length = 0;
    std::uint64_t entry_count = 0;
    std::uint64_t block_size = 0;
    std::uint64_t width = 0;
    std::uint64_t table_offset = 0;
    std::uint64_t table_count = 0;
    Bytes table;
    bool compressed = false;
    std::unordered_map<std::string, std::uint64_t> names;
    std::unordered_map<std::string, Bytes> originals;
};

class ArchiveRegistry {
public:
    std::map<std::string, Archive> archives;
};

// The largest member read into memory; larger entries read as unavailable.
inline constexpr std::uint64_t MaxMemberLength = 1ull << 30;
inline constexpr std::uint64_t MaxTableLength = 0x4000000;

void WantMember(ArchiveRegistry& registry, const std::string& key, const std::string& file_name,
                const std::string& path);
// Opens every registered archive beside `guest_path`; `opened` (the archive `name`) is read
// through the game's own handle.
void OpenArchives(ArchiveRegistry& registry, std::string_view guest_path, std::string_view name,
                  Core::FileSys::IFile* opened);
bool IndexArchive(Archive& archive);
bool ReadFully(Core::FileSys::IFile& file, std::uint64_t offset, std::uint8_t* buffer,
               std::uint64_t length);
std::optional<Bytes> ReadMember(const Archive& archive, std::uint64_t entry);
// Thread-safe; throws std::out_of_range for an archive or path never registered.
std::optional<Bytes> ReadOriginal(ArchiveRegistry& registry, const std::string& key,
                                  const std::string& path);
struct EntryInfo {
    std::uint32_t first_block = 0;
    std::uint64_t length = 0;
    std::uint64_t offset = 0;
};
EntryInfo ReadEntry(const Archive& archive, std::uint64_t entry);
// ceil(length / block size) without overflow.
std::uint64_t BlockCount(std::uint64_t length, std::uint64_t block_size);

// ---- Deltas ------------------------------------------------------------------------------

// The output, or nothing when the delta is invalid or does not promise exactly
// `expected_length` bytes (nothing larger is ever reserved).
std::optional<Bytes> ApplyDelta(const Bytes& delta, const Bytes& source,
                                std::uint64_t expected_length);
// Rebuilds every member of `pack` into `rebuilt`/`order`; all or nothing.
bool ApplyPack(const Pack& pack, ArchiveRegistry& registry, MemberMap& rebuilt,
               std::vector<MemberKey>& order);

// ---- Automatic layout store --------------------------------------------------------------

inline constexpr std::size_t PageSize = 4096;

struct LiveMember {
    std::string archive;
    std::string path;
    std::uint64_t length = 0;
    std::array<std::vector<std::uint32_t>, LayoutCount> pages;
};

struct TextureRecord {
    std::uint32_t member = 0;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::array<std::uint32_t, LayoutCount> crc{};
};

struct Live {
    std::vector<LiveMember> members;
    std::vector<Bytes> pages;
    std::vector<TextureRecord> textures;
    std::unordered_multimap<std::uint32_t, std::uint32_t> textures_by_size;
    std::unique_ptr<std::atomic<std::uint32_t>[]> latched;

    // Copies up to `length` bytes of member `index` from `offset` in `layout`; the count.
    std::uint64_t Read(std::uint32_t index, std::uint32_t layout, std::uint64_t offset,
                       std::uint8_t* buffer, std::uint64_t length) const;
};

struct WorkItem {
    MemberMap rebuilt;
    std::vector<MemberKey> order;
};

std::shared_ptr<Live> BuildLive(const PackSet& set, ArchiveRegistry& registry,
                                const std::vector<WorkItem>& items);
// The published store (null before an automatic build) and the current layout.
std::shared_ptr<Live> LiveStore();
std::uint32_t CurrentLayout();
void SetCurrentLayout(std::uint32_t layout);

// ---- Overlay archive building ------------------------------------------------------------

struct Overlay {
    std::uint64_t original_size = 0;
    Bytes table;
    Bytes appended;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> live_regions;
    std::uint64_t live_size = 0;
    std::shared_ptr<Live> live;

    std::uint64_t ImageSize() const {
        return original_size + appended.size() + live_size;
    }
};

using OverlayMap = std::unordered_map<std::string, std::shared_ptr<Overlay>>;

WorkItem ComposeMembers(const PackSet& set, ArchiveRegistry& registry);
OverlayMap BuildOverlays(std::string_view guest_path, std::string_view name,
                         Core::FileSys::IFile* file, const PackSet& set);

// ---- Overlay file and file-system hooks --------------------------------------------------

class OverlayFile final : public Core::FileSys::StandInFile {
public:
    OverlayFile(std::unique_ptr<Core::FileSys::IFile> base, std::shared_ptr<Overlay> overlay);

    // Image bytes.
    std::int64_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length) override;

    std::uint64_t GetSize() override;
    bool IsOpen() const override;
    Core::FileSys::FileKind GetKind() const override;

private:
    std::shared_ptr<Overlay> overlay;
};

std::optional<std::string> ArchiveName(std::string_view guest_path);
std::unique_ptr<Core::FileSys::IFile> OpenOverlay(std::string_view guest_path,
                                                  std::unique_ptr<Core::FileSys::IFile> file);
void StatOverlay(std::string_view guest_path, Core::FileSys::StatRecord& record);
// Adds the two hooks to the process-wide mount table.
void InstallFileSystemHooks();

// ---- Layout switching --------------------------------------------------------------------

// Every SDL event of the main loop.
void ShowLayout(const SDL_Event& event);
void NoteTexture(std::uint64_t texture, std::uint8_t* data);
void ForgetTexture(std::uint64_t texture);
std::filesystem::path ActiveInputIni();
bool ActiveTakesMotionText();

// Forgets the process-wide set, the overlays, the live store and the switching state, so a
// test can start over with other packs or another game.
void ResetForTest();

} // namespace PromptPacks
