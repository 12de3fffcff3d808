// The least a Vulkan program does before its first frame, written with SDL2 and Vulkan alone:
// a window of the game window's size, an instance, the device with the extensions and features
// the renderer's device has, a swapchain, a pipeline cache kept in a file, every pipeline the
// renderer built before its first frame (from a recording, pipeline_record.h), built on one
// thread per CPU the process may use, and one cleared frame presented. Then it prints
// "bare: first frame presented", which the first_frame bench times, and waits to be ended.
//
//   bench_start_bare RECORD CACHE_FILE
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include <SDL.h>
#include <SDL_vulkan.h>
#include <vulkan/vulkan.h>

#include "pipeline_record.h"

namespace {

using namespace BenchRecord;

// Replays a recorded device and its pipelines against the local Vulkan driver, then clears and
// presents one swapchain image. main parses the record and fills one Gpu step by step:
// MakeInstance, then MakeDevice, then the pipeline cache, and the later steps read that Gpu
// without changing it. BuildAll shares the recorded pipelines out among threads that call Build,
// and SaveCache runs after those threads have joined. The Make steps and PresentOne report through
// Fail and end the run with exit code 1, while a pipeline that cannot be made just lowers the
// printed count.
constexpr int Width = 1280;
constexpr int Height = 720;
// Larger files are not a pipeline cache or a recording of ours.
constexpr std::streamoff MostBytes = 1ll << 30;

// Reads a whole file, or gives an empty vector when it cannot be opened, is empty, is over
// MostBytes or reads short. Callers can't tell these cases apart: main treats an empty cache file
// as a cold start and leaves an empty record to Parse.
std::vector<std::uint8_t> ReadAll(const char* path) {
    std::ifstream in{path, std::ios::binary};
    if (!in) {
        return {};
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A failed tellg gives -1, so the first test catches that as well as an empty file, before the
    // size is turned into an unsigned count.
    if (size <= 0 || size > MostBytes) {
        return {};
    }
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // A read that stops early sets the stream's fail bit, so a partly filled buffer is dropped
    // rather than returned with zeros at its end.
    return in ? bytes : std::vector<std::uint8_t>{};
}

// Writes to a neighbouring ".new" file and renames it over the target, so a reader of path finds
// the old contents or the new ones, not half a file. The two names share a folder, which keeps the
// rename within one file system. On false, path still holds what it held before.
bool WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out{temporary, std::ios::binary | std::ios::trunc};
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Write errors can stay hidden in the stream's buffer until it is flushed, so the flush
        // has to come before the test. The enclosing block then closes the file before the rename.
        out.flush();
        if (!out) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Counts the CPUs in the affinity mask of the calling thread (pid 0) rather than those of the
// machine: under a mask of 4 CPUs on a 16 CPU machine it gives 4. If the mask can't be read it
// gives 1, so BuildAll has at least one worker.
unsigned Workers() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 1;
    }
    return std::max(1, CPU_COUNT(&set));
}

// The handles every step shares. MakeInstance sets instance, surface, physical and family;
// MakeDevice sets device and queue; main sets cache. They are plain handles with no destructor,
// and they stay alive until the process ends.
struct Gpu {
    VkInstance instance = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    // Index of a queue family that can both draw and present to surface, so one queue serves the
    // submit and the present, and swapchain images never change owner.
    std::uint32_t family = 0;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkPipelineCache cache = VK_NULL_HANDLE;
};

// Returns false so that a bool step can report and give up in one statement, as in "return
// Fail(...)".
bool Fail(const char* what) {
    std::fprintf(stderr, "bare: %s failed\n", what);
    return false;
}

