// Guest thread-local storage: the module TLS registry of the linker, the per-thread TLS areas the
// TCBs sit on, dynamic module blocks behind `__tls_get_addr`, and the game's heap function table.
//
// Layout (x86-64 variant II): a thread's area is [static block][TCB room]; the first module with
// TLS (the executable) lies at a fixed distance below the TCB, every later module gets its block
// from GetTlsAddress on first use. The thread pointer is the calling thread's Core::GetTcbBase().
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Core {

// Room reserved after the TCB's own fields: console C libraries keep their thread data there
// (lock owner at +0x38, errno at +0x3C).
constexpr std::uint64_t TcbAreaSize = 0x100;

// Largest thread-local block of one module, and its largest alignment. Every guest thread gets
// a copy of the first module's block: anything beyond is a broken or hostile file.
constexpr std::uint64_t MaxTlsBlockSize = 0x1000000; // 16 MiB
constexpr std::uint64_t MaxTlsAlign = 0x4000;        // one guest page

// The TLS of one module. The linker fills the image fields from the module's TLS program header;
// TlsArea::RegisterModule fills `index` and `offset`.
struct TlsModuleInfo {
    std::uint32_t index = 0;        // 1 upwards; 0 while the module has no TLS
    std::uint64_t image_addr = 0;   // initial image (loaded address)
    std::uint64_t image_size = 0;   // bytes copied from the image; the rest of the block is zero
    std::uint64_t aligned_size = 0; // the block's size: memory size rounded up to `align`
    std::uint64_t align = 1;
    std::uint64_t offset = 0; // distance of the static block below the TCB; 0: no static block
};

// The alignment a block really needs: the header's alignment, but never more than the image
// address itself has (converted modules carry an alignment their own address does not keep).
std::uint64_t EffectiveTlsAlign(std::uint64_t p_align, std::uint64_t p_vaddr);

// The values of a TLS program header at `image_addr` (load base + p_vaddr).
TlsModuleInfo MakeTlsModuleInfo(std::uint64_t image_addr, std::uint64_t p_vaddr,
                                std::uint64_t p_filesz, std::uint64_t p_memsz,
                                std::uint64_t p_align);

// What thread set-up reads from the linker.
struct TlsValues {
    std::uint64_t static_tls_size = 0;
    std::uint64_t max_module_index = 0;
    std::uint64_t generation = 0;
    // The first loaded module with TLS; image_addr 0 when there is none.
    std::uint64_t main_image_addr = 0;
    std::uint64_t main_image_size = 0;
    std::uint64_t main_offset = 0;
    std::uint64_t main_index = 0;
};

// The game's heap function table (`_sceKernelRtldSetApplicationHeapAPI`): guest functions, the
// host's calling convention. Only the first two slots are used.
struct GuestHeapApi {
    void* (*malloc)(std::uint64_t size);
    void (*free)(void* ptr);
};

class TlsArea {
public:
    // The process-wide registry the linker and the kernel's thread records share.
    static TlsArea& Instance();

    TlsArea() = default;
    TlsArea(const TlsArea&) = delete;
    TlsArea& operator=(const TlsArea&) = delete;

    // Gives a module with TLS (aligned_size != 0) its index; the first one also gets its static
    // place below the TCB. Must happen before the first thread area for that place to count;
    // later first modules get no static block (logged). Returns the index, 0 for no TLS and for
    // a block above MaxTlsBlockSize or aligned above MaxTlsAlign (logged).
    std::uint32_t RegisterModule(TlsModuleInfo& tls);

    TlsValues Values() const;

    // A zeroed area: the static block followed by the TCB room, or null. `initial` is true when
    // the creating thread is not a guest thread: only guest threads may run the game's heap.
    void* AllocateThreadTls(bool initial);
    // A thread area or a dynamic module block; anything else is refused with a log line.
    void FreeThreadTls(void* block);
    // The calling thread's address of `offset` in module `index`'s block, which is made from the
    // module's image on first use. Null (logged) for an unknown index or a thread without TCB.
    void* GetTlsAddress(std::uint64_t index, std::uint64_t offset);

    // Replaces the table (null: back to the host heap).
    void SetHeapApi(const GuestHeapApi* api);
    const GuestHeapApi* GetHeapApi() const;

private:
    struct Allocation {
        void* raw;
        bool guest;
    };
    void* AllocateBlock(std::uint64_t size, std::uint64_t align, bool use_guest);

    mutable std::mutex mutex;
    std::vector<TlsModuleInfo> modules; // by index - 1
    std::uint64_t static_tls_size = 0;
    std::uint64_t generation = 0;
    bool area_handed_out = false;
    const GuestHeapApi* heap_api = nullptr;
    std::unordered_map<void*, Allocation> blocks;
};

} // namespace Core
