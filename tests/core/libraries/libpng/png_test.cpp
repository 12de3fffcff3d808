// The PNG decoder and encoder libraries called as the game calls them, on files made here and
// by ImageMagick, and on broken ones; the encoder's files checked by pngcheck and by ffmpeg.
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/libraries/libpng/pngdec.h"
#include "core/libraries/libpng/pngenc.h"
#include "png_files.h"
#include "support/child_process.h"
#include "support/logged_test.h"

namespace {

using namespace Libraries::PngDec;
using namespace Libraries::PngEnc;
using namespace Test::Png;

// Fill byte for output buffers and structs before a call: a byte that still holds it afterwards
// was not written. A 32-bit field filled with it reads 0xCDCDCDCD.
constexpr std::uint8_t Guard = 0xCD;

// The colour depends on k alone, which runs from 0 to 12, so there are at most 13 distinct colours
// and the picture fits a palette. Pattern supplies the dimensions and the pixel vector; its
// colours are overwritten. With alpha, k = 0 gives {0, 255, 0, 0} and k = 12 gives {228, 195, 144,
// 240}, so no pixel is fully opaque.
Picture FewColours(std::uint32_t width, std::uint32_t height, bool alpha) {
    Picture p = Pattern(width, height, 3);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        // The row number i / width shifts the sequence from row to row. At width 64 the first
        // pixel of row 1 has i = 64, so k = (448 + 1) % 13 = 7.
        const auto k = static_cast<std::uint8_t>((i * 7 + i / width) % 13);
        p.pixels[i] = Rgba{static_cast<std::uint8_t>(k * 19),
                           static_cast<std::uint8_t>(255 - k * 5), static_cast<std::uint8_t>(k * k),
                           alpha ? static_cast<std::uint8_t>(k * 20) : std::uint8_t{255}};
    }
    return p;
}

// Gives each test a fresh decoder handle, made in SetUp and deleted in TearDown, and a Decode
// helper that checks for writes past the buffer on success and failure alike.
class PngDecode : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // 1000001 is the largest width the library accepts; ParameterChecksAndTheHeaderParse shows
        // 1000002 refused.
        const OrbisPngDecCreateParam param{0, 0, 1000001};
        ASSERT_EQ(scePngDecCreate(&param, memory, sizeof(memory), &handle), 0);
        // The handle is the address of the caller's memory, not a separate allocation, so that
        // memory has to outlive it. As a fixture member it is still there when TearDown deletes
        // the handle.
        ASSERT_EQ(handle, static_cast<void*>(memory));
    }
    void TearDown() override {
        EXPECT_EQ(scePngDecDelete(handle), 0);
        LoggedTest::TearDown();
    }

    // Decodes into a buffer with guard bytes behind it; the result code and the pixels.
    std::int32_t Decode(const Bytes& png, std::uint32_t width, std::uint32_t height,
                        std::vector<std::uint8_t>* image, OrbisPngDecImageInfo* info,
                        std::uint16_t format = 0, std::uint16_t alpha = 0xEE,
                        std::uint32_t pitch = 0, std::int64_t size = -1) {
        // A pitch of 0 stands for tightly packed rows, four bytes to the pixel.
        const std::uint32_t stride = pitch != 0 ? pitch : width * 4;
        // The default size of -1 derives the buffer size from stride and height. A size of 0 or
        // more replaces it, which lets a test announce a buffer too small for the image.
        const std::uint32_t bytes = size >= 0 ? static_cast<std::uint32_t>(size) : stride * height;
        // The 64 extra bytes lie behind the size announced to the decoder, which is `bytes` and
        // not image->size(). Filling the whole buffer also shows which bytes inside it were left
        // alone.
        image->assign(std::size_t{bytes} + 64, Guard);
        const OrbisPngDecDecodeParam param{
            png.data(), image->data(), static_cast<std::uint32_t>(png.size()), bytes, format,
            alpha,      pitch};
        const std::int32_t result = scePngDecDecode(handle, &param, info);
        for (std::size_t i = bytes; i < image->size(); ++i) {
            EXPECT_EQ((*image)[i], Guard) << "guard byte " << i - bytes;
        }
        // The guard bytes are still at the end of `image`, so callers cut it to the picture's size
        // before comparing whole vectors.
        return result;
    }

    // Lays the pixels out as the decoder does with pitch 0: four bytes each and no padding between
    // rows. With `bgr` red and blue trade places while alpha stays last.
    static std::vector<std::uint8_t> Flatten(const Picture& p, bool bgr = false) {
        std::vector<std::uint8_t> out;
        for (const Rgba& c : p.pixels) {
            if (bgr) {
                out.insert(out.end(), {c.b, c.g, c.r, c.a});
            } else {
                out.insert(out.end(), {c.r, c.g, c.b, c.a});
            }
        }
        return out;
    }

    alignas(16) std::uint8_t memory[PngDecMemorySize]{};
    void* handle = nullptr;
};

