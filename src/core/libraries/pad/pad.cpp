/*
 * Serves a game's pad calls by turning handles into controller slots and the slots' states into
 * the records the game reads. Opening enters a handle in two shared maps, one from user, type and
 * index to the handle and one from the handle to its slot; later calls look the slot up and fail
 * if the handle is gone. scePadInit has to run before scePadOpen or scePadGetHandle. One mutex
 * guards the maps and is released before a slot found by handle is used. RegisterLib binds the
 * calls and a set of stubs to their symbols.
 */
#include "core/libraries/pad/pad.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/libs.h"
#include "core/user_settings.h"
#include "input/controller.h"
#include "input/neighbours.h"

namespace Libraries::Pad {

// Games read these records at fixed offsets, so a field that is added, resized or moved ahead of
// one of these must stop the build and not silently shift the data.
static_assert(offsetof(OrbisPadData, touch_data) == 52);
static_assert(offsetof(OrbisPadData, connected) == 76);
static_assert(offsetof(OrbisPadData, timestamp) == 80);
static_assert(offsetof(OrbisPadData, connected_count) == 104);
static_assert(offsetof(OrbisPadData, device_unique_data_len) == 107);
static_assert(offsetof(OrbisPadInformation, light_bar_color) == 24);

namespace {

constexpr const char* LibraryName = "libScePad";
// Both the largest count a read accepts and the size of the state buffer on scePadRead's stack, so
// the check there keeps the requested count within the buffer.
constexpr std::size_t MaxReadCount = 64;
// Slot index for the TV remote and for pads whose type or player index leads to no slot of their
// own. Several handles may share it.
constexpr std::size_t SlotOfUnmappedPads = 4;
// The test is strictly greater, so at exactly this version the touch time is still left out.
constexpr std::uint32_t TouchTimeFirmware = 0x3500000;

// The open and handle maps: opens and closes may come from several game threads at once.
struct Handles {
    std::mutex lock;
    bool initialized = false;
    // User, type and index to handle. Each handle here has an entry in `slots` too, added and
    // removed under the same lock.
    std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t>, std::int32_t> open;
    std::map<std::int32_t, Input::GameController*> slots;
    // Counts up and isn't wound back on close, so a stale handle doesn't come to mean a newer pad:
    // open gives 1, and after a close the next open gives 2. 0 is not handed out.
    std::int32_t next_handle = 1;
};

Handles& TheHandles() {
    static Handles handles;
    return handles;
}

Input::GameController* Slot(std::size_t index) {
    return (*Input::GameControllers::GetInstance())[index];
}

// Gives nullptr for a handle that was not opened or is already closed, which the callers turn into
// ORBIS_PAD_ERROR_INVALID_HANDLE. It takes the lock itself, so it must not be called with the lock
// held.
Input::GameController* SlotOfHandle(std::int32_t handle) {
    Handles& handles = TheHandles();
    std::scoped_lock lock{handles.lock};
    const auto at = handles.slots.find(handle);
    return at == handles.slots.end() ? nullptr : at->second;
}

// The orientation is the identity quaternion and not zeros, since an all-zero quaternion is no
// rotation and can't be normalised. The other fields take the record's defaults.
void WriteDisconnected(OrbisPadData& record) {
    record = {};
    record.orientation = {0.0f, 0.0f, 0.0f, 1.0f};
}

// What a game sees while gamepad input is captured: the intercepted bit alone and sticks at the
// centre value 128, where 0 would read as pushed fully to one side. Connection, time and count
// stay real, so the pad doesn't seem unplugged.
void WriteIntercepted(OrbisPadData& record, const Input::ControllerState& state) {
    record = {};
    record.buttons = ButtonIntercepted;
    record.left_stick = {128, 128};
    record.right_stick = {128, 128};
    record.orientation = {0.0f, 0.0f, 0.0f, 1.0f};
    record.connected = state.connected;
    record.timestamp = state.time;
    record.connected_count = state.connected_count;
}

void WriteState(OrbisPadData& record, const Input::ControllerState& state, int index,
                bool catcher_on, bool touch_time) {
    if (catcher_on) {
        Input::Neighbours::NotePadButtons(index, state.buttons);
    }
    record = {};
    record.buttons = state.buttons;
    // Keeps the low 8 bits and doesn't clamp: 255 stays 255, while 256 would become 0.
    const auto low = [&](Input::Axis axis) {
        return static_cast<std::uint8_t>(state.axes[static_cast<std::size_t>(axis)] & 0xFF);
    };
    record.left_stick = {low(Input::Axis::LeftX), low(Input::Axis::LeftY)};
    record.right_stick = {low(Input::Axis::RightX), low(Input::Axis::RightY)};
    record.analog_buttons.l2 = low(Input::Axis::TriggerLeft);
    record.analog_buttons.r2 = low(Input::Axis::TriggerRight);
    record.orientation = {state.orientation.x, state.orientation.y, state.orientation.z,
                          state.orientation.w};
    // Multiplied in double and narrowed once at the end: 10 becomes 0.98. Angular velocity below
    // is passed on unscaled.
    const auto scaled = [](float value) {
        return static_cast<float>(static_cast<double>(value) * 0.098);
    };
    record.acceleration = {scaled(state.acceleration.x), scaled(state.acceleration.y),
                           scaled(state.acceleration.z)};
    record.angular_velocity = {state.angular_velocity.x, state.angular_velocity.y,
                               state.angular_velocity.z};
    const Input::TouchPoint& first = state.touch[0];
    const Input::TouchPoint& second = state.touch[1];
    record.touch_data.touch_num =
        static_cast<std::uint8_t>(static_cast<int>(first.down) + static_cast<int>(second.down));
    const auto copy_touch = [](OrbisPadTouch& to, const Input::TouchPoint& from) {
        to.x = from.x;
        to.y = from.y;
        to.id = from.id;
    };
    // Points in use must lie at the front to agree with touch_num, so a lone second finger moves
    // to entry 0: with the first up and the second down at x = 500, touch_num is 1 and touch[0].x
    // is 500. With no finger down both points are still copied.
    if (first.down || !second.down) {
        copy_touch(record.touch_data.touch[0], first);
        copy_touch(record.touch_data.touch[1], second);
    } else {
        copy_touch(record.touch_data.touch[0], second);
    }
    if (touch_time) {
        record.touch_data.reserve1 = static_cast<std::uint32_t>(state.touch_time);
    }
    record.connected = state.connected;
    record.timestamp = state.time;
    record.connected_count = state.connected_count;
    record.device_unique_data_len = 0;
}

// Returns how many records were written. The first state and the capture flag decide the course
// for the whole batch, and an `n` of 0 or less leaves `data` untouched and gives 0.
std::int32_t ConvertStates(OrbisPadData* data, const Input::ControllerState* states, int n) {
    if (n <= 0) {
        return 0;
    }
    // A disconnected pad yields a single record whatever `n` is: with 5 states whose first is
    // disconnected, the result is 1 and data[1] onwards is untouched.
    if (!states[0].connected) {
        WriteDisconnected(data[0]);
        return 1;
    }
    if (Input::Neighbours::IsGamepadInputCaptured()) {
        for (int i = 0; i < n; ++i) {
            WriteIntercepted(data[i], states[i]);
        }
        return n;
    }
    // Read once ahead of the loop, so all records of one call are written under the same settings.
    // FirmwareVer is asked only if the ELF info is initialized.
    const bool catcher_on = Input::Neighbours::CatcherOn();
    const auto& info = Common::ElfInfo::Instance();
    const bool touch_time = info.initialized && info.FirmwareVer() > TouchTimeFirmware;
    for (int i = 0; i < n; ++i) {
        WriteState(data[i], states[i], i, catcher_on, touch_time);
    }
    return n;
}

// Read from the settings at each call, for the configuration mode in force, so a change applies
// from the next open or query; handles already open keep their slot.
bool UseSpecialPad() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->input.use_special_pad.Get(settings->config_mode);
}

std::int32_t SpecialPadClass() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->input.special_pad_class.Get(settings->config_mode);
}

} // namespace

