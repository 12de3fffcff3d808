/*
 * Makes a table of the game's functions return at once and redirects two more to the host
 * functions Reserve and SortKeys. Install applies each change on its own, so a place with
 * unexpected code is logged and the rest still go in. Reserve hands out aligned space from a
 * record, moving its position forward and calling the record's refill when the space runs out.
 * SortKeys sorts 32-bit keys in place with the help of a buffer per thread.
 */
#include "graphics/orvane/frame_graph_draws.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/logging/log.h"
#include "graphics/orvane/hooks.h"

namespace Orvane::FrameGraphDraws {

namespace {

constexpr Hooks::Place DrawLoop = Hooks::Prologue(0x14214E0);
constexpr std::uint64_t ReservePlace = 0x414C00;
constexpr std::uint64_t SortPlace = 0x17B9330;
// Below this many bytes of keys a comparison sort beats four radix passes.
constexpr std::size_t RadixFromBytes = 1024;

// For functions whose expected start is just these four bytes, so that the table lists them by
// address alone.
constexpr Hooks::Place Short(std::uint64_t address) {
    return Hooks::Place{address, 4, {0x55, 0x48, 0x89, 0xE5}};
}

const Hooks::Place SwitchedOffPlaces[] = {
    // The first list.
    Hooks::Prologue(0x16173F0), Hooks::Prologue(0x1617340), Hooks::Prologue(0x16137A0),
    Hooks::PrologueR14(0x1616440),
    Hooks::Place{0x42F150, 11, {0x53, 0x48, 0x85, 0xF6, 0x0F, 0x95, 0x87, 0xD1, 0xC1, 0x00, 0x00}},
    Hooks::Prologue(0x17B59B0), Hooks::PrologueR14(0x17B5C50), Hooks::PrologueR14(0x17B5D60),
    Hooks::Prologue(0x17B5FC0),
    Hooks::Prologue(0x17B6A40), Hooks::Prologue(0x17B6E00), Hooks::Prologue(0x17B71B0),
    Hooks::Prologue(0x17B7740), Hooks::Prologue(0x17B7A10), Hooks::Prologue(0x17B7B20),
    Hooks::Prologue(0x17B7C20), Hooks::Prologue(0x17B7D50), Hooks::Prologue(0x17B7F00),
    Hooks::Prologue(0x17B6430), Hooks::Prologue(0x13ECC20),
    // The second.
    Hooks::Prologue(0x42DC50), Hooks::Prologue(0x42DA70), Hooks::Prologue(0x42F410),
    Hooks::Prologue(0x42F690), Hooks::Prologue(0x42F7D0), Hooks::Prologue(0x42F910),
    Hooks::Prologue(0x42FA50), Hooks::Prologue(0x42FB90), Hooks::Prologue(0x42D1D0),
    Hooks::Prologue(0x42D290), Hooks::Prologue(0x42D350), Hooks::Prologue(0x42D410),
    Hooks::Prologue(0x42D4D0), Hooks::Prologue(0x42D590),
    // The third.
    Short(0x42CFB0), Short(0x413560), Short(0x4135D0), Short(0x429510), Short(0x410E50),
    Short(0x412D60), Short(0x416C10), Short(0x416D10), Short(0x417070), Short(0x4141E0),
    Short(0x413E20), Short(0x414510), Short(0x414570), Short(0x413F70), Short(0x413FE0),
    Short(0x414170), Short(0x414430), Short(0x4144A0),
    Hooks::Place{0x429130, 5, {0xE9, 0xFB, 0xEE, 0x3C, 0x01}},
    Hooks::Place{0x4291B0, 5, {0xE9, 0xCB, 0xEC, 0x3C, 0x01}},
    Short(0x429B40), Short(0x4112D0), Short(0x42AB60), Short(0x414950), Short(0x416730),
    Short(0x416B40), Short(0x4170D0), Short(0x411550), Short(0x411680), Short(0x411710),
    Short(0x4118A0), Short(0x411920), Short(0x411980), Short(0x4119E0), Short(0x411A40),
    Short(0x411AA0), Short(0x411B10), Short(0x411B70), Short(0x411BD0), Short(0x411C50),
    Short(0x411E50), Short(0x412410), Short(0x412590), Short(0x413800), Short(0x413BF0),
    Short(0x4148E0), Short(0x414B70), Short(0x4154B0), Short(0x415690), Short(0x415B10),
    Short(0x415B70), Short(0x415BD0), Short(0x415D10), Short(0x415D80), Short(0x415DF0),
    Short(0x415E60), Short(0x415ED0), Short(0x415F50), Short(0x1441460), Short(0x14BAAA0),
    Short(0x16167F0), Short(0x1616C10), Short(0x14A4A10), Short(0x14A7350),
    Hooks::Prologue(0x429820), Hooks::Prologue(0x42BF10), Hooks::Prologue(0x1421700),
};
// Pins the length, so that an entry lost or added by mistake while the table is edited stops the
// build.
static_assert(std::size(SwitchedOffPlaces) == 101);

// The mask needs a power of two: 0x1004 aligned to 16 gives 0x1010. Near the top of the range the
// addition wraps and the result falls below value. The flag is set here but never cleared, so the
// caller clears it before a new attempt.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment, bool& overflow) {
    const std::uint64_t rounded = (value + alignment - 1) & ~(alignment - 1);
    overflow = overflow || rounded < value;
    return rounded;
}

} // namespace

