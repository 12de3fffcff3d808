// Score requests and replies against the project's vosNet test server on 127.0.0.1: what each
// request carries, the console records the replies fill, the server's error bytes and broken
// replies, and replies that must not write because the request already ended.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/libraries/np/np_codes.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_handler/np_score_requests.h"
#include "core/libraries/np/online_settings.h"
#include "support/logged_test.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace NpScoreRequestsFile {

namespace {

using namespace std::chrono_literals;
using Libraries::Np::NpHandler;
using Ctx = Libraries::Np::NpScore::ScoreRequestCtx;

using NpTest::Aborted;
using NpTest::InvalidArgument;
using NpTest::ServerError;
using NpTest::SignedOut;
// The unsigned literal does not fit a 32-bit signed integer, so the cast turns it into the
// negative result code that a request context holds.
constexpr std::int32_t NoPlayer = static_cast<std::int32_t>(0x80550812);
constexpr std::uint32_t Board = 7;

using NpTest::MakeAccount;
using NpTest::MakeUser;

// Copying with memcpy allows any alignment, which matters because the records are plain byte
// vectors read at arbitrary offsets. The value comes out in host byte order, and the caller must
// make sure that 4 bytes are readable at p.
std::uint32_t U32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t U64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
// Takes a whole vector, so a check on part of a buffer passes an iterator pair in braces, which
// builds a temporary copy of that range. An empty range counts as zero.
bool AllZero(const std::vector<std::uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Runs a real test server and the process-wide handler side by side for each test. The server,
// settings and users are rebuilt every time, but NpHandler and ElfInfo are singletons, so what a
// test leaves in them would reach the next one unless TearDown undoes it.
class NpScoreRequestsTest : public Test::LoggedTest {
protected:
    // The order matters: the settings need the port, which is asked for after the server has
    // started, and the handler is initialized last, once the settings and users are installed.
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00001";
        saved_ids = info.np_comm_ids;
        // These twelve characters open the body of a board request, which the first test checks
        // byte for byte.
        info.np_comm_ids = {"NPWR01234_00"};
        auto alice = MakeAccount("alice", 0xA11CE);
        // Bob is alice's single friend, so a friends ranking without alice herself can hold one
        // record at most. Carol has an account but no test records a score for her, which makes
        // her the player who is known yet unranked.
        alice.friends = {{"bob", true}};
        server.AddAccount(alice);
        server.AddAccount(MakeAccount("bob", 0xB0B));
        server.AddAccount(MakeAccount("carol", 0xCA401));
        VosNetTest::ScoreBoard board;
        board.rank_limit = 250;
        board.update_mode = 1;
        board.sort_mode = 0;
        board.upload_num_limit = 3;
        // Needs more than 32 bits, so a limit cut to 32 bits on its way into the console record
        // would show as 0x23456789.
        board.upload_size_limit = 0x123456789;
        server.Scores().SetBoard(Board, board);
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown.
        ASSERT_TRUE(server.Start());
        settings = NpTest::InstallOnlineSettings(server.Port());
        users = NpTest::InstallUsers();
        Users list;
        list.user = {MakeUser(1000, "alice"), MakeUser(1001, "bob"), MakeUser(1002, "carol")};
        users->GetUserManager().SetUsers(std::move(list));
        Handler().Initialize();
    }
    // The handler shuts down before the server it talks to stops. The saved communication ids go
    // back because one test replaces them with an unusable one.
    void TearDown() override {
        Handler().Shutdown();
        server.Stop();
        Common::ElfInfo::Instance().np_comm_ids = saved_ids;
        LoggedTest::TearDown();
    }
    static NpHandler& Handler() {
        return NpHandler::Instance();
    }
    // The result once the request ended, or none within the limit.
    static std::optional<std::int32_t> Result(const std::shared_ptr<Ctx>& ctx,
                                              std::chrono::milliseconds limit = 3s) {
        // The predicate is checked under the mutex before the first sleep, so a reply that arrived
        // before this call is not missed, and a spurious wakeup just waits on. A timeout gives an
        // empty optional, which compares unequal to 0 and so cannot pass for success.
        std::unique_lock lock{ctx->mutex};
        if (!ctx->cv.wait_for(lock, limit, [&] { return ctx->result.has_value(); })) {
            return std::nullopt;
        }
        return ctx->result;
    }
    // Score packets only: the login sequence's last packets may still arrive meanwhile.
    std::size_t ScorePackets() const {
        std::size_t count = 0;
        for (const auto& p : server.Packets()) {
            // Both ends count: commands 30 and 38 are score packets, 29 and 39 are not.
            count += p.command >= 30 && p.command <= 38 ? 1 : 0;
        }
        return count;
    }
    std::vector<VosNetTest::Received> PacketsOf(std::uint16_t command) const {
        std::vector<VosNetTest::Received> out;
        for (const auto& p : server.Packets()) {
            if (p.command == command) {
                out.push_back(p);
            }
        }
        return out;
    }

    VosNetTest::TestServer server;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
    // The communication ids found in ElfInfo before the test, held here until TearDown.
    std::vector<std::string> saved_ids;
};

// Records a score and returns the temporary rank the reply wrote.
std::uint32_t RecordAndRank(std::int32_t user, std::int64_t score, const std::string& comment,
                            const std::string& info) {
    // The handler takes over ctx when it accepts the request, so a second reference is needed to
    // wait for the result afterwards.
    auto ctx = std::make_shared<Ctx>();
    // Starts at a value no expected rank has, so a reply that never writes it is noticed. The
    // context points at this local, which is why the function waits for the request before it
    // returns.
    std::uint32_t rank = 0xFFFFFFFF;
    ctx->tmp_rank = &rank;
    auto keep = ctx;
    // An empty comment goes in as a null pointer with length 0. EXPECT is used because the ASSERT
    // macros return without a value and cannot stand in a function that returns the rank.
    EXPECT_EQ(NpHandler::Instance().RecordScore(
                  user, 0, Board, 0, score, comment.empty() ? nullptr : comment.data(),
                  comment.size(), reinterpret_cast<const std::uint8_t*>(info.data()), info.size(),
                  0, std::move(ctx)),
              0);
    std::unique_lock lock{keep->mutex};
    // The outcome of the wait is not tested here: on a timeout the result is still empty and the
    // next check fails.
    keep->cv.wait_for(lock, 3s, [&] { return keep->result.has_value(); });
    EXPECT_EQ(keep->result, 0);
    return rank;
}

TEST_F(NpScoreRequestsTest, BoardInfoAndRankingsFillTheConsoleRecords) {
    ASSERT_TRUE(Handler().SignInUser(1000));
    ASSERT_TRUE(Handler().SignInUser(1001));

    // The record is 24 bytes: four 32-bit fields at 0, 4, 8 and 12, then the 64-bit size limit at
    // 16.
    std::array<std::uint8_t, 24> board{};
    auto ctx = std::make_shared<Ctx>();
    auto keep = ctx;
    ASSERT_EQ(Handler().GetBoardInfo(1000, 0, Board, board.data(), std::move(ctx)), 0);
    EXPECT_EQ(Result(keep), 0);
    EXPECT_EQ(U32(&board[0]), 250u);
    EXPECT_EQ(U32(&board[4]), 1u);
    EXPECT_EQ(U32(&board[8]), 0u);
    EXPECT_EQ(U32(&board[12]), 3u);
    EXPECT_EQ(U64(&board[16]), 0x123456789u);
    const auto sent = PacketsOf(30);
    ASSERT_EQ(sent.size(), 1u);
    // 12 id characters without a terminator plus the 4-byte board number make 16.
    ASSERT_EQ(sent[0].body.size(), 16u);
    EXPECT_EQ(std::string(sent[0].body.begin(), sent[0].body.begin() + 12), "NPWR01234_00");
    EXPECT_EQ(U32(&sent[0].body[12]), Board);

    // The temporary rank follows the board's order; a comment of 100 bytes keeps 63 in the
    // records, game info of 300 bytes keeps 189.
    const std::string long_comment(100, 'c');
    const std::string long_info(300, 'i');
    // Alice is alone on the board and gets rank 1. Bob's 900 then beats her 500, so his reply also
    // says 1, and the ranking read below shows alice moved down to 2.
    EXPECT_EQ(RecordAndRank(1000, 500, long_comment, long_info), 1u);
    EXPECT_EQ(RecordAndRank(1001, 900, "bob's", "B"), 1u);

    // Three slots are asked for but two scores exist, so the last slot of each array is spare. The
    // strides are 144 bytes per rank record, 64 per comment and 200 per game info.
    std::vector<std::uint8_t> ranks(3 * 144), comments(3 * 64), infos(3 * 200);
    std::uint64_t last_sort = 0;
    std::uint32_t total = 0;
    ctx = std::make_shared<Ctx>();
    keep = ctx;
    ASSERT_EQ(Handler().GetRankingByRangeA(
                  1000, 0, Board, 1, 3,
                  {ranks.data(), comments.data(), infos.data(), &last_sort, &total},
                  std::move(ctx)),
              0);
    // On success the result is the number of records filled, not 0. The total is the number of
    // records on the board, which here happens to be the same.
    EXPECT_EQ(Result(keep), 2);
    EXPECT_EQ(total, 2u);
    EXPECT_NE(last_sort, 0u);
    const std::uint8_t* bob = &ranks[0];
    const std::uint8_t* alice = &ranks[144];
    EXPECT_STREQ(reinterpret_cast<const char*>(bob), "bob");
    EXPECT_EQ(U32(bob + 92), 1u);  // serial rank
    EXPECT_EQ(U32(bob + 96), 1u);  // rank
    EXPECT_EQ(U32(bob + 100), 1u); // highest rank
    EXPECT_EQ(static_cast<std::int64_t>(U64(bob + 112)), 900);
    EXPECT_NE(U64(bob + 120), 0u);
    // The account id at offset 128 lies past the end of a plain 128-byte record; it is what the
    // 144-byte records of the A variant add.
    EXPECT_EQ(U64(bob + 128), 0xB0Bu);
    EXPECT_STREQ(reinterpret_cast<const char*>(alice), "alice");
    EXPECT_EQ(U32(alice + 92), 2u);
    EXPECT_EQ(U64(alice + 128), 0xA11CEu);
    // Slot 2 covers bytes 288 to 431 and must stay as the caller left it.
    EXPECT_TRUE(AllZero({ranks.begin() + 288, ranks.end()}));
    EXPECT_STREQ(reinterpret_cast<const char*>(&comments[0]), "bob's");
    // The string is read up to its terminator, so this also proves that byte 63 of the 64-byte
    // slot is zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&comments[64])), std::string(63, 'c'));
    // Each info slot starts with a 64-bit length, and the data follows at offset 8. For alice the
    // last kept byte is at 200 + 8 + 188 = 396, and byte 397 must still be zero although her info
    // had 300 bytes.
    EXPECT_EQ(U64(&infos[0]), 1u);
    EXPECT_EQ(U64(&infos[200]), 189u);
    EXPECT_EQ(infos[200 + 8 + 188], 'i');
    EXPECT_EQ(infos[200 + 8 + 189], 0);
    EXPECT_TRUE(LoggedContains("GetScoreRange user_id=1000"));
    EXPECT_TRUE(LoggedContains("found=2/3 totalRecord=2 (A-variant)"));
    // One line per entry filled.
    EXPECT_TRUE(
        LoggedContains("out[0] (resp[0]) npid='bob' (len=3) rank=1 score=900 accountId=2827\n"));
    // The log prints account ids in decimal: 0xA11CE is 659918 and 0xB0B is 2827. The newline at
    // the end of the expected text pins the end of the line.
    EXPECT_TRUE(LoggedContains(
        "out[1] (resp[1]) npid='alice' (len=5) rank=2 score=500 accountId=659918\n"));

    // Friends of alice: bob only unless she asks for herself; plain 128-byte records.
    std::vector<std::uint8_t> plain(2 * 128);
    ctx = std::make_shared<Ctx>();
    keep = ctx;
    ASSERT_EQ(
        Handler().GetFriendsRanking(1000, 0, Board, false, 1, 2, {plain.data()}, std::move(ctx)),
        0);
    EXPECT_EQ(Result(keep), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(&plain[0]), "bob");
    EXPECT_EQ(static_cast<std::int64_t>(U64(&plain[112])), 900);
    EXPECT_TRUE(AllZero({plain.begin() + 128, plain.end()}));

    // By online id: three asked, carol has no score, so slot 2 stays hasData 0.
    std::vector<std::uint8_t> players(3 * 136);
    ctx = std::make_shared<Ctx>();
    keep = ctx;
    ASSERT_EQ(Handler().GetRankingByNpId(1000, 0, Board, {"alice", "carol", "bob"}, {},
                                         {players.data(), nullptr, nullptr, &last_sort, &total},
                                         std::move(ctx)),
              0);
    EXPECT_EQ(Result(keep), 2);
    EXPECT_EQ(U32(&players[0]), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&players[8]), "alice");
    EXPECT_EQ(U32(&players[136]), 0u);
    EXPECT_EQ(U32(&players[272]), 1u);
    EXPECT_EQ(U32(&players[272 + 8 + 92]), 1u);
    EXPECT_TRUE(LoggedContains("withPcId=false"));

