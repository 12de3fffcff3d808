// Arbitrary bytes as an FSR 4 pass module, walked and then checked against a device record made
// of the input's first bytes, so every need is met or missed somewhere in the corpus.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/orvane/upscalers/upscaler_fsr4.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace Upscaler = Orvane::Upscaler;
    Upscaler::Fsr4DeviceRecord device;
    const std::size_t head = std::min(size, device.features.size() + 4);
    std::memcpy(device.features.data(), data, std::min(head, device.features.size()));
    if (head > device.features.size()) {
        std::memcpy(&device.subgroup_operations, data + device.features.size(),
                    head - device.features.size());
    }
    // The module keeps the tail's whole words only, as the file check does with a file's.
    std::vector<std::uint32_t> words((size - head) / 4);
    if (!words.empty()) {
        std::memcpy(words.data(), data + head, words.size() * 4);
    }
    const std::optional<Upscaler::Fsr4Module> module = Upscaler::WalkFsr4Module(words);
    if (module) {
        static_cast<void>(Upscaler::Fsr4Needs(*module, device));
        for (const std::uint32_t capability : module->capabilities) {
            static_cast<void>(Upscaler::SpirvCapabilityInfo(capability));
        }
    }
    return 0;
}
