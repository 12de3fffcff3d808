/*
 * Checks the particle table tracker, which notes the 64-byte blocks that fills write in two tables
 * so that a later clearing can zero just those blocks. The tests build imitation tables and the
 * pointer chain to them, report writes through OnFill, then run the clearing calls followed by
 * OnCopy, and read the result back as a snapshot or from the table bytes. The tracker's state
 * lives outside the fixture, so Reset has to run before each scenario that counts on nothing being
 * remembered. Two further tests cover the emitter census, which copies curve columns into a
 * capture buffer, and snapshot reads from a second thread.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/capture/particle_tables.h"
#include "graphics/orvane/capture/particles.h"

namespace ParticleTablesFile {

namespace {

using namespace Orvane::ParticleTables;

constexpr std::size_t EffectBytes = std::size_t{MaxEffectEntries} * EffectEntryBytes;
// An owner count is used as a slot number, and MaxOwnerCount itself is valid, hence one slot more
// than the maximum. Each slot takes 8 bytes.
constexpr std::size_t OwnerBytes = (std::size_t{MaxOwnerCount} + 1) * 8;

std::uint64_t Address(const void* p) {
    return reinterpret_cast<std::uint64_t>(p);
}

// The game's tables and the system object its copy function reads them from.
struct Tables {
    // Builds the pointer chain that OnCopy follows. For the effect table it runs from system +
    // 0x300 to effect_object, from there + 0x28 to effect_record, and from there + 0x10 to the
    // bytes. The owner table has the same chain starting at system + 0x320.
    Tables() : effect(EffectBytes), owner(OwnerBytes), system(0x800) {
        index_record[0] = 0;
        index_record[1] = 1;
        Put(system, 0x6F8, Address(index_record));
        Put(effect_object, 0x28, Address(effect_record));
        Put(owner_object, 0x28, Address(owner_record));
        Put(effect_record, 0x10, Address(effect.data()));
        Put(owner_record, 0x10, Address(owner.data()));
        Put(system, 0x300, Address(effect_object));
        Put(system, 0x320, Address(owner_object));
    }
    // Writes 8 bytes at a byte offset, whatever the element type of the buffer, which may be a
    // vector or a plain array. There is no bounds check, so the caller keeps offset + 8 within the
    // buffer.
    template <typename Buffer>
    static void Put(Buffer& buffer, std::size_t offset, std::uint64_t value) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(std::data(buffer)) + offset, &value, 8);
    }
    std::uint64_t Entry(std::uint32_t index) {
        return Address(effect.data()) + std::uint64_t{EffectEntryBytes} * index;
    }
    // The count sits at byte 184 of the entry and gives the last owner slot of the entry's run,
    // not the length of the run: 20 means the run ends at slot 20.
    void SetOwnerCount(std::uint32_t index, std::uint32_t count) {
        std::memcpy(effect.data() + std::size_t{EffectEntryBytes} * index + 184, &count, 4);
    }
    // Writes just the low 4 bytes of the 8-byte slot; the upper 4 keep what they held.
    void SetOwner(std::uint32_t slot, std::uint32_t index) {
        std::memcpy(owner.data() + 8 * std::size_t{slot}, &index, 4);
    }
    // The game's copy function: both clearing calls, then the hook after it returns.
    void Copy() {
        OnZeroCall(effect.data(), 0, effect.size());
        OnZeroCall(owner.data(), 0, owner.size());
        OnCopy(Address(system.data()));
    }
    std::vector<std::uint8_t> effect, owner, system;
    std::int32_t index_record[2];
    std::uint8_t effect_object[0x30]{}, owner_object[0x30]{};
    std::uint8_t effect_record[0x18]{}, owner_record[0x18]{};
};

// A failed read is reported but does not stop the test; the caller then gets whatever ReadSnapshot
// left in the zeroed tracker. An accepted snapshot must carry an even sequence number.
Tracker Snapshot() {
    Tracker t{};
    std::uint32_t sequence = 0;
    EXPECT_TRUE(ReadSnapshot(t, sequence));
    EXPECT_EQ(sequence % 2, 0u);
    return t;
}

// Block n is bit n % 64 of word n / 64, so block 70 is bit 6 of word 1.
bool Bit(const LiveMask& mask, std::size_t bit) {
    return (mask[bit / 64] >> (bit % 64)) & 1;
}
std::size_t Bits(const LiveMask& mask) {
    std::size_t n = 0;
    for (auto w : mask) {
        n += static_cast<std::size_t>(__builtin_popcountll(w));
    }
    return n;
}

class ParticleTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
    }
    Tables t;
};

TEST_F(ParticleTablesTest, FillsMarkTheirBlocks) {
    // Entries 17 to 20 of the owner table belong to effect entry 5; entry 16 to another.
    t.SetOwnerCount(5, 20);
    for (std::uint32_t slot = 17; slot <= 20; ++slot) {
        t.SetOwner(slot, 5);
    }
    t.SetOwner(16, 9);
    OnFill(5, t.Entry(5), Address(t.owner.data()));
    t.Copy();
    const Tracker s = Snapshot();
    EXPECT_EQ(s.damage, 0u);
    EXPECT_EQ(s.fills, 1u);
    EXPECT_EQ(s.effect_table, Address(t.effect.data()));
    // An entry spans three blocks, so entry 5 covers blocks 5 * 3 = 15 to 17.
    EXPECT_TRUE(Bit(s.effect_live, 15) && Bit(s.effect_live, 16) && Bit(s.effect_live, 17));
    EXPECT_EQ(Bits(s.effect_live), 3u);
    // Slots 17 to 20 are bytes 136 to 167 of the owner table, which all fall in block 2 (bytes 128
    // to 191).
    EXPECT_TRUE(Bit(s.owner_live, 2));
    EXPECT_EQ(Bits(s.owner_live), 1u);

    // A run that crosses a block boundary marks every block it touches.
    Reset();
    // The copy above zeroed both tables, so the count and the slots have to be written again.
    t.SetOwnerCount(5, 20);
    for (std::uint32_t slot = 15; slot <= 20; ++slot) {
        t.SetOwner(slot, 5);
    }
    OnFill(5, t.Entry(5), Address(t.owner.data()));
    t.Copy();
    // Slot 15 starts at byte 120, in block 1, while slots 16 to 20 lie in block 2. Only slot 20 is
    // named by the count, so the rest of the run is found by going back through slots that hold
    // the same index.
    EXPECT_TRUE(Bit(Snapshot().owner_live, 1));
    EXPECT_EQ(Bits(Snapshot().owner_live), 2u);
}

// Feeds OnFill values that do not fit the tables and checks both the damage mark and what was
// still recorded. A bad owner count leaves the entry's three effect blocks marked, whereas a bad
// index marks nothing. An owner slot naming another entry is not damage; it just adds no owner
// blocks.
TEST_F(ParticleTablesTest, UntrustworthyFills) {
    struct Case {
        const char* name;
        std::uint32_t index;
        std::uint32_t owner_count;
        bool owner_names_index;
        bool second_table;
        bool damage;
        std::size_t effect_bits;
        std::size_t owner_bits;
    };
    const Case cases[] = {
        {"index past the table", 1536, 0, true, false, true, 0, 0},
        {"owner count too large", 7, 0x18000, true, false, true, 3, 0},
        {"largest owner count", 7, 0x17FFF, true, false, false, 3, 1},
        {"owner at the count names another entry", 7, 40, false, false, false, 3, 0},
        {"two effect tables in one frame", 7, 40, true, true, true, 6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        t = Tables{};
        // The count is stored in a real entry even when the case's index lies past the table;
        // OnFill below still gets the index unchanged.
        const std::uint32_t index = std::min(c.index, MaxEffectEntries - 1);
        t.SetOwnerCount(index, c.owner_count);
        // A count above MaxOwnerCount has no slot in the buffer, so nothing is written for it.
        if (c.owner_names_index && c.owner_count <= MaxOwnerCount) {
            t.SetOwner(c.owner_count, c.index);
        }
        OnFill(c.index, Address(t.effect.data()) + std::uint64_t{EffectEntryBytes} * c.index,
               Address(t.owner.data()));
        // The second table's entry 0 adds blocks 0 to 2 to blocks 21 to 23 of entry 7, giving 6
        // effect bits. Its count is 40 as well, but slot 40 names entry 7, so the owner bits stay
        // at 1.
        if (c.second_table) {
            std::vector<std::uint8_t> other(EffectBytes);
            std::memcpy(other.data() + 184, &c.owner_count, 4);
            Tables::Put(t.owner, 8 * 0, 0);
            OnFill(0, Address(other.data()), Address(t.owner.data()));
        }
        // The copy sees the snapshot before the tracker resets.
        OnCopy(Address(t.system.data()));
        const Tracker s = Snapshot();
        EXPECT_EQ(s.damage != 0, c.damage);
        EXPECT_EQ(Bits(s.effect_live), c.effect_bits);
        EXPECT_EQ(Bits(s.owner_live), c.owner_bits);
    }
}

// Random frames of fills, each followed by the copy: the tables must be all zero afterwards, as
// a full fill leaves them, while unwritten blocks are not touched.
TEST_F(ParticleTablesTest, SparseClearingLeavesWhatAFullFillLeaves) {
    // The fixed seed makes each run use the same frames.
    std::mt19937 random{7};
    std::uniform_int_distribution<std::uint32_t> entry_of(0, MaxEffectEntries - 1);
    std::uniform_int_distribution<std::uint32_t> owners_of(0, 254);
    std::uint32_t next_owner = 0;
    std::size_t sparse_frames = 0;
    for (int frame = 0; frame < 12; ++frame) {
        if (frame == 6) {
            OnZero(); // the game's own zeroing: every buffer's next clearing is full
        }
        next_owner = 0;
        const int fills = 1 + static_cast<int>(random() % 40);
        for (int f = 0; f < fills; ++f) {
            const std::uint32_t a = entry_of(random);
            const std::uint32_t owners = owners_of(random);
            const std::uint32_t first = next_owner;
            next_owner = std::min<std::uint32_t>(next_owner + owners, MaxOwnerCount);
            // The run includes both ends, so even 0 owners writes one slot, and the next fill
            // starts on the slot where this one ended. With 10 and then 5 owners, the runs are
            // slots 0 to 10 and 10 to 15; the first was already reported when slot 10 is
            // overwritten.
            for (std::uint32_t s = first; s <= next_owner; ++s) {
                t.SetOwner(s, a);
                // A non-zero upper half makes a slot left behind visible even when the entry index
                // is 0, and checks that the whole slot is cleared.
                t.owner[8 * std::size_t{s} + 4] = static_cast<std::uint8_t>(1 + random() % 255);
            }
            std::uint8_t* entry = t.effect.data() + std::size_t{EffectEntryBytes} * a;
            // Dirties the whole entry, so it has to precede the count, which it would overwrite.
            // OnFill comes last because it reads both the count and the slots.
            std::memset(entry, 0x5A, EffectEntryBytes);
            t.SetOwnerCount(a, next_owner);
            OnFill(a, t.Entry(a), Address(t.owner.data()));
        }
        // A byte in a block no fill wrote: a sparse clearing leaves it, a full fill does not.
        const std::size_t untouched = t.owner.size() - 1;
        t.owner[untouched] = 0x77;
        t.Copy();
        const bool sparse = t.owner[untouched] == 0x77;
        sparse_frames += sparse;
        // Frame 0 has no earlier clearing to rely on and frame 6 follows OnZero, so those two fill
        // in full. The other 10 of the 12 frames must be sparse.
        EXPECT_EQ(sparse, frame != 0 && frame != 6) << "frame " << frame;
        // Zeroed by hand, since a sparse clearing leaves it and the check of the whole owner table
        // would fail on it.
        t.owner[untouched] = 0;
        EXPECT_TRUE(std::all_of(t.effect.begin(), t.effect.end(), [](auto b) { return b == 0; }))
            << "frame " << frame;
        EXPECT_TRUE(std::all_of(t.owner.begin(), t.owner.end(), [](auto b) { return b == 0; }))
            << "frame " << frame;
    }
    EXPECT_EQ(sparse_frames, 10u);
}

TEST_F(ParticleTablesTest, ClearingCallsThatFillInFull) {
    // Warm up: one full clearing that the copy attaches blocks to.
    OnFill(3, t.Entry(3), 0);
    t.Copy();
    std::vector<std::uint8_t> other(4096, 0x11);

    struct Case {
        const char* name;
        int fill;
        std::size_t length;
    };
    for (const Case& c : {Case{"fill byte not zero", 0x22, EffectBytes},
                          Case{"another length", 0, EffectBytes - 64}}) {
        SCOPED_TRACE(c.name);
        // 0x33 differs from both fill bytes, so a byte that the call skipped would show up.
        std::fill(t.effect.begin(), t.effect.end(), 0x33);
        // Like memset, the call returns its destination pointer.
        EXPECT_EQ(OnZeroCall(t.effect.data(), c.fill, c.length), t.effect.data());
        EXPECT_TRUE(std::all_of(t.effect.begin(), t.effect.begin() + c.length,
                                [&](auto b) { return b == c.fill; }));
    }
    // A null buffer of length 0 is a plain call.
    EXPECT_EQ(OnZeroCall(nullptr, 0, 0), nullptr);

    // Only two clearings per copy are remembered: the third buffer's next clearing is full.
    Reset();
    OnZeroCall(t.effect.data(), 0, t.effect.size());
    OnZeroCall(t.owner.data(), 0, t.owner.size());
    OnZeroCall(other.data(), 0, other.size());
    OnCopy(Address(t.system.data()));
    std::fill(other.begin(), other.end(), 0x44);
    t.effect[100] = 1; // written without a fill, so only a full fill clears it
    OnZeroCall(other.data(), 0, other.size());
    EXPECT_TRUE(std::all_of(other.begin(), other.end(), [](auto b) { return b == 0; }));
    OnZeroCall(t.effect.data(), 0, t.effect.size());
    EXPECT_EQ(t.effect[100], 1) << "the effect table's record was used: nothing was written";
}

// Builds the objects that Census walks, with one emitter that qualifies, a null slot, and three
// that must not be appended: one gone, one with no columns and one without a source.
TEST_F(ParticleTablesTest, CensusCountsAndAppendsEmitters) {
    Orvane::CaptureBuffer::ResetForTests();
    std::uint8_t holder[0x3060]{};
    std::uint32_t activity = 2;
    // Census gets here from the manager through sub (+ 8), link (+ 0x40) and holder (+ 0x2C0). The
    // value 2 counts as an active frame.
    std::memcpy(holder + 0x3058, &activity, 4);
    std::uint8_t link[0x2C8]{};
    Tables::Put(link, 0x2C0, Address(holder));
    std::uint8_t sub[0x48]{};
    Tables::Put(sub, 0x40, Address(link));

    // A curve table of 64 rows, 16 texels apart; each texel holds its row and column.
    constexpr std::uint32_t Pitch = 16;
    std::vector<std::uint64_t> data(64 * Pitch);
    for (std::uint32_t i = 0; i < data.size(); ++i) {
        data[i] = std::uint64_t{i / Pitch} << 32 | (i % Pitch);
    }
    std::uint64_t data_pointer = Address(data.data());
    std::uint8_t source[0x30]{};
    // One column is 64 rows of 8 bytes, or 512 bytes, so 16 columns give 8192.
    const std::uint32_t pitch_bytes = Pitch * 512;
    std::memcpy(source + 0x24, &pitch_bytes, 4);
    // The source holds the address of a pointer to the texels, not the address of the texels.
    Tables::Put(source, 0x28, Address(&data_pointer));
    // Census reads this through a raw address, so the order and widths of the fields matter: gone
    // at byte 0, source at 8, column at 16 and count at 20.
    struct Emitter {
        std::uint64_t gone, source;
        std::int32_t column;
        std::uint32_t count;
    };
    Emitter live{0, Address(source), 2100, 9}, gone{1, Address(source), 4, 9},
        empty{0, Address(source), 4, 0}, sourceless{0, 0, 4, 9};
    std::uint64_t emitters[] = {Address(&live), 0, Address(&gone), Address(&empty),
                                Address(&sourceless)};
    std::uint8_t manager[0x110]{};
    Tables::Put(manager, 8, Address(sub));
    Tables::Put(manager, 0x100, Address(emitters));
    // This is the end of the list, one past its last pointer, not a count.
    Tables::Put(manager, 0x108, Address(emitters + 5));

    Census(Address(manager));
    const CensusCounters counters = ReadCensus();
    EXPECT_EQ(counters.active_frames, 1u);
    EXPECT_EQ(counters.emitters_gone, 1u);
    EXPECT_EQ(counters.emitters_appended, 1u);
    const auto taken = Orvane::CaptureBuffer::Take();
    ASSERT_EQ(taken.entries.size(), 1u);
    EXPECT_EQ(taken.entries[0].start_column, 2100);
    EXPECT_EQ(taken.entries[0].column_count, 9u);
    EXPECT_EQ(taken.entries[0].offset, 0u);
    ASSERT_EQ(taken.bytes.size(), 9u * 512);
    // Row 63, column 8: the emitter's pitch in bytes / 512 is the row stride in texels.
    std::uint64_t last;
    // The rows are packed to 9 columns in the capture, so this is texel 63 * 9 + 8 = 575, the last
    // of 576. It comes from texel 63 * 16 + 8 = 1016 of the source; start_column 2100 is recorded
    // but does not shift where the copying starts.
    std::memcpy(&last, taken.bytes.data() + (63 * 9 + 8) * 8, 8);
    EXPECT_EQ(last, std::uint64_t{63} << 32 | 8);

    // No sub-object: nothing at all.
    Tables::Put(manager, 8, 0);
    Census(Address(manager));
    // The counters add up across calls, so an unchanged 1 means the second census appended
    // nothing.
    EXPECT_EQ(ReadCensus().emitters_appended, 1u);
}

// A reader on another thread never accepts a snapshot mixed from two copies.
TEST_F(ParticleTablesTest, SnapshotReadersSeeWholeCopies) {
    std::atomic<bool> done{false};
    std::atomic<std::size_t> accepted{0};
    std::atomic<std::size_t> torn{0};
    std::thread reader([&] {
        Tracker s{};
        std::uint32_t sequence = 0;
        while (!done.load()) {
            if (!ReadSnapshot(s, sequence)) {
                continue;
            }
            ++accepted;
            // Each copy's fills name distinct entries, three blocks each.
            if (s.fills != 0 && Bits(s.effect_live) != 3u * s.fills) {
                ++torn;
            }
        }
    });
    // Runs past 20000 frames if needed until the reader has accepted 100 snapshots, so a reader
    // that starts late still gets to compare some.
    for (std::uint32_t frame = 0; frame < 20000 || accepted.load() < 100; ++frame) {
        const std::uint32_t fills = 1 + frame % 7;
        for (std::uint32_t f = 0; f < fills; ++f) {
            OnFill(f * 11, t.Entry(f * 11), 0);
        }
        OnCopy(Address(t.system.data()));
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_GT(accepted.load(), 0u);
}

} // namespace

} // namespace ParticleTablesFile
