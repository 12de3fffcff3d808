// The score library's registration by NID under both library names, the ranking exports
// reaching their workers, and the exports accepted without being served.
#include <cstring>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/np/np_codes.h"
#include "core/libraries/np/np_score/np_score.h"
#include "core/loader/symbols_resolver.h"
#include "support/logged_test.h"

namespace NpScoreExportsFile {

namespace {

using namespace Libraries::Np::NpScore;

using NpTest::Aborted;
using NpTest::InvalidArgument;
// Checks the score library at its exports, with no server behind them: the registration table, the
// argument checks and the calls that are accepted but not served. Each test starts from reset
// library state and a symbol table of its own. Requests are made on a title context for a player
// who is not signed in, which is enough for calls that are refused or finished locally. What
// became of a request is then read by polling it.
constexpr std::int32_t ArraySize = static_cast<std::int32_t>(0x80550714);

// Kept in strictly ascending order, which the registration test checks pair by pair; a duplicate
// fails there too. A new export also changes the counts of 51 and 62 in that test.
const char* const AllExports[] = {
    "sceNpScoreAbortRequest",
    "sceNpScoreCensorComment",
    "sceNpScoreCensorCommentAsync",
    "sceNpScoreChangeModeForOtherSaveDataOwners",
    "sceNpScoreCreateNpTitleCtx",
    "sceNpScoreCreateNpTitleCtxA",
    "sceNpScoreCreateRequest",
    "sceNpScoreCreateTitleCtx",
    "sceNpScoreDeleteNpTitleCtx",
    "sceNpScoreDeleteRequest",
    "sceNpScoreGetBoardInfo",
    "sceNpScoreGetBoardInfoAsync",
    "sceNpScoreGetFriendsRanking",
    "sceNpScoreGetFriendsRankingA",
    "sceNpScoreGetFriendsRankingAAsync",
    "sceNpScoreGetFriendsRankingAsync",
    "sceNpScoreGetFriendsRankingForCrossSave",
    "sceNpScoreGetFriendsRankingForCrossSaveAsync",
    "sceNpScoreGetGameData",
    "sceNpScoreGetGameDataAsync",
    "sceNpScoreGetGameDataByAccountId",
    "sceNpScoreGetGameDataByAccountIdAsync",
    "sceNpScoreGetRankingByAccountId",
    "sceNpScoreGetRankingByAccountIdAsync",
    "sceNpScoreGetRankingByAccountIdForCrossSave",
    "sceNpScoreGetRankingByAccountIdForCrossSaveAsync",
    "sceNpScoreGetRankingByAccountIdPcId",
    "sceNpScoreGetRankingByAccountIdPcIdAsync",
    "sceNpScoreGetRankingByAccountIdPcIdForCrossSave",
    "sceNpScoreGetRankingByAccountIdPcIdForCrossSaveAsync",
    "sceNpScoreGetRankingByNpId",
    "sceNpScoreGetRankingByNpIdAsync",
    "sceNpScoreGetRankingByNpIdPcId",
    "sceNpScoreGetRankingByNpIdPcIdAsync",
    "sceNpScoreGetRankingByRange",
    "sceNpScoreGetRankingByRangeA",
    "sceNpScoreGetRankingByRangeAAsync",
    "sceNpScoreGetRankingByRangeAsync",
    "sceNpScoreGetRankingByRangeForCrossSave",
    "sceNpScoreGetRankingByRangeForCrossSaveAsync",
    "sceNpScorePollAsync",
    "sceNpScoreRecordGameData",
    "sceNpScoreRecordGameDataAsync",
    "sceNpScoreRecordScore",
    "sceNpScoreRecordScoreAsync",
    "sceNpScoreSanitizeComment",
    "sceNpScoreSanitizeCommentAsync",
    "sceNpScoreSetPlayerCharacterId",
    "sceNpScoreSetThreadParam",
    "sceNpScoreSetTimeout",
    "sceNpScoreWaitAsync",
};
// Each name here must be in the full list as well, because the test expects both library names to
// lead to the same address.
const char* const CompatExports[] = {
    "sceNpScoreCreateNpTitleCtx",          "sceNpScoreGetFriendsRanking",
    "sceNpScoreGetFriendsRankingAsync",    "sceNpScoreGetGameData",
    "sceNpScoreGetGameDataAsync",          "sceNpScoreGetRankingByNpId",
    "sceNpScoreGetRankingByNpIdAsync",     "sceNpScoreGetRankingByNpIdPcId",
    "sceNpScoreGetRankingByNpIdPcIdAsync", "sceNpScoreGetRankingByRange",
    "sceNpScoreGetRankingByRangeAsync",
};

class NpScoreExportsTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        // Reset here and again in TearDown, so that contexts and requests of one test are not met
        // by the next, whichever suite ran before.
        ResetForTest();
        RegisterLib(&sym);
        // Read right after registering, so it counts just the rows the library added.
        registered = sym.Size();
    }
    void TearDown() override {
        // Runs before the base class is torn down, while log capture is still in place.
        ResetForTest();
        LoggedTest::TearDown();
    }
    // Looks the name up by its NID. The module is the same for both library names, and 0 means
    // there is no such row.
    std::uint64_t Address(const char* name, const char* library) const {
        const auto* record =
            sym.FindSymbol(Core::AeroLib::NidFromName(name), library, "libSceNpScore");
        return record != nullptr ? record->virtual_address : 0;
    }
    // A fresh request on a title context of nobody signed in.
    std::int32_t FreshRequest() {
        Libraries::Np::OrbisNpId nobody{};
        std::strncpy(nobody.handle.data, "nobody", sizeof(nobody.handle.data));
        const std::int32_t title = sceNpScoreCreateNpTitleCtx(0, &nobody);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. Callers check the returned id themselves.
        EXPECT_GT(title, 0);
        return sceNpScoreCreateRequest(title);
    }

