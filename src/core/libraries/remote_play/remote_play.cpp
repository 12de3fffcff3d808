/*
 * Provides the remote play exports on a host that offers no remote play. Nearly all of them are
 * stubs produced by one macro, and the one function with a body of its own reports a connection
 * status of 0. RegisterLib ties each function to its identifier under a single library name.
 */
#include "core/libraries/remote_play/remote_play.h"

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::Remoteplay {

// The macro defines a function from a log class and a name. The header declares these functions
// without parameters, so arguments the game passes are not seen and its output pointers are not
// filled.
LIB_STUB(Lib_Remoteplay, sceRemoteplayApprove)
LIB_STUB(Lib_Remoteplay, sceRemoteplayChangeEnterKey)
LIB_STUB(Lib_Remoteplay, sceRemoteplayClearAllRegistData)
LIB_STUB(Lib_Remoteplay, sceRemoteplayClearConnectHistory)
LIB_STUB(Lib_Remoteplay, sceRemoteplayConfirmDeviceRegist)
LIB_STUB(Lib_Remoteplay, sceRemoteplayDisconnect)
LIB_STUB(Lib_Remoteplay, sceRemoteplayGeneratePinCode)
LIB_STUB(Lib_Remoteplay, sceRemoteplayGetApMode)
LIB_STUB(Lib_Remoteplay, sceRemoteplayGetConnectHistory)

std::int32_t sceRemoteplayGetConnectionStatus(std::int32_t user_id, std::int32_t* status) {
    (void)user_id;
    // The pointer comes from the game, so it is tested for null and for room for the whole
    // four-byte word before the write. Storing through it untested could fault in the host.
    if (status != nullptr && Core::GuestCanWrite(status, sizeof(*status))) {
        *status = 0;
    }
    // The result is 0 whether or not the status was stored.
    return 0;
}

// A new stub needs three matching entries: a line here, a declaration in the header and an add
// call in RegisterLib. Without the last one it builds, but no import of the game is bound to it.
LIB_STUB(Lib_Remoteplay, sceRemoteplayGetConnectUserId)
LIB_STUB(Lib_Remoteplay, sceRemoteplayGetMbusDeviceInfo)
LIB_STUB(Lib_Remoteplay, sceRemoteplayGetOperationStatus)
LIB_STUB(Lib_Remoteplay, sceRemoteplayGetRemoteplayStatus)
LIB_STUB(Lib_Remoteplay, sceRemoteplayGetRpMode)
LIB_STUB(Lib_Remoteplay, sceRemoteplayImeClose)
LIB_STUB(Lib_Remoteplay, sceRemoteplayImeFilterResult)
LIB_STUB(Lib_Remoteplay, sceRemoteplayImeGetEvent)
LIB_STUB(Lib_Remoteplay, sceRemoteplayImeNotify)
LIB_STUB(Lib_Remoteplay, sceRemoteplayImeNotifyEventResult)
LIB_STUB(Lib_Remoteplay, sceRemoteplayImeOpen)
LIB_STUB(Lib_Remoteplay, sceRemoteplayImeSetCaret)
LIB_STUB(Lib_Remoteplay, sceRemoteplayImeSetText)
LIB_STUB(Lib_Remoteplay, sceRemoteplayInitialize)
LIB_STUB(Lib_Remoteplay, sceRemoteplayIsRemoteOskReady)
LIB_STUB(Lib_Remoteplay, sceRemoteplayIsRemotePlaying)
LIB_STUB(Lib_Remoteplay, sceRemoteplayNotifyMbusDeviceRegistComplete)
LIB_STUB(Lib_Remoteplay, sceRemoteplayNotifyNpPushWakeup)
LIB_STUB(Lib_Remoteplay, sceRemoteplayNotifyPinCodeError)
LIB_STUB(Lib_Remoteplay, sceRemoteplayNotifyUserDelete)
LIB_STUB(Lib_Remoteplay, sceRemoteplayPrintAllRegistData)
LIB_STUB(Lib_Remoteplay, sceRemoteplayProhibit)
LIB_STUB(Lib_Remoteplay, sceRemoteplayProhibitStreaming)
LIB_STUB(Lib_Remoteplay, sceRemoteplayServerLock)
LIB_STUB(Lib_Remoteplay, sceRemoteplayServerUnLock)
LIB_STUB(Lib_Remoteplay, sceRemoteplaySetApMode)
LIB_STUB(Lib_Remoteplay, sceRemoteplaySetLogLevel)
LIB_STUB(Lib_Remoteplay, sceRemoteplaySetProhibition)
LIB_STUB(Lib_Remoteplay, sceRemoteplaySetProhibitionForVsh)
LIB_STUB(Lib_Remoteplay, sceRemoteplaySetRpMode)
LIB_STUB(Lib_Remoteplay, sceRemoteplayTerminate)
LIB_STUB(Lib_Remoteplay, Func_1D5EE365ED5FADB3)

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // The exports share this one object and so are registered under the same library name. The
    // string in an add call is what the game's import is matched against, so pairing it with the
    // wrong function would send the game's call there without any build error.
    const LibExports add{sym, "libSceRemoteplay"};
    add("xQeIryTX7dY", sceRemoteplayApprove);
    add("IYZ+Mu+8tPo", sceRemoteplayChangeEnterKey);
    add("ZYUsJtcAnqA", sceRemoteplayClearAllRegistData);
    add("cCheyCbF7qw", sceRemoteplayClearConnectHistory);
    add("tPYT-kGbZh8", sceRemoteplayConfirmDeviceRegist);
    add("6Lg4BNleJWc", sceRemoteplayDisconnect);
    add("j98LdSGy4eY", sceRemoteplayGeneratePinCode);
    add("L+cL-M-DP3w", sceRemoteplayGetApMode);
    add("g4K51cY+PEw", sceRemoteplayGetConnectHistory);
    // The only entry that leads to a handwritten body rather than a macro stub, and the only one
    // whose function takes parameters.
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
    // The function has only a hexadecimal label for a name, so the identifier string is what ties
    // it to the game's import.
    add("HV7jZe1frbM", Func_1D5EE365ED5FADB3);
}

} // namespace Libraries::Remoteplay
