// Guest code saving as a game does: a converted executable whose functions run as guest threads
// and call the save-data, kernel and C library exports by NID, against a save-data folder of
// each test's own.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "save_data_fixture.h"
#include "support/test_support.h"

namespace SaveDataTest {
namespace {

using namespace Libraries::SaveData;
using Libraries::Kernel::PthreadEntryFunc;
using Libraries::Kernel::PthreadT;

constexpr std::uint64_t Code(std::int32_t code) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(code));
}

std::uint64_t Packed(std::string_view text) {
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < text.size() && i < 8; ++i) {
        packed |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(text[i])) << (8 * i);
    }
    return packed;
}

class GuestSaveData : public SaveDataFixture {
protected:
    static void SetUpTestSuite() {
        handle = KernelTest::LoadGuestModule(std::string(ORVANE_GUEST_DIR) + "/savedata_exe.elf");
        ASSERT_GE(handle, 0);
        Core::FileSys::HandleTable::GetInstance()->CreateStdHandles();
    }

    void SetUp() override {
        ASSERT_GE(handle, 0);
        SaveDataFixture::SetUp();
        LoaderTest::ResetTestLib();
    }

    static std::vector<std::uint64_t> Run(const char* name) {
        LoaderTest::ResetTestLib();
        const auto entry =
            reinterpret_cast<PthreadEntryFunc>(Core::Linker::Instance().DlSym(handle, name));
        EXPECT_NE(entry, nullptr) << name;
        PthreadT thread = nullptr;
        EXPECT_EQ(Libraries::Kernel::posix_pthread_create(&thread, nullptr, entry, nullptr), 0);
        EXPECT_EQ(Libraries::Kernel::posix_pthread_join(thread, nullptr), 0);
        return LoaderTest::Reported();
    }

    static inline std::int32_t handle = -1;
};

TEST_F(GuestSaveData, ASavesWholeLife) {
    ASSERT_TRUE(::Test::WriteFile(app0 / "sce_sys" / "save_data.png", "game icon"));
    const std::vector<std::uint64_t> expected{
        0,
        0,
        0,
        Packed("/savedata0"),
        7,
        0,
        4, // files and a folder written through the mount
        0,
        0,
        0, // title, user parameter, icon
        0,
        12,
        0,
        200, // the title read back; the block limit
        0,   // unmounted with a backup
        1,
        1,
        0,
        1, // its event by callback: type, error, user data
        0,
        1,
        Packed("GUEST_SAVE"), // and by polling
        0,
        100,
        0,
        0,
        0, // progress, cleared
        0,
        Packed("Guest title"),
        0x1234, // the backup's parameters
        0,
        1,
        Packed("GUEST_SAVE"), // found by its pattern
        0,
        7,
        Packed("level 7"),
        1,
        0, // read back read-only; writing refused
        0,
        7,
        0, // changed after the backup
        0,
        0,
        7,
        Packed("level 7"),
        0, // restored
        0,
        0,
        0, // deleted, unregistered, terminated
    };
    EXPECT_EQ(Run("run_lifecycle"), expected);
    EXPECT_FALSE(std::filesystem::exists(Folder("GUEST_SAVE")));
    EXPECT_TRUE(LoggedContains("Delivering backup event: type=1, error=0, dir=GUEST_SAVE"));
}

