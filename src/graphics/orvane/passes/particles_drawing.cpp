// The particles' draws: the transparent kinds in three passes of the frame (optionally through
// a half-size layer that is composited and whose depth writes are given back), the surfaces,
// the shadows of each cascade and the self-translucent kinds.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include <fmt/format.h>

#include "graphics/orvane/device.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/particles.h"
#include "graphics/orvane/passes/particles_state.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/textures/textures.h"
#include "graphics/orvane/upscalers/upscaler.h"

namespace Orvane::Particles {

using namespace Internal;
using PacketRecord = ParticlesDetail::Record;

namespace {

using KindList = std::initializer_list<std::uint32_t>;
// The kind sets' lists, drawn in this order.
const std::array<std::vector<std::vector<std::uint32_t>>, 3> KindSets{{
    {{11}},
    {{10}, {12, 13}},
    {{15, 14}, {16, 17}, {1, 0}},
}};

// Shadow records carry the kind 32 plus their cascade, so cascades 0 to 2 draw kinds 32, 33 and
// 34.
constexpr std::uint32_t ShadowKinds = 32;
constexpr std::uint32_t SurfaceKind = 6;
// The two offsets keep draws of the same packet pipeline apart when they use another pipeline
// table. Pipeline 2 stays key 2 in the main table, becomes 39 in the replace table and 102 in the
// half-size one. The keys decide when to rebind and also appear in the recorded draws.
constexpr std::uint32_t HalfKeyOffset = 100;
constexpr std::uint32_t ReplaceKeyOffset = 37;
constexpr std::uint32_t NoKey = ~0u;

struct Packet {
    ParticlesDetail::Areas areas;
    std::vector<PacketRecord> records;
};

// Every caller reads the packet anew, and the skipped count is added each time. One bad record
// therefore counts once per call that reads the packet, not once per frame.
Packet ReadPacket(State& s, const Scene::Header& header, std::uint64_t slot_host) {
    Packet p;
    const std::uint64_t bytes = SceneRing::SlotBytesAt(slot_host);
    p.areas = ParticlesDetail::AreasOf(header, bytes);
    std::uint32_t skipped = 0;
    p.records = ParticlesDetail::ReadRecords(header, slot_host, bytes, &skipped);
    s.recorded.skipped_records += skipped;
    return p;
}

// Within each block of 12 pipelines, places 4 to 7 are the fogged ones: pipeline 17 is at place 5
// and counts, pipeline 20 is at place 8 and does not. The special class lies outside these blocks,
// so it is excluded before the remainder is taken.
bool Fogged(const PacketRecord& r) {
    return r.pipeline < SpecialClass && r.pipeline % 12 >= 4 && r.pipeline % 12 <= 7;
}

// Whether the transparent passes draw the record at all.
bool Drawable(const State& s, const PacketRecord& r) {
    // Without distortion these kinds are dropped here, before the depth and scene copies are
    // decided, so they cause neither copy on their own.
    if ((r.kind == 12 || r.kind == 16) && !s.distortion) {
        return false;
    }
    return !Fogged(r) || s.fog_usable;
}

bool InList(const std::vector<std::uint32_t>& list, std::uint32_t kind) {
    return std::ranges::find(list, kind) != list.end();
}

// Any word other than 1 and 2 turns culling off, so an unexpected value still draws both faces.
vk::CullModeFlags Cull(std::uint32_t word) {
    return word == 1   ? vk::CullModeFlagBits::eFront
           : word == 2 ? vk::CullModeFlagBits::eBack
                       : vk::CullModeFlagBits::eNone;
}

// Issues one indirect call for the record's whole run of commands. The caller must have bound the
// pipeline, the sets, the dynamic state and, for an indexed record, the index buffer. `offset` is
// where the slot starts in the buffer, the area offset is relative to the slot, and `first` counts
// commands, not bytes. It is widened before the multiplication so that the product cannot wrap at
// 32 bits.
void DrawFromPacket(const State& s, vk::CommandBuffer cmd, const Packet& p, const PacketRecord& r,
                    vk::Buffer slot_buffer, vk::DeviceSize offset) {
    const auto& d = s.device->dispatch;
    if (r.count == 0) {
        return;
    }
    if (r.indexed != 0) {
        cmd.drawIndexedIndirect(slot_buffer,
                                offset + p.areas.indexed + std::uint64_t{r.first} * IndexedBytes,
                                r.count, IndexedBytes, d);
    } else {
        cmd.drawIndirect(slot_buffer, offset + p.areas.plain + std::uint64_t{r.first} * PlainBytes,
                         r.count, PlainBytes, d);
    }
}

// The depth layouts the renderer hands over and the particles use while the depth is writable;
// the particles' own depth images are read in the depth-stencil read-only layout.
constexpr L HandedDepth = L::eDepthReadOnlyOptimal;
constexpr L OwnDepth = L::eDepthStencilReadOnlyOptimal;
constexpr L WritableDepth = L::eDepthStencilAttachmentOptimal;
constexpr auto DepthAspect = vk::ImageAspectFlagBits::eDepth;
constexpr auto ColorAspect = vk::ImageAspectFlagBits::eColor;
constexpr auto Tests = S::eEarlyFragmentTests | S::eLateFragmentTests;
// The particles' uses of the depth images in those layouts.
constexpr ImageUse DepthWritten{WritableDepth, Tests, A::eDepthStencilAttachmentWrite};
// As the target of a barrier this needs the read access too, because the depth test and the
// attachment load read what was written before. `DepthWritten` names only the write, which is
// enough as the source of a barrier.
constexpr ImageUse DepthTested{WritableDepth, Tests,
                               A::eDepthStencilAttachmentRead | A::eDepthStencilAttachmentWrite};
constexpr ImageUse OwnDepthSampled{OwnDepth, S::eFragmentShader, A::eShaderSampledRead};
constexpr ImageUse HandedDepthSampled{HandedDepth, S::eFragmentShader, A::eShaderSampledRead};

// Draws one kind set of one packet. The order of calls matters: `CopyDepth` first if any draw
// writes depth, then `half_mode`, then `DrawKinds` for each list, then `Finish`, and
// `WriteBackDepth` last. Renderings are opened by the first draw that needs one, so a set without
// drawable records opens none.
class Drawing {
public:
    Drawing(State& s, vk::CommandBuffer cmd, const Packet& packet, const Target& target,
            vk::Buffer slot_buffer, vk::DeviceSize offset, const DrawConstants& constants)
        : s_(s), cmd_(cmd), packet_(packet), target_(target), slot_buffer_(slot_buffer),
          offset_(offset), constants_(constants), d_(s.device->dispatch) {}

