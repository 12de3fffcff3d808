// The Vdecsw library over FFmpeg: input, result and picture queues around a worker thread,
// called as the game calls them on streams made at test time.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/libs.h"
#include "core/libraries/videodec/vdecsw.h"
#include "core/libraries/videodec/vdecsw_impl.h"
#include "support/logged_test.h"
#include "support/test_support.h"
#include "video_streams.h"

namespace {

using namespace Libraries::Vdecsw;
using namespace Test::Video;
using namespace std::chrono_literals;

// The fields not set here stay zero, levelLimit among them, so a test that needs one sets it on
// the returned copy. 72 is one of the two record sizes the library takes: the records test also
// passes 80, and has 64 refused.
OrbisVdecswDecoderConfigInfo Config(std::uint32_t codec, int width, int height) {
    OrbisVdecswDecoderConfigInfo config{};
    config.thisSize = 72;
    config.codecType = codec;
    config.maxWidth = width;
    config.maxHeight = height;
    return config;
}

OrbisVdecswDecoderMemoryInfo Memory() {
    OrbisVdecswDecoderMemoryInfo memory{};
    memory.thisSize = sizeof(memory);
    return memory;
}

class Vdecsw : public StreamSuite {
protected:
    // Deletes whatever decoder a test leaves behind, before the base class tears down. A test that
    // deletes its own must set the pointer to null or call Create again, or the same handle would
    // be deleted twice here.
    void TearDown() override {
        if (decoder != nullptr) {
            EXPECT_EQ(sceVdecswDeleteDecoder(decoder), 0);
        }
        StreamSuite::TearDown();
    }

    // Also fixes what ExpectPicture will expect for this codec. An ASSERT in here returns from
    // this helper only, so a failed creation is recorded but the calling test runs on.
    void Create(std::uint32_t codec, int width, int height) {
        const auto config = Config(codec, width, height);
        const auto memory = Memory();
        ASSERT_EQ(sceVdecswCreateDecoder(&config, &memory, &decoder), 0);
        avc = codec == ORBIS_VDECSW_CODEC_TYPE_AVC;
        reported = avc ? ORBIS_VDECSW_CODEC_TYPE_AVC : ORBIS_VDECSW_CODEC_TYPE_HEVC;
    }

    // Bytes for one picture and the info block that follows it. The pitch is rounded up to 64 and
    // the rows to 16, so 1000x562 becomes 1024 * 576 * 3 / 2 = 884736 bytes plus the block. The
    // tests rely on this being the exact minimum: one byte less is refused.
    std::uint64_t FrameBufferSize(const Stream& stream) const {
        return std::uint64_t{(stream.width + 63u) / 64 * 64} * ((stream.height + 15u) / 16 * 16) *
                   3 / 2 +
               (avc ? AvcPictureInfoSize : HevcPictureInfoSize);
    }

    // Queues one access unit without waiting for it. The numbers 700, 300 and 0x5C0000 plus the
    // unit's index travel with it, and ExpectPicture finds them again in the picture info, which
    // proves that a picture belongs to its own unit even when display order differs from decode
    // order.
    std::int32_t Input(const Stream& stream, int unit) {
        const Bytes& au = stream.units[unit];
        OrbisVdecswDecodeInput input{48,         reinterpret_cast<std::uint64_t>(au.data()),
                                     au.size(),  700 + unit,
                                     300 + unit, 0x5C0000u + unit};
        return sceVdecswSetDecodeInput(decoder, &input);
    }

    // Keeps the frame buffer together with the record that describes it, because the record holds
    // the buffer's address. Moving a Picture keeps the vector's storage and so that address;
    // copying or resizing it may not.
    struct Picture {
        std::int32_t result;
        OrbisVdecswOutputInfo output;
        std::vector<std::uint8_t> buffer;
    };

    // Sets a fresh buffer and then takes one picture into it, either blocking or by a single try.
    // The buffer is filled with Guard first, since CheckPicture looks for those bytes to the right
    // of every row. If the buffer is refused, the record stays zeroed and result holds the
    // refusal.
    Picture Output(const Stream& stream, bool wait = true) {
        Picture p{};
        p.buffer.assign(FrameBufferSize(stream), Guard);
        OrbisVdecswFrameBuffer frame{24, reinterpret_cast<std::uint64_t>(p.buffer.data()),
                                     p.buffer.size()};
        p.result = sceVdecswSetDecodeOutput(decoder, &frame);
        if (p.result != 0) {
            return p;
        }
        p.output.thisSize = 56;
        p.result = wait ? sceVdecswSyncDecodeOutput(decoder, &p.output)
                        : sceVdecswTrySyncDecodeOutput(decoder, &p.output);
        return p;
    }

