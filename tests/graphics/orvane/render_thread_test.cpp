// The render thread as the program runs it: started once, brought up on the game window with
// the validation layer on, then fed scene packets the way the capture writes them: a background
// colour and a cached mesh in draw list 6. The picture that reaches the screen is compared with
// the one the packets describe.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include "common/path_util.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/flip_pool.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/contours.h"
#include "graphics/orvane/passes/fog.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/velocity.h"
#include "graphics/orvane/passes/world.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/renderer.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/ui/frame_stats.h"
#include "graphics/orvane/upscalers/upscaler.h"
#include "graphics/orvane/window.h"
#include "input/controller.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_window.h"
#include "support/game_mesh.h"
#include "support/logged_test.h"
#include "support/own_process.h"
#include "support/xvfb_screen.h"

namespace {

using namespace Orvane;

template <typename T>
void PutAt(std::uint64_t host, std::uint64_t offset, T value) {
    std::memcpy(reinterpret_cast<void*>(host + offset), &value, sizeof(T));
}

std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

int Unorm(float c) {
    return static_cast<int>(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f));
}

// What the window shows of a scene colour: the composite's tone curve at exposure 1, then the
// packets' plain grade (full saturation, straight curves through seven knots), sRGB-coded.
::Test::Rgb Shown(std::array<float, 3> scene) {
    std::array<float, 3> c{};
    for (int k = 0; k < 3; ++k) {
        const float x = std::max(scene[k], 0.0f);
        c[k] = (x * (0.22f * x + 0.03f) + 0.002f) / (x * (0.22f * x + 0.3f) + 0.06f) * 2.306f -
               0.07687f;
    }
    const float y = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
    const float cb = -0.16874f * c[0] - 0.33126f * c[1] + 0.5f * c[2];
    const float cr = 0.5f * c[0] - 0.41869f * c[1] - 0.08131f * c[2];
    const std::array<float, 3> rgb{std::clamp(y + 1.402f * cr, 0.0f, 1.0f),
                                   std::clamp(y - 0.34414f * cb - 0.71414f * cr, 0.0f, 1.0f),
                                   std::clamp(y + 1.772f * cb, 0.0f, 1.0f)};
    const auto curve = [](float v) {
        const auto knot = [](int i) { return static_cast<float>(std::clamp(i, 0, 6)) / 6.0f; };
        const int i = std::min(static_cast<int>(6.0f * v), 5);
        const float f = 6.0f * v - static_cast<float>(i);
        const float a = knot(i - 1), b = knot(i), cc = knot(i + 1), d = knot(i + 2);
        return b + f * (0.5f * (cc - a) + f * ((a - 2.5f * b + 2.0f * cc - 0.5f * d) +
                                               f * (1.5f * (b - cc) + 0.5f * (d - a))));
    };
    const auto encode = [](float v) {
        v = std::clamp(v, 0.0f, 1.0f);
        return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    };
    return {Unorm(encode(std::max(curve(rgb[0]), 0.0f))),
            Unorm(encode(std::max(curve(rgb[1]), 0.0f))),
            Unorm(encode(std::max(curve(rgb[2]), 0.0f)))};
}

// The render thread never stops, as in the program: the process ends the way the program does,
// with quick_exit, once every test ran and reported.
class QuickExitAtTheEnd : public testing::Environment {
public:
    void TearDown() override {
        std::fflush(stdout);
        std::quick_exit(testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
    }
};
const testing::Environment* const quick_exit_at_the_end =
    testing::AddGlobalTestEnvironment(new QuickExitAtTheEnd);

// A rectangle over the middle half of the picture, in both windings: one of them faces us.
::Test::GameMesh Rectangle() {
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    mesh.SetPositions(
        {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}});
    mesh.SetIndices({0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2});
    return mesh;
}

// Level 0 of the world's depth levels, copied out on the render thread (with its device and
// memory) once the GPU finished the frame just submitted; empty when the copy failed.
std::vector<float> ReadDepthLevel0(const Device& device, Memory& memory) {
    const WorldDetail::Images images = WorldDetail::TheImages();
    const vk::Extent2D extent = images.depth_levels;
    const std::uint64_t bytes = std::uint64_t{extent.width} * extent.height * 4;
    const auto& d = device.dispatch;
    if (!images.levels || bytes == 0 || device.queue.waitIdle(d) != vk::Result::eSuccess) {
        return {};
    }
    Buffer staging =
        memory.CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
    const auto pool = device.device.createCommandPool({{}, device.queue_family}, nullptr, d);
    if (staging.mapped == nullptr || pool.result != vk::Result::eSuccess) {
        memory.Destroy(staging);
        return {};
    }
    std::vector<float> texels;
    vk::CommandBuffer cmd;
    const vk::CommandBufferAllocateInfo allocate{pool.value, vk::CommandBufferLevel::ePrimary, 1};
    if (device.device.allocateCommandBuffers(&allocate, &cmd, d) == vk::Result::eSuccess &&
        cmd.begin(vk::CommandBufferBeginInfo{vk::CommandBufferUsageFlagBits::eOneTimeSubmit}, d) ==
            vk::Result::eSuccess) {
        const vk::MemoryBarrier2 writes{
            vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eMemoryWrite,
            vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead};
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, writes, {}, {}}, d);
        const vk::BufferImageCopy region{0,         0,
                                         0,         {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                         {0, 0, 0}, {extent.width, extent.height, 1}};
        cmd.copyImageToBuffer(images.levels, vk::ImageLayout::eGeneral, staging.buffer, region, d);
        const vk::CommandBufferSubmitInfo commands{cmd};
        const vk::SubmitInfo2 submit{{}, {}, commands, {}};
        if (cmd.end(d) == vk::Result::eSuccess &&
            device.queue.submit2(1, &submit, {}, d) == vk::Result::eSuccess &&
            device.queue.waitIdle(d) == vk::Result::eSuccess) {
            texels.resize(bytes / 4);
            std::memcpy(texels.data(), staging.mapped, bytes);
        }
    }
    device.device.destroyCommandPool(pool.value, nullptr, d);
    memory.Destroy(staging);
    return texels;
}

