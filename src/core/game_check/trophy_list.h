// The running game's trophies as the trophy-list overlay shows them, grouped as the trophy files
// group them. A stand-in until the trophy files are read: it answers with the groups set here,
// none at first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Orvane::TrophyList {

struct Entry {
    // 'B' bronze, 'S' silver, 'G' gold, 'P' platinum.
    char grade = 'B';
    bool hidden = false;
    bool unlocked = false;
    // Seconds since the epoch; 0 when not recorded.
    std::int64_t unlock_time = 0;
    std::string name;
    std::string description;
    std::filesystem::path icon;
};

struct Group {
    std::string name;
    std::vector<Entry> rows;
};

// The groups in file order, in the language `language_id`; empty for a game without trophies.
std::vector<Group> Load(int language_id);

void SetGroups(std::vector<Group> groups);

} // namespace Orvane::TrophyList
