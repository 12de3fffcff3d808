// Guest code using the score library: a converted executable whose functions call the served
// exports through imports bound by NID, against the project's vosNet test server on 127.0.0.1.
// The communication id the requests carry comes from an npbind.dat in the game's folder, read
// the way the start-up reads it.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/np/guest_np_game.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/loader/test_library.h"
#include "support/guest_given.h"
#include "support/logged_test.h"
#include "vosnet/packet.h"
#include "vosnet_server/server.h"

namespace {

using namespace std::chrono_literals;
using Libraries::Np::NpHandler;
using Reports = std::vector<std::uint64_t>;

// Calls functions of a guest executable by name and compares the values they report with what the
// test server received or was given. The server, the loaded game and Alice's sign-in are made once
// for the suite, so scores recorded by one test are still there for the next. A test usually opens
// a request, runs one guest function, takes its reports and deletes the request. Tests that need a
// silent server switch its answers off, and the per-test set-up switches them on again.
constexpr std::uint64_t Code(std::int64_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}
constexpr std::uint32_t Board = 7;
constexpr std::int32_t Alice = NpTest::GuestAlice;
constexpr std::int32_t Bob = NpTest::GuestBob;
constexpr const char* CommId = "NPWR07171_00";

// The cast wraps at 256: index 19 gives 254 and index 20 gives 267, stored as 11.
std::vector<std::uint8_t> Blob(std::size_t size) {
    std::vector<std::uint8_t> blob(size);
    for (std::size_t i = 0; i < size; ++i) {
        blob[i] = static_cast<std::uint8_t>(i * 13 + 7);
    }
    return blob;
}

class GuestScore : public ::Test::LoggedTest {
protected:
    // The guest code runs on this thread's stack, and the online client's reader fills its
    // records there.
    ::Test::GuestGivenStack given_stack;

    // The order matters: the board and players exist before the server starts, the settings need
    // the port it got, and signing in comes last because it needs both. An ASSERT that fails
    // before the game is loaded leaves the handle at -1.
    static void SetUpTestSuite() {
        server = new VosNetTest::TestServer();
        NpTest::AddAliceAndBob(*server);
        VosNetTest::ScoreBoard board;
        // These two limits are read back through the guest's board information in the first test.
        board.rank_limit = 250;
        board.upload_num_limit = 3;
        server->Scores().SetBoard(Board, board);
        ASSERT_TRUE(server->Start());
        settings = NpTest::InstallAliceAndBob(server->Port());
        game = new ::Test::TempDir();
        handle = NpTest::LoadGuestGame(*game, CommId, ORVANE_NP_SCORE_EXE);
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(NpHandler::Instance().SignInUser(Alice));
    }
    static void TearDownTestSuite() {
        // The client goes down before the server it is connected to.
        NpHandler::Instance().Shutdown();
        server->Stop();
        delete game;
    }

    void SetUp() override {
        // Stops each test at once when the suite's set-up could not load the game.
        ASSERT_GE(handle, 0);
        LoggedTest::SetUp();
        // The stub test looks for logged lines, so the level is opened up for every class.
        Common::Log::UpdateLogLevels("*:Debug");
        LoaderTest::ResetTestLib();
        server->SetAnswering(true);
    }

    template <typename Fn>
    static Fn* Guest(const char* name) {
        // The lookup goes by name alone, so the signature given as Fn must match the guest
        // function's own; the compiler cannot check it.
        return NpTest::GuestFunction<Fn>(handle, name);
    }
    static Reports Take() {
        return NpTest::TakeReports();
    }
    // A title context of the signed-in player and a request on it, made by the guest.
    static std::int32_t OpenRequest() {
        Guest<void(int)>("Open")(Alice);
        const Reports ids = Take();
        EXPECT_EQ(ids.size(), 2u);
        // Failures are negative once read as signed, so a positive value means a real id. The
        // first report is the title context and the second the request, which is the one returned.
        EXPECT_GT(static_cast<std::int64_t>(ids.at(0)), 0);
        EXPECT_GT(static_cast<std::int64_t>(ids.at(1)), 0);
        return static_cast<std::int32_t>(ids.at(1));
    }
    // Runs `function(arg)` on a guest thread, as the game's own threads do, and lets it go.
    static Libraries::Kernel::PthreadT Spawn(void* (*function)(void*), void* arg) {
        // The caller has to join the thread before anything that arg points to goes out of scope.
        Libraries::Kernel::PthreadT thread = nullptr;
        EXPECT_EQ(Libraries::Kernel::posix_pthread_create(&thread, nullptr, function, arg), 0);
        return thread;
    }
    static std::uint32_t Get32(const std::uint8_t* at) {
        return VosNet::ReadU32(std::span<const std::uint8_t>(at, 4), 0);
    }
    static std::uint64_t Get64(const std::uint8_t* at) {
        std::uint64_t value = 0;
        // Copied bytewise, so the address needs no alignment.
        std::memcpy(&value, at, sizeof(value));
        return value;
    }

