/*
 * Switches four game functions by passing each one's setting, inverted, to Hooks::SetReturn.
 * SetGame stores the load base that Set needs, and Set can be repeated with any values because
 * SetReturn accepts a function in either state.
 */
#include "graphics/orvane/interface/hud_parts.h"

#include <atomic>

#include "common/logging/log.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/settings.h"

namespace Orvane::HudParts {

namespace {

constexpr Hooks::Place VellMeterFirst = Hooks::PrologueR14(0x16F92F0);
constexpr Hooks::Place VellMeterSecond = Hooks::Prologue(0x16FE470);
constexpr Hooks::Place HealthBar = Hooks::Prologue(0x16FB4F0);
constexpr Hooks::Place Crosshair = Hooks::Prologue(0x1741A80);

std::atomic<std::uint64_t> g_base{0};

} // namespace

void SetGame(std::uint64_t base) {
    g_base.store(base, std::memory_order_relaxed);
    // Must follow the store, as Set does nothing while the base is 0.
    Set(Settings::Get());
}

void Set(const Settings::Values& values) {
    const std::uint64_t base = g_base.load(std::memory_order_relaxed);
    if (base == 0) {
        return;
    }
    // The vell meter is drawn by two functions, so one setting drives two rows.
    const struct {
        const Hooks::Place& place;
        bool on;
    } rows[] = {{VellMeterFirst, values.hud_vell_meter},
                {VellMeterSecond, values.hud_vell_meter},
                {HealthBar, values.hud_health_bar},
                {Crosshair, values.hud_crosshair}};
    for (const auto& row : rows) {
        if (Hooks::SetReturn(base, row.place, !row.on) != Hooks::Installed) {
            LOG_ERROR(Render_Vulkan, "Orvane: the HUD drawing at {:#x} is not the expected code",
                      row.place.address);
        }
    }
}

void ResetForTests() {
    g_base.store(0);
}

} // namespace Orvane::HudParts
