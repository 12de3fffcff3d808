/*
 * Answers the game's text input calls: it checks the records passed in, keeps at most one open IME
 * and one open keyboard, and hands panel events to the game's handler. sceImeOpen copies and
 * checks the parameters, builds a shared state, attaches the single panel and queues an Open
 * event; sceImeUpdate later drains that queue on the calling thread. sceImeClose frees the
 * handler, detaches the panel and swaps in an empty state. Many of the limits depend on the SDK
 * version the game was built with, so the same record can pass for one game and fail for another.
 */
#include "core/libraries/ime/ime.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "common/logging/log.h"
#include "core/libraries/ime/ime_ui.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/libs.h"
#include "core/loader/symbols_resolver.h"
#include "core/memory.h"

namespace Libraries::Ime {

// A failed query gives 0, which selects the oldest rules in each version test of this file.
std::uint32_t GameSdkVersion() {
    std::uint32_t version = 0;
    if (Kernel::sceKernelGetCompiledSdkVersion(&version) != 0) {
        return 0;
    }
    return version;
}

// Tested from newest to oldest, so the first match wins, and each mask contains all bits of the
// older ones. Version 0x1700000 misses 0x1750000 but reaches 0x1500000 and gets 0x1FF.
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

// One bit outside both masks refuses the whole option word; an option of 0 passes on every
// version.
bool ImeOptionAllowed(std::uint32_t version, std::uint32_t option) {
    return (option & ~(ImeOptionBaseMask(version) | OrbisImeOption::AlwaysAccepted)) == 0;
}

// Masks only grow with the version: bit 25 is accepted from 0x2500000 on, while bits 21 to 23 are
// in none of them. The two newest reach past bit 31, hence the 64-bit result.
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

// Before 0x1500000 both -1 and 255 pass; from then on both are refused. A record fresh from
// sceImeParamInit holds -1, so newer games must fill in a user before opening.
bool ImeUserIdAllowed(std::uint32_t version, std::int32_t user_id) {
    if (version < 0x1500000) {
        return user_id >= -1;
    }
    return user_id >= 0 && user_id != 255;
}

// The limits are exclusive: CheckOpen accepts positions from 0 up to but not including them.
// Over2k doubles both, but has no effect here before 0x1500000.
ImePositionLimit ImePositionRange(std::uint32_t version, std::uint32_t option) {
    if (version >= 0x1500000 && (option & OrbisImeOption::Over2k) != 0) {
        return {3840.0f, 2160.0f};
    }
    return {1920.0f, 1080.0f};
}

// Bit14 is valid only together with Bit7, whatever the version. The masks then widen with the
// version: 0x200 is refused under 0x1DF, before 0x1560000, and passes under 0xFDF.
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
    // The one field whose default is not zero, so it has to be set after the clear.
    param->user_id = -1;
}

// Works from the type and option alone and needs no open IME. Both outputs are written only after
// all checks pass, so a refused call leaves them as they were.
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
    // Older games get the lower panel, 368 instead of 408. From 0x1700000 on the short height
    // equals the full one, so BasicLatin and password panels no longer differ from the default.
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
    // Applied last, to whichever size was chosen: a Number panel for a newer game goes from 370 x
    // 402 to 740 x 804.
    if ((param->option & OrbisImeOption::Over2k) != 0) {
        w *= 2;
        h *= 2;
    }
    *width = w;
    *height = h;
    return ImeError::Ok;
}

namespace {

// One open IME or one open keyboard.
struct ImeHandler {
    // Only one member is in use per handler: sceImeOpen fills ime and sceImeKeyboardOpen fills
    // keyboard. Readers know which from the global that holds the handler, so the two must not be
    // mixed up.
    union {
        OrbisImeKeyboardParam keyboard;
        OrbisImeParam ime;
    } m_param_main{};
    OrbisImeParamExtended m_extended{};
    bool m_is_ime = false;
};

// Non-null means open. The two are independent: the IME and the keyboard can be open together, and
// closing one leaves the other.
std::unique_ptr<ImeHandler> g_ime_handler;
std::unique_ptr<ImeHandler> g_keyboard_handler;
// Shared with the panel and with a drain in progress, so a close from the game's handler never
// frees the state being drained.
std::shared_ptr<ImeState> g_ime_state;
// One panel for the whole process: a layer is never freed while a started frame may draw it.
ImeUi& Panel() {
    static ImeUi panel;
    return panel;
}

bool Readable(const void* address, std::uint64_t size) {
    return address != nullptr && Core::GuestCanRead(address, size);
}

bool AllZero(const std::uint8_t* bytes, std::size_t size) {
    return std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
}

// Units of the game's text before its 0, at most `limit`.
std::uint32_t GameTextUnits(const char16_t* text, std::uint32_t limit) {
    // The limit is tested before the unit is read, so text without a terminator is not read past
    // it. "ab" followed by 0 gives 2 with a limit of 5, and 1 with a limit of 1.
    std::uint32_t units = 0;
    while (units < limit && text[units] != 0) {
        ++units;
    }
    return units;
}

// Surrogates are refused even in valid pairs, so each accepted character is exactly one UTF-16
// unit and unit counts equal character counts.
bool RefusedCharacter(char16_t unit, bool lines_allowed) {
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        return true;
    }
    return (unit == u'\n' || unit == u'\r') && !lines_allowed;
}