    // By account id, 152-byte records; nobody found gives the no-player code.
    std::vector<std::uint8_t> by_account(2 * 152);
    ctx = std::make_shared<Ctx>();
    keep = ctx;
    ASSERT_EQ(Handler().GetRankingByAccountId(1000, 0, Board, {0xB0B, 0xA11CE}, {0},
                                              {by_account.data()}, std::move(ctx)),
              0);
    EXPECT_EQ(Result(keep), 2);
    EXPECT_EQ(U64(&by_account[8 + 128]), 0xB0Bu);
    EXPECT_EQ(U64(&by_account[152 + 8 + 128]), 0xA11CEu);
    ctx = std::make_shared<Ctx>();
    keep = ctx;
    ASSERT_EQ(Handler().GetRankingByAccountId(1000, 0, Board, {0xCA401}, {}, {by_account.data()},
                                              std::move(ctx)),
              0);
    // A lookup that finds some players returns their count, as above, while one that finds none
    // ends with an error code instead of 0.
    EXPECT_EQ(Result(keep), NoPlayer);
}

TEST_F(NpScoreRequestsTest, GameDataIsUploadedAndReadBufferByBuffer) {
    ASSERT_TRUE(Handler().SignInUser(1000));
    EXPECT_EQ(RecordAndRank(1000, 42, {}, {}), 1u);
    std::vector<std::uint8_t> blob(300);
    for (std::size_t i = 0; i < blob.size(); ++i) {
        // Neighbouring bytes differ and the pattern repeats after 256, so a copy that started at a
        // wrong offset such as 100 would not match.
        blob[i] = static_cast<std::uint8_t>(i * 7);
    }
    auto ctx = std::make_shared<Ctx>();
    auto keep = ctx;
    ASSERT_EQ(
        Handler().RecordGameData(1000, 0, Board, 0, 42, blob.data(), blob.size(), std::move(ctx)),
        0);
    EXPECT_EQ(Result(keep), 0);
    EXPECT_EQ(server.Scores().GameData(Board, "alice", 0), blob);

    std::vector<std::uint8_t> buffer(100);
    std::uint64_t total = 0;
    ctx = std::make_shared<Ctx>();
    keep = ctx;
    ASSERT_EQ(Handler().GetGameData(1000, 0, Board, "alice", 0, buffer.data(), buffer.size(),
                                    &total, std::move(ctx)),
              0);
    // The result is the number of bytes copied into this buffer, while total reports the full
    // size. The context keeps the whole 300-byte blob and offset 100, the point up to which it has
    // been handed out.
    EXPECT_EQ(Result(keep), 100);
    EXPECT_EQ(total, 300u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), blob.begin()));
    EXPECT_EQ(keep->game_data_offset, 100u);
    EXPECT_EQ(keep->game_data_cache, blob);

    // The whole blob fits: the cache is emptied.
    std::vector<std::uint8_t> big(400);
    ctx = std::make_shared<Ctx>();
    keep = ctx;
    // Leftovers are planted on purpose: without them an untouched context would look the same as
    // one that was reset.
    keep->game_data_offset = 5;
    keep->game_data_cache = {1};
    ASSERT_EQ(Handler().GetGameDataByAccountId(1000, 0, Board, 0xA11CE, 0, big.data(), big.size(),
                                               nullptr, std::move(ctx)),
              0);
    // The 400-byte buffer takes all 300 bytes at once. A null pointer for the total is accepted.
    EXPECT_EQ(Result(keep), 300);
    EXPECT_EQ(keep->game_data_offset, 0u);
    EXPECT_TRUE(keep->game_data_cache.empty());

    // No data for another player: error 26 by command.
    ctx = std::make_shared<Ctx>();
    keep = ctx;
    ASSERT_EQ(Handler().GetGameData(1000, 0, Board, "bob", 0, buffer.data(), buffer.size(), &total,
                                    std::move(ctx)),
              0);
    EXPECT_EQ(Result(keep), static_cast<std::int32_t>(0x80550818));

    // An upload that cannot fit one packet is refused before anything is sent.
    std::vector<std::uint8_t> huge(8u << 20);
    ctx = std::make_shared<Ctx>();
    const auto before = ScorePackets();
    EXPECT_EQ(
        Handler().RecordGameData(1000, 0, Board, 0, 42, huge.data(), huge.size(), std::move(ctx)),
        InvalidArgument);
    EXPECT_NE(ctx, nullptr) << "the caller keeps its context on failure";
    // Gives a packet sent by mistake time to reach the server; without the pause the counts could
    // match just because it had not arrived yet.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ScorePackets(), before);
}

