/*
 * Folds case, splits text, reads hex digits and wraps text to a width, keeping nothing between
 * calls. Wrapping runs in three layers: BreakLines cuts the text at newlines, BreakParagraph fills
 * lines greedily with the pieces between break characters, and FittingStart finds where to cut a
 * piece too wide for a line of its own. The caller's measure function is run again for each
 * candidate line, so its cost dominates.
 */
#include "common/string_util.h"

#include <algorithm>
#include <cctype>
#include <functional>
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
    // `result` is a non-const std::string, so this picks the in-place overload and does not
    // recurse.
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
    // The sizes are compared first because this form of std::equal reads as many bytes of `b` as
    // `a` has.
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

namespace StringDetail {

// The result is a view into the same characters, which lets BreakParagraph turn its data pointer
// back into an offset.
std::string_view TrimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// The length of the longest start of `text` that fits, at least one whole character.
std::size_t FittingStart(std::string_view text, float width,
                         const std::function<float(std::string_view)>& measure) {
    // Steps over one UTF-8 character: bytes of the form 10xxxxxx continue the one before, so from
    // the start of C3 A9 it returns 2.
    const auto next = [&text](std::size_t at) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
            ++at;
        }
        return at;
    };
    // The first character is taken unmeasured, so the caller advances even when nothing fits the
    // width.
    std::size_t end = next(0);
    while (end < text.size()) {
        const std::size_t after = next(end);
        if (measure(text.substr(0, after)) > width) {
            break;
        }
        end = after;
    }
    return end;
}

// Appends the lines of one paragraph. With one unit per character, width 5 and a space as the
// break, "ab cd ef" gives "ab cd" and "ef": the trailing space of "ab cd " is not measured, and
// adding "ef" would make 8.
void BreakParagraph(std::string_view text, std::string_view breaks, float width,
                    const std::function<float(std::string_view)>& measure,
                    std::vector<std::string>& lines) {
    const std::size_t first = lines.size();
    // The line being filled is [begin, end) of the paragraph.
    std::size_t begin = 0;
    std::size_t end = 0;
    const auto line = [&text, &begin, &end] { return TrimSpaces(text.substr(begin, end - begin)); };
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t found = text.find_first_of(breaks, at);
        const std::size_t piece_end = found == std::string_view::npos ? text.size() : found + 1;
        // An empty line takes its first piece whatever the width; the loop below cuts it if
        // needed.
        if (end == begin || measure(TrimSpaces(text.substr(begin, piece_end - begin))) <= width) {
            end = piece_end;
        } else {
            lines.emplace_back(line());
            begin = at;
            end = piece_end;
        }
        at = piece_end;
        // Only a line of one piece can be too wide: it is cut where it stops fitting.
        for (std::string_view wide = line(); !wide.empty() && measure(wide) > width;
             wide = line()) {
            // Counted from the paragraph's start, since trimming may have moved `wide` past
            // `begin`: with `wide` at 4 and 5 bytes fitting, the cut is at 9.
            const std::size_t cut = static_cast<std::size_t>(wide.data() - text.data()) +
                                    FittingStart(wide, width, measure);
            lines.emplace_back(TrimSpaces(text.substr(begin, cut - begin)));
            begin = cut;
        }
    }
    // A paragraph that produced nothing still adds one empty line, which keeps blank lines of the
    // text.
    if (end > begin || lines.size() == first) {
        lines.emplace_back(line());
    }
}

} // namespace StringDetail

std::vector<std::string> BreakLines(std::string_view text, std::string_view breaks, float width,
                                    const std::function<float(std::string_view)>& measure) {
    std::vector<std::string> lines;
    while (true) {
        // npos is the largest size_t, so the minimum turns "no newline" into the text's size.
        const std::size_t end = std::min(text.find('\n'), text.size());
        StringDetail::BreakParagraph(text.substr(0, end), breaks, width, measure, lines);
        if (end == text.size()) {
            return lines;
        }
        // After a final newline the rest is empty and goes round once more: "a\n" gives "a" and an
        // empty line.
        text.remove_prefix(end + 1);
    }
}

} // namespace Common
