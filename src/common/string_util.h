// Small text helpers.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Common {

// A copy with every byte lowered by the C library's tolower.
std::string ToLower(std::string_view text);
// The same, in place.
void ToLower(std::string& text);

// Whether the texts are equal with the ASCII letters of either case taken as one; every other
// byte must match exactly (the current locale plays no part).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// Whether `text` begins with `start` under the same rule.
bool StartsWithIgnoreCase(std::string_view text, std::string_view start);

// The pieces between delimiters: consecutive delimiters give empty pieces, an empty text gives
// none, and a trailing delimiter adds no empty last piece.
std::vector<std::string> SplitString(const std::string& text, char delimiter);

// The value of one hexadecimal digit, either case; -1 for any other character.
int HexDigitValue(char c);

// The lines of `text` as wide as `measure` lets them be within `width`, broken only after one of
// the characters of `breaks` and where the text breaks its lines; spaces at a break are left
// out. A stretch without a break that is wider on its own is broken between characters (UTF-8
// sequences kept whole).
std::vector<std::string> BreakLines(std::string_view text, std::string_view breaks, float width,
                                    const std::function<float(std::string_view)>& measure);

} // namespace Common
