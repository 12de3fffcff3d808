// The registrations of the user-service and system-service families: every listed export is
// found by the NID of its name under each of its library names, stubs log under their own names,
// and what registration fixes for the run.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/aerolib/aerolib.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/system/systemservice.h"
#include "core/libraries/system/userservice.h"
#include "core/loader/symbols_resolver.h"
#include "support/crash_test_support.h"
#include "support/logged_test.h"

namespace {

using Core::Loader::SymbolsResolver;
using Core::Loader::SymbolType;

// Drives the two registration functions against a fresh SymbolsResolver and looks the results up
// again by NID, library and module. The expected library and name pairs come from text files, so
// the checks run both ways: listed pairs must resolve, unlisted pairs must not. Some tests go on
// to call the addresses they find and read the log for the stub's own line. The settings instance,
// the online-names flag and the compiled SDK version belong to the whole process, which is why the
// settings test puts back what it replaced and why the fatal case runs in a child process.
struct Export {
    std::string library;
    std::string name;
};

// Keeps rows in file order, repeats included, because callers compare the row count as well as the
// names. A file that cannot be opened gives an empty vector, which the caller's row-count
// assertion turns into a failure.
std::vector<Export> ReadExports(const char* file) {
    std::ifstream in{std::string{ORVANE_SOURCE_DIR} + "/tests/core/libraries/system/data/" + file};
    std::vector<Export> exports;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // Only the first two whitespace-separated fields count; whatever follows them on the line
        // is ignored.
        std::istringstream fields{line};
        Export e;
        fields >> e.library >> e.name;
        exports.push_back(e);
    }
    return exports;
}

// "Func_" names stand for their NID's value itself.
std::string NidOf(const std::string& name) {
    // Drops the five characters of the prefix and parses the rest as hexadecimal:
    // "Func_8AC6DC4168D5FEA5" becomes 0x8AC6DC4168D5FEA5 and is then encoded. The parse has to be
    // unsigned, since a value with its top bit set, like this one, does not fit a signed 64-bit
    // integer.
    if (name.starts_with("Func_")) {
        return Core::AeroLib::EncodeNid(std::stoull(name.substr(5), nullptr, 16));
    }
    return Core::AeroLib::NidFromName(name);
}

// The two counts differ because a name listed under several libraries adds a row each time but
// counts once as an export: 426 rows with 423 names means three rows repeat a name that was
// already listed.
struct Family {
    const char* file;
    const char* module;
    void (*register_lib)(SymbolsResolver*);
    std::size_t rows;
    std::size_t exports;
};

// LoggedTest supplies LoggedLine, through which the stub test reads back what a call wrote to the
// log.
class Registration : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        // The store installs its log settings source on first use; ours must come after it.
        EmulatorSettingsImpl::GetInstance();
        LoggedTest::SetUp();
    }
};

