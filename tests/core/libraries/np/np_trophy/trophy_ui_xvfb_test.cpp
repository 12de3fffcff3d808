/*
 * Drives the trophy pop-up frame by frame on a clock the tests advance themselves, and checks what
 * was drawn, logged and played. A typical test writes side and duration into the settings, calls
 * ShowTrophyPopup, then alternates Advance and Frame, while helpers read back the ImGui window and
 * the vertices of the relay's ready frame. Sound goes through SDL's disk driver, so the audio
 * tests compare a file's samples with the built-in wave. Settings, environment variables and the
 * current pop-up are process-wide, so the fixtures save or reset them around each test, in an
 * order that SDL's audio depends on.
 */
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/emulator_settings.h"
#include "core/libraries/audio/audio_disk.h"
#include "core/libraries/np/np_trophy/trophy_ui.h"
#include "graphics/orvane/interface/imgui_relay.h"
#include "imgui/overlay_fixture.h"
#include "resources/embedded_fs.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::Np::NpTrophy;
namespace Relay = Orvane::ImguiRelayDetail;

// Has to equal the name the pop-up gives its ImGui window, because FindWindowByName looks it up by
// that string; with a different one Shown would return null throughout.
constexpr const char* WindowName = "Trophy Window";

// Top-left and bottom-right corners in display pixels, with y growing downwards.
struct Box {
    float x0, y0, x1, y1;
    float Width() const {
        return x1 - x0;
    }
    float Height() const {
        return y1 - y0;
    }
};

