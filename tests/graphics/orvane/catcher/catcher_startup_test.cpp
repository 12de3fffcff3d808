// The start-up report's instance half on a loader of the test's own, the names of Vulkan
// values, and the driver's messages as the messenger would hand them over.
#include <cstring>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/catcher/catcher_reports.h"
#include "graphics/orvane/device.h"
#include "support/logged_test.h"

namespace Orvane {
namespace {

// What the test loader answers.
struct FakeLoader {
    // FakeVersion writes a version number even when this is set, so the report has to go by the
    // result and not by the number it finds.
    bool version_fails = false;
    std::vector<VkLayerProperties> layers;
    std::vector<std::string> extensions;
    // The first answer of each fill is VK_INCOMPLETE with one item fewer.
    bool incomplete_once = false;
    // FakeGpus makes one handle for each, starting at 0x1000. FakeProperties calls index 0 a
    // discrete GPU and every later one a CPU.
    std::uint32_t gpus = 1;
    VkResult messenger_result = VK_SUCCESS;
    // Counts calls, including those that messenger_result turns into failures.
    int messengers_made = 0;
    // Unset: the driver leaves the driver record as it found it.
    bool fills_driver = true;
    VkDriverId driver = VK_DRIVER_ID_MESA_LLVMPIPE;
    // Filling calls seen while incomplete_once is set. The count is shared by all lists that go
    // through Fill, so the one short answer goes to whichever list is filled first after a reset.
    int fills = 0;
};
// Vulkan's enumeration functions have no parameter for user data, so the fakes find their answers
// in this global. It outlives a test, which is why SetUp assigns it afresh.
FakeLoader g_loader;

// The variant is 7, yet the report is expected to say 1.3.296: major, minor and patch are printed
// and the variant is left out.
VKAPI_ATTR VkResult VKAPI_CALL FakeVersion(std::uint32_t* version) {
    *version = VK_MAKE_API_VERSION(7, 1, 3, 296);
    return g_loader.version_fails ? VK_ERROR_OUT_OF_HOST_MEMORY : VK_SUCCESS;
}

// Vulkan's two-call pattern for lists. With no output array it gives the number of items; with one
// it copies at most *count items and sets *count to the number copied. The fakes for layers,
// extensions, GPUs, formats and present modes all answer through it, so they share the short first
// answer too.
template <typename T>
VkResult Fill(const std::vector<T>& items, std::uint32_t* count, T* out) {
    if (out == nullptr) {
        *count = static_cast<std::uint32_t>(items.size());
        return VK_SUCCESS;
    }
    // The order of the tests matters. fills goes up only while incomplete_once is set, and it goes
    // up before the list is looked at, so an empty first list uses up the short answer without
    // giving one. The last test also keeps items.end() - 1 below valid. With the fixture's single
    // layer, a short answer is zero items and VK_INCOMPLETE, and the caller must ask again to see
    // the layer.
    if (g_loader.incomplete_once && g_loader.fills++ == 0 && !items.empty()) {
        *count = static_cast<std::uint32_t>(items.size() - 1);
        std::copy(items.begin(), items.end() - 1, out);
        return VK_INCOMPLETE;
    }
    *count = std::min<std::uint32_t>(*count, static_cast<std::uint32_t>(items.size()));
    std::copy(items.begin(), items.begin() + *count, out);
    return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL FakeLayers(std::uint32_t* count, VkLayerProperties* out) {
    return Fill(g_loader.layers, count, out);
}

// The layer name is ignored. The list is built anew from g_loader on every call, so the counting
// call and the filling call agree as long as the test leaves g_loader alone between them.
VKAPI_ATTR VkResult VKAPI_CALL FakeExtensions(const char*, std::uint32_t* count,
                                              VkExtensionProperties* out) {
    std::vector<VkExtensionProperties> list;
    for (const std::string& name : g_loader.extensions) {
        VkExtensionProperties extension{};
        // The record starts zeroed and the copy stops one byte before the end, so even a name that
        // is too long stays terminated.
        std::strncpy(extension.extensionName, name.c_str(), VK_MAX_EXTENSION_NAME_SIZE - 1);
        list.push_back(extension);
    }
    return Fill(list, count, out);
}

VKAPI_ATTR VkResult VKAPI_CALL FakeGpus(VkInstance, std::uint32_t* count, VkPhysicalDevice* out) {
    std::vector<VkPhysicalDevice> list;
    for (std::uint32_t i = 0; i < g_loader.gpus; ++i) {
        // Made-up handles that the fakes never dereference. Adding 1 keeps the first from being a
        // null handle: GPU 0 is 0x1000, GPU 1 is 0x2000.
        list.push_back(reinterpret_cast<VkPhysicalDevice>(std::uintptr_t{0x1000} * (i + 1)));
    }
    return Fill(list, count, out);
}

VKAPI_ATTR void VKAPI_CALL FakeProperties(VkPhysicalDevice gpu, VkPhysicalDeviceProperties2* out) {
    // Undoes the handle made in FakeGpus: 0x2000 / 0x1000 - 1 = 1. A handle below 0x1000 would
    // wrap around to a huge index, so tests that call this directly pass 0x1000 for GPU 0.
    const auto index = reinterpret_cast<std::uintptr_t>(gpu) / 0x1000 - 1;
    VkPhysicalDeviceProperties& p = out->properties;
    std::snprintf(p.deviceName, sizeof(p.deviceName), "test GPU %zu",
                  static_cast<std::size_t>(index));
    p.deviceType = index == 0 ? VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU : VK_PHYSICAL_DEVICE_TYPE_CPU;
    p.vendorID = 0x10de;
    // Two hex digits here, but the report is expected to print 0x002d, filled up to four.
    p.deviceID = 0x2d;
    p.apiVersion = VK_MAKE_API_VERSION(0, 1, 3, 275);
    p.driverVersion = 0x1234abcd;
    // Returns before pNext is touched, so the report shows whatever values its own driver record
    // began with.
    if (!g_loader.fills_driver) {
        return;
    }
    // Taken as the driver record without a look at sType, so the caller must chain that record
    // directly behind the properties.
    auto* driver = static_cast<VkPhysicalDeviceDriverProperties*>(out->pNext);
    driver->driverID = g_loader.driver;
    std::strcpy(driver->driverName, "llvmpipe");
    std::strcpy(driver->driverInfo, "Mesa 25.0");
    driver->conformanceVersion = {1, 3, 1, 1};
}

// Stands in for the driver's entry point and checks the request itself, so every test that gets as
// far as making a messenger also checks how it is asked for.
VKAPI_ATTR VkResult VKAPI_CALL FakeMessenger(VkInstance,
                                             const VkDebugUtilsMessengerCreateInfoEXT* info,
                                             const VkAllocationCallbacks*,
                                             VkDebugUtilsMessengerEXT* out) {
    EXPECT_EQ(info->flags, 0u);
    // Error 0x1000, warning 0x100 and info 0x10 together; the verbose bit 0x1 is not asked for.
    EXPECT_EQ(info->messageSeverity, 0x1110u);
    // General 1, validation 2 and performance 4 together.
    EXPECT_EQ(info->messageType, 7u);
    // The same function that DriverMessageTest calls directly, which ties the messages tested
    // there to the messenger made here.
    EXPECT_EQ(info->pfnUserCallback, &Catcher::OnMessage);
    EXPECT_EQ(info->pUserData, nullptr);
    ++g_loader.messengers_made;
    *out = reinterpret_cast<VkDebugUtilsMessengerEXT>(std::uintptr_t{0x77});
    return g_loader.messenger_result;
}

// Gives Catcher::EndDriverMessages something to call in TearDown; the handle 0x77 has nothing
// behind it to free.
VKAPI_ATTR void VKAPI_CALL FakeDestroyMessenger(VkInstance, VkDebugUtilsMessengerEXT,
                                                const VkAllocationCallbacks*) {}

// Puts a Device in front of the fake loader: its dispatch table points to the fakes above, so the
// report runs without a real loader or GPU. The memory and device tests use the same fixture under
// other names and add the functions they need.
class StartReportTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Must come before the lists are filled below, since it empties them along with everything
        // an earlier test changed.
        g_loader = {};
        VkLayerProperties validation{};
        std::strcpy(validation.layerName, "VK_LAYER_KHRONOS_validation");
        // Patch 290 differs from the loader's 296 and the GPU's 275, so a version printed in the
        // wrong place shows up in the expected lines.
        validation.specVersion = VK_MAKE_API_VERSION(0, 1, 3, 290);
        validation.implementationVersion = 1;
        std::strcpy(validation.description, "Khronos Validation Layer");
        g_loader.layers = {validation};
        g_loader.extensions = {"VK_KHR_surface", "VK_EXT_debug_utils"};
        auto& d = device.dispatch;
        d.vkEnumerateInstanceVersion = &FakeVersion;
        d.vkEnumerateInstanceLayerProperties = &FakeLayers;
        d.vkEnumerateInstanceExtensionProperties = &FakeExtensions;
        d.vkEnumeratePhysicalDevices = &FakeGpus;
        d.vkGetPhysicalDeviceProperties2 = &FakeProperties;
        d.vkCreateDebugUtilsMessengerEXT = &FakeMessenger;
        d.vkDestroyDebugUtilsMessengerEXT = &FakeDestroyMessenger;
        // Not null, but otherwise without meaning: none of the fakes reads the instance.
        device.instance = vk::Instance{reinterpret_cast<VkInstance>(std::uintptr_t{0x55})};
    }
    void TearDown() override {
        // Comes before the base class's TearDown, so the messages end while the device, its
        // dispatch table and the test's log are still there.
        Catcher::EndDriverMessages(device);
        LoggedTest::TearDown();
    }
    // Every place where text occurs in the log, from the match to the end of its line, so whatever
    // the logger puts before the match is left out. No match gives an empty list. The log gathers
    // over a whole test, so a second report adds its lines to those of the first.
    std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        const std::string log = Logged();
        for (std::size_t at = log.find(text); at != std::string::npos;
             at = log.find(text, at + 1)) {
            // On a last line without a newline, find gives npos, and the huge length that follows
            // is cut by substr at the end of the log.
            lines.push_back(log.substr(at, log.find('\n', at) - at));
        }
        return lines;
    }
    Device device;
};

