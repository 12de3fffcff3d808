/*
 * Passes the overlay's frames and images on to whoever reads them, and maps mouse points from the
 * window to the canvas. Frames and images have a store and a mutex each: writers build their copy
 * first and lock only to move it in, and readers get copies of their own. MapMouseEvent measures
 * the window's fit when it is first needed and again after a resize. It also leaves the raw point
 * in an atomic, from which MouseState moves the mouse back on another thread.
 */
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "graphics/orvane/ui/imgui_relay.h"
#include "sdl_window/render_glue.h"
#include "sdl_window/sdl_window.h"

namespace Orvane::ImGuiRelay {

namespace RelayDetail {

// The defaults map a point to itself, which is what stays in force when Measure finds no window or
// a size of zero.
struct Fit {
    bool measured = false;
    float density_x = 1.0f;
    float density_y = 1.0f;
    float scale = 1.0f;
    // Canvas units per window pixel.
    float inverse_scale = 1.0f;
    // In pixels: the width of the bar left of the canvas, and below it the height of the one
    // above.
    float offset_x = 0.0f;
    float offset_y = 0.0f;
};

// Main thread only.
Fit fit;

// The last raw mouse position, packed with a flag that says whether one is known: the main
// thread writes it for every motion, the overlay thread reads it.
std::atomic<std::uint64_t> raw_mouse{0};
// The flag takes bit 63, which leaves 31 bits for y above the 32 bits of x.
constexpr std::uint64_t MouseKnown = 1ull << 63;

std::mutex frame_lock;
Frame latest;

std::atomic<bool> drawn{true};
// Larger than any image a GPU takes; keeps the byte count far inside size_t.
constexpr std::uint32_t MaxSide = 16384;

std::mutex texture_lock;
std::map<ImTextureID, Texture> textures;

SDL_Window* GameWindow() {
    Frontend::WindowSDL* window = Frontend::GetWindow();
    return window != nullptr ? window->GetSDLWindow() : nullptr;
}

// Marks the fit as measured even when it gives up, so a missing window is not looked up again
// until the next resize. A 1600 x 1000 window with one pixel per unit gets scale min(1.25, 1.39) =
// 1.25 and offsets 0 and (1000 - 900) / 2 = 50. The point (800, 500) then maps to (640, 360), the
// middle of the canvas.
void Measure() {
    fit = Fit{};
    fit.measured = true;
    SDL_Window* window = GameWindow();
    if (window == nullptr) {
        return;
    }
    const auto size = Frontend::RenderGlue::WindowSize(window);
    const auto pixels = Frontend::RenderGlue::WindowPixelSize(window);
    // A zero here would end up as a divisor, in the densities or in the inverse scale.
    if (size.width == 0 || size.height == 0 || pixels.width == 0 || pixels.height == 0) {
        return;
    }
    fit.density_x = static_cast<float>(pixels.width) / static_cast<float>(size.width);
    fit.density_y = static_cast<float>(pixels.height) / static_cast<float>(size.height);
    fit.scale = std::min(static_cast<float>(pixels.width) / CanvasWidth,
                         static_cast<float>(pixels.height) / CanvasHeight);
    fit.inverse_scale = 1.0f / fit.scale;
    fit.offset_x = (static_cast<float>(pixels.width) - CanvasWidth * fit.scale) / 2.0f;
    fit.offset_y = (static_cast<float>(pixels.height) - CanvasHeight * fit.scale) / 2.0f;
}

} // namespace RelayDetail

using namespace RelayDetail;

void MapMouseEvent(MouseEvent kind, float& x, float& y) {
    switch (kind) {
    case MouseEvent::Resized:
        fit.measured = false;
        return;
    case MouseEvent::Leave:
        raw_mouse.store(0, std::memory_order_relaxed);
        return;
    case MouseEvent::Motion: {
        // Packed before the mapping below overwrites x and y. Fractions are cut off, and y gives
        // up its top bit to the flag.
        const auto x_bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(x));
        const auto y_bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(y)) & 0x7FFFFFFF;
        raw_mouse.store(MouseKnown | (std::uint64_t{y_bits} << 32) | x_bits,
                        std::memory_order_relaxed);
        break;
    }
    default:
        break;
    }
    if (!fit.measured) {
        Measure();
    }
    // Points on the bars land outside the canvas and are not clamped: with an offset of 50 and a
    // scale of 1.25, y = 0 becomes -40.
    x = (x * fit.density_x - fit.offset_x) * fit.inverse_scale;
    y = (y * fit.density_y - fit.offset_y) * fit.inverse_scale;
}

