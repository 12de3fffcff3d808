/*
 * Answers the console's system-service calls for the game: settings such as language and time
 * zone, a queue of system events, the splash screen, background music, and replacing the running
 * program with another. RegisterLib first stores the SDK version the game was built with, on which
 * the language answer depends, then enters each export under its library. Events go in through
 * PushSystemServiceEvent and come out in the same order through sceSystemServiceReceiveEvent, both
 * under one mutex. Most of the exports are stubs that keep no state, so a "set" among them has no
 * effect on the matching "get".
 */
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Orvane/emulator.h"
#include "imgui/trophy_list.h"
#include "common/assert.h"
#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/file_sys/fs.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/libs.h"
#include "core/libraries/music_player_service/music_player_service.h"
#include "core/libraries/system/systemservice.h"

namespace Libraries::SystemService {

namespace {

// All libraries entered by RegisterLib name this one module, though their own names differ.
constexpr const char* ModuleName = "libSceSystemService";
constexpr int LibraryVersion = 1;
// An argument list the game never ends with a null entry is cut here.
constexpr std::size_t MaxLoadExecArguments = 1024;

// Guards g_events. Pushing, receiving and counting events each take it, so they may run on
// different threads.
std::mutex g_event_mutex;
// Oldest event at the front. An event stays here until the game asks for it.
std::deque<OrbisSystemServiceEvent> g_events;
// Goes from true to false once and is not set back here, so a hidden splash screen stays hidden
// for the life of the process.
std::atomic<bool> g_splash_visible{true};
// Needs no lock as long as it is written before the game runs: RegisterLib sets it ahead of
// entering the exports. Until then it is 0, which lies below each limit in LowerLanguage, so a
// newer language would be lowered.
std::uint32_t g_compiled_sdk_version = 0;

// A language the game's SDK does not know yet is answered with one it does.
std::int32_t LowerLanguage(std::int32_t language, std::uint32_t sdk_version) {
    // One rule: languages `first` to `last`, both included, become `answer` for a game whose SDK
    // version is under `below`.
    struct Lowering {
        std::int32_t first;
        std::int32_t last;
        // The version equal to this limit already knows the languages and keeps them.
        std::uint32_t below;
        std::int32_t answer;
    };
    // Language 22 with SDK 0x02000000 fits the second row, as 0x02000000 is under 0x02500000, and
    // becomes 2; with SDK 0x02500000 it stays 22. With SDK 0x04000000, language 25 becomes 18 and
    // 28 becomes 1. Languages up to 20 fit no row and pass unchanged, whatever the SDK.
    constexpr Lowering lowerings[] = {
        {21, 21, 0x02000000, 18}, {22, 22, 0x02500000, 2},  {23, 26, 0x05000000, 18},
        {27, 29, 0x05000000, 1},  {30, 30, 0x10000000, 18},
    };
    // The loop runs on after a match, which does no harm because the answers 18, 2 and 1 lie
    // outside all the ranges. A new row whose answer falls into a later row's range would be
    // lowered twice.
    for (const Lowering& lowering : lowerings) {
        if (language >= lowering.first && language <= lowering.last &&
            sdk_version < lowering.below) {
            language = lowering.answer;
        }
    }
    return language;
}

// The host's offset and daylight saving read at one moment, so that the two belong together.
struct LocalTime {
    long gmtoff; // seconds east of UTC, daylight saving included
    bool dst;
};

// Asks the host anew at each call, so a clock change while the game runs shows in the next answer.
// localtime_r fills the caller's own buffer; plain localtime would share one between threads.
LocalTime HostLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_isdst is negative when the host cannot tell; the comparison counts that as no daylight
    // saving.
    return {local.tm_gmtoff, local.tm_isdst > 0};
}

} // namespace

// Answers one numbered system setting. Only a null pointer makes the call fail: an id it does not
// know still gives ORBIS_OK with the value 0, and the log is the one place where the difference
// shows. After the null check each path sets `answer`, so the game's variable is always written.
std::int32_t sceSystemServiceParamGetInt(std::int32_t param_id, std::int32_t* value) {
    LOG_DEBUG(Lib_SystemService, "called param_id {}", param_id);
    if (value == nullptr) {
        LOG_ERROR(Lib_SystemService, "value is null");
        return ORBIS_SYSTEM_SERVICE_ERROR_PARAMETER;
    }
    const auto settings = EmulatorSettingsImpl::GetInstance();
    // Read once and passed to each setting's Get, so a call answers for a single mode.
    const ConfigMode mode = settings->config_mode;
    std::int32_t answer = 0;
    switch (param_id) {
    case static_cast<std::int32_t>(OrbisSystemServiceParamId::Lang):
        // The player's language goes through LowerLanguage, so an older game may be told another
        // language than the one set: with SDK 0x01000000, 30 is answered as 18.
        answer =
            LowerLanguage(settings->general.console_language.Get(mode), g_compiled_sdk_version);
        break;
    // No setting stands behind these two ids; both get the fixed answer 1.
    case 2:
    case 3:
        answer = 1;
        break;
    case static_cast<std::int32_t>(OrbisSystemServiceParamId::TimeZone): {
        // The standard (winter) offset in minutes east of UTC, all year round.
        const LocalTime local = HostLocalTime();
        // Takes daylight saving as one hour. At UTC+2 in summer the offset is 7200 s, less 3600 is
        // 3600 s, so 60 minutes; in winter the same place has 3600 s and again gives 60. West of
        // Greenwich the answer is negative: -18000 s gives -300. Half-hour zones come out whole
        // too, 19800 s giving 330.
        const std::int64_t seconds = local.gmtoff - (local.dst ? 3600 : 0);
        answer = static_cast<std::int32_t>(seconds / 60);
        break;
    }
    case static_cast<std::int32_t>(OrbisSystemServiceParamId::Summertime):
        // The hour taken out of the time-zone answer is reported here. At UTC+2 in summer the game
        // gets 60 from TimeZone and 1 from this id, and adding an hour to the 60 minutes gives the
        // local 120.
        answer = HostLocalTime().dst ? 1 : 0;
        break;
    // Gives the same 0 as the default branch, but as a known id, without the error line in the
    // log.
    case 7:
        answer = 0;
        break;
    case static_cast<std::int32_t>(OrbisSystemServiceParamId::EnterButtonAssign):
        // 0 stands for circle as the enter button and 1 for the other choice, so the setting is
        // turned round here.
        answer = settings->input.is_circle_enter.Get(mode) ? 0 : 1;
        break;
    // Logged as an error so that an id a game needs can be found, yet answered with 0 and ORBIS_OK
    // so that the game goes on.
    default:
        LOG_ERROR(Lib_SystemService, "param_id {} unsupported!", param_id);
        answer = 0;
        break;
    }
    *value = answer;
    return ORBIS_OK;
}

// The way in for events from the rest of the emulator. The event is copied into the queue, so the
// caller's object may go away after the call. Nobody is woken: the game finds the event when it
// next calls sceSystemServiceReceiveEvent or sees the count in sceSystemServiceGetStatus.
void PushSystemServiceEvent(const OrbisSystemServiceEvent& event) {
    std::lock_guard lock{g_event_mutex};
    g_events.push_back(event);
}

// Hands out one event for each call, oldest first, and never waits. A game that empties the queue
// calls until it gets NO_EVENT; with two events queued that is the third call.
std::int32_t sceSystemServiceReceiveEvent(OrbisSystemServiceEvent* event) {
    if (event == nullptr) {
        return ORBIS_SYSTEM_SERVICE_ERROR_PARAMETER;
    }
    std::lock_guard lock{g_event_mutex};
    // front() on an empty deque is undefined, so this test and the reads below must stay under the
    // same lock. On an empty queue the game's record is left untouched.
    if (g_events.empty()) {
        return ORBIS_SYSTEM_SERVICE_ERROR_NO_EVENT;
    }
    *event = g_events.front();
    // Only after the copy above, since pop_front destroys the element that front() refers to.
    g_events.pop_front();
    // Logged after the removal, so the count is what the game has still to fetch: 0 when this was
    // the last event.
    LOG_DEBUG(Lib_SystemService, "delivered event type={:#x} ({} still queued)", event->event_type,
              g_events.size());
    return ORBIS_OK;
}

// Fills the game's status record from the queue length and the overlay's state. The call takes
// nothing from the queue: two calls in a row give the same count unless an event came in or was
// received in between.
std::int32_t sceSystemServiceGetStatus(OrbisSystemServiceStatus* status) {
    if (status == nullptr) {
        LOG_ERROR(Lib_SystemService, "OrbisSystemServiceStatus is null");
        return ORBIS_SYSTEM_SERVICE_ERROR_PARAMETER;
    }
    // Held only to read the queue's size; a push on another thread may make the count too small
    // right after the call.
    std::lock_guard lock{g_event_mutex};
    status->event_num = static_cast<std::uint32_t>(g_events.size());
    // The emulator's trophy list is the one overlay that counts here as system UI over the game.
    // An open message dialog does not change this field.
    status->is_system_ui_overlaid = Orvane::TrophyList::IsOpen() ? 1 : 0;
    // These four entries are constants: they follow neither a setting nor the state of the game,
    // and each call writes them afresh.
    status->fixed[0] = 0;
    status->fixed[1] = 1;
    status->fixed[2] = 0;
    status->fixed[3] = 0;
    return ORBIS_OK;
}

std::int32_t sceSystemServiceGetDisplaySafeAreaInfo(OrbisSystemServiceDisplaySafeAreaInfo* info) {
    LOG_DEBUG(Lib_SystemService, "called");
    if (info == nullptr) {
        LOG_ERROR(Lib_SystemService, "OrbisSystemServiceDisplaySafeAreaInfo is null");
        return ORBIS_SYSTEM_SERVICE_ERROR_PARAMETER;
    }
    // A ratio of 1 declares the whole picture usable, so a game that scales its layout by it draws
    // up to the edges. No setting changes this value.
    info->ratio = 1.0f;
    return ORBIS_OK;
}

std::int32_t sceSystemServiceHideSplashScreen() {
    LOG_INFO(Lib_SystemService, "called");
    // Relaxed is enough, as the flag stands alone: no other data is published with it. Calling
    // this again changes nothing.
    g_splash_visible.store(false, std::memory_order_relaxed);
    return ORBIS_OK;
}

// True only while the player's setting allows a splash screen and the game has not yet hidden it.
// The setting is read at each call, so switching it off takes effect at the next one, while
// switching it on cannot bring back a screen the game has hidden.
bool IsSplashScreenVisible() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->general.show_splash.Get(settings->config_mode) &&
           g_splash_visible.load(std::memory_order_relaxed);
}

// Asks the music player service at each call and turns its answer into the 1 or 0 the game
// expects.
std::int32_t sceSystemServiceIsBgmPlaying() {
    LOG_DEBUG(Lib_SystemService, "called");
    return MusicPlayerService::IsBgmPlaying() ? 1 : 0;
}

// The same question under another library's name. Both go to MusicPlayerService, so a change to
// how music is reported belongs there and not in one of these two.
std::int32_t sceShellCoreUtilIsBgmPlaying() {
    LOG_DEBUG(Lib_SystemService, "called");
    return MusicPlayerService::IsBgmPlaying() ? 1 : 0;
}

// Fixed at 1. The calls that acquire and release this budget are stubs, so the answer does not
// follow them: it is 1 before an acquire and after a release as well.
std::int32_t sceShellCoreUtilIsBgmCpuBudgetAcquired() {
    LOG_DEBUG(Lib_SystemService, "called");
    return 1;
}

// Also fixed at 1, so budget for background music is reported both as acquired and as available at
// the same time.
std::int32_t sceShellCoreUtilIsBgmCpuBudgetAvailable() {
    LOG_DEBUG(Lib_SystemService, "called");
    return 1;
}

