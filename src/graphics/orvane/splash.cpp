/*
 * Shows a game's splash picture in the window while pipelines are being built, with a progress
 * line drawn over it. Show sets up the images, buffer and font, presents one frame and starts a
 * thread; that thread then presents about four frames a second until Hide joins it and frees what
 * Show made. Shared data sits in one State: the thread works on it between Show and Hide, and
 * other threads read the text box and frame count through atomics. Layout prepares glyphs and
 * background for one window size, DrawText composes the line on the CPU, and PresentFrame uploads
 * and blits it. Each submission is waited for, so a single command buffer, fence and staging
 * buffer are enough.
 */
#include "graphics/orvane/splash.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/png_image.h"
#include "common/thread.h"
#include "core/libraries/font/builtin_font.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/window.h"

namespace Orvane::Splash {

namespace {

// Text image and staging buffer are created once at this size. Layout clamps the box to it, and a
// smaller box uses just the top left corner of the image.
constexpr std::uint32_t TextWidth = 1280;
constexpr std::uint32_t TextHeight = 128;
constexpr vk::Format Rgba8 = vk::Format::eR8G8B8A8Unorm;
// A game's pic1.png is 1920 x 1080; a splash picture needs no more than this.
constexpr std::uint32_t MaxPictureSide = 4096;

// One rendered character. The coverage holds width * rows bytes without row padding; left is the
// offset from the pen, top the distance from the baseline up to the first row, and advance the pen
// step in whole pixels.
struct Glyph {
    std::vector<std::uint8_t> coverage;
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t advance = 0;
};

// Where the picture lands in the window, in window pixels. A zero width or height means that no
// picture is drawn.
struct Fitted {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Everything the splash holds. Device, memory, swapchain and the Vulkan handles down to the
// acquired semaphore are borrowed from the caller of Show and are not destroyed here; the images,
// the buffer and the FreeType objects are owned and released by Hide.
struct State {
    const Device* device = nullptr;
    Memory* memory = nullptr;
    Swapchain* swapchain = nullptr;
    vk::CommandPool pool;
    vk::CommandBuffer commands;
    vk::Fence fence;
    vk::Semaphore acquired;

    // Zero sizes stand for no picture. The decoded pixels are kept after the upload because Layout
    // samples them again whenever the swapchain is made anew.
    std::uint32_t picture_width = 0;
    std::uint32_t picture_height = 0;
    std::vector<std::uint8_t> pixels;
    Image picture;

    Image text_image;
    Buffer text_buffer;
    // Tells PresentFrame which layout the text image is in: undefined before the first upload,
    // transfer source after it.
    bool text_written = false;

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // The face reads these bytes in place, as FT_New_Memory_Face makes no copy, so they must stay
    // until FT_Done_Face has run.
    std::shared_ptr<const std::vector<std::uint8_t>> font;
    std::array<Glyph, 128> glyphs;

    // Font measures in pixels for the current layout. The margin is the halo width plus 2, kept
    // free on each side of the text so that the halo stays inside the box.
    std::int32_t ascender = 0;
    std::int32_t descent = 0;
    std::int32_t margin = 0;
    // The thread's working copy; a zero width or height switches the text off. Other threads read
    // the atomics below instead.
    TextBox box;
    std::vector<std::uint8_t> background;
    std::vector<std::uint8_t> coverage;
    std::vector<std::uint8_t> halo;

    // The text currently shown, empty when there is none. DrawText runs again when the new text
    // differs from it, so clearing it forces a redraw.
    std::string last_text;
    bool upload = false;
    std::uint32_t ticks = 0;

