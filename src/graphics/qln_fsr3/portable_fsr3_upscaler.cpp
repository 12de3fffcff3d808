// The upscaler context: the bridge's own temporal upscale (its prepare, accumulate and sharpen
// passes of the module table) with their constants buffer, the three images the context shares,
// the history it keeps from frame to frame (two, written in turns) and the frame's counts of
// changed samples, and the views and descriptor sets of the caller's images, kept per
// combination of images and turn until the context goes.
#include <array>
#include <cstring>
#include <mutex>
#include <new>

#include "graphics/qln_fsr3/bridge_passes.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/portable_fsr3_gpu.h"
#include "graphics/qln_fsr3/vulkan_shim.h"

namespace Orvane::PortableFsr3 {

namespace {

// These numbers pick modules through UpscalerShader, while the context's arrays are indexed by
// PassSlot. CreateUpscaler pairs the two by position: 0 goes to UpPrepare, 6 to UpAccumulate and 8
// to UpSharpen.
constexpr std::uint32_t PreparePass = 0;
constexpr std::uint32_t UpscalePass = 6;
constexpr std::uint32_t SharpenPass = 8;
// MakePass looks up all three modules under this number. It is separate from RequestPermutation,
// which is only compared with what an override names.
constexpr std::uint32_t UpscalePermutation = 7;
// The permutation the context asks its upscale pass under, which an override must name: the
// upscaler's for inverted depth without sharpening, what the renderer creates.
constexpr std::uint32_t RequestPermutation = 20;
// The side of a tile in Dispatch. DispatchRows uses its square, 64, as the number of invocations
// in one row, so the workgroup sizes declared in the shaders have to agree with it.
constexpr std::uint32_t GroupSize = 8;
// The blocks of pixels the invocations of the prepare pass (render pixels, one tested in each)
// and of the accumulate pass (output pixels: two 2x2 blocks, one above the other) take.
constexpr std::uint32_t PrepareBlock = 4;
constexpr std::uint32_t AccumulateWidth = 2;
constexpr std::uint32_t AccumulateHeight = 4;
// The words are pointed at, not copied, so the memory behind them must stay readable until the
// last context that may take them has been created. Null words mean that there is no override.
struct ShaderOverride {
    std::uint32_t pass = 0;
    std::uint32_t permutation = 0;
    const std::uint32_t* words = nullptr;
    std::uint64_t wordCount = 0;
};
// Written only by the thread that creates the contexts, before it creates them.
ShaderOverride Override;

// Distinct image combinations one context binds, each in both turns; a renderer cycles through
// a few.
constexpr std::size_t MaxBoundSets = 32;

// The passes' constants, as their block lays them out.
struct UpscaleConstants {
    float renderSize[2];
    float outputSize[2];
    float motionSize[2];
    // The size the history images were made with, the context's maximum output, while outputSize
    // is the part this frame fills. With a maximum of 3840x2160 and an output of 1920x1080, the
    // frame covers half of the history in each direction.
    float historySize[2];
    float jitter[2];
    float motionScale[2];
    float preExposure;
    // Flags are whole 32-bit words holding 0 or 1. Zero here means that the image bound as
    // exposure is really the colour image, put there to fill the binding.
    std::uint32_t hasExposure;
    std::uint32_t reset;
    std::uint32_t sharpen;
    float sharpness;
    std::uint32_t inverted;
    // Six pairs (48 bytes) and six single words (24 bytes) come before this, so it starts at byte
    // 72, a multiple of 8 as a two-component vector needs. A single word added before it would
    // have to be matched by a second one.
    float depthSize[2];
};
// The 72 bytes before depthSize plus its own 8. The same size is used for the buffer, its
// descriptor and the upload in each frame.
static_assert(sizeof(UpscaleConstants) == 80);

// Indexes own, ownViews and the requests table in MakeOwnImages, so all of them follow this order.
// The two histories must stay next to each other, because they are reached as UpHistory0 plus 0 or
// 1, and the locks must stay last, because MakeOwnImages stops there when no override is in use.
enum OwnSlot : std::size_t {
    UpDilatedDepth,
    UpDilatedMotion,
    UpPreviousDepth,
    UpHistory0,
    UpHistory1,
    UpSceneChange,
    UpLocks,
    UpOwnCount,
};

// The order in which the passes run, and the index into the context's passes and into each
// BoundSet's sets.
enum PassSlot : std::size_t {
    UpPrepare,
    UpAccumulate,
    UpSharpen,
    UpPassCount,
};

} // namespace

// The context's own records; named, as the context that holds them is.
namespace Parts {

// One entry of the context's table. Everything down to the turn is the key that FindSet compares;
// the views and sets after it are what the entry owns and DestroyBoundSet gives back. A new field
// that affects a descriptor has to join both the key and the comparison.
struct BoundSet {
    VkImage color, exposure, output, depth, motion;
    std::uint32_t colorFormat, exposureFormat, outputFormat, depthFormat, motionFormat;
    // Descriptors record the layout an image will be in when read, so the same image handed over
    // in a state with another read layout needs another entry. The output has no field here
    // because it is always bound in the general layout.
    VkImageLayout colorLayout, exposureLayout, depthLayout, motionLayout;
    // The histories swap roles from turn to turn, so a set made for one turn would read and write
    // the wrong images in the other.
    std::uint32_t turn;
    // In the order colour, exposure, output, depth, motion vectors; FindSet refers to them by
    // these positions.
    VkImageView views[5];
    PassSet sets[UpPassCount];
};

} // namespace Parts

// The head supplies the description, the device target, the passes and the constants buffer; this
// adds the images, the table of bound sets and the state that carries over between frames. The
// turn, the table and firstDispatchDone change during a dispatch, under the mutex.
struct UpscalerContext : Gpu::ContextHead<UpscalerTag, UpscalerContextDesc, UpPassCount> {
    using BoundSet = Parts::BoundSet;
    // The three shared images first, then the context's own; the locks only for an override.
    std::array<Gpu::OwnImage, UpOwnCount> own{};
    // A null view in the locks slot is also how FindSet knows that there are no locks to offer.
    std::array<VkImageView, UpOwnCount> ownViews{};
    // A fixed array whose first setCount entries are live. Entries never move, so the pointer
    // FindSet returns stays good while others are added.
    std::array<BoundSet, MaxBoundSets> sets{};
    std::size_t setCount = 0;
    // The turn whose history the next dispatch writes.
    std::uint32_t turn = 0;
    // True only once every step of CreateUpscaler has succeeded; dispatches and memory queries
    // refuse the context otherwise.
    bool created = false;
    // Until this is set, the own images are still in the undefined layout and the histories hold
    // nothing, so a dispatch moves them from that layout and forces a reset.
    bool firstDispatchDone = false;
    // Set by MakePass and read by MakeOwnImages, which is why the passes have to be made before
    // the images.
    bool usedOverride = false;
    std::uint32_t overridePass = 0;
    // Held for the whole recording of a dispatch, so two threads cannot take the same turn or fill
    // the same table entry.
    std::mutex mutex;
};

namespace {

using Parts::BoundSet;

// The descriptor sets refer to the views, so they go first. FindSet also calls this for an entry
// that failed halfway, so empty sets and null views have to be acceptable here.
void DestroyBoundSet(UpscalerContext& c, BoundSet& bound) {
    for (PassSet& set : bound.sets) {
        DestroyPassSet(&set);
    }
    Gpu::DestroyViews(c.target, bound.views, std::size(bound.views));
}

// Everything the context made, in reverse order; the object itself stays.
void Release(UpscalerContext& c) {
    // Vulkan forbids destroying objects that submitted work still uses, so the device must be done
    // with the context's frames before this runs.
    for (std::size_t i = 0; i < c.setCount; ++i) {
        DestroyBoundSet(c, c.sets[i]);
    }
    c.setCount = 0;
    Gpu::DestroyImages(c.target, c.own.data(), c.ownViews.data(), UpOwnCount);
    // Last, because the sets were made from the passes in the head and the images from its target.
    Gpu::ReleaseHead(c);
    c.created = false;
}

std::int32_t MakeView(UpscalerContext& c, const Resource& resource, VkImageView* view) {
    // The aspect comes from the caller's description, so that a depth image can be viewed through
    // its depth aspect rather than as colour.
    return Gpu::MakeView(c.target, reinterpret_cast<VkImage>(resource.image),
                         static_cast<VkFormat>(resource.format), view, resource.aspect);
}

// The views and sets for this dispatch's images in this turn: the kept ones, or new ones.
std::int32_t FindSet(UpscalerContext& c, const UpscaleDispatchDesc& d, const BoundSet** out) {
    const bool has_exposure = d.exposure.image != 0;
    // Without an exposure image, the colour image fills that binding so that the descriptor is
    // still valid; the hasExposure constant tells the shaders which case it is.
    const Resource& exposure = has_exposure ? d.exposure : d.color;
    // Filled by position, so the order must follow BoundSet's fields. The views and sets start
    // empty, which lets a failed build be taken apart at any step.
    BoundSet key{reinterpret_cast<VkImage>(d.color.image),
                 reinterpret_cast<VkImage>(exposure.image),
                 reinterpret_cast<VkImage>(d.output.image),
                 reinterpret_cast<VkImage>(d.depth.image),
                 reinterpret_cast<VkImage>(d.motionVectors.image),
                 d.color.format,
                 exposure.format,
                 d.output.format,
                 d.depth.format,
                 d.motionVectors.format,
                 Gpu::ReadLayout(d.color.state),
                 Gpu::ReadLayout(exposure.state),
                 Gpu::ReadLayout(d.depth.state),
                 Gpu::ReadLayout(d.motionVectors.state),
                 c.turn,
                 {},
                 {}};
    // A plain search is enough for at most 32 entries. A renderer that hands over the same images
    // each frame adds one entry in each of its first two frames and then finds one of those two
    // every time.
    for (std::size_t i = 0; i < c.setCount; ++i) {
        const BoundSet& b = c.sets[i];
        if (b.color == key.color && b.exposure == key.exposure && b.output == key.output &&
            b.depth == key.depth && b.motion == key.motion && b.colorFormat == key.colorFormat &&
            b.exposureFormat == key.exposureFormat && b.outputFormat == key.outputFormat &&
            b.depthFormat == key.depthFormat && b.motionFormat == key.motionFormat &&
            b.colorLayout == key.colorLayout && b.exposureLayout == key.exposureLayout &&
            b.depthLayout == key.depthLayout && b.motionLayout == key.motionLayout &&
            b.turn == key.turn) {
            *out = &b;
            return Ok;
        }
    }
    // Sets may still be in flight, so none is given up for a new combination.
    if (c.setCount == MaxBoundSets) {
        // The limit counts turns separately: 32 entries hold 16 combinations of images used in
        // both turns. Combinations already in the table still work after this point.
        return Unsupported;
    }
    // The key itself becomes the new entry. It is completed here, outside the table, so that a
    // failure leaves the table and its count as they were.
    BoundSet& b = key;
    std::int32_t result = MakeView(c, d.color, &b.views[0]);
    if (result == Ok) {
        result = MakeView(c, exposure, &b.views[1]);
    }
    if (result == Ok) {
        result = MakeView(c, d.output, &b.views[2]);
    }
    if (result == Ok) {
        result = MakeView(c, d.depth, &b.views[3]);
    }
    if (result == Ok) {
        result = MakeView(c, d.motionVectors, &b.views[4]);
    }
    // Turn 0 writes history 0 and reads history 1; turn 1 does the reverse. DispatchUpscaler works
    // out the same index for its barrier before the sharpen pass, so the two must agree.
    const std::size_t written = c.turn == 0 ? 0 : 1;
    const std::size_t kept = 1 - written;
    const auto& own = c.ownViews;
    constexpr VkImageLayout general = VK_IMAGE_LAYOUT_GENERAL;
    // Everything the context can hand its passes, by name; each pass takes those its bindings
    // name (an override names the constants block and its own images as it likes).
    using Gpu::ImageResource;
    // Both names for the internal upscaled colour lead to the history written this turn, so the
    // sharpen pass can read what the accumulate pass has just stored, while r_history leads to the
    // previous frame's. The own images are offered in the general layout, where they stay from the
    // first dispatch on.
    const std::array<PassResource, 19> offered{{
        {"cbFSR3", VK_NULL_HANDLE, 0, 0, c.constants.buffer, 0, sizeof(UpscaleConstants)},
        {"cbFSR3Upscaler", VK_NULL_HANDLE, 0, 0, c.constants.buffer, 0, sizeof(UpscaleConstants)},
        ImageResource("r_input_color_jittered", b.views[0], b.colorLayout),
        ImageResource("r_input_exposure", b.views[1], b.exposureLayout),
        ImageResource("r_input_depth", b.views[3], b.depthLayout),
        ImageResource("r_input_motion_vectors", b.views[4], b.motionLayout),
        ImageResource("rw_upscaled_output", b.views[2], general),
        ImageResource("rw_dilated_depth", own[UpDilatedDepth], general),
        ImageResource("r_dilated_depth", own[UpDilatedDepth], general),
        ImageResource("rw_dilated_motion_vectors", own[UpDilatedMotion], general),
        ImageResource("r_dilated_motion_vectors", own[UpDilatedMotion], general),
        ImageResource("rw_reconstructed_previous_nearest_depth", own[UpPreviousDepth], general),
        ImageResource("r_reconstructed_previous_nearest_depth", own[UpPreviousDepth], general),
        ImageResource("rw_internal_upscaled_color", own[UpHistory0 + written], general),
        ImageResource("r_internal_upscaled_color", own[UpHistory0 + written], general),
        ImageResource("r_history", own[UpHistory0 + kept], general),
        ImageResource("rw_scene_change", own[UpSceneChange], general),
        ImageResource("r_scene_change", own[UpSceneChange], general),
        // Last: only an override has the locks.
        ImageResource("rw_new_locks", own[UpLocks], general),
    }};
    // Leaving out the last entry gives 18 resources instead of 19, so that a null locks view is
    // never offered. This works only while the locks remain at the end of the list.
    const std::size_t offered_count =
        own[UpLocks] != VK_NULL_HANDLE ? offered.size() : offered.size() - 1;
    for (std::size_t pass = 0; pass < UpPassCount && result == Ok; ++pass) {
        result = Gpu::PassSetFor(c.passes[pass], offered, offered_count, &b.sets[pass]);
    }
    if (result != Ok) {
        // Gives back the views and sets made before the failing step.
        DestroyBoundSet(c, b);
        return result;
    }
    // The table's copy takes over the handles, and the count grows only now that the entry is
    // complete.
    c.sets[c.setCount] = b;
    *out = &c.sets[c.setCount++];
    return Ok;
}

VkImageMemoryBarrier Transition(const Resource& resource, VkImageLayout from, VkImageLayout to,
                                VkAccessFlags src, VkAccessFlags dst) {
    return Gpu::Transition(reinterpret_cast<VkImage>(resource.image), from, to, src, dst,
                           resource.aspect);
}

// Creates one compute pass from its built-in module, or from the override's words for the upscale
// pass. An override is taken only if it names pass 6 and permutation 20; one that names 6 and 7 is
// ignored, although 7 is the number the built-in module is looked up under.
std::int32_t MakePass(UpscalerContext& c, std::uint32_t pass, ComputePass* out) {
    const std::uint32_t* words = nullptr;
    std::uint64_t word_count = 0;
    std::int32_t result = UpscalerShader(pass, UpscalePermutation, &words, &word_count);
    if (result == Ok && pass == UpscalePass && Override.words != nullptr &&
        Override.pass == UpscalePass && Override.permutation == RequestPermutation) {
        words = Override.words;
        word_count = Override.wordCount;
        // Noted for MakeOwnImages, which then creates the locks, and for UsedShaderOverride.
        c.usedOverride = true;
        c.overridePass = UpscalePass;
    }
    if (result == Ok) {
        const ComputePassDesc pass_desc{sizeof(ComputePassDesc), 0,     c.target.device,
                                        c.target.allocator,      words, word_count};
        result = CreateComputePass(&pass_desc, out);
    }
    return result;
}

// Sizes the images for the largest render and output sizes the context allows, so that a change of
// resolution within them needs no new images. It stops at the first failure and leaves what it has
// made in the context for Release.
std::int32_t MakeOwnImages(UpscalerContext& c) {
    const UpscalerContextDesc& d = c.desc;
    struct Request {
        VkFormat format;
        const char* name;
        bool output_size;
    };
    // One row for each OwnSlot, in the same order; the flag chooses between the maximum output
    // size and the maximum render size.
    const std::array<Request, UpOwnCount> requests{{
        {VK_FORMAT_R32_SFLOAT, "portable FSR3 dilated depth", false},
        {VK_FORMAT_R16G16_SFLOAT, "portable FSR3 dilated motion vectors", false},
        {VK_FORMAT_R32_UINT, "portable FSR3 reconstructed previous depth", false},
        {VK_FORMAT_R16G16B16A16_SFLOAT, "portable FSR3 internal upscaled colour", true},
        {VK_FORMAT_R16G16B16A16_SFLOAT, "portable FSR3 internal upscaled colour", true},
        {VK_FORMAT_R32_UINT, "portable FSR3 scene change", false},
        {VK_FORMAT_R8_UNORM, "portable FSR3 new locks", true},
    }};
    std::int32_t result = Ok;
    for (std::size_t i = 0; i < UpOwnCount && result == Ok; ++i) {
        // The slot keeps its null image and view, which the barriers in DispatchUpscaler skip and
        // FindSet leaves out.
        if (i == UpLocks && !c.usedOverride) {
            break;
        }
        Gpu::OwnImage& image = c.own[i];
        image = {VK_NULL_HANDLE, VK_NULL_HANDLE, requests[i].format, 0, requests[i].name};
        std::uint32_t w = requests[i].output_size ? d.maxOutputWidth : d.maxRenderWidth;
        std::uint32_t h = requests[i].output_size ? d.maxOutputHeight : d.maxRenderHeight;
        // Holds the frame's counts rather than a picture, so its size does not depend on the
        // resolution.
        if (i == UpSceneChange) {
            w = 2;
            h = 1;
        }
        result = Gpu::CreateImage(c.target, image, w, h,
                                  i == UpLocks ? VkImageUsageFlags{VK_IMAGE_USAGE_STORAGE_BIT}
                                               : Gpu::SharedUsage);
        if (result == Ok) {
            result = Gpu::MakeView(c.target, image.image, image.format, &c.ownViews[i]);
        }
    }
    return result;
}

} // namespace

// Affects contexts created afterwards, since MakePass reads it during creation; existing ones keep
// their pipelines. Null words remove the override.
void SetShaderOverride(std::uint32_t pass, std::uint32_t permutation, const std::uint32_t* words,
                       std::uint64_t word_count) {
    Override = {pass, permutation, words, words != nullptr ? word_count : 0};
}

// Tells a caller whether its words were really taken, as an override with other numbers is passed
// over without an error.
bool UsedShaderOverride(const UpscalerContext* context, std::uint32_t pass) {
    return context != nullptr && context->tag == UpscalerTag && context->usedOverride &&
           context->overridePass == pass;
}

// Checks the arguments, then makes the passes, the constants buffer and the images in that order,
// each step only if the ones before it succeeded.
std::int32_t CreateUpscaler(const BackendDesc* backend, const UpscalerContextDesc* desc,
                            UpscalerContext** out) {
    const auto valid = [](const UpscalerContextDesc& d) {
        return CheckUpscalerContext(&d) == FlagNone && d.flags <= ContextFlagsMax;
    };
    if (const std::int32_t result = Gpu::CheckCreateOnDevice(backend, desc, out, valid);
        result != Ok) {
        return result;
    }
    if (backend->version != 1) {
        return Unsupported;
    }
    UpscalerContext* c = nullptr;
    std::int32_t result = Gpu::NewContext(*backend, *desc, &c);
    if (result != Ok) {
        return result;
    }
    // Listed in PassSlot order, because the loop uses the position as the slot.
    const std::array<std::uint32_t, UpPassCount> numbers{PreparePass, UpscalePass, SharpenPass};
    for (std::size_t pass = 0; pass < UpPassCount && result == Ok; ++pass) {
        result = MakePass(*c, numbers[pass], &c->passes[pass]);
    }
    if (result == Ok) {
        result = Gpu::CreateConstants(c->target, sizeof(UpscaleConstants), c->constants);
    }
    if (result == Ok) {
        result = MakeOwnImages(*c);
    }
    c->created = result == Ok;
    // Release goes along with the result so that a partly built context can be taken apart; it has
    // no bound sets yet, and its unused slots are still null.
    return Gpu::KeepContext(c, result, out, [](auto& made) { Release(made); });
}

namespace {

void Bind(VkCommandBuffer cmd, const ComputePass& pass, const PassSet& set) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipelineLayout, 0, 1,
                            &set.set, 0, nullptr);
}

