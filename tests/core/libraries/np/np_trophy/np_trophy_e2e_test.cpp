// Guest code using the trophy library's contexts and handles: a converted executable whose
// functions call the served exports through imports bound by NID. The title's trophy folder is
// written by the tests; the trophy index map is the one the start-up fills.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "Orvane/emulator.h"
#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/file_format/trp.h"
#include "core/file_sys/fs.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_trophy/np_trophy.h"
#include "core/libraries/np/np_trophy/trophy_ui.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "support/logged_test.h"
#include "support/test_support.h"
#include "support/trophy_files.h"

namespace {

namespace fs = std::filesystem;
using namespace Libraries::Np::NpTrophy;
using Reports = std::vector<std::int64_t>;

// The id names both the title's folder and, with .xml added, the unlock-state file that lies
// beside that folder, so SetUp has to remove the two separately.
constexpr const char* CommId = "NPWR04242_00";
constexpr std::uint32_t Label = 0;
// Left out of the label map that SetUp fills, so a context for it can be created but its
// registration ends in ErrorNoCommId.
constexpr std::uint32_t LabelWithoutCommId = 3;
// Its unlock-state file's name leaves no room for a temporary name beside it: saves fail.
constexpr std::uint32_t LabelWithLongCommId = 7;
// With .xml added the name is 254 characters long. Common file systems allow 255, so the file
// itself can be written, while a longer name made from it cannot.
const std::string LongCommId(250, 'L');

// Base of the suites here. A test calls a guest function by name, the guest calls the trophy
// export and reports the result and any outputs to the test library, and Take drains that list.
// The list, the loaded module, the context and handle tables and the pop-up state are shared by
// the whole process, so SetUp has to bring them back to a known start before a test relies on ids
// beginning at 1.
class GuestTrophy : public ::Test::LoggedTest {
protected:
    // The test framework runs this again for each suite derived from this fixture. Every suite
    // therefore gets a new trophy folder, while the module loaded by the first one is kept in
    // handle and used again.
    static void SetUpTestSuite() {
        // The pop-ups' sounds play on no sound card.
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The trophy folder is the tests' own, not the build folder's.
        trophy_root = new ::Test::TempDir();
        // The path has to be set before a fixture object is built: GuestTrophyStart reads it in a
        // member initializer, which runs before SetUp.
        Common::FS::SetUserPath(Common::FS::PathType::TrophyDir, trophy_root->path());
        // The libraries and the game once per process: registering the libraries again would
        // replace the kernel's clock under the running present thread.
        if (handle >= 0) {
            return;
        }
        Core::Linker& linker = Core::Linker::Instance();
        Core::Loader::SymbolsResolver* const sym = &linker.GetHLESymbols();
        // The test library and the served libraries are both registered before the module is
        // relocated, because relocation binds the module's imports to what the resolver holds by
        // then.
        LoaderTest::RegisterTestLib(sym);
        Libraries::InitHLELibs(sym);
        handle = linker.LoadHostModule(ORVANE_NP_TROPHY_EXE);
        // When the load fails, handle stays negative and the same check at the top of SetUp fails
        // each test instead of letting it call into a module that is not there.
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(linker.Relocate(linker.GetModule(handle)));
    }

    // Drops the suite's folder but leaves handle alone, since the module stays loaded for the
    // suites that follow.
    static void TearDownTestSuite() {
        delete trophy_root;
        trophy_root = nullptr;
    }

    void SetUp() override {
        ASSERT_GE(handle, 0);
        LoggedTest::SetUp();
        // Lets debug lines through as well, since many tests look for their evidence in the log.
        Common::Log::UpdateLogLevels("*:Debug");
        LoaderTest::ResetTestLib();
        // Clears contexts and handles whatever the last test left behind. The tests count on the
        // first context and the first handle getting id 1.
        ResetForTest();
        TrophyUIDetail::ResetForTests();
        {
            // The lock is needed even here, as the callback set below can append to the list from
            // the thread that shows the pop-ups.
            std::scoped_lock guard{slept_lock};
            slept.clear();
        }
        // The platinum's pop-up follows at once; the delay it asked for is kept.
        TrophyUIDetail::SetSleep([](std::chrono::milliseconds delay) {
            // The callback takes the lock before it returns, and that doubles as a gate: a test
            // holding slept_lock keeps the platinum's pop-up back for as long as it likes.
            std::scoped_lock guard{slept_lock};
            slept.push_back(delay);
        });
        settings = EmulatorSettingsImpl::GetInstance();
        // The settings object is one for the process, so the language a test sets would leak into
        // the next one. TearDown puts this value back.
        saved_language = settings->general.console_language.value;
        const fs::path trophies = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir);
        std::error_code ec;
        // The error code is taken and ignored on purpose: on a first run there is nothing to
        // remove, and that must not fail the test.
        fs::remove_all(trophies / CommId, ec);
        fs::remove(trophies / (std::string(CommId) + ".xml"), ec);
        xml = trophies / CommId / "Xml";
        fs::create_directories(xml);
        // What the start-up extracted: the configuration each unlock state starts from.
        Touch(xml / "TROPCONF.XML");
        // The labels are mapped directly, without running the start-up. Label 0 leads to CommId
        // and label 7 to the long id; label 3 is absent, which is what the test without a comm id
        // needs.
        Common::ElfInfo::Instance().trophy_np_comm_ids = {
            {static_cast<int>(Label), CommId}, {static_cast<int>(LabelWithLongCommId), LongCommId}};
    }
    void TearDown() override {
        settings->general.console_language.value = saved_language;
        ResetForTest();
        TrophyUIDetail::SetSleep(nullptr);
        TrophyUIDetail::ResetForTests();
        LoggedTest::TearDown();
    }

    // Looks the function up in the loaded module and casts its address to the given type. Nothing
    // checks that type against the guest's real signature, so each call site has to spell out the
    // right parameters.
    template <typename Fn>
    static Fn* Guest(const char* name) {
        const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
        EXPECT_NE(address, 0u) << name;
        return reinterpret_cast<Fn*>(address);
    }
    // Returns what the guest reported since the last call and empties the list, so one call's
    // values never mix with the next one's. A value is cut to 32 bits and sign-extended: an output
    // of 0xFFFFFFF9 comes back as -7, and error codes compare equal to the library's negative
    // constants.
    static Reports Take() {
        Reports reported;
        for (const std::uint64_t value : LoaderTest::Reported()) {
            reported.push_back(static_cast<std::int32_t>(value));
        }
        LoaderTest::ResetTestLib();
        return reported;
    }
    // Gives the result followed by the output id. The guest's output holds -7 before the call, so
    // -7 in second place means that the library did not write it.
    static Reports CreateContext(std::int32_t user, std::uint32_t label,
                                 std::uint64_t options = 0) {
        Guest<void(int, unsigned, unsigned long)>("CreateContext")(user, label, options);
        return Take();
    }
    static Reports CreateHandle() {
        Guest<void()>("CreateHandle")();
        return Take();
    }
    // For guest functions that take one id and report one value. The size check catches a guest
    // that reported nothing; the 0 returned then only avoids reading an empty list, as the test
    // has failed already.
    static std::int64_t Call(const char* name, std::int32_t id) {
        Guest<void(int)>(name)(id);
        const Reports reported = Take();
        EXPECT_EQ(reported.size(), 1u);
        return reported.empty() ? 0 : reported[0];
    }
    // Registration has no output, so a single result is expected. The options default to 0, the
    // value the successful registrations here use.
    static std::int64_t Register(std::int32_t context, std::int32_t handle_id,
                                 std::uint64_t options = 0) {
        Guest<void(int, int, unsigned long)>("Register")(context, handle_id, options);
        const Reports reported = Take();
        EXPECT_EQ(reported.size(), 1u);
        return reported.empty() ? 0 : reported[0];
    }
    // Despite the name, the file gets a well-formed document with an empty root. Tests compare
    // copies of the configuration with this exact text.
    static void Touch(const fs::path& file) {
        ASSERT_TRUE(::Test::WriteFile(file, "<trophyconf/>"));
    }

    // The pop-up on screen once the platinum's delayed pop-up has come.
    static std::optional<std::string> PopupAfterPlatinum(const std::string& platinum) {
        ::Test::WaitUntil([&] { return TrophyUIDetail::CurrentName() == platinum; });
        // The name is read again whether or not the wait succeeded, so a pop-up that never came
        // fails in the caller's comparison, which prints the name that was there instead.
        return TrophyUIDetail::CurrentName();
    }

    // Negative means not loaded yet. It is static so that the derived suites share one load.
    static inline std::int32_t handle = -1;
    static inline ::Test::TempDir* trophy_root = nullptr;
    // Guards slept between the test's thread and the thread that runs the sleep callback.
    static inline std::mutex slept_lock;
    static inline std::vector<std::chrono::milliseconds> slept;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    int saved_language = 1;
    fs::path xml;
};

