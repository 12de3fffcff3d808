// The replay of a frame's captured runs into the interface targets, with the 16:9 fitting of the
// game's layout, the photo filter's picture copy and the HUD-less copy of frame generation, and
// the display target shown in the window.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "common/logging/log.h"
#include "graphics/orvane/fixes/marker_fit.h"
#include "graphics/orvane/interface/ui.h"
#include "graphics/orvane/interface/ui_state.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::Ui {

namespace {

using namespace BarrierNames;
namespace H = UiCapture::HeaderField;
using UiCapture::Run;
constexpr auto ColourAspect = vk::ImageAspectFlagBits::eColor;
constexpr float Wide = 16.0f / 9.0f;
// Lets HasBarFlag load the flags word alone from a record in the packet's bytes, without copying
// the whole UiDraw.
constexpr std::uint64_t FlagsOffset = offsetof(UiCapture::UiDraw, flags);

// The push constants of a run. DrawRun compares two of these byte by byte, so every byte must be a
// named member: `padding` fills the tail that the 8-byte alignment of the address would otherwise
// leave unnamed.
struct Push {
    std::uint64_t draws_address;
    float text_scale[2];
    float fit_scale[2];
    float target_size[2];
    float viewport[4];
    std::uint32_t strip;
    std::uint32_t padding;
};
// 8 bytes of address, 3 x 8 of scales and size, 16 of viewport and 2 x 4 of words. The block must
// match what the interface's shaders declare.
static_assert(sizeof(Push) == 56);

// What one call draws from.
struct Frame {
    const Scene::Header& header;
    const std::uint8_t* packet;
    UiCapture::Sections sections;
    // Already points at the first UiDraw record, unlike `offset`, which is the packet's start in
    // `buffer` and still needs a section's offset added.
    std::uint64_t draws_address;
    vk::Buffer buffer;
    std::uint64_t offset;
    // The display target's extent, or 0 x 0 when the header names no target with an image; FitOf
    // then leaves the layout unfitted.
    vk::Extent2D picture;
    // The UiDraw records that lie in both the header's count and the room.
    std::uint64_t draws;
};

// A viewport the device takes: a finite rectangle of positive width and non-zero height inside
// the device's bounds.
bool ViewportFits(const vk::Viewport& v, const vk::PhysicalDeviceLimits& limits) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.width) ||
        !std::isfinite(v.height)) {
        return false;
    }
    const float low = limits.viewportBoundsRange[0];
    const float high = limits.viewportBoundsRange[1];
    // A negative height is valid in Vulkan and flips the picture, so its magnitude is measured,
    // and both y and y + height are held to the bounds because either may be the lower edge.
    return v.width > 0.0f && v.width <= static_cast<float>(limits.maxViewportDimensions[0]) &&
           v.height != 0.0f &&
           std::fabs(v.height) <= static_cast<float>(limits.maxViewportDimensions[1]) &&
           v.x >= low && v.x + v.width <= high && v.y >= low && v.y <= high &&
           v.y + v.height >= low && v.y + v.height <= high;
}

// The share of the target's width and height that a 16:9 layout fills; at most one of the two is
// below 1. A 2560x1080 picture has n = 2.370 and gives {0.75, 1}; 1920x1200 has n = 1.6 and gives
// {1, 0.9}.
std::array<float, 2> FitOf(const State::Pass& s, vk::Extent2D target, vk::Extent2D picture) {
    if (!s.not_16_9 || picture.height == 0 || target.height == 0) {
        return {1.0f, 1.0f};
    }
    // Only targets shaped like the picture are fitted, whatever their size: beside a 2560x1080
    // picture a 1280x540 target is fitted, while a 512x512 one differs by 1.37 and keeps its full
    // area.
    const float shape = static_cast<float>(target.width) / static_cast<float>(target.height);
    const float n = static_cast<float>(picture.width) / static_cast<float>(picture.height);
    if (std::fabs(shape - n) > 0.01f) {
        return {1.0f, 1.0f};
    }
    return {std::min(Wide / n, 1.0f), std::min(n / Wide, 1.0f)};
}

