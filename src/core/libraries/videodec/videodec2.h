// The console's second video decoder library (libSceVideodec2): H.264 and HEVC access units
// decoded synchronously on the calling thread, each picture written in NV12 into the game's
// frame buffer, followed by a picture-info record the game reads back.
#pragma once

#include <cstdint>

#include "core/libraries/videodec/compute_queue.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Videodec {
struct AccessUnitInput;
} // namespace Libraries::Videodec

namespace Libraries::Vdec2 {

// Callers hold this as an opaque handle; the class is defined in videodec2_impl.h.
class VdecDecoder;
using OrbisVideodec2ComputeMemoryInfo = Videodec::ComputeMemoryInfo;
using OrbisVideodec2ComputeConfigInfo = Videodec::ComputeConfigInfo;
using OrbisVideodec2InputData = Videodec::AccessUnitInput;
struct OrbisVideodec2DecoderConfigInfo;
struct OrbisVideodec2DecoderMemoryInfo;
struct OrbisVideodec2FrameBuffer;
struct OrbisVideodec2OutputInfo;
struct OrbisVideodec2DirectMemoryInfo;

std::int32_t sceVideodec2QueryComputeMemoryInfo(OrbisVideodec2ComputeMemoryInfo* memory);
std::int32_t sceVideodec2AllocateComputeQueue(const OrbisVideodec2ComputeConfigInfo* config,
                                              const OrbisVideodec2ComputeMemoryInfo* memory,
                                              void** queue);
std::int32_t sceVideodec2ReleaseComputeQueue(void* queue);
std::int32_t sceVideodec2QueryDecoderMemoryInfo(const OrbisVideodec2DecoderConfigInfo* config,
                                                OrbisVideodec2DecoderMemoryInfo* memory);
// The memory record is const here but writable in the query above: sizes travel out of the query
// and come back in with the create call.
std::int32_t sceVideodec2CreateDecoder(const OrbisVideodec2DecoderConfigInfo* config,
                                       const OrbisVideodec2DecoderMemoryInfo* memory,
                                       VdecDecoder** decoder);
std::int32_t sceVideodec2DeleteDecoder(VdecDecoder* decoder);
// A zero return is no promise of a picture: VdecDecoder::Decode also returns 0, with isValid at 0,
// while the codec still holds pictures back. Test isValid before using the output.
std::int32_t sceVideodec2Decode(VdecDecoder* decoder, const OrbisVideodec2InputData* input,
                                OrbisVideodec2FrameBuffer* frame, OrbisVideodec2OutputInfo* output);
// VdecDecoder::Flush hands out at most one picture a call, so emptying a decoder takes repeated
// calls until isValid comes back 0.
std::int32_t sceVideodec2Flush(VdecDecoder* decoder, OrbisVideodec2FrameBuffer* frame,
                               OrbisVideodec2OutputInfo* output);
// VdecDecoder::Reset frees pictures that were decoded but not yet delivered; flush first when they
// are still wanted.
std::int32_t sceVideodec2Reset(VdecDecoder* decoder);
// Both picture-info pointers are untyped, as the record's size differs between AVC and HEVC.
std::int32_t sceVideodec2GetPictureInfo(const OrbisVideodec2OutputInfo* output,
                                        void* firstPictureInfo, void* secondPictureInfo);
std::int32_t sceVideodec2MapDirectMemory(VdecDecoder* decoder,
                                         OrbisVideodec2DirectMemoryInfo* memory);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Vdec2
