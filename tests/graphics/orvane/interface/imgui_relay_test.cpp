// The overlay relay on the software driver: a frame of the overlay's own layers drawn over the
// picture, fitted and centred; texture slots handed out, exhausted and returned; partial
// updates; clip rectangles as scissors; the mouse mapped through the fit; and the three threads
// that meet in the relay.
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include "common/path_util.h"
#include "graphics/orvane/interface/imgui_relay.h"
#include "graphics/orvane/interface/ui_gpu.h"
#include "imgui/notifications.h"
#include "imgui/renderer/imgui_core.h"
#include "sdl_window/imgui_platform.h"
#include "support/test_support.h"

namespace {

using namespace UiGpu;
namespace Relay = Orvane::ImguiRelay;
namespace Detail = Orvane::ImguiRelayDetail;

constexpr std::array<int, 4> Black{0, 0, 0, 255};

std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// A hand-made ImGui frame of one list: quads of a texture each, with 16-bit indices relative to
// each command's vertex offset, as ImGui 1.86 writes them.
class HandFrame {
public:
    HandFrame() : list(nullptr) {}

    void Quad(ImTextureID texture, ImVec4 rect, ImVec4 clip, ImU32 colour = 0xFFFFFFFF) {
        ImDrawCmd command;
        command.ClipRect = clip;
        command.TextureId = texture;
        command.VtxOffset = static_cast<unsigned>(list.VtxBuffer.Size);
        command.IdxOffset = static_cast<unsigned>(list.IdxBuffer.Size);
        command.ElemCount = 6;
        list.CmdBuffer.push_back(command);
        const ImVec2 corners[4] = {
            {rect.x, rect.y}, {rect.z, rect.y}, {rect.z, rect.w}, {rect.x, rect.w}};
        const ImVec2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int i = 0; i < 4; ++i) {
            list.VtxBuffer.push_back(ImDrawVert{corners[i], uvs[i], colour});
        }
        for (const ImDrawIdx index : {0, 1, 2, 0, 2, 3}) {
            list.IdxBuffer.push_back(index);
        }
    }

    const ImDrawData* Data(ImVec2 display) {
        lists[0] = &list;
        data.Valid = true;
        data.CmdLists = lists;
        data.CmdListsCount = 1;
        data.TotalVtxCount = list.VtxBuffer.Size;
        data.TotalIdxCount = list.IdxBuffer.Size;
        data.DisplayPos = ImVec2(0, 0);
        data.DisplaySize = display;
        data.FramebufferScale = ImVec2(1, 1);
        return &data;
    }

    ImDrawList list;

private:
    ImDrawList* lists[1] = {};
    ImDrawData data;
};

// One-pixel textures told apart by their colour.
std::array<std::uint8_t, 4> ColourOf(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(255 - (n & 0xFF)),
            static_cast<std::uint8_t>(n * 7 & 0xFF), 255};
}

ImTextureID HandleOf(std::uintptr_t n) {
    return reinterpret_cast<ImTextureID>(0x10000 + n * 16);
}

class ImguiRelayTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        static const Orvane::Device* started = nullptr;
        if (started == nullptr) {
            static Orvane::Device kept = device();
            ASSERT_TRUE(Relay::Start(kept, memory())) << Logged();
            started = &kept;
        }
        Detail::Reset(true);
        ASSERT_TRUE(Relay::Build(vk::Format::eR8G8B8A8Unorm, 0.0f)) << Logged();
        frame = 10;
    }

    void TearDown() override {
        static_cast<void>(device().device.waitIdle(device().dispatch));
        Detail::Reset(true);
        Detail::SetDensity(nullptr);
        UiTest::TearDown();
    }

    void Update() {
        RunCommands([&](vk::CommandBuffer cmd) { Relay::Update(cmd, frame, frame - 2); });
        ++frame;
    }

    // The relay's windows drawn over black into a window of this size; RGBA8 pixels.
    std::vector<std::uint8_t> Drawn(vk::Extent2D window) {
        Orvane::Image image = Picture(window, vk::Format::eR8G8B8A8Unorm);
        Render(image, {0, 0, 0, 1}, [&](vk::CommandBuffer cmd) { Relay::Draw(cmd, window); });
        return ReadImage(image, 4);
    }

    std::uint64_t frame = 10;
};