// Half the part of `size` outside the fitted share, rounded up: the width of one bar.
std::uint32_t BarSize(std::uint32_t size, float share) {
    const double outside = 0.5 * size * (1.0 - static_cast<double>(share));
    // The share is a float: a bar of exactly n pixels must not come out as n + 1.
    const auto bar = static_cast<std::uint32_t>(std::max(0.0, std::ceil(outside - 1e-3)));
    // Two bars together never exceed `size`, so the `tw - 2 * bx` in ClearBars cannot wrap below
    // zero.
    return std::min(size / 2, bar);
}

// Paints opaque black over what the fit leaves free. It must run inside an open rendering, with
// s.area holding that rendering's extent. For 2560x1080 and {0.75, 1}, bx is 320 and by is 0: two
// 320x1080 bars, at x = 0 and x = 2240. Only colour attachment 0 is cleared.
void ClearBars(vk::CommandBuffer cmd, const State::Pass& s, vk::Extent2D target,
               std::array<float, 2> fit) {
    const std::uint32_t tw = target.width;
    const std::uint32_t th = target.height;
    const std::uint32_t bx = BarSize(tw, fit[0]);
    const std::uint32_t by = BarSize(th, fit[1]);
    std::array<vk::ClearRect, 4> rects{};
    std::uint32_t count = 0;
    // Trims a bar to the render area and drops it when nothing remains, since Vulkan takes neither
    // an empty clear rectangle nor one outside the area. The sums are 64-bit so that a large
    // extent cannot overflow them.
    const auto add = [&](std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
        // Inside the open rendering, which may be the smaller HUD-less copy.
        const auto right = std::min<std::int64_t>(std::int64_t{x} + w, s.area.width);
        const auto bottom = std::min<std::int64_t>(std::int64_t{y} + h, s.area.height);
        if (right > x && bottom > y) {
            rects[count++] = vk::ClearRect{vk::Rect2D{{x, y},
                                                      {static_cast<std::uint32_t>(right - x),
                                                       static_cast<std::uint32_t>(bottom - y)}},
                                           0, 1};
        }
    };
    if (th != 0 && bx != 0) {
        add(0, 0, bx, th);
        add(static_cast<std::int32_t>(tw - bx), 0, bx, th);
    }
    // The side bars have already taken the full height, so these two span only the columns between
    // them; when the side bars meet, no columns are left.
    if (by != 0 && tw != 2 * bx) {
        add(static_cast<std::int32_t>(bx), 0, tw - 2 * bx, by);
        add(static_cast<std::int32_t>(bx), static_cast<std::int32_t>(th - by), tw - 2 * bx, by);
    }
    // vkCmdClearAttachments needs at least one rectangle.
    if (count == 0) {
        return;
    }
    const vk::ClearAttachment attachment{
        ColourAspect, 0, vk::ClearValue{vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 1}}}};
    cmd.clearAttachments(attachment, std::span{rects}.first(count), s.device->dispatch);
}

// Tells whether one of the run's records asks for the bars. The end is capped by the packet's room
// for draws, which keeps the reads inside that section, and is summed in 64 bits so that it cannot
// wrap.
bool HasBarFlag(const Frame& frame, const Run& run) {
    const std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t{run.first_draw} + run.draw_count,
                                frame.header.room[UiCapture::RoomWord::Draws]);
    for (std::uint64_t d = run.first_draw; d < end; ++d) {
        const auto flags = State::Field<std::uint32_t>(
            frame.packet, frame.sections.draws + sizeof(UiCapture::UiDraw) * d + FlagsOffset);
        if ((flags & UiCapture::FlagVideoCopy) != 0) {
            return true;
        }
    }
    return false;
}

// What the command buffer holds since this call's first run. The interface's pipelines share
// one layout definition, so sets and push constants stay bound across their binds; a run that
// changes nothing records only its draw.
struct Recorded {
    vk::Pipeline pipeline;
    bool sets = false;
    // `enable` and `equation` mean something only once this is set. The same holds for
    // `topology_set`, `pushed` and `viewport_set` and the values after them, so a first run
    // records its state even where it equals the defaults.
    bool blend = false;
    vk::Bool32 enable = VK_FALSE;
    vk::ColorBlendEquationEXT equation{};
    bool topology_set = false;
    vk::PrimitiveTopology topology{};
    bool pushed = false;
    Push push{};
    bool viewport_set = false;
    vk::Viewport viewport{};
    vk::Rect2D scissor{};
};
// Describes one command buffer, within one call of Draw. Bound state outlives the end of a
// rendering, so the passes of the targets and of the HUD-less copy share it. State that DrawRun
// handles must not be changed elsewhere during a call without resetting the matching field here.
Recorded g_recorded;

