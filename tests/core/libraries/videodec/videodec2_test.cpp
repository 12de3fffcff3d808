// The Videodec2 library over FFmpeg, called as the game calls it, on streams made at test time.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/libs.h"
#include "core/libraries/videodec/videodec2.h"
#include "core/libraries/videodec/videodec2_impl.h"
#include "support/logged_test.h"
#include "support/test_support.h"
#include "video_streams.h"

namespace {

using namespace Libraries::Vdec2;
using namespace Test::Video;

constexpr std::uint32_t Avc = ORBIS_VIDEODEC2_CODEC_TYPE_AVC;
constexpr std::uint32_t Hevc = ORBIS_VIDEODEC2_CODEC_TYPE_HEVC;

// Fills a configuration that the library accepts, leaving the remaining fields at zero. Tests then
// change single fields (level, depth, priority, codec), so a refusal can be traced to the field
// that was changed.
OrbisVideodec2DecoderConfigInfo Config(std::uint32_t codec, int width, int height) {
    OrbisVideodec2DecoderConfigInfo config{};
    config.thisSize = sizeof(config);
    config.codecType = codec;
    config.maxWidth = width;
    config.maxHeight = height;
    config.pipelineDepth = 1;
    config.threadPriority = 0xFFFFFFFF;
    return config;
}

// Zeroed but for its own size, which the library compares with the record it knows: the value 72
// passes and 71 is refused.
OrbisVideodec2DecoderMemoryInfo Memory() {
    OrbisVideodec2DecoderMemoryInfo memory{};
    memory.thisSize = sizeof(memory);
    return memory;
}

// Rounds up by integer division, so the alignment may be any non-zero number and not just a power
// of two. 1000 to 64: 1063 / 64 = 16, times 64 = 1024. 562 to 16: 577 / 16 = 36, times 16 = 576.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// One picture taken from the library, copied out of the frame buffer with what came with it.
struct Delivered {
    // Refers to the memory owned by `buffer` below. Moving a Delivered keeps the vector's
    // allocation, so addresses into it stay valid, but resizing the vector can move it and then
    // the frame buffer pointer has to be set again.
    OrbisVideodec2OutputInfo output;
    std::vector<std::uint8_t> buffer;
    // Room for the larger of the two picture info records: 184 bytes for HEVC. An AVC record takes
    // 120, which leaves the last 64 bytes zero.
    std::array<std::uint8_t, 184> info;
};

// Holds one decoder per test and the path that most tests share: Create opens it, Step sends one
// unit or one flush, DecodeAll repeats Step until the decoder is empty, and ExpectStream compares
// the result with the generated stream. Create has to come first, because the buffer sizes and
// record offsets used by the others depend on `hevc`.
class Videodec2 : public StreamSuite {
protected:
    void TearDown() override {
        // This also runs after a failed ASSERT in a test, so the decoder is released there too. A
        // test that deletes the decoder itself has to set the pointer back to null, or it would be
        // deleted a second time here.
        if (decoder != nullptr) {
            EXPECT_EQ(sceVideodec2DeleteDecoder(decoder), 0);
        }
        StreamSuite::TearDown();
    }

    // Returns nothing because the ASSERT macros need a void function; the decoder is handed over
    // through the member.
    void Create(std::uint32_t codec, int width, int height) {
        const auto config = Config(codec, width, height);
        const auto memory = Memory();
        ASSERT_EQ(sceVideodec2CreateDecoder(&config, &memory, &decoder), 0);
        ASSERT_NE(decoder, nullptr);
        // Has to agree with the open decoder: it selects the record size in FrameBufferSize and
        // Step, and the codec type and crop offset in ExpectStream.
        hevc = codec == Hevc;
    }

    // Bytes for one NV12 picture with its info record behind it: a luma plane of pitch times rows,
    // half as much again for chroma, then the record. A 64x64 AVC picture needs 64 * 64 * 3 / 2 +
    // 120 = 6264 bytes. The first factor is widened so that the product is computed in 64 bits.
    std::uint64_t FrameBufferSize(int width, int height) const {
        return std::uint64_t{AlignUp(width, 64)} * AlignUp(height, 16) * 3 / 2 +
               (hevc ? HevcPictureInfoSize : AvcPictureInfoSize);
    }

