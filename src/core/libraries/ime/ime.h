// The console's on-screen IME library (libSceIme): the game opens a text-input panel over its
// picture and receives what the player does as events, delivered only inside sceImeUpdate on
// the calling thread. Also the parameter rules that depend on the SDK version the game was
// built with, the panel's size, and a USB-keyboard side that never finds a keyboard.
#pragma once

#include <cstdint>
#include <memory>

#include "core/libraries/ime/ime_common.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Common::Log {
enum class Class : std::uint8_t;
}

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

// Logs the colours of an extended parameter record, a line each, under the caller's log class.
void LogExtendedColors(Common::Log::Class log_class, const OrbisImeParamExtended& extended);

// Exports.
void sceImeParamInit(OrbisImeParam* param);
std::int32_t sceImeGetPanelSize(const OrbisImeParam* param, std::uint32_t* width,
                                std::uint32_t* height);
std::int32_t sceImeOpen(const OrbisImeParam* param, const OrbisImeParamExtended* extended);
std::int32_t sceImeClose();
std::int32_t sceImeUpdate(OrbisImeEventHandler handler);
std::int32_t sceImeSetText(const char16_t* text, std::uint32_t length);
std::int32_t sceImeSetCaret(const OrbisImeCaret* caret);
std::int32_t sceImeSetTextGeometry(std::uint32_t mode, const OrbisImeTextGeometry* geometry);
std::int32_t sceImeKeyboardOpen(std::int32_t user_id, const OrbisImeKeyboardParam* param);
std::int32_t sceImeKeyboardClose(std::int32_t user_id);
std::int32_t sceImeKeyboardGetResourceId(std::int32_t user_id,
                                         OrbisImeKeyboardResourceIdArray* ids);
std::int32_t sceImeKeyboardGetInfo(std::uint32_t resource_id, OrbisImeKeyboardInfo* info);
std::int32_t sceImeGetPanelPositionAndForm(const void* param);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

// For tests: closes everything, as in a fresh process.
void ResetForTests();
// For tests: whether the panel is on the overlay for an open IME.
bool PanelShownForTests();
class ImeState;
// For tests: the current text state (empty after a close).
std::shared_ptr<ImeState> CurrentStateForTests();

} // namespace Libraries::Ime
