/*
 * Builds and reads the store that holds each switchable archive member in every layout. BuildLive
 * cuts the rebuilt members into pages, fills layouts that lack a version with the original, drops
 * members that cannot be switched, and then scans the rest for textures that differ between
 * layouts. Equal pages are stored once, so a version is just a list of page numbers, which
 * Live::Read follows to copy out any byte range.
 */
#include <algorithm>
#include <cstring>
#include <set>

#include "common/logging/log.h"
#include "core/prompt_packs/prompt_packs.h"
#include "core/prompt_packs/prompt_packs_internal.h"

namespace PromptPacks {

namespace {


using PageIndex = std::unordered_multimap<std::uint32_t, std::uint32_t>;

// Cuts `bytes` into pages and returns their numbers in the store. Two full pages and 10 bytes give
// three numbers, the last for a 10-byte page; empty input gives none. The CRC only narrows the
// search: different pages can share one, so the bytes decide.
std::vector<std::uint32_t> StorePages(Live& store, PageIndex& index, const Bytes& bytes) {
    std::vector<std::uint32_t> result;
    for (std::size_t at = 0; at < bytes.size(); at += PageSize) {
        const std::size_t length = std::min(PageSize, bytes.size() - at);
        const std::uint8_t* piece = bytes.data() + at;
        const std::uint32_t crc = Crc32(piece, length);
        std::optional<std::uint32_t> found;
        const auto [first, last] = index.equal_range(crc);
        for (auto it = first; it != last; ++it) {
            const Bytes& page = store.pages[it->second];
            if (page.size() == length && std::memcmp(page.data(), piece, length) == 0) {
                found = it->second;
                break;
            }
        }
        if (!found) {
            found = static_cast<std::uint32_t>(store.pages.size());
            store.pages.emplace_back(piece, piece + length);
            index.emplace(crc, *found);
        }
        result.push_back(*found);
    }
    return result;
}

Bytes Assemble(const Live& store, const std::vector<std::uint32_t>& pages) {
    Bytes bytes;
    for (const std::uint32_t page : pages) {
        bytes.insert(bytes.end(), store.pages[page].begin(), store.pages[page].end());
    }
    return bytes;
}


struct VersionSlot {
    bool present = false;
    std::uint64_t length = 0;
    std::vector<std::uint32_t> pages;
};

} // namespace

// Returns how many bytes it copied: fewer than asked at the member's end, 0 past it or for an
// unknown layout. Only a version's last page may be short, so a division finds the page. A read of
// 30 bytes starting 10 before a page's end takes 10 from that page and 20 from the next. `index`
// is not checked.
std::uint64_t Live::Read(std::uint32_t index, std::uint32_t layout, std::uint64_t offset,
                         std::uint8_t* buffer, std::uint64_t length) const {
    const LiveMember& member = members[index];
    if (offset >= member.length || layout >= LayoutCount) {
        return 0;
    }
    length = std::min(length, member.length - offset);
    std::uint64_t done = 0;
    while (done < length) {
        const std::uint64_t at = offset + done;
        const Bytes& page = pages[member.pages[layout][at / PageSize]];
        const std::uint64_t inside = at % PageSize;
        const std::uint64_t piece = std::min<std::uint64_t>(length - done, page.size() - inside);
        std::memcpy(buffer + done, page.data() + inside, piece);
        done += piece;
    }
    return done;
}

std::shared_ptr<Live> BuildLive(const PackSet& set, ArchiveRegistry& registry,
                                const std::vector<WorkItem>& items) {
    auto store = std::make_shared<Live>();
    PageIndex page_index;
    std::map<MemberKey, std::array<VersionSlot, LayoutCount>> candidates;
    // Layout `l` comes from items[l + 1]; the first item is not used here. A layout without an
    // item leaves its slots empty for the original to fill.
    for (std::uint32_t l = 0; l < LayoutCount && l + 1 < items.size(); ++l) {
        for (const auto& [key, bytes] : items[l + 1].rebuilt) {
            candidates[key][l] = VersionSlot{true, bytes.size(), StorePages(*store, page_index, bytes)};
        }
    }
    std::set<MemberKey> excluded;
    for (std::size_t p = 0; p < set.packs.size(); ++p) {
        // Members of every pack but the active one are left out; with no active pack, that means
        // the members of all packs.
        if (set.active && *set.active == p) {
            continue;
        }
        for (const Member& member : set.packs[p].members) {
            excluded.emplace(member.archive_lower, member.path);
        }
    }
    for (auto& [key, slots] : candidates) {
        const auto archive = registry.archives.find(key.first);
        std::uint64_t entry = 0;
        if (archive != registry.archives.end() && archive->second.file != nullptr) {
            const auto name = archive->second.names.find(key.second);
            entry = name != archive->second.names.end() ? name->second : 0;
        }
        if (excluded.contains(key) || entry == 0) {
            continue;
        }
        std::optional<VersionSlot> original;
        bool readable = true;
        // The original is read at most once per member and shared by all layouts that lack a
        // version. If it cannot be read, those slots stay absent and the member fails the
        // `complete` test.
        for (VersionSlot& slot : slots) {
            if (slot.present || !readable) {
                continue;
            }
            if (!original) {
                const auto bytes = ReadOriginal(registry, key.first, key.second);
                if (!bytes) {
                    readable = false;
                    continue;
                }
                original = VersionSlot{true, bytes->size(), StorePages(*store, page_index, *bytes)};
            }
            slot = *original;
        }
        // Every version must be as long as the archive's entry, since Live::Read uses this one
        // length for all layouts.
        const std::uint64_t length = ReadEntry(archive->second, entry).length;
        const bool complete = std::all_of(slots.begin(), slots.end(), [&](const VersionSlot& slot) {
            return slot.present && slot.length == length;
        });
        // Named outside the lambda: clang before 16 cannot capture a structured binding.
        const VersionSlot* first = slots.data();
        // StorePages gives equal pages the same number, so equal lists mean equal bytes and there
        // would be nothing to switch.
        const bool all_same = std::all_of(slots.begin(), slots.end(), [&](const VersionSlot& slot) {
            return slot.pages == first->pages;
        });
        if (!complete || all_same) {
            continue;
        }
        const auto index = static_cast<std::uint32_t>(store->members.size());
        LiveMember member{key.first, key.second, length, {}};
        for (std::uint32_t l = 0; l < LayoutCount; ++l) {
            member.pages[l] = slots[l].pages;
        }
        store->members.push_back(std::move(member));
        if (length < GnfHeaderSize) {
            continue;
        }
        std::array<Bytes, LayoutCount> versions;
        for (std::uint32_t l = 0; l < LayoutCount; ++l) {
            versions[l] = Assemble(*store, slots[l].pages);
        }
        // The loop condition keeps a whole header within the member, so the reads at `p` stay in
        // bounds. All versions have this length, so one offset serves them all.
        for (std::uint64_t p = 0; p + GnfHeaderSize <= length;) {
            const std::uint32_t d = ReadLittle32(versions[0].data() + p + 12);
            const bool texture = d <= length - p && d > GnfHeaderSize &&
                                 std::memcmp(versions[0].data() + p, "GNF ", 4) == 0;
            if (!texture) {
                p += 4;
                continue;
            }
            const bool same_header = std::all_of(versions.begin(), versions.end(), [&](const Bytes& v) {
                return std::memcmp(v.data() + p, versions[0].data() + p, GnfHeaderSize) == 0;
            });
            // CopyVersion writes only what follows the header, so a texture whose header changes
            // with the layout could not be switched in place.
            if (!same_header) {
                p += 4;
                continue;
            }
            TextureRecord record{index, p, d, {}};
            bool differs = false;
            for (std::uint32_t l = 0; l < LayoutCount; ++l) {
                record.crc[l] = Crc32(versions[l].data() + p + GnfHeaderSize, d - GnfHeaderSize);
                differs = differs || record.crc[l] != record.crc[0];
            }
            if (differs) {
                // The map is filled first, while the size of `textures` is still the index the new
                // record will get.
                store->textures_by_size.emplace(d, static_cast<std::uint32_t>(store->textures.size()));
                store->textures.push_back(record);
            }
            // Skips the texture's own data, rounded down to keep `p` a multiple of 4: a size of
            // 1027 moves it by 1024.
            p += d & ~std::uint64_t{3};
        }
    }
    if (store->members.empty()) {
        return nullptr;
    }
    // Atomics cannot be moved, so the array is made once the number of members is final. A
    // negative current layout counts as 0.
    store->latched = std::make_unique<std::atomic<std::uint32_t>[]>(store->members.size());
    const auto current = static_cast<std::uint32_t>(std::max(set.current_layout, 0));
    for (std::size_t i = 0; i < store->members.size(); ++i) {
        store->latched[i].store(current);
    }
    LOG_INFO(Loader,
             "Prompt packs: the Automatic setting holds {} members of {} layouts in {} KB, {} of "
             "their textures change",
             store->members.size(), LayoutCount, store->pages.size() * 4, store->textures.size());
    return store;
}

} // namespace PromptPacks
