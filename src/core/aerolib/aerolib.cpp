/*
 * Converts between symbol names, 64-bit values and their 11-character text, and looks that text up
 * in a sorted table. NidFromName goes from name to value to text; ReadableName goes back through
 * the table, or through the value when the table has no entry.
 */
#include "core/aerolib/aerolib.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

#include "common/sha1.h"

namespace Core::AeroLib {

namespace Detail {
// The array's bound is not visible in this declaration, so its length comes as a second symbol.
extern const NidEntry kNidEntries[];
extern const std::size_t kNidEntryCount;
} // namespace Detail

namespace {

constexpr std::array<unsigned char, 16> NidSuffix = {
    0x51, 0x8D, 0x64, 0xA6, 0x35, 0xDE, 0xD8, 0xC1, 0xE6, 0xB0, 0x39, 0xB1, 0xC3, 0xE5, 0x52, 0x30};
constexpr std::string_view NidAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
constexpr std::string_view FuncPrefix = "Func_";

// Takes exactly 16 digits of either case, which fill the 64 bits without overflow:
// "Func_00000000000000fF" gives 255. Anything else yields nothing, and NidValue then hashes it
// like an ordinary name.
std::optional<std::uint64_t> ParseFuncName(std::string_view name) {
    if (name.size() != FuncPrefix.size() + 16 || !name.starts_with(FuncPrefix)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : name.substr(FuncPrefix.size())) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = (value << 4) | digit;
    }
    return value;
}

} // namespace

std::uint64_t NidValue(std::string_view name) {
    if (const auto direct = ParseFuncName(name)) {
        return *direct;
    }
    std::string input(name);
    input.append(reinterpret_cast<const char*>(NidSuffix.data()), NidSuffix.size());
    const std::array<std::uint8_t, 20> digest = Common::Sha1(
        {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()});
    std::uint64_t value = 0;
    // Running from byte 7 down puts digest[0] in the lowest byte, whatever the host's byte order.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | digest[i];
    }
    return value;
}

// Ten characters carry 6 bits each from the top, with shifts from 58 down to 4, and the last
// carries the remaining 4 bits. The value 1 gives ten 'A's and then index 1 << 2 = 4, which is
// 'E'.
std::string EncodeNid(std::uint64_t value) {
    std::string out(NidLength, '\0');
    for (std::size_t i = 0; i < 10; ++i) {
        out[i] = NidAlphabet[(value >> (58 - 6 * i)) & 63];
    }
    out[10] = NidAlphabet[(value & 15) << 2];
    return out;
}

std::string NidFromName(std::string_view name) {
    return EncodeNid(NidValue(name));
}

// Reverses EncodeNid. Refusing set low bits in the last character gives each value a single
// spelling: a final 'E' (4) yields 1, while a final 'B' (1) is refused.
std::optional<std::uint64_t> DecodeNid(std::string_view nid) {
    if (nid.size() != NidLength) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < NidLength; ++i) {
        const auto digit = NidAlphabet.find(nid[i]);
        if (digit == std::string_view::npos) {
            return std::nullopt;
        }
        if (i < 10) {
            value = (value << 6) | digit;
        } else {
            // The last character carries 4 bits; its two low bits are always zero.
            if ((digit & 3) != 0) {
                return std::nullopt;
            }
            value = (value << 4) | (digit >> 2);
        }
    }
    return value;
}

std::span<const NidEntry> NidTable() {
    return {Detail::kNidEntries, Detail::kNidEntryCount};
}

const char* FindName(std::string_view nid) {
    const auto table = NidTable();
    // The search compares text, so the table must be in byte order of the characters, not in order
    // of the decoded values: '+' sorts before 'A' although its digit is 62.
    const auto it = std::lower_bound(table.begin(), table.end(), nid,
                                     [](const NidEntry& entry, std::string_view key) {
                                         return std::string_view(entry.nid) < key;
                                     });
    // lower_bound returns the first entry not below the key, which may be a different NID, hence
    // the second comparison.
    if (it == table.end() || std::string_view(it->nid) != nid) {
        return nullptr;
    }
    return it->name;
}

std::string ReadableName(std::string_view nid) {
    if (const char* name = FindName(nid)) {
        return name;
    }
    if (const auto value = DecodeNid(nid)) {
        // Padding to 16 digits keeps the name in the form ParseFuncName accepts, so NidFromName
        // turns it back into the same NID.
        return fmt::format("{}{:016X}", FuncPrefix, *value);
    }
    return std::string(nid);
}

} // namespace Core::AeroLib