// Records one run into the rendering that is open. The caller must have passed the run through
// Drawable first. For the HUD-less copy, sizes and fit still come from the run's own target, so
// the run lands where it did in the display target.
void DrawRun(vk::CommandBuffer cmd, const Frame& frame, const Run& run, const Pipeline& pipeline,
             bool world_alpha) {
    State::Pass& s = State::The();
    Recorded& r = g_recorded;
    const auto& d = s.device->dispatch;
    if (r.pipeline != pipeline.pipeline) {
        cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
        r.pipeline = pipeline.pipeline;
    }
    // Without dynamic blending nothing is recorded here, and the blend state has to be part of the
    // pipeline itself.
    if (s.dynamic_blend) {
        vk::PipelineColorBlendAttachmentState blend = DecodeBlend(run.blend);
        if (world_alpha) {
            blend = WorldAlpha(blend);
        }
        const vk::ColorBlendEquationEXT equation{
            blend.srcColorBlendFactor, blend.dstColorBlendFactor, blend.colorBlendOp,
            blend.srcAlphaBlendFactor, blend.dstAlphaBlendFactor, blend.alphaBlendOp};
        if (!r.blend || r.enable != blend.blendEnable) {
            cmd.setColorBlendEnableEXT(0, blend.blendEnable, d);
        }
        if (!r.blend || r.equation != equation) {
            cmd.setColorBlendEquationEXT(0, equation, d);
        }
        r.blend = true;
        r.enable = blend.blendEnable;
        r.equation = equation;
    }
    if (!r.sets) {
        const std::array<vk::DescriptorSet, 2> sets{Textures::Set(), s.sampler_set};
        cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, sets, {}, d);
        r.sets = true;
    }
    const bool strip = run.primitive == 6;
    // A strip on a 16:9 picture is drawn as a real triangle strip from list_a. On another shape it
    // becomes a triangle list from list_b, with push.strip set to 1. Vertex program 8 takes list_b
    // and a triangle list on every shape. Other runs are triangle lists from list_a. Topology,
    // list and push.strip must change together.
    const bool expand = (strip && s.not_16_9) || run.vertex_program == 8;
    const vk::PrimitiveTopology topology = strip && !expand ? vk::PrimitiveTopology::eTriangleStrip
                                                            : vk::PrimitiveTopology::eTriangleList;
    if (!r.topology_set || r.topology != topology) {
        cmd.setPrimitiveTopology(topology, d);
        r.topology_set = true;
        r.topology = topology;
    }
    const vk::Extent2D target = s.targets[run.target].extent;
    const std::array<float, 2> fit = FitOf(s, target, frame.picture);
    // The fit goes into one scale or the other, never both. On 2560x1080, a screen that keeps its
    // shape gets fit_scale {0.75, 1} and text_scale {1, 1}; otherwise the two are swapped, and the
    // bars and the shrunken viewport below drop out.
    const bool keeps = ScreenKeepsShape();
    Push push{};
    push.draws_address = frame.draws_address;
    push.text_scale[0] = keeps ? 1.0f : fit[0];
    push.text_scale[1] = keeps ? 1.0f : fit[1];
    push.fit_scale[0] = keeps ? fit[0] : 1.0f;
    push.fit_scale[1] = keeps ? fit[1] : 1.0f;
    push.target_size[0] = static_cast<float>(target.width);
    push.target_size[1] = static_cast<float>(target.height);
    push.viewport[0] = run.x;
    push.viewport[1] = run.y;
    push.viewport[2] = run.width;
    push.viewport[3] = run.height;
    push.strip = strip && expand ? 1 : 0;
    // The comparison includes `padding`, which is why `push` starts value-initialised.
    if (!r.pushed || std::memcmp(&r.push, &push, sizeof(push)) != 0) {
        cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(push),
                          &push, d);
        r.pushed = true;
        r.push = push;
    }
    vk::Viewport viewport{run.x, run.y, run.width, run.height, 0.0f, 1.0f};
    // Shrinks the viewport about the target's centre. With a width of 2560 and a scale of 0.75, x
    // = 0 becomes (0 - 1280) x 0.75 + 1280 = 320 and the width becomes 1920. Drawable tests the
    // result of this same arithmetic, so a change here belongs there too.
    if (run.vertex_program == 8) {
        const float cx = static_cast<float>(target.width) * 0.5f;
        const float cy = static_cast<float>(target.height) * 0.5f;
        viewport.x = (run.x - cx) * push.fit_scale[0] + cx;
        viewport.y = (run.y - cy) * push.fit_scale[1] + cy;
        viewport.width = run.width * push.fit_scale[0];
        viewport.height = run.height * push.fit_scale[1];
    }
    const vk::Rect2D scissor{{0, 0}, target};
    if (!r.viewport_set || r.viewport != viewport || r.scissor != scissor) {
        cmd.setViewport(0, viewport, d);
        cmd.setScissor(0, scissor, d);
        r.viewport_set = true;
        r.viewport = viewport;
        r.scissor = scissor;
    }
    // Cleared before the draw, so the bars cover earlier runs but not this one. The scales are
    // tested first to spare unfitted pictures the scan of the records.
    if ((push.fit_scale[0] < 1.0f || push.fit_scale[1] < 1.0f) && HasBarFlag(frame, run)) {
        ClearBars(cmd, s, target, {push.fit_scale[0], push.fit_scale[1]});
    }
    const std::uint64_t list = expand ? frame.sections.list_b : frame.sections.list_a;
    // first_draw indexes the commands just as it indexes the UiDraw records, so both lists keep
    // one command for each record, in the same order.
    cmd.drawIndirect(frame.buffer,
                     frame.offset + list + sizeof(UiCapture::IndirectCommand) * run.first_draw,
                     run.draw_count, sizeof(UiCapture::IndirectCommand), d);
}

