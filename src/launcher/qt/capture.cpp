/*
 * Asks for one key, button or combination in a small modal window and holds its name until the
 * caller reads Result() after exec(). Keyboard, mouse and wheel arrive as Qt events, while pad
 * buttons are polled by a timer. A single press ends in Finish; a combination is gathered by Press
 * and ends in Release when the last held input comes up. The countdown ends with an empty result
 * if nothing was chosen. The `finished` flag makes the first outcome final.
 */
#include "launcher/qt/capture.h"

#include <algorithm>

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>

#include "input/binding_names.h"
#include "launcher/qt/style.h"
#include "sdl_window/capture_pads.h"
#include "sdl_window/launcher_pad.h"

namespace Orvane::Launcher {
namespace {

// Length of one countdown step, shared by all captures. The constructor reads it once, so a change
// affects only captures opened later.
int capture_second_ms = 1000;
constexpr int CapturePollMs = 15;

bool IsCaptureKeyName(const std::string& name) {
    return Input::KeyCodes.contains(name);
}

// The result, for example "l1, r1", is the comma-separated form that BindingText splits again.
std::string JoinedCaptureNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) {
            text += ", ";
        }
        text += name;
    }
    return text;
}

} // namespace

// Zero or a negative value restores the normal 1000 ms.
void SetCaptureSecondMs(int milliseconds) {
    capture_second_ms = milliseconds > 0 ? milliseconds : 1000;
}

// Paddle mode also switches combination on, because it may take two buttons together. Whoever
// reads `combination` must expect it to be true there as well.
Capture::Capture(QWidget* parent, const QString& label_text, int kind_, bool combination_,
                 bool paddle_mode_)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      label(label_text), kind(kind_), combination(combination_ || paddle_mode_),
      paddle_mode(paddle_mode_) {
    // A pad button pressed to bind it must not also move the focus behind the dialog.
    SuspendPadInput();
    setModal(true);
    setFixedSize(320, 90);
    setFont(MakeFont());
    prompt = new QLabel(this);
    prompt->setGeometry(0, 9, 320, 72);
    prompt->setAttribute(Qt::WA_TransparentForMouseEvents);
    prompt->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    prompt->setWordWrap(true);
    UpdatePrompt();

    countdown = new QTimer(this);
    connect(countdown, &QTimer::timeout, this, [this] { CountdownTick(); });
    countdown->start(capture_second_ms);

    // Centres the window on the parent. Over a parent of 560 by 430 the middle is (280, 215), so
    // this 320 by 90 window starts at (120, 170) inside it.
    if (parent != nullptr) {
        const QPoint centre = parent->mapToGlobal(QPoint(parent->width() / 2, parent->height() / 2));
        move(centre.x() - width() / 2, centre.y() - height() / 2);
    }

    // Made for key captures too, though it never starts there, because ending a capture stops both
    // timers without checking the kind.
    poll = new QTimer(this);
    if (kind == CapturePad) {
        pads_open = OpenCapturePads();
        if (pads_open) {
            // Buttons already down at the start, such as the one that opened this dialog, must not
            // count as the answer.
            ignored = HeldCapturePadButtons();
            connect(poll, &QTimer::timeout, this, [this] { PollPads(); });
            poll->start(CapturePollMs);
        }
    }
}

// Undoes what the constructor did: the pads are closed only if opening them succeeded, while pad
// input is resumed in every case.
Capture::~Capture() {
    if (pads_open) {
        CloseCapturePads();
    }
    ResumePadInput();
}

QString Capture::PromptText() const {
    const char* key = nullptr;
    // Must be tested before `combination`, which is true in paddle mode too and would select the
    // wrong text.
    if (paddle_mode) {
        key = "Hold down two buttons on the controller together to bind a combination to\n{0}\nor "
              "press a back paddle.\n\nNothing changes in {1} s.";
    } else if (combination && kind == CapturePad) {
        key = "Hold up to three buttons on the controller together for\n{0}\n\nNothing changes in "
              "{1} s.";
    } else if (combination) {
        key = "Hold up to three keys together for\n{0}\n\nNothing changes in {1} s.";
    } else if (kind == CapturePad) {
        key = "Press a button on the controller for\n{0}\n\nNothing changes in {1} s.";
    } else {
        key = "Press a key or mouse button for\n{0}\n\nNothing changes in {1} s.";
    }
    return LookUpText(key, {label.toStdString(), std::to_string(seconds_left)});
}

void Capture::UpdatePrompt() {
    prompt->setText(PromptText());
}

void Capture::CountdownTick() {
    if (finished) {
        return;
    }
    // Compares first, then counts down. At 2 the prompt is redrawn with 1; at the next tick 1 is
    // not above 1, so the capture ends with nothing.
    if (seconds_left-- > 1) {
        UpdatePrompt();
    } else {
        Finish({});
    }
}

