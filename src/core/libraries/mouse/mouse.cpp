/*
 * Turns host mouse events into queued records that the game drains. PushSDLEvent updates a slot's
 * `current` record and appends a copy to its ring; sceMouseRead takes the oldest records out
 * again. Both work on the single State under its lock, and nothing is queued before sceMouseInit
 * has run. Opening a slot and binding a host mouse to it are independent steps: a bound mouse
 * fills its queue even while no handle is open.
 */
#include "core/libraries/mouse/mouse.h"

#include <array>
#include <mutex>
#include <optional>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/libs.h"
#include "core/user_settings.h"
#include "input/timing.h"
#include "sdl_window/input_glue.h"
#include "sdl_window/sdl_window.h"

namespace Libraries::Mouse {

namespace {

namespace Glue = Frontend::InputGlue;

constexpr const char* LibraryName = "libSceMouse";
constexpr std::uint32_t NoMouse = 0xFFFFFFFF;

// The ring is a queue: `head` indexes the oldest record and `count` says how many are valid. A
// `handle` of -1 means closed; an open slot holds its own index, 0 or 1.
struct MouseSlot {
    std::int32_t handle = -1;
    std::uint32_t host_id = NoMouse;
    // Carried from event to event. Movement and wheel fields are rewritten by each event, but
    // `buttons` keeps the held buttons, so a motion record during a drag still shows the button
    // down.
    OrbisMouseData current{};
    std::array<OrbisMouseData, RingSize> ring{};
    std::size_t head = 0;
    std::size_t count = 0;

    MouseSlot() {
        current.connected = 1;
    }

