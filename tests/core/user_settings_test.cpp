#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/build_info.h"
#include "core/libraries/system/userservice.h"
#include "core/settings_test_support.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using Libraries::UserService::OrbisUserServiceEventType;

constexpr fs::perms OwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

fs::perms PermissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

class UserSettings : public SettingsTest::UserRootTest {
protected:
    UserManager& Manager() {
        return users->GetUserManager();
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const User& user : Manager().GetAllUsers()) {
            names.push_back(user.user_name);
        }
        return names;
    }
};

TEST_F(UserSettings, NoFileCreatesTheDefaultUsers) {
    EXPECT_FALSE(users->Load());
    EXPECT_EQ(Names(), (std::vector<std::string>{"Orvane", "Orvane-2", "Orvane-3", "Orvane-4"}));
    const json saved = ReadJson("users.json");
    EXPECT_EQ(saved.at("Users").at("commit_hash"), Common::BuildInfo::CommitId);
    ASSERT_EQ(saved.at("Users").at("user").size(), 4u);
    const json& second = saved.at("Users").at("user").at(1);
    EXPECT_EQ(second.size(), 13u);
    EXPECT_EQ(second.at("user_id"), 1001);
    EXPECT_EQ(second.at("user_color"), 2);
    EXPECT_EQ(second.at("player_index"), 2);
    EXPECT_EQ(second.at("np_age"), 30);
    EXPECT_EQ(second.at("np_date_of_birth"), "1994-01-01");
    EXPECT_FALSE(second.contains("logged_in"));
    EXPECT_EQ(PermissionsOf(Path("users.json")), OwnerOnly);
    EXPECT_EQ(Read("users.json"), saved.dump(2));
}

TEST_F(UserSettings, EmptyUsersObjectGivesTheDefaults) {
    Write("users.json", R"({"Users": {}})");
    EXPECT_TRUE(users->Load());
    EXPECT_EQ(Manager().GetAllUsers().size(), 4u);
    EXPECT_EQ(ReadJson("users.json").at("Users").at("commit_hash"), Common::BuildInfo::CommitId);
}

TEST_F(UserSettings, LegacyNamesAreRenamedAndForeignMembersKept) {
    fs::copy_file(DataFile("users_legacy.json"), Path("users.json"));
    EXPECT_TRUE(users->Load());
    EXPECT_EQ(Names(), (std::vector<std::string>{"Orvane", "vostek", "Orvane-3", "Vostek-4x"}));

    const User* first = Manager().GetUserByID(1000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->vosnet_password, "s3cret-pass");
    EXPECT_EQ(first->vosnet_token, "tok-0123456789");
    EXPECT_TRUE(first->vosnet_enabled);
    EXPECT_EQ(first->np_age, 25);
    EXPECT_EQ(Manager().GetUserByID(1001)->np_country, "us"); // missing: new-record value

    const json saved = ReadJson("users.json");
    EXPECT_EQ(saved.at("Launcher").at("last_user"), 1001);
    EXPECT_EQ(saved.at("Users").at("note"), "kept");
    EXPECT_EQ(saved.at("Users").at("commit_hash"), Common::BuildInfo::CommitId);
    EXPECT_EQ(saved.at("Users").at("user").at(0).at("user_name"), "Orvane");
    EXPECT_EQ(saved.at("Users").at("user").at(0).at("vosnet_password"), "s3cret-pass");
    EXPECT_EQ(PermissionsOf(Path("users.json")), OwnerOnly);

    const std::string log = LogText();
    EXPECT_EQ(log.find("s3cret-pass"), std::string::npos);
    EXPECT_EQ(log.find("tok-0123456789"), std::string::npos);
}

TEST_F(UserSettings, FileOfThisBuildIsNotRewritten) {
    ASSERT_FALSE(users->Load());
    const std::string compact = ReadJson("users.json").dump();
    Write("users.json", compact);
    auto again = std::make_shared<UserSettingsImpl>();
    EXPECT_TRUE(again->Load());
    EXPECT_EQ(Read("users.json"), compact);
}

TEST_F(UserSettings, MissingFieldsTakeNewRecordValues) {
    Write("users.json", R"({"Users": {"user": [{"user_id": 7, "user_name": "a"}, null]}})");
    EXPECT_TRUE(users->Load());
    const auto all = Manager().GetAllUsers();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].player_index, 0);
    EXPECT_EQ(all[0].user_color, 1u);
    EXPECT_EQ(all[1].user_id, -1);
    EXPECT_EQ(all[1].np_date_of_birth, "1994-01-01");
}

