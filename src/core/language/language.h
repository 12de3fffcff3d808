// Interface texts in the player's language. The language tables come later; until then every
// key is its own text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Orvane::Language {

// The interface language: the settings' console language, read once.
int Current();

// The text for `key` with {0}, {1}, ... replaced by the arguments in order.
std::string Translate(std::string_view key, const std::vector<std::string>& arguments = {});

} // namespace Orvane::Language
