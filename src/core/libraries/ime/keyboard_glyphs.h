// The characters the on-screen keyboard's layouts show, for the overlay's font. A stand-in
// until the on-screen keyboard lands: its layouts add nothing yet.
#pragma once

struct ImFontGlyphRangesBuilder;

namespace Libraries::Ime {

void AddKeyboardGlyphRanges(ImFontGlyphRangesBuilder& builder);

} // namespace Libraries::Ime
