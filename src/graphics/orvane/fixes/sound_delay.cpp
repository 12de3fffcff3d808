#include "graphics/orvane/fixes/sound_delay.h"

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::SoundDelay {

namespace {
using namespace Xbyak::util;
constexpr Hooks::Place PreDelay = Hooks::Prologue(0x6765F0);
// The pre-delay code, its constants and the trampoline's slot, and what the redirect adds.
constexpr std::uint64_t StubBytes = 96;
constexpr std::uint64_t RedirectBytes = Hooks::RedirectLength + 16 + Hooks::StubRoom;

void Fail() {
    LOG_ERROR(Render_Vulkan, "Orvane: the sounds' pre-delay is not the expected code");
}
} // namespace

// The routine's entry runs this in its place: edi and every other argument register stay as
// the game passed them, only xmm0 (the pre-delay) and xmm1 (the offset) change, and it ends in
// a jump into the game's own routine. Without a recompiled mode there is nothing to ask first.
bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!Hooks::IsExpected(base, PreDelay)) {
        Fail();
        return false;
    }
    if (FixCode::Left(c, room) < StubBytes + RedirectBytes) {
        Fail();
        return false;
    }
    Xbyak::Label one, minus_thirty, zero, trampoline, plain, go;
    const std::uint64_t stub = FixCode::Here(c);
    c.vmovss(xmm1, dword[rip + one]);
    c.vsubss(xmm1, xmm1, FixCode::GameDword(base, FixCode::Game::StepFactor));
    c.vaddss(xmm1, xmm1, xmm1);
    c.vdivss(xmm1, xmm1, dword[rip + minus_thirty]);
    // A pre-delay that the offset turns negative would reach the game as a time in the past.
    c.vcomiss(xmm0, dword[rip + zero]);
    c.jb(plain);
    c.vaddss(xmm0, xmm0, xmm1);
    c.vmaxss(xmm0, xmm0, dword[rip + zero]);
    c.jmp(go);
    c.L(plain);
    c.vaddss(xmm0, xmm0, xmm1);
    c.L(go);
    c.jmp(qword[rip + trampoline]);
    c.L(one);
    c.dd(0x3F800000);
    c.L(minus_thirty);
    c.dd(0xC1F00000);
    c.L(zero);
    c.dd(0);
    c.align(8);
    c.L(trampoline);
    auto* slot = reinterpret_cast<std::uint64_t*>(FixCode::Here(c));
    c.dq(0);
    std::uint64_t entry = 0;
    if (Hooks::Redirect(base, PreDelay, c, room, stub, &entry) != Hooks::Installed) {
        Fail();
        return false;
    }
    *slot = entry;
    return true;
}

} // namespace Orvane::SoundDelay