TEST_F(GuestTrophy, ContextIdsRunOneToEightAndReuseTheMostRecentlyFreed) {
    for (std::int32_t user = 1; user <= 8; ++user) {
        EXPECT_EQ(CreateContext(user, Label), (Reports{0, user}));
    }
    // Eight contexts are live, so this one fails before an id is written.
    EXPECT_EQ(CreateContext(9, Label), (Reports{ErrorExceedsMaxContexts, -7}))
        << "the ninth is refused and the output left alone";
    EXPECT_EQ(Call("DestroyContext", 3), 0);
    EXPECT_EQ(Call("DestroyContext", 6), 0);
    EXPECT_EQ(Call("DestroyContext", 6), ErrorInvalidContext) << "already gone";
    // Id 3 was freed first and 6 last, and 6 comes back first: freed ids are handed out last in,
    // first out.
    EXPECT_EQ(CreateContext(10, Label), (Reports{0, 6}));
    EXPECT_EQ(CreateContext(11, Label), (Reports{0, 3}));
    // The others stayed valid through the destroys.
    EXPECT_EQ(FindContext(2)->user_id, 2);
    // Id 3 now stands for user 11, not for user 3, whose context was destroyed. An id kept by a
    // caller after the destroy would find the new context.
    EXPECT_EQ(FindContext(3)->user_id, 11);
    EXPECT_TRUE(LoggedContains("New context = 6, user_id = 10 service label = 0"));
}

TEST_F(GuestTrophy, OneContextPerUserAndLabel) {
    EXPECT_EQ(CreateContext(1, 0), (Reports{0, 1}));
    EXPECT_EQ(CreateContext(1, 1), (Reports{0, 2}));
    // User 1 has label 0 already. The same user with label 1 and user 2 with label 0 are accepted,
    // so it takes both parts together to make a duplicate.
    EXPECT_EQ(CreateContext(1, 0), (Reports{ErrorContextAlreadyExists, -7}));
    EXPECT_EQ(CreateContext(2, 0), (Reports{0, 3})) << "the key holds the user";
    // Label 5 is unused, so the options value of 1 is what gets this refused.
    EXPECT_EQ(CreateContext(1, 5, 1), (Reports{ErrorInvalidArgument, -7}));
    for (const std::int32_t no_user : {-1, -5, INT32_MIN}) {
        EXPECT_EQ(CreateContext(no_user, 0), (Reports{ErrorInvalidArgument, -7})) << no_user;
    }
    Guest<void()>("CreateContextWithoutOutput")();
    EXPECT_EQ(Take(), (Reports{ErrorInvalidArgument}));
    // Destroying frees the key as well as the id.
    EXPECT_EQ(Call("DestroyContext", 1), 0);
    // Had the destroy freed the id but not the user and label pair, this would answer
    // ErrorContextAlreadyExists.
    EXPECT_EQ(CreateContext(1, 0), (Reports{0, 1}));
}

TEST_F(GuestTrophy, HandleIdsRunOneToFourAndReuseTheMostRecentlyFreed) {
    for (std::int32_t id = 1; id <= 4; ++id) {
        EXPECT_EQ(CreateHandle(), (Reports{0, id}));
    }
    EXPECT_EQ(CreateHandle(), (Reports{ErrorExceedsMaxHandles, -7}));
    EXPECT_EQ(Call("DestroyHandle", 2), 0);
    EXPECT_TRUE(LoggedContains("Handle 2 destroyed"));
    EXPECT_EQ(CreateHandle(), (Reports{0, 2}));
    Guest<void()>("CreateHandleWithoutOutput")();
    EXPECT_EQ(Take(), (Reports{ErrorInvalidArgument}));

    // The count is taken first because absence has to be shown: -1 must add no line, while 5 and 0
    // go on to log theirs.
    const std::size_t invalid_lines = LoggedCount("Invalid handle");
    EXPECT_EQ(Call("DestroyHandle", -1), ErrorInvalidHandle);
    EXPECT_EQ(LoggedCount("Invalid handle"), invalid_lines) << "-1 is refused without a line";
    EXPECT_EQ(Call("DestroyHandle", 5), ErrorInvalidHandle);
    // Ids start at 1, so 0 is refused like any id that was never handed out.
    EXPECT_EQ(Call("DestroyHandle", 0), ErrorInvalidHandle);
    EXPECT_TRUE(LoggedContains("Invalid handle 5"));
    EXPECT_TRUE(LoggedContains("Invalid handle 0"));
}

TEST_F(GuestTrophy, DestroyingAnInvalidContextIsLoggedAndRefused) {
    EXPECT_EQ(Call("DestroyContext", -1), ErrorInvalidContext);
    // The line is written although the destroy is refused, so it does not prove that a context
    // existed.
    EXPECT_TRUE(LoggedContains("Destroyed Context -1"));
    // Nine lies past the eight ids there are; 1 is a possible id with nothing behind it. Both get
    // the same error.
    EXPECT_EQ(Call("DestroyContext", 9), ErrorInvalidContext);
    EXPECT_EQ(Call("DestroyContext", 1), ErrorInvalidContext) << "never created";
}

TEST_F(GuestTrophy, RegistrationChecksInItsOrder) {
    EXPECT_EQ(CreateContext(1, Label), (Reports{0, 1}));
    EXPECT_EQ(CreateHandle(), (Reports{0, 1}));
    // Rows with more than one thing wrong tell the order of the checks: the error that comes back
    // belongs to the check that ran first. The first row has bad options and two bad ids, and
    // answers for the options.
    struct Case {
        std::int32_t context;
        std::int32_t handle;
        std::uint64_t options;
        std::int64_t expected;
    };
    const Case cases[] = {
        {-1, -1, 1, ErrorInvalidArgument}, // options before bad ids
        {-1, -1, 0, ErrorInvalidContext},  // the context before the handle
        {1, -1, 0, ErrorInvalidHandle},    //
        {5, 3, 0, ErrorInvalidContext},    // dead ids, the context first
        {1, 3, 0, ErrorInvalidHandle},     //
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Register(c.context, c.handle, c.options), c.expected)
            << c.context << " " << c.handle << " " << c.options;
    }
    // None of the refused attempts may leave the context half registered.
    EXPECT_FALSE(FindContext(1)->registered);
}

TEST_F(GuestTrophy, RegistrationFixesTheTitlesFilesOnce) {
    // TROP.XML is the one text file written here, so the text path recorded at registration can be
    // predicted.
    settings->general.console_language.value = 1;
    Touch(xml / "TROP.XML");
    EXPECT_EQ(CreateContext(1, Label), (Reports{0, 1}));
    EXPECT_EQ(CreateHandle(), (Reports{0, 1}));
    EXPECT_EQ(Register(1, 1), 0);
    EXPECT_TRUE(LoggedContains("Context 1 registered"));
    EXPECT_FALSE(LoggedContains("Could not find trophy files."));
    // Registration works out the paths and stores them in the context's record, where later calls
    // find them. The unlock state lies beside the title's folder, the icons and texts inside it.
    const auto record = FindContext(1);
    const fs::path trophies = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir);
    EXPECT_TRUE(record->registered);
    EXPECT_EQ(record->unlock_state_file, trophies / (std::string(CommId) + ".xml"));
    EXPECT_EQ(record->xml_folder, xml);
    EXPECT_EQ(record->icons_folder, trophies / CommId / "Icons");
    EXPECT_EQ(record->trophy_text_file, xml / "TROP.XML");
    EXPECT_TRUE(LoggedContains("no vosNet session for user_id=1; skipping"))
        << "the sync starts, and is skipped offline";

    EXPECT_EQ(Register(1, 1), ErrorContextAlreadyRegistered);
    EXPECT_EQ(Call("DestroyContext", 1), 0);
    // The new context gets id 1 again. The registered flag must not survive through the reused id,
    // or the game could use a context whose paths were never set.
    EXPECT_EQ(CreateContext(1, Label), (Reports{0, 1}));
    EXPECT_FALSE(FindContext(1)->registered) << "a new context must register again";
    EXPECT_EQ(Register(1, 1), 0);
}

TEST_F(GuestTrophy, ALabelWithoutCommIdStaysUnregistered) {
    // Creating the context does not look the label up; that happens at registration, so the error
    // appears there.
    EXPECT_EQ(CreateContext(1, LabelWithoutCommId), (Reports{0, 1}));
    EXPECT_EQ(CreateHandle(), (Reports{0, 1}));
    EXPECT_EQ(Register(1, 1), ErrorNoCommId);
    EXPECT_TRUE(LoggedContains("No npCommId found for trophy index/service_label: 3"));
    const auto record = FindContext(1);
    EXPECT_FALSE(record->registered);
    // All four paths stay empty, so nothing can later read or write a file under a made-up name.
    EXPECT_TRUE(record->unlock_state_file.empty());
    EXPECT_TRUE(record->xml_folder.empty());
    EXPECT_TRUE(record->icons_folder.empty());
    EXPECT_TRUE(record->trophy_text_file.empty());
}

