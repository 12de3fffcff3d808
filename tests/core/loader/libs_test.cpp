#include <string_view>

#include <gtest/gtest.h>

#include "core/libraries/libs.h"
#include "core/loader/nid_log_fixture.h"

namespace {

using InitHleLibs = LoaderTest::NidLoggedTest;

TEST_F(InitHleLibs, LogsAndKeepsTheRowOrderOthersRelyOn) {
    Core::Loader::SymbolsResolver sym;
    Libraries::InitHLELibs(&sym);
    const std::string line = LoggedLine("Initializing HLE libraries");
    EXPECT_EQ(line.rfind("[Lib.Kernel] <Info>", 0), 0u) << line;
    // The kernel's first row is served: its errno accessor resolves by NID.
    EXPECT_NE(sym.FindSymbol("9BcDykPmo1I", "libkernel", "libkernel"), nullptr);
    // The NP authorization row is served: its request creation resolves.
    EXPECT_NE(sym.FindSymbol("6bwFkosYRQg", "libSceNpAuth", "libSceNpAuth"), nullptr);

    const auto rows = Libraries::kHleLibraries;
    ASSERT_GT(rows.size(), 24u);
    EXPECT_EQ(rows[0].file_name, "libkernel.sprx");
    EXPECT_EQ(rows[1].file_name, "libSceGnmDriver.sprx");
    EXPECT_EQ(rows[2].file_name, "libSceVideoOut.sprx");
    EXPECT_EQ(rows[3].file_name, "libSceUserService.sprx");
    EXPECT_EQ(rows[21].file_name, "libSceNpManager.sprx");
    EXPECT_EQ(rows[22].file_name, "libSceNpSnsFacebookDialog.sprx");
    EXPECT_EQ(rows[23].file_name, "libSceNpAuth.sprx");
    EXPECT_EQ(rows[24].file_name, "libSceNpParty.sprx");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            EXPECT_NE(rows[i].file_name, rows[j].file_name);
        }
    }
}

} // namespace