// Despite the log text this has an effect: it unlocks scePadOpen and scePadGetHandle. Calling it
// again succeeds and leaves open handles as they are.
std::int32_t scePadInit() {
    LOG_ERROR(Lib_Pad, "(STUBBED) called");
    Handles& handles = TheHandles();
    std::scoped_lock lock{handles.lock};
    handles.initialized = true;
    return ORBIS_OK;
}

// A handle number is drawn only after the checks pass, so a refused open leaves both maps and the
// counter as they were. An unexpected pad type isn't refused, apart from the remote control type:
// it gets a handle on the unmapped slot. The last parameter is ignored.
std::int32_t scePadOpen(std::int32_t user_id, std::int32_t type, std::int32_t index,
                        const void*) {
    Handles& handles = TheHandles();
    std::int32_t handle = 0;
    {
        std::scoped_lock lock{handles.lock};
        if (!handles.initialized) {
            return ORBIS_PAD_ERROR_NOT_INITIALIZED;
        }
        if (user_id < 0) {
            return ORBIS_USER_SERVICE_ERROR_INVALID_USER;
        }
        // One handle per user, type and index: a second open must wait for scePadClose, and
        // scePadGetHandle returns the one in use.
        if (handles.open.contains({user_id, type, index})) {
            return ORBIS_PAD_ERROR_ALREADY_OPENED;
        }
        // The remote control user is settled here, before the user lookup below, and this path
        // skips the light bar and orientation resets.
        if (user_id == RemoteControlUser) {
            if (type != PadTypeRemoteControl) {
                return ORBIS_USER_SERVICE_ERROR_INVALID_USER;
            }
            handle = handles.next_handle++;
            handles.open[{user_id, type, index}] = handle;
            handles.slots[handle] = Slot(SlotOfUnmappedPads);
            LOG_INFO(Lib_Pad, "Opened a TV remote device, out handle: {}", handle);
            return handle;
        }
        if (type == PadTypeRemoteControl) {
            return ORBIS_PAD_ERROR_INVALID_ARG;
        }
        const std::optional<User> user =
            UserSettingsImpl::GetInstance()->GetUserManager().CopyUserByID(user_id);
        if (!user) {
            return ORBIS_USER_SERVICE_ERROR_NOT_LOGGED_IN;
        }
        handle = handles.next_handle++;
        handles.open[{user_id, type, index}] = handle;
        // The special pad setting swaps which type reaches the player's slot: with it on, a
        // standard open lands on slot 4 and a special one on the player's slot; with it off, the
        // reverse.
        const std::int32_t expected = UseSpecialPad() ? PadTypeSpecial : PadTypeStandard;
        // A player index that names no slot is treated like a pad type no player has.
        const std::optional<std::uint8_t> player_slot = Input::SlotFromPlayerIndex(user->player_index);
        const std::size_t slot =
            type == expected && player_slot ? *player_slot : SlotOfUnmappedPads;
        handles.slots[handle] = Slot(slot);
        LOG_INFO(Lib_Pad,
                 "called user_id = {}, type = {}, index = {}, player index = {}, out handle = {}",
                 user_id, type, index, user->player_index, handle);
    }
    // Outside the locked block because both calls go through SlotOfHandle, which takes the same
    // mutex; std::mutex isn't recursive, so calling them under the lock would deadlock. Their
    // results are ignored.
    scePadResetLightBar(handle);
    scePadResetOrientation(handle);
    return handle;
}