    // Set by `CopyDepth` and fixed before the first draw. It selects the layout and store
    // operation of the full-size depth, the descriptor set of full-size draws, and whether draws
    // may write depth at all.
    bool copied_depth = false;
    bool half_mode = false;
    // Set by the first half-size draw that both tests and writes depth. Without it
    // `WriteBackDepth` has nothing to give back and returns.
    bool half_depth_written = false;

    // Copies the full-size depth so that shaders can sample it while the original is an attachment
    // being written. Must be recorded outside a rendering. It leaves the original in the writable
    // layout, so the caller has to return it to the handed-over layout at the end. The copy must
    // already be in its sampled layout on entry, which is why `CanDraw` waits for its first clear.
    void CopyDepth() {
        const vk::Image depth = target_.depth;
        ImageBarrier(*s_.device, cmd_, depth,
                     ImageUse{HandedDepth, Tests, A::eDepthStencilAttachmentWrite}, Use::CopySource,
                     DepthAspect);
        ImageBarrier(*s_.device, cmd_, s_.depth_copy.image, OwnDepthSampled, Use::CopyTarget,
                     DepthAspect);
        const vk::ImageSubresourceLayers layers{DepthAspect, 0, 0, 1};
        const vk::ImageCopy region{
            layers, {}, layers, {}, {target_.extent.width, target_.extent.height, 1}};
        cmd_.copyImage(depth, L::eTransferSrcOptimal, s_.depth_copy.image, L::eTransferDstOptimal,
                       region, d_);
        ImageBarrier(*s_.device, cmd_, s_.depth_copy.image, Use::CopyTarget, OwnDepthSampled,
                     DepthAspect);
        ImageBarrier(*s_.device, cmd_, depth, Use::CopySource, DepthTested, DepthAspect);
        copied_depth = true;
        ++s_.recorded.depth_copies;
    }

