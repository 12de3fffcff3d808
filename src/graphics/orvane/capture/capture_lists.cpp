/*
 * Turns a frame's host-side command lists into packed arrays in the slot's memory. SizeLists gives
 * the lists their lengths from the room counts, and the copy functions later take from each list
 * as many entries as the header counts. AssembleDrawLists also packs the world and caster lists,
 * sorts the first four world lists by depth class and cuts the header's lengths to what fits, so
 * it has to run before anything relies on those lengths. WrittenCounts reads the header's totals
 * back in the order of the room indices.
 */
#include <algorithm>
#include <array>

#include "graphics/orvane/capture/capture_context.h"

namespace Orvane::Capture {

namespace {

// Keys of 639 and above share the last class.
constexpr std::uint32_t DepthClasses = 640;
// Header offset of the first of 14 lengths, four bytes each, so list 13 is at 388.
constexpr std::size_t WorldListLengths = 336;
// Header offset of the 12 caster lengths, four for each of three cascades; list 11 is at 452.
constexpr std::size_t CasterListLengths = 408;

// Copies the first `count` entries of a host list (never more than it holds) to a slot offset.
template <typename T>
void CopyToSlot(Context& context, const std::vector<T>& list, std::uint32_t count,
                std::uint64_t offset) {
    const std::size_t n = std::min<std::size_t>(count, list.size());
    // An empty vector may have a null data pointer, which memcpy must not get even for zero bytes.
    // The slot side is not checked here, so the offset must have room for the whole list.
    if (n != 0) {
        std::memcpy(context.base + offset, list.data(), n * sizeof(T));
    }
}

// Reads the count from the header at the moment of the call, so the list must be complete by then.
template <typename T>
void CopyCounted(Context& context, const std::vector<T>& list, std::size_t count_offset,
                 std::uint64_t offset) {
    CopyToSlot(context, list, Field<std::uint32_t>(context.header, count_offset), offset);
}

std::uint32_t ListLength(const Context& context, std::size_t base, std::uint32_t list) {
    return Field<std::uint32_t>(context.header, base + 4 * list);
}

// What of a list fits in `room` more commands; the header is cut to match.
std::uint32_t FitList(Context& context, std::size_t base, std::uint32_t list, std::uint64_t held,
                  std::uint64_t room) {
    const auto n = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({ListLength(context, base, list), held, room}));
    // Readers of the header must not count commands that were left out: a length of 500 with 400
    // held and room for 300 becomes 300.
    SetField(context.header, base + 4 * list, n);
    return n;
}

} // namespace

// The room indices follow the table in WrittenCounts: 10 is outlines, 12 leaves, 21 enemies.
// Resizing keeps old entries, so the header's counts, not the vector sizes, tell which entries
// belong to this frame.
void SizeLists(ScratchLists& l, const Scene::Room& room) {
    // Widened before doubling, so a large room cannot wrap in 32 bits.
    const std::uint64_t draws = 2 * std::uint64_t{room[0]};
    for (auto& list : l.draws) {
        list.resize(draws);
    }
    // As long as the draw lists, so key i can stand beside command i.
    for (auto& list : l.depth_classes) {
        list.resize(draws);
    }
    l.permutation.resize(draws);
    for (auto& list : l.casters) {
        list.resize(2 * std::uint64_t{room[1]});
    }
    // These three start empty, unlike the others, whose size is their capacity.
    l.deferred.clear();
    l.spheres.clear();
    l.sorted_items.clear();
    l.outlines.resize(room[10]);
    for (auto& list : l.leaves) {
        list.resize(room[12]);
    }
    l.branches.resize(room[15]);
    for (auto& list : l.metaballs) {
        list.resize(room[20]);
    }
    for (auto& list : l.enemies) {
        list.resize(room[21]);
    }
    l.glass.resize(room[22]);
    l.glass_indices.resize(room[22]);
    l.effects.resize(room[18]);
    l.effect_runs.resize(room[18]);
    l.water.resize(room[19]);
    l.changing_textures.resize(room[17]);
}

void CopyEarlyLists(Context& c) {
    const ScratchLists& l = *c.lists;
    CopyCounted(c, l.effects, Kinds::EffectDraws.written, c.arrays.effect_commands);
    // Runs have a count of their own at 852, though their list is as long as that of the effect
    // commands.
    CopyCounted(c, l.effect_runs, 852, c.arrays.effect_runs);
    CopyCounted(c, l.water, Kinds::WaterDraws.written, c.arrays.water_commands);
    CopyCounted(c, l.changing_textures, Kinds::ChangingTextures.written,
                c.arrays.changing_textures);
}

