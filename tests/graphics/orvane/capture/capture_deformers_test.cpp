/*
 * Feeds hand-built bytes in the game's layout to the capture phases and checks the records, header
 * counters and draw lists they leave. The first tests call the culling helpers directly; the
 * others build on PhaseTest, which owns the byte buffers and the Context that ties them together.
 * A test edits entries or the mesh record, runs a capture function and reads the result back by
 * byte offset. The mesh record and the deformers' start address outlive a single test, so SetUp
 * writes them afresh and pointers lent to the record are taken back. After NewContext, header
 * fields a test needs have to be set again.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/capture/capture_deformers.h"
#include "graphics/orvane/capture/capture_phases.h"
#include "graphics/orvane/capture/world_fixture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/textures/textures.h"

namespace {

using namespace Orvane;
using Capture::IndexRange;
using Capture::SidePlanes;

using WorldTest::Address;
using WorldTest::At;
using WorldTest::PutAt;

// ---- Box tree culling ----

// One leaf per 384 indices; leaf j's triangles lie at x from j to j + 0.5, and at y = 0 or, for
// the leaves `raised` names, y = 100.
struct Tree {
    // A mesh record can be given a pointer straight into `nodes`, so a Tree has to outlive each
    // capture that reads that record.
    std::vector<float> positions;
    std::vector<std::uint16_t> indices;
    std::vector<Meshes::BoxNode> nodes;
    std::uint32_t leaves;

    template <typename Raised>
    Tree(std::uint32_t leaf_count, Raised raised) : leaves(leaf_count) {
        for (std::uint32_t j = 0; j < leaf_count; ++j) {
            const float y = raised(j) ? 100.0f : 0.0f;
            // Two opposite corners are enough for a leaf's box: leaf 4 gets (4, y, 0) and (4.5, y,
            // 1). Leaf 5 starts at x = 5, so neighbours leave a gap and a plane can pass between
            // them.
            positions.insert(positions.end(), {float(j), y, 0.0f, float(j) + 0.5f, y, 1.0f});
            for (int i = 0; i < 384; ++i) {
                // The indices swing between the leaf's two vertices, so the triangles have no
                // area, but the box of any 384 of them still spans both corners. The highest
                // index, 2 * j + 1, has to fit 16 bits; 130 leaves reach 259.
                indices.push_back(static_cast<std::uint16_t>(2 * j + (i % 2)));
            }
        }
        // The builder reads raw bytes: four for each float, with 12 bytes from one position to the
        // next.
        const Meshes::Positions p{
            {reinterpret_cast<const std::uint8_t*>(positions.data()), positions.size() * 4}, 12, 0,
            3};
        nodes = Meshes::BuildBoxTree(p, indices, Meshes::ComputeBounds(p));
    }
};

// Planes of x >= low, x <= high and y <= top.
SidePlanes Slab(double low, double high, double top = 1e9) {
    // A point is inside a plane {a, b, c, d} when a * x + b * y + c * z + d >= 0. For low = 4.2
    // the first plane gives x - 4.2 >= 0. The fourth, {0, 0, 0, 1}, gives 1 >= 0 and so cuts
    // nothing.
    return SidePlanes{{{1, 0, 0, -low}, {-1, 0, 0, high}, {0, -1, 0, top}, {0, 0, 0, 1}}};
}

TEST(CasterCulling, VisibleLeavesBecomeClampedRanges) {
    const Tree tree(16, [](std::uint32_t) { return false; });
    // A binary tree over 16 leaves has 15 inner nodes: 16 + 15 = 31.
    ASSERT_EQ(tree.nodes.size(), 31u);
    IndexRange out[Capture::MaxCascadeRanges];
    // Leaves 4 to 9 reach into [4.2, 9.3]; the draw starts inside leaf 5.
    const IndexRange draw{5 * 384 + 30, 10 * 384};
    // The visible leaves cover indices 4 * 384 = 1536 up to 3840, while the draw starts at 5 * 384
    // + 30 = 1950. The range has to start at 1950, since indices before the draw belong to
    // something else.
    ASSERT_EQ(Capture::CullLeaves(tree.nodes.data(), 16, draw, Slab(4.2, 9.3), out), 1u);
    EXPECT_EQ(out[0].first, draw.first);
    EXPECT_EQ(out[0].first + out[0].count, 10u * 384);
    // Nothing inside.
    EXPECT_EQ(Capture::CullLeaves(tree.nodes.data(), 16, draw, Slab(30, 40), out), 0u);
    // The whole draw inside: one range that ends with the draw.
    ASSERT_EQ(Capture::CullLeaves(tree.nodes.data(), 16, draw, Slab(-1, 100), out), 1u);
    // This time the end matters: 1950 + 3840 = 5790 lies inside leaf 15, which runs from 5760 to
    // 6144. Rounding up to the whole leaf would draw 354 indices too many.
    EXPECT_EQ(out[0].first, draw.first);
    EXPECT_EQ(out[0].count, draw.count);
    // A draw past the tree's leaves.
    EXPECT_EQ(Capture::CullLeaves(tree.nodes.data(), 16, {16 * 384, 384}, Slab(-1, 100), out), 0u);
}

TEST(CasterCulling, SixtyFiveRangesBecomeSixtyFour) {
    // Every odd leaf is raised out of the volume: 65 separate visible leaves among 130.
    const Tree tree(130, [](std::uint32_t j) { return j % 2 == 1; });
    IndexRange out[Capture::MaxCascadeRanges];
    const IndexRange draw{0, 130 * 384};
    // The top plane at y = 50 shuts out the leaves raised to 100, so no two visible leaves touch
    // and none of the ranges can merge by themselves.
    ASSERT_EQ(Capture::CullLeaves(tree.nodes.data(), 130, draw, Slab(-1, 1000, 50), out), 64u);
    for (std::uint32_t i = 0; i < 63; ++i) {
        EXPECT_EQ(out[i].first, 2 * i * 384);
        EXPECT_EQ(out[i].count, 384u);
    }
    // The last range takes the 65th leaf as well.
    EXPECT_EQ(out[63].first, 126u * 384);
    // Leaves 126 and 128 are visible and 127 between them is not, yet the range covers all three:
    // 3 * 384 = 1152. Joining draws a hidden leaf for nothing, whereas dropping the 65th leaf
    // would lose part of a shadow.
    EXPECT_EQ(out[63].count, 3u * 384);
}

TEST(CasterCulling, LeafVertexCounts) {
    // The count is width and height rounded up, times whole triangles, times 6. For 2.5 x 1.2 and
    // 6 indices that is 3 * 2 * 2 * 6 = 72. A side stops at 64, so a width of 100 counts as 64.
    // Zero, negative and NaN sizes give 0, five indices make one triangle, and a product too large
    // for 32 bits sticks at 0xFFFFFFFF instead of wrapping.
    const struct {
        float width, height;
        std::uint32_t indices, vertices;
    } cases[] = {
        {2.5f, 1.2f, 6, 3 * 2 * 2 * 6}, {100.0f, 0.5f, 3, 64 * 1 * 6}, {0.0f, 4.0f, 6, 0},
        {4.0f, -1.0f, 6, 0},           {NAN, 2.0f, 6, 0},             {1.0f, 1.0f, 5, 6},
        {64.0f, 64.0f, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Capture::LeafVertexCount(c.width, c.height, c.indices), c.vertices)
            << c.width << " x " << c.height;
    }
}

TEST(CasterCulling, AffineAndPlanes) {
    Capture::Matrix m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
    EXPECT_TRUE(Capture::IsAffine(m));
    // Elements 3, 7, 11 and 15 of an affine matrix are 0, 0, 0 and 1. A value in 7 makes w depend
    // on y, so the matrix is projective.
    m[7] = 0.5f;
    EXPECT_FALSE(Capture::IsAffine(m));
    // Moving the mesh by 5 along x moves the cascade's x >= -1 plane to x >= -6 in mesh space.
    const Capture::Matrix world = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
    const Capture::Matrix cascade = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The planes come out in mesh space, so leaf boxes can be tested without being transformed.
    // With the mesh moved by 5, x + 5 >= -1 becomes x + 6 >= 0, and x + 5 <= 1 becomes -x - 4 >=
    // 0. These are the constants 6 and -4 below.
    const SidePlanes p = Capture::CasterPlanes(world, cascade);
    EXPECT_DOUBLE_EQ(p.plane[0][0], 1.0);
    EXPECT_DOUBLE_EQ(p.plane[0][3], 6.0);
    EXPECT_DOUBLE_EQ(p.plane[1][0], -1.0);
    EXPECT_DOUBLE_EQ(p.plane[1][3], -4.0);
}

// ---- The phases against a context ----

struct DrawCommandList {
    // The index is 4 * cascade plus the list within the cascade, so 5 is list 1 of cascade 1.
    std::uint32_t list;
    std::vector<SceneRing::DrawIndexedCommand> commands;
};

// UseMesh writes this number into the mesh bytes too, which ties the mesh to its record in the
// table.
constexpr std::uint32_t MeshSlot = 65000;

class PhaseTest : public ::testing::Test {
public:
    // The buffers are filled before their addresses are stored in `fg` and in the mesh; one that
    // reallocates later leaves a stale address behind. Tests that loop over cases call this again
    // for each case, so each step has to overwrite old state and not add to it.
    void SetUp() override {
        for (std::size_t k = 0; k < Scene::RoomCounts; ++k) {
            // Two of each kind: enough for the ordinary tests, while a third valid entry already
            // overflows.
            room[k] = 2;
        }
        fg.assign(4400, 0);
        // Entries two units apart, since their fields reach past 64 bytes.
        entries.assign(128 * 16 + 128, 0);
        list.assign(64, 0);
        for (std::uint32_t i = 0; i < 16; ++i) {
            // The low half counts in units of 64 bytes: item 3 holds 6, and 6 * 64 = 384 is the
            // start of Entry(3). If the upper half were taken along, the entry's address would
            // land far outside the buffer.
            PutAt<std::uint32_t>(list, 4 * i, 0xABCD0000u | (2 * i)); // only the low 16 bits count
        }
        PutAt(fg, 3000, Address(entries.data()));
        PutAt(fg, 3024, Address(list.data()));
        mesh.assign(512, 0);
        cloth.assign(256, 0);
        // The game's own bytes: the deformers only use the objects' addresses.
        instances.assign(4 * 512, 0xA7);
        NewContext();
        UseMesh();
        // The address is only a number to compare with; no memory stands behind it. Zero means
        // that there is no buffer for deformed vertices, which several refusal tests use.
        DeformersDetail::StartWithoutDevice(deformed);
    }
    void TearDown() override {
        DeformersDetail::StartWithoutDevice(0);
        // The record table lives for the run; leave the slot as the cache would find it.
        Meshes::MeshRecord& r = Record();
        r.mesh.store(0);
        r.ready.store(0);
    }

    void NewContext() {
        // The 0xCD fill shows which bytes a capture left alone; tests look for it where nothing
        // may be written. The slot's size and the lists follow from `room`, so a test that changes
        // `room` has to call this before it captures.
        slot.assign(SceneRing::RoomBytes(room), 0xCD);
        lists = Capture::ScratchLists{};
        for (auto& l : lists.casters) {
            l.resize(2 * room[1]);
        }
        for (auto& l : lists.leaves) {
            l.resize(room[12]);
        }
        c = std::make_unique<Capture::Context>();
        c->room = room;
        c->header.room = room;
        c->frame = 41;
        // The context keeps raw pointers to `slot`, `fg` and `lists`, which are members of the
        // fixture and so stay put as long as it does.
        c->base = slot.data();
        c->frameGraph = Address(fg.data());
        c->arrays = Scene::ArraysOf(room);
        c->lists = &lists;
    }
    static Meshes::MeshRecord& Record() {
        // The accessor gives out a const record. The tests play the part of the upload, so they
        // write through it.
        return const_cast<Meshes::MeshRecord&>(Meshes::Record(MeshSlot));
    }
    // A mesh of 20 vertices, 32 bytes apart, uploaded with skin and cloth.
    void UseMesh() {
        PutAt<std::uint16_t>(mesh, Meshes::Game::MeshKind, Meshes::Game::CachedKind);
        PutAt<std::uint32_t>(mesh, Meshes::Game::MeshSlot, MeshSlot);
        // The stream: its data descriptor, one attribute (the position, three floats at 0).
        PutAt(mesh, 96, Address(descriptor.data()));
        PutAt<std::uint16_t>(mesh, 96 + 28, 1);
        PutAt<std::uint8_t>(mesh, 96 + 52, 3);
        Meshes::MeshRecord& r = Record();
        r.mesh.store(Address(mesh.data()));
        r.ready.store(1);
        r.vertices = 0x1000'0000;
        r.first_index = 900;
        r.index_count = 3000;
        Layout(32, 640);
        // The low byte is the offset within the vertex and the rest the format: 768 is 3 * 256 +
        // 0, in line with the format 3 put into the stream above. The refusal tests change one
        // part at a time, with 768 + 4 and with 1792 = 7 * 256.
        r.position = 768;
        r.skin = 0x1000'8000;
        r.cloth_particles = 0x2000'0000;
        r.cloth_constraints = 0x2000'1000;
        r.cloth_vertex_map = 0x2000'2000;
        r.cloth_particle_count = 12;
        r.cloth_constraint_count = 30;
        PutAt(mesh, Meshes::Game::MeshCloth, Address(cloth.data()));
        // The particle count stands both here and in the record. Raising only this one to 13 makes
        // the cloth larger than its uploaded tables, which is refused.
        PutAt<std::uint32_t>(cloth, Meshes::Game::ClothParticleCount, 12);
    }
    // The game's stream and the record alike, as an upload leaves them.
    void Layout(std::uint16_t stride, std::uint32_t bytes) {
        PutAt(mesh, 96 + 24, stride);
        PutAt(descriptor, 8, bytes);
        Record().stride = stride;
        Record().vertex_bytes = bytes;
    }
    // A deformer instance of the game.
    std::uint64_t Instance(std::uint32_t k) {
        // `instances` holds four blocks of 512 bytes, so k runs from 0 to 3. The address
        // identifies the instance: a later capture with the same one finds the range that was
        // reserved for it.
        return Address(instances.data() + 512 * std::size_t{k});
    }
    static std::uint64_t BytesHeld() {
        return Deformers::TakeCounts().bytes;
    }
    std::uint8_t* Entry(std::uint32_t i) {
        return entries.data() + 128 * i;
    }
    template <typename T>
    void Set(std::uint32_t entry, std::size_t at, T value) {
        // The number of bytes written follows from T. A literal 0 without an explicit type is an
        // int and would clear only half of a 64-bit address, which is why calls that clear
        // pointers name std::uint64_t.
        std::memcpy(Entry(entry) + at, &value, sizeof(T));
    }
    // The list's bounds: skin [0, 1), SoftBody [1, 2), branch [3, 4), deferred [4, 5).
    void Ranges(std::array<std::uint16_t, 6> bounds) {
        // Bounds index the list, not the entries, and a range whose two bounds are equal is empty.
        // {0, 0, 1, 0, 0, 0} gives SoftBody [0, 1) and leaves the other three empty. The field at
        // 4022 is not written.
        const std::size_t at[6] = {4016, 4018, 4020, 4024, 4026, 4028};
        for (int i = 0; i < 6; ++i) {
            PutAt(fg, at[i], bounds[i]);
        }
    }
    std::uint32_t H(std::size_t at) const {
        return At<std::uint32_t>(&c->header, at);
    }
    const std::uint8_t* Written(const Capture::Counted& kind, std::uint32_t index) const {
        // Check the kind's counter before reading through this: without a record the bytes are
        // just the slot's fill.
        return Capture::Record(*c, kind, index);
    }

    Scene::Room room;
    std::vector<std::uint8_t> fg, entries, list, slot, mesh, cloth, instances;
    std::vector<std::uint8_t> descriptor = std::vector<std::uint8_t>(16, 0);
    Capture::ScratchLists lists;
    std::unique_ptr<Capture::Context> c;
    // The deformers' buffer: the first instance's range starts there.
    static constexpr std::uint64_t deformed = 0x3000'0000;
    // Its state, behind the 640 bytes of vertices: the cloth's 12 particles.
    static constexpr std::uint64_t output = deformed + 768;
};

// One valid SoftBody entry with a primary block. Tests break a single thing about it, or swap the
// primary block for the secondary one.
class SoftBodyTest : public PhaseTest {
public:
    void SetUp() override {
        PhaseTest::SetUp();
        Ranges({0, 0, 1, 0, 0, 0});
        primary.resize(240);
        for (std::size_t i = 0; i < primary.size(); ++i) {
            // Each byte holds its own index, so a block copied to the wrong offset fails the
            // comparison.
            primary[i] = static_cast<std::uint8_t>(i);
        }
        secondary.assign(80, 0x5A);
        Valid(0);
    }
    void Valid(std::uint32_t e) {
        Set<std::uint64_t>(e, 16, Instance(e));
        Set(e, 56, Address(mesh.data()));
        Set<std::uint64_t>(e, 112, 0x99);
        Set(e, 104, Address(primary.data()));
        // These three lie inside the cloth object that the mesh itself points to. An entry whose
        // addresses do not match it is refused: 168 in place of 160 is the "constraints elsewhere"
        // case.
        Set(e, 64, Address(cloth.data()) + 136);
        Set(e, 72, Address(cloth.data()) + 160);
        Set(e, 80, Address(cloth.data()) + 184);
    }
    std::array<std::uint32_t, 5> Refusals() const {
        // The order gives the reason numbers used in the refusal tests: 0 not uploaded, 1 no
        // output, 2 cloth or vertex layout that does not fit, 3 too many particles, 4 no room.
        return {H(268), H(272), H(276), H(280), H(284)};
    }
    std::vector<std::uint8_t> primary, secondary;
};

TEST_F(SoftBodyTest, PrimaryJobTakesTheViewValues) {
    for (int i = 0; i < 16; ++i) {
        PutAt(fg, 32 + 4 * i, 100.0f + i);
    }
    PutAt(fg, 288, 4.0f);
    Capture::CaptureDeformers(*c);
    ASSERT_EQ(H(256), 1u);
    const std::uint8_t* r = Written(Capture::Kinds::ClothJobs, 0);
    // A primary job reads the vertices from the deformed range, the same address as at 40. A
    // secondary one starts from the mesh's own vertices.
    EXPECT_EQ(At<std::uint64_t>(r, 0), deformed);
    EXPECT_EQ(At<std::uint64_t>(r, 8), 0x2000'0000u);
    EXPECT_EQ(At<std::uint64_t>(r, 16), 0x2000'1000u);
    EXPECT_EQ(At<std::uint64_t>(r, 24), 0x2000'2000u);
    EXPECT_EQ(At<std::uint64_t>(r, 32), output);
    EXPECT_EQ(At<std::uint64_t>(r, 40), deformed);
    EXPECT_EQ(At<std::uint32_t>(r, 48), 0u);
    // 30 constraints and 12 particles come from the record; 20 vertices are 640 bytes divided by
    // the stride of 32.
    EXPECT_EQ((At<std::array<std::uint32_t, 3>>(r, 52)), (std::array<std::uint32_t, 3>{30, 12, 20}))
        << "the tables' and the range's counts";
    // Constants: the game's block with the view values in place.
    EXPECT_EQ(0, std::memcmp(r + 64, primary.data(), 64));
    // Bytes 64 to 127 of the block give way to the 16 view floats, and 196 to 207 to three more
    // values. The memcmp calls cover the pieces between, for instance 128 + 68 = 196, so that
    // nothing else is overwritten.
    EXPECT_FLOAT_EQ(At<float>(r, 64 + 64), 100.0f);
    EXPECT_FLOAT_EQ(At<float>(r, 64 + 124), 115.0f);
    EXPECT_EQ(0, std::memcmp(r + 64 + 128, primary.data() + 128, 68));
    EXPECT_FLOAT_EQ(At<float>(r, 64 + 196), 36.0f);
    EXPECT_FLOAT_EQ(At<float>(r, 64 + 200), 4.0f);
    EXPECT_FLOAT_EQ(At<float>(r, 64 + 204), 3.6f);
    EXPECT_EQ(0, std::memcmp(r + 64 + 208, primary.data() + 208, 32));
    EXPECT_EQ(At<std::uint64_t>(r, 64 + 240), 0u);
    EXPECT_EQ(H(260), 1u); // 20 vertices: one group
    EXPECT_EQ(Refusals(), (std::array<std::uint32_t, 5>{}));
    // The 640 bytes of vertices are rounded up to a multiple of 256, which gives 768, and the
    // state begins right there. That is also why `output` is deformed + 768.
    EXPECT_EQ(BytesHeld(), 768u + 512) << "the vertices and the state of 12 particles";
    EXPECT_TRUE(std::all_of(instances.begin(), instances.end(), [](std::uint8_t v) {
        return v == 0xA7;
    })) << "the game's instance objects are left as they were";
    // Found again, not reserved again.
    NewContext();
    // The ranges belong to the deformers and not to the context, so a new frame gets the same
    // address and the bytes held do not grow. The state would be lost between frames if the
    // address moved.
    Capture::CaptureDeformers(*c);
    ASSERT_EQ(H(256), 1u);
    EXPECT_EQ(At<std::uint64_t>(Written(Capture::Kinds::ClothJobs, 0), 32), output);
    EXPECT_EQ(BytesHeld(), 768u + 512);
}

TEST_F(SoftBodyTest, SecondaryJobReadsTheMeshVertices) {
    Set<std::uint64_t>(0, 104, 0);
    Set(0, 96, Address(secondary.data()));
    Capture::CaptureDeformers(*c);
    ASSERT_EQ(H(256), 1u);
    const std::uint8_t* r = Written(Capture::Kinds::ClothJobs, 0);
    EXPECT_EQ(At<std::uint64_t>(r, 0), 0x1000'0000u);
    // 1 marks a secondary job, 0 a primary one. Each kind also has its own counter: 260 for
    // primary work and 264 for secondary.
    EXPECT_EQ(At<std::uint32_t>(r, 48), 1u);
    EXPECT_EQ(0, std::memcmp(r + 64, secondary.data(), 80));
    EXPECT_EQ(At<std::uint64_t>(r, 64 + 80), 0u);
    EXPECT_EQ(H(260), 0u);
    EXPECT_EQ(H(264), 1u);
}

TEST_F(SoftBodyTest, RefusalsByReason) {
    struct Case {
        const char* name;
        // Plain function pointers, so the lambdas cannot capture and get the test as an argument.
        void (*spoil)(SoftBodyTest&);
        std::size_t reason;
    };
    const Case cases[] = {
        {"not uploaded", [](SoftBodyTest&) { Record().mesh.store(0); }, 0},
        {"no output", [](SoftBodyTest&) { DeformersDetail::StartWithoutDevice(0); }, 1},
        {"no cloth object", [](SoftBodyTest& t) { PutAt<std::uint64_t>(t.mesh, 432, 0); }, 2},
        {"record without cloth", [](SoftBodyTest&) { Record().cloth_particles = 0; }, 2},
        {"half positions", [](SoftBodyTest&) { Record().position = 1792; }, 2},
        {"narrow stride", [](SoftBodyTest&) { Record().stride = 12; }, 2},
        {"constraints elsewhere",
         [](SoftBodyTest& t) { t.Set(0, 72, Address(t.cloth.data()) + 168); }, 2},
        {"more particles than uploaded",
         [](SoftBodyTest& t) { PutAt<std::uint32_t>(t.cloth, 48, 13); }, 3},
    };
    for (const Case& k : cases) {
        // Each case starts from a fully valid entry, so the single counter that rises can only
        // come from the one thing spoiled. The framework's own SetUp has run already, which makes
        // this the second run for the first case.
        SetUp();
        k.spoil(*this);
        Capture::CaptureDeformers(*c);
        std::array<std::uint32_t, 5> expected{};
        expected[k.reason] = 1;
        EXPECT_EQ(Refusals(), expected) << k.name;
        EXPECT_EQ(H(256), 0u) << k.name;
        TearDown();
    }
}

TEST_F(SoftBodyTest, FullRoomIsTheJobCap) {
    Ranges({0, 0, 3, 0, 0, 0});
    Valid(1);
    Valid(2);
    Capture::CaptureDeformers(*c);
    EXPECT_EQ(H(256), 2u);
    // Three valid entries meet room for two: two jobs are written, the third counts under reason
    // 4, and `missing` records that one more place was wanted.
    EXPECT_EQ(Refusals(), (std::array<std::uint32_t, 5>{0, 0, 0, 0, 1}));
    EXPECT_EQ(c->missing[9], 1u);
}

TEST_F(SoftBodyTest, EntriesWithoutBlocksAreNotJobs) {
    // With neither block set there is nothing to run, which is an ordinary state of an entry; it
    // must not show up as a refusal.
    Set<std::uint64_t>(0, 104, 0);
    Capture::CaptureDeformers(*c);
    EXPECT_EQ(H(256), 0u);
    EXPECT_EQ(Refusals(), (std::array<std::uint32_t, 5>{}));
    // The view block is written for a non-empty range all the same.
    EXPECT_EQ(At<std::uint32_t>(slot.data(), Scene::DeformerView + 76), 0u);
}

class BranchTest : public PhaseTest {
public:
    void SetUp() override {
        PhaseTest::SetUp();
        Ranges({0, 0, 0, 0, 2, 2});
        job.resize(208);
        for (std::size_t i = 0; i < 192; ++i) {
            // 3 * i wraps at 256, but since 3 is odd, no value repeats within the 192 bytes and a
            // shifted copy is noticed.
            job[i] = static_cast<std::uint8_t>(3 * i);
        }
        PutAt(job, 192, 0.25f);
        PutAt(job, 196, 0.75f);
        // The corner count is divided by 3 and rounded down: 602 corners make 200 triangles, and
        // the two left over are ignored.
        PutAt<std::int32_t>(job, 204, 200 * 3 + 2);
        // A triangle takes three vertices of 16 bytes, or 48. The 200 triangles need 9600 bytes,
        // and the 40 extra are too few for another.
        Layout(16, 48 * 200 + 40);
        // No cloth: the extra bytes are the kernel's state.
        Record().cloth_particles = 0;
        Record().cloth_particle_count = 0;
        for (std::uint32_t e = 0; e < 2; ++e) {
            Set<std::uint64_t>(e, 16, Instance(0));
            Set(e, 56, Address(mesh.data()));
            Set(e, 72, Address(job.data()));
        }
        // The four floats the branch kernel reads, at their game addresses.
        cells = {1.5f, 2.5f, 3.5f, 4.5f};
        const std::uint64_t linked[4] = {0x1C1B134, 0x1C1B15C, 0x1C1B1A0, 0x1C1B1A8};
        // The block runs from the first float to the end of the last: 0x1C1B1A8 + 4 = 0x1C1B1AC.
        game.assign(0x1C1B1AC - 0x1C1B134, 0);
        for (int k = 0; k < 4; ++k) {
            PutAt(game, linked[k] - 0x1C1B134, cells[k]);
        }
        // Chosen so that adding 0x1C1B134 - 0x400000 to it lands on the first byte of `game`. The
        // base itself points to no memory of the test; only the four floats' places can be read.
        // NewContext drops this value, so it is set last.
        c->game = Address(game.data()) - (0x1C1B134 - 0x400000);
    }
    std::vector<std::uint8_t> job, game;
    std::array<float, 4> cells;
};

TEST_F(BranchTest, JobsAndTheirFloats) {
    // The second entry's job has too few corners.
    std::vector<std::uint8_t> small = job;
    // Two corners make no whole triangle, so this entry is refused while the first still runs.
    PutAt<std::int32_t>(small, 204, 2);
    Set(1, 72, Address(small.data()));
    Capture::CaptureDeformers(*c);
    ASSERT_EQ(H(592), 1u);
    EXPECT_EQ(H(600), 1u);
    const std::uint8_t* r = Written(Capture::Kinds::BranchJobs, 0);
    EXPECT_EQ(0, std::memcmp(r, job.data(), 192));
    EXPECT_EQ(At<std::uint64_t>(r, 192), 0x1000'0000u);
    EXPECT_EQ(At<std::uint64_t>(r, 200), deformed);
    EXPECT_EQ(At<std::uint64_t>(r, 208), deformed + 9728) << "behind the vertices";
    // 9640 bytes of vertices round up to 38 * 256 = 9728, where the state starts.
    EXPECT_EQ(At<std::uint32_t>(r, 216), 200u);
    EXPECT_FLOAT_EQ(At<float>(r, 220), 0.25f);
    EXPECT_FLOAT_EQ(At<float>(r, 224), 0.75f);
    EXPECT_EQ(H(596), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(At<float>(&c->header, 612 + 4 * k), cells[k]);
    }
    EXPECT_EQ(BytesHeld(), 9728u + 2560) << "12 bytes more for each 48 of vertices";
}

TEST_F(BranchTest, RefusedJobsLeaveTheFloats) {
    const struct {
        const char* name;
        void (*spoil)(BranchTest&);
    } cases[] = {
        {"half positions", [](BranchTest&) { Record().position = 1792; }},
        {"positions not at 0", [](BranchTest&) { Record().position = 768 + 4; }},
        {"wide stride", [](BranchTest&) { Record().stride = 32; }},
        {"short vertex data", [](BranchTest&) { Record().vertex_bytes = 48 * 199; }},
        {"no output", [](BranchTest&) { DeformersDetail::StartWithoutDevice(0); }},
    };
    for (const auto& k : cases) {
        SetUp();
        k.spoil(*this);
        Capture::CaptureDeformers(*c);
        EXPECT_EQ(H(592), 0u) << k.name;
        EXPECT_EQ(H(600), 2u) << k.name;
        // The four floats are copied along with an accepted job only, so the header keeps its zero
        // here.
        EXPECT_EQ(At<float>(&c->header, 612), 0.0f) << k.name;
        TearDown();
    }
}

TEST_F(PhaseTest, DeferredEntriesAndNothingWithoutTheList) {
    // Branch gets [0, 3) and deferred [3, 5). The three branch entries are all zero; the test
    // looks only at the deferred ones, whose addresses are passed on unchanged.
    Ranges({0, 0, 0, 0, 3, 5});
    Capture::CaptureDeformers(*c);
    ASSERT_EQ(lists.deferred.size(), 2u);
    EXPECT_EQ(lists.deferred[0], Address(Entry(3)));
    EXPECT_EQ(lists.deferred[1], Address(Entry(4)));
    EXPECT_EQ(At<std::uint32_t>(slot.data(), Scene::DeformerView + 76), 0u);

    NewContext();
    PutAt<std::uint64_t>(fg, 3024, 0);
    Capture::CaptureDeformers(*c);
    EXPECT_TRUE(lists.deferred.empty());
    // Without the list the phase writes nothing at all, so the view block still shows the fill,
    // while the call above had put 0 there.
    EXPECT_EQ(At<std::uint32_t>(slot.data(), Scene::DeformerView + 76), 0xCDCDCDCDu);
}

TEST_F(PhaseTest, SkinEntriesThatCannotRun) {
    std::vector<std::uint8_t> skin(16);
    PutAt<std::uint32_t>(skin, 0, 20);   // vertices
    PutAt<std::uint32_t>(skin, 4, 32);   // stride
    PutAt<std::uint32_t>(skin, 8, 12);
    PutAt<std::uint32_t>(skin, 12, 24);
    // Not a real address: the entry's value at 24 is compared with this plus 104 and must not be
    // followed.
    PutAt<std::uint64_t>(mesh, Meshes::Game::MeshSkin, 0x4400);
    const auto valid = [&] {
        Set<std::uint64_t>(0, 16, Instance(0));
        Set(0, 56, Address(mesh.data()));
        Set(0, 64, Address(skin.data()));
        // No matrices exist at 0x8000, so each case has to be refused before the palette is read.
        Set<std::uint64_t>(0, 40, 0x8000);
        Set<std::int32_t>(0, 48, 30);
        Set(0, 32, Address(mesh.data()) + 96);
        Set<std::uint64_t>(0, 24, 0x4400 + 104);
    };
    const struct {
        const char* name;
        // std::function, since these lambdas capture the local `skin` and the fixture, which a
        // plain function pointer cannot.
        std::function<void()> spoil;
    } cases[] = {
        {"no matrices", [&] { Set<std::int32_t>(0, 48, 0); }},
        {"negative matrix count", [&] { Set<std::int32_t>(0, 48, -2); }},
        {"other mesh at 32", [&] { Set(0, 32, Address(mesh.data()) + 392); }},
        {"other palette owner", [&] { Set<std::uint64_t>(0, 24, 0x4400); }},
        {"no skin", [&] { Record().skin = 0; }},
        {"half positions", [&] { Record().position = 1792; }},
        {"other stride", [&] { PutAt<std::uint32_t>(skin, 4, 48); }},
        {"too many vertices", [&] { PutAt<std::uint32_t>(skin, 0, 21); }},
        {"unaligned offset", [&] { PutAt<std::uint32_t>(skin, 8, 13); }},
        {"offset at the stride's end", [&] { PutAt<std::uint32_t>(skin, 12, 28); }},
        {"no deformed vertices", [&] { DeformersDetail::StartWithoutDevice(0); }},
    };
    Ranges({0, 1, 1, 0, 0, 0});
    for (const auto& k : cases) {
        NewContext();
        UseMesh();
        DeformersDetail::StartWithoutDevice(deformed);
        // The cases change these numbers, so they are restored before each one. Of the two
        // offsets, 24 leaves 8 bytes before the stride's end at 32, but 28 leaves only 4, which is
        // too few.
        PutAt<std::uint32_t>(skin, 0, 20);
        PutAt<std::uint32_t>(skin, 4, 32);
        PutAt<std::uint32_t>(skin, 8, 12);
        PutAt<std::uint32_t>(skin, 12, 24);
        valid();
        k.spoil();
        Capture::CaptureDeformers(*c);
        EXPECT_EQ(H(228), 1u) << k.name;
        EXPECT_EQ(H(220), 0u) << k.name;
        EXPECT_EQ(c->missing[4], 0u) << k.name; // no palette rows were asked for
    }
    // A full room refuses before the palette is copied.
    room[6] = 0;
    // The slot's layout depends on `room`, so the zero takes effect only in a new context. The
    // entry is valid here: what stops it is the missing place, counted under 6.
    NewContext();
    UseMesh();
    DeformersDetail::StartWithoutDevice(deformed);
    valid();
    Capture::CaptureDeformers(*c);
    EXPECT_EQ(H(228), 1u);
    EXPECT_EQ(c->missing[6], 1u);
}

TEST_F(PhaseTest, CastersOutsideTheEnabledCascadesCountNothing) {
    // Category 0 holds entries 0 and 1.
    std::vector<std::uint32_t> items = {0, 2};
    PutAt(fg, 2912, Address(entries.data()));
    PutAt(fg, 2928, Address(items.data()));
    PutAt<std::int32_t>(fg, 3788, 2);
    // One bit per cascade: only cascade 1 is on. Entry 0's mask 0b101 has no bit in common with it
    // and is passed over without a count, whereas entry 1 is looked at and refused.
    Capture::SetField(c->header, 468, 0b010u);
    Set<std::uint8_t>(0, 5, 0b101);  // casts only into disabled cascades
    Set<std::uint8_t>(1, 5, 0b010);  // enabled, but without its index range record
    Capture::CaptureCasters(*c);
    EXPECT_EQ(H(392), 0u);
    EXPECT_EQ(H(400), 1u);
    // Three cascades with four lists each, one 32-bit count apiece.
    for (std::size_t l = 0; l < 12; ++l) {
        EXPECT_EQ(H(408 + 4 * l), 0u);
    }
}

// Casters against cascades whose clip space is the world: visible where |x| and |y| are at most 1.
class CasterTest : public PhaseTest {
public:
    void SetUp() override {
        PhaseTest::SetUp();
        room[1] = 8;
        room[12] = 4;
        NewContext();
        for (int k = 0; k < 3; ++k) {
            std::memcpy(fg.data() + 1232 + 272 * k, Identity.data(), 64);
        }
        PutAt(fg, 2912, Address(entries.data()));
        PutAt(fg, 2928, Address(items.data()));
        items.assign(8, 0);
        PutAt(fg, 2928, Address(items.data()));
        Capture::SetField(c->header, 468, 0b111u);
        range.assign(72, 0);
        PutAt<std::uint16_t>(range, 30, 1);
        PutAt<std::uint32_t>(range, 32, 30);
        // The range starts at index 30 and has 60 indices. A draw adds the mesh's own first index,
        // so it starts at 900 + 30 = 930.
        PutAt<std::uint32_t>(range, 68, 60);
        world = Identity;
        Record().bounds = {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
        Record().lowest_semantic = 0x0310;
        // The record outlives each test, and other tests point it at local trees and groups, so
        // these fields are cleared before use.
        Record().box_tree = nullptr;
        Record().leaf_count.store(0);
        Record().welded_groups = nullptr;
    }
    // Item k of `category` is entry k, deformed by default.
    void Category(std::uint32_t category, std::uint32_t count) {
        PutAt<std::int32_t>(fg, 3636 + 4 * category, 0);
        PutAt<std::int32_t>(fg, 3788 + 4 * category, static_cast<std::int32_t>(count));
        // This sets the common fields of entries 0 to count - 1 and overwrites what was there, so
        // a test makes its own changes afterwards.
        for (std::uint32_t k = 0; k < count; ++k) {
            PutAt<std::uint32_t>(items, 4 * k, 2 * k);
            Set<std::uint8_t>(k, 5, 0b111);
            Set(k, 8, Address(range.data()));
            Set<std::uint64_t>(k, 16, Instance(3));
            Set(k, 32, Address(mesh.data()) + 392);
            Set(k, 48, Address(world.data()));
        }
    }
    std::vector<DrawCommandList> Lists() const {
        std::vector<DrawCommandList> out;
        for (std::uint32_t l = 0; l < 12; ++l) {
            const std::uint32_t n = H(408 + 4 * l);
            // Only the first n commands were written by the capture; the rest of each list is
            // spare room.
            out.push_back({l, std::vector<SceneRing::DrawIndexedCommand>(
                                  lists.casters[l].begin(), lists.casters[l].begin() + n)});
        }
        return out;
    }
    static constexpr Capture::Matrix Identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<std::uint8_t> items, range;
    Capture::Matrix world;
};

TEST_F(CasterTest, DeformedCasterInEveryVisibleCascade) {
    Category(0, 1);
    // The kind sits in the upper four bits and the list bit is bit 3: 0x10 is kind 1 with the bit
    // clear, 0x28 is kind 2 with it set.
    Set<std::uint8_t>(0, 4, 0x10);  // list bit clear; kind 1
    Set<std::uint8_t>(0, 5, 0b011);
    world[12] = 0.25f;
    Capture::CaptureCasters(*c);
    ASSERT_EQ(H(392), 1u);
    EXPECT_EQ(H(400), 0u);
    EXPECT_EQ(H(404), 1u);
    EXPECT_EQ(H(396), 0u);
    const std::uint8_t* r = Written(Capture::Kinds::Casters, 0);
    EXPECT_EQ(0, std::memcmp(r, world.data(), 64));
    EXPECT_EQ(At<std::uint64_t>(r, 64), deformed);
    EXPECT_EQ(At<std::uint32_t>(r, 72), 32u);
    EXPECT_EQ(At<std::uint32_t>(r, 76), 768u);
    EXPECT_EQ(At<std::uint32_t>(r, 80), 1u);
    EXPECT_EQ(At<std::uint32_t>(r, 84), 0u);
    EXPECT_EQ(At<std::uint32_t>(r, 88), 0x0310u);
    // -1 stands for no cut-off, so an alpha test against it lets everything pass.
    EXPECT_FLOAT_EQ(At<float>(r, 92), -1.0f);
    EXPECT_EQ(At<std::uint64_t>(r, 96), 0u);
    EXPECT_EQ(At<std::uint64_t>(r, 104), 0u);
    EXPECT_FLOAT_EQ(At<float>(r, 112), 0.0f);
    EXPECT_FLOAT_EQ(At<float>(r, 116), 1.0f);
    EXPECT_EQ(At<std::uint64_t>(r, 120), 0xCDCDCDCDCDCDCDCDu);
    // List 1 (opaque, bit 3 clear) of cascades 0 and 1.
    for (const auto& [list, commands] : Lists()) {
        if (list == 1 || list == 5) {
            ASSERT_EQ(commands.size(), 1u) << list;
            EXPECT_EQ(commands[0].index_count, 60u);
            EXPECT_EQ(commands[0].instance_count, 1u);
            EXPECT_EQ(commands[0].first_index, 930u);
            EXPECT_EQ(commands[0].vertex_offset, 0);
            EXPECT_EQ(commands[0].first_instance, 0u);
        } else {
            EXPECT_TRUE(commands.empty()) << list;
        }
    }
    // Indices drawn per cascade: 60 in each of the two that the item's mask names, none in the
    // third.
    EXPECT_EQ(H(456), 60u);
    EXPECT_EQ(H(460), 60u);
    EXPECT_EQ(H(464), 0u);
}

TEST_F(CasterTest, SkipsAndRefusals) {
    Category(0, 6);
    Capture::SetField(c->header, 468, 0b011u);
    Set<std::uint8_t>(0, 5, 0b100);            // only a disabled cascade: nothing counted
    Set<std::uint64_t>(1, 48, 0);              // no matrix
    PutAt<std::uint16_t>(range, 30, 1);
    std::vector<std::uint8_t> empty_range = range;
    PutAt<std::uint16_t>(empty_range, 30, 0);
    Set(2, 8, Address(empty_range.data()));    // no indices
    std::vector<std::uint8_t> long_range = range;
    // One index too many: 30 + 2971 = 3001, and the mesh has 3000.
    PutAt<std::uint32_t>(long_range, 68, 2971);
    Set(3, 8, Address(long_range.data()));     // past the mesh's indices
    std::vector<std::uint8_t> other_mesh(512, 0);
    PutAt<std::uint32_t>(other_mesh, 388, Meshes::NoSlot);
    // The entry holds the mesh's address plus 392, as Category writes it.
    Set(4, 32, Address(other_mesh.data()) + 392); // not uploaded
    Capture::Matrix far = Identity;
    far[12] = 10.0f;
    Set(5, 48, Address(far.data()));           // outside every cascade: culled, not counted
    Capture::CaptureCasters(*c);
    EXPECT_EQ(H(392), 0u);
    EXPECT_EQ(H(400), 4u);
    // A full room: counted as not drawn and missing.
    room[1] = 0;
    // Category then rewrites entry 0, so the mask that kept it out above is gone and only the lack
    // of room can refuse it.
    NewContext();
    Capture::SetField(c->header, 468, 0b111u);
    Category(0, 1);
    Capture::CaptureCasters(*c);
    EXPECT_EQ(H(400), 1u);
    EXPECT_EQ(c->missing[1], 1u);
}

TEST_F(CasterTest, AlphaTestedCastersTakeTheirListAndImage) {
    TextureTest::Object textured, unconverted;
    TextureTest::Give(textured, 7);
    unconverted.Set(TextureTest::Make(TextureTest::Shape{}), nullptr);
    Textures::OnInit(unconverted.Address());
    Category(2, 3);
    std::vector<float> alpha = {0.5f, 1.0f};    // cut-off, scale
    std::vector<float> scaled = {0.5f, 0.75f};
    for (std::uint32_t e = 0; e < 3; ++e) {
        Set<std::uint8_t>(e, 4, 0x28);          // list bit set; kind 2
        Set<std::uint8_t>(e, 5, 0b001);
        Set(e, 56, Address(alpha.data()));
        Set<std::uint64_t>(e, 64, textured.Address());
    }
    Set(1, 56, Address(scaled.data()));
    Set<std::uint64_t>(1, 64, 0);               // no texture, but a scale below 1
    Set<std::uint64_t>(2, 64, unconverted.Address()); // a texture without an image: opaque
    Capture::CaptureCasters(*c);
    ASSERT_EQ(H(392), 3u);
    // Entry 1 has no image and no cut-off, and yet its scale below 1 makes it alpha-tested. Entry
    // 2 keeps its 0.5 cut-off but has no image to test, so it goes to the opaque list.
    const struct {
        std::uint32_t image;
        float cutoff, scale;
    } expected[3] = {{7, 0.5f, 1.0f}, {0, -1.0f, 0.75f}, {0, 0.5f, 1.0f}};
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint8_t* r = Written(Capture::Kinds::Casters, i);
        EXPECT_EQ(At<std::uint32_t>(r, 80), 2u);
        EXPECT_EQ(At<std::uint32_t>(r, 84), expected[i].image) << i;
        EXPECT_FLOAT_EQ(At<float>(r, 92), expected[i].cutoff) << i;
        EXPECT_FLOAT_EQ(At<float>(r, 116), expected[i].scale) << i;
    }
    // Cascade 0: the two alpha-tested casters in list 2, the opaque one in list 0.
    EXPECT_EQ(H(408 + 4 * 2), 2u);
    EXPECT_EQ(H(408), 1u);
    // The first instance is the caster's record index, which lets a draw find its record whichever
    // list it is in. The opaque caster was the third record, hence 2.
    EXPECT_EQ(lists.casters[0][0].first_instance, 2u);
}

TEST_F(CasterTest, BoxTreeLimitsTheDrawToVisibleLeaves) {
    const Tree tree(16, [](std::uint32_t) { return false; });
    Record().box_tree = tree.nodes.data();
    Record().leaf_count.store(16);
    // The default of 3000 indices is less than the 6144 this range asks for, and the caster would
    // be refused.
    Record().index_count = 16 * 384;
    Record().bounds = {{0, 0, 0}, {15.5f, 0, 1}};
    PutAt<std::uint32_t>(range, 32, 0);
    PutAt<std::uint32_t>(range, 68, 16 * 384);
    Category(0, 1);
    Set<std::uint8_t>(0, 5, 0b001);
    // Leaf j now lies from j - 8 to j - 7.5. Leaf 7 starts at -1, and leaf 9 touches the edge at
    // exactly 1, which counts as visible. Leaf 6 ends at -1.5 and is left out.
    world[12] = -8.0f;  // leaves 7 to 9 reach into |x| <= 1
    Capture::CaptureCasters(*c);
    ASSERT_EQ(H(408 + 4), 1u);
    EXPECT_EQ(lists.casters[1][0].first_index, 900u + 7 * 384);
    EXPECT_EQ(lists.casters[1][0].index_count, 3u * 384);
    EXPECT_EQ(H(456), 3u * 384);

    // A projective matrix draws the whole range.
    NewContext();
    Capture::SetField(c->header, 468, 0b111u);
    // Element 3 is no longer 0, so the matrix fails IsAffine and the leaves are not culled one by
    // one.
    world[3] = 0.001f;
    Capture::CaptureCasters(*c);
    ASSERT_EQ(H(408 + 4), 1u);
    EXPECT_EQ(lists.casters[1][0].index_count, 16u * 384);
    // `tree` is gone when the test ends, but the record is not.
    Record().box_tree = nullptr;
    Record().leaf_count.store(0);
}

TEST_F(CasterTest, RangesBeyondTheCapacityBecomeOne) {
    // Odd leaves are raised out of the cascade; x from -4 to 4 is inside, so leaves 0, 2, 4 and
    // 6 of the moved mesh are visible.
    const Tree tree(16, [](std::uint32_t j) { return j % 2 == 1; });
    Capture::Matrix wide = Identity;
    // Clip x is a quarter of world x, so |x| <= 1 in clip space means -4 to 4 in the world.
    wide[0] = 0.25f;
    for (const std::uint32_t capacity : {8u, 2u}) {
        room[1] = capacity;
        NewContext();
        Capture::SetField(c->header, 468, 0b001u);
        std::memcpy(fg.data() + 1232, wide.data(), 64);
        Record().box_tree = tree.nodes.data();
        Record().leaf_count.store(16);
        Record().index_count = 16 * 384;
        Record().bounds = {{0, 0, 0}, {15.5f, 100, 1}};
        PutAt<std::uint32_t>(range, 32, 0);
        PutAt<std::uint32_t>(range, 68, 16 * 384);
        Category(0, 1);
        // Leaf j starts at j - 2, so leaf 6 just touches 4 and leaf 8 is outside.
        world[12] = -2.0f;
        Capture::CaptureCasters(*c);
        if (capacity == 8) {
            ASSERT_EQ(H(408 + 4), 4u);
            for (std::uint32_t i = 0; i < 4; ++i) {
                EXPECT_EQ(lists.casters[1][i].first_index, 900u + 2 * i * 384);
                EXPECT_EQ(lists.casters[1][i].index_count, 384u);
            }
        } else {
            ASSERT_EQ(H(408 + 4), 1u);
            EXPECT_EQ(lists.casters[1][0].first_index, 900u);
            // When four commands do not fit, one takes their place, from the first visible leaf to
            // the last. Leaves 0 to 6 make 7 * 384 = 2688 indices, the hidden odd ones included.
            EXPECT_EQ(lists.casters[1][0].index_count, 7u * 384);
        }
    }
    Record().box_tree = nullptr;
    Record().leaf_count.store(0);
}

TEST_F(CasterTest, RigidCastersDrawTheWeldedListInTheLastCascade) {
    // The first 64 of the group's 128 triangles were kept; the closing group starts after them.
    const Meshes::WeldGroup groups[2] = {{0, {0xFFFFFFFF, 0xFFFFFFFF, 0, 0}}, {192, {}}};
    Record().welded_groups = groups;
    Record().welded_first = 5000;
    Record().index_count = 384;
    Record().skin = 0; // without a skin the own mesh needs no palette
    PutAt<std::uint32_t>(range, 32, 0);
    PutAt<std::uint32_t>(range, 68, 384);
    Category(0, 1);
    // The instance keeps its mesh at 296, so this address makes instance + 296 equal the entry's
    // mesh value at 32. That marks the caster as drawn undeformed, and the count at 404 stays 0.
    Set<std::uint64_t>(0, 16, Address(mesh.data()) + 392 - 296); // the instance's own mesh
    Capture::CaptureCasters(*c);
    ASSERT_EQ(H(392), 1u);
    EXPECT_EQ(H(404), 0u);
    EXPECT_EQ(lists.casters[1][0].first_index, 900u);
    EXPECT_EQ(lists.casters[1][0].index_count, 384u);
    // List 9 is 4 * 2 + 1, the last cascade. Only there does the welded list replace the mesh's
    // indices; the first cascade above still draws all 384.
    EXPECT_EQ(lists.casters[9][0].first_index, 5000u);
    EXPECT_EQ(lists.casters[9][0].index_count, 192u);
    EXPECT_EQ(H(464), 192u);

    // A stretched caster keeps its own indices.
    NewContext();
    Capture::SetField(c->header, 468, 0b111u);
    // Scaling x alone by 1.3 is enough to turn the welded list off, although the caster is still
    // inside every cascade.
    world[0] = 1.3f;
    Capture::CaptureCasters(*c);
    EXPECT_EQ(lists.casters[9][0].first_index, 900u);
    Record().welded_groups = nullptr;
}

TEST_F(CasterTest, LeavesOfBothCategories) {
    TextureTest::Object texture;
    TextureTest::Give(texture, 9);
    std::vector<float> size = {2.5f, 1.2f};   // height, width
    std::vector<std::uint8_t> leaf(288), second(64);
    for (std::size_t i = 0; i < leaf.size(); ++i) {
        leaf[i] = static_cast<std::uint8_t>(i);
    }
    for (std::size_t i = 0; i < second.size(); ++i) {
        second[i] = static_cast<std::uint8_t>(100 + i);
    }
    for (const std::uint32_t category : {30u, 29u}) {
        NewContext();
        Capture::SetField(c->header, 468, 0b101u);
        Category(category, 2);
        for (std::uint32_t e = 0; e < 2; ++e) {
            // These writes come after Category and replace its values: for leaves, 48 holds the
            // texture and not a matrix. The instance address plus 296 gives the mesh itself here,
            // without the 392 that casters add.
            Set<std::uint64_t>(e, 16, Address(mesh.data()) - 296);
            Set<std::uint64_t>(e, 48, texture.Address());
            Set(e, 56, Address(size.data()));
            Set(e, 64, Address(leaf.data()));
            Set(e, 72, Address(second.data()));
            Set<std::uint32_t>(e, 80, 7);
            Set<std::uint8_t>(e, 5, 0b011);
        }
        Set<std::uint64_t>(1, 72, 0);         // no second object
        Capture::CaptureLeaves(*c, category);
        ASSERT_EQ(H(552), 1u) << category;
        EXPECT_EQ(H(572), 1u) << category;
        const std::uint8_t* r = Written(Capture::Kinds::Leaves, 0);
        EXPECT_EQ(At<std::uint64_t>(r, 224), 0x1000'0000u);
        EXPECT_EQ(At<std::uint32_t>(r, 232), 32u);
        EXPECT_EQ(At<std::uint32_t>(r, 236), 768u);
        EXPECT_EQ(At<std::uint32_t>(r, 240), 9u);
        EXPECT_FLOAT_EQ(At<float>(r, 244), 2.5f);
        EXPECT_FLOAT_EQ(At<float>(r, 248), 1.2f);
        // Seven indices make two whole triangles, so the count is 3 * 2 * 2 * 6 = 72 vertices,
        // drawn as one instance from vertex 0 with record 0.
        const Capture::DrawCommand expected{3 * 2 * 2 * 6, 1, 0, 0};
        if (category == 30) {
            // The two categories keep their data at different places in the leaf and second
            // objects. Category 30 supplies no first 64 bytes, so those keep the slot's fill.
            EXPECT_EQ(0, std::memcmp(r + 64, leaf.data() + 64, 64));
            EXPECT_EQ(0, std::memcmp(r + 252, leaf.data() + 192, 20));
            EXPECT_EQ(0, std::memcmp(r + 272, second.data(), 4));
            EXPECT_EQ(0, std::memcmp(r + 288, second.data() + 4, 4));
            EXPECT_EQ(r[0], 0xCD);
            // Cascade 0 only: cascade 1 is off, cascade 2 not in the item's mask.
            EXPECT_EQ(H(556), 0u);
            EXPECT_EQ(H(560), 1u);
            EXPECT_EQ(H(564), 0u);
            EXPECT_EQ(H(568), 0u);
            EXPECT_EQ(0, std::memcmp(&lists.leaves[1][0], &expected, 16));
        } else {
            EXPECT_EQ(0, std::memcmp(r, leaf.data(), 64));
            EXPECT_EQ(0, std::memcmp(r + 64, leaf.data() + 128, 128));
            EXPECT_EQ(0, std::memcmp(r + 192, second.data(), 32));
            EXPECT_EQ(0, std::memcmp(r + 252, leaf.data() + 256, 20));
            EXPECT_EQ(0, std::memcmp(r + 272, second.data() + 32, 16));
            EXPECT_EQ(0, std::memcmp(r + 288, second.data() + 48, 4));
            EXPECT_EQ(H(556), 1u);
            EXPECT_EQ(H(560), 0u);
            // Category 29 draws through list 0 alone, while category 30 uses list 1 for cascade 0.
            EXPECT_EQ(0, std::memcmp(&lists.leaves[0][0], &expected, 16));
        }
    }
}

} // namespace
