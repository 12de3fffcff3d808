// The library's own reading, marking and replacing of trophy documents, shared by its exports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <pugixml.hpp>

namespace Libraries::Np::NpTrophy {

// Loads the whole file (a regular file of at most MaxTrophyFileBytes) into `document`; false
// when it cannot be read or parsed, with the reason in `why` when given.
bool LoadTrophyDocument(const std::filesystem::path& file, pugi::xml_document& document,
                        std::string* why = nullptr);

// Sets "unlockstate" to "true" and "timestamp" to the decimal time stamp, replacing values in
// place and appending attributes that are missing.
void MarkUnlocked(pugi::xml_node element, std::uint64_t timestamp);

// Writes the document, tab-indented, to a temporary file beside `file`, flushes it and renames
// it over `file` with the old file's mode; false (logged) when any step fails, the old file whole.
bool SaveTrophyDocument(const std::filesystem::path& file, const pugi::xml_document& document);

// Marks every element of the trophy (and of the platinum, when it follows) in the loaded document
// and saves it over `file`; the caller holds the file's lock.
bool ApplyUnlockToDocument(const std::filesystem::path& file, pugi::xml_document& document,
                           std::int32_t trophy_id, std::uint64_t timestamp, bool with_platinum,
                           std::int32_t platinum_id, std::uint64_t platinum_timestamp);

} // namespace Libraries::Np::NpTrophy
