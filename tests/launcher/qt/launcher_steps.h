// Driving the launcher window from timers while it runs, for the update offer's tests.
#pragma once

#include <functional>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include "launcher/qt/launcher.h"
#include "launcher/qt/window.h"

namespace LauncherTest {

// Runs the launcher with `services` and `step` called every 20 ms with the window and the modal
// widget of the moment (null for none), until it closes the window; Run's answer.
inline bool RunSteps(Orvane::Launcher::Services services,
                     std::function<void(Orvane::Launcher::Window&, QWidget*)> step) {
    services.shown = [step](Orvane::Launcher::Window& window) {
        auto* timer = new QTimer(&window);
        QObject::connect(timer, &QTimer::timeout, &window,
                         [&window, step] { step(window, QApplication::activeModalWidget()); });
        timer->start(20);
    };
    return Orvane::Launcher::Run(services);
}

// The push button of `dialog` labelled `text`, or null.
inline QPushButton* Button(QWidget* dialog, const char* text) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == QString::fromUtf8(text)) {
            return button;
        }
    }
    return nullptr;
}

} // namespace LauncherTest
