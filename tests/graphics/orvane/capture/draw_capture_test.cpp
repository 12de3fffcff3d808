// The world draws of a frame: draw entries, meshes, materials and texture objects built in host
// memory as the game lays them out, captured into a small slot whose records, lists and header
// counters are compared with values worked out by hand.
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/capture/capture.h"
#include "graphics/orvane/capture/capture_context.h"
#include "graphics/orvane/capture/capture_phases.h"
#include "graphics/orvane/capture/character_records.h"
#include "graphics/orvane/capture/draw_capture.h"
#include "graphics/orvane/capture/world_fixture.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"

namespace {

using namespace Orvane;
using namespace Orvane::Capture;

using WorldTest::Address;
using WorldTest::At;
using WorldTest::CachedMesh;
using WorldTest::Object;
using WorldTest::PutAt;
using WorldTest::SlotDevice;

// Room per kind of record, by the index that context.missing also uses: 0 draws, 2 materials, 3
// layers, 4 palette rows, 5 copied records and decals, 16 glass materials, 17 changing textures.
// The counts are small so that a test can fill a kind with a few captures; a test that needs more
// raises one entry and calls Prepare again.
Scene::Room SmallRoom() {
    Scene::Room room{};
    room[0] = 8;
    room[2] = 4;
    room[3] = 2;
    room[4] = 12;
    room[5] = 2;
    room[16] = 1;
    room[17] = 2;
    return room;
}

// Finds a descriptor by category, since its position in DrawDescriptors need not equal the
// category. An unknown category throws, which ends the test instead of capturing with the wrong
// layout.
const DrawDescriptor& Descriptor(std::int64_t category) {
    for (const auto& d : DrawDescriptors) {
        if (d.category == category) {
            return d;
        }
    }
    throw std::logic_error("no descriptor");
}

class DrawCaptureTest : public ::testing::Test {
public:
    void SetUp() override {
        // The palette cache outlives a single test, so it is emptied before the first context is
        // opened.
        ClearPaletteCache();
        Prepare(SmallRoom());
        // No deformed vertices until a test hands out ranges.
        DeformersDetail::StartWithoutDevice(0);

        // An entry of its mesh's own instance, with a constant block and a material.
        for (int k = 0; k < 16; ++k) {
            // Rows 4 to 7: w of every point is 1.
            constants.Put<float>(64 + 4 * k, k % 5 == 0 ? 1.0f : 0.0f);
        }
        // The plain material's alpha. It is set to 1 so that the block's filler bytes do not
        // decide between an opaque and a translucent list.
        material.Put<float>(112, 1.0f);
        // A nonzero word at 30 makes the part drawable. Its indices start at 100 + 20 = 120 within
        // the mesh and number 300; the words at 32 and 64 are added together.
        part.Put<std::uint16_t>(30, 1);
        part.Put<std::uint32_t>(32, 100);
        part.Put<std::uint32_t>(64, 20);
        part.Put<std::uint32_t>(68, 300);
    }
    // The deformers' state is global, so the ranges a test handed out are withdrawn before the
    // next test starts.
    void TearDown() override {
        DeformersDetail::StartWithoutDevice(0);
    }

    // Starts a new frame: counters, lists and slot begin afresh while the entry, part, mesh and
    // blocks keep their contents. The frame number is static and rises on each call, so a palette
    // remembered in one frame cannot pass as copied in a later one, even across tests.
    void Prepare(const Scene::Room& room) {
        WorldTest::OpenContext(context, slot, room, ++frame);
        // No texture in these tests has the index 77, so it can be recognised in a material
        // record's environment word.
        context.environmentImage = 77;
        // A list has to hold one command per draw plus the extra commands that culling makes when
        // it splits a draw, and these are limited by the draw room as well, hence twice room[0].
        for (auto& list : lists.draws) {
            list.assign(2 * std::size_t{room[0]}, {});
        }
        // Runs parallel to the draw lists: the class at a position belongs to the command at the
        // same position, so both need the same length.
        for (auto& list : lists.depth_classes) {
            list.assign(2 * std::size_t{room[0]}, 0);
        }
        lists.changing_textures.assign(room[17], 0);
        context.lists = &lists;
    }

    // The entry for a descriptor: its constant block, material and the mesh part.
    Object& Entry(const DrawDescriptor& d, std::uint32_t entry_flags = 4) {
        // Zeroing first removes the textures, palette and flags of an earlier use. Textures must
        // therefore be added after Entry, not before.
        entry.bytes.assign(256, 0);
        entry.Put<std::uint64_t>(8, part.Address());
        // This instance address makes the mesh count as the instance's own, so its vertices are
        // used as they are. A test that wants deformed vertices points the word at 16 to another
        // instance.
        entry.Put<std::uint64_t>(16, mesh.Address() - 296);
        entry.Put<std::uint64_t>(32, mesh.Address() + 392);
        // Written before the constant block's address, because for category 23 that address lies
        // at 48 too and has to replace the flags. Flags passed for that category have no effect.
        entry.Put<std::uint32_t>(48, entry_flags);
        entry.Put<std::uint64_t>(static_cast<std::size_t>(d.constants), constants.Address());
        // A negative offset marks a kind whose entries carry no material.
        if (d.material >= 0) {
            entry.Put<std::uint64_t>(static_cast<std::size_t>(d.material), material.Address());
        }
        return entry;
    }
    void Capture(const DrawDescriptor& d) {
        CaptureDraw(context, entry.Address(), d);
    }

    // Reads a header counter. Those used most: 156 draws written, 168 entries refused, 160 indices
    // culled, 164 extra commands, 216 palette rows, 292 and 296 decals written and refused, 300
    // and 304 materials, 308 and 312 copied records, 576 layers, 636 and 640 glass, 720 changing
    // textures.
    std::uint32_t H(std::size_t offset) const {
        return Field<std::uint32_t>(context.header, offset);
    }
    // The list lengths are consecutive words from 336, one for each of the 14 lists.
    std::uint32_t ListLength(std::uint32_t list) const {
        return H(336 + 4 * list);
    }
    // Takes an index counted from 0. The record numbers stored inside a draw, at 204 and 220,
    // count from 1, with 0 for none, so draw word 220 holding 1 means MaterialAt(0).
    const std::uint8_t* Draw(std::uint32_t index) const {
        return slot.data() + context.arrays.draws + 224 * std::size_t{index};
    }
    const std::uint8_t* MaterialAt(std::uint32_t index) const {
        return slot.data() + context.arrays.materials + 224 * std::size_t{index};
    }
    // Layer records are 352 bytes: up to 320 bytes of constants, then eight words from 320 for
    // texture indices. Bytes the capture leaves alone are expected to read 0xCD.
    const std::uint8_t* Layer(std::uint32_t index) const {
        return slot.data() + context.arrays.layer_materials + 352 * std::size_t{index};
    }
    // The texture object at `offset` of the entry, known to the streamer as `image`.
    Object& Texture(std::size_t offset, std::uint32_t image) {
        // Each texture is allocated on its own because entries and index tables hold its address,
        // which must not move when the vector grows.
        textures.push_back(std::make_unique<Object>(256));
        entry.Put<std::uint64_t>(offset, textures.back()->Address());
        // An image of 0 leaves the object out of the table, which stands for a texture that has
        // not been converted yet.
        if (image != 0) {
            images[textures.back()->Address()] = image;
        }
        return *textures.back();
    }

