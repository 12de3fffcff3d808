// The sign-in session against a community server on 127.0.0.1: the gate's answers and their
// messages, the outdated build ending the program (in a child process), one gate check per run,
// the avatar upload, and the currency check over save files the test makes.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/libraries/qln_online/community_server.h"
#include "core/libraries/qln_online/online_session.h"
#include "core/libraries/qln_online/qln_player.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/user_settings.h"
#include "support/logged_test.h"

namespace OnlineSessionFile {

namespace {

namespace fs = std::filesystem;
namespace Qln = Libraries::QlnOnline;
namespace Session = Libraries::QlnOnline::Session;
using Qln::ServerStatus;

// Holds what one call of the message box hook delivered. The strings are copies, so they stay
// valid after the hook has returned.
struct Box {
    int icon;
    std::string title;
    std::string text;
};

// Builds a save file in memory: a 16-byte header with the magic at 0 and the count at 12, then one
// 16-byte record per pair. A pair is given as key and value, but in the record the value comes
// first, at +8, and the key follows at +12. The count is written as passed and not taken from the
// records, so a test can state one that disagrees with the file's length.
std::vector<std::uint8_t> SaveFile(std::uint32_t count,
                                   const std::vector<std::pair<std::uint32_t, float>>& records,
                                   const char* magic = "ggdL") {
    std::vector<std::uint8_t> bytes(16 + 16 * records.size());
    std::memcpy(bytes.data(), magic, 4);
    std::memcpy(bytes.data() + 12, &count, 4);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Record 1, for example, has its value at 16 + 16 + 8 = 40 and its key at 44. The first
        // eight bytes of a record stay zero from the vector's construction.
        std::memcpy(bytes.data() + 16 + 16 * i + 8, &records[i].second, 4);
        std::memcpy(bytes.data() + 16 + 16 * i + 12, &records[i].first, 4);
    }
    return bytes;
}

// Creates missing parent directories and replaces an existing file. The stream is a temporary that
// closes at the end of the statement, so the bytes are in the file before the code under test
// opens it.
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file unchanged, since stream buffer iterators skip no whitespace. A file that
// can't be opened gives an empty vector.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>(in), {}};
}

// Reads a float back from a save. The file must hold four bytes from the offset on; for the value
// of record i that offset is 24 + 16 * i.
float ValueAt(const fs::path& path, std::uint64_t offset) {
    const auto bytes = ReadBytes(path);
    float value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Gives each test a running community server, the player "Kestrel" with user id 1000, and user and
// save directories below the test's temporary path. The session, identity, paths and hooks it sets
// are process-wide, so SetUp resets them and TearDown puts back the paths and hooks.
class QlnSessionTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00002";
        // The server has to run first, because its port goes into the configuration on the next
        // line.
        ASSERT_TRUE(community.Start());
        Qln::SetServerConfigForTest({"127.0.0.1", community.Port()});
        settings = QlnTest::InstallOnlineOn();
        QlnTest::InstallPlayer(1000, "Kestrel");
        Qln::ResetIdentityForTest();
        // The gate is asked once per run, and the tests share one process. Without this reset a
        // test would find the check already spent by an earlier one.
        Session::ResetForTest();
        // The hook captures the fixture, which is why TearDown replaces it with an empty one. It
        // takes the lock because a box could also arrive from a thread other than the test's.
        Session::SetMessageBoxForTest([this](int icon, const std::string& title,
                                             const std::string& text) {
            std::lock_guard lock{boxes_mutex};
            boxes.push_back({icon, title, text});
        });
        old_user_dir = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
        old_save_dir = Common::FS::GetUserPath(Common::FS::PathType::SaveDataDir);
        fs::create_directories(tmp.path() / "savedata");
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, tmp.path());
        Common::FS::SetUserPath(Common::FS::PathType::SaveDataDir, tmp.path() / "savedata");
    }
    void TearDown() override {
        // Workers come first: they may still use the server, the hooks and the redirected
        // directories that the following lines take away. EXPECT and not ASSERT, so that the rest
        // of the cleanup runs even after a timeout.
        EXPECT_TRUE(Session::WaitForWorkersForTest(std::chrono::seconds(30)));
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, old_user_dir);
        Common::FS::SetUserPath(Common::FS::PathType::SaveDataDir, old_save_dir);
        Session::SetMessageBoxForTest({});
        // A test's recheck hook captures that test's locals by reference, so it must not stay
        // installed for the next test.
        Session::SetBeforeCurrencyRecheckForTest({});
        community.Stop();
        LoggedTest::TearDown();
    }
    // Returns a copy made under the lock, so a test can look through it while the hook may still
    // add boxes.
    std::vector<Box> Boxes() {
        std::lock_guard lock{boxes_mutex};
        return boxes;
    }
    // The last part equals the game serial from SetUp; CheckCurrency finds the saves written here,
    // so the two must be changed together.
    fs::path SaveDir() const {
        return tmp.path() / "savedata" / "CUSA00002";
    }

    QlnTest::CommunityServer community;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    // Guards boxes, which the hook fills and Boxes() reads.
    std::mutex boxes_mutex;
    std::vector<Box> boxes;
    fs::path old_user_dir;
    fs::path old_save_dir;
};

