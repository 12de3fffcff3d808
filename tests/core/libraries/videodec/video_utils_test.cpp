// The copy of decoded NV12 pictures into game buffers of 64-byte pitch and 16-row height.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/libraries/videodec/video_utils.h"

namespace {

using Libraries::Videodec::CopyFrameToNV12;
using Libraries::Videodec::NV12LayoutOf;

// No source byte has this value: luma stays below 0x50, chroma lies between 0x60 and 0xDF, the
// rows outside are 0x5A and the row ends 0xFF. A wrong byte in the output therefore tells where it
// came from.
constexpr std::uint8_t Guard = 0xEE;

// An NV12 picture in planes the test owns: rows `linesize` bytes apart, each byte numbering its
// plane, row and column. One row before and after each plane holds `Outside`, which no copy may
// ever carry into the destination.
struct Picture {
    static constexpr std::uint8_t Outside = 0x5A;
    std::vector<std::uint8_t> luma;
    std::vector<std::uint8_t> chroma;
    AVFrame frame{};

    // Needs a linesize of at least the width, rounded up to even for chroma. The frame only
    // borrows the two vectors, so it is valid as long as this object lives, and a copied Picture
    // would still point at the first one's planes.
    Picture(int width, int height, int linesize) {
        const int chroma_rows = (height + 1) / 2;
        luma.assign(static_cast<std::size_t>(linesize) * (height + 2), Outside);
        chroma.assign(static_cast<std::size_t>(linesize) * (chroma_rows + 2), Outside);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < linesize; ++x) {
                // The first row of the vector is the one outside the plane, hence y + 1. Bytes
                // beyond the width get 0xFF, which must not reach the output either.
                luma[(y + 1) * linesize + x] = x < width ? Luma(x, y) : 0xFF;
            }
        }
        for (int y = 0; y < chroma_rows; ++y) {
            for (int x = 0; x < linesize; ++x) {
                // An odd width still has whole Cb and Cr pairs: 31 pixels have 32 chroma bytes.
                chroma[(y + 1) * linesize + x] = x < width + (width & 1) ? Chroma(x, y) : 0xFF;
            }
        }
        frame.format = AV_PIX_FMT_NV12;
        frame.width = width;
        frame.height = height;
        frame.data[0] = luma.data() + linesize;
        frame.data[1] = chroma.data() + linesize;
        frame.linesize[0] = linesize;
        frame.linesize[1] = linesize;
    }
    static std::uint8_t Luma(int x, int y) {
        return static_cast<std::uint8_t>((y * 7 + x) % 0x50);
    }
    static std::uint8_t Chroma(int x, int y) {
        // Starts above every luma value, so swapped planes cannot pass unnoticed.
        return static_cast<std::uint8_t>(0x60 + (x + y * 3) % 0x80);
    }
};