    // Writes behind the newest record: with head 62 and count 3 the copy lands at 65 % 64 = 1.
    // With 64 records queued that index is `head` itself, so the oldest record is overwritten and
    // `head` moves on while `count` stays at 64.
    void Push() {
        ring[(head + count) % RingSize] = current;
        if (count < RingSize) {
            ++count;
        } else {
            head = (head + 1) % RingSize;
        }
    }
};

// Events come on the main thread, reads on game threads: one lock over all of it.
struct State {
    std::mutex lock;
    std::array<MouseSlot, MouseSlots> slots{};
    bool initialized = false;
    bool merged = false;
    bool enabled = false;
};

// Built on the first call; the language guarantees one construction even when two threads arrive
// together.
State& TheState() {
    static State state;
    return state;
}

// Read anew on each call for the active configuration mode. PushSDLEvent thus follows a changed
// setting at once, while sceMouseRead goes by the `enabled` value that sceMouseInit stored.
bool MiceAsMice() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->input.use_mice_as_mice.Get(settings->config_mode);
}

// The slot a host mouse feeds; the caller holds the lock. An unbound slot matches no id.
MouseSlot* SlotOfMouse(State& state, std::uint32_t id) {
    if (state.merged) {
        return &state.slots[0];
    }
    for (MouseSlot& slot : state.slots) {
        if (slot.host_id != NoMouse && slot.host_id == id) {
            return &slot;
        }
    }
    return nullptr;
}

// Merged mode gives slot 0 even when it is taken. Otherwise the lower unbound slot wins, and null
// means that both are bound, so a third mouse gets no slot.
MouseSlot* FreeSlot(State& state) {
    if (state.merged || state.slots[0].host_id == NoMouse) {
        return &state.slots[0];
    }
    if (state.slots[1].host_id == NoMouse) {
        return &state.slots[1];
    }
    return nullptr;
}

// SDL counts the middle button as 2 and the right one as 3, whereas the guest's bits put secondary
// (0x02) before middle (0x04). An unknown button gives 0, which leaves `buttons` unchanged when it
// is set or cleared.
std::uint32_t ButtonBit(std::uint8_t button) {
    switch (button) {
    case 1:
        return ButtonPrimary;
    case 2:
        return ButtonMiddle;
    case 3:
        return ButtonSecondary;
    case 4:
        return ButtonFourth;
    case 5:
        return ButtonFifth;
    default:
        return 0;
    }
}

// Rounds toward zero: 0.9 becomes 0 and -3.7 becomes -3. The range test is written as a negation
// so that NaN, for which both comparisons are false, also gives 0; converting an out-of-range
// float would be undefined.
std::int32_t Truncated(float value) {
    if (!(value > -2.0e9f && value < 2.0e9f)) {
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

std::uint64_t ProcessTime() {
    return Input::Now();
}

} // namespace

std::int32_t sceMouseInit() {
    const bool enabled = MiceAsMice();
    {
        // This first lock ends before the window and mouse calls below, so the event thread does
        // not wait on them. The lock is taken a second time for `initialized`.
        State& state = TheState();
        std::scoped_lock lock{state.lock};
        state.enabled = enabled;
    }
    if (enabled) {
        if (const Frontend::WindowSDL* window = Frontend::GetWindow()) {
            Glue::WarpMouseInWindow(window->GetSDLWindow(), 1.0f, 1.0f);
            Glue::SetWindowRelativeMouseMode(window->GetSDLWindow(), true);
        }
    }
    const std::vector<Glue::Mouse> mice = Glue::GetMice();
    LOG_INFO(Input, "{} mice are currently connected", mice.size());
    for (std::size_t i = 0; i < mice.size(); ++i) {
        LOG_INFO(Lib_Mouse, "{}: {} id: {}", i, mice[i].name, mice[i].id);
    }
    State& state = TheState();
    std::scoped_lock lock{state.lock};
    // Set last: until then PushSDLEvent declines what it is offered.
    state.initialized = true;
    return ORBIS_OK;
}

std::int32_t sceMouseOpen(std::int32_t user_id, std::int32_t type, std::int32_t index,
                          const OrbisMouseOpenParam* param) {
    LOG_WARNING(Lib_Mouse, "(DUMMY) called, uid: {}, type: {}, index: {}", user_id, type, index);
    const bool known =
        UserSettingsImpl::GetInstance()->GetUserManager().CopyUserByID(user_id).has_value();
    // The unsigned conversion turns a negative index into a huge one, so a single comparison lets
    // just 0 and 1 through.
    if (static_cast<std::uint32_t>(index) > 1 || type != 0 || !known) {
        LOG_ERROR(Lib_Mouse, "invalid argument");
        return ORBIS_MOUSE_ERROR_INVALID_ARG;
    }
    // Bit 0 of the flag byte asks for merged mode; without a parameter record the slots stay
    // separate.
    const bool merged = param != nullptr && (param->behavior_flag & 1) != 0;
    if (merged && index != 0) {
        LOG_ERROR(Lib_Mouse, "Only one mouse can be opened in merged mode!");
        return ORBIS_MOUSE_ERROR_ALREADY_OPENED;
    }
    State& state = TheState();
    std::scoped_lock lock{state.lock};
    state.merged = merged;
    MouseSlot& slot = state.slots[static_cast<std::size_t>(index)];
    if (slot.handle != -1) {
        LOG_ERROR(Lib_Mouse, "already opened");
        return ORBIS_MOUSE_ERROR_ALREADY_OPENED;
    }
    slot.handle = index;
    LOG_INFO(Lib_Mouse, "out handle: {}", index);
    return index;
}

// Gives up the handle alone. The host mouse stays bound and records already queued stay in the
// ring, where a later open finds them.
std::int32_t sceMouseClose(std::int32_t handle) {
    LOG_INFO(Lib_Mouse, "(DUMMY) called, handle: {}", handle);
    State& state = TheState();
    std::scoped_lock lock{state.lock};
    if (handle == state.slots[0].handle) {
        state.slots[0].handle = -1;
    } else if (handle == state.slots[1].handle) {
        state.slots[1].handle = -1;
    } else {
        return ORBIS_MOUSE_ERROR_INVALID_HANDLE;
    }
    return ORBIS_OK;
}

std::int32_t sceMouseRead(std::int32_t handle, OrbisMouseData* data, std::int32_t num) {
    LOG_DEBUG(Lib_Mouse, "(DUMMY) called, h: {}, n: {}", handle, num);
    if (num < 1 || num > static_cast<std::int32_t>(RingSize) || data == nullptr) {
        return ORBIS_MOUSE_ERROR_INVALID_ARG;
    }
    State& state = TheState();
    std::scoped_lock lock{state.lock};
    MouseSlot* slot = nullptr;
    if (handle == state.slots[0].handle) {
        slot = &state.slots[0];
    } else if (handle == state.slots[1].handle) {
        slot = &state.slots[1];
    } else {
        return ORBIS_MOUSE_ERROR_INVALID_HANDLE;
    }
    // With the setting off, an open handle reads as one zeroed record, so `connected` is 0,
    // instead of as an empty queue.
    if (!state.enabled) {
        data[0] = {};
        return 1;
    }
    std::int32_t copied = 0;
    // Oldest first, at most `num` records; an empty queue answers 0, which is not an error.
    while (copied < num && slot->count > 0) {
        data[copied++] = slot->ring[slot->head];
        slot->head = (slot->head + 1) % RingSize;
        --slot->count;
    }
    return copied;
}

bool PushSDLEvent(const SDL_Event& sdl_event) {
    if (!MiceAsMice()) {
        return false;
    }
    State& state = TheState();
    std::scoped_lock lock{state.lock};
    if (!state.initialized) {
        return false;
    }
    const Glue::EventData e = Glue::Decode(sdl_event);
    MouseSlot* slot = SlotOfMouse(state, e.which);
    switch (e.type) {
    case Glue::EventMouseAdded:
        LOG_INFO(Lib_Mouse, "Mouse added, id: {}", e.which);
        // When both slots are bound the event is still taken, but the new mouse gets no slot.
        if (!state.merged && slot == nullptr) {
            if (MouseSlot* free = FreeSlot(state)) {
                free->host_id = e.which;
            }
        }
        return true;
    case Glue::EventMouseRemoved:
        LOG_INFO(Lib_Mouse, "Mouse removed, id: {}", e.which);
        if (state.merged) {
            return true;
        }
        if (slot == nullptr) {
            return false;
        }
        slot->host_id = NoMouse;
        // The one record queued here tells the game of the loss. `connected` goes back to 1
        // afterwards so that the next mouse bound to this slot starts out connected.
        slot->current.connected = 0;
        slot->Push();
        slot->current.connected = 1;
        return true;
    case Glue::EventMouseMotion:
        // A mouse without a slot is bound by its first movement. Button and wheel events do not
        // bind; they are declined until the mouse has a slot.
        if (slot == nullptr) {
            slot = FreeSlot(state);
            if (slot == nullptr) {
                return false;
            }
            slot->host_id = e.which;
            LOG_INFO(Lib_Mouse, "mouse {} = sdl id {}", slot - state.slots.data(), e.which);
        }
        // Relative movement, not a position. The wheel fields are cleared so that an earlier
        // scroll is not reported again with this movement.
        slot->current.x = Truncated(e.xrel);
        slot->current.y = Truncated(e.yrel);
        slot->current.wheel = 0;
        slot->current.tilt = 0;
        break;
    case Glue::EventMouseButtonDown:
    case Glue::EventMouseButtonUp:
        if (slot == nullptr) {
            return false;
        }
        slot->current.x = 0;
        slot->current.y = 0;
        slot->current.wheel = 0;
        slot->current.tilt = 0;
        if (e.down) {
            slot->current.buttons |= ButtonBit(e.button);
        } else {
            slot->current.buttons &= ~ButtonBit(e.button);
        }
        break;
    case Glue::EventMouseWheel:
        if (slot == nullptr) {
            return false;
        }
        slot->current.x = 0;
        slot->current.y = 0;
        slot->current.wheel = Truncated(e.y);
        slot->current.tilt = Truncated(e.x);
        break;
    default:
        return false;
    }
    // Reached by motion, button and wheel events, which leave the switch with `break`; the added
    // and removed cases have returned by now.
    slot->current.timestamp = ProcessTime();
    slot->Push();
    return true;
}

namespace Stubs {
// The `static` in front applies to the function that LIB_STUB expands to and gives it internal
// linkage.
#define MOUSE_STUB(name) static LIB_STUB(Lib_Mouse, name)
MOUSE_STUB(sceMouseConnectPort)
MOUSE_STUB(sceMouseDebugGetDeviceId)
MOUSE_STUB(sceMouseDeviceOpen)
MOUSE_STUB(sceMouseDisconnectDevice)
MOUSE_STUB(sceMouseDisconnectPort)
MOUSE_STUB(sceMouseGetDeviceInfo)
MOUSE_STUB(sceMouseMbusInit)
MOUSE_STUB(sceMouseSetHandType)
MOUSE_STUB(sceMouseSetPointerSpeed)
MOUSE_STUB(sceMouseSetProcessPrivilege)
#undef MOUSE_STUB
} // namespace Stubs

void ResetForTests() {
    State& state = TheState();
    std::scoped_lock lock{state.lock};
    state.slots = {};
    state.initialized = false;
    state.merged = false;
    state.enabled = false;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, LibraryName};
    add("cAnT0Rw-IwU", sceMouseClose);
    add("Ymyy1HSSJLQ", Stubs::sceMouseConnectPort);
    add("BRXOoXQtb+k", Stubs::sceMouseDebugGetDeviceId);
    add("WiGKINCZWkc", Stubs::sceMouseDeviceOpen);
    add("eDQTFHbgeTU", Stubs::sceMouseDisconnectDevice);
    add("jJP1vYMEPd4", Stubs::sceMouseDisconnectPort);
    add("QA9Qupz3Zjw", Stubs::sceMouseGetDeviceInfo);
    add("Qs0wWulgl7U", sceMouseInit);
    add("1FeceR5YhAo", Stubs::sceMouseMbusInit);
    add("RaqxZIf6DvE", sceMouseOpen);
    add("x8qnXqh-tiM", sceMouseRead);
    add("crkFfp-cmFo", Stubs::sceMouseSetHandType);
    add("ghLUU2Z5Lcg", Stubs::sceMouseSetPointerSpeed);
    add("6aANndpS0Wo", Stubs::sceMouseSetProcessPrivilege);
}

} // namespace Libraries::Mouse