TEST_F(GuestSaveData, MountModesByFirmwareBand) {
    const std::uint64_t created_status = 0;
    const std::uint64_t unwritten = 7;
    const std::vector<std::uint64_t> from_450{
        0,
        0,
        created_status,
        0, // created
        Code(ORBIS_SAVE_DATA_ERROR_EXISTS),
        unwritten, // created again
        Code(ORBIS_SAVE_DATA_ERROR_NOT_FOUND),
        unwritten,
        0,
        1,
        0, // created through create-or-open
        0,
        0,
        0, // opened through create-or-open
        Code(ORBIS_SAVE_DATA_ERROR_PARAMETER),
        unwritten,
        0,
        0,
        0, // read-only
        0,
        0,
        0, // no damage check
        0,
    };
    const std::vector<std::uint64_t> before_450{
        0,
        0,
        unwritten,
        0,
        Code(ORBIS_SAVE_DATA_ERROR_EXISTS),
        unwritten,
        Code(ORBIS_SAVE_DATA_ERROR_NOT_FOUND),
        unwritten,
        Code(ORBIS_SAVE_DATA_ERROR_NOT_FOUND),
        unwritten, // the bit means nothing yet
        Code(ORBIS_SAVE_DATA_ERROR_NOT_FOUND),
        unwritten,
        0,
        unwritten,
        0, // plain create
        0,
        unwritten,
        0,
        0,
        unwritten,
        0,
        0,
    };
    struct Case {
        std::uint32_t firmware;
        const std::vector<std::uint64_t>& expected;
    };
    for (const Case& c : {Case{Fw470, from_450}, Case{0x4500000, from_450},
                          Case{0x44FFFFF, before_450}, Case{0x1000000, before_450}}) {
        std::filesystem::remove_all(root / Title);
        Common::ElfInfo::Instance().firmware_version = c.firmware;
        EXPECT_EQ(Run("run_mount_modes"), c.expected) << std::hex << c.firmware;
    }
}

TEST_F(GuestSaveData, NotInitialisedCodesByFirmware) {
    for (const auto& [firmware, code] :
         {std::pair{0x1000000u, ORBIS_SAVE_DATA_ERROR_INTERNAL},
          std::pair{0x2000000u, ORBIS_SAVE_DATA_ERROR_LEGACY_NOT_INITIALIZED},
          std::pair{0x2500000u, ORBIS_SAVE_DATA_ERROR_NOT_INITIALIZED}}) {
        Common::ElfInfo::Instance().firmware_version = firmware;
        ASSERT_EQ(Run("run_initialize"), std::vector<std::uint64_t>{0});
        ASSERT_EQ(Run("run_terminate"), std::vector<std::uint64_t>{0});
        EXPECT_EQ(Run("run_not_initialized"), std::vector<std::uint64_t>(8, Code(code)))
            << std::hex << firmware;
    }
    EXPECT_FALSE(std::filesystem::exists(root / Title));
}

