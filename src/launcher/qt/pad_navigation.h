// Game-controller navigation of the launcher's windows: every 16 ms one pad command becomes
// what a keyboard user would do (keys, focus moves, clicks, tab switches), and in dialogs a
// blue frame marks the focus once the controller was used there.
#pragma once

#include <memory>

#include <QtCore/QTimer>
#include <QtWidgets/QWidget>

class QAbstractButton;
class QAbstractItemView;
class QModelIndex;

namespace Orvane::Launcher {

// Starts the pad input and the navigation timer, kept in `timer`.
void StartPadNavigation(std::unique_ptr<QTimer>& timer);
// Stops both and forgets the dialogs seen; the caller then drops the timer.
void StopPadNavigation(QTimer& timer);
// One step: at most one pad command acted on.
void OnPadTick();

void PostKey(QWidget* widget, int key);
enum class FocusDirection { Forward, Backward };
void MoveFocus(QWidget* start, FocusDirection direction);
void PlaceFocusMark(QWidget* widget);
void ActivateItemLater(QAbstractItemView* view, const QModelIndex& index);
void ClickLater(QAbstractButton* button);

// The frame around the focused control of a dialog.
class FocusMark : public QWidget {
public:
    explicit FocusMark(QWidget* parent);
    ~FocusMark() override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The live mark, or null (tests).
FocusMark* CurrentFocusMark();

} // namespace Orvane::Launcher
