// The console's on-screen IME library (libSceIme): so far the parameter rules that depend on the
// SDK version the game was built with, the parameter record's reset and the panel's size.
#pragma once

#include <cstdint>

#include "core/libraries/ime/ime_common.h"

namespace Libraries::Ime {

// The game's compiled SDK version, read afresh each time; 0 when it cannot be read.
std::uint32_t GameSdkVersion();

// The option bits of OrbisImeParam that `version` allows, without the bit every version takes.
std::uint32_t ImeOptionBaseMask(std::uint32_t version);
bool ImeOptionAllowed(std::uint32_t version, std::uint32_t option);
std::uint64_t ImeLanguageMask(std::uint32_t version);
bool ImeUserIdAllowed(std::uint32_t version, std::int32_t user_id);

struct ImePositionLimit {
    float width;
    float height;
};
// Positions lie in [0, width) x [0, height).
ImePositionLimit ImePositionRange(std::uint32_t version, std::uint32_t option);
bool ImeExtendedOptionAllowed(std::uint32_t version, std::uint32_t ext_option);

// Exports.
void sceImeParamInit(OrbisImeParam* param);
std::int32_t sceImeGetPanelSize(const OrbisImeParam* param, std::uint32_t* width,
                                std::uint32_t* height);

} // namespace Libraries::Ime
