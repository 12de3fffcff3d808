// Guest code using the matchmaking library: a converted executable whose functions call the
// served exports through imports bound by NID, signed in to the project's vosNet test server on
// 127.0.0.1, with the game's callbacks run on the library's own thread. Two users share a room
// from two processes: this one as alice, a second run of this program as bob, each with its own
// user folder and P2P port, bob driven by lines on its standard input.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/np/guest_np_game.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/loader/test_library.h"
#include "support/child_process.h"
#include "support/logged_test.h"
#include "vosnet_server/server.h"

namespace {

using Libraries::Np::NpHandler;
using Reports = std::vector<std::uint64_t>;

constexpr std::uint64_t Code(std::int64_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}
constexpr std::uint64_t Ok = 0;
constexpr std::int32_t Alice = NpTest::GuestAlice;
constexpr std::int32_t Bob = NpTest::GuestBob;
// Set in the second process only: the test server's port.
constexpr const char* PeerServerVariable = "ORVANE_MATCHING2_PEER_SERVER";
// Alice's account id on the test server, as its low byte shows in the A forms' records.
constexpr std::uint64_t AliceAccountByte = 0xCE;
// The test server's error byte for a kick by a member who is not the owner.
constexpr std::uint64_t NotOwnerByte = 5;

// The guest's summaries of list answers: the first room's count, slots, members and id; the
// member count, the first member's role and its byte at offset 8; the user count, the first
// user's attribute count and last attribute byte, its bytes at offsets 8 and 24.
constexpr std::uint64_t RoomList(std::uint64_t num, std::uint64_t slots, std::uint64_t members,
                                 std::uint64_t room) {
    return num << 48 | slots << 40 | members << 32 | room;
}
constexpr std::uint64_t MemberList(std::uint64_t num, std::uint64_t role, std::uint64_t at8) {
    return num << 16 | role << 8 | at8;
}
constexpr std::uint64_t UserList(std::uint64_t num, std::uint64_t attrs, std::uint64_t last,
                                 std::uint64_t at8, std::uint64_t at24) {
    return num << 32 | attrs << 24 | last << 16 | at8 << 8 | at24;
}

// A request's reports: the call's status and id from the calling thread, its answer (id, event,
// error, value) from the library's thread. The answer may come before the call has reported, so
// any merge of the two that keeps each one's order is accepted.
bool IsMerge(const Reports& actual, const Reports& expected, std::size_t a, std::size_t b) {
    const std::size_t at = a + (b - 2);
    if (at == actual.size()) {
        return a == 2 && b == expected.size();
    }
    return (a < 2 && actual[at] == expected[a] && IsMerge(actual, expected, a + 1, b)) ||
           (b < expected.size() && actual[at] == expected[b] &&
            IsMerge(actual, expected, a, b + 1));
}
::testing::AssertionResult Answered(const Reports& actual, const Reports& expected) {
    if (actual.size() == expected.size() && IsMerge(actual, expected, 0, 2)) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "reports";
    for (const std::uint64_t value : actual) {
        failure << ' ' << value;
    }
    failure << " are no merge of";
    for (const std::uint64_t value : expected) {
        failure << ' ' << value;
    }
    return failure;
}
// The room id among a create's reports: the only value above the event code.
std::uint64_t RoomIn(const Reports& reports) {
    return reports.empty() ? 0 : *std::max_element(reports.begin(), reports.end());
}

class GuestMatching2 : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        server = new VosNetTest::TestServer();
        NpTest::AddAliceAndBob(*server);
        ASSERT_TRUE(server->Start());
        settings = NpTest::InstallAliceAndBob(server->Port());
        settings->network.connected_to_network.value = true;
        settings->network.p2p_port.value = 0; // any free one: a second process runs beside it
        game = new ::Test::TempDir();
        handle = NpTest::LoadGuestGame(*game, "NPWR07171_00", ORVANE_NP_MATCHING2_EXE);
        ASSERT_GE(handle, 0);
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
        Common::Log::UpdateLogLevels("*:Info");
        LoaderTest::ResetTestLib();
    }

    template <typename Fn>
    static Fn* Guest(const char* name) {
        return NpTest::GuestFunction<Fn>(handle, name);
    }
    // The reports once there are `count` of them (callbacks report from their own thread); the
    // 10 s bound is a hang guard.
    static Reports Take(std::size_t count = 0) {
        for (int i = 0; i < 5000 && LoaderTest::Reported().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return NpTest::TakeReports();
    }
    // A request's status and id, then its answer: id, event, error and the value read.
    static Reports Request(const char* name, int ctx) {
        Guest<void(int)>(name)(ctx);
        return Take(6);
    }

    static inline VosNetTest::TestServer* server = nullptr;
    static inline EmulatorSettingsImpl* settings = nullptr;
    static inline ::Test::TempDir* game = nullptr;
    static inline std::int32_t handle = -1;
};

