/*
 * Feeds DecodeRgba pictures that libpng encodes in memory, seed files from the source tree, and
 * damaged or oversized input. A decoded picture is compared as packed RGBA, four bytes a pixel. A
 * refused one must give an empty result and an error text holding the expected phrase. The number
 * passed to DecodeRgba is the longest side it accepts, and the tests try both sides of that bound.
 */
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "common/png_image.h"
#include "support/test_support.h"

namespace PngImageFile {
namespace {

using Bytes = std::vector<std::uint8_t>;

// libpng's own writer: a PNG of `format` from `pixels` (and `colormap` for a palette).
Bytes Written(std::uint32_t width, std::uint32_t height, std::uint32_t format, const Bytes& pixels,
              const Bytes& colormap = {}, std::uint32_t entries = 0) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    image.colormap_entries = entries;
    png_alloc_size_t size = 0;
    const void* map = colormap.empty() ? nullptr : colormap.data();
    // With a null buffer libpng writes nothing and stores the number of bytes needed in size,
    // which sizes the buffer for the second call. A row stride of 0 means tightly packed rows.
    EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, map), 0);
    Bytes png(size);
    EXPECT_NE(png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, map), 0);
    // The second call sets size to the bytes it wrote, so the vector is cut to the real length of
    // the file.
    png.resize(size);
    return png;
}

TEST(PngImage, ColourTypesComeOutAsRgba) {
    struct Case {
        const char* name;
        Bytes png;
        Bytes rgba;
    };
    const Bytes rgba = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    const Bytes palette = {255, 0, 0, 255, 0, 0, 255, 128};
    // Formats without alpha must come out with 255. The palette holds two RGBA entries, so indices
    // 1, 0, 1 become blue at alpha 128, opaque red, and blue again.
    const Case cases[] = {
        {"RGBA", Written(3, 1, PNG_FORMAT_RGBA, rgba), rgba},
        {"grey", Written(2, 1, PNG_FORMAT_GRAY, {7, 200}), {7, 7, 7, 255, 200, 200, 200, 255}},
        {"grey and alpha", Written(1, 1, PNG_FORMAT_GA, {9, 99}), {9, 9, 9, 99}},
        {"RGB", Written(1, 2, PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 255, 4, 5, 6, 255}},
        {"a palette with transparency",
         Written(3, 1, PNG_FORMAT_RGBA_COLORMAP, {1, 0, 1}, palette, 2),
         {0, 0, 255, 128, 255, 0, 0, 255, 0, 0, 255, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto picture = Common::PngImage::DecodeRgba(c.png, 16, error);
        // ASSERT ends the test here, because the lines below read through picture.
        ASSERT_TRUE(picture) << error;
        EXPECT_EQ(picture->width * picture->height * 4, c.rgba.size());
        EXPECT_EQ(picture->rgba, c.rgba);
    }
}

// The fuzz target's seeds, past their bound byte: a palette with transparency, 16-bit grey and
// an interlaced picture decode to their declared size and pixels.
TEST(PngImage, TheFuzzSeedsDecode) {
    struct Case {
        const char* file;
        std::uint32_t width;
        std::uint32_t height;
        Bytes last_pixel;
    };
    const Case cases[] = {{"png_image_rgba.bin", 6, 4, {200, 180, 200, 99}},
                          {"png_image_palette.bin", 4, 2, {0, 255, 0, 128}},
                          {"png_image_grey16.bin", 3, 3, {72, 72, 72, 255}},
                          {"png_image_interlaced.bin", 9, 5, {200, 200, 100, 255}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string seed =
            ::Test::ReadFile(std::filesystem::path{ORVANE_SOURCE_DIR} / "fuzz/seeds" / c.file);
        // One byte or none would leave no picture once the first byte is dropped.
        ASSERT_GT(seed.size(), 1u);
        const Bytes png(seed.begin() + 1, seed.end());
        std::string error;
        const auto picture = Common::PngImage::DecodeRgba(png, 256, error);
        ASSERT_TRUE(picture) << error;
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        // These four bytes are the bottom right pixel, so a picture whose later rows or interlace
        // passes went wrong shows up here.
        EXPECT_EQ(Bytes(picture->rgba.end() - 4, picture->rgba.end()), c.last_pixel);
    }
}

// What a release or a save folder may hold under a .png name: each is refused with its reason,
// before a picture of its declared size is allocated.
TEST(PngImage, DamagedAndOversizedFilesAreRefused) {
    const Bytes good = Written(64, 64, PNG_FORMAT_RGBA, Bytes(64 * 64 * 4, 77));
    ASSERT_GT(good.size(), 100u);
    // Half of more than 100 bytes still holds the 8-byte signature and the 25-byte header chunk,
    // so the header reads well and the refusal has to come from the missing data.
    Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    Bytes bad_crc = good;
    // The file ends with the 12-byte IEND chunk, preceded by the 4-byte CRC of the last IDAT, so
    // size - 20 falls on the first of the last four bytes that CRC covers.
    bad_crc[good.size() - 20] ^= 0xFF; // inside the last data chunk
    // A JPEG's head: start of image, then its JFIF segment.
    const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 1, 1, 0};
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint32_t max_side;
        // Searched for as a substring. An empty reason is found in any text, so those cases ask
        // only for a refusal with some message.
        const char* reason;
    };
    // 4096x4096 passes the side bound of 4096, so that case reaches the comparison of declared
    // pixels with the bytes supplied. A side of 1 << 31 is one more than PNG allows.
    const Case cases[] = {
        {"nothing", {}, 4096, "not a PNG file"},
        {"wrong magic", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, 4096, "not a PNG file"},
        {"a JPEG named .png", jpeg, 4096, "not a PNG file"},
        {"cut short", truncated, 4096, ""},
        {"a damaged data chunk", bad_crc, 4096, ""},
        {"wider than the bound", good, 63, "64x64 pixels, more than 63 a side"},
        {"a huge declared size", ::Test::PngDeclaring(100000, 100000), 4096,
         "100000x100000 pixels, more than 4096 a side"},
        {"beyond what the format allows", ::Test::PngDeclaring(1u << 31, 1u << 31), 4096, ""},
        {"more pixels than its bytes hold", ::Test::PngDeclaring(4096, 4096), 4096,
         "4096x4096 pixels do not fit in "},
        {"no pixels", ::Test::PngDeclaring(0, 5), 4096, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(Common::PngImage::DecodeRgba(c.bytes, c.max_side, error));
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    std::string error;
    // The same bytes fail at 63 and pass at 64, so the bound is inclusive. This also shows that
    // the truncated and altered copies fail through their damage alone.
    EXPECT_TRUE(Common::PngImage::DecodeRgba(good, 64, error)) << "64 a side is allowed";
}

} // namespace
} // namespace PngImageFile
