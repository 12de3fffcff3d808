// Arbitrary bytes as each of the bridge's descriptions, through every check. A check reads only
// the record it is given, so a short input is a record whose tail is zero.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "graphics/qln_fsr3/portable_fsr3.h"

namespace {

template <typename T>
T Take(const std::uint8_t* data, std::size_t size, std::size_t& at) {
    T record{};
    const std::size_t n = std::min(sizeof(T), size - std::min(at, size));
    std::memcpy(&record, data + std::min(at, size), n);
    at += sizeof(T);
    return record;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Fsr3 = Orvane::PortableFsr3;
    std::size_t at = 0;
    const auto upscaler = Take<Fsr3::UpscalerContextDesc>(data, size, at);
    const auto interpolation = Take<Fsr3::InterpolationContextDesc>(data, size, at);
    const std::size_t tail = at;
    const auto upscale = Take<Fsr3::UpscaleDispatchDesc>(data, size, at);
    at = tail;
    const auto prepare = Take<Fsr3::InterpolationPrepareDesc>(data, size, at);
    at = tail;
    const auto dispatch = Take<Fsr3::InterpolationDispatchDesc>(data, size, at);

    std::uint64_t flags = Fsr3::CheckUpscalerContext(&upscaler);
    flags |= Fsr3::CheckInterpolationContext(&interpolation);
    flags |= Fsr3::CheckUpscalerDispatch(&upscaler, &upscale);
    flags |= Fsr3::CheckInterpolationPrepare(&interpolation, &prepare);
    flags |= Fsr3::CheckInterpolationDispatch(&interpolation, &dispatch);
    // Only the named flags are ever reported.
    if ((flags & ~std::uint64_t{0x7FFF}) != 0) {
        __builtin_trap();
    }
    for (std::uint64_t bit = 1; bit <= 0x4000; bit <<= 1) {
        if (std::strcmp(Fsr3::ValidationFlagName(bit), "unknown") == 0) {
            __builtin_trap();
        }
    }
    return 0;
}
