#include "core/libraries/videodec/video_utils.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "common/assert.h"

namespace Libraries::Videodec {

namespace {

constexpr std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// Copies `rows` rows of `width` bytes, then repeats the last one down to `total_rows`.
void CopyPlane(std::uint8_t* dst, std::uint32_t pitch, std::uint32_t total_rows,
               const std::uint8_t* src, int linesize, std::uint32_t width, std::uint32_t rows) {
    if (rows == 0) {
        return;
    }
    if (static_cast<std::uint32_t>(linesize) == pitch && width == pitch) {
        std::memcpy(dst, src, std::size_t{pitch} * rows);
    } else {
        for (std::uint32_t row = 0; row < rows; ++row) {
            std::memcpy(dst + std::size_t{row} * pitch, src + std::ptrdiff_t{row} * linesize,
                        width);
        }
    }
    const std::uint8_t* const last = dst + std::size_t{rows - 1} * pitch;
    for (std::uint32_t row = rows; row < total_rows; ++row) {
        std::memcpy(dst + std::size_t{row} * pitch, last, width);
    }
}

} // namespace

Nv12Layout Nv12Layout::Of(std::uint32_t width, std::uint32_t height) {
    return {AlignUp(width, 64), AlignUp(height, 16)};
}

void CopyNV12Frame(std::uint8_t* dst, std::size_t dst_size, const AVFrame* frame) {
    const auto width = static_cast<std::uint32_t>(frame->width);
    const auto height = static_cast<std::uint32_t>(frame->height);
    const Nv12Layout layout = Nv12Layout::Of(width, height);
    ASSERT_MSG(dst_size >= layout.Size(), "NV12 destination of {} bytes, {} needed", dst_size,
               layout.Size());
    // A frame whose rows are padded is copied row by row even when its width is the pitch.
    CopyPlane(dst, layout.pitch, layout.rows, frame->data[0], frame->linesize[0], width, height);
    // Chroma rows are interleaved U and V pairs, as wide as the picture (rounded up to a pair).
    CopyPlane(dst + std::size_t{layout.pitch} * layout.rows, layout.pitch, layout.rows / 2,
              frame->data[1], frame->linesize[1], AlignUp(width, 2), (height + 1) / 2);
}

} // namespace Libraries::Videodec