    std::thread thread;
    // Guards stop alone. The flag running is read and written without it by Show and Hide, so
    // those two must not run at the same time.
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool running = false;
    std::atomic<std::uint64_t> text_frames{0};
    std::atomic<std::uint32_t> box_x{0}, box_y{0}, box_width{0}, box_height{0}, font_size{0},
        halo_size{0};
};

// Made on first use and never deleted, so no destructor runs at exit; destroying a std::thread
// that is still joinable would call std::terminate.
State& TheState() {
    static State* state = new State();
    return *state;
}

// Scales the picture to the largest size that keeps its shape inside the extent, and centres it. A
// 1920x1080 picture in a 3840x2400 window: the scale is min(2, 2.22) = 2, giving 3840x2160 at x 0,
// y 120. PresentFrame and Layout both use it, so the background under the text lines up with the
// blitted picture.
Fitted Fit(const State& state, vk::Extent2D extent) {
    if (state.picture_width == 0 || state.picture_height == 0) {
        return {};
    }
    const float scale =
        std::min(static_cast<float>(extent.width) / static_cast<float>(state.picture_width),
                 static_cast<float>(extent.height) / static_cast<float>(state.picture_height));
    Fitted fitted;
    fitted.width = static_cast<std::uint32_t>(static_cast<float>(state.picture_width) * scale);
    fitted.height = static_cast<std::uint32_t>(static_cast<float>(state.picture_height) * scale);
    // Rounding in the float product must not push the size past the extent, or the subtractions
    // below would wrap around.
    fitted.width = std::min(fitted.width, extent.width);
    fitted.height = std::min(fitted.height, extent.height);
    fitted.x = (extent.width - fitted.width) / 2;
    fitted.y = (extent.height - fitted.height) / 2;
    return fitted;
}

// Copies the box into the atomics that CurrentBox reads. Call it after each change of state.box.
void PublishBox(State& state) {
    state.box_x = state.box.x;
    state.box_y = state.box.y;
    state.box_width = state.box.width;
    state.box_height = state.box.height;
    state.font_size = state.box.font_size;
    state.halo_size = state.box.halo;
}

// Sets the box width for a whole layout, so the box does not change size as the number grows.
// ThreadBody stops at 99, which leaves this text at least as long as what is drawn.
std::string WidestText() {
    return "Compiling shaders 100% ...";
}

// Prepares all that depends on the window size: glyphs, box and the background under the text. It
// runs in Show before the thread starts, and later on the thread after the swapchain was
// recreated. Any early return leaves the box empty, and the splash then goes on without text.
void Layout(State& state, vk::Extent2D extent) {
    state.box = {};
    PublishBox(state);
    if (state.face == nullptr || !state.text_image.image || state.text_buffer.mapped == nullptr) {
        return;
    }
    const std::uint32_t height = extent.height;
    // A fortieth of the window height, held between 14 and 56 pixels: 720 gives 18, 1080 gives 27,
    // and 2280 would give 57 but takes 56.
    const std::uint32_t size = height < 560 ? 14 : height >= 2280 ? 56 : height / 40;
    if (FT_Set_Pixel_Sizes(state.face, 0, size) != 0) {
        return;
    }
    for (std::uint32_t code = 32; code < 128; ++code) {
        Glyph& glyph = state.glyphs[code];
        // Resetting first means a character that fails to load has no pixels and no advance,
        // instead of keeping those of the previous size.
        glyph = {};
        if (FT_Load_Char(state.face, code, FT_LOAD_RENDER) != 0) {
            continue;
        }
        const FT_GlyphSlot slot = state.face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        glyph.width = bitmap.width;
        glyph.rows = bitmap.rows;
        glyph.left = slot->bitmap_left;
        glyph.top = slot->bitmap_top;
        // FreeType gives advances and the metrics below in 1/64 pixel, so the shift by 6 yields
        // whole pixels.
        glyph.advance = static_cast<std::int32_t>(slot->advance.x >> 6);
        glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * glyph.rows);
        // FreeType rows can carry padding, and with a negative pitch they are stored bottom row
        // first. Copying row by row gives a packed bitmap with the top row first in both cases.
        for (std::uint32_t row = 0; row < glyph.rows; ++row) {
            const std::uint8_t* source =
                bitmap.pitch >= 0
                    ? bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch
                    : bitmap.buffer + static_cast<std::ptrdiff_t>(glyph.rows - 1 - row) * -bitmap.pitch;
            std::copy_n(source, glyph.width, glyph.coverage.data() + row * glyph.width);
        }
    }
    const FT_Size_Metrics& metrics = state.face->size->metrics;
    state.ascender = static_cast<std::int32_t>(metrics.ascender >> 6);
    state.descent = static_cast<std::int32_t>((-metrics.descender) >> 6);
    // The halo width: 1 pixel below size 24, then a twelfth of the size, so 27 gives 2 and 56
    // gives 4.
    const std::int32_t d = size >= 24 ? static_cast<std::int32_t>(size / 12) : 1;
    state.margin = d + 2;