TEST_F(ImguiRelayTest, TexturesGetSlotsUntilTheyRunOutAndAReleasedSlotReturnsTwoFramesLater) {
    constexpr std::uint32_t Count = 257;
    for (std::uint32_t n = 0; n < Count; ++n) {
        const auto colour = ColourOf(n);
        Relay::UploadTexture(HandleOf(n), colour.data(), 1, 1);
    }
    // 256 quads without area, and the last texture's over the whole display.
    HandFrame hand;
    const ImVec4 whole{0, 0, 16, 8};
    for (std::uint32_t n = 0; n + 1 < Count; ++n) {
        hand.Quad(HandleOf(n), {0, 0, 0, 0}, whole);
    }
    hand.Quad(HandleOf(Count - 1), whole, whole);
    Relay::SetDrawData(hand.Data({16, 8}));
    Update();
    for (std::uint32_t n = 0; n + 1 < Count; ++n) {
        EXPECT_EQ(Detail::SlotOf(Detail::IndexOf(HandleOf(n))), 32480 + n) << n;
    }
    const std::uint32_t last = Detail::IndexOf(HandleOf(Count - 1));
    EXPECT_EQ(Detail::SlotOf(last), 0u);
    EXPECT_EQ(At(Drawn({16, 8}), 16, 8, 4), Black) << "the 257th is not drawn";
    Update();
    EXPECT_EQ(CountOf(Logged(), "Orvane: an ImGui texture of 1x1 has no handle or no memory"), 1u);

    // The first is released: its slot comes back two frames after its last use.
    Relay::ReleaseTexture(HandleOf(0));
    Relay::SetDrawData(hand.Data({16, 8}));
    Update();
    EXPECT_EQ(Detail::SlotOf(last), 0u);
    Update();
    EXPECT_EQ(Detail::SlotOf(last), 0u);
    Update();
    EXPECT_EQ(Detail::SlotOf(last), 32480u);
    const auto colour = ColourOf(Count - 1);
    EXPECT_EQ(At(Drawn({16, 8}), 16, 8, 4),
              (std::array<int, 4>{colour[0], colour[1], colour[2], 255}));
    EXPECT_EQ(CountOf(Logged(), "has no handle or no memory"), 1u) << "once a run";
}

TEST_F(ImguiRelayTest, AReleasedHandleComesBackUnderANewIndex) {
    const std::array<std::uint8_t, 4> red{255, 0, 0, 255};
    Relay::UploadTexture(HandleOf(1), red.data(), 1, 1);
    const std::uint32_t first = Detail::IndexOf(HandleOf(1));
    EXPECT_NE(first, 0u);
    Relay::ReleaseTexture(HandleOf(1));
    EXPECT_EQ(Detail::IndexOf(HandleOf(1)), 0u);
    EXPECT_FALSE(Detail::TextureAt(first).has_value());
    Relay::UploadTexture(HandleOf(1), red.data(), 1, 1);
    EXPECT_GT(Detail::IndexOf(HandleOf(1)), first);

    // Nothing is kept for null handles or pixels, a side of 0, or a side past the device's
    // largest image (one Warning); the size is not multiplied out first.
    const std::size_t kept = Detail::TextureCount();
    Relay::UploadTexture(nullptr, red.data(), 1, 1);
    Relay::UploadTexture(HandleOf(2), nullptr, 1, 1);
    Relay::UploadTexture(HandleOf(2), red.data(), 0, 1);
    Relay::UploadTexture(HandleOf(2), red.data(), 1, 0);
    Relay::UploadTexture(HandleOf(2), red.data(), 0xFFFFFFFF, 0xFFFFFFFF);
    Relay::UploadTexture(HandleOf(2), red.data(), 1, 0x80000000);
    EXPECT_EQ(Detail::TextureCount(), kept);
    EXPECT_EQ(CountOf(Logged(), "larger than the GPU's largest image"), 1u);
}