// Goes through the list twice per family. The first pass proves that each row resolves and that a
// repeated name leads to one address; the second proves that a name is absent from the family's
// other libraries.
TEST_F(Registration, EveryListedExportBindsByTheNidOfItsNameUnderEachOfItsLibraries) {
    const Family families[] = {
        {"user_service_exports.txt", "libSceUserService", Libraries::UserService::RegisterLib, 426,
         423},
        {"system_service_exports.txt", "libSceSystemService", Libraries::SystemService::RegisterLib,
         446, 439},
    };
    for (const Family& family : families) {
        SCOPED_TRACE(family.module);
        const std::vector<Export> exports = ReadExports(family.file);
        // Stops here on a missing or shortened list, because the loops below would pass without
        // checking anything if there were no rows.
        ASSERT_EQ(exports.size(), family.rows);
        SymbolsResolver sym;
        family.register_lib(&sym);
        // Catches an export that is registered but not listed, which lookups driven by the list
        // could not notice.
        EXPECT_EQ(sym.Size(), family.rows);

        std::map<std::string, std::uint64_t> address_of; // one function per name
        std::set<std::string> libraries;
        for (const Export& e : exports) {
            SCOPED_TRACE(e.library + " " + e.name);
            libraries.insert(e.library);
            const auto* record = sym.FindSymbol(NidOf(e.name), e.library, family.module);
            // Fatal rather than expected, as the record is dereferenced right below.
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->library_version, 1);
            EXPECT_EQ(record->type, SymbolType::Function);
            // The record carries no readable name, so the NID is the only way to tell which export
            // it belongs to.
            EXPECT_TRUE(record->name.empty());
            EXPECT_NE(record->virtual_address, 0u);
            // emplace keeps an existing entry, so for a repeated name the iterator points at the
            // address seen first and the next line compares the two. On a first sighting the
            // address is compared with itself and passes.
            const auto [it, first] = address_of.emplace(e.name, record->virtual_address);
            EXPECT_EQ(it->second, record->virtual_address) << "registered twice, bound apart";
            // Under no other module name.
            EXPECT_EQ(sym.FindSymbol(NidOf(e.name), e.library, "libSceOther"), nullptr);
        }
        EXPECT_EQ(address_of.size(), family.exports);
        // Named exports hash their names; the value a "Func_" name carries is its NID as well.
        EXPECT_EQ(NidOf("Func_C8E899ABEF7F64C4"),
                  Core::AeroLib::NidFromName("Func_C8E899ABEF7F64C4"));
        // Tries each name against each library seen in the first pass. It can only start once that
        // pass is over, since the set of libraries is complete only then.
        for (const Export& e : exports) {
            for (const std::string& library : libraries) {
                // Name and library must match in the same row; a name that is listed under two
                // libraries is skipped for both and tested against the rest.
                const bool listed =
                    std::any_of(exports.begin(), exports.end(), [&](const Export& o) {
                        return o.name == e.name && o.library == library;
                    });
                if (!listed) {
                    EXPECT_EQ(sym.FindSymbol(NidOf(e.name), library, family.module), nullptr)
                        << e.name << " under " << library;
                }
            }
        }
    }
}

// The NIDs in the user-service table are literals, so these lookups hold without the name hashing
// that NidOf relies on.
TEST_F(Registration, ExportsTheGameKnowsByNid) {
    SymbolsResolver sym;
    Libraries::UserService::RegisterLib(&sym);
    Libraries::SystemService::RegisterLib(&sym);
    const std::pair<const char*, const char*> user_service[] = {
        {"yH17Q6NWtVg", "libSceUserService"},
        {"CdWp0oHWGr0", "libSceUserService"},
        {"fPhymKNvK-A", "libSceUserService"},
        {"lUoqwTQu4Go", "libSceUserService"},
        {"1xxcMiGu2fo", "libSceUserService"},
        {"j3YMu1MVNNo", "libSceUserService"},
        {"Psl9mfs3duM", "libSceUserServiceForShellCore"},
        {"CydP+QtA0KI", "libSceUserServiceForShellCore"},
        {"isbcQWjV-qU", "libSceUserService"},
        {"pr3J39r9ArQ", "libSceUserService"},
        {"u5SR3+a0lTw", "libSceUserService"},
        {"0rgUYD57RHc", "libSceUserService"},
    };
    // The module stays the same even for rows of another library: library and module are separate
    // parts of the key, and one module serves several libraries.
    for (const auto& [nid, library] : user_service) {
        EXPECT_NE(sym.FindSymbol(nid, library, "libSceUserService"), nullptr) << nid;
    }
    // The shell-core pair exists under its own library only.
    EXPECT_EQ(sym.FindSymbol("Psl9mfs3duM", "libSceUserService", "libSceUserService"), nullptr);
    const auto* toolkit =
        sym.FindSymbol("wuI7c7UNk0A", "libSceUserServiceForNpToolkit", "libSceUserService");
    const auto* plain = sym.FindSymbol("wuI7c7UNk0A", "libSceUserService", "libSceUserService");
    ASSERT_NE(toolkit, nullptr);
    ASSERT_NE(plain, nullptr);
    // Two records, one function: the library a game imports from must not change which code it
    // reaches.
    EXPECT_EQ(toolkit->virtual_address, plain->virtual_address);
    EXPECT_EQ(
        sym.FindSymbol("5EiQCnL2G1Y", "libSceUserServiceRegisteredUserIdList", "libSceUserService")
            ->virtual_address,
        sym.FindSymbol("5EiQCnL2G1Y", "libSceUserService", "libSceUserService")->virtual_address);

    const std::string browser = Core::AeroLib::NidFromName("sceSystemServiceLaunchWebBrowser");
    const auto* in_main = sym.FindSymbol(browser, "libSceSystemService", "libSceSystemService");
    const auto* in_sub =
        sym.FindSymbol(browser, "libSceSystemServiceWebBrowser", "libSceSystemService");
    ASSERT_NE(in_main, nullptr);
    ASSERT_NE(in_sub, nullptr);
    EXPECT_EQ(in_main->virtual_address, in_sub->virtual_address);
    // The real exports are the ones the header offers.
    const std::string param = Core::AeroLib::NidFromName("sceSystemServiceParamGetInt");
    // Comparing with the address of the declared function proves that the implementation is bound,
    // and not a stub which would resolve just as well.
    EXPECT_EQ(
        sym.FindSymbol(param, "libSceSystemService", "libSceSystemService")->virtual_address,
        reinterpret_cast<std::uint64_t>(&Libraries::SystemService::sceSystemServiceParamGetInt));
    EXPECT_EQ(
        sym.FindSymbol("CdWp0oHWGr0", "libSceUserService", "libSceUserService")->virtual_address,
        reinterpret_cast<std::uint64_t>(&Libraries::UserService::sceUserServiceGetInitialUser));
}

