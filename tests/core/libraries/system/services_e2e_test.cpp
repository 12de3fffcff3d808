// Guest code asking the user and system services: a converted executable whose functions call
// the served exports through imports bound by NID, while the host logs users in, pushes system
// events and changes settings as the rest of the program would.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/emulator_settings.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/system/systemservice.h"
#include "core/libraries/system/userservice.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "core/user_settings.h"
#include "support/logged_test.h"
#include "vosnet/packet.h"

namespace {

using Libraries::SystemService::OrbisSystemServiceEvent;
using Libraries::UserService::OrbisUserServiceEvent;
using Libraries::UserService::OrbisUserServiceEventType;

// Loads one guest executable for the whole suite and calls its functions by name; these call the
// served exports through their imports, and the tests compare statuses, written memory and log
// lines. Values the guest sees along the way come back through LoaderTest::Reported. The host side
// of each exchange is played by the tests themselves: they log users in, push events and change
// settings between guest calls. Event queues, the stored SDK version and the online-names flag
// outlive a test, so SetUp drains the queues and the tests that change the other two put them
// back.
constexpr std::int32_t InvalidArgument = static_cast<std::int32_t>(0x80960005u);
constexpr std::int32_t NoUserEvent = static_cast<std::int32_t>(0x80960007u);
constexpr std::int32_t BufferTooShort = static_cast<std::int32_t>(0x8096000Au);
// The system service answers with its own codes: a null argument gives 0x80A10003 here but
// 0x80960005 from the user service. The casts turn these values into the negative 32-bit numbers
// that the guest functions return.
constexpr std::int32_t BadParameter = static_cast<std::int32_t>(0x80A10003u);
constexpr std::int32_t NoSystemEvent = static_cast<std::int32_t>(0x80A10004u);
// What the converter wrote into the executable's process parameters.
constexpr std::uint32_t ExecutableSdkVersion = 0x04508101;

// Used both for reading the SDK version and for loading, so the stored version belongs to the
// module that runs.
std::string GuestExecutable() {
    return std::string(ORVANE_GUEST_DIR) + "/services_exe.elf";
}

// Sets just the four fields these tests depend on and leaves the others at their defaults.
User MakeUser(std::int32_t id, const char* name, std::uint32_t color, std::int32_t player_index) {
    User user;
    user.user_id = id;
    user.user_name = name;
    user.user_color = color;
    user.player_index = player_index;
    return user;
}

// The loaded module is shared by the tests, while settings and users are replaced before each one.
class GuestServices : public ::Test::LoggedTest {
protected:
    // Runs once, in a fixed order: the SDK version has to be known before the libraries register,
    // because registration stores it for the language answers.
    static void SetUpTestSuite() {
        // As the start-up does: the identity first, then every served library.
        Common::ElfInfo::Instance().compiled_sdk_version =
            Common::ElfInfo::ReadCompiledSdkVersion(GuestExecutable());
        EmulatorSettingsImpl::GetInstance();
        Core::Linker& linker = Core::Linker::Instance();
        Core::Loader::SymbolsResolver* const sym = &linker.GetHLESymbols();
        LoaderTest::RegisterTestLib(sym);
        // The test library and the served libraries must both be in the symbol table before the
        // module is relocated, as its imports are bound to them there.
        Libraries::InitHLELibs(sym);
        handle = linker.LoadHostModule(GuestExecutable());
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(linker.Relocate(linker.GetModule(handle)));
    }

    void SetUp() override {
        // A failed load leaves a negative handle, and this stops the test before it looks up guest
        // functions in a module that is not there.
        ASSERT_GE(handle, 0);
        LoggedTest::SetUp();
        // Opens all log classes down to Debug, since the tests look for informational lines as
        // well as errors.
        Common::Log::UpdateLogLevels("*:Debug");
        LoaderTest::ResetTestLib();
        // Fresh settings are installed for each test, so a language or splash value changed in one
        // does not reach the next.
        settings = std::make_shared<EmulatorSettingsImpl>();
        EmulatorSettingsImpl::SetInstance(settings);
        users = std::make_shared<UserSettingsImpl>();
        UserSettingsImpl::SetInstance(users);
        Users users_list;
        // List position and player index disagree on purpose: user 1000 comes first but has index
        // 2, and 1001 comes second with index 1. Code that confused the two would return the wrong
        // user.
        users_list.user = {MakeUser(1000, "Orvane", 1, 2), MakeUser(1001, "Kestr", 4, 1),
                           MakeUser(1002, "Nightjar", 3, 3)};
        // Goes through the users object, so it must follow its creation above.
        Manager().SetUsers(std::move(users_list));
        // The queue is not part of the objects replaced above, so events from an earlier test are
        // taken out one by one until nothing is returned.
        while (Libraries::UserService::TakeUserServiceEvent()) {
        }
        Libraries::Np::NpManager::TakeStateEvents();
        OrbisSystemServiceEvent drained;
        // Receives until the status is no longer 0, which is how an empty system queue is
        // recognised.
        while (Libraries::SystemService::sceSystemServiceReceiveEvent(&drained) == 0) {
        }
    }

