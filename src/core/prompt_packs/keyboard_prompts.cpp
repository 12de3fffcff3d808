/*
 * Draws button labels into prompt textures held in memory, at the places listed in a JSON file.
 * Compose reads the slots with ReadSlot, groups them by texture, decodes each texture into a
 * Canvas, runs DrawSlot for each slot and writes the pixels back. DrawSlot rasterises a shape or a
 * text into the canvas's coverage mask, and ApplyStyle then blends that mask into the colours.
 * Slots of one texture share the canvas, so a later slot paints over an earlier one. Given a set
 * of pad buttons, Compose first restores the blank texture and then draws.
 */
#include "core/prompt_packs/keyboard_prompts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <variant>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <nlohmann/json.hpp>

#include "common/logging/log.h"
#include "common/string_util.h"
#include "core/prompt_packs/gnf_pixels.h"
#include "core/prompt_packs/prompt_packs.h"
#include "core/prompt_packs/prompt_shapes.h"

namespace PromptPacks {

namespace {

using Json = nlohmann::json;
using Rgb = std::array<float, 3>;

// Outlines stay in font units, which the cap height is measured in too; RenderText does the
// scaling itself.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
// The blur's radius is three sigmas; a larger sigma than this is refused before it allocates.
constexpr float kLargestSigma = 1024.0f;

// ReadSlot fills the Slot fields a style needs and ApplyStyle reads just those, so a new style
// needs a branch in both.
enum class Style { Colour, Knockout, Glow, Neon, Ring, Qte };

// One slot of slots.json, read and checked before anything is drawn.
struct Slot {
    std::size_t index = 0;
    std::string archive;
    std::string member;
    std::uint64_t offset = 0;
    std::string button;
    // The label's centre in pixels from the texture's top left corner, y downwards. The renderers
    // turn it into FreeType's upward y with height - cy.
    float cx = 0.0f;
    float cy = 0.0f;
    // Height of a capital letter in pixels; shapes take it as their unit of size.
    float cap = 20.0f;
    // Widest the label may be in pixels; zero or less means no limit.
    float max_width = 0.0f;
    Style style = Style::Colour;
    // Colours are on a scale of 0 to 255 and are divided down when they are blended.
    Rgb rgb{255.0f, 255.0f, 255.0f};
    std::string recipe;
    float sigma = 1.6f;
    float opacity = 0.55f;
    Rgb core{};
    Rgb glow{};
    // Not a colour despite its type: the ring's centre x, centre y and radius in pixels.
    Rgb ring{};
    // One colour per texture row, counted from the texture's top and not from the label's.
    std::vector<Rgb> rows;
    std::vector<Rgb> side_rows;
};

// Identifies one texture inside a member, which may hold several at different offsets. The
// ordering lets it serve as the key of the map that groups the slots.
struct TextureKey {
    std::string archive;
    std::string member;
    std::uint64_t offset;

