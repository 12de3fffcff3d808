// The compute queue records Videodec2 and Vdecsw share.
#pragma once

#include <cstdint>

namespace Libraries::Videodec {

struct ComputeConfigInfo {
    std::uint64_t thisSize;
    std::uint16_t pipeId;
    std::uint16_t queueId;
    std::uint8_t unused12;
    std::uint8_t reserved13;
    std::uint16_t reserved14;
};
static_assert(sizeof(ComputeConfigInfo) == 16);
struct ComputeMemoryInfo {
    std::uint64_t thisSize;
    std::uint64_t memorySize;
    void* memory;
};
static_assert(sizeof(ComputeMemoryInfo) == 24);

} // namespace Libraries::Videodec
