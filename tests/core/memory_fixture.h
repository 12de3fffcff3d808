// A fresh memory manager per test (it owns the fixed guest addresses, so only one lives at a
// time) and the test's own log, so refusal lines can be checked.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/memory.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace MemoryTest {

inline std::string QueriesVersusBook(Core::MemoryManager& mm);

using Core::MemoryMapFlags;
using Core::MemoryProt;
using Core::VirtualAreaType;
namespace VmmStatus = Core::VmmStatus;

constexpr std::uint64_t Page = Core::GuestPageSize;
constexpr std::uint64_t KiB64 = 0x10000;

class MemoryManagerTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        mm = std::make_unique<Core::MemoryManager>();
    }
    void TearDown() override {
        // Whatever a test did, the queries still answer what the book holds.
        if (mm != nullptr) {
            EXPECT_EQ(QueriesVersusBook(*mm), "");
        }
        mm.reset();
        LoggedTest::TearDown();
    }

    // Maps anywhere and fails the test when refused.
    Core::VAddr Map(std::uint64_t size, VirtualAreaType type,
                    MemoryProt prot = MemoryProt::CpuReadWrite,
                    std::optional<Core::PAddr> phys = std::nullopt, Core::VAddr at = 0,
                    MemoryMapFlags flags = MemoryMapFlags::NoFlags) {
        Core::VAddr out = 0;
        EXPECT_EQ(mm->MapMemory(&out, {.address = at,
                                       .size = size,
                                       .prot = prot,
                                       .flags = flags,
                                       .type = type,
                                       .physical = phys}),
                  VmmStatus::Ok);
        return out;
    }
    Core::VAddr MapFixed(Core::VAddr at, std::uint64_t size, VirtualAreaType type,
                         MemoryProt prot = MemoryProt::CpuReadWrite,
                         std::optional<Core::PAddr> phys = std::nullopt) {
        return Map(size, type, prot, phys, at, MemoryMapFlags::Fixed);
    }
    std::int64_t Allocate(std::uint64_t size, std::int32_t type = 0) {
        const std::int64_t phys = mm->Allocate(0, mm->GetTotalDirectSize(), size, 0, type);
        EXPECT_GE(phys, 0);
        return phys;
    }

    std::unique_ptr<Core::MemoryManager> mm;
};

// A file of `size` bytes of `fill` in `dir`, opened read-only; -1 when it cannot be made.
inline int OpenFilled(const ::Test::TempDir& dir, std::size_t size, char fill) {
    if (!::Test::WriteFile(dir / "file.bin", std::string(size, fill))) {
        return -1;
    }
    return open((dir / "file.bin").c_str(), O_RDONLY | O_CLOEXEC);
}

template <typename T>
T* At(Core::VAddr addr) {
    return reinterpret_cast<T*>(addr);
}

// The host's protection of the page holding `addr`, as PROT_* bits; -1 when nothing is mapped.
inline int HostProtection(Core::VAddr addr) {
    std::ifstream maps{"/proc/self/maps"};
    std::string line;
    while (std::getline(maps, line)) {
        const char* first = line.data();
        const char* last = first + line.size();
        Core::VAddr start = 0, end = 0;
        auto result = std::from_chars(first, last, start, 16);
        result = std::from_chars(result.ptr + 1, last, end, 16);
        if (addr < start || addr >= end) {
            continue;
        }
        const char* perms = result.ptr + 1;
        return (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
               (perms[2] == 'x' ? PROT_EXEC : 0);
    }
    return -1;
}

// Where the manager's book and the host's mappings disagree about a page of [start, end):
// one line per such page, empty when they agree everywhere.
inline std::string BookVersusHost(const Core::MemoryManager& mm, Core::VAddr start,
                                  Core::VAddr end) {
    std::string differences;
    for (Core::VAddr page = start; page < end; page += Page) {
        const Core::VirtualMemoryArea& area =
            std::prev(mm.GetVirtualAreas().upper_bound(page))->second;
        const auto bits = static_cast<std::uint32_t>(area.prot);
        int want = PROT_NONE;
        if (area.type != VirtualAreaType::Free && area.type != VirtualAreaType::Reserved &&
            area.type != VirtualAreaType::PoolReserved) {
            want |= (bits & 0x33) != 0 ? PROT_READ : 0;
            want |= (bits & 0x22) != 0 ? PROT_WRITE : 0;
            want |= (bits & 0x4) != 0 ? PROT_READ | PROT_EXEC : 0;
        }
        const int host = HostProtection(page);
        if (host != want) {
            differences += fmt::format("{:#x}: book {:#x} (area type {}), host {}\n", page, want,
                                       static_cast<std::uint32_t>(area.type), host);
        }
    }
    return differences;
}

// Where a virtual query disagrees with the book: every area that is not free, asked at its first
// and its last byte. One line per difference, empty when there is none.
inline std::string QueriesVersusBook(Core::MemoryManager& mm) {
    std::string differences;
    std::shared_lock lock{mm.GetMutex()};
    const auto areas = mm.GetVirtualAreas();
    const auto direct = mm.GetDirectAreas();
    lock.unlock();
    for (const auto& [base, area] : areas) {
        if (area.type == VirtualAreaType::Free) {
            continue;
        }
        const bool is_direct = area.type == VirtualAreaType::Direct;
        const bool reserved =
            area.type == VirtualAreaType::Reserved || area.type == VirtualAreaType::PoolReserved;
        const bool pooled =
            area.type == VirtualAreaType::Pooled || area.type == VirtualAreaType::PoolReserved;
        Libraries::Kernel::OrbisVirtualRangeInfo want{};
        want.start = area.base;
        want.end = area.End();
        want.offset = is_direct ? area.phys_base : 0;
        want.protection = reserved ? 0 : static_cast<std::int32_t>(area.prot);
        if (is_direct && area.phys_base < mm.GetTotalDirectSize()) {
            want.memory_type = std::prev(direct.upper_bound(area.phys_base))->second.memory_type;
        }
        want.bits = (area.type == VirtualAreaType::Flexible ? 0x01 : 0) | (is_direct ? 0x02 : 0) |
                    (area.type == VirtualAreaType::Stack ? 0x04 : 0) | (pooled ? 0x08 : 0) |
                    (reserved ? 0 : 0x10);
        std::memcpy(want.name, area.name.data(), std::min(area.name.size(), sizeof(want.name)));
        for (const Core::VAddr at : {area.base, area.End() - 1}) {
            Libraries::Kernel::OrbisVirtualRangeInfo got{};
            const std::int32_t status = mm.VirtualQuery(at, 0, &got);
            if (status != VmmStatus::Ok || std::memcmp(&got, &want, sizeof(got)) != 0) {
                differences += fmt::format(
                    "{:#x}: status {:#x}, got [{:#x}, {:#x}) offset {:#x} prot {:#x} type {} "
                    "bits {:#x} name '{}', book [{:#x}, {:#x}) offset {:#x} prot {:#x} type {} "
                    "bits {:#x} name '{}'\n",
                    at, status, got.start, got.end, got.offset, got.protection, got.memory_type,
                    got.bits, std::string(got.name, strnlen(got.name, sizeof(got.name))),
                    want.start, want.end, want.offset, want.protection, want.memory_type, want.bits,
                    std::string(want.name, strnlen(want.name, sizeof(want.name))));
            }
        }
    }
    return differences;
}

} // namespace MemoryTest