    inline static std::uint64_t frame = 100;
    Context context{};
    ScratchLists lists;
    std::vector<std::uint8_t> slot;
    CachedMesh mesh;
    Object entry{256};
    Object part{128};
    Object constants{512, 1};
    Object material{640, 7};
    std::vector<std::unique_ptr<Object>> textures;
    TextureTest::Indices images{false};
    // Cube textures have a table of their own, so an object entered here is not found as a flat
    // image.
    TextureTest::Indices cubes{true};
    // Another instance than the mesh's own.
    Object instance{512};
};

TEST_F(DrawCaptureTest, ADrawWithoutMaterialLandsInListZeroWithDefaultRows) {
    const DrawDescriptor& d = Descriptor(23); // constant block only, no flags
    Entry(d);
    Capture(d);

    // One entry taken and none refused; the 64-bit counter at 144 and the word at 152 both add up
    // the indices drawn.
    ASSERT_EQ(H(156), 1u);
    EXPECT_EQ(H(168), 0u);
    EXPECT_EQ(Field<std::uint64_t>(context.header, 144), 300u);
    EXPECT_EQ(H(152), 300u);
    const std::uint8_t* r = Draw(0);
    EXPECT_EQ(std::memcmp(r, constants.bytes.data(), 128), 0);
    // With no material to copy from, the two rows at 128 and 144 take fixed values.
    const float first_row[4] = {1, 1, 1, 1};
    const float second_row[4] = {0, 0, 1, 1};
    EXPECT_EQ(std::memcmp(r + 128, first_row, 16), 0);
    EXPECT_EQ(std::memcmp(r + 144, second_row, 16), 0);
    EXPECT_EQ(At<std::uint64_t>(r, 160), 0x5000'0000u);
    EXPECT_EQ(At<std::uint32_t>(r, 168), 32u) << "no compact-layout bit without the setting";
    // The words at 172, 176, 208, 212 and 216 are the mesh record's position, lowest semantic,
    // format20, format7 and format7_10_16, the same values that the layout test at the end
    // combines.
    EXPECT_EQ(At<std::uint32_t>(r, 172), 0x300u);
    EXPECT_EQ(At<std::uint32_t>(r, 176), 0xC14u);
    EXPECT_EQ(At<std::uint32_t>(r, 180), 0u);
    EXPECT_EQ(At<std::uint64_t>(r, 184), 0u);
    EXPECT_EQ(At<std::uint64_t>(r, 192), 0u);
    EXPECT_EQ(At<std::uint32_t>(r, 200), 0u);
    EXPECT_EQ(At<std::uint32_t>(r, 204), 0u);
    EXPECT_EQ(At<std::uint32_t>(r, 208), 0x140Cu);
    EXPECT_EQ(At<std::uint32_t>(r, 212), 0x718u);
    EXPECT_EQ(At<std::uint32_t>(r, 216), 0x1010u);
    EXPECT_EQ(At<std::uint32_t>(r, 220), 0u);

    ASSERT_EQ(ListLength(0), 1u);
    const DrawIndexedCommand& c = lists.draws[0][0];
    EXPECT_EQ(c.index_count, 300u);
    EXPECT_EQ(c.instance_count, 1u);
    // 1000 is where this mesh's indices begin; the part adds 100 + 20.
    EXPECT_EQ(c.first_index, 1000u + 120u);
    EXPECT_EQ(c.vertex_offset, 0);
    EXPECT_EQ(c.first_instance, 0u);
    // Rows 4 to 7 give every corner a w of 1: 32 classes per doubling from 0.125.
    EXPECT_EQ(lists.depth_classes[0][0], 96u);
    for (std::uint32_t list = 1; list < 14; ++list) {
        EXPECT_EQ(ListLength(list), 0u) << list;
    }
}

TEST_F(DrawCaptureTest, MissingInputsAndPartsPastTheMeshAreNotDrawn) {
    const DrawDescriptor& d = Descriptor(17);
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and get the fixture as their
        // argument. In the wrapping case 0xFFFFFFF0 + 100 becomes 84 in 32 bits, and 84 + 300
        // would look like a valid range, so the bound has to hold without the wrap.
        void (*spoil)(DrawCaptureTest&);
    };
    const Case cases[] = {
        {"no part", [](DrawCaptureTest& t) { t.entry.Put<std::uint64_t>(8, 0); }},
        {"no mesh", [](DrawCaptureTest& t) { t.entry.Put<std::uint64_t>(32, 0); }},
        {"no constant block", [](DrawCaptureTest& t) { t.entry.Put<std::uint64_t>(56, 0); }},
        {"part not drawable", [](DrawCaptureTest& t) { t.part.Put<std::uint16_t>(30, 0); }},
        {"mesh not uploaded", [](DrawCaptureTest& t) { t.mesh.record->ready.store(0); }},
        {"part past the indices", [](DrawCaptureTest& t) { t.part.Put<std::uint32_t>(68, 2881); }},
        {"first index wraps", [](DrawCaptureTest& t) { t.part.Put<std::uint32_t>(64, 0xFFFFFFF0); }},
        {"foreign palette owner",
         [](DrawCaptureTest& t) {
             // A skin with a palette of two matrices, but the owner at 24 is not the address 528
             // bytes into the mesh that belongs to it.
             t.mesh.record->skin = 0x9000;
             t.entry.Put<std::uint16_t>(6, 2);
             t.entry.Put<std::uint64_t>(24, t.mesh.Address() + 8);
         }},
        {"palette without count",
         [](DrawCaptureTest& t) {
             // The owner is right here; the matrix count at 6 is still 0 from Entry.
             t.mesh.record->skin = 0x9000;
             t.entry.Put<std::uint64_t>(24, t.mesh.Address() + 528);
         }},
        {"skin without palette owner", [](DrawCaptureTest& t) { t.mesh.record->skin = 0x9000; }},
        {"palette without matrices",
         [](DrawCaptureTest& t) {
             // Count and owner are right here; the address of the matrices at 40 is still 0.
             t.mesh.record->skin = 0x9000;
             t.entry.Put<std::uint16_t>(6, 2);
             t.entry.Put<std::uint64_t>(24, t.mesh.Address() + 528);
         }},
        {"list from the entry without material", nullptr},
    };
    std::uint32_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Entry rebuilds the entry alone. The mesh record and the part keep what the previous case
        // spoiled, so they are put back by hand, and each case then fails for its own reason.
        Entry(d);
        mesh.record->ready.store(1);
        mesh.record->skin = 0;
        part.Put<std::uint32_t>(64, 20);
        part.Put<std::uint16_t>(30, 1);
        part.Put<std::uint32_t>(68, 300);
        if (c.spoil != nullptr) {
            c.spoil(*this);
            Capture(d);
        } else {
            // Flags of 2 would send category 10 to list 12, so the cleared material address is
            // what gets this entry refused.
            const DrawDescriptor& from_entry = Descriptor(10);
            Entry(from_entry, 2);
            entry.Put<std::uint64_t>(64, 0);
            CaptureDraw(context, entry.Address(), from_entry);
        }
        // The counter must rise by exactly one per case, which points to the case at fault through
        // the trace.
        EXPECT_EQ(H(168), ++refused);
    }
    EXPECT_EQ(H(156), 0u);
    // context.missing counts what did not fit. Bad input raises the refusal counter at 168 but
    // leaves these at zero.
    EXPECT_EQ(context.missing, Scene::Room{}) << "no refusal for lack of room";
    mesh.record->skin = 0;

    // The part's last index at the mesh's last: drawn.
    part.Put<std::uint32_t>(68, 2880);
    // 100 + 20 + 2880 = 3000, the number of indices in the mesh. The count of 2881 used above
    // reaches one past it.
    Entry(d);
    Capture(d);
    EXPECT_EQ(H(156), 1u);
}

TEST_F(DrawCaptureTest, AFullDrawRoomRefusesEveryFurtherEntry) {
    Scene::Room room = SmallRoom();
    room[0] = 2;
    Prepare(room);
    const DrawDescriptor& d = Descriptor(23);
    Entry(d);
    // Five captures into a room of two: two records and three refusals. The refused entries must
    // not leave a command in a list either, as it would name a record that was never written.
    for (int i = 0; i < 5; ++i) {
        Capture(d);
    }
    EXPECT_EQ(H(156), 2u);
    EXPECT_EQ(H(168), 3u);
    EXPECT_EQ(context.missing[0], 3u);
    EXPECT_EQ(ListLength(0), 2u);
    // first_instance carries the index of the draw's record, which is how a command finds its
    // record.
    EXPECT_EQ(lists.draws[0][1].first_instance, 1u);
}

