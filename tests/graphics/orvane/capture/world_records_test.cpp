// The world records of the phases "world" and "characters" from categories of a frame graph
// built in host memory: records, commands and header counters against values worked out by hand.
#include <array>
#include <cmath>
#include <functional>

#include "graphics/orvane/capture/capture.h"
#include "graphics/orvane/capture/world_fixture.h"
#include "graphics/orvane/settings.h"

namespace {

using namespace WorldTest;

using Words6 = std::array<std::uint32_t, 6>;
// These words follow the order position, lowest_semantic, next_semantic, format20, format7,
// format7_10_16 with the values the CachedMesh constructor stores, so a change there must be
// repeated here.
const Words6 MeshLayout{0x300, 0xC14, 0xC18, 0x140C, 0x718, 0x1010};

bool Same(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    return std::memcmp(a, b, n) == 0;
}
// A prepared slot is filled with 0xCD, so finding zeros proves that the capture wrote them rather
// than skipped the bytes.
bool Zero(const std::uint8_t* a, std::size_t n) {
    const std::vector<std::uint8_t> zeros(n, 0);
    return Same(a, zeros.data(), n);
}

// The tests share one pattern: fill entry bytes, name the entries with SetCategory, Prepare a
// context, run one capture function, then read counters by header offset and records by array
// offset. Prepare renews the header, slot and lists but leaves the frame graph and entries alone,
// so a test can change one input and capture again.
class WorldRecordsTest : public Frame {
public:
    // Entry n draws the mesh as its instance's own, with a bone palette of two matrices.
    void OwnWithPalette(std::uint32_t n) {
        // DrawnEntry comes first because the instance it stores at offset 16 is then replaced by
        // an address 296 bytes before the mesh. The mesh's own vertices are recorded for such an
        // entry (MeshVertices), not a Deformed range. Only offsets 6 to 47 are written, so
        // whatever a test stored from 48 on survives.
        DrawnEntry(n);
        EntryPut<std::uint16_t>(n, 6, 2);
        EntryPut<std::uint64_t>(n, 16, mesh.Address() - 296);
        EntryPut<std::uint64_t>(n, 24, mesh.Address() + 424 + 104);
        EntryPut<std::uint64_t>(n, 40, matrices.Address());
        mesh.record->skin = 0x9000;
        // Enough for 2,000 vertices at 16 bytes each, twice what the mesh holds, so the vertex
        // count is the smaller limit wherever the two are compared.
        mesh.record->skin_bytes = 16 * 2000;
    }
    // Two matrices of 48 bytes each, matching the count of 2 that OwnWithPalette stores at offset
    // 6.
    Object matrices{96, 5};
};

TEST_F(WorldRecordsTest, Branches) {
    // Branches need a stride of 16; the fixture's usual 32 is one of the refusals further down.
    mesh.Layout(16, 1000);
    Object branch{256, 3}, copies{4}, second{32, 9};
    // A fractional count on purpose: 2.5 is recorded as 3 copies, and 0.5 later as 1.
    copies.Put<float>(0, 2.5f);
    for (std::uint32_t n = 0; n < 2; ++n) {
        DrawnEntry(n);
        EntryPut(n, 48, Texture(44));
        EntryPut(n, 56, copies.Address());
        EntryPut(n, 64, branch.Address());
        EntryPut(n, 80, second.Address());
        EntryPut<std::uint32_t>(n, 88, 301);
    }
    SetCategory(28, {0, 1});
    Scene::Room room = Room(4);
    // One branch record fits, so the second, otherwise identical entry can only fail for lack of
    // room.
    room[15] = 1;
    Prepare(room);
    CaptureBranches(context);
    EXPECT_EQ(H(604), 1u);
    EXPECT_EQ(H(608), 1u); // the second found the room full
    // Lack of room is noted per room index as well as in the refusal counter; the other refusals
    // in this test concern bad input instead.
    EXPECT_EQ(context.missing[15], 1u);
    const std::uint8_t* r = Slot(context.arrays.branches);
    EXPECT_TRUE(Same(r, branch.At(0), 64));
    EXPECT_TRUE(Same(r + 64, branch.At(128), 64));
    EXPECT_EQ(At<std::uint64_t>(r, 128), Deformed);
    EXPECT_EQ(At<std::uint32_t>(r, 136), 16u);
    EXPECT_EQ(At<std::uint32_t>(r, 140), 3u);
    EXPECT_EQ(At<std::uint32_t>(r, 144), 44u);
    EXPECT_TRUE(Same(r + 148, branch.At(192), 8));
    EXPECT_TRUE(Same(r + 156, second.At(0), 20));
    const DrawCommand& c = lists.branches[0];
    // The copies are multiplied into the vertex count, 3 x 100 x 6 = 1800, while the instance
    // count stays 1.
    EXPECT_EQ(c.vertex_count, 3u * 100 * 6);
    EXPECT_EQ(c.instance_count, 1u);
    EXPECT_EQ(c.first_vertex, 0u);
    EXPECT_EQ(c.first_instance, 0u);

    // Fewer than two copies draw one; what the branch shader cannot read is not drawn.
    const std::function<void()> refusals[] = {
        [&] { mesh.record->stride = 32; },
        [&] { mesh.record->position = 0x700; },
        [&] { mesh.record->position = 0x304; },
        [&] { EntryPut<std::uint64_t>(0, 64, 0); },
        [&] { EntryPut<std::uint64_t>(0, 56, 0); },
        [&] { EntryPut<std::uint64_t>(0, 80, 0); },
    };
    // SetCategory appends to the item list and moves the category's first index to the new items,
    // so this replaces the earlier pair instead of adding to it.
    SetCategory(28, {0});
    copies.Put<float>(0, 0.5f);
    Prepare(Room(4));
    CaptureBranches(context);
    EXPECT_EQ(At<std::uint32_t>(Slot(context.arrays.branches), 140), 1u);
    // Each pass spoils one input of an entry that was just shown to draw, so the refusal can have
    // no other cause. Prepare zeroes the counters, which is why each pass expects exactly 1.
    for (const auto& refuse : refusals) {
        refuse();
        Prepare(Room(4));
        CaptureBranches(context);
        EXPECT_EQ(H(604), 0u);
        EXPECT_EQ(H(608), 1u);
        // All that a refusal can touch is put back here. A new case that changes another field
        // needs its own line, or it would make the cases after it pass for the wrong reason.
        mesh.record->stride = 16;
        mesh.record->position = 0x300;
        EntryPut(0, 56, copies.Address());
        EntryPut(0, 64, branch.Address());
        EntryPut(0, 80, second.Address());
    }
}

TEST_F(WorldRecordsTest, MetaballsWithTheirNeighbours) {
    Object block{384, 13}, matrix{48, 17};
    // Each row is a position and a radius. With radii of 1 the reach is 4 + 1 + 1 = 6: the second
    // at distance 5 is inside, the third at 20 is outside.
    const float places[3][4] = {{0, 0, 0, 1}, {5, 0, 0, 1}, {20, 0, 0, 1}};
    for (std::uint32_t n = 0; n < 3; ++n) {
        DrawnEntry(n);
        for (int k = 0; k < 4; ++k) {
            EntryPut<float>(n, 64 + 4 * k, places[n][k]);
        }
    }
    // Only the first has its block and matrix.
    EntryPut(0, 80, block.Address());
    EntryPut(0, 88, matrix.Address());
    EntryPut(0, 96, Texture(27));
    SetCategory(20, {0, 1, 2});
    CaptureMetaballs(context);
    // The two entries without blocks are refused as records, yet the second still appears as a
    // neighbour of the first, so neighbours are gathered from entries that are not drawn
    // themselves.
    EXPECT_EQ(H(644), 1u);
    EXPECT_EQ(H(656), 2u);
    const std::uint8_t* r = Slot(context.arrays.metaballs);
    EXPECT_TRUE(Same(r, block.At(0), 272));
    // One neighbour within 4 + both radii; the third is 20 away.
    EXPECT_EQ((At<std::array<float, 4>>(r, 272)), (std::array<float, 4>{5, 0, 0, 0.2f}));
    // A neighbour takes 16 bytes and the area ends at the count at 368, which makes six places;
    // the five unused ones must be cleared, not left with old slot bytes.
    EXPECT_TRUE(Zero(r + 288, 80));
    EXPECT_EQ(At<std::uint32_t>(r, 368), 1u);
    EXPECT_TRUE(Same(r + 372, block.At(372), 12));
    EXPECT_TRUE(Same(r + 384, matrix.At(0), 48));
    EXPECT_EQ(At<std::uint64_t>(r, 432), Deformed);
    // Without a palette both the skin address at 440 and the palette address at 448 are zero.
    EXPECT_TRUE(Zero(r + 440, 16));
    EXPECT_EQ(At<std::uint32_t>(r, 456), 32u);
    EXPECT_EQ(At<Words6>(r, 460), MeshLayout);
    EXPECT_EQ(At<std::uint32_t>(r, 484), 27u);
    EXPECT_TRUE(Zero(r + 488, 24));
    EXPECT_EQ(H(648), 1u);
    EXPECT_EQ(H(652), 0u);
    EXPECT_EQ(lists.metaballs[0][0].first_index, MeshFirst + PartFirst);

    // The game table's item count bounds the walk.
    fg.Put<std::uint32_t>(FrameGraph::TableBytes, 68 * 2);
    // The table holds 136 / 68 = 2 items, so the third entry is never visited: drawn and refused
    // together give 2, where the full walk gave 3.
    Prepare(Room(4));
    CaptureMetaballs(context);
    EXPECT_EQ(H(644) + H(656), 2u);

    // With a palette the command goes to the second list.
    fg.Put<std::uint32_t>(FrameGraph::TableBytes, 68 * 1000);
    // The block, matrix and position set at offset 64 and above are kept, so the same metaball is
    // captured again and only its geometry source changes.
    OwnWithPalette(0);
    Prepare(Room(16));
    CaptureMetaballs(context);
    ASSERT_EQ(H(644), 1u);
    EXPECT_EQ(H(652), 1u);
    // The palette's matrix count sits in the upper 16 bits and the stride in the lower 16: 2 and
    // 32 give 0x20020. Without a palette the word is the plain stride, as checked above.
    EXPECT_EQ(At<std::uint32_t>(r = Slot(context.arrays.metaballs), 456), (2u << 16) | 32);
    EXPECT_EQ(At<std::uint64_t>(r, 440), 0x9000u);
    EXPECT_EQ(At<std::uint64_t>(r, 448), SlotDevice + context.arrays.palette_rows);
}

TEST_F(WorldRecordsTest, GrassInstancesAndTheWavePhase) {
    // Grass is described by two objects: the draw entry holds the textures and shading blocks,
    // while a deferred entry, the partner, leads to the mesh and the job. They are matched by the
    // value 0x77, stored at offset 48 of the entry and 80 of the partner.
    Object job{320, 29}, partner{128}, first{160, 31}, second{64, 37};
    for (int k = 0; k < 16; ++k) {
        job.Put<float>(4 * k, static_cast<float>(k + 1));
    }
    job.Put<float>(268, 2.0f);
    // This number is halved for the record: 200 becomes 100 at record offset 280. That is why 1 is
    // refused below, since it would leave nothing to draw.
    job.Put<std::uint32_t>(272, 200);
    partner.Put<std::uint64_t>(56, mesh.Address());
    partner.Put<std::uint64_t>(80, 0x77);
    partner.Put<std::uint64_t>(88, job.Address());
    // The leading zero checks that an empty deferred entry is stepped over instead of being read
    // as an address.
    lists.deferred = {0, partner.Address()};
    EntryPut<std::uint64_t>(0, 48, 0x77);
    EntryPut(0, 56, Texture(51));
    EntryPut(0, 64, Texture(52));
    EntryPut(0, 72, first.Address());
    EntryPut(0, 80, second.Address());
    SetCategory(31, {0});
    // The view is the identity; the other matrix doubles x, y and z.
    for (int k = 0; k < 4; ++k) {
        // Floats 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, and they lie 20 bytes apart.
        fg.Put<float>(32 + 20 * k, 1.0f);
        fg.Put<float>(304 + 20 * k, k < 3 ? 2.0f : 1.0f);
    }
    fg.Put<float>(288, 10.0f);
    fg.Put<float>(4228, 0.25f);
    // The phase starts close to a full turn so that a single step has to wrap: 6 + 1 = 7, and 7 -
    // 6.2831855 is about 0.717.
    WavePhase() = 6.0f;

    CaptureGrass(context);
    ASSERT_EQ(H(580), 1u);
    EXPECT_EQ(H(588), 0u);
    EXPECT_EQ(H(584), 2u); // 100 in groups of 64
    const std::uint8_t* r = Slot(context.arrays.grass);
    EXPECT_TRUE(Same(r, job.At(0), 128));
    std::array<float, 16> doubled{};
    for (int k = 0; k < 16; ++k) {
        // The job's rows are multiplied from the left, so the scale acts on the first three values
        // of each row: 1 2 3 4 becomes 2 4 6 4.
        doubled[k] = static_cast<float>(k + 1) * (k % 4 < 3 ? 2.0f : 1.0f);
    }
    EXPECT_TRUE(Same(r + 128, job.At(0), 64));
    EXPECT_EQ((At<std::array<float, 16>>(r, 192)), doubled);
    EXPECT_TRUE(Same(r + 256, job.At(256), 16));
    EXPECT_EQ(At<std::uint64_t>(r, 272), MeshVertices);
    EXPECT_EQ(At<std::uint32_t>(r, 280), 100u);
    EXPECT_TRUE(Same(r + 284, job.At(280), 8));
    EXPECT_TRUE(Same(r + 292, job.At(292), 28));
    EXPECT_FLOAT_EQ(At<float>(r, 320), 1.0f / 50);
    EXPECT_EQ(At<float>(r, 324), 6.0f); // the phase this frame started with
    EXPECT_TRUE(Same(r + 336, first.At(0), 64));
    EXPECT_TRUE(Same(r + 400, first.At(128), 16));
    EXPECT_TRUE(Same(r + 416, second.At(0), 32));
    EXPECT_TRUE(Same(r + 448, first.At(144), 4));
    EXPECT_TRUE(Same(r + 452, second.At(32), 16));
    EXPECT_TRUE(Same(r + 468, second.At(48), 8));
    EXPECT_EQ(At<std::uint32_t>(r, 476), 51u);
    EXPECT_EQ(At<std::uint32_t>(r, 480), 52u);
    // Step 2 x 2.0 x 0.25 = 1, kept below one turn.
    EXPECT_NEAR(WavePhase(), 7.0f - 6.2831855f, 1e-5f);

    // A slow job keeps the phase out of its record and adds no step.
    job.Put<float>(268, 1.5f);
    Prepare(Room(4));
    lists.deferred = {partner.Address()}; // the frame's deferred entries start empty
    CaptureGrass(context);
    ASSERT_EQ(H(580), 1u);
    EXPECT_EQ(At<float>(Slot(context.arrays.grass), 324), 0.0f);
    EXPECT_NEAR(WavePhase(), 7.0f - 6.2831855f, 1e-5f);

    // The 1001 case fixes where the limit applies: halved it would be 500 and seem to fit, so the
    // unhalved number must be compared with the 1,000 vertices.
    const std::function<void()> refusals[] = {
        [&] { EntryPut<std::uint64_t>(0, 48, 0x78); }, // no partner
        [&] { job.Put<std::uint32_t>(272, 1); },
        [&] { job.Put<std::uint32_t>(272, 1001); }, // more than the vertices hold
        [&] { mesh.record->stride = 16; },
        [&] { images[At<std::uint64_t>(Entry(0), 56)] = 0; },
        [&] { EntryPut<std::uint64_t>(0, 80, 0); },
    };
    for (const auto& refuse : refusals) {
        refuse();
        Prepare(Room(4));
        // Without the partner every case would be refused for that reason alone, and the input
        // under test would prove nothing.
        lists.deferred = {partner.Address()};
        CaptureGrass(context);
        EXPECT_EQ(H(580), 0u);
        EXPECT_EQ(H(588), 1u);
        EntryPut<std::uint64_t>(0, 48, 0x77);
        EntryPut<std::uint64_t>(0, 80, second.Address());
        job.Put<std::uint32_t>(272, 200);
        mesh.record->stride = 32;
        // The texture keeps its address and only its image index was cleared, so restoring the
        // index in the table is enough.
        images[At<std::uint64_t>(Entry(0), 56)] = 51;
    }
}

TEST_F(WorldRecordsTest, Decals) {
    // The list is an array of 176-byte items: a matrix at 0, two texture addresses at 64 and 72, a
    // second 64-byte block at 80 and four floats at 144.
    Object list{176 * 3, 41};
    // Translation is in the last row, so the box's centre is at z = 10, and at z = -10 for the
    // other matrix.
    const float in_front[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1};
    const float behind[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -10, 1};
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::memcpy(list.bytes.data() + 176 * i, i == 2 ? behind : in_front, 64);
        const float values[4] = {1, 2, 3, 4};
        std::memcpy(list.bytes.data() + 176 * i + 144, values, 16);
        // Image 0 means no image yet. Texture makes a new object for each such request, so the
        // second item has a valid address whose lookup gives nothing.
        list.Put<std::uint64_t>(176 * i + 64, Texture(i == 1 ? 0 : 61));
        list.Put<std::uint64_t>(176 * i + 72, Texture(62));
    }
    fg.Put<std::uint64_t>(3104, list.Address());
    fg.Put<std::int32_t>(3112, 3);
    // The view and M96 are the identity; the projection puts z into w and halves z.
    const float projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 1, 0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        fg.Put<float>(32 + 20 * k, 1.0f);
        fg.Put<float>(96 + 20 * k, 1.0f);
    }
    // With row vectors the centre (0, 0, 10, 1) becomes (0, 0, 5, 10), the last row of the
    // expected product. The box behind gets w = -10, which is what marks it as behind the camera.
    std::memcpy(fg.bytes.data() + 160, projection, 64);

    CaptureDecals(context);
    EXPECT_EQ(H(628), 2u);
    EXPECT_EQ(H(632), 1u); // its texture is not converted yet
    const std::uint8_t* r = context.decals;
    EXPECT_TRUE(Same(r, list.At(0), 64));
    const std::array<float, 16> wp{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 1, 0, 0, 5, 10};
    EXPECT_EQ((At<std::array<float, 16>>(r, 64)), wp);
    float inverse[16];
    Invert(inverse, in_front);
    // For the last row of the inverse, t = (0, 0, -10, 1), the four values are 0.5, -0.5, -10 and
    // 1. The first two columns are thus halved and offset by the fourth, with the second one also
    // negated.
    for (int i = 0; i < 4; ++i) {
        const float* t = inverse + 4 * i; // M96 is the identity
        EXPECT_FLOAT_EQ(At<float>(r, 128 + 16 * i), 0.5f * (t[3] - t[0]));
        EXPECT_FLOAT_EQ(At<float>(r, 132 + 16 * i), -0.5f * (t[3] + t[1]));
        EXPECT_FLOAT_EQ(At<float>(r, 136 + 16 * i), t[2]);
        EXPECT_FLOAT_EQ(At<float>(r, 140 + 16 * i), t[3]);
    }
    EXPECT_TRUE(Same(r + 192, list.At(80), 64));
    // This is the box's third axis, normalised and negated. Float comparison treats -0 and 0 as
    // equal, so the signs of the zeros are not tested.
    EXPECT_EQ((At<std::array<float, 3>>(r, 256)), (std::array<float, 3>{-0.0f, -0.0f, -1.0f}));
    EXPECT_FLOAT_EQ(At<float>(r, 268), 0.9f);
    // The third of the four floats, 3, is not copied along with its neighbours.
    EXPECT_EQ((At<std::array<float, 3>>(r, 272)), (std::array<float, 3>{1, 2, 4}));
    EXPECT_EQ(At<std::uint32_t>(r, 284), 61u);
    EXPECT_EQ(At<std::uint32_t>(r, 288), 62u);
    // The one behind the camera keeps its record; its byte says so.
    EXPECT_TRUE(Same(r + 304, list.At(2 * 176), 64));
    // The list has one byte per record, not per game item: the refused item leaves no gap, so the
    // third item is record 1 and its 0 is the second byte.
    EXPECT_EQ(SceneRing::SlotLists(SceneRing::WritingSlot()).decals,
              (std::vector<std::uint8_t>{1, 0}));

    // A flat box has no facing: its axis stays 0 rather than becoming NaN.
    for (int k = 8; k < 12; ++k) {
        // Clearing floats 8 to 11 removes the third axis, whose length then is 0; dividing by it
        // would give NaN.
        list.Put<float>(4 * k, 0.0f);
    }
    fg.Put<std::int32_t>(3112, 1);
    Prepare(Room(4));
    CaptureDecals(context);
    ASSERT_EQ(H(628), 1u);
    EXPECT_EQ((At<std::array<float, 3>>(context.decals, 256)), (std::array<float, 3>{0, 0, 0}));

    // The count is the game's: negative draws nothing.
    fg.Put<std::int32_t>(3112, -5);
    // A fresh Prepare also has to leave the visibility bytes of the slot being written empty, or
    // the flags of the previous capture would outlive their records.
    Prepare(Room(4));
    CaptureDecals(context);
    EXPECT_EQ(H(628), 0u);
    EXPECT_TRUE(SceneRing::SlotLists(SceneRing::WritingSlot()).decals.empty());
}

