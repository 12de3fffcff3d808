/*
 * Sizes and lays out scene packets and passes their slots from the thread that writes them to the
 * one that draws them. A Room holds item counts, ArraysOf turns it into byte offsets, and a slot's
 * memory is described by the room it was made for. A slot goes from TakeSlotForWriting through
 * Publish to TakeReady and Release, or is freed unseen when a later frame is taken first. WantMore
 * records what did not fit, and SlotToGrow and ReplaceSlot then swap in larger memory one free
 * slot at a time. Slot states and the wanted room have separate mutexes that are never held
 * together.
 */
#include "graphics/orvane/scene_ring.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace Orvane::Scene {

// Header fields are also read by byte offset (HeaderValue in the render thread), so a moved field
// has to stop the build here instead of yielding wrong values.
static_assert(offsetof(Header, room) == 8);
static_assert(offsetof(Header, game_time) == 136);
static_assert(offsetof(Header, world_draws) == 156);
static_assert(offsetof(Header, capture_ns) == 172);
static_assert(offsetof(Header, world_list_lengths) == 336);
static_assert(offsetof(Header, screen_capture) == 880);
static_assert(offsetof(Header, categories) == 936);

// The order is that of the counts in a Room: StartRoom and the indices in ArraysOf rely on the
// same positions, so an entry cannot be inserted or moved here alone.
const std::array<const char*, RoomCounts> RoomNames{
    "draws",           "casters",          "materials",
    "layer materials", "palette rows",     "characters",
    "skin jobs",       "blend jobs",       "blended vertices",
    "cloth jobs",      "outlines",         "outline triangles",
    "leaves",          "grass instances",  "branch jobs",
    "branches",        "glass materials",  "changing textures",
    "effect draws",    "water draws",      "metaballs",
    "enemy draws",     "character glass draws", "particle draws",
    "particle meshes", "particle palette bytes", "screen draws",
    "screen runs",     "screen changing textures", "screen data bytes",
};

// Compares count by count, not by total size: a room with far more bytes still fails if a single
// count is one short.
bool Room::Covers(const Room& other) const {
    for (std::size_t i = 0; i < RoomCounts; ++i) {
        if (counts[i] < other.counts[i]) {
            return false;
        }
    }
    return true;
}

// Takes the larger value per count, so the result covers both inputs: counts 10, 2 and 4, 8 give
// 10, 8. Growing through this never takes room away from an item kind.
Room Room::Max(const Room& a, const Room& b) {
    Room out;
    for (std::size_t i = 0; i < RoomCounts; ++i) {
        out.counts[i] = std::max(a.counts[i], b.counts[i]);
    }
    return out;
}

// Takes the smaller value per count, so whatever fits the result fits both rooms.
Room Room::Min(const Room& a, const Room& b) {
    Room out;
    for (std::size_t i = 0; i < RoomCounts; ++i) {
        out.counts[i] = std::min(a.counts[i], b.counts[i]);
    }
    return out;
}

Room StartRoom() {
    return Room{{4096, 4096, 4096, 1024,  65536, 1024,   256,  512,     524288,
                 1024, 512,  1048576, 2048, 256,   512,    512,  1024,    16,
                 256,  32,   256,  128,   32,    1024,   64,   262144,  4096,
                 1024, 64,   4194304}};
}

namespace {

// Lays the arrays out one after another: each starts at the next multiple of 64, unless packed
// behind its predecessor.
class Layout {
public:
    // Reserves count * size bytes and returns where they start. A count of 0 still returns a valid
    // offset, which the next array may share.
    std::uint64_t Array(std::uint64_t count, std::uint64_t size, bool packed = false) {
        if (!packed) {
            Align();
        }
        const std::uint64_t start = end;
        end += count * size;
        return start;
    }
    void Align() {
        // Rounds up to a multiple of 64: 100 becomes 128, while 128 stays 128.
        end = (end + 63) & ~std::uint64_t{63};
    }
    std::uint64_t end = Scene::FixedBytes;
};

} // namespace

