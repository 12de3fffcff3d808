// Writes the game's "sce_sys/npbind.dat" naming trophy sets, as the npbind reader takes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Test {

// "npbind.dat" naming the given NP communication ids in order.
inline std::string MakeNpBind(const std::vector<std::string>& ids) {
    const auto put = [](std::string& out, std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            out[at + i] = static_cast<char>(value >> (8 * (width - 1 - i)));
        }
    };
    std::string out(128, '\0');
    out[0] = '\xD2';
    out[1] = '\x94';
    out[2] = '\xA0';
    out[3] = '\x18';
    put(out, 24, ids.size(), 8);
    for (const auto& id : ids) {
        for (const std::string& data : {id, std::string("0"), std::string(), std::string()}) {
            std::string field(4, '\0');
            put(field, 0, 0x10, 2);
            put(field, 2, data.size(), 2);
            out += field + data;
        }
        out += std::string(152, '\0');
    }
    return out + std::string(20, '\0');
}

} // namespace Test