// The render thread is started once per process and presents into the first test's window until
// the process ends: each test runs in a process of its own.
class RenderThreadTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // The window covers the 1920 x 1080 screen at 0, 0: screen pixels are picture pixels.
        Settings::Change([](Settings::Values& v) {
            v.width = 1920;
            v.height = 1080;
        });
        Frontend::WindowHooks hooks;
        hooks.open_window = [] { return Window::Open(); };
        Frontend::SetWindowHooks(hooks);
        window = std::make_unique<Frontend::WindowSDL>(&slots);
        Catcher::On = true;
    }

    void TearDown() override {
        // The render thread presents into the window until the process ends.
        static_cast<void>(window.release());
        LoggedTest::TearDown();
    }

    // Runs the main loop once (the render thread shows the window through it).
    void Pump() {
        Frontend::PushUserEvent(0x80FE);
        window->WaitEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }

    // Waits that span 600 drawn frames pass a longer limit: on the software driver, with other
    // tests sharing the cores, that many frames can take minutes.
    bool PumpUntil(const std::function<bool()>& done,
                   std::chrono::seconds limit = std::chrono::seconds{90}) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            Pump();
        }
        return true;
    }

    // Writes one packet as the capture would, when a slot is free; a picture size other than
    // 0 x 0 goes into the render-target table as the game's picture.
    bool Feed(const ::Test::GameMesh& mesh, std::uint32_t missing = 0,
              std::array<std::uint32_t, 2> picture = {}) {
        const std::uint64_t host = SceneRing::TakeSlotForWriting(true);
        if (host == 0) {
            return false;
        }
        Scene::Header header{};
        header.frame = ++frame;
        SceneRing::WritingRoom(header.room);
        header.missing_total = missing;
        const float background[3] = {0.2f, 0.4f, 0.6f};
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + 500, background, 12);
        ListPicture(host, header, picture[0] != 0 ? picture : default_picture);
        if (const Meshes::MeshRecord* record = Meshes::Find(mesh.Pointer())) {
            const std::uint64_t draws = Scene::FixedBytes;
            // The identity in both matrices, so the mesh's own positions are clip space.
            PutDraw(host, 0, *record, {1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f});
            const std::uint64_t commands =
                (draws + std::uint64_t{header.room[0]} * 224 + 63) & ~63ull;
            const SceneRing::DrawIndexedCommand command{record->index_count, 1, record->first_index,
                                                        0, 0};
            PutAt(host, commands, command);
            HostCommands(header)[0] = command;
            header.world_draws = 1;
            header.world_list_lengths[6] = 1;
            with_mesh = true;
        }
        if (adjust) {
            adjust(header);
        }
        if (adjust_slot) {
            adjust_slot(host);
        }
        std::memcpy(reinterpret_cast<void*>(host), &header, sizeof(header));
        SceneRing::Publish(header.frame, false);
        last_host = host;
        return true;
    }

    // The game's picture as the interface capture lists it: its third target, into which the
    // world is drawn and which the game shows (1920 x 1080 unless the packet names a size).
    static void ListPicture(std::uint64_t host, Scene::Header& header,
                            std::array<std::uint32_t, 2> picture) {
        if (picture[0] == 0) {
            picture = {1920, 1080};
        }
        auto* const fields = reinterpret_cast<std::uint8_t*>(&header);
        const std::uint32_t entries = 3;
        const std::uint32_t index = 2;
        std::memcpy(fields + 892, &entries, 4);
        std::memcpy(fields + 900, &index, 4);
        std::memcpy(fields + 904, &index, 4);
        // A plain grade: straight curves, full saturation, no bloom, so that the composite
        // shows the world's colours in order of their brightness.
        std::array<float, 60> grade{};
        grade[2] = 1.0f;
        grade[3] = 0.18f;
        for (int channel = 0; channel < 3; ++channel) {
            for (int j = 0; j < 7; ++j) {
                grade[4 + 8 * channel + j] = static_cast<float>(j) / 6.0f;
            }
        }
        const float rest[] = {1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0,
                              1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 1};
        std::copy(std::begin(rest), std::end(rest), grade.begin() + 28);
        grade[57] = 1.0f;
        PutAt(host, LookDetail::GradeRecord, grade);
        for (std::uint64_t entry = 0; entry < entries; ++entry) {
            PutAt(host, 1'474'400 + 16 * entry, std::uint64_t{0x1000 * (entry + 1)});
            PutAt(host, 1'474'400 + 16 * entry + 8,
                  entry == index ? picture : std::array<std::uint32_t, 2>{64, 64});
        }
    }

    // The capture keeps the slot's draw commands on the host as well, where the merged draws
    // read them.
    static std::vector<SceneRing::DrawIndexedCommand>& HostCommands(const Scene::Header& header) {
        auto& commands = SceneRing::SlotLists(SceneRing::WritingSlot()).draws;
        commands.resize(2ull * header.room[0]);
        return commands;
    }

    // Draw record `index`: the record's mesh scaled by `place[0]`, moved to (place[1],
    // place[2]) in clip space and `nearer` toward the eye, in the colour of its first
    // parameters.
    static void PutDraw(std::uint64_t host, std::uint32_t index, const Meshes::MeshRecord& record,
                        std::array<float, 3> place, std::array<float, 4> colour,
                        float nearer = 0.0f) {
        const std::uint64_t draw = Scene::FixedBytes + 224ull * index;
        const std::array<float, 16> matrix{place[0], 0, 0, 0, 0,        place[0], 0,      0,
                                           0,        0, 1, 0, place[1], place[2], nearer, 1};
        PutAt(host, draw, matrix);
        PutAt(host, draw + 64, matrix);
        PutAt(host, draw + 128, colour);
        PutAt(host, draw + 144, std::array<float, 4>{0, 0, 1, 1});
        PutAt<std::uint64_t>(host, draw + 160, record.vertices);
        PutAt<std::uint32_t>(host, draw + 168, record.stride);
        PutAt<std::uint32_t>(host, draw + 172, record.position);
        // No texture coordinates, texture, skin, palette, decal, normals or colours.
        std::array<std::uint8_t, 224 - 176> none{};
        PutAt(host, draw + 176, none);
    }

    // The draw commands of the 14 lists, back to back in list order; each entry is {list, draw
    // record} and draws the whole mesh.
    static void PutLists(std::uint64_t host, Scene::Header& header,
                         const Meshes::MeshRecord& record,
                         std::vector<std::pair<std::uint32_t, std::uint32_t>> draws) {
        std::stable_sort(draws.begin(), draws.end());
        std::uint64_t at = (Scene::FixedBytes + std::uint64_t{header.room[0]} * 224 + 63) & ~63ull;
        auto& host_commands = HostCommands(header);
        std::size_t n = 0;
        for (const auto& [list, index] : draws) {
            const SceneRing::DrawIndexedCommand command{record.index_count, 1, record.first_index,
                                                        0, index};
            PutAt(host, at, command);
            host_commands.at(n++) = command;
            at += sizeof(SceneRing::DrawIndexedCommand);
            ++header.world_list_lengths[list];
            header.world_draws = std::max(header.world_draws, index + 1);
        }
    }

    // Publishes a packet the caller fills; false while no slot is free.
    bool FeedWith(const std::function<void(std::uint64_t host, Scene::Header& header)>& fill) {
        const std::uint64_t host = SceneRing::TakeSlotForWriting(true);
        if (host == 0) {
            return false;
        }
        Scene::Header header{};
        header.frame = ++frame;
        SceneRing::WritingRoom(header.room);
        const float background[3] = {0.2f, 0.4f, 0.6f};
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + 500, background, 12);
        ListPicture(host, header, default_picture);
        fill(host, header);
        std::memcpy(reinterpret_cast<void*>(host), &header, sizeof(header));
        SceneRing::Publish(header.frame, false);
        last_host = host;
        return true;
    }

    // Starts the renderer and waits until the rectangle is uploaded; its record, or null.
    const Meshes::MeshRecord* StartWithRectangle() {
        Renderer::Start();
        if (!PumpUntil([] { return Renderer::Running(); })) {
            return nullptr;
        }
        Meshes::OnBuilt(rectangle_model.Pointer());
        PumpUntil([&] {
            Feed(rectangle);
            return Meshes::Find(rectangle.Pointer()) != nullptr;
        });
        return Meshes::Find(rectangle.Pointer());
    }

    // Publishes one packet and waits until the render thread recorded it (packets published
    // before it are recorded first or dropped).
    bool DrawOne(const std::function<void(std::uint64_t host, Scene::Header& header)>& fill) {
        return PumpUntil([&] { return FeedWith(fill); }) &&
               PumpUntil([&] { return RendererDetail::LastRecordedFrame() >= frame; });
    }

    // Publishes one packet and waits until the render thread drew ('D') or skipped ('S') it.
    char FeedOne(const ::Test::GameMesh& mesh, std::uint32_t missing) {
        const std::uint64_t drawn = Renderer::FramesDrawn();
        const std::uint64_t skipped = Renderer::FramesSkipped();
        if (!PumpUntil([&] { return Feed(mesh, missing); })) {
            return '?';
        }
        if (!PumpUntil([&] {
                return Renderer::FramesDrawn() != drawn || Renderer::FramesSkipped() != skipped;
            })) {
            return '?';
        }
        return Renderer::FramesDrawn() != drawn ? 'D' : 'S';
    }

    Input::GameControllers slots;
    std::unique_ptr<Frontend::WindowSDL> window;
    std::uint64_t frame = 0;
    bool with_mesh = false;
    // The slot memory of the packet published last.
    std::uint64_t last_host = 0;
    ::Test::GameMesh rectangle = Rectangle();
    ::Test::GameModel rectangle_model{{&rectangle}};
    // Changes each fed header before it is published.
    std::function<void(Scene::Header&)> adjust;
    // Changes the slot's bytes after the draws are written.
    std::function<void(std::uint64_t host)> adjust_slot;
    // The picture size of packets that name none; tests of hundreds of frames draw small ones,
    // which the software driver draws many times faster than 1920 x 1080.
    std::array<std::uint32_t, 2> default_picture{};
};

TEST_F(RenderThreadTest, PacketsBecomeTheBackgroundAndTheMeshInTheShadersColour) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Renderer::Start();
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    EXPECT_TRUE(LoggedContains("Orvane scene ring: 5 slots of 16 MB"));

    // A rectangle over the middle half of the picture, in both windings: one of them faces us.
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    mesh.SetPositions(
        {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}});
    mesh.SetIndices({0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2});
    ::Test::GameModel model{{&mesh}};
    Meshes::OnBuilt(model.Pointer());

    std::uint64_t drawn_with_mesh = 0;
    ASSERT_TRUE(PumpUntil([&] {
        if (Feed(mesh) && with_mesh) {
            ++drawn_with_mesh;
        }
        return drawn_with_mesh >= 10;
    })) << Logged();
    // Let the last packets reach the screen.
    for (int i = 0; i < 20; ++i) {
        Pump();
    }
    EXPECT_TRUE(LoggedContains("Orvane: first frame drawn "));
    // Half a second of frames gives the overlay its first statistics.
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return FrameStats::Read().renderer_on;
    }));
    EXPECT_GT(FrameStats::Read().render_thread, 0.0);
    EXPECT_GT(FrameStats::Read().gpu_time, 0.0) << "the software driver has timestamps";
    EXPECT_TRUE(
        LoggedContains("Orvane: the scene is drawn at 1920x1080 for a picture of 1920x1080"));

    ::Test::Screen screen;
    ASSERT_TRUE(screen.Read());
    // The window shows the game's picture target, into which the world was composited through
    // the packet's plain grade.
    const ::Test::Rgb background = Shown({0.2f, 0.4f, 0.6f});
    const ::Test::Rgb clay = Shown({0.75f, 0.5f, 0.25f});
    // Away from the rectangle's edges at x 480 and 1440, y 270 and 810.
    for (const auto& [x, y] : {std::pair{100u, 100u}, std::pair{1800u, 1000u},
                               std::pair{960u, 100u}, std::pair{300u, 540u}}) {
        const ::Test::Rgb at = screen.At(x, y);
        EXPECT_TRUE(::Test::Near(at, background))
            << x << "," << y << ": " << at.r << " " << at.g << " " << at.b;
    }
    for (const auto& [x, y] :
         {std::pair{960u, 540u}, std::pair{500u, 290u}, std::pair{1420u, 790u}}) {
        const ::Test::Rgb at = screen.At(x, y);
        EXPECT_TRUE(::Test::Near(at, clay))
            << x << "," << y << ": " << at.r << " " << at.g << " " << at.b;
    }
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();

    // The catcher is on: its watch started with the render thread, which filled the history
    // with sent frames, and the pass times gave sent frames their GPU times.
    EXPECT_TRUE(LoggedContains("Orvane catcher: the watch looks every 50 ms at a frame the GPU "
                               "has had for 100 ms, and logs one it has had for 250 ms"));
    const auto history = Catcher::History(256);
    ASSERT_GE(history.size(), 2u);
    bool timed = false;
    for (const Catcher::FrameRecord& record : history) {
        timed = timed || (record.sent == 1 && record.gpu_times_known == 1 && record.gpu_ms[0] > 0);
    }
    EXPECT_TRUE(timed);
    EXPECT_GT(history.back().renderer_frame, 0u);
    EXPECT_FALSE(Catcher::EventLines().empty()) << "the world began to be drawn";
}

