/*
 * Turns controller commands into key events, focus moves and clicks for the launcher's Qt windows.
 * A repeating timer calls OnPadTick, which takes at most one command and picks its target: an open
 * popup first, then a window that is no dialog, then a dialog, where InDialog decides by the type
 * of the focused widget and leaves the rest to General. Keys are posted and clicks deferred, so
 * the tick has returned before a handler can open a nested dialog. The frame, its flag and the
 * list of seen dialogs are shared without a lock, so everything here belongs on the GUI thread.
 */
#include "launcher/qt/pad_navigation.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <QtCore/QPersistentModelIndex>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QAbstractSlider>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QTabBar>

#include "sdl_window/launcher_pad.h"

namespace Orvane::Launcher {
namespace {

constexpr int TickMs = 16;
constexpr int MarkMargin = 3;
// Bounds the walk in MoveFocus, which otherwise ends only on a fit, a null or its starting widget.
constexpr int FocusChainLimit = 10000;

// Dialogs that have already had a pad command. A deleted one turns null and is erased in
// OnPadTick, so a new dialog at the same address is not taken for it.
std::vector<QPointer<QDialog>> seen_dialogs;
// Set by the first command that reaches a dialog; until then focus changes draw no frame, so a
// player with only mouse and keyboard sees none.
bool mark_on = false;
// The dialog that parents the frame owns it and may delete it; the pointer then turns null.
QPointer<FocusMark> mark;

// The keys of the commands that only move, confirm or back out.
constexpr std::array<std::pair<PadCommand, int>, 4> PlainKeys{{
    {PadCommand::Up, Qt::Key_Up},
    {PadCommand::Down, Qt::Key_Down},
    {PadCommand::Confirm, Qt::Key_Return},
    {PadCommand::Back, Qt::Key_Escape},
}};

// The key a command stands for where it only moves or confirms (and, with `back`, backs out):
// 0 for another command.
int PlainKey(PadCommand command, bool back) {
    for (const auto& [plain, key] : PlainKeys) {
        if (plain == command && (back || plain != PadCommand::Back)) {
            return key;
        }
    }
    return 0;
}

void SwitchTabs(QWidget* window, bool next) {
    const QList<QTabBar*> bars = window->findChildren<QTabBar*>();
    for (QTabBar* bar : bars) {
        if (!bar->isVisible() || bar->count() < 1) {
            continue;
        }
        const int count = bar->count();
        // Adding count - 1 steps back without going below zero: of 3 tabs, previous from 0 gives
        // (0 + 2) % 3 = 2, and next from 2 gives 0.
        bar->setCurrentIndex((bar->currentIndex() + (next ? 1 : count - 1)) % count);
        // The focused control may be on the page just hidden, so focus goes to the first fitting
        // control after the bar. Only the first visible bar is switched.
        MoveFocus(bar, FocusDirection::Forward);
        return;
    }
}

int CurrentRow(QAbstractItemView* view) {
    const QModelIndex index = view->currentIndex();
    if (view->model() == nullptr || !index.isValid() || index.row() < 0 || index.column() < 0) {
        return -1;
    }
    return index.row();
}

void General(QWidget* focus, QWidget* window, PadCommand command) {
    switch (command) {
    case PadCommand::Up:
    case PadCommand::Left:
        MoveFocus(focus, FocusDirection::Backward);
        break;
    case PadCommand::Down:
    case PadCommand::Right:
        MoveFocus(focus, FocusDirection::Forward);
        break;
    // Confirm means something only for particular widgets, which InDialog handles before it comes
    // here.
    case PadCommand::Confirm:
        break;
    case PadCommand::Back:
        PostKey(focus, Qt::Key_Escape);
        break;
    case PadCommand::PreviousTab:
    case PadCommand::NextTab:
        SwitchTabs(window, command == PadCommand::NextTab);
        break;
    }
}

void InDialog(QWidget* focus, QWidget* window, PadCommand command) {
    const bool horizontal = command == PadCommand::Left || command == PadCommand::Right;
    // Up and Down are kept for moving between controls, so Left and Right change the value, sent
    // as the Up and Down keys a combo box understands.
    if (auto* combo = qobject_cast<QComboBox*>(focus)) {
        switch (command) {
        case PadCommand::Left:
        case PadCommand::Right:
            PostKey(combo, command == PadCommand::Left ? Qt::Key_Up : Qt::Key_Down);
            return;
        case PadCommand::Up:
        case PadCommand::Down:
            MoveFocus(combo, command == PadCommand::Up ? FocusDirection::Backward
                                                       : FocusDirection::Forward);
            return;
        case PadCommand::Confirm: {
            // The popup opens from the event loop after the tick. If the combo box is destroyed
            // before that, the call is dropped.
            QPointer<QComboBox> guarded{combo};
            QTimer::singleShot(0, combo, [guarded] {
                if (guarded) {
                    guarded->showPopup();
                }
            });
            return;
        }
        case PadCommand::Back:
            PostKey(combo, Qt::Key_Escape);
            return;
        default:
            General(focus, window, command);
            return;
        }
    }
    // These take Left and Right themselves, while Up and Down leave them. Radio buttons are caught
    // here, ahead of the general button case, so they are picked with Left and Right and not with
    // Confirm.
    if (qobject_cast<QAbstractSlider*>(focus) || qobject_cast<QTabBar*>(focus) ||
        qobject_cast<QRadioButton*>(focus)) {
        if (horizontal) {
            PostKey(focus, command == PadCommand::Left ? Qt::Key_Left : Qt::Key_Right);
            return;
        }
        General(focus, window, command);
        return;
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(focus)) {
        const int row = CurrentRow(view);
        const int rows = view->model() ? view->model()->rowCount(view->rootIndex()) : 0;
        if (command == PadCommand::Up && row > 0) {
            PostKey(view, Qt::Key_Up);
            return;
        }
        // Down stays in the view until the last row: at row 4 of 5 it falls through and moves
        // focus on. With no current item the row is -1, so Down still goes to a view that has
        // rows, while Up leaves it.
        if (command == PadCommand::Down && row + 1 < rows) {
            PostKey(view, Qt::Key_Down);
            return;
        }
        if (command == PadCommand::Confirm) {
            if (view->currentIndex().isValid()) {
                ActivateItemLater(view, view->currentIndex());
            }
            return;
        }
        General(focus, window, command);
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(focus)) {
        if (command == PadCommand::Confirm) {
            ClickLater(button);
            return;
        }
    }
    General(focus, window, command);
}

} // namespace

// The frame lies over the control it marks, so clicks must pass through it, and without a focus
// policy MoveFocus passes over it.
FocusMark::FocusMark(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

FocusMark::~FocusMark() = default;

void FocusMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(
        QPen(palette().brush(QPalette::Highlight), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    // Inset by 1, half the pen's width, so the line is not cut off at the widget's edge.
    painter.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 3, 3, Qt::AbsoluteSize);
}

FocusMark* CurrentFocusMark() {
    return mark.data();
}

// The caller owns the timer, which is also the context of the focus connection: destroying it ends
// both the ticks and the frame's following. The QApplication must already exist.
void StartPadNavigation(std::unique_ptr<QTimer>& timer) {
    timer = std::make_unique<QTimer>();
    StartPadInput();
    QObject::connect(qApp, &QApplication::focusChanged, timer.get(), [](QWidget*, QWidget* now) {
        if (now != nullptr && mark_on) {
            PlaceFocusMark(now);
        }
    });
    QObject::connect(timer.get(), &QTimer::timeout, &OnPadTick);
    timer->start(TickMs);
}

void StopPadNavigation(QTimer& timer) {
    timer.stop();
    StopPadInput();
    // The focus connection lasts as long as the timer object, so clearing the flag is what keeps
    // later focus changes from drawing the frame.
    mark_on = false;
    seen_dialogs.clear();
}

void OnPadTick() {
    // Taken before any window is looked up, so a command that comes while no window is active is
    // dropped, not kept for later.
    const std::optional<PadCommand> command = NextPadCommand();
    if (!command) {
        return;
    }
    QWidget* window = QApplication::activeWindow();
    if (window == nullptr) {
        return;
    }
    // An open list or menu comes before the window beneath it. It gets Up, Down, Confirm and Back
    // as keys; the other commands are swallowed.
    if (QWidget* popup = QApplication::activePopupWidget()) {
        QWidget* target = popup->focusWidget() ? popup->focusWidget() : popup;
        if (const int key = PlainKey(*command, true)) {
            PostKey(target, key);
        }
        return;
    }
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    auto* dialog = qobject_cast<QDialog*>(window);
    if (dialog == nullptr) {
        // Back is left out here, so it sends no Escape to a window that is not a dialog.
        if (const int key = PlainKey(*command, false)) {
            PostKey(focus, key);
        }
        return;
    }
    if (!mark_on) {
        mark_on = true;
        // Placed by hand, because the control may have had focus before the flag was set and no
        // focus signal would follow.
        PlaceFocusMark(focus);
    }
    std::erase_if(seen_dialogs, [](const QPointer<QDialog>& seen) { return seen.isNull(); });
    const bool seen = std::any_of(seen_dialogs.begin(), seen_dialogs.end(),
                                  [dialog](const QPointer<QDialog>& d) { return d == dialog; });
    if (!seen) {
        // Recorded for each kind of command: after a first Confirm, the next Down moves on from
        // the current control instead of starting at the first.
        seen_dialogs.emplace_back(dialog);
        const bool direction = *command == PadCommand::Up || *command == PadCommand::Down ||
                               *command == PadCommand::Left || *command == PadCommand::Right;
        if (direction) {
            // The first direction focuses the first control rather than leaving Qt's choice.
            MoveFocus(dialog, FocusDirection::Forward);
            return;
        }
    }
    InDialog(focus, window, *command);
}

// Qt owns and frees posted events, and discards them if the widget is destroyed before delivery.
void PostKey(QWidget* widget, int key) {
    QCoreApplication::postEvent(widget,
                                new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString()));
    QCoreApplication::postEvent(widget,
                                new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString()));
}

