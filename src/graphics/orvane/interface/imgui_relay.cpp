/*
 * Carries ImGui draw data between two threads through three snapshots: one being built, one ready
 * under a mutex, one the render thread draws from. SetDrawData fills the first and swaps it in.
 * Update takes the newest, brings its textures up to date and fills a draw buffer. Draw records
 * the draw calls from that buffer and publishes the fit, which the mouse functions read through
 * atomics. Start must come before Build and Update, and Update before Draw within a frame.
 * Replaced images, their slots and staging buffers wait in a queue until the GPU has finished the
 * frame that retired them.
 */
#include "graphics/orvane/interface/imgui_relay.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <emmintrin.h>
#include <mutex>
#include <unordered_map>

#include "common/logging/log.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/window.h"
#include "sdl_window/render_glue.h"
#include "shaders/imgui_relay_frag.h"
#include "shaders/imgui_relay_hdr_frag.h"
#include "shaders/imgui_relay_vert.h"

namespace Orvane::ImguiRelay {

namespace {

using namespace BarrierNames;
constexpr auto Colour = vk::ImageAspectFlagBits::eColor;

constexpr std::uint32_t FirstSlot = 32480;
// Bounds how many textures can be on the GPU at once. A retired texture keeps its slot until its
// frame completes, so replacing a texture needs a second slot for a while.
constexpr std::uint32_t SlotCount = 256;
// The starting size of a draw buffer; Update replaces a buffer that is too small for its frame.
constexpr std::uint64_t DrawBufferBytes = 1ull << 20;
// Until the device says how large an image it makes: the side desktop GPUs make.
constexpr std::uint32_t DefaultLargestSide = 16384;

// SetDrawData copies whole vertex arrays with memcpy, which needs both types to have the same size
// and layout.
static_assert(sizeof(ImDrawVert) == sizeof(Vertex), "ImGui's vertex as the relay copies it");

std::uint64_t KeyOf(ImTextureID handle) {
    return reinterpret_cast<std::uint64_t>(handle);
}

// Guarded by the relay mutex.
struct Shared {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, std::uint32_t> keys;
    // Starts at 1 because IndexOf answers 0 for a handle without a texture. It only grows, so a
    // released index is not handed out again while an older snapshot may still name it.
    std::uint32_t next_index = 1;
    std::unordered_map<std::uint32_t, CpuTexture> textures;
    // Indices forgotten on the CPU side whose GPU half is still to be retired; Update empties the
    // list.
    std::vector<std::uint32_t> released;
    Snapshot ready;
    bool has_ready = false;
    std::uint64_t frames = 0;
    // Whether a render thread takes the frames, and the number of the newest it took.
    bool taking = false;
    std::uint64_t taken = 0;
};

// The GPU half of a CpuTexture, found under the same index. `version` is the CPU version the image
// was made from; Keep's first version is 1, so 0 matches no kept texture. `ready` turns true once
// an upload has been recorded, and Draw skips the texture until then.
struct GpuTexture {
    Image image;
    std::uint32_t slot = 0;
    std::uint32_t version = 0;
    bool ready = false;
};

// Something the GPU may still be using, held until `frame` completes. An entry carries either an
// image with its slot or a staging buffer, with the other part left empty.
struct Retired {
    std::uint64_t frame;
    Image image;
    std::uint32_t slot;
    Buffer buffer;
};

// Vertices at offset 0 and indices at `index_offset` in one buffer. `last_filled` is the frame
// that last wrote it, and the buffer must not be written again before the GPU has completed that
// frame.
struct DrawBuffer {
    Buffer buffer;
    std::uint64_t last_filled = 0;
    std::uint64_t index_offset = 0;
};

// The render thread's.
struct Render {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    Snapshot snapshot;
    std::unordered_map<std::uint32_t, GpuTexture> textures;
    std::vector<std::uint32_t> free_slots;
    std::deque<Retired> retired;
    // Used in turn by frame number modulo 3, so that a new frame can be written while earlier ones
    // are still being drawn.
    std::array<DrawBuffer, 3> buffers{};
    // The buffer filled for the frame being recorded; null when Update had nothing to draw or
    // could not fill one, in which case Draw records no draw calls.
    DrawBuffer* current = nullptr;
    std::vector<std::uint32_t> taken;
    Pipeline pipeline{};
    float white = 0.0f;
    bool warned = false;
    bool drawing_logged = false;
};

// The push constants as the shaders receive them. `vertices` is the GPU address of the draw
// buffer; the pipeline gets no vertex input. The members are ordered so that there is no padding:
// 8 + 8 + 8 + 4 + 4 = 32 bytes.
struct Push {
    std::uint64_t vertices;
    float scale[2];
    float translate[2];
    std::uint32_t texture_handle;
    float white;
};
static_assert(sizeof(Push) == 32);

Shared& TheShared() {
    static Shared shared;
    return shared;
}

Render& TheRender() {
    static Render render;
    return render;
}

// The building snapshot belongs to the ImGui frame thread.
Snapshot& Building() {
    static Snapshot building;
    return building;
}

std::atomic<bool> g_drawn{true};
std::atomic<std::uint32_t> g_largest_side{DefaultLargestSide};
std::atomic<bool> g_size_warned{false};

// The fit Draw publishes for the mouse mapping.
std::atomic<float> g_scale{0.0f};
std::atomic<float> g_offset_x{0.0f};
std::atomic<float> g_offset_y{0.0f};
// The main thread's last mapped motion, read by WarpMouse.
std::atomic<bool> g_mouse_valid{false};
std::atomic<float> g_mouse_x{0.0f};
std::atomic<float> g_mouse_y{0.0f};

// Pixels per window unit: a window 1280 units wide with 2560 pixels gives 2. A missing window
// gives no value and the event is refused, while a width of 0 gives 0, which MapMouseEvent treats
// as a density of 1.
std::optional<float> SdlDensity(std::uint32_t window_id) {
    SDL_Window* window = Frontend::RenderGlue::WindowFromId(window_id);
    if (window == nullptr) {
        return std::nullopt;
    }
    const auto size = Frontend::RenderGlue::WindowSize(window);
    const auto pixels = Frontend::RenderGlue::WindowPixelSize(window);
    return size.width == 0 ? 0.0f
                           : static_cast<float>(pixels.width) / static_cast<float>(size.width);
}
std::atomic<std::optional<float> (*)(std::uint32_t)> g_density{&SdlDensity};

// Under the mutex.
std::uint32_t IndexFor(Shared& shared, std::uint64_t key) {
    // The insertion does nothing for a known key, so a handle keeps its index across repeated
    // uploads, and the counter advances only when a new entry was made.
    const auto [at, made] = shared.keys.try_emplace(key, shared.next_index);
    if (made) {
        ++shared.next_index;
    }
    return at->second;
}

// Drops the CPU record and the key at once, but leaves the GPU image to the render thread by
// queuing the index. An unknown handle is ignored.
void Forget(Shared& shared, std::uint64_t key) {
    const auto found = shared.keys.find(key);
    if (found == shared.keys.end()) {
        return;
    }
    shared.textures.erase(found->second);
    shared.released.push_back(found->second);
    shared.keys.erase(found);
}

// Whether pixels of this size are taken; the refused ones say so once.
bool Takes(ImTextureID handle, const void* pixels, std::uint32_t width, std::uint32_t height) {
    if (handle == nullptr || pixels == nullptr || width == 0 || height == 0 || !Drawn()) {
        return false;
    }
    const std::uint32_t largest = g_largest_side.load(std::memory_order_relaxed);
    if (width > largest || height > largest) {
        // The exchange lets one caller see false, so a single warning is logged even when several
        // threads upload oversized textures together.
        if (!g_size_warned.exchange(true)) {
            LOG_WARNING(Render_Vulkan,
                        "Orvane: an ImGui texture of {}x{} is larger than the GPU's largest "
                        "image; it is not drawn",
                        width, height);
        }
        return false;
    }
    return true;
}

// Stores pixels under the handle's index and raises the version. MakeCurrent answers a changed
// version with a new image, so the old one stays intact for frames still in flight. A pending
// dirty rectangle is dropped because the full upload covers it.
void Keep(ImTextureID handle, std::vector<std::uint8_t> pixels, std::uint32_t width,
          std::uint32_t height) {
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    CpuTexture& texture = shared.textures[IndexFor(shared, KeyOf(handle))];
    texture.width = width;
    texture.height = height;
    ++texture.version;
    texture.dirty = false;
    texture.pixels = std::move(pixels);
}

// Stops at the first entry whose frame is not completed. This relies on entries being queued in
// rising frame order, which holds as long as Update is called with rising frame numbers.
void FreeRetired(Render& r, std::uint64_t completed) {
    while (!r.retired.empty() && r.retired.front().frame <= completed) {
        Retired& entry = r.retired.front();
        r.memory->DestroyImage(entry.image);
        r.memory->Destroy(entry.buffer);
        if (entry.slot != 0) {
            // Slot 0 marks an entry without a slot, such as a staging buffer. A real slot becomes
            // free only here, so its binding is not overwritten while an unfinished frame may
            // sample through it.
            r.free_slots.push_back(entry.slot);
        }
        r.retired.pop_front();
    }
}

void Retire(Render& r, std::uint64_t frame, GpuTexture& texture) {
    if (texture.image.image) {
        r.retired.push_back({frame, texture.image, texture.slot, {}});
    } else if (texture.slot != 0) {
        r.free_slots.push_back(texture.slot);
    }
    // Leaves the record empty, so MakeCurrent can fill it again and Draw skips it if that fails.
    texture = GpuTexture{};
}

// Copies the region's rows into a staging buffer and records its upload; false when no staging
// buffer could be made.
bool Upload(Render& r, vk::CommandBuffer cmd, std::uint64_t frame, const CpuTexture& cpu,
            GpuTexture& gpu, const std::uint32_t region[4], bool full) {
    const std::uint32_t w = region[2] - region[0];
    const std::uint32_t h = region[3] - region[1];
    Buffer staging = r.memory->CreateBuffer(
        std::uint64_t{w} * h * 4, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging);
    if (staging.mapped == nullptr) {
        // The buffer was not queued and no command refers to it yet, so it can be destroyed
        // directly.
        r.memory->Destroy(staging);
        return false;
    }
    const std::size_t row = std::size_t{w} * 4;
    // The source rows are as wide as the whole texture and the staging rows as wide as the region,
    // so they are copied one by one. In a texture 100 wide, a region starting at (10, 2) has its
    // first pixel at byte (2 * 100 + 10) * 4 = 840.
    for (std::uint32_t y = 0; y < h; ++y) {
        std::memcpy(staging.mapped + row * y,
                    cpu.pixels.data() + (std::size_t{region[1] + y} * cpu.width + region[0]) * 4,
                    row);
    }
    const Device& device = *r.device;
    if (full) {
        // An undefined old layout lets the driver discard the contents, which suits a new image.
        // The partial path below must name the sampled layout instead, to keep the texels outside
        // the region.
        ImageBarrier(device, cmd, gpu.image.image, Use::Undefined(), Use::CopyTarget, Colour);
    } else {
        ImageBarrier(device, cmd, gpu.image.image, Use::Sampled(S::eFragmentShader),
                     Use::CopyTarget, Colour);
    }
    const vk::BufferImageCopy copy{
        0,
        0,
        0,
        vk::ImageSubresourceLayers{Colour, 0, 0, 1},
        vk::Offset3D{static_cast<std::int32_t>(region[0]), static_cast<std::int32_t>(region[1]), 0},
        vk::Extent3D{w, h, 1}};
    cmd.copyBufferToImage(staging.buffer, gpu.image.image, L::eTransferDstOptimal, copy,
                          device.dispatch);
    ImageBarrier(device, cmd, gpu.image.image, Use::CopyTarget, Use::Sampled(S::eFragmentShader),
                 Colour);
    // The copy runs when the GPU reaches this command buffer, so the staging memory has to outlive
    // the recording.
    r.retired.push_back({frame, {}, 0, staging});
    return true;
}

// Under the mutex: makes the command's texture current on the GPU.
void MakeCurrent(Render& r, Shared& shared, vk::CommandBuffer cmd, std::uint64_t frame,
                 std::uint32_t index) {
    const auto found = shared.textures.find(index);
    if (found == shared.textures.end()) {
        // The texture was released after the frame was built. Update retires its GPU half
        // afterwards, and Draw then skips the command.
        return;
    }
    CpuTexture& cpu = found->second;
    GpuTexture& gpu = r.textures[index];
    const bool full = !gpu.image.image || gpu.version != cpu.version;
    std::uint32_t region[4] = {0, 0, cpu.width, cpu.height};
    if (full) {
        Retire(r, frame, gpu);
        const std::uint32_t largest = g_largest_side.load(std::memory_order_relaxed);
        // The size is checked again because a texture may have been accepted before Start replaced
        // the default limit with the device's own.
        if (!r.free_slots.empty() && cpu.width <= largest && cpu.height <= largest) {
            gpu.image =
                r.memory->CreateTexture(vk::Format::eR8G8B8A8Unorm,
                                        vk::Extent2D{cpu.width, cpu.height}, 1, false, {}, false);
        }
        if (!gpu.image.image) {
            if (!r.warned) {
                r.warned = true;
                LOG_WARNING(Render_Vulkan,
                            "Orvane: an ImGui texture of {}x{} has no handle or no memory",
                            cpu.width, cpu.height);
            }
            // Removes the empty entry made by the look-up above. The next Update that meets the
            // index tries again, for example once retired slots have come back.
            r.textures.erase(index);
            return;
        }
        gpu.slot = r.free_slots.back();
        r.free_slots.pop_back();
        // Free slots are out of use by pending frames, so binding the new image here cannot change
        // what an earlier frame samples.
        Textures::BindImage(gpu.slot, gpu.image.view);
        gpu.version = cpu.version;
    } else if (cpu.dirty) {
        std::copy(std::begin(cpu.dirty_rect), std::end(cpu.dirty_rect), region);
    } else {
        return;
    }
    if (!Upload(r, cmd, frame, cpu, gpu, region, full)) {
        if (full) {
            // The image exists but has no contents. Version 0 forces the full path at the next
            // Update, which retires it and starts over; `ready` is still false, so Draw leaves it
            // out meanwhile. A failed partial upload needs no such step, because `dirty` stays
            // set.
            gpu.version = 0;
        }
        return;
    }
    gpu.ready = true;
    cpu.dirty = false;
}

// The render thread's side, with the relay mutex held: the newest handed-over frame, if one
// came since the last take, replaces `snapshot`.
void TakeReady(Shared& shared, Snapshot& snapshot) {
    if (shared.has_ready) {
        // The swap hands the render thread's old snapshot back as `ready`, so that its vectors'
        // storage can be filled again by a later SetDrawData.
        std::swap(shared.ready, snapshot);
        shared.has_ready = false;
        // Records the newest number even when earlier frames were overwritten untaken, so
        // FrameShown also answers true for those.
        shared.taken = shared.frames;
    }
}

// ImGui's 16-bit indices as the snapshot's 32-bit ones, eight at a time.
static_assert(sizeof(ImDrawIdx) == 2, "ImGui built with 16-bit indices");
// Interleaving with zero gives each index a zero upper half, so 65535 stays 65535 instead of
// turning negative. A count of 20 takes two rounds of eight, and the plain loop does the last
// four. The loads and stores are the unaligned kind, as neither pointer is known to be aligned to
// 16 bytes.
void Widen(std::uint32_t* to, const ImDrawIdx* from, std::size_t count) {
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi16(eight, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 4), _mm_unpackhi_epi16(eight, zero));
    }
    for (; i < count; ++i) {
        to[i] = from[i];
    }
}

} // namespace