// The first failing test decides the error code, so the order is visible to the game when several
// fields are wrong. It works on the caller's copies of the records, reads the game's text and
// writes nothing. A null extended record just skips its block.
std::int32_t CheckOpen(const OrbisImeParam* param, const OrbisImeParamExtended* extended,
                       std::uint32_t v) {
    const OrbisImeParam& p = *param;
    if (!ImeUserIdAllowed(v, p.user_id)) {
        LOG_ERROR(Lib_Ime, "Invalid user_id: {}", p.user_id);
        return ImeError::InvalidUserId;
    }
    if (p.type > MaxImeType) {
        LOG_ERROR(Lib_Ime, "Invalid type: {}", p.type);
        return ImeError::InvalidType;
    }
    const std::uint64_t languages = ImeLanguageMask(v);
    if ((p.supported_languages & ~languages) != 0) {
        LOG_ERROR(Lib_Ime,
                  "Invalid supported_languages\nsupported_languages: {:064b}\nvalid_mask:     "
                  "     {:064b}",
                  p.supported_languages, languages);
        return ImeError::InvalidSupportedLanguages;
    }
    if (p.enter_label > MaxImeEnterLabel) {
        LOG_ERROR(Lib_Ime, "Invalid enter_label: {}", p.enter_label);
        return ImeError::InvalidEnterLabel;
    }
    if (p.input_method != 0) {
        LOG_ERROR(Lib_Ime, "Invalid input_method: {}", p.input_method);
        return ImeError::InvalidInputMethod;
    }
    if (!ImeOptionAllowed(v, p.option)) {
        LOG_ERROR(Lib_Ime, "option has invalid bits set (0x{:X}), mask=(0x{:X})", p.option,
                  ImeOptionBaseMask(v));
        return ImeError::InvalidOption;
    }
    const bool multiline = (p.option & OrbisImeOption::Multiline) != 0;
    const bool password = (p.option & OrbisImeOption::Password) != 0;
    if (multiline && password) {
        LOG_ERROR(Lib_Ime, "Invalid option combination: MULTILINE + PASSWORD");
        return ImeError::InvalidParam;
    }
    // Types 0 and 1 may be multiline; the password option below needs 1 or 4. Since the pair was
    // refused above, at most one of these two tests applies.
    if (multiline && p.type > 1) {
        LOG_ERROR(Lib_Ime, "MULTILINE requires type Default or BasicLatin, got {}", p.type);
        return ImeError::InvalidParam;
    }
    if (password && p.type != 1 && p.type != 4) {
        LOG_ERROR(Lib_Ime, "PASSWORD requires type BasicLatin or Number, got {}", p.type);
        return ImeError::InvalidParam;
    }
    // The sizes below are derived from this length, so it is bounded first. With 20, the mapping
    // check covers 21 units or 42 bytes, and the overlap check 51 units or 102 bytes.
    if (p.maxTextLength < 1 || p.maxTextLength > ImeMaxTextLength) {
        LOG_ERROR(Lib_Ime, "Invalid maxTextLength: {}", p.maxTextLength);
        return ImeError::InvalidMaxTextLength;
    }
    if (p.inputTextBuffer == nullptr) {
        LOG_ERROR(Lib_Ime, "Invalid inputTextBuffer: NULL");
        return ImeError::InvalidInputTextBuffer;
    }
    // The panel writes the whole declared buffer with its terminator.
    if (!Core::GuestCanWrite(p.inputTextBuffer, (p.maxTextLength + 1ull) * sizeof(char16_t))) {
        LOG_ERROR(Lib_Ime, "Invalid inputTextBuffer: not mapped");
        return ImeError::InvalidInputTextBuffer;
    }
    const ImePositionLimit range = ImePositionRange(v, p.option);
    // Written as a negated range test so that NaN is refused too: every comparison with NaN is
    // false, and a plain "less than 0 or too large" test would let it through.
    if (!(p.posx >= 0.0f && p.posx < range.width)) {
        LOG_ERROR(Lib_Ime, "Invalid posx: {}, range: 0.0 - {}", p.posx, range.width);
        return ImeError::InvalidPosX;
    }
    if (!(p.posy >= 0.0f && p.posy < range.height)) {
        LOG_ERROR(Lib_Ime, "Invalid posy: {}, range: 0.0 - {}", p.posy, range.height);
        return ImeError::InvalidPosY;
    }
    if (p.horizontal_alignment > 2) {
        LOG_ERROR(Lib_Ime, "Invalid horizontal_alignment: {}", p.horizontal_alignment);
        return ImeError::InvalidHorizontalAlignment;
    }
    if (p.vertical_alignment > 2) {
        LOG_ERROR(Lib_Ime, "Invalid vertical_alignment: {}", p.vertical_alignment);
        return ImeError::InvalidVerticalAlignment;
    }
    if (extended != nullptr) {
        const OrbisImeParamExtended& e = *extended;
        if (e.priority > 3) {
            LOG_ERROR(Lib_Ime, "Invalid extended->priority: {}", e.priority);
            return ImeError::InvalidExtended;
        }
        if (!ImeExtendedOptionAllowed(v, e.option)) {
            LOG_ERROR(Lib_Ime, "Invalid extended->option\noption: {:032b}\nsdk: 0x{:X}", e.option,
                      v);
            return ImeError::InvalidExtended;
        }
        // Only bits 0, 1 and 26 to 28 may be set.
        if ((e.ext_keyboard_mode & ~0x1C000003u) != 0) {
            LOG_ERROR(Lib_Ime, "Invalid extended->ext_keyboard_mode: 0x{:X}", e.ext_keyboard_mode);
            return ImeError::InvalidExtended;
        }
        if (!AllZero(e.reserved, sizeof(e.reserved))) {
            LOG_ERROR(Lib_Ime, "Invalid extended->reserved: not zeroed");
            return ImeError::InvalidExtended;
        }
        // Before 0x1560000 these three fields must be empty; from then on disable_device may use
        // its low three bits, 0 to 7.
        if (v < 0x1560000 && (e.ext_keyboard_filter != nullptr || e.ext_keyboard_mode != 0 ||
                              e.disable_device != 0)) {
            LOG_ERROR(Lib_Ime, "Invalid extended fields for SDK < 0x1560000");
            return ImeError::InvalidExtended;
        }
        if (v >= 0x1560000 && e.disable_device > 7) {
            LOG_ERROR(Lib_Ime, "Invalid extended->disable_device: {}", e.disable_device);
            return ImeError::InvalidExtended;
        }
    }
    if (p.work == nullptr) {
        LOG_ERROR(Lib_Ime, "Invalid work: NULL");
        return ImeError::InvalidWork;
    }
    // The low two address bits must be clear, so work has to start on a multiple of 4.
    if ((reinterpret_cast<std::uintptr_t>(p.work) & 3) != 0) {
        LOG_ERROR(Lib_Ime, "Invalid work alignment: {:p}", p.work);
        return ImeError::InvalidWork;
    }
    // The whole work area has to be writable because sceImeOpen clears it right after these
    // checks.
    if (!Core::GuestCanWrite(p.work, ImeWorkSize)) {
        LOG_ERROR(Lib_Ime, "Invalid work: not mapped");
        return ImeError::InvalidWork;
    }
    if (p.handler == nullptr) {
        LOG_ERROR(Lib_Ime, "Invalid handler: NULL");
        return ImeError::InvalidHandler;
    }
    if (!AllZero(p.reserved, sizeof(p.reserved))) {
        LOG_ERROR(Lib_Ime, "Invalid reserved: not zeroed");
        return ImeError::InvalidReservedValue;
    }
    // Overlap is judged on a longer stretch than the text itself: 31 extra units, or 121 with
    // LargeReserve. A work area placed closely behind the text can therefore be refused although
    // the text alone would not touch it.
    const std::uint64_t extent_units =
        p.maxTextLength + ((p.option & OrbisImeOption::LargeReserve) != 0 ? 121ull : 31ull);
    const auto text_start = reinterpret_cast<std::uint64_t>(p.inputTextBuffer);
    const std::uint64_t text_end = text_start + extent_units * sizeof(char16_t);
    const auto work_start = reinterpret_cast<std::uint64_t>(p.work);
    const std::uint64_t work_end = work_start + ImeWorkSize;
    // Both ranges exclude their end, so a work area that begins exactly where the text range ends
    // is accepted.
    if (text_start < work_end && work_start < text_end) {
        LOG_ERROR(Lib_Ime, "Invalid overlap between inputTextBuffer and work");
        return ImeError::InvalidParam;
    }
    // Before 0x1560000 line breaks in the initial text are refused even when the Multiline option
    // is set.
    const bool lines = multiline && v >= 0x1560000;
    // Only the text before its terminator is checked; leftovers behind it do not matter. The
    // buffer was found mapped above, so this scan stays inside it.
    const std::uint32_t units = GameTextUnits(p.inputTextBuffer, p.maxTextLength);
    for (std::uint32_t i = 0; i < units; ++i) {
        if (RefusedCharacter(p.inputTextBuffer[i], lines)) {
            LOG_ERROR(Lib_Ime, "Invalid initial inputTextBuffer content");
            return ImeError::InvalidText;
        }
    }
    return ImeError::Ok;
}

