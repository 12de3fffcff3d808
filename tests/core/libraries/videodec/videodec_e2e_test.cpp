// Guest code decoding through the four video decoder libraries and reserving video core
// resources: a converted executable calls the exports by NID on streams ffmpeg makes at test
// time, and hands every picture it got back to this test.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/libs.h"
#include "core/linker.h"
#include "support/guest_given.h"
#include "video_streams.h"

namespace {

using namespace Test::Video;

using DecodeRun = long(const std::uint8_t*, std::uint64_t, std::uint32_t, std::int32_t,
                       std::int32_t, std::uint8_t*, std::uint64_t, std::uint8_t*, std::uint64_t);
using VideodecRun = long(const std::uint8_t*, std::uint64_t, std::int32_t, std::int32_t,
                         std::uint8_t*, std::uint64_t, std::uint8_t*, std::uint64_t);

// Needed for the layout of the decoded pictures: 720 to 64 gives 783 / 64 = 12, times 64 = 768.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The access units, each after its 32-bit length.
Bytes LengthPrefixed(const Stream& stream) {
    Bytes out;
    for (const Bytes& unit : stream.units) {
        // Written as the four bytes of the integer in host order, which is how the guest has to
        // read them. A unit of 100 bytes takes 104 in the result, and the units follow one another
        // without padding.
        const auto length = static_cast<std::uint32_t>(unit.size());
        const auto* const bytes = reinterpret_cast<const std::uint8_t*>(&length);
        out.insert(out.end(), bytes, bytes + 4);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// Loads the guest executable once for the suite. A test packs a stream with LengthPrefixed, calls
// an entry point found by Guest, and then picks the copied pictures and records out of one output
// block by offset.
class GuestVideo : public StreamSuite {
protected:
    static void SetUpTestSuite() {
        StreamSuite::SetUpTestSuite();
        Core::Linker& linker = Core::Linker::Instance();
        // The library exports have to be registered before the module is relocated, because
        // relocation is where the guest's imports are bound to them.
        Libraries::InitHLELibs(&linker.GetHLESymbols());
        handle = linker.LoadHostModule(std::string(ORVANE_GUEST_DIR) + "/videodec_exe.elf");
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(linker.Relocate(linker.GetModule(handle)));
    }

    // The address is cast without a check, so the type given has to match the function inside the
    // guest executable.
    template <typename Fn>
    static Fn* Guest(const char* name) {
        const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
        EXPECT_NE(address, 0u) << name;
        return reinterpret_cast<Fn*>(address);
    }

    // Bytes of the NV12 picture alone, without an info record: 6144 for 64x64.
    static std::uint32_t Size(const Stream& stream) {
        return AlignUp(stream.width, 64) * AlignUp(stream.height, 16) * 3 / 2;
    }

    // The stamps the guest gave the unit a picture came from.
    static void ExpectStamps(const std::uint8_t* info, std::size_t pts, std::size_t attached,
                             const Stream& stream, int index) {
        // The offsets are parameters because the libraries place these fields differently. Unit 3
        // carries pts 5030 and attached data 0xA000000003, which needs more than 32 bits, so a
        // value cut to 32 would be noticed.
        const int unit = stream.unit_of[index];
        EXPECT_EQ(Get<std::int64_t>(info, pts), 5000 + unit * 10) << "picture " << index;
        EXPECT_EQ(Get<std::uint64_t>(info, attached), 0xA000000000u + unit) << "picture " << index;
    }

    // Static, because the module is loaded for the whole suite and not per test; -1 means that
    // none is loaded.
    static inline int handle = -1;
};

TEST_F(GuestVideo, Videodec2DeliversEveryPictureWithItsStampsAndCrops) {
    for (const Codec codec : {Codec::H264, Codec::Hevc}) {
        const bool avc = codec == Codec::H264;
        const auto stream = MakeStream(Dir(), codec, 1000, 562, 6, Kind::BFrames);
        ASSERT_TRUE(stream);
        const Bytes units = LengthPrefixed(*stream);
        const std::uint64_t frame_size = Size(*stream) + (avc ? 120 : 184);
        // Each picture is followed by 256 bytes for its records. Counted from the end of the room,
        // the 56-byte output info starts at 240 and the picture info at 184.
        const std::uint64_t room = frame_size + 256;
        ::Test::GuestBytes frame(frame_size);
        ::Test::GuestBytes out(room * 8);
        const long pictures =
            Guest<DecodeRun>("Videodec2Run")(units.data(), units.size(), avc ? 1 : 0xEE049, 1000,
                                             562, frame.data(), frame.size(), out.data(), room);
        // Fatal, because the loop below reads six rooms from the output block.
        ASSERT_EQ(pictures, 6);
        for (int f = 0; f < 6; ++f) {
            const std::uint8_t* const picture = out.data() + room * f;
            EXPECT_EQ(CheckPicture(picture, *stream, f), "") << f;
            const std::uint8_t* const info = picture + room - 184;
            ExpectStamps(info, 16, 32, *stream, f);
            // The second crop of the record, at 56 + 4 for AVC and 168 + 4 for HEVC: 1024 - 1000 =
            // 24.
            EXPECT_EQ(Get<std::uint32_t>(info, avc ? 60 : 172), 24u) << "crop right";
            const std::uint8_t* const output = picture + room - 240;
            // Width rounded to 16, and on the next line the pitch rounded to 64.
            EXPECT_EQ(Get<std::uint32_t>(output, 16), 1008u);
            EXPECT_EQ(Get<std::uint32_t>(output, 20), 1024u);
        }
    }
}

TEST_F(GuestVideo, VdecCoreGoesRoundItsSlotsWithEveryPicture) {
    for (const Codec codec : {Codec::H264, Codec::Hevc}) {
        const auto stream = MakeStream(Dir(), codec, 720, 480, 6, Kind::BFrames);
        ASSERT_TRUE(stream);
        const Bytes units = LengthPrefixed(*stream);
        // 720 rounded to 256 is 768: 768 x 480 x 3 / 2 + 4096, rounded up to 64 KiB.
        const std::uint64_t slot = 0x90000;
        // A whole slot is copied out per picture, with the output record right behind it.
        const std::uint64_t room = slot + 256;
        ::Test::GuestBytes block(slot * 7 / 2);
        ::Test::GuestBytes out(room * 8);
        const long pictures = Guest<DecodeRun>("VdecCoreRun")(
            units.data(), units.size(), codec == Codec::Hevc ? 4 : 0, 720, 480, block.data(),
            block.size(), out.data(), room);
        ASSERT_EQ(pictures, 6);
        for (int f = 0; f < 6; ++f) {
            const std::uint8_t* const picture = out.data() + room * f;
            EXPECT_EQ(CheckPicture(picture, *stream, f), "") << f;
            const std::uint8_t* const output = picture + slot;
            ExpectStamps(output, 40, 56, *stream, f);
            // The block holds three and a half slots, so three whole ones fit and picture 3 is
            // back in slot 0. Slots are reused in this way, so the pixels are checked in the
            // copies and the block serves for the address alone.
            EXPECT_EQ(Get<std::uint64_t>(output, 16),
                      reinterpret_cast<std::uint64_t>(block.data()) + slot * (f % 3))
                << "slots in order 0, 1, 2, 0, 1, 2";
            // A second record sits in the last 1024 bytes of the slot, with the attached data at 8
            // before the pts at 16.
            ExpectStamps(picture + slot - 1024, 16, 8, *stream, f);
        }
    }
}

TEST_F(GuestVideo, VdecswAndVideodecDeliverEveryPicture) {
    const auto stream = MakeStream(Dir(), Codec::H264, 64, 64, 6, Kind::BFrames);
    ASSERT_TRUE(stream);
    const Bytes units = LengthPrefixed(*stream);
    {
        // The picture with the 120 bytes of its AVC info record directly behind it; the stamps are
        // read from there.
        const std::uint64_t frame_size = Size(*stream) + 120;
        const std::uint64_t room = frame_size + 64;
        ::Test::GuestBytes frame(frame_size);
        ::Test::GuestBytes out(room * 8);
        ASSERT_EQ(Guest<DecodeRun>("VdecswRun")(units.data(), units.size(), 1, 64, 64, frame.data(),
                                                frame.size(), out.data(), room),
                  6);
        for (int f = 0; f < 6; ++f) {
            const std::uint8_t* const picture = out.data() + room * f;
            EXPECT_EQ(CheckPicture(picture, *stream, f), "") << f;
            ExpectStamps(picture + Size(*stream), 16, 32, *stream, f);
            // The output info takes the last 56 bytes of the room.
            EXPECT_EQ(Get<std::uint32_t>(picture + room - 56, 12), 1u) << "codec type";
        }
    }
    {
        const std::uint64_t frame_size = Size(*stream);
        // Here no record follows the picture inside the frame buffer; the 112 bytes behind it hold
        // the picture's record.
        const std::uint64_t room = frame_size + 112;
        ::Test::GuestBytes frame(frame_size);
        ::Test::GuestBytes out(room * 8);
        ASSERT_EQ(Guest<VideodecRun>("VideodecRun")(units.data(), units.size(), 64, 64,
                                                    frame.data(), frame.size(), out.data(), room),
                  6);
        for (int f = 0; f < 6; ++f) {
            const std::uint8_t* const picture = out.data() + room * f;
            EXPECT_EQ(CheckPicture(picture, *stream, f), "") << f;
            ExpectStamps(picture + room - 112, 32, 40, *stream, f);
            // Byte 100 of that record has to come back as 0x77.
            EXPECT_EQ(picture[room - 112 + 100], 0x77) << "the game's byte";
        }
    }
}

TEST_F(GuestVideo, VideoCoreResourcesCountFromOneAndKeepAReleaseOfTheWrongKind) {
    // One answer per step of the guest's run, read by position, so the order here has to match the
    // order in which the guest stores them.
    std::int32_t answers[8] = {};
    Guest<void(std::int32_t*)>("VideoCoreRun")(answers);
    EXPECT_EQ(answers[0], 0);
    EXPECT_EQ(answers[1], 0);
    EXPECT_EQ(answers[2], 1);
    EXPECT_EQ(answers[3], 2);
    EXPECT_EQ(answers[4], static_cast<std::int32_t>(0x80DC000E));
    EXPECT_EQ(answers[5], 0) << "kept by the refused release";
    // The constant is above the signed 32-bit range, so it is cast to compare as the negative
    // number that the guest received.
    EXPECT_EQ(answers[6], static_cast<std::int32_t>(0x80DC0015));
    EXPECT_EQ(answers[7], 0);
}

} // namespace