// Walks the window's focus chain to the next control that can take Tab focus. Hidden and disabled
// widgets, tab bars, scroll areas and widgets that pass focus to a proxy are skipped. When nothing
// else fits, focus stays where it was.
void MoveFocus(QWidget* start, FocusDirection direction) {
    QWidget* window = start->window();
    QWidget* candidate = start;
    for (int i = 0; i < FocusChainLimit; ++i) {
        candidate = direction == FocusDirection::Forward ? candidate->nextInFocusChain()
                                                         : candidate->previousInFocusChain();
        if (candidate == nullptr || candidate == start) {
            return;
        }
        const bool fits =
            candidate->window() == window && candidate->isVisible() && candidate->isEnabled() &&
            (candidate->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
            candidate->focusProxy() == nullptr && qobject_cast<QTabBar*>(candidate) == nullptr &&
            qobject_cast<QScrollArea*>(candidate) == nullptr;
        if (!fits) {
            continue;
        }
        // Every enclosing scroll area is scrolled, nested ones included, and before setFocus: the
        // focus signal places the frame, which must measure the control's final position.
        for (QWidget* up = candidate->parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                area->ensureWidgetVisible(candidate, 50, 50);
            }
        }
        candidate->setFocus(direction == FocusDirection::Forward ? Qt::TabFocusReason
                                                                 : Qt::BacktabFocusReason);
        return;
    }
}

