// The hair: its stubs against the game's own code at 30 fps, and its host functions on a
// synthetic strands' step at 60 fps against values worked out from the hair's equations.
#include <cmath>

#include "graphics/orvane/fixes/hair_flutter.h"
#include "graphics/orvane/fixes/stub_fixture.h"

namespace {

using namespace OrvaneTest;
using namespace Orvane;
using Hooks::StubCapacity;

// Values takes this with 1.0 for t = 1, and half of it with 0.5 for t = 0.5, so the two arguments
// have to change together.
constexpr float Thirtieth = 1.0f / 30.0f;

// Every test starts at t = 1 with the same constants. Tests that need a shorter frame call Values
// again themselves, usually after Install.
class HairRuns : public TwoGames {
protected:
    void SetUp() override {
        TwoGames::SetUp();
        // This is the factor the flutter tests expect on the amount: 2.0 in gives 2.0 x 0.4 = 0.8
        // out when nothing is damped.
        Both(0x18C5804, 0.4f);
        Both(0x18C6904, 1.75f);
        Both(0x1845CC0, std::array<float, 4>{0.5f, -1.0f, 2.0f, 0.0f});
        Both(0x1845CD0, std::array<float, 4>{1.5f, 0.25f, -3.0f, 1.0f});
        Both(0x18A0C60, 0.125f);
        Both(0x1509A20, std::uint8_t{0xC3}); // the game's phase update, here a bare return
        Values(Thirtieth, 1.0f);
        // The carry is set through a free function and so outlives the fixture. Without this
        // reset, the 0.75 or the computed carry of an earlier test would reach the next one.
        HairFlutterDetail::SetStrandCarry(1.0f);
    }
    // ASSERT_TRUE leaves only this helper when it fails; the test that called it runs on.
    void Install() {
        ASSERT_TRUE(HairFlutter::Install(hooked.Base(), hooked.Generator(), StubCapacity))
            << Logged();
    }
    // Points a register at 0x400 bytes of patterned floats, all multiples of 1/16 from -2.0 to 3.5
    // and so exact. At offset 0x1000 the first is (4096 % 89) / 16 - 2 = -1.875. It overwrites the
    // whole range, so a test must write its own fields after calling it.
    std::uint64_t Point(Machine& m, int reg, std::uint64_t offset) {
        m.gpr[reg] = RecordAddress(offset);
        for (std::uint64_t i = 0; i < 0x400; i += 4) {
            const float v = static_cast<float>((offset + i) % 89) / 16.0f - 2.0f;
            std::memcpy(Records() + offset + i, &v, 4);
        }
        return m.gpr[reg];
    }
};

// One bit per register number, for the registers a System V call may change. Only the last case
// below uses it, together with all sixteen vector registers.
constexpr std::uint32_t CallerSaved = (1u << Rax) | (1u << Rcx) | (1u << Rdx) | (1u << Rsi) |
                                      (1u << Rdi) | (1u << R8) | (1u << R9) | (1u << R10) |
                                      (1u << R11);

TEST_F(HairRuns, AtThirtyFramesTheScalingStubsGiveTheGamesOwnResults) {
    Install();
    // A run starts at `place` and must arrive at `place + length`. A `pointer` of -1 means no
    // register has to point at records, and `changes` names what may differ between the two runs.
    struct Case {
        std::uint64_t place;
        int length;
        int pointer;
        Changes changes;
    };
    const Case cases[] = {
        {0x1501F08, 8, Rbx, {}},
        {0x1502307, 8, Rbx, {}}, // the flutter through the host, everything kept
        {0x15931D8, 8, -1, {}},
        {0x8FADBA, 10, Rax, {0, 0, 1u << 1, 0}},
        {0x8FAEEF, 8, -1, {0, 1u << 1, 0, 0}},
        {0x8FAF6F, 8, -1, {0, 1u << 1, 0, 0}},
        {0x8FB417, 10, Rax, {0, 1u << 1, 0, 0}},
        {0x1506AE5, 6, R14, {}},
        {0x14F7181, 5, -1, {CallerSaved, 0xFFFF, 0, ArithmeticFlags, true}},
    };
    for (const Case& c : cases) {
        // Running with the flags clear and then set shows up a stub that leaves them in one fixed
        // state, since that state can match only one of the two runs.
        for (const std::uint64_t flags : {std::uint64_t{0}, ArithmeticFlags}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.place << " flags " << flags);
            Exits({c.place + c.length});
            Machine m = Input(c.place + flags, flags);
            if (c.pointer >= 0) {
                Point(m, c.pointer, 0x1000);
            }
            if (c.place == 0x1502307) {
                // The hair record the flutter reads: n and its values.
                const std::int32_t n = 3;
                // This has to follow Point, whose pattern leaves 2.125 at this offset; read as an
                // integer that is 0x40080000, a huge count.
                std::memcpy(Records() + 0x1000 + 0x40, &n, 4);
            }
            ExpectSame(Run(c.place, m), c.changes);
        }
    }
    // Stub 13 adds the step block's displacement, zero here, or nothing for 65 points.
    Exits({0x14F6B9E});
    // Both counts must give the game's result, for different reasons: with 3 the displacement
    // added is zero, with 65 none is added. The x, y and z displacements lie 0x100 bytes apart,
    // which is room for 64 floats each, so 65 is the first count that does not fit.
    for (const std::int32_t n : {3, 65}) {
        Machine m = Input(13);
        Point(m, Rax, 0x2000);
        // The length reaches just past the first z value: 0x2100 + 0x204 = 0x2304, and z starts at
        // 0x2300.
        std::memset(Records() + 0x2100, 0, 0x204);
        m.gpr[R14] = RecordAddress(0x3000);
        std::memcpy(Records() + 0x3040, &n, 4);
        ExpectSame(Run(0x14F6B99, m), {0, 0, 1u << 1, ArithmeticFlags});
    }
    // With a displacement there it is added to xmm1's x, y and z.
    Machine m = Input(14);
    Point(m, Rax, 0x2000);
    m.gpr[R14] = RecordAddress(0x3000);
    const std::int32_t n = 3;
    std::memcpy(Records() + 0x3040, &n, 4);
    const float d[3] = {1.0f, 2.0f, 4.0f};
    for (int i = 0; i < 3; ++i) {
        // The first x, y and z go to 0x2100, 0x2200 and 0x2300, one array per axis and not three
        // neighbouring floats.
        std::memcpy(Records() + 0x2000 + 0x100 * (i + 1), &d[i], 4);
    }
    const Runs r = Run(0x14F6B99, m);
    for (int lane = 0; lane < 3; ++lane) {
        EXPECT_EQ(r.stub.Float(1, lane), m.Float(1, lane) + d[lane]);
    }
    // The fourth lane is not part of the displacement and must come through unchanged.
    EXPECT_EQ(r.stub.Float(1, 3), m.Float(1, 3));
    // Stubs 8 and 10 take their values from the other source at any rate.
    Exits({0x8FBAC8});
    // The expected 0.125 is the constant SetUp wrote at 0x18A0C60.
    EXPECT_EQ(Run(0x8FBAC2, Input(15)).stub.Float(0, 2), 0.125f);
    Exits({0x14F284F});
    Machine v = Input(16);
    Point(v, Rdi, 0x4000);
    const Runs vell = Run(0x14F2847, v);
    // Compares all 16 bytes at rdi + 0x50 bit for bit with the low half of ymm0.
    EXPECT_EQ(std::memcmp(vell.stub.ymm[0], Records() + 0x4050, 16), 0);
}

