#include "core/libraries/videodec/video_utils.h"

#include <cstring>
#include <mutex>
#include <string_view>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "common/assert.h"
#include "common/logging/log.h"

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

void LogFromFfmpeg(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING || level > av_log_get_level()) {
        return;
    }
    const auto log_level =
        level <= AV_LOG_ERROR ? Common::Log::Level::Warning : Common::Log::Level::Debug;
    if (!Common::Log::IsEnabled(Common::Log::Class::Lib_Videodec, log_level)) {
        return;
    }
    char line[1024];
    int print_prefix = 1;
    av_log_format_line2(avcl, level, format, args, line, sizeof(line), &print_prefix);
    std::string_view text{line};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return;
    }
    Common::Log::FmtLogMessage(Common::Log::Class::Lib_Videodec, log_level, __FILE__, __LINE__,
                               "FFmpeg", "{}", text);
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

void RouteFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&LogFromFfmpeg); });
}

} // namespace Libraries::Videodec
