// The game's interface into the scene packet. When the draw thread reaches the screen drawing,
// the frame's interface item records become the packet's interface sections: the game's 2D
// targets are registered, each draw's indices, vertices, constants and palette are copied into
// the data area, its textures become renderer handles, and consecutive alike draws form runs
// with one UiDraw record and two indirect commands per draw. Its install switches off the
// game's own GPU command writers whose work this replaces. All of it runs on the draw thread
// but BeginFrame, which the frame graph's thread calls.
#pragma once

#include <cstdint>
#include <span>

#include "graphics/orvane/interface/ui_records.h"
#include "graphics/orvane/scene_ring.h"

namespace Xbyak {
class CodeGenerator;
}
namespace Core {
class MemoryManager;
}

namespace Orvane::UiCapture {

// Switches off the game's sixteen GPU command writers of the interface; a place that is not
// the expected code is logged and left on.
void Install(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t capacity);
// The frame graph ran this frame.
void BeginFrame();
// Instead of Capture when the screen drawing captures nothing.
void EndFrame();
// Writes the frame's interface into the open slot at `packet` (whose GPU address is `gpu`);
// `world_target` is the render-target object the world was drawn into, 0 for none.
void Capture(std::uint8_t* packet, std::uint64_t gpu, Scene::Header& header,
             std::uint64_t world_target);

// A target's number, registering it at first sight; 32 for none.
std::uint32_t FindTarget(std::uint64_t render_target);

// One capture's writing state.
struct Writer {
    std::uint8_t* packet = nullptr;
    std::uint64_t gpu = 0;
    Scene::Header* header = nullptr;
    Scene::Room room{};
    Sections sections{};
    std::uint64_t data_position = 0;
    Scene::Room refused{};
    std::uint32_t plain_mask = 0;
    bool layer_a = false;
    bool layer_b = false;
    bool filter_added = false;

    // A copy into the data area; its GPU address, or 0 when nothing was copied (no source, no
    // room, which is counted, or a source the guest may not read).
    std::uint64_t Put(const void* source, std::uint64_t length);
    // The same, reusing a copy of the same bytes made earlier in this capture.
    std::uint64_t PutShared(const void* source, std::uint64_t length);

    // Readable, remembering the stretches of guest areas found readable while the memory map
    // stays as it was: the data of one frame lies in few buffers.
    bool CanRead(std::uint64_t address, std::uint64_t size);
    // Whether a remembered stretch holds the range while the map's write count is `writes`.
    bool Known(std::uint64_t address, std::uint64_t size, std::uint64_t writes) const {
        for (const Stretch& stretch : known) {
            if (stretch.writes == writes && address >= stretch.low && address <= stretch.high &&
                size <= stretch.high - address) {
                return true;
            }
        }
        return false;
    }
    Core::MemoryManager* manager = nullptr;
    struct Stretch {
        std::uint64_t writes = ~std::uint64_t{0};
        std::uint64_t low = 0;
        std::uint64_t high = 0;
    };
    Stretch known[4]{};
    std::uint32_t next_known = 0;
    // The last shared copy that the copy cache holds: the next draw often asks for it again.
    const void* last_shared = nullptr;
    std::uint64_t last_shared_length = 0;
    std::uint64_t last_shared_gpu = 0;

    std::uint32_t Get(std::size_t field) const;
    void Set(std::size_t field, std::uint32_t value);
    void Add(std::size_t field, std::uint32_t n);
    void Refuse(std::size_t word, std::uint64_t n);
};

// A texture descriptor's handle: a UI target's, a texture slot, 0 for no texture, or NotReady.
std::uint32_t TextureHandle(Writer& writer, const void* descriptor, bool* linear);
// Appends the run, or lengthens the last one when they are alike.
void AddRun(Writer& writer, const Run& run);

// The targets registered so far.
std::span<const Target> Targets();
// The capture as the run starts, without a game; for tests.
void ResetForTests();
// Whether a draw laid out as the one measured before it skips the measuring (as the run
// starts, it does); for tests, which compare both ways.
void SetShortStepsForTests(bool on);

// The capture's own draws: the port's menus' scroll bar, drawn over the display target for a
// quarter of a second after each ShowScrollBar, and in photo mode one draw of the port's photo
// filter over the picture copy with the game's filter curves.
struct ScrollBar {
    // In the 1920 x 1080 menu space, y downwards.
    float x;
    float width;
    float track_top;
    float track_bottom;
    float thumb_top;
    float thumb_bottom;
    // 0 to 1.
    float opacity;
};
// Any thread, every frame the menu page with the bar is shown.
void ShowScrollBar(const ScrollBar& bar);
// The start of each capture: this capture's photo strip mark becomes the previous one's.
void StartOwnDraws();
// No scroll bar shown and no strip seen, as the run starts.
void ResetOwnDraws();
// After the item steps, when the display target is known.
void AddScrollBar(Writer& writer);
// Appends one rounded vertical bar (14 triangles) to the scroll bar's vertices.
void AddCapsule(const float colour[4], float x, float top, float bottom, float width, float aspect,
                float opacity);
// The photo strip rule for a draw of the photo mode's images into the display target: whether
// it is a photo filter image (flags bit 4).
bool PhotoStrip(std::uint32_t width, std::uint32_t height, std::uint32_t format);
bool IsPhotoFilterImage(std::uint32_t width, std::uint32_t height, std::uint32_t format);
// At most once a capture, before the first draw of a photo filter image.
void AddPhotoFilterDraw(Writer& writer, std::uint32_t target);

// What the own draws use of the capture.
std::uint64_t GameBase();
// The target is drawn this capture.
void MarkDrawn(std::uint32_t target);
// Writes UiDraw number "draw count" with its two indirect commands and counts it.
void WriteDraw(Writer& writer, const UiDraw& draw, std::uint32_t list_a_count,
               std::uint32_t list_b_count);
// A sampler descriptor's sampler index: 1 when clamped, plus 2 when point-filtered.
std::uint32_t SamplerIndex(std::uint64_t sampler);

} // namespace Orvane::UiCapture