    bool operator<(const TextureKey& other) const {
        return std::tie(archive, member, offset) <
               std::tie(other.archive, other.member, other.offset);
    }
};

// Why a slot cannot be drawn.
struct Damage {
    std::string reason;
};

std::optional<float> FiniteFloat(const Json& value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    const float f = value.get<float>();
    // Also catches a JSON number too large for a float, such as 1e39.
    if (!std::isfinite(f)) {
        return std::nullopt;
    }
    return f;
}

// "cap" and "max_width": anything but a number gives the default.
float FloatOr(const Json& slot, const char* key, float fallback) {
    const auto found = slot.find(key);
    if (found == slot.end() || !found->is_number()) {
        return fallback;
    }
    const std::optional<float> f = FiniteFloat(*found);
    return f ? *f : fallback;
}

// Reads the first `least` entries and ignores the rest: with a least of 3, [1, 2, 3, 4] gives 1,
// 2, 3. A single entry that is not a finite number refuses the whole array.
std::optional<std::vector<float>> Numbers(const Json& value, std::size_t least) {
    if (!value.is_array() || value.size() < least) {
        return std::nullopt;
    }
    std::vector<float> numbers;
    for (std::size_t i = 0; i < least; ++i) {
        const std::optional<float> f = FiniteFloat(value[i]);
        if (!f) {
            return std::nullopt;
        }
        numbers.push_back(*f);
    }
    return numbers;
}

std::optional<Rgb> Triple(const Json& value) {
    const auto numbers = Numbers(value, 3);
    if (!numbers) {
        return std::nullopt;
    }
    return Rgb{(*numbers)[0], (*numbers)[1], (*numbers)[2]};
}

std::optional<std::vector<Rgb>> RowColours(const Json& value) {
    // An empty list is refused because PaintRows takes the last row's index as size() - 1, which
    // would wrap.
    if (!value.is_array() || value.empty()) {
        return std::nullopt;
    }
    std::vector<Rgb> rows;
    for (const Json& entry : value) {
        const auto rgb = Triple(entry);
        if (!rgb) {
            return std::nullopt;
        }
        rows.push_back(*rgb);
    }
    return rows;
}

// Reads one slot as the drawing will use it. `pad_mode` adds "keyboard_only", which only pad
// mode reads; a keyboard-only slot in pad mode gives nothing and no damage.
std::variant<std::monostate, Slot, Damage> ReadSlot(const Json& value, std::size_t index,
                                                    bool pad_mode) {
    if (!value.is_object()) {
        return Damage{"it is not an object"};
    }
    Slot slot;
    slot.index = index;
    // A missing key counts as success and leaves `out` at its default; a value of the wrong type
    // is what gives false. number_of below follows the same rule.
    auto string_of = [&](const char* key, std::string& out) {
        const auto found = value.find(key);
        if (found == value.end()) {
            return true;
        }
        if (!found->is_string()) {
            return false;
        }
        out = found->get<std::string>();
        return true;
    };
    // Tested before the other keys, so pad mode reports no damage in a slot it would skip anyway.
    if (pad_mode) {
        const auto found = value.find("keyboard_only");
        if (found != value.end()) {
            if (!found->is_boolean()) {
                return Damage{"\"keyboard_only\" is not a boolean"};
            }
            if (found->get<bool>()) {
                return std::monostate{};
            }
        }
    }
    if (!string_of("archive", slot.archive)) {
        return Damage{"\"archive\" is not a string"};
    }
    if (!string_of("member", slot.member)) {
        return Damage{"\"member\" is not a string"};
    }
    if (!string_of("button", slot.button)) {
        return Damage{"\"button\" is not a string"};
    }
    if (const auto found = value.find("offset"); found != value.end()) {
        // Negative numbers and numbers with a fraction part, such as -1 or 16.0, are refused here.
        if (!found->is_number_unsigned()) {
            return Damage{"\"offset\" is not an unsigned integer"};
        }
        slot.offset = found->get<std::uint64_t>();
    }
    Common::ToLower(slot.archive);
    Common::ToLower(slot.member);

    const auto center = value.find("center");
    const auto centre = center == value.end() ? std::nullopt : Numbers(*center, 2);
    // The position has no default, so a slot without it is damaged whatever its style.
    if (!centre) {
        return Damage{"\"center\" is not an array of two numbers"};
    }
    slot.cx = (*centre)[0];
    slot.cy = (*centre)[1];
    slot.cap = FloatOr(value, "cap", 20.0f);
    slot.max_width = FloatOr(value, "max_width", 0.0f);

    std::string style = "color";
    if (!string_of("style", style)) {
        return Damage{"\"style\" is not a string"};
    }
    // With `required` set, a missing key fails like a malformed one. Otherwise the value already
    // in `out` stays, as with the white default of the plain colour style.
    auto colour_of = [&](const char* key, Rgb& out, bool required) {
        const auto found = value.find(key);
        if (found == value.end()) {
            return !required;
        }
        const auto rgb = Triple(*found);
        if (!rgb) {
            return false;
        }
        out = *rgb;
        return true;
    };
    auto number_of = [&](const char* key, float& out) {
        const auto found = value.find(key);
        if (found == value.end()) {
            return true;
        }
        const auto f = FiniteFloat(*found);
        if (!f) {
            return false;
        }
        out = *f;
        return true;
    };
    if (style == "knockout") {
        slot.style = Style::Knockout;
    } else if (style == "glow") {
        slot.style = Style::Glow;
        if (!colour_of("rgb", slot.rgb, true)) {
            return Damage{"\"rgb\" is not an array of three numbers"};
        }
        // GaussianBlur divides by sigma, so zero must not get through; the upper bound limits the
        // weights and the work per pixel.
        if (!number_of("sigma", slot.sigma) || !(slot.sigma > 0.0f) ||
            slot.sigma > kLargestSigma) {
            return Damage{"\"sigma\" is not a number above 0 and at most 1024"};
        }
        if (!number_of("opacity", slot.opacity)) {
            return Damage{"\"opacity\" is not a number"};
        }
    } else if (style == "neon") {
        slot.style = Style::Neon;
        if (!colour_of("core", slot.core, true)) {
            return Damage{"\"core\" is not an array of three numbers"};
        }
        if (!colour_of("glow", slot.glow, true)) {
            return Damage{"\"glow\" is not an array of three numbers"};
        }
    } else if (style == "ring") {
        slot.style = Style::Ring;
        if (!colour_of("ring", slot.ring, true)) {
            return Damage{"\"ring\" is not an array of three numbers"};
        }
    } else if (style == "qte") {
        slot.style = Style::Qte;
        const auto rows = value.find("rows");
        const auto colours = rows == value.end() ? std::nullopt : RowColours(*rows);
        if (!colours) {
            return Damage{"\"rows\" is not a list of colours"};
        }
        slot.rows = *colours;
        const auto side = value.find("side_rows");
        // An explicit null means the same as a missing key: no side is painted.
        if (side != value.end() && !side->is_null()) {
            const auto side_colours = RowColours(*side);
            if (!side_colours) {
                return Damage{"\"side_rows\" is not a list of colours"};
            }
            slot.side_rows = *side_colours;
        }
    } else {
        // Reached by "color", by a missing style and by any name not handled above; an unknown
        // name is therefore not reported as damage.
        slot.style = Style::Colour;
        if (!colour_of("rgb", slot.rgb, false)) {
            return Damage{"\"rgb\" is not an array of three numbers"};
        }
        if (!string_of("recipe", slot.recipe)) {
            return Damage{"\"recipe\" is not a string"};
        }
    }
    return slot;
}

// FreeType's library and face for one call, freed however the call ends.
struct Font {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // In font units. RenderText divides by it, which is why Open fails unless it is above zero.
    float cap_height = 0.0f;

