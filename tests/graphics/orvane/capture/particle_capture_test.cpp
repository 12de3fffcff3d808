/*
 * Checks a particle capture by building the game's object graph as zeroed host memory, running the
 * capture into a slot of the scene ring, and reading back the bytes it wrote. The fixture wires
 * pointers and counts at fixed offsets; tests then change single fields, add emitters, meshes or
 * placing entries, open a slot and capture. Slots start filled with 0xAB, so a byte that still
 * holds it was not written. Anything that sizes the room has to be set before the slot is opened,
 * and header fields after it, because opening computes the slot size and resets the header. Two
 * tests at the top exercise the table copy alone, without the fixture.
 */
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "graphics/orvane/capture/capture.h"
#include "graphics/orvane/capture/particle_capture.h"
#include "graphics/orvane/capture/particle_tables.h"
#include "graphics/orvane/capture/world_fixture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/textures/texture_objects.h"
#include "graphics/orvane/textures/textures.h"
#include "support/logged_test.h"

namespace ParticleCaptureFile {

namespace {

using namespace Orvane;
using namespace Orvane::ParticleRecords;

using WorldTest::Address;
using WorldTest::At;
using WorldTest::PutAt;

// Rounds up to a multiple of 64: 64 stays 64 and 65 becomes 128. The batch records follow the draw
// commands at the next such boundary, so the tests compute their place from the command count;
// with no commands the batches start at the commands area itself.
std::uint64_t Align64Test(std::uint64_t at) {
    return (at + 63) & ~std::uint64_t{63};
}

// ---------------------------------------------------------------------------------------------
// The copy of the two tables.

using ParticleTables::LiveMask;

// A frame of the game's table: a few random blocks written, every other block zero.
LiveMask Scribble(std::vector<std::uint8_t>& table, std::mt19937& random, std::size_t written) {
    // The clear comes first so that blocks live in the frame before are dead now unless drawn
    // again; the copy then has to carry those zeros over.
    std::fill(table.begin(), table.end(), 0);
    LiveMask live{};
    const std::size_t blocks = table.size() / 64;
    for (std::size_t i = 0; i < written; ++i) {
        // The same block can be drawn twice. The mask bit just stays set and the bytes are drawn
        // anew, so fewer than `written` blocks may be live.
        const std::size_t block = random() % blocks;
        // One bit per 64-byte block, 64 blocks per word: block 130 sets bit 2 of word 2.
        live[block / 64] |= std::uint64_t{1} << (block % 64);
        for (std::size_t b = 0; b < 64; ++b) {
            // The low bit is forced on so that no byte of a live block is zero; a block that was
            // skipped by mistake can't pass for a dead one.
            table[64 * block + b] = static_cast<std::uint8_t>(random() | 1);
        }
    }
    return live;
}

// A copy guided by masks has to end equal to the source in two hard cases: blocks that were live
// in the last copy and are dead now, and a destination whose memory was replaced. The record
// carries what the last copy left from one call to the next.
TEST(ParticleCopyTest, SparseCopiesLeaveWhatAFullCopyLeaves) {
    std::mt19937 random{7};
    std::vector<std::uint8_t> table(1536 * 192);
    // The destination starts as neither zeros nor table data, so the first copy must write the
    // dead blocks as well as the live ones.
    std::vector<std::uint8_t> copy(table.size(), 0xEE);
    CopyRecord record;
    for (int frame = 0; frame < 12; ++frame) {
        const LiveMask live = Scribble(table, random, 1 + random() % 200);
        CopyTable(copy.data(), table.data(), table.size(), 2, 1, &live, record);
        ASSERT_EQ(copy, table) << "frame " << frame;
        // The next frame depends on this: the old masks tell which blocks of the destination still
        // hold data that may have to be cleared.
        EXPECT_EQ(record.masks, live);
    }
    // The ring replaced the slot's memory: whatever it holds now, the next copy is whole.
    std::fill(copy.begin(), copy.end(), 0x5A);
    const LiveMask live = Scribble(table, random, 3);
    // The generation argument goes from 1 to 2 while the length stays the same. With only three
    // blocks written at most, a copy that trusted the old masks would leave 0x5A nearly
    // everywhere.
    CopyTable(copy.data(), table.data(), table.size(), 2, 2, &live, record);
    EXPECT_EQ(copy, table);
    EXPECT_EQ(record.generation, 2u);
}

// Without masks the copy has to find changes by itself, including those in a last piece shorter
// than a block.
TEST(ParticleCopyTest, BlockByBlockCopiesFollowAnyChange) {
    std::mt19937 random{11};
    // 8 x 1001 bytes: an owner count that is not a multiple of 8 leaves a tail.
    std::vector<std::uint8_t> table(8 * 1001, 0);
    // The table is 8008 bytes, which is 125 whole blocks and a tail of 8 bytes.
    std::vector<std::uint8_t> copy(table.size(), 0xEE);
    CopyRecord record;
    for (int frame = 0; frame < 12; ++frame) {
        // Random changes, dead blocks and live ones, without any notion of what was written.
        for (int i = 0; i < 40; ++i) {
            // The position is drawn over the full length, so changes can land in the 8-byte tail
            // too.
            const std::size_t at = random() % table.size();
            table[at] = (random() % 3 == 0) ? 0 : static_cast<std::uint8_t>(random());
        }
        for (int i = 0; i < 3; ++i) {
            // The division leaves the tail out: only the 125 whole blocks are cleared here, so the
            // memset of 64 bytes stays inside the table.
            const std::size_t block = random() % (table.size() / 64);
            std::memset(table.data() + 64 * block, 0, 64);
        }
        CopyTable(copy.data(), table.data(), table.size(), 4, 0, nullptr, record);
        ASSERT_EQ(copy, table) << "frame " << frame;
    }
    // A different length is another table: copied whole.
    std::fill(copy.begin(), copy.end(), 0x77);
    // The generation stays 0, so the changed length alone has to cause the whole copy. The last 8
    // bytes of the destination are outside the new length and are not compared.
    CopyTable(copy.data(), table.data(), table.size() - 8, 4, 0, nullptr, record);
    EXPECT_TRUE(std::equal(table.begin(), table.end() - 8, copy.begin()));
    EXPECT_EQ(record.bytes, table.size() - 8);
}

// ---------------------------------------------------------------------------------------------
// The particle manager, its system and world, emitters and meshes, in host memory.

std::map<std::uint64_t, const Meshes::MeshRecord*> g_meshes;

// Takes the place of the mesh cache lookup. It finds a record by the mesh's address and returns
// null for a mesh that Upload was never called for, which is how tests make a mesh that is still
// waiting.
const Meshes::MeshRecord* LookUp(const void* mesh) {
    const auto it = g_meshes.find(Address(mesh));
    return it == g_meshes.end() ? nullptr : it->second;
}

// Owns the object graph and the memory behind it, and offers the steps a test takes: AddEmitter,
// MakeMesh, Upload and AddModel before OpenSlot, then Capture, then Block and AreasNow to find the
// results.
class ParticleCaptureTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // The map holds pointers into the `records` of the fixture that filled it, which is gone
        // by the time another test starts, so stale entries have to go before a lookup can meet
        // them.
        g_meshes.clear();
        SetMeshLookupForTests(&LookUp);
        ResetForTests();
        ParticleTables::Reset();
        // Entry 23 bounds the items and the draw commands, 24 the samples and 25 the bytes of
        // bones. A bone takes 48 bytes, so eight bones fit by default.
        room[23] = 16;
        room[24] = 4;
        room[25] = 48 * 8;
        BuildManager();
    }
    void TearDown() override {
        SetMeshLookupForTests(nullptr);
        SceneRing::ResetForTests();
        LoggedTest::TearDown();
    }

    std::uint8_t* New(std::size_t bytes) {
        // The trailing parentheses zero the memory, so a field that a test does not set reads as 0
        // or null. The fixture owns each chunk until the test ends, and a chunk's address does not
        // change when more are added.
        chunks.emplace_back(new std::uint8_t[bytes]());
        return chunks.back().get();
    }