TEST_F(ImguiRelayTest, APartialUpdateUploadsItsRectangleIntoTheSameImage) {
    std::vector<std::uint8_t> pixels(4 * 4 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 255;
        pixels[i + 3] = 255;
    }
    Relay::UploadTexture(HandleOf(3), pixels.data(), 4, 4);
    HandFrame hand;
    hand.Quad(HandleOf(3), {0, 0, 4, 4}, {0, 0, 4, 4});
    Relay::SetDrawData(hand.Data({4, 4}));
    Update();
    const std::uint32_t index = Detail::IndexOf(HandleOf(3));
    const std::uint32_t slot = Detail::SlotOf(index);
    ASSERT_NE(slot, 0u);

    // The lower right 2 x 2 turns green; a rectangle past the width changes nothing.
    std::vector<std::uint8_t> changed(4 * 4 * 4, 0);
    for (std::size_t i = 0; i < changed.size(); i += 4) {
        changed[i + 1] = 255;
        changed[i + 3] = 255;
    }
    Detail::UpdateRegion(HandleOf(3), changed.data(), 2, 2, 2, 2);
    Detail::UpdateRegion(HandleOf(3), changed.data(), 3, 0, 2, 1);
    const auto record = Detail::TextureAt(index);
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->dirty);
    EXPECT_EQ((std::array<std::uint32_t, 4>{record->dirty_rect[0], record->dirty_rect[1],
                                            record->dirty_rect[2], record->dirty_rect[3]}),
              (std::array<std::uint32_t, 4>{2, 2, 4, 4}));
    Relay::SetDrawData(hand.Data({4, 4}));
    Update();
    EXPECT_EQ(Detail::SlotOf(index), slot) << "no new image for a partial update";
    EXPECT_FALSE(Detail::TextureAt(index)->dirty);
    const auto drawn = Drawn({4, 4});
    EXPECT_EQ(At(drawn, 4, 1, 1), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(At(drawn, 4, 3, 1), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(At(drawn, 4, 3, 3), (std::array<int, 4>{0, 255, 0, 255}));
}

TEST_F(ImguiRelayTest, ClipRectanglesBecomeScissorsOfWholePixels) {
    const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
    Relay::UploadTexture(HandleOf(4), white.data(), 1, 1);
    HandFrame hand;
    hand.Quad(HandleOf(4), {0, 0, 64, 36}, {10.4f, 10.6f, 20.2f, 20.9f});
    // Commands without elements, with a callback or past their list's indices are left out.
    ImDrawCmd empty;
    empty.TextureId = HandleOf(4);
    empty.ClipRect = {0, 0, 64, 36};
    hand.list.CmdBuffer.push_back(empty);
    ImDrawCmd past = hand.list.CmdBuffer[0];
    past.ClipRect = {0, 0, 64, 36};
    past.IdxOffset = 3;
    hand.list.CmdBuffer.push_back(past);
    ImDrawCmd called = past;
    called.IdxOffset = 0;
    called.UserCallback = [](const ImDrawList*, const ImDrawCmd*) {};
    hand.list.CmdBuffer.push_back(called);
    Relay::SetDrawData(hand.Data({64, 36}));
    EXPECT_EQ(Detail::ReadyFrame().snapshot.commands.size(), 1u);
    Update();
    const auto drawn = Drawn({64, 36});
    const std::array<int, 4> lit{255, 255, 255, 255};
    for (const auto [x, y] : {std::pair{10u, 10u}, {20u, 20u}, {10u, 20u}, {20u, 10u}}) {
        EXPECT_EQ(At(drawn, 64, x, y), lit) << x << "," << y;
    }
    for (const auto [x, y] : {std::pair{9u, 15u}, {21u, 15u}, {15u, 9u}, {15u, 21u}}) {
        EXPECT_EQ(At(drawn, 64, x, y), Black) << x << "," << y;
    }
}

TEST_F(ImguiRelayTest, TheMouseIsMappedThroughTheFit) {
    Detail::SetDensity([](std::uint32_t id) -> std::optional<float> {
        switch (id) {
        case 1:
            return 1.0f;
        case 2:
            return 2.0f;
        case 3:
            return 0.0f;
        case 4:
            return -2.0f;
        default:
            return std::nullopt;
        }
    });
    using Kind = Relay::MouseEvent::Kind;
    const auto map = [](Kind kind, std::uint32_t window, float x, float y) {
        Relay::MouseEvent event{kind, window, x, y};
        const bool mapped = Relay::MapMouseEvent(event);
        return std::tuple{mapped, event.x, event.y};
    };
    // Before a frame is drawn nothing is mapped.
    EXPECT_EQ(map(Kind::Motion, 1, 400, 100), (std::tuple{false, 400.0f, 100.0f}));
    float x = 5;
    float y = 6;
    EXPECT_FALSE(Relay::MapPoint(x, y));

    const auto fit = [&](ImVec2 display, vk::Extent2D window) {
        HandFrame hand;
        Relay::SetDrawData(hand.Data(display));
        Update();
        RunCommands([&](vk::CommandBuffer cmd) { Relay::Draw(cmd, window); });
        const Detail::Fit f = Detail::CurrentFit();
        return std::array<float, 3>{f.scale, f.x, f.y};
    };
    const auto near = [](std::array<float, 3> got, std::array<float, 3> want) {
        for (int i = 0; i < 3; ++i) {
            if (std::abs(got[i] - want[i]) > 1e-3f) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(near(fit({1920, 1080}, {2560, 1440}), {4.0f / 3.0f, 0, 0}));
    EXPECT_TRUE(near(fit({1920, 1080}, {2560, 1080}), {1, 320, 0}));
    // A display of 0 x 0 draws nothing and leaves the fit as it was; so does a window of 0.
    EXPECT_TRUE(near(fit({0, 0}, {640, 480}), {1, 320, 0}));
    EXPECT_TRUE(near(fit({1920, 1080}, {0, 1080}), {1, 320, 0}));

    EXPECT_EQ(map(Kind::Motion, 1, 400, 100), (std::tuple{true, 80.0f, 100.0f}));
    EXPECT_EQ(map(Kind::Motion, 2, 360, 50), (std::tuple{true, 400.0f, 100.0f}));
    EXPECT_EQ(map(Kind::ButtonDown, 1, 330, 10), (std::tuple{true, 10.0f, 10.0f}));
    EXPECT_EQ(map(Kind::ButtonUp, 1, 330, 10), (std::tuple{true, 10.0f, 10.0f}));
    EXPECT_EQ(map(Kind::Wheel, 1, 330, 10), (std::tuple{true, 10.0f, 10.0f}));
    // A density of 0 or below counts as 1; an unknown window and other events pass as they came.
    EXPECT_EQ(map(Kind::Motion, 3, 400, 100), (std::tuple{true, 80.0f, 100.0f}));
    EXPECT_EQ(map(Kind::Motion, 4, 400, 100), (std::tuple{true, 80.0f, 100.0f}));
    EXPECT_EQ(map(Kind::Motion, 99, 400, 100), (std::tuple{false, 400.0f, 100.0f}));
    EXPECT_EQ(map(Kind::Other, 1, 400, 100), (std::tuple{false, 400.0f, 100.0f}));
    x = 400;
    y = 100;
    EXPECT_TRUE(Relay::MapPoint(x, y));
    EXPECT_FLOAT_EQ(x, 80.0f);
    EXPECT_FLOAT_EQ(y, 100.0f);
    // Leaving the window forgets the pointer, so the caller moves it itself.
    map(Kind::Leave, 1, 0, 0);
    EXPECT_FALSE(Relay::WarpMouse());
}

// A 16 x 16 icon: its left half opaque green, its right half clear.
std::vector<std::uint8_t> HalfGreenIcon() {
    std::vector<std::uint8_t> pixels(16 * 16 * 4, 0);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* p = &pixels[(y * 16 + x) * 4];
            p[1] = 255;
            p[3] = 255;
        }
    }
    std::vector<std::uint8_t> png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
            out->insert(out->end(), static_cast<std::uint8_t*>(data),
                        static_cast<std::uint8_t*>(data) + size);
        },
        &png, 16, 16, 4, pixels.data(), 16 * 4);
    return png;
}

