#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/memory_patcher.h"
#include "core/game_check/arrival_hang.h"
#include "graphics/orvane/capture/capture.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/fixes/crowd_reach.h"
#include "graphics/orvane/fixes/effect_emitter.h"
#include "graphics/orvane/fixes/marker_fit.h"
#include "graphics/orvane/fixes/script_timers.h"
#include "graphics/orvane/frame_graph_draws.h"
#include "graphics/orvane/game_code.h"
#include "graphics/orvane/hooks.h"
#include "graphics/orvane/interface/hud_parts.h"
#include "graphics/orvane/menus/exit_rows.h"
#include "graphics/orvane/menus/graphics_menu.h"
#include "graphics/orvane/menus/loading_tip.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/menus/page_sliders.h"
#include "graphics/orvane/menus/player_control.h"
#include "graphics/orvane/orvane.h"
#include "graphics/orvane/passes/shadow_distance.h"
#include "graphics/orvane/photo/photo_ui.h"
#include "graphics/orvane/photo/screenshot.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/synthetic_game.h"
#include "graphics/orvane/upscalers/low_latency.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane;
using OrvaneTest::CallRecord;
using OrvaneTest::CallSetup;
using OrvaneTest::SyntheticGame;

int g_renderer_starts = 0;
void CountStart() {
    ++g_renderer_starts;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Every place the installer and its own units aim at, with its expected bytes.
const std::vector<Hooks::Place>& Places() {
    static const std::vector<Hooks::Place> places = [] {
        std::vector<Hooks::Place> p;
        for (const std::uint64_t a :
             {0x4164D0,  0x416F50,  0x412000,  0x429910,  0x142EC00, 0x16147E0, 0x14A31C0,
              0x14A3BA0, 0x766B70,  0x1447990, 0x1451980, 0x1519400, 0x1519D40, 0x14214E0,
              0x414C00,  0x17B9330, 0x86A750,  0x95D150,  0x1618CA0, 0x16182A0, 0x17C8BE0}) {
            p.push_back(Hooks::Prologue(a));
        }
        p.push_back({0x763370, 6, {0x48, 0x8B, 0x01, 0x48, 0x85, 0xC0}});
        p.push_back({0x771390, 6, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x56}});
        p.push_back({0x1422033, 9, {0x8B, 0x48, 0x50, 0x89, 0x0D, 0xA0, 0xFF, 0x85, 0x00}});
        p.push_back({0x14DE151, 8, {0xC5, 0xF8, 0x2E, 0x0D, 0x27, 0x75, 0x3E, 0x00}});
        p.push_back({0x14DE166, 8, {0xC5, 0xFA, 0x59, 0x05, 0x16, 0x75, 0x3E, 0x00}});
        for (const Hooks::Place& place : FrameGraphDraws::SwitchedOff()) {
            p.push_back(place);
        }
        // The interface: the GPU command writers switched off, the screen copy and resolve,
        // photo mode's frame, control list and layout, gesture window and the item call.
        for (const std::uint64_t a : {0x413DB0, 0x413E90, 0x413F00, 0x414EC0, 0x414FE0, 0x411610,
                                      0x411D60, 0x415120, 0x4152C0, 0x413B10, 0x412820, 0x412C50,
                                      0x150ABA0, 0x161B3E0, 0x11AA4A0, 0x11BA250, 0x171AA10}) {
            p.push_back(Hooks::Prologue(a));
        }
        for (const std::uint64_t a : {0x413C90, 0x413D50, 0x412520, 0x413B90, 0x11BAD80}) {
            p.push_back({a, 6, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x56}});
        }
        p.push_back({0x84D1FC, 6, {0x48, 0x89, 0xDF, 0xFF, 0x50, 0x10}});
        // The camera manager's view computation, for the photo tilt.
        p.push_back({0x15EECFD, 5, {0xE8, 0x1E, 0xFF, 0xED, 0xFF}});
        // The exit rows' menu functions.
        for (const Hooks::Place& place : ExitRows::kPlaces) {
            p.push_back(place);
        }
        // The System Menu's, for the Graphics Settings page.
        for (const Hooks::Place& place : GraphicsMenu::kPlaces) {
            p.push_back(place);
        }
        for (const Hooks::Place& place : PageSliders::kPlaces) {
            p.push_back(place);
        }
        p.push_back(LoadingTip::IconDraw);
        p.push_back(PlayerControl::Controls);
        p.push_back(PlayerControl::KeepValues);
        return p;
    }();
    return places;
}