// The order matters: the surface needs the instance, and the choice of queue family asks whether
// each family can present to that surface.
bool MakeInstance(SDL_Window* window, Gpu& gpu) {
    unsigned count = 0;
    // Asked twice, in the usual Vulkan manner: with a null array it gives the count, then it fills
    // an array of that size. SDL names the surface extensions that the window system needs,
    // without which the surface could not be made.
    SDL_Vulkan_GetInstanceExtensions(window, &count, nullptr);
    std::vector<const char*> extensions(count);
    if (!SDL_Vulkan_GetInstanceExtensions(window, &count, extensions.data())) {
        return Fail("SDL_Vulkan_GetInstanceExtensions");
    }
    auto app = Info<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "bare";
    app.apiVersion = VK_API_VERSION_1_3;
    auto info = Info<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = count;
    info.ppEnabledExtensionNames = extensions.data();
    if (vkCreateInstance(&info, nullptr, &gpu.instance) != VK_SUCCESS) {
        return Fail("vkCreateInstance");
    }
    if (!SDL_Vulkan_CreateSurface(window, gpu.instance, &gpu.surface)) {
        return Fail("SDL_Vulkan_CreateSurface");
    }
    // Room for one device, so the first one the loader lists is taken. On a machine with two, the
    // call fills one handle and returns VK_INCOMPLETE, which is why that result counts as success
    // below.
    std::uint32_t gpus = 1;
    const VkResult listed = vkEnumeratePhysicalDevices(gpu.instance, &gpus, &gpu.physical);
    if ((listed != VK_SUCCESS && listed != VK_INCOMPLETE) || gpus == 0) {
        return Fail("vkEnumeratePhysicalDevices");
    }
    std::uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(gpu.physical, &families, nullptr);
    std::vector<VkQueueFamilyProperties> properties(families);
    vkGetPhysicalDeviceQueueFamilyProperties(gpu.physical, &families, properties.data());
    for (std::uint32_t i = 0; i < families; ++i) {
        VkBool32 presents = VK_FALSE;
        vkGetPhysicalDeviceSurfaceSupportKHR(gpu.physical, i, gpu.surface, &presents);
        if ((properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0 && presents) {
            gpu.family = i;
            return true;
        }
    }
    return Fail("a queue family that draws and presents");
}

// Opens the device with one queue from gpu.family and the extensions and features of the record.
// vkCreateDevice refuses an extension or feature the driver lacks, so a record from a more capable
// device ends the run here.
bool MakeDevice(const Device& recorded, Gpu& gpu) {
    // The recorded feature records, chained again in their order.
    std::vector<std::vector<std::uint8_t>> features = recorded.features;
    void* chain = nullptr;
    bool has_features2 = false;
    // Goes backwards so that each record can point at the one already placed after it. With A, B,
    // C, first C gets null, then B points to C, then A to B, and chain ends as A, the head.
    for (auto it = features.rbegin(); it != features.rend(); ++it) {
        auto* base = reinterpret_cast<VkBaseOutStructure*>(it->data());
        // The first test must come first: it makes sure there are enough bytes to read sType from.
        // The second asks for the exact size of that structure, since the driver will read all of
        // it.
        if (it->size() < sizeof(VkBaseOutStructure) ||
            it->size() != FeatureSize(base->sType)) {
            return Fail("reading the recorded features");
        }
        has_features2 = has_features2 || base->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        base->pNext = static_cast<VkBaseOutStructure*>(chain);
        chain = base;
    }
    std::vector<const char*> extensions;
    for (const std::string& name : recorded.extensions) {
        extensions.push_back(name.c_str());
    }
    const float priority = 1.0f;
    auto queue = Info<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queue.queueFamilyIndex = gpu.family;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    auto info = Info<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    // Features given through VkPhysicalDeviceFeatures2 in the pNext chain take the place of
    // pEnabledFeatures, which this code does not set.
    info.pNext = has_features2 ? chain : nullptr;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    if (vkCreateDevice(gpu.physical, &info, nullptr, &gpu.device) != VK_SUCCESS) {
        return Fail("vkCreateDevice");
    }
    vkGetDeviceQueue(gpu.device, gpu.family, 0, &gpu.queue);
    return true;
}

struct Swapchain {
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    std::vector<VkImage> images;
};

// Makes the swapchain and fetches its images, which belong to the swapchain and are not created or
// destroyed one by one. Needs the surface from MakeInstance and the device from MakeDevice.
bool MakeSwapchain(const Gpu& gpu, Swapchain& out) {
    VkSurfaceCapabilitiesKHR caps{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu.physical, gpu.surface, &caps);
    std::uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu.physical, gpu.surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu.physical, gpu.surface, &count, formats.data());
    if (formats.empty()) {
        return Fail("vkGetPhysicalDeviceSurfaceFormatsKHR");
    }
    // The first format offered is the fallback. The loop has no break, so if
    // VK_FORMAT_B8G8R8A8_UNORM is offered with several colour spaces, the last of them is taken.
    VkSurfaceFormatKHR format = formats[0];
    for (const VkSurfaceFormatKHR& f : formats) {
        if (f.format == VK_FORMAT_B8G8R8A8_UNORM) {
            format = f;
        }
    }
    std::uint32_t modes = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(gpu.physical, gpu.surface, &modes, nullptr);
    std::vector<VkPresentModeKHR> offered(modes);
    vkGetPhysicalDeviceSurfacePresentModesKHR(gpu.physical, gpu.surface, &modes, offered.data());
    // The renderer's own choice on this driver.
    const bool immediate = std::find(offered.begin(), offered.end(),
                                     VK_PRESENT_MODE_IMMEDIATE_KHR) != offered.end();
    auto info = Info<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = gpu.surface;
    // Asks for four images, or more if the surface needs more, then keeps within its maximum,
    // where 0 means no limit. With a minimum of 2 and a maximum of 3, the 2 is raised to 4 and
    // then cut to 3.
    info.minImageCount = std::max(caps.minImageCount, 4u);
    if (caps.maxImageCount != 0) {
        info.minImageCount = std::min(info.minImageCount, caps.maxImageCount);
    }
    info.imageFormat = format.format;
    info.imageColorSpace = format.colorSpace;
    // A width of 0xFFFFFFFF means the surface has no size of its own and takes that of the
    // swapchain, so the window's size is used. Otherwise the extent has to follow the surface.
    info.imageExtent = caps.currentExtent.width != 0xFFFFFFFFu ? caps.currentExtent
                                                                : VkExtent2D{Width, Height};
    info.imageArrayLayers = 1;
    // PresentOne fills the image with vkCmdClearColorImage, which needs the transfer destination
    // usage.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // FIFO is the one mode Vulkan requires every surface to offer, so it needs no lookup.
    info.presentMode = immediate ? VK_PRESENT_MODE_IMMEDIATE_KHR : VK_PRESENT_MODE_FIFO_KHR;
    info.clipped = VK_TRUE;
    if (vkCreateSwapchainKHR(gpu.device, &info, nullptr, &out.swapchain) != VK_SUCCESS) {
        return Fail("vkCreateSwapchainKHR");
    }
    // count held the number of formats until here and is reused for the images. The driver may
    // make more images than minImageCount asked for, so the number is read back.
    vkGetSwapchainImagesKHR(gpu.device, out.swapchain, &count, nullptr);
    out.images.resize(count);
    vkGetSwapchainImagesKHR(gpu.device, out.swapchain, &count, out.images.data());
    return !out.images.empty();
}

