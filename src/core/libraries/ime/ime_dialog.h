// The console's text-input dialog library (libSceImeDialog): one modal dialog at a time that
// edits the game's UTF-16 buffer in an overlay window. Here are the records the game exchanges
// with it, the parameter rules of each SDK version, the panel's size and place as the game is
// told them, the exports and their registration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/libraries/error_codes.h"
#include "core/libraries/ime/ime_common.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::ImeDialog {

using Ime::OrbisImeParamExtended;
using Ime::OrbisImeTextFilter;

enum class OrbisImeDialogStatus : std::uint32_t {
    None = 0,
    Running = 1,
    Finished = 2,
};

enum class OrbisImeDialogEndStatus : std::int32_t {
    Ok = 0,
    UserCanceled = 1,
    Aborted = 2,
};

struct OrbisImeDialogParam {
    std::int32_t user_id;
    std::uint32_t type;
    std::uint64_t supported_languages;
    std::uint32_t enter_label;
    std::uint32_t input_method;
    OrbisImeTextFilter filter;
    std::uint32_t option;
    std::uint32_t max_text_length;
    char16_t* input_text_buffer;
    float posx;
    float posy;
    std::uint32_t horizontal_alignment;
    std::uint32_t vertical_alignment;
    const char16_t* placeholder;
    const char16_t* title;
    std::uint8_t reserved[16];
};
static_assert(sizeof(OrbisImeDialogParam) == 96 && alignof(OrbisImeDialogParam) == 8);
static_assert(offsetof(OrbisImeDialogParam, filter) == 24 &&
              offsetof(OrbisImeDialogParam, option) == 32 &&
              offsetof(OrbisImeDialogParam, input_text_buffer) == 40 &&
              offsetof(OrbisImeDialogParam, posx) == 48 &&
              offsetof(OrbisImeDialogParam, horizontal_alignment) == 56 &&
              offsetof(OrbisImeDialogParam, placeholder) == 64 &&
              offsetof(OrbisImeDialogParam, title) == 72 &&
              offsetof(OrbisImeDialogParam, reserved) == 80);

struct OrbisImeDialogResult {
    std::uint32_t endstatus;
    std::uint8_t reserved[12];
};
static_assert(sizeof(OrbisImeDialogResult) == 16);

struct OrbisImeDialogPositionAndForm {
    std::uint32_t type;
    float posx;
    float posy;
    std::uint32_t horizontal_alignment;
    std::uint32_t vertical_alignment;
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(OrbisImeDialogPositionAndForm) == 28 &&
              offsetof(OrbisImeDialogPositionAndForm, width) == 20);

// Codes of this library beside the parameter codes it shares with the IME (Ime::ImeError).
namespace ImeDialogError {
#include "core/libraries/ime/ime_dialog_errors.inc"
} // namespace ImeDialogError

// Parameter rules. `version` is the game's compiled SDK version, 0 when unknown.
bool DialogUserIdAllowed(std::uint32_t version, std::int32_t user_id, bool legacy);
std::uint32_t DialogOptionMask(std::uint32_t version, bool legacy);
std::uint64_t DialogLanguageMask(std::uint32_t version, bool legacy);
bool IsValidExtendedOption(std::uint32_t version, std::uint32_t option);
// 0 or the code of the first rule the records break. Both records must be readable.
std::int32_t ValidateDialogParam(const OrbisImeDialogParam* param,
                                 const OrbisImeParamExtended* extended, bool legacy);

// The panel's size in panel units; strict refuses bad option and language bits, lenient masks
// them. Both records must be readable.
std::int32_t ComputeImeDialogPanelSize(const OrbisImeDialogParam* param, std::uint32_t* width,
                                       std::uint32_t* height, bool strict);
std::int32_t ComputeImeDialogPanelSizeExtended(const OrbisImeDialogParam* param,
                                               const OrbisImeParamExtended* extended,
                                               std::uint32_t* width, std::uint32_t* height,
                                               bool strict);
// A position as the dialog keeps it: in 3840 x 2160 units, inside the screen.
struct StoredPanelPosition {
    float x;
    float y;
};
StoredPanelPosition StorePanelPosition(float x, float y, bool over2k);

// Exports.
std::int32_t sceImeDialogAbort();
std::int32_t sceImeDialogForceClose();
std::int32_t sceImeDialogForTestFunction();
std::int32_t sceImeDialogGetCurrentStarState(std::uint32_t* star_state);
std::int32_t sceImeDialogGetPanelPositionAndForm(OrbisImeDialogPositionAndForm* out);
std::int32_t sceImeDialogGetPanelSize(const OrbisImeDialogParam* param, std::uint32_t* width,
                                      std::uint32_t* height);
std::int32_t sceImeDialogGetPanelSizeExtended(const OrbisImeDialogParam* param,
                                              const OrbisImeParamExtended* extended,
                                              std::uint32_t* width, std::uint32_t* height);
std::int32_t sceImeDialogGetResult(OrbisImeDialogResult* result);
OrbisImeDialogStatus sceImeDialogGetStatus();
std::int32_t sceImeDialogInit(const OrbisImeDialogParam* param,
                              const OrbisImeParamExtended* extended);
std::int32_t sceImeDialogInitInternal(const OrbisImeDialogParam* param,
                                      const OrbisImeParamExtended* extended);
std::int32_t sceImeDialogInitInternal2(const OrbisImeDialogParam* param,
                                       const OrbisImeParamExtended* extended, std::uint32_t flags);
std::int32_t sceImeDialogInitInternal3(const OrbisImeDialogParam* param,
                                       const OrbisImeParamExtended* extended, std::uint32_t flags,
                                       const void* unread, std::uint32_t resource_id);
std::int32_t sceImeDialogSetPanelPosition(std::int32_t posx, std::int32_t posy);
std::int32_t sceImeDialogTerm();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::ImeDialog
