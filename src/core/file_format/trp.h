// Trophy packages (".trp"): unpacks a package's pictures and XML files into a trophy folder.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The console's key-generation key and IV for enciphered trophy XML. They are console secrets
// the user supplies; without them only pictures and plain XML are extracted.
struct TrophyKey {
    std::array<std::uint8_t, 16> key{};
    std::array<std::uint8_t, 16> iv{};

    // 32 hexadecimal digits (the key; the IV is zero) or 64 (the key, then the IV); blanks
    // around them are ignored. Nothing for any other text.
    static std::optional<TrophyKey> FromHex(std::string_view text);
};

class TRP {
public:
    struct Entry {
        std::string name;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint32_t flag = 0;
    };

    // A picture or document of a trophy set is a few KiB; a larger entry refuses the package
    // before it is read.
    static constexpr std::uint64_t MaxEntryBytes = 4ULL << 20;
    // Trophy documents nest a few levels (the set, a trophy, its name); a deeper one refuses
    // the package, and the trophy library refuses such a file.
    static constexpr std::size_t MaxXmlDepth = 32;

    // Bytes of the header and entry table that ReadIndex needs for `count` entries.
    static constexpr std::uint64_t HeaderSize = 0x60;
    static constexpr std::uint64_t EntrySize = 0x40;

    // Validates the header and the entry table at the start of `data`, a package of
    // `file_size` bytes. Nothing, with a log line, for anything malformed or out of range.
    static std::optional<std::vector<Entry>> ReadIndex(std::span<const std::uint8_t> data,
                                                       std::uint64_t file_size);

    // Whether an NP communication id has the form that may name a folder or file: 1 to 16
    // letters, digits and '_'.
    static bool IsValidNpCommId(std::string_view id);

    // Writes the package's PNG entries to destination/"Icons" and its XML entries (deciphered
    // with `key` when enciphered) to destination/"Xml". The files are staged in a private
    // folder beside `destination`, so a failure leaves nothing behind. True on success; an
    // entry larger than MaxEntryBytes or a document deeper than MaxXmlDepth refuses the package.
    bool Extract(const std::filesystem::path& trp_path, std::string_view np_comm_id,
                 const std::filesystem::path& destination,
                 const std::optional<TrophyKey>& key = std::nullopt);
};
