/*
 * Lays out the guest stack and argument block of the game's main thread, starts that thread
 * through a replaceable starter and jumps from it into the executable for good. StartGameMain
 * works on the caller's thread and passes the addresses on in a heap-allocated GameMainStart;
 * RunGameMain takes them over on the new thread, runs the hook and then the preload, and leaves
 * the host stack. Starter, hook and preload must be set before StartGameMain to be sure to count.
 * The default starter gives the body a TCB built here.
 */
#include "core/entry.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/libraries/kernel/threads/tcb.h"
#include "core/memory.h"
#include "core/thread.h"
#include "core/tls.h"
#include "core/tls_area.h"

// Leaves the host stack for good: RSP = RDI = the argument block, RSI = the exit function,
// RBP = 0, then a jump (no return address) to the entry.
extern "C" [[noreturn]] void OrvaneEnterGuestEntry(std::uint64_t block, std::uint64_t entry,
                                                   std::uint64_t exit_function);
// RSI brings the entry address and must also carry the exit function out, so the address moves to
// RAX before RSI is overwritten.
asm(R"(
    .text
    .globl OrvaneEnterGuestEntry
    .type OrvaneEnterGuestEntry, @function
OrvaneEnterGuestEntry:
    mov %rdi, %rsp
    mov %rsi, %rax
    mov %rdx, %rsi
    xor %ebp, %ebp
    jmp *%rax
    .size OrvaneEnterGuestEntry, .-OrvaneEnterGuestEntry
)");

