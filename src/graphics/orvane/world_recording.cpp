// One scene packet's GPU work, in the order the passes depend on each other: uploads, the compute
// prelude, shadows and fog, the world's and the characters' depth, light, the forward lists,
// transparent and effect passes, the picture passes, the interface and the copy into the window.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/flip_pool.h"
#include "graphics/orvane/host_load.h"
#include "graphics/orvane/interface/imgui_relay.h"
#include "graphics/orvane/interface/ui.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/velocity.h"
#include "graphics/orvane/passes/world.h"
#include "graphics/orvane/photo/photo.h"
#include "graphics/orvane/photo/screenshot.h"
#include "graphics/orvane/renderer_thread.h"
#include "graphics/orvane/textures/movies.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"

namespace Orvane::Renderer {

namespace {

using namespace BarrierNames;

// Slot offsets of the fields the recording reads or writes.
constexpr std::uint64_t LightRecord = Scene::CascadeViewProjection;
// A 4 by 4 float matrix of 64 bytes, so it ends at 12,416, just where the 32 bytes mentioned below
// begin. UpdateCameraHistory writes it in place in the slot.
constexpr std::uint64_t ViewToPrevious = 12'352;
// The game's key light: its colour, then its direction of travel. The 32 bytes before them are
// the camera terms and the split depths.
constexpr std::uint64_t KeyLight = 12'448;
constexpr std::uint64_t TowardLight = 12'480;
constexpr std::uint64_t OcclusionStrength = 12'660;
constexpr std::uint64_t ProgramValue = 12'688;
constexpr std::uint64_t ShadowTraced = 12'692;
constexpr std::uint64_t FineShadows = 12'696;
constexpr std::uint64_t Jitter = 12'712;
// Three places for one float: UpdateCameraHistory stores the same scale at each offset.
constexpr std::array<std::uint64_t, 3> TimeScales{1'475'048, 1'475'072, 1'475'120};

// The world lists the renderer draws itself.
constexpr std::uint32_t LambertList = 6;
constexpr std::uint32_t VisionList = 7;
constexpr std::uint32_t CharacterList = 4;
constexpr std::uint32_t InteriorList = 5;
constexpr std::uint32_t GlowList = 9;
// A flag bit for DrawList's last argument. It turns the jittered viewport off and, as its value is
// 1, also goes straight to the shaders as `glow_pass`.
constexpr std::uint32_t NoJitter = 1;

// The particle pass drawn at full resolution, after the two half-resolution ones.
constexpr std::uint32_t FullParticles = 2;

// Reads a T at a byte offset from the packet's host address. The offset is not checked here, so
// code that walks an array first cuts its count to the packet's room, as LogStart does.
template <typename T>
T SlotValue(std::uint64_t host, std::uint64_t offset) {
    return Host::Load<T>(host + offset);
}

// Copies sizeof(T) bytes, so the argument's type decides how wide the written field is. T must be
// trivially copyable.
template <typename T>
void PutSlot(std::uint8_t* packet, std::uint64_t offset, const T& value) {
    std::memcpy(packet + offset, &value, sizeof(T));
}

// Formats four rows of four floats stored row by row, 16 bytes a row: row 2, column 3 is read at
// offset + 44. Each row gets its own brackets, and the whole matrix stays on one log line.
std::string RowsText(std::uint64_t host, std::uint64_t offset, int precision) {
    std::string text;
    for (int row = 0; row < 4; ++row) {
        text += row == 0 ? "(" : " (";
        for (int column = 0; column < 4; ++column) {
            text += fmt::format("{}{:.{}f}", column == 0 ? "" : " ",
                                SlotValue<float>(host, offset + 16 * row + 4 * column), precision);
        }
        text += ")";
    }
    return text;
}

// The RendererDetail functions at the end of the file read these counters. Being atomic, they can
// be read from another thread without a lock; the deque below needs g_timed_mutex for that.
std::atomic<std::uint64_t> g_worlds_drawn{0};
std::atomic<std::uint64_t> g_generated_shown{0};
// A bit mask, not a count: bit i is set when the pipeline of index i exists.
std::atomic<std::uint32_t> g_pipelines_made{0};
std::atomic<std::uint64_t> g_last_recorded{0};
std::mutex g_timed_mutex;
std::deque<std::uint64_t> g_timed_frames;

// The room the packet was laid out for (its header's), or an empty one when the slot's memory
// cannot hold that room: nothing of such a packet's arrays is read.
Scene::Room PacketRoom(const Scene::Header& header, std::uint32_t slot) {
    // The rooms are compared by their total bytes, not entry by entry, so a packet laid out
    // differently from its slot is still accepted while its total fits.
    if (SceneRing::RoomBytes(header.room) > SceneRing::RoomBytes(SceneRing::SlotRoom(slot))) {
        return Scene::Room{};
    }
    return header.room;
}

} // namespace

// Keeps the 64 newest frame numbers, oldest first: the 65th push drops the first entry.
// TimedFrames takes the same lock to copy them.
void NoteTimedFrame(std::uint64_t game_frame) {
    const std::lock_guard lock{g_timed_mutex};
    g_timed_frames.push_back(game_frame);
    if (g_timed_frames.size() > 64) {
        g_timed_frames.pop_front();
    }
}

// Reads this packet's two matrices, its time and its scales from the 144 bytes at
// Scene::PreviousView, combines them with those kept from the last call, and writes the results
// back into the slot. On the first call there is no history, so the packet keeps the values it
// came with. PrepareScene calls this for drawn worlds alone, so the history can reach back over
// packets that were not drawn.
void UpdateCameraHistory(std::uint8_t* packet, CameraHistory& history) {
    CameraHistory now;
    std::memcpy(now.first.data(), packet + Scene::PreviousView, 64);
    std::memcpy(now.second.data(), packet + Scene::PreviousView + 64, 64);
    std::memcpy(&now.time, packet + Scene::PreviousView + 128, 8);
    std::memcpy(now.scales.data(), packet + Scene::PreviousView + 136, 8);
    now.known = true;
    if (history.known) {
        std::array<float, 16> product{};
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k) {
                    // Row-major product of this packet's second matrix and the last packet's first
                    // one, in that order. Swapping the factors gives a different matrix.
                    sum += now.second[4 * i + k] * history.first[4 * k + j];
                }
                product[4 * i + j] = sum;
            }
        }
        std::memcpy(packet + ViewToPrevious, product.data(), 64);
        const auto interval = static_cast<float>(now.time - history.time);
        // A packet with the same or an earlier time would divide by zero or turn the scale
        // negative, so the slot's own values stay. The matrix above has been replaced by then in
        // either case.
        if (interval > 0.0f) {
            // With scales 1.0 and 0.5 and 0.02 seconds between the packets, the stored value is
            // 1.0 * 0.5 / 0.02 = 25.
            const float scale = now.scales[0] * now.scales[1] / interval;
            for (const std::uint64_t offset : TimeScales) {
                PutSlot(packet, offset, scale);
            }
        }
    }
    // Done even when the interval was not positive, so the next call measures from this packet. It
    // has to come last, as the code above still needs the old values.
    history = now;
}

// Image 0 is the world's depth and image 1 the characters' own. The colour is Look's image even in
// a frame where glass redirects the scene; steps that must follow the redirect take the
// SceneColour from RecordLight instead.
SceneTargets Thread::Targets() const {
    return SceneTargets{Look::SceneColorImage(),
                        Look::SceneColorView(),
                        depth_images[0].image,
                        depth_images[0].view,
                        depth_images[1].image,
                        depth_images[1].view,
                        render_size};
}

