/*
 * Builds H.264 and HEVC test streams with the ffmpeg and ffprobe commands and compares decoded
 * pictures with them. MakeStream writes a computed pattern as raw video, has it encoded, cuts the
 * result at its access unit delimiters, maps displayed pictures to units and keeps ffmpeg's own
 * decode as the reference. CheckPicture then holds a decoder's padded output against that
 * reference. StreamSuite owns the folder for these files, which exists only between the suite's
 * set-up and tear-down.
 */
#include "video_streams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Test::Video {

namespace {

// Waits for the command to end. Only exit status 0 counts as success, so a missing program is a
// failure too.
bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// A file that cannot be opened yields an empty vector. MakeStream catches that through its final
// counts.
Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The quotes keep a path with spaces as one argument for the shell.
std::string Quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Offsets of the start codes that begin access unit delimiters.
std::vector<std::size_t> DelimiterOffsets(const Bytes& data, Codec codec) {
    std::vector<std::size_t> offsets;
    // Comparing i + 3 with the size keeps data shorter than four bytes from being read, where
    // size() - 3 would wrap around.
    for (std::size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            continue;
        }
        const std::uint8_t header = data[i + 3];
        // H.264 keeps the unit type in the low five bits, so 0x09 is a delimiter. HEVC keeps it in
        // six bits above the lowest one, so 0x46 >> 1 = 35 is.
        const bool delimiter =
            codec == Codec::H264 ? (header & 0x1F) == 9 : ((header >> 1) & 0x3F) == 35;
        if (delimiter) {
            // A start code may have a fourth byte, a zero in front. It goes to the unit it opens,
            // not to the end of the one before.
            offsets.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
        }
        // Together with the loop's own step this moves on to the header byte.
        i += 2;
    }
    return offsets;
}

} // namespace

// The cast wraps modulo 256: x = 100 in row 0 of frame 0 gives 300, stored as 44. The frame term
// makes pictures differ, so one shown out of order is noticed.
std::uint8_t Luma(int x, int y, int frame) {
    return static_cast<std::uint8_t>(x * 3 + y * 5 + frame * 17);
}
std::uint8_t Cb(int x, int y, int frame) {
    return static_cast<std::uint8_t>(x + y * 2 + frame * 40);
}
// The sum can fall below zero, and the cast wraps that as well: x = 0, y = 200 in frame 0 gives
// -72, stored as 184.
std::uint8_t Cr(int x, int y, int frame) {
    return static_cast<std::uint8_t>(128 + x * 2 - y + frame * 7);
}

Bytes PatternNV12(int width, int height, int frame) {
    Bytes picture;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            picture.push_back(Luma(x, y, frame));
        }
    }
    // Each chroma row holds width / 2 pairs of Cb and Cr, which makes it as long in bytes as a
    // luma row.
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            picture.push_back(Cb(x, y, frame));
            picture.push_back(Cr(x, y, frame));
        }
    }
    return picture;
}

