// The MP3 frame-header parser on hand-made frames: the gapless tags it finds and how far it
// follows one frame into the next.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/ajm/ajm_mp3.h"

namespace {

using namespace Libraries::Ajm;
using Libraries::ORBIS_OK;

// MPEG-2.5 layer III, 8 kbit/s, 8000 Hz, mono, no CRC: 72-byte frames whose tag position is 13.
constexpr std::array<std::uint8_t, 4> SmallHeader{0xFF, 0xE3, 0x18, 0xC4};
constexpr std::size_t SmallFrame = 72;
constexpr std::size_t SmallTag = 13;

void PutVbri(std::uint8_t* frame, std::uint16_t delay) {
    std::memcpy(frame, SmallHeader.data(), 4);
    std::memcpy(frame + SmallTag, "VBRI", 4);
    frame[SmallTag + 6] = static_cast<std::uint8_t>(delay >> 8);
    frame[SmallTag + 7] = static_cast<std::uint8_t>(delay);
}

// A marker-0xB4 gapless tag at `at`, with its check byte.
void PutGaplessTag(std::uint8_t* frame, std::uint16_t delay, std::uint32_t total) {
    std::memcpy(frame, SmallHeader.data(), 4);
    std::uint8_t* const tag = frame + SmallTag;
    const std::array<std::uint8_t, 9> body{0xB4,
                                           static_cast<std::uint8_t>(delay >> 8),
                                           static_cast<std::uint8_t>(delay),
                                           static_cast<std::uint8_t>(total >> 24),
                                           static_cast<std::uint8_t>(total >> 16),
                                           static_cast<std::uint8_t>(total >> 8),
                                           static_cast<std::uint8_t>(total),
                                           0,
                                           0};
    std::memcpy(tag, body.data(), body.size());
    std::uint8_t crc = 0xFF;
    for (const std::uint8_t byte : body) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool top = (crc & 0x80) != 0;
            crc = static_cast<std::uint8_t>(crc << 1);
            if (((byte >> bit) & 1) == static_cast<int>(top)) {
                crc ^= 0x45;
            }
        }
    }
    tag[9] = crc;
}

TEST(Mp3HeaderParser, FindsTheGaplessTagKinds) {
    std::vector<std::uint8_t> stream(3 * SmallFrame, 0);
    struct Case {
        const char* name;
        void (*build)(std::vector<std::uint8_t>& stream);
        std::uint32_t type;
        std::uint32_t delay;
        std::uint32_t total;
    };
    const Case cases[] = {
        {"gapless tag", [](auto& s) { PutGaplessTag(s.data(), 300, 90000); }, 3, 300, 90000},
        {"gapless tag with a bad check byte",
         [](auto& s) {
             PutGaplessTag(s.data(), 300, 90000);
             s[SmallTag + 9] ^= 1;
         },
         0, 0, 0},
        {"VBRI alone", [](auto& s) { PutVbri(s.data(), 500); }, 2, 500, 0},
        {"VBRI then a gapless tag",
         [](auto& s) {
             PutVbri(s.data(), 500);
             PutGaplessTag(s.data() + SmallFrame, 300, 90000);
         },
         4, 800, 90000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(stream.begin(), stream.end(), 0);
        c.build(stream);
        AjmMp3FrameInfo info{};
        ASSERT_EQ(ParseMp3Header(stream.data(), static_cast<std::uint32_t>(stream.size()), true,
                                 &info, true),
                  ORBIS_OK);
        EXPECT_EQ(info.frame_size, SmallFrame);
        EXPECT_EQ(info.num_channels, 1u);
        EXPECT_EQ(info.samples_per_channel, 576u);
        EXPECT_EQ(info.ofl_type, c.type);
        EXPECT_EQ(info.encoder_delay, c.delay);
        EXPECT_EQ(info.total_samples, c.total);
        // Without parse_tags no tag is looked for.
        ASSERT_EQ(ParseMp3Header(stream.data(), static_cast<std::uint32_t>(stream.size()), false,
                                 &info, true),
                  ORBIS_OK);
        EXPECT_EQ(info.ofl_type, 0u);
    }
}

TEST(Mp3HeaderParser, ARunOfVbriFramesIsFollowedOneFrameDeep) {
    // Each VBRI frame would hand the parse on to the next one: a long run must neither exhaust
    // the stack nor reach the gapless tag far behind.
    constexpr std::size_t Frames = 200000;
    std::vector<std::uint8_t> stream(Frames * SmallFrame, 0);
    for (std::size_t i = 0; i + 1 < Frames; ++i) {
        PutVbri(stream.data() + i * SmallFrame, 10);
    }
    PutGaplessTag(stream.data() + (Frames - 1) * SmallFrame, 300, 90000);
    AjmMp3FrameInfo info{};
    ASSERT_EQ(ParseMp3Header(stream.data(), static_cast<std::uint32_t>(stream.size()), true, &info,
                             true),
              ORBIS_OK);
    EXPECT_EQ(info.ofl_type, 2u);
    EXPECT_EQ(info.encoder_delay, 10u);
    EXPECT_EQ(info.total_samples, 0u);
}

TEST(Mp3HeaderParser, CutOffXingTagsKeepWhatWasFound) {
    // MPEG-1 layer III 128 kbit/s stereo: the tag sits 36 bytes in.
    std::vector<std::uint8_t> frame(417, 0);
    const std::array<std::uint8_t, 4> header{0xFF, 0xFB, 0x90, 0x64};
    std::memcpy(frame.data(), header.data(), 4);
    std::memcpy(frame.data() + 36, "Xing", 4);
    frame[36 + 7] = 0x1 | 0x4; // frame count and the table of contents
    frame[36 + 11] = 100;
    AjmMp3FrameInfo info{};
    // Only the frame count fits before the table of contents is cut off.
    ASSERT_EQ(ParseMp3Header(frame.data(), 36 + 12 + 50, true, &info, true), ORBIS_OK);
    EXPECT_EQ(info.num_frames, 100u);
    EXPECT_EQ(info.ofl_type, 0u);
    // With the LAME block after it: delay 576, padding 1000.
    std::memcpy(frame.data() + 36 + 112, "LAME", 4);
    frame[36 + 112 + 21] = 576 >> 4;
    frame[36 + 112 + 22] = static_cast<std::uint8_t>(((576 & 15) << 4) | (1000 >> 8));
    frame[36 + 112 + 23] = 1000 & 0xFF;
    ASSERT_EQ(ParseMp3Header(frame.data(), static_cast<std::uint32_t>(frame.size()), true, &info,
                             true),
              ORBIS_OK);
    EXPECT_EQ(info.ofl_type, 1u);
    EXPECT_EQ(info.total_samples, 100u * 1152 - 1000 - 576);
    EXPECT_EQ(info.encoder_delay, 1152u + 576 + 529);
}

} // namespace