// Draws one of the packet's merged lists with one pipeline, inside a rendering the caller has
// begun. It sets the pipeline, sets, viewport, scissor and push constants itself, so calls do not
// depend on each other's state. `sets` must be as long as WorldPipelines::SetCount(index), and
// MergedDraws::Update must have run for this slot, which RecordUploads sees to.
void Thread::DrawList(std::uint32_t list, WorldPipelines::Index index,
                      std::span<const vk::DescriptorSet> sets, const Scene::Header& header,
                      const SceneRing::Packet& packet, vk::Extent2D extent, std::uint32_t flags) {
    // An empty list leaves before anything is bound, so later commands can't rely on state from
    // this call.
    if (header.world_list_lengths[list] == 0) {
        return;
    }
    const auto& d = device.dispatch;
    const vk::CommandBuffer cmd = frame_sets[frame_set_index].commands;
    const Pipeline& pipeline = world_pipelines[index];
    const vk::Viewport viewport = Upscaler::JitteredViewport(extent, (flags & NoJitter) == 0);
    cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
    cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, sets, {}, d);
    cmd.setViewport(0, viewport, d);
    cmd.setScissor(0, vk::Rect2D{{0, 0}, extent}, d);
    const Scene::Arrays& arrays = packet_arrays;
    Constants constants{};
    // The shaders get device addresses: the packet's base plus a byte offset found from the room
    // that RecordWorld stored in packet_arrays.
    constants.scene_draws = packet.device + arrays.draws;
    constants.scene_characters = packet.device + arrays.characters;
    constants.scene_decals = packet.device + arrays.decal_records;
    constants.light = packet.device + LightRecord;
    constants.target_inverse[0] = 1.0f / static_cast<float>(extent.width);
    // For a 1920 by 1080 target the pair is about 0.00052 and -0.00093. The minus sign reverses
    // the vertical direction of whatever is scaled by it.
    constants.target_inverse[1] = -1.0f / static_cast<float>(extent.height);
    constants.lights = packet.device + Scene::PointLights;
    constants.grid = PointLights::Grid();
    constants.glow_pass = flags & NoJitter;
    // The last clip positions count only when the frame directly before this one wrote them: for
    // frame 101, clip_history_frame must be 100. Zero means none were written yet.
    // RecordCharacterDepth sets the field to the current frame after its history draw, so later
    // lists of the same packet get 0 here.
    constants.last_clip_valid =
        clip_history_frame != 0 && clip_history_frame + 1 == header.frame ? 1 : 0;
    constants.clip_history = Velocity::HistoryOffset(header.frame);
    constants.last_clip_history = Velocity::HistoryOffset(header.frame - 1);
    constants.character_room = packet_room[5];
    if (Catcher::On && WorldPipelines::UsesCatcherBytes(index)) {
        // Zeros up to the counts' address, which the bind pushed at 120.
        const std::array<std::uint8_t, 120 - WorldPipelines::ConstantBytes> catcher{};
        // The range covers bytes 88 to 119, 32 in all. It stops short of 120 so that the address
        // there survives.
        cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics,
                          WorldPipelines::ConstantBytes, static_cast<std::uint32_t>(catcher.size()),
                          catcher.data(), d);
    }
    cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(constants),
                      &constants, d);
    MergedDraws::Draw(cmd, list, packet.slot);
}

// Draws one half-resolution particle pass, 0 or 1. The world depth comes in writable, is made
// readable for tests, sampling and copying while the particles are recorded, and is handed back
// writable, so the caller's own depth barriers still fit. When Select finds nothing for the pass,
// neither barrier is recorded and the depth is already in the state the caller expects.
void Thread::DrawLowParticles(std::uint32_t pass, bool drawn, const Scene::Header& header,
                              const SceneRing::Packet& packet, vk::Image color,
                              vk::ImageView color_view) {
    if (!drawn || !Particles::Select(header, packet.host, pass)) {
        return;
    }
    const vk::CommandBuffer cmd = frame_sets[frame_set_index].commands;
    const vk::Image depth = depth_images[0].image;
    ImageBarrier(device, cmd, depth, Use::DepthWrite,
                 Use::DepthRead(
                     S::eEarlyFragmentTests | S::eLateFragmentTests | S::eFragmentShader | S::eCopy,
                     A::eDepthStencilAttachmentRead | A::eShaderSampledRead | A::eTransferRead),
                 vk::ImageAspectFlagBits::eDepth);
    const Particles::Target target{color,       color_view, depth, depth_images[0].view,
                                   render_size, pass};
    Particles::Record(cmd, header, packet.host, packet.device, slots[packet.slot].buffer, 0,
                      target);
    ImageBarrier(device, cmd, depth,
                 Use::DepthRead(
                     S::eEarlyFragmentTests | S::eLateFragmentTests | S::eFragmentShader | S::eCopy,
                     A::eDepthStencilAttachmentRead | A::eShaderSampledRead | A::eTransferRead),
                 Use::DepthReadWrite, vk::ImageAspectFlagBits::eDepth);
}

// Draws the finished interface target and the ImGui layer into one swapchain image. The image is
// left as a colour target: the caller must still move it to the present state, which
// RecordInterface does for the generated image and EndWorld for the real one.
void Thread::BlitToSwapchain(const Scene::Header& header, std::uint32_t image, bool generated) {
    const auto& d = device.dispatch;
    const vk::CommandBuffer cmd = frame_sets[frame_set_index].commands;
    Look::ClearIfNeverDrawn(cmd);
    // Starting from undefined drops the image's old contents, which is fine because the clear
    // below covers the full extent.
    ImageBarrier(device, cmd, swapchain->images[image], Use::Undefined(S::eColorAttachmentOutput),
                 Use::ColorWrite);
    const vk::RenderingAttachmentInfo target{swapchain->views[image],
                                             L::eColorAttachmentOptimal,
                                             {},
                                             {},
                                             {},
                                             vk::AttachmentLoadOp::eClear,
                                             vk::AttachmentStoreOp::eStore,
                                             vk::ClearColorValue{std::array<float, 4>{0, 0, 0, 1}}};
    const vk::Extent2D extent{swapchain->extent.width, swapchain->extent.height};
    cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, extent}, 1, 0, target}, d);
    // Begun again after the trace's mark, the target keeps its clear.
    vk::RenderingAttachmentInfo kept = target;
    kept.loadOp = vk::AttachmentLoadOp::eLoad;
    DeviceLost::MarkPassInRendering(device, cmd, 31,
                                    vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, extent}, 1, 0, kept});
    // ImGui is recorded second, so it lies on top of the shown target.
    Ui::ShowTarget(cmd, header, extent, generated);
    ImguiRelay::Draw(cmd, extent);
    cmd.endRendering(d);
}