TEST_F(StartReportTest, TheInstanceHalfNamesTheLoaderItsLayersExtensionsAndEachGpu) {
    g_loader.gpus = 2;
    // The list filled first comes back one item short with VK_INCOMPLETE. The full lists expected
    // below therefore also show that the report reads such a list again.
    g_loader.incomplete_once = true;
    Catcher::LogInstance(device);
    EXPECT_EQ(Lines("Orvane catcher: this build"),
              std::vector<std::string>{
                  "Orvane catcher: this build catches lost devices; Vulkan loader 1.3.296"});
    EXPECT_EQ(Lines("Orvane catcher: 1 layers the loader knows"),
              std::vector<std::string>{"Orvane catcher: 1 layers the loader knows; those that are "
                                       "on by themselves sit between the game and the driver"});
    // The 1 after the name is the layer's implementationVersion; the version in brackets is its
    // specVersion.
    EXPECT_EQ(Lines("Orvane catcher: layer "),
              std::vector<std::string>{"Orvane catcher: layer VK_LAYER_KHRONOS_validation 1 (for "
                                       "Vulkan 1.3.290): Khronos Validation Layer"});
    EXPECT_EQ(Lines("Orvane catcher: instance extensions"),
              std::vector<std::string>{"Orvane catcher: instance extensions (2 in all, part 1): "
                                       "VK_KHR_surface, VK_EXT_debug_utils"});
    EXPECT_EQ(Lines("Orvane catcher: GPU "),
              (std::vector<std::string>{
                  "Orvane catcher: GPU 0 of 2: \"test GPU 0\", DiscreteGpu, vendor 0x10de device "
                  "0x002d, Vulkan 1.3.275, driver version 0x1234abcd, driver MesaLlvmpipe "
                  "\"llvmpipe\" \"Mesa 25.0\", conformance 1.3.1.1",
                  "Orvane catcher: GPU 1 of 2: \"test GPU 1\", Cpu, vendor 0x10de device 0x002d, "
                  "Vulkan 1.3.275, driver version 0x1234abcd, driver MesaLlvmpipe \"llvmpipe\" "
                  "\"Mesa 25.0\", conformance 1.3.1.1"}));
    // Two GPUs but one messenger: it belongs to the instance.
    EXPECT_EQ(g_loader.messengers_made, 1);
    EXPECT_EQ(Lines("Orvane catcher: the driver's messages"),
              std::vector<std::string>{"Orvane catcher: the driver's messages come into the log"});
    // In the report's order.
    const std::string log = Logged();
    // A missing text on the right would be npos and pass as larger. The checks above have already
    // found each of these texts, so here only the order is in question.
    EXPECT_LT(log.find("Vulkan loader"), log.find("layers the loader knows"));
    EXPECT_LT(log.find("layers the loader knows"), log.find("instance extensions"));
    EXPECT_LT(log.find("instance extensions"), log.find("GPU 0 of 2"));
    EXPECT_LT(log.find("GPU 1 of 2"), log.find("the driver's messages"));
}

