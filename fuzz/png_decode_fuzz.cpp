// Arbitrary bytes as a PNG file in the game's memory: the header parse and a decode into an
// output buffer of bounded size, as a game meets them.
//
// Input: [pixel format and pitch byte][PNG bytes].
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/libraries/libpng/pngdec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Libraries::PngDec;
    if (size == 0) {
        return 0;
    }
    const std::uint8_t control = data[0];
    // A copy of exactly the input, so a read past it is caught.
    const std::vector<std::uint8_t> png(data + 1, data + size);
    OrbisPngDecImageInfo info{};
    const OrbisPngDecParseParam parse{png.data(), static_cast<std::uint32_t>(png.size()), 0};
    scePngDecParseHeader(&parse, &info);

    alignas(16) std::uint8_t memory[PngDecMemorySize];
    const OrbisPngDecCreateParam create{0, 0, 1000001};
    void* handle = nullptr;
    if (scePngDecCreate(&create, memory, sizeof(memory), &handle) != 0) {
        return 0;
    }
    // At most 1 MiB of pixels: a larger picture must be refused, never written past the buffer.
    std::vector<std::uint8_t> image(1u << 20);
    const OrbisPngDecDecodeParam decode{png.data(),
                                        image.data(),
                                        static_cast<std::uint32_t>(png.size()),
                                        static_cast<std::uint32_t>(image.size()),
                                        static_cast<std::uint16_t>(control & 1),
                                        0x80,
                                        (control & 2) != 0 ? std::uint32_t{control} * 8u : 0u};
    scePngDecDecode(handle, &decode, &info);
    scePngDecDelete(handle);
    return 0;
}
