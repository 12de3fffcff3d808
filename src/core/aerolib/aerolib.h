// NIDs: the console's 11-character identifiers of symbol names, and the readable names of
// the NIDs this program knows (a table generated at build time from names.txt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Core::AeroLib {

constexpr std::size_t NidLength = 11;

// The 64-bit value behind a name: "Func_" plus 16 hex digits is that value itself; any other
// name is hashed with SHA-1 over the name and the platform's suffix, first 8 bytes read as LE.
std::uint64_t NidValue(std::string_view name);
std::string EncodeNid(std::uint64_t value);
std::string NidFromName(std::string_view name);
// Nothing when the text is not 11 characters of the NID alphabet with a well-formed last one.
std::optional<std::uint64_t> DecodeNid(std::string_view nid);

struct NidEntry {
    const char* nid;
    const char* name;
};
// Sorted by NID.
std::span<const NidEntry> NidTable();
// Null when the table does not know the NID.
const char* FindName(std::string_view nid);
// The table's name, else the "Func_" name standing for the NID, else the text itself.
std::string ReadableName(std::string_view nid);

} // namespace Core::AeroLib
