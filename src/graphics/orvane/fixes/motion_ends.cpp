/*
 * Makes motions land on their end in whole steps and holds back events that a newly started motion
 * would raise too early. OnPlay records the data of a motion started from 0 in slot 0 of the
 * watched character's player. The next OnEvents for that character takes the record and, if the
 * step reaches past the motion's threshold, moves the source's pending events to g_deferred under
 * the source's key. OnTime hands them over when their time has come; OnSource and the next
 * OnEvents of the same source do so at once. Deliver is the one way out to the game.
 */
#include "graphics/orvane/fixes/motion_ends.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "common/logging/log.h"
#include "core/recompiled.h"
#include "graphics/orvane/fixes/fix_code.h"

namespace Orvane::MotionEnds {

namespace {
using namespace Xbyak::util;
using FixCode::Read;
using Hooks::Place;

constexpr Place Advance{0x8FB830, 6, {0x8B, 0x51, 0x3C, 0x44, 0x01, 0xF8}};
constexpr Place Play = Hooks::Prologue(0x13CDF30);
constexpr Place Events1 = Hooks::Prologue(0x978380);
constexpr Place Events2 = Hooks::Prologue(0x90D380);
constexpr Place Events3 = Hooks::Prologue(0x90D250);
constexpr std::uint64_t Watched = 0x1F30190;
constexpr std::uint64_t Dispatch = 0x14E1580;
constexpr std::uint64_t LeastRoom = 127;

// Game record offsets.
constexpr std::uint64_t CharacterOf = 0x478;
constexpr std::uint64_t PlayerOf = 0x70;
constexpr std::uint64_t PlayerSlots = 0x38;
constexpr std::uint64_t PlayerSpeed = 0x40;
constexpr std::uint64_t SlotNodes = 0x08;
constexpr std::uint64_t SlotNode = 0x28;
constexpr std::uint64_t SlotRate = 0x4C;
constexpr std::uint64_t NodeData = 0x18;
constexpr std::uint64_t SourceObject = 0x210;
constexpr std::uint64_t SourceKey = 0x4FB0;
constexpr std::uint64_t SourceEvents = 0x5C20;
// More slots or pending events than this are no motion player's or event source's.
constexpr std::uint64_t MostSlots = 4096;
// Bounds for counts computed from game pointers: a larger count means the memory is not the
// expected record, and the hooks leave it alone.
constexpr std::uint64_t MostEvents = 4096;

using PlayRoutine = std::uint64_t (*)(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                                      std::uint64_t, float);
using EventsRoutine = std::uint64_t (*)(std::uint64_t, std::uint64_t);
using DispatchRoutine = void (*)(std::int32_t, float);

std::uint64_t g_base = 0;
PlayRoutine g_play = nullptr;
EventsRoutine g_events = nullptr;
DispatchRoutine g_dispatch = nullptr;
// Motion data noted by OnPlay and taken by OnEvents, which sets it back to 0.
std::atomic<std::uint64_t> g_recorded{0};
// Key of the source whose events are held back, 0 when there are none. It changes under g_mutex,
// but the hooks also read it without the lock as a quick test, so Deliver compares it again.
std::atomic<std::uint64_t> g_owner{0};
std::atomic<float> g_delivery_time{0.0f};
std::mutex g_mutex;
std::vector<std::int32_t> g_deferred;

// Tells whether a game routine has to be entered through CallGuest, which takes the arguments in
// an array and leaves the result in its first element.
bool Guarded(const void* routine) {
    return Core::Recompiled::IsEnabled() && Core::Recompiled::IsGuestFunction(routine);
}

// Slot i of a motion player, or 0.
std::uint64_t SlotOf(std::uint64_t player, std::uint64_t i, std::uint64_t* count = nullptr) {
    std::uint64_t record = 0, begin = 0, end = 0;
    // The record holds the begin and end of an array of 8-byte slot pointers. With begin 0x1000
    // and end 0x1018 there are 3 slots, and slot 2 is read at 0x1010.
    if (!Read(player + PlayerSlots, record) || !Read(record + 0x08, begin) ||
        !Read(record + 0x10, end) || end < begin || (end - begin) / 8 > MostSlots) {
        return 0;
    }
    const std::uint64_t slots = (end - begin) / 8;
    // Set before `i` is tested, so the caller learns the count even when slot `i` does not exist.
    // If the array cannot be read, `count` is left as it was.
    if (count != nullptr) {
        *count = slots;
    }
    std::uint64_t slot = 0;
    if (i >= slots || !Read(begin + 8 * i, slot)) {
        return 0;
    }
    return slot;
}

// The motion data of a slot's current node, or 0 when the node is not valid.
std::uint64_t DataOf(std::uint64_t slot) {
    std::uint64_t node = 0, data = 0;
    // A current node equal to the address of the slot's own field at +0x08 counts as no node, just
    // like 0.
    if (!Read(slot + SlotNode, node) || node == 0 || node == slot + SlotNodes ||
        !Read(node + NodeData, data)) {
        return 0;
    }
    return data;
}

std::uint64_t WatchedCharacter() {
    std::uint64_t watched = 0, character = 0;
    std::memcpy(&watched, reinterpret_cast<const void*>(Hooks::Running(g_base, Watched)), 8);
    if (watched == 0 || !Read(watched + CharacterOf, character)) {
        return 0;
    }
    return character;
}

void EmitAdvance(Xbyak::CodeGenerator& c, std::uint64_t base) {
    Xbyak::Label own, half, one;
    // The stub loads edx itself, as the code after the place may still use it. A nonzero edx, a
    // step of 0 or less, or no distance left takes the plain sum at `own`.
    c.mov(edx, dword[rcx + 0x3C]);
    c.test(edx, edx);
    c.jnz(own);
    c.test(r15d, r15d);
    c.jle(own);
    c.mov(r13d, esi);
    c.sub(r13d, eax);
    c.jle(own);
    // The remaining distance in the nearest whole number of steps, one equal part of it now.
    c.vcvtsi2ss(xmm5, xmm5, r13d);
    // With 100 to go and a step of 30, 3.33 rounds to 3 parts and eax advances by 33. The next
    // frame has 67 left, 2 parts, and advances by 34; the last 33 is one part and ends exactly on
    // 100.
    c.vcvtsi2ss(xmm7, xmm7, r15d);
    c.vdivss(xmm7, xmm5, xmm7);
    c.vaddss(xmm7, xmm7, dword[rip + half]);
    // Mode 1 rounds down, so together with the added half this is rounding to nearest.
    c.vroundss(xmm7, xmm7, xmm7, 1);
    // A rest shorter than half a step rounds to 0 parts; the minimum of 1 avoids a division by
    // zero and covers the rest in one go.
    c.vmaxss(xmm7, xmm7, dword[rip + one]);
    c.vdivss(xmm5, xmm5, xmm7);
    c.vaddss(xmm5, xmm5, dword[rip + half]);
    c.vcvttss2si(r13d, xmm5);
    c.add(eax, r13d);
    FixCode::JumpBack(c, base, FixCode::After(Advance));
    c.L(own);
    c.add(eax, r15d);
    FixCode::JumpBack(c, base, FixCode::After(Advance));
    c.L(half);
    c.dd(0x3F000000);
    c.L(one);
    c.dd(0x3F800000);
}

void Fail(const char* line) {
    LOG_ERROR(Render_Vulkan, "{}", line);
}
} // namespace

bool Install(std::uint64_t base, Xbyak::CodeGenerator& c, std::uint64_t room) {
    if (FixCode::Left(c, room) <= LeastRoom) {
        Fail("Orvane: no room for the hook of the motions' ends");
        return false;
    }
    const std::uint64_t advance = FixCode::Here(c);
    EmitAdvance(c, base);
    if (!FixCode::RedirectTo(base, Advance, c, room, advance)) {
        Fail("Orvane: the motions' advance is not the expected code");
        return false;
    }
    // Set before the next redirect, because OnPlay reads the watched character through it.
    g_base = base;
    std::uint64_t play = 0;
    if (Hooks::Redirect(base, Play, c, room, reinterpret_cast<std::uint64_t>(&OnPlay), &play) !=
        Hooks::Installed) {
        Fail("Orvane: the motions' play is not the expected code");
        return false;
    }
    g_play = reinterpret_cast<PlayRoutine>(play);
    g_dispatch = reinterpret_cast<DispatchRoutine>(Hooks::Running(base, Dispatch));
    std::uint64_t events = 0;
    // The two hooks that release events go in before the redirect that holds them back, and a
    // failure of either stops the chain. Results up to Chained are accepted for them, while the
    // redirect must be Installed, as OnEvents goes on through the address it returns.
    if (Hooks::Hook(base, Events1, c, room, &OnTime, 0) > Hooks::Chained ||
        Hooks::Hook(base, Events2, c, room, &OnSource, 0) > Hooks::Chained ||
        Hooks::Redirect(base, Events3, c, room, reinterpret_cast<std::uint64_t>(&OnEvents),
                        &events) != Hooks::Installed) {
        Fail("Orvane: the motions' events are not the expected code");
        return false;
    }
    g_events = reinterpret_cast<EventsRoutine>(events);
    return true;
}

std::uint64_t OnPlay(std::uint64_t player, std::uint64_t i, std::uint64_t a2, std::uint64_t a3,
                     std::uint64_t a4, float start) {
    std::uint64_t remembered = 0;
    if (start == 0.0f) {
        const std::uint64_t character = WatchedCharacter();
        std::uint64_t watched_player = 0;
        // Looked up before the call, so that the checks below see the slot and its data as they
        // are when the play begins.
        const std::uint64_t slot = SlotOf(player, i);
        const std::uint64_t data = slot != 0 ? DataOf(slot) : 0;
        std::int32_t d38 = 0, d3c = 0, d40 = 0, d44 = 0;
        float speed = 0.0f, rate = 0.0f;
        // The start is changed only for the watched character's own player, and only when each
        // value can be read and the data's ranges are in order (d3c from 0 up to d44, d38 up to
        // d40).
        if (character != 0 && Read(character + PlayerOf, watched_player) &&
            watched_player == player && data != 0 && Read(data + 0x38, d38) &&
            Read(data + 0x3C, d3c) && Read(data + 0x40, d40) && Read(data + 0x44, d44) &&
            d3c >= 0 && d44 >= d3c && d40 >= d38 && Read(player + PlayerSpeed, speed) &&
            Read(slot + SlotRate, rate)) {
            // The length of one 30 fps step at the motion's speed: speed 1.5 and rate 1.0 give
            // 0.05.
            start = speed * rate / 30.0f;
            if (i == 0) {
                remembered = slot;
            }
        }
    }
    std::uint64_t result;
    if (Guarded(reinterpret_cast<const void*>(g_play))) {
        std::uint64_t arguments[] = {player, i, a2, a3, a4};
        Core::Recompiled::CallGuest(reinterpret_cast<const void*>(g_play), arguments);
        result = arguments[0];
    } else {
        result = g_play(player, i, a2, a3, a4, start);
    }
    // The slot's data is read again after the call, so the record names the node that is current
    // once the play is done.
    if (remembered != 0) {
        g_recorded.exchange(DataOf(remembered));
    }
    return result;
}

std::uint64_t OnEvents(std::uint64_t source, std::uint64_t argument) {
    std::uint64_t key = 0;
    // Events still held for this source go out first, ahead of those it brings now.
    if (Read(source + SourceKey, key)) {
        Deliver(key);
    }
    const std::uint64_t character = WatchedCharacter();
    std::uint64_t object = 0, own = 0, player = 0, slots = 0;
    const bool watched = character != 0 && Read(source + SourceObject, object) &&
                         Read(object + CharacterOf, own) && own == character &&
                         Read(character + PlayerOf, player);
    const std::uint64_t slot = watched ? SlotOf(player, 0, &slots) : 0;
    if (slot != 0 && slots >= 1) {
        // The record is taken here whether or not the checks below pass, so one started motion can
        // hold back events at most once.
        const std::uint64_t recorded = g_recorded.exchange(0);
        std::uint64_t begin = 0, end = 0;
        float speed = 0.0f, rate = 0.0f;
        std::int32_t threshold = 0;
        if (recorded != 0 && Read(source + SourceEvents, begin) &&
            Read(source + SourceEvents + 8, end) && end > begin &&
            (end - begin) / 4 <= MostEvents && DataOf(slot) == recorded &&
            Read(player + PlayerSpeed, speed) && Read(slot + SlotRate, rate) &&
            Read(recorded + 0x40, threshold) && FixCode::CanRead(begin, end - begin) &&
            FixCode::CanWrite(source + SourceEvents + 8, 8)) {
            const float frame_time = FixCode::GameFloat(g_base, FixCode::Game::FrameTime);
            const float step = FixCode::GameFloat(g_base, FixCode::Game::StepFactor);
            const float e = speed * rate * frame_time / step;
            // The threshold counts in 1/3000, and 0.000333 is a margin of about one such unit.
            // With e = 0.0333, a threshold of 50 gives 0.017 and the events wait; 100 gives 0.0337
            // and they go through now.
            if (e > static_cast<float>(threshold) * 0.00033333333f + 0.000333f) {
                const std::uint64_t count = (end - begin) / 4;
                std::scoped_lock lock{g_mutex};
                const auto* events = reinterpret_cast<const std::int32_t*>(begin);
                g_deferred.insert(g_deferred.end(), events, events + count);
                // The time is stored before the owner, so an OnTime that sees the new key also
                // finds its time.
                g_delivery_time.store(e);
                g_owner.store(key);
                // Setting the end to the begin empties the source's list, so the routine called
                // below does not find the events that were just held back.
                std::memcpy(reinterpret_cast<void*>(source + SourceEvents + 8), &begin, 8);
            }
        }
    }
    if (Guarded(reinterpret_cast<const void*>(g_events))) {
        std::uint64_t arguments[] = {source, argument};
        Core::Recompiled::CallGuest(reinterpret_cast<const void*>(g_events), arguments);
        return arguments[0];
    }
    return g_events(source, argument);
}

void OnTime(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    const std::uint64_t key = registers->rdi;
    float time;
    // The time is the float in the low four bytes of xmm0, and the key is in rdi.
    std::memcpy(&time, &registers->xmm0, sizeof(time));
    // The margin lets a time just short of the mark count: for a delivery at 0.0333, 0.0330 is
    // enough.
    if (key != 0 && key == g_owner.load() && time + 0.000333f >= g_delivery_time.load()) {
        Deliver(key);
    }
}

void OnSource(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    std::uint64_t key = 0;
    // Needs no time: if this source owns the held events, they go out now. The owner test spares
    // the read of game memory while nothing is held.
    if (g_owner.load() != 0 && Read(registers->rdi + SourceKey, key)) {
        Deliver(key);
    }
}

// Hands over the events held for `key`, in the order they were stored, and does nothing if another
// source owns them. List and owner are cleared together under the lock, so of two callers with the
// same key just one gets the events.
void Deliver(std::uint64_t key) {
    std::vector<std::int32_t> taken;
    {
        std::scoped_lock lock{g_mutex};
        if (key != g_owner.load()) {
            return;
        }
        taken.swap(g_deferred);
        g_owner.store(0);
    }
    // The lock is already released here. A dispatched event may lead back into these hooks, and
    // g_mutex cannot be locked twice by one thread.
    for (const std::int32_t event : taken) {
        FixCode::CallGame(g_dispatch, event, 0.0f);
    }
}

} // namespace Orvane::MotionEnds

namespace Orvane::MotionEndsDetail {
std::uint64_t OwnerKey() {
    return MotionEnds::g_owner.load();
}
std::size_t Deferred() {
    std::scoped_lock lock{MotionEnds::g_mutex};
    return MotionEnds::g_deferred.size();
}
// Takes the mutex for a moment to find out, so the answer holds only for the instant of the call.
bool Locked() {
    if (!MotionEnds::g_mutex.try_lock()) {
        return true;
    }
    MotionEnds::g_mutex.unlock();
    return false;
}
// Held events are dropped without being dispatched; the hooks stay in.
void Reset() {
    std::scoped_lock lock{MotionEnds::g_mutex};
    MotionEnds::g_deferred.clear();
    MotionEnds::g_owner.store(0);
    MotionEnds::g_recorded.store(0);
    MotionEnds::g_delivery_time.store(0.0f);
}
} // namespace Orvane::MotionEndsDetail