// Places that are there but stay as they are while the settings leave them so: the HUD parts
// (all shown) and the HUD items' (frame generation off).
const std::vector<Hooks::Place>& SwitchedPlaces() {
    static const std::vector<Hooks::Place> places = {
        {0x16F92F0, 6, {0x55, 0x48, 0x89, 0xE5, 0x41, 0x56}},
        Hooks::Prologue(0x16FE470),
        Hooks::Prologue(0x16FB4F0),
        Hooks::Prologue(0x1741A80),
        {0x861AB0, 7, {0x48, 0x8B, 0x05, 0x69, 0xEB, 0x6C, 0x01}},
        {0x861AEF, 6, {0x48, 0x8B, 0x07, 0xFF, 0x50, 0x48}},
    };
    return places;
}

// The installer hands the game's base to the parts that read the game: the image goes with
// the test, so a later test must not find it there.
void ForgetGame() {
    Capture::SetGame(0);
    LowLatency::SetGameBase(0);
    PhotoUi::SetGame(0);
    HudParts::SetGame(0);
    Catcher::SetImageEnd(0);
}

class Installer : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00003";
        Catcher::SetImageEnd(0);
        ScreenshotDetail::Reset(nullptr);
        Settings::Change([](Settings::Values& v) {
            v.frame_rate = 30;
            v.frame_generation = false;
            // Wider than 16:9 with the screen drawing kept in the middle: the marker fit goes in.
            v.aspect = "21:9";
        });
        g_renderer_starts = 0;
        // The game-logic fixes' places, from the stand-in executable.
        OrvaneTest::CopyGameCode(game);
        CrowdReachDetail::SetScale(1.0f);
        for (const auto* list : {&Places(), &SwitchedPlaces()}) {
            for (const Hooks::Place& place : *list) {
                if (place.expected[0] == 0x55 && place.length == 6 && place.expected[5] == 0x57) {
                    game.RecordingFunction(place, &record);
                } else {
                    std::copy_n(place.expected.begin(), place.length, game.Bytes(place.address));
                }
            }
        }
        // The two clearing calls inside the copy function.
        const std::uint8_t call1[] = {0xE8, 0xD4, 0x17, 0x09, 0x01};
        const std::uint8_t call2[] = {0xE8, 0x8B, 0x17, 0x09, 0x01};
        std::copy_n(call1, 5, game.Bytes(0x766BD7));
        std::copy_n(call2, 5, game.Bytes(0x766C20));
    }
    void TearDown() override {
        ForgetGame();
        CrowdReachDetail::SetScale(0.0f);
        MarkerFitDetail::Forget();
        ScriptTimersDetail::Set(0, false, false);
        ScriptTimersDetail::Reset();
        Settings::Change([](Settings::Values& v) {
            const Settings::Values defaults{};
            v.frame_rate = defaults.frame_rate;
            v.frame_generation = defaults.frame_generation;
            v.aspect = defaults.aspect;
            v.smoke_and_dust = true;
        });
        MenuText::SetGame(nullptr);
        ExitRows::ResetForTests();
        ShadowDistanceDetail::Forget();
        EffectEmitterDetail::Forget();
        Common::ElfInfo::Instance().game_serial.clear();
        LoggedTest::TearDown();
    }
    // Whether the places' jumps lead into the stub block in this order.
    bool InOrder(std::initializer_list<std::uint64_t> places) {
        std::uint64_t last = 0;
        for (const std::uint64_t place : places) {
            const std::uint8_t* at = game.Bytes(place);
            if (at[0] != 0xE9) {
                ADD_FAILURE() << "not hooked: " << std::hex << place;
                return false;
            }
            std::int32_t rel;
            std::memcpy(&rel, at + 1, 4);
            const std::uint64_t target = reinterpret_cast<std::uint64_t>(at) + 5 + rel;
            if (target <= last) {
                ADD_FAILURE() << "out of order: " << std::hex << place;
                return false;
            }
            last = target;
        }
        return true;
    }
    SyntheticGame game{SyntheticGame::InGuestMemory{}};
    CallRecord record{};
};

