// The timeline camera: its generated stubs against the game's own code, the camera node kept,
// and the sampling between whole frames.
#include <cmath>
#include <thread>

#include <xbyak/xbyak.h>

#include "graphics/orvane/fixes/stub_fixture.h"
#include "graphics/orvane/fixes/timeline.h"

namespace {

using namespace OrvaneTest;
using namespace Orvane;
using Hooks::StubCapacity;

constexpr std::uint64_t PlayerUpdate = 0x10F7320;
constexpr std::uint64_t Sampler = 0x14EFF80;
constexpr std::uint64_t CameraNode = 0x9CFA80;
constexpr std::uint64_t MainCamera = 0x1EC3B20;

struct NodeCall {
    std::uint64_t calls = 0, camera = 0, node = 0;
    float first[3] = {};
};

class TimelineRuns : public TwoGames {
protected:
    void SetUp() override {
        TwoGames::SetUp();
        TimelineDetail::Reset();
        // The frame-rate patch: its call from the player, its code, and the player's test.
        const std::uint8_t call[] = {0xE8, 0xFC, 0x6D, 0x41, 0xFF, 0x41, 0x80, 0xBC,
                                     0x24, 0xBC, 0x03, 0x00, 0x00, 0x00, 0x90};
        const std::uint8_t code[] = {0x8B, 0x05, 0x66, 0xCE, 0x9E, 0x01, 0x3B, 0x05,
                                     0x84, 0xE4, 0xA6, 0x01, 0x0F, 0x84, 0x42, 0x00};
        const std::uint8_t store[] = {0xC5, 0xFA, 0x11, 0x05, 0xCB, 0xE3, 0xA6, 0x01};
        for (SyntheticGame* g : {&plain, &hooked}) {
            std::memcpy(g->Bytes(0x10F741F), call, sizeof(call));
            std::memcpy(g->Bytes(0x50E220), code, sizeof(code));
            std::memcpy(g->Bytes(0x50E265), store, sizeof(store));
        }
        // The game's sampler and node application, recording what they were given.
        hooked.GameFunction(Hooks::Prologue(Sampler), &sampled);
        using namespace Xbyak::util;
        Xbyak::CodeGenerator c(128, hooked.Bytes(CameraNode));
        for (const std::uint8_t b : {0x55, 0x48, 0x89, 0xE5, 0x53}) {
            c.db(b);
        }
        c.mov(rax, reinterpret_cast<std::uint64_t>(&applied));
        c.inc(qword[rax]);
        c.mov(qword[rax + 8], rdi);
        c.mov(qword[rax + 16], rsi);
        c.test(rsi, rsi);
        Xbyak::Label none;
        c.jz(none);
        c.mov(ecx, dword[rsi + 0x10]);
        c.mov(dword[rax + 24], ecx);
        c.L(none);
        c.pop(rbx);
        c.pop(rbp);
        c.ret();
    }
    void TearDown() override {
        TimelineDetail::Reset();
        TwoGames::TearDown();
    }
    void Install() {
        ASSERT_TRUE(Timeline::Install(hooked.Base(), hooked.Generator(), StubCapacity));
        ASSERT_TRUE(LoggedContains("Orvane: event timelines sample between whole frames"))
            << Logged();
    }
    // A player in the shared records at `offset`, with items right after it.
    std::uint64_t Player(std::uint64_t offset, std::int32_t first, std::int32_t end,
                         std::int32_t current, std::uint64_t items = 2) {
        std::uint8_t* p = Records() + offset;
        const std::uint64_t begin = RecordAddress(offset + 0x400);
        const std::uint64_t stop = begin + 8 * items;
        std::memcpy(p + 0x388, &begin, 8);
        std::memcpy(p + 0x390, &stop, 8);
        for (std::uint64_t i = 0; i < items; ++i) {
            const std::uint64_t item = RecordAddress(offset + 0x2000 + 0x100 * i);
            std::memcpy(Records() + offset + 0x400 + 8 * i, &item, 8);
        }
        std::memcpy(p + 0x3A0, &first, 4);
        std::memcpy(p + 0x3A4, &end, 4);
        std::memcpy(p + 0x3B4, &current, 4);
        p[0x3BC] = 1;
        std::memcpy(shared + offset, p, 0x3C0);
        std::memcpy(shared + offset + 0x400, Records() + offset + 0x400, 8 * items);
        return RecordAddress(offset);
    }
    void Update(std::uint64_t player) {
        CallSetup s{};
        s.target = PlayerUpdate;
        s.arguments[0] = player;
        hooked.Call(s);
    }
    // The playing test's stub, with r12 = the player: confirms it for this thread.
    void Check(std::uint64_t player) {
        Exits({0x10F742E});
        Machine m = Input(9);
        m.gpr[R12] = player;
        hooked_harness.Run(0x10F7424, m);
    }
    float Sample(float time) {
        CallSetup s{};
        s.target = Sampler;
        s.xmm0 = std::bit_cast<std::uint32_t>(time);
        hooked.Call(s);
        return sampled.Float(0);
    }
    GameCall sampled;
    NodeCall applied;
};

TEST_F(TimelineRuns, StubsKeepTheGamesRegistersWhileNothingPlays) {
    Install();
    Both(0x1F7C638, 0.5f);
    struct Case {
        std::uint64_t place, back;
        int pointer;
        std::uint64_t flags;
    };
    const Case cases[] = {{0x10F77A7, 0x10F77B1, -1, AdjustFlag},
                          {0x10F7AC2, 0x10F7ACC, R9, ArithmeticFlags},
                          {0x10F8590, 0x10F8595, Rdi, ArithmeticFlags},
                          {0x10F19E1, 0x10F19EA, Rbx, ArithmeticFlags},
                          {0x10F255F, 0x10F2566, Rax, ArithmeticFlags},
                          {0x10F2601, 0x10F2608, Rcx, ArithmeticFlags},
                          {0x10F7424, 0x10F742E, R12, 0}};
    for (const Case& c : cases) {
        for (const std::uint64_t flags : {std::uint64_t{0}, ZeroFlag, ArithmeticFlags}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.place << " flags " << flags);
            Exits({c.back});
            Machine m = Input(c.place + flags, flags);
            if (c.pointer >= 0) {
                m.gpr[c.pointer] = RecordAddress(0x1000);
            }
            ExpectSame(Run(c.place, m), {0, 0, 0xFFFF, c.flags, true});
        }
    }
}