TEST_F(DrawCaptureTest, DeformedDrawsUseTheDeformersOutputOrAreLeftOut) {
    const DrawDescriptor& d = Descriptor(23);
    // Without a deformed range the draw is left out. Its refusal goes to the counter at 212 and
    // not to 168, so the two causes can be told apart.
    Entry(d).Put<std::uint64_t>(16, instance.Address()); // the mesh is not the instance's own
    Capture(d);
    EXPECT_EQ(H(212), 1u) << "no deformed vertices yet";
    EXPECT_EQ(H(168), 0u) << "counted as a missing deformer only";
    EXPECT_EQ(H(156), 0u);

    // Gives the deformers a base address to hand out ranges from. The first range starts at the
    // base itself, so that address replaces the mesh's own vertices at word 160.
    DeformersDetail::StartWithoutDevice(0xDEF0'0000);
    Capture(d);
    EXPECT_EQ(H(208), 1u);
    ASSERT_EQ(H(156), 1u);
    EXPECT_EQ(At<std::uint64_t>(Draw(0), 160), 0xDEF0'0000u);
    EXPECT_EQ(At<std::uint32_t>(Draw(0), 200), 0u);
}

TEST_F(DrawCaptureTest, MaterialRecordsAndTheirLists) {
    Scene::Room room = SmallRoom();
    // One material per case below; the capture after the loop then meets a full room.
    room[2] = 5;
    Prepare(room);
    const DrawDescriptor& d = Descriptor(15); // flag 0: material record
    // In the fourth case the draw is translucent and flag bit 2 is clear, so the list is 2 x 1 + 1
    // = 3. In the third, flag bit 1 makes the draw translucent although alpha is 1, and the kind
    // keeps its value of 1. In the last, flag bit 4 sets the environment word to 0.
    struct Case {
        std::uint32_t entry_flags;
        float alpha;
        std::uint32_t list;
        std::uint32_t kind;
        std::uint32_t environment;
    };
    // List = 2 x translucent + (1 - entry flag bit 2); kind bit 5 when bit 2 is clear.
    const Case cases[] = {
        {4, 1.0f, 0, 1, 77},
        {0, 1.0f, 1, 1 | 32, 77},
        {4 | 2, 1.0f, 2, 1, 77},
        {64, 0.5f, 3, 1 | 2 | 32, 77},
        {4 | 16, 1.0f, 0, 1, 0},
    };
    std::uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        Entry(d, c.entry_flags);
        material.Put<float>(112, c.alpha);
        Texture(64, 11);
        Texture(72, 12);
        Texture(80, 13);
        Texture(88, 14);
        // Points the entry at an object missing from the table. The capture goes on without the
        // texture and adds one to the counter at 200.
        Texture(56, 0); // the draw's texture, not converted yet
        Capture(d);
        ASSERT_EQ(H(300), index + 1);
        const std::uint8_t* m = MaterialAt(index);
        EXPECT_EQ(std::memcmp(m, material.bytes.data(), 160), 0);
        EXPECT_EQ(std::memcmp(m + 160, constants.bytes.data() + 192, 32), 0);
        // The first two words are not in entry order: 192 takes the texture at 72 and 196 the one
        // at 64.
        EXPECT_EQ(At<std::uint32_t>(m, 192), 12u);
        EXPECT_EQ(At<std::uint32_t>(m, 196), 11u);
        EXPECT_EQ(At<std::uint32_t>(m, 200), 13u);
        EXPECT_EQ(At<std::uint32_t>(m, 204), 14u);
        EXPECT_EQ(At<std::uint32_t>(m, 208), c.environment);
        EXPECT_EQ(At<std::uint32_t>(m, 212), c.kind);
        EXPECT_EQ(At<std::uint32_t>(m, 216), 0xCDCDCDCDu) << "not written for a plain material";
        const std::uint8_t* r = Draw(index);
        // Counts from 1, because 0 tells the reader of the draw that it has no record.
        EXPECT_EQ(At<std::uint32_t>(r, 220), index + 1);
        EXPECT_EQ(std::memcmp(r + 128, material.bytes.data(), 16), 0) << "first row at 0";
        EXPECT_EQ(std::memcmp(r + 144, material.bytes.data() + 32, 16), 0) << "second row at 32";
        EXPECT_EQ(ListLength(c.list), 1u);
        EXPECT_EQ(lists.draws[c.list][0].first_instance, index);
        // Puts the length back to 0 so that the next command for this list lands at position 0
        // again, where the loop looks for it. The first and last cases share list 0.
        SetField<std::uint32_t>(context.header, 336 + 4 * c.list, 0);
        ++index;
    }
    EXPECT_EQ(H(200), 5u) << "each draw's own texture was not converted";

    // The material room is full.
    Entry(d);
    // Losing the material does not lose the draw: it is written with 0 at 220, and the loss shows
    // in the counter at 304 and in missing[2].
    Capture(d);
    EXPECT_EQ(H(300), 5u);
    EXPECT_EQ(H(304), 1u);
    EXPECT_EQ(context.missing[2], 1u);
    EXPECT_EQ(H(156), 6u) << "the draw itself is still captured";
    EXPECT_EQ(At<std::uint32_t>(Draw(5), 220), 0u);
}

TEST_F(DrawCaptureTest, MaterialTextureIndicesFollowTheMeshsFormatWords) {
    const DrawDescriptor& d = Descriptor(15);
    // The texture at 72 needs the format-7 word, the one at 64 needs the format-16 word and the
    // one at 80 needs both. The one at 88 is written in all four cases. Kind bit 0 follows the
    // format-16 word alone.
    struct Case {
        std::uint32_t format7, format16;
        std::uint32_t at72, at64, at80, kind;
    };
    const Case cases[] = {
        {0x718, 0x1010, 12, 11, 13, 1},
        {0x718, 0, 12, 0, 0, 0},
        {0, 0x1010, 0, 11, 0, 1},
        {0, 0, 0, 0, 0, 0},
    };
    std::uint32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        mesh.record->format7 = c.format7;
        mesh.record->format7_10_16 = c.format16;
        Entry(d, 4);
        Texture(64, 11);
        Texture(72, 12);
        Texture(80, 13);
        Texture(88, 14);
        Capture(d);
        // The four cases fill the material room exactly, so a record's position equals the number
        // of its case.
        const std::uint8_t* m = MaterialAt(index++);
        EXPECT_EQ(At<std::uint32_t>(m, 192), c.at72);
        EXPECT_EQ(At<std::uint32_t>(m, 196), c.at64);
        EXPECT_EQ(At<std::uint32_t>(m, 200), c.at80);
        EXPECT_EQ(At<std::uint32_t>(m, 204), 14u);
        EXPECT_EQ(At<std::uint32_t>(m, 212), c.kind);
    }
}

