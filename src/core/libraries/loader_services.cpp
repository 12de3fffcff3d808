/*
 * Connects the kernel's thread records, the linker and the guest's entry arguments through plain
 * function pointers. InstallLoaderServices hands the small functions of LoaderServicesDetail to
 * the kernel, to Core and to the symbol registry, and they do their work later, when those callers
 * invoke them. The TLS and heap functions forward to the one Core::TlsArea instance.
 */
#include "core/libraries/loader_services.h"

#include "common/logging/log.h"
#include "core/entry.h"
#include "core/linker.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/kernel/threads/tcb.h"
#include "core/libraries/libc_internal/libc_internal.h"
#include "core/libraries/libs.h"
#include "core/tls_area.h"

namespace Libraries {

namespace LoaderServicesDetail {

void* AllocateThreadTls(bool initial) {
    return Core::TlsArea::Instance().AllocateThreadTls(initial);
}
void FreeThreadTls(void* block) {
    Core::TlsArea::Instance().FreeThreadTls(block);
}
void* GetTlsAddress(std::uint64_t module_index, std::uint64_t offset) {
    return Core::TlsArea::Instance().GetTlsAddress(module_index, offset);
}
// Calls Values() once and copies from that answer, so size, module index and generation in the
// layout belong together.
Kernel::ThreadTlsLayout Layout() {
    const Core::TlsValues values = Core::TlsArea::Instance().Values();
    Kernel::ThreadTlsLayout layout;
    layout.static_tls_size = values.static_tls_size;
    layout.max_module_index = values.max_module_index;
    layout.generation = values.generation;
    layout.main_image = reinterpret_cast<const void*>(values.main_image_addr);
    layout.main_image_size = values.main_image_size;
    layout.main_offset = values.main_offset;
    layout.main_module_index = values.main_index;
    return layout;
}

void SetApplicationHeapApi(const Core::GuestHeapApi* heap_api) {
    LOG_INFO(Lib_Kernel, "Application heap functions at {}", static_cast<const void*>(heap_api));
    Core::TlsArea::Instance().SetHeapApi(heap_api);
}
bool IsEnhancedModel() {
    return Kernel::sceKernelIsNeoMode() != 0;
}
int GetArgc() {
    return Core::GetEntryArgc();
}
char** GetArgv() {
    return Core::GetEntryArgv();
}

} // namespace LoaderServicesDetail

void InstallLoaderServices(Core::Loader::SymbolsResolver* sym) {
    using namespace LoaderServicesDetail;
    // The hooks are given by position, so their order here must follow the members of
    // Kernel::ThreadTlsHooks.
    Kernel::SetThreadTlsHooks(
        Kernel::ThreadTlsHooks{&AllocateThreadTls, &FreeThreadTls, &GetTlsAddress, &Layout});
    Core::SetEnhancedModelQuery(&IsEnhancedModel);
    Core::Linker::SetLibcInternalRegistration(&LibcInternal::RegisterLib);
    // The two-argument form registers the three exports as version 1 in module libkernel.
    const LibExports add{sym, "libkernel"};
    add("p5EcQeEeJAE", SetApplicationHeapApi);
    add("iKJMWrAumPE", GetArgc);
    add("FJmglmTMdr4", GetArgv);
}

} // namespace Libraries
