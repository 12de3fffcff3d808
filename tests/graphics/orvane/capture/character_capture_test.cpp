// Character and enemy records against draw entries, meshes and blocks laid out in host memory as
// the game keeps them; records, lists and header counters against values worked out by hand.
#include <array>
#include <cmath>
#include <functional>

#include "graphics/orvane/capture/world_fixture.h"
#include "graphics/orvane/hooks.h"
#include "support/logged_test.h"

namespace {

using namespace WorldTest;

// SetUp may be called again in the middle of a test: it makes entry 0 drawable, points it at both
// blocks and refills the renderer's bytes, which undoes whatever a refusal case changed there.
class EnemyTest : public Frame {
protected:
    void SetUp() override {
        Frame::SetUp();
        DrawnEntry(0);
        EntryPut<std::uint64_t>(0, EnemyEntry::FirstBlock, first.Address());
        EntryPut<std::uint64_t>(0, EnemyEntry::SecondBlock, second.Address());
        // The 112 bytes at 0x1F20 run from 0x80 to 0xEF without wrapping, so all differ and a copy
        // shifted by even one byte fails the comparison.
        renderer.bytes.assign(0x1F20 + 112, 0);
        for (std::size_t i = 0; i < 112; ++i) {
            renderer.bytes[0x1F20 + i] = static_cast<std::uint8_t>(0x80 + i);
        }
    }
    // For kind 0 the list is only a starting value: the tests pass 4 and the commands end up in
    // list 2 or 0, depending on the entry's byte at 128. For kind 1 lists 8 and 6 are used as
    // given.
    void Add(std::uint32_t kind, std::uint32_t list) {
        AddEnemy(context, EntryAddress(0), kind, fg.Address(), renderer.Address(), list);
    }
    // A record is 896 bytes: the first block up to 272, the second up to 768, then stream
    // addresses, stride and displacement image, 64 bytes of layout words from 800 and eight map
    // images from 864. The index is widened before it is added to the 64-bit address.
    const std::uint8_t* Record(std::uint32_t index) const {
        return Slot(context.arrays.enemies + 896 * std::uint64_t{index});
    }
    Object first{272, 11};
    Object second{496, 23};
    Object renderer;
};

TEST_F(EnemyTest, FullKind) {
    // These two floats are the steps of a 1920 by 1080 image. They are compared as floats below,
    // apart from the byte comparisons on either side, because the record's pair is not required to
    // be bit for bit the block's.
    second.Put<float>(40, 1.0f / 1920);
    second.Put<float>(44, 1.0f / 1080);
    second.Put<float>(440, -1.0f); // not a size: kept
    second.Put<float>(444, 5.0f);
    // The number at 3096 counts only while the pointer at 3088 is not 0. The second Add clears
    // just the pointer, leaves 5000 in place and gets 0 instead of the limit of 1024.
    fg.Put<std::uint64_t>(3088, 1);
    fg.Put<std::int32_t>(3096, 5000);
    // Offset 80 is left out of this run because its image goes to the word at 796 and not into the
    // map list. The images 11 to 17 therefore fill places 0 to 6 in this order, and place 7 stays
    // 0.
    const std::uint64_t offsets[] = {48, 56, 64, 72, 88, 96, 104};
    for (std::uint32_t i = 0; i < 7; ++i) {
        EntryPut(0, offsets[i], Texture(11 + i));
    }
    EntryPut(0, 80, Texture(20));
    // This byte does two things: it selects the list and adds the maps at 96 and 104, the sixth
    // and seventh, which the second Add below goes without.
    EntryPut<std::uint8_t>(0, 128, 1);
    Add(0, 4);

    ASSERT_EQ(H(660), 1u);
    EXPECT_EQ(H(704), 0u);
    const std::uint8_t* r = Record(0);
    EXPECT_EQ(std::memcmp(r, first.At(0), 272), 0);
    // From here offsets count from the second block, so 172 in the block is byte 444 of the
    // record.
    const std::uint8_t* s = r + 272;
    EXPECT_EQ(std::memcmp(s, second.At(0), 40), 0);
    EXPECT_FLOAT_EQ(At<float>(s, 40), 1.0f / 1920);
    EXPECT_FLOAT_EQ(At<float>(s, 44), 1.0f / 1080);
    // The second block is not copied whole: bytes 48 to 159 come from the renderer and the word at
    // 172 from the frame graph's object. The comparisons stop at 172 and resume at 176 for that
    // reason, and 176 + 264 reaches the floats at 440.
    EXPECT_EQ(std::memcmp(s + 48, renderer.At(0x1F20), 112), 0);
    EXPECT_EQ(std::memcmp(s + 160, second.At(160), 12), 0);
    EXPECT_EQ(At<std::uint32_t>(s, 172), 1024u); // clamped
    EXPECT_EQ(std::memcmp(s + 176, second.At(176), 264), 0);
    EXPECT_EQ(At<float>(s, 440), -1.0f);
    EXPECT_EQ(At<float>(s, 444), 5.0f);
    // The vertices come from the deformers' output and not from the mesh itself, which is why an
    // enemy is refused when there are no deformers.
    EXPECT_EQ(At<std::uint64_t>(r, 768), Deformed);
    EXPECT_EQ(At<std::uint64_t>(r, 776), 0u);
    EXPECT_EQ(At<std::uint64_t>(r, 784), 0u);
    EXPECT_EQ(At<std::uint32_t>(r, 792), 32u);
    EXPECT_EQ(At<std::uint32_t>(r, 796), 20u);
    EXPECT_EQ(At<decltype(EnemyLayout(0))>(r, 800), EnemyLayout(mesh.Address()));
    EXPECT_EQ((At<std::array<std::uint32_t, 8>>(r, 864)),
              (std::array<std::uint32_t, 8>{11, 12, 13, 14, 15, 16, 17, 0}));
    // The byte at 128 chooses list 2; no palette keeps it there.
    EXPECT_EQ(H(664 + 4 * 2), 1u);
    const auto& command = lists.enemies[2][0];
    EXPECT_EQ(command.index_count, PartCount);
    EXPECT_EQ(command.instance_count, 1u);
    // The part's first index counts from the start of its mesh, so the mesh's own place has to be
    // added to it.
    EXPECT_EQ(command.first_index, MeshFirst + PartFirst);
    EXPECT_EQ(command.first_instance, 0u);

    // Without the frame graph's object the value is 0; without the byte, list 0 and five maps.
    fg.Put<std::uint64_t>(3088, 0);
    // The textures at 96 and 104 are still set in the entry. They must drop out of the record
    // because of this byte alone, leaving 11 to 15.
    EntryPut<std::uint8_t>(0, 128, 0);
    Add(0, 4);
    ASSERT_EQ(H(660), 2u);
    EXPECT_EQ(At<std::uint32_t>(Record(1) + 272, 172), 0u);
    EXPECT_EQ((At<std::array<std::uint32_t, 8>>(Record(1), 864)),
              (std::array<std::uint32_t, 8>{11, 12, 13, 14, 15, 0, 0, 0}));
    EXPECT_EQ(H(664), 1u);
}

// This kind keeps 144 bytes of the first block and 112 of the second, each at the place the full
// kind uses. The gaps must be zeroed: 144 to 271, and 400 to 767 behind the 16 bytes of the extra
// row.
TEST_F(EnemyTest, SimpleKindKeepsTheFirstBlocksOnly) {
    Object extra{16, 99};
    EntryPut(0, 48, Texture(5));
    EntryPut(0, 56, Texture(6));
    EntryPut(0, 64, Texture(7)); // not the simple kind's
    // The full kind takes its displacement image from offset 80. Here a plain byte lies there, and
    // the record's word at 796 must still be 0.
    EntryPut<std::uint8_t>(0, 80, 3);
    Add(1, 8); // list 8 without its extra row
    EntryPut(0, 88, extra.Address());
    Add(1, 8);
    // The pointer at 88 is still set for this third record, yet its row at 384 stays zero: only
    // list 8 takes the extra row. The first record shows the other case, list 8 with a null
    // pointer.
    Add(1, 6);
    ASSERT_EQ(H(660), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint8_t* r = Record(i);
        EXPECT_EQ(std::memcmp(r, first.At(0), 144), 0);
        EXPECT_EQ(std::memcmp(r + 272, second.At(0), 112), 0);
        // One vector serves the comparisons of all the gaps, the longest of which is 368 bytes.
        const std::vector<std::uint8_t> zeros(496, 0);
        EXPECT_EQ(std::memcmp(r + 144, zeros.data(), 128), 0) << i;
        if (i == 1) {
            EXPECT_EQ(std::memcmp(r + 384, extra.At(0), 16), 0);
        } else {
            EXPECT_EQ(std::memcmp(r + 384, zeros.data(), 16), 0) << i;
        }
        EXPECT_EQ(std::memcmp(r + 400, zeros.data(), 368), 0) << i;
        EXPECT_EQ(At<std::uint32_t>(r, 796), 0u);
        EXPECT_EQ((At<std::array<std::uint32_t, 8>>(r, 864)),
                  (std::array<std::uint32_t, 8>{5, 6, 0, 0, 0, 0, 0, 0}));
    }
    // Counters lie four bytes apart from 664 on, one for each list, so list 8 is counted at 696
    // and list 6 at 688.
    EXPECT_EQ(H(664 + 4 * 8), 2u);
    EXPECT_EQ(H(664 + 4 * 6), 1u);
    // The first instance is the record's index over all lists, not its place within one list: list
    // 6 has a single command, and it points at record 2.
    EXPECT_EQ(lists.enemies[8][1].first_instance, 1u);
    EXPECT_EQ(lists.enemies[6][0].first_instance, 2u);
}

TEST_F(EnemyTest, RefusalsAreCounted) {
    // Each change breaks one need of an otherwise good enemy. The seventh writes a value that
    // makes 3001 when PartFirst is added, one past 3000, so the bound is tested at its edge.
    const std::function<void(EnemyTest&)> cases[] = {
        [](EnemyTest& t) { t.EntryPut<std::uint64_t>(0, EnemyEntry::FirstBlock, 0); },
        [](EnemyTest& t) { t.EntryPut<std::uint64_t>(0, EnemyEntry::SecondBlock, 0); },
        [](EnemyTest& t) { t.EntryPut<std::uint64_t>(0, 8, 0); },
        [](EnemyTest& t) { t.EntryPut<std::uint64_t>(0, 32, 0); },
        [](EnemyTest& t) { t.part.Put<std::uint16_t>(30, 0); },
        [](EnemyTest& t) { t.mesh.record->ready.store(0); },
        [](EnemyTest& t) { t.part.Put<std::uint32_t>(68, 3000 - PartFirst + 1); },
        [](EnemyTest&) { NoDeformers(); },
    };
    std::uint32_t n = 0;
    for (const auto& change : cases) {
        // Starting afresh for each case keeps the changes from adding up, and lets every round
        // expect exactly one refusal at 704.
        SetUp();
        change(*this);
        Add(0, 4);
        EXPECT_EQ(H(660), 0u) << n;
        EXPECT_EQ(H(704), 1u) << n;
        // A refusal for bad input must not ask for a larger array; that request is kept for the
        // case where room runs out.
        EXPECT_EQ(context.missing[21], 0u) << n;
        // The ready flag is put back by hand, so the 0 stored by the sixth case is gone before the
        // next case runs.
        mesh.record->ready.store(1);
        ++n;
    }
    // A full room refuses and asks for more.
    SetUp();
    Scene::Room room = Room(4);
    // Room and missing share the index 21 for enemy records. With room for one, the first Add is
    // recorded, and the second is counted both as a refusal at 704 and as one missing record.
    room[21] = 1;
    Prepare(room);
    Add(0, 4);
    Add(0, 4);
    EXPECT_EQ(H(660), 1u);
    EXPECT_EQ(H(704), 1u);
    EXPECT_EQ(context.missing[21], 1u);
}

// This fixture does not inherit EnemyTest's blocks, so the test builds its own, and it passes 0 as
// the renderer's address.
class EnemyLogTest : public FrameOn<::Test::LoggedTest> {};

TEST_F(EnemyLogTest, TwoLinesPerListAndImagesByTheirSlot) {
    Object first{272, 11}, second{496, 23}, displacement{64};
    // No image yet, but a descriptor whose texture slot stands in.
    displacement.Put<std::int32_t>(60, -1);
    TextureTest::PlaceBare(displacement.Address() + 0x30, 77, false);
    DrawnEntry(0);
    EntryPut(0, EnemyEntry::FirstBlock, first.Address());
    EntryPut(0, EnemyEntry::SecondBlock, second.Address());
    EntryPut(0, 48, Texture(11));
    EntryPut(0, 56, Texture(12));
    EntryPut(0, 80, displacement.Address());
    // Three records of list 0 may log only two lines, so with the single one of list 6 the four
    // records give three lines.
    for (int i = 0; i < 3; ++i) {
        AddEnemy(context, EntryAddress(0), 0, fg.Address(), 0, 4);
    }
    AddEnemy(context, EntryAddress(0), 1, fg.Address(), 0, 6);
    ASSERT_EQ(H(660), 4u);
    // The slot from the descriptor lands in the same word as a converted image would. Only the log
    // tells them apart, with its count of one image found by T#.
    EXPECT_EQ(At<std::uint32_t>(Slot(context.arrays.enemies), 796), 77u);

    const std::string logged = Logged();
    std::size_t lines = 0;
    // Each search starts one character behind the last match; starting at the match itself would
    // find it again without end.
    for (std::size_t at = logged.find("Orvane enemies:"); at != std::string::npos;
         at = logged.find("Orvane enemies:", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 3u); // two of list 0, one of list 6
    const std::string line = LoggedLine("in list 0");
    EXPECT_NE(line.find("stride 32, deformed true, 0 bones, skin stream 0x0, core program 0, "
                        "semantic:format@offset 0:3@0 1:3@0 4:3@0"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("; displacement 77, maps 11 12 0 0 0, 1 by T#"), std::string::npos)
        << line;
}

TEST(EnemyLayoutTest, WordsPerSemantic) {
    // Attributes: 0 position at 0, 1 at 12 (format 2), 2 at an odd offset, 3 at 24 (format 20).
    ::Test::GameMesh game{32, {{3, 0, 0}, {2, 12, 1}, {6, 13, 2}, {20, 24, 3}}};
    // The table read here starts 36 bytes into the stream: its position is the semantic and its
    // value the index of an attribute.
    std::uint8_t* stream = game.object.data() + 96;
    for (int j = 0; j < 16; ++j) {
        stream[36 + j] = 0xFF; // absent
    }
    // Semantic 2 points at attribute 3 and semantic 3 at attribute 2, so mixing up position and
    // value gives wrong words. Semantics 3 and 4 must give 0, the one for its odd offset 13, the
    // other for an index beyond the four attributes.
    stream[36] = 0;
    stream[37] = 1;
    stream[38] = 3;
    stream[39] = 2;
    stream[40] = 4; // past the attribute count
    const auto words = EnemyLayout(reinterpret_cast<std::uint64_t>(game.object.data()));
    std::array<std::uint32_t, 16> expected{};
    // A word is the format shifted left by eight bits plus the offset: format 20 at offset 24
    // gives 0x14 and 0x18, hence 0x1418.
    expected[0] = 0x300;
    expected[1] = 0x20C;
    expected[2] = 0x1418;
    EXPECT_EQ(words, expected);
    EXPECT_EQ(EnemyLayout(0), (std::array<std::uint32_t, 16>{}));
}

class CharacterTest : public Frame {
protected:
    void SetUp() override {
        Frame::SetUp();
        // The material's matrix: identity with a translation of (0, 0, 5).
        for (int k = 0; k < 4; ++k) {
            // Float 5k is the diagonal of a 4 by 4 matrix, at bytes 0, 20, 40 and 60. Byte 56
            // below is float 14, the z of the last row, where row vectors keep their translation.
            material.Put<float>(4 * (5 * k), 1.0f);
        }
        material.Put<float>(56, 5.0f);
        DrawnEntry(0);
        EntryPut(0, 56, Texture(31));
        EntryPut(0, 64, Texture(32));
        EntryPut(0, 72, Texture(33));
        EntryPut<float>(0, 120, 0.5f);
        constants.Put<float>(52, 0.0f);
        constants.Put<float>(56, 0.0f);
        // The 600 vertices set here are what each character asks of the clip history; the offsets
        // and capacities in the tests follow from it.
        mesh.Layout(32, 600);
    }
    // Matches a character at x and writes its record; the history word.
    std::uint64_t Character(std::uint64_t key, float x, const Palette& palette = {}) {
        // Only x varies. The position at 48 to 59 then goes through the material's matrix, so a
        // character given 10 is remembered at (10, 0, 5).
        constants.Put<float>(48, x);
        const std::uint64_t word = MatchCharacter(context, key, PartFirst, *mesh.record, palette,
                                                  palette_source.Address(), constants.Address(),
                                                  material.Address());
        // Matching has to come first, since its result is the history word that the record stores.
        // The record's number counts from 1, so 0 is left to mean that none was written.
        EXPECT_NE(AddCharacter(context, EntryAddress(0), constants.Address(), material.Address(),
                               false, word),
                  0u);
        return word;
    }
    const std::uint8_t* Record(std::uint32_t index) const {
        return Slot(context.arrays.characters + 656 * std::uint64_t{index});
    }
    Object constants{512, 3};
    Object material{640};
    // Two bones of 48 bytes, that is three rows of 16 bytes for each bone.
    Object palette_source{48 * 2, 61};
};

TEST_F(CharacterTest, RecordBytes) {
    material.Put<std::uint8_t>(100, 0x5A);
    const std::uint64_t word = 0x1234'5678'9ABC'DEF0;
    EXPECT_EQ(AddCharacter(context, EntryAddress(0), constants.Address(), material.Address(),
                           false, word),
              1u);
    EXPECT_EQ(AddCharacter(context, EntryAddress(0), constants.Address(), material.Address(),
                           true, ~0ull),
              2u);
    EXPECT_EQ(H(308), 2u);
    const std::uint8_t* r = Record(0);
    EXPECT_EQ(std::memcmp(r, material.At(0), 608), 0);
    EXPECT_EQ(std::memcmp(r + 608, constants.At(320), 16), 0);
    EXPECT_EQ(At<float>(r, 624), At<float>(constants.At(0), 456));
    EXPECT_EQ(At<float>(r, 628), At<float>(constants.At(0), 460));
    EXPECT_EQ((At<std::array<std::uint32_t, 3>>(r, 632)), (std::array<std::uint32_t, 3>{31, 32, 33}));
    EXPECT_EQ(At<float>(r, 644), 1.0f);
    // The word is split with its low half first: 648 holds this frame's offset and 652 last
    // frame's.
    EXPECT_EQ(At<std::uint32_t>(r, 648), 0x9ABCDEF0u);
    EXPECT_EQ(At<std::uint32_t>(r, 652), 0x12345678u);
    // The second variant: the entry's sRGB value made linear, no history.
    EXPECT_FLOAT_EQ(At<float>(Record(1), 644), Linearize(0.5f));
    EXPECT_EQ(At<std::uint64_t>(Record(1), 648), ~0ull);
    // No room: nothing written, nothing counted here (the draw capture counts).
    Scene::Room room = Room(4);
    room[5] = 0;
    Prepare(room);
    EXPECT_EQ(AddCharacter(context, EntryAddress(0), constants.Address(), material.Address(),
                           false, 0),
              0u);
    EXPECT_EQ(H(308), 0u);
}

TEST_F(CharacterTest, ClipHistoryAcrossFrames) {
    VelocityDetail::UseCapacity(1000);
    // Frame 1: two characters of 600 vertices; the second finds no room.
    EXPECT_EQ(Character(0xA, 0.0f), 0xFFFFFFFF'00000000ull);
    EXPECT_EQ(Character(0xA, 10.0f), 0xFFFFFFFF'FFFFFFFFull);
    EXPECT_EQ(CharacterClipHistory().frame, 1u);
    EXPECT_EQ(CharacterClipHistory().handed_out, 600u);
    EXPECT_EQ(CharacterClipHistory().refused, 600u);
    // The character that found no room is still remembered, so that it can be matched in the next
    // frame.
    ASSERT_EQ(History::Current().size(), 2u);
    EXPECT_EQ(History::Current()[1].record, 1u);
    EXPECT_FLOAT_EQ(History::Current()[1].position[0], 10.0f);
    EXPECT_FLOAT_EQ(History::Current()[1].position[2], 5.0f);
    EXPECT_EQ(std::memcmp(History::Current()[1].rows, constants.At(64), 64), 0);

    // Frame 2: each finds its nearest one, never the same twice.
    VelocityDetail::UseCapacity(0xFFFFFFFF);
    NextFrame(2);
    EXPECT_EQ(Character(0xA, 9.0f), 0xFFFFFFFF'00000000ull);  // the one at 10, which had no room
    EXPECT_EQ(Character(0xA, 9.5f), 0x00000000'00000258ull);  // the one at 0
    EXPECT_EQ(Character(0xA, 9.5f) >> 32, 0xFFFFFFFFull);     // none left
    EXPECT_EQ(Character(0xB, 0.0f) >> 32, 0xFFFFFFFFull);     // another key
    // The high half is all ones for the first character too, but only because its match had no
    // offset. This flag keeps that apart from the third character, which found no match at all.
    EXPECT_EQ(History::Current()[0].no_match, 0u);
    EXPECT_EQ(History::Current()[2].no_match, 1u);

    // Frame 4 follows frame 2 with a gap: nothing matches.
    NextFrame(4);
    EXPECT_EQ(Character(0xA, 9.0f) >> 32, 0xFFFFFFFFull);
    EXPECT_EQ(CharacterClipHistory().frame, 4u);
}

TEST_F(CharacterTest, PaletteHistoryGivesUnmatchedCharactersLastFramesBones) {
    Scene::Room room = Room(4);
    room[4] = 64;
    Prepare(room);
    const Palette palette{0x8000, SlotDevice + context.arrays.palette_rows, 2};
    Character(0xA, 0.0f, palette);
    Character(0xA, 50.0f, palette);
    NextFrame(2);
    // Another key at the second one's place, with the same part and bone count.
    const Palette now{0x8000, SlotDevice + context.arrays.palette_rows + 16 * 3, 2};
    // The key 0xC rules out a match by key. The palette history then goes by place: 49 is 1 away
    // from the character at 50 and 49 away from the one at 0, so the second is taken.
    Character(0xC, 49.0f, now);
    CapturePaletteHistory(context);
    // Four rows for the 64 bytes of the earlier character's matrix and three for each of its two
    // bones make 10.
    const std::uint32_t rows = 4 + 3 * 2;
    EXPECT_EQ(H(216), rows);
    const std::uint8_t* copied = Slot(context.arrays.palette_rows);
    EXPECT_EQ(std::memcmp(copied, History::Previous()[1].rows, 64), 0);
    EXPECT_EQ(std::memcmp(copied + 64, palette_source.At(0), 96), 0);
    EXPECT_EQ(History::Previous()[1].taken, 1u);
    EXPECT_FLOAT_EQ(History::Previous()[1].position[0], 50.0f);
    EXPECT_EQ(History::Previous()[0].taken, 0u);
    // Rows 0 on, seen from the record's own rows at row 3.
    EXPECT_EQ(At<std::uint32_t>(Record(0), 652), 0x80000000u | static_cast<std::uint32_t>(-3));

    // Without room the rows are asked for and nothing is taken.
    History::Reset();
    // Nine rows are one too few. Nothing is copied in part, and the request names the full 10
    // rows, not the one that is short.
    room[4] = rows - 1;
    Prepare(room, 5);
    Character(0xA, 0.0f, palette);
    NextFrame(6);
    Character(0xC, 1.0f, now);
    CapturePaletteHistory(context);
    EXPECT_EQ(H(216), 0u);
    EXPECT_EQ(context.missing[4], rows);
    EXPECT_EQ(History::Previous()[0].taken, 0u);
}

TEST_F(CharacterTest, PlainAndTexturedRecords) {
    Object owner{64};
    owner.Put<std::uint16_t>(20, 256);
    owner.Put<std::uint16_t>(22, 128);
    Object second_texture{64};
    second_texture.Put<std::uint16_t>(20, 64);
    second_texture.Put<std::uint16_t>(22, 32);
    EntryPut(0, 96, second_texture.Address()); // found through the fallback at 96
    EntryPut<double>(0, 56, 3.0);
    EntryPut<float>(0, 128, 0.5f);
    double time = 100.25;
    // The time is read at a fixed place relative to the game's base. Moving the base back by that
    // distance makes the read land on the local variable.
    context.game = Address(&time) - (0x1F0C700 - Hooks::LinkBase);
    material.Put<float>(32, 7.0f);
    EXPECT_EQ(AddTexturedRecord(context, EntryAddress(0), material.Address(), owner.Address(),
                                true),
              1u);
    const std::uint8_t* r = Record(0);
    EXPECT_FLOAT_EQ(At<float>(r, 0), 1.0f / 256);
    EXPECT_FLOAT_EQ(At<float>(r, 4), 256.0f);
    EXPECT_EQ(std::memcmp(r + 8, material.At(8), 8), 0);
    // The scroll is speed times time, 3 * 100.25 = 300.75, divided by the owner's size with only
    // the fraction kept: about 0.1748 across 256 and 0.3496 across 128.
    EXPECT_NEAR(At<float>(r, 16), std::fmod(300.75 / 256, 1.0), 1e-6);
    EXPECT_NEAR(At<float>(r, 20), std::fmod(300.75 / 128, 1.0), 1e-6);
    EXPECT_FLOAT_EQ(At<float>(r, 24), 256.0f / 64);
    EXPECT_FLOAT_EQ(At<float>(r, 28), 128.0f * 0.6666667f / 32);
    EXPECT_EQ(At<float>(r, 32), 7.0f);
    EXPECT_FLOAT_EQ(At<float>(r, 36), Linearize(0.5f));
    EXPECT_EQ(std::memcmp(r + 40, material.At(40), 8), 0);
    EXPECT_EQ(At<std::uint32_t>(r, 628), 0u);

    // Sizes of 0 would make infinite texel steps: the owner counts as 1, the scale as 0.
    owner.Put<std::uint32_t>(20, 0);
    second_texture.Put<std::uint32_t>(20, 0);
    EXPECT_NE(AddTexturedRecord(context, EntryAddress(0), material.Address(), owner.Address(),
                                false),
              0u);
    EXPECT_EQ((At<std::array<float, 2>>(Record(1), 0)), (std::array<float, 2>{1, 1}));
    EXPECT_EQ((At<std::array<float, 2>>(Record(1), 24)), (std::array<float, 2>{0, 0}));
    Prepare(Room(4));

    // Without owner and second texture: size 1, no scroll or scale, factor 1.
    EntryPut<std::uint64_t>(0, 96, 0);
    EXPECT_EQ(AddTexturedRecord(context, EntryAddress(0), material.Address(), 0, false), 1u);
    EXPECT_EQ(At<float>(Record(0), 0), 1.0f);
    EXPECT_EQ((At<std::array<float, 4>>(Record(0), 16)), (std::array<float, 4>{}));
    EXPECT_EQ(At<float>(Record(0), 36), 1.0f);

    const std::uint64_t cube_a = Texture(0), cube_b = Texture(0);
    // Cube images are looked up in a table of their own, so 41 and 42 can only have come from
    // there.
    cubes[cube_a] = 41;
    cubes[cube_b] = 42;
    EntryPut(0, 48, cube_a);
    EntryPut(0, 56, cube_b);
    // Plain and textured records share one array and one counter, hence the number 2 straight
    // after the textured record.
    EXPECT_EQ(AddPlainRecord(context, EntryAddress(0), material.Address(), 0, false), 2u);
    EXPECT_EQ(std::memcmp(Record(1), material.At(0), 176), 0);
    EXPECT_EQ(At<std::uint32_t>(Record(1), 628), 0u);
    EXPECT_EQ(At<std::uint32_t>(Record(1), 632), 41u);
    EXPECT_EQ(At<std::uint32_t>(Record(1), 636), 42u);
    EXPECT_EQ(H(308), 2u);
}

// The owner is reached in two steps, from the entry's pointer at 64 to p and from there to q. It
// is taken from q only if the byte at 120 is set and the address at 144 is not 0; otherwise the
// entry's own at 72 is used.
TEST(PickImageOwnerTest, Cases) {
    Object q{256};
    Object p{8};
    p.Put<std::uint64_t>(0, q.Address());
    Object entry{128};
    entry.Put<std::uint64_t>(72, 0x72);
    EXPECT_EQ(PickImageOwner(entry.Address()), 0x72u); // no pointer at 64
    entry.Put<std::uint64_t>(64, p.Address());
    q.Put<std::uint64_t>(144, 0x144);
    EXPECT_EQ(PickImageOwner(entry.Address()), 0x72u); // byte 120 is 0
    q.Put<std::uint8_t>(120, 1);
    EXPECT_EQ(PickImageOwner(entry.Address()), 0x144u);
    q.Put<std::uint64_t>(144, 0);
    EXPECT_EQ(PickImageOwner(entry.Address()), 0x72u);
}

TEST(CascadeMaskTest, VisibleAndWhole) {
    // Each cascade sees |x| <= 10 and |y| <= 10 around its own x centre: 0, 100, 15.
    CascadePlanes planes{};
    const float centres[3] = {0, 100, 15};
    for (int c = 0; c < 3; ++c) {
        // A point is inside when the plane's sum is not negative: x + 10 - c >= 0 gives x >= c -
        // 10, and the next plane gives x <= c + 10. Cascade 2 thus reaches from 5 to 25.
        planes[c][0] = {1, 0, 0, 10 - centres[c]};
        planes[c][1] = {-1, 0, 0, 10 + centres[c]};
        planes[c][2] = {0, 1, 0, 10};
        planes[c][3] = {0, -1, 0, 10};
    }
    const std::array<float, 6> box{-1, -1, -1, 1, 1, 1};
    float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 4, 0, 0, 1}; // box spans x 2 to 6
    std::uint32_t whole = 0;
    // Inside cascade 0, outside 1, crossing 2's edge at x = 5.
    EXPECT_EQ(CascadeMask(planes, 7, box, m, whole), 5u);
    EXPECT_EQ(whole, 1u);
    // Only the cascades asked for are tested. The second output is written anew on each call and
    // does not keep the earlier 1.
    EXPECT_EQ(CascadeMask(planes, 2, box, m, whole), 0u);
    EXPECT_EQ(whole, 0u);
    // Touching a plane within the tolerance keeps the cascade.
    m[12] = -12.0f - 1e-5f; // x from -14 to just below -10
    EXPECT_EQ(CascadeMask(planes, 1, box, m, whole), 1u);
    m[12] = -12.1f;
    EXPECT_EQ(CascadeMask(planes, 1, box, m, whole), 0u);
    // Untested: a flat axis, or a fourth-row weight other than 1.
    m[12] = 1000.0f;
    m[5] = 0.0f;
    EXPECT_EQ(CascadeMask(planes, 7, box, m, whole), 7u);
    EXPECT_EQ(whole, 0u);
    m[5] = 2.0f;
    m[15] = 2.0f;
    EXPECT_EQ(CascadeMask(planes, 3, box, m, whole), 3u);
}

class MeshWithTextureTest : public Frame {};

TEST_F(MeshWithTextureTest, Cases) {
    Object object{128};
    object.Put<std::uint64_t>(16, instance.Address());
    object.Put<std::uint64_t>(32, mesh.Address() + 392);
    object.Put<std::uint64_t>(48, Texture(9));
    object.Put<std::uint32_t>(88, 301);
    const Meshes::MeshRecord* record = nullptr;
    std::uint64_t vertices = 0;
    std::uint32_t count = 0, image = 0;
    // The outputs are shared by all calls, so they are read only after a call that returned true.
    const auto ask = [&] {
        return MeshWithTexture(context, object.Address(), 88, record, vertices, count, image);
    };
    ASSERT_TRUE(ask());
    EXPECT_EQ(record, mesh.record);
    EXPECT_EQ(count, 300u); // a multiple of 3
    EXPECT_EQ(image, 9u);
    EXPECT_EQ(vertices, Deformed);
    // 1000 vertices of 32 bytes make 32000. Twelve bytes for each make 12000, which is held as
    // 12032, a multiple of 256.
    EXPECT_EQ(DeformedBytesHeld(), 32'000u + 12'032) << "the vertices and 12 bytes a vertex more";
    NoDeformers(); // the deformers have nothing: the mesh's own
    ASSERT_TRUE(ask());
    EXPECT_EQ(vertices, MeshVertices);
    object.Put<std::uint64_t>(16, mesh.Address() - 296); // the instance's own mesh
    DeformersDetail::StartWithoutDevice(Deformed);
    ASSERT_TRUE(ask());
    EXPECT_EQ(vertices, MeshVertices);
    EXPECT_EQ(DeformedBytesHeld(), 0u);

    object.Put<std::uint32_t>(88, 1002); // more indices than vertices
    EXPECT_FALSE(ask());
    // The count is rounded down before it is compared: 1001 becomes 999 and passes, while 1002 is
    // already a multiple of 3 and stays above 1000.
    object.Put<std::uint32_t>(88, 1001);
    EXPECT_TRUE(ask());
    mesh.record->stride = 0;
    EXPECT_FALSE(ask());
    mesh.record->stride = 32;
    images[At<std::uint64_t>(object.At(0), 48)] = 0;
    EXPECT_FALSE(ask()); // texture not converted
    object.Put<std::uint64_t>(48, 0);
    EXPECT_FALSE(ask());
    // The texture is restored first, so that the last refusal is due to the null mesh pointer
    // alone.
    object.Put<std::uint64_t>(48, Texture(9));
    object.Put<std::uint64_t>(32, 0);
    EXPECT_FALSE(ask());
}

} // namespace
