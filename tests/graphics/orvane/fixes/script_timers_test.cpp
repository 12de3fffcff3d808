// The script timers on real Lua 5.2 functions and coroutines: the game's loader, release, wait
// and setTransform places of the synthetic game run them, its yield is Lua's own.
#include <cmath>

#include <sys/mman.h>

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "graphics/orvane/fixes/lua_scripts.h"
#include "graphics/orvane/fixes/script_timers.h"
#include "graphics/orvane/fixes/scripted_moves.h"
#include "graphics/orvane/game_code.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/settings.h"
#include "support/logged_test.h"

namespace {

using namespace OrvaneTest;
using namespace Orvane;
using Hooks::StubCapacity;

// Code addresses in the game's own numbering, not host pointers. game.Bytes and game.Running turn
// them into usable ones, while CallSetup takes them as they stand.
constexpr std::uint64_t Loader = 0x79B3E0;
constexpr std::uint64_t Release = 0x78C4B0;
constexpr std::uint64_t WaitRoutine = 0x15D4350;
constexpr std::uint64_t SetTransformRoutine = 0x16C9E20;
constexpr std::uint64_t Yield = 0x78B430;

// MoveObject is called from generated code without arguments, so what it moves and where to are
// globals. While g_moved is null, setTransform moves nothing. The test that sets it points it into
// its own arena, which is why TearDown clears it.
std::uint8_t* g_moved = nullptr;
const float* g_move_to = nullptr;
// What the game's setTransform does here: moves the object.
void MoveObject() {
    if (g_moved != nullptr) {
        std::memcpy(g_moved, g_move_to, 16);
    }
}

// Puts real Lua functions in front of the synthetic game's code. A test calls Install first, then
// Natives if its scripts wait or move objects, then Load, and last Start and Resume. Install has
// to precede Load, because the unit learns of a function when the hooked loader is handed its
// prototype.
class ScriptTimerRuns : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // The unit's slots, patches and transform records outlive a test, so they are emptied here
        // and once more in TearDown.
        ScriptTimersDetail::Reset();
        // Comes before the two generators below: they write over parts of the copied code, and a
        // later copy would put the game's bytes back.
        CopyGameCode(game);
        using namespace Xbyak::util;
        // The game's yield is Lua's.
        Xbyak::CodeGenerator yield(32, game.Bytes(Yield));
        // The full 64-bit address goes through rax because a direct jump reaches about 2 GiB at
        // most. rax carries no argument, and a jump pushes no return address, so lua_yieldk sees
        // the call just as its caller made it.
        yield.mov(rax, reinterpret_cast<std::uint64_t>(&lua_yieldk));
        yield.jmp(rax);
        // setTransform: the game's prologue, then no results.
        Xbyak::CodeGenerator set(64, game.Bytes(SetTransformRoutine));
        // Given as bytes so that the place begins with exactly this sequence, whatever encoding
        // the assembler would choose for the same instructions.
        for (const std::uint8_t b : {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57}) {
            set.db(b);
        }
        // The return address and the two registers popped at the end take 24 bytes. Another 8
        // bring rsp to a multiple of 16, which the calling convention demands at the call of
        // MoveObject.
        set.sub(rsp, 8);
        set.mov(rax, reinterpret_cast<std::uint64_t>(&MoveObject));
        set.call(rax);
        set.add(rsp, 8);
        // A lua_CFunction answers in eax how many results it left on the Lua stack.
        set.xor_(eax, eax);
        set.pop(r15);
        set.pop(rbp);
        set.ret();
        Settings::Change([](Settings::Values& v) { v.frame_rate = 60; });
        Step(0.5f, false, 0.5f);
    }
    void TearDown() override {
        g_moved = nullptr;
        // The synthetic game is destroyed with the fixture, so the unit must not keep its base
        // address for the next test.
        ScriptTimersDetail::Set(0, false, false);
        ScriptTimersDetail::Reset();
        Settings::Change([](Settings::Values& v) { v.frame_rate = 30; });
        LoggedTest::TearDown();
    }
    // With frame_counts false just the timer constants are followed; loop steps, adds and waits
    // stay the game's. A failed ASSERT leaves this helper but not the test that called it, so
    // later failures in the same test may only follow from this one.
    void Install(bool frame_counts = true) {
        ASSERT_TRUE(ScriptTimers::Install(game.Base(), game.Generator(), StubCapacity));
        if (frame_counts) {
            ASSERT_TRUE(
                ScriptTimers::InstallFrameCounts(game.Base(), game.Generator(), StubCapacity));
        }
    }
    // Writes the three values the unit reads for a frame: the step factor as a float, the fraction
    // four bytes behind it and the whole-step flag as one byte after that. A factor of 0.5 with
    // whole on every second call imitates 60 fps.
    void Step(float factor, bool whole, float fraction = 0.0f) {
        Poke(game, 0x1F7C600, factor);
        Poke(game, 0x1F7C604, fraction);
        Poke(game, 0x1F7C608, std::uint8_t{whole ? std::uint8_t{1} : std::uint8_t{0}});
    }
    void NextFrame() {
        Poke(game, 0x1F302E4, Peek<std::uint32_t>(game, 0x1F302E4) + 1);
    }
    // Runs the chunk, then hands every prototype it made to the game's loader.
    void Load(GuestLua& lua, const std::string& source) {
        // Prototypes from earlier chunks are skipped, so none is handed over twice. The new chunk
        // has already run when the loader sees it, so its functions exist as globals, and what the
        // unit changes in them shows when they are called later.
        const std::size_t before = lua.Loaded().size();
        ASSERT_EQ(lua.Run(source), "");
        for (std::size_t i = before; i < lua.Loaded().size(); ++i) {
            LoadOne(lua.State(), lua.Loaded()[i]);
        }
    }
    // The state may be null for records made by hand, which belong to no Lua state. ReleaseOne
    // passes the prototype as the second argument as well.
    void LoadOne(lua_State* state, std::uint64_t proto) {
        CallSetup s{};
        s.target = Loader;
        s.arguments[0] = reinterpret_cast<std::uint64_t>(state);
        s.arguments[1] = proto;
        game.Call(s);
    }
    void ReleaseOne(std::uint64_t proto) {
        CallSetup s{};
        s.target = Release;
        s.arguments[1] = proto;
        game.Call(s);
    }
    void Natives(GuestLua& lua) {
        // The scripts call Wait, a Lua function around the native wait, so two script calls lie
        // between the native one and the coroutine's start. Wait itself is run and not loaded:
        // Load begins counting after it, and the unit is not told of its prototype.
        lua_pushcfunction(lua.State(), reinterpret_cast<lua_CFunction>(game.Running(WaitRoutine)));
        lua_setglobal(lua.State(), "wait");
        lua_pushcfunction(lua.State(),
                          reinterpret_cast<lua_CFunction>(game.Running(SetTransformRoutine)));
        lua_setglobal(lua.State(), "setTransform");
        ASSERT_EQ(lua.Run("function Wait() wait() end\n"), "");
    }
    // A coroutine of a global function; Resume answers whether it is still running.
    lua_State* Start(GuestLua& lua, const char* function) {
        // The new thread stays on the main state's stack, which keeps the collector from freeing
        // it while a test still resumes it. The function waits on the thread's own stack until the
        // first resume calls it.
        lua_State* co = lua_newthread(lua.State());
        lua_getglobal(co, function);
        return co;
    }
    bool Resume(lua_State* co) {
        // An error status fails the expectation with Lua's message and answers false, so a loop
        // over Resume ends there too.
        const int status = lua_resume(co, nullptr, 0);
        EXPECT_TRUE(status == LUA_OK || status == LUA_YIELD) << lua_tostring(co, -1);
        return status == LUA_YIELD;
    }
    double Global(GuestLua& lua, const char* name) {
        lua_getglobal(lua.State(), name);
        // A global that was not set is nil and reads as 0.0, which is how a test sees that a
        // script has not got to its end yet.
        const double v = lua_tonumber(lua.State(), -1);
        lua_pop(lua.State(), 1);
        return v;
    }

    SyntheticGame game{SyntheticGame::InGuestMemory{}};
};

