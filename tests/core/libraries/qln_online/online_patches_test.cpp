// The 1.11 patches on a synthetic image: a sparse mapping of the executable's size holding the
// expected bytes at the game's addresses, with tiny functions at the continue addresses that
// hand back the register the rerouted code loads.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/libraries/qln_online/online_patches.h"
#include "core/libraries/qln_online/qln_player.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/user_settings.h"
#include "support/logged_test.h"

namespace OnlinePatchesFile {

namespace {

namespace Patches = Libraries::QlnOnline::Patches;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t ImageSize = 0x1B7C6E0 - Patches::LinkBase;

struct Site {
    std::uint64_t address;
    Bytes bytes;
};

const std::vector<Site> Sites{
    {0x117ABB0, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57, 0x41, 0x56, 0x53, 0x48, 0x83, 0xEC, 0x18,
                 0x4C, 0x8B, 0x3D, 0x14, 0x7A, 0x98, 0x00}},
    {0x129A727, {0xE8, 0x84, 0xAF, 0x55, 0x00}},
    {0x12E3FB5, {0xE8, 0xF6, 0x16, 0x51, 0x00}},
    {0x1191B69, {0x49, 0x89, 0xC7}},
    {0x11CB0B2, {0x5B, 0x41, 0x5E, 0x5D, 0xE9, 0x75, 0xA6, 0x62, 0x00, 0x0F, 0x1F, 0x44}},
    {0x138CA9C, {0x48, 0x8D, 0x0D, 0x55, 0x1E, 0xB6, 0x00, 0x48, 0x0F, 0x45, 0xD8, 0x31, 0xD2}},
    {0x138D797, {0x48, 0x8D, 0x0D, 0x5A, 0x11, 0xB6, 0x00, 0x31, 0xD2, 0x48, 0x89, 0xDF}},
};
// mov rax, rsi; ret  and  mov rax, rcx; ret
const Bytes ReturnRsi{0x48, 0x89, 0xF0, 0xC3};
const Bytes ReturnRcx{0x48, 0x89, 0xC8, 0xC3};

std::atomic<int> g_frees{0};
void* g_last_context = nullptr;
void* g_last_chunk = nullptr;
void RecordingFree(void* context, void* chunk) {
    g_last_context = context;
    g_last_chunk = chunk;
    ++g_frees;
}

class QlnPatchesTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        void* mapped = ::mmap(nullptr, ImageSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        base = reinterpret_cast<std::uint64_t>(mapped);
        for (const Site& site : Sites) {
            std::memcpy(At(site.address), site.bytes.data(), site.bytes.size());
        }
        std::memcpy(At(0x17F5730), ReturnRsi.data(), ReturnRsi.size());
        std::memcpy(At(0x138CAA9), ReturnRcx.data(), ReturnRcx.size());
        std::memcpy(At(0x138D7A3), ReturnRcx.data(), ReturnRcx.size());
        mapped_size = ImageSize;
        Patches::ResetForTest();
        Patches::SetProtectorForTest({});
        Patches::SetImageForTest(Patches::Image{base, [this](std::uint64_t address,
                                                             std::uint64_t size) {
                                                    return address >= base &&
                                                           address - base <= mapped_size &&
                                                           size <= mapped_size - (address - base);
                                                }});
        QlnTest::InstallPlayer(1000, "ABCDEFGHIJKLMNOPQR"); // an 18-byte name
        Libraries::QlnOnline::ResetIdentityForTest();
        thunks = static_cast<std::uint8_t*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    void TearDown() override {
        Patches::SetImageForTest(std::nullopt);
        Patches::SetProtectorForTest({});
        Patches::ResetForTest();
        ::munmap(reinterpret_cast<void*>(base), ImageSize);
        ::munmap(thunks, 4096);
        LoggedTest::TearDown();
    }

    std::uint8_t* At(std::uint64_t game_address) const {
        return reinterpret_cast<std::uint8_t*>(base + (game_address - Patches::LinkBase));
    }
    std::uint64_t Running(std::uint64_t game_address) const {
        return base + (game_address - Patches::LinkBase);
    }
    Bytes Read(std::uint64_t game_address, std::size_t size) const {
        return Bytes(At(game_address), At(game_address) + size);
    }
    // Calls a rerouted site the way its function reaches it; returns what the continue code
    // hands back (the register the stub loaded).
    std::uint64_t RunSite(std::uint64_t game_address, bool pops_three) {
        Bytes code;
        if (pops_three) {
            code = {0x55, 0x41, 0x56, 0x53}; // push rbp; push r14; push rbx
        } else {
            code = {0x53}; // push rbx
        }
        code.push_back(0x48);
        code.push_back(0xB8);
        const std::uint64_t site = Running(game_address);
        for (int i = 0; i < 8; ++i) {
            code.push_back(static_cast<std::uint8_t>(site >> (8 * i)));
        }
        if (pops_three) {
            code.insert(code.end(), {0xFF, 0xE0}); // jmp rax; the continue code returns
        } else {
            code.insert(code.end(), {0xFF, 0xD0, 0x5B, 0xC3}); // call rax; pop rbx; ret
        }
        ::mprotect(thunks, 4096, PROT_READ | PROT_WRITE);
        std::memcpy(thunks, code.data(), code.size());
        ::mprotect(thunks, 4096, PROT_READ | PROT_EXEC);
        return reinterpret_cast<std::uint64_t (*)()>(thunks)();
    }

    std::uint64_t base = 0;
    std::uint64_t mapped_size = 0;
    std::uint8_t* thunks = nullptr;
};

TEST_F(QlnPatchesTest, AllPatchesGoInAndTheReroutedCodeReadsTheNameBuffers) {
    Patches::Apply();
    for (const char* name : {"render gate", "challenger ghost name free", "notice envelope free",
                             "overworld challenge puppet", "own name in the race list",
                             "own name on the treasure send dialog, site 0",
                             "own name on the treasure send dialog, site 1"}) {
        EXPECT_EQ(LoggedCount(std::string{"Quillon: "} + name + " at "), 1u) << name;
        EXPECT_TRUE(LoggedContains(std::string{"Quillon: "} + name + " at 0x")) << name;
    }
    EXPECT_EQ(LoggedCount(": PATCHED"), 7u) << Logged();
    EXPECT_EQ(Read(0x117ABB0, 6), (Bytes{0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3}));
    EXPECT_EQ(Read(0x117ABB0 + 6, 14), Bytes(Sites[0].bytes.begin() + 6, Sites[0].bytes.end()));
    EXPECT_EQ(Read(0x129A727, 5), Bytes(5, 0x90));
    EXPECT_EQ(Read(0x12E3FB5, 5), Bytes(5, 0x90));
    EXPECT_EQ(Read(0x1191B69, 3), Bytes(3, 0x90));
    EXPECT_EQ(Read(0x11CB0B2, 2), (Bytes{0x48, 0xB8}));
    EXPECT_EQ(Read(0x11CB0B2 + 10, 2), (Bytes{0xFF, 0xE0}));
    EXPECT_EQ(Read(0x138CA9C, 2), (Bytes{0x48, 0xB9}));
    EXPECT_EQ(Read(0x138CA9C + 10, 3), (Bytes{0xFF, 0xE1, 0x90}));
    EXPECT_EQ(Read(0x138D797 + 10, 2), (Bytes{0xFF, 0xE1}));

    // An 18-byte name: the first 16 in buffer A, all of it in buffer B.
    EXPECT_EQ(std::string(Patches::NameBufferA()), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(std::string(Patches::NameBufferB()), "ABCDEFGHIJKLMNOPQR");
    EXPECT_EQ(RunSite(0x11CB0B2, true), reinterpret_cast<std::uint64_t>(Patches::NameBufferA()));
    EXPECT_EQ(RunSite(0x138CA9C, false), reinterpret_cast<std::uint64_t>(Patches::NameBufferB()));
    EXPECT_EQ(RunSite(0x138D797, false), reinterpret_cast<std::uint64_t>(Patches::NameBufferB()));

    // The stubs live on a page of their own that is no longer writable.
    std::uint64_t stub = 0;
    std::memcpy(&stub, At(0x11CB0B2 + 2), sizeof(stub));
    EXPECT_TRUE(stub < base || stub >= base + ImageSize);
    std::ifstream maps{"/proc/self/maps"};
    bool found = false;
    for (std::string line; std::getline(maps, line);) {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, perms) == 3 && stub >= low &&
            stub < high) {
            found = true;
            EXPECT_EQ(std::string(perms).substr(0, 3), "r-x") << line;
        }
    }
    EXPECT_TRUE(found);

