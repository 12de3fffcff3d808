// The keyboard prompt composer: draws the labels that a prompt pack's slots.json places into the
// game's prompt textures, with the game's font (through FreeType) or a built-in vector icon, in
// one of six styles, and writes the pixels back in the textures' own format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace PromptPacks {

// What one button prompt shows: `text` in the font, or the icon named `shape` when that is set.
struct PromptLabel {
    std::string text;
    std::string shape;
    // Red, green, blue; meaningful only when `coloured`.
    std::array<std::uint8_t, 3> colour{};
    bool coloured = false;

    bool operator==(const PromptLabel&) const = default;
};

// Button name (a slot's "button") to label.
using PromptLabels = std::map<std::string, PromptLabel>;

// (archive file name, member path), both lower case, to the member's bytes.
using MemberKey = std::pair<std::string, std::string>;
using MemberMap = std::map<MemberKey, std::vector<std::uint8_t>>;

// Keyboard mode (`pad_buttons` null): every slot is drawn into `members`. Pad mode: only the
// textures with a slot whose button is in `pad_buttons` are reset from `blanks` and drawn again,
// leaving out the keyboard-only slots; nothing is drawn without `blanks`. The font is face 0 of
// `font`. Changes the members' bytes in place, never adds or removes one; logs what it did and
// what it refused in the class Loader. Holds no state: any thread, several at once.
void Compose(const std::filesystem::path& slots_path, const std::uint8_t* font,
             std::size_t font_size, const PromptLabels& labels, MemberMap& members,
             const std::set<std::string>* pad_buttons, const MemberMap* blanks);

} // namespace PromptPacks