TEST_F(DrawCaptureTest, LayerMaterials) {
    // Two-texture (category 19), eight-texture (16) and cube (21) layers: the layer record, the
    // material record's kind and layer words, and the material float that decides translucency.
    const DrawDescriptor& two = Descriptor(19);
    Entry(two);
    Texture(72, 20);
    Texture(80, 21);
    // Each layer kind reads its alpha from another place: 80 here, 308 for eight textures, 76 for
    // the cube. The plain material's float at 112 is still 1 and must not decide.
    material.Put<float>(80, 0.5f);
    Capture(two);
    ASSERT_EQ(H(300), 1u);
    ASSERT_EQ(H(576), 1u);
    EXPECT_EQ(std::memcmp(Layer(0), material.bytes.data(), 96), 0);
    EXPECT_EQ(At<std::uint32_t>(Layer(0), 96), 0xCDCDCDCDu) << "only the named bytes are written";
    // Two textures go to 320 and 336, not to neighbouring words; the eight-texture kind fills 320
    // to 348 without gaps.
    EXPECT_EQ(At<std::uint32_t>(Layer(0), 320), 20u);
    EXPECT_EQ(At<std::uint32_t>(Layer(0), 336), 21u);
    EXPECT_EQ(At<std::uint32_t>(MaterialAt(0), 0), 0xCDCDCDCDu);
    EXPECT_EQ(At<std::uint32_t>(MaterialAt(0), 212), 8u);
    // The layer index at 216 counts from 0, unlike the number at 220 in the draw.
    EXPECT_EQ(At<std::uint32_t>(MaterialAt(0), 216), 0u);
    EXPECT_EQ(At<std::uint32_t>(Draw(0), 220), 1u);
    EXPECT_EQ(ListLength(2), 1u) << "translucent, class bit 1";

    const DrawDescriptor& eight = Descriptor(16);
    // Flag bit 2 is clear in 16, yet the draw lands in list 0 and its kind is 4 without bit 5: the
    // list rule of plain materials does not apply to this kind.
    Entry(eight, 16);
    for (int t = 0; t < 8; ++t) {
        Texture(72 + 8 * t, 30 + t);
    }
    material.Put<float>(308, 1.0f);
    Capture(eight);
    ASSERT_EQ(H(576), 2u);
    EXPECT_EQ(std::memcmp(Layer(1), material.bytes.data(), 320), 0);
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(At<std::uint32_t>(Layer(1), 320 + 4 * t), 30u + t);
    }
    EXPECT_EQ(std::memcmp(MaterialAt(1) + 160, constants.bytes.data() + 192, 32), 0);
    EXPECT_EQ(At<std::uint32_t>(MaterialAt(1), 208), 0u) << "entry flag bit 4 hides the environment";
    EXPECT_EQ(At<std::uint32_t>(MaterialAt(1), 212), 4u);
    EXPECT_EQ(At<std::uint32_t>(MaterialAt(1), 216), 1u);
    EXPECT_EQ(At<std::uint32_t>(MaterialAt(1), 0), 0xCDCDCDCDu);
    EXPECT_EQ(ListLength(0), 1u) << "opaque";
    // Rows from the material at 128 and at 0.
    EXPECT_EQ(std::memcmp(Draw(1) + 128, material.bytes.data() + 128, 16), 0);
    // The order is the reverse of a plain material, whose first row comes from the material's
    // start.
    EXPECT_EQ(std::memcmp(Draw(1) + 144, material.bytes.data(), 16), 0);

    // The layer room is full now: the cube layer is refused, its draw is still captured.
    const DrawDescriptor& cube = Descriptor(21);
    Entry(cube);
    material.Put<float>(76, 0.25f);
    Capture(cube);
    // One refusal is counted and it is charged to the layer room. The material room still had
    // space, but no material record is used up, so the count at 300 stays at 2.
    EXPECT_EQ(H(304), 1u);
    EXPECT_EQ(context.missing[3], 1u);
    EXPECT_EQ(context.missing[2], 0u);
    EXPECT_EQ(H(300), 2u);
    EXPECT_EQ(At<std::uint32_t>(Draw(2), 220), 0u);
    EXPECT_EQ(ListLength(0), 2u) << "no record written: not translucent";

    // With room again, the cube layer's record.
    Scene::Room room = SmallRoom();
    Prepare(room);
    Entry(cube);
    Texture(80, 41);
    Texture(96, 42);
    // Entered in the cube table only, so the 43 expected at 340 shows that this texture is looked
    // up there.
    auto& cube_texture = Texture(88, 0);
    cubes[cube_texture.Address()] = 43;
    Capture(cube);
    EXPECT_EQ(std::memcmp(Layer(0), material.bytes.data(), 80), 0);
    // This kind's record is put together from two blocks: 80 bytes of material followed by 16
    // bytes of constants.
    EXPECT_EQ(std::memcmp(Layer(0) + 80, constants.bytes.data() + 192, 16), 0);
    EXPECT_EQ(At<std::uint32_t>(Layer(0), 320), 42u);
    EXPECT_EQ(At<std::uint32_t>(Layer(0), 336), 41u);
    EXPECT_EQ(At<std::uint32_t>(Layer(0), 340), 43u);
    EXPECT_EQ(At<std::uint32_t>(MaterialAt(0), 212), 16u);
    EXPECT_EQ(ListLength(2), 1u) << "translucent";
}

TEST_F(DrawCaptureTest, BothRoomsFullCountOneMaterialNotDrawn) {
    Scene::Room room = SmallRoom();
    room[2] = 0;
    room[3] = 0;
    Prepare(room);
    const DrawDescriptor& two = Descriptor(19);
    Entry(two);
    Capture(two);
    // A draw without its records counts once at 304, even when both rooms were short; missing
    // keeps one count per room.
    EXPECT_EQ(H(304), 1u);
    EXPECT_EQ(context.missing[2], 1u);
    EXPECT_EQ(context.missing[3], 1u);
    EXPECT_EQ(H(156), 1u);
}

TEST_F(DrawCaptureTest, APaletteIsCopiedOncePerFrameAndAPaletteThatDoesNotFitIsNotRetried) {
    const DrawDescriptor& d = Descriptor(23);
    mesh.record->skin = 0x9000;
    // Space for six matrices of 48 bytes, each three rows of four floats.
    Object palette(6 * 48, 40);
    // Sets what a skinned draw needs: the count at 6, the owner at 24, the matrices at 40. The
    // mesh's skin address is set above and survives Entry.
    const auto use_palette = [&](std::uint16_t count) {
        Entry(d);
        entry.Put<std::uint16_t>(6, count);
        entry.Put<std::uint64_t>(24, mesh.Address() + 528);
        entry.Put<std::uint64_t>(40, palette.Address());
    };
    use_palette(2);
    Capture(d);
    // The second draw finds the palette in the cache and uses the same rows, so the row counter
    // stays at 2 x 3 = 6 while the counter of skinned draws at 204 reaches 2.
    Capture(d);
    ASSERT_EQ(H(156), 2u);
    EXPECT_EQ(H(216), 6u) << "three rows per matrix, copied once";
    EXPECT_EQ(H(204), 2u);
    EXPECT_EQ(std::memcmp(slot.data() + context.arrays.palette_rows, palette.bytes.data(), 96), 0);
    // The first row after the two matrices is untouched, so no more than count x 48 bytes were
    // copied.
    EXPECT_EQ(At<std::uint32_t>(slot.data() + context.arrays.palette_rows, 96), 0xCDCDCDCDu);
    const std::uint64_t rows = SlotDevice + context.arrays.palette_rows;
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(At<std::uint64_t>(Draw(i), 184), 0x9000u);
        EXPECT_EQ(At<std::uint64_t>(Draw(i), 192), rows);
        EXPECT_EQ(At<std::uint32_t>(Draw(i), 200), 2u);
    }
    // The cache index is made from address and count together, so the same matrices with another
    // count are looked up separately. The entry is valid for the frame whose low 32 bits it stores
    // as its generation.
    const PaletteEntry& cached = PaletteCacheEntry(PaletteCacheIndex(palette.Address(), 2));
    EXPECT_EQ(cached.address, rows);
    EXPECT_EQ(cached.generation, static_cast<std::uint32_t>(context.frame));

    // Three matrices need nine more rows than the six left: the entry remembers 0 and later
    // draws with the palette are not drawn, without counting the rows again.
    use_palette(3);
    Capture(d);
    Capture(d);
    EXPECT_EQ(H(156), 2u);
    EXPECT_EQ(H(168), 2u);
    // Nine and not eighteen: the second draw meets the remembered 0 and is refused before the room
    // is checked. It still counts as an entry not drawn.
    EXPECT_EQ(context.missing[4], 9u);
    EXPECT_EQ(H(216), 6u);
    EXPECT_EQ(PaletteCacheEntry(PaletteCacheIndex(palette.Address(), 3)).address, 0u);

    // The next frame copies again.
    Prepare(SmallRoom());
    // The same address and count as before, but the stored generation belongs to the earlier
    // frame, so the rows are copied into the new slot.
    use_palette(2);
    Capture(d);
    EXPECT_EQ(H(216), 6u);
    EXPECT_EQ(std::memcmp(slot.data() + context.arrays.palette_rows, palette.bytes.data(), 96), 0);
}