// Runs before CheckOpen, when the game's pointers are still unchecked, so it prints their
// addresses and must not read what they point to.
void LogParam(const OrbisImeParam& p, const OrbisImeParamExtended* e) {
    LOG_DEBUG(Lib_Ime, "param->user_id: {}", p.user_id);
    LOG_DEBUG(Lib_Ime, "param->type: {}", p.type);
    LOG_DEBUG(Lib_Ime, "param->supported_languages: {:064b}", p.supported_languages);
    LOG_DEBUG(Lib_Ime, "param->enter_label: {}", p.enter_label);
    LOG_DEBUG(Lib_Ime, "param->input_method: {}", p.input_method);
    LOG_DEBUG(Lib_Ime, "param->filter: {:p}", reinterpret_cast<const void*>(p.filter));
    LOG_DEBUG(Lib_Ime, "param->option: {:032b}", p.option);
    LOG_DEBUG(Lib_Ime, "param->maxTextLength: {}", p.maxTextLength);
    LOG_DEBUG(Lib_Ime, "param->inputTextBuffer: {:p}", static_cast<const void*>(p.inputTextBuffer));
    LOG_DEBUG(Lib_Ime, "param->posx: {}", p.posx);
    LOG_DEBUG(Lib_Ime, "param->posy: {}", p.posy);
    LOG_DEBUG(Lib_Ime, "param->horizontal_alignment: {}", p.horizontal_alignment);
    LOG_DEBUG(Lib_Ime, "param->vertical_alignment: {}", p.vertical_alignment);
    LOG_DEBUG(Lib_Ime, "param->work: {:p}", p.work);
    LOG_DEBUG(Lib_Ime, "param->arg: {:p}", p.arg);
    LOG_DEBUG(Lib_Ime, "  param->handler: 0x{:X}", reinterpret_cast<std::uintptr_t>(p.handler));
    if (e == nullptr) {
        LOG_DEBUG(Lib_Ime, "Not used extended: NULL");
        return;
    }
    LOG_DEBUG(Lib_Ime, "extended->option: {:032b}", e->option);
    LogExtendedColors(Common::Log::Class::Lib_Ime, *e);
    LOG_DEBUG(Lib_Ime, "extended->priority: {}", e->priority);
    LOG_DEBUG(Lib_Ime, "extended->additional_dictionary_path: {:p}",
              static_cast<const void*>(e->additional_dictionary_path));
    LOG_DEBUG(Lib_Ime, "extended->ext_keyboard_filter: {:p}", e->ext_keyboard_filter);
    LOG_DEBUG(Lib_Ime, "extended->disable_device: {:032b}", e->disable_device);
    LOG_DEBUG(Lib_Ime, "extended->ext_keyboard_mode: {}", e->ext_keyboard_mode);
}

