// The interpolation context: the bridge's own frame interpolation from the game's motion and
// depth (the fields of where each surface was and is halfway, which the prepare passes scatter),
// with a coarse-to-fine block search where that motion does not explain the two pictures, the
// images its passes share, the previous frame's interpolation source and quarter-size luma, and
// the views and descriptor sets of the caller's images, kept per combination of images and turn
// until the context goes.
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <span>

#include "graphics/qln_fsr3/bridge_passes.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/portable_fsr3_gpu.h"
#include "graphics/qln_fsr3/vulkan_shim.h"
#include "shaders/fsr3_fi_blend_spv.h"
#include "shaders/fsr3_fi_luma_spv.h"
#include "shaders/fsr3_fi_prepare_spv.h"
#include "shaders/fsr3_fi_search_spv.h"
#include "shaders/fsr3_fi_vectors_spv.h"

namespace Orvane::PortableFsr3 {

namespace {

// Texels along each side that one workgroup is counted for; Run divides by it, rounding up.
constexpr std::uint32_t PassGroupSize = 8;
using FiConstants = Gpu::InterpolationConstants;
// Distinct image combinations one context binds; a renderer cycles through a few.
constexpr std::size_t MaxCallerSets = 16;

// The picture formats the effects take, as source and as output.
constexpr std::array<VkFormat, 9> SurfaceFormats{
    VK_FORMAT_R8G8B8A8_UNORM,           VK_FORMAT_R8G8B8A8_SRGB,
    VK_FORMAT_B8G8R8A8_UNORM,           VK_FORMAT_B8G8R8A8_SRGB,
    VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_FORMAT_A2R10G10B10_UNORM_PACK32,
    VK_FORMAT_B10G11R11_UFLOAT_PACK32,  VK_FORMAT_R16G16B16A16_SFLOAT,
    VK_FORMAT_R32G32B32A32_SFLOAT,
};

// Compares raw numbers, so a value that is no VkFormat, or the undefined format, is refused like
// any format not listed.
bool IsSurfaceFormat(std::uint32_t format) {
    for (const VkFormat f : SurfaceFormats) {
        if (static_cast<std::uint32_t>(f) == format) {
            return true;
        }
    }
    return false;
}

// Indexes both the images and their views. QuarterLuma0 and QuarterLuma1 must stay neighbours
// because CreateOpticalFlow loops from one to the other, and SharedCount must stay last because it
// sizes the arrays.
enum SharedSlot : std::size_t {
    FlowVector,
    SceneChange,
    DilatedDepth,
    DilatedMotion,
    PreviousDepth,
    // The context's own, after the five it shares.
    HalfwayDepth,
    // Written and read in the general layout like the other working images; unlike HalfwayDepth it
    // is not cleared at the start of a frame.
    HalfwayMotion,
    // The two quarter-size lumas swap roles by turn: one takes the current frame while the other
    // still holds the frame before.
    QuarterLuma0,
    QuarterLuma1,
    Previous,
    SharedCount,
};

// Indexes the passes and the set caches. The order is not the recording order: the prepare call
// records FiLuma, FiPrepare and FiVectors, and the dispatch call records FiSearch and FiBlend.
enum FiPass : std::size_t {
    FiPrepare,
    FiVectors,
    FiLuma,
    FiSearch,
    FiBlend,
    FiPassCount,
};

} // namespace

// The context's own records; named, as the context that holds them is.
namespace Parts {

// Views of up to three of the caller's images and the set that binds them, for one turn.
struct CallerSet {
    // Images, formats, layouts and turn form the key FindSet compares. Places beyond the number of
    // images a pass takes stay zero.
    std::array<VkImage, 3> images;
    std::array<std::uint32_t, 3> formats;
    std::array<VkImageLayout, 3> layouts;
    std::uint32_t turn;
    // Owned by this entry and destroyed with it, after the set that binds them.
    std::array<VkImageView, 3> views;
    PassSet set;
};

// Only the first count entries are valid. Entries are added at the end and stay until DestroySets
// empties the cache.
struct SetCache {
    std::array<CallerSet, MaxCallerSets> sets{};
    std::size_t count = 0;
};

} // namespace Parts

// Holds everything that outlives one call. A frame takes two calls, prepare and then dispatch, and
// the fields from prepared to preparedReset carry what the second call must match or reuse.
// Preparing again before a dispatch replaces the waiting frame. The two calls change the frame
// state and the caches under the mutex.
struct InterpolationContext
    : Gpu::ContextHead<InterpolationTag, InterpolationContextDesc, FiPassCount> {
    // The shared images first, then the context's own; the last is the previous dispatched
    // frame's interpolation source, which the next frame is compared with.
    std::array<Gpu::OwnImage, SharedCount> shared{};
    // The view at an index belongs to the image at the same index in shared.
    std::array<VkImageView, SharedCount> ownViews{};
    // One cache per pass, so the limit on combinations applies to each pass by itself.
    std::array<Parts::SetCache, FiPassCount> sets;
    // The turn whose quarter-size luma the next prepare writes.
    std::uint32_t turn = 0;
    // This flag and the next are set when their half of the creation has succeeded. Prepare asks
    // for both, dispatch for the second.
    bool opticalFlowCreated = false;
    bool interpolationCreated = false;
    // The context's own images have left their undefined layout.
    bool imagesReady = false;
    // The previous image holds a picture.
    bool havePrevious = false;
    // Set by the first prepare and not taken back by a dispatch; whether the frame was used up is
    // told by dispatched.
    bool prepared = false;
    bool dispatched = false;
    // A dispatch must name this id, which stops pictures of one frame from being blended with the
    // motion of another.
    std::uint64_t preparedFrameId = 0;
    // Kept because MakeConstants needs the render size and motion scale in the dispatch call too,
    // where the constants are written anew.
    std::uint32_t preparedRenderWidth = 0;
    std::uint32_t preparedRenderHeight = 0;
    float preparedMotionScale[2] = {};
    // Handle of the picture whose luma the prepare call reduced. The dispatch must bring the same
    // image as its source.
    std::uint64_t sourceImage = 0;
    // Remembers a reset until the next prepare, so the dispatch applies it even if its own
    // description does not ask for one.
    bool preparedReset = false;
    std::mutex mutex;
};

namespace {

using Parts::CallerSet;
using Parts::SetCache;

// Messages appear only for contexts with the debug flag. The callers return their error code
// either way.
void Report(const InterpolationContext& c, std::uint32_t type, const wchar_t* message) {
    if ((c.desc.flags & ContextDebug) != 0) {
        PrintEffectMessage(type, message);
    }
}

// Each set goes before the views it binds. Unused views are null and are skipped, and the zeroed
// count makes a second call do nothing.
void DestroySets(InterpolationContext& c, SetCache& cache) {
    for (std::size_t i = 0; i < cache.count; ++i) {
        DestroyPassSet(&cache.sets[i].set);
        Gpu::DestroyViews(c.target, cache.sets[i].views.data(), cache.sets[i].views.size());
    }
    cache.count = 0;
}

// Everything the context made, in reverse order; the object itself stays.
void Release(InterpolationContext& c) {
    // Sets refer to the context's own views as well as to the caller's, so they go before the
    // images, and the passes go last. After a creation that stopped halfway, images and views not
    // yet made are null and are passed over.
    for (SetCache& cache : c.sets) {
        DestroySets(c, cache);
    }
    Gpu::DestroyImages(c.target, c.shared.data(), c.ownViews.data(), SharedCount);
    Gpu::ReleaseHead(c);
    c.interpolationCreated = false;
    c.opticalFlowCreated = false;
}

// The count is in 32-bit words, not in bytes, as it comes from the size of a span of such words.
std::int32_t MakePass(InterpolationContext& c, const std::uint32_t* words, std::uint64_t count,
                      ComputePass* pass) {
    const ComputePassDesc desc{sizeof(ComputePassDesc), 0,     c.target.device,
                               c.target.allocator,      words, count};
    return CreateComputePass(&desc, pass);
}

// Pairs a shader's words with the place in the context's pass array it is to fill.
struct PassSource {
    std::span<const std::uint32_t> words;
    std::size_t pass;
};

// Makes the passes in turn up to the first failure, whose result it gives.
std::int32_t MakePasses(InterpolationContext& c, std::initializer_list<PassSource> sources) {
    for (const PassSource& source : sources) {
        if (const std::int32_t result =
                MakePass(c, source.words.data(), source.words.size(), &c.passes[source.pass]);
            result != Ok) {
            // Passes made before the failure stay in the context, and Release destroys them with
            // the rest.
            return result;
        }
    }
    return Ok;
}

// Rounds up so that a partial block at the edge gets an entry: 1366 pixels give (1366 + 7) / 8 =
// 171 blocks.
std::uint32_t Blocks(std::uint32_t size) {
    return Gpu::InterpolationBlocks(size);
}

// Rounds up as well: 1366 pixels give (1366 + 3) / 4 = 342 texels.
std::uint32_t Quarters(std::uint32_t size) {
    return Gpu::InterpolationQuarters(size);
}

// Fills one slot with an image and its view. When the view fails, the image stays in the slot for
// Release to destroy.
std::int32_t MakeImage(InterpolationContext& c, std::size_t slot, VkFormat format, const char* name,
                       std::uint32_t width, std::uint32_t height,
                       VkImageUsageFlags usage = Gpu::SharedUsage) {
    // The format has to be in the record before CreateImage, which reads it from there. The slot
    // must be empty, since whatever handles it held are overwritten here.
    c.shared[slot] = {VK_NULL_HANDLE, VK_NULL_HANDLE, format, 0, name};
    std::int32_t result = Gpu::CreateImage(c.target, c.shared[slot], width, height, usage);
    if (result == Ok) {
        result = Gpu::MakeView(c.target, c.shared[slot].image, format, &c.ownViews[slot]);
    }
    return result;
}

// The block search: its pass, the coarse level's luma and the two images it writes.
std::int32_t CreateOpticalFlow(InterpolationContext& c) {
    const InterpolationContextDesc& d = c.desc;
    // From here on each step runs only while the result is still Ok, so the first failure is the
    // one returned and nothing is attempted after it.
    std::int32_t result = MakePasses(
        c, {{Shaders::fsr3_fi_search_spv, FiSearch}, {Shaders::fsr3_fi_luma_spv, FiLuma}});
    if (result == Ok) {
        result =
            MakeImage(c, FlowVector, VK_FORMAT_R16G16_SINT, "portable FSR3 optical-flow vector",
                      Blocks(d.maxOutputWidth), Blocks(d.maxOutputHeight));
    }
    if (result == Ok) {
        // Three texels in one row, whatever the picture size, cleared at the start of each
        // prepare.
        result = MakeImage(c, SceneChange, VK_FORMAT_R32_UINT,
                           "portable FSR3 optical-flow scene change", 3, 1);
    }
    // Both images have the same size and format because they take turns as current and previous
    // luma.
    for (std::size_t slot = QuarterLuma0; slot <= QuarterLuma1 && result == Ok; ++slot) {
        result = MakeImage(c, slot, VK_FORMAT_R16_SFLOAT, "portable FSR3 FI quarter luma",
                           Quarters(d.maxOutputWidth), Quarters(d.maxOutputHeight));
    }
    c.opticalFlowCreated = result == Ok;
    return result;
}

std::int32_t CreateFrameInterpolation(InterpolationContext& c) {
    const InterpolationContextDesc& d = c.desc;
    std::int32_t result = MakePasses(c, {{Shaders::fsr3_fi_prepare_spv, FiPrepare},
                                         {Shaders::fsr3_fi_vectors_spv, FiVectors},
                                         {Shaders::fsr3_fi_blend_spv, FiBlend}});
    if (result == Ok) {
        // One buffer of 64 bytes serves the passes of both calls. WriteConstants orders each
        // rewrite after the reads before it.
        result = Gpu::CreateConstants(c.target, sizeof(FiConstants), c.constants);
    }
    struct Request {
        std::size_t slot;
        VkFormat format;
        const char* name;
    };
    const std::array<Request, 5> requests{{
        {DilatedDepth, VK_FORMAT_R32_SFLOAT, "portable FSR3 FI dilated depth"},
        {DilatedMotion, VK_FORMAT_R16G16_SFLOAT, "portable FSR3 FI dilated motion vectors"},
        {PreviousDepth, VK_FORMAT_R32_UINT, "portable FSR3 FI reconstructed previous depth"},
        {HalfwayDepth, VK_FORMAT_R32_UINT, "portable FSR3 FI halfway depth"},
        {HalfwayMotion, VK_FORMAT_R16G16_SFLOAT, "portable FSR3 FI halfway motion vectors"},
    }};
    // Sized for the largest render resolution. A frame rendered smaller uses only part of each
    // image, so no image has to be made again when the resolution changes.
    for (const Request& r : requests) {
        if (result == Ok) {
            result = MakeImage(c, r.slot, r.format, r.name, d.maxRenderWidth, d.maxRenderHeight);
        }
    }
    if (result == Ok) {
        // This image is only copied into and sampled, so it is made without storage usage. That
        // matches CreateInterpolation, which asks only sampling support of the source format.
        result = MakeImage(c, Previous, static_cast<VkFormat>(d.sourceFormat),
                           "portable FSR3 FI previous interpolation source", d.maxOutputWidth,
                           d.maxOutputHeight,
                           VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    }
    c.interpolationCreated = result == Ok;
    return result;
}

// What a call hands a pass: up to three of the caller's images (their views made by the
// cache), in this turn.
struct CallerImages {
    // Borrowed pointers that must stay valid during the call. FindSet dereferences the first count
    // of them, and the rest may be null.
    std::array<const Resource*, 3> images{};
    // The binding names to offer the images under. PassSetFor leaves out an offered name that the
    // pass does not bind.
    std::array<const char*, 3> names{};
    std::array<VkImageLayout, 3> layouts{};
    std::size_t count = 0;
};

// Everything the context can hand its passes, by name, with the caller's views of this call;
// each pass takes those its bindings name.
std::array<PassResource, 22> Offered(const InterpolationContext& c, const CallerImages& caller,
                                     const std::array<VkImageView, 3>& views, std::uint32_t turn,
                                     std::size_t* count) {
    using Gpu::ImageResource;
    constexpr VkImageLayout general = VK_IMAGE_LAYOUT_GENERAL;
    const auto& own = c.ownViews;
    // In turn 0 the current luma is QuarterLuma0 and the previous one QuarterLuma1; in turn 1 it
    // is the other way round. This is why a set is tied to the turn it was made for.
    const std::size_t now = turn == 0 ? QuarterLuma0 : QuarterLuma1;
    const std::size_t before = turn == 0 ? QuarterLuma1 : QuarterLuma0;
    std::array<PassResource, 22> offered{{
        {"cbFI", VK_NULL_HANDLE, 0, 0, c.constants.buffer, 0, sizeof(FiConstants)},
        ImageResource("rw_dilated_depth", own[DilatedDepth], general),
        ImageResource("r_dilated_depth", own[DilatedDepth], general),
        ImageResource("rw_dilated_motion_vectors", own[DilatedMotion], general),
        ImageResource("r_dilated_motion_vectors", own[DilatedMotion], general),
        ImageResource("rw_reconstructed_previous_nearest_depth", own[PreviousDepth], general),
        ImageResource("r_reconstructed_previous_nearest_depth", own[PreviousDepth], general),
        ImageResource("rw_halfway_nearest_depth", own[HalfwayDepth], general),
        ImageResource("r_halfway_nearest_depth", own[HalfwayDepth], general),
        ImageResource("rw_halfway_motion_vectors", own[HalfwayMotion], general),
        ImageResource("r_halfway_motion_vectors", own[HalfwayMotion], general),
        ImageResource("rw_quarter_luma", own[now], general),
        ImageResource("r_quarter_luma", own[now], general),
        ImageResource("r_previous_quarter_luma", own[before], general),
        ImageResource("r_previous_interpolation_source", own[Previous], general),
        ImageResource("rw_optical_flow", own[FlowVector], general),
        ImageResource("r_optical_flow", own[FlowVector], general),
        ImageResource("rw_scene_change", own[SceneChange], general),
        ImageResource("r_scene_change", own[SceneChange], general),
    }};
    // The number of entries in the list above. With up to three caller images it reaches 22, the
    // size of the array, so an added entry means raising both numbers.
    std::size_t n = 19;
    for (std::size_t k = 0; k < caller.count; ++k) {
        offered[n++] = ImageResource(caller.names[k], views[k], caller.layouts[k]);
    }
    *count = n;
    return offered;
}

// The set of one pass for this call's caller images: a kept one, or one made now.
std::int32_t FindSet(InterpolationContext& c, FiPass pass, const CallerImages& caller,
                     std::uint32_t turn, VkDescriptorSet* out) {
    // The number of caller images is not part of the comparison, because each pass is called with
    // one fixed number of them.
    SetCache& cache = c.sets[pass];
    for (std::size_t i = 0; i < cache.count; ++i) {
        const CallerSet& s = cache.sets[i];
        // A set made for the other turn binds the two quarter lumas swapped, so it does not match
        // even when the caller's images are equal.
        bool same = s.turn == turn;
        for (std::size_t k = 0; k < caller.count; ++k) {
            same = same && s.images[k] == reinterpret_cast<VkImage>(caller.images[k]->image) &&
                   s.formats[k] == caller.images[k]->format && s.layouts[k] == caller.layouts[k];
        }
        if (same) {
            *out = s.set.set;
            return Ok;
        }
    }
    // Sets may still be in flight, so none is given up for a new combination.
    if (cache.count == MaxCallerSets) {
        // The limit counts combinations, not pictures: one picture given to FiLuma in both turns
        // takes two of the sixteen entries.
        return Unsupported;
    }
    // Zeroed so that views not reached before a failure are null when they are destroyed below.
    CallerSet s{};
    s.turn = turn;
    std::int32_t result = Ok;
    for (std::size_t k = 0; k < caller.count && result == Ok; ++k) {
        const Resource& r = *caller.images[k];
        s.images[k] = reinterpret_cast<VkImage>(r.image);
        s.formats[k] = r.format;
        s.layouts[k] = caller.layouts[k];
        result = Gpu::MakeView(c.target, s.images[k], static_cast<VkFormat>(s.formats[k]),
                               &s.views[k], r.aspect);
    }
    if (result == Ok) {
        std::size_t count = 0;
        const auto offered = Offered(c, caller, s.views, turn, &count);
        // Runs after the views exist, since the offered list is built from them together with the
        // context's own resources.
        result = Gpu::PassSetFor(c.passes[pass], offered, count, &s.set);
    }
    if (result != Ok) {
        Gpu::DestroyViews(c.target, s.views.data(), s.views.size());
        return result;
    }
    // The entry is stored and counted only once it is complete, so DestroySets does not meet a
    // half-made one.
    cache.sets[cache.count++] = s;
    *out = s.set.set;
    return Ok;
}

// An image the context can take as a picture of `format`: whole, of the maximum output size,
// readable by copies and shaders.
bool UsableSource(const InterpolationContext& c, const Resource& r, std::uint32_t format) {
    constexpr std::uint32_t usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    // Larger pictures pass: a context made for 3840 by 2160 accepts a 4096 by 2160 image, and the
    // later copy takes the maximum output size from its top left corner.
    return r.size >= sizeof(Resource) && r.image != 0 && r.format == format &&
           r.width >= c.desc.maxOutputWidth && r.height >= c.desc.maxOutputHeight &&
           r.mipLevels != 0 && r.arrayLayers == 1 && (r.usage & usage) == usage &&
           r.state < StateCount;
}

// Differs from UsableSource in the format it compares with and in the usage: the output is written
// as a storage image, so it needs that bit and no transfer bit.
bool UsableOutput(const InterpolationContext& c, const Resource& r) {
    constexpr std::uint32_t usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    return r.size >= sizeof(Resource) && r.image != 0 && r.format == c.desc.outputFormat &&
           r.width >= c.desc.maxOutputWidth && r.height >= c.desc.maxOutputHeight &&
           r.mipLevels != 0 && r.arrayLayers == 1 && (r.usage & usage) == usage &&
           r.state < StateCount;
}

// For the context's own colour images. They rest in the general layout, so most uses need no
// target layout and the barrier only orders accesses.
VkImageMemoryBarrier Own(VkImage image, VkImageLayout from, VkAccessFlags src, VkAccessFlags dst,
                         VkImageLayout to = VK_IMAGE_LAYOUT_GENERAL) {
    return Gpu::Transition(image, from, to, src, dst);
}

// Takes over an image from the caller: the old layout follows from the state it reported, and the
// source access covers whatever writes came before. If both layouts are equal, the barrier still
// makes those writes visible.
VkImageMemoryBarrier Caller(const Resource& r, VkImageLayout to, VkAccessFlags dst) {
    return Gpu::Transition(reinterpret_cast<VkImage>(r.image), Gpu::StateLayout(r.state), to,
                           VK_ACCESS_MEMORY_WRITE_BIT, dst, r.aspect);
}

// The barrier back to the state the caller handed the image over in.
VkImageMemoryBarrier Back(const VkImageMemoryBarrier& there) {
    // For a picture handed over as copy source, the first barrier went from the transfer source
    // layout to general, and this one goes from general back. It fits only an image that is still
    // in the new layout of that first barrier.
    VkImageMemoryBarrier back = there;
    std::swap(back.oldLayout, back.newLayout);
    // Shader writes are added because the output image is returned through here too.
    back.srcAccessMask = there.dstAccessMask | VK_ACCESS_SHADER_WRITE_BIT;
    back.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    return back;
}

// The buffer barrier is optional and null leaves it out. The images pointer must cover count
// records.
void Barrier(VkCommandBuffer cmd, VkPipelineStageFlags from, VkPipelineStageFlags to,
             const VkBufferMemoryBarrier* buffer, const VkImageMemoryBarrier* images,
             std::uint32_t count) {
    vkCmdPipelineBarrier(cmd, from, to, 0, 0, nullptr, buffer != nullptr ? 1 : 0, buffer, count,
                         images);
}

// Every write of the passes so far seen by the next pass.
void PassDone(VkCommandBuffer cmd) {
    // A global memory barrier is enough between passes, as the images do not change layout there.
    // Writes are in the destination mask as well, so a pass may write again what an earlier one
    // wrote.
    VkMemoryBarrier done{};
    done.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    done.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    done.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &done, 0, nullptr, 0, nullptr);
}

// The width and height are in the units of the pass: blocks for the search, quarter-size texels
// for the luma, pixels for the others. The set must have been made for the same pass.
void Run(VkCommandBuffer cmd, const ComputePass& pass, VkDescriptorSet set, std::uint32_t w,
         std::uint32_t h) {
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass.pipelineLayout, 0, 1, &set, 0,
                            nullptr);
    // Rounds up to whole groups: 1366 texels need 171 groups, which cover 1368, so the last group
    // reaches two columns past the edge.
    vkCmdDispatch(cmd, (w + PassGroupSize - 1) / PassGroupSize,
                  (h + PassGroupSize - 1) / PassGroupSize, 1);
}

// Reads the prepared size and scale from the context, so those fields must be set before the call.
// The output size is the context's maximum, not that of the picture handed in.
FiConstants MakeConstants(const InterpolationContext& c, bool reset) {
    const std::uint32_t render[2] = {c.preparedRenderWidth, c.preparedRenderHeight};
    const std::uint32_t output[2] = {c.desc.maxOutputWidth, c.desc.maxOutputHeight};
    return Gpu::MakeInterpolationConstants(render, output, c.preparedMotionScale,
                                           (c.desc.flags & ContextDepthInverted) != 0, reset);
}

} // namespace