    // The index counts in display order, and unit_of turns it into the access unit that carried
    // the picture. The checks go from the output record to the samples and then to the info block
    // behind them.
    void ExpectPicture(const Picture& p, const Stream& stream, int index) {
        SCOPED_TRACE("picture " + std::to_string(index));
        ASSERT_EQ(p.result, 0);
        ASSERT_EQ(p.output.isValid, 1);
        const std::uint32_t pitch = (stream.width + 63u) / 64 * 64;
        const std::uint32_t rows = (stream.height + 15u) / 16 * 16;
        const int unit = stream.unit_of[index];
        EXPECT_EQ(p.output.pictureCount, 1);
        EXPECT_EQ(p.output.codecType, reported);
        // The width is rounded to 16 but the pitch to 64, so for a width of 1000 these are 1008
        // and 1024.
        EXPECT_EQ(p.output.frameWidth, (stream.width + 15u) / 16 * 16);
        EXPECT_EQ(p.output.framePitch, pitch);
        EXPECT_EQ(p.output.frameHeight, rows);
        // The pitch in bytes is filled in only for the 56-byte record. A caller that states 48
        // gets nothing there, and the field keeps its zero.
        EXPECT_EQ(p.output.framePitchInBytes, p.output.thisSize == 56 ? pitch : 0u);
        ASSERT_EQ(p.output.frameBufferSize, std::uint64_t{pitch} * rows * 3 / 2);
        EXPECT_EQ(CheckPicture(p.buffer.data(), stream, index), "");
        // The info read back through the export, for a record as large as the block.
        std::array<std::uint8_t, 184> info{};
        const std::uint64_t size = avc ? AvcPictureInfoSize : HevcPictureInfoSize;
        // The caller states the size of its record in the first 8 bytes, so this has to be written
        // before the call.
        std::memcpy(info.data(), &size, 8);
        ASSERT_EQ(sceVdecswGetPictureInfo(&p.output, info.data()), 0);
        EXPECT_EQ(info[8], 1);
        EXPECT_EQ(Get<std::int64_t>(info.data(), 16), 700 + unit);
        EXPECT_EQ(Get<std::int64_t>(info.data(), 24), 300 + unit);
        EXPECT_EQ(Get<std::uint64_t>(info.data(), 32), 0x5C0000u + unit);
        // The crop offsets sit at a different place in each codec's block. What is cut at the
        // right and at the bottom is the padding: for 1000x562 that is 1024 - 1000 = 24 columns
        // and 576 - 562 = 14 rows.
        const std::size_t crops = avc ? 56 : 168;
        EXPECT_EQ(Get<std::uint32_t>(info.data(), crops + 4), pitch - stream.width);
        EXPECT_EQ(Get<std::uint32_t>(info.data(), crops + 12), rows - stream.height);
        if (!avc) {
            EXPECT_EQ(Get<std::uint32_t>(info.data(), 40),
                      static_cast<std::uint32_t>(stream.width));
            EXPECT_EQ(Get<std::uint32_t>(info.data(), 44),
                      static_cast<std::uint32_t>(stream.height));
        }
    }

