// A fresh memory manager per test (it owns the fixed guest addresses, so only one lives at a
// time) and the test's own log, so refusal lines can be checked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/memory.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace MemoryTest {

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
        mm.reset();
        LoggedTest::TearDown();
    }

    // Maps anywhere and fails the test when refused.
    Core::VAddr Map(std::uint64_t size, VirtualAreaType type,
                    MemoryProt prot = MemoryProt::CpuReadWrite, std::int64_t phys = -1,
                    Core::VAddr at = 0, MemoryMapFlags flags = MemoryMapFlags::NoFlags) {
        Core::VAddr out = 0;
        EXPECT_EQ(mm->MapMemory(&out, at, size, prot, flags, type, "anon", false, phys, 0),
                  VmmStatus::Ok);
        return out;
    }
    Core::VAddr MapFixed(Core::VAddr at, std::uint64_t size, VirtualAreaType type,
                         MemoryProt prot = MemoryProt::CpuReadWrite, std::int64_t phys = -1) {
        return Map(size, type, prot, phys, at, MemoryMapFlags::Fixed);
    }
    std::int64_t Allocate(std::uint64_t size, std::int32_t type = 0) {
        const std::int64_t phys = mm->Allocate(0, mm->GetTotalDirectSize(), size, 0, type);
        EXPECT_GE(phys, 0);
        return phys;
    }

    std::unique_ptr<Core::MemoryManager> mm;
};

template <typename T>
T* At(Core::VAddr addr) {
    return reinterpret_cast<T*>(addr);
}

} // namespace MemoryTest