// Calls the registered addresses directly from the host, then checks the return value, the name in
// the message and the log class and level at the start of the line.
TEST_F(Registration, StubsLogUnderTheirOwnNamesAndInitializeIsADummy) {
    SymbolsResolver sym;
    Libraries::UserService::RegisterLib(&sym);
    Libraries::SystemService::RegisterLib(&sym);
    struct Case {
        const char* name;
        const char* library;
        const char* module;
        const char* line_start;
        const char* text;
    };
    const Case cases[] = {
        {"sceUserServiceGetUserStatus", "libSceUserService", "libSceUserService",
         "[Lib.UserService] <Error>", "(STUBBED) called"},
        {"sceUserServiceLogin", "libSceUserService", "libSceUserService",
         "[Lib.UserService] <Error>", "(STUBBED) called"},
        {"sceUserServiceInitialize", "libSceUserService", "libSceUserService",
         "[Lib.UserService] <Warning>", "(dummy) called"},
        {"sceShellCoreUtilGetRegion", "libSceShellCoreUtil", "libSceSystemService",
         "[Lib.SystemService] <Error>", "(STUBBED) called"},
        {"sceAppMessagingSendMsg", "libSceAppMessaging", "libSceSystemService",
         "[Lib.SystemService] <Error>", "(STUBBED) called"},
    };
    // Taken before the calls so that events left in the queue by earlier tests do not disturb the
    // comparison at the end.
    const std::size_t events_before = Libraries::UserService::QueuedUserServiceEvents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* record = sym.FindSymbol(NidOf(c.name), c.library, c.module);
        ASSERT_NE(record, nullptr);
        // One signature serves all the cases, because the result is expected to be 0 whatever the
        // argument, tried here with 1000 and 0.
        const auto call = reinterpret_cast<std::int32_t (*)(std::int64_t)>(record->virtual_address);
        EXPECT_EQ(call(1000), 0);
        EXPECT_EQ(call(0), 0);
        const std::string line = LoggedLine(std::string(c.name) + ": " + c.text);
        // rfind with position 0 can only match at the very start, so this is a prefix test;
        // anything else gives npos.
        EXPECT_EQ(line.rfind(c.line_start, 0), 0u) << line;
    }
    // A login stub logs nobody in.
    EXPECT_EQ(Libraries::UserService::QueuedUserServiceEvents(), events_before);
}

