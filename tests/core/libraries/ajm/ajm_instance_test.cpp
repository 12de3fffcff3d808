// Job execution on an instance, with a codec of fixed geometry in place of a real decoder, and
// the statistics job.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/ajm/ajm_batch.h"
#include "core/libraries/ajm/ajm_instance.h"

namespace {

using namespace Libraries::Ajm;

// Each frame takes 10 input bytes and yields 100 stereo 16-bit samples per channel numbered
// from 0, with the gapless bookkeeping the real decoders do.
class FixedCodec final : public AjmCodec {
public:
    // One frame is 100 samples for each of two channels at 2 bytes each, so 10 input bytes become
    // 400 output bytes. The byte counts expected in the tests below are built on these two
    // constants.
    static constexpr std::uint32_t FrameSamples = 100;
    static constexpr std::uint32_t FrameBytes = 10;

    void Initialize(const void*, std::uint32_t) override {
        ++initialized;
    }
    // Only counts the call. next_sample keeps running, so after a reset the sample numbers
    // continue from the earlier frames; tests that reset must check amounts, not sample values.
    void Reset() override {
        ++resets;
    }
    void GetCodecInfo(void* record) const override {
        // Fills the full 16 bytes with a value that differs from the 0xEE the fixture puts in the
        // records, so a test can tell a written record from an untouched one.
        std::memset(record, 0xC1, GetCodecInfoSize());
    }
    std::uint32_t GetCodecInfoSize() const override {
        return 16;
    }
    AjmSidebandFormat GetInfo() const override {
        return {2, GetChannelMask(2), 48000, 0, 128000, 0};
    }
    std::uint32_t GetMinimumInputSize() const override {
        return FrameBytes;
    }
    // Predicts in bytes what ProcessData will write for the next frame, so the two must apply skip
    // and total alike. With a skip of 30 and 150 samples left it is min(100 - 30, 150) = 70
    // samples, or 280 bytes. An initial total of 0 means no limit.
    std::uint32_t GetNextFrameSize(const AjmInstanceGapless& gapless) const override {
        std::uint32_t samples =
            FrameSamples - std::min<std::uint32_t>(FrameSamples, gapless.current.skip_samples);
        if (gapless.init.total_samples != 0) {
            samples = std::min(samples, gapless.current.total_samples);
        }
        return samples * 2 * 2;
    }
    AjmDecoderResult ProcessData(std::span<const std::uint8_t>& input, AjmSparseOutput& output,
                                 AjmInstanceGapless& gapless) override {
        AjmDecoderResult result;
        // The input must hold at least FrameBytes here, as subspan past the end is undefined.
        // Advancing the caller's span is how the consumed amount is reported.
        input = input.subspan(FrameBytes);
        result.frames_decoded = 1;
        std::array<std::int16_t, FrameSamples * 2> pcm{};
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            // Both channels of a pair get the same number, since i / 2 is the sample index within
            // the frame.
            pcm[i] = static_cast<std::int16_t>(next_sample + i / 2);
        }
        // Advances by the whole frame even when part of it is skipped or cut, so a value in the
        // output tells its position in the decoded stream.
        next_sample += FrameSamples;
        const std::uint32_t skip =
            std::min<std::uint32_t>(gapless.current.skip_samples, FrameSamples);
        gapless.current.skip_samples =
            static_cast<std::uint16_t>(gapless.current.skip_samples - skip);
        // Counts interleaved values, two per sample, while the gapless fields count samples per
        // channel; hence the factors of 2 here and the division after Write.
        std::size_t count = (FrameSamples - skip) * 2;
        if (gapless.init.total_samples != 0) {
            count = std::min<std::size_t>(count, gapless.current.total_samples * 2);
        }
        const auto written = static_cast<std::uint32_t>(output.Write(pcm.data() + skip * 2, count) / 2);
        // Counts everything in the frame that was not written, both the skip at the front and the
        // tail cut by the total. With skip 30 and total 150, frame one adds 30 and frame two,
        // which writes 80, adds 20.
        gapless.current.skipped_samples =
            static_cast<std::uint16_t>(gapless.current.skipped_samples + FrameSamples - written);
        if (gapless.init.total_samples != 0) {
            // Cannot wrap below zero, because count was limited to the remaining total before
            // writing.
            gapless.current.total_samples -= written;
        }
        result.samples_written = written;
        return result;
    }

    int initialized = 0;
    int resets = 0;
    int next_sample = 0;
};

