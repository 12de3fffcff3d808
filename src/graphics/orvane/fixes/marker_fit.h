// The game's on-screen markers on a picture that is not 16:9: fifteen marker calls tag the
// records they pass so that one game routine leaves them alone, the marker position is scaled
// about the markers' centre, and the interface drawing hands over the share of the window that
// the 16:9 picture covers, which goes into the game's eight scale vectors.
#pragma once

#include <cstdint>

#include <xbyak/xbyak.h>

namespace Orvane::MarkerFit {

// True when all seventeen redirects went in.
bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room);
// Render thread: the picture's share of the window on each axis, each in (0, 1]; anything else
// changes nothing, and so does the share given last time.
void SetPictureSize(float x, float y);
// One tagging stub for the record in `record`, continuing in the game routine `routine` (a game
// address). Returns its start.
std::uint64_t EmitTag(Xbyak::CodeGenerator& generator, std::uint64_t base,
                      const Xbyak::Reg64& record, std::uint64_t routine);

// The tag the stubs write into the records and the entry stub looks for.
constexpr std::uint32_t Tag = 0x4D6B7246;

} // namespace Orvane::MarkerFit

namespace Orvane::MarkerFitDetail {
// For tests: the scale vector S as the stubs read it (null before an install), and forgetting
// the install and the last share.
const float* Scale();
void Forget();
// The share the last SetPictureSize was given, installed or not, and how many calls there were.
struct Asked {
    float x = 0.0f;
    float y = 0.0f;
    std::uint64_t calls = 0;
};
Asked LastAsked();
} // namespace Orvane::MarkerFitDetail