namespace Core {

namespace EntryDetail {

// Every TCB this module makes carries the same guard; the value only has to stay put.
constexpr std::uint64_t StartStackGuard = 0x5a17c0de0badf00dULL;

// Guards the parameters, the starter and the hook; the preload pointer is atomic instead. Starter
// and hook are copied out and called unlocked, so they may use the setters and getters here
// without deadlock.
std::mutex g_mutex;
EntryParams g_params;
GuestThreadStarter g_starter;
std::function<void()> g_before_entry;
std::atomic<std::int32_t (*)()> g_libkernel_preload{nullptr};

struct StartContext {
    HostThread thread;
    std::string name;
    GuestThreadBody body;
    void* arg;
};

struct GameMainStart {
    std::uint64_t block;
    std::uint64_t entry;
};

// Programs hand this to atexit; nothing is left to clean up by then.
void GuestExitFunction() {
    LOG_INFO(Core, "Game exit function called");
}

// The TCB sits directly above the static TLS area in one allocation, so module data is addressed
// downwards from it. Null when that allocation fails.
Libraries::Kernel::Tcb* MakeStartTcb() {
    TlsArea& area = TlsArea::Instance();
    const TlsValues values = area.Values();
    auto* const block = static_cast<std::uint8_t*>(area.AllocateThreadTls(true));
    if (block == nullptr) {
        return nullptr;
    }
    // Two header words, then module i at index i + 1. With a highest module index of 3 that is
    // five words, and module 3 uses dtv[4]. Zeroed entries mean no block yet.
    auto* const dtv = new std::uint64_t[values.max_module_index + 2]{};
    dtv[0] = values.generation;
    dtv[1] = values.max_module_index;
    auto* const tcb = reinterpret_cast<Libraries::Kernel::Tcb*>(block + values.static_tls_size);
    tcb->tcb_self = tcb;
    tcb->tcb_dtv = dtv;
    tcb->tcb_guard = StartStackGuard;
    if (values.main_image_addr != 0) {
        auto* const dest = reinterpret_cast<std::uint8_t*>(tcb) - values.main_offset;
        std::memcpy(dest, reinterpret_cast<const void*>(values.main_image_addr),
                    values.main_image_size);
        dtv[values.main_index + 1] = reinterpret_cast<std::uint64_t>(dest);
    }
    return tcb;
}

void FreeStartTcb(Libraries::Kernel::Tcb* tcb) {
    TlsArea& area = TlsArea::Instance();
    const TlsValues values = area.Values();
    std::uint64_t* const dtv = tcb->tcb_dtv;
    const auto static_start = reinterpret_cast<std::uint64_t>(tcb) - values.static_tls_size;
    const auto static_end = reinterpret_cast<std::uint64_t>(tcb);
    for (std::uint64_t i = 2; i <= dtv[1] + 1; ++i) {
        // Entries inside the static area, such as the main image's, are part of the block freed at
        // the end; freeing them here would free them twice or at a wrong address. Only blocks
        // outside it were allocated separately.
        if (dtv[i] != 0 && (dtv[i] < static_start || dtv[i] >= static_end)) {
            area.FreeThreadTls(reinterpret_cast<void*>(dtv[i]));
        }
    }
    delete[] dtv;
    area.FreeThreadTls(reinterpret_cast<void*>(static_start));
}

void* RunStartedThread(void* arg) {
    auto* const context = static_cast<StartContext*>(arg);
    context->thread.Initialize();
    Common::SetCurrentThreadName(context->name.c_str());
    Libraries::Kernel::Tcb* const tcb = MakeStartTcb();
    if (tcb == nullptr) {
        LOG_CRITICAL(Core, "Unable to allocate a TCB for {}", context->name);
    } else {
        SetTcbBase(tcb);
        context->body(context->arg);
        // The thread must stop pointing at the TCB before its memory goes.
        SetTcbBase(nullptr);
        FreeStartTcb(tcb);
    }
    // The handle is copied out because the context holding it is deleted before the exit call.
    HostThread thread = context->thread;
    delete context;
    thread.Exit();
    return nullptr;
}

void RunGameMain(void* arg) {
    // Copied and freed at once, since the jump at the end never comes back to do it.
    const GameMainStart start = *static_cast<GameMainStart*>(arg);
    delete static_cast<GameMainStart*>(arg);
    std::function<void()> before_entry;
    {
        std::scoped_lock lk{g_mutex};
        before_entry = g_before_entry;
    }
    if (before_entry) {
        before_entry();
    }
    if (const auto preload = g_libkernel_preload.load()) {
        preload();
    }
    LOG_INFO(Core, "Entering the game at {:#x}", start.entry);
    OrvaneEnterGuestEntry(start.block, start.entry,
                          reinterpret_cast<std::uint64_t>(&GuestExitFunction));
}

} // namespace EntryDetail

using namespace EntryDetail;

std::int32_t GetEntryArgc() {
    std::scoped_lock lk{g_mutex};
    return g_params.argc;
}

char** GetEntryArgv() {
    std::scoped_lock lk{g_mutex};
    // Points into g_params itself, not at a copy, so a later start changes what the holder sees.
    return const_cast<char**>(g_params.argv);
}

void SetGuestThreadStarter(GuestThreadStarter starter) {
    std::scoped_lock lk{g_mutex};
    g_starter = std::move(starter);
}

int DefaultGuestThreadStarter(const char* name, GuestThreadBody body, void* arg) {
    auto* const context = new StartContext{HostThread{}, name, body, arg};
    // Once the thread runs, RunStartedThread owns the context and deletes it; after a failed
    // creation it is still ours.
    const int error = context->thread.Create(&RunStartedThread, context);
    if (error != 0) {
        LOG_ERROR(Core, "Unable to start thread {}: error {}", name, error);
        delete context;
    }
    return error;
}

void SetBeforeEntryHook(std::function<void()> hook) {
    std::scoped_lock lk{g_mutex};
    g_before_entry = std::move(hook);
}

void SetLibkernelPreload(std::int32_t (*preload)()) {
    g_libkernel_preload = preload;
}

int StartGameMain(std::uint64_t entry_addr, std::span<const std::string> args) {
    if (args.size() > static_cast<std::size_t>(MaxEntryArgs)) {
        LOG_WARNING(Core, "Passing {} of {} arguments to the game", MaxEntryArgs, args.size());
        args = args.first(MaxEntryArgs);
    }

    std::uint64_t string_bytes = 0;
    for (const std::string& arg : args) {
        // The extra byte is the terminator, which is copied too. The limit below is 0x40000 bytes,
        // and a total of exactly that still passes.
        string_bytes += arg.size() + 1;
    }
    // The game needs the stack more than it needs a huge argument.
    if (string_bytes > GameMainStackSize / 4) {
        LOG_ERROR(Core, "Arguments of {} bytes do not fit Game:Main's stack", string_bytes);
        return -1;
    }

    MemoryManager& memory = MemoryManager::Instance();
    VAddr mapping = 0;
    const std::int32_t result =
        memory.MapMemory(&mapping, {.size = GameMainStackSize + GameMainGuardSize,
                                    .prot = MemoryProt::CpuReadWrite,
                                    .type = VirtualAreaType::Stack});
    if (result != VmmStatus::Ok || mapping == 0) {
        LOG_CRITICAL(Core, "Unable to map the stack of Game:Main: {:#x}",
                     static_cast<std::uint32_t>(result));
        return -1;
    }
    // The stack grows down, so the guard is the lowest part of the mapping. Failing to protect it
    // is only logged, and the start goes on.
    if (memory.Protect(mapping, GameMainGuardSize, MemoryProt::NoAccess) != VmmStatus::Ok) {
        LOG_WARNING(Core, "Unable to protect the guard of Game:Main's stack");
    }
    const VAddr stack_low = mapping + GameMainGuardSize;
    VAddr top = stack_low + GameMainStackSize;

    // The strings at the very top, then the block below them.
    EntryParams params;
    params.argc = static_cast<std::int32_t>(args.size());
    params.entry_addr = entry_addr;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Strings are stacked downwards: "ab" then "c" take the top 3 bytes and the 2 below them.
        top -= args[i].size() + 1;
        std::memcpy(reinterpret_cast<void*>(top), args[i].c_str(), args[i].size() + 1);
        params.argv[i] = reinterpret_cast<const char*>(top);
    }
    // argc, argv[argc], argv's null, the environment's null, the auxiliary vector's (0, 0).
    const std::size_t words = 1 + args.size() + 1 + 1 + 2;
    // Rounding down and then taking 8 more gives 8 mod 16 and can't run into the strings. With one
    // argument and top at 0x1fd, six words need 48 bytes: 0x1cd, rounded to 0x1c0, then 0x1b8, so
    // the block ends at 0x1e8.
    VAddr block = (top - words * 8) & ~VAddr{15};
    block -= 8;
    auto* const out = reinterpret_cast<std::uint64_t*>(block);
    // The zeros already supply each terminator, so only argc and the argument pointers are written
    // afterwards.
    std::fill(out, out + words, 0);
    out[0] = args.size();
    for (std::size_t i = 0; i < args.size(); ++i) {
        out[1 + i] = reinterpret_cast<std::uint64_t>(params.argv[i]);
    }

    GuestThreadStarter starter;
    {
        std::scoped_lock lk{g_mutex};
        // Stored before the thread exists, so the game finds its arguments from its first
        // instruction.
        g_params = params;
        starter = g_starter;
    }
    auto* const start = new GameMainStart{block, entry_addr};
    const int error = starter ? starter("Game:Main", &RunGameMain, start)
                              : DefaultGuestThreadStarter("Game:Main", &RunGameMain, start);
    // RunGameMain frees the start record, so a starter may report an error only if the body will
    // not run; here both the record and the stack are released.
    if (error != 0) {
        LOG_CRITICAL(Core, "Unable to start Game:Main: error {}", error);
        delete start;
        memory.UnmapMemory(mapping, GameMainStackSize + GameMainGuardSize);
    }
    return error;
}

} // namespace Core
