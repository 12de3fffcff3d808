// The console's NGS2 sound engine (libSceNgs2): the game builds systems of sampler, submixer,
// reverb, delay and mastering racks in its own memory, controls their voices with chains of
// parameter blocks, and renders one grain at a time into buffers it then hands to audio-out.
// It is registered when the game loads its system module, not at start-up.
#pragma once

#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Ngs2 {

struct Ngs2BufferAllocator;
struct Ngs2BufferInfo;
struct Ngs2RenderBufferInfo;
struct Ngs2SystemOption;

// Handles are addresses of handle records in the game's memory.
using Ngs2HandleAddress = std::uint64_t;

// The exports that do work.
std::int32_t sceNgs2SystemResetOption(Ngs2SystemOption* option);
std::int32_t sceNgs2SystemQueryBufferSize(const Ngs2SystemOption* option,
                                          Ngs2BufferInfo* bufferInfo);
std::int32_t sceNgs2SystemCreate(const Ngs2SystemOption* option, const Ngs2BufferInfo* bufferInfo,
                                 Ngs2HandleAddress* outHandle);
std::int32_t sceNgs2SystemCreateWithAllocator(const Ngs2SystemOption* option,
                                              const Ngs2BufferAllocator* allocator,
                                              Ngs2HandleAddress* outHandle);
std::int32_t sceNgs2SystemDestroy(Ngs2HandleAddress systemHandle, Ngs2BufferInfo* outBufferInfo);
std::int32_t sceNgs2SystemRender(Ngs2HandleAddress systemHandle,
                                 const Ngs2RenderBufferInfo* bufferInfo,
                                 std::uint32_t numBufferInfo);
std::int32_t sceNgs2RackQueryBufferSize(std::uint32_t rackId, const void* option,
                                        Ngs2BufferInfo* bufferInfo);
std::int32_t sceNgs2RackCreate(Ngs2HandleAddress systemHandle, std::uint32_t rackId,
                               const void* option, const Ngs2BufferInfo* bufferInfo,
                               Ngs2HandleAddress* outHandle);
std::int32_t sceNgs2RackCreateWithAllocator(Ngs2HandleAddress systemHandle, std::uint32_t rackId,
                                            const void* option,
                                            const Ngs2BufferAllocator* allocator,
                                            Ngs2HandleAddress* outHandle);
std::int32_t sceNgs2RackDestroy(Ngs2HandleAddress rackHandle, Ngs2BufferInfo* outBufferInfo);
std::int32_t sceNgs2RackGetVoiceHandle(Ngs2HandleAddress rackHandle, std::uint32_t voiceIndex,
                                       Ngs2HandleAddress* outHandle);
std::int32_t sceNgs2VoiceControl(Ngs2HandleAddress voiceHandle, std::uint64_t paramList);
std::int32_t sceNgs2VoiceGetState(Ngs2HandleAddress voiceHandle, void* state,
                                  std::uint64_t stateSize);
std::int32_t sceNgs2ReportRegisterHandler(std::uint32_t reportType, std::uint64_t handler,
                                          std::uint64_t userData);
std::int32_t sceNgs2ReportUnregisterHandler(std::uint64_t reportHandle);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Ngs2
