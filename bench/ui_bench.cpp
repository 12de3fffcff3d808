// The interface pass's speed goals. Ui::Draw recording 1,000 one-draw runs into one target,
// against recording the same 1,000 indirect draws after one pipeline bind (the goal: at most 4x
// the CPU time); nothing is submitted. And the overlay relay taking an ImGui frame of 30,000
// vertices, against memcpy of its vertex and index bytes (the goal: at most 2x). Run under
// xvfb-run.
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "bench_gpu.h"
#include "graphics/orvane/interface/imgui_relay.h"
#include "graphics/orvane/interface/ui.h"
#include "graphics/orvane/interface/ui_records.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/textures/textures.h"

namespace {

using namespace Orvane;
namespace H = UiCapture::HeaderField;

// Draws and runs are counted by this one number, since each run holds a single draw. It sizes the
// packet, sets the header's counts and is the number of indirect draws in the comparison, so both
// loops stay equal when it changes.
constexpr std::uint32_t Runs = 1000;
// Byte offset in the packet of the one Target record. It is fixed, unlike the offsets SectionsOf
// derives from the room, so the packet must reach past it by at least sizeof(Target).
constexpr std::uint64_t TargetTable = 1'474'400;
constexpr vk::Extent2D TargetSize{64, 36};

struct Gpu : Bench::GpuBase {
    Buffer packet;
    Scene::Header header{};
    UiCapture::Sections sections{};
    // Stays false on every early return of TheGpu, and both benchmarks skip on it.
    bool made = false;
};

// The field is a byte offset into the header, not an index, so four bytes from it on must lie
// inside the header.
void SetWord(Scene::Header& header, std::size_t field, std::uint32_t value) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + field, &value, 4);
}

// A packet of 1,000 runs of one solid triangle each into target 0, as the capture writes them.
Gpu& TheGpu() {
    // The setup runs once, on the first call, and its result is shared by both benchmarks. A
    // failed setup is kept too and not tried again. The object is never deleted, so its destructor
    // does not run at exit.
    static Gpu* gpu = [] {
        auto* made = new Gpu();
        if (!Bench::MakeGpu(*made) || !Textures::Start(made->device, *made->memory) ||
            !Ui::Start(made->device, *made->memory)) {
            return made;
        }
        // The room words are capacities and must be set before SectionsOf, which places the
        // sections by them.
        Scene::Header& header = made->header;
        header.room[UiCapture::RoomWord::Draws] = Runs;
        header.room[UiCapture::RoomWord::Runs] = Runs;
        header.room[UiCapture::RoomWord::Refresh] = 8;
        header.room[UiCapture::RoomWord::Data] = 4096;
        made->sections = UiCapture::SectionsOf(header.room);
        made->packet = made->memory->CreateBuffer(made->sections.end + 256,
                                                  vk::BufferUsageFlagBits::eIndirectBuffer |
                                                      vk::BufferUsageFlagBits::eStorageBuffer,
                                                  Placement::Upload);
        if (made->packet.mapped == nullptr) {
            return made;
        }
        std::uint8_t* bytes = made->packet.mapped;
        std::memset(bytes, 0, made->packet.size);
        const UiCapture::Target target{0x1000, TargetSize.width, TargetSize.height};
        std::memcpy(bytes + TargetTable, &target, sizeof(target));
        const float vertices[3][9] = {{-1, -1, 0, 0, 0, 1, 0, 0, 1},
                                      {1, -1, 0, 0, 0, 1, 0, 0, 1},
                                      {-1, 1, 0, 0, 0, 1, 0, 0, 1}};
        // Three vertices of nine floats make 108 bytes, well inside the 4096 of the data area.
        std::memcpy(bytes + made->sections.data, vertices, sizeof(vertices));
        const std::uint64_t at = made->packet.address + made->sections.data;
        // All draws read the same triangle through its device address. A vertex is 36 bytes: three
        // floats at 0, two at 12 and four at 20, which gives the three attribute addresses.
        for (std::uint32_t d = 0; d < Runs; ++d) {
            UiCapture::UiDraw draw{};
            draw.attributes[0] = {at, 36, 0x6F3AC};
            draw.attributes[1] = {at + 12, 36, 0x5F22C};
            draw.attributes[2] = {at + 20, 36, 0x77FAC};
            std::memcpy(bytes + made->sections.draws + sizeof(draw) * d, &draw, sizeof(draw));
            // Laid out as Vulkan's indirect draw: three vertices, one instance, first vertex 0,
            // and d as the first instance, which tells the draws apart. Command 5 lies 80 bytes
            // into its list.
            const UiCapture::IndirectCommand command{3, 1, 0, d};
            std::memcpy(bytes + made->sections.list_a + 16ull * d, &command, 16);
            std::memcpy(bytes + made->sections.list_b + 16ull * d, &command, 16);
            // Run d covers draw d alone. The blend word is the one BM_IndirectDrawsAfterOneBind
            // looks its pipeline up with; change both together.
            const UiCapture::Run run{0,     0,      0, 0x65000501, 4, 0.0f, 36.0f,
                                     64.0f, -36.0f, d, 1,          0, 0};
            std::memcpy(bytes + made->sections.runs + sizeof(run) * d, &run, sizeof(run));
        }
        // These words count what was written, while the room words above give the space for it.
        SetWord(header, H::Targets, 1);
        SetWord(header, H::Draws, Runs);
        SetWord(header, H::Runs, Runs);
        SetWord(header, H::Display, 0);
        SetWord(header, H::World, 0);
        // The target is made by the first frame's Prepare.
        Bench::Begin(*made);
        Ui::Prepare(made->cmd, header, bytes, 1);
        Bench::SubmitAndWait(*made);
        // A null image here means that Prepare made no target, and there is nothing to draw into.
        made->made = Ui::TargetImage(0) != vk::Image{};
        return made;
    }();
    return *gpu;
}

