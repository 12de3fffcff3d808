// The camera, control and effect units whose hooks lead to host functions: the stick tilt, the
// mouse camera, the occlusion test and smoke and dust, called by the synthetic game's own code
// and compared with the game's functions, on records of the synthetic game's guest memory.
#include <bit>
#include <cmath>
#include <limits>

#include <xbyak/xbyak.h>

#include "graphics/orvane/fixes/field_of_view.h"
#include "graphics/orvane/fixes/mouse_camera.h"
#include "graphics/orvane/fixes/occlusion_test.h"
#include "graphics/orvane/fixes/quaternion.h"
#include "graphics/orvane/fixes/smoke_and_dust.h"
#include "graphics/orvane/fixes/stick_tilt.h"
#include "graphics/orvane/fixes/stub_fixture.h"
#include "graphics/orvane/photo/photo_ui.h"
#include "graphics/orvane/settings.h"
#include "input/controller.h"
#include "input/input_mouse.h"

namespace {

using namespace OrvaneTest;
using namespace Orvane;
using Hooks::StubCapacity;
using Rotation::Quat;

constexpr std::uint32_t Bit(int reg) {
    return 1u << reg;
}
// A host function in place of a game function may leave every register the calling convention
// lets a callee change; the stack below the caller's rsp is the callee's.
const Changes CalleeMay{Bit(Rcx) | Bit(Rdx) | Bit(Rsi) | Bit(Rdi) | Bit(R8) | Bit(R9) | Bit(R10) |
                            Bit(R11),
                        0xFFFF, 0, ArithmeticFlags, true};

// Game objects lie above the harness's rsp, out of reach of the host functions' stacks.
constexpr std::uint64_t ObjectAt = 0x31000;
constexpr std::uint64_t SecondAt = 0x33000;
constexpr std::uint64_t PlayersAt = 0x35000;
constexpr std::uint64_t CameraRecordAt = 0x37000;

std::int64_t g_now = 1'000'000'000;
std::int64_t FakeClock() {
    return g_now;
}

Quat Yaw(float a) {
    return {0.0f, std::sin(a / 2), 0.0f, std::cos(a / 2)};
}
Quat Pitch(float a) {
    return {std::sin(a / 2), 0.0f, 0.0f, std::cos(a / 2)};
}
Quat Roll(float a) {
    return {0.0f, 0.0f, std::sin(a / 2), std::cos(a / 2)};
}

using Floats = std::array<float, 4>;
// A quaternion's bits, for exact comparisons.
std::array<std::uint32_t, 4> Bits(const Quat& q) {
    return std::bit_cast<std::array<std::uint32_t, 4>>(q);
}

void ExpectQuat(const Quat& got, const Quat& want, float tolerance = 1e-6f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
    EXPECT_NEAR(got.w, want.w, tolerance);
}

class HostCameras : public TwoGames {
public:
    void SetUp() override {
        TwoGames::SetUp();
        StickTiltDetail::Reset();
        StickTiltDetail::SetClock(&FakeClock);
        PhotoUi::ResetForTests();
        Gyro(false);
        Input::TakeMouseDelta();
    }
    void TearDown() override {
        PhotoUi::ResetForTests();
        StickTiltDetail::SetClock(nullptr);
        StickTiltDetail::Reset();
        Gyro(false);
        FieldOfView::Set(100);
        Settings::Change([](Settings::Values& v) {
            const Settings::Values d;
            v.mouse_foot_horizontal = d.mouse_foot_horizontal;
            v.mouse_foot_vertical = d.mouse_foot_vertical;
            v.mouse_shift_horizontal = d.mouse_shift_horizontal;
            v.mouse_shift_vertical = d.mouse_shift_vertical;
            v.far_environment_detail = d.far_environment_detail;
            v.near_environment_detail = d.near_environment_detail;
            v.smoke_and_dust = d.smoke_and_dust;
        });
        TwoGames::TearDown();
    }
    std::uint64_t calls = 0;
    static void Gyro(bool on) {
        (*Input::GameControllers::GetInstance())[0]->gyro_available = on;
    }
    // The game calls the function at `call`; the run ends when it returns.
    Runs Call(std::uint64_t call, std::uint64_t rdi, std::uint64_t rsi = 0, std::uint64_t rdx = 0,
              std::uint64_t seed = 1) {
        Exits({call + 5});
        Machine in = Input(seed);
        in.gpr[Rdi] = rdi;
        in.gpr[Rsi] = rsi;
        in.gpr[Rdx] = rdx;
        return Run(call, in);
    }
    // The same as the game's run, except the registers `changes` allows and the record bytes
    // [offset, offset + size) of each range, which the unit is meant to change.
    void ExpectSameBut(Runs runs, const Changes& changes,
                       std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> ranges) {
        for (const auto& [offset, size] : ranges) {
            std::memcpy(runs.game_records.data() + offset, runs.stub_records.data() + offset, size);
        }
        ExpectSame(runs, changes);
    }
    // Mouse motion as the input code hands it on.
    static void Mouse(float x, float y) {
        Input::TakeMouseDelta();
        Input::AddMouseDelta(x, y);
    }
};

// The stick tilt: the menu tilt and comic page tilt, called from the game.
class StickTilts : public HostCameras {
public:
    static constexpr std::uint64_t MenuCall = 0x1397300;
    static constexpr std::uint64_t PageCall = 0x1777400;
    static constexpr std::uint64_t PadRecordOf = 0x1777480;
    void SetUp() override {
        HostCameras::SetUp();
        ASSERT_TRUE(StickTilt::Install(hooked.Base(), hooked.Generator(), StubCapacity));
        Both(0x1F1D860, std::uint64_t{0});
    }
    // A menu with its stick, largest tilt and orientation.
    std::uint64_t Menu(float sx, float sy, float largest, const Quat& q) {
        Put(ObjectAt + 0x100, std::array<float, 2>{sx, sy});
        Put(ObjectAt + 0x120, q);
        Put(ObjectAt + 0x184, largest);
        return RecordAddress(ObjectAt);
    }
    // The game's pad manager, answering a record with the stick (sx, sy).
    void PadManager(float sx, float sy, std::uint64_t routine = PadRecordOf) {
        const std::uint64_t table = RecordAddress(SecondAt + 0x800);
        Put(SecondAt, table);
        Put(SecondAt + 0x800 + 0x28, hooked.Running(routine));
        Put(SecondAt + 0x100 + 0x74, std::array<float, 2>{sx, sy});
        Both(0x1F1D860, RecordAddress(SecondAt));
        Both(0x1F1C340, std::uint64_t{0x0000000100000003});
    }
    static Quat Tilt(float sx, float sy, float k, const Quat& q) {
        const float a = k * sy, b = -k * sx;
        return Quat{a, 0.0f, b, std::sqrt(std::max(0.0f, 1.0f - a * a - b * b))} * q;
    }
};

TEST_F(StickTilts, TheMenusOrientationIsTiltedOnlyWhileTheGamesFunctionRuns) {
    const Quat q{0.1f, 0.2f, -0.3f, 0.9273618f};
    // The game's function copies what it sees to +0x140 and answers the menu.
    struct Case {
        const char* name;
        float sx, sy;
        std::uint64_t flag;
        bool gyro;
        bool tilted;
    };
    const Case cases[] = {
        {"tilted", 0.5f, -0.25f, 0x100, false, true},
        {"the flag set", 0.5f, -0.25f, 1, false, false},
        {"the stick at rest", 0.0f, 0.0f, 0, false, false},
        {"the gyro in use", 0.5f, -0.25f, 0, true, false},
        {"a NaN stick", std::nanf(""), 0.5f, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gyro(c.gyro);
        const std::uint64_t menu = Menu(c.sx, c.sy, 20.0f, q);
        const Runs r = Call(MenuCall, menu, c.flag);
        ExpectSameBut(r, CalleeMay, {{ObjectAt + 0x140, 16}});
        EXPECT_EQ(r.stub.gpr[Rax], menu) << "the game's result";
        const Quat seen = Get<Quat>(r.stub_records, ObjectAt + 0x140);
        const Quat after = Get<Quat>(r.stub_records, ObjectAt + 0x120);
        EXPECT_EQ(Bits(after), Bits(q)) << "put back";
        if (c.tilted) {
            ExpectQuat(seen, Tilt(c.sx, c.sy, std::sin(20.0f * 0.008726646f), q));
        } else {
            EXPECT_EQ(Bits(seen), Bits(q));
        }
    }
    // A full tilt of 180 degrees with the stick beyond 1: w is clamped to 0.
    Gyro(false);
    const Runs full = Call(MenuCall, Menu(0.8f, 0.8f, 180.0f, Quat{}), 0);
    ExpectQuat(Get<Quat>(full.stub_records, ObjectAt + 0x140), Quat{0.8f, 0.0f, -0.8f, 0.0f});
}

TEST_F(HostCameras, TiltsOfObjectsThatCannotBeReadAreLeftToTheGame) {
    // The game's functions, reading nothing of the objects: they answer the object plus one.
    for (const std::uint64_t function : {0x1397200, 0x17772A0}) {
        Xbyak::CodeGenerator c(64, hooked.Bytes(function));
        using namespace Xbyak::util;
        c.setSize(6);
        c.lea(rax, ptr[rdi + 1]);
        c.mov(r11, reinterpret_cast<std::uint64_t>(&calls));
        c.inc(qword[r11]);
        c.pop(function == 0x1397200 ? r14 : r15);
        c.pop(rbp);
        c.ret();
    }
    ASSERT_TRUE(StickTilt::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    // A stick at the pad manager, so that only the page itself is in the way.
    const std::uint64_t table = RecordAddress(SecondAt + 0x800);
    Put(SecondAt, table);
    Put(SecondAt + 0x800 + 0x28, hooked.Running(0x1777480));
    Put(SecondAt + 0x100 + 0x74, std::array<float, 2>{0.5f, 0.5f});
    std::memcpy(shared, Records(), RecordBytes);
    Poke(hooked, 0x1F1D860, RecordAddress(SecondAt));
    for (const std::uint64_t object :
         {std::uint64_t{0}, std::uint64_t{0x10}, RecordAddress(RecordBytes - 0x110),
          std::uint64_t{0xFFFFFFFFFFFFFFF0}}) {
        SCOPED_TRACE(object);
        EXPECT_EQ(StickTilt::MenuTilt(object, 0), object + 1);
        EXPECT_EQ(StickTilt::ComicTilt(object), object + 1);
    }
    EXPECT_EQ(calls, 8u);
}

TEST_F(StickTilts, TheComicPageTakesThePadManagersStickAndKeepsWhatTheGameWrote) {
    const Quat q = Yaw(0.4f);
    const std::uint64_t page = RecordAddress(ObjectAt);
    const float k = std::bit_cast<float>(0x3F5F1E63u);
    EXPECT_FALSE(StickTilt::RecentlyTilted()) << "no page yet";

    // No pad manager: the stick is at rest and the game's function runs as it is.
    Put(ObjectAt + 0xB0, q);
    Runs r = Call(PageCall, page);
    ExpectSame(r, CalleeMay);
    // The pad manager's function notes what it was asked at +0x90.
    const std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> asked{
        {SecondAt + 0x90, 8}};
    EXPECT_TRUE(StickTilt::RecentlyTilted());

    // The pad manager's record for (index 3, flag set): tilted while the function runs.
    PadManager(-0.5f, 0.75f);
    r = Call(PageCall, page);
    EXPECT_EQ(Get<std::uint32_t>(r.stub_records, SecondAt + 0x90), 3u);
    EXPECT_EQ(Get<std::uint8_t>(r.stub_records, SecondAt + 0x94), 1u);
    ExpectQuat(Get<Quat>(r.stub_records, ObjectAt + 0xD0), Tilt(-0.5f, 0.75f, k, q));
    EXPECT_EQ(Bits(Get<Quat>(r.stub_records, ObjectAt + 0xB0)), Bits(q));
    EXPECT_EQ(r.stub.gpr[Rax], page);
    // A page whose function writes its own orientation keeps it.
    Put(ObjectAt + 0xE0, std::uint8_t{1});
    Put(ObjectAt + 0xF0, Roll(0.3f));
    r = Call(PageCall, page);
    EXPECT_EQ(Bits(Get<Quat>(r.stub_records, ObjectAt + 0xB0)), Bits(Roll(0.3f)));
    Put(ObjectAt + 0xE0, std::uint8_t{0});
    // Beyond a full deflection w is 0.
    PadManager(1.0f, 1.0f);
    r = Call(PageCall, page);
    ExpectQuat(Get<Quat>(r.stub_records, ObjectAt + 0xD0), Tilt(1.0f, 1.0f, k, q));
    EXPECT_EQ(Tilt(1.0f, 1.0f, k, Quat{}).w, 0.0f);
    // With the gyro in use, or a pad function outside the game, or no record: untouched.
    Gyro(true);
    r = Call(PageCall, page);
    EXPECT_EQ(Bits(Get<Quat>(r.stub_records, ObjectAt + 0xD0)), Bits(q));
    ExpectSameBut(r, CalleeMay, asked);
    Gyro(false);
    for (const std::uint64_t routine :
         {std::uint64_t{0x100}, hooked.Running(Hooks::LinkBase + GameImageSize)}) {
        PadManager(0.5f, 0.5f);
        Put(SecondAt + 0x800 + 0x28, routine);
        r = Call(PageCall, page);
        ExpectSame(r, CalleeMay);
    }
    PadManager(0.5f, 0.5f, 0x497590); // a game function answering a null record
    r = Call(PageCall, page);
    ExpectSame(r, CalleeMay);

    // About 200 ms after the last page the mouse may turn the camera again.
    g_now += 200'000'000;
    EXPECT_TRUE(StickTilt::RecentlyTilted());
    g_now += 1;
    EXPECT_FALSE(StickTilt::RecentlyTilted());
}

// The mouse camera: the camera turn called from inside and outside the shift stretch, and the
// on-foot update.
class MouseTurns : public HostCameras {
public:
    static constexpr float Sensitivity = 2.5f; // 0.001 a count
    void SetUp() override {
        HostCameras::SetUp();
        Both(0x1F2CAC8, Sensitivity);
        Both(0x1F2CAC4, std::uint8_t{0});
        Both(0x1F2CAC5, std::uint8_t{0});
        Both(0x1F2F340, Quat{});
        Both(0x1EEEC80, RecordAddress(PlayersAt));
        Both(0x1F2F514, std::uint32_t{1});
        Both(0x1F2EF60, std::uint32_t{0});
        Both(0x1F2F510, std::uint32_t{0});
        Both(0x1F30620, std::uint64_t{0});
        Put(PlayersAt + 2304 + 0x710, std::uint8_t{1});
    }
    void Install() {
        ASSERT_TRUE(MouseCamera::Install(hooked.Base(), hooked.Generator(), StubCapacity));
        ASSERT_TRUE(LoggedContains("Orvane: the mouse turns the camera"));
    }
    // The camera turn called from `call` on q with the reference r; the turned quaternion.
    Quat TurnFrom(std::uint64_t call, const Quat& q, const Quat& r, Runs* runs = nullptr) {
        Put(ObjectAt, q);
        Put(ObjectAt + 0x10, r);
        const Runs got = Call(call, 6, RecordAddress(ObjectAt), RecordAddress(ObjectAt + 0x10));
        if (runs != nullptr) {
            *runs = got;
        }
        return Get<Quat>(got.stub_records, ObjectAt);
    }
    Quat Turn(const Quat& q, const Quat& r = Quat{}, Runs* runs = nullptr) {
        return TurnFrom(Outside, q, r, runs);
    }
    static constexpr std::uint64_t Outside = 0x155C000;
};

TEST_F(MouseTurns, TheTurnIsYawAndPitchWithinTheLimitReversedUpsideDown) {
    Install();
    // No motion: the game's turn alone, its result as it was.
    Runs r;
    const Quat q = Yaw(0.3f);
    ExpectQuat(Turn(q, Quat{}, &r), q, 0.0f);
    ExpectSame(r, CalleeMay);
    EXPECT_EQ(r.stub.gpr[Rax], 6u);

    // 100 counts right: a yaw of -0.1 in front of the reference; the result gets bit 0.
    Mouse(100.0f, 0.0f);
    ExpectQuat(Turn(Quat{}, Quat{}, &r), Yaw(-0.1f));
    EXPECT_EQ(r.stub.gpr[Rax], 7u);
    ExpectSameBut(r, {CalleeMay.gprs | Bit(Rax), 0xFFFF, 0, ArithmeticFlags, true},
                  {{ObjectAt, 16}});
    // Relative to a reference R: R (x) Yaw (x) conj(R) q.
    const Quat ref = Roll(0.5f);
    Mouse(100.0f, 0.0f);
    ExpectQuat(Turn(ref * Yaw(0.2f), ref), ref * Yaw(0.1f));

    // Pitch: up to 1.48 and no further; beyond it only back, and that in full.
    struct Case {
        float pitch, counts, expected;
    };
    const Case cases[] = {{1.4f, -200.0f, 1.48f},
                          {1.0f, -200.0f, 1.2f},
                          {1.6f, -100.0f, 1.6f},
                          {1.6f, 300.0f, 1.3f},
                          {-1.4f, 200.0f, -1.48f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        Mouse(0.0f, c.counts);
        ExpectQuat(Turn(Pitch(c.pitch)), Pitch(c.expected));
    }
    // Upside down relative to the reference the horizontal direction is reversed.
    const Quat upside{0.0f, 0.0f, 1.0f, 0.0f};
    Mouse(100.0f, 0.0f);
    ExpectQuat(Turn(upside), Yaw(0.1f) * upside);
    // The game's inversion bytes.
    Both(0x1F2CAC4, std::uint8_t{1});
    Both(0x1F2CAC5, std::uint8_t{1});
    Mouse(100.0f, 100.0f);
    ExpectQuat(Turn(Quat{}), Yaw(0.1f) * Pitch(0.1f));
}

TEST_F(MouseTurns, CallsFromTheShiftStretchTurnAboutTheCamerasOwnAxes) {
    Settings::Change([](Settings::Values& v) {
        v.mouse_shift_horizontal = 50;
        v.mouse_foot_horizontal = 200;
    });
    Install();
    const Quat q = Yaw(0.5f);
    const Quat world = Roll(0.25f);
    // From the stretch [0x1562700, 0x15664BE): the reference is the camera itself, the factors
    // the shift ones.
    for (const std::uint64_t call : {std::uint64_t{0x15626FB}, std::uint64_t{0x15664A0}}) {
        Mouse(100.0f, 0.0f);
        ExpectQuat(TurnFrom(call, q, world), q * Yaw(-0.05f));
    }
    // From its end and from elsewhere: the given reference and the foot factors.
    for (const std::uint64_t call : {std::uint64_t{0x15664B9}, MouseTurns::Outside}) {
        Mouse(100.0f, 0.0f);
        ExpectQuat(TurnFrom(call, q, world), world * Yaw(-0.2f) * Rotation::Conj(world) * q);
    }
}

TEST_F(MouseTurns, OnFootDropsTheRollAndTurnsTheCurrentCameraRecord) {
    Settings::Change([](Settings::Values& v) { v.mouse_foot_horizontal = 0; });
    Install();
    const Quat world = Yaw(0.5f);
    Both(0x1F2F340, world);
    // The on-foot camera: its orientation with a roll.
    const std::uint64_t camera = RecordAddress(ObjectAt);
    Put(ObjectAt + 0xC0, world * Yaw(0.3f) * Pitch(0.2f) * Roll(0.4f));
    Put(ObjectAt + 0x1CC, std::uint32_t{9});
    // The current camera record: eye 5 behind the target along z, up y.
    Put(CameraRecordAt + 0x110, std::array<float, 4>{0.0f, 0.0f, 5.0f, 7.0f});
    Put(CameraRecordAt + 0x120, std::array<float, 4>{0.0f, 0.0f, 0.0f, 8.0f});
    Put(CameraRecordAt + 0x130, std::array<float, 4>{0.0f, 1.0f, 0.0f, 9.0f});
    Put(CameraRecordAt + 0x2B4, std::uint32_t{1});
    Both(0x1F30620, RecordAddress(CameraRecordAt));
    // Horizontal motion turns nothing on foot at 0 %; vertical motion still pitches.
    Mouse(100.0f, -100.0f);
    Runs r = Call(0x1567C00, camera);
    ExpectSameBut(r, CalleeMay,
                  {{ObjectAt + 0xC0, 16}, {ObjectAt + 0x1CC, 4}, {CameraRecordAt + 0x110, 0x30}});
    EXPECT_EQ(r.stub.gpr[Rax], camera);
    ExpectQuat(Get<Quat>(r.stub_records, ObjectAt + 0xC0), world * Yaw(0.3f) * Pitch(0.3f));
    EXPECT_EQ(Get<std::uint32_t>(r.stub_records, ObjectAt + 0x1CC), 0u);
    // The record turns about the world's up and its own side: a pitch of 0.1.
    const auto eye = Get<Floats>(r.stub_records, CameraRecordAt + 0x110);
    const auto up = Get<Floats>(r.stub_records, CameraRecordAt + 0x130);
    // The world's up is y, the record's side x: a pitch of 0.1 about x.
    const std::array<float, 3> want_eye{0.0f, -5.0f * std::sin(0.1f), 5.0f * std::cos(0.1f)};
    const std::array<float, 3> want_up{0.0f, std::cos(0.1f), std::sin(0.1f)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(eye[i], want_eye[i], 5e-6f) << i;
        EXPECT_NEAR(up[i], want_up[i], 1e-6f) << i;
    }
    EXPECT_EQ(eye[3], 7.0f);
    EXPECT_EQ(up[3], 9.0f);
    EXPECT_EQ(Get<Floats>(r.stub_records, CameraRecordAt + 0x120),
              (Floats{0.0f, 0.0f, 0.0f, 8.0f}));
    // Blocked on foot: nothing turns and the settle word stays.
    Both(0x1F2F510, std::uint32_t{1});
    Mouse(0.0f, -100.0f);
    r = Call(0x1567C00, camera);
    EXPECT_EQ(Get<std::uint32_t>(r.stub_records, ObjectAt + 0x1CC), 9u);
}

TEST_F(MouseTurns, NothingTurnsWhileTheComicTiltedThePhotoMouseIsHeldOrControlIsOff) {
    Install();
    ASSERT_TRUE(StickTilt::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    const Quat q = Yaw(0.2f);
    // A comic page tilt within 200 ms: the motion is left for later.
    Put(ObjectAt + 0x200 + 0xB0, q);
    Call(0x1777400, RecordAddress(ObjectAt + 0x200));
    Mouse(100.0f, 0.0f);
    ExpectQuat(Turn(q), q, 0.0f);
    g_now += 200'000'001;
    ExpectQuat(Turn(q), Yaw(0.1f));
    // The photo mouse binding held in photo mode; held outside photo mode it does not count.
    PhotoUi::SetGame(hooked.Base());
    PhotoUi::SetMouseHeld(true);
    Mouse(100.0f, 0.0f);
    ExpectQuat(Turn(q), Yaw(0.1f));
    Poke(hooked, 0x1EE3105, std::uint8_t{1});
    Mouse(100.0f, 0.0f);
    ExpectQuat(Turn(q), q, 0.0f);
    PhotoUi::SetMouseHeld(false);
    ExpectQuat(Turn(q), Yaw(0.1f));
    // Control not allowed: the motion is taken and dropped.
    const auto blocked = [&](const std::function<void()>& block,
                             const std::function<void()>& undo) {
        block();
        Mouse(100.0f, 0.0f);
        ExpectQuat(Turn(q), q, 0.0f);
        undo();
        ExpectQuat(Turn(q), q, 0.0f);
    };
    blocked([&] { Both(0x1EEEC80, std::uint64_t{0}); },
            [&] { Both(0x1EEEC80, RecordAddress(PlayersAt)); });
    blocked([&] { Both(0x1F2EF60, std::uint32_t{2}); }, [&] { Both(0x1F2EF60, std::uint32_t{0}); });
    blocked([&] { Put(PlayersAt + 2304 + 0x710, std::uint8_t{0}); },
            [&] { Put(PlayersAt + 2304 + 0x710, std::uint8_t{1}); });
    // A player index far past the records, or records nowhere: no turn, no fault.
    blocked([&] { Both(0x1F2F514, std::uint32_t{0xFFFFFFFF}); },
            [&] { Both(0x1F2F514, std::uint32_t{1}); });
    blocked([&] { Both(0x1EEEC80, std::uint64_t{0xFFFFFFFFFFFFF000}); },
            [&] { Both(0x1EEEC80, RecordAddress(PlayersAt)); });
}

TEST_F(MouseTurns, BadValuesNeverPutANaNIntoTheCamera) {
    Install();
    const Quat q = Yaw(0.2f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN sensitivity, a NaN reference, a turned quaternion of no length.
    Both(0x1F2CAC8, nan);
    Mouse(100.0f, 0.0f);
    Runs r;
    ExpectQuat(Turn(q, Quat{}, &r), q, 0.0f);
    EXPECT_EQ(r.stub.gpr[Rax], 6u);
    Both(0x1F2CAC8, Sensitivity);
    Mouse(100.0f, 0.0f);
    ExpectQuat(Turn(q, Quat{nan, 0.0f, 0.0f, 1.0f}), q, 0.0f);
    Mouse(100.0f, 0.0f);
    ExpectQuat(Turn(Quat{0.0f, 0.0f, 0.0f, 0.0f}), Quat{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f);
    // On foot, an orientation of no length is left as it is.
    const std::uint64_t camera = RecordAddress(ObjectAt);
    Put(ObjectAt + 0xC0, Quat{0.0f, 0.0f, 0.0f, 0.0f});
    Put(ObjectAt + 0x1CC, std::uint32_t{9});
    Mouse(0.0f, -100.0f);
    r = Call(0x1567C00, camera);
    EXPECT_EQ(Get<std::uint32_t>(r.stub_records, ObjectAt + 0x1CC), 9u);
    // A camera record whose eye sits on its target, or with up along the view, keeps its place.
    for (const std::array<float, 4> eye : {std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f},
                                           std::array<float, 4>{0.0f, 2.0f, 0.0f, 0.0f}}) {
        Put(CameraRecordAt + 0x110, eye);
        Put(CameraRecordAt + 0x120, std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f});
        Put(CameraRecordAt + 0x130, std::array<float, 4>{0.0f, 1.0f, 0.0f, 0.0f});
        Put(CameraRecordAt + 0x2B4, std::uint32_t{1});
        Both(0x1F30620, RecordAddress(CameraRecordAt));
        Mouse(100.0f, 100.0f);
        ExpectQuat(Turn(Quat{}, Quat{}, &r), Yaw(-0.1f) * Pitch(-0.1f));
        EXPECT_EQ(Get<Floats>(r.stub_records, CameraRecordAt + 0x110), eye);
    }
    // A camera turn given quaternions nowhere: the game's result, no fault.
    Mouse(100.0f, 0.0f);
    EXPECT_EQ(Call(Outside, 6, 0x10, 0x20).stub.gpr[Rax], 6u);
}

// The occlusion test, answered for small boxes from the settings read at install.
class OcclusionTests : public HostCameras {
public:
    static constexpr std::uint64_t GameAnswer = 0x47;
    // Installs again with these detail settings, as a new start would.
    void Start(std::uint32_t far, std::uint32_t near) {
        Settings::Change([&](Settings::Values& v) {
            v.far_environment_detail = far;
            v.near_environment_detail = near;
        });
        std::memcpy(hooked.Bytes(0x13F80D0), plain.Bytes(0x13F80D0), 6);
        ASSERT_TRUE(OcclusionTest::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    }
    // A view projecting (x, y, z) to (x / z, y / z), and a box at depth 10 of the given size in
    // cells across and down, reaching `back` behind its centre.
    std::pair<std::uint64_t, std::uint64_t> Scene(float across, float down, float back = 0.0f) {
        std::array<float, 16> m{};
        m[0] = 1.0f;
        m[5] = 1.0f;
        m[11] = 1.0f;
        Put(ObjectAt + 0xCCB00 - 0xCC000, m);
        Put(SecondAt + 0x1D0, std::array<float, 3>{0.3f, -0.2f, 10.0f});
        Put(SecondAt + 0x1E0,
            std::array<float, 3>{across / 32.0f * 10.0f / 2.0f, down / 18.0f * 10.0f / 2.0f, back});
        return {RecordAddress(ObjectAt) - 0xCC000, RecordAddress(SecondAt)};
    }
    std::uint64_t Ask(std::pair<std::uint64_t, std::uint64_t> scene) {
        const Runs r = Call(0x13F8200, scene.first, scene.second);
        EXPECT_EQ(r.stub.gpr[Rbx], r.game.gpr[Rbx]);
        EXPECT_EQ(r.game.gpr[Rax] & 0xFF, GameAnswer);
        return r.stub.gpr[Rax] & 0xFF;
    }
};

TEST_F(OcclusionTests, SmallBoxesAreAnsweredFromTheDetailSettings) {
    struct Case {
        std::uint32_t fov, far, near;
        float across, down, back;
        std::uint64_t answer;
    };
    const Case cases[] = {
        {100, 100, 100, 1.5f, 1.5f, 0.0f, GameAnswer}, // nothing wider or farther
        {120, 100, 100, 1.5f, 1.5f, 0.0f, 0},          // wider: small boxes are left out
        {120, 100, 100, 3.0f, 1.5f, 0.0f, GameAnswer}, // three cells across
        {120, 100, 100, 1.5f, 3.0f, 0.0f, GameAnswer}, // three cells down
        {120, 150, 100, 3.0f, 3.0f, 0.0f, 1},          // farther detail: four cells kept
        {100, 150, 100, 3.0f, 3.0f, 0.0f, GameAnswer}, // not wider: two cells
        {100, 150, 100, 1.5f, 1.5f, 0.0f, 1},
        {80, 150, 100, 1.5f, 1.5f, 0.0f, 1},
        {120, 100, 150, 3.0f, 3.0f, 0.0f, 1}, // nearer detail, wider view
        {100, 100, 150, 1.5f, 1.5f, 0.0f, GameAnswer},
        {120, 150, 100, 1.5f, 1.5f, 10.0f, GameAnswer}, // a corner behind the camera
        {120, 150, 100, 1.5f, 1.5f, 20.0f, GameAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fov << " " << c.far << " " << c.near << " " << c.across
                                        << "x" << c.down << " " << c.back);
        Start(c.far, c.near);
        FieldOfView::Set(c.fov);
        EXPECT_EQ(Ask(Scene(c.across, c.down, c.back)), c.answer);
    }
    // What the game's own test sees when it is asked: the same registers as without the hook.
    Start(100, 100);
    FieldOfView::Set(100);
    const auto scene = Scene(1.5f, 1.5f);
    ExpectSame(Call(0x13F8200, scene.first, scene.second), CalleeMay);
    // Records that cannot be read, and matrices that project nowhere, go to the game.
    Start(150, 100);
    FieldOfView::Set(120);
    EXPECT_EQ(Ask({0, scene.second}), GameAnswer);
    EXPECT_EQ(Ask({scene.first, 0x20}), GameAnswer);
    EXPECT_EQ(Ask({0xFFFFFFFFFFFFFF00, scene.second}), GameAnswer);
    for (const float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        const auto s = Scene(1.5f, 1.5f);
        Put(ObjectAt + 0xCCB00 - 0xCC000, bad);
        EXPECT_EQ(Ask(s), GameAnswer) << bad;
    }
}

// Smoke and dust: the spawn is only hooked while the setting is off.
class SmokeRuns : public HostCameras {
public:
    std::uint32_t SpawnFrom(std::uint64_t call, std::uint32_t id) {
        const Runs r = Call(call, 0x11, 0x22, id);
        EXPECT_EQ(r.stub.gpr[Rbx], r.game.gpr[Rbx]);
        return static_cast<std::uint32_t>(r.stub.gpr[Rax]);
    }
};

TEST_F(SmokeRuns, TheSetsFilesSpawnNoEffectExceptFromTheKeptCaller) {
    // On: nothing hooked, nothing logged.
    ASSERT_TRUE(SmokeAndDust::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    EXPECT_EQ(hooked.Bytes(0x14A6990)[0], 0x55);
    EXPECT_EQ(hooked.Generator().getSize(), 0u);
    EXPECT_FALSE(LoggedContains("smoke")) << Logged();

    Settings::Change([](Settings::Values& v) { v.smoke_and_dust = false; });
    ASSERT_TRUE(SmokeAndDust::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    EXPECT_TRUE(LoggedContains("Orvane: smoke and dust are off: 309 effect files make no effect"))
        << Logged();
    const auto set = SmokeAndDust::Set();
    ASSERT_EQ(set.size(), 309u);
    EXPECT_EQ(set.front(), 0x02F68F76u);
    EXPECT_EQ(set.back(), 0xFFD4B8E5u);
    EXPECT_TRUE(std::is_sorted(set.begin(), set.end()));
    constexpr std::uint64_t Other = 0xD68140, Kept = 0xD68131;
    for (const std::uint32_t id : set) {
        ASSERT_EQ(SpawnFrom(Other, id), SmokeAndDust::NoEffect) << std::hex << id;
        ASSERT_EQ(SpawnFrom(Kept, id), id) << std::hex << id;
        for (const std::uint32_t near : {id - 1, id + 1}) {
            if (!std::binary_search(set.begin(), set.end(), near)) {
                ASSERT_EQ(SpawnFrom(Other, near), near) << std::hex << near;
            }
        }
    }
    for (const std::uint32_t id : {0x02F68F75u, 0xFFFFFFFFu, 0u, SmokeAndDust::NoEffect}) {
        EXPECT_EQ(SpawnFrom(Other, id), id) << std::hex << id;
    }
    ExpectSame(Call(Other, 0x11, 0x22, 0x1234), CalleeMay);
    ExpectSame(Call(Kept, 0x11, 0x22, set[5]), CalleeMay);
}

TEST_F(HostCameras, ChangedBytesAreRefusedWithTheirLines) {
    Settings::Change([](Settings::Values& v) { v.smoke_and_dust = false; });
    struct Unit {
        bool (*install)(std::uint64_t, Xbyak::CodeGenerator&, std::uint64_t);
        std::uint64_t place;
        const char* changed;
    };
    const Unit units[] = {
        {&MouseCamera::Install, 0x155BE10, "Orvane: the camera turn is not the expected code"},
        {&StickTilt::Install, 0x1397200, "Orvane: the menu tilt is not the expected code"},
        {&OcclusionTest::Install, 0x13F80D0,
         "Orvane: the game's occlusion test is not the expected code"},
        {&SmokeAndDust::Install, 0x14A6990,
         "Orvane: the effect spawn is not the expected code, so smoke and dust show"},
    };
    for (const Unit& u : units) {
        SCOPED_TRACE(u.changed);
        const std::size_t logged = Logged().size();
        hooked.Bytes(u.place)[2] ^= 0x40;
        EXPECT_FALSE(u.install(hooked.Base(), hooked.Generator(), StubCapacity));
        EXPECT_NE(Logged().find(u.changed, logged), std::string::npos) << Logged().substr(logged);
        hooked.Bytes(u.place)[2] ^= 0x40;
        // Too little room is refused the same way, and nothing is hooked.
        EXPECT_FALSE(u.install(hooked.Base(), hooked.Generator(), hooked.Generator().getSize()));
        EXPECT_NE(hooked.Bytes(u.place)[0], 0xE9);
    }
    // The second place of a two-place unit: the first stays hooked.
    hooked.Bytes(0x17772A0)[2] ^= 0x40;
    EXPECT_TRUE(MouseCamera::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    EXPECT_FALSE(StickTilt::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    EXPECT_TRUE(LoggedContains("Orvane: the comic page's tilt is not the expected code"));
    EXPECT_EQ(hooked.Bytes(0x1397200)[0], 0xE9);
    // The on-foot camera changed: the camera turn stays in and the unit still answers true.
    std::memcpy(hooked.Bytes(0x155BE10), plain.Bytes(0x155BE10), 6);
    std::memcpy(hooked.Bytes(0x1567BD0), plain.Bytes(0x1567BD0), 6);
    hooked.Bytes(0x1567BD0)[2] ^= 0x40;
    EXPECT_TRUE(MouseCamera::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    EXPECT_TRUE(LoggedContains("Orvane: the camera on foot is not the expected code"));
    EXPECT_EQ(hooked.Bytes(0x155BE10)[0], 0xE9);
}

} // namespace
