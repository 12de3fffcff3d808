#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"

namespace Libraries::Kernel {

namespace TcbDetail {

// Without the linker: host blocks with nothing in front of the TCB.
void* HostAllocateTls(bool) {
    return std::calloc(1, sizeof(Tcb));
}
void HostFreeTls(void* block) {
    std::free(block);
}
void* HostTlsAddress(std::uint64_t, std::uint64_t) {
    return nullptr;
}
ThreadTlsLayout HostLayout() {
    return {};
}

ThreadTlsHooks g_tls_hooks{&HostAllocateTls, &HostFreeTls, &HostTlsAddress, &HostLayout};
// Every TCB is made and taken down under this one lock.
std::mutex g_tcb_mutex;

} // namespace TcbDetail

void SetThreadTlsHooks(const ThreadTlsHooks& hooks) {
    std::scoped_lock lk{TcbDetail::g_tcb_mutex};
    TcbDetail::g_tls_hooks = hooks;
}

std::uint64_t GetStackGuard() {
    // A guard known in advance protects nothing; it only has to stay the same for the run.
    static const std::uint64_t guard = [] {
        std::random_device device;
        std::uint64_t value = 0;
        while (value == 0) {
            value = (static_cast<std::uint64_t>(device()) << 32) | device();
        }
        return value;
    }();
    return guard;
}

namespace TcbDetail {

// Lays a TCB over the block behind its static TLS block, with `dtv` (zeroed, sized for the
// layout) as its vector and the main module's image in place.
Tcb* FillTcb(std::uint8_t* block, std::uint64_t* dtv, const ThreadTlsLayout& layout,
             Pthread* thread) {
    std::memset(block, 0, layout.static_tls_size);
    auto* const tcb = reinterpret_cast<Tcb*>(block + layout.static_tls_size);
    *tcb = Tcb{};
    tcb->tcb_self = tcb;
    tcb->tcb_dtv = dtv;
    tcb->tcb_thread = thread;
    tcb->tcb_guard = GetStackGuard();
    dtv[0] = layout.generation;
    dtv[1] = layout.max_module_index;

    if (layout.main_image != nullptr) {
        ASSERT(layout.main_module_index <= layout.max_module_index);
        auto* const dest = reinterpret_cast<std::uint8_t*>(tcb) - layout.main_offset;
        std::memcpy(dest, layout.main_image, layout.main_image_size);
        dtv[layout.main_module_index + 1] = reinterpret_cast<std::uint64_t>(dest);
    }
    return tcb;
}

// Frees the module blocks a thread made on demand (those outside its static block) and answers
// the vector's module count.
std::uint64_t FreeModuleBlocks(Tcb* tcb, const ThreadTlsHooks& hooks,
                               const ThreadTlsLayout& layout) {
    std::uint64_t* const dtv = tcb->tcb_dtv;
    const std::uint64_t count = dtv[1];
    ASSERT_MSG(count <= layout.max_module_index, "Out of bounds DTV access");

    const auto static_start = reinterpret_cast<std::uint64_t>(tcb) - layout.static_tls_size;
    const auto static_end = reinterpret_cast<std::uint64_t>(tcb);
    // Module i sits in entry i + 1, so the last module's block is entry count + 1.
    for (std::uint64_t i = 2; i <= count + 1; ++i) {
        const std::uint64_t block = dtv[i];
        if (block != 0 && (block < static_start || block >= static_end)) {
            hooks.free_thread_tls(reinterpret_cast<void*>(block));
        }
    }
    return count;
}

} // namespace TcbDetail

Tcb* TcbCtor(Pthread* thread, bool initial, TcbOrigin* origin) {
    std::scoped_lock lk{TcbDetail::g_tcb_mutex};
    const ThreadTlsHooks& hooks = TcbDetail::g_tls_hooks;
    const ThreadTlsLayout layout = hooks.layout();

    auto* const block = static_cast<std::uint8_t*>(hooks.allocate_thread_tls(initial));
    ASSERT_MSG(block != nullptr, "Unable to allocate guest TCB");

    auto* const dtv = new std::uint64_t[layout.max_module_index + 2]{};
    if (origin != nullptr) {
        *origin = TcbOrigin{layout.static_tls_size, hooks.free_thread_tls};
    }
    return TcbDetail::FillTcb(block, dtv, layout, thread);
}

bool TcbReuse(Tcb* tcb, const TcbOrigin& origin, Pthread* thread) {
    std::scoped_lock lk{TcbDetail::g_tcb_mutex};
    const ThreadTlsHooks& hooks = TcbDetail::g_tls_hooks;
    const ThreadTlsLayout layout = hooks.layout();
    if (origin.static_tls_size != layout.static_tls_size ||
        origin.free_thread_tls != hooks.free_thread_tls) {
        return false;
    }
    std::uint64_t* dtv = tcb->tcb_dtv;
    const std::uint64_t count = TcbDetail::FreeModuleBlocks(tcb, hooks, layout);
    if (count == layout.max_module_index) {
        std::fill_n(dtv, count + 2, std::uint64_t{0});
    } else {
        delete[] dtv;
        dtv = new std::uint64_t[layout.max_module_index + 2]{};
    }
    auto* const block = reinterpret_cast<std::uint8_t*>(tcb) - layout.static_tls_size;
    TcbDetail::FillTcb(block, dtv, layout, thread);
    return true;
}

void TcbDtor(Tcb* tcb) {
    std::scoped_lock lk{TcbDetail::g_tcb_mutex};
    const ThreadTlsHooks& hooks = TcbDetail::g_tls_hooks;
    const ThreadTlsLayout layout = hooks.layout();

    TcbDetail::FreeModuleBlocks(tcb, hooks, layout);
    delete[] tcb->tcb_dtv;
    hooks.free_thread_tls(reinterpret_cast<std::uint8_t*>(tcb) - layout.static_tls_size);
}

void* TlsGetAddr(TlsIndex* index) {
    return TcbDetail::g_tls_hooks.get_tls_address(index->module_index, index->offset);
}

void RegisterTls(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("vNe1w4diLCs", TlsGetAddr);
}

} // namespace Libraries::Kernel
