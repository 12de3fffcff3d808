/*
 * Keeps the table that leads from a texture's address key or game object to its slot, and from
 * there to the index of the image to sample. Lookups run without the lock on atomics: a key hashes
 * to a short window of buckets holding slot numbers, and the slot's own key confirms the match.
 * Taking, forgetting and queueing slots change plain lists and need the slot mutex. A slot is
 * taken, owned, given its key and later published; Forget undoes this and leaves the slot on the
 * forgotten list.
 */
#include "graphics/orvane/textures/texture_slots.h"

#include <cstring>

#include "common/logging/log.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::Textures {

constexpr std::uint32_t FirstTick = 65536;

constinit SlotTable g_slot_table{.slots = {}, .tick = FirstTick};

namespace {

// `lists` is guarded by `mutex`; the keys and buckets are atomics, so FindSlot can read them
// without it.
struct Tables {
    std::array<SlotKey, SlotCount> keys;
    std::array<std::atomic<std::uint32_t>, BucketCount> buckets{};
    std::mutex mutex;
    SlotLists lists;
    std::atomic<std::uint32_t> skip_lines{0};
    SlotCounts counts;
};

// Static storage, as the slots: built by the compiler, so a run that converts no textures never
// touches its 2.5 MiB.
constinit Tables g_tables;

// Gives a bucket from 0 to 65535: key 0x100 becomes 1 * 0x9E3779B1, whose top 16 bits are 0x9E37,
// bucket 40503. The low 8 bits of the key play no part. Callers step on from here without
// wrapping, so the bucket array must extend a window past the last start.
std::uint32_t WindowStart(std::uint64_t key) {
    return (static_cast<std::uint32_t>(key >> 8) * 0x9E3779B1u) >> 16;
}

// Reads the field in place in the game's object. The caller must have ruled out null and unaligned
// addresses, since an atomic access needs an aligned one.
std::uint32_t ObjectSlot(std::uint64_t object) {
    return std::atomic_ref<std::uint32_t>(
               *reinterpret_cast<std::uint32_t*>(object + Game::ObjectSlot))
        .load(std::memory_order_acquire);
}

} // namespace

Slot& SlotAt(std::uint32_t slot) {
    return g_slot_table.slots[slot];
}

SlotKey& KeyAt(std::uint32_t slot) {
    return g_tables.keys[slot];
}

std::mutex& SlotMutex() {
    return g_tables.mutex;
}

SlotLists& Lists() {
    return g_tables.lists;
}

std::atomic<std::uint32_t>& Tick() {
    return g_slot_table.tick;
}

SlotCounts& TheSlotCounts() {
    return g_tables.counts;
}

// Call with the slot mutex held. Returned slots are used before new numbers, and 0 means that none
// is left, which is why numbering starts at 1.
std::uint32_t TakeSlot() {
    SlotLists& lists = Lists();
    if (!lists.free.empty()) {
        const std::uint32_t slot = lists.free.back();
        lists.free.pop_back();
        return slot;
    }
    if (lists.next <= LastSlot) {
        return lists.next++;
    }
    return 0;
}

// `ready` is cleared before the owner is released, so a thread that acquires the new owner cannot
// still see the previous texture's image as ready.
void Own(std::uint32_t number, std::uint64_t owner, bool cube) {
    Slot& slot = SlotAt(number);
    slot.ready.store(0, std::memory_order_relaxed);
    slot.owned.store(owner << OwnerShift | (cube ? OwnedCube : 0), std::memory_order_release);
}

// Clears only the index bits, in one atomic step, so the owner and the cube flag survive and the
// slot can still be found by its key.
void Unready(std::uint32_t number) {
    Slot& slot = SlotAt(number);
    slot.ready.store(0, std::memory_order_relaxed);
    slot.owned.fetch_and(~OwnedIndex, std::memory_order_release);
}

// Call with the slot mutex held. The new generation outdates queued work for the slot. The number
// goes to the forgotten list and not to the free one, because frames in flight may still sample
// its images.
void Forget(std::uint32_t number) {
    Tables& t = g_tables;
    Slot& slot = SlotAt(number);
    slot.ready.store(0, std::memory_order_release);
    slot.owned.store(0, std::memory_order_release);
    ++t.lists.generation[number];
    const std::uint64_t key = t.keys[number].key.exchange(0, std::memory_order_acq_rel);
    if (key != 0) {
        const std::uint32_t first = WindowStart(key);
        for (std::uint32_t i = 0; i < WindowBuckets; ++i) {
            // A failed exchange overwrites `held` with the bucket's content, so it is set anew for
            // each bucket. A bucket that SetKey has since given to another slot is left alone.
            std::uint32_t held = number;
            if (t.buckets[first + i].compare_exchange_strong(held, 0,
                                                             std::memory_order_acq_rel)) {
                break;
            }
        }
    }
    t.lists.forgotten.push_back(number);
}

