// The renderer's one way into Vulkan-Hpp. No Vulkan library is linked: every call goes through
// a dynamic dispatcher passed explicitly, results come back by value, and a failed call never
// asserts. Include this header, never <vulkan/vulkan.hpp> itself; it is heavy, so only the
// renderer's own headers include it (the renderer library precompiles it).
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#define VULKAN_HPP_DISPATCH_LOADER_DYNAMIC 1
#define VULKAN_HPP_NO_EXCEPTIONS
#define VULKAN_HPP_NO_SMART_HANDLE
#define VULKAN_HPP_ENABLE_DYNAMIC_LOADER_TOOL 0
#define VULKAN_HPP_ASSERT_ON_RESULT static_cast<void>

#include <vulkan/vulkan.hpp>
#include <vulkan/vulkan_format_traits.hpp>

// Names newer than the headers we build against, with the values the Vulkan registry gives
// them. Declared here once for the whole renderer.
namespace Orvane::VkExtra {

inline constexpr const char* LowLatency2Name = "VK_NV_low_latency2";
inline constexpr const char* AntiLagName = "VK_AMD_anti_lag";
inline constexpr VkStructureType StructureTypeAntiLagFeaturesAmd =
    static_cast<VkStructureType>(1000476000);
inline constexpr VkStructureType StructureTypeSwapchainLatencyCreateInfoNv =
    static_cast<VkStructureType>(1000505007);
inline constexpr VkPresentModeKHR PresentModeFifoLatestReady =
    static_cast<VkPresentModeKHR>(1000361000);

struct PhysicalDeviceAntiLagFeaturesAmd {
    VkStructureType sType = StructureTypeAntiLagFeaturesAmd;
    void* pNext = nullptr;
    VkBool32 antiLag = VK_FALSE;
};

struct SwapchainLatencyCreateInfoNv {
    VkStructureType sType = StructureTypeSwapchainLatencyCreateInfoNv;
    const void* pNext = nullptr;
    VkBool32 latencyModeEnable = VK_FALSE;
};

// Compute-shader derivatives: the extension promoted from the NV one, with its feature record
// (vk::PhysicalDeviceComputeShaderDerivativesFeaturesNV, the same structure type).
inline constexpr const char* ComputeShaderDerivativesName = "VK_KHR_compute_shader_derivatives";

// Cooperative vectors (VK_NV_cooperative_vector).
inline constexpr const char* CooperativeVectorName = "VK_NV_cooperative_vector";
inline constexpr VkStructureType StructureTypeCooperativeVectorFeaturesNv =
    static_cast<VkStructureType>(1000491000);
inline constexpr VkStructureType StructureTypeCooperativeVectorPropertiesNv =
    static_cast<VkStructureType>(1000491002);
inline constexpr std::uint32_t ComponentTypeSint8 = 3;
inline constexpr std::uint32_t ComponentTypeSint32 = 5;
inline constexpr std::uint32_t ComponentTypeUint32 = 9;
inline constexpr std::uint32_t ComponentTypeSint8PackedNv = 1000491000;

struct PhysicalDeviceCooperativeVectorFeaturesNv {
    VkStructureType sType = StructureTypeCooperativeVectorFeaturesNv;
    void* pNext = nullptr;
    VkBool32 cooperativeVector = VK_FALSE;
    VkBool32 cooperativeVectorTraining = VK_FALSE;
};

struct CooperativeVectorPropertiesNv {
    VkStructureType sType = StructureTypeCooperativeVectorPropertiesNv;
    void* pNext = nullptr;
    std::uint32_t inputType = 0;
    std::uint32_t inputInterpretation = 0;
    std::uint32_t matrixInterpretation = 0;
    std::uint32_t biasInterpretation = 0;
    std::uint32_t resultType = 0;
    VkBool32 transpose = VK_FALSE;
};

using PfnGetCooperativeVectorPropertiesNv = VkResult(VKAPI_PTR*)(VkPhysicalDevice, std::uint32_t*,
                                                                 CooperativeVectorPropertiesNv*);

// NVIDIA Reflex (VK_NV_low_latency2).
inline constexpr VkStructureType StructureTypeLatencySleepModeInfoNv =
    static_cast<VkStructureType>(1000505000);
inline constexpr VkStructureType StructureTypeLatencySleepInfoNv =
    static_cast<VkStructureType>(1000505001);
inline constexpr VkStructureType StructureTypeSetLatencyMarkerInfoNv =
    static_cast<VkStructureType>(1000505002);
inline constexpr VkStructureType StructureTypeLatencySubmissionPresentIdNv =
    static_cast<VkStructureType>(1000505005);

enum LatencyMarkerNv : std::uint32_t {
    LatencyMarkerSimulationStart = 0,
    LatencyMarkerSimulationEnd = 1,
    LatencyMarkerRenderSubmitStart = 2,
    LatencyMarkerRenderSubmitEnd = 3,
    LatencyMarkerPresentStart = 4,
    LatencyMarkerPresentEnd = 5,
    LatencyMarkerInputSample = 6,
};

struct LatencySleepModeInfoNv {
    VkStructureType sType = StructureTypeLatencySleepModeInfoNv;
    const void* pNext = nullptr;
    VkBool32 lowLatencyMode = VK_FALSE;
    VkBool32 lowLatencyBoost = VK_FALSE;
    std::uint32_t minimumIntervalUs = 0;
};

struct LatencySleepInfoNv {
    VkStructureType sType = StructureTypeLatencySleepInfoNv;
    const void* pNext = nullptr;
    VkSemaphore signalSemaphore = VK_NULL_HANDLE;
    std::uint64_t value = 0;
};

struct SetLatencyMarkerInfoNv {
    VkStructureType sType = StructureTypeSetLatencyMarkerInfoNv;
    const void* pNext = nullptr;
    std::uint64_t presentID = 0;
    LatencyMarkerNv marker = LatencyMarkerSimulationStart;
};

struct LatencySubmissionPresentIdNv {
    VkStructureType sType = StructureTypeLatencySubmissionPresentIdNv;
    const void* pNext = nullptr;
    std::uint64_t presentID = 0;
};

using PfnSetLatencySleepModeNv = VkResult(VKAPI_PTR*)(VkDevice, VkSwapchainKHR,
                                                      const LatencySleepModeInfoNv*);
using PfnLatencySleepNv = VkResult(VKAPI_PTR*)(VkDevice, VkSwapchainKHR, const LatencySleepInfoNv*);
using PfnSetLatencyMarkerNv = void(VKAPI_PTR*)(VkDevice, VkSwapchainKHR,
                                               const SetLatencyMarkerInfoNv*);

// AMD Anti-Lag 2 (VK_AMD_anti_lag).
inline constexpr VkStructureType StructureTypeAntiLagDataAmd =
    static_cast<VkStructureType>(1000476001);
inline constexpr VkStructureType StructureTypeAntiLagPresentationInfoAmd =
    static_cast<VkStructureType>(1000476002);

enum AntiLagModeAmd : std::uint32_t {
    AntiLagModeDriverControl = 0,
    AntiLagModeOn = 1,
    AntiLagModeOff = 2,
};

enum AntiLagStageAmd : std::uint32_t {
    AntiLagStageInput = 0,
    AntiLagStagePresent = 1,
};

struct AntiLagPresentationInfoAmd {
    VkStructureType sType = StructureTypeAntiLagPresentationInfoAmd;
    void* pNext = nullptr;
    AntiLagStageAmd stage = AntiLagStageInput;
    std::uint64_t frameIndex = 0;
};

struct AntiLagDataAmd {
    VkStructureType sType = StructureTypeAntiLagDataAmd;
    const void* pNext = nullptr;
    AntiLagModeAmd mode = AntiLagModeDriverControl;
    std::uint32_t maxFPS = 0;
    const AntiLagPresentationInfoAmd* pPresentationInfo = nullptr;
};

using PfnAntiLagUpdateAmd = void(VKAPI_PTR*)(VkDevice, const AntiLagDataAmd*);

} // namespace Orvane::VkExtra

