// The VdecCore library over FFmpeg: decoders with worker threads, called as the game calls them
// on streams made at test time, delivering into slots of memory the test maps.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/libs.h"
#include "core/libraries/videodec/vdeccore.h"
#include "support/logged_test.h"
#include "support/test_support.h"
#include "video_streams.h"

namespace VdeccoreFile {

namespace {

using namespace Libraries::VdecCore;
using namespace Test::Video;
using namespace std::chrono_literals;

// Every field not given here stays zero; tests that need a dpbSize or decoderType set it on the
// returned copy.
OrbisVdecCoreDecoderConfig Config(std::uint32_t codec, std::uint32_t width, std::uint32_t height) {
    OrbisVdecCoreDecoderConfig config{};
    config.codecType = codec;
    config.width = width;
    config.height = height;
    return config;
}

// Holds one decoder at a time and the memory its slots lie in. The usual path is Create, Queue for
// each unit, a sync or flush that tells how many pictures are ready, then Take and ExpectPicture
// for each of them. The memory must stay in place while a decoder has it mapped, so a test that
// calls Create again deletes the old decoder first and sets the pointer to null.
class VdecCore : public StreamSuite {
protected:
    void TearDown() override {
        // Also reached when a failed ASSERT ends the test early, so a decoder is not left with its
        // worker running. The mapped memory is a member and still exists here.
        if (decoder != nullptr) {
            EXPECT_EQ(sceVdecCoreDeleteDecoder(decoder), 0);
        }
        StreamSuite::TearDown();
    }

    // A decoder with one block of three and a half frame buffers mapped: three slots.
    void Create(std::uint32_t codec, const Stream& stream) {
        // Kept because ExpectPicture compares it with the codec type in each output record.
        codec_type = codec;
        const auto config = Config(codec, stream.width, stream.height);
        OrbisVdecCoreFrameBufferInfo info{};
        ASSERT_EQ(sceVdecCoreQueryFrameBufferInfo(&config, &info), 0);
        slot_size = info.frameBufferSize;
        ASSERT_EQ(sceVdecCoreCreateDecoder(&config, nullptr, nullptr, &decoder), 0);
        // The extra half slot must not be made into a fourth slot. The guard value makes bytes
        // that nobody wrote recognisable.
        memory.assign(slot_size * 7 / 2, Guard);
        OrbisVdecCoreMemoryBlock block{reinterpret_cast<std::uint64_t>(memory.data()),
                                       memory.size(), 0};
        ASSERT_EQ(sceVdecCoreMapMemoryBlock(decoder, &block, 1), 0);
    }

    // Sends one access unit with stamps computed from its number, so ExpectPicture can work them
    // out again: unit 2 carries 2066, 102 and 0xC0DE0002. Both output words start at zero and must
    // come back as 1, whatever the result.
    std::int32_t Queue(const Stream& stream, int unit) {
        const Bytes& au = stream.units[unit];
        OrbisVdecCoreInput input{reinterpret_cast<std::uint64_t>(au.data()), au.size(),
                                 2000 + unit * 33, 100 + unit, 0xC0DE0000u + unit};
        std::uint32_t out[2] = {0, 0};
        const std::int32_t result = sceVdecCoreSetDecodeInput(decoder, &input, nullptr, out);
        EXPECT_EQ(out[0], 1u);
        EXPECT_EQ(out[1], 1u);
        return result;
    }

    // The record stays raw bytes, so the checks read it by offset as a game would see it.
    struct Output {
        std::int32_t result;
        std::array<std::uint8_t, DecodeOutputSize> record;
        std::size_t slot; // index of the slot it went to, or SIZE_MAX
    };