TEST_F(DrawCaptureTest, GlassMaterials) {
    const DrawDescriptor& d = Descriptor(18);
    // A mesh without the format-7 word cannot be drawn as glass. Both refusals here come from bad
    // input, so missing[16] stays 0.
    mesh.record->format7 = 0;
    Entry(d);
    Capture(d);
    EXPECT_EQ(H(640), 1u) << "no format-7 word";
    EXPECT_EQ(H(168), 1u);
    mesh.record->format7 = 0x718;
    entry.Put<std::uint64_t>(64, 0);
    Capture(d);
    EXPECT_EQ(H(640), 2u) << "no material";
    EXPECT_EQ(H(168), 2u);
    EXPECT_EQ(context.missing[16], 0u);

    Entry(d);
    Capture(d);
    ASSERT_EQ(H(636), 1u);
    EXPECT_EQ(std::memcmp(slot.data() + context.arrays.glass_materials, material.bytes.data(), 192), 0);
    EXPECT_EQ(At<std::uint32_t>(Draw(0), 220), 1u);
    EXPECT_EQ(ListLength(10), 1u);

    // Glass depends on its record. With its room of one used up, the whole draw is refused, where
    // a draw with a plain material would still be captured.
    Capture(d);
    EXPECT_EQ(H(640), 3u);
    EXPECT_EQ(H(168), 3u);
    EXPECT_EQ(context.missing[16], 1u);
    EXPECT_EQ(H(156), 1u);
}

TEST_F(DrawCaptureTest, Decals) {
    Object texture(256);
    images[texture.Address()] = 5;
    Object unconverted(256);
    const std::uint64_t c = constants.Address();
    const std::uint64_t m = material.Address();
    // These six floats decide whether there is a decal at all; with all of them zero, nothing is
    // written or counted.
    for (int f = 0; f < 6; ++f) {
        constants.Put<float>(432 + 4 * f, 0.0f);
    }
    EXPECT_EQ(AddDecal(context, c, m, texture.Address()), 0u) << "no decal floats";
    // Set before the call with the unconverted texture, so that the missing image is the reason
    // for the 0 returned there.
    constants.Put<float>(440, NAN);
    EXPECT_EQ(AddDecal(context, c, m, unconverted.Address()), 0u);
    EXPECT_EQ(H(292), 0u);
    material.Put<std::uint32_t>(508, 0);
    EXPECT_EQ(AddDecal(context, c, m, texture.Address()), 1u) << "a NaN counts as set";
    const std::uint8_t* decal = slot.data() + context.arrays.decal_records;
    // The 120 bytes from 336 end at 456, so the six deciding floats are the last part of the copy.
    EXPECT_EQ(std::memcmp(decal, constants.bytes.data() + 336, 120), 0);
    EXPECT_EQ(At<std::uint32_t>(decal, 120), 5u);
    // A zero word at 508 of the material gives 1 here and the value 3 gives 0.
    EXPECT_EQ(At<std::uint32_t>(decal, 124), 1u);
    EXPECT_EQ(std::memcmp(decal + 128, material.bytes.data() + 176, 16), 0);
    material.Put<std::uint32_t>(508, 3);
    // Returns the number of the decal, counted from 1; 0 means none was written.
    EXPECT_EQ(AddDecal(context, c, m, texture.Address()), 2u);
    EXPECT_EQ(At<std::uint32_t>(decal + 144, 124), 0u);
    // The room holds two.
    EXPECT_EQ(AddDecal(context, c, m, texture.Address()), 0u);
    EXPECT_EQ(H(292), 2u);
    // Only the call that met a full room counts as refused. The calls without decal floats or
    // without a converted texture do not.
    EXPECT_EQ(H(296), 1u);
    EXPECT_EQ(context.missing[5], 1u);

    // A character draw with a decal names it; without room for it the draw is still captured.
    Prepare(SmallRoom());
    const DrawDescriptor& d = Descriptor(8); // decal texture at 80
    Entry(d);
    entry.Put<std::uint64_t>(80, texture.Address());
    Capture(d);
    ASSERT_EQ(H(156), 1u);
    EXPECT_EQ(At<std::uint32_t>(Draw(0), 204), 1u);
    EXPECT_EQ(H(292), 1u);
    // Sets the decal count to its room by hand, which makes it full without writing records. The
    // NaN at 440 is still in place, so the draw does ask for a decal.
    SetField<std::uint32_t>(context.header, 292, 2);
    Capture(d);
    EXPECT_EQ(At<std::uint32_t>(Draw(1), 204), 0u);
    EXPECT_EQ(H(296), 1u);
    EXPECT_EQ(H(156), 2u);
}

TEST_F(DrawCaptureTest, CopiedRecordsAndTheirRoom) {
    const DrawDescriptor& d = Descriptor(4); // flag 7
    Entry(d);
    Capture(d);
    ASSERT_EQ(H(308), 1u);
    const std::uint8_t* record = slot.data() + context.arrays.characters;
    EXPECT_EQ(std::memcmp(record, material.bytes.data(), 32), 0);
    // 32 bytes of material and 192 of constants end at 224, where the next word must be untouched.
    EXPECT_EQ(std::memcmp(record + 32, constants.bytes.data() + 64, 192), 0);
    EXPECT_EQ(At<std::uint32_t>(record, 224), 0xCDCDCDCDu);
    EXPECT_EQ(At<std::uint32_t>(Draw(0), 220), 1u);
    EXPECT_EQ(std::memcmp(Draw(0), constants.bytes.data(), 64), 0);
    // This kind fills the second matrix of the draw record with a copy of the first; other kinds
    // copy 128 bytes straight from the constants.
    EXPECT_EQ(std::memcmp(Draw(0) + 64, constants.bytes.data(), 64), 0) << "rows 0 to 3 again";
    EXPECT_EQ(std::memcmp(Draw(0) + 128, material.bytes.data() + 16, 16), 0);
    EXPECT_EQ(ListLength(6), 1u);

    Capture(d);
    // Captures two and three: the second takes the last record and the third is refused as a
    // whole, since the draw cannot do without its copied record.
    Capture(d);
    EXPECT_EQ(H(308), 2u);
    EXPECT_EQ(H(312), 1u);
    EXPECT_EQ(H(168), 1u);
    EXPECT_EQ(context.missing[5], 1u);
    // Without material the kind is not drawn, and it is no room refusal.
    entry.Put<std::uint64_t>(64, 0);
    Capture(d);
    EXPECT_EQ(H(168), 2u);
    EXPECT_EQ(H(312), 1u);
}

TEST_F(DrawCaptureTest, TheLargeKindsWriteTheirRecords) {
    Scene::Room room = SmallRoom();
    room[5] = 8;
    Prepare(room);
    // The history is kept between frames, so characters from earlier tests could otherwise be
    // matched with the first one here.
    History::Reset();
    // The clip history counts vertices as bytes divided by stride, 320 / 32 = 10, and that moves
    // the second character's start to 10.
    mesh.record->vertex_bytes = 320; // ten vertices of 32 bytes
    const std::uint8_t* large = slot.data() + context.arrays.characters;
    const auto record = [&](std::uint32_t index) { return large + 656 * std::size_t{index}; };

    // Characters: matched against the history, ten clip-history vertices each; the second
    // variant makes no match.
    for (const std::int64_t category : {8, 8, 9}) {
        Entry(Descriptor(category));
        Capture(Descriptor(category));
    }
    ASSERT_EQ(H(308), 3u);
    EXPECT_EQ(At<std::uint32_t>(record(0), 648), 0u);
    EXPECT_EQ(At<std::uint32_t>(record(0), 652), 0xFFFFFFFFu) << "nothing to match";
    EXPECT_EQ(At<std::uint32_t>(record(1), 648), 10u);
    // 0xFFFFFFFF stands for none. The second variant takes no history range as well as no match,
    // while the first character has a range but nothing to match.
    EXPECT_EQ(At<std::uint32_t>(record(2), 648), 0xFFFFFFFFu);
    EXPECT_EQ(At<std::uint32_t>(record(2), 652), 0xFFFFFFFFu);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(At<std::uint32_t>(Draw(i), 220), i + 1);
    }
    EXPECT_EQ(ListLength(4), 2u);
    EXPECT_EQ(ListLength(9), 1u);

    // The plain kind.
    Entry(Descriptor(13));
    Capture(Descriptor(13));
    EXPECT_EQ(std::memcmp(record(3), material.bytes.data(), 176), 0);
    EXPECT_EQ(At<std::uint32_t>(Draw(3), 220), 4u);

    // The textured kind: its first texture (88, else 80) is listed when it changes.
    Entry(Descriptor(24));
    // The texture at 88 is left empty, so the one at 80 is used. The 0 keeps it out of the index
    // table; its index 21 comes from the placement below instead.
    auto& image = Texture(80, 0);
    // A negative word at 60 is needed for the texture to be used at all.
    image.Put<std::int32_t>(60, -1);
    TextureTest::PlaceBare(image.Address() + 0x30, 21, true);
    Capture(Descriptor(24));
    EXPECT_EQ(At<std::uint32_t>(record(4), 632), 21u);
    EXPECT_EQ(At<std::uint32_t>(Draw(4), 220), 5u);
    ASSERT_EQ(H(720), 1u);
    EXPECT_EQ(lists.changing_textures[0], 21u);
    EXPECT_EQ(H(308), 5u);
}