    // Goes through the same object that is installed as the instance, so a login made here is what
    // the served exports see.
    UserManager& Manager() {
        return users->GetUserManager();
    }

    // Fn has to match the guest function's real signature, because the cast from the address
    // checks nothing. A missing name is reported with EXPECT, as ASSERT cannot be used in a
    // function that returns a value.
    template <typename Fn>
    static Fn* Guest(const char* name) {
        const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
        EXPECT_NE(address, 0u) << name;
        return reinterpret_cast<Fn*>(address);
    }

    // Static because the module is loaded once for the suite; -1 marks that no load has happened.
    static inline std::int32_t handle = -1;
    // The fixture keeps its own reference to the installed settings, so a test can change a value
    // between two guest calls and the next call works with it.
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
};

TEST_F(GuestServices, InitialUserLoginListColourAndName) {
    // Player index 1 decides, though that user is not first and nobody is logged in.
    std::int32_t initial = 0;
    EXPECT_EQ(Guest<int(std::int32_t*)>("InitialUser")(&initial), 0);
    EXPECT_EQ(initial, 1001);
    EXPECT_EQ(Guest<int(std::int32_t*)>("InitialUser")(nullptr), InvalidArgument);
    EXPECT_TRUE(LoggedContains("user_id is null"));

    const auto login_list = Guest<int(std::int32_t*)>("LoginList");
    // Filled with 7 so that each -1 below must have been written by the call, empty slots
    // included.
    std::array<std::int32_t, 4> list{7, 7, 7, 7};
    EXPECT_EQ(login_list(list.data()), 0);
    EXPECT_EQ(list, (std::array<std::int32_t, 4>{-1, -1, -1, -1}));
    EXPECT_TRUE(LoggedContains("Slot 3: User ID -1 (port -1)"));
    // A pad given to the user of player index 2.
    Manager().LoginUser(Manager().GetUserByID(1000), 2);
    EXPECT_EQ(login_list(list.data()), 0);
    // The slot is the player index less one: index 2 puts user 1000 in element 1, and slots
    // without a logged-in user hold -1.
    EXPECT_EQ(list, (std::array<std::int32_t, 4>{-1, 1000, -1, -1}));
    EXPECT_TRUE(LoggedContains("Slot 1: User ID 1000 (port 2)"));
    EXPECT_EQ(login_list(nullptr), InvalidArgument);
    EXPECT_TRUE(LoggedContains("userIdList is null"));

    const auto colour = Guest<int(std::int32_t, std::int32_t*)>("UserColor");
    std::int32_t value = 99;
    EXPECT_EQ(colour(1001, &value), 0);
    EXPECT_EQ(value, 4); // the stored number, untranslated
    EXPECT_EQ(colour(1001, nullptr), InvalidArgument);
    // Nobody has this id: nothing to hand over.
    value = 99;
    EXPECT_EQ(colour(4242, &value), InvalidArgument);
    // A refused call must leave the output alone, so the 99 set just before is still there.
    EXPECT_EQ(value, 99);
    const std::string refused = LoggedLine("No user found for user_id = 4242");
    EXPECT_EQ(refused.rfind("[Lib.UserService] <Error>", 0), 0u) << refused;

    // One call and its expected outcome; buffer says whether a real buffer or null is passed.
    struct NameCase {
        std::int32_t user;
        bool buffer;
        std::size_t size;
        std::int32_t status;
        const char* name; // written, or null when the buffer stays untouched
        const char* logged;
    };
    // The size must include the terminator: "Kestr" has five characters, so 6 succeeds and 5 is
    // too short. An id of -1 is refused before the pointer is looked at, as the row with both
    // wrong logs the invalid id. Other unknown ids, 4242 and -2, still succeed and give the name
    // of user 1000, unlike the colour query, which refuses 4242.
    const NameCase names[] = {
        {1001, true, 6, 0, "Kestr", "called user_id = 1001, size = 6 "},
        {1001, true, 5, BufferTooShort, nullptr, "buffer is too short"},
        {1001, true, 0, BufferTooShort, nullptr, "buffer is too short"},
        {-1, true, 32, InvalidArgument, nullptr, "invalid user_id"},
        {-1, false, 32, InvalidArgument, nullptr, "invalid user_id"},
        {1000, false, 32, InvalidArgument, nullptr, "user_name is null"},
        {4242, true, 32, 0, "Orvane", "No user found"},
        {-2, true, 7, 0, "Orvane", "No user found"},
        {1002, true, 9, 0, "Nightjar", "called user_id = 1002"},
    };
    const auto name = Guest<int(std::int32_t, char*, std::size_t)>("UserName");
    for (const bool online_names : {false, true}) {
        // Online names on: the NP hook says nobody is signed in, so local names stay.
        Libraries::UserService::online_names_enabled = online_names;
        for (const NameCase& c : names) {
            SCOPED_TRACE(std::to_string(c.user) + " size " + std::to_string(c.size));
            // The real buffer is always 32 bytes, even when a smaller size is passed, so a write
            // beyond the stated size lands in memory the test can inspect.
            std::array<char, 32> buffer;
            buffer.fill('#');
            EXPECT_EQ(name(c.user, c.buffer ? buffer.data() : nullptr, c.size), c.status);
            if (c.name != nullptr) {
                EXPECT_STREQ(buffer.data(), c.name);
                // Checks the byte after the terminator: for "Kestr" the terminator is at index 5
                // and index 6 must still hold the filler, so the call does not pad the rest.
                EXPECT_EQ(buffer[std::strlen(c.name) + 1], '#');
            } else {
                EXPECT_EQ(buffer[0], '#');
            }
            EXPECT_TRUE(LoggedContains(c.logged));
        }
    }
    Libraries::UserService::online_names_enabled = false;
}

// Follows three events through the queue to both receivers, the game and the NP manager, and
// checks that they arrive in the order in which the host caused them.
TEST_F(GuestServices, EventsOfPadsGivenToUsersReachTheGameAndTheNpManagerInOrder) {
    // An empty queue leaves the record alone and calls nobody.
    OrbisUserServiceEvent record{static_cast<OrbisUserServiceEventType>(9), 9};
    const auto next = Guest<int(OrbisUserServiceEvent*)>("NextUserEvent");
    EXPECT_EQ(next(&record), NoUserEvent);
    // With an empty queue a null record gives the same answer as a valid one, so emptiness is
    // checked before the pointer. Once events are queued, null is an invalid argument instead.
    EXPECT_EQ(next(nullptr), NoUserEvent);
    EXPECT_EQ(static_cast<int>(record.eventType), 9);
    EXPECT_TRUE(Libraries::Np::NpManager::TakeStateEvents().empty());

    // Queues a login of 1001, a login of 1000 and a logout of 1001, in that order.
    Manager().LoginUser(Manager().GetUserByPlayerIndex(1), 1);
    Manager().LoginUser(Manager().GetUserByID(1000), 2);
    Manager().LogoutUser(Manager().GetUserByID(1001));

    // A null record is refused before the event is taken: it is still there afterwards.
    EXPECT_EQ(next(nullptr), InvalidArgument);
    EXPECT_TRUE(LoggedContains("event is null"));

    EXPECT_EQ(Guest<int()>("DrainUserEvents")(), 3);
    // Pairs of event type and user, 0 for login and 1 for logout, then the status that ended the
    // loop. That status is sign-extended to 64 bits, so 0x80960007 is expected as
    // 0xFFFFFFFF80960007.
    EXPECT_EQ(LoaderTest::Reported(),
              (std::vector<std::uint64_t>{0, 1001, 0, 1000, 1, 1001,
                                          static_cast<std::uint64_t>(std::int64_t{NoUserEvent})}));
    const auto np = Libraries::Np::NpManager::TakeStateEvents();
    // One state event for each event the game took; the refused null call above added none.
    ASSERT_EQ(np.size(), 3u);
    const std::int32_t np_users[] = {1001, 1000, 1001};
    for (std::size_t i = 0; i < np.size(); ++i) {
        EXPECT_EQ(np[i].user_id, np_users[i]);
        // Logins report SignedOut as well, because online play is off in these settings.
        EXPECT_EQ(np[i].state, Libraries::Np::NpManager::OrbisNpState::SignedOut);
    }
    // The NP manager is called before the line that says the game has the event.
    const std::string log = Logged();
    const auto hook = log.find("user 1000 logged in: online play is off");
    const auto processed = log.find("Event processed by the game: 0 1000");
    ASSERT_NE(hook, std::string::npos) << log;
    ASSERT_NE(processed, std::string::npos) << log;
    // Positions in the log text stand for time. User 1000 is used because it has a single event,
    // whereas 1001 has two.
    EXPECT_LT(hook, processed);
    EXPECT_NE(log.find("Event added to queue: 1 1001"), std::string::npos);
    EXPECT_NE(log.find("[Lib.UserService] <Info>"), std::string::npos);
}

// The reader is handed over by address and takes nothing but its output pointer, so the version it
// should answer travels through this global.
std::uint32_t g_sdk_version = 0;
std::int32_t TestSdkVersion(std::uint32_t* version) {
    *version = g_sdk_version;
    return 0;
}

// Goes through the parameter ids one group at a time: language, fixed answers, button setting,
// unsupported ids, null pointers and time zone.
TEST_F(GuestServices, ParameterIdsOfTheTable) {
    const auto param = Guest<int(std::int32_t, std::int32_t*)>("ParamInt");
    // The preset 12345 shows up in the result if a call succeeds without writing, so a returned 0
    // is known to come from the export.
    const auto read = [&](std::int32_t id) {
        std::int32_t value = 12345;
        EXPECT_EQ(param(id, &value), 0) << id;
        return value;
    };

    // The version registration stored, read from the executable.
    settings->general.console_language.value = 23;
    // Language 23 gives 18 here because the executable's version, 0x04508101, lies below
    // 0x05000000.
    EXPECT_EQ(read(1), 18);

    struct Language {
        std::int32_t setting;
        std::uint32_t sdk;
        std::int32_t answer;
    };
    // Most rows sit on either side of a version limit: 21 is answered from 0x02000000 on, 22 from
    // 0x02500000, 26 and 29 from 0x05000000, 30 from 0x10000000. Below its limit a language falls
    // back to a fixed one: 22 becomes 2, 27 and 29 become 1, the others 18. The last four rows
    // pass through unchanged even at version 0.
    const Language languages[] = {
        {21, 0x01FFFFFF, 18}, {21, 0x02000000, 21}, {22, 0x024FFFFF, 2},  {22, 0x02500000, 22},
        {23, 0x04FFFFFF, 18}, {26, 0x04FFFFFF, 18}, {26, 0x05000000, 26}, {27, 0x04FFFFFF, 1},
        {29, 0x04FFFFFF, 1},  {29, 0x05000000, 29}, {30, 0x0FFFFFFF, 18}, {30, 0x10000000, 30},
        {20, 0x00000000, 20}, {31, 0x00000000, 31}, {-3, 0x00000000, -3}, {1, 0x00000000, 1},
    };
    for (const Language& l : languages) {
        g_sdk_version = l.sdk;
        // The language answer uses the stored version, so changing the global has no effect until
        // it is stored again.
        Libraries::SystemService::StoreCompiledSdkVersion(&TestSdkVersion);
        settings->general.console_language.value = l.setting;
        EXPECT_EQ(read(1), l.answer) << l.setting << " at " << std::hex << l.sdk;
    }
    // A game-specific language wins in the normal mode.
    settings->general.console_language.game_specific_value = 5;
    EXPECT_EQ(read(1), 5);
    settings->config_mode = ConfigMode::Clean;
    EXPECT_EQ(read(1), 1);
    settings->config_mode = ConfigMode::Normal;
    // Puts the executable's version back, since the stored one would otherwise stay at the last
    // table row for later tests.
    g_sdk_version = ExecutableSdkVersion;
    Libraries::SystemService::StoreCompiledSdkVersion(&TestSdkVersion);

    EXPECT_EQ(read(2), 1);
    EXPECT_EQ(read(3), 1);
    EXPECT_EQ(read(7), 0);
    // Id 7 is supported and its answer happens to be 0; the missing log line is what tells it
    // apart from the unsupported ids below.
    EXPECT_FALSE(LoggedContains("param_id 7 unsupported!"));
    EXPECT_EQ(read(1000), 1);
    settings->input.is_circle_enter.value = true;
    // The answer runs against the setting: 1 while circle is not the enter button, 0 once it is.
    EXPECT_EQ(read(1000), 0);
    // An unsupported id still reports success and writes 0 over the preset value; only the error
    // line shows that it was not recognised.
    for (const std::int32_t id : {0, 6, 8, 999, 1001, -1}) {
        EXPECT_EQ(read(id), 0);
        const std::string line = LoggedLine("param_id " + std::to_string(id) + " unsupported!");
        EXPECT_EQ(line.rfind("[Lib.SystemService] <Error>", 0), 0u) << id << line;
    }
    // Null is refused whatever the id, including 6, which is not supported at all.
    for (const std::int32_t id : {1, 4, 1000, 6}) {
        EXPECT_EQ(param(id, nullptr), BadParameter);
    }
    EXPECT_TRUE(LoggedContains("value is null"));
    EXPECT_TRUE(LoggedContains("called param_id 6"));

    // Time zone and daylight saving, in fixed zones.
    const char* const saved = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv
    // changes the variable.
    const std::optional<std::string> old_tz =
        saved ? std::optional<std::string>{saved} : std::nullopt;
    struct Zone {
        const char* tz;
        std::int32_t minutes;
        std::int32_t summertime;
    };
    // TZ strings count hours west of UTC, so the signs are reversed: 3:30 means -210 minutes and
    // -5:45 means 5 * 60 + 45 = 345. In the last two zones daylight saving runs from the first
    // hour of the year to the last, so the result does not depend on the day of the run: the
    // offset stays 180 rather than 240, and the flag is 1.
    const Zone zones[] = {
        {"UTC0", 0, 0},
        {"<-0330>3:30", -210, 0},
        {"<+0545>-5:45", 345, 0},
        // Daylight saving all year: the answer stays the standard offset.
        {"<+03>-3<+04>,0/0,J365/25", 180, 1},
        {"<-05>5<-04>,0/0,J365/25", -300, 1},
    };
    for (const Zone& zone : zones) {
        setenv("TZ", zone.tz, 1);
        // Makes the C library take up the new value of TZ before the guest asks.
        tzset();
        EXPECT_EQ(read(4), zone.minutes) << zone.tz;
        EXPECT_EQ(read(5), zone.summertime) << zone.tz;
    }
    // A variable that was not set before must be removed again, as an empty value would not be the
    // same. The checks above do not leave the function, so this is reached even when one of them
    // fails.
    if (old_tz) {
        setenv("TZ", old_tz->c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(GuestServices, StatusCountsEventsThatTheHostPushesAndTheGameReceives) {
    using Libraries::SystemService::PushSystemServiceEvent;
    const auto status = Guest<int(std::uint8_t*)>("Status");
    const auto receive = Guest<int(OrbisSystemServiceEvent*)>("ReceiveEvent");
    // Built on the heap because the data alone is at least 8192 bytes. The first and last bytes
    // are marked, so a copy that stops early is noticed.
    const auto make = [](std::uint32_t type, std::uint8_t first) {
        auto event = std::make_unique<OrbisSystemServiceEvent>();
        std::memset(event.get(), 0, sizeof(*event));
        event->event_type = type;
        event->data[0] = first;
        event->data[8191] = static_cast<std::uint8_t>(first + 1);
        return event;
    };

    std::array<std::uint8_t, 16> bytes;
    // The filler shows how much the call writes: the first nine bytes change and the remaining
    // seven must keep 0xAB.
    bytes.fill(0xAB);
    EXPECT_EQ(status(bytes.data()), 0);
    const std::array<std::uint8_t, 16> idle{0, 0,    0,    0,    0,    0,    1,    0,
                                            0, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(bytes, idle);

    // Two pushes, three receives: oldest first, then nothing; the count goes 2, 1, 0.
    PushSystemServiceEvent(*make(0x10000002, 1));
    PushSystemServiceEvent(*make(0x10000003, 2));
    auto got = std::make_unique<OrbisSystemServiceEvent>();
    const std::uint32_t counts[] = {2, 1, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(status(bytes.data()), 0);
        std::uint32_t count;
        // The number of waiting events is in the first four bytes of the status.
        std::memcpy(&count, bytes.data(), 4);
        EXPECT_EQ(count, counts[i]);
        // Refilled before each receive, so the fields checked next cannot be left over from the
        // previous event.
        std::memset(got.get(), 0x5A, sizeof(*got));
        if (i < 2) {
            EXPECT_EQ(receive(got.get()), 0);
            EXPECT_EQ(got->event_type, 0x10000002u + i);
            EXPECT_EQ(got->data[0], i + 1);
            EXPECT_EQ(got->data[1], 0);
            EXPECT_EQ(got->data[8191], i + 2);
        } else {
            EXPECT_EQ(receive(got.get()), NoSystemEvent);
            // With nothing queued the record is left as it was, so the filler is still in the
            // type.
            EXPECT_EQ(got->event_type, 0x5A5A5A5Au);
        }
    }
    // The number in the line is the count after the event was taken: two were queued, so the first
    // delivery leaves 1.
    EXPECT_TRUE(LoggedContains("delivered event type=0x10000002 (1 still queued)"));
    EXPECT_TRUE(LoggedContains("delivered event type=0x10000003 (0 still queued)"));
    EXPECT_EQ(receive(nullptr), BadParameter);
    EXPECT_EQ(status(nullptr), BadParameter);
    EXPECT_TRUE(LoggedContains("OrbisSystemServiceStatus is null"));

    // Events pushed from another thread while the game polls the status and takes them.
    constexpr int Pushed = 50;
    std::thread pusher{[&] {
        for (int i = 0; i < Pushed; ++i) {
            PushSystemServiceEvent(*make(0x10000002 + (i % 2), static_cast<std::uint8_t>(i)));
            // Pauses at 0, 7, 14 and so on up to 49, which gives the guest a chance to catch up
            // and find the queue empty in between.
            if (i % 7 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }};
    const int received = Guest<int(int)>("ReceiveAnnouncedEvents")(Pushed);
    // Joined before the assertion on the count: a failed ASSERT returns at once, and destroying a
    // thread that is still joinable ends the process.
    pusher.join();
    ASSERT_EQ(received, Pushed);
    const std::vector<std::uint64_t> reported = LoaderTest::Reported();
    // Three values per event: the type, the first data byte and the count the status showed before
    // the event was taken.
    ASSERT_EQ(reported.size(), 3u * Pushed);
    for (int i = 0; i < Pushed; ++i) {
        EXPECT_EQ(reported[3 * i], 0x10000002u + (i % 2)) << i;
        EXPECT_EQ(reported[3 * i + 1], static_cast<std::uint64_t>(i)) << i;
        // An announced event means a count of at least 1. Before event i is taken, i of the 50 are
        // already gone, so at most 50 - i can wait: up to 50 for the first, exactly 1 for the
        // last.
        EXPECT_GE(reported[3 * i + 2], 1u) << i;
        EXPECT_LE(reported[3 * i + 2], static_cast<std::uint64_t>(Pushed - i)) << i;
    }
    EXPECT_EQ(status(bytes.data()), 0);
    EXPECT_EQ(bytes, idle);
}

TEST_F(GuestServices, AnAcceptedSessionInvitationReachesTheGameInItsRecord) {
    auto& handler = Libraries::Np::NpHandler::Instance();
    auto stale = std::make_unique<OrbisSystemServiceEvent>();
    while (Libraries::SystemService::sceSystemServiceReceiveEvent(stale.get()) == 0) {
    }
    VosNet::WebApiPushEventInfo push;
    push.service = "sessionInvitation";
    push.from = "referrer-online-id";
    push.to = "invitee";
    push.from_account_id = 0x1122334455667788ull;
    // The session id is 50 characters long so that it exceeds the room in the event record.
    push.extended_data = {{"sessionId", std::string(50, 'S')}, {"invitationId", "inv-1"}};
    handler.OnWebApiPushEvent(1000, push);
    // Accepting looks the invitation up by the id from the pushed data, so the push has to come
    // first.
    ASSERT_TRUE(handler.AcceptSessionInvitation(1000, "inv-1"));

    std::array<char, 48> session{};
    std::array<char, 64> invitation{};
    std::array<char, 20> online{};
    std::array<char, 20> referral{};
    ASSERT_EQ(Guest<int(char*, char*, char*, char*)>("ReceiveSessionInvitation")(
                  session.data(), invitation.data(), online.data(), referral.data()),
              0);
    // The 50 characters are cut to 44, and the last four of the 48 bytes are zero.
    EXPECT_EQ(std::string(session.data(), 48), std::string(44, 'S') + std::string(4, '\0'));
    EXPECT_STREQ(invitation.data(), "inv-1");
    EXPECT_EQ(std::string(online.data(), 20), std::string("invitee") + std::string(13, '\0'));
    // The sender's id has 18 characters and is cut to 16, which loses the final "id"; the shorter
    // invitee name above fits whole.
    EXPECT_EQ(std::string(referral.data(), 20),
              std::string("referrer-online-") + std::string(4, '\0'));
    // The account id is expected back with all of its 64 bits, next to the user the push was
    // delivered for.
    EXPECT_EQ(LoaderTest::Reported(),
              (std::vector<std::uint64_t>{1, 1000, 0x1122334455667788ull, 176}));
}

TEST_F(GuestServices, SafeAreaSplashAndMusic) {
    const auto safe_area = Guest<int(float*)>("SafeArea");
    float area[2] = {0.25f, 0.5f};
    EXPECT_EQ(safe_area(area), 0);
    EXPECT_EQ(area[0], 1.0f);
    // Only the first float is written; the second keeps the 0.5 it had before the call.
    EXPECT_EQ(area[1], 0.5f);
    EXPECT_EQ(safe_area(nullptr), BadParameter);
    EXPECT_TRUE(LoggedContains("OrbisSystemServiceDisplaySafeAreaInfo is null"));

    // The splash shows only when the setting asks for it, and until the game hides it.
    EXPECT_FALSE(Libraries::SystemService::IsSplashScreenVisible());
    settings->general.show_splash.value = true;
    // Visibility follows the live setting, with no need to register or load again.
    EXPECT_TRUE(Libraries::SystemService::IsSplashScreenVisible());
    EXPECT_EQ(Guest<int()>("HideSplash")(), 0);
    // The setting is still true here, so having been hidden is remembered apart from it. Hiding a
    // second time succeeds and changes nothing.
    EXPECT_FALSE(Libraries::SystemService::IsSplashScreenVisible());
    EXPECT_EQ(Guest<int()>("HideSplash")(), 0);
    EXPECT_FALSE(Libraries::SystemService::IsSplashScreenVisible());
    const std::string hidden = LoggedLine("sceSystemServiceHideSplashScreen: called");
    EXPECT_EQ(hidden.rfind("[Lib.SystemService] <Info>", 0), 0u) << hidden;

    // No music plays; the CPU budget queries always say yes.
    EXPECT_EQ(Guest<int()>("MusicAnswers")(), 0x01010000);
    EXPECT_TRUE(LoggedContains("sceShellCoreUtilIsBgmCpuBudgetAvailable: called"));
}

TEST_F(GuestServices, StubsAnswerZeroAndLogUnderTheirOwnNames) {
    // A stub answers 0 without writing through the pointer it was given, so the 77 has to survive.
    std::int32_t untouched = 77;
    EXPECT_EQ(Guest<int(std::int32_t*)>("StubCalls")(&untouched), 0);
    EXPECT_EQ(untouched, 77);
    // The Func_ row shows that an export known only by its NID's value logs under that name too.
    const std::pair<const char*, const char*> lines[] = {
        {"sceUserServiceGetNpAge", "[Lib.UserService] <Error>"},
        {"Func_8AC6DC4168D5FEA5", "[Lib.UserService] <Error>"},
        {"sceShellCoreUtilGetRegion", "[Lib.SystemService] <Error>"},
        {"sceLncUtilLoadExec", "[Lib.SystemService] <Error>"},
    };
    for (const auto& [name, start] : lines) {
        const std::string line = LoggedLine(std::string(name) + ": (STUBBED) called");
        EXPECT_EQ(line.rfind(start, 0), 0u) << name << ": " << line;
    }
    // Called twice because initializing again must succeed just like the first time.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Guest<int()>("UserInitialize")(), 0);
    }
    const std::string dummy = LoggedLine("sceUserServiceInitialize: (dummy) called");
    EXPECT_EQ(dummy.rfind("[Lib.UserService] <Warning>", 0), 0u) << dummy;
}

} // namespace
