/*
 * Redraws photo mode key textures so that they show the buttons the player has bound.
 * ComposePhotoComboKeys goes through the combinations, skips those that need no drawing, builds a
 * picture for the others and writes it into the loaded GNF files, which it returns by path. A
 * two-button picture is put together from glyphs cut out of key textures or rendered labels,
 * brought to one scale and pasted onto a square canvas. Pictures are premultiplied floats in
 * between, so blending and resizing do not pull in the colour of transparent pixels. Files and
 * labels come in through callbacks.
 */
#include "core/prompt_packs/photo_mode_keys.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/prompt_packs/gnf_pixels.h"
#include "input/pad_remap.h"

namespace PromptPacks {

namespace {

// Used in both directions: PhotoModeKeyTextures lists the textures, and FindPhotoKeyByButton finds
// the texture that shows a given button so that its glyph can be cut out.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> PhotoKeyButtons{{
    {"gcd/photomode_key_01.gnf", "cross"},
    {"gcd/photomode_key_02.gnf", "square"},
    {"gcd/photomode_key_03.gnf", "triangle"},
    {"gcd/photomode_key_04.gnf", "r1"},
    {"gcd/photomode_key_05.gnf", "r2"},
    {"gcd/photomode_key_06.gnf", "l1"},
    {"gcd/photomode_key_07.gnf", "l2"},
    {"gcd/photomode_key_08.gnf", "pad_up"},
    {"gcd/photomode_key_09.gnf", "pad_down"},
    {"gcd/photomode_key_10.gnf", "pad_left"},
    {"gcd/photomode_key_11.gnf", "pad_right"},
    {"gcd/photomode_key_12.gnf", "back"},
    {"gcd/photomode_key_13.gnf", "options"},
    {"gcd/photomode_key_18.gnf", "r3"},
    {"gcd/photomode_key_20.gnf", "rstick"},
    {"gcd/photomode_key_17.gnf", "qln_hide_ui_pad"},
}};

// Each row holds the action, its default binding, one or two textures to rewrite and an extra
// button to show behind the binding; an empty string means none. With "l2" bound, the last row is
// drawn as "l2,rstick".
constexpr std::array<PhotoCombo, 4> PhotoCombos{{
    {"qln_hide_ui_pad", "l3,r2", "gcd/photomode_key_19.gnf", "", ""},
    {"qln_collection_pad", "l3,l1", "gcd/photomode_key_21.gnf", "gcd/photomode_key_21_b.gnf", ""},
    {"qln_picture_roll_pad", "l3,r1", "gcd/photomode_key_22.gnf", "gcd/photomode_key_22_b.gnf",
     ""},
    {"qln_rotate_camera_pad", "", "gcd/photomode_key_23.gnf", "", "rstick"},
}};

// The L3 glyph and the plus sign are cut from this texture.
constexpr std::string_view KeyNineteen = "gcd/photomode_key_19.gnf";

// Labels in the order of Input::BackPaddleNames.
struct PaddleRow {
    std::string_view layout;
    std::array<std::string_view, 4> labels;
};
// A layout without a row here, such as "keyboard", gets an empty label from PaddleLabel.
constexpr std::array<PaddleRow, 5> PaddleLabels{{
    {"xbox", {"P3", "P1", "P4", "P2"}},
    {"switch", {"GL", "GR", "SR", "SL"}},
    {"steamdeck", {"L4", "R4", "L5", "R5"}},
    {"steamcontroller", {"L4", "R4", "L5", "R5"}},
    {"playstation", {"LB", "RB", "L Fn", "R Fn"}},
}};

constexpr std::uint32_t Canvas = 128;
// Size of a glyph inside a combination, relative to a full-size key texture. Pieces cut from key
// nineteen already have this size.
constexpr float BaseScale = 0.585f;
// Widest the two glyphs, the plus sign and their gaps may be before the whole group is shrunk.
constexpr float MaxGroupWidth = 108.0f;
// The group is aligned to this right edge and grows to the left, so one 108 wide starts at column
// 18.
constexpr float GroupEnd = 126.0f;
constexpr float GroupMiddleRow = 68.0f;

