// The small libraries that answer with fixed results: every export registered under each of its
// library names and reachable by NID, their answers, their log lines, and the records they clear
// with the bytes around them untouched.
#include <array>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/libraries/disc_map/disc_map.h"
#include "core/libraries/game_live_streaming/game_live_streaming.h"
#include "core/libraries/remote_play/remote_play.h"
#include "core/libraries/rtc/rtc.h"
#include "core/libraries/rudp/rudp.h"
#include "core/libraries/share_play/share_play.h"
#include "core/libraries/share_utility/share_utility.h"
#include "core/loader/symbols_resolver.h"
#include "support/logged_test.h"

namespace {

// One row of the tables below. Both views point at string literals, so rows can be copied or
// viewed through a span without owning anything. The `nid` is the lookup key, and `name` serves
// for failure messages, log matching and the NID check.
struct Export {
    std::string_view name;
    std::string_view nid;
};

// Each row here is one record in the resolver, so the 34 rows must agree with the record count
// passed for this library. Adding an export means changing both.
const Export kRudp[] = {
    {"sceRudpAccept", "uQiK7fjU6y8"},
    {"sceRudpActivate", "J-6d0WTjzMc"},
    {"sceRudpBind", "l4SLBpKUDK4"},
    {"sceRudpCreateContext", "CAbbX6BuQZ0"},
    {"sceRudpEnableInternalIOThread", "6PBNpsgyaxw"},
    {"sceRudpEnableInternalIOThread2", "fJ51weR1WAI"},
    {"sceRudpEnd", "3hBvwqEwqj8"},
    {"sceRudpFlush", "Ms0cLK8sTtE"},
    {"sceRudpGetContextStatus", "wIJsiqY+BMk"},
    {"sceRudpGetLocalInfo", "2G7-vVz9SIg"},
    {"sceRudpGetMaxSegmentSize", "vfrL8gPlm2Y"},
    {"sceRudpGetNumberOfPacketsToRead", "Px0miD2LuW0"},
    {"sceRudpGetOption", "mCQIhSmCP6o"},
    {"sceRudpGetRemoteInfo", "Qignjmfgha0"},
    {"sceRudpGetSizeReadable", "sAZqO2+5Qqo"},
    {"sceRudpGetSizeWritable", "fRc1ahQppR4"},
    {"sceRudpGetStatus", "i3STzxuwPx0"},
    {"sceRudpInit", "amuBfI-AQc4"},
    {"sceRudpInitiate", "szEVu+edXV4"},
    {"sceRudpListen", "tYVWcWDnctE"},
    {"sceRudpNetFlush", "+BJ9svDmjYs"},
    {"sceRudpNetReceived", "vPzJldDSxXc"},
    {"sceRudpPollCancel", "yzeXuww-UWg"},
    {"sceRudpPollControl", "haMpc7TFx0A"},
    {"sceRudpPollCreate", "MVbmLASjn5M"},
    {"sceRudpPollDestroy", "LjwbHpEeW0A"},
    {"sceRudpPollWait", "M6ggviwXpLs"},
    {"sceRudpProcessEvents", "9U9m1YH0ScQ"},
    {"sceRudpRead", "rZqWV3eXgOA"},
    {"sceRudpSetEventHandler", "SUEVes8gvmw"},
    {"sceRudpSetMaxSegmentSize", "beAsSTVWVPQ"},
    {"sceRudpSetOption", "0yzYdZf0IwE"},
    {"sceRudpTerminate", "OMYRTU0uc4w"},
    {"sceRudpWrite", "KaPL3fbTLCA"},
};

// Three of the five rows have `Func_` names, which are looked up by NID but skip the name-to-NID
// comparison. The table is not part of the log-and-answer loop, because these functions answer
// with an error value and are called directly instead.
const Export kDiscMap[] = {
    {"sceDiscMapGetPackageSize", "fl1eoDnwQ4s"}, {"sceDiscMapIsRequestOnHDD", "lbQKqsERhtE"},
    {"Func_7C980FFB0AA27E7A", "fJgP+wqifno"},    {"Func_8A828CAEE7EDD5E9", "ioKMruft1ek"},
    {"Func_E7EBCE96E92F91F8", "5+vOlukvkfg"},
};

// Row order matters: the first two rows are the debug broadcast pair, which is served under other
// library names than the rest. The tests split the table at index 2, so a new row belongs after
// them unless it is served like that pair.
const Export kLiveStreaming[] = {
    {"sceGameLiveStreamingStartDebugBroadcast", "caqgDl+V9qA"},
    {"sceGameLiveStreamingStopDebugBroadcast", "0i8Lrllxwow"},
    {"sceGameLiveStreamingApplySocialFeedbackMessageFilter", "NqkTzemliC0"},
    {"sceGameLiveStreamingCheckCallback", "PC4jq87+YQI"},
    {"sceGameLiveStreamingClearPresetSocialFeedbackCommands", "FcHBfHjFXkA"},
    {"sceGameLiveStreamingClearSocialFeedbackMessages", "lZ2Sd0uEvpo"},
    {"sceGameLiveStreamingClearSpoilerTag", "6c2zGtThFww"},
    {"sceGameLiveStreamingEnableLiveStreaming", "dWM80AX39o4"},
    {"sceGameLiveStreamingEnableSocialFeedback", "wBOQWjbWMfU"},
    {"sceGameLiveStreamingGetCurrentBroadcastScreenLayout", "aRSQNqbats4"},
    {"sceGameLiveStreamingGetCurrentStatus", "CoPMx369EqM"},
    {"sceGameLiveStreamingGetCurrentStatus2", "lK8dLBNp9OE"},
    {"sceGameLiveStreamingGetProgramInfo", "OIIm19xu+NM"},
    {"sceGameLiveStreamingGetSocialFeedbackMessages", "PMx7N4WqNdo"},
    {"sceGameLiveStreamingGetSocialFeedbackMessagesCount", "yeQKjHETi40"},
    {"sceGameLiveStreamingInitialize", "kvYEw2lBndk"},
    {"sceGameLiveStreamingLaunchLiveViewer", "ysWfX5PPbfc"},
    {"sceGameLiveStreamingLaunchLiveViewerA", "cvRCb7DTAig"},
    {"sceGameLiveStreamingPermitLiveStreaming", "K0QxEbD7q+c"},
    {"sceGameLiveStreamingPermitServerSideRecording", "-EHnU68gExU"},
    {"sceGameLiveStreamingPostSocialMessage", "hggKhPySVgI"},
    {"sceGameLiveStreamingRegisterCallback", "nFP8qT9YXbo"},
    {"sceGameLiveStreamingScreenCloseSeparateMode", "b5RaMD2J0So"},
    {"sceGameLiveStreamingScreenConfigureSeparateMode", "hBdd8n6kuvE"},
    {"sceGameLiveStreamingScreenInitialize", "uhCmn81s-mU"},
    {"sceGameLiveStreamingScreenInitializeSeparateModeParameter", "fo5B8RUaBxQ"},
    {"sceGameLiveStreamingScreenOpenSeparateMode", "iorzW0pKOiA"},
    {"sceGameLiveStreamingScreenSetMode", "gDSvt78H3Oo"},
    {"sceGameLiveStreamingScreenTerminate", "HE93dr-5rx4"},
    {"sceGameLiveStreamingSetCameraFrameSetting", "3PSiwAzFISE"},
    {"sceGameLiveStreamingSetDefaultServiceProviderPermission", "TwuUzTKKeek"},
    {"sceGameLiveStreamingSetGuardAreas", "Gw6S4oqlY7E"},
    {"sceGameLiveStreamingSetInvitationSessionId", "QmQYwQ7OTJI"},
    {"sceGameLiveStreamingSetLinkCommentPreset", "Sb5bAXyUt5c"},
    {"sceGameLiveStreamingSetMaxBitrate", "q-kxuaF7URU"},
    {"sceGameLiveStreamingSetMetadata", "hUY-mSOyGL0"},
    {"sceGameLiveStreamingSetPresetSocialFeedbackCommands", "ycodiP2I0xo"},
    {"sceGameLiveStreamingSetPresetSocialFeedbackCommandsDescription", "x6deXUpQbBo"},
    {"sceGameLiveStreamingSetServiceProviderPermission", "mCoz3k3zPmA"},
    {"sceGameLiveStreamingSetSpoilerTag", "ZuX+zzz2DkA"},
    {"sceGameLiveStreamingSetStandbyScreenResource", "MLvYI86FFAo"},
    {"sceGameLiveStreamingStartGenerateStandbyScreenResource", "y0KkAydy9xE"},
    {"sceGameLiveStreamingStartSocialFeedbackMessageFiltering", "Y1WxX7dPMCw"},
    {"sceGameLiveStreamingStopGenerateStandbyScreenResource", "D7dg5QJ4FlE"},
    {"sceGameLiveStreamingStopSocialFeedbackMessageFiltering", "bYuGUBuIsaY"},
    {"sceGameLiveStreamingTerminate", "9yK6Fk8mKOQ"},
    {"sceGameLiveStreamingUnregisterCallback", "5XHaH3kL+bA"},
};

// The 42 rows match the 42 records expected, as this library is served under one name only.
// `sceRemoteplayGetConnectionStatus` takes arguments and is therefore left out of the loop that
// calls the rows without any.
const Export kRemoteplay[] = {
    {"sceRemoteplayApprove", "xQeIryTX7dY"},
    {"sceRemoteplayChangeEnterKey", "IYZ+Mu+8tPo"},
    {"sceRemoteplayClearAllRegistData", "ZYUsJtcAnqA"},
    {"sceRemoteplayClearConnectHistory", "cCheyCbF7qw"},
    {"sceRemoteplayConfirmDeviceRegist", "tPYT-kGbZh8"},
    {"sceRemoteplayDisconnect", "6Lg4BNleJWc"},
    {"sceRemoteplayGeneratePinCode", "j98LdSGy4eY"},
    {"sceRemoteplayGetApMode", "L+cL-M-DP3w"},
    {"sceRemoteplayGetConnectHistory", "g4K51cY+PEw"},
    {"sceRemoteplayGetConnectionStatus", "g3PNjYKWqnQ"},
    {"sceRemoteplayGetConnectUserId", "3eBNV9A0BUM"},
    {"sceRemoteplayGetMbusDeviceInfo", "ufesWMVX6iU"},
    {"sceRemoteplayGetOperationStatus", "DxU4JGh4S2k"},
    {"sceRemoteplayGetRemoteplayStatus", "n5OxFJEvPlc"},
    {"sceRemoteplayGetRpMode", "Cekhs6LSHC0"},
    {"sceRemoteplayImeClose", "ig1ocbR7Ptw"},
    {"sceRemoteplayImeFilterResult", "gV9-8cJPM3I"},
    {"sceRemoteplayImeGetEvent", "cMk57DZXe6c"},
    {"sceRemoteplayImeNotify", "-gwkQpOCl68"},
    {"sceRemoteplayImeNotifyEventResult", "58v9tSlRxc8"},
    {"sceRemoteplayImeOpen", "C3r2zT5ebMg"},
    {"sceRemoteplayImeSetCaret", "oB730zwoz0s"},
    {"sceRemoteplayImeSetText", "rOTg1Nljp8w"},
    {"sceRemoteplayInitialize", "k1SwgkMSOM8"},
    {"sceRemoteplayIsRemoteOskReady", "R8RZC1ZIkzU"},
    {"sceRemoteplayIsRemotePlaying", "uYhiELUtLgA"},
    {"sceRemoteplayNotifyMbusDeviceRegistComplete", "d-BBSEq1nfc"},
    {"sceRemoteplayNotifyNpPushWakeup", "Yytq7NE38R8"},
    {"sceRemoteplayNotifyPinCodeError", "Wg-w8xjMZA4"},
    {"sceRemoteplayNotifyUserDelete", "yheulqylKwI"},
    {"sceRemoteplayPrintAllRegistData", "t5ZvUiZ1hpE"},
    {"sceRemoteplayProhibit", "mrNh78tBpmg"},
    {"sceRemoteplayProhibitStreaming", "7QLrixwVHcU"},
    {"sceRemoteplayServerLock", "-ThIlThsN80"},
    {"sceRemoteplayServerUnLock", "0Z-Pm5rZJOI"},
    {"sceRemoteplaySetApMode", "xSrhtSLIjOc"},
    {"sceRemoteplaySetLogLevel", "5-2agAeaE+c"},
    {"sceRemoteplaySetProhibition", "Rf0XMVR7xPw"},
    {"sceRemoteplaySetProhibitionForVsh", "n4l3FTZtNQM"},
    {"sceRemoteplaySetRpMode", "-BPcEQ1w8xc"},
    {"sceRemoteplayTerminate", "BOwybKVa3Do"},
    {"Func_1D5EE365ED5FADB3", "HV7jZe1frbM"},
};

// There are 24 rows but 25 records, because `sceSharePlayGetCurrentConnectionInfo` is registered a
// second time under the Compat library name.
const Export kSharePlay[] = {
    {"sceSharePlayCrashDaemon", "ggnCfalLU-8"},
    {"sceSharePlayGetCurrentConnectionInfo", "OOrLKB0bSDs"},
    {"sceSharePlayGetCurrentConnectionInfoA", "+MCXJlWdi+s"},
    {"sceSharePlayGetCurrentInfo", "vUMkWXQff3w"},
    {"sceSharePlayGetEvent", "Md7Mdkr8LBc"},
    {"sceSharePlayInitialize", "isruqthpYcw"},
    {"sceSharePlayNotifyDialogOpen", "9zwJpai7jGc"},
    {"sceSharePlayNotifyForceCloseForCdlg", "VUW2V9cUTP4"},
    {"sceSharePlayNotifyOpenQuickMenu", "XL0WwUJoQPg"},
    {"sceSharePlayResumeScreenForCdlg", "6-1fKaa5HlY"},
    {"sceSharePlayServerLock", "U28jAuLHj6c"},
    {"sceSharePlayServerUnLock", "3Oaux9ITEtY"},
    {"sceSharePlaySetMode", "QZy+KmyqKPU"},
    {"sceSharePlaySetProhibition", "co2NCj--pnc"},
    {"sceSharePlaySetProhibitionModeWithAppId", "KADsbjNCgPo"},
    {"sceSharePlayStartStandby", "-F6NddfUsa4"},
    {"sceSharePlayStartStreaming", "rWVNHNnEx6g"},
    {"sceSharePlayStopStandby", "zEDkUWLVwFI"},
    {"sceSharePlayStopStreaming", "aGlema+JxUU"},
    {"sceSharePlayTerminate", "UaLjloJinow"},
    {"Func_2E93C0EA6A6B67C4", "LpPA6mprZ8Q"},
    {"Func_C1C236728D88E177", "wcI2co2I4Xc"},
    {"Func_E9E80C474781F115", "6egMR0eB8RU"},
    {"Func_F3DD6199DA15ED44", "891hmdoV7UQ"},
};

// These four log plain "called" without the "(STUBBED)" mark, so the answers test gives this table
// its own message.
const Export kShareUtility[] = {
    {"sceShareUtilityInitialize", "Jlv-lYxEnvM"},
    {"sceShareUtilityTerminate", "DUWhxkyVPj4"},
    {"sceShareUtilityOpenShareMenu", "Lqp4EDIRXSo"},
    {"sceShareUtilityOpenShareMenuDefault", "8hZ2EEl2Tto"},
};

using Stub = std::int32_t (*)();

// Registers one library and checks each export under `library`: found, and the project's NID of
// its name where it has one.
void ExpectRegistered(void (*register_lib)(Core::Loader::SymbolsResolver*), std::string_view module,
                      std::string_view library, std::span<const Export> exports,
                      std::size_t records) {
    // A fresh resolver for each call keeps the count below limited to what this one registration
    // added.
    Core::Loader::SymbolsResolver sym;
    register_lib(&sym);
    // `records` counts the whole registration under all its library names, not the rows in
    // `exports`, so the two can differ. A surplus or missing record shows up here even when each
    // listed export is found.
    EXPECT_EQ(sym.Size(), records) << module;
    for (const Export& e : exports) {
        // The checks are non-fatal, so one run reports each export that is missing instead of
        // stopping at the first.
        EXPECT_NE(sym.FindSymbol(e.nid, library, module), nullptr) << e.name;
        // A `Func_` name is not compared, so for those rows only the lookup above tests the NID
        // text.
        if (!e.name.starts_with("Func_")) {
            EXPECT_EQ(Core::AeroLib::NidFromName(e.name), e.nid) << e.name;
        }
    }
}

// Registers into a temporary resolver and copies the address out before the resolver and its
// records go away. An absent export gives 0, which callers use both to test for absence and as a
// null function pointer.
std::uint64_t Address(void (*register_lib)(Core::Loader::SymbolsResolver*), std::string_view nid,
                      std::string_view library, std::string_view module) {
    Core::Loader::SymbolsResolver sym;
    register_lib(&sym);
    const auto* record = sym.FindSymbol(nid, library, module);
    return record == nullptr ? 0 : record->virtual_address;
}

TEST(MinorLibraries, EveryExportResolvesUnderTheLibraryNamesItIsServedBy) {
    using namespace Libraries;
    ExpectRegistered(Rudp::RegisterLib, "libSceRudp", "libSceRudp", kRudp, 34);
    ExpectRegistered(DiscMap::RegisterLib, "libSceDiscMap", "libSceDiscMap", kDiscMap, 5);
    ExpectRegistered(Remoteplay::RegisterLib, "libSceRemoteplay", "libSceRemoteplay", kRemoteplay,
                     42);
    ExpectRegistered(SharePlay::RegisterLib, "libSceSharePlay", "libSceSharePlay", kSharePlay, 25);
    ExpectRegistered(ShareUtility::RegisterLib, "libSceShareUtility", "libSceShareUtility",
                     kShareUtility, 4);
    // These spans cut the table at index 2: `debug` holds the first two rows and `rest` the other
    // 45 of 47.
    const std::span<const Export> debug{kLiveStreaming, 2};
    const std::span<const Export> rest{kLiveStreaming + 2, std::size(kLiveStreaming) - 2};
    // The 51 records are 45 for `rest`, plus 2 debug exports under 2 library names (4), plus 2
    // Compat entries. The same total is expected in the loop below, since each call registers the
    // complete library again.
    ExpectRegistered(GameLiveStreaming::RegisterLib, "libSceGameLiveStreaming",
                     "libSceGameLiveStreaming", rest, 51);
    for (const char* library :
         {"libSceGameLiveStreaming_debug", "libSceGameLiveStreaming_direct_streaming"}) {
        ExpectRegistered(GameLiveStreaming::RegisterLib, "libSceGameLiveStreaming", library, debug,
                         51);
    }
    // The debug pair must stay out of the main library name. An address of 0 means the lookup
    // found no record.
    for (const Export& e : debug) {
        EXPECT_EQ(Address(GameLiveStreaming::RegisterLib, e.nid, "libSceGameLiveStreaming",
                          "libSceGameLiveStreaming"),
                  0u)
            << e.name;
    }
    // These two exports are served under a Compat name as well, and both names must lead to the
    // same function. Both belong to `rest`, so their presence under the main name was checked
    // above; without that, two absent records would also compare equal as 0.
    for (const char* nid : {"CoPMx369EqM", "ysWfX5PPbfc"}) {
        EXPECT_EQ(Address(GameLiveStreaming::RegisterLib, nid, "libSceGameLiveStreamingCompat",
                          "libSceGameLiveStreaming"),
                  Address(GameLiveStreaming::RegisterLib, nid, "libSceGameLiveStreaming",
                          "libSceGameLiveStreaming"));
    }
    // Only the variant without the `A` suffix has a Compat entry, the 25th record of this library.
    // The next check makes sure the `A` variant was not added beside it.
    EXPECT_NE(
        Address(SharePlay::RegisterLib, "OOrLKB0bSDs", "libSceSharePlayCompat", "libSceSharePlay"),
        0u);
    EXPECT_EQ(
        Address(SharePlay::RegisterLib, "+MCXJlWdi+s", "libSceSharePlayCompat", "libSceSharePlay"),
        0u);
    // The clock library's 47 exports.
    Core::Loader::SymbolsResolver rtc;
    Rtc::RegisterLib(&rtc);
    EXPECT_EQ(rtc.Size(), 47u);
    // The NID is computed from the name here instead of being read from a table, so this one
    // lookup covers both the hashing and the registration.
    EXPECT_NE(rtc.FindSymbol(Core::AeroLib::NidFromName("sceRtcGetCurrentTick"), "libSceRtc",
                             "libSceRtc"),
              nullptr);
}

// Adds nothing to `LoggedTest`; it gives these tests a suite name and the `LoggedCount` and
// `LoggedContains` helpers they use to inspect log output.
class MinorAnswers : public Test::LoggedTest {};

TEST_F(MinorAnswers, StubsLogOnceAndAnswerTheirFixedResults) {
    using namespace Libraries;
    // One entry per library whose exports share an answer and a message. `name` is used as both
    // library and module name in the lookup, so `exports` may hold only rows served under that
    // main name.
    struct Library {
        void (*register_lib)(Core::Loader::SymbolsResolver*);
        const char* name;
        std::span<const Export> exports;
        std::int32_t answer;
        const char* message;
    };
    const Library libraries[] = {
        {Rudp::RegisterLib, "libSceRudp", kRudp, 0, "(STUBBED) called"},
        {Remoteplay::RegisterLib, "libSceRemoteplay", kRemoteplay, 0, "(STUBBED) called"},
        {SharePlay::RegisterLib, "libSceSharePlay", kSharePlay, 0, "(STUBBED) called"},
        {GameLiveStreaming::RegisterLib, "libSceGameLiveStreaming",
         std::span<const Export>{kLiveStreaming + 2, std::size(kLiveStreaming) - 2}, 0,
         "(STUBBED) called"},
        {ShareUtility::RegisterLib, "libSceShareUtility", kShareUtility, 0, "called"},
    };
    // These exports take a pointer to a result record, so they cannot be called through the
    // argument-free `Stub` type. The next test calls them directly with real buffers.
    const std::set<std::string_view> special{
        "sceRemoteplayGetConnectionStatus", "sceSharePlayGetCurrentConnectionInfo",
        "sceSharePlayGetCurrentConnectionInfoA", "sceGameLiveStreamingGetCurrentStatus"};
    for (const Library& library : libraries) {
        for (const Export& e : library.exports) {
            if (special.count(e.name) != 0) {
                continue;
            }
            // Calls go through the registered address rather than the C++ symbol, which also
            // proves that the NID leads to the function with the matching name in its log line.
            const auto stub = reinterpret_cast<Stub>(
                Address(library.register_lib, e.nid, library.name, library.name));
            // Fatal on purpose, since the next line would otherwise call through a null pointer.
            ASSERT_NE(stub, nullptr) << e.name;
            EXPECT_EQ(stub(), library.answer) << e.name;
            // The colon closes the name, so a line from `sceRudpEnableInternalIOThread2` is not
            // counted for `sceRudpEnableInternalIOThread`.
            EXPECT_EQ(LoggedCount(std::string(e.name) + ": " + library.message), 1u) << e.name;
        }
    }
    // The fifth disc map function takes six arguments and does not fit this list; the records test
    // covers it. Each one here is called twice to show that the answer does not change after the
    // first call.
    for (auto* stub : {DiscMap::sceDiscMapGetPackageSize, DiscMap::sceDiscMapIsRequestOnHDD,
                       DiscMap::Func_8A828CAEE7EDD5E9, DiscMap::Func_E7EBCE96E92F91F8}) {
        // The constant is above the largest `int32_t`, so it is cast to the signed type the
        // functions return and compares as a negative number.
        EXPECT_EQ(stub(), static_cast<std::int32_t>(0x81100004));
        EXPECT_EQ(stub(), static_cast<std::int32_t>(0x81100004));
    }
    EXPECT_FALSE(LoggedContains("sceDiscMap"));
}

TEST_F(MinorAnswers, RecordsAreClearedWithTheBytesAroundThemKept) {
    using namespace Libraries;
    // The largest record is 72 bytes and starts at offset 4, ending at 76, so 80 bytes leave 4
    // guard bytes on each side.
    std::array<std::uint8_t, 80> bytes;
    // True only if exactly the bytes in [from, from + size) are 0 and all others still hold 0xFF,
    // so clearing too little and clearing too much both fail. With `cleared(4, 56)`, bytes 4 to 59
    // must be 0, while 0 to 3 and 60 to 79 must be untouched. The capture is by reference, so it
    // reads the buffer as it is at each call.
    const auto cleared = [&bytes](std::size_t from, std::size_t size) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const bool inside = i >= from && i < from + size;
            if (bytes[i] != (inside ? 0 : 0xFF)) {
                return false;
            }
        }
        return true;
    };

    bytes.fill(0xFF);
    EXPECT_EQ(SharePlay::sceSharePlayGetCurrentConnectionInfo(
                  reinterpret_cast<SharePlay::OrbisSharePlayConnectionInfo*>(bytes.data() + 4)),
              0);
    EXPECT_TRUE(cleared(4, 56));
    // The buffer is refilled before each call; zeros left by the previous one would otherwise pass
    // as freshly cleared bytes.
    bytes.fill(0xFF);
    EXPECT_EQ(SharePlay::sceSharePlayGetCurrentConnectionInfoA(
                  reinterpret_cast<SharePlay::OrbisSharePlayConnectionInfoA*>(bytes.data() + 4)),
              0);
    // The `A` record is 16 bytes larger than the plain one: 72 bytes, from 4 to 75.
    EXPECT_TRUE(cleared(4, 72));
    // Still 1 although the `A` variant has also run, because its name differs before the colon.
    EXPECT_EQ(LoggedCount("sceSharePlayGetCurrentConnectionInfo: (STUBBED) called"), 1u);
    // A null record is refused with an error instead of being ignored, unlike the remote play and
    // disc map functions further down.
    EXPECT_EQ(SharePlay::sceSharePlayGetCurrentConnectionInfo(nullptr),
              static_cast<std::int32_t>(0x810E0001));
    EXPECT_EQ(SharePlay::sceSharePlayGetCurrentConnectionInfoA(nullptr),
              static_cast<std::int32_t>(0x810E0001));
    // The count stays at 1 after the null call, so the refusal returns without writing the stub
    // line.
    EXPECT_EQ(LoggedCount("sceSharePlayGetCurrentConnectionInfoA: (STUBBED) called"), 1u);

    bytes.fill(0xFF);
    EXPECT_EQ(
        GameLiveStreaming::sceGameLiveStreamingGetCurrentStatus(
            reinterpret_cast<GameLiveStreaming::OrbisGameLiveStreamingStatus*>(bytes.data() + 4)),
        0);
    EXPECT_TRUE(cleared(4, 72));
    // This stub logs a longer line with a user id. The buffer held 0xFF before the call, so the 0
    // cannot be its old content.
    EXPECT_TRUE(LoggedContains("(STUBBED) called userid = 0"));

    bytes.fill(0xFF);
    EXPECT_EQ(Remoteplay::sceRemoteplayGetConnectionStatus(
                  1, reinterpret_cast<std::int32_t*>(bytes.data() + 4)),
              0);
    // The result is a single `int32_t`, so just bytes 4 to 7 change.
    EXPECT_TRUE(cleared(4, 4));
    // Unlike the other remote play exports, this one writes no log line, which is another reason
    // it is kept out of the table loop.
    EXPECT_FALSE(LoggedContains("sceRemoteplayGetConnectionStatus"));
    // A null result pointer is tolerated and still answers 0.
    EXPECT_EQ(Remoteplay::sceRemoteplayGetConnectionStatus(1, nullptr), 0);

    bytes.fill(0xFF);
    // Three neighbouring `int32_t` outputs at offsets 4, 8 and 12, so together they must clear the
    // 12 bytes from 4 to 15.
    auto* const words = reinterpret_cast<std::int32_t*>(bytes.data() + 4);
    EXPECT_EQ(DiscMap::Func_7C980FFB0AA27E7A(1, 2, 3, words, words + 1, words + 2), 0);
    EXPECT_TRUE(cleared(4, 12));
    // All three output pointers may be null; the call skips the writes and succeeds.
    EXPECT_EQ(DiscMap::Func_7C980FFB0AA27E7A(0, 0, 0, nullptr, nullptr, nullptr), 0);
}

TEST_F(MinorAnswers, AboveErrorTheStubsAreSilentAndStillSucceed) {
    // Sets a separate threshold for each log class. Rudp gets one above the level of its stub
    // lines, while ShareUtility gets one that falls between the levels of its own two messages.
    Common::Log::UpdateLogLevels("Lib.Rudp:Critical Lib.ShareUtility:Info");
    // The answer must not depend on whether the log line is let through by the filter.
    EXPECT_EQ(Libraries::Rudp::sceRudpRead(), 0);
    EXPECT_EQ(Libraries::Rudp::sceRudpPollWait(), 0);
    EXPECT_FALSE(LoggedContains("sceRudp"));
    EXPECT_EQ(Libraries::ShareUtility::sceShareUtilityInitialize(), 0);
    EXPECT_EQ(Libraries::ShareUtility::sceShareUtilityOpenShareMenu(), 0);
    // Initialize logs below Info and OpenShareMenu at Info or above, so this filter drops the
    // first line and keeps the second. The table loop earlier finds both, which shows the line is
    // filtered here rather than absent.
    EXPECT_FALSE(LoggedContains("sceShareUtilityInitialize"));
    EXPECT_TRUE(LoggedContains("sceShareUtilityOpenShareMenu: called"));
}

} // namespace
