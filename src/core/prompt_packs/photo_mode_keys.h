// The photo mode's combination key textures: four actions shown as two buttons joined by a plus
// sign, redrawn from the single-button key textures of "quillarc_chunk0.psarc" when the player
// binds them to other buttons (or back paddles). The caller reads the members and draws text
// labels; these functions only pick, cut, scale and paste.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/prompt_packs/prompt_labels.h"

namespace PromptPacks {

// Premultiplied RGBA floats in 0..1, rows from the top.
struct PromptImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> pixels;
};

struct PhotoCombo {
    std::string_view action;
    std::string_view default_binding;
    std::string_view first_member;
    // Empty when the action has one texture.
    std::string_view second_member;
    // Appended to every binding that is not empty.
    std::string_view extra_button;
};

// A member's current bytes (the rebuilt one, else the game's), or nothing.
using PhotoMemberLoader =
    std::function<std::optional<std::vector<std::uint8_t>>(const std::string& path)>;
// A 128 x 128 key image with `text` drawn on it, as straight 8-bit RGBA, or nothing.
using PhotoLabelRenderer =
    std::function<std::optional<std::vector<std::uint8_t>>(const std::string& text)>;

// The 22 members the drawing may read or write, each once.
std::vector<std::string> PhotoModeKeyTextures();

bool PhotoComboNeedsDrawing(std::string_view layout, const BindingMap& bindings,
                            const PhotoCombo& combo);
// The camera rotation always needs drawing, so this holds on every layout.
bool AnyPhotoComboNeedsDrawing(std::string_view layout, const BindingMap& bindings);
// Whether a binding's first part, or everything after its first comma, is a back paddle.
bool BindingsUseBackPaddle(const BindingMap& bindings);
// What `button` (a back paddle) is called on `layout`; empty for anything else.
std::string PaddleLabel(std::string_view layout, std::string_view button);
std::optional<std::string> FindPhotoKeyByButton(std::string_view button);

std::optional<PromptImage> LoadPromptImage(const PhotoMemberLoader& load, const std::string& path);
// The smallest box of pixels with alpha above 0 among columns first..last (last clamped to the
// image); nothing when there is none.
std::optional<PromptImage> CropOpaque(const PromptImage& image, std::uint32_t first,
                                      std::uint32_t last);
// Area-weighted box filter, rows first; both sizes at least 1.
PromptImage ResizeImage(const PromptImage& image, std::uint32_t width, std::uint32_t height);

// Member path to rewritten bytes for every combination that needed drawing and could be drawn;
// a row that cannot be drawn leaves its members out.
std::map<std::string, std::vector<std::uint8_t>> ComposePhotoComboKeys(
    std::string_view layout, const BindingMap& bindings, const PhotoMemberLoader& load,
    const PhotoLabelRenderer& render);

} // namespace PromptPacks