// 0 means that Inspect did not run, 1 that every record matched and -1 that one did not.
int g_inspected = 0;
std::uint64_t g_state = 0;
// A native function that checks the call records that the unit walks.
int Inspect(lua_State* state) {
    g_state = reinterpret_cast<std::uint64_t>(state);
    // n is the record of the running native call and p that of its caller. Bit 0 of the byte at
    // 0x22 tells a Lua function from a native one, so it must be clear in n and set in p.
    const auto n = Field<std::uint64_t>(g_state, 0x20);
    const auto p = Field<std::uint64_t>(n, 0x10);
    const bool native = (Field<std::uint8_t>(n, 0x22) & 1) == 0;
    const bool script = (Field<std::uint8_t>(p, 0x22) & 1) != 0;
    const auto closure = Field<std::uint64_t>(Field<std::uint64_t>(p, 0x00), 0);
    const auto proto = Field<std::uint64_t>(closure, Lua52::ClosureProto);
    // The saved position is already behind the call instruction. The call is instruction 3 of the
    // function, so the difference is 4 instructions of 4 bytes, 16.
    const auto pc = Field<std::uint64_t>(p, 0x38) - Field<std::uint64_t>(proto, Lua52::ProtoCode);
    // A stack slot takes 16 bytes and a record points at the slot of the called function, so the
    // first argument is one slot further on.
    const auto argument = Field<std::uint64_t>(Field<std::uint64_t>(n, 0x00) + 16, 0);
    g_inspected = native && script && Field<std::int32_t>(proto, Lua52::ProtoFirstLine) == 3 &&
                          pc == 4 * 4 && argument == 0x1234
                      ? 1
                      : -1;
    return 0;
}

