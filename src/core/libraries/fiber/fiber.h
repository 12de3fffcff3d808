// The console's fiber library: user-level coroutines that guest threads run, switch between and
// return from, on stacks the game provides or on the thread's own stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Fiber {

inline constexpr std::size_t MaxFiberNameLength = 31;

#include "core/libraries/fiber/fiber_errors.inc"

constexpr std::uint32_t FiberSignature0 = 0xDEF1649C;
constexpr std::uint32_t FiberSignature1 = 0xB37592A0;
constexpr std::uint32_t FiberOptSignature = 0xBB40E64D;
constexpr std::uint64_t FiberStackGuard = 0x7149F2CA7149F2CA;
constexpr std::uint64_t FiberStackFill = 0xDEADBEEFDEADBEEF;
constexpr std::uint64_t FiberMinContextSize = 512;
// Builds from this SDK version on get the clean x87 and SSE control words at fiber start.
constexpr std::uint32_t FiberNewBuildVersion = 0x3500000;

enum FiberState : std::uint32_t {
    FiberStateRunning = 1,
    FiberStateIdle = 2,
    FiberStateTerminated = 3,
};

enum FiberFlags : std::uint32_t {
    FiberFlagContextSizeCheck = 0x10,
    FiberFlagSetFpuRegs = 0x100,
};

using OrbisFiberEntry = void (*)(std::uint64_t arg_on_initialize, std::uint64_t arg_on_run);

// A suspended context, kept on the stack of the code that saved it.
struct __attribute__((packed)) FiberAsmContext {
    std::uint64_t rax, rcx, rbx, rsp, rbp, r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint64_t rip;
    std::uint16_t fpucw;
    std::uint32_t mxcsr;
};
static_assert(sizeof(FiberAsmContext) == 118);

// The fiber record, in game memory.
struct Fiber {
    std::uint32_t magic_start;
    std::uint32_t state; // accessed atomically
    OrbisFiberEntry entry;
    std::uint64_t arg_on_initialize;
    void* addr_context;
    std::uint64_t size_context;
    char name[MaxFiberNameLength + 1];
    FiberAsmContext* context;
    std::uint32_t flags;
    void* context_start;
    void* context_end;
    std::uint32_t magic_end;
    std::uint64_t reserved;
};
static_assert(sizeof(Fiber) == 120 && offsetof(Fiber, name) == 40 &&
              offsetof(Fiber, context) == 72 && offsetof(Fiber, flags) == 80 &&
              offsetof(Fiber, context_start) == 88 && offsetof(Fiber, magic_end) == 104 &&
              offsetof(Fiber, reserved) == 112);

struct OrbisFiberOptParam {
    std::uint32_t magic;
};

struct OrbisFiberInfo {
    std::uint64_t size;
    OrbisFiberEntry entry;
    std::uint64_t arg_on_initialize;
    void* addr_context;
    std::uint64_t size_context;
    char name[MaxFiberNameLength + 1];
    std::int64_t size_context_margin;
    std::uint8_t pad[48];
};
static_assert(sizeof(OrbisFiberInfo) == 128 && offsetof(OrbisFiberInfo, size_context_margin) == 72);

// The thread fiber frame: lives on the stack of a thread inside sceFiberRun and is reached
// through the fiber field of the thread's TCB.
struct FiberContext {
    Fiber* current_fiber = nullptr;
    Fiber* prev_fiber = nullptr;
    std::uint64_t arg_on_run_to = 0;
    std::uint64_t return_arg = 0;
    bool entry_returned = false;
    FiberAsmContext asm_context{};
};

// Machine-level context routines. SaveContext answers 0 when it saves and 1 when the context is
// restored later; RestoreContext and SwitchToContext never return. SwitchToContext starts `entry`
// on `stack` (rounded down to 16 bytes), first writing idle to `state_to_idle` when it is given.
__attribute__((returns_twice)) int SaveContext(FiberAsmContext* context);
[[noreturn]] void RestoreContext(const FiberAsmContext* context);
[[noreturn]] void SwitchToContext(std::uint64_t stack, OrbisFiberEntry entry,
                                  std::uint64_t arg_on_initialize, std::uint64_t arg_on_run,
                                  std::uint32_t* state_to_idle, std::uint64_t set_fpu_regs);
void _sceFiberCheckStackOverflow(const Fiber* fiber);

std::int32_t _sceFiberInitializeImpl(Fiber* fiber, const char* name, OrbisFiberEntry entry,
                                     std::uint64_t arg_on_initialize, void* addr_context,
                                     std::uint64_t size_context, const OrbisFiberOptParam* opt,
                                     std::uint32_t build_version);
std::int32_t
_sceFiberInitializeWithInternalOptionImpl(Fiber* fiber, const char* name, OrbisFiberEntry entry,
                                          std::uint64_t arg_on_initialize, void* addr_context,
                                          std::uint64_t size_context, const OrbisFiberOptParam* opt,
                                          std::uint32_t flags, std::uint32_t build_version);
std::int32_t sceFiberOptParamInitialize(OrbisFiberOptParam* opt);
std::int32_t sceFiberFinalize(Fiber* fiber);
std::int32_t sceFiberRun(Fiber* fiber, std::uint64_t arg_on_run, std::uint64_t* arg_on_return);
std::int32_t _sceFiberAttachContextAndRun(Fiber* fiber, void* addr_context,
                                          std::uint64_t size_context, std::uint64_t arg_on_run,
                                          std::uint64_t* arg_on_return);
std::int32_t sceFiberSwitch(Fiber* fiber, std::uint64_t arg_on_run, std::uint64_t* arg_on_run_out);
std::int32_t _sceFiberAttachContextAndSwitch(Fiber* fiber, void* addr_context,
                                             std::uint64_t size_context, std::uint64_t arg_on_run,
                                             std::uint64_t* arg_on_run_out);
std::int32_t sceFiberGetSelf(Fiber** fiber);
std::int32_t sceFiberReturnToThread(std::uint64_t arg_on_return, std::uint64_t* arg_on_run_out);
std::int32_t sceFiberGetInfo(const Fiber* fiber, OrbisFiberInfo* info);
std::int32_t sceFiberStartContextSizeCheck(std::uint32_t flags);
std::int32_t sceFiberStopContextSizeCheck();
std::int32_t sceFiberRename(Fiber* fiber, const char* name);
std::int32_t _sceFiberGetThreadFramePointerAddress(std::uint64_t* addr_frame_pointer);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Fiber