// Logs samples of a packet's contents, each block once: shadows and decals at the first packet
// that has any, and the draws at the first packet with draws and again at the first one over the
// index limit. Counts from the header are cut to the packet's room before the arrays are read, so
// a packet whose room did not fit logs no array entries.
void Thread::LogStart(const Scene::Header& header, const SceneRing::Packet& packet,
                      bool over_limit) {
    const std::uint64_t host = packet.host;
    const Scene::Room& room = packet_room;
    const Scene::Arrays& arrays = packet_arrays;
    const auto casters = HeaderValue<std::uint32_t>(header, 392);
    if (!logged_shadows && casters != 0) {
        logged_shadows = true;
        std::array<std::uint32_t, 3> lists{};
        for (std::size_t cascade = 0; cascade < 3; ++cascade) {
            for (std::size_t kind = 0; kind < 4; ++kind) {
                // Four counts for each cascade, four bytes apart: cascade 2, kind 1 is read at 408
                // + 4 * 9 = 444.
                lists[cascade] +=
                    HeaderValue<std::uint32_t>(header, 408 + 4 * (4 * cascade + kind));
            }
        }
        // The depth bias belongs to the shadow pass; the packet carries none.
        LOG_INFO(Render_Vulkan,
                 "Orvane: game frame {}: cascades {:#x}, depth bias ({} {}) ({} {}) ({} {}), {} "
                 "casters, lists {} {} {}, {} skinned, {} not drawable, light ({:.3f} {:.3f} "
                 "{:.3f})",
                 header.frame, HeaderValue<std::uint32_t>(header, 468), 0, 0, 0, 0, 0, 0, casters,
                 lists[0], lists[1], lists[2], HeaderValue<std::uint32_t>(header, 396),
                 HeaderValue<std::uint32_t>(header, 400), SlotValue<float>(host, Scene::SunBlock),
                 SlotValue<float>(host, Scene::SunBlock + 4),
                 SlotValue<float>(host, Scene::SunBlock + 8));
        for (int cascade = 0; cascade < 3; ++cascade) {
            LOG_INFO(Render_Vulkan, "Orvane: cascade {} VP rows {}", cascade,
                     RowsText(host, Scene::CascadeViewProjection + 64 * cascade, 4));
        }
        // At most two casters, and no more than the room holds. A record is 128 bytes and starts
        // with its world matrix, so row 3 begins at byte 48 and the vertex address follows at 64.
        for (std::uint32_t i = 0; i < std::min({casters, room[1], 2u}); ++i) {
            const std::uint64_t caster = arrays.casters + 128ull * i;
            LOG_INFO(Render_Vulkan,
                     "Orvane: caster {}: vertices {:#x} stride {} position {:#x} table {}, world "
                     "row 3 ({:.2f} {:.2f} {:.2f} {:.2f})",
                     i, SlotValue<std::uint64_t>(host, caster + 64),
                     SlotValue<std::uint32_t>(host, caster + 72),
                     SlotValue<std::uint32_t>(host, caster + 76),
                     SlotValue<std::uint32_t>(host, caster + 80),
                     SlotValue<float>(host, caster + 48), SlotValue<float>(host, caster + 52),
                     SlotValue<float>(host, caster + 56), SlotValue<float>(host, caster + 60));
        }
    }
    const auto decals = HeaderValue<std::uint32_t>(header, 292);
    if (!logged_decals && decals != 0) {
        logged_decals = true;
        for (std::uint32_t group = 0; group < std::min({decals, room[5], 4u}); ++group) {
            // A group's record is 144 bytes: three decals of 32 bytes fill the first 96, and the
            // texture, alpha and gradation fields read below end exactly at 144.
            const std::uint64_t record = arrays.decal_records + 144ull * group;
            std::string each;
            for (std::uint64_t decal = 0; decal < 3; ++decal) {
                const std::uint64_t at = record + 32 * decal;
                each +=
                    fmt::format(" ({:.3f} {:.3f} {:.3f}) ({:.3f} {:.3f} {:.3f}) ({:.2f} {:.2f})",
                                SlotValue<float>(host, at), SlotValue<float>(host, at + 4),
                                SlotValue<float>(host, at + 8), SlotValue<float>(host, at + 12),
                                SlotValue<float>(host, at + 16), SlotValue<float>(host, at + 20),
                                SlotValue<float>(host, at + 24), SlotValue<float>(host, at + 28));
            }
            LOG_INFO(Render_Vulkan,
                     "Orvane: decals {}: texture {}, colour alpha {}, gradation ({:.2f} {:.2f} "
                     "{:.2f} {:.2f}), position, target, scale of each:{}",
                     group, SlotValue<std::uint32_t>(host, record + 120),
                     SlotValue<std::uint32_t>(host, record + 124),
                     SlotValue<float>(host, record + 128), SlotValue<float>(host, record + 132),
                     SlotValue<float>(host, record + 136), SlotValue<float>(host, record + 140),
                     each);
        }
    }
    const bool first_with_draws = !logged_scene && header.world_draws != 0;
    // Kept apart from logged_scene, so the first frame over the limit is logged even when an
    // ordinary scene was logged long before.
    const bool first_over = over_limit && !logged_over_limit;
    if (!first_with_draws && !first_over) {
        return;
    }
    logged_scene = logged_scene || first_with_draws;
    logged_over_limit = logged_over_limit || first_over;
    LOG_INFO(Render_Vulkan,
             "Orvane: game frame {}: {} draws, {} indices, the largest {}, {} items "
             "not drawn{}",
             header.frame, header.world_draws, HeaderValue<std::uint64_t>(header, 144),
             HeaderValue<std::uint32_t>(header, 152), HeaderValue<std::uint32_t>(header, 168),
             over_limit ? "; too many indices, not drawn" : "");
    // The commands of the 14 lists lie back to back; no more of them than the room holds.
    std::uint64_t commands = 0;
    for (const std::uint32_t length : header.world_list_lengths) {
        // Summed in 64 bits, so the packet's 32-bit lengths can't wrap the total before it is cut
        // down.
        commands += length;
    }
    // Allows two commands for each draw of the room and logs no more than four. With room for 1
    // draw and lengths adding up to 9, two commands are read.
    commands = std::min<std::uint64_t>({commands, 2ull * room[0], 4});
    for (std::uint64_t i = 0; i < commands; ++i) {
        const auto command =
            SlotValue<SceneRing::DrawIndexedCommand>(host, arrays.draw_commands + 20 * i);
        // `first_instance` is the index of the draw's record. It comes from the packet, so one
        // past the header's count or the room is skipped rather than used to read a record.
        if (command.first_instance >= std::min(header.world_draws, room[0])) {
            continue;
        }
        const std::uint64_t record = arrays.draws + 224ull * command.first_instance;
        LOG_INFO(Render_Vulkan,
                 "Orvane: draw {}: vertices {:#x} stride {} position {:#x}, indices {} from {}, "
                 "WVP rows {}",
                 command.first_instance, SlotValue<std::uint64_t>(host, record + 160),
                 SlotValue<std::uint32_t>(host, record + 168),
                 SlotValue<std::uint32_t>(host, record + 172), command.index_count,
                 command.first_index, RowsText(host, record + 64, 3));
    }
}

// Only builds the text, which LogLight then logs. The key light is eight floats in a row, so its
// direction starts 16 bytes after its colour.
std::string LightLine(std::uint64_t host) {
    return fmt::format(
        "Orvane light: toward the light ({:.3f} {:.3f} {:.3f}); the game's key light colour "
        "({:.3f} {:.3f} {:.3f} {:.3f}) direction of travel ({:.3f} {:.3f} {:.3f} {:.3f}); "
        "occlusion strength {:.4f}, program value {:.3f}",
        SlotValue<float>(host, TowardLight), SlotValue<float>(host, TowardLight + 4),
        SlotValue<float>(host, TowardLight + 8), SlotValue<float>(host, KeyLight),
        SlotValue<float>(host, KeyLight + 4), SlotValue<float>(host, KeyLight + 8),
        SlotValue<float>(host, KeyLight + 12), SlotValue<float>(host, KeyLight + 16),
        SlotValue<float>(host, KeyLight + 20), SlotValue<float>(host, KeyLight + 24),
        SlotValue<float>(host, KeyLight + 28), SlotValue<float>(host, OcclusionStrength),
        SlotValue<float>(host, ProgramValue));
}

void Thread::LogLight(const SceneRing::Packet& packet) {
    LOG_INFO(Render_Vulkan, "{}", LightLine(packet.host));
}

// What each step of a packet's recording reads: the frame set's commands and queries, the
// packet, its header, and the header with the room the packet fits its slot with.
struct WorldFrame {
    // `packet`, `header` and `placed` are references, and `placed` is a local of RecordWorld, so a
    // WorldFrame must not outlive that call.
    const Device& device;
    vk::CommandBuffer cmd;
    vk::QueryPool timestamps;
    std::uint32_t set_index;
    const SceneRing::Packet& packet;
    const Scene::Header& header;
    // Passes that find the packet's arrays themselves find them by this room.
    const Scene::Header& placed;
    vk::Buffer slot_buffer;
    std::uint64_t slot_size;
    // The same memory as packet.host, but writable. What PrepareScene stores through it, later
    // steps see when they read the packet.
    std::uint8_t* slot_bytes;

