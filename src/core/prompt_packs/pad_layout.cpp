/*
 * Finds the button prompt layout that suits the connected pad, as a name such as "xbox" or
 * "switch". ConnectedPadLayout starts the gamepad subsystem, picks a pad, has LayoutOfPad map its
 * ids and type to a name, optionally asks for a gyro and shuts the subsystem down again. The
 * result is "keyboard" without any pad, and "off" if no layout fits or the subsystem does not
 * start.
 */
#include <algorithm>

#include "common/logging/log.h"
#include "core/prompt_packs/prompt_packs.h"
#include "input/controller.h"
#include "sdl_window/input_glue.h"

namespace PromptPacks {

namespace Glue = Frontend::InputGlue;

namespace {

constexpr std::uint16_t ValveVendor = 0x28DE;
constexpr std::uint16_t SteamDeckProduct = 0x1205;
constexpr std::uint16_t SteamVirtualProduct = 0x11FF;
constexpr std::uint16_t EightBitDoVendor = 0x2DC8;
constexpr std::array<std::uint16_t, 11> SteamControllerProducts{
    0x1101, 0x1102, 0x1105, 0x1106, 0x1142, 0x1201, 0x1202, 0x1302, 0x1303, 0x1304, 0x1305};

// The order matters. Valve ids come before the type, so a Steam Deck that reports an Xbox type is
// still "steamdeck"; the 8BitDo vendor comes last, so such a pad reporting a Switch type is
// "switch". An empty result means no layout fits.
std::string_view LayoutFor(std::uint16_t vendor, std::uint16_t product, Glue::GamepadType type) {
    if (vendor == ValveVendor) {
        if (std::find(SteamControllerProducts.begin(), SteamControllerProducts.end(), product) !=
            SteamControllerProducts.end()) {
            return "steamcontroller";
        }
        // The virtual product id alone does not prove a Deck, so the environment has to confirm
        // it; otherwise the type decides.
        if (product == SteamDeckProduct ||
            (product == SteamVirtualProduct && Glue::GetEnvironment("SteamDeck") == "1")) {
            return "steamdeck";
        }
    }
    if (type == Glue::GamepadType::Xbox360 || type == Glue::GamepadType::XboxOne) {
        return "xbox";
    }
    if (type == Glue::GamepadType::NintendoSwitchPro ||
        type == Glue::GamepadType::NintendoSwitchJoyconPair) {
        return "switch";
    }
    if (vendor == EightBitDoVendor) {
        return "xbox";
    }
    return {};
}

} // namespace

std::string LayoutOfPad(std::int32_t joystick_id) {
    const std::uint16_t vendor = Glue::GetGamepadVendorForID(joystick_id);
    const std::uint16_t product = Glue::GetGamepadProductForID(joystick_id);
    const Glue::GamepadType type = Glue::GetGamepadTypeForID(joystick_id);
    const std::string_view layout = LayoutFor(vendor, product, type);
    const std::string_view type_name = Glue::GamepadTypeName(type);
    LOG_INFO(Input, "Pad {:04x}:{:04x} ({}): button prompt layout \"{}\"", vendor, product,
             type_name.empty() ? std::string_view{"unknown"} : type_name, layout);
    return std::string{layout};
}

void ConnectedPadLayout(std::string& layout, std::optional<bool>* pad_has_gyro) {
    // Cleared before any early return, so without a pad the caller sees no value instead of an old
    // one.
    if (pad_has_gyro != nullptr) {
        pad_has_gyro->reset();
    }
    if (!Glue::InitGamepadSubsystem()) {
        LOG_WARNING(Input, "Cannot check the pad type: {}", Glue::LastError());
        layout = "off";
        return;
    }
    Glue::UpdateGamepads();
    const std::vector<Glue::JoystickId> pads = Glue::GetGamepads();
    layout.clear();
    if (pads.empty()) {
        layout = "keyboard";
    } else {
        std::optional<Glue::JoystickId> pad;
        const std::string chosen = Input::GetSelectedGamepadId();
        if (!chosen.empty()) {
            for (const Glue::JoystickId id : pads) {
                if (Input::GamepadGuidString(id) == chosen) {
                    pad = id;
                    layout = LayoutOfPad(id);
                    break;
                }
            }
        }
        // A selected pad that is connected is final, even if its layout is empty. Otherwise the
        // first pad with a layout wins, and if none has one, the gyro is not asked for.
        if (!pad) {
            for (const Glue::JoystickId id : pads) {
                layout = LayoutOfPad(id);
                if (!layout.empty()) {
                    pad = id;
                    break;
                }
            }
        }
        if (pad && pad_has_gyro != nullptr) {
            Glue::Gamepad* open = Glue::OpenGamepad(*pad);
            *pad_has_gyro = Glue::GamepadHasSensor(open, Glue::SensorType::Gyroscope);
            Glue::CloseGamepad(open);
        }
    }
    Glue::QuitGamepadSubsystem();
    if (layout.empty()) {
        layout = "off";
    }
}

std::string ConnectedPadLayoutName() {
    std::string layout;
    ConnectedPadLayout(layout, nullptr);
    return layout;
}

} // namespace PromptPacks