// The events queued so far, each delivered once, on this thread, without the queue's lock: the
// panel keeps queueing while the game handles them, and a handler that waits for a frame does
// not stop the overlay. When the handler closes or reopens the IME, the rest of this drain is
// dropped with the old state, which lives until the drain ends.
void Drain(OrbisImeEventHandler handler, void* arg) {
    // This local reference keeps the state alive if the handler closes the IME during the loop.
    const std::shared_ptr<ImeState> state = g_ime_state;
    if (state == nullptr) {
        return;
    }
    // Each drain has its own list: a handler may drain again from inside.
    thread_local std::deque<std::vector<OrbisImeEvent>> lists;
    thread_local std::size_t depth = 0;
    // Lists are kept per thread and reused, one for each nesting level: the outer drain uses
    // lists[0], a drain started from its handler lists[1]. They sit in a deque because appending
    // to it leaves references to existing elements valid; in a vector, growth would invalidate the
    // outer drain's events reference.
    if (lists.size() <= depth) {
        lists.emplace_back();
    }
    std::vector<OrbisImeEvent>& events = lists[depth];
    state->TakeEvents(events);
    // Raised before the first handler call, otherwise a nested drain would overwrite the list
    // being walked here.
    ++depth;
    for (const OrbisImeEvent& event : events) {
        // Compared before each event, so nothing more is delivered once a close or reopen has
        // replaced the state.
        if (g_ime_state != state) {
            break;
        }
        handler(arg, &event);
    }
    --depth;
}

} // namespace

void LogExtendedColors(Common::Log::Class log_class, const OrbisImeParamExtended& extended) {
    using namespace Common::Log;
    // Leaves early so that the nine colours are not formatted when debug logging is off.
    if (!IsEnabled(log_class, Level::Debug)) {
        return;
    }
    // Taken outside the lambda, where __func__ would name the lambda's call operator instead of
    // this function.
    const char* const function = __func__;
    const auto color = [&](std::string_view name, const OrbisImeColor& c) {
        FmtLogMessage(log_class, Level::Debug, __FILE__, __LINE__, function,
                      "extended->{}: {{{},{},{},{}}}", name, c.r, c.g, c.b, c.a);
    };
    color("color_base", extended.color_base);
    color("color_line", extended.color_line);
    color("color_text_field", extended.color_text_field);
    color("color_preedit", extended.color_preedit);
    color("color_button_default", extended.color_button_default);
    color("color_button_function", extended.color_button_function);
    color("color_button_symbol", extended.color_button_symbol);
    color("color_text", extended.color_text);
    color("color_special", extended.color_special);
}