    static inline VosNetTest::TestServer* server = nullptr;
    static inline EmulatorSettingsImpl* settings = nullptr;
    static inline ::Test::TempDir* game = nullptr;
    static inline std::int32_t handle = -1;
};

TEST_F(GuestScore, RecordRangeAndBoardInfo) {
    // Bob, not signed in here, cannot have a title context by user id.
    Guest<void(int)>("Open")(Bob);
    // Code sign-extends as the guest's 64-bit report does: 0x80550006 becomes 0xFFFFFFFF80550006.
    // Both the context and the request made on it fail.
    EXPECT_EQ(Take(), (Reports{Code(0x80550006), Code(0x80550006)}));

    // Bob's 900 is placed before the guest records 500, which is what makes Alice's temporary rank
    // 2.
    VosNetTest::ScoreEntry earlier;
    earlier.npid = "bob";
    earlier.account_id = 0xB0B;
    earlier.score = 900;
    earlier.comment = "bob was here";
    earlier.game_info = "ab";
    server->Scores().AddEntry(Board, earlier);
    const std::int32_t req = OpenRequest();
    Guest<void(int, unsigned, long)>("Record")(req, Board, 500);
    EXPECT_EQ(Take(), (Reports{0, 2})) << "status, then the temporary rank behind bob";
    const auto sent = server->WaitForCommand(31, 2s);
    ASSERT_TRUE(sent);
    ASSERT_GE(sent->body.size(), 12u);
    // The packet's body opens with the communication id, 12 characters with no terminator counted.
    EXPECT_EQ(std::string(sent->body.begin(), sent->body.begin() + 12), CommId);

    // The A form with comments and game info: bob first, then the score just recorded.
    Guest<void(int, unsigned)>("Range")(req, Board);
    EXPECT_EQ(Take(), (Reports{2, 2}));
    const auto* ranks = Guest<const std::uint8_t*()>("Ranks")();
    struct Row {
        const char* npid;
        std::uint32_t rank;
        std::uint64_t score;
        std::uint64_t account;
        const char* comment;
        std::string info;
    };
    const Row rows[] = {{"bob", 1, 900, 0xB0B, "bob was here", "ab"},
                        {"alice", 2, 500, 0xA11CE, "from the guest", "info!"}};
    const auto* comments = Guest<const char*()>("Comments")();
    const auto* infos = Guest<const std::uint8_t*()>("Infos")();
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].npid);
        // Records are 144 bytes apart, comments 64 and game infos 200. Alice, at index 1,
        // therefore has her rank at byte 144 + 96 = 240.
        const std::uint8_t* record = ranks + i * 144;
        EXPECT_STREQ(reinterpret_cast<const char*>(record), rows[i].npid);
        EXPECT_EQ(Get32(record + 92), rows[i].rank) << "serial rank";
        EXPECT_EQ(Get32(record + 96), rows[i].rank);
        EXPECT_EQ(Get64(record + 112), rows[i].score);
        EXPECT_EQ(Get64(record + 128), rows[i].account);
        EXPECT_STREQ(comments + i * 64, rows[i].comment);
        const std::uint8_t* info = infos + i * 200;
        // A game info starts with its length in 8 bytes and the data follows: for Bob the length
        // is 2, then "ab".
        EXPECT_EQ(Get64(info), rows[i].info.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(info + 8), rows[i].info.size()),
                  rows[i].info);
    }
    EXPECT_EQ(ranks[2 * 144], 0) << "the third slot stays empty";
    EXPECT_NE(Guest<unsigned long()>("LastSortDate")(), 0u);

    Guest<void(int, unsigned)>("BoardInfo")(req, Board);
    EXPECT_EQ(Take(), (Reports{0}));
    const auto* board = Guest<const std::uint8_t*()>("BoardInfoOut")();
    EXPECT_EQ(Get32(board), 250u);
    EXPECT_EQ(Get32(board + 12), 3u);
    // The suite's set-up gives no value for this field, unlike the two limits above.
    EXPECT_EQ(Get64(board + 16), 1u << 20);
    EXPECT_EQ(Guest<long(int)>("DeleteRequest")(req), 0);
}

TEST_F(GuestScore, GameDataUploadedInPiecesAndReadIn4096ByteBuffers) {
    const std::int32_t req = OpenRequest();
    // Game data goes with a recorded score.
    Guest<void(int, unsigned, long)>("Record")(req, Board, 500);
    // Only the status is compared, since the rank depends on the scores other tests have left on
    // the board.
    EXPECT_EQ(Take().at(0), 0u);
    // Counted before and after, because the server's counters run on through the suite.
    const std::size_t uploads = server->Scores().Handled(32);
    Guest<void(int, unsigned, long)>("Upload")(req, Board, 500);
    EXPECT_EQ(Take(), (Reports{0, 0, 0}));
    EXPECT_EQ(server->Scores().Handled(32), uploads + 1) << "sent once, whole";
    std::vector<std::uint8_t> upload(300);
    for (std::size_t i = 0; i < upload.size(); ++i) {
        // Must stay the same pattern as the one the guest uploads.
        upload[i] = static_cast<std::uint8_t>(i * 5 + 3);
    }
    EXPECT_EQ(server->Scores().GameData(Board, "alice", 0), upload);

    // Bob's 10,000 bytes: the first buffer from the server, the rest from the request's cache.
    VosNetTest::ScoreEntry bob;
    bob.npid = "bob";
    bob.account_id = 0xB0B;
    bob.score = 10;
    bob.game_data = Blob(10000);
    server->Scores().AddEntry(Board, bob);
    const std::size_t reads = server->Scores().Handled(33);
    Guest<void(int, unsigned, const char*)>("Read")(req, Board, "bob");
    // Three reads return 4096 + 4096 + 1808 bytes, and the last report is the full size of 10000.
    EXPECT_EQ(Take(), (Reports{4096, 4096, 1808, 10000}));
    EXPECT_EQ(server->Scores().Handled(33), reads + 1);
    ASSERT_EQ(Guest<unsigned long()>("ReadLength")(), 10000u);
    const auto* read = Guest<const std::uint8_t*()>("ReadBack")();
    EXPECT_EQ(std::vector<std::uint8_t>(read, read + 10000), bob.game_data);
    EXPECT_EQ(Guest<long(int)>("DeleteRequest")(req), 0);
}

