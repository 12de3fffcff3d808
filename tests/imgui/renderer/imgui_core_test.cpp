/*
 * Puts layers, window events and font settings into the overlay core and checks what comes out:
 * ImGui's own state, the frame and textures the relay holds, the log, and imgui.ini. Layer changes
 * and events only wait in queues until the next frame, which applies the changes, replays the
 * events, lets the layers draw and hands a snapshot to the relay. Layers are registered by plain
 * pointer, so a test takes its layer out before the object goes. Settings made through CoreDetail
 * hooks outlast a call, and some must be made before Start. The last tests run frames on a second
 * thread while the first one saves, queues events or changes layers.
 */
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "graphics/orvane/interface/imgui_relay.h"
#include "imgui/overlay_fixture.h"
#include "imgui/renderer/imgui_core.h"
#include "imgui/renderer/imgui_glue.h"
#include "input/input_handler.h"
#include "sdl_window/imgui_platform.h"
#include "sdl_window/sdl_glue.h"
#include "support/test_support.h"

namespace {

using Test::KeyEvent;
using Test::MouseButton;
using Test::MouseMotion;
using testing::HasSubstr;

// A layer that says what it is each time it is drawn.
class NamedLayer final : public ImGui::Layer {
public:
    // Keeps a reference to the string, not a copy, so that several layers can write to one trace
    // and its letters give the order they were drawn in.
    NamedLayer(char name, std::string& trace) : name{name}, trace{trace} {}
    void Draw() override {
        trace += name;
    }
    // Counts the question as well as answering it, so a test can tell whether the core reached
    // this layer at all or decided from its own queue.
    bool NeedsFrames() override {
        ++asked;
        return wants_frames;
    }

