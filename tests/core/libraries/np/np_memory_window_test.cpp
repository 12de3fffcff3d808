// The activation diagnostics' dump of guest memory: a window cut to the focus's 4 KiB page, in
// rows of 32 bytes, and only over memory the game may read; reserved and protected areas, host
// memory and a null focus give one "unavailable" line and are never touched.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/libraries/np/np_memory_window.h"
#include "core/memory_fixture.h"

namespace NpMemoryWindowFile {

namespace {

using Libraries::Np::NpSignaling::LogMemoryWindow;
using MemoryTest::MemoryManagerTest;
using MemoryTest::MemoryProt;
using MemoryTest::Page;
using MemoryTest::VirtualAreaType;

constexpr Core::VAddr User = Core::UserMin;

TEST_F(MemoryManagerTest, MemoryWindowDumpsReadableMemoryOfTheFocussedPage) {
    MapFixed(User, Page, VirtualAreaType::Flexible, MemoryProt::CpuReadWrite);
    const Core::VAddr focus = User + 4096 + 16;
    std::memcpy(reinterpret_cast<void*>(focus), "alice\x01", 6);

    LogMemoryWindow("peer", focus, 36, 256, 512);
    EXPECT_TRUE(LoggedContains(fmt::format(
        "Invalid activation dump peer: start={:#x} size={:#x} focus={:#x} focus_offset=0x10 "
        "focus_size=0x24",
        User + 4096, 16 + 36 + 512, focus)));
    const std::string first = LoggedLine(fmt::format("dump peer {:#x} +0x000:", User + 4096));
    EXPECT_NE(first.find(": 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 61 6c 69 63 65 01 "
                         "00"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("|................alice.........."), std::string::npos) << first;
    // 564 bytes: seventeen full rows and a short one of 20.
    const std::string last =
        LoggedLine(fmt::format("dump peer {:#x} +0x220:", User + 4096 + 0x220));
    EXPECT_TRUE(last.ends_with("00 00 |" + std::string(20, '.') + "|")) << last;
    EXPECT_EQ(LoggedCount("Invalid activation dump peer 0x"), 18u);

    // Sizes that would wrap stop at the page's end.
    constexpr auto Huge = std::numeric_limits<std::uint64_t>::max();
    LogMemoryWindow("wide", focus, Huge, Huge, Huge);
    EXPECT_TRUE(LoggedContains(fmt::format("dump wide: start={:#x} size=0x1000", User + 4096)));
}

TEST_F(MemoryManagerTest, MemoryWindowLeavesUnreadableMemoryAlone) {
    MapFixed(User, Page, VirtualAreaType::Reserved, MemoryProt::NoAccess);
    MapFixed(User + Page, Page, VirtualAreaType::Flexible, MemoryProt::NoAccess);
    MapFixed(User + 2 * Page, Page, VirtualAreaType::Flexible, MemoryProt::CpuRead);
    ASSERT_EQ(mm->Protect(User, Page, MemoryProt::CpuRead), Core::VmmStatus::Ok);
    std::vector<std::uint8_t> host(64);
    struct Case {
        const char* name;
        Core::VAddr focus;
    };
    for (const Case& c : {Case{"reserved", User + 100}, Case{"protected", User + Page + 100},
                          Case{"host", reinterpret_cast<Core::VAddr>(host.data())}}) {
        LogMemoryWindow(c.name, c.focus, 16, 64, 64);
        EXPECT_TRUE(LoggedContains(fmt::format("Invalid activation dump {}: unavailable", c.name)))
            << c.name;
    }
    LogMemoryWindow("caller_code", 0, 1, 64, 64);
    EXPECT_TRUE(LoggedContains("Invalid activation dump caller_code: unavailable (null focus)"));
    // Nothing left its page: the readable area right after the protected one is not reached.
    LogMemoryWindow("edge", User + 2 * Page + 8, 1, 256, 0);
    EXPECT_TRUE(LoggedContains(fmt::format("dump edge: start={:#x} size=0x9 focus={:#x}",
                                           User + 2 * Page, User + 2 * Page + 8)));
}

} // namespace

} // namespace NpMemoryWindowFile
