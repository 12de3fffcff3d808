// The game's own online layer; for now the title gate the other subsystems ask.
#pragma once

#include <string>
#include <vector>

namespace Libraries::QlnOnline {

// The running game's serial is one of the game's release title ids.
bool IsGameTitle();
// Replaces the table of release title ids; an empty list restores the built-in one.
void SetGameTitleIdsForTest(std::vector<std::string> ids);

} // namespace Libraries::QlnOnline