    char name;
    std::string& trace;
    bool wants_frames = false;
    int asked = 0;
};

// Draws what the test gives it.
class ProbeLayer final : public ImGui::Layer {
public:
    // The body runs inside the core's frame, so it may call ImGui directly. Bodies that capture
    // test locals by reference must not be drawn once those locals are gone.
    explicit ProbeLayer(std::function<void()> body) : body{std::move(body)} {}
    void Draw() override {
        body();
    }
    // With a fixed no from the layer, a yes from the core's NeedsFrames can only come from
    // something else, such as waiting changes.
    bool NeedsFrames() override {
        return false;
    }

private:
    std::function<void()> body;
};

class OverlayCoreTest : public Test::OverlayTest {};

// Each case queues its changes, and one frame then applies them all. The trace must be empty
// before that frame and hold one letter for each list entry after it.
TEST_F(OverlayCoreTest, LayerChangesApplyInOrderAtTheNextFrame) {
    Start();
    struct Case {
        const char* name;
        std::function<void(ImGui::Layer*, ImGui::Layer*)> changes;
        const char* drawn;
    };
    const Case cases[] = {
        {"added twice, drawn twice",
         [](ImGui::Layer* a, ImGui::Layer*) {
             ImGui::Layer::AddLayer(a);
             ImGui::Layer::AddLayer(a);
         },
         "aa"},
        {"one removal takes both entries",
         [](ImGui::Layer* a, ImGui::Layer*) {
             // The list grows to a, a and the single removal empties it, so the frame draws
             // nothing. A removal that took only the first match would leave "a".
             ImGui::Layer::AddLayer(a);
             ImGui::Layer::AddLayer(a);
             ImGui::Layer::RemoveLayer(a);
         },
         ""},
        {"add then remove leaves it out",
         [](ImGui::Layer* a, ImGui::Layer*) {
             ImGui::Layer::AddLayer(a);
             ImGui::Layer::RemoveLayer(a);
         },
         ""},
        {"remove then add keeps it, at the end",
         [](ImGui::Layer* a, ImGui::Layer* b) {
             // The list goes a, then a b, then b, then b a. The layer loses its old place and
             // comes back at the end, hence "ba" and not "ab".
             ImGui::Layer::AddLayer(a);
             ImGui::Layer::AddLayer(b);
             ImGui::Layer::RemoveLayer(a);
             ImGui::Layer::AddLayer(a);
         },
         "ba"},
        {"removing an absent layer changes nothing",
         [](ImGui::Layer* a, ImGui::Layer* b) {
             ImGui::Layer::AddLayer(a);
             ImGui::Layer::RemoveLayer(b);
         },
         "a"},
    };
    for (const Case& c : cases) {
        std::string trace;
        NamedLayer a{'a', trace};
        NamedLayer b{'b', trace};
        c.changes(&a, &b);
        EXPECT_EQ(trace, "") << c.name << ": nothing is drawn before the frame";
        Frame();
        EXPECT_EQ(trace, c.drawn) << c.name;
        // The layers live only for this round of the loop, so both must be taken out before it
        // ends. For a layer the case already removed this changes nothing. The frame then applies
        // the removals, and the next case starts with an empty list and no waiting change.
        ImGui::Layer::RemoveLayer(&a);
        ImGui::Layer::RemoveLayer(&b);
        Frame();
    }
}

// The core has two reasons to ask for frames: a layer in the list that wants them, or enough
// waiting changes. The asked counters tell the two apart.
TEST_F(OverlayCoreTest, NeedsFramesWhenALayerAsksOrTwoChangesWait) {
    Start();
    std::string trace;
    NamedLayer a{'a', trace};
    NamedLayer b{'b', trace};
    EXPECT_FALSE(ImGui::Core::NeedsFrames());
    ImGui::Layer::AddLayer(&a);
    EXPECT_FALSE(ImGui::Core::NeedsFrames()) << "one waiting change is not enough";
    ImGui::Layer::AddLayer(&b);
    EXPECT_TRUE(ImGui::Core::NeedsFrames());
    Frame();
    EXPECT_FALSE(ImGui::Core::NeedsFrames());
    // NeedsFrames has been called four times by now, yet each layer was asked once, by the call
    // after the frame. While the additions waited neither layer was asked, and the frame itself
    // does not ask.
    EXPECT_EQ(a.asked, 1);
    EXPECT_EQ(b.asked, 1);
    // Layer a still answers no, so one layer that wants frames is enough.
    b.wants_frames = true;
    EXPECT_TRUE(ImGui::Core::NeedsFrames());
    ImGui::Layer::RemoveLayer(&a);
    ImGui::Layer::RemoveLayer(&b);
    Frame();
}

// A removal waits in the queue like an addition, but the layer's pointer may be dead from then on.
// The core must therefore answer from the queue without calling into the layer.
TEST_F(OverlayCoreTest, NeedsFramesNeverAsksALayerWhoseRemovalWaits) {
    Start();
    std::string trace;
    NamedLayer leaving{'l', trace};
    ImGui::Layer::AddLayer(&leaving);
    Frame();
    const int asked = leaving.asked;
    // Its owner may destroy it, or build another object in its place, right after this.
    ImGui::Layer::RemoveLayer(&leaving);
    // One waiting removal is enough here, whereas one waiting addition was not in the test before.
    EXPECT_TRUE(ImGui::Core::NeedsFrames()) << "a waiting removal needs the frame that applies it";
    EXPECT_EQ(leaving.asked, asked);
    Frame();
    EXPECT_FALSE(ImGui::Core::NeedsFrames());
    EXPECT_EQ(leaving.asked, asked);
}

// The capture is a count, not a flag: after two acquires and one release it is still held, and
// only the second release ends it.
TEST_F(OverlayCoreTest, GamepadCaptureNeverGoesBelowZero) {
    Start();
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
    ImGui::Core::AcquireGamepadInputCapture();
    ImGui::Core::AcquireGamepadInputCapture();
    ImGui::Core::ReleaseGamepadInputCapture();
    EXPECT_TRUE(ImGui::Core::HasGamepadInputCapture());
    ImGui::Core::ReleaseGamepadInputCapture();
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
    // The count is already zero, so each of these two calls must leave it there and log one
    // warning.
    ImGui::Core::ReleaseGamepadInputCapture();
    ImGui::Core::ReleaseGamepadInputCapture();
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
    const std::string log = Logged();
    std::size_t warnings = 0;
    // Searching on from one past the last match finds each later occurrence once; the loop ends
    // when find has no more.
    for (auto at = log.find("ReleaseGamepadInputCapture called with no active capture");
         at != std::string::npos;
         at = log.find("ReleaseGamepadInputCapture called with no active capture", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 2u);
    // Had the two extra releases taken the count to -2, this acquire would only bring it to -1 and
    // the capture would not show as held.
    ImGui::Core::AcquireGamepadInputCapture();
    EXPECT_TRUE(ImGui::Core::HasGamepadInputCapture()) << "the count stayed at zero";
    ImGui::Core::ReleaseGamepadInputCapture();
}

TEST_F(OverlayCoreTest, MouseMotionsCoalesceAndArriveOnTheCanvas) {
    Start(640, 360);
    const std::uint32_t id = window->GetWindowId();
    // Opening the window leaves events of its own behind. They are drained and replayed here, so
    // the queue counts below cover only what this test sends.
    Pump();
    Frame();
    ImGui::Core::ProcessEvent(MouseMotion(10, 10, id));
    ImGui::Core::ProcessEvent(MouseMotion(100, 50, id));
    EXPECT_EQ(ImGui::CoreDetail::QueuedEventCount(), 1u) << "back-to-back motions are one record";
    // The key ends the run of motions. Merging the next motion into the one before it would move
    // the pointer ahead of the key press, so the queue holds motion, key, motion: three records.
    ImGui::Core::ProcessEvent(KeyEvent(SDL_KEYDOWN, SDLK_b, id));
    ImGui::Core::ProcessEvent(MouseMotion(120, 60, id));
    EXPECT_EQ(ImGui::CoreDetail::QueuedEventCount(), 3u) << "a motion after a key is its own";
    Frame();
    // The 640 x 360 window shows the 1280 x 720 canvas at half size.
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 240.0f);
    EXPECT_EQ(ImGui::GetIO().MousePos.y, 120.0f);
    EXPECT_EQ(ImGui::CoreDetail::QueuedEventCount(), 0u);
}

TEST_F(OverlayCoreTest, ClicksTypedTextAndWheelLandOnTheCanvas) {
    Start(640, 360);
    const std::uint32_t id = window->GetWindowId();
    int clicks = 0;
    static char typed[64] = "";
    float scroll = 0.0f;
    ProbeLayer probe{[&] {
        // Position and size are set in each draw, so the widgets stay at known canvas points and
        // the clicks below can be given as plain numbers.
        ImGui::SetNextWindowPos(ImVec2(200, 100));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("Probe", nullptr, ImGuiWindowFlags_NoSavedSettings);
        // Canvas (220, 140) to (320, 170): window (110, 70) to (160, 85).
        ImGui::SetCursorScreenPos(ImVec2(220, 140));
        if (ImGui::Button("Press", ImVec2(100, 30))) {
            ++clicks;
        }
        ImGui::InputText("##typed", typed, sizeof(typed));
        ImGui::BeginChild("Scrolled", ImVec2(300, 60), true);
        // Forty lines are far taller than the child's 60 units, which gives the wheel something to
        // scroll.
        for (int line = 0; line < 40; ++line) {
            ImGui::Text("Line %d", line);
        }
        // GetScrollY reports on the window being filled, so it must be read before EndChild for
        // the child's own offset.
        scroll = ImGui::GetScrollY();
        ImGui::EndChild();
        ImGui::End();
    }};
    ImGui::Layer::AddLayer(&probe);
    Frame();

    // Window (130, 78) is canvas (260, 156), inside the button.
    Deliver(MouseMotion(130, 78, id));
    Deliver(MouseButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 130, 78, id));
    Deliver(MouseButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 130, 78, id));
    // Press and release are both waiting before this frame. ImGui counts a click when it sees the
    // button down and later up, so two frames are run to let it see both.
    Frame();
    Frame();
    EXPECT_EQ(clicks, 1) << "a click shorter than a frame still presses the button";

    // Window (10, 10) is canvas (20, 20): outside the probe, nothing is pressed.
    Deliver(MouseMotion(10, 10, id));
    Deliver(MouseButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10, id));
    Deliver(MouseButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 10, 10, id));
    Frame();
    Frame();
    EXPECT_EQ(clicks, 1);

    // Click into the text box: it sits below the button.
    const ImVec2 box(230.0f, 185.0f);
    Deliver(MouseMotion(static_cast<int>(box.x / 2), static_cast<int>(box.y / 2), id));
    Deliver(MouseButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, static_cast<int>(box.x / 2),
                        static_cast<int>(box.y / 2), id));
    Deliver(MouseButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, static_cast<int>(box.x / 2),
                        static_cast<int>(box.y / 2), id));
    // The box takes text only once the click has made it active, so these frames must come before
    // the text event.
    Frame();
    Frame();
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = id;
    // The two escapes are one accented letter in UTF-8. It checks that a character longer than one
    // byte arrives whole and in its place among the others.
    std::strcpy(text.text.text, "h\xC3\xA9llo");
    Deliver(text);
    Frame();
    Frame();
    EXPECT_STREQ(typed, "h\xC3\xA9llo");

    // Over the scrolled child (canvas y 200 to 260), one wheel notch down.
    Deliver(MouseMotion(150, 115, id));
    // In SDL a negative y turns the wheel towards the user, which scrolls down and so raises the
    // child's offset. The whole and the precise amount are both filled in and agree.
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = id;
    wheel.wheel.y = -1;
    wheel.wheel.preciseY = -1.0f;
    wheel.wheel.mouseX = 150;
    wheel.wheel.mouseY = 115;
    Deliver(wheel);
    Frame();
    Frame();
    EXPECT_GT(scroll, 0.0f);
    ImGui::Layer::RemoveLayer(&probe);
    Frame();
}