// The run's checks beyond its target and programs: its draws lie inside the frame's records,
// the device takes its viewport and its indirect count.
bool Drawable(const Frame& frame, const Run& run) {
    const State::Pass& s = State::The();
    // Summed in 64 bits: with 100 records, first_draw 90 and draw_count 10 pass and 11 fails, and
    // a huge first_draw cannot wrap round into range.
    if (std::uint64_t{run.first_draw} + run.draw_count > frame.draws || run.draw_count == 0 ||
        run.draw_count > s.limits.maxDrawIndirectCount) {
        return false;
    }
    vk::Viewport viewport{run.x, run.y, run.width, run.height, 0.0f, 1.0f};
    // Program 8 is the one case where DrawRun sets a viewport other than the run's own, so the
    // shrunken one is tested. When the screen does not keep its shape the scale is 1 and the run's
    // values stand.
    if (run.vertex_program == 8 && ScreenKeepsShape()) {
        const vk::Extent2D target = s.targets[run.target].extent;
        const std::array<float, 2> fit = FitOf(s, target, frame.picture);
        const float cx = static_cast<float>(target.width) * 0.5f;
        const float cy = static_cast<float>(target.height) * 0.5f;
        viewport = vk::Viewport{(run.x - cx) * fit[0] + cx,
                                (run.y - cy) * fit[1] + cy,
                                run.width * fit[0],
                                run.height * fit[1],
                                0.0f,
                                1.0f};
    }
    return ViewportFits(viewport, s.limits);
}

