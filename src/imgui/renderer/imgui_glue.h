// What the overlay needs of Dear ImGui that this ImGui (1.86) does not have, in the overlay's own
// terms: the overlay fonts with their glyph ranges (Greek by hand), a section of its own in
// "imgui.ini", and the font atlas handed to the UI relay as an image, since this ImGui has no
// texture protocol. Keys and gamepad buttons are the platform's (sdl_window/imgui_platform.h).
#pragma once

#include <cstdint>

#include <imgui.h>

namespace ImGui::Glue {

// Adds Noto Sans with Arabic, Thai and Symbols2 merged into it and, `with_cjk`, the Noto Sans
// CJK face of the console language; returns the main font.
ImFont* AddOverlayFonts(ImFontAtlas* atlas, int console_language, const ImFontConfig& config,
                        bool with_cjk, float size_pixels);
// The built-in fixed-width font at `size_pixels`, as a font of its own.
ImFont* AddToolsFont(ImFontAtlas* atlas, float size_pixels);
// The face of the CJK collection for a console language: JP 0, KR 1, SC 2, TC 3.
int CjkFace(int console_language);

// A section of "imgui.ini" with entries "[type][name]". Reading hands over the lines of the
// entry named `entry` only; writing appends the whole section to `out`.
struct SettingsSection {
    const char* type_name = nullptr;
    const char* entry = nullptr;
    void (*read_line)(const char* line) = nullptr;
    void (*write)(ImGuiTextBuffer& out) = nullptr;
};
// On the context's thread, before ImGui reads the settings file.
void AddSettingsSection(const SettingsSection& section);

// Builds the atlas, hands its pixels to the UI relay under a new one-byte identity (when the
// relay's overlay is drawn at all), gives the atlas that identity and drops ImGui's own copy of
// the pixels and the fonts' files: the atlas cannot be built again. The identity, for release.
ImTextureID PublishFontAtlas(ImFontAtlas* atlas);
void ReleaseFontAtlas(ImTextureID id);

} // namespace ImGui::Glue