    void CopyScene() {
        EndRendering();
        const vk::Image color = target_.color;
        ImageBarrier(*s_.device, cmd_, color, Use::ColorWrite, Use::CopySource, ColorAspect);
        // The previous content is discarded, as the whole render extent is overwritten by the
        // copy.
        ImageBarrier(*s_.device, cmd_, s_.scene_copy.image, Use::Undefined(S::eFragmentShader),
                     Use::CopyTarget, ColorAspect);
        const vk::ImageSubresourceLayers layers{ColorAspect, 0, 0, 1};
        const vk::ImageCopy region{
            layers, {}, layers, {}, {target_.extent.width, target_.extent.height, 1}};
        cmd_.copyImage(color, L::eTransferSrcOptimal, s_.scene_copy.image, L::eTransferDstOptimal,
                       region, d_);
        // The read access is needed because the colour attachment is loaded when the rendering is
        // opened again, and blending reads it.
        ImageBarrier(*s_.device, cmd_, color, Use::CopySource, Use::ColorReadWrite, ColorAspect);
        ImageBarrier(*s_.device, cmd_, s_.scene_copy.image, Use::CopyTarget,
                     Use::Sampled(S::eFragmentShader), ColorAspect);
        ++s_.recorded.scene_copies;
    }

    // The order of the list is the outer order and the order of the packet the inner one. For the
    // list 15, 14 all records of kind 15 are drawn before the first of kind 14, wherever they
    // stand in the packet.
    void DrawKinds(const std::vector<std::uint32_t>& kinds) {
        for (const std::uint32_t kind : kinds) {
            for (const PacketRecord& r : packet_.records) {
                if (r.kind == kind && Drawable(s_, r)) {
                    Draw(r);
                }
            }
        }
    }

    void EndRendering() {
        if (full_open_) {
            cmd_.endRendering(d_);
            full_open_ = false;
        }
    }

    // Ends the drawing: the full-size rendering, or the half-size layer composited.
    void Finish() {
        // At most the half-size layer is left to handle after this. If no draw opened it there is
        // nothing to composite, and its image, which may hold an earlier frame, is not touched.
        EndRendering();
        if (!half_open_) {
            return;
        }
        cmd_.endRendering(d_);
        half_open_ = false;
        ImageBarrier(*s_.device, cmd_, s_.half_layer.image, Use::ColorWrite,
                     Use::Sampled(S::eFragmentShader), ColorAspect);
        // The colour is loaded, not cleared, because the layer is laid over the scene that is
        // already there.
        const vk::RenderingAttachmentInfo color =
            Attachment(target_.color_view, L::eColorAttachmentOptimal, vk::AttachmentLoadOp::eLoad,
                       vk::AttachmentStoreOp::eStore);
        cmd_.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, target_.extent}, 1, 0, color},
                            d_);
        FullScreen(s_.upsample[1], {s_.sets[UpsampleLayerSet]}, 1, target_.extent);
        cmd_.endRendering(d_);
        bound_ = NoKey;
        ++s_.recorded.composites;
    }

    // Runs after `Finish`, since it opens a rendering of its own. A written half-size depth
    // implies that `CopyDepth` ran, because `Record` tests the same two words over the same
    // drawable records; the target's depth is therefore already in the writable layout and needs
    // no barrier here.
    void WriteBackDepth() {
        if (!half_depth_written) {
            return;
        }
        ImageBarrier(*s_.device, cmd_, s_.half_depth.image, DepthWritten, OwnDepthSampled,
                     DepthAspect);
        const vk::RenderingAttachmentInfo depth =
            Attachment(target_.depth_view, WritableDepth, vk::AttachmentLoadOp::eLoad,
                       vk::AttachmentStoreOp::eStore);
        cmd_.beginRendering(
            vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, target_.extent}, 1, 0, 0, nullptr, &depth},
            d_);
        FullScreen(s_.upsample[2], {s_.sets[UpsampleHalfDepthSet], s_.sets[UpsampleBeforeSet]}, 2,
                   target_.extent);
        cmd_.endRendering(d_);
        ++s_.recorded.depth_write_backs;
    }

