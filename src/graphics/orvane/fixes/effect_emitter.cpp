/*
 * Puts a null test into the game's loop over draw items. The stub sends a good item back to the
 * game's code and a bad one on to the next item, after noting it in a record that lies beside the
 * stub. Report, called from the host, compares the record's running count with the one it last
 * logged. The stub and Report both write the record, so its memory must stay writable.
 */
#include "graphics/orvane/fixes/effect_emitter.h"

#include <atomic>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::EffectEmitter {

namespace {
using namespace Xbyak::util;
using EffectEmitterDetail::Record;

constexpr Hooks::Place DrawItems{0x768D54, 7, {0x48, 0x8B, 0x40, 0x10, 0x8A, 0x48, 0x71}};
constexpr std::uint64_t NextDrawItem = 0x768C86;
constexpr std::int32_t EffectSlot = 0x70;
constexpr std::uint64_t LeastRoom = 159;

std::atomic<Record*> g_record{nullptr};
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (!FixCode::HasRoom(c, room, LeastRoom, "Orvane: no room for the effect emitters' guard")) {
        return false;
    }
    c.align(16, true);
    // Taken from the code block itself, which keeps it within reach of the stub's rip addressing.
    // The zero bytes make both counts equal, so Report is silent until the first skip.
    auto* record = reinterpret_cast<Record*>(const_cast<std::uint8_t*>(c.getCurr()));
    for (std::size_t i = 0; i < sizeof(Record); ++i) {
        c.db(0);
    }
    const auto at = [record](std::size_t offset) {
        return reinterpret_cast<const std::uint8_t*>(record) + offset;
    };

    const std::uint64_t stub = FixCode::Here(c);
    Xbyak::Label skip;
    c.mov(rax, qword[rax + 0x10]);
    c.test(rax, rax);
    c.je(skip);
    c.mov(cl, byte[rax + 0x71]);
    FixCode::JumpBack(c, base, FixCode::After(DrawItems));
    c.L(skip);
    // The lock keeps the increment whole when several threads skip at once, and pairs with the
    // atomic load in Report.
    c.lock();
    c.inc(dword[rip + at(offsetof(Record, skipped))]);
    // The slot is relative to the game's own rsp, so the stub must not push anything before this
    // read.
    c.mov(rcx, qword[rsp + EffectSlot]);
    c.mov(qword[rip + at(offsetof(Record, effect))], rcx);
    for (int i = 0; i < 4; ++i) {
        c.mov(rax, qword[rcx + 8 * i]);
        c.mov(qword[rip + at(offsetof(Record, words) + 8 * i)], rax);
    }
    FixCode::JumpBack(c, base, NextDrawItem);

    if (!Hooks::IsExpected(base, DrawItems) ||
        !FixCode::RedirectTo(base, DrawItems, c, room, stub)) {
        LOG_ERROR(Render_Vulkan, "Orvane: the effects' draw items are not the expected code");
        g_record = nullptr;
        return false;
    }
    // Published only once the redirection is in; before that Report finds null and returns.
    g_record = record;
    return true;
}

void Report() {
    Record* record = g_record.load();
    if (record == nullptr) {
        return;
    }
    const std::uint32_t skipped =
        std::atomic_ref<std::uint32_t>(record->skipped).load(std::memory_order_relaxed);
    // The count is a running total: after 3 skips one line says 3, and after 2 more the next says
    // 5. The reported field is not atomic, so one thread should do the reporting.
    if (skipped == record->reported) {
        return;
    }
    // Moved on also when the line is not written, so a lower level later reports only newer
    // skips.
    record->reported = skipped;
    LOG_WARNING(Render_Vulkan,
                "Orvane: the game's effects skipped {} draw items since the start, their effect's "
                "emitter at +0x10 gone; the last effect {:#x}, in state {}, held {:#x} {:#x} "
                "{:#x} {:#x}",
                skipped, record->effect, record->words[1] >> 32, record->words[0], record->words[1],
                record->words[2], record->words[3]);
}

} // namespace Orvane::EffectEmitter

namespace Orvane::EffectEmitterDetail {
Record* Guard() {
    return EffectEmitter::g_record.load();
}
void Forget() {
    EffectEmitter::g_record = nullptr;
}
} // namespace Orvane::EffectEmitterDetail