TEST_F(GuestSaveData, EveryRefusal) {
    Init();
    MakeSave("BROKEN");
    ::Test::WriteFile(Folder("BROKEN") / "sce_sys" / "corrupted", "");
    MakeSave("BADBACKUP");
    std::filesystem::create_directories(Folder("BADBACKUP") / "sce_backup" / "sce_sys");
    ::Test::WriteFile(Folder("BADBACKUP") / "sce_backup" / "sce_sys" / "param.sfo", "broken");
    SD::Detail::SetFreeSpaceQuery(
        [](const std::filesystem::path&) -> std::uint64_t { return 100ull << 20; });
    ASSERT_EQ(Run("run_initialize"), std::vector<std::uint64_t>{0});
    // A save whose backup cannot finish until the test lets it.
    MakeSave("BLOCK");
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
    };
    // Shared with the worker, which may still wait in it when the test ends.
    const auto gate = std::make_shared<Gate>();
    Backup::Detail::SetBeforeCopy([gate](const std::filesystem::path& folder) {
        if (folder.filename() == "BLOCK") {
            std::unique_lock lock{gate->lock};
            gate->opened.wait(lock, [&] { return gate->open; });
        }
    });
    // Opened however the test ends.
    struct Opener {
        std::shared_ptr<Gate> gate;
        ~Opener() {
            {
                const std::lock_guard lock{gate->lock};
                gate->open = true;
            }
            gate->opened.notify_all();
            Backup::Detail::SetBeforeCopy(nullptr);
        }
    } const opener{gate};

    const std::vector<std::uint64_t> expected{
        0,
        Code(ORBIS_SAVE_DATA_ERROR_PARAMETER), // no record
        Code(ORBIS_SAVE_DATA_ERROR_INVALID_USER),
        Code(ORBIS_SAVE_DATA_ERROR_PARAMETER), // a name that is not one folder
        0,
        Code(ORBIS_SAVE_DATA_ERROR_BUSY), // mounted, by another user too
        Code(ORBIS_SAVE_DATA_ERROR_BUSY),
        0,
        Code(ORBIS_SAVE_DATA_ERROR_EXISTS),
        Code(ORBIS_SAVE_DATA_ERROR_NOT_FOUND), // no such save
        Code(ORBIS_SAVE_DATA_ERROR_NOT_FOUND), // no such mount point
        Code(ORBIS_SAVE_DATA_ERROR_NOT_MOUNTED),
        Code(ORBIS_SAVE_DATA_ERROR_BROKEN),
        Code(ORBIS_SAVE_DATA_ERROR_NO_SPACE_FS),
        29568,
        0,                                       // a backup that cannot finish yet
        Code(ORBIS_SAVE_DATA_ERROR_BACKUP_BUSY), // mount and check while it is backed up
        Code(ORBIS_SAVE_DATA_ERROR_BACKUP_BUSY),
        Code(ORBIS_SAVE_DATA_ERROR_BROKEN), // a backup whose parameters are broken
        0,
        Code(ORBIS_SAVE_DATA_ERROR_READ_ONLY_MOUNT),
        Code(ORBIS_SAVE_DATA_ERROR_PARAMETER), // the time cannot be set
        Code(ORBIS_SAVE_DATA_ERROR_PARAMETER), // a short buffer
        Code(ORBIS_SAVE_DATA_ERROR_BUSY),      // delete, backup, terminate of a mounted save
        Code(ORBIS_SAVE_DATA_ERROR_BUSY),
        Code(ORBIS_SAVE_DATA_ERROR_BUSY),
        0,
        Code(ORBIS_SAVE_DATA_ERROR_MOUNT_FULL),
        Code(ORBIS_SAVE_DATA_ERROR_PARAMETER), // another title's save without its title
        Code(ORBIS_SAVE_DATA_ERROR_NOT_FOUND), // no backup to restore
        Code(ORBIS_SAVE_DATA_ERROR_NOT_FOUND), // no event
        Code(ORBIS_SAVE_DATA_ERROR_PARAMETER), // no callback
    };
    EXPECT_EQ(Run("run_refusals"), expected);
    EXPECT_FALSE(std::filesystem::exists(Folder("NOSPACE")));
    EXPECT_FALSE(std::filesystem::exists(root / "R0"));
}

TEST_F(GuestSaveData, UnservedCallsAnswerZeroAndWriteNothing) {
    const std::vector<std::uint64_t> expected{0, 0, 0, 77, 0, 78, 0, 0};
    EXPECT_EQ(Run("run_stubs"), expected);
    EXPECT_NE(LoggedLine("sceSaveDataIsMounted: (STUBBED) called").find("<Error>"),
              std::string::npos);
    EXPECT_FALSE(LoggedLine("sceSaveDataGetMountedSaveDataCount: (STUBBED) called").empty());
}

TEST_F(GuestSaveData, SaveMemoryIsSetUpWrittenReadAndSynced) {
    const std::vector<std::uint64_t> expected{
        0,
        Code(ORBIS_SAVE_DATA_ERROR_MEMORY_NOT_READY),
        0,
        0, // a new save memory
        0, // written with the first form
        0,
        Packed(std::string("hello\0\0\0", 8)), // read with the second
        Code(ORBIS_SAVE_DATA_ERROR_PARAMETER),
        Code(ORBIS_SAVE_DATA_ERROR_PARAMETER),
        0,
        0, // titled, synced
        0,
        Packed("hello"),
        0};
    EXPECT_EQ(Run("run_save_memory"), expected);
    const auto folder = Folder("sce_sdmemory");
    std::string memory(64, '\0');
    memory.replace(10, 5, "hello");
    EXPECT_EQ(::Test::ReadFile(folder / "memory.dat"), memory);
    PSF psf;
    ASSERT_TRUE(ReadParamSfo(psf, folder / "sce_sys" / "param.sfo"));
    EXPECT_EQ(psf.GetString("MAINTITLE").value_or(""), "Memory title");
}

} // namespace
} // namespace SaveDataTest
