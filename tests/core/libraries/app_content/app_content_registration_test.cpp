// Every export of the application-content library binds by the NID of its own name, once, in
// its library and module.
#include <string>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/app_content/app_content.h"
#include "core/loader/symbols_resolver.h"

namespace {

// The lookups and the size check cover each other: the lookups show that each listed name is
// bound, and the size shows that nothing beyond the list is. An export added to or removed from
// RegisterLib needs the same change in this table, or the size no longer agrees.
TEST(AppContentRegistration, EachExportUnderTheNidOfItsName) {
    const struct {
        // The plain name, from which the test works out the NID; a failed lookup prints it.
        const char* name;
        const char* library;
        // Library and module both take part in the lookup and are easy to swap: exports of
        // libSceAppContent sit in module libSceAppContentUtil, while those of the Bundle, Iro and
        // Sc libraries sit in module libSceAppContent.
        const char* module;
    } exports[] = {
        {"_Z5dummyv", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentAddcontDelete", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentAddcontEnqueueDownload", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentAddcontEnqueueDownloadSp", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentAddcontMount", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentAddcontShrink", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentAddcontUnmount", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentAppParamGetInt", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentAppParamGetString", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentDownload0Expand", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentDownload0Shrink", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentDownload1Expand", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentDownload1Shrink", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentDownloadDataFormat", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentDownloadDataGetAvailableSpaceKb", "libSceAppContent",
         "libSceAppContentUtil"},
        {"sceAppContentGetAddcontDownloadProgress", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentGetAddcontInfo", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentGetAddcontInfoList", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentGetRegion", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentInitialize", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentRequestPatchInstall", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentSmallSharedDataFormat", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentSmallSharedDataGetAvailableSpaceKb", "libSceAppContent",
         "libSceAppContentUtil"},
        {"sceAppContentSmallSharedDataMount", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentSmallSharedDataUnmount", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentTemporaryDataFormat", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentTemporaryDataGetAvailableSpaceKb", "libSceAppContent",
         "libSceAppContentUtil"},
        {"sceAppContentTemporaryDataMount", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentTemporaryDataMount2", "libSceAppContent", "libSceAppContentUtil"},
        {"sceAppContentTemporaryDataUnmount", "libSceAppContent", "libSceAppContentUtil"},
        {"Func_C59A36FF8D7C59DA", "libSceAppContentBundle", "libSceAppContent"},
        {"sceAppContentGetAddcontInfoListByIroTag", "libSceAppContentIro", "libSceAppContent"},
        {"sceAppContentGetDownloadedStoreCountry", "libSceAppContentSc", "libSceAppContent"},
    };
    // A resolver of the test's own starts empty, so its size after RegisterLib counts this
    // library's exports alone.
    Core::Loader::SymbolsResolver sym;
    Libraries::AppContent::RegisterLib(&sym);
    EXPECT_EQ(sym.Size(), std::size(exports));
    // EXPECT rather than ASSERT lets the loop go on after a miss, so one run names each export
    // that fails.
    for (const auto& e : exports) {
        // The NID is computed here from the name rather than copied from the registration, so a
        // NID mistyped there is not found and gives null.
        EXPECT_NE(sym.FindSymbol(Core::AeroLib::NidFromName(e.name), e.library, e.module), nullptr)
            << e.name;
    }
}

} // namespace
