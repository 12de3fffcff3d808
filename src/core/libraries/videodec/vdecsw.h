// The console's software video decoder library with queues (libSceVdecsw): the game sets access
// units as inputs and frame buffers as outputs, a worker thread per decoder decodes, and each
// side is synchronised on its own.
#pragma once

#include <cstdint>

#include "core/libraries/videodec/compute_queue.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Vdecsw {

// Defined in vdecsw_impl.h. This header passes it by pointer alone, so an incomplete type is
// enough and includers do not pull in the worker thread and its queues.
class VdecDecoder;
using OrbisVdecswComputeMemoryInfo = Videodec::ComputeMemoryInfo;
using OrbisVdecswComputeConfigInfo = Videodec::ComputeConfigInfo;
// The console records from here down are laid out in vdecsw_impl.h, where static asserts pin their
// sizes.
struct OrbisVdecswDecoderConfigInfo;
struct OrbisVdecswDecoderMemoryInfo;
struct OrbisVdecswDecodeInput;
struct OrbisVdecswInputResult;
struct OrbisVdecswFrameBuffer;
struct OrbisVdecswOutputInfo;

// The queue is untyped because Videodec::AllocateComputeQueue stores the caller's own memory
// pointer there as the handle.
std::int32_t sceVdecswAllocateComputeQueue(const OrbisVdecswComputeConfigInfo* config,
                                           const OrbisVdecswComputeMemoryInfo* memory,
                                           void** queue);
std::int32_t sceVdecswCreateDecoder(const OrbisVdecswDecoderConfigInfo* config,
                                    const OrbisVdecswDecoderMemoryInfo* memory,
                                    VdecDecoder** decoder);
std::int32_t sceVdecswDeleteDecoder(VdecDecoder* decoder);
std::int32_t sceVdecswFinalizeDecodeSequence(VdecDecoder* decoder);
// `picture` is untyped because the stored information block differs in size and layout between AVC
// and HEVC.
std::int32_t sceVdecswGetPictureInfo(const OrbisVdecswOutputInfo* output, void* picture);
std::int32_t sceVdecswQueryComputeMemoryInfo(OrbisVdecswComputeMemoryInfo* memory);
std::int32_t sceVdecswQueryDecoderMemoryInfo(const OrbisVdecswDecoderConfigInfo* config,
                                             OrbisVdecswDecoderMemoryInfo* memory);
std::int32_t sceVdecswReleaseComputeQueue(void* queue);
std::int32_t sceVdecswResetDecoder(VdecDecoder* decoder);
std::int32_t sceVdecswSetDecodeInput(VdecDecoder* decoder, const OrbisVdecswDecodeInput* input);
std::int32_t sceVdecswSetDecodeOutput(VdecDecoder* decoder, const OrbisVdecswFrameBuffer* frame);
std::int32_t sceVdecswSyncDecodeInput(VdecDecoder* decoder, OrbisVdecswInputResult* result);
std::int32_t sceVdecswSyncDecodeOutput(VdecDecoder* decoder, OrbisVdecswOutputInfo* output);
// The Try forms match `wait` being false in VdecDecoder::SyncDecodeInput and SyncDecodeOutput,
// which answer ORBIS_VDECSW_ERROR_NOT_YET where the waiting forms would block.
std::int32_t sceVdecswTrySyncDecodeInput(VdecDecoder* decoder, OrbisVdecswInputResult* result);
std::int32_t sceVdecswTrySyncDecodeOutput(VdecDecoder* decoder, OrbisVdecswOutputInfo* output);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Vdecsw