// An action that is present with an empty binding is unbound and comes back empty. The default
// steps in only when the map lacks the action.
std::string BindingOf(const BindingMap& bindings, const PhotoCombo& combo) {
    const auto found = bindings.find(std::string{combo.action});
    return found != bindings.end() ? found->second : std::string{combo.default_binding};
}

// Straight 8-bit RGBA to premultiplied floats; pixels past `count` bytes stay transparent.
PromptImage FromBytes(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba,
                      std::size_t count) {
    PromptImage image{width, height, std::vector<float>(std::size_t{width} * height * 4, 0.0f)};
    // The smaller of the two counts is used, so a buffer longer than the picture cannot write past
    // it.
    const std::size_t pixels = std::min(count / 4, std::size_t{width} * height);
    for (std::size_t i = 0; i < pixels; ++i) {
        const float a = static_cast<float>(rgba[i * 4 + 3]) / 255.0f;
        for (std::size_t k = 0; k < 3; ++k) {
            // Colour is scaled by alpha: red 200 at alpha 128 becomes 0.784 * 0.502, about 0.394.
            image.pixels[i * 4 + k] = static_cast<float>(rgba[i * 4 + k]) / 255.0f * a;
        }
        image.pixels[i * 4 + 3] = a;
    }
    return image;
}

// Divides the alpha back out of the colours. A fully transparent pixel has no colour to recover
// and gets 0, which also avoids dividing by zero. The clamp catches ratios that float rounding in
// a resize pushed just above 1.
std::vector<std::uint8_t> ToBytes(const PromptImage& image) {
    std::vector<std::uint8_t> rgba(image.pixels.size());
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        const float a = std::clamp(image.pixels[i + 3], 0.0f, 1.0f);
        for (std::size_t k = 0; k < 3; ++k) {
            rgba[i + k] = a > 0.0f ? static_cast<std::uint8_t>(std::lroundf(
                                         std::clamp(image.pixels[i + k] / a, 0.0f, 1.0f) * 255.0f))
                                   : 0;
        }
        rgba[i + 3] = static_cast<std::uint8_t>(std::lroundf(255.0f * a));
    }
    return rgba;
}

std::optional<PromptImage> RenderedLabel(const PhotoLabelRenderer& render,
                                         const std::string& text) {
    const std::optional<std::vector<std::uint8_t>> rgba = render(text);
    if (!rgba) {
        return std::nullopt;
    }
    // The bytes are taken as a picture of Canvas by Canvas pixels, so the renderer has to draw at
    // that size.
    return FromBytes(Canvas, Canvas, rgba->data(), rgba->size());
}

// Premultiplied over; what falls outside the canvas is dropped.
void Paste(PromptImage& canvas, const PromptImage& glyph, long left, long top) {
    for (std::uint32_t gy = 0; gy < glyph.height; ++gy) {
        // Signed, because `top` and `left` may be negative; an unsigned sum would wrap round
        // instead of failing the range test.
        const long y = top + static_cast<long>(gy);
        if (y < 0 || y >= static_cast<long>(canvas.height)) {
            continue;
        }
        for (std::uint32_t gx = 0; gx < glyph.width; ++gx) {
            const long x = left + static_cast<long>(gx);
            if (x < 0 || x >= static_cast<long>(canvas.width)) {
                continue;
            }
            const float* g = &glyph.pixels[(std::size_t{gy} * glyph.width + gx) * 4];
            float* c = &canvas.pixels[(static_cast<std::size_t>(y) * canvas.width +
                                       static_cast<std::size_t>(x)) *
                                      4];
            for (std::size_t k = 0; k < 4; ++k) {
                // Holds for alpha as well as colour because both pictures are premultiplied. A
                // glyph pixel of alpha 0.5 over an opaque one gives 0.5 + 0.5 * 1 = 1.
                c[k] = g[k] + (1.0f - g[3]) * c[k];
            }
        }
    }
}

