/*
 * Puts the libSceRudp exports in place for the game: a block of macro lines defines one function
 * per export, and RegisterLib then hands them to the symbol resolver under the library's name. No
 * function here shares state with another, so nothing in this code depends on the order in which
 * the game calls them. Adding an export takes three matching pieces: a declaration in the header,
 * a LIB_STUB line and an entry in the table.
 */
#include "core/libraries/rudp/rudp.h"

#include "common/logging/log.h"
#include "core/libraries/libs.h"

namespace Libraries::Rudp {

// The table below takes the address of each of these functions, so a name that is registered there
// without its line here would compile against the header and then fail at link time.
LIB_STUB(Lib_Rudp, sceRudpAccept)
LIB_STUB(Lib_Rudp, sceRudpActivate)
LIB_STUB(Lib_Rudp, sceRudpBind)
LIB_STUB(Lib_Rudp, sceRudpCreateContext)
LIB_STUB(Lib_Rudp, sceRudpEnableInternalIOThread)
LIB_STUB(Lib_Rudp, sceRudpEnableInternalIOThread2)
LIB_STUB(Lib_Rudp, sceRudpEnd)
LIB_STUB(Lib_Rudp, sceRudpFlush)
LIB_STUB(Lib_Rudp, sceRudpGetContextStatus)
LIB_STUB(Lib_Rudp, sceRudpGetLocalInfo)
LIB_STUB(Lib_Rudp, sceRudpGetMaxSegmentSize)
LIB_STUB(Lib_Rudp, sceRudpGetNumberOfPacketsToRead)
LIB_STUB(Lib_Rudp, sceRudpGetOption)
LIB_STUB(Lib_Rudp, sceRudpGetRemoteInfo)
LIB_STUB(Lib_Rudp, sceRudpGetSizeReadable)
LIB_STUB(Lib_Rudp, sceRudpGetSizeWritable)
LIB_STUB(Lib_Rudp, sceRudpGetStatus)
LIB_STUB(Lib_Rudp, sceRudpInit)
LIB_STUB(Lib_Rudp, sceRudpInitiate)
LIB_STUB(Lib_Rudp, sceRudpListen)
LIB_STUB(Lib_Rudp, sceRudpNetFlush)
LIB_STUB(Lib_Rudp, sceRudpNetReceived)
LIB_STUB(Lib_Rudp, sceRudpPollCancel)
LIB_STUB(Lib_Rudp, sceRudpPollControl)
LIB_STUB(Lib_Rudp, sceRudpPollCreate)
LIB_STUB(Lib_Rudp, sceRudpPollDestroy)
LIB_STUB(Lib_Rudp, sceRudpPollWait)
LIB_STUB(Lib_Rudp, sceRudpProcessEvents)
LIB_STUB(Lib_Rudp, sceRudpRead)
LIB_STUB(Lib_Rudp, sceRudpSetEventHandler)
LIB_STUB(Lib_Rudp, sceRudpSetMaxSegmentSize)
LIB_STUB(Lib_Rudp, sceRudpSetOption)
LIB_STUB(Lib_Rudp, sceRudpTerminate)
LIB_STUB(Lib_Rudp, sceRudpWrite)

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Binds the resolver and the library name once, so that an entry needs nothing but its
    // identifier and its function. The functions share one signature, so the compiler accepts an
    // identifier paired with the wrong one: the game would then reach a different export, and the
    // name in the log is the place where that shows.
    const LibExports add{sym, "libSceRudp"};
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