    std::int64_t advances = 0;
    for (const char c : WidestText()) {
        advances += state.glyphs[static_cast<unsigned char>(c) % 128].advance;
    }
    // 2 * d + 4 is the margin on both sides. The clamp keeps the box within the text image and the
    // staging buffer.
    const std::int64_t width = std::min<std::int64_t>(TextWidth, 2 * d + 4 + advances);
    const std::int64_t box_height =
        std::min<std::int64_t>(TextHeight, state.ascender + state.descent + 2 * d + 4);
    // The margin is taken off so that the text itself, not the box, starts at 3/4 of the size from
    // the left and 3/2 from the top. At size 27 the margin is 4 and the box starts at x = 20 - 4 =
    // 16, y = 40 - 4 = 36.
    const std::int64_t x = std::max<std::int64_t>(0, 3 * static_cast<std::int64_t>(size) / 4 - state.margin);
    const std::int64_t y = std::max<std::int64_t>(0, 3 * static_cast<std::int64_t>(size) / 2 - state.margin);
    // A box that reaches past the window is dropped whole, since PresentFrame blits it unscaled
    // and a blit region must lie inside the target image.
    if (width <= 0 || box_height <= 0 || x + width > extent.width || y + box_height > extent.height) {
        return;
    }
    TextBox& box = state.box;
    box.font_size = size;
    box.halo = static_cast<std::uint32_t>(d);
    box.x = static_cast<std::uint32_t>(x);
    box.y = static_cast<std::uint32_t>(y);
    box.width = static_cast<std::uint32_t>(width);
    box.height = static_cast<std::uint32_t>(box_height);

