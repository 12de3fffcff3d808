// "Exit to Desktop" in the game's title menu and save/load page, with the game's own yes/no
// dialog, and the hook on the game's text lookup through which the port's menu pages get their
// texts. The rows are the game's own: one more row object per menu, kept in line with its
// neighbours, with the pad navigation into, out of and on it.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/orvane/hooks.h"

namespace Xbyak {
class CodeGenerator;
}

namespace Orvane::ExitRows {

struct TextEntry {
    const char* id;
    const char* template_id;
    const char* english;
};
extern const std::array<TextEntry, 6> kTexts;
extern const std::array<Hooks::Place, 9> kPlaces;

// The row this port adds to one menu.
struct Row {
    const char* text_id;
    const char* second_text_id;
    const char* anchor_text_id;
    std::int32_t dialog_argument;
    alignas(16) std::uint8_t storage[256] = {};
    bool added = false;
    bool caption_set = false;
    std::int32_t ask_state = 0;
    void* anchor_row = nullptr;
    const void* template_layout = nullptr;
    const void* step_references[2] = {};

    void Remove();
};
Row& SaveLoadRow();
Row& TitleRow();

// The nine redirections; false (with the error line) at the first place that is not the
// expected code, the earlier ones staying in.
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);

const void* OnGameText(const void* context, const char* id);
void OnAddRow(void* storage, void* parent, const char* id, const char* second_id,
              std::uint8_t flag_a, std::uint8_t flag_b, float width, float second, float third,
              std::uint8_t last);
void OnRowUpdate(void* storage);
void OnElementUpdate(void* element, std::uint64_t value);
std::uint64_t OnSaveLoadUpdate(void* page);
std::uint64_t OnSaveLoadClose(void* page);
std::uint64_t OnTitleUpdate(void* menu);
std::uint64_t OnTitleClose(void* menu);
std::uint64_t OnTitleInput(void* pad);

// Index 4 is the added row, 0 to 3 the menu's rows.
void MoveTitleFocus(Row& row, void* const rows[4], void* menu, int from, int to,
                    std::uint32_t sound);

// The game's text lookup as if the text hook went in; for tests and benchmarks.
void SetGameLookupForTests(const void* (*lookup)(const void* context, const char* id));
// Nothing added, no texts, no trampolines; for tests.
void ResetForTests();

} // namespace Orvane::ExitRows