TEST_F(ScriptTimerRuns, Lua52RecordsHaveTheLayoutTheUnitReads) {
    GuestLua lua;
    lua_pushcfunction(lua.State(), &Inspect);
    lua_setglobal(lua.State(), "inspect");
    lua_pushlightuserdata(lua.State(), reinterpret_cast<void*>(0x1234));
    lua_setglobal(lua.State(), "thing");
    ASSERT_EQ(lua.Run("\n\nfunction f()\n local x = 2.5\n inspect(thing)\n"
                      " return 'name'\nend\nf()\n"),
              "");
    EXPECT_EQ(g_inspected, 1);
    const std::uint64_t f = lua.Prototype("f");
    EXPECT_EQ(Field<std::int32_t>(f, Lua52::ProtoFirstLine), 3);
    EXPECT_EQ(Field<std::int32_t>(f, Lua52::ProtoLastLine), 7);
    const auto count = Field<std::int32_t>(f, Lua52::ProtoCodeCount);
    EXPECT_EQ(count, 7); // LOADK GETTABUP GETTABUP CALL LOADK RETURN RETURN
    const auto code = Field<std::uint64_t>(f, Lua52::ProtoCode);
    // The opcode is the low six bits of an instruction word.
    EXPECT_EQ(Field<std::uint32_t>(code, 0) & 0x3F, 1u) << "LOADK";
    EXPECT_EQ(Field<std::uint32_t>(code, 4 * 3) & 0x3F, 29u) << "CALL";
    const auto k = Field<std::uint64_t>(f, Lua52::ProtoConstants);
    ASSERT_EQ(Field<std::int32_t>(f, Lua52::ProtoConstantCount), 4);
    EXPECT_EQ(Field<double>(k, 0), 2.5);
    EXPECT_EQ(Field<std::int32_t>(k, 8), 3);
    bool name = false;
    for (int i = 0; i < 4; ++i) {
        const auto tag = Field<std::int32_t>(k + 16 * i, 8);
        // The low four bits hold the basic type, 4 for a string; higher bits mark variants and
        // collectable values, so the whole tag would not compare equal to 4.
        if ((tag & 0xF) == 4) {
            const auto s = Field<std::uint64_t>(k + 16 * i, 0);
            name |= Field<std::uint64_t>(s, 0x10) == 4 &&
                    std::memcmp(reinterpret_cast<const void*>(s + 0x18), "name", 4) == 0;
        }
    }
    EXPECT_TRUE(name);
    // The function positioning used below lands where it is asked to.
    ASSERT_EQ(
        lua.Run(ScriptFunction("g", 1938, 1945, 13, {{"for i = 1, 3 do Wait() end", 7, 6, 8}})),
        "");
    const std::uint64_t g = lua.Prototype("g");
    EXPECT_EQ(Field<std::int32_t>(g, Lua52::ProtoFirstLine), 1938);
    EXPECT_EQ(Field<std::int32_t>(g, Lua52::ProtoLastLine), 1945);
    EXPECT_EQ(Field<std::int32_t>(g, Lua52::ProtoCodeCount), 13);
    // The loop's text compiles to seven instructions starting at 2, so its last one, the loop
    // step, is instruction 8 and must carry opcode 32.
    EXPECT_EQ(Field<std::uint32_t>(Field<std::uint64_t>(g, Lua52::ProtoCode), 4 * 8) & 0x3F, 32u);
}

