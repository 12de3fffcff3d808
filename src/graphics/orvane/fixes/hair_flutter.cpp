/*
 * Redirects places in the game's hair code so that a frame does its share t = frame time x 30 of a
 * 30 fps step. Small stubs scale or replace one operand; others call Flutter and StepPhases.
 * StepStrands takes over a whole routine: it swaps fields of the strand set, runs the game's own
 * step through a trampoline, restores the fields and runs Passes. For code reached inside that
 * step it leaves a per-thread carry, read by StepPhases, and a block of displacements, read by the
 * last stub.
 */
#include "graphics/orvane/fixes/hair_flutter.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "common/logging/log.h"
#include "core/recompiled.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::HairFlutter {

namespace {
using namespace Xbyak::util;
using FixCode::Read;
using Hooks::Place;

struct HairPlace {
    Place place;
    const char* failure;
};
constexpr const char* Step = "Orvane: the hair's step is not the expected code";
constexpr const char* Vell = "Orvane: the hair's vell is not the expected code";
constexpr const char* Styles = "Orvane: the styles' push on the hair is not the expected code";
constexpr const char* Strands = "Orvane: the strands' step is not the expected code";
// The position here is also the index into stubs in Install, so the two have to change together.
// Comments that count places from one call index 12 place 13.
const std::array<HairPlace, 13> Places = {{
    {{0x1501F08, 8, {0xC5, 0xFA, 0x5C, 0x8B, 0xA8, 0x00, 0x00, 0x00}}, Step},
    {{0x1502307, 8, {0xC5, 0xF2, 0x59, 0x0D, 0xF5, 0x34, 0x3C, 0x00}},
     "Orvane: the hair's flutter is not the expected code"},
    {{0x15931D8, 8, {0xC5, 0xFA, 0x10, 0x05, 0x24, 0x37, 0x33, 0x00}},
     "Orvane: the float's push on the hair is not the expected code"},
    {{0x8FADBA, 10, {0xC5, 0xF8, 0x58, 0x40, 0x70, 0xC5, 0xF8, 0x29, 0x40, 0x70}},
     "Orvane: Tiselle's swirl on the hair is not the expected code"},
    {{0x8FAEEF, 8, {0xC5, 0xF8, 0x58, 0x05, 0xC9, 0xAD, 0xF4, 0x00}}, Styles},
    {{0x8FAF6F, 8, {0xC5, 0xF8, 0x58, 0x05, 0x59, 0xAD, 0xF4, 0x00}}, Styles},
    {{0x8FB417, 10, {0xC5, 0xF8, 0x58, 0x40, 0x70, 0xC5, 0xF8, 0x29, 0x40, 0x70}},
     "Orvane: the field's push on the hair is not the expected code"},
    {{0x8FBAC2, 6, {0xC4, 0xE3, 0x79, 0x04, 0xC0, 0x00}}, Vell},
    {{0x1506AE5, 6, {0xC4, 0xC1, 0x78, 0x28, 0x46, 0x50}}, Vell},
    {{0x14F2847, 8, {0xC5, 0xF8, 0x28, 0x87, 0x80, 0x00, 0x00, 0x00}}, Vell},
    {Hooks::Prologue(0x14F66B0), Strands},
    {{0x14F7181, 5, {0xE8, 0x9A, 0x28, 0x01, 0x00}}, Strands},
    {{0x14F6B99, 5, {0xC4, 0xE2, 0x79, 0x18, 0x18}}, Strands},
}};
constexpr std::size_t StrandsStep = 10;
constexpr std::uint64_t FloatPush = 0x18C6904;
constexpr std::uint64_t VellValue = 0x18A0C60;
constexpr std::uint64_t PhaseUpdate = 0x1509A20;
constexpr std::uint64_t LeastRoom = 939;

// The game's strand set.
constexpr std::uint64_t Anchor = 0x20;
constexpr std::uint64_t SetFlags = 0x30;
constexpr std::uint64_t PointCount = 0x40;
constexpr std::uint64_t CountA = 0x44;
constexpr std::uint64_t CountB = 0x48;
constexpr std::uint64_t Stiffness = 0x4C;
constexpr std::uint64_t Points = 0x80;
constexpr std::uint64_t Displacements = 0x88;
constexpr std::uint64_t RestLengths = 0xA0;
constexpr std::uint64_t ArrayP = 0xA8;
constexpr std::uint64_t ArrayS = 0xB0;
constexpr std::uint64_t ArrayN = 0xC8;
constexpr std::uint64_t ArrayC = 0xE8;
constexpr std::uint64_t Amount = 0x10C;
constexpr std::uint64_t Selector = 0x110;
constexpr std::uint64_t SetBytes = 0x114;
// Spaces the block in StepStrands: 64 floats of 4 bytes are 256 bytes, the 0x100 that stub 12 has
// written into its offsets. A new limit needs new offsets there.
constexpr std::int32_t MostPoints = 64;
constexpr std::int32_t MostPhases = 4096;

using StepRoutine = void (*)(std::uint64_t);
using PhaseRoutine = void (*)(std::uint64_t, float*, float, float);

std::uint64_t g_base = 0;
StepRoutine g_own_step = nullptr;
// One per thread, since it passes from StepStrands to StepPhases outside any argument; 1 changes
// nothing.
thread_local float t_strand_carry = 1.0f;

// Gives 0.5 at 60 fps and 1 at 30 fps. An unknown base makes the frame time 0, which Fractional
// turns down.
float StepShare() {
    return 30.0f * FixCode::GameFloat(g_base, FixCode::Game::FrameTime);
}

// False for 0, for NaN and at 30 fps or slower, so the divisions by t behind it never see 0. Stubs
// built with EmitStep have no such gate and also scale by a t above 1.
bool Fractional(float t) {
    return t > 0.0f && t < 1.0f;
}

// t = frame time x 30 into `to`, formed before it scales anything, so that t = 1 changes nothing.
void EmitStep(Xbyak::CodeGenerator& c, std::uint64_t base, const Xbyak::Xmm& to,
              const Xbyak::Label& thirty) {
    c.vmovss(to, FixCode::GameDword(base, FixCode::Game::FrameTime));
    c.vmulss(to, to, dword[rip + thirty]);
}

struct Vec3 {
    float x, y, z;
    Vec3 operator-(const Vec3& o) const {
        return {x - o.x, y - o.y, z - o.z};
    }
    Vec3 operator+(const Vec3& o) const {
        return {x + o.x, y + o.y, z + o.z};
    }
    Vec3 operator*(float s) const {
        return {x * s, y * s, z * s};
    }
    float Dot(const Vec3& o) const {
        return x * o.x + y * o.y + z * o.z;
    }
};

Vec3 Load(std::uint64_t array, std::int32_t i) {
    Vec3 v;
    std::memcpy(&v, reinterpret_cast<const void*>(array + 16 * static_cast<std::uint64_t>(i)), 12);
    return v;
}
void Store(std::uint64_t array, std::int32_t i, const Vec3& v) {
    std::memcpy(reinterpret_cast<void*>(array + 16 * static_cast<std::uint64_t>(i)), &v, 12);
}

float Clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// What the strands' step reads, all of it inside the game's records.
struct StrandSet {
    std::int32_t n = 0, a = 0, b = 0, selector = 0;
    std::uint32_t flags = 0;
    float stiffness = 0.0f, amount = 0.0f;
    std::uint64_t anchor = 0, points = 0, displacements = 0, rest = 0;
    std::uint64_t p = 0, s = 0, n_array = 0, c = 0;
};

// Takes the snapshot that StepStrands works from and restores from. The set has to be writable
// because its fields are swapped, points and displacements because Passes changes them.
bool ReadSet(std::uint64_t set, StrandSet& out) {
    if (!FixCode::CanWrite(set, SetBytes)) {
        return false;
    }
    const auto* r = reinterpret_cast<const std::uint8_t*>(set);
    const auto get = [r](std::uint64_t offset, auto& value) {
        std::memcpy(&value, r + offset, sizeof(value));
    };
    get(PointCount, out.n);
    if (out.n < 1 || out.n > MostPoints) {
        return false;
    }
    get(CountA, out.a);
    get(CountB, out.b);
    get(Selector, out.selector);
    get(SetFlags, out.flags);
    get(Stiffness, out.stiffness);
    get(Amount, out.amount);
    get(Anchor, out.anchor);
    get(Points, out.points);
    get(Displacements, out.displacements);
    get(RestLengths, out.rest);
    get(ArrayP, out.p);
    get(ArrayS, out.s);
    get(ArrayN, out.n_array);
    get(ArrayC, out.c);
    const std::uint64_t n = static_cast<std::uint64_t>(out.n);
    return FixCode::CanRead(out.anchor + 0x90, 12) && FixCode::CanWrite(out.points, 16 * n) &&
           FixCode::CanWrite(out.displacements, 16 * n) &&
           (n < 2 || FixCode::CanRead(out.rest, 4 * (n - 1))) && FixCode::CanRead(out.p, 4 * n) &&
           FixCode::CanRead(out.s, 4 * n) && FixCode::CanRead(out.n_array, 4 * n) &&
           FixCode::CanRead(out.c, 4 * n);
}

float At(std::uint64_t array, std::int32_t i) {
    float v;
    std::memcpy(&v, reinterpret_cast<const void*>(array + 4 * static_cast<std::uint64_t>(i)), 4);
    return v;
}

template <typename T>
void Set(std::uint64_t set, std::uint64_t offset, const T& value) {
    std::memcpy(reinterpret_cast<void*>(set + offset), &value, sizeof(value));
}

// Runs on the points the game's step has left; p0 is point 0 from before that step.
void Passes(const StrandSet& s, const Vec3& p0, float t) {
    const std::int32_t n = s.n;
    Store(s.displacements, 0, Load(s.points, 0) - p0);
    std::array<Vec3, MostPoints + 1> corr{};
    for (std::int32_t i = 0; i + 1 < n; ++i) {
        const Vec3 delta = Load(s.points, i + 1) - Load(s.points, i);
        const float length = std::sqrt(delta.Dot(delta));
        if (length == 0.0f) {
            continue;
        }
        // A segment that is too long is corrected in full, one that is too short only by the
        // stiffness: with rest 2, length 2.5 pulls the next point back by 0.5, while length 1.5
        // and stiffness 0.5 push it out by 0.25.
        float g = At(s.rest, i) - length;
        if (g > 0.0f) {
            g *= s.stiffness;
        }
        corr[i] = delta * (g / length);
        Store(s.points, i + 1, Load(s.points, i + 1) + corr[i]);
    }
    for (std::int32_t c = 0; c + 1 < n; ++c) {
        Store(s.displacements, c + 1,
              Load(s.displacements, c + 1) + (corr[c] - corr[c + 1] * 0.9f));
    }
    std::array<Vec3, MostPoints> old{};
    for (std::int32_t i = 0; i < n; ++i) {
        old[i] = Load(s.displacements, i);
    }
    // Grows as the frame gets shorter: 0 at t = 1, 0.5 at t = 0.5. A change across the segment, as
    // long as the segment itself, is then scaled by 1 / sqrt(1.5), about 0.82; the part along it
    // is kept.
    const float g = (1.0f - t) * 0.5f / t;
    Vec3 v = old[0];
    for (std::int32_t c = 0; c + 1 < n; ++c) {
        const Vec3 delta = Load(s.points, c + 1) - Load(s.points, c);
        const Vec3 change = old[c + 1] - old[c];
        const float q = delta.Dot(delta);
        float w = 0.0f, y = 1.0f;
        if (q > 0.0f) {
            w = delta.Dot(change) / q;
            const Vec3 across = change - delta * w;
            y = 1.0f / std::sqrt(1.0f + g * across.Dot(across) / q);
        }
        v = v + delta * w + (change - delta * w) * y;
        Store(s.displacements, c + 1, v);
    }
}
} // namespace