TEST_F(TimelineRuns, APlayingPlayersTimesGainTheFraction) {
    Install();
    const std::uint64_t player = Player(0x1000, 0, 60, 41);
    const std::uint64_t item = RecordAddress(0x1000 + 0x2000);
    const std::int32_t item_frame = 7;
    std::memcpy(shared + 0x1000 + 0x2000 + 0xB0, &item_frame, 4);
    Poke(hooked, 0x1EFB08C, 100u);
    Update(player);
    Check(player);
    EXPECT_EQ(Timeline::IsPlaying(), 1u);
    for (const auto& [fraction, hundredths] :
         {std::pair{0.9995f, 99u}, std::pair{0.5f, 50u}, std::pair{-0.25f, 0u},
          std::pair{std::nanf(""), 0u}, std::pair{0.0f, 0u}}) {
        Poke(hooked, 0x1F7C638, fraction);
        EXPECT_EQ(Timeline::PlayerFraction(), hundredths) << fraction;
        EXPECT_EQ(Timeline::ItemFraction(item), hundredths) << fraction;
        // Stub B: frame x 100 plus the hundredths.
        Exits({0x10F7ACC});
        Machine m = Input(1);
        m.gpr[Rax] = 2;
        m.gpr[R9] = RecordAddress(0x1000 + 0x2000);
        const Machine out = hooked_harness.Run(0x10F7AC2, m);
        EXPECT_EQ(static_cast<std::uint32_t>(out.gpr[Rax]), (2u + 7u) * 100u + hundredths);
        // Stub E: the item on the stack's top.
        Exits({0x10F2566});
        m.gpr[Rax] = RecordAddress(0x1000 + 0x2000);
        const Machine e = hooked_harness.Run(0x10F255F, m);
        EXPECT_EQ(static_cast<std::uint32_t>(e.gpr[Rax]), 700u + hundredths);
        EXPECT_EQ(e.gpr[Rsp], m.gpr[Rsp]);
        // Stub F: into edx.
        Exits({0x10F2608});
        m.gpr[Rcx] = RecordAddress(0x1000 + 0x2000);
        const Machine f = hooked_harness.Run(0x10F2601, m);
        EXPECT_EQ(static_cast<std::uint32_t>(f.gpr[Rdx]), 700u + hundredths);
        EXPECT_EQ(f.gpr[Rax], m.gpr[Rax]);
    }
    // Stub A: the change flag set on a frame the player is playing.
    Exits({0x10F77B1});
    Machine a = Input(2, ZeroFlag);
    a.gpr[R10] = 0;
    a.gpr[Rbx] = 0;
    EXPECT_EQ(hooked_harness.Run(0x10F77A7, a).gpr[Rbx] & 0xFF, 1u);
    // An item seen two frames ago gets nothing; the player still does.
    Poke(hooked, 0x1F7C638, 0.5f);
    Poke(hooked, 0x1EFB08C, 102u);
    Check(player);
    EXPECT_EQ(Timeline::ItemFraction(item), 0u);
    // Another thread has no current player.
    std::uint32_t elsewhere = 7;
    std::thread([&] { elsewhere = Timeline::PlayerFraction(); }).join();
    EXPECT_EQ(elsewhere, 0u);
}

