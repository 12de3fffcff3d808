/*
 * Gives the game a share play library in which no session ever exists. Exports that need no output
 * are generated by LIB_STUB, while the two connection queries are written out because they must
 * fill a record the caller owns. Both go through one template, which checks the pointer, clears
 * the record and logs. RegisterLib then ties each function to the identifier under which it is
 * exported, so a new export needs both a definition and an entry there.
 */
#include "core/libraries/share_play/share_play.h"

#include <cstring>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::SharePlay {

LIB_STUB(Lib_SharePlay, sceSharePlayCrashDaemon)

namespace {

// Both forms of the record answer "no connection": all zero.
template <typename Info>
std::int32_t NoConnection(Info* info, const char* caller) {
    // The null test comes first, so the range check only sees a real pointer. The range is the
    // size of the caller's record type, 56 bytes for the plain form and 72 for the A form. On
    // failure nothing is written or logged.
    if (info == nullptr || !Core::GuestCanWrite(info, sizeof(*info))) {
        return SharePlayInvalidArgument;
    }
    // Clearing by bytes is valid because both record types are plain byte arrays.
    std::memset(info, 0, sizeof(*info));
    using Common::Log::Class;
    using Common::Log::Level;
    if (Common::Log::IsEnabled(Class::Lib_SharePlay, Level::Debug)) {
        // The logger is called directly so that the line carries the export's name from `caller`;
        // `__func__` in here would name the template helper instead.
        Common::Log::FmtLogMessage(Class::Lib_SharePlay, Level::Debug, __FILE__, __LINE__, caller,
                                   "(STUBBED) called");
    }
    return 0;
}

} // namespace

std::int32_t sceSharePlayGetCurrentConnectionInfo(OrbisSharePlayConnectionInfo* info) {
    // `__func__` has to be taken here, in the export itself, for the log to tell the two queries
    // apart.
    return NoConnection(info, __func__);
}

std::int32_t sceSharePlayGetCurrentConnectionInfoA(OrbisSharePlayConnectionInfoA* info) {
    return NoConnection(info, __func__);
}

LIB_STUB(Lib_SharePlay, sceSharePlayGetCurrentInfo)
LIB_STUB(Lib_SharePlay, sceSharePlayGetEvent)
LIB_STUB(Lib_SharePlay, sceSharePlayInitialize)
LIB_STUB(Lib_SharePlay, sceSharePlayNotifyDialogOpen)
LIB_STUB(Lib_SharePlay, sceSharePlayNotifyForceCloseForCdlg)
LIB_STUB(Lib_SharePlay, sceSharePlayNotifyOpenQuickMenu)
LIB_STUB(Lib_SharePlay, sceSharePlayResumeScreenForCdlg)
LIB_STUB(Lib_SharePlay, sceSharePlayServerLock)
LIB_STUB(Lib_SharePlay, sceSharePlayServerUnLock)
LIB_STUB(Lib_SharePlay, sceSharePlaySetMode)
LIB_STUB(Lib_SharePlay, sceSharePlaySetProhibition)
LIB_STUB(Lib_SharePlay, sceSharePlaySetProhibitionModeWithAppId)
LIB_STUB(Lib_SharePlay, sceSharePlayStartStandby)
LIB_STUB(Lib_SharePlay, sceSharePlayStartStreaming)
LIB_STUB(Lib_SharePlay, sceSharePlayStopStandby)
LIB_STUB(Lib_SharePlay, sceSharePlayStopStreaming)
LIB_STUB(Lib_SharePlay, sceSharePlayTerminate)
LIB_STUB(Lib_SharePlay, Func_2E93C0EA6A6B67C4)
LIB_STUB(Lib_SharePlay, Func_C1C236728D88E177)
LIB_STUB(Lib_SharePlay, Func_E9E80C474781F115)
LIB_STUB(Lib_SharePlay, Func_F3DD6199DA15ED44)

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceSharePlay"};
    add("ggnCfalLU-8", sceSharePlayCrashDaemon);
    add("OOrLKB0bSDs", sceSharePlayGetCurrentConnectionInfo);
    add("+MCXJlWdi+s", sceSharePlayGetCurrentConnectionInfoA);
    add("vUMkWXQff3w", sceSharePlayGetCurrentInfo);
    add("Md7Mdkr8LBc", sceSharePlayGetEvent);
    add("isruqthpYcw", sceSharePlayInitialize);
    add("9zwJpai7jGc", sceSharePlayNotifyDialogOpen);
    add("VUW2V9cUTP4", sceSharePlayNotifyForceCloseForCdlg);
    add("XL0WwUJoQPg", sceSharePlayNotifyOpenQuickMenu);
    add("6-1fKaa5HlY", sceSharePlayResumeScreenForCdlg);
    add("U28jAuLHj6c", sceSharePlayServerLock);
    add("3Oaux9ITEtY", sceSharePlayServerUnLock);
    add("QZy+KmyqKPU", sceSharePlaySetMode);
    add("co2NCj--pnc", sceSharePlaySetProhibition);
    add("KADsbjNCgPo", sceSharePlaySetProhibitionModeWithAppId);
    add("-F6NddfUsa4", sceSharePlayStartStandby);
    add("rWVNHNnEx6g", sceSharePlayStartStreaming);
    add("zEDkUWLVwFI", sceSharePlayStopStandby);
    add("aGlema+JxUU", sceSharePlayStopStreaming);
    add("UaLjloJinow", sceSharePlayTerminate);
    add("LpPA6mprZ8Q", Func_2E93C0EA6A6B67C4);
    add("wcI2co2I4Xc", Func_C1C236728D88E177);
    add("6egMR0eB8RU", Func_E9E80C474781F115);
    add("891hmdoV7UQ", Func_F3DD6199DA15ED44);
    // The same function is exported a second time, with the same identifier but under another
    // library name. The A form has no such entry.
    add("OOrLKB0bSDs", "libSceSharePlayCompat", sceSharePlayGetCurrentConnectionInfo);
}

} // namespace Libraries::SharePlay