TEST_F(Installer, RunsEveryStepInOrderAndStartsTheRenderer) {
    InstallWith(game.Base(), &CountStart);
    EXPECT_EQ(g_renderer_starts, 1);
    EXPECT_EQ(Count(Logged(), "Orvane: renderer started"), 1u);
    EXPECT_FALSE(LoggedContains("not the expected code")) << Logged();
    // The catcher knows the executable: its code addresses read at the game's link address.
    EXPECT_EQ(Catcher::DescribeCodeAddress(game.Base() + 0x10), "game 0x400010");
    EXPECT_EQ(Catcher::DescribeCodeAddress(game.Base() + 0x8000000),
              fmt::format("{:#x}", game.Base() + 0x8000000));
    for (const Hooks::Place& place : PageSliders::kPlaces) {
        EXPECT_EQ(game.Bytes(place.address)[0], 0xE9) << "the page sliders went in";
    }
    EXPECT_TRUE(ScreenshotDetail::PopupAllowed()) << "the exit rows went in";
    EXPECT_EQ(Count(Logged(), "Orvane: shadow draw distance 100%"), 1u) << Logged();
    EXPECT_EQ(MenuText::GamePointer(0x400000), reinterpret_cast<void*>(game.Base()))
        << "the menus know the game";
    EXPECT_FALSE(LoggedContains("no room")) << Logged();
    // The game-logic fixes went in in their order: each one's stubs after the one before.
    // The camera and effect units among them: mouse camera (turn, on foot), stick tilt (menu,
    // comic page), camera reach, ... occlusion test, effect emitters, ... field of view (copy,
    // projection), screen shake (seven places), special cameras, low energy alert.
    EXPECT_TRUE(InOrder({0x155BE10, 0x1567BD0, 0x1397200, 0x17772A0, 0x155F037, 0x9CFA80,
                         0x109CD07, 0x1501F08, 0x899DBB,  0x8B6075,  0x79B3E0,  0x1529F18,
                         0x13F80D0, 0x768D54,  0x8E731D,  0xD259B4,  0x15D93F9, 0x14CF0E0,
                         0x15DA384, 0x15DA47C, 0x15DA4A7, 0x9D1979,  0x9D1A5F,  0x9D1A8F,
                         0x15608A2, 0x156DEF9, 0x8C95C5,  0x901D7F,  0x14E33BD, 0x15EECFD}));
    EXPECT_NE(game.Bytes(0x14A6990)[0], 0xE9) << "smoke and dust are on";
    for (const std::uint64_t later : {0x8FB830, 0xBB6080, 0x6765F0, 0x15D4350}) {
        EXPECT_NE(game.Bytes(later)[0], 0xE9) << "only above 30 fps: " << std::hex << later;
    }

    // The game's frame graph now runs the capture's hook, the function, then the frame start
    // of the interface capture; the draw loop returns at once. The frame is the sixtieth that a
    // running arrival watch waits for.
    Catcher::SetImageEnd(0);
    static const char movie_player = 0;
    const auto* player = reinterpret_cast<const Libraries::AvPlayer::AvPlayerState*>(&movie_player);
    ArrivalHang::OnAddSource(player, "mp4/eps05_00100m.mp4");
    ArrivalHang::OnPlayerGone(player);
    for (int frame = 1; frame < 60; ++frame) {
        ArrivalHang::OnWorldFrame();
    }
    ASSERT_TRUE(ArrivalHang::WatchingForTests());
    CallSetup s{};
    s.target = 0x142EC00;
    s.arguments[0] = 11;
    s.stack[0] = 4;
    const auto result = game.Call(s);
    EXPECT_EQ(result.rax, 15u);
    EXPECT_EQ(record.calls, 1u);
    EXPECT_FALSE(ArrivalHang::WatchingForTests()) << "the frame reached the arrival watch";
    ArrivalHang::ResetForTests();
    s.target = 0x14214E0;
    game.Call(s);
    EXPECT_EQ(record.calls, 1u);
    // Every place was changed: a jump or a return.
    for (const Hooks::Place& place : Places()) {
        EXPECT_TRUE(game.Bytes(place.address)[0] == 0xE9 || game.Bytes(place.address)[0] == 0xC3)
            << std::hex << place.address;
    }
    EXPECT_EQ(game.Bytes(0x766BD7)[0], 0xE9);
    EXPECT_EQ(game.Bytes(0x766C20)[0], 0xE9);
    // Every HUD part shown, the HUD items left out.
    for (const Hooks::Place& place : SwitchedPlaces()) {
        EXPECT_EQ(game.Bytes(place.address)[0], place.expected[0]) << std::hex << place.address;
    }
}