std::uint64_t EmitScaledPush(Xbyak::CodeGenerator& c, std::uint64_t base, std::uint64_t constant,
                             std::uint64_t back, const Xbyak::Label& thirty) {
    const std::uint64_t stub = FixCode::Here(c);
    EmitStep(c, base, xmm1, thirty);
    c.vpermilps(xmm1, xmm1, 0);
    c.vmulps(xmm1, xmm1, FixCode::GameXword(base, constant));
    c.vaddps(xmm0, xmm0, xmm1);
    FixCode::JumpBack(c, base, back);
    return stub;
}

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    g_base = base;
    if (!FixCode::HasRoom(c, room, LeastRoom, "Orvane: no room for the hair's hook")) {
        return false;
    }
    Xbyak::Label thirty;
    const auto after = [](std::size_t i) { return FixCode::After(Places[i].place); };
    std::array<std::uint64_t, Places.size()> stubs{};

    stubs[0] = FixCode::Here(c);
    EmitStep(c, base, xmm1, thirty);
    c.vmulss(xmm1, xmm1, dword[rbx + 0xA8]);
    c.vsubss(xmm1, xmm0, xmm1);
    FixCode::JumpBack(c, base, after(0));

    stubs[1] = FixCode::Here(c);
    FixCode::SaveAll(c);
    // Flutter takes the amount from xmm1 and the record from rbx. Its result goes into saved slot
    // 1, at rsp + 32, so RestoreAll loads it into xmm1.
    c.vmovaps(xmm0, xmm1);
    c.mov(rdi, rbx);
    FixCode::CallHost(c, reinterpret_cast<const void*>(&Flutter));
    c.vmovss(dword[rsp + 32], xmm0);
    FixCode::RestoreAll(c);
    c.vmovaps(xmm1, xmm1); // as the game's own product leaves ymm1's upper half
    FixCode::JumpBack(c, base, after(1));

    stubs[2] = FixCode::Here(c);
    EmitStep(c, base, xmm0, thirty);
    c.vmulss(xmm0, xmm0, FixCode::GameDword(base, FloatPush));
    FixCode::JumpBack(c, base, after(2));

    for (const std::size_t i : {std::size_t{3}, std::size_t{6}}) {
        stubs[i] = FixCode::Here(c);
        if (i == 3) {
            // Steps over the 128 bytes of red zone plus 16 for xmm1, which is put back here; lea
            // leaves the flags alone. Index 6 overwrites xmm1 without saving it.
            c.lea(rsp, ptr[rsp - 0x90]);
            c.vmovdqu(xword[rsp], xmm1);
        }
        EmitStep(c, base, xmm1, thirty);
        c.vpermilps(xmm1, xmm1, 0);
        c.vmulps(xmm0, xmm0, xmm1);
        if (i == 3) {
            c.vmovdqu(xmm1, xword[rsp]);
            c.lea(rsp, ptr[rsp + 0x90]);
        }
        c.vaddps(xmm0, xmm0, xword[rax + 0x70]);
        c.vmovaps(xword[rax + 0x70], xmm0);
        FixCode::JumpBack(c, base, after(i));
        if (i == 3) {
            stubs[4] = EmitScaledPush(c, base, 0x1845CC0, after(4), thirty);
            stubs[5] = EmitScaledPush(c, base, 0x1845CD0, after(5), thirty);
        }
    }

    stubs[7] = FixCode::Here(c);
    c.vbroadcastss(xmm0, FixCode::GameDword(base, VellValue));
    FixCode::JumpBack(c, base, after(7));

    stubs[8] = FixCode::Here(c);
    EmitStep(c, base, xmm0, thirty);
    c.vpermilps(xmm0, xmm0, 0);
    c.vmulps(xmm0, xmm0, xword[r14 + 0x50]);
    FixCode::JumpBack(c, base, after(8));

    stubs[9] = FixCode::Here(c);
    c.vmovups(xmm0, xword[rdi + 0x50]);
    FixCode::JumpBack(c, base, after(9));

    stubs[11] = FixCode::Here(c);
    // The registers still hold the game's arguments, so nothing that changes rdi, rsi, xmm0 or
    // xmm1 may come before the call.
    FixCode::CallHost(c, reinterpret_cast<const void*>(&StepPhases));
    FixCode::JumpBack(c, base, after(11));

    // The displacement that the strands' step put beside the element of L being read.
    stubs[12] = FixCode::Here(c);
    Xbyak::Label skip;
    // StepStrands hands larger sets to the game without a block, so there is nothing to read
    // beside L.
    c.cmp(dword[r14 + PointCount], MostPoints);
    c.jg(skip);
    // vmovss clears the other lanes and the two inserts fill lanes 1 and 2, so the fourth lane
    // adds 0. xmm3 is scratch until the broadcast below loads L into it.
    c.vmovss(xmm3, dword[rax + 0x100]);
    c.vinsertps(xmm3, xmm3, dword[rax + 0x200], 0x10);
    c.vinsertps(xmm3, xmm3, dword[rax + 0x300], 0x20);
    c.vaddps(xmm1, xmm1, xmm3);
    c.L(skip);
    c.vbroadcastss(xmm3, dword[rax]);
    FixCode::JumpBack(c, base, after(12));

    c.L(thirty);
    c.dd(0x41F00000);

    // The order matters: StepStrands goes in at index 10, before stub 12, which reads its block,
    // and a failure ends the loop before later places are touched.
    for (std::size_t i = 0; i < Places.size(); ++i) {
        int result;
        if (i == StrandsStep) {
            std::uint64_t own = 0;
            result = Hooks::Redirect(base, Places[i].place, c, room,
                                     reinterpret_cast<std::uint64_t>(&StepStrands), &own);
            if (result == Hooks::Installed) {
                g_own_step = reinterpret_cast<StepRoutine>(own);
            }
        } else {
            result = Hooks::Redirect(base, Places[i].place, c, room, stubs[i]);
        }
        if (result != Hooks::Installed) {
            LOG_ERROR(Render_Vulkan, "{}", Places[i].failure);
            return false;
        }
    }
    return true;
}

