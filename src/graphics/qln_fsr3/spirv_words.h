// The SPIR-V numbers that the module readers of the renderer and the bridge look for, as the
// SPIR-V specification numbers them: the header, and the opcodes, decorations, storage classes
// and execution model of the instructions they read.
#pragma once

#include <cstdint>

namespace Orvane::Spirv {

constexpr std::uint32_t Magic = 0x07230203;
// Magic, version, generator, id bound and schema come before the first instruction.
constexpr std::uint64_t HeaderWords = 5;

// Whether `count` words hold a module header and more.
inline bool HasHeader(const std::uint32_t* words, std::uint64_t count) {
    return count > HeaderWords && words[0] == Magic;
}

constexpr std::uint32_t OpName = 5;
constexpr std::uint32_t OpExtension = 10;
constexpr std::uint32_t OpEntryPoint = 15;
constexpr std::uint32_t OpCapability = 17;
constexpr std::uint32_t OpTypeImage = 25;
constexpr std::uint32_t OpTypeSampler = 26;
constexpr std::uint32_t OpTypeSampledImage = 27;
constexpr std::uint32_t OpTypeArray = 28;
constexpr std::uint32_t OpTypeRuntimeArray = 29;
constexpr std::uint32_t OpTypeStruct = 30;
constexpr std::uint32_t OpTypePointer = 32;
constexpr std::uint32_t OpVariable = 59;
constexpr std::uint32_t OpDecorate = 71;
constexpr std::uint32_t OpMemberDecorate = 72;

constexpr std::uint32_t DecorationBufferBlock = 3;
constexpr std::uint32_t DecorationArrayStride = 6;
constexpr std::uint32_t DecorationBinding = 33;
constexpr std::uint32_t DecorationDescriptorSet = 34;
constexpr std::uint32_t DecorationOffset = 35;

constexpr std::uint32_t StorageUniformConstant = 0;
constexpr std::uint32_t StorageUniform = 2;
constexpr std::uint32_t StoragePushConstant = 9;
constexpr std::uint32_t StorageBuffer = 12;
constexpr std::uint32_t StoragePhysicalBuffer = 5349;

constexpr std::uint32_t GLCompute = 5;

} // namespace Orvane::Spirv
