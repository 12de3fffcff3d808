/*
 * Adds mouse motion to the camera on top of what the game computed itself. Install reads the two
 * pairs of factors, then puts TurnCamera in place of the game's turn and OnFoot at the entry of
 * the on-foot update. Both choose a reference orientation and a permission for Turn, which takes
 * the gathered motion, makes angles of it and rewrites the target quaternion. Only after that does
 * MoveCameraRecord swing the current record's eye and up by the same angles. A result that is not
 * finite is never stored.
 */
#include "graphics/orvane/fixes/mouse_camera.h"

#include <cmath>

#include "common/logging/log.h"
#include "core/recompiled.h"
#include "graphics/orvane/fixes/fix_code.h"
#include "graphics/orvane/fixes/stick_tilt.h"
#include "graphics/orvane/photo/photo_ui.h"
#include "graphics/orvane/settings.h"
#include "input/input_mouse.h"

namespace Orvane::MouseCamera {

namespace {
using Rotation::Quat;
using Rotation::Vec;

constexpr Hooks::Place CameraTurn = Hooks::Prologue(0x155BE10);
constexpr Hooks::Place CameraOnFoot = Hooks::Prologue(0x1567BD0);
// Calls returning into this stretch of the game turn the camera about its own axes.
constexpr std::uint64_t ShiftFrom = 0x1562700;
constexpr std::uint64_t ShiftTo = 0x15664BE;

constexpr std::uint64_t Sensitivity = 0x1F2CAC8;
constexpr std::uint64_t HorizontalInverted = 0x1F2CAC4;
constexpr std::uint64_t VerticalInverted = 0x1F2CAC5;
constexpr std::uint64_t WorldOrientation = 0x1F2F340;
constexpr std::uint64_t PlayerRecords = 0x1EEEC80;
constexpr std::uint64_t PlayerRecordBytes = 2304;
constexpr std::uint64_t PlayerControl = 0x710;
constexpr std::uint64_t MouseBlocked = 0x1F2EF60;
constexpr std::uint64_t PlayerIndex = 0x1F2F514;
constexpr std::uint64_t OnFootBlocked = 0x1F2F510;
constexpr std::uint64_t CurrentCamera = 0x1F30620;
constexpr std::uint64_t CameraEye = 0x110;
constexpr std::uint64_t CameraTarget = 0x120;
constexpr std::uint64_t CameraUp = 0x130;
constexpr std::uint64_t CameraInUse = 0x2B4;
constexpr std::uint64_t OnFootOrientation = 0xC0;
constexpr std::uint64_t OnFootSettle = 0x1CC;
// Radians, about 84.8 degrees: short of the quarter turn at which the view direction lines up with
// the reference's up and yaw loses its meaning.
constexpr float PitchLimit = 1.48f;
// Radians per unit of mouse motion at a sensitivity and factor of 1: a motion of 100 gives 0.04,
// about 2.3 degrees.
constexpr float MouseScale = 0.0004f;

using TurnRoutine = std::uint64_t (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                      std::uint64_t, float);

std::uint64_t g_base = 0;
Factors g_foot, g_shift;
TurnRoutine g_turn = nullptr;

Quat Yaw(float a) {
    return {0.0f, std::sin(a / 2.0f), 0.0f, std::cos(a / 2.0f)};
}
Quat Pitch(float a) {
    return {std::sin(a / 2.0f), 0.0f, 0.0f, std::cos(a / 2.0f)};
}
Quat Axis(const Vec& u, float a) {
    const float s = std::sin(a / 2.0f);
    return {u.x * s, u.y * s, u.z * s, std::cos(a / 2.0f)};
}
Vec UpOf(const Quat& r) {
    // The image of (0, 1, 0) under r, which has unit length only if r has.
    return {2.0f * (r.x * r.y - r.w * r.z), 1.0f - 2.0f * (r.x * r.x + r.z * r.z),
            2.0f * (r.y * r.z + r.w * r.x)};
}
bool Finite(const Vec& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The pitch stays within the limit and never moves further out; a step back is taken whole.
float PitchStep(float current, float v) {
    // At 1.40 a step of 0.2 is cut to 0.08. At 1.6, already outside, the room left is clamped to
    // 0, so the pitch is held rather than pulled back, while a step of -0.1 passes uncut.
    if (v > 0.0f) {
        return std::min(std::max(PitchLimit - current, 0.0f), v);
    }
    return std::max(std::min(-PitchLimit - current, 0.0f), v);
}

// The player's camera control is allowed and nothing holds the mouse back.
bool Allowed() {
    const auto records = FixCode::GameValue<std::uint64_t>(g_base, PlayerRecords);
    if (records == 0 || FixCode::GameU32(g_base, MouseBlocked) != 0) {
        return false;
    }
    // The index is widened to 64 bits before it is multiplied, so the offset cannot overflow;
    // index 2 gives 2 * 2304 + 0x710 = 6416. A control byte that cannot be read counts as not
    // allowed.
    const std::uint64_t index = FixCode::GameU32(g_base, PlayerIndex);
    std::uint8_t control = 0;
    return FixCode::Read(FixCode::Field(records, index * PlayerRecordBytes + PlayerControl),
                         control) &&
           control != 0;
}

// The current camera record's eye and up follow the same steps about the reference's up.
void MoveCameraRecord(const Quat& reference, float h, float v) {
    const auto camera = FixCode::GameValue<std::uint64_t>(g_base, CurrentCamera);
    const std::uint64_t fields = FixCode::Field(camera, CameraEye);
    // One check spans everything from the eye to the end of the in-use field, which covers all the
    // raw copies below.
    if (!FixCode::CanChange(fields, CameraInUse + 4 - CameraEye)) {
        return;
    }
    std::uint32_t in_use;
    std::memcpy(&in_use, reinterpret_cast<const void*>(camera + CameraInUse), 4);
    if (in_use == 0) {
        return;
    }
    Vec e, t, u;
    std::memcpy(&e, reinterpret_cast<const void*>(camera + CameraEye), sizeof(e));
    std::memcpy(&t, reinterpret_cast<const void*>(camera + CameraTarget), sizeof(t));
    std::memcpy(&u, reinterpret_cast<const void*>(camera + CameraUp), sizeof(u));
    const Vec d = e - t;
    const Vec k = Rotation::Cross(u, d);
    const float dl = Rotation::Length(d);
    const float kl = Rotation::Length(k);
    // No side axis exists when the eye sits on the target or the up vector is parallel to the
    // view. Written as negations, the tests also stop on NaN.
    if (!(dl > 0.0f) || !(kl > 0.0f)) {
        return;
    }
    const Vec n = (1.0f / dl) * d;
    const Vec side = (1.0f / kl) * k;
    const Vec g = UpOf(reference);
    const float upness = Rotation::Dot(Rotation::Cross(n, side), g);
    const float yaw = upness < 0.0f ? -h : h;
    // Measured from the record itself. With the eye 3 above and 4 away from the target, n has 0.6
    // along g and upness is 0.8, so the pitch is atan2(-0.6, 0.8), about -0.64.
    const float pitch = PitchStep(std::atan2(-Rotation::Dot(n, g), upness), v);
    // The right factor acts first: the pitch goes about the side axis as it stands now, and the
    // yaw then carries the result around g. The target stays put, so the eye keeps its distance.
    const Quat w = Axis(g, yaw) * Axis(side, pitch);
    const Vec eye = t + Rotation::Rotate(w, d);
    const Vec up = Rotation::Rotate(w, u);
    if (!Finite(eye) || !Finite(up)) {
        return;
    }
    std::memcpy(reinterpret_cast<void*>(camera + CameraEye), &eye, sizeof(eye));
    std::memcpy(reinterpret_cast<void*>(camera + CameraUp), &up, sizeof(up));
}
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room) {
    g_base = base;
    const Settings::Values settings = Settings::Get();
    g_foot = {static_cast<float>(settings.mouse_foot_horizontal) / 100.0f,
              static_cast<float>(settings.mouse_foot_vertical) / 100.0f};
    g_shift = {static_cast<float>(settings.mouse_shift_horizontal) / 100.0f,
               static_cast<float>(settings.mouse_shift_vertical) / 100.0f};
    if (!FixCode::Detour(base, CameraTurn, generator, room, TurnRoutine{&TurnCamera}, g_turn,
                         "Orvane: the camera turn is not the expected code")) {
        return false;
    }
    // A failure here is only logged, since the camera turn hooked above works without it.
    if (Hooks::Hook(base, CameraOnFoot, generator, room, &OnFoot, 0) > Hooks::Chained) {
        LOG_ERROR(Render_Vulkan, "Orvane: the camera on foot is not the expected code");
    }
    LOG_INFO(Render_Vulkan, "Orvane: the mouse turns the camera");
    return true;
}

// Must not be inlined: the return address has to be the one in the game's code, because it decides
// which reference and factors apply.
__attribute__((noinline)) std::uint64_t TurnCamera(std::uint64_t rdi, std::uint64_t rsi,
                                                   std::uint64_t rdx, std::uint64_t rcx,
                                                   std::uint64_t r8, float xmm0) {
    const std::uint64_t caller = Core::Recompiled::TranslateAddress(
        reinterpret_cast<std::uint64_t>(__builtin_return_address(0)));
    const std::uint64_t result = FixCode::CallGame(g_turn, rdi, rsi, rdx, rcx, r8, xmm0);
    const bool shift =
        caller >= Hooks::Running(g_base, ShiftFrom) && caller < Hooks::Running(g_base, ShiftTo);
    // Read after the game's turn. Within the shift range the reference is the turned quaternion
    // itself, so the relative rotation in Turn is the identity: yaw and pitch go about the
    // camera's own axes, and the pitch limit counts from zero on each call. Turn is called even if
    // the read fails, so that the motion is still taken.
    Quat reference;
    const bool readable = FixCode::Read(shift ? rsi : rdx, reference);
    const bool turned = Turn(rsi, reference, shift ? g_shift : g_foot, readable && Allowed(), 0);
    return result | (turned ? 1 : 0);
}

void OnFoot(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    const std::uint64_t camera = registers->rdi;
    const bool allowed = FixCode::GameU32(g_base, OnFootBlocked) != 1 && Allowed();
    const auto reference = FixCode::GameValue<Quat>(g_base, WorldOrientation);
    if (Turn(FixCode::Field(camera, OnFootOrientation), reference, g_foot, allowed, 1)) {
        // Cleared only when the mouse did turn the camera; otherwise the game's value stands.
        const std::uint32_t settled = 0;
        FixCode::Write(FixCode::Field(camera, OnFootSettle), settled);
    }
}

bool Turn(std::uint64_t target, const Quat& reference, Factors factors, bool allowed, int mode) {
    // These cases return before the motion is taken, so it is not used up here.
    if (StickTilt::RecentlyTilted() || PhotoUi::MouseHeldInPhotoMode()) {
        return false;
    }
    // Taken even when unused, so that it does not pile up.
    const auto [mx, my] = Input::TakeMouseDelta();
    if (!allowed || (mx == 0.0f && my == 0.0f) || !FixCode::CanChange(target, sizeof(Quat))) {
        return false;
    }
    const float s = FixCode::GameFloat(g_base, Sensitivity) * MouseScale;
    float h = -mx * s * factors.horizontal;
    float v = -my * s * factors.vertical;
    if (FixCode::GameValue<std::uint8_t>(g_base, HorizontalInverted) != 0) {
        h = -h;
    }
    if (FixCode::GameValue<std::uint8_t>(g_base, VerticalInverted) != 0) {
        v = -v;
    }
    Quat q;
    std::memcpy(&q, reinterpret_cast<const void*>(target), sizeof(q));
    Quat l = Rotation::Conj(reference) * q;
    // Mode 1 rebuilds the rotation from its yaw and pitch alone, which removes the roll. The
    // formulas need a unit quaternion, hence the division first.
    if (mode == 1) {
        const float length = Rotation::Length(l);
        if (!(length > 0.0f) || !std::isfinite(length)) {
            return false;
        }
        l = {l.x / length, l.y / length, l.z / length, l.w / length};
        const float a = 2.0f * (l.x * l.z + l.y * l.w);
        const float b = 1.0f - 2.0f * (l.x * l.x + l.y * l.y);
        const float yaw = std::atan2(a, b);
        const float pitch = std::atan2(2.0f * (l.x * l.w - l.y * l.z), std::sqrt(a * a + b * b));
        l = Yaw(yaw) * Pitch(pitch);
    }
    const float up = 1.0f - 2.0f * (l.x * l.x + l.z * l.z);
    // Yaw multiplies from the left, about the reference's up, and pitch from the right, about the
    // camera's own side axis. Upside down, the yaw is reversed so that the picture still moves the
    // same way.
    const Quat m = Yaw(up < 0.0f ? -h : h) * l;
    // Taken from l although m is what gets pitched: a yaw about the reference's up does not change
    // the pitch. For Yaw(a) * Pitch(p) the two arguments are sin p and cos p, which gives back p.
    const float current = std::atan2(2.0f * (l.x * l.w - l.y * l.z), up);
    const Quat turned = reference * (m * Pitch(PitchStep(current, v)));
    const float length = Rotation::Length(turned);
    if (!(length > 0.0f) || !std::isfinite(length)) {
        return false;
    }
    const Quat unit{turned.x / length, turned.y / length, turned.z / length, turned.w / length};
    if (!Rotation::Finite(unit)) {
        return false;
    }
    std::memcpy(reinterpret_cast<void*>(target), &unit, sizeof(unit));
    // Gets h and v as they were before the reversal and the limit, because it works out both from
    // the record's own vectors.
    MoveCameraRecord(reference, h, v);
    return true;
}

} // namespace Orvane::MouseCamera
