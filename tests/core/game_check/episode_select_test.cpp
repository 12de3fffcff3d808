/*
 * Checks that the game's args.txt is rewritten as it is opened, so that the game starts with the
 * Replacement arguments while the file on disk stays as it was. A test writes a file into the host
 * folder, opens it by guest path through MntPoints, and compares what the hook hands back. The
 * hook must be added before the open, since it acts on the file being opened. Most tests fix the
 * patch's state with a function pointer; one goes through the shared port settings and puts them
 * back afterwards.
 */
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/file_sys/fs.h"
#include "core/game_check/episode_select.h"
#include "core/game_check/game_patches.h"
#include "graphics/orvane/settings.h"
#include "support/logged_test.h"
#include "support/memory_file.h"

namespace {

namespace fs = std::filesystem;
using Common::FS::FileAccessMode;
using Core::FileSys::IFile;
using Core::FileSys::MntPoints;
using Orvane::EpisodeSelect::ArgsFile;

// An option with its two arguments, the same shape as what it replaces.
constexpr std::string_view Replacement = "-enter_world LaunchScript free_all_comp";

// These two stand in for the settings query, so a test can fix the patch's state without changing
// settings other tests share.
bool PatchOn() {
    return true;
}
bool PatchOff() {
    return false;
}

// The small chunk makes longer files take several reads, so the file's position has to advance
// correctly between them. A read error (-1) ends the loop just as the end of the file does.
std::string ReadAll(IFile& file) {
    std::string text;
    char chunk[7];
    for (std::int64_t got; (got = file.Read(chunk, sizeof(chunk))) > 0;) {
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

// A game folder mounted as "/app0", its opens passing through the hook with the patch as chosen.
class EpisodeSelectTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        fs::create_directories(game);
        table.Mount(game, "/app0", true);
    }

    // Adds a hook to the fixture's table. A test that needs the other state makes its own
    // MntPoints instead of calling this again.
    void UsePatch(bool (*patch_on)()) {
        table.AddGameFileHook([patch_on](std::string_view path, std::unique_ptr<IFile> file) {
            return Orvane::EpisodeSelectDetail::WrapArgs(path, std::move(file), patch_on);
        });
    }

    // Writes args.txt anew on each call, whichever guest path is then opened. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value, hence the null check at
    // the end.
    std::string Served(std::string_view args, std::string_view guest_path = "/app0/args.txt") {
        EXPECT_TRUE(::Test::WriteFile(game / "args.txt", args));
        const auto file = table.OpenFile(guest_path, FileAccessMode::Read);
        EXPECT_NE(file, nullptr);
        return file ? ReadAll(*file) : std::string{};
    }

    // Built from the base class's tmp, which exists before this member is initialised.
    fs::path game = tmp / "game";
    MntPoints table;
};

TEST_F(EpisodeSelectTest, RewritesTheArguments) {
    UsePatch(&PatchOn);
    const std::string r{Replacement};
    // Spaces, line ends and NULs separate arguments and runs of them collapse to one space, but a
    // tab is part of an argument. Each -enter_world is replaced where it stands along with up to
    // two arguments after it; with none, the replacement goes last. -disable_sce_dbg is dropped,
    // and names match by exact case. Inputs holding a NUL give their length, as the literal would
    // otherwise end there.
    const struct {
        std::string_view args;
        std::string served;
    } cases[] = {
        {"-enter_world A B -x", r + " -x\r\n"},
        {"-disable_sce_dbg -y", "-y " + r + "\r\n"},
        {"-a\r\n  -b   -c\r\n", "-a -b -c " + r + "\r\n"},
        {std::string_view{"-a\0\0-b", 6}, "-a -b " + r + "\r\n"},
        {"-x -enter_world", "-x " + r + "\r\n"},
        {"-enter_world A", r + "\r\n"},
        {"-enter_world A B -enter_world C D -z", r + " " + r + " -z\r\n"},
        // The two arguments after it are dropped whatever they are.
        {"-enter_world -disable_sce_dbg -enter_world -q", r + " -q\r\n"},
        {"-Enter_World A -DISABLE_SCE_DBG", "-Enter_World A -DISABLE_SCE_DBG " + r + "\r\n"},
        {"\t-a\t", "\t-a\t " + r + "\r\n"},
        {"", r + "\r\n"},
        {std::string_view{" \r\n\0 ", 5}, r + "\r\n"},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(Served(one.args), one.served) << '"' << one.args << '"';
    }
    // Comes from the "-disable_sce_dbg -y" case; the logged text leaves out the closing line end.
    EXPECT_NE(LoggedLine("Orvane: Episode Select (All Complete): the game reads args.txt as "
                         "\"-y -enter_world LaunchScript free_all_comp\""),
              "");
}

TEST_F(EpisodeSelectTest, OtherFilesAndThePatchOffAreServedAsTheyAre) {
    // Holds -disable_sce_dbg, a line break and a NUL, all of which a rewrite would change, so
    // equality shows that none took place.
    const std::string dump = std::string{"-enter_world A B\r\n-disable_sce_dbg"} + '\0' + "x";
    ASSERT_TRUE(::Test::WriteFile(game / "ARGS.txt", dump));
    ASSERT_TRUE(::Test::WriteFile(game / "args.txt.bak", dump));
    UsePatch(&PatchOn);
    for (const std::string_view path : {"/app0/ARGS.txt", "/app0/args.txt.bak"}) {
        const auto file = table.OpenFile(path, FileAccessMode::Read);
        ASSERT_NE(file, nullptr) << path;
        // The host kind shows that the hook gave back the file it received, not a copy with equal
        // text.
        EXPECT_EQ(file->GetKind(), Core::FileSys::FileKind::Host) << path;
        EXPECT_EQ(ReadAll(*file), dump) << path;
    }
    // Only the path exactly as the game gave it.
    EXPECT_EQ(Served(dump, "/app0//args.txt"), dump);

    // A separate mount, because the fixture's table already carries the hook with the patch on.
    MntPoints off;
    off.Mount(game, "/app0", true);
    off.AddGameFileHook([](std::string_view path, std::unique_ptr<IFile> file) {
        return Orvane::EpisodeSelectDetail::WrapArgs(path, std::move(file), &PatchOff);
    });
    const auto file = off.OpenFile("/app0/args.txt", FileAccessMode::Read);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(*file), dump);
    EXPECT_FALSE(LoggedContains("the game reads args.txt"));
}

