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

constexpr const char* ModuleName = "libSceSystemService";
constexpr int LibraryVersion = 1;
// An argument list the game never ends with a null entry is cut here.
constexpr std::size_t MaxLoadExecArguments = 1024;

std::mutex g_event_mutex;
std::deque<OrbisSystemServiceEvent> g_events;
std::atomic<bool> g_splash_visible{true};
std::uint32_t g_compiled_sdk_version = 0;

// A language the game's SDK does not know yet is answered with one it does.
std::int32_t LowerLanguage(std::int32_t language, std::uint32_t sdk_version) {
    struct Lowering {
        std::int32_t first;
        std::int32_t last;
        std::uint32_t below;
        std::int32_t answer;
    };
    constexpr Lowering lowerings[] = {
        {21, 21, 0x02000000, 18}, {22, 22, 0x02500000, 2},  {23, 26, 0x05000000, 18},
        {27, 29, 0x05000000, 1},  {30, 30, 0x10000000, 18},
    };
    for (const Lowering& lowering : lowerings) {
        if (language >= lowering.first && language <= lowering.last &&
            sdk_version < lowering.below) {
            language = lowering.answer;
        }
    }
    return language;
}

struct LocalTime {
    long gmtoff; // seconds east of UTC, daylight saving included
    bool dst;
};

LocalTime HostLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_gmtoff, local.tm_isdst > 0};
}

} // namespace

std::int32_t sceSystemServiceParamGetInt(std::int32_t param_id, std::int32_t* value) {
    LOG_DEBUG(Lib_SystemService, "called param_id {}", param_id);
    if (value == nullptr) {
        LOG_ERROR(Lib_SystemService, "value is null");
        return ORBIS_SYSTEM_SERVICE_ERROR_PARAMETER;
    }
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const ConfigMode mode = settings->config_mode;
    std::int32_t answer = 0;
    switch (param_id) {
    case static_cast<std::int32_t>(OrbisSystemServiceParamId::Lang):
        answer =
            LowerLanguage(settings->general.console_language.Get(mode), g_compiled_sdk_version);
        break;
    case 2:
    case 3:
        answer = 1;
        break;
    case static_cast<std::int32_t>(OrbisSystemServiceParamId::TimeZone): {
        // The standard (winter) offset in minutes east of UTC, all year round.
        const LocalTime local = HostLocalTime();
        const std::int64_t seconds = local.gmtoff - (local.dst ? 3600 : 0);
        answer = static_cast<std::int32_t>(seconds / 60);
        break;
    }
    case static_cast<std::int32_t>(OrbisSystemServiceParamId::Summertime):
        answer = HostLocalTime().dst ? 1 : 0;
        break;
    case 7:
        answer = 0;
        break;
    case static_cast<std::int32_t>(OrbisSystemServiceParamId::EnterButtonAssign):
        answer = settings->input.is_circle_enter.Get(mode) ? 0 : 1;
        break;
    default:
        LOG_ERROR(Lib_SystemService, "param_id {} unsupported!", param_id);
        answer = 0;
        break;
    }
    *value = answer;
    return ORBIS_OK;
}

void PushSystemServiceEvent(const OrbisSystemServiceEvent& event) {
    std::lock_guard lock{g_event_mutex};
    g_events.push_back(event);
}

std::int32_t sceSystemServiceReceiveEvent(OrbisSystemServiceEvent* event) {
    if (event == nullptr) {
        return ORBIS_SYSTEM_SERVICE_ERROR_PARAMETER;
    }
    std::lock_guard lock{g_event_mutex};
    if (g_events.empty()) {
        return ORBIS_SYSTEM_SERVICE_ERROR_NO_EVENT;
    }
    *event = g_events.front();
    g_events.pop_front();
    LOG_DEBUG(Lib_SystemService, "delivered event type={:#x} ({} still queued)", event->event_type,
              g_events.size());
    return ORBIS_OK;
}

std::int32_t sceSystemServiceGetStatus(OrbisSystemServiceStatus* status) {
    if (status == nullptr) {
        LOG_ERROR(Lib_SystemService, "OrbisSystemServiceStatus is null");
        return ORBIS_SYSTEM_SERVICE_ERROR_PARAMETER;
    }
    std::lock_guard lock{g_event_mutex};
    status->event_num = static_cast<std::uint32_t>(g_events.size());
    status->is_system_ui_overlaid = Orvane::TrophyList::IsOpen() ? 1 : 0;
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
    info->ratio = 1.0f;
    return ORBIS_OK;
}

std::int32_t sceSystemServiceHideSplashScreen() {
    LOG_INFO(Lib_SystemService, "called");
    g_splash_visible.store(false, std::memory_order_relaxed);
    return ORBIS_OK;
}

bool IsSplashScreenVisible() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->general.show_splash.Get(settings->config_mode) &&
           g_splash_visible.load(std::memory_order_relaxed);
}

std::int32_t sceSystemServiceIsBgmPlaying() {
    LOG_DEBUG(Lib_SystemService, "called");
    return MusicPlayerService::IsBgmPlaying() ? 1 : 0;
}

std::int32_t sceShellCoreUtilIsBgmPlaying() {
    LOG_DEBUG(Lib_SystemService, "called");
    return MusicPlayerService::IsBgmPlaying() ? 1 : 0;
}

std::int32_t sceShellCoreUtilIsBgmCpuBudgetAcquired() {
    LOG_DEBUG(Lib_SystemService, "called");
    return 1;
}

std::int32_t sceShellCoreUtilIsBgmCpuBudgetAvailable() {
    LOG_DEBUG(Lib_SystemService, "called");
    return 1;
}

std::int32_t sceSystemServiceLoadExec(const char* path, const char* const* argv) {
    LOG_DEBUG(Lib_SystemService, "called");
    Core::Emulator& emulator = Core::Emulator::GetInstance();
    const Core::FileSys::MntPoints* const mounts = Core::FileSys::MntPoints::GetInstance();
    const std::string_view guest_path = path != nullptr ? path : "";
    if (path == nullptr || !mounts->PathExists(guest_path)) {
        LOG_INFO(Lib_SystemService, "Restart called with invalid file '{}', exiting.", guest_path);
        // Homebrew ends itself this way ("exit"): the end it asked for, so status 0.
        std::quick_exit(0);
    }

    // A file inside a game archive has no host path: its guest path is handed on.
    std::filesystem::path executable;
    if (auto file = mounts->OpenFile(guest_path, Common::FS::FileAccessMode::Read)) {
        const auto host_path = file->GetHostPath();
        executable = host_path ? *host_path : std::filesystem::path{guest_path};
    } else {
        executable = mounts->GetHostPath(guest_path);
    }

    std::vector<std::string> args;
    if (argv != nullptr) {
        for (std::size_t i = 0; argv[i] != nullptr; ++i) {
            if (i == MaxLoadExecArguments) {
                LOG_ERROR(Lib_SystemService, "more than {} arguments: the rest are dropped",
                          MaxLoadExecArguments);
                break;
            }
            args.emplace_back(argv[i]);
        }
    }
    emulator.Restart(std::move(executable), std::move(args));
}

