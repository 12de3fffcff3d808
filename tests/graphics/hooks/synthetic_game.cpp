#include "graphics/hooks/synthetic_game.h"

#include <cstring>
#include <stdexcept>

#include <sys/mman.h>
#include <xbyak/xbyak.h>

#include "common/memory_patcher.h"
#include "core/guest_host_areas.h"
#include "core/memory.h"

namespace OrvaneTest {

namespace {
constexpr std::uint64_t Page = 0x1000;
// 32 MiB behind the image is still well within the 2 GiB that a near jump can span.
constexpr std::uint64_t StubDistance = 0x2000000;
// Code the tests need besides the places lives low in the image, where no place is.
constexpr std::uint64_t ScratchOffset = 0x1000;
constexpr std::uint64_t ScratchSize = 0x10000;

// Rounds up to a whole page: 0x1001 becomes 0x2000, while 0x1000 stays.
std::uint64_t PageUp(std::uint64_t value) {
    return (value + Page - 1) & ~(Page - 1);
}
} // namespace

SyntheticGame::SyntheticGame(std::uint64_t size) : image_size(size) {
    // The layout is image, gap, stub block. The gap is reserved but takes no memory until touched,
    // and untouched places in the image read as zeros.
    mapping_size = PageUp(size) + StubDistance + Orvane::Hooks::StubCapacity;
    void* p = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        throw std::runtime_error("cannot map the synthetic game");
    }
    mapping = static_cast<std::uint8_t*>(p);
    // It stands for the game's image: the hooks' checks take it for guest memory.
    Core::AddGuestHostArea(mapping, mapping_size);
    Record();
}

SyntheticGame::SyntheticGame(InGuestMemory) : image_size(GameImageSize) {
    // Set before Record runs, because StubBlock chooses the generator's memory by it.
    guest = true;
    // Rounded to 16 KiB, with no room added for stubs.
    mapping_size = (GameImageSize + 0x3FFF) & ~std::uint64_t{0x3FFF};
    Core::VAddr out = 0;
    if (Core::MemoryManager::Instance().MapMemory(
            &out, {.size = mapping_size,
                   .prot = Core::MemoryProt::CpuReadWrite | Core::MemoryProt::CpuExec,
                   .type = Core::VirtualAreaType::Code,
                   .name = "synthetic game"}) != 0) {
        throw std::runtime_error("cannot map the synthetic game in guest memory");
    }
    mapping = reinterpret_cast<std::uint8_t*>(out);
    Record();
}

void SyntheticGame::Record() {
    base = reinterpret_cast<std::uint64_t>(mapping);
    MemoryPatcher::g_image_base = base;
    MemoryPatcher::g_image_size = image_size;
    // The generator writes straight into the mapping, so it must be released before the mapping
    // is.
    generator = std::make_unique<Xbyak::CodeGenerator>(Orvane::Hooks::StubCapacity, StubBlock());

    // The caller thunk: rdi points at a CallSetup.
    using namespace Xbyak::util;
    caller = Running(Orvane::Hooks::LinkBase + ScratchOffset + Scratch(256));
    Xbyak::CodeGenerator c(256, reinterpret_cast<void*>(caller));
    Xbyak::Label aligned, called;
    // On entry the stack is 8 bytes off a 16-byte boundary. Two pushes, the 8 bytes below and the
    // two stack arguments bring it back to the boundary at the call, unless misalign asks for 8
    // more.
    c.push(rbp);
    c.push(rbx);
    // The setup pointer moves to rbx, which a callee must preserve, since rdi is about to carry
    // the first argument and misalign is read again after the call.
    c.mov(rbx, rdi);
    c.sub(rsp, 8);
    c.cmp(qword[rbx + offsetof(CallSetup, misalign)], 0);
    c.je(aligned);
    c.sub(rsp, 8);
    c.L(aligned);
    // Pushed last to first, so stack[0] is the first stack argument and appears at [rbp + 16] once
    // the callee has set up its frame.
    c.push(qword[rbx + offsetof(CallSetup, stack) + 8]);
    c.push(qword[rbx + offsetof(CallSetup, stack)]);
    c.movq(xmm0, qword[rbx + offsetof(CallSetup, xmm0)]);
    c.mov(rax, qword[rbx + offsetof(CallSetup, rax)]);
    c.mov(r10, qword[rbx + offsetof(CallSetup, r10)]);
    c.mov(r11, qword[rbx + offsetof(CallSetup, r11)]);
    c.mov(rbp, qword[rbx + offsetof(CallSetup, rbp)]);
    c.mov(rdi, qword[rbx + offsetof(CallSetup, arguments)]);
    c.mov(rsi, qword[rbx + offsetof(CallSetup, arguments) + 8]);
    c.mov(rdx, qword[rbx + offsetof(CallSetup, arguments) + 16]);
    c.mov(rcx, qword[rbx + offsetof(CallSetup, arguments) + 24]);
    c.mov(r8, qword[rbx + offsetof(CallSetup, arguments) + 32]);
    c.mov(r9, qword[rbx + offsetof(CallSetup, arguments) + 40]);
    c.call(qword[rbx + offsetof(CallSetup, target)]);
    // Removes the two arguments (16 bytes) and the 8 bytes of alignment. Neither rax nor rdx is
    // touched from here on, as they carry the Pair.
    c.add(rsp, 24);
    c.cmp(qword[rbx + offsetof(CallSetup, misalign)], 0);
    c.je(called);
    c.add(rsp, 8);
    c.L(called);
    c.pop(rbx);
    c.pop(rbp);
    c.ret();
}

