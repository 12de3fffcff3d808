// The press-to-bind dialog: asks for a key, mouse input, pad button or a combination of them and
// answers with its names in the words of the input files, or nothing after five seconds.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <QtWidgets/QDialog>

class QLabel;
class QTimer;
class QKeyEvent;

namespace Orvane::Launcher {

enum CaptureKind : int { CaptureKeys = 0, CapturePad = 1 };

class Capture : public QDialog {
public:
    Capture(QWidget* parent, const QString& label, int kind, bool combination, bool paddle_mode);
    ~Capture() override;

    // The captured names joined by ", "; empty for nothing.
    const std::string& Result() const {
        return captured;
    }

    void UpdatePrompt();
    void Finish(const std::string& name);
    void Press(const std::string& name);
    void Release(const std::string& name);
    void CountdownTick();
    void PollPads();
    int SecondsLeft() const {
        return seconds_left;
    }
    QString PromptText() const;

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::string captured;
    QString label;
    int kind;
    bool combination;
    bool paddle_mode;
    QLabel* prompt = nullptr;
    QTimer* countdown = nullptr;
    QTimer* poll = nullptr;
    int seconds_left = 5;
    bool finished = false;
    bool pads_open = false;
    std::set<std::string> ignored;
    std::vector<std::string> pressed;
    std::set<std::string> held;
};

// Runs a combination capture of `kind` and returns what it caught.
std::string CaptureCombination(QWidget* parent, const QString& label, int kind);

// The input-file name of a key event; empty for a key without one.
std::string KeyNameOf(const QKeyEvent& event);

// Test seam: how long one second of the countdown lasts, in milliseconds; 0 restores 1000.
void SetCaptureSecondMs(int milliseconds);

} // namespace Orvane::Launcher