// Copies the run's target into the picture copy that the photo filter samples.
bool CopyPicture(vk::CommandBuffer cmd, std::uint32_t target) {
    State::Pass& s = State::The();
    // An image copy cannot be recorded inside a rendering, and this also puts the source into the
    // layout that the first barrier expects.
    State::ClosePass(cmd);
    const Image& source = s.targets[target];
    // Made on first use with the size of that target, then kept. A failed creation is tried again
    // on the next call, hence the limit on messages.
    if (!s.copy.image) {
        s.copy = s.memory->CreateImage(TargetFormat, source.extent,
                                       vk::ImageUsageFlagBits::eTransferDst |
                                           vk::ImageUsageFlagBits::eSampled,
                                       ColourAspect, 1, 1, {}, {});
        if (!s.copy.image) {
            if (State::Admit(s.copy_messages)) {
                LOG_ERROR(Render_Vulkan, "Orvane UI: no image for the picture's copy");
            }
            return false;
        }
        Textures::BindImage(UiCapture::PictureCopyHandle, s.copy.view);
    }
    // The copy below moves the full extent with no scaling, so both images must be the same size.
    if (s.copy.extent != source.extent) {
        return false;
    }
    const Device& device = *s.device;
    ImageBarrier(device, cmd, source.image,
                 ImageUse{L::eShaderReadOnlyOptimal, S::eColorAttachmentOutput | S::eFragmentShader,
                          A::eColorAttachmentWrite},
                 Use::CopySource, ColourAspect);
    // Starting from an undefined layout discards the old picture, which is fine because the copy
    // overwrites all of it. The fragment stage is named so that earlier sampling finishes first.
    ImageBarrier(device, cmd, s.copy.image, Use::Undefined(S::eFragmentShader), Use::CopyTarget,
                 ColourAspect);
    const vk::ImageSubresourceLayers layers{ColourAspect, 0, 0, 1};
    const vk::ImageCopy region{
        layers, {}, layers, {}, vk::Extent3D{source.extent.width, source.extent.height, 1}};
    cmd.copyImage(source.image, L::eTransferSrcOptimal, s.copy.image, L::eTransferDstOptimal,
                  region, device.dispatch);
    // Returns the source to the shader-readable state in which ClosePass left it, so a pass begun
    // on it next finds what it would have found without the copy.
    ImageBarrier(device, cmd, source.image, Use::CopySource, Use::Sampled(S::eFragmentShader),
                 ColourAspect);
    ImageBarrier(device, cmd, s.copy.image, Use::CopyTarget, Use::Sampled(S::eFragmentShader),
                 ColourAspect);
    return true;
}

// Draws the queued scene runs into the HUD-less copy, in queue order.
void FlushHudless(vk::CommandBuffer cmd, const Frame& frame, const Image* hudless) {
    State::Pass& s = State::The();
    if (s.hudless.empty() || hudless == nullptr) {
        s.hudless.clear();
        return;
    }
    State::ClosePass(cmd);
    const Device& device = *s.device;
    // The caller hands the image over as sampled by fragment and compute shaders, and gets it back
    // that way after the last barrier.
    ImageBarrier(device, cmd, hudless->image, Use::Sampled(S::eFragmentShader | S::eComputeShader),
                 Use::ColorReadWrite, ColourAspect);
    // Loading keeps what the copy already holds, including the runs of earlier flushes in the same
    // frame.
    const vk::RenderingAttachmentInfo attachment{hudless->view,
                                                 L::eColorAttachmentOptimal,
                                                 {},
                                                 {},
                                                 {},
                                                 vk::AttachmentLoadOp::eLoad,
                                                 vk::AttachmentStoreOp::eStore};
    cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, hudless->extent}, 1, 0, attachment},
                       device.dispatch);
    // This rendering is not begun through BeginPass, so the shared state is set by hand. ClearBars
    // trims to `area`, and NoTarget keeps the copy from being taken for a run's target.
    s.open = true;
    s.current = NoTarget;
    s.area = hudless->extent;
    for (const std::uint32_t i : s.hudless) {
        const Run& run = s.runs[i];
        const Pipeline& pipeline = PipelineFor(run, s.gain_in_use);
        if (pipeline.pipeline) {
            DrawRun(cmd, frame, run, pipeline, s.gain_in_use);
        }
    }
    cmd.endRendering(device.dispatch);
    // Makes Draw begin a new pass for its next run.
    s.open = false;
    ImageBarrier(device, cmd, hudless->image, Use::ColorWrite,
                 Use::Sampled(S::eFragmentShader | S::eComputeShader), ColourAspect);
    s.hudless.clear();
}

} // namespace

