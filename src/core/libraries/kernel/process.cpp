#include <cstdlib>

#include "common/logging/log.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/libs.h"

namespace Libraries::Kernel {

void _exit(int status) {
    LOG_INFO(Kernel, "Exiting with status code {}", status);
    std::quick_exit(status);
}

void RegisterProcess(Core::Loader::SymbolsResolver* sym) {
    LIB_FUNCTION(sym, "6Z83sYWFlA8", "libkernel", KernelLibraryVersion, KernelModuleName, _exit);
}

} // namespace Libraries::Kernel
