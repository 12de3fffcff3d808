// Translation of the console GPU's texture descriptor fields to Vulkan's.
#pragma once

#include <cstdint>

namespace Vulkan::LiverpoolToVK {

// A component selector with no meaning (2, 3 or above 7): a caller's fault; ends the process.
[[noreturn]] void ComponentSwizzleInvalid(std::uint8_t selector);

} // namespace Vulkan::LiverpoolToVK
