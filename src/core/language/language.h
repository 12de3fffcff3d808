// Interface texts in the player's language. The English text is the key: the code passes its
// English texts here and gets them back translated, from JSON tables compiled into the program
// (one per console language id; English needs none). A table may name a base language whose
// texts fill in what it lacks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Orvane::Language {

// The language's name for itself: the built-in English names for 1 and 18, the table's "name",
// or the id in decimal.
std::string DisplayName(std::int32_t id);

// The interface language: the setting console_language, read on first use, or what Set chose.
std::int32_t Current();

// Switches the interface language for this run (the caller stores the setting when it should
// last). The same id again changes nothing; a negative id makes the next use read the setting.
void Set(std::int32_t id);

// The text of `key` in the current language, or the key itself, with each "{i}" replaced by
// arguments[i]. "{}" and "{:X}" are left for the caller to format.
std::string Translate(std::string_view key, const std::vector<std::string>& arguments = {});

// Marks an English text as a key of the tables where it is written apart from its lookup (in a
// table, or chosen before it is looked up); the text itself comes back.
constexpr const char* Key(const char* text) {
    return text;
}

// The text of `key` in language `id` (or its bases), or the key; no placeholders are filled and
// the current language is neither read nor changed.
std::string Lookup(std::int32_t id, std::string_view key);

// Where the tables come from: the bytes of the file at a path such as
// "src/resources/languages/2.json", or nothing when there is none. Null restores the tables
// compiled into the program. Setting it also forgets the current language and its texts.
using TableSource = std::optional<std::string_view> (*)(const std::string& path);
void SetTableSource(TableSource source);

} // namespace Orvane::Language