TEST_F(GuestScore, AbortFromAnotherGuestThreadWakesASynchronousCall) {
    const std::int32_t req = OpenRequest();
    server->SetAnswering(false);
    const std::size_t before = server->Packets().size();
    // A lambda turns into a plain thread function only if it captures nothing, so the request
    // travels through the void pointer. The struct lives on this stack until the join below.
    struct Call {
        std::int32_t req;
    } call{req};
    const auto waiting = Spawn(
        [](void* arg) -> void* {
            Guest<void(int, unsigned)>("BlockedRecord")(static_cast<Call*>(arg)->req, Board);
            return nullptr;
        },
        &call);
    // Aborting earlier could hit the request before the call was waiting on it.
    ASSERT_TRUE(server->WaitForPacketCount(before + 1, 2s)) << "the call went out";
    EXPECT_EQ(Guest<long()>("BlockedStatus")(), 1) << "still waiting for the reply";
    // Stays at -1 unless the guest's abort has really returned.
    long aborted = -1;
    struct Abort {
        std::int32_t req;
        long* status;
    } abort{req, &aborted};
    const auto aborter = Spawn(
        [](void* arg) -> void* {
            auto* abort = static_cast<Abort*>(arg);
            *abort->status = Guest<long(int)>("Abort")(abort->req);
            return nullptr;
        },
        &abort);
    ASSERT_EQ(Libraries::Kernel::posix_pthread_join(aborter, nullptr), 0);
    // The server never answers, so this join can end only if the abort woke the blocked call.
    ASSERT_EQ(Libraries::Kernel::posix_pthread_join(waiting, nullptr), 0);
    EXPECT_EQ(aborted, 0);
    EXPECT_EQ(static_cast<std::uint64_t>(Guest<long()>("BlockedStatus")()), Code(0x80550707));
    EXPECT_EQ(Guest<unsigned long()>("BlockedRank")(), 77u) << "nothing written";
    EXPECT_EQ(Guest<long(int)>("DeleteRequest")(req), 0);
}

TEST_F(GuestScore, AsyncRequestsArePolledAndWaitedFor) {
    // Unanswered: the poll says running and leaves the result alone.
    server->SetAnswering(false);
    // Making the context and the request succeeds with the server silent, so neither needs a
    // reply.
    const std::int32_t running = OpenRequest();
    Guest<void(int, unsigned)>("AsyncStarted")(running, Board);
    // Start gives 0, the poll gives 1 for running, and the result keeps the -5 it held before.
    EXPECT_EQ(Take(), (Reports{0, 1, Code(-5)}));
    // Deleting is accepted while the request is still unanswered.
    EXPECT_EQ(Guest<long(int)>("DeleteRequest")(running), 0);

    server->SetAnswering(true);
    const std::int32_t req = OpenRequest();
    // A million beats the scores of 900 and 500 used by the other tests, so rank 1 holds in
    // whatever order they run.
    Guest<void(int, unsigned, long)>("AsyncWaited")(req, Board, 1'000'000);
    EXPECT_EQ(Take(), (Reports{0, 0, 0, 0, 0, 1})) << "the best score ranks first";
    EXPECT_EQ(Guest<long(int)>("DeleteRequest")(req), 0);
}

TEST_F(GuestScore, StubsLogAndAnswer0) {
    const std::int32_t req = OpenRequest();
    // Taken after the request is made, so only traffic from the stubs themselves would change it.
    const std::size_t packets = server->Packets().size();
    Guest<void(int)>("Stubs")(req);
    EXPECT_EQ(Take(), (Reports{0, 0, 0, 0})) << "the wait after a cross-save ranking ends";
    EXPECT_TRUE(LoggedContains("(STUBBED) called reqId=" + std::to_string(req)));
    EXPECT_TRUE(LoggedContains("called id=" + std::to_string(req) + ", resolveRetry=1"));
    EXPECT_EQ(server->Packets().size(), packets) << "nothing sent";
    EXPECT_EQ(Guest<long(int)>("DeleteRequest")(req), 0);
}

} // namespace
