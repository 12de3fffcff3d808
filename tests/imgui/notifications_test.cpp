#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "graphics/orvane/interface/imgui_relay.h"
#include "imgui/notifications.h"
#include "imgui/overlay_fixture.h"
#include "resources/embedded_fs.h"
#include "support/test_support.h"

namespace {

constexpr const char* Window = "Notification Window";

// The overlay's 1280 x 720 canvas against the 1920 x 1080 the sizes are given for.
constexpr float Scale = 1280.0f / 1920.0f;
constexpr float Width = 350.0f * Scale;
constexpr float Margin = 20.0f * Scale;

class NotificationsTest : public Test::OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        Start();
        Frame();
    }

    ImGuiWindow* Shown() {
        ImGuiWindow* window = ImGui::FindWindowByName(Window);
        return window != nullptr && window->Active ? window : nullptr;
    }

    // The text's alpha. Not any vertex's: the icon's background square is opaque whatever the
    // fade, and it is drawn only once the worker thread has decoded the icon.
    float Opacity(const ImGuiWindow* window) {
        return ::Test::DrawnTextOpacity(window->Rect());
    }

    // Frames, `step` seconds apart, until the notification has gone; its texts in order.
    std::vector<std::string> RunOut(double step) {
        std::vector<std::string> shown;
        for (int n = 0; n < 200; ++n) {
            Advance(step);
            const std::string text = FrameText();
            ImGuiWindow* window = Shown();
            if (window == nullptr) {
                if (!shown.empty()) {
                    break;
                }
                continue;
            }
            for (const char* name : {"first", "second", "third"}) {
                if (text.find(name) != std::string::npos &&
                    (shown.empty() || shown.back() != name)) {
                    shown.push_back(name);
                }
            }
        }
        return shown;
    }
};

TEST_F(NotificationsTest, SlidesInFromItsSideStaysAndFades) {
    struct Case {
        int corner;
        float start_x;
        float target_x;
        bool bottom;
    };
    const Case cases[] = {
        {0, -Width, Margin, false},
        {1, 1280.0f, 1280.0f - Width - Margin, false},
        {2, -Width, Margin, true},
        {3, 1280.0f, 1280.0f - Width - Margin, true},
    };
    for (const Case& c : cases) {
        vosNotifications::ShowNotification("Saved", c.corner, 1, 3.0f);
        Advance(0.1);
        Frame();
        ImGuiWindow* window = Shown();
        ASSERT_NE(window, nullptr) << c.corner;
        const float height = window->Size.y;
        EXPECT_NEAR(height, 70.0f * Scale, 1.0f);
        // ImGui puts windows on whole pixels.
        EXPECT_NEAR(window->Pos.x, c.start_x + (c.target_x - c.start_x) * 0.2f, 1.0f)
            << c.corner << ": a fifth of the half-second slide";
        EXPECT_NEAR(window->Pos.y, c.bottom ? 720.0f - height - Margin : Margin, 1.0f);
        Advance(0.45);
        Frame();
        EXPECT_NEAR(window->Pos.x, c.target_x, 1.0f) << c.corner;
        EXPECT_NEAR(Opacity(window), 1.0f, 0.01f);
        Advance(1.95);
        Frame();
        EXPECT_NEAR(Opacity(window), 0.5f, 0.01f) << c.corner << ": half a second left";
        Advance(0.51);
        Frame();
        EXPECT_NEAR(Opacity(window), 0.0f, 0.01f) << c.corner << ": its last frame";
        Frame();
        EXPECT_EQ(Shown(), nullptr) << c.corner << ": gone after its 3 seconds";
    }
}

TEST_F(NotificationsTest, ItsTimeWaitsUntilTheRendererHasTakenAFrameWithIt) {
    Orvane::ImguiRelayDetail::SetTaking(true);
    vosNotifications::ShowNotification("Saved", 1, 1, 1.0f);
    // Overlay frames that no picture of the renderer shows, the frame taken last among them
    // from before the notification.
    Orvane::ImguiRelayDetail::TakeReadyFrame();
    for (int n = 0; n < 12; ++n) {
        Advance(0.25);
        Frame();
        ASSERT_NE(Shown(), nullptr) << n;
        EXPECT_NEAR(Shown()->Pos.x, 1280.0f, 1.0f) << n << ": the slide has not begun";
    }
    Orvane::ImguiRelayDetail::TakeReadyFrame();
    Advance(0.25);
    Frame();
    ASSERT_NE(Shown(), nullptr);
    EXPECT_NEAR(Shown()->Pos.x, 1280.0f - (Width + Margin) / 2.0f, 1.0f) << "half its slide";
    EXPECT_NEAR(Opacity(Shown()), 0.75f, 0.01f);
    for (int n = 0; n < 3; ++n) {
        Advance(0.25);
        Frame();
    }
    EXPECT_NEAR(Opacity(Shown()), 0.0f, 0.01f) << "its last frame";
    Frame();
    EXPECT_EQ(Shown(), nullptr) << "gone after its second";
}

