/*
 * Checks which symbols the library registrations put into a SymbolsResolver, and in what order.
 * The first test runs InitHLELibs once, looks at its log line and two symbols, and pins positions
 * in kHleLibraries. The second runs each registration on a registry of its own, turns the records
 * into text rows and compares them with the section of the same position in a listed data file.
 * Adding, removing or moving a registration therefore means changing that file in step.
 */
#include <cstddef>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/libraries/audio3d/audio3d_openal.h"
#include "core/libraries/libc_internal/libc_internal.h"
#include "core/libraries/libs.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/loader/nid_log_fixture.h"

namespace {

using Core::Loader::SymbolsResolver;
using InitHleLibs = LoaderTest::NidLoggedTest;

TEST_F(InitHleLibs, LogsAndKeepsTheRowOrderOthersRelyOn) {
    SymbolsResolver sym;
    Libraries::InitHLELibs(&sym);
    const std::string line = LoggedLine("Initializing HLE libraries");
    // `rfind` with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind("[Lib.Kernel] <Info>", 0), 0u) << line;
    // The kernel's first row is served: its errno accessor resolves by NID.
    EXPECT_NE(sym.FindSymbol("9BcDykPmo1I", "libkernel", "libkernel"), nullptr);
    // The NP authorization row is served: its request creation resolves.
    EXPECT_NE(sym.FindSymbol("6bwFkosYRQg", "libSceNpAuth", "libSceNpAuth"), nullptr);

    const auto rows = Libraries::kHleLibraries;
    // Stops the test here if the table is too short, since index 24 is read below.
    ASSERT_GT(rows.size(), 24u);
    EXPECT_EQ(rows[0].file_name, "libkernel.sprx");
    EXPECT_EQ(rows[1].file_name, "libSceGnmDriver.sprx");
    EXPECT_EQ(rows[2].file_name, "libSceVideoOut.sprx");
    EXPECT_EQ(rows[3].file_name, "libSceUserService.sprx");
    EXPECT_EQ(rows[21].file_name, "libSceNpManager.sprx");
    EXPECT_EQ(rows[22].file_name, "libSceNpSnsFacebookDialog.sprx");
    EXPECT_EQ(rows[23].file_name, "libSceNpAuth.sprx");
    EXPECT_EQ(rows[24].file_name, "libSceNpParty.sprx");
    // Compares each pair once; a file name listed twice fails with both values shown.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            EXPECT_NE(rows[i].file_name, rows[j].file_name);
        }
    }
}

// The listed registry: each section's rows as "module library nid", " object" after a variable.
using Sections = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Sections and rows keep the order of the file, which the comparison depends on. If the file
// cannot be opened the result is empty, and the caller's check on the number of sections fails.
Sections ReadListedRows() {
    std::ifstream in{std::string{ORVANE_SOURCE_DIR} + "/tests/core/loader/data/registry_rows.txt"};
    Sections sections;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // A section line must start and end with the brackets themselves: "[InitHLELibs]" opens
        // the section "InitHLELibs". Other lines become rows of the latest section, and rows
        // before the first one are dropped.
        if (line.front() == '[' && line.back() == ']') {
            sections.emplace_back(line.substr(1, line.size() - 2), std::vector<std::string>{});
        } else if (!sections.empty()) {
            sections.back().second.push_back(line);
        }
    }
    return sections;
}

// Formats the records in registry order, exactly as the listed rows are written. The checks inside
// are EXPECT and not ASSERT, because ASSERT needs a function returning void.
std::vector<std::string> RegisteredRows(const SymbolsResolver& sym) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < sym.Size(); ++i) {
        const Core::Loader::SymbolRecord& record = sym.At(i);
        // Every served library is version 1; another would need a column of its own.
        EXPECT_EQ(record.library_version, 1) << record.library << " " << record.nid;
        const bool object = record.type == Core::Loader::SymbolType::Object;
        EXPECT_TRUE(object || record.type == Core::Loader::SymbolType::Function) << record.nid;
        rows.push_back(fmt::format("{} {} {}{}", record.module, record.library, record.nid,
                                   object ? " object" : ""));
    }
    return rows;
}

// Says which rows one side has that the other lacks, or else where the order parts.
void ExpectSameRows(const std::vector<std::string>& listed,
                    const std::vector<std::string>& registered) {
    // Listed rows count up and registered ones down, so duplicates matter: a row listed twice but
    // registered once ends at 1 and is reported as missing.
    std::map<std::string, int> balance;
    for (const std::string& row : listed) {
        ++balance[row];
    }
    for (const std::string& row : registered) {
        --balance[row];
    }
    for (const auto& [row, count] : balance) {
        if (count > 0) {
            ADD_FAILURE() << "listed but not registered: " << row;
        } else if (count < 0) {
            ADD_FAILURE() << "registered but not listed: " << row;
        }
    }
    for (std::size_t i = 0; i < listed.size() && i < registered.size(); ++i) {
        if (listed[i] != registered[i]) {
            ADD_FAILURE() << "row " << i << " is " << registered[i] << ", listed " << listed[i];
            // One missing row shifts those after it, so only the first difference is worth
            // reporting.
            break;
        }
    }
    EXPECT_EQ(registered.size(), listed.size());
}

TEST_F(InitHleLibs, EveryRegistrationAddsTheListedRowsInTheirOrder) {
    struct Registration {
        std::string section;
        Libraries::RegisterLibFunc register_lib;
    };
    // The order of this vector is the order of the sections in the data file: InitHLELibs, then
    // the sysmodule rows, then the separate registrations.
    std::vector<Registration> registrations{{"InitHLELibs", Libraries::InitHLELibs}};
    for (const Libraries::HleLibrary& row : Libraries::kSysmoduleLibraries) {
        // Rows without a register function have nothing to call, so they get no section in the
        // file either.
        if (row.register_lib != nullptr) {
            registrations.push_back({std::string{row.file_name}, row.register_lib});
        }
    }
    registrations.insert(
        registrations.end(),
        {{"LibcInternal::RegisterLib", Libraries::LibcInternal::RegisterLib},
         {"QlnOnline::RegisterHttp", Libraries::QlnOnline::RegisterHttp},
         {"QlnOnline::RegisterSecure", Libraries::QlnOnline::RegisterSecure},
         {"QlnOnline::RegisterNpWebApi", Libraries::QlnOnline::RegisterNpWebApi},
         {"QlnOnline::RegisterNpManager", Libraries::QlnOnline::RegisterNpManager},
         {"QlnOnline::RegisterNpAuth", Libraries::QlnOnline::RegisterNpAuth},
         {"QlnOnline::RegisterStat", Libraries::QlnOnline::RegisterStat},
         {"Audio3d::RegisterOpenALLib", Libraries::Audio3d::RegisterOpenALLib}});

    const Sections listed = ReadListedRows();
    // Has to hold before the loop, which indexes both lists with the same `i`.
    ASSERT_EQ(listed.size(), registrations.size());
    // Some registrations keep the registry they were given: it outlives them all.
    static std::deque<SymbolsResolver> registries;
    for (std::size_t i = 0; i < registrations.size(); ++i) {
        SCOPED_TRACE(registrations[i].section);
        ASSERT_EQ(listed[i].first, registrations[i].section);
        // A deque leaves earlier elements in place when it grows at the end, so pointers to the
        // previous registries stay valid. A fresh registry per round also means the rows come from
        // this registration alone.
        SymbolsResolver& sym = registries.emplace_back();
        registrations[i].register_lib(&sym);
        ExpectSameRows(listed[i].second, RegisteredRows(sym));
    }
}

} // namespace
