/*
 * Drives the DLSS unit against a scripted NGX while the Vulkan device underneath is the fixture's
 * real one. A test sets up the fake, starts CUDA through a seam and calls Walk, which takes the
 * unit through its three start-up steps; it then compares state, refusal text, log lines and the
 * values the fake kept. The unit, the settings and the log outlive a single case, so cases that
 * need a clean start call Forget and start CUDA again before the next Walk.
 */
#include "graphics/orvane/upscalers/dlss_ngx.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/upscalers/dlss_fake.h"
#include "graphics/orvane/upscalers/upscaler.h"

namespace {

using namespace Orvane;
using Test::FakeNgx;
using Test::FakeParameters;

// Spelled out apart from Dlss::RuntimeFile, which PlaceDlssRuntime uses to create the file. The
// expected messages are built from this one, so the two have to agree.
constexpr const char* Runtime = "libnvidia-ngx-dlss.so.310.9.16";

// Whether a mapping of the process begins at `base`.
bool MappedAt(std::uint64_t base) {
    // Each line of this file starts with a range in hexadecimal, so the text before the dash is
    // the start address: "00010000-00020000 ..." gives 0x10000. A mapping that starts lower and
    // merely covers the base does not count.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (std::stoull(line.substr(0, line.find('-')), nullptr, 16) == base) {
            return true;
        }
    }
    return false;
}

// Sets DLSS as the chosen upscaler and installs the fake before each test, and undoes both
// afterwards. The fake is a member, so it is still alive when TearDown takes it out of the unit.
class DlssGpu : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Without a device there is nothing to arm. TearDown tests the same condition, so it
        // undoes only what was done here.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        // Has to come before ArmDlss, whose CUDA start does nothing while another upscaler is
        // chosen.
        ASSERT_TRUE(Settings::Change([](Settings::Values& v) {
            v.upscaler = Upscaler::Kind::Dlss;
            v.frame_generation = false;
        }));
        ::Test::ArmDlss(fake);
        VkPhysicalDeviceProperties properties{};
        device().dispatch.vkGetPhysicalDeviceProperties(device().gpu, &properties);
        // Refusals name the GPU, so the expected texts take its real name in place of a marker.
        gpu_name = properties.deviceName;
    }
    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            ::Test::DisarmDlss();
            // The result is dropped because a failed change must not keep the base fixture from
            // its own clean-up.
            static_cast<void>(
                Settings::Change([](Settings::Values& v) { v.upscaler = Upscaler::Kind::Off; }));
        }
        GpuTest::TearDown();
    }

    // The device set-up's three steps, as the renderer's start makes them.
    void Walk(const Device& d) {
        // The instance list and the create info are rebuilt at every call, so a test may walk
        // repeatedly. The device list is left as the test set it.
        instance_list = {"VK_KHR_surface"};
        Dlss::ExtendInstance(instance_list, d);
        info = {};
        info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        info.enabledExtensionCount = static_cast<std::uint32_t>(device_list.size());
        info.ppEnabledExtensionNames = device_list.data();
        // No second device is made: the create info is only extended and inspected, and the step
        // after it is given the fixture's existing device.
        Dlss::ExtendDeviceForDlss(d.instance, d.gpu, info, d);
        Dlss::OnDeviceCreated(d.instance, d.gpu, d.device, d);
    }

    // Reads through the create info, because the unit cannot grow device_list through a plain
    // pointer and has to point the info at a longer array of its own. Copying to strings makes
    // comparisons go by content and not by address.
    std::vector<std::string> DeviceNames() const {
        return {info.ppEnabledExtensionNames,
                info.ppEnabledExtensionNames + info.enabledExtensionCount};
    }

    // Some tests destroy and rebuild this in place. Its address stays the same, so the pointer the
    // unit was given keeps working.
    FakeNgx fake;
    std::string gpu_name;
    std::vector<const char*> instance_list;
    std::vector<const char*> device_list{"VK_KHR_swapchain"};
    VkDeviceCreateInfo info{};
};

