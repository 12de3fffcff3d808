/*
 * Encodes AJM jobs into a batch buffer and decodes such a buffer back into AjmJob objects. Each
 * sceAjmBatchJob function writes one top-level chunk and returns the address just past it, where
 * the next call can continue. AjmBatch::FromBatchBuffer walks those chunks and hands each job body
 * to one of two parsers, which share WalkJob to gather buffers and flags and then slice the
 * control buffers into records. Input bytes and parameters are copied into the job, while outputs
 * and result records remain pointers into memory named by the batch, which must stay valid as long
 * as the job uses it.
 */
#include "core/libraries/ajm/ajm_batch.h"

#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/unaligned.h"
#include "core/libraries/ajm/ajm.h"

namespace Libraries::Ajm {

namespace {

// The values are part of the buffer format, held in the low six bits of a header word, so they
// cannot be renumbered freely.
enum class Chunk : std::uint32_t {
    Job = 0,
    InputBuffer = 1,
    InputControlBuffer = 2,
    ControlFlags = 3,
    RunFlags = 4,
    ReturnAddress = 6,
    InlineBuffer = 7,
    OutputBuffer = 17,
    OutputControlBuffer = 18,
};

constexpr std::uint32_t HeaderSize = 8;
constexpr std::uint32_t AddressChunkSize = 16;
constexpr std::uint32_t KindMask = 0x3F;
constexpr std::uint32_t PayloadMask = 0xFFFFF;
// Bits 26-31, above the 6 bits of kind and the 20 bits of payload; ReadHeader ignores them.
constexpr std::uint32_t KeptBits = 0xFC000000;

// The meaning depends on the kind. A job has its instance in payload and its body length in size,
// an address chunk has the length of the buffer it points to in size, and a flags chunk splits its
// flags over both.
struct Header {
    Chunk kind;
    std::uint32_t payload;
    std::uint32_t size;
};

// A word of 0xC1 splits into kind 1 and payload 3. The copies through memcpy put no alignment
// demand on the buffer.
Header ReadHeader(const std::uint8_t* at) {
    std::uint32_t word = 0;
    std::uint32_t size = 0;
    std::memcpy(&word, at, 4);
    std::memcpy(&size, at + 4, 4);
    return {static_cast<Chunk>(word & KindMask), (word >> 6) & PayloadMask, size};
}

std::uint64_t ReadAddress(const std::uint8_t* chunk) {
    return Common::Load<std::uint64_t>(chunk + HeaderSize);
}

// Writes kind, payload and size; bits 26-31 of the header word stay as the buffer had them.
std::uint8_t* WriteHeader(std::uint8_t* at, Chunk kind, std::uint32_t payload,
                          std::uint32_t size) {
    std::uint32_t word = 0;
    std::memcpy(&word, at, 4);
    word = (word & KeptBits) | static_cast<std::uint32_t>(kind) | ((payload & PayloadMask) << 6);
    std::memcpy(at, &word, 4);
    std::memcpy(at + 4, &size, 4);
    return at + HeaderSize;
}

// Writes 16 bytes, a header and a 64-bit address, and returns the position after them so that
// writers can be chained.
std::uint8_t* WriteAddressChunk(std::uint8_t* at, Chunk kind, std::uint32_t size,
                                const void* address) {
    at = WriteHeader(at, kind, 0, size);
    const auto value = reinterpret_cast<std::uint64_t>(address);
    std::memcpy(at, &value, 8);
    return at + 8;
}

// Bits 32-51 of the flags go to the payload and bits 0-31 to the size; WalkJob joins them again.
// Flags of 0x600000000001 become payload 0x6000 and size 1. Bits 52-63 have no place in the chunk.
std::uint8_t* WriteFlagsChunk(std::uint8_t* at, Chunk kind, std::uint64_t flags) {
    return WriteHeader(at, kind, static_cast<std::uint32_t>(flags >> 32) & PayloadMask,
                       static_cast<std::uint32_t>(flags));
}

// The job header goes first; its size is filled in once the body is written.
template <typename Body>
void* WriteJob(void* buffer, std::uint32_t instance, void* return_address, Body&& body) {
    auto* const job = static_cast<std::uint8_t*>(buffer);
    std::uint8_t* at = job + HeaderSize;
    if (return_address != nullptr) {
        at = WriteAddressChunk(at, Chunk::ReturnAddress, 0, return_address);
    }
    at = body(at);
    // The size leaves out the job header itself, as FromBatchBuffer expects. A control job with a
    // return address has a body of 16 + 16 + 8 + 16 = 56 bytes and ends 64 bytes after its start.
    WriteHeader(job, Chunk::Job, instance, static_cast<std::uint32_t>(at - job - HeaderSize));
    return at;
}

// Copies one record of an input control buffer when its flag is set and it lies inside.
template <std::size_t N>
bool TakeParameters(std::span<const std::uint8_t> control, std::size_t& offset, bool wanted,
                    std::array<std::uint8_t, N>& out) {
    // A record that is not taken leaves offset alone, so the next wanted one is read from the same
    // place.
    if (!wanted || offset + N > control.size()) {
        return false;
    }
    std::memcpy(out.data(), control.data() + offset, N);
    offset += N;
    return true;
}

// Places one record of an output control buffer when its flag is set and it lies inside,
// and clears it.
std::uint8_t* PlaceRecord(std::span<std::uint8_t> control, std::size_t& offset, bool wanted,
                          std::size_t size) {
    if (!wanted || offset + size > control.size()) {
        return nullptr;
    }
    std::uint8_t* const at = control.data() + offset;
    std::memset(at, 0, size);
    offset += size;
    return at;
}

// The parts of a job body that both walks collect.
struct Walked {
    // Optional, so that a flags chunk holding zero differs from having none.
    std::optional<std::uint64_t> flags;
    std::span<const std::uint8_t> input_control;
    std::span<std::uint8_t> output_control;
};

// Walks the chunks of a job body. `statistics` narrows the valid kinds to those of the
// statistics pseudo-instance.
Walked WalkJob(std::span<const std::uint8_t> body, bool statistics, AjmJob& job) {
    // Buffers are appended to the job in chunk order, while flags and control buffers are returned
    // for the caller to interpret. The kinds themselves may come in any order.
    Walked walked;
    std::size_t at = 0;
    while (at < body.size()) {
        ASSERT_MSG(body.size() - at >= HeaderSize, "Malformed batch: chunk past the end of its job");
        const Header header = ReadHeader(body.data() + at);
        const std::uint8_t* const chunk = body.data() + at;
        switch (header.kind) {
        case Chunk::ControlFlags:
        case Chunk::RunFlags:
            if (statistics && header.kind == Chunk::RunFlags) {
                UNREACHABLE_MSG("Unknown chunk: {}", static_cast<std::uint32_t>(header.kind));
            }
            ASSERT_MSG(!walked.flags, "Only one instance of job flags is allowed per job");
            walked.flags = (static_cast<std::uint64_t>(header.payload) << 32) | header.size;
            // A flags chunk is a bare header, so it is finished here, before the code that expects
            // an address.
            at += HeaderSize;
            continue;
        case Chunk::InputBuffer:
        case Chunk::InputControlBuffer:
        case Chunk::ReturnAddress:
        case Chunk::OutputBuffer:
        case Chunk::OutputControlBuffer:
            break;
        default:
            UNREACHABLE_MSG("Unknown chunk: {}", static_cast<std::uint32_t>(header.kind));
        }
        if (statistics &&
            (header.kind == Chunk::InputBuffer || header.kind == Chunk::OutputBuffer)) {
            UNREACHABLE_MSG("Unknown chunk: {}", static_cast<std::uint32_t>(header.kind));
        }
        ASSERT_MSG(body.size() - at >= AddressChunkSize,
                   "Malformed batch: chunk past the end of its job");
        const std::uint64_t address = ReadAddress(chunk);
        at += AddressChunkSize;
        switch (header.kind) {
        case Chunk::InputBuffer: {
            // The limit applies to the sum of all input chunks. The subtraction cannot wrap,
            // because this check precedes each insertion and so keeps the collected size within
            // the limit.
            ASSERT_MSG(header.size <= AjmMaxJobInput - job.input.size(),
                       "Malformed batch: job input of more than {} bytes", AjmMaxJobInput);
            const auto* const data = reinterpret_cast<const std::uint8_t*>(address);
            if (data != nullptr && header.size != 0) {
                // Input chunks are joined into one contiguous run, so a frame may straddle two
                // buffers.
                job.input.insert(job.input.end(), data, data + header.size);
            }
            break;
        }
        case Chunk::InputControlBuffer:
            // An empty control buffer is passed over before the duplicate check, so it does not
            // count as the one allowed.
            if (address == 0 || header.size == 0) {
                break;
            }
            ASSERT_MSG(walked.input_control.empty(),
                       "Only one instance of input control buffer is allowed per job");
            walked.input_control = {reinterpret_cast<const std::uint8_t*>(address), header.size};
            break;
        case Chunk::OutputBuffer:
            if (address != 0 && header.size != 0) {
                job.outputs.push_back({reinterpret_cast<std::uint8_t*>(address), header.size});
            }
            break;
        case Chunk::OutputControlBuffer:
            if (address == 0 || header.size == 0) {
                break;
            }
            ASSERT_MSG(walked.output_control.empty(),
                       "Only one instance of output control buffer is allowed per job");
            walked.output_control = {reinterpret_cast<std::uint8_t*>(address), header.size};
            break;
        default:
            break;
        }
    }
    // Both callers dereference the flags without a test and rely on this.
    ASSERT(walked.flags.has_value());
    return walked;
}

} // namespace

// Builds a codec job from its body. The flags tell which records the control buffers hold, and the
// sequence of calls below fixes their order, so rearranging the calls would change the format.
AjmJob AjmJobFromBatchBuffer(std::uint32_t instance_id, std::span<const std::uint8_t> body) {
    AjmJob job;
    job.instance_id = instance_id;
    const Walked walked = WalkJob(body, false, job);
    job.flags = *walked.flags;
    const auto has = [&](std::uint64_t bit) { return (job.flags & bit) != 0; };

    if (!walked.input_control.empty()) {
        std::size_t offset = 0;
        std::array<std::uint8_t, 24> format{};
        // With only Format and Initialize set, the format occupies bytes 0-23 and the
        // initialization parameters bytes 24-31. Gapless and Resample, when set, lie between them
        // in that order.
        if (TakeParameters(walked.input_control, offset, has(AjmJobFlags::Format), format)) {
            job.format_params = format;
        }
        std::array<std::uint8_t, 8> eight{};
        if (TakeParameters(walked.input_control, offset, has(AjmJobFlags::Gapless), eight)) {
            AjmGaplessDecode gapless{};
            std::memcpy(&gapless, eight.data(), sizeof(gapless));
            job.gapless_params = gapless;
        }
        if (TakeParameters(walked.input_control, offset, has(AjmJobFlags::Resample), eight)) {
            std::uint64_t resample = 0;
            std::memcpy(&resample, eight.data(), sizeof(resample));
            job.resample_params = resample;
        }
        if (TakeParameters(walked.input_control, offset, has(AjmJobFlags::Initialize), eight)) {
            job.initialization_params = eight;
        }
    }

    // Without room for the result record the job has nowhere to report: it still runs.
    if (walked.output_control.size() >= AjmResultRecordSize) {
        const std::span<std::uint8_t> control = walked.output_control;
        std::size_t offset = 0;
        auto& records = job.records;
        // The result record depends on no flag and comes first; the size check above guarantees
        // that it fits.
        records.result = PlaceRecord(control, offset, true, AjmResultRecordSize);
        records.stream =
            PlaceRecord(control, offset, has(AjmJobFlags::Stream), sizeof(AjmSidebandStream));
        records.format =
            PlaceRecord(control, offset, has(AjmJobFlags::Format), sizeof(AjmSidebandFormat));
        records.gapless =
            PlaceRecord(control, offset, has(AjmJobFlags::Gapless), sizeof(AjmGaplessDecode));
        records.frames = PlaceRecord(control, offset, has(AjmJobFlags::MultipleFrames),
                                     sizeof(AjmSidebandFrames));
        // The codec record comes last and may use all that is left, since its length depends on
        // the codec. Its start and room are passed on, and unlike the other records it is not
        // cleared here.
        if (has(AjmJobFlags::CodecInfo) && offset < control.size()) {
            records.codec_info = control.data() + offset;
            records.codec_info_room = static_cast<std::uint32_t>(control.size() - offset);
        }
    }
    return job;
}

// Counterpart of AjmJobFromBatchBuffer for the statistics pseudo-instance, whose jobs have their
// own records and no audio buffers.
AjmJob AjmStatisticsJobFromBatchBuffer(std::uint32_t instance_id,
                                       std::span<const std::uint8_t> body) {
    AjmJob job;
    job.instance_id = instance_id;
    const Walked walked = WalkJob(body, true, job);
    job.flags = *walked.flags;
    const auto has = [&](std::uint64_t bit) { return (job.flags & bit) != 0; };

    if (!walked.input_control.empty()) {
        std::size_t offset = 0;
        std::array<std::uint8_t, 16> params{};
        if (TakeParameters(walked.input_control, offset, has(AjmJobFlags::StatisticsEngine),
                           params)) {
            job.statistics_params = params;
        }
    }
    if (walked.output_control.size() >= AjmResultRecordSize) {
        const std::span<std::uint8_t> control = walked.output_control;
        std::size_t offset = 0;
        auto& records = job.records;
        records.result = PlaceRecord(control, offset, true, AjmResultRecordSize);
        // The statistics records follow the result in this order. A pointer is null if its flag is
        // clear or the record does not fit, and the records after it then move up.
        records.statistics_engine = PlaceRecord(
            control, offset, has(AjmJobFlags::StatisticsEngine), AjmStatisticsEngineSize);
        records.statistics_memory = PlaceRecord(
            control, offset, has(AjmJobFlags::StatisticsMemory), AjmStatisticsMemorySize);
        records.statistics_engine_per_codec =
            PlaceRecord(control, offset, has(AjmJobFlags::StatisticsEnginePerCodec),
                        AjmStatisticsEnginePerCodecSize);
    }
    return job;
}

std::shared_ptr<AjmBatch> AjmBatch::FromBatchBuffer(std::span<const std::uint8_t> buffer) {
    auto batch = std::make_shared<AjmBatch>();
    std::size_t at = 0;
    while (at < buffer.size()) {
        ASSERT_MSG(buffer.size() - at >= HeaderSize,
                   "Malformed batch: chunk past the end of the batch");
        const Header header = ReadHeader(buffer.data() + at);
        at += HeaderSize;
        ASSERT_MSG(header.size <= buffer.size() - at,
                   "Malformed batch: chunk of {} bytes past the end of the batch", header.size);
        const std::span<const std::uint8_t> body = buffer.subspan(at, header.size);
        at += header.size;
        // Inline data is reached through addresses held in other chunks, so the walk steps over
        // it.
        if (header.kind == Chunk::InlineBuffer) {
            continue;
        }
        ASSERT(header.kind == Chunk::Job);
        // For a job the payload is the instance it is addressed to, and this decides which chunks
        // and records are valid in the body.
        if (header.payload == AJM_INSTANCE_STATISTICS) {
            batch->jobs.push_back(AjmStatisticsJobFromBatchBuffer(header.payload, body));
        } else {
            batch->jobs.push_back(AjmJobFromBatchBuffer(header.payload, body));
        }
    }
    return batch;
}

// Writes a job that carries no audio. No capacity is passed in, so the caller must provide the
// room: 48 bytes, or 64 with a return address.
void* sceAjmBatchJobControlBufferRa(void* buffer, std::uint32_t instance, std::uint64_t flags,
                                    const void* in_control, std::uint32_t in_control_size,
                                    void* out_control, std::uint32_t out_control_size,
                                    void* return_address) {
    LOG_TRACE(Lib_Ajm, "called instance = {:#x}, flags = {:#x}", instance, flags);
    // Bits outside the mask are dropped without an error, and the statistics pseudo-instance keeps
    // a different set from the codec instances.
    const std::uint64_t mask =
        instance == AJM_INSTANCE_STATISTICS ? 0xC0018007ull : 0x60000000E7FFull;
    return WriteJob(buffer, instance, return_address, [&](std::uint8_t* at) {
        at = WriteAddressChunk(at, Chunk::InputControlBuffer, in_control_size, in_control);
        at = WriteFlagsChunk(at, Chunk::ControlFlags, flags & mask);
        return WriteAddressChunk(at, Chunk::OutputControlBuffer, out_control_size, out_control);
    });
}

// Writes a job with one input and one output buffer. It takes 8 + 16 + 8 + 16 + 16 = 64 bytes, or
// 80 with a return address.
void* sceAjmBatchJobRunBufferRa(void* buffer, std::uint32_t instance, std::uint64_t flags,
                                const void* input, std::uint32_t input_size, void* output,
                                std::uint32_t output_size, void* out_control,
                                std::uint32_t out_control_size, void* return_address) {
    LOG_TRACE(Lib_Ajm, "called instance = {:#x}, flags = {:#x}", instance, flags);
    return WriteJob(buffer, instance, return_address, [&](std::uint8_t* at) {
        at = WriteAddressChunk(at, Chunk::InputBuffer, input_size, input);
        // The set kept here differs from that of control jobs: bit 13 passes the codec mask there
        // but not this one, and bit 11 the reverse.
        at = WriteFlagsChunk(at, Chunk::RunFlags, flags & 0xE00000001FFFull);
        at = WriteAddressChunk(at, Chunk::OutputBuffer, output_size, output);
        return WriteAddressChunk(at, Chunk::OutputControlBuffer, out_control_size, out_control);
    });
}

// Does the work of sceAjmBatchJobRunBufferRa for lists of buffers: each entry becomes its own
// chunk, and a count of zero writes none. Three inputs and two outputs give a body of 48 + 8 + 32
// + 16 = 104 bytes, plus 16 for a return address.
void* sceAjmBatchJobRunSplitBufferRa(void* buffer, std::uint32_t instance, std::uint64_t flags,
                                     const AjmBuffer* inputs, std::uint64_t input_count,
                                     const AjmBuffer* outputs, std::uint64_t output_count,
                                     void* out_control, std::uint32_t out_control_size,
                                     void* return_address) {
    LOG_TRACE(Lib_Ajm, "called instance = {:#x}, flags = {:#x}, inputs = {}, outputs = {}",
              instance, flags, input_count, output_count);
    return WriteJob(buffer, instance, return_address, [&](std::uint8_t* at) {
        for (std::uint64_t i = 0; i < input_count; ++i) {
            at = WriteAddressChunk(at, Chunk::InputBuffer, static_cast<std::uint32_t>(inputs[i].size),
                                   reinterpret_cast<const void*>(inputs[i].address));
        }
        at = WriteFlagsChunk(at, Chunk::RunFlags, flags & 0xE00000001FFFull);
        for (std::uint64_t i = 0; i < output_count; ++i) {
            at = WriteAddressChunk(at, Chunk::OutputBuffer,
                                   static_cast<std::uint32_t>(outputs[i].size),
                                   reinterpret_cast<const void*>(outputs[i].address));
        }
        return WriteAddressChunk(at, Chunk::OutputControlBuffer, out_control_size, out_control);
    });
}

// Copies data into the batch itself, so the source need not outlive the call. out_data, if given,
// receives the address of the copy, to be used as a buffer address in a job.
void* sceAjmBatchJobInlineBuffer(void* buffer, const void* data, std::uint64_t size,
                                 void** out_data) {
    LOG_TRACE(Lib_Ajm, "called size = {}", size);
    // Rounds up to a multiple of eight, so 13 becomes 16 and 16 stays 16. The header holds the
    // rounded size, which makes the walk resume exactly at the returned address. Padding bytes
    // keep their previous contents.
    const std::uint64_t rounded = (size + 7) & ~std::uint64_t{7};
    auto* const at = WriteHeader(static_cast<std::uint8_t*>(buffer), Chunk::InlineBuffer, 0,
                                 static_cast<std::uint32_t>(rounded));
    std::memcpy(at, data, size);
    if (out_data != nullptr) {
        *out_data = at;
    }
    return at + rounded;
}

} // namespace Libraries::Ajm
