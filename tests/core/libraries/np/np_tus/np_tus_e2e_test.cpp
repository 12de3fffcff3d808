// Guest code using the title user storage library: a converted executable whose functions call
// the served exports through imports bound by NID, against the project's vosNet test server on
// 127.0.0.1. The communication id the requests carry comes from an npbind.dat in the game's
// folder, read the way the start-up reads it.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/libraries/np/guest_np_game.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "support/logged_test.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace {

using namespace std::chrono_literals;
using Libraries::Np::NpHandler;
using Reports = std::vector<std::uint64_t>;

// Truncates to 32 bits and sign-extends, so 0x80550006 becomes 0xFFFFFFFF80550006, the form a
// negative 32-bit result has once it is widened into a 64-bit report.
constexpr std::uint64_t Code(std::int64_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}
constexpr std::int32_t Alice = NpTest::GuestAlice;
constexpr std::int32_t Bob = NpTest::GuestBob;
constexpr std::uint64_t AliceId = 0xA11CE;
constexpr const char* CommId = "NPWR07272_00";

// The server, the loaded game and alice's session are made once and shared by the suite, so stored
// slots and the packet log carry over from test to test. Tests therefore compare packet counts
// with one taken earlier in the same test.
class GuestTus : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        server = new VosNetTest::TestServer();
        NpTest::AddAliceAndBob(*server);
        // A failed assertion here leaves the function with handle still -1, which SetUp turns into
        // a failure of each test.
        ASSERT_TRUE(server->Start());
        settings = NpTest::InstallAliceAndBob(server->Port());
        game = new ::Test::TempDir();
        handle = NpTest::LoadGuestGame(*game, CommId, ORVANE_NP_TUS_EXE);
        ASSERT_GE(handle, 0);
        // Bob is left signed out on purpose: the first test needs a known user without a session.
        ASSERT_TRUE(NpHandler::Instance().SignInUser(Alice));
    }
    static void TearDownTestSuite() {
        NpHandler::Instance().Shutdown();
        server->Stop();
        delete game;
    }

    void SetUp() override {
        ASSERT_GE(handle, 0);
        LoggedTest::SetUp();
        // Opened to Debug so that the log lines the tests search for are not filtered out.
        Common::Log::UpdateLogLevels("*:Debug");
        LoaderTest::ResetTestLib();
        server->SetAnswering(true);
    }

    template <typename Fn>
    static Fn* Guest(const char* name) {
        return NpTest::GuestFunction<Fn>(handle, name);
    }
    // Taking also empties the list: after OpenRequest has taken its two reports, the next Take
    // holds only what later guest calls reported.
    static Reports Take() {
        return NpTest::TakeReports();
    }
    // Returns the second of the two values Open reports, the request id the tests pass on. With
    // fewer than two, at() throws instead of reading past the end.
    static std::int32_t OpenRequest() {
        Guest<void(int)>("Open")(Alice);
        const Reports ids = Take();
        EXPECT_EQ(ids.size(), 2u);
        // The signed view matters: an error code arrives sign-extended, and as an unsigned number
        // it would pass for a large id.
        EXPECT_GT(static_cast<std::int64_t>(ids.at(1)), 0);
        return static_cast<std::int32_t>(ids.at(1));
    }
    static std::uint64_t Get64(const std::uint8_t* at) {
        std::uint64_t value = 0;
        std::memcpy(&value, at, sizeof(value));
        return value;
    }
    // Counts over the server's whole packet log, earlier tests included, so only the difference
    // between two calls says something about one step.
    static std::size_t Sent(std::uint16_t command) {
        std::size_t count = 0;
        for (const auto& p : server->Packets()) {
            count += p.command == command ? 1 : 0;
        }
        return count;
    }

    static inline VosNetTest::TestServer* server = nullptr;
    static inline EmulatorSettingsImpl* settings = nullptr;
    static inline ::Test::TempDir* game = nullptr;
    static inline std::int32_t handle = -1;
};

TEST_F(GuestTus, VariablesGoOutWithTheCommunicationIdAndComeBackInRecords) {
    // Bob, not signed in here, cannot have a title context by user id.
    Guest<void(int)>("Open")(Bob);
    EXPECT_EQ(Take(), (Reports{Code(0x80550006), Code(0x80550006)}));

    const std::int32_t req = OpenRequest();
    Guest<void(int)>("Variables")(req);
    // The 64 is the number of records the read filled; the other calls answer 0.
    EXPECT_EQ(Take(), (Reports{0, 0, 0, 64, 0, 0}));
    const auto sent = server->WaitForCommand(203, 2s);
    ASSERT_TRUE(sent);
    // A request body starts with the 12 characters of the communication id, without a terminator.
    EXPECT_EQ(std::string(sent->body.begin(), sent->body.begin() + 12), CommId);
    const auto* records = Guest<const std::uint8_t*()>("Records")();
    // Records are 120 bytes apart, so the last of the 64 starts at byte 7560; its value sits at
    // offset 88 and the owner's account id at 104.
    EXPECT_STREQ(reinterpret_cast<const char*>(records + 63 * 120), "alice");
    EXPECT_EQ(Get64(records + 63 * 120 + 88), 6300u);
    EXPECT_EQ(Get64(records + 104), AliceId) << "the owner's account id";
    const auto tried = server->WaitForCommand(211, 2s);
    ASSERT_TRUE(tried);
    vosnet::TusTryAndSetVariableRequest message;
    std::uint32_t length = 0;
    // After the 12 id bytes come a 4-byte length and then, at byte 16, the serialized message.
    std::memcpy(&length, tried->body.data() + 12, 4);
    ASSERT_TRUE(message.ParseFromArray(tried->body.data() + 16, static_cast<int>(length)));
    EXPECT_EQ(message.virtualuser(), "a-virtual-user-o") << "cut to 16 characters";
    EXPECT_EQ(Guest<long(int)>("DeleteRequest")(req), 0);
}