TEST_F(StartReportTest, ALoaderThatKnowsLittleGivesItsEmptyLinesAndNoMessenger) {
    g_loader.version_fails = true;
    g_loader.layers.clear();
    g_loader.extensions.clear();
    g_loader.fills_driver = false;
    // A missing function and a failing one give different lines: "cannot be taken" here without
    // any call, "could not be taken into the log" further down, where the call is made and fails.
    device.dispatch.vkCreateDebugUtilsMessengerEXT = nullptr;
    Catcher::LogInstance(device);
    EXPECT_TRUE(LoggedContains(
        "Orvane catcher: this build catches lost devices; Vulkan loader of no known version\n"));
    EXPECT_TRUE(LoggedContains("Orvane catcher: 0 layers the loader knows;"));
    EXPECT_FALSE(LoggedContains("Orvane catcher: layer "));
    EXPECT_TRUE(LoggedContains("Orvane catcher: instance extensions (0 in all, part 1): \n"));
    // What the driver does not fill keeps its first values.
    EXPECT_TRUE(LoggedContains("Orvane catcher: GPU 0 of 1: \"test GPU 0\", DiscreteGpu, vendor "
                               "0x10de device 0x002d, Vulkan 1.3.275, driver version 0x1234abcd, "
                               "driver AmdProprietary \"\" \"\", conformance 0.0.0.0\n"));
    EXPECT_TRUE(LoggedContains("Orvane catcher: the driver's messages cannot be taken\n"));
    EXPECT_EQ(g_loader.messengers_made, 0);

    // Back to the struct's defaults, not to what SetUp made: layers and extensions stay empty,
    // while there is one GPU again and the driver record is filled. The second report goes into
    // the same log, so its check looks for a line that the first report cannot have written.
    g_loader = {};
    device.dispatch.vkCreateDebugUtilsMessengerEXT = &FakeMessenger;
    g_loader.messenger_result = VK_ERROR_EXTENSION_NOT_PRESENT;
    Catcher::LogInstance(device);
    EXPECT_TRUE(
        LoggedContains("Orvane catcher: the driver's messages could not be taken into the log\n"));
}

