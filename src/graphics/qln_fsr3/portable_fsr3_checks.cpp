/*
 * Validates the descriptions handed to the upscaler and frame interpolation entry points, and
 * translates effect and Vulkan results into the project's own codes. Each public check first
 * confirms that the context description is whole, then that the dispatch or prepare description
 * is, and only then reads the remaining fields. Failures are ORed into a 64-bit mask, so one call
 * can report several problems, and 0 means that no check failed. The helpers in the unnamed
 * namespace hold the rules that several checks share. No state is kept between calls, so the
 * context is examined again every time.
 */
#include <cmath>

#include "graphics/qln_fsr3/portable_fsr3.h"

namespace Orvane::PortableFsr3 {

namespace {

// The float nearest to pi: a view angle at or above it is no view.
constexpr float Pi = 3.1415927f;

// Held as plain integers so that they can be ORed into one mask and compared with the usage field
// of a resource.
constexpr std::uint32_t UsageTransferSource = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
constexpr std::uint32_t UsageSampled = VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr std::uint32_t UsageStorage = VK_IMAGE_USAGE_STORAGE_BIT;

// The smallest size a resource may have; larger ones pass.
struct Extent {
    std::uint32_t width;
    std::uint32_t height;
};

// The rule every resource with a required size and usage follows.
std::uint64_t CheckResource(const Resource& r, Extent least, std::uint32_t usage) {
    // Returns at once, because a structure that is too short may not hold the fields read below.
    if (r.size < sizeof(Resource)) {
        return FlagStructSize;
    }
    std::uint64_t flags = 0;
    if (r.image == 0) {
        flags |= FlagNullHandle;
    }
    if (r.format == 0) {
        flags |= FlagResourceFormat;
    }
    // Zero is tested separately because the required extent may itself be 0, and 0 < 0 would let
    // an empty image through. Each axis counts alone: for a required 1920x1080, a 1920x1072 image
    // fails.
    if (r.width == 0 || r.height == 0 || r.width < least.width || r.height < least.height) {
        flags |= FlagResourceSize;
    }
    // All requested usage bits must be present, not just one. With transfer source (1) and sampled
    // (4) requested, an image that has only sampled gives 4 & 5 = 4, which is not 5, and is
    // flagged.
    if ((r.usage & usage) != usage || r.mipLevels == 0 || r.arrayLayers != 1 || r.aspect == 0 ||
        r.state >= StateCount) {
        flags |= FlagResourceUsage;
    }
    return flags;
}

// Comparisons are written so that a NaN never sets anything but the finiteness flag.
std::uint64_t Finite(std::initializer_list<float> values) {
    // Infinities are caught as well as NaN. An infinity can also trip a range test in the caller,
    // while a NaN fails every ordered comparison.
    for (const float v : values) {
        if (!std::isfinite(v)) {
            return FlagNonFinite;
        }
    }
    return 0;
}

std::uint64_t CheckFrameTime(float ms) {
    // Zero is rejected along with negative times. A NaN yields FlagNonFinite alone; negative
    // infinity yields both flags.
    return Finite({ms}) | (ms <= 0.0f ? std::uint64_t{FlagFrameTime} : 0);
}

std::uint64_t CheckCamera(std::uint32_t context_flags, float near, float far, float fov_y,
                          float meters) {
    std::uint64_t flags = Finite({near, far, fov_y, meters});
    // ContextInfiniteFar drops only the ordering test between near and far; near must still be
    // above 0.
    const bool far_needed = (context_flags & ContextInfiniteFar) == 0;
    if (meters <= 0.0f || fov_y <= 0.0f || fov_y >= Pi || near <= 0.0f ||
        (far_needed && near >= far)) {
        flags |= FlagCamera;
    }
    return flags;
}

std::uint64_t CheckLuminance(float least, float most, std::uint32_t transfer) {
    std::uint64_t flags = Finite({least, most});
    // Equal bounds are an empty range and are rejected, but a minimum of exactly 0 is allowed.
    // Transfer values 0 to 2 are accepted.
    if (least < 0.0f || least >= most || transfer > 2) {
        flags |= FlagLuminance;
    }
    return flags;
}

// The caller passes the flag for an oversized extent, so render and output sizes share this code
// yet report differently. Both flags can be set at once: 0x3000 against a maximum of 3840x2160 is
// both empty and too tall.
std::uint64_t CheckSize(std::uint32_t width, std::uint32_t height, std::uint32_t max_width,
                        std::uint32_t max_height, std::uint64_t too_big) {
    std::uint64_t flags = 0;
    if (width == 0 || height == 0) {
        flags |= FlagZeroExtent;
    }
    if (width > max_width || height > max_height) {
        flags |= too_big;
    }
    return flags;
}

// A template because both context descriptions use the same four field names without sharing a
// type here.
template <typename Desc>
std::uint64_t CheckSizes(const Desc& d) {
    std::uint64_t flags = 0;
    if (d.maxRenderWidth == 0 || d.maxRenderHeight == 0 || d.maxOutputWidth == 0 ||
        d.maxOutputHeight == 0) {
        flags |= FlagZeroExtent;
    }
    // Compared per axis, not by area: a 1920x1080 render maximum with a 1280x1440 output maximum
    // fails on width. Equal sizes pass.
    if (d.maxRenderWidth > d.maxOutputWidth || d.maxRenderHeight > d.maxOutputHeight) {
        flags |= FlagOutputSize;
    }
    return flags;
}

} // namespace

// Expects a single flag. A mask with several flags set matches no case and gives "unknown", so
// split it before calling. The returned strings are literals and must not be freed.
const char* ValidationFlagName(std::uint64_t flag) {
    switch (flag) {
    case FlagNone:
        return "none";
    case FlagStructSize:
        return "struct size";
    case FlagNullHandle:
        return "null handle";
    case FlagZeroExtent:
        return "zero extent";
    case FlagRenderSize:
        return "render size exceeds maximum";
    case FlagOutputSize:
        return "output size exceeds maximum";
    case FlagResourceSize:
        return "resource too small";
    case FlagResourceFormat:
        return "resource format undefined";
    case FlagResourceUsage:
        return "resource usage";
    case FlagNonFinite:
        return "non-finite value";
    case FlagFrameTime:
        return "frame time";
    case FlagPreExposure:
        return "pre-exposure";
    case FlagSharpness:
        return "sharpness";
    case FlagCamera:
        return "camera";
    case FlagRectangle:
        return "interpolation rectangle";
    case FlagLuminance:
        return "luminance range";
    default:
        return "unknown";
    }
}

// Only 0 counts as success; a code without its own case becomes EffectFailed.
std::int32_t MapEffectResult(std::uint32_t code) {
    switch (code) {
    case 0:
        return Ok;
    case 0x80000000u:
    case 0x8000000Cu:
        return NullArgument;
    case 0x80000002u:
    case 0x80000009u:
    case 0x8000000Au:
    case 0x8000000Bu:
        return Invalid;
    case 0x80000007u:
    case 0x8000000Eu:
        return OutOfMemory;
    default:
        return EffectFailed;
    }
}

std::int32_t MapVulkanResult(VkResult result) {
    switch (result) {
    case VK_SUCCESS:
        return Ok;
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
        return OutOfMemory;
    case VK_ERROR_FEATURE_NOT_PRESENT:
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
        return Unsupported;
    // Success codes other than VK_SUCCESS, such as VK_INCOMPLETE, also land here and are reported
    // as failures.
    default:
        return VulkanFailed;
    }
}

std::uint64_t CheckUpscalerContext(const UpscalerContextDesc* desc) {
    // The null test must come first, since the size is read through the pointer. A size larger
    // than expected is accepted.
    if (desc == nullptr || desc->size < sizeof(UpscalerContextDesc)) {
        return FlagStructSize;
    }
    return CheckSizes(*desc);
}

std::uint64_t CheckInterpolationContext(const InterpolationContextDesc* desc) {
    if (desc == nullptr || desc->size < sizeof(InterpolationContextDesc)) {
        return FlagStructSize;
    }
    std::uint64_t flags = CheckSizes(*desc);
    if (desc->sourceFormat == 0 || desc->outputFormat == 0) {
        flags |= FlagResourceFormat;
    }
    return flags;
}

std::uint64_t CheckUpscalerDispatch(const UpscalerContextDesc* context,
                                    const UpscaleDispatchDesc* desc) {
    // Problems in the context itself stay in the mask and are returned with those of the dispatch.
    std::uint64_t flags = CheckUpscalerContext(context);
    // Without a whole context description there are no maximum sizes to check against.
    if ((flags & FlagStructSize) != 0 || desc == nullptr || desc->size < sizeof(*desc)) {
        return flags | FlagStructSize;
    }
    const UpscaleDispatchDesc& d = *desc;
    if (d.commandBuffer == 0) {
        flags |= FlagNullHandle;
    }
    const Extent render{d.renderWidth, d.renderHeight};
    const Extent output{d.outputWidth, d.outputHeight};
    flags |= CheckResource(d.color, render, UsageSampled);
    flags |= CheckResource(d.depth, render, UsageSampled);
    flags |= CheckResource(d.motionVectors, render, UsageSampled);
    // An image of 0 means that this optional input is absent, so none of its other fields are
    // checked. The required inputs above report FlagNullHandle instead.
    if (d.exposure.image != 0) {
        // Exposure is not tied to the render size; one texel is enough.
        flags |= CheckResource(d.exposure, {1, 1}, UsageSampled);
    }
    if (d.reactive.image != 0) {
        flags |= CheckResource(d.reactive, render, UsageSampled);
    }
    if (d.transparencyAndComposition.image != 0) {
        flags |= CheckResource(d.transparencyAndComposition, render, UsageSampled);
    }
    flags |= CheckResource(d.output, output, UsageStorage);
    // Jitter and motion vector scale may be negative or zero, so only finiteness is tested.
    flags |= Finite({d.jitterX, d.jitterY, d.motionVectorScaleX, d.motionVectorScaleY});
    flags |= CheckSize(d.renderWidth, d.renderHeight, context->maxRenderWidth,
                       context->maxRenderHeight, FlagRenderSize);
    flags |= CheckSize(d.outputWidth, d.outputHeight, context->maxOutputWidth,
                       context->maxOutputHeight, FlagOutputSize);
    flags |= CheckFrameTime(d.frameTimeMs);
    flags |= Finite({d.preExposure}) | (d.preExposure <= 0.0f ? std::uint64_t{FlagPreExposure} : 0);
    flags |=
        CheckCamera(context->flags, d.cameraNear, d.cameraFar, d.cameraFovY, d.viewSpaceToMeters);
    flags |= Finite({d.sharpness});
    // Both ends of the range, 0 and 1, are valid.
    if (d.sharpness < 0.0f || d.sharpness > 1.0f) {
        flags |= FlagSharpness;
    }
    return flags;
}

std::uint64_t CheckInterpolationPrepare(const InterpolationContextDesc* context,
                                        const InterpolationPrepareDesc* desc) {
    std::uint64_t flags = CheckInterpolationContext(context);
    // Returning here also protects the reads through context below, because a null context has
    // already set FlagStructSize.
    if ((flags & FlagStructSize) != 0 || desc == nullptr || desc->size < sizeof(*desc)) {
        return flags | FlagStructSize;
    }
    const InterpolationPrepareDesc& d = *desc;
    if (d.commandBuffer == 0) {
        flags |= FlagNullHandle;
    }
    const Extent render{d.renderWidth, d.renderHeight};
    flags |= CheckResource(d.depth, render, UsageSampled);
    flags |= CheckResource(d.motionVectors, render, UsageSampled);
    flags |= CheckSize(d.renderWidth, d.renderHeight, context->maxRenderWidth,
                       context->maxRenderHeight, FlagRenderSize);
    flags |= Finite({d.jitterX, d.jitterY, d.motionVectorScaleX, d.motionVectorScaleY});
    flags |= CheckFrameTime(d.frameTimeMs);
    flags |=
        CheckCamera(context->flags, d.cameraNear, d.cameraFar, d.cameraFovY, d.viewSpaceToMeters);
    flags |= CheckLuminance(d.minLuminance, d.maxLuminance, d.transferFunction);
    return flags;
}

std::uint64_t CheckInterpolationDispatch(const InterpolationContextDesc* context,
                                         const InterpolationDispatchDesc* desc) {
    std::uint64_t flags = CheckInterpolationContext(context);
    if ((flags & FlagStructSize) != 0 || desc == nullptr || desc->size < sizeof(*desc)) {
        return flags | FlagStructSize;
    }
    const InterpolationDispatchDesc& d = *desc;
    if (d.commandBuffer == 0) {
        flags |= FlagNullHandle;
    }
    const Extent output{d.outputWidth, d.outputHeight};
    // The presented image stands in when no separate hudless image is given. Only the chosen one
    // is checked, so FlagNullHandle results when both are 0.
    const Resource& hudless = d.hudlessColor.image != 0 ? d.hudlessColor : d.presentColor;
    flags |= CheckResource(hudless, output, UsageTransferSource | UsageSampled);
    if (d.distortionField.image != 0) {
        flags |= CheckResource(d.distortionField, output, UsageSampled);
    }
    flags |= CheckResource(d.output, output, UsageSampled | UsageStorage);
    flags |= CheckSize(d.outputWidth, d.outputHeight, context->maxOutputWidth,
                       context->maxOutputHeight, FlagOutputSize);
    // In 64 bits: a corner past the edge must not wrap back inside.
    const std::int64_t right = std::int64_t{d.rectX} + d.rectWidth;
    const std::int64_t bottom = std::int64_t{d.rectY} + d.rectHeight;
    // The right and bottom edges are exclusive: with an output width of 1920, rectX 1000 and
    // rectWidth 920 end at 1920 and pass, while a width of 921 fails. The sign tests are needed
    // too, since a negative origin could still give an end inside the output.
    if (d.rectX < 0 || d.rectY < 0 || d.rectWidth <= 0 || d.rectHeight <= 0 ||
        right > std::int64_t{d.outputWidth} || bottom > std::int64_t{d.outputHeight}) {
        flags |= FlagRectangle;
    }
    flags |= CheckFrameTime(d.frameTimeMs);
    flags |=
        CheckCamera(context->flags, d.cameraNear, d.cameraFar, d.cameraFovY, d.viewSpaceToMeters);
    flags |= CheckLuminance(d.minLuminance, d.maxLuminance, d.transferFunction);
    return flags;
}

} // namespace Orvane::PortableFsr3
