#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <future>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/logging/log_setup.h"
#include "common/memory_patcher.h"
#include "common/path_util.h"
#include "support/test_support.h"

namespace {

using namespace MemoryPatcher;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t Fill = 0xCC;

std::optional<std::string> g_test_version;
std::string g_test_built_in;
bool g_test_auto_patch = true;

std::optional<std::string> TestVersion() {
    return g_test_version;
}
bool TestAutoPatch() {
    return g_test_auto_patch;
}
std::string_view TestBuiltIn() {
    return g_test_built_in;
}

PatchRecord Record(std::string serial, std::string name, std::string address, std::string value) {
    PatchRecord record;
    record.serial = std::move(serial);
    record.name = std::move(name);
    record.address = std::move(address);
    record.value = std::move(value);
    return record;
}

std::string Line(std::string_view type, std::string_view address, std::string_view value,
                 std::string_view extra = "") {
    return fmt::format(R"(<Line Type="{}" Address="{}" Value="{}" {}/>)", type, address, value,
                       extra);
}

std::string Entry(std::string_view lines,
                  std::string_view attributes =
                      R"(Name="Test" AppVer="01.11" AppElf="eboot.bin" isEnabled="true")") {
    return fmt::format("<Metadata {}><PatchList>{}</PatchList></Metadata>", attributes, lines);
}

std::string Document(std::string_view entries) {
    return fmt::format(R"(<?xml version="1.0"?><Patch>{}</Patch>)", entries);
}

// The protection of the page at `address` as /proc/self/maps shows it ("r-x" and so on).
std::string Protection(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps{"/proc/self/maps"};
    std::string line;
    while (std::getline(maps, line)) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) == 3 && at >= start &&
            at < end) {
            return std::string(perms, 3);
        }
    }
    return "unmapped";
}

// An executable image of three pages with known bytes, logs going to a temp folder.
class MemoryPatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size = 3 * page;
        void* mapped =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        image = static_cast<std::uint8_t*>(mapped);
        std::memset(image, Fill, size);
        g_image_base = reinterpret_cast<std::uintptr_t>(image);
        g_image_size = size;
        g_executable_name = "eboot.bin";
        g_serial = "CUSA00001";
        g_patch_file.clear();
        g_patches_applied = false;
        g_pending.clear();
        g_test_version = "01.11";
        g_test_built_in.clear();
        g_test_auto_patch = true;
        SetHooks({.game_version = &TestVersion,
                  .auto_patch_enabled = &TestAutoPatch,
                  .built_in_patch_xml = &TestBuiltIn});

        Common::FS::SetUserPath(Common::FS::PathType::LogDir, logs.path());
        Common::Log::SetSettingsSource([] {
            Common::Log::Settings settings;
            settings.skip_duplicate = false;
            return settings;
        });
        Common::Log::Initialize("log.txt");
    }

    void TearDown() override {
        Common::Log::Shutdown();
        Common::Log::SetSettingsSource(nullptr);
        SetHooks({});
        g_image_base = 0;
        g_image_size = 0;
        g_patches_applied = false;
        g_pending.clear();
        munmap(image, size);
    }

    std::string LogText() {
        Common::Log::Flush();
        return ::Test::ReadFile(logs / "log.txt");
    }
    bool Logged(std::string_view text) {
        return LogText().find(text) != std::string::npos;
    }

    Bytes At(std::size_t offset, std::size_t count) const {
        return Bytes(image + offset, image + offset + count);
    }
    void Put(std::size_t offset, const Bytes& bytes) {
        std::memcpy(image + offset, bytes.data(), bytes.size());
    }
    bool Untouched() const {
        for (std::size_t i = 0; i < size; ++i) {
            if (image[i] != Fill) {
                return false;
            }
        }
        return true;
    }
    void Reset() {
        std::memset(image, Fill, size);
    }

    ::Test::TempDir logs;
    std::uint8_t* image = nullptr;
    std::size_t page = 0;
    std::size_t size = 0;
};