TEST_F(StartReportTest, DriverIdentifiersReachTheNewestAndUnknownValuesReadInvalid) {
    struct Case {
        VkDriverId driver;
        const char* name;
    };
    // Given as numbers so that the table can go one past the last name it expects: 29 has none and
    // reads as its hex value, 1d.
    const Case cases[] = {
        {static_cast<VkDriverId>(1), "AmdProprietary"},
        {static_cast<VkDriverId>(13), "MesaLlvmpipe"},
        {static_cast<VkDriverId>(25), "ImaginationOpenSourceMESA"},
        {static_cast<VkDriverId>(26), "MesaHoneykrisp"},
        {static_cast<VkDriverId>(27), "VulkanScEmulationOnVulkan"},
        {static_cast<VkDriverId>(28), "MesaKosmickrisp"},
        {static_cast<VkDriverId>(29), "invalid ( 1d )"},
    };
    for (const Case& c : cases) {
        g_loader.driver = c.driver;
        const std::string text = Catcher::DescribeGpu(
            &FakeProperties, reinterpret_cast<VkPhysicalDevice>(std::uintptr_t{0x1000}));
        // The driver's quoted name is part of the search, so an identifier that merely begins with
        // the expected name does not pass.
        EXPECT_NE(text.find(std::string{"driver "} + c.name + " \"llvmpipe\""), std::string::npos)
            << text;
    }
}

TEST(CatcherNamesTest, FlagWordsNameEachBitAndTheNewerOnesToo) {
    using Catcher::FlagWord;
    EXPECT_EQ(FlagWord<vk::QueueFlagBits>(0), "{}");
    EXPECT_EQ(FlagWord<vk::QueueFlagBits>(3), "{ Graphics | Compute }");
    // Bits are named from the lowest up, and the gaps between them leave no trace in the text.
    EXPECT_EQ(FlagWord<vk::QueueFlagBits>(0x40 | 0x100 | 0x400),
              "{ VideoEncodeKHR | OpticalFlowNV | DataGraphARM }");
    // A bit without a name is kept as bare hex digits and not dropped, so the log still shows that
    // it was set.
    EXPECT_EQ(FlagWord<vk::QueueFlagBits>(0x80000000u), "{ invalid ( 80000000 ) }");
    EXPECT_EQ(FlagWord<vk::MemoryHeapFlagBits>(1 | 2 | 8),
              "{ DeviceLocal | MultiInstance | TileMemoryQCOM }");
    // 0x1FF is the lowest nine bits, one for each of the nine names.
    EXPECT_EQ(FlagWord<vk::MemoryPropertyFlagBits>(0x1FF),
              "{ DeviceLocal | HostVisible | HostCoherent | HostCached | LazilyAllocated | "
              "Protected | DeviceCoherentAMD | DeviceUncachedAMD | RdmaCapableNV }");
    EXPECT_EQ(FlagWord<vk::ImageUsageFlagBits>(0x10 | 0x2000),
              "{ ColorAttachment | VideoEncodeDstKHR }");
    EXPECT_EQ(Catcher::Name(vk::PresentModeKHR::eFifoRelaxed), "FifoRelaxed");
    EXPECT_EQ(Catcher::Name(vk::PhysicalDeviceType::eDiscreteGpu), "DiscreteGpu");
    // The length is passed because the data holds a zero byte, where a C string would end. The
    // bytes 0xab and 0xff check that values above 0x7f still give two digits each, even where char
    // is signed.
    EXPECT_EQ(Catcher::Hex("\x00\x01\xab\xff", 4), "0001abff");
    EXPECT_EQ(Catcher::Hex("", 0), "");
    // 127, 1023 and 4095 are the largest values of their fields of 7, 10 and 12 bits, so a mask
    // that is too narrow would show. The variant 7 is left out again.
    EXPECT_EQ(Catcher::VersionText(VK_MAKE_API_VERSION(7, 127, 1023, 4095)), "127.1023.4095");
}

