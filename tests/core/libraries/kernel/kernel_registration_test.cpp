/*
 * Checks the symbol table that the kernel library fills at start-up: listed exports must be found
 * by NID under their expected libraries of the libkernel module and be absent from the other
 * libraries searched. One fixture runs RegisterLib once into a shared resolver. Its tests then
 * read that resolver, or the global state the same call sets up, namely the suspend hooks and the
 * process clock. The first table also compares function addresses, while the two larger ones go
 * through a helper that checks placement, type and version. A separate death test ends a child
 * process to check the exit path.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/kernel/thread_suspend.h"
#include "core/libraries/kernel/time.h"
#include "core/loader/symbols_resolver.h"

namespace {

using namespace Libraries::Kernel;
using Core::Loader::SymbolsResolver;
using Core::Loader::SymbolType;

// The function type is deduced, so exports with different signatures all reduce to the one integer
// type that a symbol record's address is compared with.
template <typename F>
std::uint64_t Address(F* function) {
    return reinterpret_cast<std::uint64_t>(function);
}

// One row per exported name. The two flags state presence as well as absence: a false flag means
// the lookup in that library must return null, as for settimeofday in libkernel.
struct ExportRow {
    const char* name;
    const char* nid;
    bool in_libkernel;
    bool in_posix;
    // The address the record must hold. Two names may share it: nanosleep and _nanosleep have
    // different NIDs but both lead to posix_nanosleep.
    std::uint64_t body;
};

// An export with the libraries it must be found under; any other of `searched` must lack it.
struct LibraryRow {
    const char* name;
    const char* nid;
    std::vector<const char*> libraries;
};

// Looks the row's NID up in each library of `searched` and compares found or not found with the
// row's own list. A library that the row names but `searched` lacks is never looked up, so a new
// library name in a table must be added to that table's `searched` list too. The checks are
// EXPECTs, so one bad row does not hide the rows after it.
void ExpectUnderLibraries(const SymbolsResolver& resolver, const LibraryRow& row,
                          const std::vector<const char*>& searched) {
    SCOPED_TRACE(row.name);
    // The NID is the one the loader derives from the export's name.
    EXPECT_EQ(Core::AeroLib::NidFromName(row.name), row.nid);
    for (const char* const library : searched) {
        const bool expected =
            std::find_if(row.libraries.begin(), row.libraries.end(), [&](const char* name) {
                // The string_view makes this a comparison of text. Comparing the two char pointers
                // would compare addresses, and equal literals need not share one.
                return std::string_view{name} == library;
            }) != row.libraries.end();
        // The module stays libkernel whichever library is asked for. Even
        // sceCoredumpRegisterCoredumpHandler, listed under libSceCoredump, is looked up as part of
        // that module.
        const auto* record = resolver.FindSymbol(row.nid, library, "libkernel");
        EXPECT_EQ(record != nullptr, expected) << library;
        // Null is the right answer for a library outside the row's list, so the record's fields
        // are read only when there is a record.
        if (record != nullptr) {
            EXPECT_EQ(record->type, SymbolType::Function);
            EXPECT_EQ(record->library_version, 1);
        }
    }
}

// Shares one filled resolver among the tests, which must not change it, since a later test would
// see the change. Registration also sets global state, so even a test that ignores the resolver
// needs this fixture.
class KernelRegistration : public ::testing::Test {
protected:
    // Runs once before the suite's first test, not before each one, so the whole library is
    // registered a single time for all of them.
    static void SetUpTestSuite() {
        resolver = std::make_unique<SymbolsResolver>();
        RegisterLib(resolver.get());
    }
    // Frees the table when the suite ends instead of leaving it to static destruction at program
    // exit. The pointer is null afterwards, so code outside the suite must not use it.
    static void TearDownTestSuite() {
        resolver.reset();
    }
    static inline std::unique_ptr<SymbolsResolver> resolver;
};

// Reads no symbol at all: the result rests on the RegisterLib call in the suite's set-up having
// installed the hooks.
TEST_F(KernelRegistration, StartUpHandsTheSuspendHooksToTheSignalDispatcher) {
    // Without them a pause would hold guest threads with no saved context.
    EXPECT_TRUE(SuspendHooksInUse());
}

TEST_F(KernelRegistration, EveryExportIsRegisteredUnderItsLibrariesWithItsNid) {
    // The entry for _exit is written with its full namespace, because the C library may declare a
    // global function of the same name and the plain name would then be ambiguous.
    const ExportRow rows[] = {
        {"__error", "9BcDykPmo1I", true, false, Address(__Error)},
        {"sceKernelError", "D4yla3vx4tY", true, false, Address(sceKernelError)},
        {"_exit", "6Z83sYWFlA8", true, false, Address(Libraries::Kernel::_exit)},
        {"nanosleep", "yS8U2TGCe1A", true, true, Address(posix_nanosleep)},
        {"_nanosleep", "NhpspxdjEKU", true, true, Address(posix_nanosleep)},
        {"usleep", "QcteRwbsnV0", true, true, Address(posix_usleep)},
        {"sleep", "0wu33hunNdE", true, true, Address(posix_sleep)},
        {"clock_gettime", "lLMT9vJAck0", true, true, Address(posix_clock_gettime)},
        {"clock_getres", "smIj7eqzZE8", true, true, Address(posix_clock_getres)},
        {"gettimeofday", "n88vx3C5nW8", true, true, Address(posix_gettimeofday)},
        {"sceKernelSettimeofday", "ChCOChPU-YM", true, false, Address(sceKernelSettimeofday)},
        {"settimeofday", "VdXIDAbJ3tQ", false, true, Address(posix_settimeofday)},
        {"clock_settime", "d7nUj1LOdDU", false, true, Address(posix_clock_settime)},
        {"sceKernelGetProcessTime", "4J2sUJmuHZQ", true, false, Address(sceKernelGetProcessTime)},
        {"sceKernelGetProcessTimeCounter", "fgxnMeTNUtY", true, false,
         Address(sceKernelGetProcessTimeCounter)},
        {"sceKernelGetProcessTimeCounterFrequency", "BNowx2l588E", true, false,
         Address(sceKernelGetProcessTimeCounterFrequency)},
        {"sceKernelReadTsc", "-2IRUCO--PM", true, false, Address(sceKernelReadTsc)},
        {"sceKernelGetTscFrequency", "1j3S3n-tTW4", true, false, Address(sceKernelGetTscFrequency)},
        {"sceKernelNanosleep", "QvsZxomvUHs", true, false, Address(sceKernelNanosleep)},
        {"sceKernelUsleep", "1jfXLRVzisc", true, false, Address(sceKernelUsleep)},
        {"sceKernelSleep", "-ZR+hG7aDHw", true, false, Address(sceKernelSleep)},
        {"sceKernelClockGettime", "QBi7HCK03hw", true, false, Address(sceKernelClockGettime)},
        {"sceKernelClockGetres", "wRYVA5Zolso", true, false, Address(sceKernelClockGetres)},
        {"sceKernelGettimeofday", "ejekcaNQNq0", true, false, Address(sceKernelGettimeofday)},
        {"sceKernelGettimezone", "kOcnerypnQA", true, false, Address(sceKernelGettimezone)},
        {"sceKernelConvertLocaltimeToUtc", "0NTHN1NKONI", true, false,
         Address(sceKernelConvertLocaltimeToUtc)},
        {"sceKernelConvertUtcToLocaltime", "-o5uEDpN+oY", true, false,
         Address(sceKernelConvertUtcToLocaltime)},
    };
    for (const ExportRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The NID is the one the loader derives from the export's name.
        EXPECT_EQ(Core::AeroLib::NidFromName(row.name), row.nid);
        // Each row is tried against both libraries. Both pairs deduce to a const char pointer and
        // a bool, which lets them stand in one initializer list although the two literals differ
        // in length.
        for (const auto& [library, expected] :
             {std::pair{"libkernel", row.in_libkernel}, std::pair{"libScePosix", row.in_posix}}) {
            const auto* record = resolver->FindSymbol(row.nid, library, "libkernel");
            // An ASSERT, unlike the helper's EXPECT, so the first export in a wrong place ends
            // this test. Past this line a null record can only mean that absence was expected, and
            // the loop moves on to the next library.
            ASSERT_EQ(record != nullptr, expected) << library;
            if (record == nullptr) {
                continue;
            }
            // Ties the NID to the exact function. A record registered with the right name but
            // another function's body would pass every other check here.
            EXPECT_EQ(record->virtual_address, row.body) << library;
            EXPECT_EQ(record->type, SymbolType::Function);
            EXPECT_EQ(record->library_version, 1);
            EXPECT_EQ(record->module, "libkernel");
        }
    }
}

// The short lists name the sets of libraries that recur in the table. Since all five libraries are
// searched for every row, a row marked `kernel` also states that the export is missing from the
// other four. The signal functions vary: sigaction sits in three libraries, pthread_sigmask in two
// and sigwait in one.
TEST_F(KernelRegistration, SynchronisationSignalAndCoredumpExportsSitUnderTheirLibraries) {
    const std::vector<const char*> posix{"libkernel", "libScePosix"};
    const std::vector<const char*> kernel{"libkernel"};
    const std::vector<const char*> psmkit{"libkernel", "libkernel_psmkit"};
    const std::vector<const char*> three{"libkernel", "libkernel_psmkit", "libScePosix"};
    const std::vector<const char*> unity{"libkernel", "libkernel_unity"};
    const LibraryRow rows[] = {
        {"pthread_mutex_lock", "7H0iTOciTLo", posix},
        {"scePthreadMutexLock", "9UK1vLZQft4", kernel},
        {"pthread_mutex_reltimedlock_np", "nbQ0bXMRlhk", psmkit},
        {"pthread_mutex_setname_np", "nTxZBp8YNGc", psmkit},
        {"scePthreadMutexInitForInternalLibc", "qH1gXoq71RY", kernel},
        {"pthread_mutexattr_getkind_np", "U6SNV+RnyLQ", posix},
        {"pthread_cond_wait", "Op8TBGY5KHg", posix},
        {"pthread_cond_setname_np", "EZ8h70dtFLg", psmkit},
        {"scePthreadCondTimedwait", "BmMjYxmew1w", kernel},
        {"pthread_rwlock_timedwrlock", "9zklzAl9CGM", posix},
        {"scePthreadRwlockTimedrdlock", "iPtZRWICjrM", kernel},
        {"sceKernelWaitSema", "Zxa0VhQVTsk", kernel},
        {"sem_timedwait", "w5IHyvahg-o", posix},
        {"sem_setname", "-wUggz2S5yk", kernel},
        {"pthread_barrier_wait", "CawZgCYqXWk", posix},
        {"scePthreadBarrierWait", "t9vVyTglqHQ", kernel},
        {"pthread_cancel", "0D4-FVvEikw", posix},
        {"scePthreadTestcancel", "LapIb799SSE", kernel},
        {"pthread_suspend_user_context_np", "cfjAjVTFG6A", psmkit},
        {"pthread_set_user_context_np", "el9stmu6290", psmkit},
        {"sigaction", "KiJEPEWRyUY", three},
        {"pthread_kill", "yH-uQW3LbX0", three},
        {"pthread_sigmask", "JZKw5+Wrnaw", posix},
        {"sigwait", "mrbHXqK8wkg", kernel},
        {"raise", "0t0-MxQNwK4", posix},
        {"sceKernelInstallExceptionHandler", "WkwEd3N7w0Y", unity},
        {"sceKernelRaiseException", "il03nluKfMk", {"libkernel_unity"}},
        {"sceCoredumpRegisterCoredumpHandler", "8zLSfEfW5AU", {"libSceCoredump"}},
    };
    for (const LibraryRow& row : rows) {
        ExpectUnderLibraries(
            *resolver, row,
            {"libkernel", "libScePosix", "libkernel_psmkit", "libkernel_unity", "libSceCoredump"});
    }
    // The signal set that keeps the restart flag away is a variable.
    const auto* sigintr = resolver->FindSymbol("nQVWJEGHObc", "libkernel", "libkernel");
    // This entry is checked by hand because the helper insists on SymbolType::Function, which a
    // variable does not have. The ASSERT stops the test before the next line would read through a
    // null record.
    ASSERT_NE(sigintr, nullptr);
    EXPECT_EQ(sigintr->type, SymbolType::Object);
}

// Placement does not follow from the look of a name, so each one is spelled out: mmap is in
// libkernel and libScePosix, sceKernelMmap in libkernel alone, and getuid, though it has no
// prefix, is also in libkernel alone. Addresses are not compared here, so a wrong body behind a
// right NID would go unnoticed.
TEST_F(KernelRegistration, MemoryAndProcessExportsSitUnderTheirLibraries) {
    const std::vector<const char*> kernel{"libkernel"};
    const std::vector<const char*> posix{"libkernel", "libScePosix"};
    const LibraryRow rows[] = {
        {"sceKernelAllocateDirectMemory", "rTXw65xmLIA", kernel},
        {"sceKernelAllocateMainDirectMemory", "B+vc2AO2Zrc", kernel},
        {"sceKernelReleaseDirectMemory", "MBuItvba6z8", kernel},
        {"sceKernelCheckedReleaseDirectMemory", "hwVSPCmp5tM", kernel},
        {"sceKernelAvailableDirectMemorySize", "C0f7TJcbfac", kernel},
        {"sceKernelGetDirectMemorySize", "pO96TwzOm5E", kernel},
        {"sceKernelDirectMemoryQuery", "BHouLQzh0X0", kernel},
        {"sceKernelGetDirectMemoryType", "BC+OG5m9+bw", kernel},
        {"sceKernelEnableDmemAliasing", "usHTMoFoBTM", {"libkernel", "libkernel_dmem_aliasing2"}},
        {"sceKernelMapNamedDirectMemory", "NcaWUxfMNIQ", kernel},
        {"sceKernelMapDirectMemory", "L-Q3LEjIbgA", kernel},
        {"sceKernelMapDirectMemory2", "BQQniolj9tQ", kernel},
        {"sceKernelMapNamedFlexibleMemory", "mL8NDH86iQI", kernel},
        {"sceKernelMapFlexibleMemory", "IWIBBdTHit4", kernel},
        {"sceKernelMapNamedSystemFlexibleMemory", "kc+LEEIYakc", kernel},
        {"sceKernelReserveVirtualRange", "7oxv3PPCumo", kernel},
        {"mmap", "BPE9s9vQQXo", posix},
        {"sceKernelMmap", "PGhQHd-dzv8", kernel},
        {"sceKernelMunmap", "cQke9UuBQOk", kernel},
        {"munmap", "UqDGjXA5yUM", posix},
        {"sceKernelReleaseFlexibleMemory", "teiItL2boFw", kernel},
        {"sceKernelAvailableFlexibleMemorySize", "aNz11fnnzi4", {"libkernel", "libkernel_avlfmem"}},
        {"sceKernelConfiguredFlexibleMemorySize", "n1-v6FgU7MQ", kernel},
        {"sceKernelMprotect", "vSMAm3cxYTY", kernel},
        {"mprotect", "YQOfxL4QfeU", posix},
        {"sceKernelMtypeprotect", "9bfdLIyuwCY", kernel},
        {"sceKernelQueryMemoryProtection", "WFcfL2lzido", kernel},
        {"sceKernelVirtualQuery", "rVjRvHJ0X6c", kernel},
        {"sceKernelIsStack", "yDBwVAolDgg", kernel},
        {"sceKernelSetVirtualRangeName", "DGMG3JshrZU", kernel},
        {"sceKernelClearVirtualRangeName", "mkgXxsoxWHg", kernel},
        {"sceKernelMlock", "3k6kx-zOOSQ", kernel},
        {"mlock", "mTBZfEal2Bw", posix},
        {"sceKernelMunlock", "xQIIfJ860sk", kernel},
        {"munlock", "OG4RsDwLguo", posix},
        {"msync", "tZY4+SZNFhA", posix},
        {"sceKernelSetPrtAperture", "BohYr-F7-is", kernel},
        {"sceKernelGetPrtAperture", "L0v2Go5jOuM", kernel},
        {"sceKernelIsAddressSanitizerEnabled", "jh+8XiK4LeE", kernel},
        {"sceKernelBatchMap", "2SKEx6bSq-4", kernel},
        {"sceKernelBatchMap2", "kBJzF8x4SyE", kernel},
        {"sceKernelMemoryPoolExpand", "qCSfqDILlns", kernel},
        {"sceKernelMemoryPoolReserve", "pU-QydtGcGY", kernel},
        {"sceKernelMemoryPoolCommit", "Vzl66WmfLvk", kernel},
        {"sceKernelMemoryPoolDecommit", "LXo1tpFqJGs", kernel},
        {"sceKernelMemoryPoolBatch", "YN878uKRBbE", kernel},
        {"sceKernelMemoryPoolGetBlockStats", "bvD+95Q6asU", kernel},
        {"sceKernelIsNeoMode", "WslcK1FQcGI", kernel},
        {"sceKernelHasNeoMode", "rNRtm1uioyY", kernel},
        {"sceKernelIsAuthenticNeo", "cbn9Di01j0k", kernel},
        {"sceKernelSwitchToNeoMode", "+DVcq4YF6Xg", kernel},
        {"sceKernelIsDevKit", "QNjGUdj1HPM", kernel},
        {"sceKernelIsCEX", "8aCOCGoRkUI", kernel},
        {"sceKernelIsInSandbox", "xeu-pV8wkKs", kernel},
        {"sceKernelIsProspero", "mpxAdqW7dKY", {"libkernel", "libkernel_cpumode_platform"}},
        {"sceKernelGetMainSocId", "0vTn5IDMU9A", kernel},
        {"sceKernelGetCpumode", "VOx8NGmHXTs", kernel},
        {"sceKernelGetCurrentCpu", "g0VTBxfJyu0", kernel},
        {"sceKernelGetCompiledSdkVersion", "WB66evu8bsU", kernel},
        {"sceKernelGetProcParam", "959qrazPIrg", kernel},
        {"sceKernelSetProcessProperty", "-W4xI5aVI8w", {"libkernel", "libkernel_psmkit"}},
        {"sceKernelLoadStartModule", "wzvqT4UqKX8", kernel},
        {"sceKernelStopUnloadModule", "QKd0qM58Qes", kernel},
        {"sceKernelDlsym", "LwG8g3niqwA", kernel},
        {"sceKernelGetModuleInfo", "kUpgrXIrz7Q", kernel},
        {"sceKernelGetModuleInfo2", "QgsKEUfkqMA", {"libkernel", "libkernel_module_info"}},
        {"sceKernelGetModuleInfoInternal", "HZO7xOos4xc", kernel},
        {"sceKernelGetModuleInfoFromAddr", "f7KBOafysXo", {"libkernel", "libkernel_psmkit"}},
        {"sceKernelGetModuleInfoForUnwind", "RpQJJVKTiFM", kernel},
        {"sceKernelGetModuleList", "IuxnUuXk6Bg", kernel},
        {"sceKernelGetModuleList2", "ZzzC3ZGVAkc", {"libkernel", "libkernel_module_info"}},
        {"getuid", "kg4x8Prhfxw", kernel},
        {"sceKernelDebugOutText", "9JYNqN6jAKI", kernel},
    };
    for (const LibraryRow& row : rows) {
        // This list differs from the one in the previous test: it adds the four small libraries
        // used in this table and leaves out libkernel_unity and libSceCoredump. An export that
        // also turned up in one of those two would not be reported.
        ExpectUnderLibraries(*resolver, row,
                             {"libkernel", "libScePosix", "libkernel_psmkit", "libkernel_avlfmem",
                              "libkernel_dmem_aliasing2", "libkernel_module_info",
                              "libkernel_cpumode_platform"});
    }
}

// The clock is a by-product of RegisterLib, which the suite's set-up has already run. A null clock
// ends the test before the frequency is asked for.
TEST_F(KernelRegistration, RegistrationMakesTheProcessClock) {
    ASSERT_NE(GetClock(), nullptr);
    EXPECT_GT(sceKernelGetTscFrequency(), 0u);
}

} // namespace

namespace {

// Writes to stderr because that is the stream whose text a googletest death test matches against
// its pattern.
void ReportQuickExitHooks() {
    std::fputs("quick-exit hooks ran\n", stderr);
}

} // namespace

// The statement runs in a child process, so neither the exit nor the added hook touches the test
// program itself. Functions given to at_quick_exit are run by quick_exit but not by exit, so the
// printed text shows which way the process ended. The status 7 is neither 0 nor the usual failure
// value 1, so it must have come from the argument, and death by a signal would not match
// ExitedWithCode.
TEST(KernelProcessDeathTest, GameExitIsANormalExitWithItsStatus) {
    // The emulator's emergency shutdown hangs on the quick-exit hooks, so they must run.
    EXPECT_EXIT(
        {
            std::at_quick_exit(&ReportQuickExitHooks);
            Libraries::Kernel::_exit(7);
        },
        ::testing::ExitedWithCode(7), "quick-exit hooks ran");
}
