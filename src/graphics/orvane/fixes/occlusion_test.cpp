#include "graphics/orvane/fixes/occlusion_test.h"

#include <immintrin.h>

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
    if (!FixCode::Detour(base, GameTest, generator, room, Routine{&Test}, g_game,
                         "Orvane: the game's occlusion test is not the expected code")) {
        return false;
    }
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
    // Four corners a lane, the near face (z - half) in `a` and the far one in `b`; the sums and
    // quotients are the ones a corner-by-corner walk makes, so the answers stay the same.
    const float* centre = box;
    const float* half = box + (HalfExtents - BoxCentre) / 4;
    const __m128 px = _mm_setr_ps(centre[0] - half[0], centre[0] + half[0], centre[0] - half[0],
                                  centre[0] + half[0]);
    const __m128 py = _mm_setr_ps(centre[1] - half[1], centre[1] - half[1], centre[1] + half[1],
                                  centre[1] + half[1]);
    const __m128 pz_a = _mm_set1_ps(centre[2] - half[2]);
    const __m128 pz_b = _mm_set1_ps(centre[2] + half[2]);
    const auto clip = [&](int column, __m128 pz) {
        return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(px, _mm_set1_ps(m[0][column])),
                                                _mm_mul_ps(py, _mm_set1_ps(m[1][column]))),
                                     _mm_mul_ps(pz, _mm_set1_ps(m[2][column]))),
                          _mm_set1_ps(m[3][column]));
    };
    const __m128 w_a = clip(3, pz_a);
    const __m128 w_b = clip(3, pz_b);
    const __m128 zero = _mm_setzero_ps();
    if (_mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(w_a, zero), _mm_cmpgt_ps(w_b, zero))) != 0xF) {
        return AskGame(view, object);
    }
    const __m128 x_a = _mm_div_ps(clip(0, pz_a), w_a);
    const __m128 x_b = _mm_div_ps(clip(0, pz_b), w_b);
    const __m128 y_a = _mm_div_ps(clip(1, pz_a), w_a);
    const __m128 y_b = _mm_div_ps(clip(1, pz_b), w_b);
    // A corner that projects nowhere would drop out of the spans: the sum, added in corner
    // order, tells.
    alignas(16) float s[8];
    _mm_store_ps(s, _mm_add_ps(x_a, y_a));
    _mm_store_ps(s + 4, _mm_add_ps(x_b, y_b));
    float sum = 0.0f;
    for (const float corner : s) {
        sum += corner;
    }
    if (!std::isfinite(sum)) {
        return AskGame(view, object);
    }
    // Every corner is finite from here on, so the order of the minima and maxima does not matter.
    const auto span = [](__m128 a, __m128 b) {
        __m128 low = _mm_min_ps(a, b);
        __m128 high = _mm_max_ps(a, b);
        low = _mm_min_ps(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(1, 0, 3, 2)));
        high = _mm_max_ps(high, _mm_shuffle_ps(high, high, _MM_SHUFFLE(1, 0, 3, 2)));
        low = _mm_min_ss(low, _mm_shuffle_ps(low, low, _MM_SHUFFLE(2, 3, 0, 1)));
        high = _mm_max_ss(high, _mm_shuffle_ps(high, high, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(high) - _mm_cvtss_f32(low);
    };
    if (!(span(x_a, x_b) * CellsAcross <= most) || !(span(y_a, y_b) * CellsDown <= most)) {
        return AskGame(view, object);
    }
    return answer ? 1 : 0;
}

} // namespace Orvane::OcclusionTest