// The key is stored before the number appears in a bucket, so whoever finds the number also sees
// its key. Testing a bucket and filling it are two steps, so two callers must not run at once.
void SetKey(std::uint32_t number, std::uint64_t key) {
    Tables& t = g_tables;
    t.keys[number].key.store(key, std::memory_order_release);
    const std::uint32_t first = WindowStart(key);
    for (std::uint32_t i = 0; i < WindowBuckets; ++i) {
        if (t.buckets[first + i].load(std::memory_order_relaxed) == 0) {
            t.buckets[first + i].store(number, std::memory_order_release);
            return;
        }
    }
    // A full window gives up its oldest entry: that slot stays valid but is no longer found.
    t.buckets[first].store(number, std::memory_order_release);
}

// A bucket is only a hint: it may name a slot that has since changed its key, so the slot's key
// decides. Key 0 is refused because it marks a slot without a key.
std::uint32_t FindSlot(std::uint64_t key) {
    if (key == 0) {
        return 0;
    }
    Tables& t = g_tables;
    const std::uint32_t first = WindowStart(key);
    for (std::uint32_t i = 0; i < WindowBuckets; ++i) {
        const std::uint32_t number = t.buckets[first + i].load(std::memory_order_acquire);
        if (number != 0 && number < SlotCount &&
            t.keys[number].key.load(std::memory_order_acquire) == key) {
            return number;
        }
    }
    return 0;
}

// Words 0, 5, 6 and 7 and the low 12 bits of word 3 do not count, so descriptors differing only
// there pass for the same texture in HandleOf.
std::uint64_t DescriptorHash(const std::uint32_t (&w)[8]) {
    return (std::uint64_t{w[1]} | std::uint64_t{w[2]} << 32) ^ (std::uint64_t{w[4]} << 20) ^
           (std::uint64_t{w[3]} >> 12);
}

// Each slot has two indices, so a new image can be bound while frames in flight sample the old
// one. Slot 5 starts with 5, then alternates between 0x8005 and 5.
std::uint16_t NextIndex(std::uint32_t number) {
    const Slot& slot = SlotAt(number);
    if (slot.ready.load(std::memory_order_acquire) == 0) {
        return static_cast<std::uint16_t>(number);
    }
    return static_cast<std::uint16_t>(slot.index.load(std::memory_order_relaxed) ^ 0x8000);
}

// The index is stored before `ready` is released, so a reader that sees the slot ready also sees
// the right index.
void Publish(std::uint32_t number, std::uint16_t index) {
    Slot& slot = SlotAt(number);
    slot.index.store(index, std::memory_order_relaxed);
    slot.ready.store(1, std::memory_order_release);
    // Without the lock: a hook may give the slot away meanwhile, and its owner must stay.
    std::uint64_t owned = slot.owned.load(std::memory_order_relaxed);
    // A failed exchange reloads `owned`, so the index is joined to whatever owner is there by
    // then.
    while (!slot.owned.compare_exchange_weak(owned, (owned & ~OwnedIndex) | index,
                                             std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
}

bool TakeSkipLine() {
    return g_tables.skip_lines.fetch_add(1, std::memory_order_relaxed) < SkipLines;
}

void LogSkip(std::uint64_t object, const Descriptor& d, const char* reason) {
    if (!TakeSkipLine()) {
        return;
    }
    const DescriptorFields f = ReadFields(d);
    LOG_INFO(Render_Vulkan,
             "Orvane: texture {:#x} not converted ({}): type {}, {}x{}, levels {}, layers {}, "
             "tile mode {}, data format {}, number format {}",
             object, reason, f.type, f.width, f.height, LevelCount(f), SliceCount(f),
             f.tile_mode, RemapDataFormat(f.data_format),
             RemapNumberFormat(f.data_format, f.number_format));
}

// The first of two passes: it fetches the field that PrefetchSlots reads, so that the second pass
// need not wait for memory on each object.
void PrefetchObjects(const std::uint64_t* objects, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (objects[i] != 0) {
            __builtin_prefetch(reinterpret_cast<const void*>(objects[i] + Game::ObjectSlot));
        }
    }
}

// Null and unaligned objects count as slot 0. A number above 0x7FFF cannot be a slot, so nothing
// is fetched for it.
void PrefetchSlots(const std::uint64_t* objects, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t object = objects[i];
        std::uint32_t number = 0;
        if (object != 0 && (object & 7) == 0) {
            number = ObjectSlot(object);
            if (number > 0x7FFF) {
                continue;
            }
        }
        __builtin_prefetch(&SlotAt(number));
    }
}