constexpr const char* BannedText = "You have been banned from the online server.";
// Starts with a space because it is appended directly to the ban text or to the remaining days,
// both of which end in a full stop.
constexpr const char* ContinueText = " The game will continue without online features.";

TEST_F(QlnSessionTest, GateAnswersAndTheirMessages) {
    struct Case {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::int32_t kind;
        std::int32_t days;
        std::string message;
    };
    const std::string banned = BannedText;
    // The ban header counts only with status 403. Its first six characters are looked at and must
    // all be digits: "1234567" and "123456x" both give 123456, while "12x" and "soon" give 0 days.
    // Zero days is still a ban, but its message leaves out the remaining time, and one day is
    // written in the singular. The gate header is compared with case, so "Debug" means nothing.
    const Case cases[] = {
        {426, {}, ServerStatus::Outdated, 0,
         "Your version of Orvane is outdated, please update to the latest version to access "
         "network services."},
        {403, {{"X-QLN-Banned", "3"}}, ServerStatus::Banned, 3,
         banned + " Time remaining: 3 days." + ContinueText},
        {403, {{"X-QLN-Banned", "1"}}, ServerStatus::Banned, 1,
         banned + " Time remaining: 1 day." + ContinueText},
        {403, {{"X-QLN-Banned", "0"}}, ServerStatus::Banned, 0, banned + ContinueText},
        {403, {{"X-QLN-Banned", "soon"}}, ServerStatus::Banned, 0, banned + ContinueText},
        {403, {{"X-QLN-Banned", "12x"}}, ServerStatus::Banned, 0, banned + ContinueText},
        {403, {{"X-QLN-Banned", "1234567"}}, ServerStatus::Banned, 123456,
         banned + " Time remaining: 123456 days." + ContinueText},
        {403, {{"X-QLN-Banned", "123456x"}}, ServerStatus::Banned, 123456,
         banned + " Time remaining: 123456 days." + ContinueText},
        {403, {{"X-QLN-Gate", "debug"}}, ServerStatus::Maintenance, 0,
         "The online server is temporarily locked for maintenance testing. Online features are "
         "unavailable right now; the game will continue offline."},
        {403, {{"X-QLN-Gate", "Debug"}}, ServerStatus::None, 0, ""},
        {403, {}, ServerStatus::None, 0, ""},
        {200, {{"X-QLN-Banned", "3"}}, ServerStatus::None, 0, ""},
        {500, {}, ServerStatus::None, 0, ""},
    };
    for (const Case& c : cases) {
        // Forgets the previous case's request, so that the count of one below belongs to this case
        // alone.
        community.Clear();
        community.Script("/clientgate", {c.status, "", "text/plain", c.headers, {}});
        const ServerStatus status = Session::CheckClientGate();
        EXPECT_EQ(status.kind, c.kind) << c.status;
        // The failure text reads the first header, which every ban case has but some other cases
        // don't.
        if (c.kind == ServerStatus::Banned) {
            EXPECT_EQ(status.days, c.days) << c.headers[0].second;
        }
        EXPECT_EQ(Qln::StatusMessage(status), c.message);
        const auto requests = community.RequestsTo("/clientgate");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, "/clientgate?v=1");
        EXPECT_EQ(requests[0].Header("X-QLN-Player"), "Kestrel");
        EXPECT_EQ(requests[0].Header("X-QLN-Version"), "1");
    }
    // An unreachable server has to look like an open gate, so that the game can go on without it.
    community.Stop();
    EXPECT_EQ(Session::CheckClientGate().kind, ServerStatus::None) << "no answer";
}