// ProcessEvent returns true when the overlay keeps an event for itself. The same seven events are
// sent in three states: no layer, a focused window, and a focused window while a layer holds the
// gamepad.
TEST_F(OverlayCoreTest, ConsumesOnlyWhatTheLastFrameWanted) {
    Start(640, 360);
    const std::uint32_t id = window->GetWindowId();
    ProbeLayer probe{[] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("Focused", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::Button("Something");
        ImGui::End();
    }};
    SDL_Event pad{};
    pad.type = SDL_CONTROLLERBUTTONDOWN;
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = id;
    struct Row {
        const char* name;
        SDL_Event event;
        bool idle;
        bool focused;
        bool captured;
    };
    // Columns are idle, focused, captured. Releases are not consumed in any state, so a key or
    // button whose press went past the overlay is also seen going up. Under capture the mouse is
    // still consumed, but keys, text and pad buttons are not, although the window keeps its focus.
    const Row rows[] = {
        {"motion", MouseMotion(20, 20, id), false, true, true},
        {"button down", MouseButton(SDL_MOUSEBUTTONDOWN, 1, 20, 20, id), false, true, true},
        {"button up", MouseButton(SDL_MOUSEBUTTONUP, 1, 20, 20, id), false, false, false},
        {"key down", KeyEvent(SDL_KEYDOWN, SDLK_x, id), false, true, false},
        {"key up", KeyEvent(SDL_KEYUP, SDLK_x, id), false, false, false},
        {"text", text, false, true, false},
        {"pad button", pad, false, true, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ImGui::Core::ProcessEvent(row.event), row.idle) << row.name << " (no overlay)";
    }
    Frame();

    ImGui::Layer::AddLayer(&probe);
    // Window (20, 20) is canvas (40, 40), over the probe, so ImGui wants the mouse from the next
    // frame on.
    Deliver(MouseMotion(20, 20, id));
    Frame();
    // The window can be found by name only after a frame has created it. What ImGui wants is
    // worked out in a frame, so another one has to follow the focus change before the events are
    // sent.
    ImGui::FocusWindow(ImGui::FindWindowByName("Focused"));
    Frame();
    for (const Row& row : rows) {
        EXPECT_EQ(ImGui::Core::ProcessEvent(row.event), row.focused) << row.name << " (focused)";
    }
    // No frame runs between this call and the loop: the capture counts from the next event on.
    ImGui::Core::AcquireGamepadInputCapture();
    for (const Row& row : rows) {
        EXPECT_EQ(ImGui::Core::ProcessEvent(row.event), row.captured)
            << row.name << " (while a layer holds the gamepad)";
    }
    ImGui::Core::ReleaseGamepadInputCapture();
    ImGui::Layer::RemoveLayer(&probe);
    Frame();
}

