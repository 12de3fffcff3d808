// Guest code using the signaling library: a converted executable whose functions call the
// served exports through imports bound by NID, with the game's callback run on the library's
// own thread.
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "support/logged_test.h"

namespace {

using Reports = std::vector<std::uint64_t>;

// Narrows to 32 bits and sign-extends back, so Code(0x80552701) is 0xffffffff80552701. That is the
// bit pattern a guest function returning long holds after passing on a negative 32-bit error, so
// the two compare equal.
constexpr std::uint64_t Code(std::int64_t value) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// The guest module is loaded once for the suite, and library state carries over between calls, so
// a test has to terminate what it initialises.
class GuestSignaling : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        // The version comes from the executable itself, so version-dependent behaviour, such as
        // the activation rate limit checked below, follows the build of the guest program.
        info.compiled_sdk_version =
            Common::ElfInfo::ReadCompiledSdkVersion(ORVANE_NP_SIGNALING_EXE);
        Core::Linker& linker = Core::Linker::Instance();
        Core::Loader::SymbolsResolver* const sym = &linker.GetHLESymbols();
        // Both symbol sets are registered before the module is loaded and relocated, so that its
        // imports have exports to bind to.
        LoaderTest::RegisterTestLib(sym);
        Libraries::InitHLELibs(sym);
        handle = linker.LoadHostModule(ORVANE_NP_SIGNALING_EXE);
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(linker.Relocate(linker.GetModule(handle)));
    }

    void SetUp() override {
        // A fatal failure in the suite set-up does not stop the tests from starting. The handle is
        // still negative then, and each test ends here instead of calling into a module that was
        // not loaded.
        ASSERT_GE(handle, 0);
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Info");
        LoaderTest::ResetTestLib();
    }

    template <typename Fn>
    static Fn* Guest(const char* name) {
        const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
        // ASSERT_NE cannot be used here, because it returns without a value and this function has
        // one to return.
        EXPECT_NE(address, 0u) << name;
        return reinterpret_cast<Fn*>(address);
    }
    // The reports once there are `count` of them (callbacks report from their own thread); the
    // 10 s bound is a hang guard.
    static Reports Take(std::size_t count = 0) {
        // With the default count of 0 the condition is false at once, so Take() collects only what
        // is already reported. After a timeout the shorter list is returned and the caller's
        // comparison fails.
        for (int i = 0; i < 5000 && LoaderTest::Reported().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        Reports reported = LoaderTest::Reported();
        LoaderTest::ResetTestLib();
        return reported;
    }

    static inline std::int32_t handle = -1;
};

TEST_F(GuestSignaling, EveryExportResolves) {
    const char* const names[] = {
        "sceNpSignalingActivateConnection",
        "sceNpSignalingActivateConnectionA",
        "sceNpSignalingCancelPeerNetInfo",
        "sceNpSignalingCreateContext",
        "sceNpSignalingCreateContextA",
        "sceNpSignalingDeactivateConnection",
        "sceNpSignalingDeleteContext",
        "sceNpSignalingGetConnectionFromNpId",
        "sceNpSignalingGetConnectionFromPeerAddress",
        "sceNpSignalingGetConnectionFromPeerAddressA",
        "sceNpSignalingGetConnectionInfo",
        "sceNpSignalingGetConnectionInfoA",
        "sceNpSignalingGetConnectionStatistics",
        "sceNpSignalingGetConnectionStatus",
        "sceNpSignalingGetContextOption",
        "sceNpSignalingGetLocalNetInfo",
        "sceNpSignalingGetMemoryInfo",
        "sceNpSignalingGetPeerNetInfo",
        "sceNpSignalingGetPeerNetInfoA",
        "sceNpSignalingGetPeerNetInfoResult",
        "sceNpSignalingInitialize",
        "sceNpSignalingSetContextOption",
        "sceNpSignalingTerminate",
        "sceNpSignalingTerminateConnection",
    };
    const auto& sym = Core::Linker::Instance().GetHLESymbols();
    for (const char* name : names) {
        // The lookup goes by the NID computed from the name, the same key the guest imports use.
        // EXPECT below lets one run list every name that does not resolve.
        const auto* record = sym.FindSymbol(Core::AeroLib::NidFromName(name), "libSceNpSignaling",
                                            "libSceNpSignaling");
        EXPECT_NE(record, nullptr) << name;
    }
}

TEST_F(GuestSignaling, ContextsActivationQueriesAndEvents) {
    EXPECT_EQ(Guest<long()>("Term")(), Code(0x80552701));
    ASSERT_EQ(Guest<long(unsigned long)>("Init")(0x10001), 0u);
    // 0x10001 is 65537: the requested size is logged as passed, not rounded.
    EXPECT_TRUE(LoggedContains("memorySize=65537 threadPriority=700"));
    EXPECT_EQ(Guest<long(unsigned long)>("Init")(0), Code(0x80552702));

    Guest<void()>("Contexts")();
    // Ids 1 to 8 fill the table and the ninth context is refused. The closing 0 and 3 match the
    // host test, where deleting context 3 makes that id the next one given out.
    EXPECT_EQ(Take(), (Reports{1, 2, 3, 4, 5, 6, 7, 8, Code(0x80552704), 0, 3}));

    // The game was built with a recent SDK: the 101st activation in a row is refused.
    Guest<void(int, int)>("Activate")(1, 101);
    const Reports activated = Take();
    // The size is asserted first because the lines below index the list.
    ASSERT_EQ(activated.size(), 3u);
    EXPECT_EQ(activated[0], 100u);
    EXPECT_EQ(activated[1], Code(0x8055271a));
    EXPECT_GT(activated[2], 0u);

    EXPECT_EQ(Guest<long(int)>("Invalid")(1), Code(0x80552715));
    EXPECT_TRUE(LoggedContains("rejected: reason=first_character_invalid handle_ascii='-bob"));

    Guest<void(int)>("Queries")(1);
    // 0x20000 is the same figure the host test finds in the memory information, and 0x21000001 is
    // the first request id after an initialise.
    EXPECT_EQ(Take(), (Reports{0, 1, 0, 'b', 0, 0x20000, 0, 1, 0, 0x21000001, 0}));
    EXPECT_EQ(Guest<long(int)>("End")(1), 0u);
    // These reports come from the callback on the library's thread, after End has returned, so
    // this call waits for two. The first is event 0 (DEAD), the second its error code.
    EXPECT_EQ(Take(2), (Reports{0, Code(0x80552718)}));
    EXPECT_TRUE(LoggedContains("event=0(DEAD) delay=0ms"));

    EXPECT_EQ(Guest<long()>("Term")(), 0u);
    EXPECT_TRUE(LoggedContains("cleared all state"));
}

} // namespace