// Type 0 is printed as an error, any other number as a warning, and a null message is replaced by
// a fixed text.
void PrintEffectMessage(std::uint32_t type, const wchar_t* message) {
    std::fprintf(stderr, "%ls%ls\n",
                 type == 0 ? L"portable FSR3 error: " : L"portable FSR3 warning: ",
                 message != nullptr ? message : L"(no message)");
}

std::int32_t CreateInterpolation(const BackendDesc* backend, const InterpolationContextDesc* desc,
                                 InterpolationContext** out) {
    // The formats are tested here as raw numbers, before they are cast and used in queries to the
    // device.
    const auto valid = [](const InterpolationContextDesc& d) {
        return CheckInterpolationContext(&d) == FlagNone && d.flags <= ContextFlagsMax &&
               IsSurfaceFormat(d.sourceFormat) && IsSurfaceFormat(d.outputFormat);
    };
    // This also clears the caller's pointer, so a failure at any later step leaves it null.
    if (const std::int32_t result = Gpu::CheckCreateOnDevice(backend, desc, out, valid);
        result != Ok) {
        return result;
    }
    // The interpolated picture is written by a shader and the source read by one.
    const auto gpu = reinterpret_cast<VkPhysicalDevice>(backend->physicalDevice);
    VkFormatProperties output{};
    vkGetPhysicalDeviceFormatProperties(gpu, static_cast<VkFormat>(desc->outputFormat), &output);
    VkFormatProperties source{};
    vkGetPhysicalDeviceFormatProperties(gpu, static_cast<VkFormat>(desc->sourceFormat), &source);
    // These formats come from the caller, so the fixed table behind the device query does not
    // settle them. A format that can be sampled but not used for storage passes as the source and
    // fails as the output.
    if ((output.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) == 0 ||
        (source.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) == 0) {
        return Unsupported;
    }
    InterpolationContext* c = nullptr;
    std::int32_t result = Gpu::NewContext(*backend, *desc, &c);
    if (result != Ok) {
        return result;
    }
    // The context exists from here on, so failures no longer return directly: they run through to
    // KeepContext, which releases whatever was made and frees the object.
    result = CreateOpticalFlow(*c);
    if (result == Ok) {
        result = CreateFrameInterpolation(*c);
    }
    return Gpu::KeepContext(c, result, out, [](auto& made) { Release(made); });
}

