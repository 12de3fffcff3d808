// The draw marks' reading of a shader's SPIR-V: which push-constant members hold pointers into
// physical storage buffers, and where an array of records lies in the block each points at.
// Without Vulkan headers, so that a fuzz target takes it alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Orvane::Catcher::Marks {

struct PushPointer {
    std::uint32_t push_offset = 0;
    // Where the pointed-at block's array of records lies and how far apart they are; both 0
    // when the block has no array with a stride.
    std::uint32_t array_offset = 0;
    std::uint32_t array_stride = 0;

    bool operator==(const PushPointer&) const = default;
};

// None for code that is short, ends early, holds an instruction of no words or names an id
// beyond the module's bound.
std::vector<PushPointer> ReflectPushPointers(const std::uint32_t* code, std::size_t bytes);

} // namespace Orvane::Catcher::Marks