struct Glyph {
    PromptImage image;
    // The scale the picture was drawn at: 1 for a full-size key or label, BaseScale for a piece of
    // a finished combination. ScaledSize divides by it, so both kinds end up equally large.
    float scale = 1.0f;
};

// Tries three origins in turn: L3 is cut from key nineteen, a back paddle is rendered as text, and
// other buttons have a texture of their own. There is no value if the button is unknown or its
// picture is unreadable or blank, and DrawCombination then gives up the whole picture.
std::optional<Glyph> GlyphOf(std::string_view layout, const std::string& part,
                             const std::optional<PromptImage>& key19,
                             const PhotoMemberLoader& load, const PhotoLabelRenderer& render) {
    std::optional<PromptImage> cut;
    float scale = 1.0f;
    if (part == "l3") {
        if (key19) {
            // Only these columns hold L3. The plus sign starts at column 63, and a wider range
            // would cut it along.
            cut = CropOpaque(*key19, 18, 61);
        }
        scale = BaseScale;
    } else if (Input::IsBackPaddle(part)) {
        if (auto label = RenderedLabel(render, PaddleLabel(layout, part))) {
            cut = CropOpaque(*label, 0, label->width - 1);
        }
    } else if (const auto member = FindPhotoKeyByButton(part)) {
        if (auto key = LoadPromptImage(load, *member)) {
            cut = CropOpaque(*key, 0, key->width - 1);
        }
    }
    if (!cut) {
        return std::nullopt;
    }
    return Glyph{std::move(*cut), scale};
}

// A full-size key 80 wide becomes round(0.585 * 80) = 47, while a piece 40 wide from key nineteen
// stays at 40 because the scale cancels out. The minimum of 1 keeps a tiny glyph from vanishing.
std::uint32_t ScaledSize(float k, std::uint32_t size, float scale) {
    return static_cast<std::uint32_t>(
        std::max(1.0f, std::round(k * static_cast<float>(size) / scale)));
}

std::optional<PromptImage> DrawCombination(std::string_view layout, const std::string& binding,
                                           const std::optional<PromptImage>& key19,
                                           const PhotoMemberLoader& load,
                                           const PhotoLabelRenderer& render) {
    // The binding must contain a comma, which the caller has checked. Without one, comma + 1 would
    // wrap to 0 and both halves would be the whole text.
    const std::size_t comma = binding.find(',');
    std::optional<Glyph> a = GlyphOf(layout, binding.substr(0, comma), key19, load, render);
    if (!a) {
        return std::nullopt;
    }
    std::optional<Glyph> b = GlyphOf(layout, binding.substr(comma + 1), key19, load, render);
    // Key nineteen is needed even when neither button is L3, because the plus sign comes from it.
    if (!b || !key19) {
        return std::nullopt;
    }
    std::optional<PromptImage> plus_cut = CropOpaque(*key19, 63, 78);
    if (!plus_cut) {
        return std::nullopt;
    }
    Glyph plus{std::move(*plus_cut), BaseScale};

    const std::array<Glyph*, 3> glyphs{&*a, &plus, &*b};
    // Starts at 2 for the one-pixel gaps on both sides of the plus sign; the loop adds each
    // glyph's width at BaseScale.
    float total = 2.0f;
    for (const Glyph* glyph : glyphs) {
        total += std::max(1.0f, std::round(BaseScale * static_cast<float>(glyph->image.width) /
                                           glyph->scale));
    }
    // A group that is too wide shrinks as a whole, so the glyphs keep their proportions. A total
    // of 135 gives 108 / 135 * 0.585 = 0.468.
    const float k = total > MaxGroupWidth ? MaxGroupWidth / total * BaseScale : BaseScale;
    for (Glyph* glyph : glyphs) {
        glyph->image = ResizeImage(glyph->image, ScaledSize(k, glyph->image.width, glyph->scale),
                                   ScaledSize(k, glyph->image.height, glyph->scale));
    }
    const float wa = static_cast<float>(a->image.width);
    const float wp = static_cast<float>(plus.image.width);
    const float wb = static_cast<float>(b->image.width);
    // Uses the widths after resizing, since rounding can shift them by a pixel. Widths of 40, 12
    // and 45 put the glyphs at 27, 68 and 81, and the last one ends exactly at 126.
    const float xa = GroupEnd - (wb + wa + wp + 2.0f);
    const float xp = xa + wa + 1.0f;
    const float xb = xp + wp + 1.0f;
    PromptImage canvas{Canvas, Canvas, std::vector<float>(std::size_t{Canvas} * Canvas * 4, 0.0f)};
    const std::array<float, 3> xs{xa, xp, xb};
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        // Centres each glyph on the same row whatever its height: one 40 high starts at 68 - 20 =
        // 48.
        const float top = GroupMiddleRow - 0.5f * static_cast<float>(glyphs[i]->image.height);
        Paste(canvas, glyphs[i]->image, std::lroundf(xs[i]), std::lroundf(top));
    }
    return canvas;
}

} // namespace

