/*
 * Exports the second decoder library, which takes AVC and HEVC, and its compute queue and picture
 * information calls. The handle a game holds is the VdecDecoder pointer itself; calls that use one
 * look it up in `decoders` before following it. Records are tested for access first, then for
 * size, then for their values, because each test reads what the one before it made readable. Work
 * common with Vdecsw or Videodec is left to the Videodec helpers, which receive `Front` so that
 * they log and answer as this library.
 */
#include "core/libraries/videodec/videodec2.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/videodec/videodec2_impl.h"
#include "core/memory.h"

namespace Libraries::Vdec2 {

namespace {

constexpr const char* LibraryName = "libSceVideodec2";

Videodec::HandleRegistry<VdecDecoder> decoders;

constexpr Videodec::FrontEnd Front{
    Common::Log::Class::Lib_Vdec2, ORBIS_VIDEODEC2_ERROR_ARGUMENT_POINTER,
    ORBIS_VIDEODEC2_ERROR_STRUCT_SIZE, ORBIS_VIDEODEC2_ERROR_DECODER_INSTANCE,
    "Invalid decoder instance"};

using Videodec::Readable;
using Videodec::Writable;

// The two records of the memory query and of creation.
std::int32_t CheckDecoderRecords(const OrbisVideodec2DecoderConfigInfo* config,
                                 const OrbisVideodec2DecoderMemoryInfo* memory) {
    // Both size fields below are read from game memory, so access is settled first; a null record
    // ends here too.
    if (!Readable(config) || !Readable(memory)) {
        return Videodec::RefuseArguments(Front);
    }
    if (config->thisSize != sizeof(OrbisVideodec2DecoderConfigInfo) ||
        memory->thisSize != sizeof(OrbisVideodec2DecoderMemoryInfo)) {
        return Videodec::RefuseStructSize(Front);
    }
    return 0;
}

// Used by the memory query and by creation, so both accept the same codecs. It reads `config`
// directly and must run after CheckDecoderRecords.
std::int32_t CheckCodecType(const OrbisVideodec2DecoderConfigInfo& config) {
    if (config.codecType != ORBIS_VIDEODEC2_CODEC_TYPE_AVC &&
        config.codecType != ORBIS_VIDEODEC2_CODEC_TYPE_HEVC) {
        LOG_ERROR(Lib_Vdec2, "Invalid codec type: {}", config.codecType);
        return ORBIS_VIDEODEC2_ERROR_CODEC_TYPE;
    }
    return 0;
}

} // namespace

std::int32_t sceVideodec2QueryComputeMemoryInfo(OrbisVideodec2ComputeMemoryInfo* memory) {
    LOG_INFO(Lib_Vdec2, "called");
    return Videodec::QueryComputeMemoryInfo(memory, Front);
}

std::int32_t sceVideodec2AllocateComputeQueue(const OrbisVideodec2ComputeConfigInfo* config,
                                              const OrbisVideodec2ComputeMemoryInfo* memory,
                                              void** queue) {
    LOG_WARNING(Lib_Vdec2, "called");
    // The braces fill ComputeQueueAnswers by position: config, pipe id, queue id, memory. All four
    // codes have the same type, so a swapped pair would still compile and give the game the wrong
    // error.
    return Videodec::AllocateComputeQueue(
        config, memory, queue,
        {Front, ORBIS_VIDEODEC2_ERROR_CONFIG_INFO, ORBIS_VIDEODEC2_ERROR_COMPUTE_PIPE_ID,
         ORBIS_VIDEODEC2_ERROR_COMPUTE_QUEUE_ID, ORBIS_VIDEODEC2_ERROR_MEMORY_POINTER});
}

// Nothing is freed: the queue handed out by the allocation is the address of memory the game
// supplied.
std::int32_t sceVideodec2ReleaseComputeQueue(void*) {
    LOG_INFO(Lib_Vdec2, "called");
    return 0;
}

std::int32_t sceVideodec2QueryDecoderMemoryInfo(const OrbisVideodec2DecoderConfigInfo* config,
                                                OrbisVideodec2DecoderMemoryInfo* memory) {
    LOG_INFO(Lib_Vdec2, "called");
    // Only a record that exists but cannot be written is refused here; null goes on to
    // CheckDecoderRecords and gets the same code.
    if (memory != nullptr && !Writable(memory)) {
        return Videodec::RefuseArguments(Front);
    }
    if (const std::int32_t refused = CheckDecoderRecords(config, memory); refused != 0) {
        return refused;
    }
    if (const std::int32_t refused = CheckCodecType(*config); refused != 0) {
        return refused;
    }
    // Depths 1 to 8 pass. This and the priority test belong to the query;
    // sceVideodec2CreateDecoder does not repeat them before it calls VdecDecoder::Create.
    if (config->pipelineDepth < 1 || config->pipelineDepth > 8) {
        LOG_ERROR(Lib_Vdec2, "Invalid decode pipeline depth: {}", config->pipelineDepth);
        return ORBIS_VIDEODEC2_ERROR_PIPELINE_DEPTH;
    }
    // 0xFFFFFFFF passes as a value of its own outside the range. Otherwise both ends are included:
    // 256 and 767 pass, 255 and 768 are refused.
    if (config->threadPriority != 0xFFFFFFFF &&
        (config->threadPriority < 256 || config->threadPriority > 767)) {
        LOG_ERROR(Lib_Vdec2, "Invalid cpu thread priority: {}", config->threadPriority);
        return ORBIS_VIDEODEC2_ERROR_THREAD_PRIORITY;
    }
    // The member pointer tells the shared template which field receives the frame buffer size. For
    // 1920x1080 the rows stay at 1920, already a multiple of 64, and the height becomes 1088: 1920
    // * 1088 * 3 / 2 = 3133440 bytes, and with 16384 of picture information 3149824.
    Videodec::SetDecoderMemory(*memory, &OrbisVideodec2DecoderMemoryInfo::maxFrameBufferSize,
                               *config);
    return 0;
}

std::int32_t sceVideodec2CreateDecoder(const OrbisVideodec2DecoderConfigInfo* config,
                                       const OrbisVideodec2DecoderMemoryInfo* memory,
                                       VdecDecoder** decoder) {
    LOG_INFO(Lib_Vdec2, "called");
    // Comes first so that no decoder is made that could not be handed back to the game.
    if (!Writable(decoder)) {
        return Videodec::RefuseArguments(Front);
    }
    if (const std::int32_t refused = CheckDecoderRecords(config, memory); refused != 0) {
        return refused;
    }
    if (const std::int32_t refused = CheckCodecType(*config); refused != 0) {
        return refused;
    }
    std::unique_ptr<VdecDecoder> made = VdecDecoder::Create(*config);
    // A decoder that cannot be made is asserted on here; the game gets no error code for it.
    ASSERT_MSG(made != nullptr, "Could not open codec");
    *decoder = decoders.Adopt(std::move(made));
    return 0;
}

std::int32_t sceVideodec2DeleteDecoder(VdecDecoder* decoder) {
    LOG_INFO(Lib_Vdec2, "called");
    // The pointer is removed from the registry before the object is deleted. A null or
    // unregistered one is refused without being followed.
    return Videodec::DeleteDecoder(decoders, decoder, Front);
}

std::int32_t sceVideodec2Decode(VdecDecoder* decoder, const OrbisVideodec2InputData* input,
                                OrbisVideodec2FrameBuffer* frame,
                                OrbisVideodec2OutputInfo* output) {
    // Compares the pointer without following it. It runs before the record tests, so a call with
    // both a bad decoder and bad records gets the decoder error.
    if (!decoders.Contains(decoder)) {
        return Videodec::RefuseDecoder(Front);
    }
    // The output info has a test of its own because it comes in a 48-byte and a 56-byte form;
    // Writable would demand the full C++ size even of the shorter one.
    if (!Readable(input) || !Writable(frame) || !Videodec::OutputInfoWritable(output)) {
        return Videodec::RefuseArguments(Front);
    }
    if (input->thisSize != sizeof(OrbisVideodec2InputData) ||
        frame->thisSize != sizeof(OrbisVideodec2FrameBuffer)) {
        return Videodec::RefuseStructSize(Front);
    }
    return decoder->Decode(*input, *frame, *output);
}

std::int32_t sceVideodec2Flush(VdecDecoder* decoder, OrbisVideodec2FrameBuffer* frame,
                               OrbisVideodec2OutputInfo* output) {
    LOG_INFO(Lib_Vdec2, "called");
    if (!decoders.Contains(decoder)) {
        return Videodec::RefuseDecoder(Front);
    }
    if (!Writable(frame) || !Videodec::OutputInfoWritable(output)) {
        return Videodec::RefuseArguments(Front);
    }
    // Both lengths of the output info are valid; the longer one has room for the frame format and
    // the pitch in bytes.
    if (frame->thisSize != sizeof(OrbisVideodec2FrameBuffer) ||
        (output->thisSize != 48 && output->thisSize != 56)) {
        return Videodec::RefuseStructSize(Front);
    }
    return decoder->Flush(*frame, *output);
}

std::int32_t sceVideodec2Reset(VdecDecoder* decoder) {
    LOG_INFO(Lib_Vdec2, "called");
    // The decoder stays registered, so the game goes on using the same handle after a reset.
    return Videodec::ResetDecoder(decoders, decoder, Front);
}

// The last parameter is ignored. The `true` passed on means that a picture record whose size
// cannot be read is refused instead of counting as empty; with a null record nothing is copied.
std::int32_t sceVideodec2GetPictureInfo(const OrbisVideodec2OutputInfo* output,
                                        void* firstPictureInfo, void*) {
    // Any codec but HEVC counts as AVC.
    return Videodec::GetPictureInfo(output, AvcPictureInfoSize, firstPictureInfo, true, Front);
}

std::int32_t sceVideodec2MapDirectMemory(VdecDecoder* decoder,
                                         OrbisVideodec2DirectMemoryInfo* memory) {
    // fmt::ptr prints the addresses alone, so logging before the checks below follows neither
    // pointer.
    LOG_INFO(Lib_Vdec2, "called, decoder={}, mem_info={}", fmt::ptr(decoder), fmt::ptr(memory));
    if (!decoders.Contains(decoder)) {
        return ORBIS_VIDEODEC2_ERROR_DECODER_INSTANCE;
    }
    if (!Readable(memory)) {
        return ORBIS_VIDEODEC2_ERROR_ARGUMENT_POINTER;
    }
    if (memory->thisSize != sizeof(OrbisVideodec2DirectMemoryInfo)) {
        return ORBIS_VIDEODEC2_ERROR_STRUCT_SIZE;
    }
    // A record of the right size still needs a non-zero length and an address; lacking either
    // gives the same memory size error. No value from the record is kept after the call.
    if (memory->length == 0 || memory->address == nullptr) {
        return ORBIS_VIDEODEC2_ERROR_MEMORY_SIZE;
    }
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, LibraryName};
    add("RnDibcGCPKw", sceVideodec2QueryComputeMemoryInfo);
    add("eD+X2SmxUt4", sceVideodec2AllocateComputeQueue);
    add("UvtA3FAiF4Y", sceVideodec2ReleaseComputeQueue);
    // Some functions are registered under several symbol ids: the memory query and creation under
    // two each, the picture information call under three. A change to one of them reaches callers
    // of all its ids.
    add("qqMCwlULR+E", sceVideodec2QueryDecoderMemoryInfo);
    add("krChT8KBUDU", sceVideodec2QueryDecoderMemoryInfo);
    add("CNNRoRYd8XI", sceVideodec2CreateDecoder);
    add("pu4kxXkYz3E", sceVideodec2CreateDecoder);
    add("jwImxXRGSKA", sceVideodec2DeleteDecoder);
    add("852F5+q6+iM", sceVideodec2Decode);
    add("l1hXwscLuCY", sceVideodec2Flush);
    add("wJXikG6QFN8", sceVideodec2Reset);
    add("NtXRa3dRzU0", sceVideodec2GetPictureInfo);
    add("kjrLbcyhEiw", sceVideodec2GetPictureInfo);
    add("7M+1UFqWOAI", sceVideodec2GetPictureInfo);
    add("hIIZXUsMeI8", sceVideodec2MapDirectMemory);
}

} // namespace Libraries::Vdec2