// Each case breaks one step of the start and expects that step's reason; an empty reason means the
// start must succeed.
TEST_F(DlssGpu, TheStartWalksToReadyOrStopsWithTheReasonOfItsStep) {
    const std::string folder = Common::FS::PathToUtf8String(Dlss::DlssFolder());
    struct Case {
        const char* what;
        std::function<void(FakeNgx&)> script;
        std::string reason;
    };
    // Stores the value with the exact type it is given, since the fake's getters do not convert
    // between signed, unsigned and float.
    const auto set = [](const char* name, FakeParameters::Value value) {
        return [=](FakeNgx& f) { f.parameters.values[name] = value; };
    };
    // The cases follow the order of the start. For the support bits, 6 is 2 + 4 and gives two
    // reasons; 31 | 64 gives the five known reasons and says nothing of 64; 32 alone matches no
    // known bit, so the raw value 0x20 is shown.
    const std::vector<Case> cases{
        {"no runtime", [](FakeNgx&) { std::filesystem::remove_all(Dlss::DlssFolder()); },
         fmt::format("DLSS needs {} in {}", Runtime, folder)},
        {"no CUDA",
         [](FakeNgx&) {
             // ArmDlss has already started CUDA by now, so that success must be forgotten before
             // the empty seam can be tried.
             DlssDetail::Forget();
             DlssDetail::UseCuda(DlssDetail::CudaSeam{nullptr});
             Dlss::StartCudaForDlss();
         },
         "DLSS needs CUDA, which did not start before the game"},
        {"no instance list", [](FakeNgx& f) { f.instance_result = FakeNgx::Refused; },
         "DLSS: NGX gave no instance extensions: 0xBAD00005 (fake refusal)"},
        {"instance lacks",
         [](FakeNgx& f) {
             // Names the instance does have are left out of the message, even when NGX asks for
             // them twice; the missing ones keep their order.
             f.instance_names = {"VK_KHR_surface", "VK_NVX_one", "VK_KHR_surface", "VK_NVX_two"};
         },
         "DLSS: the Vulkan instance lacks VK_NVX_one, VK_NVX_two"},
        {"no check", [](FakeNgx& f) { f.requirements_result = 0xBAD00042; },
         "DLSS: NGX did not check {gpu}: 0xBAD00042 (unknown NVSDK_NGX_Result value)"},
        {"bits 2 and 4", [](FakeNgx& f) { f.support = 6; },
         "DLSS is unavailable on {gpu}: the driver is too old, the GPU has no DLSS"},
        {"every bit", [](FakeNgx& f) { f.support = 31 | 64; },
         "DLSS is unavailable on {gpu}: the driver has no support check, the driver is too "
         "old, the GPU has no DLSS, the OS is too old, NGX has no DLSS here"},
        {"no known bit", [](FakeNgx& f) { f.support = 32; },
         "DLSS is unavailable on {gpu}: support result 0x20"},
        {"no device list", [](FakeNgx& f) { f.device_result = FakeNgx::Refused; },
         "DLSS: NGX gave no device extensions: 0xBAD00005 (fake refusal)"},
        {"device lacks",
         [](FakeNgx& f) {
             // The names are checked against what the real device offers, so this case holds on a
             // device without VK_NVX_binary_import.
             f.device_names = {"VK_NVX_binary_import", "VK_KHR_swapchain"};
         },
         "DLSS: {gpu} lacks VK_NVX_binary_import"},
        {"no start", [](FakeNgx& f) { f.init_result = FakeNgx::Refused; },
         "DLSS: NGX did not start: 0xBAD00005 (fake refusal)"},
        {"no capabilities", [](FakeNgx& f) { f.capability_result = FakeNgx::Refused; },
         "DLSS: NGX gave no capabilities: 0xBAD00005 (fake refusal)"},
        {"old driver",
         [](FakeNgx& f) {
             // Replaces the whole map, including the availability entry the constructor wrote. The
             // versions are unsigned while the two flags are signed.
             f.parameters.values = {{"SuperSampling.Available", std::int32_t{0}},
                                    {"SuperSampling.NeedsUpdatedDriver", std::int32_t{1}},
                                    {"SuperSampling.MinDriverVersionMajor", std::uint32_t{555}},
                                    {"SuperSampling.MinDriverVersionMinor", std::uint32_t{42}}};
         },
         "DLSS needs NVIDIA driver 555.42 or newer"},
        {"old driver, no versions",
         [](FakeNgx& f) {
             // Version entries that are absent read as zero, hence "0.0". The availability entry
             // is absent as well, and the driver reason still wins over "did not load".
             f.parameters.values = {{"SuperSampling.NeedsUpdatedDriver", std::int32_t{1}}};
         },
         "DLSS needs NVIDIA driver 0.0 or newer"},
        {"not loaded", set("SuperSampling.Available", std::int32_t{0}),
         "DLSS did not load: 0xBAD00000 (unknown NVSDK_NGX_Result value)"},
        {"not loaded, with its result",
         [](FakeNgx& f) {
             // Stored as a signed number, which is negative here, yet the message must show the
             // unsigned form 0xBAD00005. The case above stores no result, and 0xBAD00000 appears
             // instead.
             f.parameters.values = {
                 {"SuperSampling.FeatureInitResult", static_cast<std::int32_t>(0xBAD00005)}};
         },
         "DLSS did not load: 0xBAD00005 (fake refusal)"},
        {"ready", [](FakeNgx&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake can be neither copied nor assigned, so rebuilding it in place is how each
        // script field, counter and copy returns to its default. No device is passed, so it owns
        // no Vulkan objects.
        fake.~FakeNgx();
        new (&fake) FakeNgx(nullptr);
        ::Test::ArmDlss(fake);
        // Runs after ArmDlss so that a script can take away what it set up, such as the runtime
        // folder or the started CUDA.
        c.script(fake);
        // Earlier cases have left their own refusals in the log, so the check needs the count from
        // before this walk.
        const std::size_t warnings = LoggedCount("QLN DLSS: off: ");
        Walk(device());
        std::string reason = c.reason;
        // The marker is five characters long, and no reason holds it more than once.
        if (const auto at = reason.find("{gpu}"); at != std::string::npos) {
            reason.replace(at, 5, gpu_name);
        }
        if (reason.empty()) {
            // A successful start must add no refusal line and must log the extensions NGX asked
            // for, the runtime's file name and its folder.
            EXPECT_TRUE(Dlss::DlssReady());
            EXPECT_EQ(Dlss::State(), Dlss::DlssState::Ready);
            EXPECT_EQ(LoggedCount("QLN DLSS: off: "), warnings);
            EXPECT_TRUE(LoggedContains("QLN DLSS: NGX ready in "));
            EXPECT_TRUE(LoggedContains(
                fmt::format("QLN DLSS: {} in {}; instance extensions: VK_KHR_surface, "
                            "VK_KHR_get_physical_device_properties2",
                            Runtime, folder)));
            EXPECT_TRUE(LoggedContains("QLN DLSS: device extensions: VK_KHR_swapchain"));
            EXPECT_TRUE(LoggedContains("QLN DLSS: starting NGX"));
            continue;
        }
        EXPECT_FALSE(Dlss::DlssReady());
        EXPECT_EQ(Dlss::State(), Dlss::DlssState::Off);
        EXPECT_EQ(Dlss::DlssOffReason(), reason);
        // Walk calls the later steps even after a refusal, so exactly one new line shows that they
        // did nothing.
        EXPECT_EQ(LoggedCount("QLN DLSS: off: "), warnings + 1) << "one refusal, later steps idle";
        EXPECT_TRUE(LoggedContains("QLN DLSS: off: " + reason));
    }
    // What NGX was handed on the way.
    EXPECT_EQ(fake.discovery.sdk_version, 0x15u);
    // The fake was rebuilt for each case, so these values come from the last one. That has to be a
    // case that gets as far as Init, or the init checks below would read defaults.
    EXPECT_EQ(fake.discovery.feature, 1u);
    EXPECT_EQ(fake.discovery.identifier_type, 1u);
    EXPECT_EQ(std::strlen(fake.discovery.project_id), 36u);
    EXPECT_STREQ(fake.discovery.engine_version, "Tessaly-Halden");
    EXPECT_EQ(std::wstring{fake.discovery.data_path}, Dlss::DlssFolder().wstring());
    ASSERT_NE(fake.discovery.info, nullptr);
    EXPECT_EQ(fake.discovery.info->paths.size(), 1u);
    EXPECT_EQ(fake.discovery.info->minimum_log_level, 1);
    EXPECT_TRUE(fake.discovery.info->other_sinks_disabled);
    EXPECT_EQ(fake.discovery.info->log, &Dlss::ForwardLog);
    // Discovery and start must give NGX the same identity; the strings are compared by content, so
    // they need not share a pointer.
    EXPECT_STREQ(fake.init.project_id, fake.discovery.project_id);
    EXPECT_EQ(fake.init.version, 0x15u);
    EXPECT_EQ(fake.init.device, static_cast<VkDevice>(device().device));
    EXPECT_EQ(fake.init.get_device_proc, device().dispatch.vkGetDeviceProcAddr);
    EXPECT_EQ(fake.init.get_instance_proc, device().dispatch.vkGetInstanceProcAddr);
}

// With another upscaler chosen at the start, the unit must leave CUDA, the extension lists and NGX
// alone, and choosing DLSS afterwards must not start it late.
TEST_F(DlssGpu, NothingStartsUnlessChosenAndALaterChoiceNeedsARestart) {
    // SetUp has already armed DLSS and started CUDA, so that start is dropped before the setting
    // changes.
    DlssDetail::Forget();
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) { v.upscaler = Upscaler::Kind::Fsr3; }));
    // Static because the seam takes a plain function pointer, which a lambda with captures cannot
    // become. The assignment below resets it if the test runs again in the same process.
    static int calls = 0;
    calls = 0;
    // Counts the call and then reports success through the comma operator, so an unwanted start
    // would show in both checks below.
    DlssDetail::UseCuda(DlssDetail::CudaSeam{[](unsigned int) { return ++calls, 0; }});
    Dlss::StartCudaForDlss();
    Walk(device());
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(DlssDetail::CudaStarted());
    // One name each is what Walk put in, so nothing was added to either list.
    EXPECT_EQ(instance_list.size(), 1u);
    EXPECT_EQ(info.enabledExtensionCount, 1u);
    EXPECT_EQ(fake.requirement_queries, 0u);
    EXPECT_EQ(Dlss::DlssOffReason(), "DLSS needs a restart: it was off when the game started");
    // Not being chosen is no failure: the reason can be asked for, but nothing is logged as a
    // refusal.
    EXPECT_FALSE(LoggedContains("QLN DLSS: off"));
    EXPECT_FALSE(LoggedContains("QLN DLSS: CUDA did not start"));

    // The upscaler chosen afterwards finds DLSS never tried.
    ASSERT_TRUE(Settings::Change([](Settings::Values& v) { v.upscaler = Upscaler::Kind::Dlss; }));
    UpscalerDetail::UseVendorParts(std::nullopt);
    // Start succeeds although DLSS cannot run. The upscaler then stays off and the game's own
    // antialiasing takes its place.
    ASSERT_TRUE(Upscaler::Start(device(), memory(), {64, 36}));
    EXPECT_FALSE(Upscaler::IsOn());
    EXPECT_TRUE(LoggedContains("Orvane upscaler: DLSS is off: DLSS needs a restart: it was off "
                               "when the game started; the game's antialiasing runs"));
    UpscalerDetail::Forget();
}

