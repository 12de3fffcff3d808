/*
 * Checks the press-to-bind dialog: which name it gives to a key, mouse button, wheel turn or pad
 * button, when it finishes, and what it returns. Most tests hand RunCapture a list of timed steps;
 * it runs the dialog's own event loop, the steps send Qt events or move a virtual SDL pad, and the
 * dialog closes by itself. Key and mouse input arrives as events at once, while pad input is seen
 * at the next poll. Without usable input a countdown ends the dialog with an empty result, so no
 * test waits for ever.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <SDL.h>
#include <gtest/gtest.h>

#include "input/virtual_pad.h"
#include "launcher/qt/capture.h"
#include "launcher/qt/qt_fixture.h"
#include "sdl_window/launcher_pad.h"

namespace {

using namespace Orvane::Launcher;

class CaptureTest : public LauncherTest::QtTest {
protected:
    void SetUp() override {
        // The base fixture is set up first and taken down last, so the application exists for as
        // long as SDL's controller part is in use here.
        LauncherTest::QtTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void TearDown() override {
        // The virtual pad belongs to the SDL subsystem, so it has to go before the subsystem is
        // closed.
        pad.reset();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        // The length of a countdown second is shared by all captures and would carry over into the
        // next test.
        SetCaptureSecondMs(0);
        LauncherTest::QtTest::TearDown();
    }

    // Runs `steps` at 60 ms intervals while the dialog runs; the pad is polled every 15 ms.
    std::string RunCapture(Capture& capture, std::vector<std::function<void()>> steps) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            // The first step comes after 60 ms, the second after 120 ms and so on, which leaves
            // room for several polls between two steps. The capture is the context object, so
            // steps still pending when it is destroyed never run and cannot touch the locals they
            // refer to.
            QTimer::singleShot(static_cast<int>(60 * (i + 1)), &capture, steps[i]);
        }
        // Blocks until the capture finishes, by input or by the countdown.
        capture.exec();
        return capture.Result();
    }

    static void SendKey(QWidget& to, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = {},
                        quint32 native = 0) {
        // `native` goes into the native virtual key; scan code and native modifiers stay 0.
        // sendEvent returns after the event has been handled, so a step can look at the capture
        // right after it.
        QKeyEvent event(type, key, modifiers, 0, native, 0);
        QApplication::sendEvent(&to, &event);
    }

    std::unique_ptr<InputTest::VirtualPad> pad;
};

TEST_F(CaptureTest, KeyNamesOfKeyEvents) {
    struct Case {
        int key;
        bool keypad;
        quint32 native;
        const char* name;
    };
    // Qt gives both Shift keys one code, so the native value tells the sides apart: 0xffe1 is
    // lshift and 0xffe2 is rshift. The keypad flag does the same for signs that exist twice. A
    // keypad comma counts as kpperiod, since the decimal key types a comma in some layouts. An
    // empty name means that the key cannot be bound.
    const Case cases[] = {
        {Qt::Key_Space, false, 0, "space"},
        {Qt::Key_Apostrophe, false, 0, "apostrophe"},
        {Qt::Key_Asterisk, true, 0, "kpasterisk"},
        {Qt::Key_Asterisk, false, 0, ""},
        {Qt::Key_Plus, true, 0, "kpplus"},
        {Qt::Key_Plus, false, 0, ""},
        {Qt::Key_Comma, false, 0, "comma"},
        {Qt::Key_Comma, true, 0, "kpperiod"},
        {Qt::Key_Minus, false, 0, "minus"},
        {Qt::Key_Minus, true, 0, "kpminus"},
        {Qt::Key_Period, false, 0, "period"},
        {Qt::Key_Period, true, 0, "kpperiod"},
        {Qt::Key_Slash, false, 0, "slash"},
        {Qt::Key_Slash, true, 0, "kpslash"},
        {Qt::Key_0, false, 0, "0"},
        {Qt::Key_7, true, 0, "kp7"},
        {Qt::Key_Semicolon, false, 0, "semicolon"},
        {Qt::Key_Equal, false, 0, "equals"},
        {Qt::Key_A, false, 0, "a"},
        {Qt::Key_Z, false, 0, "z"},
        {Qt::Key_BracketLeft, false, 0, "lbracket"},
        {Qt::Key_Backslash, false, 0, "backslash"},
        {Qt::Key_BracketRight, false, 0, "rbracket"},
        {Qt::Key_QuoteLeft, false, 0, "grave"},
        {Qt::Key_Escape, false, 0, "escape"},
        {Qt::Key_Tab, false, 0, "tab"},
        {Qt::Key_Backspace, false, 0, "backspace"},
        {Qt::Key_Return, false, 0, "enter"},
        {Qt::Key_Enter, true, 0, "kpenter"},
        {Qt::Key_Insert, false, 0, "insert"},
        {Qt::Key_Delete, false, 0, "delete"},
        {Qt::Key_Pause, false, 0, "pausebreak"},
        {Qt::Key_Print, false, 0, "printscreen"},
        {Qt::Key_Home, false, 0, "home"},
        {Qt::Key_End, false, 0, "end"},
        {Qt::Key_PageUp, false, 0, "pgup"},
        {Qt::Key_PageDown, false, 0, "pgdown"},
        {Qt::Key_Left, false, 0, "left"},
        {Qt::Key_Up, false, 0, "up"},
        {Qt::Key_Right, false, 0, "right"},
        {Qt::Key_Down, false, 0, "down"},
        {Qt::Key_Shift, false, 0xffe1, "lshift"},
        {Qt::Key_Shift, false, 0xffe2, "rshift"},
        {Qt::Key_Control, false, 0xffe3, "lctrl"},
        {Qt::Key_Control, false, 0xffe4, "rctrl"},
        {Qt::Key_Alt, false, 0xffe9, "lalt"},
        {Qt::Key_Alt, false, 0xffea, "ralt"},
        {Qt::Key_AltGr, false, 0, "ralt"},
        {Qt::Key_Meta, false, 0xffeb, "lwin"},
        {Qt::Key_Meta, false, 0xffec, "rwin"},
        {Qt::Key_Super_L, false, 0, "lwin"},
        {Qt::Key_Super_R, false, 0, "rwin"},
        {Qt::Key_CapsLock, false, 0, "capslock"},
        {Qt::Key_ScrollLock, false, 0, "scrolllock"},
        {Qt::Key_F1, false, 0, "f1"},
        {Qt::Key_F12, false, 0, "f12"},
        {Qt::Key_F13, false, 0, ""},
        {Qt::Key_NumLock, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QKeyEvent event(QEvent::KeyPress, c.key, c.keypad ? Qt::KeypadModifier : Qt::NoModifier,
                              0, c.native, 0);
        EXPECT_EQ(KeyNameOf(event), c.name);
    }
}

TEST_F(CaptureTest, SingleKeyMouseAndWheel) {
    struct Case {
        const char* name;
        std::function<void(Capture&)> act;
        std::string result;
    };
    const auto key = [](int code, Qt::KeyboardModifiers modifiers = {}) {
        // Copies the code and modifiers, because the returned function runs long after this call
        // has ended.
        return [=](Capture& capture) { SendKey(capture, QEvent::KeyPress, code, modifiers); };
    };
    const auto click = [](Qt::MouseButton button) {
        return [=](Capture& capture) {
            // The button is passed twice: as the one that caused the event and as the set held
            // down during it.
            QMouseEvent event(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), button, button,
                              Qt::NoModifier);
            QApplication::sendEvent(&capture, &event);
        };
    };
    // The delta is passed as the angle, with an empty pixel delta. 120 is one notch of a common
    // wheel.
    const auto wheel = [](QPoint delta) {
        return [=](Capture& capture) {
            QWheelEvent event(QPointF(5, 5), QPointF(5, 5), {}, delta, Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(&capture, &event);
        };
    };
    // The sign of the delta decides the name: positive is up or left, negative is down or right.
    // The two plain signs have no name, so those runs go on until the countdown ends them.
    const std::vector<Case> cases{
        {"letter", key(Qt::Key_W), "w"},
        {"escape is a key here", key(Qt::Key_Escape), "escape"},
        {"plain asterisk has no name", key(Qt::Key_Asterisk), ""},
        {"plain plus has no name", key(Qt::Key_Plus), ""},
        {"keypad comma", key(Qt::Key_Comma, Qt::KeypadModifier), "kpperiod"},
        {"left", click(Qt::LeftButton), "leftbutton"},
        {"right", click(Qt::RightButton), "rightbutton"},
        {"middle", click(Qt::MiddleButton), "middlebutton"},
        {"back", click(Qt::BackButton), "sidebuttonback"},
        {"forward", click(Qt::ForwardButton), "sidebuttonforward"},
        {"wheel up", wheel({0, 120}), "mousewheelup"},
        {"wheel towards the user", wheel({0, -120}), "mousewheeldown"},
        {"wheel left", wheel({120, 0}), "mousewheelleft"},
        {"wheel right", wheel({-120, 0}), "mousewheelright"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture capture(nullptr, "Jump", CaptureKeys, false, false);
        // The case is captured by reference, which holds because RunCapture returns before the
        // loop moves on.
        EXPECT_EQ(RunCapture(capture, {[&] { c.act(capture); }}), c.result);
        // The lower-case result() is Qt's dialog code. It is Accepted for an empty capture too, so
        // callers have to look at the text of Result().
        EXPECT_EQ(capture.result(), QDialog::Accepted);
    }
    // A name outside the key table is never returned: the dialog keeps waiting.
    Capture capture(nullptr, "Jump", CaptureKeys, false, false);
    // "cross" is a pad name. Had it finished the capture, the "x" after it would have been
    // ignored.
    capture.Finish("cross");
    capture.Finish("x");
    EXPECT_EQ(capture.Result(), "x");
}

TEST_F(CaptureTest, KeyCombinationKeepsThreeInPressOrder) {
    // The flags after the kind choose a combination and the back paddle mode.
    Capture capture(nullptr, "Quit Game", CaptureKeys, true, false);
    bool open_after_third_release = false;
    const std::string result = RunCapture(
        capture,
        {[&] {
             SendKey(capture, QEvent::KeyPress, Qt::Key_Control, {}, 0xffe3);
             SendKey(capture, QEvent::KeyPress, Qt::Key_Shift, {}, 0xffe1);
             SendKey(capture, QEvent::KeyPress, Qt::Key_End);
             // A fourth key is not added to the combination, but it still counts as held.
             SendKey(capture, QEvent::KeyPress, Qt::Key_F);
             // Keys without a name are not held.
             SendKey(capture, QEvent::KeyPress, Qt::Key_Plus);
         },
         [&] {
             SendKey(capture, QEvent::KeyRelease, Qt::Key_End);
             SendKey(capture, QEvent::KeyRelease, Qt::Key_Shift, {}, 0xffe1);
             SendKey(capture, QEvent::KeyRelease, Qt::Key_Control, {}, 0xffe3);
             // Three of the four keys are up and F is still down, so the capture must stay open
             // with no result yet.
             open_after_third_release = capture.isVisible() && capture.Result().empty();
         },
         [&] { SendKey(capture, QEvent::KeyRelease, Qt::Key_F); }});
    EXPECT_TRUE(open_after_third_release);
    // The order is that of the presses; the releases above came in another order.
    EXPECT_EQ(result, "lctrl, lshift, end");
}

TEST_F(CaptureTest, CountdownEndsEmptyAfterFiveSteps) {
    // A second now lasts 100 s, so the dialog's own timer cannot interfere with the ticks made by
    // hand.
    SetCaptureSecondMs(100000);
    Capture capture(nullptr, "Jump", CaptureKeys, false, false);
    std::vector<int> shown;
    const std::string five = capture.PromptText().toStdString();
    EXPECT_NE(five.find("Press a key or mouse button for\nJump\n\nNothing changes in 5 s."),
              std::string::npos);
    for (int tick = 0; tick < 5; ++tick) {
        // Read before the tick, so the list shows 5 down to 1; the fifth tick uses up the last
        // second and finishes the capture.
        shown.push_back(capture.SecondsLeft());
        capture.CountdownTick();
    }
    EXPECT_EQ(shown, (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_EQ(capture.result(), QDialog::Accepted);
    EXPECT_EQ(capture.Result(), "");
    // Finished once: later input changes nothing.
    capture.Finish("w");
    EXPECT_EQ(capture.Result(), "");

    // Five seconds of 10 ms each: here the real timer has to end the dialog, as no step sends any
    // input.
    SetCaptureSecondMs(10);
    Capture timed(nullptr, "Jump", CaptureKeys, true, false);
    EXPECT_EQ(RunCapture(timed, {}), "");
}

TEST_F(CaptureTest, PromptsOfEachMode) {
    struct Case {
        int kind;
        bool combination;
        bool paddle;
        const char* start;
    };
    const Case cases[] = {
        {CapturePad, true, true, "Hold down two buttons on the controller together to bind a "
                                 "combination to\nJump\nor press a back paddle."},
        {CapturePad, true, false, "Hold up to three buttons on the controller together for\nJump"},
        {CaptureKeys, true, false, "Hold up to three keys together for\nJump"},
        {CapturePad, false, false, "Press a button on the controller for\nJump"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        Capture capture(nullptr, "Jump", c.kind, c.combination, c.paddle);
        // Only the beginning is compared, because the countdown text follows it.
        EXPECT_TRUE(capture.PromptText().toStdString().starts_with(c.start));
    }
}

TEST_F(CaptureTest, PadButtonHeldAtOpeningCountsOnlyWhenPressedAgain) {
    pad = std::make_unique<InputTest::VirtualPad>();
    // Pressed before the capture exists. The update makes SDL take in the new state, so the button
    // already reads as held when the capture opens.
    pad->Button(SDL_CONTROLLER_BUTTON_A, true);
    SDL_GameControllerUpdate();
    Capture capture(nullptr, "Jump", CapturePad, false, false);
    bool waiting_while_held = false;
    const std::string result =
        RunCapture(capture, {[&] { waiting_while_held = capture.Result().empty() && capture.isVisible(); },
                             [&] { pad->Button(SDL_CONTROLLER_BUTTON_A, false); },
                             [&] { pad->Button(SDL_CONTROLLER_BUTTON_A, true); }});
    EXPECT_TRUE(waiting_while_held);
    EXPECT_EQ(result, "cross");
}

TEST_F(CaptureTest, PadSingleNamesAndTriggers) {
    struct Case {
        const char* name;
        std::function<void(InputTest::VirtualPad&)> act;
        std::string result;
    };
    const std::vector<Case> cases{
        {"two at once: the first name wins",
         [](InputTest::VirtualPad& p) {
             // Both presses happen in one step, so the same poll finds them. X is pressed first,
             // yet the result is circle: for a single button the capture goes by its own order of
             // names, not by the order of pressing.
             p.Button(SDL_CONTROLLER_BUTTON_X, true);
             p.Button(SDL_CONTROLLER_BUTTON_B, true);
         },
         "circle"},
        {"trigger past half way",
         [](InputTest::VirtualPad& p) {
             // SDL scales the raw axis onto 0..32767 for a trigger: find the raw values that
             // read as 16384 or just below and just above it.
             SDL_GameController* reader = SDL_GameControllerFromInstanceID(p.id);
             // Leaves this lambda only; the capture then ends by its countdown and the case fails
             // on the empty result too.
             ASSERT_NE(reader, nullptr);
             // Both start just outside the range that is tried, and -11 also marks that no value
             // has been found yet.
             Sint16 at = -11;
             Sint16 above = 11;
             // Going down, `above` is overwritten until it holds the lowest raw value that still
             // reads over 16384, and `at` keeps the first one that does not. The sweep runs within
             // one step, so the dialog does not poll in between.
             for (Sint16 raw = 10; raw >= -10; --raw) {
                 p.Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, raw);
                 SDL_GameControllerUpdate();
                 const Sint16 read = SDL_GameControllerGetAxis(reader, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
                 if (read > 16384) {
                     above = raw;
                 } else if (at == -11) {
                     at = raw;
                 }
             }
             // The left trigger rests at the limit and the right one just past it. The answer r2
             // shows that a trigger counts only above 16384.
             p.Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, at);
             p.Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, above);
         },
         "r2"},
        {"back paddle", [](InputTest::VirtualPad& p) { p.Button(SDL_CONTROLLER_BUTTON_PADDLE2, true); },
         "lpaddle_high"},
        {"d-pad", [](InputTest::VirtualPad& p) { p.Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true); },
         "pad_left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pad for each case, so nothing is still held from the one before.
        pad = std::make_unique<InputTest::VirtualPad>();
        Capture capture(nullptr, "Jump", CapturePad, false, false);
        EXPECT_EQ(RunCapture(capture, {[&] { c.act(*pad); }}), c.result);
        pad.reset();
    }
}

TEST_F(CaptureTest, PadCombinationsAndPaddleMode) {
    pad = std::make_unique<InputTest::VirtualPad>();
    {
        Capture capture(nullptr, "Hide UI", CapturePad, true, true);
        // In paddle mode a combination has two parts: the stick and the trigger fill it, and the A
        // button pressed third is ignored.
        EXPECT_EQ(RunCapture(capture, {[&] { pad->Button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true); },
                                       [&] { pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767); },
                                       [&] { pad->Button(SDL_CONTROLLER_BUTTON_A, true); },
                                       [&] {
                                           // All three are let go in one step, the ignored one
                                           // included, since the capture waits for the pad to be
                                           // free.
                                           pad->Button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false);
                                           pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
                                           pad->Button(SDL_CONTROLLER_BUTTON_A, false);
                                       }}),
                  "l3, r2");
    }
    {
        Capture capture(nullptr, "Hide UI", CapturePad, true, true);
        // A single paddle is a complete answer in this mode, without a second button.
        EXPECT_EQ(RunCapture(capture, {[&] { pad->Button(SDL_CONTROLLER_BUTTON_PADDLE4, true); },
                                       [&] { pad->Button(SDL_CONTROLLER_BUTTON_PADDLE4, false); }}),
                  "lpaddle_low");
    }
    {
        Capture capture(nullptr, "Trophy List", CapturePad, true, false);
        // Without paddle mode three names are kept, in press order, and the fourth button is
        // dropped.
        EXPECT_EQ(RunCapture(capture, {[&] { pad->Button(SDL_CONTROLLER_BUTTON_BACK, true); },
                                       [&] { pad->Button(SDL_CONTROLLER_BUTTON_Y, true); },
                                       [&] { pad->Button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true); },
                                       [&] { pad->Button(SDL_CONTROLLER_BUTTON_A, true); },
                                       [&] {
                                           for (auto button : {SDL_CONTROLLER_BUTTON_BACK,
                                                               SDL_CONTROLLER_BUTTON_Y,
                                                               SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                                                               SDL_CONTROLLER_BUTTON_A}) {
                                               pad->Button(button, false);
                                           }
                                       }}),
                  "back, triangle, r1");
    }
}

TEST_F(CaptureTest, EscapeCancelsPadKind) {
    Capture capture(nullptr, "Jump", CapturePad, false, false);
    // For a pad capture the keyboard is no source of names: W is passed over, and Escape ends the
    // wait with an empty result, just like the countdown.
    EXPECT_EQ(RunCapture(capture, {[&] { SendKey(capture, QEvent::KeyPress, Qt::Key_W); },
                                   [&] { SendKey(capture, QEvent::KeyPress, Qt::Key_Escape); }}),
              "");
    EXPECT_EQ(capture.result(), QDialog::Accepted);
}

TEST_F(CaptureTest, PadNavigationWaitsWhileCapturing) {
    StartPadInput();
    pad = std::make_unique<InputTest::VirtualPad>();
    (void)NextPadCommand();
    std::optional<PadCommand> during;
    {
        Capture capture(nullptr, "Jump", CaptureKeys, false, false);
        EXPECT_EQ(RunCapture(capture, {[&] {
                                           // The same button that would confirm in the launcher is
                                           // pressed while the dialog is open, and the command is
                                           // asked for from inside the dialog's loop.
                                           pad->Button(SDL_CONTROLLER_BUTTON_A, true);
                                           during = NextPadCommand();
                                       },
                                       [&] { SendKey(capture, QEvent::KeyPress, Qt::Key_J); }}),
                  "j");
    }
    EXPECT_FALSE(during.has_value());
    // The button still held when the dialog closed does not fire afterwards.
    EXPECT_FALSE(NextPadCommand().has_value());
    // Releasing the button and reading once lets the pad input notice that it is up; only then
    // does the next press count as a new one and give Confirm.
    pad->Button(SDL_CONTROLLER_BUTTON_A, false);
    (void)NextPadCommand();
    pad->Button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(NextPadCommand(), PadCommand::Confirm);
    StopPadInput();
}

} // namespace