// Everything that can refuse the call comes before the first change, so a failed open leaves the
// game's memory and the globals as they were. An IME that is already open is reported before the
// parameters are looked at.
std::int32_t sceImeOpen(const OrbisImeParam* param, const OrbisImeParamExtended* extended) {
    LOG_INFO(Lib_Ime, "called");
    if (g_ime_handler != nullptr) {
        LOG_ERROR(Lib_Ime, "IME handler is already open");
        return ImeError::Busy;
    }
    if (!Readable(param, sizeof(*param))) {
        LOG_ERROR(Lib_Ime, "Invalid param: NULL");
        return ImeError::InvalidAddress;
    }
    // The game's records are read once: later changes to them do not reach the checks.
    const OrbisImeParam p = *param;
    // Stays zeroed when the game passes no extended record; has_extended, not the contents,
    // decides whether a pointer to it is handed on.
    OrbisImeParamExtended e{};
    const bool has_extended = extended != nullptr;
    if (has_extended) {
        if (!Readable(extended, sizeof(*extended))) {
            LOG_ERROR(Lib_Ime, "Invalid extended: not mapped");
            return ImeError::InvalidAddress;
        }
        e = *extended;
    }
    LogParam(p, has_extended ? &e : nullptr);
    const std::int32_t refused = CheckOpen(&p, has_extended ? &e : nullptr, GameSdkVersion());
    if (refused != ImeError::Ok) {
        return refused;
    }
    // Must stay after CheckOpen, which has shown that the area is mapped and does not overlap the
    // text; clearing it earlier could wipe the game's initial text.
    std::memset(p.work, 0, ImeWorkSize);

    auto handler = std::make_unique<ImeHandler>();
    LOG_DEBUG(Lib_Ime, "param->work: 0x{:X}", reinterpret_cast<std::uintptr_t>(p.work));
    LOG_DEBUG(Lib_Ime, "param->inputTextBuffer: 0x{:X}",
              reinterpret_cast<std::uintptr_t>(p.inputTextBuffer));
    // From here on the copies in the handler are used, not the game's records. The handler is on
    // the heap, so pointers to its members stay valid when ownership moves to g_ime_handler below.
    handler->m_param_main.ime = p;
    handler->m_extended = e;
    handler->m_is_ime = true;
    LOG_DEBUG(Lib_Ime, "m_param.ime.work: 0x{:X}",
              reinterpret_cast<std::uintptr_t>(handler->m_param_main.ime.work));
    LOG_DEBUG(Lib_Ime, "m_param.ime.inputTextBuffer: 0x{:X}",
              reinterpret_cast<std::uintptr_t>(handler->m_param_main.ime.inputTextBuffer));

    OrbisImeEvent open{};
    open.id = OrbisImeEventId::Open;
    // The result is not looked at because CheckOpen has already applied the same type and option
    // tests.
    sceImeGetPanelSize(&handler->m_param_main.ime, &open.param.rect.width, &open.param.rect.height);
    open.param.rect.x = p.posx;
    open.param.rect.y = p.posy;

    auto state = std::make_shared<ImeState>(&handler->m_param_main.ime,
                                            has_extended ? &handler->m_extended : nullptr);
    g_ime_state = state;
    Panel().Attach(state, &handler->m_param_main.ime,
                   has_extended ? &handler->m_extended : nullptr);
    LOG_DEBUG(Lib_Ime, "IME Event queued: Open rect x={}, y={}, w={}, h={}", open.param.rect.x,
              open.param.rect.y, open.param.rect.width, open.param.rect.height);
    // Only queued: the game's handler receives it during a later sceImeUpdate, not from inside
    // this call.
    state->QueueEvent(open);
    g_ime_handler = std::move(handler);
    LOG_DEBUG(Lib_Ime, "IME handler created successfully");
    return ImeError::Ok;
}

// May be called from the game's own event handler while Drain is running.
std::int32_t sceImeClose() {
    LOG_DEBUG(Lib_Ime, "called");
    if (g_ime_handler == nullptr) {
        LOG_ERROR(Lib_Ime, "No IME handler is open");
        return ImeError::NotOpened;
    }
    g_ime_handler.reset();
    Panel().Detach();
    // The changed pointer is what stops a drain in progress. Events still queued in the old state
    // are not delivered, and no event reports the close.
    g_ime_state = std::make_shared<ImeState>(nullptr, nullptr);
    LOG_DEBUG(Lib_Ime, "IME closed successfully");
    return ImeError::Ok;
}

// The game has to pass the same handler address it gave to sceImeOpen. With another one nothing is
// delivered, and the call still succeeds for games before 0x1500000 or while a keyboard is open.
std::int32_t sceImeUpdate(OrbisImeEventHandler handler) {
    if (g_ime_handler == nullptr && g_keyboard_handler == nullptr) {
        LOG_ERROR(Lib_Ime, "sceImeUpdate called with no active handler");
        return ImeError::NotOpened;
    }
    if (g_ime_handler != nullptr) {
        if (handler == g_ime_handler->m_param_main.ime.handler) {
            // Handler and arg go in by value, so the drain does not touch g_ime_handler again and
            // the game's handler may call sceImeClose.
            Drain(handler, g_ime_handler->m_param_main.ime.arg);
        } else if (GameSdkVersion() >= 0x1500000 && g_keyboard_handler == nullptr) {
            return ImeError::NotOpened;
        }
    }
    // The keyboard delivers nothing: no device is ever connected.
    return ImeError::Ok;
}