TEST_F(TimelineRuns, SamplesBetweenWholeFramesOnlyForTheCurrentFrameInRange) {
    Install();
    Poke(hooked, 0x1F7C638, 0.5f);
    const std::uint64_t player = Player(0x1000, 0, 60, 41);
    Update(player);
    Check(player);
    EXPECT_EQ(Sample(41.0f), 41.5f);
    EXPECT_EQ(Sample(40.0f), 40.0f);
    EXPECT_TRUE(std::isnan(Sample(std::nanf(""))));
    Poke(hooked, 0x1F7C638, 0.9995f);
    EXPECT_EQ(Sample(41.0f), 41.999f);
    // End frame 41: not in range, no sample of frame 41 changes.
    const std::uint64_t ending = Player(0x8000, 0, 41, 41);
    Update(ending);
    Check(ending);
    EXPECT_EQ(Sample(41.0f), 41.0f);
    // A player that is not the one this thread updates is not confirmed.
    Update(player);
    Check(ending);
    EXPECT_EQ(Sample(41.0f), 41.0f);
}

TEST_F(TimelineRuns, ItemArraysBeyond512RecordNothingAndStampsArePruned) {
    Install();
    const std::uint64_t big = Player(0x1000, 0, 60, 41, 513);
    Update(big);
    EXPECT_EQ(TimelineDetail::ItemStamps(), 0u);
    const std::uint64_t most = Player(0x1000, 0, 60, 41, 512);
    Update(most);
    EXPECT_EQ(TimelineDetail::ItemStamps(), 512u);
    // More than 2048 stamped items: the old ones go at the next update.
    for (std::uint32_t i = 0; i < 4; ++i) {
        Poke(hooked, 0x1EFB08C, 10u * i);
        Update(Player(0x1000 + 0x8000 * (i + 1) % 0x20000, 0, 60, 41, 512));
    }
    EXPECT_LE(TimelineDetail::ItemStamps(), 2048u + 512u);
    // Bad arrays: a null begin, an end before the begin.
    std::memset(shared + 0x1000 + 0x388, 0, 8);
    TimelineDetail::Reset();
    Update(RecordAddress(0x1000));
    EXPECT_EQ(TimelineDetail::ItemStamps(), 0u);
}

TEST_F(TimelineRuns, TheMainCameraKeepsItsLastNode) {
    Install();
    const std::uint64_t camera_address = RecordAddress(0x1000);
    Poke(hooked, MainCamera, camera_address);
    const auto set_node = [&](std::uint64_t offset, float x, float y, float z) {
        const float first[3] = {x, y, z};
        std::memset(shared + offset, 0, 208);
        std::memcpy(shared + offset + 0x10, first, 12);
    };
    const auto apply = [&](std::uint64_t cam, std::uint64_t node) {
        CallSetup s{};
        s.target = CameraNode;
        s.arguments[0] = cam;
        s.arguments[1] = node;
        hooked.Call(s);
    };
    const std::uint64_t own = camera_address + 0x3C0;
    // The first unset own node: nothing saved yet, applied as it is (and saved).
    set_node(0x1000 + 0x3C0, 0, 0, 10);
    apply(camera_address, own);
    EXPECT_EQ(applied.node, own);
    // A node of the timeline becomes the saved one; the unset own node is replaced by it.
    set_node(0x4000, 1, 2, 3);
    apply(camera_address, RecordAddress(0x4000));
    EXPECT_EQ(applied.node, RecordAddress(0x4000));
    set_node(0x4000, 9, 9, 9);
    apply(camera_address, own);
    EXPECT_NE(applied.node, own);
    EXPECT_EQ(applied.first[0], 1.0f) << "the saved copy";
    // Another camera's node is applied unchanged and not saved.
    set_node(0x5000, 4, 5, 6);
    apply(RecordAddress(0x8000), RecordAddress(0x5000));
    EXPECT_EQ(applied.node, RecordAddress(0x5000));
    apply(camera_address, own);
    EXPECT_NE(applied.node, own);
    EXPECT_EQ(applied.first[0], 1.0f);
    // A null node passes through.
    apply(camera_address, 0);
    EXPECT_EQ(applied.node, 0u);
}

TEST_F(TimelineRuns, WithoutThePatchOnlyTheCameraNodeGoesIn) {
    std::memset(hooked.Bytes(0x50E265), 0, 8);
    ASSERT_TRUE(Timeline::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    EXPECT_TRUE(
        LoggedContains("Orvane: event timelines step in whole frames without a frame rate patch"));
    EXPECT_EQ(hooked.Bytes(CameraNode)[0], 0xE9);
    EXPECT_NE(hooked.Bytes(0x10F7AC2)[0], 0xE9);
    // With the patch but a changed player, the sampling is refused.
    TimelineDetail::Reset();
    std::memcpy(hooked.Bytes(0x50E265), plain.Bytes(0x50E265), 8);
    hooked.Bytes(0x10F8590)[0] = 0x90;
    EXPECT_FALSE(Timeline::InstallSampling(hooked.Base(), hooked.Generator(), StubCapacity));
    EXPECT_TRUE(LoggedContains("Orvane: the timeline player is not the expected code"));
    hooked.Bytes(0x10F8590)[0] = 0x03;
    EXPECT_FALSE(Timeline::InstallSampling(hooked.Base(), hooked.Generator(), 3071));
    EXPECT_TRUE(LoggedContains("Orvane: no room for the timeline player's hooks"));
}

} // namespace
