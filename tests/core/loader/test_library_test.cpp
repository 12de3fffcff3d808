/*
 * Plays the guest: finds the test library's exports through a resolver, calls them by address, and
 * checks what the library recorded. It covers a run ended by finish, a run that simply returns,
 * and a finish call outside any run.
 */
#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/loader/symbols_resolver.h"
#include "core/loader/test_library.h"

namespace {

using LoaderTest::TestLibraryName;

template <typename Fn>
Fn Lookup(const Core::Loader::SymbolsResolver& sym, const char* name) {
    const auto* record =
        sym.FindSymbol(Core::AeroLib::NidFromName(name), TestLibraryName, TestLibraryName);
    // ASSERT can't be used in a function that returns a value, so null is returned and the caller
    // asserts.
    EXPECT_NE(record, nullptr) << name;
    return record != nullptr ? reinterpret_cast<Fn>(record->virtual_address) : nullptr;
}

TEST(TestLibrary, GuestReportsAndFinishes) {
    Core::Loader::SymbolsResolver sym;
    LoaderTest::RegisterTestLib(&sym);
    LoaderTest::ResetTestLib();
    const auto report = Lookup<int (*)(std::uint64_t)>(sym, LoaderTest::TestReportName);
    const auto finish = Lookup<void (*)(int)>(sym, LoaderTest::TestFinishName);
    ASSERT_NE(report, nullptr);
    ASSERT_NE(finish, nullptr);

    const auto* value = sym.FindSymbol(Core::AeroLib::NidFromName(LoaderTest::TestValueName),
                                       TestLibraryName, TestLibraryName);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, Core::Loader::SymbolType::Object);
    EXPECT_EQ(*reinterpret_cast<std::int64_t*>(value->virtual_address),
              LoaderTest::TestValueInitial);

    bool after_finish = false;
    EXPECT_TRUE(LoaderTest::RunUntilFinish([&] {
        EXPECT_EQ(report(7), 0);
        // All 64 bits set shows that values aren't narrowed on the way.
        report(~std::uint64_t{0});
        finish(3);
        after_finish = true;
    }));
    EXPECT_FALSE(after_finish);
    EXPECT_EQ(LoaderTest::Reported(), (std::vector<std::uint64_t>{7, ~std::uint64_t{0}}));
    EXPECT_EQ(LoaderTest::FinishCode(), 3);

    // A guest that returns without finishing, and a finish outside any run, both come back.
    LoaderTest::ResetTestLib();
    EXPECT_FALSE(LoaderTest::RunUntilFinish([&] { report(1); }));
    // The run above has put the thread's jump target back to null, so this call stores its code
    // and returns.
    finish(5);
    EXPECT_EQ(LoaderTest::FinishCode(), 5);
    EXPECT_EQ(LoaderTest::Reported(), std::vector<std::uint64_t>{1});
}

} // namespace
