/*
 * Rebuilds archive members from small deltas, so that a pack carries just the differences from the
 * game's own files. ApplyPack finds the variant of each member that matches the bytes at hand,
 * joins those bytes with any extra sources and hands them to ApplyDelta with the delta file.
 * Results are checked by size, checksum and block count and wait in a local map. The caller's maps
 * change after the last member has succeeded, so a failed pack leaves them as they were.
 */
#include <algorithm>
#include <cstring>

#include "common/logging/log.h"
#include "core/prompt_packs/prompt_packs.h"
#include "core/prompt_packs/prompt_packs_internal.h"

namespace PromptPacks {

namespace {

constexpr std::size_t DeltaHeaderSize = 16;


} // namespace

// The header holds the magic, the source size, the output length and the number of operations. Tag
// 0 copies a range of the source, tag 1 appends bytes stored in the delta. Example: a copy of 4
// bytes and then a literal of 2 move p from 16 to 25 and on to 32, and the output is 6 bytes long.
std::optional<Bytes> ApplyDelta(const Bytes& delta, const Bytes& source,
                                std::uint64_t expected_length) {
    if (delta.size() < DeltaHeaderSize || std::memcmp(delta.data(), "GPD1", 4) != 0 ||
        ReadLittle32(delta.data() + 4) != source.size()) {
        return std::nullopt;
    }
    const std::uint64_t output_length = ReadLittle32(delta.data() + 8);
    // The header alone must not decide how much is reserved, and no rebuilt member may be
    // larger than the largest member read.
    if (output_length != expected_length || output_length > MaxMemberLength) {
        return std::nullopt;
    }
    // A huge count cannot keep the loop busy: an operation takes at least five bytes and the loop
    // stops with a failure once the delta's bytes run out.
    std::uint64_t remaining = ReadLittle32(delta.data() + 12);
    Bytes output;
    // Only what the delta's own bytes and one copy of the source can make is reserved up front;
    // a longer output grows as its operations are applied.
    output.reserve(std::min<std::uint64_t>(output_length, delta.size() + source.size()));
    std::size_t p = DeltaHeaderSize;
    const std::size_t size = delta.size();
    for (; remaining > 0; --remaining) {
        if (p == size) {
            return std::nullopt;
        }
        const std::uint8_t tag = delta[p];
        const std::uint64_t room = output_length - output.size();
        if (tag == 1) {
            // p is below size here, so size - p - 1 cannot wrap.
            if (size - p - 1 < 4) {
                return std::nullopt;
            }
            const std::uint64_t n = ReadLittle32(delta.data() + p + 1);
            p += 5;
            if (n > size - p || n > room) {
                return std::nullopt;
            }
            output.insert(output.end(), delta.begin() + static_cast<std::ptrdiff_t>(p),
                          delta.begin() + static_cast<std::ptrdiff_t>(p + n));
            p += n;
        } else if (tag == 0) {
            if (size - p - 1 < 8) {
                return std::nullopt;
            }
            const std::uint64_t s = ReadLittle32(delta.data() + p + 1);
            const std::uint64_t n = ReadLittle32(delta.data() + p + 5);
            // Checked in this order, size() - s cannot wrap. An offset equal to the source size
            // passes with a length of zero.
            if (s > source.size() || n > source.size() - s || n > room) {
                return std::nullopt;
            }
            output.insert(output.end(), source.begin() + static_cast<std::ptrdiff_t>(s),
                          source.begin() + static_cast<std::ptrdiff_t>(s + n));
            p += 9;
        } else {
            return std::nullopt;
        }
    }
    // Bytes left over after the last operation are refused just like an output that is too short.
    if (p != size || output.size() != output_length) {
        return std::nullopt;
    }
    return output;
}

bool ApplyPack(const Pack& pack, ArchiveRegistry& registry, MemberMap& rebuilt,
               std::vector<MemberKey>& order) {
    MemberMap pending;
    for (const Member& entry : pack.members) {
        const MemberKey key{entry.archive_lower, entry.path};
        // A pack may list one archive and path several times, one entry for each known version of
        // the original. The first entry settles the member for all of them.
        if (pending.contains(key)) {
            continue;
        }
        std::optional<Bytes> current;
        // Bytes already in rebuilt come first, so this pack's delta builds on that result. They
        // are copied, because a later failure must leave rebuilt intact.
        if (const auto found = rebuilt.find(key); found != rebuilt.end()) {
            current = found->second;
        } else {
            current = ReadOriginal(registry, entry.archive_lower, entry.path);
        }
        if (!current) {
            return false;
        }
        const std::uint32_t crc = Crc32(current->data(), current->size());
        const Member* chosen = nullptr;
        for (const Member& candidate : pack.members) {
            if (candidate.archive_lower == entry.archive_lower && candidate.path == entry.path &&
                candidate.orig_size == current->size() && candidate.orig_crc32 == crc) {
                chosen = &candidate;
                break;
            }
        }
        if (chosen == nullptr) {
            LOG_ERROR(Loader, "Prompt packs: {} in {} is not the version the {} pack was made for",
                      entry.path, entry.archive, pack.name);
            return false;
        }
        Bytes source = std::move(*current);
        // Extra sources are appended in listed order, and the delta addresses the joined bytes:
        // after a member of 100 bytes, offset 100 is the first byte of the first extra. They come
        // from ReadOriginal even when rebuilt holds a newer version of that member.
        for (const Source& extra : chosen->sources) {
            const auto bytes = ReadOriginal(registry, extra.archive_lower, extra.path);
            if (!bytes || bytes->size() != extra.size ||
                Crc32(bytes->data(), bytes->size()) != extra.crc32) {
                LOG_ERROR(Loader,
                          "Prompt packs: {} in {} is not the version the {} pack was made for",
                          extra.path, extra.archive, pack.name);
                return false;
            }
            source.insert(source.end(), bytes->begin(), bytes->end());
        }
        const Archive& archive = registry.archives.at(entry.archive_lower);
        // Taken from the archive's entry and not from the current bytes, which may already be a
        // rebuilt version of another length.
        const std::uint64_t original_length =
            ReadEntry(archive, archive.names.at(entry.path)).length;
        const auto refuse = [&] {
            LOG_ERROR(Loader, "Prompt packs: the delta for {} in {} is missing or damaged",
                      entry.path, entry.archive);
            return false;
        };
        const auto delta = ReadWholeFile(chosen->delta);
        if (!delta) {
            return refuse();
        }
        auto output = ApplyDelta(*delta, source, chosen->new_size);
        if (!output || output->size() != chosen->new_size ||
            Crc32(output->data(), output->size()) != chosen->new_crc32 ||
            BlockCount(output->size(), archive.block_size) !=
                BlockCount(original_length, archive.block_size)) {
            return refuse();
        }
        pending.emplace(key, std::move(*output));
    }
    // This must run before the pending bytes are moved into rebuilt, since afterwards each key
    // would be found there and none would reach order. The search in order also keeps duplicate
    // entries of the pack from being listed twice.
    for (const Member& entry : pack.members) {
        MemberKey key{entry.archive_lower, entry.path};
        if (!rebuilt.contains(key) && std::find(order.begin(), order.end(), key) == order.end()) {
            order.push_back(std::move(key));
        }
    }
    for (auto& [key, bytes] : pending) {
        rebuilt.insert_or_assign(key, std::move(bytes));
    }
    return true;
}

} // namespace PromptPacks
