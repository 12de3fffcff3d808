// Arbitrary and mutated SPIR-V words through the entry-name and binding readers and the
// FidelityFX back end's check of bound names; whatever the words, each stays inside the module.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/qln_fsr3/bridge_passes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Fsr3 = Orvane::PortableFsr3;
    // The words in a buffer of their own size, so that a read past the end is caught.
    std::vector<std::uint32_t> words(size / 4);
    if (!words.empty()) {
        std::memcpy(words.data(), data, words.size() * 4);
        // Mostly modules with a header, so that the walk itself is reached.
        words[0] = 0x07230203;
    }
    char name[64];
    if (Fsr3::ReadEntryName(words.data(), words.size(), name) == 0 &&
        std::memchr(name, 0, sizeof(name)) == nullptr) {
        __builtin_trap();
    }
    static_cast<void>(Fsr3::HasLongBoundName(words.data(), words.size()));
    std::uint32_t count = 0;
    if (Fsr3::ReflectBindings(words.data(), words.size(), nullptr, &count) == 0) {
        std::vector<Fsr3::PassBinding> out(count);
        std::uint32_t capacity = count;
        if (Fsr3::ReflectBindings(words.data(), words.size(), out.data(), &capacity) != 0 ||
            capacity != count) {
            __builtin_trap();
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            if (out[i].kind > Fsr3::KindUniformBuffer || out[i].binding > 1023 ||
                (i > 0 && out[i].binding <= out[i - 1].binding) ||
                std::memchr(out[i].name, 0, sizeof(out[i].name)) == nullptr) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
