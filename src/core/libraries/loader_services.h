// The kernel's side of the loader's runtime: thread records take their TLS areas from the
// linker's TLS registry, and the kernel exports that read or set the loader's state.
#pragma once

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries {

// Once, before the first guest thread: points the kernel's TCBs at Core::TlsArea, lets the
// linker size memory by the kernel's console-model answer, hands it the C library internals to
// register when the game starts, and registers
// `_sceKernelRtldSetApplicationHeapAPI`, `getargc` and `getargv`.
void InstallLoaderServices(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries
