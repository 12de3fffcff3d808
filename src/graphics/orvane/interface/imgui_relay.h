// The overlay's renderer: each finished ImGui frame (vertices, indices and draw commands) is
// carried from the thread that runs the ImGui frame to the render thread, which uploads the
// overlay's textures into the bindless texture set and draws the windows over the picture in
// the window pass, scaled to fit with ImGui's display shape kept and centred. Mouse events are
// mapped back from the window into ImGui's display through the same fit.
//
// Dear ImGui 1.86 hands its renderer no texture list: textures arrive by ImTextureID through
// UploadTexture (the font atlas as one of them) and leave through ReleaseTexture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <imgui.h>

#include "common/uninitialised.h"
#include "graphics/orvane/memory.h"

namespace Orvane::ImguiRelay {

// ImGui's 20-byte vertex: position, texture coordinate, RGBA8 colour.
struct Vertex {
    float x, y, u, v;
    std::uint32_t colour;
};
static_assert(sizeof(Vertex) == 20);

struct DrawCommand {
    std::uint32_t texture_index;
    std::uint32_t index_count;
    // Into the snapshot's whole index and vertex arrays.
    std::uint32_t first_index;
    std::int32_t vertex_offset;
    // Min x, min y, max x, max y in ImGui's display coordinates.
    float clip[4];
};
static_assert(sizeof(DrawCommand) == 32);

// Snapshots are filled right after growing.
using Common::Uninitialised;

struct Snapshot {
    float display_pos[2] = {};
    float display_size[2] = {};
    std::vector<Vertex, Uninitialised<Vertex>> vertices;
    std::vector<std::uint32_t, Uninitialised<std::uint32_t>> indices;
    std::vector<DrawCommand> commands;
};

struct CpuTexture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // RGBA8, rows tightly packed.
    std::vector<std::uint8_t> pixels;
    std::uint32_t version = 0;
    bool dirty = false;
    // x0, y0, x1, y1; the ends exclusive.
    std::uint32_t dirty_rect[4] = {};
};

// The thread that runs the ImGui frame, once a frame.
void SetDrawData(const ImDrawData* data);
// The thread that runs the ImGui frame: the number the frame it hands over next will have
// (from 1 on).
std::uint64_t NextFrameNumber();
// Any thread: whether the render thread has taken the handed-over frame `number`, or a later
// one, into a picture of its own. While no renderer has started, every frame counts as taken.
bool FrameShown(std::uint64_t number);
// Any thread: copies width x height RGBA8 pixels as the texture of `handle`. Nothing happens
// for a null handle or pixels, a side of 0 or one past the device's largest image (a Warning,
// once), or while the overlay is not drawn.
void UploadTexture(ImTextureID handle, const std::uint8_t* pixels, std::uint32_t width,
                   std::uint32_t height);
// The same for white pixels of the given alpha (one byte a pixel): the font atlas, without a
// full RGBA copy of it on the caller's side.
void UploadAlphaTexture(ImTextureID handle, const std::uint8_t* alpha, std::uint32_t width,
                        std::uint32_t height);
// Any thread: the texture is forgotten; the handle gets a new index if it comes back.
void ReleaseTexture(ImTextureID handle);

// Any thread, before the overlay starts: whether a renderer will draw the overlay (only the
// game's releases start one). Without one the textures handed over are not kept. On until
// switched off.
void SetDrawn(bool drawn);
bool Drawn();

// A mouse event as the overlay's event handling sees it.
struct MouseEvent {
    enum class Kind : std::uint8_t { Motion, ButtonDown, ButtonUp, Wheel, Leave, Other };
    Kind kind = Kind::Other;
    std::uint32_t window_id = 0;
    // In the window's coordinates; replaced by ImGui's display coordinates when mapped.
    float x = 0.0f;
    float y = 0.0f;
};
// Main thread, before ImGui sees the event: true when its point was mapped into ImGui's
// display (motion, buttons and the wheel, once a frame was drawn). A motion is remembered for
// WarpMouse, leaving the window forgets it.
bool MapMouseEvent(MouseEvent& event);
// The ImGui frame thread: moves the pointer back to the last mapped motion; false when none is
// known, so that the caller moves it itself.
bool WarpMouse();
// A window point into ImGui's display through the current fit; false while there is none.
bool MapPoint(float& x, float& y);
// Any thread: the window's pixels per unit of ImGui's display in the current fit; 0 while there
// is none.
float FitScale();

// The render thread.
bool Start(const Device& device, Memory& memory);
// At every swapchain build; `white` is the HDR paper white in nits / 10000, 0 without HDR.
bool Build(vk::Format format, float white);
// Once a recorded frame, outside any rendering, before the window pass; `completed` is the
// newest frame the GPU has finished.
void Update(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t completed);
// Inside the window pass, after the picture.
void Draw(vk::CommandBuffer cmd, vk::Extent2D window);

} // namespace Orvane::ImguiRelay

namespace Orvane::ImguiRelayDetail {

// The snapshot the render thread takes next (the newest while none takes them) and the number
// of frames handed over so far.
struct Frame {
    std::uint64_t number = 0;
    ImguiRelay::Snapshot snapshot;
};
Frame ReadyFrame();
// For overlay tests that run without a renderer: whether a render thread takes the frames, as
// after Start, and its taking of the newest handed-over frame, as a recorded frame takes it.
void SetTaking(bool taking);
void TakeReadyFrame();
// The texture kept for a handle or an index, and how many are kept.
std::optional<ImguiRelay::CpuTexture> FindTexture(ImTextureID handle);
std::optional<ImguiRelay::CpuTexture> TextureAt(std::uint32_t index);
std::size_t TextureCount();
// The index of a handle's texture, 0 when none.
std::uint32_t IndexOf(ImTextureID handle);
// Render thread: the bindless slot a texture index is drawn from, 0 while it has none.
std::uint32_t SlotOf(std::uint32_t index);
// The fit Draw published: scale and offset.
struct Fit {
    float scale, x, y;
};
Fit CurrentFit();
// Publishes a fit as Draw would, for overlay tests that run without a renderer.
void SetFit(Fit fit);
// Changes a part of a texture as a texture list's update would: rows y to y + h - 1, columns
// x to x + w - 1 of `pixels` (the whole texture's size) into the record, and grows its dirty
// rectangle. A rectangle past the texture changes nothing.
void UpdateRegion(ImTextureID handle, const std::uint8_t* pixels, std::uint32_t x, std::uint32_t y,
                  std::uint32_t w, std::uint32_t h);
// What the mouse mapping asks of a window id: its pixel density, none without such a window.
// A test puts its own answer in (null restores SDL's).
void SetDensity(std::optional<float> (*density)(std::uint32_t window_id));
// The render side as after Start, the mouse state and the fit forgotten, the Warnings allowed
// again; the textures and the key map stay unless `textures` is set (the device must be idle).
void Reset(bool textures);

} // namespace Orvane::ImguiRelayDetail
