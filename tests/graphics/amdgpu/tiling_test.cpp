#include <string>

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graphics/amdgpu/pixel_format.h"
#include "graphics/amdgpu/tiling.h"
#include "graphics/renderer_vulkan/liverpool_to_vk.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace {

using namespace AmdGpu;
using testing::HasSubstr;
using testing::KilledBySignal;

TEST(TilingTest, TileModeTable) {
    struct Row {
        std::uint32_t mode;
        const char* name;
        std::uint32_t array;
        std::uint32_t micro;
        std::uint32_t pipe;
        std::uint32_t samples;
        std::uint32_t split;
    };
    const Row rows[] = {
        {0, "Depth2DThin64", 4, 2, 12, 1, 64},      {4, "Depth2DThin1K", 4, 2, 12, 1, 1024},
        {5, "Depth1DThin", 2, 2, 12, 1, 64},        {7, "Depth2DThinPrt1K", 6, 2, 12, 1, 1024},
        {8, "DisplayLinearAligned", 1, 0, 12, 1, 64}, {11, "DisplayThinPrt", 5, 0, 10, 2, 64},
        {14, "Thin2DThin", 4, 1, 12, 2, 64},        {15, "Thin3DThin", 12, 1, 10, 2, 64},
        {18, "Thin3DThinPrt", 11, 1, 12, 2, 64},    {19, "Thick1DThick", 3, 4, 12, 1, 64},
        {24, "Thick3DThickPrt", 15, 4, 10, 1, 64},  {26, "Thick3DXThick", 14, 4, 10, 1, 64},
        {31, "DisplayLinearGeneral", 0, 0, 0, 1, 64},
    };
    for (const Row& row : rows) {
        const auto mode = static_cast<TileMode>(row.mode);
        EXPECT_EQ(NameOf(mode), row.name);
        EXPECT_EQ(static_cast<std::uint32_t>(GetArrayMode(mode)), row.array) << row.name;
        EXPECT_EQ(static_cast<std::uint32_t>(GetMicroTileMode(mode)), row.micro) << row.name;
        EXPECT_EQ(GetPipeConfig(mode), row.pipe) << row.name;
        EXPECT_EQ(GetSampleSplit(mode), row.samples) << row.name;
        EXPECT_EQ(GetTileSplitHw(mode), row.split) << row.name;
    }
    for (const std::uint32_t undefined : {27u, 28u, 29u, 30u, 32u}) {
        EXPECT_EQ(NameOf(static_cast<TileMode>(undefined)), "");
    }
}

TEST(TilingTest, ArrayAndMacroTileModes) {
    const std::uint32_t thickness[] = {1, 1, 1, 4, 1, 1, 1, 4, 8, 4, 4, 1, 1, 4, 8, 4};
    for (std::uint32_t mode = 0; mode < 16; ++mode) {
        const auto array = static_cast<ArrayMode>(mode);
        EXPECT_EQ(GetMicroTileThickness(array), thickness[mode]) << mode;
        const bool prt = mode == 5 || mode == 6 || mode == 9 || mode == 10 || mode == 11 ||
                         mode == 15;
        EXPECT_EQ(IsPrt(array), prt) << mode;
        EXPECT_EQ(GetBankWidth(mode), 1u);
    }
    const std::uint32_t heights[] = {4, 2, 1, 1, 1, 1, 1, 1, 8, 4, 2, 1, 1, 1, 1, 1};
    const std::uint32_t banks[] = {16, 16, 16, 16, 8, 4, 2, 2, 16, 16, 16, 16, 8, 4, 2, 2};
    const std::uint32_t aspects[] = {4, 2, 2, 2, 1, 1, 1, 1, 4, 4, 2, 2, 1, 1, 1, 1};
    for (std::uint32_t mode = 0; mode < 16; ++mode) {
        EXPECT_EQ(GetBankHeight(mode), heights[mode]) << mode;
        EXPECT_EQ(GetNumBanks(mode), banks[mode]) << mode;
        EXPECT_EQ(GetMacrotileAspect(mode), aspects[mode]) << mode;
    }
}