    std::uint32_t FirstQuery() const {
        // Each frame set owns 16 queries in a shared pool: set 1 uses entries 16 to 31.
        return set_index * 16;
    }
    // Does nothing without a query pool. `query` must be 0 to 15, or it lands in the next set's
    // entries; query 6 of set 1 is pool entry 22.
    void Stamp(std::uint32_t query, vk::PipelineStageFlags2 stage) const {
        if (timestamps) {
            cmd.writeTimestamp2(stage, timestamps, FirstQuery() + query, device.dispatch);
        }
    }
    // Mark numbers name a pass for the device-lost trace, while Section numbers go to the pass
    // timings. They are separate series: Mark(7) and Section(22) both belong to the shadows.
    void Mark(std::uint32_t number) const {
        DeviceLost::MarkPass(device, cmd, number);
    }
    void Section(std::uint32_t number) const {
        PassTimes::Mark(cmd, number);
    }
};

// The scene colour the light, forward and transparent passes draw into: the glass pass's copy
// when glass is drawn.
struct SceneColour {
    // True when `image` and `view` are the glass pass's copy. RecordTransparent needs to know, as
    // it finishes the frame differently in that case.
    bool glass_target;
    vk::Image image;
    vk::ImageView view;
};

namespace {

// Whether the packet's world is drawn by its count of indices. A frame over the limit is counted
// in `not_drawn` and the limit raised past it.
bool WorldDrawn(const Scene::Header& header, std::uint64_t index_count, bool over_limit,
                std::uint64_t& index_limit, std::uint32_t& not_drawn) {
    // Uses the limit as it stands before the loop below raises it. The first frame that is too
    // large is therefore dropped, and the next one of the same size is drawn.
    const bool drawn = header.world_draws != 0 && index_count <= index_limit;
    if (drawn) {
        g_worlds_drawn.fetch_add(1, std::memory_order_relaxed);
    }
    if (over_limit) {
        ++not_drawn;
        // Counts come from the packet: doubling past the top would wrap and never end.
        while (index_limit < index_count) {
            // From a limit of 1,000,000, a frame of 3,500,000 indices moves it to 2,000,000 and
            // then 4,000,000. The limit must start above zero, since doubling zero would not reach
            // the count.
            index_limit = index_limit > UINT64_MAX / 2 ? UINT64_MAX : index_limit * 2;
        }
        LOG_INFO(Render_Vulkan,
                 "Orvane: a frame of {} indices was not drawn; frames of up to {} are drawn "
                 "from here on",
                 index_count, index_limit);
    }
    return drawn;
}

} // namespace

// Records a whole packet into the frame set's command buffer, from begin to end. It first settles
// the packet's room, then records uploads, the scene and the interface. A screen capture packet
// skips the scene but still goes through the uploads, the interface and the copy to the window.
void Thread::RecordWorld(FrameSet& set, std::uint32_t image, std::uint32_t generated_image,
                         bool generated, const SceneRing::Packet& packet,
                         const Scene::Header& header) {
    // Set before any step runs: DrawList, LogStart and RecordUploads read these two members rather
    // than the header's room, which may claim more than the slot can hold.
    packet_room = PacketRoom(header, packet.slot);
    packet_arrays = Scene::ArraysOf(packet_room);
    // The header is copied because only the copy may carry the corrected room. For a packet that
    // fits its slot, the two are alike.
    Scene::Header placed = header;
    placed.room = packet_room;
    const WorldFrame f{device,
                       set.commands,
                       timestamp_pool,
                       frame_set_index,
                       packet,
                       header,
                       placed,
                       slots[packet.slot].buffer,
                       slots[packet.slot].size,
                       reinterpret_cast<std::uint8_t*>(packet.host)};

    BeginWorld(f);
    const auto index_count = HeaderValue<std::uint64_t>(header, 144);
    const bool no_world = header.screen_capture != 0;
    // Taken before WorldDrawn raises index_limit; computed afterwards, it would be false for the
    // very frame that was dropped.
    const bool over_limit = !no_world && header.world_draws != 0 && index_count > index_limit;
    RecordUploads(f, over_limit);
    const bool drawn = !no_world && WorldDrawn(header, index_count, over_limit, index_limit,
                                               not_drawn_for_indices);
    if (no_world) {
        // The scene would have written queries 2 to 14. Writing them here means all 16 of the set
        // have a value, as waiting for a query that was reset but not written would not end.
        for (std::uint32_t query = 2; query <= 14; ++query) {
            f.Stamp(query, S::eAllCommands);
        }
    } else {
        RecordScene(f, drawn);
    }
    RecordInterface(f, no_world, generated, image, generated_image);
    EndWorld(set, f, no_world, image);
}

// Opens the command buffer and resets this set's 16 queries. The reset has to come before the
// first stamp, because Vulkan requires a query to be reset before it is written again.
void Thread::BeginWorld(const WorldFrame& f) {
    const auto& d = device.dispatch;
    static_cast<void>(
        f.cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}, d));
    f.Mark(0);
    DeviceLost::Note(f.header, f.packet.host);
    if (f.timestamps) {
        f.cmd.resetQueryPool(f.timestamps, f.FirstQuery(), 16, d);
    }
    f.Stamp(0, S::eTopOfPipe);
}

// Brings resources up to date before any pass uses them, and runs for every packet, even one whose
// world is not drawn. These steps stand outside any rendering, where copies into images and
// buffers are allowed.
void Thread::RecordUploads(const WorldFrame& f, bool over_limit) {
    const vk::CommandBuffer cmd = f.cmd;
    PassTimes::BeginFrame(cmd, f.set_index, f.header);
    memory->ReadBudget(static_cast<std::uint32_t>(frame_number));
    Meshes::Update(cmd, frame_number, frame_number - 2);
    Textures::Plan(cmd, frame_number, frame_number - 2);
    Deformers::Update(cmd, frame_number, frame_number - 2, f.header.frame);
    LogStart(f.header, f.packet, over_limit);

    // Prepares the lists that DrawList later draws by slot number, so it must come before all of
    // the drawing steps.
    MergedDraws::Update(cmd, f.header, packet_room, SceneRing::SlotLists(f.packet.slot),
                        f.packet.slot, frame_number);
    Ui::Prepare(cmd, f.placed, f.slot_bytes, frame_number);
    // The packet's count is cut to its room, so an empty room gives an empty vector and a copy of
    // zero bytes. Entries are four bytes each, and Textures::Refresh gets this local copy rather
    // than the slot's memory.
    const std::uint32_t count =
        std::min(HeaderValue<std::uint32_t>(f.header, 720), packet_room[17]);
    std::vector<std::uint32_t> changing(count);
    std::memcpy(changing.data(),
                reinterpret_cast<const void*>(f.packet.host + packet_arrays.changing_textures),
                std::size_t{count} * 4);
    Textures::Refresh(cmd, frame_number, changing);
    Movies::Collect();
    f.Section(0);
    f.Stamp(1, S::eAllCommands);
}

// Runs the scene's steps in the order their images depend on each other. Most steps are also
// called when the world is not drawn: they skip their draws but still clear targets, move images
// between states and write timestamps, so the picture steps find everything as they expect.
void Thread::RecordScene(const WorldFrame& f, bool drawn) {
    PrepareScene(f, drawn);
    if (drawn) {
        RecordComputePrelude(f);
    }
    f.Stamp(2, S::eAllCommands);
    RecordShadowsAndFog(f, drawn);
    const SceneTargets targets = Targets();
    RecordWorldDepth(f, drawn, targets);
    // The order is that of the layouts in MakeWorldPipelines: textures as set 0, shadows as set 1,
    // self-translucence as set 2. Depth passes bind just the first.
    const std::array<vk::DescriptorSet, 3> sets{Textures::Set(), Shadows::Set(),
                                                SelfTranslucent::Set()};
    if (drawn) {
        RecordCharacterDepth(f, sets);
    }
    RecordOcclusionAndVelocity(f, drawn);
    // The image chosen here is what the forward lists and the low particles draw into, so it is
    // passed on and not chosen again.
    const SceneColour colour = RecordLight(f, drawn);
    RecordForward(f, drawn, sets, colour);
    RecordTransparent(f, drawn, targets, colour);
    RecordPicture(f, drawn, sets);
}