std::int32_t scePadOpenExt(std::int32_t user_id, std::int32_t type, std::int32_t index,
                           const void* param) {
    LOG_WARNING(Lib_Pad, "Redirect to scePadOpen");
    return scePadOpen(user_id, type, index, param);
}

std::int32_t scePadClose(std::int32_t handle) {
    LOG_WARNING(Lib_Pad, "called, handle: {}", handle);
    Handles& handles = TheHandles();
    std::scoped_lock lock{handles.lock};
    if (handles.slots.erase(handle) == 0) {
        return ORBIS_PAD_ERROR_INVALID_HANDLE;
    }
    // `open` is keyed the other way round, so the entry is searched by its value. Leaving it would
    // make the next open of the same user, type and index fail as already opened.
    std::erase_if(handles.open, [&](const auto& entry) { return entry.second == handle; });
    return ORBIS_OK;
}

std::int32_t scePadGetHandle(std::int32_t user_id, std::int32_t type, std::int32_t index) {
    Handles& handles = TheHandles();
    std::scoped_lock lock{handles.lock};
    if (!handles.initialized) {
        return ORBIS_PAD_ERROR_NOT_INITIALIZED;
    }
    const auto at = handles.open.find({user_id, type, index});
    if (user_id == -1 || at == handles.open.end()) {
        return ORBIS_PAD_ERROR_DEVICE_NO_HANDLE;
    }
    LOG_DEBUG(Lib_Pad, "called, userid: {}, out pad handle: {}", user_id, at->second);
    return at->second;
}