// A key bound to the left stick also queues an arrow key, so that it can move through the
// overlay's widgets. The record counts show when the arrow is added.
TEST_F(OverlayCoreTest, StickKeysAlsoMoveAsArrows) {
    Start(640, 360);
    const std::uint32_t id = window->GetWindowId();
    // The input files as a first start leaves them: A moves the left stick left.
    const std::filesystem::path files = tmp / "input_config";
    std::filesystem::create_directories(files);
    ::Test::WriteFile(files / "global.ini", "");
    ::Test::WriteFile(files / "CUSA00001.ini", "");
    Input::ParseInputConfig("CUSA00001");
    ProbeLayer probe{[] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("Focused", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::Button("Something");
        ImGui::End();
    }};
    ImGui::Layer::AddLayer(&probe);
    Frame();

    // Without keyboard focus only the release gets its arrow.
    ImGui::Core::ProcessEvent(KeyEvent(SDL_KEYDOWN, SDLK_a, id));
    EXPECT_EQ(ImGui::CoreDetail::QueuedEventCount(), 1u);
    // The release adds two records, the key and its arrow, to the one already waiting. A release
    // of an arrow that was not down does no harm, while leaving it out would keep the arrow held
    // if focus went away between press and release.
    ImGui::Core::ProcessEvent(KeyEvent(SDL_KEYUP, SDLK_a, id));
    EXPECT_EQ(ImGui::CoreDetail::QueuedEventCount(), 3u);
    Frame();

    ImGui::FocusWindow(ImGui::FindWindowByName("Focused"));
    Frame();
    // With the window focused the press too is doubled: one record for A and one for the left
    // arrow.
    ImGui::Core::ProcessEvent(KeyEvent(SDL_KEYDOWN, SDLK_a, id));
    EXPECT_EQ(ImGui::CoreDetail::QueuedEventCount(), 2u);
    // The frame is opened by hand so that the key state can be read while it is running. Each
    // NewFrame here needs its Render before the next one.
    ImGui::Core::NewFrame(false);
    EXPECT_TRUE(ImGui::GetIO().KeysDown[SDL_SCANCODE_A]);
    EXPECT_TRUE(ImGui::GetIO().KeysDown[SDL_SCANCODE_LEFT]);
    ImGui::Core::Render();
    ImGui::Core::ProcessEvent(KeyEvent(SDL_KEYUP, SDLK_a, id));
    ImGui::Core::NewFrame(false);
    EXPECT_FALSE(ImGui::GetIO().KeysDown[SDL_SCANCODE_LEFT]);
    ImGui::Core::Render();

    Input::ResetEngineForTests();
    ImGui::Layer::RemoveLayer(&probe);
    Frame();
}