    // Decodes unit `index` of `stream` (or flushes when `index` is negative) into a buffer
    // prefilled with the guard; appends a delivered picture to `out`.
    std::int32_t Step(const Stream& stream, int index, std::vector<Delivered>& out,
                      std::uint64_t output_size = 56) {
        Delivered d{};
        // Exactly the size that the picture and its record need, without slack. The test with the
        // too small buffer shows that one byte less is refused.
        d.buffer.assign(FrameBufferSize(stream.width, stream.height), Guard);
        // 0xAA is neither of the two answers, 0 and 1, so the checks below also fail when the
        // library leaves isAccepted unwritten.
        OrbisVideodec2FrameBuffer frame{sizeof(frame), d.buffer.data(), d.buffer.size(), 0xAA, {}};
        d.output.thisSize = output_size;
        d.output.isValid = 0xAA;
        std::int32_t result;
        if (index >= 0) {
            const Bytes& unit = stream.units[index];
            // Stamps derived from the unit's index, so that a picture can be traced back to its
            // unit: unit 3 gets pts 1120, dts 503 and attached data 0xA77AC403. ExpectStream
            // calculates the same values, so both places have to change together.
            OrbisVideodec2InputData input{sizeof(input),     unit.data(), unit.size(),
                                          1000 + index * 40, 500 + index, 0xA77AC400u + index};
            result = sceVideodec2Decode(decoder, &input, &frame, &d.output);
        } else {
            result = sceVideodec2Flush(decoder, &frame, &d.output);
        }
        // A call delivers one picture or none, and isAccepted has to tell the same story as
        // isValid in both cases.
        if (d.output.isValid == 1) {
            EXPECT_EQ(frame.isAccepted, 1);
            d.info.fill(0);
            // The caller states the size of its record in the first 8 bytes before the call, and
            // the library copies no more than that. The rest is cleared first, so what is found
            // there later came from the copy.
            std::uint64_t size = hevc ? HevcPictureInfoSize : AvcPictureInfoSize;
            std::memcpy(d.info.data(), &size, 8);
            EXPECT_EQ(sceVideodec2GetPictureInfo(&d.output, d.info.data(), nullptr), 0);
            // The move leaves `d` empty, so nothing may read it after this; the result is kept in
            // a variable of its own.
            out.push_back(std::move(d));
        } else {
            EXPECT_EQ(frame.isAccepted, 0);
            EXPECT_EQ(d.output.isValid, 0);
        }
        return result;
    }

    // Every access unit, then flushes until nothing more comes.
    std::vector<Delivered> DecodeAll(const Stream& stream) {
        std::vector<Delivered> out;
        for (int i = 0; i < static_cast<int>(stream.units.size()); ++i) {
            EXPECT_EQ(Step(stream, i, out), 0) << "unit " << i;
        }
        // The start value cannot equal the size of `out`, so at least one flush is sent. A flush
        // yields one picture at most, and the loop ends after the first that yields none: with two
        // pictures still held, three flushes are sent.
        for (std::size_t before = ~std::size_t{0}; before != out.size();) {
            before = out.size();
            EXPECT_EQ(Step(stream, -1, out), 0);
        }
        return out;
    }

    // Expects the pictures in display order, while the stamps follow the order of the units.
    // unit_of translates between the two: if picture 1 came from unit 3, its pts has to be 1120
    // and not 1040. The size check ends the function early, so that out[f] below stays within the
    // vector.
    void ExpectStream(const Stream& stream, const std::vector<Delivered>& out) {
        ASSERT_EQ(out.size(), static_cast<std::size_t>(stream.frames));
        const std::uint32_t pitch = AlignUp(stream.width, 64);
        const std::uint32_t rows = AlignUp(stream.height, 16);
        for (int f = 0; f < stream.frames; ++f) {
            SCOPED_TRACE("picture " + std::to_string(f));
            const Delivered& d = out[f];
            const int unit = stream.unit_of[f];
            EXPECT_EQ(d.output.codecType, hevc ? Hevc : Avc);
            EXPECT_EQ(d.output.pictureCount, 1);
            EXPECT_EQ(d.output.isErrorFrame, 0);
            // Width and pitch are rounded differently: to 16 and to 64. A 1000 pixel wide picture
            // reports a width of 1008 and a pitch of 1024.
            EXPECT_EQ(d.output.frameWidth, AlignUp(stream.width, 16));
            EXPECT_EQ(d.output.framePitch, pitch);
            EXPECT_EQ(d.output.frameHeight, rows);
            EXPECT_EQ(d.output.framePitchInBytes, pitch);
            EXPECT_EQ(d.output.frameFormat, 0u);
            // Fatal, unlike its neighbours, because this size is used below as the offset of the
            // stored record; a wrong one would send the reads elsewhere.
            ASSERT_EQ(d.output.frameBufferSize, std::uint64_t{pitch} * rows * 3 / 2);
            EXPECT_EQ(CheckPicture(d.buffer.data(), stream, f), "");
            // The record behind the picture, as stored and as read back.
            const std::uint8_t* const stored = d.buffer.data() + d.output.frameBufferSize;
            std::uint64_t size;
            std::memcpy(&size, stored, 8);
            EXPECT_EQ(size, hevc ? HevcPictureInfoSize : AvcPictureInfoSize);
            // The first 8 bytes are left out because in the copy they hold the size that Step
            // wrote there itself.
            EXPECT_EQ(std::memcmp(stored + 8, d.info.data() + 8, size - 8), 0);
            std::int64_t pts, dts;
            std::uint64_t attached;
            // Fields are taken out by byte offset with memcpy, since the array is plain bytes with
            // no alignment promised: pts at 16, dts at 24, attached data at 32.
            std::memcpy(&pts, d.info.data() + 16, 8);
            std::memcpy(&dts, d.info.data() + 24, 8);
            std::memcpy(&attached, d.info.data() + 32, 8);
            EXPECT_EQ(d.info[8], 1);
            EXPECT_EQ(attached, 0xA77AC400u + unit) << "attached data of unit " << unit;
            EXPECT_EQ(pts, 1000 + unit * 40);
            EXPECT_EQ(dts, 500 + unit);
            std::array<std::uint32_t, 4> crops;
            // Four 32-bit crops in the order left, right, top, bottom. They start at byte 56 of an
            // AVC record and at byte 168 of a HEVC one, where they fill the record up to its end
            // at 184.
            std::memcpy(crops.data(), d.info.data() + (hevc ? 168 : 56), 16);
            EXPECT_EQ(crops[0], 0u);
            // Counted from the pitch and not from the reported frame width: 1000 pixels give 1024
            // - 1000 = 24, not 1008 - 1000 = 8.
            EXPECT_EQ(crops[1], pitch - stream.width);
            EXPECT_EQ(crops[2], 0u);
            EXPECT_EQ(crops[3], rows - stream.height);
        }
    }