// Returns the number of records written or an error. Arguments are checked before the handle, so a
// null buffer with a bad handle reports the invalid argument. OnPadRead runs even when the call
// then fails, the two closing Neighbours calls just after a read.
std::int32_t scePadRead(std::int32_t handle, OrbisPadData* data, std::int32_t count) {
    Input::Neighbours::OnPadRead();
    if (data == nullptr || count < 1 || count > static_cast<std::int32_t>(MaxReadCount)) {
        return ORBIS_PAD_ERROR_INVALID_ARG;
    }
    Input::GameController* slot = SlotOfHandle(handle);
    if (slot == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_HANDLE;
    }
    std::array<Input::ControllerState, MaxReadCount> states{};
    const int n = slot->ReadStates(states.data(), count);
    const std::int32_t written = ConvertStates(data, states.data(), n);
    Input::Neighbours::ResetPhotoUiHidden();
    Input::Neighbours::ShowScreenshotPopup();
    return written;
}

std::int32_t scePadReadExt(std::int32_t handle, OrbisPadData* data, std::int32_t count) {
    return scePadRead(handle, data, count);
}

// Turns the record count into a plain status: 0 or 1 records both give ORBIS_OK, and an error
// passes through.
std::int32_t scePadReadState(std::int32_t handle, OrbisPadData* data) {
    const std::int32_t result = scePadRead(handle, data, 1);
    return result < 0 ? result : ORBIS_OK;
}

std::int32_t scePadReadStateExt(std::int32_t handle, OrbisPadData* data) {
    return scePadReadState(handle, data);
}

std::int32_t scePadGetControllerInformation(std::int32_t handle,
                                            OrbisPadControllerInformation* info) {
    LOG_DEBUG(Lib_Pad, "called handle = {}", handle);
    Input::GameController* slot = SlotOfHandle(handle);
    if (slot == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_HANDLE;
    }
    if (info == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_ARG;
    }
    const Input::ControllerState state = slot->GetLastState();
    *info = {};
    // Touch pad, stick and connection type values are constants, the same for whichever controller
    // is in the slot; the count and the connected flag come from its last state.
    info->touch_pad_info = {1.0f, 1920, 942};
    info->stick_info = {1, 1};
    info->connection_type = 0;
    info->connected_count = state.connected_count;
    info->connected = state.connected;
    info->device_class = state.connected && UseSpecialPad() ? SpecialPadClass() : 0;
    LOG_DEBUG(Lib_Pad, "c: {} cc: {}, ct: {}, dc: {}", info->connected, info->connected_count,
              info->connection_type, info->device_class);
    return ORBIS_OK;
}

std::int32_t scePadGetExtControllerInformation(std::int32_t handle,
                                               OrbisPadExtendedControllerInformation* info) {
    LOG_INFO(Lib_Pad, "called handle = {}", handle);
    // The pointer is checked first because the record is cleared before the handle is looked at. A
    // bad handle therefore still leaves `info` cleared.
    if (info == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_ARG;
    }
    *info = {};
    return scePadGetControllerInformation(handle, &info->base);
}

std::int32_t scePadDeviceClassGetExtendedInformation(std::int32_t handle,
                                                     OrbisPadDeviceClassExtendedInformation* info) {
    if (SlotOfHandle(handle) == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_HANDLE;
    }
    LOG_ERROR(Lib_Pad, "(STUBBED) called");
    if (info == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_ARG;
    }
    *info = {};
    // Unlike scePadGetControllerInformation this doesn't look at whether the pad is connected: the
    // setting alone decides, and the class keeps its default when it is off.
    if (UseSpecialPad()) {
        info->device_class = SpecialPadClass();
    }
    return ORBIS_OK;
}

