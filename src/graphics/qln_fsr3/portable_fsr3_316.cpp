// The FSR 3.1.6 interpolation context: the optical-flow and interpolation effects over the
// bridge's own back end, the five images they share, and the caller's images of each frame,
// imported per frame and let go once the GPU has finished that frame.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "graphics/qln_fsr3/fidelityfx_backend.h"
#include "graphics/qln_fsr3/fidelityfx_effects.h"
#include "graphics/qln_fsr3/portable_fsr3.h"
#include "graphics/qln_fsr3/portable_fsr3_gpu.h"
#include "graphics/qln_fsr3/vulkan_shim.h"
#include "shaders/fsr3_fi_blend_spv.h"
#include "shaders/fsr3_fi_luma_spv.h"
#include "shaders/fsr3_fi_prepare_spv.h"
#include "shaders/fsr3_fi_search_spv.h"
#include "shaders/fsr3_fi_vectors_spv.h"
#include "shaders/fsr3_unused_pass_spv.h"

namespace Orvane::PortableFsr3 {

namespace {

// One compute module of the effects: its table name, a pointer to its SPIR-V and its length in
// 32-bit words. Blob turns the word count into bytes when an effect asks for the module.
struct ModuleRow {
    const char* name;
    const std::uint32_t* code;
    std::uint32_t words;
};

// Taking the array by reference lets N carry the word count, so a row's length follows its module.
// A plain pointer would not bind here, which keeps a row from being made without a known size.
template <std::size_t N>
constexpr ModuleRow Row(const char* name, const std::uint32_t (&code)[N]) {
    return {name, code, static_cast<std::uint32_t>(N)};
}

// Our own effects run the bridge's interpolation passes: the prepare, vectors and blend in the
// interpolation's rows 0, 3 and 6, the luma and the block search in the optical flow's rows 11
// and 15; the other rows hold a module that binds nothing.
const std::array<ModuleRow, 18> EffectModules{{
    Row("fsr3_3_1_6_fi_ffx_frameinterpolation_reconstruct_and_dilate.spv",
        Shaders::fsr3_fi_prepare_spv),
    Row("fsr3_3_1_6_fi_ffx_frameinterpolation_setup.spv", Shaders::fsr3_unused_pass_spv),
    Row("fsr3_3_1_6_fi_ffx_frameinterpolation_reconstruct_previous_depth.spv",
        Shaders::fsr3_unused_pass_spv),
    Row("fsr3_3_1_6_fi_ffx_frameinterpolation_game_motion_vector_field.spv",
        Shaders::fsr3_fi_vectors_spv),
    Row("fsr3_3_1_6_fi_ffx_frameinterpolation_optical_flow_vector_field.spv",
        Shaders::fsr3_unused_pass_spv),
    Row("fsr3_3_1_6_fi_ffx_frameinterpolation_disocclusion_mask.spv",
        Shaders::fsr3_unused_pass_spv),
    Row("fsr3_3_1_6_fi_ffx_frameinterpolation.spv", Shaders::fsr3_fi_blend_spv),
    Row("fsr3_3_1_6_fi_ffx_frameinterpolation_compute_inpainting_pyramid.spv",
        Shaders::fsr3_unused_pass_spv),
    Row("fsr3_3_1_6_fi_ffx_frameinterpolation_inpainting.spv", Shaders::fsr3_unused_pass_spv),
    Row("fsr3_3_1_6_fi_ffx_frameinterpolation_compute_game_vector_field_inpainting_pyramid.spv",
        Shaders::fsr3_unused_pass_spv),
    Row("fsr3_3_1_6_fi_ffx_frameinterpolation_debug_view.spv", Shaders::fsr3_unused_pass_spv),
    Row("fsr3_3_1_6_of_ffx_opticalflow_prepare_luma.spv", Shaders::fsr3_fi_luma_spv),
    Row("fsr3_3_1_6_of_ffx_opticalflow_compute_luminance_pyramid.spv",
        Shaders::fsr3_unused_pass_spv),
    Row("fsr3_3_1_6_of_ffx_opticalflow_generate_scd_histogram.spv", Shaders::fsr3_unused_pass_spv),
    Row("fsr3_3_1_6_of_ffx_opticalflow_compute_scd_divergence.spv", Shaders::fsr3_unused_pass_spv),
    Row("fsr3_3_1_6_of_ffx_opticalflow_compute_optical_flow_advanced_pass_v5.spv",
        Shaders::fsr3_fi_search_spv),
    Row("fsr3_3_1_6_of_ffx_opticalflow_filter_optical_flow_pass_v5.spv",
        Shaders::fsr3_unused_pass_spv),
    Row("fsr3_3_1_6_of_ffx_opticalflow_scale_optical_flow_advanced_pass_v5.spv",
        Shaders::fsr3_unused_pass_spv),
}};

// Fills the blob for a table row without checking the row; both callers bound the pass first, so
// the highest row reached is 11 + 6 = 17, the last of the 18. Clearing the record first leaves the
// binding counts at 0 and the name lists null. A module of 300 words is reported as 1200 bytes.
std::uint32_t Blob(std::uint32_t row, ShaderBlob* out) {
    std::memset(out, 0, sizeof(*out));
    out->code = EffectModules[row].code;
    out->bytes = EffectModules[row].words * 4;
    out->stage = "CS";
    return FfxOk;
}

// Folds the effects' codes into the four results of this interface: both kinds of bad argument
// become invalid, exhausted memory keeps its own result, and whatever else is not success becomes
// the general failure.
std::int32_t MapFfx(std::uint32_t code) {
    if (code == FfxOk) {
        return Result316Ok;
    }
    if (code == FfxInvalidPointer || code == FfxInvalidArgument) {
        return Result316Invalid;
    }
    return code == FfxOutOfMemory ? Result316Memory : Result316Failed;
}

// Indexes into Interpolation316::shared. The enum is unscoped so that its values index the array
// directly, and the array must keep as many elements as there are names here.
enum Slot316 : std::size_t {
    FlowVectors316,
    SceneChange316,
    DilatedDepth316,
    DilatedMotion316,
    PreviousDepth316
};

} // namespace

namespace Parts316 {

// An image made here for the effects to share, with the back end's record of it. The context owns
// the image and its memory and frees both in DestroyInterpolation316; a slot that MakeShared left
// half filled is valid input there, because null handles are skipped.
struct SharedImage {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::uint64_t bytes = 0;
    BackendResource* record = nullptr;
    FfxResource resource{};
};

// The back-end records a dispatched frame imported, kept under the frame's serial until
// RetireInterpolation316 is told that serial has completed. The caller's images themselves are not
// owned, only their records.
struct InFlight {
    std::uint64_t serial;
    std::vector<BackendResource*> records;
};

} // namespace Parts316

// The state behind the opaque handle. A frame moves through it in order: Prepare imports the
// inputs and sets `prepared`, Dispatch uses them and moves the records to `inFlight`, and Retire
// releases them. Only one frame can be in the prepared state at a time, though several may be in
// flight.
struct Interpolation316 {
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    std::uint32_t maxRenderWidth = 0;
    std::uint32_t maxRenderHeight = 0;
    std::uint32_t displayWidth = 0;
    std::uint32_t displayHeight = 0;
    Backend* backend = nullptr;
    // The back end's function table, filled once at creation and passed to both effects; Prepare
    // also calls its executeJobs directly.
    FfxInterface table{};
    // The two effects keep their contexts inside these byte arrays rather than in allocations of
    // this file, hence the alignment. The contents mean something only while the matching flag
    // below is set, and the struct must not be moved or copied once they are.
    alignas(16) std::uint8_t flowStorage[Effects::StorageBytes];
    alignas(16) std::uint8_t interpolationStorage[Effects::StorageBytes];
    bool flowMade = false;
    bool interpolationMade = false;
    // Set once the shared images have left the undefined layout and the back end's first jobs have
    // been recorded.
    bool started = false;
    bool prepared = false;
    // Meaningful only while `prepared` is set; ClearPrepared leaves the old value in place.
    std::uint64_t preparedSerial = 0;
    std::uint32_t preparedRender[2]{};
    VkFormat swapchainFormat = VK_FORMAT_UNDEFINED;
    // Present colour, depth and motion vectors of the prepared frame, in that order. DispatchFits
    // relies on element 0 being the present colour.
    std::array<VkImage, 3> preparedImages{};
    FfxResource present{};
    FfxResource hudless{};
    std::array<Parts316::SharedImage, 5> shared{};
    // Records imported for the frame now being prepared or dispatched. A successful dispatch moves
    // them into `inFlight`; until then Retire or Destroy releases them from here.
    std::vector<BackendResource*> frame;
    std::vector<Parts316::InFlight> inFlight;
};

namespace {

using Parts316::InFlight;
using Parts316::SharedImage;

bool Finite(float v) {
    return std::isfinite(v);
}
// NaN and both infinities fail as well as zero and negative values, so a caller cannot express an
// infinite far plane through it.
bool Positive(float v) {
    return std::isfinite(v) && v > 0.0f;
}

// A display-sized picture must have exactly the swapchain format given at creation and be
// sampleable, but may be larger than the display: for a 1920x1080 display, 1920x1088 passes and
// 1904x1080 does not.
bool PictureFits(const Interpolation316& c, const ImageDesc& d) {
    return d.image != VK_NULL_HANDLE && d.format == c.swapchainFormat &&
           d.width >= c.displayWidth && d.height >= c.displayHeight &&
           (d.usage & VK_IMAGE_USAGE_SAMPLED_BIT) != 0;
}

// Measures against the frame's own render size, not the context's maximum, so an image allocated
// for a smaller render size is accepted as long as it covers this frame.
bool RenderFits(const ImageDesc& d, std::uint32_t w, std::uint32_t h) {
    return d.image != VK_NULL_HANDLE && d.width >= w && d.height >= h &&
           (d.usage & VK_IMAGE_USAGE_SAMPLED_BIT) != 0;
}

// Equal limits pass, so 0 and 0 is a valid pair; a negative minimum or a minimum above the maximum
// is not.
bool Luminance(float lo, float hi) {
    return Finite(lo) && Finite(hi) && lo >= 0.0f && lo <= hi;
}

// The near plane must be strictly less than the far plane whatever the depth convention, so planes
// swapped for inverted depth are rejected.
bool Camera(float near_plane, float far_plane, float meters, float fov) {
    return Positive(near_plane) && Positive(far_plane) && near_plane < far_plane &&
           Positive(meters) && Positive(fov);
}

// Checks a whole prepare request before any image is imported or command recorded, so a rejected
// frame leaves the context as it was. The HUD-less picture is optional: a null image skips its
// checks, but one that is given must meet the same rules as the present colour.
bool PrepareFits(const Interpolation316& c, const Prepare316Desc& d) {
    if (d.commandBuffer == VK_NULL_HANDLE || !PictureFits(c, d.presentColor) ||
        (d.hudlessColor.image != VK_NULL_HANDLE && !PictureFits(c, d.hudlessColor))) {
        return false;
    }
    if (d.renderWidth == 0 || d.renderHeight == 0 || d.renderWidth > c.maxRenderWidth ||
        d.renderHeight > c.maxRenderHeight) {
        return false;
    }
    // Depth is accepted only as a 32-bit float colour format, so a real depth format such as D32
    // does not pass. Motion vectors may have two or four half-float channels.
    if (d.depth.format != VK_FORMAT_R32_SFLOAT ||
        !RenderFits(d.depth, d.renderWidth, d.renderHeight) ||
        (d.motionVectors.format != VK_FORMAT_R16G16B16A16_SFLOAT &&
         d.motionVectors.format != VK_FORMAT_R16G16_SFLOAT) ||
        !RenderFits(d.motionVectors, d.renderWidth, d.renderHeight)) {
        return false;
    }
    bool vectors = true;
    // The array holds pointers to the first of three floats, so the loop must read exactly
    // elements 0 to 2 of each.
    for (const float* v : {d.cameraPosition, d.cameraUp, d.cameraRight, d.cameraForward}) {
        vectors = vectors && Finite(v[0]) && Finite(v[1]) && Finite(v[2]);
    }
    return vectors && Finite(d.jitterX) && Finite(d.jitterY) && Finite(d.motionVectorScaleX) &&
           Finite(d.motionVectorScaleY) && Positive(d.frameTimeMs) &&
           Luminance(d.minLuminance, d.maxLuminance) && d.transferFunction <= 2 &&
           Camera(d.cameraNear, d.cameraFar, d.viewSpaceToMeters, d.cameraFovY);
}

// Checks a dispatch against the frame that was prepared. The caller tests `prepared` first,
// because the stored images and serial describe nothing otherwise.
bool DispatchFits(const Interpolation316& c, const Dispatch316Desc& d) {
    if (d.commandBuffer == VK_NULL_HANDLE || d.presentColor.image != c.preparedImages[0] ||
        !PictureFits(c, d.presentColor) || !PictureFits(c, d.output) ||
        (d.output.usage & VK_IMAGE_USAGE_STORAGE_BIT) == 0) {
        return false;
    }
    // The output is written while these inputs are read, so it may not be the present colour,
    // depth or motion vector image of the same frame.
    for (const VkImage taken : c.preparedImages) {
        if (d.output.image == taken) {
            return false;
        }
    }
    if (d.distortionField.image != VK_NULL_HANDLE &&
        (d.output.image == d.distortionField.image ||
         d.distortionField.format != VK_FORMAT_R16G16_SFLOAT || d.distortionField.width == 0 ||
         d.distortionField.height == 0 ||
         (d.distortionField.usage & VK_IMAGE_USAGE_SAMPLED_BIT) == 0)) {
        return false;
    }
    if (d.displayWidth != c.displayWidth || d.displayHeight != c.displayHeight) {
        return false;
    }
    // Four zeros mean the whole display. Any other rectangle needs a width and a height, so 0, 0,
    // 0, 100 is rejected instead of being read as the whole.
    const bool whole = d.rectLeft == 0 && d.rectTop == 0 && d.rectWidth == 0 && d.rectHeight == 0;
    // The sums are made in 64 bits because a 32-bit one could wrap: left 4294967295 with width 2
    // would come to 1 and pass, where here it is 4294967297 and fails.
    if (!whole && (d.rectWidth == 0 || d.rectHeight == 0 ||
                   std::uint64_t{d.rectLeft} + d.rectWidth > c.displayWidth ||
                   std::uint64_t{d.rectTop} + d.rectHeight > c.displayHeight)) {
        return false;
    }
    return Positive(d.frameTimeMs) &&
           Camera(d.cameraNear, d.cameraFar, d.viewSpaceToMeters, d.cameraFovY) &&
           Luminance(d.minLuminance, d.maxLuminance) && d.transferFunction <= 2 &&
           d.frameSerial == c.preparedSerial;
}

// Maps the effects' surface format numbers to Vulkan formats for the shared images. An unlisted
// number gives the undefined format, which MakeShared refuses, so an effect that asks for a new
// format needs a case here.
VkFormat SharedFormat(std::uint32_t surface) {
    switch (surface) {
    case 7:
        return VK_FORMAT_R8_UINT;
    case 8:
        return VK_FORMAT_R32_UINT;
    case 10:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case 18:
        return VK_FORMAT_R16G16_SFLOAT;
    case 20:
        return VK_FORMAT_R16G16_SINT;
    case 28:
        return VK_FORMAT_R32_SFLOAT;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

// One of the images the effects share, made as their request describes it; false after the
// one line that says why.
bool MakeShared(Interpolation316& c, SharedImage& slot, const FfxCreateResource& request) {
    const FfxResourceDesc& d = request.description;
    if (d.type != FfxTexture2D) {
        std::fprintf(stderr,
                     "FSR3.1.6 shared resource is not a 2D image: type=%u format=%u extent=%ux%u\n",
                     d.type, d.format, d.width, d.height);
        return false;
    }
    const VkFormat format = SharedFormat(d.format);
    if (format == VK_FORMAT_UNDEFINED || d.width == 0 || d.height == 0) {
        std::fprintf(stderr, "FSR3.1.6 shared image unsupported: format=%u extent=%ux%u mip=%u\n",
                     d.format, d.width, d.height, d.mipCount);
        return false;
    }
    // A mip count of 0 counts as one level, since Vulkan does not accept an image with none.
    const std::uint32_t levels = std::max(d.mipCount, 1u);
    constexpr VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                        VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {d.width, d.height, 1};
    info.mipLevels = levels;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The handle is put back to null after a failure so that the later cleanup does not try to
    // destroy it.
    if (vkCreateImage(c.device, &info, nullptr, &slot.image) != VK_SUCCESS) {
        slot.image = VK_NULL_HANDLE;
        std::fprintf(stderr, "FSR3.1.6 shared image vkCreateImage failed: format=%d\n", format);
        return false;
    }
    VkMemoryRequirements needs{};
    vkGetImageMemoryRequirements(c.device, slot.image, &needs);
    slot.bytes = needs.size;
    VkPhysicalDeviceMemoryProperties props{};
    vkGetPhysicalDeviceMemoryProperties(c.physicalDevice, &props);
    // The type count stands for "none found" and also ends the loop at the first match. With
    // memoryTypeBits 1010 in binary and device-local types 0 and 3, type 0 is not allowed, type 1
    // is not device local, and 3 is chosen.
    std::uint32_t type = props.memoryTypeCount;
    for (std::uint32_t i = 0; i < props.memoryTypeCount && type == props.memoryTypeCount; ++i) {
        if ((needs.memoryTypeBits & (1u << i)) != 0 &&
            (props.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) {
            type = i;
        }
    }
    const VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, needs.size,
                                        type};
    // The order matters: the sentinel is tested before the allocation, so an index that names no
    // memory type does not reach Vulkan. On failure the image and any memory stay in the slot for
    // DestroyInterpolation316 to free.
    if (type == props.memoryTypeCount ||
        vkAllocateMemory(c.device, &allocate, nullptr, &slot.memory) != VK_SUCCESS ||
        vkBindImageMemory(c.device, slot.image, slot.memory, 0) != VK_SUCCESS) {
        std::fprintf(stderr, "FSR3.1.6 shared image allocation/bind failed: format=%d bits=%x\n",
                     format, needs.memoryTypeBits);
        return false;
    }
    // The record already states the general layout although the image was created undefined. The
    // barriers of the first PrepareInterpolation316 make that true before either effect uses the
    // image.
    slot.record = ImportImage(c.backend, {slot.image, format, d.width, d.height, levels, 1,
                                          VK_IMAGE_LAYOUT_GENERAL, FfxUnorderedAccess, usage});
    slot.resource = GetResourceOf(c.backend, slot.record);
    if (slot.record == nullptr || slot.resource.resource == nullptr) {
        std::fprintf(stderr, "FSR3.1.6 shared image bridge import failed: format=%d extent=%ux%u\n",
                     format, d.width, d.height);
        return false;
    }
    return true;
}

// Emptying the list after the removals keeps a record from being removed twice, as when Retire has
// released a frame and Destroy then goes over the same lists.
void RemoveAll(Interpolation316& c, std::vector<BackendResource*>& records) {
    for (BackendResource* r : records) {
        RemoveResource(c.backend, r);
    }
    records.clear();
}

// Forgets the prepared frame so that the next prepare is accepted. It does not release `frame`, so
// callers must first have moved or removed those records.
void ClearPrepared(Interpolation316& c) {
    c.present = {};
    c.hudless = {};
    c.prepared = false;
    c.preparedRender[0] = 0;
    c.preparedRender[1] = 0;
    c.preparedImages = {};
}

// The caller's images are imported as one mip level and one layer, in the layout the caller
// states; `state` says how the effects are about to use them.
BackendResource* Import(Interpolation316& c, const ImageDesc& d, std::uint32_t state) {
    return ImportImage(c.backend,
                       {d.image, d.format, d.width, d.height, 1, 1, d.layout, state, d.usage});
}

} // namespace

const char* EffectModuleName(std::uint32_t row) {
    return row < EffectModules.size() ? EffectModules[row].name : nullptr;
}

// Passes 0 to 10 are the table rows of the same number. Only permutation 1 is served, so the
// options the effect is created with must lead it to that one.
std::uint32_t GetInterpolationBlob(std::uint32_t pass, std::uint32_t permutation, ShaderBlob* out) {
    if (out == nullptr) {
        return FfxInvalidPointer;
    }
    if (pass > 10 || permutation != 1) {
        return FfxInvalidArgument;
    }
    return Blob(pass, out);
}

// Passes 0 to 6 follow the interpolation's eleven rows, so pass 4, the block search, is row 15.
// Here only permutation 0 is served, unlike the interpolation's 1.
std::uint32_t GetOpticalFlowBlob(std::uint32_t pass, std::uint32_t permutation, ShaderBlob* out) {
    if (out == nullptr) {
        return FfxInvalidPointer;
    }
    if (pass > 6 || permutation != 0) {
        return FfxInvalidArgument;
    }
    return Blob(11 + pass, out);
}

// The answer depends on a single option bit. A null `out` is tolerated and still reports success.
std::uint32_t InterpolationWave64(std::uint32_t options, bool* out) {
    if (out != nullptr) {
        *out = (options & 0x8u) != 0;
    }
    return FfxOk;
}

// Works like InterpolationWave64 but tests a different bit, as the two effects number their
// options separately.
std::uint32_t OpticalFlowWave64(std::uint32_t options, bool* out) {
    if (out != nullptr) {
        *out = (options & 0x1u) != 0;
    }
    return FfxOk;
}

// Builds the back end, then the optical flow, then the interpolation, and last the five images
// they share, whose sizes and formats come from the effects themselves. `*out` is untouched when
// the request is invalid, null after any later failure, and set only once everything exists.
std::int32_t CreateInterpolation316(const Interpolation316Desc* desc, Interpolation316** out) {
    if (desc == nullptr || out == nullptr || desc->physicalDevice == VK_NULL_HANDLE ||
        desc->device == VK_NULL_HANDLE || desc->maxRenderWidth == 0 || desc->maxRenderHeight == 0 ||
        desc->displayWidth == 0 || desc->displayHeight == 0 ||
        (desc->swapchainFormat != VK_FORMAT_R16G16B16A16_SFLOAT &&
         desc->swapchainFormat != VK_FORMAT_R8G8B8A8_UNORM)) {
        return Result316Invalid;
    }
    // Images larger than the device makes are an invalid use of it, not a failure it reports.
    if (!Gpu::FitsDevice(desc->physicalDevice, desc->displayWidth, desc->displayHeight) ||
        !Gpu::FitsDevice(desc->physicalDevice, desc->maxRenderWidth, desc->maxRenderHeight)) {
        return Result316Invalid;
    }
    *out = nullptr;
    auto* c = new (std::nothrow) Interpolation316;
    if (c == nullptr) {
        return Result316Memory;
    }
    c->physicalDevice = desc->physicalDevice;
    c->device = desc->device;
    c->maxRenderWidth = desc->maxRenderWidth;
    c->maxRenderHeight = desc->maxRenderHeight;
    c->displayWidth = desc->displayWidth;
    c->displayHeight = desc->displayHeight;
    c->swapchainFormat = desc->swapchainFormat;
    c->backend = CreateBackend(c->physicalDevice, c->device, nullptr);
    if (c->backend == nullptr) {
        delete c;
        return Result316Memory;
    }
    FillBackendInterface(&c->table, c->backend);
    // The swapchain format as the effects number it. The check above admits two formats, so
    // anything other than the 8-bit one is the half-float one.
    const std::uint32_t surface = desc->swapchainFormat == VK_FORMAT_R8G8B8A8_UNORM ? 10 : 4;
    std::uint32_t code =
        Effects::CreateOpticalFlow(c->flowStorage,
                                   std::array<Effects::OpticalFlowCreate, 1>{
                                       {{c->table, 0, c->displayWidth, c->displayHeight}}}
                                       .data());
    // Recorded per effect because cleanup must destroy exactly those that were made: if the
    // interpolation fails after the flow succeeded, only the flow is torn down.
    c->flowMade = code == FfxOk;
    if (c->flowMade) {
        const Effects::InterpolationCreate fi{0,
                                              c->maxRenderWidth,
                                              c->maxRenderHeight,
                                              c->displayWidth,
                                              c->displayHeight,
                                              surface,
                                              surface,
                                              c->table};
        code = Effects::CreateInterpolation(c->interpolationStorage, &fi);
        c->interpolationMade = code == FfxOk;
    }
    if (code != FfxOk) {
        std::fprintf(stderr, "FSR3.1.6 public FI/OF scheduler context create failed (FFX %u)\n",
                     code);
    } else {
        std::array<FfxCreateResource, 2> flow{};
        std::array<FfxCreateResource, 3> fi{};
        code = Effects::OpticalFlowShared(c->flowStorage, flow.data());
        if (code == FfxOk) {
            code = Effects::InterpolationShared(c->interpolationStorage, fi.data());
        }
        // Pairs each slot with the request that describes it. The interpolation lists its previous
        // depth first, so its three requests do not follow the slot order, and a change in either
        // order has to be matched here.
        const std::array<std::pair<Slot316, const FfxCreateResource*>, 5> order{{
            {FlowVectors316, &flow[0]},
            {SceneChange316, &flow[1]},
            {DilatedDepth316, &fi[1]},
            {DilatedMotion316, &fi[2]},
            {PreviousDepth316, &fi[0]},
        }};
        for (const auto& [slot, request] : order) {
            // Once one image fails the rest are skipped. Every MakeShared failure, an unsupported
            // format included, reaches the caller as the memory result.
            if (code == FfxOk && !MakeShared(*c, c->shared[slot], *request)) {
                code = FfxOutOfMemory;
            }
        }
    }
    if (code != FfxOk) {
        std::fprintf(stderr, "FSR3.1.6 FI/OF public context failed at %s (FFX %u)\n",
                     "allocate dilated motion vectors", code);
        // Works on a partly built context, since the flags and null handles tell it what exists.
        // `code` is a local, so it can still be mapped after the context is gone.
        DestroyInterpolation316(c);
        return MapFfx(code);
    }
    *out = c;
    return Result316Ok;
}

// Records the frame's optical flow and the interpolation's preparation, and keeps what the
// dispatch will need. It refuses a second prepare until the first has been dispatched or retired.
std::int32_t PrepareInterpolation316(Interpolation316* context, const Prepare316Desc* desc) {
    if (context == nullptr || desc == nullptr || context->prepared ||
        !PrepareFits(*context, *desc)) {
        return Result316Invalid;
    }
    Interpolation316& c = *context;
    // Comes before anything is recorded, so that the back end's work for this frame falls under
    // this serial; RetireInterpolation316 later passes it the completed one.
    SetBackendSerial(c.backend, desc->frameSerial);
    // A transition from the undefined layout may discard an image's contents, so it is done once.
    // Repeating it each frame could lose what the effects carry over, such as the previous depth.
    // The command buffer of this first prepare must therefore execute before those of later
    // frames.
    if (!c.started) {
        std::array<VkImageMemoryBarrier, 5> first{};
        for (std::size_t i = 0; i < first.size(); ++i) {
            first[i] = ImageBarrierRecord(
                c.shared[i].image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0,
                VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
                {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, 1});
        }
        vkCmdPipelineBarrier(desc->commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr,
                             static_cast<std::uint32_t>(first.size()), first.data());
        // `started` is set only after this succeeds, so a failure makes the next prepare go
        // through the first-use steps again.
        if (const std::uint32_t code = c.table.executeJobs(&c.table, desc->commandBuffer, 0);
            code != FfxOk) {
            return MapFfx(code);
        }
        c.started = true;
    }
    const bool with_hudless = desc->hudlessColor.image != VK_NULL_HANDLE;
    std::array<BackendResource*, 4> imported{
        Import(c, desc->presentColor, FfxComputeRead),
        Import(c, desc->depth, FfxComputeRead),
        Import(c, desc->motionVectors, FfxComputeRead),
        with_hudless ? Import(c, desc->hudlessColor, FfxComputeRead) : nullptr,
    };
    // A null fourth entry is an error only if a HUD-less picture was given. Nothing has been
    // stored in the context yet, so the imports are undone here and the frame can be prepared
    // again.
    if (imported[0] == nullptr || imported[1] == nullptr || imported[2] == nullptr ||
        (with_hudless && imported[3] == nullptr)) {
        for (BackendResource* r : imported) {
            RemoveResource(c.backend, r);
        }
        return Result316Memory;
    }
    // The records go to the context before either effect runs. If an effect then fails, Retire or
    // Destroy can still find and release them.
    c.frame.assign(imported.begin(), imported.begin() + (with_hudless ? 4 : 3));
    c.prepared = true;
    c.preparedSerial = desc->frameSerial;
    c.preparedRender[0] = desc->renderWidth;
    c.preparedRender[1] = desc->renderHeight;
    c.preparedImages = {desc->presentColor.image, desc->depth.image, desc->motionVectors.image};
    c.present = GetResourceOf(c.backend, imported[0]);
    c.hudless = with_hudless ? GetResourceOf(c.backend, imported[3]) : FfxResource{};
    const FfxResource depth = GetResourceOf(c.backend, imported[1]);
    const FfxResource motion = GetResourceOf(c.backend, imported[2]);

    // Only the value 1 resets; any other non-zero value is treated as no reset.
    const bool reset = desc->reset == 1;
    // The flow is measured on the HUD-less picture when there is one, so that interface elements
    // do not enter the motion estimate; otherwise on the present colour.
    const Effects::OpticalFlowDispatch flow{desc->commandBuffer,
                                            with_hudless ? c.hudless : c.present,
                                            c.shared[FlowVectors316].resource,
                                            c.shared[SceneChange316].resource,
                                            reset,
                                            desc->transferFunction,
                                            desc->minLuminance,
                                            desc->maxLuminance};
    if (const std::uint32_t code = Effects::DispatchOpticalFlow(c.flowStorage, &flow);
        code != FfxOk) {
        return MapFfx(code);
    }
    Effects::InterpolationPrepare prepare{};
    prepare.flags = 0;
    prepare.commandBuffer = desc->commandBuffer;
    prepare.renderSize[0] = desc->renderWidth;
    prepare.renderSize[1] = desc->renderHeight;
    prepare.jitter[0] = desc->jitterX;
    prepare.jitter[1] = desc->jitterY;
    prepare.motionVectorScale[0] = desc->motionVectorScaleX;
    prepare.motionVectorScale[1] = desc->motionVectorScaleY;
    prepare.frameTimeMs = desc->frameTimeMs;
    prepare.cameraNear = desc->cameraNear;
    prepare.cameraFar = desc->cameraFar;
    prepare.viewSpaceToMeters = desc->viewSpaceToMeters;
    prepare.cameraFovY = desc->cameraFovY;
    prepare.depth = depth;
    prepare.motionVectors = motion;
    prepare.frameSerial = desc->frameSerial;
    // The same three shared images are handed to the dispatch, which is how the results of this
    // step reach it.
    prepare.dilatedDepth = c.shared[DilatedDepth316].resource;
    prepare.dilatedMotion = c.shared[DilatedMotion316].resource;
    prepare.previousDepth = c.shared[PreviousDepth316].resource;
    // The twelve floats are packed as position, up, right and forward, at offsets 0, 3, 6 and 9.
    std::memcpy(prepare.cameraVectors, desc->cameraPosition, sizeof(float) * 3);
    std::memcpy(prepare.cameraVectors + 3, desc->cameraUp, sizeof(float) * 3);
    std::memcpy(prepare.cameraVectors + 6, desc->cameraRight, sizeof(float) * 3);
    std::memcpy(prepare.cameraVectors + 9, desc->cameraForward, sizeof(float) * 3);
    return MapFfx(Effects::PrepareInterpolation(c.interpolationStorage, &prepare));
}

// Imports the output and the optional distortion field, joins them with what Prepare stored, and
// records the interpolation. Success moves the frame to `inFlight`; after an effect error it stays
// prepared, with its records still in `frame`.
std::int32_t DispatchInterpolation316(Interpolation316* context, const Dispatch316Desc* desc) {
    if (context == nullptr || desc == nullptr || !context->prepared ||
        !DispatchFits(*context, *desc)) {
        return Result316Invalid;
    }
    Interpolation316& c = *context;
    BackendResource* output = Import(c, desc->output, FfxUnorderedAccess);
    if (output == nullptr) {
        return Result316Memory;
    }
    BackendResource* distortion = nullptr;
    if (desc->distortionField.image != VK_NULL_HANDLE) {
        distortion = Import(c, desc->distortionField, FfxComputeRead);
        if (distortion == nullptr) {
            // The output is not yet in `frame`, so nothing else would release it.
            RemoveResource(c.backend, output);
            return Result316Memory;
        }
    }
    c.frame.push_back(output);
    if (distortion != nullptr) {
        c.frame.push_back(distortion);
    }
    const bool whole =
        desc->rectLeft == 0 && desc->rectTop == 0 && desc->rectWidth == 0 && desc->rectHeight == 0;
    Effects::InterpolationDispatch d{};
    d.flags = 0;
    d.commandBuffer = desc->commandBuffer;
    d.displaySize[0] = c.displayWidth;
    d.displaySize[1] = c.displayHeight;
    // The dispatch request has no render size of its own; it must be the one the depth and motion
    // vectors were prepared with.
    d.renderSize[0] = c.preparedRender[0];
    d.renderSize[1] = c.preparedRender[1];
    d.present = c.present;
    d.hudless = c.hudless;
    d.output = GetResourceOf(c.backend, output);
    // Writes the all-zero rectangle out as the full display, for example 0, 0, 1920, 1080. The
    // origin is already zero because `d` was value-initialised.
    if (whole) {
        d.rect[2] = c.displayWidth;
        d.rect[3] = c.displayHeight;
    } else {
        d.rect[0] = desc->rectLeft;
        d.rect[1] = desc->rectTop;
        d.rect[2] = desc->rectWidth;
        d.rect[3] = desc->rectHeight;
    }
    d.vectors = c.shared[FlowVectors316].resource;
    d.sceneChange = c.shared[SceneChange316].resource;
    d.vectorSize[0] = c.shared[FlowVectors316].resource.description.width;
    d.vectorSize[1] = c.shared[FlowVectors316].resource.description.height;
    // The reciprocal of the display size, about 0.00052 for a width of 1920. Creation refuses a
    // zero display size, so the division is defined.
    d.vectorScale[0] = 1.0f / static_cast<float>(c.displayWidth);
    d.vectorScale[1] = 1.0f / static_cast<float>(c.displayHeight);
    d.blockSize = 8;
    d.cameraNear = desc->cameraNear;
    d.cameraFar = desc->cameraFar;
    d.cameraFovY = desc->cameraFovY;
    d.viewSpaceToMeters = desc->viewSpaceToMeters;
    d.frameTimeMs = desc->frameTimeMs;
    d.reset = desc->reset == 1;
    d.transferFunction = desc->transferFunction;
    d.minLuminance = desc->minLuminance;
    d.maxLuminance = desc->maxLuminance;
    d.frameSerial = desc->frameSerial;
    d.dilatedDepth = c.shared[DilatedDepth316].resource;
    d.dilatedMotion = c.shared[DilatedMotion316].resource;
    d.previousDepth = c.shared[PreviousDepth316].resource;
    d.distortion = distortion != nullptr ? GetResourceOf(c.backend, distortion) : FfxResource{};
    if (const std::uint32_t code = Effects::DispatchInterpolation(c.interpolationStorage, &d);
        code != FfxOk) {
        return MapFfx(code);
    }
    c.inFlight.push_back({c.preparedSerial, std::move(c.frame)});
    // The standard does not promise that a moved-from vector is empty, and the next frame's
    // records must not be added to leftovers.
    c.frame.clear();
    ClearPrepared(c);
    return Result316Ok;
}

// Releases the records of every frame whose serial is at most `completed`. With frames 5, 6 and 7
// in flight, 6 releases the first two and keeps 7. The caller vouches for the GPU being done;
// nothing here waits.
std::int32_t RetireInterpolation316(Interpolation316* context, std::uint64_t completed) {
    if (context == nullptr) {
        return Result316Invalid;
    }
    Interpolation316& c = *context;
    // Covers a frame that was prepared but not dispatched, or whose effect failed. Dropping it
    // also lets PrepareInterpolation316 accept a new frame.
    if (c.prepared && completed >= c.preparedSerial) {
        RemoveAll(c, c.frame);
        ClearPrepared(c);
    }
    // Entries that stay are moved over in order, so InFlight316 keeps listing them in the order
    // they were dispatched.
    std::vector<InFlight> kept;
    for (InFlight& entry : c.inFlight) {
        if (entry.serial <= completed) {
            RemoveAll(c, entry.records);
        } else {
            kept.push_back(std::move(entry));
        }
    }
    c.inFlight = std::move(kept);
    RetireBackend(c.backend, completed);
    return Result316Ok;
}

// A null context gives an empty list. A frame that is prepared but not yet dispatched is not in
// it.
std::vector<std::uint64_t> InFlight316(const Interpolation316* context) {
    std::vector<std::uint64_t> serials;
    if (context != nullptr) {
        for (const InFlight& entry : context->inFlight) {
            serials.push_back(entry.serial);
        }
    }
    return serials;
}

// Takes the context apart in reverse order of dependence: records, then effects, then the shared
// images, then the back end. Vulkan requires that the GPU no longer uses the images destroyed
// here.
void DestroyInterpolation316(Interpolation316* context) {
    if (context == nullptr) {
        return;
    }
    Interpolation316& c = *context;
    RemoveAll(c, c.frame);
    for (InFlight& entry : c.inFlight) {
        RemoveAll(c, entry.records);
    }
    c.inFlight.clear();
    if (c.interpolationMade) {
        Effects::DestroyInterpolation(c.interpolationStorage);
    }
    if (c.flowMade) {
        Effects::DestroyOpticalFlow(c.flowStorage);
    }
    for (SharedImage& slot : c.shared) {
        // The back end's record goes before the image it refers to.
        RemoveResource(c.backend, slot.record);
        if (slot.memory != VK_NULL_HANDLE) {
            vkFreeMemory(c.device, slot.memory, nullptr);
        }
        if (slot.image != VK_NULL_HANDLE) {
            vkDestroyImage(c.device, slot.image, nullptr);
        }
        slot = {};
    }
    // Must come last, because each RemoveResource call above works through this back end and the
    // effects were created on its table.
    DestroyBackend(c.backend);
    delete context;
}

} // namespace Orvane::PortableFsr3
