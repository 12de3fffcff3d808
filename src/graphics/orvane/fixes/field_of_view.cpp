/*
 * Redirects two places of the game's code to stubs that share one record. The first stub scales
 * the camera's value and notes it before and after scaling. The second looks at who asked for a
 * projection and, for the chosen callers, turns a value equal to the noted scaled one back into
 * the unscaled one. Set changes the factor in the record at any time, without new code being
 * emitted.
 */
#include "graphics/orvane/fixes/field_of_view.h"

#include <atomic>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"
#include "graphics/orvane/settings.h"

namespace Orvane::FieldOfView {

namespace {
using namespace Xbyak::util;

constexpr Hooks::Place ViewCopy{
    0x15D93F9, 10, {0x41, 0x8B, 0x87, 0xD0, 0x01, 0x00, 0x00, 0x41, 0x89, 0x06}};
constexpr Hooks::Place ProjectionRead{0x14CF0E0, 5, {0xC4, 0xE2, 0x79, 0x18, 0x1E}};
constexpr std::uint64_t ViewCopyBack = 0x15D9403;
// While this 64-bit value is non-zero the camera keeps the game's field of view.
constexpr std::uint64_t KeepGameValue = 0x1EC3B20;
// The projections that want the unscaled value: a direct caller, or a caller of the second
// one returning to one of two places.
constexpr std::uint64_t DirectCaller = 0x13ACE66;
constexpr std::uint64_t InnerCaller = 0x10E1A5C;
constexpr std::uint64_t OuterCallers[] = {0x13AD15C, 0x13AD2E5};
constexpr std::uint64_t LeastRoom = 255;

// The stubs address it absolutely.
struct alignas(16) Record {
    // The stubs reach these fields by fixed offsets, +0, +4 and +8, so their order and sizes must
    // not change.
    float factor = 1.0f;
    std::uint32_t scaled = 0;
    std::uint32_t unscaled = 0;
};
Record g_record;
} // namespace

void Set(std::uint32_t percent) {
    std::atomic_ref<float>(g_record.factor)
        .store(static_cast<float>(percent) / 100.0f, std::memory_order_relaxed);
}

float Factor() {
    return std::atomic_ref<float>(g_record.factor).load(std::memory_order_relaxed);
}

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::HasRoom(c, room, LeastRoom,
                          "Orvane: no room for the hook of the field of view")) {
        return false;
    }
    Set(Settings::Get().field_of_view);
    const auto record = reinterpret_cast<std::uint64_t>(&g_record);

    const std::uint64_t copy = FixCode::Here(c);
    Xbyak::Label kept;
    c.mov(eax, dword[r15 + 0x1D0]);
    // The displaced copy is done first, so the destination gets the value before scaling; the
    // field at +0x1D0 is scaled after it.
    c.mov(dword[r14], eax);
    // r14 has served as the destination and is reused as a pointer from here on. It does not get
    // its old value back, so the game's code from ViewCopyBack on must not need it.
    c.mov(r14, Hooks::Running(base, KeepGameValue));
    c.cmp(qword[r14], 0);
    c.jne(kept);
    c.mov(r14, record);
    c.vmovd(xmm0, eax);
    // At 150 percent the factor is 1.5: a field of 40 becomes 60, and the record holds 60 as
    // scaled and 40 as unscaled.
    c.vmulss(xmm0, xmm0, dword[r14]);
    c.vmovss(dword[r15 + 0x1D0], xmm0);
    c.vmovss(dword[r14 + 4], xmm0);
    c.mov(dword[r14 + 8], eax);
    c.L(kept);
    FixCode::JumpBack(c, base, ViewCopyBack);

    const std::uint64_t read = FixCode::Here(c);
    Xbyak::Label direct, inner, outer1, outer2, restore, plain;
    c.push(rax);
    // The push moved rsp by 8, so this is the word the game's rsp pointed to: the return address
    // of the projection routine.
    c.mov(rax, qword[rsp + 8]);
    c.cmp(rax, qword[rip + direct]);
    c.je(restore);
    c.cmp(rax, qword[rip + inner]);
    c.jne(plain);
    // rbp still belongs to the caller here, so the word above its saved rbp is where that caller
    // returns to.
    c.mov(rax, qword[rbp + 8]);
    c.cmp(rax, qword[rip + outer1]);
    c.je(restore);
    c.cmp(rax, qword[rip + outer2]);
    c.jne(plain);
    c.L(restore);
    c.mov(rax, record);
    c.push(rcx);
    c.mov(ecx, dword[rsi]);
    // Compares float bits as integers, so only exactly the last scaled value is replaced; any
    // other projection keeps its own. The pop that follows leaves the flags for the jump.
    c.cmp(ecx, dword[rax + 4]);
    c.pop(rcx);
    c.jne(plain);
    c.vbroadcastss(xmm3, dword[rax + 8]);
    c.pop(rax);
    FixCode::JumpBack(c, base, FixCode::After(ProjectionRead));
    c.L(plain);
    c.pop(rax);
    c.vbroadcastss(xmm3, dword[rsi]);
    FixCode::JumpBack(c, base, FixCode::After(ProjectionRead));
    for (const auto& [label, address] :
         {std::pair<Xbyak::Label*, std::uint64_t>{&direct, DirectCaller},
          {&inner, InnerCaller},
          {&outer1, OuterCallers[0]},
          {&outer2, OuterCallers[1]}}) {
        // Kept as data behind the last jump, since cmp takes no 64-bit immediate.
        c.L(*label);
        c.dq(Hooks::Running(base, address));
    }

    return FixCode::RedirectAll(base, c, room, {{ViewCopy, copy}, {ProjectionRead, read}},
                                "Orvane: the camera's field of view is not the expected code");
}

} // namespace Orvane::FieldOfView

namespace Orvane::FieldOfViewDetail {
std::uint32_t Scaled() {
    return FieldOfView::g_record.scaled;
}
std::uint32_t Unscaled() {
    return FieldOfView::g_record.unscaled;
}
} // namespace Orvane::FieldOfViewDetail
