// The game's named actions: the table of its 32 actions that the input files, the launcher and
// the prompt packs share, the hotkey defaults, the input files with their default content, and
// the moves of the actions that have no single pad button (evade, style changes, photo touches),
// played on a pad slot as the sequence of pad changes the game expects.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace Input {

class GameController;

struct GameAction {
    std::string_view key;
    std::string_view label;
    // The pad's button prompt text for each control type 0 to 4 of the game.
    std::array<std::string_view, 5> pad_hint;
    // The pad name the action stands for; empty for the actions played as moves.
    std::string_view pad_binding;
    // What the default input file binds to it; empty for none.
    std::string_view default_key;
};

std::span<const GameAction> GameActions();
// The row whose key is `name` (exactly), or null.
const GameAction* FindGameAction(std::string_view name);

struct HotkeyDefault {
    std::string_view name;
    std::string_view label;
    std::string_view input;
};
std::span<const HotkeyDefault> HotkeyDefaults();

// The path of the input file of `id` ("global", a game serial, or empty for "default.ini"),
// after creating the folder and whatever files are missing. `id` must be a plain file name;
// callers check it. Empty when the file there cannot be used (a pipe, a file far too large:
// said once in the log).
std::filesystem::path GetInputConfigFile(const std::string& id);
// The same in `folder` in place of the user's.
std::filesystem::path PrepareInputConfigFile(const std::filesystem::path& folder,
                                             const std::string& id);
// The user's "input_config" folder, as it is named (nothing is created).
std::filesystem::path InputConfigFolder();
// True for a name that can only name a file inside the input folder: not empty, no '/', no
// '\0', not "." or "..".
bool IsPlainInputFileName(std::string_view id);

// The game's control type 0..4 and current style (0 normal, 1 lunar, 2 jupiter, -1 unknown), as
// its player-control hook reports them; a type above 4 is ignored.
void SetControlTypeAndStyle(int type, int style);
void SetControlType(int type);

// Game-action outputs.
void Evade(GameController* slot, bool pressed, int x, int y);
void EvadeOrSlide(GameController* slot, bool pressed, int x, int y);
// Style 0, 1 or 2; the Y axes' accumulated values for the release in control types 2 and 3.
void ChangeStyle(GameController* slot, int style, bool pressed, int left_y, int right_y);
// 0 collection, 1 picture roll.
void PhotoTouch(GameController* slot, int which, bool pressed);

} // namespace Input