// Off, the catcher starts no watch, keeps no history and writes no line of its own, while the
// pass trace that was asked for still runs.
TEST_F(RenderThreadTest, WithTheCatcherOffAnAskedForTraceStillRunsAndTheCatcherIsSilent) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Catcher::On = false;
    DeviceLost::TurnOnTrace("asked for");
    default_picture = {64, 36};
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return DeviceLost::FrameNumber() >= 10;
    })) << Logged();
    EXPECT_TRUE(LoggedContains("Orvane: the GPU trace is on (asked for): the GPU writes each pass "
                               "it begins"))
        << Logged();
    std::array<std::uint32_t, 32> words{};
    EXPECT_TRUE(DeviceLost::ReadTrace(words));
    EXPECT_EQ(LoggedCount("Orvane catcher: "), 0u) << Logged();
    EXPECT_EQ(Catcher::HistoryCount(), 0u);
    EXPECT_TRUE(Catcher::EventLines().empty());
}

// The trace splits the forward rendering and the presentation's rendering around its marks: the
// GPU writes those passes too, and the picture is the one drawn without the trace.
TEST_F(RenderThreadTest, WithTheTraceOnThePassesInsideRenderingsReachTheGpuAndThePictureStays) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Catcher::On = false;
    DeviceLost::TurnOnTrace("asked for");
    default_picture = {64, 36};
    ASSERT_NE(StartWithRectangle(), nullptr) << Logged();
    int fed = 0;
    ASSERT_TRUE(PumpUntil([&] { return (fed += Feed(rectangle) ? 1 : 0) >= 10; })) << Logged();
    // The last packets reach the screen.
    for (int i = 0; i < 20; ++i) {
        Pump();
    }
    std::array<std::uint32_t, 32> words{};
    ASSERT_TRUE(DeviceLost::ReadTrace(words));
    // Marks inside the forward rendering, before its lists and its contours, and inside the
    // presentation's.
    for (const std::uint32_t pass : {15u, 17u, 31u}) {
        EXPECT_NE(words[pass], 0u) << DeviceLost::PassName(pass);
    }
    ::Test::Screen screen;
    ASSERT_TRUE(screen.Read());
    for (const auto& [x, y] : {std::pair{100u, 100u}, std::pair{1800u, 1000u}}) {
        EXPECT_TRUE(::Test::Near(screen.At(x, y), Shown({0.2f, 0.4f, 0.6f}))) << x << "," << y;
    }
    for (const auto& [x, y] : {std::pair{960u, 540u}, std::pair{600u, 350u}}) {
        EXPECT_TRUE(::Test::Near(screen.At(x, y), Shown({0.75f, 0.5f, 0.25f}))) << x << "," << y;
    }

    // A packet with a sky adds the mark before the sky's draw.
    EXPECT_EQ(words[16], 0u);
    adjust = [](Scene::Header& header) {
        PutAt(reinterpret_cast<std::uint64_t>(&header), 496, 1u);
    };
    ASSERT_TRUE(PumpUntil([&] {
        Feed(rectangle);
        return DeviceLost::ReadTrace(words) && words[16] != 0;
    })) << Logged();
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

// A world frame with a sky marks each pass it records under that pass's own number, in the
// order it records them.
TEST_F(RenderThreadTest, AWorldFrameMarksEveryPassItRecordsWithThatPasssNumber) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Catcher::On = false;
    DeviceLost::TurnOnTrace("asked for");
    default_picture = {64, 36};
    adjust = [](Scene::Header& header) {
        PutAt(reinterpret_cast<std::uint64_t>(&header), 496, 1u);
    };
    ASSERT_NE(StartWithRectangle(), nullptr) << Logged();
    std::mutex mutex;
    std::vector<std::uint8_t> passes;
    bool asked = false;
    ASSERT_TRUE(PumpUntil([&] {
        Feed(rectangle);
        const std::scoped_lock lock{mutex};
        if (passes.size() > 1 && passes[1] == 1) {
            return true;
        }
        if (!asked) {
            asked = true;
            // On the render thread, before the next frame reuses nothing of this one's record.
            RendererDetail::AfterNextDrawnFrame([&](const Device&, Memory&) {
                const std::scoped_lock inner{mutex};
                passes = DeviceLostDetail::Passes(DeviceLost::FrameNumber());
                asked = false;
            });
        }
        return false;
    })) << Logged();
    RendererDetail::AfterNextDrawnFrame(nullptr);
    const std::scoped_lock lock{mutex};
    std::vector<std::uint32_t> numbers(passes.begin(), passes.end());
    // The rectangle has no particles: the simulation, which marks the mesh sampling, is not run.
    std::vector<std::uint32_t> expected{0, 1, 2, 3};
    for (std::uint32_t pass = 4; pass <= 29; ++pass) {
        if (pass != 5) {
            expected.push_back(pass);
        }
    }
    expected.push_back(31);
    std::string names;
    for (const std::uint32_t pass : numbers) {
        names += std::string{DeviceLost::PassName(pass)} + ", ";
    }
    EXPECT_EQ(numbers, expected) << names;
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

// The software driver never loses its device: the render thread's own submit and present are
// made to answer that it is lost, once each, after doing their work.
PFN_vkQueueSubmit2 g_real_submit = nullptr;
PFN_vkQueuePresentKHR g_real_present = nullptr;
std::atomic<int> g_submits{0};
std::atomic<int> g_presents{0};