TEST_F(QlnSessionTest, BoxesOnlyOnTheRegisteringThread) {
    // The second argument decides between a box and a mere log line. The status None shows no box
    // even when boxes are allowed, so three calls with true give two boxes.
    Session::Show({ServerStatus::Banned, 3}, true);
    Session::Show({ServerStatus::Maintenance, 0}, true);
    Session::Show({ServerStatus::None, 0}, true);
    // Joined at once, so the log line is written before the checks below look for it.
    std::thread([] { Session::Show({ServerStatus::Banned, 2}, false); }).join();
    const auto shown = Boxes();
    ASSERT_EQ(shown.size(), 2u);
    // The icon goes with the kind of status: 2 for a ban, 3 for maintenance, and 1 for an outdated
    // build in the death test below.
    EXPECT_EQ(shown[0].icon, 2);
    EXPECT_EQ(shown[0].title, "Quillon Online");
    EXPECT_EQ(shown[0].text, std::string{BannedText} + " Time remaining: 3 days." + ContinueText);
    EXPECT_EQ(shown[1].icon, 3);
    EXPECT_TRUE(LoggedContains(std::string{"Quillon: "} + BannedText +
                               " Time remaining: 2 days."));
}

TEST_F(QlnSessionTest, TheGateIsAskedOnceAtTheFirstSignIn) {
    community.Script("/clientgate", {403, "", "text/plain", {{"X-QLN-Gate", "debug"}}, {}});
    Session::Start();
    // Neither another user's sign-in nor the player's sign-out may use up the one gate check; the
    // real sign-in below still has to send it.
    Session::OnSignIn(1001, true); // not the player
    Session::OnSignIn(1000, false);
    EXPECT_TRUE(community.Requests().empty());
    Session::OnSignIn(1000, true);
    EXPECT_TRUE(LoggedContains("Quillon: user 1000 is signed in to vosNet; the trophies of this "
                               "game are uploaded on that session"));
    // No waiting is needed here. On the thread that called Start, the request and its box are
    // finished when OnSignIn returns.
    ASSERT_EQ(community.RequestsTo("/clientgate").size(), 1u);
    ASSERT_EQ(Boxes().size(), 1u) << "on the registering thread, before returning";
    Session::OnSignIn(1000, false);
    Session::OnSignIn(1000, true);
    std::thread([] { Session::OnSignIn(1000, true); }).join();
    // Gives a wrongly started background check time to reach the server; without the pause the
    // count could be taken too early and pass.
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    EXPECT_EQ(community.RequestsTo("/clientgate").size(), 1u) << "signing in again asks no more";
}

