// A Vulkan layer that writes down the pipelines a program builds (pipeline_record.h), for the
// bare start-up program to build the same ones. The first_frame bench enables it for one run
// of the real program with VK_LAYER_PATH and VK_INSTANCE_LAYERS; ORVANE_BENCH_PIPELINES names
// the file, which is made anew. Every entry is written as it happens, so the file is whole up
// to the moment the program is ended.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include "pipeline_record.h"

namespace {

using namespace BenchRecord;

// The next layer's functions for one device, looked up once in CreateDevice. Each intercepted call
// goes on through its pointer here, and `next` answers the names this layer doesn't take.
// Intercepting a further device call needs a pointer here, its lookup in CreateDevice and a row in
// the table of Ours.
struct DeviceCalls {
    PFN_vkGetDeviceProcAddr next = nullptr;
    PFN_vkCreateShaderModule create_module = nullptr;
    PFN_vkCreateDescriptorSetLayout create_set_layout = nullptr;
    PFN_vkCreatePipelineLayout create_layout = nullptr;
    PFN_vkCreateGraphicsPipelines create_graphics = nullptr;
    PFN_vkCreateComputePipelines create_compute = nullptr;
};

// Everything the intercepted calls share, under one mutex. That mutex isn't recursive and Next
// locks it by itself, so code that already holds it must not call Next.
struct State {
    std::mutex mutex;
    std::unordered_map<void*, PFN_vkGetInstanceProcAddr> instances;
    std::unordered_map<void*, DeviceCalls> devices;
    // Handles are only ever added: a handle the driver reuses is written over with its new
    // meaning, which is the one later pipelines use.
    std::unordered_map<std::uint64_t, std::uint32_t> modules; // handle -> index in the file
    // The renderer makes a module for every build: each code is written once.
    std::unordered_map<std::string, std::uint32_t> codes;
    // Copied out of the create info, whose arrays need not outlive the create call, while the
    // pipelines that use the layout come later.
    std::unordered_map<std::uint64_t, SetLayout> set_layouts;
    // The set layouts by handle, in set order, and the push constant ranges. Layout turns the
    // handles into their contents when a pipeline is noted.
    std::unordered_map<std::uint64_t, std::pair<std::vector<std::uint64_t>,
                                                std::vector<VkPushConstantRange>>> layouts;
    // The index the next new code gets, which is also the number of different codes seen so far.
    std::uint32_t module_count = 0;
    bool device_written = false;
    // Stays -1 until Write opens the file, and also when there is no path or the open fails; the
    // next entry then tries again.
    int file = -1;
};

State& S() {
    static State* state = new State(); // never destroyed: late calls of a dying program use it
    return *state;
}

// The dispatch key of a dispatchable handle: the loader's table pointer at its start.
void* Key(const void* handle) {
    // Reads through the handle, so it must not be null. Handles that aren't dispatchable, such as
    // a VkPipelineLayout, have no such pointer and go through Handle instead.
    return *static_cast<void* const*>(handle);
}

// The next layer's function of the device's table.
template <auto Member>
auto Next(State& s, VkDevice device) {
    std::scoped_lock lock{s.mutex};
    // An unknown key gets an empty DeviceCalls here, so the result is null. The pointer is copied
    // out and the lock ends with the return, so the call made through it doesn't hold up other
    // threads.
    return s.devices[Key(device)].*Member;
}

// Non-dispatchable handles are pointers on 64-bit targets and 64-bit integers elsewhere. The cast
// takes both, so the maps need one key type.
template <typename T>
std::uint64_t Handle(T handle) {
    return reinterpret_cast<std::uint64_t>(handle);
}

// Under the state's lock.
void Write(State& s, const std::vector<std::uint8_t>& entry) {
    // Opened at the first entry rather than when the layer loads: a process that has nothing to
    // record leaves an existing file untouched.
    if (s.file < 0) {
        const char* path = std::getenv("ORVANE_BENCH_PIPELINES");
        if (path == nullptr || *path == '\0') {
            return;
        }
        // O_TRUNC drops an earlier run's entries, O_APPEND puts each write at the end, and
        // O_CLOEXEC keeps programs started by this one from inheriting the descriptor.
        s.file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (s.file < 0) {
            return;
        }
    }
    std::size_t done = 0;
    // One write may take less than it is given: of 100 bytes it may take 60, and the next round
    // then offers the 40 from offset 60.
    while (done < entry.size()) {
        const ssize_t wrote = ::write(s.file, entry.data() + done, entry.size() - done);
        if (wrote <= 0) {
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

// Walks a pNext chain to the first structure of the given type, or returns null at its end; a null
// chain gives null too. T must be the structure that `type` names, since the cast rests on sType
// alone. To look for a further one of the same type, start again from the found structure's pNext.
template <typename T>
const T* Find(const void* chain, VkStructureType type) {
    for (auto* at = static_cast<const VkBaseInStructure*>(chain); at != nullptr; at = at->pNext) {
        if (at->sType == type) {
            return reinterpret_cast<const T*>(at);
        }
    }
    return nullptr;
}

// Fills in the sets and push ranges from the handles kept by CreatePipelineLayout. Needs the
// state's lock and a fresh Pipeline, since the sets are appended. False means the layout was never
// seen.
bool Layout(State& s, VkPipelineLayout handle, Pipeline& p) {
    const auto layout = s.layouts.find(Handle(handle));
    if (layout == s.layouts.end()) {
        return false;
    }
    for (const std::uint64_t set : layout->second.first) {
        const auto found = s.set_layouts.find(set);
        // An unknown set still takes its place as an empty layout, so the sets after it keep their
        // numbers: with the middle one of three unknown, the third is still set 2.
        p.sets.push_back(found == s.set_layouts.end() ? SetLayout{} : found->second);
    }
    p.push = layout->second.second;
    return true;
}

// Appends one Stage per shader, naming its module by index in the file, as a handle means nothing
// in another process. Needs the state's lock. On false, earlier stages may already be in `p`, so
// the caller must drop it.
bool Stages(State& s, const VkPipelineShaderStageCreateInfo* stages, std::uint32_t count,
            Pipeline& p) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const VkPipelineShaderStageCreateInfo& in = stages[i];
        const auto module = s.modules.find(Handle(in.module));
        if (module == s.modules.end()) {
            return false;
        }
        Stage stage;
        stage.stage = in.stage;
        stage.module = module->second;
        stage.entry = in.pName != nullptr ? in.pName : "main";
        if (const VkSpecializationInfo* spec = in.pSpecializationInfo) {
            // The map's offsets point into the data block, so the two are kept together and the
            // data is copied as raw bytes, whatever types the constants have.
            stage.map.assign(spec->pMapEntries, spec->pMapEntries + spec->mapEntryCount);
            const auto* data = static_cast<const std::uint8_t*>(spec->pData);
            stage.data.assign(data, data + spec->dataSize);
        }
        p.stages.push_back(std::move(stage));
    }
    return true;
}

// Copies the fixed-function state out of the create info. A state pointer may be null, for
// instance when the pipeline has no depth test or no tessellation; the fields of Pipeline then
// keep their defaults.
void Graphics(const VkGraphicsPipelineCreateInfo& in, Pipeline& p) {
    if (const auto* v = in.pVertexInputState) {
        p.vertex_bindings.assign(v->pVertexBindingDescriptions,
                                 v->pVertexBindingDescriptions + v->vertexBindingDescriptionCount);
        p.vertex_attributes.assign(v->pVertexAttributeDescriptions,
                                   v->pVertexAttributeDescriptions +
                                       v->vertexAttributeDescriptionCount);
    }
    if (const auto* a = in.pInputAssemblyState) {
        p.topology = a->topology;
        p.restart = a->primitiveRestartEnable;
    }
    if (const auto* t = in.pTessellationState) {
        p.patch_points = t->patchControlPoints;
    }
    if (const auto* v = in.pViewportState) {
        // Only the counts are kept, not the rectangles.
        p.viewports = v->viewportCount;
        p.scissors = v->scissorCount;
    }
    if (in.pRasterizationState != nullptr) {
        // A shallow copy, as for the multisample and depth states below: the pNext pointer comes
        // along, but not the structures it points to.
        p.raster = *in.pRasterizationState;
    }
    if (in.pMultisampleState != nullptr) {
        p.multisample = *in.pMultisampleState;
    }
    if (in.pDepthStencilState != nullptr) {
        p.depth = *in.pDepthStencilState;
        // Tells a pipeline without depth state from one whose state happens to equal the defaults;
        // has_blend does the same for blending.
        p.has_depth = true;
    }
    if (const auto* b = in.pColorBlendState) {
        p.has_blend = true;
        p.logic_enable = b->logicOpEnable;
        p.logic_op = b->logicOp;
        std::memcpy(p.blend_constants, b->blendConstants, sizeof(p.blend_constants));
        p.attachments.assign(b->pAttachments, b->pAttachments + b->attachmentCount);
    }
    if (const auto* d = in.pDynamicState) {
        p.dynamic.assign(d->pDynamicStates, d->pDynamicStates + d->dynamicStateCount);
    }
    // With dynamic rendering there is no render pass to name the attachment formats, so they come
    // from this chained structure.
    if (const auto* r = Find<VkPipelineRenderingCreateInfo>(
            in.pNext, VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO)) {
        p.view_mask = r->viewMask;
        p.color_formats.assign(r->pColorAttachmentFormats,
                               r->pColorAttachmentFormats + r->colorAttachmentCount);
        p.depth_format = r->depthAttachmentFormat;
        p.stencil_format = r->stencilAttachmentFormat;
    }
}

VKAPI_ATTR VkResult VKAPI_CALL CreateShaderModule(VkDevice device,
                                                  const VkShaderModuleCreateInfo* info,
                                                  const VkAllocationCallbacks* allocator,
                                                  VkShaderModule* module) {
    State& s = S();
    const auto next = Next<&DeviceCalls::create_module>(s, device);
    const VkResult result = next(device, info, allocator, module);
    if (result == VK_SUCCESS) {
        // The key holds the same whole 32-bit words that are written below. A std::string carries
        // its length, so zero bytes inside the code don't cut it short.
        std::string code(reinterpret_cast<const char*>(info->pCode), info->codeSize / 4 * 4);
        std::scoped_lock lock{s.mutex};
        // A new code takes the next index, and a known one keeps its own: modules built from codes
        // A, B, A get 0, 1, 0, and two entries are written. Counting and writing under one lock
        // keeps the indexes in the order of the entries.
        const auto [known, added] = s.codes.try_emplace(std::move(code), s.module_count);
        if (added) {
            ++s.module_count;
            Writer writer;
            writer.Put(std::vector<std::uint32_t>(info->pCode, info->pCode + info->codeSize / 4));
            Write(s, writer.Entry(Tag::Module));
        }
        // Done for known codes too, since each module has a handle of its own that pipelines will
        // name.
        s.modules[Handle(*module)] = known->second;
    }
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDescriptorSetLayout(
    VkDevice device, const VkDescriptorSetLayoutCreateInfo* info,
    const VkAllocationCallbacks* allocator, VkDescriptorSetLayout* layout) {
    State& s = S();
    const auto next = Next<&DeviceCalls::create_set_layout>(s, device);
    const VkResult result = next(device, info, allocator, layout);
    if (result == VK_SUCCESS) {
        SetLayout kept;
        kept.flags = info->flags;
        const auto* flags = Find<VkDescriptorSetLayoutBindingFlagsCreateInfo>(
            info->pNext, VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO);
        for (std::uint32_t i = 0; i < info->bindingCount; ++i) {
            const VkDescriptorSetLayoutBinding& b = info->pBindings[i];
            // The flags structure is optional, and its count may be 0 even when it is chained; a
            // binding without a flag of its own gets 0.
            const std::uint32_t binding_flags =
                flags != nullptr && i < flags->bindingCount ? flags->pBindingFlags[i] : 0;
            kept.bindings.push_back(
                {b.binding, b.descriptorType, b.descriptorCount, b.stageFlags, binding_flags});
        }
        std::scoped_lock lock{s.mutex};
        s.set_layouts[Handle(*layout)] = std::move(kept);
    }
    return result;
}

VKAPI_ATTR VkResult VKAPI_CALL CreatePipelineLayout(VkDevice device,
                                                    const VkPipelineLayoutCreateInfo* info,
                                                    const VkAllocationCallbacks* allocator,
                                                    VkPipelineLayout* layout) {
    State& s = S();
    const auto next = Next<&DeviceCalls::create_layout>(s, device);
    const VkResult result = next(device, info, allocator, layout);
    if (result == VK_SUCCESS) {
        // Both lists are built before the lock is taken, so other threads wait only for the move
        // into the map.
        std::vector<std::uint64_t> sets;
        for (std::uint32_t i = 0; i < info->setLayoutCount; ++i) {
            sets.push_back(Handle(info->pSetLayouts[i]));
        }
        std::vector<VkPushConstantRange> push(info->pPushConstantRanges,
                                              info->pPushConstantRanges +
                                                  info->pushConstantRangeCount);
        std::scoped_lock lock{s.mutex};
        s.layouts[Handle(*layout)] = {std::move(sets), std::move(push)};
    }
    return result;
}

// Writes down each pipeline of a create call whose layout and modules are known; `fill` adds
// what the kind of pipeline has of its own and says whether it could.
template <typename Info, typename Fill>
void Note(State& s, std::uint32_t count, const Info* infos, Fill fill) {
    // Held for the whole call, so the entries of one call stand together and `fill` can read the
    // maps without locking.
    std::scoped_lock lock{s.mutex};
    for (std::uint32_t i = 0; i < count; ++i) {
        Pipeline p;
        p.flags = infos[i].flags;
        // A pipeline that fails either step is left out along with its half-filled record, and the
        // loop goes on with the next one.
        if (Layout(s, infos[i].layout, p) && fill(infos[i], p)) {
            Writer writer;
            writer.Put(p);
            Write(s, writer.Entry(Tag::Pipeline));
        }
    }
}

VKAPI_ATTR VkResult VKAPI_CALL CreateGraphicsPipelines(VkDevice device, VkPipelineCache cache,
                                                       std::uint32_t count,
                                                       const VkGraphicsPipelineCreateInfo* infos,
                                                       const VkAllocationCallbacks* allocator,
                                                       VkPipeline* pipelines) {
    State& s = S();
    const auto next = Next<&DeviceCalls::create_graphics>(s, device);
    // Noted before the call is passed on, so the entry is handed to the file even if the program
    // ends while the driver is still compiling. It also means that a pipeline is noted whether or
    // not its creation succeeds.
    Note(s, count, infos, [&s](const VkGraphicsPipelineCreateInfo& in, Pipeline& p) {
        if (!Stages(s, in.pStages, in.stageCount, p)) {
            return false;
        }
        Graphics(in, p);
        return true;
    });
    return next(device, cache, count, infos, allocator, pipelines);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateComputePipelines(VkDevice device, VkPipelineCache cache,
                                                      std::uint32_t count,
                                                      const VkComputePipelineCreateInfo* infos,
                                                      const VkAllocationCallbacks* allocator,
                                                      VkPipeline* pipelines) {
    State& s = S();
    const auto next = Next<&DeviceCalls::create_compute>(s, device);
    Note(s, count, infos, [&s](const VkComputePipelineCreateInfo& in, Pipeline& p) {
        p.compute = true;
        // A compute pipeline has one stage, held in the create info itself, so it is passed as an
        // array of one.
        return Stages(s, &in.stage, 1, p);
    });
    return next(device, cache, count, infos, allocator, pipelines);
}

// Writes the device entry: version, extensions and enabled features. The version is a parameter
// because the create info has no field for it. Needs the state's lock, as it writes to the file
// and sets device_written.
void WriteDevice(State& s, const VkDeviceCreateInfo& info, std::uint32_t api_version) {
    Device d;
    d.api_version = api_version;
    for (std::uint32_t i = 0; i < info.enabledExtensionCount; ++i) {
        d.extensions.emplace_back(info.ppEnabledExtensionNames[i]);
    }
    for (auto* at = static_cast<const VkBaseInStructure*>(info.pNext); at != nullptr;
         at = at->pNext) {
        // Structures for which FeatureSize gives 0 are passed over; the others are copied whole,
        // header included, so their sType goes into the record with them.
        if (const std::size_t size = FeatureSize(at->sType); size != 0) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(at);
            d.features.emplace_back(bytes, bytes + size);
        }
    }
    if (info.pEnabledFeatures != nullptr) {
        // The older way of enabling features is put into the structure used in chains, so the
        // record has one form for both.
        auto features = Info<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
        features.features = *info.pEnabledFeatures;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&features);
        d.features.emplace_back(bytes, bytes + sizeof(features));
    }
    Writer writer;
    writer.Put(d);
    Write(s, writer.Entry(Tag::Device));
    s.device_written = true;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice gpu, const VkDeviceCreateInfo* info,
                                            const VkAllocationCallbacks* allocator,
                                            VkDevice* device) {
    auto* link = const_cast<VkLayerDeviceCreateInfo*>(Find<VkLayerDeviceCreateInfo>(
        info->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO));
    // The loader may chain several structures of this type, told apart by `function`; only the one
    // with the link info leads to the next layer.
    while (link != nullptr && link->function != VK_LAYER_LINK_INFO) {
        link = const_cast<VkLayerDeviceCreateInfo*>(Find<VkLayerDeviceCreateInfo>(
            link->pNext, VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO));
    }
    if (link == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    const PFN_vkGetInstanceProcAddr next_instance = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    const PFN_vkGetDeviceProcAddr next_device = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    // Moves the chain on for the next layer, which looks in the same place. Without this it would
    // find the link meant for this layer, which leads back to itself. The two pointers above must
    // be read first.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    const auto create =
        reinterpret_cast<PFN_vkCreateDevice>(next_instance(VK_NULL_HANDLE, "vkCreateDevice"));
    const VkResult result = create(gpu, info, allocator, device);
    if (result != VK_SUCCESS) {
        return result;
    }
    DeviceCalls calls;
    calls.next = next_device;
    const auto get = [&](const char* name) { return next_device(*device, name); };
    calls.create_module = reinterpret_cast<PFN_vkCreateShaderModule>(get("vkCreateShaderModule"));
    calls.create_set_layout =
        reinterpret_cast<PFN_vkCreateDescriptorSetLayout>(get("vkCreateDescriptorSetLayout"));
    calls.create_layout =
        reinterpret_cast<PFN_vkCreatePipelineLayout>(get("vkCreatePipelineLayout"));
    calls.create_graphics =
        reinterpret_cast<PFN_vkCreateGraphicsPipelines>(get("vkCreateGraphicsPipelines"));
    calls.create_compute =
        reinterpret_cast<PFN_vkCreateComputePipelines>(get("vkCreateComputePipelines"));
    State& s = S();
    std::scoped_lock lock{s.mutex};
    // The key can be read only now that creation has succeeded. An assignment also replaces what
    // an earlier device left under the same key.
    s.devices[Key(*device)] = calls;
    // The device with a swapchain is the renderer's; the first such one is written down.
    bool presents = false;
    for (std::uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
        presents = presents ||
                   std::strcmp(info->ppEnabledExtensionNames[i], VK_KHR_SWAPCHAIN_EXTENSION_NAME) == 0;
    }
    if (presents && !s.device_written) {
        WriteDevice(s, *info, VK_API_VERSION_1_3);
    }
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info,
                                              const VkAllocationCallbacks* allocator,
                                              VkInstance* instance) {
    auto* link = const_cast<VkLayerInstanceCreateInfo*>(Find<VkLayerInstanceCreateInfo>(
        info->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO));
    while (link != nullptr && link->function != VK_LAYER_LINK_INFO) {
        link = const_cast<VkLayerInstanceCreateInfo*>(Find<VkLayerInstanceCreateInfo>(
            link->pNext, VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO));
    }
    if (link == nullptr) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    const PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    // As in CreateDevice, the next layer must find its own link here, so this comes after reading
    // `next` and before the call.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    const auto create =
        reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
    const VkResult result = create(info, allocator, instance);
    if (result == VK_SUCCESS) {
        State& s = S();
        std::scoped_lock lock{s.mutex};
        s.instances[Key(*instance)] = next;
    }
    return result;
}

// Declared ahead because the two refer to each other: GetDeviceProcAddr asks Ours, whose table
// holds GetDeviceProcAddr.
PFN_vkVoidFunction Ours(const char* name);

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
    // This layer's own functions come first; passing the name on first would return the next
    // layer's function, and calls through it would never be recorded.
    if (const PFN_vkVoidFunction ours = Ours(name)) {
        return ours;
    }
    const auto next = Next<&DeviceCalls::next>(S(), device);
    return next != nullptr ? next(device, name) : nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance,
                                                             const char* name) {
    if (std::strcmp(name, "vkCreateInstance") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&CreateInstance);
    }
    if (std::strcmp(name, "vkCreateDevice") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&CreateDevice);
    }
    if (std::strcmp(name, "vkGetInstanceProcAddr") == 0) {
        return reinterpret_cast<PFN_vkVoidFunction>(&GetInstanceProcAddr);
    }
    if (const PFN_vkVoidFunction ours = Ours(name)) {
        return ours;
    }
    // Without an instance there is no dispatch key to read, so this must come before Key. The
    // names above can be answered without one.
    if (instance == VK_NULL_HANDLE) {
        return nullptr;
    }
    State& s = S();
    PFN_vkGetInstanceProcAddr next = nullptr;
    {
        // The block ends the lock before the next layer is called.
        std::scoped_lock lock{s.mutex};
        next = s.instances[Key(instance)];
    }
    return next != nullptr ? next(instance, name) : nullptr;
}