TEST_F(ScriptTimerRuns, TimerConstantsFollowTheStepFactorWhileTheFunctionLives) {
    Install(false);
    GuestLua lua;
    Load(lua, ScriptFunction("reset", 1056, 1068, 20, {{"a = _RESET_TIMER_DAT a = -1", 2, 0, 2}}));
    Load(lua,
         ScriptFunction("points", 708, 777, 111,
                        {{"a = des_point a = 0.001 a = 0.0015 a = 0.002 a = 0.003", 5, 0, 5}}));
    const std::uint64_t reset = lua.Prototype("reset");
    const std::uint64_t points = lua.Prototype("points");
    const auto* slots = ScriptTimersDetail::Slots();
    int reset_slots = 0, point_slots = 0;
    for (int i = 0; i < 8; ++i) {
        reset_slots += slots[i].prototype == reset;
        point_slots += slots[i].prototype == points;
    }
    EXPECT_EQ(reset_slots, 1);
    EXPECT_EQ(point_slots, 4);
    const double* constant = nullptr;
    for (int i = 0; i < 8; ++i) {
        if (slots[i].prototype == reset) {
            constant = slots[i].constant;
        }
    }
    ASSERT_NE(constant, nullptr);
    // The constant -1 times the factor 0.5 that SetUp left gives -0.5, written into the number the
    // script itself reads.
    ScriptTimers::OnFrame();
    EXPECT_EQ(*constant, -0.5);
    // At 30 fps the constant is left alone.
    ScriptTimersDetail::Set(game.Base(), false, false);
    Step(0.25f, true);
    ScriptTimers::OnFrame();
    EXPECT_EQ(*constant, -0.5);
    ScriptTimersDetail::Set(game.Base(), true, false);
    ScriptTimers::OnFrame();
    // The factor is applied to the value first loaded: -1 times 0.25 is -0.25. Scaling the number
    // already in place would give -0.125 and shrink it further with each frame.
    EXPECT_EQ(*constant, -0.25);
    // Once Lua frees a function its memory can be used for something else, so a slot that outlived
    // the release would write a number into foreign data.
    ReleaseOne(reset);
    ReleaseOne(points);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(slots[i].prototype, 0u);
    }
}

// Records made by hand where a real Lua compiler would not make them.
struct HandProto {
    // Real Lua keeps equal constants of a function once, so two equal ones have to be laid out by
    // hand. There is room for eight constants, the name included, and for a name of 16 characters,
    // which _RESET_TIMER_DAT fills without a terminator.
    alignas(16) std::uint8_t proto[0x70] = {};
    alignas(16) std::uint8_t constants[16 * 8] = {};
    alignas(16) std::uint8_t name[0x18 + 16] = {};
    alignas(16) std::uint32_t code[4] = {};
    // self is the record's address as the game sees it, so the pointers inside the record are
    // built from it and not from this. count is merely stored; the code array holds four words
    // whatever it says.
    void Numbers(std::uint64_t self, int first, int last, int count,
                 std::initializer_list<double> numbers, const char* text) {
        const std::int32_t lines[2] = {first, last};
        std::memcpy(proto + 0x68, lines, 8);
        std::memcpy(proto + 0x58, &count, 4);
        const auto k = self + offsetof(HandProto, constants);
        const auto c = self + offsetof(HandProto, code);
        std::memcpy(proto + 0x10, &k, 8);
        std::memcpy(proto + 0x18, &c, 8);
        std::int32_t n = 0;
        for (const double v : numbers) {
            std::memcpy(constants + 16 * n, &v, 8);
            const std::int32_t tag = 3;
            std::memcpy(constants + 16 * n + 8, &tag, 4);
            ++n;
        }
        const std::uint64_t length = std::strlen(text);
        std::memcpy(name + 0x10, &length, 8);
        std::memcpy(name + 0x18, text, length);
        const auto s = self + offsetof(HandProto, name);
        std::memcpy(constants + 16 * n, &s, 8);
        // Basic type 4, a string, with the bit that Lua 5.2 sets for collectable values. The name
        // comes last and is counted too, so three numbers give a constant count of 4.
        const std::int32_t tag = 0x44;
        std::memcpy(constants + 16 * n + 8, &tag, 4);
        ++n;
        std::memcpy(proto + 0x54, &n, 4);
    }
};

