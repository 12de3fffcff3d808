/*
 * Wraps the game's menu and comic page tilt routines: each wrapper writes a stick-turned
 * orientation into the object, calls the game's routine and then puts the old orientation back.
 * The menu's stick is read from the menu itself, the comic page's from the record the game's pad
 * manager returns. When the stick is centred, the gyro is in use or the memory cannot be changed,
 * the game's routine runs on the untouched object. ComicTilt also leaves a time stamp that
 * RecentlyTilted reads from another thread. Install has to come first, as it sets the game base
 * and the routines the wrappers call.
 */
#include "graphics/orvane/fixes/stick_tilt.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"
#include "graphics/orvane/fixes/quaternion.h"
#include "input/controller.h"

namespace Orvane::StickTilt {

namespace {
using Rotation::Quat;

constexpr Hooks::Place MenuPlace = Hooks::PrologueR14(0x1397200);
constexpr Hooks::Place ComicPlace = Hooks::Prologue(0x17772A0);
constexpr std::uint64_t PadManager = 0x1F1D860;
constexpr std::uint64_t PadAsked = 0x1F1C340;
constexpr std::uint64_t PadRecordOf = 0x28; // the sixth virtual function
constexpr std::uint64_t PadStick = 0x74;
constexpr std::uint64_t MenuInput = 0x100;
constexpr std::uint64_t MenuOrientation = 0x120;
constexpr std::uint64_t MenuLargest = 0x184;
constexpr std::uint64_t PageOrientation = 0xB0;
// Turns degrees into half the angle in radians, because a rotation quaternion carries the sine of
// the half angle: a largest tilt of 20 degrees gives sin(10 degrees), about 0.174.
constexpr float HalfDegree = 0.008726646f; // pi / 360
constexpr std::uint32_t ComicScale = 0x3F5F1E63;
// In nanoseconds. The extra one makes the strict comparison in RecentlyTilted still accept a tilt
// exactly 200 ms old.
constexpr std::int64_t TiltLife = 200'000'001;

using MenuRoutine = std::uint64_t (*)(std::uint64_t, std::uint64_t);
using PageRoutine = std::uint64_t (*)(std::uint64_t);
using PadRoutine = std::uint64_t (*)(std::uint64_t, std::uint32_t, bool);

std::uint64_t g_base = 0;
MenuRoutine g_menu = nullptr;
PageRoutine g_page = nullptr;
std::int64_t (*g_clock)() = nullptr;
// Written on the game's comic thread, read on its camera thread.
std::atomic<std::int64_t> g_last{0};
// Tells "no page yet" apart from a stamp of 0, which a clock could also return.
std::atomic<bool> g_tilted{false};

std::int64_t Now() {
    if (g_clock != nullptr) {
        return g_clock();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool GyroInUse() {
    return (*Input::GameControllers::GetInstance())[0]->gyro_available.load();
}

// p (x) q, with p the stick's tilt at scale k; nothing when a value is not finite.
bool Tilted(float sx, float sy, float k, const Quat& q, Quat& out) {
    const float a = k * sy;
    const float b = -k * sx;
    // w completes the quaternion to unit length: k = 0.5 with the stick at (1, 0) gives b = -0.5
    // and w = 0.866. A diagonal stick can push the sum of squares above 1, and the floor of 0
    // keeps the root from becoming NaN.
    const float w = std::sqrt(std::max(0.0f, 1.0f - a * a - b * b));
    out = Quat{a, 0.0f, b, w} * q;
    return Rotation::Finite(out);
}

// The stick of the pad the game's pad manager answers for; (0, 0) without one.
std::pair<float, float> PadStickValues() {
    const auto manager = FixCode::GameValue<std::uint64_t>(g_base, PadManager);
    std::uint64_t table = 0, routine = 0;
    // The function is the game's own: one that points elsewhere is not called.
    if (!FixCode::Read(manager, table) ||
        !FixCode::Read(FixCode::Field(table, PadRecordOf), routine) || routine < g_base ||
        routine - g_base >= Hooks::ImageSize()) {
        return {0.0f, 0.0f};
    }
    // One 64-bit value holds two arguments: the low 32 bits are the number and the next byte is
    // the flag, so 0x100000002 asks for 2 with true.
    const auto asked = FixCode::GameValue<std::uint64_t>(g_base, PadAsked);
    const std::uint64_t record =
        FixCode::CallGame(reinterpret_cast<PadRoutine>(routine), manager,
                          static_cast<std::uint32_t>(asked), ((asked >> 32) & 0xFF) != 0);
    float stick[2] = {0.0f, 0.0f};
    if (!FixCode::Read(FixCode::Field(record, PadStick), stick)) {
        return {0.0f, 0.0f};
    }
    return {stick[0], stick[1]};
}
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room) {
    g_base = base;
    // The comic page is hooked only if the menu hook succeeded.
    return FixCode::Detour(base, MenuPlace, generator, room, MenuRoutine{&MenuTilt}, g_menu,
                           "Orvane: the menu tilt is not the expected code") &&
           FixCode::Detour(base, ComicPlace, generator, room, PageRoutine{&ComicTilt}, g_page,
                           "Orvane: the comic page's tilt is not the expected code");
}

std::uint64_t MenuTilt(std::uint64_t menu, std::uint64_t flag) {
    // One check spans all the menu fields used below, from the stick at 0x100 to the end of the
    // largest angle at 0x188, 136 bytes in all.
    const std::uint64_t fields = FixCode::Field(menu, MenuInput);
    if ((flag & 0xFF) != 0 || !FixCode::CanChange(fields, MenuLargest + 4 - MenuInput) ||
        GyroInUse()) {
        return FixCode::CallGame(g_menu, menu, flag);
    }
    float stick[2], largest;
    Quat q, t;
    std::memcpy(stick, reinterpret_cast<const void*>(fields), sizeof(stick));
    std::memcpy(&largest, reinterpret_cast<const void*>(menu + MenuLargest), sizeof(largest));
    auto* orientation = reinterpret_cast<void*>(menu + MenuOrientation);
    std::memcpy(&q, orientation, sizeof(q));
    if ((stick[0] == 0.0f && stick[1] == 0.0f) ||
        !Tilted(stick[0], stick[1], std::sin(largest * HalfDegree), q, t)) {
        return FixCode::CallGame(g_menu, menu, flag);
    }
    std::memcpy(orientation, &t, sizeof(t));
    const std::uint64_t result = FixCode::CallGame(g_menu, menu, flag);
    // The game's routine has run since the first check, so the memory is tested again before the
    // old orientation is written back.
    if (FixCode::CanChange(menu + MenuOrientation, sizeof(q))) {
        std::memcpy(orientation, &q, sizeof(q));
    }
    return result;
}

std::uint64_t ComicTilt(std::uint64_t page) {
    // Stamped before any early return, so a page counts as tilted even with a centred stick or the
    // gyro in use. The time goes in before the flag's release store, so a reader that sees the
    // flag also sees a time.
    g_last.store(Now(), std::memory_order_relaxed);
    g_tilted.store(true, std::memory_order_release);
    const auto [sx, sy] = PadStickValues();
    const std::uint64_t field = FixCode::Field(page, PageOrientation);
    Quat q, t;
    if ((sx == 0.0f && sy == 0.0f) || GyroInUse() || !FixCode::CanChange(field, sizeof(q))) {
        return FixCode::CallGame(g_page, page);
    }
    auto* orientation = reinterpret_cast<void*>(field);
    std::memcpy(&q, orientation, sizeof(q));
    if (!Tilted(sx, sy, std::bit_cast<float>(ComicScale), q, t)) {
        return FixCode::CallGame(g_page, page);
    }
    std::memcpy(orientation, &t, sizeof(t));
    const std::uint64_t result = FixCode::CallGame(g_page, page);
    // A page that wrote its own orientation keeps it.
    if (FixCode::CanChange(field, sizeof(q)) && std::memcmp(orientation, &t, sizeof(t)) == 0) {
        std::memcpy(orientation, &q, sizeof(q));
    }
    return result;
}

bool RecentlyTilted() {
    if (!g_tilted.load(std::memory_order_acquire)) {
        return false;
    }
    return Now() - g_last.load(std::memory_order_relaxed) < TiltLife;
}

} // namespace Orvane::StickTilt

namespace Orvane::StickTiltDetail {
void SetClock(std::int64_t (*clock)()) {
    StickTilt::g_clock = clock;
}
void Reset() {
    StickTilt::g_tilted = false;
    StickTilt::g_last = 0;
}
} // namespace Orvane::StickTiltDetail