// Needs neither a handle nor scePadInit and reports on slot 0: fixed ones in the reserved fields
// and that slot's current light bar colour.
std::int32_t scePadGetInfo(OrbisPadInformation* info) {
    LOG_WARNING(Lib_Pad, "(DUMMY) called");
    if (info == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_ARG;
    }
    *info = {};
    info->reserved0 = 1;
    info->reserved2 = 1;
    info->reserved3 = 1;
    info->reserved4 = 1;
    info->light_bar_color = Slot(0)->GetLightBarColor();
    return ORBIS_OK;
}

// Goes by the user id stored in the slot and not the one the handle was opened with, so handles
// sharing a slot reset to the same colour. If no such user is found the colour is blue, and so it
// is for a colour value UserColor doesn't know, which is also logged.
std::int32_t scePadResetLightBar(std::int32_t handle) {
    LOG_DEBUG(Lib_Pad, "called, handle: {}", handle);
    Input::GameController* slot = SlotOfHandle(handle);
    if (slot == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_HANDLE;
    }
    // The slot keeps a user id: the user is found by it, as the shutdown colour pass does.
    std::uint32_t color = Input::ColorBlue;
    const std::optional<User> user =
        UserSettingsImpl::GetInstance()->GetUserManager().CopyUserByID(slot->user_id);
    if (user) {
        if (const auto user_color = Input::UserColor(user->user_color)) {
            color = *user_color;
        } else {
            LOG_ERROR(Lib_Pad,
                      "Invalid user colour value {} for controller {}, falling back to blue",
                      user->user_color, handle);
        }
    }
    slot->SetLightBarColor(color);
    return ORBIS_OK;
}

std::int32_t scePadResetOrientation(std::int32_t handle) {
    LOG_INFO(Lib_Pad, "scePadResetOrientation called handle = {}", handle);
    Input::GameController* slot = SlotOfHandle(handle);
    if (slot == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_HANDLE;
    }
    slot->ResetOrientation();
    return ORBIS_OK;
}

std::int32_t scePadSetLightBar(std::int32_t handle, const OrbisPadLightBarParam* param) {
    Input::GameController* slot = SlotOfHandle(handle);
    if (slot == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_HANDLE;
    }
    if (param == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_ARG;
    }
    LOG_DEBUG(Lib_Pad, "called handle = {} rgb = {} {} {}", handle, param->r, param->g, param->b);
    // Refused only when all three channels are 12 or less: 12, 12, 12 fails, while 13, 0, 0
    // passes. scePadSetLightBarForTracker has no such limit.
    if (param->r <= 12 && param->g <= 12 && param->b <= 12) {
        LOG_INFO(Lib_Pad, "Invalid lightbar setting");
        return ORBIS_PAD_ERROR_INVALID_LIGHTBAR_SETTING;
    }
    slot->SetLightBarRGB(param->r, param->g, param->b);
    return ORBIS_OK;
}

std::int32_t scePadSetLightBarForTracker(std::int32_t handle, const OrbisPadLightBarParam* param) {
    // This null test guards just the log line. The check that returns an error comes after the
    // handle lookup, so a bad handle is reported first even with a null `param`.
    if (param == nullptr) {
        LOG_INFO(Lib_Pad, "called without a colour");
    } else {
        LOG_INFO(Lib_Pad, "called, r: {} g: {} b: {}", param->r, param->g, param->b);
    }
    Input::GameController* slot = SlotOfHandle(handle);
    if (slot == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_HANDLE;
    }
    if (param == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_ARG;
    }
    slot->SetLightBarRGB(param->r, param->g, param->b);
    return ORBIS_OK;
}

std::int32_t scePadSetVibration(std::int32_t handle, const OrbisPadVibrationParam* param) {
    Input::GameController* slot = SlotOfHandle(handle);
    if (slot == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_HANDLE;
    }
    if (param == nullptr) {
        return ORBIS_PAD_ERROR_INVALID_ARG;
    }
    LOG_DEBUG(Lib_Pad, "scePadSetVibration called handle = {} data = {} , {}", handle,
              param->small_motor, param->large_motor);
    slot->SetVibration(param->small_motor, param->large_motor);
    return ORBIS_OK;
}