TEST_F(GuestTrophy, TheConsoleLanguageChoosesTheTextFile) {
    Touch(xml / "TROP.XML");
    Touch(xml / "TROP_05.XML");
    Touch(xml / "TROP_31.XML");
    struct Case {
        int language;
        bool remove_localized;
        const char* expected;
    };
    // Languages 5 and 31 both have a file on disk, and 31 still gets TROP.XML. The last row takes
    // TROP_05.XML away and shows the fallback for a language that is in range but has no file. It
    // has to stay last, because the file is not put back.
    const Case cases[] = {
        {5, false, "TROP_05.XML"},
        {31, false, "TROP.XML"}, // no localized file past 30 is looked for
        {-1, false, "TROP.XML"},
        {5, true, "TROP.XML"},
    };
    std::int32_t user = 1;
    EXPECT_EQ(CreateHandle(), (Reports{0, 1}));
    for (const Case& c : cases) {
        if (c.remove_localized) {
            fs::remove(xml / "TROP_05.XML");
        }
        settings->general.console_language.value = c.language;
        // A fresh context is needed for every row, since a registered one refuses to register
        // again and so keeps its first text file. The user number goes up with it.
        const Reports created = CreateContext(user++, Label);
        // This has to stop the test on failure, as the id read next would otherwise be the
        // untouched output.
        ASSERT_EQ(created.at(0), 0);
        const auto context = static_cast<std::int32_t>(created.at(1));
        EXPECT_EQ(Register(context, 1), 0);
        EXPECT_EQ(FindContext(context)->trophy_text_file, xml / c.expected) << c.language;
        // Frees the id, so the next row's context takes its place.
        EXPECT_EQ(Call("DestroyContext", context), 0);
    }
}

TEST_F(GuestTrophy, MissingTextFilesStillRegister) {
    EXPECT_EQ(CreateContext(1, Label), (Reports{0, 1}));
    EXPECT_EQ(CreateHandle(), (Reports{0, 1}));
    EXPECT_EQ(Register(1, 1), 0);
    // Texts are optional, and their absence only costs a log line. The unlock state is not
    // optional: without a source for it, registration fails, as the next test shows.
    EXPECT_TRUE(LoggedContains("Could not find trophy files."));
    EXPECT_TRUE(FindContext(1)->registered);
    EXPECT_EQ(::Test::ReadFile(FindContext(1)->unlock_state_file), "<trophyconf/>")
        << "a missing unlock state starts from the configuration";
}

// A game told that its unlocks were saved never asks again: a context whose unlocks cannot be
// recorded is refused once, with the reason, and nothing else is said per call.
TEST_F(GuestTrophy, AContextWithoutUnlockStateIsRefusedOnce) {
    // SetUp wrote this file as the source for a first unlock state. With neither it nor an
    // existing state file, there is nowhere to record an unlock.
    fs::remove(xml / "TROPCONF.XML");
    EXPECT_EQ(CreateContext(1, Label), (Reports{0, 1}));
    EXPECT_EQ(CreateHandle(), (Reports{0, 1}));
    EXPECT_EQ(Register(1, 1), ErrorFileOpen);
    EXPECT_FALSE(FindContext(1)->registered);
    for (int trophy = 0; trophy < 5; ++trophy) {
        Guest<void(int, int, int)>("Unlock")(1, 1, trophy);
        // The unlock is turned away before its output is touched, hence the -7, and the error
        // names the context and not the trophy.
        EXPECT_EQ(Take(), (Reports{ErrorContextNotRegistered, -7})) << trophy;
    }
    // One registration and five unlocks were refused, yet the reason is logged a single time, by
    // the registration.
    EXPECT_EQ(LoggedCount("Context 1 is not registered: no unlock state from " +
                          (xml / "TROPCONF.XML").string()),
              1u);
    EXPECT_FALSE(LoggedContains("Failed to parse user trophy xml"));
    EXPECT_FALSE(fs::exists(FindContext(1)->unlock_state_file));

    // Once the configuration is there, the context registers.
    Touch(xml / "TROPCONF.XML");
    // A failed registration is not final: the same context can try again without being destroyed
    // first.
    EXPECT_EQ(Register(1, 1), 0);
}

// What the start-up makes of a title's packages and unlock-state paths, seen by the game.
class GuestTrophyStart : public GuestTrophy {
protected:
    static constexpr const char* SetId = "NPWR09001_00";
    // Only XML that says so is plain; the rest is taken as enciphered.
    static constexpr const char* Plain = "<?xml version=\"1.0\"?>";

    void SetUp() override {
        GuestTrophy::SetUp();
        // Runs after the base SetUp, which cleans up for CommId and knows nothing of this suite's
        // SetId.
        Clear();
    }
    void TearDown() override {
        // The mount goes before the files it leads to are removed.
        mounts->Unmount("/app0");
        Clear();
        GuestTrophy::TearDown();
    }
    // Removes all that a start or an unlock can leave for SetId: the folder, the state file and
    // the first two names under which a broken one is kept. It uses remove_all even for these file
    // names, because a test may have put a folder there; a symbolic link is removed itself and not
    // followed.
    void Clear() {
        std::error_code ec;
        fs::remove_all(trophies / SetId, ec);
        for (const std::string suffix : {".xml", ".xml.invalid", ".xml.invalid.1"}) {
            fs::remove_all(trophies / (SetId + suffix), ec);
        }
        fs::remove_all(game.path() / "sce_sys", ec);
    }
    // A game whose trophy00.trp the callback makes, started: what the start-up mapped.
    std::map<int, std::string> Start(const std::function<void(const fs::path&)>& make_package) {
        // Start is called once per case in a loop, so the previous mount and the files of the
        // previous game have to go first.
        mounts->Unmount("/app0");
        Clear();
        const fs::path folder = game.path() / "sce_sys" / "trophy";
        fs::create_directories(folder);
        // Binds one set, which ends up at index 0: a start that accepts the package returns {0:
        // SetId}, and one that refuses it returns an empty map.
        EXPECT_TRUE(::Test::WriteFile(game.path() / "sce_sys" / "npbind.dat",
                                      ::Test::NpBindBytes({SetId})));
        // The callback gets the path and not a stream, so that it can also put a pipe or a link
        // there. It runs before the mount, and after Clear, which would otherwise remove what it
        // made.
        make_package(folder / "trophy00.trp");
        mounts->Mount(game.path(), "/app0", true);
        return Core::Emulator::GetInstance().ExtractTrophies("/app0/sce_sys/npbind.dat",
                                                             "/app0/sce_sys/trophy");
    }
    // A package with a single entry. The name can be changed to try one that points outside the
    // target folder.
    static std::string Package(const std::string& config,
                               const std::string& name = "TROPCONF.XML") {
        return ::Test::TrophyPackage({{name, config}});
    }
    // The bytes are captured by value, since the returned callback runs later, when the string
    // passed in may be gone.
    static std::function<void(const fs::path&)> Writes(const std::string& bytes) {
        return [bytes](const fs::path& path) { ASSERT_TRUE(::Test::WriteFile(path, bytes)); };
    }

    // Read while the fixture is constructed, which is after SetUpTestSuite has pointed the trophy
    // folder at the suite's own.
    const fs::path trophies = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir);
    Core::FileSys::MntPoints* mounts = Core::FileSys::MntPoints::GetInstance();
    ::Test::TempDir game;
};