TEST_F(HairRuns, TheFlutterIsDampedOnlyForShortFrames) {
    Install();
    std::uint8_t* hair = Records();
    const std::int32_t n = 4;
    const float spring = 0.9f;
    const std::uint64_t values = RecordAddress(0x100);
    std::memcpy(hair + 0x40, &n, 4);
    std::memcpy(hair + 0xB0, &spring, 4);
    std::memcpy(hair + 0x80, &values, 8);
    const float v = 0.3f; // element (4 + 1) >> 1 = 2
    std::memcpy(hair + 0x100 + 8, &v, 4);
    // Flutter is called directly here and not through Run, so the record has to be in the shared
    // memory that RecordAddress refers to. The 0x200 bytes take in both the fields and the four
    // values at 0x100.
    std::memcpy(shared, hair, 0x200);
    const std::uint64_t h = RecordAddress(0);
    EXPECT_EQ(HairFlutter::Flutter(h, 2.0f), 2.0f * 0.4f) << "t = 1";
    Values(Thirtieth / 2, 0.5f);
    // Amounts that are zero or negative get the plain factor even at t = 0.5.
    EXPECT_EQ(HairFlutter::Flutter(h, -1.0f), -1.0f * 0.4f);
    EXPECT_EQ(HairFlutter::Flutter(h, 0.0f), 0.0f);
    const double t = 0.5, amount = 0.05, f = 1.0 - v;
    // With these numbers w is about 0.471 and t x w about 0.236.
    const double w = amount * 6.2831855 * 0.8333334 * spring / t;
    // Up to a constant factor this is |1 - e^(ix)| times |1 - f e^(ix)|; the constant cancels in
    // the ratio below.
    const auto part = [&](double x) {
        return std::sqrt((1.0 - std::cos(x)) * (1.0 - 2.0 * f * std::cos(x) + f * f));
    };
    const double h_ratio = part(t * w) / (t * part(w));
    // The ratio comes to about 0.733, so the result is about 0.0147 where the plain factor would
    // give 0.02. The cap at 1 means damping can only lower the flutter.
    const double expected = amount * 0.4 * (h_ratio < 1.0 ? h_ratio : 1.0);
    EXPECT_NEAR(HairFlutter::Flutter(h, static_cast<float>(amount)), expected, 1e-6);
    // Keeps the check above meaningful: at a ratio of 1 or more the expected value would equal the
    // undamped one.
    EXPECT_LT(h_ratio, 1.0);
    // A count the record cannot hold is left alone.
    const std::int32_t none = 0;
    std::memcpy(shared + 0x40, &none, 4);
    EXPECT_EQ(HairFlutter::Flutter(h, 0.05f), 0.05f * 0.4f);
}