    // A later Apply writes nothing again but follows a new name.
    UserSettingsImpl::GetInstance()->GetUserManager().RenameUser(1000, "Zed");
    Patches::Apply();
    EXPECT_EQ(LoggedCount(": PATCHED"), 7u);
    EXPECT_EQ(std::string(Patches::NameBufferA()), "Zed");
    EXPECT_EQ(std::memcmp(Patches::NameBufferB(), "Zed\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20),
              0);
    EXPECT_EQ(RunSite(0x138D797, false), reinterpret_cast<std::uint64_t>(Patches::NameBufferB()));
}

TEST_F(QlnPatchesTest, AChangedSiteIsLeftAloneAndTheOthersGoIn) {
    At(0x12E3FB5)[0] = 0xCC; // a user patch got there first
    Patches::Apply();
    EXPECT_TRUE(LoggedContains("Quillon: notice envelope free at " +
                               fmt::format("{:#x}", Running(0x12E3FB5)) +
                               ": MISMATCH, left alone"))
        << Logged();
    EXPECT_EQ(LoggedCount(": PATCHED"), 6u);
    EXPECT_EQ(Read(0x12E3FB5, 5), (Bytes{0xCC, 0xF6, 0x16, 0x51, 0x00}));
}

TEST_F(QlnPatchesTest, AChangedRerouteSiteKeepsItsBytes) {
    At(0x11CB0B2 + 11)[0] = 0x00;
    Patches::Apply();
    EXPECT_TRUE(LoggedContains("own name in the race list at " +
                               fmt::format("{:#x}", Running(0x11CB0B2)) + ": MISMATCH"));
    EXPECT_EQ(Read(0x11CB0B2, 4), (Bytes{0x5B, 0x41, 0x5E, 0x5D}));
    EXPECT_EQ(LoggedCount(": PATCHED"), 6u);
}

TEST_F(QlnPatchesTest, AnotherVersionIsLeftAloneOnce) {
    At(0x138D797 + 3)[0] ^= 1;
    std::map<std::uint64_t, Bytes> before;
    for (const Site& site : Sites) {
        before[site.address] = Read(site.address, site.bytes.size());
    }
    const std::uint64_t slot_value = reinterpret_cast<std::uint64_t>(&RecordingFree);
    std::memcpy(At(Patches::FreeSlot), &slot_value, 8);
    Patches::Apply();
    Patches::Apply();
    EXPECT_EQ(LoggedCount("Quillon: not version 01.11, the executable is left alone"), 1u);
    for (const Site& site : Sites) {
        EXPECT_EQ(Read(site.address, site.bytes.size()), before[site.address]);
    }
    std::uint64_t slot = 0;
    std::memcpy(&slot, At(Patches::FreeSlot), 8);
    EXPECT_EQ(slot, slot_value) << "no guard";
    EXPECT_FALSE(LoggedContains("PATCHED"));
}

TEST_F(QlnPatchesTest, AShorterExecutableCountsAsAnotherVersion) {
    // Another executable of the title whose mapping ends before the free slot: nothing of it is
    // read past its end.
    mapped_size = Patches::FreeSlot - Patches::LinkBase;
    Patches::Apply();
    EXPECT_EQ(LoggedCount("Quillon: not version 01.11, the executable is left alone"), 1u);
    EXPECT_EQ(Read(0x117ABB0, 20), Sites[0].bytes);
}

TEST_F(QlnPatchesTest, NoModuleYetTriesAgainLater) {
    Patches::SetImageForTest(std::nullopt);
    Patches::Apply();
    EXPECT_FALSE(LoggedContains("Quillon:"));
    Patches::SetImageForTest(Patches::Image{base, [](std::uint64_t, std::uint64_t) {
                                                return true;
                                            }});
    Patches::Apply();
    EXPECT_EQ(LoggedCount(": PATCHED"), 7u);
}

TEST_F(QlnPatchesTest, TheFreeGuardComesWithALaterApplyAndSkipsFreedChunks) {
    Patches::Apply();
    EXPECT_FALSE(LoggedContains("free guard")) << "the slot is still empty";
    const std::uint64_t game_free = reinterpret_cast<std::uint64_t>(&RecordingFree);
    std::memcpy(At(Patches::FreeSlot), &game_free, 8);
    Patches::Apply();
    EXPECT_TRUE(LoggedContains(fmt::format("Quillon: free guard at {:#x}: PATCHED",
                                           Running(Patches::FreeSlot))))
        << Logged();
    std::uint64_t slot = 0;
    std::memcpy(&slot, At(Patches::FreeSlot), 8);
    ASSERT_EQ(slot, reinterpret_cast<std::uint64_t>(&Patches::FreeGuard));
    Patches::Apply();
    EXPECT_EQ(LoggedCount("free guard at"), 1u);

    const auto guard = reinterpret_cast<void (*)(void*, void*)>(slot);
    alignas(16) std::uint64_t live[4] = {1, 2, 3, 4};
    g_frees = 0;
    guard(reinterpret_cast<void*>(0x1234), &live[2]);
    EXPECT_EQ(g_frees.load(), 1);
    EXPECT_EQ(g_last_context, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(g_last_chunk, &live[2]);
    guard(nullptr, nullptr);
    EXPECT_EQ(g_frees.load(), 2) << "a null chunk goes to the game's free";

    alignas(16) std::uint64_t freed[4] = {0, 0, Patches::FreedFill, 0};
    alignas(16) std::uint64_t freed_header[4] = {Patches::FreedFill, 0, 7, 0};
    for (int i = 0; i < 512; ++i) {
        guard(nullptr, i % 2 == 0 ? &freed[2] : &freed_header[2]);
    }
    EXPECT_EQ(g_frees.load(), 2);
    EXPECT_EQ(Patches::SkippedFrees(), 512u);
    EXPECT_EQ(LoggedCount("Quillon: skipped the free of a freed chunk"), 3u);
    EXPECT_TRUE(LoggedContains("skipped the free of a freed chunk, 1 so far"));
    EXPECT_TRUE(LoggedContains("skipped the free of a freed chunk, 256 so far"));
    EXPECT_TRUE(LoggedContains("skipped the free of a freed chunk, 512 so far"));
}

TEST_F(QlnPatchesTest, RefusedProtectionWritesNothing) {
    // The host refuses the game's pages but not the stub page: no byte patch is written.
    Patches::SetProtectorForTest([this](std::uint64_t address, std::uint64_t, int) {
        return address < base || address >= base + ImageSize;
    });
    const std::uint64_t game_free = reinterpret_cast<std::uint64_t>(&RecordingFree);
    std::memcpy(At(Patches::FreeSlot), &game_free, 8);
    Patches::Apply();
    EXPECT_EQ(LoggedCount("FAILED, the bytes did not stay (the host refused the protection "
                          "change)"),
              7u)
        << Logged();
    EXPECT_FALSE(LoggedContains(": PATCHED"));
    for (const Site& site : Sites) {
        EXPECT_EQ(Read(site.address, site.bytes.size()), site.bytes);
    }
    EXPECT_TRUE(LoggedContains(fmt::format("Quillon: free guard at {:#x}: FAILED, the slot is "
                                           "read-only",
                                           Running(Patches::FreeSlot))));
    std::uint64_t slot = 0;
    std::memcpy(&slot, At(Patches::FreeSlot), 8);
    EXPECT_EQ(slot, game_free);
}

TEST_F(QlnPatchesTest, ARefusedStubPageLeavesTheReroutesAlone) {
    Patches::SetProtectorForTest([this](std::uint64_t address, std::uint64_t, int) {
        return address >= base && address < base + ImageSize;
    });
    Patches::Apply();
    EXPECT_EQ(LoggedCount("FAILED, its stub may not be executed"), 3u) << Logged();
    EXPECT_EQ(LoggedCount(": PATCHED"), 4u);
    EXPECT_EQ(Read(0x11CB0B2, 12), Sites[4].bytes);
    EXPECT_EQ(Read(0x138CA9C, 13), Sites[5].bytes);
    EXPECT_EQ(Read(0x138D797, 12), Sites[6].bytes);
}

} // namespace

} // namespace OnlinePatchesFile