// The calls run in memory order, so moving one shifts every array after it. Offsets count from the
// start of the slot, the first array following the fixed part. Counts 8 and 11 (blended vertices
// and outline triangles) size no array, so rooms that differ only there take equally many bytes.
Arrays ArraysOf(const Room& c) {
    Layout l;
    Arrays a{};
    a.draws = l.Array(c[0], 224);
    a.draw_commands = l.Array(c[0], 40);
    a.casters = l.Array(c[1], 128);
    // Packed arrays follow directly. The casters are 128 bytes each, so this start is a multiple
    // of 64 anyway.
    a.caster_commands = l.Array(c[1], 120, true);
    a.materials = l.Array(c[2], 224);
    a.layer_materials = l.Array(c[3], 352);
    a.palette_rows = l.Array(c[4], 16);
    a.characters = l.Array(c[5], 656);
    a.decal_records = l.Array(c[5], 144);
    a.skin_jobs = l.Array(c[6], 64);
    a.blend_jobs = l.Array(c[7], 48, true);
    a.cloth_jobs = l.Array(c[9], 384);
    a.outlines = l.Array(c[10], 304, true);
    a.outline_commands = l.Array(c[10], 16);
    a.leaves = l.Array(c[12], 304);
    a.leaf_commands = l.Array(c[12], 16);
    // Three more command lists of the same length follow the first, each start aligned to 64. With
    // 2048 leaves a list takes 32768 bytes, so list 2 starts 65536 bytes after leaf_commands.
    for (int list = 1; list < 4; ++list) {
        l.Array(c[12], 16);
    }
    a.grass = l.Array(c[13], 496);
    a.branch_jobs = l.Array(c[14], 240);
    a.branches = l.Array(c[15], 176);
    a.branch_commands = l.Array(c[15], 16);
    a.glass_materials = l.Array(c[16], 192);
    a.changing_textures = l.Array(c[17], 4, true);
    a.effect_draws = l.Array(c[18], 784);
    // Aligning before packet_end is read makes it the exact start of effect_commands, whose own
    // alignment then adds nothing.
    l.Align();
    a.packet_end = l.end;
    a.effect_commands = l.Array(c[18], 20);
    a.effect_runs = l.Array(c[18], 24);
    a.water_draws = l.Array(c[19], 1200);
    a.water_commands = l.Array(c[19], 20);
    a.metaballs = l.Array(c[20], 512);
    a.metaball_commands = l.Array(c[20], 20, true);
    // A second command list with no field of its own; it starts count * 20 bytes after
    // metaball_commands, which is 5120 for 256 metaballs.
    l.Array(c[20], 20, true);
    a.enemies = l.Array(c[21], 896);
    a.enemy_commands = l.Array(c[21], 20, true);
    // Nine further lists, packed without gaps: list n starts n * count * 20 bytes after
    // enemy_commands, so with 32 enemies list 3 lies 1920 bytes in.
    for (int list = 1; list < 10; ++list) {
        l.Array(c[21], 20, true);
    }
    a.character_glass = l.Array(c[22], 560);
    a.character_glass_commands = l.Array(c[22], 20);
    a.character_glass_indices = l.Array(c[22], 4);
    a.particles = l.Array(c[23], 1232);
    a.particle_extras = l.Array(c[23], 84);
    a.particle_meshes = l.Array(c[24], 136);
    a.particle_palette = l.Array(c[25], 1);
    a.screen_runs = l.Array(c[27], 52);
    a.screen_draws = l.Array(c[26], 160);
    a.screen_draw_extras[0] = l.Array(c[26], 16);
    a.screen_draw_extras[1] = l.Array(c[26], 16);
    a.screen_textures = l.Array(c[28], 4);
    a.screen_data = l.Array(c[29], 1);
    a.end = l.end;
    return a;
}

} // namespace Orvane::Scene

namespace Orvane::SceneRing {

namespace {

using Scene::Room;

// The room inside memory tells how much the slot can hold. The generation rises when ReplaceSlot
// swaps the memory, so the same index with another generation means other addresses.
struct Slot {
    std::uint32_t state = 0;
    std::uint64_t frame = 0;
    bool keep = false;
    SlotMemory memory{};
    std::uint32_t generation = 0;
};

// Free to Writing in TakeSlotForWriting, to Ready in Publish, to Drawing in TakeReady, and back to
// Free in Release. TakeReady also moves overtaken Ready slots straight to Free.
enum State : std::uint32_t { Free = 0, Writing = 1, Ready = 2, Drawing = 3 };

// slot_mutex guards the slots, started, writing and last_taken; room_mutex guards wanted, usable
// and capped. Functions that need both take them one after the other, which rules out a deadlock
// between them.
struct Ring {
    std::mutex slot_mutex;
    std::condition_variable slot_freed;
    std::array<Slot, SlotCount> slots{};
    std::array<Lists, SlotCount> lists{};
    bool started = false;
    std::uint32_t writing = SlotCount;
    std::uint64_t last_taken = 0;

