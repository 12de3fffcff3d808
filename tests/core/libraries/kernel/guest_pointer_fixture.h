// The file calls' fixture with a guest memory manager of its own, so that a test can hand the
// calls guest addresses a game could: a read-only page, a writable page, an unmapped hole after
// it and a reservation without pages. Host memory (the test's own buffers) stays usable.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/loader/symbols_resolver.h"
#include "core/memory.h"
#include "file_calls_fixture.h"
#include "kernel_exports.h"

namespace KernelTest {

class GuestPointerTest : public FileCallsTest {
protected:
    static constexpr std::uint64_t Page = Core::GuestPageSize;
    static constexpr Core::VAddr Base = Core::UserMin;

    void SetUp() override {
        FileCallsTest::SetUp();
        mm = std::make_unique<Core::MemoryManager>();
        Map(Base, Core::VirtualAreaType::Flexible, Core::MemoryProt::CpuRead);
        Map(Base + Page, Core::VirtualAreaType::Flexible, Core::MemoryProt::CpuReadWrite);
        Map(Base + 3 * Page, Core::VirtualAreaType::Reserved, Core::MemoryProt::NoAccess);
    }

    void TearDown() override {
        mm.reset();
        FileCallsTest::TearDown();
    }

    static char* ReadOnly() {
        return reinterpret_cast<char*>(Base);
    }
    static char* Writable() {
        return reinterpret_cast<char*>(Base + Page);
    }
    static char* Hole() {
        return reinterpret_cast<char*>(Base + 2 * Page);
    }
    static char* Reserved() {
        return reinterpret_cast<char*>(Base + 3 * Page);
    }
    // `size` bytes whose first half is writable and whose second half is the hole.
    static char* IntoTheHole(std::uint64_t size) {
        return Hole() - size / 2;
    }
    // A path of 'a's that runs into the hole before any terminator.
    static const char* Unterminated() {
        char* const start = Hole() - 16;
        std::memset(start, 'a', 16);
        return start;
    }

    std::unique_ptr<Core::MemoryManager> mm;
    Core::Loader::SymbolsResolver resolver;

private:
    void Map(Core::VAddr at, Core::VirtualAreaType type, Core::MemoryProt prot) {
        Core::VAddr out = 0;
        ASSERT_EQ(mm->MapMemory(&out, {.address = at,
                                       .size = Page,
                                       .prot = prot,
                                       .flags = Core::MemoryMapFlags::Fixed,
                                       .type = type}),
                  Core::VmmStatus::Ok);
    }
};

} // namespace KernelTest