    const Fitted fitted = Fit(state, extent);
    // The text is blitted as an opaque rectangle, so the box needs its own copy of what lies
    // behind it. Pixels outside the picture stay black, like the clear colour in PresentFrame.
    state.background.assign(static_cast<std::size_t>(box.width) * box.height * 4, 0);
    for (std::uint32_t i = 0; i < box.height; ++i) {
        for (std::uint32_t j = 0; j < box.width; ++j) {
            std::uint8_t* out = &state.background[(static_cast<std::size_t>(i) * box.width + j) * 4];
            out[3] = 255;
            const std::uint32_t px = box.x + j;
            const std::uint32_t py = box.y + i;
            if (fitted.width == 0 || px < fitted.x || py < fitted.y ||
                px >= fitted.x + fitted.width || py >= fitted.y + fitted.height) {
                continue;
            }
            // Maps the centre of a window pixel to picture coordinates, as a linear blit does.
            // With a picture shown at twice its size, the first pixel gives 0.5 / 2 - 0.5 = -0.25:
            // the floor is -1 and the weight 0.75, and both neighbours clamp to column 0.
            const float sx = (static_cast<float>(px - fitted.x) + 0.5f) *
                                 static_cast<float>(state.picture_width) /
                                 static_cast<float>(fitted.width) -
                             0.5f;
            const float sy = (static_cast<float>(py - fitted.y) + 0.5f) *
                                 static_cast<float>(state.picture_height) /
                                 static_cast<float>(fitted.height) -
                             0.5f;
            const float fx = std::floor(sx);
            const float fy = std::floor(sy);
            const float tx = sx - fx;
            const float ty = sy - fy;
            const auto clampx = [&](float v) {
                return static_cast<std::uint32_t>(
                    std::clamp(v, 0.0f, static_cast<float>(state.picture_width - 1)));
            };
            const auto clampy = [&](float v) {
                return static_cast<std::uint32_t>(
                    std::clamp(v, 0.0f, static_cast<float>(state.picture_height - 1)));
            };
            const std::uint32_t x0 = clampx(fx), x1 = clampx(fx + 1);
            const std::uint32_t y0 = clampy(fy), y1 = clampy(fy + 1);
            const auto at = [&](std::uint32_t xx, std::uint32_t yy, int c) {
                return static_cast<float>(
                    state.pixels[(static_cast<std::size_t>(yy) * state.picture_width + xx) * 4 + c]);
            };
            for (int c = 0; c < 3; ++c) {
                const float top = at(x0, y0, c) * (1 - tx) + at(x1, y0, c) * tx;
                const float bottom = at(x0, y1, c) * (1 - tx) + at(x1, y1, c) * tx;
                out[c] = static_cast<std::uint8_t>(std::lround(top * (1 - ty) + bottom * ty));
            }
        }
    }
    // The glyphs and the background have changed, so the same text must be drawn again on the next
    // tick.
    state.last_text.clear();
    PublishBox(state);
}

// Composes the text over the background straight into the mapped staging buffer. It needs a box
// and background from Layout, and no GPU copy from the buffer may be pending; SubmitAndWait sees
// to that by waiting out each frame.
void DrawText(State& state, const std::string& text) {
    const TextBox& box = state.box;
    const std::size_t pixels = static_cast<std::size_t>(box.width) * box.height;
    state.coverage.assign(pixels, 0);
    std::int32_t pen = state.margin;
    const std::int32_t baseline = state.margin + state.ascender;
    for (const char c : text) {
        // The modulo keeps any byte within the 128 glyphs. Codes below 32 are not loaded and draw
        // nothing.
        const Glyph& glyph = state.glyphs[static_cast<unsigned char>(c) % 128];
        for (std::uint32_t row = 0; row < glyph.rows; ++row) {
            for (std::uint32_t column = 0; column < glyph.width; ++column) {
                const std::int64_t x = static_cast<std::int64_t>(pen) + glyph.left + column;
                const std::int64_t y = static_cast<std::int64_t>(baseline) - glyph.top + row;
                if (x < 0 || y < 0 || x >= box.width || y >= box.height) {
                    continue;
                }
                std::uint8_t& to = state.coverage[static_cast<std::size_t>(y) * box.width + x];
                // Taking the larger value where glyph boxes overlap keeps a transparent edge from
                // erasing its neighbour and cannot overflow a byte.
                to = std::max(to, glyph.coverage[static_cast<std::size_t>(row) * glyph.width + column]);
            }
        }
        pen += glyph.advance;
    }
    // The halo: the coverage widened by d in both directions, a square maximum filter.
    const auto d = static_cast<std::int64_t>(box.halo);
    // A square maximum splits into a pass along the rows and one along the columns. For d = 2 that
    // reads 5 + 5 values for a pixel instead of 25.
    std::vector<std::uint8_t> wide(pixels, 0);
    for (std::int64_t y = 0; y < box.height; ++y) {
        for (std::int64_t x = 0; x < box.width; ++x) {
            std::uint8_t most = 0;
            for (std::int64_t k = std::max<std::int64_t>(0, x - d);
                 k <= std::min<std::int64_t>(box.width - 1, x + d); ++k) {
                most = std::max(most, state.coverage[y * box.width + k]);
            }
            wide[y * box.width + x] = most;
        }
    }
    state.halo.assign(pixels, 0);
    for (std::int64_t y = 0; y < box.height; ++y) {
        for (std::int64_t x = 0; x < box.width; ++x) {
            std::uint8_t most = 0;
            for (std::int64_t k = std::max<std::int64_t>(0, y - d);
                 k <= std::min<std::int64_t>(box.height - 1, y + d); ++k) {
                most = std::max(most, wide[k * box.width + x]);
            }
            state.halo[y * box.width + x] = most;
        }
    }
    std::uint8_t* out = state.text_buffer.mapped;
    for (std::size_t i = 0; i < pixels; ++i) {
        // The halo darkens the background to 30 percent at full strength, then white is mixed in
        // by coverage. A background of 200 under full halo becomes 60; coverage 0 leaves 60, 128
        // gives 158 and 255 gives 255. Without halo or coverage the pixel stays equal to the
        // picture around the box.
        const float f = 1.0f - 0.7f * static_cast<float>(state.halo[i]) / 255.0f;
        for (int c = 0; c < 3; ++c) {
            const float v = static_cast<float>(state.background[i * 4 + c]) * f;
            out[i * 4 + c] = static_cast<std::uint8_t>(
                std::lround((255.0f - v) * static_cast<float>(state.coverage[i]) / 255.0f + v));
        }
        out[i * 4 + 3] = 255;
    }
    // The GPU copy is left to the next PresentFrame, which records it ahead of the blit.
    state.upload = true;
}

// The picture and the text are blitted onto the window's image.
constexpr ImageUse BlitSource{vk::ImageLayout::eTransferSrcOptimal,
                              vk::PipelineStageFlagBits2::eBlit,
                              vk::AccessFlagBits2::eTransferRead};
constexpr ImageUse BlitTarget{vk::ImageLayout::eTransferDstOptimal,
                              vk::PipelineStageFlagBits2::eBlit,
                              vk::AccessFlagBits2::eTransferWrite};

// Starts a new one-time batch. Resetting the fence and the pool requires that the previous batch
// has finished, and the fence must be unsignalled before SubmitAndWait hands it to the queue
// again.
bool Begin(State& state) {
    const auto& d = state.device->dispatch;
    const vk::Device device = state.device->device;
    if (device.resetFences(1, &state.fence, d) != vk::Result::eSuccess ||
        device.resetCommandPool(state.pool, {}, d) != vk::Result::eSuccess) {
        return false;
    }
    const vk::CommandBufferBeginInfo begin{vk::CommandBufferUsageFlagBits::eOneTimeSubmit};
    return state.commands.begin(&begin, d) == vk::Result::eSuccess;
}

// Submits and waits; an empty batch still signals the fence when the real one is refused.
bool SubmitAndWait(State& state, const vk::SubmitInfo& submit) {
    const auto& d = state.device->dispatch;
    const vk::Queue queue = state.device->queue;
    std::unique_lock lock{PassTimes::QueueMutex()};
    bool submitted = queue.submit(1, &submit, state.fence, d) == vk::Result::eSuccess;
    if (!submitted) {
        const vk::SubmitInfo empty{};
        if (queue.submit(1, &empty, state.fence, d) != vk::Result::eSuccess) {
            return false;
        }
    }
    // The lock covers the submission but not the wait, so other users of the queue mutex are not
    // held up while the GPU works.
    lock.unlock();
    static_cast<void>(state.device->device.waitForFences(1, &state.fence, VK_TRUE, UINT64_MAX, d));
    // False when the real batch was refused, even though the wait on the empty one succeeded.
    return submitted;
}

// Copies the decoded pixels into a GPU image and leaves it as a blit source. Success or failure,
// the staging buffer is released at the end, after the wait in SubmitAndWait.
void UploadPicture(State& state) {
    const auto& d = state.device->dispatch;
    const std::uint64_t bytes = static_cast<std::uint64_t>(state.picture_width) * state.picture_height * 4;
    Buffer staging = state.memory->CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferSrc,
                                                Placement::Staging);
    using U = vk::ImageUsageFlagBits;
    state.picture = state.memory->CreateImage(
        Rgba8, {state.picture_width, state.picture_height},
        U::eTransferSrc | U::eTransferDst | U::eSampled, vk::ImageAspectFlagBits::eColor, 1, 1,
        {}, {});
    bool uploaded = false;
    if (staging.mapped != nullptr && state.picture.image && Begin(state)) {
        std::copy(state.pixels.begin(), state.pixels.end(), staging.mapped);
        ImageBarrier(*state.device, state.commands, state.picture.image, Use::Undefined(),
                     Use::CopyTarget);
        const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                         {0, 0, 0},
                                         {state.picture_width, state.picture_height, 1}};
        state.commands.copyBufferToImage(staging.buffer, state.picture.image,
                                         vk::ImageLayout::eTransferDstOptimal, 1, &region, d);
        ImageBarrier(*state.device, state.commands, state.picture.image, Use::CopyTarget,
                     BlitSource);
        if (state.commands.end(d) == vk::Result::eSuccess) {
            const vk::SubmitInfo submit{{}, {}, state.commands, {}};
            uploaded = SubmitAndWait(state, submit);
        }
    }
    // Image, pixels and size are dropped together. Fit then returns nothing, so the frame and the
    // background under the text are both plain black.
    if (!uploaded) {
        state.memory->DestroyImage(state.picture);
        state.pixels.clear();
        state.picture_width = state.picture_height = 0;
    }
    state.memory->Destroy(staging);
}