TEST_F(NpScoreRequestsTest, ServerErrorsAndBrokenRepliesWriteNothing) {
    ASSERT_TRUE(Handler().SignInUser(1000));
    using VosNetTest::ScoreFault;
    // One fault to provoke and the result it must lead to. The error byte is 0 in the rows that
    // break the reply in another way, and the code is unsigned so that it can be written in hex.
    struct Case {
        std::uint16_t command;
        ScoreFault fault;
        std::uint8_t error;
        std::uint32_t code;
    };
    // Error 26 depends on the command: 30 and 34 give 0x80550817, 32 gives 0x80550814 and 38 gives
    // 0x80550818. Error 25 ends in 0x80550708, the same code as a reply that is too short, has a
    // bad length or cannot be parsed.
    const Case cases[] = {
        {34, ScoreFault::ErrorByte, 23, 0x80550806}, {34, ScoreFault::ErrorByte, 24, 0x80550807},
        {34, ScoreFault::ErrorByte, 26, 0x80550817}, {30, ScoreFault::ErrorByte, 26, 0x80550817},
        {32, ScoreFault::ErrorByte, 26, 0x80550814}, {38, ScoreFault::ErrorByte, 26, 0x80550818},
        {34, ScoreFault::ErrorByte, 29, 0x80550815}, {34, ScoreFault::ErrorByte, 30, 0x80550823},
        {34, ScoreFault::ErrorByte, 31, 0x8055082c}, {34, ScoreFault::ErrorByte, 32, 0x80550873},
        {34, ScoreFault::ErrorByte, 34, 0x8055081a}, {34, ScoreFault::ErrorByte, 25, 0x80550708},
        {34, ScoreFault::Short, 0, 0x80550708},      {34, ScoreFault::LengthPast, 0, 0x80550708},
        {34, ScoreFault::Unparsable, 0, 0x80550708}, {30, ScoreFault::LengthPast, 0, 0x80550708},
        {30, ScoreFault::Unparsable, 0, 0x80550708}, {38, ScoreFault::Short, 0, 0x80550708},
        {38, ScoreFault::LengthPast, 0, 0x80550708}, {36, ScoreFault::Unparsable, 0, 0x80550708},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cmd " << c.command << " error " << int(c.error));
        server.Scores().SetFault(c.command, c.fault, c.error);
        // Large enough for the biggest reply buffer used below, three plain records of 128 bytes,
        // or 384.
        std::vector<std::uint8_t> out(400);
        std::uint64_t total = 0;
        std::uint32_t records = 0;
        auto ctx = std::make_shared<Ctx>();
        auto keep = ctx;
        // Stays -1 if a row names a command the switch does not handle, so the check after it
        // fails.
        std::int32_t sent = -1;
        switch (c.command) {
        case 30:
            sent = Handler().GetBoardInfo(1000, 0, Board, out.data(), std::move(ctx));
            break;
        case 32:
            // For this command the buffer is input, ten zero bytes to upload, so the zero check
            // below says nothing about the reply here.
            sent = Handler().RecordGameData(1000, 0, Board, 0, 1, out.data(), 10, std::move(ctx));
            break;
        case 34:
            sent = Handler().GetRankingByRange(1000, 0, Board, 1, 3,
                                               {out.data(), nullptr, nullptr, &total, &records},
                                               std::move(ctx));
            break;
        case 36:
            sent = Handler().GetRankingByNpId(1000, 0, Board, {"alice"}, {}, {out.data()},
                                              std::move(ctx));
            break;
        case 38:
            sent = Handler().GetGameDataByAccountId(1000, 0, Board, 1, 0, out.data(), out.size(),
                                                    &total, std::move(ctx));
            break;
        }
        ASSERT_EQ(sent, 0);
        EXPECT_EQ(Result(keep), static_cast<std::int32_t>(c.code));
        EXPECT_TRUE(AllZero(out));
        EXPECT_EQ(total, 0u);
        EXPECT_EQ(records, 0u);
        // The fault is cleared for this command before the next row, which may use a different
        // one.
        server.Scores().SetFault(c.command, ScoreFault::None);
    }
    // A record-score reply of 3 bytes completes with 0 and leaves the rank alone.
    std::uint32_t rank = 77;
    auto ctx = std::make_shared<Ctx>();
    ctx->tmp_rank = &rank;
    const std::array<std::uint8_t, 3> three{1, 2, 3};
    // The server stays quiet so the reply can be handed in by hand.
    server.SetAnswering(false);
    auto keep = ctx;
    ASSERT_EQ(
        Handler().RecordScore(1000, 0, Board, 0, 1, nullptr, 0, nullptr, 0, 0, std::move(ctx)), 0);
    // The reply has to carry the id of the packet really sent, because the handler finds the
    // pending request by it.
    const auto packet = server.WaitForCommand(31, 2s);
    ASSERT_TRUE(packet);
    Handler().DispatchReply(1000, 31, packet->packet_id, 0, three);
    EXPECT_EQ(Result(keep), 0);
    EXPECT_EQ(rank, 77u);
}