TEST_F(ScriptTimerRuns, TwoEqualConstantsOrAFullTableRegisterNothing) {
    Install(false);
    Arena arena{game};
    auto* twice = arena.Take<HandProto>(sizeof(HandProto));
    // Two constants of -1.0 leave open which one is the timer, so neither may be registered.
    twice->Numbers(arena.Address(twice), 1056, 1068, 20, {-1.0, 5.0, -1.0}, "_RESET_TIMER_DAT");
    LoadOne(nullptr, arena.Address(twice));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ScriptTimersDetail::Slots()[i].prototype, 0u);
    }
    // Four des_point values once each take four slots; a third such function finds the table
    // full and drops its newcomers.
    HandProto* points[3];
    for (auto*& p : points) {
        p = arena.Take<HandProto>(sizeof(HandProto));
        p->Numbers(arena.Address(p), 708, 777, 111, {0.001, 0.0015, 0.002, 0.003}, "des_point");
        LoadOne(nullptr, arena.Address(p));
    }
    int taken[3] = {};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 3; ++j) {
            taken[j] += ScriptTimersDetail::Slots()[i].prototype == arena.Address(points[j]);
        }
    }
    EXPECT_EQ(taken[0], 4);
    EXPECT_EQ(taken[1], 4);
    EXPECT_EQ(taken[2], 0);
    // The four slots freed here also matter below: the bad records find room in the table, so
    // their absence shows that they were refused and not that it was full.
    ReleaseOne(arena.Address(points[0]));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ScriptTimersDetail::Slots()[i].prototype, 0u);
    }
    // Bad records: a constant count beyond what the record holds, or a null array.
    auto* bad = arena.Take<HandProto>(sizeof(HandProto));
    bad->Numbers(arena.Address(bad), 1056, 1068, 20, {-1.0}, "_RESET_TIMER_DAT");
    // At 16 bytes a constant this count would span 16 GiB, and its size in bytes no longer fits 32
    // bits.
    const std::int32_t huge = 1 << 30;
    std::memcpy(bad->proto + 0x54, &huge, 4);
    LoadOne(nullptr, arena.Address(bad));
    std::memset(bad->proto + 0x10, 0, 8);
    // The true count, one number and the name, so that the null array is the one thing wrong with
    // the record.
    const std::int32_t two = 2;
    std::memcpy(bad->proto + 0x54, &two, 4);
    LoadOne(nullptr, arena.Address(bad));
    // A constant array on a host page that may not be read, outside the guest's space: the
    // host only tells that the page is mapped.
    void* closed = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(closed, MAP_FAILED);
    const auto closed_address = reinterpret_cast<std::uint64_t>(closed);
    std::memcpy(bad->proto + 0x10, &closed_address, 8);
    LoadOne(nullptr, arena.Address(bad));
    munmap(closed, 4096);
    LoadOne(nullptr, 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NE(ScriptTimersDetail::Slots()[i].prototype, arena.Address(bad));
    }
}

TEST_F(ScriptTimerRuns, LoopStepsCountOnlyOnWholeSteps) {
    Install();
    GuestLua lua;
    Natives(lua);
    // Row 1: the loop step at instruction 8.
    Load(lua, ScriptFunction("loop", 1938, 1945, 13, {{"for i = 1, 3 do Wait() end", 7, 6, 8}}) +
                  "function run() loop() done = 1 end\n");
    EXPECT_EQ(ScriptTimersDetail::PatchCount(), 1u);
    lua_State* co = Start(lua, "run");
    int frames = 0;
    bool whole = false;
    // The first resume runs with the flag clear as SetUp left it, then it alternates: of the six
    // waits three fall on frames with a whole step. The limit of 100 ends a loop whose step is not
    // counted at all.
    while (Resume(co) && frames < 100) {
        ++frames;
        whole = !whole;
        Step(0.5f, whole);
    }
    EXPECT_EQ(Global(lua, "done"), 1.0);
    // Three counted waits, each after a frame without a whole step: twice as many frames.
    EXPECT_EQ(frames, 6);
    // At 30 fps every frame has a whole step: the game's own three.
    ScriptTimersDetail::Reset();
    ScriptTimersDetail::Set(game.Base(), true, true);
    lua_State* again = Start(lua, "run");
    int thirty = 0;
    Step(1.0f, true);
    Load(lua, "");
    for (const std::uint64_t proto : {lua.Prototype("loop")}) {
        LoadOne(lua.State(), proto);
    }
    while (Resume(again) && thirty < 100) {
        ++thirty;
    }
    EXPECT_EQ(thirty, 3);
}