std::optional<Stream> MakeStream(const std::filesystem::path& dir, Codec codec, int width,
                                 int height, int frames, Kind kind) {
    const bool chroma422 = kind == Kind::Chroma422;
    const bool chroma444 = kind == Kind::Chroma444;
    // All parameters go into the name, so different streams can share one folder. The same request
    // again overwrites its own files.
    const std::string name = std::string(codec == Codec::H264 ? "h264" : "hevc") + "_" +
                             std::to_string(width) + "x" + std::to_string(height) + "_" +
                             std::to_string(static_cast<int>(kind)) + "_" + std::to_string(frames);
    const auto raw = dir / (name + ".yuv");
    {
        // 4:2:2 halves only the columns, 4:4:4 halves nothing and the other kinds halve both.
        const int chroma_rows = chroma422 || chroma444 ? height : height / 2;
        const int chroma_columns = chroma444 ? width : width / 2;
        // The block around this closes the file, and so flushes it, before ffmpeg reads it.
        std::ofstream out(raw, std::ios::binary);
        for (int f = 0; f < frames; ++f) {
            Bytes picture;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    picture.push_back(Luma(x, y, f));
                }
            }
            for (int y = 0; y < chroma_rows; ++y) {
                for (int x = 0; x < chroma_columns; ++x) {
                    picture.push_back(Cb(x, y, f));
                }
            }
            for (int y = 0; y < chroma_rows; ++y) {
                for (int x = 0; x < chroma_columns; ++x) {
                    picture.push_back(Cr(x, y, f));
                }
            }
            out.write(reinterpret_cast<const char*>(picture.data()),
                      static_cast<std::streamsize>(picture.size()));
        }
    }
    Stream stream;
    stream.width = width;
    stream.height = height;
    stream.frames = frames;
    stream.file = dir / (name + (codec == Codec::H264 ? ".h264" : ".hevc"));
    const std::string input = "ffmpeg -v error -y -f rawvideo -pix_fmt " +
                              std::string(chroma422   ? "yuv422p"
                                          : chroma444 ? "yuv444p"
                                                      : "yuv420p") +
                              " -s " + std::to_string(width) + "x" + std::to_string(height) +
                              " -r 25 -i " + Quoted(raw) + " " +
                              (kind == Kind::TenBit ? "-pix_fmt yuv420p10le " : "");
    std::string encode;
    // The kind does not change the HEVC encoder's options. Both encoders must write delimiters,
    // because the units are cut at nothing else.
    if (codec == Codec::Hevc) {
        encode = "-c:v libx265 -preset ultrafast -x265-params "
                 "log-level=error:lossless=1:aud=1:bframes=2 -f hevc ";
    } else {
        encode = std::string("-c:v libx264 -preset ultrafast ") +
                 (kind == Kind::BFrames ? "-qp 1 -bf 2 " : "-qp 0 ") +
                 "-x264-params aud=1 -f h264 ";
    }
    if (!Shell(input + encode + Quoted(stream.file))) {
        return std::nullopt;
    }
    const Bytes data = ReadBytes(stream.file);
    const std::vector<std::size_t> starts = DelimiterOffsets(data, codec);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // A unit runs up to the next delimiter, and the last one to the end of the file.
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : data.size();
        stream.units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                                  data.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // Which access unit each displayed picture came from, by FFmpeg's own account.
    const auto positions = dir / (name + ".pos");
    if (!Shell("ffprobe -v error -show_entries frame=pkt_pos -of csv=p=0 " + Quoted(stream.file) +
               " > " + Quoted(positions))) {
        return std::nullopt;
    }
    std::ifstream in(positions);
    for (std::string line; std::getline(in, line);) {
        // Lines that do not start with a digit carry no position and are passed over. If that
        // loses a picture, the count at the end fails.
        if (line.empty() || line[0] < '0' || line[0] > '9') {
            continue;
        }
        const std::size_t position = std::stoull(line);
        // Finds the last unit that starts at or before the position. With starts 0, 500 and 900,
        // position 500 gives the third entry, and one less is unit 1. A position before the first
        // delimiter belongs to no unit.
        const auto after = std::upper_bound(starts.begin(), starts.end(), position);
        if (after == starts.begin()) {
            return std::nullopt;
        }
        stream.unit_of.push_back(static_cast<int>(after - starts.begin() - 1));
    }
    const auto nv12 = dir / (name + ".nv12");
    if (!Shell("ffmpeg -v error -y -i " + Quoted(stream.file) +
               " -sws_flags fast_bilinear -pix_fmt nv12 -f rawvideo " + Quoted(nv12))) {
        return std::nullopt;
    }
    stream.reference = ReadBytes(nv12);
    const std::size_t picture = static_cast<std::size_t>(width) * height * 3 / 2;
    // One unit and one position per frame, and a reference of exactly the right length: callers
    // index all three without further checks. For 1000x562 a picture is 843000 bytes.
    if (static_cast<int>(stream.unit_of.size()) != frames ||
        static_cast<int>(stream.units.size()) != frames ||
        stream.reference.size() != picture * static_cast<std::size_t>(frames)) {
        return std::nullopt;
    }
    return stream;
}

std::string CheckPicture(const std::uint8_t* picture, const Stream& stream, int index,
                         int tolerance) {
    const int width = stream.width;
    const int height = stream.height;
    const std::uint32_t pitch = AlignUp(static_cast<std::uint32_t>(width), 64);
    const std::uint32_t rows = AlignUp(static_cast<std::uint32_t>(height), 16);
    // The reference is packed with neither pitch nor padding, so its pictures lie width * height *
    // 3 / 2 bytes apart. The index must be below stream.frames.
    const std::uint8_t* const ref =
        stream.reference.data() + static_cast<std::size_t>(width) * height * 3 / 2 * index;
    std::ostringstream out;
    const auto plane = [&](const char* what, const std::uint8_t* got, const std::uint8_t* want,
                           std::uint32_t plane_rows, int source_rows) {
        for (std::uint32_t y = 0; y < plane_rows; ++y) {
            // Padding rows are compared with the last real one. At 562 rows padded to 576, rows
            // 562 to 575 must equal row 561.
            const int source = std::min<int>(static_cast<int>(y), source_rows - 1);
            for (std::uint32_t x = 0; x < pitch; ++x) {
                const std::uint8_t value = got[y * pitch + x];
                // This holds only if the caller filled the buffer with Guard before decoding.
                if (x >= static_cast<std::uint32_t>(width)) {
                    if (value != Guard) {
                        out << what << " " << x << "," << y << ": the guard was overwritten";
                        return false;
                    }
                    continue;
                }
                const int expected = want[static_cast<std::size_t>(source) * width + x];
                if (std::abs(value - expected) > tolerance) {
                    out << what << " " << x << "," << y << ": " << int{value} << " not "
                        << expected;
                    return false;
                }
            }
        }
        return true;
    };
    // Chroma is looked at only when luma is right, so the text names a single difference.
    if (plane("luma", picture, ref, rows, height)) {
        plane("chroma", picture + std::size_t{pitch} * rows,
              ref + static_cast<std::size_t>(width) * height, rows / 2, height / 2);
    }
    return out.str();
}

::Test::TempDir* StreamSuite::dir = nullptr;

// The test framework calls this once before the suite's first test, and the folder is shared by
// all of them.
void StreamSuite::SetUpTestSuite() {
    dir = new ::Test::TempDir;
}

void StreamSuite::TearDownTestSuite() {
    delete dir;
    // The pointer is static and outlives the suite, so it must not keep the deleted folder's
    // address.
    dir = nullptr;
}

const std::filesystem::path& StreamSuite::Dir() {
    return dir->path();
}

} // namespace Test::Video
