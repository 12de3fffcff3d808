#include "core/game_check/start_report.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/credentials.h"
#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/vulkan_gpus.h"
#include "sdl_window/render_glue.h"

namespace Orvane::StartReport {

namespace {

LaunchFacts facts;

// A process name is at most 16 bytes; anything longer is not /proc's comm file.
constexpr std::size_t CommLimit = 64;

std::string ReadComm(pid_t pid) {
    const std::string path = fmt::format("/proc/{}/comm", pid);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::array<char, CommLimit> buffer{};
    ssize_t got = -1;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        do {
            got = ::read(fd, buffer.data(), buffer.size());
        } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    if (got <= 0) {
        return {};
    }
    const std::string_view text(buffer.data(), static_cast<std::size_t>(got));
    return std::string(text.substr(0, text.find('\n')));
}

// Settings whose values are secrets: the log says only whether one is set.
constexpr std::array<std::string_view, 1> SecretKeys{"trophy_key"};
constexpr std::string_view Hidden = "(hidden)";

// A login and password written into a URL ("scheme://user:password@host"), and a credential in
// its query ("?access_token=..."), stay out of the log.
void HideUrlLogin(std::string& text) {
    const std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string::npos) {
        return;
    }
    const std::size_t authority = scheme_end + 3;
    const std::size_t authority_end = text.find_first_of("/?#", authority);
    const std::size_t at =
        text.rfind('@', authority_end == std::string::npos ? text.npos : authority_end - 1);
    if (at == std::string::npos || at < authority) {
        return;
    }
    text.replace(authority, at - authority, Hidden);
}

void HideSecrets(nlohmann::json& group) {
    if (!group.is_object()) {
        return;
    }
    for (auto& [key, value] : group.items()) {
        if (!value.is_string()) {
            continue;
        }
        auto& text = value.get_ref<std::string&>();
        bool secret = false;
        for (const std::string_view name : SecretKeys) {
            secret = secret || key == name;
        }
        if (secret) {
            if (!text.empty()) {
                text = Hidden;
            }
        } else {
            HideUrlLogin(text);
            text = Common::MaskQueryCredentials(text, Hidden);
        }
    }
}

bool Logs(Common::Log::Class log_class) {
    return Common::Log::IsEnabled(log_class, Common::Log::Level::Info);
}

constexpr std::array<const char*, 8> Groups{"General", "Network", "Log", "Debug",
                                            "Input",   "Audio",   "GPU", "Vulkan"};

std::string DriverText(const vk::PhysicalDevice gpu, const vk::PhysicalDeviceProperties& props,
                       const vk::DispatchLoaderDynamic& d) {
    if (props.apiVersion <= 0x401FFF || d.vkGetPhysicalDeviceProperties2 == nullptr) {
        return fmt::format("{:#x}", props.driverVersion);
    }
    vk::PhysicalDeviceDriverProperties driver;
    vk::PhysicalDeviceProperties2 props2;
    props2.pNext = &driver;
    gpu.getProperties2(&props2, d);
    return fmt::format("{} {}", driver.driverName.data(), driver.driverInfo.data());
}

std::uint64_t LargestLocalHeapMiB(const vk::PhysicalDeviceMemoryProperties& memory) {
    vk::DeviceSize largest = 0;
    const std::uint32_t count =
        std::min<std::uint32_t>(memory.memoryHeapCount, VK_MAX_MEMORY_HEAPS);
    for (std::uint32_t i = 0; i < count; ++i) {
        const vk::MemoryHeap& heap = memory.memoryHeaps[i];
        if ((heap.flags & vk::MemoryHeapFlagBits::eDeviceLocal) && heap.size > largest) {
            largest = heap.size;
        }
    }
    return largest / 1048576;
}

void LogDevices(vk::Instance instance, const vk::DispatchLoaderDynamic& d) {
    std::vector<vk::PhysicalDevice> gpus;
    const vk::Result result = VkGpus::List(instance, d, gpus);
    if (result != vk::Result::eSuccess || gpus.empty()) {
        LOG_INFO(Config, "GPU: none listed");
        return;
    }
    for (const vk::PhysicalDevice gpu : gpus) {
        if (!Logs(Common::Log::Class::Config)) {
            break;
        }
        const vk::PhysicalDeviceProperties props = gpu.getProperties(d);
        const vk::PhysicalDeviceMemoryProperties memory = gpu.getMemoryProperties(d);
        const std::uint32_t api = props.apiVersion;
        LOG_INFO(Config, "GPU: {} ({}), VRAM: {} MB, Vulkan {}.{}.{}, driver: {}",
                 props.deviceName.data(), vk::to_string(props.deviceType),
                 LargestLocalHeapMiB(memory), (api >> 22) & 0x7F, (api >> 12) & 0x3FF, api & 0xFFF,
                 DriverText(gpu, props, d));
    }
}

} // namespace