VKAPI_ATTR VkResult VKAPI_CALL LostSubmit(VkQueue queue, uint32_t count, const VkSubmitInfo2* info,
                                          VkFence fence) {
    const int n = g_submits.fetch_add(1);
    if (n == 0) {
        static_cast<void>(g_real_submit(queue, count, info, fence));
        return VK_ERROR_DEVICE_LOST;
    }
    // The recovery's submit: the fence is already the real submit's.
    return n == 1 ? VK_SUCCESS : g_real_submit(queue, count, info, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL LostPresent(VkQueue queue, const VkPresentInfoKHR* info) {
    const VkResult result = g_real_present(queue, info);
    return g_presents.fetch_add(1) == 0 ? VK_ERROR_DEVICE_LOST : result;
}

TEST_F(RenderThreadTest, ALostDeviceOnTheFramePathIsReportedOnce) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    std::atomic<bool> patched{false};
    RendererDetail::AfterNextDrawnFrame([&](const Device& device, Memory&) {
        // On the render thread, between its frames.
        auto& dispatch = const_cast<Device&>(device).dispatch;
        g_real_submit = dispatch.vkQueueSubmit2;
        g_real_present = dispatch.vkQueuePresentKHR;
        dispatch.vkQueueSubmit2 = &LostSubmit;
        dispatch.vkQueuePresentKHR = &LostPresent;
        patched = true;
    });
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return patched.load() && g_presents.load() >= 3;
    })) << Logged();
    EXPECT_EQ(LoggedCount("Orvane: the device is lost"), 1u) << Logged();
    EXPECT_EQ(LoggedCount("reported it, "), 1u);
    EXPECT_TRUE(LoggedContains("Orvane: the frame's submit reported it, "));
    EXPECT_TRUE(LoggedContains("Orvane: no checkpoints on this GPU"));
    EXPECT_TRUE(LoggedContains("Orvane: no fault information on this GPU"));
    EXPECT_TRUE(DeviceLost::LastRunLostDevice(logs / "log.txt"));
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, PacketsLackingRoomAreSkippedAndSlotsGrowOnceMemoryAllows) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    default_picture = {320, 180};
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();

    // Items that found no room: five packets in a row are left out, the sixth is drawn.
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return Renderer::FramesDrawn() >= 1;
    }));
    std::string outcomes;
    for (int i = 0; i < 14; ++i) {
        outcomes += FeedOne(mesh, 1);
    }
    // Packets published before may still be drawn first.
    EXPECT_NE(outcomes.find("DSSSSSD"), std::string::npos) << outcomes;
    EXPECT_EQ(outcomes.find("SSSSSS"), std::string::npos) << outcomes;

    // Frames want more materials than any slot holds, and no memory is left for a bigger slot:
    // the ring is capped at its smallest slot and every packet is drawn.
    RendererDetail::SetFailSlotBuffers(true);
    Scene::Room missed;
    missed[2] = 10000;
    SceneRing::WantMore(Scene::StartRoom(), Scene::Room{}, missed);
    EXPECT_EQ(FeedOne(mesh, 10000), 'D');
    EXPECT_TRUE(LoggedContains("Orvane scene ring: no memory for a slot of 18 MB with room for "
                               "16384 materials; every frame takes the least room of the slots "
                               "until there is"))
        << Logged();
    EXPECT_EQ(FeedOne(mesh, 10000), 'D');
    Scene::Room limit;
    ASSERT_TRUE(PumpUntil([] { return SceneRing::TakeSlotForWriting(true) != 0; }));
    SceneRing::WritingRoom(limit);
    SceneRing::Publish(++frame, true);
    EXPECT_EQ(limit[2], 4096u) << "capped at the smallest slot";
    std::string capped;
    for (int i = 0; i < 12; ++i) {
        capped += FeedOne(mesh, 10000);
    }
    EXPECT_EQ(capped, std::string(12, 'D')) << "nothing left out while capped";

    // Memory again: growth is tried again 600 frames after the failure and every slot grows.
    RendererDetail::SetFailSlotBuffers(false);
    const std::uint64_t drawn_before = Renderer::FramesDrawn();
    ASSERT_TRUE(PumpUntil(
        [&] {
            Feed(mesh);
            return LoggedContains("Orvane scene ring: every slot has the room the frames want");
        },
        std::chrono::seconds{600}))
        << Logged();
    EXPECT_GE(Renderer::FramesDrawn(), drawn_before + 580);
    EXPECT_TRUE(LoggedContains("grew to 18 MB, with room for 16384 materials"));
    for (std::uint32_t slot = 0; slot < SceneRing::SlotCount; ++slot) {
        EXPECT_EQ(SceneRing::SlotRoom(slot)[2], 16384u) << slot;
    }
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, TheScenesImagesFollowTheGamesPictureAndFallBackTo1080p) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh, 0, {1280, 720});
        return LoggedContains("Orvane: the scene is drawn at 1280x720 for a picture of 1280x720");
    }));
    // A size no image can have: refused, 1920 x 1080 instead, and not asked for again.
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh, 0, {70000, 70000});
        return LoggedContains("Orvane: the scene is drawn at 1920x1080");
    }));
    EXPECT_TRUE(LoggedContains("Orvane: no room for the scene's images at 70000x70000"));
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(FeedOne(mesh, 0), 'D');
    }
    for (int i = 0; i < 10; ++i) {
        Feed(mesh, 0, {70000, 70000});
        Pump();
    }
    EXPECT_EQ(CountOf(Logged(), "no room for the scene's images"), 1u);
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, ANewWindowSizeRebuildsTheSwapchain) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return Renderer::FramesDrawn() >= 2;
    }));
    EXPECT_TRUE(LoggedContains("Orvane: swapchain 1920x1080"));
    SDL_SetWindowSize(window->GetSDLWindow(), 1280, 720);
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return LoggedContains("Orvane: swapchain 1280x720");
    })) << Logged();
    const std::uint64_t drawn = Renderer::FramesDrawn();
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return Renderer::FramesDrawn() >= drawn + 3;
    }));
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, AReportEvery600FramesAndWithDebugFilesASnapshotOfThePicture) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    default_picture = {320, 180};
    SetOverlayDebugFiles(true);
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    mesh.SetPositions(
        {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}});
    mesh.SetIndices({0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2});
    ::Test::GameModel model{{&mesh}};
    Meshes::OnBuilt(model.Pointer());
    const auto snapshot = Common::FS::GetUserPath(Common::FS::PathType::LogDir) / "pt_frame.png";
    std::filesystem::remove(snapshot);
    ASSERT_TRUE(PumpUntil(
        [&] {
            Feed(mesh);
            return std::filesystem::exists(snapshot) && std::filesystem::file_size(snapshot) > 0;
        },
        std::chrono::seconds{600}))
        << Logged();
    EXPECT_TRUE(LoggedContains(" drawn in "));
    EXPECT_TRUE(LoggedContains("Orvane pacing: game frames median"));
    EXPECT_TRUE(LoggedContains("Orvane pacing: presents median"));
    EXPECT_TRUE(LoggedContains("Orvane memory: device-local"));
    EXPECT_TRUE(LoggedContains("Orvane scene: per frame "));
    EXPECT_TRUE(LoggedContains("Orvane deformers: per frame "));
    // The pass times of the frames since the start: the whole frame, then each of the 61
    // sections by name, shortest never above mean nor mean above longest.
    {
        const std::string log = Logged();
        const std::size_t at = log.find("Orvane passes: ");
        ASSERT_NE(at, std::string::npos) << log;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        unsigned frames = 0;
        double mean = 0, shortest = 0, longest = 0;
        ASSERT_EQ(std::sscanf(line.c_str(),
                              "Orvane passes: %u frames, ms mean/shortest/longest: total "
                              "%lf/%lf/%lf",
                              &frames, &mean, &shortest, &longest),
                  4)
            << line;
        EXPECT_GT(frames, 0u);
        EXPECT_LE(frames, 600u);
        EXPECT_GT(longest, 0.0);
        EXPECT_LE(shortest, mean);
        EXPECT_LE(mean, longest);
        EXPECT_EQ(std::count(line.begin(), line.end(), '/'), 2 * 62 + 2) << line;
        EXPECT_NE(line.find(", uploads "), std::string::npos) << line;
        EXPECT_NE(line.find(", present "), std::string::npos) << line;
    }
    // The frame after a report describes its light.
    EXPECT_TRUE(LoggedContains("Orvane light: toward the light (0.000 0.000 0.000); the game's "
                               "key light colour ("));
    ASSERT_TRUE(with_mesh);

    // The file is written by its own thread: read it once it decodes whole.
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
        pixels = stbi_load(snapshot.string().c_str(), &width, &height, &channels, 4);
        return pixels != nullptr;
    }));
    ASSERT_EQ(width, 1920);
    ASSERT_EQ(height, 1080);
    const auto at = [&](int x, int y) {
        const stbi_uc* p = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
        return ::Test::Rgb{p[0], p[1], p[2]};
    };
    // The picture as composited through the packet's plain grade.
    EXPECT_TRUE(::Test::Near(at(100, 100), Shown({0.2f, 0.4f, 0.6f})));
    EXPECT_TRUE(::Test::Near(at(960, 540), Shown({0.75f, 0.5f, 0.25f})));
    EXPECT_EQ(pixels[3], 255);
    stbi_image_free(pixels);
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, SettingsChangedWhileRunningAreTakenBeforeTheNextFrame) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return Renderer::FramesDrawn() >= 2;
    }));
    // The swapchain's own line: the catcher's report lists every present mode.
    const auto swapchain_fifo = [&] {
        std::istringstream in(Logged());
        for (std::string line; std::getline(in, line);) {
            if (line.find("Orvane: swapchain ") != std::string::npos &&
                line.find(" images, Fifo, ") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(swapchain_fifo());
    Settings::Change([](Settings::Values& v) {
        v.vsync = Settings::VSync::Double;
        v.anisotropic_filtering = 8;
    });
    Renderer::MarkSettingsPending();
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return LoggedContains("Orvane: the renderer took the graphics settings") &&
               swapchain_fifo();
    })) << Logged();
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, WithFrameGenerationEachFrameInterpolatesAndPresentsTwoPictures) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Settings::Change([](Settings::Values& v) {
        v.frame_generation = true;
        v.frame_generation_version = Settings::FrameGenerationVersion::Fsr_3_1_6;
        v.vsync = Settings::VSync::Off;
    });
    // A camera of near plane 0.1, far plane 1 and a right angle of view, as the packet's
    // projection terms carry it.
    // The camera stands still, and on the upscaler's own clock the game frames come 16 ms
    // apart however slowly the software driver draws, so no frame resets the interpolation.
    adjust_slot = [](std::uint64_t host) {
        const std::array<float, 4> terms{1.0f, 1.0f, -4.5f, 5.5f};
        const std::array<float, 16> still{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::memcpy(reinterpret_cast<void*>(host + 12'352), still.data(), sizeof(still));
        std::memcpy(reinterpret_cast<void*>(host + 12'416), terms.data(), sizeof(terms));
    };
    static std::atomic<std::int64_t> game_clock{1'000'000'000};
    UpscalerDetail::UseClock([] { return game_clock.fetch_add(16'000'000); });
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    // A small picture keeps the software driver's optical flow quick.
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh, 0, {256, 144});
        return Renderer::FramesDrawn() >= 12 &&
               LoggedContains("Orvane frame generation: FSR 3.1.6 256x144 -> 256x144, made in ");
    })) << Logged();
    const RendererDetail::PresentCounts before = RendererDetail::Presents();
    for (int i = 0; i < 10; ++i) {
        Feed(mesh, 0, {256, 144});
        Pump();
    }
    // Two presents for each game frame, the first the interpolated picture drawn from the
    // generated-picture slot (a still picture shown after the first frames is never a reset).
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh, 0, {256, 144});
        const RendererDetail::PresentCounts now = RendererDetail::Presents();
        return now.generating_frames - before.generating_frames >= 8 &&
               now.presents - before.presents ==
                   2 * (now.generating_frames - before.generating_frames) &&
               now.generated_shown - before.generated_shown ==
                   now.generating_frames - before.generating_frames;
    })) << RendererDetail::Presents().presents - before.presents
        << " presents, " << RendererDetail::Presents().generating_frames - before.generating_frames
        << " generating frames, "
        << RendererDetail::Presents().generated_shown - before.generated_shown << " shown";
    // lavapipe takes derivatives in compute shaders: FSR 3.1.6 runs.
    EXPECT_FALSE(LoggedContains("Orvane frame generation: the FSR 3.1.6 context was not made"));
    EXPECT_FALSE(LoggedContains("FSR 3.1.4 runs")) << Logged();
    EXPECT_EQ(CountOf(Logged(), "Orvane frame generation: on, a generated frame before each of "
                                "the game's 30 fps at "),
              1u)
        << Logged();
    EXPECT_TRUE(LoggedContains("Immediate")) << Logged();
    // Only the first frame, which has no frame time yet, is refused by the prepare.
    EXPECT_LE(CountOf(Logged(), "frame generation: the prepare failed"), 1u) << Logged();
    EXPECT_FALSE(LoggedContains("frame generation: the prepare failed (-2")) << Logged();
    EXPECT_FALSE(LoggedContains("frame generation: the prepare failed (-3")) << Logged();
    EXPECT_FALSE(LoggedContains("frame generation: the dispatch failed")) << Logged();
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, EachListIsDrawnInItsPipelinesColours) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    const Meshes::MeshRecord* const uploaded = StartWithRectangle();
    ASSERT_NE(uploaded, nullptr) << Logged();
    const Meshes::MeshRecord& record = *uploaded;
    // Without a clip history of the velocity pass's own, eight pipelines and no history one.
    EXPECT_EQ(RendererDetail::WorldPipelinesMade(), 0x1FBu);

    // Quarter-size rectangles, one per list; the glow one half over the characters' one.
    const std::array<float, 4> lambert{0.8f, 0.6f, 1.0f, 1.0f};
    const std::array<float, 4> vision{0.1f, 0.5f, 0.3f, 1.0f};
    const std::array<float, 4> character{0.7f, 0.2f, 0.1f, 1.0f};
    const std::array<float, 4> interior{0.9f, 0.5f, 0.8f, 1.0f};
    const std::array<float, 4> glow{0.2f, 0.5f, 0.1f, 1.0f};
    // Every frame draws the characters at the same depth: their strict depth test passes only
    // when the world's depth was cleared again in each frame.
    const float nearer = 0.001f;
    const auto scene = [&](std::uint64_t host, Scene::Header& header) {
        PutDraw(host, 0, record, {0.4f, -0.5f, -0.5f}, lambert);
        PutDraw(host, 1, record, {0.4f, 0.5f, -0.5f}, vision);
        // Half again as bright: the glow of the vision's second parameters.
        PutAt(host, Scene::FixedBytes + 224 + 144, std::array<float, 4>{0.5f, 0, 1, 1});
        PutDraw(host, 2, record, {0.4f, -0.5f, 0.5f}, character, nearer);
        PutDraw(host, 3, record, {0.4f, 0.5f, 0.5f}, interior);
        PutDraw(host, 4, record, {0.4f, -0.3f, 0.5f}, glow, nearer);
        PutLists(host, header, record, {{6, 0}, {7, 1}, {4, 2}, {5, 3}, {9, 4}});
        // The glow list is drawn into the bloom, which the frame asks for.
        const std::uint32_t bloom = 1;
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + 512, &bloom, sizeof(bloom));
    };
    LookDetail::TakeRecorded();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(DrawOne(scene)) << Logged();
    }
    EXPECT_GE(LookDetail::TakeRecorded().glow_renderings, 10u);
    for (int i = 0; i < 20; ++i) {
        Pump();
    }

    ::Test::Screen screen;
    ASSERT_TRUE(screen.Read());
    const auto rgb = [](std::array<float, 3> c) { return Shown(c); };
    // The world's viewport is flipped: clip x in -1..1 maps to 0..1920 and clip y to 1080..0;
    // each rectangle spans 0.4 across.
    struct Expected {
        std::uint32_t x, y;
        ::Test::Rgb colour;
        const char* what;
    };
    const Expected expected[] = {
        {480, 810, rgb({0.75f * lambert[0], 0.5f * lambert[1], 0.25f * lambert[2]}), "lambert"},
        {1440, 810, rgb({1.5f * vision[0], 1.5f * vision[1], 1.5f * vision[2]}), "vision"},
        {400, 270, rgb({character[0], character[1], character[2]}), "character"},
        {1440, 270, rgb({0.5f * interior[0], 0.5f * interior[1], 0.5f * interior[2]}), "interior"},
        // The glow reaches the picture only through the bloom, not the scene colour shown.
        {620, 270, rgb({character[0], character[1], character[2]}), "glow over the character"},
        {800, 270, rgb({0.2f, 0.4f, 0.6f}), "glow over the background"},
        {960, 540, rgb({0.2f, 0.4f, 0.6f}), "background"},
    };
    for (const Expected& e : expected) {
        const ::Test::Rgb at = screen.At(e.x, e.y);
        EXPECT_TRUE(::Test::Near(at, e.colour))
            << e.what << " at " << e.x << "," << e.y << ": " << at.r << " " << at.g << " " << at.b
            << ", expected " << e.colour.r << " " << e.colour.g << " " << e.colour.b;
    }
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