// Writes this frame's values into the slot itself, before the passes that read the packet are
// recorded.
void Thread::PrepareScene(const WorldFrame& f, bool drawn) {
    Upscaler::SetFrame(frame_number, 2);
    if (drawn) {
        UpdateCameraHistory(f.slot_bytes, camera_history);
    }
    Upscaler::BeginFrame(f.slot_bytes);
    // Asked for after Upscaler::BeginFrame, so that it belongs to this frame, and stored as two
    // floats for the shaders to read.
    const std::array<float, 2> jitter = Upscaler::Jitter();
    PutSlot(f.slot_bytes, Jitter, jitter);
    // High and Max store 1, and every lower quality stores 0.
    const bool fine = current_settings.shadow_quality == Settings::Quality::Max ||
                      current_settings.shadow_quality == Settings::Quality::High;
    PutSlot<std::uint32_t>(f.slot_bytes, FineShadows, fine ? 1 : 0);
}

// Records the work that later passes draw from: deformed meshes, particles, light lists and
// self-translucence. RecordScene calls it for drawn worlds alone, ahead of shadows and depth.
void Thread::RecordComputePrelude(const WorldFrame& f) {
    const vk::CommandBuffer cmd = f.cmd;
    const Scene::Header& header = f.header;
    const SceneRing::Packet& packet = f.packet;
    // The first packet has nothing to measure from, so it counts as one second and one frame after
    // its predecessor. Later the gap is real: frame 120 after frame 117 gives the particles 3
    // frames to simulate.
    const double game_time_since = previous_packet ? header.game_time - previous_game_time : 1.0;
    const std::uint64_t game_frames_since =
        previous_packet ? header.frame - previous_game_frame : 1;
    // The jobs and records are found by the room the packet fits its slot with.
    f.Mark(1);
    Deformers::Record(cmd, f.placed, packet.device);
    f.Section(1);
    f.Mark(2);
    Vegetation::LogTiming(cmd, f.placed, packet.device, static_cast<float>(game_time_since));
    // The same setting gates World::RecordLines and Contours::Record, so the parts of the outlines
    // go on and off together.
    if (current_settings.outlines) {
        Contours::RecordKernels(cmd, f.placed, packet.device, f.slot_buffer, 0);
    }
    f.Section(2);
    f.Mark(3);
    Particles::RecordSimulation(cmd, header, packet.host, packet.device, f.slot_buffer, 0,
                                game_frames_since);
    Particles::RecordSamples(cmd, header, packet.host, packet_room, packet.device);
    f.Section(8);
    f.Mark(4);
    PointLights::Record(cmd, header, packet.device);
    Glass::ClearOnce(cmd);
    f.Section(9);
    f.Mark(6);
    SelfTranslucent::Record(cmd, header, packet.host, packet.device, f.slot_buffer, 0, f.slot_size);
    f.Section(10);
}

void Thread::RecordShadowsAndFog(const WorldFrame& f, bool drawn) {
    if (drawn) {
        f.Mark(7);
        // Gets the index of query 3, the first of the three shadow timestamps. When nothing is
        // drawn, the other branch writes queries 3 to 5 itself so that none is left unwritten.
        Shadows::Record(f.cmd, f.placed, f.packet.host, f.packet.device, f.slot_buffer, 0,
                        f.timestamps, f.FirstQuery() + 3, f.set_index, f.packet.slot);
    } else {
        for (std::uint32_t query = 3; query <= 5; ++query) {
            f.Stamp(query, S::eAllCommands);
        }
    }
    f.Section(22);

    if (drawn) {
        f.Mark(8);
        Fog::Record(f.cmd, f.header, f.packet.device);
    }
    f.Section(26);
    f.Stamp(6, S::eAllCommands);
}

// Records the world's depth and, with outlines on, its lines. The depth enters with its old
// contents dropped and leaves readable by compute and fragment shaders, the state that
// RecordForward's first barrier starts from.
void Thread::RecordWorldDepth(const WorldFrame& f, bool drawn, const SceneTargets& targets) {
    const vk::CommandBuffer cmd = f.cmd;
    const vk::Image depth = depth_images[0].image;
    f.Mark(9);
    ImageBarrier(device, cmd, depth, Use::Undefined(), Use::DepthReadWrite,
                 vk::ImageAspectFlagBits::eDepth);
    // Called with `drawn` false too, so the pass runs on an image whose contents were just made
    // undefined.
    World::Record(cmd, f.header, f.packet.host, drawn, f.packet.device, f.slot_buffer, 0,
                  f.packet.slot, targets.depth, targets.depth_view);
    f.Stamp(7, S::eAllCommands);
    ImageBarrier(device, cmd, depth, Use::DepthWrite,
                 Use::DepthRead(S::eComputeShader | S::eFragmentShader,
                                A::eShaderSampledRead | A::eShaderStorageRead),
                 vk::ImageAspectFlagBits::eDepth);
    if (drawn && current_settings.outlines) {
        f.Mark(10);
        World::RecordLines(cmd, f.packet.device);
    }
    f.Section(33);
    f.Stamp(8, S::eAllCommands);
}

// Fills the characters' own depth image, apart from the world's. Normally one rendering does it
// all. When a clip history is kept, the character list is left out of the first rendering and
// drawn in a second one, which writes motion next to depth.
void Thread::RecordCharacterDepth(const WorldFrame& f, std::span<const vk::DescriptorSet> sets) {
    const auto& d = device.dispatch;
    const vk::CommandBuffer cmd = f.cmd;
    const Scene::Header& header = f.header;
    const SceneRing::Packet& packet = f.packet;
    const vk::Extent2D extent = render_size;
    const vk::Rect2D area{{0, 0}, extent};
    f.Mark(11);
    const vk::Image characters = depth_images[1].image;
    ImageBarrier(device, cmd, characters, Use::Undefined(), Use::DepthReadWrite,
                 vk::ImageAspectFlagBits::eDepth);
    // Zero is the farthest value, since the pipelines keep the greater depth. A clear to 1 would
    // make nearly every fragment fail the test.
    const vk::RenderingAttachmentInfo cleared{depth_images[1].view,
                                              L::eDepthAttachmentOptimal,
                                              {},
                                              {},
                                              {},
                                              vk::AttachmentLoadOp::eClear,
                                              vk::AttachmentStoreOp::eStore,
                                              vk::ClearDepthStencilValue{0.0f, 0}};
    cmd.beginRendering(vk::RenderingInfo{{}, area, 1, 0, 0, nullptr, &cleared}, d);
    const auto textures_only = sets.first(1);
    DrawList(LambertList, WorldPipelines::LambertDepth, textures_only, header, packet, extent, 0);
    Enemies::RecordDepth(cmd, header, packet.host, packet.device, f.slot_buffer, 0, f.slot_size,
                         extent);
    DrawList(VisionList, WorldPipelines::CharacterDepth, textures_only, header, packet, extent, 0);
    // Must agree with the choice MakeWorldPipelines made, as the VelocityHistory pipeline is built
    // only when this mode is on.
    const bool history = Velocity::Mode();
    if (!history) {
        DrawList(CharacterList, WorldPipelines::MaskedDepth, textures_only, header, packet, extent,
                 0);
    }
    DrawList(InteriorList, WorldPipelines::CharacterDepth, textures_only, header, packet, extent,
             0);
    cmd.endRendering(d);
    if (history && world_pipelines[WorldPipelines::VelocityHistory].pipeline &&
        Velocity::HistoryImage()) {
        // The second rendering tests against the depth of the first, so those writes must be
        // finished and visible before it starts.
        MemoryBarrier(device, cmd, Use::DepthTests, A::eDepthStencilAttachmentWrite,
                      Use::DepthTests,
                      A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite);
        ImageBarrier(device, cmd, Velocity::HistoryImage(), Use::Undefined(), Use::ColorWrite);
        // The history pipeline's vertex shaders are given the offsets of this frame's and the last
        // frame's clip positions. The barrier makes earlier vertex shader writes visible before
        // they are read.
        MemoryBarrier(device, cmd, S::eVertexShader, A::eShaderStorageWrite, S::eVertexShader,
                      A::eShaderStorageRead | A::eShaderStorageWrite);
        // Texels that no character covers keep 4096 in both channels. The target has two channels,
        // so the last two clear values go nowhere.
        const vk::RenderingAttachmentInfo motion{
            Velocity::HistoryView(),
            L::eColorAttachmentOptimal,
            {},
            {},
            {},
            vk::AttachmentLoadOp::eClear,
            vk::AttachmentStoreOp::eStore,
            vk::ClearColorValue{std::array<float, 4>{4096.0f, 4096.0f, 0.0f, 0.0f}}};
        // Loads the depth of the first rendering; a clear here would lose the surfaces drawn
        // there.
        const vk::RenderingAttachmentInfo kept{
            depth_images[1].view,        L::eDepthAttachmentOptimal,   {}, {}, {},
            vk::AttachmentLoadOp::eLoad, vk::AttachmentStoreOp::eStore};
        cmd.beginRendering(vk::RenderingInfo{{}, area, 1, 0, motion, &kept}, d);
        DrawList(CharacterList, WorldPipelines::VelocityHistory, textures_only, header, packet,
                 extent, 0);
        cmd.endRendering(d);
        ImageBarrier(device, cmd, Velocity::HistoryImage(), Use::ColorWrite,
                     Use::Sampled(S::eComputeShader));
        // Set after the draw on purpose: while drawing, DrawList compares this field with the
        // previous frame's number to tell whether the last clip positions can be used.
        clip_history_frame = header.frame;
    }
    ImageBarrier(device, cmd, characters, Use::DepthWrite,
                 Use::DepthRead(S::eComputeShader, A::eShaderSampledRead),
                 vk::ImageAspectFlagBits::eDepth);
    f.Section(34);
}

