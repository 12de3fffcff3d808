// What the overlay hands the renderer: each frame's draw lists and the overlay's images, and
// the fit of the overlay's 1280 x 720 canvas into the game window that mouse events are mapped
// through. A stand-in until the renderer draws the overlay: it records what it is given, and
// the recorded frame and images can be read back.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <imgui.h>

namespace Orvane::ImGuiRelay {

inline constexpr float CanvasWidth = 1280.0f;
inline constexpr float CanvasHeight = 720.0f;

enum class MouseEvent : std::uint8_t { Motion, Button, Wheel, Leave, Resized };
// Main thread, for every mouse event and window resize. Maps the event's point from the game
// window's coordinates onto the canvas, which is drawn scaled to fit the window's pixels,
// centred, keeping its aspect. A motion also notes the raw point for MouseState, leaving the
// window forgets it, and a resize has the fit measured again (the point is left alone then).
void MapMouseEvent(MouseEvent kind, float& x, float& y);
// Any thread. When a mouse position has been noted, moves the mouse there and returns true.
bool MouseState();

// Any thread, before the overlay starts: whether a renderer will draw the overlay (only the game's
// releases start one). Without one the images handed over are not kept, since nothing would
// read them. On until switched off.
void SetDrawn(bool drawn);
bool Drawn();

// Any thread. Copies width x height RGBA8 pixels and keeps them under `id`, replacing earlier
// pixels of the same id; nothing happens when any argument is zero or null, or when the overlay
// is not drawn.
void UploadTexture(ImTextureID id, const std::uint8_t* pixels, std::uint32_t width,
                   std::uint32_t height);
// The same for white pixels of the given alpha (one byte a pixel), kept as RGBA8: the font
// atlas, without a full RGBA copy of it on the caller's side.
void UploadAlphaTexture(ImTextureID id, const std::uint8_t* alpha, std::uint32_t width,
                        std::uint32_t height);
void ReleaseTexture(ImTextureID id);
// The overlay thread, once per overlay frame: copies the frame's draw lists.
void SetDrawData(const ImDrawData* data);

struct DrawCommand {
    ImVec4 clip_rect;
    ImTextureID texture = nullptr;
    std::uint32_t vertex_offset = 0;
    std::uint32_t index_offset = 0;
    std::uint32_t index_count = 0;
};
struct DrawList {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    std::vector<DrawCommand> commands;
};
struct Frame {
    // Counts the frames handed over; 0 before the first.
    std::uint64_t number = 0;
    ImVec2 display_pos;
    ImVec2 display_size;
    std::vector<DrawList> lists;
};
struct Texture {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

Frame LatestFrame();
std::optional<Texture> FindTexture(ImTextureID id);
std::size_t TextureCount();

} // namespace Orvane::ImGuiRelay
