// The copy of decoded NV12 pictures into game buffers of 64-byte pitch and 16-row height.
#include <cstdint>
#include <vector>

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/libraries/videodec/video_utils.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace {

using Libraries::Videodec::CopyNV12Frame;
using Libraries::Videodec::Nv12Layout;

// An NV12 frame whose rows are `padding` bytes longer than the picture, each byte numbering its
// plane, row and column.
AVFrame* MakeFrame(int width, int height, int padding) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 64);
    for (int plane = 0; plane < 2; ++plane) {
        EXPECT_GE(frame->linesize[plane], width + padding);
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < frame->linesize[0]; ++x) {
            frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(y * 7 + x);
        }
    }
    for (int y = 0; y < (height + 1) / 2; ++y) {
        for (int x = 0; x < frame->linesize[1]; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = static_cast<std::uint8_t>(200 - y * 3 + x);
        }
    }
    return frame;
}

TEST(CopyNV12Frame, PitchRowsAndTheRepeatedLastRow) {
    struct Case {
        int width;
        int height;
        std::uint32_t pitch;
        std::uint32_t rows;
    };
    for (const Case c : {Case{200, 100, 256, 112}, Case{1920, 1080, 1920, 1088},
                         Case{64, 32, 64, 32}, Case{31, 17, 64, 32}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        AVFrame* frame = MakeFrame(c.width, c.height, 0);
        const Nv12Layout layout = Nv12Layout::Of(c.width, c.height);
        ASSERT_EQ(layout.pitch, c.pitch);
        ASSERT_EQ(layout.rows, c.rows);
        std::vector<std::uint8_t> out(layout.Size() + 64, 0xEE);
        CopyNV12Frame(out.data(), layout.Size(), frame);
        const int chroma_width = (c.width + 1) & ~1;
        for (std::uint32_t y = 0; y < c.rows; ++y) {
            const int source = std::min<int>(static_cast<int>(y), c.height - 1);
            for (int x = 0; x < c.width; x += 7) {
                ASSERT_EQ(out[y * c.pitch + x], frame->data[0][source * frame->linesize[0] + x])
                    << "luma " << x << "," << y;
            }
        }
        const std::uint8_t* const chroma = out.data() + std::size_t{c.pitch} * c.rows;
        for (std::uint32_t y = 0; y < c.rows / 2; ++y) {
            const int source = std::min<int>(static_cast<int>(y), (c.height + 1) / 2 - 1);
            for (int x = 0; x < chroma_width; x += 5) {
                ASSERT_EQ(chroma[y * c.pitch + x], frame->data[1][source * frame->linesize[1] + x])
                    << "chroma " << x << "," << y;
            }
        }
        EXPECT_EQ(out[layout.Size()], 0xEE) << "nothing past the layout";
        av_frame_free(&frame);
    }
}

TEST(CopyNV12Frame, PaddedRowsAreCopiedRowByRowEvenWhenTheWidthIsThePitch) {
    // 128 pixels wide in rows of 192 bytes: one block copy would take the padding for picture.
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = 128;
    frame->height = 16;
    std::vector<std::uint8_t> luma(192 * 16);
    std::vector<std::uint8_t> chroma(192 * 8);
    for (std::size_t i = 0; i < luma.size(); ++i) {
        luma[i] = static_cast<std::uint8_t>(i % 192 < 128 ? i / 192 : 0xFF);
    }
    for (std::size_t i = 0; i < chroma.size(); ++i) {
        chroma[i] = static_cast<std::uint8_t>(i % 192 < 128 ? 100 + i / 192 : 0xFF);
    }
    frame->data[0] = luma.data();
    frame->data[1] = chroma.data();
    frame->linesize[0] = 192;
    frame->linesize[1] = 192;
    std::vector<std::uint8_t> out(128 * 16 * 3 / 2);
    CopyNV12Frame(out.data(), out.size(), frame);
    for (std::size_t i = 0; i < 128 * 16; ++i) {
        ASSERT_EQ(out[i], i / 128) << i;
    }
    for (std::size_t i = 0; i < 128 * 8; ++i) {
        ASSERT_EQ(out[128 * 16 + i], 100 + i / 128) << i;
    }
    frame->data[0] = nullptr;
    frame->data[1] = nullptr;
    av_frame_free(&frame);
}

TEST(CopyNV12Frame, ADestinationTooSmallIsFatal) {
    ::Test::TempDir dir;
    EXPECT_EXIT(
        {
            ::Test::DisableCoreDumps();
            ::Test::StartLogIn(dir.path());
            AVFrame* frame = MakeFrame(200, 100, 0);
            std::vector<std::uint8_t> out(256 * 112);
            CopyNV12Frame(out.data(), out.size(), frame);
        },
        testing::KilledBySignal(SIGTRAP), "");
    EXPECT_THAT(::Test::ReadFile(dir / "log.txt"),
                testing::HasSubstr("NV12 destination of 28672 bytes, 43008 needed"));
}

} // namespace