TEST(MemoryPatcherEncoding, ValuesOfEachType) {
    struct Case {
        const char* type;
        const char* value;
        const char* hex;
    };
    const Case cases[] = {
        {"bytes32", "0x00000003", "00000003"},
        {"bytes32", "1234", "000004d2"},
        {"bytes32", "0X10", "00000010"},
        {"bytes16", "$1234", "1234"},
        {"byte", "#7f", "7f"},
        {"byte", "  9", "09"},
        {"bytes64", "0x0102030405060708", "0102030405060708"},
        {"bytes64", "18446744073709551615", "ffffffffffffffff"},
        {"float32", "1.0", "0000803f"},
        {"float32", "-0x1p-1", "000000bf"},
        {"float64", "1.0", "000000000000f03f"},
        {"utf8", "AB", "414200"},
        {"utf8", "", "00"},
        {"utf16", "A", "41000000"},
        {"utf16", "\xC3\xA9", "e9000000"},             // U+00E9
        {"utf16", "\xF0\x9F\x98\x80", "3dd800de0000"}, // U+1F600, a surrogate pair
        {"utf16",
         "A\xFF"
         "B",
         "41000000"}, // cut at the first non-UTF-8 byte
        {"bytes", "abc", "abc"},
        {"mask", "?? 8B", "?? 8B"},
        {"mask_jump32", "90", "90"},
        {"word", "1", ""},
    };
    for (const auto& [type, value, hex] : cases) {
        EXPECT_EQ(convertValueToHex(type, value), hex) << type << " " << value;
    }
    EXPECT_EQ(formatHex(0x3, 4), "00000003");
    EXPECT_EQ(formatHex(0x123, 1), "123");
}

TEST(MemoryPatcherEncoding, NumbersMustReadWholeAndFit) {
    const std::pair<const char*, const char*> unreadable[] = {
        {"bytes32", "xyz"},
        {"bytes32", "3f000000"},
        {"bytes32", ""},
        {"bytes32", "0x"},
        {"bytes32", "-1"},
        {"bytes32", "12 "},
        {"bytes64", "0x1ffffffffffffffff"},
        {"float32", "abc"},
        {"float32", "1e40"},
        {"float32", "1.0x"},
        {"float64", "--1"},
    };
    for (const auto& [type, value] : unreadable) {
        EXPECT_THROW(convertValueToHex(type, value), ConversionError) << type << " " << value;
    }
    try {
        convertValueToHex("bytes32", "xyz");
    } catch (const ConversionError& e) {
        EXPECT_NE(std::string{e.what()}.find("integer conversion"), std::string::npos);
    }
    const std::pair<const char*, const char*> too_wide[] = {
        {"byte", "0x123"},
        {"bytes16", "0x12345"},
        {"bytes32", "0x100000000"},
        {"byte", "256"},
    };
    for (const auto& [type, value] : too_wide) {
        EXPECT_THROW(convertValueToHex(type, value), ValueTooWide) << type << " " << value;
    }
}

TEST_F(MemoryPatcherTest, EachLineTypeWritesItsBytes) {
    struct Case {
        std::string line;
        std::size_t offset;
        Bytes expected;
    };
    const Case cases[] = {
        {Line("bytes32", "0x401000", "0x00000003"), 0x1000, {0x03, 0x00, 0x00, 0x00}},
        {Line("bytes", "0x401010", "deadbeef"), 0x1010, {0xde, 0xad, 0xbe, 0xef}},
        {Line("bytes", "401020", "00FF"), 0x1020, {0x00, 0xff}},
        {Line("byte", "0x401030", "#7f"), 0x1030, {0x7f}},
        {Line("bytes16", "0x401040", "$1234"), 0x1040, {0x34, 0x12}},
        {Line("bytes64", "0x401050", "0x0102030405060708"),
         0x1050,
         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {Line("float32", "0x401060", "1.0"), 0x1060, {0x00, 0x00, 0x80, 0x3f}},
        {Line("float64", "0x401070", "1.0"),
         0x1070,
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f}},
        {Line("utf8", "0x401080", "AB"), 0x1080, {0x41, 0x42, 0x00}},
        {Line("utf16", "0x401090", "A"), 0x1090, {0x41, 0x00, 0x00, 0x00}},
        // The last byte of the image.
        {Line("byte", fmt::format("{:#x}", 0x400000 + 3 * 4096 - 1), "1"), 3 * 4096 - 1, {0x01}},
    };
    for (const auto& [line, offset, expected] : cases) {
        SCOPED_TRACE(line);
        Reset();
        ApplyPatchesFromXML({}, Document(Entry(line)));
        EXPECT_EQ(At(offset, expected.size()), expected);
        Put(offset, Bytes(expected.size(), Fill));
        EXPECT_TRUE(Untouched()) << "wrote beyond its bytes";
    }
    EXPECT_TRUE(Logged("Applied patch: Test, Offset: "));
}