// Lists each texture that may be read or rewritten once. The helper drops empty names and repeats,
// since key nineteen is also in PhotoCombos.
std::vector<std::string> PhotoModeKeyTextures() {
    std::vector<std::string> paths{std::string{KeyNineteen}};
    auto add = [&paths](std::string_view path) {
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.emplace_back(path);
        }
    };
    for (const auto& [member, button] : PhotoKeyButtons) {
        add(member);
    }
    for (const PhotoCombo& combo : PhotoCombos) {
        add(combo.first_member);
        add(combo.second_member);
    }
    return paths;
}

bool PhotoComboNeedsDrawing(std::string_view layout, const BindingMap& bindings,
                            const PhotoCombo& combo) {
    // A combination with an extra button is drawn whatever its binding is, even the default one.
    if (!combo.extra_button.empty()) {
        return true;
    }
    const std::string binding = BindingOf(bindings, combo);
    // For playstation an unbound action keeps its texture, except for qln_hide_ui_pad. On the
    // other layouts an empty binding differs from the default and leads to a blank picture.
    if (layout == "playstation" && combo.action != "qln_hide_ui_pad") {
        return !binding.empty() && binding != combo.default_binding;
    }
    return binding != combo.default_binding;
}

bool AnyPhotoComboNeedsDrawing(std::string_view layout, const BindingMap& bindings) {
    return std::any_of(PhotoCombos.begin(), PhotoCombos.end(), [&](const PhotoCombo& combo) {
        return PhotoComboNeedsDrawing(layout, bindings, combo);
    });
}

// Looks at every binding in the map, not just the photo mode actions, and at both halves of a
// pair. Without a comma the first substr is already the whole value, so the second test is
// skipped.
bool BindingsUseBackPaddle(const BindingMap& bindings) {
    return std::any_of(bindings.begin(), bindings.end(), [](const auto& entry) {
        const std::string_view value = entry.second;
        const std::size_t comma = value.find(',');
        return Input::IsBackPaddle(value.substr(0, comma)) ||
               (comma != std::string_view::npos && Input::IsBackPaddle(value.substr(comma + 1)));
    });
}

// The button's position in BackPaddleNames selects the column, so the third name gives "L5" on
// "steamdeck". The result is empty for a button that is no back paddle.
std::string PaddleLabel(std::string_view layout, std::string_view button) {
    const auto names = Input::BackPaddleNames();
    const auto name = std::find(names.begin(), names.end(), button);
    if (name == names.end()) {
        return {};
    }
    for (const PaddleRow& row : PaddleLabels) {
        if (row.layout == layout) {
            return std::string{row.labels[static_cast<std::size_t>(name - names.begin())]};
        }
    }
    return {};
}