// Ends the capture with a single name; an empty name means that nothing was chosen.
void Capture::Finish(const std::string& name) {
    if (finished) {
        return;
    }
    // A key without a known name leaves the dialog open for another try. The empty name has to
    // pass, since the timeout ends the capture with it.
    if (kind == CaptureKeys && !name.empty() && !IsCaptureKeyName(name)) {
        return;
    }
    captured = name;
    finished = true;
    countdown->stop();
    poll->stop();
    accept();
}

// Records an input going down. `pressed` keeps the order of first presses without duplicates, up
// to the limit, while `held` follows everything that is down. With lctrl, lshift, a and b held,
// only the first three are recorded, but the capture waits until b is up as well.
void Capture::Press(const std::string& name) {
    if (finished || name.empty() || (kind == CaptureKeys && !IsCaptureKeyName(name))) {
        return;
    }
    const std::size_t limit = paddle_mode ? 2 : 3;
    if (pressed.size() < limit && std::find(pressed.begin(), pressed.end(), name) == pressed.end()) {
        pressed.push_back(name);
    }
    held.insert(name);
}

// Completes a combination when nothing is held any more. An input let go earlier still counts: l1
// down, r1 down, l1 up, r1 up gives "l1, r1". A release without a recorded press, as from a key
// held since before the dialog opened, is ignored.
void Capture::Release(const std::string& name) {
    held.erase(name);
    if (finished || !held.empty() || pressed.empty()) {
        return;
    }
    // Does not go through Finish, whose check knows only single key names and would reject a
    // joined one. Press has already checked each part.
    captured = JoinedCaptureNames(pressed);
    finished = true;
    countdown->stop();
    poll->stop();
    accept();
}

// Compares the buttons held now with those of earlier polls, because the pads are read as a state
// and not as events.
void Capture::PollPads() {
    if (finished) {
        return;
    }
    const std::set<std::string> now = HeldCapturePadButtons();
    // A button stops being ignored once it is seen released, so pressing it again counts.
    std::erase_if(ignored, [&now](const std::string& name) { return !now.contains(name); });
    if (combination) {
        for (const std::string& name : now) {
            if (!ignored.contains(name)) {
                Press(name);
            }
        }
        // Works on a copy because Release erases from `held`, which would invalidate the loop.
        const std::set<std::string> was_held = held;
        for (const std::string& name : was_held) {
            if (!now.contains(name)) {
                Release(name);
            }
        }
        return;
    }
    // The set is sorted, so if two buttons go down within one poll, the first by name is taken.
    for (const std::string& name : now) {
        if (!ignored.contains(name)) {
            Finish(name);
            return;
        }
    }
}

// Handles keys before QDialog does; otherwise Tab would move the focus and Escape would close the
// dialog instead of being offered as keys.
bool Capture::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::ShortcutOverride:
        // Accepting the override makes Qt deliver the key as a normal key press and not as a
        // shortcut.
        e->accept();
        return true;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(e);
        if (kind == CapturePad) {
            // While a pad button is awaited, Escape is the one key that has an effect: it ends the
            // capture unchanged.
            if (key->key() == Qt::Key_Escape) {
                Finish({});
            }
        } else if (!key->isAutoRepeat()) {
            // Auto-repeat is filtered out above, so a key still held from before the dialog opened
            // does not answer by itself.
            if (combination) {
                Press(KeyNameOf(*key));
            } else {
                Finish(KeyNameOf(*key));
            }
        }
        return true;
    }
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(e);
        if (kind == CaptureKeys && combination && !key->isAutoRepeat()) {
            Release(KeyNameOf(*key));
        }
        return true;
    }
    default:
        return QDialog::event(e);
    }
}

// Mouse buttons count only when a single key is wanted; combinations are made of keyboard keys or
// pad buttons.
void Capture::mousePressEvent(QMouseEvent* e) {
    if (kind != CaptureKeys || combination) {
        return;
    }
    switch (e->button()) {
    case Qt::LeftButton:
        Finish("leftbutton");
        break;
    case Qt::RightButton:
        Finish("rightbutton");
        break;
    case Qt::MiddleButton:
        Finish("middlebutton");
        break;
    case Qt::BackButton:
        Finish("sidebuttonback");
        break;
    case Qt::ForwardButton:
        Finish("sidebuttonforward");
        break;
    default:
        break;
    }
}

void Capture::wheelEvent(QWheelEvent* e) {
    if (kind != CaptureKeys || combination) {
        return;
    }
    const QPoint delta = e->angleDelta();
    // Vertical movement wins when both axes moved. A delta of 120 on y is "mousewheelup"; on x a
    // positive value means left.
    if (delta.y() != 0) {
        Finish(delta.y() > 0 ? "mousewheelup" : "mousewheeldown");
    } else if (delta.x() != 0) {
        Finish(delta.x() > 0 ? "mousewheelleft" : "mousewheelright");
    }
}