TEST_F(Installer, SettingsChooseTheirUnits) {
    Settings::Change([](Settings::Values& v) {
        v.frame_rate = 31;
        v.frame_generation = true;
    });
    // The title menu's pad input is other code: no exit rows.
    game.Bytes(ExitRows::kPlaces[8].address)[0] = 0xCC;
    Settings::Change([](Settings::Values& v) { v.smoke_and_dust = false; });
    InstallWith(game.Base(), &CountStart);
    // The HUD items went in; the photo rows did not, without the exit rows.
    EXPECT_EQ(game.Bytes(0x861AB0)[0], 0xE9);
    EXPECT_EQ(game.Bytes(0x861AEF)[0], 0xE9);
    EXPECT_EQ(game.Bytes(0x11BA250)[0], 0x55);
    EXPECT_EQ(game.Bytes(0x171AA10)[0], 0x55);
    // Smoke and dust off: the effect spawn goes in after the water splashes.
    EXPECT_TRUE(InOrder({0x1529F18, 0x14A6990, 0x13F80D0}));
    // Motion ends, part hits, comic camera, layout clock, scripted moves, cord, frame windows,
    // the scripts' frame counts and the sound pre-delay, in that order.
    EXPECT_TRUE(InOrder({0x8FB830, 0xBB6080, 0x177585C, 0x13E5700, 0x16CAA21, 0x14F7713, 0xFDE981,
                         0x15D4350, 0x6765F0}));
    EXPECT_EQ(Count(Logged(), "not the expected code"), 1u) << Logged();
    EXPECT_EQ(Count(Logged(), "Orvane: a menu function is not the expected code"), 1u);
    EXPECT_FALSE(LoggedContains("no room")) << Logged();

    // The frame graph's frame rewrites a loaded timer constant by the step factor.
    OrvaneTest::Arena arena{game};
    auto* proto = arena.Take<std::uint8_t>(0x70);
    auto* constants = arena.Take<std::uint8_t>(32);
    auto* name = arena.Take<std::uint8_t>(0x30);
    const std::int32_t numbers[5] = {2, 20, 0, 1056, 1068};
    std::memcpy(proto + 0x54, numbers, 8);
    std::memcpy(proto + 0x68, numbers + 3, 8);
    const std::uint64_t k = arena.Address(constants), s_address = arena.Address(name);
    std::memcpy(proto + 0x10, &k, 8);
    const double minus_one = -1.0;
    const std::int32_t number_tag = 3, string_tag = 0x44;
    std::memcpy(constants, &minus_one, 8);
    std::memcpy(constants + 8, &number_tag, 4);
    std::memcpy(constants + 16, &s_address, 8);
    std::memcpy(constants + 24, &string_tag, 4);
    const std::uint64_t length = 16;
    std::memcpy(name + 0x10, &length, 8);
    std::memcpy(name + 0x18, "_RESET_TIMER_DAT", 16);
    CallSetup load{};
    load.target = 0x79B3E0;
    load.arguments[1] = arena.Address(proto);
    game.Call(load);
    OrvaneTest::Poke(game, 0x1F7C600, 0.5f);
    CallSetup frame{};
    frame.target = 0x142EC00;
    game.Call(frame);
    double rewritten;
    std::memcpy(&rewritten, constants, 8);
    EXPECT_EQ(rewritten, -0.5);
    EXPECT_EQ(game.Bytes(GraphicsMenu::kPlaces[0].address)[0], 0x55) << "no Graphics Settings page";
    EXPECT_EQ(game.Bytes(PageSliders::kPlaces[0].address)[0], 0x55) << "no page sliders";
    EXPECT_FALSE(ScreenshotDetail::PopupAllowed());
    EXPECT_EQ(game.Bytes(LoadingTip::IconDraw.address)[0], 0x55) << "no loading tip";
    EXPECT_EQ(g_renderer_starts, 1);
}