// Three heaps and three types laid out so that the heaps differ: heap 0 has types 0 and 2, heap 1
// has none, heap 2 has type 1.
VKAPI_ATTR void VKAPI_CALL FakeMemory(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties2* out) {
    VkPhysicalDeviceMemoryProperties& m = out->memoryProperties;
    m.memoryHeapCount = 3;
    m.memoryHeaps[0] = {std::uint64_t{8} << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    m.memoryHeaps[1] = {std::uint64_t{1} << 30, 0};
    // 3 MB halved is 1.5 MB, which the report is expected to print as 2 MB, so sizes are not
    // simply cut down to whole megabytes.
    m.memoryHeaps[2] = {(std::uint64_t{3} << 20) / 2, 0x8};
    m.memoryTypeCount = 3;
    m.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
    m.memoryTypes[1] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                        2};
    m.memoryTypes[2] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0};
    // Read without a null check, so LogMemory has to chain the budget record even when
    // device.memory_budget is false. The figures are filled in either way; the zeros expected
    // without a budget are therefore the report's own doing.
    auto* budget = static_cast<VkPhysicalDeviceMemoryBudgetPropertiesEXT*>(out->pNext);
    EXPECT_EQ(budget->sType, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT);
    // Only heap 0 gets figures. The others keep what the caller put there, which the test expects
    // to print as 0 MB.
    budget->heapBudget[0] = std::uint64_t{6} << 30;
    budget->heapUsage[0] = std::uint64_t{512} << 20;
}

// Leaves the record as the caller made it, so the number of heaps is the caller's own starting
// value.
VKAPI_ATTR void VKAPI_CALL NoHeaps(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties2*) {}

using CatcherMemoryTest = StartReportTest;

TEST_F(CatcherMemoryTest, EachHeapWithItsBudgetWhenKnownAndItsTypesInIndexOrder) {
    device.dispatch.vkGetPhysicalDeviceMemoryProperties2 = &FakeMemory;
    // Both passes write to the same log, which is why six lines are expected below: three without
    // the budget, then three with it.
    for (const bool budget : {false, true}) {
        device.memory_budget = budget;
        Catcher::LogMemory(device);
    }
    EXPECT_EQ(Lines("Orvane catcher: memory heap"),
              (std::vector<std::string>{
                  "Orvane catcher: memory heap 0: 8192 MB { DeviceLocal }, budget 0 MB, in use 0 "
                  "MB; [type 0 { DeviceLocal }] [type 2 { HostVisible }]",
                  "Orvane catcher: memory heap 1: 1024 MB {}, budget 0 MB, in use 0 MB;",
                  "Orvane catcher: memory heap 2: 2 MB { TileMemoryQCOM }, budget 0 MB, in use 0 "
                  "MB; [type 1 { HostVisible | HostCoherent }]",
                  "Orvane catcher: memory heap 0: 8192 MB { DeviceLocal }, budget 6144 MB, in use "
                  "512 MB; [type 0 { DeviceLocal }] [type 2 { HostVisible }]",
                  "Orvane catcher: memory heap 1: 1024 MB {}, budget 0 MB, in use 0 MB;",
                  "Orvane catcher: memory heap 2: 2 MB { TileMemoryQCOM }, budget 0 MB, in use 0 "
                  "MB; [type 1 { HostVisible | HostCoherent }]"}));
    device.dispatch.vkGetPhysicalDeviceMemoryProperties2 = &NoHeaps;
    Catcher::LogMemory(device);
    // Still the six lines from before, so the pass without heaps added none.
    EXPECT_EQ(Lines("Orvane catcher: memory heap").size(), 6u);
}
class DriverMessageTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // The numbering and the limits on written messages are kept in the catcher and not in the
        // fixture. Without this reset, the numbers expected below would depend on which tests ran
        // earlier.
        CatcherDetail::ResetDriverMessages();
    }
    // Plays the driver's part: fills a callback record and hands it to OnMessage directly, with no
    // messenger or device. id and text may be null. The severity comes as a plain number so that a
    // test can send several bits at once. The record lives on the stack and is gone when the call
    // returns.
    static VkBool32 Send(std::uint32_t severity, std::uint32_t types, const char* id,
                         const char* text) {
        VkDebugUtilsMessengerCallbackDataEXT data{};
        data.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT;
        data.pMessageIdName = id;
        data.pMessage = text;
        data.messageIdNumber = 1234;
        return Catcher::OnMessage(static_cast<VkDebugUtilsMessageSeverityFlagBitsEXT>(severity),
                                  types, &data, nullptr);
    }
};

