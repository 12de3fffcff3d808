// Every export of the save-data dialog library binds by the NID of its own name, once.
#include <string>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/save_data/dialog/savedatadialog.h"
#include "core/loader/symbols_resolver.h"

namespace {

// Registers the dialog library into an empty symbol resolver and compares what arrived with a list
// of export names. The count and the lookups work together: the count exposes an extra or repeated
// entry, and the lookups expose a name bound under the wrong NID.
TEST(SaveDataDialogRegistration, EachExportUnderTheNidOfItsName) {
    const char* const exports[] = {"sceSaveDataDialogClose",
                                   "sceSaveDataDialogGetResult",
                                   "sceSaveDataDialogGetStatus",
                                   "sceSaveDataDialogInitialize",
                                   "sceSaveDataDialogIsReadyToDisplay",
                                   "sceSaveDataDialogOpen",
                                   "sceSaveDataDialogProgressBarInc",
                                   "sceSaveDataDialogProgressBarSetValue",
                                   "sceSaveDataDialogTerminate",
                                   "sceSaveDataDialogUpdateStatus"};
    Core::Loader::SymbolsResolver sym;
    Libraries::SaveData::Dialog::RegisterLib(&sym);
    // Adding an export to the library means adding its name to the list above, or this count
    // fails.
    EXPECT_EQ(sym.Size(), std::size(exports));
    for (const char* name : exports) {
        // The NID is computed from the name at run time, so no table of identifiers is kept here.
        EXPECT_NE(sym.FindSymbol(Core::AeroLib::NidFromName(name), "libSceSaveDataDialog",
                                 "libSceSaveDataDialog"),
                  nullptr)
            << name;
    }
}

} // namespace
