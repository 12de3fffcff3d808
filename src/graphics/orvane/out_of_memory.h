// The notice of a process that stops after the system ran out of virtual memory.
#pragma once

namespace Orvane::OutOfMemory {

// The fatal stop's out-of-memory report: when the foundation saw the system run out of virtual
// memory, says so in the log and in a message box; else nothing. The program installs it.
void TellIfSeen();

} // namespace Orvane::OutOfMemory

namespace Orvane::OutOfMemoryDetail {
// Seams for tests: what the foundation answers and where the notice is shown. Empty: the real
// ones.
struct Seams {
    bool (*seen)() = nullptr;
    void (*show)(const char* title, const char* text) = nullptr;
};
void SetSeams(const Seams& seams);
} // namespace Orvane::OutOfMemoryDetail