    // Null as long as no decoder is open; TearDown relies on that.
    VdecDecoder* decoder = nullptr;
    bool hevc = false;
};

// The sizes cover the ways of padding: 1920x1080 needs extra rows alone (1088), 720x480 a wider
// pitch alone (768), 1000x562 both (1024 and 576), and 1280x720 and 64x64 neither.
TEST_F(Videodec2, EveryPictureComesInSourceOrderWithItsAccessUnitsStampsAndLayout) {
    struct Case {
        Codec codec;
        int width;
        int height;
    };
    for (const Case c :
         {Case{Codec::H264, 1920, 1080}, Case{Codec::H264, 1280, 720}, Case{Codec::H264, 720, 480},
          Case{Codec::H264, 1000, 562}, Case{Codec::H264, 64, 64}, Case{Codec::Hevc, 1000, 562},
          Case{Codec::Hevc, 64, 64}}) {
        SCOPED_TRACE(std::string(c.codec == Codec::H264 ? "H.264 " : "HEVC ") +
                     std::to_string(c.width) + "x" + std::to_string(c.height));
        // Lossless: ffmpeg's own decode is the pattern itself, and so must ours be.
        const auto lossless = MakeStream(Dir(), c.codec, c.width, c.height, 6, Kind::Lossless);
        ASSERT_TRUE(lossless);
        // Checks the generated stream before the library is involved, so a lossy encode is
        // reported as such and not as a decoding error. The reference holds the pictures back to
        // back, with picture f at f times the size of one.
        for (int f = 0; f < 6; ++f) {
            const Bytes pattern = PatternNV12(c.width, c.height, f);
            ASSERT_TRUE(std::equal(pattern.begin(), pattern.end(),
                                   lossless->reference.begin() +
                                       static_cast<std::ptrdiff_t>(pattern.size()) * f))
                << "not lossless, picture " << f;
        }
        Create(c.codec == Codec::H264 ? Avc : Hevc, c.width, c.height);
        ExpectStream(*lossless, DecodeAll(*lossless));
        // B-frames: the pictures leave the decoder in another order than the units entered.
        const auto reordered = MakeStream(Dir(), c.codec, c.width, c.height, 6, Kind::BFrames);
        ASSERT_TRUE(reordered);
        // Without a real change of order the second half would pass even for a decoder that
        // returns pictures in the order of the units.
        ASSERT_NE(reordered->unit_of, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        // The same decoder takes the second stream, so this also covers decoding after a reset
        // that follows a full drain.
        ASSERT_EQ(sceVideodec2Reset(decoder), 0);
        ExpectStream(*reordered, DecodeAll(*reordered));
        ASSERT_EQ(sceVideodec2DeleteDecoder(decoder), 0);
        // Tells TearDown that there is nothing left to delete if this was the last case.
        decoder = nullptr;
    }
}

// Fixed numbers in place of the formulas in ExpectStream, so an error shared by AlignUp and the
// library would still be noticed.
TEST_F(Videodec2, ThePartsExamplesOfSizesPitchesAndCrops) {
    const auto wide = MakeStream(Dir(), Codec::H264, 1000, 562, 6, Kind::BFrames);
    ASSERT_TRUE(wide);
    Create(Avc, 1000, 562);
    std::vector<Delivered> out = DecodeAll(*wide);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].output.frameWidth, 1008u);
    EXPECT_EQ(out[0].output.framePitch, 1024u);
    std::uint32_t crop_right;
    // Byte 60 is the second crop of an AVC record: 56 + 4. The value is the pitch less the width,
    // 1024 - 1000.
    std::memcpy(&crop_right, out[0].info.data() + 60, 4);
    EXPECT_EQ(crop_right, 24u);