// Flattens the draw lists into one vertex and one index array and hands the result over. Null or
// invalid data still produces a frame, an empty one, so that windows from the previous frame
// disappear instead of staying on screen.
void SetDrawData(const ImDrawData* data) {
    Snapshot& building = Building();
    building.vertices.clear();
    building.indices.clear();
    building.commands.clear();
    building.display_pos[0] = building.display_pos[1] = 0.0f;
    building.display_size[0] = building.display_size[1] = 0.0f;
    const bool valid =
        data != nullptr && data->Valid && data->CmdListsCount > 0 && data->CmdLists != nullptr;
    if (data != nullptr && data->Valid) {
        building.display_pos[0] = data->DisplayPos.x;
        building.display_pos[1] = data->DisplayPos.y;
        building.display_size[0] = data->DisplaySize.x;
        building.display_size[1] = data->DisplaySize.y;
    }
    // The lists' bytes are copied before the lock: only the texture look-ups need it.
    std::size_t vertices = 0;
    std::size_t indices = 0;
    if (valid) {
        for (int n = 0; n < data->CmdListsCount; ++n) {
            vertices += static_cast<std::size_t>(data->CmdLists[n]->VtxBuffer.Size);
            indices += static_cast<std::size_t>(data->CmdLists[n]->IdxBuffer.Size);
        }
        // Both arrays are sized once, before the raw pointers into them are taken; growing them
        // later would leave those pointers dangling.
        building.vertices.resize(vertices);
        building.indices.resize(indices);
        Vertex* to_vertex = building.vertices.data();
        std::uint32_t* to_index = building.indices.data();
        for (int n = 0; n < data->CmdListsCount; ++n) {
            const ImDrawList& list = *data->CmdLists[n];
            std::memcpy(to_vertex, list.VtxBuffer.Data,
                        static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(Vertex));
            to_vertex += list.VtxBuffer.Size;
            Widen(to_index, list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size));
            to_index += list.IdxBuffer.Size;
        }
    }
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    if (valid) {
        std::uint64_t vertex_base = 0;
        std::uint64_t index_base = 0;
        for (int n = 0; n < data->CmdListsCount; ++n) {
            const ImDrawList& list = *data->CmdLists[n];
            const auto list_indices = static_cast<std::uint64_t>(list.IdxBuffer.Size);
            for (const ImDrawCmd& command : list.CmdBuffer) {
                // A command past its list's indices would have the GPU read past them.
                if (command.UserCallback != nullptr || command.ElemCount == 0 ||
                    std::uint64_t{command.IdxOffset} + command.ElemCount > list_indices) {
                    continue;
                }
                const auto key = shared.keys.find(KeyOf(command.TextureId));
                // The texture was released or not accepted, so the command has no index to draw
                // with and is dropped.
                if (key == shared.keys.end()) {
                    continue;
                }
                // ImGui's offsets are relative to their list, so the sizes of the lists before it
                // are added. After a first list of 100 vertices and 150 indices, a command with
                // IdxOffset 6 and VtxOffset 0 gets first_index 156 and vertex_offset 100.
                building.commands.push_back(
                    DrawCommand{key->second,
                                command.ElemCount,
                                static_cast<std::uint32_t>(index_base + command.IdxOffset),
                                static_cast<std::int32_t>(vertex_base + command.VtxOffset),
                                {command.ClipRect.x, command.ClipRect.y, command.ClipRect.z,
                                 command.ClipRect.w}});
            }
            // The bases advance by the whole list, skipped commands included, because the copy
            // above took the lists entire.
            vertex_base += static_cast<std::uint64_t>(list.VtxBuffer.Size);
            index_base += list_indices;
        }
    }
    // A ready frame that was not taken is replaced here and its storage becomes the next building
    // snapshot, so the render thread can miss frames but does not queue old ones.
    std::swap(building, shared.ready);
    shared.has_ready = true;
    ++shared.frames;
}