class ImguiRelayOverlayTest : public ImguiRelayTest {
protected:
    void SetUp() override {
        ImguiRelayTest::SetUp();
        user_dir = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, tmp.path());
        Frontend::ImGuiPlatform::SetClock([this] { return clock; }, 1'000'000);
        ImGui::CoreDetail::LeaveOutCjkFonts(true);
        ImGui::CoreDetail::BuildFontsInPlace(true);
        ImGui::Core::Initialize(*gpu->window);
    }

    void TearDown() override {
        ImGui::Core::Shutdown();
        Frontend::ImGuiPlatform::SetClock(nullptr, 0);
        // The folder goes with the test: later tests write their settings where they did before.
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user_dir);
        ImguiRelayTest::TearDown();
    }

    void Frame(double seconds) {
        clock += static_cast<std::uint64_t>(seconds * 1'000'000.0);
        ImGui::Core::NewFrame(false);
        ImGui::Core::Render();
    }

    std::uint64_t clock = 1'000'000;
    std::filesystem::path user_dir;
};

TEST_F(ImguiRelayOverlayTest, ANotificationIsDrawnOverThePictureFittedAndCentred) {
    // The overlay's first frame counts as a 60th of a second whatever the clock says.
    Frame(0.0);
    vosNotifications::ShowImageNotification("Saved screenshot:\n/tmp/shot.png", 3, HalfGreenIcon(),
                                            true, 10.0f);
    // Its time runs once the renderer has taken a frame that draws it.
    Frame(0.0);
    Update();
    // In place after its half-second slide; the icon is published a frame after it decoded.
    Frame(0.6);
    const std::uint32_t font = Detail::IndexOf(ImGui::GetIO().Fonts->TexID);
    ASSERT_NE(font, 0u);
    ASSERT_TRUE(::Test::WaitUntil([&] {
        Frame(0.01);
        for (const auto& command : Detail::ReadyFrame().snapshot.commands) {
            if (command.texture_index != font) {
                return true;
            }
        }
        return false;
    }));
    const ImGuiWindow* box = ImGui::FindWindowByName("Notification Window");
    ASSERT_NE(box, nullptr);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    Update();

    // The display in a window wider by 64 pixels: scale 1, 32 pixels on either side.
    const vk::Extent2D window{static_cast<std::uint32_t>(display.x) + 64,
                              static_cast<std::uint32_t>(display.y)};
    const std::vector<std::uint8_t> picture = Drawn(window);
    const auto pixel = [&](float x, float y) {
        return At(picture, window.width, static_cast<std::uint32_t>(x + 32.0f),
                  static_cast<std::uint32_t>(y));
    };
    // The box: the dark window background (0.06 at 0.94 alpha over black) at its bottom edge,
    // nothing outside it.
    const ImVec2 min = box->Pos;
    const ImVec2 max(box->Pos.x + box->Size.x, box->Pos.y + box->Size.y);
    EXPECT_TRUE(Near(pixel((min.x + max.x) / 2, max.y - 3), {14, 14, 14, 255}, 3))
        << Show(pixel((min.x + max.x) / 2, max.y - 3));
    EXPECT_EQ(pixel((min.x + max.x) / 2, min.y - 4), Black);
    EXPECT_EQ(pixel(min.x - 4, (min.y + max.y) / 2), Black);
    // Past the display's right edge the window stays black.
    EXPECT_EQ(At(picture, window.width, window.width - 16, (min.y + max.y) / 2), Black);

    // The icon at the window's padding: green on its left half, and through its clear right half
    // the light grey square behind it.
    const float side = 50.0f * display.x / 1920.0f;
    const ImVec2 icon(min.x + ImGui::GetStyle().WindowPadding.x,
                      min.y + ImGui::GetStyle().WindowPadding.y);
    EXPECT_TRUE(Near(pixel(icon.x + side * 0.25f, icon.y + side * 0.5f), {0, 255, 0, 255}, 3));
    EXPECT_TRUE(
        Near(pixel(icon.x + side * 0.75f, icon.y + side * 0.5f), {0xD3, 0xD3, 0xD3, 255}, 3));
    // Text to the right of the icon: some lit pixels in the first line.
    int lit = 0;
    for (float x = icon.x + side + 4; x < max.x - 8; x += 1.0f) {
        lit += pixel(x, icon.y + 8)[0] > 128 ? 1 : 0;
    }
    EXPECT_GT(lit, 5);
}