// The installed hook asks the port settings at every open.
TEST_F(EpisodeSelectTest, FollowsTheStoredPatchChoice) {
    // Installed once, before the choice changes, so each later open has to pick up the new value
    // by itself.
    Orvane::EpisodeSelect::InstallFileSystemHook(table);
    const std::string dump = "-enter_world A B -x";
    const Orvane::Settings::Values before = Orvane::Settings::Get();
    for (const bool chosen : {true, false}) {
        Orvane::Settings::Change([&](Orvane::Settings::Values& v) {
            v.extras[std::string{Orvane::EpisodeSelect::PatchName}] = chosen;
        });
        // The expected text follows the patch query rather than `chosen`, so the test holds even
        // where the two differ.
        const bool on = Orvane::GamePatches::IsPatchWanted(Orvane::EpisodeSelect::PatchName, "",
                                                           false);
        EXPECT_EQ(Served(dump), on ? std::string{Replacement} + " -x\r\n" : dump) << chosen;
    }
    // Settings are shared by the whole process; without this the choice would leak into later
    // tests.
    Orvane::Settings::Change([&](Orvane::Settings::Values& v) { v = before; });
    EXPECT_EQ(Served(dump), dump);
}

TEST_F(EpisodeSelectTest, ArgsFileAnswers) {
    ASSERT_TRUE(::Test::WriteFile(game / "args.txt", std::string(100, 'x')));
    UsePatch(&PatchOn);
    const auto file = table.OpenFile("/app0/args.txt", FileAccessMode::Read);
    ASSERT_NE(file, nullptr);
    // 100 + 1 + 39 + 2 = 142 bytes, which is the size the game must see instead of the 100 on
    // disk.
    const std::string text = std::string(100, 'x') + " " + std::string{Replacement} + "\r\n";
    ASSERT_EQ(file->GetSize(), text.size());

    char buffer[200] = {};
    EXPECT_EQ(file->Read(buffer, 10), 10);
    EXPECT_EQ(file->Tell(), 10);
    // From position 10 these aim at -1, at -1 again, and past the largest 64-bit value. Each must
    // fail and leave the position at 10.
    EXPECT_FALSE(file->Seek(-1, 0));
    EXPECT_FALSE(file->Seek(-11, 1));
    EXPECT_FALSE(file->Seek(std::numeric_limits<std::int64_t>::max(), 1));
    EXPECT_EQ(file->Tell(), 10);
    ASSERT_TRUE(file->Seek(-2, 2));
    EXPECT_EQ(file->Read(buffer, sizeof(buffer)), 2);
    EXPECT_EQ(std::string_view(buffer, 2), "\r\n");
    EXPECT_EQ(file->Read(buffer, sizeof(buffer)), 0);
    // Seeking past the end is allowed and reads nothing. The position really stays at 1000, or
    // going back by 1000 would not land on 0.
    ASSERT_TRUE(file->Seek(1000, 0));
    EXPECT_EQ(file->Read(buffer, sizeof(buffer)), 0);
    ASSERT_TRUE(file->Seek(-1000, 1));
    EXPECT_EQ(file->Tell(), 0);
    EXPECT_EQ(file->Write("a", 1), -1);

    Core::FileSys::StatRecord record;
    ASSERT_TRUE(file->Stat(record));
    // The size is that of the rewritten text, while the inode is still the host file's, cut to 32
    // bits.
    EXPECT_EQ(record.size, text.size());
    struct stat host {};
    ASSERT_EQ(::stat((game / "args.txt").c_str(), &host), 0);
    EXPECT_EQ(record.inode, static_cast<std::uint32_t>(host.st_ino));

    EXPECT_TRUE(file->Commit());
    EXPECT_TRUE(file->IsOpen());
    EXPECT_EQ(file->GetHostPath(), std::nullopt);
    // The same folder without the hook, to learn which backing path the unwrapped file reports.
    MntPoints plain;
    plain.Mount(game, "/app0", true);
    const auto dump = plain.OpenFile("/app0/args.txt", FileAccessMode::Read);
    ASSERT_NE(dump, nullptr);
    ASSERT_NE(dump->GetBackingPath(), std::nullopt);
    EXPECT_EQ(file->GetBackingPath(), dump->GetBackingPath());
    EXPECT_EQ(file->GetIOFile(), nullptr);
    EXPECT_EQ(static_cast<int>(file->GetKind()), 2);
    EXPECT_TRUE(file->IsReadOnly());
    EXPECT_FALSE(file->IsWritable());
    EXPECT_FALSE(file->IsWriteOnly());

    // Mapped as a host file is: the bytes from the offset, zeros past the end, between the hooks.
    std::vector<std::string> calls;
    // The hooks record their calls, so the test can check their order, the length given and the
    // protection passed on.
    const Core::FileSys::MapHooks hooks{
        .before = [&](void*, std::uint64_t n) { calls.push_back("before " + std::to_string(n));
                                                return true; },
        .after = [&](void*, std::uint64_t n, int protection) {
            calls.push_back("after " + std::to_string(n) + " " + std::to_string(protection));
            return true;
        }};
    // Filled with '?' so that the zeros past the end must really be written.
    std::vector<char> mapped(64, '?');
    // Offset 138 of 142 leaves 4 bytes of text, so the other 60 must be zeros.
    ASSERT_TRUE(file->Map(mapped.data(), mapped.size(), text.size() - 4, 5, hooks));
    EXPECT_EQ(std::string(mapped.data(), 4), text.substr(text.size() - 4));
    EXPECT_EQ(std::string(mapped.begin() + 4, mapped.end()), std::string(60, '\0'));
    EXPECT_EQ(calls, (std::vector<std::string>{"before 64", "after 64 5"}));
    // An offset far past the end is no error: the whole range becomes zeros, including the 4 bytes
    // the last call left. Empty hooks are accepted too.
    ASSERT_TRUE(file->Map(mapped.data(), mapped.size(), 1u << 30, 5, {}));
    EXPECT_EQ(std::string(mapped.begin(), mapped.end()), std::string(64, '\0'));
    // When the first hook refuses, the mapping fails. None of these calls moves the read position.
    const Core::FileSys::MapHooks refused{.before = [](void*, std::uint64_t) { return false; }, .after = {}};
    EXPECT_FALSE(file->Map(mapped.data(), mapped.size(), 0, 5, refused));
    EXPECT_EQ(file->Tell(), 0);
}