// The first four fields choose the file to encode, the last two are what the decoder must report
// about it.
struct DecodeCase {
    int color_type;
    int bit_depth;
    bool few_colours;
    bool alpha;
    // In the cases below grey gives 2, RGB 3 and palette 4; an alpha channel adds 16, so grey with
    // alpha is 18 and RGBA is 19.
    std::uint16_t space;
    // The value 2 appears for a palette with transparent entries. The value 1 marks an interlaced
    // file, which the ImageMagick test covers.
    std::uint32_t flags;
};

TEST_F(PngDecode, EveryColourTypeAndDepthGivesTheSourcePixelsWithTheFillerForMissingAlpha) {
    const DecodeCase cases[] = {
        {0, 1, false, false, 2, 0},  {0, 2, false, false, 2, 0},  {0, 4, false, false, 2, 0},
        {0, 8, false, false, 2, 0},  {0, 16, false, false, 2, 0}, {2, 8, false, false, 3, 0},
        {2, 16, false, false, 3, 0}, {3, 8, true, false, 4, 0},   {3, 8, true, true, 4, 2},
        {4, 8, false, true, 18, 0},  {4, 16, false, true, 18, 0}, {6, 8, false, true, 19, 0},
        {6, 16, false, true, 19, 0},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE("colour type " + std::to_string(c.color_type) + " depth " +
                     std::to_string(c.bit_depth) + (c.alpha ? " alpha" : ""));
        // Palette files hold at most 256 colours, so those cases take the 13-colour picture; the
        // others can use the full pattern.
        const Picture source = c.few_colours ? FewColours(64, 36, c.alpha) : Pattern(64, 36, 1);
        const Bytes png = Encode(source, c.color_type, c.bit_depth);
        std::vector<std::uint8_t> image;
        OrbisPngDecImageInfo info{};
        // Success returns the size packed into one number, width in the upper 16 bits and height
        // in the lower: 64 and 36 give 0x00400024.
        EXPECT_EQ(Decode(png, 64, 36, &image, &info), (64 << 16) | 36);
        // Drops the 64 guard bytes, leaving 64 * 36 * 4 = 9216 bytes of pixels.
        image.resize(64 * 36 * 4);
        // 0xEE is Decode's default alpha argument, so the filler given to Expected has to stay
        // equal to it.
        EXPECT_EQ(image, Flatten(Expected(source, c.color_type, c.bit_depth, 0xEE)));
        EXPECT_EQ(info.image_width, 64u);
        EXPECT_EQ(info.image_height, 36u);
        EXPECT_EQ(info.color_space, c.space);
        // This is the depth stored in the file, such as 1 or 16, although the pixels come out with
        // 8 bits per channel.
        EXPECT_EQ(info.bit_depth, c.bit_depth);
        EXPECT_EQ(info.image_flag, c.flags);

        OrbisPngDecImageInfo parsed{};
        const OrbisPngDecParseParam parse{png.data(), static_cast<std::uint32_t>(png.size()), 0};
        ASSERT_EQ(scePngDecParseHeader(&parse, &parsed), 0);
        // Compares the structs byte for byte, so the header parse and the full decode must agree
        // on everything they report.
        EXPECT_EQ(std::memcmp(&parsed, &info, sizeof(info)), 0);
    }
}

