// The bridge's compute passes: what a SPIR-V module binds, read from its own words, and the
// pipeline and descriptor set made from that. Results are the bridge's result codes
// (portable_fsr3.h).
#pragma once

#include <cstdint>

#include "graphics/qln_fsr3/portable_fsr3.h"

namespace Orvane::PortableFsr3 {

enum BindingKind : std::uint32_t {
    KindSampledImage = 0,
    KindStorageImage = 1,
    KindReadBuffer = 2,
    // A storage buffer whose variable name begins "rw_".
    KindReadWriteBuffer = 3,
    KindSampler = 4,
    KindUniformBuffer = 5,
};

struct PassBinding {
    std::uint32_t binding;
    std::uint32_t kind;
    char name[64];
};
static_assert(sizeof(PassBinding) == 72);

inline constexpr std::uint32_t MaxBoundId = 1u << 20;
inline constexpr std::uint32_t MaxBindingNumber = 1023;

// The name of the module's one GLCompute entry point.
std::int32_t ReadEntryName(const std::uint32_t* words, std::uint64_t word_count, char name[64]);

// The module's bindings, sorted by number. `count` holds the capacity of `out` going in (unused
// when `out` is null) and the number of bindings coming out.
std::int32_t ReflectBindings(const std::uint32_t* words, std::uint64_t word_count, PassBinding* out,
                             std::uint32_t* count);

} // namespace Orvane::PortableFsr3
