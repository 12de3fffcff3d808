// The game's "sce_sys/npbind.dat": the NP communication ids of its trophy sets, in set order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// One entry as stored: four fields in file order; the first is the NP communication id.
struct NpBindEntry {
    std::array<std::vector<std::uint8_t>, 4> fields;
};

class NpBindFile {
public:
    static constexpr std::size_t HeaderSize = 128;
    static constexpr std::size_t TrailerSize = 20;

    // Parses the whole file. False, with the previous contents kept, for a file under 128
    // bytes, a wrong magic or an entry running past the end.
    bool Load(const std::uint8_t* data, std::size_t size);
    bool Load(std::span<const std::uint8_t> data) {
        return Load(data.data(), data.size());
    }

    // The first field of every entry as text (up to a NUL), empty ones left out, in file order:
    // the position is the trophy set index.
    std::vector<std::string> GetNpCommIds() const;

    const std::vector<NpBindEntry>& GetEntries() const {
        return entries;
    }
    const std::array<std::uint8_t, HeaderSize>& GetHeader() const {
        return header;
    }
    // The last 20 bytes of the file: 16 bytes and a 32-bit value, not interpreted.
    const std::array<std::uint8_t, 16>& GetTrailerBytes() const {
        return trailer_bytes;
    }
    std::uint32_t GetTrailerValue() const {
        return trailer_value;
    }

private:
    std::array<std::uint8_t, HeaderSize> header{};
    std::vector<NpBindEntry> entries;
    std::array<std::uint8_t, 16> trailer_bytes{};
    std::uint32_t trailer_value = 0;
};
