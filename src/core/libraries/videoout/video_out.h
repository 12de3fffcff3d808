// The console video-out library as the game calls it: thin checks of the game's arguments in
// front of the video-out driver. Only handle 1, the main port, is valid.
#pragma once

#include <cstdint>

#include "core/libraries/videoout/buffer.h"

namespace Core::Loader {
class SymbolsResolver;
}
namespace Libraries::Kernel {
struct OrbisKernelEvent;
}

namespace Libraries::VideoOut {

using Kernel::OrbisKernelEvent;
using OrbisKernelEqueue = std::uint64_t;

std::int32_t sceVideoOutOpen(std::int32_t user_id, std::int32_t bus_type, std::int32_t index,
                             const void* param);
std::int32_t sceVideoOutClose(std::int32_t handle);
std::int32_t sceVideoOutRegisterBuffers(std::int32_t handle, std::int32_t start_index,
                                        const void* const* addresses, std::int32_t count,
                                        const OrbisVideoOutBufferAttribute* attribute);
std::int32_t sceVideoOutUnregisterBuffers(std::int32_t handle, std::int32_t group);
void sceVideoOutSetBufferAttribute(OrbisVideoOutBufferAttribute* attribute,
                                   std::uint32_t pixel_format, std::uint32_t tiling_mode,
                                   std::uint32_t aspect_ratio, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t pitch_in_pixel);
std::int32_t sceVideoOutSubmitChangeBufferAttribute(std::int32_t handle, std::int32_t group,
                                                    const OrbisVideoOutBufferAttribute* attribute);
std::int32_t sceVideoOutSubmitFlip(std::int32_t handle, std::int32_t index, std::int32_t flip_mode,
                                   std::int64_t flip_arg);
std::int32_t sceVideoOutGetFlipStatus(std::int32_t handle, OrbisVideoOutFlipStatus* status);
std::int32_t sceVideoOutIsFlipPending(std::int32_t handle);
std::int32_t sceVideoOutSetFlipRate(std::int32_t handle, std::int32_t rate);
std::int32_t sceVideoOutGetVblankStatus(std::int32_t handle, OrbisVideoOutVblankStatus* status);
std::int32_t sceVideoOutGetResolutionStatus(std::int32_t handle,
                                            OrbisVideoOutResolutionStatus* status);
std::int32_t sceVideoOutWaitVblank(std::int32_t handle);
std::int32_t sceVideoOutGetBufferLabelAddress(std::int32_t handle, std::uint64_t* address);
std::int32_t sceVideoOutAddFlipEvent(OrbisKernelEqueue queue, std::int32_t handle, void* udata);
std::int32_t sceVideoOutAddVblankEvent(OrbisKernelEqueue queue, std::int32_t handle, void* udata);
std::int32_t sceVideoOutDeleteFlipEvent(OrbisKernelEqueue queue, std::int32_t handle);
std::int32_t sceVideoOutDeleteVblankEvent(OrbisKernelEqueue queue, std::int32_t handle);
std::int32_t sceVideoOutGetEventId(const OrbisKernelEvent* event);
std::int32_t sceVideoOutGetEventData(const OrbisKernelEvent* event, std::int64_t* data);
std::int32_t sceVideoOutGetEventCount(const OrbisKernelEvent* event);
std::int32_t sceVideoOutGetDeviceCapabilityInfo(std::int32_t handle, void* info);
std::int32_t sceVideoOutColorSettingsSetGamma(void* settings, float gamma);
std::int32_t sceVideoOutAdjustColor(std::int32_t handle, const void* settings);
void sceVideoOutModeSetAny(void* mode, std::uint32_t size);
std::int32_t sceVideoOutConfigureOutputMode(std::int32_t handle, std::uint32_t reserved,
                                            const void* mode);
std::int32_t sceVideoOutSetWindowModeMargins(std::int32_t handle, std::int32_t top,
                                             std::int32_t bottom);

// Not exported: the graphics driver's flips. An index outside -1..15 is refused, as the
// library's own flip does, since the flip clears the label of the index it showed.
std::int32_t sceVideoOutSubmitEopFlip(std::int32_t handle, std::int32_t index,
                                      std::int32_t flip_mode, std::int64_t flip_arg);

// Makes the driver with the settings' resolution on the current flip pool, then registers the
// library's exports.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::VideoOut