// Loader offers for the device step: the real list plus the NGX names of these cases.
std::vector<std::string> g_offered;
// Follows Vulkan's two-call pattern: without an array it reports the count, with one it fills what
// fits. Room for 2 of 4 names writes two, sets the count to 2 and returns VK_INCOMPLETE. The list
// is a global because a plain function pointer carries no state.
VKAPI_ATTR VkResult VKAPI_CALL OfferedDeviceExtensions(VkPhysicalDevice, const char*,
                                                       std::uint32_t* count,
                                                       VkExtensionProperties* properties) {
    if (properties == nullptr) {
        *count = static_cast<std::uint32_t>(g_offered.size());
        return VK_SUCCESS;
    }
    const std::uint32_t n = std::min<std::uint32_t>(*count, g_offered.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        // Clearing the entry first leaves the final byte zero, so the shortened copy below is
        // always terminated.
        properties[i] = {};
        std::strncpy(properties[i].extensionName, g_offered[i].c_str(),
                     VK_MAX_EXTENSION_NAME_SIZE - 1);
    }
    *count = n;
    return n < g_offered.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// Checks how NGX's wishes merge with the names already listed. Vulkan forbids enabling the KHR and
// EXT buffer device address extensions together, so once the KHR one is in the list the EXT one
// has to go.
TEST_F(DlssGpu, ExtensionsAreAddedOnceAndTheExtBufferAddressGivesWay) {
    g_offered = {"VK_KHR_swapchain", "VK_KHR_buffer_device_address", "VK_EXT_buffer_device_address",
                 "VK_NVX_binary_import"};
    // A copy, so the replaced entry point does not reach the fixture's own device.
    Device d = device();
    d.dispatch.vkEnumerateDeviceExtensionProperties = &OfferedDeviceExtensions;
    struct Case {
        std::vector<const char*> listed;
        std::vector<std::string> ngx;
        std::vector<std::string> result;
    };
    // In the first case NGX asks for the KHR name, which displaces EXT, and the swapchain is not
    // added twice. In the second nobody asks for KHR, so EXT stays. In the third both were listed
    // from the start, and each copy of EXT goes although NGX asks for nothing.
    const std::vector<Case> cases{
        {{"VK_KHR_swapchain", "VK_EXT_buffer_device_address"},
         {"VK_KHR_buffer_device_address", "VK_KHR_swapchain"},
         {"VK_KHR_swapchain", "VK_KHR_buffer_device_address"}},
        {{"VK_KHR_swapchain", "VK_EXT_buffer_device_address"},
         {"VK_NVX_binary_import"},
         {"VK_KHR_swapchain", "VK_EXT_buffer_device_address", "VK_NVX_binary_import"}},
        {{"VK_KHR_buffer_device_address", "VK_EXT_buffer_device_address",
          "VK_EXT_buffer_device_address"},
         {},
         {"VK_KHR_buffer_device_address"}},
    };
    for (const Case& c : cases) {
        // The result sizes are 2, 3 and 1, so the number alone tells which case failed.
        SCOPED_TRACE(c.result.size());
        // The fake and the CUDA seam installed by SetUp stay in place, so only the CUDA start has
        // to be repeated.
        DlssDetail::Forget();
        Dlss::StartCudaForDlss();
        fake.device_names = c.ngx;
        // Walk already lists this name, so asking for it twice must still leave one entry.
        fake.instance_names = {"VK_KHR_surface", "VK_KHR_surface"};
        // Must be set before Walk, which points the create info at this vector's storage.
        device_list = c.listed;
        Walk(d);
        ASSERT_TRUE(Dlss::DlssReady()) << Dlss::DlssOffReason();
        // The order is compared too: names that were listed keep their places and added ones
        // follow.
        EXPECT_EQ(DeviceNames(), c.result);
        EXPECT_EQ(std::vector<std::string>(instance_list.begin(), instance_list.end()),
                  std::vector<std::string>{"VK_KHR_surface"});
    }
}

// Checks how the callback's answer becomes an optimum with a range, and what the question put into
// the block. The output is 64x36 throughout.
TEST_F(DlssGpu, OptimalSettingsReadTheSizesOrSayWhyNot) {
    struct Case {
        const char* what;
        std::function<void(FakeNgx&)> script;
        std::uint32_t mode;
        std::uint8_t preset;
        Dlss::DlssOptimal want;
        std::string error;
    };
    // Captures the map by value, since the script runs long after the initializer's temporary is
    // gone.
    const auto sizes = [](std::map<std::string, std::uint32_t> values) {
        return [values](FakeNgx& f) { f.optimal = values; };
    };
    // A range entry that is missing takes the optimum: 43x24 alone gives 43x24 as minimum and
    // maximum as well. In the last case only the widths are given, so both heights become 24 and
    // the widths 50 and 30 stay in that order. A zero width makes the mode unavailable, though the
    // sizes read are still filled in.
    const std::vector<Case> cases{
        {"no callback",
         [](FakeNgx& f) { f.has_callback = false; },
         2,
         1,
         {},
         "DLSS Quality: no optimal settings: 0xBAD0000C (fake out of date)"},
        {"failed callback",
         [](FakeNgx& f) { f.optimal_result = FakeNgx::Refused; },
         0,
         1,
         {},
         "DLSS Performance: no optimal settings: 0xBAD00005 (fake refusal)"},
        {"zero width",
         sizes({{"OutWidth", 0}, {"OutHeight", 24}}),
         5,
         1,
         {0, 24, 0, 24, 0, 24},
         "DLSS DLAA for 64x36: mode not available"},
        {"nothing written",
         sizes({}),
         3,
         0,
         {},
         "DLSS Ultra Performance for 64x36: mode not available"},
        {"no range",
         sizes({{"OutWidth", 43}, {"OutHeight", 24}}),
         1,
         1,
         {43, 24, 43, 24, 43, 24, true},
         ""},
        {"range",
         sizes({{"OutWidth", 43},
                {"OutHeight", 24},
                {"DLSS.Get.Dynamic.Min.Render.Width", 20},
                {"DLSS.Get.Dynamic.Min.Render.Height", 10},
                {"DLSS.Get.Dynamic.Max.Render.Width", 64},
                {"DLSS.Get.Dynamic.Max.Render.Height", 36}}),
         2,
         1,
         {43, 24, 20, 10, 64, 36, true},
         ""},
        {"min above max is passed on as it is",
         sizes({{"OutWidth", 43},
                {"OutHeight", 24},
                {"DLSS.Get.Dynamic.Min.Render.Width", 50},
                {"DLSS.Get.Dynamic.Max.Render.Width", 30}}),
         2,
         1,
         {43, 24, 50, 24, 30, 24, true},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The unit's state is dropped before the fake it came from is destroyed. ArmDlss is not
        // needed again: the new fake sits at the registered address, and the seam and the folder
        // remain from SetUp.
        DlssDetail::Forget();
        fake.~FakeNgx();
        new (&fake) FakeNgx(nullptr);
        // Runs before Walk, because the callback enters the block when the capabilities are
        // fetched during the start.
        c.script(fake);
        Dlss::StartCudaForDlss();
        Walk(device());
        ASSERT_TRUE(Dlss::DlssReady());
        Dlss::DlssOptimal got;
        // A marker that shows whether success leaves the caller's text alone, as the expectation
        // for an empty error demands.
        std::string error = "untouched";
        const Dlss::DlssOptimal returned =
            Dlss::DlssOptimalSettings(got, c.mode, c.preset, {64, 36}, error);
        EXPECT_EQ(got.ok, c.want.ok);
        EXPECT_EQ(returned.ok, got.ok);
        EXPECT_EQ(error, c.error.empty() ? "untouched" : c.error);
        // Sizes are compared for the successful cases and for the zero-width one, whose height of
        // 24 was still read. The other failures promise nothing about them.
        if (c.want.ok || c.want.optimal_height != 0) {
            EXPECT_EQ(std::tie(got.optimal_width, got.optimal_height, got.min_width, got.min_height,
                               got.max_width, got.max_height),
                      std::tie(c.want.optimal_width, c.want.optimal_height, c.want.min_width,
                               c.want.min_height, c.want.max_width, c.want.max_height));
        }
        // Without a callback no question was recorded, and the lookups below would throw.
        if (!fake.has_callback) {
            continue;
        }
        // The hints carry the preset, the question the output and the mode.
        const std::map<std::string, FakeParameters::Value>& seen = fake.at_optimal;
        // Preset 1 reaches NGX as 5 and preset 0 as 0, and all five quality hints carry the same
        // number whichever mode is asked for.
        const std::uint32_t preset = c.preset == 1 ? 5u : 0u;
        for (const char* hint :
             {"DLSS.Hint.Render.Preset.DLAA", "DLSS.Hint.Render.Preset.Quality",
              "DLSS.Hint.Render.Preset.Balanced", "DLSS.Hint.Render.Preset.Performance",
              "DLSS.Hint.Render.Preset.UltraPerformance"}) {
            // Comparing variants checks the stored type along with the number, so a signed 5 would
            // fail here.
            EXPECT_EQ(seen.at(hint), FakeParameters::Value{preset}) << hint;
        }
        EXPECT_EQ(seen.at("Width"), FakeParameters::Value{std::uint32_t{64}});
        EXPECT_EQ(seen.at("Height"), FakeParameters::Value{std::uint32_t{36}});
        // The mode goes in as a signed value, unlike the two sizes above.
        EXPECT_EQ(seen.at("PerfQualityValue"),
                  FakeParameters::Value{static_cast<std::int32_t>(c.mode)});
        EXPECT_EQ(seen.at("RTXValue"), FakeParameters::Value{std::int32_t{0}});
    }
}

// Follows one feature through refusal, creation, evaluation and release. The fake has no device
// here, so it returns before it would touch the null command buffer.
TEST_F(DlssGpu, CreateAndEvaluateWriteTheirParametersAndClearEveryOptionalInput) {
    Walk(device());
    ASSERT_TRUE(Dlss::DlssReady());
    std::string error = "stale";
    EXPECT_EQ(Dlss::DlssEvaluate(error, VK_NULL_HANDLE, {}), "DLSS: no feature is made");
    Dlss::DlssFree();
    EXPECT_EQ(fake.releases, 0u) << "no feature, nothing released";

    // A failed creation leaves no feature behind.
    fake.create_result = FakeNgx::Refused;
    // The mode and preset are set ahead of creation, which takes both from there.
    Dlss::DlssSetMode(5, 1);
    EXPECT_EQ(Dlss::DlssCreate(error, VK_NULL_HANDLE, {43, 24}, {64, 36}),
              "DLSS: NGX did not make the feature: 0xBAD00005 (fake refusal)");
    EXPECT_EQ(Dlss::DlssEvaluate(error, VK_NULL_HANDLE, {}), "DLSS: no feature is made");

    fake.create_result = FakeNgx::Ok;
    Dlss::DlssSetMode(2, 1);
    EXPECT_EQ(Dlss::DlssCreate(error, VK_NULL_HANDLE, {43, 24}, {64, 36}), "");
    EXPECT_TRUE(LoggedContains("QLN DLSS: feature made: Quality 43x24 -> 64x36"));
    using V = FakeParameters::Value;
    // Width and Height carry the render size here, 43x24, while the optimal-settings question used
    // the same keys for the output. The output now goes under OutWidth and OutHeight.
    const std::vector<std::pair<const char*, V>> created{
        {"DLSS.Hint.Render.Preset.Quality", V{std::uint32_t{5}}},
        {"FreeMemOnReleaseFeature", V{std::uint32_t{1}}},
        {"CreationNodeMask", V{std::uint32_t{1}}},
        {"VisibilityNodeMask", V{std::uint32_t{1}}},
        {"Width", V{std::uint32_t{43}}},
        {"Height", V{std::uint32_t{24}}},
        {"OutWidth", V{std::uint32_t{64}}},
        {"OutHeight", V{std::uint32_t{36}}},
        {"PerfQualityValue", V{std::int32_t{2}}},
        {"DLSS.Feature.Create.Flags", V{std::int32_t{74}}},
        {"DLSS.Enable.Output.Subrects", V{std::int32_t{0}}},
    };
    for (const auto& [name, value] : created) {
        EXPECT_EQ(fake.at_create.at(name), value) << name;
    }

    // Inputs an earlier evaluation left must not survive this one.
    int stale = 0;
    // Written straight into the block the unit was handed, where entries last until something
    // overwrites them. The checks below expect null, 0 and 0.0f in their place.
    fake.parameters.SetPointer("GBuffer.Albedo", &stale);
    fake.parameters.SetPointer("MotionVectorsReflection", &stale);
    fake.parameters.SetU32("TonemapperType", 3);
    fake.parameters.SetF32("FrameTimeDeltaInMsec", 16.0f);
    Dlss::DlssInputs inputs;
    const auto image = [](std::uintptr_t n) {
        // Invented handles: the view is the image's number plus one, so the checks can tell image
        // from view and one input from another. Nothing dereferences them.
        return Dlss::DlssImage{reinterpret_cast<VkImage>(n), reinterpret_cast<VkImageView>(n + 1)};
    };
    inputs.color = image(0x100);
    inputs.motion = image(0x200);
    inputs.depth = image(0x300);
    inputs.output = image(0x400);
    inputs.render = {43, 24};
    inputs.output_extent = {64, 36};
    inputs.jitter_x = -0.25f;
    inputs.jitter_y = 0.125f;
    // A motion scale of zero must reach NGX as 1, while -12 passes through with its sign. The
    // second evaluation swaps the roles of the axes, which shows that each is handled on its own.
    inputs.motion_scale_x = 0.0f;
    inputs.motion_scale_y = -12.0f;
    inputs.reset = 1;
    EXPECT_EQ(Dlss::DlssEvaluate(error, VK_NULL_HANDLE, inputs), "");
    const std::map<std::string, V>& seen = fake.at_evaluate;
    const std::vector<std::pair<const char*, V>> evaluated{
        {"Jitter.Offset.X", V{-0.25f}},
        {"Jitter.Offset.Y", V{0.125f}},
        {"Sharpness", V{0.0f}},
        {"Reset", V{std::int32_t{1}}},
        {"MV.Scale.X", V{1.0f}},
        {"MV.Scale.Y", V{-12.0f}},
        {"TonemapperType", V{std::uint32_t{0}}},
        {"FrameTimeDeltaInMsec", V{0.0f}},
        {"DLSS.Input.Color.Subrect.Base.X", V{std::uint32_t{0}}},
        {"DLSS.Output.Subrect.Base.Y", V{std::uint32_t{0}}},
        {"DLSS.Input.Bias.Current.Color.Subrect.Base.Y", V{std::uint32_t{0}}},
        {"DLSS.Render.Subrect.Dimensions.Width", V{std::uint32_t{43}}},
        {"DLSS.Render.Subrect.Dimensions.Height", V{std::uint32_t{24}}},
        {"DLSS.Pre.Exposure", V{1.0f}},
        {"DLSS.Exposure.Scale", V{1.0f}},
        {"DLSS.Indicator.Invert.X.Axis", V{std::int32_t{0}}},
        {"DLSS.Indicator.Invert.Y.Axis", V{std::int32_t{0}}},
    };
    for (const auto& [name, value] : evaluated) {
        EXPECT_EQ(seen.at(name), value) << name;
    }
    // Each of these must be present in the block as a null pointer. A name that was merely left
    // out would make the lookup throw.
    std::vector<std::string> optional{
        "TransparencyMask",       "ExposureTexture",       "DLSS.Input.Bias.Current.Color.Mask",
        "GBuffer.Albedo",         "GBuffer.Roughness",     "GBuffer.Metallic",
        "GBuffer.Specular",       "GBuffer.Subsurface",    "GBuffer.Normals",
        "GBuffer.ShadingModelId", "GBuffer.MaterialId",    "MotionVectors3D",
        "IsParticleMask",         "AnimatedTextureMask",   "DepthHighRes",
        "Position.ViewSpace",     "RayTracingHitDistance", "MotionVectorsReflection"};
    // Adds GBuffer.Attrib.8 up to and including GBuffer.Attrib.15.
    for (int i = 8; i <= 15; ++i) {
        optional.push_back(fmt::format("GBuffer.Attrib.{}", i));
    }
    for (const std::string& name : optional) {
        EXPECT_EQ(seen.at(name), V{static_cast<void*>(nullptr)}) << name;
    }
    struct Want {
        const char* name;
        std::uintptr_t image;
        VkFormat format;
        std::uint32_t width;
        bool read_write;
    };
    // The three inputs have the render size and are read only; the output has the output size and
    // is writable. Depth is passed as a float colour image, which is why the aspect check below is
    // the same for all four.
    for (const Want& w : {Want{"Color", 0x100, VK_FORMAT_R16G16B16A16_SFLOAT, 43, false},
                          Want{"MotionVectors", 0x200, VK_FORMAT_R16G16_SFLOAT, 43, false},
                          Want{"Depth", 0x300, VK_FORMAT_R32_SFLOAT, 43, false},
                          Want{"Output", 0x400, VK_FORMAT_R16G16B16A16_SFLOAT, 64, true}}) {
        SCOPED_TRACE(w.name);
        ASSERT_TRUE(fake.resources.contains(w.name));
        const DlssDetail::NgxResource& r = fake.resources.at(w.name);
        EXPECT_EQ(r.image, reinterpret_cast<VkImage>(w.image));
        EXPECT_EQ(r.view, reinterpret_cast<VkImageView>(w.image + 1));
        EXPECT_EQ(r.format, w.format);
        EXPECT_EQ(r.width, w.width);
        // The height follows from the width: 64 belongs to the 64x36 output and 43 to the 43x24
        // inputs.
        EXPECT_EQ(r.height, w.width == 64 ? 36u : 24u);
        EXPECT_EQ(r.read_write, w.read_write);
        EXPECT_EQ(r.aspect, static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_COLOR_BIT));
        // One mip and one layer, both counted from zero.
        EXPECT_EQ(std::tie(r.base_mip, r.mip_count, r.base_layer, r.layer_count, r.kind),
                  std::make_tuple(0u, 1u, 0u, 1u, 1u));
    }
    inputs.motion_scale_x = 21.5f;
    inputs.motion_scale_y = 0.0f;
    // The fake copies the parameters before it refuses, so the scales of this failed evaluation
    // can still be read.
    fake.evaluate_result = FakeNgx::Refused;
    EXPECT_EQ(Dlss::DlssEvaluate(error, VK_NULL_HANDLE, inputs),
              "DLSS: NGX rejected the evaluation: 0xBAD00005 (fake refusal)");
    EXPECT_EQ(fake.at_evaluate.at("MV.Scale.X"), V{21.5f});
    EXPECT_EQ(fake.at_evaluate.at("MV.Scale.Y"), V{1.0f});

    // A failed release is logged and the feature is gone all the same.
    fake.release_result = FakeNgx::Refused;
    Dlss::DlssFree();
    EXPECT_TRUE(
        LoggedContains("QLN DLSS: NGX did not release the feature: 0xBAD00005 (fake refusal)"));
    // The second call must not reach NGX: the count stays at 1 even though the first release
    // failed.
    Dlss::DlssFree();
    EXPECT_EQ(fake.releases, 1u);
    EXPECT_EQ(Dlss::DlssEvaluate(error, VK_NULL_HANDLE, inputs), "DLSS: no feature is made");
}

TEST_F(DlssGpu, ModeNamesAndNgxLinesWithoutTheirLineEnds) {
    // The index is the mode number. Modes 4 and 6 have no name and give an empty string, as does a
    // number far outside the list.
    const std::vector<std::string> names{
        "Performance", "Balanced", "Quality", "Ultra Performance", "", "DLAA", ""};
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(Dlss::DlssModeName(i), names[i]) << i;
    }
    EXPECT_EQ(Dlss::DlssModeName(0xFFFFFFFF), "");
    struct Case {
        const char* message;
        const char* logged;
    };
    // Carriage returns and line feeds are stripped from the end in whatever mix they come, and the
    // log adds one line feed of its own. A break inside the message stays, and a message of
    // nothing but line ends is logged empty.
    for (const Case& c : {Case{"made the model\r\n", "QLN DLSS: NGX: made the model\n"},
                          Case{"two\nlines\n\n", "QLN DLSS: NGX: two\nlines\n"},
                          Case{"\r\n\r", "QLN DLSS: NGX: \n"}}) {
        Dlss::ForwardLog(c.message);
        EXPECT_TRUE(LoggedContains(c.logged)) << c.message;
    }
    // The name in brackets comes from the installed back end, here the fake. The number is padded
    // to eight hexadecimal digits, so 7 becomes 0x00000007.
    EXPECT_EQ(Dlss::NgxResultText(0xBAD0000C), "0xBAD0000C (fake out of date)");
    EXPECT_EQ(Dlss::NgxResultText(7), "0x00000007 (unknown NVSDK_NGX_Result value)");
}