// Follows a frame to the relay and checks that what arrives can be drawn: canvas size, commands,
// indices and the font texture the commands refer to.
TEST_F(OverlayCoreTest, HandsFramesAndTheFontAtlasToTheRelay) {
    Start();
    const std::uint64_t before = Orvane::ImguiRelayDetail::ReadyFrame().number;
    ProbeLayer probe{[] {
        ImGui::Begin("Relayed", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextUnformatted("Hello");
        ImGui::End();
    }};
    ImGui::Layer::AddLayer(&probe);
    // A new window shows from its second frame, once it has measured itself.
    Frame();
    Frame();
    const Orvane::ImguiRelayDetail::Frame frame = Orvane::ImguiRelayDetail::ReadyFrame();
    // Each overlay frame raises the relay's number by one, and two were run.
    EXPECT_EQ(frame.number, before + 2);
    EXPECT_EQ(frame.snapshot.display_size[0], 1280.0f);
    EXPECT_EQ(frame.snapshot.display_size[1], 720.0f);
    ASSERT_FALSE(frame.snapshot.commands.empty());
    const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
    ASSERT_NE(atlas, nullptr);
    bool uses_atlas = false;
    for (const auto& command : frame.snapshot.commands) {
        uses_atlas |= command.texture_index == Orvane::ImguiRelayDetail::IndexOf(atlas);
        // A command's index range must end inside the index buffer: first_index plus index_count
        // may equal its size but not pass it.
        EXPECT_LE(command.first_index + command.index_count, frame.snapshot.indices.size());
    }
    EXPECT_TRUE(uses_atlas);
    const auto texture = Orvane::ImguiRelayDetail::FindTexture(atlas);
    ASSERT_TRUE(texture.has_value());
    EXPECT_EQ(texture->width, 8192u);
    EXPECT_EQ(texture->pixels.size(), std::size_t{texture->width} * texture->height * 4);
    // White glyphs whose coverage is the alpha, as ImGui's own RGBA form has them.
    bool white = true;
    // An atlas that is white but fully transparent would pass the colour check, so pixels with
    // some coverage are counted as well.
    std::size_t covered = 0;
    for (std::size_t i = 0; i + 3 < texture->pixels.size(); i += 4) {
        white &= texture->pixels[i] == 0xFF && texture->pixels[i + 1] == 0xFF &&
                 texture->pixels[i + 2] == 0xFF;
        covered += texture->pixels[i + 3] != 0 ? 1 : 0;
    }
    EXPECT_TRUE(white);
    EXPECT_GT(covered, 1000u);
    // This flag tells ImGui that commands may carry a vertex offset, which lets a draw list with
    // 16-bit indices hold more than 65,536 vertices.
    EXPECT_EQ(ImGui::GetIO().BackendFlags & ImGuiBackendFlags_RendererHasVtxOffset,
              ImGuiBackendFlags_RendererHasVtxOffset);
    EXPECT_THAT(LoggedLine("Overlay ready"), HasSubstr("font atlas of 8192x"));

    ImGui::Layer::RemoveLayer(&probe);
    Frame();
    ImGui::Core::Shutdown();
    // The fixture's flag has to follow a shutdown made by hand, just as it is set to true after an
    // Initialize made by hand.
    started = false;
    EXPECT_FALSE(Orvane::ImguiRelayDetail::FindTexture(atlas).has_value());
}

TEST_F(OverlayCoreTest, AnOverlayNothingDrawsLaysOutTextButKeepsNoImages) {
    const std::size_t images_before = Orvane::ImguiRelayDetail::TextureCount();
    Orvane::ImguiRelay::SetDrawn(false);
    // Turns drawing on again when the test is left, also when a failed ASSERT returns early. The
    // switch belongs to the relay, not to this test, so later tests would otherwise run with it
    // off.
    struct DrawnAgain {
        ~DrawnAgain() {
            Orvane::ImguiRelay::SetDrawn(true);
        }
    } restore;
    Start();
    ProbeLayer probe{[] {
        ImGui::Begin("Unseen", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextUnformatted("Hello");
        ImGui::End();
    }};
    ImGui::Layer::AddLayer(&probe);
    Frame();
    Frame();
    // The glyphs are there for the layers' layout, and the frames still reach the relay.
    EXPECT_NE(ImGui::GetIO().FontDefault->FindGlyphNoFallback('H'), nullptr);
    EXPECT_GT(ImGui::CalcTextSize("Hello").x, 0.0f);
    EXPECT_FALSE(Orvane::ImguiRelayDetail::ReadyFrame().snapshot.vertices.empty());
    const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
    // The atlas still has an id for draw commands to name, although the relay keeps no image under
    // it.
    ASSERT_NE(atlas, nullptr);
    EXPECT_FALSE(Orvane::ImguiRelayDetail::FindTexture(atlas).has_value());
    std::vector<std::uint8_t> pixels(16 * 16 * 4, 0xFF);
    // An upload from outside the core is dropped too. The vector's address serves as the image's
    // id.
    Orvane::ImguiRelay::UploadTexture(&pixels, pixels.data(), 16, 16);
    EXPECT_EQ(Orvane::ImguiRelayDetail::TextureCount(), images_before);
    EXPECT_THAT(LoggedLine("Overlay ready"), HasSubstr("font atlas of 8192x"));
    // The fonts' files are let go once the atlas is built.
    EXPECT_EQ(ImGui::GetIO().Fonts->ConfigData.Size, 0);
    ImGui::Layer::RemoveLayer(&probe);
    Frame();
}

// A layer that shows something only when told to, counting what it is asked.
class QuietLayer final : public ImGui::Layer {
public:
    void Draw() override {
        ++drawn;
        ImGui::Begin("Quiet", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::TextUnformatted("Now");
        ImGui::End();
    }
    // The core asks this to decide whether the first ImGui frame, and with it the font build, is
    // due. Counting the calls shows that idle frames still ask.
    bool Shows() override {
        ++asked;
        return showing;
    }

    bool showing = false;
    int drawn = 0;
    int asked = 0;
};

// Until a layer shows something, frames run without ImGui or fonts but still take events and feed
// the relay. The first showing changes that for good.
TEST_F(OverlayCoreTest, NoFontAtlasUntilALayerFirstShowsSomething) {
    const std::size_t images_before = Orvane::ImguiRelayDetail::TextureCount();
    Start();
    QuietLayer quiet;
    ImGui::Layer::AddLayer(&quiet);
    const std::uint64_t before = Orvane::ImguiRelayDetail::ReadyFrame().number;
    for (int n = 0; n < 3; ++n) {
        // Events still reach the platform, so none pile up while nothing shows.
        Deliver(MouseMotion(100 + n, 100, window->GetWindowId()));
        Frame();
        EXPECT_EQ(ImGui::CoreDetail::QueuedEventCount(), 0u) << n;
    }
    // One question for each of the three frames, and no Draw, since the answer was no each time.
    EXPECT_EQ(quiet.asked, 3);
    EXPECT_EQ(quiet.drawn, 0);
    EXPECT_EQ(ImGui::GetFrameCount(), 0) << "no ImGui frame ran";
    EXPECT_EQ(ImGui::GetIO().Fonts->TexID, nullptr);
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 0) << "not even the fonts' files are unpacked";
    EXPECT_EQ(Orvane::ImguiRelayDetail::TextureCount(), images_before);
    EXPECT_EQ(LoggedLine("Overlay ready"), "");
    // The relay still gets a frame each time: an empty one of the canvas.
    const Orvane::ImguiRelayDetail::Frame idle = Orvane::ImguiRelayDetail::ReadyFrame();
    EXPECT_EQ(idle.number, before + 3);
    EXPECT_EQ(idle.snapshot.display_size[0], 1280.0f);
    EXPECT_EQ(idle.snapshot.display_size[1], 720.0f);
    EXPECT_TRUE(idle.snapshot.vertices.empty());

    // The first frame it shows in builds the atlas, and the layer draws in that same frame.
    quiet.showing = true;
    Frame();
    EXPECT_EQ(quiet.drawn, 1);
    EXPECT_EQ(ImGui::GetFrameCount(), 1);
    EXPECT_NE(ImGui::GetIO().Fonts->TexID, nullptr);
    EXPECT_NE(ImGui::GetIO().FontDefault->FindGlyphNoFallback('N'), nullptr);
    EXPECT_THAT(LoggedLine("Overlay ready"), HasSubstr("font atlas of 8192x"));
    // The 640 x 360 window shows the canvas at half size.
    EXPECT_NEAR(ImGui::GetIO().MousePos.x, 204.0f, 1.0f);
    EXPECT_NEAR(ImGui::GetIO().MousePos.y, 200.0f, 1.0f);
    // From then on every frame runs, shown or not, as the layers' own state expects.
    quiet.showing = false;
    Frame();
    Frame();
    // One draw from the first frame and two more from the frames with showing off: Shows no longer
    // holds back Draw once the fonts are built.
    EXPECT_EQ(quiet.drawn, 3);
    EXPECT_FALSE(Orvane::ImguiRelayDetail::ReadyFrame().snapshot.vertices.empty());
    EXPECT_EQ(LoggedCount("Overlay ready"), 1u);
    ImGui::Layer::RemoveLayer(&quiet);
    Frame();
}

// Must be set before Start. The fonts are then built beside the frames instead of inside the first
// one that needs them.
TEST_F(OverlayCoreTest, FontsBuildBesideTheFramesAndAKeyPressedMeanwhileStillCounts) {
    ImGui::CoreDetail::BuildFontsInPlace(false);
    Start();
    struct KeyLayer final : ImGui::Layer {
        void Draw() override {
            ++drawn;
            // A press is reported for one frame only, so it is kept once seen. The layer does not
            // override Shows and counts as showing, which is why its first frame starts the build.
            pressed |= Frontend::ImGuiPlatform::IsKeyPressed(Frontend::ImGuiPlatform::Key::F10);
        }
        int drawn = 0;
        bool pressed = false;
    } layer;
    ImGui::Layer::AddLayer(&layer);
    const std::uint64_t before = Orvane::ImguiRelayDetail::ReadyFrame().number;
    Frame();
    EXPECT_EQ(layer.drawn, 0) << "the frame that starts the build goes on without the overlay";
    EXPECT_FALSE(ImGui::CoreDetail::FontsBuilt());
    // Pressed and let go within one frame, while the fonts are still being built.
    Deliver(KeyEvent(SDL_KEYDOWN, SDLK_F10, window->GetWindowId()));
    Deliver(KeyEvent(SDL_KEYUP, SDLK_F10, window->GetWindowId()));
    // Starts at one for the frame already run above; each try below runs and counts one more.
    int frames = 1;
    ASSERT_TRUE(::Test::WaitUntil([&] {
        Frame();
        ++frames;
        return layer.drawn > 0;
    }));
    EXPECT_TRUE(ImGui::CoreDetail::FontsBuilt());
    // The wait stops at the first frame that draws the layer, so this one draw is also the one
    // that must have seen the key.
    EXPECT_EQ(layer.drawn, 1);
    EXPECT_TRUE(layer.pressed);
    EXPECT_EQ(Orvane::ImguiRelayDetail::ReadyFrame().number, before + frames)
        << "every frame reached the relay";
    EXPECT_NE(ImGui::GetIO().FontDefault->FindGlyphNoFallback('A'), nullptr);
    EXPECT_EQ(LoggedCount("Overlay ready"), 1u);
    ImGui::Layer::RemoveLayer(&layer);
    Frame();
}

TEST_F(OverlayCoreTest, ShutdownDuringTheFontBuildWaitsForIt) {
    ImGui::CoreDetail::BuildFontsInPlace(false);
    // Brings the large CJK font into the build, which gives it more to do while Shutdown is
    // called.
    ImGui::CoreDetail::LeaveOutCjkFonts(false);
    const std::size_t images_before = Orvane::ImguiRelayDetail::TextureCount();
    Start();
    QuietLayer quiet;
    quiet.showing = true;
    ImGui::Layer::AddLayer(&quiet);
    Frame();
    EXPECT_EQ(quiet.drawn, 0);
    ImGui::Core::Shutdown();
    started = false;
    EXPECT_FALSE(ImGui::Core::IsInitialized());
    // The line is logged when the atlas is ready, so finding it once shows that the build ran to
    // its end and was not cut off. The texture count then shows that the finished atlas was
    // released again.
    EXPECT_EQ(LoggedCount("Overlay ready"), 1u);
    EXPECT_EQ(Orvane::ImguiRelayDetail::TextureCount(), images_before) << "the atlas let go";
}

TEST_F(OverlayCoreTest, BuildsTheCjkFontForTheConsoleLanguage) {
    ImGui::CoreDetail::LeaveOutCjkFonts(false);
    Start();
    BuildFonts();
    ImFont* main = ImGui::GetIO().FontDefault;
    ASSERT_NE(main, nullptr);
    // One code point for each kind of text the main font has to cover: Latin, Greek, Cyrillic,
    // Arabic, Thai, a symbol, a Han character and a Hangul syllable. The lookup without fallback
    // returns null for a missing glyph instead of the replacement one.
    for (const ImWchar glyph :
         {ImWchar{'A'}, ImWchar{0x03A9}, ImWchar{0x0416}, ImWchar{0x0628}, ImWchar{0x0E01},
          ImWchar{0x2605}, ImWchar{0x65E5}, ImWchar{0xD55C}}) {
        EXPECT_NE(main->FindGlyphNoFallback(glyph), nullptr) << std::hex << glyph;
    }
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 2) << "the main font and the tools font";
    const auto texture = Orvane::ImguiRelayDetail::FindTexture(ImGui::GetIO().Fonts->TexID);
    ASSERT_TRUE(texture.has_value());
    EXPECT_EQ(texture->width, 8192u);
    EXPECT_GT(texture->height, 3000u);
    // At four bytes a pixel, 8192 x 8192 is 256 MiB, the most this atlas may take.
    EXPECT_LE(texture->height, 8192u);

    // Pairs of language id and expected face. 10 and 11 give 3 and 2, so the face cannot be worked
    // out by subtracting from the id. 0, 1 and 12 all give face 0.
    const std::pair<int, int> faces[] = {{1, 0}, {9, 1}, {10, 3}, {11, 2}, {0, 0}, {12, 0}};
    for (const auto& [language, face] : faces) {
        EXPECT_EQ(ImGui::Glue::CjkFace(language), face) << language;
    }
}

TEST_F(OverlayCoreTest, QuickExitSaveWaitsForTheRunningFrame) {
    Start();
    Frame();
    const auto ini = tmp / "imgui.ini";
    // An ordinary frame has not written the file, so finding it later is due to the quick-exit
    // save alone.
    ASSERT_FALSE(std::filesystem::exists(ini));

    // Long enough for a loaded machine: the save only has to wait for the frame.
    ImGui::CoreDetail::SetQuickExitWait(20000);
    std::atomic<bool> rendering{false};
    // Holds the save back until the other thread is inside its frame; without it the save could
    // run first and find nothing to wait for.
    std::latch in_frame{1};
    std::thread present{[&] {
        ImGui::Core::NewFrame(false);
        in_frame.count_down();
        std::this_thread::sleep_for(std::chrono::milliseconds{200});
        // Set just before Render, while the frame is still open. If the save returned without
        // waiting, it would do so during the sleep and the flag would still be false.
        rendering = true;
        ImGui::Core::Render();
    }};
    in_frame.wait();
    ImGui::CoreDetail::SaveAtQuickExit();
    EXPECT_TRUE(rendering) << "the save overlapped the frame";
    present.join();
    EXPECT_TRUE(std::filesystem::exists(ini));

    // A frame that does not end in time: nothing is saved, and the save returns.
    std::filesystem::remove(ini);
    ImGui::CoreDetail::SetQuickExitWait(50);
    // The frame is opened on the same thread that saves, so it cannot end while the save waits.
    // The save has to give up after its short limit, and Render closes the frame afterwards.
    ImGui::Core::NewFrame(false);
    ImGui::CoreDetail::SaveAtQuickExit();
    ImGui::Core::Render();
    // The limit is kept outside the fixture, so it is set back by hand for the tests that follow.
    ImGui::CoreDetail::SetQuickExitWait(500);
    EXPECT_FALSE(std::filesystem::exists(ini));
    EXPECT_TRUE(LoggedContains("imgui.ini is not saved"));
}

TEST_F(OverlayCoreTest, AnImguiIniThatIsAPipeOrHugeIsNotReadWhole) {
    const auto ini = tmp / "imgui.ini";
    // A pipe would hold the first frame, and the save at the end, until something read it.
    ASSERT_TRUE(::Test::MakeFifo(ini));
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn({ini}, [&] {
        Start();
        Frame();
        ImGui::CoreDetail::SaveAtQuickExit();
    }));
    // The save must leave the pipe in place as well: it neither writes to it nor puts a regular
    // file there.
    EXPECT_TRUE(std::filesystem::is_fifo(ini));
    EXPECT_TRUE(LoggedContains(ini.string() + " is not read: not a regular file"));
    ImGui::Core::Shutdown();
    started = false;

    // 3 GiB of nothing is not read; the next save writes the file afresh.
    std::filesystem::remove(ini);
    // 3 shifted left by 30 is 3,221,225,472, the size the log line below names; the ull suffix is
    // needed because that does not fit an int. Being sparse, the file takes up next to no disk
    // space.
    ASSERT_TRUE(::Test::MakeSparseFile(ini, 3ull << 30));
    ImGui::Core::Initialize(*window);
    started = true;
    Frame();
    EXPECT_TRUE(LoggedContains("is not read: 3221225472 bytes, more than 4194304"));
    ImGui::CoreDetail::SaveAtQuickExit();
    // The save must cut the old file off. Writing only over its start would leave the size at 3
    // GiB.
    EXPECT_LT(std::filesystem::file_size(ini), 4096u);
}