    Core::Loader::SymbolsResolver sym;
    std::size_t registered = 0;
};

TEST_F(NpScoreExportsTest, EveryExportIsRegisteredByNidUnderItsLibraryNames) {
    ASSERT_EQ(std::size(AllExports), 51u);
    ASSERT_EQ(std::size(CompatExports), 11u);
    // 51 names plus 11 second rows make 62. As each of those is also looked up below, a matching
    // total leaves no room for a row missing from the lists.
    EXPECT_EQ(registered, 62u);
    for (std::size_t i = 1; i < std::size(AllExports); ++i) {
        EXPECT_LT(std::string_view(AllExports[i - 1]), std::string_view(AllExports[i]));
    }
    for (const char* name : AllExports) {
        EXPECT_NE(Address(name, "libSceNpScore"), 0u) << name;
    }
    for (const char* name : CompatExports) {
        EXPECT_NE(Address(name, "libSceNpScoreCompat"), 0u) << name;
        // Equal addresses mean that a game importing the older library name runs the very same
        // function.
        EXPECT_EQ(Address(name, "libSceNpScoreCompat"), Address(name, "libSceNpScore")) << name;
    }
    EXPECT_EQ(Address("sceNpScoreRecordGameData", "libSceNpScoreCompat"), 0u)
        << "only the older names have a second row";
    // The rows bind each name to its own function.
    EXPECT_EQ(Address("sceNpScorePollAsync", "libSceNpScore"),
              reinterpret_cast<std::uint64_t>(&sceNpScorePollAsync));
    EXPECT_EQ(Address("sceNpScoreGetRankingByRangeA", "libSceNpScore"),
              reinterpret_cast<std::uint64_t>(&sceNpScoreGetRankingByRangeA));
    // The two forms write records of different sizes, so binding one name to the other's function
    // would break the caller's array.
    EXPECT_NE(Address("sceNpScoreGetRankingByRangeA", "libSceNpScore"),
              Address("sceNpScoreGetRankingByRange", "libSceNpScore"));
}

