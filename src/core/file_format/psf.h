// The parameter file "param.sfo": an ordered list of keyed entries, each a binary blob, a UTF-8
// text or a 32-bit integer, read from and written to its byte form. One process-wide instance
// holds the running game's own file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/file_sys/file.h"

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

    // A parameter file holds a few KiB; a far larger one is damage, never read whole.
    static constexpr std::uint64_t MaxFileBytes = 1u << 20;

    // Parses the byte form, replacing the entries. False, with the entries unchanged, when the
    // data is not a well-formed parameter file.
    bool Open(std::span<const std::uint8_t> data);
    // Reads and parses a host file and records its last-write time. False when the file is
    // missing, unreadable or malformed; an empty file is fatal.
    bool OpenFromFile(const std::filesystem::path& path);
    // Reads the whole guest file and parses it. False, logged, for a file larger than
    // MaxFileBytes.
    bool OpenFromIFile(std::unique_ptr<Core::FileSys::IFile> file);

    // Records the current time and writes the entries in order to a created or truncated file.
    bool Encode(const std::filesystem::path& path);
    // The byte form of the entries; empty when they exceed the format's 16-bit key and 32-bit
    // data offsets.
    std::vector<std::uint8_t> Encode() const;

    // Values of the entry of that key and format; nothing for no such entry. Views stay valid
    // while the set is unchanged.
    std::optional<std::span<const std::uint8_t>> GetBinary(std::string_view key) const;
    // The text up to its NUL; nothing also when the key holds another format.
    std::optional<std::string_view> GetString(std::string_view key) const;
    std::optional<std::uint32_t> GetInteger(std::string_view key) const;

    // Appends an entry; an existing key keeps its place and is overwritten only with `replace`.
    void AddBinary(std::string_view key, std::vector<std::uint8_t> value, bool replace = false);
    // Stores the value as 8 little-endian bytes.
    void AddBinary(std::string_view key, std::uint64_t value, bool replace = false);
    void AddString(std::string_view key, std::string_view value, bool replace = false);
    void AddInteger(std::string_view key, std::uint32_t value, bool replace = false);

    // When the set was last read from or written to a file; the epoch when never.
    std::chrono::system_clock::time_point GetLastWrite() const;
    // For sets read or written through another route than the file calls above.
    void SetLastWrite(std::chrono::system_clock::time_point when);

    const std::vector<PSFEntry>& GetEntries() const {
        return entries;
    }

private:
    std::optional<std::size_t> FindEntry(std::string_view key, PSFEntryFmt format) const;
    std::optional<std::size_t> FindKey(std::string_view key) const;
    // The index the value goes to, or nothing when an existing key must be kept: said in
    // `exists`, given the key.
    std::optional<std::size_t> PrepareAdd(std::string_view key, PSFEntryFmt format,
                                          std::uint32_t needed, bool replace,
                                          fmt::format_string<std::string_view> exists);

    std::vector<PSFEntry> entries;
    // Values by entry index.
    std::unordered_map<std::size_t, std::vector<std::uint8_t>> map_binaries;
    std::unordered_map<std::size_t, std::string> map_strings;
    std::unordered_map<std::size_t, std::uint32_t> map_integers;
    // Nanoseconds since 1970 on the system clock.
    std::int64_t last_write = 0;
};
