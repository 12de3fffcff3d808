/*
 * Gives the program a pointer to one constant table of the launcher's three entry points.
 */
#include "launcher/qt/launcher.h"

extern "C" const Orvane::Launcher::Entries* OrvaneLauncherEntries() {
    static constexpr Orvane::Launcher::Entries entries{
        &Orvane::Launcher::Run,
        &Orvane::Launcher::AskGameFolderDialog,
        &Orvane::Launcher::SetCommandLineGame,
    };
    return &entries;
}