// Entry 0 draws deformed vertices without a palette and entry 1 the mesh's own with one, so both
// forms of the record and of the pipeline index come from a single capture.
TEST_F(WorldRecordsTest, CharacterGlass) {
    Object block{320, 43}, second{128, 47};
    DrawnEntry(0);
    EntryPut(0, 56, block.Address());
    EntryPut(0, 64, second.Address());
    EntryPut<std::int32_t>(0, 52, 3);
    EntryPut(0, 72, Texture(71));
    EntryPut(0, 80, Texture(72));
    EntryPut(0, 88, Texture(73));
    OwnWithPalette(1);
    EntryPut(1, 56, block.Address());
    EntryPut(1, 64, second.Address());
    EntryPut<std::int32_t>(1, 52, 7);
    SetCategory(12, {0, 1});
    Prepare(Room(16));
    CaptureCharacterGlass(context);
    ASSERT_EQ(H(708), 2u);
    const std::uint8_t* r = Slot(context.arrays.character_glass);
    EXPECT_TRUE(Same(r, block.At(0), 320));
    EXPECT_TRUE(Same(r + 320, second.At(0), 112));
    EXPECT_EQ(At<std::uint64_t>(r, 432), Deformed);
    EXPECT_TRUE(Zero(r + 440, 16));
    EXPECT_EQ(At<std::uint32_t>(r, 456), 32u);
    EXPECT_EQ(At<std::uint32_t>(r, 460), 0u);
    // Sixteen words, 464 to 527, taken from the same function the enemy records use, so glass and
    // enemies must agree on the mesh layout.
    EXPECT_EQ((At<std::array<std::uint32_t, 16>>(r, 464)), EnemyLayout(mesh.Address()));
    EXPECT_EQ((At<std::array<std::uint32_t, 3>>(r, 528)), (std::array<std::uint32_t, 3>{71, 72, 73}));
    EXPECT_TRUE(Zero(r + 540, 20));
    const std::uint8_t* own = r + 560;
    EXPECT_EQ(At<std::uint64_t>(own, 432), MeshVertices);
    EXPECT_EQ(At<std::uint64_t>(own, 440), 0x9000u);
    EXPECT_EQ(At<std::uint32_t>(own, 456), (2u << 16) | 32);
    EXPECT_EQ(lists.glass_indices[0], 3u);
    // Sub-kinds 0 to 7 are used as they are without a palette and moved up by 8 with one, so 7
    // becomes 15. A sub-kind of 8 would run into the palette half, hence the refusal below.
    EXPECT_EQ(lists.glass_indices[1], 7u + 8);
    EXPECT_EQ(lists.glass[1].first_instance, 1u);
    EXPECT_EQ(lists.glass[1].first_index, MeshFirst + PartFirst);

    // A sub-kind past 7 and a missing block are not drawn; neither is a full room.
    EntryPut<std::int32_t>(0, 52, 8);
    EntryPut<std::uint64_t>(1, 64, 0);
    Prepare(Room(16));
    CaptureCharacterGlass(context);
    EXPECT_EQ(H(708), 0u);
    EXPECT_EQ(H(712), 2u);
    // Both faults are repaired first, so with space for one record the only refusal left is the
    // second entry's.
    EntryPut<std::int32_t>(0, 52, 0);
    EntryPut(1, 64, second.Address());
    Scene::Room room = Room(16);
    room[22] = 1;
    Prepare(room);
    CaptureCharacterGlass(context);
    EXPECT_EQ(H(708), 1u);
    EXPECT_EQ(H(712), 1u);
    EXPECT_EQ(context.missing[22], 1u);
}