    // Null means there is nothing for TearDown to delete.
    VdecDecoder* decoder = nullptr;
    bool avc = true;
    // The codec type expected in output records. It is not always the one passed to Create: every
    // type other than AVC is expected back as the HEVC constant.
    std::uint32_t reported = 1;
};

// Runs one whole life of a decoder per codec type: input, finalize, drain, end of sequence, reset,
// input again and deletion.
TEST_F(Vdecsw, TheQueuesCarryEveryPictureInOrderToTheEndOfTheSequence) {
    struct Case {
        Codec codec;
        std::uint32_t type;
    };
    // Two different type numbers are paired with HEVC streams, and both must decode and be
    // reported alike.
    for (const Case c : {Case{Codec::H264, 1}, Case{Codec::Hevc, 0xEE049}, Case{Codec::Hevc, 2}}) {
        SCOPED_TRACE("codec type " + std::to_string(c.type));
        // Neither side is a multiple of its alignment, so padding columns, padding rows and crops
        // are all in play. With B-frames the decoder may hold pictures back, so an input can yield
        // none or several.
        const auto stream = MakeStream(Dir(), c.codec, 1000, 562, 6, Kind::BFrames);
        ASSERT_TRUE(stream);
        Create(c.type, 1000, 562);
        int shown = 0;
        for (int unit = 0; unit < 6; ++unit) {
            ASSERT_EQ(Input(*stream, unit), 0);
            OrbisVdecswInputResult result{};
            ASSERT_EQ(sceVdecswSyncDecodeInput(decoder, &result), 0);
            EXPECT_EQ(result.auAddress,
                      reinterpret_cast<std::uint64_t>(stream->units[unit].data()));
            // Taking exactly pictureCount pictures keeps the blocking Output from waiting on a
            // picture that has not been decoded. The counter runs on across units because the
            // pictures come in display order.
            for (std::uint32_t i = 0; i < result.pictureCount; ++i) {
                const Picture p = Output(*stream);
                ExpectPicture(p, *stream, shown++);
                EXPECT_EQ(p.output.isLast, 0);
            }
        }
        // Makes the decoder give up the pictures it still holds for reordering. Without this the
        // loop below would have nothing to take.
        ASSERT_EQ(sceVdecswFinalizeDecodeSequence(decoder), 0);
        while (shown < 6) {
            const Picture p = Output(*stream);
            ExpectPicture(p, *stream, shown++);
            // The last one is marked when the worker has ended the sequence by the time it is
            // taken; the end is reported below either way.
            if (shown < 6) {
                EXPECT_EQ(p.output.isLast, 0);
            }
        }
        // The sequence has ended: no picture, byte 9 set.
        const Picture end = Output(*stream);
        EXPECT_EQ(end.result, 0);
        EXPECT_EQ(end.output.isValid, 0);
        EXPECT_EQ(end.output.isLast, 1);
        // The end is a lasting state, not a single message: a try that does not wait gets it a
        // second time.
        const Picture again = Output(*stream, false);
        EXPECT_EQ(again.result, 0);
        EXPECT_EQ(again.output.isLast, 1);
        // The next access unit starts the drained codec again.
        ASSERT_EQ(sceVdecswResetDecoder(decoder), 0);
        ASSERT_EQ(Input(*stream, 0), 0);
        OrbisVdecswInputResult result{};
        ASSERT_EQ(sceVdecswSyncDecodeInput(decoder, &result), 0);
        ASSERT_EQ(sceVdecswDeleteDecoder(decoder), 0);
        // The pointer is stale now, and TearDown would delete it again if the next stream or
        // creation failed.
        decoder = nullptr;
    }
}

// Follows the single output slot through its states: empty, set, refused when already set, used up
// by a picture, and kept by a try that finds nothing.
TEST_F(Vdecsw, TrySyncAndTheSecondOutputBuffer) {
    const auto stream = MakeStream(Dir(), Codec::H264, 64, 64, 6, Kind::Lossless);
    ASSERT_TRUE(stream);
    Create(1, 64, 64);
    OrbisVdecswInputResult result{};
    EXPECT_EQ(sceVdecswTrySyncDecodeInput(decoder, &result), ORBIS_VDECSW_ERROR_INPUT_QUEUE_EMPTY);
    // With no input queued even the blocking call returns at once, as there is nothing it could
    // wait for.
    EXPECT_EQ(sceVdecswSyncDecodeInput(decoder, &result), ORBIS_VDECSW_ERROR_INPUT_QUEUE_EMPTY);
    ASSERT_EQ(Input(*stream, 0), 0);
    std::int32_t code = sceVdecswTrySyncDecodeInput(decoder, &result);
    // NOT_YET means the unit is queued but the worker has not finished it. Any other code leaves
    // the loop and is judged below.
    while (code == ORBIS_VDECSW_ERROR_NOT_YET) {
        std::this_thread::sleep_for(1ms);
        code = sceVdecswTrySyncDecodeInput(decoder, &result);
    }
    ASSERT_EQ(code, 0);
    EXPECT_EQ(result.auAddress, reinterpret_cast<std::uint64_t>(stream->units[0].data()));
    EXPECT_EQ(result.pictureCount, 1u);

    std::vector<std::uint8_t> first(FrameBufferSize(*stream), Guard);
    std::vector<std::uint8_t> second(FrameBufferSize(*stream), Guard);
    OrbisVdecswFrameBuffer one{24, reinterpret_cast<std::uint64_t>(first.data()), first.size()};
    OrbisVdecswFrameBuffer two{24, reinterpret_cast<std::uint64_t>(second.data()), second.size()};
    ASSERT_EQ(sceVdecswSetDecodeOutput(decoder, &one), 0);
    // Only one buffer can be set at a time, and the refused one must not replace it. The address
    // in the output record confirms that further down.
    EXPECT_EQ(sceVdecswSetDecodeOutput(decoder, &two), ORBIS_VDECSW_ERROR_OUTPUT_BUFFER_FULL);
    OrbisVdecswOutputInfo output{};
    output.thisSize = 48;
    ASSERT_EQ(sceVdecswSyncDecodeOutput(decoder, &output), 0);
    EXPECT_EQ(output.frameBuffer, one.address) << "the first stayed set";
    EXPECT_EQ(output.framePitchInBytes, 0u) << "a 48-byte record has no pitch at 52";
    // The record still points into first, which outlives this check, while p.buffer is a copy of
    // the same bytes for comparing samples.
    Picture p{0, output, first};
    ExpectPicture(p, *stream, 0);
    // Delivering the picture used up the slot, so a further sync has no buffer to fill and says so
    // instead of blocking.
    EXPECT_EQ(sceVdecswSyncDecodeOutput(decoder, &output), ORBIS_VDECSW_ERROR_OUTPUT_BUFFER_EMPTY);
    // Nothing decoded yet: a try keeps the buffer set.
    ASSERT_EQ(sceVdecswSetDecodeOutput(decoder, &two), 0);
    EXPECT_EQ(sceVdecswTrySyncDecodeOutput(decoder, &output), ORBIS_VDECSW_ERROR_NOT_YET);
    // Setting another buffer is refused, which shows that the try above left the slot occupied.
    EXPECT_EQ(sceVdecswSetDecodeOutput(decoder, &one), ORBIS_VDECSW_ERROR_OUTPUT_BUFFER_FULL);
}

// First a buffer that is too small, then one that fits, for the same decoded picture. After that
// the info is read into a record larger than the block.
TEST_F(Vdecsw, APictureThatDoesNotFitWaitsAndTheInfoCopyStopsAtTheBlock) {
    const auto stream = MakeStream(Dir(), Codec::H264, 720, 480, 3, Kind::Lossless);
    ASSERT_TRUE(stream);
    Create(1, 720, 480);
    ASSERT_EQ(Input(*stream, 0), 0);
    OrbisVdecswInputResult result{};
    ASSERT_EQ(sceVdecswSyncDecodeInput(decoder, &result), 0);
    ASSERT_EQ(result.pictureCount, 1u);
    // 1 byte short of the picture and its 120-byte block.
    std::vector<std::uint8_t> small(FrameBufferSize(*stream) - 1, Guard);
    // 720x480 takes 768 * 480 * 3 / 2 = 552960 bytes, and with the block 553080, so this buffer
    // has 553079. The picture alone would fit, which shows that the block counts towards the size.
    OrbisVdecswFrameBuffer frame{24, reinterpret_cast<std::uint64_t>(small.data()), small.size()};
    ASSERT_EQ(sceVdecswSetDecodeOutput(decoder, &frame), 0);
    OrbisVdecswOutputInfo output{};
    output.thisSize = 56;
    EXPECT_EQ(sceVdecswSyncDecodeOutput(decoder, &output), ORBIS_VDECSW_ERROR_FRAME_BUFFER_SIZE);
    EXPECT_EQ(output.isValid, 0);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](std::uint8_t b) { return b == Guard; }));
    // No new input is given, so success here means the failed sync freed the slot and left the
    // picture in its queue.
    Picture p = Output(*stream);
    ExpectPicture(p, *stream, 0);
    // A record claiming more than the block gets the block and no byte after it.
    p.buffer.resize(p.buffer.size() + 4096, 0x99);
    // The resize may have moved the storage, so the record has to be pointed at it again. The 0x99
    // bytes behind the block would show up in the record if the copy ran on too far.
    p.output.frameBuffer = reinterpret_cast<std::uint64_t>(p.buffer.data());
    std::vector<std::uint8_t> record(4096, 0x11);
    const std::uint64_t claimed = record.size();
    std::memcpy(record.data(), &claimed, 8);
    ASSERT_EQ(sceVdecswGetPictureInfo(&p.output, record.data()), 0);
    EXPECT_TRUE(
        std::all_of(record.begin() + 120, record.end(), [](std::uint8_t b) { return b == 0x11; }));
    EXPECT_EQ(record[8], 1);
}

