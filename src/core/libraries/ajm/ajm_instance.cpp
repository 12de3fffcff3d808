/*
 * Builds a codec instance around the decoder for its type and runs parsed jobs on it. ExecuteJob
 * applies the job's control parameters first, then feeds input to the codec frame by frame, and
 * last writes whichever result records were requested. Input span, sparse output and gapless
 * counters are handed to the codec by reference, and the loop reads its progress back from them.
 * Sample total and gapless state persist in the instance from job to job until a reset. Statistics
 * jobs need no instance and get fixed figures.
 */
#include "core/libraries/ajm/ajm_instance.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/libraries/ajm/ajm_aac.h"
#include "core/libraries/ajm/ajm_at9.h"
#include "core/libraries/ajm/ajm_mp3.h"

namespace Libraries::Ajm {

// Each mask has as many bits set as there are channels, for example 0x60F has six. Other counts,
// such as 3 or 5, give 0.
std::uint32_t GetChannelMask(std::uint32_t channels) {
    switch (channels) {
    case 1:
        return 0x4;
    case 2:
        return 0x3;
    case 4:
        return 0x33;
    case 6:
        return 0x60F;
    case 8:
        return 0x63F;
    default:
        return 0;
    }
}

// The format comes from a three-bit field of the instance flags that is cast unchecked, so values
// 3 to 7 end in the fatal default.
std::uint32_t GetPCMSize(AjmFormatEncoding format) {
    switch (format) {
    case AjmFormatEncoding::S16:
        return 2;
    case AjmFormatEncoding::S32:
    case AjmFormatEncoding::Float:
        return 4;
    default:
        UNREACHABLE();
    }
}

// Copies the buffer descriptors, not the memory behind them. Write advances pointers and sizes in
// this copy, so the job's own list stays unchanged.
AjmSparseOutput::AjmSparseOutput(std::span<const AjmOutputBuffer> buffers_)
    : buffers(buffers_.begin(), buffers_.end()) {}

// `samples` must really hold elements of `format`, since the pointer is only cast. The count
// covers all channels together.
std::size_t AjmSparseOutput::WriteAs(AjmFormatEncoding format, const void* samples,
                                     std::size_t count) {
    switch (format) {
    case AjmFormatEncoding::S16:
        return Write(static_cast<const std::int16_t*>(samples), count);
    case AjmFormatEncoding::S32:
        return Write(static_cast<const std::int32_t*>(samples), count);
    case AjmFormatEncoding::Float:
        return Write(static_cast<const float*>(samples), count);
    default:
        UNREACHABLE();
    }
}

std::size_t AjmSparseOutput::BytesLeft() const {
    std::size_t left = 0;
    // Write shrinks the size of the current buffer as it fills: with buffers of 4096 and 1024
    // bytes and 4000 written, 96 + 1024 = 1120 are left.
    for (std::size_t i = current; i < buffers.size(); ++i) {
        left += buffers[i].size;
    }
    return left;
}

// Must accept only types that the switch in Create handles; InstanceCreate relies on it to keep
// null instances out of the table.
bool AjmInstance::Decodes(AjmCodecType codec_type) {
    return codec_type == AjmCodecType::Mp3Dec || codec_type == AjmCodecType::At9Dec ||
           codec_type == AjmCodecType::M4aacDec;
}

std::unique_ptr<AjmInstance> AjmInstance::Create(AjmCodecType codec_type, AjmInstanceFlags flags,
                                                 const Ffmpeg::Codecs& ff) {
    const AjmFormatEncoding format = flags.Format();
    std::unique_ptr<AjmCodec> codec;
    switch (codec_type) {
    case AjmCodecType::Mp3Dec:
        codec = std::make_unique<AjmMp3Decoder>(ff, format, flags.CodecFlags());
        break;
    case AjmCodecType::At9Dec:
        codec = std::make_unique<AjmAt9Decoder>(ff, format, flags.CodecFlags());
        break;
    case AjmCodecType::M4aacDec:
        codec = std::make_unique<AjmAacDecoder>(ff, format, flags.CodecFlags(), flags.Channels());
        break;
    default:
        return nullptr;
    }
    return std::make_unique<AjmInstance>(flags, std::move(codec));
}

AjmInstance::AjmInstance(AjmInstanceFlags flags_, std::unique_ptr<AjmCodec> codec_)
    : flags(flags_), codec(std::move(codec_)) {}

void AjmInstance::ExecuteJob(AjmJob& job) {
    AjmSidebandResult result{};
    const auto has = [&](std::uint64_t bit) { return (job.flags & bit) != 0; };

    // Comes before the parameters below, so that they apply to a fresh decoder and to restarted
    // gapless counters.
    if (has(AjmJobFlags::Reset)) {
        total_samples = 0;
        gapless.Reset();
        codec->Reset();
    }
    if (job.initialization_params) {
        codec->Initialize(job.initialization_params->data(), 8);
    }
    if (job.resample_params) {
        LOG_ERROR(Lib_Ajm, "Unimplemented: resample parameters");
        resample_params = *job.resample_params;
    }
    if (job.format_params) {
        LOG_ERROR(Lib_Ajm, "Unimplemented: format parameters");
        format_params = *job.format_params;
    }
    if (job.gapless_params) {
        const AjmGaplessDecode params = *job.gapless_params;
        // The bit set here also keeps the loop below from decoding anything in this job.
        const auto invalid = [&] {
            LOG_WARNING(Lib_Ajm, "ORBIS_AJM_RESULT_INVALID_PARAMETER");
            result.result |= ORBIS_AJM_RESULT_INVALID_PARAMETER;
        };
        // A record with only a total changes only the total, one with only a skip the skip.
        if (params.total_samples != 0 || params.skip_samples == 0) {
            // Progress is carried over to the new total. With 10000 set and 4000 left, 6000 are
            // consumed: a new total of 9000 leaves 3000, while 5000 is rejected and the old values
            // stay. A record with both fields zero takes both branches, and each limit is cleared
            // only if nothing of it was used.
            const std::uint32_t consumed = gapless.init.total_samples - gapless.current.total_samples;
            if (params.total_samples < consumed) {
                invalid();
            } else {
                gapless.init.total_samples = params.total_samples;
                gapless.current.total_samples = params.total_samples - consumed;
            }
        }
        if (params.skip_samples != 0 || params.total_samples == 0) {
            // Same rule for the skip: 1024 set with 24 left means 1000 skipped, so a new skip of
            // 2048 leaves 1048.
            const std::uint32_t skipped = gapless.init.skip_samples - gapless.current.skip_samples;
            if (skipped > params.skip_samples) {
                invalid();
            } else {
                gapless.init.skip_samples = params.skip_samples;
                gapless.current.skip_samples =
                    static_cast<std::uint16_t>(params.skip_samples - skipped);
            }
        }
    }

    std::span<const std::uint8_t> input{job.input};
    AjmSparseOutput output{{job.outputs.data(), job.outputs.size()}};
    std::uint32_t frames_decoded = 0;
    const std::size_t output_before = output.BytesLeft();
    // A job without input only applies its parameters; it reports no partial input, and its
    // records are still written.
    if (!input.empty()) {
        for (;;) {
            // Reaching the total ends the job without an error bit, unless the instance loops, in
            // which case the counters restart and the remaining input is decoded.
            if (gapless.IsEnd()) {
                if (!flags.GaplessLoop()) {
                    break;
                }
                gapless.Reset();
                total_samples = 0;
            }
            // Does not break yet, so that a shortage of input can be reported in the same result;
            // the check further down ends the loop.
            if (output.BytesLeft() < codec->GetNextFrameSize(gapless)) {
                result.result |= ORBIS_AJM_RESULT_NOT_ENOUGH_ROOM;
            }
            if (input.size() < codec->GetMinimumInputSize()) {
                result.result |= ORBIS_AJM_RESULT_PARTIAL_INPUT;
                break;
            }
            if (result.result != 0) {
                break;
            }
            const AjmDecoderResult decoded = codec->ProcessData(input, output, gapless);
            // The codec may report a restart: at 4096 samples, 1024 more give 5120, or 1024 if
            // is_reset is set. Counts are added before the error check, so output from a failing
            // call is included.
            total_samples = (decoded.is_reset ? 0 : total_samples) + decoded.samples_written;
            frames_decoded += decoded.frames_decoded;
            if (decoded.result != 0) {
                result.result |= decoded.result;
                result.internal_result = decoded.internal_result;
                break;
            }
            // With MultipleFrames there is no exit on success: the loop runs until the gapless end
            // or until a result bit is set, such as PARTIAL_INPUT when too little input remains.
            if (!has(AjmJobFlags::MultipleFrames)) {
                break;
            }
        }
    }

    auto& records = job.records;
    if (records.result != nullptr) {
        WriteRecord(records.result, result);
    }
    if (records.frames != nullptr) {
        WriteRecord(records.frames, AjmSidebandFrames{frames_decoded, 0});
    }
    if (records.stream != nullptr) {
        // Consumed and written bytes are differences: 4096 bytes of input with 1000 left in the
        // span gives 3096.
        WriteRecord(records.stream,
                    AjmSidebandStream{static_cast<std::uint32_t>(job.input.size() - input.size()),
                                      static_cast<std::uint32_t>(output_before - output.BytesLeft()),
                                      total_samples});
    }
    if (records.format != nullptr) {
        WriteRecord(records.format, codec->GetInfo());
    }
    if (records.gapless != nullptr) {
        WriteRecord(records.gapless, gapless.current);
    }
    if (records.codec_info != nullptr) {
        const std::uint32_t size = codec->GetCodecInfoSize();
        // A record that does not fit is left out without setting a result bit. The size must also
        // not exceed the 64-byte scratch array.
        if (size <= records.codec_info_room) {
            std::array<std::uint8_t, 64> info{};
            codec->GetCodecInfo(info.data());
            std::memcpy(records.codec_info, info.data(), size);
        }
    }
}

void ExecuteStatisticsJob(AjmJob& job) {
    auto& records = job.records;
    if (records.result != nullptr) {
        WriteRecord(records.result, AjmSidebandResult{});
    }
    if (records.statistics_engine != nullptr) {
        std::uint32_t intervals = 0;
        if (job.statistics_params) {
            std::memcpy(&intervals, job.statistics_params->data(), sizeof(intervals));
        }
        // The record is 16 bytes, one leading float and up to three interval floats, so a request
        // for 5 is cut to 3. Without parameters only the leading float is written.
        intervals = std::min<std::uint32_t>(intervals, 3);
        WriteRecord(records.statistics_engine, 0.05f);
        for (std::uint32_t i = 0; i < intervals; ++i) {
            WriteRecord(records.statistics_engine + 4 + 4 * i, 0.01f);
        }
    }
    if (records.statistics_memory != nullptr) {
        records.statistics_memory[0] = 1;
        records.statistics_memory[1] = 1;
        WriteRecord(records.statistics_memory + 4, 0.01f);
    }
    if (records.statistics_engine_per_codec != nullptr) {
        // Six 32-bit values fill the 24-byte record exactly, so the array must not grow.
        constexpr std::array<std::uint32_t, 6> figures{4194304, 4194304, 16896, 8192, 8192, 1024};
        WriteRecord(records.statistics_engine_per_codec, figures);
    }
}

} // namespace Libraries::Ajm