// A pass over `w` x `h` pixels in 8x8 tiles, one pixel per invocation.
void Dispatch(VkCommandBuffer cmd, const ComputePass& pass, const PassSet& set, std::uint32_t w,
              std::uint32_t h) {
    Bind(cmd, pass, set);
    // Rounds up so that a partial tile at the edge is still covered: a width of 1921 gives (1921 +
    // 7) / 8 = 241 groups, while 1080 rows give exactly 135.
    vkCmdDispatch(cmd, (w + GroupSize - 1) / GroupSize, (h + GroupSize - 1) / GroupSize, 1);
}

// A pass over `w` x `h` pixels whose invocations each take a block of `bw` x `bh`, and whose
// workgroups each a row of blocks.
void DispatchRows(VkCommandBuffer cmd, const ComputePass& pass, const PassSet& set, std::uint32_t w,
                  std::uint32_t h, std::uint32_t bw, std::uint32_t bh) {
    Bind(cmd, pass, set);
    // One workgroup covers 64 blocks side by side and one block in height. For the prepare pass
    // that is 256x4 pixels, so 1920x1080 takes 8 by 270 groups; for the accumulate pass it is
    // 128x4, so 3840x2160 takes 30 by 540.
    const std::uint32_t row = GroupSize * GroupSize * bw;
    vkCmdDispatch(cmd, (w + row - 1) / row, (h + bh - 1) / bh, 1);
}

