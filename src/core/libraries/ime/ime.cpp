#include "core/libraries/ime/ime.h"

#include <cstring>

#include "common/logging/log.h"
#include "core/libraries/kernel/process.h"
#include "core/memory.h"

namespace Libraries::Ime {

std::uint32_t GameSdkVersion() {
    std::uint32_t version = 0;
    if (Kernel::sceKernelGetCompiledSdkVersion(&version) != 0) {
        return 0;
    }
    return version;
}

std::uint32_t ImeOptionBaseMask(std::uint32_t version) {
    if (version >= 0x4000000) {
        return 0x79FF;
    }
    if (version >= 0x3500000) {
        return 0x39FF;
    }
    if (version >= 0x3000000) {
        return 0x19FF;
    }
    if (version >= 0x1750000) {
        return 0x9FF;
    }
    if (version >= 0x1500000) {
        return 0x1FF;
    }
    return 0xFF;
}

bool ImeOptionAllowed(std::uint32_t version, std::uint32_t option) {
    return (option & ~(ImeOptionBaseMask(version) | OrbisImeOption::AlwaysAccepted)) == 0;
}

std::uint64_t ImeLanguageMask(std::uint32_t version) {
    if (version >= 0x10000000) {
        return 0x3FF1FFFFFull;
    }
    if (version >= 0x5000000) {
        return 0x1FF1FFFFFull;
    }
    if (version >= 0x2500000) {
        return 0x31FFFFF;
    }
    if (version >= 0x2000000) {
        return 0x11FFFFF;
    }
    return 0x1FFFFF;
}

bool ImeUserIdAllowed(std::uint32_t version, std::int32_t user_id) {
    if (version < 0x1500000) {
        return user_id >= -1;
    }
    return user_id >= 0 && user_id != 255;
}

ImePositionLimit ImePositionRange(std::uint32_t version, std::uint32_t option) {
    if (version >= 0x1500000 && (option & OrbisImeOption::Over2k) != 0) {
        return {3840.0f, 2160.0f};
    }
    return {1920.0f, 1080.0f};
}

bool ImeExtendedOptionAllowed(std::uint32_t version, std::uint32_t ext_option) {
    if ((ext_option & OrbisImeExtOption::Bit14) != 0 &&
        (ext_option & OrbisImeExtOption::Bit7) == 0) {
        return false;
    }
    const std::uint32_t mask = version >= 0x6000000 ? 0x4FDF : version >= 0x1560000 ? 0xFDF : 0x1DF;
    return (ext_option & ~mask) == 0;
}

void sceImeParamInit(OrbisImeParam* param) {
    LOG_INFO(Lib_Ime, "called");
    // An unmapped record is left alone like a null one rather than ending the program.
    if (param == nullptr || !Core::GuestCanWrite(param, sizeof(*param))) {
        return;
    }
    std::memset(param, 0, sizeof(*param));
    param->user_id = -1;
}

std::int32_t sceImeGetPanelSize(const OrbisImeParam* param, std::uint32_t* width,
                                std::uint32_t* height) {
    if (param == nullptr || width == nullptr || height == nullptr ||
        !Core::GuestCanRead(param, sizeof(*param)) || !Core::GuestCanWrite(width, sizeof(*width)) ||
        !Core::GuestCanWrite(height, sizeof(*height))) {
        return ImeError::InvalidAddress;
    }
    if (param->type > MaxImeType) {
        return ImeError::InvalidType;
    }
    if (!ImeOptionAllowed(GameSdkVersion(), param->option)) {
        return ImeError::InvalidOption;
    }
    const bool newer = GameSdkVersion() >= 0x1700000;
    const std::uint32_t short_height = newer ? 408 : 368;
    std::uint32_t w = 793;
    std::uint32_t h = 408;
    switch (static_cast<OrbisImeType>(param->type)) {
    case OrbisImeType::BasicLatin:
        h = short_height;
        break;
    case OrbisImeType::Number:
        w = 370;
        h = newer ? 402 : 368;
        break;
    default:
        if ((param->option & OrbisImeOption::Password) != 0) {
            h = short_height;
        }
        break;
    }
    if ((param->option & OrbisImeOption::Over2k) != 0) {
        w *= 2;
        h *= 2;
    }
    *width = w;
    *height = h;
    return ImeError::Ok;
}

} // namespace Libraries::Ime