TEST_F(HairRuns, PhasesAtHalfAStep) {
    Install();
    GameCall update;
    // Replaces the bare return from SetUp with a recorder, so the arguments handed to the game's
    // update can be read back.
    hooked.GameFunction(0x1509A20, &update);
    Values(Thirtieth / 2, 0.5f);
    HairFlutterDetail::SetStrandCarry(0.75f);
    // Two phase records r0..r6.
    const float records[2][7] = {{2.0f, 0.25f, 0.1f, 3.0f, 4.0f, 0, 0},
                                 {-1.0f, 0.9f, 50.0f, 1.0f, 4.0f, 0, 0}};
    std::memcpy(shared + 0x200, records, sizeof(records));
    const std::int32_t count = 2;
    std::memcpy(shared, &count, 4);
    const std::uint64_t at = RecordAddress(0x200);
    std::memcpy(shared + 0x10, &at, 8);
    auto* vector = reinterpret_cast<float*>(shared + 0x400);
    const float start[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    std::memcpy(vector, start, 16);
    const float e = 0.2f, fq = 0.5f;
    HairFlutter::StepPhases(RecordAddress(0), vector, e, fq);
    EXPECT_EQ(update.calls, 1u);
    EXPECT_EQ(update.registers[0], RecordAddress(0));
    // The update gets the elapsed value divided by t, 0.2 / 0.5 = 0.4, while the second float
    // passes through as it is.
    EXPECT_FLOAT_EQ(update.Float(0), e / 0.5f);
    EXPECT_EQ(update.Float(1), fq);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(vector[i], start[i] * 0.75f);
    }
    float out[2][7];
    std::memcpy(out, shared + 0x200, sizeof(out));
    // Record 0: e' = 0.4 > r2, A = 3 + 0.4 x 0.8333334 x 4; X = 2 / 0.5 x A.
    const double a0 = 3.0 + 0.4 * 0.8333334 * 4.0;
    // The recorder moves no phase itself, so what shows is the (t - 1) x X correction alone. A is
    // 4.3333 and X is 17.3333, giving -8.6667 + 0.25 = -8.4167, which wraps to 0.5833.
    const double y0 = (0.5 - 1.0) * (2.0 / 0.5 * a0) + 0.25;
    EXPECT_NEAR(out[0][1], y0 - std::floor(y0), 1e-5);
    // Record 1: e' below r2, r0 not positive: X = A = 1.
    const double y1 = (0.5 - 1.0) * 1.0 + 0.9;
    // Here the correction is -0.5, so 0.9 becomes 0.4 and needs no wrapping.
    EXPECT_NEAR(out[1][1], y1 - std::floor(y1), 1e-6);
    // At t = 1 the plain call.
    Values(Thirtieth, 1.0f);
    HairFlutter::StepPhases(RecordAddress(0), vector, e, fq);
    EXPECT_EQ(update.Float(0), e);
    // The vector still holds the result of the first call. A second scaling by the carry would
    // have left 0.5625 of the start, so at t = 1 the carry is not applied.
    EXPECT_EQ(vector[0], start[0] * 0.75f);
}