std::span<const Hooks::Place> SwitchedOff() {
    return SwitchedOffPlaces;
}

void Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    if (Hooks::SetReturn(base, DrawLoop, true) != Hooks::Installed) {
        LOG_ERROR(Render_Vulkan, "Orvane: the draw loop is not the expected code");
    }
    for (const Hooks::Place& place : SwitchedOffPlaces) {
        if (Hooks::MakeReturn(base, place) != Hooks::Installed) {
            LOG_ERROR(Render_Vulkan, "Orvane: the function at {:#x} is not the expected code",
                      place.address);
        }
    }
    // The game's callers reach these two functions with their own arguments, so the parameter
    // lists must keep matching what those callers pass.
    const struct {
        std::uint64_t address;
        std::uint64_t target;
    } redirects[] = {{ReservePlace, reinterpret_cast<std::uint64_t>(&Reserve)},
                     {SortPlace, reinterpret_cast<std::uint64_t>(&SortKeys)}};
    for (const auto& r : redirects) {
        if (Hooks::Redirect(base, Hooks::Prologue(r.address), generator, capacity, r.target) !=
            Hooks::Installed) {
            LOG_ERROR(Render_Vulkan, "Orvane: the function at {:#x} is not the expected code",
                      r.address);
        }
    }
}

// The alignment is an exponent, taken modulo 32: 4 means 16 bytes. The size is rounded up to whole
// dwords and the position moves past them; a size of 0 only aligns it. A result of 0 means
// failure, and the position is then not advanced here.
std::uint64_t Reserve(ReserveRecord* record, std::uint32_t size, std::uint32_t alignment) {
    const std::uint64_t a = std::uint64_t{1} << (alignment % 32);
    const std::uint64_t bytes = (std::uint64_t{size} + 3) & ~std::uint64_t{3};
    bool overflow = false;
    std::uint64_t start = AlignUp(record->position, a, overflow);
    // The middle test catches an end that wraps past 64 bits and would otherwise look as if it
    // were below the limit.
    if (overflow || start + bytes < start || start + bytes > record->limit) {
        // Asks for the data plus a whole alignment step of padding: 10 bytes at alignment 4 make 3
        // + 4 = 7 dwords.
        const auto dwords = static_cast<std::uint32_t>((std::uint64_t{size} + 3) / 4 + a / 4);
        if (record->refill == nullptr || !record->refill(record, dwords, record->user_data)) {
            return 0;
        }
        overflow = false;
        // The refill may have moved the position, so the start is worked out afresh. The limit is
        // not compared again: a refill that returns true has to have provided the dwords it was
        // asked for.
        start = AlignUp(record->position, a, overflow);
        if (overflow || start + bytes < start) {
            return 0;
        }
    }
    record->position = start + bytes;
    return start;
}

// Sorts ascending, lowest byte first. Each pass keeps the order of keys whose current byte is
// equal, which lets the next pass build on the one before. An empty or reversed range is left
// alone.
void SortKeys(std::uint32_t* first, std::uint32_t* last) {
    if (first == nullptr || last <= first) {
        return;
    }
    const auto n = static_cast<std::size_t>(last - first);
    // The radix passes start at 256 keys. A count beyond 32 bits goes to the comparison sort,
    // because the counters and offsets are 32 bits wide.
    if (n * sizeof(std::uint32_t) < RadixFromBytes || n > UINT32_MAX) {
        std::sort(first, last);
        return;
    }
    // One sweep fills all four histograms; they hold for the later passes too, since moving keys
    // does not change how often a byte value occurs.
    std::array<std::array<std::uint32_t, 256>, 4> counts{};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t key = first[i];
        ++counts[0][key & 0xFF];
        ++counts[1][(key >> 8) & 0xFF];
        ++counts[2][(key >> 16) & 0xFF];
        ++counts[3][key >> 24];
    }
    // Kept per thread and never shrunk, so it allocates only for a list longer than those before.
    thread_local std::vector<std::uint32_t> scratch;
    if (scratch.size() < n) {
        scratch.resize(n);
    }
    std::uint32_t* source = first;
    std::uint32_t* target = scratch.data();
    for (unsigned pass = 0; pass < 4; ++pass) {
        const unsigned shift = pass * 8;
        auto& count = counts[pass];
        // Any key serves for this test, so first[0] will do even while the current order is in the
        // scratch buffer. A skipped pass leaves the two buffers unswapped.
        if (count[(first[0] >> shift) & 0xFF] == n) {
            continue; // every key has this byte in common
        }
        std::uint32_t offsets[256];
        std::uint32_t sum = 0;
        // Turns counts into starting positions: counts of 3, 2 and 4 give offsets 0, 3 and 5. Each
        // offset then moves on as its keys are written.
        for (unsigned b = 0; b < 256; ++b) {
            offsets[b] = sum;
            sum += count[b];
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t key = source[i];
            target[offsets[(key >> shift) & 0xFF]++] = key;
        }
        std::swap(source, target);
    }
    // An odd number of passes leaves the sorted keys in the scratch buffer. Keys that differ in
    // two of their bytes take two passes and are already in place.
    if (source != first) {
        std::memcpy(first, source, n * sizeof(std::uint32_t));
    }
}

} // namespace Orvane::FrameGraphDraws

