/*
 * Drives MntPoints and the storage backends beneath it against temporary host folders: a guest
 * path is normalized, matched to a mount, and looked up through stacked layers that are folders or
 * packed archives. The helpers write the files of a layer to disk, run the `zarchive` command when
 * an archive is wanted, and the tests compare what the table opens, lists or reports with the host
 * side. A second group puts links and ".." into a writable mount and checks that nothing outside
 * it is read or changed. The switches for patches and the update folder are global, so the fixture
 * that uses them resets them after each test.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/file_sys/fs.h"
#include "core/file_sys/host_backend.h"
#include "core/file_sys/zar_backend.h"
#include "support/crash_test_support.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace MountFile {

namespace {

namespace fs = std::filesystem;
using Common::FS::FileAccessMode;
using Core::FileSys::MntPoints;

// Path inside a layer -> content; a path ending in '/' is a folder.
using LayerFiles = std::map<std::string, std::string>;

// How the layers of a case lie on disk. The third value mixes both forms in one stack, with a
// folder as base and archives around it.
enum class Storage { Folders, Archives, FolderBaseArchiveSiblings };

// The result becomes part of a test name, where googletest accepts letters, digits and
// underscores.
std::string StorageName(Storage storage) {
    switch (storage) {
    case Storage::Folders:
        return "Folders";
    case Storage::Archives:
        return "Archives";
    case Storage::FolderBaseArchiveSiblings:
        return "FolderBaseArchiveSiblings";
    }
    return "?";
}

// Makes missing parent folders first and reports the write through its result, so the caller can
// assert on it.
bool Put(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    return ::Test::WriteFile(path, content);
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. The folder is made
// before the loop, so an empty map still produces a layer that exists.
void WriteLayerFiles(const fs::path& folder, const LayerFiles& files) {
    fs::create_directories(folder);
    for (const auto& [path, content] : files) {
        if (path.ends_with('/')) {
            fs::create_directories(folder / path);
        } else {
            fs::create_directories((folder / path).parent_path());
            ASSERT_TRUE(Put(folder / path, content));
        }
    }
}

// Success takes both an exit status of 0 and the archive on disk; if the tool cannot be found the
// shell returns another status. The quotes keep a path with spaces in one piece.
bool MountPackZar(const fs::path& folder, const fs::path& archive) {
    const std::string command =
        "zarchive '" + folder.string() + "' '" + archive.string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 && fs::is_regular_file(archive);
}

// Makes `root/name` as a folder, or `root/name.zar` packed from a staging folder.
void MakeLayer(const fs::path& root, const std::string& name, const LayerFiles& files,
               bool archive) {
    if (!archive) {
        WriteLayerFiles(root / name, files);
        return;
    }
    // The staging folder lies under "stage", not beside the archive, so a lookup of `root/name`
    // cannot find the unpacked files in place of the archive.
    const fs::path stage = root / "stage" / name;
    WriteLayerFiles(stage, files);
    // An empty layer gets one empty file, so there is something to pack.
    if (files.empty()) {
        ASSERT_TRUE(Put(stage / "placeholder", ""));
    }
    ASSERT_TRUE(MountPackZar(stage, root / (name + ".zar")));
}

// Keeps a file that cannot be read, which gives nothing, apart from an empty file, which gives an
// empty string.
std::optional<std::string> ReadGuest(const MntPoints& table, std::string_view path) {
    const auto bytes = table.ReadWholeFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string{bytes->begin(), bytes->end()};
}

// What one guest path must answer. The fields are independent: a folder exists without content,
// and a path can have content and be a directory at once when layers disagree about it.
struct LayerExpect {
    const char* path;
    std::optional<std::string> content; // nothing: cannot be opened
    bool exists;
    bool is_directory;
};

// The entries of the table below fill these fields by position, so the two booleans must stay in
// this order: ignore_patch first, update_folder second.
struct LayerCase {
    const char* name;
    // Layer names: "Game" (base), "Game-mods", "Game-UPDATE", "Game-patch", "Elsewhere".
    std::map<std::string, LayerFiles> layers;
    bool ignore_patch = false;
    bool update_folder = false; // UpdateFolder names "Elsewhere"
    std::vector<LayerExpect> expects;
};

// The cases fix the order of the layers: mods, then update, then patch, then base. In ShadowedFile
// eboot.bin is in three layers and the update wins, a.txt comes from mods, and b.txt from the
// patch because the update lacks it. In FolderAboveFile "thing" reads as the file of the base yet
// counts as a directory because of the layer above. Ignoring patches drops update, patch and
// chosen update folder but keeps mods. A chosen update folder replaces both sibling layers.
const LayerCase kLayerCases[] = {
    {"ModsOnlyFile",
     {{"Game", {{"eboot.bin", "base"}}}, {"Game-mods", {{"extra/mod.txt", "mod"}}}},
     false,
     false,
     {{"/app0/extra/mod.txt", "mod", true, false},
      {"/app0/extra", std::nullopt, true, true},
      {"/app0/eboot.bin", "base", true, false},
      {"/app0/missing", std::nullopt, false, false}}},
    {"ShadowedFile",
     {{"Game", {{"eboot.bin", "base"}, {"a.txt", "base-a"}, {"b.txt", "base-b"}}},
      {"Game-UPDATE", {{"eboot.bin", "update"}, {"a.txt", "update-a"}}},
      {"Game-patch", {{"eboot.bin", "patch"}, {"b.txt", "patch-b"}}},
      {"Game-mods", {{"a.txt", "mods-a"}}}},
     false,
     false,
     {{"/app0/eboot.bin", "update", true, false},
      {"/app0/a.txt", "mods-a", true, false},
      {"/app0/b.txt", "patch-b", true, false}}},
    {"FolderAboveFile",
     {{"Game", {{"thing", "base file"}}}, {"Game-UPDATE", {{"thing/inner", "inside"}}}},
     false,
     false,
     {{"/app0/thing", "base file", true, true}, {"/app0/thing/inner", "inside", true, false}}},
    {"IgnoreGamePatch",
     {{"Game", {{"eboot.bin", "base"}}},
      {"Game-UPDATE", {{"eboot.bin", "update"}, {"upd.txt", "u"}}},
      {"Game-patch", {{"pat.txt", "p"}}},
      {"Game-mods", {{"mod.txt", "m"}}}},
     true,
     false,
     {{"/app0/eboot.bin", "base", true, false},
      {"/app0/upd.txt", std::nullopt, false, false},
      {"/app0/pat.txt", std::nullopt, false, false},
      {"/app0/mod.txt", "m", true, false}}},
    {"UpdateFolderReplacesSiblings",
     {{"Game", {{"eboot.bin", "base"}}},
      {"Game-UPDATE", {{"eboot.bin", "sibling update"}}},
      {"Game-patch", {{"pat.txt", "p"}}},
      {"Elsewhere", {{"eboot.bin", "chosen update"}}}},
     false,
     true,
     {{"/app0/eboot.bin", "chosen update", true, false},
      {"/hostapp/eboot.bin", "chosen update", true, false},
      {"/app0/pat.txt", std::nullopt, false, false}}},
    {"IgnoreGamePatchDropsUpdateFolder",
     {{"Game", {{"eboot.bin", "base"}}}, {"Elsewhere", {{"eboot.bin", "chosen update"}}}},
     true,
     true,
     {{"/app0/eboot.bin", "base", true, false}}},
};

class LayeringTest : public ::testing::TestWithParam<std::tuple<Storage, LayerCase>> {
protected:
    // Both settings are globals that outlive the test, so they are put back here, which also runs
    // after a failed assertion. Without this the next case would inherit them.
    void TearDown() override {
        Core::FileSys::ignore_game_patch = false;
        Core::FileSys::UpdateFolder.clear();
    }
    ::Test::TempDir dir;
};

TEST_P(LayeringTest, ResolvesThroughLayers) {
    const auto& [storage, c] = GetParam();
    for (const auto& [name, files] : c.layers) {
        // In the mixed form everything but the base is packed, so one lookup has to cross from
        // archives into a folder.
        const bool archive = storage == Storage::Archives ||
                             (storage == Storage::FolderBaseArchiveSiblings && name != "Game");
        MakeLayer(dir.path(), name, files, archive);
    }
    MntPoints::ignore_game_patch = c.ignore_patch; // the same switch as the free one
    if (c.update_folder) {
        // Set before the mounts, so the choice is in force both when the layers are gathered and
        // when paths are looked up.
        Core::FileSys::UpdateFolder = dir / "Elsewhere";
    }
    MntPoints table;
    // An archive base is named without ".zar": the extension is appended when looking.
    table.Mount(dir / "Game", "/app0", true);
    // The same base under a second guest name, which lets a case check that both names see the
    // same layers.
    table.Mount(dir / "Game", "/hostapp", true);
    for (const auto& e : c.expects) {
        SCOPED_TRACE(e.path);
        EXPECT_EQ(ReadGuest(table, e.path), e.content);
        EXPECT_EQ(table.Exists(e.path), e.exists);
        EXPECT_EQ(table.IsDirectory(e.path), e.is_directory);
        Core::FileSys::StatRecord record;
        EXPECT_EQ(table.StatPath(e.path, record), e.exists);
        // The size is compared for plain files that can be opened. A path that is a folder in one
        // layer and a file in another has content too, but its status describes the folder.
        if (e.exists && !e.is_directory && e.content) {
            EXPECT_EQ(record.size, e.content->size());
        }
    }
}

// Three kinds of storage times six cases make eighteen tests, with names such as
// "Archives_ShadowedFile".
INSTANTIATE_TEST_SUITE_P(Mount, LayeringTest,
                         ::testing::Combine(::testing::Values(Storage::Folders, Storage::Archives,
                                                              Storage::FolderBaseArchiveSiblings),
                                            ::testing::ValuesIn(kLayerCases)),
                         [](const auto& info) {
                             return StorageName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST(NormalizeGuestPath, Table) {
    const std::string max_input = "/" + std::string(254, 'a');
    const std::string long_input = "/" + std::string(255, 'a');
    // This input has 5 + 251 = 256 bytes and would shrink to "/". It is refused all the same, so
    // the limit applies to the path as given and not to the result.
    const std::string long_but_shrinking = "/a/.." + std::string(251, '/');
    // At the root of an absolute path ".." is dropped, so "/.." gives "/". A relative path has no
    // root to stop at, so "a/../.." keeps one "..".
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {"/", "/"},
        {"//", "/"},
        {"/app0//sce_sys/./param.sfo", "/app0/sce_sys/param.sfo"},
        {"/app0/a/../b/", "/app0/b"},
        {"/..", "/"},
        {"/data/../../etc/passwd", "/etc/passwd"},
        {"a/../..", ".."},
        {max_input, max_input},
        {long_input, std::nullopt},
        {long_but_shrinking, std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(Core::FileSys::NormalizeGuestPath(input), expected);
    }
}

TEST(MntPoints, ExistsHonoursThe255ByteLimit) {
    ::Test::TempDir dir;
    MntPoints table;
    table.Mount(dir.path(), "/data", false);
    // "/data/" is 6 bytes; one file makes a 255-byte guest path, the other 256.
    const std::string fits(249, 'f');
    const std::string too_long(250, 'g');
    // Both files really exist on the host, so the refusal of the longer one comes from the length
    // of its guest path and not from a missing file.
    ASSERT_TRUE(Put(dir / fits, "x"));
    ASSERT_TRUE(Put(dir / too_long, "x"));
    EXPECT_TRUE(table.Exists("/data/" + fits));
    EXPECT_FALSE(table.Exists("/data/" + too_long));
    EXPECT_EQ(table.OpenFile("/data/" + too_long, FileAccessMode::Read), nullptr);
    // Nothing is mounted at "/", yet the root exists and is a directory. The empty path, in
    // contrast, does not exist.
    EXPECT_TRUE(table.Exists("/"));
    EXPECT_TRUE(table.IsDirectory("/"));
    EXPECT_FALSE(table.Exists(""));
    EXPECT_FALSE(table.Exists("/nowhere"));
}

TEST(MntPoints, FindMountOwnsWholeComponentsOnly) {
    ::Test::TempDir dir;
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "ten");
    MntPoints table;
    table.Mount(dir / "one", "/savedata1", false);
    // Asked while "/savedata1" is the sole mount: a comparison of bare prefixes would wrongly pick
    // it here.
    EXPECT_EQ(table.FindMount("/savedata10/x"), nullptr);
    // The trailing slash is dropped when the mount is stored, as the owner names below show.
    table.Mount(dir / "ten", "/savedata10/", false);
    const std::pair<const char*, const char*> cases[] = {
        {"/savedata1", "/savedata1"},   {"/savedata1/x", "/savedata1"},
        {"/savedata10", "/savedata10"}, {"/savedata10/x/y", "/savedata10"},
        {"/savedata100", nullptr},      {"/savedata", nullptr},
    };
    for (const auto& [path, owner] : cases) {
        SCOPED_TRACE(path);
        const auto found = table.FindMount(path);
        if (owner == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->mount, owner);
            EXPECT_FALSE(found->read_only);
        }
    }
    // Unmounting takes the same spelling with a trailing slash and leaves the similarly named
    // mount in place.
    table.Unmount("/savedata10/");
    EXPECT_EQ(table.FindMount("/savedata10/x"), nullptr);
    EXPECT_NE(table.FindMount("/savedata1/x"), nullptr);
}

class MountLogTest : public ::Test::LoggedTest {
protected:
    // The base fixture sets up first and the level is lowered afterwards, so that debug messages
    // reach the captured log too.
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
    }
    ::Test::TempDir dir;
};

TEST_F(MountLogTest, WholeFileReadsStopAtTheirBound) {
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "archive" : "folder");
        // Each form gets a root of its own, so the archive pass cannot pick up the plain folder of
        // the first pass.
        const fs::path root = dir / (archive ? "packed" : "plain");
        MakeLayer(root, "Game", {{"sce_sys/pic1.png", std::string(100, 'p')}}, archive);
        if (!archive) {
            // 3 GiB of nothing: read whole it would take that much memory.
            ASSERT_TRUE(::Test::MakeSparseFile(root / "Game/sce_sys/huge.png", 3ull << 30));
        }
        MntPoints table;
        table.Mount(archive ? root / "Game.zar" : root / "Game", "/app0", true);
        // The bound is inclusive: a file of 100 bytes is read with a bound of 100 and refused with
        // 99.
        EXPECT_EQ(table.ReadWholeFile("/app0/sce_sys/pic1.png", 100)->size(), 100u);
        EXPECT_EQ(table.ReadWholeFile("/app0/sce_sys/pic1.png", 99), std::nullopt);
        EXPECT_NE(Logged().find("/app0/sce_sys/pic1.png holds 100 bytes, more than the 99 it may "
                                "have; it is not read"),
                  std::string::npos);
        if (!archive) {
            // Without an explicit bound 67108864 bytes apply, which is 64 MiB. The file has 3 <<
            // 30 = 3221225472 bytes and must be refused by its size before a buffer is made for
            // it.
            EXPECT_EQ(table.ReadWholeFile("/app0/sce_sys/huge.png"), std::nullopt);
            EXPECT_NE(Logged().find("holds 3221225472 bytes, more than the 67108864"),
                      std::string::npos);
        }
        // The same bound is checked on the backend alone, with a path relative to the layer, so it
        // does not depend on the mount table.
        const auto backend =
            Core::FileSys::OpenZarBackend(archive ? root / "Game.zar" : root / "Game");
        ASSERT_NE(backend, nullptr);
        EXPECT_EQ(backend->ReadWholeFile("sce_sys/pic1.png", 99), std::nullopt);
        EXPECT_EQ(backend->ReadWholeFile("sce_sys/pic1.png", 100)->size(), 100u);
    }
}

TEST_F(MountLogTest, NewSameAndReplacedMounts) {
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    const std::string a = Common::FS::PathToUtf8String(dir / "a");
    const std::string b = Common::FS::PathToUtf8String(dir / "b");
    MntPoints table;
    // Four mounts on one point. The first is new and loses its trailing slashes, the second
    // repeats folder and mode and is skipped, the third brings another folder, and the fourth
    // keeps the folder but turns it read-only, which counts as a replacement too.
    table.Mount(dir / "a", "/data//", false);
    table.Mount(dir / "a", "/data", false);
    table.Mount(dir / "b", "/data", false);
    table.Mount(dir / "b", "/data", true);
    const std::string text = Logged();
    EXPECT_NE(text.find("Mounted '" + a + "' -> '/data'"), std::string::npos) << text;
    EXPECT_NE(text.find("Mount point /data already mounted to " + a + ", skipping"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Replacing mount point /data (old: " + a + ", new: " + b + ")"),
              std::string::npos)
        << text;
    // Old and new folder are the same in this message because only the mode differed.
    EXPECT_NE(text.find("Replacing mount point /data (old: " + b + ", new: " + b + ")"),
              std::string::npos)
        << text;
    // The last mount wins in both respects, folder and mode.
    const auto mount = table.FindMount("/data/x");
    ASSERT_NE(mount, nullptr);
    EXPECT_EQ(mount->host_path, dir / "b");
    EXPECT_TRUE(mount->read_only);
}

TEST(MntPointsDeathTest, MountingNothingIsFatal) {
    ::Test::DisableCoreDumps();
    ::Test::TempDir dir;
    MntPoints table;
    // The statement runs in a child process that has to die there. The empty pattern accepts any
    // message.
    EXPECT_DEATH(table.Mount(dir / "absent", "/data", false), "");
}

TEST(MntPoints, OpenModesFollowTheMount) {
    ::Test::TempDir dir;
    ASSERT_TRUE(Put(dir / "game/eboot.bin", "code"));
    fs::create_directories(dir / "data");
    MntPoints table;
    table.Mount(dir / "game", "/app0", true);
    table.Mount(dir / "data", "/data", false);

    // A read-only mount refuses every mode that could write, both for a file that exists and for a
    // new one.
    EXPECT_EQ(table.OpenFile("/app0/eboot.bin", FileAccessMode::ReadWrite), nullptr);
    EXPECT_EQ(table.OpenFile("/app0/new.bin", FileAccessMode::Create), nullptr);
    // A mode without any bit set still opens the file, and the result behaves like one opened for
    // reading.
    const auto zero_mode = table.OpenFile("/app0/eboot.bin", static_cast<FileAccessMode>(0));
    ASSERT_NE(zero_mode, nullptr);
    EXPECT_TRUE(zero_mode->IsReadOnly());
    EXPECT_FALSE(zero_mode->IsWritable());
    EXPECT_EQ(zero_mode->Write("x", 1), -1);
    char buffer[8]{};
    EXPECT_EQ(zero_mode->Read(buffer, sizeof(buffer)), 4);
    // The four bytes of "code" are used up, so the next read reports the end with 0 and not an
    // error.
    EXPECT_EQ(zero_mode->Read(buffer, sizeof(buffer)), 0);

    auto created = table.OpenFile("/data/save.bin", FileAccessMode::Create);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->IsWritable());
    EXPECT_EQ(created->Write("hello", 5), 5);
    // Each write reaches the host file at once.
    EXPECT_EQ(::Test::ReadFile(dir / "data/save.bin"), "hello");
    EXPECT_EQ(created->GetSize(), 5u);
    EXPECT_EQ(created->GetKind(), Core::FileSys::FileKind::Host);
    EXPECT_EQ(created->GetHostPath(), dir / "data/save.bin");
    ASSERT_NE(created->GetIOFile(), nullptr);
    EXPECT_EQ(created->GetIOFile()->GetAccessMode(), FileAccessMode::Create);

    const auto appending = table.OpenFile("/data/save.bin", FileAccessMode::Append);
    ASSERT_NE(appending, nullptr);
    EXPECT_TRUE(appending->IsWriteOnly());
    // A file opened for appending refuses reads with -1, which differs from the 0 given at the end
    // of a file.
    EXPECT_EQ(appending->Read(buffer, 1), -1);
    EXPECT_EQ(appending->Write("!", 1), 1);
    EXPECT_EQ(::Test::ReadFile(dir / "data/save.bin"), "hello!");

    // Reads and writes may alternate on one file.
    const auto both = table.OpenFile("/data/save.bin", FileAccessMode::ReadWrite);
    ASSERT_NE(both, nullptr);
    // All three calls share one position in "hello!": the read takes "h", the write replaces the
    // "e" at offset 1, and the next read starts at offset 2 with "llo!".
    EXPECT_EQ(both->Read(buffer, 1), 1);
    EXPECT_EQ(both->Write("E", 1), 1);
    EXPECT_EQ(both->Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "llo!");
    EXPECT_EQ(::Test::ReadFile(dir / "data/save.bin"), "hEllo!");

    // A folder cannot be opened as a file.
    EXPECT_EQ(table.OpenFile("/data", FileAccessMode::Read), nullptr);
    EXPECT_EQ(table.ReadWholeFile("/data/none"), std::nullopt);
    ASSERT_TRUE(Put(dir / "data/empty", ""));
    // An empty file gives an empty vector, while the missing one above gives nothing.
    EXPECT_EQ(table.ReadAllBytes("/data/empty"), std::vector<std::uint8_t>{});
}

// Short reads come from bytes read ahead; whatever changes the file through this one (a write,
// a truncation through its stream) is seen by the next read, and positions stay exact.
TEST(MntPoints, HostFilesReadAheadAndStayCoherent) {
    ::Test::TempDir dir;
    // The letters repeat every 26 bytes, so a byte read from a wrong offset is very likely to
    // differ from the expected one.
    std::string content(20000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + i % 26);
    }
    ASSERT_TRUE(Put(dir / "data/big.bin", content));
    MntPoints table;
    table.Mount(dir / "data", "/data", false);
    const auto file = table.OpenFile("/data/big.bin", FileAccessMode::ReadWrite);
    ASSERT_NE(file, nullptr);

    char small[4]{};
    ASSERT_EQ(file->Read(small, 3), 3);
    EXPECT_EQ(std::string(small, 3), "abc");
    EXPECT_EQ(file->Tell(), 3);
    // Changed behind the read-ahead by this very file: the next read sees the new bytes.
    ASSERT_EQ(file->Write("XYZ", 3), 3);
    EXPECT_EQ(file->Tell(), 6);
    ASSERT_TRUE(file->Seek(0, 0));
    // Four bytes from the start reach across the border: three old ones and the first new one.
    ASSERT_EQ(file->Read(small, 4), 4);
    EXPECT_EQ(std::string(small, 4), "abcX");
    // A long read goes straight through, from the right place, and ends at the end.
    std::string rest(30000, '\0');
    // The position is 4, so 19996 of the 30000 bytes asked for are left. The first two are the
    // rest of "XYZ", and the last three must match the end of the original.
    EXPECT_EQ(file->Read(rest.data(), rest.size()), 20000 - 4);
    EXPECT_EQ(rest.substr(0, 2), "YZ");
    EXPECT_EQ(rest.substr(20000 - 4 - 3, 3), content.substr(20000 - 3));
    EXPECT_EQ(file->Tell(), 20000);
    EXPECT_EQ(file->Read(small, 1), 0);

    // Seeks from the end and from here; one before the start fails and moves nothing.
    ASSERT_TRUE(file->Seek(-2, 2));
    EXPECT_EQ(file->Tell(), 19998);
    // Cleared first, so the EINVAL seen below was set by this seek.
    errno = 0;
    EXPECT_FALSE(file->Seek(-20000, 1));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(file->Tell(), 19998);

    // Read ahead, then cut through the stream: the next reads see the shorter file.
    ASSERT_TRUE(file->Seek(8, 0));
    ASSERT_EQ(file->Read(small, 2), 2);
    auto* stream = file->GetIOFile();
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->SetSize(12));
    EXPECT_EQ(file->Read(small, 4), 2);
    EXPECT_EQ(std::string(small, 2), content.substr(10, 2));
    EXPECT_EQ(file->GetSize(), 12u);

    // Appending writes land at the end, and the position follows them there.
    const auto appending = table.OpenFile("/data/big.bin", FileAccessMode::ReadAppend);
    ASSERT_NE(appending, nullptr);
    // Reading starts at the beginning in this mode, while the write goes to the end: the position
    // jumps from 2 to 12 + 2 = 14.
    ASSERT_EQ(appending->Read(small, 2), 2);
    EXPECT_EQ(std::string(small, 2), "ab");
    ASSERT_EQ(appending->Write("!?", 2), 2);
    EXPECT_EQ(appending->Tell(), 14);
    // The 14 bytes are "abc", the "XYZ" written earlier, the six original bytes from offset 6 and
    // the two appended ones.
    EXPECT_EQ(::Test::ReadFile(dir / "data/big.bin"), "abcXYZ" + content.substr(6, 6) + "!?");
    ASSERT_TRUE(appending->Seek(12, 0));
    ASSERT_EQ(appending->Read(small, 4), 2);
    EXPECT_EQ(std::string(small, 2), "!?");
}

TEST(MntPoints, ArchiveFilesAreReadOnlyAndSeekable) {
    ::Test::TempDir dir;
    MakeLayer(dir.path(), "Game", {{"data.bin", "0123456789"}}, true);
    MntPoints table;
    table.Mount(dir / "Game.zar", "/app0", true);
    const auto file = table.OpenFile("/app0/data.bin", FileAccessMode::Read);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetKind(), Core::FileSys::FileKind::Archive);
    // A packed file has no host file of its own, so the host path is absent; the backing path
    // names the archive that holds it.
    EXPECT_EQ(file->GetHostPath(), std::nullopt);
    EXPECT_EQ(file->GetBackingPath(), dir / "Game.zar");
    EXPECT_EQ(file->GetIOFile(), nullptr);
    EXPECT_TRUE(file->IsReadOnly());
    EXPECT_FALSE(file->IsWritable());
    EXPECT_FALSE(file->IsWriteOnly());
    EXPECT_EQ(file->Write("x", 1), -1);
    EXPECT_EQ(file->GetSize(), 10u);
    char buffer[4]{};
    // Three before the end of ten bytes is offset 7, so a buffer of four gets just the three bytes
    // "789".
    EXPECT_TRUE(file->Seek(-3, 2));
    EXPECT_EQ(file->Read(buffer, sizeof(buffer)), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(file->Read(buffer, sizeof(buffer)), 0);
    EXPECT_FALSE(file->Seek(-1, 0));
    // A seek to 2 and then one step on from there gives 3, so the refused seek before it left
    // nothing behind that counts.
    EXPECT_TRUE(file->Seek(2, 0));
    EXPECT_TRUE(file->Seek(1, 1));
    EXPECT_EQ(file->Tell(), 3);
    EXPECT_EQ(table.OpenFile("/app0/data.bin", FileAccessMode::ReadWrite), nullptr);
    // The table reports an empty path for a packed file, so a caller that needs a real host file
    // has to check for it.
    EXPECT_EQ(table.GetHostPath("/app0/data.bin"), fs::path{});
}

// Every store's seek lands where this says: a place before the start, one past the signed range
// and an unknown origin are refused, without wrapping round.
TEST(SeekTarget, EachOriginWithinTheSignedRange) {
    constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t offset;
        int whence;
        std::uint64_t current;
        std::uint64_t size;
        std::optional<std::uint64_t> expected;
    };
    // An offset counts from 0, from `current` or from `size` for whence 0, 1 and 2. From 100,
    // going back 100 lands on 0 and is allowed, while 101 is not; three before a size of 10 gives
    // 7. Max is still reachable, but Max + 1 from either origin is refused, and Min checks that a
    // large negative offset does not wrap into a valid place.
    const Case cases[] = {
        {5, 0, 100, 200, 5},
        {-1, 0, 100, 200, std::nullopt},
        {-100, 1, 100, 200, 0},
        {-101, 1, 100, 200, std::nullopt},
        {-3, 2, 100, 10, 7},
        {0, 2, 0, 10, 10},
        {Max, 0, 0, 0, Max},
        {1, 1, Max, 0, std::nullopt},
        {Max, 2, 0, 1, std::nullopt},
        {Min, 1, 100, 0, std::nullopt},
        {Min, 0, 0, 0, std::nullopt},
        {0, 3, 100, 200, std::nullopt},
        {0, -1, 100, 200, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Core::FileSys::SeekTarget(c.offset, c.whence, c.current, c.size), c.expected)
            << c.offset << " from " << c.whence << " (at " << c.current << " of " << c.size << ")";
    }
}

TEST(MntPoints, MapCopiesBetweenHooksAndZeroFillsPastTheEnd) {
    ::Test::TempDir dir;
    MakeLayer(dir.path(), "Host", {{"m.bin", "abcdef"}}, false);
    MakeLayer(dir.path(), "Zar", {{"m.bin", "abcdef"}}, true);
    MntPoints table;
    table.Mount(dir / "Host", "/host", true);
    table.Mount(dir / "Zar", "/zar", true);
    // The same steps run on a host file and on a packed one, so both stores must behave alike.
    for (const char* path : {"/host/m.bin", "/zar/m.bin"}) {
        SCOPED_TRACE(path);
        const auto file = table.OpenFile(path, FileAccessMode::Read);
        ASSERT_NE(file, nullptr);
        std::string calls;
        char buffer[8];
        // The filler makes bytes that Map leaves alone visible.
        std::memset(buffer, 'x', sizeof(buffer));
        Core::FileSys::MapHooks hooks;
        // Runs ahead of the copy and receives the target and the full length of 6, not the 4 bytes
        // the file can provide.
        hooks.before = [&](void* b, std::uint64_t n) {
            EXPECT_EQ(b, buffer);
            EXPECT_EQ(n, 6u);
            calls += "before;";
            return true;
        };
        // Runs after the copy and receives the protection value just as it was passed to Map.
        hooks.after = [&](void*, std::uint64_t, int protection) {
            calls += "after " + std::to_string(protection) + ";";
            return true;
        };
        // Length 6 from offset 2 of "abcdef": four bytes "cdef" come from the file, the two past
        // its end become zero, and the last two bytes of the buffer keep their filler.
        EXPECT_TRUE(file->Map(buffer, 6, 2, 5, hooks));
        EXPECT_EQ(calls, "before;after 5;");
        // Both strings are built with an explicit length, since the zeros in the middle would
        // otherwise end the literal early.
        EXPECT_EQ(std::string(buffer, 8), std::string("cdef\0\0xx", 8));
        // A first hook that returns false makes the whole mapping fail.
        hooks.before = [](void*, std::uint64_t) { return false; };
        EXPECT_FALSE(file->Map(buffer, 6, 0, 5, hooks));
    }
}

TEST(MntPoints, HostPathResolution) {
    ::Test::TempDir dir;
    MakeLayer(dir.path(), "Game", {{"eboot.bin", "base"}, {"base_only", "b"}}, false);
    MakeLayer(dir.path(), "Game-UPDATE", {{"eboot.bin", "update"}}, false);
    fs::create_directories(dir / "data");
    MntPoints table;
    table.Mount(dir / "Game", "/app0", true);
    table.Mount(dir / "data", "/data", false);
    bool read_only = false;
    // The last argument picks the layer: 0 gives the copy in the update folder, 1 the one in the
    // base below it.
    EXPECT_EQ(table.GetHostPath("/app0/eboot.bin", &read_only, 0), dir / "Game-UPDATE/eboot.bin");
    EXPECT_TRUE(read_only);
    EXPECT_EQ(table.GetHostPath("/app0/eboot.bin", nullptr, 1), dir / "Game/eboot.bin");
    EXPECT_EQ(table.GetHostPath("/app0/base_only"), dir / "Game/base_only");
    // No layer has this path, so the answer is the place it would have in the base folder.
    EXPECT_EQ(table.GetHostPath("/app0/not/yet"), dir / "Game/not/yet");
    // A file that does not exist yet still gets its host path in a writable mount, and the flag is
    // set back to false.
    EXPECT_EQ(table.GetHostPath("/data/new.txt", &read_only), dir / "data/new.txt");
    EXPECT_FALSE(read_only);
    // The root belongs to no mount: it has no host path and counts as read-only.
    EXPECT_EQ(table.GetHostPath("/", &read_only), fs::path{});
    EXPECT_TRUE(read_only);
    EXPECT_EQ(table.GetHostPath("/unmounted/x"), fs::path{});
}

TEST(MntPoints, DirectoryListingMergesLayers) {
    ::Test::TempDir dir;
    MakeLayer(dir.path(), "Game", {{"a", "1"}, {"dir/", ""}, {"same", "base"}}, false);
    // "same" is a file in the base and a folder in this packed layer above it, so the listing has
    // to choose one kind.
    MakeLayer(dir.path(), "Game-mods", {{"b", "2"}, {"same/", ""}}, true);
    MntPoints table;
    table.Mount(dir / "Game", "/app0", true);
    const auto listing = table.OpenDirectory("/app0");
    ASSERT_NE(listing, nullptr);
    std::vector<std::pair<std::string, bool>> names;
    Core::FileSys::DirEntry entry;
    while (listing->Next(entry)) {
        names.emplace_back(entry.name, entry.is_folder);
    }
    // Names come sorted and once each, with no entries for the folder itself or its parent. "same"
    // appears as a folder because the upper layer decides.
    const std::vector<std::pair<std::string, bool>> expected{
        {"a", false}, {"b", false}, {"dir", true}, {"same", true}};
    EXPECT_EQ(names, expected);
    // Neither a file nor a missing path opens as a directory.
    EXPECT_EQ(table.OpenDirectory("/app0/a"), nullptr);
    EXPECT_EQ(table.OpenDirectory("/app0/none"), nullptr);
    EXPECT_NE(table.OpenDirectory("/app0/dir"), nullptr);
}

TEST(MntPoints, HooksRunInOrder) {
    ::Test::TempDir dir;
    ASSERT_TRUE(Put(dir / "game/eboot.bin", "code"));
    ASSERT_TRUE(Put(dir / "data/save", "s"));
    MntPoints table;
    table.Mount(dir / "game", "/app0", true);
    table.Mount(dir / "data", "/data", false);
    std::vector<std::string> calls;
    // A hook takes ownership of the file and hands one back; what it returns is what goes on to
    // the next step.
    table.AddGameFileHook([&](std::string_view path, std::unique_ptr<Core::FileSys::IFile> f) {
        calls.push_back("game " + std::string{path});
        return f;
    });
    table.AddOpenOverlayHook([&](std::string_view path, std::unique_ptr<Core::FileSys::IFile> f) {
        // The text records whether a file came in, since this hook is also called when the open
        // found nothing.
        calls.push_back("overlay " + std::string{path} + (f ? " file" : " null"));
        return f;
    });
    // Changes a status record that is already filled: eboot.bin has 4 bytes on disk but is
    // reported with 99.
    table.AddStatOverlayHook([](std::string_view, Core::FileSys::StatRecord& r) { r.size = 99; });

    EXPECT_NE(table.OpenFile("/app0//eboot.bin", FileAccessMode::Read), nullptr);
    EXPECT_NE(table.OpenFile("/data/save", FileAccessMode::Read), nullptr);
    EXPECT_EQ(table.OpenFile("/app0/none", FileAccessMode::Read), nullptr);
    // For /app0 the game hook runs before the overlay, and only when a file was found; a file in
    // /data goes to the overlay alone. Both get the path as the caller wrote it, with the double
    // slash.
    const std::vector<std::string> expected{"game /app0//eboot.bin",
                                            "overlay /app0//eboot.bin file",
                                            "overlay /data/save file", "overlay /app0/none null"};
    EXPECT_EQ(calls, expected);
    Core::FileSys::StatRecord record;
    ASSERT_TRUE(table.StatPath("/app0/eboot.bin", record));
    EXPECT_EQ(record.size, 99u);
    EXPECT_TRUE(record.valid);
    EXPECT_NE(record.inode, 0u);
}

// Outside files that no guest path may reach.
class EscapeTest : public ::testing::Test {
protected:
    // Everything is laid out before the mount is made. "dangling" points to an outside file that
    // does not exist, so creating through it would make that file appear, and "inner_link" leads
    // to a folder of the same mount.
    void SetUp() override {
        ASSERT_TRUE(Put(dir / "secret.txt", "secret"));
        ASSERT_TRUE(Put(dir / "outside/deep.txt", "deep"));
        ASSERT_TRUE(Put(dir / "data/sub/own.txt", "own"));
        fs::create_symlink(dir / "outside", dir / "data/dir_link");
        fs::create_symlink(dir / "secret.txt", dir / "data/file_link");
        fs::create_symlink(dir / "made_outside.txt", dir / "data/dangling");
        fs::create_symlink("sub", dir / "data/inner_link");
        fs::create_symlink("../secret.txt", dir / "data/sub/relative_link");
        table.Mount(dir / "data", "/data", false);
    }
    ::Test::TempDir dir;
    // Declared after the folder, so the table is destroyed before its host files are removed.
    MntPoints table;
};

TEST_F(EscapeTest, DotDotNeverLeavesTheMount) {
    for (const char* path :
         {"/data/../secret.txt", "/data/sub/../../secret.txt", "/data/../../../../secret.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(table.OpenFile(path, FileAccessMode::Read), nullptr);
        EXPECT_EQ(table.GetHostPath(path), fs::path{});
        EXPECT_FALSE(table.Exists(path));
    }
    // The backend is also asked directly, because a path that passes through the table is
    // normalized first. Here ".." and an absolute path arrive unchanged and must still be refused.
    Core::FileSys::HostFsBackend backend{dir / "data", false};
    for (const char* rel : {"../secret.txt", "sub/../../secret.txt", "/etc/passwd"}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(backend.OpenFile(rel, FileAccessMode::Read), nullptr);
        EXPECT_EQ(backend.GetHostPath(rel), std::nullopt);
    }
    // Going up is fine as long as the path stays in the mount.
    EXPECT_EQ(ReadGuest(table, "/data/sub/./../sub/own.txt"), "own");
}

TEST_F(EscapeTest, LinksInWritableMountsStayInside) {
    // Creating counts as much as reading here: opening "file_link" with Create could empty the
    // outside file, and "dangling" could bring a new one into being. The host files are looked at
    // after the loop for that reason.
    const std::pair<const char*, FileAccessMode> refused[] = {
        {"/data/dir_link/deep.txt", FileAccessMode::Read},
        {"/data/dir_link/new.txt", FileAccessMode::Create},
        {"/data/file_link", FileAccessMode::Read},
        {"/data/file_link", FileAccessMode::Create},
        {"/data/dangling", FileAccessMode::Create},
        {"/data/dangling", FileAccessMode::Append},
        {"/data/sub/relative_link", FileAccessMode::ReadWrite},
    };
    for (const auto& [path, mode] : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(table.OpenFile(path, mode), nullptr);
        EXPECT_EQ(table.GetHostPath(path), fs::path{});
    }
    EXPECT_EQ(::Test::ReadFile(dir / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(dir / "outside/new.txt"));
    EXPECT_FALSE(fs::exists(dir / "made_outside.txt"));
    // Links that stay inside keep working.
    EXPECT_EQ(ReadGuest(table, "/data/inner_link/own.txt"), "own");
}

TEST_F(EscapeTest, ReadOnlyMountsFollowTheUsersLinks) {
    // The same folder again, now read-only. Links leading out of it are followed for reading here,
    // but opening the target for writing stays refused.
    table.Mount(dir / "data", "/app0", true);
    EXPECT_EQ(ReadGuest(table, "/app0/dir_link/deep.txt"), "deep");
    EXPECT_EQ(table.OpenFile("/app0/dir_link/deep.txt", FileAccessMode::ReadWrite), nullptr);
}

TEST_F(EscapeTest, OpenBeneathKeepsInsideWithAndWithoutOpenat2) {
    // O_PATH is enough, since the descriptor is used only as the starting point for the lookups.
    const int root = ::open((dir / "data").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    // The expected outcome for one path under each of the two ways to open it.
    struct Case {
        const char* path;
        int flags;
        bool with_openat2;
        bool by_walk; // the walk of old kernels refuses every link
    };
    // An empty path opens the root itself. "inner_link/own.txt" is where the two ways differ:
    // openat2 follows a link that stays inside, the walk does not. "sub/new.txt" is created in the
    // first pass and opened again in the second, which works because O_EXCL is not given.
    const Case cases[] = {
        {"sub/own.txt", O_RDONLY, true, true},
        {"", O_PATH | O_DIRECTORY, true, true},
        {"sub/new.txt", O_WRONLY | O_CREAT, true, true},
        {"inner_link/own.txt", O_RDONLY, true, false},
        {"dir_link/deep.txt", O_RDONLY, false, false},
        {"dir_link/new.txt", O_WRONLY | O_CREAT, false, false},
        {"file_link", O_RDONLY, false, false},
        {"file_link", O_PATH, false, false},
        {"dangling", O_WRONLY | O_CREAT, false, false},
        {"sub/relative_link", O_RDONLY, false, false},
    };
    for (const bool use_openat2 : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string{c.path} + (use_openat2 ? " openat2" : " walk"));
            const int fd =
                Core::FileSys::OpenBeneath(root, c.path, c.flags | O_CLOEXEC, 0600, use_openat2);
            // A failure comes back as a negative number, so its sign is turned for the message and
            // no descriptor is closed for it.
            EXPECT_EQ(fd >= 0, use_openat2 ? c.with_openat2 : c.by_walk) << -fd;
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ::close(root);
    // A refused open could still have left traces, so the host side is checked after both passes.
    EXPECT_EQ(::Test::ReadFile(dir / "secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(dir / "outside/new.txt"));
    EXPECT_FALSE(fs::exists(dir / "made_outside.txt"));
}

TEST_F(EscapeTest, FoldersAreMadeInsideTheMountOnly) {
    // The result is 0 or an errno value, not -1 with errno set.
    EXPECT_EQ(table.MakeDirectory("/data/made"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "data/made"));
    // The trailing slash does not hide that the folder is already there.
    EXPECT_EQ(table.MakeDirectory("/data/made/"), EEXIST);
    // A link that stays inside is followed, so the new folder appears under "sub".
    EXPECT_EQ(table.MakeDirectory("/data/inner_link/made"), 0);
    EXPECT_TRUE(fs::is_directory(dir / "data/sub/made"));
    // These three calls must fail, but which error they give is left open.
    EXPECT_NE(table.MakeDirectory("/data/dir_link/made"), 0);
    EXPECT_NE(table.MakeDirectory("/data/dangling"), 0);
    EXPECT_NE(table.MakeDirectory("/data/../made_above"), 0);
    // Missing parents are not created along the way.
    EXPECT_EQ(table.MakeDirectory("/data/missing/child"), ENOENT);
    EXPECT_EQ(table.MakeDirectory("/nowhere/made"), ENOENT);
    EXPECT_FALSE(fs::exists(dir / "outside/made"));
    EXPECT_FALSE(fs::exists(dir / "made_outside.txt"));
    EXPECT_FALSE(fs::exists(dir / "made_above"));
    // The same host folder as a read-only mount refuses with EROFS and leaves the disk unchanged.
    table.Mount(dir / "data", "/app0", true);
    EXPECT_EQ(table.MakeDirectory("/app0/made2"), EROFS);
    EXPECT_FALSE(fs::exists(dir / "data/made2"));
}

// A host thread keeps swapping a folder of a writable mount with a link that leads out of it,
// while the guest creates files, asks for status and makes folders through that name.
TEST(WritableMount, AFolderSwappedForALinkNeverLeadsOutside) {
    ::Test::TempDir dir;
    fs::create_directories(dir / "data/sub");
    ASSERT_TRUE(Put(dir / "outside/only_outside.txt", "secret"));
    // The target is relative to the folder that holds the link. Both names lie in "data", so the
    // link still leads to "outside" after it has been renamed to "sub".
    fs::create_directory_symlink("../outside", dir / "data/swap");
    MntPoints table;
    table.Mount(dir / "data", "/data", false);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper{[&] {
        const std::string a = (dir / "data/sub").string();
        const std::string b = (dir / "data/swap").string();
        while (!stop) {
            // The exchange is atomic, so "sub" exists at each moment, now as the real folder and
            // now as the link. A check made on one and an open made on the other is just what this
            // test provokes.
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
                ++swaps;
            }
        }
    }};
    int created = 0;
    int seen_outside = 0;
    constexpr int Rounds = 20000;
    for (int i = 0; i < Rounds; ++i) {
        // A null result is expected whenever the link is in place, so successes are counted and
        // failures are not errors.
        if (table.OpenFile("/data/sub/f" + std::to_string(i), FileAccessMode::Create)) {
            ++created;
        }
        Core::FileSys::StatRecord record;
        // The file exists only outside, so one positive answer from any of the three calls means a
        // lookup went through the link.
        if (table.Exists("/data/sub/only_outside.txt") ||
            table.StatPath("/data/sub/only_outside.txt", record) ||
            table.OpenFile("/data/sub/only_outside.txt", FileAccessMode::Read)) {
            ++seen_outside;
        }
        // Just 64 names are used in turn; later rounds mostly meet a folder that is already there,
        // and the result is not needed.
        table.MakeDirectory("/data/sub/d" + std::to_string(i % 64));
    }
    stop = true;
    swapper.join();

    std::vector<std::string> outside;
    for (const auto& entry : fs::directory_iterator(dir / "outside")) {
        outside.push_back(entry.path().filename().string());
    }
    // Any "f" or "d" entry that had been made through the link would turn up in this listing.
    EXPECT_EQ(outside, std::vector<std::string>{"only_outside.txt"});
    EXPECT_EQ(seen_outside, 0);
    // Keeps the test from passing idly: at least one file was created and at least one exchange
    // took place.
    EXPECT_GT(created, 0);
    EXPECT_GT(swaps, 0);
}

TEST(OpenZarBackend, PicksBackendByWhatIsThere) {
    ::Test::TempDir dir;
    MakeLayer(dir.path(), "folder", {{"f", "1"}}, false);
    MakeLayer(dir.path(), "packed", {{"f", "2"}}, true);
    ASSERT_TRUE(Put(dir / "broken.zar", "not an archive at all"));
    ASSERT_TRUE(Put(dir / "plain.txt", "x"));
    const auto folder = Core::FileSys::OpenZarBackend(dir / "folder");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->IsReadOnly());
    EXPECT_EQ(folder->ReadWholeFile("f"), std::vector<std::uint8_t>{'1'});
    // An archive is found under its full name and without the extension, and reports the same root
    // either way.
    for (const fs::path& p : {dir / "packed.zar", dir / "packed"}) {
        const auto archive = Core::FileSys::OpenZarBackend(p);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->GetRoot(), dir / "packed.zar");
        EXPECT_EQ(archive->ReadWholeFile("f"), std::vector<std::uint8_t>{'2'});
        // The empty path stands for the root of the archive, and ".." does not lead back into it.
        EXPECT_TRUE(archive->IsDirectory(""));
        EXPECT_FALSE(archive->Exists("../f"));
    }
    // The name alone is not enough: a ".zar" file with other content is refused, as are a plain
    // file and a missing path.
    EXPECT_EQ(Core::FileSys::OpenZarBackend(dir / "broken.zar"), nullptr);
    EXPECT_EQ(Core::FileSys::OpenZarBackend(dir / "plain.txt"), nullptr);
    EXPECT_EQ(Core::FileSys::OpenZarBackend(dir / "absent"), nullptr);
    // The table's own function finds the archive without its extension too.
    EXPECT_NE(MntPoints::OpenBackend(dir / "packed", true), nullptr);
}

// Index damage that the archive's reader would otherwise follow out of its tables.
TEST(ZArchiveBackend, RefusesDamagedIndexes) {
    ::Test::TempDir dir;
    MakeLayer(dir.path(), "good", {{"d/f", "data"}, {"g", "more"}}, true);
    const std::string original = ::Test::ReadFile(dir / "good.zar");
    ASSERT_GT(original.size(), 144u);
    // Reads eight bytes with the highest first, as the footer stores them.
    const auto be64 = [&](std::size_t pos) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v = (v << 8) | static_cast<std::uint8_t>(original[pos + i]);
        }
        return v;
    };
    const std::size_t footer = original.size() - 144;
    // Where the tree starts is read from the good archive, so the damage below hits the right
    // bytes whatever the packer laid out before it.
    const std::size_t tree = static_cast<std::size_t>(be64(footer + 48));
    // Writes four bytes with the highest first: 1000 becomes 00 00 03 E8. The string must already
    // reach past pos + 3, as it does not grow.
    const auto put32 = [](std::string& s, std::size_t pos, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            s[pos + i] = static_cast<char>(v >> (24 - 8 * i));
        }
    };
    struct Damage {
        const char* name;
        std::function<void(std::string&)> apply;
    };
    // The first three spoil the file as a whole, by its length or its last byte. The others leave
    // length and ending intact and change one number each, so they have to be caught by checks on
    // the index itself.
    const Damage damages[] = {
        {"Truncated", [](std::string& s) { s.resize(s.size() - 1); }},
        {"TooShort", [](std::string& s) { s.resize(100); }},
        {"WrongMagic", [](std::string& s) { s[s.size() - 1] ^= 0x55; }},
        {"TreeSectionPastEnd", [&](std::string& s) { put32(s, footer + 56 + 4, 0x7FFFFFF0u); }},
        {"RootChildrenPastTree", [&](std::string& s) { put32(s, tree + 8, 1000); }},
        {"RootIsAFile", [&](std::string& s) { put32(s, tree, 0xFFFFFFFFu); }},
        {"NameOffsetPastTable", [&](std::string& s) { put32(s, tree + 16, 0x00FFFFFFu); }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        // Each damage starts from a new copy, so the changes do not add up and each must be
        // refused on its own.
        std::string bytes = original;
        damage.apply(bytes);
        ASSERT_TRUE(Put(dir / "bad.zar", bytes));
        EXPECT_EQ(Core::FileSys::ZArchiveBackend::Open(dir / "bad.zar"), nullptr);
    }
    // The untouched bytes under the same name open again, which shows that the refusals came from
    // the damage and not from the name or the way the file was written.
    ASSERT_TRUE(Put(dir / "bad.zar", original));
    EXPECT_NE(Core::FileSys::ZArchiveBackend::Open(dir / "bad.zar"), nullptr);
}

} // namespace

} // namespace MountFile
