/*
 * Turns the photo camera by rewriting three vectors in the game's view object just before the
 * game's own routine uses them. Install emits a stub that calls OnView, then makes the call it
 * displaced and jumps back. SetStick leaves the stick in two atomics, and OnView turns it, the
 * elapsed time and any mouse motion into accumulated roll and pitch. The last untilted and written
 * vectors are kept so that a tilt is applied once to each camera the game computes.
 */
#include "graphics/orvane/photo/photo_tilt.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include <xbyak/xbyak.h>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"
#include "graphics/orvane/photo/clock_reading.h"
#include "graphics/orvane/photo/photo_ui.h"
#include "input/input_mouse.h"

namespace Orvane::PhotoTilt {

namespace {

constexpr Hooks::Place ViewPlace{0x15EECFD, 5, {0xE8, 0x1E, 0xFF, 0xED, 0xFF}};
constexpr std::uint64_t ViewRoutine = 0x14CEC20;
constexpr std::uint64_t WorldOrientation = 0x1F2F340;
constexpr std::uint64_t MinimumRoom = 269;
constexpr float DeadZone = 0.2f;
// Radians per second at full deflection.
constexpr float Rate = 1.5f;
constexpr float LongestStep = 0.1f;
constexpr float MouseScale = 0.001f;
constexpr float FullTurn = 6.2831855f;
constexpr float QuarterTurn = 1.5707964f;

struct Vec4 {
    float x, y, z, w;
};

struct State {
    std::uint64_t base = 0;
    std::atomic<float> stick_x{0.0f};
    std::atomic<float> stick_y{0.0f};
    std::int64_t last = 0;
    float roll = 0.0f;
    float pitch = 0.0f;
    bool applied = false;
    Vec4 written[3]{};
    Vec4 untilted[3]{};
    std::int64_t (*clock)() = nullptr;
};

State& The() {
    static State state;
    return state;
}

std::int64_t Now() {
    return ClockReading::Nanoseconds<std::chrono::steady_clock>(The().clock);
}

float Dot(const Vec4& a, const Vec4& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec4 Scaled(const Vec4& a, float k) {
    return {a.x * k, a.y * k, a.z * k, 0.0f};
}

Vec4 Sum(const Vec4& a, const Vec4& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z, 0.0f};
}

Vec4 Cross(const Vec4& a, const Vec4& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

// Dividing by the travel left outside the dead zone makes the rate start from zero at its edge:
// 0.2 gives 0, 0.6 gives 0.75 and -1 gives -1.5.
float StepRate(float s) {
    const float amount = std::min(1.0f, std::max(0.0f, std::fabs(s) - DeadZone) / 0.8f);
    return std::copysign(amount, s) * Rate;
}

// The world's up direction: the game's orientation quaternion turning the y axis.
Vec4 ReferenceUp(std::uint64_t base) {
    // Starts as the identity, for which the result is 0, 1, 0.
    float q[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    FixCode::Read(Hooks::Running(base, WorldOrientation), q);
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    return {2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x), 0.0f};
}

} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room) {
    if (!Hooks::IsExpected(base, ViewPlace)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the camera manager's view is not the expected code");
        return false;
    }
    if (FixCode::Left(generator, room) <= MinimumRoom) {
        LOG_ERROR(Render_Vulkan, "Orvane: no room for the hook of the camera manager's view");
        return false;
    }
    // Set before the redirect, since OnView needs it as soon as the game can reach the stub.
    The().base = base;
    using namespace Xbyak::util;
    const std::uint64_t stub = FixCode::Here(generator);
    // The game's call site keeps the stack aligned; everything the callback may touch is kept.
    FixCode::SaveAll(generator);
    // r15 holds the view object at this place; it is the first argument of OnView and, below, of
    // the game's routine.
    generator.mov(rdi, r15);
    FixCode::CallHost(generator, reinterpret_cast<const void*>(&OnView));
    FixCode::RestoreAll(generator);
    generator.mov(rdi, r15);
    generator.mov(rax, Hooks::Running(base, ViewRoutine));
    generator.call(rax);
    FixCode::JumpBack(generator, base, FixCode::After(ViewPlace));
    if (Hooks::Redirect(base, ViewPlace, generator, room, stub) != Hooks::Installed) {
        LOG_ERROR(Render_Vulkan, "Orvane: the camera manager's view could not be hooked");
        return false;
    }
    return true;
}

void SetStick(float x, float y) {
    The().stick_x.store(x, std::memory_order_relaxed);
    The().stick_y.store(y, std::memory_order_relaxed);
}

void OnView(std::uint64_t view) {
    State& s = The();
    const std::int64_t now = Now();
    const std::int64_t dt_ns = now - s.last;
    // Updated outside photo mode too, so the time spent there is not counted when the mode opens.
    s.last = now;
    if (!PhotoUi::InPhotoMode()) {
        s.roll = 0.0f;
        s.pitch = 0.0f;
        s.applied = false;
        return;
    }
    Vec4 v[3];
    const std::uint64_t fields = FixCode::Field(view, 0x10);
    if (fields == 0 || !FixCode::CanChange(fields, sizeof(v))) {
        return;
    }
    std::memcpy(v, reinterpret_cast<const void*>(fields), sizeof(v));
    // Unchanged bytes mean the memory still holds the last tilt. Tilting that again would add up:
    // a steady 0.1 would become 0.2, then 0.3.
    if (s.applied && std::memcmp(v, s.written, sizeof(v)) == 0) {
        // The game did not compute its camera again: tilt the untilted vectors, not our own.
        std::memcpy(v, s.untilted, sizeof(v));
    }
    std::memcpy(s.untilted, v, sizeof(v));
    s.applied = false;
    const Vec4& eye = v[0];
    const Vec4& target = v[1];
    const Vec4& up = v[2];
    const Vec4 d{target.x - eye.x, target.y - eye.y, target.z - eye.z, 0.0f};
    const float dist = std::sqrt(Dot(d, d));
    // Written as a negation so that NaN returns here as well.
    if (!(dist > 0.0f)) {
        return;
    }
    const Vec4 f = Scaled(d, 1.0f / dist);
    // The up vector without its part along the view. Nothing is left when the two are parallel,
    // and then there is no plane to pitch in.
    const Vec4 perpendicular = Sum(up, Scaled(f, -Dot(f, up)));
    const float len = std::sqrt(Dot(perpendicular, perpendicular));
    if (!(len > 0.0f)) {
        return;
    }
    const float dt = std::min(LongestStep, static_cast<float>(static_cast<double>(dt_ns) / 1e9));
    // The elevation of the untilted view over the horizon. The clamp is needed because rounding
    // can push the product just past 1, where asin gives NaN.
    const float e = std::asin(std::clamp(Dot(f, ReferenceUp(s.base)), -1.0f, 1.0f));
    float step_x = dt * StepRate(s.stick_x.load(std::memory_order_relaxed));
    float step_y = dt * StepRate(s.stick_y.load(std::memory_order_relaxed));
    if (PhotoUi::MouseHeldInPhotoMode()) {
        const auto [mx, my] = Input::TakeMouseDelta();
        // Mouse motion is already a distance, so it is not multiplied by the time: 100 units turn
        // by 0.1 radians.
        step_x += mx * MouseScale;
        step_y += my * MouseScale;
    }
    // Keeps roll within half a turn either way: 3.5 becomes about -2.78, the same picture.
    s.roll = std::remainder(s.roll + step_x, FullTurn);
    // Limits elevation plus pitch to straight up and straight down. With an elevation of 0.5,
    // pitch may run from about -2.07 to 1.07.
    s.pitch = std::min(QuarterTurn - e, std::max(-QuarterTurn - e, s.pitch + step_y));
    if (s.roll == 0.0f && s.pitch == 0.0f) {
        return;
    }
    const Vec4 r = Scaled(perpendicular, 1.0f / len);
    const Vec4 side = Cross(f, r);
    const float cp = std::cos(s.pitch), sp = std::sin(s.pitch);
    const float cr = std::cos(s.roll), sr = std::sin(s.roll);
    // Pitch turns the view direction towards `r`, and the old distance keeps the target as far
    // from the eye as before. The helpers set w to 0, so the game's w is put back.
    Vec4 new_target = Sum(eye, Scaled(Sum(Scaled(f, cp), Scaled(r, sp)), dist));
    new_target.w = target.w;
    // The up vector pitches along with the view, then rolls towards `side`; a quarter turn of roll
    // would make it `side` itself.
    Vec4 new_up = Sum(Scaled(Sum(Scaled(r, cp), Scaled(f, -sp)), cr), Scaled(side, sr));
    new_up.w = up.w;
    const Vec4 out[3] = {eye, new_target, new_up};
    std::memcpy(reinterpret_cast<void*>(fields), out, sizeof(out));
    std::memcpy(s.written, out, sizeof(out));
    s.applied = true;
}

} // namespace Orvane::PhotoTilt

namespace Orvane::PhotoTiltDetail {
void SetClock(std::int64_t (*clock)()) {
    PhotoTilt::The().clock = clock;
}
float Roll() {
    return PhotoTilt::The().roll;
}
float Pitch() {
    return PhotoTilt::The().pitch;
}
// The base and the clock stay. The saved vectors need no clearing, because they are compared only
// while `applied` is set.
void Reset() {
    PhotoTilt::State& s = PhotoTilt::The();
    s.stick_x = 0.0f;
    s.stick_y = 0.0f;
    s.last = 0;
    s.roll = 0.0f;
    s.pitch = 0.0f;
    s.applied = false;
}
} // namespace Orvane::PhotoTiltDetail
