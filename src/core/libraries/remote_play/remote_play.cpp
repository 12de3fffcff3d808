#include "core/libraries/remote_play/remote_play.h"

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::Remoteplay {

std::int32_t sceRemoteplayApprove() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayChangeEnterKey() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayClearAllRegistData() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayClearConnectHistory() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayConfirmDeviceRegist() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayDisconnect() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayGeneratePinCode() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayGetApMode() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayGetConnectHistory() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayGetConnectionStatus(std::int32_t user_id, std::int32_t* status) {
    (void)user_id;
    if (status != nullptr && Core::GuestCanWrite(status, sizeof(*status))) {
        *status = 0;
    }
    return 0;
}

std::int32_t sceRemoteplayGetConnectUserId() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayGetMbusDeviceInfo() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayGetOperationStatus() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayGetRemoteplayStatus() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayGetRpMode() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayImeClose() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayImeFilterResult() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayImeGetEvent() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayImeNotify() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayImeNotifyEventResult() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayImeOpen() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayImeSetCaret() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayImeSetText() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayInitialize() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayIsRemoteOskReady() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayIsRemotePlaying() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayNotifyMbusDeviceRegistComplete() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayNotifyNpPushWakeup() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayNotifyPinCodeError() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayNotifyUserDelete() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayPrintAllRegistData() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayProhibit() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayProhibitStreaming() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayServerLock() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayServerUnLock() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplaySetApMode() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplaySetLogLevel() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplaySetProhibition() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplaySetProhibitionForVsh() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplaySetRpMode() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t sceRemoteplayTerminate() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

std::int32_t Func_1D5EE365ED5FADB3() {
    LOG_ERROR(Lib_Remoteplay, "(STUBBED) called");
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const auto add = [sym](const char* nid, auto function) {
        LIB_FUNCTION(sym, nid, "libSceRemoteplay", 1, "libSceRemoteplay", function);
    };
    add("xQeIryTX7dY", sceRemoteplayApprove);
    add("IYZ+Mu+8tPo", sceRemoteplayChangeEnterKey);
    add("ZYUsJtcAnqA", sceRemoteplayClearAllRegistData);
    add("cCheyCbF7qw", sceRemoteplayClearConnectHistory);
    add("tPYT-kGbZh8", sceRemoteplayConfirmDeviceRegist);
    add("6Lg4BNleJWc", sceRemoteplayDisconnect);
    add("j98LdSGy4eY", sceRemoteplayGeneratePinCode);
    add("L+cL-M-DP3w", sceRemoteplayGetApMode);
    add("g4K51cY+PEw", sceRemoteplayGetConnectHistory);
    add("g3PNjYKWqnQ", sceRemoteplayGetConnectionStatus);
    add("3eBNV9A0BUM", sceRemoteplayGetConnectUserId);
    add("ufesWMVX6iU", sceRemoteplayGetMbusDeviceInfo);
    add("DxU4JGh4S2k", sceRemoteplayGetOperationStatus);
    add("n5OxFJEvPlc", sceRemoteplayGetRemoteplayStatus);
    add("Cekhs6LSHC0", sceRemoteplayGetRpMode);
    add("ig1ocbR7Ptw", sceRemoteplayImeClose);
    add("gV9-8cJPM3I", sceRemoteplayImeFilterResult);
    add("cMk57DZXe6c", sceRemoteplayImeGetEvent);
    add("-gwkQpOCl68", sceRemoteplayImeNotify);
    add("58v9tSlRxc8", sceRemoteplayImeNotifyEventResult);
    add("C3r2zT5ebMg", sceRemoteplayImeOpen);
    add("oB730zwoz0s", sceRemoteplayImeSetCaret);
    add("rOTg1Nljp8w", sceRemoteplayImeSetText);
    add("k1SwgkMSOM8", sceRemoteplayInitialize);
    add("R8RZC1ZIkzU", sceRemoteplayIsRemoteOskReady);
    add("uYhiELUtLgA", sceRemoteplayIsRemotePlaying);
    add("d-BBSEq1nfc", sceRemoteplayNotifyMbusDeviceRegistComplete);
    add("Yytq7NE38R8", sceRemoteplayNotifyNpPushWakeup);
    add("Wg-w8xjMZA4", sceRemoteplayNotifyPinCodeError);
    add("yheulqylKwI", sceRemoteplayNotifyUserDelete);
    add("t5ZvUiZ1hpE", sceRemoteplayPrintAllRegistData);
    add("mrNh78tBpmg", sceRemoteplayProhibit);
    add("7QLrixwVHcU", sceRemoteplayProhibitStreaming);
    add("-ThIlThsN80", sceRemoteplayServerLock);
    add("0Z-Pm5rZJOI", sceRemoteplayServerUnLock);
    add("xSrhtSLIjOc", sceRemoteplaySetApMode);
    add("5-2agAeaE+c", sceRemoteplaySetLogLevel);
    add("Rf0XMVR7xPw", sceRemoteplaySetProhibition);
    add("n4l3FTZtNQM", sceRemoteplaySetProhibitionForVsh);
    add("-BPcEQ1w8xc", sceRemoteplaySetRpMode);
    add("BOwybKVa3Do", sceRemoteplayTerminate);
    add("HV7jZe1frbM", Func_1D5EE365ED5FADB3);
}

} // namespace Libraries::Remoteplay