SyntheticGame::~SyntheticGame() {
    generator.reset();
    // A game built later may have published its own image, which must not be wiped.
    if (MemoryPatcher::g_image_base == base) {
        MemoryPatcher::g_image_base = 0;
        MemoryPatcher::g_image_size = 0;
    }
    if (guest) {
        Core::MemoryManager::Instance().UnmapMemory(base, mapping_size);
    } else {
        // The area is withdrawn before the memory goes, so it never names memory that is already
        // unmapped.
        Core::RemoveGuestHostArea(mapping);
        munmap(mapping, mapping_size);
    }
}

std::uint8_t* SyntheticGame::StubBlock() const {
    if (guest) {
        // The installer maps its own; the tests' generator writes where no place is.
        return mapping + 0x200000;
    }
    return mapping + PageUp(image_size) + StubDistance;
}

Xbyak::CodeGenerator& SyntheticGame::Generator() {
    return *generator;
}

// Returns an offset within the scratch area, not an address. Sizes are rounded up to 16, so 20
// bytes take 32; as the area's size is itself a multiple of 16, the rounding cannot pass its end.
std::uint64_t SyntheticGame::Scratch(std::uint64_t size) {
    if (scratch_used + size > ScratchSize) {
        throw std::runtime_error("synthetic game scratch area full");
    }
    const std::uint64_t at = scratch_used;
    scratch_used += (size + 15) & ~std::uint64_t{15};
    return at;
}

// The body relies on a prologue that pushes rbp, sets the frame and pushes r15: it reads arguments
// relative to rbp, uses r15 freely and pops both at the end. The record's address is built into
// the code, so the record must outlive the calls.
void SyntheticGame::RecordingFunction(const Orvane::Hooks::Place& place, CallRecord* record) {
    using namespace Xbyak::util;
    Xbyak::CodeGenerator c(256, Bytes(place.address));
    for (std::uint8_t i = 0; i < place.length; ++i) {
        c.db(place.expected[i]);
    }
    c.mov(r15, reinterpret_cast<std::uint64_t>(record));
    c.inc(qword[r15]);
    const Xbyak::Reg64 args[] = {rdi, rsi, rdx, rcx, r8, r9};
    for (int i = 0; i < 6; ++i) {
        c.mov(qword[r15 + offsetof(CallRecord, registers) + 8 * i], args[i]);
    }
    c.mov(rax, qword[rbp + 16]);
    c.mov(qword[r15 + offsetof(CallRecord, stack)], rax);
    c.mov(rax, qword[rbp + 24]);
    c.mov(qword[r15 + offsetof(CallRecord, stack) + 8], rax);
    // The results mix a register with a stack argument: rdi = 1 and stack[0] = 10 return 11. A
    // hook that loses either kind therefore shows up in the returned Pair.
    c.mov(rax, rdi);
    c.add(rax, qword[rbp + 16]);
    c.mov(rdx, rsi);
    c.add(rdx, qword[rbp + 24]);
    c.pop(r15);
    c.pop(rbp);
    c.ret();
}

namespace {
// A call without an answer function returns 0.
std::uint64_t Answer(GameCall* call) {
    return call->answer ? call->answer(*call) : 0;
}
} // namespace

void SyntheticGame::GameFunction(std::uint64_t game_address, GameCall* call) {
    EmitGameFunction(Bytes(game_address), nullptr, call);
}

void SyntheticGame::GameFunction(const Orvane::Hooks::Place& prologue, GameCall* call) {
    EmitGameFunction(Bytes(prologue.address), &prologue, call);
}

void SyntheticGame::EmitGameFunction(std::uint8_t* at, const Orvane::Hooks::Place* prologue,
                                     GameCall* call) {
    using namespace Xbyak::util;
    Xbyak::CodeGenerator c(256, at);
    if (prologue != nullptr) {
        for (std::uint8_t i = 0; i < prologue->length; ++i) {
            c.db(prologue->expected[i]);
        }
    }
    // r11 carries no argument, so the argument registers are still intact when they are stored.
    c.mov(r11, reinterpret_cast<std::uint64_t>(&call->calls));
    c.inc(qword[r11]);
    c.mov(r11, reinterpret_cast<std::uint64_t>(call->registers));
    const Xbyak::Reg64 args[] = {rdi, rsi, rdx, rcx, r8, r9};
    for (int i = 0; i < 6; ++i) {
        c.mov(qword[r11 + 8 * i], args[i]);
    }
    c.mov(r11, reinterpret_cast<std::uint64_t>(call->xmm));
    c.movq(qword[r11], xmm0);
    c.movq(qword[r11 + 8], xmm1);
    if (prologue != nullptr) {
        // Undoes the pushes of the prologue just emitted, for the jump below needs the stack as it
        // was on entry.
        c.pop(r15);
        c.pop(rbp);
    }
    // The stack is as the caller left it, so the answer returns straight to the caller.
    c.mov(rdi, reinterpret_cast<std::uint64_t>(call));
    // The address goes through a register because the function may lie further away than a near
    // jump reaches.
    c.mov(rax, reinterpret_cast<std::uint64_t>(&Answer));
    c.jmp(rax);
}

// The setup is taken by value, so turning the target into a running address leaves the caller's
// copy with the game's address, ready for another call.
Pair SyntheticGame::Call(CallSetup setup) {
    setup.target = Running(setup.target);
    using Thunk = Pair (*)(const CallSetup*);
    return reinterpret_cast<Thunk>(caller)(&setup);
}

} // namespace OrvaneTest
