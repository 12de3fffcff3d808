/*
 * Checks PSF as reader, writer and editor of parameter files. Sfo assembles files by hand, so that
 * reading is tested apart from the class's own Encode, and single fields of its output are then
 * patched to get malformed input. The PsfLogged tests go through real files in a temporary folder:
 * they add entries, encode, read back through a path or a guest file, and look for log lines. A
 * rule that runs through the failure tests is that a refused open returns false and leaves the
 * entries already held untouched; an empty file instead ends the process.
 */
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/file_format/psf.h"
#include "core/file_sys/host_backend.h"
#include "core/file_sys/logged_test.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace PsfFile {

namespace {

using Bytes = std::vector<std::uint8_t>;

// One index entry with its value. `value` must not be longer than `max_len`, because Sfo reserves
// just `max_len` bytes for it and a longer one would run into the next slot or past the buffer.
struct TestEntry {
    std::string key;
    std::uint16_t format;
    Bytes value;
    std::uint32_t max_len;
};

// Copies the number in the host's byte order, which is the little-endian order of the file on x86.
// The target bytes must already exist.
void Put16(Bytes& out, std::size_t at, std::uint16_t v) {
    std::memcpy(out.data() + at, &v, 2);
}
void Put32(Bytes& out, std::size_t at, std::uint32_t v) {
    std::memcpy(out.data() + at, &v, 4);
}

// A parameter file in the console's layout: header, index, key table, data table.
Bytes Sfo(const std::vector<TestEntry>& entries) {
    std::string keys;
    std::vector<std::uint16_t> key_offsets;
    for (const auto& entry : entries) {
        // The offset is the table's size before the key is added. It has 16 bits, so the keys must
        // stay below 64 KiB in total.
        key_offsets.push_back(static_cast<std::uint16_t>(keys.size()));
        keys += entry.key;
        keys.push_back('\0');
    }
    // The data table starts right after the keys, and this padding keeps it on a multiple of 4:
    // the lone key "N" and its NUL take 2 bytes and get 2 more.
    while (keys.size() % 4 != 0) {
        keys.push_back('\0');
    }
    const std::size_t key_table = 0x14 + 0x10 * entries.size();
    const std::size_t data_table = key_table + keys.size();
    std::size_t data_size = 0;
    for (const auto& entry : entries) {
        data_size += entry.max_len;
    }
    // Sized in full and zeroed first, so the writes below need no resizing and the unused end of
    // each value slot reads as zeros.
    Bytes out(data_table + data_size);
    const std::uint8_t magic[] = {0, 'P', 'S', 'F'};
    std::memcpy(out.data(), magic, 4);
    Put32(out, 4, 0x101);
    Put32(out, 8, static_cast<std::uint32_t>(key_table));
    Put32(out, 12, static_cast<std::uint32_t>(data_table));
    Put32(out, 16, static_cast<std::uint32_t>(entries.size()));
    std::memcpy(out.data() + key_table, keys.data(), keys.size());
    std::size_t value_offset = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 0x14 + 0x10 * i;
        Put16(out, at, key_offsets[i]);
        Put16(out, at + 2, entries[i].format);
        // The index holds both the length in use and the slot size: "01.11" with its NUL uses 6
        // bytes of a slot of 8.
        Put32(out, at + 4, static_cast<std::uint32_t>(entries[i].value.size()));
        Put32(out, at + 8, entries[i].max_len);
        Put32(out, at + 12, static_cast<std::uint32_t>(value_offset));
        std::memcpy(out.data() + data_table + value_offset, entries[i].value.data(),
                    entries[i].value.size());
        // Advances by the slot size and not by the length in use, which is what makes the value
        // offsets match the space reserved in `data_size`.
        value_offset += entries[i].max_len;
    }
    return out;
}

