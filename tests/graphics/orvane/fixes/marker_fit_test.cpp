// The marker fit in the stand-in executable: the fifteen marker calls tag their records on the
// way to the game's routines, the routine entry leaves tagged records alone, the marker position
// scales about the centre, and the picture's share reaches the game's eight scale vectors once
// per change.
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "graphics/orvane/fixes/marker_fit.h"
#include "graphics/orvane/fixes/stub_fixture.h"

namespace {

using namespace OrvaneTest;
using Orvane::Hooks::StubCapacity;

constexpr std::uint64_t RoutineEntry = 0x13EBE60;
constexpr std::uint64_t PositionPlace = 0x1764D1C;
constexpr std::uint64_t PositionConstant = 0x1898280;
constexpr std::uint64_t Caller = 0x1D10000;
constexpr std::array<std::uint64_t, 8> Vectors{0x18972D0, 0x1897430, 0x1897650, 0x1897F10,
                                               0x1898160, 0x1898230, 0x1898310, 0x1898410};
constexpr std::array<std::uint64_t, 12> CallsOfA{0x17303EA, 0x173734F, 0x173F256, 0x175E13B,
                                                 0x17621C1, 0x1764E30, 0x1764F97, 0x17651D8,
                                                 0x17651E4, 0x17660EF, 0x1767B46, 0x176BA10};
constexpr std::array<std::uint64_t, 3> CallsOfB{0x17656C8, 0x1765C77, 0x1766009};

class MarkerFitTest : public TwoGames {
protected:
    void SetUp() override {
        TwoGames::SetUp();
        Orvane::MarkerFitDetail::Forget();
    }
    void TearDown() override {
        Orvane::MarkerFitDetail::Forget();
        TwoGames::TearDown();
    }
    void Install() {
        ASSERT_TRUE(Orvane::MarkerFit::Install(hooked.Base(), hooked.Generator(), StubCapacity))
            << Logged();
    }
    std::array<float, 4> Vector(std::uint64_t address) {
        return Peek<std::array<float, 4>>(hooked, address);
    }
    // A marker record in the shared records: its four tagged words set to `fill`.
    Machine WithRecord(std::uint64_t seed, int reg) {
        Machine in = Input(seed);
        for (const std::uint64_t offset : {0x08, 0x18, 0x28, 0x38}) {
            std::memcpy(Records() + 0x100 + offset, &seed, 4);
        }
        in.gpr[reg] = RecordAddress(0x100);
        return in;
    }
    std::uint32_t Word(const std::vector<std::uint8_t>& records, std::uint64_t offset) {
        std::uint32_t value;
        std::memcpy(&value, records.data() + 0x100 + offset, 4);
        return value;
    }
};

TEST_F(MarkerFitTest, TheMarkerCallsTagTheirRecordsOnTheWayToTheGamesRoutines) {
    Install();
    for (const bool a : {true, false}) {
        const auto& places = a ? std::vector<std::uint64_t>(CallsOfA.begin(), CallsOfA.end())
                               : std::vector<std::uint64_t>(CallsOfB.begin(), CallsOfB.end());
        for (const std::uint64_t place : places) {
            SCOPED_TRACE(place);
            EXPECT_EQ(hooked.Bytes(place)[0], 0xE9);
            Exits({place + 5});
            const Runs runs = Run(place, WithRecord(place, a ? Rsi : Rdx));
            // The call came back from the game's routine to the place's next instruction, with
            // every register as the game's own call leaves it (the return address it pushed
            // below the stack is the stub's).
            ExpectSame(runs, Changes{0, 0, 0, 0, true});
            for (const std::uint64_t offset : {0x08, 0x18, 0x28}) {
                EXPECT_EQ(Word(runs.game_records, offset), static_cast<std::uint32_t>(place));
                EXPECT_EQ(Word(runs.stub_records, offset), 0u);
            }
            EXPECT_EQ(Word(runs.stub_records, 0x38), Orvane::MarkerFit::Tag);
        }
    }
}

TEST_F(MarkerFitTest, TheRoutineLeavesTaggedRecordsAloneAndRunsForOthers) {
    Install();
    // A caller of the routine, so that its return lands on an exit.
    for (SyntheticGame* game : {&plain, &hooked}) {
        std::uint8_t* at = game->Bytes(Caller);
        at[0] = 0xE8;
        const auto rel = static_cast<std::int32_t>(RoutineEntry - (Caller + 5));
        std::memcpy(at + 1, &rel, 4);
    }
    Exits({Caller + 5});
    // Untagged: the game's routine runs (it answers its first argument).
    Machine in = WithRecord(7, Rsi);
    in.gpr[Rcx] = RecordAddress(0x200);
    Records()[0x200 + 0x0C] = 0x5A;
    Runs runs = Run(Caller, in);
    // The return address on the stack is each copy's own.
    ExpectSame(runs, Changes{0, 0, 0, ArithmeticFlags, true});
    EXPECT_EQ(runs.stub.gpr[Rax], in.gpr[Rdi]);
    EXPECT_EQ(runs.stub_records[0x200 + 0x0C], 0x5A);

    // Tagged: the byte at +0x0C is cleared and the routine answers 0 without running.
    const std::uint32_t tag = Orvane::MarkerFit::Tag;
    std::memcpy(Records() + 0x100 + 0x38, &tag, 4);
    runs = Run(Caller, in);
    EXPECT_EQ(runs.stub.exit, 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(runs.stub.gpr[Rax]), 0u);
    EXPECT_EQ(runs.stub_records[0x200 + 0x0C], 0);
    EXPECT_EQ(runs.game_records[0x200 + 0x0C], 0x5A);
    EXPECT_EQ(runs.stub.gpr[Rsp], runs.game.gpr[Rsp]);
    EXPECT_EQ(runs.stub.gpr[R15], runs.game.gpr[R15]);
    EXPECT_EQ(runs.stub.gpr[Rbp], runs.game.gpr[Rbp]);
}

TEST_F(MarkerFitTest, ThePositionScalesAboutTheCentreByThePicturesShare) {
    Install();
    Both(PositionConstant, std::array<float, 4>{2.0f, 4.0f, 8.0f, 0.5f});
    Exits({PositionPlace + 8});
    Machine in = Input(3);
    const std::array<float, 4> xmm0{100.0f, 60.0f, 16.0f, 1.5f};
    for (int lane = 0; lane < 4; ++lane) {
        in.SetFloat(0, xmm0[lane], lane);
    }
    // While the share is whole the stub adds the game's constant as the game does.
    Runs runs = Run(PositionPlace, in);
    ExpectSame(runs, {});

    Orvane::MarkerFit::SetPictureSize(0.5f, 0.8f);
    runs = Run(PositionPlace, in);
    ExpectSame(runs, Changes{0, 1u << 0});
    const std::array<float, 4> centre{0.0f, 40.0f, 0.0f, 0.0f};
    const std::array<float, 4> scale{2.0f, 1.25f, 1.0f, 1.0f};
    const std::array<float, 4> constant{2.0f, 4.0f, 8.0f, 0.5f};
    for (int lane = 0; lane < 4; ++lane) {
        const float sum = xmm0[lane] + constant[lane];
        EXPECT_FLOAT_EQ(runs.stub.Float(0, lane), (sum - centre[lane]) * scale[lane] + centre[lane])
            << lane;
        EXPECT_FLOAT_EQ(runs.game.Float(0, lane), sum);
    }
}

TEST_F(MarkerFitTest, TheShareReachesTheScaleVectorsOncePerChange) {
    Install();
    const std::array<float, 4> mark{-3.0f, -3.0f, -3.0f, -3.0f};
    for (const std::uint64_t address : Vectors) {
        Poke(hooked, address, mark);
    }
    // A 16:9 window: nothing changes.
    Orvane::MarkerFit::SetPictureSize(1.0f, 1.0f);
    for (const std::uint64_t address : Vectors) {
        EXPECT_EQ(Vector(address), mark);
    }
    EXPECT_EQ(Orvane::MarkerFitDetail::Scale()[0], 1.0f);

    Orvane::MarkerFit::SetPictureSize(0.7619048f, 1.0f);
    const std::array<float, 4> written{0.01f / 0.7619048f, 0.01f, 0.01f, 0.01f};
    for (const std::uint64_t address : Vectors) {
        EXPECT_EQ(Vector(address), written) << std::hex << address;
        Poke(hooked, address, mark);
    }
    EXPECT_FLOAT_EQ(Orvane::MarkerFitDetail::Scale()[0], 1.0f / 0.7619048f);
    EXPECT_FLOAT_EQ(Orvane::MarkerFitDetail::Scale()[1], 1.0f);
    // The same share every frame writes nothing more.
    Orvane::MarkerFit::SetPictureSize(0.7619048f, 1.0f);
    for (const std::uint64_t address : Vectors) {
        EXPECT_EQ(Vector(address), mark);
    }

    // Shares outside (0, 1] change nothing: no division by zero, no markers past the picture.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const auto& [x, y] : {std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.0f}, std::pair{-0.5f, 0.5f},
                               std::pair{1.5f, 1.0f}, std::pair{nan, 0.5f}, std::pair{0.5f, inf}}) {
        Orvane::MarkerFit::SetPictureSize(x, y);
        for (const std::uint64_t address : Vectors) {
            EXPECT_EQ(Vector(address), mark) << x << " " << y;
        }
        EXPECT_FLOAT_EQ(Orvane::MarkerFitDetail::Scale()[0], 1.0f / 0.7619048f) << x << " " << y;
        EXPECT_TRUE(std::isfinite(Orvane::MarkerFitDetail::Scale()[1]));
    }
}