// The four lists of the character depth pass reach the depth levels (the nearer of the scene and
// character depth, here with no world surfaces in the scene depth) each at its own depth, and
// the picture around them keeps the cleared depth.
TEST_F(RenderThreadTest, TheCharacterDepthReachesTheDepthLevels) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    const Meshes::MeshRecord* const uploaded = StartWithRectangle();
    ASSERT_NE(uploaded, nullptr) << Logged();
    const Meshes::MeshRecord& record = *uploaded;
    struct Case {
        std::uint32_t list;
        std::array<float, 2> centre;
        float nearer;
        const char* what;
    };
    const Case cases[] = {{6, {-0.5f, -0.5f}, 0.125f, "lambert"},
                          {7, {0.5f, -0.5f}, 0.25f, "vision"},
                          {4, {-0.5f, 0.5f}, 0.375f, "character"},
                          {5, {0.5f, 0.5f}, 0.4375f, "interior"}};
    const auto scene = [&](std::uint64_t host, Scene::Header& header) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> lists;
        for (std::uint32_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            PutDraw(host, i, record, {0.4f, c.centre[0], c.centre[1]}, {1, 1, 1, 1}, c.nearer);
            lists.push_back({c.list, i});
        }
        PutLists(host, header, record, lists);
    };
    // Once this one is recorded, the packets published while the mesh was uploading are done
    // with and the copy follows the next packet's frame.
    ASSERT_TRUE(DrawOne(scene)) << Logged();
    std::vector<float> level;
    std::atomic<bool> read{false};
    RendererDetail::AfterNextDrawnFrame([&](const Device& device, Memory& memory) {
        level = ReadDepthLevel0(device, memory);
        read = true;
    });
    ASSERT_TRUE(DrawOne(scene)) << Logged();
    ASSERT_TRUE(PumpUntil([&] { return read.load(); })) << Logged();
    const vk::Extent2D size = WorldDetail::TheImages().depth_levels;
    ASSERT_EQ(level.size(), std::size_t{size.width} * size.height);

    // Level 0 is half the render size, each texel one of the scene's; the viewport is flipped.
    const auto at = [&](float x, float y) {
        const auto column = static_cast<std::uint32_t>((x + 1.0f) / 2.0f * size.width);
        const auto row = static_cast<std::uint32_t>((1.0f - y) / 2.0f * size.height);
        return level[std::size_t{row} * size.width + column];
    };
    for (const Case& c : cases) {
        // The rectangle's corners lie at 0.5 in its own depth; it spans 0.4 across.
        for (const std::array<float, 2> offset :
             {std::array<float, 2>{0.0f, 0.0f}, {-0.15f, 0.15f}, {0.15f, -0.15f}}) {
            EXPECT_NEAR(at(c.centre[0] + offset[0], c.centre[1] + offset[1]), 0.5f + c.nearer,
                        1e-5f)
                << c.what << " at " << offset[0] << "," << offset[1];
        }
        EXPECT_EQ(at(c.centre[0] + 0.3f, c.centre[1]), 0.0f) << "beside " << c.what;
    }
    EXPECT_EQ(at(0.0f, 0.0f), 0.0f) << "the middle";
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, WithAClipHistoryOfItsOwnTheVelocityPassGetsTheNinthPipeline) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    VelocityDetail::WantMotion(true);
    const Meshes::MeshRecord* const uploaded = StartWithRectangle();
    ASSERT_NE(uploaded, nullptr) << Logged();
    EXPECT_EQ(RendererDetail::WorldPipelinesMade(), 0x1FFu);
    ASSERT_TRUE(Velocity::Mode());
    EXPECT_NE(Velocity::HistoryImage(), vk::Image{});
    EXPECT_EQ(Velocity::HistoryCapacity(), 1'048'576u);
    // The characters' list is drawn without the masked depth pipeline then.
    ASSERT_TRUE(DrawOne([&](std::uint64_t host, Scene::Header& header) {
        PutDraw(host, 0, *uploaded, {0.4f, 0.0f, 0.0f}, {1, 1, 1, 1});
        PutLists(host, header, *uploaded, {{4, 0}});
    }));
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, TheFirstPacketsWithCastersDecalsAndDrawsAreDescribed) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    const Meshes::MeshRecord* const uploaded = StartWithRectangle();
    ASSERT_NE(uploaded, nullptr) << Logged();
    const auto put = [](Scene::Header& header, std::size_t offset, std::uint32_t value) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + offset, &value, 4);
    };
    ASSERT_TRUE(DrawOne([&](std::uint64_t host, Scene::Header& header) {
        PutDraw(host, 0, *uploaded, {1.0f, 0.0f, 0.0f}, {1, 1, 1, 1});
        PutLists(host, header, *uploaded, {{6, 0}});
        const Scene::Arrays arrays = Scene::ArraysOf(header.room);
        put(header, 392, 1);
        put(header, 396, 1);
        put(header, 400, 4);
        put(header, 408, 2);      // cascade 0's first list
        put(header, 408 + 16, 3); // cascade 1's first list
        put(header, 468, 0x7);
        PutAt(host, Scene::SunBlock, std::array<float, 3>{0.1f, 0.2f, 0.3f});
        PutAt<std::uint64_t>(host, arrays.casters + 64, 0x1234);
        PutAt<std::uint32_t>(host, arrays.casters + 72, 32);
        PutAt<std::uint32_t>(host, arrays.casters + 76, 0x300);
        PutAt<std::uint32_t>(host, arrays.casters + 80, 1);
        PutAt(host, arrays.casters + 48, std::array<float, 4>{1, 2, 3, 4});
        put(header, 292, 1);
        PutAt<std::uint32_t>(host, arrays.decal_records + 120, 7);
        PutAt<std::uint32_t>(host, arrays.decal_records + 124, 1);
        PutAt(host, arrays.decal_records + 128, std::array<float, 4>{0.5f, 0.25f, 1, 1});
        PutAt(host, arrays.decal_records, std::array<float, 8>{1, 2, 3, 4, 5, 6, 7, 8});
    })) << Logged();
    EXPECT_TRUE(LoggedContains(fmt::format(
        "Orvane: game frame {}: cascades 0x7, depth bias (0 0) (0 0) (0 0), 1 casters, lists 2 3 "
        "0, 1 skinned, 4 not drawable, light (0.100 0.200 0.300)",
        frame)))
        << Logged();
    EXPECT_TRUE(LoggedContains("Orvane: cascade 2 VP rows ("));
    EXPECT_TRUE(LoggedContains("Orvane: caster 0: vertices 0x1234 stride 32 position 0x300 table "
                               "1, world row 3 (1.00 2.00 3.00 4.00)"));
    EXPECT_TRUE(LoggedContains("Orvane: decals 0: texture 7, colour alpha 1, gradation (0.50 0.25 "
                               "1.00 1.00), position, target, scale of each: (1.000 2.000 3.000) "
                               "(4.000 5.000 6.000) (7.00 8.00) ("));
    EXPECT_TRUE(LoggedContains(fmt::format("Orvane: draw 0: vertices {:#x} stride {} position "
                                           "{:#x}, indices 12 from {}, WVP rows (1.000 0.000 "
                                           "0.000 0.000)",
                                           uploaded->vertices, uploaded->stride, uploaded->position,
                                           uploaded->first_index)));
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, APacketIsReadWithTheRoomItWasLaidOutFor) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    const Meshes::MeshRecord* const uploaded = StartWithRectangle();
    ASSERT_NE(uploaded, nullptr) << Logged();
    // More room than the slot holds: the casters, decals, commands and changing textures it
    // names would lie far past the slot's memory, so none are read.
    ASSERT_TRUE(DrawOne([&](std::uint64_t host, Scene::Header& header) {
        PutDraw(host, 0, *uploaded, {1.0f, 0.0f, 0.0f}, {1, 1, 1, 1});
        PutLists(host, header, *uploaded, {{6, 0}});
        header.room[0] = 1'000'000;
        const std::uint32_t one = 1;
        // Casters, decals, changing textures, the view leaves, cascade 0's leaves, grass, branch
        // jobs and branches.
        for (const std::size_t offset : {292, 392, 720, 556, 560, 580, 592, 604}) {
            std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + offset, &one, 4);
        }
    })) << Logged();
    EXPECT_TRUE(LoggedContains("casters, lists 0 0 0"));
    EXPECT_FALSE(LoggedContains("Orvane: caster 0:"));
    EXPECT_FALSE(LoggedContains("Orvane: decals 0:"));
    // The vegetation's kernels and the leaves' shadows see no room; its surface draws are not
    // made at all.
    for (const char* kind : {"grass instances", "branch jobs", "leaf shadows"}) {
        EXPECT_TRUE(
            LoggedContains(std::string{"a packet claims 1 "} + kind + ", more than its room of 0"))
            << kind;
    }
    EXPECT_FALSE(LoggedContains("claims 1 leaves"));
    EXPECT_FALSE(LoggedContains("claims 1 branches"));

    // Less room than the slot holds, as while the ring is capped: the lists lie where that room
    // puts them, and are drawn from there.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(DrawOne([&](std::uint64_t host, Scene::Header& header) {
            header.room[0] = 1024;
            PutDraw(host, 0, *uploaded, {1.0f, 0.0f, 0.0f}, {1, 1, 1, 1});
            PutLists(host, header, *uploaded, {{6, 0}});
        }));
    }
    for (int i = 0; i < 20; ++i) {
        Pump();
    }
    ::Test::Screen screen;
    ASSERT_TRUE(screen.Read());
    const ::Test::Rgb at = screen.At(960, 540);
    EXPECT_TRUE(::Test::Near(at, Shown({0.75f, 0.5f, 0.25f})))
        << at.r << " " << at.g << " " << at.b;
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, AFrameWithoutAWorldStillWritesEveryTimestamp) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    ASSERT_TRUE(DrawOne([](std::uint64_t, Scene::Header&) {}));
    // Opened by the screen capture: the game drew no world.
    ASSERT_TRUE(DrawOne([](std::uint64_t, Scene::Header& header) { header.screen_capture = 1; }));
    const std::uint64_t no_world = frame;
    // Its frame set's timestamps are read when the set is used again.
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        const std::vector<std::uint64_t> timed = RendererDetail::TimedFrames();
        return std::find(timed.begin(), timed.end(), no_world) != timed.end();
    })) << Logged();
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