void Capture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(Qt::black);
    // A one-pixel outline covers one pixel more than the size given, so 319 by 89 draws the border
    // exactly at the edge of the 320 by 90 window.
    painter.drawRect(0, 0, width() - 1, height() - 1);
}

void Capture::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    activateWindow();
    setFocus();
    // With both grabs, keys and clicks reach this window even when the pointer is outside it,
    // which makes mouse buttons bindable from anywhere. They come after the base call because the
    // window has to be visible first.
    grabKeyboard();
    grabMouse();
}

// Gives the grabs back however the dialog closes; otherwise the rest of the program would get no
// input.
void Capture::hideEvent(QHideEvent* e) {
    releaseMouse();
    releaseKeyboard();
    QDialog::hideEvent(e);
}

std::string CaptureCombination(QWidget* parent, const QString& label, int kind) {
    Capture capture(parent, label, kind, true, false);
    capture.exec();
    return capture.Result();
}

// Maps a Qt key event to a binding name, or to an empty string if the key has none here. The
// keypad flag separates keys that share a Qt code: the digit 7 is "7" on the main block and "kp7"
// on the keypad.
std::string KeyNameOf(const QKeyEvent& event) {
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    const quint32 native = event.nativeVirtualKey();
    const int key = event.key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        const char digit = static_cast<char>('0' + (key - Qt::Key_0));
        return keypad ? std::string{"kp"} + digit : std::string(1, digit);
    }
    // Qt uses one code per letter whether or not Shift is held, and the name is in lower case.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        return "f" + std::to_string(key - Qt::Key_F1 + 1);
    }
    switch (key) {
    case Qt::Key_Space:
        return "space";
    case Qt::Key_Apostrophe:
        return "apostrophe";
    case Qt::Key_Asterisk:
        // Off the keypad this character has no name here, and plus is treated the same way.
        return keypad ? "kpasterisk" : "";
    case Qt::Key_Plus:
        return keypad ? "kpplus" : "";
    case Qt::Key_Comma:
        // On the keypad a comma and a period give the same name, since the decimal key types one
        // or the other depending on the keyboard layout.
        return keypad ? "kpperiod" : "comma";
    case Qt::Key_Minus:
        return keypad ? "kpminus" : "minus";
    case Qt::Key_Period:
        return keypad ? "kpperiod" : "period";
    case Qt::Key_Slash:
        return keypad ? "kpslash" : "slash";
    case Qt::Key_Semicolon:
        return "semicolon";
    case Qt::Key_Equal:
        return "equals";
    case Qt::Key_BracketLeft:
        return "lbracket";
    case Qt::Key_Backslash:
        return "backslash";
    case Qt::Key_BracketRight:
        return "rbracket";
    case Qt::Key_QuoteLeft:
        return "grave";
    case Qt::Key_Escape:
        return "escape";
    case Qt::Key_Tab:
        return "tab";
    case Qt::Key_Backspace:
        return "backspace";
    case Qt::Key_Return:
        // Qt reports the main key as Key_Return and the keypad one as Key_Enter.
        return "enter";
    case Qt::Key_Enter:
        return "kpenter";
    case Qt::Key_Insert:
        return "insert";
    case Qt::Key_Delete:
        return "delete";
    case Qt::Key_Pause:
        return "pausebreak";
    case Qt::Key_Print:
        return "printscreen";
    case Qt::Key_Home:
        return "home";
    case Qt::Key_End:
        return "end";
    case Qt::Key_PageUp:
        return "pgup";
    case Qt::Key_PageDown:
        return "pgdown";
    case Qt::Key_Left:
        return "left";
    case Qt::Key_Up:
        return "up";
    case Qt::Key_Right:
        return "right";
    case Qt::Key_Down:
        return "down";
    case Qt::Key_Shift:
        // Qt has one code for both Shift keys, so the native code tells the right one apart; any
        // other value counts as left. Ctrl, Alt and Meta below work the same way.
        return native == 0xffe2 ? "rshift" : "lshift";
    case Qt::Key_Control:
        return native == 0xffe4 ? "rctrl" : "lctrl";
    case Qt::Key_Alt:
        return native == 0xffea ? "ralt" : "lalt";
    case Qt::Key_AltGr:
        return "ralt";
    case Qt::Key_Meta:
        return native == 0xffec ? "rwin" : "lwin";
    case Qt::Key_Super_L:
        return "lwin";
    case Qt::Key_Super_R:
        return "rwin";
    case Qt::Key_CapsLock:
        return "capslock";
    case Qt::Key_ScrollLock:
        return "scrolllock";
    default:
        return {};
    }
}

} // namespace Orvane::Launcher