TEST_F(MemoryPatcherTest, MaskLinesWriteAtThePatternsPlace) {
    Put(0x100, {0x10, 0x8B, 0x20, 0x05});
    Put(0x2000, {0x11, 0x8B, 0x21, 0x05}); // a later match: the first one wins
    ApplyPatchesFromXML({}, Document(Entry(Line("mask", "?? 8B ? 05", "9090", R"(Offset="1")"))));
    EXPECT_EQ(At(0x100, 4), (Bytes{0x10, 0x90, 0x90, 0x05}));
    EXPECT_EQ(At(0x2000, 4), (Bytes{0x11, 0x8B, 0x21, 0x05}));

    ApplyPatchesFromXML({}, Document(Entry(Line("mask", "11 8B", "aa", R"(Offset="-4")"))));
    EXPECT_EQ(At(0x2000 - 4, 1), Bytes{0xaa});
}

TEST_F(MemoryPatcherTest, RefusedLinesWriteNothing) {
    Put(0x100, {0x12, 0x34});
    const std::string end = fmt::format("{:#x}", 0x400000 + size - 2);
    struct Case {
        std::string line;
        const char* message;
    };
    const Case cases[] = {
        {Line("bytes", "0x3FF000", "90"), "outside the executable image"},
        {Line("bytes", end, "909090"), "outside the executable image"},
        {Line("bytes", "0x80000000", "90"), "is not a hexadecimal 32-bit number"},
        {Line("bytes", "0x40zz00", "90"), "is not a hexadecimal 32-bit number"},
        {Line("bytes", "", "90"), "is not a hexadecimal 32-bit number"},
        {Line("bytes", "0x401000", "zz"), "Invalid byte in Value: zz"},
        {Line("bytes", "0x401000", "abc"), "Invalid byte in Value: c"},
        {Line("byte", "0x401000", "0x123"), "is refused"},
        {Line("bytes16", "0x401000", "0x12345"), "is refused"},
        {Line("word", "0x401000", "90"), "Error applying Patch, unknown type: word"},
        {Line("mask", "12 35", "90"), "PatternScan failed for patch Test with pattern: 12 35"},
        {Line("mask", "12 zz", "90"), "holds the token \"zz\""},
        {Line("mask", "", "90"), "An empty byte pattern matches nothing"},
        {Line("mask_jump32", "", "90", R"(Target="12 34" Size="5")"),
         "An empty byte pattern matches nothing"},
        {Line("mask", "12 34", "90", R"(Offset="0x10")"), "is not a decimal 32-bit number"},
        {Line("mask", "12 34", "90", R"(Offset="-4096")"), "outside the executable image"},
    };
    for (const auto& [line, message] : cases) {
        SCOPED_TRACE(line);
        ApplyPatchesFromXML({}, Document(Entry(line)));
        EXPECT_EQ(At(0x100, 2), (Bytes{0x12, 0x34}));
        Put(0x100, {Fill, Fill});
        EXPECT_TRUE(Untouched());
        Put(0x100, {0x12, 0x34});
        EXPECT_TRUE(Logged(message)) << message;
    }
}