void StoreCompiledSdkVersion(CompiledSdkVersionReader read) {
    std::uint32_t version = 0;
    ASSERT_MSG(read(&version) == ORBIS_OK, "Failed to retrieve SDK version");
    g_compiled_sdk_version = version;
}

// The exports that do no work of their own: each logs under its own name and answers 0.
namespace Stubs {
#define SYSTEM_SERVICE_STUB(name) static LIB_STUB(Lib_SystemService, name)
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

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    StoreCompiledSdkVersion(&Kernel::sceKernelGetCompiledSdkVersion);

    using namespace Stubs;
    const auto in = [sym](const char* library) {
        return LibExports{sym, library, LibraryVersion, ModuleName};
    };
    {
        const auto row = in("libSceAppMessaging");
        row("alZfRdr2RP8", sceAppMessagingClearEventFlag);
        row("jKgAUl6cLy0", sceAppMessagingReceiveMsg);
        row("+zuv20FsXrA", sceAppMessagingSendMsg);
        row("HIwEvx4kf6o", sceAppMessagingSendMsgToShellCore);
        row("5ygy1IPUh5c", sceAppMessagingSendMsgToShellUI);
        row("hdoMbMFIDdE", sceAppMessagingSetEventFlag);
        row("iKNXKsUtOjY", sceAppMessagingTryGetEventFlag);
        row("ZVRXXqj1n80", sceAppMessagingTryReceiveMsg);
        row("yOiZq+9-ZMQ", Func_C8E899ABEF7F64C4);
        row("90unWbnI0qE", Func_F74BA759B9C8D2A1);
    }
    {
        const auto row = in("libSceLncUtil");
        row("V350H0h35IU", sceLncUtilAcquireCpuBudgetOfExtraAudioDevices);
        row("GmKMHwvxLlo", sceLncUtilAcquireCpuBudgetOfImeForBigApp);
        row("mC3BKJFlbNI", sceLncUtilAcquireCpuBudgetOfInGameStore);
        row("4dWfNKOT1sg", sceLncUtilActivateCdlg);
        row("j72lst7BFuc", sceLncUtilAddLocalProcess);
        row("u1JVDP28ycg", sceLncUtilBlockAppSuspend);
        row("MxXZ-poqGNs", sceLncUtilBlockingGetEventForDaemon);
        row("93MnzhkAAgk", sceLncUtilContinueApp);
        row("uaqZvga3Fkg", sceLncUtilCrashSyscore);
        row("4oofFQudfx0", sceLncUtilDeactivateCdlg);
        row("GHUqRrCB2hM", sceLncUtilDeclareReadyForSuspend);
        row("GkcNZBoiDcs", sceLncUtilDisableSuspendNotification);
        row("AGnsy1zV34o", sceLncUtilEnableSuspendNotification);
        row("UukL0EXLQls", sceLncUtilFinishSpecialResume);
        row("vquYrvImjPg", sceLncUtilForceKillApp);
        row("NS-XWAN9uoc", sceLncUtilForceKillLocalProcess);
        row("i-esdF3Kz-g", sceLncUtilGetApp0DirPath);
        row("vbMEQcz6O8g", sceLncUtilGetAppCategory);
        row("i+1kluDITlQ", sceLncUtilGetAppFocusedAppStatus);
        row("MVF+elex8Sw", sceLncUtilGetAppId);
        row("Wu+zDz8VIFk", sceLncUtilGetAppIdOfBigApp);
        row("ppWFdoDMMSs", sceLncUtilGetAppIdOfMiniApp);
        row("oYQC9Quj6No", sceLncUtilGetAppLaunchedUser);
        row("DxRki7T2E44", sceLncUtilGetAppStatus);
        row("cyO5ShJxdnE", sceLncUtilGetAppStatusListForShellUIReboot);
        row("g0wTG9KImzI", sceLncUtilGetAppTitleId);
        row("1AQf7o8gpHc", sceLncUtilGetAppType);
        row("7yXjWLWJFHU", sceLncUtilGetCdlgExec);
        row("CgVdl9Sp1G0", sceLncUtilGetCoredumpState);
        row("deCYc7iaC5Q", sceLncUtilGetDbgExecutablePath);
        row("yUh0BIPbhVo", sceLncUtilGetEventForDaemon);
        row("ZucoOmNsb7w", sceLncUtilGetEventForShellUI);
        row("ojmvNKQZNUw", sceLncUtilGetGpuCrashFullDumpAppStatus);
        row("wGobSSrBM4s", sceLncUtilGetLocalProcessStatusList);
        row("HRXjUojlG70", sceLncUtilGetParentSocket);
        row("kOd75qDlxBM", sceLncUtilGetResultKillApp);
        row("LZs6hfPMnso", sceLncUtilGetResultLaunchAppByTitleId);
        row("f-Q8Nd33FBc", sceLncUtilInitialize);
        row("PyNH7p4LVw8", sceLncUtilIsActiveCdlg);
        row("IGrJsPNL6n4", sceLncUtilIsAppLaunched);
        row("teGoPWnEgd4", sceLncUtilIsAppSuspended);
        row("iUsONHVCDbQ", sceLncUtilIsCpuBudgetOfExtraAudioDevicesAvailable);
        row("i4tm7MB0ZK0", sceLncUtilIsPs2Emu);
        row("Ry4u8KxkVY4", sceLncUtilIsShellUiFgAndGameBgCpuMode);
        row("gNn+EZtm1i0", sceLncUtilKickCoredumpOnlyProcMem);
        row("SZ2uH5Abws8", sceLncUtilKillApp);
        row("RBlEzB--JeA", sceLncUtilKillAppWithReason);
        row("IhlLdSAX+Jk", sceLncUtilKillLocalProcess);
        row("+nRJUD-7qCk", sceLncUtilLaunchApp);
        row("wwpRNgW81Cs", sceLncUtilLoadExec);
        row("+8LJld9LIt4", sceLncUtilNotifyCoredumpRequestEnd);
        row("HKZmLmGfkd4", sceLncUtilNotifyCoredumpRequestProgress);
        row("-3moAnxKYkc", sceLncUtilNotifyVshReady);
        row("P563r-eGAh4", sceLncUtilRaiseException);
        row("CJ45DLRQOD8", sceLncUtilRaiseExceptionLocalProcess);
        row("Qn5JIRI6ZNU", sceLncUtilRegisterCdlgSharedMemoryName);
        row("V25-9U+YauY", sceLncUtilRegisterDaemon);
        row("awS+eYVuXJA", sceLncUtilRegisterShellUI);
        row("QvUYLdPhylQ", sceLncUtilReleaseCpuBudgetOfExtraAudioDevices);
        row("1PQhPdyNCj8", sceLncUtilReleaseCpuBudgetOfImeForBigApp);
        row("QsLhZ+8WvSM", sceLncUtilReleaseCpuBudgetOfInGameStore);
        row("lD-k3hDhlqA", sceLncUtilResumeApp);
        row("XaC9s-Nr2u4", sceLncUtilResumeLocalProcess);
        row("v7DYuX0G5TQ", sceLncUtilSetAppFocus);
        row("3mHuKF7fsd8", sceLncUtilSetCdlgExec);
        row("X8gYbyLG1wk", sceLncUtilSetControllerFocus);
        row("NJYAQeP3z7c", sceLncUtilSetControllerFocusPermission);
        row("3+64z-ckBS8", sceLncUtilStartKillApp);
        row("r07vD4SP2sc", sceLncUtilStartLaunchAppByTitleId);
        row("Y8onQYjuvOU", sceLncUtilSuspendApp);
        row("8vYXkdXmh-Q", sceLncUtilSuspendBackgroundApp);
        row("rd+-SzL202E", sceLncUtilSuspendLocalProcess);
        row("Kt1k5aBzrcE", sceLncUtilSystemSuspend);
        row("cCod+B3EdhI", sceLncUtilTerminate);
        row("msW-hp1U0zo", sceLncUtilTryBlockAppSuspend);
        row("iRZduYIV1hs", sceLncUtilUnblockAppSuspend);
        row("aVRNp1nOOKY", sceLncUtilUnregisterCdlgSharedMemoryName);
        row("BnMaW5wfnlQ", sceLncUtilUnregisterDaemon);
        row("cqui4JUJtbY", sceLncUtilUnregisterShellUI);
    }
    {
        const auto row = in("libSceShellCoreUtil");
        row("5SfMtsW8h7A", sceShellCoreUtilAccessibilityZoomLock);
        row("Uku2JpZmoqc", sceShellCoreUtilAccessibilityZoomUnlock);
        row("qVBNhnqUz-4", sceShellCoreUtilAcquireBgmCpuBudget);
        row("TfVHoRVX2HM", sceShellCoreUtilAcquireRemotePlayCpuBudget);
        row("fBuukeGZ2FE", sceShellCoreUtilAcquireSharePlayCpuBudget);
        row("wtNEh1E9ALA", sceShellCoreUtilChangeRunLevel);
        row("v81dfnaMfUY", sceShellCoreUtilChangeToStaffModeForIDU);
        row("9VDzY7m1NN8", sceShellCoreUtilCheckerAbort);
        row("AgYSGAQGtXs", sceShellCoreUtilCleanupCrashReport);
        row("l5bdg4tUTGc", sceShellCoreUtilClearAppData);
        row("RnY2HTwqz3A", sceShellCoreUtilClearPsnAccountInfo);
        row("SYSL4KtzcAU", sceShellCoreUtilCrashReportRequestCancel);
        row("KTCPKqvFTok", sceShellCoreUtilDeclareBeginOfExternalStorageAppMove);
        row("F20xA1NsG9s", sceShellCoreUtilDeclareEndOfExternalStorageAppMove);
        row("XlcBqhyaJyI", sceShellCoreUtilDeleteDiscInstalledTitleWorkaroundFile);
        row("yO7OIU45UnQ", sceShellCoreUtilDeleteDownloadedHidConfigFile);
        row("4SgLbJPUxNw", sceShellCoreUtilDeleteDownloadedNetEvConfigFile);
        row("ctTYL9lomv8", sceShellCoreUtilDeleteDownloadedTitleWorkaroundFile);
        row("gYXxtLzFU8Y", sceShellCoreUtilDeleteSmrHddDummyData);
        row("0QN4BUnzF14", sceShellCoreUtilDoFsck);
        row("WN1v3xYoGDw", sceShellCoreUtilDownloadHidConfigFileFromServer);
        row("A3wbbLmrQV4", sceShellCoreUtilDownloadNetEvConfigFileFromServer);
        row("5YNnX5Pfquo", sceShellCoreUtilDownloadTitleWorkaroundFileFromServer);
        row("9plZCCRm9x4", sceShellCoreUtilEnterPowerLockSection);
        row("SOmyRqRpKIM", sceShellCoreUtilExecuteCrashReport);
        row("+jVaKSG0nHk", sceShellCoreUtilExfatFormatExternalHdd);
        row("0g6-uh4JTP8", sceShellCoreUtilExitMiniApp);
        row("dtx5tcGFVII", sceShellCoreUtilExitMiniAppWithValue);
        row("F-g-G0oJegs", sceShellCoreUtilFillUpSpaceOnSmrHdd);
        row("UG9I-iHI-ME", sceShellCoreUtilFormatExternalHdd);
        row("LlFmfrkpjW0", sceShellCoreUtilFormatHddForRestore);
        row("FmjFl9Nvwcw", sceShellCoreUtilFreeUpSpaceOnSmrHdd);
        row("WISL-JH-6Ic", sceShellCoreUtilGetAppData);
        row("XGxXS135WR8", sceShellCoreUtilGetAppEnableTTS);
        row("V9b3HfN19vM", sceShellCoreUtilGetAppEnterButtonAssign);
        row("u474-bA7ul0", sceShellCoreUtilGetAppLaunchedParamInt);
        row("kyFOaxSaP0A", sceShellCoreUtilGetAppLaunchedParamIntByBudgetType);
        row("f5Z7FIeoHdw", sceShellCoreUtilGetAppLaunchedParamString);
        row("dZ3RfDzgmCY", sceShellCoreUtilGetAppLaunchedParamStringByBudgetType);
        row("ZIKGk+35UDU", sceShellCoreUtilGetAppLaunchTypeInfo);
        row("5gIVIzipgsw", sceShellCoreUtilGetAutoPowerDownRemainingSeconds);
        row("lAvSrKAjxCA", sceShellCoreUtilGetBasicProductShape);
        row("EwfSRaPlCE4", sceShellCoreUtilGetCheckerString);
        row("gAyT42nwElM", sceShellCoreUtilGetCheckerStringEx);
        row("Mg3P1Z4Xavs", sceShellCoreUtilGetCloudClientStatus);
        row("FcAheKO8u7c", sceShellCoreUtilGetCrashReportCoreFileSetSize);
        row("jCJ+gks483A", sceShellCoreUtilGetCrashReportFilterInfoStart);
        row("-ROAAenn4Xg", sceShellCoreUtilGetCrashReportInfoForBoot);
        row("V9LadIvu5Ko", sceShellCoreUtilGetCrashReportInfoForBootStart);
        row("J5OPALFNdFE", sceShellCoreUtilGetCrashReportInfoStart);
        row("368es-zmQuc", sceShellCoreutilGetCrashReportProcessInformation);
        row("NTttBlD2Xbk", sceShellCoreUtilGetCrashReportResult);
        row("4YQ-w9Xwn7s", sceShellCoreUtilGetCrashReportStatus);
        row("L6R0jU7yTTQ", sceShellCoreUtilGetCrashReportUploadStatus);
        row("oINHTqU1qvY", sceShellCoreUtilGetDeviceIndexBehavior);
        row("vPxKoc5MyxQ", sceShellCoreUtilGetDeviceIndexBehaviorWithTimeout);
        row("rkV5b-p490g", sceShellCoreUtilGetEffectiveTotalSizeOfUserPartition);
        row("guf+xcMoCas", sceShellCoreUtilGetFreeSizeOfAvContentsTmp);
        row("ZbY5LxmH6uA", sceShellCoreUtilGetFreeSizeOfUserPartition);
        row("1qbUFXlBXFw", sceShellCoreUtilGetFsckProgress);
        row("-g0pBZ2JdAc", sceShellCoreUtilGetGameLiveStreamingStatus);
        row("g8T4x0GD9Wo", sceShellCoreUtilGetGnmCompositorOnScreenProfilerFlag);
        row("beQ90Sx6c8g", sceShellCoreUtilGetGpuLoadEmulationMode);
        row("ns8HVzVqaNo", sceShellCoreUtilGetGpuLoadEmulationModeByAppId);
        row("kn3vBOTg-ok", sceShellCoreUtilGetHidConfigFileInfoString);
        row("97L0D3+iBDE", sceShellCoreUtilGetHidConfigFileString);
        row("NZWLG-imDlU", sceShellCoreUtilGetHidConfigName);
        row("RM1Xb5Hcq4w", sceShellCoreUtilGetHidConfigNum);
        row("93trbeNjx7c", sceShellCoreUtilGetIDUMode);
        row("Ac3I81u9ky4", sceShellCoreUtilGetImposeMenuFlagForPs2Emu);
        row("39lewWn5+G0", sceShellCoreUtilGetManifestFileStatus);
        row("kuErIHXWIpc", sceShellCoreUtilGetNeedSizeOfAppContent);
        row("wFvgq-KXT0Q", sceShellCoreUtilGetNetEvConfigFileInfoString);
        row("m5OsHQx9Ni4", sceShellCoreUtilGetOptimizationStatus);
        row("qEUJBsB7yMk", sceShellCoreUtilGetOutOfVrPlayZoneWarning);
        row("lgbdvT36kTE", sceShellCoreUtilGetPapcGamePcl);
        row("bTmtBchzFps", sceShellCoreUtilGetPbtcUserInfoList);
        row("lXlP+jhO8QI", sceShellCoreUtilGetPlatformPrivacyDefinitionEventData);
        row("CKTyfq2tb7k", sceShellCoreUtilGetPlatformPrivacySetting);
        row("VxWJ7DUrEIQ", sceShellCoreUtilGetProgressOfFormatExternalHdd);
        row("3M1tCF9VfoE", sceShellCoreUtilGetProgressOfFsck);
        row("x6STXhIEG0M", sceShellCoreUtilGetPsnAccountInfo);
        row("1G3xnMBZpYI", sceShellCoreUtilGetPsStoreIconLayout);
        row("zS6ZPLgQJcA", sceShellCoreUtilGetPsStoreIconState);
        row("9coQ7gTfwhA", sceShellCoreUtilGetRegion);
        row("ai7LcBcf6Rs", sceShellCoreUtilGetRemotePlayStatus);
        row("HeZzL2xbRJY", sceShellCoreUtilGetRunLevel);
        row("L5mESo+Iq+k", sceShellCoreUtilGetSharePlayStatus);
        row("hQClZK9mdkk", sceShellCoreUtilGetShellUIVMStats);
        row("fRurGDbUulc", sceShellCoreUtilGetSmrHddInfoString);
        row("nG+HNBwQ4sw", sceShellCoreUtilGetSocialScreenStatus);
        row("WH6O4hriE-0", sceShellCoreUtilGetSplashScreenState);
        row("PPQxiE4lbyY", sceShellCoreUtilGetSupportSiteURL);
        row("9i+R1rj6Trk", sceShellCoreUtilGetSuspendConfirmationDialogFlag);
        row("WKxOVIkISxA", sceShellCoreUtilGetSystemBGState);
        row("W5HtGRCZ1iE", sceShellCoreUtilGetSystemBGWaveColor);
        row("D-6S9JHI6A0", sceShellCoreUtilGetSystemBGWaveState);
        row("ZGbkd2hWhJU", sceShellCoreUtilGetTitleWorkaroundFileInfoString);
        row("vq8ubGb2XjQ", sceShellCoreUtilGetTitleWorkaroundFileString);
        row("fORZmlh1TQo", sceShellCoreUtilGetUIStatus);
        row("E4I7uCoWbkM", sceShellCoreUtilGetUserFocus);
        row("plK52OfeEIc", sceShellCoreUtilGetUserIdOfMorpheusUser);
        row("VbEHW7RrJ+w", sceShellCoreUtilGetVersionNumberOfCameraCalibrationData);
        row("0y01ndm0BA8", sceShellCoreUtilGoBackToKratosCurrentSessionGame);
        row("oh68H-4hEAE", sceShellCoreUtilHideBlocksFromUser);
        row("DviyPC-JJ1k", sceShellCoreUtilIncrementVersionNumberOfCameraCalibrationData);
        row("2b-b5AouLv4", sceShellCoreUtilIsAccessibilityZoomLocked);
        row("soq7GTbVMkw", sceShellCoreUtilIsBgmCpuBudgetAcquired);
        row("vYHJtZyhhEI", sceShellCoreUtilIsBgmCpuBudgetAvailable);
        row("-Lpr5gHkHkc", sceShellCoreUtilIsBgmPlaying);
        row("mpeGML7ulA8", sceShellCoreUtilIsExternalStorageAppMoveInProgress);
        row("PGsAGnnRstY", sceShellCoreUtilIsEyeToEyeDistanceAdjusted);
        row("KyQY2KfMxKw", sceShellCoreUtilIsGameLiveStreamingOnAir);
        row("izo3BrmWZDM", sceShellCoreUtilIsImposeScreenOverlaid);
        row("wCbG33VsbqQ", sceShellCoreUtilIsInSystemSuspendBlackList);
        row("mTZxVC3pebc", sceShellCoreUtilIsInternalKratosUser);
        row("44PCVgTBBCw", sceShellCoreUtilIsKilledOrSuspendedByLogout);
        row("KH0InA0uStg", sceShellCoreUtilIsNeededCrashReport);
        row("3JNHzrEDnrk", sceShellCoreUtilIsPowerSaveAlertRequested);
        row("CWcxjT6X+1c", sceShellCoreUtilIsRemotePlayCpuBudgetAcquired);
        row("WIEUJ61AwvU", sceShellCoreUtilIsScreenSaverOn);
        row("gWMlFq4N9Lw", sceShellCoreUtilIsSharePlayCpuBudgetAcquired);
        row("GEZ9sIz3wuM", sceShellCoreUtilIsShowCrashReport);
        row("vzWoetyaUuA", sceShellCoreUtilIsTemperatureDanger);
        row("4dsNPwVODKM", sceShellCoreUtilIsTitleWorkaroundEnabled);
        row("IHHSdVBTwBc", sceShellCoreUtilIsUsbMassStorageMounted);
        row("GYUk4t27Myw", sceShellCoreUtilLaunchByUri);
        row("nENvUAsAKdY", sceShellCoreUtilLeavePowerLockSection);
        row("2rOYe6lVCVQ", sceShellCoreUtilLog);
        row("-Sp1aaqI1SQ", sceShellCoreUtilMakeManifestFile);
        row("juqlPZWkJGc", sceShellCoreUtilMountDownloadDataForShellUI);
        row("qNe8uNe3EpQ", sceShellCoreUtilMountHddForBackup);
        row("bRCLw49N4hE", sceShellCoreUtilMountHddForRestore);
        row("1e7CmFlJveU", sceShellCoreUtilNavigateToAnotherApp);
        row("n9xRQPtUP0g", sceShellCoreUtilNavigateToGoHome);
        row("Mi9-CweviUo", sceShellCoreUtilNavigateToLaunchedApp);
        row("V-5cjs+9kI0", sceShellCoreUtilNotificationCancelForIDU);
        row("VQRWOxYGays", sceShellCoreUtilNotificationRequestedForIDU);
        row("roUQwCYYegE", sceShellCoreUtilNotifyBgmCoreTermination);
        row("4CzZUVleMcE", sceShellCoreUtilNotifyFarsightUIDone);
        row("awBTm0vNaos", sceShellCoreUtilNotifyFsReadError);
        row("dk-PIxWMp8k", sceShellCoreUtilNotifyPsnAccountInfoReceived);
        row("IldAc7Eq5-c", sceShellCoreUtilNotifyYouTubeAccountLinkStatusChanged);
        row("Tgs5zOUfQSc", sceShellCoreUtilPfAuthClientConsoleTokenClearCache);
        row("pb2XPMV5beI", sceShellCoreUtilPostActivityForPsNow);
        row("-hrMXdpZuDU", sceShellCoreUtilPostErrorLog);
        row("fCeSFo0IM-w", sceShellCoreUtilPostLaunchConfirmResult);
        row("cZCJTMamDOE", sceShellCoreUtilPostPsmEventToShellUI);
        row("PGHjjtZxKvs", sceShellCoreUtilPreNotifyOfGameLiveStreaming);
        row("K-QFvDXYSbg", sceShellCoreUtilPreNotifyOfRemotePlay);
        row("HBA-tCWUXP8", sceShellCoreUtilPreNotifyOfSharePlay);
        row("EFhM9SF2aSQ", sceShellCoreUtilReleaseBgmCpuBudget);
        row("cfJZThTSxQ0", sceShellCoreUtilReleaseRemotePlayCpuBudget);
        row("jKnwOdgck5g", sceShellCoreUtilReleaseSharePlayCpuBudget);
        row("yO-ekZ5toaQ", sceShellCoreUtilReportSessionErrorToGaikaiController);
        row("lF96Sr8Jf0s", sceShellCoreUtilReportUnexpectedFatalErrorToSystemTelemetry);
        row("-yYPJb0ejO8", sceShellCoreUtilRequestCameraCalibration);
        row("8+CmlQdq7u8", sceShellCoreUtilRequestEjectDevice);
        row("+2paAsKqXOQ", sceShellCoreUtilRequestRebootApp);
        row("7JgSJnaByIs", sceShellCoreUtilRequestShutdown);
        row("IzQN+F5q3wg", sceShellCoreUtilResetAutoPowerDownTimer);
        row("7yUQmZWoqVg", sceShellCoreUtilResetBgdcConfig);
        row("xKSgaSVX1io", sceShellCoreUtilSetAppData);
        row("dS1+1D1LRHs", sceShellCoreUtilSetBgmProhibition);
        row("l96YlUEtMPk", sceShellCoreUtilSetDeviceIndexBehavior);
        row("bC8vo608P2E", sceShellCoreUtilSetGameLiveStreamingOnAirFlag);
        row("K33+EwitWlo", sceShellCoreUtilSetGameLiveStreamingStatus);
        row("m65uKv7IAkI", sceShellCoreUtilSetGnmCompositorOnScreenProfilerFlag);
        row("MeboioVomns", sceShellCoreUtilSetGpuLoadEmulationMode);
        row("zd4oVXWGD2Y", sceShellCoreUtilSetGpuLoadEmulationModeByAppId);
        row("4Pd0g-lGEM0", sceShellCoreUtilSetIDUMode);
        row("TJp3kdSGsIw", sceShellCoreUtilSetImposeStatusFlag);
        row("qtjjorW1V94", sceShellCoreUtilSetPsStoreIconLayout);
        row("g787tMBA1TE", sceShellCoreUtilSetPsStoreIconState);
        row("jqj5vbglbZU", sceShellCoreUtilSetRemotePlayStatus);
        row("l22TAIbbtFw", sceShellCoreUtilSetSharePlayStatus);
        row("IWSCO20RwIY", sceShellCoreUtilSetSkipUpdateCheck);
        row("nA5rRwLrgIU", sceShellCoreUtilSetSocialScreenStatus);
        row("2Pms7iCE-Fo", sceShellCoreUtilSetSplashScreenState);
        row("kfyuElAEnis", sceShellCoreUtilSetSystemBGState);
        row("Ujz25JX-jPM", sceShellCoreUtilSetSystemBGWaveColor);
        row("GB19cfR-Tis", sceShellCoreUtilSetSystemBGWaveState);
        row("atiUTsTFJ3k", sceShellCoreUtilSetUIStatus);
        row("-9djWj1NU4E", sceShellCoreUtilSetUserFocus);
        row("lW+8pdTQMmg", sceShellCoreUtilShowCriticalErrorDialog);
        row("0ptZiu0jBJs", sceShellCoreUtilShowErrorDialog);
        row("chZFHnGa9x4", sceShellCoreUtilShowErrorDialogWithFormatArgs);
        row("yxiUUPJoyYI", sceShellCoreUtilShowErrorDialogWithParam);
        row("GjOxjIVZA1Y", sceShellCoreUtilShowPsUnderLockIndicator);
        row("R013D1VIETQ", sceShellCoreUtilSignalUserInput);
        row("nu542EmGFD4", sceShellCoreUtilStartOptimization);
        row("HhBo--ix7Lg", sceShellCoreUtilStartPsNowGame);
        row("kozqEeuRwrk", sceShellCoreUtilStopOptimization);
        row("9dvVBukqOsw", sceShellCoreUtilStopPsNowGame);
        row("dbwyzALlKOQ", sceShellCoreUtilTestBusTransferSpeed);
        row("DWVv0MlE1sw", sceShellCoreUtilTickHeartBeat);
        row("VxRZE4CZQw8", sceShellCoreUtilTriggerPapcRecalculation);
        row("CSl1MAdUbYs", sceShellCoreUtilTriggerPapcUpdate);
        row("lcp9E77DAB4", sceShellCoreUtilTurnOffScreenSaver);
        row("qqL5VYwFLgo", sceShellCoreUtilUnmountDownloadDataForShellUI);
        row("YvCj4cb1-jU", sceShellCoreUtilUnmountHddForBackup);
        row("oeyHRt5PP+Q", sceShellCoreUtilUnmountHddForRestore);
        row("JTctYix8NXU", sceShellCoreUtilWriteSmrHddDummyData);
        row("Hlylpx+n8Cg", Func_1E5CA5A71FA7F028);
        row("bUNkT3XDg0Y", Func_6D43644F75C38346);
        row("c5+4Scso9EU", Func_739FB849CB28F445);
        row("sgYo-zXHQRE", Func_B20628FF35C74111);
    }
    {
        const auto row = in("libSceSystemService_jvm");
        row("jPKapVQLX70", sceSystemServiceAddLocalProcessForJvm);
        row("zqjkZ5VKFSg", sceSystemServiceGetParentSocketForJvm);
        row("2TJ5KzC73gY", sceSystemServiceKillLocalProcessForJvm);
    }
    {
        const auto row = in("libSceSystemService");
        row("0z7srulNt7U", sceSystemServiceAcquireFb0);
        row("0cl8SuwosPQ", sceSystemServiceAddLocalProcess);
        row("cltshBrDLC0", sceSystemServiceAddLocalProcessForPsmKit);
        row("FI+VqGdttvI", sceSystemServiceChangeAcpClock);
        row("ec72vt3WEQo", sceSystemServiceChangeCpuClock);
        row("Z5RgV4Chwxg", sceSystemServiceChangeGpuClock);
        row("LFo00RWzqRU", sceSystemServiceChangeMemoryClock);
        row("MyBXslDE+2o", sceSystemServiceChangeMemoryClockToBaseMode);
        row("qv+X8gozqF4", sceSystemServiceChangeMemoryClockToDefault);
        row("fOsE5pTieqY", sceSystemServiceChangeMemoryClockToMultiMediaMode);
        row("5MLppFJZyX4", sceSystemServiceChangeNumberOfGpuCu);
        row("lgTlIAEJ33M", sceSystemServiceChangeSamuClock);
        row("BQUi7AW+2tQ", sceSystemServiceChangeUvdClock);
        row("fzguXBQzNvI", sceSystemServiceChangeVceClock);
        row("x1UB9bwDSOw", sceSystemServiceDisableMusicPlayer);
        row("Mr1IgQaRff0", sceSystemServiceDisablePersonalEyeToEyeDistanceSetting);
        row("PQ+SjXAg3EM", sceSystemServiceDisableSuspendConfirmationDialog);
        row("O3irWUQ2s-g", sceSystemServiceEnablePersonalEyeToEyeDistanceSetting);
        row("Rn32O5PDlmo", sceSystemServiceEnableSuspendConfirmationDialog);
        row("xjE7xLfrLUk", sceSystemServiceGetAppFocusedAppStatus);
        row("f4oDTxAJCHE", sceSystemServiceGetAppIdOfBigApp);
        row("BBSmGrxok5o", sceSystemServiceGetAppIdOfMiniApp);
        row("t5ShV0jWEFE", sceSystemServiceGetAppStatus);
        row("YLbhAXS20C0", sceSystemServiceGetAppType);
        row("1n37q1Bvc5Y", sceSystemServiceGetDisplaySafeAreaInfo);
        row("JFg3az5ITN4", sceSystemServiceGetEventForDaemon);
        row("4imyVMxX5-8", sceSystemServiceGetGpuLoadEmulationMode);
        row("mPpPxv5CZt4", sceSystemServiceGetHdrToneMapLuminance);
        row("ZNIuJjqdtgI", sceSystemServiceGetLocalProcessStatusList);
        row("UMIlrOlGNQU", sceSystemServiceGetParentSocket);
        row("4ZYuSI8i2aM", sceSystemServiceGetParentSocketForPsmKit);
        row("gbUBqHCEgAI", sceSystemServiceGetPSButtonEvent);
        row("jA629PcMCKU", sceSystemServiceGetRenderingMode);
        row("rPo6tV8D9bM", sceSystemServiceGetStatus);
        row("VrvpoJEoSSU", sceSystemServiceGetTitleWorkaroundInfo);
        row("s4OcLqLsKn0", sceSystemServiceGetVersionNumberOfCameraCalibrationData);
        row("Vo5V8KAwCmk", sceSystemServiceHideSplashScreen);
        row("d-15YTCUMVU", sceSystemServiceIsAppSuspended);
        row("SYqaqLuQU6w", sceSystemServiceIsBgmPlaying);
        row("O4x1B7aXRYE", sceSystemServiceIsEyeToEyeDistanceAdjusted);
        row("bMDbofWFNfQ", sceSystemServiceIsScreenSaverOn);
        row("KQFyDkgAjVs", sceSystemServiceIsShellUiFgAndGameBgCpuMode);
        row("N4RkyJh7FtA", sceSystemServiceKillApp);
        row("6jpZY0WUwLM", sceSystemServiceKillLocalProcess);
        row("7cTc7seJLfQ", sceSystemServiceKillLocalProcessForPsmKit);
        row("l4FB3wNa-Ac", sceSystemServiceLaunchApp);
        row("wX9wVFaegaM", sceSystemServiceLaunchEventDetails);
        row("G5AwzWnHxks", sceSystemServiceLaunchTournamentList);
        row("wIc92b0x6hk", sceSystemServiceLaunchTournamentsTeamProfile);
        row("-+3hY+y8bNo", sceSystemServiceLaunchWebBrowser);
        row("JoBqSQt1yyA", sceSystemServiceLoadExec);
        row("9ScDVErRRgw", sceSystemServiceNavigateToAnotherApp);
        row("e4E3MIEAS2A", sceSystemServiceNavigateToGoBack);
        row("ZeubLhPDitw", sceSystemServiceNavigateToGoBackWithValue);
        row("x2-o9eBw3ZU", sceSystemServiceNavigateToGoHome);
        row("fZo48un7LK4", sceSystemServiceParamGetInt);
        row("SsC-m-S9JTA", sceSystemServiceParamGetString);
        row("XbbJC3E+L5M", sceSystemServicePowerTick);
        row("2xenlv7M-UU", sceSystemServiceRaiseExceptionLocalProcess);
        row("656LMQSrg6U", sceSystemServiceReceiveEvent);
        row("9kPCz7Or+1Y", sceSystemServiceReenableMusicPlayer);
        row("Pi3K47Xw0ss", sceSystemServiceRegisterDaemon);
        row("Oms065qIClY", sceSystemServiceReleaseFb0);
        row("3s8cHiCBKBE", sceSystemServiceReportAbnormalTermination);
        row("3ZFpzcRqYsk", sceSystemServiceRequestCameraCalibration);
        row("P71fvnHyFTQ", sceSystemServiceRequestToChangeRenderingMode);
        row("tMuzuZcUIcA", sceSystemServiceResumeLocalProcess);
        row("DNE77sfNw5Y", sceSystemServiceSetControllerFocusPermission);
        row("eLWnPuja+Y8", sceSystemServiceSetGpuLoadEmulationMode);
        row("Xn-eH9-Fu60", sceSystemServiceSetOutOfVrPlayAreaFlag);
        row("sgRPNJjrWjg", sceSystemServiceSetOutOfVrPlayZoneWarning);
        row("w9wlKcHrmm8", sceSystemServiceShowControllerSettings);
        row("tPfQU2pD4-M", sceSystemServiceShowDisplaySafeAreaSettings);
        row("f8eZvJ8hV6o", sceSystemServiceShowEyeToEyeDistanceSetting);
        row("vY1-RZtvvbk", sceSystemServiceSuspendBackgroundApp);
        row("kTiAx7e2zU4", sceSystemServiceSuspendLocalProcess);
        row("zlXqkzPY-ds", sceSystemServiceTickVideoPlayback);
        row("vOhqz-IMiW4", sceSystemServiceTurnOffScreenSaver);
        row("kDGjRMtUDxo", Func_9031A344CB540F1A);
        row("qdTPJWjquDc", Func_A9D4CF2568EAB837);
    }
    {
        const auto row = in("libSceSystemServiceWebApp");
        row("f34qn7XA3QE", sceSystemServiceLaunchWebApp);
        row("uElcdmhh-c8", Func_B8495C766861FDCF);
    }
    {
        const auto row = in("libSceSystemServiceDbg");
        row("0TDfP7R4fiQ", sceSystemServiceGetDbgExecutablePath);
    }
    {
        const auto row = in("libSceSystemStateMgr");
        row("eBFzDYThras", sceSystemStateMgrCancelShutdownTimer);
        row("Ap5dJ0zHRVY", sceSystemStateMgrEnterMediaPlaybackMode);
        row("Laac0S4FuhE", sceSystemStateMgrEnterStandby);
        row("rSquvOtwQmk", sceSystemStateMgrExtendShutdownTimer);
        row("FzjISMWw5Xg", sceSystemStateMgrExtendShutdownTimerForPostAutoUpdateProcess);
        row("ze0ky5Q1yE8", sceSystemStateMgrGetCurrentState);
        row("wlxvESTUplk", sceSystemStateMgrGetTriggerCode);
        row("cmjuYpVujQs", sceSystemStateMgrIsBdDriveReady);
        row("texLPLDXDso", sceSystemStateMgrIsGpuPerformanceNormal);
        row("asLBe0esmIY", sceSystemStateMgrIsShellUIShutdownInProgress);
        row("j3IrOCL+DmM", sceSystemStateMgrIsStandbyModeEnabled);
        row("88y5DztlXBE", sceSystemStateMgrLeaveMediaPlaybackMode);
        row("H2f6ZwIqLJg", sceSystemStateMgrNotifySystemSuspendResumeProgress);
        row("uR1wFHXX1XQ", sceSystemStateMgrReboot);
        row("gPx1b36zyMY", sceSystemStateMgrSendCecOneTouchPlayCommand);
        row("PcJ5DLzZXSs", sceSystemStateMgrStartRebootTimer);
        row("7qf7mhzOQPo", sceSystemStateMgrStartShutdownTimer);
        row("ZwhQSHTqGpE", sceSystemStateMgrStartStadbyTimer);
        row("YWftBq50hcA", sceSystemStateMgrStartVshAutoUpdateTimer);
        row("ypl-BoZZKOM", sceSystemStateMgrTickMusicPlayback);
        row("GvqPsPX4EUI", sceSystemStateMgrTickPartyChat);
        row("gK3EX6ZKtKc", sceSystemStateMgrTurnOff);
        row("U1dZXAjkBVo", sceSystemStateMgrVshAutoUpdate);
        row("geg26leOsvw", sceSystemStateMgrWaitVshAutoUpdateVerifyDone);
        row("6gtqLPVTdJY", sceSystemStateMgrWakeUp);
        row("ifJiF5witJ4", Func_89F262179C22B49E);
        row("rIqPq0oWlrg", Func_AC8A8FAB4A1696B8);
    }
    {
        const auto row = in("libSceSystemServiceAppLaunchLink");
        row("rTa0Vp-4nKA", sceSystemServiceInvokeAppLaunchLink);
    }
    {
        const auto row = in("libSceSystemServiceClosedCaption");
        row("uhD7g7zXIQo", sceSystemServiceShowClosedCaptionAdvancedSettings);
        row("5W6LurzMZaY", sceSystemServiceShowClosedCaptionSettings);
    }
    {
        const auto row = in("libSceSystemServiceEyeToEyeDistance");
        row("Mr1IgQaRff0", sceSystemServiceDisablePersonalEyeToEyeDistanceSetting);
        row("O3irWUQ2s-g", sceSystemServiceEnablePersonalEyeToEyeDistanceSetting);
    }
    {
        const auto row = in("libSceSystemServicePowerSaveLevel");
        row("nT-7-iG55M8", sceSystemServiceSetPowerSaveLevel);
    }
    {
        const auto row = in("libSceSystemServiceForShellCoreOnly");
        row("gD4wh2+nuuU", sceSystemServiceInitializeForShellCore);
    }
    {
        const auto row = in("libSceSystemServicePadspkRouting");
        row("fBGD-HNimSk", Func_7C1183FC73629929);
    }
    {
        const auto row = in("libSceSystemServicePartyVoice");
        row("45QrFvUkrjg", sceSystemServiceDisablePartyVoice);
        row("hU3bSlF2OKs", sceSystemServiceReenablePartyVoice);
    }
    {
        const auto row = in("libSceSystemServicePlatformPrivacy");
        row("5u2WeL-PR2w", sceSystemServiceGetPlatformPrivacyDefinitionData);
        row("t5K+IeMVD1Q", sceSystemServiceGetPlatformPrivacyDefinitionVersion);
        row("hvoLYhc4cq0", sceSystemServiceGetPlatformPrivacySetting);
    }
    {
        const auto row = in("libSceSystemServiceSuspend");
        row("EqcPA3ugRP8", sceSystemServiceDeclareReadyForSuspend);
        row("Mi0qwCb+rvo", sceSystemServiceDisableSuspendNotification);
        row("a5Kjjq6HgcU", sceSystemServiceEnableSuspendNotification);
    }
    {
        const auto row = in("libSceSystemServicePowerControl");
        row("d4imyunHryo", sceSystemServiceRequestPowerOff);
        row("oEJqGsNtFIw", sceSystemServiceRequestReboot);
    }
    {
        const auto row = in("libSceSystemServicePs2Emu");
        row("tIdXUhSLyOU", sceSystemServiceAddLocalProcessForPs2Emu);
        row("qhPJ1EfqLjQ", sceSystemServiceGetParentSocketForPs2Emu);
        row("fKqJTnoZ8C8", sceSystemServiceKillLocalProcessForPs2Emu);
        row("YtDk7X3FF08", sceSystemServiceShowImposeMenuForPs2Emu);
    }
    {
        const auto row = in("libSceSystemServiceVideoToken");
        row("DILuzcvXjGQ", sceSystemServiceSaveVideoToken);
    }
    {
        const auto row = in("libSceSystemServicePsmKit");
        row("cltshBrDLC0", sceSystemServiceAddLocalProcessForPsmKit);
        row("4ZYuSI8i2aM", sceSystemServiceGetParentSocketForPsmKit);
        row("7cTc7seJLfQ", sceSystemServiceKillLocalProcessForPsmKit);
    }
    {
        const auto row = in("libSceSystemServiceStore");
        row("Zj5FGJQPFxs", sceSystemServiceLaunchStore);
    }
    {
        const auto row = in("libSceSystemServiceTelemetry");
        row("3nn7rnOdt1g", sceSystemServiceTelemetrySetData);
    }
    {
        const auto row = in("libSceSystemServiceTournamentMlg");
        row("G5AwzWnHxks", sceSystemServiceLaunchTournamentList);
        row("xn-HgPW29x4", Func_C67FC780F5B6F71E);
    }
    {
        const auto row = in("libSceSystemServiceUdsApp");
        row("YNoDjc1BPJI", sceSystemServiceLaunchUdsApp);
    }
    {
        const auto row = in("libSceSystemServiceVideoServiceWebApp");
        row("AmTvo3RT5ss", sceSystemServiceLoadExecVideoServiceWebApp);
    }
    {
        const auto row = in("libSceSystemServiceVoiceRecognition");
        row("d3OnoKtNjGg", sceSystemServiceDisableVoiceRecognition);
        row("c-aFKhn74h0", sceSystemServiceReenableVoiceRecognition);
    }
    {
        const auto row = in("libSceSystemServiceWebBrowser");
        row("-+3hY+y8bNo", sceSystemServiceLaunchWebBrowser);
    }
    {
        const auto row = in("libSceSystemServiceYouTubeAccountLinkStatus");
        row("axzblV8OvWU", Func_6B1CDB955F0EBD65);
        row("y16IXiJfafA", Func_CB5E885E225F69F0);
    }
}

} // namespace Libraries::SystemService