private:
    // Draws a single triangle without vertex buffers, inside a rendering the caller has opened. It
    // pushes only the four bytes of the pass number and replaces the bound pipeline and sets, so
    // particle draws that follow must bind theirs again.
    void FullScreen(const Pipeline& p, std::initializer_list<vk::DescriptorSet> sets,
                    std::uint32_t pass, vk::Extent2D extent) {
        SetWholeArea(cmd_, extent, d_);
        cmd_.bindPipeline(vk::PipelineBindPoint::eGraphics, p.pipeline, d_);
        cmd_.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, p.layout, 0,
                                std::span{sets.begin(), sets.size()}, {}, d_);
        cmd_.pushConstants(p.layout, vk::ShaderStageFlagBits::eAllGraphics, 0, 4, &pass, d_);
        cmd_.draw(3, 1, 0, 0, d_);
    }

    // Fills the half-size depth from the full-size one, then copies it before any particle writes
    // to it. The copy keeps the state before the particles, while the original collects their
    // depth. Must be called with no rendering open.
    void PrepareHalfDepth() {
        const vk::Extent2D half = s_.half_depth.extent;
        // Both half-size depth images start from an undefined layout, so it does not matter how
        // the previous pass left them.
        ImageBarrier(*s_.device, cmd_, s_.half_depth.image, Use::Undefined(S::eFragmentShader),
                     DepthTested, DepthAspect);
        // The full-size depth is read here as the upsample set names it.
        if (copied_depth) {
            // Only a copied depth is in the writable layout and has to be made readable for this
            // one pass. Otherwise it is still in the layout it was handed over in. The matching
            // barrier after the pass makes it writable again.
            ImageBarrier(*s_.device, cmd_, target_.depth, DepthWritten, HandedDepthSampled,
                         DepthAspect);
        }
        const vk::RenderingAttachmentInfo depth =
            Attachment(s_.half_depth.view, WritableDepth, vk::AttachmentLoadOp::eDontCare,
                       vk::AttachmentStoreOp::eStore);
        cmd_.beginRendering(
            vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, half}, 1, 0, 0, nullptr, &depth}, d_);
        FullScreen(s_.upsample[0], {s_.sets[UpsampleDepthSet]}, 0, half);
        cmd_.endRendering(d_);
        if (copied_depth) {
            ImageBarrier(*s_.device, cmd_, target_.depth, HandedDepthSampled, DepthTested,
                         DepthAspect);
        }
        ImageBarrier(*s_.device, cmd_, s_.half_depth.image, DepthWritten, Use::CopySource,
                     DepthAspect);
        ImageBarrier(*s_.device, cmd_, s_.half_depth_copy.image, Use::Undefined(S::eFragmentShader),
                     Use::CopyTarget, DepthAspect);
        const vk::ImageSubresourceLayers layers{DepthAspect, 0, 0, 1};
        cmd_.copyImage(s_.half_depth.image, L::eTransferSrcOptimal, s_.half_depth_copy.image,
                       L::eTransferDstOptimal,
                       vk::ImageCopy{layers, {}, layers, {}, {half.width, half.height, 1}}, d_);
        ImageBarrier(*s_.device, cmd_, s_.half_depth.image, Use::CopySource, DepthTested,
                     DepthAspect);
        // The half-size depth copy is no attachment: it is sampled in the shader read-only layout.
        ImageBarrier(*s_.device, cmd_, s_.half_depth_copy.image, Use::CopyTarget,
                     Use::Sampled(S::eFragmentShader), DepthAspect);
        half_prepared_ = true;
    }

    // Opens the layer for the particles with the colour cleared and the depth loaded, since the
    // depth was just filled by `PrepareHalfDepth`.
    void OpenHalf() {
        EndRendering();
        if (!half_prepared_) {
            PrepareHalfDepth();
        }
        ImageBarrier(*s_.device, cmd_, s_.half_layer.image, Use::Undefined(S::eFragmentShader),
                     Use::ColorWrite, ColorAspect);
        const vk::Extent2D half = s_.half_layer.extent;
        const vk::RenderingAttachmentInfo color =
            Attachment(s_.half_layer.view, L::eColorAttachmentOptimal, vk::AttachmentLoadOp::eClear,
                       vk::AttachmentStoreOp::eStore,
                       vk::ClearColorValue{std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}});
        const vk::RenderingAttachmentInfo depth =
            Attachment(s_.half_depth.view, WritableDepth, vk::AttachmentLoadOp::eLoad,
                       vk::AttachmentStoreOp::eStore);
        cmd_.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, half}, 1, 0, color, &depth},
                            d_);
        // Halving the offset along with the size keeps the jitter the same fraction of the
        // picture. With a width of 1920 and an offset of 0.5, the layer gets a width of 960 and an
        // offset of 0.25. Without this the particles would be shifted against the scene.
        vk::Viewport viewport = Upscaler::JitteredViewport(s_.render, true);
        viewport.x *= 0.5f;
        viewport.y *= 0.5f;
        viewport.width *= 0.5f;
        viewport.height *= 0.5f;
        cmd_.setViewport(0, viewport, d_);
        cmd_.setScissor(0, vk::Rect2D{{0, 0}, half}, d_);
        BindIndices();
        bound_ = NoKey;
        half_open_ = true;
        ++s_.recorded.half_layers;
    }

    // Can run more than once per pass, as `CopyScene` closes the full-size rendering in between.
    // Colour and depth are therefore loaded each time. With the depth in its read-only layout
    // nothing can be written to it, and the store operation that leaves the memory alone is used.
    void OpenFull() {
        const vk::RenderingAttachmentInfo color =
            Attachment(target_.color_view, L::eColorAttachmentOptimal, vk::AttachmentLoadOp::eLoad,
                       vk::AttachmentStoreOp::eStore);
        const vk::RenderingAttachmentInfo depth =
            Attachment(target_.depth_view, copied_depth ? WritableDepth : HandedDepth,
                       vk::AttachmentLoadOp::eLoad,
                       copied_depth ? vk::AttachmentStoreOp::eStore : vk::AttachmentStoreOp::eNone);
        cmd_.beginRendering(
            vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, target_.extent}, 1, 0, color, &depth}, d_);
        SetWorldArea(cmd_, target_.extent, d_);
        BindIndices();
        // Forgets the bound key so that the next draw binds pipeline, sets and constants anew for
        // this rendering.
        bound_ = NoKey;
        full_open_ = true;
    }

    // Asked again at each opening. While the meshes have no index buffer, `indices_` stays null
    // and `Draw` leaves out the indexed records instead of drawing without one.
    void BindIndices() {
        indices_ = Meshes::IndexBuffer();
        if (indices_) {
            cmd_.bindIndexBuffer(indices_, 0, vk::IndexType::eUint16, d_);
        }
    }

    void Draw(const PacketRecord& r) {
        if (half_mode && r.depth_test != 0 && r.depth_write != 0) {
            half_depth_written = true;
        }
        // Opening late lets the depth and scene copies, which cannot be recorded inside a
        // rendering, come before the first draw that uses them.
        if (half_mode ? !half_open_ : !full_open_) {
            if (half_mode) {
                OpenHalf();
            } else {
                OpenFull();
            }
        }
        if (r.indexed != 0 && !indices_) {
            return;
        }
        const Pipeline* pipeline = nullptr;
        std::uint32_t key = r.pipeline;
        // Kind 1 has pipelines of its own for the special class and for places 0 to 3 of each
        // block of 12. At half size the distinction is dropped, and kind 1 uses the same half-size
        // pipelines as the other kinds.
        const bool replace = r.kind == 1 && (r.pipeline == SpecialClass || r.pipeline % 12 < 4);
        if (r.pipeline == SpecialClass) {
            pipeline = &s_.special[half_mode ? 2 : replace ? 1 : 0];
            if (replace && !half_mode) {
                key += ReplaceKeyOffset;
            }
        } else if (replace && !half_mode) {
            // The replace table holds only four entries for each block of 12. Pipeline 26 is block
            // 2, place 2, so it takes entry 4 * 2 + 2 = 10 and key 26 + 37 = 63.
            pipeline = &s_.replace[4 * (r.pipeline / 12) + r.pipeline % 12];
            key += ReplaceKeyOffset;
        } else {
            pipeline = half_mode ? &s_.half_main[r.pipeline] : &s_.main[r.pipeline];
        }
        key += half_mode ? HalfKeyOffset : 0;
        // Runs of records with the same pipeline bind once. The key need not include the choice of
        // descriptor set, because `half_mode` and `copied_depth` do not change between the first
        // and the last draw.
        if (key != bound_) {
            bound_ = key;
            cmd_.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline->pipeline, d_);
            const std::array<vk::DescriptorSet, 2> sets{Textures::Set(),
                                                        s_.sets[half_mode      ? HalfDrawSet
                                                                : copied_depth ? DrawCopySet
                                                                               : DrawLiveSet]};
            cmd_.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline->layout, 0, sets, {},
                                    d_);
            cmd_.pushConstants(pipeline->layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                               DrawConstantBytes, &constants_, d_);
        }
        // Set for every record, outside the rebinding above, as records sharing a pipeline may
        // differ in these words.
        cmd_.setDepthTestEnable(r.depth_test != 0, d_);
        // Without the copy the full-size depth is attached in a read-only layout, where writes are
        // not allowed. That case only arises when no drawable record both tests and writes depth,
        // so no wanted write is lost.
        cmd_.setDepthWriteEnable(r.depth_write != 0 && copied_depth, d_);
        cmd_.setCullMode(Cull(r.cull), d_);
        DrawFromPacket(s_, cmd_, packet_, r, slot_buffer_, offset_);
        s_.recorded.draws.push_back(fmt::format("{}:{}", r.kind, key));
    }

    State& s_;
    vk::CommandBuffer cmd_;
    // Packet and target are held by reference and must outlive this object; the constants are a
    // copy.
    const Packet& packet_;
    const Target& target_;
    vk::Buffer slot_buffer_;
    vk::DeviceSize offset_;
    DrawConstants constants_;
    const vk::DispatchLoaderDynamic& d_;
    bool full_open_ = false;
    bool half_open_ = false;
    bool half_prepared_ = false;
    std::uint32_t bound_ = NoKey;
    vk::Buffer indices_;
};