// The text ends at its first 0 or at the shortest limit: a length of 50 with a maxTextLength of 20
// looks at no more than 20 units. One refused character rejects the whole text and leaves the
// current one in place.
std::int32_t sceImeSetText(const char16_t* text, std::uint32_t length) {
    if (g_ime_handler == nullptr) {
        LOG_ERROR(Lib_Ime, "IME handler not opened");
        return ImeError::NotOpened;
    }
    if (text == nullptr) {
        LOG_ERROR(Lib_Ime, "Invalid text pointer: NULL");
        return ImeError::InvalidAddress;
    }
    const std::uint32_t v = GameSdkVersion();
    // From 0x1560000 on a length of 0 is valid and sets an empty text.
    if (length == 0 && v < 0x1560000) {
        return ImeError::InvalidParam;
    }
    const OrbisImeParam& p = g_ime_handler->m_param_main.ime;
    // Never more than the game said it passed, nor more than the IME holds.
    const std::uint32_t units = std::min(length, std::min(p.maxTextLength, ImeMaxTextLength));
    if (units > 0 && !Core::GuestCanRead(text, units * sizeof(char16_t))) {
        LOG_ERROR(Lib_Ime, "Invalid text pointer: not mapped");
        return ImeError::InvalidAddress;
    }
    const bool lines = v >= 0x1560000 && (p.option & OrbisImeOption::Multiline) != 0;
    const std::uint32_t count = GameTextUnits(text, units);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (RefusedCharacter(text[i], lines)) {
            return ImeError::InvalidText;
        }
    }
    if (g_ime_state != nullptr) {
        g_ime_state->SetText(text, count);
    }
    return ImeError::Ok;
}

// The index is measured against the text in the game's own buffer and may equal its length, which
// puts the caret behind the last character: for "abc", 0 to 3 pass and 4 is refused.
std::int32_t sceImeSetCaret(const OrbisImeCaret* caret) {
    if (g_ime_handler == nullptr) {
        return ImeError::NotOpened;
    }
    if (!Readable(caret, sizeof(*caret))) {
        // The same bad pointer gives a different error code to older games.
        return GameSdkVersion() >= 0x1500000 ? ImeError::InvalidAddress : ImeError::InvalidParam;
    }
    const OrbisImeParam& p = g_ime_handler->m_param_main.ime;
    const std::uint32_t length = GameTextUnits(p.inputTextBuffer, p.maxTextLength);
    const std::uint32_t index = caret->index;
    if (index > length) {
        return ImeError::InvalidParam;
    }
    if (g_ime_state != nullptr) {
        g_ime_state->SetCaret(static_cast<std::int32_t>(index));
    }
    return ImeError::Ok;
}

// Checks its arguments and keeps nothing, so the panel does not move. The limits stay at 1920 x
// 1080 even with Over2k, and NaN fails the negated range tests.
std::int32_t sceImeSetTextGeometry(std::uint32_t mode, const OrbisImeTextGeometry* geometry) {
    if (g_ime_handler == nullptr) {
        return ImeError::NotOpened;
    }
    if (!Readable(geometry, sizeof(*geometry))) {
        return ImeError::InvalidAddress;
    }
    if ((mode != 2 && mode != 3) || !(geometry->x >= 0.0f && geometry->x < 1920.0f) ||
        !(geometry->y >= 0.0f && geometry->y < 1080.0f)) {
        return ImeError::InvalidParam;
    }
    return ImeError::Ok;
}

// Unlike sceImeOpen, this reports Busy last: a bad record gets its own error even while a keyboard
// is open. Opening queues no event and shows no panel.
std::int32_t sceImeKeyboardOpen(std::int32_t user_id, const OrbisImeKeyboardParam* param) {
    LOG_INFO(Lib_Ime, "called");
    if (!Readable(param, sizeof(*param))) {
        LOG_ERROR(Lib_Ime, "Invalid param: NULL");
        return ImeError::InvalidAddress;
    }
    const OrbisImeKeyboardParam p = *param;
    if (p.handler == nullptr) {
        LOG_ERROR(Lib_Ime, "Invalid param->handler: NULL");
        return ImeError::InvalidHandler;
    }
    LOG_DEBUG(Lib_Ime, "  userId: {}", user_id);
    LOG_DEBUG(Lib_Ime, "  param->option: {:032b}", p.option);
    LOG_DEBUG(Lib_Ime, "  param->arg: {}", p.arg);
    LOG_DEBUG(Lib_Ime, "  param->handler: 0x{:X}", reinterpret_cast<std::uintptr_t>(p.handler));
    // The low six bits are the valid options, and unlike the IME's they do not depend on the SDK
    // version.
    if ((p.option & ~0x3Fu) != 0) {
        LOG_ERROR(Lib_Ime, "Invalid param->option\noption:    {:032b}\nvalidMask: {:032b}",
                  p.option, 0x3Fu);
        return ImeError::InvalidOption;
    }
    // Only -1 is refused here; ImeUserIdAllowed is not consulted, so 255 and other negative ids
    // pass.
    if (user_id == -1) {
        LOG_ERROR(Lib_Ime, "Invalid userId: {}", user_id);
        return ImeError::InvalidUserId;
    }
    if (!AllZero(p.reserved1, sizeof(p.reserved1))) {
        LOG_ERROR(Lib_Ime, "Invalid reserved1: not zeroed");
        return ImeError::InvalidReservedValue;
    }
    if (!AllZero(p.reserved2, sizeof(p.reserved2))) {
        LOG_ERROR(Lib_Ime, "Invalid reserved2: not zeroed");
        return ImeError::InvalidReservedValue;
    }
    if (g_keyboard_handler != nullptr) {
        LOG_ERROR(Lib_Ime, "Keyboard handler is already open");
        return ImeError::Busy;
    }
    auto handler = std::make_unique<ImeHandler>();
    handler->m_param_main.keyboard = p;
    g_keyboard_handler = std::move(handler);
    LOG_DEBUG(Lib_Ime, "Keyboard handler created successfully for user ID: {}", user_id);
    return ImeError::Ok;
}