    // A 48-byte output info gets nothing past its end.
    ASSERT_EQ(sceVideodec2Reset(decoder), 0);
    out.clear();
    // Stops at the first picture; the B-frames may make the decoder take several units before it
    // has one to give.
    for (int i = 0; i < 6 && out.empty(); ++i) {
        OrbisVideodec2OutputInfo output{};
        output.frameFormat = 0x5555;
        output.framePitchInBytes = 0x6666;
        ASSERT_EQ(Step(*wide, i, out, 48), 0);
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].output.frameFormat, 0u); // never written: zero from the test
    // The telling one of the two: a 56-byte output info would hold the pitch here, 1024, whereas 0
    // is also the regular value of frameFormat.
    EXPECT_EQ(out[0].output.framePitchInBytes, 0u);
}

// 1920 is already a multiple of 64, but 1080 rows become 1088. The picture therefore takes 1920 *
// 1088 * 3 / 2 = 3'133'440 bytes, and 8 rows at the bottom are cropped.
TEST_F(Videodec2, AFullHdPictureHasItsInfoRightBehindIt) {
    const auto stream = MakeStream(Dir(), Codec::H264, 1920, 1080, 3, Kind::BFrames);
    ASSERT_TRUE(stream);
    Create(Avc, 1920, 1080);
    const std::vector<Delivered> out = DecodeAll(*stream);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].output.frameWidth, 1920u);
    EXPECT_EQ(out[0].output.framePitch, 1920u);
    EXPECT_EQ(out[0].output.frameHeight, 1088u);
    EXPECT_EQ(out[0].output.frameBufferSize, 3'133'440u);
    std::uint32_t crop_bottom;
    // The fourth crop of an AVC record: 56 + 12.
    std::memcpy(&crop_bottom, out[0].info.data() + 68, 4);
    EXPECT_EQ(crop_bottom, 8u);
}

TEST_F(Videodec2, FlushResetAndAStreamStartedAgain) {
    const auto stream = MakeStream(Dir(), Codec::H264, 64, 64, 6, Kind::BFrames);
    ASSERT_TRUE(stream);
    Create(Avc, 64, 64);
    std::vector<Delivered> out;
    // Nothing decoded yet: a flush delivers nothing, twice.
    EXPECT_EQ(Step(*stream, -1, out), 0);
    // The first flush must not leave a state in which the next one fails or invents a picture.
    EXPECT_EQ(Step(*stream, -1, out), 0);
    EXPECT_TRUE(out.empty());
    // Drained: the next unit meets the end of the stream and the codec starts again.
    ExpectStream(*stream, DecodeAll(*stream));
    // Half a stream, then reset: what was queued is gone, and the stream decodes from its start.
    out.clear();
    // Four of six units, so the stream is left unfinished. The pictures that came out so far are
    // not examined.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Step(*stream, i, out), 0);
    }
    ASSERT_EQ(sceVideodec2Reset(decoder), 0);
    // Pictures left over from before the reset would show up here, since ExpectStream wants
    // exactly six with matching content and stamps.
    ExpectStream(*stream, DecodeAll(*stream));
}