// The program may end while the overlay is still being set up, which waits for the main
// thread: the save neither waits for ever nor saves.
TEST_F(OverlayCoreTest, QuickExitDuringSetUpEndsWithoutSaving) {
    // Only the window is opened here, because Initialize has to run on the other thread while this
    // one stays free to save.
    OpenWindow();
    ImGui::CoreDetail::SetQuickExitWait(50);
    std::thread present{[&] { ImGui::Core::Initialize(*window); }};
    // The set-up builds its fonts, then waits for this thread to make its cursors.
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    ImGui::CoreDetail::SaveAtQuickExit();
    EXPECT_FALSE(std::filesystem::exists(tmp / "imgui.ini"));
    ASSERT_TRUE(::Test::WaitUntil([&] {
        // The set-up can finish only if this thread runs the window's loop. An event is pushed
        // first so that WaitEvent has something to return for and the condition is checked again.
        Frontend::PushUserEvent(0x80FE);
        window->WaitEvent();
        return ImGui::Core::IsInitialized();
    }));
    present.join();
    started = true;
    ImGui::CoreDetail::SetQuickExitWait(500);
}

// Owners add and remove layers from their own threads while the presenting thread runs frames
// and asks whether frames are needed.
TEST_F(OverlayCoreTest, LayersChangeFromManyThreadsDuringFrames) {
    Start();
    constexpr int Threads = 4;
    constexpr int Rounds = 300;
    std::atomic<bool> done{false};
    std::atomic<int> draws{0};
    class Counting final : public ImGui::Layer {
    public:
        // Takes the shared counter by reference, so the draws of all four layers add up in one
        // number. Relaxed order is enough, because the final value is read after the drawing
        // thread has been joined.
        explicit Counting(std::atomic<int>& draws) : draws{draws} {}
        void Draw() override {
            draws.fetch_add(1, std::memory_order_relaxed);
        }
        bool NeedsFrames() override {
            return false;
        }
        std::atomic<int>& draws;
    };
    // The core gets plain pointers only. The vector owns the layers and is not changed while the
    // threads run, so they outlive both the owners and the frames.
    std::vector<std::unique_ptr<Counting>> layers;
    for (int n = 0; n < Threads; ++n) {
        layers.push_back(std::make_unique<Counting>(draws));
    }
    std::thread present{[&] {
        while (!done) {
            // The answer is not used. The call is here to read the layer list and its queue while
            // the owners change them.
            ImGui::Core::NeedsFrames();
            Frame();
        }
    }};
    std::vector<std::thread> owners;
    for (int n = 0; n < Threads; ++n) {
        // The index is captured by value, since the loop variable moves on while the thread runs.
        // Each owner then works on its own layer.
        owners.emplace_back([&, n] {
            for (int round = 0; round < Rounds; ++round) {
                ImGui::Layer::AddLayer(layers[n].get());
                ImGui::Core::AcquireGamepadInputCapture();
                // Gives a frame a chance to run while the layer is in and the capture is held. Add
                // and remove, acquire and release come in pairs, so after 300 rounds nothing
                // should be left over.
                std::this_thread::yield();
                ImGui::Core::ReleaseGamepadInputCapture();
                ImGui::Layer::RemoveLayer(layers[n].get());
            }
        });
    }
    for (std::thread& owner : owners) {
        owner.join();
    }
    // Two frames after the last removal no layer is left.
    const int frames_before = static_cast<int>(Orvane::ImguiRelayDetail::ReadyFrame().number);
    ASSERT_TRUE(::Test::WaitUntil([&] {
        return Orvane::ImguiRelayDetail::ReadyFrame().number >=
               static_cast<std::uint64_t>(frames_before + 2);
    }));
    done = true;
    present.join();
    // How many draws happened depends on timing, so the test only checks that one more frame adds
    // none. The frame thread is joined first, which leaves this thread alone with the overlay.
    const int settled = draws;
    Frame();
    EXPECT_EQ(draws, settled);
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
}