// Returns the image index, or 0 when there is nothing to show yet. A descriptor seen for the first
// time only gets a slot and a place in the fresh list; a later call finds its image once that is
// published.
std::uint32_t HandleOf(const void* descriptor, bool* linear) {
    std::uint32_t words[8];
    std::memcpy(words, descriptor, sizeof(words));
    Descriptor d;
    std::memcpy(d.data(), words, sizeof(words));
    const std::uint64_t key = AddressKey(d);
    const std::uint64_t hash = DescriptorHash(words);
    Tables& t = g_tables;
    std::uint32_t found = FindSlot(key);
    if (found != 0) {
        SlotKey& k = t.keys[found];
        const bool bare = k.descriptor_slot.load(std::memory_order_acquire) != 0;
        // A slot made from a bare descriptor must also match in its hash, since the game may reuse
        // the address for another texture. An object's slot is accepted by its key alone.
        if (!bare || k.hash.load(std::memory_order_acquire) == hash) {
            Slot& slot = SlotAt(found);
            const std::uint64_t owned = slot.owned.load(std::memory_order_acquire);
            if (owned >> OwnerShift == 0) {
                return 0;
            }
            // A descriptor slot is its key's; an object's slot is trusted while it keeps the key
            // it was found by, since a slot taken over by another texture was forgotten first.
            const std::uint16_t index = Answer(slot, bare ? key : owned >> OwnerShift);
            const bool linear_now = bare && k.linear.load(std::memory_order_relaxed) != 0;
            // Checked again after the reads: if the slot was forgotten and reused in between, the
            // index and the linear flag may belong to another texture.
            if (k.key.load(std::memory_order_acquire) != key) {
                return 0;
            }
            *linear = linear_now;
            return (owned & OwnedCube) != 0 ? 0 : index;
        }
    }
    // The capture never waits for the hooks.
    std::unique_lock lock{t.mutex, std::try_to_lock};
    if (!lock.owns_lock()) {
        return 0;
    }
    const DescriptorFields f = ReadFields(d);
    if (f.type != Type2D || f.depth != 1 || f.base_level != 0 || key == 0 ||
        f.alternate_tile_mode || !IsConvertible(d)) {
        return 0;
    }
    // Looked up again now that nothing changes under us.
    found = FindSlot(key);
    if (found != 0) {
        SlotKey& k = t.keys[found];
        // Another thread has registered this texture since the first lookup, so the next call will
        // find it. Otherwise the address now carries a different descriptor, and the old slot is
        // forgotten in favour of a new one.
        if (k.descriptor_slot.load(std::memory_order_relaxed) == 0 ||
            k.hash.load(std::memory_order_relaxed) == hash) {
            return 0;
        }
        Forget(found);
    }
    const std::uint32_t number = TakeSlot();
    if (number == 0) {
        return 0;
    }
    t.lists.sources[number] = Source{d, ~std::uint64_t{0}};
    SlotKey& k = t.keys[number];
    // These fields are filled before SetKey makes the slot findable; its release stores publish
    // the relaxed ones to readers without the lock.
    k.descriptor_slot.store(1, std::memory_order_relaxed);
    k.linear.store(f.tile_mode == LinearTileMode ? 1 : 0, std::memory_order_relaxed);
    k.hash.store(hash, std::memory_order_relaxed);
    Own(number, key, false);
    SetKey(number, key);
    t.lists.fresh.push_back(number);
    return 0;
}

} // namespace Orvane::Textures

namespace Orvane::TexturesDetail {

void ResetSlots() {
    using namespace Textures;
    Tables& t = g_tables;
    std::scoped_lock lock{t.mutex};
    for (std::uint32_t i = 0; i < SlotCount; ++i) {
        Slot& slot = SlotAt(i);
        slot.owned.store(0);
        slot.last_use.store(0);
        slot.index.store(0);
        slot.ready.store(0);
        SlotKey& k = t.keys[i];
        k.key.store(0);
        k.hash.store(0);
        k.descriptor_slot.store(0);
        k.linear.store(0);
    }
    for (auto& bucket : t.buckets) {
        bucket.store(0);
    }
    t.lists.free.clear();
    t.lists.fresh.clear();
    t.lists.forgotten.clear();
    // Back to 1, since 0 means no slot.
    t.lists.next = 1;
    t.lists.generation.fill(0);
    t.lists.sources.fill(Source{});
    t.lists.reloads.clear();
    Tick().store(FirstTick);
    t.skip_lines.store(0);
    t.counts.not_single_image.store(0);
    t.counts.tiling_or_format.store(0);
    t.counts.missed_destroys.store(0);
    // Called only to empty the job queue; the jobs are thrown away.
    TakeTextJobs();
}

} // namespace Orvane::TexturesDetail
