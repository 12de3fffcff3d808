/*
 * Hands out record space in a frame's packet and finds the item list of a frame-graph category.
 * Add takes an index through Reserve, which either advances the written count in the context's
 * header or has Refuse count the loss, and Record turns the index into an address. Steps that
 * share a Context share those counts, so a reservation moves the next caller's index.
 */
#include "graphics/orvane/capture/capture_context.h"

#include "graphics/orvane/capture/capture_phases.h"
#include "graphics/orvane/hooks.h"

namespace Orvane::Capture {

namespace {
// Numbers must be 0 to 15, as each is used as an index: {8, 9} sets bytes 8 and 9 to 1.
constexpr std::array<std::uint8_t, 16> DescriptorFlags(std::initializer_list<int> set) {
    std::array<std::uint8_t, 16> flags{};
    for (const int n : set) {
        flags[static_cast<std::size_t>(n)] = 1;
    }
    return flags;
}
} // namespace

// Rows do not follow their first value: row 7 starts with 18 and row 8 with 4.
const std::array<DrawDescriptor, 16> DrawDescriptors{{
    {15, 96, 56, 104, 0, 32, -1, DescriptorFlags({0})},
    {16, 56, 72, 64, 128, 0, -1, DescriptorFlags({3})},
    {17, 56, 72, 64, 0, -1, -1, DescriptorFlags({})},
    {19, 56, 72, 64, -1, -1, -1, DescriptorFlags({6})},
    {21, 56, 72, 64, 0, -1, -1, DescriptorFlags({10})},
    {22, 56, 72, 64, 48, 0, -1, DescriptorFlags({})},
    {23, 48, -1, -1, -1, -1, -1, DescriptorFlags({})},
    {18, 56, 72, 64, -1, -1, -1, DescriptorFlags({4})},
    {4, 56, 48, 64, 16, -1, -1, DescriptorFlags({7})},
    {5, 56, 48, 64, 16, -1, -1, DescriptorFlags({7})},
    {24, 112, -1, 120, -1, -1, -1, DescriptorFlags({8})},
    {25, 112, -1, 120, -1, -1, -1, DescriptorFlags({8, 9})},
    {8, 104, 48, 112, 160, -1, 80, DescriptorFlags({1})},
    {9, 104, 48, 112, 160, -1, 80, DescriptorFlags({1, 9})},
    {10, 56, -1, 64, 0, -1, -1, DescriptorFlags({5})},
    {13, 64, -1, 72, -1, -1, -1, DescriptorFlags({2})},
}};

std::uint64_t GameAddress(const Context& context, std::uint64_t linked) {
    return Hooks::Running(context.game, linked);
}

bool HasRoom(const Context& context, const Counted& kind, std::uint32_t units) {
    const auto written = Field<std::uint32_t>(context.header, kind.written);
    const std::uint32_t capacity = context.room[kind.kind];
    // The first test keeps the subtraction from wrapping: with capacity 10 and 12 written, 10 - 12
    // would become huge and admit anything.
    return written <= capacity && units <= capacity - written;
}

void Refuse(Context& context, const Counted& kind, std::uint32_t units) {
    // Offset 0 means no counter; adding there would alter the header's first word.
    if (kind.not_drawn != 0) {
        AddField(context.header, kind.not_drawn, 1);
    }
    context.missing[kind.kind] += units;
}

// All or nothing: a refusal leaves the written count alone, so a smaller request may still fit.
// With 10 written, taking 4 returns 10 and leaves 14.
std::uint32_t Reserve(Context& context, const Counted& kind, std::uint32_t units) {
    if (!HasRoom(context, kind, units)) {
        Refuse(context, kind, units);
        return NoRoom;
    }
    const auto first = Field<std::uint32_t>(context.header, kind.written);
    SetField(context.header, kind.written, first + units);
    return first;
}

std::uint8_t* Record(const Context& context, const Counted& kind, std::uint32_t index) {
    if (kind.array == nullptr) {
        return nullptr;
    }
    // The index is not checked here, so it must come from Reserve. Widening it first keeps the
    // product in 64 bits.
    return context.base + context.arrays.*kind.array + std::uint64_t{index} * kind.size;
}

std::uint8_t* Add(Context& context, const Counted& kind) {
    if (kind.array == nullptr) {
        return nullptr;
    }
    const std::uint32_t index = Reserve(context, kind, 1);
    return index == NoRoom ? nullptr : Record(context, kind, index);
}

Category Items(std::uint64_t frame_graph, std::uint32_t category) {
    using namespace FrameGraph;
    if (frame_graph == 0 || category >= Categories) {
        return {};
    }
    const auto entries = Load<std::uint64_t>(frame_graph + Entries);
    const auto indices = Load<std::uint64_t>(frame_graph + IndexList);
    const auto first_number = Load<std::int32_t>(frame_graph + FirstIndexNumber);
    const auto first = Load<std::int32_t>(frame_graph + CategoryFirst + 4 * category);
    const auto count = Load<std::int32_t>(frame_graph + CategoryCount + 4 * category);
    // List positions are relative to the frame's first index number: first 120 with number 100
    // gives position 20, 80 bytes in.
    const std::int64_t at = std::int64_t{first} - first_number;
    if (entries == 0 || indices == 0 || count <= 0 || at < 0) {
        return {};
    }
    return Category{entries, indices + 4 * static_cast<std::uint64_t>(at), count};
}

std::int32_t TableItems(std::uint64_t frame_graph) {
    // Unlike Items, this reads without a null check. The division drops a partial item.
    return static_cast<std::int32_t>(Load<std::uint32_t>(frame_graph + FrameGraph::TableBytes) /
                                     68);
}

} // namespace Orvane::Capture
