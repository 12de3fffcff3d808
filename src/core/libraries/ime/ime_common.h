// The records, enumerations, bit sets and status codes the game and the text-input libraries
// exchange, laid out byte for byte as the game's code has them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Libraries::Ime {

// The records keep these choices as raw 32-bit words, so a game can hand over a number that has no
// name here, and MaxImeType exists to be compared with it.
enum class OrbisImeType : std::uint32_t {
    Default = 0,
    BasicLatin = 1,
    Url = 2,
    Mail = 3,
    Number = 4,
};
// Must stay equal to the last enumerator above: with 4, a type word of 5 is out of range.
constexpr std::uint32_t MaxImeType = 4;

enum class OrbisImeEnterLabel : std::uint32_t {
    Default = 0,
    Send = 1,
    Search = 2,
    Go = 3,
};
constexpr std::uint32_t MaxImeEnterLabel = 3;

// Bits of OrbisImeParam::option.
namespace OrbisImeOption {
// Each option is a single bit and they combine by OR, so 0x41 asks for a multiline field at a
// fixed position.
constexpr std::uint32_t Multiline = 0x1;
constexpr std::uint32_t Password = 0x4;
constexpr std::uint32_t ExtKeyboard = 0x10;
constexpr std::uint32_t FixedPosition = 0x40;
constexpr std::uint32_t AlwaysAccepted = 0x200;
constexpr std::uint32_t LargeReserve = 0x1000;
constexpr std::uint32_t Over2k = 0x4000;
} // namespace OrbisImeOption

// Bits of OrbisImeParamExtended::option.
namespace OrbisImeExtOption {
constexpr std::uint32_t UseColors = 0x1;
constexpr std::uint32_t Priority = 0x2;
constexpr std::uint32_t PriorityShift = 0x4;
constexpr std::uint32_t Bit7 = 0x80;
constexpr std::uint32_t Bit14 = 0x4000;
} // namespace OrbisImeExtOption

// The numbers are part of the game's interface and are not consecutive: 3 has no name here, and
// PressClose must stay 4.
enum class OrbisImeEventId : std::uint32_t {
    Open = 0,
    UpdateText = 1,
    UpdateCaret = 2,
    PressClose = 4,
    PressEnter = 5,
};

// Direction words of UpdateCaret.
constexpr std::uint32_t CaretTowardsStart = 1;
constexpr std::uint32_t CaretTowardsEnd = 2;

struct OrbisImeColor {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
    std::uint8_t a;
};
static_assert(sizeof(OrbisImeColor) == 4);

// Guest functions, called as plain native functions on the game's thread.
using OrbisImeTextFilter = std::int32_t (*)(char16_t* out, std::uint32_t* out_length,
                                            const char16_t* source, std::uint32_t source_length);
// Declared ahead of its definition because the handler type below takes a pointer to it.
struct OrbisImeEvent;
using OrbisImeEventHandler = void (*)(void* arg, const OrbisImeEvent* event);
using OrbisImeExtKeyboardFilter = void*;

struct OrbisImeParam {
    std::int32_t user_id;
    std::uint32_t type;
    std::uint64_t supported_languages;
    std::uint32_t enter_label;
    std::uint32_t input_method;
    OrbisImeTextFilter filter;
    std::uint32_t option;
    std::uint32_t maxTextLength;
    char16_t* inputTextBuffer;
    float posx;
    float posy;
    std::uint32_t horizontal_alignment;
    std::uint32_t vertical_alignment;
    void* work;
    void* arg;
    OrbisImeEventHandler handler;
    std::uint8_t reserved[8];
};
// Traced: five words and the 64-bit language mask fill 24 bytes, so filter starts at 24. Three
// pointers, two words, two floats and two alignments later, arg and handler end at 88, and the 8
// reserved bytes make 96.
static_assert(sizeof(OrbisImeParam) == 96 && alignof(OrbisImeParam) == 8);
static_assert(offsetof(OrbisImeParam, filter) == 24 && offsetof(OrbisImeParam, work) == 64 &&
              offsetof(OrbisImeParam, reserved) == 88);

