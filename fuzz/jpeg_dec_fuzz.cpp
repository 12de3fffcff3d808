// Reads arbitrary bytes as a JPEG stream in guest memory, with the decode parameters' alpha
// request and pitch taken from its first six bytes. The header reader and the decoder answer 0
// or the console's error code; a decode writes only inside the output window, whose end lies
// right before unmapped memory, and the stream scan never reads past the stream's window.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/libraries/qln_photo/qln_photo.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t StreamWindow = 1 << 20;
constexpr std::size_t OutputWindow = 4 << 20;

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

struct Info {
    std::uint32_t width, height;
    std::uint16_t kind, kind2;
    std::uint32_t components;
    std::uint8_t zero[12];
    std::uint32_t out_width, out_height;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Libraries::QlnPhoto;
    static std::uint8_t* const stream_window = Fuzz::GuardedWindow(StreamWindow);
    static std::uint8_t* const output_window = Fuzz::GuardedWindow(OutputWindow);
    if (size < 6) {
        return 0;
    }
    std::uint16_t alpha;
    std::uint32_t pitch;
    std::memcpy(&alpha, data, 2);
    std::memcpy(&pitch, data + 2, 4);
    const std::size_t length = std::min(size - 6, StreamWindow);
    std::uint8_t* stream = stream_window + StreamWindow - length;
    std::memcpy(stream, data + 6, length);

    // Size 0 makes the decoder look for the end marker itself, up to the window's end.
    for (const std::uint32_t given : {static_cast<std::uint32_t>(length), 0u}) {
        struct {
            const std::uint8_t* data;
            std::uint32_t size;
        } header_stream{stream, given};
        Info info{};
        const std::int32_t header = sceJpegDecParseHeader(&header_stream, &info);
        Check(header == 0 || header == DecInvalid);
        if (header == 0) {
            Check(info.width != 0 && info.height != 0);
            Check(info.components == 1 || info.components == 3);
        }
        // The output window's last bytes, as much as the picture asks for when it fits.
        std::uint64_t wanted = 64;
        if (header == 0) {
            const std::uint64_t row = std::uint64_t{info.width} * 4;
            const std::uint64_t used =
                pitch % 4 == 0 && pitch >= row && pitch <= row + 65536 ? pitch : row;
            wanted = (std::uint64_t{info.height} - 1) * used + row;
        }
        const std::uint64_t room = std::min<std::uint64_t>(wanted, OutputWindow);
        struct {
            const std::uint8_t* data;
            std::uint8_t* output;
            std::uint64_t unused;
            std::uint32_t size;
            std::uint8_t unread[14];
            std::uint16_t alpha;
            std::uint32_t pitch;
        } param{stream, output_window + OutputWindow - room, 0, given, {}, alpha, pitch};
        int handle = 0;
        const std::int32_t decoded = sceJpegDecDecode(&handle, &param, &info);
        Check(decoded == 0 || decoded == DecInvalid);
        Check(decoded != 0 || header == 0);
        Check(decoded != 0 || wanted <= room);
    }
    return 0;
}