TEST_F(QlnSessionTest, AGateFoundOnAnotherThreadIsOnlyLogged) {
    // The same answer ends the program when it is found on the thread that called Start, as the
    // death test shows. Here the process has to survive it.
    community.Script("/clientgate", {426, "", "text/plain", {}, {}});
    Session::Start();
    std::thread([] { Session::OnSignIn(1000, true); }).join();
    ASSERT_TRUE(community.WaitForRequests(1, "/clientgate"));
    // The server records the request before the client has dealt with the answer, so the log line
    // can come later. The loop polls for up to 200 * 10 ms = 2 s, and the check after it gives the
    // verdict.
    for (int i = 0; i < 200 && !LoggedContains("is outdated"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    EXPECT_TRUE(LoggedContains("Quillon: Your version of Orvane is outdated"));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(QlnSessionTest, OnlineOffAsksNoGate) {
    // A sign-in with the switch off sends nothing but still uses up the check, so switching online
    // on afterwards and signing in again stays silent too.
    settings->network.connected_to_network.value = false;
    Session::Start();
    Session::OnSignIn(1000, true);
    EXPECT_TRUE(community.Requests().empty());
    settings->network.connected_to_network.value = true;
    Session::OnSignIn(1000, true);
    EXPECT_TRUE(community.Requests().empty()) << "the one chance of the run is spent";
}

using QlnSessionDeathTest = QlnSessionTest;

// The suite name ends in DeathTest, which makes googletest run it ahead of the ordinary suites.
TEST_F(QlnSessionDeathTest, AnOutdatedBuildEndsTheProgramAfterTheBox) {
    // In this style the child starts the test binary anew and runs this test from the beginning,
    // so it has its own fixture and server. A plain fork would carry over only the calling thread
    // and leave the server's threads behind.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    community.Script("/clientgate", {426, "", "text/plain", {}, {}});
    // The child must exit with 0 from inside OnSignIn. If that call returned, the child would
    // leave with code 3 and the test would fail.
    EXPECT_EXIT(
        {
            Session::SetMessageBoxForTest(
                [](int icon, const std::string& title, const std::string& text) {
                    // The parent can't see boxes collected in the child's memory, so the text goes
                    // to stderr, where EXPECT_EXIT matches it.
                    std::fprintf(stderr, "BOX %d %s: %s\n", icon, title.c_str(), text.c_str());
                });
            Session::Start();
            Session::OnSignIn(1000, true);
            std::fprintf(stderr, "STILL RUNNING\n");
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0),
        "BOX 1 Quillon Online: Your version of Orvane is outdated, please update");
}

TEST_F(QlnSessionTest, TheAvatarIsUploadedWithThePlayersHeaders) {
    community.Script("/uploadavatar", {200, "", "text/plain", {}, {}});
    Session::UploadAvatar(1000);
    EXPECT_TRUE(community.Requests().empty()) << "no picture, nothing sent";
    // Nine bytes with a zero in the middle and 0xFF at the end. A body cut at the first zero or
    // handled as text would not compare equal.
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0, 1, 2, 3, 0xFF};
    WriteBytes(tmp.path() / "qln_avatar.png", png);
    Session::UploadAvatar(1000);
    // Read without waiting, since UploadAvatar has sent the picture and logged the answer by the
    // time it returns.
    const auto requests = community.RequestsTo("/uploadavatar");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].content_type, "application/octet-stream");
    EXPECT_EQ(requests[0].body, std::string(png.begin(), png.end()));
    EXPECT_EQ(requests[0].Header("X-QLN-Player"), "Kestrel");
    EXPECT_TRUE(LoggedContains("Quillon: avatar upload of 9 bytes, status 200"));
}

