// The console's reliable-UDP library (libSceRudp), served without a transport: every export
// logs the call and reports success, touching none of its arguments.
#pragma once

#include <cstdint>

namespace Core::Loader {
// A forward declaration is enough, because the header uses the type through a pointer alone.
class SymbolsResolver;
}

namespace Libraries::Rudp {

// The parameter lists are empty although the game may pass arguments; an export that starts to use
// them has to gain its parameters both here and at its definition.
std::int32_t sceRudpAccept();
std::int32_t sceRudpActivate();
std::int32_t sceRudpBind();
std::int32_t sceRudpCreateContext();
std::int32_t sceRudpEnableInternalIOThread();
std::int32_t sceRudpEnableInternalIOThread2();
std::int32_t sceRudpEnd();
std::int32_t sceRudpFlush();
std::int32_t sceRudpGetContextStatus();
std::int32_t sceRudpGetLocalInfo();
std::int32_t sceRudpGetMaxSegmentSize();
std::int32_t sceRudpGetNumberOfPacketsToRead();
std::int32_t sceRudpGetOption();
std::int32_t sceRudpGetRemoteInfo();
std::int32_t sceRudpGetSizeReadable();
std::int32_t sceRudpGetSizeWritable();
std::int32_t sceRudpGetStatus();
std::int32_t sceRudpInit();
std::int32_t sceRudpInitiate();
std::int32_t sceRudpListen();
std::int32_t sceRudpNetFlush();
std::int32_t sceRudpNetReceived();
std::int32_t sceRudpPollCancel();
std::int32_t sceRudpPollControl();
std::int32_t sceRudpPollCreate();
std::int32_t sceRudpPollDestroy();
std::int32_t sceRudpPollWait();
std::int32_t sceRudpProcessEvents();
std::int32_t sceRudpRead();
std::int32_t sceRudpSetEventHandler();
std::int32_t sceRudpSetMaxSegmentSize();
std::int32_t sceRudpSetOption();
std::int32_t sceRudpTerminate();
std::int32_t sceRudpWrite();

// Offers the functions above to `sym` under their identifiers. It has to run before the game's
// imports from this library are resolved, or they find nothing to bind to.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Rudp