TEST_F(NotificationsTest, WaitingNotificationsFollowInOrder) {
    vosNotifications::ShowNotification("first", 3, 0, 1.0f);
    vosNotifications::ShowNotification("second", 3, 2, 2.0f);
    vosNotifications::ShowNotification("third", 3, 3, 0.5f);
    const std::vector<std::string> expected{"first", "second", "third"};
    EXPECT_EQ(RunOut(0.05), expected);

    // A notification shown while none is on screen starts at the next frame.
    vosNotifications::ShowNotification("first", 0, 0, 1.0f);
    EXPECT_EQ(Shown(), nullptr);
    Advance(0.05);
    Frame();
    EXPECT_NE(Shown(), nullptr);
}

TEST_F(NotificationsTest, ANotificationWithoutTimeIsDrawnOnceTransparent) {
    vosNotifications::ShowNotification("first", 0, 0, 0.0f);
    vosNotifications::ShowNotification("second", 0, 0, -1.0f);
    vosNotifications::ShowNotification("third", 0, 0, 1.0f);
    // Each of the first two gets one frame at alpha 0, which draws nothing, and is replaced at
    // its end; half-second steps put the third in place in its first frame.
    for (int frame = 0; frame < 2; ++frame) {
        Advance(0.5);
        Frame();
        ASSERT_NE(Shown(), nullptr) << frame;
        EXPECT_EQ(::Test::DrawnText(), "") << frame;
    }
    Advance(0.5);
    Frame();
    EXPECT_TRUE(Shows("third"));
    EXPECT_NEAR(Opacity(Shown()), 0.5f, 0.01f);
}

TEST_F(NotificationsTest, IconsShowOnceDecodedOnTheirBackground) {
    vosNotifications::ShowNotification("with icon", 3, 1, 5.0f);
    const std::uint64_t shown_at = clock;
    std::uint32_t atlas = 0;
    std::uint32_t icon = 0;
    ASSERT_TRUE(::Test::WaitUntil([&] {
        Advance(0.01);
        Frame();
        // Built by the notification's first frame.
        atlas = Orvane::ImguiRelayDetail::IndexOf(ImGui::GetIO().Fonts->TexID);
        for (const auto& command : Orvane::ImguiRelayDetail::ReadyFrame().snapshot.commands) {
            if (command.texture_index != atlas) {
                icon = command.texture_index;
            }
        }
        return icon != 0;
    }));
    const auto texture = Orvane::ImguiRelayDetail::TextureAt(icon);
    ASSERT_TRUE(texture.has_value());
    const Resources::FileView png =
        Resources::IconsFilesystem().Open("src/resources/icons/settings.png");
    EXPECT_GT(png.size(), 0u);
    EXPECT_GT(texture->width, 0u);
    const auto grey = [] {
        for (const auto& vertex : Orvane::ImguiRelayDetail::ReadyFrame().snapshot.vertices) {
            if (vertex.colour == 0xFFD3D3D3) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(grey()) << "kind 1 has a light grey square behind its icon";
    // Half a second left: the text is half faded, the square stays opaque.
    Advance(4.5 - static_cast<double>(clock - shown_at) / 1'000'000.0);
    Frame();
    EXPECT_NEAR(Opacity(Shown()), 0.5f, 0.01f);
    EXPECT_TRUE(grey());

    // A picture that does not decode leaves the text alone, shown all the same.
    Advance(5.0);
    Frame();
    vosNotifications::ShowImageNotification("no picture", 3, {1, 2, 3}, false, 5.0f);
    Advance(0.5);
    for (int n = 0; n < 20; ++n) {
        Advance(0.01);
        Frame();
        EXPECT_TRUE(Shows("no picture"));
    }
    for (const auto& command : Orvane::ImguiRelayDetail::ReadyFrame().snapshot.commands) {
        EXPECT_EQ(command.texture_index, atlas);
    }
}

// Notifications come from any thread while the presenting thread draws them.
TEST_F(NotificationsTest, ShownFromManyThreadsDuringFrames) {
    std::atomic<bool> done{false};
    std::atomic<int> frames{0};
    std::thread present{[&] {
        while (!done) {
            ImGui::Core::NeedsFrames();
            Advance(0.05);
            Frame();
            ++frames;
        }
    }};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([t] {
            for (int n = 0; n < 25; ++n) {
                vosNotifications::ShowImageNotification("burst " + std::to_string(t), t % 4, {},
                                                        n % 2 == 0, 0.01f);
                std::this_thread::yield();
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    // Each of the 100 lasts one frame; with every one gone the overlay needs no more frames.
    const int sent = frames;
    ASSERT_TRUE(::Test::WaitUntil([&] { return frames > sent + 110; }));
    done = true;
    present.join();
    Frame();
    EXPECT_EQ(Shown(), nullptr);
    EXPECT_FALSE(ImGui::Core::NeedsFrames());
}

} // namespace
