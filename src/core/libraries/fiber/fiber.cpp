/*
 * Runs cooperative fibers on guest threads by saving and restoring CPU contexts. Run puts a
 * FiberContext on the thread's stack and publishes it in the TCB; while it is there, Switch
 * changes which fiber the thread runs, and sceFiberReturnToThread jumps back into Run. A fiber's
 * atomic state word decides who may run it: it is taken from idle before its context is touched,
 * and is set idle again only once execution has left it. A fiber may resume on another thread, so
 * code after a context switch must look up the current frame again.
 */
#include "core/libraries/fiber/fiber.h"

#include <atomic>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/threads/tcb.h"
#include "core/libraries/libs.h"
#include "core/tls.h"

namespace Libraries::Fiber {

namespace FiberDetail {

// Holds 0 or 1 and is read only when a fiber is initialized, so starting or stopping the check
// doesn't affect fibers that already exist.
std::atomic<std::uint32_t> g_context_size_check{0};

// Read through an out-of-line call every time: a fiber may resume on another host thread, so
// nothing derived from the thread may be kept across a context switch.
Kernel::Tcb* CurrentTcb() {
    auto* const tcb = static_cast<Kernel::Tcb*>(Core::GetTcbBase());
    ASSERT_MSG(tcb != nullptr, "Fiber call on a thread without a guest TCB");
    return tcb;
}

// Null when the thread is not inside Run, which is how callers tell a plain thread from one
// running a fiber.
FiberContext* CurrentFrame() {
    return CurrentTcb()->tcb_fiber;
}

// The state is a plain integer in the guest's structure; atomic_ref gives it atomic access without
// changing the layout.
std::atomic_ref<std::uint32_t> State(Fiber* fiber) {
    return std::atomic_ref<std::uint32_t>(fiber->state);
}

// When several threads want the same fiber, the exchange lets exactly one through. A loser changes
// nothing, and the acquire side shows the winner what was written before the fiber became idle.
bool TakeIdle(Fiber* fiber, std::uint32_t next) {
    std::uint32_t expected = FiberStateIdle;
    return State(fiber).compare_exchange_strong(expected, next, std::memory_order_acq_rel);
}

// The alignment must be a power of two. For example, 0x1008 leaves 8 under the mask 15 and is
// misaligned for 16 but fine for 8. Null counts as aligned, so an absent context or option passes.
bool Misaligned(const void* address, std::uintptr_t alignment) {
    return (reinterpret_cast<std::uintptr_t>(address) & (alignment - 1)) != 0;
}

// Finalizing does not clear these marks, so a finalized fiber still passes here and is turned away
// by its state instead.
bool BadMagic(const Fiber* fiber) {
    return fiber->magic_start != FiberSignature0 || fiber->magic_end != FiberSignature1;
}

// The destination needs MaxFiberNameLength + 1 bytes. Longer names are cut, and the rest is zeroed
// so that the name is terminated and a shorter new one leaves nothing of the old.
void CopyName(char* dest, const char* name) {
    const std::size_t length = strnlen(name, MaxFiberNameLength);
    std::memcpy(dest, name, length);
    std::memset(dest + length, 0, MaxFiberNameLength + 1 - length);
}

// Needs a non-null area and reads fiber->flags, so the flags must be stored before the call.
void SetContextArea(Fiber* fiber, void* addr_context, std::uint64_t size_context) {
    fiber->addr_context = addr_context;
    fiber->size_context = size_context;
    fiber->context_start = addr_context;
    fiber->context_end = static_cast<std::uint8_t*>(addr_context) + size_context;
    auto* const words = static_cast<std::uint64_t*>(addr_context);
    // The stack grows down from context_end, so the lowest word is the last one reached and losing
    // the guard there shows that the stack was used up.
    words[0] = FiberStackGuard;
    if ((fiber->flags & FiberFlagContextSizeCheck) != 0) {
        // Starts at 1 to spare the guard. In a 4096-byte area, words 1 to 511 get the pattern that
        // sceFiberGetInfo later looks for.
        for (std::uint64_t i = 1; i < size_context / sizeof(std::uint64_t); ++i) {
            words[i] = FiberStackFill;
        }
    }
}

// Gives a stack to a fiber initialized without one. A size of 0 passes the range test but is then
// refused as invalid, as is a fiber that already has a stack.
std::int32_t Attach(Fiber* fiber, void* addr_context, std::uint64_t size_context) {
    if (size_context != 0 && size_context < FiberMinContextSize) {
        return ORBIS_FIBER_ERROR_RANGE;
    }
    if ((size_context & 15) != 0 || addr_context == nullptr || size_context == 0 ||
        fiber->addr_context != nullptr) {
        return ORBIS_FIBER_ERROR_INVALID;
    }
    SetContextArea(fiber, addr_context, size_context);
    return 0;
}

std::int32_t Initialize(Fiber* fiber, const char* name, OrbisFiberEntry entry,
                        std::uint64_t arg_on_initialize, void* addr_context,
                        std::uint64_t size_context, const OrbisFiberOptParam* opt,
                        std::uint32_t flags, std::uint32_t build_version) {
    // All the checks come before the first write, so a refused call leaves the structure as it
    // was. Their order decides which code a call with several errors gets.
    if (fiber == nullptr || name == nullptr || entry == nullptr) {
        return ORBIS_FIBER_ERROR_NULL;
    }
    if (Misaligned(fiber, 8) || Misaligned(addr_context, 16)) {
        return ORBIS_FIBER_ERROR_ALIGNMENT;
    }
    if (opt != nullptr && Misaligned(opt, 8)) {
        return ORBIS_FIBER_ERROR_ALIGNMENT;
    }
    if (size_context != 0 && size_context < FiberMinContextSize) {
        return ORBIS_FIBER_ERROR_RANGE;
    }
    // Address and size must be given together or both left out; an address with size 0, or a size
    // with a null address, is refused.
    if ((size_context & 15) != 0 || (addr_context == nullptr) != (size_context == 0) ||
        (opt != nullptr && opt->magic != FiberOptSignature)) {
        return ORBIS_FIBER_ERROR_INVALID;
    }

    std::uint32_t stored_flags = flags;
    if (build_version >= FiberNewBuildVersion) {
        stored_flags |= FiberFlagSetFpuRegs;
    }
    if (g_context_size_check.load(std::memory_order_acquire) != 0) {
        stored_flags |= FiberFlagContextSizeCheck;
    }

    CopyName(fiber->name, name);
    fiber->entry = entry;
    fiber->arg_on_initialize = arg_on_initialize;
    fiber->addr_context = addr_context;
    fiber->size_context = size_context;
    // A null context means the fiber has never been suspended, so the next run starts it at its
    // entry.
    fiber->context = nullptr;
    fiber->flags = stored_flags;
    fiber->reserved = 0;
    if (size_context != 0 && size_context <= 4096) {
        LOG_WARNING(Lib_Fiber, "Fiber initialized with small stack area.");
    }
    fiber->magic_start = FiberSignature0;
    fiber->magic_end = FiberSignature1;
    if (addr_context != nullptr) {
        SetContextArea(fiber, addr_context, size_context);
    } else {
        fiber->context_start = nullptr;
        fiber->context_end = nullptr;
    }
    // Published last: a thread that takes the fiber from idle then also sees every field written
    // above.
    State(fiber).exchange(FiberStateIdle, std::memory_order_acq_rel);
    return 0;
}

// Starts `fiber` from its entry: on its own stack, or below the running thread's frame.
[[noreturn]] void StartFiber(Fiber* fiber, FiberContext* frame, std::uint64_t arg_on_run,
                             std::uint32_t* state_to_idle) {
    // A fiber without its own stack borrows the thread's, starting at the stack pointer that Run
    // saved. That is below the frames still in use, because Run doesn't return meanwhile.
    const std::uint64_t stack = fiber->context_end != nullptr
                                    ? reinterpret_cast<std::uint64_t>(fiber->context_end)
                                    : frame->asm_context.rsp;
    SwitchToContext(stack, fiber->entry, fiber->arg_on_initialize, arg_on_run, state_to_idle,
                    (fiber->flags & FiberFlagSetFpuRegs) != 0 ? 1 : 0);
}

// The resumed side of a switch or a return: whichever thread resumed us owns the frame now.
std::int32_t FinishResume(std::uint64_t* arg_on_run_out) {
    FiberContext* const frame = CurrentFrame();
    if (frame->prev_fiber != nullptr) {
        // The fiber that switched to us becomes idle only now, when its stack is no longer in use.
        // Marked earlier, it could be resumed by another thread while still running here.
        State(frame->prev_fiber).store(FiberStateIdle, std::memory_order_release);
        // Cleared so that a later resume in the same frame doesn't mark that fiber idle a second
        // time, when it may be running elsewhere.
        frame->prev_fiber = nullptr;
    }
    if (arg_on_run_out != nullptr) {
        *arg_on_run_out = frame->arg_on_run_to;
    }
    return 0;
}

// The checks that running and switching to a fiber make first, in their order.
static std::int32_t CheckRunTarget(const Fiber* fiber, const void* addr_context) {
    if (fiber == nullptr) {
        return ORBIS_FIBER_ERROR_NULL;
    }
    if (Misaligned(fiber, 8) || Misaligned(addr_context, 16)) {
        return ORBIS_FIBER_ERROR_ALIGNMENT;
    }
    if (BadMagic(fiber)) {
        return ORBIS_FIBER_ERROR_INVALID;
    }
    return 0;
}

// The steps that running and switching to a fiber share once the caller may do either: the
// context given for the run attached, then the fiber taken from idle.
static std::int32_t TakeToRun(Fiber* fiber, void* addr_context, std::uint64_t size_context) {
    // Plain run and switch calls pass null and 0 and skip this. If either value is set, Attach
    // judges the pair, and a refusal leaves the fiber idle because it is taken only afterwards.
    if (addr_context != nullptr || size_context != 0) {
        if (const std::int32_t result = Attach(fiber, addr_context, size_context); result != 0) {
            return result;
        }
    }
    // Fails for a running or finalized fiber. A fiber that tries to switch to itself also ends
    // here, since its state is running.
    if (!TakeIdle(fiber, FiberStateRunning)) {
        return ORBIS_FIBER_ERROR_STATE;
    }
    return 0;
}

// The running fiber leaves its thread: its context is saved in this frame, which stays alive
// while `go` (which never returns) hands the thread elsewhere; once resumed, the fiber goes on
// from here and the answer is the resumed side's.
template <typename Go>
std::int32_t LeaveCurrent(FiberContext* frame, std::uint64_t* arg_on_run_out, Go go) {
    Fiber* const current = frame->current_fiber;
    // Lives on the leaving fiber's own stack and stays valid while suspended, because this call
    // doesn't unwind until the fiber is resumed.
    FiberAsmContext saved;
    // A fiber on the borrowed thread stack can't be suspended, as others will overwrite that
    // stack. Its context stays null, so this call never comes back and the next run starts at the
    // entry again.
    if (current->addr_context != nullptr) {
        // Returns twice, in the manner of setjmp: 0 when the context is saved, and non-zero when
        // someone later restores it.
        if (SaveContext(&saved) != 0) {
            return FinishResume(arg_on_run_out);
        }
        current->context = &saved;
        // The guard is checked each time a fiber with its own stack leaves, before control goes
        // elsewhere.
        _sceFiberCheckStackOverflow(current);
    }
    go(current);
    __builtin_unreachable();
}

std::int32_t Run(Fiber* fiber, void* addr_context, std::uint64_t size_context,
                 std::uint64_t arg_on_run, std::uint64_t* arg_on_return) {
    if (const std::int32_t refused = CheckRunTarget(fiber, addr_context); refused != 0) {
        return refused;
    }
    Kernel::Tcb* const tcb = CurrentTcb();
    // A thread has one frame at a time, so code already in a fiber must use Switch. Tested before
    // the target is taken, so a refusal leaves that fiber idle.
    if (tcb->tcb_fiber != nullptr) {
        return ORBIS_FIBER_ERROR_PERMISSION;
    }
    if (const std::int32_t refused = TakeToRun(fiber, addr_context, size_context); refused != 0) {
        return refused;
    }

    // Stays on this thread's stack until control returns here. Switches reuse it and change only
    // its fields, so a whole chain of fibers comes back to this one call.
    FiberContext frame{};
    frame.current_fiber = fiber;
    // Must be set before the jump, because the fiber finds its frame through the TCB.
    tcb->tcb_fiber = &frame;
    // Zero means the context was just saved and the fiber is to be entered; restoring asm_context
    // brings control back here with a non-zero result and skips the block.
    if (SaveContext(&frame.asm_context) == 0) {
        if (fiber->context != nullptr) {
            // A resumed fiber picks the argument up from the frame in FinishResume, while a new
            // one gets it as a parameter of its entry.
            frame.arg_on_run_to = arg_on_run;
            RestoreContext(fiber->context);
        }
        StartFiber(fiber, &frame, arg_on_run, nullptr);
    }

    // Back on this thread: the fiber returned to it.
    FiberContext* const done = CurrentFrame();
    // This may not be the fiber that was passed in. If A is run, switches to B and B returns, B is
    // marked idle here; A was already marked during the switch.
    State(done->current_fiber).store(FiberStateIdle, std::memory_order_release);
    if (done->entry_returned) {
        UNREACHABLE_MSG("Fiber entry function returned.");
    }
    if (arg_on_return != nullptr) {
        *arg_on_return = done->return_arg;
    }
    // The frame is about to go out of scope, and clearing the pointer lets this thread run a fiber
    // again.
    CurrentTcb()->tcb_fiber = nullptr;
    return 0;
}

// On success this returns only when the calling fiber is itself resumed, perhaps on another
// thread; the result and arg_on_run_out then come from that resume.
std::int32_t Switch(Fiber* fiber, void* addr_context, std::uint64_t size_context,
                    std::uint64_t arg_on_run, std::uint64_t* arg_on_run_out) {
    if (const std::int32_t refused = CheckRunTarget(fiber, addr_context); refused != 0) {
        return refused;
    }
    FiberContext* const frame = CurrentFrame();
    if (frame == nullptr) {
        return ORBIS_FIBER_ERROR_PERMISSION;
    }
    if (const std::int32_t refused = TakeToRun(fiber, addr_context, size_context); refused != 0) {
        return refused;
    }

    return LeaveCurrent(frame, arg_on_run_out, [&](Fiber* current) {
        // Left for FinishResume: the target marks this fiber idle once it is running on its own
        // stack.
        frame->prev_fiber = current;
        frame->current_fiber = fiber;
        if (fiber->context != nullptr) {
            frame->arg_on_run_to = arg_on_run;
            RestoreContext(fiber->context);
        }
        // A fiber started at its entry doesn't pass through FinishResume, so the state word of the
        // one leaving goes to SwitchToContext instead.
        frame->prev_fiber = nullptr;
        StartFiber(fiber, frame, arg_on_run, &current->state);
    });
}

} // namespace FiberDetail

using namespace FiberDetail;

// Called by SwitchToContext when a fiber's entry function returns.
[[noreturn, gnu::used]] void FiberEntryReturned() asm("orvane_fiber_entry_returned");
// An entry must leave through a switch or a return to the thread. One that simply returns sets the
// flag and jumps back into Run, which stops with an error there.
void FiberEntryReturned() {
    FiberContext* const frame = CurrentFrame();
    frame->entry_returned = true;
    RestoreContext(&frame->asm_context);
}

// Compares only the lowest word of the stack. A fiber without its own stack has no guard and
// passes.
void _sceFiberCheckStackOverflow(const Fiber* fiber) {
    if (fiber->addr_context != nullptr &&
        *static_cast<const std::uint64_t*>(fiber->addr_context) != FiberStackGuard) {
        UNREACHABLE_MSG("Stack overflow detected in fiber with size = 0x{:x}", fiber->size_context);
    }
}

std::int32_t _sceFiberInitializeImpl(Fiber* fiber, const char* name, OrbisFiberEntry entry,
                                     std::uint64_t arg_on_initialize, void* addr_context,
                                     std::uint64_t size_context, const OrbisFiberOptParam* opt,
                                     std::uint32_t build_version) {
    return Initialize(fiber, name, entry, arg_on_initialize, addr_context, size_context, opt, 0,
                      build_version);
}

std::int32_t
_sceFiberInitializeWithInternalOptionImpl(Fiber* fiber, const char* name, OrbisFiberEntry entry,
                                          std::uint64_t arg_on_initialize, void* addr_context,
                                          std::uint64_t size_context, const OrbisFiberOptParam* opt,
                                          std::uint32_t flags, std::uint32_t build_version) {
    return Initialize(fiber, name, entry, arg_on_initialize, addr_context, size_context, opt, flags,
                      build_version);
}

std::int32_t sceFiberOptParamInitialize(OrbisFiberOptParam* opt) {
    if (opt == nullptr) {
        return ORBIS_FIBER_ERROR_NULL;
    }
    if (Misaligned(opt, 8)) {
        return ORBIS_FIBER_ERROR_ALIGNMENT;
    }
    // Initialize refuses an option block without this mark, so this call must come first.
    opt->magic = FiberOptSignature;
    return 0;
}

std::int32_t sceFiberFinalize(Fiber* fiber) {
    if (fiber == nullptr) {
        return ORBIS_FIBER_ERROR_NULL;
    }
    if (Misaligned(fiber, 8)) {
        return ORBIS_FIBER_ERROR_ALIGNMENT;
    }
    if (BadMagic(fiber)) {
        return ORBIS_FIBER_ERROR_INVALID;
    }
    // Only an idle fiber can be finalized, and afterwards TakeIdle refuses it until it is
    // initialized again. No memory is freed; the structure and stack remain the caller's.
    if (!TakeIdle(fiber, FiberStateTerminated)) {
        return ORBIS_FIBER_ERROR_STATE;
    }
    return 0;
}

std::int32_t sceFiberRun(Fiber* fiber, std::uint64_t arg_on_run, std::uint64_t* arg_on_return) {
    return Run(fiber, nullptr, 0, arg_on_run, arg_on_return);
}

std::int32_t _sceFiberAttachContextAndRun(Fiber* fiber, void* addr_context,
                                          std::uint64_t size_context, std::uint64_t arg_on_run,
                                          std::uint64_t* arg_on_return) {
    return Run(fiber, addr_context, size_context, arg_on_run, arg_on_return);
}

std::int32_t sceFiberSwitch(Fiber* fiber, std::uint64_t arg_on_run, std::uint64_t* arg_on_run_out) {
    return Switch(fiber, nullptr, 0, arg_on_run, arg_on_run_out);
}

std::int32_t _sceFiberAttachContextAndSwitch(Fiber* fiber, void* addr_context,
                                             std::uint64_t size_context, std::uint64_t arg_on_run,
                                             std::uint64_t* arg_on_run_out) {
    return Switch(fiber, addr_context, size_context, arg_on_run, arg_on_run_out);
}

std::int32_t sceFiberGetSelf(Fiber** fiber) {
    if (fiber == nullptr) {
        return ORBIS_FIBER_ERROR_NULL;
    }
    const FiberContext* const frame = CurrentFrame();
    if (frame == nullptr) {
        return ORBIS_FIBER_ERROR_PERMISSION;
    }
    *fiber = frame->current_fiber;
    return 0;
}

// Suspends the current fiber and resumes the thread inside Run. If the fiber has its own stack, a
// later run or switch makes this call return 0 with the new argument.
std::int32_t sceFiberReturnToThread(std::uint64_t arg_on_return, std::uint64_t* arg_on_run_out) {
    FiberContext* const frame = CurrentFrame();
    if (frame == nullptr) {
        return ORBIS_FIBER_ERROR_PERMISSION;
    }
    return LeaveCurrent(frame, arg_on_run_out, [&](Fiber*) {
        // Passed through the frame because Run reads it after its own stack is back in place.
        frame->return_arg = arg_on_return;
        RestoreContext(&frame->asm_context);
    });
}

std::int32_t sceFiberGetInfo(const Fiber* fiber, OrbisFiberInfo* info) {
    if (fiber == nullptr || info == nullptr) {
        return ORBIS_FIBER_ERROR_NULL;
    }
    if (Misaligned(fiber, 8) || Misaligned(info, 8)) {
        return ORBIS_FIBER_ERROR_ALIGNMENT;
    }
    // The caller must fill in info->size before the call; a different size is refused before
    // anything is written.
    if (info->size != sizeof(OrbisFiberInfo) || BadMagic(fiber)) {
        return ORBIS_FIBER_ERROR_INVALID;
    }
    info->entry = fiber->entry;
    info->arg_on_initialize = fiber->arg_on_initialize;
    info->addr_context = fiber->addr_context;
    info->size_context = fiber->size_context;
    CopyName(info->name, fiber->name);
    // Stays -1 when the margin can't be measured, that is, without the size check or without a
    // stack.
    info->size_context_margin = -1;
    if ((fiber->flags & FiberFlagContextSizeCheck) != 0 && fiber->addr_context != nullptr) {
        const auto* const words = static_cast<const std::uint64_t*>(fiber->addr_context);
        if (words[0] != FiberStackGuard) {
            info->size_context_margin = 0;
        } else {
            // Counts the pattern words still untouched above the guard, which gives the smallest
            // free space the stack has had. If words 1 to 100 are intact, i stops at 101 and the
            // margin is 100 * 8 = 800 bytes.
            const std::uint64_t count = fiber->size_context / sizeof(std::uint64_t);
            std::uint64_t i = 1;
            while (i < count && words[i] == FiberStackFill) {
                ++i;
            }
            info->size_context_margin = static_cast<std::int64_t>((i - 1) * sizeof(std::uint64_t));
        }
    }
    return 0;
}

std::int32_t sceFiberStartContextSizeCheck(std::uint32_t flags) {
    if (flags != 0) {
        return ORBIS_FIBER_ERROR_INVALID;
    }
    std::uint32_t expected = 0;
    // The exchange from 0 to 1 makes a second start without a stop between them fail with the
    // state error.
    if (!g_context_size_check.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        return ORBIS_FIBER_ERROR_STATE;
    }
    return 0;
}

std::int32_t sceFiberStopContextSizeCheck() {
    std::uint32_t expected = 1;
    // Fibers initialized while the check was on keep their flag, so their margin can still be read
    // after this.
    if (!g_context_size_check.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) {
        return ORBIS_FIBER_ERROR_STATE;
    }
    return 0;
}

// The state is not looked at, so a running or finalized fiber can be renamed too.
std::int32_t sceFiberRename(Fiber* fiber, const char* name) {
    if (fiber == nullptr || name == nullptr) {
        return ORBIS_FIBER_ERROR_NULL;
    }
    if (Misaligned(fiber, 8)) {
        return ORBIS_FIBER_ERROR_ALIGNMENT;
    }
    if (BadMagic(fiber)) {
        return ORBIS_FIBER_ERROR_INVALID;
    }
    CopyName(fiber->name, name);
    return 0;
}

// Gives the frame pointer that Run saved when it left the thread. Switching between fibers keeps
// the frame, so the answer stays the same until control returns to Run.
std::int32_t _sceFiberGetThreadFramePointerAddress(std::uint64_t* addr_frame_pointer) {
    if (addr_frame_pointer == nullptr) {
        return ORBIS_FIBER_ERROR_NULL;
    }
    const FiberContext* const frame = CurrentFrame();
    if (frame == nullptr) {
        return ORBIS_FIBER_ERROR_PERMISSION;
    }
    *addr_frame_pointer = frame->asm_context.rbp;
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceFiber"};
    add("hVYD7Ou2pCQ", _sceFiberInitializeImpl);
    add("7+OJIpko9RY", _sceFiberInitializeWithInternalOptionImpl);
    add("asjUJJ+aa8s", sceFiberOptParamInitialize);
    add("JeNX5F-NzQU", sceFiberFinalize);
    add("a0LLrZWac0M", sceFiberRun);
    add("avfGJ94g36Q", _sceFiberAttachContextAndRun);
    add("PFT2S-tJ7Uk", sceFiberSwitch);
    add("ZqhZFuzKT6U", _sceFiberAttachContextAndSwitch);
    add("p+zLIOg27zU", sceFiberGetSelf);
    add("B0ZX2hx9DMw", sceFiberReturnToThread);
    add("uq2Y5BFz0PE", sceFiberGetInfo);
    add("Lcqty+QNWFc", sceFiberStartContextSizeCheck);
    add("Kj4nXMpnM8Y", sceFiberStopContextSizeCheck);
    add("JzyT91ucGDc", sceFiberRename);
    add("0dy4JtMUcMQ", _sceFiberGetThreadFramePointerAddress);
}

} // namespace Libraries::Fiber