// One pipeline as the renderer builds it: its set layouts, its layout and its modules made for
// it alone, then the pipeline; true when the driver made it.
bool Build(const Gpu& gpu, const Record& record, const Pipeline& p) {
    std::vector<VkDescriptorSetLayout> sets;
    for (const SetLayout& set : p.sets) {
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        std::vector<VkDescriptorBindingFlags> flags;
        bool any_flags = false;
        for (const Binding& b : set.bindings) {
            bindings.push_back({b.binding, static_cast<VkDescriptorType>(b.type), b.count,
                                b.stages, nullptr});
            flags.push_back(b.flags);
            any_flags = any_flags || b.flags != 0;
        }
        auto flag_info = Info<VkDescriptorSetLayoutBindingFlagsCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
        flag_info.bindingCount = static_cast<std::uint32_t>(flags.size());
        flag_info.pBindingFlags = flags.data();
        auto info = Info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
        // The flags array runs parallel to the bindings, one entry each, zeros included. It is
        // chained only if some binding has a flag, so a plain layout carries no extra structure.
        info.pNext = any_flags ? &flag_info : nullptr;
        info.flags = set.flags;
        info.bindingCount = static_cast<std::uint32_t>(bindings.size());
        info.pBindings = bindings.data();
        VkDescriptorSetLayout made = VK_NULL_HANDLE;
        vkCreateDescriptorSetLayout(gpu.device, &info, nullptr, &made);
        sets.push_back(made);
    }
    auto layout_info = Info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layout_info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
    layout_info.pSetLayouts = sets.data();
    layout_info.pushConstantRangeCount = static_cast<std::uint32_t>(p.push.size());
    layout_info.pPushConstantRanges = p.push.data();
    VkPipelineLayout layout = VK_NULL_HANDLE;
    vkCreatePipelineLayout(gpu.device, &layout_info, nullptr, &layout);

    std::vector<VkShaderModule> modules;
    // Sized up front because the stages keep pointers to its elements; growing it in the loop
    // could move them and leave earlier stages with stale pointers.
    std::vector<VkSpecializationInfo> specs(p.stages.size());
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    for (std::size_t i = 0; i < p.stages.size(); ++i) {
        const Stage& s = p.stages[i];
        // s.module is used as an index with no check here, so a record must hold only module
        // numbers below record.modules.size().
        const std::vector<std::uint32_t>& code = record.modules[s.module];
        auto module_info = Info<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
        // codeSize is in bytes while the code is held in 32-bit words: 100 words give 400.
        module_info.codeSize = code.size() * 4;
        module_info.pCode = code.data();
        VkShaderModule module = VK_NULL_HANDLE;
        vkCreateShaderModule(gpu.device, &module_info, nullptr, &module);
        modules.push_back(module);
        specs[i] = {static_cast<std::uint32_t>(s.map.size()), s.map.data(), s.data.size(),
                    s.data.data()};
        auto stage = Info<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        stage.stage = static_cast<VkShaderStageFlagBits>(s.stage);
        stage.module = module;
        stage.pName = s.entry.c_str();
        // The constants point into the record's own map and data, which outlive the pipeline's
        // creation. A stage without map entries passes null.
        stage.pSpecializationInfo = s.map.empty() ? nullptr : &specs[i];
        stages.push_back(stage);
    }

    VkPipeline pipeline = VK_NULL_HANDLE;
    // Starts as an error so that a compute record with any number of stages but one, which matches
    // neither branch, counts as not made.
    VkResult result = VK_ERROR_UNKNOWN;
    if (p.compute && stages.size() == 1) {
        auto info = Info<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
        info.flags = p.flags;
        info.stage = stages[0];
        info.layout = layout;
        result = vkCreateComputePipelines(gpu.device, gpu.cache, 1, &info, nullptr, &pipeline);
    } else if (!p.compute) {
        auto vertex = Info<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
        vertex.vertexBindingDescriptionCount = static_cast<std::uint32_t>(p.vertex_bindings.size());
        vertex.pVertexBindingDescriptions = p.vertex_bindings.data();
        vertex.vertexAttributeDescriptionCount =
            static_cast<std::uint32_t>(p.vertex_attributes.size());
        vertex.pVertexAttributeDescriptions = p.vertex_attributes.data();
        auto assembly = Info<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
        assembly.topology = static_cast<VkPrimitiveTopology>(p.topology);
        assembly.primitiveRestartEnable = p.restart;
        auto tessellation = Info<VkPipelineTessellationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO);
        tessellation.patchControlPoints = p.patch_points;
        auto viewport = Info<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
        // Only the counts are filled in, not the viewport and scissor rectangles.
        viewport.viewportCount = p.viewports;
        viewport.scissorCount = p.scissors;
        auto blend = Info<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
        blend.logicOpEnable = p.logic_enable;
        blend.logicOp = static_cast<VkLogicOp>(p.logic_op);
        blend.attachmentCount = static_cast<std::uint32_t>(p.attachments.size());
        blend.pAttachments = p.attachments.data();
        std::copy(std::begin(p.blend_constants), std::end(p.blend_constants),
                  blend.blendConstants);
        std::vector<VkDynamicState> dynamic;
        for (const std::uint32_t d : p.dynamic) {
            dynamic.push_back(static_cast<VkDynamicState>(d));
        }
        auto dynamic_info = Info<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
        dynamic_info.dynamicStateCount = static_cast<std::uint32_t>(dynamic.size());
        dynamic_info.pDynamicStates = dynamic.data();
        std::vector<VkFormat> colors;
        for (const std::uint32_t f : p.color_formats) {
            colors.push_back(static_cast<VkFormat>(f));
        }
        auto rendering = Info<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
        rendering.viewMask = p.view_mask;
        rendering.colorAttachmentCount = static_cast<std::uint32_t>(colors.size());
        rendering.pColorAttachmentFormats = colors.data();
        rendering.depthAttachmentFormat = static_cast<VkFormat>(p.depth_format);
        rendering.stencilAttachmentFormat = static_cast<VkFormat>(p.stencil_format);
        auto info = Info<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
        // The attachment formats come in through this structure because the pipeline is made for
        // dynamic rendering, with no render pass to take them from.
        info.pNext = &rendering;
        info.flags = p.flags;
        info.stageCount = static_cast<std::uint32_t>(stages.size());
        info.pStages = stages.data();
        info.pVertexInputState = &vertex;
        info.pInputAssemblyState = &assembly;
        // Tessellation, depth, blend and dynamic state are optional: a null pointer tells the
        // driver that the recorded pipeline had none. All the structures pointed to are locals or
        // part of the record, and need to last only until the call returns.
        info.pTessellationState = p.patch_points != 0 ? &tessellation : nullptr;
        info.pViewportState = &viewport;
        info.pRasterizationState = &p.raster;
        info.pMultisampleState = &p.multisample;
        info.pDepthStencilState = p.has_depth ? &p.depth : nullptr;
        info.pColorBlendState = p.has_blend ? &blend : nullptr;
        info.pDynamicState = dynamic.empty() ? nullptr : &dynamic_info;
        info.layout = layout;
        result = vkCreateGraphicsPipelines(gpu.device, gpu.cache, 1, &info, nullptr, &pipeline);
    }
    // As the renderer does: the modules go once the pipeline is made; the layouts and the
    // pipeline stay for the run.
    for (const VkShaderModule module : modules) {
        vkDestroyShaderModule(gpu.device, module, nullptr);
    }
    return result == VK_SUCCESS;
}

