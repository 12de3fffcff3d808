// The capture's look-up of a game texture object's bindless index, inline in its callers: it
// runs for every texture of every draw, where a call costs about as much as the look-up. It
// reads the slot table that the texture slots keep (texture_slots.h), without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace Orvane::Textures {

constexpr std::uint32_t SlotCount = 32768;

namespace Game {
// The u32 in a game texture object that names its slot.
constexpr std::uint64_t ObjectSlot = 0x6c;
} // namespace Game

// Slot::owned: the owner above OwnerShift, a cube's mark on the owner's lowest bit, the index
// below.
constexpr unsigned OwnerShift = 16;
constexpr std::uint64_t OwnedCube = std::uint64_t{1} << OwnerShift;
constexpr std::uint64_t OwnedIndex = OwnedCube - 1;

struct alignas(16) Slot {
    // What the capture reads, in one word so that one load sees it whole: the owner (a texture
    // object's address, or a descriptor slot's key: below 2^48, low three bits clear) shifted
    // up, OwnedCube for a cube, and the bindless index while the image is ready (0 before).
    // Changed with SlotMutex() held, except by Publish.
    std::atomic<std::uint64_t> owned{0};
    std::atomic<std::uint32_t> last_use{0};
    // The render thread's own record of the image: kept while it is not ready too.
    std::atomic<std::uint16_t> index{0};
    std::atomic<std::uint8_t> ready{0};
};
static_assert(sizeof(Slot) == 16);

inline std::uint64_t Owner(const Slot& slot) {
    return (slot.owned.load(std::memory_order_acquire) >> OwnerShift) & ~std::uint64_t{7};
}

inline bool IsCube(const Slot& slot) {
    return (slot.owned.load(std::memory_order_relaxed) & OwnedCube) != 0;
}

// Static storage: the capture reaches it without a guard or an indirection. Built by the
// compiler, so a run that converts no textures never touches its 512 KiB.
struct SlotTable {
    std::array<Slot, SlotCount> slots;
    // The planning tick every use is stamped with.
    std::atomic<std::uint32_t> tick{0};
};
extern constinit SlotTable g_slot_table;

// The index of the slot while it belongs to `wanted` (an owner, | 1 for a cube), else 0; a slot
// that belongs is marked used in this tick.
inline std::uint16_t Answer(Slot& slot, std::uint64_t wanted) {
    const std::uint64_t owned = slot.owned.load(std::memory_order_acquire);
    if ((owned >> OwnerShift) != wanted) {
        return 0;
    }
    const std::uint32_t tick = g_slot_table.tick.load(std::memory_order_relaxed);
    // Stored only when it changed, to keep the line clean for the other readers.
    if (slot.last_use.load(std::memory_order_relaxed) != tick) {
        slot.last_use.store(tick, std::memory_order_relaxed);
    }
    return static_cast<std::uint16_t>(owned & OwnedIndex);
}

inline std::uint32_t IndexOf(std::uint64_t object, std::uint64_t cube) {
    // The game's objects are 8-byte aligned; anything else is no object of its.
    if (object == 0 || (object & 7) != 0) {
        return 0;
    }
    const std::uint32_t number =
        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(object + Game::ObjectSlot))
            .load(std::memory_order_acquire);
    // Unsigned: a field of 0 wraps past the last slot too.
    if (number - 1 >= SlotCount - 1) {
        return 0;
    }
    return Answer(g_slot_table.slots[number], object | cube);
}

// The 16-bit bindless index of a game texture object, widened to the records' words (0 for
// none, or while it is not converted); marks the texture used. Lock-free, for the capture
// threads.
inline std::uint32_t ImageIndex(std::uint64_t object) {
    return IndexOf(object, 0);
}

// The same for a game cube texture object.
inline std::uint32_t CubeIndex(std::uint64_t object) {
    return IndexOf(object, 1);
}

} // namespace Orvane::Textures