    Output Take() {
        Output out{};
        // A filler other than zero shows which bytes the call left alone, as the check on an empty
        // decoder needs.
        out.record.fill(0xAB);
        out.result = sceVdecCoreGetDecodeOutput(decoder, nullptr, nullptr, out.record.data());
        // On a failed call this may be nothing but filler, so it is used only after the result has
        // been checked.
        const auto luma = Get<std::uint64_t>(out.record.data(), 16);
        out.slot = SIZE_MAX;
        if (out.result == 0) {
            const auto base = reinterpret_cast<std::uint64_t>(memory.data());
            // Only an address exactly at the start of a slot counts. Anything else leaves
            // SIZE_MAX, which fails the slot check in ExpectPicture.
            if (luma >= base && (luma - base) % slot_size == 0) {
                out.slot = (luma - base) / slot_size;
            }
        }
        return out;
    }

    // Checks a delivered picture in its slot against display picture `index`, then refills
    // the slot's picture rows with the guard.
    void ExpectPicture(const Output& out, const Stream& stream, int index, bool hevc) {
        SCOPED_TRACE("picture " + std::to_string(index));
        ASSERT_EQ(out.result, 0);
        ASSERT_LT(out.slot, 3u);
        const std::uint8_t* const r = out.record.data();
        // The pitch rounds the width up to 64 and the rows round the height up to 16: 1000x562
        // gives a pitch of 1024 and 576 rows, while the record's first field rounds the width only
        // to 16, giving 1008.
        const std::uint32_t pitch = (stream.width + 63) / 64 * 64;
        const std::uint32_t rows = (stream.height + 15) / 16 * 16;
        const int unit = stream.unit_of[index];
        EXPECT_EQ(Get<std::uint32_t>(r, 0), (stream.width + 15u) / 16 * 16);
        EXPECT_EQ(Get<std::uint32_t>(r, 4), pitch);
        EXPECT_EQ(Get<std::uint32_t>(r, 8), rows);
        EXPECT_EQ(Get<std::uint32_t>(r, 12), 1u);
        EXPECT_EQ(Get<std::uint32_t>(r, 32), codec_type);
        EXPECT_EQ(Get<std::int64_t>(r, 40), 2000 + unit * 33);
        EXPECT_EQ(Get<std::int64_t>(r, 48), 100 + unit);
        EXPECT_EQ(Get<std::uint64_t>(r, 56), 0xC0DE0000u + unit);
        // NV12 takes one byte of luma per sample and half as much again for chroma: 1024 * 576 * 3
        // / 2 = 884736 bytes.
        EXPECT_EQ(Get<std::uint32_t>(r, 80), pitch * rows * 3 / 2);
        EXPECT_EQ(Get<std::uint32_t>(r, 84), pitch);
        EXPECT_EQ(Get<std::uint32_t>(r, 164), 1u);
        EXPECT_EQ(Get<std::uint32_t>(r, 168), 5u);
        EXPECT_EQ(Get<std::uint32_t>(r, 180), pitch);
        const auto luma = Get<std::uint64_t>(r, 184);
        // The interleaved chroma plane starts right after the padded luma rows, 1024 * 576 =
        // 589824 bytes into the slot for a 1000x562 picture.
        EXPECT_EQ(Get<std::uint64_t>(r, 192), luma + std::uint64_t{pitch} * rows);
        EXPECT_EQ(Get<std::uint32_t>(r, 200), 0u);
        std::uint8_t* const slot = memory.data() + out.slot * slot_size;
        EXPECT_EQ(CheckPicture(slot, stream, index), "");
        // The info block is the slot's last 1024 bytes.
        const std::uint8_t* const info = slot + slot_size - PictureInfoSize;
        EXPECT_EQ(Get<std::uint32_t>(info, 0), hevc ? 1u : 0u);
        EXPECT_EQ(Get<std::uint64_t>(info, 8), 0xC0DE0000u + unit);
        EXPECT_EQ(Get<std::int64_t>(info, 16), 2000 + unit * 33);
        EXPECT_EQ(Get<std::uint32_t>(info, 32), 1u);
        // Cropping is counted in pairs of luma samples: for 1000x562 it is (1024 - 1000) / 2 = 12
        // at the right and (576 - 562) / 2 = 7 at the bottom. A 64x64 picture has no padding and
        // both are 0.
        const std::uint32_t crop_right =
            pitch == static_cast<std::uint32_t>(stream.width) ? 0 : (pitch - stream.width) / 2;
        const std::uint32_t crop_bottom =
            rows == static_cast<std::uint32_t>(stream.height) ? 0 : (rows - stream.height) / 2;
        EXPECT_EQ(Get<std::uint32_t>(info, 52), crop_right);
        EXPECT_EQ(Get<std::uint32_t>(info, 60), crop_bottom);
        EXPECT_EQ(Get<std::uint32_t>(info, 76), crop_right + crop_bottom != 0 ? 3u : 1u);
        // Slots are used again, so without this an old picture could pass for a new one. The info
        // block is not refilled.
        std::fill(slot, slot + std::size_t{pitch} * rows * 3 / 2, Guard);
    }

