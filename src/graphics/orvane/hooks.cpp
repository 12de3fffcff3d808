/*
 * Patches places in the game's code by checking their bytes, appending code to the generator's
 * block and writing the jump last. Hook and Wrap share one path: Prepare finds where the stub must
 * continue, Install emits the stub and PatchJump points the place at it. Redirect keeps the same
 * order on its own but accepts only the expected bytes and never chains, while MakeReturn and
 * SetReturn store one byte and need no generator. The checks come before the first write, so a
 * refused operation leaves both the game and the block as they were.
 */
#include "graphics/orvane/hooks.h"

#include <array>
#include <cstring>
#include <limits>

#include <xbyak/xbyak.h>

#include "common/memory_patcher.h"

namespace Orvane::Hooks {

namespace {

constexpr std::uint8_t JumpRel32 = 0xE9;
constexpr std::uint8_t Return = 0xC3;
constexpr std::uint8_t Int3 = 0xCC;
constexpr std::uint64_t JumpLength = 5;

std::uint8_t* At(std::uint64_t address) {
    return reinterpret_cast<std::uint8_t*>(address);
}

// The running address of a place inside the executable, or 0.
std::uint64_t Locate(std::uint64_t base, const Place& place) {
    // Refusing longer lengths here keeps the compare inside `expected` and the copy inside
    // PatchJump's buffer, which both hold MaxPlaceLength bytes.
    return place.length > MaxPlaceLength ? 0 : InImage(base, place.address, place.length);
}

bool Matches(std::uint64_t running, const Place& place) {
    return std::memcmp(At(running), place.expected.data(), place.length) == 0;
}

bool HasRoom(const Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    const std::uint64_t used = generator.getSize();
    // Testing `used <= capacity` first keeps the unsigned subtraction from wrapping. With a
    // capacity of 0x4000, 16192 used bytes still pass and 16193 do not.
    return used <= capacity && capacity - used >= StubRoom;
}

bool FitsRel32(std::int64_t distance) {
    return distance >= std::numeric_limits<std::int32_t>::min() &&
           distance <= std::numeric_limits<std::int32_t>::max();
}

std::int64_t Distance(std::uint64_t from_end, std::uint64_t to) {
    // For a target behind the jump the unsigned difference wraps and the cast makes it negative:
    // from 0x1005 to 0x1000 gives -5.
    return static_cast<std::int64_t>(to - from_end);
}

// Every relative jump this operation will write reaches: between the place and anything the
// stub may occupy, in both directions.
bool BlockReaches(const Xbyak::CodeGenerator& generator, std::uint64_t capacity,
                  std::uint64_t running) {
    // New code starts at the current position, but the capacity counts from the start of the
    // block.
    const auto low = reinterpret_cast<std::uint64_t>(generator.getCurr());
    const std::uint64_t high = reinterpret_cast<std::uint64_t>(generator.getCode()) + capacity;
    return FitsRel32(Distance(running + JumpLength, low)) &&
           FitsRel32(Distance(running + JumpLength, high)) &&
           FitsRel32(Distance(low, running)) && FitsRel32(Distance(high, running));
}

// The displaced bytes, then a jump back behind the place.
std::uint64_t EmitTrampoline(Xbyak::CodeGenerator& generator, std::uint64_t running,
                             std::uint8_t length) {
    const auto start = reinterpret_cast<std::uint64_t>(generator.getCurr());
    for (std::uint8_t i = 0; i < length; ++i) {
        // The bytes are copied unchanged, so a place must cover whole instructions that do not
        // depend on their own address. This has to happen before PatchJump overwrites them.
        generator.db(At(running)[i]);
    }
    EmitJump(generator, running + length);
    return start;
}

void PatchJump(std::uint64_t running, std::uint8_t length, std::uint64_t stub, bool fresh) {
    std::uint8_t bytes[MaxPlaceLength];
    bytes[0] = JumpRel32;
    const auto rel = static_cast<std::int32_t>(Distance(running + JumpLength, stub));
    std::memcpy(bytes + 1, &rel, sizeof(rel));
    std::uint8_t count = JumpLength;
    if (fresh) {
        // Fills the rest of the displaced instructions: a place of 7 bytes becomes the 5-byte jump
        // and two Int3. A chained place keeps the bytes behind its jump.
        std::memset(bytes + JumpLength, Int3, length - JumpLength);
        count = length;
    }
    std::memcpy(At(running), bytes, count);
}

struct Continuation {
    int result;
    std::uint64_t target;
};

// Shared by Hook and Wrap: the checks, and where the stub continues (a fresh place's
// trampoline, emitted here).
Continuation Prepare(std::uint64_t base, const Place& place, Xbyak::CodeGenerator& generator,
                     std::uint64_t capacity, std::uint64_t& running) {
    running = Locate(base, place);
    if (running == 0) {
        return {NotExpected, 0};
    }
    if (!HasRoom(generator, capacity) || !BlockReaches(generator, capacity, running)) {
        return {NoRoom, 0};
    }
    if (place.length < JumpLength) {
        return {NotExpected, 0};
    }
    // A place that already starts with a jump is chained without comparing its bytes: the stub
    // continues at that jump's target, so no trampoline is needed. The distance counts from the
    // jump's end, so a jump at 0x1000 with distance 0x200 leads to 0x1205.
    if (At(running)[0] == JumpRel32) {
        std::int32_t rel;
        std::memcpy(&rel, At(running) + 1, sizeof(rel));
        return {Chained, running + JumpLength + static_cast<std::int64_t>(rel)};
    }
    if (!Matches(running, place)) {
        return {NotExpected, 0};
    }
    return {Installed, EmitTrampoline(generator, running, place.length)};
}

} // namespace

void EmitJump(Xbyak::CodeGenerator& generator, std::uint64_t target) {
    // The distance counts from the end of the jump, so it is taken before the bytes are emitted.
    // Reach is not checked here; the caller must know that the target fits in 32 bits.
    const auto end = reinterpret_cast<std::uint64_t>(generator.getCurr()) + JumpLength;
    generator.db(JumpRel32);
    generator.dd(static_cast<std::uint32_t>(static_cast<std::int32_t>(Distance(end, target))));
}

std::uint64_t ImageSize() {
    return MemoryPatcher::g_image_size;
}

std::uint64_t InImage(std::uint64_t base, std::uint64_t address, std::uint64_t size) {
    if (address < LinkBase) {
        return 0;
    }
    const std::uint64_t offset = address - LinkBase;
    const std::uint64_t image = ImageSize();
    // Written as subtractions so that a huge address or size cannot wrap past the check. With an
    // image of 0x1000 bytes, 0x10 bytes at 0x400FF0 fit exactly and 0x11 give 0.
    if (offset > image || size > image - offset ||
        base > std::numeric_limits<std::uint64_t>::max() - offset) {
        return 0;
    }
    return base + offset;
}

std::uint64_t Running(std::uint64_t base, std::uint64_t address) {
    return base + (address - LinkBase);
}

bool IsExpected(std::uint64_t base, const Place& place) {
    const std::uint64_t running = Locate(base, place);
    return running != 0 && Matches(running, place);
}

namespace {

// Emits a stub where the generator stands (`emit` gets the continuation's address) and points
// the place at it.
template <typename Emit>
int Install(std::uint64_t base, const Place& place, Xbyak::CodeGenerator& generator,
            std::uint64_t capacity, Emit&& emit) {
    std::uint64_t running = 0;
    const Continuation next = Prepare(base, place, generator, capacity, running);
    if (!Went(next.result)) {
        return next.result;
    }
    // Taken after Prepare, because a fresh place's trampoline goes into the block first and the
    // stub begins behind it.
    const auto stub = reinterpret_cast<std::uint64_t>(generator.getCurr());
    emit(generator, next.target);
    PatchJump(running, place.length, stub, next.result == Installed);
    return next.result;
}

// The System V argument registers in the order the stubs push them, which is the reverse of the
// Arguments and WrapArguments records they leave on the stack.
const std::array<Xbyak::Reg64, 6> ArgumentRegisters{
    Xbyak::util::rdi, Xbyak::util::rsi, Xbyak::util::rdx,
    Xbyak::util::rcx, Xbyak::util::r8,  Xbyak::util::r9,
};

void PushArgumentRegisters(Xbyak::CodeGenerator& c) {
    for (const Xbyak::Reg64& reg : ArgumentRegisters) {
        c.push(reg);
    }
}

void PopArgumentRegisters(Xbyak::CodeGenerator& c) {
    for (auto reg = ArgumentRegisters.rbegin(); reg != ArgumentRegisters.rend(); ++reg) {
        c.pop(*reg);
    }
}

void EmitHookStub(Xbyak::CodeGenerator& c, std::uint64_t target, HookCallback callback,
                  std::uint32_t value) {
    using namespace Xbyak::util;
    PushArgumentRegisters(c);
    c.push(rax);
    c.push(r10);
    c.push(r11);
    c.sub(rsp, 8);
    c.movq(c.ptr[rsp], xmm0);
    c.push(rbp);
    c.mov(rbp, rsp);
    // A hooked place may have any stack alignment, while the callback's call needs 16 bytes. The
    // old rsp stays in rbp, which the callback preserves, so the rounding can be undone.
    c.and_(rsp, -16);
    c.mov(edi, value);
    // The game's rbp was pushed last, so the Arguments record begins 8 bytes above it.
    c.lea(rsi, c.ptr[rbp + 8]);
    c.mov(rdx, c.ptr[rbp]);
    c.mov(rax, reinterpret_cast<std::uint64_t>(callback));
    c.call(rax);
    c.mov(rsp, rbp);
    c.pop(rbp);
    c.movq(xmm0, c.ptr[rsp]);
    c.add(rsp, 8);
    c.pop(r11);
    c.pop(r10);
    c.pop(rax);
    PopArgumentRegisters(c);
    EmitJump(c, target);
}

void EmitWrapStub(Xbyak::CodeGenerator& c, std::uint64_t target, WrapCallback callback,
                  std::uint32_t value) {
    using namespace Xbyak::util;
    c.push(rbp);
    c.mov(rbp, rsp);
    PushArgumentRegisters(c);
    c.sub(rsp, 16);
    // Copies the two stack words above the return address, so that the function finds a seventh
    // and eighth argument where a direct call would put them. From a function's entry, the pushed
    // rbp, the 48 bytes of registers and these 16 also leave the stack aligned for both calls.
    c.mov(r11, c.ptr[rbp + 16]);
    c.mov(c.ptr[rsp], r11);
    c.mov(r11, c.ptr[rbp + 24]);
    c.mov(c.ptr[rsp + 8], r11);
    // Reloaded from where PushArgumentRegisters left them under the frame pointer.
    for (std::size_t i = 0; i < ArgumentRegisters.size(); ++i) {
        c.mov(ArgumentRegisters[i], c.ptr[rbp - static_cast<int>(8 * (i + 1))]);
    }
    c.mov(r11, target);
    c.call(r11);
    // The function is done with the copied arguments, so their two words now keep rax and rdx
    // across the callback.
    c.mov(c.ptr[rsp], rax);
    c.mov(c.ptr[rsp + 8], rdx);
    c.mov(edi, value);
    c.lea(rsi, c.ptr[rbp - 48]);
    c.mov(rdx, rax);
    c.mov(r11, reinterpret_cast<std::uint64_t>(callback));
    c.call(r11);
    c.mov(rax, c.ptr[rsp]);
    c.mov(rdx, c.ptr[rsp + 8]);
    c.mov(rsp, rbp);
    c.pop(rbp);
    c.ret();
}

} // namespace

int Hook(std::uint64_t base, const Place& place, Xbyak::CodeGenerator& generator,
         std::uint64_t capacity, HookCallback callback, std::uint32_t value) {
    return Install(base, place, generator, capacity, [&](auto& c, std::uint64_t target) {
        EmitHookStub(c, target, callback, value);
    });
}

int Wrap(std::uint64_t base, const Place& place, Xbyak::CodeGenerator& generator,
         std::uint64_t capacity, WrapCallback callback, std::uint32_t value) {
    return Install(base, place, generator, capacity, [&](auto& c, std::uint64_t target) {
        EmitWrapStub(c, target, callback, value);
    });
}

int Redirect(std::uint64_t base, const Place& place, Xbyak::CodeGenerator& generator,
             std::uint64_t capacity, std::uint64_t target, std::uint64_t* trampoline) {
    const std::uint64_t running = Locate(base, place);
    if (running == 0 || !Matches(running, place)) {
        return NotExpected;
    }
    if (place.length < JumpLength) {
        return NotExpected;
    }
    if (!HasRoom(generator, capacity) || !BlockReaches(generator, capacity, running)) {
        return NoRoom;
    }
    if (trampoline != nullptr) {
        *trampoline = EmitTrampoline(generator, running, place.length);
    }
    const auto stub = reinterpret_cast<std::uint64_t>(generator.getCurr());
    // An indirect jump through the 8 bytes right behind it, which hold the target. The place's own
    // jump reaches only as far as the block; this one reaches any address and changes no register.
    generator.db(0xFF);
    generator.db(0x25);
    generator.dd(0);
    generator.dq(target);
    static_assert(RedirectLength == 2 + 4 + 8);
    PatchJump(running, place.length, stub, true);
    return Installed;
}

// Only fits a function's entry, where the return address is still on top of the stack. A second
// call normally gives NotExpected, since the first byte has changed.
int MakeReturn(std::uint64_t base, const Place& place) {
    const std::uint64_t running = Locate(base, place);
    if (running == 0 || place.length < 1 || !Matches(running, place)) {
        return NotExpected;
    }
    *At(running) = Return;
    return Installed;
}

int SetReturn(std::uint64_t base, const Place& place, bool off) {
    const std::uint64_t running = Locate(base, place);
    if (running == 0 || place.length < 1) {
        return NotExpected;
    }
    const std::uint8_t first = __atomic_load_n(At(running), __ATOMIC_RELAXED);
    // The first byte may be in either state, so repeating a switch succeeds; the bytes behind it
    // must still be the expected ones.
    if ((first != Return && first != place.expected[0]) ||
        std::memcmp(At(running) + 1, place.expected.data() + 1, place.length - 1) != 0) {
        return NotExpected;
    }
    __atomic_store_n(At(running), off ? Return : place.expected[0], __ATOMIC_RELEASE);
    return Installed;
}

} // namespace Orvane::Hooks
