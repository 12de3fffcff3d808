// The packed batch format that games write (by the builder exports or by hand), its parser,
// and the records a job reads from its input control buffer and writes to its output control
// buffer. Everything is little-endian; records in the game's memory may be unaligned, so they
// are placed as byte pointers and written whole.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

namespace Libraries::Ajm {

// Job flag bits that a decoding job interprets.
struct AjmJobFlags {
    static constexpr std::uint64_t CodecInfo = 1ull << 11;
    static constexpr std::uint64_t MultipleFrames = 1ull << 12;
    static constexpr std::uint64_t Reset = 1ull << 13;
    static constexpr std::uint64_t Initialize = 1ull << 14;
    static constexpr std::uint64_t Resample = 1ull << 15;
    static constexpr std::uint64_t Gapless = 1ull << 45;
    static constexpr std::uint64_t Format = 1ull << 46;
    static constexpr std::uint64_t Stream = 1ull << 47;
    // The statistics job's records.
    static constexpr std::uint64_t StatisticsEngine = 1ull << 31;
    static constexpr std::uint64_t StatisticsMemory = 1ull << 30;
    static constexpr std::uint64_t StatisticsEnginePerCodec = 1ull << 15;
};

struct AjmGaplessDecode {
    std::uint32_t total_samples;
    std::uint16_t skip_samples;
    std::uint16_t skipped_samples;
};
static_assert(sizeof(AjmGaplessDecode) == 8);

struct AjmSidebandResult {
    std::uint32_t result;
    std::uint32_t internal_result;
};

struct AjmSidebandStream {
    std::uint32_t input_consumed;
    std::uint32_t output_written;
    std::uint64_t total_decoded_samples;
};
static_assert(sizeof(AjmSidebandStream) == 16);

struct AjmSidebandFormat {
    std::uint32_t num_channels;
    std::uint32_t channel_mask;
    std::uint32_t sampl_freq;
    std::uint32_t sample_encoding;
    std::uint32_t bitrate;
    std::uint32_t reserved;
};
static_assert(sizeof(AjmSidebandFormat) == 24);

struct AjmSidebandFrames {
    std::uint32_t num_frames;
    std::uint32_t reserved;
};

// Record sizes on the wire.
constexpr std::uint32_t AjmResultRecordSize = 8;
constexpr std::uint32_t AjmStatisticsEngineSize = 16;
constexpr std::uint32_t AjmStatisticsMemorySize = 16;
constexpr std::uint32_t AjmStatisticsEnginePerCodecSize = 24;

// Writes a record at a placed position of the game's memory.
template <typename T>
void WriteRecord(std::uint8_t* at, const T& value) {
    std::memcpy(at, &value, sizeof(T));
}

struct AjmOutputBuffer {
    std::uint8_t* data;
    std::size_t size;
};

// A parsed job. Record pointers are null when the record was not requested or does not fit.
struct AjmJob {
    std::uint32_t instance_id = 0;
    std::uint64_t flags = 0;

    std::optional<std::array<std::uint8_t, 8>> initialization_params;
    std::optional<std::uint64_t> resample_params;
    std::optional<std::array<std::uint8_t, 16>> statistics_params;
    std::optional<std::array<std::uint8_t, 24>> format_params;
    std::optional<AjmGaplessDecode> gapless_params;

    std::vector<std::uint8_t> input;
    boost::container::small_vector<AjmOutputBuffer, 8> outputs;

    struct Records {
        std::uint8_t* result = nullptr;
        std::uint8_t* stream = nullptr;
        std::uint8_t* format = nullptr;
        std::uint8_t* statistics_engine = nullptr;
        std::uint8_t* statistics_memory = nullptr;
        std::uint8_t* statistics_engine_per_codec = nullptr;
        std::uint8_t* gapless = nullptr;
        std::uint8_t* frames = nullptr;
        std::uint8_t* codec_info = nullptr;
        // Bytes left in the buffer from `codec_info` on: a codec writes its record only when
        // it fits.
        std::uint32_t codec_info_room = 0;
    } records;
};

// One accepted batch, shared between the batch table, the queue, the worker and a waiter.
struct AjmBatch {
    std::uint32_t id = 0;
    std::atomic<bool> waiting = false;
    std::atomic<bool> canceled = false;
    std::atomic<bool> processed = false;
    std::binary_semaphore finished{0};
    // Claiming by the worker and canceling exclude each other.
    std::mutex claim_mutex;
    boost::container::small_vector<AjmJob, 16> jobs;

    // Parses a whole batch buffer. A malformed one ends the process on the fatal path.
    static std::shared_ptr<AjmBatch> FromBatchBuffer(std::span<const std::uint8_t> buffer);
};

// A job's input copy may not exceed this: anything larger is not a job a game builds.
constexpr std::size_t AjmMaxJobInput = 64u << 20;

AjmJob AjmJobFromBatchBuffer(std::uint32_t instance_id, std::span<const std::uint8_t> body);
AjmJob AjmStatisticsJobFromBatchBuffer(std::uint32_t instance_id,
                                       std::span<const std::uint8_t> body);

} // namespace Libraries::Ajm
