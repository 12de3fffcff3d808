// The effects behind the FSR 3.1.6 context, recording their passes as jobs of the back end. The
// interpolation runs the bridge's own passes, as the 3.1.4 context does: its prepare scatters the
// game's depth and motion into the fields of where each surface was and is halfway, and its
// dispatch takes the quarter-size luma of the new picture, searches the blocks the game's motion
// does not explain and blends the picture halfway; it keeps the last HUD-less picture and its
// quarter-size luma in images of its own. The optical flow only clears the frame's counts; its
// vectors are the interpolation's block search.
#include "graphics/qln_fsr3/fidelityfx_effects.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <span>

#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/portable_fsr3_gpu.h"

namespace Orvane::PortableFsr3::Effects {

namespace {

// The pixels one workgroup covers along each axis. It has to agree with the group size the shaders
// were built with: a larger number here would dispatch too few groups and leave the right and
// bottom edges unprocessed.
constexpr std::uint32_t GroupSize = 8;
using Gpu::InterpolationBlocks;
using Gpu::InterpolationConstants;
using Gpu::InterpolationQuarters;
// The passes by their numbers in the effects' own tables: the optical flow's luma and search
// rows, the interpolation's prepare, vectors and blend rows.
constexpr std::uint32_t FlowSearchPass = 4;
constexpr std::uint32_t FlowLumaPass = 0;
// FlowLumaPass is 0 as well. The two numbers index different tables, so a pass number means
// nothing without knowing which table it belongs to; the `flow` flag in CreateInterpolation's rows
// records that.
constexpr std::uint32_t PreparePass = 0;
constexpr std::uint32_t VectorsPass = 3;
constexpr std::uint32_t BlendPass = 6;

// The size is kept because OpticalFlowShared works out the vectors image from it after creation.
// The table is a copy, so the caller's need not outlive the call.
struct Flow {
    FfxInterface backend;
    std::uint32_t effect;
    std::uint32_t width;
    std::uint32_t height;
    FfxPipelineState pipeline;
};

// The order has to match `rows` in CreateInterpolation, where row k fills pipeline k. FiPipelines
// comes last so that it gives the count.
enum InterpolationPipeline : std::size_t {
    FiPrepare,
    FiVectors,
    FiLuma,
    FiSearch,
    FiBlend,
    FiPipelines,
};

// State passes from call to call here: the prepare stores the render size and motion scale that
// the dispatch builds its constants from, and fills the halfway fields the dispatch reads. A
// dispatch without its prepare would work from the values of an earlier frame, or from zeros.
struct Interpolation {
    FfxInterface backend;
    std::uint32_t effect;
    InterpolationCreate desc;
    FfxPipelineState pipelines[FiPipelines];
    // Holds the last HUD-less picture at display size. The dispatch reads it in two passes and
    // replaces it with its last job.
    std::uint32_t previous;
    // The halfway field's nearness and vectors, and the quarter-size luma written in turns.
    std::uint32_t halfwayDepth;
    std::uint32_t halfwayMotion;
    std::uint32_t quarter[2];
    // Index of the quarter-size image the next dispatch writes; the other one holds the luma of
    // the frame before. The value is 0 or 1.
    std::uint32_t turn;
    std::uint32_t renderSize[2];
    float motionScale[2];
};

static_assert(sizeof(Flow) <= StorageBytes && sizeof(Interpolation) <= StorageBytes);

// A new effect in `storage` on the back end, with its context asked for; the back end's answer.
template <typename Effect>
std::uint32_t Begin(void* storage, const FfxInterface& backend, Effect*& out) {
    // The braces zero all members, so each handle and pipeline starts as not made, which the
    // destroy functions depend on after a creation that stopped halfway. Placement new also needs
    // the caller's storage to be aligned for the type.
    out = new (storage) Effect{};
    out->backend = backend;
    return out->backend.createContext(&out->backend, &out->effect);
}

// The effect's pipelines that were made, given back to the back end.
template <typename Effect>
void DestroyPipelines(Effect& e, std::span<FfxPipelineState> pipelines) {
    for (FfxPipelineState& pipeline : pipelines) {
        if (pipeline.pipeline != nullptr) {
            e.backend.destroyPipeline(&e.backend, &pipeline, e.effect);
        }
    }
}

// The effect's context given back, and the object ended.
template <typename Effect>
void End(Effect& e) {
    if (e.backend.destroyContext != nullptr) {
        e.backend.destroyContext(&e.backend, e.effect);
    }
    // The storage belongs to the caller, so the destructor is called directly and nothing is
    // freed. The effect must not be used after this, but the storage can hold a new one.
    e.~Effect();
}

std::uint32_t MakePipeline(FfxInterface& backend, std::uint32_t effect, const ShaderBlob& blob,
                           const wchar_t* name, FfxPipelineState* out) {
    const FfxShaderModule module{blob.code, blob.bytes};
    const FfxPipelineDesc desc{name, 0};
    return backend.createPipeline(&backend, &module, &desc, effect, out);
}

// `format` is an effect surface format, not a VkFormat; SurfaceToVulkan translates between the
// two. The image has one mip and no initial data, so its content is undefined until a job writes
// it.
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

// Only describes an image. The caller makes it and passes it back with each dispatch as an
// FfxResource, which is registered for that one call. Unlike the effects' own textures, these
// start in the unordered-access state.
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

// Holds a reference, so it must not outlive the descriptor the resource sits in. The lists are
// built inside the call that uses them, which keeps that true.
struct Registration {
    const FfxResource& resource;
    std::uint32_t* handle;
};

// Registers the resources in turn up to the first refusal, whose result it gives.
std::uint32_t RegisterAll(FfxInterface& backend, std::uint32_t effect,
                          std::initializer_list<Registration> resources) {
    for (const Registration& r : resources) {
        if (const std::uint32_t result = Register(backend, effect, r.resource, r.handle);
            result != FfxOk) {
            // The resources registered before the refusal stay registered and the later handles
            // stay zero, so the caller has to unregister before it returns.
            return result;
        }
    }
    return FfxOk;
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
    // The first refusal ends the loop, and then nothing is recorded by this call.
    for (std::size_t i = 0; i < count && result == FfxOk; ++i) {
        result = backend.scheduleJob(&backend, &jobs[i]);
    }
    if (result == FfxOk) {
        result = backend.executeJobs(&backend, cmd, effect);
    }
    // Runs after a failure too, since the caller's images were registered before Run was called
    // and would otherwise stay registered.
    const std::uint32_t returned = backend.unregisterResources(&backend, cmd, effect);
    // The earliest failure wins; the result of unregistering counts only when all before it went
    // well.
    return result != FfxOk ? result : returned;
}

} // namespace

std::uint32_t CreateOpticalFlow(void* storage, const OpticalFlowCreate* desc) {
    // Of the table's entries createPipeline alone is tested, as the sign that the table has been
    // filled at all.
    if (storage == nullptr || desc == nullptr || desc->backend.createPipeline == nullptr) {
        return FfxInvalidPointer;
    }
    if (desc->width == 0 || desc->height == 0) {
        return FfxInvalidArgument;
    }
    Flow* f = nullptr;
    // Begin constructs the object before it asks for the context, so `f` is valid even when the
    // result is a failure, and the one cleanup path below can use it.
    std::uint32_t result = Begin(storage, desc->backend, f);
    f->width = desc->width;
    f->height = desc->height;
    ShaderBlob blob{};
    // Each step runs only while the result is still FfxOk, so the code returned is that of the
    // first step to fail.
    if (result == FfxOk) {
        result = GetOpticalFlowBlob(FlowSearchPass, 0, &blob);
    }
    if (result == FfxOk) {
        result = MakePipeline(f->backend, f->effect, blob, L"OF-COMPUTE", &f->pipeline);
    }
    if (result != FfxOk) {
        DestroyOpticalFlow(storage);
    }
    return result;
}

// The vectors image has one texel for each search block of the picture, by the same
// InterpolationBlocks the search's group counts come from, so the two stay in step. The
// scene-change image is a row of three texels whatever the picture size.
std::uint32_t OpticalFlowShared(void* storage, FfxCreateResource out[2]) {
    if (storage == nullptr || out == nullptr) {
        return FfxInvalidPointer;
    }
    const auto& f = *static_cast<Flow*>(storage);
    out[0] = SharedRequest(20, InterpolationBlocks(f.width), InterpolationBlocks(f.height),
                           L"OF-VECTORS");
    out[1] = SharedRequest(8, 3, 1, L"OF-SCENE-CHANGE");
    return FfxOk;
}

std::uint32_t DispatchOpticalFlow(void* storage, const OpticalFlowDispatch* desc) {
    if (storage == nullptr || desc == nullptr || desc->commandBuffer == VK_NULL_HANDLE) {
        return FfxInvalidPointer;
    }
    auto& f = *static_cast<Flow*>(storage);
    FfxInterface& b = f.backend;
    std::uint32_t vectors = 0, scene = 0;
    const std::uint32_t result =
        RegisterAll(b, f.effect, {{desc->vectors, &vectors}, {desc->sceneChange, &scene}});
    if (result != FfxOk) {
        // Run, which normally unregisters, is not reached on this path, so whatever was registered
        // before the refusal is released here.
        b.unregisterResources(&b, desc->commandBuffer, f.effect);
        return result;
    }
    // The frame's counts start from nothing, after the last frame's interpolation read them.
    FfxGpuJob jobs[2]{};
    jobs[0] = Barrier(scene);
    jobs[1].kind = JobClear;
    jobs[1].clear = {scene, {0, 0, 0, 0}};
    return Run(b, f.effect, desc->commandBuffer, jobs, 2);
}

void DestroyOpticalFlow(void* storage) {
    if (storage == nullptr) {
        return;
    }
    auto& f = *static_cast<Flow*>(storage);
    // The pipelines go first, because giving them back needs the table and effect number that End
    // is about to destroy.
    DestroyPipelines(f, {&f.pipeline, 1});
    End(f);
}

// Makes five pipelines, then five images, and queues one clear. A failure at any point skips the
// remaining steps and goes to the single cleanup at the end, which tells what was made by the
// handles that are not zero.
std::uint32_t CreateInterpolation(void* storage, const InterpolationCreate* desc) {
    if (storage == nullptr || desc == nullptr || desc->backend.createPipeline == nullptr) {
        return FfxInvalidPointer;
    }
    if (desc->displayWidth == 0 || desc->displayHeight == 0 || desc->maxRenderWidth == 0 ||
        desc->maxRenderHeight == 0) {
        return FfxInvalidArgument;
    }
    Interpolation* i = nullptr;
    std::uint32_t result = Begin(storage, desc->backend, i);
    i->desc = *desc;
    FfxInterface& b = i->backend;
    struct Row {
        bool flow;
        std::uint32_t pass;
        const wchar_t* name;
    };
    // Two of the five passes come from the optical flow's table: the luma and the block search run
    // as part of the interpolation, with its effect number and constants.
    const Row rows[FiPipelines]{{false, PreparePass, L"FI-PREPARE"},
                                {false, VectorsPass, L"FI-VECTORS"},
                                {true, FlowLumaPass, L"FI-LUMA"},
                                {true, FlowSearchPass, L"FI-SEARCH"},
                                {false, BlendPass, L"FI-BLEND"}};
    for (std::size_t k = 0; k < FiPipelines && result == FfxOk; ++k) {
        ShaderBlob blob{};
        result = rows[k].flow ? GetOpticalFlowBlob(rows[k].pass, 0, &blob)
                              : GetInterpolationBlob(rows[k].pass, 1, &blob);
        if (result == FfxOk) {
            result = MakePipeline(b, i->effect, blob, rows[k].name, &i->pipelines[k]);
        }
    }
    if (result == FfxOk) {
        // No storage usage is asked for: this image is written by a clear and by the copy that
        // ends each dispatch, and the passes read it as a texture.
        result = Texture(b, i->effect, desc->previousSourceFormat, desc->displayWidth,
                         desc->displayHeight, 0, L"FI-PREVIOUS-SOURCE", &i->previous);
    }
    if (result == FfxOk) {
        // Sized for the largest render size, so frames rendered smaller use a corner of it and
        // nothing is made again when the render size changes.
        result = Texture(b, i->effect, 8, desc->maxRenderWidth, desc->maxRenderHeight, FfxUsageUav,
                         L"FI-HALFWAY-DEPTH", &i->halfwayDepth);
    }
    if (result == FfxOk) {
        result = Texture(b, i->effect, 18, desc->maxRenderWidth, desc->maxRenderHeight, FfxUsageUav,
                         L"FI-HALFWAY-MOTION", &i->halfwayMotion);
    }
    for (std::uint32_t& quarter : i->quarter) {
        // Once a step has failed, the remaining turns of the loop do nothing and their handles
        // stay zero.
        if (result == FfxOk) {
            result = Texture(b, i->effect, 21, InterpolationQuarters(desc->displayWidth),
                             InterpolationQuarters(desc->displayHeight), FfxUsageUav,
                             L"FI-QUARTER-LUMA", &quarter);
        }
    }
    // Queued now, recorded with the first frame: the history starts black.
    FfxGpuJob clear{};
    clear.kind = JobClear;
    clear.clear = {i->previous, {0, 0, 0, 0}};
    if (result == FfxOk) {
        // Goes straight to the queue and not through Run, because creation has no command buffer
        // to record into.
        result = b.scheduleJob(&b, &clear);
    }
    if (result != FfxOk) {
        DestroyInterpolation(storage);
    }
    return result;
}

// All three take the largest render size from the creation descriptor, so the caller can keep the
// same images while the render size varies below it. Their order is part of the contract with the
// caller.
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

namespace {

// Takes the render size and motion scale from the effect, not from the call, so
// PrepareInterpolation has to store them first. The prepare passes `reset` as false; the dispatch
// passes on what its caller asked for.
InterpolationConstants MakeConstants(const Interpolation& i, bool reset) {
    const std::uint32_t output[2] = {i.desc.displayWidth, i.desc.displayHeight};
    // The context hands over 1 - the scene's depth: nearer is smaller.
    return Gpu::MakeInterpolationConstants(i.renderSize, output, i.motionScale, false, reset);
}

// A handle's place in each list becomes its slot in the job, so the order at each call has to
// match the order the shader expects. Reordering a list compiles and binds the wrong images.
FfxGpuJob Compute(FfxPipelineState* pipeline, std::uint32_t w, std::uint32_t h,
                  const FfxConstantBuffer& constants, std::initializer_list<std::uint32_t> textures,
                  std::initializer_list<std::uint32_t> uav_textures) {
    FfxGpuJob job{};
    job.kind = JobCompute;
    FfxComputeJob& c = job.compute;
    c.pipeline = pipeline;
    // Rounds up so that a partial group at the edge still runs: 1920 pixels give 1927 / 8 = 240
    // groups, and 1921 give 1928 / 8 = 241.
    c.groups[0] = (w + GroupSize - 1) / GroupSize;
    c.groups[1] = (h + GroupSize - 1) / GroupSize;
    c.groups[2] = 1;
    c.constantCount = 1;
    c.constants[0] = constants;
    for (const std::uint32_t t : textures) {
        c.textures[c.textureCount++] = t;
    }
    for (const std::uint32_t t : uav_textures) {
        // Storage images are bound at mip 0, the one level the textures made here have.
        c.uavTextures[c.uavTextureCount++] = {t, 0};
    }
    return job;
}

// The constants staged once every resource of the call is registered; on any failure the call's
// resources are released again. The call's result.
std::uint32_t Stage(Interpolation& i, VkCommandBuffer command_buffer, std::uint32_t registered,
                    const InterpolationConstants& constants, FfxConstantBuffer& staged) {
    FfxInterface& b = i.backend;
    // The result of registering comes in as the starting result, so a refused registration skips
    // the staging and takes the same release path as a failed one.
    std::uint32_t result = registered;
    if (result == FfxOk) {
        result = b.stageConstants(&b, &constants, sizeof(constants), &staged);
    }
    if (result != FfxOk) {
        b.unregisterResources(&b, command_buffer, i.effect);
    }
    return result;
}

} // namespace

std::uint32_t PrepareInterpolation(void* storage, const InterpolationPrepare* desc) {
    if (storage == nullptr || desc == nullptr || desc->commandBuffer == VK_NULL_HANDLE) {
        return FfxInvalidPointer;
    }
    auto& i = *static_cast<Interpolation*>(storage);
    FfxInterface& b = i.backend;
    // Kept in the effect because DispatchInterpolation builds its constants from these, and not
    // from the render size in its own descriptor.
    i.renderSize[0] = desc->renderSize[0];
    i.renderSize[1] = desc->renderSize[1];
    i.motionScale[0] = desc->motionVectorScale[0];
    i.motionScale[1] = desc->motionVectorScale[1];
    std::uint32_t depth = 0, motion = 0, near = 0, moved = 0, before = 0;
    const std::uint32_t result = RegisterAll(b, i.effect,
                                             {{desc->depth, &depth},
                                              {desc->motionVectors, &motion},
                                              {desc->dilatedDepth, &near},
                                              {desc->dilatedMotion, &moved},
                                              {desc->previousDepth, &before}});
    const InterpolationConstants constants = MakeConstants(i, false);
    FfxConstantBuffer staged{};
    if (const std::uint32_t staging = Stage(i, desc->commandBuffer, result, constants, staged);
        staging != FfxOk) {
        return staging;
    }
    // The group counts follow this frame's render size, not the largest one the images were made
    // for.
    const std::uint32_t w = desc->renderSize[0], h = desc->renderSize[1];
    // The scattered fields start from nothing, after the last frame's passes read them.
    FfxGpuJob jobs[7]{};
    jobs[0] = Barrier(before);
    jobs[1].kind = JobClear;
    jobs[1].clear = {before, {0, 0, 0, 0}};
    jobs[2].kind = JobClear;
    jobs[2].clear = {i.halfwayDepth, {0, 0, 0, 0}};
    // The prepare pass scatters into this image, so the clear has to be finished first; otherwise
    // the zeros could land on top of depths already written.
    jobs[3] = Barrier(before);
    // Reads the game's depth and motion and writes four images: the dilated depth and motion, the
    // previous-depth field and the halfway depth.
    jobs[4] = Compute(&i.pipelines[FiPrepare], w, h, staged, {depth, motion},
                      {near, moved, before, i.halfwayDepth});
    // The next pass binds the halfway depth as a storage image again, so this barrier is what
    // makes the scattered values visible to it.
    jobs[5] = Barrier(i.halfwayDepth);
    // Takes the dilated depth and motion as textures now and fills the halfway motion, which the
    // dispatch's search and blend read.
    jobs[6] = Compute(&i.pipelines[FiVectors], w, h, staged, {near, moved},
                      {i.halfwayDepth, i.halfwayMotion});
    return Run(b, i.effect, desc->commandBuffer, jobs, 7);
}

std::uint32_t DispatchInterpolation(void* storage, const InterpolationDispatch* desc) {
    if (storage == nullptr || desc == nullptr || desc->commandBuffer == VK_NULL_HANDLE) {
        return FfxInvalidPointer;
    }
    auto& i = *static_cast<Interpolation*>(storage);
    FfxInterface& b = i.backend;
    const std::uint32_t* rect = desc->rect;
    // `rect` is x, y, width and height. On a 1920-wide display x = 100 with width 1820 ends at
    // 1920 and passes, while width 1821 is refused. The check comes before any registration, so
    // this return has nothing to release.
    if (rect[2] == 0 || rect[3] == 0 || rect[0] + rect[2] > i.desc.displayWidth ||
        rect[1] + rect[3] > i.desc.displayHeight) {
        return FfxInvalidArgument;
    }
    std::uint32_t present = 0, hudless = 0, output = 0, vectors = 0, scene = 0, near = 0,
                  before = 0;
    std::uint32_t result = Register(b, i.effect, desc->present, &present);
    if (result == FfxOk) {
        // Without a HUD-less picture the presented one takes its place under the same handle and
        // is not registered twice. The copy at the end then stores the presented picture as the
        // history.
        result = desc->hudless.resource != nullptr ? Register(b, i.effect, desc->hudless, &hudless)
                                                   : (hudless = present, FfxOk);
    }
    if (result == FfxOk) {
        result = RegisterAll(b, i.effect,
                             {{desc->output, &output},
                              {desc->vectors, &vectors},
                              {desc->sceneChange, &scene},
                              {desc->dilatedDepth, &near},
                              {desc->previousDepth, &before}});
    }
    InterpolationConstants constants = MakeConstants(i, desc->reset);
    constants.rectOrigin[0] = static_cast<std::int32_t>(rect[0]);
    constants.rectOrigin[1] = static_cast<std::int32_t>(rect[1]);
    // The end is exclusive: an origin of 100 and a width of 200 give 300.
    constants.rectEnd[0] = static_cast<std::int32_t>(rect[0] + rect[2]);
    constants.rectEnd[1] = static_cast<std::int32_t>(rect[1] + rect[3]);
    FfxConstantBuffer staged{};
    if (const std::uint32_t staging = Stage(i, desc->commandBuffer, result, constants, staged);
        staging != FfxOk) {
        return staging;
    }
    // With `turn` at 0 this frame writes quarter[0] and reads last frame's luma from quarter[1];
    // the next frame has them the other way round.
    const std::uint32_t now = i.quarter[i.turn];
    const std::uint32_t then = i.quarter[i.turn ^ 1u];
    const std::uint32_t w = i.desc.displayWidth, h = i.desc.displayHeight;
    FfxGpuJob jobs[6]{};
    // Covers the whole display and not just the rectangle, since this luma is also what the next
    // frame compares against.
    jobs[0] = Compute(&i.pipelines[FiLuma], InterpolationQuarters(w), InterpolationQuarters(h),
                      staged, {hudless}, {now});
    // The search reads this frame's luma, so the pass that writes it has to finish first.
    jobs[1] = Barrier(now);
    // Gets the luma of both frames, the two full-size pictures and the fields from the prepare,
    // and writes the block vectors and the scene counts.
    jobs[2] =
        Compute(&i.pipelines[FiSearch], InterpolationBlocks(w), InterpolationBlocks(h), staged,
                {near, hudless, i.previous, now, then, i.halfwayDepth, i.halfwayMotion, before},
                {vectors, scene});
    // The blend binds the vectors as a storage image just as the search did, so it needs a barrier
    // to see what the search wrote.
    jobs[3] = Barrier(vectors);
    // The group count comes from the rectangle's size alone; where the rectangle starts reaches
    // the shader through rectOrigin in the constants.
    jobs[4] = Compute(&i.pipelines[FiBlend], rect[2], rect[3], staged,
                      {near, hudless, i.previous, i.halfwayDepth, i.halfwayMotion, before, present},
                      {vectors, scene, output});
    // Has to be last: the search and the blend read `previous` as the picture before this one.
    // Copied any earlier, the new picture would be compared with itself and no motion would be
    // found.
    jobs[5] = Copy(hudless, i.previous);
    const std::uint32_t ran = Run(b, i.effect, desc->commandBuffer, jobs, 6);
    if (ran == FfxOk) {
        // The images swap roles only when the frame was recorded. After a failure the next call
        // writes the same image again and still finds the last good luma in the other.
        i.turn ^= 1u;
    }
    return ran;
}

void DestroyInterpolation(void* storage) {
    if (storage == nullptr) {
        return;
    }
    auto& i = *static_cast<Interpolation*>(storage);
    // The pipelines and images go before the context they were made under, and End comes last
    // because both loops use the table inside the object.
    DestroyPipelines(i, i.pipelines);
    for (const std::uint32_t resource :
         {i.previous, i.halfwayDepth, i.halfwayMotion, i.quarter[0], i.quarter[1]}) {
        // Zero stands for an image that was never made, as Begin leaves it, so this also cleans up
        // after a creation that failed partway.
        if (resource != 0) {
            i.backend.destroyResource(&i.backend, resource, i.effect);
        }
    }
    End(i);
}

} // namespace Orvane::PortableFsr3::Effects