    // Builds a complete input that the capture accepts. It can be called again to undo a field
    // that a test broke: the objects are new, and the old ones stay allocated until the test ends.
    // The emitter count is not reset, so call it again only while no emitter has been added.
    void BuildManager() {
        manager = New(0x100);
        core = New(0x50);
        list = New(0x30);
        view = New(0x400);
        system = New(0x800);
        world = New(0x4700);
        constants = New(0x800);
        ring_state = New(8);
        effect_table.assign(std::size_t{MaxEffects} * 192, 0);
        owner_table.assign(std::size_t{MaxOwners} * 8, 0);
        PutAt(manager, 8, Address(core));
        PutAt(core, 0x10, Address(list));
        PutAt(core, 0x18, Address(view));
        PutAt(core, 0x40, Address(system));
        PutAt(system, 0x2C0, Address(world));
        // Three counts side by side, each 4 bytes: 5000 particles, 16 owners and 4 effects. Tests
        // break them one at a time.
        PutAt<std::uint32_t>(system, 0x168, 5000);
        PutAt<std::uint32_t>(system, 0x16C, 16);
        PutAt<std::uint32_t>(system, 0x170, 4);
        PutAt<std::uint16_t>(system, 0x404, 3);
        PutAt(system, 0x6F8, Address(ring_state));
        PutAt(system, 0x728, Address(constants));
        // Current entry 0 of 2: the game finished entry 1.
        PutAt<std::int32_t>(ring_state, 0, 0);
        PutAt<std::int32_t>(ring_state, 4, 2);
        for (int table = 0; table < 2; ++table) {
            std::uint8_t* object = New(0x30);
            std::uint8_t* record = New(0x18);
            // The capture reaches a table's bytes through two steps, object to record to data; the
            // object pointers sit at 0x308 for effects and 0x328 for owners.
            PutAt(object, 0x28, Address(record));
            PutAt(record, 0x10, Address(table == 0 ? effect_table.data() : owner_table.data()));
            PutAt(system, (table == 0 ? 0x300 : 0x320) + 8, Address(object));
        }
        // Each word is 1000 plus its index, so a test can tell which word landed where. The count
        // set below is 80, above the 72 words the capture copies.
        for (std::uint32_t i = 0; i < 80; ++i) {
            PutAt<std::uint32_t>(constants, 0x500 + 4 * i, 1000 + i);
        }
        PutAt<std::uint32_t>(constants, 0x700, 80);
        // This lies inside the words just filled: 0x5B8 is 0x500 + 4 * 46. It has to follow the
        // loop, which put 1046 there; the capture reports the value as the pool size.
        PutAt<std::uint32_t>(constants, 0x5B8, 321);
        // Only the four effects in use get data. The rest of the table stays zero.
        for (std::size_t i = 0; i < 4 * 192; ++i) {
            effect_table[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        for (std::size_t i = 0; i < 16 * 8; ++i) {
            owner_table[i] = static_cast<std::uint8_t>(i * 3 + 2);
        }
        descriptions = New(256 * 16);
        for (std::size_t i = 0; i < 256 * 16; ++i) {
            // Each of the 16 descriptions of 256 bytes is filled with its index plus 1, so
            // description 5 is all 6s and a single byte shows which description was copied.
            descriptions[i] = static_cast<std::uint8_t>(i / 256 + 1);
        }
        std::uint8_t* holder = New(0x18);
        PutAt(holder, 0x10, Address(descriptions));
        PutAt(world, 0x30D0, Address(holder));
        std::uint8_t* second = New(0x18);
        // An arbitrary number in place of an address: the test only expects to find the same value
        // in the header block.
        PutAt<std::uint64_t>(second, 0x10, 0xABCDEF);
        PutAt(world, 0x3108, Address(second));
        PutAt<std::uint64_t>(world, 0x31D8, 0x1234);
        // Room for 64 emitter pointers. AddEmitter does not check this limit.
        emitters = New(8 * 64);
        PutAt(list, 8, Address(emitters));
    }

    // An emitter of material class m and type t with its description, holders and group list.
    struct Emitter {
        std::uint8_t* emitter;
        std::uint8_t* description;
        std::uint8_t* group_list;
        // AddModel writes here and does not check for a ninth model.
        std::uint8_t* models; // the group's model array (8 slots)
    };
    // Builds an emitter that is drawn by default and appends it to the list. The emitter reaches
    // its description and its group list through one holder each. Its models are chosen by a pair
    // of keys, 41 in the emitter and 42 in the description's holder, that a group has to match in
    // full.
    Emitter AddEmitter(std::uint32_t m, std::uint32_t type, std::uint32_t particles,
                       char letter = 0) {
        Emitter e{New(0x100), New(0x100), New(0x80), New(8 * 8)};
        std::uint8_t* holder = New(0x30);
        std::uint8_t* group_holder = New(0x80);
        PutAt(e.emitter, 0x50, Address(holder));
        PutAt(e.emitter, 0x90, Address(group_holder));
        // Ids run 900, 901 and so on in the order of adding, so an item can be traced to its
        // emitter.
        PutAt<std::uint32_t>(e.emitter, 0x20, 900 + emitter_count);
        PutAt<std::uint32_t>(e.emitter, 0x24, particles);
        PutAt<std::uint32_t>(e.emitter, 0x98, 41);
        PutAt<std::uint32_t>(e.emitter, 0xB4, type);
        PutAt<std::uint32_t>(e.emitter, 0xB8, m);
        PutAt(holder, 0x20, Address(e.description));
        PutAt<std::uint32_t>(holder, 0x28, 42);
        PutAt(group_holder, 0x78, Address(e.group_list));
        // With 0 in this byte the emitter gives no item and is not counted as undrawn either.
        PutAt<std::uint8_t>(e.description, 0xC5, 1);
        PutAt<std::uint8_t>(e.description, 0xA4, static_cast<std::uint8_t>(letter));
        PutAt<std::uint8_t>(e.description, 0xB8, 5);
        PutAt<std::uint32_t>(e.group_list, 0x60, 0x600D);
        // One group of the list matches the keys; one before it does not.
        std::uint8_t* groups = New(16);
        std::uint8_t* other = New(0x20);
        std::uint8_t* group = New(0x20);
        std::uint8_t* items = New(0x20);
        // Shares the first key, 41, and differs in the second, 7 instead of 42, so a search that
        // compares only one key picks the wrong group. It also stands first in the list.
        PutAt<std::uint32_t>(other, 0x18, 41);
        PutAt<std::uint32_t>(other, 0x1C, 7);
        PutAt<std::uint32_t>(group, 0x18, 41);
        PutAt<std::uint32_t>(group, 0x1C, 42);
        PutAt(group, 0, Address(items));
        // Begin and end are equal, so the group starts without models; AddModel moves the end.
        PutAt(items, 0x10, Address(e.models));
        PutAt(items, 0x18, Address(e.models));
        PutAt(groups, 0, Address(other));
        PutAt(groups, 8, Address(group));
        PutAt(e.group_list, 8, Address(groups));
        PutAt(e.group_list, 0x10, Address(groups) + 16);
        // The pointer goes in at the old count and the next line publishes the new one, so the
        // list's count covers exactly the slots that are filled.
        PutAt(emitters, 8 * emitter_count, Address(e.emitter));
        PutAt<std::uint32_t>(list, 0x20, ++emitter_count);
        return e;
    }
    // Appends the way a begin and end pointer pair grows: the model goes where the end points,
    // then the end moves on by one pointer of 8 bytes.
    void AddModel(Emitter& e, std::uint8_t* model) {
        const std::uint64_t end = ModelsEnd(e);
        PutAt(reinterpret_cast<void*>(end), 0, Address(model));
        SetModelsEnd(e, end + 8);
    }
    // The group's item holder, reached as the capture does.
    std::uint8_t* ItemsOf(const Emitter& e) {
        // Follows the second pointer of the group array, offset 8, because AddEmitter puts the
        // group that matches there.
        const auto groups = At<std::uint64_t>(e.group_list, 8);
        const auto group = At<std::uint64_t>(reinterpret_cast<void*>(groups), 8);
        return reinterpret_cast<std::uint8_t*>(
            At<std::uint64_t>(reinterpret_cast<void*>(group), 0));
    }
    std::uint64_t ModelsEnd(const Emitter& e) {
        return At<std::uint64_t>(ItemsOf(e), 0x18);
    }
    void SetModelsEnd(const Emitter& e, std::uint64_t end) {
        PutAt(ItemsOf(e), 0x18, end);
    }

    // A model whose first part's mesh has sub-parts of (triangles, first index, material).
    struct Mesh {
        std::uint8_t* model;
        std::uint8_t* mesh;
    };
    // Makes a model with one part whose mesh lists the given sub-parts. The mesh has space for
    // eight sub-part pointers after byte 480, so pass at most eight. A null material is allowed.
    // The capture can't use the mesh until Upload gives it a record.
    Mesh MakeMesh(std::uint16_t flags,
                  std::vector<std::tuple<std::uint16_t, std::uint32_t, std::uint8_t*>> parts) {
        Mesh out{New(0x400), New(480 + 8 * 8)};
        std::uint8_t* part = New(80);
        PutAt(part, 0, Address(out.mesh));
        PutAt(out.model, Meshes::Game::ModelParts, Address(part));
        PutAt<std::uint32_t>(out.model, Meshes::Game::ModelPartCount, 1);
        PutAt<std::uint16_t>(out.mesh, 16, static_cast<std::uint16_t>(parts.size()));
        PutAt<std::uint16_t>(out.mesh, 122, flags);
        for (std::size_t j = 0; j < parts.size(); ++j) {
            std::uint8_t* sub = New(0x30);
            PutAt<std::uint16_t>(sub, 0x1C, std::get<0>(parts[j]));
            PutAt<std::uint32_t>(sub, 0x20, std::get<1>(parts[j]));
            PutAt(sub, 0x10, Address(std::get<2>(parts[j])));
            PutAt(out.mesh, 480 + 8 * j, Address(sub));
        }
        return out;
    }
    // Gives the mesh a cache record and returns it for further changes. The reference and the
    // pointer in the map stay valid while more meshes are uploaded, because a deque does not move
    // its elements when it grows at the end.
    Meshes::MeshRecord& Upload(const Mesh& mesh, std::uint32_t first_index,
                               std::uint32_t index_count) {
        Meshes::MeshRecord& r = records.emplace_back();
        // The size already counts the new record, so the first mesh gets 0xD0001000 and each
        // further one an address 0x1000 higher.
        r.vertices = 0xD0000000 + 0x1000 * records.size();
        r.first_index = first_index;
        // This is the limit that sub-parts are checked against: first index plus three times the
        // triangles has to stay within it.
        r.index_count = index_count;
        r.stride = 24;
        r.vertex_bytes = 24 * 1000;
        r.position = 0x300;
        r.format20 = 0x1410;
        // Six different numbers, so that swapped axes or a swapped minimum and maximum show up in
        // the item.
        r.bounds = {{-1.0f, -2.0f, -3.0f}, {1.0f, 2.0f, 3.0f}};
        g_meshes[Address(mesh.mesh)] = &r;
        return r;
    }

    // Takes a slot of the room through the ring, as the frame capture does.
    std::uint8_t* OpenSlot() {
        // A test may open slots several times, and the ring keeps its state between calls; the
        // reset lets a slot be taken again.
        SceneRing::ResetForTests();
        // The size comes from the room as it is now. A test that changes the room has to do so
        // before this call, or the areas it reads would not match the memory.
        const std::uint64_t bytes = SceneRing::RoomBytes(room);
        for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
            // The fill is not zero, so tests can tell a written zero from a byte that was left
            // alone. Some checks on the ends of the areas rest on it.
            slots[i].assign(bytes, 0xAB);
            SceneRing::SetRoom(i, {Address(slots[i].data()), 0x10000000ull * (i + 1), room});
        }
        const std::uint64_t slot = SceneRing::TakeSlotForWriting(true);
        EXPECT_NE(slot, 0u);
        // This drops header fields set earlier, so a test sets its own fields, such as the point
        // light count, after the slot is open.
        header = Scene::Header{};
        SceneRing::WritingRoom(header.room);
        return reinterpret_cast<std::uint8_t*>(slot);
    }
    // Runs the capture on the fixture's manager. A frame graph of 0 means that no frame graph
    // entries place particles. Calls can be repeated on one slot, which is how the tests follow
    // behaviour across frames.
    void Capture(std::uint8_t* slot, std::uint64_t frame_graph = 0) {
        Write(Address(manager), frame_graph, Address(slot), header);
    }
    HeaderBlock Block() const {
        // The block lives at a byte offset inside the header; copying it out avoids reading the
        // header through a pointer of another type.
        HeaderBlock block;
        std::memcpy(&block, reinterpret_cast<const std::uint8_t*>(&header) + HeaderBlockAt,
                    sizeof(block));
        return block;
    }
    Areas AreasNow() const {
        return AreasOf(room);
    }

    // Deques are used here and for the mesh records because both are appended to while addresses
    // into them are already in use.
    std::deque<std::unique_ptr<std::uint8_t[]>> chunks;
    std::deque<Meshes::MeshRecord> records;
    // Maps the address 8 bytes into a texture to an image index; tests add the entries that the
    // capture should find.
    TextureTest::Indices images{false};
    std::uint8_t *manager, *core, *list, *view, *system, *world, *constants, *ring_state;
    std::uint8_t *descriptions, *emitters;
    std::uint32_t emitter_count = 0;
    std::vector<std::uint8_t> effect_table, owner_table;
    Scene::Room room{};
    Scene::Header header{};
    std::vector<std::uint8_t> slots[SceneRing::SlotCount];
};

TEST_F(ParticleCaptureTest, TablesConstantsViewBlocksAndDescriptions) {
    // The view object: direction from three rows, planes n = 1 and f = 3.
    PutAt<float>(view, 0x2D0, 1.0f);
    PutAt<float>(view, 0x50, 3.0f);
    PutAt<float>(view, 0x58, 4.0f);
    PutAt<float>(view, 0x64, 2.0f);
    PutAt<float>(view, 0xD0, 1.0f);
    PutAt<float>(view, 0xD4, 3.0f);
    PutAt<float>(view, 0x38C, 5.0f);
    PutAt<float>(view, 0x3A4, 20.0f);
    PutAt<std::uint32_t>(view, 0x388, 17);
    PutAt<std::uint64_t>(view, 0x40, 0x4040404040);
    for (int i = 0; i < 16; ++i) {
        // The two matrices are not symmetric, so a product taken in the wrong order or with rows
        // and columns swapped gives other numbers than the rows expected below.
        PutAt<float>(view, 0x300 + 4 * i, static_cast<float>(i)); // A[i][j] = 4i + j
        PutAt<float>(view, 0x340 + 4 * i, i % 5 == 0 ? 2.0f : 0.0f);
    }
    PutAt<float>(view, 0x340 + 4, 1.0f); // S row 0 = (2, 1, 0, 0)
    // Live descriptions 5, then a dead entry, then 9.
    PutAt<std::uint8_t>(world, 0x4600, 1);
    // World entries are 80 bytes apart, with the description index first and a live flag 8 bytes
    // in. The second entry has index 7 but no flag, so 7 must not show up among the copied
    // indices.
    PutAt<std::uint32_t>(world, 0x3244, 5);
    PutAt<std::uint32_t>(world, 0x3244 + 8, 1);
    PutAt<std::uint32_t>(world, 0x3244 + 80, 7);
    PutAt<std::uint32_t>(world, 0x3244 + 160, 9);
    PutAt<std::uint32_t>(world, 0x3244 + 160 + 8, 1);

    std::uint8_t* slot = OpenSlot();
    // Set after OpenSlot, which clears the header. With point lights present the count of 17 in
    // the view object is limited to 10.
    PutAt<std::uint32_t>(&header, 716, 3); // point lights
    Capture(slot);

    const HeaderBlock b = Block();
    EXPECT_EQ(b.descriptions, Address(descriptions));
    EXPECT_EQ(b.second_world, 0xABCDEFu);
    EXPECT_EQ(b.world_value, 0x1234u);
    EXPECT_EQ(b.capacity_bytes, 5000u * 64);
    EXPECT_EQ(b.owner_bytes, 16u * 128);
    EXPECT_EQ(b.owner_count, 16u);
    EXPECT_EQ(b.pool_size, 321u);
    EXPECT_EQ(b.live_effects, 3u);
    EXPECT_EQ(b.no_input, 0u);
    EXPECT_EQ(b.descriptions_copied, 2u);

    EXPECT_EQ(std::memcmp(slot + EffectTableAt, effect_table.data(), 4 * 192), 0);
    EXPECT_EQ(std::memcmp(slot + OwnerTableAt, owner_table.data(), 16 * 8), 0);
    // The effect and owner tables are copied only up to the counts in use: 16 owners of 8 bytes
    // are 128 bytes, and the byte after them keeps the fill.
    EXPECT_EQ(slot[OwnerTableAt + 16 * 8], 0xAB) << "nothing past the owner count";
    EXPECT_EQ(At<std::uint32_t>(slot, ConstantWordsAt), 1000u);
    EXPECT_EQ(At<std::uint32_t>(slot, ConstantWordsAt + 4 * 71), 1071u);
    EXPECT_EQ(slot[ConstantWordsAt + 4 * 72], 0xAB) << "at most 72 words";

    const std::uint8_t* a = slot + ViewBlockAAt;
    EXPECT_FLOAT_EQ(At<float>(a, 16), 0.6f);
    EXPECT_FLOAT_EQ(At<float>(a, 20), 0.0f);
    EXPECT_FLOAT_EQ(At<float>(a, 24), 0.8f);
    EXPECT_EQ(At<std::uint32_t>(a, 48), 10u) << "at most 10 with point lights";
    EXPECT_EQ(At<std::uint32_t>(a, 60), 0u);

    const std::uint8_t* v = slot + ViewBlockBAt;
    // With n = 1 and f = 3, -1/3 is -n / f and 2/3 is (f - n) / f.
    EXPECT_FLOAT_EQ(At<float>(v, 0), -1.0f / 3.0f);
    EXPECT_FLOAT_EQ(At<float>(v, 4), 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(At<float>(v, 8), 1.0f);
    EXPECT_FLOAT_EQ(At<float>(v, 12), 0.25f);
    EXPECT_FLOAT_EQ(At<float>(v, 36), 2.0f);
    EXPECT_FLOAT_EQ(At<float>(v, 40), 4.0f);
    EXPECT_EQ(At<std::uint64_t>(v, 48), 0x4040404040u);
    EXPECT_FLOAT_EQ(At<float>(v, 60), 1.0f);
    EXPECT_FLOAT_EQ(At<float>(v, 64), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(At<float>(v, 68), 0.5f);
    // A0 is (0, 1, 2, 3) and A1 is (4, 5, 6, 7), so the first column gives 2 * 0 + 4 = 4 and the
    // last 2 * 3 + 7 = 13.
    const float row0[4] = {4, 7, 10, 13};  // 2 A0 + A1
    const float row1[4] = {8, 10, 12, 14}; // 2 A1
    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(At<float>(v, 80 + 4 * c), row0[c]);
        EXPECT_FLOAT_EQ(At<float>(v, 96 + 4 * c), row1[c]);
    }

    EXPECT_EQ(At<std::uint32_t>(slot, DescriptionIndicesAt), 5u);
    EXPECT_EQ(At<std::uint32_t>(slot, DescriptionIndicesAt + 4), 9u) << "no gap for a dead entry";
    // Description 5 is filled with 6 and description 9 with 10. They lie next to each other in the
    // slot, and the byte after the second one is untouched.
    EXPECT_EQ(slot[DescriptionsAt], 6);
    EXPECT_EQ(slot[DescriptionsAt + 256 + 255], 10);
    EXPECT_EQ(slot[DescriptionsAt + 512], 0xAB);
    EXPECT_TRUE(LoggedContains("Orvane particles: capacity 5000 particles, 16 objects, 768 effect "
                               "bytes; pool 321, 3 live effects, slot 1 of 2, 72 constant words"));
}

// Fills the descriptions to 64 entries and checks both ends, then the owner table, which an
// overrun could damage.
TEST_F(ParticleCaptureTest, SixtyFourLiveDescriptionsFillTheirArea) {
    std::uint8_t* many = New(256 * 100);
    for (std::size_t i = 0; i < 256 * 100; ++i) {
        many[i] = static_cast<std::uint8_t>(i / 256);
    }
    // The default array holds 16 descriptions, but the indices used here go up to 99, so the
    // holder is pointed at a longer one. In this array the fill byte is the index itself, without
    // the 1 added.
    PutAt(At<std::uint8_t*>(world, 0x30D0), 0x10, Address(many));
    PutAt<std::uint8_t>(world, 0x4600, 1);
    for (std::uint32_t i = 0; i < 64; ++i) {
        // Indices count down from 99 to 36, so the copy has to follow the order of the world's
        // entries and not the order of the indices.
        PutAt<std::uint32_t>(world, 0x3244 + 80 * i, 99 - i);
        PutAt<std::uint32_t>(world, 0x3244 + 80 * i + 8, 1);
    }
    std::uint8_t* slot = OpenSlot();
    Capture(slot);
    EXPECT_EQ(Block().descriptions_copied, 64u);
    EXPECT_EQ(At<std::uint32_t>(slot, DescriptionIndicesAt + 4 * 63), 36u);
    EXPECT_EQ(slot[DescriptionsAt], 99);
    EXPECT_EQ(slot[DescriptionsAt + 64 * 256 - 1], 36);
    EXPECT_EQ(std::memcmp(slot + OwnerTableAt, owner_table.data(), 16 * 8), 0);
}

// Shows when the capture trusts the masks gathered from fills and when it compares blocks instead.
// A block changed behind the tracker's back reveals which way was taken.
TEST_F(ParticleCaptureTest, TheTablesTrackerChoosesTheSparseCopy) {
    // This frame's fills wrote effect entries 0 and 1 and owner block 0; the copy hook ran on
    // the same buffers (its ring index names the entry the capture reads as finished).
    PutAt<std::uint32_t>(effect_table.data(), 184, 0);
    PutAt<std::uint32_t>(effect_table.data(), 192 + 184, 1);
    PutAt<std::uint32_t>(owner_table.data(), 0, 0);
    PutAt<std::uint32_t>(owner_table.data(), 8, 1);
    const std::uint64_t effects = Address(effect_table.data());
    const std::uint64_t owners = Address(owner_table.data());
    // An effect entry is 192 bytes, or three blocks, so these two fills cover effect blocks 0 to
    // 5. Both owner entries, at bytes 0 and 8, share owner block 0.
    ParticleTables::OnFill(0, effects, owners);
    ParticleTables::OnFill(1, effects + 192, owners);
    std::uint8_t* copy_system = New(0x800);
    // The fixture's ring stands at entry 0 of 2, so the capture reads entry 1 as finished; the
    // copy hook has to name the same entry for its masks to be used.
    std::int32_t index[2] = {1, 2};
    PutAt(copy_system, 0x6F8, Address(index));
    // The same table objects as the capture's system, so the buffers seen by the fills, the hook
    // and the capture have equal addresses.
    PutAt(copy_system, 0x308, At<std::uint64_t>(system, 0x308));
    PutAt(copy_system, 0x328, At<std::uint64_t>(system, 0x328));
    ParticleTables::OnCopy(Address(copy_system));

    std::uint8_t* slot = OpenSlot();
    Capture(slot);
    EXPECT_EQ(std::memcmp(slot + EffectTableAt, effect_table.data(), 4 * 192), 0);
    // A live block changes and a block outside the masks gets data: trusting the masks, only the
    // live one is copied.
    effect_table[64] ^= 0xFF;
    // Block 7 lies outside the six blocks that the fills covered. It held 0x41 before, so 0x99 in
    // the slot can only come from this write.
    effect_table[7 * 64] = 0x99;
    Capture(slot);
    EXPECT_EQ(slot[EffectTableAt + 64], effect_table[64]);
    EXPECT_NE(slot[EffectTableAt + 7 * 64], 0x99);
    // An owner count that is not a multiple of 8 compares every block instead.
    PutAt<std::uint32_t>(system, 0x16C, 15);
    // 15 owners are 120 bytes, which no longer end on a block boundary. The masks are the same as
    // before, yet the change in block 7 is now found.
    Capture(slot);
    EXPECT_EQ(slot[EffectTableAt + 7 * 64], 0x99);
    EXPECT_EQ(std::memcmp(slot + OwnerTableAt, owner_table.data(), 15 * 8), 0);
}

// Seven emitters are taken through the kinds of result: items that share a batch, one emitter that
// becomes three items, one without a sort key, and one that is switched off. Mesh items have their
// own tests.
TEST_F(ParticleCaptureTest, EmittersBecomeItemsEntriesAndBatches) {
    PutAt<float>(view, 0x04, 7.0f);   // view block 0: row 0 col 1 -> transposed row 1 col 0
    PutAt<float>(view, 0x140, 11.0f); // view blocks 1 to 3
    PutAt<float>(view, 0x180, 12.0f);
    PutAt<float>(view, 0x1C0, 13.0f);
    PutAt<float>(view, 0x2F0, 2.0f);
    PutAt<float>(view, 0xD0, 1.0f);
    PutAt<float>(view, 0xD4, 9.0f);
    // More particles than an item may have; the count is cut to MaxParticles in both the item and
    // its entry.
    Emitter e1 = AddEmitter(6, 1, 200000);
    // Texture reference 1 of four leads to an image the services know.
    std::uint8_t* references = New(32);
    std::uint8_t* reference = New(16);
    std::uint8_t* object = New(0xC0);
    std::uint8_t* texture = New(0x80);
    // Only the second of the four reference slots is filled. The item must show 0 for the first
    // and 77 for the second, so an empty reference keeps its place and does not shift the others.
    PutAt(references, 8, Address(reference));
    PutAt(reference, 0, Address(object));
    PutAt<std::uint32_t>(object, 0x20, 4);
    PutAt(object, 0xB0, Address(texture));
    images[Address(texture) + 8] = 77;
    PutAt(e1.description, 0x58, Address(references));
    PutAt<std::uint8_t>(e1.description, 0xC4, 9);
    PutAt<std::uint64_t>(e1.description, 0x80, 0x8080808080808080);
    AddEmitter(6, 1, 10);
    // Class 3 is drawn in passes 32, 33 and 34, so this emitter alone gives three items, each with
    // its own view block, and three batches.
    AddEmitter(3, 1, 20);
    AddEmitter(7, 1, 30); // no sort key: not drawn
    // Has the same class and type as the first two emitters but comes after other items, so it
    // can't join their batch: only neighbours are merged.
    AddEmitter(6, 1, 40);
    Emitter e6 = AddEmitter(0, 2, 50);
    PutAt<std::uint8_t>(e6.description, 0xC3, 1);
    Emitter skipped = AddEmitter(6, 1, 60);
    PutAt<std::uint8_t>(skipped.description, 0xC5, 0);

    std::uint8_t* slot = OpenSlot();
    Capture(slot);
    const HeaderBlock b = Block();
    // The count is 2 for the first two emitters, 3 for class 3, 1 for the later class 6 and 1 for
    // class 0. The class 7 emitter and the one switched off add nothing.
    EXPECT_EQ(b.items, 7u);
    EXPECT_EQ(b.entries, 7u);
    EXPECT_EQ(b.not_drawn, 1u);
    EXPECT_EQ(b.batches, 6u);
    EXPECT_EQ(b.batches_passes_32_34, 3u);
    EXPECT_EQ(b.batches_class_6, 2u);
    EXPECT_EQ(b.items_refused, 0u);

    const Areas areas = AreasNow();
    const std::uint8_t* item0 = slot + areas.items;
    EXPECT_FLOAT_EQ(At<float>(item0, 16), 7.0f);
    EXPECT_FLOAT_EQ(At<float>(item0, 128 + 16), 7.0f);
    EXPECT_FLOAT_EQ(At<float>(item0, 256), 1.0f) << "halved for R +0xC4 = 9";
    // The distance between the two planes set above, 9 - 1.
    EXPECT_FLOAT_EQ(At<float>(item0, 280), 8.0f);
    EXPECT_EQ(At<std::uint64_t>(item0, 288), 0x8080808080808080u);
    EXPECT_EQ(At<std::uint32_t>(item0, 316), 0x600Du);
    EXPECT_EQ(At<std::uint32_t>(item0, 320), 900u);
    EXPECT_EQ(At<std::uint32_t>(item0, 324), MaxParticles);
    EXPECT_EQ(At<std::uint32_t>(item0, 352), 0u);
    EXPECT_EQ(At<std::uint32_t>(item0, 356), 77u);
    for (int t = 0; t < 3; ++t) {
        // Items 2 to 4 are the three passes of the class 3 emitter; they take view blocks 1, 2 and
        // 3 in that order.
        EXPECT_FLOAT_EQ(At<float>(slot + areas.items + ItemBytes * (2 + t), 0), 11.0f + t);
    }
    struct Entry {
        std::uint32_t vertices, instances, first, first_instance;
    };
    // The first instance is the item's index times 2^20, so an instance number carries its item in
    // the high bits and the particle in the low 20. That works only while a single item has no
    // more than 2^20 particles.
    const Entry entries[7] = {{4, MaxParticles, 0, 0}, {4, 10, 0, 1u << 20}, {4, 20, 0, 2u << 20},
                              {4, 20, 0, 3u << 20},    {4, 20, 0, 4u << 20}, {4, 40, 0, 5u << 20},
                              {10, 50, 0, 6u << 20}};
    for (int i = 0; i < 7; ++i) {
        const Entry got = At<Entry>(slot + areas.entries, 16 * i);
        EXPECT_EQ(got.vertices, entries[i].vertices) << i;
        EXPECT_EQ(got.instances, entries[i].instances) << i;
        EXPECT_EQ(got.first_instance, entries[i].first_instance) << i;
    }
    struct BatchRecord {
        std::uint32_t sort, pass, first, count, d, c, blend, list;
        bool operator==(const BatchRecord&) const = default;
    };
    // First and count refer to entries: the first batch covers entries 0 and 1, and each later
    // batch one entry. The fifth repeats the sort key and pass of the first and still stays
    // separate, which keeps the order of drawing.
    const BatchRecord batches[6] = {{4, 6, 0, 2, 0, 0, 5, 0},  {0, 32, 2, 1, 1, 1, 5, 0},
                                    {0, 33, 3, 1, 1, 1, 5, 0}, {0, 34, 4, 1, 1, 1, 5, 0},
                                    {4, 6, 5, 1, 0, 0, 5, 0},  {13, 0, 6, 1, 0, 0, 5, 0}};
    for (int i = 0; i < 6; ++i) {
        // There are no draw commands in this test, so the batches start right at the commands
        // area, 32 bytes each.
        EXPECT_TRUE(At<BatchRecord>(slot + areas.commands, 32 * i) == batches[i]) << i;
    }
}

TEST_F(ParticleCaptureTest, MeshItemsAndTheirDrawCommands) {
    Emitter e = AddEmitter(6, 3, 12);
    // The first sub-part needs indices 30 to 59 and fits into 200. The second needs 3 * 100 = 300
    // and is refused alone, without taking the first one with it.
    const Mesh fits = MakeMesh(0x4008, {{10, 30, nullptr}, {100, 0, nullptr}});
    // This mesh is uploaded and would fit, but its flags do not suit the emitter. It is passed
    // over without being counted as refused.
    const Mesh filtered = MakeMesh(0x0008, {{1, 0, nullptr}});
    const Mesh waiting = MakeMesh(0x4008, {{1, 0, nullptr}});
    Upload(fits, 5000, 200); // the second sub-part needs 300 indices
    Upload(filtered, 0, 100);
    AddModel(e, fits.model);
    AddModel(e, filtered.model);
    AddModel(e, waiting.model);

    std::uint8_t* slot = OpenSlot();
    Capture(slot);
    const HeaderBlock b = Block();
    EXPECT_EQ(b.items, 1u);
    EXPECT_EQ(b.commands, 1u);
    EXPECT_EQ(b.items_refused, 2u) << "a mesh not uploaded and a sub-part past its indices";
    EXPECT_EQ(b.batches, 1u);
    const Areas areas = AreasNow();
    const std::uint8_t* item = slot + areas.items;
    EXPECT_FLOAT_EQ(At<float>(item, 368), 3.0f);
    EXPECT_FLOAT_EQ(At<float>(item, 372), 0.0f);
    // The item takes its vertex address, stride and position format from the cache record, not
    // from the game's mesh.
    EXPECT_EQ(At<std::uint64_t>(item, 384), records[0].vertices);
    EXPECT_EQ(At<std::uint32_t>(item, 408), 24u);
    EXPECT_EQ(At<std::uint32_t>(item, 412), 0x300u);
    EXPECT_EQ(At<std::uint32_t>(item, 424), 0x1410u);
    EXPECT_FLOAT_EQ(At<float>(item, 1196), -3.0f);
    EXPECT_FLOAT_EQ(At<float>(item, 1200), 1.0f);
    const auto command = At<SceneRing::DrawIndexedCommand>(slot + areas.commands, 0);
    // 10 triangles are 30 indices, and the start is the mesh's place plus the sub-part's own: 5000
    // + 30 = 5030. The 12 particles become the instances.
    EXPECT_EQ(command.index_count, 30u);
    EXPECT_EQ(command.instance_count, 12u);
    EXPECT_EQ(command.first_index, 5030u);
    EXPECT_EQ(command.first_instance, 0u);
    const auto& host = SceneRing::SlotLists(SceneRing::WritingSlot()).particles;
    // The host's list has the size of the room, 16, and not of the one command in use; the first
    // entry has to equal what went into the slot.
    ASSERT_EQ(host.size(), room[23]);
    EXPECT_EQ(std::memcmp(&host[0], &command, sizeof(command)), 0);
    // Sort key 8 for class 6, type 3; list 1; the batch starts at command 0.
    const std::uint64_t batch = Align64Test(areas.commands + 20);
    EXPECT_EQ(At<std::uint32_t>(slot, batch), 8u);
    EXPECT_EQ(At<std::uint32_t>(slot, batch + 28), 1u);
}

// Three emitters with a letter each pick sub-parts by their material and copy fields of it into
// the item. Each emitter is built so that exactly one sub-part is left.
TEST_F(ParticleCaptureTest, LetteredMeshItemsCarryTheirMaterials) {
    // Class 6, letter '[': one item per sub-part with a valid material.
    std::uint8_t* material = New(0x100);
    PutAt<std::int32_t>(material, 0x10, 0);
    PutAt<std::uint64_t>(material, 0x2C, 0x2C2C2C2C2C2C2C2C);
    PutAt<float>(material, 0x5C, -4.0f);
    PutAt<float>(material, 0x4C, 1.000292f);
    std::uint8_t* reference = New(0x30);
    std::uint8_t* holder = New(0x10);
    std::uint8_t* texture = New(0x80);
    // The texture is found in three steps, material to reference to holder to texture, and its
    // image index comes from the services' map, 55 here.
    PutAt(material, 0x20, Address(reference));
    PutAt(reference, 0x20, Address(holder));
    PutAt(holder, 0, Address(texture));
    images[Address(texture) + 8] = 55;
    std::uint8_t* invalid = New(0x100);
    PutAt<std::int32_t>(invalid, 0x10, -1);
    Emitter bracket = AddEmitter(6, 4, 3, '[');
    // Of three sub-parts only the first counts: the second has a material whose index is -1 and
    // the third has none at all.
    const Mesh bracket_mesh = MakeMesh(0, {{2, 0, material}, {2, 6, invalid}, {2, 12, nullptr}});
    Upload(bracket_mesh, 0, 100);
    AddModel(bracket, bracket_mesh.model);

    // Class 0, letter 'O'.
    std::uint8_t* owned = New(0x100);
    PutAt<std::int32_t>(owned, 0x10, 0);
    // The two 32-bit halves differ so that their order can be checked: the item must hold them
    // swapped.
    PutAt<std::uint64_t>(owned, 0xBC, 0x1111111122222222);
    PutAt<std::uint32_t>(owned, 0xF4, 5);
    // One value on each branch of the sRGB curve: 0.5 takes the power branch and 0.02, below the
    // threshold of about 0.04, the linear one.
    PutAt<float>(owned, 0x88, 0.5f);
    PutAt<float>(owned, 0x8C, 0.02f);
    PutAt<float>(owned, 0xE0, 2.0f);
    PutAt<float>(owned, 0xE4, 2.0f);
    std::uint8_t* image = New(0x80);
    std::uint8_t* source = New(0x80);
    PutAt(owned, 0x20, Address(image));
    PutAt(image, 0x20, Address(source));
    PutAt<std::uint32_t>(source, 0x6C, 4);
    PutAt<std::uint64_t>(image, 0x70, 0x7070);
    PutAt<std::uint64_t>(image, 0x68, 0x6868);
    images[Address(source) + 8] = 66;
    Emitter letter_o = AddEmitter(0, 4, 4, 'O');
    const Mesh owned_mesh = MakeMesh(0, {{1, 0, owned}});
    Upload(owned_mesh, 0, 100);
    AddModel(letter_o, owned_mesh.model);

    // Class 6, letter 'N' with sort key 2: only meshes whose flags give 2.
    Emitter letter_n = AddEmitter(6, 4, 5, 'N');
    PutAt<std::uint32_t>(letter_n.description, 0xA8, 6);
    // Replaces the integer that AddEmitter put at this offset; the same four bytes are read as a
    // float for this letter.
    PutAt<float>(letter_n.group_list, 0x60, 0.5f);
    const Mesh kind_two = MakeMesh(0x0008, {{1, 0, material}});
    const Mesh kind_one = MakeMesh(0x4000, {{1, 0, material}});
    PutAt<float>(kind_two.model, 0x2FC, 1.0f);
    PutAt<float>(kind_two.mesh, 0x5C, 1.0f);
    Upload(kind_two, 0, 100);
    Upload(kind_one, 0, 100);
    // The mesh that is filtered out is added first on purpose. The other one must still report
    // position 1 in its group, so models that are skipped count towards the position.
    AddModel(letter_n, kind_one.model);
    AddModel(letter_n, kind_two.model);

    std::uint8_t* slot = OpenSlot();
    Capture(slot);
    const HeaderBlock b = Block();
    EXPECT_EQ(b.items, 3u);
    EXPECT_EQ(b.commands, 3u);
    EXPECT_EQ(b.batches, 3u);
    EXPECT_EQ(b.batches_class_6, 2u);
    const Areas areas = AreasNow();

    const std::uint8_t* item = slot + areas.items;
    EXPECT_EQ(At<std::uint64_t>(item, 880), 0x2C2C2C2C2C2C2C2Cu);
    EXPECT_EQ(At<std::uint32_t>(item, 892), 1u);
    EXPECT_FLOAT_EQ(At<float>(item, 928), 0.25f);
    EXPECT_FLOAT_EQ(At<float>(item, 932), 9.0f / 64.0f);
    EXPECT_FLOAT_EQ(At<float>(item, 956), 1.0f);
    EXPECT_EQ(At<std::uint32_t>(item, 1168), 55u);
    EXPECT_EQ(At<std::uint32_t>(item, 1172), 0u);

    item += ItemBytes;
    EXPECT_EQ(At<std::uint64_t>(item, 864), 0x2222222211111111u);
    EXPECT_EQ(At<std::uint32_t>(item, 872), 5u);
    EXPECT_EQ(At<std::uint32_t>(item, 1148), 5u | (1u << 28));
    EXPECT_EQ(At<std::uint32_t>(item, 1168), 66u);
    EXPECT_EQ(At<std::uint64_t>(item, 960), 0x7070u);
    EXPECT_EQ(At<std::uint64_t>(item, 968), 0x6868u);
    // sRGB to linear: ((0.5 + 0.055) / 1.055)^2.4 is about 0.214, and 0.02 / 12.92 is about
    // 0.00155.
    EXPECT_NEAR(At<float>(item, 1040), std::pow(0.555 / 1.055, 2.4), 1e-6);
    EXPECT_NEAR(At<float>(item, 1044), 0.02 / 12.92, 1e-7);
    // The material's floats at 0xE0 and 0xE4 are both 2.0, yet the item holds 2.0001: an equal
    // pair comes out 0.0001 apart.
    EXPECT_FLOAT_EQ(At<float>(item, 1036), 2.0001f);

    item += ItemBytes;
    EXPECT_FLOAT_EQ(At<float>(item, 464), 1.0f);
    EXPECT_FLOAT_EQ(At<float>(item, 464 + 64 + 20), 1.0f);
    EXPECT_FLOAT_EQ(At<float>(item, 464 + 128 + 4), 0.0f);
    EXPECT_FLOAT_EQ(At<float>(item, 656), 0.5f);
    EXPECT_FLOAT_EQ(At<float>(item, 668), 0.0f);
    EXPECT_FLOAT_EQ(At<float>(item, 684), 0.0f);
    EXPECT_FLOAT_EQ(At<float>(item, 892), -1.0f);
    EXPECT_FLOAT_EQ(At<float>(item, 992), 0.9375f);
    EXPECT_FLOAT_EQ(At<float>(item, 372), 1.0f) << "the second model of the group";

    struct BatchKey {
        std::uint32_t sort, pass;
    };
    const BatchKey keys[3] = {{10, 6}, {36, 0}, {2, 6}};
    // Three commands of 20 bytes take 60 bytes, so the batches start 64 bytes after the commands
    // area. The three sort keys differ, so nothing is merged.
    const std::uint64_t batches = Align64Test(areas.commands + 3 * 20);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(At<std::uint32_t>(slot, batches + 32 * i), keys[i].sort) << i;
        EXPECT_EQ(At<std::uint32_t>(slot, batches + 32 * i + 4), keys[i].pass) << i;
        EXPECT_EQ(At<std::uint32_t>(slot, batches + 32 * i + 28), 1u) << i;
    }
}

// Frame graph entries that place particles, each on a mesh of the cache.
struct Placing {
    // The pointers that the constructor stores inside this buffer lead to the two vectors below,
    // so none of them may be resized, and a copy of the struct would still point into the
    // original.
    std::vector<std::uint8_t> frame_graph = std::vector<std::uint8_t>(0xC00, 0);
    // Space for eight entries of 80 bytes; Add does not check it. The bone records below are 32
    // bytes each, four in all.
    std::vector<std::uint8_t> entries = std::vector<std::uint8_t>(80 * 8, 0);
    std::vector<std::uint8_t> bones = std::vector<std::uint8_t>(32 * 4, 0);
    std::uint32_t count = 0;

