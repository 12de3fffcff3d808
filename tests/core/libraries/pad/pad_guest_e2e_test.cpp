// The pad, mouse and keyboard libraries called by a converted executable through their NIDs,
// with a virtual game controller under the game window's real event loop.

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/sync.h"
#include "core/libraries/keyboard/keyboard.h"
#include "core/libraries/libs.h"
#include "core/libraries/mouse/mouse.h"
#include "core/libraries/pad/pad.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "core/user_settings.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/upscalers/low_latency.h"
#include "input/controller.h"
#include "input/input_test_support.h"
#include "input/light_bar.h"
#include "input/neighbours.h"
#include "input/virtual_pad.h"
#include "input/window_input.h"
#include "sdl_window/sdl_glue.h"
#include "sdl_window/sdl_window.h"

namespace {

using Libraries::Pad::OrbisPadData;
using testing::HasSubstr;

enum OpCode : std::uint64_t {
    OpEnd,
    OpPadInit,
    OpPadOpen,
    OpPadClose,
    OpPadReadState,
    OpPadRead,
    OpPadVibration,
    OpPadLightBar,
    OpPadResetLight,
    OpPadInfo,
    OpPadGetHandle,
    OpPadStub,
    OpMouseInit,
    OpMouseOpen,
    OpMouseRead,
    OpMouseClose,
    OpKeyboardOpen,
    OpKeyboardRead,
    OpSemaCreate,
    OpGameFrames,
    OpSemaDelete,
};

struct Op {
    std::uint64_t code = OpEnd, a = 0, b = 0, c = 0, d = 0;
};

using InputTest::VirtualPad;

constexpr std::uint32_t Marker = 0x80FE;
constexpr std::uint64_t Handle1 = 1;

std::uint64_t Code(std::int32_t result) {
    return static_cast<std::uint32_t>(result);
}

class PadGuestTest : public InputTest::InputTestBase {
protected:
    void SetUp() override {
        InputTestBase::SetUp();
        Libraries::Pad::ResetForTests();
        Libraries::Mouse::ResetForTests();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, root.path());
        Users users;
        for (const int index : {1, 2}) {
            User user;
            user.user_id = 1000 + index - 1;
            user.player_index = index;
            user.user_color = static_cast<std::uint32_t>(index);
            users.user.push_back(user);
        }
        UserSettingsImpl::GetInstance()->GetUserManager().SetUsers(users);

        // The window under a private X server never has the focus.
        EmulatorSettingsImpl::GetInstance()->input.background_controller_input.value = true;
        Frontend::WindowHooks hooks;
        Input::FillWindowHooks(hooks, [] { return std::string{"CUSA00001"}; });
        hooks.guest_mouse = &Libraries::Mouse::PushSDLEvent;
        hooks.guest_keyboard = &Libraries::Keyboard::ClaimsSDLEvent;
        hooks.observe_event = [this](const SDL_Event& e) { markers += e.type == Marker; };
        Frontend::SetWindowHooks(hooks);
        window = std::make_unique<Frontend::WindowSDL>(Input::GameControllers::GetInstance());
        Frontend::SetWindow(window.get());
        pad = std::make_unique<VirtualPad>();

        // As the program does: the pad library opens the pads it finds.
        Core::Linker& linker = Core::Linker::Instance();
        Core::Loader::SymbolsResolver* const sym = &linker.GetHLESymbols();
        LoaderTest::RegisterTestLib(sym);
        // Video out's present thread would run the overlay on this window until the process
        // ends, long after the test has closed it: the libraries see no window for that.
        Frontend::SetWindow(nullptr);
        Libraries::InitHLELibs(sym);
        Frontend::SetWindow(window.get());
        handle = linker.LoadHostModule(std::string(ORVANE_GUEST_DIR) + "/pad_exe.elf");
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(linker.Relocate(linker.GetModule(handle)));
    }
    void TearDown() override {
        // SDL stops a running rumble when the pad closes: that reaches the virtual pad, which
        // must still be there.
        Input::GameController& slot = *(*Input::GameControllers::GetInstance())[0];
        if (Frontend::InputGlue::Gamepad* gamepad = slot.GetGamepad()) {
            slot.Disconnect();
            Frontend::InputGlue::CloseGamepad(gamepad);
        }
        pad.reset();
        Frontend::SetWindow(nullptr);
        window.reset();
        Frontend::SetWindowHooks({});
        InputTestBase::TearDown();
    }