// One buffer for all sideband records of a job. Job() points the record pointers into it by
// offsetof, so tests can read results as plain fields.
struct Records {
    AjmSidebandResult result;
    AjmSidebandStream stream;
    AjmSidebandFormat format;
    AjmGaplessDecode gapless;
    AjmSidebandFrames frames;
    std::array<std::uint8_t, 16> codec_info;
};

class AjmInstanceTest : public ::testing::Test {
protected:
    // Also called by tests in the middle of a loop to get a fresh instance; flags is read here, so
    // it must be set before the call.
    void SetUp() override {
        auto owned = std::make_unique<FixedCodec>();
        // A plain pointer kept for looking at the counters. The instance is given ownership, so it
        // is valid only until the next SetUp replaces that instance.
        codec = owned.get();
        instance = std::make_unique<AjmInstance>(AjmInstanceFlags{flags}, std::move(owned));
    }

    // A job with every record in a buffer that holds them all.
    AjmJob Job(std::size_t input_bytes, std::uint64_t job_flags,
               std::vector<AjmOutputBuffer> outputs) {
        AjmJob job;
        job.flags = job_flags;
        job.input.assign(input_bytes, 0);
        job.outputs.assign(outputs.begin(), outputs.end());
        // Every call wipes the shared records, so results of an earlier job must be checked before
        // the next one is built. The 0xEE pattern shows which records a job left alone.
        std::memset(&records, 0xEE, sizeof(records));
        auto* base = reinterpret_cast<std::uint8_t*>(&records);
        job.records.result = base + offsetof(Records, result);
        job.records.stream = base + offsetof(Records, stream);
        job.records.format = base + offsetof(Records, format);
        job.records.gapless = base + offsetof(Records, gapless);
        job.records.frames = base + offsetof(Records, frames);
        job.records.codec_info = base + offsetof(Records, codec_info);
        job.records.codec_info_room = 16;
        return job;
    }

    // Carries parameters only: with no input and no outputs there is nothing to decode, so the job
    // just changes the instance's gapless state.
    AjmJob GaplessJob(std::uint32_t total, std::uint16_t skip) {
        AjmJob job = Job(0, AjmJobFlags::Gapless, {});
        job.gapless_params = AjmGaplessDecode{total, skip, 0};
        return job;
    }

    std::uint64_t flags = 1;
    FixedCodec* codec = nullptr;
    std::unique_ptr<AjmInstance> instance;
    Records records{};
    std::array<std::int16_t, 2000> pcm{};
};

