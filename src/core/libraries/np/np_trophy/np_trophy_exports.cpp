// The library's registration with the loader, and the exports it accepts without serving.
#include <cstdint>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_stub_export.h"
#include "core/libraries/np/np_trophy/np_trophy.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::Np::NpTrophy {

namespace {

// The 0 is the fixed answer. Each use defines a whole function without parameters, so whatever the
// game passes is left unread and no output pointer is written: the caller gets 0 and its buffers
// keep what they held. The uses need no semicolon because the macro already ends with the
// function's closing brace.
#define TROPHY_STUB(name) NP_STUB_EXPORT(Lib_NpTrophy, name, 0)

// The unnamed namespace keeps these functions private to this source file, so the loader gets them
// only through RegisterLib below, and each needs its line there. To serve one, take it out of this
// list, declare it in np_trophy.h and define it with its real parameters; its line in RegisterLib
// can keep the same id and name. A name both declared in the header and left here would be
// ambiguous in RegisterLib.
TROPHY_STUB(sceNpTrophyAbortHandle)
TROPHY_STUB(sceNpTrophyCaptureScreenshot)
TROPHY_STUB(sceNpTrophyConfigGetTrophyDetails)
TROPHY_STUB(sceNpTrophyConfigGetTrophyFlagArray)
TROPHY_STUB(sceNpTrophyConfigGetTrophyGroupArray)
TROPHY_STUB(sceNpTrophyConfigGetTrophyGroupDetails)
TROPHY_STUB(sceNpTrophyConfigGetTrophySetInfo)
TROPHY_STUB(sceNpTrophyConfigGetTrophySetInfoInGroup)
TROPHY_STUB(sceNpTrophyConfigGetTrophySetVersion)
TROPHY_STUB(sceNpTrophyConfigGetTrophyTitleDetails)
TROPHY_STUB(sceNpTrophyConfigHasGroupFeature)
TROPHY_STUB(sceNpTrophyGetGroupIcon)
TROPHY_STUB(sceNpTrophyGroupArrayGetNum)
TROPHY_STUB(sceNpTrophyIntAbortHandle)
TROPHY_STUB(sceNpTrophyIntCheckNetSyncTitles)
TROPHY_STUB(sceNpTrophyIntCreateHandle)
TROPHY_STUB(sceNpTrophyIntDestroyHandle)
TROPHY_STUB(sceNpTrophyIntGetLocalTrophySummary)
TROPHY_STUB(sceNpTrophyIntGetProgress)
TROPHY_STUB(sceNpTrophyIntGetRunningTitle)
TROPHY_STUB(sceNpTrophyIntGetRunningTitles)
TROPHY_STUB(sceNpTrophyIntGetTrpIconByUri)
TROPHY_STUB(sceNpTrophyIntNetSyncTitle)
TROPHY_STUB(sceNpTrophyIntNetSyncTitles)
TROPHY_STUB(sceNpTrophyNumInfoGetTotal)
TROPHY_STUB(sceNpTrophySetInfoGetTrophyFlagArray)
TROPHY_STUB(sceNpTrophySetInfoGetTrophyNum)
TROPHY_STUB(sceNpTrophyShowTrophyList)
TROPHY_STUB(sceNpTrophySystemAbortHandle)
TROPHY_STUB(sceNpTrophySystemBuildGroupIconUri)
TROPHY_STUB(sceNpTrophySystemBuildNetTrophyIconUri)
TROPHY_STUB(sceNpTrophySystemBuildTitleIconUri)
TROPHY_STUB(sceNpTrophySystemBuildTrophyIconUri)
TROPHY_STUB(sceNpTrophySystemCheckNetSyncTitles)
TROPHY_STUB(sceNpTrophySystemCheckRecoveryRequired)
TROPHY_STUB(sceNpTrophySystemCloseStorage)
TROPHY_STUB(sceNpTrophySystemCreateContext)
TROPHY_STUB(sceNpTrophySystemCreateHandle)
TROPHY_STUB(sceNpTrophySystemDbgCtl)
TROPHY_STUB(sceNpTrophySystemDebugLockTrophy)
TROPHY_STUB(sceNpTrophySystemDebugUnlockTrophy)
TROPHY_STUB(sceNpTrophySystemDestroyContext)
TROPHY_STUB(sceNpTrophySystemDestroyHandle)
TROPHY_STUB(sceNpTrophySystemDestroyTrophyConfig)
TROPHY_STUB(sceNpTrophySystemGetDbgParam)
TROPHY_STUB(sceNpTrophySystemGetDbgParamInt)
TROPHY_STUB(sceNpTrophySystemGetGroupIcon)
TROPHY_STUB(sceNpTrophySystemGetLocalTrophySummary)
TROPHY_STUB(sceNpTrophySystemGetNextTitleFileEntryStatus)
TROPHY_STUB(sceNpTrophySystemGetProgress)
TROPHY_STUB(sceNpTrophySystemGetTitleFileStatus)
TROPHY_STUB(sceNpTrophySystemGetTitleIcon)
TROPHY_STUB(sceNpTrophySystemGetTitleSyncStatus)
TROPHY_STUB(sceNpTrophySystemGetTrophyConfig)
TROPHY_STUB(sceNpTrophySystemGetTrophyData)
TROPHY_STUB(sceNpTrophySystemGetTrophyGroupData)
TROPHY_STUB(sceNpTrophySystemGetTrophyIcon)
TROPHY_STUB(sceNpTrophySystemGetTrophyTitleData)
TROPHY_STUB(sceNpTrophySystemGetTrophyTitleIds)
TROPHY_STUB(sceNpTrophySystemGetUserFileInfo)
TROPHY_STUB(sceNpTrophySystemGetUserFileStatus)
TROPHY_STUB(sceNpTrophySystemIsServerAvailable)
TROPHY_STUB(sceNpTrophySystemNetSyncTitle)
TROPHY_STUB(sceNpTrophySystemNetSyncTitles)
TROPHY_STUB(sceNpTrophySystemOpenStorage)
TROPHY_STUB(sceNpTrophySystemPerformRecovery)
TROPHY_STUB(sceNpTrophySystemRemoveAll)
TROPHY_STUB(sceNpTrophySystemRemoveTitleData)
TROPHY_STUB(sceNpTrophySystemRemoveUserData)
TROPHY_STUB(sceNpTrophySystemSetDbgParam)
TROPHY_STUB(sceNpTrophySystemSetDbgParamInt)
TROPHY_STUB(Func_149656DA81D41C59)
TROPHY_STUB(Func_9F80071876FFA5F6)
TROPHY_STUB(Func_F8EF6F5350A91990)
TROPHY_STUB(Func_FA7A2DD770447552)

#undef TROPHY_STUB

} // namespace

