// A converted game executable under the guest file system with a prompt pack installed: the
// loader applies the pack's code patch, and the game reads the rebuilt archive under /app0.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "core/file_sys/fs.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "core/module.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/prompt_packs/pack_maker.h"
#include "core/prompt_packs/prompt_packs.h"
#include "graphics/orvane/settings.h"
#include "support/memory_file.h"

namespace {

namespace fs = std::filesystem;
using namespace Test;
using nlohmann::json;
using Libraries::Kernel::PthreadEntryFunc;
using Libraries::Kernel::PthreadT;

// The loader and CodeOffsetOf both use this path, so the offset found in the file fits the module
// that is loaded.
const std::string ModulePath = std::string(ORVANE_GUEST_DIR) + "/prompt_packs_exe.elf";

// Makes repeatable bytes that depend on the seed and position. The i * 13 term alone repeats every
// 256 bytes; i >> 9 shifts the sequence by one every 512. With seed 2, bytes 0 and 256 are both
// 62, and byte 512 is 63.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 13 + (i >> 9));
    }
    return bytes;
}

// The image offset of `needle` in the module's code segment (mapped at image offset 0).
std::optional<std::uint64_t> CodeOffsetOf(const Bytes& needle) {
    const std::string text = ReadFile(ModulePath);
    const Bytes elf(text.begin(), text.end());
    // Reads a little-endian number by starting at its highest byte: the bytes 40 00 give 0x0040.
    // Access through at() throws when a header points past the end of the file.
    const auto read = [&](std::size_t at, std::size_t count) {
        std::uint64_t value = 0;
        for (std::size_t i = count; i-- > 0;) {
            value = value << 8 | elf.at(at + i);
        }
        return value;
    };
    // These are positions in the 64-bit ELF header: the file offset of the program header table
    // and the number of its entries. Each entry takes 56 bytes.
    const std::uint64_t phoff = read(0x20, 8);
    const std::uint64_t phnum = read(0x38, 2);
    for (std::uint64_t i = 0; i < phnum; ++i) {
        const std::size_t ph = phoff + i * 56;
        // Type 1 is a loadable segment, and the field at 16 is its virtual address. Only a segment
        // at address 0 passes, which is why a distance from its start can be returned as an image
        // offset.
        if (read(ph, 4) != 1 || read(ph + 16, 8) != 0) {
            continue;
        }
        const std::uint64_t offset = read(ph + 8, 8);
        // The size in the file, not the size in memory, so the search stays within bytes that the
        // file holds.
        const std::uint64_t size = read(ph + 32, 8);
        const auto begin = elf.begin() + static_cast<std::ptrdiff_t>(offset);
        const auto found = std::search(begin, begin + static_cast<std::ptrdiff_t>(size),
                                       needle.begin(), needle.end());
        // The search returns the end of its range when nothing matches. On a match, the first
        // occurrence is the one reported.
        if (found != begin + static_cast<std::ptrdiff_t>(size)) {
            return static_cast<std::uint64_t>(found - begin);
        }
    }
    return std::nullopt;
}

// Two lowercase digits per byte without a prefix or separators, so B8 78 56 34 12 becomes
// "b878563412".
std::string Hex(const Bytes& bytes) {
    std::string text;
    for (const auto b : bytes) {
        text += fmt::format("{:02x}", b);
    }
    return text;
}

// The guest module is loaded once for the whole suite, and the tests share it along with the
// mounts, the pack and the archive bytes held in static members.
class PromptPacksGuest : public ::testing::Test {
protected:
    // The order matters. The user folder, game serial and pack must exist, and the patch hook must
    // be set, before the module is loaded, because its code is patched during loading.
    static void SetUpTestSuite() {
        root = new TempDir;
        const fs::path user = root->path() / "user";
        fs::create_directories(user / "data");
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user);
        Common::FS::SetUserPath(Common::FS::PathType::DataDir, user / "data");
        auto& info = Common::ElfInfo::Instance();
        info.game_serial = "CUSA00001";
        info.initialized = true;
        Orvane::Settings::Change([](Orvane::Settings::Values& v) { v.prompts = "xbox"; });