// Replaces the running program with another one, and does not come back to the game. Either the
// path is unusable and the process ends, or the emulator restarts with the new file and its
// arguments. There is no return statement, so the function depends on Emulator::Restart never
// returning.
std::int32_t sceSystemServiceLoadExec(const char* path, const char* const* argv) {
    LOG_DEBUG(Lib_SystemService, "called");
    Core::Emulator& emulator = Core::Emulator::GetInstance();
    const Core::FileSys::MntPoints* const mounts = Core::FileSys::MntPoints::GetInstance();
    // Building a string_view from a null pointer is undefined, so null becomes an empty text,
    // which the log line can then print.
    const std::string_view guest_path = path != nullptr ? path : "";
    // Null is tested on its own, so the mounts are not asked about an empty path the game never
    // gave.
    if (path == nullptr || !mounts->PathExists(guest_path)) {
        // The log line is written before the exit, as nothing runs after it. quick_exit skips the
        // destructors of static objects and the atexit handlers, so other threads do not find such
        // objects destroyed under them.
        LOG_INFO(Lib_SystemService, "Restart called with invalid file '{}', exiting.", guest_path);
        // Homebrew ends itself this way ("exit"): the end it asked for, so status 0.
        std::quick_exit(0);
    }

    // A file inside a game archive has no host path: its guest path is handed on.
    std::filesystem::path executable;
    // The file is opened only to learn where it lies on the host. `file` belongs to this if and
    // else, so it is gone before Restart is called.
    if (auto file = mounts->OpenFile(guest_path, Common::FS::FileAccessMode::Read)) {
        const auto host_path = file->GetHostPath();
        executable = host_path ? *host_path : std::filesystem::path{guest_path};
    } else {
        // Taken when the path exists but cannot be opened for reading: the mount table then turns
        // the guest path into a host path without opening anything.
        executable = mounts->GetHostPath(guest_path);
    }

    // The strings are copied, because `argv` points into the memory of the program that is about
    // to be replaced.
    std::vector<std::string> args;
    // A null list is allowed and means no arguments, the same as a list whose first entry is null.
    if (argv != nullptr) {
        for (std::size_t i = 0; argv[i] != nullptr; ++i) {
            // The loop's condition has already seen that entry i is not null, so the error is
            // logged only when something is really dropped. A list of exactly 1024 arguments and
            // its null passes whole; with 1025, the first 1024 are kept.
            if (i == MaxLoadExecArguments) {
                LOG_ERROR(Lib_SystemService, "more than {} arguments: the rest are dropped",
                          MaxLoadExecArguments);
                break;
            }
            args.emplace_back(argv[i]);
        }
    }
    // Both are moved, so neither may be used after this line; nothing may be put behind it anyway,
    // as control does not return.
    emulator.Restart(std::move(executable), std::move(args));
}

// Takes the reader as a parameter, so the way the version is found is the caller's choice;
// RegisterLib passes the kernel's function. LowerLanguage is the one user of the stored number.
void StoreCompiledSdkVersion(CompiledSdkVersionReader read) {
    std::uint32_t version = 0;
    // The read itself is part of the condition, so this depends on ASSERT_MSG evaluating its
    // argument in each build. The global is set only on the line after it.
    ASSERT_MSG(read(&version) == ORBIS_OK, "Failed to retrieve SDK version");
    g_compiled_sdk_version = version;
}

