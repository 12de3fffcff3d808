// The camera's motion between two drawn packets, as written into the second packet: its
// view-to-previous matrix and the time scales of its render-size block.
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/renderer_thread.h"

namespace CameraHistoryFile {

namespace {

using Orvane::Renderer::CameraHistory;
using Orvane::Renderer::UpdateCameraHistory;

constexpr std::size_t PreviousView = 1'475'136;
constexpr std::size_t ViewToPrevious = 12'352;
constexpr std::array<std::size_t, 3> TimeScales{1'475'048, 1'475'072, 1'475'120};

struct Packet {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(PreviousView + 144, 0);

    Packet(const std::array<float, 16>& first, const std::array<float, 16>& second, double time,
           float scale_a, float scale_b) {
        std::memcpy(&bytes[PreviousView], first.data(), 64);
        std::memcpy(&bytes[PreviousView + 64], second.data(), 64);
        std::memcpy(&bytes[PreviousView + 128], &time, 8);
        std::memcpy(&bytes[PreviousView + 136], &scale_a, 4);
        std::memcpy(&bytes[PreviousView + 140], &scale_b, 4);
        // What the capture put there, to be overwritten or left alone.
        const float marker = -7.0f;
        for (std::size_t i = 0; i < 16; ++i) {
            std::memcpy(&bytes[ViewToPrevious + 4 * i], &marker, 4);
        }
        for (const std::size_t offset : TimeScales) {
            std::memcpy(&bytes[offset], &marker, 4);
        }
    }

    float At(std::size_t offset) const {
        float value;
        std::memcpy(&value, &bytes[offset], 4);
        return value;
    }
};

std::array<float, 16> Sequence(float start) {
    std::array<float, 16> m{};
    for (std::size_t i = 0; i < 16; ++i) {
        m[i] = start + static_cast<float>(i);
    }
    return m;
}

TEST(CameraHistoryTest, TheSecondPacketGetsTheProductAndTheTimeScale) {
    CameraHistory history;
    Packet first(Sequence(1.0f), Sequence(100.0f), 10.0, 2.0f, 3.0f);
    UpdateCameraHistory(first.bytes.data(), history);
    // Nothing known before it: the capture's values stay.
    EXPECT_EQ(first.At(ViewToPrevious), -7.0f);
    EXPECT_EQ(first.At(TimeScales[0]), -7.0f);

    // A second matrix with a row of each kind, easy to multiply by hand.
    std::array<float, 16> second{};
    second[0] = 1.0f;     // row 0: row 0 of the previous first matrix
    second[4 + 1] = 2.0f; // row 1: twice its row 1
    second[8 + 0] = 1.0f; // row 2: its rows 0 and 3 added
    second[8 + 3] = 1.0f;
    second[12 + 2] = 0.5f; // row 3: half its row 2
    Packet next(Sequence(50.0f), second, 10.5, 4.0f, 0.25f);
    UpdateCameraHistory(next.bytes.data(), history);
    const std::array<float, 16> a = Sequence(1.0f);
    const std::array<float, 16> expected{a[0],         a[1],         a[2],         a[3],
                                         2 * a[4],     2 * a[5],     2 * a[6],     2 * a[7],
                                         a[0] + a[12], a[1] + a[13], a[2] + a[14], a[3] + a[15],
                                         0.5f * a[8],  0.5f * a[9],  0.5f * a[10], 0.5f * a[11]};
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(next.At(ViewToPrevious + 4 * i), expected[i]) << i;
    }
    for (const std::size_t offset : TimeScales) {
        EXPECT_FLOAT_EQ(next.At(offset), 4.0f * 0.25f / 0.5f) << offset;
    }
}

TEST(CameraHistoryTest, TimeThatDidNotAdvanceLeavesTheScalesButTheProductIsWritten) {
    CameraHistory history;
    Packet first(Sequence(1.0f), Sequence(1.0f), 10.0, 2.0f, 3.0f);
    UpdateCameraHistory(first.bytes.data(), history);
    for (const double time : {10.0, 9.0}) {
        Packet same(Sequence(1.0f), Sequence(1.0f), time, 2.0f, 3.0f);
        UpdateCameraHistory(same.bytes.data(), history);
        EXPECT_NE(same.At(ViewToPrevious), -7.0f);
        for (const std::size_t offset : TimeScales) {
            EXPECT_EQ(same.At(offset), -7.0f) << time;
        }
    }
    // The packet with the earlier time became the previous one: time advances again from it.
    Packet later(Sequence(1.0f), Sequence(1.0f), 9.25, 1.0f, 1.0f);
    UpdateCameraHistory(later.bytes.data(), history);
    EXPECT_FLOAT_EQ(later.At(TimeScales[1]), 4.0f);
}

} // namespace

} // namespace CameraHistoryFile