    void Drain() {
        SDL_PumpEvents();
        const int before = markers;
        ASSERT_TRUE(Frontend::PushUserEvent(Marker));
        while (markers == before) {
            window->WaitEvent();
        }
    }

    std::vector<std::uint64_t> Run(std::vector<Op> ops) {
        ops.push_back(Op{});
        return KernelTest::RunOnGuestThread(handle, "run_script", ops.data());
    }

    template <typename Record>
    const Record* Records() {
        return reinterpret_cast<const Record*>(Core::Linker::Instance().DlSym(handle, "records"));
    }

    ::Test::TempDir root;
    std::unique_ptr<Frontend::WindowSDL> window;
    std::unique_ptr<VirtualPad> pad;
    std::int32_t handle = -1;
    int markers = 0;
};

TEST_F(PadGuestTest, PressesAndSticksReachTheGame) {
    ASSERT_NE((*Input::GameControllers::GetInstance())[0]->GetGamepad(), nullptr);
    EXPECT_EQ(Run({{OpPadOpen, 1000, 0, 0}, {OpPadInit}, {OpPadOpen, 1000, 0, 0},
                   {OpPadGetHandle, 1000, 0, 0}}),
              (std::vector<std::uint64_t>{Code(Libraries::Pad::ORBIS_PAD_ERROR_NOT_INITIALIZED), 0,
                                          Handle1, Handle1}));
    pad->Button(SDL_CONTROLLER_BUTTON_A, true);
    pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    Drain();
    EXPECT_EQ(Run({{OpPadReadState, Handle1}}), (std::vector<std::uint64_t>{0}));
    // A copy: the next run writes over the records.
    const OrbisPadData state = Records<OrbisPadData>()[0];
    EXPECT_EQ(state.buttons & 0x4000, 0x4000u);
    EXPECT_EQ(state.buttons & 0x100, 0x100u);
    EXPECT_EQ(state.left_stick.x, 0);
    EXPECT_EQ(state.left_stick.y, 128);
    EXPECT_EQ(state.analog_buttons.l2, 255);
    EXPECT_TRUE(state.connected);
    EXPECT_EQ(state.connected_count, 1);
    EXPECT_NEAR(state.acceleration.y, 0.961f, 0.001f);
    EXPECT_EQ(state.orientation.w, 1.0f);

    // The buffered states since the last read of several: the release is the newest.
    Run({{OpPadRead, Handle1, 64}});
    pad->Button(SDL_CONTROLLER_BUTTON_A, false);
    Drain();
    const std::vector<std::uint64_t> read = Run({{OpPadRead, Handle1, 64}});
    ASSERT_EQ(read.size(), 1u);
    ASSERT_GE(read[0], 1u);
    ASSERT_LE(read[0], 64u);
    const OrbisPadData& newest = Records<OrbisPadData>()[read[0] - 1];
    EXPECT_EQ(newest.buttons & 0x4000, 0u);
    EXPECT_GT(newest.timestamp, state.timestamp);
    EXPECT_EQ(Run({{OpPadRead, Handle1, 65}, {OpPadRead, Handle1, 0}, {OpPadRead, 77, 1}}),
              (std::vector<std::uint64_t>{Code(Libraries::Pad::ORBIS_PAD_ERROR_INVALID_ARG),
                                          Code(Libraries::Pad::ORBIS_PAD_ERROR_INVALID_ARG),
                                          Code(Libraries::Pad::ORBIS_PAD_ERROR_INVALID_HANDLE)}));
}