// Returns the whole product with 0.4, since its stub forms none itself. On fractional steps h
// lowers it: omega is the angle of a whole step, t * omega that of one frame, and h is 1 when t is
// 1.
float Flutter(std::uint64_t hair, float amount) {
    const float r = amount * 0.4f;
    const float t = StepShare();
    if (amount <= 0.0f || !Fractional(t)) {
        return r;
    }
    float spring = 0.0f;
    std::int32_t n = 0;
    std::uint64_t values = 0;
    if (!Read(hair + 0xB0, spring) || !Read(hair + 0x40, n) || n < 1 ||
        !Read(hair + 0x80, values)) {
        return r;
    }
    float v = 0.0f;
    if (!Read(values + 4 * static_cast<std::uint64_t>((n + 1) >> 1), v)) {
        return r;
    }
    const float omega = amount * 6.2831855f * 0.8333334f * spring / t;
    const float f = 1.0f - v;
    const float ct = std::cos(t * omega);
    const float c1 = std::cos(omega);
    const float num = std::sqrt((1.0f - ct) * (1.0f - 2.0f * f * ct + f * f));
    const float den = std::sqrt((1.0f - c1) * (1.0f - 2.0f * f * c1 + f * f));
    const float h = num / (t * den);
    // A zero den gives infinity or NaN, which fails the comparison, so r comes back unscaled; h
    // never raises r.
    return h < 1.0f ? r * h : r;
}

