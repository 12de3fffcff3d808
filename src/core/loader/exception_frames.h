// The exception frames of a mapped module: where its frame header and frame section lie, and the
// functions the frame descriptions cover. Every read stays inside the bytes handed in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace Core::Loader {

// A function described by a frame description: its first byte and length, as offsets in the
// image, and whether the unwinder may land inside it (it names a landing-pad table).
struct FrameFunction {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    bool has_landing_pads = false;
};

struct ExceptionFrames {
    std::uint64_t header_offset = 0;
    std::uint64_t header_size = 0;
    std::uint64_t frames_offset = 0;
    std::uint64_t frames_size = 0; // up to and with the terminator, or to the last whole entry
    std::vector<FrameFunction> functions; // in section order
};

// Reads the frame header at `header_offset` (`header_size` bytes) and the frame section it
// points to. `image` holds the image's bytes from offset `low` on; offsets outside it are not
// read. Nothing when the header is missing, unknown or points outside; descriptions that do
// not decode are skipped one by one.
std::optional<ExceptionFrames> ReadExceptionFrames(std::span<const std::uint8_t> image,
                                                   std::uint64_t low, std::uint64_t header_offset,
                                                   std::uint64_t header_size);

// The same, handing each function to `each` in section order instead of listing them.
std::optional<ExceptionFrames>
ReadExceptionFrames(std::span<const std::uint8_t> image, std::uint64_t low,
                    std::uint64_t header_offset, std::uint64_t header_size,
                    const std::function<void(const FrameFunction&)>& each);

} // namespace Core::Loader
