// The optical-flow and frame-interpolation effects the FSR 3.1.6 context drives: the bridge's own
// interpolation from the game's depth and motion, with a block search where that motion does not
// explain the two pictures, reaching the GPU only through the back end's operation table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/qln_fsr3/fidelityfx_backend.h"

namespace Orvane::PortableFsr3::Effects {

// Each effect's context lives in storage of the caller's, this large.
inline constexpr std::size_t StorageBytes = 1u << 20;

struct OpticalFlowCreate {
    FfxInterface backend;
    std::uint32_t flags;
    std::uint32_t width;
    std::uint32_t height;
};

struct OpticalFlowDispatch {
    VkCommandBuffer commandBuffer;
    FfxResource color;
    FfxResource vectors;
    FfxResource sceneChange;
    bool reset;
    std::uint32_t transferFunction;
    float minLuminance;
    float maxLuminance;
};

std::uint32_t CreateOpticalFlow(void* storage, const OpticalFlowCreate* desc);
// The requests of the two images the optical flow shares: its vectors and its scene change.
std::uint32_t OpticalFlowShared(void* storage, FfxCreateResource out[2]);
std::uint32_t DispatchOpticalFlow(void* storage, const OpticalFlowDispatch* desc);
void DestroyOpticalFlow(void* storage);

struct InterpolationCreate {
    std::uint32_t flags;
    std::uint32_t maxRenderWidth;
    std::uint32_t maxRenderHeight;
    std::uint32_t displayWidth;
    std::uint32_t displayHeight;
    std::uint32_t backBufferFormat;
    std::uint32_t previousSourceFormat;
    FfxInterface backend;
};

struct InterpolationPrepare {
    std::uint32_t flags;
    VkCommandBuffer commandBuffer;
    std::uint32_t renderSize[2];
    float jitter[2];
    float motionVectorScale[2];
    float frameTimeMs;
    float cameraNear;
    float cameraFar;
    float viewSpaceToMeters;
    float cameraFovY;
    FfxResource depth;
    FfxResource motionVectors;
    std::uint64_t frameSerial;
    FfxResource dilatedDepth;
    FfxResource dilatedMotion;
    FfxResource previousDepth;
    float cameraVectors[12];
};

struct InterpolationDispatch {
    std::uint32_t flags;
    VkCommandBuffer commandBuffer;
    std::uint32_t displaySize[2];
    std::uint32_t renderSize[2];
    FfxResource present;
    FfxResource hudless;
    FfxResource output;
    std::uint32_t rect[4];
    FfxResource vectors;
    FfxResource sceneChange;
    std::uint32_t vectorSize[2];
    float vectorScale[2];
    std::uint32_t blockSize;
    float cameraNear;
    float cameraFar;
    float cameraFovY;
    float viewSpaceToMeters;
    float frameTimeMs;
    bool reset;
    std::uint32_t transferFunction;
    float minLuminance;
    float maxLuminance;
    std::uint64_t frameSerial;
    FfxResource dilatedDepth;
    FfxResource dilatedMotion;
    FfxResource previousDepth;
    FfxResource distortion;
};

std::uint32_t CreateInterpolation(void* storage, const InterpolationCreate* desc);
// In the order: reconstructed previous nearest depth, dilated depth, dilated motion vectors.
std::uint32_t InterpolationShared(void* storage, FfxCreateResource out[3]);
std::uint32_t PrepareInterpolation(void* storage, const InterpolationPrepare* desc);
std::uint32_t DispatchInterpolation(void* storage, const InterpolationDispatch* desc);
void DestroyInterpolation(void* storage);

} // namespace Orvane::PortableFsr3::Effects