TEST_F(DrawCaptureTest, ListsChosenByTheKindAndByTheEntry) {
    // Most categories have a fixed list. Category 10 takes it from the low two flag bits, as 10 +
    // bits: 1, 2 and 3 give 11, 12 and 13. With both bits clear, as in 0 and 4, there is no list
    // and the entry is refused.
    struct Case {
        std::int64_t category;
        std::uint32_t entry_flags;
        int list; // -1: refused
    };
    const Case cases[] = {
        {13, 4, 5}, {24, 4, 7}, {25, 4, 8}, {8, 4, 4}, {9, 4, 9}, {4, 4, 6}, {18, 4, 10},
        {10, 1, 11}, {10, 2, 12}, {10, 3, 13}, {10, 0, -1}, {10, 4, -1}, {22, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category);
        // A new frame per case, so every counter and list is judged from zero.
        Prepare(SmallRoom());
        const DrawDescriptor& d = Descriptor(c.category);
        Entry(d, c.entry_flags);
        Capture(d);
        if (c.list < 0) {
            EXPECT_EQ(H(168), 1u);
            EXPECT_EQ(H(156), 0u);
            continue;
        }
        EXPECT_EQ(H(168), 0u);
        EXPECT_EQ(ListLength(static_cast<std::uint32_t>(c.list)), 1u);
        // These two kinds replace the second row by a fixed one that differs from the default row
        // of a draw without material.
        if (c.category == 24 || c.category == 25) {
            const float textured_row[4] = {0, 1, 1, -1};
            EXPECT_EQ(std::memcmp(Draw(0) + 144, textured_row, 16), 0);
        }
    }
}

TEST_F(DrawCaptureTest, ChangingTexturesAreListedOnce) {
    // The index is returned whether or not the texture gets listed. Listing needs the last
    // argument, the changing mark from PlaceBare, a texture not yet in the list, and room.
    Object texture(256);
    texture.Put<std::int32_t>(60, -1);
    Object other(256);
    other.Put<std::int32_t>(60, -1);
    Object third(256);
    third.Put<std::int32_t>(60, -1);
    Object unusable(256);
    TextureTest::PlaceBare(texture.Address() + 0x30, 9, true);
    TextureTest::PlaceBare(other.Address() + 0x30, 10, true);
    TextureTest::PlaceBare(third.Address() + 0x30, 11, true);
    TextureTest::PlaceBare(unusable.Address() + 0x30, 12, true);

    EXPECT_EQ(NoteImage(context, 0, true), 0u);
    EXPECT_EQ(NoteImage(context, unusable.Address(), true), 0u) << "its word at 60 is not negative";
    EXPECT_EQ(NoteImage(context, texture.Address(), false), 9u);
    EXPECT_EQ(H(720), 0u) << "not noted";
    EXPECT_EQ(NoteImage(context, texture.Address(), true), 9u);
    // The repeated call must find the first entry, so the list holds two textures after three
    // calls.
    EXPECT_EQ(NoteImage(context, texture.Address(), true), 9u);
    EXPECT_EQ(NoteImage(context, other.Address(), true), 10u);
    ASSERT_EQ(H(720), 2u);
    EXPECT_EQ(lists.changing_textures[0], 9u);
    EXPECT_EQ(lists.changing_textures[1], 10u);
    // The list is full, which costs the listing and adds to missing[17], but the caller still gets
    // its index.
    EXPECT_EQ(NoteImage(context, third.Address(), true), 11u);
    EXPECT_EQ(H(720), 2u);
    EXPECT_EQ(context.missing[17], 1u);
    // The same texture placed again without the changing mark: it no longer asks for a place, so
    // the refusal count does not move.
    TextureTest::PlaceBare(third.Address() + 0x30, 11, false);
    EXPECT_EQ(NoteImage(context, third.Address(), true), 11u);
    EXPECT_EQ(context.missing[17], 1u) << "a texture that does not change is not listed";
}

TEST_F(DrawCaptureTest, TheCompactLayoutBitNeedsTheSettingAWorldListAndTheMeshsOwnVertices) {
    // The setting's value is remembered after its first use, so each change must also drop the
    // remembered value, or the capture would keep seeing the old one.
    const auto set = [](bool on) {
        Settings::Change([on](Settings::Values& v) { v.experimental_speedups = on; });
        SettingsDetail::ForgetExperimentalSpeedups();
    };
    set(true);
    struct Case {
        const char* what;
        std::int64_t category;
        std::uint32_t stride;
        bool deformed;
        bool bit;
    };
    const Case cases[] = {
        {"world list, own vertices", 23, 32, false, true},
        {"a wider stride is still compact", 17, 40, false, true},
        {"stride too short", 23, 31, false, false},
        {"deformed vertices", 23, 32, true, false},
        {"list 5", 13, 32, false, false},
    };
    // Gives the deformers a range to hand out; without it the deformed case would be left out and
    // have no record to look at.
    DeformersDetail::StartWithoutDevice(0xDEF0'0000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Prepare(SmallRoom());
        mesh.record->stride = c.stride;
        const DrawDescriptor& d = Descriptor(c.category);
        Entry(d);
        if (c.deformed) {
            entry.Put<std::uint64_t>(16, instance.Address());
        }
        Capture(d);
        ASSERT_EQ(H(156), 1u);
        // Bit 31 shares the word with the stride, so a reader has to mask it off before using the
        // stride.
        EXPECT_EQ(At<std::uint32_t>(Draw(0), 168), c.stride | (c.bit ? 0x80000000u : 0u));
    }
    set(false);
    // The first case again with the setting off: the same mesh and category now give the bare
    // stride.
    Prepare(SmallRoom());
    mesh.record->stride = 32;
    Entry(Descriptor(23));
    Capture(Descriptor(23));
    EXPECT_EQ(At<std::uint32_t>(Draw(0), 168), 32u);
}

TEST(DrawCaptureDepth, DepthClasses) {
    // 32 classes per doubling, spaced evenly inside one: 0.1875 is halfway from 0.125 to 0.25 and
    // gives 16. 0.5 is two doublings up, so 64. Values below 0.125, negative ones included, end at
    // 0, and large ones stop at 639, the last class of 20 doublings.
    struct Case {
        float depth;
        std::uint16_t depth_class;
    };
    const Case cases[] = {
        {0.125f, 0}, {0.25f, 32}, {1e6f, 639}, {0.1f, 0}, {-5.0f, 0}, {0.5f, 64},
        {0.1875f, 16}, {INFINITY, 639}, {-INFINITY, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DepthClass(c.depth), c.depth_class) << c.depth;
    }
    // The farthest corner's w; its w offset alone when the sum is not finite.
    float rows[16] = {};
    // w = 2x - y + 0.5, so the farthest corner takes the largest x, 4, and the smallest y, -3: 8 +
    // 3 + 0.5 = 11.5.
    rows[3] = 2.0f;   // w gains 2x
    rows[7] = -1.0f;  // and loses y
    rows[15] = 0.5f;
    const float lo[3] = {-1, -3, 0};
    const float hi[3] = {4, 2, 1};
    EXPECT_EQ(FarthestW(rows, lo, hi), 0.5f + 8.0f + 3.0f);
    // The z factor is now infinite, and at z = 0 the product is not even a number, so the result
    // falls back to the offset of 0.5.
    rows[11] = INFINITY;
    EXPECT_EQ(FarthestW(rows, lo, hi), 0.5f);
}