TEST_F(PngDecode, ImageMagickFilesDecodeToTheirPixelsInterlacedOrNot) {
    const Picture rgba = Pattern(64, 36, 5);
    const Picture opaque = FewColours(64, 36, false);
    struct Case {
        const Picture* source;
        std::vector<std::string> options;
        int color_type;
        std::uint32_t flags;
    };
    const Case cases[] = {
        {&rgba, {"-define", "png:color-type=6"}, 6, 0},
        {&rgba, {"-interlace", "PNG", "-define", "png:color-type=6"}, 6, 1},
        {&rgba, {"-define", "png:color-type=6", "-define", "png:bit-depth=16"}, 6, 0},
        {&opaque, {"-define", "png:color-type=2"}, 2, 0},
        {&opaque, {"-define", "png:color-type=3"}, 3, 0},
        {&opaque, {"-interlace", "PNG", "-define", "png:color-type=3"}, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        const auto png = Convert(*c.source, tmp.path(), c.options);
        // Stops the test here, since `png` is dereferenced below and holds nothing when the
        // conversion failed.
        ASSERT_TRUE(png) << "convert failed";
        std::vector<std::uint8_t> image;
        OrbisPngDecImageInfo info{};
        // The filler is 255 because the picture used for colour types 2 and 3 is opaque: the
        // decoded pixels then equal the source directly, without going through Expected.
        EXPECT_EQ(Decode(*png, 64, 36, &image, &info, 0, 255), (64 << 16) | 36);
        image.resize(64 * 36 * 4);
        EXPECT_EQ(image, Flatten(*c.source));
        // Compares just the interlace bit, so other bits of image_flag do not affect this test.
        EXPECT_EQ(info.image_flag & 1, c.flags);
    }
}

TEST_F(PngDecode, BgrOrderPitchAndTheSizeCodeOfWideImages) {
    const Picture source = Pattern(100, 50, 2);
    const Bytes png = Encode(source, 2, 8);
    std::vector<std::uint8_t> image;
    // Format 1 asks for blue first. The result is again width and height packed together: 0x64 is
    // 100 and 0x32 is 50.
    EXPECT_EQ(Decode(png, 100, 50, &image, nullptr, 1, 0x40), 0x00640032);
    image.resize(100 * 50 * 4);
    EXPECT_EQ(image, Flatten(Expected(source, 2, 8, 0x40), true));

    // A pitch wider than the row leaves the bytes between rows as they were.
    EXPECT_EQ(Decode(png, 100, 50, &image, nullptr, 0, 0x40, 432), 0x00640032);
    // `expected` has rows of 400 bytes and the decoded image rows of 432, so the loop steps
    // through the two with different strides.
    const auto expected = Flatten(Expected(source, 2, 8, 0x40));
    for (int y = 0; y < 50; ++y) {
        EXPECT_EQ(std::memcmp(image.data() + y * 432, expected.data() + y * 400, 400), 0) << y;
        // Byte 400 is the first of the 32 padding bytes after a row. It keeps the value Decode
        // filled in, so a row written too long shows here.
        EXPECT_EQ(image[y * 432 + 400], Guard);
    }

    const Bytes wide = Encode(Pattern(40000, 1, 1), 0, 1);
    // 40000 << 16 is 2621440000, more than a signed 32-bit result can hold, so the packed size is
    // not returned and the code is 0. One bit per pixel and a single row keep the file small.
    EXPECT_EQ(Decode(wide, 40000, 1, &image, nullptr), 0);
}

// The second file is smaller and has other colours, so size or row state kept in the handle from
// the first would show in the result. Colour type 6 at depth 8 stores the pixels without loss,
// hence the comparison with the pattern itself.
TEST_F(PngDecode, TheSameHandleDecodesOneFileAfterAnother) {
    const Bytes first = Encode(Pattern(16, 8, 1), 6, 8);
    const Bytes second = Encode(Pattern(8, 4, 2), 6, 8);
    std::vector<std::uint8_t> image;
    EXPECT_EQ(Decode(first, 16, 8, &image, nullptr), (16 << 16) | 8);
    EXPECT_EQ(Decode(second, 8, 4, &image, nullptr), (8 << 16) | 4);
    image.resize(8 * 4 * 4);
    EXPECT_EQ(image, Flatten(Pattern(8, 4, 2)));
}

TEST_F(PngDecode, BrokenFilesGiveACodeAndWriteNothingPastTheBuffer) {
    const Bytes good = Encode(Pattern(64, 36, 1), 6, 8);
    std::vector<std::uint8_t> image;
    // Cut at every chunk boundary and inside each chunk up to the end of the image data (the
    // decode reads no further).
    const std::vector<std::size_t> ends = ChunkEnds(good);
    // The offsets start at 8, after the signature, and 33, after IHDR (8 + 4 length + 4 type + 13
    // data + 4 CRC). The last one is the end of IEND.
    for (const std::size_t end : ends) {
        for (const std::size_t cut : {end - 1, end}) {
            // The last but one offset is where IEND begins. A file cut there or later still has
            // its complete image data and would decode, so those cuts are left out.
            if (cut >= ends[ends.size() - 2]) {
                continue;
            }
            const Bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_EQ(Decode(part, 64, 36, &image, nullptr), PngDecError::InvalidData) << cut;
        }
    }
    // A flipped CRC in the header and in the data.
    for (const std::size_t crc_at : {std::size_t{29}, ChunkEnds(good)[2] - 1}) {
        // Offset 29 is the first CRC byte of IHDR: 8 for the signature, 4 length, 4 type and 13
        // data bytes come before it. The other offset is the last CRC byte of the chunk after
        // IHDR.
        Bytes bad = good;
        bad[crc_at] ^= 0xFF;
        EXPECT_EQ(Decode(bad, 64, 36, &image, nullptr), PngDecError::InvalidData) << crc_at;
    }
    // Dimensions far beyond the buffer: refused before a row is written.
    const Bytes huge = WithHeader(60000, 60000, 6, 8, {});
    // The 4 by 4 size matters to the helper alone; the decoder sees a 64-byte buffer and a header
    // asking for 60000 * 60000 * 4 = 14400000000 bytes, a product that does not fit in 32 bits.
    EXPECT_EQ(Decode(huge, 4, 4, &image, nullptr, 0, 0, 0, 64), PngDecError::InvalidSize);
    EXPECT_EQ(image[0], Guard);
    // A bomb: a small stream inflating to far more rows than the header has room for.
    Bytes rows(std::size_t{8 * 4 + 1} * 4096, 0);
    // A row is one filter byte and eight RGBA pixels, 33 bytes, so 4096 rows make 135168 zero
    // bytes. compressBound gives the largest size their compressed form can take.
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    Bytes deflated(size);
    compress(deflated.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
    // compress has replaced `size` with the real length, and the unused rest of the buffer must
    // not end up in the chunk.
    deflated.resize(size);
    const Bytes bomb = WithHeader(8, 4, 6, 8, deflated);
    // The decode succeeds with the four rows the header declares. The surplus rows must not reach
    // the guard bytes, which Decode checks.
    EXPECT_EQ(Decode(bomb, 8, 4, &image, nullptr), (8 << 16) | 4);
    // A buffer one byte short of the last row.
    EXPECT_EQ(Decode(good, 64, 36, &image, nullptr, 0, 0, 0, 64 * 36 * 4 - 1),
              PngDecError::InvalidSize);
    // All but one byte of the image would have fitted, yet the first byte is untouched: the size
    // is checked before rows are written, not when the space runs out.
    EXPECT_EQ(image[0], Guard);
    EXPECT_TRUE(LoggedContains("PNG error"));
}

TEST_F(PngDecode, ParameterChecksAndTheHeaderParse) {
    // The second field accepts 0 and 1, as `good` and the fixture show; 2 is out of range.
    const OrbisPngDecCreateParam bad_attribute{0, 2, 100};
    const OrbisPngDecCreateParam no_width{0, 0, 0};
    const OrbisPngDecCreateParam too_wide{0, 1, 1000002};
    EXPECT_EQ(scePngDecQueryMemorySize(nullptr), PngDecError::InvalidParam);
    // The codes depend on the call: the same bad attribute gives InvalidAddress here and
    // InvalidParam from scePngDecCreate below. Keep the two apart when changing the checks.
    EXPECT_EQ(scePngDecQueryMemorySize(&bad_attribute), PngDecError::InvalidAddress);
    EXPECT_EQ(scePngDecQueryMemorySize(&no_width), PngDecError::InvalidSize);
    EXPECT_EQ(scePngDecQueryMemorySize(&too_wide), PngDecError::InvalidSize);
    const OrbisPngDecCreateParam good{0, 1, 1000001};
    EXPECT_EQ(scePngDecQueryMemorySize(&good), 16);
    void* other = nullptr;
    EXPECT_EQ(scePngDecCreate(&bad_attribute, memory, 16, &other), PngDecError::InvalidParam);
    EXPECT_EQ(scePngDecCreate(&good, nullptr, 16, &other), PngDecError::InvalidAddress);
    EXPECT_EQ(scePngDecCreate(&too_wide, memory, 16, &other), PngDecError::InvalidSize);
    // A refused create leaves the caller's handle variable as it was.
    EXPECT_EQ(other, nullptr);

    const Bytes png = Encode(Pattern(4, 4, 1), 6, 8);
    std::vector<std::uint8_t> image(64);
    OrbisPngDecDecodeParam param{
        png.data(), image.data(), static_cast<std::uint32_t>(png.size()), 64, 0, 0, 0};
    EXPECT_EQ(scePngDecDecode(nullptr, &param, nullptr), PngDecError::InvalidHandle);
    // Readable memory of the handle's size that scePngDecCreate did not set up: being non-null is
    // not enough to pass as a handle.
    std::uint8_t stranger[16]{};
    EXPECT_EQ(scePngDecDecode(stranger, &param, nullptr), PngDecError::InvalidHandle);
    EXPECT_EQ(scePngDecDecode(handle, nullptr, nullptr), PngDecError::InvalidParam);
    // One field at a time is made wrong in an otherwise valid parameter block, and put back before
    // the next check, so the code can be tied to that field.
    param.image_address = nullptr;
    EXPECT_EQ(scePngDecDecode(handle, &param, nullptr), PngDecError::InvalidAddress);
    // A guest pointer into nothing is refused like a null one.
    param.image_address = image.data();
    param.png_address = reinterpret_cast<const void*>(0x1000);
    EXPECT_EQ(scePngDecDecode(handle, &param, nullptr), PngDecError::InvalidAddress);

    OrbisPngDecImageInfo info;
    // Filled with the guard byte so that the checks below can tell an untouched struct from one
    // that was cleared or partly filled.
    std::memset(&info, Guard, sizeof(info));
    // Fifteen characters and the terminating zero fill the array exactly, so sizeof(text) is 16.
    const std::uint8_t text[16] = "not a png file!";
    const OrbisPngDecParseParam not_png{text, sizeof(text), 0};
    EXPECT_EQ(scePngDecParseHeader(&not_png, &info), PngDecError::InvalidData);
    EXPECT_EQ(info.image_width, 0xCDCDCDCDu);
    EXPECT_EQ(scePngDecParseHeader(nullptr, &info), PngDecError::InvalidParam);
    const OrbisPngDecParseParam parse{png.data(), static_cast<std::uint32_t>(png.size()), 0};
    EXPECT_EQ(scePngDecParseHeader(&parse, nullptr), PngDecError::InvalidParam);
    // The width field of IHDR occupies bytes 16 to 19, so these 20 bytes contain the whole width
    // but not the height. Even so image_width must stay untouched: the struct is not filled in
    // piecemeal.
    const OrbisPngDecParseParam cut{png.data(), 20, 0};
    EXPECT_EQ(scePngDecParseHeader(&cut, &info), PngDecError::InvalidData);
    EXPECT_EQ(info.image_width, 0xCDCDCDCDu);
    EXPECT_EQ(scePngDecDecodeWithInputControl(), 0);
    EXPECT_TRUE(LoggedContains("(STUBBED)called"));
}

// The encoder's counterpart of PngDecode. Param builds a valid request that tests then alter, and
// two outside programs judge the output: pngcheck the file's structure, ffmpeg its pixels.
class PngEncode : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // The last field is a filter count of which 5 is the highest accepted value;
        // ParameterChecks shows 6 refused.
        const OrbisPngEncCreateParam param{0, 0, 4096, 5};
        ASSERT_EQ(scePngEncQueryMemorySize(&param), 16);
        ASSERT_EQ(scePngEncCreate(&param, memory, sizeof(memory), &handle), 0);
    }
    void TearDown() override {
        EXPECT_EQ(scePngEncDelete(handle), 0);
        LoggedTest::TearDown();
    }

    // The result points into `pixels` and `out` and records their sizes at this moment, so neither
    // vector may be resized or destroyed before the encode.
    OrbisPngEncEncodeParam Param(const std::vector<std::uint8_t>& pixels,
                                 std::vector<std::uint8_t>& out, std::uint32_t width,
                                 std::uint32_t height, std::uint16_t space) {
        OrbisPngEncEncodeParam p{};
        p.image_address = pixels.data();
        p.png_address = out.data();
        p.image_size = static_cast<std::uint32_t>(pixels.size());
        p.png_memory_size = static_cast<std::uint32_t>(out.size());
        p.image_width = width;
        p.image_height = height;
        // The input has four bytes per pixel even when the file is to be RGB, so the pitch does
        // not depend on `space`.
        p.image_pitch = width * 4;
        p.color_space = space;
        p.bit_depth = 8;
        p.filter_type = 15;
        p.compression_level = 6;
        return p;
    }

    // ffmpeg's own PNG decoder's RGBA pixels of a file.
    std::vector<std::uint8_t> FfmpegRgba(const std::vector<std::uint8_t>& png) {
        const auto in = tmp / "encoded.png";
        const auto out = tmp / "decoded.rgba";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before ffmpeg opens it.
        std::ofstream{in, std::ios::binary}.write(reinterpret_cast<const char*>(png.data()),
                                                  static_cast<std::streamsize>(png.size()));
        ::Test::ChildProcess ffmpeg{"/usr/bin/ffmpeg",
                                    {"-v", "error", "-y", "-i", in.string(), "-f", "rawvideo",
                                     "-pix_fmt", "rgba", out.string()},
                                    {}};
        EXPECT_EQ(::Test::ExitCodeOf(ffmpeg.Wait()), 0) << ffmpeg.Stderr();
        std::ifstream file{out, std::ios::binary};
        return {std::istreambuf_iterator<char>{file}, {}};
    }

    // Looks at the exit code alone; -q keeps pngcheck quiet about files it accepts.
    bool PngcheckAccepts(const std::vector<std::uint8_t>& png) {
        const auto in = tmp / "checked.png";
        std::ofstream{in, std::ios::binary}.write(reinterpret_cast<const char*>(png.data()),
                                                  static_cast<std::streamsize>(png.size()));
        ::Test::ChildProcess check{"/usr/bin/pngcheck", {"-q", in.string()}, {}};
        return ::Test::ExitCodeOf(check.Wait()) == 0;
    }

    alignas(16) std::uint8_t memory[PngEncMemorySize]{};
    void* handle = nullptr;
};