TEST_F(UserSettings, WrongValuesKeepTheRestAndACopy) {
    const std::string text = R"({"Users": {"user": [
        {"user_id": "abc", "user_name": "first", "player_index": 1},
        {"user_id": 5, "np_age": 300, "user_color": -1, "vosnet_enabled": 1, "player_index": 2.7},
        {"user_id": 6, "vosnet_password": 12345}]}})";
    Write("users.json", text);
    EXPECT_FALSE(users->Load());
    const auto all = Manager().GetAllUsers();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].user_id, -1);
    EXPECT_EQ(all[0].user_name, "first");
    EXPECT_EQ(all[1].np_age, 30);
    EXPECT_EQ(all[1].user_color, 1u);
    EXPECT_FALSE(all[1].vosnet_enabled);
    EXPECT_EQ(all[1].player_index, 2);
    EXPECT_EQ(Read("users.json.invalid"), text);
    EXPECT_EQ(PermissionsOf(Path("users.json.invalid")), OwnerOnly);

    const std::string log = LogText();
    EXPECT_NE(log.find("Error loading user settings: Users.user[0].user_id"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Users.user[1].np_age"), std::string::npos);
    EXPECT_NE(log.find("Users.user[2].vosnet_password"), std::string::npos);
    EXPECT_EQ(log.find("12345"), std::string::npos);
}

TEST_F(UserSettings, UnparsableFileIsKeptAsideWithoutShowingSecrets) {
    const std::string text =
        R"({"Users": {"user": [{"user_id": 1000, "vosnet_password": "hunter2-)";
    Write("users.json", text);
    fs::permissions(Path("users.json"), OwnerOnly);
    EXPECT_FALSE(users->Load());
    EXPECT_EQ(Manager().GetAllUsers().size(), 4u);
    EXPECT_EQ(Read("users.json.invalid"), text);
    EXPECT_EQ(PermissionsOf(Path("users.json.invalid")), OwnerOnly);
    EXPECT_EQ(ReadJson("users.json").at("Users").at("user").size(), 4u);
    const std::string log = LogText();
    EXPECT_NE(log.find("Error loading user settings: [json.exception.parse_error"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;

    // A second damaged file is kept beside the first, which stays as it was.
    Write("users.json", "{ also broken");
    EXPECT_FALSE(users->Load());
    EXPECT_EQ(Read("users.json.invalid"), text);
    EXPECT_EQ(Read("users.json.invalid.1"), "{ also broken");
    EXPECT_EQ(PermissionsOf(Path("users.json.invalid.1")), OwnerOnly);
}

TEST_F(UserSettings, DeeplyNestedFileIsKeptAside) {
    const std::string text =
        R"({"Users": {"user": )" + std::string(120000, '[') + std::string(120000, ']') + "}}";
    Write("users.json", text);
    EXPECT_FALSE(users->Load());
    EXPECT_EQ(Manager().GetAllUsers().size(), 4u);
    EXPECT_EQ(Read("users.json.invalid"), text);
    EXPECT_EQ(ReadJson("users.json").at("Users").at("user").size(), 4u);
    EXPECT_NE(LogText().find("nested deeper than 64 levels"), std::string::npos);
}

TEST_F(UserSettings, AHugeFileIsKeptAsideUnreadAndAPipeIsLeftAlone) {
    ASSERT_TRUE(::Test::MakeSparseFile(Path("users.json"), 3ull << 30));
    EXPECT_FALSE(users->Load());
    EXPECT_EQ(Manager().GetAllUsers().size(), 4u);
    EXPECT_EQ(fs::file_size(Path("users.json.invalid")), 3ull << 30);
    EXPECT_EQ(ReadJson("users.json").at("Users").at("user").size(), 4u);
    EXPECT_NE(LogText().find("too large for a settings file: 3221225472 bytes"), std::string::npos);

    fs::remove(Path("users.json"));
    ASSERT_TRUE(::Test::MakeFifo(Path("users.json")));
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn({Path("users.json")}, [&] { users->Load(); }));
    EXPECT_EQ(Manager().GetDefaultUser().user_id, 1000);
    EXPECT_TRUE(fs::is_fifo(Path("users.json")));
    EXPECT_NE(LogText().find("Failed to open user settings: "), std::string::npos);
}

TEST_F(UserSettings, FileThatIsNoObjectIsLeftAlone) {
    Write("users.json", "[1]");
    EXPECT_FALSE(users->Load());
    EXPECT_EQ(Manager().GetDefaultUser().user_id, 1000);
    EXPECT_FALSE(users->Save());
    EXPECT_EQ(Read("users.json"), "[1]");
    EXPECT_NE(LogText().find("Error saving user settings: "), std::string::npos);
}

TEST_F(UserSettings, UnreadableFileIsNotReplaced) {
    fs::create_directory(Path("users.json"));
    EXPECT_FALSE(users->Load());
    EXPECT_NE(LogText().find("Failed to open user settings: "), std::string::npos);
    EXPECT_EQ(Manager().GetDefaultUser().user_id, 1000); // the run still has users
    EXPECT_FALSE(users->Save());
    EXPECT_TRUE(fs::is_directory(Path("users.json")));
    EXPECT_NE(LogText().find("Error saving user settings: " + Path("users.json").string() +
                             " exists but cannot be read: "),
              std::string::npos);
}

TEST_F(UserSettings, SaveMakesTheFileOwnerOnly) {
    Write("users.json", R"({"Users": {"user": []}})");
    fs::permissions(Path("users.json"), fs::perms::all);
    ASSERT_TRUE(users->Save());
    EXPECT_EQ(PermissionsOf(Path("users.json")), OwnerOnly);

    fs::create_directories(Path("users.json.new") / "busy");
    EXPECT_FALSE(users->Save());
    EXPECT_NE(
        LogText().find("Failed to open user settings for writing: " + Path("users.json").string()),
        std::string::npos);
}

TEST_F(UserSettings, AFileOthersCanReadIsNarrowedWhenLoaded) {
    Write("users.json", R"({"Users": {"user": []}})");
    fs::permissions(Path("users.json"), fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
    users->Load();
    EXPECT_EQ(PermissionsOf(Path("users.json")), OwnerOnly);
    const std::string line = "User settings were readable by other users, now by the owner only";
    const std::string log = LogText();
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos);
    // Already the owner's alone: nothing more is said.
    users->Load();
    const std::string again = LogText();
    EXPECT_EQ(again.find(line, again.find(line) + 1), std::string::npos);
}

class UserManagerTest : public UserSettings {
protected:
    void SetUp() override {
        UserSettings::SetUp();
        Manager().SetUsers(UserManager::CreateDefaultUsers());
        while (Libraries::UserService::TakeUserServiceEvent()) {
        }
    }
    static std::vector<std::pair<int, int>> Events() {
        std::vector<std::pair<int, int>> events;
        while (const auto event = Libraries::UserService::TakeUserServiceEvent()) {
            events.emplace_back(static_cast<int>(event->eventType), event->userId);
        }
        return events;
    }
};

TEST_F(UserManagerTest, Lookups) {
    EXPECT_EQ(Manager().GetUserByID(1002)->user_name, "Orvane-3");
    EXPECT_EQ(Manager().GetUserByID(5), nullptr);
    EXPECT_EQ(Manager().GetUserByPlayerIndex(4)->user_id, 1003);
    EXPECT_EQ(Manager().GetUserByPlayerIndex(0), nullptr);
    EXPECT_EQ(Manager().GetDefaultUser().user_id, 1000);

    Manager().SetPlayerIndex(1001, 1);
    EXPECT_EQ(Manager().GetUserByID(1001)->player_index, 1);
    EXPECT_EQ(Manager().GetUserByID(1000)->player_index, -1);
    EXPECT_EQ(Manager().GetDefaultUser().user_id, 1001);
    EXPECT_EQ(ReadJson("users.json").at("Users").at("user").at(0).at("player_index"), -1);

    EXPECT_TRUE(Manager().SetDefaultUser(1003));
    EXPECT_EQ(Manager().GetDefaultUser().user_id, 1003);
    EXPECT_FALSE(Manager().SetDefaultUser(77));

    // Nobody at index 1: the first user; no users: a new record.
    Manager().SetPlayerIndex(1003, 2);
    EXPECT_EQ(Manager().GetDefaultUser().user_id, 1000);
    Manager().SetUsers({});
    EXPECT_EQ(Manager().GetDefaultUser().user_id, -1);
}

TEST_F(UserManagerTest, EditingTheList) {
    User extra;
    extra.user_id = 2000;
    extra.user_name = "Guest";
    User* first = Manager().GetUserByID(1000);
    EXPECT_TRUE(Manager().AddUser(extra));
    EXPECT_EQ(Manager().GetUserByID(1000), first); // records stay where they are
    EXPECT_EQ(ReadJson("users.json").at("Users").at("user").at(4).at("user_name"), "Guest");

    const std::string saved = Read("users.json");
    extra.user_name = "Other";
    EXPECT_FALSE(Manager().AddUser(extra));
    EXPECT_EQ(Read("users.json"), saved);

    EXPECT_TRUE(Manager().RenameUser(2000, "Renamed"));
    EXPECT_EQ(Manager().GetUserByID(2000)->user_name, "Renamed");
    EXPECT_FALSE(Manager().RenameUser(9, "x"));

    EXPECT_TRUE(Manager().RemoveUser(1001));
    EXPECT_FALSE(Manager().RemoveUser(1001));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Orvane", "Orvane-3", "Orvane-4", "Renamed"}));
    EXPECT_EQ(ReadJson("users.json").at("Users").at("user").size(), 4u);
    EXPECT_EQ(first->user_name, "Orvane");
}

TEST_F(UserManagerTest, LoginAndLogout) {
    User* one = Manager().GetUserByID(1000);
    User* two = Manager().GetUserByID(1001);
    Manager().LoginUser(one, 0);
    Manager().LoginUser(one, 5);
    Manager().LoginUser(nullptr, 1);
    EXPECT_TRUE(Events().empty());

    Manager().LoginUser(one, 1);
    Manager().LoginUser(one, 1);
    EXPECT_TRUE(one->logged_in);
    EXPECT_EQ(Manager().GetLoggedInUsers()[0], one);
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{0, 1000}}));

    // A user who takes an occupied slot logs its holder out.
    Manager().LoginUser(two, 1);
    EXPECT_FALSE(one->logged_in);
    EXPECT_TRUE(two->logged_in);
    EXPECT_EQ(two->player_index, 1);
    EXPECT_EQ(Manager().GetLoggedInUsers()[0], two);
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{1, 1000}, {0, 1001}}));

    Manager().LogoutUser(two);
    EXPECT_FALSE(two->logged_in);
    EXPECT_EQ(Manager().GetLoggedInUsers()[0], nullptr);
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{1, 1001}}));
    Manager().LogoutUser(nullptr);
    EXPECT_TRUE(Events().empty());

    User* three = Manager().GetUserByID(1002);
    Manager().LoginUser(three, 3);
    EXPECT_TRUE(Manager().RemoveUser(1002));
    EXPECT_EQ(Manager().GetLoggedInUsers()[2], nullptr);
}