TEST_F(Videodec2, APictureThatDoesNotFitIsRefusedAndKeptForALargerBuffer) {
    const auto stream = MakeStream(Dir(), Codec::H264, 720, 480, 6, Kind::BFrames);
    ASSERT_TRUE(stream);
    Create(Avc, 720, 480);
    // Pitch 768 by 480 rows: 768 * 480 * 3 / 2 + 120 = 553'080 bytes.
    const std::uint64_t needed = FrameBufferSize(720, 480);
    // The library is told of needed - 1 bytes, but the vector goes on for 64 more. A write past
    // the stated end therefore lands in guard bytes and is seen, instead of damaging the heap.
    std::vector<std::uint8_t> small(needed - 1 + 64, Guard);
    std::int32_t result = 0;
    int unit = 0;
    OrbisVideodec2OutputInfo output{};
    output.thisSize = 56;
    // Units go in until one of them makes a picture come out and be refused. Earlier units return
    // 0 without a picture, so isAccepted has to be 0 in each round. After the break, `unit` is
    // still the index of the refused call.
    for (; unit < 6; ++unit) {
        const Bytes& au = stream->units[unit];
        OrbisVideodec2InputData input{sizeof(input), au.data(), au.size(), unit, unit, 7u + unit};
        OrbisVideodec2FrameBuffer frame{sizeof(frame), small.data(), needed - 1, 0, {}};
        result = sceVideodec2Decode(decoder, &input, &frame, &output);
        EXPECT_EQ(frame.isAccepted, 0);
        if (result != 0) {
            break;
        }
    }
    // Also fails if the loop ran through without a refusal, as the result would then be 0.
    EXPECT_EQ(result, ORBIS_VIDEODEC2_ERROR_FRAME_BUFFER_SIZE);
    EXPECT_EQ(output.isValid, 0);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](std::uint8_t b) { return b == Guard; }))
        << "nothing written";
    EXPECT_TRUE(LoggedContains("does not fit a frame buffer of"));
    // The picture waits: the rest of the stream, then the flushes, still give all six.
    std::vector<Delivered> out;
    EXPECT_EQ(Step(*stream, -1, out), 0);
    // Starts behind the refused unit. The codec has already taken that one; just its picture was
    // held back, so sending it again would decode it twice.
    for (++unit; unit < 6; ++unit) {
        EXPECT_EQ(Step(*stream, unit, out), 0);
    }
    for (std::size_t before = ~std::size_t{0}; before != out.size();) {
        before = out.size();
        EXPECT_EQ(Step(*stream, -1, out), 0);
    }
    ASSERT_EQ(out.size(), 6u);
    for (int f = 0; f < 6; ++f) {
        // Compares the pixels alone. ExpectStream does not fit here because the first units
        // carried other stamps than those Step gives.
        EXPECT_EQ(CheckPicture(out[f].buffer.data(), *stream, f), "") << f;
    }
}

TEST_F(Videodec2, ThePictureInfoCopyNeverReadsPastTheStoredRecord) {
    const auto stream = MakeStream(Dir(), Codec::H264, 64, 64, 3, Kind::BFrames);
    ASSERT_TRUE(stream);
    Create(Avc, 64, 64);
    std::vector<Delivered> out = DecodeAll(*stream);
    ASSERT_EQ(out.size(), 3u);
    // The stored record is followed by bytes of the game's that the copy must not take.
    Delivered& d = out[0];
    // Growing the vector can move its memory, hence the new frame buffer pointer on the next line.
    // The added 0x99 bytes stand directly behind the stored record.
    d.buffer.resize(d.buffer.size() + 4096, 0x99);
    d.output.frameBuffer = d.buffer.data();
    std::vector<std::uint8_t> record(4096, 0x11);
    // The caller claims 4096 bytes although the stored AVC record has 120, so the smaller of the
    // two has to limit the copy.
    const std::uint64_t claimed = record.size();
    std::memcpy(record.data(), &claimed, 8);
    ASSERT_EQ(sceVideodec2GetPictureInfo(&d.output, record.data(), nullptr), 0);
    // 112 is the record of 120 bytes without its leading size field.
    EXPECT_EQ(std::memcmp(record.data() + 8, d.buffer.data() + d.output.frameBufferSize + 8, 112),
              0);
    // From byte 120 on, the caller's 0x11 has to remain; 0x99 here would mean that the copy ran on
    // behind the record.
    EXPECT_TRUE(
        std::all_of(record.begin() + 120, record.end(), [](std::uint8_t b) { return b == 0x11; }));
    // A smaller record gets its own size; none at all is answered without a copy.
    std::array<std::uint8_t, 40> small{};
    small.fill(0x22);
    // The other way round: the caller has room for 24 bytes of 120. Byte 8 is inside and gets its
    // value, while byte 24 is the first one outside and keeps 0x22.
    const std::uint64_t small_size = 24;
    std::memcpy(small.data(), &small_size, 8);
    ASSERT_EQ(sceVideodec2GetPictureInfo(&d.output, small.data(), nullptr), 0);
    EXPECT_EQ(small[8], 1);
    EXPECT_EQ(small[24], 0x22);
    OrbisVideodec2OutputInfo empty{};
    empty.thisSize = 48;
    // An output info without a picture counts as success, and the log line is the sign that
    // nothing was there to copy.
    EXPECT_EQ(sceVideodec2GetPictureInfo(&empty, small.data(), nullptr), 0);
    EXPECT_TRUE(LoggedContains("No picture info available"));
}