TEST_F(ScriptTimerRuns, AddsOfOneAndRegisterAddsAreSwitchedOthersNot) {
    Install();
    GuestLua lua;
    Natives(lua);
    // Rows 2 and 3 (add of 1.0 with a 0.0 constant; subtract of 1.0), row 4 a register add,
    // row 5 an add of 2.0, row 6 an add of 1.0 in a function without 0.0, row 14 B constant.
    Load(lua, ScriptFunction("add", 109, 116, 18, {{"a = a + 1", 1, 0, 16}}));
    Load(lua, ScriptFunction("sub", 149, 154, 14, {{"a = a - 1", 1, 0, 12}}));
    Load(lua, ScriptFunction("reg", 239, 282, 84, {{"local b = a b = b + a", 2, 1, 42}}));
    Load(lua, ScriptFunction("two", 914, 966, 120, {{"a = a + 2", 1, 0, 61}}));
    // Unlike the function add it holds no 0.0 constant, so a replacement that adds zero would have
    // nothing to point at.
    Load(lua, ScriptFunction("nozero", 173, 225, 120, {{"a = a + 1", 1, 0, 61}}, "2"));
    Load(lua, ScriptFunction("constb", 694, 730, 62, {{"a = 1 + a", 1, 0, 42}}));
    const auto* patches = ScriptTimersDetail::Patches();
    const auto patched = [&](const char* f) {
        const std::uint64_t proto = lua.Prototype(f);
        for (int i = 0; i < 16; ++i) {
            if (patches[i].prototype == proto) {
                return &patches[i];
            }
        }
        // The cast gives both returns of the lambda one type; a bare nullptr would not compile
        // here.
        return static_cast<const ScriptTimers::InstructionPatch*>(nullptr);
    };
    ASSERT_NE(patched("add"), nullptr);
    ASSERT_NE(patched("sub"), nullptr);
    ASSERT_NE(patched("reg"), nullptr);
    EXPECT_EQ(patched("two"), nullptr);
    EXPECT_EQ(patched("nozero"), nullptr);
    EXPECT_EQ(patched("constb"), nullptr);
    // The add of 1.0 becomes an add of the 0.0 constant; the register add a move.
    const auto* add = patched("add");
    // The mask leaves out bits 14 to 21, the index part of operand C. Opcode, A, B and the bit
    // that marks C as a constant must stay, so just the constant that is added may differ.
    EXPECT_EQ(add->replacement & 0xFFC03FFF, add->loaded & 0xFFC03FFF);
    EXPECT_EQ(add->replacement & 0x3F, 13u);
    const auto* reg = patched("reg");
    // Opcode 0 is a move. For b = b + a operands A and B are both b, so the replaced instruction
    // copies b onto itself and the sum stays as it was.
    EXPECT_EQ(reg->replacement & 0x3F, 0u);
    EXPECT_EQ(reg->replacement >> 23, reg->loaded >> 23) << "B kept";
}

TEST_F(ScriptTimerRuns, WholeStepWaitsLastUntilAWholeStep) {
    Install();
    GuestLua lua;
    Natives(lua);
    Load(lua, ScriptFunction("hold", 529, 562, 43, {{"Wait() done = 1", 3, 1, 10}}));
    lua_State* co = Start(lua, "hold");
    Step(0.5f, false);
    EXPECT_TRUE(Resume(co)); // waits
    EXPECT_TRUE(Resume(co)); // resumed without a whole step: yields again
    EXPECT_TRUE(Resume(co));
    EXPECT_EQ(Global(lua, "done"), 0.0);
    Step(0.5f, true);
    EXPECT_FALSE(Resume(co));
    EXPECT_EQ(Global(lua, "done"), 1.0);
    // Without the frame counts, the same function waits one frame.
    ScriptTimersDetail::Reset();
    lua_State* plain = Start(lua, "hold");
    Step(0.5f, false);
    EXPECT_TRUE(Resume(plain));
    EXPECT_FALSE(Resume(plain));
}

