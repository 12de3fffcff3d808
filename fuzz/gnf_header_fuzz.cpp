// Reads arbitrary bytes as a GNF prompt texture: its header, its pixels, and the pixels written
// back changed, as the keyboard prompts and the photo-mode keys do. The header's size field is
// first made to fit (a texture inside a member always carries its own length), and the bytes are
// also read as they came. Pixels come back as width x height x 4 bytes, and writing them never
// changes the header.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/prompt_packs/gnf_pixels.h"

namespace {

void Exercise(std::vector<std::uint8_t>& bytes) {
    using namespace PromptPacks;
    const GnfTextureInfo info = ReadGnfHeader(bytes.data(), bytes.size());
    if (!info.drawable) {
        return;
    }
    std::vector<std::uint8_t> pixels = ReadGnfPixels(bytes.data(), bytes.size(), info);
    if (pixels.size() != std::size_t{info.width} * info.height * 4) {
        std::abort();
    }
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint8_t>(pixels[i] ^ (i % 7 == 0 ? 0xFF : 0));
    }
    const std::vector<std::uint8_t> header(bytes.begin(), bytes.begin() + 256);
    WriteGnfPixels(bytes.data(), bytes.size(), info, pixels.data(), pixels.size());
    // A pixel buffer one row short is left alone.
    WriteGnfPixels(bytes.data(), bytes.size(), info, pixels.data(),
                   pixels.size() - std::size_t{info.width} * 4);
    if (!std::equal(header.begin(), header.end(), bytes.begin())) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    Exercise(bytes);
    if (bytes.size() >= 16) {
        bytes.assign(data, data + size);
        const auto length = static_cast<std::uint32_t>(bytes.size());
        std::memcpy(bytes.data() + 12, &length, 4);
        Exercise(bytes);
    }
    return 0;
}