    Font() = default;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    // The face goes first: FT_Done_FreeType also destroys the faces of its library, so the
    // opposite order would touch freed memory.
    ~Font() {
        if (face != nullptr) {
            FT_Done_Face(face);
        }
        if (library != nullptr) {
            FT_Done_FreeType(library);
        }
    }

    // FreeType keeps reading from `bytes` without copying them, so they must outlive this object.
    // On failure, whatever was already created is left to the destructor.
    bool Open(const std::uint8_t* bytes, std::size_t size) {
        if (FT_Init_FreeType(&library) != 0) {
            library = nullptr;
            return false;
        }
        if (bytes == nullptr || size == 0 ||
            size > static_cast<std::size_t>(std::numeric_limits<FT_Long>::max()) ||
            FT_New_Memory_Face(library, bytes, static_cast<FT_Long>(size), 0, &face) != 0) {
            face = nullptr;
            return false;
        }
        // The OS/2 table's cap height is preferred. Fonts without one are measured by the top of
        // the letter H.
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        if (os2 != nullptr && os2->sCapHeight > 0) {
            cap_height = static_cast<float>(os2->sCapHeight);
        } else if (FT_Load_Char(face, 'H', kLoadFlags) == 0 &&
                   face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            FT_BBox box;
            FT_Outline_Get_CBox(&face->glyph->outline, &box);
            cap_height = static_cast<float>(box.yMax);
        }
        return cap_height > 0.0f;
    }
};

// The texture being drawn: premultiplied RGBA floats, rows from the top.
struct Canvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<float> rgba;
    // One value from 0 to 1 per pixel: how much of it the current label covers. DrawSlot clears it
    // for each slot, while rgba carries over from slot to slot.
    std::vector<float> coverage;