// A strand set of two points in the shared records, and the game's step recording what it was
// handed.
class StrandRuns : public HairRuns {
protected:
    void SetUp() override {
        HairRuns::SetUp();
        // Everything is captured while the game's step is running, because the record is put back
        // once it returns. The arrays are kept in the order P, S, C, N, which is not the order of
        // their offsets.
        step.answer = [this](GameCall& c) {
            const std::uint64_t set = c.registers[0];
            std::memcpy(seen.arrays, reinterpret_cast<void*>(set + 0xA8), 8);
            std::memcpy(seen.arrays + 1, reinterpret_cast<void*>(set + 0xB0), 8);
            std::memcpy(seen.arrays + 2, reinterpret_cast<void*>(set + 0xE8), 8);
            std::memcpy(seen.arrays + 3, reinterpret_cast<void*>(set + 0xC8), 8);
            for (int a = 0; a < 4; ++a) {
                std::memcpy(seen.values[a], reinterpret_cast<void*>(seen.arrays[a]), 8);
            }
            std::memcpy(&seen.amount, reinterpret_cast<void*>(set + 0x10C), 4);
            std::memcpy(&seen.a, reinterpret_cast<void*>(set + 0x44), 4);
            std::memcpy(&seen.b, reinterpret_cast<void*>(set + 0x48), 4);
            seen.carry = HairFlutterDetail::StrandCarry();
            return std::uint64_t{0};
        };
        // Step calls 0x14F66B0 itself, so the recorder is registered under that function's
        // Prologue address instead.
        hooked.GameFunction(Hooks::Prologue(0x14F66B0), &step);
        Install();
        set = shared;
        // Writes as many bytes as the argument's type has, so each value below must be given in
        // the exact type of its field.
        const auto put = [this](std::uint64_t offset, auto value) {
            std::memcpy(set + offset, &value, sizeof(value));
        };
        put(0x20, RecordAddress(0x1000)); // anchor
        put(0x30, std::uint32_t{0x10});   // u = a + b + 1
        put(0x40, std::int32_t{2});
        put(0x44, std::int32_t{1});
        put(0x48, std::int32_t{1});
        put(0x4C, 0.5f);
        put(0x80, RecordAddress(0x2000)); // points
        put(0x88, RecordAddress(0x3000)); // displacements
        put(0xA0, RecordAddress(0x4000)); // rest lengths
        put(0xA8, RecordAddress(0x5000)); // P
        put(0xB0, RecordAddress(0x5100)); // S
        put(0xC8, RecordAddress(0x5200)); // N
        put(0xE8, RecordAddress(0x5300)); // C
        put(0x10C, 0.6f);
        put(0x110, std::int32_t{0});
        // Points are four floats apart: the first at the origin, the second at x = 1, so the one
        // segment has length 1 against a rest length of 2.
        const float points[8] = {0, 0, 0, 0, 1, 0, 0, 0};
        std::memcpy(set + 0x2000, points, sizeof(points));
        const float displacements[8] = {0, 0, 0, 0, 0, 1, 0, 0};
        std::memcpy(set + 0x3000, displacements, sizeof(displacements));
        const float anchor[3] = {2, 3, 4};
        std::memcpy(set + 0x1000 + 0x90, anchor, 12);
        put(0x4000, 2.0f);
        const float p[2] = {0.25f, 0.5f}, s[2] = {0.5f, 0.5f}, n[2] = {0.1f, 0.2f},
                    c[2] = {0.0f, 0.0f};
        std::memcpy(set + 0x5000, p, 8);
        std::memcpy(set + 0x5100, s, 8);
        std::memcpy(set + 0x5200, n, 8);
        std::memcpy(set + 0x5300, c, 8);
    }
    void Step() {
        CallSetup s{};
        s.target = 0x14F66B0;
        s.arguments[0] = RecordAddress(0);
        hooked.Call(s);
    }
    struct Seen {
        std::uint64_t arrays[4];
        float values[4][2];
        float amount, carry;
        std::int32_t a, b;
    } seen{};
    GameCall step;
    std::uint8_t* set = nullptr;
};