// Records the first half of a frame: clearing, luma, scattering and vectors. Each failure is
// returned before the first command is recorded, so a refused call leaves the command buffer and
// the frame state as they were; at most some sets have been added to the caches.
std::int32_t PrepareInterpolation(InterpolationContext* context,
                                  const InterpolationPrepareDesc* prepare, const Resource* source) {
    if (context == nullptr || prepare == nullptr || source == nullptr) {
        return NullArgument;
    }
    InterpolationContext& c = *context;
    if (c.tag != InterpolationTag || !c.opticalFlowCreated || !c.interpolationCreated ||
        CheckInterpolationPrepare(&c.desc, prepare) != FlagNone) {
        return Invalid;
    }
    if (!UsableSource(c, *source, c.desc.sourceFormat)) {
        Report(c, 0, L"PrepareInterpolation: the interpolation source is not a usable picture");
        return Invalid;
    }
    std::lock_guard lock(c.mutex);
    CallerImages fields;
    fields.images = {&prepare->depth, &prepare->motionVectors, nullptr};
    fields.names = {"r_depth", "r_motion_vectors", nullptr};
    // FindSet binds the images in these layouts, and the barriers below must bring them into the
    // same ones, which is why both use the same arrays.
    fields.layouts = {
        Gpu::ReadLayout(prepare->depth.state), Gpu::ReadLayout(prepare->motionVectors.state), {}};
    fields.count = 2;
    CallerImages picture;
    picture.images = {source, nullptr, nullptr};
    picture.names = {"r_input_color", nullptr, nullptr};
    picture.layouts = {Gpu::ReadLayout(source->state), {}, {}};
    picture.count = 1;
    std::array<VkDescriptorSet, 3> sets{};
    // FiPrepare and FiVectors are looked up with turn 0 in each frame, which spares them a second
    // set per combination. A pass that binds the quarter luma has to be given the real turn, as
    // FiLuma is.
    std::int32_t found = FindSet(c, FiPrepare, fields, 0, &sets[0]);
    if (found == Ok) {
        // With no caller images there is a single combination, so this set is made once and then
        // found again.
        found = FindSet(c, FiVectors, CallerImages{}, 0, &sets[1]);
    }
    if (found == Ok) {
        found = FindSet(c, FiLuma, picture, c.turn, &sets[2]);
    }
    if (found != Ok) {
        Report(c, 0, L"PrepareInterpolation: too many different pictures to bind");
        return found;
    }
    const auto cmd = reinterpret_cast<VkCommandBuffer>(prepare->commandBuffer);
    // Until a dispatch has copied a picture into the previous image there is nothing to compare
    // with, so frames prepared before that are treated as a reset.
    const bool reset = prepare->reset != 0 || !c.havePrevious;
    constexpr VkAccessFlags read_write = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    if (!c.imagesReady) {
        std::array<VkImageMemoryBarrier, SharedCount> first{};
        for (std::size_t i = 0; i < SharedCount; ++i) {
            // Coming from the undefined layout discards the contents, which is fine for images
            // without any yet, and there is no earlier access to wait for.
            first[i] = Own(c.shared[i].image, VK_IMAGE_LAYOUT_UNDEFINED, 0,
                           read_write | VK_ACCESS_TRANSFER_WRITE_BIT);
        }
        Barrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT, nullptr,
                first.data(), static_cast<std::uint32_t>(first.size()));
        // Set when the transition is recorded, not when it has run, so this command buffer must
        // execute before those of later calls.
        c.imagesReady = true;
    }
    // The scattered fields and the counts start from nothing each frame; the last frame's
    // passes may still read them.
    const std::array<std::size_t, 3> cleared{PreviousDepth, HalfwayDepth, SceneChange};
    std::array<VkImageMemoryBarrier, 3> to_clear{};
    for (std::size_t i = 0; i < cleared.size(); ++i) {
        // The source access covers reads and writes of the previous frame's passes, so the clear
        // waits for both.
        to_clear[i] = Own(c.shared[cleared[i]].image, VK_IMAGE_LAYOUT_GENERAL, read_write,
                          VK_ACCESS_TRANSFER_WRITE_BIT);
    }
    Barrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, nullptr,
            to_clear.data(), static_cast<std::uint32_t>(to_clear.size()));
    const VkClearColorValue zero{};
    const VkImageSubresourceRange whole{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    for (const std::size_t slot : cleared) {
        // An all-zero clear value reads as zero for integer and float formats alike. The clear
        // needs the transfer destination usage, which SharedUsage includes.
        c.cmdClearColorImage(cmd, c.shared[slot].image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &whole);
    }
    std::array<VkImageMemoryBarrier, 3> cleared_done{};
    for (std::size_t i = 0; i < cleared.size(); ++i) {
        cleared_done[i] = Own(c.shared[cleared[i]].image, VK_IMAGE_LAYOUT_GENERAL,
                              VK_ACCESS_TRANSFER_WRITE_BIT, read_write);
    }
    Barrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, nullptr,
            cleared_done.data(), static_cast<std::uint32_t>(cleared_done.size()));

    // Stored before MakeConstants runs, as it takes the render size and scale from these fields.
    c.preparedRenderWidth = prepare->renderWidth;
    c.preparedRenderHeight = prepare->renderHeight;
    c.preparedMotionScale[0] = prepare->motionVectorScaleX;
    c.preparedMotionScale[1] = prepare->motionVectorScaleY;
    const FiConstants constants = MakeConstants(c, reset);
    VkBufferMemoryBarrier visible{};
    Gpu::WriteConstants(cmd, c.cmdUpdateBuffer, c.constants, &constants, sizeof(constants),
                        &visible);
    // The caller's images, once each: the depth, the motion and the picture may be one image.
    const std::array<VkImageMemoryBarrier, 3> wanted{
        Caller(*source, picture.layouts[0], VK_ACCESS_SHADER_READ_BIT),
        Caller(prepare->depth, fields.layouts[0], VK_ACCESS_SHADER_READ_BIT),
        Caller(prepare->motionVectors, fields.layouts[1], VK_ACCESS_SHADER_READ_BIT),
    };
    // Repeating an image would transition it twice in one barrier call. If the source is A and
    // both depth and motion are B, the loop keeps A and B and moved ends at 2. The first entry for
    // an image decides its layout.
    std::array<VkImageMemoryBarrier, 3> before{};
    std::uint32_t moved = 0;
    for (const VkImageMemoryBarrier& b : wanted) {
        bool seen = false;
        for (std::uint32_t k = 0; k < moved; ++k) {
            seen = seen || before[k].image == b.image;
        }
        if (!seen) {
            before[moved++] = b;
        }
    }
    // Waiting on all commands covers the caller's earlier work and the transfer that wrote the
    // constants, whose barrier is passed along here.
    Barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, &visible,
            before.data(), moved);
    const std::uint32_t quarter_w = Quarters(c.desc.maxOutputWidth);
    const std::uint32_t quarter_h = Quarters(c.desc.maxOutputHeight);
    // No barrier stands between FiLuma and FiPrepare, so they may overlap. That holds only as long
    // as neither reads what the other writes.
    Run(cmd, c.passes[FiLuma], sets[2], quarter_w, quarter_h);
    Run(cmd, c.passes[FiPrepare], sets[0], prepare->renderWidth, prepare->renderHeight);
    PassDone(cmd);
    // Runs after the barrier so that it sees the fields FiPrepare has just written.
    Run(cmd, c.passes[FiVectors], sets[1], prepare->renderWidth, prepare->renderHeight);
    // Also makes the new quarter luma visible to the search, which is recorded later by the
    // dispatch call.
    PassDone(cmd);
    std::array<VkImageMemoryBarrier, 3> after{};
    for (std::uint32_t k = 0; k < moved; ++k) {
        // Only the moved entries are returned, one barrier for each distinct image, back to the
        // layouts the caller reported.
        after[k] = Back(before[k]);
    }
    Barrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, nullptr,
            after.data(), moved);

    c.prepared = true;
    // Opens the frame for exactly one dispatch. The turn is not changed here, so preparing again
    // without a dispatch writes the same quarter luma image once more.
    c.dispatched = false;
    c.preparedFrameId = prepare->frameId;
    c.sourceImage = source->image;
    c.preparedReset = reset;
    return Ok;
}