namespace Stubs {
// Makes each entry a file-local function, and the surrounding namespace keeps it apart from the
// implemented calls. A name that gets an implementation leaves this list, and its line in
// RegisterLib then drops the Stubs:: prefix.
#define PAD_STUB(name) static LIB_STUB(Lib_Pad, name)
PAD_STUB(Func_298D21481F94C9FA)
PAD_STUB(Func_51E514BCD3A05CA5)
PAD_STUB(Func_89C9237E393DA243)
PAD_STUB(Func_EF103E845B6F0420)
PAD_STUB(scePadConnectPort)
PAD_STUB(scePadDeviceClassParseData)
PAD_STUB(scePadDeviceOpen)
PAD_STUB(scePadDisableVibration)
PAD_STUB(scePadDisconnectDevice)
PAD_STUB(scePadDisconnectPort)
PAD_STUB(scePadEnableAutoDetect)
PAD_STUB(scePadEnableExtensionPort)
PAD_STUB(scePadEnableSpecificDeviceClass)
PAD_STUB(scePadEnableUsbConnection)
PAD_STUB(scePadGetBluetoothAddress)
PAD_STUB(scePadGetCapability)
PAD_STUB(scePadGetDataInternal)
PAD_STUB(scePadGetDeviceId)
PAD_STUB(scePadGetDeviceInfo)
PAD_STUB(scePadGetExtensionUnitInfo)
PAD_STUB(scePadGetFeatureReport)
PAD_STUB(scePadGetIdleCount)
PAD_STUB(scePadGetInfoByPortType)
PAD_STUB(scePadGetLicenseControllerInformation)
PAD_STUB(scePadGetMotionSensorPosition)
PAD_STUB(scePadGetMotionTimerUnit)
PAD_STUB(scePadGetSphereRadius)
PAD_STUB(scePadGetVersionInfo)
PAD_STUB(scePadIsBlasterConnected)
PAD_STUB(scePadIsDS4Connected)
PAD_STUB(scePadIsLightBarBaseBrightnessControllable)
PAD_STUB(scePadIsMoveConnected)
PAD_STUB(scePadIsMoveReproductionModel)
PAD_STUB(scePadIsValidHandle)
PAD_STUB(scePadMbusInit)
PAD_STUB(scePadMbusTerm)
PAD_STUB(scePadOpenExt2)
PAD_STUB(scePadOutputReport)
PAD_STUB(scePadReadBlasterForTracker)
PAD_STUB(scePadReadForTracker)
PAD_STUB(scePadReadHistory)
PAD_STUB(scePadResetLightBarAll)
PAD_STUB(scePadResetLightBarAllByPortType)
PAD_STUB(scePadResetOrientationForTracker)
PAD_STUB(scePadSetAngularVelocityBiasCorrectionState)
PAD_STUB(scePadSetAngularVelocityDeadbandState)
PAD_STUB(scePadSetAutoPowerOffCount)
PAD_STUB(scePadSetButtonRemappingInfo)
PAD_STUB(scePadSetConnection)
PAD_STUB(scePadSetExtensionReport)
PAD_STUB(scePadSetFeatureReport)
PAD_STUB(scePadSetForceIntercepted)
PAD_STUB(scePadSetLightBarBaseBrightness)
PAD_STUB(scePadSetLightBarBlinking)
PAD_STUB(scePadSetLoginUserNumber)
PAD_STUB(scePadSetMotionSensorState)
PAD_STUB(scePadSetProcessFocus)
PAD_STUB(scePadSetProcessPrivilege)
PAD_STUB(scePadSetProcessPrivilegeOfButtonRemapping)
PAD_STUB(scePadSetShareButtonMaskForRemotePlay)
PAD_STUB(scePadSetTiltCorrectionState)
PAD_STUB(scePadSetUserColor)
PAD_STUB(scePadSetVibrationForce)
PAD_STUB(scePadSetVrTrackingMode)
PAD_STUB(scePadShareOutputData)
PAD_STUB(scePadStartRecording)
PAD_STUB(scePadStopRecording)
PAD_STUB(scePadSwitchConnection)
PAD_STUB(scePadVertualDeviceAddDevice)
PAD_STUB(scePadVirtualDeviceAddDevice)
PAD_STUB(scePadVirtualDeviceDeleteDevice)
PAD_STUB(scePadVirtualDeviceDisableButtonRemapping)
PAD_STUB(scePadVirtualDeviceGetRemoteSetting)
PAD_STUB(scePadVirtualDeviceInsertData)
#undef PAD_STUB
} // namespace Stubs