TEST_F(DriverMessageTest, EachMessageIsNumberedWithItsSeverityTypeAndNameOrItsAbsence) {
    struct Case {
        std::uint32_t severity;
        std::uint32_t types;
        const char* id;
        const char* text;
        const char* line;
    };
    // The order counts, since each expected line holds its message's number. 0x1100 carries the
    // error and the warning bit and must read as an error; a null name becomes "no name", and a
    // null text leaves the line empty after the colon.
    const Case cases[] = {
        {0x1000, 1, "Loader-Error", "no driver",
         "driver message 1 (error, type 0x1, Loader-Error): no driver\n"},
        {0x1100, 1, "both", "a warning marked as error",
         "driver message 2 (error, type 0x1, both): a warning marked as error\n"},
        {0x100, 4, "perf", "slow", "driver message 3 (warning, type 0x4, perf): slow\n"},
        {0x10, 7, "info", "loaded", "driver message 4 (note, type 0x7, info): loaded\n"},
        {0x10, 1, nullptr, "nameless", "driver message 5 (note, type 0x1, no name): nameless\n"},
        {0x100, 1, "empty", nullptr, "driver message 6 (warning, type 0x1, empty): \n"},
        {0x1000, 1, nullptr, nullptr, "driver message 7 (error, type 0x1, no name): \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // VK_FALSE lets the Vulkan call that raised the message go on; VK_TRUE would ask for it to
        // be aborted.
        EXPECT_EQ(Send(c.severity, c.types, c.id, c.text), VK_FALSE);
        EXPECT_TRUE(LoggedContains(std::string{"Orvane catcher: "} + c.line)) << Logged();
    }
    // The errors are messages 1, 2 and 7; warnings and notes must not be logged at this level.
    EXPECT_EQ(LoggedCount("[Render.Vulkan] <Error>"), 3u) << Logged();
    // No callback data: counted, not written.
    EXPECT_EQ(
        Catcher::OnMessage(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT, 1, nullptr, nullptr),
        VK_FALSE);
    // Seven from the table and the one without data.
    EXPECT_EQ(Catcher::DriverMessages(), 8u);
    EXPECT_FALSE(LoggedContains("driver message 8"));
    EXPECT_TRUE(LoggedContains("driver message 7"));
}

TEST_F(DriverMessageTest, The400FirstAnd400LaterErrorsAreWrittenAndTheLossReportCountsAll) {
    for (int i = 0; i < 450; ++i) {
        Send(0x10, 1, "count", "one more");
    }
    // Messages 401 to 450 are counted but not written.
    EXPECT_EQ(LoggedCount("(note, type 0x1, count): one more"), 400u);
    EXPECT_TRUE(LoggedContains("Orvane catcher: driver message 400 (note"));
    EXPECT_FALSE(LoggedContains("driver message 401 "));
    EXPECT_EQ(Catcher::DriverMessages(), 450u);
    // Errors after the limit still have 400 of their own, among later notes that have none.
    for (int i = 0; i < 450; ++i) {
        Send(0x1000, 1, "late", "an error");
        Send(0x10, 1, "count", "one more");
    }
    EXPECT_EQ(LoggedCount("(error, type 0x1, late): an error"), 400u);
    // Errors and notes take turns from 451 on, so the nth late error has the number 451 + 2(n -
    // 1). The 400th is 1249 and the last one written; the 401st would be 1251. In all, 450 + 2 *
    // 450 = 1350 messages are counted.
    EXPECT_TRUE(LoggedContains("Orvane catcher: driver message 451 (error, type 0x1, late)"));
    EXPECT_TRUE(LoggedContains("Orvane catcher: driver message 1249 (error, type 0x1, late)"));
    EXPECT_FALSE(LoggedContains("driver message 1251 "));
    EXPECT_EQ(LoggedCount("(note, type 0x1, count): one more"), 400u);
    EXPECT_EQ(Catcher::DriverMessages(), 1350u);
    // The message count outlives this reset, as the 1350 expected from the loss report shows;
    // ResetDriverMessages in SetUp is what starts it again.
    CatcherDetail::ResetForTests();
    Device device;
    Catcher::ReportLoss(device);
    EXPECT_TRUE(LoggedContains("Orvane catcher: the driver sent 1350 messages in this run"));
    CatcherDetail::ResetForTests();
}

} // namespace
} // namespace Orvane