// 4:2:2 sources have to be converted to the NV12 layout that the library delivers, so these
// pictures take a different path from those of the other tests.
TEST_F(Videodec2, ConvertedPicturesMatchFfmpegsOwnConversionAlsoWhenTheSizeChanges) {
    const auto first = MakeStream(Dir(), Codec::H264, 64, 64, 3, Kind::Chroma422);
    const auto second = MakeStream(Dir(), Codec::H264, 128, 48, 3, Kind::Chroma422);
    ASSERT_TRUE(first && second);
    // One decoder for both: the second size needs a scaler of its own.
    Create(Avc, 128, 64);
    // No reset between the two streams. The first is drained by flushes, and then the same decoder
    // meets units of another size.
    for (const Stream* stream : {&*first, &*second}) {
        SCOPED_TRACE(std::to_string(stream->width) + "x" + std::to_string(stream->height));
        std::vector<Delivered> out;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Step(*stream, i, out), 0);
        }
        for (std::size_t before = ~std::size_t{0}; before != out.size();) {
            before = out.size();
            EXPECT_EQ(Step(*stream, -1, out), 0);
        }
        ASSERT_EQ(out.size(), 3u);
        for (int f = 0; f < 3; ++f) {
            EXPECT_EQ(out[f].output.framePitch, AlignUp(stream->width, 64));
            EXPECT_EQ(CheckPicture(out[f].buffer.data(), *stream, f, 2), "") << f;
            std::int64_t dts;
            std::memcpy(&dts, out[f].info.data() + 24, 8);
            // The stamps have to survive the conversion as well; dts is 500 plus the index of the
            // unit.
            EXPECT_EQ(dts, 500 + stream->unit_of[f]);
        }
    }
}

TEST_F(Videodec2, GarbageAndTruncatedUnitsAreDroppedAndDecodingGoesOn) {
    const auto stream = MakeStream(Dir(), Codec::H264, 64, 64, 6, Kind::BFrames);
    ASSERT_TRUE(stream);
    Create(Avc, 64, 64);
    // A fixed seed gives the same garbage in each run, so a failure can be repeated.
    std::mt19937 random{56};
    std::vector<Delivered> out;
    for (int i = 0; i < 8; ++i) {
        // Between 1 and 3000 bytes. Zero is left out because an empty unit is an argument error,
        // which is tested elsewhere.
        Bytes garbage(1 + random() % 3000);
        for (auto& b : garbage) {
            b = static_cast<std::uint8_t>(random());
        }
        OrbisVideodec2InputData input{sizeof(input), garbage.data(), garbage.size(), 0, 0, 0};
        std::vector<std::uint8_t> buffer(FrameBufferSize(64, 64));
        OrbisVideodec2FrameBuffer frame{sizeof(frame), buffer.data(), buffer.size(), 0, {}};
        OrbisVideodec2OutputInfo output{};
        output.thisSize = 56;
        const std::int32_t result = sceVideodec2Decode(decoder, &input, &frame, &output);
        // Garbage may be skipped quietly or reported as a failure by the codec; both are accepted,
        // as long as no picture comes out.
        EXPECT_TRUE(result == 0 || result == ORBIS_VIDEODEC2_ERROR_API_FAIL) << result;
        EXPECT_EQ(output.isValid, 0);
    }
    // A unit cut short, then the whole stream from its start.
    Bytes cut(stream->units[0].begin(), stream->units[0].begin() + stream->units[0].size() / 2);
    OrbisVideodec2InputData input{sizeof(input), cut.data(), cut.size(), 0, 0, 0};
    std::vector<std::uint8_t> buffer(FrameBufferSize(64, 64));
    OrbisVideodec2FrameBuffer frame{sizeof(frame), buffer.data(), buffer.size(), 0, {}};
    OrbisVideodec2OutputInfo output{};
    output.thisSize = 56;
    // The result is left open, since half a unit may or may not be an error to the codec. What
    // counts is that the reset and the full stream after it work.
    sceVideodec2Decode(decoder, &input, &frame, &output);
    ASSERT_EQ(sceVideodec2Reset(decoder), 0);
    ExpectStream(*stream, DecodeAll(*stream));
}

