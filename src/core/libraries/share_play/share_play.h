// The console's share play library (libSceSharePlay), served without share play: the exports log
// the call and succeed, and the connection records come back cleared.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::SharePlay {

#include "core/libraries/share_play/share_play_errors.inc"

struct OrbisSharePlayConnectionInfo {
    std::uint8_t bytes[56];
};
static_assert(sizeof(OrbisSharePlayConnectionInfo) == 56);

struct OrbisSharePlayConnectionInfoA {
    std::uint8_t bytes[72];
};
static_assert(sizeof(OrbisSharePlayConnectionInfoA) == 72);

std::int32_t sceSharePlayCrashDaemon();
// Clears the record: no share play is connected.
std::int32_t sceSharePlayGetCurrentConnectionInfo(OrbisSharePlayConnectionInfo* info);
std::int32_t sceSharePlayGetCurrentConnectionInfoA(OrbisSharePlayConnectionInfoA* info);
std::int32_t sceSharePlayGetCurrentInfo();
std::int32_t sceSharePlayGetEvent();
std::int32_t sceSharePlayInitialize();
std::int32_t sceSharePlayNotifyDialogOpen();
std::int32_t sceSharePlayNotifyForceCloseForCdlg();
std::int32_t sceSharePlayNotifyOpenQuickMenu();
std::int32_t sceSharePlayResumeScreenForCdlg();
std::int32_t sceSharePlayServerLock();
std::int32_t sceSharePlayServerUnLock();
std::int32_t sceSharePlaySetMode();
std::int32_t sceSharePlaySetProhibition();
std::int32_t sceSharePlaySetProhibitionModeWithAppId();
std::int32_t sceSharePlayStartStandby();
std::int32_t sceSharePlayStartStreaming();
std::int32_t sceSharePlayStopStandby();
std::int32_t sceSharePlayStopStreaming();
std::int32_t sceSharePlayTerminate();
std::int32_t Func_2E93C0EA6A6B67C4();
std::int32_t Func_C1C236728D88E177();
std::int32_t Func_E9E80C474781F115();
std::int32_t Func_F3DD6199DA15ED44();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::SharePlay