void UploadTexture(ImTextureID handle, const std::uint8_t* pixels, std::uint32_t width,
                   std::uint32_t height) {
    if (!Takes(handle, pixels, width, height)) {
        return;
    }
    // Widened before multiplying: 32768 x 32768 pixels of 4 bytes are 2^32, which would wrap to 0
    // in 32 bits.
    const std::size_t bytes = std::size_t{width} * height * 4;
    Keep(handle, std::vector<std::uint8_t>(pixels, pixels + bytes), width, height);
}

void UploadAlphaTexture(ImTextureID handle, const std::uint8_t* alpha, std::uint32_t width,
                        std::uint32_t height) {
    if (!Takes(handle, alpha, width, height)) {
        return;
    }
    const std::size_t count = std::size_t{width} * height;
    // Built before Keep takes the mutex, so the expansion does not hold up the render thread.
    std::vector<std::uint8_t> pixels(count * 4);
    std::uint8_t* out = pixels.data();
    for (std::size_t i = 0; i < count; ++i, out += 4) {
        out[0] = out[1] = out[2] = 0xFF;
        out[3] = alpha[i];
    }
    Keep(handle, std::move(pixels), width, height);
}

void ReleaseTexture(ImTextureID handle) {
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    Forget(shared, KeyOf(handle));
}