// Goes through the argument checks group by group. Most cases change one field of a record that is
// otherwise accepted; a few leave two errors in place and so fix which check comes first.
TEST_F(Videodec2, RecordsPointersAndSizesAreChecked) {
    // Memory queries.
    OrbisVideodec2ComputeMemoryInfo compute{};
    EXPECT_EQ(sceVideodec2QueryComputeMemoryInfo(nullptr), ORBIS_VIDEODEC2_ERROR_ARGUMENT_POINTER);
    EXPECT_EQ(sceVideodec2QueryComputeMemoryInfo(&compute), ORBIS_VIDEODEC2_ERROR_STRUCT_SIZE);
    compute.thisSize = sizeof(compute);
    // Set to something other than null, so that the null expected below shows that the query
    // cleared it.
    compute.memory = &compute;
    EXPECT_EQ(sceVideodec2QueryComputeMemoryInfo(&compute), 0);
    EXPECT_EQ(compute.memorySize, 0x1000000u);
    EXPECT_EQ(compute.memory, nullptr);

    struct Query {
        std::uint32_t level;
        int width;
        std::uint64_t size;
    };
    // Two ways to the same size: with no width given the level decides, and 149 and 150 lie on
    // either side of the step; with level 0 the width of 1920 decides. 3'149'824 is 16'384 more
    // than a 1920x1088 picture takes.
    for (const Query q :
         {Query{150, 0, 12'457'984}, Query{149, 0, 3'149'824}, Query{0, 1920, 3'149'824}}) {
        auto config = Config(Avc, q.width, 1080);
        config.levelLimit = q.level;
        auto memory = Memory();
        ASSERT_EQ(sceVideodec2QueryDecoderMemoryInfo(&config, &memory), 0);
        EXPECT_EQ(memory.maxFrameBufferSize, q.size) << q.level << " " << q.width;
        EXPECT_EQ(memory.memorySize1, 0x1000000u);
        EXPECT_EQ(memory.frameBufferAlignment, 256u);
    }
    struct Rule {
        std::uint32_t codec;
        std::uint32_t depth;
        std::uint32_t priority;
        std::int32_t result;
    };
    // Values on both sides of the limits: depth 1 and 8 pass, 0 and 9 do not; priority 256 and 767
    // pass, 255 and 768 do not, while 0xFFFFFFFF is accepted outside that range.
    for (const Rule r : {Rule{Avc, 1, 0xFFFFFFFF, 0}, Rule{Hevc, 8, 256, 0}, Rule{Avc, 1, 767, 0},
                         Rule{Avc, 1, 255, ORBIS_VIDEODEC2_ERROR_THREAD_PRIORITY},
                         Rule{Avc, 1, 768, ORBIS_VIDEODEC2_ERROR_THREAD_PRIORITY},
                         Rule{Avc, 0, 256, ORBIS_VIDEODEC2_ERROR_PIPELINE_DEPTH},
                         Rule{Avc, 9, 256, ORBIS_VIDEODEC2_ERROR_PIPELINE_DEPTH},
                         Rule{2, 1, 256, ORBIS_VIDEODEC2_ERROR_CODEC_TYPE}}) {
        auto config = Config(r.codec, 0, 0);
        config.pipelineDepth = r.depth;
        config.threadPriority = r.priority;
        auto memory = Memory();
        EXPECT_EQ(sceVideodec2QueryDecoderMemoryInfo(&config, &memory), r.result)
            << r.codec << " " << r.depth << " " << r.priority;
    }
    auto config = Config(Avc, 64, 64);
    auto memory = Memory();
    // One byte short of the 72 accepted below. The query and the creation have to refuse it alike.
    memory.thisSize = 71;
    EXPECT_EQ(sceVideodec2QueryDecoderMemoryInfo(&config, &memory),
              ORBIS_VIDEODEC2_ERROR_STRUCT_SIZE);
    EXPECT_EQ(sceVideodec2CreateDecoder(&config, &memory, &decoder),
              ORBIS_VIDEODEC2_ERROR_STRUCT_SIZE);
    memory.thisSize = 72;
    config.codecType = 0;
    EXPECT_EQ(sceVideodec2CreateDecoder(&config, &memory, &decoder),
              ORBIS_VIDEODEC2_ERROR_CODEC_TYPE);
    // The refused creations must leave the pointer null, or TearDown would try to delete a decoder
    // that does not exist.
    EXPECT_EQ(decoder, nullptr);

    // Compute queue.
    OrbisVideodec2ComputeConfigInfo queue_config{sizeof(queue_config), 4, 7, 0, 0, 0};
    void* queue = nullptr;
    // The earlier query set compute.memory to null, which is what is refused here.
    EXPECT_EQ(sceVideodec2AllocateComputeQueue(&queue_config, &compute, &queue),
              ORBIS_VIDEODEC2_ERROR_MEMORY_POINTER);
    compute.memory = &compute;
    EXPECT_EQ(sceVideodec2AllocateComputeQueue(&queue_config, &compute, &queue), 0);
    // The queue handle is the memory that the caller passed in.
    EXPECT_EQ(queue, &compute);
    queue_config.pipeId = 5;
    EXPECT_EQ(sceVideodec2AllocateComputeQueue(&queue_config, &compute, &queue),
              ORBIS_VIDEODEC2_ERROR_COMPUTE_PIPE_ID);
    // Put back to an accepted value first, so that the queue number is the one thing wrong.
    queue_config.pipeId = 0;
    queue_config.queueId = 8;
    EXPECT_EQ(sceVideodec2AllocateComputeQueue(&queue_config, &compute, &queue),
              ORBIS_VIDEODEC2_ERROR_COMPUTE_QUEUE_ID);
    // The queue number is still 8, so this also shows that the reserved field is checked before
    // it.
    queue_config.reserved14 = 1;
    EXPECT_EQ(sceVideodec2AllocateComputeQueue(&queue_config, &compute, &queue),
              ORBIS_VIDEODEC2_ERROR_CONFIG_INFO);

    // Decoding arguments.
    Create(Avc, 64, 64);
    std::vector<std::uint8_t> buffer(FrameBufferSize(64, 64));
    OrbisVideodec2FrameBuffer frame{sizeof(frame), buffer.data(), buffer.size(), 0, {}};
    OrbisVideodec2OutputInfo output{};
    output.thisSize = 56;
    const std::uint8_t unit[4] = {0, 0, 1, 9};
    OrbisVideodec2InputData input{sizeof(input), unit, 0, 0, 0, 0};
    // The unit size is 0 as well, yet the missing decoder is reported first.
    EXPECT_EQ(sceVideodec2Decode(nullptr, &input, &frame, &output),
              ORBIS_VIDEODEC2_ERROR_DECODER_INSTANCE);
    EXPECT_EQ(sceVideodec2Decode(decoder, nullptr, &frame, &output),
              ORBIS_VIDEODEC2_ERROR_ARGUMENT_POINTER);
    EXPECT_EQ(sceVideodec2Decode(decoder, &input, &frame, &output),
              ORBIS_VIDEODEC2_ERROR_ACCESS_UNIT_SIZE);
    // Not zero as a 64-bit number, but refused with the same error as an empty unit.
    input.auSize = 0x100000000ull; // low 32 bits: 0
    EXPECT_EQ(sceVideodec2Decode(decoder, &input, &frame, &output),
              ORBIS_VIDEODEC2_ERROR_ACCESS_UNIT_SIZE);
    input.auData = nullptr;
    input.auSize = 4;
    EXPECT_EQ(sceVideodec2Decode(decoder, &input, &frame, &output),
              ORBIS_VIDEODEC2_ERROR_ACCESS_UNIT_POINTER);
    // The data pointer is still null: the record size is checked before the contents of the
    // record.
    input.thisSize = 47;
    EXPECT_EQ(sceVideodec2Decode(decoder, &input, &frame, &output),
              ORBIS_VIDEODEC2_ERROR_STRUCT_SIZE);
    output.thisSize = 40;
    EXPECT_EQ(sceVideodec2Flush(decoder, &frame, &output), ORBIS_VIDEODEC2_ERROR_STRUCT_SIZE);
    EXPECT_EQ(sceVideodec2Reset(nullptr), ORBIS_VIDEODEC2_ERROR_DECODER_INSTANCE);
    EXPECT_EQ(sceVideodec2DeleteDecoder(nullptr), ORBIS_VIDEODEC2_ERROR_DECODER_INSTANCE);

    OrbisVideodec2DirectMemoryInfo direct{sizeof(direct), 0, &direct, 0};
    EXPECT_EQ(sceVideodec2MapDirectMemory(decoder, &direct), ORBIS_VIDEODEC2_ERROR_MEMORY_SIZE);
    direct.length = 4096;
    EXPECT_EQ(sceVideodec2MapDirectMemory(decoder, &direct), 0);
    EXPECT_EQ(sceVideodec2MapDirectMemory(nullptr, &direct),
              ORBIS_VIDEODEC2_ERROR_DECODER_INSTANCE);
}