TEST_F(UserManagerTest, ReloadKeepsRecordsAndSlots) {
    User* one = Manager().GetUserByID(1000);
    User* four = Manager().GetUserByID(1003);
    Manager().LoginUser(one, 1);
    Manager().LoginUser(four, 4);
    Users reloaded = UserManager::CreateDefaultUsers();
    reloaded.user.front().user_name = "Changed";
    reloaded.user.pop_back(); // 1003 is gone
    Manager().SetUsers(std::move(reloaded));
    EXPECT_EQ(Manager().GetUserByID(1000), one);
    EXPECT_EQ(one->user_name, "Changed");
    EXPECT_TRUE(one->logged_in);
    EXPECT_EQ(Manager().GetLoggedInUsers()[0], one);
    EXPECT_EQ(Manager().GetLoggedInUsers()[3], nullptr);
}

TEST_F(UserManagerTest, LoggingInAUserWhoHoldsAnotherSlotIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    User* one = Manager().GetUserByID(1000);
    Manager().LoginUser(one, 1);
    EXPECT_DEATH(Manager().LoginUser(one, 2), "");
}

TEST_F(UserManagerTest, LegacyNames) {
    Users legacy;
    for (const char* name : {"Vostek", "Vostek-2", "vostek", "Vostek-5", "Vostek-4"}) {
        legacy.user.push_back(User{});
        legacy.user.back().user_name = name;
    }
    Manager().SetUsers(std::move(legacy));
    EXPECT_TRUE(Manager().RenameLegacyDefaultUsers());
    EXPECT_EQ(Names(),
              (std::vector<std::string>{"Orvane", "Orvane-2", "vostek", "Vostek-5", "Orvane-4"}));
    EXPECT_FALSE(Manager().RenameLegacyDefaultUsers());
}

} // namespace
