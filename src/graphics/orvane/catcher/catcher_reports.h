// The crash catcher's start-up report and driver messages, with the Vulkan types they need:
// names of Vulkan values as Vulkan-Hpp spells them (with the newer names its headers lack), one
// GPU in one line, bytes as hexadecimal text, the messenger's callback and its end, and the host
// system's part of the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/orvane/vulkan.h"

namespace Orvane {

struct Device;

namespace Catcher {

// The name that the headers in use lack, for the few kinds the reports print; null otherwise.
const char* ExtraName(std::string_view kind, std::uint32_t value);

template <typename E>
struct NameKind {
    static constexpr std::string_view kind{};
};
template <>
struct NameKind<vk::DriverId> {
    static constexpr std::string_view kind{"DriverId"};
};
template <>
struct NameKind<vk::QueueFlagBits> {
    static constexpr std::string_view kind{"QueueFlagBits"};
};
template <>
struct NameKind<vk::MemoryHeapFlagBits> {
    static constexpr std::string_view kind{"MemoryHeapFlagBits"};
};
template <>
struct NameKind<vk::ImageUsageFlagBits> {
    static constexpr std::string_view kind{"ImageUsageFlagBits"};
};

// "DiscreteGpu"; a value no table knows reads "invalid ( 1d )".
template <typename E>
std::string Name(E value) {
    if (const char* extra = ExtraName(NameKind<E>::kind, static_cast<std::uint32_t>(value))) {
        return extra;
    }
    return vk::to_string(value);
}

// "{ Graphics | Compute }", "{}" without bits; each set bit by its own name.
template <typename Bits>
std::string FlagWord(std::uint32_t value) {
    if (value == 0) {
        return "{}";
    }
    std::string text;
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
        if ((value >> bit) & 1u) {
            text += ' ';
            text += Name(static_cast<Bits>(1u << bit));
            text += " |";
        }
    }
    text.back() = '}';
    return "{" + text;
}

// A Vulkan list: count, fill, and again while the answer is VK_INCOMPLETE. False on any other
// failure.
template <typename T, typename Call>
bool EnumerateAll(std::vector<T>& out, Call call) {
    for (;;) {
        std::uint32_t count = 0;
        VkResult result = call(&count, nullptr);
        if (result != VK_SUCCESS) {
            return false;
        }
        out.assign(count, T{});
        result = call(&count, out.data());
        if (result == VK_INCOMPLETE) {
            continue;
        }
        if (result != VK_SUCCESS) {
            return false;
        }
        out.resize(count);
        return true;
    }
}

// "{major}.{minor}.{patch}" of a packed Vulkan version; the variant is not printed.
std::string VersionText(std::uint32_t version);
std::string DescribeGpu(PFN_vkGetPhysicalDeviceProperties2 get_properties, VkPhysicalDevice gpu);
// Two lower-case digits per byte, in memory order.
std::string Hex(const void* bytes, std::size_t count);

VKAPI_ATTR VkBool32 VKAPI_CALL OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                         VkDebugUtilsMessageTypeFlagsEXT types,
                                         const VkDebugUtilsMessengerCallbackDataEXT* data,
                                         void* user);
// Every call of OnMessage in this run, logged or not.
std::uint32_t DriverMessages();
// Right before the device's instance is destroyed: a messenger left on it is a leaked child
// of the instance.
void EndDriverMessages(const Device& device);

void LogSystem();

} // namespace Catcher

namespace CatcherDetail {
// LogDevice's two facts for the rest of the catcher.
void KeepDevice(const Device& device);
void KeepLibrariesAtStart(std::vector<std::string> libraries);
// The message count back to 0, for tests in one process; the validation errors stay.
void ResetDriverMessages();
} // namespace CatcherDetail

} // namespace Orvane