void BM_UiDrawThousandRuns(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        // Begin and end are timed here and in the comparison alike, so their cost weighs on both.
        // As nothing is submitted, the same command buffer can be recorded again at once.
        Bench::Begin(gpu);
        Ui::Draw(gpu.cmd, gpu.header, gpu.packet.mapped, gpu.packet.address, gpu.packet.buffer, 0,
                 0, Runs, nullptr);
        static_cast<void>(gpu.cmd.end(gpu.device.dispatch));
    }
    state.SetItemsProcessed(state.iterations() * Runs);
}
BENCHMARK(BM_UiDrawThousandRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same rendering, with its barriers, and the same indirect draws after one bind.
void BM_IndirectDrawsAfterOneBind(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no device");
        return;
    }
    const auto& d = gpu.device.dispatch;
    // The pipeline is looked up before the loop, so that only its bind is timed.
    UiCapture::Run run{};
    run.blend = 0x65000501;
    const Pipeline& pipeline = Ui::PipelineFor(run, false);
    const vk::Image image = Ui::TargetImage(0);
    for (auto _ : state) {
        Bench::Begin(gpu);
        Ui::BeginPass(gpu.cmd, 0, {});
        gpu.cmd.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline.pipeline, d);
        // One call per draw, rather than one call with a count of 1,000, keeps the number of
        // recorded draws the same as the runs. The last command is read at byte 16 * 999 = 15,984
        // of list_a.
        for (std::uint64_t i = 0; i < Runs; ++i) {
            gpu.cmd.drawIndirect(gpu.packet.buffer, gpu.sections.list_a + 16 * i, 1, 16, d);
        }
        Ui::EndPass(gpu.cmd);
        static_cast<void>(gpu.cmd.end(d));
    }
    benchmark::DoNotOptimize(image);
    state.SetItemsProcessed(state.iterations() * Runs);
}
BENCHMARK(BM_IndirectDrawsAfterOneBind)->Unit(benchmark::kMicrosecond)->UseRealTime();

