// The console's audio codec manager library (libSceAjm): contexts with one worker thread each,
// codec instances (MP3, ATRAC9, AAC) and batches of decoding jobs that the game builds in its
// own memory. Decoding failures of a job land in the job's result record, never in a status.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Ajm {

#include "core/libraries/ajm/ajm_errors.inc"

// Bits of a job's result record.
constexpr std::uint32_t ORBIS_AJM_RESULT_NOT_INITIALIZED = 0x1;
constexpr std::uint32_t ORBIS_AJM_RESULT_INVALID_PARAMETER = 0x4;
// The AAC decoder sets this when the input ends before a whole frame; it then leaves the input
// where it was.
constexpr std::uint32_t ORBIS_AJM_RESULT_PARTIAL_INPUT = 0x8;
constexpr std::uint32_t ORBIS_AJM_RESULT_NOT_ENOUGH_ROOM = 0x10;
// Sets the two top bits together and shares none with the flags above. For a failed AAC frame, the
// decoder's own error goes beside it as the internal result.
constexpr std::uint32_t ORBIS_AJM_RESULT_CODEC_ERROR = 0xC0000000;

// The values are part of the interface: games pass them in, and sceAjmInstanceCodecType reads them
// back out of an instance id, where they have five bits.
enum class AjmCodecType : std::uint32_t {
    Mp3Dec = 0,
    At9Dec = 1,
    M4aacDec = 2,
    Max = 23,
};

// The statistics pseudo-instance: its jobs report fixed codec-manager figures.
constexpr std::uint32_t AJM_INSTANCE_STATISTICS = 0x80000;

// One element of the split builder's buffer lists.
struct AjmBuffer {
    // The game fills these lists in its own memory, so the order and the 64-bit width of both
    // fields are fixed.
    std::uint64_t address;
    std::uint64_t size;
};

// Written into a record the game supplies, so fields may not be added, moved or resized.
struct AjmMp3FrameInfo {
    std::uint64_t frame_size;
    std::uint32_t num_channels;
    std::uint32_t samples_per_channel;
    std::uint32_t bitrate;
    std::uint32_t sample_rate;
    std::uint32_t encoder_delay;
    std::uint32_t num_frames;
    std::uint32_t total_samples;
    std::uint32_t ofl_type;
};
// One 64-bit and eight 32-bit fields make 8 + 32 = 40 bytes without padding. The check catches a
// changed size, but not two swapped fields of equal width.
static_assert(sizeof(AjmMp3FrameInfo) == 40);

// Comes first: the id it stores is the context argument of the calls below that take one.
std::int32_t sceAjmInitialize(std::int64_t reserved, std::uint32_t* out_context);
std::int32_t sceAjmFinalize();
std::int32_t sceAjmModuleRegister(std::uint32_t context, AjmCodecType codec_type,
                                  std::int64_t reserved);
std::int32_t sceAjmModuleUnregister();
// On success out_instance holds the id that the job builders and sceAjmInstanceDestroy take.
std::int32_t sceAjmInstanceCreate(std::uint32_t context, AjmCodecType codec_type,
                                  std::uint64_t flags, std::uint32_t* out_instance);
std::int32_t sceAjmInstanceDestroy(std::uint32_t context, std::uint32_t instance);
std::uint32_t sceAjmInstanceCodecType(std::uint32_t instance);
// The job builders take an instance but no context; a batch is tied to a context only when
// sceAjmBatchStartBuffer gets it.
void* sceAjmBatchJobControlBufferRa(void* buffer, std::uint32_t instance, std::uint64_t flags,
                                    const void* in_control, std::uint32_t in_control_size,
                                    void* out_control, std::uint32_t out_control_size,
                                    void* return_address);
void* sceAjmBatchJobInlineBuffer(void* buffer, const void* data, std::uint64_t size,
                                 void** out_data);
void* sceAjmBatchJobRunBufferRa(void* buffer, std::uint32_t instance, std::uint64_t flags,
                                const void* input, std::uint32_t input_size, void* output,
                                std::uint32_t output_size, void* out_control,
                                std::uint32_t out_control_size, void* return_address);
// Takes lists in place of the single input and output of the plain run job; both counts are
// numbers of AjmBuffer elements, not bytes.
void* sceAjmBatchJobRunSplitBufferRa(void* buffer, std::uint32_t instance, std::uint64_t flags,
                                     const AjmBuffer* inputs, std::uint64_t input_count,
                                     const AjmBuffer* outputs, std::uint64_t output_count,
                                     void* out_control, std::uint32_t out_control_size,
                                     void* return_address);
// The id stored in out_batch is what sceAjmBatchWait and sceAjmBatchCancel expect, together with
// the same context.
std::int32_t sceAjmBatchStartBuffer(std::uint32_t context, const std::uint8_t* batch,
                                    std::uint32_t batch_size, std::int32_t priority,
                                    void* batch_error, std::uint32_t* out_batch);
std::int32_t sceAjmBatchWait(std::uint32_t context, std::uint32_t batch, std::uint32_t timeout,
                             void* batch_error);
std::int32_t sceAjmBatchCancel(std::uint32_t context, std::uint32_t batch);
// Needs neither a context nor an instance, so a game can examine a stream before it sets up a
// decoder.
std::int32_t sceAjmDecMp3ParseFrame(const std::uint8_t* buffer, std::uint32_t stream_size,
                                    std::int32_t parse_tags, AjmMp3FrameInfo* frame);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Ajm
