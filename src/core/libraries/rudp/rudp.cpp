#include "core/libraries/rudp/rudp.h"

#include "common/logging/log.h"
#include "core/libraries/libs.h"

namespace Libraries::Rudp {

std::int32_t sceRudpAccept() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpActivate() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpBind() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpCreateContext() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpEnableInternalIOThread() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpEnableInternalIOThread2() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpEnd() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpFlush() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpGetContextStatus() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpGetLocalInfo() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpGetMaxSegmentSize() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpGetNumberOfPacketsToRead() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpGetOption() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpGetRemoteInfo() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpGetSizeReadable() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpGetSizeWritable() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpGetStatus() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpInit() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpInitiate() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpListen() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpNetFlush() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpNetReceived() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpPollCancel() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpPollControl() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpPollCreate() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpPollDestroy() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpPollWait() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpProcessEvents() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpRead() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpSetEventHandler() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpSetMaxSegmentSize() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpSetOption() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpTerminate() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

std::int32_t sceRudpWrite() {
    LOG_ERROR(Lib_Rudp, "(STUBBED) called");
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const auto add = [sym](const char* nid, auto function) {
        LIB_FUNCTION(sym, nid, "libSceRudp", 1, "libSceRudp", function);
    };
    add("uQiK7fjU6y8", sceRudpAccept);
    add("J-6d0WTjzMc", sceRudpActivate);
    add("l4SLBpKUDK4", sceRudpBind);
    add("CAbbX6BuQZ0", sceRudpCreateContext);
    add("6PBNpsgyaxw", sceRudpEnableInternalIOThread);
    add("fJ51weR1WAI", sceRudpEnableInternalIOThread2);
    add("3hBvwqEwqj8", sceRudpEnd);
    add("Ms0cLK8sTtE", sceRudpFlush);
    add("wIJsiqY+BMk", sceRudpGetContextStatus);
    add("2G7-vVz9SIg", sceRudpGetLocalInfo);
    add("vfrL8gPlm2Y", sceRudpGetMaxSegmentSize);
    add("Px0miD2LuW0", sceRudpGetNumberOfPacketsToRead);
    add("mCQIhSmCP6o", sceRudpGetOption);
    add("Qignjmfgha0", sceRudpGetRemoteInfo);
    add("sAZqO2+5Qqo", sceRudpGetSizeReadable);
    add("fRc1ahQppR4", sceRudpGetSizeWritable);
    add("i3STzxuwPx0", sceRudpGetStatus);
    add("amuBfI-AQc4", sceRudpInit);
    add("szEVu+edXV4", sceRudpInitiate);
    add("tYVWcWDnctE", sceRudpListen);
    add("+BJ9svDmjYs", sceRudpNetFlush);
    add("vPzJldDSxXc", sceRudpNetReceived);
    add("yzeXuww-UWg", sceRudpPollCancel);
    add("haMpc7TFx0A", sceRudpPollControl);
    add("MVbmLASjn5M", sceRudpPollCreate);
    add("LjwbHpEeW0A", sceRudpPollDestroy);
    add("M6ggviwXpLs", sceRudpPollWait);
    add("9U9m1YH0ScQ", sceRudpProcessEvents);
    add("rZqWV3eXgOA", sceRudpRead);
    add("SUEVes8gvmw", sceRudpSetEventHandler);
    add("beAsSTVWVPQ", sceRudpSetMaxSegmentSize);
    add("0yzYdZf0IwE", sceRudpSetOption);
    add("OMYRTU0uc4w", sceRudpTerminate);
    add("KaPL3fbTLCA", sceRudpWrite);
}

} // namespace Libraries::Rudp
