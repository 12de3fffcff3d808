// The game's trophies outside a running game's trophy library: filling the user's trophy folder
// from the checked dump, and reading every title's list back from it with the unlock state, in
// one language. Also the languages the launcher offers. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace Orvane::TrophyList {

struct Entry {
    std::int32_t id = -1;
    // First letter of the trophy's type: 'P', 'G', 'S' or 'B' ('B' when the type is empty).
    char grade = 'B';
    bool hidden = false;
    bool unlocked = false;
    // Seconds since the epoch; 0 when locked or the time is not believable.
    std::uint64_t timestamp = 0;
    std::string name;
    std::string detail;
    std::filesystem::path icon;
};

struct Title {
    std::string name;
    // In the order of the language file's trophies.
    std::vector<Entry> entries;
};

// For each trophy title of the checked dump whose folder is missing from the trophy folder,
// unpacks its package there; then creates each title's unlock file when it is missing (never
// overwriting one). Failures are logged and the other titles go on.
void Extract();

// Every title in the trophy folder, in path order, read from its file for `language` (or its
// default file when there is none for that language), with the unlocks of its unlock file.
// Titles that cannot be read or have no trophies are left out; nothing is logged.
std::vector<Title> Load(std::int32_t language);

} // namespace Orvane::TrophyList

namespace Orvane::Launcher {

// The console language ids the launcher offers, in the order it lists them.
std::span<const std::int32_t> LanguageIds();

} // namespace Orvane::Launcher