// The id is not compared with the one given at open: any value except -1 closes the keyboard.
std::int32_t sceImeKeyboardClose(std::int32_t user_id) {
    LOG_INFO(Lib_Ime, "called");
    if (g_keyboard_handler == nullptr) {
        LOG_ERROR(Lib_Ime, "No keyboard handler is open");
        return ImeError::NotOpened;
    }
    if (user_id == -1) {
        LOG_ERROR(Lib_Ime, "Invalid userId: {}", user_id);
        return ImeError::InvalidUserId;
    }
    g_keyboard_handler.reset();
    LOG_DEBUG(Lib_Ime, "Keyboard handler closed successfully for user ID: {}", user_id);
    return ImeError::Ok;
}

std::int32_t sceImeKeyboardGetResourceId(std::int32_t user_id,
                                         OrbisImeKeyboardResourceIdArray* ids) {
    LOG_INFO(Lib_Ime, "(partial) called");
    if (ids == nullptr || !Core::GuestCanWrite(ids, sizeof(*ids))) {
        LOG_ERROR(Lib_Ime, "Invalid resourceIdArray: NULL");
        return ImeError::InvalidAddress;
    }
    if (user_id == -1) {
        LOG_ERROR(Lib_Ime, "Invalid userId: {}", user_id);
        return ImeError::InvalidUserId;
    }
    // Filled in before the open check, so the caller finds its user id and a zeroed list even when
    // the answer is NotOpened or NoDevice. This call has no path that returns Ok.
    ids->userId = user_id;
    std::fill(std::begin(ids->resourceId), std::end(ids->resourceId), 0u);
    if (g_keyboard_handler == nullptr) {
        LOG_ERROR(Lib_Ime, "Keyboard handler not opened");
        return ImeError::NotOpened;
    }
    LOG_DEBUG(Lib_Ime, "No USB keyboard connected (simulated)");
    return ImeError::NoDevice;
}

// Succeeds whatever it is given; a writable record comes back all zero.
std::int32_t sceImeKeyboardGetInfo(std::uint32_t, OrbisImeKeyboardInfo* info) {
    if (info != nullptr && Core::GuestCanWrite(info, sizeof(*info))) {
        std::memset(info, 0, sizeof(*info));
    }
    LOG_ERROR(Lib_Ime, "(STUBBED) called");
    return ImeError::Ok;
}

std::int32_t sceImeGetPanelPositionAndForm(const void* first) {
    if (first == nullptr) {
        return ImeError::Ok;
    }
    LOG_ERROR(Lib_Ime, "(STUBBED) called");
    return ImeError::Ok;
}

// Unlike sceImeClose, this works with nothing open and leaves the state null instead of empty, so
// each test starts as the process does.
void ResetForTests() {
    g_keyboard_handler.reset();
    g_ime_handler.reset();
    Panel().Detach();
    g_ime_state.reset();
}

bool PanelShownForTests() {
    return Panel().Attached();
}

// The returned reference keeps the state alive across a later close; it is null before the first
// open and after a reset.
std::shared_ptr<ImeState> CurrentStateForTests() {
    return g_ime_state;
}

namespace {

// These names are local to this file, so the table in RegisterLib is the only way to reach them.
LIB_STUB(Lib_Ime, FinalizeImeModule)
LIB_STUB(Lib_Ime, InitializeImeModule)
LIB_STUB(Lib_Ime, sceImeCheckFilterText)
LIB_STUB(Lib_Ime, sceImeCheckRemoteEventParam)
LIB_STUB(Lib_Ime, sceImeCheckUpdateTextInfo)
LIB_STUB(Lib_Ime, sceImeConfigGet)
LIB_STUB(Lib_Ime, sceImeConfigSet)
LIB_STUB(Lib_Ime, sceImeConfirmCandidate)
LIB_STUB(Lib_Ime, sceImeDicAddWord)
LIB_STUB(Lib_Ime, sceImeDicDeleteLearnDics)
LIB_STUB(Lib_Ime, sceImeDicDeleteUserDics)
LIB_STUB(Lib_Ime, sceImeDicDeleteWord)
LIB_STUB(Lib_Ime, sceImeDicGetWords)
LIB_STUB(Lib_Ime, sceImeDicReplaceWord)
LIB_STUB(Lib_Ime, sceImeDisableController)
LIB_STUB(Lib_Ime, sceImeFilterText)
LIB_STUB(Lib_Ime, sceImeForTestFunction)
LIB_STUB(Lib_Ime, sceImeKeyboardOpenInternal)
LIB_STUB(Lib_Ime, sceImeKeyboardSetMode)
LIB_STUB(Lib_Ime, sceImeKeyboardUpdate)
LIB_STUB(Lib_Ime, sceImeOpenInternal)
LIB_STUB(Lib_Ime, sceImeSetCandidateIndex)
LIB_STUB(Lib_Ime, sceImeVshClearPreedit)
LIB_STUB(Lib_Ime, sceImeVshClose)
LIB_STUB(Lib_Ime, sceImeVshConfirmPreedit)
LIB_STUB(Lib_Ime, sceImeVshDisableController)
LIB_STUB(Lib_Ime, sceImeVshGetPanelPositionAndForm)
LIB_STUB(Lib_Ime, sceImeVshInformConfirmdString)
LIB_STUB(Lib_Ime, sceImeVshInformConfirmdString2)
LIB_STUB(Lib_Ime, sceImeVshOpen)
LIB_STUB(Lib_Ime, sceImeVshSendTextInfo)
LIB_STUB(Lib_Ime, sceImeVshSetCaretGeometry)
LIB_STUB(Lib_Ime, sceImeVshSetCaretIndexInPreedit)
LIB_STUB(Lib_Ime, sceImeVshSetPanelPosition)
LIB_STUB(Lib_Ime, sceImeVshSetParam)
LIB_STUB(Lib_Ime, sceImeVshSetPreeditGeometry)
LIB_STUB(Lib_Ime, sceImeVshSetSelectGeometry)
LIB_STUB(Lib_Ime, sceImeVshSetSelectionText)
LIB_STUB(Lib_Ime, sceImeVshUpdate)
LIB_STUB(Lib_Ime, sceImeVshUpdateContext)
LIB_STUB(Lib_Ime, sceImeVshUpdateContext2)

} // namespace

