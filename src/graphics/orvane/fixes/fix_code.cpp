/*
 * Holds the shared tools with which the fixes emit stubs, reach game data and redirect code. A fix
 * usually asks HasRoom, notes a stub's start with Here, emits it, ends it with JumpBack and hands
 * the finished stubs to RedirectAll. SaveAll and RestoreAll form a pair around a call into host
 * code. The functions that take a failure text log it themselves, so callers need only return
 * false.
 */
#include "graphics/orvane/fixes/fix_code.h"

#include "common/logging/log.h"
#include "core/memory.h"

namespace Orvane::FixCode {

using namespace Xbyak::util;

namespace {
// Where the caller-saved registers go, in push order.
const Xbyak::Reg64 Saved[] = {rax, rcx, rdx, rsi, rdi, r8, r9, r10, r11};
constexpr int RedZone = 128;
constexpr int VectorBytes = 16 * 32;

// Xbyak turns this pointer into a displacement from the instruction being emitted, so the code
// must run where it is emitted and lie within 2 GB of the game's data.
const void* Absolute(std::uint64_t base, std::uint64_t address) {
    return reinterpret_cast<const void*>(Hooks::Running(base, address));
}
} // namespace

std::uint64_t Left(const Xbyak::CodeGenerator& generator, std::uint64_t room) {
    const std::uint64_t used = generator.getSize();
    // Returns 0 when the generator is already past the room, where the unsigned difference would
    // wrap to a huge number.
    return used <= room ? room - used : 0;
}

std::uint64_t Here(const Xbyak::CodeGenerator& generator) {
    return reinterpret_cast<std::uint64_t>(generator.getCurr());
}

void JumpBack(Xbyak::CodeGenerator& generator, std::uint64_t base, std::uint64_t address) {
    // A near jump counts from its own end, 5 bytes on. From 0x2000 to 0x1000 that is 0x1000 -
    // 0x2005, stored as 0xFFFFEFFB. The cast keeps the low 32 bits, so the target must be within 2
    // GB.
    const std::uint64_t end = Here(generator) + 5;
    generator.db(0xE9);
    generator.dd(static_cast<std::uint32_t>(Hooks::Running(base, address) - end));
}

void CallHost(Xbyak::CodeGenerator& generator, const void* function) {
    // An absolute address, as host code may lie too far away for a relative call. rax is lost, so
    // a stub that needs it saves it first.
    generator.mov(rax, reinterpret_cast<std::uint64_t>(function));
    generator.call(rax);
}

Xbyak::Address GameDword(std::uint64_t base, std::uint64_t address) {
    return dword[rip + Absolute(base, address)];
}
Xbyak::Address GameXword(std::uint64_t base, std::uint64_t address) {
    return xword[rip + Absolute(base, address)];
}
Xbyak::Address GameByte(std::uint64_t base, std::uint64_t address) {
    return byte[rip + Absolute(base, address)];
}

// lea steps over the red zone without touching the flags, which pushfq then saves unchanged.
void SaveAll(Xbyak::CodeGenerator& c) {
    c.lea(rsp, ptr[rsp - RedZone]);
    c.pushfq();
    for (const Xbyak::Reg64& r : Saved) {
        c.push(r);
    }
    c.push(rbp);
    // rbp remembers rsp from before the rounding down to 32 bytes, and a called function preserves
    // it. Seen from rbp, r11 is at +8, rax at +72 and the flags at +80.
    c.mov(rbp, rsp);
    c.sub(rsp, VectorBytes);
    c.and_(rsp, -32);
    for (int i = 0; i < 16; ++i) {
        c.vmovdqu(yword[rsp + 32 * i], Xbyak::Ymm(i));
    }
}

// Needs rsp and rbp as SaveAll left them. Registers come back in reverse push order, and the final
// lea again leaves the restored flags alone.
void RestoreAll(Xbyak::CodeGenerator& c) {
    for (int i = 0; i < 16; ++i) {
        c.vmovdqu(Xbyak::Ymm(i), yword[rsp + 32 * i]);
    }
    c.mov(rsp, rbp);
    c.pop(rbp);
    for (int i = static_cast<int>(std::size(Saved)) - 1; i >= 0; --i) {
        c.pop(Saved[i]);
    }
    c.popfq();
    c.lea(rsp, ptr[rsp + RedZone]);
}

namespace {
// Game records live in the guest's address space. Beyond it the memory checks can only ask the
// host whether a page is mapped, not whether it may be read, so a wild pointer there is
// refused here.
bool InGuestSpace(std::uint64_t address, std::uint64_t size) {
    const Core::MemoryManager* memory = Core::MemoryManager::Current();
    if (memory == nullptr) {
        return true;
    }
    const std::uint64_t low = memory->GetLowestAddress();
    const std::uint64_t high = memory->GetHighestAddress();
    // The order matters: high - address cannot wrap once address <= high holds, and comparing size
    // with it avoids an overflowing address + size.
    return address >= low && address <= high && size <= high - address;
}
} // namespace

namespace Detail {
bool Checked(std::uint64_t address, std::uint64_t size, bool write) {
    if (address == 0 || !InGuestSpace(address, size)) {
        return false;
    }
    return write ? Core::GuestCanWrite(reinterpret_cast<void*>(address), size)
                 : Core::GuestCanRead(reinterpret_cast<const void*>(address), size);
}
} // namespace Detail

bool CanChange(std::uint64_t address, std::uint64_t size) {
    return CanRead(address, size) && CanWrite(address, size);
}

float GameFloat(std::uint64_t base, std::uint64_t address) {
    return GameValue<float>(base, address);
}

std::uint32_t GameU32(std::uint64_t base, std::uint64_t address) {
    return GameValue<std::uint32_t>(base, address);
}

bool RedirectTo(std::uint64_t base, const Hooks::Place& place, Xbyak::CodeGenerator& generator,
                std::uint64_t room, std::uint64_t stub) {
    return Hooks::Redirect(base, place, generator, room, stub) == Hooks::Installed;
}

namespace {
// Its result is always false, so it can stand behind || and log only when the test before it
// failed.
bool Refused(std::string_view failure) {
    LOG_ERROR(Render_Vulkan, "{}", failure);
    return false;
}
} // namespace

bool HasRoom(const Xbyak::CodeGenerator& generator, std::uint64_t room, std::uint64_t least,
             std::string_view failure) {
    // Strictly more than least is needed: with a room of 1000 and 777 bytes used, 223 are left,
    // and a least of 223 is refused.
    return Left(generator, room) > least || Refused(failure);
}

bool AllExpected(std::uint64_t base, std::initializer_list<const Hooks::Place*> places,
                 std::string_view failure) {
    for (const Hooks::Place* place : places) {
        if (!Hooks::IsExpected(base, *place)) {
            return Refused(failure);
        }
    }
    return true;
}

// Works in the order given and stops at the first refusal; redirections already made stay in
// place.
bool RedirectAll(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room,
                 std::initializer_list<Redirection> redirections, std::string_view failure) {
    for (const Redirection& r : redirections) {
        if (!RedirectTo(base, r.place, generator, room, r.stub)) {
            return Refused(failure);
        }
    }
    return true;
}

// Returns the trampoline address that Redirect hands out, or 0 on failure, so the caller must test
// it before calling through it.
std::uint64_t DetourTo(std::uint64_t base, const Hooks::Place& place,
                       Xbyak::CodeGenerator& generator, std::uint64_t room, std::uint64_t host,
                       std::string_view failure) {
    std::uint64_t trampoline = 0;
    if (Hooks::Redirect(base, place, generator, room, host, &trampoline) != Hooks::Installed) {
        Refused(failure);
        return 0;
    }
    return trampoline;
}

} // namespace Orvane::FixCode