// Packs the 14 world lists back to back, so a list starts at the sum of the lengths before it:
// lengths 5, 3 and 7 put list 2 at command 8.
void AssembleDrawLists(Context& c, SceneRing::Lists& slot_lists) {
    ScratchLists& l = *c.lists;

    auto& commands = slot_lists.draws;
    commands.resize(2 * std::uint64_t{c.room[0]});
    std::uint64_t at = 0;
    for (std::uint32_t list = 0; list < 14; ++list) {
        const auto& source = l.draws[list];
        const std::uint32_t n = FitList(c, WorldListLengths, list, source.size(),
                                    commands.size() - at);
        DrawIndexedCommand* out = commands.data() + at;
        if (list < 4 && n > 1) {
            // Counting sort: equal depth classes keep the order they were collected in.
            const auto& keys = l.depth_classes[list];
            // One entry more than there are classes: counting class k at k + 1 makes next[k] the
            // start of class k after the running sum. Keys 2, 0, 2 give starts 0 for class 0 and 1
            // for class 2, so the output takes commands 1, 0, 2.
            std::array<std::uint32_t, DepthClasses + 1> next{};
            for (std::uint32_t i = 0; i < n; ++i) {
                ++next[std::min<std::uint32_t>(keys[i], DepthClasses - 1) + 1];
            }
            for (std::uint32_t k = 1; k <= DepthClasses; ++k) {
                next[k] += next[k - 1];
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                l.permutation[next[std::min<std::uint32_t>(keys[i], DepthClasses - 1)]++] = i;
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                out[i] = source[l.permutation[i]];
            }
        } else if (n != 0) {
            std::copy_n(source.begin(), n, out);
        }
        at += n;
    }
    CopyToSlot(c, commands, static_cast<std::uint32_t>(at), c.arrays.draw_commands);

    // Cascade g's four lists start at command 2 g x caster capacity.
    const std::uint64_t group_room = 2 * std::uint64_t{c.room[1]};
    auto& casters = slot_lists.casters;
    casters.resize(3 * group_room);
    for (std::uint32_t group = 0; group < 3; ++group) {
        // Each cascade has a fixed area, so a full one cannot push into the next. With a caster
        // room of 1000 an area holds 2000 commands; lengths 1500, 400, 300 and 10 become 1500,
        // 400, 100 and 0.
        const std::uint64_t first = group * group_room;
        std::uint64_t used = 0;
        for (std::uint32_t k = 0; k < 4; ++k) {
            const std::uint32_t list = 4 * group + k;
            const auto& source = l.casters[list];
            const std::uint32_t n =
                FitList(c, CasterListLengths, list, source.size(), group_room - used);
            std::copy_n(source.begin(), n,
                        casters.begin() + static_cast<std::ptrdiff_t>(first + used));
            used += n;
        }
        if (used != 0) {
            std::memcpy(c.base + c.arrays.caster_commands + first * sizeof(DrawIndexedCommand),
                        casters.data() + first, used * sizeof(DrawIndexedCommand));
        }
    }
}

void CopyLateLists(Context& c) {
    const ScratchLists& l = *c.lists;
    const Scene::Arrays& a = c.arrays;
    CopyCounted(c, l.outlines, Kinds::Outlines.written, a.outline_commands);
    // Unlike the world lists these are not packed: each list has its own stretch of room[12]
    // commands, so list 2 starts at 2 x room[12] and has its count at 564.
    for (std::uint32_t list = 0; list < 4; ++list) {
        CopyCounted(c, l.leaves[list], 556 + 4 * list,
                    a.leaf_commands + std::uint64_t{list} * c.room[12] * sizeof(DrawCommand));
    }
    CopyCounted(c, l.branches, Kinds::Branches.written, a.branch_commands);
    for (std::uint32_t list = 0; list < 2; ++list) {
        CopyCounted(c, l.metaballs[list], 648 + 4 * list,
                    a.metaball_commands +
                        std::uint64_t{list} * c.room[20] * sizeof(DrawIndexedCommand));
    }
    // The counts at 664 + 4 x list are the ones AddEnemy raises when it appends.
    for (std::uint32_t list = 0; list < 10; ++list) {
        CopyCounted(c, l.enemies[list], 664 + 4 * list,
                    a.enemy_commands +
                        std::uint64_t{list} * c.room[21] * sizeof(DrawIndexedCommand));
    }
    CopyCounted(c, l.glass, Kinds::CharacterGlass.written, a.character_glass_commands);
    // Shares the glass commands' count, so both lists must grow in step.
    CopyCounted(c, l.glass_indices, Kinds::CharacterGlass.written, a.character_glass_indices);

    // Written every frame: the block stays in the slot from the frames before.
    const std::uint32_t grass = Field<std::uint32_t>(c.header, Kinds::Grass.written) != 0;
    // The grass count is reduced to 0 or 1 here.
    const std::array<std::uint32_t, 4> flags{0, grass, 0, 0};
    std::memcpy(c.base + Scene::GrassFlags, flags.data(), sizeof(flags));
}

Scene::Room WrittenCounts(const Scene::Header& header) {
    // The position in this table is the room index used throughout, so reordering it would pair
    // counts with the wrong room. Entry 5 takes the larger of two counts: 120 characters and 300
    // decals give 300.
    static constexpr std::array<const Counted*, 23> counted{
        &Kinds::Draws,           &Kinds::Casters,        &Kinds::Materials,
        &Kinds::LayerMaterials,  &Kinds::PaletteRows,    &Kinds::Characters,
        &Kinds::SkinJobs,        &Kinds::BlendJobs,      &Kinds::BlendedVertices,
        &Kinds::ClothJobs,       &Kinds::Outlines,       &Kinds::OutlineQuads,
        &Kinds::Leaves,          &Kinds::Grass,          &Kinds::BranchJobs,
        &Kinds::Branches,        &Kinds::GlassMaterials, &Kinds::ChangingTextures,
        &Kinds::EffectDraws,     &Kinds::WaterDraws,     &Kinds::Metaballs,
        &Kinds::Enemies,         &Kinds::CharacterGlass,
    };
    Scene::Room written{};
    for (std::size_t k = 0; k < counted.size(); ++k) {
        written[k] = Field<std::uint32_t>(header, counted[k]->written);
    }
    // The 656-byte records and the decal records share their room.
    written[5] = std::max(written[5], Field<std::uint32_t>(header, Kinds::DecalRecords.written));
    return written;
}

} // namespace Orvane::Capture
