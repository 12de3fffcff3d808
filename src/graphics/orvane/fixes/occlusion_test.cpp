#include "graphics/orvane/fixes/occlusion_test.h"

#include <algorithm>
#include <cmath>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/field_of_view.h"
#include "graphics/orvane/fixes/fix_code.h"
#include "graphics/orvane/settings.h"

namespace Orvane::OcclusionTest {

namespace {
constexpr Hooks::Place GameTest = Hooks::Prologue(0x13F80D0);
constexpr std::uint64_t ViewMatrix = 0xCCB00;
constexpr std::uint64_t BoxCentre = 0x1D0;
constexpr std::uint64_t BoxBytes = 0x1EC - BoxCentre; // centre, a gap, half extents
constexpr std::uint64_t HalfExtents = 0x1E0;
// The screen as a grid of 64 x 36 cells: a clip-space span times these is cells.
constexpr float CellsAcross = 32.0f;
constexpr float CellsDown = 18.0f;

using Routine = std::uint64_t (*)(std::uint64_t, std::uint64_t);
Routine g_game = nullptr;
bool g_far = false;
bool g_near = false;

std::uint64_t AskGame(std::uint64_t view, std::uint64_t object) {
    return FixCode::CallGame(g_game, view, object);
}
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room) {
    std::uint64_t trampoline = 0;
    if (Hooks::Redirect(base, GameTest, generator, room, reinterpret_cast<std::uint64_t>(&Test),
                        &trampoline) >= Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the game's occlusion test is not the expected code");
        return false;
    }
    g_game = reinterpret_cast<Routine>(trampoline);
    g_far = Settings::Get().far_environment_detail > 100;
    g_near = Settings::Get().near_environment_detail > 100;
    return true;
}

std::uint64_t Test(std::uint64_t view, std::uint64_t object) {
    const float v = FieldOfView::Factor();
    bool answer;
    float most;
    if (v > 1.0f) {
        answer = g_far || g_near;
        most = answer ? 4.0f : 2.0f;
    } else if (!g_far) {
        return AskGame(view, object);
    } else {
        answer = true;
        most = 2.0f;
    }
    float m[4][4], box[7];
    if (!FixCode::Read(FixCode::Field(view, ViewMatrix), m) ||
        !FixCode::Read(FixCode::Field(object, BoxCentre), box)) {
        return AskGame(view, object);
    }
    const float* centre = box;
    const float* half = box + (HalfExtents - BoxCentre) / 4;
    float low_x = 0.0f, high_x = 0.0f, low_y = 0.0f, high_y = 0.0f;
    // A corner that projects nowhere would drop out of the spans: the sum tells.
    float sum = 0.0f;
    for (int corner = 0; corner < 8; ++corner) {
        float p[3];
        for (int axis = 0; axis < 3; ++axis) {
            p[axis] =
                (corner >> axis & 1) != 0 ? centre[axis] + half[axis] : centre[axis] - half[axis];
        }
        const auto clip = [&](int column) {
            return p[0] * m[0][column] + p[1] * m[1][column] + p[2] * m[2][column] + m[3][column];
        };
        const float w = clip(3);
        if (!(w > 0.0f)) {
            return AskGame(view, object);
        }
        const float x = clip(0) / w;
        const float y = clip(1) / w;
        sum += x + y;
        low_x = corner == 0 ? x : std::min(low_x, x);
        high_x = corner == 0 ? x : std::max(high_x, x);
        low_y = corner == 0 ? y : std::min(low_y, y);
        high_y = corner == 0 ? y : std::max(high_y, y);
    }
    if (!std::isfinite(sum)) {
        return AskGame(view, object);
    }
    if (!((high_x - low_x) * CellsAcross <= most) || !((high_y - low_y) * CellsDown <= most)) {
        return AskGame(view, object);
    }
    return answer ? 1 : 0;
}

} // namespace Orvane::OcclusionTest