    float* Pixel(std::size_t x, std::size_t y) {
        return rgba.data() + (y * width + x) * 4;
    }
};

// Positions beyond what FreeType's 26.6 and 16.16 numbers hold are pinned to their ends; such a
// label lies far outside any texture anyway.
FT_Pos Pin(double value) {
    // As a 26.6 number this is 16777216 pixels, as a 16.16 number a factor of 16384.
    constexpr double limit = 1 << 30;
    return static_cast<FT_Pos>(std::clamp(value, -limit, limit));
}

FT_Pos RoundPin(float value) {
    // Clamping does not remove a NaN, and lroundf has no defined result for one.
    if (!std::isfinite(value)) {
        return 0;
    }
    return static_cast<FT_Pos>(lroundf(std::clamp(value, -1073741824.0f, 1073741824.0f)));
}

// FreeType's callback for one scan line. Its y runs upwards, so on a canvas 100 high y 0 lands in
// row 99.
void AccumulateSpans(int y, int count, const FT_Span* spans, void* user) {
    auto& canvas = *static_cast<Canvas*>(user);
    const long row = static_cast<long>(canvas.height) - 1 - y;
    if (row < 0 || row >= static_cast<long>(canvas.height) || count <= 0) {
        return;
    }
    float* line = canvas.coverage.data() + static_cast<std::size_t>(row) * canvas.width;
    for (int i = 0; i < count; ++i) {
        const long start = std::max<long>(spans[i].x, 0);
        const long end = std::min<long>(long{spans[i].x} + spans[i].len, canvas.width);
        const float value = spans[i].coverage / 255.0f;
        for (long x = start; x < end; ++x) {
            // The larger value is kept instead of the sum, so overlapping glyphs of one text do
            // not push the coverage above 1.
            line[x] = std::max(line[x], value);
        }
    }
}

// Expects an outline already in 26.6 pixels with y upwards. In direct mode FreeType fills no
// bitmap and passes spans to AccumulateSpans, clipped to a box given in whole pixels.
void Render(FT_Library library, FT_Outline& outline, Canvas& canvas) {
    FT_Raster_Params params{};
    params.source = &outline;
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = &AccumulateSpans;
    params.user = &canvas;
    params.clip_box = {0, 0, static_cast<FT_Pos>(canvas.width), static_cast<FT_Pos>(canvas.height)};
    FT_Outline_Render(library, &outline, &params);
}

void RenderShape(FT_Library library, const PromptShape& shape, const Slot& slot,
                 Canvas& canvas) {
    const std::size_t count = shape.points.size() / 2;
    if (count == 0 || shape.contour_ends.empty()) {
        return;
    }
    const float natural = slot.cap * shape.width;
    const float tw = slot.max_width > 0.0f && slot.max_width < natural ? slot.max_width : natural;
    const float th = slot.cap * shape.height;
    float x_min = shape.points[0];
    float x_max = x_min;
    float y_min = shape.points[1];
    float y_max = y_min;
    for (std::size_t i = 0; i < count; ++i) {
        x_min = std::min<float>(x_min, shape.points[2 * i]);
        x_max = std::max<float>(x_max, shape.points[2 * i]);
        y_min = std::min<float>(y_min, shape.points[2 * i + 1]);
        y_max = std::max<float>(y_max, shape.points[2 * i + 1]);
    }
    // The lower bound of 1 prevents a division by zero for a shape without extent along one axis.
    const float s =
        std::min(tw / std::max(x_max - x_min, 1.0f), th / std::max(y_max - y_min, 1.0f));
    const float mx = (x_min + x_max) * 0.5f;
    const float my = (y_min + y_max) * 0.5f;
    const float height = static_cast<float>(canvas.height);

    std::vector<FT_Vector> points(count);
    // Each point is on the curve, so contours consist of straight lines.
    std::vector<char> tags(count, FT_CURVE_TAG_ON);
    std::vector<short> ends;
    for (std::size_t i = 0; i < count; ++i) {
        // Moves the shape's middle to the origin, scales it, moves it to the slot and multiplies
        // by 64 for 26.6. The y of the points already runs upwards, so just the slot's own y is
        // flipped: cy 40 on a canvas 128 high becomes 88.
        points[i].x = RoundPin(((shape.points[2 * i] - mx) * s + slot.cx) * 64.0f);
        points[i].y = RoundPin(((shape.points[2 * i + 1] - my) * s + (height - slot.cy)) * 64.0f);
    }
    for (const std::uint16_t end : shape.contour_ends) {
        // The shape stores one past a contour's last point, FreeType wants the last point itself:
        // 4 and 8 become 3 and 7.
        ends.push_back(static_cast<short>(end - 1));
    }
    FT_Outline outline{};
    outline.n_points = static_cast<short>(count);
    outline.n_contours = static_cast<short>(ends.size());
    outline.points = points.data();
    outline.tags = tags.data();
    outline.contours = ends.data();
    outline.flags = 0;
    Render(library, outline, canvas);
}

// Works in two passes. The first measures the ink of the whole run in font units, from which scale
// and centre follow; the second loads each glyph again, since the face's glyph slot holds one
// glyph at a time, and renders it.
void RenderText(const Font& font, const std::string& text, const Slot& slot, Canvas& canvas) {
    struct Placed {
        FT_UInt glyph;
        FT_Pos pen;
    };
    std::vector<Placed> placed;
    FT_Pos pen = 0;
    FT_Pos x_min = std::numeric_limits<FT_Pos>::max();
    FT_Pos x_max = std::numeric_limits<FT_Pos>::min();
    FT_Pos y_min = std::numeric_limits<FT_Pos>::max();
    FT_Pos y_max = std::numeric_limits<FT_Pos>::min();
    for (const char byte : text) {
        // Each byte is looked up as a character code of its own. The cast keeps bytes above 127
        // from turning negative.
        const FT_UInt glyph = FT_Get_Char_Index(font.face, static_cast<unsigned char>(byte));
        if (FT_Load_Glyph(font.face, glyph, kLoadFlags) != 0) {
            continue;
        }
        const FT_GlyphSlot loaded = font.face->glyph;
        // A glyph without points, such as a space, moves the pen but does not widen the measured
        // bounds.
        if (loaded->format == FT_GLYPH_FORMAT_OUTLINE && loaded->outline.n_points > 0) {
            FT_BBox box;
            FT_Outline_Get_CBox(&loaded->outline, &box);
            x_min = std::min(x_min, pen + box.xMin);
            x_max = std::max(x_max, pen + box.xMax);
            y_min = std::min(y_min, box.yMin);
            y_max = std::max(y_max, box.yMax);
        }
        placed.push_back({glyph, pen});
        pen += loaded->advance.x;
    }
    // When no glyph had ink the bounds still hold their starting values, with x_max below x_min,
    // and there is nothing to draw.
    if (placed.empty() || x_max < x_min) {
        return;
    }
    const float run = static_cast<float>(x_max - x_min);
    float s = slot.cap / font.cap_height;
    float q = 1.0f;
    // A run that is too wide is first squeezed horizontally, down to 0.78 at most, and then made
    // smaller as a whole. Example: cap 20, a cap height of 1400 and a run of 7000 make 100 pixels.
    // A max_width of 90 gives q 0.9 at full height; 60 stops at q 0.78, still 78 pixels wide, so s
    // shrinks until the width is 60 and capitals are about 15.4 pixels high.
    if (slot.max_width > 0.0f && s * run > slot.max_width) {
        q = std::max(slot.max_width / (s * run), 0.78f);
        if (s * run * q > slot.max_width) {
            s = slot.max_width / (q * run);
        }
    }
    // Text is centred on the cap height, so labels of one size share a baseline whatever their
    // letters. A lone symbol is centred on its own ink instead: a dash from 500 to 700 gives 1200,
    // half of which is its middle.
    float v = font.cap_height;
    if (text.size() == 1 && std::isalnum(static_cast<unsigned char>(text[0])) == 0) {
        v = static_cast<float>(y_min + y_max);
    }
    const float mx = static_cast<float>(x_min + x_max) * 0.5f;
    const float height = static_cast<float>(canvas.height);
    // Takes font units straight to 26.6 pixels, hence the 64, with the factors in 16.16, hence the
    // 65536. The squeeze q applies to x alone.
    const FT_Matrix matrix{Pin(std::trunc(double{s} * q * 64.0 * 65536.0)), 0, 0,
                           Pin(std::trunc(double{s} * 64.0 * 65536.0))};
    for (const Placed& glyph : placed) {
        if (FT_Load_Glyph(font.face, glyph.glyph, kLoadFlags) != 0 ||
            font.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            continue;
        }
        FT_Outline& outline = font.face->glyph->outline;
        // Scaling has to come before the shift, because dx and dy are already in 26.6 pixels.
        FT_Outline_Transform(&outline, &matrix);
        const FT_Pos dx =
            RoundPin(((static_cast<float>(glyph.pen) - mx) * s * q + slot.cx) * 64.0f);
        const FT_Pos dy = RoundPin(((height - slot.cy) - 0.5f * v * s) * 64.0f);
        FT_Outline_Translate(&outline, dx, dy);
        Render(font.library, outline, canvas);
    }
}

// Blurs along the rows and then along the columns, which gives the same result as a square kernel
// with far fewer steps. The weights add up to 1, and pixels outside the canvas count as zero, so
// the blur fades towards the edges. Example: sigma 1.5 gives a radius of 5 and 11 weights.
std::vector<float> GaussianBlur(const Canvas& canvas, const std::vector<float>& source,
                                float sigma) {
    const int r = std::max(static_cast<int>(std::ceil(3.0f * sigma)), 1);
    std::vector<float> weights(static_cast<std::size_t>(2 * r + 1));
    float sum = 0.0f;
    for (int j = 0; j <= 2 * r; ++j) {
        const float t = static_cast<float>(j - r) / sigma;
        weights[j] = std::exp(-0.5f * t * t);
        sum += weights[j];
    }
    for (float& w : weights) {
        w /= sum;
    }
    const long width = canvas.width;
    const long height = canvas.height;
    std::vector<float> across(source.size(), 0.0f);
    for (long y = 0; y < height; ++y) {
        const float* in = source.data() + y * width;
        float* out = across.data() + y * width;
        for (long x = 0; x < width; ++x) {
            // Limits the kernel to the row: at x 2 with radius 5, j starts at 3 and the first
            // pixel read is 0.
            const long first = std::max(0L, r - x);
            const long last = std::min(2L * r, width - 1 - x + r);
            float total = 0.0f;
            for (long j = first; j <= last; ++j) {
                total += weights[j] * in[x + j - r];
            }
            out[x] = total;
        }
    }
    std::vector<float> result(source.size(), 0.0f);
    for (long y = 0; y < height; ++y) {
        const long first = std::max(0L, r - y);
        const long last = std::min(2L * r, height - 1 - y + r);
        for (long x = 0; x < width; ++x) {
            float total = 0.0f;
            for (long j = first; j <= last; ++j) {
                total += weights[j] * across[(y + j - r) * width + x];
            }
            result[y * width + x] = total;
        }
    }
    return result;
}

// Source-over blending on premultiplied values, with c as the alpha of the new colour. Example:
// white at 0.5 over opaque black gives 0.5 in each colour and keeps alpha at 1.
void Over(float* pixel, const Rgb& rgb, float c) {
    for (int k = 0; k < 3; ++k) {
        pixel[k] = rgb[k] / 255.0f * c + pixel[k] * (1.0f - c);
    }
    pixel[3] = c + pixel[3] * (1.0f - c);
}

void PaintRows(Canvas& canvas, const std::vector<float>& mask, const std::vector<Rgb>& rows) {
    for (std::size_t y = 0; y < canvas.height; ++y) {
        // Texture rows below the end of the list repeat its last colour: with three entries, row
        // 10 uses the third. The list must not be empty, which RowColours ensures.
        const Rgb& rgb = rows[std::min(y, rows.size() - 1)];
        for (std::size_t x = 0; x < canvas.width; ++x) {
            const float c = std::clamp(mask[y * canvas.width + x], 0.0f, 1.0f);
            Over(canvas.Pixel(x, y), rgb, c);
        }
    }
}

// The recipes for which a label's own colour replaces the slot's rgb. The label must also be
// marked as coloured.
bool UsesOwnColour(const std::string& recipe) {
    return recipe == "button_disc" || recipe == "rekey_word" || recipe == "face_key" ||
           recipe == "qte_face";
}

void ApplyStyle(const Slot& slot, const PromptLabel& label, Canvas& canvas) {
    const std::vector<float>& coverage = canvas.coverage;
    const std::size_t pixels = coverage.size();
    switch (slot.style) {
    case Style::Colour: {
        Rgb rgb = slot.rgb;
        if (label.coloured && UsesOwnColour(slot.recipe)) {
            rgb = {static_cast<float>(label.colour[0]), static_cast<float>(label.colour[1]),
                   static_cast<float>(label.colour[2])};
        }
        for (std::size_t i = 0; i < pixels; ++i) {
            const float c = std::clamp(coverage[i], 0.0f, 1.0f);
            if (c > 0.0f) {
                Over(canvas.rgba.data() + i * 4, rgb, c);
            }
        }
        break;
    }
    case Style::Knockout:
        for (std::size_t i = 0; i < pixels; ++i) {
            // Scaling all four premultiplied channels cuts the label out of the picture: full
            // coverage leaves a transparent hole, and partly covered edge pixels keep their hue.
            const float keep = 1.0f - std::clamp(coverage[i], 0.0f, 1.0f);
            for (int k = 0; k < 4; ++k) {
                canvas.rgba[i * 4 + k] *= keep;
            }
        }
        break;
    case Style::Glow: {
        std::vector<float> halo = GaussianBlur(canvas, coverage, slot.sigma);
        const long width = canvas.width;
        const long height = canvas.height;
        for (long y = 0; y < height; ++y) {
            for (long x = 0; x < width; ++x) {
                // The halo is kept where a pixel and its eight neighbours are all nearly opaque,
                // so it does not spill over the edge of the artwork. Pixels on the canvas border
                // are excluded, which also keeps the neighbour reads in range.
                bool solid = x >= 1 && y >= 1 && x + 1 < width && y + 1 < height;
                for (long dy = -1; solid && dy <= 1; ++dy) {
                    for (long dx = -1; solid && dx <= 1; ++dx) {
                        solid = canvas.Pixel(x + dx, y + dy)[3] > 200.0f / 255.0f;
                    }
                }
                if (!solid) {
                    halo[y * width + x] = 0.0f;
                }
            }
        }
        // Painted after the whole mask is finished, because blending raises the alpha that the
        // mask is read from.
        for (std::size_t i = 0; i < pixels; ++i) {
            const float c = std::clamp(slot.opacity * halo[i], 0.0f, 1.0f);
            if (c > 0.0f) {
                Over(canvas.rgba.data() + i * 4, slot.rgb, c);
            }
        }
        // The label goes on last and so covers the halo beneath it.
        for (std::size_t i = 0; i < pixels; ++i) {
            const float c = std::clamp(coverage[i], 0.0f, 1.0f);
            if (c > 0.0f) {
                Over(canvas.rgba.data() + i * 4, slot.rgb, c);
            }
        }
        break;
    }
    case Style::Neon: {
        const std::vector<float> wide = GaussianBlur(canvas, coverage, 8.0f);
        const std::vector<float> narrow = GaussianBlur(canvas, coverage, 2.0f);
        for (std::size_t i = 0; i < pixels; ++i) {
            // Two blurs make the light: the wide one gives the spread and the narrow one a
            // brighter rim near the letters.
            const float g = std::clamp(1.35f * wide[i] + 0.45f * narrow[i], 0.0f, 1.0f);
            const float c = coverage[i];
            float* pixel = canvas.rgba.data() + i * 4;
            for (int k = 0; k < 3; ++k) {
                // The pixel is replaced, not blended, so this style discards the old picture along
                // with the labels of earlier slots on the same texture. Full coverage gives the
                // core colour, none gives the glow scaled by g.
                pixel[k] =
                    std::clamp(slot.glow[k] * g * (1.0f - c) + slot.core[k] * c, 0.0f, 255.0f) /
                    255.0f;
            }
            pixel[3] = 1.0f;
        }
        break;
    }
    case Style::Ring: {
        const std::vector<float> soft = GaussianBlur(canvas, coverage, 1.5f);
        const float rx = slot.ring[0];
        const float ry = slot.ring[1];
        const float rr = slot.ring[2];
        for (std::size_t y = 0; y < canvas.height; ++y) {
            for (std::size_t x = 0; x < canvas.width; ++x) {
                // Limits the change to pixels whose centre lies more than 3 pixels inside the
                // ring's radius, so the ring itself is left alone.
                if (!(std::hypot(static_cast<float>(x) + 0.5f - rx,
                                 static_cast<float>(y) + 0.5f - ry) < rr - 3.0f)) {
                    continue;
                }
                const std::size_t i = y * canvas.width + x;
                float* pixel = canvas.Pixel(x, y);
                const float a = pixel[3];
                const float raised =
                    std::max(coverage[i], std::min(1.0f, a + 64.0f / 255.0f * soft[i]));
                if (a > 0.0f) {
                    for (int k = 0; k < 3; ++k) {
                        // Colours grow with the alpha so that the straight colour stays the same:
                        // 0.25 at alpha 0.5 becomes 0.4 at 0.8, which is 0.5 both times. At alpha
                        // 0 there is no colour to scale, and dividing would fail.
                        pixel[k] *= raised / a;
                    }
                }
                pixel[3] = raised;
            }
        }
        break;
    }
    case Style::Qte: {
        if (!slot.side_rows.empty()) {
            // Builds a strip up to five pixels wide along the label's left edges: a pixel takes
            // the highest coverage among the five to its right, less its own. For a label starting
            // at x 50 that marks 45 to 49. The strip is painted before the face, which then lies
            // on top.
            std::vector<float> side(pixels, 0.0f);
            for (std::size_t y = 0; y < canvas.height; ++y) {
                const float* row = coverage.data() + y * canvas.width;
                for (std::size_t x = 0; x < canvas.width; ++x) {
                    float m = 0.0f;
                    for (std::size_t d = 1; d <= 5 && x + d < canvas.width; ++d) {
                        m = std::max(m, row[x + d]);
                    }
                    side[y * canvas.width + x] = std::clamp(m - row[x], 0.0f, 1.0f);
                }
            }
            PaintRows(canvas, side, slot.side_rows);
        }
        PaintRows(canvas, coverage, slot.rows);
        break;
    }
    }
}

void DrawSlot(const Font& font, const Slot& slot, const PromptLabel& label, Canvas& canvas) {
    // Without this the previous slot's label would be drawn again with this slot's style.
    std::fill(canvas.coverage.begin(), canvas.coverage.end(), 0.0f);
    // A shape takes precedence over text. If its name is not found the coverage stays empty, but
    // the style still runs, and the neon style then fills the texture with opaque black.
    if (!label.shape.empty()) {
        if (const PromptShape* shape = FindPromptShape(label.shape)) {
            RenderShape(font.library, *shape, slot, canvas);
        }
    } else if (!label.text.empty()) {
        RenderText(font, label.text, slot, canvas);
    }
    ApplyStyle(slot, label, canvas);
}

// Reads the length that ReadGnfHeader compares with its count. The caller must first make sure
// that Holds is true for 16 bytes at the offset.
std::uint32_t LengthAt(const std::vector<std::uint8_t>& bytes, std::uint64_t offset) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + offset + 12, 4);
    return value;
}