// Draws and presents one frame: black, then the fitted picture, then the text box. False means
// that no frame was presented; ThreadBody answers it by recreating the swapchain.
bool PresentFrame(State& state, bool with_text) {
    const auto& d = state.device->dispatch;
    Swapchain& swapchain = *state.swapchain;
    std::uint32_t index = 0;
    if (!swapchain.NextImage(static_cast<VkSemaphore>(state.acquired), &index) ||
        index >= swapchain.images.size()) {
        return false;
    }
    if (!Begin(state)) {
        return false;
    }
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    using L = vk::ImageLayout;
    const vk::Image target{swapchain.images[index]};
    const vk::Extent2D extent{swapchain.extent.width, swapchain.extent.height};
    const vk::CommandBuffer commands = state.commands;
    // The old content is discarded, as the whole image is cleared next. The blit stage belongs to
    // the transfer stage in which the submission waits for the acquired semaphore, so the layout
    // change happens after the image is available.
    ImageBarrier(*state.device, commands, target, Use::Undefined(S::eBlit),
                 ImageUse{L::eTransferDstOptimal, S::eClear | S::eBlit, A::eTransferWrite});
    const vk::ClearColorValue black{std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}};
    const vk::ImageSubresourceRange whole{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    commands.clearColorImage(target, L::eTransferDstOptimal, &black, 1, &whole, d);
    ImageBarrier(*state.device, commands, target, Use::ClearTarget, BlitTarget);
    const vk::ImageSubresourceLayers layer{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    if (state.picture.image) {
        const Fitted fitted = Fit(state, extent);
        if (fitted.width != 0 && fitted.height != 0) {
            const vk::ImageBlit blit{
                layer,
                {vk::Offset3D{0, 0, 0},
                 vk::Offset3D{static_cast<std::int32_t>(state.picture_width),
                              static_cast<std::int32_t>(state.picture_height), 1}},
                layer,
                {vk::Offset3D{static_cast<std::int32_t>(fitted.x),
                              static_cast<std::int32_t>(fitted.y), 0},
                 vk::Offset3D{static_cast<std::int32_t>(fitted.x + fitted.width),
                              static_cast<std::int32_t>(fitted.y + fitted.height), 1}}};
            commands.blitImage(state.picture.image, L::eTransferSrcOptimal, target,
                               L::eTransferDstOptimal, 1, &blit, vk::Filter::eLinear, d);
        }
    }
    const TextBox& box = state.box;
    // An empty last_text means that no build is running, so the box is left out and the picture
    // shows unchanged.
    const bool text = with_text && box.width != 0 && box.height != 0 && !state.last_text.empty();
    if (text) {
        // An unchanged text reuses the image from an earlier frame. The row length in the copy is
        // the box width, because DrawText packs its rows without padding.
        if (state.upload) {
            ImageBarrier(*state.device, commands, state.text_image.image,
                         ImageUse{state.text_written ? L::eTransferSrcOptimal : L::eUndefined,
                                  S::eBlit, A::eTransferRead},
                         Use::CopyTarget);
            const vk::BufferImageCopy region{0, box.width, box.height, layer, {0, 0, 0},
                                             {box.width, box.height, 1}};
            commands.copyBufferToImage(state.text_buffer.buffer, state.text_image.image,
                                       L::eTransferDstOptimal, 1, &region, d);
            ImageBarrier(*state.device, commands, state.text_image.image, Use::CopyTarget,
                         BlitSource);
            state.text_written = true;
            state.upload = false;
        }
        const auto w = static_cast<std::int32_t>(box.width);
        const auto h = static_cast<std::int32_t>(box.height);
        const auto x = static_cast<std::int32_t>(box.x);
        const auto y = static_cast<std::int32_t>(box.y);
        const vk::ImageBlit blit{layer,
                                 {vk::Offset3D{0, 0, 0}, vk::Offset3D{w, h, 1}},
                                 layer,
                                 {vk::Offset3D{x, y, 0}, vk::Offset3D{x + w, y + h, 1}}};
        // Source and target have the same size, so nearest filtering copies the pixels exactly.
        commands.blitImage(state.text_image.image, L::eTransferSrcOptimal, target,
                           L::eTransferDstOptimal, 1, &blit, vk::Filter::eNearest, d);
    }
    ImageBarrier(*state.device, commands, target, BlitTarget, Use::Present);
    if (commands.end(d) != vk::Result::eSuccess) {
        return false;
    }
    const vk::PipelineStageFlags wait_stage = vk::PipelineStageFlagBits::eTransfer;
    const vk::Semaphore signal{swapchain.ready[index]};
    const vk::SubmitInfo submit{1, &state.acquired, &wait_stage, 1, &commands, 1, &signal};
    if (!SubmitAndWait(state, submit)) {
        return false;
    }
    const bool presented = swapchain.Present(index, 0);
    // Counts frames that were presented with text, not those merely recorded.
    if (presented && text) {
        ++state.text_frames;
    }
    return presented;
}

// The splash loop. The timed wait serves as both the frame interval and the stop signal: it
// returns true as soon as stop is set, and false after 250 ms, when another frame is due.
void ThreadBody() {
    Common::SetCurrentThreadName("Orvane Splash");
    State& state = TheState();
    for (;;) {
        {
            std::unique_lock lock{state.mutex};
            if (state.wake.wait_for(lock, std::chrono::milliseconds{250},
                                    [&state] { return state.stop; })) {
                break;
            }
        }
        std::string text;
        if (state.box.width != 0 && state.box.height != 0) {
            const BuildProgress progress = PipelineProgress();
            const std::uint32_t tick = state.ticks++;
            if (progress.running) {
                static constexpr const char* Suffixes[] = {"", " .", " ..", " ..."};
                // The maximum with 1 avoids a division by zero and the cap holds the number at 99:
                // 37 of 50 gives 74, while 50 of 50 still gives 99. The product is taken in 64
                // bits so that it cannot overflow.
                const std::uint64_t percent = std::min<std::uint64_t>(
                    99, static_cast<std::uint64_t>(progress.made) * 100 /
                            std::max<std::uint32_t>(progress.expected, 1));
                // The suffix changes every second tick, about every half second, so the dots go
                // round in about two seconds.
                text = fmt::format("Compiling shaders {}%{}", percent, Suffixes[(tick / 2) % 4]);
            }
        }
        if (!text.empty() && text != state.last_text) {
            DrawText(state, text);
        }
        // Must be set before PresentFrame, which decides by it whether to draw the box, and also
        // when the text is empty, so that the box goes away once the build ends.
        state.last_text = text;
        if (!PresentFrame(state, true)) {
            // The new swapchain takes the window's present size and the layout is redone for it;
            // the next frame follows on the next tick. A window without area is left alone and
            // tried again then.
            const Window::Size size = Window::PixelSize();
            if (size.width != 0 && size.height != 0 &&
                state.swapchain->Create(size.width, size.height)) {
                Layout(state, {state.swapchain->extent.width, state.swapchain->extent.height});
            }
        }
    }
}

// Fills the picture size and pixels from the game's splash image. Without an image, or when
// decoding fails, they stay empty and the splash runs on a black background.
void DecodePicture(State& state) {
    const std::vector<std::uint8_t>& bytes = Common::ElfInfo::Instance().splash_image;
    if (bytes.empty()) {
        return;
    }
    // The size is checked before anything is decoded: a picture the GPU cannot hold is none.
    const std::uint32_t limit =
        state.device->gpu.getProperties(state.device->dispatch).limits.maxImageDimension2D;
    std::string error;
    std::optional<Common::PngImage::Picture> picture =
        Common::PngImage::DecodeRgba(bytes, std::min(limit, MaxPictureSide), error);
    if (!picture) {
        LOG_WARNING(Render_Vulkan, "Orvane: the game's splash picture is not shown: {}", error);
        return;
    }
    state.picture_width = picture->width;
    state.picture_height = picture->height;
    state.pixels = std::move(picture->rgba);
}

} // namespace