// The exports that do no work of their own: each logs under its own name and answers 0.
namespace Stubs {
// Keeps the log class in one place and makes each stub local to this file. To give a stub real
// work, write the function outside this namespace and delete its line here: with both in place the
// name would be ambiguous in RegisterLib, which sees the two namespaces at once. The macro is
// undefined again after the last stub.
#define SYSTEM_SERVICE_STUB(name) static LIB_STUB(Lib_SystemService, name)
// The stubs stand in the order of the libraries in RegisterLib. One that several libraries export
// is defined once and entered several times; one that no library enters would be an unused static
// function, which compilers can warn about.
SYSTEM_SERVICE_STUB(sceAppMessagingClearEventFlag)
SYSTEM_SERVICE_STUB(sceAppMessagingReceiveMsg)
SYSTEM_SERVICE_STUB(sceAppMessagingSendMsg)
SYSTEM_SERVICE_STUB(sceAppMessagingSendMsgToShellCore)
SYSTEM_SERVICE_STUB(sceAppMessagingSendMsgToShellUI)
SYSTEM_SERVICE_STUB(sceAppMessagingSetEventFlag)
SYSTEM_SERVICE_STUB(sceAppMessagingTryGetEventFlag)
SYSTEM_SERVICE_STUB(sceAppMessagingTryReceiveMsg)
SYSTEM_SERVICE_STUB(Func_C8E899ABEF7F64C4)
SYSTEM_SERVICE_STUB(Func_F74BA759B9C8D2A1)
SYSTEM_SERVICE_STUB(sceLncUtilAcquireCpuBudgetOfExtraAudioDevices)
SYSTEM_SERVICE_STUB(sceLncUtilAcquireCpuBudgetOfImeForBigApp)
SYSTEM_SERVICE_STUB(sceLncUtilAcquireCpuBudgetOfInGameStore)
SYSTEM_SERVICE_STUB(sceLncUtilActivateCdlg)
SYSTEM_SERVICE_STUB(sceLncUtilAddLocalProcess)
SYSTEM_SERVICE_STUB(sceLncUtilBlockAppSuspend)
SYSTEM_SERVICE_STUB(sceLncUtilBlockingGetEventForDaemon)
SYSTEM_SERVICE_STUB(sceLncUtilContinueApp)
SYSTEM_SERVICE_STUB(sceLncUtilCrashSyscore)
SYSTEM_SERVICE_STUB(sceLncUtilDeactivateCdlg)
SYSTEM_SERVICE_STUB(sceLncUtilDeclareReadyForSuspend)
SYSTEM_SERVICE_STUB(sceLncUtilDisableSuspendNotification)
SYSTEM_SERVICE_STUB(sceLncUtilEnableSuspendNotification)
SYSTEM_SERVICE_STUB(sceLncUtilFinishSpecialResume)
SYSTEM_SERVICE_STUB(sceLncUtilForceKillApp)
SYSTEM_SERVICE_STUB(sceLncUtilForceKillLocalProcess)
SYSTEM_SERVICE_STUB(sceLncUtilGetApp0DirPath)
SYSTEM_SERVICE_STUB(sceLncUtilGetAppCategory)
SYSTEM_SERVICE_STUB(sceLncUtilGetAppFocusedAppStatus)
SYSTEM_SERVICE_STUB(sceLncUtilGetAppId)
SYSTEM_SERVICE_STUB(sceLncUtilGetAppIdOfBigApp)
SYSTEM_SERVICE_STUB(sceLncUtilGetAppIdOfMiniApp)
SYSTEM_SERVICE_STUB(sceLncUtilGetAppLaunchedUser)
SYSTEM_SERVICE_STUB(sceLncUtilGetAppStatus)
SYSTEM_SERVICE_STUB(sceLncUtilGetAppStatusListForShellUIReboot)
SYSTEM_SERVICE_STUB(sceLncUtilGetAppTitleId)
SYSTEM_SERVICE_STUB(sceLncUtilGetAppType)
SYSTEM_SERVICE_STUB(sceLncUtilGetCdlgExec)
SYSTEM_SERVICE_STUB(sceLncUtilGetCoredumpState)
SYSTEM_SERVICE_STUB(sceLncUtilGetDbgExecutablePath)
SYSTEM_SERVICE_STUB(sceLncUtilGetEventForDaemon)
SYSTEM_SERVICE_STUB(sceLncUtilGetEventForShellUI)
SYSTEM_SERVICE_STUB(sceLncUtilGetGpuCrashFullDumpAppStatus)
SYSTEM_SERVICE_STUB(sceLncUtilGetLocalProcessStatusList)
SYSTEM_SERVICE_STUB(sceLncUtilGetParentSocket)
SYSTEM_SERVICE_STUB(sceLncUtilGetResultKillApp)
SYSTEM_SERVICE_STUB(sceLncUtilGetResultLaunchAppByTitleId)
SYSTEM_SERVICE_STUB(sceLncUtilInitialize)
SYSTEM_SERVICE_STUB(sceLncUtilIsActiveCdlg)
SYSTEM_SERVICE_STUB(sceLncUtilIsAppLaunched)
SYSTEM_SERVICE_STUB(sceLncUtilIsAppSuspended)
SYSTEM_SERVICE_STUB(sceLncUtilIsCpuBudgetOfExtraAudioDevicesAvailable)
SYSTEM_SERVICE_STUB(sceLncUtilIsPs2Emu)
SYSTEM_SERVICE_STUB(sceLncUtilIsShellUiFgAndGameBgCpuMode)
SYSTEM_SERVICE_STUB(sceLncUtilKickCoredumpOnlyProcMem)
SYSTEM_SERVICE_STUB(sceLncUtilKillApp)
SYSTEM_SERVICE_STUB(sceLncUtilKillAppWithReason)
SYSTEM_SERVICE_STUB(sceLncUtilKillLocalProcess)
SYSTEM_SERVICE_STUB(sceLncUtilLaunchApp)
SYSTEM_SERVICE_STUB(sceLncUtilLoadExec)
SYSTEM_SERVICE_STUB(sceLncUtilNotifyCoredumpRequestEnd)
SYSTEM_SERVICE_STUB(sceLncUtilNotifyCoredumpRequestProgress)
SYSTEM_SERVICE_STUB(sceLncUtilNotifyVshReady)
SYSTEM_SERVICE_STUB(sceLncUtilRaiseException)
SYSTEM_SERVICE_STUB(sceLncUtilRaiseExceptionLocalProcess)
SYSTEM_SERVICE_STUB(sceLncUtilRegisterCdlgSharedMemoryName)
SYSTEM_SERVICE_STUB(sceLncUtilRegisterDaemon)
SYSTEM_SERVICE_STUB(sceLncUtilRegisterShellUI)
SYSTEM_SERVICE_STUB(sceLncUtilReleaseCpuBudgetOfExtraAudioDevices)
SYSTEM_SERVICE_STUB(sceLncUtilReleaseCpuBudgetOfImeForBigApp)
SYSTEM_SERVICE_STUB(sceLncUtilReleaseCpuBudgetOfInGameStore)
SYSTEM_SERVICE_STUB(sceLncUtilResumeApp)
SYSTEM_SERVICE_STUB(sceLncUtilResumeLocalProcess)
SYSTEM_SERVICE_STUB(sceLncUtilSetAppFocus)
SYSTEM_SERVICE_STUB(sceLncUtilSetCdlgExec)
SYSTEM_SERVICE_STUB(sceLncUtilSetControllerFocus)
SYSTEM_SERVICE_STUB(sceLncUtilSetControllerFocusPermission)
SYSTEM_SERVICE_STUB(sceLncUtilStartKillApp)
SYSTEM_SERVICE_STUB(sceLncUtilStartLaunchAppByTitleId)
SYSTEM_SERVICE_STUB(sceLncUtilSuspendApp)
SYSTEM_SERVICE_STUB(sceLncUtilSuspendBackgroundApp)
SYSTEM_SERVICE_STUB(sceLncUtilSuspendLocalProcess)
SYSTEM_SERVICE_STUB(sceLncUtilSystemSuspend)
SYSTEM_SERVICE_STUB(sceLncUtilTerminate)
SYSTEM_SERVICE_STUB(sceLncUtilTryBlockAppSuspend)
SYSTEM_SERVICE_STUB(sceLncUtilUnblockAppSuspend)
SYSTEM_SERVICE_STUB(sceLncUtilUnregisterCdlgSharedMemoryName)
SYSTEM_SERVICE_STUB(sceLncUtilUnregisterDaemon)
SYSTEM_SERVICE_STUB(sceLncUtilUnregisterShellUI)
SYSTEM_SERVICE_STUB(sceShellCoreUtilAccessibilityZoomLock)
SYSTEM_SERVICE_STUB(sceShellCoreUtilAccessibilityZoomUnlock)
SYSTEM_SERVICE_STUB(sceShellCoreUtilAcquireBgmCpuBudget)
SYSTEM_SERVICE_STUB(sceShellCoreUtilAcquireRemotePlayCpuBudget)
SYSTEM_SERVICE_STUB(sceShellCoreUtilAcquireSharePlayCpuBudget)
SYSTEM_SERVICE_STUB(sceShellCoreUtilChangeRunLevel)
SYSTEM_SERVICE_STUB(sceShellCoreUtilChangeToStaffModeForIDU)
SYSTEM_SERVICE_STUB(sceShellCoreUtilCheckerAbort)
SYSTEM_SERVICE_STUB(sceShellCoreUtilCleanupCrashReport)
SYSTEM_SERVICE_STUB(sceShellCoreUtilClearAppData)
SYSTEM_SERVICE_STUB(sceShellCoreUtilClearPsnAccountInfo)
SYSTEM_SERVICE_STUB(sceShellCoreUtilCrashReportRequestCancel)
SYSTEM_SERVICE_STUB(sceShellCoreUtilDeclareBeginOfExternalStorageAppMove)
SYSTEM_SERVICE_STUB(sceShellCoreUtilDeclareEndOfExternalStorageAppMove)
SYSTEM_SERVICE_STUB(sceShellCoreUtilDeleteDiscInstalledTitleWorkaroundFile)
SYSTEM_SERVICE_STUB(sceShellCoreUtilDeleteDownloadedHidConfigFile)
SYSTEM_SERVICE_STUB(sceShellCoreUtilDeleteDownloadedNetEvConfigFile)
SYSTEM_SERVICE_STUB(sceShellCoreUtilDeleteDownloadedTitleWorkaroundFile)
SYSTEM_SERVICE_STUB(sceShellCoreUtilDeleteSmrHddDummyData)
SYSTEM_SERVICE_STUB(sceShellCoreUtilDoFsck)
SYSTEM_SERVICE_STUB(sceShellCoreUtilDownloadHidConfigFileFromServer)
SYSTEM_SERVICE_STUB(sceShellCoreUtilDownloadNetEvConfigFileFromServer)
SYSTEM_SERVICE_STUB(sceShellCoreUtilDownloadTitleWorkaroundFileFromServer)
SYSTEM_SERVICE_STUB(sceShellCoreUtilEnterPowerLockSection)
SYSTEM_SERVICE_STUB(sceShellCoreUtilExecuteCrashReport)
SYSTEM_SERVICE_STUB(sceShellCoreUtilExfatFormatExternalHdd)
SYSTEM_SERVICE_STUB(sceShellCoreUtilExitMiniApp)
SYSTEM_SERVICE_STUB(sceShellCoreUtilExitMiniAppWithValue)
SYSTEM_SERVICE_STUB(sceShellCoreUtilFillUpSpaceOnSmrHdd)
SYSTEM_SERVICE_STUB(sceShellCoreUtilFormatExternalHdd)
SYSTEM_SERVICE_STUB(sceShellCoreUtilFormatHddForRestore)
SYSTEM_SERVICE_STUB(sceShellCoreUtilFreeUpSpaceOnSmrHdd)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetAppData)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetAppEnableTTS)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetAppEnterButtonAssign)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetAppLaunchedParamInt)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetAppLaunchedParamIntByBudgetType)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetAppLaunchedParamString)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetAppLaunchedParamStringByBudgetType)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetAppLaunchTypeInfo)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetAutoPowerDownRemainingSeconds)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetBasicProductShape)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetCheckerString)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetCheckerStringEx)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetCloudClientStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetCrashReportCoreFileSetSize)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetCrashReportFilterInfoStart)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetCrashReportInfoForBoot)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetCrashReportInfoForBootStart)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetCrashReportInfoStart)
SYSTEM_SERVICE_STUB(sceShellCoreutilGetCrashReportProcessInformation)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetCrashReportResult)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetCrashReportStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetCrashReportUploadStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetDeviceIndexBehavior)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetDeviceIndexBehaviorWithTimeout)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetEffectiveTotalSizeOfUserPartition)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetFreeSizeOfAvContentsTmp)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetFreeSizeOfUserPartition)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetFsckProgress)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetGameLiveStreamingStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetGnmCompositorOnScreenProfilerFlag)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetGpuLoadEmulationMode)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetGpuLoadEmulationModeByAppId)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetHidConfigFileInfoString)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetHidConfigFileString)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetHidConfigName)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetHidConfigNum)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetIDUMode)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetImposeMenuFlagForPs2Emu)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetManifestFileStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetNeedSizeOfAppContent)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetNetEvConfigFileInfoString)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetOptimizationStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetOutOfVrPlayZoneWarning)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetPapcGamePcl)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetPbtcUserInfoList)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetPlatformPrivacyDefinitionEventData)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetPlatformPrivacySetting)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetProgressOfFormatExternalHdd)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetProgressOfFsck)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetPsnAccountInfo)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetPsStoreIconLayout)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetPsStoreIconState)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetRegion)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetRemotePlayStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetRunLevel)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetSharePlayStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetShellUIVMStats)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetSmrHddInfoString)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetSocialScreenStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetSplashScreenState)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetSupportSiteURL)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetSuspendConfirmationDialogFlag)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetSystemBGState)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetSystemBGWaveColor)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetSystemBGWaveState)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetTitleWorkaroundFileInfoString)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetTitleWorkaroundFileString)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetUIStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetUserFocus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetUserIdOfMorpheusUser)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGetVersionNumberOfCameraCalibrationData)
SYSTEM_SERVICE_STUB(sceShellCoreUtilGoBackToKratosCurrentSessionGame)
SYSTEM_SERVICE_STUB(sceShellCoreUtilHideBlocksFromUser)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIncrementVersionNumberOfCameraCalibrationData)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsAccessibilityZoomLocked)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsExternalStorageAppMoveInProgress)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsEyeToEyeDistanceAdjusted)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsGameLiveStreamingOnAir)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsImposeScreenOverlaid)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsInSystemSuspendBlackList)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsInternalKratosUser)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsKilledOrSuspendedByLogout)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsNeededCrashReport)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsPowerSaveAlertRequested)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsRemotePlayCpuBudgetAcquired)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsScreenSaverOn)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsSharePlayCpuBudgetAcquired)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsShowCrashReport)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsTemperatureDanger)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsTitleWorkaroundEnabled)
SYSTEM_SERVICE_STUB(sceShellCoreUtilIsUsbMassStorageMounted)
SYSTEM_SERVICE_STUB(sceShellCoreUtilLaunchByUri)
SYSTEM_SERVICE_STUB(sceShellCoreUtilLeavePowerLockSection)
SYSTEM_SERVICE_STUB(sceShellCoreUtilLog)
SYSTEM_SERVICE_STUB(sceShellCoreUtilMakeManifestFile)
SYSTEM_SERVICE_STUB(sceShellCoreUtilMountDownloadDataForShellUI)
SYSTEM_SERVICE_STUB(sceShellCoreUtilMountHddForBackup)
SYSTEM_SERVICE_STUB(sceShellCoreUtilMountHddForRestore)
SYSTEM_SERVICE_STUB(sceShellCoreUtilNavigateToAnotherApp)
SYSTEM_SERVICE_STUB(sceShellCoreUtilNavigateToGoHome)
SYSTEM_SERVICE_STUB(sceShellCoreUtilNavigateToLaunchedApp)
SYSTEM_SERVICE_STUB(sceShellCoreUtilNotificationCancelForIDU)
SYSTEM_SERVICE_STUB(sceShellCoreUtilNotificationRequestedForIDU)
SYSTEM_SERVICE_STUB(sceShellCoreUtilNotifyBgmCoreTermination)
SYSTEM_SERVICE_STUB(sceShellCoreUtilNotifyFarsightUIDone)
SYSTEM_SERVICE_STUB(sceShellCoreUtilNotifyFsReadError)
SYSTEM_SERVICE_STUB(sceShellCoreUtilNotifyPsnAccountInfoReceived)
SYSTEM_SERVICE_STUB(sceShellCoreUtilNotifyYouTubeAccountLinkStatusChanged)
SYSTEM_SERVICE_STUB(sceShellCoreUtilPfAuthClientConsoleTokenClearCache)
SYSTEM_SERVICE_STUB(sceShellCoreUtilPostActivityForPsNow)
SYSTEM_SERVICE_STUB(sceShellCoreUtilPostErrorLog)
SYSTEM_SERVICE_STUB(sceShellCoreUtilPostLaunchConfirmResult)
SYSTEM_SERVICE_STUB(sceShellCoreUtilPostPsmEventToShellUI)
SYSTEM_SERVICE_STUB(sceShellCoreUtilPreNotifyOfGameLiveStreaming)
SYSTEM_SERVICE_STUB(sceShellCoreUtilPreNotifyOfRemotePlay)
SYSTEM_SERVICE_STUB(sceShellCoreUtilPreNotifyOfSharePlay)
SYSTEM_SERVICE_STUB(sceShellCoreUtilReleaseBgmCpuBudget)
SYSTEM_SERVICE_STUB(sceShellCoreUtilReleaseRemotePlayCpuBudget)
SYSTEM_SERVICE_STUB(sceShellCoreUtilReleaseSharePlayCpuBudget)
SYSTEM_SERVICE_STUB(sceShellCoreUtilReportSessionErrorToGaikaiController)
SYSTEM_SERVICE_STUB(sceShellCoreUtilReportUnexpectedFatalErrorToSystemTelemetry)
SYSTEM_SERVICE_STUB(sceShellCoreUtilRequestCameraCalibration)
SYSTEM_SERVICE_STUB(sceShellCoreUtilRequestEjectDevice)
SYSTEM_SERVICE_STUB(sceShellCoreUtilRequestRebootApp)
SYSTEM_SERVICE_STUB(sceShellCoreUtilRequestShutdown)
SYSTEM_SERVICE_STUB(sceShellCoreUtilResetAutoPowerDownTimer)
SYSTEM_SERVICE_STUB(sceShellCoreUtilResetBgdcConfig)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetAppData)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetBgmProhibition)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetDeviceIndexBehavior)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetGameLiveStreamingOnAirFlag)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetGameLiveStreamingStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetGnmCompositorOnScreenProfilerFlag)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetGpuLoadEmulationMode)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetGpuLoadEmulationModeByAppId)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetIDUMode)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetImposeStatusFlag)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetPsStoreIconLayout)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetPsStoreIconState)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetRemotePlayStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetSharePlayStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetSkipUpdateCheck)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetSocialScreenStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetSplashScreenState)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetSystemBGState)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetSystemBGWaveColor)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetSystemBGWaveState)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetUIStatus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSetUserFocus)
SYSTEM_SERVICE_STUB(sceShellCoreUtilShowCriticalErrorDialog)
SYSTEM_SERVICE_STUB(sceShellCoreUtilShowErrorDialog)
SYSTEM_SERVICE_STUB(sceShellCoreUtilShowErrorDialogWithFormatArgs)
SYSTEM_SERVICE_STUB(sceShellCoreUtilShowErrorDialogWithParam)
SYSTEM_SERVICE_STUB(sceShellCoreUtilShowPsUnderLockIndicator)
SYSTEM_SERVICE_STUB(sceShellCoreUtilSignalUserInput)
SYSTEM_SERVICE_STUB(sceShellCoreUtilStartOptimization)
SYSTEM_SERVICE_STUB(sceShellCoreUtilStartPsNowGame)
SYSTEM_SERVICE_STUB(sceShellCoreUtilStopOptimization)
SYSTEM_SERVICE_STUB(sceShellCoreUtilStopPsNowGame)
SYSTEM_SERVICE_STUB(sceShellCoreUtilTestBusTransferSpeed)
SYSTEM_SERVICE_STUB(sceShellCoreUtilTickHeartBeat)
SYSTEM_SERVICE_STUB(sceShellCoreUtilTriggerPapcRecalculation)
SYSTEM_SERVICE_STUB(sceShellCoreUtilTriggerPapcUpdate)
SYSTEM_SERVICE_STUB(sceShellCoreUtilTurnOffScreenSaver)
SYSTEM_SERVICE_STUB(sceShellCoreUtilUnmountDownloadDataForShellUI)
SYSTEM_SERVICE_STUB(sceShellCoreUtilUnmountHddForBackup)
SYSTEM_SERVICE_STUB(sceShellCoreUtilUnmountHddForRestore)
SYSTEM_SERVICE_STUB(sceShellCoreUtilWriteSmrHddDummyData)
SYSTEM_SERVICE_STUB(Func_1E5CA5A71FA7F028)
SYSTEM_SERVICE_STUB(Func_6D43644F75C38346)
SYSTEM_SERVICE_STUB(Func_739FB849CB28F445)
SYSTEM_SERVICE_STUB(Func_B20628FF35C74111)
SYSTEM_SERVICE_STUB(sceSystemServiceAddLocalProcessForJvm)
SYSTEM_SERVICE_STUB(sceSystemServiceGetParentSocketForJvm)
SYSTEM_SERVICE_STUB(sceSystemServiceKillLocalProcessForJvm)
SYSTEM_SERVICE_STUB(sceSystemServiceAcquireFb0)
SYSTEM_SERVICE_STUB(sceSystemServiceAddLocalProcess)
SYSTEM_SERVICE_STUB(sceSystemServiceAddLocalProcessForPsmKit)
SYSTEM_SERVICE_STUB(sceSystemServiceChangeAcpClock)
SYSTEM_SERVICE_STUB(sceSystemServiceChangeCpuClock)
SYSTEM_SERVICE_STUB(sceSystemServiceChangeGpuClock)
SYSTEM_SERVICE_STUB(sceSystemServiceChangeMemoryClock)
SYSTEM_SERVICE_STUB(sceSystemServiceChangeMemoryClockToBaseMode)
SYSTEM_SERVICE_STUB(sceSystemServiceChangeMemoryClockToDefault)
SYSTEM_SERVICE_STUB(sceSystemServiceChangeMemoryClockToMultiMediaMode)
SYSTEM_SERVICE_STUB(sceSystemServiceChangeNumberOfGpuCu)
SYSTEM_SERVICE_STUB(sceSystemServiceChangeSamuClock)
SYSTEM_SERVICE_STUB(sceSystemServiceChangeUvdClock)
SYSTEM_SERVICE_STUB(sceSystemServiceChangeVceClock)
SYSTEM_SERVICE_STUB(sceSystemServiceDisableMusicPlayer)
SYSTEM_SERVICE_STUB(sceSystemServiceDisablePersonalEyeToEyeDistanceSetting)
SYSTEM_SERVICE_STUB(sceSystemServiceDisableSuspendConfirmationDialog)
SYSTEM_SERVICE_STUB(sceSystemServiceEnablePersonalEyeToEyeDistanceSetting)
SYSTEM_SERVICE_STUB(sceSystemServiceEnableSuspendConfirmationDialog)
SYSTEM_SERVICE_STUB(sceSystemServiceGetAppFocusedAppStatus)
SYSTEM_SERVICE_STUB(sceSystemServiceGetAppIdOfBigApp)
SYSTEM_SERVICE_STUB(sceSystemServiceGetAppIdOfMiniApp)
SYSTEM_SERVICE_STUB(sceSystemServiceGetAppStatus)
SYSTEM_SERVICE_STUB(sceSystemServiceGetAppType)
SYSTEM_SERVICE_STUB(sceSystemServiceGetEventForDaemon)
SYSTEM_SERVICE_STUB(sceSystemServiceGetGpuLoadEmulationMode)
SYSTEM_SERVICE_STUB(sceSystemServiceGetHdrToneMapLuminance)
SYSTEM_SERVICE_STUB(sceSystemServiceGetLocalProcessStatusList)
SYSTEM_SERVICE_STUB(sceSystemServiceGetParentSocket)
SYSTEM_SERVICE_STUB(sceSystemServiceGetParentSocketForPsmKit)
SYSTEM_SERVICE_STUB(sceSystemServiceGetPSButtonEvent)
SYSTEM_SERVICE_STUB(sceSystemServiceGetRenderingMode)
SYSTEM_SERVICE_STUB(sceSystemServiceGetTitleWorkaroundInfo)
SYSTEM_SERVICE_STUB(sceSystemServiceGetVersionNumberOfCameraCalibrationData)
SYSTEM_SERVICE_STUB(sceSystemServiceIsAppSuspended)
SYSTEM_SERVICE_STUB(sceSystemServiceIsEyeToEyeDistanceAdjusted)
SYSTEM_SERVICE_STUB(sceSystemServiceIsScreenSaverOn)
SYSTEM_SERVICE_STUB(sceSystemServiceIsShellUiFgAndGameBgCpuMode)
SYSTEM_SERVICE_STUB(sceSystemServiceKillApp)
SYSTEM_SERVICE_STUB(sceSystemServiceKillLocalProcess)
SYSTEM_SERVICE_STUB(sceSystemServiceKillLocalProcessForPsmKit)
SYSTEM_SERVICE_STUB(sceSystemServiceLaunchApp)
SYSTEM_SERVICE_STUB(sceSystemServiceLaunchEventDetails)
SYSTEM_SERVICE_STUB(sceSystemServiceLaunchTournamentList)
SYSTEM_SERVICE_STUB(sceSystemServiceLaunchTournamentsTeamProfile)
SYSTEM_SERVICE_STUB(sceSystemServiceLaunchWebBrowser)
SYSTEM_SERVICE_STUB(sceSystemServiceNavigateToAnotherApp)
SYSTEM_SERVICE_STUB(sceSystemServiceNavigateToGoBack)
SYSTEM_SERVICE_STUB(sceSystemServiceNavigateToGoBackWithValue)
SYSTEM_SERVICE_STUB(sceSystemServiceNavigateToGoHome)
SYSTEM_SERVICE_STUB(sceSystemServiceParamGetString)
SYSTEM_SERVICE_STUB(sceSystemServicePowerTick)
SYSTEM_SERVICE_STUB(sceSystemServiceRaiseExceptionLocalProcess)
SYSTEM_SERVICE_STUB(sceSystemServiceReenableMusicPlayer)
SYSTEM_SERVICE_STUB(sceSystemServiceRegisterDaemon)
SYSTEM_SERVICE_STUB(sceSystemServiceReleaseFb0)
SYSTEM_SERVICE_STUB(sceSystemServiceReportAbnormalTermination)
SYSTEM_SERVICE_STUB(sceSystemServiceRequestCameraCalibration)
SYSTEM_SERVICE_STUB(sceSystemServiceRequestToChangeRenderingMode)
SYSTEM_SERVICE_STUB(sceSystemServiceResumeLocalProcess)
SYSTEM_SERVICE_STUB(sceSystemServiceSetControllerFocusPermission)
SYSTEM_SERVICE_STUB(sceSystemServiceSetGpuLoadEmulationMode)
SYSTEM_SERVICE_STUB(sceSystemServiceSetOutOfVrPlayAreaFlag)
SYSTEM_SERVICE_STUB(sceSystemServiceSetOutOfVrPlayZoneWarning)
SYSTEM_SERVICE_STUB(sceSystemServiceShowControllerSettings)
SYSTEM_SERVICE_STUB(sceSystemServiceShowDisplaySafeAreaSettings)
SYSTEM_SERVICE_STUB(sceSystemServiceShowEyeToEyeDistanceSetting)
SYSTEM_SERVICE_STUB(sceSystemServiceSuspendBackgroundApp)
SYSTEM_SERVICE_STUB(sceSystemServiceSuspendLocalProcess)
SYSTEM_SERVICE_STUB(sceSystemServiceTickVideoPlayback)
SYSTEM_SERVICE_STUB(sceSystemServiceTurnOffScreenSaver)
SYSTEM_SERVICE_STUB(Func_9031A344CB540F1A)
SYSTEM_SERVICE_STUB(Func_A9D4CF2568EAB837)
SYSTEM_SERVICE_STUB(sceSystemServiceLaunchWebApp)
SYSTEM_SERVICE_STUB(Func_B8495C766861FDCF)
SYSTEM_SERVICE_STUB(sceSystemServiceGetDbgExecutablePath)
SYSTEM_SERVICE_STUB(sceSystemStateMgrCancelShutdownTimer)
SYSTEM_SERVICE_STUB(sceSystemStateMgrEnterMediaPlaybackMode)
SYSTEM_SERVICE_STUB(sceSystemStateMgrEnterStandby)
SYSTEM_SERVICE_STUB(sceSystemStateMgrExtendShutdownTimer)
SYSTEM_SERVICE_STUB(sceSystemStateMgrExtendShutdownTimerForPostAutoUpdateProcess)
SYSTEM_SERVICE_STUB(sceSystemStateMgrGetCurrentState)
SYSTEM_SERVICE_STUB(sceSystemStateMgrGetTriggerCode)
SYSTEM_SERVICE_STUB(sceSystemStateMgrIsBdDriveReady)
SYSTEM_SERVICE_STUB(sceSystemStateMgrIsGpuPerformanceNormal)
SYSTEM_SERVICE_STUB(sceSystemStateMgrIsShellUIShutdownInProgress)
SYSTEM_SERVICE_STUB(sceSystemStateMgrIsStandbyModeEnabled)
SYSTEM_SERVICE_STUB(sceSystemStateMgrLeaveMediaPlaybackMode)
SYSTEM_SERVICE_STUB(sceSystemStateMgrNotifySystemSuspendResumeProgress)
SYSTEM_SERVICE_STUB(sceSystemStateMgrReboot)
SYSTEM_SERVICE_STUB(sceSystemStateMgrSendCecOneTouchPlayCommand)
SYSTEM_SERVICE_STUB(sceSystemStateMgrStartRebootTimer)
SYSTEM_SERVICE_STUB(sceSystemStateMgrStartShutdownTimer)
SYSTEM_SERVICE_STUB(sceSystemStateMgrStartStadbyTimer)
SYSTEM_SERVICE_STUB(sceSystemStateMgrStartVshAutoUpdateTimer)
SYSTEM_SERVICE_STUB(sceSystemStateMgrTickMusicPlayback)
SYSTEM_SERVICE_STUB(sceSystemStateMgrTickPartyChat)
SYSTEM_SERVICE_STUB(sceSystemStateMgrTurnOff)
SYSTEM_SERVICE_STUB(sceSystemStateMgrVshAutoUpdate)
SYSTEM_SERVICE_STUB(sceSystemStateMgrWaitVshAutoUpdateVerifyDone)
SYSTEM_SERVICE_STUB(sceSystemStateMgrWakeUp)
SYSTEM_SERVICE_STUB(Func_89F262179C22B49E)
SYSTEM_SERVICE_STUB(Func_AC8A8FAB4A1696B8)
SYSTEM_SERVICE_STUB(sceSystemServiceInvokeAppLaunchLink)
SYSTEM_SERVICE_STUB(sceSystemServiceShowClosedCaptionAdvancedSettings)
SYSTEM_SERVICE_STUB(sceSystemServiceShowClosedCaptionSettings)
SYSTEM_SERVICE_STUB(sceSystemServiceSetPowerSaveLevel)
SYSTEM_SERVICE_STUB(sceSystemServiceInitializeForShellCore)
SYSTEM_SERVICE_STUB(Func_7C1183FC73629929)
SYSTEM_SERVICE_STUB(sceSystemServiceDisablePartyVoice)
SYSTEM_SERVICE_STUB(sceSystemServiceReenablePartyVoice)
SYSTEM_SERVICE_STUB(sceSystemServiceGetPlatformPrivacyDefinitionData)
SYSTEM_SERVICE_STUB(sceSystemServiceGetPlatformPrivacyDefinitionVersion)
SYSTEM_SERVICE_STUB(sceSystemServiceGetPlatformPrivacySetting)
SYSTEM_SERVICE_STUB(sceSystemServiceDeclareReadyForSuspend)
SYSTEM_SERVICE_STUB(sceSystemServiceDisableSuspendNotification)
SYSTEM_SERVICE_STUB(sceSystemServiceEnableSuspendNotification)
SYSTEM_SERVICE_STUB(sceSystemServiceRequestPowerOff)
SYSTEM_SERVICE_STUB(sceSystemServiceRequestReboot)
SYSTEM_SERVICE_STUB(sceSystemServiceAddLocalProcessForPs2Emu)
SYSTEM_SERVICE_STUB(sceSystemServiceGetParentSocketForPs2Emu)
SYSTEM_SERVICE_STUB(sceSystemServiceKillLocalProcessForPs2Emu)
SYSTEM_SERVICE_STUB(sceSystemServiceShowImposeMenuForPs2Emu)
SYSTEM_SERVICE_STUB(sceSystemServiceSaveVideoToken)
SYSTEM_SERVICE_STUB(sceSystemServiceLaunchStore)
SYSTEM_SERVICE_STUB(sceSystemServiceTelemetrySetData)
SYSTEM_SERVICE_STUB(Func_C67FC780F5B6F71E)
SYSTEM_SERVICE_STUB(sceSystemServiceLaunchUdsApp)
SYSTEM_SERVICE_STUB(sceSystemServiceLoadExecVideoServiceWebApp)
SYSTEM_SERVICE_STUB(sceSystemServiceDisableVoiceRecognition)
SYSTEM_SERVICE_STUB(sceSystemServiceReenableVoiceRecognition)
SYSTEM_SERVICE_STUB(Func_6B1CDB955F0EBD65)
SYSTEM_SERVICE_STUB(Func_CB5E885E225F69F0)
#undef SYSTEM_SERVICE_STUB
} // namespace Stubs

