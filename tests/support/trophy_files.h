// Trophy packages and npbind.dat files as a game dump carries them, for the tests that extract
// trophies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Test {

inline void PutBigEndian(std::string& out, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out[at + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
    }
}

// A package in the console's layout holding the (name, contents) entries in order.
inline std::string TrophyPackage(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out(0x60 + 0x40 * entries.size(), '\0');
    out.replace(0, 3, "\xDC\xA2\x4D");
    PutBigEndian(out, 0x04, 1, 4);
    PutBigEndian(out, 0x10, entries.size(), 4);
    PutBigEndian(out, 0x14, 0x40, 4);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 0x60 + 0x40 * i;
        out.replace(at, entries[i].first.size(), entries[i].first);
        PutBigEndian(out, at + 0x20, out.size(), 8);
        PutBigEndian(out, at + 0x28, entries[i].second.size(), 8);
        out += entries[i].second;
    }
    PutBigEndian(out, 0x08, out.size(), 8);
    return out;
}

// "npbind.dat" naming the given NP communication ids in order.
inline std::string NpBindBytes(const std::vector<std::string>& ids) {
    std::string out(128, '\0');
    out.replace(0, 4, "\xD2\x94\xA0\x18");
    PutBigEndian(out, 24, ids.size(), 8);
    for (const auto& id : ids) {
        for (const std::string& data : {id, std::string("0"), std::string(), std::string()}) {
            std::string field(4, '\0');
            PutBigEndian(field, 0, 0x10, 2);
            PutBigEndian(field, 2, data.size(), 2);
            out += field + data;
        }
        out += std::string(152, '\0');
    }
    return out + std::string(20, '\0');
}

} // namespace Test