// The unit reserves low address space while CUDA starts and must release it whether the start
// succeeds, fails or finds no library.
TEST_F(DlssGpu, CudaStartsWhileTheLowSpaceIsHeldAndAlwaysGivesItBack) {
    // Where the reservation begins. MappedAt compares start addresses, so it finds the reservation
    // only if it starts exactly here.
    constexpr std::uint64_t Base = 0x10000;
    // This machine has no CUDA: the real loader finds no library.
    DlssDetail::Forget();
    DlssDetail::UseCuda(std::nullopt);
    Dlss::StartCudaForDlss();
    EXPECT_TRUE(LoggedContains("QLN DLSS: CUDA did not start: no libcuda.so.1"));
    EXPECT_FALSE(DlssDetail::CudaStarted());
    EXPECT_FALSE(MappedAt(Base));

    // Static so that the lambda below needs no captures and can become a plain function pointer.
    static bool held_during_call = false;
    static int result = 0;
    const auto cu_init = [](unsigned int flags) {
        // Looks at the process's mappings from inside the call, the one moment at which the
        // reservation has to exist, and checks that the flags are zero.
        held_during_call = MappedAt(0x10000) && flags == 0;
        return result;
    };
    // The failure comes first, so the second round also shows that a refused start does not stand
    // in the way of a later one after Forget.
    for (const int r : {100, 0}) {
        SCOPED_TRACE(r);
        DlssDetail::Forget();
        // The unary plus turns the lambda into the function pointer the seam takes.
        DlssDetail::UseCuda(DlssDetail::CudaSeam{+cu_init});
        // Cleared each round, or a true from the round before would hide a call that never came.
        held_during_call = false;
        result = r;
        Dlss::StartCudaForDlss();
        EXPECT_TRUE(held_during_call);
        EXPECT_FALSE(MappedAt(Base)) << "the reservation is gone";
        EXPECT_EQ(DlssDetail::CudaStarted(), r == 0);
    }
    EXPECT_TRUE(LoggedContains("QLN DLSS: CUDA did not start: error 100"));
    EXPECT_TRUE(LoggedContains("QLN DLSS: CUDA started"));

    // Something already lives below 512 GiB: CUDA is not started at all.
    void* const blocker = mmap(reinterpret_cast<void*>(0x4000000000), 4096, PROT_NONE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // The address is 256 GiB, inside the range that must be free. With MAP_FIXED_NOREPLACE the
    // kernel refuses instead of replacing an existing mapping, so this stops the test if the place
    // was taken.
    ASSERT_EQ(blocker, reinterpret_cast<void*>(0x4000000000));
    DlssDetail::Forget();
    held_during_call = false;
    // The seam still holds the function from the loop with its result at 0, so a call would have
    // counted as a start; CudaStarted staying false shows that none was accepted.
    Dlss::StartCudaForDlss();
    // Taken away again because SetUp starts CUDA for each test, and a mapping left here would make
    // those later starts fail.
    munmap(blocker, 4096);
    EXPECT_FALSE(held_during_call);
    EXPECT_FALSE(DlssDetail::CudaStarted());
    EXPECT_TRUE(LoggedContains("QLN DLSS: CUDA did not start: the space below 512 GiB is in use"));
    EXPECT_FALSE(MappedAt(Base));
}

} // namespace
