/*
 * Brings up Vulkan for the renderer: instance, window surface, GPU choice and logical device.
 * Device::Create runs the instance half and then the device half, and both fill the same Device
 * step by step, so later steps rely on earlier fields and on its dispatch table. Describe turns a
 * GPU into plain facts, PickGpu and PlanDevice decide from those facts without Vulkan calls of
 * their own, and FeatureChain turns the plan into the records that vkCreateDevice reads. When a
 * step fails, the reason is logged, false is returned, and what was made so far stays in the
 * Device.
 */
#include "graphics/orvane/device.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "common/logging/log.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "sdl_window/render_glue.h"

// Vulkan-Hpp's default dispatcher is never used (every call names ours), but it must exist.
VULKAN_HPP_DEFAULT_DISPATCH_LOADER_DYNAMIC_STORAGE

namespace Orvane {

namespace DeviceDetail {

namespace {

// Lacks demands this extension and the next, and PlanDevice enables them without looking again;
// sharing the constants keeps the two in step.
constexpr const char* SwapchainName = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
constexpr const char* PushDescriptorName = VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME;
constexpr const char* ValidationLayer = "VK_LAYER_KHRONOS_validation";
constexpr const char* AntiLagLayer = "VK_LAYER_MESA_anti_lag";

bool Offers(const GpuFacts& gpu, std::string_view name) {
    for (const std::string& offered : gpu.extensions) {
        if (offered == name) {
            return true;
        }
    }
    return false;
}

// Drawing and presenting share one family, so a graphics family that cannot present is passed
// over. If family 0 only draws and family 1 does both, the answer is 1. Whether a family presents
// was asked for this window's surface.
std::optional<std::uint32_t> GraphicsFamily(const GpuFacts& gpu) {
    for (std::uint32_t i = 0; i < gpu.families.size(); ++i) {
        const QueueFamilyFacts& family = gpu.families[i];
        if ((family.flags & vk::QueueFlagBits::eGraphics) && family.presents) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace

std::string ResultName(vk::Result result) {
    return vk::to_string(result);
}

// Names what is missing, separated by commas; an empty text means that the GPU will do. Each
// feature that FeatureChain::Build switches on unconditionally has its check here, because
// vkCreateDevice fails when asked for a feature the GPU does not have. A new unconditional feature
// there needs a line here.
std::string Lacks(const GpuFacts& gpu) {
    std::string text;
    const auto need = [&text](VkBool32 have, std::string_view name) {
        if (!have) {
            Device::AppendName(text, name);
        }
    };
    need(gpu.core.multiDrawIndirect, "multiDrawIndirect");
    need(gpu.core.drawIndirectFirstInstance, "drawIndirectFirstInstance");
    need(gpu.core.fullDrawIndexUint32, "fullDrawIndexUint32");
    need(gpu.core.samplerAnisotropy, "samplerAnisotropy");
    need(gpu.core.textureCompressionBC, "textureCompressionBC");
    need(gpu.v11.shaderDrawParameters, "shaderDrawParameters");
    need(gpu.v11.storageBuffer16BitAccess, "storageBuffer16BitAccess");
    need(gpu.v12.shaderSampledImageArrayNonUniformIndexing,
         "shaderSampledImageArrayNonUniformIndexing");
    need(gpu.v12.descriptorBindingSampledImageUpdateAfterBind,
         "descriptorBindingSampledImageUpdateAfterBind");
    need(gpu.v12.descriptorBindingUpdateUnusedWhilePending,
         "descriptorBindingUpdateUnusedWhilePending");
    need(gpu.v12.descriptorBindingPartiallyBound, "descriptorBindingPartiallyBound");
    need(gpu.v12.runtimeDescriptorArray, "runtimeDescriptorArray");
    need(gpu.v12.bufferDeviceAddress, "bufferDeviceAddress");
    need(gpu.v12.storageBuffer8BitAccess, "storageBuffer8BitAccess");
    need(gpu.v12.uniformBufferStandardLayout, "uniformBufferStandardLayout");
    need(gpu.v13.synchronization2, "synchronization2");
    need(gpu.v13.dynamicRendering, "dynamicRendering");
    need(Offers(gpu, SwapchainName), SwapchainName);
    need(Offers(gpu, PushDescriptorName), PushDescriptorName);
    return text;
}

// Takes the first suitable discrete GPU, or else the first suitable one of another type. With an
// integrated GPU at 0 and discrete ones at 1 and 2, index 1 wins and 2 is not described at all. An
// empty result means none will do, and each GPU that was turned down has a log line saying why.
std::optional<Pick> PickGpu(std::size_t count,
                            const std::function<GpuFacts(std::size_t)>& describe) {
    std::optional<Pick> chosen;
    for (std::size_t i = 0; i < count; ++i) {
        const GpuFacts gpu = describe(i);
        // Must be the first test: for a GPU below 1.3 Describe leaves the families and features
        // empty, and the later messages would then give the wrong reason.
        if (gpu.api_version < VK_API_VERSION_1_3) {
            LOG_INFO(Render_Vulkan, "Orvane: {} has Vulkan {}.{}; the renderer needs 1.3", gpu.name,
                     gpu.api_version >> 22, (gpu.api_version >> 12) & 0x3FF);
            continue;
        }
        const auto family = GraphicsFamily(gpu);
        if (!family) {
            LOG_INFO(Render_Vulkan, "Orvane: {} cannot present to the window", gpu.name);
            continue;
        }
        const std::string lacks = Lacks(gpu);
        if (!lacks.empty()) {
            LOG_INFO(Render_Vulkan, "Orvane: {} lacks {}", gpu.name, lacks);
            continue;
        }
        const bool discrete = gpu.type == vk::PhysicalDeviceType::eDiscreteGpu;
        // A discrete GPU replaces an earlier choice of another type; a second GPU that is not
        // discrete does not.
        if (!chosen || discrete) {
            chosen = Pick{i, *family};
        }
        if (discrete) {
            break;
        }
    }
    return chosen;
}

// Decides queues, extensions and features from the facts alone, so it can be tried with made-up
// GPUs. queue_family must be an index into gpu.families; at() throws otherwise. What the plan asks
// for has been checked here against the facts, or by Lacks before.
DevicePlan PlanDevice(const GpuFacts& gpu, std::uint32_t queue_family, bool catcher,
                      bool frame_generation) {
    DevicePlan plan;
    const QueueFamilyFacts& graphics = gpu.families.at(queue_family);
    // Queue 0 of the graphics family is the renderer's and queue 1 the catcher's probe, if there
    // is one; this count is also the next free index.
    std::uint32_t graphics_count = 1;
    if (catcher && graphics.count >= 2) {
        plan.probe_queue = true;
        graphics_count = 2;
    }
    if (frame_generation) {
        // Frame generation gets a queue of its own. With the catcher on and 16 queues, the probe
        // has index 1 and frame generation index 2. With the catcher on and just 2 queues none is
        // left, and another family is looked for.
        if (graphics.count > graphics_count) {
            plan.frame_generation_queue = true;
            plan.frame_generation_family = queue_family;
            plan.frame_generation_index = graphics_count;
        } else {
            for (std::uint32_t i = 0; i < gpu.families.size(); ++i) {
                // The other family needs to present but not to draw. If there is none, no queue is
                // planned and the renderer runs without one.
                if (i != queue_family && gpu.families[i].presents && gpu.families[i].count > 0) {
                    plan.frame_generation_queue = true;
                    plan.frame_generation_family = i;
                    plan.frame_generation_index = 0;
                    break;
                }
            }
        }
    }
    const bool same_family =
        plan.frame_generation_queue && plan.frame_generation_family == queue_family;
    // Vulkan wants each family at most once among the queue requests. A frame generation queue in
    // the graphics family therefore raises that request's count, to 3 at most, and one in another
    // family gets its own request.
    plan.queues.push_back({queue_family, graphics_count + (same_family ? 1u : 0u)});
    if (plan.frame_generation_queue && !same_family) {
        plan.queues.push_back({plan.frame_generation_family, 1});
    }

    plan.extensions = {SwapchainName, PushDescriptorName};
    bool low_latency_offered = false;
    bool present_id_offered = false;
    // Goes through what the GPU offers, so an optional extension is enabled only where it exists.
    // The chain_ flags tell FeatureChain which records to link; the flags beside them are for the
    // Device. Where a feature bit is part of the test, the extension's name alone is not enough.
    for (const std::string& name : gpu.extensions) {
        bool take = false;
        if (name == VK_EXT_HDR_METADATA_EXTENSION_NAME) {
            take = plan.hdr_metadata = true;
        } else if (name == VK_EXT_DEVICE_FAULT_EXTENSION_NAME && gpu.device_fault) {
            take = plan.chain_fault = plan.fault_info = true;
            // The vendor's binary is asked for only with the catcher on; the plain fault
            // information is taken either way.
            plan.fault_vendor_binary = gpu.device_fault_vendor_binary && catcher;
        } else if (name == VK_NV_DEVICE_DIAGNOSTIC_CHECKPOINTS_EXTENSION_NAME) {
            take = plan.checkpoints = true;
        } else if (name == VK_EXT_MEMORY_BUDGET_EXTENSION_NAME) {
            take = plan.memory_budget = true;
        } else if (name == VkExtra::AntiLagName && gpu.anti_lag) {
            take = plan.chain_anti_lag = plan.anti_lag = true;
        } else if (name == VK_KHR_SHADER_CLOCK_EXTENSION_NAME && gpu.shader_device_clock) {
            take = plan.chain_shader_clock = plan.device_clock = true;
        } else if (name == VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME && gpu.blend_enable &&
                   gpu.blend_equation) {
            take = plan.chain_dynamic_state3 = plan.dynamic_blend = true;
        } else if (name == VK_AMD_BUFFER_MARKER_EXTENSION_NAME && catcher) {
            take = plan.buffer_marker = true;
        } else if (name == VK_NV_DEVICE_DIAGNOSTICS_CONFIG_EXTENSION_NAME && catcher &&
                   gpu.diagnostics_config) {
            take = plan.chain_diagnostics_config = plan.diagnostics_config = true;
        } else if (name == VkExtra::LowLatency2Name) {
            // Reflex needs this extension and present ID together, and the driver may list them in
            // either order, so both are noted here and decided after the loop.
            low_latency_offered = true;
        } else if (name == VK_KHR_PRESENT_ID_EXTENSION_NAME) {
            present_id_offered = true;
        }
        if (take) {
            plan.extensions.push_back(name);
        }
    }
    // All four conditions or nothing: enabling one of the pair alone would bring no Reflex. The
    // timeline semaphore is part of it because vkLatencySleepNV signals one.
    if (low_latency_offered && present_id_offered && gpu.present_id && gpu.v12.timelineSemaphore) {
        plan.extensions.push_back(VkExtra::LowLatency2Name);
        plan.extensions.push_back(VK_KHR_PRESENT_ID_EXTENSION_NAME);
        plan.chain_present_id = plan.reflex = true;
    }

    // Features the renderer can do without are copied as the GPU reports them, so Build does not
    // ask for one that is missing.
    plan.geometry_shader = gpu.core.geometryShader;
    plan.tessellation_shader = gpu.core.tessellationShader;
    plan.storage_image_extended_formats = gpu.core.shaderStorageImageExtendedFormats;
    plan.vertex_stores_and_atomics = gpu.core.vertexPipelineStoresAndAtomics;
    plan.fragment_stores_and_atomics = gpu.core.fragmentStoresAndAtomics;
    plan.shader_int64 = gpu.core.shaderInt64;
    return plan;
}

// A layer that is not installed makes vkCreateInstance fail, so each is looked up first; a missing
// validation layer is left out without a log line. Vulkan places earlier layers nearer to the
// application, so validation comes before the Anti-Lag layer. The pointers are to constants and
// outlive the list.
std::vector<const char*> ChooseLayers(const std::function<bool(std::string_view)>& has_layer,
                                      bool validation_asked) {
    std::vector<const char*> layers;
    if (validation_asked && has_layer(ValidationLayer)) {
        layers.push_back(ValidationLayer);
    }
    if (has_layer(AntiLagLayer)) {
        layers.push_back(AntiLagLayer);
    }
    return layers;
}

} // namespace DeviceDetail

namespace {

using namespace DeviceDetail;

// A null instance is valid only for the few commands that work before an instance exists; for
// others the loader answers null.
template <typename Function>
Function Global(PFN_vkGetInstanceProcAddr loader, const char* name) {
    return reinterpret_cast<Function>(loader(nullptr, name));
}

// A failed query reads as an empty list, so optional extensions then count as not offered. The
// dispatch table must already hold the enumeration function.
std::vector<vk::ExtensionProperties> InstanceExtensions(const Device& device) {
    auto listed = vk::enumerateInstanceExtensionProperties(nullptr, device.dispatch);
    if (listed.result != vk::Result::eSuccess) {
        return {};
    }
    return listed.value;
}

bool HasInstanceExtension(const std::vector<vk::ExtensionProperties>& list, std::string_view name) {
    for (const vk::ExtensionProperties& extension : list) {
        if (name == extension.extensionName.data()) {
            return true;
        }
    }
    return false;
}

// Order matters: the loader's functions first, then the extension and layer lists that are asked
// through them, then the instance, and last what needs the instance's own entry points.
bool CreateInstance(SDL_Window* window, Device& device) {
    auto& d = device.dispatch;
    const auto loader = reinterpret_cast<PFN_vkGetInstanceProcAddr>(
        Frontend::RenderGlue::VulkanGetInstanceProcAddr());
    if (loader == nullptr) {
        LOG_ERROR(Render_Vulkan, "Orvane: no Vulkan loader: {}", Frontend::RenderGlue::LastError());
        return false;
    }
    // No instance exists yet for the dispatch table to be initialised with, so the commands needed
    // before that are fetched one by one. InstanceExtensions and HasLayer call through them
    // further down.
    d.vkGetInstanceProcAddr = loader;
    d.vkCreateInstance = Global<PFN_vkCreateInstance>(loader, "vkCreateInstance");
    d.vkEnumerateInstanceExtensionProperties = Global<PFN_vkEnumerateInstanceExtensionProperties>(
        loader, "vkEnumerateInstanceExtensionProperties");
    d.vkEnumerateInstanceLayerProperties = Global<PFN_vkEnumerateInstanceLayerProperties>(
        loader, "vkEnumerateInstanceLayerProperties");
    d.vkEnumerateInstanceVersion =
        Global<PFN_vkEnumerateInstanceVersion>(loader, "vkEnumerateInstanceVersion");

    std::vector<const char*> extensions;
    // The list holds bare pointers, so the names in it have to live until vk::createInstance has
    // returned.
    if (!Frontend::RenderGlue::VulkanInstanceExtensions(window, extensions)) {
        LOG_ERROR(Render_Vulkan, "Orvane: no surface extensions: {}",
                  Frontend::RenderGlue::LastError());
        return false;
    }
    // Optional: without it a surface offers no colour spaces beyond the standard sRGB one, and the
    // renderer still starts.
    if (HasInstanceExtension(InstanceExtensions(device),
                             VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME)) {
        extensions.push_back(VK_EXT_SWAPCHAIN_COLOR_SPACE_EXTENSION_NAME);
    }
    Upscaler::ExtendInstance(extensions, VK_API_VERSION_1_3, device);
    if (Catcher::On) {
        // Comes after the other additions because it skips a name that the list already holds.
        Device::AddDebugUtils(extensions, device);
    }

    const vk::ApplicationInfo application{"Orvane", 0, nullptr, 0, VK_API_VERSION_1_3};
    // ORVANE_VALIDATION alone asks for the validation layer: the "Vulkan" settings group's
    // validation keys are only kept in config.json, and nothing reads them.
    const std::vector<const char*> layers =
        ChooseLayers([&device](std::string_view name) { return Device::HasLayer(device, name); },
                     std::getenv("ORVANE_VALIDATION") != nullptr);
    const vk::InstanceCreateInfo info{{}, &application, layers, extensions};
    const auto made = vk::createInstance(info, nullptr, d);
    if (made.result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Orvane: no Vulkan instance: {}", ResultName(made.result));
        return false;
    }
    device.instance = made.value;
    // Fills in the instance-level entry points; the calls on GPUs and the catcher's report below
    // go through them.
    d.init(device.instance);
    for (const char* layer : layers) {
        // ChooseLayers returns two names at most, so what is not validation is the Anti-Lag layer.
        // A third layer there would need its own message here.
        if (std::strcmp(layer, "VK_LAYER_KHRONOS_validation") == 0) {
            LOG_INFO(Render_Vulkan, "Orvane: the validation layer checks the renderer");
        } else {
            LOG_INFO(Render_Vulkan, "Orvane: Mesa's Anti-Lag 2 layer is loaded");
        }
    }
    if (Catcher::On) {
        Catcher::LogInstance(device);
    }
    return true;
}

// The surface must exist already, as each queue family is asked whether it can present to it.
// Returns plain values, so PickGpu and PlanDevice need no Vulkan handle.
GpuFacts Describe(const Device& device, vk::PhysicalDevice gpu) {
    const auto& d = device.dispatch;
    GpuFacts facts;
    const vk::PhysicalDeviceProperties properties = gpu.getProperties(d);
    facts.name = properties.deviceName.data();
    facts.api_version = properties.apiVersion;
    facts.type = properties.deviceType;
    facts.vendor_id = properties.vendorID;
    // What a GPU below 1.3 offers is never looked at; its 1.3 records may not even be asked.
    if (facts.api_version < VK_API_VERSION_1_3) {
        return facts;
    }
    const std::vector<vk::QueueFamilyProperties> families = gpu.getQueueFamilyProperties(d);
    for (std::uint32_t i = 0; i < families.size(); ++i) {
        QueueFamilyFacts family;
        family.flags = families[i].queueFlags;
        family.count = families[i].queueCount;
        family.timestamp_bits = families[i].timestampValidBits;
        vk::Bool32 supported = VK_FALSE;
        // A query that fails counts as a family that cannot present.
        family.presents =
            gpu.getSurfaceSupportKHR(i, device.surface, &supported, d) == vk::Result::eSuccess &&
            supported == VK_TRUE;
        facts.families.push_back(family);
    }

    vk::PhysicalDeviceFeatures2 features;
    // One call fills the core features and the 1.1, 1.2 and 1.3 records, which hang on one another
    // through pNext for its duration.
    features.pNext = &facts.v11;
    facts.v11.pNext = &facts.v12;
    facts.v12.pNext = &facts.v13;
    facts.v13.pNext = nullptr;
    gpu.getFeatures2(&features, d);
    facts.core = features.features;
    // The facts are copied by the caller, and a pNext left in place would go on pointing into the
    // object it was copied from. The links are cut as soon as the driver has read them.
    facts.v11.pNext = facts.v12.pNext = nullptr;

    auto listed = gpu.enumerateDeviceExtensionProperties(nullptr, d);
    // If the list cannot be had it stays empty; Lacks then misses the swapchain extension and the
    // GPU is turned down.
    if (listed.result == vk::Result::eSuccess) {
        for (const vk::ExtensionProperties& extension : listed.value) {
            facts.extensions.emplace_back(extension.extensionName.data());
        }
    }
    // Each extension's own record is asked only when the extension is offered; `take` reads it.
    const auto ask = [&](const char* extension, auto record, auto take) {
        // Offers reads facts.extensions, so the questions must stay below the loop that fills it.
        // When an extension is missing, its facts are left as they were.
        if (Offers(facts, extension)) {
            take(AskFeatures(gpu, d, record));
        }
    };
    ask(VK_EXT_DEVICE_FAULT_EXTENSION_NAME, vk::PhysicalDeviceFaultFeaturesEXT{},
        [&](const auto& record) {
            facts.device_fault = record.deviceFault;
            facts.device_fault_vendor_binary = record.deviceFaultVendorBinary;
        });
    ask(VkExtra::AntiLagName, VkExtra::PhysicalDeviceAntiLagFeaturesAmd{},
        [&](const auto& record) { facts.anti_lag = record.antiLag; });
    ask(VK_KHR_SHADER_CLOCK_EXTENSION_NAME, vk::PhysicalDeviceShaderClockFeaturesKHR{},
        [&](const auto& record) { facts.shader_device_clock = record.shaderDeviceClock; });
    ask(VK_EXT_EXTENDED_DYNAMIC_STATE_3_EXTENSION_NAME,
        vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT{}, [&](const auto& record) {
            facts.blend_enable = record.extendedDynamicState3ColorBlendEnable;
            facts.blend_equation = record.extendedDynamicState3ColorBlendEquation;
        });
    ask(VK_NV_DEVICE_DIAGNOSTICS_CONFIG_EXTENSION_NAME,
        vk::PhysicalDeviceDiagnosticsConfigFeaturesNV{},
        [&](const auto& record) { facts.diagnostics_config = record.diagnosticsConfig; });
    ask(VK_KHR_PRESENT_ID_EXTENSION_NAME, vk::PhysicalDevicePresentIdFeaturesKHR{},
        [&](const auto& record) { facts.present_id = record.presentId; });
    return facts;
}

// The device's feature records, chained in a fixed order behind VkPhysicalDeviceFeatures2.
struct FeatureChain {
    vk::PhysicalDeviceFeatures2 features;
    vk::PhysicalDeviceVulkan11Features v11;
    vk::PhysicalDeviceVulkan12Features v12;
    vk::PhysicalDeviceVulkan13Features v13;
    vk::PhysicalDeviceFaultFeaturesEXT fault;
    VkExtra::PhysicalDeviceAntiLagFeaturesAmd anti_lag;
    vk::PhysicalDeviceShaderClockFeaturesKHR shader_clock;
    vk::PhysicalDeviceExtendedDynamicState3FeaturesEXT dynamic_state3;
    vk::PhysicalDeviceDiagnosticsConfigFeaturesNV diagnostics_config;
    vk::PhysicalDevicePresentIdFeaturesKHR present_id;

    // Sets the features and links the records by address. A built chain must therefore stay where
    // it is: a copy would still point into the first object. Records for extensions that are not
    // enabled are left out, as Vulkan does not allow them in the chain.
    void Build(const DevicePlan& plan) {
        vk::PhysicalDeviceFeatures& core = features.features;
        core.multiDrawIndirect = core.drawIndirectFirstInstance = core.fullDrawIndexUint32 =
            core.samplerAnisotropy = core.textureCompressionBC = VK_TRUE;
        // From here to shaderInt64 the values come from the GPU's own report and may be false.
        core.geometryShader = plan.geometry_shader;
        core.tessellationShader = plan.tessellation_shader;
        core.shaderStorageImageExtendedFormats = plan.storage_image_extended_formats;
        core.vertexPipelineStoresAndAtomics = plan.vertex_stores_and_atomics;
        core.fragmentStoresAndAtomics = plan.fragment_stores_and_atomics;
        core.shaderInt64 = plan.shader_int64;
        v11.shaderDrawParameters = v11.storageBuffer16BitAccess = VK_TRUE;
        v12.shaderSampledImageArrayNonUniformIndexing =
            v12.descriptorBindingSampledImageUpdateAfterBind =
                v12.descriptorBindingUpdateUnusedWhilePending =
                    v12.descriptorBindingPartiallyBound = v12.runtimeDescriptorArray =
                        v12.bufferDeviceAddress = v12.storageBuffer8BitAccess =
                            v12.uniformBufferStandardLayout = VK_TRUE;
        // Lacks does not demand this feature; PlanDevice checks for it before it sets reflex.
        v12.timelineSemaphore = plan.reflex;
        v13.synchronization2 = v13.dynamicRendering = VK_TRUE;

        // tail is the pNext slot to be written next. link stores a record's address in it and
        // moves on to that record's own slot. With chain_fault alone the result is features, v11,
        // v12, v13, fault, and then the closing null.
        void** tail = &features.pNext;
        const auto link = [&tail](auto& record) {
            *tail = &record;
            tail = &record.pNext;
        };
        link(v11);
        link(v12);
        link(v13);
        if (plan.chain_fault) {
            fault.deviceFault = VK_TRUE;
            fault.deviceFaultVendorBinary = plan.fault_vendor_binary;
            link(fault);
        }
        if (plan.chain_anti_lag) {
            anti_lag.antiLag = VK_TRUE;
            link(anti_lag);
        }
        if (plan.chain_shader_clock) {
            shader_clock.shaderDeviceClock = VK_TRUE;
            shader_clock.shaderSubgroupClock = VK_FALSE;
            link(shader_clock);
        }
        if (plan.chain_dynamic_state3) {
            dynamic_state3.extendedDynamicState3ColorBlendEnable = VK_TRUE;
            dynamic_state3.extendedDynamicState3ColorBlendEquation = VK_TRUE;
            link(dynamic_state3);
        }
        if (plan.chain_diagnostics_config) {
            diagnostics_config.diagnosticsConfig = VK_TRUE;
            link(diagnostics_config);
        }
        if (plan.chain_present_id) {
            present_id.presentId = VK_TRUE;
            link(present_id);
        }
        *tail = nullptr;
    }
};

// Makes the surface, picks a GPU, creates the device from the plan and copies the outcome into
// Device. The surface comes first because Describe asks each queue family about it. The local
// plan, lists and chain are pointed to by the create info and must last until vkCreateDevice
// returns.
bool CreateDevice(SDL_Window* window, Device& device) {
    auto& d = device.dispatch;
    std::uint64_t surface = 0;
    if (!Frontend::RenderGlue::VulkanCreateSurface(window, static_cast<VkInstance>(device.instance),
                                                   &surface)) {
        LOG_ERROR(Render_Vulkan, "Orvane: no surface: {}", Frontend::RenderGlue::LastError());
        return false;
    }
    device.surface = vk::SurfaceKHR{reinterpret_cast<VkSurfaceKHR>(surface)};

    auto listed = device.instance.enumeratePhysicalDevices(d);
    const std::vector<vk::PhysicalDevice> gpus =
        listed.result == vk::Result::eSuccess ? listed.value : std::vector<vk::PhysicalDevice>{};
    // PickGpu returns an index and not the facts, so each description is kept here for use after
    // the choice. GPUs that were not looked at keep an empty record.
    std::vector<GpuFacts> described(gpus.size());
    const auto pick = PickGpu(gpus.size(), [&](std::size_t i) {
        described[i] = Describe(device, gpus[i]);
        return described[i];
    });
    if (!pick) {
        LOG_ERROR(Render_Vulkan, "Orvane: no GPU has what the renderer needs");
        return false;
    }
    const GpuFacts& facts = described[pick->index];
    device.gpu = gpus[pick->index];
    device.queue_family = pick->queue_family;

    const bool catcher = Catcher::On;
    const DevicePlan plan =
        PlanDevice(facts, device.queue_family, catcher, Settings::Get().frame_generation);
    // PlanDevice asks for 3 queues of a family at most, so these 8 suffice and the pointers stored
    // in the queue records stay valid.
    std::vector<float> priorities(8, 1.0f);
    std::vector<vk::DeviceQueueCreateInfo> queues;
    for (const DevicePlan::QueueRequest& request : plan.queues) {
        if (priorities.size() < request.count) {
            priorities.resize(request.count, 1.0f);
        }
        queues.push_back({{}, request.family, request.count, priorities.data()});
    }
    std::vector<const char*> extensions;
    for (const std::string& name : plan.extensions) {
        // Points into plan.extensions, which must not change until the device is made.
        extensions.push_back(name.c_str());
    }
    auto chain = std::make_unique<FeatureChain>();
    chain->Build(plan);

    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    // The core features travel in the chain's first record, so pEnabledFeatures stays null; Vulkan
    // does not accept both.
    info.pNext = &chain->features;
    info.queueCreateInfoCount = static_cast<std::uint32_t>(queues.size());
    info.pQueueCreateInfos = reinterpret_cast<const VkDeviceQueueCreateInfo*>(queues.data());
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    // Receives the create info and the feature records by reference, so it can still add to them.
    // It runs before the key is taken, which then covers its changes.
    Upscaler::ExtendDevice(device.instance, device.gpu, device, info,
                           static_cast<VkPhysicalDeviceFeatures2&>(chain->features),
                           static_cast<VkPhysicalDeviceVulkan11Features&>(chain->v11),
                           static_cast<VkPhysicalDeviceVulkan12Features&>(chain->v12),
                           static_cast<VkPhysicalDeviceVulkan13Features&>(chain->v13));
    const std::uint64_t key = PipelineKey(info);
    // The diagnostics record comes after the key: it must not change the cache's name.
    VkDeviceDiagnosticsConfigCreateInfoNV diagnostics{};
    if (catcher && plan.diagnostics_config) {
        diagnostics.sType = VK_STRUCTURE_TYPE_DEVICE_DIAGNOSTICS_CONFIG_CREATE_INFO_NV;
        diagnostics.flags = 7;
        // Put at the head: the record takes over the chain so far and the create info then points
        // to the record. Without this step the features behind it would be lost.
        diagnostics.pNext = info.pNext;
        info.pNext = &diagnostics;
    }
    VkDevice made = VK_NULL_HANDLE;
    const auto result = static_cast<vk::Result>(
        d.vkCreateDevice(static_cast<VkPhysicalDevice>(device.gpu), &info, nullptr, &made));
    if (result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Orvane: no device: {}", ResultName(result));
        return false;
    }
    device.device = vk::Device{made};
    // Rewrites the device-level entry points, so it has to come before the wrapping below: a
    // wrapper placed in the table earlier would be overwritten.
    d.init(device.device);
    // The draw marks wrap their commands only on a device with buffer markers.
    device.buffer_marker = plan.buffer_marker;
    if (catcher) {
        Catcher::Marks::WrapCommands(device);
        Catcher::WrapCommands(device);
    }
    Upscaler::OnDeviceCreated(device);
    // The indices are those that PlanDevice counted out: 0 for the renderer, 1 for the probe, and
    // the planned index for frame generation. Asking for a queue that was not requested at
    // creation is invalid, hence the conditions.
    device.queue = device.device.getQueue(device.queue_family, 0, d);
    if (plan.probe_queue) {
        device.probe_queue = device.device.getQueue(device.queue_family, 1, d);
    }
    if (plan.frame_generation_queue) {
        device.frame_generation_queue =
            device.device.getQueue(plan.frame_generation_family, plan.frame_generation_index, d);
        device.frame_generation_family = plan.frame_generation_family;
        LOG_INFO(Render_Vulkan, "Orvane: frame generation presents through queue family {}",
                 plan.frame_generation_family);
    }
    device.memory_budget = plan.memory_budget;
    device.geometry_shader = plan.geometry_shader;
    device.tessellation_shader = plan.tessellation_shader;
    device.storage_image_extended_formats = plan.storage_image_extended_formats;
    // Their shader formats are among the extended ones.
    device.storage_8bit_images =
        plan.storage_image_extended_formats &&
        std::ranges::all_of(
            std::array{vk::Format::eR8Unorm, vk::Format::eR8G8Unorm}, [&](vk::Format format) {
                // Both formats must allow storage images with optimal tiling; linear tiling does
                // not count. They are asked about only when the extended formats are there.
                return static_cast<bool>(
                    device.gpu.getFormatProperties(format, d).optimalTilingFeatures &
                    vk::FormatFeatureFlagBits::eStorageImage);
            });
    device.vertex_stores_and_atomics = plan.vertex_stores_and_atomics;
    device.fragment_stores_and_atomics = plan.fragment_stores_and_atomics;
    device.checkpoints = plan.checkpoints;
    device.fault_info = plan.fault_info;
    device.fault_vendor_binary = plan.fault_vendor_binary;
    device.diagnostics_config = plan.diagnostics_config;
    device.buffer_marker = plan.buffer_marker;
    device.dynamic_blend = plan.dynamic_blend;
    device.hdr_metadata = plan.hdr_metadata;
    // An extension whose calls do not resolve counts as missing.
    const auto entry = [&](const char* name) {
        return d.vkGetDeviceProcAddr(static_cast<VkDevice>(device.device), name);
    };
    if (plan.reflex) {
        // Looked up by hand and kept in device.latency; an entry that comes back null is dealt
        // with below.
        device.latency.vkSetLatencySleepModeNV =
            reinterpret_cast<VkExtra::PfnSetLatencySleepModeNv>(entry("vkSetLatencySleepModeNV"));
        device.latency.vkLatencySleepNV =
            reinterpret_cast<VkExtra::PfnLatencySleepNv>(entry("vkLatencySleepNV"));
        device.latency.vkSetLatencyMarkerNV =
            reinterpret_cast<VkExtra::PfnSetLatencyMarkerNv>(entry("vkSetLatencyMarkerNV"));
    }
    if (plan.anti_lag) {
        device.latency.vkAntiLagUpdateAMD =
            reinterpret_cast<VkExtra::PfnAntiLagUpdateAmd>(entry("vkAntiLagUpdateAMD"));
    }
    // One missing function of the three turns Reflex off for the renderer, although its extensions
    // stay enabled on the device. Code elsewhere should go by device.reflex and not by single
    // pointers.
    device.reflex = plan.reflex && device.latency.vkSetLatencySleepModeNV != nullptr &&
                    device.latency.vkLatencySleepNV != nullptr &&
                    device.latency.vkSetLatencyMarkerNV != nullptr;
    device.anti_lag = plan.anti_lag && device.latency.vkAntiLagUpdateAMD != nullptr;
    device.device_clock = plan.device_clock;

    const vk::PhysicalDeviceProperties properties = device.gpu.getProperties(d);
    // Zero valid bits mean that this family cannot write timestamps; the period then keeps its
    // initial value. Otherwise it is the number of nanoseconds per tick.
    if (facts.families.at(device.queue_family).timestamp_bits != 0) {
        device.timestamp_period = static_cast<double>(properties.limits.timestampPeriod);
    }
    vk::PhysicalDeviceDriverProperties driver;
    vk::PhysicalDeviceProperties2 properties2;
    // The driver record is part of Vulkan 1.2, so any GPU that PickGpu accepts can fill it.
    properties2.pNext = &driver;
    device.gpu.getProperties2(&properties2, d);
    device.driver_id = static_cast<std::uint32_t>(driver.driverID);

    LOG_INFO(Render_Vulkan,
             "Orvane: renderer device {} (queue family {}), checkpoints {}, fault information "
             "{}, dynamic blend {}, Reflex {}, Anti-Lag 2 {}, device clock {}, driver {} {}",
             facts.name, device.queue_family, device.checkpoints, device.fault_info,
             device.dynamic_blend, device.reflex, device.anti_lag, device.device_clock,
             driver.driverName.data(), driver.driverInfo.data());
    GraphicsMenu::SetGpuVendor(properties.vendorID);
    if (catcher) {
        // Placed after the Device's capability fields have been filled in, so that the report can
        // read them.
        Catcher::LogDevice(device);
    }
    LoadPipelineCache(device, key);
    return true;
}

} // namespace

// Works before the instance exists, as it needs just the enumeration function in the dispatch
// table. A failed query counts as a missing layer.
bool Device::HasLayer(const Device& device, std::string_view name) {
    auto listed = vk::enumerateInstanceLayerProperties(device.dispatch);
    if (listed.result != vk::Result::eSuccess) {
        return false;
    }
    for (const vk::LayerProperties& layer : listed.value) {
        if (name == layer.layerName.data()) {
            return true;
        }
    }
    return false;
}

// The comma goes in front of each name but the first: "a" and then "b" give "a, b", with nothing
// to trim at the end.
void Device::AppendName(std::string& text, std::string_view name) {
    if (!text.empty()) {
        text += ", ";
    }
    text += name;
}

// Adds the name at most once, and only where the instance offers it. Where it is not offered the
// instance is still made, and LogInstance reports that the messages cannot be taken.
void Device::AddDebugUtils(std::vector<const char*>& extensions, const Device& device) {
    for (const char* name : extensions) {
        if (std::strcmp(name, VK_EXT_DEBUG_UTILS_EXTENSION_NAME) == 0) {
            return;
        }
    }
    if (HasInstanceExtension(InstanceExtensions(device), VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }
}

bool Device::Create(SDL_Window* window, Device& device) {
    // The second half runs only when the first has succeeded, since it needs the instance and its
    // dispatch table.
    return CreateInstance(window, device) && CreateDevice(window, device);
}

} // namespace Orvane