std::optional<std::string> FindPhotoKeyByButton(std::string_view button) {
    for (const auto& [member, shown] : PhotoKeyButtons) {
        if (shown == button) {
            return std::string{member};
        }
    }
    return std::nullopt;
}

std::optional<PromptImage> LoadPromptImage(const PhotoMemberLoader& load,
                                           const std::string& path) {
    const std::optional<std::vector<std::uint8_t>> bytes = load(path);
    if (!bytes) {
        return std::nullopt;
    }
    const GnfTextureInfo info = ReadGnfHeader(bytes->data(), bytes->size());
    // A texture that ReadGnfHeader does not mark as drawable is treated like a missing one, so its
    // pixels are never read.
    if (!info.drawable) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t> rgba = ReadGnfPixels(bytes->data(), bytes->size(), info);
    return FromBytes(info.width, info.height, rgba.data(), rgba.size());
}

// Finds the smallest box around all pixels with any alpha in columns `first` to `last`, both
// included, over the full height. If nothing is visible there is no value, so a result is at least
// one pixel wide and high.
std::optional<PromptImage> CropOpaque(const PromptImage& image, std::uint32_t first,
                                      std::uint32_t last) {
    if (image.width == 0 || image.height == 0) {
        return std::nullopt;
    }
    // Relies on the zero test above, as width - 1 would wrap round for an empty image.
    last = std::min(last, image.width - 1);
    if (first > last) {
        return std::nullopt;
    }
    std::uint32_t x0 = image.width;
    std::uint32_t y0 = image.height;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;
    bool any = false;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = first; x <= last; ++x) {
            if (image.pixels[(std::size_t{y} * image.width + x) * 4 + 3] > 0.0f) {
                any = true;
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x);
                y1 = std::max(y1, y);
            }
        }
    }
    if (!any) {
        return std::nullopt;
    }
    // Both edges belong to the box, hence the + 1: columns 20 to 59 make a width of 40.
    PromptImage cut{x1 - x0 + 1, y1 - y0 + 1, {}};
    cut.pixels.resize(std::size_t{cut.width} * cut.height * 4);
    for (std::uint32_t y = 0; y < cut.height; ++y) {
        const float* from = &image.pixels[(std::size_t{y0 + y} * image.width + x0) * 4];
        std::copy(from, from + std::size_t{cut.width} * 4,
                  cut.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * cut.width * 4));
    }
    return cut;
}

namespace {

struct Tap {
    std::uint32_t source;
    float weight;
};

// Per target pixel, the source pixels it covers and their shares.
std::vector<std::vector<Tap>> BoxWeights(std::uint32_t from, std::uint32_t to) {
    std::vector<std::vector<Tap>> taps(to);
    // Source pixels per target pixel. Going from 3 to 2 gives 1.5, so target 0 takes 0.667 of
    // pixel 0 and 0.333 of pixel 1. The shares of a target add up to about 1, which keeps the
    // brightness. `to` must not be 0.
    const float s = static_cast<float>(from) / static_cast<float>(to);
    for (std::uint32_t i = 0; i < to; ++i) {
        const float begin = s * static_cast<float>(i);
        const float end = s * static_cast<float>(i + 1);
        for (std::uint32_t j = static_cast<std::uint32_t>(std::floor(begin));
             j < from && end > static_cast<float>(j); ++j) {
            const float weight = (std::min(static_cast<float>(j + 1), end) -
                                  std::max(static_cast<float>(j), begin)) /
                                 s;
            if (weight > 0.0f) {
                taps[i].push_back({j, weight});
            }
        }
    }
    return taps;
}

} // namespace