// Enters the exports one library at a time. Each block has its own `add` bound to its library's
// name, and the braces end its life there, so a line moved into another block is entered under
// that other library. The string is the id of the export, written out by hand and not computed
// from the function's name: id and function have to be moved or changed together.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Done first, so that no export can be called before the version it may depend on is known.
    StoreCompiledSdkVersion(&Kernel::sceKernelGetCompiledSdkVersion);

    using namespace Stubs;
    // Fills in what all the libraries share, the resolver, library version 1 and the module name,
    // so a block gives only its library's name. `sym` is captured by value, as a pointer; the
    // resolver itself is not copied.
    const auto in = [sym](const char* library) {
        return LibExports{sym, library, LibraryVersion, ModuleName};
    };
    {
        // Stubs throughout. A message the game sends here is not stored, so it cannot come back
        // through the receive calls. The event flags are not kept either: a set flag is forgotten
        // at once. None of this touches the queue behind sceSystemServiceReceiveEvent.
        const auto add = in("libSceAppMessaging");
        add("alZfRdr2RP8", sceAppMessagingClearEventFlag);
        add("jKgAUl6cLy0", sceAppMessagingReceiveMsg);
        add("+zuv20FsXrA", sceAppMessagingSendMsg);
        add("HIwEvx4kf6o", sceAppMessagingSendMsgToShellCore);
        add("5ygy1IPUh5c", sceAppMessagingSendMsgToShellUI);
        add("hdoMbMFIDdE", sceAppMessagingSetEventFlag);
        add("iKNXKsUtOjY", sceAppMessagingTryGetEventFlag);
        // Answers 0 like its blocking partner sceAppMessagingReceiveMsg, and neither of them
        // waits.
        add("ZVRXXqj1n80", sceAppMessagingTryReceiveMsg);
        // The Func_ names serve the C++ side and the log only; as everywhere in these tables, the
        // export is entered under the string.
        add("yOiZq+9-ZMQ", Func_C8E899ABEF7F64C4);
        add("90unWbnI0qE", Func_F74BA759B9C8D2A1);
    }
    {
        // Stubs throughout: nothing in this library starts, suspends, resumes or ends a program.
        // The one call that does replace the running program is sceSystemServiceLoadExec in
        // libSceSystemService.
        const auto add = in("libSceLncUtil");
        // Acquiring and releasing this budget leaves no trace, here as for the Ime and InGameStore
        // budgets below. Calls need not be paired, and the order makes no difference.
        add("V350H0h35IU", sceLncUtilAcquireCpuBudgetOfExtraAudioDevices);
        add("GmKMHwvxLlo", sceLncUtilAcquireCpuBudgetOfImeForBigApp);
        add("mC3BKJFlbNI", sceLncUtilAcquireCpuBudgetOfInGameStore);
        add("4dWfNKOT1sg", sceLncUtilActivateCdlg);
        add("j72lst7BFuc", sceLncUtilAddLocalProcess);
        // No count of blocks is kept, so a block without its unblock has no later effect.
        add("u1JVDP28ycg", sceLncUtilBlockAppSuspend);
        // Does not block, despite its name: the stub answers at once, as
        // sceLncUtilGetEventForDaemon does. Events pushed by the emulator are not delivered on
        // this way.
        add("MxXZ-poqGNs", sceLncUtilBlockingGetEventForDaemon);
        add("93MnzhkAAgk", sceLncUtilContinueApp);
        add("uaqZvga3Fkg", sceLncUtilCrashSyscore);
        add("4oofFQudfx0", sceLncUtilDeactivateCdlg);
        add("GHUqRrCB2hM", sceLncUtilDeclareReadyForSuspend);
        add("GkcNZBoiDcs", sceLncUtilDisableSuspendNotification);
        add("AGnsy1zV34o", sceLncUtilEnableSuspendNotification);
        add("UukL0EXLQls", sceLncUtilFinishSpecialResume);
        // The forced kill and the plain kill entries further down behave alike: the call is
        // logged, the answer is 0 and the process runs on.
        add("vquYrvImjPg", sceLncUtilForceKillApp);
        add("NS-XWAN9uoc", sceLncUtilForceKillLocalProcess);
        add("i-esdF3Kz-g", sceLncUtilGetApp0DirPath);
        add("vbMEQcz6O8g", sceLncUtilGetAppCategory);
        add("i+1kluDITlQ", sceLncUtilGetAppFocusedAppStatus);
        // The queries from here on look at no table of programs; the answer does not depend on
        // which program or title the game asks about.
        add("MVF+elex8Sw", sceLncUtilGetAppId);
        add("Wu+zDz8VIFk", sceLncUtilGetAppIdOfBigApp);
        add("ppWFdoDMMSs", sceLncUtilGetAppIdOfMiniApp);
        add("oYQC9Quj6No", sceLncUtilGetAppLaunchedUser);
        add("DxRki7T2E44", sceLncUtilGetAppStatus);
        add("cyO5ShJxdnE", sceLncUtilGetAppStatusListForShellUIReboot);
        add("g0wTG9KImzI", sceLncUtilGetAppTitleId);
        add("1AQf7o8gpHc", sceLncUtilGetAppType);
        add("7yXjWLWJFHU", sceLncUtilGetCdlgExec);
        add("CgVdl9Sp1G0", sceLncUtilGetCoredumpState);
        // Of the same kind as sceSystemServiceGetDbgExecutablePath in libSceSystemServiceDbg, but
        // a stub of its own with its own id: real work given to one would not reach the other.
        add("deCYc7iaC5Q", sceLncUtilGetDbgExecutablePath);
        add("yUh0BIPbhVo", sceLncUtilGetEventForDaemon);
        add("ZucoOmNsb7w", sceLncUtilGetEventForShellUI);
        add("ojmvNKQZNUw", sceLncUtilGetGpuCrashFullDumpAppStatus);
        add("wGobSSrBM4s", sceLncUtilGetLocalProcessStatusList);
        add("HRXjUojlG70", sceLncUtilGetParentSocket);
        add("kOd75qDlxBM", sceLncUtilGetResultKillApp);
        add("LZs6hfPMnso", sceLncUtilGetResultLaunchAppByTitleId);
        // There is nothing to set up, so the other calls answer the same before this one, after it
        // and after sceLncUtilTerminate.
        add("f-Q8Nd33FBc", sceLncUtilInitialize);
        add("PyNH7p4LVw8", sceLncUtilIsActiveCdlg);
        add("IGrJsPNL6n4", sceLncUtilIsAppLaunched);
        add("teGoPWnEgd4", sceLncUtilIsAppSuspended);
        // Answers 0, while the matching question for background music,
        // sceShellCoreUtilIsBgmCpuBudgetAvailable, answers 1. A caller that tests for nonzero
        // takes the first as no and the second as yes.
        add("iUsONHVCDbQ", sceLncUtilIsCpuBudgetOfExtraAudioDevicesAvailable);
        // For the entries that ask a yes-or-no question the stub's 0 reads as no: here, that the
        // game is not run by the PS2 emulator.
        add("i4tm7MB0ZK0", sceLncUtilIsPs2Emu);
        add("Ry4u8KxkVY4", sceLncUtilIsShellUiFgAndGameBgCpuMode);
        add("gNn+EZtm1i0", sceLncUtilKickCoredumpOnlyProcMem);
        add("SZ2uH5Abws8", sceLncUtilKillApp);
        add("RBlEzB--JeA", sceLncUtilKillAppWithReason);
        add("IhlLdSAX+Jk", sceLncUtilKillLocalProcess);
        add("+nRJUD-7qCk", sceLncUtilLaunchApp);
        // Not the same as sceSystemServiceLoadExec: this one logs, answers 0 and returns to the
        // caller, with the old program still running.
        add("wwpRNgW81Cs", sceLncUtilLoadExec);
        add("+8LJld9LIt4", sceLncUtilNotifyCoredumpRequestEnd);
        add("HKZmLmGfkd4", sceLncUtilNotifyCoredumpRequestProgress);
        add("-3moAnxKYkc", sceLncUtilNotifyVshReady);
        add("P563r-eGAh4", sceLncUtilRaiseException);
        add("CJ45DLRQOD8", sceLncUtilRaiseExceptionLocalProcess);
        // No name is remembered, so the unregister entry below has nothing to undo. The daemon and
        // ShellUI registrations are alike in this.
        add("Qn5JIRI6ZNU", sceLncUtilRegisterCdlgSharedMemoryName);
        add("V25-9U+YauY", sceLncUtilRegisterDaemon);
        add("awS+eYVuXJA", sceLncUtilRegisterShellUI);
        add("QvUYLdPhylQ", sceLncUtilReleaseCpuBudgetOfExtraAudioDevices);
        add("1PQhPdyNCj8", sceLncUtilReleaseCpuBudgetOfImeForBigApp);
        add("QsLhZ+8WvSM", sceLncUtilReleaseCpuBudgetOfInGameStore);
        add("lD-k3hDhlqA", sceLncUtilResumeApp);
        add("XaC9s-Nr2u4", sceLncUtilResumeLocalProcess);
        // Focus is not tracked: setting it does not change what sceLncUtilGetAppFocusedAppStatus
        // answers.
        add("v7DYuX0G5TQ", sceLncUtilSetAppFocus);
        add("3mHuKF7fsd8", sceLncUtilSetCdlgExec);
        add("X8gYbyLG1wk", sceLncUtilSetControllerFocus);
        add("NJYAQeP3z7c", sceLncUtilSetControllerFocusPermission);
        add("3+64z-ckBS8", sceLncUtilStartKillApp);
        add("r07vD4SP2sc", sceLncUtilStartLaunchAppByTitleId);
        // Suspending and resuming by these entries does not stop any thread, and
        // sceLncUtilIsAppSuspended still answers 0 after a suspend.
        add("Y8onQYjuvOU", sceLncUtilSuspendApp);
        add("8vYXkdXmh-Q", sceLncUtilSuspendBackgroundApp);
        add("rd+-SzL202E", sceLncUtilSuspendLocalProcess);
        add("Kt1k5aBzrcE", sceLncUtilSystemSuspend);
        add("cCod+B3EdhI", sceLncUtilTerminate);
        add("msW-hp1U0zo", sceLncUtilTryBlockAppSuspend);
        add("iRZduYIV1hs", sceLncUtilUnblockAppSuspend);
        add("aVRNp1nOOKY", sceLncUtilUnregisterCdlgSharedMemoryName);
        add("BnMaW5wfnlQ", sceLncUtilUnregisterDaemon);
        add("cqui4JUJtbY", sceLncUtilUnregisterShellUI);
    }
    {
        // Three entries of this block have functions of their own above, all about background
        // music: IsBgmCpuBudgetAcquired, IsBgmCpuBudgetAvailable and IsBgmPlaying. The others are
        // stubs.
        const auto add = in("libSceShellCoreUtil");
        add("5SfMtsW8h7A", sceShellCoreUtilAccessibilityZoomLock);
        add("Uku2JpZmoqc", sceShellCoreUtilAccessibilityZoomUnlock);
        // The budget is reported as acquired whether or not this is called, because
        // sceShellCoreUtilIsBgmCpuBudgetAcquired answers a fixed 1.
        add("qVBNhnqUz-4", sceShellCoreUtilAcquireBgmCpuBudget);
        // Unlike the background-music budget, the remote-play and share-play budgets read as not
        // acquired even after this call, as their Is... entries are stubs that answer 0.
        add("TfVHoRVX2HM", sceShellCoreUtilAcquireRemotePlayCpuBudget);
        add("fBuukeGZ2FE", sceShellCoreUtilAcquireSharePlayCpuBudget);
        add("wtNEh1E9ALA", sceShellCoreUtilChangeRunLevel);
        add("v81dfnaMfUY", sceShellCoreUtilChangeToStaffModeForIDU);
        add("9VDzY7m1NN8", sceShellCoreUtilCheckerAbort);
        add("AgYSGAQGtXs", sceShellCoreUtilCleanupCrashReport);
        // No application data is held, so there is nothing to clear. What
        // sceShellCoreUtilSetAppData is given is likewise not there for sceShellCoreUtilGetAppData
        // to return.
        add("l5bdg4tUTGc", sceShellCoreUtilClearAppData);
        add("RnY2HTwqz3A", sceShellCoreUtilClearPsnAccountInfo);
        add("SYSL4KtzcAU", sceShellCoreUtilCrashReportRequestCancel);
        // The begin and the end are not recorded; between the two,
        // sceShellCoreUtilIsExternalStorageAppMoveInProgress still answers 0.
        add("KTCPKqvFTok", sceShellCoreUtilDeclareBeginOfExternalStorageAppMove);
        add("F20xA1NsG9s", sceShellCoreUtilDeclareEndOfExternalStorageAppMove);
        add("XlcBqhyaJyI", sceShellCoreUtilDeleteDiscInstalledTitleWorkaroundFile);
        add("yO7OIU45UnQ", sceShellCoreUtilDeleteDownloadedHidConfigFile);
        add("4SgLbJPUxNw", sceShellCoreUtilDeleteDownloadedNetEvConfigFile);
        add("ctTYL9lomv8", sceShellCoreUtilDeleteDownloadedTitleWorkaroundFile);
        add("gYXxtLzFU8Y", sceShellCoreUtilDeleteSmrHddDummyData);
        // No check of a disk is started. The two progress entries, GetFsckProgress and
        // GetProgressOfFsck, are separate stubs that both answer 0.
        add("0QN4BUnzF14", sceShellCoreUtilDoFsck);
        // The three download entries make no network request, and the delete entries above them
        // remove no file on the host.
        add("WN1v3xYoGDw", sceShellCoreUtilDownloadHidConfigFileFromServer);
        add("A3wbbLmrQV4", sceShellCoreUtilDownloadNetEvConfigFileFromServer);
        add("5YNnX5Pfquo", sceShellCoreUtilDownloadTitleWorkaroundFileFromServer);
        add("9plZCCRm9x4", sceShellCoreUtilEnterPowerLockSection);
        add("SOmyRqRpKIM", sceShellCoreUtilExecuteCrashReport);
        // The formatting entries only log, so no drive of the host is written to by them. The same
        // holds for the calls that fill or free space on a disk.
        add("+jVaKSG0nHk", sceShellCoreUtilExfatFormatExternalHdd);
        add("0g6-uh4JTP8", sceShellCoreUtilExitMiniApp);
        add("dtx5tcGFVII", sceShellCoreUtilExitMiniAppWithValue);
        add("F-g-G0oJegs", sceShellCoreUtilFillUpSpaceOnSmrHdd);
        add("UG9I-iHI-ME", sceShellCoreUtilFormatExternalHdd);
        add("LlFmfrkpjW0", sceShellCoreUtilFormatHddForRestore);
        add("FmjFl9Nvwcw", sceShellCoreUtilFreeUpSpaceOnSmrHdd);
        add("WISL-JH-6Ic", sceShellCoreUtilGetAppData);
        add("XGxXS135WR8", sceShellCoreUtilGetAppEnableTTS);
        // Does not look at the player's is_circle_enter setting. A game that asks for the enter
        // button through sceSystemServiceParamGetInt gets the real choice; one that asks here gets
        // the stub's 0.
        add("V9b3HfN19vM", sceShellCoreUtilGetAppEnterButtonAssign);
        add("u474-bA7ul0", sceShellCoreUtilGetAppLaunchedParamInt);
        add("kyFOaxSaP0A", sceShellCoreUtilGetAppLaunchedParamIntByBudgetType);
        add("f5Z7FIeoHdw", sceShellCoreUtilGetAppLaunchedParamString);
        add("dZ3RfDzgmCY", sceShellCoreUtilGetAppLaunchedParamStringByBudgetType);
        add("ZIKGk+35UDU", sceShellCoreUtilGetAppLaunchTypeInfo);
        add("5gIVIzipgsw", sceShellCoreUtilGetAutoPowerDownRemainingSeconds);
        // The answer is the same on any host: no property of the machine is looked up here.
        add("lAvSrKAjxCA", sceShellCoreUtilGetBasicProductShape);
        add("EwfSRaPlCE4", sceShellCoreUtilGetCheckerString);
        add("gAyT42nwElM", sceShellCoreUtilGetCheckerStringEx);
        add("Mg3P1Z4Xavs", sceShellCoreUtilGetCloudClientStatus);
        add("FcAheKO8u7c", sceShellCoreUtilGetCrashReportCoreFileSetSize);
        add("jCJ+gks483A", sceShellCoreUtilGetCrashReportFilterInfoStart);
        add("-ROAAenn4Xg", sceShellCoreUtilGetCrashReportInfoForBoot);
        add("V9LadIvu5Ko", sceShellCoreUtilGetCrashReportInfoForBootStart);
        add("J5OPALFNdFE", sceShellCoreUtilGetCrashReportInfoStart);
        // "Coreutil" has a small u in this name, unlike its neighbours. C++ names are
        // case-sensitive, so the stub's definition and this line have to keep the same spelling.
        add("368es-zmQuc", sceShellCoreutilGetCrashReportProcessInformation);
        add("NTttBlD2Xbk", sceShellCoreUtilGetCrashReportResult);
        add("4YQ-w9Xwn7s", sceShellCoreUtilGetCrashReportStatus);
        add("L6R0jU7yTTQ", sceShellCoreUtilGetCrashReportUploadStatus);
        add("oINHTqU1qvY", sceShellCoreUtilGetDeviceIndexBehavior);
        add("vPxKoc5MyxQ", sceShellCoreUtilGetDeviceIndexBehaviorWithTimeout);
        add("rkV5b-p490g", sceShellCoreUtilGetEffectiveTotalSizeOfUserPartition);
        add("guf+xcMoCas", sceShellCoreUtilGetFreeSizeOfAvContentsTmp);
        add("ZbY5LxmH6uA", sceShellCoreUtilGetFreeSizeOfUserPartition);
        add("1qbUFXlBXFw", sceShellCoreUtilGetFsckProgress);
        add("-g0pBZ2JdAc", sceShellCoreUtilGetGameLiveStreamingStatus);
        add("g8T4x0GD9Wo", sceShellCoreUtilGetGnmCompositorOnScreenProfilerFlag);
        // What sceShellCoreUtilSetGpuLoadEmulationMode was given is not returned here.
        // libSceSystemService has a pair of the same kind, with its own ids and its own stubs.
        add("beQ90Sx6c8g", sceShellCoreUtilGetGpuLoadEmulationMode);
        add("ns8HVzVqaNo", sceShellCoreUtilGetGpuLoadEmulationModeByAppId);
        // The configuration-file entries read no file. This holds for the Hid group here as well
        // as for the NetEv and TitleWorkaround groups further down.
        add("kn3vBOTg-ok", sceShellCoreUtilGetHidConfigFileInfoString);
        add("97L0D3+iBDE", sceShellCoreUtilGetHidConfigFileString);
        add("NZWLG-imDlU", sceShellCoreUtilGetHidConfigName);
        add("RM1Xb5Hcq4w", sceShellCoreUtilGetHidConfigNum);
        add("93trbeNjx7c", sceShellCoreUtilGetIDUMode);
        add("Ac3I81u9ky4", sceShellCoreUtilGetImposeMenuFlagForPs2Emu);
        add("39lewWn5+G0", sceShellCoreUtilGetManifestFileStatus);
        add("kuErIHXWIpc", sceShellCoreUtilGetNeedSizeOfAppContent);
        add("wFvgq-KXT0Q", sceShellCoreUtilGetNetEvConfigFileInfoString);
        add("m5OsHQx9Ni4", sceShellCoreUtilGetOptimizationStatus);
        add("qEUJBsB7yMk", sceShellCoreUtilGetOutOfVrPlayZoneWarning);
        add("lgbdvT36kTE", sceShellCoreUtilGetPapcGamePcl);
        add("bTmtBchzFps", sceShellCoreUtilGetPbtcUserInfoList);
        add("lXlP+jhO8QI", sceShellCoreUtilGetPlatformPrivacyDefinitionEventData);
        // libSceSystemServicePlatformPrivacy exports a call with nearly the same name. The ids
        // differ and so do the functions, so each has its own line in the log.
        add("CKTyfq2tb7k", sceShellCoreUtilGetPlatformPrivacySetting);
        add("VxWJ7DUrEIQ", sceShellCoreUtilGetProgressOfFormatExternalHdd);
        add("3M1tCF9VfoE", sceShellCoreUtilGetProgressOfFsck);
        add("x6STXhIEG0M", sceShellCoreUtilGetPsnAccountInfo);
        add("1G3xnMBZpYI", sceShellCoreUtilGetPsStoreIconLayout);
        add("zS6ZPLgQJcA", sceShellCoreUtilGetPsStoreIconState);
        add("9coQ7gTfwhA", sceShellCoreUtilGetRegion);
        // Remote play and share play are reported through plain stubs, so the status stays 0
        // whatever the matching Set entries were given.
        add("ai7LcBcf6Rs", sceShellCoreUtilGetRemotePlayStatus);
        add("HeZzL2xbRJY", sceShellCoreUtilGetRunLevel);
        add("L5mESo+Iq+k", sceShellCoreUtilGetSharePlayStatus);
        add("hQClZK9mdkk", sceShellCoreUtilGetShellUIVMStats);
        add("fRurGDbUulc", sceShellCoreUtilGetSmrHddInfoString);
        add("nG+HNBwQ4sw", sceShellCoreUtilGetSocialScreenStatus);
        // Separate from the splash screen the emulator shows: that one is governed by the player's
        // setting and by sceSystemServiceHideSplashScreen. Neither this entry nor its Set partner
        // reads or changes g_splash_visible.
        add("WH6O4hriE-0", sceShellCoreUtilGetSplashScreenState);
        add("PPQxiE4lbyY", sceShellCoreUtilGetSupportSiteURL);
        add("9i+R1rj6Trk", sceShellCoreUtilGetSuspendConfirmationDialogFlag);
        // The background's state, wave colour and wave state are not stored by the Set entries, so
        // these three do not reflect them.
        add("WKxOVIkISxA", sceShellCoreUtilGetSystemBGState);
        add("W5HtGRCZ1iE", sceShellCoreUtilGetSystemBGWaveColor);
        add("D-6S9JHI6A0", sceShellCoreUtilGetSystemBGWaveState);
        add("ZGbkd2hWhJU", sceShellCoreUtilGetTitleWorkaroundFileInfoString);
        add("vq8ubGb2XjQ", sceShellCoreUtilGetTitleWorkaroundFileString);
        add("fORZmlh1TQo", sceShellCoreUtilGetUIStatus);
        add("E4I7uCoWbkM", sceShellCoreUtilGetUserFocus);
        add("plK52OfeEIc", sceShellCoreUtilGetUserIdOfMorpheusUser);
        // Stays at 0: the entry that increments this number, a few lines below, does not count.
        // libSceSystemService asks for the same number under a name and an id of its own.
        add("VbEHW7RrJ+w", sceShellCoreUtilGetVersionNumberOfCameraCalibrationData);
        add("0y01ndm0BA8", sceShellCoreUtilGoBackToKratosCurrentSessionGame);
        add("oh68H-4hEAE", sceShellCoreUtilHideBlocksFromUser);
        add("DviyPC-JJ1k", sceShellCoreUtilIncrementVersionNumberOfCameraCalibrationData);
        // Reads as not locked even between a zoom lock and its unlock, as neither call leaves a
        // mark.
        add("2b-b5AouLv4", sceShellCoreUtilIsAccessibilityZoomLocked);
        // This function and the next one are not stubs: they answer 1. Turned into stubs they
        // would answer 0, and a game would be told that it has no budget for its background music.
        add("soq7GTbVMkw", sceShellCoreUtilIsBgmCpuBudgetAcquired);
        add("vYHJtZyhhEI", sceShellCoreUtilIsBgmCpuBudgetAvailable);
        // Answers from the music player, as sceSystemServiceIsBgmPlaying does; a game gets the
        // same state by either import.
        add("-Lpr5gHkHkc", sceShellCoreUtilIsBgmPlaying);
        add("mpeGML7ulA8", sceShellCoreUtilIsExternalStorageAppMoveInProgress);
        add("PGsAGnnRstY", sceShellCoreUtilIsEyeToEyeDistanceAdjusted);
        add("KyQY2KfMxKw", sceShellCoreUtilIsGameLiveStreamingOnAir);
        add("izo3BrmWZDM", sceShellCoreUtilIsImposeScreenOverlaid);
        add("wCbG33VsbqQ", sceShellCoreUtilIsInSystemSuspendBlackList);
        add("mTZxVC3pebc", sceShellCoreUtilIsInternalKratosUser);
        add("44PCVgTBBCw", sceShellCoreUtilIsKilledOrSuspendedByLogout);
        add("KH0InA0uStg", sceShellCoreUtilIsNeededCrashReport);
        // The alarm-like questions in this stretch, power save here and temperature a few lines
        // on, answer 0, so a caller that tests for nonzero sees no alarm.
        add("3JNHzrEDnrk", sceShellCoreUtilIsPowerSaveAlertRequested);
        add("CWcxjT6X+1c", sceShellCoreUtilIsRemotePlayCpuBudgetAcquired);
        // 0 reads as a screen saver that is off, which agrees with
        // sceShellCoreUtilTurnOffScreenSaver having nothing to do.
        add("WIEUJ61AwvU", sceShellCoreUtilIsScreenSaverOn);
        add("gWMlFq4N9Lw", sceShellCoreUtilIsSharePlayCpuBudgetAcquired);
        add("GEZ9sIz3wuM", sceShellCoreUtilIsShowCrashReport);
        add("vzWoetyaUuA", sceShellCoreUtilIsTemperatureDanger);
        add("4dsNPwVODKM", sceShellCoreUtilIsTitleWorkaroundEnabled);
        add("IHHSdVBTwBc", sceShellCoreUtilIsUsbMassStorageMounted);
        // No link is opened, neither in the emulator nor in a browser of the host.
        add("GYUk4t27Myw", sceShellCoreUtilLaunchByUri);
        add("nENvUAsAKdY", sceShellCoreUtilLeavePowerLockSection);
        // The text the game hands over is not printed: the stub logs the name of the call.
        add("2rOYe6lVCVQ", sceShellCoreUtilLog);
        add("-Sp1aaqI1SQ", sceShellCoreUtilMakeManifestFile);
        // The mount and unmount entries do not touch the emulator's mount points, so they have no
        // influence on the paths sceSystemServiceLoadExec can find.
        add("juqlPZWkJGc", sceShellCoreUtilMountDownloadDataForShellUI);
        add("qNe8uNe3EpQ", sceShellCoreUtilMountHddForBackup);
        add("bRCLw49N4hE", sceShellCoreUtilMountHddForRestore);
        // The navigate entries leave the game in front: nothing is brought up and no event is
        // queued for it.
        add("1e7CmFlJveU", sceShellCoreUtilNavigateToAnotherApp);
        add("n9xRQPtUP0g", sceShellCoreUtilNavigateToGoHome);
        add("Mi9-CweviUo", sceShellCoreUtilNavigateToLaunchedApp);
        add("V-5cjs+9kI0", sceShellCoreUtilNotificationCancelForIDU);
        add("VQRWOxYGays", sceShellCoreUtilNotificationRequestedForIDU);
        // The notify entries take note of nothing. In particular this one does not reach
        // MusicPlayerService, so the answer about playing music does not change by it.
        add("roUQwCYYegE", sceShellCoreUtilNotifyBgmCoreTermination);
        add("4CzZUVleMcE", sceShellCoreUtilNotifyFarsightUIDone);
        add("awBTm0vNaos", sceShellCoreUtilNotifyFsReadError);
        add("dk-PIxWMp8k", sceShellCoreUtilNotifyPsnAccountInfoReceived);
        add("IldAc7Eq5-c", sceShellCoreUtilNotifyYouTubeAccountLinkStatusChanged);
        add("Tgs5zOUfQSc", sceShellCoreUtilPfAuthClientConsoleTokenClearCache);
        add("pb2XPMV5beI", sceShellCoreUtilPostActivityForPsNow);
        add("-hrMXdpZuDU", sceShellCoreUtilPostErrorLog);
        add("fCeSFo0IM-w", sceShellCoreUtilPostLaunchConfirmResult);
        add("cZCJTMamDOE", sceShellCoreUtilPostPsmEventToShellUI);
        add("PGHjjtZxKvs", sceShellCoreUtilPreNotifyOfGameLiveStreaming);
        add("K-QFvDXYSbg", sceShellCoreUtilPreNotifyOfRemotePlay);
        add("HBA-tCWUXP8", sceShellCoreUtilPreNotifyOfSharePlay);
        // The release is not remembered; a later question whether the budget is acquired is still
        // answered with 1.
        add("EFhM9SF2aSQ", sceShellCoreUtilReleaseBgmCpuBudget);
        add("cfJZThTSxQ0", sceShellCoreUtilReleaseRemotePlayCpuBudget);
        add("jKnwOdgck5g", sceShellCoreUtilReleaseSharePlayCpuBudget);
        // The report entries keep what they are told inside the process: a line in the log, with
        // nothing sent out.
        add("yO-ekZ5toaQ", sceShellCoreUtilReportSessionErrorToGaikaiController);
        add("lF96Sr8Jf0s", sceShellCoreUtilReportUnexpectedFatalErrorToSystemTelemetry);
        add("-yYPJb0ejO8", sceShellCoreUtilRequestCameraCalibration);
        add("8+CmlQdq7u8", sceShellCoreUtilRequestEjectDevice);
        // Neither this nor the shutdown entry below ends the process. Control returns to the
        // caller with 0.
        add("+2paAsKqXOQ", sceShellCoreUtilRequestRebootApp);
        add("7JgSJnaByIs", sceShellCoreUtilRequestShutdown);
        add("IzQN+F5q3wg", sceShellCoreUtilResetAutoPowerDownTimer);
        add("7yUQmZWoqVg", sceShellCoreUtilResetBgdcConfig);
        add("xKSgaSVX1io", sceShellCoreUtilSetAppData);
        // Does not stop or mute anything: the playing state is read from MusicPlayerService, which
        // is not told about this call.
        add("dS1+1D1LRHs", sceShellCoreUtilSetBgmProhibition);
        add("l96YlUEtMPk", sceShellCoreUtilSetDeviceIndexBehavior);
        add("bC8vo608P2E", sceShellCoreUtilSetGameLiveStreamingOnAirFlag);
        add("K33+EwitWlo", sceShellCoreUtilSetGameLiveStreamingStatus);
        add("m65uKv7IAkI", sceShellCoreUtilSetGnmCompositorOnScreenProfilerFlag);
        add("MeboioVomns", sceShellCoreUtilSetGpuLoadEmulationMode);
        add("zd4oVXWGD2Y", sceShellCoreUtilSetGpuLoadEmulationModeByAppId);
        add("4Pd0g-lGEM0", sceShellCoreUtilSetIDUMode);
        add("TJp3kdSGsIw", sceShellCoreUtilSetImposeStatusFlag);
        add("qtjjorW1V94", sceShellCoreUtilSetPsStoreIconLayout);
        add("g787tMBA1TE", sceShellCoreUtilSetPsStoreIconState);
        add("jqj5vbglbZU", sceShellCoreUtilSetRemotePlayStatus);
        add("l22TAIbbtFw", sceShellCoreUtilSetSharePlayStatus);
        add("IWSCO20RwIY", sceShellCoreUtilSetSkipUpdateCheck);
        add("nA5rRwLrgIU", sceShellCoreUtilSetSocialScreenStatus);
        // Has no effect on IsSplashScreenVisible.
        add("2Pms7iCE-Fo", sceShellCoreUtilSetSplashScreenState);
        add("kfyuElAEnis", sceShellCoreUtilSetSystemBGState);
        add("Ujz25JX-jPM", sceShellCoreUtilSetSystemBGWaveColor);
        add("GB19cfR-Tis", sceShellCoreUtilSetSystemBGWaveState);
        add("atiUTsTFJ3k", sceShellCoreUtilSetUIStatus);
        add("-9djWj1NU4E", sceShellCoreUtilSetUserFocus);
        // The error-dialog entries put nothing on the overlay, so the player does not see the
        // message and there is no answer to wait for. The log shows that the call was made.
        add("lW+8pdTQMmg", sceShellCoreUtilShowCriticalErrorDialog);
        add("0ptZiu0jBJs", sceShellCoreUtilShowErrorDialog);
        add("chZFHnGa9x4", sceShellCoreUtilShowErrorDialogWithFormatArgs);
        add("yxiUUPJoyYI", sceShellCoreUtilShowErrorDialogWithParam);
        add("GjOxjIVZA1Y", sceShellCoreUtilShowPsUnderLockIndicator);
        add("R013D1VIETQ", sceShellCoreUtilSignalUserInput);
        // Starting and stopping an optimisation are both empty, and
        // sceShellCoreUtilGetOptimizationStatus answers 0 throughout.
        add("nu542EmGFD4", sceShellCoreUtilStartOptimization);
        add("HhBo--ix7Lg", sceShellCoreUtilStartPsNowGame);
        add("kozqEeuRwrk", sceShellCoreUtilStopOptimization);
        add("9dvVBukqOsw", sceShellCoreUtilStopPsNowGame);
        add("dbwyzALlKOQ", sceShellCoreUtilTestBusTransferSpeed);
        add("DWVv0MlE1sw", sceShellCoreUtilTickHeartBeat);
        add("VxRZE4CZQw8", sceShellCoreUtilTriggerPapcRecalculation);
        add("CSl1MAdUbYs", sceShellCoreUtilTriggerPapcUpdate);
        add("lcp9E77DAB4", sceShellCoreUtilTurnOffScreenSaver);
        add("qqL5VYwFLgo", sceShellCoreUtilUnmountDownloadDataForShellUI);
        add("YvCj4cb1-jU", sceShellCoreUtilUnmountHddForBackup);
        add("oeyHRt5PP+Q", sceShellCoreUtilUnmountHddForRestore);
        add("JTctYix8NXU", sceShellCoreUtilWriteSmrHddDummyData);
        // The four Func_ entries end this library's block. Like the named stubs they log and
        // answer 0, so a game that imports them finds a function to call.
        add("Hlylpx+n8Cg", Func_1E5CA5A71FA7F028);
        add("bUNkT3XDg0Y", Func_6D43644F75C38346);
        add("c5+4Scso9EU", Func_739FB849CB28F445);
        add("sgYo-zXHQRE", Func_B20628FF35C74111);
    }
    {
        // The three calls for a local process come in four sets: here with ForJvm, in
        // libSceSystemService with no suffix, and with ForPsmKit and ForPs2Emu. Each set has its
        // own stubs and ids, and none of them starts a process.
        const auto add = in("libSceSystemService_jvm");
        add("jPKapVQLX70", sceSystemServiceAddLocalProcessForJvm);
        add("zqjkZ5VKFSg", sceSystemServiceGetParentSocketForJvm);
        add("2TJ5KzC73gY", sceSystemServiceKillLocalProcessForJvm);
    }
    {
        // Most of the functions with real work are entered here: the safe area, the status, hiding
        // the splash screen, the music question, LoadExec, ParamGetInt and ReceiveEvent. They
        // stand among the stubs, in the same form, so the table alone does not show which is
        // which.
        const auto add = in("libSceSystemService");
        add("0z7srulNt7U", sceSystemServiceAcquireFb0);
        add("0cl8SuwosPQ", sceSystemServiceAddLocalProcess);
        // This export and its two ForPsmKit partners in this block are entered a second time under
        // libSceSystemServicePsmKit, with the same ids and functions.
        add("cltshBrDLC0", sceSystemServiceAddLocalProcessForPsmKit);
        // The clock entries, from here to sceSystemServiceChangeVceClock, accept a request and
        // change nothing: the speed of the emulation does not depend on them.
        add("FI+VqGdttvI", sceSystemServiceChangeAcpClock);
        add("ec72vt3WEQo", sceSystemServiceChangeCpuClock);
        add("Z5RgV4Chwxg", sceSystemServiceChangeGpuClock);
        add("LFo00RWzqRU", sceSystemServiceChangeMemoryClock);
        add("MyBXslDE+2o", sceSystemServiceChangeMemoryClockToBaseMode);
        add("qv+X8gozqF4", sceSystemServiceChangeMemoryClockToDefault);
        add("fOsE5pTieqY", sceSystemServiceChangeMemoryClockToMultiMediaMode);
        add("5MLppFJZyX4", sceSystemServiceChangeNumberOfGpuCu);
        add("lgTlIAEJ33M", sceSystemServiceChangeSamuClock);
        add("BQUi7AW+2tQ", sceSystemServiceChangeUvdClock);
        add("fzguXBQzNvI", sceSystemServiceChangeVceClock);
        // Does not pause the music player; sceSystemServiceIsBgmPlaying goes on answering what
        // MusicPlayerService reports.
        add("x1UB9bwDSOw", sceSystemServiceDisableMusicPlayer);
        // Also entered under libSceSystemServiceEyeToEyeDistance, together with its Enable
        // partner.
        add("Mr1IgQaRff0", sceSystemServiceDisablePersonalEyeToEyeDistanceSetting);
        add("PQ+SjXAg3EM", sceSystemServiceDisableSuspendConfirmationDialog);
        add("O3irWUQ2s-g", sceSystemServiceEnablePersonalEyeToEyeDistanceSetting);
        add("Rn32O5PDlmo", sceSystemServiceEnableSuspendConfirmationDialog);
        add("xjE7xLfrLUk", sceSystemServiceGetAppFocusedAppStatus);
        add("f4oDTxAJCHE", sceSystemServiceGetAppIdOfBigApp);
        add("BBSmGrxok5o", sceSystemServiceGetAppIdOfMiniApp);
        add("t5ShV0jWEFE", sceSystemServiceGetAppStatus);
        add("YLbhAXS20C0", sceSystemServiceGetAppType);
        // The entry sceSystemServiceShowDisplaySafeAreaSettings further down opens no settings, so
        // the ratio of 1 reported here cannot be changed by the player.
        add("1n37q1Bvc5Y", sceSystemServiceGetDisplaySafeAreaInfo);
        // Not a second way to the event queue: it takes nothing from g_events, so an event is
        // still there for sceSystemServiceReceiveEvent.
        add("JFg3az5ITN4", sceSystemServiceGetEventForDaemon);
        add("4imyVMxX5-8", sceSystemServiceGetGpuLoadEmulationMode);
        add("mPpPxv5CZt4", sceSystemServiceGetHdrToneMapLuminance);
        add("ZNIuJjqdtgI", sceSystemServiceGetLocalProcessStatusList);
        add("UMIlrOlGNQU", sceSystemServiceGetParentSocket);
        add("4ZYuSI8i2aM", sceSystemServiceGetParentSocketForPsmKit);
        add("gbUBqHCEgAI", sceSystemServiceGetPSButtonEvent);
        add("jA629PcMCKU", sceSystemServiceGetRenderingMode);
        // Real work, unlike sceSystemServiceGetAppStatus above: this one reports the number of
        // queued events, which a game can use to decide whether to receive.
        add("rPo6tV8D9bM", sceSystemServiceGetStatus);
        add("VrvpoJEoSSU", sceSystemServiceGetTitleWorkaroundInfo);
        add("s4OcLqLsKn0", sceSystemServiceGetVersionNumberOfCameraCalibrationData);
        // The only export that clears g_splash_visible.
        add("Vo5V8KAwCmk", sceSystemServiceHideSplashScreen);
        add("d-15YTCUMVU", sceSystemServiceIsAppSuspended);
        add("SYqaqLuQU6w", sceSystemServiceIsBgmPlaying);
        add("O4x1B7aXRYE", sceSystemServiceIsEyeToEyeDistanceAdjusted);
        // A stub beside sceShellCoreUtilIsScreenSaverOn, with an id of its own; both answer 0.
        add("bMDbofWFNfQ", sceSystemServiceIsScreenSaverOn);
        add("KQFyDkgAjVs", sceSystemServiceIsShellUiFgAndGameBgCpuMode);
        // Answers 0 and lets the process run on, even if the game names itself.
        add("N4RkyJh7FtA", sceSystemServiceKillApp);
        add("6jpZY0WUwLM", sceSystemServiceKillLocalProcess);
        add("7cTc7seJLfQ", sceSystemServiceKillLocalProcessForPsmKit);
        add("l4FB3wNa-Ac", sceSystemServiceLaunchApp);
        add("wX9wVFaegaM", sceSystemServiceLaunchEventDetails);
        // Shared with libSceSystemServiceTournamentMlg, where the same id is entered once more.
        add("G5AwzWnHxks", sceSystemServiceLaunchTournamentList);
        add("wIc92b0x6hk", sceSystemServiceLaunchTournamentsTeamProfile);
        // Shared with libSceSystemServiceWebBrowser. No browser is opened on the host.
        add("-+3hY+y8bNo", sceSystemServiceLaunchWebBrowser);
        // The one entry of these tables that does not return to the game.
        add("JoBqSQt1yyA", sceSystemServiceLoadExec);
        add("9ScDVErRRgw", sceSystemServiceNavigateToAnotherApp);
        add("e4E3MIEAS2A", sceSystemServiceNavigateToGoBack);
        add("ZeubLhPDitw", sceSystemServiceNavigateToGoBackWithValue);
        add("x2-o9eBw3ZU", sceSystemServiceNavigateToGoHome);
        // Only the integer settings are answered from the player's configuration.
        add("fZo48un7LK4", sceSystemServiceParamGetInt);
        // The string partner is a stub: it does not consult the settings and reports no
        // unsupported id in the way ParamGetInt does.
        add("SsC-m-S9JTA", sceSystemServiceParamGetString);
        add("XbbJC3E+L5M", sceSystemServicePowerTick);
        add("2xenlv7M-UU", sceSystemServiceRaiseExceptionLocalProcess);
        // The reading end of the queue that PushSystemServiceEvent fills.
        add("656LMQSrg6U", sceSystemServiceReceiveEvent);
        add("9kPCz7Or+1Y", sceSystemServiceReenableMusicPlayer);
        add("Pi3K47Xw0ss", sceSystemServiceRegisterDaemon);
        add("Oms065qIClY", sceSystemServiceReleaseFb0);
        add("3s8cHiCBKBE", sceSystemServiceReportAbnormalTermination);
        add("3ZFpzcRqYsk", sceSystemServiceRequestCameraCalibration);
        add("P71fvnHyFTQ", sceSystemServiceRequestToChangeRenderingMode);
        add("tMuzuZcUIcA", sceSystemServiceResumeLocalProcess);
        add("DNE77sfNw5Y", sceSystemServiceSetControllerFocusPermission);
        add("eLWnPuja+Y8", sceSystemServiceSetGpuLoadEmulationMode);
        add("Xn-eH9-Fu60", sceSystemServiceSetOutOfVrPlayAreaFlag);
        add("sgRPNJjrWjg", sceSystemServiceSetOutOfVrPlayZoneWarning);
        // The Show entries in this block bring up no screen, so sceSystemServiceGetStatus does not
        // report system UI because of them.
        add("w9wlKcHrmm8", sceSystemServiceShowControllerSettings);
        add("tPfQU2pD4-M", sceSystemServiceShowDisplaySafeAreaSettings);
        add("f8eZvJ8hV6o", sceSystemServiceShowEyeToEyeDistanceSetting);
        add("vY1-RZtvvbk", sceSystemServiceSuspendBackgroundApp);
        add("kTiAx7e2zU4", sceSystemServiceSuspendLocalProcess);
        // Ticks of this kind tell a system that the player is still watching. Nothing here
        // measures idle time, so a game may leave them out or call them each frame with the same
        // result.
        add("zlXqkzPY-ds", sceSystemServiceTickVideoPlayback);
        add("vOhqz-IMiW4", sceSystemServiceTurnOffScreenSaver);
        // The two Func_ entries close the block; the functions are the stubs of the same names
        // above.
        add("kDGjRMtUDxo", Func_9031A344CB540F1A);
        add("qdTPJWjquDc", Func_A9D4CF2568EAB837);
    }
    {
        // A library of its own for the web application call. It is a different function from
        // sceSystemServiceLaunchWebBrowser, although neither opens anything.
        const auto add = in("libSceSystemServiceWebApp");
        add("f34qn7XA3QE", sceSystemServiceLaunchWebApp);
        add("uElcdmhh-c8", Func_B8495C766861FDCF);
    }
    {
        // A block for a single export still names its library through `in`, since the library is
        // part of what an export is entered under.
        const auto add = in("libSceSystemServiceDbg");
        add("0TDfP7R4fiQ", sceSystemServiceGetDbgExecutablePath);
    }
    {
        // Stubs throughout. The console's power state is not modelled: no call in this block shuts
        // down, restarts or suspends the emulator or the host.
        const auto add = in("libSceSystemStateMgr");
        // No timer exists behind the Start, Extend and Cancel entries, so cancelling one that was
        // never started is answered with 0 like any other call.
        add("eBFzDYThras", sceSystemStateMgrCancelShutdownTimer);
        // The mode is not kept; a call to leave it without having entered it gives the same
        // answer.
        add("Ap5dJ0zHRVY", sceSystemStateMgrEnterMediaPlaybackMode);
        // Returns at once with 0. As no standby takes place, sceSystemStateMgrWakeUp has nothing
        // to end.
        add("Laac0S4FuhE", sceSystemStateMgrEnterStandby);
        add("rSquvOtwQmk", sceSystemStateMgrExtendShutdownTimer);
        add("FzjISMWw5Xg", sceSystemStateMgrExtendShutdownTimerForPostAutoUpdateProcess);
        add("ze0ky5Q1yE8", sceSystemStateMgrGetCurrentState);
        add("wlxvESTUplk", sceSystemStateMgrGetTriggerCode);
        // The Is... entries of this block answer 0, whatever they ask. That reads as no for a
        // shutdown in progress and for standby mode, and just the same for a ready drive and for
        // normal GPU performance.
        add("cmjuYpVujQs", sceSystemStateMgrIsBdDriveReady);
        add("texLPLDXDso", sceSystemStateMgrIsGpuPerformanceNormal);
        add("asLBe0esmIY", sceSystemStateMgrIsShellUIShutdownInProgress);
        add("j3IrOCL+DmM", sceSystemStateMgrIsStandbyModeEnabled);
        add("88y5DztlXBE", sceSystemStateMgrLeaveMediaPlaybackMode);
        add("H2f6ZwIqLJg", sceSystemStateMgrNotifySystemSuspendResumeProgress);
        // Like sceSystemStateMgrTurnOff below, this returns to the caller, and the game keeps
        // running.
        add("uR1wFHXX1XQ", sceSystemStateMgrReboot);
        add("gPx1b36zyMY", sceSystemStateMgrSendCecOneTouchPlayCommand);
        add("PcJ5DLzZXSs", sceSystemStateMgrStartRebootTimer);
        add("7qf7mhzOQPo", sceSystemStateMgrStartShutdownTimer);
        // The name is spelled "Stadby" in the stub as well; the two have to agree, and the log
        // shows the same spelling.
        add("ZwhQSHTqGpE", sceSystemStateMgrStartStadbyTimer);
        add("YWftBq50hcA", sceSystemStateMgrStartVshAutoUpdateTimer);
        // Plays no part in whether music is reported as playing.
        add("ypl-BoZZKOM", sceSystemStateMgrTickMusicPlayback);
        add("GvqPsPX4EUI", sceSystemStateMgrTickPartyChat);
        add("gK3EX6ZKtKc", sceSystemStateMgrTurnOff);
        add("U1dZXAjkBVo", sceSystemStateMgrVshAutoUpdate);
        add("geg26leOsvw", sceSystemStateMgrWaitVshAutoUpdateVerifyDone);
        add("6gtqLPVTdJY", sceSystemStateMgrWakeUp);
        add("ifJiF5witJ4", Func_89F262179C22B49E);
        add("rIqPq0oWlrg", Func_AC8A8FAB4A1696B8);
    }
    {
        // The blocks from here to the end are small libraries that split off one topic each. A
        // game names the library it imports from, so an export has to stand under the right one
        // even when the function is the same.
        const auto add = in("libSceSystemServiceAppLaunchLink");
        add("rTa0Vp-4nKA", sceSystemServiceInvokeAppLaunchLink);
    }
    {
        // Both entries answer 0 without opening a settings screen, so closed-caption settings are
        // not changed by calling them.
        const auto add = in("libSceSystemServiceClosedCaption");
        add("uhD7g7zXIQo", sceSystemServiceShowClosedCaptionAdvancedSettings);
        add("5W6LurzMZaY", sceSystemServiceShowClosedCaptionSettings);
    }
    {
        // Repeats two entries of libSceSystemService with the same ids and the same functions. If
        // one of the functions is replaced by real work, both libraries get it; if an id is
        // changed, it has to be changed in both places.
        const auto add = in("libSceSystemServiceEyeToEyeDistance");
        add("Mr1IgQaRff0", sceSystemServiceDisablePersonalEyeToEyeDistanceSetting);
        add("O3irWUQ2s-g", sceSystemServiceEnablePersonalEyeToEyeDistanceSetting);
    }
    {
        // The level is not stored, and the power use of the host is not affected.
        const auto add = in("libSceSystemServicePowerSaveLevel");
        add("nT-7-iG55M8", sceSystemServiceSetPowerSaveLevel);
    }
    {
        // The initialisation sets up no state that the other libraries here would need; they work
        // the same without it.
        const auto add = in("libSceSystemServiceForShellCoreOnly");
        add("gD4wh2+nuuU", sceSystemServiceInitializeForShellCore);
    }
    {
        // A single export, known here by a Func_ name only; it logs and answers 0, so no sound is
        // routed by it.
        const auto add = in("libSceSystemServicePadspkRouting");
        add("fBGD-HNimSk", Func_7C1183FC73629929);
    }
    {
        // Disabling and reenabling are not paired by any counter. Two disables and one reenable
        // leave nothing behind, just as no call at all.
        const auto add = in("libSceSystemServicePartyVoice");
        add("45QrFvUkrjg", sceSystemServiceDisablePartyVoice);
        add("hU3bSlF2OKs", sceSystemServiceReenablePartyVoice);
    }
    {
        // Three stubs. No privacy data is looked up, so the definition's version answers 0 and
        // stays the same from call to call.
        const auto add = in("libSceSystemServicePlatformPrivacy");
        add("5u2WeL-PR2w", sceSystemServiceGetPlatformPrivacyDefinitionData);
        add("t5K+IeMVD1Q", sceSystemServiceGetPlatformPrivacyDefinitionVersion);
        add("hvoLYhc4cq0", sceSystemServiceGetPlatformPrivacySetting);
    }
    {
        // The counterparts of three sceLncUtil entries with the same endings in libSceLncUtil.
        // They have different ids and their own stubs, so work added to one set must be added to
        // the other if both are to behave alike.
        const auto add = in("libSceSystemServiceSuspend");
        add("EqcPA3ugRP8", sceSystemServiceDeclareReadyForSuspend);
        add("Mi0qwCb+rvo", sceSystemServiceDisableSuspendNotification);
        add("a5Kjjq6HgcU", sceSystemServiceEnableSuspendNotification);
    }
    {
        // A power-off or reboot request is only logged. To the game it looks accepted, as the
        // answer is 0, but the process goes on.
        const auto add = in("libSceSystemServicePowerControl");
        add("d4imyunHryo", sceSystemServiceRequestPowerOff);
        add("oEJqGsNtFIw", sceSystemServiceRequestReboot);
    }
    {
        // The set of local-process calls with ForPs2Emu, with one more entry that would show a
        // menu and does not.
        const auto add = in("libSceSystemServicePs2Emu");
        add("tIdXUhSLyOU", sceSystemServiceAddLocalProcessForPs2Emu);
        add("qhPJ1EfqLjQ", sceSystemServiceGetParentSocketForPs2Emu);
        add("fKqJTnoZ8C8", sceSystemServiceKillLocalProcessForPs2Emu);
        add("YtDk7X3FF08", sceSystemServiceShowImposeMenuForPs2Emu);
    }
    {
        // The token is not saved anywhere, so it does not outlive the call.
        const auto add = in("libSceSystemServiceVideoToken");
        add("DILuzcvXjGQ", sceSystemServiceSaveVideoToken);
    }
    {
        // The same three ids and functions as in libSceSystemService. An id changed here has to be
        // changed there too.
        const auto add = in("libSceSystemServicePsmKit");
        add("cltshBrDLC0", sceSystemServiceAddLocalProcessForPsmKit);
        add("4ZYuSI8i2aM", sceSystemServiceGetParentSocketForPsmKit);
        add("7cTc7seJLfQ", sceSystemServiceKillLocalProcessForPsmKit);
    }
    {
        // Opens no store page; the game gets 0 and stays in front.
        const auto add = in("libSceSystemServiceStore");
        add("Zj5FGJQPFxs", sceSystemServiceLaunchStore);
    }
    {
        // The data a game passes here goes no further: it is neither kept nor sent.
        const auto add = in("libSceSystemServiceTelemetry");
        add("3nn7rnOdt1g", sceSystemServiceTelemetrySetData);
    }
    {
        // The first entry repeats one of libSceSystemService; the second is found in this library
        // alone.
        const auto add = in("libSceSystemServiceTournamentMlg");
        add("G5AwzWnHxks", sceSystemServiceLaunchTournamentList);
        add("xn-HgPW29x4", Func_C67FC780F5B6F71E);
    }
    {
        // One stub, which starts no other application.
        const auto add = in("libSceSystemServiceUdsApp");
        add("YNoDjc1BPJI", sceSystemServiceLaunchUdsApp);
    }
    {
        // Despite the LoadExec in its name this returns to the caller, unlike
        // sceSystemServiceLoadExec, and the running program is not replaced.
        const auto add = in("libSceSystemServiceVideoServiceWebApp");
        add("AmTvo3RT5ss", sceSystemServiceLoadExecVideoServiceWebApp);
    }
    {
        // As with party voice, neither call is remembered, so their order and number make no
        // difference.
        const auto add = in("libSceSystemServiceVoiceRecognition");
        add("d3OnoKtNjGg", sceSystemServiceDisableVoiceRecognition);
        add("c-aFKhn74h0", sceSystemServiceReenableVoiceRecognition);
    }
    {
        // The same id and function as in libSceSystemService, entered again for games that import
        // it from this library.
        const auto add = in("libSceSystemServiceWebBrowser");
        add("-+3hY+y8bNo", sceSystemServiceLaunchWebBrowser);
    }
    {
        // Both entries answer 0 and hold no link status;
        // sceShellCoreUtilNotifyYouTubeAccountLinkStatusChanged in libSceShellCoreUtil does not
        // change what they answer.
        const auto add = in("libSceSystemServiceYouTubeAccountLinkStatus");
        add("axzblV8OvWU", Func_6B1CDB955F0EBD65);
        add("y16IXiJfafA", Func_CB5E885E225F69F0);
    }
}

} // namespace Libraries::SystemService
