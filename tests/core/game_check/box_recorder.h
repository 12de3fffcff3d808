// Records the start-up checks' message boxes in place of SDL's.
#pragma once

#include <string>
#include <vector>

#include "core/game_check/game_check.h"

namespace Test {

struct Box {
    Orvane::GameCheck::BoxIcon icon;
    std::string title;
    std::string text;
};

inline std::vector<Box> g_boxes;

inline void RecordBox(Orvane::GameCheck::BoxIcon icon, const std::string& title,
                      const std::string& text) {
    g_boxes.push_back({icon, title, text});
}

} // namespace Test
