/*
 * Checks what the save slot hooks do to the game's search for saves and to the titles it makes.
 * The fixture stands in for both functions: their answers copy names, a count or a title into the
 * caller's memory, and the hooks work on that result. Tests set found, claimed, search_result or
 * made_title, and call Install themselves so that they can change the game's bytes beforehand.
 * RunSearch and RunTitle go in through the functions' entries. The last tests cover places without
 * the expected code and an installation without room for stubs.
 */
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "graphics/orvane/hooks.h"
#include "graphics/orvane/menus/save_slots.h"
#include "graphics/orvane/synthetic_game.h"
#include "support/guest_given.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane;
using OrvaneTest::CallSetup;
using OrvaneTest::GameCall;
using OrvaneTest::SyntheticGame;

constexpr Hooks::Place Search = Hooks::Prologue(0x86A750);
constexpr Hooks::Place Title = Hooks::Prologue(0x95D150);
constexpr std::uint64_t Fallback = 0x86979F;
// A whole list is 102 fields of 32 bytes, 3264 bytes in all.
constexpr std::size_t Field = 32;
constexpr std::size_t Fields = 102;
constexpr std::size_t ListBytes = Field * Fields;

std::string Name(int slot) {
    return fmt::format("QLNSAVEX{:04}", slot);
}

class SaveSlotsGame : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Nine bytes with no zero: the prefix stops at eight.
        std::memcpy(game.Bytes(0x1C80890), "QLNSAVEXY", 9);
        game.GameFunction(Search, &search);
        game.GameFunction(Title, &title);
        // Clears and fills as many fields as there are found names and leaves the rest of the
        // caller's list alone. The count it reports is a separate matter: `claimed` replaces it
        // when set.
        search.answer = [this](GameCall& call) {
            auto* fields = reinterpret_cast<char*>(call.registers[0]);
            for (std::size_t i = 0; i < found.size(); ++i) {
                std::memset(fields + i * Field, 0, Field);
                std::memcpy(fields + i * Field, found[i].data(), found[i].size());
            }
            const auto count = claimed.value_or(static_cast<std::uint32_t>(found.size()));
            std::memcpy(reinterpret_cast<void*>(call.registers[2]), &count, sizeof(count));
            return search_result;
        };
        title.answer = [this](GameCall& call) {
            std::memcpy(reinterpret_cast<char*>(call.registers[0]), made_title.c_str(),
                        made_title.size() + 1);
            return std::uint64_t{0};
        };
    }

    void Install(std::uint64_t capacity = Hooks::StubCapacity) {
        SaveSlots::Install(game.Base(), game.Generator(), capacity);
    }

    // The game's search, called through its entry, into `fields`.
    std::uint32_t RunSearch(char* fields, std::uint32_t capacity = Fields) {
        // Stays visible as 0xDEAD if nothing writes a count.
        std::uint32_t count = 0xDEAD;
        CallSetup s{};
        s.target = Search.address;
        s.arguments[0] = reinterpret_cast<std::uint64_t>(fields);
        s.arguments[1] = capacity;
        s.arguments[2] = reinterpret_cast<std::uint64_t>(&count);
        game.Call(s);
        return count;
    }

    std::string RunTitle(std::uint32_t slot, const std::string& made) {
        made_title = made;
        char text[64];
        // The Z bytes hold no zero, so a title left without its terminator would show them in the
        // returned text.
        std::memset(text, 'Z', sizeof(text));
        CallSetup s{};
        s.target = Title.address;
        s.arguments[0] = reinterpret_cast<std::uint64_t>(text);
        s.arguments[1] = slot;
        game.Call(s);
        return std::string(text);
    }

    static std::vector<std::string> Read(const char* fields, std::uint32_t count) {
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < count; ++i) {
            // A full field has no terminator, so the length has to stop at the field's end.
            names.emplace_back(fields + i * Field, strnlen(fields + i * Field, Field));
        }
        return names;
    }

    SyntheticGame game;
    GameCall search, title;
    std::vector<std::string> found;
    std::optional<std::uint32_t> claimed;
    std::uint64_t search_result = 0;
    std::string made_title;
};

TEST_F(SaveSlotsGame, TheListAlwaysNamesSlotsTwentyAndTwentyOne) {
    Install();
    EXPECT_FALSE(LoggedContains("not the expected code")) << Logged();
    ::Test::GuestVector<char> fields(ListBytes);

    EXPECT_EQ(RunSearch(fields.data()), 2u);
    EXPECT_EQ(Read(fields.data(), 2), (std::vector<std::string>{Name(20), Name(21)}));

    // Slot 20 is already listed, so just 21 is added and the count is 2 again, not 3.
    found = {Name(20)};
    EXPECT_EQ(RunSearch(fields.data()), 2u);
    EXPECT_EQ(Read(fields.data(), 2), (std::vector<std::string>{Name(20), Name(21)}));

    // Added names go in by order, not at the end: 20 comes after 5 and before QLNSAVEX00200. That
    // longer name begins with all twelve characters of slot 20's, so comparing just those would
    // take 20 for present.
    found = {Name(5), "QLNSAVEX00200", Name(21), Name(30)};
    EXPECT_EQ(RunSearch(fields.data()), 5u);
    EXPECT_EQ(Read(fields.data(), 5),
              (std::vector<std::string>{Name(5), Name(20), "QLNSAVEX00200", Name(21), Name(30)}));
    EXPECT_EQ(search.calls, 3u);
}

