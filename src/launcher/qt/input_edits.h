// What the Setup dialog reads from the two input files when it opens and keeps of the player's
// edits until Ok: the game's input file (dead zones, the swipe switch, the key and button
// bindings) and the global one (hotkeys, trophy list keys).
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/qt/input_files.h"

namespace Orvane::Launcher {

struct Dialog;

// A private folder of the dialog's, removed with it.
struct ScratchFolder {
    std::filesystem::path path;
    ~ScratchFolder();
};

struct InputEdits {
    // The name of the game's file: the unified "default" or the game's own.
    std::string gameName;
    // What the dialog reads while it is open: copies of the game's file and the "global" one,
    // completed in `scratch` as the game would complete the originals, so that opening Setup
    // writes nothing of the player's. Empty when the player's file cannot be used. Ok writes
    // the player's files themselves.
    std::filesystem::path game;
    std::filesystem::path global;
    std::shared_ptr<const ScratchFolder> scratch;
    // As the sliders showed them when the dialog opened: left stick min, max, right stick min,
    // max, L2 min, max, R2 min, max.
    std::array<int, 8> deadzones{1, 127, 1, 127, 1, 127, 1, 127};
    bool swipe = false;
    // Set once an editor was accepted or Set To Default ran.
    std::optional<std::vector<std::string>> keys;
    std::optional<PadMaps> buttons;
    // The eight hotkeys as read and as edited.
    std::vector<std::string> hotkeysRead;
    std::vector<std::string> hotkeys;
};

// The name of the game's input file as the settings choose it: "default" while the unified
// file is on, else the checked game's.
std::string GameInputName();
// Reads both files' families into the dialog's record.
void LoadInputFiles(Dialog& dialog);
// The eight dead-zone sliders, in the record's order.
void ShowDeadzones(Dialog& dialog, const std::array<int, 8>& values);
std::array<int, 8> ShownDeadzones(const Dialog& dialog);
// The bindings an editor starts from: the pending ones, else the file's.
std::vector<std::string> KeyBindingsInUse(const Dialog& dialog);
PadMaps PadMapsInUse(const Dialog& dialog);
// The editors over the dialog; an accepted edit stays pending until Ok.
void EditKeyBindings(Dialog& dialog);
void EditButtonBindings(Dialog& dialog);
// Steps 4 and 5 of Ok: each family that changed goes to its file; one box per failed write.
void WriteInputFiles(Dialog& dialog);

} // namespace Orvane::Launcher