TEST_F(GuestTrophyStart, ASetTheStartRefusesIsNotTheGames) {
    const std::string config =
        std::string(Plain) + "<trophyconf><trophy id=\"001\" ttype=\"B\"/></trophyconf>";
    // A well-formed package whose four bytes at 0x10 are then overwritten, so that it claims
    // 4,294,967,295 entries while holding one.
    std::string all_entries = Package(config);
    ::Test::PutBigEndian(all_entries, 0x10, 0xFFFFFFFF, 4);
    std::string past_end = Package(config);
    ::Test::PutBigEndian(past_end, 0x60 + 0x20, 1 << 20, 8);
    std::string deep = std::string(Plain) + "<trophyconf>";
    // The elements are opened and never closed. Their number is the point: a reader that recursed
    // once per level would run out of stack.
    for (int i = 0; i < 200000; ++i) {
        deep += "<g>";
    }
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    // Each package differs from an acceptable one in one respect. The truncated one keeps its
    // first 112 bytes; the oversized one holds the XML declaration's 21 bytes on top of
    // MaxEntryBytes, so it is just over the limit. The last two are no regular files at all, so
    // opening or following them blindly could block or fail.
    const Case cases[] = {
        {"truncated", Writes(Package(config).substr(0, 0x70))},
        {"2^32-1 entries", Writes(all_entries)},
        {"an entry past the end", Writes(past_end)},
        {"a name leaving its folder", Writes(Package(config, "../TROPCONF.XML"))},
        {"an entry larger than a trophy file",
         Writes(Package(Plain + std::string(TRP::MaxEntryBytes, ' ')))},
        {"200,000 levels deep", Writes(Package(deep))},
        {"a pipe", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a loop of links",
         [](const fs::path& path) { fs::create_symlink(path.filename(), path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "Couldn't read" or "Couldn't extract" it.
        const std::size_t refused = LoggedCount(" trophy file trophy00.trp");
        const std::size_t unknown =
            LoggedCount("No npCommId found for trophy index/service_label: 0");
        EXPECT_TRUE(Start(c.make).empty());
        EXPECT_EQ(LoggedCount(" trophy file trophy00.trp"), refused + 1);
        // A refused set must leave no unlock state behind, or a later registration could take it
        // for a valid one.
        EXPECT_FALSE(fs::exists(trophies / (std::string(SetId) + ".xml")));
        // Drops the context and the handle of the previous case, so that both ids are 1 again.
        ResetForTest();
        ASSERT_EQ(CreateContext(1, 0), (Reports{0, 1}));
        ASSERT_EQ(CreateHandle(), (Reports{0, 1}));
        // The refused set is not in the label map, so the game sees a title without trophies and
        // not one with broken files.
        EXPECT_EQ(Register(1, 1), ErrorNoCommId);
        for (int call = 0; call < 3; ++call) {
            Guest<void(int, int, int)>("Unlock")(1, 1, 1);
            EXPECT_EQ(Take(), (Reports{ErrorContextNotRegistered, -7}));
        }
        // One more line than before, though the registration and three unlocks were all refused:
        // the unlocks add none.
        EXPECT_EQ(LoggedCount("No npCommId found for trophy index/service_label: 0"), unknown + 1);
    }
    EXPECT_FALSE(LoggedContains("Failed to parse user trophy xml"));
}

// Something at the unlock-state path that is no file is kept aside as a broken file is, and the
// set's unlocks are recorded in a fresh copy of its configuration.
TEST_F(GuestTrophyStart, AnUnlockStatePathThatIsNoFileIsKeptAside) {
    const std::string config =
        std::string(Plain) + "<trophyconf><trophy id=\"001\" ttype=\"B\"/></trophyconf>";
    const fs::path state = trophies / (std::string(SetId) + ".xml");
    // The first name tried for keeping a file aside. Clear frees it between cases, so each case
    // expects the same name.
    const fs::path kept = state.string() + ".invalid";
    struct Case {
        const char* name;
        std::function<void()> make;
        fs::file_type kept_as;
    };
    const Case cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"a folder",
         [&] {
             fs::create_directories(state);
             Touch(state / "inside");
         },
         fs::file_type::directory},
        {"a loop of links", [&] { fs::create_symlink(state.filename(), state); },
         fs::file_type::symlink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The obstacle is made inside the callback because Start clears the state path beforehand;
        // made any earlier, it would be gone by the time the package is read.
        const auto mapped = Start([&](const fs::path& path) {
            ASSERT_TRUE(::Test::WriteFile(path, Package(config)));
            c.make();
        });
        EXPECT_EQ(mapped, (std::map<int, std::string>{{0, SetId}}));
        // The status is read without following links. Following the looped link would end in an
        // error instead of telling its type.
        EXPECT_EQ(fs::symlink_status(kept).type(), c.kept_as);
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(state)));
        // The new state file is a byte-for-byte copy of the package's configuration, so it starts
        // with nothing unlocked.
        EXPECT_EQ(::Test::ReadFile(state), config);
        ResetForTest();
        ASSERT_EQ(CreateContext(1, 0), (Reports{0, 1}));
        ASSERT_EQ(CreateHandle(), (Reports{0, 1}));
        ASSERT_EQ(Register(1, 1), 0);
        Guest<void(int, int, int)>("Unlock")(1, 1, 1);
        // Success, and -1 for the platinum, as this set has none.
        EXPECT_EQ(Take(), (Reports{0, -1}));
        pugi::xml_document after;
        ASSERT_TRUE(after.load_file(state.c_str()));
        EXPECT_STREQ(after.child("trophyconf").child("trophy").attribute("unlockstate").value(),
                     "true");
    }

    // Turned into one while the game runs: the unlock keeps it aside, never over the kept one.
    fs::remove_all(state);
    // The context registered in the last case is still in use, so this reaches the unlock itself
    // and not the start-up or a registration. The trophy is locked again because the state starts
    // over from the configuration.
    ASSERT_EQ(::mkfifo(state.c_str(), 0600), 0);
    Guest<void(int, int, int)>("Unlock")(1, 1, 1);
    EXPECT_EQ(Take(), (Reports{0, -1}));
    EXPECT_EQ(fs::symlink_status(kept).type(), fs::file_type::symlink) << "the last case's";
    // The link from the last case already holds .invalid, so the pipe gets .invalid.1 instead of
    // replacing it.
    EXPECT_EQ(fs::symlink_status(kept.string() + ".1").type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_regular_file(state));
}

TEST_F(GuestTrophy, AStubAnswersZeroAndWritesNothing) {
    Guest<void(int, int)>("GroupIcon")(1, 1);
    // The guest reports its buffer's first byte and its size after the call. 0xAB and 16 are what
    // it put there itself, so the stub wrote to neither.
    EXPECT_EQ(Take(), (Reports{0, 0xAB, 16}));
    EXPECT_EQ(LoggedCount("(STUBBED) called"), 1u);
    EXPECT_TRUE(LoggedContains("sceNpTrophyGetGroupIcon"));
}

// A registered context (id 1, handle 1) over trophy files the test writes; the game's records
// lie in the guest's own memory.
class GuestTrophyInfo : public GuestTrophy {
protected:
    // One trophy element for WriteState. The extra text goes into the tag as it is, which is how
    // tests add gid, pid or hidden; an empty type gives a trophy without a grade.
    struct Trophy {
        int id;
        const char* type;
        std::string extra = "";
        bool unlocked = false;
    };

    // The files are written before the registration, which settles their paths. Their contents are
    // read at the time of each query, so a test may rewrite them afterwards and keep the same
    // context.
    void SetUp() override {
        GuestTrophy::SetUp();
        state_file = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir) /
                     (std::string(CommId) + ".xml");
        icons = xml.parent_path() / "Icons";
        fs::create_directories(icons);
        WriteTexts("<title-name>Set</title-name><title-detail>About</title-detail>"
                   "<group id=\"1\"><name>DLC</name><detail>More</detail></group>"
                   "<group id=\"2\"><name>Two</name></group>"
                   "<trophy id=\"001\"><name>First</name><detail>Do it</detail></trophy>");
        WriteState({});
        ASSERT_EQ(CreateContext(1, Label), (Reports{0, 1}));
        ASSERT_EQ(CreateHandle(), (Reports{0, 1}));
        ASSERT_EQ(Register(1, 1), 0);
        area = Guest<std::uint8_t*()>("Area")();
        // The fill makes writes visible: a byte that still reads 0xCD after a call was not touched
        // by the library.
        std::memset(area, 0xCD, 4096);
    }
    void WriteTexts(const std::string& body) {
        ASSERT_TRUE(::Test::WriteFile(xml / "TROP.XML", "<trophyconf>" + body + "</trophyconf>"));
    }
    // Writes the whole state file anew. The id is padded to three digits and the name is N and the
    // plain id, so trophy 1 becomes id 001 with the name N1. The text file calls the same trophy
    // First, which lets a test tell which of the two files a name came from.
    void WriteState(const std::vector<Trophy>& trophies) {
        std::string text = "<?xml version=\"1.0\"?>\n<trophyconf>\n";
        for (const Trophy& t : trophies) {
            text += fmt::format(
                "<trophy id=\"{:03d}\" ttype=\"{}\" {}{}><name>N{}</name></trophy>\n", t.id, t.type,
                t.extra, t.unlocked ? " unlockstate=\"true\" timestamp=\"1700000000\"" : "", t.id);
        }
        ASSERT_TRUE(::Test::WriteFile(state_file, text + "</trophyconf>\n"));
    }
    template <typename Record>
    Record* At(std::size_t offset, std::uint64_t size = sizeof(Record)) {
        auto* record = reinterpret_cast<Record*>(area + offset);
        // The records begin with their own size in 64 bits, which the library checks. Passing
        // another size here makes a record it has to refuse. Calling this again at the same offset
        // also restores a size that was spoiled.
        std::memcpy(record, &size, sizeof(size));
        return record;
    }
    std::int64_t GameInfo(std::int32_t context, std::int32_t handle_id,
                          OrbisNpTrophyGameDetails* details, OrbisNpTrophyGameData* data) {
        // The records are passed as guest pointers and filled in place, so the call itself reports
        // just the result.
        Guest<void(int, int, void*, void*)>("GameInfo")(context, handle_id, details, data);
        return Take().at(0);
    }
    std::int64_t GroupInfo(std::int32_t group, OrbisNpTrophyGroupDetails* details,
                           OrbisNpTrophyGroupData* data) {
        Guest<void(int, int, int, void*, void*)>("GroupInfo")(1, 1, group, details, data);
        return Take().at(0);
    }
    std::int64_t TrophyInfo(std::int32_t id, OrbisNpTrophyDetails* details,
                            OrbisNpTrophyData* data) {
        Guest<void(int, int, int, void*, void*)>("TrophyInfo")(1, 1, id, details, data);
        return Take().at(0);
    }
    std::int64_t Icon(std::int32_t trophy, void* buffer, std::uint64_t* size) {
        // A negative number selects the game's own icon, so this helper cannot pass a negative
        // trophy id to the library.
        if (trophy < 0) {
            Guest<void(int, int, void*, std::uint64_t*)>("GameIcon")(1, 1, buffer, size);
        } else {
            Guest<void(int, int, int, void*, std::uint64_t*)>("TrophyIcon")(1, 1, trophy, buffer,
                                                                            size);
        }
        return Take().at(0);
    }

    fs::path state_file;
    fs::path icons;
    std::uint8_t* area = nullptr;
};