std::uint64_t NextFrameNumber() {
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    // `frames` is raised at the end of SetDrawData, so this is right for the next hand-over only
    // on the thread that calls it.
    return shared.frames + 1;
}

bool FrameShown(std::uint64_t number) {
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    return !shared.taking || shared.taken >= number;
}

void SetDrawn(bool drawn) {
    g_drawn.store(drawn, std::memory_order_relaxed);
}

bool Drawn() {
    return g_drawn.load(std::memory_order_relaxed);
}

bool MapMouseEvent(MouseEvent& event) {
    using Kind = MouseEvent::Kind;
    if (event.kind == Kind::Motion || event.kind == Kind::Leave) {
        // Cleared before the checks below, so a motion that cannot be mapped also invalidates the
        // older position, and WarpMouse does not return to a stale point.
        g_mouse_valid.store(false, std::memory_order_relaxed);
    }
    const float scale = g_scale.load(std::memory_order_relaxed);
    // Written as a negation so that a NaN scale is refused as well as 0.
    if (!(scale > 0.0f)) {
        return false;
    }
    const std::optional<float> found = g_density.load()(event.window_id);
    if (!found) {
        return false;
    }
    const float d = *found > 0.0f ? *found : 1.0f;
    switch (event.kind) {
    case Kind::Motion:
        // Stored before the mapping, in window coordinates, since those are what WarpMouse passes
        // back.
        g_mouse_x.store(event.x, std::memory_order_relaxed);
        g_mouse_y.store(event.y, std::memory_order_relaxed);
        g_mouse_valid.store(true, std::memory_order_relaxed);
        break;
    case Kind::ButtonDown:
    case Kind::ButtonUp:
    case Kind::Wheel:
        break;
    default:
        return false;
    }
    // Inverts Draw's fit after turning window units into pixels. With density 2, scale 1.5 and an
    // x offset of 320, an event at x = 640 is pixel 1280 and maps to (1280 - 320) / 1.5 = 640.
    event.x = (d * event.x - g_offset_x.load(std::memory_order_relaxed)) / scale;
    event.y = (d * event.y - g_offset_y.load(std::memory_order_relaxed)) / scale;
    return true;
}

