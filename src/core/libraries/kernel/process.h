// Process calls of the kernel library.
#pragma once

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

// The game's own end: a normal exit with its status. Quick-exit hooks (the emulator's emergency
// shutdown: log flush, play time) run; static destructors do not, as game threads still run.
[[noreturn]] void _exit(int status);

void RegisterProcess(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