// The watch reads the pass times from its own thread, and the software driver answers that read
// on the queue's context: while a read holds the queue, no frame reaches it.
TEST_F(RenderThreadTest, NoFrameIsSubmittedWhileThePassTimesAreRead) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    default_picture = {320, 180};
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    ASSERT_TRUE(PumpUntil([&] { return Feed(mesh); }));
    ASSERT_TRUE(PumpUntil([&] { return Renderer::FramesDrawn() >= 1; })) << Logged();
    std::unique_lock reading{PassTimes::QueueMutex()};
    const std::uint64_t drawn = Renderer::FramesDrawn();
    ASSERT_TRUE(PumpUntil([&] { return Feed(mesh); }));
    EXPECT_FALSE(
        PumpUntil([&] { return Renderer::FramesDrawn() != drawn; }, std::chrono::seconds{2}));
    reading.unlock();
    EXPECT_TRUE(PumpUntil([&] { return Renderer::FramesDrawn() != drawn; })) << Logged();
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

// Title and loading screens come before any world: the picture shown under them is black, and
// the scene colour that no frame drew into is never sampled undefined.
TEST_F(RenderThreadTest, FramesWithoutAWorldFirstShowABlackPicture) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(DrawOne([](std::uint64_t, Scene::Header& header) {
            header.screen_capture = 1;
            header.game_time = 1.0;
        })) << Logged();
    }
    ASSERT_TRUE(DrawOne([](std::uint64_t, Scene::Header&) {})) << Logged();
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, AFrameOverTheIndexLimitIsLeftOutOnceAndTheLimitGrows) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    const Meshes::MeshRecord* const uploaded = StartWithRectangle();
    ASSERT_NE(uploaded, nullptr) << Logged();
    const Meshes::MeshRecord& record = *uploaded;
    const std::uint64_t indices = 201'326'593;
    const auto large = [&](std::uint64_t host, Scene::Header& header) {
        PutDraw(host, 0, record, {1.0f, 0.0f, 0.0f}, {1, 1, 1, 1});
        PutLists(host, header, record, {{6, 0}});
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + 144, &indices, 8);
    };
    const std::uint64_t worlds = RendererDetail::WorldsDrawn();
    ASSERT_TRUE(DrawOne(large));
    EXPECT_EQ(RendererDetail::WorldsDrawn(), worlds) << "over the limit: not drawn";
    EXPECT_TRUE(LoggedContains("Orvane: a frame of 201326593 indices was not drawn; frames of up "
                               "to 402653184 are drawn from here on"))
        << Logged();
    EXPECT_TRUE(LoggedContains("indices, the largest 0, 0 items not drawn; too many indices, not "
                               "drawn"))
        << Logged();
    ASSERT_TRUE(DrawOne(large));
    EXPECT_EQ(RendererDetail::WorldsDrawn(), worlds + 1) << "the same size is drawn next time";

    // A count no doubling reaches: the limit stops at the top instead of wrapping to 0.
    const auto largest = [&](std::uint64_t host, Scene::Header& header) {
        large(host, header);
        const std::uint64_t all = UINT64_MAX;
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + 144, &all, 8);
    };
    ASSERT_TRUE(DrawOne(largest)) << Logged();
    EXPECT_TRUE(LoggedContains("Orvane: a frame of 18446744073709551615 indices was not drawn; "
                               "frames of up to 18446744073709551615 are drawn from here on"))
        << Logged();
    ASSERT_TRUE(DrawOne(largest));
    EXPECT_EQ(RendererDetail::WorldsDrawn(), worlds + 2);
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, TheSecondPacketCarriesTheCameraMotionSinceTheFirst) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    const Meshes::MeshRecord* const uploaded = StartWithRectangle();
    ASSERT_NE(uploaded, nullptr) << Logged();
    const Meshes::MeshRecord& record = *uploaded;
    constexpr std::uint64_t PreviousView = 1'475'136;
    std::array<float, 16> first_a{};
    std::array<float, 16> second_b{};
    for (std::size_t i = 0; i < 16; ++i) {
        first_a[i] = 0.5f * static_cast<float>(i) - 2.0f;
        second_b[i] = static_cast<float>((i * 7) % 5) - 1.0f;
    }
    const auto packet = [&](const std::array<float, 16>& first, const std::array<float, 16>& second,
                            double time) {
        return [&, first, second, time](std::uint64_t host, Scene::Header& header) {
            PutDraw(host, 0, record, {1.0f, 0.0f, 0.0f}, {1, 1, 1, 1});
            PutLists(host, header, record, {{6, 0}});
            PutAt(host, PreviousView, first);
            PutAt(host, PreviousView + 64, second);
            PutAt(host, PreviousView + 128, time);
            PutAt(host, PreviousView + 136, std::array<float, 2>{3.0f, 0.5f});
        };
    };
    ASSERT_TRUE(DrawOne(packet(first_a, {}, 100.0)));
    ASSERT_TRUE(DrawOne(packet({}, second_b, 100.25)));
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            float expected = 0.0f;
            for (std::size_t k = 0; k < 4; ++k) {
                expected += second_b[4 * i + k] * first_a[4 * k + j];
            }
            float written;
            std::memcpy(&written,
                        reinterpret_cast<const void*>(last_host + 12'352 + 16 * i + 4 * j), 4);
            EXPECT_FLOAT_EQ(written, expected) << i << "," << j;
        }
    }
    float scale;
    std::memcpy(&scale, reinterpret_cast<const void*>(last_host + 1'475'072), 4);
    EXPECT_FLOAT_EQ(scale, 3.0f * 0.5f / 0.25f);
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, APassThatDoesNotStartStopsTheRenderer) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    PassesDetail::FailStep("Water::Start");
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([&] { return LoggedContains("Orvane: the renderer did not start"); }))
        << Logged();
    EXPECT_TRUE(LoggedContains("Orvane: Water::Start failed"));
    EXPECT_FALSE(Renderer::Running());
    EXPECT_EQ(SceneRing::TakeSlotForWriting(true), 0u) << "no slot was installed";
}

// The start order, as far as its steps start: the failing one in the middle ends it, and no
// later pass is started.
TEST_F(RenderThreadTest, AStartStepThatFailsInTheMiddleLeavesTheLaterOnesUncalled) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    PassesDetail::FailStep("Fog::Start");
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([&] { return LoggedContains("Orvane: the renderer did not start"); }))
        << Logged();
    EXPECT_EQ(
        PassesDetail::Steps(),
        (std::vector<std::string>{"Upscaler::Start", "FrameGeneration::Start", "Meshes::Start",
                                  "Textures::Start", "Ui::Start", "ImguiRelay::Start",
                                  "Shadows::Start", "Deformers::Start", "Velocity::Start",
                                  "Look::Start", "World::Start", "Contours::Start", "Fog::Start"}));
    EXPECT_EQ(CountOf(Logged(), "Orvane: the renderer did not start"), 1u);
    EXPECT_EQ(CountOf(Logged(), "Orvane: Fog::Start failed"), 1u);
    EXPECT_FALSE(Renderer::Running());
    EXPECT_FALSE(PipelineProgress().running) << "the start counts as ended";
}