bool WarpMouse() {
    if (!g_mouse_valid.load(std::memory_order_relaxed)) {
        return false;
    }
    SDL_Window* window = Frontend::RenderGlue::WindowFromId(Window::WindowId());
    if (window == nullptr) {
        return false;
    }
    Frontend::RenderGlue::WarpMouse(window,
                                    static_cast<int>(g_mouse_x.load(std::memory_order_relaxed)),
                                    static_cast<int>(g_mouse_y.load(std::memory_order_relaxed)));
    return true;
}

bool MapPoint(float& x, float& y) {
    const float scale = g_scale.load(std::memory_order_relaxed);
    if (!(scale > 0.0f)) {
        return false;
    }
    // Unlike MapMouseEvent this applies no density, so the point has to be in pixels already.
    x = (x - g_offset_x.load(std::memory_order_relaxed)) / scale;
    y = (y - g_offset_y.load(std::memory_order_relaxed)) / scale;
    return true;
}

float FitScale() {
    return g_scale.load(std::memory_order_relaxed);
}

bool Start(const Device& device, Memory& memory) {
    Render& r = TheRender();
    r.device = &device;
    r.memory = &memory;
    {
        Shared& shared = TheShared();
        std::scoped_lock lock{shared.mutex};
        // From here on FrameShown compares frame numbers instead of answering true.
        shared.taking = true;
    }
    g_largest_side.store(device.gpu.getProperties(device.dispatch).limits.maxImageDimension2D,
                         std::memory_order_relaxed);
    r.free_slots.clear();
    // The test comes before the decrement, so the slots run from 32735 down to 32480. The lowest
    // ends up at the back, where MakeCurrent takes its slots from.
    for (std::uint32_t slot = FirstSlot + SlotCount; slot-- > FirstSlot;) {
        r.free_slots.push_back(slot);
    }
    for (DrawBuffer& buffer : r.buffers) {
        buffer.buffer = memory.CreateBuffer(DrawBufferBytes,
                                            vk::BufferUsageFlagBits::eStorageBuffer |
                                                vk::BufferUsageFlagBits::eIndexBuffer,
                                            Placement::Upload);
        if (buffer.buffer.mapped == nullptr) {
            return false;
        }
    }
    return true;
}

