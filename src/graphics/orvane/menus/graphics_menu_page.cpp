/*
 * Turns pad words into one page action, moves the selection or steps a row's choice, compares sets
 * of values and saves them. The value helpers go through the row table's indexes, so they serve
 * every row without knowing its field. Saving runs on a detached thread under a generation number:
 * a job overtaken by a newer one stores nothing, and a job that does store goes on to apply the
 * values to the running game.
 */
#include "graphics/orvane/menus/graphics_menu.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/field_of_view.h"
#include "graphics/orvane/fixes/screen_shake.h"
#include "graphics/orvane/menus/graphics_rows.h"
#include "graphics/orvane/renderer.h"
#include "graphics/orvane/window.h"

namespace Orvane::GraphicsMenu {

namespace {
// Number of the latest save asked for; 0 means none yet, since the first save gets 1.
std::atomic<std::uint64_t> g_save_generation{0};

int RowsShown() {
    return static_cast<int>(kRows.size());
}
} // namespace

// Wraps round at both ends: with 37 rows, selected 0 and d -1 give -1, then 36. The top row then
// shifts just far enough to show the selection, here to 36 - (VisibleRows - 1) when it was 0.
void MoveSelection(Selection& selection, int d) {
    const int rows = RowsShown();
    // Any d keeps the row in range, whatever the caller passes.
    selection.selected = ((selection.selected + d % rows) % rows + rows) % rows;
    if (selection.selected < selection.top) {
        selection.top = selection.selected;
    } else {
        selection.top = std::max(selection.top, selection.selected - (VisibleRows - 1));
    }
}

// Returns true only after writing an index; a row with no choices, or a step past an end without
// wrap, leaves values alone.
bool ChangeValue(Settings::Values& values, int row, int d, bool wrap) {
    const int n = RowChoiceCount(row, values);
    if (n <= 0) {
        return false;
    }
    const int v = RowIndex(row, values);
    int index;
    if (v >= 0 && v < n) {
        index = v + d;
    } else {
        // An unchoosable label (the Preset row's "Custom") moves to an end.
        index = d < 1 ? n - 1 : 0;
    }
    if (index < 0 || index >= n) {
        if (!wrap) {
            return false;
        }
        // The added n is needed because % keeps the sign: with n 4, index -1 becomes 3 and index 4
        // becomes 0.
        index = ((index % n) + n) % n;
    }
    SetRowIndex(row, values, index);
    return true;
}

// Compares choice indexes and not fields, so a difference that no row's index shows is not
// reported.
bool AnyRowDiffers(const Settings::Values& a, const Settings::Values& b) {
    for (int row = 0; row < RowsShown(); ++row) {
        if (RowIndex(row, a) != RowIndex(row, b)) {
            return true;
        }
    }
    return false;
}

// A row counts only if its choice matches neither offered nor entry: with offered 1 and entry 2, a
// working index of 2 is ignored while 3 returns true.
bool NeedsRestart(const Settings::Values& working, const Settings::Values& offered,
                  const Settings::Values& entry) {
    for (int row = 0; row < RowsShown(); ++row) {
        const std::int32_t c = RowIndex(row, working);
        if (c != RowIndex(row, offered) && c != RowIndex(row, entry)) {
            return true;
        }
    }
    return false;
}

PageInput ReadPageInput(const PadWords& pad) {
    auto any = [](std::uint32_t word, std::uint32_t buttons) { return (word & buttons) != 0; };
    // Both directions of an axis held together cancel out.
    const bool vertical = !(any(pad.held, ButtonUp) && any(pad.held, ButtonDown));
    const bool horizontal = !(any(pad.held, ButtonLeft) && any(pad.held, ButtonRight));
    // The first match wins, so leaving beats confirming and confirming beats moving when several
    // buttons arrive together.
    if (any(pad.pressed, ButtonCloseAll)) {
        return {PageInput::LeaveAll};
    }
    if (any(pad.pressed, pad.cancel)) {
        return {PageInput::LeaveToList};
    }
    if (any(pad.pressed, pad.confirm)) {
        return {PageInput::Change, 1, true};
    }
    if (vertical && any(pad.repeat, ButtonDown)) {
        return {PageInput::Move, 1};
    }
    if (vertical && any(pad.repeat, ButtonUp)) {
        return {PageInput::Move, -1};
    }
    // Held, a step stops at the end; a fresh press goes round.
    if (horizontal && any(pad.repeat, ButtonRight)) {
        return {PageInput::Change, 1, any(pad.pressed, ButtonRight)};
    }
    if (horizontal && any(pad.repeat, ButtonLeft)) {
        return {PageInput::Change, -1, any(pad.pressed, ButtonLeft)};
    }
    return {};
}

std::uint64_t NextSaveGeneration() {
    return g_save_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
}

bool RunSave(const Settings::Values& values, std::uint64_t generation) {
    bool newest = false;
    // The generation is compared under the settings lock: a job that passed a check made before
    // the lock could otherwise write after a newer one and leave its older values stored.
    const bool stored = Settings::Change([&](Settings::Values& out) {
        // A stale job leaves out untouched and newest false, so it also skips the apply steps
        // below.
        if (g_save_generation.load(std::memory_order_acquire) != generation) {
            return;
        }
        newest = true;
        out.fullscreen = values.fullscreen;
        out.exclusive_fullscreen = values.exclusive_fullscreen;
        out.width = values.width;
        out.height = values.height;
        out.vsync = values.vsync;
        out.frame_rate = values.frame_rate;
        out.aspect = values.aspect;
        out.render_size = values.render_size;
        out.shadow_quality = values.shadow_quality;
        out.shadow_distance = values.shadow_distance;
        out.fog_quality = values.fog_quality;
        out.ambient_occlusion = values.ambient_occlusion;
        out.motion_blur = values.motion_blur;
        out.antialiasing = values.antialiasing;
        out.bloom = values.bloom;
        out.outlines = values.outlines;
        out.decals = values.decals;
        out.glass_refraction = values.glass_refraction;
        out.fog_shadows = values.fog_shadows;
        out.half_resolution_particles = values.half_resolution_particles;
        out.smoke_and_dust = values.smoke_and_dust;
        out.distortion = values.distortion;
        out.anisotropic_filtering = values.anisotropic_filtering;
        out.far_environment_detail = values.far_environment_detail;
        out.near_environment_detail = values.near_environment_detail;
        out.character_detail = values.character_detail;
        out.object_distance = values.object_distance;
        out.field_of_view = values.field_of_view;
        out.screen_shake = values.screen_shake;
        out.upscaler = values.upscaler;
        out.upscale_quality = values.upscale_quality;
        out.upscale_sharpening = values.upscale_sharpening;
        out.frame_generation = values.frame_generation;
        out.frame_generation_version = values.frame_generation_version;
        out.low_latency = values.low_latency;
        out.hud_vell_meter = values.hud_vell_meter;
        out.hud_health_bar = values.hud_health_bar;
        out.hud_crosshair = values.hud_crosshair;
        out.texture_streaming_mb = values.texture_streaming_mb;
        out.max_gpu_clock = values.max_gpu_clock;
        // Comes last because the preset is worked out from out, which must already hold the new
        // row values.
        out.graphics_preset = std::string(Settings::PresetOf(out, out));
    });
    if (!newest) {
        return false;
    }
    // A false result only drops the log line; the newest values are still applied.
    if (stored) {
        LOG_INFO(Render_Vulkan, "Orvane: the graphics settings are saved");
    }
    FieldOfView::Set(values.field_of_view);
    ScreenShake::Set(values.screen_shake);
    Window::Apply();
    Renderer::MarkSettingsPending();
    return true;
}

// The number is taken before the thread starts, so the order of the calls decides which save wins,
// not the order in which threads run. The lambda copies values because the detached thread can
// outlive the caller's object.
void Save(const Settings::Values& values) {
    const std::uint64_t generation = NextSaveGeneration();
    std::thread([values, generation] { RunSave(values, generation); }).detach();
}

} // namespace Orvane::GraphicsMenu
