/*
 * Works out which archive members the prompt packs change and lays the results out as overlays: a
 * patched copy of an archive's table plus bytes that follow its original end. BuildOverlays opens
 * the archives, runs ComposeMembers for the base set and for each layout on several threads, then
 * places the fixed members and after them the live ones. Live members get a range of offsets but
 * no bytes here; a reader fetches those from the shared store for the layout in force.
 */
#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include <zlib.h>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/prompt_packs/gnf_pixels.h"
#include "core/prompt_packs/photo_mode_keys.h"
#include "core/prompt_packs/prompt_labels.h"
#include "core/prompt_packs/prompt_packs.h"
#include "core/prompt_packs/prompt_packs_internal.h"
#include "input/pad_remap.h"

namespace PromptPacks {

namespace {

// An entry keeps its length and its offset in five bytes each, so neither may exceed forty bits.
constexpr std::uint64_t MaxFortyBits = (1ull << 40) - 1;
const std::string KeyImageMember = "gcd/photomode_key_07.gnf";

std::mutex g_live_mutex;
std::shared_ptr<Live> g_live_holder;
std::atomic<std::uint32_t> g_current_layout{0};

// Fills from the last byte backwards: 0x1234 in three bytes becomes 00 12 34. Bits above the field
// are dropped silently, so a range has to be checked beforehand.
void WriteBigEndian(std::uint8_t* at, std::uint64_t value, std::size_t count) {
    for (std::size_t i = count; i-- > 0;) {
        at[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// The build reads through the game's own handle; whatever the outcome, even a thrown lookup,
// the game gets it back where it stood, or it would read members where it expects a header.
class KeepPosition {
public:
    explicit KeepPosition(Core::FileSys::IFile* handle)
        : file{handle}, position{handle != nullptr ? handle->Tell() : 0} {}
    KeepPosition(const KeepPosition&) = delete;
    KeepPosition& operator=(const KeepPosition&) = delete;
    ~KeepPosition() {
        // A handle that cannot tell its position was just opened: its position is the start.
        if (file != nullptr && !file->Seek(std::max<std::int64_t>(position, 0), 0)) {
            LOG_ERROR(Loader, "Prompt packs: the game's archive cannot be put back at byte {}",
                      position);
        }
    }

private:
    Core::FileSys::IFile* file;
    std::int64_t position;
};

void Publish(std::shared_ptr<Live> store, std::uint32_t layout) {
    std::scoped_lock lock{g_live_mutex};
    g_live_holder = std::move(store);
    g_current_layout.store(layout);
}

struct Build {
    ArchiveRegistry& registry;
    OverlayMap overlays;
    std::map<std::string, std::uint64_t> replaced;
    // Has to be set before the first OverlayFor call, which copies it into each new overlay.
    std::shared_ptr<Live> live;

    Overlay& OverlayFor(const std::string& key) {
        auto& slot = overlays[key];
        if (!slot) {
            // The table is copied, so EntryFor goes on seeing the archive's original entries while
            // the copy is patched.
            const Archive& archive = registry.archives.at(key);
            slot = std::make_shared<Overlay>();
            slot->original_size = archive.file->GetSize();
            slot->table = archive.table;
            slot->live = live;
        }
        return *slot;
    }
};

// The member's entry in its archive, when it is there and `length` fits its blocks.
std::optional<EntryInfo> EntryFor(const ArchiveRegistry& registry, const MemberKey& key,
                                  std::uint64_t length, std::uint64_t* entry_index) {
    const auto archive = registry.archives.find(key.first);
    if (archive == registry.archives.end() || archive->second.file == nullptr) {
        return std::nullopt;
    }
    // Entry zero of a PSARC is its own list of names, so a name that maps to it is turned down.
    const auto name = archive->second.names.find(key.second);
    if (name == archive->second.names.end() || name->second == 0) {
        return std::nullopt;
    }
    const EntryInfo entry = ReadEntry(archive->second, name->second);
    // With blocks of 65536 bytes, a 100000-byte member rebuilt to 70000 bytes still takes two
    // blocks and passes; rebuilt to 65000 it would take one and is left out. The last test
    // subtracts instead of adding, so a huge first_block cannot wrap around.
    const std::uint64_t block_size = archive->second.block_size;
    // Its elements are rewritten in place: another block count would overwrite a neighbour's.
    if (BlockCount(length, block_size) != BlockCount(entry.length, block_size) ||
        entry.first_block > archive->second.table_count ||
        BlockCount(length, block_size) > archive->second.table_count - entry.first_block) {
        LOG_ERROR(Loader,
                  "Prompt packs: the rebuilt {} in {} needs another number of blocks than the "
                  "original, it is left out",
                  key.second, archive->second.file_name);
        return std::nullopt;
    }
    *entry_index = name->second;
    return entry;
}

void LayOutReplaced(Build& build, const MemberKey& key, const Bytes& bytes) {
    std::uint64_t entry_index = 0;
    const auto entry = EntryFor(build.registry, key, bytes.size(), &entry_index);
    if (!entry) {
        return;
    }
    const Archive& archive = build.registry.archives.at(key.first);
    Overlay& overlay = build.OverlayFor(key.first);
    // Offsets count from the start of the whole image: with an original of 1000 bytes and 200
    // already appended, this member starts at 1200.
    const std::uint64_t offset = overlay.original_size + overlay.appended.size();
    if (offset > MaxFortyBits || bytes.size() > MaxFortyBits) {
        LOG_ERROR(Loader, "Prompt packs: {} does not fit the table of {}", key.second,
                  archive.file_name);
        return;
    }
    // The header takes 32 bytes and an entry 30; within an entry the length sits at byte 20 and
    // the offset at byte 25. Entry 2 starts at 92, so its offset field is at 117.
    std::uint8_t* entry_bytes = overlay.table.data() + 32 + entry_index * 30;
    WriteBigEndian(entry_bytes + 20, bytes.size(), 5);
    WriteBigEndian(entry_bytes + 25, offset, 5);
    const std::uint64_t block_size = archive.block_size;
    const std::uint64_t blocks = BlockCount(bytes.size(), block_size);
    Bytes packed(archive.compressed ? compressBound(static_cast<uLong>(block_size)) : 0);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        const std::uint8_t* block = bytes.data() + b * block_size;
        const std::uint64_t raw = std::min(block_size, bytes.size() - b * block_size);
        // Zero marks a full block stored raw. With 65536-byte blocks and two-byte elements, the
        // size itself would not fit.
        std::uint64_t value = raw == block_size ? 0 : raw;
        bool stored = true;
        if (archive.compressed) {
            uLongf length = static_cast<uLongf>(packed.size());
            // Compression that fails or saves nothing leaves the block raw.
            if (compress2(packed.data(), &length, block, static_cast<uLong>(raw),
                          Z_DEFAULT_COMPRESSION) == Z_OK &&
                length < raw) {
                overlay.appended.insert(overlay.appended.end(), packed.begin(),
                                        packed.begin() + static_cast<std::ptrdiff_t>(length));
                value = length;
                stored = false;
            }
        }
        if (stored) {
            overlay.appended.insert(overlay.appended.end(), block, block + raw);
        }
        WriteBigEndian(overlay.table.data() + archive.table_offset +
                           (entry->first_block + b) * archive.width,
                       value, static_cast<std::size_t>(archive.width));
    }
    ++build.replaced[key.first];
}

// Reserves offsets for the live members without storing their bytes. Their blocks are entered as
// uncompressed, so these elements depend on the length alone and stay valid when the layout
// changes. The LayOutReplaced calls must all come first: a later append would shift the end from
// which these offsets were counted.
void LayOutLive(Build& build) {
    const Live& live = *build.live;
    for (std::uint32_t i = 0; i < live.members.size(); ++i) {
        const LiveMember& member = live.members[i];
        const MemberKey key{member.archive, member.path};
        std::uint64_t entry_index = 0;
        const auto entry = EntryFor(build.registry, key, member.length, &entry_index);
        if (!entry) {
            continue;
        }
        const Archive& archive = build.registry.archives.at(key.first);
        Overlay& overlay = build.OverlayFor(key.first);
        const std::uint64_t offset =
            overlay.original_size + overlay.appended.size() + overlay.live_size;
        if (offset > MaxFortyBits) {
            continue;
        }
        std::uint8_t* entry_bytes = overlay.table.data() + 32 + entry_index * 30;
        WriteBigEndian(entry_bytes + 25, offset, 5);
        const std::uint64_t blocks = BlockCount(member.length, archive.block_size);
        for (std::uint64_t b = 0; b < blocks; ++b) {
            const std::uint64_t raw =
                std::min(archive.block_size, member.length - b * archive.block_size);
            WriteBigEndian(overlay.table.data() + archive.table_offset +
                               (entry->first_block + b) * archive.width,
                           raw == archive.block_size ? 0 : raw,
                           static_cast<std::size_t>(archive.width));
        }
        // Offsets rise with each push, and the binary search in OverlayFile::ReadAt relies on that
        // order. The index is the member's place in the store, so members skipped above do not
        // shift the numbering.
        overlay.live_regions.emplace_back(offset, i);
        overlay.live_size += member.length;
        ++build.replaced[key.first];
    }
}

bool IsLiveMember(const Live* live, const MemberKey& key) {
    if (live == nullptr) {
        return false;
    }
    return std::any_of(live->members.begin(), live->members.end(), [&](const LiveMember& m) {
        return m.archive == key.first && m.path == key.second;
    });
}

} // namespace

// Hands out a shared reference, so the store outlives a reset or a new Publish while the caller
// holds it. It is null until a build has published one.
std::shared_ptr<Live> LiveStore() {
    std::scoped_lock lock{g_live_mutex};
    return g_live_holder;
}

std::uint32_t CurrentLayout() {
    return g_current_layout.load();
}

// The number is stored as given, so the caller keeps it below LayoutCount. A live member takes it
// up when its first byte is next read.
void SetCurrentLayout(std::uint32_t layout) {
    g_current_layout.store(layout);
}

// Runs three stages over one item: the packs in their order, the glyph pack, then the redrawn
// photo keys. Later stages build on what the earlier ones put into item.rebuilt.
WorkItem ComposeMembers(const PackSet& set, ArchiveRegistry& registry) {
    WorkItem item;
    for (const Pack& pack : set.packs) {
        if (pack.code_state == CodeState::Pending || pack.code_state == CodeState::Refused) {
            LOG_ERROR(Loader,
                      "Prompt packs: the {} pack is not applied because its code patches are not",
                      pack.name);
            continue;
        }
        if (ApplyPack(pack, registry, item.rebuilt, item.order)) {
            if (pack.has_slots_json) {
                if (const auto font = ReadOriginal(registry, std::string{GlyphArchive}, std::string{GlyphFontPath})) {
                    Compose(pack.folder / "slots.json", font->data(), font->size(),
                            KeyboardPromptLabels(), item.rebuilt, nullptr, nullptr);
                }
            }
        } else {
            LOG_ERROR(Loader, "Prompt packs: the {} pack is not applied", pack.name);
            // Code already patched for a pack whose members failed is put back, so the pack is not
            // left half applied.
            if (pack.code_state == CodeState::Applied) {
                RevertCodePatches(pack);
            }
        }
    }

    std::optional<Bytes> font;
    MemberMap glyphs;
    bool glyphs_built = false;
    if (set.glyph_pack) {
        font = ReadOriginal(registry, std::string{GlyphArchive}, std::string{GlyphFontPath});
        // The glyph pack is applied to a map of its own. The item gets the member an earlier pack
        // rebuilt, or else the original, and Compose draws on that with the glyphs map passed
        // beside it.
        std::vector<MemberKey> glyph_order;
        if (font && ApplyPack(*set.glyph_pack, registry, glyphs, glyph_order)) {
            glyphs_built = true;
            for (const MemberKey& key : glyph_order) {
                if (item.rebuilt.contains(key)) {
                    continue;
                }
                if (auto original = ReadOriginal(registry, key.first, key.second)) {
                    item.rebuilt.emplace(key, std::move(*original));
                    item.order.push_back(key);
                }
            }
            const Input::NameMap bindings = Input::ReadPaddleBindings(InputConfigPath());
            const std::set<std::string> changed = RemappedPromptButtons(bindings);
            const PromptLabels labels = PadButtonLabels(set.glyph_layout, bindings);
            Compose(set.glyph_pack->folder / "slots.json", font->data(), font->size(), labels,
                    item.rebuilt, &changed, &glyphs);
        }
    }

    if (!set.remap_layout.empty()) {
        // Rebuilt bytes come before the original, or the redrawn keys would undo what the packs
        // did to the same image.
        const PhotoMemberLoader read_current =
            [&](const std::string& path) -> std::optional<Bytes> {
            if (const auto found = item.rebuilt.find(MemberKey{std::string{GlyphArchive}, path});
                found != item.rebuilt.end()) {
                return found->second;
            }
            return ReadOriginal(registry, std::string{GlyphArchive}, path);
        };
        // Turns a label into pixels by drawing it into slot L1 of a copy of the blank key image
        // and decoding the result. It gives nullopt when the glyph pack, its font or the blank is
        // lacking, or the image cannot be decoded.
        const PhotoLabelRenderer key_image =
            [&](const std::string& label) -> std::optional<Bytes> {
            const MemberKey key{std::string{GlyphArchive}, KeyImageMember};
            const auto blank = glyphs.find(key);
            if (!set.glyph_pack || !glyphs_built || !font || blank == glyphs.end()) {
                return std::nullopt;
            }
            // A map of one member keeps the drawing out of item.rebuilt, and the blank is copied
            // into it afresh for each label.
            MemberMap one{{key, blank->second}};
            const PromptLabels labels{{"L1", PromptLabel{label, {}, {}, false}}};
            const std::set<std::string> buttons{"L1"};
            Compose(set.glyph_pack->folder / "slots.json", font->data(), font->size(), labels,
                    one, &buttons, &glyphs);
            const Bytes& composed = one[key];
            const GnfTextureInfo info = ReadGnfHeader(composed.data(), composed.size());
            if (!info.drawable) {
                return std::nullopt;
            }
            Bytes pixels = ReadGnfPixels(composed.data(), composed.size(), info);
            if (pixels.empty()) {
                return std::nullopt;
            }
            return pixels;
        };
        auto redrawn =
            ComposePhotoComboKeys(set.remap_layout, set.button_map, read_current, key_image);
        for (auto& [path, bytes] : redrawn) {
            MemberKey key{std::string{GlyphArchive}, path};
            // The test comes before the insert, and the key is copied before it is moved: a member
            // already rebuilt keeps its place in the order and is not listed twice.
            if (!item.rebuilt.contains(key)) {
                item.order.push_back(key);
            }
            item.rebuilt.insert_or_assign(std::move(key), std::move(bytes));
        }
    }
    return item;
}

OverlayMap BuildOverlays(std::string_view guest_path, std::string_view name,
                         Core::FileSys::IFile* file, const PackSet& set) {
    // Declared first and so destroyed last, after the worker threads are joined and the reads are
    // over.
    const KeepPosition keep{file};
    ArchiveRegistry registry;
    set.CollectArchives(registry);
    OpenArchives(registry, guest_path, name, file);

    // Slot 0 is the base set and slot k is layouts[k - 1]. The vector has its final size before
    // the threads start, and each slot is written by the one thread that drew its number.
    std::vector<WorkItem> items(1 + set.layouts.size());
    std::atomic<std::size_t> counter{0};
    const auto worker = [&] {
        for (std::size_t k = counter.fetch_add(1); k < items.size(); k = counter.fetch_add(1)) {
            items[k] = ComposeMembers(k == 0 ? set : set.layouts[k - 1], registry);
        }
    };
    {
        // This thread is one of the workers, hence the loop from 1. If the system refuses a
        // thread, those already running share the remaining slots. The jthreads join at the end of
        // the block, so the items are complete below.
        const std::size_t threads =
            std::min<std::size_t>(items.size(), Common::UsableCpuCount());
        std::vector<std::jthread> started;
        for (std::size_t i = 1; i < threads; ++i) {
            try {
                started.emplace_back(worker);
            } catch (const std::system_error&) {
                break;
            }
        }
        worker();
    }

    Build build{registry, {}, {}, nullptr};
    // A live store needs a result for each layout; with another number of them, the base set's
    // members are laid out as fixed bytes.
    if (items.size() == 1 + LayoutCount) {
        build.live = BuildLive(set, registry, items);
    }
    for (const MemberKey& key : items[0].order) {
        const auto found = items[0].rebuilt.find(key);
        if (found == items[0].rebuilt.end() || IsLiveMember(build.live.get(), key)) {
            continue;
        }
        LayOutReplaced(build, key, found->second);
    }
    if (build.live) {
        LayOutLive(build);
        // Published before the overlays are handed out, so the first read through them finds the
        // right layout. A negative layout number becomes 0.
        Publish(build.live,
                static_cast<std::uint32_t>(std::clamp<std::int32_t>(set.current_layout, 0,
                                                                    LayoutCount - 1)));
    }
    OverlayMap result;
    for (auto& [key, overlay] : build.overlays) {
        LOG_INFO(Loader, "Prompt packs: replaced {} members in {}", build.replaced[key],
                 registry.archives.at(key).file_name);
        result.emplace(key, std::move(overlay));
    }
    return result;
}

void ResetLiveForTest() {
    std::scoped_lock lock{g_live_mutex};
    g_live_holder.reset();
    g_current_layout.store(0);
}

} // namespace PromptPacks
