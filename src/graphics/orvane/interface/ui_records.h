// The records that carry the game's 2D drawing from its draw thread to the renderer. The item
// readers describe each draw as an Item in the frame's item list (with copies of the game
// objects it names in the item block); the capture then writes the packet's interface
// sections: the target table, runs, UiDraw records, two indirect lists, refresh handles and a
// data area, with a block of counts in the frame's header. The render thread reads the
// sections on the GPU through their addresses, so their sizes and offsets are fixed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/orvane/scene_ring.h"

namespace Orvane::UiCapture {

// One vertex stream of an item as the game's buffer descriptor gives it.
struct Stream {
    std::uint64_t address;
    std::uint32_t stride;
    // The descriptor's fourth word; bits 15 to 18 hold the data format.
    std::uint32_t word3;
    std::uint32_t count;
    std::uint32_t unused;
};
static_assert(sizeof(Stream) == 24);

constexpr std::uint32_t StreamCount = 6;

// One 2D draw of the game, as a reader found it. Pointers are game (or item block) addresses.
struct Item {
    std::uint32_t vertex_program;
    std::uint32_t pixel_program;
    // A render-target object: +20 u16 width, +22 u16 height, +48 u32 address bits 8 to 39,
    // +52 byte address bits 40 to 47.
    std::uint64_t target;
    std::uint32_t blend;
    std::uint32_t primitive;
    // x scale, x offset, y scale, y offset.
    std::array<float, 4> viewport;
    std::array<Stream, StreamCount> streams;
    std::uint64_t indices; // 0: not indexed
    std::uint32_t index_bits;
    std::uint32_t first_index;
    std::uint32_t count; // indices, or vertices when not indexed
    std::uint32_t unused0;
    std::uint64_t vertex_constants;
    std::uint32_t vertex_constants_size;
    std::uint32_t unused1;
    std::uint64_t palette;
    std::uint32_t palette_size;
    std::uint32_t unused2;
    std::uint64_t pixel_constants;
    std::uint32_t pixel_constants_size;
    std::uint32_t unused3;
    // A 32-byte texture descriptor and a 16-byte sampler descriptor each.
    std::uint64_t texture;
    std::uint64_t sampler;
    std::uint64_t texture2;
    std::uint64_t sampler2;
    std::uint32_t flags;
    std::uint8_t photo_mark;
    std::uint8_t hud;
    std::uint16_t unused4;
    // The virtual table of the game item being run, for messages.
    std::uint64_t game_item_table;
};
static_assert(sizeof(Item) == 304);
static_assert(offsetof(Item, streams) == 40 && offsetof(Item, indices) == 184 &&
              offsetof(Item, texture) == 256 && offsetof(Item, flags) == 288 &&
              offsetof(Item, game_item_table) == 296);

// What every reader starts from: all zero but 16-bit indices.
inline Item ClearItem() {
    Item item{};
    item.index_bits = 16;
    return item;
}

// An entry of the packet's target table; its index is the target's number everywhere.
struct Target {
    std::uint64_t key; // GPU address bits 8 to 47 in place
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(Target) == 16);

struct Run {
    std::uint32_t target;
    std::uint32_t vertex_program;
    std::uint32_t pixel_program;
    std::uint32_t blend;
    std::uint32_t primitive;
    float x, y, width, height; // height is negative for a flipped viewport
    std::uint32_t first_draw;
    std::uint32_t draw_count;
    std::uint32_t photo_mark;
    std::uint32_t hud;
};
static_assert(sizeof(Run) == 52);

struct Attribute {
    std::uint64_t address;
    // Stride in bits 0 to 15, the usable vertex count (at most 65535) in bits 16 to 31.
    std::uint32_t stride;
    std::uint32_t format;
};
static_assert(sizeof(Attribute) == 16);

// Field names as the interface shaders declare them.
struct UiDraw {
    std::uint64_t indices;
    std::uint64_t vertex_constants;
    std::uint64_t vertex_palette;
    std::uint64_t pixel_constants;
    std::uint32_t draw_textures[2];
    std::uint32_t draw_samplers[2];
    Attribute attributes[StreamCount];
    std::uint32_t index_bits;
    std::uint32_t first_index;
    std::uint32_t flags;
    std::uint32_t palette_rows;
};
static_assert(sizeof(UiDraw) == 160 && offsetof(UiDraw, attributes) == 48 &&
              offsetof(UiDraw, index_bits) == 144);

// One entry of the indirect lists, as the GPU reads it.
struct IndirectCommand {
    std::uint32_t vertex_count;
    std::uint32_t instance_count;
    std::uint32_t first_vertex;
    std::uint32_t first_instance;
};
static_assert(sizeof(IndirectCommand) == 16);

// Texture handles beside the texture slots.
constexpr std::uint32_t PictureCopyHandle = 32479;
constexpr std::uint32_t FirstTargetHandle = 32736;
constexpr std::uint32_t MaxTargets = 32;
constexpr std::uint32_t NotReady = 0xFFFFFFFF;

// Flag bits of UiDraw::flags.
constexpr std::uint32_t FlagLinear = 1;
constexpr std::uint32_t FlagLinearTransformed = 2;
constexpr std::uint32_t FlagPhotoImage = 4;
constexpr std::uint32_t FlagVideoCopy = 8;
constexpr std::uint32_t FlagFlatOrWide = 16;
constexpr std::uint32_t FlagMarked = 32;
constexpr std::uint32_t FlagPhotoFilter = 64;

// The header's interface block (u32 fields at these header offsets).
namespace HeaderField {
constexpr std::size_t UiOnly = 880;
constexpr std::size_t Draws = 884;
constexpr std::size_t Runs = 888;
constexpr std::size_t Targets = 892;
constexpr std::size_t Refresh = 896;
constexpr std::size_t Display = 900;
constexpr std::size_t World = 904;
constexpr std::size_t Dropped = 908;
constexpr std::size_t NotPorted = 912;
constexpr std::size_t NotReady = 916;
constexpr std::size_t PhotoTarget = 920;
constexpr std::size_t Clear = 924;
constexpr std::size_t PhotoHidden = 928;
constexpr std::size_t FilterRuns = 932;
} // namespace HeaderField

// The room's interface capacities, as indices of its counts.
namespace RoomWord {
constexpr std::size_t Draws = 26;
constexpr std::size_t Runs = 27;
constexpr std::size_t Refresh = 28;
constexpr std::size_t Data = 29;
} // namespace RoomWord

// Where the interface sections of a packet with this room start, as packet offsets.
struct Sections {
    std::uint64_t targets;
    std::uint64_t runs;
    std::uint64_t draws;
    std::uint64_t list_a;
    std::uint64_t list_b;
    std::uint64_t refresh;
    std::uint64_t data;
    std::uint64_t end;
};
Sections SectionsOf(const Scene::Room& room);

// The item list of the frame, on the game's draw thread only.
constexpr std::uint32_t BlockBytes = 0x200000;
// Beyond this many records a frame's items are left out: nothing else bounds the list when no
// capture empties it (a screen drawing that was not hooked).
constexpr std::uint32_t MaxRecords = 65536;

// Appends a copy with the current item's mark, HUD byte and game item table.
void AddItem(const Item& item);
// A copy of `length` bytes in the item block, or null when it does not fit (or `length` is 0).
std::uint64_t CopyToBlock(const void* source, std::uint32_t length);
std::uint64_t CurrentTarget();
void SetCurrentTarget(std::uint64_t target);
// A viewport over the whole target: x scale, x offset, y scale, y offset.
std::array<float, 4> TargetViewport(std::uint64_t target);
// The blend word of a UI blend mode; 0 (no blending) for other modes.
std::uint32_t BlendWord(std::uint32_t mode);

// The game's memory as the readers and the capture see it: a read of a range that the guest
// may not read fails instead of faulting the draw thread.
bool Readable(std::uint64_t address, std::uint64_t size);
template <typename T>
bool Peek(std::uint64_t address, T& out) {
    if (!Readable(address, sizeof(T))) {
        return false;
    }
    std::memcpy(&out, reinterpret_cast<const void*>(address), sizeof(T));
    return true;
}
// For fields whose failure the caller handles like an absent value.
template <typename T>
T PeekOr(std::uint64_t address, T otherwise = T{}) {
    T value;
    return Peek(address, value) ? value : otherwise;
}

} // namespace Orvane::UiCapture

// The item list's state, shared by the item machinery and the capture.
namespace Orvane::UiRecords {

struct CurrentItem {
    std::uint8_t mark = 0;
    std::uint8_t hud = 0;
    std::uint64_t kind = 0;
};

struct ItemList {
    std::vector<UiCapture::Item> records;
    std::vector<std::uint8_t> block; // empty until the item machinery is installed
    std::uint32_t offset = 0;
    CurrentItem current;
    std::uint64_t target = 0;
    bool target_chosen = false;
    // Records left out at MaxRecords, for the whole run.
    std::uint64_t left_out = 0;
};
ItemList& List();

// Places `length` bytes in the block by the store's rule; null when they do not fit.
std::uint8_t* Place(std::uint32_t length);

} // namespace Orvane::UiRecords