// The device is checked first because nothing else is set up without it. The acquire load orders
// the reads of the pipelines, which are built on another thread, after the flag.
bool CanDraw(const State& s) {
    return s.device != nullptr && s.ready.load(std::memory_order_acquire) && s.pool_made &&
           s.depth_copy_cleared;
}

// A scene copy no pass took yet still reads as a defined image.
void MakeSceneCopyReadable(State& s, vk::CommandBuffer cmd) {
    // Clears once and then leaves the image alone until the flag is reset. The clear cannot be
    // recorded inside a rendering, so `Record` calls this before it draws.
    if (s.scene_copy_ready || !s.scene_copy.image) {
        return;
    }
    s.scene_copy_ready = true;
    ClearForSampling(*s.device, cmd, s.scene_copy.image, S::eNone, S::eFragmentShader);
}

// Draws the records of one kind in packet order, inside the rendering the caller has open. Mesh
// records take their commands from the lists the GPU built for this frame, all others straight
// from the packet.
void DrawOpaqueKind(State& s, vk::CommandBuffer cmd, const Packet& p, std::uint32_t kind,
                    std::span<const Pipeline> family, std::uint64_t slot_device,
                    vk::Buffer slot_buffer, vk::DeviceSize offset) {
    const auto& d = s.device->dispatch;
    const DrawConstants constants =
        FillDrawConstants(s, slot_device, slot_device + p.areas.descriptions);
    const vk::Buffer indices = Meshes::IndexBuffer();
    if (indices) {
        cmd.bindIndexBuffer(indices, 0, vk::IndexType::eUint16, d);
    }
    // Lists of an earlier frame would be read with this packet's record positions and command
    // ranges, which they do not match. Mesh records are left out for a frame without lists, while
    // the others are still drawn.
    const bool lists = s.lists_built && s.lists_frame == s.frame;
    const bool merged = lists && s.merged && s.merged_frame == s.frame;
    const ListBuffers& b = s.lists[s.list_set];
    std::uint32_t bound = NoKey;
    for (std::size_t i = 0; i < p.records.size(); ++i) {
        const PacketRecord& r = p.records[i];
        // The size check guards the table access below, since the families differ in size and the
        // record comes from the packet.
        if (r.kind != kind || r.pipeline >= family.size()) {
            continue;
        }
        const bool mesh = ParticlesDetail::IsMeshRecord(r);
        if ((mesh && !lists) || (r.indexed != 0 && !indices)) {
            continue;
        }
        const Pipeline& pipeline = family[r.pipeline];
        if (r.pipeline != bound) {
            bound = r.pipeline;
            cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
            const std::array<vk::DescriptorSet, 2> sets{Textures::Set(), s.sets[DrawCopySet]};
            cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, sets, {},
                                   d);
            const bool setups = kind == SurfaceKind && mesh;
            cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                              setups ? SurfaceConstantBytes : DrawConstantBytes, &constants, d);
        }
        cmd.setDepthTestEnable(r.depth_test != 0, d);
        cmd.setDepthWriteEnable(r.depth_write != 0, d);
        cmd.setCullMode(Cull(r.cull), d);
        if (mesh) {
            // The merged command is found by the record's position in `p.records`, so the loop
            // must count skipped records too. Merged indices are 32 bits wide and in a buffer of
            // their own; the 16-bit mesh indices are bound again right after, because the draws
            // below and those of later records rely on them.
            if (merged) {
                cmd.bindIndexBuffer(b[7].buffer, 0, vk::IndexType::eUint32, d);
                cmd.drawIndexedIndirect(b[5].buffer, i * IndexedBytes, 1, IndexedBytes, d);
                cmd.bindIndexBuffer(indices, 0, vk::IndexType::eUint16, d);
            }
            if (r.count != 0) {
                cmd.drawIndexedIndirect(b[2].buffer, std::uint64_t{r.first} * IndexedBytes, r.count,
                                        IndexedBytes, d);
            }
        } else {
            DrawFromPacket(s, cmd, p, r, slot_buffer, offset);
        }
        s.recorded.draws.push_back(fmt::format("{}:{}", r.kind, r.pipeline));
    }
}

} // namespace