    // Null means there is nothing for TearDown to delete.
    VdecCoreDecoder* decoder = nullptr;
    std::vector<std::uint8_t> memory;
    std::uint64_t slot_size = 0;
    std::uint32_t codec_type = 0;
};

TEST_F(VdecCore, TheQueriesAnswerWithTheConsolesSizes) {
    OrbisVdecCoreFrameBufferInfo info{};
    // A width and height of zero are answered as 1920x1080.
    auto config = Config(0, 0, 0);
    ASSERT_EQ(sceVdecCoreQueryFrameBufferInfo(&config, &info), 0);
    EXPECT_EQ(info.frameBufferSize, 0x340000u);
    EXPECT_EQ(info.minimumCount, 17u);
    EXPECT_EQ(info.alignment, 256u);
    EXPECT_EQ(info.horizontalAlignment, 256u);
    EXPECT_EQ(info.width, 1920u);
    EXPECT_EQ(info.height, 1080u);
    // The minimum count is one more than the dpbSize given, here 4 + 1 = 5; a dpbSize of zero gave
    // 17 above. The value 17 below is refused.
    config.dpbSize = 4;
    ASSERT_EQ(sceVdecCoreQueryFrameBufferInfo(&config, &info), 0);
    EXPECT_EQ(info.minimumCount, 5u);
    config.dpbSize = 17;
    EXPECT_EQ(sceVdecCoreQueryFrameBufferInfo(&config, &info), ORBIS_VDEC_CORE_ERROR_ARGUMENT);
    config.dpbSize = 0;
    config.codecType = 5;
    EXPECT_EQ(sceVdecCoreQueryFrameBufferInfo(&config, &info), ORBIS_VDEC_CORE_ERROR_CODEC_TYPE);
    EXPECT_EQ(sceVdecCoreQueryFrameBufferInfo(nullptr, &info), ORBIS_VDEC_CORE_ERROR_ARGUMENT);

    // Started at 9 so that the zero expected in the last one must have been written by the call.
    std::uint64_t sizes[3] = {9, 9, 9};
    config.codecType = 4;
    ASSERT_EQ(sceVdecCoreQueryInstanceSize(&config, &sizes[0], &sizes[1], &sizes[2]), 0);
    EXPECT_EQ(sizes[0], 0x40000u);
    EXPECT_EQ(sizes[1], 0x10000u);
    EXPECT_EQ(sizes[2], 0u);
    OrbisVdecCoreComputeResourceInfo compute{};
    ASSERT_EQ(sceVdecCoreQueryComputeResourceInfo(&compute), 0);
    EXPECT_EQ(compute.values[1], 0x10000u);

    VdecCoreDecoder* refused = nullptr;
    config.codecType = 5;
    EXPECT_EQ(sceVdecCoreCreateDecoder(&config, nullptr, nullptr, &refused),
              ORBIS_VDEC_CORE_ERROR_CODEC_TYPE);
    EXPECT_TRUE(LoggedContains("VdecCore: unsupported codec_type=5"));
    // The codec is valid again, so this refusal comes from decoderType alone. After both refusals
    // the handle must still be null.
    config.codecType = 0;
    config.decoderType = 9;
    EXPECT_EQ(sceVdecCoreCreateDecoder(&config, nullptr, nullptr, &refused),
              ORBIS_VDEC_CORE_ERROR_ARGUMENT);
    EXPECT_EQ(refused, nullptr);
}

TEST_F(VdecCore, PicturesGoRoundTheSlotsInOrderWithTheirStampsAndAResetStartsAtSlotZero) {
    for (const Codec codec : {Codec::H264, Codec::Hevc}) {
        const bool hevc = codec == Codec::Hevc;
        SCOPED_TRACE(hevc ? "HEVC" : "H.264");
        // Neither side is a multiple of 16, so padding and cropping are tested too, and B-frames
        // make the decoding order differ from the display order.
        const auto stream = MakeStream(Dir(), codec, 1000, 562, 6, Kind::BFrames);
        ASSERT_TRUE(stream);
        Create(hevc ? 4 : 1, *stream);
        // These are FFmpeg's numbers for its HEVC and H.264 codecs, not the codec types 4 and 1
        // passed to Create.
        EXPECT_TRUE(LoggedContains(std::string("ffmpeg_codec_id=") + (hevc ? "173" : "27")));
        // Slots count from zero, so index 2 is the third and last; the spare half slot must not
        // appear as index 3.
        EXPECT_TRUE(LoggedContains("VdecCore: created frame buffer slot[2]"));
        EXPECT_FALSE(LoggedContains("VdecCore: created frame buffer slot[3]"));
        // An idle decoder answers at once.
        std::uint32_t count = 99;
        ASSERT_EQ(sceVdecCoreSyncDecode(decoder, &count), 0);
        EXPECT_EQ(count, 0u);
        ASSERT_EQ(sceVdecCoreTrySyncDecode(decoder, &count), 0);
        // With no picture ready the call fails but still fills in the configured size, the pitch
        // of 1024 and a picture count of 0. The rest of the record keeps its filler.
        Output empty = Take();
        EXPECT_EQ(empty.result, ORBIS_VDEC_CORE_ERROR_NO_PICTURE);
        EXPECT_EQ(Get<std::uint32_t>(empty.record.data(), 0), 1000u);
        EXPECT_EQ(Get<std::uint32_t>(empty.record.data(), 4), 1024u);
        EXPECT_EQ(Get<std::uint32_t>(empty.record.data(), 8), 562u);
        EXPECT_EQ(Get<std::uint32_t>(empty.record.data(), 12), 0u);
        EXPECT_EQ(Get<std::uint32_t>(empty.record.data(), 32), 0xABABABABu) << "untouched";

        std::vector<std::size_t> slots;
        int shown = 0;
        for (int unit = 0; unit < 6; ++unit) {
            ASSERT_EQ(Queue(*stream, unit), 0);
            ASSERT_EQ(sceVdecCoreSyncDecode(decoder, &count), 0);
            // A unit may make no picture ready or several, because B-frames wait for later units.
            // The count says how many to take, and shown follows display order across units.
            for (; count > 0; --count) {
                const Output out = Take();
                ExpectPicture(out, *stream, shown++, hevc);
                slots.push_back(out.slot);
            }
        }
        // A flush makes the decoder give up the pictures it still holds for reordering, so its
        // count is whatever the loop above has not taken.
        ASSERT_EQ(sceVdecCoreFlushDecodeOutput(decoder, &count), 0);
        EXPECT_EQ(static_cast<int>(count), 6 - shown) << "the tail, all of it";
        while (shown < 6) {
            const Output out = Take();
            ExpectPicture(out, *stream, shown++, hevc);
            slots.push_back(out.slot);
        }
        EXPECT_EQ(slots, (std::vector<std::size_t>{0, 1, 2, 0, 1, 2}));
        EXPECT_EQ(Take().result, ORBIS_VDEC_CORE_ERROR_NO_PICTURE);

        // Reset: the next picture goes to slot 0; the drained codec starts again.
        ASSERT_EQ(sceVdecCoreResetDecoder(decoder), 0);
        // All six pictures wait here although there are only three slots. A picture goes into its
        // slot when it is taken, so each one has to be checked before a later one reuses that
        // slot.
        for (int unit = 0; unit < 6; ++unit) {
            ASSERT_EQ(Queue(*stream, unit), 0);
        }
        ASSERT_EQ(sceVdecCoreFlushDecodeOutput(decoder, &count), 0);
        ASSERT_EQ(count, 6u);
        for (int f = 0; f < 6; ++f) {
            const Output out = Take();
            ExpectPicture(out, *stream, f, hevc);
            EXPECT_EQ(out.slot, static_cast<std::size_t>(f % 3));
        }
        // Deleted before the next codec's Create, which refills the memory and may move it. The
        // null pointer keeps TearDown from deleting the decoder a second time.
        ASSERT_EQ(sceVdecCoreDeleteDecoder(decoder), 0);
        decoder = nullptr;
    }
}

// Pictures that do not come out of the decoder as NV12 (4:4:4, 10 bits) are converted with
// bilinear filtering, which keeps every luma sample of a same-size picture: the 8-bit pattern
// exactly, and its 10-bit copy to within one level.
TEST_F(VdecCore, ConvertedPicturesKeepTheirLuma) {
    struct Case {
        const char* what;
        Codec codec;
        Kind kind;
        int tolerance;
    };
    for (const Case& c : {Case{"H.264 4:4:4", Codec::H264, Kind::Chroma444, 0},
                          Case{"H.264 10-bit", Codec::H264, Kind::TenBit, 1},
                          Case{"HEVC 10-bit", Codec::Hevc, Kind::TenBit, 1}}) {
        SCOPED_TRACE(c.what);
        const auto stream = MakeStream(Dir(), c.codec, 96, 64, 2, c.kind);
        ASSERT_TRUE(stream);
        Create(c.codec == Codec::Hevc ? 4 : 1, *stream);
        for (int unit = 0; unit < 2; ++unit) {
            ASSERT_EQ(Queue(*stream, unit), 0);
        }
        std::uint32_t count = 0;
        ASSERT_EQ(sceVdecCoreFlushDecodeOutput(decoder, &count), 0);
        ASSERT_EQ(count, 2u);
        for (int index = 0; index < 2; ++index) {
            const Output out = Take();
            ASSERT_EQ(out.result, 0);
            ASSERT_LT(out.slot, 3u);
            const std::uint8_t* const luma = memory.data() + out.slot * slot_size;
            const std::uint32_t pitch = (stream->width + 63) / 64 * 64;
            // One largest difference per picture is reported instead of a failure for each sample.
            // Only the visible 96x64 samples are compared; the pitch is 128, so 32 bytes of
            // padding in each row are skipped.
            int worst = 0;
            for (int y = 0; y < stream->height; ++y) {
                for (int x = 0; x < stream->width; ++x) {
                    worst = std::max(worst, std::abs(int{luma[y * pitch + x]} -
                                                     int{Luma(x, y, index)}));
                }
            }
            EXPECT_LE(worst, c.tolerance) << "picture " << index;
        }
        ASSERT_EQ(sceVdecCoreDeleteDecoder(decoder), 0);
        decoder = nullptr;
    }
}

TEST_F(VdecCore, TrySyncReportsBusyUntilTheWorkerIsDone) {
    const auto stream = MakeStream(Dir(), Codec::H264, 64, 64, 6, Kind::Lossless);
    ASSERT_TRUE(stream);
    Create(1, *stream);
    for (int unit = 0; unit < 6; ++unit) {
        ASSERT_EQ(Queue(*stream, unit), 0);
    }
    // Started at 7 so that the zero checked on a busy answer must have been written.
    std::uint32_t count = 7;
    std::int32_t result = sceVdecCoreTrySyncDecode(decoder, &count);
    // The worker may already have a picture out; until it has, it is busy.
    while (result == ORBIS_VDEC_CORE_ERROR_BUSY) {
        EXPECT_EQ(count, 0u);
        std::this_thread::sleep_for(1ms);
        result = sceVdecCoreTrySyncDecode(decoder, &count);
    }
    EXPECT_EQ(result, 0);
    EXPECT_GT(count, 0u);
    // The flush counts all pictures waiting to be taken, including those TrySync has already
    // reported, because none has been taken yet.
    ASSERT_EQ(sceVdecCoreFlushDecodeOutput(decoder, &count), 0);
    EXPECT_EQ(count, 6u);
    for (int f = 0; f < 6; ++f) {
        ExpectPicture(Take(), *stream, f, false);
    }
    // With everything taken and no work left, the answer is success with a count of 0, not busy.
    ASSERT_EQ(sceVdecCoreTrySyncDecode(decoder, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(VdecCore, APictureLargerThanItsDestinationIsNotWritten) {
    const auto stream = MakeStream(Dir(), Codec::H264, 720, 480, 3, Kind::Lossless);
    ASSERT_TRUE(stream);
    // Configured for 64x64: a slot is far too small for these pictures.
    auto config = Config(0, 64, 64);
    ASSERT_EQ(sceVdecCoreCreateDecoder(&config, nullptr, nullptr, &decoder), 0);
    OrbisVdecCoreFrameBufferInfo info{};
    ASSERT_EQ(sceVdecCoreQueryFrameBufferInfo(&config, &info), 0);
    // Only the first frameBufferSize bytes are mapped, as a single slot. The 4096 bytes after it
    // stay guard, so a write past the slot's end would be seen.
    memory.assign(info.frameBufferSize + 4096, Guard);
    OrbisVdecCoreMemoryBlock block{reinterpret_cast<std::uint64_t>(memory.data()),
                                   info.frameBufferSize, 0};
    ASSERT_EQ(sceVdecCoreMapMemoryBlock(decoder, &block, 1), 0);
    for (int unit = 0; unit < 3; ++unit) {
        ASSERT_EQ(Queue(*stream, unit), 0);
    }
    std::uint32_t count = 0;
    ASSERT_EQ(sceVdecCoreFlushDecodeOutput(decoder, &count), 0);
    ASSERT_EQ(count, 3u);
    std::array<std::uint8_t, DecodeOutputSize> record{};
    // With no descriptor the picture would go to the mapped slot. The decoding itself succeeded,
    // so the size is refused only here, when the picture is taken.
    EXPECT_EQ(sceVdecCoreGetDecodeOutput(decoder, nullptr, nullptr, record.data()),
              ORBIS_VDEC_CORE_ERROR_ARGUMENT);
    EXPECT_TRUE(
        std::all_of(memory.begin(), memory.end(), [](std::uint8_t b) { return b == Guard; }));
    // A descriptor of the real room: too small is refused, enough is delivered, with the info
    // block at its end.
    std::vector<std::uint8_t> own(552'960 + 1024, Guard);
    // A 720x480 picture has a pitch of 768, so it needs 768 * 480 * 3 / 2 = 552960 bytes. One byte
    // less must be refused with nothing written.
    OrbisVdecCoreFrameBuffer frame{reinterpret_cast<std::uint64_t>(own.data()), 552'959};
    EXPECT_EQ(sceVdecCoreGetDecodeOutput(decoder, &frame, nullptr, record.data()),
              ORBIS_VDEC_CORE_ERROR_ARGUMENT);
    EXPECT_TRUE(std::all_of(own.begin(), own.end(), [](std::uint8_t b) { return b == Guard; }));
    // The full size adds 1024 bytes for the info block, which then starts right after the picture
    // at 552960.
    frame.size = own.size();
    ASSERT_EQ(sceVdecCoreGetDecodeOutput(decoder, &frame, nullptr, record.data()), 0);
    // Each of the two refused calls used up a picture, 0 and 1, so this one is picture 2.
    EXPECT_EQ(CheckPicture(own.data(), *stream, 2), "");
    EXPECT_EQ(Get<std::uint32_t>(own.data() + 552'960, 32), 1u);
    // The refused pictures were dropped: nothing is left.
    EXPECT_EQ(Take().result, ORBIS_VDEC_CORE_ERROR_NO_PICTURE);
}

TEST_F(VdecCore, DeletingADecoderWhileItsWorkerWaitsOrWorksEndsCleanly) {
    const auto stream = MakeStream(Dir(), Codec::H264, 64, 64, 6, Kind::BFrames);
    ASSERT_TRUE(stream);
    for (int round = 0; round < 20; ++round) {
        auto config = Config(1, 64, 64);
        ASSERT_EQ(sceVdecCoreCreateDecoder(&config, nullptr, nullptr, &decoder), 0);
        // Rounds queue 0 to 6 units and delete at once, with no sync: none leaves the worker
        // waiting, more may catch it decoding. Twenty rounds use each count at least twice. No
        // memory is mapped, since no picture is taken.
        for (int unit = 0; unit < round % 7; ++unit) {
            ASSERT_EQ(Queue(*stream, unit % 6), 0);
        }
        ASSERT_EQ(sceVdecCoreDeleteDecoder(decoder), 0);
        decoder = nullptr;
    }
}

TEST_F(VdecCore, ResetsAndFlushesFromAnotherThreadRaceDecodingCleanly) {
    const auto stream = MakeStream(Dir(), Codec::H264, 64, 64, 6, Kind::BFrames);
    ASSERT_TRUE(stream);
    Create(1, *stream);
    std::atomic<bool> decoding{true};
    // Alternates resets and flushes as fast as it can while the test thread queues, syncs and
    // takes. Both calls must succeed however they fall between the others.
    std::thread other([&] {
        for (int i = 0; decoding.load(); ++i) {
            std::uint32_t count = 0;
            EXPECT_EQ(i % 2 == 0 ? sceVdecCoreResetDecoder(decoder)
                                 : sceVdecCoreFlushDecodeOutput(decoder, &count),
                      0);
        }
    });
    for (int round = 0; round < 30; ++round) {
        for (int unit = 0; unit < 6; ++unit) {
            ASSERT_EQ(Queue(*stream, unit), 0);
            std::uint32_t count = 0;
            ASSERT_EQ(sceVdecCoreSyncDecode(decoder, &count), 0);
            for (; count > 0; --count) {
                const Output out = Take();
                // A reset can throw away pictures between the sync that counted them and this
                // call, so having none is a valid answer. The contents are not checked, because a
                // reset may fall in the middle of a stream.
                EXPECT_TRUE(out.result == 0 || out.result == ORBIS_VDEC_CORE_ERROR_NO_PICTURE);
            }
        }
    }
    // The other thread stops only when it sees this flag, so it has to be cleared before the join.
    // Once joined, nothing can disturb the whole-stream check that follows.
    decoding = false;
    other.join();
    // Afterwards the decoder decodes a whole stream as ever.
    ASSERT_EQ(sceVdecCoreResetDecoder(decoder), 0);
    for (int unit = 0; unit < 6; ++unit) {
        ASSERT_EQ(Queue(*stream, unit), 0);
    }
    std::uint32_t count = 0;
    ASSERT_EQ(sceVdecCoreFlushDecodeOutput(decoder, &count), 0);
    // Exactly six also shows that the reset left no picture from the raced rounds behind.
    ASSERT_EQ(count, 6u);
    for (int f = 0; f < 6; ++f) {
        ExpectPicture(Take(), *stream, f, false);
    }
}

TEST_F(VdecCore, GarbageUnitsAreDroppedAndTheNextGoodOnesDecode) {
    const auto stream = MakeStream(Dir(), Codec::H264, 64, 64, 6, Kind::Lossless);
    ASSERT_TRUE(stream);
    Create(1, *stream);
    Bytes garbage(777);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        // A fixed pattern, the same in every run: 7, 138, then 269 cut to a byte, which is 13.
        garbage[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }
    OrbisVdecCoreInput input{reinterpret_cast<std::uint64_t>(garbage.data()), garbage.size(), 0, 0,
                             0};
    // The call only hands the unit over, so garbage is accepted and no decoding error comes back
    // here. It also takes null in place of the output words that Queue passes.
    ASSERT_EQ(sceVdecCoreSetDecodeInput(decoder, &input, nullptr, nullptr), 0);
    input.size = 0;
    EXPECT_EQ(sceVdecCoreSetDecodeInput(decoder, &input, nullptr, nullptr),
              ORBIS_VDEC_CORE_ERROR_ARGUMENT);
    // The size claimed is far beyond the 777 bytes of the buffer, so the call has to fail before
    // it reads the data.
    input.size = 0x7FFFFFBF;
    EXPECT_EQ(sceVdecCoreSetDecodeInput(decoder, &input, nullptr, nullptr),
              ORBIS_VDEC_CORE_ERROR_PACKET);
    // The size is still the huge one, so this answer shows that a null address is reported ahead
    // of it.
    input.address = 0;
    EXPECT_EQ(sceVdecCoreSetDecodeInput(decoder, &input, nullptr, nullptr),
              ORBIS_VDEC_CORE_ERROR_ARGUMENT);
    for (int unit = 0; unit < 6; ++unit) {
        ASSERT_EQ(Queue(*stream, unit), 0);
    }
    std::uint32_t count = 0;
    ASSERT_EQ(sceVdecCoreFlushDecodeOutput(decoder, &count), 0);
    // Six and not more: neither the garbage nor the refused inputs added a picture, and the
    // decoder recovered by the first good unit.
    ASSERT_EQ(count, 6u);
    for (int f = 0; f < 6; ++f) {
        ExpectPicture(Take(), *stream, f, false);
    }
}

TEST_F(VdecCore, ItsExportsAreRegisteredAtStartUpUnderTheirNids) {
    Core::Loader::SymbolsResolver sym;
    // Goes through the table of libraries instead of calling the register function directly, so a
    // missing row fails the test too: nothing would be registered and the size would be 0.
    for (const Libraries::HleLibrary& row : Libraries::kHleLibraries) {
        if (row.file_name == "libSceVdecCore.sprx") {
            ASSERT_NE(row.register_lib, nullptr);
            row.register_lib(&sym);
        }
    }
    // The resolver is local and holds only this library's symbols, so adding or removing an export
    // means changing this number.
    EXPECT_EQ(sym.Size(), 20u);
    const auto* record = sym.FindSymbol("K4sH-0WUfuc", "libSceVdecCore", "libSceVdecCore");
    ASSERT_NE(record, nullptr);
    // Finding the NID is not enough; it has to lead to the right function. The second NID is
    // checked only for being present.
    EXPECT_EQ(record->virtual_address,
              reinterpret_cast<std::uint64_t>(&sceVdecCoreGetDecodeOutput));
    EXPECT_NE(sym.FindSymbol("T9yCBYaGDew", "libSceVdecCore", "libSceVdecCore"), nullptr);
}

} // namespace

} // namespace VdeccoreFile