// Back to the state before scePadInit, with numbering from 1 again so that tests can expect exact
// handles. Controllers, colours and settings aren't reset.
void ResetForTests() {
    Handles& handles = TheHandles();
    std::scoped_lock lock{handles.lock};
    handles.initialized = false;
    handles.open.clear();
    handles.slots.clear();
    handles.next_handle = 1;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    Input::GameControllers::GetInstance()->TryOpenSDLControllers();
    // Adds entries under the libScePad name. Each string must stay paired with its function:
    // nothing here checks that they match, and a swapped pair would send the game to the wrong
    // call.
    const LibExports add{sym, LibraryName};
    add("KY0hSB+Uyfo", Stubs::Func_298D21481F94C9FA);
    add("UeUUvNOgXKU", Stubs::Func_51E514BCD3A05CA5);
    add("ickjfjk9okM", Stubs::Func_89C9237E393DA243);
    add("7xA+hFtvBCA", Stubs::Func_EF103E845B6F0420);
    add("6ncge5+l5Qs", scePadClose);
    add("kazv1NzSB8c", Stubs::scePadConnectPort);
    add("AcslpN1jHR8", scePadDeviceClassGetExtendedInformation);
    add("IHPqcbc0zCA", Stubs::scePadDeviceClassParseData);
    add("d7bXuEBycDI", Stubs::scePadDeviceOpen);
    add("0aziJjRZxqQ", Stubs::scePadDisableVibration);
    add("pnZXireDoeI", Stubs::scePadDisconnectDevice);
    add("9ez71nWSvD0", Stubs::scePadDisconnectPort);
    add("77ooWxGOIVs", Stubs::scePadEnableAutoDetect);
    add("+cE4Jx431wc", Stubs::scePadEnableExtensionPort);
    add("E1KEw5XMGQQ", Stubs::scePadEnableSpecificDeviceClass);
    add("DD-KiRLBqkQ", Stubs::scePadEnableUsbConnection);
    add("Q66U8FdrMaw", Stubs::scePadGetBluetoothAddress);
    add("qtasqbvwgV4", Stubs::scePadGetCapability);
    add("gjP9-KQzoUk", scePadGetControllerInformation);
    add("Uq6LgTJEmQs", Stubs::scePadGetDataInternal);
    add("hDgisSGkOgw", Stubs::scePadGetDeviceId);
    add("4rS5zG7RFaM", Stubs::scePadGetDeviceInfo);
    add("hGbf2QTBmqc", scePadGetExtControllerInformation);
    add("1DmZjZAuzEM", Stubs::scePadGetExtensionUnitInfo);
    add("PZSoY8j0Pko", Stubs::scePadGetFeatureReport);
    add("u1GRHp+oWoY", scePadGetHandle);
    add("kiA9bZhbnAg", Stubs::scePadGetIdleCount);
    add("1Odcw19nADw", scePadGetInfo);
    add("4x5Im8pr0-4", Stubs::scePadGetInfoByPortType);
    add("vegw8qax5MI", Stubs::scePadGetLicenseControllerInformation);
    add("WPIB7zBWxVE", Stubs::scePadGetMotionSensorPosition);
    add("k4+nDV9vbT0", Stubs::scePadGetMotionTimerUnit);
    add("do-JDWX+zRs", Stubs::scePadGetSphereRadius);
    add("QuOaoOcSOw0", Stubs::scePadGetVersionInfo);
    add("hv1luiJrqQM", scePadInit);
    add("bi0WNvZ1nug", Stubs::scePadIsBlasterConnected);
    add("mEC+xJKyIjQ", Stubs::scePadIsDS4Connected);
    add("d2Qk-i8wGak", Stubs::scePadIsLightBarBaseBrightnessControllable);
    add("4y9RNPSBsqg", Stubs::scePadIsMoveConnected);
    add("9e56uLgk5y0", Stubs::scePadIsMoveReproductionModel);
    add("pFTi-yOrVeQ", Stubs::scePadIsValidHandle);
    add("CfwUlQtCFi4", Stubs::scePadMbusInit);
    add("s7CvzS+9ZIs", Stubs::scePadMbusTerm);
    add("xk0AcarP3V4", scePadOpen);
    add("WFIiSfXGUq8", scePadOpenExt);
    add("71E9e6n+2R8", Stubs::scePadOpenExt2);
    add("DrUu8cPrje8", Stubs::scePadOutputReport);
    add("q1cHNfGycLI", scePadRead);
    add("fm1r2vv5+OU", Stubs::scePadReadBlasterForTracker);
    add("QjwkT2Ycmew", scePadReadExt);
    add("2NhkFTRnXHk", Stubs::scePadReadForTracker);
    add("3u4M8ck9vJM", Stubs::scePadReadHistory);
    add("YndgXqQVV7c", scePadReadState);
    add("5Wf4q349s+Q", scePadReadStateExt);
    add("DscD1i9HX1w", scePadResetLightBar);
    add("+4c9xRLmiXQ", Stubs::scePadResetLightBarAll);
    add("+Yp6+orqf1M", Stubs::scePadResetLightBarAllByPortType);
    add("rIZnR6eSpvk", scePadResetOrientation);
    add("jbAqAvLEP4A", Stubs::scePadResetOrientationForTracker);
    add("KLmYx9ij2h0", Stubs::scePadSetAngularVelocityBiasCorrectionState);
    add("r44mAxdSG+U", Stubs::scePadSetAngularVelocityDeadbandState);
    add("ew647HuKi2Y", Stubs::scePadSetAutoPowerOffCount);
    add("MbTt1EHYCTg", Stubs::scePadSetButtonRemappingInfo);
    add("MLA06oNfF+4", Stubs::scePadSetConnection);
    add("bsbHFI0bl5s", Stubs::scePadSetExtensionReport);
    add("xqgVCEflEDY", Stubs::scePadSetFeatureReport);
    add("lrjFx4xWnY8", Stubs::scePadSetForceIntercepted);
    add("RR4novUEENY", scePadSetLightBar);
    add("dhQXEvmrVNQ", Stubs::scePadSetLightBarBaseBrightness);
    add("etaQhgPHDRY", Stubs::scePadSetLightBarBlinking);
    add("iHuOWdvQVpg", scePadSetLightBarForTracker);
    add("o-6Y99a8dKU", Stubs::scePadSetLoginUserNumber);
    add("clVvL4ZDntw", Stubs::scePadSetMotionSensorState);
    add("flYYxek1wy8", Stubs::scePadSetProcessFocus);
    add("DmBx8K+jDWw", Stubs::scePadSetProcessPrivilege);
    add("FbxEpTRDou8", Stubs::scePadSetProcessPrivilegeOfButtonRemapping);
    add("yah8Bk4TcYY", Stubs::scePadSetShareButtonMaskForRemotePlay);
    add("vDLMoJLde8I", Stubs::scePadSetTiltCorrectionState);
    add("z+GEemoTxOo", Stubs::scePadSetUserColor);
    add("yFVnOdGxvZY", scePadSetVibration);
    add("8BOObG94-tc", Stubs::scePadSetVibrationForce);
    add("--jrY4SHfm8", Stubs::scePadSetVrTrackingMode);
    add("zFJ35q3RVnY", Stubs::scePadShareOutputData);
    add("80XdmVYsNPA", Stubs::scePadStartRecording);
    add("gAHvg6JPIic", Stubs::scePadStopRecording);
    add("Oi7FzRWFr0Y", Stubs::scePadSwitchConnection);
    // The misspelt name is a symbol of its own with its own id, beside the correctly spelt one
    // below, so the two entries are not duplicates.
    add("0MB5x-ieRGI", Stubs::scePadVertualDeviceAddDevice);
    add("N7tpsjWQ87s", Stubs::scePadVirtualDeviceAddDevice);
    add("PFec14-UhEQ", Stubs::scePadVirtualDeviceDeleteDevice);
    add("pjPCronWdxI", Stubs::scePadVirtualDeviceDisableButtonRemapping);
    add("LKXfw7VJYqg", Stubs::scePadVirtualDeviceGetRemoteSetting);
    add("IWOyO5jKuZg", Stubs::scePadVirtualDeviceInsertData);
}

} // namespace Libraries::Pad