PFN_vkVoidFunction Ours(const char* name) {
    struct Named {
        const char* name;
        PFN_vkVoidFunction function;
    };
    static const Named named[] = {
        {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(&GetDeviceProcAddr)},
        {"vkCreateShaderModule", reinterpret_cast<PFN_vkVoidFunction>(&CreateShaderModule)},
        {"vkCreateDescriptorSetLayout",
         reinterpret_cast<PFN_vkVoidFunction>(&CreateDescriptorSetLayout)},
        {"vkCreatePipelineLayout", reinterpret_cast<PFN_vkVoidFunction>(&CreatePipelineLayout)},
        {"vkCreateGraphicsPipelines",
         reinterpret_cast<PFN_vkVoidFunction>(&CreateGraphicsPipelines)},
        {"vkCreateComputePipelines", reinterpret_cast<PFN_vkVoidFunction>(&CreateComputePipelines)},
    };
    for (const Named& n : named) {
        if (std::strcmp(name, n.name) == 0) {
            return n.function;
        }
    }
    return nullptr;
}

} // namespace

extern "C" VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* version) {
    if (version == nullptr || version->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // Settles on the lower of the loader's version and 2: an offer of 5 becomes 2, while an offer
    // of 1 stays 1.
    if (version->loaderLayerInterfaceVersion > 2) {
        version->loaderLayerInterfaceVersion = 2;
    }
    version->pfnGetInstanceProcAddr = &GetInstanceProcAddr;
    version->pfnGetDeviceProcAddr = &GetDeviceProcAddr;
    // Null tells the loader that this layer has no physical-device functions of its own to offer.
    version->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}
