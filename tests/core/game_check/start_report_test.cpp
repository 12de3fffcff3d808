#include "core/game_check/start_report.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vulkan/vulkan_core.h>

#include "common/logging/log_setup.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "graphics/orvane/settings.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

constexpr const char* GroupNames[] = {"General", "Network", "Log", "Debug",
                                      "Input",   "Audio",   "GPU", "Vulkan"};

// Standard input and output put on `fd` while it lives.
class StdioOn {
public:
    explicit StdioOn(int fd) : saved_in(::dup(0)), saved_out(::dup(1)) {
        std::fflush(stdout);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
    }
    ~StdioOn() {
        std::fflush(stdout);
        ::dup2(saved_in, 0);
        ::dup2(saved_out, 1);
        ::close(saved_in);
        ::close(saved_out);
    }
    StdioOn(const StdioOn&) = delete;
    StdioOn& operator=(const StdioOn&) = delete;

private:
    int saved_in;
    int saved_out;
};

// A terminal's far end: a pseudo-terminal's secondary side, or -1 when none can be made.
struct Terminal {
    Terminal() {
        primary = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (primary < 0 || ::grantpt(primary) != 0 || ::unlockpt(primary) != 0) {
            return;
        }
        if (const char* name = ::ptsname(primary)) {
            secondary = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
    }
    ~Terminal() {
        if (secondary >= 0) {
            ::close(secondary);
        }
        if (primary >= 0) {
            ::close(primary);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int primary = -1;
    int secondary = -1;
};

void NoteParentOf(const std::vector<std::string>& options, int stdio) {
    std::vector<std::string> words{"orvane"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const StdioOn redirected(stdio);
    Orvane::StartReport::NoteParent(static_cast<int>(words.size()), argv.data());
}

class StartReport : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, tmp.path());
        Orvane::SettingsDetail::ForgetLoadedSettings();
        null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ASSERT_GE(null_fd, 0);
    }
    void TearDown() override {
        Common::Log::UpdateLogLevels("");
        ::close(null_fd);
        Orvane::SettingsDetail::ForgetLoadedSettings();
        LoggedTest::TearDown();
    }

    // The text after `prefix` on the last logged line holding it; nothing when no line does.
    std::optional<std::string> LastAfter(const std::string& prefix) {
        const std::string logged = Logged();
        const std::size_t at = logged.rfind(prefix);
        if (at == std::string::npos) {
            return std::nullopt;
        }
        const std::size_t start = at + prefix.size();
        return logged.substr(start, logged.find('\n', start) - start);
    }

    int null_fd = -1;
};

TEST_F(StartReport, LaunchLinesTellTerminalParentAndQuotedOptions) {
    const Terminal terminal;
    if (terminal.secondary < 0) {
        GTEST_SKIP() << "no pseudo-terminal: " << std::strerror(errno);
    }
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool on_terminal;
        const char* started;
        const char* options_line;
    };
    const Case cases[] = {
        {"no options, no terminal", {}, false, "directly, not from a terminal,", "none"},
        {"options from a terminal",
         {"--game", "/home/ann/My Games/Quillon", "-nolauncher", "say \"hi there\"", "--", "x"},
         true,
         "from a terminal",
         "--game \"/home/ann/My Games/Quillon\" -nolauncher \"say \"hi there\"\" -- x"},
        {"one empty option", {""}, false, "directly, not from a terminal,", ""},
        {"a lone spaced option", {"a b"}, true, "from a terminal", "\"a b\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteParentOf(c.options, c.on_terminal ? terminal.secondary : null_fd);
        const auto& facts = Orvane::StartReport::Facts();
        EXPECT_EQ(facts.terminal, c.on_terminal);
        EXPECT_EQ(facts.options, c.options);
        Orvane::StartReport::LogLaunch();
        EXPECT_EQ(LastAfter("Orvane: started "), std::string(c.started) + " by " + facts.parent);
        EXPECT_EQ(LastAfter("Orvane: options: "), c.options_line);
    }
    const std::string line = LoggedLine("Orvane: options: ");
    EXPECT_NE(line.find("<Info>"), std::string::npos) << line;
    EXPECT_NE(line.find("Loader"), std::string::npos) << line;
}

// The parent is the program that started this one: a child of the test names the test.
TEST_F(StartReport, ParentIsTheStartingProgramsName) {
    const std::string own_name = [] {
        std::string comm = ::Test::ReadFile("/proc/self/comm");
        return comm.substr(0, comm.find('\n'));
    }();
    ASSERT_FALSE(own_name.empty());
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        char name[] = "orvane";
        char* argv[] = {name, nullptr};
        Orvane::StartReport::NoteParent(1, argv);
        const std::string& parent = Orvane::StartReport::Facts().parent;
        const bool sent = ::write(pipe_fds[1], parent.data(), parent.size()) ==
                          static_cast<ssize_t>(parent.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string told;
    char buffer[64];
    for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0;) {
        told.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(told, own_name);
}

TEST_F(StartReport, LaunchLinesFollowTheLoaderClassAlone) {
    NoteParentOf({"--fullscreen", "true"}, null_fd);
    Common::Log::UpdateLogLevels("Loader:Warning");
    Orvane::StartReport::LogStart();
    EXPECT_FALSE(LastAfter("Orvane: started ").has_value()) << Logged();
    EXPECT_FALSE(LastAfter("Orvane: options: ").has_value()) << Logged();
    EXPECT_TRUE(LastAfter("Orvane: settings Orvane: ").has_value()) << Logged();
    EXPECT_TRUE(LastAfter("Orvane: settings Vulkan: ").has_value()) << Logged();

    Common::Log::UpdateLogLevels("Config:Warning");
    Orvane::StartReport::LogStart();
    EXPECT_EQ(LastAfter("Orvane: options: "), "--fullscreen true");
    EXPECT_EQ(Logged().find("Orvane: started"), Logged().rfind("Orvane: started"));
}

TEST_F(StartReport, LogsThePortSettingsInEffectOnOneLine) {
    ASSERT_TRUE(::Test::WriteFile(tmp / "config.json",
                                  R"({"Orvane": {"frame_rate": 60, "prompts": "xbox"}})"));
    Orvane::StartReport::LogStart();
    const std::string line = LoggedLine("Orvane: settings Orvane: ");
    ASSERT_FALSE(line.empty()) << Logged();
    EXPECT_NE(line.find("<Info>"), std::string::npos) << line;
    EXPECT_NE(line.find("Config"), std::string::npos) << line;
    const std::string text = line.substr(line.find("Orvane: settings Orvane: ") + 25);
    EXPECT_EQ(text, Orvane::Settings::Describe());
    const nlohmann::json described = nlohmann::json::parse(text);
    EXPECT_EQ(described.at("frame_rate"), 60);
    EXPECT_EQ(described.at("prompts"), "xbox");
}

// Changes store values for one test and puts them back.
class StoreValues {
public:
    StoreValues() : store(EmulatorSettingsImpl::GetInstance()) {
        saved = {store->general.trophy_key.value, store->network.vosnet_webapi_server.value,
                 store->input.default_controller_id.value,
                 store->audio.sdl_main_output_device.value};
    }
    ~StoreValues() {
        store->general.trophy_key.value = saved[0];
        store->network.vosnet_webapi_server.value = saved[1];
        store->input.default_controller_id.value = saved[2];
        store->audio.sdl_main_output_device.value = saved[3];
    }
    StoreValues(const StoreValues&) = delete;
    StoreValues& operator=(const StoreValues&) = delete;

    std::shared_ptr<EmulatorSettingsImpl> store;

private:
    std::vector<std::string> saved;
};

TEST_F(StartReport, SettingsGroupsAreCompactJsonLinesInOrder) {
    const StoreValues values;
    values.store->input.default_controller_id.value = "pad\xff\xfe-1";
    values.store->audio.sdl_main_output_device.value = "Haut-parleur \xc3\xa9tendu";
    Orvane::StartReport::LogStart();
    const std::string logged = Logged();
    std::size_t previous = logged.find("Orvane: settings Orvane: ");
    ASSERT_NE(previous, std::string::npos);
    for (const char* name : GroupNames) {
        SCOPED_TRACE(name);
        const std::string prefix = fmt::format("Orvane: settings {}: ", name);
        const std::size_t at = logged.find(prefix);
        ASSERT_NE(at, std::string::npos) << logged;
        EXPECT_GT(at, previous);
        previous = at;
        const std::optional<std::string> text = LastAfter(prefix);
        ASSERT_TRUE(text.has_value());
        if (std::strcmp(name, "Input") == 0 || std::strcmp(name, "Audio") == 0) {
            continue;
        }
        // Compact: exactly the store's group dumped without any space or line break.
        EXPECT_EQ(*text, values.store->GetGroupJson(name).dump());
    }
    const std::string input = LastAfter("Orvane: settings Input: ").value_or("");
    EXPECT_NE(input.find(R"("default_controller_id":"pad)"
                         "\xef\xbf\xbd\xef\xbf\xbd"
                         R"(-1")"),
              std::string::npos)
        << input;
    const std::string audio = LastAfter("Orvane: settings Audio: ").value_or("");
    EXPECT_NE(audio.find("\"sdl_main_output_device\":\"Haut-parleur \xc3\xa9tendu\""),
              std::string::npos)
        << audio;
    EXPECT_EQ(nlohmann::json::parse(audio), values.store->GetGroupJson("Audio"));
}

TEST_F(StartReport, SecretsInTheSettingsStayOutOfTheLog) {
    const StoreValues values;
    values.store->general.trophy_key.value = "00112233445566778899aabbccddeeff";
    values.store->network.vosnet_webapi_server.value =
        "https://ann:hunter2@vos.example.net:31315/api?x=@y&access_token=tok-1;apiKey=tok-2";
    Orvane::StartReport::LogStart();
    const std::string logged = Logged();
    EXPECT_EQ(logged.find("00112233445566778899aabbccddeeff"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("hunter2"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("tok-"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("ann:"), std::string::npos) << logged;
    const nlohmann::json general =
        nlohmann::json::parse(LastAfter("Orvane: settings General: ").value_or("null"));
    EXPECT_EQ(general.at("trophy_key"), "(hidden)");
    const nlohmann::json network =
        nlohmann::json::parse(LastAfter("Orvane: settings Network: ").value_or("null"));
    EXPECT_EQ(
        network.at("vosnet_webapi_server"),
        "https://(hidden)@vos.example.net:31315/api?x=@y&access_token=(hidden);apiKey=(hidden)");
    EXPECT_EQ(network.at("vosnet_server"), values.store->network.vosnet_server.value);

    // Unset, the key says so: an empty text is no secret.
    values.store->general.trophy_key.value = "";
    Orvane::StartReport::LogStart();
    EXPECT_EQ(nlohmann::json::parse(LastAfter("Orvane: settings General: ").value_or("null"))
                  .at("trophy_key"),
              "");
}

// The private X server's Vulkan: Mesa's software device, lavapipe, reports itself as a CPU.
TEST_F(StartReport, GpuListShowsLavapipeAsACpuDevice) {
    Orvane::StartReport::LogGpus();
    const std::string logged = Logged();
    std::istringstream in(logged);
    const std::regex cpu_line(
        R"(GPU: (.+) \(Cpu\), VRAM: [0-9]+ MB, Vulkan 1\.([0-9]+)\.[0-9]+, driver: (\S+) (.+))");
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, cpu_line)) {
            found = true;
            EXPECT_NE(match[1].str().find("llvmpipe"), std::string::npos) << line;
            EXPECT_GE(std::stoi(match[2].str()), 2) << line;
            EXPECT_EQ(match[3].str(), "llvmpipe") << line;
            EXPECT_NE(line.find("Config"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(found) << logged;
    EXPECT_EQ(logged.find("none listed"), std::string::npos) << logged;
}

// SDL's dummy video driver has no Vulkan: the list ends at the loader, and the start goes on.
TEST_F(StartReport, DummyVideoDriverGivesNoVulkanLoader) {
    const char* was = std::getenv("SDL_VIDEODRIVER");
    const std::optional<std::string> previous =
        was != nullptr ? std::optional<std::string>(was) : std::nullopt;
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    Orvane::StartReport::LogGpus();
    if (previous) {
        ::setenv("SDL_VIDEODRIVER", previous->c_str(), 1);
    } else {
        ::unsetenv("SDL_VIDEODRIVER");
    }
    const std::optional<std::string> reason = LastAfter("GPU: none listed, no Vulkan loader: ");
    ASSERT_TRUE(reason.has_value()) << Logged();
    EXPECT_FALSE(reason->empty());
    EXPECT_EQ(Logged().find("GPU: none listed, no video"), std::string::npos);

    // The video subsystem and loader were given back: the X server's list works again.
    Orvane::StartReport::LogGpus();
    EXPECT_NE(Logged().find("(Cpu), VRAM: "), std::string::npos) << Logged();
}

// A loader of made-up devices, to show each form of a GPU line.
namespace Fake {

struct Gpu {
    const char* name;
    std::uint32_t api;
    std::uint32_t driver_version;
    VkPhysicalDeviceType type;
    std::vector<std::pair<VkDeviceSize, bool>> heaps; // size, device-local
};

std::vector<Gpu> gpus;
VkResult create_result = VK_SUCCESS;
int incomplete_answers = 0;
int instances = 0;
VkInstance_T* const TheInstance = reinterpret_cast<VkInstance_T*>(0x1000);

Gpu& GpuOf(VkPhysicalDevice device) {
    return gpus.at(reinterpret_cast<std::uintptr_t>(device) - 1);
}

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info,
                                              const VkAllocationCallbacks*, VkInstance* out) {
    if (info->pApplicationInfo == nullptr ||
        std::strcmp(info->pApplicationInfo->pApplicationName, "Orvane") != 0 ||
        info->pApplicationInfo->apiVersion != VK_API_VERSION_1_3 ||
        info->enabledExtensionCount != 0 || info->enabledLayerCount != 0) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    if (create_result != VK_SUCCESS) {
        return create_result;
    }
    ++instances;
    *out = TheInstance;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance, const VkAllocationCallbacks*) {
    if (instance == TheInstance) {
        --instances;
    }
}

VKAPI_ATTR VkResult VKAPI_CALL EnumeratePhysicalDevices(VkInstance, std::uint32_t* count,
                                                        VkPhysicalDevice* devices) {
    if (devices == nullptr) {
        // The first count is one short, as if a device arrived after it.
        *count = static_cast<std::uint32_t>(gpus.size()) - (incomplete_answers > 0 ? 1 : 0);
        return VK_SUCCESS;
    }
    const std::uint32_t given = std::min<std::uint32_t>(*count, gpus.size());
    for (std::uint32_t i = 0; i < given; ++i) {
        devices[i] = reinterpret_cast<VkPhysicalDevice>(static_cast<std::uintptr_t>(i + 1));
    }
    *count = given;
    if (given < gpus.size()) {
        --incomplete_answers;
        return VK_INCOMPLETE;
    }
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL GetProperties(VkPhysicalDevice device,
                                         VkPhysicalDeviceProperties* props) {
    const Gpu& gpu = GpuOf(device);
    *props = {};
    props->apiVersion = gpu.api;
    props->driverVersion = gpu.driver_version;
    props->deviceType = gpu.type;
    std::strncpy(props->deviceName, gpu.name, sizeof(props->deviceName) - 1);
}

VKAPI_ATTR void VKAPI_CALL GetProperties2(VkPhysicalDevice device,
                                          VkPhysicalDeviceProperties2* props) {
    GetProperties(device, &props->properties);
    for (auto* next = static_cast<VkBaseOutStructure*>(props->pNext); next != nullptr;
         next = next->pNext) {
        if (next->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES) {
            auto* driver = reinterpret_cast<VkPhysicalDeviceDriverProperties*>(next);
            std::strcpy(driver->driverName, "FakeDriver");
            std::strcpy(driver->driverInfo, "Fake 1.2.3 (test)");
        }
    }
}

VKAPI_ATTR void VKAPI_CALL GetMemoryProperties(VkPhysicalDevice device,
                                               VkPhysicalDeviceMemoryProperties* memory) {
    const Gpu& gpu = GpuOf(device);
    *memory = {};
    memory->memoryHeapCount = static_cast<std::uint32_t>(gpu.heaps.size());
    for (std::size_t i = 0; i < gpu.heaps.size(); ++i) {
        memory->memoryHeaps[i].size = gpu.heaps[i].first;
        memory->memoryHeaps[i].flags = gpu.heaps[i].second ? VK_MEMORY_HEAP_DEVICE_LOCAL_BIT : 0;
    }
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance, const char* name) {
    const std::pair<const char*, PFN_vkVoidFunction> table[] = {
        {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(&CreateInstance)},
        {"vkDestroyInstance", reinterpret_cast<PFN_vkVoidFunction>(&DestroyInstance)},
        {"vkEnumeratePhysicalDevices",
         reinterpret_cast<PFN_vkVoidFunction>(&EnumeratePhysicalDevices)},
        {"vkGetPhysicalDeviceProperties", reinterpret_cast<PFN_vkVoidFunction>(&GetProperties)},
        {"vkGetPhysicalDeviceProperties2", reinterpret_cast<PFN_vkVoidFunction>(&GetProperties2)},
        {"vkGetPhysicalDeviceMemoryProperties",
         reinterpret_cast<PFN_vkVoidFunction>(&GetMemoryProperties)},
    };
    for (const auto& [known, function] : table) {
        if (std::strcmp(known, name) == 0) {
            return function;
        }
    }
    return nullptr;
}

} // namespace Fake

TEST_F(StartReport, GpuLinesNameTypeMemoryVersionAndDriver) {
    constexpr VkDeviceSize MiB = 1048576;
    Fake::gpus = {
        {"Old Card",
         VK_MAKE_API_VERSION(0, 1, 1, 130),
         0x1A2B3C,
         VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU,
         {{512 * MiB, false}, {8192 * MiB + MiB - 1, true}, {4096 * MiB, true}}},
        {"New Chip",
         VK_MAKE_API_VERSION(0, 1, 3, 275),
         7,
         VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU,
         {{2048 * MiB, false}}},
        {"Odd Thing",
         VK_MAKE_API_VERSION(0, 1, 2, 0),
         1,
         static_cast<VkPhysicalDeviceType>(0x2a),
         {}},
    };
    Fake::incomplete_answers = 1;
    Fake::create_result = VK_SUCCESS;
    Orvane::StartReport::LogGpusOf(reinterpret_cast<void*>(&Fake::GetInstanceProcAddr));
    std::istringstream in(Logged());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (const std::size_t at = line.find("GPU: "); at != std::string::npos) {
            lines.push_back(line.substr(at));
        }
    }
    const std::vector<std::string> expected{
        "GPU: Old Card (DiscreteGpu), VRAM: 8192 MB, Vulkan 1.1.130, driver: 0x1a2b3c",
        "GPU: New Chip (IntegratedGpu), VRAM: 0 MB, Vulkan 1.3.275, driver: FakeDriver Fake "
        "1.2.3 (test)",
        "GPU: Odd Thing (invalid ( 2a )), VRAM: 0 MB, Vulkan 1.2.0, driver: FakeDriver Fake "
        "1.2.3 (test)",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(Fake::incomplete_answers, 0);
    EXPECT_EQ(Fake::instances, 0);
}

TEST_F(StartReport, GpuListWithoutInstanceOrDevicesSaysNoneListed) {
    Fake::gpus.clear();
    Fake::incomplete_answers = 0;
    Fake::create_result = VK_ERROR_INCOMPATIBLE_DRIVER;
    Orvane::StartReport::LogGpusOf(reinterpret_cast<void*>(&Fake::GetInstanceProcAddr));
    EXPECT_EQ(LastAfter("GPU: none listed, no Vulkan instance: "), "ErrorIncompatibleDriver");

    Fake::create_result = static_cast<VkResult>(-77);
    Orvane::StartReport::LogGpusOf(reinterpret_cast<void*>(&Fake::GetInstanceProcAddr));
    EXPECT_EQ(LastAfter("GPU: none listed, no Vulkan instance: "), "invalid ( ffffffb3 )");

    Fake::create_result = VK_SUCCESS;
    Orvane::StartReport::LogGpusOf(reinterpret_cast<void*>(&Fake::GetInstanceProcAddr));
    EXPECT_EQ(LastAfter("GPU: "), "none listed");
    EXPECT_EQ(Fake::instances, 0);
}

} // namespace
