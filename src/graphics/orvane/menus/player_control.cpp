/*
 * Holds the last known sensitivities and control type in three atomics shared by the two hook
 * callbacks. Install fills them from the settings and then places the hooks; from there OnControls
 * writes the percentages into the game as factors, and OnKeepValues turns the game's factors back
 * into percentages. Settings are changed only when a value differs from its atomic, so repeated
 * calls with the same values cause no write.
 */
#include "graphics/orvane/menus/player_control.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "common/logging/log.h"
#include "graphics/orvane/menus/episode_menu.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/settings.h"
#include "input/game_functions.h"
#include "input/light_bar.h"

namespace Orvane::PlayerControl {

namespace {

constexpr std::uint64_t CameraFactor = 0x1F2CAC8;
constexpr std::uint64_t MotionFactor = 0x1F2CACC;
constexpr std::uint64_t ControlType = 0x1F2CAB8;
constexpr std::uint64_t GaugeMaximum = 0x1EC24DC;
constexpr std::uint64_t GaugeThreshold = 0x1EC24E0;
constexpr std::uint64_t GaugeCurrent = 0x1EC24E4;
constexpr std::uint64_t PlayerState = 0x5540;

std::atomic<std::uint32_t> g_control_type{0};
std::atomic<std::uint32_t> g_camera{100};
std::atomic<std::uint32_t> g_motion{100};

template <typename T>
std::optional<T> ReadGame(std::uint64_t address) {
    return MenuText::ReadField<T>(MenuText::GamePointer(address), 0);
}

void WriteGame(std::uint64_t address, float value) {
    MenuText::WriteField(MenuText::GamePointer(address), 0, value);
}

} // namespace

std::uint32_t Percent(float factor) {
    // NaN becomes 0 first, since clamping would pass it through and lround has no defined result
    // for it. Rounding goes in steps of two percent: 0.75 gives 37.5, which rounds to 38 and
    // returns 76.
    const float clamped = std::clamp(std::isnan(factor) ? 0.0f : factor, 0.0f, 2.0f);
    return static_cast<std::uint32_t>(std::lround(clamped * 50.0f)) * 2;
}

bool Low(std::int32_t maximum, float threshold, std::int32_t current) {
    // With maximum 200, current 50 and threshold 0.3, the ratio 0.25 counts as low; a ratio equal
    // to the threshold does not.
    return maximum > 0 && current > 0 &&
           threshold > static_cast<float>(current) / static_cast<float>(maximum);
}

bool Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity) {
    MenuText::SetGame(reinterpret_cast<char*>(base));
    const Settings::Values settings = Settings::Get();
    // Loaded before the hooks go in, or an early callback would push the default 100 percent
    // instead of the saved values.
    g_control_type.store(settings.control_type);
    g_camera.store(settings.camera_sensitivity);
    g_motion.store(settings.motion_sensitivity);
    Input::SetControlType(static_cast<int>(settings.control_type));
    if (Hooks::Hook(base, Controls, generator, capacity, &OnControls, 0) >= Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the player's controls are not the expected code");
        return false;
    }
    if (Hooks::Wrap(base, KeepValues, generator, capacity, &OnKeepValues, 0) >=
        Hooks::NotExpected) {
        LOG_ERROR(Render_Vulkan, "Orvane: the System pages' values are not the expected code");
        return false;
    }
    return true;
}

void OnControls(std::uint32_t, const Hooks::Arguments* registers, std::uint64_t) {
    EpisodeMenu::NotePlayerControl();
    // Done before the checks below, so the factors are written even when the registers are
    // unusable. A stored 80 becomes 0.8.
    WriteGame(CameraFactor, static_cast<float>(g_camera.load()) / 100.0f);
    WriteGame(MotionFactor, static_cast<float>(g_motion.load()) / 100.0f);
    const auto type = ReadGame<std::uint32_t>(ControlType);
    // The last test keeps rdi plus PlayerState from wrapping past the top of the address range.
    if (!type || *type > 4 || registers == nullptr || registers->rdi == 0 ||
        registers->rdi > ~std::uint64_t{0} - PlayerState) {
        return;
    }
    const auto state = MenuText::ReadField<std::uint32_t>(
        reinterpret_cast<const void*>(registers->rdi), PlayerState);
    if (!state || *state > 2) {
        return;
    }
    Input::SetControlTypeAndStyle(static_cast<int>(*type), static_cast<int>(*state));
    // Unreadable gauge fields fall back to 0, which Low reports as not low.
    const bool low = Low(ReadGame<std::int32_t>(GaugeMaximum).value_or(0),
                         ReadGame<float>(GaugeThreshold).value_or(0.0f),
                         ReadGame<std::int32_t>(GaugeCurrent).value_or(0));
    Input::LightBar::Set(*state, low);
    if (g_control_type.exchange(*type) == *type) {
        return;
    }
    // Only this value changes: a copy read here and saved whole would undo what others changed
    // in between.
    Settings::Change([type = *type](Settings::Values& v) { v.control_type = type; });
}

void OnKeepValues(std::uint32_t, const Hooks::WrapArguments*, std::uint64_t) {
    const auto camera_factor = ReadGame<float>(CameraFactor);
    const auto motion_factor = ReadGame<float>(MotionFactor);
    if (!camera_factor || !motion_factor) {
        return;
    }
    const std::uint32_t camera = Percent(*camera_factor);
    const std::uint32_t motion = Percent(*motion_factor);
    // Both exchanges must run before the test: joined directly by &&, a changed camera would skip
    // the motion exchange, and OnControls would push the old motion value back.
    const bool same_camera = g_camera.exchange(camera) == camera;
    const bool same_motion = g_motion.exchange(motion) == motion;
    if (same_camera && same_motion) {
        return;
    }
    Settings::Change([camera, motion](Settings::Values& v) {
        v.camera_sensitivity = camera;
        v.motion_sensitivity = motion;
    });
}

} // namespace Orvane::PlayerControl