// Starts the splash. The borrowed objects must outlive the matching Hide, and until then the
// caller must not use the pool, command buffer, fence or semaphore, since the thread resets and
// submits them. When the window has no area or the swapchain cannot be made, nothing starts and
// Hide does nothing.
void Show(const Device& device, Memory& memory, Swapchain& swapchain, vk::CommandPool pool,
          vk::CommandBuffer commands, vk::Fence fence, vk::Semaphore acquired) {
    State& state = TheState();
    const Window::Size size = Window::PixelSize();
    if (size.width == 0 || size.height == 0 || !swapchain.Create(size.width, size.height)) {
        LOG_INFO(Render_Vulkan, "Orvane: no splash");
        return;
    }
    state.device = &device;
    state.memory = &memory;
    state.swapchain = &swapchain;
    state.pool = pool;
    state.commands = commands;
    state.fence = fence;
    state.acquired = acquired;

    DecodePicture(state);
    if (!state.pixels.empty()) {
        UploadPicture(state);
    }
    using U = vk::ImageUsageFlagBits;
    state.text_image = memory.CreateImage(Rgba8, {TextWidth, TextHeight},
                                          U::eTransferSrc | U::eTransferDst | U::eSampled,
                                          vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
    state.text_buffer = memory.CreateBuffer(std::uint64_t{TextWidth} * TextHeight * 4,
                                            vk::BufferUsageFlagBits::eTransferSrc,
                                            Placement::Staging);
    std::uint32_t face_index = 0;
    state.font = Libraries::Font::GetBuiltinFontBytes("@builtin/NotoSans-Regular.ttf", &face_index);
    if (state.font && FT_Init_FreeType(&state.library) == 0) {
        if (FT_New_Memory_Face(state.library, state.font->data(),
                               static_cast<FT_Long>(state.font->size()),
                               static_cast<FT_Long>(face_index), &state.face) != 0) {
            state.face = nullptr;
        }
    }
    Layout(state, {swapchain.extent.width, swapchain.extent.height});
    // Puts the picture up at once; the thread's first frame comes 250 ms later.
    PresentFrame(state, false);
    state.running = true;
    state.stop = false;
    state.ticks = 0;
    // Started last: from here on the thread uses the state without a lock, so all the setup has to
    // be finished before it.
    state.thread = std::thread{&ThreadBody};
    if (state.box.width == 0 || state.box.height == 0) {
        LOG_INFO(Render_Vulkan, "Orvane: splash {}x{} shown, without the builds' text",
                 state.picture_width, state.picture_height);
    } else {
        LOG_INFO(Render_Vulkan, "Orvane: splash {}x{} shown", state.picture_width,
                 state.picture_height);
    }
}

// Stops the thread and frees what Show created; without a running splash it does nothing. The
// swapchain and the other borrowed objects stay with the caller.
void Hide() {
    State& state = TheState();
    if (!state.running) {
        return;
    }
    {
        // Setting stop under the mutex keeps the wake-up from falling between the thread's check
        // of the flag and its sleep, which would delay the stop by up to 250 ms.
        std::scoped_lock lock{state.mutex};
        state.stop = true;
    }
    state.wake.notify_all();
    // The join must precede the releases below: the thread uses these objects, and it waits for
    // its last submission before it leaves.
    state.thread.join();
    state.running = false;
    state.memory->DestroyImage(state.picture);
    state.memory->DestroyImage(state.text_image);
    state.memory->Destroy(state.text_buffer);
    // The face goes before its library, and both before the font bytes that the face reads.
    if (state.face != nullptr) {
        FT_Done_Face(state.face);
        state.face = nullptr;
    }
    if (state.library != nullptr) {
        FT_Done_FreeType(state.library);
        state.library = nullptr;
    }
    state.font.reset();
    state.pixels = {};
    state.picture_width = state.picture_height = 0;
    state.background = {};
    state.coverage = {};
    state.halo = {};
    state.glyphs = {};
    // The next Show creates a new text image, whose first upload must again start from the
    // undefined layout.
    state.text_written = false;
    state.box = {};
    state.last_text.clear();
    PublishBox(state);
}

// Can be called from any thread, as it reads the published atomics and not the box the thread
// works on. All values are zero when no text box is laid out.
TextBox CurrentBox() {
    const State& state = TheState();
    return {state.font_size, state.halo_size, state.box_x, state.box_y, state.box_width,
            state.box_height};
}

// The total over all splashes of the process; Hide does not reset it.
std::uint64_t TextFrames() {
    return TheState().text_frames;
}

} // namespace Orvane::Splash