void PlaceFocusMark(QWidget* widget) {
    QWidget* top = widget->window();
    if (qobject_cast<QDialog*>(top) == nullptr) {
        if (mark) {
            mark->hide();
        }
        return;
    }
    // One frame serves all dialogs. It can only be drawn inside its parent, so it is made anew
    // when the focus is in another dialog; deleting a null pointer does nothing.
    if (!mark || mark->parentWidget() != top) {
        delete mark.data();
        mark = new FocusMark(top);
    }
    // Measured in the dialog's coordinates with 3 pixels around: a 100 by 20 control at (40, 60)
    // gets a 106 by 26 frame at (37, 57).
    const QPoint origin = widget->mapTo(top, QPoint(0, 0));
    mark->setGeometry(origin.x() - MarkMargin, origin.y() - MarkMargin,
                      widget->width() + 2 * MarkMargin, widget->height() + 2 * MarkMargin);
    // Widgets created after the frame would otherwise cover it.
    mark->raise();
    mark->show();
    mark->update();
}

void ActivateItemLater(QAbstractItemView* view, const QModelIndex& index) {
    QPointer<QAbstractItemView> guarded{view};
    // A plain index goes stale when the model changes before the timer fires; this one follows its
    // row and turns invalid if the row is removed.
    const QPersistentModelIndex kept{index};
    QTimer::singleShot(0, view, [guarded, kept] {
        if (guarded && kept.isValid()) {
            // Sends the view's own double-click signal, so Confirm runs whatever is connected to a
            // mouse double-click.
            emit guarded->doubleClicked(kept);
        }
    });
}

// The click runs from the event loop, so a slot that opens a modal dialog does not hold up
// OnPadTick, and the pad goes on working in that dialog.
void ClickLater(QAbstractButton* button) {
    QPointer<QAbstractButton> guarded{button};
    QTimer::singleShot(0, button, [guarded] {
        if (guarded) {
            guarded->click();
        }
    });
}

} // namespace Orvane::Launcher