void Thread::RecordOcclusionAndVelocity(const WorldFrame& f, bool drawn) {
    if (drawn && current_settings.ambient_occlusion != Settings::Quality::Off) {
        f.Mark(12);
        World::RecordOcclusion(f.cmd, f.packet.device);
    }
    f.Section(35);

    f.Mark(13);
    // Antialiasing, motion blur, the upscaler and frame generation each need motion, so one of
    // them being on is enough. With all four off the pass is skipped.
    if (current_settings.antialiasing || current_settings.motion_blur != Settings::Quality::Off ||
        Upscaler::IsOn() || FrameGeneration::IsOn()) {
        Velocity::Record(f.cmd, drawn, f.packet.device);
    }
    // Called even when there is nothing to trace, with the answer as its last argument. The slot's
    // value is not read when the world is not drawn.
    ShadowTrace::Record(f.cmd, f.packet.device,
                        drawn && SlotValue<std::uint32_t>(f.packet.host, ShadowTraced) != 0);
    f.Section(36);
    f.Stamp(9, S::eAllCommands);
}

// Lights the world into a fresh colour target and returns which image that was. With glass to
// draw, it is the glass pass's copy; otherwise it is the scene colour itself.
SceneColour Thread::RecordLight(const WorldFrame& f, bool drawn) {
    const auto& d = device.dispatch;
    const vk::CommandBuffer cmd = f.cmd;
    const Scene::Header& header = f.header;
    const bool glass_target = drawn && Glass::HasWork(header, f.packet.host, f.slot_size);
    const SceneColour colour{glass_target,
                             glass_target ? Glass::SceneCopyImage() : Look::SceneColorImage(),
                             glass_target ? Glass::SceneCopyView() : Look::SceneColorView()};
    ImageBarrier(device, cmd, colour.image, Use::Undefined(), Use::ColorWrite);

    f.Mark(14);
    const vk::ClearColorValue background{
        std::array<float, 4>{HeaderValue<float>(header, 500), HeaderValue<float>(header, 504),
                             HeaderValue<float>(header, 508), 0.0f}};
    // Without a clear, pixels start undefined, so the light pass has to write each of them; it
    // gets the background colour as an argument. An undrawn world has no such pass and is cleared
    // in any case.
    const bool keep_undefined = drawn && Settings::ExperimentalSpeedups();
    const vk::RenderingAttachmentInfo lit{colour.view,
                                          L::eColorAttachmentOptimal,
                                          {},
                                          {},
                                          {},
                                          keep_undefined ? vk::AttachmentLoadOp::eDontCare
                                                         : vk::AttachmentLoadOp::eClear,
                                          vk::AttachmentStoreOp::eStore,
                                          background};
    cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, render_size}, 1, 0, lit}, d);
    if (drawn) {
        const std::array<float, 3> background_colour{HeaderValue<float>(header, 500),
                                                     HeaderValue<float>(header, 504),
                                                     HeaderValue<float>(header, 508)};
        World::RecordLight(cmd, f.packet.device, background_colour.data());
    }
    cmd.endRendering(d);
    f.Section(37);
    f.Stamp(10, S::eAllCommands);
    return colour;
}

// Draws the character lists, sky, alpha surfaces and outlines over the lit world in one rendering.
// RecordCharacterDepth put these lists into depth image 1; here they are tested against the
// world's depth in image 0 and write to it.
void Thread::RecordForward(const WorldFrame& f, bool drawn, std::span<const vk::DescriptorSet> sets,
                           const SceneColour& colour) {
    const auto& d = device.dispatch;
    const vk::CommandBuffer cmd = f.cmd;
    const Scene::Header& header = f.header;
    const SceneRing::Packet& packet = f.packet;
    const vk::Extent2D extent = render_size;
    ImageBarrier(device, cmd, depth_images[0].image,
                 Use::DepthRead(S::eComputeShader | S::eFragmentShader,
                                A::eShaderSampledRead | A::eShaderStorageRead),
                 Use::DepthReadWrite, vk::ImageAspectFlagBits::eDepth);
    // The rendering below loads and blends over what the light pass wrote, so that colour must be
    // visible first.
    MemoryBarrier(device, cmd, S::eColorAttachmentOutput, A::eColorAttachmentWrite,
                  S::eColorAttachmentOutput, A::eColorAttachmentRead | A::eColorAttachmentWrite);
    const vk::RenderingAttachmentInfo forward_color{colour.view,
                                                    L::eColorAttachmentOptimal,
                                                    {},
                                                    {},
                                                    {},
                                                    vk::AttachmentLoadOp::eLoad,
                                                    vk::AttachmentStoreOp::eStore};
    const vk::RenderingAttachmentInfo forward_depth{
        depth_images[0].view,        L::eDepthAttachmentOptimal,   {}, {}, {},
        vk::AttachmentLoadOp::eLoad, vk::AttachmentStoreOp::eStore};
    const vk::RenderingInfo forward{
        {}, vk::Rect2D{{0, 0}, extent}, 1, 0, forward_color, &forward_depth};
    cmd.beginRendering(forward, d);
    // The mark may end and restart the rendering it is given. Both attachments of `forward` load
    // and store, so nothing drawn so far is lost; a clear in it would wipe the picture at each
    // mark.
    const auto in_rendering = [&](std::uint32_t number) {
        DeviceLost::MarkPassInRendering(device, cmd, number, forward);
    };
    // The trace names the forward lists before the sky one pass, the characters; the alpha
    // lists after it go with the sky's mark.
    if (drawn) {
        in_rendering(15);
        DrawList(LambertList, WorldPipelines::LambertColor, sets, header, packet, extent, 0);
        f.Section(38);
        Enemies::RecordForward(cmd, header, packet.host, packet.device, f.slot_buffer, 0,
                               f.slot_size, extent);
        f.Section(39);
        DrawList(VisionList, WorldPipelines::VisionColor, sets, header, packet, extent, 0);
        DrawList(CharacterList, WorldPipelines::CharacterColor, sets, header, packet, extent, 0);
        DrawList(InteriorList, WorldPipelines::InteriorColor, sets, header, packet, extent, 0);
        f.Section(40);
    }
    // Not tied to `drawn`: a packet without a world can still show a sky.
    if (HeaderValue<std::uint32_t>(header, 496) != 0) {
        in_rendering(16);
        Look::RecordSky(cmd, packet.device);
    }
    f.Section(41);
    if (drawn) {
        Enemies::RecordAlpha(cmd, header, packet.host, packet.device, f.slot_buffer, 0, f.slot_size,
                             extent);
        f.Section(42);
        CharacterGlass::Record(cmd, header, packet.host, packet.device, f.slot_buffer, 0,
                               f.slot_size, extent);
        f.Section(43);
    }

    // Contours, inside the forward rendering.
    if (drawn && current_settings.outlines) {
        // Turnip loses attachment writes across the outline draws without a break here.
        if (device.driver_id == 18 && HeaderValue<std::uint32_t>(header, 332) != 0) {
            // Ends and resumes the same rendering. It can be resumed because `forward` loads both
            // attachments, and BetweenRenderings has to stand outside, between the two.
            cmd.endRendering(d);
            BetweenRenderings(device, cmd);
            cmd.beginRendering(forward, d);
        }
        in_rendering(17);
        Contours::Record(cmd, f.placed, packet.device, f.slot_buffer, 0, extent);
    }
    cmd.endRendering(d);
    f.Section(44);
}