// At least `extra` bytes from `offset` on, without wrapping.
bool Holds(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint64_t extra) {
    return offset <= bytes.size() && extra <= bytes.size() - offset;
}

// Drawn for a button that the labels have no entry for.
const PromptLabel kDash{"", "minus", {}, false};

} // namespace

// Changes the textures inside `members` in place. A non-null pad_buttons selects pad mode, which
// also needs blanks.
void Compose(const std::filesystem::path& slots_path, const std::uint8_t* font_bytes,
             std::size_t font_size, const PromptLabels& labels, MemberMap& members,
             const std::set<std::string>* pad_buttons, const MemberMap* blanks) {
    // Nothing of the failures below leaves the call; the textures not yet written stay as
    // they were.
    try {
        const bool pad_mode = pad_buttons != nullptr;
        Json document;
        if (const auto text = ReadWholeFile(slots_path)) {
            // With exceptions turned off, damaged JSON gives a discarded value, which is not an
            // object. A missing file, broken text and a wrong structure thus all end at the test
            // below.
            document = Json::parse(text->begin(), text->end(), nullptr, false);
        }
        if (!document.is_object() || !document.contains("slots") || !document["slots"].is_array()) {
            LOG_ERROR(Loader, "Prompt packs: the keyboard slots are missing or damaged");
            return;
        }

        Font font;
        if (!font.Open(font_bytes, font_size)) {
            LOG_ERROR(Loader, "Prompt packs: the keyboard prompts' font did not load");
            return;
        }

        // Grouping means each texture is decoded and encoded once however many slots it has, so
        // BC7 losses do not build up. Within a group the slots keep the order of the file.
        std::map<TextureKey, std::vector<Slot>> groups;
        const Json& slots = document["slots"];
        for (std::size_t index = 0; index < slots.size(); ++index) {
            auto read = ReadSlot(slots[index], index, pad_mode);
            if (auto* damage = std::get_if<Damage>(&read)) {
                LOG_ERROR(Loader, "Prompt packs: keyboard slot {} is damaged: {}; it is not drawn",
                          index, damage->reason);
                continue;
            }
            if (auto* slot = std::get_if<Slot>(&read)) {
                TextureKey key{slot->archive, slot->member, slot->offset};
                groups[std::move(key)].push_back(std::move(*slot));
            }
        }

        std::size_t prompts = 0;
        std::size_t textures = 0;
        for (const auto& [key, group] : groups) {
            // In pad mode one matching button is enough to redraw a texture, and then all its
            // slots are drawn, because the blank copied in below wipes every label.
            if (pad_mode && std::none_of(group.begin(), group.end(), [&](const Slot& slot) {
                    return pad_buttons->contains(slot.button);
                })) {
                continue;
            }
            const auto found = members.find({key.archive, key.member});
            if (found == members.end()) {
                continue;
            }
            std::vector<std::uint8_t>& bytes = found->second;
            const std::uint64_t o = key.offset;
            if (pad_mode) {
                if (blanks == nullptr) {
                    continue;
                }
                const auto blank_found = blanks->find({key.archive, key.member});
                if (blank_found == blanks->end()) {
                    continue;
                }
                const std::vector<std::uint8_t>& blank = blank_found->second;
                // The 16 bytes are checked before LengthAt reads the length among them. Equal
                // lengths are required because the blank overwrites the texture in place, and
                // other data may follow it in the member.
                if (!Holds(blank, o, 16) || !Holds(bytes, o, 16) ||
                    LengthAt(blank, o) != LengthAt(bytes, o) || !Holds(blank, o, LengthAt(blank, o)) ||
                    !Holds(bytes, o, LengthAt(bytes, o))) {
                    LOG_WARNING(Loader,
                                "Prompt packs: {} differs from the blank texture; its pad prompts "
                                "stay as they are",
                                key.member);
                    continue;
                }
                std::copy_n(blank.begin() + static_cast<std::ptrdiff_t>(o), LengthAt(blank, o),
                            bytes.begin() + static_cast<std::ptrdiff_t>(o));
            }
            if (!Holds(bytes, o, 16)) {
                continue;
            }
            ++textures;
            const std::uint32_t n = LengthAt(bytes, o);
            if (!Holds(bytes, o, n)) {
                continue;
            }
            std::uint8_t* texture = bytes.data() + o;
            const GnfTextureInfo info = ReadGnfHeader(texture, n);
            if (!info.drawable) {
                LOG_ERROR(Loader, "Prompt packs: {} is not a texture the keyboard prompts can draw on",
                          key.member);
                continue;
            }
            // A failure in here costs one texture; the loop goes on with the next. Since the
            // pixels are written back in the last step, a failure while drawing leaves the texture
            // without half-finished labels.
            try {
                const std::vector<std::uint8_t> pixels = ReadGnfPixels(texture, n, info);
                Canvas canvas;
                canvas.width = info.width;
                canvas.height = info.height;
                canvas.rgba.resize(pixels.size());
                canvas.coverage.resize(pixels.size() / 4);
                for (std::size_t i = 0; i < pixels.size(); i += 4) {
                    const float a = pixels[i + 3] / 255.0f;
                    for (int k = 0; k < 3; ++k) {
                        // The file holds straight alpha, while Over and the styles work on colours
                        // multiplied by alpha.
                        canvas.rgba[i + k] = pixels[i + k] / 255.0f * a;
                    }
                    canvas.rgba[i + 3] = a;
                }
                for (const Slot& slot : group) {
                    const auto label = labels.find(slot.button);
                    DrawSlot(font, slot, label != labels.end() ? label->second : kDash, canvas);
                    ++prompts;
                }
                std::vector<std::uint8_t> out(pixels.size());
                for (std::size_t i = 0; i < out.size(); i += 4) {
                    const float a = std::clamp(canvas.rgba[i + 3], 0.0f, 1.0f);
                    for (int k = 0; k < 3; ++k) {
                        // Divides the alpha out again; where it is zero the colour is set to black
                        // instead of dividing by zero. Example: 0.25 at alpha 0.5 is 0.5, which
                        // rounds from 127.5 to 128.
                        out[i + k] = a > 0.0f ? static_cast<std::uint8_t>(lroundf(
                                                    std::clamp(canvas.rgba[i + k] / a, 0.0f, 1.0f) *
                                                    255.0f))
                                              : 0;
                    }
                    out[i + 3] = static_cast<std::uint8_t>(lroundf(255.0f * a));
                }
                WriteGnfPixels(texture, n, info, out.data(), out.size());
            } catch (const std::exception& e) {
                LOG_ERROR(Loader, "Prompt packs: the prompts of {} could not be drawn: {}",
                          key.member, e.what());
            }
        }
        LOG_INFO(Loader, "Prompt packs: drew {} {} prompts in {} textures", prompts,
                 pad_mode ? "pad" : "keyboard", textures);

    } catch (const std::exception& e) {
        LOG_ERROR(Loader, "Prompt packs: the keyboard prompts could not be drawn: {}", e.what());
    }
}

} // namespace PromptPacks
