// The parameter file "param.sfo": an ordered list of keyed entries, each a binary blob, a UTF-8
// text or a 32-bit integer, read from its byte form. One process-wide instance holds the
// running game's own file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum class PSFEntryFmt : std::uint16_t {
    Binary = 0x0004,  // raw bytes, not NUL-terminated
    Text = 0x0204,    // UTF-8, NUL-terminated
    Integer = 0x0404, // 32-bit little-endian
};

struct PSFEntry {
    std::string key;
    PSFEntryFmt param_fmt{};
    std::uint32_t max_len = 0;
};

class PSF {
public:
    PSF() = default;
    PSF(const PSF&) = default;
    PSF& operator=(const PSF&) = default;
    PSF(PSF&& other) noexcept;
    PSF& operator=(PSF&& other) noexcept;
    ~PSF() = default;

    // The running game's parameter set, created empty on first use; lives until program exit.
    static PSF& Instance();

    // Parses the byte form, replacing the entries. False, with the entries unchanged, when the
    // data is not a well-formed parameter file.
    bool Open(std::span<const std::uint8_t> data);

    // The text of the Text entry of that name, up to its NUL; nothing when there is no such
    // entry or the entry has another format. Valid while the set is unchanged.
    std::optional<std::string_view> GetString(std::string_view key) const;

private:
    std::optional<std::size_t> FindEntry(std::string_view key, PSFEntryFmt format) const;

    std::vector<PSFEntry> entries;
    // Values by entry index.
    std::unordered_map<std::size_t, std::vector<std::uint8_t>> map_binaries;
    std::unordered_map<std::size_t, std::string> map_strings;
    std::unordered_map<std::size_t, std::uint32_t> map_integers;
};