TEST_F(MarkerFitTest, WithoutAnInstallTheShareChangesNothing) {
    const std::array<float, 4> mark{-3.0f, -3.0f, -3.0f, -3.0f};
    Poke(hooked, Vectors[0], mark);
    Orvane::MarkerFit::SetPictureSize(0.5f, 1.0f);
    EXPECT_EQ(Vector(Vectors[0]), mark);
    EXPECT_EQ(Orvane::MarkerFitDetail::Scale(), nullptr);

    // A changed place: refused, nothing written, and the share still changes nothing.
    const std::uint8_t kept = hooked.Bytes(CallsOfB[1])[2];
    hooked.Bytes(CallsOfB[1])[2] ^= 0x10;
    auto& g = hooked.Generator();
    EXPECT_FALSE(Orvane::MarkerFit::Install(hooked.Base(), g, StubCapacity));
    EXPECT_TRUE(LoggedContains("Orvane: the markers' code is not the expected code")) << Logged();
    EXPECT_EQ(g.getSize(), 0u);
    EXPECT_NE(hooked.Bytes(CallsOfA[0])[0], 0xE9);
    Orvane::MarkerFit::SetPictureSize(0.5f, 1.0f);
    EXPECT_EQ(Vector(Vectors[0]), mark);
    hooked.Bytes(CallsOfB[1])[2] = kept;

    // 3431 bytes of room are too few; one more is enough.
    EXPECT_FALSE(Orvane::MarkerFit::Install(hooked.Base(), g, 3431));
    EXPECT_TRUE(LoggedContains("Orvane: no room for the markers' hooks"));
    EXPECT_EQ(g.getSize(), 0u);
    EXPECT_TRUE(Orvane::MarkerFit::Install(hooked.Base(), g, 3432)) << Logged();
    Orvane::MarkerFit::SetPictureSize(0.5f, 1.0f);
    EXPECT_EQ(Vector(Vectors[0]), (std::array<float, 4>{0.02f, 0.01f, 0.01f, 0.01f}));
}

} // namespace