// Each entry ties an export key to the function that answers it. Nothing here checks that the two
// belong together, so a key must move with its function when the table is edited.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceIme"};
    add("mN+ZoSN-8hQ", FinalizeImeModule);
    add("uTW+63goeJs", InitializeImeModule);
    add("Lf3DeGWC6xg", sceImeCheckFilterText);
    add("zHuMUGb-AQI", sceImeCheckRemoteEventParam);
    add("OTb0Mg+1i1k", sceImeCheckUpdateTextInfo);
    add("TmVP8LzcFcY", sceImeClose);
    add("Ho5NVQzpKHo", sceImeConfigGet);
    add("P5dPeiLwm-M", sceImeConfigSet);
    add("tKLmVIUkpyM", sceImeConfirmCandidate);
    add("NYDsL9a0oEo", sceImeDicAddWord);
    add("l01GKoyiQrY", sceImeDicDeleteLearnDics);
    add("E2OcGgi-FPY", sceImeDicDeleteUserDics);
    add("JAiMBkOTYKI", sceImeDicDeleteWord);
    add("JoPdCUXOzMU", sceImeDicGetWords);
    add("FuEl46uHDyo", sceImeDicReplaceWord);
    add("E+f1n8e8DAw", sceImeDisableController);
    add("evjOsE18yuI", sceImeFilterText);
    add("wVkehxutK-U", sceImeForTestFunction);
    add("T6FYjZXG93o", sceImeGetPanelPositionAndForm);
    add("ziPDcIjO0Vk", sceImeGetPanelSize);
    add("PMVehSlfZ94", sceImeKeyboardClose);
    add("VkqLPArfFdc", sceImeKeyboardGetInfo);
    add("dKadqZFgKKQ", sceImeKeyboardGetResourceId);
    add("eaFXjfJv3xs", sceImeKeyboardOpen);
    add("oYkJlMK51SA", sceImeKeyboardOpenInternal);
    add("ua+13Hk9kKs", sceImeKeyboardSetMode);
    add("3Hx2Uw9xnv8", sceImeKeyboardUpdate);
    add("RPydv-Jr1bc", sceImeOpen);
    add("16UI54cWRQk", sceImeOpenInternal);
    add("WmYDzdC4EHI", sceImeParamInit);
    add("TQaogSaqkEk", sceImeSetCandidateIndex);
    add("WLxUN2WMim8", sceImeSetCaret);
    add("ieCNrVrzKd4", sceImeSetText);
    add("TXYHFRuL8UY", sceImeSetTextGeometry);
    add("-4GCfYdNF1s", sceImeUpdate);
    add("oOwl47ouxoM", sceImeVshClearPreedit);
    add("gtoTsGM9vEY", sceImeVshClose);
    add("wTKF4mUlSew", sceImeVshConfirmPreedit);
    add("rM-1hkuOhh0", sceImeVshDisableController);
    add("42xMaQ+GLeQ", sceImeVshGetPanelPositionAndForm);
    add("ZmmV6iukhyo", sceImeVshInformConfirmdString);
    add("EQBusz6Uhp8", sceImeVshInformConfirmdString2);
    add("LBicRa-hj3A", sceImeVshOpen);
    add("-IAOwd2nO7g", sceImeVshSendTextInfo);
    add("qDagOjvJdNk", sceImeVshSetCaretGeometry);
    add("tNOlmxee-Nk", sceImeVshSetCaretIndexInPreedit);
    add("rASXozKkQ9g", sceImeVshSetPanelPosition);
    add("idvMaIu5H+k", sceImeVshSetParam);
    add("ga5GOgThbjo", sceImeVshSetPreeditGeometry);
    add("RuSca8rS6yA", sceImeVshSetSelectGeometry);
    add("J7COZrgSFRA", sceImeVshSetSelectionText);
    add("WqAayyok5p0", sceImeVshUpdate);
    add("O7Fdd+Oc-qQ", sceImeVshUpdateContext);
    add("fwcPR7+7Rks", sceImeVshUpdateContext2);
}

} // namespace Libraries::Ime
