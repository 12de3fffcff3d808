/*
 * Checks what Upscaler::ExtendDevice adds to a Vulkan device's create info under different
 * upscaler settings, without a real GPU. The fake entry points placed in the dispatch table answer
 * from g_gpu, which SetUp refills before each test. A test adjusts g_gpu, picks the settings with
 * Want, builds a Made and hands it to Extend. It then reads the changed create info and feature
 * records, and what Upscaler reports about the device. g_gpu has to be adjusted before Extend,
 * because the fakes read it when they are called.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/upscalers/upscaler.h"

namespace UpscalerFeaturesFile {

namespace {

using namespace Orvane;

// What the fake GPU supports.
struct FakeGpu {
    VkPhysicalDeviceFeatures core{};
    VkPhysicalDeviceVulkan11Features v11{};
    VkPhysicalDeviceVulkan12Features v12{};
    VkPhysicalDeviceVulkan13Features v13{};
    // These three are reported through extension structures, so Features2 writes them member by
    // member instead of copying a whole record.
    VkBool32 linear = VK_FALSE;
    VkBool32 quads = VK_FALSE;
    VkBool32 cooperative = VK_FALSE;
    std::vector<std::string> extensions;
};
// Global because Vulkan entry points are plain function pointers and cannot carry a test object
// along.
FakeGpu g_gpu;

// Copies a whole feature record over the caller's, then puts back the caller's sType and pNext.
// The records in g_gpu have both zeroed, so a bare copy would erase the type and cut the chain
// that Features2 is still walking. T must begin with sType and pNext, as Vulkan's chained
// structures do.
template <typename T>
void Fill(void* out, const T& from) {
    auto* header = static_cast<VkBaseOutStructure*>(out);
    VkBaseOutStructure* const next = header->pNext;
    const VkStructureType type = header->sType;
    std::memcpy(out, &from, sizeof(T));
    header->sType = type;
    header->pNext = next;
}

// Fills the core features, then follows pNext and fills each record by its type. A type with no
// case here keeps whatever the caller had in it.
void VKAPI_PTR Features2(VkPhysicalDevice, VkPhysicalDeviceFeatures2* features) {
    features->features = g_gpu.core;
    for (auto* at = static_cast<VkBaseOutStructure*>(features->pNext); at != nullptr;
         at = at->pNext) {
        // As an int, the type can be matched against the bare number of the VkExtra record as well
        // as the named ones.
        switch (static_cast<int>(at->sType)) {
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES:
            Fill(at, g_gpu.v11);
            break;
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES:
            Fill(at, g_gpu.v12);
            break;
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES:
            Fill(at, g_gpu.v13);
            break;
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV: {
            auto* d = reinterpret_cast<VkPhysicalDeviceComputeShaderDerivativesFeaturesNV*>(at);
            d->computeDerivativeGroupLinear = g_gpu.linear;
            d->computeDerivativeGroupQuads = g_gpu.quads;
            break;
        }
        case 1000491000:
            reinterpret_cast<VkExtra::PhysicalDeviceCooperativeVectorFeaturesNv*>(at)
                ->cooperativeVector = g_gpu.cooperative;
            break;
        default:
            break;
        }
    }
}

// Follows Vulkan's two-call pattern: with a null array it gives the count, otherwise it writes at
// most *count entries and stores how many it wrote.
VkResult VKAPI_PTR Extensions(VkPhysicalDevice, const char*, std::uint32_t* count,
                              VkExtensionProperties* properties) {
    if (properties == nullptr) {
        *count = static_cast<std::uint32_t>(g_gpu.extensions.size());
        return VK_SUCCESS;
    }
    *count = std::min<std::uint32_t>(*count, static_cast<std::uint32_t>(g_gpu.extensions.size()));
    for (std::uint32_t i = 0; i < *count; ++i) {
        // The copy stops one byte short of the array, so the zeroed last byte ends even the
        // longest name.
        properties[i] = {};
        std::strncpy(properties[i].extensionName, g_gpu.extensions[i].c_str(),
                     VK_MAX_EXTENSION_NAME_SIZE - 1);
    }
    return VK_SUCCESS;
}

// Reports two combinations, one with plain Sint8 input and one with Uint32 input read as packed
// Sint8. Both entries are written without looking at the incoming *count, so the caller's array
// must have room for two.
VkResult VKAPI_PTR CooperativeList(VkPhysicalDevice, std::uint32_t* count,
                                   VkExtra::CooperativeVectorPropertiesNv* list) {
    if (list == nullptr) {
        *count = 2;
        return VK_SUCCESS;
    }
    list[0].inputType = VkExtra::ComponentTypeSint8;
    list[1].inputType = VkExtra::ComponentTypeUint32;
    list[1].inputInterpretation = VkExtra::ComponentTypeSint8PackedNv;
    list[1].matrixInterpretation = VkExtra::ComponentTypeSint8;
    list[1].biasInterpretation = VkExtra::ComponentTypeSint32;
    list[1].resultType = VkExtra::ComponentTypeSint32;
    *count = 2;
    return VK_SUCCESS;
}

// The cooperative vector query is looked up by name and has no slot set in the dispatch table.
// Other names get null.
PFN_vkVoidFunction VKAPI_PTR InstanceLookup(VkInstance, const char* name) {
    return std::strcmp(name, "vkGetPhysicalDeviceCooperativeVectorPropertiesNV") == 0
               ? reinterpret_cast<PFN_vkVoidFunction>(&CooperativeList)
               : nullptr;
}

// The device being made: its create info and the four feature records, chained as the
// renderer chains them.
struct Made {
    VkPhysicalDeviceVulkan13Features v13{};
    VkPhysicalDeviceVulkan12Features v12{};
    VkPhysicalDeviceVulkan11Features v11{};
    VkPhysicalDeviceFeatures2 features{};
    const char* names[1] = {"VK_KHR_swapchain"};
    VkDeviceCreateInfo info{};
    // Links info to features, v11, v12 and v13 in that order. The links point into this same
    // object, so a copy would still refer to the original; use a Made where it was built.
    Made() {
        v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        v12.pNext = &v13;
        v11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
        v11.pNext = &v12;
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &v11;
        info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        info.pNext = &features;
        info.enabledExtensionCount = 1;
        info.ppEnabledExtensionNames = names;
    }
    // Reads through info, so it shows the list in force even if info now points at an array other
    // than names.
    std::vector<std::string> Extensions() const {
        return {info.ppEnabledExtensionNames,
                info.ppEnabledExtensionNames + info.enabledExtensionCount};
    }
    // The structure types chained in front of the version records.
    std::vector<int> Chained() const {
        std::vector<int> types;
        // The walk ends at v11, the head of the chain as built, so an untouched chain gives an
        // empty list. The null test ends it if v11 is no longer linked.
        for (auto* at = static_cast<const VkBaseOutStructure*>(features.pNext);
             at != nullptr && at != reinterpret_cast<const VkBaseOutStructure*>(&v11);
             at = at->pNext) {
            types.push_back(static_cast<int>(at->sType));
        }
        return types;
    }
};

class UpscalerFeatures : public ::testing::Test {
protected:
    void SetUp() override {
        // The starting GPU has both derivative groups but neither shaderFloat64 nor cooperative
        // vectors. Resetting first drops what the previous test changed.
        g_gpu = {};
        g_gpu.core.shaderStorageImageWriteWithoutFormat = VK_TRUE;
        g_gpu.core.shaderStorageImageReadWithoutFormat = VK_TRUE;
        g_gpu.core.shaderInt16 = VK_TRUE;
        g_gpu.v12.shaderFloat16 = VK_TRUE;
        g_gpu.v12.vulkanMemoryModel = VK_TRUE;
        g_gpu.v13.shaderIntegerDotProduct = VK_TRUE;
        g_gpu.v13.subgroupSizeControl = VK_TRUE;
        g_gpu.linear = VK_TRUE;
        g_gpu.quads = VK_TRUE;
        g_gpu.extensions = {"VK_KHR_swapchain", "VK_KHR_compute_shader_derivatives"};
        device.dispatch.vkGetPhysicalDeviceFeatures2 = &Features2;
        device.dispatch.vkEnumerateDeviceExtensionProperties = &Extensions;
        device.dispatch.vkGetInstanceProcAddr = &InstanceLookup;
    }
    void Want(Upscaler::Kind kind, bool generation) {
        // In effect even where an earlier test left no folder to write the file into.
        static_cast<void>(Settings::Change([&](Settings::Values& v) {
            v.upscaler = kind;
            v.frame_generation = generation;
        }));
        // A failed ASSERT leaves only this helper; the test body carries on with the failure
        // recorded.
        ASSERT_EQ(Settings::Get().upscaler, kind);
    }
    // The handles can stay empty because none of the fakes looks at the ones it receives.
    void Extend(Made& made) {
        Upscaler::ExtendDevice({}, {}, device, made.info, made.features, made.v11, made.v12,
                               made.v13);
    }
    Device device;
};

constexpr int Derivatives =
    VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_COMPUTE_SHADER_DERIVATIVES_FEATURES_NV;
constexpr int Cooperative = 1000491000;

TEST_F(UpscalerFeatures, Fsr4TakesItsFeaturesAndDerivativesAndRecordsThem) {
    Want(Upscaler::Kind::Fsr4, false);
    Made made;
    Extend(made);
    EXPECT_EQ(made.Chained(), std::vector<int>{Derivatives});
    EXPECT_EQ(made.Extensions(),
              (std::vector<std::string>{"VK_KHR_swapchain", "VK_KHR_compute_shader_derivatives"}));
    EXPECT_TRUE(Upscaler::HasComputeDerivatives());
    EXPECT_TRUE(made.v12.shaderFloat16);
    EXPECT_TRUE(made.v13.shaderIntegerDotProduct);
    EXPECT_TRUE(made.features.features.shaderStorageImageReadWithoutFormat);
    EXPECT_FALSE(made.features.features.shaderFloat64) << "not supported";
    // Byte 0 stands for 16-bit floats and byte 1 for 64-bit floats, hence 1 and 0. The last three
    // are the derivatives extension, linear groups and quad groups.
    EXPECT_EQ(Upscaler::Fsr4Device(),
              (std::array<std::uint8_t, 18>{1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
}

TEST_F(UpscalerFeatures, DerivativesNeedLinearGroupsAndCooperativeVectorsTheirEntry) {
    // Quad groups and the extension stay available, so losing linear groups alone must keep
    // derivatives out.
    g_gpu.linear = VK_FALSE;
    g_gpu.cooperative = VK_TRUE;
    g_gpu.extensions.push_back("VK_NV_cooperative_vector");
    Want(Upscaler::Kind::Fsr4, false);
    Made made;
    Extend(made);
    EXPECT_EQ(made.Chained(), std::vector<int>{Cooperative});
    EXPECT_EQ(made.Extensions(),
              (std::vector<std::string>{"VK_KHR_swapchain", "VK_NV_cooperative_vector"}));
    EXPECT_FALSE(Upscaler::HasComputeDerivatives());
    EXPECT_TRUE(made.v12.vulkanMemoryModel);
    const std::array<std::uint8_t, 18> bytes = Upscaler::Fsr4Device();
    // Byte 17 is 0 although the GPU still reports quads, since derivatives were not enabled at
    // all.
    EXPECT_EQ((std::array<std::uint8_t, 3>{bytes[15], bytes[16], bytes[17]}),
              (std::array<std::uint8_t, 3>{0, 0, 0}));
}

TEST_F(UpscalerFeatures, FrameGenerationAloneTakesDerivativesAndFormatlessReadsOnly) {
    Want(Upscaler::Kind::Sgsr2, true);
    // The reverse of losing linear groups: without quads, derivatives are still chained and only
    // byte 17 drops to 0.
    g_gpu.quads = VK_FALSE;
    Made made;
    Extend(made);
    EXPECT_EQ(made.Chained(), std::vector<int>{Derivatives});
    EXPECT_TRUE(made.features.features.shaderStorageImageReadWithoutFormat);
    EXPECT_FALSE(made.v12.shaderFloat16) << "only FSR 4 takes it";
    EXPECT_EQ(Upscaler::Fsr4Device()[17], 0) << "no quads";
}

TEST_F(UpscalerFeatures, NothingIsAddedWhileBothAreOff) {
    Want(Upscaler::Kind::Off, false);
    Made made;
    Extend(made);
    // Compares pointers, not names: the list must not even have been replaced by an equal copy.
    EXPECT_EQ(made.info.ppEnabledExtensionNames, made.names);
    EXPECT_TRUE(made.Chained().empty());
    EXPECT_FALSE(made.features.features.shaderStorageImageWriteWithoutFormat);
}

} // namespace

} // namespace UpscalerFeaturesFile