TEST_F(QlnSessionTest, WithoutAnOnlineIdTheFirstRequestOnlyWarnsOnce) {
    // Two calls, one warning: the first request reports the missing sign-in and later ones stay
    // quiet. The pause below lets a request sent by mistake show up.
    Session::OnRequest();
    Session::OnRequest();
    EXPECT_EQ(LoggedCount("Quillon: online play needs a vosNet sign-in"), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    EXPECT_TRUE(community.Requests().empty());
}

TEST(QlnCurrencyRecord, RecordWalk) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        std::optional<std::uint32_t> index;
    };
    const std::uint32_t key = Qln::CurrencyKey;
    // Takes the bytes by value, so shortening them leaves nothing else changed.
    auto cut = [](std::vector<std::uint8_t> bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    // The walk ends at the stated count or at the end of the file, whichever comes first, and
    // takes the first match. A count of 1000 over two records still finds index 1. Two records
    // fill 48 bytes, so a cut to 47 takes the last byte of the second key and that record no
    // longer counts. The huge count times 16 doesn't fit in 32 bits, so it must not be used for a
    // size unchecked.
    const Case cases[] = {
        {"first record", SaveFile(2, {{key, 5.0f}, {1, 1.0f}}), 0},
        {"second record", SaveFile(3, {{1, 1.0f}, {key, 5.0f}, {key, 6.0f}}), 1},
        {"no record", SaveFile(2, {{1, 1.0f}, {2, 2.0f}}), std::nullopt},
        {"count 0", SaveFile(0, {{key, 5.0f}}), std::nullopt},
        {"count past the file", SaveFile(1000, {{1, 1.0f}, {key, 5.0f}}), 1},
        {"record cut short", cut(SaveFile(2, {{1, 1.0f}, {key, 5.0f}}), 47), std::nullopt},
        {"huge count", SaveFile(0xFFFFFFFF, {{1, 1.0f}}), std::nullopt},
        {"wrong magic", SaveFile(1, {{key, 5.0f}}, "ggdM"), std::nullopt},
        {"15 bytes", cut(SaveFile(1, {{key, 5.0f}}), 15), std::nullopt},
        {"header only", cut(SaveFile(1, {{key, 5.0f}}), 16), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto record = Qln::FindCurrencyRecord(c.file);
        // Stops the test on a mismatch, because the checks below dereference the expected index
        // whenever a record was found.
        ASSERT_EQ(record.has_value(), c.index.has_value()) << c.what;
        if (record) {
            EXPECT_EQ(record->index, *c.index) << c.what;
            // The offset points at the value and not at the start of the record: index 1 gives 24
            // + 16 = 40.
            EXPECT_EQ(record->offset, 24 + 16 * *c.index) << c.what;
        }
    }
}

TEST(QlnCurrencyRecord, ServerAmounts) {
    struct Case {
        const char* body;
        std::optional<std::int64_t> amount;
    };
    // Leading whitespace and a plus sign are skipped and the number ends at the first other
    // character, so "7 coins" is 7. Text without digits gives no amount, which differs from an
    // amount of 0. Negative numbers are refused but "-0" is 0, and a value past the 64-bit maximum
    // is refused, not clamped.
    const Case cases[] = {
        {"1200", 1200},     {"  \n\t42", 42},    {"7 coins", 7},
        {"12a", 12},        {"+5", 5},           {"-0", 0},
        {"-3", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt}, {"99999999999999999999", std::nullopt},
        {" ", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Qln::ParseServerAmount(c.body), c.amount) << c.body;
    }
}

TEST_F(QlnSessionTest, TheCurrencyIsLoweredToTheServersAmountInTheSaveFiles) {
    const std::uint32_t key = Qln::CurrencyKey;
    // The files named data0000.bin and data0001.bin are checked at different depths below the save
    // directory. data0002.bin holds a value that would be lowered, so its unchanged bytes show
    // that the name decides.
    const fs::path high = SaveDir() / "slot0" / "data0000.bin";
    const fs::path low = SaveDir() / "slot0" / "data0001.bin";
    const fs::path other = SaveDir() / "slot0" / "data0002.bin";
    const fs::path deep = SaveDir() / "a" / "b" / "data0000.bin";
    const fs::path nan = SaveDir() / "slot1" / "data0001.bin";
    const fs::path short_file = SaveDir() / "slot2" / "data0000.bin";
    WriteBytes(high, SaveFile(2, {{1, 3.0f}, {key, 5000.0f}}));
    WriteBytes(low, SaveFile(1, {{key, 900.0f}}));
    WriteBytes(other, SaveFile(1, {{key, 5000.0f}}));
    // Just one above the server's 1200, the nearest whole amount that must be lowered.
    WriteBytes(deep, SaveFile(1, {{key, 1201.0f}}));
    // Every ordered comparison with NaN is false, so a NaN must not count as higher than the
    // server's amount.
    WriteBytes(nan, SaveFile(1, {{key, std::numeric_limits<float>::quiet_NaN()}}));
    // The right magic in a file of six bytes, which is shorter than the 16-byte header.
    WriteBytes(short_file, {'g', 'g', 'd', 'L', 0, 0});
    const auto other_before = ReadBytes(other);
    const auto short_before = ReadBytes(short_file);
    community.Script("/qlntoken", {200, "1200\n", "text/plain", {}, {}});

    Session::CheckCurrency(1000);
    // Offset 40 is the value of the second record, the one with the currency key; 24 is the value
    // of the first, which has another key and must keep its 3.
    EXPECT_EQ(ValueAt(high, 40), 1200.0f);
    EXPECT_EQ(ValueAt(high, 24), 3.0f) << "only the currency record";
    EXPECT_EQ(ValueAt(deep, 24), 1200.0f);
    EXPECT_EQ(ValueAt(low, 24), 900.0f) << "never raised";
    // NaN is unequal to itself, so an equality check would fail even on an untouched file.
    EXPECT_TRUE(std::isnan(ValueAt(nan, 24)));
    EXPECT_EQ(ReadBytes(other), other_before);
    EXPECT_EQ(ReadBytes(short_file), short_before);
    EXPECT_TRUE(LoggedContains("Quillon: Ambrels in " + high.string() + " lowered from 5000 to "
                               "1200"))
        << Logged();
    EXPECT_TRUE(LoggedContains("Quillon: Ambrels in " + low.string() + ": 900, the server has "
                               "1200"));
    const auto requests = community.RequestsTo("/qlntoken");
    // The amount is fetched once for the whole check, not once for each save.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("X-QLN-Player"), "Kestrel");
}

TEST_F(QlnSessionTest, UnusableServerAmountsChangeNothing) {
    const fs::path file = SaveDir() / "data0000.bin";
    WriteBytes(file, SaveFile(1, {{Qln::CurrencyKey, 5000.0f}}));
    // The first three bodies give no usable amount. The 404 carries a usable one, but its status
    // rules it out. 9000 is valid and merely higher than the saved 5000, and a save is never
    // raised.
    for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
             {200, "-5"}, {200, "many"}, {200, "99999999999999999999"}, {404, "10"},
             {200, "9000"}}) {
        community.Script("/qlntoken", {status, body, "text/plain", {}, {}});
        Session::CheckCurrency(1000);
        EXPECT_EQ(ValueAt(file, 24), 5000.0f) << status << " " << body;
    }
    // 70 * 1024 is 71680 bytes, above the limit of 65536.
    community.Script("/qlntoken", {200, std::string(70 * 1024, '1'), "text/plain", {}, {}});
    Session::CheckCurrency(1000);
    EXPECT_EQ(ValueAt(file, 24), 5000.0f) << "an answer past 64 KiB is no answer";
}

