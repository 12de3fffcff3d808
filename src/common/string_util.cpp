#include "common/string_util.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace Common {

namespace StringDetail {
char LowerByte(char c) {
    // tolower takes the byte as unsigned char; a plain negative char would be undefined.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
} // namespace StringDetail

std::string ToLower(std::string_view text) {
    std::string result(text);
    ToLower(result);
    return result;
}

void ToLower(std::string& text) {
    std::transform(text.begin(), text.end(), text.begin(), StringDetail::LowerByte);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    const auto fold = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && EqualsIgnoreCase(text.substr(0, start.size()), start);
}

std::vector<std::string> SplitString(const std::string& text, char delimiter) {
    std::istringstream stream(text);
    std::vector<std::string> pieces;
    std::string piece;
    while (std::getline(stream, piece, delimiter)) {
        pieces.push_back(piece);
    }
    return pieces;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace Common