// Run under ThreadSanitizer by scripts/tsan-imgui-relay.sh: the ImGui frame thread hands frames
// over, the texture worker uploads and releases, and the render thread takes both.
TEST_F(ImguiRelayTest, StressTheFrameTheTexturesAndTheRenderThreadMeet) {
    const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
    for (std::uintptr_t n = 0; n < 8; ++n) {
        Relay::UploadTexture(HandleOf(n), white.data(), 1, 1);
    }
    std::atomic<bool> done{false};
    std::thread frames([&] {
        HandFrame hand;
        for (std::uintptr_t n = 0; n < 8; ++n) {
            hand.Quad(HandleOf(n), {0, 0, 8, 8}, {0, 0, 8, 8});
        }
        while (!done.load()) {
            Relay::SetDrawData(hand.Data({8, 8}));
        }
    });
    std::thread textures([&] {
        std::vector<std::uint8_t> pixels(4 * 4 * 4, 128);
        for (std::uint32_t round = 0; !done.load(); ++round) {
            const ImTextureID handle = HandleOf(round % 8);
            Relay::ReleaseTexture(handle);
            Relay::UploadTexture(handle, pixels.data(), 4, 4);
        }
    });
    for (int i = 0; i < 40; ++i) {
        Update();
    }
    done = true;
    frames.join();
    textures.join();
    Update();
    EXPECT_LE(Detail::TextureCount(), 8u);
}

} // namespace
