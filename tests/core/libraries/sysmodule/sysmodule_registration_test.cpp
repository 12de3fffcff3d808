// Every export of the module library binds by the NID of its own name, once.
#include <string>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/sysmodule/sysmodule.h"
#include "core/loader/symbols_resolver.h"

namespace {

// Registers the library into an empty resolver and checks it from both sides: the number of
// symbols must equal the length of the name list, and each listed name must be found under the NID
// computed from it. An export that is added, dropped or bound under another NID breaks one of the
// two checks, so the list has to change together with the registration.
TEST(SysmoduleRegistration, EachExportUnderTheNidOfItsName) {
    const char* const exports[] = {"sceSysmoduleGetModuleHandleInternal",
                                   "sceSysmoduleGetModuleInfoForUnwind",
                                   "sceSysmoduleIsCalledFromSysModule",
                                   "sceSysmoduleIsCameraPreloaded",
                                   "sceSysmoduleIsLoaded",
                                   "sceSysmoduleIsLoadedInternal",
                                   "sceSysmoduleLoadModule",
                                   "sceSysmoduleLoadModuleByNameInternal",
                                   "sceSysmoduleLoadModuleInternal",
                                   "sceSysmoduleLoadModuleInternalWithArg",
                                   "sceSysmoduleMapLibcForLibkernel",
                                   "sceSysmodulePreloadModuleForLibkernel",
                                   "sceSysmoduleUnloadModule",
                                   "sceSysmoduleUnloadModuleByNameInternal",
                                   "sceSysmoduleUnloadModuleInternal",
                                   "sceSysmoduleUnloadModuleInternalWithArg"};
    Core::Loader::SymbolsResolver sym;
    Libraries::SysModule::RegisterLib(&sym);
    EXPECT_EQ(sym.Size(), std::size(exports));
    for (const char* name : exports) {
        // EXPECT with the name streamed in lets one run report each export that is not found,
        // instead of stopping at the first.
        EXPECT_NE(
            sym.FindSymbol(Core::AeroLib::NidFromName(name), "libSceSysmodule", "libSceSysmodule"),
            nullptr)
            << name;
    }
}

} // namespace
