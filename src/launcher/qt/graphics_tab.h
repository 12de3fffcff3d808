// The Setup dialog's Graphics tab: the preset, field of view, 24 rows of graphics choices with
// texture streaming, and the preset that the choices match.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/orvane/settings.h"

class QCheckBox;
class QComboBox;
class QWidget;

namespace Orvane::Launcher {

struct Dialog;

enum class GraphicsRow : int {
    FieldOfView,
    Shadows,
    VolumetricFog,
    FogShadows,
    AmbientOcclusion,
    MotionBlur,
    AntiAliasing,
    Bloom,
    CharacterDetail,
    Distortion,
    ScreenShake,
    ShadowDrawDistance,
    ObjectDrawDistance,
    Outlines,
    Decals,
    GlassRefraction,
    Particles,
    SmokeAndDust,
    AnisotropicFiltering,
    TextureStreaming,
    FarEnvironment,
    NearEnvironment,
    HudVellMeter,
    HudHealthBar,
    HudCrosshair,
};
inline constexpr std::size_t GraphicsRowCount = 25;

struct GraphicsRows {
    QComboBox* preset = nullptr;
    std::array<QComboBox*, GraphicsRowCount> rows{};
    // MiB per Texture Streaming entry; entry 0 is 0, automatic.
    std::vector<std::uint32_t> texture_sizes;
    // The Controller tab's boxes the handheld preset ticks; null ones are skipped.
    QCheckBox* swap_gyro = nullptr;
    QCheckBox* invert_gyro = nullptr;

    QComboBox* Row(GraphicsRow row) const {
        return rows[static_cast<std::size_t>(row)];
    }
};

void BuildGraphics(Dialog& dialog, QWidget* page);
// The rows from the dialog's settings, then the preset they match.
void LoadGraphics(Dialog& dialog);
void ConnectGraphics(Dialog& dialog);
// The preset entry `index` as the player picks it ("Custom" changes no row).
void PickPreset(Dialog& dialog, int index);
Settings::GraphicsValues ReadGraphics(const Dialog& dialog);
// The `upscaler` values of the Upscaler row's entries.
std::vector<int> UpscalerValues();
// "1.5 GB": megabytes to the nearest tenth of a GiB.
std::string GigabytesText(std::uint64_t megabytes);

} // namespace Orvane::Launcher