TEST_F(RenderThreadTest, EveryStartStepRunsInOrderWhenNoneFails) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    EXPECT_EQ(PassesDetail::Steps(), (std::vector<std::string>{"Upscaler::Start",
                                                               "FrameGeneration::Start",
                                                               "Meshes::Start",
                                                               "Textures::Start",
                                                               "Ui::Start",
                                                               "ImguiRelay::Start",
                                                               "Shadows::Start",
                                                               "Deformers::Start",
                                                               "Velocity::Start",
                                                               "Look::Start",
                                                               "World::Start",
                                                               "Contours::Start",
                                                               "Fog::Start",
                                                               "Glass::Start",
                                                               "SelfTranslucent::Start",
                                                               "Particles::Start",
                                                               "PointLights::Start",
                                                               "MergedDraws::Start",
                                                               "ShadowTrace::Start",
                                                               "MotionBlur::Start",
                                                               "Effects::Start",
                                                               "Enemies::Start",
                                                               "CharacterGlass::Start",
                                                               "Water::Start",
                                                               "Vegetation::Start"}));
    EXPECT_FALSE(LoggedContains("did not start"));
}

// The resize runs its steps in order; one that fails stops it there, the picture falls back to
// 1920 x 1080 (which stops at the same step), and the next frame tries again.
TEST_F(RenderThreadTest, TheResizeRunsItsStepsInOrderAndStopsAtAFailingOne) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    default_picture = {320, 180};
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    PassesDetail::ClearSteps();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    ASSERT_TRUE(PumpUntil([&] { return Feed(mesh); }));
    ASSERT_TRUE(PumpUntil([&] { return Renderer::FramesDrawn() >= 1; })) << Logged();
    EXPECT_TRUE(LoggedContains("Orvane: the scene is drawn at 320x180 for a picture of 320x180"));
    const std::vector<std::string> order{"Upscaler::Resize",
                                         "the scene's depth images",
                                         "Velocity::Resize",
                                         "Upscaler::BindInputs",
                                         "FrameGeneration::Resize",
                                         "Look::Resize",
                                         "ShadowTrace::Resize",
                                         "MotionBlur::Resize",
                                         "World::Resize",
                                         "Glass::Resize",
                                         "Water::Resize",
                                         "SelfTranslucent::Resize",
                                         "Fog::Resize",
                                         "Particles::Resize",
                                         "Effects::Resize"};
    EXPECT_EQ(PassesDetail::Steps(), order);

    // One packet: its size, then 1920 x 1080, each stopped at the failing step.
    PassesDetail::ClearSteps();
    PassesDetail::FailStep("World::Resize");
    const std::uint64_t drawn = Renderer::FramesDrawn();
    ASSERT_TRUE(PumpUntil([&] { return Feed(mesh, 0, {640, 360}); }));
    ASSERT_TRUE(PumpUntil([&] { return PassesDetail::Steps().size() >= 18; })) << Logged();
    std::vector<std::string> stopped(order.begin(), order.begin() + 9);
    stopped.insert(stopped.end(), order.begin(), order.begin() + 9);
    EXPECT_EQ(PassesDetail::Steps(), stopped);
    EXPECT_TRUE(LoggedContains("Orvane: no room for the scene's images at 640x360")) << Logged();
    EXPECT_FALSE(LoggedContains("for a picture of 640x360"));
    EXPECT_FALSE(LoggedContains("for a picture of 1920x1080"));
    EXPECT_EQ(Renderer::FramesDrawn(), drawn);

    // The refused size is not asked for again; 1920 x 1080 is.
    PassesDetail::FailStep("");
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh, 0, {640, 360});
        return Renderer::FramesDrawn() > drawn;
    })) << Logged();
    EXPECT_TRUE(
        LoggedContains("Orvane: the scene is drawn at 1920x1080 for a picture of 1920x1080"));
    EXPECT_EQ(CountOf(Logged(), "Orvane: no room for the scene's images"), 1u);
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

// The sections a frame's stamps were written for, read back once its frame set is used again.
TEST_F(RenderThreadTest, EachKindOfFrameMarksExactlyItsSections) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    const Meshes::MeshRecord* const uploaded = StartWithRectangle();
    ASSERT_NE(uploaded, nullptr) << Logged();
    const Meshes::MeshRecord& record = *uploaded;
    const auto bits = [](std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> ranges) {
        std::uint64_t mask = 0;
        for (const auto& [first, last] : ranges) {
            for (std::uint32_t section = first; section <= last; ++section) {
                mask |= std::uint64_t{1} << section;
            }
        }
        return mask;
    };
    const auto world = [&](std::uint64_t indices) {
        return [&, indices](std::uint64_t host, Scene::Header& header) {
            PutDraw(host, 0, record, {1.0f, 0.0f, 0.0f}, {1, 1, 1, 1});
            PutLists(host, header, record, {{6, 0}});
            std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + 144, &indices, 8);
        };
    };
    struct Case {
        const char* what;
        std::function<void(std::uint64_t, Scene::Header&)> fill;
        std::uint64_t marked;
    };
    // The game's two fog noise volumes, with the sun casting fog shadows.
    static std::vector<std::uint8_t> noise(2 * FogDetail::NoiseBytes, 0x80);
    const auto foggy = [&](std::uint64_t host, Scene::Header& header) {
        world(12)(host, header);
        auto* bytes = reinterpret_cast<std::uint8_t*>(&header);
        const std::array<std::uint64_t, 2> addresses{
            reinterpret_cast<std::uint64_t>(noise.data()),
            reinterpret_cast<std::uint64_t>(noise.data() + FogDetail::NoiseBytes)};
        std::memcpy(bytes + 536, addresses.data(), sizeof(addresses));
        bytes[516] = 1;
    };
    const Case cases[] = {
        // Every section but the decals' and the metaballs', which this frame has none of, and
        // the fog's, which waits for noise volumes.
        {"drawn", world(12), bits({{0, 22}, {26, 27}, {30, 60}})},
        {"drawn with fog", foggy, bits({{0, 27}, {30, 60}})},
        {"not drawn: more indices than the room", world(201'326'593),
         bits({{0, 0}, {22, 22}, {26, 27}, {32, 33}, {35, 37}, {41, 41}, {44, 45}, {54, 60}})},
        {"without a world view",
         [](std::uint64_t, Scene::Header& header) { header.screen_capture = 1; },
         bits({{0, 0}, {59, 60}})},
    };
    std::vector<std::uint64_t> game_frames;
    for (const Case& c : cases) {
        ASSERT_TRUE(DrawOne(c.fill)) << c.what << Logged();
        const std::uint64_t game_frame = frame;
        game_frames.push_back(game_frame);
        PassTimesDetail::Row row;
        ASSERT_TRUE(PumpUntil([&] {
            Feed(rectangle);
            for (const PassTimesDetail::Row& read : PassTimesDetail::Rows()) {
                if (read.game_frame == game_frame) {
                    row = read;
                    return true;
                }
            }
            return false;
        })) << c.what;
        EXPECT_TRUE(row.started) << c.what;
        EXPECT_EQ(row.marked, c.marked)
            << c.what << std::hex << ": marked " << row.marked << ", expected " << c.marked;
        // Sections are recorded in their numbers' order: their stamps never go back.
        std::uint64_t previous = row.start;
        for (std::uint32_t section = 0; section < 61; ++section) {
            if ((row.marked >> section & 1) != 0) {
                EXPECT_GE(row.ticks[section], previous) << c.what << ", section " << section;
                previous = row.ticks[section];
            }
        }
    }
    EXPECT_TRUE(LoggedContains("Orvane: a frame of 201326593 indices was not drawn"));
    // The frame report's own stamps are whole for every kind too: the drawn frame's shadow
    // stamps included.
    const std::vector<std::uint64_t> timed = RendererDetail::TimedFrames();
    for (const std::uint64_t game_frame : game_frames) {
        EXPECT_NE(std::find(timed.begin(), timed.end(), game_frame), timed.end()) << game_frame;
    }
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, ChangedGraphicsSettingsReachThePasses) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return Renderer::FramesDrawn() >= 2;
    }));
    const auto take = [&](const std::function<void(Settings::Values&)>& change) {
        PassesDetail::ClearCalls();
        Settings::Change(change);
        Renderer::MarkSettingsPending();
        const std::uint64_t drawn = Renderer::FramesDrawn();
        return PumpUntil([&] {
            Feed(mesh);
            return Renderer::FramesDrawn() > drawn + 1;
        });
    };

    // No memory for the new maps: the quality in force stays.
    ShadowsDetail::FailNextMap();
    ASSERT_TRUE(take([](Settings::Values& v) { v.shadow_quality = Settings::Quality::Max; }));
    EXPECT_TRUE(LoggedContains("Orvane: no memory for the shadow maps of the chosen quality"));
    EXPECT_EQ(PassesDetail::Calls(),
              (std::vector<std::string>{"Shadows::Choose(4)", "ShadowDistance::Apply(0)",
                                        "Look::Configure(1,1,0)", "World::SetDecals(1)",
                                        "Glass::SetRefraction(1)", "Particles::SetDistortion(1)",
                                        "Fog::SetShadows(1)", "MotionBlur::SetLow(0)"}));

    PassesDetail::FailStep("");
    ASSERT_TRUE(take([](Settings::Values& v) {
        v.bloom = false;
        v.upscale_sharpening = 25;
        v.decals = false;
        v.outlines = false;
        v.glass_refraction = false;
        v.distortion = false;
        v.fog_shadows = false;
        v.motion_blur = Settings::Quality::Low;
    }));
    EXPECT_EQ(PassesDetail::Calls(),
              (std::vector<std::string>{
                  "Shadows::Choose(4)", "ShadowDistance::Apply(4)", "Look::Configure(0,1,25)",
                  "World::SetDecals(0)", "World::Invalidate()", "Glass::SetRefraction(0)",
                  "Particles::SetDistortion(0)", "Fog::SetShadows(0)", "MotionBlur::SetLow(1)"}))
        << "outlines went off: the world's cached state is made again";

    // Occlusion from its quality to off invalidates too; outlines staying off does not.
    ASSERT_TRUE(take([](Settings::Values& v) { v.ambient_occlusion = Settings::Quality::Off; }));
    const auto calls = PassesDetail::Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "World::Invalidate()"), 1);
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, MotionBlurOffRecordsNothingOfIt) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    const Meshes::MeshRecord* const uploaded = StartWithRectangle();
    ASSERT_NE(uploaded, nullptr) << Logged();
    const auto draw = [&] {
        return DrawOne([&](std::uint64_t host, Scene::Header& header) {
            PutDraw(host, 0, *uploaded, {0.4f, 0.0f, 0.0f}, {1, 1, 1, 1});
            PutLists(host, header, *uploaded, {{0, 0}});
        });
    };
    ASSERT_TRUE(draw());
    MotionBlurDetail::TakeRecorded();
    ASSERT_TRUE(draw());
    auto recorded = MotionBlurDetail::TakeRecorded();
    EXPECT_EQ(recorded.prepasses, 1u);
    EXPECT_EQ(recorded.full_draws, 2u) << "\"original\": both gathers over the whole picture";

    Settings::Change([](Settings::Values& v) { v.motion_blur = Settings::Quality::Off; });
    Renderer::MarkSettingsPending();
    // The change is taken before one of these frames.
    ASSERT_TRUE(draw());
    ASSERT_TRUE(draw());
    MotionBlurDetail::TakeRecorded();
    ASSERT_TRUE(draw());
    recorded = MotionBlurDetail::TakeRecorded();
    EXPECT_EQ(recorded.prepasses + recorded.full_draws + recorded.tiled_draws, 0u);
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, AFrameRefusedClipHistoryRoomGrowsItForBothTotals) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    VelocityDetail::WantMotion(true);
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ASSERT_TRUE(Velocity::Mode());
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    const auto clip = [](std::uint32_t handed_out, std::uint32_t refused) {
        return [=](Scene::Header& header) {
            auto* const bytes = reinterpret_cast<std::uint8_t*>(&header);
            std::memcpy(bytes + 316, &handed_out, 4);
            std::memcpy(bytes + 320, &refused, 4);
        };
    };
    // Without refusals nothing grows, however many were handed out.
    adjust = clip(900'000, 0);
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return Renderer::FramesDrawn() >= 3;
    }));
    EXPECT_EQ(Velocity::HistoryCapacity(), 1'048'576u) << "nothing was refused";

    // Both totals count: 786,431 + 1 wants four thirds of 786,432, the whole capacity.
    adjust = clip(786'431, 1);
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return Velocity::HistoryCapacity() == 2'097'152u;
    })) << Logged();
    EXPECT_NE(Logged().find("Orvane: the clip history grew to 2097152 vertices a frame"),
              std::string::npos);

    // Totals near the top of the range ask for all there is, not a wrapped small number; the
    // buffer that would take is beyond the device and refused like a failed allocation.
    adjust = clip(0xFFFFFF00u, 0x1000u);
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return Logged().find("would take 51539607552 bytes") != std::string::npos;
    })) << Logged();
    const std::uint64_t drawn = Renderer::FramesDrawn();
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return Renderer::FramesDrawn() >= drawn + 3;
    }));
    EXPECT_EQ(Velocity::HistoryCapacity(), 2'097'152u);
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, APassThatCannotFollowTheSceneSizeLeavesFramesUndrawn) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    PassesDetail::FailStep("Glass::Resize");
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return LoggedContains("Orvane: no room for the scene's images at 1920x1080");
    })) << Logged();
    EXPECT_EQ(Renderer::FramesDrawn(), 0u);

    PassesDetail::FailStep("");
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return Renderer::FramesDrawn() >= 2;
    })) << "the next frame tries again";
    EXPECT_TRUE(
        LoggedContains("Orvane: the scene is drawn at 1920x1080 for a picture of 1920x1080"));
    EXPECT_EQ(Catcher::ValidationErrors(), 0u) << Logged();
}