// Blends the see-through layers over the scene in a fixed order: low particles, background
// effects, more low particles, glass, water, then foreground effects, fog or mask, full particles
// and topmost effects. Blending depends on what is already there, so moving a step changes the
// picture.
void Thread::RecordTransparent(const WorldFrame& f, bool drawn, const SceneTargets& targets,
                               const SceneColour& colour) {
    const vk::Extent2D extent = render_size;
    const vk::Image depth = depth_images[0].image;
    const auto& d = device.dispatch;
    const vk::CommandBuffer cmd = f.cmd;
    const Scene::Header& header = f.header;
    const SceneRing::Packet& packet = f.packet;
    // Low particles, effects, glass and water.
    f.Mark(18);
    DrawLowParticles(0, drawn, header, packet, colour.image, colour.view);
    f.Section(45);
    if (drawn) {
        Effects::RecordBackground(cmd, header, packet.host, packet.device, f.slot_buffer, 0,
                                  f.slot_size, Look::SceneColorView(), targets.depth,
                                  targets.depth_view, extent);
        f.Section(46);
        // The second low pass comes after the background effects and so lies over them.
        // DrawLowParticles returns the depth writable, as the glass and water expect.
        DrawLowParticles(1, drawn, header, packet, colour.image, colour.view);
        f.Section(47);
        f.Mark(19);
        Glass::Record(cmd, header, packet.host, packet.device, f.slot_buffer, 0, f.slot_size,
                      targets.depth, targets.depth_view, extent, colour.glass_target);
        f.Section(48);
        if (Catcher::On) {
            Catcher::Test::AtWaterPass(device.dispatch, cmd, header.frame);
        }
        f.Mark(20);
        Water::Record(cmd, header, packet.host, packet.device, f.slot_buffer, 0, f.slot_size,
                      Look::SceneColorView(), targets.depth, targets.depth_view, extent);
        f.Section(49);
    }
    f.Stamp(11, S::eAllCommands);
    // From here on depth is tested and sampled but no longer written. It is recorded without a
    // world as well, since frame generation may still take this image.
    ImageBarrier(device, cmd, depth, Use::DepthWrite,
                 Use::DepthRead(S::eEarlyFragmentTests | S::eLateFragmentTests | S::eFragmentShader,
                                A::eDepthStencilAttachmentRead | A::eShaderSampledRead),
                 vk::ImageAspectFlagBits::eDepth);

    if (drawn) {
        f.Mark(21);
        Effects::RecordForeground(cmd, header, packet.host, packet.device, f.slot_buffer, 0,
                                  f.slot_size, Look::SceneColorView(), targets.depth_view, extent);
        f.Section(50);
        f.Mark(22);
        // With the glass copy in use, the mask step is recorded in place of the fog step; without
        // it, fog is laid over the scene colour here.
        if (colour.glass_target) {
            Glass::RecordMask(cmd, header, packet.host, packet.device, f.slot_buffer, 0,
                              f.slot_size, extent);
        } else {
            // The fog rendering loads the scene colour, so the passes before it must have finished
            // writing.
            MemoryBarrier(device, cmd, S::eColorAttachmentOutput, A::eColorAttachmentWrite,
                          S::eColorAttachmentOutput,
                          A::eColorAttachmentRead | A::eColorAttachmentWrite);
            const vk::RenderingAttachmentInfo scene{
                Look::SceneColorView(),      L::eColorAttachmentOptimal,   {}, {}, {},
                vk::AttachmentLoadOp::eLoad, vk::AttachmentStoreOp::eStore};
            cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, extent}, 1, 0, scene}, d);
            Fog::RecordApply(cmd, packet.device, extent);
            cmd.endRendering(d);
        }
        f.Section(51);
        // The scene colour holds the whole scene again from the fog on.
        const Particles::Target full{Look::SceneColorImage(),
                                     Look::SceneColorView(),
                                     depth,
                                     targets.depth_view,
                                     extent,
                                     FullParticles};
        f.Mark(23);
        // Needs no depth barriers like those in DrawLowParticles, because the depth has already
        // been made readable above.
        Particles::Record(cmd, header, packet.host, packet.device, f.slot_buffer, 0, full);
        f.Section(52);
        f.Mark(24);
        Effects::RecordTopmost(cmd, header, packet.host, packet.device, f.slot_buffer, 0,
                               f.slot_size, Look::SceneColorView(), targets.depth_view, extent);
        f.Section(53);
    }
    f.Stamp(12, S::eAllCommands);
}

// Turns the finished scene colour into the picture the interface shows: metering, bloom, motion
// blur, antialiasing and, when asked for, a composite. It runs without a drawn world too, though
// motion blur is then skipped.
void Thread::RecordPicture(const WorldFrame& f, bool drawn,
                           std::span<const vk::DescriptorSet> sets) {
    const vk::CommandBuffer cmd = f.cmd;
    const Scene::Header& header = f.header;
    const SceneRing::Packet& packet = f.packet;
    // A brightness of zero or less means the window is not in HDR.
    const bool hdr = hdr_brightness > 0.0f;
    f.Mark(25);
    // The scene colour is only sampled from here on, so all passes that draw into it must come
    // earlier.
    ImageBarrier(device, cmd, Look::SceneColorImage(), Use::ColorWrite,
                 Use::Sampled(S::eComputeShader | S::eFragmentShader));
    Look::RecordMeter(cmd, packet.device);
    f.Section(54);
    f.Stamp(13, S::eAllCommands);
    f.Mark(26);
    Look::RecordBloom(
        cmd, header, packet.device, packet.slot, [&](vk::CommandBuffer, vk::Extent2D quarter) {
            // Draws the glow at the smaller size the bloom pass hands over and without jitter. The
            // callback's own command buffer is ignored, since DrawList takes the frame set's.
            DrawList(GlowList, WorldPipelines::GlowColor, sets, header, packet, quarter, NoJitter);
        });
    f.Section(55);
    f.Stamp(14, S::eAllCommands);
    // Motion blur goes with the bloom's mark.
    if (drawn && current_settings.motion_blur != Settings::Quality::Off) {
        MotionBlur::Record(cmd, packet.device);
    }
    f.Section(56);
    f.Mark(27);
    const vk::Extent2D scene_target =
        Ui::ExtentOf(Ui::TargetExtent(HeaderValue<std::uint32_t>(header, 904)));
    Look::RecordAntialias(cmd, packet.device, f.slot_bytes, hdr, scene_target, hdr_brightness);
    f.Section(57);
    f.Mark(28);
    const Ui::Extent composited = Ui::GainImage(cmd, f.placed, hdr);
    // Zero means there is nothing to composite into. EndPass belongs to a successful GainImage, so
    // it is skipped along with the composite.
    if (composited != 0) {
        Look::RecordComposite(cmd, packet.device, f.slot_bytes, Ui::ExtentOf(composited),
                              Ui::GainInUse() ? hdr_brightness : 0.0f);
        Ui::EndPass(cmd);
    }
    f.Section(58);
}

