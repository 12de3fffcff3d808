#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <sys/mman.h>

#include "common/memory_patcher.h"
#include "core/emulator_state.h"
#include "core/file_format/psf.h"
#include "core/game_check/game_patches.h"
#include "core/memory.h"

namespace {

using namespace Orvane::GamePatches;

TEST(GamePatches, BuiltInListIsAPatchDocument) {
    const std::string_view xml = BuiltInPatchXml();
    ASSERT_FALSE(xml.empty());
    EXPECT_EQ(xml.data(), BuiltInPatchXml().data()); // the same bytes on every call
    EXPECT_EQ(xml.substr(0, 23), "<?xml version=\"1.0\"?>\r\n");

    pugi::xml_document document;
    ASSERT_TRUE(document.load_buffer(xml.data(), xml.size()));
    const pugi::xml_node root = document.child("Patch");
    ASSERT_TRUE(root);
    EXPECT_EQ(std::string_view{root.first_child().name()}, "TitleID");
    int ids = 0;
    for (const auto& id : root.child("TitleID").children("ID")) {
        EXPECT_EQ(std::string_view{id.text().get()}.size(), 9u);
        ++ids;
    }
    EXPECT_EQ(ids, 5);

    int patches = 0;
    std::vector<std::string> enabled;
    for (const auto& entry : root.children("Metadata")) {
        ++patches;
        EXPECT_STREQ(entry.attribute("AppVer").value(), "01.11");
        EXPECT_STREQ(entry.attribute("AppElf").value(), "eboot.bin");
        EXPECT_TRUE(entry.child("PatchList"));
        if (std::string_view{entry.attribute("isEnabled").value()} == "true") {
            enabled.emplace_back(entry.attribute("Name").value());
        }
    }
    EXPECT_EQ(patches, 393);
    EXPECT_EQ(enabled, std::vector<std::string>{"144fps v6.0 test (READ NOTES)"});
}

TEST(GamePatches, WantedFollowsThePatchsOwnDefault) {
    EXPECT_TRUE(IsPatchWanted("Skip Intro", "Essentials", true));
    EXPECT_FALSE(IsPatchWanted("Skip Intro", "Essentials", false));
    EXPECT_FALSE(IsPatchWanted("Episode Select (All Complete)", "", false));
}

// The patcher, once connected, takes the game's version from the process-wide parameter set and
// asks the wanted-test about each patch.
TEST(GamePatches, ConnectsThePatcher) {
    constexpr std::size_t Size = 0x2000;
    void* mapped = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* image = static_cast<std::uint8_t*>(mapped);
    MemoryPatcher::g_image_base = reinterpret_cast<std::uintptr_t>(image);
    MemoryPatcher::g_image_size = Size;
    MemoryPatcher::g_executable_name = "eboot.bin";
    ConnectMemoryPatcher();

    const std::string document =
        R"(<Patch><Metadata Name="On" AppVer="01.11" AppElf="eboot.bin" isEnabled="true"><PatchList>)"
        R"(<Line Type="bytes" Address="0x401000" Value="aa"/></PatchList></Metadata>)"
        R"(<Metadata Name="Off" AppVer="01.11" AppElf="eboot.bin" isEnabled="false"><PatchList>)"
        R"(<Line Type="bytes" Address="0x401001" Value="bb"/></PatchList></Metadata></Patch>)";

    // No parameter file loaded: the version is unknown, so no fixed-address line is written.
    MemoryPatcher::ApplyPatchesFromXML({}, document);
    EXPECT_EQ(image[0x1000], 0);

    // param.sfo with APP_VER 01.11: header, one index entry, key table, data table.
    std::vector<std::uint8_t> sfo(0x14 + 0x10 + 8 + 8, 0);
    const std::uint8_t magic[] = {0, 'P', 'S',  'F', 0x01, 0x01, 0, 0, 0x24, 0,
                                  0, 0,   0x2C, 0,   0,    0,    1, 0, 0,    0};
    std::memcpy(sfo.data(), magic, sizeof(magic));
    const std::uint8_t index[] = {0, 0, 0x04, 0x02, 6, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(sfo.data() + 0x14, index, sizeof(index));
    std::memcpy(sfo.data() + 0x24, "APP_VER", 8);
    std::memcpy(sfo.data() + 0x2C, "01.11", 6);
    ASSERT_TRUE(PSF::Instance().Open(sfo));

    MemoryPatcher::ApplyPatchesFromXML({}, document);
    EXPECT_EQ(image[0x1000], 0xaa);
    EXPECT_EQ(image[0x1001], 0x00);

    EXPECT_TRUE(EmulatorState::GetInstance()->IsAutoPatchEnabled());
    MemoryPatcher::SetHooks({});
    MemoryPatcher::g_image_base = 0;
    MemoryPatcher::g_image_size = 0;
    munmap(mapped, Size);
}

// Writes take the process-wide memory manager's lock, so they wait for the game's memory calls.
TEST(GamePatches, WritesWaitForTheMemoryManager) {
    constexpr std::size_t Size = 0x2000;
    void* mapped = mmap(nullptr, Size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* image = static_cast<std::uint8_t*>(mapped);
    MemoryPatcher::g_image_base = reinterpret_cast<std::uintptr_t>(image);
    MemoryPatcher::g_image_size = Size;
    ConnectMemoryPatcher();
    MemoryPatcher::PatchRecord record;
    record.name = "waits";
    record.address = "0x10";
    record.value = "c3";
    record.is_offset = true;

    Common::SharedMutex& lock = Core::MemoryManager::Instance().GetMutex();
    lock.lock_shared();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        MemoryPatcher::PatchMemory(record);
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(written.load()) << "the write did not wait for the lock";
    lock.unlock_shared();
    writer.join();
    EXPECT_EQ(image[0x10], 0xc3);

    MemoryPatcher::SetHooks({});
    MemoryPatcher::g_image_base = 0;
    MemoryPatcher::g_image_size = 0;
    munmap(mapped, Size);
}

} // namespace
