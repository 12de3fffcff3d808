// The vendor kinds behind the upscaler core: FSR 3.1 through the portable FSR3 bridge and DLSS
// through the DLSS unit. The core reaches them through UpscalerDetail::ProgramParts; each
// makes its context for a size pair, records its dispatch of a frame and releases its context.
// Render thread only.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/orvane/upscalers/upscaler.h"

namespace Orvane::UpscalerDlss {

// NGX's performance-quality value for the `upscale_quality` setting.
std::uint32_t PerfQuality(std::uint32_t upscale_quality);
UpscalerDetail::VendorParts::Made Make(vk::Extent2D render, vk::Extent2D output,
                                       vk::CommandPool startup_pool, vk::CommandBuffer startup);
// After the core's input copy: evaluates DLSS into the core's output image.
void Record(vk::CommandBuffer cmd);
void Release();

} // namespace Orvane::UpscalerDlss

namespace Orvane::UpscalerFsr31 {

UpscalerDetail::VendorParts::Made Make(vk::Extent2D render, vk::Extent2D output);
// True when it wrote the picture itself.
bool Record(vk::CommandBuffer cmd, vk::Image target);
void Release();
// A context exists that was made with the replacement accumulate pass.
bool DirectOutput();

} // namespace Orvane::UpscalerFsr31