TEST_F(ScriptTimerRuns, TheTransformFunctionsObjectIsBlendedUntilItsWaitEnds) {
    Install();
    GuestLua lua;
    Natives(lua);
    Arena arena{game};
    auto* object = arena.Take<std::uint8_t>(0x400);
    auto* holder = arena.Take<std::uint8_t>(0x40);
    const std::uint64_t first_word = 0x0B1EC7;
    // The record remembers which object it belongs to by this word; the end of the test changes
    // it.
    std::memcpy(object, &first_word, 8);
    const auto object_address = arena.Address(object);
    // The script hands over the holder, and the unit has to follow its pointer at 0x30 to reach
    // the object that moves.
    std::memcpy(holder + 0x30, &object_address, 8);
    lua_pushlightuserdata(lua.State(), holder);
    lua_setglobal(lua.State(), "obj");
    const float before[4] = {1.0f, 2.0f, 3.0f, 9.0f};
    const float after[4] = {5.0f, 6.0f, 7.0f, 11.0f};
    std::memcpy(object + 0x2A0, before, 16);
    // Set after the old transform is in place: the unit has to read that one before setTransform
    // writes the new one over it.
    g_moved = object + 0x2A0;
    g_move_to = after;
    // setTransform's call at instruction 116, the wait's at 147, an ordinary wait first.
    Load(lua, ScriptFunction(
                  "move", 1261, 1459, 339,
                  {{"Wait()", 2, 1, 30}, {"setTransform(obj)", 3, 2, 116}, {"Wait()", 2, 1, 147}}) +
                  "function run() move() done = 1 end\n");
    const auto& record = ScriptTimersDetail::Transforms()[0];
    lua_State* co = Start(lua, "run");
    Step(0.5f, true);
    EXPECT_TRUE(Resume(co)); // the ordinary wait
    EXPECT_EQ(record.state, 0u);
    Step(0.5f, false, 0.5f);
    EXPECT_TRUE(Resume(co)); // setTransform, then the lengthened wait
    EXPECT_EQ(record.state, reinterpret_cast<std::uint64_t>(co));
    EXPECT_EQ(record.object, object_address);
    EXPECT_EQ(std::memcmp(record.from, before, 16), 0);
    EXPECT_EQ(std::memcmp(record.to, after, 16), 0);
    EXPECT_EQ(record.pending, 1);
    // Between steps the object is shown half way, its fourth word the new one.
    object[0x328] = 0;
    // At fraction 0.5 the first three words lie midway, such as 1 and 5 giving 3. The fourth would
    // be 10 if it were blended but shows 11.
    ScriptTimers::Interpolate();
    float shown[4];
    std::memcpy(shown, object + 0x2A0, 16);
    EXPECT_EQ(shown[0], 3.0f);
    EXPECT_EQ(shown[1], 4.0f);
    EXPECT_EQ(shown[2], 5.0f);
    EXPECT_EQ(shown[3], 11.0f);
    EXPECT_EQ(object[0x328] & 1, 1);
    EXPECT_TRUE(Resume(co)); // no whole step: it yields again
    Step(0.5f, true);
    EXPECT_FALSE(Resume(co)); // the wait ends: the object takes the new transform
    // The comparison is exact: the end of the wait writes the stored target back, not a blend that
    // comes near it.
    EXPECT_EQ(std::memcmp(object + 0x2A0, after, 16), 0);
    EXPECT_EQ(record.pending, 0);
    EXPECT_EQ(Global(lua, "done"), 1.0);
    // A record whose object changed its first word is cleared by the next interpolation.
    auto& changed = const_cast<ScriptTimers::TransformRecord&>(record);
    changed.pending = 1;
    object[0] ^= 1;
    ScriptTimers::Interpolate();
    EXPECT_EQ(record.state, 0u);
}

} // namespace