// Two entries share one set of shading blocks and one mesh part of 300 indices, or 50 quads. Any
// difference between their records therefore comes from their order, the room or the palette.
class OutlineTest : public WorldRecordsTest {
public:
    void SetUp() override {
        WorldRecordsTest::SetUp();
        for (std::uint32_t n = 0; n < 2; ++n) {
            DrawnEntry(n);
            EntryPut(n, 48, first.Address());
            EntryPut(n, 56, second.Address());
            EntryPut(n, 64, third.Address());
        }
        SetCategory(11, {0, 1});
    }
    void TearDown() override {
        // The setting outlives a test, so it is switched off and the remembered value dropped
        // afterwards; otherwise later tests would capture in the faster form.
        Settings::Change([](Settings::Values& v) { v.experimental_speedups = false; });
        SettingsDetail::ForgetExperimentalSpeedups();
        WorldRecordsTest::TearDown();
    }
    const std::uint8_t* Record(std::uint32_t i) const {
        return Slot(context.arrays.outlines + 304 * std::uint64_t{i});
    }
    Object first{160, 53}, second{32, 59}, third{48, 67};
};

TEST_F(OutlineTest, RecordsAndTheQuadBudget) {
    Scene::Room room = Room(4);
    // The room counts quads, not records: the first part takes 50 of 80, and the second would need
    // 100 in all.
    room[11] = 80; // one part of 50 quads fits
    Prepare(room);
    CaptureOutlines(context);
    EXPECT_EQ(H(324), 1u);
    EXPECT_EQ(H(332), 50u);
    EXPECT_EQ(H(328), 1u);
    // The whole part's 50 quads are asked for, not just the 20 by which the room fell short.
    EXPECT_EQ(context.missing[11], 50u);
    const std::uint8_t* r = Record(0);
    EXPECT_TRUE(Same(r, first.At(0), 160));
    EXPECT_TRUE(Same(r + 160, second.At(0), 32));
    EXPECT_TRUE(Same(r + 192, third.At(0), 48));
    EXPECT_EQ(At<std::uint64_t>(r, 240), Deformed);
    EXPECT_EQ((At<std::array<std::uint32_t, 3>>(r, 248)),
              (std::array<std::uint32_t, 3>{32, 0x300, 0x140C}));
    EXPECT_EQ(At<float>(r, 260), 0.0f);
    EXPECT_TRUE(Zero(r + 264, 16));
    EXPECT_EQ(At<std::uint32_t>(r, 280), MeshFirst + PartFirst);
    EXPECT_EQ(At<std::uint32_t>(r, 284), 0u);
    EXPECT_EQ(At<std::uint64_t>(r, 288), 0u);
    const DrawCommand& c = lists.outlines[0];
    // Each quad takes 18 vertices, so 50 quads make 900.
    EXPECT_EQ(c.vertex_count, 18u * 50);
    EXPECT_EQ(c.first_vertex, 0u);
    EXPECT_EQ(c.first_instance, 0u);

    // The faster form draws from the record's first quad.
    Settings::Change([](Settings::Values& v) { v.experimental_speedups = true; });
    SettingsDetail::ForgetExperimentalSpeedups();
    Prepare(Room(200));
    CaptureOutlines(context);
    ASSERT_EQ(H(324), 2u);
    EXPECT_EQ(At<std::uint32_t>(Record(1), 284), 50u);
    // In this form the capture leaves the vertex count at 0 and sets only the start, 18 x 50 =
    // 900, and the record number.
    EXPECT_EQ(lists.outlines[1].vertex_count, 0u);
    EXPECT_EQ(lists.outlines[1].first_vertex, 18u * 50);
    EXPECT_EQ(lists.outlines[1].first_instance, 1u);
}