// An overlay frame of 30,000 vertices: 10 lists of 3,000 vertices and 4,500 indices, each in 30
// commands of one texture the relay knows.
struct OverlayFrame {
    OverlayFrame() {
        const std::uint8_t white[4] = {255, 255, 255, 255};
        // The texture is uploaded before any frame names it, so the relay knows it by the time of
        // SetDrawData.
        ImguiRelay::UploadTexture(texture, white, 1, 1);
        for (int n = 0; n < 10; ++n) {
            // The buffers are filled by hand and no drawing method is called, so the list needs no
            // shared data.
            auto list = std::make_unique<ImDrawList>(nullptr);
            for (int v = 0; v < 3000; ++v) {
                const float f = static_cast<float>(v);
                list->VtxBuffer.push_back(ImDrawVert{{f, f * 0.5f}, {0.25f, 0.75f}, 0xFF00FF00u});
            }
            for (int i = 0; i < 4500; ++i) {
                // The indices wrap to stay within the list's vertices: index 3000 is vertex 0
                // again, and 4499 is vertex 1499.
                list->IdxBuffer.push_back(static_cast<ImDrawIdx>(i % 3000));
            }
            for (int c = 0; c < 30; ++c) {
                ImDrawCmd command;
                command.TextureId = texture;
                command.ClipRect = {0, 0, 1920, 1080};
                // The commands split the indices without gap or overlap: the last starts at 150 *
                // 29 = 4350 and ends at 4500.
                command.IdxOffset = static_cast<unsigned>(150 * c);
                command.ElemCount = 150;
                list->CmdBuffer.push_back(command);
            }
            pointers.push_back(list.get());
            lists.push_back(std::move(list));
        }
        data.Valid = true;
        // Taken after the last push_back, as growth would move the array. The frame must not be
        // copied either, or data would still point into the first one's vector.
        data.CmdLists = pointers.data();
        data.CmdListsCount = static_cast<int>(pointers.size());
        // The totals must match the loops above: 10 * 3000 and 10 * 4500. The byte counts and the
        // memcpy buffers below repeat the same numbers.
        data.TotalVtxCount = 30000;
        data.TotalIdxCount = 45000;
        data.DisplaySize = {1920, 1080};
        data.FramebufferScale = {1, 1};
    }
    ImTextureID texture = reinterpret_cast<ImTextureID>(0x5000);
    std::vector<std::unique_ptr<ImDrawList>> lists;
    std::vector<ImDrawList*> pointers;
    ImDrawData data;
};

OverlayFrame& TheFrame() {
    static OverlayFrame* frame = new OverlayFrame();
    return *frame;
}

void BM_RelaySetDrawData(benchmark::State& state) {
    OverlayFrame& frame = TheFrame();
    for (auto _ : state) {
        ImguiRelay::SetDrawData(&frame.data);
        benchmark::ClobberMemory();
    }
    // With ImGui's default 20-byte vertex and 16-bit index this is 600,000 + 90,000 bytes per
    // iteration, the same sum as for the memcpy.
    state.SetBytesProcessed(state.iterations() *
                            (30000 * sizeof(ImDrawVert) + 45000 * sizeof(ImDrawIdx)));
}
BENCHMARK(BM_RelaySetDrawData)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfTheFramesBytes(benchmark::State& state) {
    OverlayFrame& frame = TheFrame();
    // Allocated outside the loop, so that only copying is timed. The sizes must cover all lists,
    // as the copies below do not check them.
    std::vector<std::uint8_t> vertices(30000 * sizeof(ImDrawVert));
    std::vector<std::uint8_t> indices(45000 * sizeof(ImDrawIdx));
    for (auto _ : state) {
        // Running byte offsets that pack the lists end to end; with 20-byte vertices the second
        // list starts at 60,000.
        std::size_t v = 0;
        std::size_t i = 0;
        for (const ImDrawList* list : frame.pointers) {
            const auto vertex_bytes = static_cast<std::size_t>(list->VtxBuffer.size_in_bytes());
            const auto index_bytes = static_cast<std::size_t>(list->IdxBuffer.size_in_bytes());
            std::memcpy(vertices.data() + v, list->VtxBuffer.Data, vertex_bytes);
            std::memcpy(indices.data() + i, list->IdxBuffer.Data, index_bytes);
            v += vertex_bytes;
            i += index_bytes;
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() *
                            (30000 * sizeof(ImDrawVert) + 45000 * sizeof(ImDrawIdx)));
}
BENCHMARK(BM_MemcpyOfTheFramesBytes)->Unit(benchmark::kMicrosecond);

} // namespace