// Replays the runs from `first` up to, but not including, `count`: `count` is an end index, not a
// length, so 10 and 25 replay runs 10 to 24. Runs that cannot be drawn are skipped one by one and
// the rest go on. No rendering is left open on return.
void Draw(vk::CommandBuffer cmd, const Scene::Header& header, const std::uint8_t* packet,
          std::uint64_t address, vk::Buffer buffer, std::uint64_t offset, std::uint32_t first,
          std::uint32_t count, const Image* hudless) {
    State::Pass& s = State::The();
    if (s.device == nullptr) {
        return;
    }
    // The header's count is capped by the room the packet has for runs, so the copy below stays
    // inside that section.
    const std::uint32_t n = std::min<std::uint32_t>(
        {State::HeaderWord(header, H::Runs), header.room[UiCapture::RoomWord::Runs], count});
    if (first >= n) {
        return;
    }
    const UiCapture::Sections sections = UiCapture::SectionsOf(header.room);
    // Whatever was recorded between calls (frame generation's copy, the window) is not known.
    g_recorded = Recorded{};
    // Copied from run 0 even when `first` is larger, so that indices match the packet's;
    // FlushHudless looks its queued runs up by them.
    s.runs.resize(n);
    std::memcpy(s.runs.data(), packet + sections.runs, sizeof(Run) * std::size_t{n});
    const std::uint32_t display = State::HeaderWord(header, H::Display);
    const vk::Extent2D picture =
        State::HasImage(display) ? s.targets[display].extent : vk::Extent2D{};
    const Frame frame{header,
                      packet,
                      sections,
                      address + sections.draws,
                      buffer,
                      offset,
                      picture,
                      std::min<std::uint64_t>(State::HeaderWord(header, H::Draws),
                                              header.room[UiCapture::RoomWord::Draws])};
    // The same shares as FitOf gives for the display target, handed on so that markers follow the
    // fitted layout. A 16:9 picture sets 1 and 1, which undoes an earlier fit.
    if (ScreenKeepsShape() && picture.height != 0) {
        const float shape = static_cast<float>(picture.width) / static_cast<float>(picture.height);
        if (s.not_16_9) {
            MarkerFit::SetPictureSize(std::min(Wide / shape, 1.0f), std::min(shape / Wide, 1.0f));
        } else {
            MarkerFit::SetPictureSize(1.0f, 1.0f);
        }
    }
    const bool hidden = State::HeaderWord(header, H::PhotoHidden) != 0;
    const std::uint32_t filter_runs = State::HeaderWord(header, H::FilterRuns);
    s.hudless.clear();
    for (std::uint32_t i = first; i < n; ++i) {
        const Run& run = s.runs[i];
        // Comes before everything else because Drawable and DrawRun index the targets with
        // run.target.
        if (!State::HasImage(run.target)) {
            continue;
        }
        const bool into_display = run.target == display;
        // Hiding affects the display target alone; runs into other targets are still drawn, since
        // later runs may sample them.
        if (hidden && run.photo_mark == 0 && into_display) {
            continue;
        }
        if (!Usable(run.vertex_program, run.pixel_program) || !Drawable(frame, run)) {
            continue;
        }
        const bool world_alpha = into_display && s.gain_in_use;
        const Pipeline& pipeline = PipelineFor(run, world_alpha);
        if (!pipeline.pipeline) {
            continue;
        }
        // The header counts the runs up to and including the filter's own: 12 marks the run at
        // index 11, and 0 means there is none.
        const bool filter = filter_runs != 0 && i + 1 == filter_runs;
        if (filter || !into_display) {
            FlushHudless(cmd, frame, hudless);
        }
        if (filter && !CopyPicture(cmd, run.target)) {
            continue;
        }
        // Consecutive runs into one target share a pass. A flush or a picture copy in between has
        // closed it, which `open` shows.
        if (!s.open || s.current != run.target) {
            BeginPass(cmd, run.target, {});
        }
        DrawRun(cmd, frame, run, pipeline, world_alpha);
        // Queued only after being drawn, so the HUD-less copy repeats exactly the scene runs that
        // reached the display target.
        if (hudless != nullptr && run.hud == 0 && into_display) {
            s.hudless.push_back(i);
        }
    }
    FlushHudless(cmd, frame, hudless);
    State::ClosePass(cmd);
}