bool Build(vk::Format format, float white) {
    Render& r = TheRender();
    if (r.device == nullptr) {
        return false;
    }
    // The old pipeline is destroyed at once, not through the retired queue, so the GPU must have
    // finished the frames that used it.
    Pipeline::Destroy(*r.device, r.pipeline);
    r.white = white;
    const vk::DescriptorSetLayout textures = Textures::SetLayout();
    using F = vk::BlendFactor;
    // Colour is mixed by the source's alpha, while alpha accumulates on its own: 0.5 drawn over
    // 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
    const vk::PipelineColorBlendAttachmentState blend =
        BlendOn(F::eSrcAlpha, F::eOneMinusSrcAlpha, F::eOne, F::eOneMinusSrcAlpha);
    GraphicsPipelineInfo info;
    info.vertex = Shaders::imgui_relay_vert;
    info.fragment = white > 0.0f ? std::span<const std::uint32_t>{Shaders::imgui_relay_hdr_frag}
                                 : std::span<const std::uint32_t>{Shaders::imgui_relay_frag};
    info.color_format = format;
    info.blend_state = &blend;
    info.push_size = sizeof(Push);
    info.set_layouts = std::span{&textures, 1};
    r.pipeline = CreateGraphicsPipeline(*r.device, info);
    return static_cast<bool>(r.pipeline.pipeline);
}

void Update(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t completed) {
    Render& r = TheRender();
    if (r.device == nullptr) {
        return;
    }
    // Comes first so that slots freed by completed frames are available to MakeCurrent below.
    FreeRetired(r, completed);
    // The early returns below then leave no buffer from an earlier frame for Draw to use.
    r.current = nullptr;
    Shared& shared = TheShared();
    {
        // Held through the uploads too, because MakeCurrent reads the CPU pixels that
        // UploadTexture and ReleaseTexture may replace or drop from another thread.
        std::scoped_lock lock{shared.mutex};
        TakeReady(shared, r.snapshot);
        r.taken.clear();
        std::swap(r.taken, shared.released);
        for (const DrawCommand& command : r.snapshot.commands) {
            MakeCurrent(r, shared, cmd, frame, command.texture_index);
        }
    }
    // Needs no lock, as both lists now belong to the render thread. Retiring before Draw means
    // that commands naming a released texture find no entry and are skipped.
    for (const std::uint32_t index : r.taken) {
        const auto found = r.textures.find(index);
        if (found != r.textures.end()) {
            Retire(r, frame, found->second);
            r.textures.erase(found);
        }
    }
    if (r.snapshot.commands.empty() || !r.pipeline.pipeline) {
        return;
    }
    DrawBuffer& b = r.buffers[frame % r.buffers.size()];
    // The GPU may still be reading this buffer. Frame 7 uses buffer 1, last filled by frame 4 at
    // the latest; if only frame 3 has completed, the overlay is left out of this picture rather
    // than waited for.
    if (completed < b.last_filled) {
        return;
    }
    const std::uint64_t vertex_bytes = r.snapshot.vertices.size() * sizeof(Vertex);
    // The indices start at the next multiple of 16 bytes: three vertices take 60 bytes and put the
    // indices at 64.
    const std::uint64_t v = (vertex_bytes + 15) & ~std::uint64_t{15};
    const std::uint64_t need = v + r.snapshot.indices.size() * sizeof(std::uint32_t);
    if (b.buffer.size < need) {
        r.memory->Destroy(b.buffer);
        // Rounding up to a power of two leaves room to grow, so a slowly growing overlay does not
        // reallocate at each step: 1,500,000 bytes become 2,097,152. The old buffer could be
        // destroyed directly, as its last frame has completed.
        b.buffer = r.memory->CreateBuffer(std::bit_ceil(std::max<std::uint64_t>(need, 1)),
                                          vk::BufferUsageFlagBits::eStorageBuffer |
                                              vk::BufferUsageFlagBits::eIndexBuffer,
                                          Placement::Upload);
        if (b.buffer.mapped == nullptr) {
            r.memory->Destroy(b.buffer);
            return;
        }
    }
    std::memcpy(b.buffer.mapped, r.snapshot.vertices.data(), vertex_bytes);
    std::memcpy(b.buffer.mapped + v, r.snapshot.indices.data(),
                r.snapshot.indices.size() * sizeof(std::uint32_t));
    b.last_filled = frame;
    b.index_offset = v;
    r.current = &b;
    if (!r.drawing_logged) {
        r.drawing_logged = true;
        LOG_INFO(Render_Vulkan, "Orvane: drawing ImGui's windows");
    }
}

