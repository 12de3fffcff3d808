#include <cstdlib>

#include "Orvane/emulator.h"
#include "common/crash_hooks.h"
#include "sdl_window/sdl_window.h"

namespace Core {
namespace {

void EmulatorEmergencyShutdown() {
    Emulator::GetInstance().EmergencyShutdown();
}

} // namespace

Emulator& Emulator::GetInstance() {
    static Emulator instance;
    return instance;
}

Emulator::Emulator() {
    std::at_quick_exit(&EmulatorEmergencyShutdown);
    Common::SetEmergencyShutdownHook(&EmulatorEmergencyShutdown);
}

Emulator::~Emulator() {
    Common::SetEmergencyShutdownHook(nullptr);
}

void Emulator::EmergencyShutdown() {
    Common::RunEmergencyShutdown([] {
        // The log is flushed before this runs. The save-data backup thread, the play-time
        // thread with the running game's play time, and the pads' light bars are wound down
        // here, in that order, once the emulator owns them.
    });
}

} // namespace Core
