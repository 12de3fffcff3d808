/*
 * Stops the process with a message that names the rejected selector's number.
 */
#include "graphics/renderer_vulkan/liverpool_to_vk.h"

#include "common/assert.h"

namespace Vulkan::LiverpoolToVK {

void ComponentSwizzleInvalid(std::uint8_t selector) {
    UNREACHABLE_MSG("Invalid component swizzle {}", selector);
}

} // namespace Vulkan::LiverpoolToVK