TEST(DrawCaptureLayout, TheCompactLayout) {
    struct Case {
        // Position 0x300 and format20 0x140C are required. With format16 0x1010 the lowest
        // semantic must be 0xC14, and format7 is 0x718 with a stride of at least 32, or absent
        // with at least 24. Without format16 the lowest is 0xC10 and format7 is 0x714, or absent.
        // A mix of the two families is refused.
        std::uint32_t position, format20, format16, lowest, format7, stride;
        bool standard;
    };
    const Case cases[] = {
        {0x300, 0x140C, 0x1010, 0xC14, 0x718, 32, true},
        {0x300, 0x140C, 0x1010, 0xC14, 0x718, 31, false},
        {0x300, 0x140C, 0x1010, 0xC14, 0, 24, true},
        {0x300, 0x140C, 0x1010, 0xC14, 0, 23, false},
        {0x300, 0x140C, 0, 0xC10, 0x714, 28, true},
        {0x300, 0x140C, 0, 0xC10, 0x718, 28, false},
        {0x300, 0x140C, 0, 0xC14, 0x714, 28, false},
        {0x300, 0x140C, 0, 0xC10, 0, 20, true},
        {0x300, 0x140C, 0x1014, 0xC14, 0x718, 32, false},
        {0x304, 0x140C, 0x1010, 0xC14, 0x718, 32, false},
        {0x300, 0, 0x1010, 0xC14, 0x718, 32, false},
    };
    for (const Case& c : cases) {
        Meshes::MeshRecord r;
        r.position = c.position;
        r.format20 = c.format20;
        r.format7_10_16 = c.format16;
        r.lowest_semantic = c.lowest;
        r.format7 = c.format7;
        r.stride = c.stride;
        EXPECT_EQ(StandardLayout(r), c.standard)
            << std::hex << c.format16 << " " << c.lowest << " " << c.format7 << std::dec << " "
            << c.stride;
    }
}

// A mesh of four leaves along x; the view keeps clip x within [-1, 1] of x / 10 - offset.
class BoxTreeTest : public DrawCaptureTest {
protected:
    void SetUp() override {
        DrawCaptureTest::SetUp();
        Place({0, 10, 20, 30});
        // The tree is put in place before the leaf count makes it usable, and TearDown removes
        // them in the opposite order, so a nonzero count never goes with a null tree.
        mesh.record->box_tree = nodes.data();
        mesh.record->leaf_count.store(4);
        // Wide enough for every placement used here, up to the leaf from 60 to 61. Bounds too
        // small could reject the mesh before its leaves are looked at.
        mesh.record->bounds = {{0, -1, -1}, {61, 1, 1}};
        part.Put<std::uint32_t>(32, 0);
        part.Put<std::uint32_t>(64, 0);
        // Four leaves of 384 indices each, with the part starting at index 0.
        part.Put<std::uint32_t>(68, 1536);
        View(0.5f);
    }
    void TearDown() override {
        // The mesh's record outlives this tree.
        mesh.record->leaf_count.store(0);
        mesh.record->box_tree = nullptr;
        DrawCaptureTest::TearDown();
    }
    // Leaf i spans x from at[i] to at[i] + 1; nodes as the tree lays them out.
    void Place(std::array<float, 4> at) {
        const auto box = [](float lo, float hi) { return Meshes::BoxNode{{lo, -1, -1}, {hi, 1, 1}}; };
        // The nodes are in depth-first order: the root at 0, its children at 1 and 4, and the
        // leaves at 2, 3, 5 and 6, each first child directly after its parent.
        nodes[2] = box(at[0], at[0] + 1);
        nodes[3] = box(at[1], at[1] + 1);
        nodes[5] = box(at[2], at[2] + 1);
        nodes[6] = box(at[3], at[3] + 1);
        // A parent's box is built from its children, so leaves come first and the root last. The
        // minimum and maximum are needed because leaves may be out of order along x, as in the
        // placement 0, 50, 60, 2.
        nodes[1] = box(std::min(at[0], at[1]), std::max(at[0], at[1]) + 1);
        nodes[4] = box(std::min(at[2], at[3]), std::max(at[2], at[3]) + 1);
        nodes[0] = box(std::min(nodes[1].min[0], nodes[4].min[0]),
                       std::max(nodes[1].max[0], nodes[4].max[0]));
    }
    void View(float offset) {
        // Clears the whole matrix before setting five cells. w stays 1 for every point, so depth
        // classes are the same for all commands and only x decides what is visible.
        for (int k = 0; k < 16; ++k) {
            constants.Put<float>(64 + 4 * k, 0.0f);
        }
        constants.Put<float>(64 + 0, 0.1f);       // M[0][0]
        constants.Put<float>(64 + 16 + 4, 1.0f);  // M[1][1]
        constants.Put<float>(64 + 32 + 8, 1.0f);  // M[2][2]
        constants.Put<float>(64 + 48, -offset);   // M[3][0]
        constants.Put<float>(64 + 60, 1.0f);      // M[3][3]
    }
    // Takes pairs of index count and first index within the mesh. All commands of one draw must
    // name the same record, so first_instance stays 0 however many there are.
    void Expect(std::vector<std::array<std::uint32_t, 2>> commands) {
        ASSERT_EQ(ListLength(0), commands.size());
        for (std::size_t i = 0; i < commands.size(); ++i) {
            EXPECT_EQ(lists.draws[0][i].index_count, commands[i][0]) << i;
            EXPECT_EQ(lists.draws[0][i].first_index, 1000 + commands[i][1]) << i;
            EXPECT_EQ(lists.draws[0][i].first_instance, 0u);
            EXPECT_EQ(lists.depth_classes[0][i], 96u) << "w is 1";
        }
    }
    std::array<Meshes::BoxNode, 7> nodes{};
};

TEST_F(BoxTreeTest, OnlyTheVisibleLeavesAreDrawn) {
    const DrawDescriptor& d = Descriptor(23);
    Entry(d);
    // An offset of 0.5 keeps x from -5 to 15, so the leaves at 0 and 10 are in view. Their indices
    // adjoin and become one command of 2 x 384; the other 768 are counted as culled.
    Capture(d);
    Expect({{768, 0}});
    EXPECT_EQ(H(160), 768u);
    EXPECT_EQ(H(164), 0u);
    EXPECT_EQ(H(156), 1u);
}

TEST_F(BoxTreeTest, AMeshWhollyOutsideTheViewHasNoCommand) {
    // The view now runs from x = 70 to 90, past the bounds' end at 61.
    View(8.0f);
    const DrawDescriptor& d = Descriptor(23);
    Entry(d);
    Capture(d);
    Expect({});
    EXPECT_EQ(H(160), 1536u);
    EXPECT_EQ(H(156), 1u) << "the draw record is still written";
}

TEST_F(BoxTreeTest, SeparateRangesGetACommandEachWhileTheRoomAllows) {
    // The leaves at 0 and 2 are in view but come first and last in the index order, which leaves a
    // gap of 768 indices and two commands. The second one is the extra command counted at 164.
    Place({0, 50, 60, 2});
    const DrawDescriptor& d = Descriptor(23);
    Entry(d);
    Capture(d);
    Expect({{384, 0}, {384, 1152}});
    EXPECT_EQ(H(164), 1u);
    EXPECT_EQ(H(160), 768u);

    // With the extra commands of the frame at the room, the ranges merge into one.
    Prepare(SmallRoom());
    // 8 is the draw room, which also limits the extra commands. The merged command covers the gap
    // between the ranges, so the two hidden leaves are drawn again and nothing counts as culled.
    SetField<std::uint32_t>(context.header, 164, 8);
    Capture(d);
    Expect({{1536, 0}});
    EXPECT_EQ(H(164), 8u);
    EXPECT_EQ(H(160), 0u);
}