    Placing() {
        PutAt(frame_graph.data(), 0xBF0, Address(entries.data()));
        PutAt(frame_graph.data(), 0xBD8, Address(bones.data()));
    }
    // Appends an entry and returns it for further changes. A bone record of -1 means a mesh
    // without bones; otherwise it is an index into `bones`.
    std::uint8_t* Add(std::uint8_t* stream, std::uint8_t* model, std::int32_t owner,
                      std::uint8_t kind, std::int32_t bone_record) {
        std::uint8_t* entry = entries.data() + 80 * count;
        for (int i = 0; i < 12; ++i) {
            PutAt<float>(entry, 4 * i, static_cast<float>(i + 1));
        }
        PutAt(entry, 0x30, Address(stream));
        PutAt(entry, 0x38, Address(model));
        PutAt<std::int32_t>(entry, 0x40, bone_record);
        // The owner is stored with 3 added, and the byte at 0x48 holds that 3. The capture has to
        // subtract it: owner 7 is stored as 10 and comes out as 7.
        PutAt<std::int32_t>(entry, 0x44, owner + 3);
        PutAt<std::uint8_t>(entry, 0x48, 3);
        PutAt<std::uint8_t>(entry, 0x49, kind);
        PutAt<std::uint32_t>(frame_graph.data(), 0xBF8, ++count);
        return entry;
    }
    std::uint64_t Address() const {
        return reinterpret_cast<std::uint64_t>(frame_graph.data());
    }
    // Needed because the member above without parameters hides the namespace's function of the
    // same name inside this struct.
    static std::uint64_t Address(const void* p) {
        return reinterpret_cast<std::uint64_t>(p);
    }
};

// Describes a vertex stream whose attribute number k starts at byte 4 * k, so an offset in a
// sample shows which attribute was chosen.
void MakeStream(std::uint8_t* stream, std::uint32_t vertices, std::uint32_t stride) {
    PutAt<std::uint32_t>(stream, 0x20, vertices);
    PutAt<std::uint32_t>(stream, 24, stride);
    for (int a = 0; a < 16; ++a) {
        PutAt<std::uint8_t>(stream, 52 + 4 * a + 2, static_cast<std::uint8_t>(4 * a));
    }
}

TEST_F(ParticleCaptureTest, MeshesThatPlaceParticlesBecomeSamples) {
    // More bones than 16 bits can count, so a count cut short anywhere on the way makes the
    // comparison of the copied bytes fail.
    constexpr std::uint32_t Bones = 70'000;
    room[24] = 4;
    room[25] = Bones * 48;
    const Mesh placed = MakeMesh(0, {});
    const Mesh attached = MakeMesh(0, {});
    PutAt<std::uint32_t>(placed.model, Meshes::Game::ModelPartCount, 1);
    std::uint8_t* stream = placed.mesh + Meshes::Game::MeshStream;
    MakeStream(stream, 100, 24);
    // These bytes name attributes: 1 and 3 here give the offsets 4 and 12 in the sample, and 2 and
    // 5 in the skin stream further down give 8 and 20.
    PutAt<std::uint8_t>(stream, 36, 1);
    PutAt<std::uint8_t>(stream, 38, 3);
    MakeStream(attached.mesh + Meshes::Game::MeshStream, 10, 16);
    Meshes::MeshRecord& r = Upload(placed, 0, 3);
    r.skin = 0xE000;
    // Exactly 100 vertices of 8 bytes, so the skin data just reaches the end of what the stream
    // needs.
    r.skin_bytes = 100 * 8;
    Upload(attached, 0, 3);

    std::uint8_t* skin = New(0x80);
    MakeStream(skin, 100, 8);
    PutAt<std::uint8_t>(skin, 37, 2);
    PutAt<std::uint8_t>(skin, 43, 5);
    std::vector<std::uint8_t> bone_data(std::size_t{Bones} * 48);
    for (std::size_t i = 0; i < bone_data.size(); ++i) {
        bone_data[i] = static_cast<std::uint8_t>(i * 13);
    }
    Placing placing;
    // Offset 32 is bone record 1, the index passed to Add: the skin stream first, then the bone
    // data, then the count.
    PutAt(placing.bones.data(), 32, Address(skin));
    PutAt(placing.bones.data(), 40, Address(bone_data.data()));
    PutAt<std::uint32_t>(placing.bones.data(), 48, Bones);
    placing.Add(stream, placed.model, 7, 2, 1);
    // There are 16 owners, so 16 is the first index out of range. The entry is dropped without
    // being counted as refused.
    placing.Add(stream, placed.model, 16, 2, -1); // owner index not below the owner count

    // Effect instances: attachments of kinds 1 and 3 whose model places nothing yet.
    std::uint8_t* instances = New(16);
    PutAt(manager, 0xA8, Address(instances));
    PutAt(manager, 0xB0, Address(instances) + 16);
    std::uint8_t* instance = New(0x50);
    std::uint8_t* skipped = New(0x50);
    PutAt(instances, 0, Address(instance));
    PutAt(instances, 8, Address(skipped));
    PutAt<std::uint8_t>(instance, 0x4A, 1);
    // Has the same attachments as the first instance and differs only in the extra bit of this
    // byte.
    PutAt<std::uint8_t>(skipped, 0x4A, 0x09);
    std::uint8_t* x = New(0x80);
    PutAt(instance, 0x20, Address(x));
    PutAt(skipped, 0x20, Address(x));
    PutAt<std::uint32_t>(x, 0x6C, 12);
    std::uint8_t* attachments = New(0x18);
    std::uint8_t* array = New(8 * 4);
    PutAt(x, 0x78, Address(attachments));
    PutAt(attachments, 8, Address(array));
    PutAt(attachments, 0x10, Address(array) + 32);
    // Only the second attachment gives a sample. The first one's model is already placed by the
    // frame graph, the third has kind 2, and the fourth is switched off.
    const struct {
        std::uint8_t* model;
        std::uint8_t off;
        std::uint32_t kind;
    } kinds[4] = {{placed.model, 0, 1},
                  {attached.model, 0, 3},
                  {attached.model, 0, 2},
                  {attached.model, 1, 1}};
    for (int i = 0; i < 4; ++i) {
        std::uint8_t* attachment = New(0x20);
        PutAt(attachment, 8, Address(kinds[i].model));
        PutAt<std::uint8_t>(attachment, 0x10, kinds[i].off);
        PutAt<std::uint32_t>(attachment, 0x14, kinds[i].kind);
        PutAt<std::uint32_t>(attachment, 0x18, 2);
        PutAt(array, 8 * i, Address(attachment));
    }

    std::uint8_t* slot = OpenSlot();
    Capture(slot, placing.Address());
    const HeaderBlock b = Block();
    EXPECT_EQ(b.samples, 2u);
    EXPECT_EQ(b.samples_refused, 0u);
    const Areas areas = AreasNow();
    const std::uint8_t* sample = slot + areas.samples;
    EXPECT_FLOAT_EQ(At<float>(sample, 44), 12.0f);
    EXPECT_EQ(At<std::uint32_t>(sample, 48), 100u);
    EXPECT_EQ(At<std::uint32_t>(sample, 52), 1u);
    EXPECT_EQ(At<std::uint32_t>(sample, 64), 24u);
    // The low half is the skin's stride of 8. The high half is 0xFFFF, whereas 70,000 cut down to
    // 16 bits would give 4464.
    EXPECT_EQ(At<std::uint32_t>(sample, 68), 0xFFFF0000u | 8u);
    EXPECT_EQ(At<std::uint32_t>(sample, 80), 4u);
    EXPECT_EQ(At<std::uint32_t>(sample, 84), 12u);
    EXPECT_EQ(At<std::uint32_t>(sample, 88), 8u);
    EXPECT_EQ(At<std::uint32_t>(sample, 92), 20u);
    EXPECT_EQ(At<std::uint32_t>(sample, 96), 7u);
    EXPECT_EQ(At<std::uint32_t>(sample, 100), 2u);
    EXPECT_EQ(At<std::uint64_t>(sample, 112), r.vertices);
    EXPECT_EQ(At<std::uint64_t>(sample, 120), 0xE000u);
    EXPECT_EQ(At<std::uint64_t>(sample, 128), areas.bones);
    EXPECT_EQ(std::memcmp(slot + areas.bones, bone_data.data(), bone_data.size()), 0)
        << "all 70,000 bones copied";

    sample += SampleBytes;
    // An attachment has no matrix of its own here, so its sample gets the identity, while the
    // frame graph entry above kept its floats 1 to 12.
    EXPECT_FLOAT_EQ(At<float>(sample, 0), 1.0f);
    EXPECT_FLOAT_EQ(At<float>(sample, 4), 0.0f);
    EXPECT_FLOAT_EQ(At<float>(sample, 40), 1.0f);
    EXPECT_EQ(At<std::uint32_t>(sample, 48), 10u);
    EXPECT_EQ(At<std::uint32_t>(sample, 68), 0u);
    // The attachment's owner is 12 - 2, the instance data's value less the attachment's own.
    EXPECT_EQ(At<std::uint32_t>(sample, 96), 10u);
    EXPECT_EQ(At<std::uint32_t>(sample, 100), 3u);
    EXPECT_EQ(At<std::uint64_t>(sample, 120), 0u);
    // A sample without bones still gets the place where the next bones would go, right behind the
    // 70,000 already copied.
    EXPECT_EQ(At<std::uint64_t>(sample, 128), areas.bones + bone_data.size());
    EXPECT_TRUE(LoggedContains(fmt::format("Orvane particles: mesh {:#x} places particles: "
                                           "emitter 7 of 16, 100 vertices of 24 bytes, kind 2, "
                                           "70000 bones",
                                           Address(stream))));
}

// Gives too little room for items, samples and bones at once, and checks that each refusal is
// counted and that the room asked for next time covers it.
TEST_F(ParticleCaptureTest, FullRoomsRefuseAndCount) {
    room[23] = 0;
    room[24] = 2;
    room[25] = 48;
    AddEmitter(6, 1, 5);
    AddEmitter(0, 1, 5);
    const Mesh placed = MakeMesh(0, {});
    std::uint8_t* stream = placed.mesh + Meshes::Game::MeshStream;
    MakeStream(stream, 10, 4);
    Meshes::MeshRecord& r = Upload(placed, 0, 3);
    r.skin = 0xE000;
    r.skin_bytes = 1000;
    std::uint8_t* skin = New(0x80);
    MakeStream(skin, 10, 4);
    std::vector<std::uint8_t> bone_data(96, 1);
    Placing placing;
    PutAt(placing.bones.data(), 0, Address(skin));
    PutAt(placing.bones.data(), 8, Address(bone_data.data()));
    PutAt<std::uint32_t>(placing.bones.data(), 16, 2);
    placing.Add(stream, placed.model, 1, 0, -1);
    // Refused for its bones alone. The sample room must not be used up by it, because the next
    // entry still becomes the second sample.
    placing.Add(stream, placed.model, 1, 0, 0); // 96 bone bytes where 48 are left
    placing.Add(stream, placed.model, 1, 0, -1);
    placing.Add(stream, placed.model, 1, 0, -1); // no sample room left
    const Mesh waiting = MakeMesh(0, {});
    MakeStream(waiting.mesh + Meshes::Game::MeshStream, 10, 4);
    placing.Add(waiting.mesh + Meshes::Game::MeshStream, waiting.model, 1, 0, -1);

    std::uint8_t* slot = OpenSlot();
    Capture(slot, placing.Address());
    const HeaderBlock b = Block();
    EXPECT_EQ(b.items, 0u);
    EXPECT_EQ(b.items_refused, 2u);
    EXPECT_EQ(b.samples, 2u);
    EXPECT_EQ(b.samples_refused, 3u);
    // Two items, one sample and 96 bytes of bones. The fifth entry is refused as well but more
    // room would not help it, so it stays out of this sum.
    EXPECT_EQ(header.missing_total, 2u + 1u + 96u) << "a mesh not uploaded is not missing room";
    const Scene::Room wanted = SceneRing::WantedRoom();
    EXPECT_GE(wanted[23], 2u);
    EXPECT_GT(wanted[24], 2u);
    // The 48 bytes there are plus the 96 that were refused.
    EXPECT_GE(wanted[25], 144u);
}

TEST_F(ParticleCaptureTest, InputThatDoesNotFitWritesOnlyTheHeaderBlock) {
    // 1537 effects of 192 bytes are 295,104 bytes, the size that the log line reports; that is one
    // effect more than fits.
    PutAt<std::uint32_t>(system, 0x170, 1537);
    AddEmitter(6, 1, 5);
    std::uint8_t* slot = OpenSlot();
    Capture(slot);
    // The second call with the same bad input is there for the log: the line may appear only once.
    Capture(slot);
    const HeaderBlock b = Block();
    EXPECT_EQ(b.no_input, 1u);
    EXPECT_EQ(b.items, 0u);
    EXPECT_EQ(b.descriptions, Address(descriptions));
    EXPECT_EQ(slot[ConstantWordsAt], 0xAB);
    EXPECT_EQ(slot[EffectTableAt], 0xAB);
    EXPECT_EQ(header.missing_total, 0u);
    const std::string logged = Logged();
    const std::string line = fmt::format("the input does not fit: effects {:#x} (295104 bytes), "
                                         "owners {:#x} (16)",
                                         Address(effect_table.data()), Address(owner_table.data()));
    const auto first = logged.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(logged.find(line, first + 1), std::string::npos) << "once per run";
    EXPECT_FALSE(LoggedContains("Orvane particles: capacity"));

    // A broken manager: nothing at all, not even the block.
    header = Scene::Header{};
    // Without the view pointer the capture stops before it writes the header block, so `no_input`
    // stays 0 too. That is why the header is cleared first.
    PutAt<std::uint64_t>(core, 0x18, 0);
    Capture(slot);
    EXPECT_EQ(Block().no_input, 0u);
    EXPECT_EQ(Block().descriptions, 0u);
}

TEST_F(ParticleCaptureTest, EveryKindOfUnfitInputIsRefused) {
    const struct {
        const char* name;
        std::size_t at;
        std::uint64_t value;
        int width;
    } cases[] = {
        {"owners", 0x16C, 98'305, 4},     {"no ring state", 0x6F8, 0, 8},
        {"no constants", 0x728, 0, 8},    {"no effect buffer", 0x308, 0, 8},
        {"no owner buffer", 0x328, 0, 8},
    };
    for (const auto& c : cases) {
        // Each case starts from a whole input again, so that only the one field under test is
        // wrong.
        BuildManager();
        // The width matters: the owner count at 0x16C is 4 bytes, and an 8-byte write would also
        // set the effect count at 0x170 to zero.
        c.width == 4 ? PutAt<std::uint32_t>(system, c.at, static_cast<std::uint32_t>(c.value))
                     : PutAt<std::uint64_t>(system, c.at, c.value);
        std::uint8_t* slot = OpenSlot();
        Capture(slot);
        EXPECT_EQ(Block().no_input, 1u) << c.name;
        EXPECT_EQ(slot[ConstantWordsAt], 0xAB) << c.name;
    }
    // Ring entry counts of 0 and above the game's four entries.
    for (const std::int32_t entries : {0, -1, 5}) {
        BuildManager();
        PutAt<std::int32_t>(ring_state, 4, entries);
        std::uint8_t* slot = OpenSlot();
        Capture(slot);
        EXPECT_EQ(Block().no_input, 1u) << entries;
    }
    // The largest tables fit; the finished entry wraps below the current one.
    BuildManager();
    // The counts at their limits must be accepted, and both tables are then compared over their
    // full size.
    PutAt<std::uint32_t>(system, 0x16C, MaxOwners);
    PutAt<std::uint32_t>(system, 0x170, MaxEffects);
    PutAt<std::int32_t>(ring_state, 0, 2);
    PutAt<std::int32_t>(ring_state, 4, 2);
    std::uint8_t* slot = OpenSlot();
    Capture(slot);
    EXPECT_EQ(Block().no_input, 0u);
    EXPECT_EQ(std::memcmp(slot + OwnerTableAt, owner_table.data(), owner_table.size()), 0);
    EXPECT_EQ(std::memcmp(slot + EffectTableAt, effect_table.data(), effect_table.size()), 0);
}

// The line comes with the 600th capture, and the counts behind it start over. The key names the
// class and the type; the numbers are items per frame and average instances per item.
TEST_F(ParticleCaptureTest, TheCensusLineComesEvery600Frames) {
    AddEmitter(6, 1, 100);
    AddEmitter(6, 1, 300);
    std::uint8_t* slot = OpenSlot();
    for (int i = 0; i < 599; ++i) {
        Capture(slot);
    }
    EXPECT_FALSE(LoggedContains("items per frame"));
    Capture(slot);
    // Two items per frame with (100 + 300) / 2 = 200 instances on average.
    EXPECT_TRUE(LoggedContains("Orvane particles: items per frame x instances: m6k1:2.0x200; 0 "
                               "live descriptions"));
    AddEmitter(0, 2, 10);
    for (int i = 0; i < 600; ++i) {
        Capture(slot);
    }
    // If the first 600 frames still counted, the new emitter would show 0.5 items per frame, not
    // 1.0.
    EXPECT_TRUE(LoggedContains("items per frame x instances: m0k2:1.0x10 m6k1:2.0x200; "))
        << "the counts start again";
}

TEST_F(ParticleCaptureTest, TheFrameCaptureRunsItBetweenFrameAndScreen) {
    AddEmitter(6, 1, 5);
    // Called only to size and fill the slots. The ring is reset right after, since the frame
    // capture has to take a slot by itself.
    OpenSlot();
    SceneRing::ResetForTests();
    for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
        SceneRing::SetRoom(i, {Address(slots[i].data()), 0x10000000ull * (i + 1), room});
    }
    std::vector<std::uint8_t> frame_graph(8192, 0);
    // The fixture has a method named Capture too, but a name in front of :: is looked up among
    // namespaces and types only, so this reaches the namespace.
    Capture::SetGame(0); // no game image: the capture reads none of its cells
    // Comes before CaptureFrame on purpose: with no frame open the call must do nothing, and the
    // single item counted below comes from the second call.
    Capture::CaptureParticles(Address(manager)); // no open frame: nothing
    Capture::CaptureFrame(0, Address(frame_graph.data()));
    Capture::CaptureParticles(Address(manager));
    Capture::CaptureScreen();
    SceneRing::Packet packet;
    // The packet can be taken only after CaptureScreen has finished the frame.
    ASSERT_TRUE(SceneRing::TakeReady(0, packet));
    HeaderBlock b;
    std::memcpy(&b, reinterpret_cast<const std::uint8_t*>(packet.host) + HeaderBlockAt, sizeof(b));
    EXPECT_EQ(b.items, 1u);
    EXPECT_EQ(b.entries, 1u);
    EXPECT_GT(b.capture_ns, 0u);
    // The time is stored in the header block and again at byte 812 of the header; both have to
    // agree.
    EXPECT_EQ(At<std::uint32_t>(reinterpret_cast<const void*>(packet.host), 812), b.capture_ns);
    // Hands the slot back to the ring, after the last read from the packet.
    SceneRing::Release(packet.slot);
}

} // namespace

} // namespace ParticleCaptureFile
