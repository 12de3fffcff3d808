// Until the FSR 4 Lite runtime is here, every FSR 4 context fails at its back end and no module
// passes the layout check, so the upscaler turns FSR 4 off with its usual lines.
#include "graphics/qln_fsr3/fsr4_bridge.h"

#include <cstdio>
#include <cstring>

namespace Orvane::PortableFsr3 {

namespace {

const char* ModelName(std::uint32_t index) {
    if (index == 4) {
        return "ultraperf";
    }
    if (index <= 3 || index == 5) {
        return "main";
    }
    return nullptr;
}

const char* SizeClass(std::uint32_t width, std::uint32_t height) {
    if (width < 1 || width > 7680 || height < 1 || height > 4320) {
        return nullptr;
    }
    if (width <= 1920 && height <= 1080) {
        return "1080";
    }
    if (width <= 3840 && height <= 2160) {
        return "2160";
    }
    return "4320";
}

} // namespace

Fsr4Result CreateFsr4(const Fsr4CreateInfo*, Fsr4Handle** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    return {.stage = 2, .backend_code = 1, .upscaler_code = 0};
}

Fsr4Result DispatchFsr4(Fsr4Handle*, const Fsr4DispatchInfo*) {
    return {.stage = 4, .backend_code = 1, .upscaler_code = 0};
}

std::int32_t ReleaseFsr4Frame(Fsr4Handle*, std::uint64_t) {
    return 1;
}

void DestroyFsr4(Fsr4Handle*) {}

bool Fsr4FileNames(std::uint32_t model_index, std::uint32_t output_width,
                   std::uint32_t output_height, Fsr4FileNameRecord* record) {
    const char* model = ModelName(model_index);
    const char* size_class = SizeClass(output_width, output_height);
    if (record == nullptr || model == nullptr || size_class == nullptr) {
        return false;
    }
    Fsr4FileNameRecord made{};
    std::memcpy(made.size_class, size_class, 5);
    for (std::uint32_t pass = 0; pass < Fsr4PassCount; ++pass) {
        const int n = std::snprintf(made.pass_file_names[pass], 96, "fsr4_lite_%s_%s_pass%u.spv",
                                    model, size_class, pass);
        if (n < 0 || n > 95) {
            return false;
        }
    }
    const int n =
        std::snprintf(made.initializer_file_name, 96, "fsr4_lite_%s%s_initializer.bin", model, "");
    if (n < 0 || n > 95) {
        return false;
    }
    *record = made;
    return true;
}

std::uint64_t Fsr4WorkBufferBytes(std::uint32_t output_width, std::uint32_t output_height) {
    const char* size_class = SizeClass(output_width, output_height);
    if (size_class == nullptr) {
        return 0;
    }
    if (size_class[0] == '1') {
        return 25'027'392;
    }
    return size_class[0] == '2' ? 99'820'992 : 398'707'392;
}

std::int32_t CheckFsr4Spirv(Fsr4Module, std::uint32_t) {
    return VK_ERROR_INVALID_SHADER_NV;
}

std::uint64_t Fsr4MemoryBytes(const Fsr4Handle*) {
    return 0;
}

} // namespace Orvane::PortableFsr3
