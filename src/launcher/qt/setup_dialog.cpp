#include <SDL.h>

#include <QtWidgets/QDialog>

#include "launcher/qt/window.h"

namespace Orvane::Launcher {

// The frame the Setup dialog's tabs go into; until they exist it has nothing to save, so it
// never asks for a fresh start.
bool RunSetupDialog(QWidget* parent, const Art*) {
    const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    bool relaunch = false;
    {
        QDialog dialog(parent);
        dialog.setFixedSize(602, 461);
        dialog.setWindowTitle(QStringLiteral("Quillon"));
        dialog.exec();
    }
    if (video) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    return relaunch;
}

} // namespace Orvane::Launcher
