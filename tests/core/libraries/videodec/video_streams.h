// Test streams for the video decoder libraries, made at test time with the ffmpeg command: raw
// 4:2:0 (or 4:2:2) frames of a pattern of the test's own, encoded into Annex B H.264 or HEVC
// with access unit delimiters and split into access units here. HEVC is lossless with B-frames;
// x264 allows no B-frames when lossless, so H.264 is either lossless without them or at qp 1
// with them. Each stream comes with the ffmpeg command's own NV12 decode of it.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/logged_test.h"
#include "support/test_support.h"

namespace Test::Video {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t Guard = 0xC3;

std::uint8_t Luma(int x, int y, int frame);
std::uint8_t Cb(int x, int y, int frame); // x, y in chroma samples
std::uint8_t Cr(int x, int y, int frame);

struct Stream {
    int width = 0;
    int height = 0;
    int frames = 0;
    std::vector<Bytes> units;   // access units, in decode order
    std::vector<int> unit_of;   // for each picture in display order, the unit it came from
    std::filesystem::path file; // the whole stream
    Bytes reference;            // ffmpeg's NV12 pictures, packed, in display order
};

enum class Codec { H264, Hevc };
enum class Kind {
    Lossless,  // the pattern exactly
    BFrames,   // H.264 at qp 1 with B-frames (HEVC: lossless with B-frames)
    Chroma422, // 4:2:2, which the decoders convert; the reference is ffmpeg's conversion
    Chroma444, // H.264 lossless 4:4:4, converted too
    TenBit,    // the pattern in 10 bits, lossless; converted to 8 bits
};

// Nullopt when ffmpeg or ffprobe fails.
std::optional<Stream> MakeStream(const std::filesystem::path& dir, Codec codec, int width,
                                 int height, int frames, Kind kind);

// The pattern's display frame `frame` in packed NV12.
Bytes PatternNV12(int width, int height, int frame);

// Compares the NV12 picture at `picture` (pitch and plane height of the console's layout)
// with display picture `index` of the reference, the padding rows (the last row repeated) and
// the guard bytes past the width of every row. Empty when all is right, else what differs
// first. Samples may differ from the reference by `tolerance`.
std::string CheckPicture(const std::uint8_t* picture, const Stream& stream, int index,
                         int tolerance = 0);

// A suite whose streams are made into one folder that lives as long as the suite.
class StreamSuite : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static const std::filesystem::path& Dir();

private:
    static ::Test::TempDir* dir;
};

// A field of a console record laid out by offsets.
template <typename T>
T Get(const std::uint8_t* record, std::size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof(value));
    return value;
}

} // namespace Test::Video
