/*
 * Builds PNG files in memory, byte by byte, and works out the pixels a decoder should give back
 * for them. Pattern makes a repeatable picture, Encode packs its rows, deflates them and wraps
 * them in chunks, and Expected applies the same loss of colour, depth and alpha to the source
 * picture, so the two must change together. Convert gets a PNG from an external program instead,
 * while Chunk, WithHeader and ChunkEnds serve callers that assemble or cut files by hand.
 */
#include "png_files.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include <zlib.h>

#include "support/child_process.h"

namespace Test::Png {

namespace {

void Put32(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// The length field counts the data alone, while the CRC covers the type and the data, hence
// `start` is taken after the length is written. `type` must supply four characters. A bad CRC is
// the right one XORed with a nonzero constant, so it can never match by chance.
void PutChunk(Bytes& out, const char* type, const Bytes& data, bool good_crc = true) {
    Put32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    std::uint32_t crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
    Put32(out, good_crc ? crc : crc ^ 0x5A5A5A5Au);
}

Bytes Signature() {
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
}

Bytes Header(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth) {
    Bytes ihdr;
    Put32(ihdr, width);
    Put32(ihdr, height);
    ihdr.push_back(static_cast<std::uint8_t>(bit_depth));
    ihdr.push_back(static_cast<std::uint8_t>(color_type));
    // The last three bytes select deflate, the standard filter set and no interlacing, which
    // brings the header to the required 13 bytes.
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(0);
    return ihdr;
}

Bytes Deflate(const Bytes& raw) {
    // `size` goes in as the buffer's capacity and comes back as the compressed length, so the
    // resize drops the unused tail.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

// Rounds to the nearest level: at depth 2, 128 becomes (128 * 3 + 127) / 255 = 2, which Expand
// turns into 2 * 255 / 3 = 170.
std::uint32_t Quantise(std::uint8_t v, int depth) {
    const std::uint32_t max = (1u << depth) - 1;
    return (v * max + 127) / 255;
}

std::uint8_t Expand(std::uint32_t q, int depth) {
    const std::uint32_t max = (1u << depth) - 1;
    return static_cast<std::uint8_t>(q * 255 / max);
}

struct Palette {
    std::vector<Rgba> colours;
    std::map<std::uint32_t, std::uint8_t> index;
};

std::uint32_t Key(Rgba c) {
    // Red is widened before the shift because a promoted int could overflow into its sign bit.
    // Alpha is part of the key, so colours differing only in alpha get separate entries.
    return (std::uint32_t{c.r} << 24) | (c.g << 16) | (c.b << 8) | c.a;
}

// Entries are numbered in order of first appearance. Colours after the 256th get no index, and
// looking one up with `at` in Encode throws.
Palette MakePalette(const Picture& picture) {
    Palette palette;
    for (const Rgba& c : picture.pixels) {
        if (palette.index.count(Key(c)) == 0 && palette.colours.size() < 256) {
            palette.index[Key(c)] = static_cast<std::uint8_t>(palette.colours.size());
            palette.colours.push_back(c);
        }
    }
    return palette;
}

// Packs samples of `depth` bits into a row, most significant first; 16-bit samples big-endian.
class RowWriter {
public:
    RowWriter(Bytes& out, int depth) : out{out}, depth{depth} {}
    void Sample(std::uint32_t v) {
        if (depth == 16) {
            out.push_back(static_cast<std::uint8_t>(v >> 8));
            out.push_back(static_cast<std::uint8_t>(v));
        } else if (depth == 8) {
            out.push_back(static_cast<std::uint8_t>(v));
        } else {
            // `v` must be below 2^depth, since higher bits would spill into the samples before it.
            // Depths 1, 2 and 4 divide 8, so `used` lands exactly on 8: at depth 4, 0xA then 0x5
            // gives 0xA5.
            bits = (bits << depth) | v;
            used += depth;
            if (used == 8) {
                Flush();
            }
        }
    }
    void EndRow() {
        if (used > 0) {
            // Left-aligns a partial byte, as each PNG row starts on a byte boundary: three 1-bit
            // samples 1, 0, 1 become 0xA0.
            bits <<= 8 - used;
            Flush();
        }
    }

private:
    void Flush() {
        out.push_back(static_cast<std::uint8_t>(bits));
        bits = 0;
        used = 0;
    }
    Bytes& out;
    int depth;
    std::uint32_t bits = 0;
    int used = 0;
};

} // namespace

Picture Pattern(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Picture p{width, height, {}};
    p.pixels.reserve(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Unsigned arithmetic wraps, so the same size and seed give the same pixels on every
            // run.
            const std::uint32_t h = (x * 2654435761u) ^ (y * 40503u) ^ (seed * 97u);
            p.pixels.push_back(Rgba{static_cast<std::uint8_t>(x * 7 + seed),
                                    static_cast<std::uint8_t>(y * 13 + (h >> 8)),
                                    static_cast<std::uint8_t>(h >> 16),
                                    static_cast<std::uint8_t>((x + y) * 11 + seed)});
        }
    }
    return p;
}

Bytes Encode(const Picture& picture, int color_type, int bit_depth) {
    const Palette palette = color_type == 3 ? MakePalette(picture) : Palette{};
    Bytes raw;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        // Each row starts with its filter type; 0 means the samples are stored unfiltered.
        raw.push_back(0);
        RowWriter row{raw, bit_depth};
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const Rgba c = picture.pixels[std::size_t{y} * picture.width + x];
            const auto wide = [bit_depth](std::uint8_t v) {
                // Multiplying by 257 repeats the byte, so 0xAB becomes 0xABAB and the high byte is
                // still the original value.
                return bit_depth == 16 ? v * 257u : std::uint32_t{v};
            };
            switch (color_type) {
            case 0:
                // Grey is taken from red alone, and Expected does likewise.
                row.Sample(bit_depth >= 8 ? wide(c.r) : Quantise(c.r, bit_depth));
                break;
            case 2:
                row.Sample(wide(c.r));
                row.Sample(wide(c.g));
                row.Sample(wide(c.b));
                break;
            case 3:
                row.Sample(palette.index.at(Key(c)));
                break;
            case 4:
                row.Sample(wide(c.r));
                row.Sample(wide(c.a));
                break;
            default:
                row.Sample(wide(c.r));
                row.Sample(wide(c.g));
                row.Sample(wide(c.b));
                row.Sample(wide(c.a));
                break;
            }
        }
        row.EndRow();
    }
    Bytes out = Signature();
    PutChunk(out, "IHDR", Header(picture.width, picture.height, color_type, bit_depth));
    if (color_type == 3) {
        Bytes plte;
        Bytes trns;
        bool alpha = false;
        for (const Rgba& c : palette.colours) {
            plte.insert(plte.end(), {c.r, c.g, c.b});
            trns.push_back(c.a);
            alpha = alpha || c.a != 255;
        }
        // PLTE has to come before both tRNS and IDAT. The alpha list runs parallel to the colours,
        // one byte per entry.
        PutChunk(out, "PLTE", plte);
        if (alpha) {
            PutChunk(out, "tRNS", trns);
        }
    }
    PutChunk(out, "IDAT", Deflate(raw));
    PutChunk(out, "IEND", {});
    return out;
}