        // Three blocks of 4 KiB: the first member shrinks within its blocks, the second keeps
        // its bytes, the third is rebuilt from the first one's original as its source.
        original_a = Bytes(9000, 'a');
        original_b = Pattern(5000, 2);
        original_c = Pattern(4096, 3);
        // With blocks of 4096 bytes, 9000 bytes split into 4096, 4096 and 808, and 8200 bytes into
        // 4096, 4096 and 8. Both need three blocks, so only the last one changes length.
        rebuilt_a = Bytes(8200, 'A');
        rebuilt_c = original_c;
        // Reversing keeps the size at exactly one block while changing the contents.
        std::reverse(rebuilt_c.begin(), rebuilt_c.end());
        // The names differ on purpose in their leading slash and case. The pack below calls the
        // same members "gui/a.gnf" and "gui/c.gnf", so matching has to even out both differences.
        archive = MakePsarc({{"/gui/a.gnf", original_a}, {"gui/b.bin", original_b},
                             {"Gui/C.GNF", original_c}},
                            {.block_size = 4096});
        WriteBytes(root->path() / "game/Quillarc_Chunk0.psarc", archive);

        // B8 is the x86 instruction that loads a 32-bit constant into eax, with the constant in
        // little-endian order. The patch turns 0x12345678 into 0x87654321 and keeps the length of
        // five bytes.
        const Bytes orig_code{0xB8, 0x78, 0x56, 0x34, 0x12};
        const Bytes new_code{0xB8, 0x21, 0x43, 0x65, 0x87};
        const auto offset = CodeOffsetOf(orig_code);
        // A failure here leaves this function early with the handle still at -1, and SetUp then
        // fails each test instead of running it.
        ASSERT_TRUE(offset) << "patched_value's constant is not in the module";
        json members = json::array(
            {MemberJson("Quillarc_Chunk0.psarc", "gui/a.gnf", original_a, rebuilt_a, "d/a.gpd"),
             MemberJson("Quillarc_Chunk0.psarc", "gui/c.gnf", original_c, rebuilt_c, "d/c.gpd")});
        json doc = LayoutPack("QLN", "xbox", members);
        // The address is written as hexadecimal text with a prefix: an offset of 0x1234 would give
        // "0x401234".
        doc["code"] = json::array({{{"address", fmt::format("{:#x}", 0x400000 + *offset)},
                                    {"orig", Hex(orig_code)},
                                    {"new", Hex(new_code)}}});
        const fs::path folder = WritePack(user, "QLN", "xbox", doc);
        WriteBytes(folder / "d/a.gpd", WholeDelta(original_a, rebuilt_a));
        Bytes c_source = original_c;
        WriteBytes(folder / "d/c.gpd", WholeDelta(original_c, rebuilt_c));

        auto* mounts = Core::FileSys::MntPoints::GetInstance();
        mounts->Mount(root->path() / "game", "/app0", true);
        mounts->Mount(user / "data", "/data", false);
        PromptPacks::InstallFileSystemHooks();
        Core::SetPostMapHooks({.apply_code_patches = &PromptPacks::ApplyCodePatches});
        handle = KernelTest::LoadGuestModule(ModulePath);
        ASSERT_GE(handle, 0);
        Core::FileSys::HandleTable::GetInstance()->CreateStdHandles();
    }

    static void TearDownTestSuite() {
        auto* mounts = Core::FileSys::MntPoints::GetInstance();
        // The mounts point at folders below root, so they are removed before root is deleted.
        mounts->Unmount("/app0");
        mounts->Unmount("/data");
        delete root;
    }

    void SetUp() override {
        ASSERT_GE(handle, 0);
        // Clears the values reported by the test before, so that Reported returns those of the
        // current test.
        LoaderTest::ResetTestLib();
    }

    // Runs an exported guest function on a guest thread and returns what it reported. The join
    // comes before the values are read, so the function has finished by then. Reports add up until
    // ResetTestLib, so a second run in one test needs a reset first.
    static std::vector<std::uint64_t> Run(const char* name) {
        const auto entry =
            reinterpret_cast<PthreadEntryFunc>(Core::Linker::Instance().DlSym(handle, name));
        EXPECT_NE(entry, nullptr) << name;
        PthreadT thread = nullptr;
        EXPECT_EQ(Libraries::Kernel::posix_pthread_create(&thread, nullptr, entry, nullptr), 0);
        EXPECT_EQ(Libraries::Kernel::posix_pthread_join(thread, nullptr), 0);
        return LoaderTest::Reported();
    }

    static inline TempDir* root = nullptr;
    // Stays negative until the module has loaded, which is what SetUp checks.
    static inline std::int32_t handle = -1;
    static inline Bytes archive, original_a, original_b, original_c, rebuilt_a, rebuilt_c;
};

TEST_F(PromptPacksGuest, TheLoaderAppliesTheCodePatches) {
    // The guest returns an int, reported sign-extended.
    EXPECT_EQ(Run("run_patched_value"), (std::vector<std::uint64_t>{0xFFFFFFFF87654321}));
    EXPECT_EQ(PromptPacks::LoadPacks().packs.at(0).code_state, PromptPacks::CodeState::Applied);
}