TEST_F(GuestTrophyInfo, GameInfoCountsTheUnlockStateFile) {
    // The grades come to 1 platinum, 2 gold, 3 silver and 10 bronze, 16 in all. Ids 0, 1, 3 and 6
    // are unlocked, so progress is 4 of 16, or 25 percent. Id 16 is unlocked as well, but has no
    // grade and would change the result if it were counted.
    std::vector<Trophy> set{{0, "P", "", true}, {1, "G", "", true}, {2, "G"},
                            {3, "S", "", true}, {4, "S"},           {5, "S"}};
    for (int id = 6; id < 16; ++id) {
        set.push_back({id, "B", "", id == 6});
    }
    set.push_back({16, "", "", true}); // no grade: in no count
    WriteState(set);
    const std::string long_title(200, 't');
    // The second group has no id and is counted all the same.
    WriteTexts("<title-name>" + long_title + "</title-name><group id=\"1\"/><group/>");
    auto* details = At<OrbisNpTrophyGameDetails>(0);
    auto* data = At<OrbisNpTrophyGameData>(1200);
    ASSERT_EQ(GameInfo(1, 1, details, data), 0);
    EXPECT_EQ(details->group_count, 2u);
    EXPECT_EQ(details->trophy_count, 16u);
    EXPECT_EQ(details->platinum_count, 1u);
    EXPECT_EQ(details->gold_count, 2u);
    EXPECT_EQ(details->silver_count, 3u);
    EXPECT_EQ(details->bronze_count, 10u);
    // The title field holds 128 bytes, so 200 characters are cut to 127 and a terminating zero.
    EXPECT_EQ(std::string(details->title), long_title.substr(0, 127));
    EXPECT_EQ(details->title[127], 0);
    EXPECT_EQ(static_cast<std::uint8_t>(details->description[0]), 0xCD)
        << "no title-detail: the field stays as passed";
    EXPECT_EQ(data->unlocked_count, 4u);
    EXPECT_EQ(data->unlocked_platinum, 1u);
    EXPECT_EQ(data->unlocked_gold, 1u);
    EXPECT_EQ(data->unlocked_silver, 1u);
    EXPECT_EQ(data->unlocked_bronze, 1u);
    EXPECT_EQ(data->progress_percent, 25u);

    WriteState({});
    ASSERT_EQ(GameInfo(1, 1, details, data), 0);
    EXPECT_EQ(details->trophy_count, 0u);
    // With no trophies the percentage has nothing to divide by and is answered as 0.
    EXPECT_EQ(data->progress_percent, 0u);
}

TEST_F(GuestTrophyInfo, InfoQueriesCheckInTheirOrder) {
    auto* details = At<OrbisNpTrophyGameDetails>(0);
    auto* data = At<OrbisNpTrophyGameData>(1200);
    // Each call leaves several things wrong and expects the earliest check to answer. The order is
    // -1 as context, -1 as handle, pointers and record sizes, then whether the context lives and
    // whether it is registered.
    EXPECT_EQ(GameInfo(-1, -1, nullptr, nullptr), ErrorInvalidContext);
    EXPECT_EQ(GameInfo(1, -1, nullptr, nullptr), ErrorInvalidHandle);
    EXPECT_EQ(GameInfo(7, 1, nullptr, data), ErrorInvalidArgument) << "pointers before liveness";
    // The sizes 1183 and 33 are not those of the records. The next calls write the right size
    // again through At, so one wrong record is tried at a time.
    EXPECT_EQ(GameInfo(1, 1, At<OrbisNpTrophyGameDetails>(0, 1183), data), ErrorInvalidArgument);
    EXPECT_EQ(GameInfo(1, 1, At<OrbisNpTrophyGameDetails>(0), At<OrbisNpTrophyGameData>(1200, 33)),
              ErrorInvalidArgument);
    EXPECT_EQ(GameInfo(7, 1, At<OrbisNpTrophyGameDetails>(0), At<OrbisNpTrophyGameData>(1200)),
              ErrorInvalidContext);
    // Handle 3 was never created. This query does not look it up, unlike UnlockState, which
    // refuses the same number.
    EXPECT_EQ(GameInfo(1, 3, details, data), 0) << "any handle but -1 is accepted";
    EXPECT_TRUE(LoggedContains("Getting Game Trophy"));
    ASSERT_EQ(CreateContext(2, Label), (Reports{0, 2}));
    EXPECT_EQ(GameInfo(2, 1, details, data), ErrorContextNotRegistered);
    // A trophy id outside 0 to 127 is refused before the null pointers are noticed; id 1 with the
    // same pointers gets the argument error.
    EXPECT_EQ(TrophyInfo(128, nullptr, nullptr), ErrorInvalidTrophyId);
    EXPECT_EQ(TrophyInfo(-1, nullptr, nullptr), ErrorInvalidTrophyId);
    EXPECT_EQ(TrophyInfo(1, nullptr, nullptr), ErrorInvalidArgument);
    EXPECT_TRUE(LoggedContains("Getting trophy info for id 128"));
}

TEST_F(GuestTrophyInfo, GroupInfoCountsOnlyItsGroup) {
    // Group 1 has ids 1 and 2, one of them unlocked, which makes 50 percent. The ungrouped query
    // counts ids 0, 3 and 4, with 0 and 3 unlocked: 2 of 3 is 66, the fraction being dropped. Id 5
    // belongs to neither and must not show up.
    WriteState({{0, "P", "", true},
                {1, "G", "gid=\"1\"", true},
                {2, "B", "gid=\"1\""},
                {3, "B", "gid=\"-1\"", true},
                {4, "B"},
                {5, "B", "gid=\"2\""}});
    auto* details = At<OrbisNpTrophyGroupDetails>(0);
    auto* data = At<OrbisNpTrophyGroupData>(1200);
    ASSERT_EQ(GroupInfo(1, details, data), 0);
    EXPECT_EQ(details->group_id, 1);
    EXPECT_EQ(data->group_id, 1);
    EXPECT_EQ(details->trophy_count, 2u);
    EXPECT_EQ(details->gold_count, 1u);
    EXPECT_EQ(details->bronze_count, 1u);
    EXPECT_EQ(data->unlocked_count, 1u);
    EXPECT_EQ(data->progress_percent, 50u);
    EXPECT_STREQ(details->title, "DLC");
    EXPECT_STREQ(details->description, "More");
    EXPECT_EQ(data->reserved[0], 0xCD) << "reserved bytes are never written";

    std::memset(area, 0xCD, 4096);
    details = At<OrbisNpTrophyGroupDetails>(0);
    data = At<OrbisNpTrophyGroupData>(1200);
    ASSERT_EQ(GroupInfo(-1, details, data), 0);
    EXPECT_EQ(details->trophy_count, 3u) << "no gid and gid -1";
    EXPECT_EQ(details->platinum_count, 1u);
    EXPECT_EQ(data->unlocked_count, 2u);
    EXPECT_EQ(data->progress_percent, 66u);
    EXPECT_EQ(static_cast<std::uint8_t>(details->title[0]), 0xCD) << "no group element has id -1";
}

TEST_F(GuestTrophyInfo, TrophyInfoTakesTextsAndState) {
    WriteState({{1, "G", "gid=\"2\" hidden=\"yes\"", true}, {2, "B"}});
    auto* details = At<OrbisNpTrophyDetails>(0);
    auto* data = At<OrbisNpTrophyData>(1200);
    ASSERT_EQ(TrophyInfo(1, details, data), 0);
    EXPECT_EQ(details->trophy_id, 1);
    // The grade is given as a number, 2 for the letter G.
    EXPECT_EQ(details->grade, 2u);
    EXPECT_EQ(details->group_id, 2);
    EXPECT_EQ(details->hidden, 1);
    EXPECT_EQ(details->reserved[0], 0xCD);
    EXPECT_STREQ(details->name, "First");
    EXPECT_STREQ(details->description, "Do it");
    EXPECT_EQ(data->trophy_id, 1);
    EXPECT_EQ(data->unlocked, 1);
    EXPECT_EQ(data->timestamp, 1700000000u);

    std::memset(area, 0xCD, 4096);
    details = At<OrbisNpTrophyDetails>(0);
    data = At<OrbisNpTrophyData>(1200);
    ASSERT_EQ(TrophyInfo(2, details, data), 0);
    EXPECT_EQ(details->group_id, -1);
    EXPECT_EQ(data->unlocked, 0);
    EXPECT_EQ(data->timestamp, 0u);
    // The state file does have a name for this trophy, N2, but this query takes its texts from the
    // text file and leaves the field alone when the id is not there.
    EXPECT_EQ(static_cast<std::uint8_t>(details->name[0]), 0xCD) << "the text file lacks id 2";

    std::memset(area, 0xCD, 4096);
    details = At<OrbisNpTrophyDetails>(0);
    ASSERT_EQ(TrophyInfo(9, details, At<OrbisNpTrophyData>(1200)), 0);
    // The call succeeds and still writes nothing. The comparison starts at byte 8, after the size
    // that At stored, and runs to the record's end at 1176, hence 1168 bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(area + 8, area + 1176),
              std::vector<std::uint8_t>(1168, 0xCD))
        << "an id neither file holds writes nothing";
}