void Draw(vk::CommandBuffer cmd, vk::Extent2D window) {
    Render& r = TheRender();
    const float dw = r.snapshot.display_size[0];
    const float dh = r.snapshot.display_size[1];
    if (!(dw > 0.0f) || !(dh > 0.0f) || window.width == 0 || window.height == 0) {
        return;
    }
    const auto W = static_cast<float>(window.width);
    const auto H = static_cast<float>(window.height);
    // The smaller ratio keeps the whole display visible, and the offsets centre it. A 1280 x 720
    // display at position 0 in a 2560 x 1080 window gets min(2, 1.5) = 1.5, an x offset of (2560 -
    // 1920) / 2 = 320 and a y offset of 0.
    const float scale = std::min(W / dw, H / dh);
    const float offset_x = (W - dw * scale) * 0.5f - scale * r.snapshot.display_pos[0];
    const float offset_y = (H - dh * scale) * 0.5f - scale * r.snapshot.display_pos[1];
    // Published before the check for a filled buffer, so mouse mapping keeps following the window
    // size while no overlay geometry is drawn.
    g_offset_x.store(offset_x, std::memory_order_relaxed);
    g_offset_y.store(offset_y, std::memory_order_relaxed);
    g_scale.store(scale, std::memory_order_relaxed);
    if (r.current == nullptr || !r.pipeline.pipeline) {
        return;
    }
    const auto& d = r.device->dispatch;
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, r.pipeline.pipeline, d);
    const vk::DescriptorSet set = Textures::Set();
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, r.pipeline.layout, 0, set, {}, d);
    cmd.bindIndexBuffer(r.current->buffer.buffer, r.current->index_offset, vk::IndexType::eUint32,
                        d);
    cmd.setViewport(0, vk::Viewport{0.0f, 0.0f, W, H, 0.0f, 1.0f}, d);
    // Scale and translation combine the fit with the step from pixels to the -1 to 1 range. With
    // 1.5 and 320 in a window 2560 wide, display x = 0 lands at -0.75 and x = 1280 at 0.75.
    Push push{r.current->buffer.address,
              {2.0f * scale / W, 2.0f * scale / H},
              {2.0f * offset_x / W - 1.0f, 2.0f * offset_y / H - 1.0f},
              0,
              r.white};
    for (const DrawCommand& command : r.snapshot.commands) {
        const auto found = r.textures.find(command.texture_index);
        if (found == r.textures.end() || !found->second.ready) {
            continue;
        }
        const auto clamp = [](float value, float high) {
            return static_cast<std::int32_t>(std::clamp(value, 0.0f, high));
        };
        // Rounds outwards so that partly covered pixels are kept: at scale 1.5 and offset 320,
        // 10.5 to 20.5 becomes 335.75 to 350.75, hence 335 to 351. The clamp to the window also
        // keeps the scissor offset from going negative, which Vulkan forbids.
        const std::int32_t x0 = clamp(std::floor(command.clip[0] * scale + offset_x), W);
        const std::int32_t y0 = clamp(std::floor(command.clip[1] * scale + offset_y), H);
        const std::int32_t x1 = clamp(std::ceil(command.clip[2] * scale + offset_x), W);
        const std::int32_t y1 = clamp(std::ceil(command.clip[3] * scale + offset_y), H);
        // An empty rectangle is skipped here, before the unsigned casts below could turn a
        // negative size into a huge one.
        if (!(x0 < x1 && y0 < y1)) {
            continue;
        }
        push.texture_handle = found->second.slot;
        cmd.pushConstants(r.pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(push),
                          &push, d);
        cmd.setScissor(
            0,
            vk::Rect2D{{x0, y0},
                       {static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)}},
            d);
        cmd.drawIndexed(command.index_count, 1, command.first_index, command.vertex_offset, 0, d);
    }
}

} // namespace Orvane::ImguiRelay