TEST_F(PromptPacksGuest, TheGameReadsTheRebuiltArchive) {
    const auto reported = Run("run_copy_archive");
    // Stops the test on a mismatch, as the lines below index up to element 5.
    ASSERT_EQ(reported.size(), 6u);
    const std::uint64_t size = reported[5];
    EXPECT_EQ(reported[0], 0u);
    EXPECT_EQ(reported[1], size) << "stat shows the image, not the dump's file";
    EXPECT_EQ(reported[2], 1u);
    EXPECT_EQ(reported[3], 0u);
    EXPECT_EQ(reported[4], size);
    EXPECT_GT(size, archive.size()) << "the rebuilt blocks follow the original file";

    // The guest's /data is mounted from this host folder, so the copy written by the game can be
    // read here directly.
    const std::string copied = ReadFile(root->path() / "user/data/image.bin");
    ASSERT_EQ(copied.size(), size);
    // Everything the table does not own is the dump's own bytes.
    const Bytes image(copied.begin(), copied.end());
    // Bytes 12 to 15 hold the table length in big-endian order: 00 00 01 20 would mean 288. The
    // first byte is widened before its shift, because moving it up by 24 could reach the sign bit
    // of an int.
    const std::uint64_t table = (std::uint64_t{image[12]} << 24) | (image[13] << 16) |
                                (image[14] << 8) | image[15];
    EXPECT_TRUE(std::equal(image.begin() + table, image.begin() + archive.size(),
                           archive.begin() + table));

    // Parses the copy as an archive again, so the members are checked through the image's own
    // table. The file works on the bytes of image, which must outlive it.
    MemoryFile file{image.data(), image.size()};
    PromptPacks::Archive index;
    index.file_name = "image";
    index.file = &file;
    // The keys are the lowercase names without a leading slash. The zeros are placeholders to be
    // replaced by IndexArchive, so the index has to be built before ReadMember is called.
    index.names = {{"gui/a.gnf", 0}, {"gui/b.bin", 0}, {"gui/c.gnf", 0}};
    ASSERT_TRUE(PromptPacks::IndexArchive(index));
    EXPECT_EQ(PromptPacks::ReadMember(index, index.names["gui/a.gnf"]), rebuilt_a);
    EXPECT_EQ(PromptPacks::ReadMember(index, index.names["gui/b.bin"]), original_b);
    EXPECT_EQ(PromptPacks::ReadMember(index, index.names["gui/c.gnf"]), rebuilt_c);
}

// The first open of the archive builds the overlays through the game's own handle; the game
// then reads the header from byte 0, whether the pack was refused (the game keeps its handle)
// or accepted (the handle is served as the rebuilt image).
TEST_F(PromptPacksGuest, TheFirstOpenReadsTheHeaderWhateverTheBuildDecided) {
    // Drops the loaded packs, loads them again and sets the state before the next open, because
    // that open decides by it whether to serve the image.
    const auto reload = [](PromptPacks::CodeState state) {
        PromptPacks::ResetForTest();
        // The module's code was patched when it loaded; a refused pack is one whose code the
        // loader found in another version.
        PromptPacks::LoadPacks().packs.at(0).code_state = state;
    };
    std::uint64_t header = 0;
    // Goes from byte 7 down to 0 to form the number that a little-endian guest gets when it loads
    // the first eight bytes.
    for (int i = 7; i >= 0; --i) {
        header = header << 8 | archive[i];
    }
    for (const auto state : {PromptPacks::CodeState::Refused, PromptPacks::CodeState::Applied}) {
        const bool accepted = state == PromptPacks::CodeState::Applied;
        SCOPED_TRACE(accepted ? "accepted" : "refused");
        reload(state);
        // SetUp ran once for the whole test, so the second pass has to clear the reports of the
        // first.
        LoaderTest::ResetTestLib();
        // The expected header comes from the original archive in both passes, so the rebuilt image
        // must begin with the same eight bytes.
        EXPECT_EQ(Run("run_read_header"), (std::vector<std::uint64_t>{1, 32, header}));
        const auto again = Core::FileSys::MntPoints::GetInstance()->OpenFile(
            "/app0/Quillarc_Chunk0.psarc", Common::FS::FileAccessMode::Read);
        ASSERT_NE(again, nullptr);
        // Only the rebuilt image is larger than the original archive, so the size tells which of
        // the two was served.
        EXPECT_EQ(again->GetSize() > archive.size(), accepted) << "the game got the image";
    }
    // The packs are shared by the process, so the accepted state is put back for tests that run
    // afterwards.
    reload(PromptPacks::CodeState::Applied);
}

} // namespace