TEST_F(GuestTrophyInfo, UnlockStateSetsOneBitPerUnlockedId) {
    std::vector<Trophy> set;
    // The 34 ids reach into a second 32-bit word. Ids 0 and 5 set bits 1 and 0x20 of the first
    // word, giving 0x21; id 33 is bit 1 of the second, giving 0x2.
    for (int id = 0; id < 34; ++id) {
        set.push_back({id, "B", "", id == 0 || id == 5 || id == 33});
    }
    WriteState(set);
    auto* flags = reinterpret_cast<OrbisNpTrophyFlagArray*>(area + 1300);
    auto* count = reinterpret_cast<std::uint32_t*>(area + 1320);
    Guest<void(int, int, void*, void*)>("UnlockState")(1, 1, flags, count);
    EXPECT_EQ(Take(), (Reports{0}));
    EXPECT_EQ(flags->bits[0], 0x21u);
    EXPECT_EQ(flags->bits[1], 0x2u);
    EXPECT_EQ(flags->bits[2], 0u);
    EXPECT_EQ(flags->bits[3], 0u);
    // The count is the number of trophies in the set, not of the three that are unlocked.
    EXPECT_EQ(*count, 34u);

    Guest<void(int, int, void*, void*)>("UnlockState")(-1, -1, nullptr, count);
    EXPECT_EQ(Take(), (Reports{ErrorInvalidArgument})) << "pointers before ids";
    Guest<void(int, int, void*, void*)>("UnlockState")(1, 3, flags, count);
    EXPECT_EQ(Take(), (Reports{ErrorInvalidHandle}));
    fs::remove(state_file);
    *count = 99;
    Guest<void(int, int, void*, void*)>("UnlockState")(1, 1, flags, count);
    EXPECT_EQ(Take(), (Reports{0}));
    // An absent state file is answered as success with an empty set. The 99 put there beforehand
    // proves that the zero was really written.
    EXPECT_EQ(*count, 0u);
    EXPECT_EQ(flags->bits[0], 0u);
    EXPECT_TRUE(LoggedContains("Failed to open trophy XML: "));
}

TEST_F(GuestTrophyInfo, IconsAreReadUpToTheGivenSize) {
    std::string png(300, '\0');
    for (std::size_t i = 0; i < png.size(); ++i) {
        // The pattern keeps the guard checks below meaningful: bytes 16 and 120 would be 112 and
        // 72, so reading too far would replace the 0xCD that is expected there.
        png[i] = static_cast<char>(i * 7);
    }
    ASSERT_TRUE(::Test::WriteFile(icons / "ICON0.PNG", png));
    ASSERT_TRUE(::Test::WriteFile(icons / "TROP001.PNG", png.substr(0, 120)));
    ASSERT_TRUE(::Test::WriteFile(icons / "TROP002.PNG", png));
    WriteState({{1, "G", "", true}, {2, "B"}, {3, "B", "", true}});
    auto* size = reinterpret_cast<std::uint64_t*>(area + 1328);
    std::uint8_t* buffer = area + 1400;

    *size = 5;
    EXPECT_EQ(Icon(-1, nullptr, size), 0);
    // A null buffer asks for the size. What the variable held before, 5, is ignored.
    EXPECT_EQ(*size, 300u);
    *size = 16;
    EXPECT_EQ(Icon(-1, buffer, size), 0);
    EXPECT_EQ(*size, 16u);
    EXPECT_EQ(std::memcmp(buffer, png.data(), 16), 0);
    EXPECT_EQ(buffer[16], 0xCD) << "never past *size";

    EXPECT_EQ(Icon(1, nullptr, size), 0);
    EXPECT_EQ(*size, 120u);
    *size = 1000;
    EXPECT_EQ(Icon(1, buffer, size), 0);
    // With a buffer given, the size stays as the caller passed it even though the file had only
    // 120 bytes. A caller who needs the true length has to ask for it first.
    EXPECT_EQ(*size, 1000u);
    EXPECT_EQ(std::memcmp(buffer, png.data(), 120), 0);
    EXPECT_EQ(buffer[120], 0xCD) << "never past the file";

    EXPECT_EQ(Icon(2, nullptr, size), ErrorIconLocked) << "locked, though its icon exists";
    // Id 9 is in range but not in the state file, and 128 is out of range; both get the same
    // error. Id 3 is unlocked and has no icon file, so it passes these checks and fails when the
    // file is opened.
    EXPECT_EQ(Icon(9, nullptr, size), ErrorInvalidTrophyId);
    EXPECT_EQ(Icon(128, nullptr, size), ErrorInvalidTrophyId);
    EXPECT_EQ(Icon(3, nullptr, size), ErrorFileOpen);
    EXPECT_TRUE(LoggedContains("Failed to open trophy icon: "));
    EXPECT_EQ(Icon(1, nullptr, nullptr), ErrorInvalidArgument);
    fs::remove(icons / "ICON0.PNG");
    EXPECT_EQ(Icon(-1, nullptr, size), ErrorFileOpen);
    EXPECT_TRUE(LoggedContains("Failed to open trophy icon file: "));
    fs::remove(state_file);
    // The icon of trophy 1 is still there. Without the state file, though, it cannot be known
    // whether the trophy is unlocked, so the icon is not given out.
    EXPECT_EQ(Icon(1, nullptr, size), ErrorFileOpen);

    // A context not registered yet has no icon folder to read from.
    ASSERT_EQ(CreateContext(2, Label), (Reports{0, 2}));
    // Called directly because the Icon helper is tied to context 1.
    Guest<void(int, int, void*, std::uint64_t*)>("GameIcon")(2, 1, nullptr, size);
    EXPECT_EQ(Take(), (Reports{ErrorContextNotRegistered}));
}

class GuestTrophyUnlock : public GuestTrophyInfo {
protected:
    // Gives the result and the id of a platinum that came with the unlock, or -1 when none did.
    // The -7 the guest starts with shows that the call was refused before the output was reset.
    Reports Unlock(std::int32_t trophy, std::int32_t context = 1) {
        Guest<void(int, int, int)>("Unlock")(context, 1, trophy);
        return Take();
    }
    // Looks for the padded form that WriteState uses. The node belongs to the document passed in,
    // which is why it is taken by reference and has to outlive the node.
    pugi::xml_node Element(pugi::xml_document& document, int id) {
        return document.child("trophyconf")
            .find_child_by_attribute("id", fmt::format("{:03d}", id).c_str());
    }
    pugi::xml_document Load() {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_file(state_file.c_str()));
        return document;
    }
};

TEST_F(GuestTrophyUnlock, TheTrophyThatCompletesTheSetBringsThePlatinum) {
    // Trophy 1 is the last locked one of the three linked by pid. Trophy 4 has no pid and is still
    // locked, and that must not hold the platinum back.
    WriteState({{0, "P"},
                {1, "G", "pid=\"000\""},
                {2, "S", "pid=\"000\"", true},
                {3, "B", "pid=\"000\"", true},
                {4, "B"}});
    // Kept to show later that the save changed nothing but the two unlocks.
    pugi::xml_document before = Load();
    settings->general.trophy_notification_duration.value = 2.7;
    // Only the platinum's delay waits, so the trophy's own pop-up is there when the call returns.
    std::unique_lock hold{slept_lock};
    const Reports reported = Unlock(1);
    // The second 0 is the platinum's id, not a missing value: no platinum would be -1.
    EXPECT_EQ(reported, (Reports{0, 0}));
    EXPECT_EQ(TrophyUIDetail::CurrentName(), "First") << "the trophy text file's name";
    // Has to come before the wait below. The sleep callback needs this lock, so the platinum's
    // pop-up could never appear while it is held.
    hold.unlock();
    EXPECT_EQ(PopupAfterPlatinum("N0"), "N0") << "the unlock-state file's name";
    settings->general.trophy_notification_duration.value = 6.0;
    {
        std::scoped_lock guard{slept_lock};
        // One entry shows that only one delay was asked for. A duration setting of 2.7 gives 2250
        // milliseconds here.
        EXPECT_EQ(slept, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{2250}}));
    }
    pugi::xml_document after = Load();
    const pugi::xml_node gold = Element(after, 1);
    const pugi::xml_node platinum = Element(after, 0);
    EXPECT_STREQ(gold.attribute("unlockstate").value(), "true");
    EXPECT_STREQ(platinum.attribute("unlockstate").value(), "true");
    // Both are saved with the same time, so the platinum never appears to be earned before the
    // trophy that completed the set.
    EXPECT_STREQ(gold.attribute("timestamp").value(), platinum.attribute("timestamp").value());
    EXPECT_GT(gold.attribute("timestamp").as_ullong(), 1700000000u);
    EXPECT_FALSE(Element(after, 4).attribute("unlockstate"));
    EXPECT_TRUE(LoggedContains("Trophy 1 successfully saved."));
    // Nothing else of the document changed.
    for (pugi::xml_document* document : {&before, &after}) {
        for (const int id : {0, 1}) {
            // Takes the expected changes out of both documents, so that whatever is left must be
            // equal. Removing an attribute that is not there does nothing.
            Element(*document, id).remove_attribute("unlockstate");
            Element(*document, id).remove_attribute("timestamp");
        }
    }
    std::ostringstream old_text, new_text;
    before.save(old_text);
    after.save(new_text);
    EXPECT_EQ(old_text.str(), new_text.str());
}