namespace Orvane {

// A zeroed C record typed as its Vulkan-Hpp type names it.
template <typename Hpp>
typename Hpp::NativeType Typed() {
    typename Hpp::NativeType record{};
    record.sType = static_cast<VkStructureType>(Hpp::structureType);
    return record;
}

// C records linked into one chain, first to last; the last keeps its own pNext.
template <typename Last>
void Link(Last&) {}

template <typename First, typename Next, typename... Rest>
void Link(First& first, Next& next, Rest&... rest) {
    first.pNext = &next;
    Link(next, rest...);
}

// A C image barrier over `range` with no ownership transfer.
inline VkImageMemoryBarrier ImageBarrierRecord(VkImage image, VkImageLayout from, VkImageLayout to,
                                               VkAccessFlags src, VkAccessFlags dst,
                                               const VkImageSubresourceRange& range) {
    return {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
            nullptr,
            src,
            dst,
            from,
            to,
            VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED,
            image,
            range};
}

// A device's core records of one kind, 1.0 to 1.3, zeroed, typed and linked head first for one
// query. Named by their Vulkan-Hpp types; held as the C records.
template <typename Head, typename V11, typename V12, typename V13>
struct CoreRecords {
    typename Head::NativeType head = Typed<Head>();
    typename V11::NativeType v11 = Typed<V11>();
    typename V12::NativeType v12 = Typed<V12>();
    typename V13::NativeType v13 = Typed<V13>();

    CoreRecords() {
        Link(head, v11, v12, v13);
    }
    CoreRecords(const CoreRecords&) = delete;
    CoreRecords& operator=(const CoreRecords&) = delete;
};

using CoreFeatures =
    CoreRecords<vk::PhysicalDeviceFeatures2, vk::PhysicalDeviceVulkan11Features,
                vk::PhysicalDeviceVulkan12Features, vk::PhysicalDeviceVulkan13Features>;
using CoreProperties =
    CoreRecords<vk::PhysicalDeviceProperties2, vk::PhysicalDeviceVulkan11Properties,
                vk::PhysicalDeviceVulkan12Properties, vk::PhysicalDeviceVulkan13Properties>;

// One extension's feature record as the device fills it in, asked alone behind Features2.
template <typename Record>
Record AskFeatures(vk::PhysicalDevice gpu, const vk::DispatchLoaderDynamic& d, Record record) {
    vk::PhysicalDeviceFeatures2 chain;
    chain.pNext = &record;
    gpu.getFeatures2(&chain, d);
    return record;
}

} // namespace Orvane
