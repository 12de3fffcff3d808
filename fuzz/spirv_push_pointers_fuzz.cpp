// Arbitrary words as a shader module for the draw marks' push-pointer reading. The words sit
// right before unmapped memory, so a read past the end faults; every pointer found lies in a
// push block and a module that is not whole gives none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "graphics/orvane/catcher/catcher_reflect.h"

namespace {

constexpr std::size_t MostBytes = 64 * 1024;

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > MostBytes) {
        return 0;
    }
    static std::uint8_t* const window = Fuzz::GuardedWindow(MostBytes);
    // The words end where the window ends.
    const std::size_t whole = size / 4 * 4;
    std::uint8_t* const at = window + MostBytes - whole;
    std::memcpy(at, data, whole);
    const auto* words = reinterpret_cast<const std::uint32_t*>(at);
    const auto found = Orvane::Catcher::Marks::ReflectPushPointers(words, whole);
    // A byte or three more than whole words are never read.
    Check(Orvane::Catcher::Marks::ReflectPushPointers(words, size) == found);
    if (whole < 24) {
        Check(found.empty());
    }
    return 0;
}