// Builds every pipeline once and returns how many the driver made. Workers draw the next index
// from a shared counter, so a slow pipeline holds up one thread and not a fixed share of the work.
std::uint32_t BuildAll(const Gpu& gpu, const Record& record) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint32_t> made{0};
    std::vector<std::thread> workers;
    const unsigned count = Workers();
    for (unsigned i = 0; i < count; ++i) {
        workers.emplace_back([&] {
            // next++ hands each index to exactly one thread. With 3 pipelines and 2 workers, they
            // take 0 and 1, whoever finishes first takes 2, and the draws of 3 and 4 end the two
            // loops.
            for (std::size_t at = next++; at < record.pipelines.size(); at = next++) {
                if (Build(gpu, record, record.pipelines[at])) {
                    ++made;
                }
            }
        });
    }
    // The threads hold references to next and made on this stack frame, so they must end before
    // the function returns. Joining also makes the count final.
    for (std::thread& worker : workers) {
        worker.join();
    }
    return made.load();
}

// Records one command buffer that clears an acquired image, submits it and presents. Two
// semaphores order the work on the GPU: acquired holds back the clear until the image is
// available, and drawn holds back the present until the clear is done.
bool PresentOne(const Gpu& gpu, const Swapchain& swapchain) {
    auto pool_info = Info<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = gpu.family;
    VkCommandPool pool = VK_NULL_HANDLE;
    if (vkCreateCommandPool(gpu.device, &pool_info, nullptr, &pool) != VK_SUCCESS) {
        return Fail("vkCreateCommandPool");
    }
    auto allocate = Info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocate.commandPool = pool;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocate.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    vkAllocateCommandBuffers(gpu.device, &allocate, &cmd);
    auto semaphore_info = Info<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    VkSemaphore acquired = VK_NULL_HANDLE, drawn = VK_NULL_HANDLE;
    vkCreateSemaphore(gpu.device, &semaphore_info, nullptr, &acquired);
    vkCreateSemaphore(gpu.device, &semaphore_info, nullptr, &drawn);
    std::uint32_t index = 0;
    if (vkAcquireNextImageKHR(gpu.device, swapchain.swapchain, UINT64_MAX, acquired,
                              VK_NULL_HANDLE, &index) != VK_SUCCESS) {
        return Fail("vkAcquireNextImageKHR");
    }
    auto begin = Info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &begin);
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    auto barrier = Info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    // UNDEFINED lets the driver discard the old contents, which is fine as the clear covers the
    // whole image.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = swapchain.images[index];
    barrier.subresourceRange = range;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                         0, nullptr, 0, nullptr, 1, &barrier);
    const VkClearColorValue colour{{0.1f, 0.1f, 0.1f, 1.0f}};
    vkCmdClearColorImage(cmd, swapchain.images[index], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                         &colour, 1, &range);
    // The same barrier structure serves again, now from the clear's layout to the one presentation
    // requires. No access follows on this queue, so dstAccessMask is 0; the drawn semaphore covers
    // the present.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = 0;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &barrier);
    vkEndCommandBuffer(cmd);
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    auto submit = Info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired;
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &drawn;
    if (vkQueueSubmit(gpu.queue, 1, &submit, VK_NULL_HANDLE) != VK_SUCCESS) {
        return Fail("vkQueueSubmit");
    }
    auto present = Info<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    present.waitSemaphoreCount = 1;
    present.pWaitSemaphores = &drawn;
    present.swapchainCount = 1;
    present.pSwapchains = &swapchain.swapchain;
    present.pImageIndices = &index;
    if (vkQueuePresentKHR(gpu.queue, &present) != VK_SUCCESS) {
        return Fail("vkQueuePresentKHR");
    }
    // Waits for the submitted work, so main prints its line after the GPU has finished the clear
    // and not merely after it was queued.
    return vkQueueWaitIdle(gpu.queue) == VK_SUCCESS || Fail("vkQueueWaitIdle");
}