TEST_F(GuestTrophyUnlock, ThePlatinumWaitsForEveryLinkedTrophy) {
    struct Case {
        const char* name;
        std::vector<Trophy> set;
        std::int32_t unlock;
        std::int64_t platinum;
    };
    // The second row also shows what a link is: the platinum's id is 5 while the pid says 0, and
    // it is awarded all the same. A pid of -1 counts as no link, like an absent one, and a set
    // without any link never awards its platinum.
    const Case cases[] = {
        {"one linked still locked",
         {{0, "P"}, {1, "G", "pid=\"0\""}, {2, "B", "pid=\"0\""}},
         1,
         -1},
        {"an unlinked trophy after all linked ones",
         {{5, "P"}, {1, "G", "pid=\"0\"", true}, {2, "B"}},
         2,
         5},
        {"an unlinked trophy with one linked locked",
         {{5, "P"}, {1, "G", "pid=\"0\""}, {2, "B"}},
         2,
         -1},
        {"no linked trophy at all", {{0, "P"}, {1, "G", "pid=\"-1\""}, {2, "B"}}, 1, -1},
        {"the platinum unlocked already", {{0, "P", "", true}, {1, "G", "pid=\"0\""}}, 1, -1},
    };
    for (const Case& c : cases) {
        WriteState(c.set);
        EXPECT_EQ(Unlock(c.unlock), (Reports{0, c.platinum})) << c.name;
        pugi::xml_document after = Load();
        int marked = 0;
        for (pugi::xml_node trophy : after.child("trophyconf").children("trophy")) {
            marked += trophy.attribute("unlockstate").as_bool() ? 1 : 0;
        }
        // One for the trophy unlocked now and one for each that the row began with; the platinum
        // is added in the comparison.
        int expected = 1;
        for (const Trophy& t : c.set) {
            expected += t.unlocked ? 1 : 0;
        }
        EXPECT_EQ(marked, expected + (c.platinum >= 0 ? 1 : 0)) << c.name;
        const std::string name = fmt::format("N{}", c.platinum >= 0 ? c.platinum : c.unlock);
        // A platinum's pop-up comes late and has to be waited for, while the trophy's own is there
        // when the call returns. Trophy 1 is in the text file and shows as First; the others fall
        // back to N and the id.
        EXPECT_EQ(c.platinum >= 0 ? PopupAfterPlatinum(name) : TrophyUIDetail::CurrentName(),
                  c.unlock == 1 && c.platinum < 0 ? "First" : name)
            << c.name;
    }
}

TEST_F(GuestTrophyUnlock, RefusalsChangeNothing) {
    WriteState({{0, "P"}, {1, "G", "pid=\"0\"", true}, {2, "B", "pid=\"0\""}});
    const std::string before = ::Test::ReadFile(state_file);
    EXPECT_EQ(Unlock(1), (Reports{ErrorTrophyAlreadyUnlocked, -7}));
    EXPECT_TRUE(LoggedContains("Trophy already unlocked"));
    // Here the output is -1 and not -7: the arguments were fine, so it had been reset before the
    // trophy was looked for. The same holds for the platinum, which cannot be unlocked directly.
    EXPECT_EQ(Unlock(9), (Reports{ErrorInvalidTrophyId, -1})) << "after the walk";
    EXPECT_EQ(Unlock(0), (Reports{ErrorPlatinumCannotUnlock, -1}));
    EXPECT_EQ(Unlock(200, -1), (Reports{ErrorInvalidContext, -7})) << "the context first";
    EXPECT_EQ(Unlock(1, 5), (Reports{ErrorInvalidContext, -7}));
    // This guest function passes no output pointer. The three groups of calls show that the
    // context is checked first, then the id's range, then the pointer.
    for (const int id : {128, -5}) {
        Guest<void(int, int)>("UnlockWithoutOutput")(1, id);
        EXPECT_EQ(Take(), (Reports{ErrorInvalidTrophyId})) << "before the pointer: " << id;
    }
    Guest<void(int, int)>("UnlockWithoutOutput")(-1, 2);
    EXPECT_EQ(Take(), (Reports{ErrorInvalidContext}));
    Guest<void(int, int)>("UnlockWithoutOutput")(1, 2);
    EXPECT_EQ(Take(), (Reports{ErrorInvalidArgument}));
    EXPECT_EQ(::Test::ReadFile(state_file), before);
    EXPECT_EQ(TrophyUIDetail::CurrentName(), std::nullopt) << "a refusal shows nothing";

    // An unlock that cannot be recorded is refused, never answered as saved.
    fs::remove(state_file);
    // With the state file gone, an unlock could start again from this configuration, so both have
    // to be removed to make it fail.
    fs::remove(xml / "TROPCONF.XML");
    EXPECT_EQ(Unlock(2), (Reports{ErrorFileOpen, -7}));
    EXPECT_TRUE(LoggedContains("Failed to parse user trophy xml : "));
    EXPECT_FALSE(fs::exists(state_file));
    ASSERT_TRUE(::Test::WriteFile(state_file, before));
    ASSERT_EQ(::chmod(state_file.c_str(), 0), 0);
    if (::access(state_file.c_str(), R_OK) != 0) { // root reads it all the same
        EXPECT_EQ(Unlock(2), (Reports{ErrorFileOpen, -7})) << "unreadable";
        ::chmod(state_file.c_str(), 0644);
        // A file that cannot be read is not treated as a broken one: it is neither moved aside nor
        // replaced, and its unlocks are there once it can be read again.
        EXPECT_EQ(::Test::ReadFile(state_file), before) << "and left as it is";
    }
}

// A broken unlock-state file would lose every later unlock while the game is told each worked.
TEST_F(GuestTrophyUnlock, ABrokenStateFileIsKeptAsideAndStartsAgainFromTheConfiguration) {
    const std::string config =
        "<trophyconf><trophy id=\"000\" ttype=\"P\"><name>N0</name></trophy>"
        "<trophy id=\"001\" ttype=\"G\" pid=\"0\"><name>N1</name></trophy>"
        "<trophy id=\"002\" ttype=\"B\" pid=\"0\"><name>N2</name></trophy></trophyconf>";
    ASSERT_TRUE(::Test::WriteFile(xml / "TROPCONF.XML", config));
    std::string deep = "<trophyconf>";
    for (int i = 0; i < 40; ++i) {
        // Position 12 is just behind the opening tag of the root, so 40 properly closed levels
        // grow from the inside out. The text is well-formed, and its depth alone makes it count as
        // broken.
        deep.insert(12, "<g>");
        deep += "</g>";
    }
    deep += "</trophyconf>";
    const fs::path first_kept = state_file.string() + ".invalid";
    struct Case {
        const char* name;
        std::string text;
        fs::path kept_as; // a second broken file never replaces the first one kept
    };
    const Case cases[] = {
        {"not XML", "<trophyconf><trophy id=", first_kept},
        {"nested too deep", deep, first_kept.string() + ".1"},
        {"gone", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kept_as.empty()) {
            fs::remove(state_file);
        } else {
            ASSERT_TRUE(::Test::WriteFile(state_file, c.text));
        }
        // Every case starts again from the configuration, where trophy 1 is locked, so the same
        // unlock succeeds three times in a row.
        EXPECT_EQ(Unlock(1), (Reports{0, -1}));
        if (c.kept_as.empty()) {
            EXPECT_FALSE(fs::exists(first_kept.string() + ".2")) << "nothing to keep";
        } else {
            EXPECT_EQ(::Test::ReadFile(c.kept_as), c.text);
            EXPECT_TRUE(LoggedContains("Kept the broken unlock-state file " + state_file.string() +
                                       " as " + c.kept_as.string()));
        }
        pugi::xml_document after = Load();
        EXPECT_STREQ(Element(after, 1).attribute("unlockstate").value(), "true");
        EXPECT_FALSE(Element(after, 2).attribute("unlockstate"));
        EXPECT_FALSE(Element(after, 0).attribute("unlockstate"));
        EXPECT_EQ(TrophyUIDetail::CurrentName(), "First");
        // Clears the pop-up, so that the next case cannot pass on the name this one left.
        TrophyUIDetail::ResetForTests();
    }
    // Checked again after all the cases: the second broken file went to .invalid.1 and left the
    // first one's contents alone.
    EXPECT_EQ(::Test::ReadFile(first_kept), cases[0].text);
    // Later unlocks go on from the new file: this one completes the set.
    EXPECT_EQ(Unlock(2), (Reports{0, 0}));
    pugi::xml_document completed = Load();
    EXPECT_STREQ(Element(completed, 0).attribute("unlockstate").value(), "true");

    // With no configuration to start from, the broken file stays where it is.
    fs::remove(xml / "TROPCONF.XML");
    ASSERT_TRUE(::Test::WriteFile(state_file, "broken"));
    EXPECT_EQ(Unlock(1), (Reports{ErrorFileOpen, -7}));
    // Moving the file aside would leave no state file at all, so it is kept in place when no fresh
    // one can be made.
    EXPECT_EQ(::Test::ReadFile(state_file), "broken");
    EXPECT_FALSE(fs::exists(first_kept.string() + ".2"));
    EXPECT_TRUE(LoggedContains("The unlock state cannot start again from "));
}

