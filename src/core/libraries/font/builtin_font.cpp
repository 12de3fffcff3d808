/*
 * Finds a built-in font by name, expands its compressed file and caches the result for later
 * calls. A lookup goes from the name table to the cache, then to a test override or the embedded
 * file, through Expand and back into the cache. One mutex guards both the cache and the overrides,
 * and is not held while a file expands. Callers share ownership of the bytes, so a buffer outlives
 * the clearing of the cache.
 */
#include "core/libraries/font/builtin_font.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "resources/embedded_fs.h"

namespace Libraries::Font {

namespace {

struct BuiltinRow {
    std::string_view name;
    std::string_view file;
    std::uint32_t face_index;
};

// The four CJK names share one collection file and differ in face index. The cache is keyed by
// name, so each of them holds its own expanded copy.
constexpr std::array<BuiltinRow, 8> BuiltinFontTable{{
    {"@builtin/NotoSans-Regular.ttf", "NotoSans-Regular.ttf", 0},
    {"@builtin/NotoSansArabic-Regular.ttf", "NotoSansArabic-Regular.ttf", 0},
    {"@builtin/NotoSansThai-Regular.ttf", "NotoSansThai-Regular.ttf", 0},
    {"@builtin/NotoSansSymbols2-Regular.ttf", "NotoSansSymbols2-Regular.ttf", 0},
    {"@builtin/NotoSansCJK-Regular.jp.ttc", "NotoSansCJK-Regular.ttc", 0},
    {"@builtin/NotoSansCJK-Regular.kr.ttc", "NotoSansCJK-Regular.ttc", 1},
    {"@builtin/NotoSansCJK-Regular.sc.ttc", "NotoSansCJK-Regular.ttc", 2},
    {"@builtin/NotoSansCJK-Regular.tc.ttc", "NotoSansCJK-Regular.ttc", 3},
}};

using Bytes = std::vector<std::uint8_t>;

std::mutex g_cache_mutex;
std::map<std::string, std::shared_ptr<const Bytes>, std::less<>> g_cache;
// Keyed by file, unlike g_cache, so one override reaches every name that uses the file.
std::map<std::string, Bytes, std::less<>> g_test_sources;

std::uint32_t ReadBe32(const std::uint8_t* at) {
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) |
           (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
}

// Two running sums: `a` starts at 1 and adds the bytes, `b` adds up the values of `a`. The single
// byte 0x01 gives a = 2 and b = 2, so 0x00020002.
std::uint32_t Adler32(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint32_t Mod = 65521;
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    while (size > 0) {
        // 5552 bytes keep both sums below 2^32 before the reduction.
        const std::size_t chunk = std::min<std::size_t>(size, 5552);
        for (std::size_t i = 0; i < chunk; ++i) {
            a += data[i];
            b += a;
        }
        a %= Mod;
        b %= Mod;
        data += chunk;
        size -= chunk;
    }
    return (b << 16) | a;
}

// The stb_compress stream format, expanded with every length and distance checked: the stb
// library's own decoder asserts (and aborts) on a damaged stream and keeps its state in globals.
std::optional<Bytes> Expand(const std::uint8_t* in, std::size_t size) {
    // The header takes 16 bytes, with the expanded length at offset 8; the shortest ending is 6
    // bytes, the marker 05 FA and a checksum.
    if (size < 16 + 6 || ReadBe32(in) != 0x57BC0000u || ReadBe32(in + 4) != 0) {
        return std::nullopt;
    }
    const std::uint32_t length = ReadBe32(in + 8);
    if (length == 0) {
        return std::nullopt;
    }
    Bytes out(length);
    std::size_t written = 0;
    std::size_t at = 16;
    // `at` never passes `size` while the loop goes on, as a step that would overrun has failed its
    // check and returned, so the subtraction cannot wrap.
    const auto have = [&](std::size_t n) { return size - at >= n; };
    const auto in2 = [&](std::size_t x) {
        return (std::uint32_t{in[at + x]} << 8) | in[at + x + 1];
    };
    const auto in3 = [&](std::size_t x) { return (std::uint32_t{in[at + x]} << 16) | in2(x + 1); };
    const auto match = [&](std::uint64_t distance, std::uint64_t count) {
        if (distance > written || count > length - written) {
            return false;
        }
        // Copied byte by byte because source and target may overlap: distance 1 with count 5
        // repeats the last byte five times.
        for (std::uint64_t i = 0; i < count; ++i, ++written) {
            out[written] = out[written - distance];
        }
        return true;
    };
    const auto literal = [&](std::size_t from, std::uint64_t count) {
        if (count > length - written || from > size || size - from < count) {
            return false;
        }
        std::copy_n(in + from, count, out.data() + written);
        written += count;
        return true;
    };
    while (have(1)) {
        const std::uint8_t b = in[at];
        bool ok = true;
        // The first byte picks the form, tested from the highest range down. 83 04 copies 4 bytes
        // from 5 back; 41 02 09 copies 10 bytes from 0x103 back.
        if (b >= 0x80) {
            ok = have(2) && match(in[at + 1] + 1u, b - 0x80u + 1);
            at += 2;
        } else if (b >= 0x40) {
            ok = have(3) && match(in2(0) - 0x4000u + 1, in[at + 2] + 1u);
            at += 3;
        } else if (b >= 0x20) {
            const std::uint32_t count = b - 0x20u + 1;
            ok = literal(at + 1, count);
            at += 1 + count;
        } else if (b >= 0x18) {
            ok = have(4) && match(in3(0) - 0x180000u + 1, in[at + 3] + 1u);
            at += 4;
        } else if (b >= 0x10) {
            ok = have(5) && match(in3(0) - 0x100000u + 1, in2(3) + 1u);
            at += 5;
        } else if (b >= 0x08) {
            // Checked apart from the literal itself, because the count is read from the second
            // byte: 08 20 gives 0x20 + 1 = 33 bytes.
            if (!have(2)) {
                return std::nullopt;
            }
            const std::uint32_t count = in2(0) - 0x0800u + 1;
            ok = literal(at + 2, count);
            at += 2 + count;
        } else if (b == 0x07) {
            if (!have(3)) {
                return std::nullopt;
            }
            const std::uint32_t count = in2(1) + 1;
            ok = literal(at + 3, count);
            at += 3 + count;
        } else if (b == 0x06) {
            ok = have(5) && match(in3(1) + 1u, in[at + 4] + 1u);
            at += 5;
        } else if (b == 0x04) {
            ok = have(6) && match(in3(1) + 1u, in2(4) + 1u);
            at += 6;
        } else if (b == 0x05 && have(6) && in[at + 1] == 0xFA) {
            // The end marker counts only once the output is exactly full, so a short stream is
            // refused even if its checksum would match.
            if (written != length || ReadBe32(in + at + 2) != Adler32(out.data(), out.size())) {
                return std::nullopt;
            }
            return out;
        } else {
            return std::nullopt;
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<const Bytes> GetBuiltinFontBytes(std::string_view name, std::uint32_t* face_index) {
    const BuiltinRow* row = nullptr;
    for (const BuiltinRow& candidate : BuiltinFontTable) {
        if (candidate.name == name) {
            row = &candidate;
        }
    }
    if (row == nullptr) {
        return nullptr;
    }
    // Written as soon as the name is known, so it is set even when the expansion below fails.
    if (face_index != nullptr) {
        *face_index = row->face_index;
    }
    Bytes source;
    {
        // The override is copied under the lock so that it can be expanded after the lock is
        // released.
        std::scoped_lock lock{g_cache_mutex};
        if (auto found = g_cache.find(name); found != g_cache.end()) {
            return found->second;
        }
        if (auto test = g_test_sources.find(row->file); test != g_test_sources.end()) {
            source = test->second;
        }
    }
    std::optional<Bytes> expanded;
    if (!source.empty()) {
        expanded = Expand(source.data(), source.size());
    } else {
        const std::string key = "fonts/" + std::string{row->file};
        const Resources::EmbeddedFilesystem fonts = Resources::FontsFilesystem();
        if (fonts.Exists(key)) {
            const Resources::FileView view = fonts.Open(key);
            expanded = Expand(view.begin, view.size());
        }
    }
    // A failure is not cached; the next call tries again.
    if (!expanded) {
        return nullptr;
    }
    auto bytes = std::make_shared<const Bytes>(std::move(*expanded));
    std::scoped_lock lock{g_cache_mutex};
    // Two threads may expand the same font at once. The first one in is kept, and the other drops
    // its copy and returns that one.
    return g_cache.try_emplace(std::string{name}, std::move(bytes)).first->second;
}

bool IsBuiltinFontPath(const std::filesystem::path& path) {
    return path.generic_string().starts_with("@builtin/");
}

void SetBuiltinFontSourceForTests(std::string_view file, Bytes compressed) {
    std::scoped_lock lock{g_cache_mutex};
    // The whole cache goes, since its keys are names and the override is given by file.
    g_cache.clear();
    if (compressed.empty()) {
        g_test_sources.erase(std::string{file});
    } else {
        g_test_sources[std::string{file}] = std::move(compressed);
    }
}

} // namespace Libraries::Font