// Resizes in two passes, first across and then down, which needs far fewer reads than weighing a
// whole box for each pixel. It averages alpha and colour alike, so the input has to be
// premultiplied. An empty source gives a transparent picture of the requested size.
PromptImage ResizeImage(const PromptImage& image, std::uint32_t width, std::uint32_t height) {
    PromptImage out{width, height, std::vector<float>(std::size_t{width} * height * 4, 0.0f)};
    if (image.width == 0 || image.height == 0 || width == 0 || height == 0) {
        return out;
    }
    const auto across = BoxWeights(image.width, width);
    // The result of the first pass has the new width but still the old height.
    std::vector<float> rows(std::size_t{width} * image.height * 4, 0.0f);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            float* to = &rows[(std::size_t{y} * width + x) * 4];
            for (const Tap& tap : across[x]) {
                const float* from = &image.pixels[(std::size_t{y} * image.width + tap.source) * 4];
                for (std::size_t k = 0; k < 4; ++k) {
                    to[k] += tap.weight * from[k];
                }
            }
        }
    }
    const auto down = BoxWeights(image.height, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            float* to = &out.pixels[(std::size_t{y} * width + x) * 4];
            for (const Tap& tap : down[y]) {
                const float* from = &rows[(std::size_t{tap.source} * width + x) * 4];
                for (std::size_t k = 0; k < 4; ++k) {
                    to[k] += tap.weight * from[k];
                }
            }
        }
    }
    return out;
}

// Returns only the textures that were rewritten. A combination that cannot be drawn, or a texture
// that cannot be loaded, is passed over without stopping the others.
std::map<std::string, std::vector<std::uint8_t>> ComposePhotoComboKeys(
    std::string_view layout, const BindingMap& bindings, const PhotoMemberLoader& load,
    const PhotoLabelRenderer& render) {
    std::map<std::string, std::vector<std::uint8_t>> rewritten;
    const std::optional<PromptImage> key19 = LoadPromptImage(load, std::string{KeyNineteen});
    for (const PhotoCombo& combo : PhotoCombos) {
        if (!PhotoComboNeedsDrawing(layout, bindings, combo)) {
            continue;
        }
        std::string binding = BindingOf(bindings, combo);
        // The extra button is added only to a bound action. An unbound one must stay empty to
        // reach the blank picture below.
        if (!binding.empty() && !combo.extra_button.empty()) {
            binding += ',';
            binding += combo.extra_button;
        }
        std::optional<PromptImage> image;
        if (binding.empty()) {
            // A fully transparent picture, so an unbound action shows no prompt at all.
            image = PromptImage{Canvas, Canvas,
                                std::vector<float>(std::size_t{Canvas} * Canvas * 4, 0.0f)};
        } else if (binding.find(',') == std::string::npos) {
            image = RenderedLabel(render, PaddleLabel(layout, binding));
        } else {
            image = DrawCombination(layout, binding, key19, load, render);
        }
        if (!image) {
            continue;
        }
        // Both textures of a combination get the same picture.
        for (const std::string_view member : {combo.first_member, combo.second_member}) {
            if (member.empty()) {
                continue;
            }
            const std::string path{member};
            std::optional<std::vector<std::uint8_t>> bytes = load(path);
            if (!bytes) {
                continue;
            }
            const GnfTextureInfo info = ReadGnfHeader(bytes->data(), bytes->size());
            if (!info.drawable) {
                continue;
            }
            // The texture keeps its own size: a file of 64 by 64 gets a resized copy of the
            // canvas, and `image` itself stays as it is for the second member.
            const std::vector<std::uint8_t> rgba =
                info.width == image->width && info.height == image->height
                    ? ToBytes(*image)
                    : ToBytes(ResizeImage(*image, info.width, info.height));
            WriteGnfPixels(bytes->data(), bytes->size(), info, rgba.data(), rgba.size());
            // The first picture for a path stays if a later combination names the same texture.
            rewritten.try_emplace(path, std::move(*bytes));
        }
    }
    return rewritten;
}

} // namespace PromptPacks