TEST_F(GuestTrophyUnlock, AFailedSaveIsReportedAndNotMirrored) {
    const fs::path trophies = Common::FS::GetUserPath(Common::FS::PathType::TrophyDir);
    const fs::path long_state = trophies / (LongCommId + ".xml");
    const std::string text = "<trophyconf><trophy id=\"1\" ttype=\"B\"/></trophyconf>";
    // The state file exists before the registration, as this id has no configuration to copy one
    // from. Its trophy id is not padded, and is still found as number 1.
    ASSERT_TRUE(::Test::WriteFile(long_state, text));
    const Reports created = CreateContext(1, LabelWithLongCommId);
    ASSERT_EQ(created.at(0), 0);
    const auto context = static_cast<std::int32_t>(created.at(1));
    ASSERT_EQ(Register(context, 1), 0);
    // The trophy was found and the output reset to -1, so the refusal comes from the save itself.
    EXPECT_EQ(Unlock(1, context), (Reports{ErrorFileOpen, -1}));
    EXPECT_FALSE(LoggedContains("Trophy 1 successfully saved."));
    EXPECT_TRUE(LoggedContains("Trophy 1 could not be saved to"));
    EXPECT_EQ(::Test::ReadFile(long_state), text);
    EXPECT_EQ(TrophyUIDetail::CurrentName(), std::nullopt) << "nothing shown for a lost unlock";
    // SetUp cleans up for CommId alone, so this file would stay for the next test.
    fs::remove(long_state);
}

TEST_F(GuestTrophyUnlock, RegistrationAwardsAPlatinumWhoseSetIsComplete) {
    // The fixture's own context was registered over an empty state file and cannot register again.
    // A new user gives a new context over the same files, and with it another start-up check.
    const auto register_new = [&](std::int32_t user) {
        const Reports created = CreateContext(user, Label);
        EXPECT_EQ(created.at(0), 0);
        EXPECT_EQ(Register(static_cast<std::int32_t>(created.at(1)), 1), 0);
    };
    // Trophies 1 and 2 are linked and unlocked, which gives the 2/2 in the log line. Trophy 3 is
    // not linked and stays locked.
    WriteState({{7, "P"}, {1, "G", "pid=\"7\"", true}, {2, "B", "pid=\"7\"", true}, {3, "B"}});
    register_new(2);
    pugi::xml_document after = Load();
    EXPECT_STREQ(Element(after, 7).attribute("unlockstate").value(), "true");
    EXPECT_GT(Element(after, 7).attribute("timestamp").as_ullong(), 1700000000u);
    EXPECT_FALSE(Element(after, 3).attribute("unlockstate"));
    EXPECT_TRUE(
        LoggedContains("Unlocked platinum trophy 7 on startup (2/2 base-game trophies unlocked)"));
    EXPECT_EQ(TrophyUIDetail::CurrentName(), "N7") << "shown at once";
    TrophyUIDetail::ResetForTests();
    const std::string awarded = ::Test::ReadFile(state_file);
    register_new(3);
    // The platinum is unlocked by now, so the check has nothing to award and must not rewrite the
    // file, not even with a newer timestamp.
    EXPECT_EQ(::Test::ReadFile(state_file), awarded) << "a later registration changes nothing";

    struct Case {
        const char* name;
        std::string text;
    };
    const Case unchanged[] = {
        {"no linked trophy",
         "<trophyconf><trophy id=\"0\" ttype=\"P\"/><trophy id=\"1\" ttype=\"B\" "
         "unlockstate=\"true\"/></trophyconf>"},
        {"one linked locked",
         "<trophyconf><trophy id=\"0\" ttype=\"P\"/><trophy id=\"1\" ttype=\"B\" pid=\"0\" "
         "unlockstate=\"true\"/><trophy id=\"2\" ttype=\"B\" pid=\"0\"/></trophyconf>"},
        {"a platinum without id",
         "<trophyconf><trophy ttype=\"P\"/><trophy id=\"1\" ttype=\"B\" pid=\"0\" "
         "unlockstate=\"true\"/></trophyconf>"},
        {"no trophyconf", "<other/>"},
    };
    // The fixture has used user 1 and the lines above 2 and 3. Four more make seven contexts,
    // which stays within the limit of eight.
    std::int32_t user = 4;
    for (const Case& c : unchanged) {
        ASSERT_TRUE(::Test::WriteFile(state_file, c.text));
        register_new(user++);
        // Registration still succeeds for each of these texts, and the file has to stay the same
        // byte for byte: a check that awards nothing must not save.
        EXPECT_EQ(::Test::ReadFile(state_file), c.text) << c.name;
    }
    EXPECT_EQ(TrophyUIDetail::CurrentName(), std::nullopt);
    EXPECT_TRUE(LoggedContains("Startup platinum check found invalid trophy id -1"));
    EXPECT_TRUE(LoggedContains("Startup platinum check skipped: missing trophyconf in "));
}

// Game threads unlocking while merges of the server's answers run on others: every unlock and
// every merged trophy ends up in the file. Also the ThreadSanitizer run's test.
TEST_F(GuestTrophyUnlock, UnlocksAndMergesAtOnceLoseNothing) {
    constexpr int Unlocked = 32;
    constexpr int Merged = 32;
    std::vector<Trophy> set;
    for (int id = 0; id < Unlocked + Merged; ++id) {
        set.push_back({id, "B"});
    }
    WriteState(set);
    // Keeps pop-ups out of a test about the file. It is put back once the threads have ended.
    settings->general.trophy_popup_disabled.value = true;
    std::vector<std::thread> threads;
    for (int game = 0; game < 4; ++game) {
        threads.emplace_back([this, game] {
            // The four threads share out ids 0 to 31 in steps of four, so no two of them unlock
            // the same one. The guest is called directly because the Unlock helper also drains the
            // report list, which the threads share.
            for (int id = game; id < Unlocked; id += 4) {
                Guest<void(int, int, int)>("Unlock")(1, 1, id);
            }
        });
    }
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([this, reader] {
            // Each answer holds a few rows, some of them again and some of the game's own.
            for (int first = Unlocked + reader; first < Unlocked + Merged; first += 4) {
                // The two readers start one apart and pass rows for first and first + 2, so
                // between them they cover ids 32 to 63 once, one the even and one the odd ids. The
                // third row falls among the ids the game threads are unlocking, for instance id 4
                // when first is 36, so both sides compete for it.
                ApplyServerTrophies(state_file, {{first, 5000u + first},
                                                 {first + 2, 5000u + first + 2},
                                                 {first - Unlocked, 1}});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    settings->general.trophy_popup_disabled.value = false;
    // The reports of the four threads lie mixed in one list and say nothing by position, so they
    // are dropped and the file alone is judged.
    LoaderTest::ResetTestLib();
    pugi::xml_document after = Load();
    int marked = 0;
    for (pugi::xml_node trophy : after.child("trophyconf").children("trophy")) {
        const int id = trophy.attribute("id").as_int();
        EXPECT_TRUE(trophy.attribute("unlockstate").as_bool()) << id;
        marked += trophy.attribute("unlockstate").as_bool() ? 1 : 0;
        // Only the merged ids have a known time, 5000 plus the id. For the lower ones it depends
        // on whether the game or a merge came first, so there the unlock alone is checked.
        if (id >= Unlocked) {
            EXPECT_EQ(trophy.attribute("timestamp").as_ullong(), 5000u + id) << id;
        }
    }
    EXPECT_EQ(marked, Unlocked + Merged);
}

} // namespace