TEST_F(PadGuestTest, VibrationAndLightBarReachThePad) {
    Run({{OpPadInit}, {OpPadOpen, 1000, 0, 0}});
    // The open gives the pad its user's colour.
    EXPECT_EQ(pad->Led(), Input::ColorBlue);
    // Byte 1 drives the low-frequency motor, byte 0 the high-frequency one.
    EXPECT_EQ(Run({{OpPadVibration, Handle1, 0x10, 0xFF}}), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(pad->Rumble(), (std::array<Uint16, 2>{65535, 4112}));
    EXPECT_EQ(Run({{OpPadLightBar, Handle1, 0x20, 0x40, 0x60},
                   {OpPadLightBar, Handle1, 12, 12, 12}}),
              (std::vector<std::uint64_t>{
                  0, Code(Libraries::Pad::ORBIS_PAD_ERROR_INVALID_LIGHTBAR_SETTING)}));
    EXPECT_EQ(pad->Led(), Input::PackColor(0x20, 0x40, 0x60));
    EXPECT_EQ(Run({{OpPadResetLight, Handle1}}), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(pad->Led(), Input::ColorBlue);

    // The light bar follows the game's player-control reports.
    window->InitTimers();
    Input::LightBar::Set(1, false);
    EXPECT_TRUE(::Test::WaitUntil([&] { return pad->Led() == Input::PackColor(90, 170, 255); }));
    Input::LightBar::Stop();
}

TEST_F(PadGuestTest, ControllerInformationAndStubs) {
    EXPECT_EQ(Run({{OpPadInit}, {OpPadOpen, 1000, 0, 0}, {OpPadInfo, Handle1}, {OpPadStub, Handle1}}),
              (std::vector<std::uint64_t>{0, Handle1, 0, 0}));
    const auto& info = *Records<Libraries::Pad::OrbisPadControllerInformation>();
    EXPECT_EQ(info.touch_pad_info.pixel_density, 1.0f);
    EXPECT_EQ(info.touch_pad_info.width, 1920);
    EXPECT_EQ(info.touch_pad_info.height, 942);
    EXPECT_TRUE(info.connected);
    EXPECT_EQ(info.connected_count, 1);
    EXPECT_EQ(info.device_class, 0);
    EXPECT_THAT(LoggedLine("scePadSetMotionSensorState"), HasSubstr("(STUBBED) called"));
}

TEST_F(PadGuestTest, MouseAndKeyboardByNid) {
    auto settings = EmulatorSettingsImpl::GetInstance();
    settings->input.use_mice_as_mice.value = true;
    EXPECT_EQ(Run({{OpMouseInit}, {OpMouseOpen, 1000, 0}, {OpKeyboardOpen}}),
              (std::vector<std::uint64_t>{0, 0, 1}));
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 5;
    motion.motion.yrel = -3;
    ASSERT_EQ(SDL_PushEvent(&motion), 1);
    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.button = SDL_BUTTON_RIGHT;
    button.button.state = SDL_PRESSED;
    ASSERT_EQ(SDL_PushEvent(&button), 1);
    Drain();
    EXPECT_EQ(Run({{OpMouseRead, 0, 8}}), (std::vector<std::uint64_t>{2}));
    const auto* records = Records<Libraries::Mouse::OrbisMouseData>();
    EXPECT_EQ(records[0].x, 5);
    EXPECT_EQ(records[0].y, -3);
    EXPECT_EQ(records[1].buttons, Libraries::Mouse::ButtonSecondary);
    EXPECT_EQ(records[1].x, 0);

    // The keyboard: with the setting off nothing is held; a wrong handle is refused.
    EXPECT_EQ(Run({{OpKeyboardRead, 1}, {OpKeyboardRead, 0}}),
              (std::vector<std::uint64_t>{0, Code(0x80DA0003)}));
    // With it on, key events are the keyboard's and drive no binding.
    settings->input.use_keyboard_as_keyboard.value = true;
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.state = SDL_PRESSED;
    key.key.keysym.sym = SDLK_SPACE;
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    Drain();
    EXPECT_EQ((*Input::GameControllers::GetInstance())[0]->GetLastState().buttons & 0x4000, 0u);
    settings->input.use_keyboard_as_keyboard.value = false;
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    Drain();
    EXPECT_EQ((*Input::GameControllers::GetInstance())[0]->GetLastState().buttons & 0x4000,
              0x4000u);
    settings->input.use_mice_as_mice.value = false;
}

// Universal low latency on a converted game whose main thread reads the pad and then waits on
// its draw semaphore every frame. A host thread plays the blank and the draw thread, signalling
// half a frame after each blank, so the game sits in its wait across the blank and shows about a
// whole frame of slack: the first eight frames are only held, the later ones sleep the smallest
// slack less 1.5 ms, at most 12.5 ms at 60 fps.
TEST_F(PadGuestTest, UniversalLowLatencyHoldsTheGameBeforeItsPadRead) {
    const auto opened = Run({{OpPadInit}, {OpPadOpen, 1000, 0, 0}, {OpSemaCreate}});
    ASSERT_EQ(opened.size(), 3u);
    ASSERT_LT(opened[2], 0x80000000u) << "the semaphore was made";
    const auto sema = static_cast<std::int32_t>(opened[2]);

    struct Slept {
        std::int64_t ns;
        std::uint64_t frames_before;
    };
    std::mutex lock;
    std::vector<Slept> slept;
    const std::uint64_t start = Orvane::LowLatencyDetail::FrameCounter();
    Orvane::LowLatencyDetail::UseDrawSemaphore(sema);
    Orvane::LowLatencyDetail::UseSleep([&](std::int64_t ns) {
        {
            std::scoped_lock guard{lock};
            slept.push_back({ns, Orvane::LowLatencyDetail::FrameCounter() - start});
        }
        std::this_thread::sleep_for(std::chrono::nanoseconds{ns});
    });
    Input::Neighbours::Update([](Input::Neighbours::Hooks& hooks) {
        hooks.on_pad_read = &Orvane::LowLatency::OnPadRead;
    });
    const std::uint32_t frame_rate = Orvane::Settings::Get().frame_rate;
    // In effect even where no folder takes the settings file.
    static_cast<void>(Orvane::Settings::Change([](auto& v) { v.frame_rate = 60; }));
    Orvane::LowLatency::Choose(3);
    ASSERT_EQ(Orvane::LowLatency::CurrentMode(), 3u);

    std::atomic<bool> stop{false};
    std::thread draw{[&stop, sema] {
        while (!stop) {
            Orvane::LowLatency::OnVblank();
            std::this_thread::sleep_for(std::chrono::milliseconds{8});
            // A late game leaves the count at its maximum: nothing to do then.
            static_cast<void>(Libraries::Kernel::sceKernelSignalSema(sema, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds{8});
        }
    }};
    constexpr std::uint64_t Frames = 24;
    const auto played =
        Run({{OpGameFrames, Handle1, opened[2], Frames}, {OpSemaDelete, opened[2]}});
    stop = true;
    draw.join();
    Orvane::LowLatencyDetail::Forget();
    Orvane::LowLatencyDetail::UseDrawSemaphore(std::nullopt);
    Orvane::LowLatencyDetail::UseSleep(std::nullopt);
    Input::Neighbours::Update([](Input::Neighbours::Hooks& hooks) { hooks.on_pad_read = {}; });
    static_cast<void>(
        Orvane::Settings::Change([frame_rate](auto& v) { v.frame_rate = frame_rate; }));

    EXPECT_EQ(played, (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(Orvane::LowLatencyDetail::FrameCounter() - start, Frames) << "one hold a frame";
    EXPECT_TRUE(LoggedContains(fmt::format(
        "Orvane: the game's main thread waits for its draw thread on semaphore {}", sema)));
    ASSERT_FALSE(slept.empty()) << "the game was never delayed";
    std::int64_t longest = 0;
    for (const Slept& s : slept) {
        EXPECT_GE(s.frames_before, 8u) << "no delay in the first eight frames";
        EXPECT_GT(s.ns, 0);
        EXPECT_LE(s.ns, 12'500'000) << s.frames_before;
        longest = std::max(longest, s.ns);
    }
    // Even a loaded machine leaves more than the half frame before the signal.
    EXPECT_GE(longest, 6'000'000);
}

} // namespace