TEST_F(GuestMatching2, EveryExportResolvesAndTheLoggingOnesAnswerBeforeInitialising) {
    const char* const names[] = {
        "sceNpMatching2Initialize",       "sceNpMatching2Terminate",
        "sceNpMatching2CreateContext",    "sceNpMatching2CreateContextA",
        "sceNpMatching2SearchRoom",       "sceNpMatching2SignalingGetPeerNetInfoResult",
        "sceNpMatching2GetUserInfoListA", "sceNpMatching2SignalingGetConnectionInfoA"};
    const auto& symbols = Core::Linker::Instance().GetHLESymbols();
    for (const char* name : names) {
        EXPECT_NE(symbols.FindSymbol(Core::AeroLib::NidFromName(name), "libSceNpMatching2",
                                     "libSceNpMatching2"),
                  nullptr)
            << name;
    }
    Guest<void()>("Early")();
    EXPECT_EQ(Take(), (Reports{Ok, Ok, Code(0x80550C03)}));
}

TEST_F(GuestMatching2, OneUserCreatesSearchesAndLeavesARoomThenStartsAgainFromRequestOne) {
    const auto init = Guest<long(unsigned long)>("Init");
    EXPECT_EQ(init(44), static_cast<long>(static_cast<std::int32_t>(0x80550C0A)));
    ASSERT_EQ(init(40), 0);
    const long ctx = Guest<long(int)>("Context")(0);
    ASSERT_GT(ctx, 0);
    EXPECT_EQ(Take(), (Reports{Ok, Ok}));

    ASSERT_EQ(Guest<long(int)>("Start")(static_cast<int>(ctx)), 0);
    EXPECT_EQ(Take(3), (Reports{0x6F02, 11, Ok}));

    const int c = static_cast<int>(ctx);
    const Reports created = Request("CreateRoom", c);
    const std::uint64_t room = RoomIn(created);
    EXPECT_TRUE(Answered(created, {Ok, 1, 1, 0x0101, Ok, room}));
    EXPECT_NE(room, 0u);
    EXPECT_TRUE(Answered(Request("Search", c), {Ok, 2, 2, 0x0106, Ok, 1}));
    EXPECT_TRUE(Answered(Request("SetUserInfo", c), {Ok, 3, 3, 0x0007, Ok, 0}));
    EXPECT_TRUE(Answered(Request("Worlds", c), {Ok, 4, 4, 0x0002, Ok, 1}));
    EXPECT_TRUE(Answered(Request("RoomData", c), {Ok, 5, 5, 0x010A, Ok, room}));
    // The room asked for with one that does not exist: one room, the creator its one member and
    // owner; the stored user info comes back for alice in the plain form of the plain export and
    // in the A form (account id, online id) of the A export.
    EXPECT_TRUE(
        Answered(Request("RoomDataList", c), {Ok, 6, 6, 0x0005, Ok, RoomList(1, 4, 1, room)}));
    EXPECT_TRUE(
        Answered(Request("MemberDataList", c), {Ok, 7, 7, 0x0003, Ok, MemberList(1, 1, 'a')}));
    const auto user_infos = Guest<void(int, int)>("UserInfoList");
    user_infos(c, 0);
    EXPECT_TRUE(Answered(Take(6), {Ok, 8, 8, 0x0008, Ok, UserList(2, 1, 3, 'a', 0)}));
    user_infos(c, 1);
    EXPECT_TRUE(
        Answered(Take(6), {Ok, 9, 9, 0x0008, Ok, UserList(2, 1, 3, AliceAccountByte, 'a')}));
    EXPECT_TRUE(Answered(Request("SetRoomData", c), {Ok, 10, 10, 0x0109, Ok, 0}));
    Guest<void(int, int)>("SetMemberData")(c, 1);
    EXPECT_TRUE(Answered(Take(6), {Ok, 11, 11, 0x010B, Ok, 0}));
    Guest<void(int, int)>("Status")(c, 1);
    EXPECT_EQ(Take(2), (Reports{Ok, 1}));
    Guest<void(int, int)>("Status")(c, 9);
    EXPECT_EQ(Take(2), (Reports{Ok, 0}));
    EXPECT_TRUE(Answered(Request("Leave", c), {Ok, 12, 12, 0x0103, Ok, 0}));

    ASSERT_EQ(Guest<long(int)>("Stop")(c), 0);
    EXPECT_EQ(Take(3), (Reports{0x6F03, 11, Ok}));
    EXPECT_EQ(Guest<long(int)>("Destroy")(c), 0);
    EXPECT_EQ(Guest<long()>("Term")(), 0);

    ASSERT_EQ(init(48), 0);
    const long again = Guest<long(int)>("Context")(Alice);
    ASSERT_GT(again, 0);
    EXPECT_EQ(Take(), (Reports{Ok, Ok}));
    EXPECT_TRUE(Answered(Request("SetUserInfo", static_cast<int>(again)), {Ok, 1, 1, 0x0007, Ok, 0}));
    // An A context searches under its own event; the room left above is gone.
    EXPECT_TRUE(Answered(Request("Search", static_cast<int>(again)), {Ok, 2, 2, 0x7106, Ok, 0}));
    // The plain export on an A context answers in the A form; out of every room, alice's
    // account id is not known to the server.
    user_infos(static_cast<int>(again), 0);
    EXPECT_TRUE(Answered(Take(6), {Ok, 3, 3, 0x0008, Ok, UserList(2, 1, 3, 0, 'a')}));
    EXPECT_EQ(Guest<long()>("Term")(), 0);
}

