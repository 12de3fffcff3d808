// The emulator object: owns the running game and the process's emergency shutdown.
#pragma once

namespace Core {

class Emulator {
public:
    // The process-wide instance, created on first use and destroyed at normal exit.
    static Emulator& GetInstance();

    Emulator();
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Winds the process down before it dies: flushes the log and stops the emulator's workers.
    // Does its work at most once per process, and returns at once when entered again on a thread
    // that is already inside it; the fatal stop and quick exit both come here.
    void EmergencyShutdown();
};

} // namespace Core