TEST_F(SaveSlotsGame, ANameOfThirtyTwoBytesFillsItsField) {
    Install();
    ::Test::GuestVector<char> fields(ListBytes);
    const std::string longest(32, 'A');
    found = {longest};
    EXPECT_EQ(RunSearch(fields.data()), 3u);
    EXPECT_EQ(Read(fields.data(), 3), (std::vector<std::string>{longest, Name(20), Name(21)}));
}

TEST_F(SaveSlotsGame, AFullListIsLeftAsTheGameMadeIt) {
    Install();
    // Both names have to fit: 101 + 2 and 102 + 2 pass the capacity of 102, and with 101 the one
    // free field is not used either.
    for (const std::size_t size : {std::size_t{101}, std::size_t{102}}) {
        found.clear();
        for (std::size_t i = 0; i < size; ++i) {
            found.push_back(Name(100 + static_cast<int>(i)));
        }
        ::Test::GuestVector<char> fields(ListBytes);
        EXPECT_EQ(RunSearch(fields.data()), size);
        EXPECT_EQ(Read(fields.data(), static_cast<std::uint32_t>(size)), found);
    }
}

TEST_F(SaveSlotsGame, ACountAboveTheCapacityReadsOnlyTheCapacity) {
    Install();
    // The list ends where the mapping ends: a field past the capacity cannot be read.
    const std::size_t page = 4096;
    void* room =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(room, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(room) + page, page, PROT_NONE), 0);
    // The list's 3264 bytes end exactly where the unreadable page begins, so touching one field
    // more stops the test with a fault.
    char* fields = static_cast<char*>(room) + page - ListBytes;
    std::memset(fields, 0, ListBytes);
    const ::Test::GuestGiven given{room, page};
    found = {Name(1)};
    claimed = 500;
    EXPECT_EQ(RunSearch(fields), 500u) << "the game's answer stands";
    // The second field is still zero, so no slot was added to a list whose count exceeds its
    // capacity.
    EXPECT_EQ(Read(fields, 2), (std::vector<std::string>{Name(1), ""}));
    munmap(room, 2 * page);
}

TEST_F(SaveSlotsGame, AFailedSearchOrAnotherCapacityIsLeftAlone) {
    Install();
    ::Test::GuestVector<char> fields(ListBytes);
    // A result with the top bit of its 32 bits set counts as a failure, and the count stays at the
    // 0 the search wrote.
    search_result = 0x80000001;
    EXPECT_EQ(RunSearch(fields.data()), 0u);
    search_result = 0;
    // An empty list would have room for both names, but its capacity is 101 and not the 102 of the
    // save list.
    EXPECT_EQ(RunSearch(fields.data(), 101), 0u);
    EXPECT_EQ(search.calls, 2u);
}

TEST_F(SaveSlotsGame, TitlesAboveTwentyOneShowTheirNumberLessTwo) {
    Install();
    // The number changes where the title carries the slot's own number: slot 100 turns "Save 100"
    // into "Save 98", a character shorter. "Save 7" does not name slot 30, and "2" is shorter than
    // "122", so both stay. Slots 20 and 21 keep their titles too.
    const struct {
        std::uint32_t slot;
        const char* made;
        const char* shown;
    } cases[] = {
        {22, "Save 22", "Save 20"},
        {100, "Save 100", "Save 98"},
        {23, "23", "21"},
        {21, "Save 21", "Save 21"},
        {20, "Save 20", "Save 20"},
        {30, "Save 7", "Save 7"},
        {122, "2", "2"},
        {1000, "Slot 1000", "Slot 998"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunTitle(c.slot, c.made), c.shown) << c.slot << " " << c.made;
    }
    EXPECT_EQ(title.calls, std::size(cases));
}

// The byte at the fallback place after installing on a search place with or without its
// expected bytes and with or without room for the stubs.
struct FallbackCase {
    const char* what;
    bool expected_bytes;
    std::uint64_t capacity;
    std::uint8_t byte;
};

class SaveSlotsFallback : public SaveSlotsGame,
                          public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(SaveSlotsFallback, IsWrittenOnlyWhereTheSearchIsTheExpectedCode) {
    const FallbackCase& c = GetParam();
    if (!c.expected_bytes) {
        game.Bytes(Search.address)[5] = 0x56;
    }
    Install(c.capacity);
    // 0x13 is expected in one case: the search is the expected code but there is no room to hook
    // it. With the hook installed the byte stays 0, and with other code at the search the fallback
    // place is left alone too.
    EXPECT_EQ(game.Bytes(Fallback)[0], c.byte);
    EXPECT_EQ(LoggedContains("Orvane: the save list's search is not the expected code"),
              c.capacity == 0 || !c.expected_bytes);
}

// The `what` strings become part of the test names, so they must differ and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaveSlotsFallback,
    ::testing::Values(FallbackCase{"installed", true, Hooks::StubCapacity, 0x00},
                      FallbackCase{"no_room", true, 0, 0x13},
                      FallbackCase{"another_build_no_room", false, 0, 0x00},
                      FallbackCase{"another_build", false, Hooks::StubCapacity, 0x00}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) {
        return std::string(info.param.what);
    });

TEST_F(SaveSlotsGame, AChangedTitleMakerIsOnlyLogged) {
    game.Bytes(Title.address)[0] = 0x90;
    Install();
    EXPECT_TRUE(LoggedContains("Orvane: the maker of a save's title is not the expected code"));
    EXPECT_FALSE(LoggedContains("Orvane: the save list's search is not the expected code"));
    // The changed byte is still there, so nothing was written over the unknown code. The search is
    // installed regardless of it.
    EXPECT_EQ(game.Bytes(Title.address)[0], 0x90);
    EXPECT_EQ(game.Bytes(Fallback)[0], 0);
}

} // namespace
