// The units whose hooks call host functions: part hits, the sound pre-delay, motion ends,
// scripted moves and crowd reach, on records of the synthetic game's guest memory.
#include <cmath>

#include <xbyak/xbyak.h>

#include "core/memory.h"
#include "graphics/hooks/fixes/stub_fixture.h"
#include "graphics/orvane/fixes/crowd_reach.h"
#include "graphics/orvane/fixes/motion_ends.h"
#include "graphics/orvane/fixes/part_hits.h"
#include "graphics/orvane/fixes/scripted_moves.h"
#include "graphics/orvane/fixes/sound_delay.h"

namespace {

using namespace OrvaneTest;
using namespace Orvane;
using Hooks::StubCapacity;

class HostUnits : public TwoGames {
protected:
    void SetUp() override {
        TwoGames::SetUp();
        PartHitsDetail::Reset();
        MotionEndsDetail::Reset();
        ScriptedMovesDetail::Reset();
        Values(1.0f / 60.0f, 0.5f);
    }
    void TearDown() override {
        CrowdReachDetail::SetScale(0.0f);
        TwoGames::TearDown();
    }
    Pair Call(std::uint64_t target, std::uint64_t rdi, std::uint64_t rsi = 0, float xmm0 = 0.0f) {
        CallSetup s{};
        s.target = target;
        s.arguments[0] = rdi;
        s.arguments[1] = rsi;
        s.arguments[2] = 0xD2;
        s.arguments[3] = 0xC3;
        s.arguments[4] = 0x84;
        s.xmm0 = std::bit_cast<std::uint32_t>(xmm0);
        return hooked.Call(s);
    }
    void Frame(std::uint32_t frame) {
        Poke(hooked, 0x1F302E4, frame);
    }
    template <typename T>
    static void Put(std::uint8_t* record, std::uint64_t offset, const T& value) {
        std::memcpy(record + offset, &value, sizeof(T));
    }
};

// Part hits: the game's routine writes a fresh result each time it runs.
class PartHitRuns : public HostUnits {
protected:
    void SetUp() override {
        HostUnits::SetUp();
        routine.answer = [](GameCall& c) {
            const std::uint64_t q = c.registers[1];
            std::uint64_t result;
            std::memcpy(&result, reinterpret_cast<void*>(q + 0x68), 8);
            ++result;
            std::memcpy(reinterpret_cast<void*>(q + 0x68), &result, 8);
            return std::uint64_t{0};
        };
        hooked.GameFunction(Hooks::Prologue(0xBB6080), &routine);
        ASSERT_TRUE(PartHits::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    }
    // A p with the part considered and a q whose list holds the mark.
    std::pair<std::uint64_t, std::uint64_t> Pair(std::uint64_t other, bool mark = true) {
        auto* p = arena.Take(0x600);
        p[0x5A0] = 1;
        auto* q = arena.Take(0x70);
        auto* first = arena.Take(0x10);
        auto* second = arena.Take(0x10);
        Put(first, 0, std::uint32_t{7});
        Put(first, 8, arena.Address(second));
        Put(second, 0, mark ? std::uint32_t{0x421F6479} : std::uint32_t{8});
        Put(q, 8, arena.Address(first));
        Put(q, 0x10, other);
        return {arena.Address(p), arena.Address(q)};
    }
    // Runs one call per frame at the step; answers which frames ran the game's routine.
    std::vector<bool> Frames(std::pair<std::uint64_t, std::uint64_t> pq, float step, int n,
                             std::uint32_t start = 10) {
        Poke(hooked, 0x1F7C600, step);
        std::vector<bool> ran;
        for (int i = 0; i < n; ++i) {
            Frame(start + i);
            const std::uint64_t before = routine.calls;
            Call(0xBB6080, pq.first, pq.second);
            ran.push_back(routine.calls != before);
        }
        return ran;
    }
    GameCall routine;
};

TEST_F(PartHitRuns, RunsOncePerWholeStepAndReusesTheResultBetween) {
    const auto pq = Pair(5);
    EXPECT_EQ(Frames(pq, 0.5f, 6), (std::vector<bool>{true, false, true, false, true, false}));
    std::uint64_t result;
    std::memcpy(&result, reinterpret_cast<void*>(pq.second + 0x68), 8);
    EXPECT_EQ(result, 3u) << "the last result handed back between runs";
    // 40 fps: 0.75 reuse, 1.5 run, 1.25 run, 1.0 run, 0.75 reuse.
    const auto forty = Pair(6);
    EXPECT_EQ(Frames(forty, 0.75f, 6, 100),
              (std::vector<bool>{true, false, true, true, true, false}));
    // Seen again after two frames or more: runs at once and counts from 0.
    EXPECT_EQ(Frames(forty, 0.5f, 3, 108), (std::vector<bool>{true, false, true}));
    // Another call in the same frame reuses unless that frame ran.
    Frame(200);
    const auto same = Pair(7);
    Call(0xBB6080, same.first, same.second);
    const std::uint64_t calls = routine.calls;
    Call(0xBB6080, same.first, same.second);
    EXPECT_EQ(routine.calls, calls + 1) << "its applied frame is this one";
}

TEST_F(PartHitRuns, OtherHitsPassStraightThroughAndAThirtyThirdReplacesTheOldest) {
    const auto plain = Pair(1, false);
    EXPECT_EQ(Frames(plain, 0.5f, 3), (std::vector<bool>{true, true, true}));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> triples;
    for (int i = 0; i < 33; ++i) {
        triples.push_back(Pair(100 + i));
    }
    Poke(hooked, 0x1F7C600, 0.5f);
    Frame(1);
    for (int i = 0; i < 32; ++i) {
        Call(0xBB6080, triples[i].first, triples[i].second);
    }
    Frame(2);
    Call(0xBB6080, triples[32].first, triples[32].second); // takes the first entry
    std::uint64_t before = routine.calls;
    Call(0xBB6080, triples[1].first, triples[1].second);
    EXPECT_EQ(routine.calls, before) << "still tracked: reused";
    Call(0xBB6080, triples[0].first, triples[0].second);
    EXPECT_EQ(routine.calls, before + 1) << "replaced: runs afresh";
    // A q whose list runs in a circle, or a null p, is the game's own business.
    const auto loop = Pair(9, false);
    std::uint64_t head;
    std::memcpy(&head, reinterpret_cast<void*>(loop.second + 8), 8);
    std::memcpy(reinterpret_cast<void*>(head + 8), &head, 8);
    before = routine.calls;
    Call(0xBB6080, loop.first, loop.second);
    Call(0xBB6080, 0, loop.second);
    EXPECT_EQ(routine.calls, before + 2);
}

// Records in memory of their own, checked once so that the check remembers their stretch: a
// later call must not take that stretch as still usable once the guest gave the memory back,
// nor a readable stretch as writable. Either mistake reads or writes where nothing is.
TEST_F(PartHitRuns, RecordsGivenBackOrOnlyReadableAfterACheckPassStraightThrough) {
    auto& memory = Core::MemoryManager::Instance();
    const auto records = [&](Core::MemoryProt prot) {
        Core::VAddr at = 0;
        EXPECT_EQ(memory.MapMemory(&at, {.size = 0x4000,
                                         .prot = Core::MemoryProt::CpuReadWrite,
                                         .type = Core::VirtualAreaType::Flexible}),
                  0);
        auto* bytes = reinterpret_cast<std::uint8_t*>(at);
        bytes[0x5A0] = 1;
        Put(bytes, 0x1008, at + 0x2000);
        Put(bytes, 0x1010, std::uint64_t{5});
        Put(bytes, 0x2000, std::uint32_t{0x421F6479});
        if (prot != Core::MemoryProt::CpuReadWrite) {
            EXPECT_EQ(memory.Protect(at, 0x4000, prot), 0);
        }
        return std::pair{at, at + 0x1000};
    };
    Poke(hooked, 0x1F7C600, 0.5f);
    Frame(300);
    const auto given_back = records(Core::MemoryProt::CpuReadWrite);
    Call(0xBB6080, given_back.first, given_back.second);
    ASSERT_EQ(memory.UnmapMemory(given_back.first, 0x4000), 0);
    std::uint64_t before = routine.calls;
    routine.answer = [](GameCall&) { return std::uint64_t{0}; }; // q is gone: no result
    Call(0xBB6080, given_back.first, given_back.second);
    EXPECT_EQ(routine.calls, before + 1) << "the game's own business";

    const auto readable = records(Core::MemoryProt::CpuRead);
    before = routine.calls;
    Call(0xBB6080, readable.first, readable.second);
    Call(0xBB6080, readable.first, readable.second);
    EXPECT_EQ(routine.calls, before + 2) << "a result cannot be written there";
    EXPECT_EQ(memory.UnmapMemory(readable.first, 0x4000), 0);
}

TEST_F(HostUnits, ThePreDelayStartsEarlierButNeverInThePast) {
    GameCall routine;
    hooked.GameFunction(Hooks::Prologue(0x6765F0), &routine);
    ASSERT_TRUE(SoundDelay::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    struct Case {
        float step, delay, passed;
    };
    const Case cases[] = {{1.0f, 0.25f, 0.25f},
                          {0.5f, 0.25f, 0.25f - 1.0f / 30.0f},
                          {0.5f, 0.01f, 0.0f}, // the offset would make it negative
                          {0.5f, -0.5f, -0.5f - 1.0f / 30.0f}};
    for (const Case& c : cases) {
        Poke(hooked, 0x1F7C600, c.step);
        Call(0x6765F0, 0x1234, 0x5678, c.delay);
        EXPECT_NEAR(routine.Float(0), c.passed, 1e-7f) << c.step << " " << c.delay;
        const float offset = (1.0f - c.step) * 2.0f / -30.0f;
        EXPECT_EQ(routine.Float(1), offset);
        EXPECT_EQ(routine.registers[0], 0x1234u);
        EXPECT_EQ(routine.registers[1], 0x5678u);
        EXPECT_EQ(routine.registers[2], 0xD2u);
        EXPECT_EQ(routine.registers[3], 0xC3u);
        EXPECT_EQ(routine.registers[4], 0x84u);
    }
    hooked.Bytes(0x6765F0)[0] = 0xE9;
    EXPECT_FALSE(SoundDelay::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    EXPECT_TRUE(LoggedContains("Orvane: the sounds' pre-delay is not the expected code"));
}

// Motion ends: a watched character with one motion player, its slot 0 and its motion data.
class MotionRuns : public HostUnits {
protected:
    void SetUp() override {
        HostUnits::SetUp();
        hooked.GameFunction(Hooks::Prologue(0x13CDF30), &play);
        hooked.GameFunction(Hooks::Prologue(0x90D250), &events);
        hooked.GameFunction(Hooks::Prologue(0x978380), &events1);
        hooked.GameFunction(Hooks::Prologue(0x90D380), &events2);
        dispatch.answer = [this](GameCall& c) {
            dispatched.push_back(static_cast<std::int32_t>(c.registers[0]));
            EXPECT_FALSE(MotionEndsDetail::Locked()) << "dispatched outside the lock";
            EXPECT_EQ(c.Float(0), 0.0f);
            return std::uint64_t{0};
        };
        hooked.GameFunction(0x14E1580, &dispatch);
        ASSERT_TRUE(MotionEnds::Install(hooked.Base(), hooked.Generator(), StubCapacity));
        watched = arena.Take(0x500);
        character = arena.Take(0x100);
        player = arena.Take(0x100);
        slots = arena.Take(0x20);
        slot = arena.Take(0x60);
        node = arena.Take(0x20);
        data = arena.Take(0x50);
        Put(watched, 0x478, arena.Address(character));
        Put(character, 0x70, arena.Address(player));
        Put(player, 0x38, arena.Address(slots));
        Put(player, 0x40, 1.5f);
        const auto array = arena.Take<std::uint64_t>(16);
        array[0] = arena.Address(slot);
        Put(slots, 0x08, arena.Address(array));
        Put(slots, 0x10, arena.Address(array) + 8);
        Put(slot, 0x28, arena.Address(node));
        Put(slot, 0x4C, 2.0f);
        Put(node, 0x18, arena.Address(data));
        const std::int32_t rule[4] = {0, 3, 10, 5}; // +0x38 .. +0x44
        std::memcpy(data + 0x38, rule, 16);
        Poke(hooked, 0x1F30190, arena.Address(watched));
    }
    // An event source of the watched character with pending events.
    std::uint8_t* Source(std::uint64_t key, std::initializer_list<std::int32_t> pending) {
        auto* s = arena.Take(0x5C40);
        auto* object = arena.Take(0x480);
        Put(object, 0x478, arena.Address(character));
        Put(s, 0x210, arena.Address(object));
        Put(s, 0x4FB0, key);
        auto* list = arena.Take<std::int32_t>(4 * pending.size() + 4);
        std::copy(pending.begin(), pending.end(), list);
        Put(s, 0x5C20, arena.Address(list));
        Put(s, 0x5C28, arena.Address(list) + 4 * pending.size());
        return s;
    }
    GameCall play, events, events1, events2, dispatch;
    std::vector<std::int32_t> dispatched;
    std::uint8_t *watched, *character, *player, *slots, *slot, *node, *data;
};

TEST_F(MotionRuns, PlaysAtZeroStartAsAThirtiethAndEventsWaitForTheirTime) {
    // Another start time, or another player, passes unchanged.
    Call(0x13CDF30, arena.Address(player), 0, 0.25f);
    EXPECT_EQ(play.Float(0), 0.25f);
    auto* other = arena.Take(0x100);
    Call(0x13CDF30, arena.Address(other), 0, 0.0f);
    EXPECT_EQ(play.Float(0), 0.0f);
    Call(0x13CDF30, arena.Address(player), 1, 0.0f); // no slot 1
    EXPECT_EQ(play.Float(0), 0.0f);
    // The watched player's slot 0: speed x rate / 30, the others passed on.
    Call(0x13CDF30, arena.Address(player), 0, 0.0f);
    EXPECT_FLOAT_EQ(play.Float(0), 1.5f * 2.0f / 30.0f);
    EXPECT_EQ(play.registers[2], 0xD2u);
    EXPECT_EQ(play.registers[4], 0x84u);

    // The next events of the watched character: e = 1.5 x 2 x (1/60) / 0.5 = 0.1 is past the
    // threshold 10 x 0.00033333333 + 0.000333: deferred, the game's list emptied.
    auto* source = Source(0xABC, {4, 5, 6});
    Call(0x90D250, arena.Address(source), 9);
    EXPECT_EQ(events.calls, 1u);
    EXPECT_EQ(events.registers[1], 9u);
    EXPECT_EQ(MotionEndsDetail::Deferred(), 3u);
    EXPECT_EQ(MotionEndsDetail::OwnerKey(), 0xABCu);
    std::uint64_t begin, end;
    std::memcpy(&begin, source + 0x5C20, 8);
    std::memcpy(&end, source + 0x5C28, 8);
    EXPECT_EQ(begin, end);
    // Another key, or an earlier time, leaves them.
    MotionEnds::Deliver(0xDEF);
    Call(0x978380, 0xABC, 0, 0.05f);
    EXPECT_TRUE(dispatched.empty());
    EXPECT_EQ(events1.calls, 1u) << "the game's routine still runs";
    // The time reached: delivered in order, with 0.0.
    Call(0x978380, 0xABC, 0, 0.1f - 0.0003f);
    EXPECT_EQ(dispatched, (std::vector<std::int32_t>{4, 5, 6}));
    EXPECT_EQ(MotionEndsDetail::OwnerKey(), 0u);

    // An events-2 call of a source with the owner's key delivers too.
    Call(0x13CDF30, arena.Address(player), 0, 0.0f);
    auto* again = Source(0x777, {8});
    Call(0x90D250, arena.Address(again), 0);
    EXPECT_EQ(MotionEndsDetail::Deferred(), 1u);
    Call(0x90D380, arena.Address(again));
    EXPECT_EQ(dispatched.back(), 8);
    // And so does the next events-3 call of such a source, before anything else.
    Call(0x13CDF30, arena.Address(player), 0, 0.0f);
    auto* third = Source(0x999, {11, 12});
    Call(0x90D250, arena.Address(third), 0);
    auto* later = Source(0x999, {13});
    Call(0x90D250, arena.Address(later), 0);
    EXPECT_EQ(dispatched, (std::vector<std::int32_t>{4, 5, 6, 8, 11, 12}));
}

TEST_F(MotionRuns, BadRecordsChangeNothing) {
    // A slot array whose end lies before its begin, a self-pointing node, a null watched object.
    Put(slot, 0x28, arena.Address(slot) + 8);
    Call(0x13CDF30, arena.Address(player), 0, 0.0f);
    EXPECT_EQ(play.Float(0), 0.0f);
    Put(slot, 0x28, arena.Address(node));
    std::uint64_t begin;
    std::memcpy(&begin, slots + 8, 8);
    Put(slots, 0x10, begin - 8);
    Call(0x13CDF30, arena.Address(player), 0, 0.0f);
    EXPECT_EQ(play.Float(0), 0.0f);
    Put(slots, 0x10, begin + 8);
    Poke(hooked, 0x1F30190, std::uint64_t{0});
    Call(0x13CDF30, arena.Address(player), 0, 0.0f);
    EXPECT_EQ(play.Float(0), 0.0f);
    auto* source = Source(0x1, {1});
    Put(source, 0x5C28, std::uint64_t{1} << 60);
    Call(0x90D250, arena.Address(source), 0);
    EXPECT_EQ(MotionEndsDetail::Deferred(), 0u);
    EXPECT_EQ(events.calls, 1u);
}

// Scripted moves: one moved object in guest memory.
class MoveRuns : public HostUnits {
protected:
    void SetUp() override {
        HostUnits::SetUp();
        Values(1.0f / 30.0f, 1.0f);
        placements.answer = [](GameCall&) { return std::uint64_t{0}; };
        hooked.GameFunction(0x160D0D0, &placements);
        ASSERT_TRUE(ScriptedMoves::Install(hooked.Base(), hooked.Generator(), StubCapacity));
        object = arena.Take(0x400);
        Put(object, 0, std::uint64_t{0x5CA1AB1E});
    }
    void Position(const std::array<float, 4>& p) {
        std::memcpy(object + 0x2C0, p.data(), 16);
    }
    std::array<float, 4> Shown() const {
        std::array<float, 4> p;
        std::memcpy(p.data(), object + 0x2C0, 16);
        return p;
    }
    GameCall placements;
    std::uint8_t* object = nullptr;
};

TEST_F(MoveRuns, APlacementOfAnObjectCatchingUpIsBlendedOverOneAndAQuarterSteps) {
    const std::uint64_t o = arena.Address(object);
    Position({0, 0, 0, 0});
    ScriptedMoves::OnMove(o);
    EXPECT_EQ(placements.calls, 1u);
    EXPECT_EQ(ScriptedMovesDetail::Count(), 1u);
    // Found away from where it was put while its counters agree: it starts catching up.
    Position({1, 0, 0, 0});
    ScriptedMoves::OnUpdate();
    const auto& r = ScriptedMovesDetail::Records()[0];
    EXPECT_EQ(r.catching_up, 1);
    // A new scripted placement: 80 % of the way after one step, there after two, dropped
    // after the third.
    Position({10, 0, 0, 0});
    ScriptedMoves::OnMove(o);
    ScriptedMoves::OnUpdate();
    EXPECT_FLOAT_EQ(Shown()[0], 0.0f + (10.0f - 0.0f) * 0.8f);
    ScriptedMoves::OnUpdate();
    EXPECT_FLOAT_EQ(Shown()[0], 10.0f);
    ScriptedMoves::OnUpdate();
    EXPECT_EQ(ScriptedMovesDetail::Count(), 0u);
    // A placement of an object that is not catching up blends nothing.
    Position({3, 3, 3, 0});
    ScriptedMoves::OnMove(o);
    Position({4, 4, 4, 0});
    ScriptedMoves::OnMove(o);
    EXPECT_EQ(r.from[0], 4.0f);
    EXPECT_EQ(r.goal[0], 4.0f);
}

TEST_F(MoveRuns, SettleChasesTheGoalAtItsSpeedAndSnapsWithinIt) {
    const std::uint64_t o = arena.Address(object);
    Position({0, 0, 0, 0});
    ScriptedMoves::OnMove(o);
    Position({20, 0, 0, 0});
    std::memcpy(object + 0x3C0, std::array<float, 4>{0, 0, 0, 0}.data(), 16);
    ScriptedMoves::OnUpdate(); // catching up from +0x3C0 toward the goal
    auto& r = const_cast<ScriptedMoves::MoveRecord&>(ScriptedMovesDetail::Records()[0]);
    r.goal[0] = 10.0f;
    object[0x380] = 4;
    std::memset(object + 0x390, 0x7F, 16);
    const std::uint64_t calls = placements.calls;
    ScriptedMoves::OnSettle();
    EXPECT_FLOAT_EQ(r.shown[0], 3.3333333f);
    EXPECT_FLOAT_EQ(Shown()[0], 3.3333333f);
    EXPECT_EQ(placements.calls, calls + 1);
    EXPECT_EQ(object[0x390], 0);
    // Within the frame's limit: the shown position snaps, the object is not written.
    r.shown[0] = 9.0f;
    Position({5, 5, 5, 5});
    ScriptedMoves::OnSettle();
    EXPECT_EQ(r.shown[0], 10.0f);
    EXPECT_EQ(Shown()[0], 5.0f);
    // A frame time of 0: nothing blended or moved.
    Values(0.0f, 1.0f);
    r.shown[0] = 0.0f;
    ScriptedMoves::OnSettle();
    ScriptedMoves::OnUpdate();
    EXPECT_EQ(r.shown[0], 0.0f);
    EXPECT_EQ(r.age, 1.0f);
}

TEST_F(MoveRuns, TheUpdateAndSettleHooksKeepEveryRegisterAndTheSettleCallsResult) {
    // The game's settle routine answers in rax and xmm0, as its caller may read.
    for (SyntheticGame* g : {&plain, &hooked}) {
        Xbyak::CodeGenerator c(64, g->Bytes(0x15EDDA0));
        c.mov(c.eax, 0x5E771E);
        c.vmovd(c.xmm0, c.eax);
        c.ret();
    }
    // A record that catches up, so that both callbacks do their work.
    const std::uint64_t o = arena.Address(object);
    Position({0, 0, 0, 0});
    ScriptedMoves::OnMove(o);
    Position({40, 0, 0, 0});
    ScriptedMoves::OnUpdate();
    ASSERT_EQ(ScriptedMovesDetail::Records()[0].catching_up, 1);
    for (const auto& [place, back] :
         {std::pair{0x15D80DD, 0x15D80E4}, std::pair{0x15D9030, 0x15D9035}}) {
        for (const std::uint64_t flags : {std::uint64_t{0}, ArithmeticFlags}) {
            SCOPED_TRACE(testing::Message() << std::hex << place << " flags " << flags);
            const_cast<ScriptedMoves::MoveRecord&>(ScriptedMovesDetail::Records()[0]).age = 0;
            Exits({back});
            const Runs r = Run(place, Input(place + flags, flags));
            // The displaced call leaves its own return address below rsp, as the game's does.
            ExpectSame(r, {0, 0, 0, 0, place == 0x15D9030});
            EXPECT_EQ(ScriptedMovesDetail::Count(), 1u);
            EXPECT_EQ(r.stub.gpr[Rax], r.game.gpr[Rax]);
        }
    }
    EXPECT_GT(placements.calls, 1u) << "the callbacks moved the object";
}

TEST_F(HostUnits, CrowdReachScalesTwoValuesAndListsFlaggedMembers) {
    CrowdReachDetail::SetScale(1.0f);
    ASSERT_TRUE(CrowdReach::Install(hooked.Base(), hooked.Generator(), StubCapacity));
    EXPECT_NE(hooked.Bytes(0x854A50)[0], 0xE9) << "a scale of 1 installs nothing";
    CrowdReachDetail::SetScale(1.5f);
    GameCall loader, table, integer, set, push;
    hooked.GameFunction(Hooks::Prologue(0x854A50), &loader);
    std::vector<std::string> calls;
    const auto note = [&calls](const char* what) {
        return [&calls, what](GameCall& c) {
            calls.push_back(std::string(what) + " " +
                            std::to_string(static_cast<std::int32_t>(c.registers[1])) + " " +
                            std::to_string(static_cast<std::int32_t>(c.registers[2])));
            return std::uint64_t{0};
        };
    };
    table.answer = note("table");
    integer.answer = [&calls](GameCall& c) {
        calls.push_back("integer " + std::to_string(static_cast<std::int64_t>(c.registers[1])));
        return std::uint64_t{0};
    };
    set.answer = note("set");
    push.answer = note("object");
    hooked.GameFunction(0x783630, &table);
    hooked.GameFunction(0x782EC0, &integer);
    hooked.GameFunction(0x783B10, &set);
    hooked.GameFunction(0x15CD520, &push);
    ASSERT_TRUE(CrowdReach::Install(hooked.Base(), hooked.Generator(), StubCapacity));

    // The loaded values: each key once, and one other record.
    auto* values = arena.Take(24 * 3);
    Put(values, 0, std::uint32_t{0xB5D8907D});
    Put(values, 8, 100.0f);
    Put(values, 24, std::uint32_t{0x64663658});
    Put(values, 40, 20.0f);
    Put(values, 48, std::uint32_t{5});
    Put(values, 56, 7.0f);
    Poke(hooked, 0x1EE16B8, arena.Address(values));
    Poke(hooked, 0x1EE16C0, arena.Address(values) + 24 * 3 + 5);
    Call(0x854A50, 0);
    EXPECT_EQ(loader.calls, 1u);
    float v;
    std::memcpy(&v, values + 8, 4);
    EXPECT_EQ(v, 150.0f);
    std::memcpy(&v, values + 40, 4);
    EXPECT_EQ(v, 30.0f);
    std::memcpy(&v, values + 56, 4);
    EXPECT_EQ(v, 7.0f);
    EXPECT_TRUE(LoggedContains("Orvane: the crowd reaches 1.50 times as far (2 of 2 values)"));

    // 70 flagged members of kind 3 (listed) among others: the first 64 are listed.
    auto* kinds = arena.Take(40 * 2);
    Put(kinds, 0, std::uint16_t{2});
    Put(kinds, 40, std::uint16_t{3});
    kinds[40 + 4] = 2;
    Poke(hooked, 0x1ED7EC0, arena.Address(kinds));
    Poke(hooked, 0x1ED7EC8, arena.Address(kinds) + 80);
    auto* record = arena.Take(0x1830);
    auto* crowd = arena.Take(0x400);
    Put(record, 0x181A, std::int16_t{2});
    Put(record, 0x18 + 32 * 2 + 0x18, arena.Address(crowd));
    Poke(hooked, 0x1EE1728, arena.Address(record));
    auto* slots = arena.Take(32 * 80);
    Put(crowd, 0x3C4, std::int16_t{75});
    Put(crowd, 0x3CE, std::uint16_t{1});
    Put(crowd, 0x3E0, arena.Address(slots));
    for (int j = 1; j < 80; ++j) {
        auto* member = arena.Take(0x100);
        Put(member, 0xDA, std::uint16_t{j == 3 ? std::uint16_t{2} : std::uint16_t{3}});
        member[0x5E] = j == 5 ? 0 : 1;
        Put(member, 0x54, std::int32_t{1000 + j});
        Put(member, 0x80, std::uint64_t{0x7000 + static_cast<std::uint64_t>(j)});
        Put(slots + 32 * j, 0x08, arena.Address(member));
        slots[32 * j + 0x1A] = 1;
    }
    const Pair listed = Call(0x10C3FF0, 0x51A7E);
    EXPECT_EQ(listed.rax, 1u);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "table 64 0");
    EXPECT_EQ(calls[1], "table 2 0");
    EXPECT_EQ(calls[2], "integer 1001");
    EXPECT_EQ(calls[3], "set -2 1");
    EXPECT_EQ(calls[5], "set -2 2");
    EXPECT_EQ(calls[6], "set -2 1");
    EXPECT_EQ(calls.size(), 1u + 64u * 6u);
    EXPECT_EQ(table.registers[0], 0x51A7Eu);
    // Kind 2 and the member without its byte were skipped: the last id is 1000 + 66.
    EXPECT_EQ(calls[calls.size() - 5], "integer 1066");
    // A negative index or a first slot of none lists nobody.
    calls.clear();
    Put(record, 0x181A, std::int16_t{-1});
    Call(0x10C3FF0, 0x51A7E);
    EXPECT_EQ(calls, (std::vector<std::string>{"table 0 0"}));
    calls.clear();
    Put(record, 0x181A, std::int16_t{2});
    Put(crowd, 0x3CE, std::uint16_t{0xFFFF});
    Call(0x10C3FF0, 0x51A7E);
    EXPECT_EQ(calls, (std::vector<std::string>{"table 0 0"}));
}

} // namespace