// The index of the first HUD run into the display target, or the number of runs when there is
// none. HUD runs into other targets do not stop the search: scene, HUD elsewhere, scene, HUD in
// display gives 3. It reads the packet directly and so does not depend on an earlier Draw.
std::uint32_t DrawCount(const Scene::Header& header, const std::uint8_t* packet) {
    const std::uint32_t n =
        std::min(State::HeaderWord(header, H::Runs), header.room[UiCapture::RoomWord::Runs]);
    const std::uint64_t runs = UiCapture::SectionsOf(header.room).runs;
    const std::uint32_t display = State::HeaderWord(header, H::Display);
    for (std::uint32_t i = 0; i < n; ++i) {
        const auto run = State::Field<Run>(packet, runs + sizeof(Run) * std::uint64_t{i});
        if (run.hud != 0 && run.target == display) {
            return i;
        }
    }
    return n;
}

// Draws the display target, or the generated picture, centred in the window with its shape kept.
// The caller must have a rendering open on the window. Without a display image, a window area or
// the window pipeline, nothing is recorded.
void ShowTarget(vk::CommandBuffer cmd, const Scene::Header& header, vk::Extent2D window,
                bool generated) {
    State::Pass& s = State::The();
    const std::uint32_t display = State::HeaderWord(header, H::Display);
    if (!State::HasImage(display) || window.width == 0 || window.height == 0 ||
        !s.window.pipeline) {
        return;
    }
    const auto& d = s.device->dispatch;
    const Image& target = s.targets[display];
    const std::uint32_t slot =
        generated ? GeneratedPictureSlot : UiCapture::FirstTargetHandle + display;
    // The smaller ratio makes both sides fit. For 1920x1080 in a 1600x1200 window it is 0.833,
    // which gives 1600x900 at y = 150.
    const double scale = std::min(static_cast<double>(window.width) / target.extent.width,
                                  static_cast<double>(window.height) / target.extent.height);
    // At least one pixel, so the viewport is never empty, and no more than the window, so the
    // subtractions for x and y cannot wrap.
    const auto fitted = [scale](std::uint32_t size, std::uint32_t room) {
        const long shown = std::lround(scale * size);
        return static_cast<std::uint32_t>(std::clamp<long>(shown, 1, room));
    };
    const std::uint32_t w = fitted(target.extent.width, window.width);
    const std::uint32_t h = fitted(target.extent.height, window.height);
    const auto x = static_cast<std::int32_t>((window.width - w) / 2);
    const auto y = static_cast<std::int32_t>((window.height - h) / 2);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, s.window.pipeline, d);
    const std::array<vk::DescriptorSet, 2> sets{Textures::Set(), s.sampler_set};
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, s.window.layout, 0, sets, {}, d);
    if (s.white > 0.0f) {
        // The gain image serves only when it belongs to this display target; otherwise the
        // target's own view fills the binding, so the descriptor is always written.
        const vk::ImageView world =
            s.gain_in_use && s.gain_target == display ? s.gains[display].view : target.view;
        const vk::DescriptorImageInfo image{{}, world, L::eShaderReadOnlyOptimal};
        const vk::WriteDescriptorSet write{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &image};
        cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eGraphics, s.window.layout, 2, write, d);
        // Three 4-byte words, 12 bytes in all; `white` travels as its raw float bits. The other
        // branch pushes the slot alone.
        const std::array<std::uint32_t, 3> constants{slot, s.gain_in_use ? 1u : 0u,
                                                     std::bit_cast<std::uint32_t>(s.white)};
        cmd.pushConstants(s.window.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, 12,
                          constants.data(), d);
    } else {
        cmd.pushConstants(s.window.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, 4, &slot, d);
    }
    cmd.setViewport(0,
                    vk::Viewport{static_cast<float>(x), static_cast<float>(y),
                                 static_cast<float>(w), static_cast<float>(h), 0.0f, 1.0f},
                    d);
    // Holds the draw to the fitted rectangle, leaving the window around it as the caller had it.
    cmd.setScissor(0, vk::Rect2D{{x, y}, {w, h}}, d);
    cmd.draw(3, 1, 0, 0, d);
}

} // namespace Orvane::Ui