class TrophyPopupTest : public Test::OverlayTest {
protected:
    void SetUp() override {
        // Saved before anything is set. An unset variable is kept as nullopt and not as an empty
        // string, so TearDown can unset it again.
        for (const char* name : {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIODELAY"}) {
            const char* value = std::getenv(name);
            saved_env.emplace_back(name, value != nullptr ? std::optional<std::string>{value}
                                                          : std::nullopt);
        }
        // The window starts SDL's audio on the disk driver; the pop-ups' sounds play there, into
        // nothing unless a test names a file, and some forty times faster than on a sound card.
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        ::setenv("SDL_DISKAUDIODELAY", "1", 1);
        // Must follow the environment changes, as SDL picks its audio driver when the window
        // starts audio.
        OverlayTest::SetUp();
        TrophyUIDetail::ResetForTests();
        auto& general = EmulatorSettingsImpl::GetInstance()->general;
        old_side = general.trophy_notification_side.value;
        old_duration = general.trophy_notification_duration.value;
        old_disabled = general.trophy_popup_disabled.value;
        Start();
        Frame();
    }
    void TearDown() override {
        // Drops a test's sleep hook, which may hold references to that test's local variables.
        TrophyUIDetail::SetSleep(nullptr);
        auto& general = EmulatorSettingsImpl::GetInstance()->general;
        general.trophy_notification_side.value = old_side;
        general.trophy_notification_duration.value = old_duration;
        general.trophy_popup_disabled.value = old_disabled;
        OverlayTest::TearDown();
        // Its removal waits in the overlay's queue, which the next test's reset clears.
        TrophyUIDetail::ResetForTests();
        for (const auto& [name, value] : saved_env) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    // The settings are global, so a later pop-up in the same test keeps these values until the
    // next call.
    static void Set(const std::string& side, double duration = 6.0) {
        auto& general = EmulatorSettingsImpl::GetInstance()->general;
        general.trophy_notification_side.value = side;
        general.trophy_notification_duration.value = duration;
    }

    // ImGui keeps a window's object after the code stops submitting it, so finding it proves
    // nothing; Active tells whether it was part of the latest frame.
    ImGuiWindow* Shown() {
        ImGuiWindow* window = ImGui::FindWindowByName(WindowName);
        return window != nullptr && window->Active ? window : nullptr;
    }

    float Opacity(const ImGuiWindow* window) {
        return ::Test::DrawnTextOpacity(window->Rect());
    }

    // Frames 0.25 s apart until the pop-up has gone: how many showed it, and the text's alpha
    // in the first.
    std::pair<int, float> RunOut() {
        // Forty frames cover 10 s, more than the 6 s default, so the loop ends even if the pop-up
        // never does. With a duration of 1 it is seen at 0.25, 0.5, 0.75 and 1.0 and gone at 1.25,
        // which counts 4. An alpha of -1 means it never showed.
        int frames = 0;
        float first_alpha = -1.0f;
        for (int n = 0; n < 40; ++n) {
            Advance(0.25);
            Frame();
            if (Shown() == nullptr) {
                break;
            }
            if (n == 0) {
                first_alpha = Opacity(Shown());
            }
            ++frames;
        }
        return {frames, first_alpha};
    }

    // The grey squares of the last frame, left to right.
    static std::vector<Box> GreySquares() {
        std::vector<Box> squares;
        const auto& vertices = Relay::ReadyFrame().snapshot.vertices;
        for (std::size_t i = 0; i + 3 < vertices.size(); ++i) {
            // ImGui packs the alpha into the top byte. Masking it off makes a square count at
            // whatever stage of its fade it is.
            if ((vertices[i].colour & 0x00FFFFFFu) != 0x00B3B3B3u) {
                continue;
            }
            // ImGui writes a filled rectangle as four vertices running round its corners, so the
            // first and the third are opposite ones.
            squares.push_back({vertices[i].x, vertices[i].y, vertices[i + 2].x, vertices[i + 2].y});
            // Together with the loop's own step this moves on by four, past the rectangle just
            // read, so its other corners don't start a second box.
            i += 3;
        }
        return squares;
    }

    // The pictures of the last frame (everything drawn from a texture other than the font's).
    static std::vector<Box> Pictures() {
        const Relay::Frame frame = Relay::ReadyFrame();
        // Text is drawn from the font atlas, and so are plain filled shapes; leaving that texture
        // out drops the background and the grey squares as well.
        const std::uint32_t atlas = Relay::IndexOf(ImGui::GetIO().Fonts->TexID);
        std::vector<Box> pictures;
        for (const auto& command : frame.snapshot.commands) {
            if (command.texture_index == atlas) {
                continue;
            }
            // Starts inside out, so the first vertex sets all four edges and later ones can only
            // widen the box.
            Box box{1e9f, 1e9f, -1e9f, -1e9f};
            for (std::uint32_t n = 0; n < command.index_count; ++n) {
                // Indices are relative to the command's own vertex offset, which has to be added
                // before looking into the shared vertex list.
                const auto& v =
                    frame.snapshot.vertices[frame.snapshot.indices[command.first_index + n] +
                                            command.vertex_offset];
                box = {std::min(box.x0, v.x), std::min(box.y0, v.y), std::max(box.x1, v.x),
                       std::max(box.y1, v.y)};
            }
            pictures.push_back(box);
        }
        return pictures;
    }

    // Borrows a built-in picture, so the test has a PNG known to decode without shipping one of
    // its own.
    std::filesystem::path WriteIcon() {
        const Resources::FileView png =
            Resources::IconsFilesystem().Open("src/resources/silver.png");
        const std::filesystem::path file = tmp / "TROP001.PNG";
        std::ofstream out{file, std::ios::binary};
        out.write(reinterpret_cast<const char*>(png.begin),
                  static_cast<std::streamsize>(png.size()));
        return file;
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;
    std::string old_side;
    double old_duration = 6.0;
    bool old_disabled = false;
};

TEST_F(TrophyPopupTest, SlidesInFromEachSideAndFadesInWithTheSlide) {
    // The 1280 x 720 canvas against the 1920 x 1080 the sizes are given for.
    constexpr float s = 1280.0f / 1920.0f;
    constexpr float w = 350.0f * s;
    constexpr float h = 70.0f * s;
    struct Case {
        const char* side;
        ImVec2 start;
        ImVec2 end;
    };
    // The scale is 2/3, so the window measures about 233.3 by 46.7. From the left it travels from
    // -233.3 to 13.3 and passes -110 halfway. Each start lies just outside the display.
    const Case cases[] = {
        {"left", {-w, 50.0f * s}, {20.0f * s, 50.0f * s}},
        {"right", {1280.0f, 50.0f * s}, {1280.0f - w - 20.0f * s, 50.0f * s}},
        {"top", {(1280.0f - w) / 2.0f, -h}, {(1280.0f - w) / 2.0f, 20.0f * s}},
        {"bottom", {(1280.0f - w) / 2.0f, 720.0f}, {(1280.0f - w) / 2.0f, 720.0f - h - 20.0f * s}},
        // Anything else is the right side.
        {"middle", {1280.0f, 50.0f * s}, {1280.0f - w - 20.0f * s, 50.0f * s}},
    };
    for (const Case& c : cases) {
        Set(c.side);
        ShowTrophyPopup(tmp / "missing.png", "Sharp Eye", "G");
        const float at[] = {0.0f, 0.25f, 0.5f};
        for (const float t : at) {
            // The first frame is drawn with no time passed, to catch the pop-up at its starting
            // place and fully transparent.
            if (t > 0.0f) {
                Advance(0.25);
            }
            Frame();
            ImGuiWindow* window = Shown();
            ASSERT_NE(window, nullptr) << c.side;
            // The slide lasts half a second, so the three times stand for 0, 0.5 and 1 of the way;
            // the text's opacity must follow the same fraction.
            const float p = t / 0.5f;
            // ImGui puts windows on whole pixels.
            EXPECT_NEAR(window->Pos.x, c.start.x + (c.end.x - c.start.x) * p, 1.0f)
                << c.side << " at " << t;
            EXPECT_NEAR(window->Pos.y, c.start.y + (c.end.y - c.start.y) * p, 1.0f)
                << c.side << " at " << t;
            EXPECT_NEAR(window->Size.x, w, 1.0f);
            EXPECT_NEAR(window->Size.y, h, 1.0f);
            EXPECT_NEAR(Opacity(window), p, 0.01f) << c.side << " at " << t;
        }
    }
}

TEST_F(TrophyPopupTest, SizesFollowTheDisplay) {
    struct Case {
        ImVec2 display;
        ImVec2 window;
        float picture;
    };
    // At 3840 x 2160 the factor is 2, so 350 x 70 becomes 700 x 140 and the 50-unit picture 100.
    // The second row is the usual test canvas at 2/3.
    const Case cases[] = {
        {{3840.0f, 2160.0f}, {700.0f, 140.0f}, 100.0f},
        {{1280.0f, 720.0f}, {233.33f, 46.67f}, 33.33f},
    };
    for (const Case& c : cases) {
        ImGui::GetIO().DisplaySize = c.display;
        // No grade art and no icon: both pictures are grey squares.
        ShowTrophyPopup(tmp / "missing.png", "Sharp Eye", "X");
        // Half a second completes the slide and the fade-in, so the window is measured at rest.
        Advance(0.5);
        Frame();
        ImGuiWindow* window = Shown();
        ASSERT_NE(window, nullptr);
        EXPECT_NEAR(window->Size.x, c.window.x, 1.0f) << c.display.x;
        EXPECT_NEAR(window->Size.y, c.window.y, 1.0f) << c.display.x;
        const std::vector<Box> squares = GreySquares();
        // Fatal because both squares are indexed below.
        ASSERT_EQ(squares.size(), 2u) << c.display.x;
        for (const Box& square : squares) {
            EXPECT_NEAR(square.Width(), c.picture, 0.1f) << c.display.x;
            EXPECT_NEAR(square.Height(), c.picture, 0.1f) << c.display.x;
        }
        // The grade's square at the window's left, the icon's at 60 units from its right.
        EXPECT_LT(squares[0].x0, window->Pos.x + window->Size.x / 4.0f);
        // 60 units are 120 pixels on the wide display and 40 on the small one.
        EXPECT_NEAR(squares[1].x0, window->Pos.x + c.window.x - 60.0f * c.display.x / 1920.0f,
                    1.0f);
    }
    EXPECT_TRUE(LoggedContains("Couldnt load trophy icon at " + (tmp / "missing.png").string()));
}

TEST_F(TrophyPopupTest, DecodedPicturesReplaceTheGreySquares) {
    ShowTrophyPopup(WriteIcon(), "Sharp Eye", "S");
    // Decoding doesn't finish at once, so frames are run until two pictures appear. Steps of 0.01
    // s keep the waiting from using up the pop-up's own 6 s.
    ASSERT_TRUE(::Test::WaitUntil([&] {
        Advance(0.01);
        Frame();
        return Pictures().size() == 2;
    }));
    // A placeholder must give way to its picture and not remain underneath it.
    EXPECT_TRUE(GreySquares().empty());
    constexpr float side = 50.0f * 1280.0f / 1920.0f;
    for (const Box& picture : Pictures()) {
        EXPECT_NEAR(picture.Width(), side, 0.1f);
        EXPECT_NEAR(picture.Height(), side, 0.1f);
        // Centred in the window's height.
        const ImGuiWindow* window = Shown();
        ASSERT_NE(window, nullptr);
        // The window is 46.7 high and the picture 33.3, which leaves about 6.7 above it.
        EXPECT_NEAR(picture.y0 - window->Pos.y, window->Size.y / 2.0f - side / 2.0f, 1.0f);
    }
    EXPECT_FALSE(LoggedContains("Couldnt load trophy icon"));
}

TEST_F(TrophyPopupTest, ASecondPopupReplacesTheFirst) {
    Set("left");
    ShowTrophyPopup(tmp / "missing.png", "First", "B");
    Advance(0.5);
    Frame();
    EXPECT_TRUE(Shows("First"));
    ShowTrophyPopup(tmp / "missing.png", "Second", "B");
    // No time is advanced, so the new pop-up is caught at its starting place; continuing from the
    // first one's position would put it at 13.3 instead.
    Frame();
    EXPECT_FALSE(Shows("First"));
    ImGuiWindow* window = Shown();
    ASSERT_NE(window, nullptr);
    EXPECT_NEAR(window->Pos.x, -350.0f * 1280.0f / 1920.0f, 1.0f) << "slides in again";
    Advance(0.5);
    Frame();
    EXPECT_TRUE(Shows("Second"));
    EXPECT_EQ(TrophyUIDetail::CurrentName(), "Second");
}

TEST_F(TrophyPopupTest, DisabledPopupsShowNothingAndLeaveTheOneOnScreen) {
    auto& disabled = EmulatorSettingsImpl::GetInstance()->general.trophy_popup_disabled;
    disabled.value = true;
    ShowTrophyPopup(tmp / "missing.png", "Hidden", "B");
    Advance(0.5);
    Frame();
    EXPECT_EQ(Shown(), nullptr);
    EXPECT_EQ(TrophyUIDetail::CurrentName(), std::nullopt);
    // A disabled pop-up returns before its icon is tried, or the missing file would have been
    // logged.
    EXPECT_FALSE(LoggedContains("Couldnt load trophy icon"));

    disabled.value = false;
    ShowTrophyPopup(tmp / "missing.png", "Shown", "B");
    // Disabling affects new pop-ups and not the current one: the call that follows must neither
    // show its own text nor take away "Shown".
    disabled.value = true;
    ShowTrophyPopup(tmp / "missing.png", "Hidden", "B");
    Advance(0.5);
    Frame();
    EXPECT_TRUE(Shows("Shown"));
}

TEST_F(TrophyPopupTest, ThePopupEndsWhenItsTimeRunsOut) {
    struct Case {
        double duration;
        // Frames 0.25 s apart that show it.
        int frames;
        float first_alpha;
    };
    // With 1 s, the first frame at 0.25 has 0.75 left and that is its alpha, although the fade-in
    // alone would give 0.5. With 2 s, 1.75 remains and the fade-in decides. The counts follow from
    // the step: 2 / 0.25 = 8 and 6 / 0.25 = 24.
    const Case cases[] = {
        // From the first frame the alpha is the time left.
        {1.0, 4, 0.75f},
        {2.0, 8, 0.5f},
        // NaN reads as the default 6 s.
        {std::numeric_limits<double>::quiet_NaN(), 24, 0.5f},
        // Drawn once, already faded out.
        {-1.0, 1, 0.0f},
    };
    for (const Case& c : cases) {
        Set("right", c.duration);
        ShowTrophyPopup(tmp / "missing.png", "Brief", "B");
        const auto [frames, first_alpha] = RunOut();
        EXPECT_NEAR(first_alpha, c.first_alpha, 0.01f) << c.duration;
        EXPECT_EQ(frames, c.frames) << c.duration;
        EXPECT_EQ(TrophyUIDetail::CurrentName(), std::nullopt) << c.duration;
    }
}

TEST_F(TrophyPopupTest, ItsTimeWaitsUntilTheRendererHasTakenAFrameWithIt) {
    // A renderer whose first pictures are slow: the overlay runs its frames meanwhile, none of
    // which reaches the screen.
    Relay::SetTaking(true);
    Set("right", 1.0);
    ShowTrophyPopup(tmp / "missing.png", "Brief", "B");
    // Twelve steps make 3 s, three times the pop-up's duration, yet it must still stand at its
    // starting place at the display's right edge.
    for (int n = 0; n < 12; ++n) {
        Advance(0.25);
        Frame();
        ASSERT_NE(Shown(), nullptr) << n;
        EXPECT_NEAR(Shown()->Pos.x, 1280.0f, 1.0f) << n << ": the slide has not begun";
    }
    // Taken by the renderer: from the next frame on its second runs, slide and fade as always.
    Relay::TakeReadyFrame();
    // Same numbers as the 1 s row of the test above, so the waiting cost the pop-up nothing.
    const auto [frames, first_alpha] = RunOut();
    EXPECT_NEAR(first_alpha, 0.75f, 0.01f);
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(TrophyUIDetail::CurrentName(), std::nullopt);

    // A frame taken before the pop-up's first does not start it.
    ShowTrophyPopup(tmp / "missing.png", "Later", "B");
    // No frame has run since the pop-up was shown, so the one taken here can't contain it. The
    // following 2 s would otherwise be enough to end it.
    Relay::TakeReadyFrame();
    for (int n = 0; n < 8; ++n) {
        Advance(0.25);
        Frame();
        ASSERT_NE(Shown(), nullptr) << n;
    }
}

TEST_F(TrophyPopupTest, LongNamesAreScaledDown) {
    constexpr float sx = 1280.0f / 1920.0f;
    constexpr float sy = 720.0f / 1080.0f;
    // Without grade art the text starts 60 units after the window's padding.
    const float wrap = 350.0f * sx - 60.0f * sx - (ImGui::GetStyle().WindowPadding.x + 60.0f);
    // Measured before any pop-up has shown.
    BuildFonts();
    const ImFont* font = ImGui::GetIO().FontDefault;
    ASSERT_NE(font, nullptr);
    // Measures at the first scale tried, 1.2 times the height ratio, which is 0.8 here. FLT_MAX
    // turns wrapping off, so the result is the length of the text on a single line.
    const auto width = [&](const std::string& text) {
        return font
            ->CalcTextSizeA(font->FontSize * ImGui::GetIO().FontGlobalScale * 1.2f * sy, FLT_MAX,
                            0.0f, text.c_str())
            .x;
    };
    // Names of about 1.5 and 2.5 lines at the first scale.
    const auto name_of = [&](float lines) {
        // Grows word by word until it reaches the wanted width, so it can exceed it by at most one
        // word and always offers spaces to wrap at.
        std::string name = "Name";
        while (width(name) < lines * wrap) {
            name += " word";
        }
        return name;
    };
    struct Case {
        std::string name;
        float scale;
        bool from_top;
    };
    // The scale falls with the number of lines the name needs: about 0.8 for one, 0.733 for two
    // and 0.633 for three. The longer two also start at the top edge instead of being centred.
    const Case cases[] = {
        {"Short", 1.2f * sy, false},
        {name_of(1.5f), 1.1f * sy, true},
        {name_of(2.5f), 0.95f * sy, true},
    };
    for (const Case& c : cases) {
        ShowTrophyPopup(tmp / "missing.png", c.name, "X");
        Advance(0.5);
        Frame();
        ImGuiWindow* window = Shown();
        ASSERT_NE(window, nullptr);
        EXPECT_NEAR(window->FontWindowScale, c.scale, 0.001f) << c.name;
        const auto at = ::Test::FindDrawnText("Trophy earned!");
        ASSERT_TRUE(at.has_value()) << c.name;
        if (c.from_top) {
            // Five units come to about 3.3 pixels below the window's top.
            EXPECT_NEAR(at->y - window->Pos.y, 5.0f * sy, 1.0f) << c.name;
        } else {
            EXPECT_GT(at->y - window->Pos.y, 5.0f * sy + 1.0f) << c.name << ": centred";
        }
        // Wrapped at 60 units from the window's right edge.
        EXPECT_TRUE(Shows(c.name)) << c.name;
    }
}

TEST_F(TrophyPopupTest, ThePlatinumFollowsAfterTheWholeSecondsAndAQuarter) {
    std::mutex lock;
    std::vector<std::chrono::milliseconds> slept;
    // Records the requested delay instead of waiting for it, so a case of thousands of years ends
    // at once. The lock is there because the hook runs on the delayed pop-up's thread.
    TrophyUIDetail::SetSleep([&](std::chrono::milliseconds delay) {
        std::scoped_lock guard{lock};
        slept.push_back(delay);
    });
    struct Case {
        double duration;
        std::optional<std::chrono::milliseconds> delay;
    };
    // Fractions are cut off and 250 ms added: 2.7 gives 2000 + 250 and 0.5 gives 0 + 250. A
    // negative duration doesn't sleep at all, infinity reads as the default 6 s, and 1e300 is held
    // at a billion seconds.
    const Case cases[] = {
        {6.0, std::chrono::milliseconds{6250}},
        {2.7, std::chrono::milliseconds{2250}},
        {0.5, std::chrono::milliseconds{250}},
        {-1.0, std::nullopt},
        {std::numeric_limits<double>::infinity(), std::chrono::milliseconds{6250}},
        {1e300, std::chrono::milliseconds{1'000'000'000'250}},
    };
    for (const Case& c : cases) {
        Set("right", c.duration);
        {
            // The inner scope releases the lock before the pop-up starts; holding it longer would
            // block the hook on the other thread.
            std::scoped_lock guard{lock};
            slept.clear();
        }
        ShowTrophyPopup(tmp / "missing.png", "Gold", "G");
        StartDelayedPlatinumPopup(tmp / "missing.png", "Platinum");
        // The name is read from the pop-up's state and not from a drawn frame, so no frames need
        // to run while waiting.
        ASSERT_TRUE(::Test::WaitUntil([] { return TrophyUIDetail::CurrentName() == "Platinum"; }))
            << c.duration;
        // The platinum is shown after its sleep, so by now the delay has been recorded; the lock
        // covers reading what the other thread wrote.
        std::scoped_lock guard{lock};
        if (c.delay) {
            ASSERT_EQ(slept.size(), 1u) << c.duration;
            EXPECT_EQ(slept[0], *c.delay) << c.duration;
        } else {
            EXPECT_TRUE(slept.empty()) << c.duration;
        }
    }
}

// Pop-ups come from game threads while the presenting thread draws and ends them.
TEST_F(TrophyPopupTest, ReplacedFromManyThreadsDuringFrames) {
    // Shorter than a handful of frames at 0.05 s, so pop-ups also end by themselves while others
    // are replacing them.
    Set("top", 0.2);
    const std::filesystem::path icon = WriteIcon();
    std::atomic<bool> done{false};
    std::vector<std::thread> games;
    for (int t = 0; t < 3; ++t) {
        games.emplace_back([&, t] {
            // Each replacement closes a sound device, which SDL drains for two buffers' time.
            for (int n = 0; n < 12; ++n) {
                // Three threads times twelve give 36 replacements against 101 frames on this
                // thread.
                ShowTrophyPopup(icon, "Trophy " + std::to_string(t), "G");
                std::this_thread::yield();
            }
        });
    }
    int frames = 0;
    while (!done) {
        Advance(0.05);
        Frame();
        ++frames;
        done = frames > 100;
    }
    for (std::thread& game : games) {
        game.join();
    }
    // Runs after the join, when no new pop-up can arrive. Ten frames add 0.5 s, well over the last
    // one's 0.2 s.
    for (int n = 0; n < 10; ++n) {
        Advance(0.05);
        Frame();
    }
    EXPECT_EQ(Shown(), nullptr) << "the last one ended by itself";
    EXPECT_EQ(TrophyUIDetail::CurrentName(), std::nullopt);
}

TEST(TrophySoundRules, TheDeviceFollowsTheBackEndsSetting) {
    // The order matters for the case where the last match wins. "OpenAL Soft on " is exactly 15
    // characters long, the length that gets cut from a name on back end 1.
    const std::vector<std::string> names{"Built-in Audio",
                                         "",
                                         "OpenAL Soft on USB Speakers",
                                         "USB Speakers",
                                         "abcdefghijklmnoUSB Speakers",
                                         "short"};
    struct Case {
        unsigned int backend;
        std::string sdl;
        std::string openal;
        std::optional<std::string> device;
    };
    // Back end 0 compares the first setting with whole names, back end 1 compares the second with
    // names cut by 15 characters, and 2 leaves the default device. "Audio" finds nothing because
    // "Built-in Audio" has 14 characters and is cut to an empty string.
    const Case cases[] = {
        {0, "Default Device", "USB Speakers", std::nullopt},
        {0, "USB Speakers", "Default Device", "USB Speakers"},
        // Not connected: the default device plays.
        {0, "Headphones", "Default Device", std::nullopt},
        // A device whose name cannot be read is never chosen.
        {0, "", "Default Device", std::nullopt},
        {1, "USB Speakers", "Default Device", std::nullopt},
        // 15 characters dropped; the last match wins, and a plain "USB Speakers" is no match.
        {1, "Default Device", "USB Speakers", "abcdefghijklmnoUSB Speakers"},
        {1, "Default Device", "Audio", std::nullopt},
        // Names shorter than 15 characters leave nothing.
        {1, "Default Device", "", "short"},
        {2, "USB Speakers", "USB Speakers", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrophySoundDevice(c.backend, c.sdl, c.openal, names), c.device)
            << c.backend << " " << c.sdl << " " << c.openal;
    }
    // The gain is the volume's share of 100 times 1.2, so full volume plays the sound louder than
    // it was recorded.
    EXPECT_FLOAT_EQ(TrophySoundGain(100), 1.2f);
    EXPECT_FLOAT_EQ(TrophySoundGain(50), 0.6f);
    EXPECT_EQ(TrophySoundGain(0), 0.0f);
}

// The pop-ups' sound on SDL's disk driver, which writes what a device plays into a file.
class TrophySoundTest : public TrophyPopupTest {
protected:
    void SetUp() override {
        auto& settings = *EmulatorSettingsImpl::GetInstance();
        old_volume = settings.general.volume_slider.value;
        old_backend = settings.audio.audio_backend.value;
        TrophyPopupTest::SetUp();
        // Has to come after the base SetUp, which directs the driver to /dev/null.
        PlayInto(tmp / "first.raw");
        ReadWave();
    }
    void TearDown() override {
        // Closes the pop-up's device before the window lets go of SDL's audio.
        TrophyUIDetail::ResetForTests();
        auto& settings = *EmulatorSettingsImpl::GetInstance();
        settings.general.volume_slider.value = old_volume;
        settings.audio.audio_backend.value = old_backend;
        TrophyPopupTest::TearDown();
    }

    // SDL reads the variable when a device opens, so this applies to the next pop-up; a device
    // already playing goes on writing to its earlier file.
    static void PlayInto(const std::filesystem::path& file) {
        ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    }
    // A file that doesn't exist yet counts as empty, which lets a test poll for the first bytes
    // without handling errors.
    static std::uintmax_t Size(const std::filesystem::path& file) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        return error ? 0 : size;
    }

    // The built-in sound's 16-bit samples as floats.
    void ReadWave() {
        const Resources::FileView wav =
            Resources::IconsFilesystem().Open("src/resources/trophy.wav");
        // Skips the 12-byte RIFF header and walks the chunks, each with a 4-byte name and a 4-byte
        // size, until it meets "data"; other chunks may come first.
        std::size_t at = 12;
        while (at + 8 <= wav.size()) {
            std::uint32_t size = 0;
            std::memcpy(&size, wav.begin + at + 4, 4);
            if (std::memcmp(wav.begin + at, "data", 4) == 0) {
                // Limited to what the file really holds after the 8-byte chunk header, in case the
                // stated size is larger, then halved to turn bytes into 16-bit samples.
                const std::size_t count = std::min<std::size_t>(size, wav.size() - at - 8) / 2;
                for (std::size_t n = 0; n < count; ++n) {
                    std::int16_t sample = 0;
                    std::memcpy(&sample, wav.begin + at + 8 + 2 * n, 2);
                    wave.push_back(static_cast<float>(sample) / 32768.0f);
                }
                break;
            }
            // RIFF pads chunks to an even length: a chunk of 5 bytes takes 8 + 5 + 1 = 14.
            at += 8 + size + (size & 1);
        }
        ASSERT_GT(wave.size(), 44100u * 2u) << "two channels, over a second";
    }

    // The sound at a gain, as the device should play it.
    std::vector<float> Played(float gain) const {
        std::vector<float> expected(wave.size());
        for (std::size_t n = 0; n < wave.size(); ++n) {
            expected[n] = wave[n] * gain;
        }
        return expected;
    }
    // Frames of `expected` the file holds, from its first sound on (the paused device writes
    // silence before it).
    static std::size_t Matched(const std::filesystem::path& file,
                               const std::vector<float>& expected) {
        return AudioTest::MatchFrames(AudioTest::ReadFloats(file), expected, 2);
    }
    // Waits until the file holds the whole sound.
    void WaitForSound(const std::filesystem::path& file, float gain = 1.2f) {
        const std::vector<float> expected = Played(gain);
        // The wave holds interleaved left and right samples, so half its size is the number of
        // frames to find.
        ASSERT_TRUE(::Test::WaitUntil([&] { return Matched(file, expected) == wave.size() / 2; }));
    }

    // Interleaved stereo samples between -1 and 1, filled once in SetUp and left unscaled.
    std::vector<float> wave;
    int old_volume = 100;
    unsigned int old_backend = 0;
};

TEST_F(TrophySoundTest, PlaysTheSoundAtTheGamesVolume) {
    struct Case {
        int volume;
        float gain;
    };
    const Case cases[] = {{100, 1.2f}, {50, 0.6f}, {0, 0.0f}};
    for (const Case& c : cases) {
        const std::filesystem::path file = tmp / fmt::format("volume{}.raw", c.volume);
        PlayInto(file);
        // Set before the pop-up is shown, so the sound starts out with this volume.
        EmulatorSettingsImpl::GetInstance()->general.volume_slider.value = c.volume;
        ShowTrophyPopup(tmp / "missing.png", "Loud", "B");
        WaitForSound(file, c.gain);
        // Closes the device, so the comparison below sees the finished file and not one still
        // being written.
        TrophyUIDetail::ResetForTests();
        EXPECT_EQ(Matched(file, Played(c.gain)), wave.size() / 2) << c.volume;
    }
    EXPECT_FALSE(LoggedContains("trophy sound"));
}

TEST_F(TrophySoundTest, AnEndedPopupsSoundStops) {
    // Replaced: the first device closes before the second opens.
    const std::filesystem::path first = tmp / "first.raw";
    ShowTrophyPopup(tmp / "missing.png", "First", "B");
    // The first sound must really be playing before it is replaced, or the size check would
    // compare two empty files.
    ASSERT_TRUE(::Test::WaitUntil([&] { return Size(first) > 0; }));
    const std::filesystem::path second = tmp / "second.raw";
    PlayInto(second);
    ShowTrophyPopup(tmp / "missing.png", "Second", "B");
    // Taken right after the replacing call returns, by which time the first device is closed; the
    // size then has to hold while the whole second sound plays.
    const std::uintmax_t stopped = Size(first);
    WaitForSound(second);
    EXPECT_EQ(Size(first), stopped);

    // Run out: the pop-up's last frame closes its device.
    Set("right", 0.1);
    const std::filesystem::path third = tmp / "third.raw";
    PlayInto(third);
    ShowTrophyPopup(tmp / "missing.png", "Third", "B");
    ASSERT_TRUE(::Test::WaitUntil([&] { return Size(third) > 0; }));
    // 0.2 s exceeds the 0.1 s duration, so this single frame is the one that ends the pop-up.
    Advance(0.2);
    Frame();
    ASSERT_EQ(TrophyUIDetail::CurrentName(), std::nullopt);
    const std::uintmax_t ended = Size(third);
    // The disk driver waits about 1 ms between buffers here, so a device still open would have
    // made the file grow visibly in 30 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds{30});
    EXPECT_EQ(Size(third), ended);
}

TEST_F(TrophySoundTest, AnEndedPopupLetsGoOfSdlAudioOnEveryBackEnd) {
    // Only the pop-up holds SDL's audio while this runs.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    ASSERT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    // On back end 2 the game's own audio wouldn't use SDL, so the pop-up must start SDL's audio
    // and release it by itself, just as on back end 0.
    for (const unsigned int backend : {0u, 2u}) {
        EmulatorSettingsImpl::GetInstance()->audio.audio_backend.value = backend;
        PlayInto(tmp / fmt::format("backend{}.raw", backend));
        ShowTrophyPopup(tmp / "missing.png", "Backend", "B");
        // The pop-up takes its own reference to the audio subsystem before ShowTrophyPopup
        // returns.
        EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u) << backend;
        WaitForSound(tmp / fmt::format("backend{}.raw", backend));
        TrophyUIDetail::ResetForTests();
        // SDL counts references to a subsystem, so zero means the pop-up gave back each one it
        // took; a leftover from the first round would also show in the second.
        EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << backend;
    }
    // The window's reference again, for its own ending.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
}

} // namespace