    std::mutex room_mutex;
    Room wanted{};
    Room usable{};
    bool capped = false;

    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> published{0};
};

Ring& TheRing() {
    // Never destroyed: the game's threads may still publish while the process ends.
    static Ring* const ring = new Ring;
    return *ring;
}

// The caller must hold slot_mutex.
std::uint32_t FreeSlots(const Ring& ring) {
    std::uint32_t free = 0;
    for (const Slot& slot : ring.slots) {
        free += slot.state == Free ? 1 : 0;
    }
    return free;
}

// Returns a copy so that room_mutex is released before the caller locks slot_mutex.
Room CopyWanted(Ring& ring) {
    std::scoped_lock lock{ring.room_mutex};
    return ring.wanted;
}

} // namespace

std::uint64_t PacketBytes(const Room& room) {
    return Scene::ArraysOf(room).packet_end;
}

std::uint64_t RoomBytes(const Room& room) {
    return Scene::ArraysOf(room).end;
}

void SetRoom(std::uint32_t slot, const SlotMemory& memory) {
    Ring& ring = TheRing();
    if (slot >= SlotCount) {
        return;
    }
    std::scoped_lock lock{ring.slot_mutex};
    ring.slots[slot].memory = memory;
    // The last slot opens the ring, so start-up has to set the others before it; until then
    // TakeSlotForWriting hands out nothing.
    if (slot == SlotCount - 1) {
        ring.started = true;
    }
}

// Blocks while the published frame number still equals `after`, then may return false if no slot
// is Ready. A Ready slot marked keep goes before the newest one, the oldest such slot first.
bool TakeReady(std::uint64_t after, Packet& out) {
    Ring& ring = TheRing();
    ring.published.wait(after, std::memory_order_acquire);
    {
        std::scoped_lock lock{ring.slot_mutex};
        std::uint32_t newest = SlotCount;
        std::uint32_t oldest_kept = SlotCount;
        for (std::uint32_t i = 0; i < SlotCount; ++i) {
            const Slot& slot = ring.slots[i];
            if (slot.state != Ready) {
                continue;
            }
            if (newest == SlotCount || slot.frame > ring.slots[newest].frame) {
                newest = i;
            }
            if (slot.keep &&
                (oldest_kept == SlotCount || slot.frame < ring.slots[oldest_kept].frame)) {
                oldest_kept = i;
            }
        }
        if (newest == SlotCount) {
            return false;
        }
        const std::uint32_t chosen = oldest_kept != SlotCount ? oldest_kept : newest;
        const std::uint64_t frame = ring.slots[chosen].frame;
        // Frees Ready slots no newer than the chosen one. With frames 5, 6 (keep) and 7 ready, 6
        // is taken, 5 is freed and 7 stays Ready for the next call.
        for (std::uint32_t i = 0; i < SlotCount; ++i) {
            Slot& slot = ring.slots[i];
            if (slot.state != Ready) {
                continue;
            }
            if (i == chosen) {
                slot.state = Drawing;
            } else if (slot.frame <= frame) {
                slot.state = Free;
            }
        }
        const Slot& taken = ring.slots[chosen];
        out = Packet{chosen, frame, taken.memory.host, taken.memory.device, taken.keep};
        ring.last_taken = frame;
    }
    // Needed even if no slot was freed, because the new last_taken alone can end the wait in
    // WaitForFreeSlot.
    ring.slot_freed.notify_one();
    return true;
}

void Release(std::uint32_t slot) {
    Ring& ring = TheRing();
    if (slot >= SlotCount) {
        return;
    }
    {
        std::scoped_lock lock{ring.slot_mutex};
        ring.slots[slot].state = Free;
    }
    ring.slot_freed.notify_one();
}

// Picks the smallest free slot that does not cover the wanted room, or returns SlotCount and
// leaves `out` untouched. The slot is not reserved, so a writer may take it before ReplaceSlot is
// called.
std::uint32_t SlotToGrow(Room& out) {
    Ring& ring = TheRing();
    const Room wanted = CopyWanted(ring);
    std::scoped_lock lock{ring.slot_mutex};
    std::uint32_t best = SlotCount;
    std::uint64_t best_bytes = 0;
    for (std::uint32_t i = 0; i < SlotCount; ++i) {
        const Slot& slot = ring.slots[i];
        if (slot.state != Free || slot.memory.room.Covers(wanted)) {
            continue;
        }
        const std::uint64_t bytes = RoomBytes(slot.memory.room);
        if (best == SlotCount || bytes < best_bytes) {
            best = i;
            best_bytes = bytes;
        }
    }
    if (best != SlotCount) {
        // Merged with the slot's present room, so a replacement is no smaller in any count.
        out = Room::Max(ring.slots[best].memory.room, wanted);
    }
    return best;
}

bool ReplaceSlot(std::uint32_t slot, const SlotMemory& memory) {
    Ring& ring = TheRing();
    if (slot >= SlotCount) {
        return false;
    }
    std::scoped_lock lock{ring.slot_mutex};
    Slot& target = ring.slots[slot];
    // Checked again under the lock, since the slot may have been taken since SlotToGrow chose it.
    // On false the ring keeps the old memory and the new memory is not used.
    if (target.state != Free) {
        return false;
    }
    target.memory = memory;
    ++target.generation;
    return true;
}

// Changes no memory: it stores the smallest value of each count over the slots, and WritingRoom
// then limits packets to it. Whatever a writer fits into that room fits in any of these slots.
void Shrink() {
    Ring& ring = TheRing();
    Room smallest;
    {
        std::scoped_lock lock{ring.slot_mutex};
        smallest = ring.slots[0].memory.room;
        for (const Slot& slot : ring.slots) {
            smallest = Room::Min(smallest, slot.memory.room);
        }
    }
    std::scoped_lock lock{ring.room_mutex};
    ring.usable = smallest;
    ring.capped = true;
}

// Lifts the limit set by Shrink once every slot covers the wanted room; otherwise the limit stays
// as it is.
bool AllHaveRoom() {
    Ring& ring = TheRing();
    const Room wanted = CopyWanted(ring);
    {
        std::scoped_lock lock{ring.slot_mutex};
        for (const Slot& slot : ring.slots) {
            if (!slot.memory.room.Covers(wanted)) {
                return false;
            }
        }
    }
    std::scoped_lock lock{ring.room_mutex};
    ring.capped = false;
    return true;
}

std::uint64_t RefusedTakes() {
    return TheRing().refused.load(std::memory_order_relaxed);
}

Room WantedRoom() {
    return CopyWanted(TheRing());
}

Room SlotRoom(std::uint32_t slot) {
    Ring& ring = TheRing();
    std::scoped_lock lock{ring.slot_mutex};
    return slot < SlotCount ? ring.slots[slot].memory.room : Room{};
}

std::uint64_t SlotBytesAt(std::uint64_t host) {
    Ring& ring = TheRing();
    std::scoped_lock lock{ring.slot_mutex};
    for (const Slot& slot : ring.slots) {
        // Host address 0 matches nothing, so a slot without memory is not mistaken for a hit.
        if (host != 0 && slot.memory.host == host) {
            return RoomBytes(slot.memory.room);
        }
    }
    return 0;
}

// Returns the host address of a slot now in the Writing state, or 0. Normally two slots must be
// free, so one remains after the take. Only a shortage of free slots counts as refused, not a ring
// that has not started.
std::uint64_t TakeSlotForWriting(bool one_free_is_enough) {
    Ring& ring = TheRing();
    {
        std::scoped_lock lock{ring.slot_mutex};
        if (!ring.started) {
            return 0;
        }
    }
    const Room wanted = CopyWanted(ring);
    std::scoped_lock lock{ring.slot_mutex};
    if (FreeSlots(ring) < (one_free_is_enough ? 1u : 2u)) {
        ring.refused.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    std::uint32_t chosen = SlotCount;
    std::uint32_t fallback = SlotCount;
    std::uint64_t fallback_bytes = 0;
    for (std::uint32_t i = 0; i < SlotCount; ++i) {
        const Slot& slot = ring.slots[i];
        if (slot.state != Free) {
            continue;
        }
        // The first free slot that covers the wanted room wins. Without one the largest in bytes
        // is used, a tie going to the higher index, and the writer has to keep to WritingRoom.
        if (slot.memory.room.Covers(wanted)) {
            chosen = i;
            break;
        }
        const std::uint64_t bytes = RoomBytes(slot.memory.room);
        if (fallback == SlotCount || bytes >= fallback_bytes) {
            fallback = i;
            fallback_bytes = bytes;
        }
    }
    if (chosen == SlotCount) {
        chosen = fallback;
    }
    ring.slots[chosen].state = Writing;
    ring.writing = chosen;
    return ring.slots[chosen].memory.host;
}

// Publish does not clear the index, so this names the slot handed out last, or SlotCount before
// the first.
std::uint32_t WritingSlot() {
    Ring& ring = TheRing();
    std::scoped_lock lock{ring.slot_mutex};
    return ring.writing;
}

std::uint32_t WritingGeneration() {
    Ring& ring = TheRing();
    std::scoped_lock lock{ring.slot_mutex};
    return ring.writing < SlotCount ? ring.slots[ring.writing].generation : 0;
}

// An index out of range gets the lists of slot 0. No lock is taken, as it could not cover the use
// of the returned reference.
Lists& SlotLists(std::uint32_t slot) {
    return TheRing().lists[slot < SlotCount ? slot : 0];
}

void WritingRoom(Room& out) {
    Ring& ring = TheRing();
    {
        std::scoped_lock lock{ring.slot_mutex};
        out = ring.writing < SlotCount ? ring.slots[ring.writing].memory.room : Room{};
    }
    std::scoped_lock lock{ring.room_mutex};
    // While the limit is on, a larger slot is also cut to the room shared by all.
    if (ring.capped) {
        out = Room::Min(out, ring.usable);
    }
}

std::uint64_t Offset(std::uint64_t host) {
    Ring& ring = TheRing();
    std::scoped_lock lock{ring.slot_mutex};
    if (ring.writing >= SlotCount) {
        return 0;
    }
    const SlotMemory& memory = ring.slots[ring.writing].memory;
    // Moves a host address in the slot to its device address: with host base 1000 and device base
    // 5000, 1040 becomes 5040. Unsigned wrap-around keeps this right when the device base is the
    // lower one.
    return host + memory.device - memory.host;
}

// Records the room the next packets should have and returns the number of missed items, clamped to
// 32 bits. Room is asked for before anything is missed: with a count of 4096, 3071 written items
// give a target of 4094 and change nothing, while 3072 give 4096 and double it to 8192.
std::uint32_t WantMore(const Room& room, const Room& written, const Room& missed) {
    Room grown;
    bool differs = false;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < Scene::RoomCounts; ++i) {
        const std::uint64_t need = std::uint64_t{written[i]} + missed[i];
        const std::uint64_t target = need + need / 3;
        // The first two counts, draws and casters, stop at 65536; the others at the largest 32-bit
        // value.
        const std::uint64_t cap = i < 2 ? 65536 : 4294967295u;
        // Starts from at least 1, since doubling 0 would never end.
        std::uint64_t value = std::max<std::uint64_t>(room[i], 1);
        // Stops at the cap, so the doubling never runs past 64 bits.
        while (value <= target && value < cap) {
            value *= 2;
        }
        grown[i] = static_cast<std::uint32_t>(std::min(value, cap));
        differs = differs || grown[i] != room[i];
        total += missed[i];
    }
    if (differs) {
        Ring& ring = TheRing();
        std::scoped_lock lock{ring.room_mutex};
        // Merged rather than assigned, so a small packet cannot undo what a larger one asked for.
        ring.wanted = Room::Max(ring.wanted, grown);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 4294967295u));
}

