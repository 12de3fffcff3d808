// The console pad library as the game calls it: pad handles for (user, type, index), each mapped
// to a pad slot; the slot's buffered states converted into the console's 120-byte records; light
// bar, vibration and orientation requests forwarded to the slot. Any game thread may call.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
// A declaration is enough because RegisterLib takes only a pointer, so users of this header need
// not include the loader.
class SymbolsResolver;
}

namespace Libraries::Pad {

#include "core/libraries/pad/pad_errors.inc"

constexpr std::int32_t PadTypeStandard = 0;
constexpr std::int32_t PadTypeSpecial = 2;
constexpr std::int32_t PadTypeRemoteControl = 16;
constexpr std::int32_t RemoteControlUser = 255;
// Bit 31 alone, which is why the type is unsigned: in a signed 32-bit integer the same bits would
// be a negative number.
constexpr std::uint32_t ButtonIntercepted = 0x80000000;

// Unsigned bytes have no negative half, so a centred stick has to sit near the middle of 0 to 255;
// a zeroed record means both axes pushed fully to one end.
struct OrbisPadAnalogStick {
    std::uint8_t x;
    std::uint8_t y;
};

struct OrbisPadAnalogButtons {
    std::uint8_t l2;
    std::uint8_t r2;
    std::uint8_t padding[2];
};

// The scalar part w comes last, so no rotation is (0, 0, 0, 1); four zeros are not a valid
// rotation.
struct OrbisFQuaternion {
    float x, y, z, w;
};

struct OrbisFVector3 {
    float x, y, z;
};

struct OrbisPadTouch {
    std::uint16_t x;
    std::uint16_t y;
    std::uint8_t id;
    std::uint8_t reserve[3];
};

// Both touch entries take up space in every record, so touch_num, not the array size, tells how
// many count. The reserve fields put the array at offset 8 and make the struct 24 bytes.
struct OrbisPadTouchData {
    std::uint8_t touch_num;
    std::uint8_t reserve[3];
    std::uint32_t reserve1;
    OrbisPadTouch touch[2];
};

struct OrbisPadExtensionUnitData {
    std::uint32_t extension_unit_id;
    std::uint8_t reserve[1];
    std::uint8_t data_length;
    std::uint8_t data[10];
};

// The game finds these fields by offset, so their order and widths are fixed. Buttons, sticks and
// analog buttons fill bytes 0 to 11, the three motion fields 12 to 51, touch_data 52 to 75,
// connected with its reserve 76 to 79. That puts timestamp at 80, a multiple of 8, so no hidden
// padding appears before it.
struct OrbisPadData {
    std::uint32_t buttons;
    OrbisPadAnalogStick left_stick;
    OrbisPadAnalogStick right_stick;
    OrbisPadAnalogButtons analog_buttons;
    OrbisFQuaternion orientation;
    OrbisFVector3 acceleration;
    OrbisFVector3 angular_velocity;
    OrbisPadTouchData touch_data;
    bool connected;
    std::uint8_t reserve[3];
    std::uint64_t timestamp;
    OrbisPadExtensionUnitData extension_unit_data;
    std::uint8_t connected_count;
    std::uint8_t reserve2[2];
    std::uint8_t device_unique_data_len;
    std::uint8_t device_unique_data[12];
};
// This guards the total only: swapping acceleration and angular_velocity, which have equal size,
// would still compile.
static_assert(sizeof(OrbisPadData) == 120);

struct OrbisPadTouchPadInformation {
    float pixel_density;
    std::uint16_t width;
    std::uint16_t height;
};

struct OrbisPadStickInformation {
    std::uint8_t dead_zone_left;
    std::uint8_t dead_zone_right;
};

struct OrbisPadControllerInformation {
    OrbisPadTouchPadInformation touch_pad_info;
    OrbisPadStickInformation stick_info;
    std::uint8_t connection_type;
    std::uint8_t connected_count;
    bool connected;
    std::uint8_t reserve0[3];
    std::int32_t device_class;
    std::uint8_t reserve[8];
};
static_assert(sizeof(OrbisPadControllerInformation) == 28);

// The base sits at offset 0, so its 28 bytes read the same as in the plain record. Growing the
// base changes this size as well and trips both asserts.
struct OrbisPadExtendedControllerInformation {
    OrbisPadControllerInformation base;
    std::uint8_t reserve[16];
};
static_assert(sizeof(OrbisPadExtendedControllerInformation) == 44);

struct OrbisPadDeviceClassExtendedInformation {
    std::int32_t device_class;
    std::uint8_t reserved[16];
};
static_assert(sizeof(OrbisPadDeviceClassExtendedInformation) == 20);

// Three words, two single bytes and ten more put light_bar_color at byte 24; 24 + 4 + 124 gives
// 152.
struct OrbisPadInformation {
    std::uint32_t reserved0;
    std::uint32_t reserved1;
    std::uint32_t reserved2;
    std::uint8_t reserved3;
    std::uint8_t reserved4;
    std::uint8_t reserved5[10];
    std::uint32_t light_bar_color;
    std::uint8_t reserved6[124];
};
static_assert(sizeof(OrbisPadInformation) == 152);

struct OrbisPadLightBarParam {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
    std::uint8_t reserve[1];
};

struct OrbisPadVibrationParam {
    std::uint8_t large_motor;
    std::uint8_t small_motor;
};

std::int32_t scePadInit();
std::int32_t scePadOpen(std::int32_t user_id, std::int32_t type, std::int32_t index,
                        const void* param);
std::int32_t scePadOpenExt(std::int32_t user_id, std::int32_t type, std::int32_t index,
                           const void* param);
std::int32_t scePadClose(std::int32_t handle);
std::int32_t scePadGetHandle(std::int32_t user_id, std::int32_t type, std::int32_t index);
// The pointer carries no length: count is in records, so an array for 16 of them takes 1920 bytes.
std::int32_t scePadRead(std::int32_t handle, OrbisPadData* data, std::int32_t count);
std::int32_t scePadReadExt(std::int32_t handle, OrbisPadData* data, std::int32_t count);
std::int32_t scePadReadState(std::int32_t handle, OrbisPadData* data);
std::int32_t scePadReadStateExt(std::int32_t handle, OrbisPadData* data);
std::int32_t scePadGetControllerInformation(std::int32_t handle,
                                            OrbisPadControllerInformation* info);
std::int32_t scePadGetExtControllerInformation(std::int32_t handle,
                                               OrbisPadExtendedControllerInformation* info);
std::int32_t scePadDeviceClassGetExtendedInformation(std::int32_t handle,
                                                     OrbisPadDeviceClassExtendedInformation* info);
std::int32_t scePadGetInfo(OrbisPadInformation* info);
std::int32_t scePadResetLightBar(std::int32_t handle);
std::int32_t scePadResetOrientation(std::int32_t handle);
std::int32_t scePadSetLightBar(std::int32_t handle, const OrbisPadLightBarParam* param);
std::int32_t scePadSetLightBarForTracker(std::int32_t handle, const OrbisPadLightBarParam* param);
std::int32_t scePadSetVibration(std::int32_t handle, const OrbisPadVibrationParam* param);

// Opens the host gamepads into the pad slots, then registers the exports.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

// Not initialised and no handles, as in a fresh process. For test programs, which run many
// cases in one process.
void ResetForTests();

} // namespace Libraries::Pad
