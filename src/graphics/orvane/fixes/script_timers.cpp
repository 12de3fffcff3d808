/*
 * Matches Lua prototypes against fixed tables as they load and keeps what it finds in two locked
 * tables, timer constants and instruction patches, until the release hook drops them. OnFrame
 * rewrites the constants from their loaded values. The wait stub asks OnWait, which swaps
 * instructions in place or asks for a longer wait. For one function, OnSetTransform, OnWait,
 * Interpolate and OnWaitDone hand a transform record along in that order, and its pending field
 * says whose turn it is. Install must run first, as it sets the base address that the rest reads.
 */
#include "graphics/orvane/fixes/script_timers.h"

#include <array>
#include <atomic>
#include <mutex>
#include <string_view>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"
#include "graphics/orvane/settings.h"

namespace Orvane::ScriptTimers {

namespace {
using namespace Xbyak::util;
using FixCode::Read;

constexpr Hooks::Place Loader = Hooks::Prologue(0x79B3E0);
constexpr Hooks::Place Release = Hooks::PrologueR14(0x78C4B0);
constexpr Hooks::Place Wait{
    0x15D4350, 11, {0x31, 0xF6, 0x31, 0xD2, 0x48, 0x8D, 0x0D, 0x35, 0x32, 0xEC, 0xFE}};
constexpr Hooks::Place SetTransform = Hooks::Prologue(0x16C9E20);
constexpr std::uint64_t Yield = 0x78B430;
constexpr std::uint64_t Continuation = 0x497590;
// Room that must be left in the generator before the wait stub and its redirect are emitted.
constexpr std::uint64_t LeastRoom = 495;

// Lua 5.2 records as the game lays them out.
constexpr std::uint64_t ProtoConstants = 0x10;
constexpr std::uint64_t ProtoCode = 0x18;
constexpr std::uint64_t ProtoConstantCount = 0x54;
constexpr std::uint64_t ProtoCodeCount = 0x58;
constexpr std::uint64_t ProtoFirstLine = 0x68;
constexpr std::uint64_t ProtoLastLine = 0x6C;
constexpr std::uint64_t ProtoBytes = 0x70;
constexpr std::uint64_t ConstantBytes = 16;
constexpr std::int32_t NumberTag = 3;
constexpr std::uint64_t StringLength = 0x10;
constexpr std::uint64_t StringBytes = 0x18;
constexpr std::uint64_t StateCall = 0x20;
constexpr std::uint64_t CallPrevious = 0x10;
constexpr std::uint64_t CallStatus = 0x22;
constexpr std::uint64_t CallSavedPc = 0x38;
constexpr std::uint64_t ClosureProto = 0x18;
constexpr std::uint64_t ObjectTransform = 0x2A0;
constexpr std::uint64_t ObjectChanged = 0x328;
constexpr std::uint64_t RecordObject = 0x30;
// Counts above these are no function the game's Lua made.
constexpr std::int32_t MostConstants = 1 << 18;
constexpr std::int32_t MostInstructions = 1 << 24;

constexpr std::uint32_t OpMove = 0;
constexpr std::uint32_t OpAdd = 13;
constexpr std::uint32_t OpSub = 14;
constexpr std::uint32_t OpJump = 23;
constexpr std::uint32_t OpForLoop = 32;
// B and C are nine-bit operands, C in bits 14 to 22 and B in bits 23 to 31. The top bit of each
// marks a constant index instead of a register.
constexpr std::uint32_t ConstantC = 1u << 22;
constexpr std::uint32_t ConstantB = 1u << 31;
// Lua saves the pointer to the next instruction, four bytes each, so a call at instruction 116 is
// seen as (116 + 1) * 4 = 468.
constexpr std::uint64_t TransformCallPc = 468; // the setTransform call at instruction 116
constexpr std::uint64_t TransformWaitPc = 592; // the wait at instruction 147

// Identifies a function across loads, since prototype addresses differ each time. All three
// numbers must agree.
struct Function {
    std::int32_t first, last, count;
};
bool operator==(const Function& a, const Function& b) {
    return a.first == b.first && a.last == b.last && a.count == b.count;
}

// A row takes effect only if the function has a string constant `name` and exactly one number
// constant equal to `value`.
struct TimerRow {
    Function function;
    std::string_view name;
    double value;
};
// Four rows share one function because it holds four separate constants to scale. Each takes its
// own slot, so one load of it uses four of the eight slots.
constexpr TimerRow TimerRows[] = {
    {{1056, 1068, 20}, "_RESET_TIMER_DAT", -1.0}, {{233, 245, 19}, "time", 1.0},
    {{708, 777, 111}, "des_point", 0.001},        {{708, 777, 111}, "des_point", 0.0015},
    {{708, 777, 111}, "des_point", 0.002},        {{708, 777, 111}, "des_point", 0.003},
};
constexpr Function TransformFunction{1261, 1459, 339};
constexpr Function WholeStepWaits[] = {{529, 562, 43}, {219, 277, 90}};
struct SwitchRow {
    Function function;
    std::int32_t index;
};
// The index counts instructions from zero. A function with two counting instructions has two rows,
// and so two patches.
constexpr SwitchRow SwitchRows[] = {
    {{1938, 1945, 13}, 8},    {{109, 116, 18}, 16},     {{149, 154, 14}, 12},
    {{239, 282, 84}, 42},     {{914, 966, 120}, 61},    {{173, 225, 120}, 61},
    {{125, 801, 1086}, 515},  {{206, 1291, 1792}, 367}, {{118, 472, 557}, 369},
    {{970, 1160, 184}, 31},   {{970, 1160, 184}, 54},   {{677, 865, 155}, 51},
    {{677, 865, 155}, 72},    {{694, 730, 62}, 42},     {{156, 457, 516}, 294},
    {{148, 456, 472}, 212},   {{984, 1029, 99}, 66},    {{984, 1029, 99}, 77},
    {{1398, 1511, 155}, 146}, {{131, 1002, 1107}, 632}, {{197, 310, 155}, 77},
    {{197, 310, 155}, 85},    {{1040, 1079, 51}, 38},
};

std::atomic<std::uint64_t> g_base{0};
bool g_frame_rate = false;
bool g_frame_counts = false;
// Guards g_slots and g_patches. g_patch_count is atomic so that the hooks can leave early without
// taking it.
std::mutex g_mutex;
std::array<TimerSlot, 8> g_slots{};
std::array<InstructionPatch, 16> g_patches{};
std::atomic<std::uint32_t> g_patch_count{0};
// Read and written without the lock, by the scripts' threads.
std::array<TransformRecord, 8> g_transforms{};

std::uint64_t Base() {
    return g_base.load(std::memory_order_acquire);
}

// Only bit 0 of the game's byte counts. Without a base the answer is false.
bool WholeStep() {
    const std::uint64_t base = Base();
    std::uint8_t flag = 0;
    if (base != 0) {
        std::memcpy(&flag,
                    reinterpret_cast<const void*>(Hooks::Running(base, FixCode::Game::WholeStep)),
                    1);
    }
    return (flag & 1) != 0;
}

struct Proto {
    Function function;
    std::uint64_t constants = 0;
    std::uint64_t code = 0;
    std::int32_t constant_count = 0;
};

// The prototype's numbers, with its constant array readable whole.
bool ReadProto(std::uint64_t prototype, Proto& out) {
    if (!FixCode::CanRead(prototype, ProtoBytes)) {
        return false;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(prototype);
    std::memcpy(&out.constants, p + ProtoConstants, 8);
    std::memcpy(&out.code, p + ProtoCode, 8);
    std::memcpy(&out.constant_count, p + ProtoConstantCount, 4);
    std::memcpy(&out.function.count, p + ProtoCodeCount, 4);
    std::memcpy(&out.function.first, p + ProtoFirstLine, 4);
    std::memcpy(&out.function.last, p + ProtoLastLine, 4);
    if (out.constant_count < 0 || out.constant_count > MostConstants) {
        return false;
    }
    // An unreadable constant array empties the count instead of failing, so the function can still
    // be recognised. AddTimers then skips it, and Replacement can still turn a loop instruction
    // into a jump, which needs no constants.
    if (out.constant_count > 0 &&
        !FixCode::CanRead(out.constants,
                          static_cast<std::uint64_t>(out.constant_count) * ConstantBytes)) {
        out.constant_count = 0;
    }
    return true;
}

struct Constant {
    std::uint64_t value;
    std::int32_t tag;
};

Constant ConstantAt(const Proto& p, std::int32_t i) {
    Constant k;
    const auto* at = reinterpret_cast<const std::uint8_t*>(p.constants) + ConstantBytes * i;
    std::memcpy(&k.value, at, 8);
    std::memcpy(&k.tag, at + 8, 4);
    return k;
}

// Copies the bits, because the value field holds a double's representation. A cast would convert
// the integer instead.
double NumberOf(const Constant& k) {
    double d;
    std::memcpy(&d, &k.value, 8);
    return d;
}

bool StringIs(const Constant& k, std::string_view name) {
    std::uint64_t length = 0;
    // The low four bits of the tag are compared so that both short and long strings match. The
    // length is compared before the bytes are probed, so the probe never covers more than the
    // name's length.
    if ((k.tag & 0xF) != 4 || !Read(k.value + StringLength, length) || length != name.size() ||
        !FixCode::CanRead(k.value + StringBytes, length)) {
        return false;
    }
    return std::memcmp(reinterpret_cast<const void*>(k.value + StringBytes), name.data(), length) ==
           0;
}

// The replacement of a switched instruction, or 0 to skip it.
std::uint32_t Replacement(const Proto& p, std::uint32_t word) {
    const std::uint32_t op = word & 0x3F;
    if (op == OpForLoop) {
        // Clears the opcode and A and keeps the jump distance. The loop goes back to its body
        // without adding the step or testing the limit, so the body runs again with the same
        // counter.
        return (word & ~std::uint32_t{0x3FFF}) | OpJump;
    }
    if (op != OpAdd && op != OpSub) {
        return 0;
    }
    // With C a register the amount is unknown at load, so the instruction becomes a plain move and
    // the sum is not taken. That needs B to be a register as well, since a move cannot read a
    // constant.
    if ((word & ConstantC) == 0) {
        if ((word & ConstantB) != 0) {
            return 0;
        }
        return word & 0x7F803FC0; // a move of B into A
    }
    // The amount must be exactly 1.0, or the instruction is left alone. An emptied constant count
    // also ends here, before ConstantAt would read the array.
    const std::int32_t index = static_cast<std::int32_t>((word >> 14) & 0xFF);
    if (index >= p.constant_count) {
        return 0;
    }
    const Constant one = ConstantAt(p, index);
    if (one.tag != NumberTag || NumberOf(one) != 1.0) {
        return 0;
    }
    // The operand has eight bits of index, so a zero beyond constant 255 could not be named.
    const std::int32_t searched = std::min(p.constant_count, 256);
    for (std::int32_t i = 0; i < searched; ++i) {
        const Constant k = ConstantAt(p, i);
        if (k.tag == NumberTag && NumberOf(k) == 0.0) {
            // Only the index bits change and the constant mark stays. With 1.0 at index 5 and 0.0
            // at index 9, C goes from 261 to 265, and x + 1 becomes x + 0.
            return (word & 0xFFC03FFF) | (static_cast<std::uint32_t>(i) << 14);
        }
    }
    return 0;
}

void AddSwitches(std::uint64_t prototype, const Proto& p) {
    for (const SwitchRow& row : SwitchRows) {
        // The index is held against the function's own count before it is used as an offset into
        // the code, and counts above MostInstructions are turned away.
        if (!(row.function == p.function) || row.index < 0 || row.index >= p.function.count ||
            p.function.count > MostInstructions) {
            continue;
        }
        auto* at = reinterpret_cast<std::uint32_t*>(p.code) + row.index;
        std::uint32_t word = 0;
        if (!Read(reinterpret_cast<std::uint64_t>(at), word)) {
            continue;
        }
        // The word as loaded is kept beside its replacement, so OnWait can put it back on whole
        // steps.
        const std::uint32_t replacement = Replacement(p, word);
        if (replacement != 0) {
            AddPatch(prototype, at, word, replacement, false);
        }
    }
}

void AddTimers(std::uint64_t prototype, const Proto& p) {
    // The scan runs once per row, so a function with several rows fills several slots.
    for (const TimerRow& row : TimerRows) {
        if (!(row.function == p.function) || p.constant_count < 1) {
            continue;
        }
        bool named = false;
        double* found = nullptr;
        int numbers = 0;
        for (std::int32_t i = 0; i < p.constant_count; ++i) {
            const Constant k = ConstantAt(p, i);
            if (k.tag == NumberTag) {
                if (NumberOf(k) == row.value) {
                    // Points into the game's own constant array, which OnFrame later writes
                    // through. The pointer holds only while the prototype lives, hence the release
                    // hook.
                    found = reinterpret_cast<double*>(p.constants + ConstantBytes * i);
                    ++numbers;
                }
            } else if (!named && StringIs(k, row.name)) {
                named = true;
            }
        }
        // Two equal constants would leave it open which one is the timer, so exactly one is
        // required.
        if (!named || numbers != 1) {
            continue;
        }
        std::scoped_lock lock{g_mutex};
        // The first slot with prototype 0 is taken. With all eight in use the constant keeps its
        // loaded value.
        for (TimerSlot& slot : g_slots) {
            if (slot.prototype == 0) {
                slot = {prototype, found, row.value};
                break;
            }
        }
    }
}

// The prototype of the function whose call record this is, when it runs a script.
std::uint64_t ScriptOf(std::uint64_t call) {
    std::uint8_t status = 0;
    std::uint64_t slot = 0, closure = 0, prototype = 0;
    // Follows the call record to its function slot, the slot to the closure and the closure to the
    // prototype. Status bit 0 marks a Lua function. For a C function the closure has another
    // layout, so the chain stops before reading it.
    if (!Read(call + CallStatus, status) || (status & 1) == 0 || !Read(call, slot) ||
        !Read(slot, closure) || !Read(closure + ClosureProto, prototype)) {
        return 0;
    }
    return prototype;
}

// Where a script function's saved instruction pointer stands, in bytes into its code.
bool SavedAt(std::uint64_t call, std::uint64_t prototype, std::uint64_t expected) {
    std::uint64_t pc = 0, code = 0;
    // The low two bits are dropped before the comparison, so only whole instructions count.
    return Read(call + CallSavedPc, pc) && Read(prototype + ProtoCode, code) &&
           ((pc - code) & ~std::uint64_t{3}) == expected;
}

// Records are keyed by coroutine, so a coroutine has one at a time. OnSetTransform keeps it so by
// reusing the record found here.
TransformRecord* TransformOf(std::uint64_t state) {
    for (TransformRecord& r : g_transforms) {
        if (r.state == state) {
            return &r;
        }
    }
    return nullptr;
}

// Sets bit 0 and leaves the other flags. Callers first check that the object is writable up to and
// including this byte, a range that also covers the transform.
void MarkChanged(std::uint64_t object) {
    auto* flags = reinterpret_cast<std::uint8_t*>(object + ObjectChanged);
    *flags |= 1;
}

// The object's transform blended from `from` to `to` by t, its fourth word the to's.
void Blend(const TransformRecord& r, float t) {
    float from[4], to[4], out[4];
    std::memcpy(from, r.from, 16);
    std::memcpy(to, r.to, 16);
    for (int i = 0; i < 3; ++i) {
        // With from 2, to 6 and t 0.25 the result is 3.
        out[i] = from[i] + (to[i] - from[i]) * t;
    }
    std::memcpy(&out[3], r.to + 12, 4);
    std::memcpy(reinterpret_cast<void*>(r.object + ObjectTransform), out, 16);
    MarkChanged(r.object);
}

// The first eight bytes were saved when the record was made. If they differ, the memory now holds
// something else and must not be written.
bool ObjectIntact(const TransformRecord& r) {
    std::uint64_t word = 0;
    return FixCode::CanWrite(r.object, ObjectChanged + 1) && Read(r.object, word) &&
           word == r.first_word;
}

// Stands in for the game's wait, with the coroutine in rdi. If OnWait answers 0, it yields with
// the game's own continuation. Otherwise it yields with `resumed`, which yields again on each
// resume until the whole-step bit is set, then calls OnWaitDone and goes on to the game's
// continuation.
void EmitWait(Xbyak::CodeGenerator& c, std::uint64_t base) {
    Xbyak::Label again, resumed;
    const auto yield = [&](auto continuation) {
        c.xor_(esi, esi);
        c.xor_(edx, edx);
        c.lea(rcx, continuation);
        FixCode::JumpBack(c, base, Yield);
    };
    // rdi is not preserved across calls in this calling convention, and the yield after it still
    // needs the coroutine there.
    c.push(rdi);
    FixCode::CallHost(c, reinterpret_cast<const void*>(&OnWait));
    c.pop(rdi);
    c.test(eax, eax);
    c.jne(again);
    yield(ptr[rip + reinterpret_cast<const void*>(Hooks::Running(base, Continuation))]);
    c.L(again);
    yield(ptr[rip + resumed]);
    c.L(resumed);
    c.test(FixCode::GameByte(base, FixCode::Game::WholeStep), 1);
    // The bit is clear, so the script stays asleep and `resumed` is entered again at the next
    // resume.
    c.je(again);
    c.push(rdi);
    FixCode::CallHost(c, reinterpret_cast<const void*>(&OnWaitDone));
    c.pop(rdi);
    FixCode::JumpBack(c, base, Continuation);
}
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    // Stored before the hooks go in, because their callbacks read it.
    g_base.store(base, std::memory_order_release);
    g_frame_rate = Settings::Get().frame_rate > 30;
    if (Hooks::Wrap(base, Loader, c, room, &OnScriptLoaded, 0) >= Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the script loader is not the expected code");
        return false;
    }
    if (Hooks::Hook(base, Release, c, room, &OnScriptReleased, 0) >= Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the script release is not the expected code");
        return false;
    }
    return true;
}

bool InstallFrameCounts(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::AllExpected(base, {&Wait},
                              "Orvane: the scripts' wait is not the expected code")) {
        return false;
    }
    if (!FixCode::HasRoom(c, room, LeastRoom, "Orvane: no room for the scripts' wait hook")) {
        return false;
    }
    const std::uint64_t stub = FixCode::Here(c);
    EmitWait(c, base);
    if (!FixCode::RedirectAll(base, c, room, {{Wait, stub}},
                              "Orvane: the scripts' wait hook did not go in")) {
        return false;
    }
    if (Hooks::Hook(base, SetTransform, c, room, &OnSetTransform, 0) > Hooks::Chained) {
        LOG_ERROR(Render_Vulkan, "Orvane: the scripts' setTransform is not the expected code");
        return false;
    }
    // Set only once both hooks are in. Until then OnScriptLoaded adds no patches, the patch count
    // stays 0, and a wait hook already in place answers 0 and yields as the game would.
    g_frame_counts = true;
    return true;
}

// Patches come in three kinds. A null instruction without the wait flag marks the transform
// function, a null one with it marks a function whose waits are lengthened, and a real instruction
// is one to switch. Timers are looked for in either mode.
void OnScriptLoaded(std::uint32_t, const Hooks::WrapArguments* arguments, std::uint64_t) {
    const std::uint64_t prototype = arguments->rsi;
    Proto p;
    if (!ReadProto(prototype, p)) {
        return;
    }
    if (g_frame_counts) {
        if (p.function == TransformFunction) {
            AddPatch(prototype, nullptr, 0, 0, false);
        } else if (p.function == WholeStepWaits[0] || p.function == WholeStepWaits[1]) {
            AddPatch(prototype, nullptr, 0, 0, true);
        } else {
            AddSwitches(prototype, p);
        }
    }
    AddTimers(prototype, p);
}

void AddPatch(std::uint64_t prototype, std::uint32_t* instruction, std::uint32_t loaded,
              std::uint32_t replacement, bool whole_step_wait) {
    std::scoped_lock lock{g_mutex};
    // The first entry with prototype 0 is used. When all sixteen are taken the patch is dropped
    // and that function keeps its loaded behaviour.
    for (InstructionPatch& patch : g_patches) {
        if (patch.prototype == 0) {
            patch = {prototype, instruction, loaded, replacement,
                     static_cast<std::uint8_t>(whole_step_wait)};
            g_patch_count.fetch_add(1);
            return;
        }
    }
}

void OnScriptReleased(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    const std::uint64_t prototype = registers->rsi;
    // Zero marks a free entry. Letting it through would match every free patch and take the count
    // below zero.
    if (prototype == 0) {
        return;
    }
    std::scoped_lock lock{g_mutex};
    for (TimerSlot& slot : g_slots) {
        if (slot.prototype == prototype) {
            slot = {};
        }
    }
    for (InstructionPatch& patch : g_patches) {
        if (patch.prototype == prototype) {
            // Clearing the prototype alone frees the entry. The other fields stay until AddPatch
            // overwrites them, so readers must check the prototype first.
            patch.prototype = 0;
            g_patch_count.fetch_sub(1);
        }
    }
}

int OnWait(std::uint64_t state) {
    if (g_patch_count.load() == 0) {
        return 0;
    }
    std::uint64_t n = 0, p = 0, q = 0;
    // The wait is reached through a call in between, so the script looked up is two records above
    // the running one.
    if (!Read(state + StateCall, n) || !Read(n + CallPrevious, p) || p == 0 ||
        !Read(p + CallPrevious, q) || q == 0) {
        return 0;
    }
    const std::uint64_t prototype = ScriptOf(q);
    if (prototype == 0) {
        return 0;
    }
    const bool whole = WholeStep();
    for (std::size_t i = 0; i < g_patches.size(); ++i) {
        // Looked at without the lock first, so entries of other functions cost little. The
        // prototype is compared again under the lock, because a release may have cleared it in
        // between.
        if (__atomic_load_n(&g_patches[i].prototype, __ATOMIC_RELAXED) != prototype) {
            continue;
        }
        std::scoped_lock lock{g_mutex};
        const InstructionPatch patch = g_patches[i];
        if (patch.prototype != prototype) {
            return 0;
        }
        if (patch.whole_step_wait != 0) {
            return 1;
        }
        // The script is about to yield, so the word written now is the one it meets when it runs
        // on. The search continues because a function may have a second switched instruction, and
        // the wait itself stays an ordinary one.
        if (patch.instruction != nullptr) {
            FixCode::Write(reinterpret_cast<std::uint64_t>(patch.instruction),
                           whole ? patch.loaded : patch.replacement);
            continue;
        }
        // Only the wait after the move is lengthened. Other waits of the same function yield as
        // usual.
        if (!SavedAt(q, prototype, TransformWaitPc)) {
            return 0;
        }
        TransformRecord* r = TransformOf(state);
        // The object now stands where the script moved it, so this is the end of the blend.
        // Setting pending last hands the record to Interpolate. Without a record the wait is still
        // lengthened.
        if (r != nullptr && FixCode::CanRead(r->object + ObjectTransform, 16)) {
            std::memcpy(r->to, reinterpret_cast<const void*>(r->object + ObjectTransform), 16);
            r->stamp = FixCode::GameU32(Base(), FixCode::Game::FrameCounter);
            r->pending = 1;
        }
        return 1;
    }
    return 0;
}

void OnWaitDone(std::uint64_t state) {
    TransformRecord* r = TransformOf(state);
    // Lengthened waits without a move have no record, and Interpolate may already have finished
    // this one.
    if (r == nullptr || r->pending != 1) {
        return;
    }
    if (FixCode::CanWrite(r->object, ObjectChanged + 1)) {
        // The script must find the object where it put it, not at a blended position.
        std::memcpy(reinterpret_cast<void*>(r->object + ObjectTransform), r->to, 16);
        MarkChanged(r->object);
    }
    r->pending = 0;
}

TransformRecord* FreeTransform() {
    for (TransformRecord& r : g_transforms) {
        if (r.pending == 0) {
            return &r;
        }
    }
    return nullptr;
}

// Acts only when the caller is the marked function, stopped at its one setTransform call. It keeps
// the object's transform at that moment as the start of the blend.
void OnSetTransform(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    if (g_patch_count.load() == 0) {
        return;
    }
    const std::uint64_t state = registers->rdi;
    std::uint64_t n = 0, p = 0;
    if (!Read(state + StateCall, n) || !Read(n + CallPrevious, p) || p == 0) {
        return;
    }
    const std::uint64_t prototype = ScriptOf(p);
    if (prototype == 0) {
        return;
    }
    bool marked = false;
    {
        std::scoped_lock lock{g_mutex};
        for (const InstructionPatch& patch : g_patches) {
            marked |= patch.prototype == prototype && patch.instruction == nullptr &&
                      patch.whole_step_wait == 0;
        }
    }
    if (!marked || !SavedAt(p, prototype, TransformCallPc)) {
        return;
    }
    std::uint64_t function_slot = 0, record = 0, object = 0, first_word = 0;
    // The call's arguments follow its function slot, sixteen bytes each, so the first is at slot +
    // 16.
    if (!Read(n, function_slot) || !Read(function_slot + 16, record) ||
        !Read(record + RecordObject, object) || !FixCode::CanWrite(object, ObjectChanged + 1) ||
        !Read(object, first_word)) {
        return;
    }
    TransformRecord* r = TransformOf(state);
    if (r == nullptr) {
        r = FreeTransform();
    }
    // All eight records are being blended, so this move is shown without a blend.
    if (r == nullptr) {
        return;
    }
    *r = TransformRecord{};
    r->state = state;
    r->object = object;
    r->first_word = first_word;
    std::memcpy(r->from, reinterpret_cast<const void*>(object + ObjectTransform), 16);
}

void Interpolate() {
    const std::uint64_t base = Base();
    if (!g_frame_counts || base == 0) {
        return;
    }
    const float t = FixCode::GameFloat(base, FixCode::Game::StepFraction);
    const bool whole = WholeStep();
    const std::uint32_t frame = FixCode::GameU32(base, FixCode::Game::FrameCounter);
    for (TransformRecord& r : g_transforms) {
        if (r.pending != 1) {
            continue;
        }
        if (!ObjectIntact(r)) {
            r = TransformRecord{};
            continue;
        }
        // The wait may itself fall on a whole-step frame, which must not end the blend at once.
        // With stamp 100, frame 100 blends even if whole, frame 101 without a step blends, and a
        // whole step at frame 102 writes the end position.
        if (!whole || r.stamp == frame) {
            Blend(r, t);
            continue;
        }
        std::memcpy(reinterpret_cast<void*>(r.object + ObjectTransform), r.to, 16);
        MarkChanged(r.object);
        r.pending = 0;
    }
}

void OnFrame() {
    const std::uint64_t base = Base();
    if (base == 0 || !g_frame_rate) {
        return;
    }
    const double step = FixCode::GameFloat(base, FixCode::Game::StepFactor);
    std::scoped_lock lock{g_mutex};
    for (const TimerSlot& slot : g_slots) {
        if (slot.prototype != 0) {
            // Starts from the loaded value each time, so factors do not pile up. At a step factor
            // of 0.5 the constant 1.0 is written as 0.5, and again as 0.5 the frame after.
            FixCode::Write(reinterpret_cast<std::uint64_t>(slot.constant), slot.base * step);
        }
    }
}

} // namespace Orvane::ScriptTimers

namespace Orvane::ScriptTimersDetail {
using namespace ScriptTimers;
void Set(std::uint64_t base, bool frame_rate, bool frame_counts) {
    g_base.store(base);
    g_frame_rate = frame_rate;
    g_frame_counts = frame_counts;
}
// Empties the tables and the count together. The base and the two switches keep their values.
void Reset() {
    std::scoped_lock lock{g_mutex};
    g_slots = {};
    g_patches = {};
    g_patch_count.store(0);
    g_transforms = {};
}
const TimerSlot* Slots() {
    return g_slots.data();
}
const InstructionPatch* Patches() {
    return g_patches.data();
}
std::uint32_t PatchCount() {
    return g_patch_count.load();
}
const TransformRecord* Transforms() {
    return g_transforms.data();
}
} // namespace Orvane::ScriptTimersDetail