TEST_F(PngEncode, RgbaAndRgbFilesDecodeToTheInputPixels) {
    const Picture picture = Pattern(64, 36, 9);
    std::vector<std::uint8_t> pixels;
    for (const Rgba& c : picture.pixels) {
        pixels.insert(pixels.end(), {c.r, c.g, c.b, c.a});
    }
    struct Case {
        std::uint16_t space;
        std::uint16_t format;
        std::uint16_t filter;
        std::uint16_t level;
    };
    // Space 19 is RGBA and 3 is RGB; format 1 reads the input as blue first. The cases also spread
    // over filter types and compression levels, from 0 (stored) to 12, beyond zlib's highest level
    // of 9.
    const Case cases[] = {
        {19, 0, 15, 6}, {19, 0, 0, 0}, {3, 0, 15, 9}, {3, 1, 2, 12}, {19, 1, 8, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("space " + std::to_string(c.space) + " format " + std::to_string(c.format) +
                     " filter " + std::to_string(c.filter));
        // The raw picture is 9216 bytes, so 64 KiB has ample room even for the case that does not
        // compress.
        std::vector<std::uint8_t> out(64 * 1024, Guard);
        OrbisPngEncEncodeParam p = Param(pixels, out, 64, 36, c.space);
        p.pixel_format = c.format;
        p.filter_type = c.filter;
        p.compression_level = c.level;
        OrbisPngEncOutputInfo info{};
        const std::int32_t size = scePngEncEncode(handle, &p, &info);
        // A positive result is the file's length. The test must stop on anything else, because a
        // negative code passed to resize below would become a huge size.
        ASSERT_GT(size, 0);
        EXPECT_EQ(info.data_size, static_cast<std::uint32_t>(size));
        EXPECT_EQ(info.processed_height, 36u);
        out.resize(size);
        EXPECT_TRUE(PngcheckAccepts(out));
        std::vector<std::uint8_t> expected = pixels;
        for (std::size_t i = 0; i < expected.size(); i += 4) {
            // The input bytes are the same in all cases. Read as blue first, their first and third
            // bytes change roles, so the RGBA pixels ffmpeg returns have them swapped.
            if (c.format == 1) {
                std::swap(expected[i], expected[i + 2]);
            }
            // An RGB file has no alpha, and ffmpeg fills in 255 when asked for rgba.
            if (c.space != 19) {
                expected[i + 3] = 255;
            }
        }
        EXPECT_EQ(FfmpegRgba(out), expected);
    }
}

TEST_F(PngEncode, LevelTwelveEncodesAsNineAndFilterZeroLeavesRowsUnfiltered) {
    const Picture picture = Pattern(32, 16, 4);
    std::vector<std::uint8_t> pixels;
    for (const Rgba& c : picture.pixels) {
        pixels.insert(pixels.end(), {c.r, c.g, c.b, c.a});
    }
    // Encodes the same pixels with just the level and filter changed, so differences between two
    // results come from those.
    const auto encode = [&](std::uint16_t level, std::uint16_t filter) {
        std::vector<std::uint8_t> out(16 * 1024);
        OrbisPngEncEncodeParam p = Param(pixels, out, 32, 16, 19);
        p.compression_level = level;
        p.filter_type = filter;
        const std::int32_t size = scePngEncEncode(handle, &p, nullptr);
        out.resize(size > 0 ? size : 0);
        return out;
    };
    EXPECT_EQ(encode(12, 15), encode(9, 15));
    // The filter byte in front of each row: all 0 for filter type 0, not so with all filters.
    const auto filter_bytes = [](const std::vector<std::uint8_t>& png) {
        std::vector<std::uint8_t> idat;
        const std::vector<std::size_t> ends = ChunkEnds(png);
        // Each offset but the last is also the start of the next chunk, so the loop stops one
        // short of the end.
        for (std::size_t k = 0; k + 1 < ends.size(); ++k) {
            const std::size_t at = ends[k];
            if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0) {
                // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC, so the data runs
                // from at + 8 to 4 bytes before the next offset. The parts are joined because one
                // zlib stream may be split over several IDAT chunks.
                idat.insert(idat.end(), png.begin() + at + 8, png.begin() + ends[k + 1] - 4);
            }
        }
        // Each of the 16 rows inflates to one filter byte and 32 * 4 pixel bytes, 129 in total.
        std::vector<std::uint8_t> raw(16 * 129);
        // uncompress takes the capacity in `size` and leaves the inflated length there; the check
        // after it confirms that the rows fill the buffer exactly.
        uLongf size = raw.size();
        EXPECT_EQ(uncompress(raw.data(), &size, idat.data(), idat.size()), Z_OK);
        EXPECT_EQ(size, raw.size());
        std::set<std::uint8_t> filters;
        for (std::size_t row = 0; row < 16; ++row) {
            filters.insert(raw[row * 129]);
        }
        return filters;
    };
    EXPECT_EQ(filter_bytes(encode(6, 0)), std::set<std::uint8_t>{0});
    // The set has a single member, so the first row too is marked with filter 2 (Up), though it
    // has no row above it.
    EXPECT_EQ(filter_bytes(encode(6, 2)), std::set<std::uint8_t>{2});
    EXPECT_GT(filter_bytes(encode(6, 15)).size(), 1u);
}

