// The save memory: set-up of a slot's folder, reads and writes by offset through "memory.dat",
// its parameters and icon, syncs with their events, the slots by firmware and every refusal.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/libraries/save_data/save_memory.h"
#include "save_data_fixture.h"
#include "support/test_support.h"

namespace SaveDataTest {
namespace {

using namespace Libraries::SaveData;
namespace Backup = Libraries::SaveData::Backup;

// Drives the save memory calls against real folders on disk and judges them by return codes, by
// the bytes in the files and by log lines. Setup must come first, because it makes or finds a
// slot's folder; Write and Read then go by offset, and sync pushes the kept bytes out and queues a
// backup. The library holds its memory outside the fixture, so Detail::Reset plays the part of a
// new process: loaded state goes while the files stay. Failure dialogs land in a list, and tests
// that clear this hook see the error come back from the call itself.
class SaveMemoryTest : public SaveDataFixture {
protected:
    // The base fixture goes first; then the memory's own state is cleared, since it is not a
    // member of the fixture and would carry over from the test before.
    void SetUp() override {
        SaveDataFixture::SetUp();
        SaveMemory::Detail::Reset();
        // Failed writes are retried after a pause; one millisecond replaces the 1000 that TearDown
        // puts back, so the failure tests do not wait seconds.
        SaveMemory::Detail::SetRetryPause(std::chrono::milliseconds(1));
        SaveMemory::Detail::SetFailureDialog(
            [this](const std::string& text) { dialogs.push_back(text); });
    }
    // The dialog hook captures this fixture, so it must be gone before the object is destroyed. It
    // stays in place during the base teardown, where a late failure can still be recorded.
    void TearDown() override {
        SaveDataFixture::TearDown();
        SaveMemory::Detail::SetFailureDialog(nullptr);
        SaveMemory::Detail::SetRetryPause(std::chrono::milliseconds(1000));
        SaveMemory::Detail::Reset();
    }

    // Fills a request for user 1. The result, parameters and icon are optional and passed on as
    // bare pointers, so whatever the caller hands in must live until the call returns.
    std::int32_t Setup(std::uint64_t size, std::uint32_t slot = 0,
                       SaveDataMemorySetupResult* result = nullptr,
                       const SaveDataParam* param = nullptr, const SaveDataIcon* icon = nullptr) {
        SaveDataMemorySetup2 setup{};
        setup.user_id = 1;
        setup.memory_size = size;
        setup.slot_id = slot;
        setup.init_param = param;
        setup.init_icon = icon;
        return sceSaveDataSetupSaveDataMemory2(&setup, result);
    }

    // Sends a single record. Its data_num stays zero, which the library takes as one record, and
    // the cast is needed only because the request's buffer pointer is not const.
    std::int32_t Write(const std::string& bytes, std::int64_t offset, std::uint32_t slot = 0) {
        SaveDataMemoryData data{};
        data.buf = const_cast<char*>(bytes.data());
        data.buf_size = bytes.size();
        data.offset = offset;
        SaveDataMemorySet2 set{};
        set.data = &data;
        set.slot_id = slot;
        return sceSaveDataSetSaveDataMemory2(&set);
    }

    // What a read of `size` bytes at `offset` copies into a buffer of '#'.
    std::string Read(std::uint64_t size, std::int64_t offset, std::int32_t* status = nullptr) {
        // Bytes the call does not copy stay '#', which tells a short or refused read apart from
        // one that copied zeros.
        std::string buffer(size, '#');
        SaveDataMemoryData data{};
        data.buf = buffer.data();
        data.buf_size = size;
        data.offset = offset;
        SaveDataMemoryGet2 get{};
        get.data = &data;
        const std::int32_t answer = sceSaveDataGetSaveDataMemory2(&get);
        if (status != nullptr) {
            *status = answer;
        }
        return buffer;
    }

    // Only builds the path and creates nothing, so tests can ask for it before setup has made the
    // folder.
    std::filesystem::path Memory(const std::string& dir = "sce_sdmemory") const {
        return Folder(dir) / "memory.dat";
    }

