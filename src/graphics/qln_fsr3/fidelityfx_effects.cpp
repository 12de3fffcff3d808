// The effects behind the FSR 3.1.6 context. Each keeps its pipeline and a picture of the last
// frame (the optical flow its colour input, the interpolation its HUD-less source) in an image
// of its own, and records its passes as jobs of the back end.
#include "graphics/qln_fsr3/fidelityfx_effects.h"

#include <cstring>
#include <new>

#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/portable_fsr3_gpu.h"

namespace Orvane::PortableFsr3::Effects {

namespace {

constexpr std::uint32_t GroupSize = 8;
using Gpu::FlowConstants;
using Gpu::InterpolateConstants;
constexpr std::uint32_t FlowBlock = 8;
// The one pass of each effect, by its number in the effect's own table.
constexpr std::uint32_t FlowPass = 4;
constexpr std::uint32_t InterpolatePass = 6;

struct Flow {
    FfxInterface backend;
    std::uint32_t effect;
    std::uint32_t width;
    std::uint32_t height;
    FfxPipelineState pipeline;
    std::uint32_t previous;
    std::uint32_t previousFormat;
};

struct Interpolation {
    FfxInterface backend;
    std::uint32_t effect;
    InterpolationCreate desc;
    FfxPipelineState pipeline;
    std::uint32_t previous;
    bool preparedReset;
};

static_assert(sizeof(Flow) <= StorageBytes && sizeof(Interpolation) <= StorageBytes);

std::uint32_t MakePipeline(FfxInterface& backend, std::uint32_t effect, const ShaderBlob& blob,
                           const wchar_t* name, FfxPipelineState* out) {
    const FfxShaderModule module{blob.code, blob.bytes};
    const FfxPipelineDesc desc{name, 0};
    return backend.createPipeline(&backend, &module, &desc, effect, out);
}

std::uint32_t Texture(FfxInterface& backend, std::uint32_t effect, std::uint32_t format,
                      std::uint32_t width, std::uint32_t height, std::uint32_t usage,
                      const wchar_t* name, std::uint32_t* handle) {
    FfxCreateResource request{};
    request.heapType = 0;
    request.description = {FfxTexture2D, format, width, height, 1, 1, 0, usage};
    request.initialState = FfxComputeRead;
    request.name = name;
    request.initialData.kind = FfxInitNone;
    return backend.createResource(&backend, &request, effect, handle);
}

FfxCreateResource SharedRequest(std::uint32_t format, std::uint32_t width, std::uint32_t height,
                                const wchar_t* name) {
    FfxCreateResource request{};
    request.description = {FfxTexture2D, format, width, height, 1, 1, 0, FfxUsageUav};
    request.initialState = FfxUnorderedAccess;
    request.name = name;
    request.initialData.kind = FfxInitNone;
    return request;
}

std::uint32_t Register(FfxInterface& backend, std::uint32_t effect, const FfxResource& resource,
                       std::uint32_t* handle) {
    return backend.registerResource(&backend, &resource, effect, handle);
}

FfxGpuJob Barrier(std::uint32_t handle) {
    FfxGpuJob job{};
    job.kind = JobBarrier;
    job.barrier = {handle, 1, 0};
    return job;
}

FfxGpuJob Copy(std::uint32_t from, std::uint32_t to) {
    FfxGpuJob job{};
    job.kind = JobCopy;
    job.copy = {from, 0, to, 0, 0};
    return job;
}

// Queues the jobs in order, records them and hands the caller's images back.
std::uint32_t Run(FfxInterface& backend, std::uint32_t effect, VkCommandBuffer cmd,
                  const FfxGpuJob* jobs, std::size_t count) {
    std::uint32_t result = FfxOk;
    for (std::size_t i = 0; i < count && result == FfxOk; ++i) {
        result = backend.scheduleJob(&backend, &jobs[i]);
    }
    if (result == FfxOk) {
        result = backend.executeJobs(&backend, cmd, effect);
    }
    const std::uint32_t returned = backend.unregisterResources(&backend, cmd, effect);
    return result != FfxOk ? result : returned;
}

} // namespace

std::uint32_t CreateOpticalFlow(void* storage, const OpticalFlowCreate* desc) {
    if (storage == nullptr || desc == nullptr || desc->backend.createPipeline == nullptr) {
        return FfxInvalidPointer;
    }
    if (desc->width == 0 || desc->height == 0) {
        return FfxInvalidArgument;
    }
    auto* f = new (storage) Flow{};
    f->backend = desc->backend;
    f->width = desc->width;
    f->height = desc->height;
    std::uint32_t result = f->backend.createContext(&f->backend, &f->effect);
    ShaderBlob blob{};
    if (result == FfxOk) {
        result = GetOpticalFlowBlob(FlowPass, 0, &blob);
    }
    if (result == FfxOk) {
        result = MakePipeline(f->backend, f->effect, blob, L"OF-COMPUTE", &f->pipeline);
    }
    if (result != FfxOk) {
        DestroyOpticalFlow(storage);
    }
    return result;
}

std::uint32_t OpticalFlowShared(void* storage, FfxCreateResource out[2]) {
    if (storage == nullptr || out == nullptr) {
        return FfxInvalidPointer;
    }
    const auto& f = *static_cast<Flow*>(storage);
    out[0] = SharedRequest(20, (f.width + FlowBlock - 1) / FlowBlock,
                           (f.height + FlowBlock - 1) / FlowBlock, L"OF-VECTORS");
    out[1] = SharedRequest(8, 3, 1, L"OF-SCENE-CHANGE");
    return FfxOk;
}

std::uint32_t DispatchOpticalFlow(void* storage, const OpticalFlowDispatch* desc) {
    if (storage == nullptr || desc == nullptr || desc->commandBuffer == VK_NULL_HANDLE) {
        return FfxInvalidPointer;
    }
    auto& f = *static_cast<Flow*>(storage);
    FfxInterface& b = f.backend;
    // The last frame's picture is kept in the colour's own format.
    const std::uint32_t format = desc->color.description.format;
    if (f.previous == 0 || f.previousFormat != format) {
        if (f.previous != 0) {
            b.destroyResource(&b, f.previous, f.effect);
            f.previous = 0;
        }
        if (const std::uint32_t made =
                Texture(b, f.effect, format, f.width, f.height, 0, L"OF-PREVIOUS", &f.previous);
            made != FfxOk) {
            return made;
        }
        f.previousFormat = format;
    }
    std::uint32_t color = 0, vectors = 0, scene = 0;
    std::uint32_t result = Register(b, f.effect, desc->color, &color);
    if (result == FfxOk) {
        result = Register(b, f.effect, desc->vectors, &vectors);
    }
    if (result == FfxOk) {
        result = Register(b, f.effect, desc->sceneChange, &scene);
    }
    const auto blocks_x = static_cast<std::int32_t>((f.width + FlowBlock - 1) / FlowBlock);
    const auto blocks_y = static_cast<std::int32_t>((f.height + FlowBlock - 1) / FlowBlock);
    const FlowConstants constants{
        {static_cast<std::int32_t>(f.width), static_cast<std::int32_t>(f.height)},
        {blocks_x, blocks_y},
        desc->reset ? 1u : 0u,
        {}};
    FfxConstantBuffer staged{};
    if (result == FfxOk) {
        result = b.stageConstants(&b, &constants, sizeof(constants), &staged);
    }
    if (result != FfxOk) {
        b.unregisterResources(&b, desc->commandBuffer, f.effect);
        return result;
    }
    FfxGpuJob jobs[5]{};
    // The last frame's interpolation may still read the vectors and counts.
    jobs[0] = Barrier(vectors);
    jobs[1].kind = JobClear;
    jobs[1].clear = {scene, {0, 0, 0, 0}};
    jobs[2].kind = JobCompute;
    FfxComputeJob& c = jobs[2].compute;
    c.pipeline = &f.pipeline;
    c.groups[0] = (static_cast<std::uint32_t>(blocks_x) + GroupSize - 1) / GroupSize;
    c.groups[1] = (static_cast<std::uint32_t>(blocks_y) + GroupSize - 1) / GroupSize;
    c.groups[2] = 1;
    c.constantCount = 1;
    c.constants[0] = staged;
    c.textureCount = 2;
    c.textures[0] = color;
    c.textures[1] = f.previous;
    c.uavTextureCount = 2;
    c.uavTextures[0] = {vectors, 0};
    c.uavTextures[1] = {scene, 0};
    jobs[3] = Barrier(vectors);
    jobs[4] = Copy(color, f.previous);
    return Run(b, f.effect, desc->commandBuffer, jobs, 5);
}

void DestroyOpticalFlow(void* storage) {
    if (storage == nullptr) {
        return;
    }
    auto* f = static_cast<Flow*>(storage);
    if (f->pipeline.pipeline != nullptr) {
        f->backend.destroyPipeline(&f->backend, &f->pipeline, f->effect);
    }
    if (f->previous != 0) {
        f->backend.destroyResource(&f->backend, f->previous, f->effect);
    }
    if (f->backend.destroyContext != nullptr) {
        f->backend.destroyContext(&f->backend, f->effect);
    }
    f->~Flow();
}

std::uint32_t CreateInterpolation(void* storage, const InterpolationCreate* desc) {
    if (storage == nullptr || desc == nullptr || desc->backend.createPipeline == nullptr) {
        return FfxInvalidPointer;
    }
    if (desc->displayWidth == 0 || desc->displayHeight == 0 || desc->maxRenderWidth == 0 ||
        desc->maxRenderHeight == 0) {
        return FfxInvalidArgument;
    }
    auto* i = new (storage) Interpolation{};
    i->backend = desc->backend;
    i->desc = *desc;
    std::uint32_t result = i->backend.createContext(&i->backend, &i->effect);
    ShaderBlob blob{};
    if (result == FfxOk) {
        result = GetInterpolationBlob(InterpolatePass, 1, &blob);
    }
    if (result == FfxOk) {
        result = MakePipeline(i->backend, i->effect, blob, L"FI-INTERPOLATE", &i->pipeline);
    }
    if (result == FfxOk) {
        result = Texture(i->backend, i->effect, desc->previousSourceFormat, desc->displayWidth,
                         desc->displayHeight, 0, L"FI-PREVIOUS-SOURCE", &i->previous);
    }
    // Queued now, recorded with the first frame: the history starts black.
    FfxGpuJob clear{};
    clear.kind = JobClear;
    clear.clear = {i->previous, {0, 0, 0, 0}};
    if (result == FfxOk) {
        result = i->backend.scheduleJob(&i->backend, &clear);
    }
    if (result != FfxOk) {
        DestroyInterpolation(storage);
    }
    return result;
}

std::uint32_t InterpolationShared(void* storage, FfxCreateResource out[3]) {
    if (storage == nullptr || out == nullptr) {
        return FfxInvalidPointer;
    }
    const InterpolationCreate& d = static_cast<Interpolation*>(storage)->desc;
    out[0] = SharedRequest(8, d.maxRenderWidth, d.maxRenderHeight, L"FI-PREVIOUS-NEAREST-DEPTH");
    out[1] = SharedRequest(28, d.maxRenderWidth, d.maxRenderHeight, L"FI-DILATED-DEPTH");
    out[2] = SharedRequest(18, d.maxRenderWidth, d.maxRenderHeight, L"FI-DILATED-MOTION");
    return FfxOk;
}

std::uint32_t PrepareInterpolation(void* storage, const InterpolationPrepare* desc) {
    if (storage == nullptr || desc == nullptr || desc->commandBuffer == VK_NULL_HANDLE) {
        return FfxInvalidPointer;
    }
    // The blend works from the pictures alone; depth and motion are taken and not read.
    static_cast<Interpolation*>(storage)->preparedReset = false;
    return FfxOk;
}

std::uint32_t DispatchInterpolation(void* storage, const InterpolationDispatch* desc) {
    if (storage == nullptr || desc == nullptr || desc->commandBuffer == VK_NULL_HANDLE) {
        return FfxInvalidPointer;
    }
    auto& i = *static_cast<Interpolation*>(storage);
    FfxInterface& b = i.backend;
    const std::uint32_t* rect = desc->rect;
    if (rect[2] == 0 || rect[3] == 0 || rect[0] + rect[2] > i.desc.displayWidth ||
        rect[1] + rect[3] > i.desc.displayHeight) {
        return FfxInvalidArgument;
    }
    std::uint32_t present = 0, hudless = 0, output = 0, vectors = 0, scene = 0;
    std::uint32_t result = Register(b, i.effect, desc->present, &present);
    if (result == FfxOk) {
        result = desc->hudless.resource != nullptr ? Register(b, i.effect, desc->hudless, &hudless)
                                                   : (hudless = present, FfxOk);
    }
    if (result == FfxOk) {
        result = Register(b, i.effect, desc->output, &output);
    }
    if (result == FfxOk) {
        result = Register(b, i.effect, desc->vectors, &vectors);
    }
    if (result == FfxOk) {
        result = Register(b, i.effect, desc->sceneChange, &scene);
    }
    const InterpolateConstants constants{
        {static_cast<std::int32_t>(desc->displaySize[0]),
         static_cast<std::int32_t>(desc->displaySize[1])},
        {static_cast<std::int32_t>(rect[0]), static_cast<std::int32_t>(rect[1])},
        {static_cast<std::int32_t>(rect[0] + rect[2]),
         static_cast<std::int32_t>(rect[1] + rect[3])},
        desc->reset || i.preparedReset ? 1u : 0u,
        0};
    FfxConstantBuffer staged{};
    if (result == FfxOk) {
        result = b.stageConstants(&b, &constants, sizeof(constants), &staged);
    }
    if (result != FfxOk) {
        b.unregisterResources(&b, desc->commandBuffer, i.effect);
        return result;
    }
    FfxGpuJob jobs[3]{};
    // The optical flow's vectors and counts are written by then.
    jobs[0] = Barrier(vectors);
    jobs[1].kind = JobCompute;
    FfxComputeJob& c = jobs[1].compute;
    c.pipeline = &i.pipeline;
    c.groups[0] = (rect[2] + GroupSize - 1) / GroupSize;
    c.groups[1] = (rect[3] + GroupSize - 1) / GroupSize;
    c.groups[2] = 1;
    c.constantCount = 1;
    c.constants[0] = staged;
    c.textureCount = 3;
    c.textures[0] = present;
    c.textures[1] = hudless;
    c.textures[2] = i.previous;
    c.uavTextureCount = 3;
    c.uavTextures[0] = {vectors, 0};
    c.uavTextures[1] = {scene, 0};
    c.uavTextures[2] = {output, 0};
    jobs[2] = Copy(hudless, i.previous);
    return Run(b, i.effect, desc->commandBuffer, jobs, 3);
}

void DestroyInterpolation(void* storage) {
    if (storage == nullptr) {
        return;
    }
    auto* i = static_cast<Interpolation*>(storage);
    if (i->pipeline.pipeline != nullptr) {
        i->backend.destroyPipeline(&i->backend, &i->pipeline, i->effect);
    }
    if (i->previous != 0) {
        i->backend.destroyResource(&i->backend, i->previous, i->effect);
    }
    if (i->backend.destroyContext != nullptr) {
        i->backend.destroyContext(&i->backend, i->effect);
    }
    i->~Interpolation();
}

} // namespace Orvane::PortableFsr3::Effects