// Several inputs here are wrong in more than one way at once, so the expected codes also pin down
// which check comes first.
TEST_F(Vdecsw, RecordsSizesAndAccessUnitsAreChecked) {
    OrbisVdecswDecoderMemoryInfo memory = Memory();
    auto config = Config(1, 1920, 1080);
    ASSERT_EQ(sceVdecswQueryDecoderMemoryInfo(&config, &memory), 0);
    // 1920x1080 needs 1920 * 1088 * 3 / 2 = 3133440 bytes of samples. The answer is 16384 more,
    // which leaves room for the info block.
    EXPECT_EQ(memory.frameBufferSize, 0x301000u);
    EXPECT_EQ(memory.frameBufferAlignment, 256u);
    // With no width to work from, the size has to come from levelLimit instead, and it comes out
    // larger than for 1920x1080.
    config.maxWidth = 0;
    config.levelLimit = 150;
    ASSERT_EQ(sceVdecswQueryDecoderMemoryInfo(&config, &memory), 0);
    EXPECT_EQ(memory.frameBufferSize, 0xBE1800u);
    config.thisSize = 80;
    EXPECT_EQ(sceVdecswQueryDecoderMemoryInfo(&config, &memory), 0);
    config.thisSize = 64;
    EXPECT_EQ(sceVdecswQueryDecoderMemoryInfo(&config, &memory), ORBIS_VDECSW_ERROR_STRUCT_SIZE);
    EXPECT_EQ(sceVdecswQueryDecoderMemoryInfo(nullptr, &memory),
              ORBIS_VDECSW_ERROR_ARGUMENT_POINTER);

    OrbisVdecswComputeMemoryInfo compute{24, 0, nullptr};
    ASSERT_EQ(sceVdecswQueryComputeMemoryInfo(&compute), 0);
    EXPECT_EQ(compute.memorySize, 0x1000000u);
    OrbisVdecswComputeConfigInfo queue_config{16, 0, 0, 0, 0, 0};
    void* queue = nullptr;
    // The memory pointer in compute is still null. It stays null below, yet the next two calls
    // report other errors, so the reserved field is checked before the queue id and the queue id
    // before the memory.
    EXPECT_EQ(sceVdecswAllocateComputeQueue(&queue_config, &compute, &queue),
              ORBIS_VDECSW_ERROR_MEMORY_POINTER);
    queue_config.queueId = 8;
    EXPECT_EQ(sceVdecswAllocateComputeQueue(&queue_config, &compute, &queue),
              ORBIS_VDECSW_ERROR_COMPUTE_QUEUE_ID);
    queue_config.reserved13 = 1;
    EXPECT_EQ(sceVdecswAllocateComputeQueue(&queue_config, &compute, &queue),
              ORBIS_VDECSW_ERROR_COMPUTE_CONFIG);

    Create(1, 64, 64);
    const std::uint8_t unit[4] = {0, 0, 1, 9};
    OrbisVdecswDecodeInput input{48, 0, 4, 0, 0, 0};
    EXPECT_EQ(sceVdecswSetDecodeInput(decoder, &input), ORBIS_VDECSW_ERROR_ACCESS_UNIT_POINTER);
    input.auAddress = reinterpret_cast<std::uint64_t>(unit);
    input.auSize = 0;
    EXPECT_EQ(sceVdecswSetDecodeInput(decoder, &input), ORBIS_VDECSW_ERROR_ACCESS_UNIT_SIZE);
    // One more than the largest signed 32-bit value, 2147483647.
    input.auSize = 0x80000000u;
    EXPECT_EQ(sceVdecswSetDecodeInput(decoder, &input), ORBIS_VDECSW_ERROR_ACCESS_UNIT_SIZE);
    input.thisSize = 40;
    // The access unit size is still out of range, so the record size is checked before the
    // contents.
    EXPECT_EQ(sceVdecswSetDecodeInput(decoder, &input), ORBIS_VDECSW_ERROR_STRUCT_SIZE);
    EXPECT_EQ(sceVdecswSetDecodeInput(nullptr, &input), ORBIS_VDECSW_ERROR_DECODER_INSTANCE);
    // Readable memory that is no decoder. The library has to tell it apart from the handles it
    // gave out and answer with an error.
    auto* const stranger = reinterpret_cast<VdecDecoder*>(&input);
    EXPECT_EQ(sceVdecswResetDecoder(stranger), ORBIS_VDECSW_ERROR_DECODER_INSTANCE);
    EXPECT_EQ(sceVdecswDeleteDecoder(stranger), ORBIS_VDECSW_ERROR_DECODER_INSTANCE);
    OrbisVdecswFrameBuffer frame{24, 0, 100};
    EXPECT_EQ(sceVdecswSetDecodeOutput(decoder, &frame), ORBIS_VDECSW_ERROR_FRAME_BUFFER_POINTER);
    // Not null, so the pointer check passes and the zero size is what gets refused.
    frame.address = 0x1000;
    frame.size = 0;
    EXPECT_EQ(sceVdecswSetDecodeOutput(decoder, &frame), ORBIS_VDECSW_ERROR_FRAME_BUFFER_SIZE);
    OrbisVdecswOutputInfo output{};
    output.thisSize = 40;
    // The destination is null as well, but the size of the output record is checked first.
    EXPECT_EQ(sceVdecswGetPictureInfo(&output, nullptr), ORBIS_VDECSW_ERROR_STRUCT_SIZE);
}

