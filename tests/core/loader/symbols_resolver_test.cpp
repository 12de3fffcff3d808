/*
 * Registers symbols and looks them up by NID, library and module. The tests fix three rules: a
 * record owns its strings, the earliest of several records with one key is the one found, and a
 * returned pointer stays valid as more symbols are added. Each test builds its own resolver.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "core/loader/symbols_resolver.h"

namespace {

using Core::Loader::SymbolsResolver;
using Core::Loader::SymbolType;

TEST(SymbolsResolver, RecordKeepsItsOwnCopiesOfTheNames) {
    SymbolsResolver sym;
    char nid[] = "1G3lF1Gg1k8";
    char lib[] = "libkernel";
    char mod[] = "libkernel";
    sym.AddSymbol(nid, lib, 0x10001, mod, 0x1234, SymbolType::Object);
    // The size less one keeps the terminator, so the arrays remain valid strings. A record that
    // merely pointed at them would now read as x's.
    std::memset(nid, 'x', sizeof(nid) - 1);
    std::memset(lib, 'x', sizeof(lib) - 1);
    std::memset(mod, 'x', sizeof(mod) - 1);

    const auto* record = sym.FindSymbol("1G3lF1Gg1k8", "libkernel", "libkernel");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->nid, "1G3lF1Gg1k8");
    EXPECT_TRUE(record->name.empty());
    EXPECT_EQ(record->library, "libkernel");
    EXPECT_EQ(record->library_version, 1); // kept in 16 bits
    EXPECT_EQ(record->module, "libkernel");
    EXPECT_EQ(record->type, SymbolType::Object);
    EXPECT_EQ(record->virtual_address, 0x1234u);
}

TEST(SymbolsResolver, FirstRegistrationWinsAndDuplicatesAreKept) {
    SymbolsResolver sym;
    sym.AddSymbol("AAAAAAAAAAA", "libA", 1, "modA", 1, SymbolType::Function);
    // The version and type are not part of the key: this second record shares its key with the
    // first, so lookups still give address 1.
    sym.AddSymbol("AAAAAAAAAAA", "libA", 2, "modA", 2, SymbolType::Object);
    sym.AddSymbol("AAAAAAAAAAA", "libB", 1, "modA", 3, SymbolType::Function);
    sym.AddSymbol("AAAAAAAAAAA", "libA", 1, "modB", 4, SymbolType::Function);
    sym.AddSymbol("BBBBBBBBBBB", "libA", 1, "modA", 5, SymbolType::Function);
    EXPECT_EQ(sym.Size(), 5u);

    // Zero can mean no match because the registered addresses run from 1 to 5. The last two rows
    // miss on letter case and on a NID one character short.
    const struct {
        const char* nid;
        const char* lib;
        const char* mod;
        std::uint64_t address; // 0: no match
    } cases[] = {
        {"AAAAAAAAAAA", "libA", "modA", 1}, {"AAAAAAAAAAA", "libB", "modA", 3},
        {"AAAAAAAAAAA", "libA", "modB", 4}, {"BBBBBBBBBBB", "libA", "modA", 5},
        {"BBBBBBBBBBB", "libB", "modA", 0}, {"CCCCCCCCCCC", "libA", "modA", 0},
        {"AAAAAAAAAAA", "liba", "modA", 0}, {"AAAAAAAAAA", "libA", "modA", 0},
    };
    for (const auto& c : cases) {
        const auto* record = sym.FindSymbol(c.nid, c.lib, c.mod);
        if (c.address == 0) {
            EXPECT_EQ(record, nullptr) << c.nid << " " << c.lib << " " << c.mod;
        } else {
            ASSERT_NE(record, nullptr) << c.nid << " " << c.lib << " " << c.mod;
            EXPECT_EQ(record->virtual_address, c.address);
        }
    }
}

TEST(SymbolsResolver, FoundRecordsStayValidWhileMoreAreAdded) {
    SymbolsResolver sym;
    sym.AddSymbol("AAAAAAAAAAA", "lib", 1, "mod", 42, SymbolType::Function);
    const auto* first = sym.FindSymbol("AAAAAAAAAAA", "lib", "mod");
    for (int i = 0; i < 10000; ++i) {
        // Ten thousand records under one key force growth, and the first of them, with address 0,
        // must stay the one found.
        sym.AddSymbol("BBBBBBBBBBB", "lib", 1, "mod", i, SymbolType::Function);
    }
    EXPECT_EQ(sym.FindSymbol("AAAAAAAAAAA", "lib", "mod"), first);
    EXPECT_EQ(first->virtual_address, 42u);
    EXPECT_EQ(sym.FindSymbol("BBBBBBBBBBB", "lib", "mod")->virtual_address, 0u);
}

} // namespace