TEST(CopyFrameToNV12, PitchPlaneHeightPaddingRowsAndUntouchedRowEnds) {
    struct Case {
        int width;
        int height;
        int linesize;
        std::uint32_t pitch;
        std::uint32_t plane_height;
        std::uint32_t size;
    };
    // The size follows from the other columns: 1024 * 576 * 3 / 2 = 884736 for 1000x562. The
    // linesize is sometimes equal to the pitch, sometimes smaller and sometimes larger.
    const Case cases[] = {
        {1920, 1080, 1920, 1920, 1088, 3'133'440}, // one block per plane, then padding
        {1280, 720, 1280, 1280, 720, 1'382'400},   // no padding at all
        {720, 480, 736, 768, 480, 552'960},        // row path
        {1000, 562, 1024, 1024, 576, 884'736},     // row path and padding
        {64, 64, 64, 64, 64, 6'144},
        {128, 16, 192, 128, 16, 3'072}, // width = pitch, padded source rows
        {31, 17, 64, 64, 32, 3'072},    // odd sizes
        {64, 1, 64, 64, 16, 1'536},     // one row: no chroma row -1
        {33, 1, 48, 64, 16, 1'536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " linesize " +
                     std::to_string(c.linesize));
        const auto layout = NV12LayoutOf(c.width, c.height);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->pitch, c.pitch);
        EXPECT_EQ(layout->plane_height, c.plane_height);
        ASSERT_EQ(layout->size, c.size);
        Picture picture(c.width, c.height, c.linesize);
        // The 64 extra bytes lie beyond the capacity passed to the copy and must keep the guard
        // value.
        std::vector<std::uint8_t> out(c.size + 64, Guard);
        // The exact size is room enough.
        ASSERT_TRUE(CopyFrameToNV12(out.data(), c.size, &picture.frame));
        for (std::uint32_t y = 0; y < c.plane_height; ++y) {
            const int source = std::min<int>(static_cast<int>(y), c.height - 1);
            for (std::uint32_t x = 0; x < c.pitch; ++x) {
                const std::uint8_t want =
                    x < static_cast<std::uint32_t>(c.width) ? Picture::Luma(x, source) : Guard;
                ASSERT_EQ(out[y * c.pitch + x], want) << "luma " << x << "," << y;
            }
        }
        const std::uint8_t* const chroma = out.data() + std::size_t{c.pitch} * c.plane_height;
        // Half the height is rounded down here: 17 rows give 8 chroma rows, and row 7 fills the
        // padding. For a height of 1 the result would be -1, so it is held at 0.
        const int last_chroma = std::max(c.height / 2 - 1, 0);
        for (std::uint32_t y = 0; y < c.plane_height / 2; ++y) {
            const int source = std::min<int>(static_cast<int>(y), last_chroma);
            for (std::uint32_t x = 0; x < c.pitch; ++x) {
                const std::uint8_t want =
                    x < static_cast<std::uint32_t>(c.width) ? Picture::Chroma(x, source) : Guard;
                ASSERT_EQ(chroma[y * c.pitch + x], want) << "chroma " << x << "," << y;
            }
        }
        EXPECT_TRUE(std::all_of(out.begin() + c.size, out.end(), [](std::uint8_t b) {
            return b == Guard;
        })) << "nothing past the layout";
        // The pattern cannot produce this value, so a single occurrence means that a row before or
        // after a plane was read.
        EXPECT_EQ(std::count(out.begin(), out.end(), Picture::Outside), 0)
            << "a byte from outside the source planes";
    }
}

TEST(CopyFrameToNV12, TheFirstPictureExampleHasItsChromaAtTwoMillionAndItsPaddingRows) {
    Picture picture(1920, 1080, 1920);
    std::vector<std::uint8_t> out(3'133'440, Guard);
    ASSERT_TRUE(CopyFrameToNV12(out.data(), out.size(), &picture.frame));
    // Chroma starts right after the padded luma plane, at 1920 * 1088 = 2088960.
    EXPECT_EQ(out[2'088'960], Picture::Chroma(0, 0));
    // The last padding row, 1087, repeats picture row 1079. In chroma, row 543 repeats row 539 in
    // the same way.
    EXPECT_EQ(out[1087 * 1920 + 5], Picture::Luma(5, 1079));
    EXPECT_EQ(out[2'088'960 + 543 * 1920 + 5], Picture::Chroma(5, 539));
}

TEST(CopyFrameToNV12, AShortCapacityOrAnImpossibleLayoutWritesNothing) {
    Picture picture(720, 480, 736);
    std::vector<std::uint8_t> out(552'960, Guard);
    // 720x480 needs exactly 768 * 480 * 3 / 2 = 552960 bytes, so this is one too few.
    EXPECT_FALSE(CopyFrameToNV12(out.data(), out.size() - 1, &picture.frame));
    EXPECT_FALSE(CopyFrameToNV12(out.data(), 0, &picture.frame));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == Guard; }));

    // Layouts whose pitch * plane height * 3 leaves 32 bits, and pictures without pixels: the
    // planes are never looked at.
    struct Size {
        int width;
        int height;
    };
    // The first one gives 65536 * 32768 * 3 = 6442450944, which is more than 32 bits hold.
    for (const Size s : {Size{65536, 32768}, Size{40000, 40000}, Size{0, 16}, Size{16, 0},
                         Size{-64, 16}, Size{16, -1}}) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        EXPECT_FALSE(NV12LayoutOf(s.width, s.height));
        AVFrame frame{};
        frame.format = AV_PIX_FMT_NV12;
        frame.width = s.width;
        frame.height = s.height;
        frame.linesize[0] = s.width;
        frame.linesize[1] = s.width;
        // The unlimited capacity leaves the layout as the only ground for refusal. The frame's
        // plane pointers are null, so a copy that went ahead would read through them.
        EXPECT_FALSE(CopyFrameToNV12(out.data(), UINT64_MAX, &frame));
    }
    // The largest layout that still fits.
    const auto largest = NV12LayoutOf(65536, 21840);
    ASSERT_TRUE(largest);
    // 65536 * 21840 * 3 = 4293918720 still fits in 32 bits. One more row is rounded up to 21856,
    // which gives 4297064448 and no longer fits.
    EXPECT_EQ(largest->size, 65536u * 21840 * 3 / 2);
    EXPECT_FALSE(NV12LayoutOf(65536, 21841));
}

} // namespace