TEST_F(Installer, ThirtyFramesLeaveTheFrameRateUnitsOut) {
    InstallWith(game.Base(), &CountStart);
    for (const std::uint64_t place : {0x8FB830, 0x6765F0, 0x8B85BD}) {
        EXPECT_NE(game.Bytes(place)[0], 0xE9) << std::hex << place;
    }
    EXPECT_EQ(game.Bytes(0x861AB0)[0], 0x48) << "no HUD items at 30 frames without generation";
}

// The marker fit goes in only for the aspects whose screen drawing stays 16:9 in the middle.
class InstallerAspect : public Installer,
                        public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(InstallerAspect, TheMarkerFitFollowsTheAspectsFlag) {
    const auto [aspect, fitted] = GetParam();
    Settings::Change([&](Settings::Values& v) { v.aspect = aspect; });
    InstallWith(game.Base(), &CountStart);
    EXPECT_EQ(game.Bytes(0x15EECFD)[0], 0xE9) << "the photo tilt went in";
    // The markers' routine entry is the marker fit's last redirect.
    EXPECT_EQ(game.Bytes(0x13EBE60)[0] == 0xE9, fitted);
}

INSTANTIATE_TEST_SUITE_P(Aspects, InstallerAspect,
                         ::testing::Values(std::pair{"16:9", false}, std::pair{"4:3", false},
                                           std::pair{"3:2", false},
                                           std::pair{"no such aspect", false},
                                           std::pair{"16:10", true}, std::pair{"32:9", true}));

TEST_F(Installer, AChangedFrameGraphEntryStopsEverything) {
    game.Bytes(0x142EC00)[3] = 0xE4;
    InstallWith(game.Base(), &CountStart);
    EXPECT_EQ(Count(Logged(), "Orvane: the frame graph's entry is not the expected code"), 1u);
    EXPECT_FALSE(Catcher::DescribeCodeAddress(game.Base() + 0x20000).starts_with("game"));
    EXPECT_EQ(g_renderer_starts, 0);
    EXPECT_EQ(game.Bytes(0x4164D0)[0], 0xE9) << "the GPU writers went in first";
    EXPECT_EQ(game.Bytes(0x16147E0)[0], 0x55);
}

TEST_F(Installer, RefusedMeshesOrTexturesKeepTheRendererOff) {
    game.Bytes(0x1451980)[0] = 0x90;
    InstallWith(game.Base(), &CountStart);
    EXPECT_EQ(g_renderer_starts, 0);
    EXPECT_FALSE(LoggedContains("renderer started"));
    EXPECT_EQ(Count(Logged(), "Orvane: the mesh builder or unload is not the expected code"), 1u);
    EXPECT_EQ(game.Bytes(0x1618CA0)[0], 0x55) << "no texture hooks";
    EXPECT_EQ(game.Bytes(0x1519400)[0], 0x55) << "no movie hooks";
    EXPECT_EQ(game.Bytes(0x14214E0)[0], 0x55) << "the draw loop still runs";
}