// Ties each import id to its function, for served exports and stubs alike. The lines follow the
// function names alphabetically, with the Func_ names last, which makes a gap or a double entry
// easy to spot.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Carries the resolver and the library name, so the lines below give only an id and a
    // function. The ids are matched as text: upper and lower case differ, and a leading + or -
    // belongs to the id.
    const LibExports add{sym, "libSceNpTrophy"};
    add("aTnHs7W-9Uk", sceNpTrophyAbortHandle);
    add("cqGkYAN-gRw", sceNpTrophyCaptureScreenshot);
    // The Config queries down to sceNpTrophyConfigHasGroupFeature are stubs; the set's details are
    // served through the sceNpTrophyGet calls instead.
    add("lhE4XS9OJXs", sceNpTrophyConfigGetTrophyDetails);
    add("qJ3IvrOoXg0", sceNpTrophyConfigGetTrophyFlagArray);
    add("zDjF2G+6tI0", sceNpTrophyConfigGetTrophyGroupArray);
    add("7Kh86vJqtxw", sceNpTrophyConfigGetTrophyGroupDetails);
    add("ndLeNWExeZE", sceNpTrophyConfigGetTrophySetInfo);
    add("6EOfS5SDgoo", sceNpTrophyConfigGetTrophySetInfoInGroup);
    add("MW5ygoZqEBs", sceNpTrophyConfigGetTrophySetVersion);
    add("3tWKpNKn5+I", sceNpTrophyConfigGetTrophyTitleDetails);
    add("iqYfxC12sak", sceNpTrophyConfigHasGroupFeature);
    // These four are served and share the context and handle tables, so an id made by one is what
    // the others and the served calls below accept.
    add("XbkjbobZlCY", sceNpTrophyCreateContext);
    add("q7U6tEAQf7c", sceNpTrophyCreateHandle);
    add("E1Wrwd07Lr8", sceNpTrophyDestroyContext);
    add("GNcF4oidY0Y", sceNpTrophyDestroyHandle);
    add("HLwz1fRIycA", sceNpTrophyGetGameIcon);
    add("YYP3f2W09og", sceNpTrophyGetGameInfo);
    // A stub between served neighbours: unlike the game and trophy icon calls, it writes neither a
    // size nor any image data.
    add("w4uMPmErD4I", sceNpTrophyGetGroupIcon);
    add("wTUwGfspKic", sceNpTrophyGetGroupInfo);
    add("eBL+l6HG9xk", sceNpTrophyGetTrophyIcon);
    add("qqUVGDgQBm0", sceNpTrophyGetTrophyInfo);
    add("LHuSmO3SLd8", sceNpTrophyGetTrophyUnlockState);
    add("Ht6MNTl-je4", sceNpTrophyGroupArrayGetNum);
    // The Int calls from here to sceNpTrophyIntNetSyncTitles are stubs and never reach the tables.
    // sceNpTrophyIntCreateHandle, for one, uses up none of the MaxHandles slots and gives the game
    // no id.
    add("u9plkqa2e0k", sceNpTrophyIntAbortHandle);
    add("pE5yhroy9m0", sceNpTrophyIntCheckNetSyncTitles);
    add("edPIOFpEAvU", sceNpTrophyIntCreateHandle);
    add("DSh3EXpqAQ4", sceNpTrophyIntDestroyHandle);
    add("sng98qULzPA", sceNpTrophyIntGetLocalTrophySummary);
    add("t3CQzag7-zs", sceNpTrophyIntGetProgress);
    add("jF-mCgGuvbQ", sceNpTrophyIntGetRunningTitle);
    add("PeAyBjC5kp8", sceNpTrophyIntGetRunningTitles);
    add("PEo09Dkqv0o", sceNpTrophyIntGetTrpIconByUri);
    add("kF9zjnlAzIA", sceNpTrophyIntNetSyncTitle);
    add("UXiyfabxFNQ", sceNpTrophyIntNetSyncTitles);
    add("hvdThnVvwdY", sceNpTrophyNumInfoGetTotal);
    // Served, and the point where a context gets its files and its sync is started; the NetSync
    // exports in this list start none.
    add("TJCAxto9SEU", sceNpTrophyRegisterContext);
    add("ITUmvpBPaG0", sceNpTrophySetInfoGetTrophyFlagArray);
    add("BSoSgiMVHnY", sceNpTrophySetInfoGetTrophyNum);
    // Returns at once with 0; no list is drawn and the game is not held up.
    add("d9jpdPz5f-8", sceNpTrophyShowTrophyList);
    add("JzJdh-JLtu0", sceNpTrophySystemAbortHandle);
    add("z8RCP536GOM", sceNpTrophySystemBuildGroupIconUri);
    add("Rd2FBOQE094", sceNpTrophySystemBuildNetTrophyIconUri);
    add("Q182x0rT75I", sceNpTrophySystemBuildTitleIconUri);
    add("lGnm5Kg-zpA", sceNpTrophySystemBuildTrophyIconUri);
    add("20wAMbXP-u0", sceNpTrophySystemCheckNetSyncTitles);
    add("sKGFFY59ksY", sceNpTrophySystemCheckRecoveryRequired);
    add("JMSapEtDH9Q", sceNpTrophySystemCloseStorage);
    // The System contexts and handles are stubs too, apart from the served tables: creating one
    // takes no slot, and destroying one frees none.
    add("dk27olS4CEE", sceNpTrophySystemCreateContext);
    add("cBzXEdzVzvs", sceNpTrophySystemCreateHandle);
    add("8aLlLHKP+No", sceNpTrophySystemDbgCtl);
    // Neither debug call changes the unlock-state file; of the exports here,
    // sceNpTrophyUnlockTrophy is the one a game calls to record an unlock.
    add("NobVwD8qcQY", sceNpTrophySystemDebugLockTrophy);
    add("yXJlgXljItk", sceNpTrophySystemDebugUnlockTrophy);
    add("U0TOSinfuvw", sceNpTrophySystemDestroyContext);
    add("-LC9hudmD+Y", sceNpTrophySystemDestroyHandle);
    add("q6eAMucXIEM", sceNpTrophySystemDestroyTrophyConfig);
    add("WdCUUJLQodM", sceNpTrophySystemGetDbgParam);
    add("4QYFwC7tn4U", sceNpTrophySystemGetDbgParamInt);
    add("OcllHFFcQkI", sceNpTrophySystemGetGroupIcon);
    add("tQ3tXfVZreU", sceNpTrophySystemGetLocalTrophySummary);
    add("g0dxBNTspC0", sceNpTrophySystemGetNextTitleFileEntryStatus);
    add("sJSDnJRJHhI", sceNpTrophySystemGetProgress);
    add("X47s4AamPGg", sceNpTrophySystemGetTitleFileStatus);
    add("7WPj4KCF3D8", sceNpTrophySystemGetTitleIcon);
    add("pzL+aAk0tQA", sceNpTrophySystemGetTitleSyncStatus);
    add("Ro4sI9xgYl4", sceNpTrophySystemGetTrophyConfig);
    add("7+OR1TU5QOA", sceNpTrophySystemGetTrophyData);
    add("aXhvf2OmbiE", sceNpTrophySystemGetTrophyGroupData);
    add("Rkt0bVyaa4Y", sceNpTrophySystemGetTrophyIcon);
    add("nXr5Rho8Bqk", sceNpTrophySystemGetTrophyTitleData);
    add("eV1rtLr+eys", sceNpTrophySystemGetTrophyTitleIds);
    add("SsGLKTfWfm0", sceNpTrophySystemGetUserFileInfo);
    add("XqLLsvl48kA", sceNpTrophySystemGetUserFileStatus);
    // Answers the same 0 whether or not the emulator is online.
    add("-qjm2fFE64M", sceNpTrophySystemIsServerAvailable);
    add("50BvYYzPTsY", sceNpTrophySystemNetSyncTitle);
    add("yDJ-r-8f4S4", sceNpTrophySystemNetSyncTitles);
    add("mWtsnHY8JZg", sceNpTrophySystemOpenStorage);
    add("tAxnXpzDgFw", sceNpTrophySystemPerformRecovery);
    // The three Remove calls answer 0 and delete nothing, so trophy files and live contexts stay
    // as they are.
    add("tV18n8OcheI", sceNpTrophySystemRemoveAll);
    add("kV4DP0OTMNo", sceNpTrophySystemRemoveTitleData);
    add("lZSZoN8BstI", sceNpTrophySystemRemoveUserData);
    add("nytN-3-pdvI", sceNpTrophySystemSetDbgParam);
    add("JsRnDKRzvRw", sceNpTrophySystemSetDbgParamInt);
    // Served, unlike the System lines above it, and sorted here by its name.
    add("28xmRUFao68", sceNpTrophyUnlockTrophy);
    // The last four are stubs like the others and log their calls under these Func_ names.
    add("FJZW2oHUHFk", Func_149656DA81D41C59);
    add("n4AHGHb-pfY", Func_9F80071876FFA5F6);
    add("+O9vU1CpGZA", Func_F8EF6F5350A91990);
    add("+not13BEdVI", Func_FA7A2DD770447552);
}

} // namespace Libraries::Np::NpTrophy