TEST_F(StrandRuns, HalfAStepGivesTheGamesStepItsFractionalCoefficients) {
    Values(Thirtieth / 2, 0.5f);
    Step();
    ASSERT_EQ(step.calls, 1u);
    // c = 0, s = 0.5, t = 0.5: q = 0.5, Q = sqrt(0.5), B = t (1 - Q) / (1 - q), L = 1 - Q,
    // G = 0, K = B p q / (Q t), M = B s / (t L) - 1 = 0.
    const double q = 0.5, big_q = std::sqrt(0.5), t = 0.5;
    const double b = t * (1.0 - big_q) / (1.0 - q);
    const double r = (1.0 - std::pow(0.5, t)) * t / 0.5;
    for (int i = 0; i < 2; ++i) {
        const double p = i == 0 ? 0.25 : 0.5, n = i == 0 ? 0.1 : 0.2;
        // With B about 0.2929 the two points get about 0.1036 and 0.2071.
        EXPECT_NEAR(seen.values[0][i], b * p * q / (big_q * t), 1e-5) << i;
        EXPECT_NEAR(seen.values[1][i], 1.0 - big_q, 1e-5) << i;
        EXPECT_NEAR(seen.values[2][i], 0.0, 1e-6) << i;
        // For n = 0.1: 1 - 0.9^2 = 0.19, times r = 0.2929 is 0.0556, and 1 - sqrt(0.9444) is about
        // 0.0282.
        const double np = 1.0 - std::pow(1.0 - (1.0 - std::pow(1.0 - n, 2.0)) * r, 0.5);
        EXPECT_NEAR(seen.values[3][i], np, 1e-5) << i;
    }
    EXPECT_FLOAT_EQ(seen.amount, 0.3f);
    // The counts go from 1 and 1 to 2 and 0 for the call, so a + b + 1 is still 3.
    EXPECT_EQ(seen.a, 2);
    EXPECT_EQ(seen.b, 0);
    EXPECT_NEAR(seen.carry, b, 1e-6) << "point (2 + 1) >> 1 = 1";
    // After it: the record as it was, and the length and spin passes.
    std::uint64_t s_array;
    std::memcpy(&s_array, set + 0xB0, 8);
    EXPECT_EQ(s_array, RecordAddress(0x5100));
    float amount;
    std::memcpy(&amount, set + 0x10C, 4);
    EXPECT_EQ(amount, 0.6f);
    std::int32_t counts[2];
    std::memcpy(counts, set + 0x44, 8);
    EXPECT_EQ(counts[0], 1);
    EXPECT_EQ(counts[1], 1);
    float point1[3], displacement1[3];
    std::memcpy(point1, set + 0x2010, 12);
    std::memcpy(displacement1, set + 0x3010, 12);
    // The point moves by the stiffness times the missing length: 1 + 0.5 x (2 - 1) = 1.5.
    EXPECT_FLOAT_EQ(point1[0], 1.5f) << "rest 2, length 1, stiffness 0.5";
    EXPECT_FLOAT_EQ(displacement1[0], 0.5f);
    // The displacement across the strand shrinks from 1 to about 0.9045, where 2.25 is the new
    // length 1.5 squared. Along the strand it has gained the 0.5 the point was moved.
    EXPECT_NEAR(displacement1[1], 1.0 / std::sqrt(1.0 + 0.5 / 2.25), 1e-6);
    EXPECT_EQ(displacement1[2], 0.0f);
}

TEST_F(StrandRuns, WholeStepsAndOtherCountsRunTheGamesOwnStep) {
    // t = 1: S copied into the step block for the call, the record otherwise untouched.
    Step();
    ASSERT_EQ(step.calls, 1u);
    EXPECT_NE(seen.arrays[1], RecordAddress(0x5100));
    EXPECT_EQ(seen.values[1][0], 0.5f);
    EXPECT_EQ(seen.arrays[0], RecordAddress(0x5000));
    std::uint64_t s_array;
    std::memcpy(&s_array, set + 0xB0, 8);
    EXPECT_EQ(s_array, RecordAddress(0x5100));
    // No points, or 65: the game's own step, nothing replaced.
    Values(Thirtieth / 2, 0.5f);
    // Empty, one past the 64 that fit, and negative, which a check of the upper limit alone would
    // let through if it compared signed values.
    for (const std::int32_t n : {0, 65, -3}) {
        std::memcpy(set + 0x40, &n, 4);
        Step();
        EXPECT_EQ(seen.arrays[1], RecordAddress(0x5100)) << n;
        EXPECT_EQ(seen.amount, 0.6f) << n;
    }
    // One call from t = 1 and three from the loop. This shows the recorder ran each time, so
    // `seen` was not left over from an earlier step.
    EXPECT_EQ(step.calls, 4u);
    // A points array outside guest memory: the game's own step too.
    const std::int32_t two = 2;
    // A valid count goes back first, so that only the bad pointer can be the reason for falling
    // back.
    std::memcpy(set + 0x40, &two, 4);
    const std::uint64_t wild = 0x10;
    std::memcpy(set + 0x80, &wild, 8);
    Step();
    EXPECT_EQ(seen.arrays[1], RecordAddress(0x5100));
}

} // namespace