TEST_F(PngEncode, ASmallBufferOverflowsWithoutWritingPastItAndBadHeadersFail) {
    const std::vector<std::uint8_t> pixels(8 * 8 * 4, 0x55);
    std::vector<std::uint8_t> out(64, Guard);
    OrbisPngEncEncodeParam p = Param(pixels, out, 8, 8, 19);
    // The vector really has 64 bytes but the encoder is told 16, so a write past the announced end
    // lands in guard bytes instead of foreign memory.
    p.png_memory_size = 16;
    OrbisPngEncOutputInfo info{};
    EXPECT_EQ(scePngEncEncode(handle, &p, &info), PngEncError::OutputOverflow);
    // The signature and IHDR alone take 33 bytes, so the 16 run out within the header, before a
    // row is done.
    EXPECT_EQ(info.processed_height, 0u);
    for (std::size_t i = 16; i < out.size(); ++i) {
        EXPECT_EQ(out[i], Guard) << i;
    }
    EXPECT_TRUE(LoggedContains("PNG output buffer too small"));
    EXPECT_TRUE(LoggedContains("Ran out of room to write PNG"));

    p.png_memory_size = 64;
    // PNG allows depths of 1, 2, 4, 8 and 16. A depth of 3 is turned down while the header is set
    // up, so the result is Fatal and not an overflow, even with a buffer this small.
    p.bit_depth = 3;
    EXPECT_EQ(scePngEncEncode(handle, &p, nullptr), PngEncError::Fatal);
    EXPECT_TRUE(LoggedContains("LibPNG aborted encode"));
    // Sixteen bits per sample would read twice the rows the game gave.
    p.bit_depth = 16;
    EXPECT_EQ(scePngEncEncode(handle, &p, nullptr), PngEncError::InvalidParam);

    // The handle still encodes after the failures.
    std::vector<std::uint8_t> room(4096);
    // Starts from a fresh parameter block, as `p` has been altered by the checks above, and uses
    // the same handle that just failed three times.
    OrbisPngEncEncodeParam ok = Param(pixels, room, 8, 8, 19);
    EXPECT_GT(scePngEncEncode(handle, &ok, nullptr), 0);
}