TEST_F(OutlineTest, InstanceCopiesAreMadeOncePerFrame) {
    OwnWithPalette(0);
    OwnWithPalette(1);
    Scene::Room room = Room(200);
    room[8] = 4000;
    Prepare(room);
    // Prepare starts from an empty context, so this address has to be set after it.
    context.blended = 0x4000'0000;
    CaptureOutlines(context);
    ASSERT_EQ(H(324), 2u);
    EXPECT_EQ(H(232), 1u);    // one blend job for the two draws of one palette
    EXPECT_EQ(H(236), 1000u); // min(skin bytes / 16, vertex count)
    const std::uint8_t* job = Slot(context.arrays.blend_jobs);
    const std::uint64_t rows = SlotDevice + context.arrays.palette_rows;
    EXPECT_EQ(At<std::uint64_t>(job, 0), MeshVertices);
    EXPECT_EQ(At<std::uint64_t>(job, 8), 0x9000u);
    EXPECT_EQ(At<std::uint64_t>(job, 16), rows);
    EXPECT_EQ(At<float>(job, 24), 2.0f);
    // In order: stride, position word, format20 word, vertex count and the first unit of the copy,
    // which is 0 for the first job.
    EXPECT_EQ((At<std::array<std::uint32_t, 5>>(job, 28)),
              (std::array<std::uint32_t, 5>{32, 0x300, 0x140C, 1000, 0}));
    for (std::uint32_t i = 0; i < 2; ++i) {
        // Both records point at the same copy, because they share vertices, skin and palette rows.
        EXPECT_EQ(At<std::uint64_t>(Record(i), 288), 0x4000'0000u) << i;
        EXPECT_EQ(At<float>(Record(i), 260), 2.0f);
        EXPECT_EQ(At<std::uint64_t>(Record(i), 264), 0x9000u);
        EXPECT_EQ(At<std::uint64_t>(Record(i), 272), rows);
    }

    // An entry of an older frame is made again, after the first copy's units.
    InstanceCopies::At(InstanceCopies::IndexOf(0x9000, rows)).frame ^= 1;
    const Palette palette{0x9000, rows, 2};
    // The first copy used 1,000 units of 32 bytes, so the new one starts 32,000 bytes on, at
    // 0x40007D00.
    EXPECT_EQ(InstanceCopy(context, *mesh.record, MeshVertices, palette, 2.0f, 32),
              0x4000'0000u + 32 * 1000);
    EXPECT_EQ(H(232), 2u);

    // Without a blended-vertex buffer no copy is made.
    context.blended = 0;
    // The coming Prepare uses frame 1 again, so a cached copy would still count as current and
    // hide the missing buffer.
    ClearInstanceCopyCache();
    Prepare(room);
    CaptureOutlines(context);
    EXPECT_EQ(H(232), 0u);
    EXPECT_EQ(At<std::uint64_t>(Record(0), 288), 0u);
}

// InstanceCopy needs a free job and enough units. Each shortage is noted separately, and a refusal
// must use up neither, which the last two checks confirm.
TEST_F(OutlineTest, RefusedCopiesAskForRoom) {
    const std::uint64_t rows = SlotDevice + 0x100;
    const Palette palette{0x9000, rows, 2};
    mesh.record->skin = 0x9000;
    mesh.record->skin_bytes = 16 * 2000;
    struct Case {
        // The middle case is one unit short of 1,000, yet the full 1,000 is requested. In the last
        // case both shortages are noted at once, so testing one must not cut the other short.
        std::uint32_t jobs, units, missing_jobs, missing_units;
    } cases[] = {{0, 4000, 1, 0}, {4, 999, 0, 1000}, {0, 0, 1, 1000}};
    for (const Case& c : cases) {
        // All cases run in the same frame, so without this the second would be answered by the
        // refusal remembered from the first.
        ClearInstanceCopyCache();
        Scene::Room room = Room(4);
        room[7] = c.jobs;
        room[8] = c.units;
        Prepare(room);
        context.blended = 0x4000'0000;
        EXPECT_EQ(InstanceCopy(context, *mesh.record, MeshVertices, palette, 2.0f, 32), 0u);
        // The refusal is remembered for the frame: asked again, nothing more is counted.
        EXPECT_EQ(InstanceCopy(context, *mesh.record, MeshVertices, palette, 2.0f, 32), 0u);
        EXPECT_EQ(H(240), 1u);
        EXPECT_EQ(context.missing[7], c.missing_jobs);
        EXPECT_EQ(context.missing[8], c.missing_units);
        EXPECT_EQ(H(232), 0u);
        EXPECT_EQ(H(236), 0u);
    }
}

// Effects come from sorted lists in the frame graph instead of categories. The four entries share
// their blocks and differ in their textures, 100 + n and 110 + n, by which the tests recognise a
// record's entry.
class EffectTest : public WorldRecordsTest {
public:
    void SetUp() override {
        WorldRecordsTest::SetUp();
        for (std::uint32_t n = 1; n <= 4; ++n) {
            DrawnEntry(n);
            EntryPut(n, 88, block.Address());
            EntryPut(n, 96, constants.Address());
            EntryPut(n, 48, Texture(100 + n));
            EntryPut(n, 80, Texture(110 + n));
            EntryPut<std::uint8_t>(n, 104, 3);
            EntryPut<std::uint8_t>(n, 106, 0x40);
        }
        EntryPut<std::uint64_t>(3, 88, 0); // cannot be drawn
        constants.Put<std::uint32_t>(20, 16);
        // List 0: (reference, kind, a, b).
        Item(list0, Reference(1), 0, 5, 2);
        Item(list0, Reference(2), 0, 5, 1);
        Item(list0, 0x12345678, 0, 9, 0);
        Item(list0, Reference(3), 0, 1, 0);
        Item(list2, Reference(4), 0, 0, 0);
        SetList(0, list0);
        SetList(2, list2);
        context.header.room = context.room;
        // Deliberately above the limit of 1,024 that the record must show. A test that calls
        // Prepare again loses this value.
        SetField<std::uint32_t>(context.header, 716, 5000);
    }
    static std::uint32_t Reference(std::uint32_t n) {
        // The high bits mark a draw entry and the low ones hold the item number, four per entry as
        // in SetCategory: entry 2 gives 0x68000008.
        return 0x68000000u | (4 * n);
    }
    static void Item(std::vector<std::uint8_t>& list, std::uint32_t reference, std::uint8_t kind,
                     std::uint16_t a, std::uint16_t b) {
        const std::size_t at = list.size();
        // An item is 12 bytes; growing the vector zeroes the ones no field covers.
        list.resize(at + 12);
        PutAt(list.data(), at, reference);
        PutAt(list.data(), at + 4, kind);
        PutAt(list.data(), at + 6, a);
        PutAt(list.data(), at + 8, b);
    }
    void SetList(std::uint32_t n, const std::vector<std::uint8_t>& list) {
        // The list is given by its start and end addresses, so it must not grow after this call:
        // the vector could move and leave both stale.
        fg.Put<std::uint64_t>(3416 + 32 * n, Address(list.data()));
        fg.Put<std::uint64_t>(3424 + 32 * n, Address(list.data() + list.size()));
    }
    std::vector<std::uint8_t> list0, list2;
    Object block{416, 71}, constants{288, 73};
};

TEST_F(EffectTest, SortedListsBecomeRecordsAndRuns) {
    CaptureEffectDraws(context);
    // Of five items three are drawn, one lacks its block and one is no draw entry; the last two
    // have counters of their own.
    ASSERT_EQ(H(848), 3u);
    EXPECT_EQ(H(856), 1u); // the entry without its block
    EXPECT_EQ(H(860), 1u); // not a draw-entry reference
    // One bit per list, so lists 0 and 2 set bits 0 and 2.
    EXPECT_EQ(H(864), 0b101u);
    EXPECT_EQ(H(868), 0b101u);
    // Visited by b, largest first: entry 2 (b 1), entry 1 (b 2, carried down to 1), then list 2.
    EXPECT_EQ(lists.effects[0].first_instance, 0u);
    const std::uint8_t* r = Slot(context.arrays.effect_draws);
    EXPECT_EQ(At<std::uint32_t>(r, 756), 102u);
    EXPECT_EQ(At<std::uint32_t>(r + 784, 756), 101u);
    EXPECT_EQ(At<std::uint32_t>(r + 2 * 784, 756), 104u);
    EXPECT_TRUE(Same(r, block.At(0), 416));
    EXPECT_TRUE(Same(r + 416, constants.At(0), 272));
    EXPECT_EQ(At<std::uint32_t>(r, 688), 1024u); // the point lights, at most 1,024
    // Bytes 272 to 275 of the constants are left out: their place in the record, 688, holds the
    // light count, and the copy resumes after it.
    EXPECT_TRUE(Same(r + 692, constants.At(276), 12));
    EXPECT_EQ(At<std::uint64_t>(r, 704), Deformed);
    EXPECT_TRUE(Zero(r + 712, 16));
    EXPECT_EQ(At<std::uint32_t>(r, 728), 32u);
    EXPECT_EQ(At<Words6>(r, 732), MeshLayout);
    EXPECT_EQ((At<std::array<std::uint32_t, 5>>(r, 756)),
              (std::array<std::uint32_t, 5>{102, 0, 0, 0, 112}));
    EXPECT_EQ(lists.effects[2].first_index, MeshFirst + PartFirst);
    // Two runs: list 0's two records, then list 2's.
    ASSERT_EQ(H(852), 2u);
    const EffectRun& a = lists.effect_runs[0];
    const EffectRun& b = lists.effect_runs[1];
    EXPECT_EQ((std::array<std::uint32_t, 6>{a.list, a.sub_kind, a.shifted, a.palette, a.first,
                                            a.count}),
              (std::array<std::uint32_t, 6>{0, 3, 2, 0, 0, 2}));
    // A run starts at a record number counted across all lists, so list 2 begins at 2, after the
    // two records of list 0. The change of list alone splits the run, since sub-kind, shift and
    // palette are equal.
    EXPECT_EQ((std::array<std::uint32_t, 6>{b.list, b.sub_kind, b.shifted, b.palette, b.first,
                                            b.count}),
              (std::array<std::uint32_t, 6>{2, 3, 2, 0, 2, 1}));
}

TEST_F(EffectTest, BoundsAndRoom) {
    // The game table holds two items: the rest of list 0 is dropped, unsorted.
    fg.Put<std::uint32_t>(FrameGraph::TableBytes, 68 * 2);
    CaptureEffectDraws(context);
    EXPECT_EQ(H(848), 3u);
    // The two dropped items count as refused. The one with the bad reference is among them and is
    // never examined, so the counter for bad references stays 0.
    EXPECT_EQ(H(856), 2u);
    EXPECT_EQ(H(860), 0u);

    // A sub-kind past 7 reads as 0 and starts its own run.
    fg.Put<std::uint32_t>(FrameGraph::TableBytes, 68 * 1000);
    EntryPut<std::uint8_t>(1, 104, 8);
    Scene::Room room = Room(4);
    room[18] = 2;
    Prepare(room);
    CaptureEffectDraws(context);
    EXPECT_EQ(H(848), 2u);
    EXPECT_EQ(H(856), 2u); // entry 3, and list 2's that found no room
    EXPECT_EQ(context.missing[18], 1u);
    // Both records come from list 0, but their sub-kinds are 3 and 0, so they cannot share a run.
    EXPECT_EQ(H(852), 2u);
    EXPECT_EQ(lists.effect_runs[1].sub_kind, 0u);
}

TEST_F(WorldRecordsTest, WaterDraws) {
    Object block{608, 79}, second{512, 83}, environment{112 * 3};
    DrawnEntry(0);
    EntryPut(0, 96, block.Address());
    EntryPut(0, 104, second.Address());
    // These are the entry offsets in the order the record stores the textures, which differs from
    // their order in memory: the record must read 81 to 86 in sequence.
    const std::uint64_t offsets[] = {48, 72, 80, 88, 56, 64};
    for (std::uint32_t t = 0; t < 6; ++t) {
        EntryPut(0, offsets[t], Texture(81 + t));
    }
    DrawnEntry(1); // without its blocks
    SetCategory(32, {0, 1});
    fg.Put<std::uint32_t>(4232, 7);
    for (std::uint32_t i = 0; i < 32; ++i) {
        fg.bytes[4240 + i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    // The heaviest entry with a cube texture: the third.
    const std::uint64_t cube_a = Texture(0), cube_b = Texture(0);
    cubes[cube_a] = 91;
    cubes[cube_b] = 92;
    // The first item has the greatest weight but no cube texture, so it must be passed over; of
    // the other two, 0.7 beats 0.5 and image 92 is recorded.
    environment.Put<float>(88, 9.0f);
    environment.Put<std::uint64_t>(112 + 64, cube_a);
    environment.Put<float>(112 + 88, 0.5f);
    environment.Put<std::uint64_t>(224 + 64, cube_b);
    environment.Put<float>(224 + 88, 0.7f);
    fg.Put<std::uint64_t>(3200, environment.Address());
    fg.Put<std::int32_t>(3208, 3);
    SetField<std::uint32_t>(context.header, 716, 3);

    CaptureWaterDraws(context);
    ASSERT_EQ(H(872), 1u);
    EXPECT_EQ(H(876), 1u);
    const std::uint8_t* r = Slot(context.arrays.water_draws);
    EXPECT_TRUE(Same(r, block.At(0), 608));
    // The second block keeps its own layout from record offset 608 on, with some parts replaced in
    // place: the light count stands at 608 + 252 and the frame graph's 32 bytes at 608 + 464. The
    // pieces copied around them must keep their offsets.
    EXPECT_TRUE(Same(r + 608, second.At(0), 252));
    EXPECT_EQ(At<std::uint32_t>(r, 860), 3u);
    EXPECT_TRUE(Same(r + 864, second.At(256), 204));
    EXPECT_EQ(At<std::uint32_t>(r, 1068), 2u);
    EXPECT_TRUE(Same(r + 1072, fg.At(4240), 32));
    EXPECT_TRUE(Same(r + 1104, second.At(496), 16));
    EXPECT_EQ(At<std::uint64_t>(r, 1120), Deformed);
    EXPECT_TRUE(Zero(r + 1128, 16));
    EXPECT_EQ(At<std::uint32_t>(r, 1144), 32u);
    EXPECT_EQ(At<Words6>(r, 1148), MeshLayout);
    EXPECT_EQ((At<std::array<std::uint32_t, 6>>(r, 1172)),
              (std::array<std::uint32_t, 6>{81, 82, 83, 84, 85, 86}));
    EXPECT_EQ(At<std::uint32_t>(r, 1196), 92u);
    const DrawIndexedCommand& c = lists.water[0];
    EXPECT_EQ(c.index_count, PartCount);
    EXPECT_EQ(c.first_index, MeshFirst + PartFirst);
    EXPECT_EQ(c.first_instance, 0u);
}

} // namespace

namespace {

// The records reach a published slot through the frame-graph and screen hooks.
class WorldThroughTheHooks : public WorldRecordsTest {
public:
    void SetUp() override {
        WorldRecordsTest::SetUp();
        // An installer test before may have left the base of an image that is gone.
        Capture::SetGame(0);
        // The ring is shared by all tests, so it is emptied before these slots are handed to it.
        SceneRing::ResetForTests();
        for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
            slots[i].assign(SceneRing::RoomBytes(Room(8)), 0xAB);
            // Each slot gets its own device address, and its memory is sized for the same Room(8)
            // the ring is told about. The test later works out array offsets from that room too.
            SceneRing::SetRoom(i, {Address(slots[i].data()), SlotDevice * (i + 1), Room(8)});
        }
    }
    void TearDown() override {
        // An open capture is ended and the ring emptied before the slot vectors are destroyed,
        // since the ring holds their raw addresses.
        SceneRing::FinishCapture();
        SceneRing::ResetForTests();
        WorldRecordsTest::TearDown();
    }
    std::vector<std::uint8_t> slots[SceneRing::SlotCount];
    Object renderer{40960};
};

TEST_F(WorldThroughTheHooks, EnemiesWaterAndGlassReachTheSlot) {
    Object first{272, 11}, second{608, 23}, block{608, 31}, glass{320, 37};
    DrawnEntry(0); // an enemy of the full kind
    EntryPut(0, EnemyEntry::FirstBlock, first.Address());
    EntryPut(0, EnemyEntry::SecondBlock, second.Address());
    DrawnEntry(1); // water
    EntryPut(1, 96, block.Address());
    EntryPut(1, 104, second.Address());
    DrawnEntry(2); // character glass
    EntryPut(2, 56, glass.Address());
    EntryPut(2, 64, second.Address());
    SetCategory(27, {0});
    SetCategory(32, {1});
    SetCategory(12, {2});

    // The slot is taken only after both hooks have run, in this order, as in a game frame.
    Capture::CaptureFrame(renderer.Address(), fg.Address());
    Capture::CaptureScreen();
    SceneRing::Packet packet;
    ASSERT_TRUE(SceneRing::TakeReady(0, packet));
    const auto& h = *reinterpret_cast<const Scene::Header*>(packet.host);
    const auto* base = reinterpret_cast<const std::uint8_t*>(packet.host);
    // Offsets depend on the room, so this must be the room given to the ring in SetUp.
    const Scene::Arrays a = Scene::ArraysOf(Room(8));
    EXPECT_EQ(Field<std::uint32_t>(h, 660), 1u);
    EXPECT_EQ(Field<std::uint32_t>(h, 664), 1u);
    EXPECT_EQ(Field<std::uint32_t>(h, 872), 1u);
    EXPECT_EQ(Field<std::uint32_t>(h, 708), 1u);
    EXPECT_TRUE(Same(base + a.enemies, first.At(0), 272));
    EXPECT_TRUE(Same(base + a.water_draws, block.At(0), 608));
    EXPECT_TRUE(Same(base + a.character_glass, glass.At(0), 320));
    // Here the commands are read from the slot itself, while the other tests look at the host
    // lists, so this also covers their copy into the published slot.
    for (const std::uint64_t at : {a.enemy_commands, a.water_commands, a.character_glass_commands}) {
        const auto command = At<DrawIndexedCommand>(base, at);
        EXPECT_EQ(command.index_count, PartCount);
        EXPECT_EQ(command.first_index, MeshFirst + PartFirst);
        EXPECT_EQ(command.first_instance, 0u);
    }
    // The glass entry's sub-kind was never set and it has no palette, so its index is 0 + 0.
    EXPECT_EQ(At<std::uint32_t>(base, a.character_glass_indices), 0u);
    SceneRing::Release(packet.slot);
}

} // namespace
