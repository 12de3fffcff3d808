// A codec instance: one decoder behind the AjmCodec interface, the gapless bookkeeping of its
// stream, and the execution of one parsed job on it. Also the output writer the decoders share.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/ajm/ajm.h"
#include "core/libraries/ajm/ajm_batch.h"

namespace Ffmpeg {
struct Codecs;
}

namespace Libraries::Ajm {

enum class AjmFormatEncoding : std::uint32_t {
    S16 = 0,
    S32 = 1,
    Float = 2,
};

// The flags argument of sceAjmInstanceCreate.
struct AjmInstanceFlags {
    std::uint64_t raw = 0;

    std::uint32_t Channels() const {
        return static_cast<std::uint32_t>((raw >> 3) & 0xF);
    }
    AjmFormatEncoding Format() const {
        return static_cast<AjmFormatEncoding>((raw >> 7) & 0x7);
    }
    bool GaplessLoop() const {
        return (raw & 0x400) != 0;
    }
    std::uint32_t CodecFlags() const {
        return static_cast<std::uint32_t>((raw >> 32) & 0xFFFFFFF);
    }
};

// 0 for channel counts without a defined mask.
std::uint32_t GetChannelMask(std::uint32_t channels);
// Bytes per sample; an unknown format is fatal.
std::uint32_t GetPCMSize(AjmFormatEncoding format);

// What the stream should yield (initial) and what is left of it (current), per channel.
struct AjmInstanceGapless {
    AjmGaplessDecode init{};
    AjmGaplessDecode current{};

    // The stream's total has been delivered.
    bool IsEnd() const {
        return init.total_samples != 0 && current.total_samples == 0;
    }
    void Reset() {
        current = init;
        current.skipped_samples = 0;
    }
};

struct AjmDecoderResult {
    std::uint32_t result = 0;
    std::uint32_t internal_result = 0;
    std::uint32_t frames_decoded = 0;
    std::uint32_t samples_written = 0;
    bool is_reset = false;
};

// The job's output buffers, filled front to back.
class AjmSparseOutput {
public:
    explicit AjmSparseOutput(std::span<const AjmOutputBuffer> buffers);

    // Appends count samples; the number written (all channels together).
    template <typename T>
    std::size_t Write(const T* samples, std::size_t count) {
        std::size_t written_bytes = 0;
        const std::size_t total_bytes = count * sizeof(T);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
        while (written_bytes < total_bytes && current < buffers.size()) {
            AjmOutputBuffer& buffer = buffers[current];
            const std::size_t chunk = std::min(buffer.size, total_bytes - written_bytes);
            std::memcpy(buffer.data, bytes + written_bytes, chunk);
            buffer.data += chunk;
            buffer.size -= chunk;
            written_bytes += chunk;
            if (buffer.size == 0) {
                ++current;
            }
        }
        const std::size_t written = written_bytes / sizeof(T);
        if (written < count) {
            LOG_ERROR(Lib_Ajm, "Could not write {} samples", count - written);
        }
        return written;
    }

    // Appends count samples of `format` from `samples`; the number written.
    std::size_t WriteAs(AjmFormatEncoding format, const void* samples, std::size_t count);

    // Bytes left from the current buffer on.
    std::size_t BytesLeft() const;

private:
    boost::container::small_vector<AjmOutputBuffer, 8> buffers;
    std::size_t current = 0;
};

class AjmCodec {
public:
    virtual ~AjmCodec() = default;

    virtual void Initialize(const void* parameters, std::uint32_t size) = 0;
    virtual void Reset() = 0;
    virtual void GetCodecInfo(void* record) const = 0;
    virtual std::uint32_t GetCodecInfoSize() const = 0;
    virtual AjmSidebandFormat GetInfo() const = 0;
    virtual std::uint32_t GetMinimumInputSize() const = 0;
    virtual std::uint32_t GetNextFrameSize(const AjmInstanceGapless& gapless) const = 0;
    // `input` is advanced over the bytes the decoder consumed.
    virtual AjmDecoderResult ProcessData(std::span<const std::uint8_t>& input,
                                         AjmSparseOutput& output,
                                         AjmInstanceGapless& gapless) = 0;
};

class AjmInstance {
public:
    // Whether a decoder exists for the codec type; each one is FFmpeg's.
    static bool Decodes(AjmCodecType codec_type);
    // Null for a codec type without a decoder.
    static std::unique_ptr<AjmInstance> Create(AjmCodecType codec_type, AjmInstanceFlags flags,
                                               const Ffmpeg::Codecs& ff);

    AjmInstance(AjmInstanceFlags flags, std::unique_ptr<AjmCodec> codec);

    void ExecuteJob(AjmJob& job);

    const AjmInstanceGapless& Gapless() const {
        return gapless;
    }

private:
    AjmInstanceFlags flags;
    std::array<std::uint8_t, 24> format_params{};
    AjmInstanceGapless gapless;
    std::uint64_t resample_params = 0;
    std::uint32_t total_samples = 0;
    std::unique_ptr<AjmCodec> codec;
};

// Fills the records of a job for the statistics pseudo-instance.
void ExecuteStatisticsJob(AjmJob& job);

} // namespace Libraries::Ajm