TEST_F(MemoryPatcherTest, LinesAfterARefusedOneStillApply) {
    ApplyPatchesFromXML(
        {}, Document(Entry(Line("bytes", "0x3FF000", "90") + Line("word", "0x401000", "90") +
                           Line("bytes", "0x401000", "91"))));
    EXPECT_EQ(At(0x1000, 1), Bytes{0x91});
}

TEST_F(MemoryPatcherTest, PatternScan) {
    Put(0x200, {0x01, 0x8B, 0x02, 0x05});
    EXPECT_EQ(PatternScan("?? 8B ? 05"), image + 0x200);
    EXPECT_EQ(PatternScan("  01   8b "), image + 0x200);
    EXPECT_EQ(PatternScan(""), nullptr);
    EXPECT_EQ(PatternScan("   "), nullptr);
    EXPECT_EQ(PatternScan("01 8B 02 06"), nullptr);
    EXPECT_EQ(PatternScan("100"), nullptr);

    // Only the very last window of the image holds it.
    Put(size - 3, {0xAB, 0xCD, 0xEF});
    EXPECT_EQ(PatternScan("AB CD EF"), image + size - 3);

    // An image exactly as long as the pattern.
    g_image_base = reinterpret_cast<std::uintptr_t>(image + size - 3);
    g_image_size = 3;
    EXPECT_EQ(PatternScan("AB CD EF"), image + size - 3);
    g_image_size = 2;
    EXPECT_EQ(PatternScan("AB CD EF"), nullptr);
}

TEST_F(MemoryPatcherTest, UnreadablePagesAreSkippedNotTouched) {
    ASSERT_EQ(mprotect(image + page, page, PROT_NONE), 0);
    Put(2 * page + 8, {0x5A, 0xA5});
    EXPECT_EQ(PatternScan("5A A5"), image + 2 * page + 8);

    ApplyPatchesFromXML(
        {}, Document(Entry(Line("bytes", fmt::format("{:#x}", 0x400000 + page), "90"))));
    EXPECT_TRUE(Logged("the image is not readable"));
    ASSERT_EQ(mprotect(image + page, page, PROT_READ | PROT_WRITE), 0);
    EXPECT_EQ(image[page], Fill);
}

