#include "core/libraries/share_play/share_play.h"

#include <cstring>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::SharePlay {

std::int32_t sceSharePlayCrashDaemon() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayGetCurrentConnectionInfo(OrbisSharePlayConnectionInfo* info) {
    if (info == nullptr || !Core::GuestCanWrite(info, sizeof(*info))) {
        return SharePlayInvalidArgument;
    }
    std::memset(info, 0, sizeof(*info));
    LOG_DEBUG(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayGetCurrentConnectionInfoA(OrbisSharePlayConnectionInfoA* info) {
    if (info == nullptr || !Core::GuestCanWrite(info, sizeof(*info))) {
        return SharePlayInvalidArgument;
    }
    std::memset(info, 0, sizeof(*info));
    LOG_DEBUG(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayGetCurrentInfo() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayGetEvent() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayInitialize() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayNotifyDialogOpen() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayNotifyForceCloseForCdlg() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayNotifyOpenQuickMenu() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayResumeScreenForCdlg() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayServerLock() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayServerUnLock() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlaySetMode() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlaySetProhibition() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlaySetProhibitionModeWithAppId() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayStartStandby() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayStartStreaming() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayStopStandby() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayStopStreaming() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t sceSharePlayTerminate() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t Func_2E93C0EA6A6B67C4() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t Func_C1C236728D88E177() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t Func_E9E80C474781F115() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

std::int32_t Func_F3DD6199DA15ED44() {
    LOG_ERROR(Lib_SharePlay, "(STUBBED) called");
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const auto add = [sym](const char* nid, const char* library, auto function) {
        LIB_FUNCTION(sym, nid, library, 1, "libSceSharePlay", function);
    };
    add("ggnCfalLU-8", "libSceSharePlay", sceSharePlayCrashDaemon);
    add("OOrLKB0bSDs", "libSceSharePlay", sceSharePlayGetCurrentConnectionInfo);
    add("+MCXJlWdi+s", "libSceSharePlay", sceSharePlayGetCurrentConnectionInfoA);
    add("vUMkWXQff3w", "libSceSharePlay", sceSharePlayGetCurrentInfo);
    add("Md7Mdkr8LBc", "libSceSharePlay", sceSharePlayGetEvent);
    add("isruqthpYcw", "libSceSharePlay", sceSharePlayInitialize);
    add("9zwJpai7jGc", "libSceSharePlay", sceSharePlayNotifyDialogOpen);
    add("VUW2V9cUTP4", "libSceSharePlay", sceSharePlayNotifyForceCloseForCdlg);
    add("XL0WwUJoQPg", "libSceSharePlay", sceSharePlayNotifyOpenQuickMenu);
    add("6-1fKaa5HlY", "libSceSharePlay", sceSharePlayResumeScreenForCdlg);
    add("U28jAuLHj6c", "libSceSharePlay", sceSharePlayServerLock);
    add("3Oaux9ITEtY", "libSceSharePlay", sceSharePlayServerUnLock);
    add("QZy+KmyqKPU", "libSceSharePlay", sceSharePlaySetMode);
    add("co2NCj--pnc", "libSceSharePlay", sceSharePlaySetProhibition);
    add("KADsbjNCgPo", "libSceSharePlay", sceSharePlaySetProhibitionModeWithAppId);
    add("-F6NddfUsa4", "libSceSharePlay", sceSharePlayStartStandby);
    add("rWVNHNnEx6g", "libSceSharePlay", sceSharePlayStartStreaming);
    add("zEDkUWLVwFI", "libSceSharePlay", sceSharePlayStopStandby);
    add("aGlema+JxUU", "libSceSharePlay", sceSharePlayStopStreaming);
    add("UaLjloJinow", "libSceSharePlay", sceSharePlayTerminate);
    add("LpPA6mprZ8Q", "libSceSharePlay", Func_2E93C0EA6A6B67C4);
    add("wcI2co2I4Xc", "libSceSharePlay", Func_C1C236728D88E177);
    add("6egMR0eB8RU", "libSceSharePlay", Func_E9E80C474781F115);
    add("891hmdoV7UQ", "libSceSharePlay", Func_F3DD6199DA15ED44);
    add("OOrLKB0bSDs", "libSceSharePlayCompat", sceSharePlayGetCurrentConnectionInfo);
}

} // namespace Libraries::SharePlay