// The game's work area, cleared at open.
constexpr std::size_t ImeWorkSize = 0x5000;
constexpr std::uint32_t ImeMaxTextLength = 2048;

struct OrbisImeParamExtended {
    std::uint32_t option;
    OrbisImeColor color_base;
    OrbisImeColor color_line;
    OrbisImeColor color_text_field;
    OrbisImeColor color_preedit;
    OrbisImeColor color_button_default;
    OrbisImeColor color_button_function;
    OrbisImeColor color_button_symbol;
    OrbisImeColor color_text;
    OrbisImeColor color_special;
    std::uint32_t priority;
    const char* additional_dictionary_path;
    OrbisImeExtKeyboardFilter ext_keyboard_filter;
    std::uint32_t disable_device;
    std::uint32_t ext_keyboard_mode;
    std::uint8_t reserved[60];
};
static_assert(sizeof(OrbisImeParamExtended) == 136 && alignof(OrbisImeParamExtended) == 8);
// The option word and nine 4-byte colours take 40 bytes, which puts priority at 40. It ends at 44,
// and the compiler adds 4 bytes so that the path pointer starts at 48. The 60 reserved bytes end
// at 132 and are padded to 136.
static_assert(offsetof(OrbisImeParamExtended, priority) == 40 &&
              offsetof(OrbisImeParamExtended, additional_dictionary_path) == 48 &&
              offsetof(OrbisImeParamExtended, disable_device) == 64 &&
              offsetof(OrbisImeParamExtended, reserved) == 72);

struct OrbisImeKeyboardParam {
    std::uint32_t option;
    std::uint8_t reserved1[4];
    void* arg;
    OrbisImeEventHandler handler;
    std::uint8_t reserved2[8];
};
static_assert(sizeof(OrbisImeKeyboardParam) == 32);

struct OrbisImeRect {
    float x;
    float y;
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(OrbisImeRect) == 16);

struct OrbisImeTextAreaProperty {
    std::uint32_t mode;
    std::uint32_t index;
    std::int32_t length;
};
static_assert(sizeof(OrbisImeTextAreaProperty) == 12);

// An 8-byte pointer, two words and four 12-byte areas give 64 bytes. The text is only pointed to,
// so copying this record does not copy the characters.
struct OrbisImeEditText {
    char16_t* str;
    std::uint32_t caret_index;
    std::uint32_t area_num;
    OrbisImeTextAreaProperty text_area[4];
};
static_assert(sizeof(OrbisImeEditText) == 64);

struct OrbisImeEvent {
    OrbisImeEventId id;
    std::uint8_t padding[4];
    // The members share the same 64 bytes, so a handler must look at id before it reads one of
    // them. For UpdateCaret, caret_move holds one of the two direction words above.
    union {
        OrbisImeRect rect;
        OrbisImeEditText text;
        std::uint32_t caret_move;
        std::uint8_t bytes[64];
    } param;
};
static_assert(sizeof(OrbisImeEvent) == 72 && offsetof(OrbisImeEvent, param) == 8);

// Only the index matters; the 12 bytes before it exist to keep it at offset 12.
struct OrbisImeCaret {
    std::uint8_t unread[12];
    std::uint32_t index;
};
static_assert(offsetof(OrbisImeCaret, index) == 12);

struct OrbisImeTextGeometry {
    float x;
    float y;
};

struct OrbisImeKeyboardResourceIdArray {
    std::int32_t userId;
    std::uint32_t resourceId[5];
};
static_assert(sizeof(OrbisImeKeyboardResourceIdArray) == 24);

struct OrbisImeKeyboardInfo {
    std::uint8_t bytes[36];
};
static_assert(sizeof(OrbisImeKeyboardInfo) == 36);

// Status codes of the IME library.
namespace ImeError {
// Zero is success, and callers test a result with != 0. The list below is included inside this
// namespace, so its constants become members of ImeError, and it cannot include headers of its
// own.
constexpr std::int32_t Ok = 0;
#include "core/libraries/ime/ime_errors.inc"
} // namespace ImeError

} // namespace Libraries::Ime