// Returns false if there was nothing to wait for and true if it waited, even when the deadline
// passed first. The deadline is in nanoseconds on the steady clock.
bool WaitForFreeSlot(std::int64_t deadline_ns) {
    Ring& ring = TheRing();
    const std::uint64_t published = ring.published.load(std::memory_order_acquire);
    // Both must hold: the frame published before this call was taken, and two slots are free, as
    // TakeSlotForWriting normally requires. It reads ring state, so it runs under slot_mutex,
    // which wait_until holds whenever it calls it.
    const auto caught_up = [&] { return ring.last_taken >= published && FreeSlots(ring) >= 2; };
    std::unique_lock lock{ring.slot_mutex};
    if (caught_up()) {
        return false;
    }
    const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds{deadline_ns}};
    ring.slot_freed.wait_until(lock, deadline, caught_up);
    return true;
}

void Publish(std::uint64_t frame, bool keep) {
    Ring& ring = TheRing();
    // The slot's memory is filled outside the mutex; those writes have to come before the Ready
    // state.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    {
        std::scoped_lock lock{ring.slot_mutex};
        if (ring.writing < SlotCount) {
            Slot& slot = ring.slots[ring.writing];
            slot.frame = frame;
            slot.keep = keep;
            slot.state = Ready;
        }
    }
    // Stored after the slot is Ready, so a woken TakeReady can find it. The release pairs with the
    // acquire in its wait. The number must differ from the previous one, or a waiter stays asleep.
    ring.published.store(frame, std::memory_order_release);
    ring.published.notify_all();
}

void ResetForTests() {
    Ring& ring = TheRing();
    {
        std::scoped_lock lock{ring.slot_mutex};
        ring.slots = {};
        ring.started = false;
        ring.writing = SlotCount;
        // Reset together with published below, since WaitForFreeSlot compares the two; frame
        // numbers can then start low again.
        ring.last_taken = 0;
    }
    {
        std::scoped_lock lock{ring.room_mutex};
        ring.wanted = {};
        ring.usable = {};
        ring.capped = false;
    }
    ring.refused = 0;
    ring.published = 0;
}

} // namespace Orvane::SceneRing