// Draws the interface into its target, then copies the result into one swapchain image, or two
// when a generated frame is shown. Photo, screenshot and ImGui updates come before the copies, as
// they can't be recorded inside the rendering that BlitToSwapchain opens.
void Thread::RecordInterface(const WorldFrame& f, bool no_world, bool generated,
                             std::uint32_t image, std::uint32_t generated_image) {
    const vk::CommandBuffer cmd = f.cmd;
    const Scene::Header& header = f.header;
    const Scene::Header& placed = f.placed;
    f.Mark(29);
    const auto runs = HeaderValue<std::uint32_t>(header, 888);
    const auto output = HeaderValue<std::uint32_t>(header, 900);
    if (generated) {
        // The runs before the first HUD run, the copy without the HUD, then the rest.
        const std::uint32_t before_hud = Ui::DrawCount(placed, f.slot_bytes);
        Ui::Draw(cmd, placed, f.slot_bytes, f.packet.device, f.slot_buffer, 0, 0, before_hud,
                 nullptr);
        FrameGeneration::RecordHudless(cmd, Ui::TargetImage(output),
                                       Ui::ExtentOf(Ui::TargetExtent(output)));
        Ui::Draw(cmd, placed, f.slot_bytes, f.packet.device, f.slot_buffer, 0, before_hud, runs,
                 FrameGeneration::HudlessImage());
    } else {
        Ui::Draw(cmd, placed, f.slot_bytes, f.packet.device, f.slot_buffer, 0, 0, runs, nullptr);
    }
    if (generated) {
        const auto picture = HeaderValue<std::uint32_t>(header, 904);
        Photo::Record(*memory, cmd, header, f.set_index);
        Screenshot::Record(*memory, cmd, header, f.set_index);
        ImguiRelay::Update(cmd, frame_number, frame_number - 2);
        f.Section(59);
        f.Mark(30);
        // Without an interpolated picture the generated slot shows the real one.
        const bool interpolated = FrameGeneration::RecordFsr314(
            cmd, frame_number, frame_number - 2, depth_images[0].image, Velocity::MotionImage(),
            Ui::TargetImage(output), Ui::ExtentOf(Ui::TargetExtent(output)),
            !no_world && picture == output);
        BlitToSwapchain(header, generated_image, interpolated);
        if (interpolated) {
            g_generated_shown.fetch_add(1, std::memory_order_relaxed);
        }
        // The generated image is finished here. The real one stays a colour target until EndWorld,
        // which may still take a snapshot of it.
        ImageBarrier(device, cmd, swapchain->images[generated_image], Use::ColorWrite,
                     Use::Present);
    } else {
        Photo::Record(*memory, cmd, header, f.set_index);
        Screenshot::Record(*memory, cmd, header, f.set_index);
        ImguiRelay::Update(cmd, frame_number, frame_number - 2);
        f.Section(59);
    }
    BlitToSwapchain(header, image, false);
}

// Finishes the packet: one-time logs, the packet sums, the move to the present state, the last
// timestamp and the end of the command buffer. It then stores what the next packet measures its
// elapsed time from.
void Thread::EndWorld(FrameSet& set, const WorldFrame& f, bool no_world, std::uint32_t image) {
    const vk::CommandBuffer cmd = f.cmd;
    const Scene::Header& header = f.header;
    if (log_next_frame) {
        log_next_frame = false;
        if (!no_world) {
            LogLight(f.packet);
            Fog::Log(reinterpret_cast<const std::uint8_t*>(f.packet.host));
            Look::LogAndReadMeter(cmd, f.slot_bytes, f.packet.slot);
        }
        if (OverlayDebugFiles()) {
            // Has to come before the barrier below, while the window image is still in the
            // colour-target state.
            RecordSnapshot(cmd, image);
        }
    }

    AddPacketSums(f.packet, header);

    ImageBarrier(device, cmd, swapchain->images[image], Use::ColorWrite, Use::Present);
    if (f.timestamps) {
        f.Stamp(15, S::eBottomOfPipe);
        // Tells whoever reads the queries that this set holds results, and game_frame says which
        // frame they belong to.
        set.timestamps_written = true;
        set.game_frame = header.frame;
    }
    f.Section(60);
    static_cast<void>(cmd.end(device.dispatch));

    // Stored for screen capture packets too, so time spent on them does not count towards the next
    // world's elapsed frames.
    previous_packet = true;
    previous_game_frame = header.frame;
    previous_game_time = header.game_time;
    // Means that the commands are recorded, not that the GPU has run them.
    g_last_recorded = header.frame;
}

// Gathers the choices from the settings and other passes, builds the pipelines and publishes which
// ones exist. The set layouts must already have been made, and the modes read here must still hold
// when the lists are drawn.
bool Thread::MakeWorldPipelines() {
    WorldPipelines::Choices choices;
    choices.velocity_history = Velocity::Mode();
    choices.speedups = Settings::ExperimentalSpeedups();
    choices.catcher = Catcher::CountsInFragments(device);
    choices.catcher_push_bytes = Catcher::PushConstantBytes(WorldPipelines::ConstantBytes);
    choices.sets = {Textures::SetLayout(), Shadows::SetLayout(), SelfTranslucent::SetLayout()};
    const bool built = WorldPipelines::Build(device, choices, world_pipelines);
    std::uint32_t made = 0;
    for (std::size_t i = 0; i < WorldPipelines::Count; ++i) {
        made |= world_pipelines[i].pipeline ? 1u << i : 0u;
    }
    // Stored before the failure check, so a partial result can be seen: all nine give 511, and all
    // but VelocityHistory give 511 - 4 = 507.
    g_pipelines_made = made;
    if (!built) {
        return false;
    }
    for (std::size_t i = 0; i < WorldPipelines::Count; ++i) {
        const auto index = static_cast<WorldPipelines::Index>(i);
        if (WorldPipelines::UsesCatcherBytes(index)) {
            // Reached only after a full build, and only for the pipelines whose push range was
            // widened for the catcher.
            Catcher::Counts::NoteLayout(world_pipelines[i], 31);
        }
    }
    return true;
}

} // namespace Orvane::Renderer

namespace Orvane::RendererDetail {

std::uint64_t WorldsDrawn() {
    return Renderer::g_worlds_drawn.load();
}

std::uint64_t GeneratedShown() {
    return Renderer::g_generated_shown.load();
}

// Returns a copy made under the lock, oldest frame first, so the caller can walk it while
// NoteTimedFrame goes on adding.
std::vector<std::uint64_t> TimedFrames() {
    const std::lock_guard lock{Renderer::g_timed_mutex};
    return {Renderer::g_timed_frames.begin(), Renderer::g_timed_frames.end()};
}

std::uint32_t WorldPipelinesMade() {
    return Renderer::g_pipelines_made.load();
}

std::uint64_t LastRecordedFrame() {
    return Renderer::g_last_recorded.load();
}

} // namespace Orvane::RendererDetail