TEST_F(QlnSessionTest, ASaveWrittenMeanwhileIsLeftAlone) {
    const fs::path file = SaveDir() / "data0000.bin";
    WriteBytes(file, SaveFile(1, {{Qln::CurrencyKey, 5000.0f}}));
    // The hook runs after LowerCurrency has read the old value and before it looks again.
    Session::SetBeforeCurrencyRecheckForTest([&](const std::string&) {
        // The game saves a new amount between the check and the write.
        std::fstream out{file, std::ios::in | std::ios::out | std::ios::binary};
        // Differs from both the old 5000 and the wanted 1200, so the final value tells whose write
        // remained.
        const float saved = 7000.0f;
        // The value of record 0: 16 bytes of header plus 8. Opening for both reading and writing
        // keeps the rest of the file, and the stream closes at the end of the hook, so the new
        // bytes are there for the recheck.
        out.seekp(24);
        out.write(reinterpret_cast<const char*>(&saved), 4);
    });
    EXPECT_FALSE(Session::LowerCurrency(file.string(), 1200.0f));
    EXPECT_EQ(ValueAt(file, 24), 7000.0f) << "the game's save wins";
    EXPECT_TRUE(LoggedContains("changed while it was checked, left alone"));
}

TEST_F(QlnSessionTest, AReadOnlySaveIsReportedNotWritten) {
    const fs::path file = SaveDir() / "data0000.bin";
    WriteBytes(file, SaveFile(1, {{Qln::CurrencyKey, 5000.0f}}));
    fs::permissions(file, fs::perms::owner_read);
    // File permissions don't stop root from writing, so the result means nothing in that case.
    const bool root = ::geteuid() == 0;
    const bool lowered = Session::LowerCurrency(file.string(), 1200.0f);
    // Made writable again before the skip below can leave the test, so neither way out keeps the
    // file read-only.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    if (root) {
        GTEST_SKIP() << "root writes through the permission";
    }
    EXPECT_FALSE(lowered);
    EXPECT_EQ(ValueAt(file, 24), 5000.0f);
    EXPECT_TRUE(LoggedContains("Quillon: could not write " + file.string()));
}

TEST_F(QlnSessionTest, NonRegularFilesAreNotOpenedAsSaves) {
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. A
    // check that opened it before looking at the file type would hang.
    const fs::path fifo = SaveDir() / "data0000.bin";
    fs::create_directories(SaveDir());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(Session::LowerCurrency(fifo.string(), 1.0f)) << "returns without blocking";
    community.Script("/qlntoken", {200, "1", "text/plain", {}, {}});
    // Has no expectation of its own: the directory walk meets the same FIFO, and the point is that
    // the call returns.
    Session::CheckCurrency(1000);
}

} // namespace

} // namespace OnlineSessionFile