void NoteParent(int argc, char** argv) {
    facts = LaunchFacts{};
    if (std::string parent = ReadComm(::getppid()); !parent.empty()) {
        facts.parent = std::move(parent);
    }
    facts.terminal = ::isatty(0) == 1 || ::isatty(1) == 1;
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        facts.options.emplace_back(argv[i]);
    }
}

const LaunchFacts& Facts() {
    return facts;
}

void LogLaunch() {
    if (!Logs(Common::Log::Class::Loader)) {
        return;
    }
    if (facts.terminal) {
        LOG_INFO(Loader, "Orvane: started from a terminal by {}", facts.parent);
    } else {
        LOG_INFO(Loader, "Orvane: started directly, not from a terminal, by {}", facts.parent);
    }
    std::string options;
    for (const std::string& option : facts.options) {
        if (!options.empty()) {
            options += ' ';
        }
        if (option.find(' ') != std::string::npos) {
            options += '"' + option + '"';
        } else {
            options += option;
        }
    }
    LOG_INFO(Loader, "Orvane: options: {}", facts.options.empty() ? "none" : options);
}

void LogStart() {
    LogLaunch();
    LOG_INFO(Config, "Orvane: settings Orvane: {}", Orvane::Settings::Describe());
    const auto settings = EmulatorSettingsImpl::GetInstance();
    for (const char* name : Groups) {
        if (!Logs(Common::Log::Class::Config)) {
            continue;
        }
        nlohmann::json group = settings->GetGroupJson(name);
        HideSecrets(group);
        LOG_INFO(Config, "Orvane: settings {}: {}", name,
                 group.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

void LogGpus() {
    namespace Glue = Frontend::RenderGlue;
    if (!Glue::StartVideo()) {
        LOG_INFO(Config, "GPU: none listed, no video: {}", Glue::LastError());
        return;
    }
    void* loader = Glue::LoadVulkanLoader();
    if (loader == nullptr) {
        LOG_INFO(Config, "GPU: none listed, no Vulkan loader: {}", Glue::LastError());
        Glue::StopVideo();
        return;
    }
    LogGpusOf(loader);
    Glue::UnloadVulkanLoader();
    Glue::StopVideo();
}

void LogGpusOf(void* get_instance_proc_addr) {
    vk::DispatchLoaderDynamic d;
    d.init(reinterpret_cast<PFN_vkGetInstanceProcAddr>(get_instance_proc_addr));
    if (d.vkCreateInstance == nullptr) {
        LOG_INFO(Config, "GPU: none listed, no Vulkan instance: {}",
                 vk::to_string(vk::Result::eErrorInitializationFailed));
        return;
    }
    const vk::ApplicationInfo application{"Orvane", 0, nullptr, 0, VK_API_VERSION_1_3};
    const vk::InstanceCreateInfo info{{}, &application};
    vk::Instance instance;
    const vk::Result made = vk::createInstance(&info, nullptr, &instance, d);
    if (made != vk::Result::eSuccess) {
        LOG_INFO(Config, "GPU: none listed, no Vulkan instance: {}", vk::to_string(made));
        return;
    }
    d.init(instance);
    LogDevices(instance, d);
    if (d.vkDestroyInstance != nullptr) {
        instance.destroy(nullptr, d);
    }
}

} // namespace Orvane::StartReport