TEST_F(NpScoreExportsTest, RankingExportsReachTheirWorkersInTheirForm) {
    const std::int32_t req = FreshRequest();
    ASSERT_GT(req, 0);
    // Room for two records of the larger form, 288 bytes, so the buffer is big enough for either
    // size passed below.
    std::vector<std::uint8_t> ranks(2 * 144, 0xAB);
    // Two plain records' worth is wrong for the A form, right for the plain one: the size check
    // names the form each export chose.
    EXPECT_EQ(sceNpScoreGetRankingByRangeA(req, 1, 1, ranks.data(), 2 * 128, nullptr, 0, nullptr, 0,
                                           2, nullptr, nullptr, nullptr),
              ArraySize);
    EXPECT_TRUE(LoggedContains("expected 288 for A variant"));
    // The opposite mix-up: 288 bytes suit two A records, but the plain form wants 2 * 128 = 256.
    // The asynchronous export returns the refusal at once and does not leave it for a later poll.
    EXPECT_EQ(sceNpScoreGetFriendsRankingAsync(req, 1, 0, ranks.data(), 2 * 144, nullptr, 0,
                                               nullptr, 0, 2, nullptr, nullptr, nullptr),
              ArraySize);
    EXPECT_TRUE(LoggedContains("expected 256 for non-A variant"));
    EXPECT_TRUE(
        LoggedContains("called reqId=" + std::to_string(req) + ", boardId=1, includeSelf=0"));
    // The size of 128 is wrong for 101 records as well, so getting InvalidArgument and not
    // ArraySize shows that the count is checked before the size.
    EXPECT_EQ(sceNpScoreGetRankingByRange(req, 1, 1, ranks.data(), 128, nullptr, 0, nullptr, 0, 101,
                                          nullptr, nullptr, nullptr),
              InvalidArgument);
    EXPECT_TRUE(LoggedContains("startSerialRank=1, arrayNum=101"));
    EXPECT_TRUE(LoggedContains("arrayNum 101 exceeds max 100"));
    // The vector's address serves only as some non-null option. The output pointer is null too,
    // and the logged line tells which of the two was refused.
    EXPECT_EQ(sceNpScoreGetBoardInfoAsync(req, 1, nullptr, &ranks), InvalidArgument);
    EXPECT_TRUE(LoggedContains("GetBoardInfo: option must be null"));
    std::int32_t result = 0;
    // The same request went through all the refusals above. A poll of 1 means none of them gave it
    // a result, so it could still be used.
    EXPECT_EQ(sceNpScorePollAsync(req, &result), 1) << "refused before the request was begun";
}

TEST_F(NpScoreExportsTest, StubsLogAndAnswerZero) {
    EXPECT_EQ(sceNpScoreChangeModeForOtherSaveDataOwners(), 0);
    EXPECT_EQ(sceNpScoreCreateTitleCtx(), 0);
    // The values are picked to be recognised in the log, where the priority appears in decimal and
    // the mask in hexadecimal.
    EXPECT_EQ(sceNpScoreSetThreadParam(700, 0x3f), 0);
    EXPECT_TRUE(LoggedContains("(STUBBED) called threadPriority=700, cpuAffinityMask=0x3f"));
    // One line for each of the three calls above, at least.
    EXPECT_GE(LoggedCount("(STUBBED) called"), 3u);
}

