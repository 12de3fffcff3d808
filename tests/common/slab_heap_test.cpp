/*
 * Checks that a slab heap over caller-supplied memory constructs and destroys objects in fixed
 * slots, reuses freed slots and knows its own addresses.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "common/slab_heap.h"

namespace {

// Counts live objects, and starts value at 7 so that a test can tell a newly constructed object
// from leftover bytes.
struct Counted {
    static inline int live = 0;
    Counted() {
        ++live;
    }
    ~Counted() {
        --live;
    }
    std::uint64_t value = 7;
    std::uint64_t other = 0;
};

TEST(SlabHeap, HandsOutSlotsInOrderReusesFreedOnesFirstAndRunsDry) {
    // A plain byte array may be less aligned than Counted needs, hence the alignas.
    alignas(Counted) std::uint8_t memory[3 * sizeof(Counted)];
    auto* const storage = reinterpret_cast<Counted*>(memory);
    Counted::live = 0;
    Common::SlabHeap<Counted> heap;
    heap.Initialize(memory, 3);
    EXPECT_EQ(heap.Capacity(), 3u);

    Counted* const a = heap.Allocate();
    Counted* const b = heap.Allocate();
    EXPECT_EQ(a, &storage[0]);
    EXPECT_EQ(b, &storage[1]);
    EXPECT_EQ(Counted::live, 2);

    b->value = 99;
    heap.Free(b);
    EXPECT_EQ(Counted::live, 1);
    Counted* const again = heap.Allocate();
    EXPECT_EQ(again, b);
    EXPECT_EQ(again->value, 7u) << "a reused slot holds a fresh object";

    EXPECT_EQ(heap.Allocate(), &storage[2]);
    // All three slots are in use, so the heap answers null.
    EXPECT_EQ(heap.Allocate(), nullptr);
    // An address inside a slot but not at its start is not an object of the heap, nor is the one
    // just past the last slot.
    EXPECT_FALSE(heap.Contains(reinterpret_cast<std::uint8_t*>(a) + 1));
    EXPECT_FALSE(heap.Contains(storage + 3));
}

TEST(SlabHeapDeathTest, FreeingAnObjectFromElsewhereStops) {
    alignas(Counted) std::uint8_t memory[2 * sizeof(Counted)];
    Common::SlabHeap<Counted> heap;
    heap.Initialize(memory, 2);
    Counted* foreign = new Counted;
    EXPECT_DEATH(heap.Free(foreign), "");
    // The failed Free ran only in the child, so the parent still owns the object.
    delete foreign;
}

} // namespace
