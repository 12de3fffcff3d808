// Makes the inputs of the prompt-pack tests: PSARC archives, GPD1 deltas and pack folders.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <zlib.h>

#include "core/prompt_packs/prompt_packs.h"
#include "support/test_support.h"

namespace Test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Writes the low `count` bytes of `value`, most significant first, by filling from the last byte
// back to `at`. The buffer must already reach at + count, as nothing is grown here, and higher
// bytes of a larger value are dropped. PutBig(out, 16, 30, 4) leaves 00 00 00 1e.
inline void PutBig(Bytes& out, std::size_t at, std::uint64_t value, std::size_t count) {
    for (std::size_t i = count; i-- > 0;) {
        out[at + i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

// Appends four bytes, least significant first, so 0x00010004 becomes 04 00 01 00. The delta fields
// use this order, the archive fields the opposite one.
inline void AddLittle(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

struct PsarcMember {
    std::string list_name; // as the file list writes it
    Bytes bytes;
};

struct PsarcOptions {
    std::uint32_t block_size = 65536;
    bool compress = true;
    std::string compression = "zlib";
    std::uint32_t flags = 0;
    std::string line_end = "\n";
};

// An archive whose entries 1..n are `members` in order.
inline Bytes MakePsarc(const std::vector<PsarcMember>& members, const PsarcOptions& options = {}) {
    // The separator goes between names and not after the last one, so members a and b give "a\nb"
    // with the default options.
    std::string list;
    for (std::size_t i = 0; i < members.size(); ++i) {
        list += members[i].list_name;
        if (i + 1 < members.size()) {
            list += options.line_end;
        }
    }
    // Entry 0 is the file list itself, so the entry count is one above the member count.
    std::vector<Bytes> entries{ToBytes(list)};
    for (const auto& member : members) {
        entries.push_back(member.bytes);
    }
    // A block length takes the fewest bytes whose range reaches the block size: 65536 gives 2,
    // since 256 is below it and 65536 is not. The length 65536 itself does not fit in those 2
    // bytes, which is why a full raw block is written as 0.
    const std::uint64_t block = options.block_size;
    std::uint64_t width = 1;
    while ((1ull << (8 * width)) < block) {
        ++width;
    }
    std::vector<std::vector<Bytes>> stored(entries.size());
    std::vector<std::vector<std::uint64_t>> values(entries.size());
    std::uint64_t elements = 0;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const Bytes& data = entries[e];
        // An empty entry runs this loop zero times: it owns no block and no length value, and the
        // entry after it gets the same first block index.
        for (std::uint64_t at = 0; at < data.size(); at += block) {
            const std::uint64_t raw = std::min<std::uint64_t>(block, data.size() - at);
            Bytes piece(data.begin() + at, data.begin() + at + raw);
            std::uint64_t value = raw == block ? 0 : raw;
            if (options.compress) {
                uLongf length = compressBound(static_cast<uLong>(raw));
                Bytes packed(length);
                compress2(packed.data(), &length, piece.data(), static_cast<uLong>(raw), 9);
                // The packed form is kept when it is strictly shorter than the raw piece.
                // Otherwise the raw bytes stay, with their raw length or 0 for a full block, so a
                // nonzero value below the raw length marks compressed data.
                if (length < raw) {
                    packed.resize(length);
                    piece = packed;
                    value = length;
                }
            }
            stored[e].push_back(std::move(piece));
            values[e].push_back(value);
            ++elements;
        }
    }
    const std::uint64_t table_offset = 32 + 30 * entries.size();
    const std::uint64_t table_length = table_offset + elements * width;
    // Header, entry table and length table are reserved as zeros so that PutBig can fill them in
    // place; the block data is appended behind them. The first 16 bytes of each entry record stay
    // zero.
    Bytes out(table_length, 0);
    std::copy_n("PSAR", 4, out.begin());
    PutBig(out, 4, 0x00010004, 4);
    // Four characters are read whatever the string's length, so `compression` must hold at least
    // four.
    std::copy_n(options.compression.begin(), 4, out.begin() + 8);
    PutBig(out, 12, table_length, 4);
    PutBig(out, 16, 30, 4);
    PutBig(out, 20, entries.size(), 4);
    PutBig(out, 24, block, 4);
    PutBig(out, 28, options.flags, 4);
    std::uint64_t first = 0;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const std::size_t at = 32 + 30 * e;
        PutBig(out, at + 16, first, 4);
        PutBig(out, at + 20, entries[e].size(), 5);
        // The end of the archive so far is where this entry's blocks will start, so it has to be
        // recorded before the loop below appends them. For entry 0 it equals table_length.
        PutBig(out, at + 25, out.size(), 5);
        for (std::size_t b = 0; b < stored[e].size(); ++b) {
            PutBig(out, table_offset + (first + b) * width, values[e][b], width);
            out.insert(out.end(), stored[e][b].begin(), stored[e][b].end());
        }
        first += stored[e].size();
    }
    return out;
}

// A GPD1 delta: `ops` are (tag, fields...) already encoded after the header.
struct DeltaMaker {
    Bytes body;
    std::uint32_t count = 0;

    // Tag 1, the length, then the bytes themselves. Returning the object allows chaining, and
    // operations are stored in call order.
    DeltaMaker& Insert(const Bytes& bytes) {
        body.push_back(1);
        AddLittle(body, static_cast<std::uint32_t>(bytes.size()));
        body.insert(body.end(), bytes.begin(), bytes.end());
        ++count;
        return *this;
    }
    // Tag 0 and a range of the source. The range is written unchecked, so it may lie outside the
    // source.
    DeltaMaker& Copy(std::uint32_t offset, std::uint32_t length) {
        body.push_back(0);
        AddLittle(body, offset);
        AddLittle(body, length);
        ++count;
        return *this;
    }
    // The lengths are written as given, not derived from the operations, and `op_count` replaces
    // the real count when set, so a header can be made to disagree with its body.
    Bytes Build(std::uint32_t source_length, std::uint32_t output_length,
                std::optional<std::uint32_t> op_count = std::nullopt) const {
        Bytes out = ToBytes("GPD1");
        AddLittle(out, source_length);
        AddLittle(out, output_length);
        AddLittle(out, op_count.value_or(count));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

// A delta that turns `source` into `output` with one insert.
inline Bytes WholeDelta(const Bytes& source, const Bytes& output) {
    return DeltaMaker{}.Insert(output).Build(static_cast<std::uint32_t>(source.size()),
                                             static_cast<std::uint32_t>(output.size()));
}

inline std::string Hex8(std::uint32_t value) {
    // Eight digits and the terminating zero; 0x2a becomes "0000002a".
    char text[9];
    std::snprintf(text, sizeof(text), "%08x", value);
    return text;
}

inline std::uint32_t Crc(const Bytes& bytes) {
    return PromptPacks::Crc32(bytes.data(), bytes.size());
}

// A member entry of pack.json rebuilding `original` into `rebuilt` with the delta file `delta`.
inline nlohmann::json MemberJson(const std::string& archive, const std::string& path,
                                 const Bytes& original, const Bytes& rebuilt,
                                 const std::string& delta) {
    return {{"archive", archive},
            {"path", path},
            {"orig_size", original.size()},
            {"orig_crc32", Hex8(Crc(original))},
            {"new_size", rebuilt.size()},
            {"new_crc32", Hex8(Crc(rebuilt))},
            {"delta", delta}};
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    WriteFile(path, std::string_view{reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// A pack folder user/prompt_mods/game/name with pack.json `doc`.
inline std::filesystem::path WritePack(const std::filesystem::path& user, const std::string& game,
                                       const std::string& name, const nlohmann::json& doc) {
    const auto folder = user / "prompt_mods" / game / name;
    std::filesystem::create_directories(folder);
    WriteFile(folder / "pack.json", doc.dump(2));
    return folder;
}

inline nlohmann::json LayoutPack(const std::string& game, const std::string& name,
                                 nlohmann::json members = nlohmann::json::array()) {
    // The inner pairs start with a string, so the JSON library builds an object from the braces,
    // and a caller can still erase or add keys before writing it out.
    return {{"format", 2},
            {"game", game},
            {"layout", name},
            {"version", "1"},
            {"motion_controls", true},
            {"members", std::move(members)}};
}

// A file of tests/core/prompt_packs/data.
inline Bytes DataFile(const char* name) {
    std::ifstream in{std::filesystem::path{ORVANE_SOURCE_DIR} / "tests/core/prompt_packs/data" / name,
                     std::ios::binary};
    // A file that cannot be opened gives an empty result instead of an error.
    return Bytes{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

// Lets this process map at most `extra` bytes more than it has mapped now; for the child of a
// death test, where an allocation the limit refuses ends the child.
inline void LimitAddressSpace(std::uint64_t extra) {
    std::ifstream statm{"/proc/self/statm"};
    std::uint64_t pages = 0;
    statm >> pages;
    // The first number in statm is the mapped size in pages, counted here as 4096 bytes each: 1000
    // pages and an `extra` of 1048576 give a limit of 5144576 bytes.
    const rlim_t limit = pages * 4096 + extra;
    // Soft and hard limit are equal, so an unprivileged process cannot raise the limit again
    // afterwards.
    const rlimit wanted{limit, limit};
    if (setrlimit(RLIMIT_AS, &wanted) != 0) {
        // Ends the process at once with status 2, so that the code after the call does not run
        // without its limit.
        std::_Exit(2);
    }
}

} // namespace Test