TEST_F(GuestTus, DataUploadedInChunksAndReadInWindows) {
    const std::int32_t req = OpenRequest();
    const std::size_t uploads = Sent(201);
    Guest<void(int, int)>("Upload")(req, 5);
    EXPECT_EQ(Take(), (Reports{0, 0, 0}));
    EXPECT_EQ(Sent(201), uploads + 1) << "one command for three chunks";
    const auto stored = server->Tus().Slot("alice", 5);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->data.size(), 1000u);
    // The guest's byte i is i * 3 + 1 cut to 8 bits: for 999 that is 2998, stored as 182.
    EXPECT_EQ(stored->data[999], static_cast<std::uint8_t>(999 * 3 + 1));
    EXPECT_EQ(stored->info, "abcd");

    // Windows of 100 bytes through the older library name's import.
    for (int i = 0; i < 3; ++i) {
        Guest<void(int, int)>("Read")(req, 5);
    }
    EXPECT_EQ(Take(), (Reports{100, 100, 100}));
    // The third window starts at byte 200, so its first byte is 601 cut to 8 bits, 89.
    EXPECT_EQ(Guest<const std::uint8_t*()>("Window")()[0], static_cast<std::uint8_t>(200 * 3 + 1));
    const auto* status = Guest<const std::uint8_t*()>("Status")();
    // In the status record offset 96 holds the data size and offset 104 the size of the info, here
    // the 4 characters of "abcd".
    EXPECT_EQ(Get64(status + 96), 1000u);
    EXPECT_EQ(Get64(status + 104), 4u);

    // Three bytes for one virtual user, so that the second status record has a size of its own to
    // show.
    server->Tus().SetData("vu:vu-two", 5, {1, 2, 3});
    Guest<void(int, int)>("Statuses")(req, 5);
    EXPECT_EQ(Take(), (Reports{3}));
    const auto* statuses = Guest<const std::uint8_t*()>("StatusArray")();
    // Plain status records are 496 bytes long, so this is the data size in the second one.
    EXPECT_EQ(Get64(statuses + 496 + 96), 3u);
    EXPECT_EQ(Guest<long(int)>("DeleteRequest")(req), 0);
}

TEST_F(GuestTus, SmallStorageIsReadAndTheStorageReadCompletesAtOnce) {
    // Longer than one 100-byte window and shorter than two, with byte i holding i + 1: the second
    // window must start with 101.
    VosNet::Bytes blob(180);
    for (std::size_t i = 0; i < blob.size(); ++i) {
        blob[i] = static_cast<std::uint8_t>(i + 1);
    }
    server->Tus().SetSmallStorage(2, blob, 99);
    // Slot 0 is what the small storage read returns, hence the length 3 and the last byte 7 below.
    server->Tus().SetSmallStorage(0, {7, 7, 7});
    const std::int32_t req = OpenRequest();
    Guest<void(int, int)>("Tss")(req, 2);
    // The fourth report is the refused small storage read, whose maxSize of 65537 is one over the
    // limit; the calls after it still succeed on the same request.
    EXPECT_EQ(Take(), (Reports{0, 0, 0, Code(0x80550704), 0, 0, 0}));
    EXPECT_EQ(Guest<const std::uint8_t*()>("TssData")()[0], 101) << "the second read at 100";
    EXPECT_EQ(Guest<unsigned long()>("SmallLength")(), 3u);
    EXPECT_EQ(Guest<const std::uint8_t*()>("Small")()[2], 7);
    EXPECT_TRUE(LoggedContains("maxSize 65537 exceeds SCE_NP_TSS_MAX_SIZE 65536"));
    EXPECT_EQ(Guest<long(int)>("DeleteRequest")(req), 0);
}

TEST_F(GuestTus, TheOlderNameAndTheStubsAnswer) {
    const auto title = Guest<int(const char*)>("OpenByNpId")("alice");
    EXPECT_GT(title, 0);
    const std::int32_t req = OpenRequest();
    // Counted after the request was opened, so that only traffic caused by the stubs could change
    // it.
    const std::size_t packets = server->Packets().size();
    Guest<void(int)>("Stubs")(req);
    EXPECT_EQ(Take(), (Reports{0, 0, 0}));
    EXPECT_TRUE(LoggedContains("(STUBBED) called"));
    EXPECT_EQ(server->Packets().size(), packets) << "nothing sent";
    EXPECT_EQ(Guest<long(int)>("DeleteTitle")(title), 0);
    EXPECT_EQ(Guest<long(int)>("DeleteRequest")(req), 0);
}

} // namespace