// Looks up the library's row in the list of built-in libraries and lets it register into a symbol
// table of its own, so the count covers this library alone.
TEST_F(Videodec2, ItsExportsAreRegisteredAtStartUpUnderTheirNids) {
    Core::Loader::SymbolsResolver sym;
    for (const Libraries::HleLibrary& row : Libraries::kHleLibraries) {
        if (row.file_name == "libSceVideodec2.sprx") {
            ASSERT_NE(row.register_lib, nullptr);
            row.register_lib(&sym);
        }
    }
    // Also fails if the row is not in the list, since the table then stays empty.
    EXPECT_EQ(sym.Size(), 15u);
    const auto address = [&](const char* nid) {
        const auto* record = sym.FindSymbol(nid, "libSceVideodec2", "libSceVideodec2");
        // An unknown NID gives address 0, so a missing export appears as a failed comparison and
        // not as a null dereference.
        return record != nullptr ? record->virtual_address : 0;
    };
    EXPECT_EQ(address("852F5+q6+iM"), reinterpret_cast<std::uint64_t>(&sceVideodec2Decode));
    EXPECT_EQ(address("pu4kxXkYz3E"), reinterpret_cast<std::uint64_t>(&sceVideodec2CreateDecoder));
    EXPECT_EQ(address("7M+1UFqWOAI"), reinterpret_cast<std::uint64_t>(&sceVideodec2GetPictureInfo));
    EXPECT_EQ(address("krChT8KBUDU"),
              reinterpret_cast<std::uint64_t>(&sceVideodec2QueryDecoderMemoryInfo));
}

} // namespace
