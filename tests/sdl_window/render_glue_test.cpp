// The text of the program's message boxes, broken into lines that fit a screen.

#include <string>

#include <gtest/gtest.h>

#include "sdl_window/render_glue.h"

namespace {

using Frontend::RenderGlue::WrapForBox;

TEST(MessageBoxText, LongLinesBreakAtSpacesAndTheirOwnBreaksStay) {
    struct Case {
        const char* text;
        std::size_t width;
        const char* wrapped;
    };
    const Case cases[] = {
        {"", 10, ""},
        {"short", 10, "short"},
        {"one two three four", 9, "one two\nthree\nfour"},
        {"exactly ten", 11, "exactly ten"},
        // A word longer than the line stays whole on a line of its own.
        {"a /a/path/without/any/space b", 8, "a\n/a/path/without/any/space\nb"},
        // The text's own breaks and empty lines are kept, each paragraph wrapped alone.
        {"first line here\n\nsecond line", 10, "first line\nhere\n\nsecond\nline"},
        {"ends with a break\n", 40, "ends with a break\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WrapForBox(c.text, c.width), c.wrapped) << c.text;
    }

    // The dump check's longest line fits the box's width.
    const std::string message =
        "No CUSA00001-patch folder found. CUSA00001 holds version 01.00 of the game, and Orvane "
        "needs the 1.11 update: put it beside the game as CUSA00001-patch, or copy it over the "
        "game folder.\n\nIf your game dump is in .pkg format, please extract it beforehand.";
    const std::string wrapped = WrapForBox(message, Frontend::RenderGlue::BoxLineCharacters);
    std::size_t start = 0;
    while (start <= wrapped.size()) {
        const std::size_t end = std::min(wrapped.find('\n', start), wrapped.size());
        EXPECT_LE(end - start, Frontend::RenderGlue::BoxLineCharacters) << wrapped;
        start = end + 1;
    }
}

} // namespace