TEST_F(PngEncode, ParameterChecks) {
    const OrbisPngEncCreateParam attribute{0, 1, 100, 0};
    const OrbisPngEncCreateParam filters{0, 0, 100, 6};
    const OrbisPngEncCreateParam width{0, 0, 1000002, 0};
    // The codes are not those of the decoder: a null parameter is InvalidAddress here and
    // InvalidParam there.
    EXPECT_EQ(scePngEncQueryMemorySize(nullptr), PngEncError::InvalidAddress);
    EXPECT_EQ(scePngEncQueryMemorySize(&attribute), PngEncError::InvalidParam);
    EXPECT_EQ(scePngEncQueryMemorySize(&filters), PngEncError::InvalidParam);
    EXPECT_EQ(scePngEncQueryMemorySize(&width), PngEncError::InvalidSize);
    void* other = nullptr;
    std::uint8_t more[16];
    // The attribute that the query above refuses with InvalidParam gives InvalidAddress from
    // create.
    EXPECT_EQ(scePngEncCreate(&attribute, more, 16, &other), PngEncError::InvalidAddress);
    EXPECT_EQ(scePngEncCreate(&width, more, 16, &other), PngEncError::InvalidSize);
    EXPECT_EQ(other, nullptr);

    const std::vector<std::uint8_t> pixels(4 * 4 * 4, 1);
    std::vector<std::uint8_t> out(1024);
    OrbisPngEncEncodeParam p = Param(pixels, out, 4, 4, 19);
    EXPECT_EQ(scePngEncEncode(nullptr, &p, nullptr), PngEncError::InvalidHandle);
    // `more` did not become a handle, since both creates above failed.
    EXPECT_EQ(scePngEncEncode(more, &p, nullptr), PngEncError::InvalidHandle);
    EXPECT_EQ(scePngEncEncode(handle, nullptr, nullptr), PngEncError::InvalidParam);
    // Each remaining check alters its own copy, so `p` stays valid and one field alone is wrong.
    OrbisPngEncEncodeParam zero = p;
    zero.image_height = 0;
    EXPECT_EQ(scePngEncEncode(handle, &zero, nullptr), PngEncError::InvalidSize);
    OrbisPngEncEncodeParam null_out = p;
    null_out.png_address = nullptr;
    EXPECT_EQ(scePngEncEncode(handle, &null_out, nullptr), PngEncError::InvalidAddress);
    // Rows beyond the input's memory are not read.
    OrbisPngEncEncodeParam far = p;
    far.image_address = reinterpret_cast<const void*>(0x2000);
    EXPECT_EQ(scePngEncEncode(handle, &far, nullptr), PngEncError::InvalidAddress);
}

} // namespace