TEST_F(RenderThreadTest, ASlotGrowsOnlyWhenTheOutlinesCanHoldItsRoom) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    Renderer::Start();
    ASSERT_TRUE(PumpUntil([] { return Renderer::Running(); })) << Logged();
    ::Test::GameMesh mesh = ::Test::GameMesh::Static();
    ASSERT_TRUE(PumpUntil([&] {
        Feed(mesh);
        return Renderer::FramesDrawn() >= 1;
    }));
    // The outlines' buffers may not grow past what they hold now.
    ContoursDetail::LimitBytes(4ull * ContoursDetail::TriangleCapacity());
    Scene::Room missed;
    missed[Contours::TriangleRoom] = 1u << 20;
    SceneRing::WantMore(Scene::StartRoom(), Scene::Room{}, missed);
    EXPECT_EQ(FeedOne(mesh, 10000), 'D');
    EXPECT_TRUE(LoggedContains("Orvane scene ring: no memory for the outlines' buffers with room "
                               "for 2097152 outline triangles; every frame takes the least room"))
        << Logged();
    EXPECT_FALSE(LoggedContains("grew to"));
    for (std::uint32_t slot = 0; slot < SceneRing::SlotCount; ++slot) {
        EXPECT_EQ(SceneRing::SlotRoom(slot)[Contours::TriangleRoom], 1u << 20) << slot;
    }
    EXPECT_EQ(ContoursDetail::TriangleCapacity(), 1u << 20);
}

TEST(RenderRulesTest, AmbientOcclusionIsSwitchedWhileRunningButKeepsItsStartQuality) {
    using Q = Settings::Quality;
    struct Case {
        Q start;
        Q offered;
        Q taken;
    };
    const Case cases[] = {
        {Q::Original, Q::Off, Q::Off},      {Q::Original, Q::Medium, Q::Original},
        {Q::Original, Q::Low, Q::Original}, {Q::Medium, Q::Original, Q::Medium},
        {Q::Low, Q::Low, Q::Medium},        {Q::Off, Q::Original, Q::Medium},
        {Q::Off, Q::Off, Q::Off},
    };
    for (const Case& c : cases) {
        Settings::Values start;
        start.ambient_occlusion = c.start;
        Settings::Values offered;
        offered.ambient_occlusion = c.offered;
        Settings::Values out;
        Renderer::OfferSettings(out, start, offered);
        EXPECT_EQ(out.ambient_occlusion, c.taken)
            << static_cast<int>(c.start) << " " << static_cast<int>(c.offered);
    }
}

TEST(RenderRulesTest, OnlyTheLiveSettingsAreTakenWhileRunning) {
    Settings::Values start;
    Settings::Values offered;
    offered.vsync = Settings::VSync::Triple;
    offered.width = 2560;
    offered.frame_rate = 60;
    offered.hdr = true;
    offered.texture_streaming_mb = 512;
    offered.shadow_quality = Settings::Quality::Lowest;
    offered.hud_crosshair = false;
    offered.upscaler = Upscaler::Kind::Dlss;
    offered.half_resolution_particles = true;
    Settings::Values out;
    Renderer::OfferSettings(out, start, offered);
    EXPECT_EQ(out.vsync, Settings::VSync::Triple);
    EXPECT_EQ(out.width, 2560u);
    EXPECT_EQ(out.texture_streaming_mb, 512u);
    EXPECT_EQ(out.frame_rate, start.frame_rate) << "needs a restart";
    EXPECT_EQ(out.hdr, start.hdr) << "needs a restart";
    EXPECT_EQ(out.shadow_quality, Settings::Quality::Lowest);
    EXPECT_FALSE(out.hud_crosshair);
    EXPECT_EQ(out.upscaler, start.upscaler) << "needs a restart";
    EXPECT_EQ(out.half_resolution_particles, start.half_resolution_particles);
}

class PacingTest : public ::Test::LoggedTest {};

TEST_F(PacingTest, IntervalsCountOnlyWhenStrictlyOverTheirLimit) {
    std::vector<std::uint32_t> intervals(600, 16000);
    intervals[10] = 20000;
    intervals[20] = 20001;
    intervals[30] = 95000;
    Renderer::LogPacing(600, "presents", intervals.data());
    EXPECT_TRUE(std::is_sorted(intervals.begin(), intervals.end()));
    EXPECT_TRUE(LoggedContains("Orvane pacing: presents median 16.00 ms, 99% 16.00, longest "
                               "95.00; 2 over 20 ms, 1 over 33 ms, 1 over 50 ms, 1 over 90 ms"))
        << Logged();
}

TEST(RenderRulesTest, PacketsThatLackRoomAreSkippedAtMostFiveTimesInARow) {
    EXPECT_TRUE(Renderer::SkipFrame(3, false, false, 0));
    EXPECT_TRUE(Renderer::SkipFrame(3, false, false, 4));
    EXPECT_FALSE(Renderer::SkipFrame(3, false, false, 5)) << "the sixth is drawn";
    EXPECT_FALSE(Renderer::SkipFrame(3, true, false, 0)) << "kept";
    EXPECT_FALSE(Renderer::SkipFrame(3, false, true, 0)) << "the ring is shrunk";
    EXPECT_FALSE(Renderer::SkipFrame(0, false, false, 0));
}

TEST(RenderRulesTest, RoomsAreDescribedByWhatDiffersFromTheStartRoom) {
    Scene::Room room = Scene::StartRoom();
    EXPECT_EQ(Renderer::DescribeRoom(room), "the start room");
    room[0] = 8192;
    room[29] = 1;
    EXPECT_EQ(Renderer::DescribeRoom(room), "8192 draws, 1 screen data bytes");
    EXPECT_EQ(Renderer::SlotBytes(Scene::StartRoom()), 16'842'752u);
}

} // namespace