// As the renderer keeps its cache: written when its size changed.
void SaveCache(const Gpu& gpu, const std::string& path, std::size_t loaded) {
    std::size_t size = 0;
    if (vkGetPipelineCacheData(gpu.device, gpu.cache, &size, nullptr) != VK_SUCCESS ||
        size == loaded) {
        return;
    }
    std::vector<std::uint8_t> data(size);
    if (vkGetPipelineCacheData(gpu.device, gpu.cache, &size, data.data()) == VK_SUCCESS) {
        // The second call sets size to the bytes really written, which may be fewer than the first
        // call announced.
        data.resize(size);
        if (!WriteAll(path, data)) {
            Fail("writing the pipeline cache");
        }
    }
}

} // namespace

// Exit code 2 means bad arguments or an unusable record, found before any window opens; 1 means
// that SDL, Vulkan or the presentation failed.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RECORD CACHE_FILE\n", argv[0]);
        return 2;
    }
    const std::optional<Record> record = Parse(ReadAll(argv[1]));
    if (!record || !record->device || record->pipelines.empty()) {
        std::fprintf(stderr, "bare: %s holds no recorded device and pipelines\n", argv[1]);
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "bare: SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    // SDL_WINDOW_VULKAN is what allows MakeInstance to ask for this window's extensions and
    // surface.
    SDL_Window* window =
        SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, Width, Height,
                         SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    if (window == nullptr) {
        std::fprintf(stderr, "bare: SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 1;
    }
    Gpu gpu;
    Swapchain swapchain;
    if (!MakeInstance(window, gpu) || !MakeDevice(*record->device, gpu) ||
        !MakeSwapchain(gpu, swapchain)) {
        return 1;
    }
    const std::vector<std::uint8_t> cached = ReadAll(argv[2]);
    auto cache_info = Info<VkPipelineCacheCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO);
    cache_info.initialDataSize = cached.size();
    cache_info.pInitialData = cached.data();
    if (vkCreatePipelineCache(gpu.device, &cache_info, nullptr, &gpu.cache) != VK_SUCCESS) {
        // If creation with the file's bytes fails, an empty cache is tried. Setting the size to 0
        // also tells SaveCache that nothing was loaded, so the file gets replaced.
        cache_info.initialDataSize = 0;
        vkCreatePipelineCache(gpu.device, &cache_info, nullptr, &gpu.cache);
    }
    const std::uint32_t made = BuildAll(gpu, *record);
    // Comes before the present, so the time to save a changed cache is part of the time to the
    // first frame.
    SaveCache(gpu, argv[2], cache_info.initialDataSize);
    if (!PresentOne(gpu, swapchain)) {
        return 1;
    }
    std::printf("bare: first frame presented, %u of %zu pipelines made\n", made,
                record->pipelines.size());
    // Output to a pipe is buffered in full, so without the flush the line would stay in the
    // process while it waits below.
    std::fflush(stdout);
    SDL_Event event;
    // Sleeps between events and drops all but SDL_QUIT; an error from SDL_WaitEvent, which returns
    // 0, ends the loop too.
    while (SDL_WaitEvent(&event) != 0 && event.type != SDL_QUIT) {
    }
    return 0;
}
