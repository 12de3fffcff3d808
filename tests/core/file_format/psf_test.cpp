#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_format/psf.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct TestEntry {
    std::string key;
    std::uint16_t format;
    Bytes value;
    std::uint32_t max_len;
};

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
        key_offsets.push_back(static_cast<std::uint16_t>(keys.size()));
        keys += entry.key;
        keys.push_back('\0');
    }
    while (keys.size() % 4 != 0) {
        keys.push_back('\0');
    }
    const std::size_t key_table = 0x14 + 0x10 * entries.size();
    const std::size_t data_table = key_table + keys.size();
    std::size_t data_size = 0;
    for (const auto& entry : entries) {
        data_size += entry.max_len;
    }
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
        Put32(out, at + 4, static_cast<std::uint32_t>(entries[i].value.size()));
        Put32(out, at + 8, entries[i].max_len);
        Put32(out, at + 12, static_cast<std::uint32_t>(value_offset));
        std::memcpy(out.data() + data_table + value_offset, entries[i].value.data(),
                    entries[i].value.size());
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
    bad.emplace_back("short", Bytes(good.begin(), good.begin() + 0x10));
    Bytes magic = good;
    magic[1] = 'X';
    bad.emplace_back("magic", magic);
    Bytes version = good;
    Put32(version, 4, 0x102);
    bad.emplace_back("version", version);
    Bytes count = good;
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
    Bytes integer = Sfo({{"N", 0x0404, {1, 0}, 4}});
    bad.emplace_back("short integer", integer);

    for (const auto& [name, data] : bad) {
        EXPECT_FALSE(psf.Open(data)) << name;
        EXPECT_EQ(psf.GetString("APP_VER"), "01.11") << name;
    }
}

TEST(Psf, TextWithoutTerminatorEndsAtItsLength) {
    PSF psf;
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
    PSF copy = source;
    PSF moved = std::move(source);
    EXPECT_EQ(copy.GetString("APP_VER"), "01.11");
    EXPECT_EQ(moved.GetString("APP_VER"), "01.11");
    EXPECT_EQ(source.GetString("APP_VER"), std::nullopt); // NOLINT(bugprone-use-after-move)
}

} // namespace