VkImageMemoryBarrier OwnBarrier(const UpscalerContext& c, std::size_t slot, VkImageLayout from,
                                VkAccessFlags src, VkAccessFlags dst) {
    return Gpu::Transition(c.own[slot].image, from, VK_IMAGE_LAYOUT_GENERAL, src, dst);
}

} // namespace

// Records one frame into the caller's command buffer and submits nothing. The turn advances at
// recording, so command buffers have to be submitted in the order they were recorded: each frame
// reads the history the one before it wrote.
std::int32_t DispatchUpscaler(UpscalerContext* context, const UpscaleDispatchDesc* desc) {
    if (context == nullptr || desc == nullptr) {
        return NullArgument;
    }
    if (desc->size < sizeof(UpscaleDispatchDesc)) {
        return SizeTooSmall;
    }
    if (context->tag != UpscalerTag || !context->created ||
        CheckUpscalerDispatch(&context->desc, desc) != FlagNone) {
        return Invalid;
    }
    UpscalerContext& c = *context;
    std::lock_guard lock(c.mutex);
    const BoundSet* bound = nullptr;
    // Comes before anything is recorded, so a failure leaves the command buffer, the turn and the
    // first-frame state untouched.
    if (const std::int32_t result = FindSet(c, *desc, &bound); result != Ok) {
        if ((c.desc.flags & ContextDebug) != 0) {
            PrintEffectMessage(0, L"DispatchUpscaler: too many different pictures to bind");
        }
        return result;
    }
    const bool has_exposure = desc->exposure.image != 0;
    // A context's first frame has no history, whatever the caller says.
    const bool reset = desc->reset != 0 || !c.firstDispatchDone;
    const bool sharpen = desc->sharpening != 0;
    // Filled by position, so the order must follow UpscaleConstants.
    const UpscaleConstants constants{
        {static_cast<float>(desc->renderWidth), static_cast<float>(desc->renderHeight)},
        {static_cast<float>(desc->outputWidth), static_cast<float>(desc->outputHeight)},
        {static_cast<float>(desc->motionVectors.width),
         static_cast<float>(desc->motionVectors.height)},
        {static_cast<float>(c.desc.maxOutputWidth), static_cast<float>(c.desc.maxOutputHeight)},
        {desc->jitterX, desc->jitterY},
        {desc->motionVectorScaleX, desc->motionVectorScaleY},
        desc->preExposure,
        has_exposure ? 1u : 0u,
        reset ? 1u : 0u,
        sharpen ? 1u : 0u,
        desc->sharpness,
        (c.desc.flags & ContextDepthInverted) != 0 ? 1u : 0u,
        {static_cast<float>(desc->depth.width), static_cast<float>(desc->depth.height)},
    };
    const auto cmd = reinterpret_cast<VkCommandBuffer>(desc->commandBuffer);
    VkBufferMemoryBarrier buffer{};
    // Records the upload and fills in the barrier for it, which is issued further down, before the
    // first pass reads the constants.
    Gpu::WriteConstants(cmd, c.cmdUpdateBuffer, c.constants, &constants, sizeof(constants),
                        &buffer);

    const std::size_t written = c.turn == 0 ? 0 : 1;
    constexpr VkAccessFlags read_write = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    // The context's own images: out of their undefined layout once; the counts start from
    // nothing each frame, after the last frame's passes read them.
    {
        std::array<VkImageMemoryBarrier, UpOwnCount> own{};
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < UpOwnCount; ++i) {
            if (c.own[i].image == VK_NULL_HANDLE) {
                continue;
            }
            const bool cleared = i == UpSceneChange;
            // Starting from the undefined layout discards an image's contents, which is harmless
            // once but would lose the history in later frames. The scene change image waits for a
            // transfer write instead of shader access, because the clear comes next.
            own[count++] = OwnBarrier(
                c, i, c.firstDispatchDone ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_UNDEFINED,
                VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                cleared ? VkAccessFlags{VK_ACCESS_TRANSFER_WRITE_BIT} : read_write);
        }
        // The compute stage as source makes this frame wait for the shaders of earlier frames on
        // the same queue, which may still be using these images.
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                             0, 0, nullptr, 0, nullptr, count, own.data());
        const VkClearColorValue zero{};
        const VkImageSubresourceRange whole{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        c.cmdClearColorImage(cmd, c.own[UpSceneChange].image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1,
                             &whole);
    }

    const Resource& exposure = has_exposure ? desc->exposure : desc->color;
    // How the caller last wrote its images is not known here, so the barriers wait for any kind of
    // write.
    const VkAccessFlags any_write = VK_ACCESS_MEMORY_WRITE_BIT;
    const VkImageLayout output_from = Gpu::StateLayout(desc->output.state);
    // The exposure must stay at index 4, the entry the loop below skips when there is none.
    std::array<VkImageMemoryBarrier, 5> before{
        Transition(desc->color, Gpu::StateLayout(desc->color.state),
                   Gpu::ReadLayout(desc->color.state), any_write, VK_ACCESS_SHADER_READ_BIT),
        Transition(desc->output, output_from, VK_IMAGE_LAYOUT_GENERAL, any_write,
                   VK_ACCESS_SHADER_WRITE_BIT),
        Transition(desc->depth, Gpu::StateLayout(desc->depth.state),
                   Gpu::ReadLayout(desc->depth.state), any_write, VK_ACCESS_SHADER_READ_BIT),
        Transition(desc->motionVectors, Gpu::StateLayout(desc->motionVectors.state),
                   Gpu::ReadLayout(desc->motionVectors.state), any_write,
                   VK_ACCESS_SHADER_READ_BIT),
        Transition(exposure, Gpu::StateLayout(exposure.state), Gpu::ReadLayout(exposure.state),
                   any_write, VK_ACCESS_SHADER_READ_BIT),
    };
    // The same image may stand for more than one input; it moves once.
    std::uint32_t image_count = 0;
    // Two transitions of one image in the same barrier would conflict, so the first entry for a
    // handle wins. With the exposure absent and the others distinct, four barriers remain; an
    // exposure that is the colour image also leaves four.
    std::array<VkImageMemoryBarrier, 5> moved{};
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (i == 4 && !has_exposure) {
            continue;
        }
        bool seen = false;
        for (std::uint32_t k = 0; k < image_count; ++k) {
            seen = seen || moved[k].image == before[i].image;
        }
        if (!seen) {
            moved[image_count++] = before[i];
        }
    }
    const VkImageMemoryBarrier cleared = OwnBarrier(c, UpSceneChange, VK_IMAGE_LAYOUT_GENERAL,
                                                    VK_ACCESS_TRANSFER_WRITE_BIT, read_write);
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 1, &buffer,
                         image_count, moved.data());
    // The clear has to be finished and visible before the passes add to the counts.
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &cleared);

    DispatchRows(cmd, c.passes[UpPrepare], bound->sets[UpPrepare], desc->renderWidth,
                 desc->renderHeight, PrepareBlock, PrepareBlock);
    // What the prepare pass wrote, read by the accumulate pass.
    VkMemoryBarrier written_barrier{};
    // A global memory barrier is enough, as the images written by the prepare pass stay in the
    // general layout.
    written_barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    written_barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    written_barrier.dstAccessMask = read_write;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &written_barrier, 0, nullptr,
                         0, nullptr);
    DispatchRows(cmd, c.passes[UpAccumulate], bound->sets[UpAccumulate], desc->outputWidth,
                 desc->outputHeight, AccumulateWidth, AccumulateHeight);
    if (sharpen) {
        // The accumulate pass has just written this history, and the sharpen pass reads it as its
        // input.
        const VkImageMemoryBarrier history =
            OwnBarrier(c, UpHistory0 + written, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT,
                       VK_ACCESS_SHADER_READ_BIT);
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                             &history);
        Dispatch(cmd, c.passes[UpSharpen], bound->sets[UpSharpen], desc->outputWidth,
                 desc->outputHeight);
    }
    // Back to the states the caller handed the images over in.
    std::array<VkImageMemoryBarrier, 5> after{};
    for (std::uint32_t i = 0; i < image_count; ++i) {
        // Built from the transitions really made, so each image goes back exactly once. An output
        // that came in some layout and was moved to general is moved from general to that layout
        // again.
        after[i] = moved[i];
        std::swap(after[i].oldLayout, after[i].newLayout);
        after[i].srcAccessMask = moved[i].dstAccessMask;
        after[i].dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    }
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, image_count,
                         after.data());
    // Both changes come only after the whole frame is recorded. The first frame writes history 0;
    // the flip makes the second write history 1 and read history 0.
    c.firstDispatchDone = true;
    c.turn ^= 1u;
    return Ok;
}

std::int32_t UpscalerMemoryUsage(UpscalerContext* context, MemoryUsage* usage) {
    if (context == nullptr || usage == nullptr) {
        return NullArgument;
    }
    if (usage->size < sizeof(MemoryUsage)) {
        return SizeTooSmall;
    }
    if (context->tag != UpscalerTag || !context->created) {
        return Invalid;
    }
    std::lock_guard lock(context->mutex);
    std::uint64_t total = context->constants.bytes;
    for (const Gpu::OwnImage& own : context->own) {
        // The locks slot adds zero when no override is in use, because its record was never filled
        // in.
        total += own.bytes;
    }
    usage->totalBytes = total;
    usage->aliasableBytes = 0;
    return Ok;
}

// Release destroys objects that recorded frames refer to, so the caller has to wait until the
// device has finished with them.
std::int32_t DestroyUpscaler(UpscalerContext* context) {
    return Gpu::DestroyContext(context, UpscalerTag, [](auto& c) { Release(c); });
}

} // namespace Orvane::PortableFsr3
