/*
 * Answers the game's keyboard queries from the host's key state and keeps key events away from the
 * window's other input handling. Both paths ask the same setting first: a read reports held keys,
 * and an event is claimed, just while that setting is on. No state is kept between calls, so a
 * read depends on the fixed handle and not on an earlier open. The remaining exports are logging
 * stubs, registered next to the working calls under two library names of one module.
 */
#include "core/libraries/keyboard/keyboard.h"

#include <cstddef>
#include <span>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/libs.h"
#include "sdl_window/input_glue.h"

namespace Libraries::Keyboard {

// The game reads this record by byte offset, so a shifted field must fail the build.
static_assert(offsetof(OrbisKeyboardData, length) == 20);
static_assert(offsetof(OrbisKeyboardData, key_codes) == 32);

namespace {

namespace Glue = Frontend::InputGlue;

constexpr int LibraryVersion = 1;
constexpr const char* ModuleName = "libSceKeyboard";

// Looked up on every call, so a changed setting counts from the next read or event.
bool KeyboardAsKeyboard() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->input.use_keyboard_as_keyboard.Get(settings->config_mode);
}

} // namespace

// With bytes 4 and 7 of the state nonzero, key_codes starts with 4, 7 and length is 2. Entries
// from length onwards keep whatever the caller's record held before.
void FillKeyCodes(std::span<const std::uint8_t> state, OrbisKeyboardData& data) {
    std::uint32_t written = 0;
    for (std::size_t scancode = 0; scancode < state.size() && written < MaxKeyCodes; ++scancode) {
        if (state[scancode] != 0) {
            data.key_codes[written++] = static_cast<std::uint16_t>(scancode);
        }
    }
    data.length = written;
}

std::int32_t sceKeyboardOpen() {
    LOG_ERROR(Lib_Keyboard, "(STUBBED) called");
    return KeyboardHandle;
}

std::int32_t sceKeyboardReadState(std::int32_t handle, OrbisKeyboardData* data) {
    LOG_DEBUG(Lib_Keyboard, "(DUMMY) called");
    // The handle is checked before the pointer: a wrong handle with a null record is an error, a
    // right handle with a null record succeeds and writes nothing.
    if (handle != KeyboardHandle) {
        return ORBIS_KEYBOARD_ERROR_INVALID_HANDLE;
    }
    if (data == nullptr) {
        return ORBIS_OK;
    }
    if (KeyboardAsKeyboard()) {
        FillKeyCodes(Glue::GetKeyboardState(), *data);
    } else {
        // A zero length alone says that no key is held; key_codes is left as it was.
        data->length = 0;
    }
    return ORBIS_OK;
}

bool ClaimsSDLEvent(const SDL_Event& event) {
    if (!KeyboardAsKeyboard()) {
        return false;
    }
    // Releases are claimed as well as presses, so both halves of a keystroke take the same way.
    const std::uint32_t type = Glue::Decode(event).type;
    return type == Glue::EventKeyDown || type == Glue::EventKeyUp;
}

namespace Stubs {
#define KEYBOARD_STUB(name) static LIB_STUB(Lib_Keyboard, name)
KEYBOARD_STUB(sceKeyboardClose)
KEYBOARD_STUB(sceKeyboardConnectPort)
KEYBOARD_STUB(sceKeyboardDebugGetDeviceId)
KEYBOARD_STUB(sceKeyboardDeviceOpen)
KEYBOARD_STUB(sceKeyboardDisconnectDevice)
KEYBOARD_STUB(sceKeyboardDisconnectPort)
KEYBOARD_STUB(sceKeyboardGetConnection)
KEYBOARD_STUB(sceKeyboardGetDeviceInfo)
KEYBOARD_STUB(sceKeyboardGetKey2Char)
KEYBOARD_STUB(sceKeyboardInit)
KEYBOARD_STUB(sceKeyboardMbusInit)
KEYBOARD_STUB(sceKeyboardRead)
KEYBOARD_STUB(sceKeyboardSetProcessFocus)
KEYBOARD_STUB(sceKeyboardSetProcessPrivilege)
KEYBOARD_STUB(Func_97BEA3A6D1DF8B33)
KEYBOARD_STUB(sceDbgKeyboardClose)
KEYBOARD_STUB(sceDbgKeyboardGetKey2Char)
KEYBOARD_STUB(sceDbgKeyboardInit)
KEYBOARD_STUB(sceDbgKeyboardOpen)
KEYBOARD_STUB(sceDbgKeyboardRead)
KEYBOARD_STUB(sceDbgKeyboardReadState)
#undef KEYBOARD_STUB
} // namespace Stubs

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    using namespace Stubs;
    // Binds everything but the library name, because both libraries belong to the same module and
    // version.
    const auto in = [sym](const char* library) {
        return LibExports{sym, library, LibraryVersion, ModuleName};
    };
    const auto keyboard = in("libSceKeyboard");
    const auto debug = in("libSceDbgKeyboard");
    keyboard("0LWei+c7RNc", sceKeyboardClose);
    keyboard("cKyUWdEKBME", sceKeyboardConnectPort);
    keyboard("qkHOAYtCFxg", sceKeyboardDebugGetDeviceId);
    keyboard("0lAFLqZonXI", sceKeyboardDeviceOpen);
    keyboard("DhTavziiZ80", sceKeyboardDisconnectDevice);
    keyboard("Hdm6rO0xlnw", sceKeyboardDisconnectPort);
    keyboard("XNArvUsT18s", sceKeyboardGetConnection);
    keyboard("84mvEJFMYK4", sceKeyboardGetDeviceInfo);
    keyboard("yO9JwdRhtSA", sceKeyboardGetKey2Char);
    keyboard("wadT3QBCGY0", sceKeyboardInit);
    keyboard("6zKouhabgjM", sceKeyboardMbusInit);
    // This call and sceKeyboardReadState come from the enclosing namespace; the other names
    // resolve to the functions in Stubs.
    keyboard("HJ+KnEHcaxI", sceKeyboardOpen);
    keyboard("xybbGMCr738", sceKeyboardRead);
    keyboard("6HpE68bzX6M", sceKeyboardReadState);
    keyboard("jqRcNtZmLuE", sceKeyboardSetProcessFocus);
    keyboard("K1A7IJp5xYc", sceKeyboardSetProcessPrivilege);
    keyboard("l76jptHfizM", Func_97BEA3A6D1DF8B33);
    debug("FU9dBtKaM90", sceDbgKeyboardClose);
    debug("61ykjnH3AR4", sceDbgKeyboardGetKey2Char);
    debug("bRuUeIPXFDM", sceDbgKeyboardInit);
    debug("TESmX5D-i54", sceDbgKeyboardOpen);
    debug("vKbf07G7KPE", sceDbgKeyboardRead);
    debug("HJMS5pu4dvY", sceDbgKeyboardReadState);
}

} // namespace Libraries::Keyboard
