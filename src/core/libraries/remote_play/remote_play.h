// The console's remote play library (libSceRemoteplay), served without remote play: the exports
// log the call and succeed, and the connection status is always "not connected".
#pragma once

#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Remoteplay {

std::int32_t sceRemoteplayApprove();
std::int32_t sceRemoteplayChangeEnterKey();
std::int32_t sceRemoteplayClearAllRegistData();
std::int32_t sceRemoteplayClearConnectHistory();
std::int32_t sceRemoteplayConfirmDeviceRegist();
std::int32_t sceRemoteplayDisconnect();
std::int32_t sceRemoteplayGeneratePinCode();
std::int32_t sceRemoteplayGetApMode();
std::int32_t sceRemoteplayGetConnectHistory();
// Stores 0, no connection, in the status word (a null or unwritable one is left alone).
std::int32_t sceRemoteplayGetConnectionStatus(std::int32_t user_id, std::int32_t* status);
std::int32_t sceRemoteplayGetConnectUserId();
std::int32_t sceRemoteplayGetMbusDeviceInfo();
std::int32_t sceRemoteplayGetOperationStatus();
std::int32_t sceRemoteplayGetRemoteplayStatus();
std::int32_t sceRemoteplayGetRpMode();
std::int32_t sceRemoteplayImeClose();
std::int32_t sceRemoteplayImeFilterResult();
std::int32_t sceRemoteplayImeGetEvent();
std::int32_t sceRemoteplayImeNotify();
std::int32_t sceRemoteplayImeNotifyEventResult();
std::int32_t sceRemoteplayImeOpen();
std::int32_t sceRemoteplayImeSetCaret();
std::int32_t sceRemoteplayImeSetText();
std::int32_t sceRemoteplayInitialize();
std::int32_t sceRemoteplayIsRemoteOskReady();
std::int32_t sceRemoteplayIsRemotePlaying();
std::int32_t sceRemoteplayNotifyMbusDeviceRegistComplete();
std::int32_t sceRemoteplayNotifyNpPushWakeup();
std::int32_t sceRemoteplayNotifyPinCodeError();
std::int32_t sceRemoteplayNotifyUserDelete();
std::int32_t sceRemoteplayPrintAllRegistData();
std::int32_t sceRemoteplayProhibit();
std::int32_t sceRemoteplayProhibitStreaming();
std::int32_t sceRemoteplayServerLock();
std::int32_t sceRemoteplayServerUnLock();
std::int32_t sceRemoteplaySetApMode();
std::int32_t sceRemoteplaySetLogLevel();
std::int32_t sceRemoteplaySetProhibition();
std::int32_t sceRemoteplaySetProhibitionForVsh();
std::int32_t sceRemoteplaySetRpMode();
std::int32_t sceRemoteplayTerminate();
std::int32_t Func_1D5EE365ED5FADB3();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Remoteplay