    // One entry for each failure dialog that would have been shown.
    std::vector<std::string> dialogs;
};

TEST_F(SaveMemoryTest, SetupLaysOutANewFolderWithDefaultsAndTheGamesIcon) {
    // The game's own picture must be there before Setup, which copies it into the new folder as
    // the icon.
    ASSERT_TRUE(::Test::WriteFile(app0 / "sce_sys" / "save_data.png", "PNG!"));
    Init();
    SaveDataMemorySetupResult result{};
    // A value no setup here would report, so the zero checked below proves the field was written.
    result.existed_memory_size = 77;
    ASSERT_EQ(Setup(4096, 0, &result), 0);
    EXPECT_EQ(result.existed_memory_size, 0u);
    PSF psf;
    ASSERT_TRUE(ReadParamSfo(psf, Folder("sce_sdmemory") / "sce_sys" / "param.sfo"));
    EXPECT_EQ(psf.GetString("SAVEDATA_DIRECTORY").value_or(""), "sce_sdmemory");
    EXPECT_EQ(psf.GetString("TITLE_ID").value_or(""), Title);
    EXPECT_EQ(::Test::ReadFile(Folder("sce_sdmemory") / "sce_sys" / "icon0.png"), "PNG!");
    // Setup makes the folder and its parameters but no "memory.dat"; that file first appears with
    // a write.
    EXPECT_FALSE(std::filesystem::exists(Memory()));
}

TEST_F(SaveMemoryTest, OlderGamesGetNoResultAndKeepTheDefaultsAtSetup) {
    ASSERT_TRUE(::Test::WriteFile(app0 / "sce_sys" / "save_data.png", "PNG!"));
    // On this firmware setup still succeeds, but it ignores the parameters and icon it is given
    // and leaves the result untouched, so the 77 below has to survive.
    Init(0x4000000);
    SaveDataParam param{};
    std::strcpy(param.title, "Ignored");
    std::string icon_bytes = "ignored icon";
    SaveDataIcon icon{};
    icon.buf = icon_bytes.data();
    icon.buf_size = icon_bytes.size();
    SaveDataMemorySetupResult result{};
    result.existed_memory_size = 77;
    ASSERT_EQ(Setup(16, 0, &result, &param, &icon), 0);
    EXPECT_EQ(result.existed_memory_size, 77u);
    PSF psf;
    ASSERT_TRUE(ReadParamSfo(psf, Folder("sce_sdmemory") / "sce_sys" / "param.sfo"));
    EXPECT_NE(psf.GetString("MAINTITLE").value_or(""), "Ignored");
    EXPECT_EQ(::Test::ReadFile(Folder("sce_sdmemory") / "sce_sys" / "icon0.png"), "PNG!");
}

TEST_F(SaveMemoryTest, ReadsAndWritesByOffset) {
    Init();
    ASSERT_EQ(Setup(80), 0);
    // What a write killed before its rename left behind goes with the next write.
    ASSERT_TRUE(::Test::WriteFile(Memory().string() + ".new", "half"));
    // A write past the end lengthens the memory with zeros between.
    ASSERT_EQ(Write("0123456789", 100), 0);
    const std::string file = ::Test::ReadFile(Memory());
    // The declared size was 80, but ten bytes at offset 100 end at 110, so the file is 110 long
    // and bytes 80 to 99 are the zero-filled gap.
    ASSERT_EQ(file.size(), 110u);
    EXPECT_EQ(file.substr(80, 20), std::string(20, '\0'));
    EXPECT_EQ(file.substr(100), "0123456789");
    EXPECT_FALSE(std::filesystem::exists(Memory().string() + ".new"));

    struct Case {
        std::uint64_t size;
        std::int64_t offset;
        std::string expected;
    };
    // With 110 bytes stored, a read of 16 at 104 asks for bytes up to 120 and gets the six that
    // exist; the other ten places in the buffer stay '#'.
    const Case cases[] = {
        {4, 102, "2345"},
        {16, 104, std::string("456789") + std::string(10, '#')}, // only up to the end
        {4, 110, "####"},                                        // at the end: nothing
        {4, 5000, "####"},
    };
    for (const Case& c : cases) {
        // Reading at or past the end counts as success, so the status has to be zero even where
        // nothing is copied.
        std::int32_t status = -1;
        EXPECT_EQ(Read(c.size, c.offset, &status), c.expected) << c.offset;
        EXPECT_EQ(status, 0);
    }
}

TEST_F(SaveMemoryTest, ANewRunFindsTheMemoryAndKeepsItsParametersAndIcon) {
    Init();
    ASSERT_EQ(Setup(4096), 0);
    ASSERT_EQ(Write(std::string(4096, 'a'), 0), 0);
    const auto icon_path = Folder("sce_sdmemory") / "sce_sys" / "icon0.png";
    // Changed behind the library's back: if the second setup wrote an icon, this text would be
    // gone.
    ASSERT_TRUE(::Test::WriteFile(icon_path, "old icon"));

    // Drops what is loaded and leaves the folder, so the next Setup meets an existing memory. In
    // that case it reports the old size and ignores the initial parameters and icon.
    SaveMemory::Detail::Reset(); // a new process
    SaveDataParam param{};
    std::strcpy(param.title, "New title");
    std::string icon_bytes = "new icon";
    SaveDataIcon icon{};
    icon.buf = icon_bytes.data();
    icon.buf_size = icon_bytes.size();
    SaveDataMemorySetupResult result{};
    ASSERT_EQ(Setup(4096, 0, &result, &param, &icon), 0);
    EXPECT_EQ(result.existed_memory_size, 4096u);
    EXPECT_EQ(::Test::ReadFile(icon_path), "old icon");
    PSF psf;
    ASSERT_TRUE(ReadParamSfo(psf, Folder("sce_sdmemory") / "sce_sys" / "param.sfo"));
    EXPECT_NE(psf.GetString("MAINTITLE").value_or(""), "New title");

    // A write before any read keeps the bytes outside its range.
    ASSERT_EQ(Write("zz", 10), 0);
    // The two bytes replace offsets 10 and 11 of 4096 and the rest must still be 'a'. That holds
    // only if the file is loaded before the first write of a run, because the whole file is
    // replaced.
    const std::string file = ::Test::ReadFile(Memory());
    EXPECT_EQ(file.substr(0, 10), std::string(10, 'a'));
    EXPECT_EQ(file.substr(10, 2), "zz");
    EXPECT_EQ(file.substr(12), std::string(4096 - 12, 'a'));
}

TEST_F(SaveMemoryTest, ParametersAndIconGoThroughSetAndGet) {
    Init();
    ASSERT_EQ(Setup(16), 0);
    SaveDataParam param{};
    std::strcpy(param.title, "Chapter 3");
    param.user_param = 42;
    std::string icon_bytes(100, 'i');
    SaveDataIcon icon{};
    icon.buf = icon_bytes.data();
    icon.buf_size = icon_bytes.size();
    // The data pointer stays null: a set may carry parameters and an icon alone.
    SaveDataMemorySet2 set{};
    set.param = &param;
    set.icon = &icon;
    ASSERT_EQ(sceSaveDataSetSaveDataMemory2(&set), 0);

    SaveDataParam read{};
    // Smaller than the 100 byte icon on purpose. The copy stops at the buffer's 40 bytes, and
    // data_size reports those 40 rather than the icon's full length.
    std::string read_icon(40, '#');
    SaveDataIcon got_icon{};
    got_icon.buf = read_icon.data();
    got_icon.buf_size = read_icon.size();
    SaveDataMemoryGet2 get{};
    get.param = &read;
    get.icon = &got_icon;
    ASSERT_EQ(sceSaveDataGetSaveDataMemory2(&get), 0);
    EXPECT_STREQ(read.title, "Chapter 3");
    EXPECT_EQ(read.user_param, 42u);
    EXPECT_EQ(got_icon.data_size, 40u);
    EXPECT_EQ(read_icon, std::string(40, 'i'));
}

TEST_F(SaveMemoryTest, ASetWritesEveryRecordOfItsCountFromTheSlotFirmware) {
    struct Case {
        std::uint32_t firmware;
        std::uint32_t count;
        std::string expected;
    };
    // The strings with zeros are given their length of six, since a plain literal would end at the
    // first zero. Those zeros are the part of the six declared bytes that no record wrote.
    const Case cases[] = {
        {0x5000001, 3, "aabbcc"},
        {0x5000001, 0, std::string("aa\0\0\0\0", 6)}, // none counts as one
        {0x5000000, 3, std::string("aa\0\0\0\0", 6)}, // older games write one record
    };
    for (const Case& c : cases) {
        // Both the loaded memory and the title's folder must go, or a round would find the bytes
        // of the one before it.
        SaveMemory::Detail::Reset();
        std::filesystem::remove_all(root / Title);
        Init(c.firmware);
        ASSERT_EQ(Setup(6), 0);
        SaveDataMemoryData data[3]{};
        const char* parts[] = {"aa", "bb", "cc"};
        for (int i = 0; i < 3; ++i) {
            data[i].buf = const_cast<char*>(parts[i]);
            data[i].buf_size = 2;
            // The records lie end to end at offsets 0, 2 and 4, so each one that is skipped leaves
            // its own two zeros.
            data[i].offset = 2 * i;
        }
        SaveDataMemorySet2 set{};
        set.data = data;
        set.data_num = c.count;
        ASSERT_EQ(sceSaveDataSetSaveDataMemory2(&set), 0);
        EXPECT_EQ(Read(6, 0), c.expected) << std::hex << c.firmware << " " << c.count;
        ASSERT_EQ(sceSaveDataTerminate(), 0);
    }
}

TEST_F(SaveMemoryTest, SlotsFollowTheFirmware) {
    struct Case {
        std::uint32_t firmware;
        const char* folder;
    };
    // The same slot 12 on both sides of the boundary: the newer firmware gives it a folder of its
    // own, the older one ignores the number and uses the folder of slot 0.
    for (const Case& c : {Case{0x5000001, "sce_sdmemory12"}, Case{0x5000000, "sce_sdmemory"}}) {
        SaveMemory::Detail::Reset();
        std::filesystem::remove_all(root / Title);
        Init(c.firmware);
        ASSERT_EQ(Setup(8, 12), 0);
        ASSERT_EQ(Write("abc", 0, 12), 0);
        // Three bytes written into a memory declared as eight: the file still gets the full
        // declared size, padded with five zeros.
        EXPECT_EQ(::Test::ReadFile(Memory(c.folder)), std::string("abc") + std::string(5, '\0'))
            << c.folder;
        ASSERT_EQ(sceSaveDataTerminate(), 0);
    }
}

TEST_F(SaveMemoryTest, Refusals) {
    Init();
    // Starting and ending the library first records a firmware version, which decides the code for
    // a library that is not initialised.
    ASSERT_EQ(sceSaveDataTerminate(), 0);
    EXPECT_EQ(Setup(16), ORBIS_SAVE_DATA_ERROR_NOT_INITIALIZED);
    Init();
    SaveDataMemorySync sync{};
    // Initialised but without a setup: write, sync and read all answer that the memory is not
    // ready.
    EXPECT_EQ(Write("a", 0), ORBIS_SAVE_DATA_ERROR_MEMORY_NOT_READY);
    EXPECT_EQ(sceSaveDataSyncSaveDataMemory(&sync), ORBIS_SAVE_DATA_ERROR_MEMORY_NOT_READY);
    std::int32_t status = 0;
    Read(1, 0, &status);
    EXPECT_EQ(status, ORBIS_SAVE_DATA_ERROR_MEMORY_NOT_READY);
    EXPECT_EQ(sceSaveDataSetupSaveDataMemory2(nullptr, nullptr), ORBIS_SAVE_DATA_ERROR_PARAMETER);
    EXPECT_EQ(Setup(SaveMemory::MaxMemorySize + 1), ORBIS_SAVE_DATA_ERROR_PARAMETER);

    ASSERT_EQ(Setup(16), 0);
    ASSERT_EQ(Write("keep", 0), 0);
    // The last range shows why the sum alone cannot be checked: 8 plus UINT64_MAX - 4 wraps round
    // to 3, which looks like a small, valid end.
    const struct {
        std::int64_t offset;
        std::uint64_t size;
    } ranges[] = {
        {-1, 4},
        {INT64_MIN, 4},
        {static_cast<std::int64_t>(SaveMemory::MaxMemorySize), 1},
        {8, UINT64_MAX - 4}, // offset + size wraps
    };
    for (const auto& range : ranges) {
        SaveDataMemoryData data{};
        // A single byte stands behind sizes that claim far more, so a refusal has to come before
        // the buffer is touched.
        char byte = 'x';
        data.buf = &byte;
        data.buf_size = range.size;
        data.offset = range.offset;
        SaveDataMemorySet2 set{};
        set.data = &data;
        EXPECT_EQ(sceSaveDataSetSaveDataMemory2(&set), ORBIS_SAVE_DATA_ERROR_PARAMETER)
            << range.offset;
        SaveDataMemoryGet2 get{};
        get.data = &data;
        EXPECT_EQ(sceSaveDataGetSaveDataMemory2(&get), ORBIS_SAVE_DATA_ERROR_PARAMETER)
            << range.offset;
    }
    EXPECT_EQ(::Test::ReadFile(Memory()).substr(0, 4), "keep");

    // The folder mounted as an ordinary save, once the write's backup is done.
    ASSERT_TRUE(::Test::WaitUntil(
        [this] { return !Backup::IsBackupExecutingFor(Folder("sce_sdmemory")); }));
    ASSERT_EQ(Mount("sce_sdmemory", ORBIS_SAVE_DATA_MOUNT_MODE_READ_ONLY), 0);
    // Busy even though this memory was set up earlier in the test: setup does not share the folder
    // with an ordinary mount.
    EXPECT_EQ(Setup(16), ORBIS_SAVE_DATA_ERROR_BUSY);
}

TEST_F(SaveMemoryTest, AFileThatCannotBeWrittenIsRetriedThenShown) {
    Init();
    ASSERT_EQ(Setup(16), 0);
    Read(1, 0); // loaded while it could be
    // A folder in the file's place refuses the rename over it.
    std::filesystem::create_directories(Memory() / "in the way");
    // The call reports success because the failure was handed to the dialog. With no dialog to
    // take it, the same failure comes back as an error, as the next test shows.
    EXPECT_EQ(Write("data", 0), 0);
    // One dialog for the write as a whole, not one for each try.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].starts_with("Failed to persist save memory:\n")) << dialogs[0];
    EXPECT_NE(dialogs[0].find("\nat " + Memory().string()), std::string::npos);
    // The bytes stayed in memory and reach the file with the next sync.
    std::filesystem::remove_all(Memory());
    SaveDataMemorySync sync{};
    // Nothing is written again by the test here, so "data" can only come from the copy the library
    // kept.
    ASSERT_EQ(sceSaveDataSyncSaveDataMemory(&sync), 0);
    EXPECT_EQ(::Test::ReadFile(Memory()).substr(0, 4), "data");
}

TEST_F(SaveMemoryTest, AFileThatCannotBeWrittenNorShownFailsTheCall) {
    // No failure dialog of the test's, and no game picture for the real one.
    SaveMemory::Detail::SetFailureDialog(nullptr);
    // Made once and kept apart from the title's folder, which each round removes.
    const auto pipe = tmp / "elsewhere";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::function<void()> block;
    };
    const Case cases[] = {
        {"a folder", [this] { std::filesystem::create_directories(Memory() / "in the way"); }},
        // A write through the link would replace what it leads to.
        {"a link to a pipe", [&] { std::filesystem::create_symlink(pipe, Memory()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveMemory::Detail::Reset();
        std::filesystem::remove_all(root / Title);
        Init();
        ASSERT_EQ(Setup(16), 0);
        Read(1, 0); // loaded while it could be
        // Must follow the read above. Blocking the path before the memory was loaded would fail
        // the load, which is the case of a later test, and not the write.
        c.block();
        EXPECT_EQ(Write("data", 0), ORBIS_SAVE_DATA_ERROR_INTERNAL);
        SaveDataMemorySync sync{};
        EXPECT_EQ(sceSaveDataSyncSaveDataMemory(&sync), ORBIS_SAVE_DATA_ERROR_INTERNAL);
        EXPECT_TRUE(LoggedContains("Nobody to tell: Failed to persist save memory:"));
        // symlink_status does not follow links, so this looks at the pipe itself and shows that it
        // was neither replaced nor removed.
        EXPECT_EQ(std::filesystem::symlink_status(pipe).type(), std::filesystem::file_type::fifo);
        // Once the file can be written again, so can the bytes.
        std::filesystem::remove_all(Memory());
        // The failed Write returned an error but still kept its bytes, so a sync alone is enough
        // once the path is free.
        ASSERT_EQ(sceSaveDataSyncSaveDataMemory(&sync), 0);
        EXPECT_EQ(::Test::ReadFile(Memory()).substr(0, 4), "data");
        ASSERT_EQ(sceSaveDataTerminate(), 0);
    }
}

TEST_F(SaveMemoryTest, AMemoryThatGrewPastItsDeclaredSizeKeepsEveryByte) {
    Init();
    ASSERT_EQ(Setup(16), 0);
    ASSERT_EQ(Write(std::string(16, 'a') + std::string(16, 'b'), 0), 0);

    SaveMemory::Detail::Reset(); // the next run declares the same 16 bytes
    SaveDataMemorySetupResult result{};
    ASSERT_EQ(Setup(16, 0, &result), 0);
    // The size comes from the file, 32 bytes, not from the 16 declared in this run.
    EXPECT_EQ(result.existed_memory_size, 32u);
    // The first write of the run keeps what lies past the declared size...
    ASSERT_EQ(Write("zz", 0), 0);
    // Two new bytes, 14 left of the first 16, then the 16 beyond the declared size. Saving only
    // the declared size would cut the file to 16.
    EXPECT_EQ(::Test::ReadFile(Memory()), "zz" + std::string(14, 'a') + std::string(16, 'b'));
    // ...and reads reach it.
    EXPECT_EQ(Read(4, 28), "bbbb");
}

TEST_F(SaveMemoryTest, ANonFileWhereTheMemoryBelongsFailsEveryCallAtOnce) {
    SaveMemory::Detail::SetFailureDialog(nullptr);
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"memory.dat is a folder",
         [this] { std::filesystem::create_directories(Memory() / "inside"); }},
        {"memory.dat is a pipe",
         [this] {
             // No setup has run yet in these cases, so the folder has to be made by hand.
             std::filesystem::create_directories(Memory().parent_path());
             ASSERT_EQ(::mkfifo(Memory().c_str(), 0600), 0);
         }},
        // Never a real device: a write through the link would replace it.
        {"memory.dat links to a pipe",
         [this] {
             std::filesystem::create_directories(Memory().parent_path());
             const auto pipe = tmp / "elsewhere";
             // The pipe lies outside the folder removed for each round; one left there would make
             // mkfifo fail.
             std::filesystem::remove(pipe);
             ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
             std::filesystem::create_symlink(pipe, Memory());
         }},
        {"memory.dat is larger than any save memory",
         [this] {
             std::filesystem::create_directories(Memory().parent_path());
             ASSERT_TRUE(::Test::WriteFile(Memory(), "start"));
             // Lengthens the file without writing its bytes, one byte past the largest size a
             // memory may have.
             std::filesystem::resize_file(Memory(), SaveMemory::MaxMemorySize + 1);
         }},
        {"the title's save folder is a file",
         [this] { ASSERT_TRUE(::Test::WriteFile(root / Title, "a file")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SaveMemory::Detail::Reset();
        std::filesystem::remove_all(root / Title);
        Init();
        c.make();
        // In the last case the path runs through a plain file, so the type is not_found both
        // before and after.
        const auto before = std::filesystem::symlink_status(Memory()).type();
        EXPECT_EQ(Setup(16), ORBIS_SAVE_DATA_ERROR_INTERNAL);
        std::int32_t status = 0;
        Read(4, 0, &status);
        // After a failed setup the calls answer with the internal error, not with "not ready" as
        // they do when no setup was tried.
        EXPECT_EQ(status, ORBIS_SAVE_DATA_ERROR_INTERNAL);
        EXPECT_EQ(sceSaveDataGetSaveDataMemory(1, nullptr, 0, 0), ORBIS_SAVE_DATA_ERROR_INTERNAL);
        EXPECT_EQ(Write("data", 0), ORBIS_SAVE_DATA_ERROR_INTERNAL);
        const char byte = 'x';
        EXPECT_EQ(sceSaveDataSetSaveDataMemory(1, &byte, 1, 0), ORBIS_SAVE_DATA_ERROR_INTERNAL);
        SaveDataMemorySync sync{};
        EXPECT_EQ(sceSaveDataSyncSaveDataMemory(&sync), ORBIS_SAVE_DATA_ERROR_INTERNAL);
        // Nothing was put in its place.
        EXPECT_EQ(std::filesystem::symlink_status(Memory()).type(), before);
        EXPECT_FALSE(std::filesystem::exists(Memory().string() + ".new"));
        EXPECT_TRUE(LoggedContains("Nobody to tell: Failed to create or load save memory:"));
        ASSERT_EQ(sceSaveDataTerminate(), 0);
    }
}

TEST_F(SaveMemoryTest, AFailedParameterWriteIsReported) {
    Init();
    ASSERT_EQ(Setup(16), 0);
    const auto param_sfo = Folder("sce_sdmemory") / "sce_sys" / "param.sfo";
    std::filesystem::remove(param_sfo);
    // A folder with something in it stands where the file belongs, so the new parameters cannot
    // take its place.
    std::filesystem::create_directories(param_sfo / "in the way");
    SaveDataParam param{};
    SaveDataMemorySet2 set{};
    set.param = &param;
    // The dialog hook is set here, yet the call still fails: unlike a failed memory write, a
    // failed parameter write goes straight back to the game.
    EXPECT_EQ(sceSaveDataSetSaveDataMemory2(&set), ORBIS_SAVE_DATA_ERROR_INTERNAL);
    EXPECT_TRUE(LoggedContains("Failed to write param.sfo"));
}

TEST_F(SaveMemoryTest, SyncQueuesABackupWithAnEventAndWritesGoWithout) {
    Init();
    ASSERT_EQ(Setup(16), 0);
    ASSERT_EQ(Write("first", 0), 0); // queues a backup without an event
    // Declared outside the wait because PopLastEvent takes the event off the queue; the condition
    // has to keep what it popped.
    std::optional<BackupRequest> event;
    ASSERT_TRUE(::Test::WaitUntil(
        [this] { return std::filesystem::exists(Folder("sce_sdmemory") / "sce_backup"); }));
    // The worker now pauses; stopping it ends the pause, and a new worker takes the sync.
    StopWorker();
    Backup::StartThread();
    SaveDataMemorySync sync{};
    sync.user_id = 1;
    ASSERT_EQ(sceSaveDataSyncSaveDataMemory(&sync), 0);
    ASSERT_TRUE(::Test::WaitUntil([&] { return (event = Backup::PopLastEvent()).has_value(); }));
    EXPECT_EQ(event->origin, SaveDataEventType::SaveDataMemorySync);
    EXPECT_EQ(event->dir_name, "sce_sdmemory");
    EXPECT_EQ(event->result, 0);
    // Two backups ran but only the sync's event was queued, so nothing may follow it.
    EXPECT_FALSE(Backup::PopLastEvent().has_value());
    EXPECT_EQ(::Test::ReadFile(Folder("sce_sdmemory") / "sce_backup" / "memory.dat").substr(0, 5),
              "first");
}

TEST_F(SaveMemoryTest, ADamagedFolderWithAnUnusableBackupKeepsItsMemory) {
    Init();
    ASSERT_EQ(Setup(4), 0);
    ASSERT_EQ(Write("old!", 0), 0);
    ASSERT_TRUE(::Test::WaitUntil(
        [this] { return std::filesystem::exists(Folder("sce_sdmemory") / "sce_backup"); }));
    StopWorker();
    // Written with the worker stopped, so the backup still holds "old!". Reading "new!" later
    // proves that the folder's own memory was used.
    ASSERT_EQ(Write("new!", 0), 0);
    // The backup lost its "param.sfo", and the folder is marked damaged.
    std::filesystem::remove(Folder("sce_sdmemory") / "sce_backup" / "sce_sys" / "param.sfo");
    ASSERT_TRUE(::Test::WriteFile(Folder("sce_sdmemory") / "corrupted", ""));
    SaveMemory::Detail::Reset();
    ASSERT_EQ(Setup(4), 0);
    EXPECT_EQ(Read(4, 0), "new!");
    EXPECT_TRUE(std::filesystem::exists(Folder("sce_sdmemory") / "sce_sys" / "param.sfo"));
}

TEST_F(SaveMemoryTest, ADamagedFolderIsRestoredFromItsBackupAtSetup) {
    Init();
    ASSERT_EQ(Setup(8), 0);
    ASSERT_EQ(Write("good", 0), 0);
    ASSERT_TRUE(::Test::WaitUntil(
        [this] { return std::filesystem::exists(Folder("sce_sdmemory") / "sce_backup"); }));
    // Stopped before the damage is done, or the worker could copy the bad bytes over the good
    // backup.
    StopWorker();
    // A broken write after the backup, and the folder's damage marker.
    ASSERT_TRUE(::Test::WriteFile(Memory(), "bad!bad!"));
    // The save memory's marker lies at the top of its folder; an ordinary mounted save has its
    // marker inside "sce_sys".
    ASSERT_TRUE(::Test::WriteFile(Folder("sce_sdmemory") / "corrupted", ""));
    SaveMemory::Detail::Reset();
    SaveDataMemorySetupResult result{};
    ASSERT_EQ(Setup(8, 0, &result), 0);
    EXPECT_EQ(Read(4, 0), "good");
    EXPECT_FALSE(std::filesystem::exists(Folder("sce_sdmemory") / "corrupted"));
}

} // namespace
} // namespace SaveDataTest
