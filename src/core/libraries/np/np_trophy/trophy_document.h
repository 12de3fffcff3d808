// The library's own reading, marking and replacing of trophy documents, shared by its exports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <pugixml.hpp>

namespace Libraries::Np::NpTrophy {

enum class TrophyRead {
    Loaded,
    Missing,  // nothing at the path
    Unusable, // a regular file that cannot be opened or read
    NotAFile, // a folder, pipe, socket, device or a loop of links
    Broken,   // a regular file that is no trophy document: too large, no XML, or nested deeper
              // than a trophy file is
};

// Loads the whole file (a regular file of at most MaxTrophyFileBytes, nested at most
// TRP::MaxXmlDepth levels) into `document`, with the reason of any other result in `why` when
// given.
TrophyRead ReadTrophyDocument(const std::filesystem::path& file, pugi::xml_document& document,
                              std::string* why = nullptr);

// Whether ReadTrophyDocument loaded the file.
bool LoadTrophyDocument(const std::filesystem::path& file, pugi::xml_document& document,
                        std::string* why = nullptr);

// Sets "unlockstate" to "true" and "timestamp" to the decimal time stamp, replacing values in
// place and appending attributes that are missing.
void MarkUnlocked(pugi::xml_node element, std::uint64_t timestamp);

// Writes the document, one node per line and unindented, to "<name>.new" beside `file`, flushes
// it and renames it over `file` with the old file's mode; false (logged) when any step fails,
// the old file whole. Temporary files that killed saves of the same file left are removed
// first; the caller holds the file's lock.
bool SaveTrophyDocument(const std::filesystem::path& file, const pugi::xml_document& document);

// Places a copy of the title's configuration ("TROPCONF.XML" in `xml_folder`) at
// `unlock_state_file`, after moving aside whatever is there (a broken file, a folder, a pipe, a
// loop of links), never over an earlier kept one; the move is logged. False with the reason in
// `why` when the configuration does not load (nothing is moved then) or a step fails. The
// caller holds the file's lock.
bool RestartUnlockState(const std::filesystem::path& unlock_state_file,
                        const std::filesystem::path& xml_folder, std::string& why);

// Marks every element of the trophy (and of the platinum, when it follows) in the loaded document
// and saves it over `file`; the caller holds the file's lock.
bool ApplyUnlockToDocument(const std::filesystem::path& file, pugi::xml_document& document,
                           std::int32_t trophy_id, std::uint64_t timestamp, bool with_platinum,
                           std::int32_t platinum_id, std::uint64_t platinum_timestamp);

} // namespace Libraries::Np::NpTrophy