TEST(TilingTest, SplitsAndMacroTileModes) {
    struct Case {
        TileMode mode;
        std::uint32_t bpp;
        std::uint32_t samples;
        std::uint32_t split;
        std::uint32_t macro;
    };
    const Case cases[] = {
        {TileMode::Thin2DThin, 32, 1, 512, 2},
        {TileMode::Depth2DThin64, 32, 4, 64, 0},
        {TileMode::Depth2DThin1K, 8, 1, 1024, 0},
        {TileMode::Depth2DThin1K, 128, 8, 1024, 4},
        {TileMode::Thin2DThinPrt, 32, 1, 512, 10},
        {TileMode::Thick2DThick, 64, 1, 1024, 4},
        {TileMode::Thin2DThin, 128, 16, 1024, 4},
        {TileMode::Display2DThin, 8, 1, 256, 0},
    };
    for (const Case& c : cases) {
        const ArrayMode array = GetArrayMode(c.mode);
        EXPECT_EQ(TileSplitBytes(c.mode, array, GetMicroTileMode(c.mode), c.bpp), c.split)
            << NameOf(c.mode) << " " << c.bpp;
        EXPECT_EQ(CalculateMacrotileMode(c.mode, c.bpp, c.samples), c.macro)
            << NameOf(c.mode) << " " << c.bpp;
    }
}

TEST(TilingTest, FormatNames) {
    EXPECT_EQ(NameOf(DataFormat::FormatInvalid), "FormatInvalid");
    EXPECT_EQ(NameOf(DataFormat::Format10_11_11), "Format10_11_11");
    EXPECT_EQ(NameOf(DataFormat::FormatX24_8_32), "FormatX24_8_32");
    EXPECT_EQ(NameOf(DataFormat::FormatGB_GR), "FormatGB_GR");
    EXPECT_EQ(NameOf(DataFormat::FormatBc7), "FormatBc7");
    EXPECT_EQ(NameOf(NumberFormat::SnormNz), "SnormNz");
    EXPECT_EQ(NameOf(NumberFormat::Srgb), "Srgb");
    EXPECT_EQ(NameOf(NumberFormat::Ubscaled), "Ubscaled");
}

TEST(TilingTest, EachListedFormatAndTileModeHasItsEnumeratorsName) {
    std::size_t rows = 0;
#define NAMED_ROW(name, value)                                                                     \
    EXPECT_EQ(NameOf(name), #name);                                                                \
    ++rows;
    {
        using enum DataFormat;
        ORVANE_DATA_FORMATS(NAMED_ROW)
    }
    EXPECT_EQ(rows, 32u);
    rows = 0;
    {
        using enum NumberFormat;
        ORVANE_NUMBER_FORMATS(NAMED_ROW)
    }
    EXPECT_EQ(rows, 13u);
    rows = 0;
    {
        using enum TileMode;
        ORVANE_TILE_MODES(NAMED_ROW)
    }
    EXPECT_EQ(rows, 28u);
#undef NAMED_ROW
    EXPECT_EQ(NameOf(static_cast<DataFormat>(22)), "FormatX24_8_32");
    EXPECT_EQ(NameOf(static_cast<DataFormat>(35)), "FormatBc1");
    EXPECT_EQ(NameOf(static_cast<NumberFormat>(9)), "Srgb");
}

// Values outside the tables are the caller's fault: a Critical line and the fatal path.
TEST(TilingTest, ValuesOutsideTheTablesAreFatal) {
    struct Case {
        const char* name;
        void (*statement)();
        const char* text;
    };
    const Case cases[] = {
        {"tile mode", [] { GetArrayMode(static_cast<TileMode>(27)); },
         "Unreachable code!\nUnknown tile mode = 27"},
        {"array mode", [] { IsPrt(static_cast<ArrayMode>(16)); },
         "Unreachable code!\nUnknown array mode = 16"},
        {"macro tile mode", [] { GetNumBanks(16); }, "Unreachable code!\nUnknown macro tile mode = 16"},
        {"data format", [] { NameOf(static_cast<DataFormat>(15)); }, "Unreachable code!\n"},
        {"number format", [] { NameOf(static_cast<NumberFormat>(8)); }, "Unreachable code!\n"},
        {"sample count", [] { CalculateMacrotileMode(TileMode::Thin2DThin, 32, 3); },
         "Assertion Failed!\nInvalid sample count 3"},
        {"bits per element", [] { CalculateMacrotileMode(TileMode::Thin2DThin, 129, 1); },
         "Assertion Failed!\nInvalid bpp 129"},
        {"not macro tiled", [] { CalculateMacrotileMode(TileMode::Thin1DThin, 32, 1); },
         "Assertion Failed!\nTile mode not macro tiled"},
        {"component swizzle", [] { Vulkan::LiverpoolToVK::ComponentSwizzleInvalid(3); },
         "Unreachable code!\nInvalid component swizzle 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::Test::TempDir dir;
        EXPECT_EXIT(
            {
                ::Test::DisableCoreDumps();
                ::Test::StartLogIn(dir.path());
                c.statement();
            },
            KilledBySignal(SIGTRAP), "");
        const std::string log = ::Test::ReadFile(dir / "log.txt");
        EXPECT_THAT(log, HasSubstr("[Debug] <Critical> ("));
        EXPECT_THAT(log, HasSubstr(c.text));
    }
}

} // namespace