// With matchmaking switched off on the server, the world list still answers one world and
// every other request its event with 0x80550C28; a context still starts and stops there.
TEST_F(GuestMatching2, MatchmakingOffAnswersOneWorldAndRefusesTheRest) {
    NpHandler& handler = NpHandler::Instance();
    handler.SignOutUser(Alice);
    server->SetFeaturesReply(VosNetTest::ReplyMode::FromAccounts, 0, false);
    ASSERT_TRUE(handler.SignInUser(Alice));
    ASSERT_EQ(Guest<long(unsigned long)>("Init")(40), 0);
    const int ctx = static_cast<int>(Guest<long(int)>("Context")(0));
    ASSERT_GT(ctx, 0);
    EXPECT_EQ(Take(), (Reports{Ok, Ok}));
    ASSERT_EQ(Guest<long(int)>("Start")(ctx), 0);
    EXPECT_EQ(Take(3), (Reports{0x6F02, 11, Ok}));
    EXPECT_TRUE(Answered(Request("Worlds", ctx), {Ok, 1, 1, 0x0002, Ok, 1}));
    EXPECT_TRUE(Answered(Request("SetUserInfo", ctx), {Ok, 2, 2, 0x0007, Code(0x80550C28), 0}));
    EXPECT_TRUE(Answered(Request("Search", ctx), {Ok, 3, 3, 0x0106, Code(0x80550C28), 0}));
    ASSERT_EQ(Guest<long(int)>("Stop")(ctx), 0);
    EXPECT_EQ(Take(3), (Reports{0x6F03, 11, Ok}));
    EXPECT_EQ(Guest<long()>("Term")(), 0);
    handler.SignOutUser(Alice);
    server->SetFeaturesReply(VosNetTest::ReplyMode::FromAccounts, 0, true);
    ASSERT_TRUE(handler.SignInUser(Alice));
}

