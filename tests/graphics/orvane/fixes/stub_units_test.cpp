// Every stub of the generated-code units against the game's own code at its place: at 30 fps
// the same end state, except what the units' descriptions let a stub change; and the values
// their descriptions give for other frame rates.
#include <bit>
#include <cmath>

#include <xbyak/xbyak.h>

#include "graphics/orvane/fixes/comic_camera.h"
#include "graphics/orvane/fixes/cord_bend.h"
#include "graphics/orvane/fixes/crow_circle.h"
#include "graphics/orvane/fixes/float_spin.h"
#include "graphics/orvane/fixes/frame_windows.h"
#include "graphics/orvane/fixes/layout_clock.h"
#include "graphics/orvane/fixes/mob_float.h"
#include "graphics/orvane/fixes/motion_ends.h"
#include "graphics/orvane/fixes/stub_fixture.h"
#include "graphics/orvane/fixes/vell_kick.h"
#include "graphics/orvane/fixes/vell_slide.h"
#include "graphics/orvane/fixes/water_splashes.h"
#include "graphics/orvane/settings.h"

namespace StubUnitsFile {

namespace {

using namespace OrvaneTest;
using Orvane::Hooks::StubCapacity;

// The length in seconds of a frame at 30 fps. Together with a step factor of 1 it puts a stub in
// the state in which it must match the game's code.
constexpr float Thirtieth = 1.0f / 30.0f;
// The mask of one register for the gprs, ymms and uppers of Changes.
constexpr std::uint32_t Bit(int reg) {
    return 1u << reg;
}
constexpr std::uint64_t AllFlags = ArithmeticFlags;

// A row of the comparison at 30 fps: where to start, where a run may end and what may differ. The
// order of the exits matters, because a run reports its exit as an index into this list.
struct Stub {
    const char* name;
    std::uint64_t place;
    std::vector<std::uint64_t> exits;
    Changes changes;
    // Points registers at records and sets what the place reads.
    std::function<void(Machine&, TwoGames&)> prepare;
};

// Runs the units' stubs in the hooked copy against the untouched game. Each test chooses the frame
// with Values and the exits with Exits before Run; both stay in force for later runs until they
// are set again.
class GeneratedStubs : public TwoGames {
public:
    void SetUp() override {
        TwoGames::SetUp();
        // Set before the units are installed: at 30 the slide's ground and glass places get no
        // hooks, so their tests need a higher rate at install time.
        Orvane::Settings::Change([](Orvane::Settings::Values& v) { v.frame_rate = 60; });
        // The camera's corrections and accumulator and the splashes' shares live in the units, not
        // in the fixture, and would carry over from the test before.
        Orvane::ComicCameraDetail::Reset();
        Orvane::WaterSplashesDetail::Reset();
        // Game constants the places read.
        Both(0x18B7948, 1.0f);
        Both(0x18426E0, std::array<float, 4>{1.5f, -2.0f, 0.25f, 3.0f});
        Both(0x18426D0, std::array<float, 4>{-0.5f, 4.0f, 2.0f, 1.0f});
        Both(0x18C2600, 0.75f);
        Both(0x18C4D5C, 0.5f);
        Both(0x18C37B4, 2.5f);
        Both(0x18C37B8, 7.25f);
        Both(0x18C1D7C, 0.8f);
        Both(0x188F990, std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f});
        Both(0x18BBE98, 0.3f);
        Both(0x18BBE9C, 0.9f);
        // Computed as the float difference because 1.0f - 0.9f is slightly more than 0.1f, and the
        // exact comparisons would notice.
        Both(0x18BBEA0, 1.0f - 0.9f); // the game's 1 - K2
        for (const std::uint64_t row :
             {0x18C1D68, 0x18C1D6C, 0x18BBE70, 0x18BBE68, 0x18BC2B8, 0x18BC2C8}) {
            // Gives multiples of 1/16 from 0.0625 to 0.4375, which a float holds exactly and which
            // are not 0.
            Both(row, 0.0625f * static_cast<float>(row % 7 + 1));
        }
        Values(Thirtieth, 1.0f, 0.25f, true);
        // The caption's speed routine that the game calls: it keeps the speed in xmm0.
        Both(0x1A5FF00, std::uint8_t{0xC3});
    }
    // Installs every unit whose stubs this file covers into the hooked copy.
    void InstallAll() {
        // One generator serves all the units, so their stubs share one region of the hooked copy.
        // The plain copy gets no hooks and remains the measure.
        auto& g = hooked.Generator();
        const std::uint64_t base = hooked.Base();
        ASSERT_TRUE(Orvane::VellKick::Install(base, g, StubCapacity));
        ASSERT_TRUE(Orvane::FloatSpin::Install(base, g, StubCapacity));
        ASSERT_TRUE(Orvane::CordBend::Install(base, g, StubCapacity));
        ASSERT_TRUE(Orvane::CrowCircle::Install(base, g, StubCapacity));
        ASSERT_TRUE(Orvane::LayoutClock::Install(base, g, StubCapacity));
        ASSERT_TRUE(Orvane::FrameWindows::Install(base, g, StubCapacity));
        ASSERT_TRUE(Orvane::WaterSplashes::Install(base, g, StubCapacity));
        ASSERT_TRUE(Orvane::VellSlide::Install(base, g, StubCapacity));
        ASSERT_TRUE(Orvane::MobFloat::Install(base, g, StubCapacity)) << Logged();
        ASSERT_TRUE(Orvane::ComicCamera::Install(base, g, StubCapacity)) << Logged();
        ASSERT_TRUE(Orvane::MotionEnds::Install(base, g, StubCapacity)) << Logged();
        // An install could return true and still have logged a refusal for one of its places; the
        // log must be free of such lines as well.
        EXPECT_FALSE(LoggedContains("Orvane:")) << Logged();
    }
    Runs RunStub(const Stub& s, std::uint64_t seed, std::uint64_t flags) {
        Exits(s.exits);
        Machine in = Input(seed, flags);
        // Runs after the registers got their pattern, so that its pointers and values replace
        // patterned ones and are not overwritten.
        if (s.prepare) {
            s.prepare(in, *this);
        }
        return Run(s.place, in);
    }
    // A pointer into the shared records, with its bytes patterned.
    std::uint64_t Record(Machine& m, int reg, std::uint64_t offset, std::uint64_t fill = 0x400) {
        m.gpr[reg] = RecordAddress(offset);
        for (std::uint64_t i = 0; i < fill; i += 4) {
            // Fills with finite numbers from -3 to 9, so no NaN or denormal gets into the
            // arithmetic. At offset 0x1000 the first is 4096 % 97 = 22, and 22 / 8 - 3 = -0.25.
            // With a fill of 0 the register is set and the records stay as they are.
            const float v = static_cast<float>((offset + i) % 97) / 8.0f - 3.0f;
            std::memcpy(Records() + offset + i, &v, 4);
        }
        return m.gpr[reg];
    }
    float RecordFloat(const Runs& r, std::uint64_t offset, bool stub = true) const {
        // Reads what a run left behind: the hooked copy's records, or with stub false those of the
        // game's own code.
        float v;
        std::memcpy(&v, (stub ? r.stub_records : r.game_records).data() + offset, 4);
        return v;
    }
};

// The places of the units in this file, the registers each reads as pointers, and what each
// stub may leave changed.
std::vector<Stub> Stubs() {
    // Makes a prepare step that points a register at patterned records. shift moves the register
    // past their start, for places that read below it, such as frame variables under rbp.
    const auto rec = [](int reg, std::uint64_t offset, std::int64_t shift = 0) {
        return [=](Machine& m, TwoGames& t) {
            // The cast holds because RunStub passes its own fixture as the second argument.
            auto& g = static_cast<GeneratedStubs&>(t);
            g.Record(m, reg, offset);
            m.gpr[reg] += shift;
        };
    };
    const auto both = [](auto a, auto b) {
        // b runs last, so it can replace registers or records that a has just patterned.
        return [=](Machine& m, TwoGames& t) {
            a(m, t);
            b(m, t);
        };
    };
    // Nothing may differ: the stub has to leave registers, flags, records and the bytes below rsp
    // exactly as the game does.
    const Changes none{};
    return {
        {"vell kick", 0x899DBB, {0x899DC3}, none, nullptr},
        {"float spin", 0x8E731D, {0x8E7325}, {0, Bit(3), 0, 0}, rec(Rbp, 0x1000, 0xA0)},
        {"cord bend", 0x14F7713, {0x14F771B}, none, rec(Rdi, 0x1000)},
        {"crow amount", 0xD259B4, {0xD259BD}, none, rec(Rax, 0x1000)},
        {"crow spread", 0x1128968, {0x112896E}, none, nullptr},
        {"crow threshold", 0x112C81B, {0x112C823}, {0, Bit(1), 0, 0}, nullptr},
        {"layout rounding",
         0x13E5700,
         {0x13E5708},
         {0, 0, 0, AllFlags},
         [](Machine& m, TwoGames&) { m.SetFloat(1, 0.3f); }},
        {"frame count", 0xFDE981, {0xFDE987, 0xFDE9A9}, {0, 0, 0, AllFlags}, rec(Rdx, 0x1000)},
        {"frame store", 0x111E65B, {0x111E662}, {0, 0, 0, AllFlags}, rec(R14, 0x1000)},
        {"frame product", 0x1062839, {0x1062842}, none, rec(R14, 0x1000)},
        // These three keep rcx or xmm0 in the game's red zone.
        {"frame compare 4999",
         0x15B0CCE,
         {0x15B0CD3},
         {0, 0, 0, 0, true},
         [](Machine& m, TwoGames&) { m.SetFloat(0, 0.0f); }},
        {"frame compare 5000",
         0x15B1B25,
         {0x15B1B2A},
         {0, 0, 0, 0, true},
         [](Machine& m, TwoGames&) { m.SetFloat(0, 0.0f); }},
        // Saving xmm0 as 16 bytes keeps its lower half only.
        {"frame constant", 0x861023, {0x861028}, {0, 0, Bit(0), 0, true}, nullptr},
        {"water splash 1",
         0x1529F18,
         {0x1529F21, 0x152A5A0},
         {Bit(Rax), Bit(0), 0, AllFlags},
         [](Machine& m, TwoGames&) { m.gpr[R13] = 1; }},
        {"water splash 2",
         0x152A695,
         {0x152A69E, 0x152ACC0},
         {Bit(Rax), Bit(0), 0, AllFlags},
         nullptr},
        {"steering 1", 0x8B6075, {0x8B6089}, none, nullptr},
        {"steering 2",
         0x8C2F63,
         {0x8C2F6C},
         {0, Bit(1), Bit(2), 0},
         both(rec(R15, 0x1000),
              [](Machine& m, TwoGames&) {
                  // The game has just added the step to the blend: what it stores.
                  m.SetFloat(2, m.Float(6) + m.Float(1));
                  // A single-lane add keeps the other lanes of its destination. The game's xmm2
                  // began as a copy of xmm6, so lanes 1 to 3 have to be those of xmm6.
                  std::memcpy(&m.ymm[2][4], &m.ymm[6][4], 12);
              })},
        {"motion advance",
         0x8FB830,
         {0x8FB836},
         {Bit(R13), Bit(5) | Bit(7), 0, 0},
         both(rec(Rcx, 0x1000), [](Machine& m, TwoGames&) { m.gpr[R15] = 5; })},
        {"float task", 0x109CD07, {0x109CD0F}, {0, Bit(1), 0, 0}, nullptr},
        {"field task", 0x109D18D, {0x109D195}, {0, Bit(3), 0, 0}, nullptr},
        {"tumble task", 0xC02769, {0xC0276F}, none, rec(Rbx, 0x1000)},
        // The game's own 46 bytes leave xmm0's upper lanes from a register the stub changes.
        {"tilt task",
         0xBE3989,
         {0xBE39B7},
         {0, Bit(1) | Bit(2) | Bit(3) | Bit(4), 0, 0},
         rec(R13, 0x1000)},
        {"rise 0", 0x109CC68, {0x109CC70}, none, nullptr},
        {"rise 1", 0x109CF4B, {0x109CF53}, none, nullptr},
        {"rise 2", 0xBE38F7, {0xBE38FF}, none, nullptr},
        {"fall 3", 0xBE35CA, {0xBE35D0}, none, rec(R13, 0x1000)},
        {"rise 4", 0xBE35E0, {0xBE35E8}, none, nullptr},
        {"rise 5", 0xBE3719, {0xBE3721}, none, nullptr},
        {"rise 6", 0xC02567, {0xC0256F}, none, nullptr},
        {"fall 7", 0xC025E9, {0xC025EE}, none, rec(Rbx, 0x1000)},
        {"rise 8", 0xC025FC, {0xC02604}, none, nullptr},
        {"rise 9", 0xC0275C, {0xC02764}, none, nullptr},
        {"comic counts",
         0x177585C,
         {0x177586E},
         {0, Bit(2) | Bit(3), 0, 0},
         [](Machine& m, TwoGames& t) {
             auto& g = static_cast<GeneratedStubs&>(t);
             g.Record(m, Rbx, 0x1000);
             for (int i = 0; i < 3; ++i) {
                 // Gives the small counts 9, 16 and 23. The patterned floats, read as integers,
                 // would be huge or negative, so these are written after Record.
                 std::int32_t count = 10 + i * 7 - 1;
                 std::memcpy(t.Records() + 0x1000 + 0x2E4 + 4 * i, &count, 4);
             }
         }},
        {"comic blend 1", 0x1775AFD, {0x1775B03}, none, nullptr},
        {"comic blend 2", 0x1775BC4, {0x1775BCA}, none, nullptr},
        {"comic values", 0x17760A0, {0x17760A8}, {Bit(Rax), 0, 0, 0}, rec(Rbp, 0x1000, 0x400)},
        {"comic count held",
         0x1778382,
         {0x177838A, 0x17783A2},
         {Bit(Rax), Bit(0), 0, AllFlags},
         rec(R12, 0x1000)},
    };
}

TEST_F(GeneratedStubs, AtThirtyFramesEveryStubEndsAsTheGamesOwnCode) {
    // Installed once for the whole table, so state in the units, such as the shares and
    // corrections, runs on from one row to the next. At a step of 1 that must make no difference.
    InstallAll();
    for (const Stub& s : Stubs()) {
        // Both sets leave ZF clear, so a branch on equality goes one way here; the frame count's
        // untaken jg is run by the test of exact values. The seed mixes place and flags, so the
        // registers differ between runs too.
        for (const std::uint64_t flags : {std::uint64_t{0}, AllFlags & ~ZeroFlag}) {
            SCOPED_TRACE(testing::Message() << s.name << " flags " << flags);
            const Runs runs = RunStub(s, s.place ^ flags, flags);
            ExpectSame(runs, s.changes);
        }
    }
}

TEST_F(GeneratedStubs, SteeringAndGlassFollowTheFramesShare) {
    InstallAll();
    const Stub steering{"steering 1", 0x8B6075, {0x8B6089}, {}, nullptr};
    for (const float s : {1.0f, 0.5f}) {
        Values(s * Thirtieth, s, 0.0f, true);
        Exits(steering.exits);
        Machine in = Input(3);
        const float k = 0.25f;
        in.SetFloat(0, k);
        const Runs r = Run(steering.place, in);
        // For half a step the blend is 1 - sqrt(1 - k) as a series of three terms. With k = 0.25
        // that is 0.125 + 0.0078125 + 0.0009766 = 0.1337891. Two such frames keep 0.8662109
        // squared, about 0.7503, close to the 0.75 that one 30 fps frame keeps.
        const float k2 = s == 1.0f ? k : 0.5f * k + 0.125f * k * k + 0.0625f * k * k * k;
        EXPECT_NEAR(r.stub.Float(0), in.Float(2) * k2, 1e-6f) << s;
        EXPECT_NEAR(r.stub.Float(1), in.Float(1) * (1.0f - k2), 1e-5f) << s;
        EXPECT_NEAR(r.stub.Float(3), 1.0f - k2, 1e-6f) << s;
        EXPECT_EQ(std::memcmp(r.stub.ymm[4], in.ymm[4], 32), 0) << "ymm4 kept";
    }
    // Below 30 fps the share stays 1: the game's own blend.
    Values(0.05f, 1.0f, 0.0f, true);
    Machine in = Input(4);
    const Runs slow = Run(steering.place, in);
    // Compared exactly: with a share of 1 the series may not even add rounding to the game's
    // result.
    EXPECT_EQ(slow.stub.Float(0), slow.game.Float(0));

    // Steering 2 stores xmm6 plus s times the per-frame amount.
    Values(Thirtieth / 2, 0.5f, 0.0f, true);
    Exits({0x8C2F6C});
    Machine st = Input(5);
    Record(st, R15, 0x2000);
    const Runs s2 = Run(0x8C2F63, st);
    // Expected from xmm6 and xmm1 alone. The sum the game would have had in xmm2 is not prepared
    // here, so a stub that used the patterned xmm2 would miss this value.
    EXPECT_EQ(RecordFloat(s2, 0x2000 + 0x324), st.Float(6) + st.Float(1) * 0.5f);

    // The glass: with the step factor equal to 30 x frame time it adds 2 x (1/30 - frame time).
    const float frame = 1.0f / 60.0f;
    // The factor is computed from the same float as the frame time, so that the glass amount and
    // the ground's quotient below rest on two values that agree.
    Values(frame, 30.0f * frame, 0.0f, true);
    Exits({0xBC5F9C});
    Machine glass = Input(6);
    Record(glass, Rcx, 0x3000);
    glass.SetFloat(0, 1.0f);
    const Runs g = Run(0xBC5F97, glass);
    // From 1.0 the value grows by 2 x (0.033333 - 0.016667), to about 1.033333; the game's own
    // code leaves 1.0.
    EXPECT_NEAR(RecordFloat(g, 0x3018), 1.0f + 2.0f * (Thirtieth - frame), 1e-6f);
    EXPECT_EQ(RecordFloat(g, 0x3018, false), 1.0f);
    EXPECT_EQ(std::memcmp(g.stub.ymm[1], glass.ymm[1], 32), 0) << "ymm1 kept";
    ExpectSame(g, {0, Bit(0), 0, 0});

    // Ground 1 yields frame time / step factor = 1/30.
    Exits({0x8B85C8});
    // The values set for the glass still hold: 1/60 divided by 0.5 is 1/30, wanted in all four
    // lanes.
    const Runs g1 = Run(0x8B85BD, Input(7));
    for (int lane = 0; lane < 4; ++lane) {
        EXPECT_FLOAT_EQ(g1.stub.Float(0, lane), Thirtieth);
    }
    // Ground 2 scales by the step factor twice and the game's vector; ground 4 skips the
    // subtraction.
    Exits({0x8B8721});
    Machine g2in = Input(8);
    const Runs g2 = Run(0x8B870F, g2in);
    // The same vector that SetUp wrote at 0x18426E0. With the factor 0.5 used twice a lane keeps a
    // quarter of its product with it.
    const float ground2[4] = {1.5f, -2.0f, 0.25f, 3.0f};
    for (int lane = 0; lane < 4; ++lane) {
        EXPECT_FLOAT_EQ(g2.stub.Float(0, lane), g2in.Float(0, lane) * 0.5f * 0.5f * ground2[lane]);
        EXPECT_FLOAT_EQ(g2.stub.Float(1, lane), frame * g2in.Float(13, lane));
        EXPECT_EQ(g2.stub.Float(2, lane), 0.0f);
    }
    Exits({0x8B87EA});
    Machine g4in = Input(9);
    Record(g4in, R14, 0x4000, 0x6000);
    const Runs g4 = Run(0x8B87E1, g4in);
    // All 32 bytes of ymm1 come through, so neither the subtraction nor a register used on the way
    // has changed it.
    EXPECT_EQ(std::memcmp(g4.stub.ymm[1], g4in.ymm[1], 32), 0);
}

TEST_F(GeneratedStubs, AtThirtyFramesOrLessTheSlidesGroundAndGlassStayTheGames) {
    Orvane::Settings::Change([](Orvane::Settings::Values& v) { v.frame_rate = 30; });
    ASSERT_TRUE(Orvane::VellSlide::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    // 0xE9 is the opcode of a near jump, so the steering is hooked at 30 fps too: it still needs
    // the share when frames come at another pace.
    EXPECT_EQ(hooked.Bytes(0x8B6075)[0], 0xE9);
    EXPECT_EQ(hooked.Bytes(0x8C2F63)[0], 0xE9);
    for (const std::uint64_t place : {0x8B85BD, 0x8B870F, 0x8B8719, 0x8B87E1, 0xBC5F97}) {
        // The first byte is enough, since a hook would begin with its jump there.
        EXPECT_EQ(hooked.Bytes(place)[0], plain.Bytes(place)[0]) << std::hex << place;
    }
}

TEST_F(GeneratedStubs, KickFrameWindowsAndLayoutClockOnExactValues) {
    InstallAll();
    // The kick's sweep: never below a 30 fps frame.
    Exits({0x899DC3});
    // The larger of the frame time and 1/30 is swept: 1/60 is raised to 0.033333335, the float
    // nearest to 1/30, while 0.05 is longer already and stays.
    for (const auto& [frame, swept] :
         {std::pair{1.0f / 60.0f, 0.033333335f}, std::pair{0.05f, 0.05f}}) {
        Values(frame, 0.5f);
        EXPECT_EQ(Run(0x899DBB, Input(1)).stub.Float(3), swept);
    }
    // F: truncate(step x 33330); C: the product times the step factor.
    Exits({0x861028});
    // The product is truncated to an integer in esi. At half a step 33330 becomes 16665 without a
    // remainder.
    for (const auto& [step, esi] : {std::pair{1.0f, 33330u}, std::pair{0.5f, 16665u}}) {
        Values(step * Thirtieth, step);
        const Runs r = Run(0x861023, Input(2));
        EXPECT_EQ(static_cast<std::uint32_t>(r.stub.gpr[Rsi]), esi);
        // Just the lower 16 bytes are compared, because the stub saves that half of ymm0 and the
        // upper one may change.
        EXPECT_EQ(std::memcmp(r.stub.ymm[0], r.game.ymm[0], 16), 0) << "xmm0 kept";
    }
    // A: on a frame without a whole step the count and its store are skipped, the branch
    // still taken first.
    Values(1.0f / 60.0f, 0.5f, 0.5f, false);
    Exits({0xFDE987, 0xFDE9A9});
    Machine a = Input(3, ZeroFlag); // jg not taken
    Record(a, Rdx, 0x1000);
    const Runs count = Run(0xFDE981, a);
    EXPECT_EQ(count.stub.exit, 0u);
    // The stub leaves rcx as it came, whereas the game's run must change it. Without that second
    // check the test would also pass if the place counted nothing.
    EXPECT_EQ(count.stub.gpr[Rcx], a.gpr[Rcx]);
    EXPECT_EQ(std::memcmp(count.stub_records.data() + 0x1000, Records() + 0x1000, 4), 0);
    EXPECT_NE(count.game.gpr[Rcx], a.gpr[Rcx]);
    Machine b_taken = Input(3, 0); // jg taken: ZF clear and SF = OF
    Record(b_taken, Rdx, 0x1000);
    const Runs taken = Run(0xFDE981, b_taken);
    EXPECT_EQ(taken.stub.exit, 1u);
    EXPECT_EQ(taken.game.exit, 1u);
    // B stores nothing.
    Exits({0x111E662});
    Machine b = Input(4);
    Record(b, R14, 0x2000);
    const Runs store = Run(0x111E65B, b);
    // The stored word lies at r14 + 0x210. As with the count, the game's run has to change it, so
    // that the stub's unchanged word means something.
    EXPECT_EQ(std::memcmp(store.stub_records.data() + 0x2210, Records() + 0x2210, 4), 0);
    EXPECT_NE(std::memcmp(store.game_records.data() + 0x2210, Records() + 0x2210, 4), 0);
    // D: 4990 + 20.0 / 2 compared against 4999.
    Exits({0x15B0CD3});
    Machine d = Input(5);
    d.gpr[Rax] = 4990;
    // The half of this value, 10, is what carries the count past the limit. The comparison at 30
    // fps uses 0.0 here so that nothing is added.
    d.SetFloat(0, 20.0f);
    const Runs compare = Run(0x15B0CCE, d);
    // With the three flags clear the compare came out greater. The carry in the game's run shows
    // its count of 4990 still below 4999.
    EXPECT_EQ(compare.stub.flags & (ZeroFlag | CarryFlag | SignFlag), 0u) << "5000 > 4999";
    EXPECT_NE(compare.game.flags & CarryFlag, 0u) << "4990 < 4999";
    EXPECT_EQ(compare.stub.gpr[Rcx], d.gpr[Rcx]);

    // The layout clock: 0.9 becomes 1.4, 1.0 becomes 1.0 plus the step fraction.
    Values(1.0f / 60.0f, 0.5f, 0.375f, false);
    Exits({0x13E5708});
    // Below 1.0 the value gets the plain 0.5 for rounding, 0.9 + 0.5 = 1.4. From 1.0 on it gets
    // the step fraction instead, 1.0 + 0.375 = 1.375.
    for (const auto& [value, rounded] : {std::pair{0.9f, 1.4f}, std::pair{1.0f, 1.375f}}) {
        Machine l = Input(6);
        l.SetFloat(1, value);
        EXPECT_FLOAT_EQ(Run(0x13E5700, l).stub.Float(1), rounded) << value;
    }
    Machine nan = Input(6);
    // A NaN fails whichever comparison picks the amount, and it has to come out as NaN and not as
    // a number.
    nan.SetFloat(1, std::nanf(""));
    EXPECT_TRUE(std::isnan(Run(0x13E5700, nan).stub.Float(1)));
    // The caption's speeds: the game's fixed constants, the call not made.
    Exits({0x1773479});
    // 2.5 here and 7.25 below are the constants SetUp wrote at 0x18C37B4 and 0x18C37B8, so the
    // result comes from the game's data and not from a copy in the stub.
    EXPECT_EQ(Run(0x1773471, Input(7)).stub.Float(0), 2.5f);
    Exits({0x17734BE});
    EXPECT_EQ(Run(0x17734B6, Input(8)).stub.Float(0), 7.25f);
}

TEST_F(GeneratedStubs, SplashesPassOncePerStep) {
    InstallAll();
    Exits({0x1529F21, 0x152A5A0});
    const float* shares = Orvane::WaterSplashesDetail::Shares();
    // r13 picks the share and rdi is the source, 0 for none. Exit 0 is the way on into the splash,
    // so the answer is whether one starts.
    const auto splash = [&](std::uint64_t r13, std::uint64_t rdi = 1) {
        Machine m = Input(1);
        m.gpr[R13] = r13;
        m.gpr[Rdi] = rdi;
        return Run(0x1529F18, m).stub.exit == 0;
    };
    // 30 fps: every frame, the share back to 0 each time.
    Values(Thirtieth, 1.0f);
    EXPECT_TRUE(splash(0));
    EXPECT_EQ(shares[0], 0.0f);
    EXPECT_TRUE(splash(0));
    // 60 fps: every second frame.
    Values(1.0f / 60.0f, 0.5f);
    std::vector<bool> seen;
    // From 0 a splash starts and leaves the share at -0.5; the next frame's 0.5 brings it back to
    // 0 without a splash. The third frame repeats the first.
    for (int i = 0; i < 4; ++i) {
        seen.push_back(splash(1));
    }
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
    // A long frame still starts one splash.
    Values(0.1f, 1.0f);
    EXPECT_TRUE(splash(2));
    EXPECT_EQ(shares[2], 0.0f);
    // No source: skipped, the share untouched.
    Values(1.0f / 60.0f, 0.5f);
    EXPECT_FALSE(splash(3, 0));
    EXPECT_EQ(shares[3], 0.0f);
    // A source beyond the four shares: the game's own test decides, no share touched.
    const std::array<float, 4> before{shares[0], shares[1], shares[2], shares[3]};
    for (int i = 0; i < 3; ++i) {
        // The values 4, 1004 and 2004 lie outside the four shares. Used as an index they would
        // reach past the array, so the shares are compared as a whole afterwards.
        EXPECT_TRUE(splash(4 + i * 1000));
        EXPECT_FALSE(splash(~std::uint64_t{0}, 0));
    }
    EXPECT_EQ((std::array<float, 4>{shares[0], shares[1], shares[2], shares[3]}), before);
    // Place 2 uses the third share.
    Exits({0x152A69E, 0x152ACC0});
    Machine m = Input(2);
    m.gpr[Rdi] = 5;
    // An earlier part of the test has used the third share, so it is cleared to begin at 0. shares
    // still points at the unit's array and shows the new values.
    Orvane::WaterSplashesDetail::Reset();
    EXPECT_EQ(Run(0x152A695, m).stub.exit, 0u);
    EXPECT_EQ(shares[2], -0.5f);
    EXPECT_EQ(shares[0], 0.0f);
}

TEST_F(GeneratedStubs, FloatingPeopleCrowAndSpinScaleByTheStep) {
    InstallAll();
    Values(1.0f / 60.0f, 0.5f);
    // Half of every per-frame amount.
    Exits({0xD259BD});
    Machine crow = Input(1);
    Record(crow, Rax, 0x1000);
    const float amount = 2.75f;
    // Written after Record, which would cover it with its pattern. The result is 1.375, and it is
    // compared as bits because the place hands it on in a general register.
    std::memcpy(Records() + 0x1000, &amount, 4);
    EXPECT_EQ(static_cast<std::uint32_t>(Run(0xD259B4, crow).stub.gpr[R15]),
              std::bit_cast<std::uint32_t>(amount * 0.5f));
    Exits({0x112C823});
    Machine near = Input(2);
    near.SetFloat(0, 0.5f);
    const Runs threshold = Run(0x112C81B, near); // 0.5 against 0.375 instead of 0.75
    // Carry clear means not below: 0.5 is above the halved threshold of 0.375. The game still
    // compares with 0.75 and sets the carry.
    EXPECT_EQ(threshold.stub.flags & CarryFlag, 0u);
    EXPECT_NE(threshold.game.flags & CarryFlag, 0u);
    Exits({0x8E7325});
    Machine spin = Input(3);
    Record(spin, Rbp, 0x2000, 0x100);
    spin.gpr[Rbp] += 0xA0;
    const Runs turn = Run(0x8E731D, spin);
    EXPECT_FLOAT_EQ(turn.stub.Float(2), turn.game.Float(2) * 0.5f);
    // The tilt task at t = 4 and beyond: x is 3 at most.
    for (const float t : {1.0f, 4.0f, 8.0f}) {
        Values(t * Thirtieth, 1.0f);
        Exits({0xBE39B7});
        Machine tilt = Input(4);
        Record(tilt, R13, 0x3000, 0x100);
        tilt.SetFloat(0, 2.0f);
        float v;
        // Read before the run, which stores the mixed value at the same offset. The pattern puts
        // -1.375 there.
        std::memcpy(&v, Records() + 0x302C, 4);
        const Runs r = Run(0xBE3989, tilt);
        const float x = std::min(t, 4.0f) - 1.0f;
        const float a = x * -0.010050336f;
        // p is the second-order series of an exponential in a, and q below the third-order one in
        // b, times 0.9. At t = 1 x is 0, so p is 1 and q is 0.9, the factors of a single frame.
        const float p = (a * 0.5f + 1.0f) * a + 1.0f;
        const float b = x * -0.10536052f;
        const float q = (((b * 0.16666667f + 0.5f) * b + 1.0f) * b + 1.0f) * 0.9f;
        EXPECT_FLOAT_EQ(RecordFloat(r, 0x3030), p * (0.3f * 2.0f)) << t;
        // At t = 1 this is 0.9 x -1.375 + 0.1 x 0.6 = -1.1775. For t = 8 the mix is that of t = 4,
        // since x stops at 3, but the amount in xmm0 is still multiplied by the full 8.
        const float mixed = q * v + (1.0f - q) * (0.3f * 2.0f);
        EXPECT_FLOAT_EQ(RecordFloat(r, 0x302C), mixed) << t;
        EXPECT_FLOAT_EQ(r.stub.Float(0), mixed * t) << t;
    }
    // A frame time of 0 makes every scaled amount 0.
    Values(0.0f, 0.0f);
    Exits({0x109CC70});
    Machine rise = Input(5);
    // Nothing is added for a frame without length, so xmm0 comes back exactly and no division by
    // the frame time may turn it into NaN.
    EXPECT_EQ(Run(0x109CC68, rise).stub.Float(0), rise.Float(0));
    Exits({0xC0276F});
    Machine tumble = Input(6);
    Record(tumble, Rbx, 0x4000, 0x100);
    EXPECT_EQ(Run(0xC02769, tumble).stub.Float(0, 3), 0.0f);
}

TEST_F(GeneratedStubs, ComicCameraCountsBlendsAndHeldCount) {
    InstallAll();
    Values(1.0f / 60.0f, 0.5f);
    Exits({0x177586E});
    Machine m = Input(1);
    Record(m, Rbx, 0x1000, 0);
    // Counts of frames grow by 1 / step: at 0.5 the 10 becomes 20, the 11 becomes 22, and 0 stays
    // 0.
    const std::int32_t counts[3] = {10, 11, 0};
    std::memcpy(Records() + 0x12E4, counts, 12);
    Runs r = Run(0x177585C, m);
    EXPECT_EQ(static_cast<std::uint32_t>(r.stub.gpr[Rdx]), 20u);
    EXPECT_EQ(static_cast<std::uint32_t>(r.stub.gpr[Rax]), 22u);
    EXPECT_EQ(static_cast<std::uint32_t>(r.stub.gpr[Rcx]), 0u);
    // The growth stops at 64 times, 10 x 64 = 640. Dividing by 0.01 would give 1000, and 0 or NaN
    // would have no usable quotient, so these steps end at the same limit.
    for (const float step : {0.0f, 0.01f, std::nanf("")}) {
        Both(0x1F7C600, step);
        r = Run(0x177585C, m);
        EXPECT_EQ(static_cast<std::uint32_t>(r.stub.gpr[Rdx]), 640u) << step;
    }

    // The blend factors: 0.2 at step 0.5, the correction consumed by the values' stub.
    Values(1.0f / 60.0f, 0.5f);
    float* corrections = Orvane::ComicCameraDetail::Corrections();
    Exits({0x1775B03});
    Machine blend = Input(2);
    blend.Broadcast(7, 0.2f);
    r = Run(0x1775AFD, blend);
    for (int lane = 0; lane < 4; ++lane) {
        // 1 - sqrt(0.8) is about 0.105573. Two frames with it keep 0.894427 squared, the 0.8 that
        // one frame of the game's 0.2 keeps.
        EXPECT_NEAR(r.stub.Float(2, lane), 1.0f - std::sqrt(0.8f), 1e-6f);
    }
    // The correction is the game's kept share over the new one, 0.8 / 0.894427, again about
    // 0.894427.
    EXPECT_NEAR(corrections[0], 0.8f / std::sqrt(0.8f), 1e-6f);
    ExpectSame(r, {0, Bit(2), 0, 0});
    Exits({0x17760A8});
    Machine values = Input(3);
    Record(values, Rbp, 0x2000, 0x400);
    // The place reads its values below rbp, at -0x230 and -0x250, so the register is moved far
    // enough for both to lie in the patterned bytes.
    values.gpr[Rbp] += 0x300;
    // This run also uses up the correction that the blend left behind. The two set by hand must
    // therefore follow it.
    const float before = RecordFloat(Run(0x17760A0, values), 0x2300 - 0x230, false);
    corrections[0] = 0.5f;
    corrections[1] = 0.25f;
    r = Run(0x17760A0, values);
    EXPECT_EQ(RecordFloat(r, 0x2300 - 0x230), before * 0.5f);
    EXPECT_EQ(RecordFloat(r, 0x2300 - 0x250), RecordFloat(r, 0x2300 - 0x250, false) * 0.25f);
    // A correction counts for one use and then returns to 1.0; otherwise it would scale the values
    // again on a frame without a blend.
    EXPECT_EQ(corrections[0], 1.0f);
    EXPECT_EQ(corrections[1], 1.0f);
    // Factors that are not strictly between 0 and 1 have no useful root, so they come back as
    // given and the stored correction stays. NaN needs its own test because it does not equal
    // itself.
    for (const float f : {1.0f, 0.0f, -0.5f, std::nanf("")}) {
        corrections[0] = 0.75f;
        const float out = Orvane::ComicCamera::Smooth(&corrections[0], f);
        EXPECT_TRUE(out == f || (std::isnan(out) && std::isnan(f))) << f;
        EXPECT_EQ(corrections[0], 0.75f);
    }

    // The move's count at step 0.25: the game's code behind the place on every fourth frame.
    Values(Thirtieth / 4, 0.25f);
    Exits({0x177838A, 0x17783A2});
    Machine held = Input(4);
    Record(held, R12, 0x3000, 0);
    const std::int32_t positive = 3;
    std::memcpy(Records() + 0x30A0, &positive, 4);
    std::vector<std::uint64_t> exits;
    std::vector<float> accumulated;
    // The accumulator goes 0.25, 0.5, 0.75 and then reaches 1.0, where exit 0 is taken and it
    // falls back to 0. Quarters are exact in a float, so the fourth frame hits it without drift.
    for (int i = 0; i < 8; ++i) {
        exits.push_back(Run(0x1778382, held).stub.exit);
        accumulated.push_back(Orvane::ComicCameraDetail::Accumulator());
    }
    EXPECT_EQ(exits, (std::vector<std::uint64_t>{1, 1, 1, 0, 1, 1, 1, 0}));
    EXPECT_EQ(accumulated[2], 0.75f);
    EXPECT_EQ(accumulated[3], 0.0f);
    const std::int32_t zero = 0;
    std::memcpy(Records() + 0x30A0, &zero, 4);
    r = Run(0x1778382, held);
    EXPECT_EQ(r.stub.exit, 0u);
    // A count of 0 goes straight to the game's code. Had the frame been added all the same, the
    // accumulator would show 0.25.
    EXPECT_EQ(Orvane::ComicCameraDetail::Accumulator(), 0.0f) << "left alone";
}

TEST_F(GeneratedStubs, MotionAdvanceLandsOnTheEnd) {
    InstallAll();
    Exits({0x8FB836});
    struct Case {
        std::int32_t position, step, end, d3c;
        std::int32_t advanced;
    };
    // The remainder is split into n equal steps, such as 10 over 3 giving 3, so that the last one
    // meets the end exactly. A negative step, a position past the end and a set marker keep the
    // game's advance.
    const Case cases[] = {
        {0, 4, 10, 0, 3}, // n = floor(2.5 + 0.5) = 3
        {8, 4, 9, 0, 1},  // less than half a step: the whole remainder
        {0, 4, 10, 1, 4}, // a set end marker: the game's own advance
        {0, -2, 10, 0, -2}, {12, 4, 10, 0, 4},
    };
    for (const Case& c : cases) {
        Machine m = Input(1);
        Record(m, Rcx, 0x1000, 0);
        std::memcpy(Records() + 0x103C, &c.d3c, 4);
        // Cast to 32 bits first, so that a negative step is not spread over the upper half of the
        // register: -2 becomes 0xFFFFFFFE there.
        m.gpr[Rax] = static_cast<std::uint32_t>(c.position);
        m.gpr[R15] = static_cast<std::uint32_t>(c.step);
        m.gpr[Rsi] = static_cast<std::uint32_t>(c.end);
        const Runs r = Run(0x8FB830, m);
        EXPECT_EQ(static_cast<std::int32_t>(r.stub.gpr[Rax]), c.position + c.advanced)
            << c.position << " " << c.step << " " << c.end;
        // The end marker is still in edx when the stub leaves, whichever way the advance was
        // chosen.
        EXPECT_EQ(static_cast<std::uint32_t>(r.stub.gpr[Rdx]), static_cast<std::uint32_t>(c.d3c));
    }
}

TEST_F(GeneratedStubs, RoomAndChangedBytesAreRefusedWithTheirLines) {
    // The second column is a room that must still be refused, the third the place whose byte is
    // changed. It need not be a unit's first place or the start of one: the comic camera's lies 6
    // bytes into its counts.
    const Refusal units[] = {
        {&Orvane::VellKick::Install, 39, 0x899DBB, "Orvane: no room for the vell kick's hook",
         "Orvane: the vell kick's sweep is not the expected code"},
        {&Orvane::FloatSpin::Install, 47, 0x8E731D,
         "Orvane: no room for the hook of Tiselle's turn in the air",
         "Orvane: Tiselle's turn in the air is not the expected code"},
        {&Orvane::CordBend::Install, 223, 0x14F7713,
         "Orvane: no room for the Himo chain's spring hook",
         "Orvane: the Himo chain's spring is not the expected code"},
        {&Orvane::CrowCircle::Install, 127, 0x112C81B, "Orvane: no room for the crow's hooks",
         "Orvane: the crow's code is not the expected code"},
        {&Orvane::LayoutClock::Install, 95, 0x13E5700,
         "Orvane: no room for the layout clock's hook",
         "Orvane: the layout clock's rounding is not the expected code"},
        {&Orvane::FrameWindows::Install, 1343, 0x861023,
         "Orvane: no room for the frame windows' hooks",
         "Orvane: the frame windows' code is not the expected code"},
        {&Orvane::WaterSplashes::Install, 191, 0x152A695,
         "Orvane: no room for the water splashes' hooks",
         "Orvane: Tiselle's water splashes are not the expected code"},
        {&Orvane::VellSlide::Install, 479, 0x8C2F63, "Orvane: no room for the vell slide's hooks",
         "Orvane: the vell slide's steering is not the expected code"},
        {&Orvane::MobFloat::Install, 1535, 0xC0275C,
         "Orvane: no room for the floating people's hooks",
         "Orvane: the floating people's rise or fall is not the expected code"},
        {&Orvane::ComicCamera::Install, 1023, 0x1775862,
         "Orvane: no room for the comic camera's hooks",
         "Orvane: the comic camera's counts are not the expected code"},
        {&Orvane::MotionEnds::Install, 127, 0x978380,
         "Orvane: no room for the hook of the motions' ends",
         "Orvane: the motions' events are not the expected code"},
    };
    for (const Refusal& u : units) {
        // A refusal leaves the code as it was, so the units can be tried one after another on the
        // same copies.
        ExpectRefused(u);
    }
}

} // namespace

} // namespace StubUnitsFile