bool Select(const Scene::Header& header, std::uint64_t slot_host, std::uint32_t kind_set) {
    State& s = TheState();
    if (kind_set > 2) {
        return false;
    }
    // Only the kind is compared, not whether the record can be drawn now. A packet whose only
    // match is kind 16 gives true even with distortion off, and `Record` then draws nothing.
    const Packet p = ReadPacket(s, header, slot_host);
    for (const PacketRecord& r : p.records) {
        for (const auto& list : KindSets[kind_set]) {
            if (InList(list, r.kind)) {
                return true;
            }
        }
    }
    return false;
}

void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
            std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
            const Target& target) {
    State& s = TheState();
    const ParticleHeader h = HeaderOf(header);
    // If shadows and surfaces account for all records, no transparent one is left: 6 shadows and 4
    // surfaces out of 10 records return here. The sum is made in 64 bits so that large counts
    // cannot wrap and pass the test.
    if (!CanDraw(s) || target.kind_set > 2 || std::uint64_t{h.shadows} + h.surfaces >= h.records) {
        return;
    }
    const Packet p = ReadPacket(s, header, slot_host);
    const auto& lists = KindSets[target.kind_set];
    const auto in_set = [&](const PacketRecord& r, std::size_t from) {
        for (std::size_t l = from; l < lists.size(); ++l) {
            if (InList(lists[l], r.kind)) {
                return true;
            }
        }
        return false;
    };
    MakeSceneCopyReadable(s, cmd);
    const DrawConstants constants =
        FillDrawConstants(s, slot_device, slot_device + p.areas.descriptions);
    Drawing drawing(s, cmd, p, target, slot_buffer, offset, constants);
    // Both words count, because Vulkan writes no depth while the depth test is off. Asking for
    // both avoids a full-size copy for records that could not change the depth.
    const bool writes_depth = std::ranges::any_of(p.records, [&](const PacketRecord& r) {
        return in_set(r, 0) && Drawable(s, r) && r.depth_test != 0 && r.depth_write != 0;
    });
    if (writes_depth) {
        drawing.CopyDepth();
    }
    // Only the last kind set may use the half-size layer; sets 0 and 1 are drawn at full size
    // whatever the setting.
    drawing.half_mode = target.kind_set == 2 && s.half;
    drawing.DrawKinds(lists[0]);
    if (lists.size() > 1) {
        // In kind set 1 the copy is taken after kind 10, so kinds 12 and 13 can sample a scene
        // that contains it. If nothing in the second list can be drawn, the copy is saved.
        const bool second = std::ranges::any_of(p.records, [&](const PacketRecord& r) {
            return InList(lists[1], r.kind) && Drawable(s, r);
        });
        if (second) {
            drawing.CopyScene();
        }
        drawing.DrawKinds(lists[1]);
        if (lists.size() > 2) {
            drawing.DrawKinds(lists[2]);
        }
    }
    drawing.Finish();
    drawing.WriteBackDepth();
    // Returns the depth to the layout it was handed over in and makes the writes visible to later
    // tests, fragment shaders and copies. Without a copy the depth is already in that layout.
    if (drawing.copied_depth) {
        ImageBarrier(
            *s.device, cmd, target.depth, DepthWritten,
            ImageUse{HandedDepth, Tests | S::eFragmentShader | S::eCopy,
                     A::eDepthStencilAttachmentRead | A::eShaderSampledRead | A::eTransferRead},
            DepthAspect);
    }
}