// The result says whether a point is known; it is true even when there is no window to move the
// mouse in.
bool MouseState() {
    const std::uint64_t packed = raw_mouse.load(std::memory_order_relaxed);
    if ((packed & MouseKnown) == 0) {
        return false;
    }
    // The low half is x as it was. For y = -3 the high half holds 0xFFFFFFFD with the flag; the
    // left shift drops the flag and gives -6, and the arithmetic right shift gives -3 again.
    const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed));
    // The 31 bits of y, sign extended.
    const auto y = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed >> 32) << 1) >> 1;
    if (SDL_Window* window = GameWindow()) {
        Frontend::RenderGlue::WarpMouse(window, x, y);
    }
    return true;
}

void SetDrawn(bool on) {
    drawn.store(on, std::memory_order_relaxed);
}

bool Drawn() {
    return drawn.load(std::memory_order_relaxed);
}

namespace RelayDetail {

// The shared gate of both uploads, passed before a pixel is read. At the largest size, 16384 x
// 16384 x 4 bytes come to 1 GiB.
bool Takes(ImTextureID id, const std::uint8_t* pixels, std::uint32_t width,
           std::uint32_t height) {
    return id != nullptr && pixels != nullptr && width != 0 && height != 0 && width <= MaxSide &&
           height <= MaxSide && Drawn();
}

void Keep(ImTextureID id, Texture texture) {
    std::scoped_lock guard{texture_lock};
    textures[id] = std::move(texture);
}

} // namespace RelayDetail

void UploadTexture(ImTextureID id, const std::uint8_t* pixels, std::uint32_t width,
                   std::uint32_t height) {
    if (!Takes(id, pixels, width, height)) {
        return;
    }
    Texture texture;
    // Rows are read without padding, so the caller has to supply the full width x height x 4
    // bytes: 131072 for 256 x 128.
    texture.pixels.assign(pixels, pixels + std::size_t{width} * height * 4);
    texture.width = width;
    texture.height = height;
    Keep(id, std::move(texture));
}

void UploadAlphaTexture(ImTextureID id, const std::uint8_t* alpha, std::uint32_t width,
                        std::uint32_t height) {
    if (!Takes(id, alpha, width, height)) {
        return;
    }
    Texture texture;
    const std::size_t count = std::size_t{width} * height;
    texture.pixels.resize(count * 4);
    std::uint8_t* out = texture.pixels.data();
    for (std::size_t i = 0; i < count; ++i, out += 4) {
        // An alpha of 0x80 becomes FF FF FF 80.
        out[0] = out[1] = out[2] = 0xFF;
        out[3] = alpha[i];
    }
    texture.width = width;
    texture.height = height;
    Keep(id, std::move(texture));
}

// An unknown id is ignored, and copies already returned by FindTexture stay usable.
void ReleaseTexture(ImTextureID id) {
    std::scoped_lock guard{texture_lock};
    textures.erase(id);
}

// The lists are copied because ImGui reuses its buffers for the next frame. Null or invalid data
// still counts as a frame, an empty one, so the previous picture does not stay behind.
void SetDrawData(const ImDrawData* data) {
    Frame frame;
    if (data != nullptr && data->Valid) {
        frame.display_pos = data->DisplayPos;
        frame.display_size = data->DisplaySize;
        frame.lists.reserve(static_cast<std::size_t>(data->CmdListsCount));
        for (int n = 0; n < data->CmdListsCount; ++n) {
            const ImDrawList* source = data->CmdLists[n];
            DrawList list;
            list.vertices.assign(source->VtxBuffer.begin(), source->VtxBuffer.end());
            list.indices.assign(source->IdxBuffer.begin(), source->IdxBuffer.end());
            for (const ImDrawCmd& command : source->CmdBuffer) {
                // A callback command is a function to run, not triangles to draw, so it is left
                // out of the copy.
                if (command.UserCallback != nullptr) {
                    continue;
                }
                // The offsets stay right because the vertex and index buffers are copied whole.
                list.commands.push_back({command.ClipRect, command.TextureId, command.VtxOffset,
                                         command.IdxOffset, command.ElemCount});
            }
            frame.lists.push_back(std::move(list));
        }
    }
    std::scoped_lock guard{frame_lock};
    // Numbered under the lock, since the number follows from the frame being replaced.
    frame.number = latest.number + 1;
    latest = std::move(frame);
}

// Copies the whole frame under the lock; a caller can compare `number` to see whether a new one
// has arrived.
Frame LatestFrame() {
    std::scoped_lock guard{frame_lock};
    return latest;
}

std::optional<Texture> FindTexture(ImTextureID id) {
    std::scoped_lock guard{texture_lock};
    const auto found = textures.find(id);
    if (found == textures.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t TextureCount() {
    std::scoped_lock guard{texture_lock};
    return textures.size();
}

} // namespace Orvane::ImGuiRelay