// Registers once per case and compares the flag with the setting in effect. In Normal mode a game
// value overrides the user's (user true, game false gives false), Global ignores the game value,
// Clean gives false though both are true, and the switch-off for the run beats a user value of
// true.
TEST_F(Registration, OnlineNamesFollowTheNetworkSettingOnceForTheRun) {
    struct Case {
        ConfigMode mode;
        bool user_value;
        std::optional<bool> game_value;
        bool off_for_run;
        bool expected;
    };
    const Case cases[] = {
        {ConfigMode::Normal, false, std::nullopt, false, false},
        {ConfigMode::Normal, true, std::nullopt, false, true},
        {ConfigMode::Normal, true, std::nullopt, true, false},
        {ConfigMode::Normal, true, false, false, false},
        {ConfigMode::Normal, false, true, false, true},
        {ConfigMode::Global, false, true, false, false},
        {ConfigMode::Clean, true, true, false, false},
    };
    const auto saved = EmulatorSettingsImpl::GetInstance();
    for (const Case& c : cases) {
        // A new object per case keeps a game value set in one case from deciding the next.
        auto settings = std::make_shared<EmulatorSettingsImpl>();
        settings->config_mode = c.mode;
        settings->network.vos_net_enabled.value = c.user_value;
        // Without a game value the field stays unset, which is different from being set to false:
        // only then does the user's value decide.
        if (c.game_value) {
            settings->network.vos_net_enabled.game_specific_value = *c.game_value;
        }
        settings->vosnet_disabled_this_run = c.off_for_run;
        EmulatorSettingsImpl::SetInstance(settings);
        SymbolsResolver sym;
        // Registration is what reads the setting and writes the flag, so the instance under test
        // has to be installed before this call.
        Libraries::UserService::RegisterLib(&sym);
        EXPECT_EQ(Libraries::UserService::online_names_enabled, c.expected)
            << static_cast<int>(c.mode) << " " << c.user_value << " " << c.off_for_run;
        // A later switch-off leaves it as registration found it.
        settings->vosnet_disabled_this_run = !c.off_for_run;
        // Both inputs are now reversed, yet the flag must not move: it holds what registration
        // computed and does not follow the live setting.
        settings->network.vos_net_enabled.value = !c.user_value;
        EXPECT_EQ(Libraries::UserService::online_names_enabled, c.expected);
    }
    EmulatorSettingsImpl::SetInstance(saved);
    // Restoring the settings does not recompute the flag, so it is cleared by hand for the tests
    // that follow.
    Libraries::UserService::online_names_enabled = false;
}

// Fails without writing through its pointer, so a caller that ignored the status would go on with
// whatever its variable held.
std::int32_t FailingReader(std::uint32_t*) {
    return static_cast<std::int32_t>(0x80020016u);
}

TEST(CompiledSdkVersion, ComesFromTheRunningGameAndAFailedReadIsFatal) {
    // Starts at a value other than the expected one, so that a call which returned 0 without
    // writing would show.
    std::uint32_t version = 7;
    Common::ElfInfo::Instance().compiled_sdk_version = 0x04508101;
    EXPECT_EQ(Libraries::Kernel::sceKernelGetCompiledSdkVersion(&version), 0);
    EXPECT_EQ(version, 0x04508101u);
    EXPECT_EQ(Libraries::Kernel::sceKernelGetCompiledSdkVersion(nullptr),
              static_cast<std::int32_t>(0x80020016u));
    ::Test::TempDir logs;
    // The statement runs in a child process, since the failed read ends in SIGTRAP. Core dumps and
    // logging are set up inside it so that they affect only the child, and the version stored in
    // this process is left alone.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(logs.path());
            Libraries::SystemService::StoreCompiledSdkVersion(&FailingReader);
        },
        testing::KilledBySignal(SIGTRAP), "");
    // Read after the child has died, which also proves that the assertion message reached the file
    // before the signal ended the process.
    EXPECT_THAT(::Test::ReadFile(logs / "log.txt"),
                testing::HasSubstr("Assertion Failed!\nFailed to retrieve SDK version"));
}

} // namespace
