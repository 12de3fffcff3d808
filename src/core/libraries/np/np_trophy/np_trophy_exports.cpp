// The library's registration with the loader, and the exports it accepts without serving.
#include <cstdint>

#include "common/logging/log.h"
#include "core/libraries/np/np_export_rows.h"
#include "core/libraries/np/np_trophy/np_trophy.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::Np::NpTrophy {

namespace {

struct Registration {
    const char* nid;
    std::uint64_t function;
};

#define TROPHY_STUB(name) NP_STUB_EXPORT(Lib_NpTrophy, name, 0)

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

const Registration Registrations[] = {
    {"aTnHs7W-9Uk", reinterpret_cast<std::uint64_t>(&sceNpTrophyAbortHandle)},
    {"cqGkYAN-gRw", reinterpret_cast<std::uint64_t>(&sceNpTrophyCaptureScreenshot)},
    {"lhE4XS9OJXs", reinterpret_cast<std::uint64_t>(&sceNpTrophyConfigGetTrophyDetails)},
    {"qJ3IvrOoXg0", reinterpret_cast<std::uint64_t>(&sceNpTrophyConfigGetTrophyFlagArray)},
    {"zDjF2G+6tI0", reinterpret_cast<std::uint64_t>(&sceNpTrophyConfigGetTrophyGroupArray)},
    {"7Kh86vJqtxw", reinterpret_cast<std::uint64_t>(&sceNpTrophyConfigGetTrophyGroupDetails)},
    {"ndLeNWExeZE", reinterpret_cast<std::uint64_t>(&sceNpTrophyConfigGetTrophySetInfo)},
    {"6EOfS5SDgoo", reinterpret_cast<std::uint64_t>(&sceNpTrophyConfigGetTrophySetInfoInGroup)},
    {"MW5ygoZqEBs", reinterpret_cast<std::uint64_t>(&sceNpTrophyConfigGetTrophySetVersion)},
    {"3tWKpNKn5+I", reinterpret_cast<std::uint64_t>(&sceNpTrophyConfigGetTrophyTitleDetails)},
    {"iqYfxC12sak", reinterpret_cast<std::uint64_t>(&sceNpTrophyConfigHasGroupFeature)},
    {"XbkjbobZlCY", reinterpret_cast<std::uint64_t>(&sceNpTrophyCreateContext)},
    {"q7U6tEAQf7c", reinterpret_cast<std::uint64_t>(&sceNpTrophyCreateHandle)},
    {"E1Wrwd07Lr8", reinterpret_cast<std::uint64_t>(&sceNpTrophyDestroyContext)},
    {"GNcF4oidY0Y", reinterpret_cast<std::uint64_t>(&sceNpTrophyDestroyHandle)},
    {"HLwz1fRIycA", reinterpret_cast<std::uint64_t>(&sceNpTrophyGetGameIcon)},
    {"YYP3f2W09og", reinterpret_cast<std::uint64_t>(&sceNpTrophyGetGameInfo)},
    {"w4uMPmErD4I", reinterpret_cast<std::uint64_t>(&sceNpTrophyGetGroupIcon)},
    {"wTUwGfspKic", reinterpret_cast<std::uint64_t>(&sceNpTrophyGetGroupInfo)},
    {"eBL+l6HG9xk", reinterpret_cast<std::uint64_t>(&sceNpTrophyGetTrophyIcon)},
    {"qqUVGDgQBm0", reinterpret_cast<std::uint64_t>(&sceNpTrophyGetTrophyInfo)},
    {"LHuSmO3SLd8", reinterpret_cast<std::uint64_t>(&sceNpTrophyGetTrophyUnlockState)},
    {"Ht6MNTl-je4", reinterpret_cast<std::uint64_t>(&sceNpTrophyGroupArrayGetNum)},
    {"u9plkqa2e0k", reinterpret_cast<std::uint64_t>(&sceNpTrophyIntAbortHandle)},
    {"pE5yhroy9m0", reinterpret_cast<std::uint64_t>(&sceNpTrophyIntCheckNetSyncTitles)},
    {"edPIOFpEAvU", reinterpret_cast<std::uint64_t>(&sceNpTrophyIntCreateHandle)},
    {"DSh3EXpqAQ4", reinterpret_cast<std::uint64_t>(&sceNpTrophyIntDestroyHandle)},
    {"sng98qULzPA", reinterpret_cast<std::uint64_t>(&sceNpTrophyIntGetLocalTrophySummary)},
    {"t3CQzag7-zs", reinterpret_cast<std::uint64_t>(&sceNpTrophyIntGetProgress)},
    {"jF-mCgGuvbQ", reinterpret_cast<std::uint64_t>(&sceNpTrophyIntGetRunningTitle)},
    {"PeAyBjC5kp8", reinterpret_cast<std::uint64_t>(&sceNpTrophyIntGetRunningTitles)},
    {"PEo09Dkqv0o", reinterpret_cast<std::uint64_t>(&sceNpTrophyIntGetTrpIconByUri)},
    {"kF9zjnlAzIA", reinterpret_cast<std::uint64_t>(&sceNpTrophyIntNetSyncTitle)},
    {"UXiyfabxFNQ", reinterpret_cast<std::uint64_t>(&sceNpTrophyIntNetSyncTitles)},
    {"hvdThnVvwdY", reinterpret_cast<std::uint64_t>(&sceNpTrophyNumInfoGetTotal)},
    {"TJCAxto9SEU", reinterpret_cast<std::uint64_t>(&sceNpTrophyRegisterContext)},
    {"ITUmvpBPaG0", reinterpret_cast<std::uint64_t>(&sceNpTrophySetInfoGetTrophyFlagArray)},
    {"BSoSgiMVHnY", reinterpret_cast<std::uint64_t>(&sceNpTrophySetInfoGetTrophyNum)},
    {"d9jpdPz5f-8", reinterpret_cast<std::uint64_t>(&sceNpTrophyShowTrophyList)},
    {"JzJdh-JLtu0", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemAbortHandle)},
    {"z8RCP536GOM", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemBuildGroupIconUri)},
    {"Rd2FBOQE094", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemBuildNetTrophyIconUri)},
    {"Q182x0rT75I", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemBuildTitleIconUri)},
    {"lGnm5Kg-zpA", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemBuildTrophyIconUri)},
    {"20wAMbXP-u0", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemCheckNetSyncTitles)},
    {"sKGFFY59ksY", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemCheckRecoveryRequired)},
    {"JMSapEtDH9Q", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemCloseStorage)},
    {"dk27olS4CEE", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemCreateContext)},
    {"cBzXEdzVzvs", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemCreateHandle)},
    {"8aLlLHKP+No", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemDbgCtl)},
    {"NobVwD8qcQY", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemDebugLockTrophy)},
    {"yXJlgXljItk", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemDebugUnlockTrophy)},
    {"U0TOSinfuvw", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemDestroyContext)},
    {"-LC9hudmD+Y", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemDestroyHandle)},
    {"q6eAMucXIEM", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemDestroyTrophyConfig)},
    {"WdCUUJLQodM", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetDbgParam)},
    {"4QYFwC7tn4U", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetDbgParamInt)},
    {"OcllHFFcQkI", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetGroupIcon)},
    {"tQ3tXfVZreU", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetLocalTrophySummary)},
    {"g0dxBNTspC0", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetNextTitleFileEntryStatus)},
    {"sJSDnJRJHhI", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetProgress)},
    {"X47s4AamPGg", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetTitleFileStatus)},
    {"7WPj4KCF3D8", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetTitleIcon)},
    {"pzL+aAk0tQA", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetTitleSyncStatus)},
    {"Ro4sI9xgYl4", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetTrophyConfig)},
    {"7+OR1TU5QOA", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetTrophyData)},
    {"aXhvf2OmbiE", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetTrophyGroupData)},
    {"Rkt0bVyaa4Y", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetTrophyIcon)},
    {"nXr5Rho8Bqk", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetTrophyTitleData)},
    {"eV1rtLr+eys", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetTrophyTitleIds)},
    {"SsGLKTfWfm0", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetUserFileInfo)},
    {"XqLLsvl48kA", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemGetUserFileStatus)},
    {"-qjm2fFE64M", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemIsServerAvailable)},
    {"50BvYYzPTsY", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemNetSyncTitle)},
    {"yDJ-r-8f4S4", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemNetSyncTitles)},
    {"mWtsnHY8JZg", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemOpenStorage)},
    {"tAxnXpzDgFw", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemPerformRecovery)},
    {"tV18n8OcheI", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemRemoveAll)},
    {"kV4DP0OTMNo", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemRemoveTitleData)},
    {"lZSZoN8BstI", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemRemoveUserData)},
    {"nytN-3-pdvI", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemSetDbgParam)},
    {"JsRnDKRzvRw", reinterpret_cast<std::uint64_t>(&sceNpTrophySystemSetDbgParamInt)},
    {"28xmRUFao68", reinterpret_cast<std::uint64_t>(&sceNpTrophyUnlockTrophy)},
    {"FJZW2oHUHFk", reinterpret_cast<std::uint64_t>(&Func_149656DA81D41C59)},
    {"n4AHGHb-pfY", reinterpret_cast<std::uint64_t>(&Func_9F80071876FFA5F6)},
    {"+O9vU1CpGZA", reinterpret_cast<std::uint64_t>(&Func_F8EF6F5350A91990)},
    {"+not13BEdVI", reinterpret_cast<std::uint64_t>(&Func_FA7A2DD770447552)},
};

} // namespace

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    for (const Registration& row : Registrations) {
        sym->AddSymbol(row.nid, "libSceNpTrophy", 1, "libSceNpTrophy", row.function,
                       Core::Loader::SymbolType::Function);
    }
}

} // namespace Libraries::Np::NpTrophy