// A file larger than any argument list, or one that cannot be read whole, reaches the game
// unchanged and from its start.
TEST_F(EpisodeSelectTest, FilesNotReadWholeAreServedAsTheyAre) {
    UsePatch(&PatchOn);
    // The limit is inclusive: a file of exactly this many bytes is still rewritten, and one more
    // byte is too many.
    const std::string limit(Orvane::EpisodeSelect::MaxArgsBytes, 'a');
    // Compared as a whole so a failure does not print a mebibyte.
    EXPECT_TRUE(Served(limit) == limit + " " + std::string{Replacement} + "\r\n");
    EXPECT_FALSE(LoggedContains("could not read"));

    const std::string over = limit + "b";
    EXPECT_TRUE(Served(over) == over);
    EXPECT_NE(LoggedLine("Orvane: Episode Select (All Complete) could not read the dump's args.txt"),
              "");

    // Says it holds more than it gives.
    class ShortFile : public ::Test::MemoryFile {
    public:
        using MemoryFile::MemoryFile;
        // Claims 6 bytes where reads yield 5, which makes the file look cut short.
        std::uint64_t GetSize() override {
            return MemoryFile::GetSize() + 1;
        }
    };
    auto wrapped = Orvane::EpisodeSelectDetail::WrapArgs(
        "/app0/args.txt", std::make_unique<ShortFile>(std::string{"-a -b"}), &PatchOn);
    ASSERT_NE(wrapped, nullptr);
    // The attempt to read it has moved the position, so it must be set back or the game would miss
    // the start.
    EXPECT_EQ(wrapped->Tell(), 0);
    EXPECT_EQ(ReadAll(*wrapped), "-a -b");
}

// The layer opens without blocking and only regular files: a pipe in the dump's place is never
// handed to the rewrite, which would wait on it.
TEST_F(EpisodeSelectTest, OnlyRegularFilesAreRead) {
    UsePatch(&PatchOn);
    ASSERT_EQ(::mkfifo((game / "args.txt").c_str(), 0600), 0);
    // The open itself gives null, and the hook must add no log line of its own for it.
    EXPECT_EQ(table.OpenFile("/app0/args.txt", FileAccessMode::Read), nullptr);
    EXPECT_FALSE(LoggedContains("args.txt"));
}

} // namespace