// `filler` is the alpha expected wherever the file carries none. 16-bit samples need no case of
// their own, because reducing them to 8 bits restores the source byte.
Picture Expected(const Picture& picture, int color_type, int bit_depth, std::uint8_t filler) {
    Picture out = picture;
    const bool palette_alpha = std::any_of(picture.pixels.begin(), picture.pixels.end(),
                                           [](Rgba c) { return c.a != 255; });
    for (Rgba& c : out.pixels) {
        switch (color_type) {
        case 0: {
            const std::uint8_t g =
                bit_depth >= 8 ? c.r : Expand(Quantise(c.r, bit_depth), bit_depth);
            c = Rgba{g, g, g, filler};
            break;
        }
        case 2:
            c.a = filler;
            break;
        case 3:
            // Without a tRNS chunk a palette has no alpha.
            if (!palette_alpha) {
                c.a = filler;
            }
            break;
        case 4:
            c = Rgba{c.r, c.r, c.r, c.a};
            break;
        default:
            break;
        }
    }
    return out;
}

std::optional<Bytes> Convert(const Picture& picture, const std::filesystem::path& dir,
                             const std::vector<std::string>& options) {
    const std::filesystem::path raw = dir / "source.rgba";
    const std::filesystem::path png = dir / "converted.png";
    {
        // The inner scope closes the stream, so the pixels are flushed before the child process
        // reads them.
        std::ofstream out{raw, std::ios::binary};
        out.write(reinterpret_cast<const char*>(picture.pixels.data()),
                  static_cast<std::streamsize>(picture.pixels.size() * sizeof(Rgba)));
    }
    // Raw RGBA input has no header, so size and depth must be given before it. The caller's
    // options follow the input and so act on the loaded image.
    std::vector<std::string> args{
        "-size", std::to_string(picture.width) + "x" + std::to_string(picture.height), "-depth",
        "8", "rgba:" + raw.string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("PNG:" + png.string());
    const std::filesystem::path program =
        std::filesystem::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert";
    ChildProcess convert{program, args, {}};
    if (ExitCodeOf(convert.Wait()) != 0) {
        return std::nullopt;
    }
    std::ifstream in{png, std::ios::binary};
    return Bytes{std::istreambuf_iterator<char>{in}, {}};
}

std::vector<std::size_t> ChunkEnds(const Bytes& png) {
    // The first end is that of the 8-byte signature. Each chunk adds 12 bytes of length, type and
    // CRC to its data, so a 13-byte IHDR ends at 33.
    std::vector<std::size_t> ends{8};
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length =
            (std::uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        at += 12 + length;
        ends.push_back(at);
    }
    return ends;
}

Bytes Chunk(const char* type, const Bytes& data, bool good_crc) {
    Bytes out;
    PutChunk(out, type, data, good_crc);
    return out;
}

// `idat_data` is stored as given, neither compressed nor checked against the header, so the two
// may disagree.
Bytes WithHeader(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth,
                 const Bytes& idat_data) {
    Bytes out = Signature();
    PutChunk(out, "IHDR", Header(width, height, color_type, bit_depth));
    PutChunk(out, "IDAT", idat_data);
    PutChunk(out, "IEND", {});
    return out;
}

} // namespace Test::Png