// The game may wait on a cross-save ranking it started: the request must get a result, or the
// wait never returns. Its outputs stay as the game left them, and an aborted request keeps its
// abort.
TEST_F(NpScoreExportsTest, CrossSaveRankingsCompleteTheRequestAndWriteNothing) {
    const std::int32_t req = FreshRequest();
    ASSERT_GT(req, 0);
    // The buffer, the sort date and the total get marks that a write would change. The result
    // starts at -1 so that the 0 read later must come from the poll.
    std::vector<std::uint8_t> ranks(128, 0xAB);
    std::uint64_t last_sort = 77;
    std::uint32_t total = 88;
    std::int32_t result = -1;
    EXPECT_EQ(sceNpScoreGetRankingByRangeForCrossSaveAsync(req, 4, 1, ranks.data(), 128, nullptr, 0,
                                                           nullptr, 0, 1, &last_sort, &total,
                                                           nullptr),
              0);
    EXPECT_TRUE(LoggedContains("(STUBBED) called reqId=" + std::to_string(req) +
                               ", boardId=4, startSerialRank=1, rankArray="));
    // 0 from the poll means finished, where 1 would mean still running. It holds right after the
    // call, with nothing having been sent for it.
    EXPECT_EQ(sceNpScorePollAsync(req, &result), 0);
    EXPECT_EQ(result, 0);
    // Returns although the poll has already read the result, so a game may do both.
    EXPECT_EQ(sceNpScoreWaitAsync(req, &result), 0);
    EXPECT_EQ(ranks, std::vector<std::uint8_t>(128, 0xAB));
    EXPECT_EQ(last_sort, 77u);
    EXPECT_EQ(total, 88u);

    const std::uint64_t account = 5;
    const OrbisNpScoreAccountIdPcId pair{5, 0, {}};
    // One request for each call, so that a result left by one cannot pass for that of another.
    const std::int32_t others[] = {FreshRequest(), FreshRequest(), FreshRequest()};
    // The form without Async has to complete its request too, even with a count of 0 and no output
    // arrays.
    EXPECT_EQ(sceNpScoreGetFriendsRankingForCrossSave(others[0], 4, 1, nullptr, 0, nullptr, 0,
                                                      nullptr, 0, 0, nullptr, nullptr, nullptr),
              0);
    // 8 bytes is one account id, matching the count of 1.
    EXPECT_EQ(sceNpScoreGetRankingByAccountIdForCrossSaveAsync(others[1], 4, &account, 8, nullptr,
                                                               0, nullptr, 0, nullptr, 0, 1,
                                                               nullptr, nullptr, nullptr),
              0);
    EXPECT_TRUE(LoggedContains("accountIdArraySize=8"));
    // 16 bytes is one pair of account id and character id, again with a count of 1.
    EXPECT_EQ(sceNpScoreGetRankingByAccountIdPcIdForCrossSave(others[2], 4, &pair, 16, nullptr, 0,
                                                              nullptr, 0, nullptr, 0, 1, nullptr,
                                                              nullptr, nullptr),
              0);
    for (const std::int32_t other : others) {
        // Put back to -1 each time, or the 0 from the request before would satisfy the check.
        result = -1;
        EXPECT_EQ(sceNpScorePollAsync(other, &result), 0) << other;
        EXPECT_EQ(result, 0);
    }

    const std::int32_t aborted = FreshRequest();
    // Aborted before any call uses it. The ranking call that follows still answers 0, but it must
    // not replace the stored abort with a success.
    EXPECT_EQ(sceNpScoreAbortRequest(aborted), 0);
    EXPECT_EQ(sceNpScoreGetRankingByRangeForCrossSave(aborted, 4, 1, nullptr, 0, nullptr, 0,
                                                      nullptr, 0, 0, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(sceNpScorePollAsync(aborted, &result), 0);
    // The variable held 0 from the loop above, so this value was written by the last poll.
    EXPECT_EQ(result, Aborted);
    // An unknown id is answered all the same.
    EXPECT_EQ(sceNpScoreGetRankingByRangeForCrossSave(999, 4, 1, nullptr, 0, nullptr, 0, nullptr, 0,
                                                      0, nullptr, nullptr, nullptr),
              0);
}

} // namespace

} // namespace NpScoreExportsFile