Bytes TextValue(std::string_view text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

TEST(Psf, TextEntriesOnly) {
    PSF psf;
    ASSERT_TRUE(psf.Open(Sfo({
        {"APP_TYPE", 0x0404, {1, 0, 0, 0}, 4},
        {"APP_VER", 0x0204, TextValue("01.11"), 8},
        {"BLOB", 0x0004, {'a', 'b'}, 4},
        {"TITLE", 0x0204, TextValue("Quillon"), 128},
    })));
    EXPECT_EQ(psf.GetString("APP_VER"), "01.11");
    EXPECT_EQ(psf.GetString("TITLE"), "Quillon");
    // GetString answers for format 0x0204 alone; an integer (0x0404) or a binary (0x0004) under
    // the right key counts as no text, just like a missing key or one in another case.
    EXPECT_EQ(psf.GetString("APP_TYPE"), std::nullopt); // another format
    EXPECT_EQ(psf.GetString("BLOB"), std::nullopt);
    EXPECT_EQ(psf.GetString("VERSION"), std::nullopt);
    EXPECT_EQ(psf.GetString("app_ver"), std::nullopt);
}

TEST(Psf, MalformedDataIsRefusedAndKeepsTheOldEntries) {
    PSF psf;
    const Bytes good = Sfo({{"APP_VER", 0x0204, TextValue("01.11"), 8}});
    ASSERT_TRUE(psf.Open(good));

    std::vector<std::pair<const char*, Bytes>> bad;
    bad.emplace_back("empty", Bytes{});
    // 0x10 bytes end inside the 0x14-byte header.
    bad.emplace_back("short", Bytes(good.begin(), good.begin() + 0x10));
    Bytes magic = good;
    magic[1] = 'X';
    bad.emplace_back("magic", magic);
    Bytes version = good;
    Put32(version, 4, 0x102);
    bad.emplace_back("version", version);
    Bytes count = good;
    // 1000 index entries would need 16000 bytes after the header, far more than the file has.
    Put32(count, 16, 1000);
    bad.emplace_back("count", count);
    Bytes value = good;
    Put32(value, 0x14 + 12, 0x1000);
    bad.emplace_back("value offset", value);
    Bytes used = good;
    Put32(used, 0x14 + 4, 9); // longer than its maximum
    bad.emplace_back("used length", used);
    Bytes key = good;
    Put16(key, 0x14, 0xFFFF);
    bad.emplace_back("key offset", key);
    // An integer with a used length of 2 instead of 4, although its slot has the full 4 bytes.
    Bytes integer = Sfo({{"N", 0x0404, {1, 0}, 4}});
    bad.emplace_back("short integer", integer);
    bad.emplace_back("unknown format", Sfo({{"APP_VER", 0x0104, TextValue("01.11"), 8}}));
    Bytes max_len = good;
    // Added to the value's position in 32 bits, this length would wrap round and seem to fit.
    Put32(max_len, 0x14 + 8, 0xFFFFFFFF); // value would reach past the end
    bad.emplace_back("maximum length", max_len);
    // 8 entries all claiming the same 64 value bytes.
    std::vector<TestEntry> same(8, {"K", 0x0204, TextValue("v"), 64});
    Bytes shared = Sfo(same);
    for (std::size_t i = 0; i < same.size(); ++i) {
        // Offset 12 of each index entry is its value offset. With all of them at 0 and seven slots
        // cut off below, each entry taken alone lies within the file, but together they claim 8 *
        // 64 = 512 bytes of a 64-byte table.
        Put32(shared, 0x14 + 0x10 * i + 12, 0);
    }
    shared.resize(shared.size() - 64 * 7);
    bad.emplace_back("shared values", shared);

    // The same object goes through all cases, so the text from the first Open has to survive the
    // whole series of refusals.
    for (const auto& [name, data] : bad) {
        EXPECT_FALSE(psf.Open(data)) << name;
        EXPECT_EQ(psf.GetString("APP_VER"), "01.11") << name;
    }
}

TEST(Psf, TextWithoutTerminatorEndsAtItsLength) {
    PSF psf;
    // "K" uses 3 of its 4 bytes, none of them a NUL, so the length alone ends the text. "L" has a
    // used length of 0 and reads as an empty text, which differs from the nullopt of a missing
    // key.
    ASSERT_TRUE(psf.Open(Sfo({{"K", 0x0204, {'a', 'b', 'c'}, 4}, {"L", 0x0204, {}, 4}})));
    EXPECT_EQ(psf.GetString("K"), "abc");
    EXPECT_EQ(psf.GetString("L"), "");
}

TEST(Psf, ReadsTheSampleParameterFile) {
    const auto fixtures = ::Test::FixturesDir();
    if (!fixtures) {
        GTEST_SKIP() << "no fixtures folder";
    }
    const std::string text = ::Test::ReadFile(*fixtures / "homebrew-2048/sce_sys/param.sfo");
    ASSERT_EQ(text.size(), 504u);
    PSF psf;
    ASSERT_TRUE(psf.Open(Bytes(text.begin(), text.end())));
    EXPECT_EQ(psf.GetString("APP_VER"), "1.00");
    EXPECT_EQ(psf.GetString("TITLE_ID"), "SKID02048");
    EXPECT_EQ(psf.GetString("CONTENT_ID"), "IV0000-SKID02048_00-GAME204800000000");
    EXPECT_EQ(psf.GetString("APP_TYPE"), std::nullopt);
}

TEST(Psf, OneInstanceForTheProcessAndMovesLeaveTheSourceEmpty) {
    PSF* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        // `slot` refers to an element of `seen`, so each thread writes a pointer of its own and no
        // lock is needed. The joins below must come before `seen` is read.
        threads.emplace_back([&slot] { slot = &PSF::Instance(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (PSF* instance : seen) {
        EXPECT_EQ(instance, &PSF::Instance());
    }

    PSF source;
    ASSERT_TRUE(source.Open(Sfo({{"APP_VER", 0x0204, TextValue("01.11"), 8}})));
    // The copy is taken before the move, so its text also shows that emptying the source does not
    // reach into copies.
    PSF copy = source;
    PSF moved = std::move(source);
    EXPECT_EQ(copy.GetString("APP_VER"), "01.11");
    EXPECT_EQ(moved.GetString("APP_VER"), "01.11");
    EXPECT_EQ(source.GetString("APP_VER"), std::nullopt); // NOLINT(bugprone-use-after-move)
}

using PsfLogged = FsTest::LoggedTest;

// Returns the keys in stored order, which lets tests compare the order as well as the content.
std::vector<std::string> Keys(const PSF& psf) {
    std::vector<std::string> keys;
    for (const auto& entry : psf.GetEntries()) {
        keys.push_back(entry.key);
    }
    return keys;
}

TEST_F(PsfLogged, WrittenFileReadsBackInInsertionOrder) {
    PSF psf;
    EXPECT_EQ(psf.GetLastWrite().time_since_epoch().count(), 0);
    psf.AddString("TITLE", "Quillon");
    psf.AddInteger("APP_TYPE", 0xFFFFFFFF);
    psf.AddBinary("BLOB", Bytes{1, 2, 3});
    // The 64-bit overload stores the number as 8 bytes, lowest first, which is why it reads back
    // below as 8, 7 and so on down to 1.
    psf.AddBinary("SAVEDATA_BLOCKS", std::uint64_t{0x0102030405060708});
    psf.AddString("LONG_KEY_WITH_NO_KNOWN_MAXIMUM", std::string(130, 'x'));
    psf.AddString("EMPTY", "");

    const auto file = tmp / "param.sfo";
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(psf.Encode(file));
    // The second of slack allows for a recorded time that is coarser than the clock behind
    // `before`.
    EXPECT_GE(psf.GetLastWrite(), before - std::chrono::seconds(1));

    PSF read;
    ASSERT_TRUE(read.OpenFromFile(file));
    EXPECT_EQ(Keys(read), Keys(psf));
    EXPECT_EQ(read.GetString("TITLE"), "Quillon");
    EXPECT_EQ(read.GetInteger("APP_TYPE"), 0xFFFFFFFFu);
    ASSERT_TRUE(read.GetBinary("BLOB"));
    EXPECT_EQ(Bytes(read.GetBinary("BLOB")->begin(), read.GetBinary("BLOB")->end()),
              (Bytes{1, 2, 3}));
    ASSERT_TRUE(read.GetBinary("SAVEDATA_BLOCKS"));
    EXPECT_EQ(
        Bytes(read.GetBinary("SAVEDATA_BLOCKS")->begin(), read.GetBinary("SAVEDATA_BLOCKS")->end()),
        (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(read.GetString("LONG_KEY_WITH_NO_KNOWN_MAXIMUM"), std::string(130, 'x'));
    EXPECT_EQ(read.GetString("EMPTY"), "");
    // The file's own time, not the reading time.
    const auto written = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(file));
    // Both sides are cast to nanoseconds because the two clocks may count in different ticks.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(
                  read.GetLastWrite().time_since_epoch()),
              std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()));
    // Maximum lengths: the console's for known keys, else rounded up to 4 with the NUL.
    for (const auto& entry : read.GetEntries()) {
        if (entry.key == "TITLE") {
            EXPECT_EQ(entry.max_len, 128u);
        } else if (entry.key == "LONG_KEY_WITH_NO_KNOWN_MAXIMUM") {
            // 130 characters and the NUL make 131 bytes, rounded up to 132.
            EXPECT_EQ(entry.max_len, 132u);
        }
    }
}

TEST_F(PsfLogged, ExistingKeysChangeOnlyWithTheReplaceFlag) {
    PSF psf;
    psf.AddString("A", "one");
    psf.AddInteger("B", 1);
    psf.AddBinary("C", Bytes{1});

    // Without the flag these calls change nothing and each leaves a log line; the first values
    // must still be there.
    psf.AddString("A", "two");
    psf.AddInteger("B", 2);
    psf.AddBinary("C", Bytes{2});
    EXPECT_EQ(psf.GetString("A"), "one");
    EXPECT_EQ(psf.GetInteger("B"), 1u);
    EXPECT_EQ((*psf.GetBinary("C"))[0], 1);
    EXPECT_TRUE(LoggedContains("PSF: Tried to add string key that already exists: A"));
    EXPECT_TRUE(LoggedContains("PSF: Tried to add integer key that already exists: B"));
    EXPECT_TRUE(LoggedContains("PSF: Tried to add binary key that already exists: C"));

    psf.AddString("A", "a much longer value than before", true);
    // Replacing keeps the entry's position but takes over the new format, so "C" turns from binary
    // to integer and GetBinary no longer finds it. For a key that does not exist yet, as "D"
    // below, the flag makes no difference and the entry is appended.
    psf.AddInteger("C", 7, true); // another format, same place
    psf.AddString("D", "new", true);
    EXPECT_EQ(Keys(psf), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(psf.GetString("A"), "a much longer value than before");
    EXPECT_EQ(psf.GetInteger("C"), 7u);
    EXPECT_EQ(psf.GetBinary("C"), std::nullopt);
    EXPECT_EQ(psf.GetString("B"), std::nullopt);

    // The grown value survives the byte form.
    PSF copy;
    // "one" and its NUL need 4 bytes, the new text needs 32. Were the maximum left at the old
    // size, Open would refuse the data, as it does any length above its maximum.
    ASSERT_TRUE(copy.Open(psf.Encode()));
    EXPECT_EQ(copy.GetString("A"), "a much longer value than before");
    EXPECT_EQ(copy.GetInteger("C"), 7u);
}

TEST(Psf, SampleFileEncodesToTheSameBytes) {
    const auto fixtures = ::Test::FixturesDir();
    if (!fixtures) {
        GTEST_SKIP() << "no fixtures folder";
    }
    const auto path = *fixtures / "homebrew-2048/sce_sys/param.sfo";
    const std::string text = ::Test::ReadFile(path);
    PSF psf;
    ASSERT_TRUE(psf.OpenFromFile(path));
    EXPECT_EQ(psf.GetInteger("APP_TYPE"), 1u);
    EXPECT_EQ(psf.GetString("TITLE"), "2048 Game");
    // Equality of all bytes covers what the getters do not show: the entry order, the maximum
    // lengths and the padding.
    EXPECT_EQ(psf.Encode(), Bytes(text.begin(), text.end()));
}

TEST_F(PsfLogged, FileFailures) {
    PSF psf;
    psf.AddString("KEEP", "me");
    EXPECT_FALSE(psf.OpenFromFile(tmp / "missing.sfo"));
    ASSERT_TRUE(::Test::WriteFile(tmp / "bad.sfo", "not a parameter file at all"));
    EXPECT_FALSE(psf.OpenFromFile(tmp / "bad.sfo"));
    // Neither a pipe (read, it would wait for a writer) nor 3 GiB of nothing is read.
    ASSERT_TRUE(::Test::MakeFifo(tmp / "pipe.sfo"));
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn(
        {tmp / "pipe.sfo"}, [&] { EXPECT_FALSE(psf.OpenFromFile(tmp / "pipe.sfo")); }));
    ASSERT_TRUE(::Test::MakeSparseFile(tmp / "huge.sfo", 3ull << 30));
    EXPECT_FALSE(psf.OpenFromFile(tmp / "huge.sfo"));
    EXPECT_TRUE(LoggedContains("PSF: could not read " + (tmp / "huge.sfo").string() +
                               ": 3221225472 bytes, more than 1048576"));
    // The entry added at the start has outlived each failed open above.
    EXPECT_EQ(psf.GetString("KEEP"), "me");
    EXPECT_FALSE(psf.OpenFromIFile(nullptr));

    // Keys beyond the 16-bit key offsets cannot be written.
    PSF huge;
    // Each key takes 252 to 254 bytes with its NUL. Key 259 would start at offset 65676, the first
    // one past 65535, and Encode returns no bytes instead of a cut offset.
    for (int i = 0; i < 300; ++i) {
        huge.AddInteger(std::to_string(i) + std::string(250, 'k'), 1);
    }
    EXPECT_TRUE(huge.Encode().empty());
    EXPECT_FALSE(huge.Encode(tmp / "huge.sfo"));

    // A folder in the way of the output.
    std::filesystem::create_directory(tmp / "dir.sfo");
    EXPECT_FALSE(psf.Encode(tmp / "dir.sfo"));
}

TEST_F(PsfLogged, ReadsThroughAGuestFile) {
    PSF source;
    source.AddString("TITLE_ID", "CUSA00001");
    ASSERT_TRUE(source.Encode(tmp / "param.sfo"));
    ASSERT_TRUE(::Test::WriteFile(tmp / "junk.sfo", "junk"));
    Core::FileSys::HostFsBackend backend(tmp.path(), true);

    PSF psf;
    EXPECT_TRUE(psf.OpenFromIFile(backend.OpenFile("param.sfo", Common::FS::FileAccessMode::Read)));
    EXPECT_EQ(psf.GetString("TITLE_ID"), "CUSA00001");
    // A refusal on this path keeps the previous entries too, as the next check shows.
    EXPECT_FALSE(psf.OpenFromIFile(backend.OpenFile("junk.sfo", Common::FS::FileAccessMode::Read)));
    EXPECT_EQ(psf.GetString("TITLE_ID"), "CUSA00001");

    // One byte over the bound, or 3 GiB of nothing: refused by its size before anything is read
    // or allocated for it.
    for (const std::uint64_t size : {PSF::MaxFileBytes + 1, std::uint64_t{3} << 30}) {
        ASSERT_TRUE(::Test::MakeSparseFile(tmp / "huge.sfo", size));
        EXPECT_FALSE(
            psf.OpenFromIFile(backend.OpenFile("huge.sfo", Common::FS::FileAccessMode::Read)));
        EXPECT_TRUE(LoggedContains("PSF: the file holds " + std::to_string(size) +
                                   " bytes, more than the 1048576 of a parameter file"));
        EXPECT_EQ(psf.GetString("TITLE_ID"), "CUSA00001");
    }
}

using PsfLoggedDeathTest = FsTest::LoggedTest;

TEST_F(PsfLoggedDeathTest, EmptyFileIsFatal) {
    // In this style the child process runs the test binary again from the start of this test, so
    // the setup before EXPECT_EXIT takes place there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(::Test::WriteFile(tmp / "empty.sfo", ""));
    // EXPECT_EXIT matches its pattern against stderr alone, hence the dup2 of descriptor 2 onto 1.
    // If OpenFromFile merely returned false, the statement would finish without the signal and the
    // test would fail.
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            ::dup2(2, 1); // the console lines go to the checked stream
            PSF psf;
            psf.OpenFromFile(tmp / "empty.sfo");
        },
        ::testing::KilledBySignal(SIGTRAP), "Assertion Failed!\nSFO file at .*empty.sfo is empty!");
}

} // namespace

} // namespace PsfFile
