/*
 * The function defined here leaves the glyph range builder untouched.
 */
#include "core/libraries/ime/keyboard_glyphs.h"

namespace Libraries::Ime {

void AddKeyboardGlyphRanges(ImFontGlyphRangesBuilder&) {}

} // namespace Libraries::Ime
