/*
 * Runs the MenuText functions against a synthetic game image in place of a running game. A test
 * plants values or pointers at the game's fixed addresses, calls MenuText, and checks the answer
 * or the arguments that a GameCall recorded at the address of a game function. The fixture
 * attaches MenuText to its image before a test and detaches it afterwards, because that link is
 * shared state outside the fixture. The record tests need no image: they build a template buffer
 * and compare MakeText's bytes with it. Several tests feed null or unmapped pointers, which must
 * give a neutral answer instead of a crash.
 */
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/language/language.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/synthetic_game.h"

namespace MenuTextFile {

namespace {

using namespace Orvane;
using OrvaneTest::GameCall;
using OrvaneTest::SyntheticGame;

// Holds a pointer to the language code string, not the characters themselves.
constexpr std::uint64_t LanguageCell = 0x1CDF800;
// Holds a pointer to the dialog object; the result is the 32-bit value 16 bytes into that object.
constexpr std::uint64_t DialogCell = 0x1EED678;
// Where the game keeps the bit numbers of its confirm and cancel buttons.
constexpr std::uint64_t ConfirmCell = 0x1C81B70;
// Directly follows the 4-byte confirm cell, so both must be written as 32-bit values; a 64-bit
// write to the confirm cell would overwrite this one.
constexpr std::uint64_t CancelCell = 0x1C81B74;
// Free room in the image for the objects the game would own.
constexpr std::uint64_t ObjectRoom = 0x1F00000;

// Comparing bit patterns is stricter than comparing floats: 0.0f and -0.0f are equal with == but
// differ here.
std::uint32_t Bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// Copies bytes, so the offset needs no alignment. The width written is that of T, which is why
// callers spell the type out for literals: a plain 3 would write four bytes where a record field
// has two.
template <typename T>
void Put(void* at, std::uint64_t offset, T value) {
    std::memcpy(static_cast<std::uint8_t*>(at) + offset, &value, sizeof(T));
}

class MenuTextGame : public ::testing::Test {
protected:
    void SetUp() override {
        MenuText::SetGame(reinterpret_cast<char*>(game.Base()));
    }
    void TearDown() override {
        // The base is cleared while the image still exists, since the game member is destroyed
        // only after TearDown.
        MenuText::SetGame(nullptr);
        Put<std::uint64_t>(game.Bytes(LanguageCell), 0, 0);
    }
    // Stores the pointer alone, so the string must outlive every read of the language; the tests
    // pass literals. Null writes 0, which means no language.
    void SetLanguage(const char* code) {
        Put(game.Bytes(LanguageCell), 0, reinterpret_cast<std::uint64_t>(code));
    }
    // Takes an address as the game knows it, in an image that begins at 0x400000, and lets the
    // synthetic game turn it into a pointer usable here.
    template <typename T>
    void PutGame(std::uint64_t address, T value) {
        Put(game.Bytes(address), 0, value);
    }
    // Above the 47-bit user address space: never mapped.
    static void* Unmapped() {
        return reinterpret_cast<void*>(std::uint64_t{0x9000'0000'0000});
    }

