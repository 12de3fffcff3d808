// The guest thread control block, the thread's TLS behind it, and the hooks through which the
// linker hands out TLS blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Libraries::Fiber {
struct FiberContext;
}

namespace Libraries::Kernel {

struct Pthread;

// The guest thread control block; the thread's static TLS block lies right below it and guest
// code reaches it through the GS base.
struct Tcb {
    Tcb* tcb_self = nullptr;
    std::uint64_t* tcb_dtv = nullptr;
    Pthread* tcb_thread = nullptr;
    std::uint64_t tcb_reserved[2] = {};
    std::uint64_t tcb_guard = 0;
    // The fibers the thread runs; null outside fibers.
    Fiber::FiberContext* tcb_fiber = nullptr;
};
static_assert(offsetof(Tcb, tcb_dtv) == 8 && offsetof(Tcb, tcb_thread) == 16 &&
              offsetof(Tcb, tcb_guard) == 40 && offsetof(Tcb, tcb_fiber) == 48);

// Where thread TLS blocks come from: the linker installs its own at start-up. Without one,
// blocks come from the host heap and no module has TLS.
struct ThreadTlsLayout {
    std::uint64_t static_tls_size = 0;
    std::uint64_t max_module_index = 0;
    std::uint64_t generation = 0;
    // The first loaded module's TLS; no image when it has none.
    const void* main_image = nullptr;
    std::uint64_t main_image_size = 0;
    std::uint64_t main_offset = 0; // distance of its block below the TCB
    std::uint64_t main_module_index = 0;
};
struct ThreadTlsHooks {
    // AllocateThreadTls: a block of the static TLS size followed by room for the TCB, or null.
    // `initial` is true when the creating thread is not a guest thread.
    void* (*allocate_thread_tls)(bool initial) = nullptr;
    // FreeThreadTls: a static block or a dynamically allocated module block.
    void (*free_thread_tls)(void* block) = nullptr;
    // GetTlsAddress: the calling thread's address of `offset` in the module's block.
    void* (*get_tls_address)(std::uint64_t module_index, std::uint64_t offset) = nullptr;
    ThreadTlsLayout (*layout)() = nullptr;
};
// Before the first thread is created.
void SetThreadTlsHooks(const ThreadTlsHooks& hooks);

// The stack-protector value every TCB carries: one random value per run.
std::uint64_t GetStackGuard();

// What a TCB's block was made under: a block of another static size, or from another
// allocator, cannot serve a new thread.
struct TcbOrigin {
    std::uint64_t static_tls_size = 0;
    void (*free_thread_tls)(void* block) = nullptr;
};

// `origin`, when given, receives what the block was made under.
Tcb* TcbCtor(Pthread* thread, bool initial, TcbOrigin* origin = nullptr);
void TcbDtor(Tcb* tcb);
// Makes a TCB kept from an ended thread what TcbCtor would give `thread`: the module blocks it
// made on demand are freed, the static block is cleared and the main module's image copied in
// again. False, with nothing changed, when the block does not fit today's layout.
bool TcbReuse(Tcb* tcb, const TcbOrigin& origin, Pthread* thread);

struct TlsIndex {
    std::uint64_t module_index;
    std::uint64_t offset;
};
void* TlsGetAddr(TlsIndex* index);

} // namespace Libraries::Kernel