namespace Orvane {
namespace {

// Sets the first or last field of each record, or both, so that a feature string that starts late
// or stops early shows in the expected text. The records are reached through pNext without a look
// at sType, so the caller must chain them in the order 1.1, 1.2, 1.3.
VKAPI_ATTR void VKAPI_CALL FakeFeatures(VkPhysicalDevice, VkPhysicalDeviceFeatures2* out) {
    out->features.robustBufferAccess = VK_TRUE;
    // Any value but zero counts as true: the 7 is expected as a plain 1 at the end of the 1.0
    // string.
    out->features.inheritedQueries = 7;
    auto* v11 = static_cast<VkPhysicalDeviceVulkan11Features*>(out->pNext);
    v11->shaderDrawParameters = VK_TRUE;
    auto* v12 = static_cast<VkPhysicalDeviceVulkan12Features*>(v11->pNext);
    v12->samplerMirrorClampToEdge = VK_TRUE;
    v12->subgroupBroadcastDynamicId = VK_TRUE;
    auto* v13 = static_cast<VkPhysicalDeviceVulkan13Features*>(v12->pNext);
    v13->maintenance4 = VK_TRUE;
}

// Does not go through Fill, as this Vulkan function returns no result. The filling call writes two
// families whatever *count says, so the caller must have made room for both.
VKAPI_ATTR void VKAPI_CALL FakeFamilies(VkPhysicalDevice, std::uint32_t* count,
                                        VkQueueFamilyProperties* out) {
    if (out == nullptr) {
        *count = 2;
        return;
    }
    // The transfer family comes first, so the renderer's family, 1 in the test, is not the one a
    // report would mark by simply taking the first.
    out[0] = {VK_QUEUE_TRANSFER_BIT, 2, 0, {1, 1, 1}};
    out[1] = {VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT, 1, 64, {1, 1, 1}};
}

VKAPI_ATTR VkResult VKAPI_CALL FakeDeviceExtensions(VkPhysicalDevice, const char*,
                                                    std::uint32_t* count,
                                                    VkExtensionProperties* out) {
    VkExtensionProperties swapchain{};
    std::strcpy(swapchain.extensionName, "VK_KHR_swapchain");
    // Expected after the name in the device's list, whereas the instance's extensions are listed
    // by name alone.
    swapchain.specVersion = 70;
    return Fill(std::vector<VkExtensionProperties>{swapchain}, count, out);
}

// The surface query that fails. The formats and present modes still answer, so the test can see
// that the report goes on after it.
VKAPI_ATTR VkResult VKAPI_CALL NoCapabilities(VkPhysicalDevice, VkSurfaceKHR,
                                              VkSurfaceCapabilitiesKHR*) {
    return VK_ERROR_SURFACE_LOST_KHR;
}

VKAPI_ATTR VkResult VKAPI_CALL FakeFormats(VkPhysicalDevice, VkSurfaceKHR, std::uint32_t* count,
                                           VkSurfaceFormatKHR* out) {
    return Fill(std::vector<VkSurfaceFormatKHR>{{VK_FORMAT_B8G8R8A8_UNORM,
                                                 VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}},
                count, out);
}

VKAPI_ATTR VkResult VKAPI_CALL FakeModes(VkPhysicalDevice, VkSurfaceKHR, std::uint32_t* count,
                                         VkPresentModeKHR* out) {
    return Fill(
        std::vector<VkPresentModeKHR>{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR},
        count, out);
}

using DeviceReportTest = StartReportTest;

// Without SDL's video there is no window system and no display; a failed surface query loses
// only its own line.
TEST_F(DeviceReportTest, TheDeviceHalfGoesOnPastWhatTheDriverCannotAnswer) {
    auto& d = device.dispatch;
    d.vkGetPhysicalDeviceFeatures2 = &FakeFeatures;
    d.vkGetPhysicalDeviceQueueFamilyProperties = &FakeFamilies;
    d.vkEnumerateDeviceExtensionProperties = &FakeDeviceExtensions;
    d.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = &NoCapabilities;
    d.vkGetPhysicalDeviceSurfaceFormatsKHR = &FakeFormats;
    d.vkGetPhysicalDeviceSurfacePresentModesKHR = &FakeModes;
    d.vkGetPhysicalDeviceMemoryProperties2 = &FakeMemory;
    // FakeGpus' first handle, set by hand because LogInstance does not run in this test.
    device.gpu = vk::PhysicalDevice{reinterpret_cast<VkPhysicalDevice>(std::uintptr_t{0x1000})};
    device.queue_family = 1;
    device.memory_budget = true;
    Catcher::LogDevice(device);
    // Each digit is one feature in the order of its record: twelve for 1.1, where only the last,
    // shaderDrawParameters, is set, and fifteen for 1.3, which ends in maintenance4.
    EXPECT_EQ(Lines("Orvane catcher: features"),
              std::vector<std::string>{
                  "Orvane catcher: features, in the Vulkan header's order: 1.0 "
                  "1000000000000000000000000000000000000000000000000000001; 1.1 000000000001; 1.2 "
                  "10000000000000000000000000000000000000000000001; 1.3 000000000000001"});
    EXPECT_EQ(Lines("Orvane catcher: queue family"),
              (std::vector<std::string>{
                  "Orvane catcher: queue family 0: 2 queues, { Transfer }, timestamps of 0 bits",
                  "Orvane catcher: queue family 1 (the renderer's): 1 queues, { Graphics | "
                  "Compute }, timestamps of 64 bits"}));
    EXPECT_TRUE(LoggedContains("Orvane catcher: memory heap 0: 8192 MB { DeviceLocal }, budget "
                               "6144 MB, in use 512 MB;"));
    EXPECT_TRUE(LoggedContains(
        "Orvane catcher: device extensions (1 in all, part 1): VK_KHR_swapchain 70\n"));
    EXPECT_FALSE(LoggedContains("Orvane catcher: surface: "));
    EXPECT_TRUE(LoggedContains(
        "Orvane catcher: surface formats (1 in all, part 1): B8G8R8A8Unorm SrgbNonlinear\n"));
    EXPECT_TRUE(LoggedContains("Orvane catcher: present modes (2 in all, part 1): Fifo, "
                               "FifoRelaxed\n"));
    // Only the memory budget was switched on above; the other values are what a new Device starts
    // with.
    EXPECT_TRUE(LoggedContains("Orvane catcher: the device has checkpoints false, fault "
                               "information false, the fault's binary false, the driver's own "
                               "diagnostics false, buffer markers false, memory budget true\n"));
    // The search stops before the power state, and those for the settings and the loaded files
    // stop at their opening words, because what follows can differ from one machine or run to the
    // next.
    EXPECT_TRUE(LoggedContains("Orvane catcher: window system none, power state "));
    EXPECT_FALSE(LoggedContains("Orvane catcher: display "));
    EXPECT_TRUE(LoggedContains("Orvane catcher: settings {"));
    EXPECT_TRUE(LoggedContains("Orvane catcher: files loaded into the process ("));
}

TEST_F(DeviceReportTest, EnvironmentVariablesOfTheTableAreListedWhenSetEvenEmpty) {
    // Copies of the entries and not pointers, because clearenv drops the environment that environ
    // leads to.
    std::vector<std::string> saved;
    for (char** at = environ; *at != nullptr; ++at) {
        saved.emplace_back(*at);
    }
    ::clearenv();
    // With nothing set the line is still written, with a count of 0 and an empty list.
    Catcher::LogSystem();
    ::setenv("DISPLAY", "", 1);
    ::setenv("VK_LOADER_DEBUG", "all", 1);
    ::setenv("NOT_IN_THE_TABLE", "1", 1);
    // VK_LOADER_DEBUG is expected before DISPLAY although it was set after it, so the order is
    // that of the catcher's table. DISPLAY is listed though empty, and NOT_IN_THE_TABLE is left
    // out.
    Catcher::LogSystem();
    ::clearenv();
    for (const std::string& entry : saved) {
        // The first equals sign ends the name, so a value with more of them comes back whole:
        // A=b=c gives the name A and the value b=c.
        const std::size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    EXPECT_EQ(Lines("Orvane catcher: environment variables set"),
              (std::vector<std::string>{
                  "Orvane catcher: environment variables set, of those that pick drivers, layers "
                  "and windows (0 in all, part 1): ",
                  "Orvane catcher: environment variables set, of those that pick drivers, layers "
                  "and windows (2 in all, part 1): VK_LOADER_DEBUG=all, DISPLAY="}));
}

} // namespace
} // namespace Orvane