TEST_F(AjmInstanceTest, MultipleFramesEndOnShortInputOrOnAFullOutput) {
    struct Case {
        const char* name;
        std::size_t input;
        std::size_t output_bytes;
        std::uint32_t result;
        std::uint32_t frames;
        std::uint32_t consumed;
    };
    // A full frame needs 400 output bytes. 35 input bytes give three frames and leave 5, too few
    // for a fourth; 800 bytes hold exactly two frames; 399 is one byte short, so nothing is
    // consumed.
    const Case cases[] = {
        {"three frames and a partial fourth", 35, 4000, ORBIS_AJM_RESULT_PARTIAL_INPUT, 3, 30},
        {"room for two frames", 50, 800, ORBIS_AJM_RESULT_NOT_ENOUGH_ROOM, 2, 20},
        {"less room than one frame", 50, 399, ORBIS_AJM_RESULT_NOT_ENOUGH_ROOM, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        AjmJob job = Job(c.input, AjmJobFlags::MultipleFrames,
                         {{reinterpret_cast<std::uint8_t*>(pcm.data()), c.output_bytes}});
        instance->ExecuteJob(job);
        EXPECT_EQ(records.result.result, c.result);
        EXPECT_EQ(records.frames.num_frames, c.frames);
        EXPECT_EQ(records.stream.input_consumed, c.consumed);
        EXPECT_EQ(records.stream.output_written, c.frames * 400);
        EXPECT_EQ(records.stream.total_decoded_samples, c.frames * 100u);
    }
}

TEST_F(AjmInstanceTest, ASingleFrameJobStopsAfterOneFrameAcrossSplitOutputs) {
    // Each buffer holds 150 values, or 75 stereo samples, so the 200 values of one frame fill the
    // first and put 50 in the second.
    std::array<std::int16_t, 150> first{};
    std::array<std::int16_t, 150> second{};
    AjmJob job = Job(30, 0,
                     {{reinterpret_cast<std::uint8_t*>(first.data()), sizeof(first)},
                      {reinterpret_cast<std::uint8_t*>(second.data()), sizeof(second)}});
    instance->ExecuteJob(job);
    // 20 input bytes remain, yet the result is plain success, because without MultipleFrames one
    // frame completes the job.
    EXPECT_EQ(records.result.result, 0u);
    EXPECT_EQ(records.stream.input_consumed, 10u);
    EXPECT_EQ(records.stream.output_written, 400u);
    // Sample 75 of the left channel is the first of the second buffer.
    EXPECT_EQ(first[149], 74);
    EXPECT_EQ(second[0], 75);
    EXPECT_EQ(records.format.num_channels, 2u);
    EXPECT_EQ(records.format.channel_mask, 0x3u);
    EXPECT_EQ(records.codec_info[0], 0xC1);
}

TEST_F(AjmInstanceTest, GaplessParametersChangeOnlyWhatTheyCarry) {
    // Deliver 400 samples against a total of 400.
    AjmJob set = GaplessJob(400, 0);
    instance->ExecuteJob(set);
    AjmJob run = Job(50, AjmJobFlags::MultipleFrames | AjmJobFlags::Gapless,
                     {{reinterpret_cast<std::uint8_t*>(pcm.data()), sizeof(pcm)}});
    instance->ExecuteJob(run);
    // Four frames reach the total of 400 and the fifth 10 bytes stay unread; neither that nor the
    // spare output room is reported.
    EXPECT_EQ(records.result.result, 0u) << "the total ends the job without a flag";
    EXPECT_EQ(records.stream.total_decoded_samples, 400u);
    EXPECT_EQ(records.gapless.total_samples, 0u);

    struct Case {
        const char* name;
        std::uint32_t total;
        std::uint16_t skip;
        std::uint32_t result;
        std::uint32_t init_total;
        std::uint32_t current_total;
    };
    // The cases share one instance and depend on their order. The first raises the total to 1000,
    // leaving 1000 - 400 = 600; the rejected ones must keep both figures, and the last changes
    // only the skip.
    const Case cases[] = {
        {"a larger total counts what was delivered", 1000, 0, 0, 1000, 600},
        {"a total below what was delivered", 300, 0, ORBIS_AJM_RESULT_INVALID_PARAMETER, 1000, 600},
        {"all zero after delivery", 0, 0, ORBIS_AJM_RESULT_INVALID_PARAMETER, 1000, 600},
        {"only a skip leaves the total", 0, 7, 0, 1000, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AjmJob job = GaplessJob(c.total, c.skip);
        if (c.result != 0) {
            // An invalid record stops the job before it decodes.
            job.input.assign(10, 0);
            job.outputs.push_back({reinterpret_cast<std::uint8_t*>(pcm.data()), sizeof(pcm)});
        }
        instance->ExecuteJob(job);
        EXPECT_EQ(records.result.result, c.result);
        EXPECT_EQ(instance->Gapless().init.total_samples, c.init_total);
        if (c.result != 0) {
            EXPECT_EQ(records.stream.input_consumed, 0u);
            EXPECT_EQ(instance->Gapless().current.total_samples, c.current_total);
        }
    }
}

TEST_F(AjmInstanceTest, SkipAndTotalShapeTheOutputAndLoopingStartsAgain) {
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping" : "not looping");
        flags = loop ? 0x401 : 0x1;
        SetUp();
        AjmJob set = GaplessJob(150, 30);
        instance->ExecuteJob(set);
        // Sample numbers start at 0, so -1 marks places that no frame has written.
        pcm.fill(-1);
        AjmJob run = Job(100, AjmJobFlags::MultipleFrames,
                         {{reinterpret_cast<std::uint8_t*>(pcm.data()), sizeof(pcm)}});
        instance->ExecuteJob(run);
        // Samples 30..179 of the stream, then (looping) the next frames skip 30 again.
        EXPECT_EQ(pcm[0], 30);
        // Frame one gives samples 30..99 (70) and frame two 100..179 (80), which makes 150; index
        // 149 is the last of them.
        EXPECT_EQ(pcm[2 * 149], 179);
        if (loop) {
            EXPECT_EQ(pcm[2 * 150], 230) << "frame 2 from sample 30";
            // Ten frames make five rounds of 150 samples, 750 in all, which fit the 1000 that pcm
            // holds, so the input runs out first.
            EXPECT_EQ(records.stream.input_consumed, 100u);
            EXPECT_EQ(records.result.result, ORBIS_AJM_RESULT_PARTIAL_INPUT);
        } else {
            EXPECT_EQ(pcm[2 * 150], -1);
            EXPECT_EQ(records.stream.input_consumed, 20u);
            EXPECT_EQ(records.result.result, 0u);
            // Without the loop flag further jobs decode nothing and succeed.
            AjmJob again = Job(100, AjmJobFlags::MultipleFrames,
                               {{reinterpret_cast<std::uint8_t*>(pcm.data()), sizeof(pcm)}});
            instance->ExecuteJob(again);
            EXPECT_EQ(records.result.result, 0u);
            EXPECT_EQ(records.stream.input_consumed, 0u);
            // A reset restarts the stream from the initial record.
            AjmJob reset = Job(10, AjmJobFlags::Reset,
                               {{reinterpret_cast<std::uint8_t*>(pcm.data()), sizeof(pcm)}});
            instance->ExecuteJob(reset);
            EXPECT_EQ(codec->resets, 1);
            // The skip of 30 applies again, so the single frame yields 70 samples of 4 bytes.
            EXPECT_EQ(records.stream.output_written, 70u * 4);
            EXPECT_EQ(records.gapless.skipped_samples, 30u);
        }
    }
}

TEST_F(AjmInstanceTest, ACodecInfoRecordThatDoesNotFitIsNotWritten) {
    AjmJob job = Job(0, AjmJobFlags::CodecInfo, {});
    // One byte less than the codec's 16. The record is left out as a whole, and the job still
    // succeeds.
    job.records.codec_info_room = 15;
    instance->ExecuteJob(job);
    EXPECT_EQ(records.codec_info[0], 0xEE);
    EXPECT_EQ(records.result.result, 0u);
}

TEST(AjmStatistics, FixedFiguresInTheRequestedRecords) {
    for (const std::uint32_t intervals : {0u, 2u, 7u}) {
        SCOPED_TRACE(intervals);
        struct {
            std::array<float, 4> engine;
            std::array<std::uint8_t, 16> memory;
            std::array<std::uint32_t, 6> per_codec;
        } stats{};
        AjmJob job;
        job.instance_id = AJM_INSTANCE_STATISTICS;
        std::array<std::uint8_t, 16> params{};
        // The interval count is passed in the first four bytes of the parameter block.
        std::memcpy(params.data(), &intervals, 4);
        job.statistics_params = params;
        job.records.statistics_engine = reinterpret_cast<std::uint8_t*>(&stats.engine);
        job.records.statistics_memory = stats.memory.data();
        job.records.statistics_engine_per_codec = reinterpret_cast<std::uint8_t*>(&stats.per_codec);
        ExecuteStatisticsJob(job);
        EXPECT_EQ(stats.engine[0], 0.05f);
        for (std::uint32_t i = 1; i < 4; ++i) {
            // Entry i is filled only if at least i intervals were asked for, and there is room for
            // three: 2 fills entries 1 and 2, while 7 acts like 3.
            EXPECT_EQ(stats.engine[i], i <= std::min(intervals, 3u) ? 0.01f : 0.0f) << i;
        }
        EXPECT_EQ(stats.memory[0], 1);
        EXPECT_EQ(stats.memory[1], 1);
        float memory_figure = 0;
        // The float sits at byte 4 of a byte array, so it is copied out instead of read through a
        // cast pointer.
        std::memcpy(&memory_figure, stats.memory.data() + 4, 4);
        EXPECT_EQ(memory_figure, 0.01f);
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        EXPECT_EQ(stats.per_codec,
                  (std::array<std::uint32_t, 6>{4194304, 4194304, 16896, 8192, 8192, 1024}));
    }
}

TEST(AjmTables, ChannelMasksAndSampleSizes) {
    // Each supported count has a mask with that many bits set, for example 0x60F has six; counts
    // without a layout, such as 0 and 3, give 0.
    const std::array<std::pair<std::uint32_t, std::uint32_t>, 7> masks{
        {{1, 0x4}, {2, 0x3}, {4, 0x33}, {6, 0x60F}, {8, 0x63F}, {0, 0}, {3, 0}}};
    for (const auto& [channels, mask] : masks) {
        EXPECT_EQ(GetChannelMask(channels), mask) << channels;
    }
    EXPECT_EQ(GetPCMSize(AjmFormatEncoding::S16), 2u);
    EXPECT_EQ(GetPCMSize(AjmFormatEncoding::S32), 4u);
    EXPECT_EQ(GetPCMSize(AjmFormatEncoding::Float), 4u);
}

} // namespace
