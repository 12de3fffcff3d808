#include <mutex>

#include "core/game_check/trophy_list.h"

namespace Orvane::TrophyList {

namespace {
std::mutex groups_lock;
std::vector<Group> groups;
} // namespace

std::vector<Group> Load(int) {
    std::scoped_lock guard{groups_lock};
    return groups;
}

void SetGroups(std::vector<Group> replacement) {
    std::scoped_lock guard{groups_lock};
    groups = std::move(replacement);
}

} // namespace Orvane::TrophyList