// The callbacks' tagged reports (room events, messages, signaling) kept apart from the
// requests' plain ones: they arrive from the library's thread in any order between them.
class Side {
public:
    explicit Side(std::function<Reports()> take_reports) : take(std::move(take_reports)) {}

    // The plain reports once there are `count` of them, taken (10 s hang guard).
    Reports Plain(std::size_t count) {
        for (int i = 0; i < 500 && plain.size() < count; ++i) {
            Pull();
            if (plain.size() < count) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return std::exchange(plain, {});
    }
    // Whether `value` was reported within `seconds`; each sighting counts once.
    bool Saw(std::uint64_t value, int seconds = 10) {
        for (int i = 0; i <= seconds * 50; ++i) {
            Pull();
            const auto at = std::find(tagged.begin(), tagged.end(), value);
            if (at != tagged.end()) {
                tagged.erase(at);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::string Tagged() const {
        std::ostringstream out;
        for (const std::uint64_t value : tagged) {
            out << std::hex << value << ' ';
        }
        return out.str();
    }

private:
    void Pull() {
        for (const std::uint64_t value : take()) {
            (value >> 56 != 0 ? tagged : plain).push_back(value);
        }
    }
    std::function<Reports()> take;
    Reports plain;
    Reports tagged;
};

constexpr std::uint64_t RoomEvent(std::uint64_t event, std::uint64_t value) {
    return 1ull << 56 | event << 32 | value << 16;
}
constexpr std::uint64_t RoomMessage(std::uint64_t event, std::uint64_t cast, std::uint64_t src) {
    return 2ull << 56 | event << 32 | (cast << 8 | (0x40 + cast)) << 16 | src;
}
constexpr std::uint64_t SignalingEvent(std::uint64_t event, std::uint64_t member) {
    return 3ull << 56 | event << 32 | member << 16;
}

// Bob's process: a line names a guest function and its arguments; its return value comes back
// on a "done" line, and "Reports" prints what the guest reported so far.
class Peer {
public:
    explicit Peer(std::uint16_t server_port)
        : child(std::filesystem::read_symlink("/proc/self/exe"),
                {"--gtest_filter=GuestMatching2Peer.*"},
                {{PeerServerVariable, std::to_string(server_port)}}) {}
    ~Peer() {
        child.Send("quit");
        const int status = child.Wait(std::chrono::seconds{30});
        EXPECT_EQ(::Test::ExitCodeOf(status), 0) << child.Stdout() << child.Stderr();
    }

    // The value of the "done" line that answers `line`, or a failure after 20 s.
    long Do(const std::string& line) {
        child.Send(line);
        ++asked;
        for (int i = 0; i < 1000; ++i) {
            const std::string out = child.Stdout();
            std::size_t seen = 0;
            std::size_t at = 0;
            std::size_t last = std::string::npos;
            while ((at = out.find("\ndone ", at)) != std::string::npos) {
                ++seen;
                last = at;
                ++at;
            }
            if (seen >= asked && out.find('\n', last + 1) != std::string::npos) {
                std::istringstream in(out.substr(last + 6));
                std::string name;
                long value = 0;
                in >> name >> value;
                return value;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "no answer to " << line << ":\n" << child.Stdout() << child.Stderr();
        return -1;
    }
    Reports Take() {
        Do("Reports");
        const std::string out = child.Stdout();
        const auto at = out.rfind("\nreports");
        Reports reports;
        if (at != std::string::npos) {
            const std::size_t from = at + 8;
            std::istringstream in(out.substr(from, out.find('\n', from) - from));
            std::uint64_t value = 0;
            while (in >> value) {
                reports.push_back(value);
            }
        }
        return reports;
    }

private:
    ::Test::ChildProcess child;
    std::size_t asked = 0;
};

// Alice creates a room on a plain context naming her, bob joins it on an A context from his own
// process; each sees the other's arrival and departure, data changes and messages of each cast
// type, and the signaling link comes up on both sides from the endpoints the server learnt.
TEST_F(GuestMatching2, TwoUsersInTwoProcessesShareARoom) {
    Side alice{[] { return NpTest::TakeReports(); }};
    ASSERT_EQ(Guest<long(unsigned long)>("Init")(40), 0);
    const int ctx = static_cast<int>(Guest<long(int)>("Context")(-1));
    ASSERT_GT(ctx, 0);
    Guest<void(int)>("Callbacks")(ctx);
    EXPECT_EQ(alice.Plain(5), (Reports{Ok, Ok, Ok, Ok, Ok}));
    ASSERT_EQ(Guest<long(int)>("Start")(ctx), 0);
    EXPECT_EQ(alice.Plain(3), (Reports{0x6F02, 11, Ok}));
    Guest<void(int)>("CreateRoom")(ctx);
    const Reports created = alice.Plain(6);
    const std::uint64_t room = RoomIn(created);
    ASSERT_TRUE(Answered(created, {Ok, 1, 1, 0x0101, Ok, room}));

    auto peer = std::make_unique<Peer>(server->Port());
    Side bob{[&peer] { return peer->Take(); }};
    ASSERT_EQ(peer->Do("Init 40"), 0);
    const long bob_ctx = peer->Do("Context " + std::to_string(Bob));
    ASSERT_GT(bob_ctx, 0);
    const std::string b = " " + std::to_string(bob_ctx);
    peer->Do("Callbacks" + b);
    EXPECT_EQ(bob.Plain(5), (Reports{Ok, Ok, Ok, Ok, Ok}));
    ASSERT_EQ(peer->Do("Start" + b), 0);
    EXPECT_EQ(bob.Plain(3), (Reports{0x6F02, 11, Ok}));
    peer->Do("Join" + b + " " + std::to_string(room) + " 1");
    EXPECT_TRUE(Answered(bob.Plain(6), {Ok, 1, 1, 0x7102, Ok, room}));
    EXPECT_TRUE(alice.Saw(RoomEvent(0x1101, 2))) << alice.Tagged();

    // Room data to the other member, member data both ways (the A context's own code).
    Guest<void(int)>("SetRoomData")(ctx);
    EXPECT_TRUE(Answered(alice.Plain(6), {Ok, 2, 2, 0x0109, Ok, 0}));
    EXPECT_TRUE(bob.Saw(RoomEvent(0x1106, 1))) << bob.Tagged();
    peer->Do("SetMemberData" + b + " 2");
    EXPECT_TRUE(Answered(bob.Plain(6), {Ok, 2, 2, 0x010B, Ok, 0}));
    EXPECT_TRUE(alice.Saw(RoomEvent(0x1107, 2))) << alice.Tagged();
    Guest<void(int, int)>("SetMemberData")(ctx, 1);
    EXPECT_TRUE(Answered(alice.Plain(6), {Ok, 3, 3, 0x010B, Ok, 0}));
    EXPECT_TRUE(bob.Saw(RoomEvent(0x8107, 1))) << bob.Tagged();

    // Every cast type that names the other member, both ways.
    std::uint64_t alice_req = 4;
    std::uint64_t bob_req = 3;
    for (const int cast : {1, 2, 3}) {
        Guest<void(int, int, int)>("Message")(ctx, cast, 2);
        EXPECT_TRUE(Answered(alice.Plain(6), {Ok, alice_req, alice_req, 0x0108, Ok, 0}));
        ++alice_req;
        EXPECT_TRUE(bob.Saw(RoomMessage(0x9102, static_cast<std::uint64_t>(cast), 1)))
            << cast << ": " << bob.Tagged();
        peer->Do("Message" + b + " " + std::to_string(cast) + " 1");
        EXPECT_TRUE(Answered(bob.Plain(6), {Ok, bob_req, bob_req, 0x0108, Ok, 0}));
        ++bob_req;
        EXPECT_TRUE(alice.Saw(RoomMessage(0x2102, static_cast<std::uint64_t>(cast), 2)))
            << cast << ": " << alice.Tagged();
    }

    // Bob's A context reads the room's and its members' external data in the A forms, alice
    // first (the owner) with her account id, and her user info in the A form.
    Guest<void(int)>("SetUserInfo")(ctx);
    EXPECT_TRUE(Answered(alice.Plain(6), {Ok, alice_req, alice_req, 0x0007, Ok, 0}));
    ++alice_req;
    peer->Do("MemberDataList" + b);
    EXPECT_TRUE(Answered(bob.Plain(6),
                         {Ok, bob_req, bob_req, 0x7003, Ok, MemberList(2, 1, AliceAccountByte)}));
    ++bob_req;
    peer->Do("RoomDataList" + b);
    EXPECT_TRUE(
        Answered(bob.Plain(6), {Ok, bob_req, bob_req, 0x7005, Ok, RoomList(1, 4, 2, room)}));
    ++bob_req;
    peer->Do("UserInfoList" + b + " 0");
    EXPECT_TRUE(Answered(bob.Plain(6), {Ok, bob_req, bob_req, 0x0008, Ok,
                                        UserList(2, 1, 3, AliceAccountByte, 'a')}));
    ++bob_req;

    // Each side's context start showed the server its endpoint; the link comes up both ways.
    EXPECT_TRUE(alice.Saw(SignalingEvent(0x5102, 2), 20)) << alice.Tagged();
    EXPECT_TRUE(bob.Saw(SignalingEvent(0x5102, 1), 20)) << bob.Tagged();

    // Alice leaves and comes back as member 3; then bob leaves.
    Guest<void(int)>("Leave")(ctx);
    EXPECT_TRUE(Answered(alice.Plain(6), {Ok, alice_req, alice_req, 0x0103, Ok, 0}));
    ++alice_req;
    EXPECT_TRUE(bob.Saw(RoomEvent(0x8102, 1))) << bob.Tagged();
    Guest<void(int, unsigned long, int)>("Join")(ctx, room, 0);
    EXPECT_TRUE(Answered(alice.Plain(6), {Ok, alice_req, alice_req, 0x0102, Ok, room}));
    ++alice_req;
    EXPECT_TRUE(bob.Saw(RoomEvent(0x8101, 3))) << bob.Tagged();
    peer->Do("Leave" + b);
    EXPECT_TRUE(Answered(bob.Plain(6), {Ok, bob_req, bob_req, 0x0103, Ok, 0}));
    ++bob_req;
    EXPECT_TRUE(alice.Saw(RoomEvent(0x1102, 2))) << alice.Tagged();

    // Bob comes back as member 4; not the owner, his kick is refused with the server's error
    // byte and no data. The owner kicks him out: he hears the room update.
    peer->Do("Join" + b + " " + std::to_string(room) + " 1");
    EXPECT_TRUE(Answered(bob.Plain(6), {Ok, bob_req, bob_req, 0x7102, Ok, room}));
    ++bob_req;
    EXPECT_TRUE(alice.Saw(RoomEvent(0x1101, 4))) << alice.Tagged();
    peer->Do("Kick" + b + " 3");
    EXPECT_TRUE(Answered(bob.Plain(6), {Ok, bob_req, bob_req, 0x0104, NotOwnerByte, 0}));
    Guest<void(int, int)>("Kick")(ctx, 4);
    EXPECT_TRUE(Answered(alice.Plain(6), {Ok, alice_req, alice_req, 0x0104, Ok, 0}));
    ++alice_req;
    EXPECT_TRUE(bob.Saw(RoomEvent(0x1103, 0))) << bob.Tagged();

    EXPECT_EQ(peer->Do("Stop" + b), 0);
    EXPECT_EQ(peer->Do("Term"), 0);
    peer.reset();
    Guest<void(int)>("Leave")(ctx);
    EXPECT_TRUE(Answered(alice.Plain(6), {Ok, alice_req, alice_req, 0x0103, Ok, 0}));
    ASSERT_EQ(Guest<long(int)>("Stop")(ctx), 0);
    EXPECT_EQ(alice.Plain(3), (Reports{0x6F03, 11, Ok}));
    EXPECT_EQ(Guest<long()>("Term")(), 0);
}

// The second user of the test above, in a process of its own; skipped when run by itself.
class GuestMatching2Peer : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        const char* port = std::getenv(PeerServerVariable);
        if (port == nullptr) {
            return;
        }
        settings = NpTest::InstallAliceAndBob(static_cast<std::uint16_t>(std::atoi(port)));
        settings->network.connected_to_network.value = true;
        settings->network.p2p_port.value = 0;
        game = new ::Test::TempDir();
        handle = NpTest::LoadGuestGame(*game, "NPWR07171_00", ORVANE_NP_MATCHING2_EXE);
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(NpHandler::Instance().SignInUser(Bob));
    }
    static void TearDownTestSuite() {
        if (game != nullptr) {
            NpHandler::Instance().Shutdown();
            delete game;
        }
    }
    template <typename Fn>
    static Fn* Guest(const char* name) {
        return NpTest::GuestFunction<Fn>(handle, name);
    }
    static inline EmulatorSettingsImpl* settings = nullptr;
    static inline ::Test::TempDir* game = nullptr;
    static inline std::int32_t handle = -1;
};

TEST_F(GuestMatching2Peer, FollowsTheLinesOnItsInput) {
    if (std::getenv(PeerServerVariable) == nullptr) {
        GTEST_SKIP() << "run by GuestMatching2.TwoUsersInTwoProcessesShareARoom";
    }
    ASSERT_GE(handle, 0);
    Common::Log::UpdateLogLevels("*:Info");
    LoaderTest::ResetTestLib();
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string name;
        long a = 0;
        long b = 0;
        long c = 0;
        in >> name >> a >> b >> c;
        long value = 0;
        const int x = static_cast<int>(a);
        if (name == "quit") {
            break;
        } else if (name == "Reports") {
            std::cout << "\nreports";
            for (const std::uint64_t v : NpTest::TakeReports()) {
                std::cout << ' ' << v;
            }
            std::cout << '\n';
        } else if (name == "Init") {
            value = Guest<long(unsigned long)>("Init")(static_cast<unsigned long>(a));
        } else if (name == "Term") {
            value = Guest<long()>("Term")();
        } else if (name == "Context" || name == "Start" || name == "Stop") {
            value = Guest<long(int)>(name.c_str())(x);
        } else if (name == "Callbacks" || name == "Leave" || name == "RoomDataList" ||
                   name == "MemberDataList") {
            Guest<void(int)>(name.c_str())(x);
        } else if (name == "Join") {
            Guest<void(int, unsigned long, int)>("Join")(x, static_cast<unsigned long>(b),
                                                         static_cast<int>(c));
        } else if (name == "UserInfoList") {
            Guest<void(int, int)>("UserInfoList")(x, static_cast<int>(b));
        } else if (name == "Kick") {
            Guest<void(int, int)>("Kick")(x, static_cast<int>(b));
        } else if (name == "SetMemberData") {
            Guest<void(int, int)>("SetMemberData")(x, static_cast<int>(b));
        } else if (name == "Message") {
            Guest<void(int, int, int)>("Message")(x, static_cast<int>(b), static_cast<int>(c));
        } else {
            ADD_FAILURE() << "unknown line " << line;
        }
        std::cout << "\ndone " << name << ' ' << value << std::endl;
    }
}

} // namespace
