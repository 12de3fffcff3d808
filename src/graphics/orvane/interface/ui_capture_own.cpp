// The capture's own draws: the port's menus' scroll bar as three rounded bars over the display
// target, and photo mode's filter draw over the picture copy.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "graphics/orvane/hooks.h"
#include "graphics/orvane/interface/ui.h"
#include "graphics/orvane/interface/ui_capture.h"
#include "graphics/orvane/photo/photo_ui.h"

namespace Orvane::UiCapture {

namespace {

namespace H = HeaderField;

constexpr std::uint64_t ScrollBarLife = 250'000'000; // ns
// Three position floats, a pair of two and four colour floats, 36 bytes in all. PutVertex writes
// them in this order, and the attribute offsets 12 and 20 in AddScrollBar depend on it.
constexpr std::uint32_t VertexFloats = 9;
constexpr std::uint32_t VertexBytes = VertexFloats * 4;
constexpr std::uint32_t ScrollBarBlend = 0x65000501;
constexpr std::uint32_t PositionFormat = 0x6F3AC;
constexpr std::uint32_t PairFormat = 0x5F22C;
constexpr std::uint32_t ColourFormat = 0x77FAC;

// Red, green, blue and alpha. PutVertex multiplies the alpha by the bar's opacity, so 0.55 at
// opacity 0.5 is drawn as 0.275.
constexpr float TrackColour[4] = {0.0f, 0.0f, 0.0f, 0.55f};
constexpr float LineColour[4] = {0.8f, 0.8f, 0.86f, 0.3f};
constexpr float ThumbColour[4] = {0.93f, 0.79f, 0.47f, 1.0f};

// The game's photo filter: its object, its quad and its curves.
constexpr std::uint64_t FilterObject = 0x1EE31C8;
constexpr std::uint64_t FilterQuad = 0x18ADC40;
constexpr std::uint64_t FilterCurves = 0x1EE31E0;
// The curves of filter n start n * 8224 bytes into the table, and only the first 8192 bytes of
// each stride are copied.
constexpr std::uint64_t CurveStride = 8224;
constexpr std::uint64_t CurveBytes = 8192;
// Eleven floats: a position of three, two pairs and a colour of four, which gives the attribute
// offsets 0, 12, 20 and 28 in AddPhotoFilterDraw.
constexpr std::uint32_t QuadStride = 44;
constexpr std::uint32_t QuadBytes = 4 * QuadStride;
constexpr std::uint32_t FilterFlags = 68;

// Passes the bar from whichever thread shows the menu to the draw thread. The mutex guards all the
// other fields, so bar and time are read as one pair.
struct ShownBar {
    std::mutex mutex;
    ScrollBar bar{};
    std::chrono::steady_clock::time_point at{};
    bool stored = false;
};

ShownBar& Shown() {
    static ShownBar shown;
    return shown;
}

// The draw thread's own: the bar's vertices and the photo strip marks.
std::vector<float>& Vertices() {
    // Kept between captures so that its memory is reused; AddScrollBar therefore clears it before
    // it adds shapes.
    static std::vector<float> vertices;
    return vertices;
}
// Whether the 808 x 20 strip was met in this capture, and below it whether it was met in the one
// before. No lock guards them, so they must stay on the draw thread.
bool g_strip_now = false;
bool g_strip_before = false;

// Turns menu coordinates into the range -1 to 1 with y upwards: (0, 0) becomes (-1, 1), (960, 540)
// becomes (0, 0) and (1920, 1080) becomes (1, -1).
void PutVertex(std::vector<float>& out, float px, float py, const float colour[4], float opacity) {
    const float vertex[VertexFloats] = {2.0f * px / 1920.0f - 1.0f,
                                        1.0f - 2.0f * py / 1080.0f,
                                        0.0f,
                                        0.0f,
                                        0.0f,
                                        colour[0],
                                        colour[1],
                                        colour[2],
                                        colour[3] * opacity};
    out.insert(out.end(), std::begin(vertex), std::end(vertex));
}

// A copy of the port's own bytes into the data area by Put's room rule.
std::uint64_t PutOwn(Writer& w, const void* source, std::uint64_t length) {
    const std::uint64_t room = w.room[RoomWord::Data];
    // The position is tested first because rounding up to 16 can carry it past the room: with a
    // room of 100, a copy of 98 bytes leaves it at 112, and the subtraction would then wrap.
    if (w.data_position > room || length > room - w.data_position) {
        w.Refuse(RoomWord::Data, length);
        return 0;
    }
    const std::uint64_t at = w.data_position;
    std::memcpy(w.packet + w.sections.data + at, source, length);
    // The next copy starts on a multiple of 16: the scroll bar's 4536 bytes, copied at 0, move the
    // position to 4544.
    w.data_position = (at + length + 15) & ~std::uint64_t{15};
    return w.gpu + w.sections.data + at;
}

} // namespace

// The newest call replaces the bar and restarts its time, so a page keeps the bar visible by
// calling again before the time runs out.
void ShowScrollBar(const ScrollBar& bar) {
    ShownBar& shown = Shown();
    std::scoped_lock lock{shown.mutex};
    shown.bar = bar;
    shown.at = std::chrono::steady_clock::now();
    shown.stored = true;
}

void ResetOwnDraws() {
    g_strip_now = false;
    g_strip_before = false;
    ShownBar& shown = Shown();
    std::scoped_lock lock{shown.mutex};
    shown.stored = false;
    shown.bar = {};
}

void StartOwnDraws() {
    // The old mark has to be saved before it is cleared; the other way round, PhotoStrip would
    // lose what the previous capture saw.
    g_strip_before = g_strip_now;
    g_strip_now = false;
}

// Builds the bar as a fan of triangles around its centre: two half-round caps of seven points
// each, joined by straight sides. The vertices are appended, so several bars can share one draw.
void AddCapsule(const float colour[4], float x, float top, float bottom, float width, float aspect,
                float opacity) {
    const float r = width * 0.5f;
    // The vertical radius makes up for uneven scaling. On a 1920 x 1200 target the aspect is
    // 1.111, so a radius of 6 becomes 5.4 menu units high, which is 6 pixels again.
    const float ry = r / aspect;
    const float mid = (top + bottom) * 0.5f;
    // The cap centres may not cross the middle. A bar from 100 to 104 with a vertical radius of 6
    // gets both centres at 102 and so reaches from 96 to 108: a short thumb stays round but grows
    // past its ends.
    const float u = std::min(mid, top + ry);
    const float l = std::max(mid, bottom - ry);
    const float c30 = 0.8660254f;
    const float s30 = 0.5f;
    // The points go round from the left end of the upper cap, over the top and back along the
    // lower cap, in steps of 30 degrees within each cap. The fan needs them in this order.
    const std::array<std::array<float, 2>, 14> outline{{
        {x - r, u},
        {x - c30 * r, u - s30 * ry},
        {x - s30 * r, u - c30 * ry},
        {x, u - ry},
        {x + s30 * r, u - c30 * ry},
        {x + c30 * r, u - s30 * ry},
        {x + r, u},
        {x + r, l},
        {x + c30 * r, l + s30 * ry},
        {x + s30 * r, l + c30 * ry},
        {x, l + ry},
        {x - s30 * r, l + c30 * ry},
        {x - c30 * r, l + s30 * ry},
        {x - r, l},
    }};
    std::vector<float>& out = Vertices();
    const float cy = (u + l) * 0.5f;
    for (std::size_t k = 0; k < outline.size(); ++k) {
        const auto& a = outline[k];
        // The remainder joins the last point back to the first, which closes the left side.
        const auto& b = outline[(k + 1) % outline.size()];
        PutVertex(out, x, cy, colour, opacity);
        PutVertex(out, a[0], a[1], colour, opacity);
        PutVertex(out, b[0], b[1], colour, opacity);
    }
}

// Draws the last shown bar if it is still fresh, as one run with one draw. Every early return
// before the room test leaves the packet untouched.
void AddScrollBar(Writer& w) {
    ScrollBar bar;
    {
        ShownBar& shown = Shown();
        std::scoped_lock lock{shown.mutex};
        const auto age = std::chrono::steady_clock::now() - shown.at;
        if (!shown.stored || std::chrono::duration_cast<std::chrono::nanoseconds>(age).count() >
                                 static_cast<std::int64_t>(ScrollBarLife)) {
            return;
        }
        // Copied out so that the lock is not held while the vertices are built and a menu thread
        // is not kept waiting.
        bar = shown.bar;
    }
    const std::uint32_t display = w.Get(H::Display);
    const std::span<const Target> targets = Targets();
    // The comparisons are written negated so that a NaN opacity, track or width also ends here.
    if (!(bar.opacity > 0.0f) || !(bar.track_top < bar.track_bottom) || !(bar.width > 0.0f) ||
        display >= targets.size() || targets[display].width == 0 || targets[display].height == 0) {
        return;
    }
    const Target& target = targets[display];
    // Pixels per menu unit vertically over those horizontally: 1 for 1920 x 1080 and 1.111 for
    // 1920 x 1200.
    const float aspect = Ui::ScreenKeepsShape() ? 1.0f
                                                : (static_cast<float>(target.height) / 1080.0f) /
                                                      (static_cast<float>(target.width) / 1920.0f);
    Vertices().clear();
    // Track, line and thumb share one draw and blend in the order they are added, so the thumb
    // must come last to lie on top.
    AddCapsule(TrackColour, bar.x, bar.track_top, bar.track_bottom, bar.width, aspect, bar.opacity);
    AddCapsule(LineColour, bar.x, bar.track_top, bar.track_bottom, bar.width * 0.3f, aspect,
               bar.opacity);
    AddCapsule(ThumbColour, bar.x, bar.thumb_top, bar.thumb_bottom, bar.width, aspect, bar.opacity);
    // Three bars of 14 triangles give 126 vertices.
    const auto v = static_cast<std::uint32_t>(Vertices().size() / VertexFloats);
    if (v == 0) {
        return;
    }
    // Both lists are tested before the vertices are copied, so a bar that cannot be recorded takes
    // no data room. Only the list that is full gets a refusal counted.
    const bool draws_full = w.Get(H::Draws) >= w.room[RoomWord::Draws];
    const bool runs_full = w.Get(H::Runs) >= w.room[RoomWord::Runs];
    if (draws_full || runs_full) {
        w.Refuse(RoomWord::Draws, draws_full ? 1 : 0);
        w.Refuse(RoomWord::Runs, runs_full ? 1 : 0);
        return;
    }
    const std::uint64_t r = PutOwn(w, Vertices().data(), std::uint64_t{VertexBytes} * v);
    if (r == 0) {
        return;
    }
    MarkDrawn(display);
    const auto height = static_cast<float>(target.height);
    // The run names the present draw count as its first draw, so it has to be added before
    // WriteDraw raises that count. The viewport starts at the bottom with a negative height, which
    // puts y = 1 at the top.
    AddRun(w, Run{display, 0, 0, ScrollBarBlend, 4, 0.0f, height, static_cast<float>(target.width),
                  -height, w.Get(H::Draws), 1, 0, 0});
    UiDraw draw{};
    draw.attributes[0] = {r, VertexBytes, PositionFormat};
    draw.attributes[1] = {r + 12, VertexBytes, PairFormat};
    draw.attributes[2] = {r + 20, VertexBytes, ColourFormat};
    WriteDraw(w, draw, v, v / 3 * 3);
}

// All three values must match one row: 512 x 512 counts with format 41 but not with format 10.
bool IsPhotoFilterImage(std::uint32_t width, std::uint32_t height, std::uint32_t format) {
    struct Image {
        std::uint32_t width, height, format;
    };
    static constexpr Image Images[] = {{32, 856, 41},  {88, 88, 10},   {192, 192, 41},
                                       {256, 512, 41}, {512, 512, 41}, {808, 20, 10},
                                       {960, 540, 41}, {1280, 256, 41}};
    return std::any_of(std::begin(Images), std::end(Images), [&](const Image& image) {
        return image.width == width && image.height == height && image.format == format;
    });
}

// Images drawn after the strip are recognised at once. Those drawn before it rely on the previous
// capture's mark, so they are missed in the first capture that has the strip and still accepted in
// the first one without it.
bool PhotoStrip(std::uint32_t width, std::uint32_t height, std::uint32_t format) {
    if (g_strip_now) {
        return IsPhotoFilterImage(width, height, format);
    }
    if (width == 808 && height == 20 && format == 10) {
        g_strip_now = true;
        return IsPhotoFilterImage(width, height, format);
    }
    return g_strip_before && IsPhotoFilterImage(width, height, format);
}

void AddPhotoFilterDraw(Writer& w, std::uint32_t t) {
    const std::uint32_t filter = PhotoUi::FilterIndex();
    const std::span<const Target> targets = Targets();
    if (filter > 4 || t >= targets.size()) {
        return;
    }
    // Asks for room for two, this draw and one to follow it: with room for 100 draws, 98 written
    // pass and 99 are refused. The 64-bit sum cannot wrap.
    const bool draws_full = std::uint64_t{w.Get(H::Draws)} + 1 >= w.room[RoomWord::Draws];
    const bool runs_full = std::uint64_t{w.Get(H::Runs)} + 1 >= w.room[RoomWord::Runs];
    if (draws_full) {
        w.Refuse(RoomWord::Draws, 2);
        w.Refuse(RoomWord::Runs, runs_full ? 2 : 0);
        return;
    }
    if (runs_full) {
        w.Refuse(RoomWord::Runs, 2);
        return;
    }
    const std::uint64_t base = GameBase();
    if (base == 0) {
        return;
    }
    // The place holds a pointer to the filter object, not the object itself. The sign test below
    // accepts only a descriptor whose fourth word has its top bit set.
    const auto object = PeekOr<std::uint64_t>(Hooks::Running(base, FilterObject));
    std::uint32_t descriptor[8]{};
    if (object == 0 || PeekOr<std::uint64_t>(object + 184) == 0 ||
        !Peek(object + 224, descriptor) || static_cast<std::int32_t>(descriptor[3]) >= 0) {
        return;
    }
    const std::uint32_t h = TextureHandle(w, descriptor, nullptr);
    // Without a usable texture the filter draw is left out of this capture, before any data is
    // copied.
    if (h == 0 || h == NotReady) {
        return;
    }
    std::array<float, QuadBytes / 4> quad{};
    if (!Peek(Hooks::Running(base, FilterQuad), quad)) {
        return;
    }
    // Only the first two floats of each vertex are scaled, numbers 0, 1, 11, 12, 22, 23, 33 and
    // 34, and only in the local copy; the game's quad stays as it is.
    for (std::uint32_t vertex = 0; vertex < 4; ++vertex) {
        quad[vertex * (QuadStride / 4)] *= 0.53333336f;
        quad[vertex * (QuadStride / 4) + 1] *= 0.94814813f;
    }
    const std::array<float, 4> constant{1.0f, 1.0f, 1.0f, 1.0f};
    // Each copy is made only if the one before it succeeded, so testing the last address covers
    // all three. The curves go through Put because they lie in the game's memory, while the quad
    // and the constant are the port's own bytes.
    const std::uint64_t q = PutOwn(w, quad.data(), QuadBytes);
    const std::uint64_t c = q == 0 ? 0 : PutOwn(w, constant.data(), sizeof(constant));
    const std::uint64_t k =
        c == 0 ? 0
               : w.Put(reinterpret_cast<const void*>(Hooks::Running(base, FilterCurves) +
                                                     CurveStride * filter),
                       CurveBytes);
    if (k == 0) {
        return;
    }
    const Target& target = targets[t];
    const auto height = static_cast<float>(target.height);
    AddRun(w, Run{t, 7, 11, 0, 6, 0.0f, height, static_cast<float>(target.width), -height,
                  w.Get(H::Draws), 1, 1, 0});
    // Set after AddRun, so the stored count includes the filter's own run.
    w.Set(H::FilterRuns, w.Get(H::Runs));
    UiDraw draw{};
    draw.vertex_constants = c;
    draw.pixel_constants = k;
    // The first texture is the picture being filtered, the second the filter object's own, which
    // is why only the second takes its sampler from the object.
    draw.draw_textures[0] = PictureCopyHandle;
    draw.draw_textures[1] = h;
    draw.draw_samplers[1] = SamplerIndex(object + 256);
    draw.attributes[0] = {q, QuadStride, PositionFormat};
    draw.attributes[1] = {q + 12, QuadStride, PairFormat};
    draw.attributes[2] = {q + 20, QuadStride, PairFormat};
    draw.attributes[3] = {q + 28, QuadStride, ColourFormat};
    draw.flags = FilterFlags;
    WriteDraw(w, draw, 4, 6);
}

} // namespace Orvane::UiCapture