// Lets the game's routine update the phases with e / t, as for a whole step, then takes back the
// part beyond this frame. If the records fail their check, only the vector is scaled.
void StepPhases(std::uint64_t phases, float* vector, float e, float f) {
    const auto own = reinterpret_cast<PhaseRoutine>(Hooks::Running(g_base, PhaseUpdate));
    const float t = StepShare();
    if (!Fractional(t)) {
        FixCode::CallGame(own, phases, vector, e, f);
        return;
    }
    const float e2 = e / t;
    FixCode::CallGame(own, phases, vector, e2, f);
    if (FixCode::CanWrite(reinterpret_cast<std::uint64_t>(vector), 16)) {
        for (int i = 0; i < 4; ++i) {
            vector[i] *= t_strand_carry;
        }
    }
    std::int32_t count = 0;
    std::uint64_t records = 0;
    if (!Read(phases, count) || count <= 0 || count > MostPhases || !Read(phases + 0x10, records) ||
        !FixCode::CanWrite(records, 28 * static_cast<std::uint64_t>(count))) {
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        auto* r = reinterpret_cast<float*>(records + 28 * static_cast<std::uint64_t>(i));
        float a = r[3];
        if (e2 > r[2]) {
            a += e2 * 0.8333334f * r[4];
        }
        const float x = r[0] > 0.0f ? r[0] / f * a : a;
        // x is the advance of a whole step, of which t * x is to remain. With t = 0.5, x = 0.2 and
        // r[1] = 0.05 this gives -0.05, and subtracting its floor of -1 wraps it to 0.95.
        const float y = (t - 1.0f) * x + r[1];
        r[1] = y - std::floor(y);
    }
}