    SyntheticGame game;
};

// Usable values are planted before the base is removed, so the neutral answers come from the
// missing game and not from empty cells. Confirm 1 and cancel 3 would otherwise give buttons 2 and
// 8.
TEST_F(MenuTextGame, WithoutAGameEverythingAnswersNoGame) {
    SetLanguage("MX");
    PutGame<std::int32_t>(ConfirmCell, 1);
    PutGame<std::int32_t>(CancelCell, 3);
    GameCall cue;
    game.GameFunction(0x14E0EA0, &cue);
    MenuText::SetGame(nullptr);

    EXPECT_EQ(MenuText::GamePointer(0x400000), nullptr);
    EXPECT_EQ(MenuText::GameLanguage(), -1);
    EXPECT_EQ(MenuText::Text("No trophies found."), "No trophies found.");
    EXPECT_FALSE(MenuText::GameFlag());
    EXPECT_EQ(MenuText::GameButton(MenuText::CancelButton), 0u);
    EXPECT_LT(MenuText::DialogResult(), 0);
    MenuText::PlayCue(7);
    // The cue function is still in the image, so a call that went through despite the missing base
    // would be counted.
    EXPECT_EQ(cue.calls, 0u);
    char buffer[8];
    EXPECT_EQ(MenuText::FormatText(nullptr, "orvane_x", buffer, 8), nullptr);
    EXPECT_EQ(MenuText::MeasureText(nullptr, "x"), std::make_pair(0.0f, 0.0f));
}

// The range is half open: the first byte and the last byte give pointers, while the end itself and
// the byte before the start give null. The largest 64-bit address checks that the range arithmetic
// does not wrap round into the image.
TEST_F(MenuTextGame, GamePointerStaysInsideTheImage) {
    const std::uint64_t end = 0x400000 + OrvaneTest::GameImageSize;
    EXPECT_EQ(MenuText::GamePointer(0x400000), reinterpret_cast<void*>(game.Base()));
    EXPECT_EQ(MenuText::GamePointer(0x1C81B70), game.Bytes(0x1C81B70));
    EXPECT_EQ(MenuText::GamePointer(end - 1), game.Bytes(end - 1));
    EXPECT_EQ(MenuText::GamePointer(end), nullptr);
    EXPECT_EQ(MenuText::GamePointer(0x3FFFFF), nullptr);
    EXPECT_EQ(MenuText::GamePointer(0), nullptr);
    EXPECT_EQ(MenuText::GamePointer(~std::uint64_t{0}), nullptr);
    // A value that starts inside but ends outside is not read.
    Put<std::int32_t>(game.Bytes(end - 2), 0, 0);
    // Four bytes from here would reach two bytes past the end. The zero just written would give
    // button 1 if it were read as a bit number, so 0 shows that the read was refused.
    EXPECT_EQ(MenuText::GameButton(end - 2), 0u);
}

// A code must match whole and in upper case: a longer string, a lower-case one and a single letter
// all give -1. So does EN, which therefore looks the same to a caller as an unknown language.
TEST_F(MenuTextGame, LanguageCodesGiveTheConsoleIds) {
    const struct {
        const char* code;
        int id;
    } cases[] = {{"JP", 0},  {"FR", 2},  {"ES", 3},   {"DE", 4},  {"IT", 5},
                 {"NL", 6},  {"PT", 7},  {"RU", 8},   {"KR", 9},  {"CT", 10},
                 {"CS", 11}, {"PL", 16}, {"BP", 17},  {"MX", 20}, {"CA", 22},
                 {"EN", -1}, {"", -1},   {"MXX", -1}, {"mx", -1}, {"M", -1}};
    for (const auto& c : cases) {
        SetLanguage(c.code);
        EXPECT_EQ(MenuText::GameLanguage(), c.id) << c.code;
    }
    SetLanguage(nullptr);
    EXPECT_EQ(MenuText::GameLanguage(), -1);
    // Pointers the game cell may hold that lead nowhere readable.
    SetLanguage(reinterpret_cast<const char*>(0x10));
    // 0x10 is not null, so a null check alone would let this pointer through to a crash.
    EXPECT_EQ(MenuText::GameLanguage(), -1);
    SetLanguage(static_cast<const char*>(Unmapped()));
    EXPECT_EQ(MenuText::GameLanguage(), -1);
}

// With no language set, or with EN, the id is -1 and the key comes back as it is. MX has id 20,
// and its text must equal the lookup under that id.
TEST_F(MenuTextGame, TextFollowsTheGameLanguage) {
    const std::string key = "No trophies found.";
    EXPECT_EQ(MenuText::Text(key), key);
    SetLanguage("MX");
    EXPECT_EQ(MenuText::Text(key), Language::Lookup(20, key));
    // Without this check the equality above could also hold if both sides simply returned the key.
    EXPECT_NE(MenuText::Text(key), key);
    SetLanguage("EN");
    EXPECT_EQ(MenuText::Text(key), key);
}

// A button is 1 shifted left by the cell's value, so 13 gives 0x2000. Bit 26 is the highest
// accepted; 27, 31 and -1 give 0, although 27 and 31 would still fit in 32 bits. Of the values
// tried, 1 alone sets the flag.
TEST_F(MenuTextGame, FlagAndButtonsReadTheGameCells) {
    const struct {
        std::int32_t value;
        bool flag;
        std::uint32_t button;
    } cases[] = {{1, true, 2},          {0, false, 1},  {2, false, 4},  {13, false, 0x2000},
                 {26, false, 1u << 26}, {27, false, 0}, {31, false, 0}, {-1, false, 0}};
    for (const auto& c : cases) {
        PutGame(ConfirmCell, c.value);
        PutGame(CancelCell, c.value);
        EXPECT_EQ(MenuText::GameFlag(), c.flag) << c.value;
        EXPECT_EQ(MenuText::GameButton(MenuText::ConfirmButton), c.button) << c.value;
        EXPECT_EQ(MenuText::GameButton(MenuText::CancelButton), c.button) << c.value;
    }
    // The loop keeps both cells equal and so could not tell them apart. Different values show that
    // each button reads its own cell: 1 gives 2 and 2 gives 4.
    PutGame<std::int32_t>(ConfirmCell, 1);
    PutGame<std::int32_t>(CancelCell, 2);
    EXPECT_EQ(MenuText::GameButton(MenuText::ConfirmButton), 2u);
    EXPECT_EQ(MenuText::GameButton(MenuText::CancelButton), 4u);
}

// Fills the record with bytes that name their own offset, such as 0xA6 at offset 6, so a copy from
// the wrong place shows up in a comparison. The byte count at 2 and the trailer flag at 4 are
// written last, over that pattern.
std::vector<std::uint8_t> Template(std::int16_t flag, std::uint16_t bytes = 5) {
    std::vector<std::uint8_t> record(64);
    for (std::size_t i = 0; i < record.size(); ++i) {
        record[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    Put(record.data(), 2, bytes);
    Put(record.data(), 4, flag);
    return record;
}

std::uint16_t U16(const std::vector<std::uint8_t>& record, std::size_t at) {
    std::uint16_t value;
    std::memcpy(&value, record.data() + at, sizeof(value));
    return value;
}

// Spells out the plain layout: character count at 0, byte count at 2, flag at 4, 22 template bytes
// from 6 to 27, then the text at 28. Three text bytes end at 31, and the zero after them fills the
// record to 32.
TEST(MenuTextRecord, AbcWithoutTrailer) {
    const auto source = Template(0);
    const auto record = MenuText::MakeText(source.data(), "abc");
    std::vector<std::uint8_t> expected(32, 0);
    Put<std::uint16_t>(expected.data(), 0, 3);
    Put<std::uint16_t>(expected.data(), 2, 3);
    std::memcpy(expected.data() + 6, source.data() + 6, 22);
    std::memcpy(expected.data() + 28, "abc", 3);
    EXPECT_EQ(record, expected);
}

TEST(MenuTextRecord, AbcWithTheTemplatesTrailer) {
    // The template's text of 5 bytes puts its trailer at 4 + 32.
    const auto source = Template(2);
    const auto record = MenuText::MakeText(source.data(), "abc");
    // The text area ends at 32 as it does without a trailer, and eight trailer bytes bring the
    // record to 40.
    std::vector<std::uint8_t> expected(40, 0);
    Put<std::uint16_t>(expected.data(), 0, 3);
    Put<std::uint16_t>(expected.data(), 2, 3);
    // The flag is written as 1 although the template holds 2.
    Put<std::uint16_t>(expected.data(), 4, 1);
    std::memcpy(expected.data() + 6, source.data() + 6, 22);
    std::memcpy(expected.data() + 28, "abc", 3);
    Put<std::uint16_t>(expected.data(), 34, 3);
    // The template's trailer starts at 36 and the new one at 32. The last four bytes of each are
    // at offset 4 within it, so they move from 40 to 36.
    std::memcpy(expected.data() + 36, source.data() + 40, 4);
    EXPECT_EQ(record, expected);
    // A negative flag is no trailer.
    EXPECT_EQ(MenuText::MakeText(Template(-1).data(), "abc").size(), 32u);
}

// The text is one two-byte UTF-8 character and an exclamation mark: three bytes, two characters.
// The size follows the bytes, not the characters.
TEST(MenuTextRecord, CountsCharactersNotBytes) {
    const auto source = Template(0);
    const auto record = MenuText::MakeText(source.data(), "\xC3\xA9!");
    EXPECT_EQ(U16(record, 0), 2u);
    EXPECT_EQ(U16(record, 2), 3u);
    EXPECT_EQ(record.size(), 32u);
    EXPECT_EQ(std::memcmp(record.data() + 28, "\xC3\xA9!", 3), 0);
}

TEST(MenuTextRecord, VectorCountEqualsThePlainCount) {
    const auto source = Template(0);
    // The fixed seed makes a failing text come back on the next run.
    std::mt19937 random(36);
    // Running through all lengths from 0 to 299 covers the empty text and every remainder that a
    // count working in blocks of bytes can leave over.
    for (std::size_t length = 0; length < 300; ++length) {
        for (int round = 0; round < 4; ++round) {
            std::string text(length, '\0');
            std::size_t characters = 0;
            for (char& c : text) {
                c = static_cast<char>(random() & 0xFF);
                // A UTF-8 continuation byte has 10 as its top two bits, and each other byte counts
                // as a character. Random bytes are rarely valid UTF-8, so the count must not
                // depend on well-formed text.
                characters += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80 ? 1 : 0;
            }
            const auto record = MenuText::MakeText(source.data(), text);
            ASSERT_EQ(U16(record, 0), characters) << length;
            ASSERT_EQ(U16(record, 2), length);
            // The length is rounded down to a multiple of 4 before 32 is added, which leaves one
            // to four zero bytes after the text: 5 bytes give a record of 36, with the text ending
            // at 33.
            ASSERT_EQ(record.size(), (length & ~std::size_t{3}) + 32);
        }
    }
}

TEST(MenuTextRecord, LongTextsAreCutAtACharacterBoundary) {
    const auto source = Template(0);
    // 65,535 bytes end inside the last three-byte character: it goes whole.
    std::string text;
    // The loop stops at 65,541 bytes, which is 21,847 characters. The limit of 65,535, the largest
    // value of the 16-bit count, is exactly 21,845 characters, so the last two are dropped whole.
    while (text.size() < 65'540) {
        text += "\xE2\x82\xAC";
    }
    const auto record = MenuText::MakeText(source.data(), text);
    EXPECT_EQ(U16(record, 2), 65'535u);
    EXPECT_EQ(U16(record, 0), 65'535u / 3);
    const std::string plain(70'000, 'x');
    const auto cut = MenuText::MakeText(source.data(), plain);
    EXPECT_EQ(U16(cut, 2), 65'535u);
    EXPECT_EQ(U16(cut, 0), 65'535u);
    // Here the two-byte character covers bytes 65,534 and 65,535, and a cut at 65,535 would keep
    // only its first half. The whole character is dropped, which leaves 65,534 bytes.
    std::string edge(65'534, 'x');
    edge += "\xC3\xA9";
    const auto two = MenuText::MakeText(source.data(), edge);
    EXPECT_EQ(U16(two, 2), 65'534u);
    EXPECT_EQ(U16(two, 0), 65'534u);
    EXPECT_EQ(two.size(), std::size_t{65'532} + 32);
}

// An empty vector is the failure answer; even an empty text gives a record of 32 bytes when its
// template can be read.
TEST_F(MenuTextGame, AnUnreadableTemplateMakesNoRecord) {
    EXPECT_TRUE(MenuText::MakeText(nullptr, "abc").empty());
    EXPECT_TRUE(MenuText::MakeText(Unmapped(), "abc").empty());
}

TEST_F(MenuTextGame, CueAndDialogCallTheGame) {
    GameCall cue, dialog;
    game.GameFunction(0x14E0EA0, &cue);
    game.GameFunction(0x11E09B0, &dialog);
    MenuText::PlayCue(0xDA16C583);
    ASSERT_EQ(cue.calls, 1u);
    // Only the low 32 bits are compared, because the calling convention leaves the upper half of
    // the register undefined for a 32-bit argument.
    EXPECT_EQ(static_cast<std::uint32_t>(cue.registers[0]), 0xDA16C583u);
    EXPECT_EQ(static_cast<std::uint32_t>(cue.registers[1]), 0u);
    EXPECT_EQ(Bits(cue.Float(0)), Bits(1.0f));

    const char* id = "orvane_gfx_restart";
    MenuText::OpenDialog(id, 0, -1);
    ASSERT_EQ(dialog.calls, 1u);
    // The dialog gets the caller's own pointer and not a copy, so the comparison is by address.
    EXPECT_EQ(dialog.registers[0], reinterpret_cast<std::uint64_t>(id));
    EXPECT_EQ(static_cast<std::int32_t>(dialog.registers[1]), 0);
    EXPECT_EQ(static_cast<std::int32_t>(dialog.registers[2]), -1);
}

// The stored value is passed on unchanged, including -1. A missing or unreadable object also gives
// a negative number, so the sign alone does not tell these cases apart.
TEST_F(MenuTextGame, DialogResultReadsTheDialogObject) {
    EXPECT_LT(MenuText::DialogResult(), 0) << "no dialog object";
    std::uint8_t* object = game.Bytes(ObjectRoom);
    PutGame(DialogCell, reinterpret_cast<std::uint64_t>(object));
    for (const std::int32_t value : {-1, 0, 1}) {
        Put(object, 16, value);
        EXPECT_EQ(MenuText::DialogResult(), value);
    }
    PutGame(DialogCell, reinterpret_cast<std::uint64_t>(Unmapped()));
    EXPECT_LT(MenuText::DialogResult(), 0);
}

// A menu object with its page, rows and row states, laid out as the game keeps them.
struct GameMenu {
    explicit GameMenu(std::uint8_t* room) : menu(room) {
        // Clears all the room that the pointers below lead into, so unset row pointers and counts
        // read as zero.
        std::memset(room, 0, 0x10000);
        Put(menu, 0xA0, reinterpret_cast<std::uint64_t>(page));
        Put(menu, 0x138, reinterpret_cast<std::uint64_t>(states));
        Put(page, 0xF0, reinterpret_cast<std::uint64_t>(row_pointers));
    }
    // Writes `count` real rows but stores `claimed` as the page's row count, so that a test can
    // make the two disagree. Row i gets the id 100 + i.
    void Rows(std::uint32_t count, std::uint32_t claimed) {
        Put(page, 0xC8, claimed);
        for (std::uint32_t i = 0; i < count; ++i) {
            Put(row_pointers, 8 * i, reinterpret_cast<std::uint64_t>(rows + 0x20 * i));
            Put(rows + 0x20 * i, 0x14, 100 + i);
        }
    }
    // Row state `index` shows `current` of `items` items, moving by `offset`.
    void State(std::uint32_t index, std::uint32_t items, std::uint32_t current, float offset) {
        // Row states lie 72 bytes apart, so state 2 starts at 144. The item count is not in the
        // state but in the list it points to.
        std::uint8_t* state = states + 72 * index;
        std::uint8_t* list = lists + 0x20 * index;
        Put(state, 0x08, reinterpret_cast<std::uint64_t>(list));
        Put(list, 0x1C, items);
        Put(state, 0x10, offset);
        Put(state, 0x2C, current);
    }
    // Kept apart from State, which does not touch the count, so a filled state can still lie
    // beyond it.
    void StateCount(std::uint32_t count) {
        Put(page, 0xE0, count);
    }

    // Must stay the first member: the pointers below are initialised from it in the order of
    // declaration.
    std::uint8_t* menu;
    std::uint8_t* page = menu + 0x200;
    std::uint8_t* states = menu + 0x400;
    std::uint8_t* lists = menu + 0x800;
    std::uint8_t* row_pointers = menu + 0x1000;
    std::uint8_t* rows = menu + 0x4000;
};

// The answer is the position of the row and not its id: id 102 is found at 2.
TEST_F(MenuTextGame, FindRowScansThePageRows) {
    EXPECT_EQ(MenuText::FindRow(nullptr, 100), MenuText::NoRow);
    GameMenu m(game.Bytes(ObjectRoom));
    EXPECT_EQ(MenuText::FindRow(m.menu, 100), MenuText::NoRow) << "no rows";
    m.Rows(4, 4);
    EXPECT_EQ(MenuText::FindRow(m.menu, 100), 0u);
    EXPECT_EQ(MenuText::FindRow(m.menu, 102), 2u);
    EXPECT_EQ(MenuText::FindRow(m.menu, 104), MenuText::NoRow);
    // The fourth row and its pointer are still in place, so only the smaller count can hide it.
    m.Rows(4, 3);
    EXPECT_EQ(MenuText::FindRow(m.menu, 103), MenuText::NoRow) << "past the count";
    Put<std::uint64_t>(m.menu, 0xA0, 0);
    EXPECT_EQ(MenuText::FindRow(m.menu, 100), MenuText::NoRow) << "no page";
    Put(m.menu, 0xA0, reinterpret_cast<std::uint64_t>(Unmapped()));
    EXPECT_EQ(MenuText::FindRow(m.menu, 100), MenuText::NoRow) << "unreadable page";
}

TEST_F(MenuTextGame, FindRowBoundsTheGamesRowCount) {
    GameMenu m(game.Bytes(ObjectRoom));
    // Just two row pointers are real; the entries after them are zero and must be passed over, and
    // the scan must not follow the claimed count to its end.
    m.Rows(2, 0xFFFFFFFF);
    // Row 5000 of a count no page has: not a row of this menu.
    std::uint8_t* far_row = game.Bytes(ObjectRoom + 0x20000);
    Put(far_row, 0x14, std::uint32_t{777});
    Put(m.row_pointers, 8 * 5000, reinterpret_cast<std::uint64_t>(far_row));
    EXPECT_EQ(MenuText::FindRow(m.menu, 777), MenuText::NoRow);
    EXPECT_EQ(MenuText::FindRow(m.menu, 101), 1u);
    // A row pointer that leads nowhere is no match, and the scan goes on.
    Put(m.row_pointers, 0, reinterpret_cast<std::uint64_t>(Unmapped()));
    EXPECT_EQ(MenuText::FindRow(m.menu, 101), 1u);
}

// Select turns positions in the list into the game's numbers: row 0 becomes game row 5 and item 2
// becomes the value 9. The three sets of numbers differ, so a mix-up would show in the registers.
TEST_F(MenuTextGame, SelectMovesTheGameRow) {
    GameCall select;
    game.GameFunction(0x13E0E20, &select);
    GameMenu m(game.Bytes(ObjectRoom));
    MenuText::RowList list;
    list.menu = m.menu;
    list.rows.push_back({.selected = 1, .game_index = 5, .reverse = true, .values = {7, 8, 9}});

    // Item 3 of three and row 1 of one are both just past the end; neither may call the game or
    // change the row.
    list.Select(0, 3);
    list.Select(1, 0);
    EXPECT_EQ(select.calls, 0u);
    EXPECT_EQ(list.rows[0].selected, 1u);
    EXPECT_TRUE(list.rows[0].reverse);

    list.Select(0, 2);
    ASSERT_EQ(select.calls, 1u);
    EXPECT_EQ(select.registers[0], reinterpret_cast<std::uint64_t>(m.menu));
    EXPECT_EQ(static_cast<std::uint32_t>(select.registers[1]), 5u);
    EXPECT_EQ(static_cast<std::uint32_t>(select.registers[2]), 9u);
    EXPECT_EQ(Bits(select.Float(0)), Bits(1.0f / 30.0f));
    EXPECT_EQ(Bits(select.Float(1)), Bits(0.0f));
    EXPECT_EQ(list.rows[0].selected, 2u);
    EXPECT_FALSE(list.rows[0].reverse);
}

TEST_F(MenuTextGame, ShowsReadsTheRowState) {
    GameMenu m(game.Bytes(ObjectRoom));
    MenuText::RowList list;
    list.rows.push_back({.game_index = 2, .values = {10, 11, 12}});
    EXPECT_FALSE(list.Shows(0, 1)) << "no menu";
    list.menu = m.menu;
    m.StateCount(3);

    // Item 1 of the row has the value 11, and the row's state is number 2. The item shows while 11
    // is current and the offset is positive, or negative when the row is reversed; an offset of
    // zero does not show it.
    const struct {
        const char* what;
        std::uint32_t states, items, current;
        float offset;
        bool reverse;
        std::size_t row, item;
        bool shows;
    } cases[] = {
        {"moving forward", 3, 20, 11, 0.5f, false, 0, 1, true},
        {"standing", 3, 20, 11, 0.0f, false, 0, 1, false},
        {"moving back", 3, 20, 11, -0.5f, false, 0, 1, false},
        {"moving back, reversed", 3, 20, 11, -0.5f, true, 0, 1, true},
        {"moving forward, reversed", 3, 20, 11, 0.5f, true, 0, 1, false},
        {"another item current", 3, 20, 12, 0.5f, false, 0, 1, false},
        {"value not below the item count", 3, 11, 11, 0.5f, false, 0, 1, false},
        {"index not below the state count", 2, 20, 11, 0.5f, false, 0, 1, false},
        {"item out of range", 3, 20, 11, 0.5f, false, 0, 3, false},
        {"row out of range", 3, 20, 11, 0.5f, false, 1, 1, false},
    };
    for (const auto& c : cases) {
        m.StateCount(c.states);
        m.State(2, c.items, c.current, c.offset);
        list.rows[0].reverse = c.reverse;
        EXPECT_EQ(list.Shows(c.row, c.item), c.shows) << c.what;
    }
    // A row state whose item list leads nowhere.
    m.StateCount(3);
    // Restores the state of the first case, so the false answer can come only from the list
    // pointer broken next.
    m.State(2, 20, 11, 0.5f);
    Put(m.states, 72 * 2 + 0x08, reinterpret_cast<std::uint64_t>(Unmapped()));
    EXPECT_FALSE(list.Shows(0, 1));
}

TEST_F(MenuTextGame, FormatTextIsNullWhenTheGameGivesTheBufferBack) {
    GameCall format;
    game.GameFunction(0x150BF70, &format);
    MenuText::TextStyle style{};
    char buffer[768] = {};
    // Static storage lets the second answer name the array without capturing it.
    static const char laid_out[] = "laid out";
    // Answers with the third argument, the caller's buffer, which FormatText must turn into null.
    // Any other pointer is passed through, as the second answer shows.
    format.answer = [](GameCall& call) { return call.registers[2]; };
    EXPECT_EQ(MenuText::FormatText(&style, "orvane_tip_loading", buffer, 768), nullptr);
    EXPECT_EQ(format.registers[0], reinterpret_cast<std::uint64_t>(&style));
    EXPECT_STREQ(reinterpret_cast<const char*>(format.registers[1]), "orvane_tip_loading");
    EXPECT_EQ(format.registers[2], reinterpret_cast<std::uint64_t>(buffer));
    EXPECT_EQ(static_cast<std::int32_t>(format.registers[3]), 768);
    format.answer = [](GameCall&) { return reinterpret_cast<std::uint64_t>(laid_out); };
    EXPECT_EQ(MenuText::FormatText(&style, "orvane_tip_loading", buffer, 768), laid_out);
}

TEST_F(MenuTextGame, MeasureTextGivesTheGamesTwoOutputs) {
    GameCall measure;
    game.GameFunction(0x150CE90, &measure);
    MenuText::TextStyle style{};
    // Starts at -1 so that the zeros checked later must have been read from MeasureText's own
    // variables, before the game wrote to them.
    float seen[2] = {-1, -1};
    measure.answer = [&seen](GameCall& call) {
        auto* width = reinterpret_cast<float*>(call.registers[0]);
        auto* height = reinterpret_cast<float*>(call.registers[1]);
        seen[0] = *width;
        seen[1] = *height;
        *width = 312.5f;
        *height = 40.25f;
        return std::uint64_t{0};
    };
    EXPECT_EQ(MenuText::MeasureText(&style, "text"), std::make_pair(312.5f, 40.25f));
    EXPECT_EQ(seen[0], 0.0f);
    EXPECT_EQ(seen[1], 0.0f);
    EXPECT_EQ(measure.registers[2], reinterpret_cast<std::uint64_t>(&style));
    EXPECT_STREQ(reinterpret_cast<const char*>(measure.registers[3]), "text");
}

TEST_F(MenuTextGame, DrawTextPassesItsMatrix) {
    GameCall draw;
    game.GameFunction(0x150C110, &draw);
    MenuText::TextStyle style{};
    float matrix[16];
    // The matrix is copied during the call, because the pointer may lead to a local of DrawText
    // that is gone once it returns.
    draw.answer = [&matrix](GameCall& call) {
        std::memcpy(matrix, reinterpret_cast<const void*>(call.registers[2]), sizeof(matrix));
        return std::uint64_t{0};
    };
    MenuText::DrawText(&style, "text", 100.0f, 50.5f, 0.75f);
    ASSERT_EQ(draw.calls, 1u);
    EXPECT_EQ(draw.registers[0], 0u);
    EXPECT_EQ(draw.registers[1], 0u);
    EXPECT_EQ(draw.registers[3], reinterpret_cast<std::uint64_t>(&style));
    EXPECT_STREQ(reinterpret_cast<const char*>(draw.registers[4]), "text");
    // The scale stands at 0 and 5 with 1 at 10, and the position at 12 and 13. The last element is
    // 0, not 1, and the comparison by bits also rejects a negative zero.
    const float expected[16] = {0.75f, 0, 0, 0, 0, 0.75f, 0, 0, 0, 0, 1.0f, 0, 100.0f, 50.5f, 0, 0};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(Bits(matrix[i]), Bits(expected[i])) << i;
    }
}

} // namespace

} // namespace MenuTextFile