TEST_F(Installer, RefusedTexturesKeepTheRendererOff) {
    game.Bytes(0x17C8BE0)[1] = 0x90;
    InstallWith(game.Base(), &CountStart);
    EXPECT_EQ(g_renderer_starts, 0);
    EXPECT_FALSE(LoggedContains("renderer started"));
    EXPECT_EQ(Count(Logged(), "Orvane: the texture init, the texture destroy or the text job is "
                              "not the expected code"),
              1u);
    EXPECT_FALSE(LoggedContains("Orvane: the movie"));
}

TEST_F(Installer, PartsThatDifferAreLoggedAndLeftOut) {
    game.Bytes(0x16147E0)[1] = 0x00; // screen drawing
    game.Bytes(0x14A31C0)[1] = 0x00; // particle census
    game.Bytes(0x763370)[0] = 0x00;  // tables' fill
    game.Bytes(0x1519400)[1] = 0x00; // movie update
    game.Bytes(0x4164D0)[1] = 0x00;  // a GPU writer
    InstallWith(game.Base(), &CountStart);
    for (const char* line : {"Orvane: the screen drawing's hooks are not the expected code",
                             "Orvane: the particle manager is not the expected code",
                             "Orvane: the particle tables' fill is not the expected code",
                             "Orvane: the movie update is not the expected code",
                             "Orvane: the game's GPU writers are not the expected code"}) {
        EXPECT_EQ(Count(Logged(), line), 1u) << line;
    }
    EXPECT_EQ(game.Bytes(0x771390)[0], 0x55) << "no zeroing hook without the fill";
    EXPECT_EQ(game.Bytes(0x416F50)[0], 0x55) << "no GPU writer without all four";
    EXPECT_EQ(g_renderer_starts, 1);
}

TEST_F(Installer, OtherModulesAndTitlesAreLeftAlone) {
    InstallWith(game.Base() + 0x10000, &CountStart);
    Common::ElfInfo::Instance().game_serial = "CUSA99999";
    InstallWith(game.Base(), &CountStart);
    EXPECT_FALSE(Catcher::DescribeCodeAddress(game.Base() + 0x20000).starts_with("game"));
    EXPECT_EQ(game.Bytes(0x142EC00)[0], 0x55);
    EXPECT_TRUE(Logged().find("Orvane") == std::string::npos);
    EXPECT_EQ(g_renderer_starts, 0);
}

// An executable outside the guest memory: the stub block cannot be near it.
class InstallerFar : public Test::LoggedTest {};

TEST_F(InstallerFar, NoStubBlockNearTheExecutable) {
    auto& info = Common::ElfInfo::Instance();
    info.initialized = true;
    info.game_serial = "CUSA00001";
    Catcher::SetImageEnd(0);
    SyntheticGame game;
    CallRecord record{};
    game.RecordingFunction(Hooks::Prologue(0x142EC00), &record);
    InstallWith(game.Base(), &CountStart);
    EXPECT_EQ(Count(Logged(), "Orvane: no memory for the hook stubs near the executable"), 1u);
    EXPECT_EQ(game.Bytes(0x142EC00)[0], 0x55);
    EXPECT_FALSE(Catcher::DescribeCodeAddress(game.Base() + 0x20000).starts_with("game"));
    ForgetGame();
    info.game_serial.clear();
}

class WaitForPipelinesTest : public Test::LoggedTest {};

TEST_F(WaitForPipelinesTest, LogsOnlyAfterBuilds) {
    WaitForPipelines();
    EXPECT_FALSE(LoggedContains("the game starts after"));

    std::atomic<bool> begun{false};
    std::thread builder([&] {
        BeginPipelineBuilds();
        begun = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EndPipelineBuilds();
    });
    while (!begun) {
        std::this_thread::yield();
    }
    WaitForPipelines();
    builder.join();
    const std::string line = LoggedLine("Orvane: the game starts after ");
    EXPECT_NE(line.find(" ms of pipeline builds, "), std::string::npos) << line;
}

} // namespace