TEST_F(NpScoreRequestsTest, RefusedRequestsSendNothing) {
    std::vector<std::uint8_t> out(136);
    // One context serves all three calls: a refused call leaves it with the caller even though it
    // was passed with std::move, which the null check near the end confirms.
    auto ctx = std::make_shared<Ctx>();
    // The size check comes first, even without a session.
    EXPECT_EQ(
        Handler().GetRankingByNpId(1000, 0, Board, {"a", "b"}, {1}, {out.data()}, std::move(ctx)),
        InvalidArgument);
    EXPECT_TRUE(LoggedContains("pcIds size 1 != npIds size 2"));
    EXPECT_EQ(Handler().GetBoardInfo(1000, 0, Board, out.data(), std::move(ctx)), SignedOut);
    EXPECT_TRUE(LoggedContains("user_id=1000 not connected"));
    ASSERT_TRUE(Handler().SignInUser(1000));
    // The id has the right length but consists of NUL characters, so the refusal rests on its
    // content. The user is signed in by now, which rules out a missing session as the cause.
    Common::ElfInfo::Instance().np_comm_ids = {std::string(12, '\0')};
    const auto before = ScorePackets();
    EXPECT_EQ(Handler().GetRankingByRange(1000, 0, Board, 1, 1, {out.data()}, std::move(ctx)),
              InvalidArgument);
    EXPECT_TRUE(LoggedContains("no valid NP Communication ID"));
    EXPECT_NE(ctx, nullptr);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ScorePackets(), before);
}

