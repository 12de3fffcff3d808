/*
 * Patches three places in the running game so that its shadow distances are scaled by values held
 * in a small block of floats. Install checks the room and the code bytes, emits the block and
 * three code pieces, fills the block and only then redirects the places to the pieces. Apply later
 * rewrites the entries that depend on quality, with no new code, since the pieces read the block
 * each time they run. The block's address is shared through an atomic pointer, and while it is
 * null Apply changes nothing.
 */
#include "graphics/orvane/passes/shadow_distance.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <xbyak/xbyak.h>

#include "common/logging/log.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/passes/passes.h"

namespace Orvane::ShadowDistance {

namespace {

using Hooks::Place;

// The place to overwrite and the address its piece jumps back to. The first piece returns 44 bytes
// past its place, so it also stands in for the code between; the other two return right behind the
// 8 bytes they replace.
struct Redirected {
    Place place;
    std::uint64_t back;
};

const std::array<Redirected, 3> Places = {{
    {{0x1422033, 9, {0x8B, 0x48, 0x50, 0x89, 0x0D, 0xA0, 0xFF, 0x85, 0x00}}, 0x142205F},
    {{0x14DE151, 8, {0xC5, 0xF8, 0x2E, 0x0D, 0x27, 0x75, 0x3E, 0x00}}, 0x14DE159},
    {{0x14DE166, 8, {0xC5, 0xFA, 0x59, 0x05, 0x16, 0x75, 0x3E, 0x00}}, 0x14DE16E},
}};
constexpr std::uint64_t ShadowState = 0x1C81B58;

constexpr std::uint64_t BlockAlign = 16;
constexpr std::uint64_t BlockEntries = 7;
// Entry 0 is the distance scale, entries 1 to 5 depend on quality, and entry 6 is the 0.9 that
// keeps the splits apart.
constexpr std::uint64_t BlockBytes = BlockEntries * 4;
// At or below this much room the unit does not try at all.
constexpr std::uint64_t LeastRoom = 383;
constexpr std::uint64_t JumpLength = 5;

// Written once by Install before the block's address is published.
std::atomic<float> g_source{1.0f};
std::atomic<std::uint32_t*> g_block{nullptr};

float QualityFactor(Settings::Quality quality) {
    using Q = Settings::Quality;
    switch (quality) {
    case Q::Medium:
        return 0.75f;
    case Q::Low:
    case Q::Off:
    case Q::Lowest:
        return 0.5f;
    default:
        return 1.0f;
    }
}

bool Widened(Settings::Quality quality) {
    return quality == Settings::Quality::Max || quality == Settings::Quality::High;
}

// The entries at offsets 4 to 20, in order.
std::array<float, 5> QualityEntries(float source, Settings::Quality quality) {
    // The second and third entries are squares, (600 f)² and (20 g f)². A source of 1.5 at Max
    // gives 1.5, 810000, 14400, 2 and 3; at Medium f is 1.125, which gives 1.125, 455625, 506.25,
    // 1 and 1.
    const float f = source * QualityFactor(quality);
    const float g = quality == Settings::Quality::Max ? 4.0f : 1.0f;
    const bool wide = Widened(quality);
    return {f, f * f * 360000.0f, g * g * f * f * 400.0f, wide ? 2.0f : 1.0f, wide ? 3.0f : 1.0f};
}

void Store(std::uint32_t* block, std::size_t entry, float value) {
    // Game code may read the block while Apply writes it, so each entry is stored whole. The
    // entries are not swapped as one group.
    std::atomic_ref<std::uint32_t>(block[entry])
        .store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed);
}

bool Reaches(std::uint64_t from_end, std::uint64_t to) {
    // The unsigned difference wraps for a target below the jump, and the cast turns it into the
    // negative distance.
    const auto distance = static_cast<std::int64_t>(to - from_end);
    return distance >= std::numeric_limits<std::int32_t>::min() &&
           distance <= std::numeric_limits<std::int32_t>::max();
}

void JumpTo(Xbyak::CodeGenerator& c, std::uint64_t target) {
    // The displacement counts from the end of the 5-byte jump. A jump at 0x1000 to 0x0F00 ends at
    // 0x1005 and stores -0x105, or 0xFFFFFEFB.
    const auto end = reinterpret_cast<std::uint64_t>(c.getCurr()) + JumpLength;
    c.db(0xE9);
    c.dd(static_cast<std::uint32_t>(target - end));
}

struct Emitted {
    std::uint64_t block;
    std::array<std::uint64_t, 3> pieces;
};

// The block (zeroed) and the three pieces, from the generator's current position, which the
// caller has aligned for the block.
Emitted Emit(Xbyak::CodeGenerator& c, std::uint64_t base) {
    using namespace Xbyak::util;
    Emitted out{};
    Xbyak::Label block;
    c.L(block);
    out.block = reinterpret_cast<std::uint64_t>(c.getCurr());
    for (std::uint64_t i = 0; i < BlockEntries; ++i) {
        c.dd(0);
    }
    const auto entry = [&](int offset) { return dword[rip + block + offset]; };

    // rax holds the game's shadow settings record.
    out.pieces[0] = reinterpret_cast<std::uint64_t>(c.getCurr());
    c.mov(rcx, Hooks::Running(base, ShadowState));
    c.vmovss(xmm2, dword[rax + 0x50]);
    c.vmulss(xmm2, xmm2, entry(0));
    c.vmovss(dword[rcx + 0x484], xmm2);
    // Each split keeps below 0.9 times the next one out and never drops below the game's own.
    for (const auto& [state, scale] : {std::pair{0x48C, 20}, std::pair{0x488, 16}}) {
        // xmm2 holds the next split out, already adjusted. With 100 outermost, a split of 40 and a
        // scale of 3, 120 is cut to 90; a split of 95 stays 95, as its cap of 90 is below it.
        c.vmulss(xmm3, xmm2, entry(24));
        c.vmovss(xmm1, dword[rcx + state]);
        c.vmulss(xmm2, xmm1, entry(scale));
        c.vminss(xmm2, xmm2, xmm3);
        c.vmaxss(xmm2, xmm1, xmm2);
        c.vmovss(dword[rcx + state], xmm2);
    }
    c.vmovss(xmm1, dword[rax + 0x54]);
    c.vmovss(dword[rcx + 0x480], xmm1);
    c.vmovss(xmm1, dword[rcx + 0x484]);
    c.vmulss(xmm1, xmm1, dword[rax + 0x58]);
    c.vmovss(dword[rcx], xmm1);
    c.vmovss(xmm1, dword[rax + 0x5C]);
    c.vmulss(xmm1, xmm1, entry(4));
    c.vmovss(dword[rcx + 0x478], xmm1);
    // These loads overwrite the two base registers, so they come after the last access through
    // rcx, and eax goes last because both read through rax.
    c.mov(ecx, dword[rax + 0x54]);
    c.mov(eax, dword[rax + 0x5C]);
    JumpTo(c, Hooks::Running(base, Places[0].back));

    out.pieces[1] = reinterpret_cast<std::uint64_t>(c.getCurr());
    // The comparison only sets flags, and the jump leaves them alone, so the code returned to can
    // branch on them.
    c.vucomiss(xmm1, entry(8));
    JumpTo(c, Hooks::Running(base, Places[1].back));

    out.pieces[2] = reinterpret_cast<std::uint64_t>(c.getCurr());
    c.vmulss(xmm0, xmm0, entry(12));
    JumpTo(c, Hooks::Running(base, Places[2].back));
    return out;
}

// What Emit adds from an aligned position, measured on a scratch buffer.
std::uint64_t EmittedLength(std::uint64_t base) {
    // The scratch has the block's alignment, so the length leaves out padding, which Install adds.
    // The real base is passed because the size of an emitted address load can depend on its value.
    alignas(BlockAlign) std::array<std::uint8_t, 512> scratch{};
    Xbyak::CodeGenerator c(scratch.size(), scratch.data());
    Emit(c, base);
    return c.getSize();
}

// Whether every place holds its bytes and every jump between it, its return and any part of
// the block's free room reaches.
bool PlacesFit(std::uint64_t base, const Xbyak::CodeGenerator& generator, std::uint64_t room) {
    const auto low = reinterpret_cast<std::uint64_t>(generator.getCurr());
    const auto high = reinterpret_cast<std::uint64_t>(generator.getCode()) + room;
    for (const Redirected& r : Places) {
        if (!Hooks::IsExpected(base, r.place) ||
            Hooks::InImage(base, r.back, 1) == 0) {
            return false;
        }
        const std::uint64_t at = Hooks::Running(base, r.place.address);
        const std::uint64_t back = Hooks::Running(base, r.back);
        // Testing both ends of the free room is enough, since a distance to any point between them
        // lies between the two.
        for (const std::uint64_t end : {low, high}) {
            if (!Reaches(at + JumpLength, end) || !Reaches(end, back)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room) {
    const std::uint64_t used = generator.getSize();
    // A generator already past the room counts as having none left, instead of wrapping to a huge
    // number.
    const std::uint64_t left = used <= room ? room - used : 0;
    const auto position = reinterpret_cast<std::uint64_t>(generator.getCurr());
    // The outer remainder turns 16 into 0 for an aligned position; one that is 5 past a boundary
    // needs 11 bytes.
    const std::uint64_t padding = (BlockAlign - position % BlockAlign) % BlockAlign;
    // The last redirect wants the hooks' stub room still free when it starts.
    const std::uint64_t needed = padding + EmittedLength(base) +
                                 (Places.size() - 1) * Hooks::RedirectLength + Hooks::StubRoom;
    if (left <= LeastRoom || left < needed) {
        LOG_ERROR(Render_Vulkan, "Orvane: no room for the shadow distance's hooks");
        return false;
    }
    // This runs before anything is emitted or patched, so a mismatch leaves the game's code as it
    // was.
    if (!PlacesFit(base, generator, room)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the shadow distances are not the expected code");
        return false;
    }

    const Settings::Values settings = Settings::Get();
    const float source = static_cast<float>(settings.shadow_distance) / 100.0f;
    generator.align(BlockAlign);
    const Emitted emitted = Emit(generator, base);
    auto* block = reinterpret_cast<std::uint32_t*>(emitted.block);
    // The setting is a percentage, and this scale does not go below 1: at 50% it stays 1.0, while
    // the quality entries use 0.5.
    Store(block, 0, std::max(1.0f, source));
    const auto entries = QualityEntries(source, settings.shadow_quality);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Store(block, i + 1, entries[i]);
    }
    Store(block, 6, 0.9f);
    g_source.store(source, std::memory_order_relaxed);
    // The release store pairs with the acquire load in Apply, so whoever sees the address also
    // sees the source and the filled block. It all precedes the redirects because the pieces would
    // otherwise read zeros.
    g_block.store(block, std::memory_order_release);

    for (std::size_t i = 0; i < Places.size(); ++i) {
        // The checks above leave no way to fail here short of another thread patching the game.
        if (Hooks::Redirect(base, Places[i].place, generator, room, emitted.pieces[i]) !=
            Hooks::Installed) {
            LOG_ERROR(Render_Vulkan, "Orvane: the shadow distances are not the expected code");
            return false;
        }
    }
    LOG_INFO(Render_Vulkan, "Orvane: shadow draw distance {}%", settings.shadow_distance);
    return true;
}

void Apply(Settings::Quality quality) {
    PassesDetail::NoteCall(fmt::format("ShadowDistance::Apply({})",
                                       static_cast<std::uint32_t>(quality)));
    std::uint32_t* block = g_block.load(std::memory_order_acquire);
    if (block == nullptr) {
        return;
    }
    const auto entries = QualityEntries(g_source.load(std::memory_order_relaxed), quality);
    // Entries 0 and 6 keep what Install wrote, since they do not depend on quality.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Store(block, i + 1, entries[i]);
    }
}

} // namespace Orvane::ShadowDistance

namespace Orvane::ShadowDistanceDetail {
void Forget() {
    // Only the pointer is dropped. The block and any redirects stay, and Apply does nothing until
    // another Install.
    ShadowDistance::g_block.store(nullptr, std::memory_order_release);
}
} // namespace Orvane::ShadowDistanceDetail