TEST_F(BoxTreeTest, ThePartsIndicesBoundTheLeaves) {
    // Indices 500 to 899 touch leaves 1 and 2; only leaf 1 is in view.
    part.Put<std::uint32_t>(32, 400);
    part.Put<std::uint32_t>(64, 100);
    part.Put<std::uint32_t>(68, 400);
    const DrawDescriptor& d = Descriptor(23);
    Entry(d);
    Capture(d);
    // Leaf 1 holds indices 384 to 767, of which the part uses 500 to 767, or 268. The 132 from 768
    // to 899 belong to the hidden leaf 2, and 268 + 132 is the part's count of 400.
    Expect({{268, 500}});
    EXPECT_EQ(H(160), 132u);
}

TEST_F(BoxTreeTest, UnusableBoundsDrawTheMeshWhole) {
    // With bounds that say nothing about the extent, the tree is not used: the two leaves outside
    // the view are drawn as well.
    mesh.record->bounds = Meshes::Bounds::Unbounded();
    const DrawDescriptor& d = Descriptor(23);
    Entry(d);
    Capture(d);
    ASSERT_EQ(ListLength(0), 1u);
    EXPECT_EQ(lists.draws[0][0].index_count, 1536u);
    EXPECT_EQ(H(160), 0u);
}

TEST_F(DrawCaptureTest, ABucketWalksTheCategoryUpToTheGameTablesItems) {
    // Three items of category 23, two of them within the game table's 136 bytes.
    Object graph(4096);
    Object entries(64 * 8);
    Object parts(128 * 6);
    std::vector<std::uint32_t> index_list = {0, 0, 0x00C0'0005, 0x0040'0002, 3};
    // The category's start is stored relative to this base: 42 - 40 = 2, so the walk begins at the
    // third element of the index list.
    graph.Put<std::int32_t>(2904, 40);
    // 203 bytes hold two whole items of 68; the 67 left over do not make a third, although the
    // category claims three.
    graph.Put<std::uint32_t>(2908, 2 * 68 + 67);
    graph.Put<std::uint64_t>(2912, entries.Address());
    graph.Put<std::uint64_t>(2928, Address(index_list.data()));
    graph.Put<std::int32_t>(3636 + 4 * 23, 42);
    graph.Put<std::int32_t>(3788 + 4 * 23, 3);
    // Entry numbers as found in the index list once the high bits of its elements are dropped:
    // 0x00C00005 is entry 5. The index count is ten times the number, so the commands tell which
    // entry they came from.
    for (std::uint32_t number : {5u, 2u, 3u}) {
        const std::uint64_t e = entries.Address() + 64 * number;
        std::uint8_t* p = parts.bytes.data() + 128 * number;
        PutAt<std::uint16_t>(p, 30, 1);
        PutAt<std::uint32_t>(p, 68, 10 * number);
        PutAt<std::uint64_t>(reinterpret_cast<void*>(e), 8, Address(p));
        PutAt<std::uint64_t>(reinterpret_cast<void*>(e), 16, mesh.Address() - 296);
        PutAt<std::uint64_t>(reinterpret_cast<void*>(e), 32, mesh.Address() + 392);
        PutAt<std::uint64_t>(reinterpret_cast<void*>(e), 48, constants.Address());
    }
    context.frameGraph = graph.Address();
    CaptureBucket(context, Descriptor(23));
    ASSERT_EQ(H(156), 2u);
    EXPECT_EQ(lists.draws[0][0].index_count, 50u);
    EXPECT_EQ(lists.draws[0][1].index_count, 20u);

    // A table of fewer than 68 bytes: nothing.
    Prepare(SmallRoom());
    context.frameGraph = graph.Address();
    graph.Put<std::uint32_t>(2908, 67);
    CaptureBucket(context, Descriptor(23));
    EXPECT_EQ(H(156), 0u);
}

// Through the frame-graph and screen hooks: the world draws of a frame reach the published slot,
// their commands ordered by depth class.
TEST_F(DrawCaptureTest, AFramesDrawsArePublishedInDepthOrder) {
    Settings::Change([](Settings::Values& v) { v.frame_rate = 60; }); // as every capture test
    // The ring is global, so slots or frames left by another test are dropped before these rooms
    // are set.
    SceneRing::ResetForTests();
    Scene::Room room = SmallRoom();
    std::vector<std::uint8_t> slots[SceneRing::SlotCount];
    for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
        slots[i].assign(SceneRing::RoomBytes(room), 0);
        // Each slot gets its own host memory and a device range 0x1000000 bytes from the next.
        SceneRing::SetRoom(i, {Address(slots[i].data()), SlotDevice + 0x1000000u * i, room});
    }
    // Category 23: three entries whose constant blocks put the mesh at w 1, 0.25 and 4.
    Object graph(8192);
    Object entries(64 * 3);
    std::vector<std::uint32_t> items = {0, 1, 2};
    std::vector<Object> blocks(3, Object(512));
    const float depths[3] = {1.0f, 0.25f, 4.0f};
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Sets the constant part of w. The classes become 96, 32 and 160, so sorting by depth
        // gives the order 1, 0, 2.
        blocks[i].Put<float>(64 + 60, depths[i]);
        // The first word of the block ends up at the start of the draw record and identifies it
        // there.
        blocks[i].Put<std::uint32_t>(0, 0xB000 + i);
        std::uint8_t* e = entries.bytes.data() + 64 * i;
        PutAt<std::uint64_t>(e, 8, part.Address());
        PutAt<std::uint64_t>(e, 16, mesh.Address() - 296);
        PutAt<std::uint64_t>(e, 32, mesh.Address() + 392);
        PutAt<std::uint64_t>(e, 48, blocks[i].Address());
    }
    graph.Put<std::uint32_t>(2908, 68 * 100);
    graph.Put<std::uint64_t>(2912, entries.Address());
    graph.Put<std::uint64_t>(2928, Address(items.data()));
    graph.Put<std::int32_t>(3788 + 4 * 23, 3);

    Capture::CaptureFrame(0, graph.Address());
    Capture::CaptureScreen();
    SceneRing::Packet packet;
    // The frame can be taken as ready after the frame hook and then the screen hook have run.
    ASSERT_TRUE(SceneRing::TakeReady(0, packet));
    const auto* base = reinterpret_cast<const std::uint8_t*>(packet.host);
    const auto& h = *reinterpret_cast<const Scene::Header*>(base);
    // The array offsets follow from the room alone, so they can be worked out here without the
    // capture's context.
    const Scene::Arrays a = Scene::ArraysOf(room);
    EXPECT_EQ(h.world_draws, 3u);
    EXPECT_EQ(h.world_list_lengths[0], 3u);
    // Sorting moves commands, not draw records. first_instance still leads each moved command to
    // its record, which is why the records may stay in entry order.
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(At<std::uint32_t>(base, a.draws + 224 * i), 0xB000 + i) << "in entry order";
    }
    const std::uint32_t order[3] = {1, 0, 2};
    for (std::uint32_t n = 0; n < 3; ++n) {
        const auto command = At<DrawIndexedCommand>(base, a.draw_commands + 20 * n);
        EXPECT_EQ(command.first_instance, order[n]) << n;
        EXPECT_EQ(command.first_index, 1120u);
        EXPECT_EQ(command.index_count, 300u);
    }
    EXPECT_EQ(Field<std::uint64_t>(h, 144), 900u);
    SceneRing::Release(packet.slot);
    // The slots are local to this test, so the ring must forget their addresses before they are
    // freed.
    SceneRing::ResetForTests();
}

} // namespace