TEST_F(NpScoreRequestsTest, EndedRequestsGetNoWrites) {
    ASSERT_TRUE(Handler().SignInUser(1000));
    // Must come before the server goes quiet, since this helper waits for a reply.
    EXPECT_EQ(RecordAndRank(1000, 10, "x", "y"), 1u);
    server.SetAnswering(false);
    // Aborted before the reply: nothing written, the abort stays, the record goes.
    std::vector<std::uint8_t> out(128);
    std::uint32_t total = 0;
    auto ctx = std::make_shared<Ctx>();
    auto keep = ctx;
    ASSERT_EQ(Handler().GetRankingByRange(1000, 0, Board, 1, 1,
                                          {out.data(), nullptr, nullptr, nullptr, &total},
                                          std::move(ctx)),
              0);
    const auto packet = server.WaitForCommand(34, 2s);
    ASSERT_TRUE(packet);
    // The request is still pending in the handler at this point, but its context already has a
    // result, which the late reply must not replace.
    keep->Complete(Aborted);
    vosnet::GetScoreResponse response;
    // The reply is well formed and carries a record and a total, so empty outputs show that it was
    // held back and not that there was nothing to write.
    auto* entry = response.add_rankarray();
    entry->set_npid("alice");
    entry->set_serialrank(1);
    response.set_totalrecord(1);
    const auto reply = VosNet::SerializeWithLength(response);
    Handler().DispatchReply(1000, 34, packet->packet_id, 0, reply);
    EXPECT_EQ(keep->result, Aborted);
    EXPECT_TRUE(AllZero(out));
    EXPECT_EQ(total, 0u);
    // The same reply again: the first one removed the pending entry even though it wrote nothing,
    // so this id is now unknown.
    Handler().DispatchReply(1000, 34, packet->packet_id, 0, reply);
    EXPECT_TRUE(
        LoggedContains(fmt::format("no pending request for pkt_id={} cmd=34", packet->packet_id)));

    // A sign-out fails the pending requests of that user.
    ctx = std::make_shared<Ctx>();
    keep = ctx;
    ASSERT_EQ(Handler().GetRankingByRange(1000, 0, Board, 1, 1, {out.data()}, std::move(ctx)), 0);
    // The server is still not answering, so the request is certain to be open when the user signs
    // out. It ends with the same code as a request made without a session.
    Handler().SignOutUser(1000);
    EXPECT_EQ(Result(keep), SignedOut);
    EXPECT_TRUE(AllZero(out));
}

} // namespace

} // namespace NpScoreRequestsFile
