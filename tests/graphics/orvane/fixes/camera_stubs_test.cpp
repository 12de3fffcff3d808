// The generated-code units of the cameras, controls and effects: the field of view, the camera
// reach, the screen shake, the special cameras, the low energy alert and the effect emitter
// guard, each stub against the game's own code at its place, and the values the settings give.
#include <bit>
#include <cmath>
#include <limits>

#include <xbyak/xbyak.h>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/camera_reach.h"
#include "graphics/orvane/fixes/effect_emitter.h"
#include "graphics/orvane/fixes/field_of_view.h"
#include "graphics/orvane/fixes/low_energy_alert.h"
#include "graphics/orvane/fixes/screen_shake.h"
#include "graphics/orvane/fixes/special_cameras.h"
#include "graphics/orvane/fixes/stub_fixture.h"
#include "graphics/orvane/settings.h"

namespace CameraStubsFile {

namespace {

using namespace OrvaneTest;
using namespace Orvane;
using Hooks::StubCapacity;

constexpr std::uint32_t Bit(int reg) {
    return 1u << reg;
}
constexpr std::uint64_t AllFlags = ArithmeticFlags;
constexpr float Thirtieth = 1.0f / 30.0f;

// Game values and constants the places read.
constexpr std::uint64_t ReachConstant = 0x18C5EA8;
constexpr std::uint64_t ClockTimes = 0x1EFB100;
constexpr std::uint64_t KeepFieldOfView = 0x1EC3B20;
constexpr std::uint64_t AttackConstant = 0x18C6188;
constexpr std::uint64_t SecondConstant = 0x18B7C8C;
constexpr std::uint64_t TurnDamping = 0x1F7C7B0;
constexpr std::uint64_t SecondCamera = 0x1F30190;
constexpr std::uint64_t AlertConstant = 0x18B84B0;

// Where the shared records put the game objects.
constexpr std::uint64_t CameraAt = 0x1000; // a camera record (r15, rax)
constexpr std::uint64_t ViewAt = 0x2000;   // the view the field of view is copied into
constexpr std::uint64_t FrameAt = 0x3000;  // a stack frame for rbp
constexpr std::uint64_t StateAt = 0x4000;  // the second camera's object and record
constexpr std::uint64_t EffectAt = 0x6000; // an effect and its emitter

class CameraStubs : public TwoGames {
public:
    void SetUp() override {
        TwoGames::SetUp();
        Settings::Change([](Settings::Values& v) {
            v.frame_rate = 30;
            v.field_of_view = 100;
            v.screen_shake = 100;
            v.special_attack_camera_sensitivity = 100;
            v.panther_camera_sensitivity = 100;
            v.low_energy_alert_volume = 50;
        });
        Values(Thirtieth, 1.0f);
        Both(ReachConstant, 0.1f);
        Both(AttackConstant, 0.75f);
        Both(SecondConstant, 0.5f);
        Both(TurnDamping, 0.35f);
        Both(AlertConstant, 1.0f);
        Both(KeepFieldOfView, std::uint64_t{0});
        Both(SecondCamera, std::uint64_t{0});
    }
    void TearDown() override {
        Settings::Change([](Settings::Values& v) {
            const Settings::Values d;
            v.field_of_view = d.field_of_view;
            v.screen_shake = d.screen_shake;
            v.special_attack_camera_sensitivity = d.special_attack_camera_sensitivity;
            v.panther_camera_sensitivity = d.panther_camera_sensitivity;
            v.low_energy_alert_volume = d.low_energy_alert_volume;
        });
        FieldOfView::Set(100);
        ScreenShake::Set(100);
        SpecialCameras::SetSensitivity(100, 100);
        LowEnergyAlert::SetVolume(50);
        EffectEmitterDetail::Forget();
        TwoGames::TearDown();
    }
    void InstallAll() {
        auto& g = hooked.Generator();
        const std::uint64_t base = hooked.Base();
        ASSERT_TRUE(CameraReach::Install(base, g, StubCapacity));
        ASSERT_TRUE(EffectEmitter::Install(base, g, StubCapacity));
        ASSERT_TRUE(FieldOfView::Install(base, g, StubCapacity));
        ASSERT_TRUE(ScreenShake::Install(base, g, StubCapacity));
        ASSERT_TRUE(SpecialCameras::Install(base, g, StubCapacity));
        ASSERT_TRUE(LowEnergyAlert::Install(base, g, StubCapacity));
        EXPECT_FALSE(LoggedContains("Orvane:")) << Logged();
    }
    // Patterned floats in the records from `offset` on; the register points there.
    std::uint64_t Record(Machine& m, int reg, std::uint64_t offset, std::uint64_t bytes = 0x400) {
        for (std::uint64_t i = 0; i < bytes; i += 4) {
            const float v = static_cast<float>((offset + i) % 89) / 8.0f - 5.0f;
            std::memcpy(Records() + offset + i, &v, 4);
        }
        m.gpr[reg] = RecordAddress(offset);
        return m.gpr[reg];
    }
    Runs RunFrom(std::uint64_t place, std::vector<std::uint64_t> exits, const Machine& in) {
        Exits(exits);
        return Run(place, in);
    }
    // Only the hooked copy, where the game's own code would fault.
    Machine RunHooked(std::uint64_t place, std::vector<std::uint64_t> exits, const Machine& in) {
        Exits(exits);
        std::memcpy(shared, Records(), RecordBytes);
        return hooked_harness.Run(place, in);
    }
    // A camera record whose shake rotation is q and offset o.
    void Shake(const std::array<float, 4>& q, const std::array<float, 4>& o) {
        Put(CameraAt + 0x320, q);
        Put(CameraAt + 0x300, o);
    }
};

struct Stub {
    const char* name;
    std::uint64_t place;
    std::vector<std::uint64_t> exits;
    Changes changes;
    std::function<void(Machine&, CameraStubs&)> prepare;
};

TEST_F(CameraStubs, AtTheGamesOwnSettingsEveryStubEndsAsTheGamesCode) {
    InstallAll();
    const auto camera = [](int reg) {
        return [reg](Machine& m, CameraStubs& t) {
            t.Record(m, reg, CameraAt, 0x400);
            m.gpr[Rbp] = t.RecordAddress(FrameAt + 0x100);
        };
    };
    const Changes red{0, 0, 0, 0, true};
    const std::vector<Stub> stubs = {
        // The field of view's copy changes r14, xmm0 and the flags; at 100 % the camera's value
        // is written back as it was.
        {"field of view copy",
         0x15D93F9,
         {0x15D9403},
         {Bit(R14), Bit(0), 0, AllFlags},
         [](Machine& m, CameraStubs& t) {
             t.Record(m, R15, CameraAt);
             m.gpr[R14] = t.RecordAddress(ViewAt);
         }},
        // The projection's read, from a listed caller, a caller of a listed caller and others:
        // the flags and the two words it pushes.
        {"projection from 0x13ACE66",
         0x13ACE61,
         {0x13ACE66},
         {0, 0, 0, AllFlags, true},
         [](Machine& m, CameraStubs& t) { t.Record(m, Rsi, ViewAt); }},
        {"projection from 0x13ACE75",
         0x13ACE70,
         {0x13ACE75},
         {0, 0, 0, AllFlags, true},
         [](Machine& m, CameraStubs& t) { t.Record(m, Rsi, ViewAt); }},
        {"projection under 0x13AD15C",
         0x13AD157,
         {0x13AD15C},
         {0, 0, 0, AllFlags, true},
         [](Machine& m, CameraStubs& t) { t.Record(m, Rsi, ViewAt); }},
        {"projection under 0x13AD305",
         0x13AD300,
         {0x13AD305},
         {0, 0, 0, AllFlags, true},
         [](Machine& m, CameraStubs& t) { t.Record(m, Rsi, ViewAt); }},
        // The reach keeps xmm1's low float only, and pushes into the red zone.
        {"camera reach",
         0x155F037,
         {0x155F03F},
         {0, Bit(1), 0, 0, true},
         [](Machine& m, CameraStubs& t) {
             t.Record(m, R15, CameraAt);
             t.Put(CameraAt + 0x44, std::uint32_t{1});
         }},
        {"shake rotation 1",
         0x15DA384,
         {0x15DA38D},
         {0, Bit(0) | Bit(2), 0, AllFlags, true},
         camera(R15)},
        {"shake offset and test 1", 0x15DA47C, {0x15DA4AF}, red, camera(R15)},
        {"shake test 1", 0x15DA4A7, {0x15DA4AF}, {0, Bit(2), 0, 0}, camera(R15)},
        {"shake rotation 2",
         0x9D1979,
         {0x9D1981},
         {0, Bit(2) | Bit(3), 0, AllFlags, true},
         camera(Rax)},
        {"shake offset and test 2", 0x9D1A5F, {0x9D1A96}, red, camera(Rax)},
        {"shake test 2", 0x9D1A8F, {0x9D1A96}, {0, Bit(2), 0, 0}, camera(Rax)},
        {"shake amount", 0x15608A2, {0x15608AC}, {0, 0, Bit(0), 0, true}, camera(R15)},
        {"special attack turn", 0x156DEF9, {0x156DF01}, red, nullptr},
        {"second camera turn, no object", 0x8C95C5, {0x8C95CD}, {0, 0, 0, AllFlags, true}, nullptr},
        {"second camera turn, state 5",
         0x8C95C5,
         {0x8C95CD},
         {0, 0, 0, AllFlags, true},
         [](Machine&, CameraStubs& t) {
             const std::uint64_t object = t.RecordAddress(StateAt);
             const std::uint64_t record = t.RecordAddress(StateAt + 0x1000);
             t.Put(StateAt + 0x588, record);
             t.Put(StateAt + 0x1000 + 0x80, std::uint8_t{5});
             t.Put(StateAt + 0x1000 + 0x5E44, std::uint32_t{3});
             t.Both(SecondCamera, object);
         }},
        {"alert volume", 0x901D7F, {0x901D87}, red, nullptr},
        // With the game's result kept, the sound's hook changes nothing the game can see (below
        // rsp, the sound start's return address is the stub's).
        {"alert sound",
         0x14E33BD,
         {0x14E33C5},
         red,
         [](Machine& m, CameraStubs& t) { m.gpr[Rbp] = t.RecordAddress(FrameAt + 0x100); }},
        {"effect with an emitter",
         0x768D54,
         {0x768D5B, 0x768C86},
         {0, 0, 0, AllFlags},
         [](Machine& m, CameraStubs& t) {
             t.Record(m, Rax, EffectAt, 0x200);
             t.Put(EffectAt + 0x10, t.RecordAddress(EffectAt + 0x100));
         }},
    };
    for (const Stub& s : stubs) {
        for (const std::uint64_t flags : {std::uint64_t{0}, AllFlags & ~ZeroFlag}) {
            SCOPED_TRACE(testing::Message() << s.name << " flags " << flags);
            Both(SecondCamera, std::uint64_t{0});
            Machine in = Input(s.place ^ flags, flags);
            if (s.prepare) {
                s.prepare(in, *this);
            }
            const Runs runs = RunFrom(s.place, s.exits, in);
            ExpectSame(runs, s.changes);
        }
    }
}

TEST_F(CameraStubs, TheFieldOfViewIsScaledAndOnlyListedProjectionsSeeTheGamesValue) {
    InstallAll();
    FieldOfView::Set(120);
    EXPECT_FLOAT_EQ(FieldOfView::Factor(), 1.2f);
    Machine in = Input(1);
    Record(in, R15, CameraAt);
    in.gpr[R14] = RecordAddress(ViewAt);
    Put(CameraAt + 0x1D0, 60.0f);
    const Runs copy = RunFrom(0x15D93F9, {0x15D9403}, in);
    const float scaled = 60.0f * 1.2f;
    EXPECT_EQ(Get<float>(copy.stub_records, CameraAt + 0x1D0), scaled);
    EXPECT_EQ(Get<float>(copy.stub_records, ViewAt), 60.0f) << "the view gets the game's value";
    EXPECT_EQ(static_cast<std::uint32_t>(copy.stub.gpr[Rax]), std::bit_cast<std::uint32_t>(60.0f));
    EXPECT_EQ(FieldOfViewDetail::Scaled(), std::bit_cast<std::uint32_t>(scaled));
    EXPECT_EQ(FieldOfViewDetail::Unscaled(), std::bit_cast<std::uint32_t>(60.0f));

    // While the game's value at 0x1EC3B20 is set, nothing is scaled and the pair stays.
    Both(KeepFieldOfView, std::uint64_t{1} << 40);
    Put(CameraAt + 0x1D0, 50.0f);
    const Runs kept = RunFrom(0x15D93F9, {0x15D9403}, in);
    EXPECT_EQ(Get<float>(kept.stub_records, CameraAt + 0x1D0), 50.0f);
    EXPECT_EQ(FieldOfViewDetail::Scaled(), std::bit_cast<std::uint32_t>(scaled));
    Both(KeepFieldOfView, std::uint64_t{0});

    // The projection: the game's value again only for the listed callers and only for the
    // bit-exact scaled value.
    struct Case {
        std::uint64_t call, back;
        float read;
        bool restored;
    };
    const float next = std::nextafter(scaled, 100.0f);
    const Case cases[] = {
        {0x13ACE61, 0x13ACE66, scaled, true},  {0x13ACE61, 0x13ACE66, next, false},
        {0x13ACE70, 0x13ACE75, scaled, false}, {0x13AD157, 0x13AD15C, scaled, true},
        {0x13AD2E0, 0x13AD2E5, scaled, true},  {0x13AD2E0, 0x13AD2E5, 72.5f, false},
        {0x13AD300, 0x13AD305, scaled, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.back << " " << c.read);
        Machine p = Input(2);
        Record(p, Rsi, ViewAt);
        Put(ViewAt, c.read);
        const Runs r = RunFrom(c.call, {c.back}, p);
        for (int lane = 0; lane < 4; ++lane) {
            EXPECT_EQ(r.stub.Float(3, lane), c.restored ? 60.0f : c.read);
        }
        EXPECT_EQ(r.stub.gpr[Rax], p.gpr[Rax]);
        EXPECT_EQ(r.stub.gpr[Rcx], p.gpr[Rcx]);
    }

    // A new setting reaches the next run without a new install.
    FieldOfView::Set(80);
    Put(CameraAt + 0x1D0, 60.0f);
    const Runs narrower = RunFrom(0x15D93F9, {0x15D9403}, in);
    EXPECT_EQ(Get<float>(narrower.stub_records, CameraAt + 0x1D0), 60.0f * 0.8f);
}

TEST_F(CameraStubs, TheReachGrowsByThreeFrameTimesAtMostATenth) {
    InstallAll();
    struct Case {
        float t;
        float added;
    };
    const Case cases[] = {{Thirtieth, 0.1f},
                          {1.0f / 60.0f, 3.0f * (1.0f / 60.0f)},
                          {0.25f, 0.1f},
                          {std::numeric_limits<float>::quiet_NaN(), 0.1f},
                          {std::numeric_limits<float>::infinity(), 0.1f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        // The camera's clock is clock 2.
        Both(ClockTimes + 8, c.t);
        Both(ClockTimes + 4, 99.0f);
        Machine in = Input(3);
        Record(in, R15, CameraAt);
        Put(CameraAt + 0x44, std::uint32_t{2});
        in.SetFloat(0, 1.5f);
        const Runs r = RunFrom(0x155F037, {0x155F03F}, in);
        EXPECT_EQ(r.stub.Float(0), 1.5f + c.added);
        EXPECT_EQ(r.stub.gpr[Rcx], in.gpr[Rcx]);
        EXPECT_EQ(r.stub.gpr[Rdx], in.gpr[Rdx]);
        EXPECT_EQ(r.stub.Float(1), in.Float(1)) << "xmm1's low float kept";
        for (int byte = 4; byte < 32; ++byte) {
            EXPECT_EQ(r.stub.ymm[1][byte], 0) << "the rest of ymm1 cleared";
        }
    }
}

TEST_F(CameraStubs, ShakeScalesTheOffsetAndAmountAndBlendsTheRotation) {
    InstallAll();
    const std::array<float, 4> q{0.2f, -0.4f, 0.1f, 0.8f};
    const std::array<float, 4> o{1.0f, -2.0f, 3.0f, 0.5f};
    struct Out {
        std::array<float, 4> rotation, offset;
        float amount;
    };
    const auto run = [&](const std::array<float, 4>& rotation) {
        Out out{};
        Machine in = Input(4);
        in.gpr[R15] = RecordAddress(CameraAt);
        in.gpr[Rbp] = RecordAddress(FrameAt + 0x100);
        in.SetFloat(0, 4.0f);
        in.Broadcast(4, 0.0f);
        Shake(rotation, o);
        const Runs r1 = RunFrom(0x15DA384, {0x15DA38D}, in);
        const Runs r2 = RunFrom(0x15DA47C, {0x15DA4AF}, in);
        const Runs amount = RunFrom(0x15608A2, {0x15608AC}, in);
        for (int lane = 0; lane < 4; ++lane) {
            out.rotation[lane] = r1.stub.Float(1, lane);
            // The game added the offset it was given to xmm4; xmm2 holds the camera's again.
            out.offset[lane] = r2.stub.Float(4, lane) - in.Float(4, lane);
            EXPECT_EQ(r2.stub.Float(2, lane), o[lane]);
        }
        out.amount = Get<float>(amount.stub_records, FrameAt + 0x100 - 0x3C);
        EXPECT_EQ(Get<float>(amount.stub_records, FrameAt + 0x100 - 0x44), in.Float(3));
        // The second routine gives the same.
        Machine second = in;
        second.gpr[Rax] = RecordAddress(CameraAt);
        const Runs s1 = RunFrom(0x9D1979, {0x9D1981}, second);
        for (int lane = 0; lane < 4; ++lane) {
            EXPECT_EQ(s1.stub.Float(0, lane), out.rotation[lane]);
        }
        return out;
    };

    // 100 %: the game's own shake.
    Out full = run(q);
    for (int lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(full.rotation[lane], q[lane]);
        EXPECT_EQ(full.offset[lane], o[lane]);
    }
    EXPECT_EQ(full.amount, 4.0f);

    // 0 %: no rotation, no offset, no amount.
    ScreenShake::Set(0);
    Out none = run(q);
    EXPECT_EQ(none.rotation, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
    for (int lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(none.offset[lane], 0.0f);
    }
    EXPECT_EQ(none.amount, 0.0f);

    // 50 %: the normalised blend with no rotation.
    ScreenShake::Set(50);
    Out half = run(q);
    std::array<float, 4> blend{0.5f * q[0], 0.5f * q[1], 0.5f * q[2], 0.5f * q[3] + 0.5f};
    const float length = std::sqrt(blend[0] * blend[0] + blend[1] * blend[1] + blend[2] * blend[2] +
                                   blend[3] * blend[3]);
    for (int lane = 0; lane < 4; ++lane) {
        EXPECT_NEAR(half.rotation[lane], blend[lane] / length, 1e-6f) << lane;
        EXPECT_EQ(half.offset[lane], 0.5f * o[lane]);
    }
    EXPECT_EQ(half.amount, 2.0f);

    // A shake rotation that the blend cancels out, or none at all, is no rotation, not NaN.
    for (const std::array<float, 4> bad :
         {std::array<float, 4>{0.0f, 0.0f, 0.0f, -1.0f},
          std::array<float, 4>{std::nanf(""), 0.0f, 0.0f, 1.0f},
          std::array<float, 4>{std::numeric_limits<float>::infinity(), 0.0f, 0.0f, 1.0f}}) {
        EXPECT_EQ(run(bad).rotation, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}))
            << bad[0] << " " << bad[3];
    }

    // A new setting applies to the next frame.
    ScreenShake::Set(30);
    EXPECT_FLOAT_EQ(ScreenShakeDetail::Factor(), 0.3f);
    EXPECT_EQ(run(q).amount, 4.0f * 0.3f);
}

// The special cameras' turns, installed for the frame rate of the fixture's start.
class SpecialTurns : public CameraStubs {
protected:
    // The attack camera's turn of `turn`, and the second camera's.
    float Attack(float turn) {
        Machine in = Input(5);
        in.SetFloat(3, turn);
        return RunFrom(0x156DEF9, {0x156DF01}, in).stub.Float(3);
    }
    float Second(float turn) {
        Machine in = Input(6);
        in.SetFloat(0, turn);
        return RunFrom(0x8C95C5, {0x8C95CD}, in).stub.Float(0);
    }
    // The second camera's object with its record in `state` and `count`.
    void SecondState(std::uint8_t state, std::uint32_t count, bool record = true) {
        const std::uint64_t object = RecordAddress(StateAt);
        Put(StateAt + 0x588, record ? RecordAddress(StateAt + 0x1000) : std::uint64_t{0});
        Put(StateAt + 0x1000 + 0x80, state);
        Put(StateAt + 0x1000 + 0x5E44, count);
        Both(SecondCamera, object);
    }
};

TEST_F(SpecialTurns, SensitivitiesScaleTheTurnsAndThirtyFramesLeaveTheStepOut) {
    SpecialCameras::SetSensitivity(7, 7); // the install reads the settings again
    ASSERT_TRUE(SpecialCameras::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    EXPECT_EQ(SpecialCamerasDetail::FactorA(), 1.0f);
    // Written at 30: a later step factor of 0.5 changes nothing.
    Values(1.0f / 60.0f, 0.5f);
    EXPECT_EQ(Attack(2.0f), 2.0f * 0.75f);
    for (const auto& [percent, factor] : {std::pair{0u, 0.0f}, std::pair{200u, 2.0f},
                                          std::pair{250u, 2.0f}, std::pair{50u, 0.5f}}) {
        SpecialCameras::SetSensitivity(percent, 100);
        EXPECT_EQ(Attack(2.0f), 2.0f * 0.75f * factor) << percent;
    }
    // Factor B only in state 5 with a count; null pointers on the way just leave it out.
    SpecialCameras::SetSensitivity(100, 200);
    EXPECT_EQ(Second(4.0f), 2.0f) << "no object";
    SecondState(5, 1, false);
    EXPECT_EQ(Second(4.0f), 2.0f) << "no record";
    SecondState(4, 1);
    EXPECT_EQ(Second(4.0f), 2.0f) << "state 4";
    SecondState(5, 0);
    EXPECT_EQ(Second(4.0f), 2.0f) << "no count";
    SecondState(5, 9);
    EXPECT_EQ(Second(4.0f), 4.0f);
}

TEST_F(SpecialTurns, AboveThirtyTheTurnsFollowTheFramesShare) {
    Settings::Change([](Settings::Values& v) {
        v.frame_rate = 60;
        v.special_attack_camera_sensitivity = 250;
        v.panther_camera_sensitivity = 50;
    });
    ASSERT_TRUE(SpecialCameras::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    EXPECT_EQ(SpecialCamerasDetail::FactorA(), 2.0f);
    EXPECT_EQ(SpecialCamerasDetail::FactorB(), 0.5f);
    SpecialCameras::SetSensitivity(100, 50);
    Values(1.0f / 60.0f, 0.5f);
    Both(TurnDamping, 0.6f);
    EXPECT_EQ(Attack(2.0f), 2.0f * 0.75f * 0.5f) << "half the game's turn per frame";
    // turn x step x 0.65 / (1 - damping), in the stub's order.
    const float scaled = 4.0f * 0.5f * 0.5f / (1.0f - 0.6f) * 0.65f;
    EXPECT_EQ(Second(4.0f), scaled);
    SecondState(5, 2);
    EXPECT_EQ(Second(4.0f), scaled * 0.5f);
}

TEST_F(CameraStubs, TheAlertsVolumeAndItsBoostKeepTheSoundStartsResult) {
    GameCall extra;
    float boost_seen = 0.0f;
    extra.answer = [&boost_seen](GameCall& c) {
        std::memcpy(&boost_seen, reinterpret_cast<const void*>(c.registers[2]), 4);
        return std::uint64_t{0x1234};
    };
    hooked.GameFunction(0x66E550, &extra);
    InstallAll();
    struct Case {
        std::uint32_t percent;
        float volume;
        float boost;
    };
    const Case cases[] = {
        {50, 1.0f, 0.0f}, {100, 2.0f, 2.0f}, {75, 1.5f, 1.5f}, {0, 0.0f, 0.0f}, {150, 2.0f, 2.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        LowEnergyAlert::SetVolume(c.percent);
        EXPECT_EQ(LowEnergyAlertDetail::Volume(), c.volume);
        EXPECT_EQ(LowEnergyAlertDetail::Boost(), c.boost);
        const Runs volume = RunFrom(0x901D7F, {0x901D87}, Input(7));
        EXPECT_EQ(volume.stub.Float(0), c.volume);
        // The game's slot holds the boost: the extra call is made, with the unit's arguments.
        for (const bool matching : {true, false}) {
            Machine in = Input(8);
            in.gpr[Rbp] = RecordAddress(FrameAt + 0x100);
            Put(FrameAt + 0x100 - 0x1C, matching ? c.boost : 3.0f);
            const std::uint64_t calls = extra.calls;
            const Runs sound = RunFrom(0x14E33BD, {0x14E33C5}, in);
            // Below rsp only the return address of the sound start's call differs.
            ExpectSame(sound, {0, 0, 0, 0, true});
            EXPECT_EQ(static_cast<std::uint32_t>(sound.stub.gpr[Rax]),
                      static_cast<std::uint32_t>(in.gpr[R15] + 0x5A))
                << "the sound start's result";
            const bool called = matching && c.boost != 0.0f;
            ASSERT_EQ(extra.calls, calls + (called ? 1 : 0)) << matching;
            if (called) {
                EXPECT_EQ(extra.registers[0], static_cast<std::uint32_t>(in.gpr[R15]));
                EXPECT_EQ(static_cast<std::uint32_t>(extra.registers[1]), 12u);
                EXPECT_EQ(boost_seen, c.boost);
                EXPECT_EQ(static_cast<std::uint32_t>(extra.registers[3]), 1u);
                EXPECT_EQ(extra.registers[4], hooked.Running(0x182A37B));
            }
        }
    }
}

TEST_F(CameraStubs, EmitterlessEffectsAreSkippedCountedAndReportedOnce) {
    InstallAll();
    EffectEmitter::Report();
    EXPECT_FALSE(LoggedContains("skipped")) << "nothing skipped yet";
    // An effect with an emitter: cl from the emitter, on to the game's next instruction.
    Machine with = Input(9);
    Record(with, Rax, EffectAt, 0x200);
    Put(EffectAt + 0x10, RecordAddress(EffectAt + 0x100));
    Put(EffectAt + 0x100 + 0x71, std::uint8_t{0xA7});
    const Runs kept = RunFrom(0x768D54, {0x768D5B, 0x768C86}, with);
    EXPECT_EQ(kept.stub.exit, 0u);
    EXPECT_EQ(kept.stub.gpr[Rcx] & 0xFF, 0xA7u);
    EXPECT_EQ(kept.stub.gpr[Rax], RecordAddress(EffectAt + 0x100));

    // Three without: each skips to the next draw item; the last one's words are kept.
    const auto skip = [&](std::uint64_t words) {
        Machine in = Input(10);
        Record(in, Rax, EffectAt, 0x200);
        Put(EffectAt + 0x10, std::uint64_t{0});
        const std::uint64_t effect = RecordAddress(EffectAt + 0x300);
        for (std::uint64_t i = 0; i < 4; ++i) {
            Put(EffectAt + 0x300 + 8 * i, words + i);
        }
        Put(StackOffset + 0x70, effect);
        EXPECT_EQ(RunHooked(0x768D54, {0x768D5B, 0x768C86}, in).exit, 1u);
        return effect;
    };
    skip(0x100);
    skip(0x200);
    const std::uint64_t last = skip(0x0000000700000000ull);
    EXPECT_EQ(EffectEmitterDetail::Guard()->skipped, 3u);
    EffectEmitter::Report();
    const std::string line = LoggedLine("Orvane: the game's effects skipped");
    EXPECT_NE(line.find("<Warning>"), std::string::npos) << line;
    EXPECT_NE(line.find(fmt::format(
                  "skipped 3 draw items since the start, their effect's emitter at +0x10 gone; "
                  "the last effect {:#x}, in state 7, held 0x700000000 0x700000001 "
                  "0x700000002 0x700000003",
                  last)),
              std::string::npos)
        << line;
    EffectEmitter::Report();
    const auto count = [&] {
        std::size_t n = 0;
        const std::string all = Logged();
        for (std::size_t at = all.find("effects skipped"); at != std::string::npos;
             at = all.find("effects skipped", at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count(), 1u) << "no new skips, no line";

    // Above Warning no line, but the count reported moves on.
    auto& level =
        Common::Log::class_levels[static_cast<std::size_t>(Common::Log::Class::Render_Vulkan)];
    const Common::Log::Level was = level;
    level = Common::Log::Level::Error;
    skip(0x300);
    EffectEmitter::Report();
    level = was;
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(EffectEmitterDetail::Guard()->reported, 4u);
    EffectEmitter::Report();
    EXPECT_EQ(count(), 1u) << "the hidden skip is not reported later";
    skip(0x400);
    EffectEmitter::Report();
    EXPECT_EQ(count(), 2u);
    EXPECT_TRUE(LoggedContains("skipped 5 draw items")) << Logged();
}

TEST_F(CameraStubs, RoomAndChangedBytesAreRefusedWithTheirLines) {
    struct Unit {
        Refusal refusal;
        // One byte above the least room holds all of the unit's hooks (the others' least room
        // leaves out the redirect's own margin).
        bool fits;
    };
    const Unit units[] = {
        {{&CameraReach::Install, 127, 0x155F037,
          "Orvane: no room for the camera obstacle test's hook",
          "Orvane: the camera's obstacle test is not the expected code"},
         false},
        {{&FieldOfView::Install, 255, 0x15D93F9,
          "Orvane: no room for the hook of the field of view",
          "Orvane: the camera's field of view is not the expected code"},
         false},
        {{&ScreenShake::Install, 641, 0x15608A2,
          "Orvane: no room for the hooks of the screen shake",
          "Orvane: the cameras' shake is not the expected code"},
         true},
        {{&SpecialCameras::Install, 395, 0x8C95C5,
          "Orvane: no room for the hooks of the special cameras' turns",
          "Orvane: the special cameras' turns are not the expected code"},
         true},
        {{&LowEnergyAlert::Install, 633, 0x14E33BD,
          "Orvane: no room for the hooks of the low energy alert's sound",
          "Orvane: the low energy alert's sound is not the expected code"},
         true},
        {{&EffectEmitter::Install, 159, 0x768D54, "Orvane: no room for the effect emitters' guard",
          "Orvane: the effects' draw items are not the expected code"},
         false},
    };
    for (const Unit& u : units) {
        ExpectRefused(u.refusal);
        auto& g = hooked.Generator();
        g.reset();
        ASSERT_TRUE(
            u.refusal.install(hooked.Base(), g, u.fits ? u.refusal.least + 1 : StubCapacity))
            << u.refusal.no_room << "\n"
            << Logged();
        EXPECT_EQ(hooked.Bytes(u.refusal.place)[0], 0xE9);
    }
    EXPECT_EQ(EffectEmitterDetail::Guard() != nullptr, true);
}

} // namespace

} // namespace CameraStubsFile
