/*
 * Races a thread that applies a one-byte patch without pause against 300 protection changes to the
 * patched page, and counts the rounds in which the page lacks the protection just set. The patcher
 * gets the memory manager's mutex through a hook. The flags hold and held park it while the test
 * looks, and a count of finished patches tells when an old patch can no longer be running.
 */
#include <atomic>
#include <thread>

#include <sys/mman.h>

#include "common/memory_patcher.h"
#include "memory_fixture.h"

namespace MemoryTest {
namespace {

using Core::VAddr;

// The hook's lambda captures nothing, so it reaches the manager through this global. It is set
// before the hook is installed and cleared after the hook is removed.
Core::MemoryManager* g_manager = nullptr;

class PatchWriteTest : public MemoryManagerTest {
protected:
    void SetUp() override {
        MemoryManagerTest::SetUp();
        g_manager = mm.get();
        MemoryPatcher::SetHooks({.guest_memory_lock = [] { return &g_manager->GetMutex(); }});
    }
    void TearDown() override {
        MemoryPatcher::SetHooks({});
        MemoryPatcher::g_image_base = 0;
        MemoryPatcher::g_image_size = 0;
        g_manager = nullptr;
        MemoryManagerTest::TearDown();
    }
};

// A run-time patch makes a read-only page writable for its write and puts the protection back.
// The game changing that page's protection meanwhile must keep its change.
TEST_F(PatchWriteTest, AGamesProtectionChangeDuringAPatchIsKept) {
    const MemoryProt read_exec = MemoryProt::CpuRead | MemoryProt::CpuExec;
    const MemoryProt all = MemoryProt::CpuReadWrite | MemoryProt::CpuExec;
    const VAddr image = MapFixed(Core::UserMin, 4 * Page, VirtualAreaType::Code, read_exec);
    MemoryPatcher::g_image_base = image;
    MemoryPatcher::g_image_size = 4 * Page;

    MemoryPatcher::PatchRecord record;
    record.name = "probe";
    record.address = "0x10";
    record.value = "c3";
    record.is_offset = true;

    std::atomic<bool> stop{false};
    std::atomic<bool> hold{false};
    std::atomic<bool> held{false};
    std::atomic<std::uint64_t> patches{0};
    std::thread patcher([&] {
        while (!stop.load()) {
            if (hold.load()) {
                held = true;
                while (hold.load()) {
                    std::this_thread::yield();
                }
                held = false;
                continue;
            }
            MemoryPatcher::PatchMemory(record);
            patches.fetch_add(1);
        }
    });

    int undone = 0;
    for (int round = 0; round < 300; ++round) {
        const MemoryProt prot = round % 2 == 0 ? all : read_exec;
        ASSERT_EQ(mm->Protect(image, Page, prot), VmmStatus::Ok);
        // Every patch that could have seen the old protection has ended after two more.
        const std::uint64_t seen = patches.load();
        // With seen at 7, the patch that becomes number 8 may have begun before Protect. Number 9
        // began after 8 ended, so waiting for 9 gives one patch run wholly under the new
        // protection.
        while (patches.load() < seen + 2) {
            std::this_thread::yield();
        }
        // Look while no write is under way.
        hold = true;
        while (!held.load()) {
            std::this_thread::yield();
        }
        const int want = PROT_READ | PROT_EXEC | (prot == all ? PROT_WRITE : 0);
        if (HostProtection(image) != want) {
            ++undone;
        }
        hold = false;
        // Without this wait the next round could read a held left over from this one and look
        // during a write.
        while (held.load()) {
            std::this_thread::yield();
        }
    }
    stop = true;
    patcher.join();
    EXPECT_EQ(undone, 0) << "the patch put back a protection the game had changed";
    EXPECT_EQ(At<std::uint8_t>(image)[0x10], 0xc3);
}

} // namespace
} // namespace MemoryTest