void RecordShadows(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                   std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset,
                   std::uint32_t cascade) {
    // Noted before the checks, so the cascade is reported even when nothing is drawn for it.
    PassesDetail::NoteParticleShadows(cascade);
    State& s = TheState();
    if (!CanDraw(s) || HeaderOf(header).shadows == 0 || cascade > 2) {
        return;
    }
    const Packet p = ReadPacket(s, header, slot_host);
    DrawOpaqueKind(s, cmd, p, ShadowKinds + cascade, s.shadow, slot_device, slot_buffer, offset);
}

void RecordSurfaces(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_host,
                    std::uint64_t slot_device, vk::Buffer slot_buffer, vk::DeviceSize offset) {
    State& s = TheState();
    if (!CanDraw(s) || HeaderOf(header).surfaces == 0) {
        return;
    }
    const Packet p = ReadPacket(s, header, slot_host);
    const auto& d = s.device->dispatch;
    // The surfaces set their own area from the render size, whereas the shadows draw with the
    // viewport and scissor their caller left.
    SetWorldArea(cmd, s.render, d);
    DrawOpaqueKind(s, cmd, p, SurfaceKind, s.surface, slot_device, slot_buffer, offset);
}

void RecordSelfTranslucent(vk::CommandBuffer cmd, const Scene::Header& header,
                           std::uint64_t slot_host, std::uint64_t slot_device,
                           vk::Buffer slot_buffer, vk::DeviceSize offset) {
    State& s = TheState();
    // Does not use `CanDraw`: these draws bind the live set and never the depth copy, so they need
    // not wait for its clear. They wait for the images to settle after a resize instead.
    if (s.device == nullptr || !s.ready.load(std::memory_order_acquire) || !s.pool_made ||
        HeaderOf(header).records == 0 || !IsSettled()) {
        return;
    }
    const Packet p = ReadPacket(s, header, slot_host);
    const auto& d = s.device->dispatch;
    const DrawConstants constants =
        FillDrawConstants(s, slot_device, slot_device + p.areas.descriptions);
    std::uint32_t bound = NoKey;
    for (std::uint32_t reference = 1; reference <= 3; ++reference) {
        cmd.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, reference, d);
        for (const PacketRecord& r : p.records) {
            // References 1, 2 and 3 belong to kinds 18, 19 and 20. The pipeline limit keeps the
            // index below within eight entries.
            if (r.kind != 17 + reference || r.pipeline > 3) {
                continue;
            }
            // The depth test is part of the pipeline choice here, not dynamic state. Pipeline 3
            // with the test on gives 2 * 3 + 1 = 7, with it off 6.
            const std::uint32_t index = 2 * r.pipeline + (r.depth_test != 0 ? 1 : 0);
            const Pipeline& pipeline = s.self_translucent[index];
            if (index != bound) {
                bound = index;
                cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
                const std::array<vk::DescriptorSet, 2> sets{Textures::Set(), s.sets[DrawLiveSet]};
                cmd.bindDescriptorSets(vk::PipelineBindPoint::eGraphics, pipeline.layout, 0, sets,
                                       {}, d);
                cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eAllGraphics, 0,
                                  DrawConstantBytes, &constants, d);
            }
            if (r.count != 0) {
                cmd.drawIndirect(slot_buffer,
                                 offset + p.areas.plain + std::uint64_t{r.first} * PlainBytes,
                                 r.count, PlainBytes, d);
            }
            s.recorded.draws.push_back(fmt::format("{}:{}", r.kind, index));
        }
    }
}

} // namespace Orvane::Particles