// Computes per-point values meant to make one run of the game's step count as t of a step, points
// the set at them for the call and then puts the old ones back. A set that ReadSet refuses goes to
// the game as it is.
void StepStrands(std::uint64_t set) {
    StrandSet s;
    if (g_own_step == nullptr) {
        return;
    }
    if (!ReadSet(set, s)) {
        FixCode::CallGame(g_own_step, set);
        return;
    }
    // L, then X, Y and Z: place 13's stub reads the displacement 256, 512 and 768 bytes past
    // the element of L that the game is reading.
    alignas(16) std::array<float, 4 * MostPoints> block{};
    float* l = block.data();
    float* xs = l + MostPoints;
    float* ys = xs + MostPoints;
    float* zs = ys + MostPoints;
    const std::int32_t n = s.n;
    const float t = StepShare();
    if (!Fractional(t)) {
        // Even a full step has to read L from the block, because stub 12 adds what lies beside it;
        // here that is zeros.
        for (std::int32_t i = 0; i < n; ++i) {
            l[i] = At(s.s, i);
        }
        Set(set, ArrayS, reinterpret_cast<std::uint64_t>(l));
        FixCode::CallGame(g_own_step, set);
        Set(set, ArrayS, s.s);
        return;
    }
    std::array<float, MostPoints> ks{}, gs{}, ns{};
    const std::int32_t w = s.a + s.b;
    const float u = (s.flags & 0x10) != 0 ? static_cast<float>(w + 1) : 0.0f;
    std::int32_t k;
    // Picks the point whose b becomes the carry. For n = 8, selector 0 gives 4, 10 is held to 7
    // and -3 counts from the end to 5. With n = 1 and selector 0, k = 1 is never reached and carry
    // stays 1.
    if (s.selector == 0) {
        k = (n + 1) >> 1;
    } else if (s.selector > 0) {
        k = std::min(s.selector, n - 1);
    } else {
        k = std::max(s.selector + n, 1);
    }
    const Vec3 p0 = Load(s.points, 0);
    Vec3 anchor;
    std::memcpy(&anchor, reinterpret_cast<const void*>(s.anchor + 0x90), 12);
    const Vec3 d = anchor - Load(s.displacements, 0);
    float carry = 1.0f;
    for (std::int32_t i = 0; i < n; ++i) {
        const float c = At(s.c, i);
        const float si = At(s.s, i);
        const float p = At(s.p, i);
        const float base = u > 0.0f ? std::pow(1.0f - c, u) : 1.0f - c;
        const float e = u > 0.0f ? 1.0f - base : (1.0f - si) * c;
        const float q = (1.0f - si) * base;
        const float big_q = std::pow(q, t);
        // q and dd act as determinant and trace of a whole step, r1 and r2 as its roots; big_q and
        // f are the same for its power t. With si = c = t = 0.5 and u = 0: e = q = 0.25, dd = 1,
        // both roots are 0.5, big_q = 0.5, f = 1.414 and big_i = 0.086.
        const float dd = q + 1.0f - e;
        const float disc = dd * dd - 4.0f * q;
        float f;
        if (disc >= 0.0f) {
            const float r1 = (dd + std::sqrt(disc)) / 2.0f;
            const float r2 = r1 > 0.0f ? q / r1 : 0.0f;
            f = std::pow(r1, t) + std::pow(r2, t);
        } else {
            // A negative disc means 4q > dd * dd, so q and r are above 0; the clamp catches
            // rounding past 1 before acos.
            const float r = std::sqrt(q);
            const float theta = std::acos(std::clamp(dd / 2.0f / r, -1.0f, 1.0f));
            f = 2.0f * std::pow(r, t) * std::cos(t * theta);
        }
        const float big_i = c == 0.0f ? 0.0f : Clamp01(big_q + 1.0f - f);
        // b is big_i / e; the other two cases are its limits as e nears 0, and then as q nears 1,
        // where the divisors vanish.
        float b;
        if (e > 0.00001f) {
            b = big_i / e;
        } else if (q < 0.99999f) {
            b = t * (1.0f - big_q) / (1.0f - q);
        } else {
            b = t * t;
        }
        const float kk = big_q > 0.0f ? b * p * q / (big_q * t) : 0.0f;
        float li, gi, m;
        if (u > 0.0f) {
            const float mm = 1.0f - big_i;
            li = si;
            gi = c;
            if (mm > 0.0f) {
                li = Clamp01(1.0f - big_q / mm);
                gi = 1.0f - std::pow(mm, 1.0f / u);
            }
            m = li * mm > 0.0f ? b * base * si / (t * li * mm) - 1.0f : 0.0f;
        } else {
            // Inverts the formulas for e and q, now for big_i and big_q. In the example above h =
            // 0.586, gi = 0.146 and li = 0.414, and (1 - li) * (1 - gi) gives 0.5 again.
            const float h = big_q + big_i;
            gi = h > 0.0f ? big_i / h : c;
            li = Clamp01(1.0f - h);
            m = li > 0.0f ? b * si / (li * t) - 1.0f : 0.0f;
        }
        float ni = At(s.n_array, i);
        if (w > 0) {
            const float r = si > 0.00001f ? (1.0f - std::pow(1.0f - si, t)) * t / si : t * t;
            const float wf = static_cast<float>(w);
            // Joins w repeats into one share, scales that by r and spreads it over w again: ni =
            // 0.5, w = 2 and r = 0.25 go through 0.75 and 0.1875 to 0.099.
            ni = 1.0f - std::pow(1.0f - (1.0f - std::pow(1.0f - ni, wf)) * r, 1.0f / wf);
        }
        ks[i] = kk;
        l[i] = li;
        gs[i] = gi;
        ns[i] = ni;
        xs[i] = m * d.x;
        ys[i] = m * d.y;
        zs[i] = m * d.z;
        if (i == k) {
            carry = b;
        }
    }
    // These arrays live in this call's stack frame, so the set must have its own pointers back
    // before the return.
    Set(set, ArrayP, reinterpret_cast<std::uint64_t>(ks.data()));
    Set(set, ArrayS, reinterpret_cast<std::uint64_t>(l));
    Set(set, ArrayC, reinterpret_cast<std::uint64_t>(gs.data()));
    Set(set, ArrayN, reinterpret_cast<std::uint64_t>(ns.data()));
    Set(set, Amount, t * s.amount);
    Set(set, CountA, w);
    Set(set, CountB, std::int32_t{0});
    // StepPhases reads it during the call below, so it has to be set first.
    t_strand_carry = carry;
    FixCode::CallGame(g_own_step, set);
    Set(set, ArrayP, s.p);
    Set(set, ArrayS, s.s);
    Set(set, ArrayC, s.c);
    Set(set, ArrayN, s.n_array);
    Set(set, Amount, s.amount);
    Set(set, CountA, s.a);
    Set(set, CountB, s.b);
    Passes(s, p0, t);
}

} // namespace Orvane::HairFlutter

namespace Orvane::HairFlutterDetail {
float StrandCarry() {
    return HairFlutter::t_strand_carry;
}
// Changes the calling thread's copy only; StepStrands overwrites it when it next refits a set
// there.
void SetStrandCarry(float carry) {
    HairFlutter::t_strand_carry = carry;
}
} // namespace Orvane::HairFlutterDetail