TEST_F(Vdecsw, GarbageIsAnsweredInTheResultAndDeletionWithWorkQueuedEndsCleanly) {
    const auto stream = MakeStream(Dir(), Codec::H264, 64, 64, 6, Kind::Lossless);
    ASSERT_TRUE(stream);
    Create(1, 64, 64);
    Bytes garbage(999);
    for (std::size_t i = 0; i < garbage.size(); ++i) {
        // Neighbouring bytes differ by 77 modulo 256, as in 3, 80, 157, 234, so two zeros never
        // stand together and no start code can occur.
        garbage[i] = static_cast<std::uint8_t>(i * 77 + 3);
    }
    OrbisVdecswDecodeInput input{
        48, reinterpret_cast<std::uint64_t>(garbage.data()), garbage.size(), 0, 0, 0};
    ASSERT_EQ(sceVdecswSetDecodeInput(decoder, &input), 0);
    OrbisVdecswInputResult result{};
    const std::int32_t code = sceVdecswSyncDecodeInput(decoder, &result);
    // Either code is accepted, but in both cases no picture may be counted. The loop after this
    // shows that the same decoder still decodes a proper stream.
    EXPECT_TRUE(code == 0 || code == ORBIS_VDECSW_ERROR_API_FAIL) << code;
    EXPECT_EQ(result.pictureCount, 0u);
    for (int unit = 0; unit < 6; ++unit) {
        ASSERT_EQ(Input(*stream, unit), 0);
        ASSERT_EQ(sceVdecswSyncDecodeInput(decoder, &result), 0);
        ASSERT_EQ(result.pictureCount, 1u);
        ExpectPicture(Output(*stream), *stream, unit);
    }
    // Each round deletes the decoder that the round before left with up to five units queued and
    // never synced. The last round queues 9 % 6 = 3, and that decoder is left to TearDown.
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(sceVdecswDeleteDecoder(decoder), 0);
        Create(1, 64, 64);
        for (int unit = 0; unit < round % 6; ++unit) {
            ASSERT_EQ(Input(*stream, unit), 0);
        }
    }
}

TEST_F(Vdecsw, ItsExportsAreRegisteredAtStartUpUnderTheirNids) {
    Core::Loader::SymbolsResolver sym;
    // The resolver starts out empty and only this library's row is run, so the count below covers
    // its exports alone.
    for (const Libraries::HleLibrary& row : Libraries::kHleLibraries) {
        if (row.file_name == "libSceVdecsw.sprx") {
            ASSERT_NE(row.register_lib, nullptr);
            row.register_lib(&sym);
        }
    }
    EXPECT_EQ(sym.Size(), 17u);
    const auto* record = sym.FindSymbol("PzF+L5zXoyg", "libSceVdecsw", "libSceVdecsw");
    ASSERT_NE(record, nullptr);
    // Finding the name is not enough: the entry must lead to the very function the other tests
    // call.
    EXPECT_EQ(record->virtual_address, reinterpret_cast<std::uint64_t>(&sceVdecswGetPictureInfo));
}

} // namespace
