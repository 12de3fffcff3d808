// The AV player's small rules: the source type a path names, and how much of a decoded sound
// frame a game buffer takes.
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_source.h"

namespace {

using namespace Libraries::AvPlayer;

TEST(AvPlayerSourceType, FromThePathsExtension) {
    struct Case {
        std::string_view path;
        AvPlayerSourceType type;
    };
    const Case cases[] = {
        {"", AvPlayerSourceType::Unknown},
        {"/app0/movie.mp4", AvPlayerSourceType::FileMp4},
        {"/app0/MOVIE.M4V", AvPlayerSourceType::FileMp4},
        {"/app0/a.m3d", AvPlayerSourceType::FileMp4},
        {"/app0/a.m4a", AvPlayerSourceType::FileMp4},
        {"/app0/a.MoV", AvPlayerSourceType::FileMp4},
        {"/app0/list.m3u8", AvPlayerSourceType::Hls},
        {"/app0/movie.mp4x", AvPlayerSourceType::Unknown},
        {"/app0/noextension", AvPlayerSourceType::Unknown},
        {"/app0.mp4/inside", AvPlayerSourceType::FileMp4},
        {"http://host/path/list.m3u8?query=a.mp4", AvPlayerSourceType::Hls},
        {"http://host/path/movie.mp4#part.m3u8", AvPlayerSourceType::FileMp4},
        {"?://x.mp4", AvPlayerSourceType::Unknown},
        // Without "://" a '?' is part of the name.
        {"/app0/a.m3u8?x", AvPlayerSourceType::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetSourceType(c.path), c.type) << c.path;
    }
}

TEST(AvPlayerAudioFrames, NeverPastTheirBuffer) {
    struct Case {
        std::uint32_t channels;
        std::uint32_t samples;
        std::uint64_t buffer;
        std::uint32_t bytes;
    };
    const Case cases[] = {
        {2, 1024, 32768, 4096},
        {8, 2048, 32768, 32768},
        // Twenty channels of 1024 samples need 40960 bytes: whole sample frames that fit.
        {20, 1024, 32768, 32760},
        {0, 1024, 32768, 0},
        {2, 0, 32768, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AudioFrameBytes(c.channels, c.samples, c.buffer), c.bytes)
            << c.channels << " channels, " << c.samples << " samples";
    }
}

} // namespace