// The main thread queues events while the presenting thread replays them.
TEST_F(OverlayCoreTest, EventsQueueWhileFramesReplayThem) {
    Start(640, 360);
    const std::uint32_t id = window->GetWindowId();
    std::atomic<bool> done{false};
    std::thread present{[&] {
        while (!done) {
            Frame();
        }
    }};
    // Sends 5000 events of each of four kinds. Keys come between any two motions, so the motions
    // cannot merge and the queue keeps being filled while it is emptied.
    for (int n = 0; n < 20000; ++n) {
        switch (n % 4) {
        case 0:
            ImGui::Core::ProcessEvent(MouseMotion(n % 640, n % 360, id));
            break;
        case 1:
            ImGui::Core::ProcessEvent(KeyEvent(SDL_KEYDOWN, SDLK_x, id));
            break;
        case 2:
            ImGui::Core::ProcessEvent(KeyEvent(SDL_KEYUP, SDLK_x, id));
            break;
        default: {
            SDL_Event axis{};
            axis.type = SDL_CONTROLLERAXISMOTION;
            // The highest n is 19,999, which fits the signed 16-bit axis value.
            axis.caxis.value = static_cast<Sint16>(n);
            ImGui::Core::ProcessEvent(axis);
            break;
        }
        }
    }
    ImGui::Core::ProcessEvent(MouseMotion(320, 180, id));
    // An empty queue means that a frame has picked up the last motion, not that the frame has
    // finished. Hence the join and one more frame before the position is read.
    ASSERT_TRUE(::Test::WaitUntil([] { return ImGui::CoreDetail::QueuedEventCount() == 0; }));
    done = true;
    present.join();
    Frame();
    // Window (320, 180) doubled. Any older motion applied after the last one would leave the
    // pointer elsewhere.
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 640.0f);
    EXPECT_EQ(ImGui::GetIO().MousePos.y, 360.0f);
}

} // namespace