TEST_F(MemoryPatcherTest, ReadOnlyCodeIsWritableOnlyDuringTheWrite) {
    ASSERT_EQ(mprotect(image, page, PROT_READ | PROT_EXEC), 0);
    ASSERT_EQ(mprotect(image + page, page, PROT_READ), 0);
    // One write that spans both pages.
    const std::string address = fmt::format("{:#x}", 0x400000 + page - 2);
    ApplyPatchesFromXML({}, Document(Entry(Line("bytes", address, "01020304"))));
    EXPECT_EQ(At(page - 2, 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(Protection(image), "r-x");
    EXPECT_EQ(Protection(image + page), "r--");
    EXPECT_EQ(Protection(image + 2 * page), "rw-");
    ASSERT_EQ(mprotect(image, 2 * page, PROT_READ | PROT_WRITE), 0);
}

TEST_F(MemoryPatcherTest, CodeCaveJump) {
    Put(0x100, {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x00, 0x00});
    std::memset(image + 0x2000, 0x00, 32);
    Put(0x2000, {0xC0, 0xDE, 0xCA, 0x5E});
    const std::string code = "0102030405060708090a";
    ApplyPatchesFromXML({}, Document(Entry(Line("mask_jump32", "DE AD BE EF", code,
                                                R"(Target="C0 DE CA 5E" Size="7")"))));
    const auto place = reinterpret_cast<std::uintptr_t>(image + 0x100);
    const auto cave = reinterpret_cast<std::uintptr_t>(image + 0x2000);
    const auto there = static_cast<std::uint32_t>(cave - (place + 5));
    const auto back = static_cast<std::uint32_t>((place + 7) - (cave + 10 + 5));
    Bytes at_place{0xE9};
    for (int i = 0; i < 4; ++i) {
        at_place.push_back(static_cast<std::uint8_t>(there >> (8 * i)));
    }
    at_place.push_back(0x90);
    at_place.push_back(0x90);
    EXPECT_EQ(At(0x100, 7), at_place);
    Bytes at_cave{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xE9};
    for (int i = 0; i < 4; ++i) {
        at_cave.push_back(static_cast<std::uint8_t>(back >> (8 * i)));
    }
    EXPECT_EQ(At(0x2000, 15), at_cave);
    EXPECT_EQ(image[0x2000 + 15], 0x00);
    EXPECT_TRUE(Logged(fmt::format("Applied Patch mask_jump32: Test, PatchAddress: {:#x}, "
                                   "JumpTarget: {:#x}, CodeCaveEnd: {:#x}, JumpSize: 7",
                                   place, cave, cave + 10)));
}

TEST_F(MemoryPatcherTest, CodeCaveSizeLimits) {
    Put(0x100, {0xDE, 0xAD, 0xBE, 0xEF});
    Put(0x2000, {0xC0, 0xDE, 0xCA, 0x5E});
    for (const int accepted : {5, 256}) {
        ApplyPatchesFromXML(
            {}, Document(Entry(Line("mask_jump32", "DE AD BE EF", "c3",
                                    fmt::format(R"(Target="C0 DE CA 5E" Size="{}")", accepted)))));
        EXPECT_EQ(image[0x100], 0xE9) << accepted;
        EXPECT_EQ(image[0x2000], 0xC3) << accepted;
        Reset();
        Put(0x100, {0xDE, 0xAD, 0xBE, 0xEF});
        Put(0x2000, {0xC0, 0xDE, 0xCA, 0x5E});
    }
}

TEST_F(MemoryPatcherTest, RefusedCodeCavesWriteNothing) {
    const Bytes place{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
    const Bytes cave{0xC0, 0xDE, 0xCA, 0x5E};
    struct Case {
        std::string attributes;
        std::string value;
        const char* message;
        std::size_t cave_at = 0x2000;
    };
    const Case cases[] = {
        {R"(Target="C0 DE CA 5E" Size="4")", "c3", "Jump size must be at least 5 bytes"},
        {R"(Target="C0 DE CA 5E" Size="257")", "c3", "Jump size must be no more than 256 bytes."},
        {R"(Target="C0 DE CA 5E" Size="five")", "c3", "is not a whole number"},
        {R"(Target="C0 DE CA 5F" Size="5")", "c3",
         "PatternScan failed to Target with pattern: C0 DE CA 5F"},
        {R"(Target="C0 DE CA 5E" Size="5")", "c3c", "Invalid byte in Value: c"},
        {R"(Target="C0 DE CA 5E" Size="5")", "c3zz", "Invalid byte in Value: zz"},
        // The cave lies inside the overwritten place.
        {R"(Target="01 02 03" Size="8")", "c3", "overlaps the patched place"},
        // No room behind the cave for the code and the jump back.
        {R"(Target="C0 DE CA 5E" Size="5")", "c3c3", "outside the executable image", 3 * 4096 - 6},
    };
    for (const auto& [attributes, value, message, cave_at] : cases) {
        SCOPED_TRACE(attributes + " " + value);
        Reset();
        Put(0x100, place);
        Put(cave_at, cave);
        ApplyPatchesFromXML({},
                            Document(Entry(Line("mask_jump32", "DE AD BE EF", value, attributes))));
        EXPECT_EQ(At(0x100, place.size()), place);
        EXPECT_EQ(At(cave_at, cave.size()), cave);
        EXPECT_TRUE(Logged(message)) << message;
    }
    Reset();
    ApplyPatchesFromXML({}, Document(Entry(Line("mask_jump32", "DE AD BE 00", "c3",
                                                R"(Target="C0 DE CA 5E" Size="5")"))));
    EXPECT_TRUE(Logged("PatternScan failed for mask_jump32 with pattern: DE AD BE 00"));
}

TEST_F(MemoryPatcherTest, EntriesAreFilteredByVersionExecutableAndWish) {
    Put(0x100, {0x12, 0x34});
    const std::string lines = Line("bytes", "0x401000", "aa") + Line("mask", "12 34", "bb");
    const auto entry = [&](std::string_view attributes) { return Entry(lines, attributes); };

    // Another version: only the pattern line.
    ApplyPatchesFromXML(
        {}, Document(entry(R"(Name="Old" AppVer="01.10" AppElf="eboot.bin" isEnabled="true")")));
    EXPECT_EQ(image[0x1000], Fill);
    EXPECT_EQ(image[0x100], 0xbb);
    EXPECT_TRUE(Logged("Patch Old was made for game version 01.10"));
    Put(0x100, {0x12, 0x34});

    // Unknown game version: fixed-address lines are never written, from text either.
    g_test_version.reset();
    ApplyPatchesFromXML(
        {}, Document(entry(R"(Name="A" AppVer="01.11" AppElf="eboot.bin" isEnabled="true")")));
    EXPECT_EQ(image[0x1000], Fill);
    EXPECT_EQ(image[0x100], 0xbb);
    Put(0x100, {0x12, 0x34});
    g_test_version = "01.11";

    // Executable compared with regard to case; isEnabled exactly "true"; no AppElf at all.
    for (const char* attributes : {R"(Name="B" AppVer="01.11" AppElf="EBOOT.BIN" isEnabled="true")",
                                   R"(Name="C" AppVer="01.11" AppElf="eboot.bin" isEnabled="True")",
                                   R"(Name="D" AppVer="01.11" isEnabled="true")"}) {
        ApplyPatchesFromXML({}, Document(entry(attributes)));
        EXPECT_EQ(image[0x1000], Fill) << attributes;
        EXPECT_EQ(image[0x100], 0x12) << attributes;
    }
    EXPECT_TRUE(Logged("Patch D names no executable (AppElf); skipped"));

    // The wanted-test decides over isEnabled.
    SetHooks({.game_version = &TestVersion,
              .is_patch_wanted = [](std::string_view name, std::string_view category, bool) {
                  return name == "Wanted" && category == "Cat";
              }});
    ApplyPatchesFromXML(
        {},
        Document(
            entry(
                R"(Name="Unwanted" Category="Cat" AppVer="01.11" AppElf="eboot.bin" isEnabled="true")") +
            entry(
                R"(Name="Wanted" Category="Cat" AppVer="01.11" AppElf="eboot.bin" isEnabled="false")")));
    EXPECT_EQ(image[0x1000], 0xaa);
}

TEST_F(MemoryPatcherTest, MalformedDocumentsAreReportedAndSkipped) {
    ApplyPatchesFromXML({}, "<Patch><Metadata Name=\"x\"");
    EXPECT_TRUE(Logged("Could not parse patch XML: "));
    ApplyPatchesFromXML({}, R"(<?xml version="1.0"?><Root/>)");
    EXPECT_TRUE(Logged("The patch XML has no Patch element"));
    // Other children of Patch, text inside the list and an entry without a list are skipped.
    ApplyPatchesFromXML(
        {},
        Document(
            R"(<TitleID><ID>CUSA00001</ID></TitleID>)" +
            std::string{
                R"(<Metadata Name="Empty" AppVer="01.11" AppElf="eboot.bin" isEnabled="true"/>)"} +
            Entry("text" + Line("bytes", "0x401000", "aa"))));
    EXPECT_EQ(image[0x1000], 0xaa);
    EXPECT_TRUE(Logged("Patch Empty holds no patch list"));
}

TEST_F(MemoryPatcherTest, AnUnreadableValueStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ApplyPatchesFromXML({}, Document(Entry(Line("bytes32", "0x401000", "xyz")))),
                ::testing::ExitedWithCode(1), "");
}

TEST_F(MemoryPatcherTest, PatchFileReplacesTheBuiltInList) {
    const auto file = logs / "patch.xml";
    ASSERT_TRUE(::Test::WriteFile(file, Document(Entry(Line("bytes", "0x401000", "aa")))));
    g_test_built_in = Document(Entry(Line("bytes", "0x401001", "bb")));
    g_patch_file = file.string();
    OnExecutableLoaded();
    EXPECT_EQ(image[0x1000], 0xaa);
    EXPECT_EQ(image[0x1001], Fill);
    EXPECT_TRUE(g_patches_applied);
}

TEST_F(MemoryPatcherTest, AnUnreadablePatchFileStillKeepsTheBuiltInListOut) {
    g_test_built_in = Document(Entry(Line("bytes", "0x401001", "bb")));
    g_patch_file = (logs / "missing.xml").string();
    AddPatchToQueue(Record("*", "Queued", "0x401002", "cc"));
    OnExecutableLoaded();
    EXPECT_TRUE(Logged("Could not parse patch XML: "));
    EXPECT_EQ(image[0x1001], Fill);
    EXPECT_EQ(image[0x1002], 0xcc);
}

TEST_F(MemoryPatcherTest, APatchFileThatIsNoRegularFileIsRefusedAtOnce) {
    const auto pipe = logs / "patch-pipe.xml";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        std::filesystem::path path;
        const char* message;
    } cases[] = {
        {pipe, ": not a regular file"},
        {logs.path(), ": not a regular file"},
        {logs / "missing.xml", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        g_patch_file = c.path.string();
        auto applied = std::async(std::launch::async, [] { OnExecutableLoaded(); });
        // A hang guard, not a speed check: reading a pipe with no writer waits for ever.
        if (applied.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the patch file was waited on";
            const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            ::close(writer);
        }
        applied.get();
        EXPECT_TRUE(Logged(c.message)) << c.message;
        EXPECT_TRUE(Untouched());
    }
}

TEST_F(MemoryPatcherTest, BuiltInListFollowsTheAutoPatchSwitch) {
    g_test_built_in = Document(Entry(Line("bytes", "0x401001", "bb")));
    g_test_auto_patch = false;
    OnExecutableLoaded();
    EXPECT_EQ(image[0x1001], Fill);

    g_patches_applied = false;
    g_test_auto_patch = true;
    OnExecutableLoaded();
    EXPECT_EQ(image[0x1001], 0xbb);
}

TEST_F(MemoryPatcherTest, QueuedRecordsWaitForTheExecutable) {
    const PatchRecord any = Record("*", "Any", "0x401000", "01");
    const PatchRecord ours = Record("CUSA00001", "Ours", "0x401001", "02");
    const PatchRecord other = Record("CUSA99999", "Other", "0x401002", "03");
    PatchRecord offset = Record("*", "Offset", "0x1003", "04");
    offset.is_offset = true;
    PatchRecord swapped = Record("*", "Swapped", "0x401004", "0506");
    swapped.little_endian = true;
    for (const auto& record : {any, ours, other, offset, swapped}) {
        AddPatchToQueue(record);
    }
    EXPECT_TRUE(Untouched());
    EXPECT_EQ(g_pending.size(), 5u);

    OnExecutableLoaded();
    EXPECT_EQ(At(0x1000, 6), (Bytes{0x01, 0x02, Fill, 0x04, 0x06, 0x05}));
    EXPECT_TRUE(g_pending.empty());

    // After the drain a record is written at once, whatever its serial.
    AddPatchToQueue(other);
    EXPECT_EQ(image[0x1002], 0x03);
    EXPECT_TRUE(g_pending.empty());
}

TEST_F(MemoryPatcherTest, QueuedRecordsOutsideTheImageAreRefused) {
    OnExecutableLoaded();
    for (const char* address : {"0x3ff000", "0x7fffffff", "-0x10", "nonsense"}) {
        AddPatchToQueue(Record("*", "Far", address, "90"));
    }
    PatchRecord before = Record("*", "Before", "-0x1", "90");
    before.is_offset = true;
    AddPatchToQueue(before);
    EXPECT_TRUE(Untouched());
}

TEST_F(MemoryPatcherTest, NoImageNoWrites) {
    g_image_base = 0;
    g_image_size = 0;
    ApplyPatchesFromXML(
        {}, Document(Entry(Line("bytes", "0x401000", "90") + Line("mask", "CC", "90"))));
    EXPECT_TRUE(Untouched());
    EXPECT_TRUE(Logged("Failed to get address for patch Test"));
}

} // namespace