// Records the second half of a frame: the block search, the blend into the output, and the copy
// that keeps the source for the next frame. As in the prepare call, whatever can fail is checked
// before anything is recorded.
std::int32_t DispatchInterpolation(InterpolationContext* context,
                                   const InterpolationDispatchDesc* dispatch) {
    if (context == nullptr || dispatch == nullptr) {
        return NullArgument;
    }
    InterpolationContext& c = *context;
    if (c.tag != InterpolationTag || !c.interpolationCreated ||
        CheckInterpolationDispatch(&c.desc, dispatch) != FlagNone) {
        return Invalid;
    }
    std::lock_guard lock(c.mutex);
    if (!c.prepared) {
        Report(c, 0, L"DispatchInterpolation: no frame was prepared");
        return Invalid;
    }
    // A second dispatch would compare the frame with itself, since the first one has already
    // copied its source into the previous image.
    if (c.dispatched) {
        Report(c, 0, L"DispatchInterpolation: the prepared frame was dispatched already");
        return Invalid;
    }
    if (dispatch->frameId != c.preparedFrameId) {
        Report(c, 0, L"DispatchInterpolation: the frame id is not the prepared one");
        return Invalid;
    }
    const Resource& present = dispatch->presentColor;
    // Without a separate picture the presented one stands in for it, and the source check below
    // then applies to the presented picture.
    const Resource& hudless = dispatch->hudlessColor.image != 0 ? dispatch->hudlessColor : present;
    if (!UsableSource(c, hudless, c.desc.sourceFormat) || hudless.image != c.sourceImage ||
        !UsableSource(c, present, c.desc.sourceFormat) || !UsableOutput(c, dispatch->output)) {
        Report(c, 0,
               L"DispatchInterpolation: the pictures are not the prepared ones or not usable");
        return Invalid;
    }
    const Resource& output = dispatch->output;
    // Decides below how many barriers are recorded, since one image must not be transitioned twice
    // in a call.
    const bool one_picture = hudless.image == present.image;
    CallerImages searched;
    searched.images = {&hudless, nullptr, nullptr};
    searched.names = {"r_input_color", nullptr, nullptr};
    searched.layouts = {Gpu::ReadLayout(hudless.state), {}, {}};
    searched.count = 1;
    CallerImages blended;
    blended.images = {&present, &hudless, &output};
    blended.names = {"r_present_color", "r_hudless_color", "rw_output"};
    blended.layouts = {Gpu::ReadLayout(present.state), Gpu::ReadLayout(hudless.state),
                       VK_IMAGE_LAYOUT_GENERAL};
    blended.count = 3;
    std::array<VkDescriptorSet, 2> sets{};
    // The turn is still the one the prepare call used, so the search reads the luma written for
    // this frame as current and the other as previous.
    std::int32_t found = FindSet(c, FiSearch, searched, c.turn, &sets[0]);
    if (found == Ok) {
        found = FindSet(c, FiBlend, blended, 0, &sets[1]);
    }
    if (found != Ok) {
        Report(c, 0, L"DispatchInterpolation: too many different pictures to bind");
        return found;
    }
    const auto cmd = reinterpret_cast<VkCommandBuffer>(dispatch->commandBuffer);
    // Either call can ask for a reset, and neither can cancel the other's.
    const bool reset = dispatch->reset != 0 || c.preparedReset;
    FiConstants constants = MakeConstants(c, reset);
    constants.rectOrigin[0] = dispatch->rectX;
    constants.rectOrigin[1] = dispatch->rectY;
    // The end is origin plus size: x 100 and width 1720 give 1820, the first column past the
    // rectangle.
    constants.rectEnd[0] = dispatch->rectX + dispatch->rectWidth;
    constants.rectEnd[1] = dispatch->rectY + dispatch->rectHeight;
    VkBufferMemoryBarrier visible{};
    // Overwrites the values the prepare passes used in the same buffer; the barrier inside waits
    // for their reads.
    Gpu::WriteConstants(cmd, c.cmdUpdateBuffer, c.constants, &constants, sizeof(constants),
                        &visible);
    // The order matters: the separate source is last, so a count of 2 drops it when it is the
    // presented image. The output comes from its real layout and not from undefined, so its pixels
    // outside the rectangle are kept.
    std::array<VkImageMemoryBarrier, 3> before{
        Caller(output, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT),
        Caller(present, blended.layouts[0], VK_ACCESS_SHADER_READ_BIT),
        Caller(hudless, blended.layouts[1], VK_ACCESS_SHADER_READ_BIT),
    };
    const std::uint32_t count = one_picture ? 2 : 3;
    Barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, &visible,
            before.data(), count);
    Run(cmd, c.passes[FiSearch], sets[0], Blocks(c.desc.maxOutputWidth),
        Blocks(c.desc.maxOutputHeight));
    PassDone(cmd);
    // Only as many groups as the rectangle's size needs are started; where the rectangle lies is
    // told by the constants.
    Run(cmd, c.passes[FiBlend], sets[1], static_cast<std::uint32_t>(dispatch->rectWidth),
        static_cast<std::uint32_t>(dispatch->rectHeight));

    // This frame's source becomes the next frame's previous picture.
    const VkImageMemoryBarrier& hudless_read = before[one_picture ? 1 : 2];
    // When one image plays both parts its barrier is entry 1, otherwise the source has entry 2,
    // and the reference above picks the one that was really recorded.
    const VkImage previous = c.shared[Previous].image;
    std::array<VkImageMemoryBarrier, 2> to_copy{
        Gpu::Transition(hudless_read.image, blended.layouts[1],
                        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                        VK_ACCESS_TRANSFER_READ_BIT),
        Own(previous, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL),
    };
    // The copy waits until the blend has finished reading both images: the source, which is now
    // copied from, and the previous picture, which is about to be overwritten.
    Barrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, nullptr,
            to_copy.data(), 2);
    VkImageCopy copy{};
    copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.dstSubresource = copy.srcSubresource;
    // Both images are at least this large: the previous image was made with these sizes, and
    // UsableSource checked the source against them.
    copy.extent = {c.desc.maxOutputWidth, c.desc.maxOutputHeight, 1};
    vkCmdCopyImage(cmd, hudless_read.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, previous,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
    // The presented picture is last, so that a count of 3 leaves it out when it is also the
    // source; the second entry has then already returned it. That entry starts from the transfer
    // layout, which is why Back is not used for it. The previous image returns to the general
    // layout its sets expect.
    std::array<VkImageMemoryBarrier, 4> after{
        Back(before[0]),
        Gpu::Transition(hudless_read.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                        Gpu::StateLayout(hudless.state), VK_ACCESS_TRANSFER_READ_BIT,
                        VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT),
        Own(previous, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT),
        Back(before[1]),
    };
    Barrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, nullptr, after.data(), one_picture ? 3 : 4);
    c.havePrevious = true;
    c.dispatched = true;
    // Flipping the turn makes this frame's luma the previous one: after turn 0 the next prepare
    // writes QuarterLuma1 and the search compares it with QuarterLuma0.
    c.turn ^= 1u;
    return Ok;
}

// Destroys sets and images at once without waiting for the device, so the caller must first let
// command buffers that use them finish. The pointer must not be used again afterwards.
std::int32_t DestroyInterpolation(InterpolationContext* context) {
    return Gpu::DestroyContext(context, InterpolationTag, [](auto& c) { Release(c); });
}

} // namespace Orvane::PortableFsr3