namespace Orvane::ImguiRelayDetail {

using namespace ImguiRelay;

void SetTaking(bool taking) {
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    shared.taking = taking;
}

void TakeReadyFrame() {
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    // Receives the frame and is then discarded, which leaves an empty snapshot in `ready` and
    // marks the frame as taken.
    Snapshot snapshot;
    TakeReady(shared, snapshot);
}

Frame ReadyFrame() {
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    return Frame{shared.frames, shared.ready};
}

std::optional<CpuTexture> FindTexture(ImTextureID handle) {
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    const auto key = shared.keys.find(KeyOf(handle));
    if (key == shared.keys.end()) {
        return std::nullopt;
    }
    const auto found = shared.textures.find(key->second);
    if (found == shared.textures.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<CpuTexture> TextureAt(std::uint32_t index) {
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    const auto found = shared.textures.find(index);
    if (found == shared.textures.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t TextureCount() {
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    return shared.textures.size();
}

std::uint32_t IndexOf(ImTextureID handle) {
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    const auto key = shared.keys.find(KeyOf(handle));
    return key == shared.keys.end() ? 0 : key->second;
}

std::uint32_t SlotOf(std::uint32_t index) {
    // Read without the mutex, since the GPU textures belong to the render thread.
    const auto& textures = TheRender().textures;
    const auto found = textures.find(index);
    return found == textures.end() ? 0 : found->second.slot;
}

Fit CurrentFit() {
    return {g_scale.load(), g_offset_x.load(), g_offset_y.load()};
}

void SetFit(Fit fit) {
    g_offset_x.store(fit.x);
    g_offset_y.store(fit.y);
    g_scale.store(fit.scale);
}

// Leaves `version` alone, so MakeCurrent patches the existing image through the dirty rectangle
// instead of making a new one.
void UpdateRegion(ImTextureID handle, const std::uint8_t* pixels, std::uint32_t x, std::uint32_t y,
                  std::uint32_t w, std::uint32_t h) {
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    const auto key = shared.keys.find(KeyOf(handle));
    if (pixels == nullptr || key == shared.keys.end()) {
        return;
    }
    const auto found = shared.textures.find(key->second);
    if (found == shared.textures.end()) {
        return;
    }
    CpuTexture& t = found->second;
    // The sums are taken in 64 bits; in 32 bits an x of 4294967295 with a width of 2 would wrap to
    // 1 and pass.
    if (w == 0 || h == 0 || std::uint64_t{x} + w > t.width || std::uint64_t{y} + h > t.height) {
        return;
    }
    const std::size_t stride = std::size_t{t.width} * 4;
    for (std::uint32_t row = y; row < y + h; ++row) {
        std::memcpy(t.pixels.data() + stride * row + std::size_t{x} * 4,
                    pixels + stride * row + std::size_t{x} * 4, std::size_t{w} * 4);
    }
    if (!t.dirty) {
        t.dirty_rect[0] = x;
        t.dirty_rect[1] = y;
        t.dirty_rect[2] = x + w;
        t.dirty_rect[3] = y + h;
    } else {
        // Grows to the box around both changes: (0, 0, 8, 8) joined with a 4 x 4 change at (16, 4)
        // gives (0, 0, 20, 8). Pixels in between are uploaded again unchanged.
        t.dirty_rect[0] = std::min(t.dirty_rect[0], x);
        t.dirty_rect[1] = std::min(t.dirty_rect[1], y);
        t.dirty_rect[2] = std::max(t.dirty_rect[2], x + w);
        t.dirty_rect[3] = std::max(t.dirty_rect[3], y + h);
    }
    t.dirty = true;
}

void SetDensity(std::optional<float> (*density)(std::uint32_t window_id)) {
    g_density.store(density != nullptr ? density : &SdlDensity);
}

void Reset(bool textures) {
    Render& r = TheRender();
    if (r.memory != nullptr) {
        // The largest frame number counts every queued entry as completed, which is why the device
        // must be idle.
        FreeRetired(r, ~std::uint64_t{0});
        for (auto& [index, texture] : r.textures) {
            r.memory->DestroyImage(texture.image);
        }
    }
    r.textures.clear();
    // FreeRetired may just have returned some slots, so the list is emptied before the full range
    // is put back; otherwise a slot could be listed twice and go to two textures.
    r.free_slots.clear();
    for (std::uint32_t slot = FirstSlot + SlotCount; slot-- > FirstSlot;) {
        r.free_slots.push_back(slot);
    }
    for (DrawBuffer& buffer : r.buffers) {
        // The buffers themselves are kept; 0 makes them writable whatever frame number counts as
        // completed next.
        buffer.last_filled = 0;
    }
    r.current = nullptr;
    r.snapshot = Snapshot{};
    r.warned = false;
    r.drawing_logged = false;
    g_size_warned = false;
    g_scale = 0.0f;
    g_offset_x = 0.0f;
    g_offset_y = 0.0f;
    g_mouse_valid = false;
    Shared& shared = TheShared();
    std::scoped_lock lock{shared.mutex};
    shared.ready = Snapshot{};
    shared.has_ready = false;
    shared.released.clear();
    if (textures) {
        // `next_index` is not reset, so textures uploaded afterwards get indices not used before.
        // The frame counters and `taking` also stay as they were.
        shared.keys.clear();
        shared.textures.clear();
    }
}

} // namespace Orvane::ImguiRelayDetail
