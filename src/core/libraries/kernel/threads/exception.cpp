/*
 * Emulates the console's signals on top of the host's. A fault in guest code enters through
 * DeliverFault; a signal sent by a thread is counted on its target, which is then interrupted with
 * host SIGUSR1 and picks the signal up itself. Both paths meet in DeliverSignal, which looks up
 * the action, blocks signals for the handler's run, calls it and writes register changes back to
 * the host context. The blocking calls sleep on a per-thread word that is bumped when a signal is
 * queued or a handler has run. Actions are shared by the process, while masks, pending counts and
 * the alternate stack belong to each thread.
 */
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/kernel_thread.h"
#include "core/libraries/kernel/thread_suspend.h"
#include "core/libraries/kernel/threads/exception.h"
#include "core/libraries/kernel/threads/futex.h"
#include "core/libraries/kernel/threads/guest_access.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/kernel/threads/spin.h"
#include "core/libraries/libs.h"
#include "core/signals.h"
#include "core/thread.h"

namespace Libraries::Kernel {

namespace ExceptionDetail {

// These two are markers in the handler field, not addresses, and must be tested before a handler
// is called. As 0 is the default, the zeroed table starts with each signal at its default action.
constexpr std::uint64_t HandlerDefault = 0;
constexpr std::uint64_t HandlerIgnore = 1;
constexpr std::size_t MinAltStackSize = 2048;
// The siginfo flag matters to CallHandler: it selects the three-argument form that hands
// sceCallbackHandler its context.
constexpr std::uint32_t ExceptionActionFlags = ORBIS_SA_SIGINFO | ORBIS_SA_RESTART;
constexpr std::int32_t EXCEPTION_ALREADY_INSTALLED = ORBIS_KERNEL_ERROR_EAGAIN;
constexpr int SigBlock = 1;
constexpr int SigUnblock = 2;
constexpr int SigSetMask = 3;

// Slot sig - 1 belongs to signal sig, so a number has to pass InRange before it is used as an
// index here.
std::array<OrbisSigaction, OrbisSignalCount> g_actions{};
std::array<std::atomic<OrbisExceptionHandler>, OrbisSignalCount> g_exception_handlers{};
// Signals in this set get no restart flag from `signal`.
OrbisSigset g_sigintr{};

// The host context of the signal the calling host thread is delivering.
thread_local void* g_host_context = nullptr;

bool InRange(int sig) {
    return sig >= 1 && sig <= OrbisSignalCount;
}

// Signals count from 1 and bits from 0: signal 1 is bit 0 of word 0, and signal 32 is bit 31 of
// that same word.
std::uint32_t Word(int sig) {
    return static_cast<std::uint32_t>(sig - 1) / 32;
}

std::uint32_t Bit(int sig) {
    return 1u << (static_cast<std::uint32_t>(sig - 1) % 32);
}

bool Has(const OrbisSigset& set, int sig) {
    return (set.bits[Word(sig)] & Bit(sig)) != 0;
}

// Install and remove both go through this list, which also keeps their table index in range.
bool AcceptsExceptionHandler(int sig) {
    switch (sig) {
    case 1:
    case ORBIS_SIGILL:
    case ORBIS_SIGFPE:
    case ORBIS_SIGBUS:
    case ORBIS_SIGSEGV:
    case ORBIS_SIGUSR1:
        return true;
    default:
        return false;
    }
}

// Signals whose default action leaves the host's own fault handling to go on.
bool DefaultIsUnhandled(int sig) {
    // The numbers left out, such as 20, which the host's SIGCHLD maps to, count as handled by
    // doing nothing.
    return (sig >= 1 && sig <= 15) || sig == 17 || sig == 18 || sig == 21 || sig == 22 ||
           (sig >= 24 && sig <= 27) || sig == 30 || sig == 31;
}

bool IsWaitedFor(const Pthread* thread, int sig) {
    // The flag says whether the set means anything. posix_sigwait fills the set before raising the
    // flag and lowers the flag before emptying the set.
    return thread->in_sigwait.load() && (thread->sigwait_set[Word(sig)].load() & Bit(sig)) != 0;
}

void SetErrno(int error) {
    *__Error() = error;
}

// The console numbering of a host fault's code, where the two differ.
std::int32_t GuestSignalCode(int host_signal, int code) {
    // Linux numbers integer division by zero 1 and integer overflow 2; the guest has them the
    // other way round.
    if (host_signal == SIGFPE && (code == FPE_INTDIV || code == FPE_INTOVF)) {
        return code == FPE_INTDIV ? 2 : 1;
    }
    return code;
}

// Packs a handler's arguments behind one pointer, since a function run through CallOnStack
// receives a single argument.
struct HandlerCall {
    std::uint64_t handler;
    int sig;
    OrbisSiginfo* info;
    OrbisUcontext* context;
    bool with_info;
};

void CallHandler(const HandlerCall& call) {
    // Without the siginfo flag the handler is a plain one-argument function and sees neither
    // record.
    if (call.with_info) {
        reinterpret_cast<void (*)(int, OrbisSiginfo*, OrbisUcontext*)>(call.handler)(
            call.sig, call.info, call.context);
    } else {
        reinterpret_cast<void (*)(int)>(call.handler)(call.sig);
    }
}

std::uint64_t CallHandlerOnStack(void* arg) {
    CallHandler(*static_cast<const HandlerCall*>(arg));
    return 0;
}

// The guest action of the exception signals: the game's own handler gets the context record.
void sceCallbackHandler(int sig, OrbisSiginfo* info, OrbisUcontext* context) {
    (void)info;
    // Installing stores the handler before it points the action here, so a delivery that follows
    // an install finds it.
    const OrbisExceptionHandler handler =
        InRange(sig) ? g_exception_handlers[sig - 1].load() : nullptr;
    if (handler == nullptr) {
        UNREACHABLE_MSG("");
    }
    handler(sig, context);
}

// Host side: a fault of guest code that no host handler claimed.
bool DeliverFault(int host_signal, siginfo_t* info, void* host_context) {
    Pthread* const thread = current_thread;
    // A host thread has no guest mask or handlers to consult, so its fault is reported as not
    // handled.
    if (thread == nullptr) {
        return false;
    }
    const int sig = NativeToOrbisSignal(host_signal);
    // A handler can fault in turn. Without putting the outer value back, the outer delivery would
    // write its registers into the context of the inner, finished one.
    void* const outer = g_host_context;
    OrbisUcontext context{};
    HostContextToGuest(&context, info, host_context);
    OrbisSiginfo guest_info{};
    guest_info.signo = sig;
    guest_info.error = info->si_errno == 0 ? 0 : NativeToPosixErrno(info->si_errno);
    guest_info.code = GuestSignalCode(host_signal, info->si_code);
    guest_info.addr = info->si_addr;
    // False when the signal is blocked or its default action leaves the fault to the host.
    const bool handled = DeliverSignal(thread, sig, &guest_info, &context);
    g_host_context = outer;
    return handled;
}

// Host side of SIGUSR1.
void DeliverPendingFromHost(siginfo_t* info, void* host_context) {
    if (current_thread == nullptr) {
        return;
    }
    void* const outer = g_host_context;
    OrbisUcontext context{};
    HostContextToGuest(&context, info, host_context);
    // SIGUSR1 is no memory fault, so whatever the host record holds in the address field must not
    // reach the game as one.
    context.uc_mcontext.addr = 0;
    OrbisSiginfo guest_info{};
    // The signal number is still 0 here; it is filled in once a pending signal has been chosen.
    DeliverPendingSignal(&guest_info, &context);
    g_host_context = outer;
}

} // namespace ExceptionDetail

// The numberings agree for some signals only: SIGSEGV is 11 on both sides, but Linux has SIGBUS as
// 7 and SIGUSR1 as 10, against 10 and 30 here. Passing a host number through unchanged would
// therefore pick another signal's action.
int NativeToOrbisSignal(int native) {
    switch (native) {
    case SIGHUP:
        return 1;
    case SIGINT:
        return 2;
    case SIGQUIT:
        return 3;
    case SIGILL:
        return 4;
    case SIGTRAP:
        return 5;
    case SIGABRT:
        return 6;
    case SIGBUS:
        return 10;
    case SIGFPE:
        return 8;
    case SIGKILL:
        return 9;
    case SIGUSR1:
        return 30;
    case SIGSEGV:
        return 11;
    case SIGUSR2:
        return 31;
    case SIGPIPE:
        return 13;
    case SIGALRM:
        return 14;
    case SIGTERM:
        return 15;
    case SIGCHLD:
        return 20;
    case SIGCONT:
        return 19;
    case SIGSTOP:
        return 17;
    case SIGTSTP:
        return 18;
    case SIGTTIN:
        return 21;
    case SIGTTOU:
        return 22;
    case SIGURG:
        return 16;
    case SIGXCPU:
        return 24;
    case SIGXFSZ:
        return 25;
    case SIGVTALRM:
        return 26;
    case SIGPROF:
        return 27;
    case SIGWINCH:
        return 28;
    case SIGIO:
        return 23;
    case SIGSYS:
        return 12;
    default:
        // A host signal outside the list, such as a real-time one, has no guest number and stops
        // the program.
        UNREACHABLE_MSG("Signal {} has no job being here", native);
    }
}

void HostRegistersToGuest(OrbisUcontext* guest, const void* host_context) {
    const auto& gregs = static_cast<const ucontext_t*>(host_context)->uc_mcontext.gregs;
    OrbisMcontext& m = guest->uc_mcontext;
    m.rdi = static_cast<std::uint64_t>(gregs[REG_RDI]);
    m.rsi = static_cast<std::uint64_t>(gregs[REG_RSI]);
    m.rdx = static_cast<std::uint64_t>(gregs[REG_RDX]);
    m.rcx = static_cast<std::uint64_t>(gregs[REG_RCX]);
    m.r8 = static_cast<std::uint64_t>(gregs[REG_R8]);
    m.r9 = static_cast<std::uint64_t>(gregs[REG_R9]);
    m.rax = static_cast<std::uint64_t>(gregs[REG_RAX]);
    m.rbx = static_cast<std::uint64_t>(gregs[REG_RBX]);
    m.rbp = static_cast<std::uint64_t>(gregs[REG_RBP]);
    m.r10 = static_cast<std::uint64_t>(gregs[REG_R10]);
    m.r11 = static_cast<std::uint64_t>(gregs[REG_R11]);
    m.r12 = static_cast<std::uint64_t>(gregs[REG_R12]);
    m.r13 = static_cast<std::uint64_t>(gregs[REG_R13]);
    m.r14 = static_cast<std::uint64_t>(gregs[REG_R14]);
    m.r15 = static_cast<std::uint64_t>(gregs[REG_R15]);
    // CSGSFS packs cs, gs, fs and ss in 16 bits each.
    const auto selectors = static_cast<std::uint64_t>(gregs[REG_CSGSFS]);
    // The cast keeps the low 16 bits after each shift: for 0x0000005300000033 this gives gs 0 and
    // fs 0x53.
    m.gs = static_cast<std::uint16_t>(selectors >> 16);
    m.fs = static_cast<std::uint16_t>(selectors >> 32);
    m.rip = static_cast<std::uint64_t>(gregs[REG_RIP]);
    m.rsp = static_cast<std::uint64_t>(gregs[REG_RSP]);
}

void HostContextToGuest(OrbisUcontext* guest, const siginfo_t* info, void* host_context) {
    if (info == nullptr || host_context == nullptr) {
        return;
    }
    HostRegistersToGuest(guest, host_context);
    guest->uc_mcontext.addr = reinterpret_cast<std::uint64_t>(info->si_addr);
    // Remembered for GuestContextToHost. It overwrites the former value, which is why both host
    // entry points save that first.
    ExceptionDetail::g_host_context = host_context;
}

// Makes a handler's register edits real: the host reloads this saved context when its own signal
// handler returns, so a handler that moves rip past the faulting instruction resumes there.
// Segment selectors and the fault address are not written back. Outside a delivery there is no
// host context and the call does nothing.
void GuestContextToHost(const OrbisUcontext* guest) {
    void* const host_context = ExceptionDetail::g_host_context;
    if (host_context == nullptr || guest == nullptr) {
        return;
    }
    auto& gregs = static_cast<ucontext_t*>(host_context)->uc_mcontext.gregs;
    const OrbisMcontext& m = guest->uc_mcontext;
    gregs[REG_RDI] = static_cast<greg_t>(m.rdi);
    gregs[REG_RSI] = static_cast<greg_t>(m.rsi);
    gregs[REG_RDX] = static_cast<greg_t>(m.rdx);
    gregs[REG_RCX] = static_cast<greg_t>(m.rcx);
    gregs[REG_R8] = static_cast<greg_t>(m.r8);
    gregs[REG_R9] = static_cast<greg_t>(m.r9);
    gregs[REG_RAX] = static_cast<greg_t>(m.rax);
    gregs[REG_RBX] = static_cast<greg_t>(m.rbx);
    gregs[REG_RBP] = static_cast<greg_t>(m.rbp);
    gregs[REG_R10] = static_cast<greg_t>(m.r10);
    gregs[REG_R11] = static_cast<greg_t>(m.r11);
    gregs[REG_R12] = static_cast<greg_t>(m.r12);
    gregs[REG_R13] = static_cast<greg_t>(m.r13);
    gregs[REG_R14] = static_cast<greg_t>(m.r14);
    gregs[REG_R15] = static_cast<greg_t>(m.r15);
    gregs[REG_RIP] = static_cast<greg_t>(m.rip);
    gregs[REG_RSP] = static_cast<greg_t>(m.rsp);
}

bool IsSignalBlocked(const Pthread* thread, int sig) {
    using namespace ExceptionDetail;
    return (thread->signal_mask[Word(sig)].load() & Bit(sig)) != 0;
}

// Counts rather than marks, so a signal sent twice is pending twice. The count goes up before the
// flag is read, and posix_sigwait raises the flag before it scans the counts. Whichever comes
// first, either the scan sees the signal or the bump here wakes the sleeper.
void QueueSignal(Pthread* thread, int sig) {
    thread->pending_signals[sig - 1].fetch_add(1);
    if (thread->in_sigwait.load()) {
        BumpWord(&thread->sigwait_word);
    }
}

bool TakePendingSignal(Pthread* thread, int sig) {
    // A false result means there was nothing left to take, so the caller must not act on the
    // signal.
    return TakeWakeWord(&thread->pending_signals[sig - 1]);
}

// The lowest number wins when several are pending. 0 can stand for none because signals start at
// 1.
int FirstPendingInSet(const Pthread* thread, const OrbisSigset& set) {
    for (int sig = 1; sig <= OrbisSignalCount; ++sig) {
        if (ExceptionDetail::Has(set, sig) && thread->pending_signals[sig - 1].load() > 0) {
            return sig;
        }
    }
    return 0;
}

int NextDeliverableSignal(const Pthread* thread) {
    for (int sig = 1; sig <= OrbisSignalCount; ++sig) {
        // A signal that posix_sigwait is waiting for is left to it, even when it is not blocked; a
        // handler would otherwise consume it first.
        if (thread->pending_signals[sig - 1].load() > 0 && !IsSignalBlocked(thread, sig) &&
            !ExceptionDetail::IsWaitedFor(thread, sig)) {
            return sig;
        }
    }
    return 0;
}

bool HasDeliverableSignal(const Pthread* thread) {
    return NextDeliverableSignal(thread) != 0;
}

void InterruptThread(Pthread* thread) {
    // A thread whose host side has not started yet looks at its signals once it has.
    if (thread->host_thread == nullptr || thread->host_thread->GetHandle() == pthread_t{}) {
        return;
    }
    // The host signal is only a knock on the door. Which guest signal is meant stands in the
    // pending counts, so those have to be raised before this call.
    pthread_kill(thread->host_thread->GetHandle(), SIGUSR1);
}

void SetSignalMask(Pthread* thread, const OrbisSigset& mask) {
    for (std::size_t i = 0; i < mask.bits.size(); ++i) {
        thread->signal_mask[i].store(mask.bits[i]);
    }
}

OrbisSigset GetSignalMask(const Pthread* thread) {
    OrbisSigset mask{};
    for (std::size_t i = 0; i < mask.bits.size(); ++i) {
        mask.bits[i] = thread->signal_mask[i].load();
    }
    return mask;
}

void DeliverPendingSignal(OrbisSiginfo* info, OrbisUcontext* context) {
    using namespace ExceptionDetail;
    Pthread* const thread = current_thread;
    if (thread == nullptr) {
        return;
    }
    // Goes from the lowest number up and delivers at most one signal per call. Blocked signals are
    // passed over and keep their count.
    for (int sig = 1; sig <= OrbisSignalCount; ++sig) {
        if (IsSignalBlocked(thread, sig) || IsWaitedFor(thread, sig) ||
            thread->pending_signals[sig - 1].load() == 0) {
            continue;
        }
        if (info != nullptr) {
            // Written before delivery, as the handler receives this same record.
            info->signo = sig;
        }
        if (IsWaitedFor(thread, sig)) {
            BumpWord(&thread->sigwait_word);
            return;
        }
        // One count is used up before the handler runs, so each queued signal leads to one run at
        // most.
        if (!TakePendingSignal(thread, sig)) {
            return;
        }
        DeliverSignal(thread, sig, info, context);
        return;
    }
}

// Returns whether the signal was dealt with, which includes being ignored; false tells the host
// side to carry on with the fault. A blocked signal is refused here and not queued: the pending
// counts belong to the callers. The context may be null, in which case no registers are written
// back.
bool DeliverSignal(Pthread* thread, int sig, OrbisSiginfo* info, OrbisUcontext* context) {
    using namespace ExceptionDetail;
    if (!InRange(sig) || IsSignalBlocked(thread, sig)) {
        return false;
    }
    // Works on a copy, because the reset below or the handler's own sigaction call may change the
    // slot during the delivery.
    const OrbisSigaction action = g_actions[sig - 1];
    if (action.handler == HandlerDefault) {
        if (DefaultIsUnhandled(sig)) {
            return false;
        }
        LOG_DEBUG(Lib_Kernel, "called, sig: {}", sig);
        return true;
    }
    if (action.handler == HandlerIgnore) {
        LOG_DEBUG(Lib_Kernel, "called, sig: {}", sig);
        return true;
    }

    const OrbisSigset old_mask = GetSignalMask(thread);
    OrbisSigset mask = old_mask;
    for (std::size_t i = 0; i < mask.bits.size(); ++i) {
        // The handler runs with the thread's mask plus the action's. With an action mask holding
        // signal 1 and signal 11 being delivered, an empty mask becomes 0x401: bit 0 from the
        // action and bit 10 from the line below.
        mask.bits[i] |= action.mask.bits[i];
    }
    if ((action.flags & ORBIS_SA_NODEFER) == 0) {
        // Keeps a handler from being entered again by its own signal, unless the action asked for
        // that.
        mask.bits[Word(sig)] |= Bit(sig);
    }
    SetSignalMask(thread, mask);
    if ((action.flags & ORBIS_SA_RESETHAND) != 0) {
        // Reset before the call, so a second signal of this kind during the handler already meets
        // the default action.
        g_actions[sig - 1] = OrbisSigaction{};
    }

    HandlerCall call{action.handler, sig, info, context, (action.flags & ORBIS_SA_SIGINFO) != 0};
    // The alternate stack is used only if it is set, enabled and not in use. A nested handler
    // therefore stays on the stack it interrupted instead of starting at the top again and
    // overwriting the frames below.
    if ((action.flags & ORBIS_SA_ONSTACK) != 0 &&
        (thread->alt_stack_flags & (ORBIS_SS_ONSTACK | ORBIS_SS_DISABLE)) == 0 &&
        thread->alt_stack_base != nullptr) {
        thread->alt_stack_flags |= ORBIS_SS_ONSTACK;
        // Stacks grow down, so the handler starts at the high end, rounded down to 16 bytes as the
        // x86-64 calling convention expects: base 0x10008 with size 0x2000 ends at 0x12008 and
        // starts at 0x12000.
        const std::uint64_t top =
            (reinterpret_cast<std::uint64_t>(thread->alt_stack_base) + thread->alt_stack_size) &
            ~std::uint64_t{15};
        // The call record stays on the interrupted stack, which is sound because this returns only
        // after the handler has.
        CallOnStack(&call, &CallHandlerOnStack, reinterpret_cast<void*>(top));
        thread->alt_stack_flags &= ~ORBIS_SS_ONSTACK;
    } else {
        CallHandler(call);
    }
    if (context != nullptr) {
        GuestContextToHost(context);
    }

    // Puts back the mask from before the delivery, which also undoes mask changes the handler made
    // with sigprocmask.
    SetSignalMask(thread, old_mask);
    // Set before the bump: posix_sigsuspend wakes on the word but leaves only when it sees the
    // flag. Ignored and default signals return earlier and so do not end a suspend.
    if (thread->in_sigsuspend.load()) {
        thread->handler_ran = true;
        BumpWord(&thread->sigwait_word);
    }
    return true;
}

int posix_sigaction(int sig, const OrbisSigaction* act, OrbisSigaction* oact) {
    using namespace ExceptionDetail;
    // Kill and stop keep their actions, and number 32 is refused as well.
    if (!InRange(sig) || sig == ORBIS_SIGKILL || sig == ORBIS_SIGSTOP || sig == 32) {
        SetErrno(POSIX_EINVAL);
        return -1;
    }
    // Both records before either is touched: a refused call changes nothing.
    if (!NoneOrReadable(act) || !NoneOrWritable(oact)) {
        LOG_ERROR(Lib_Kernel, "sigaction({}) records are not in guest memory", sig);
        SetErrno(POSIX_EFAULT);
        return -1;
    }
    if (oact != nullptr) {
        *oact = g_actions[sig - 1];
    }
    if (act != nullptr) {
        // Affects the whole process; a delivery already under way keeps the copy it made.
        g_actions[sig - 1] = *act;
    }
    return 0;
}

std::uint64_t posix_signal(int sig, std::uint64_t handler) {
    using namespace ExceptionDetail;
    if (!InRange(sig) || sig == ORBIS_SIGKILL || sig == ORBIS_SIGSTOP || sig == 32) {
        SetErrno(POSIX_EINVAL);
        // All ones is the failure value, since 0 and 1 are valid former handlers.
        return ~std::uint64_t{0};
    }
    const std::uint64_t previous = g_actions[sig - 1].handler;
    // Replaces the whole record, so a mask or flags left by an earlier sigaction do not survive.
    g_actions[sig - 1] =
        OrbisSigaction{handler, Has(g_sigintr, sig) ? 0u : ORBIS_SA_RESTART, OrbisSigset{}, 0};
    return previous;
}

namespace {

// The set calls refuse alike: EINVAL for no set or a signal out of range, EFAULT for a set the
// game cannot reach the way the call uses it.
bool SigsetUsable(const OrbisSigset* set, bool signal_ok, bool writes) {
    // The caller passes its range check in as a flag, so a bad signal is reported before the
    // memory is looked at and no word index is computed from it.
    if (set == nullptr || !signal_ok) {
        ExceptionDetail::SetErrno(POSIX_EINVAL);
        return false;
    }
    // Membership tests only read the set and work on read-only memory; the other set calls need it
    // writable.
    if (writes ? !GuestWritable(set) : !GuestReadable(set)) {
        ExceptionDetail::SetErrno(POSIX_EFAULT);
        return false;
    }
    return true;
}

} // namespace

int posix_sigemptyset(OrbisSigset* set) {
    if (!SigsetUsable(set, true, true)) {
        return -1;
    }
    set->bits.fill(0);
    return 0;
}

int posix_sigfillset(OrbisSigset* set) {
    if (!SigsetUsable(set, true, true)) {
        return -1;
    }
    // Fills whole words, so the kill and stop bits are set like the others.
    set->bits.fill(~0u);
    return 0;
}

int posix_sigaddset(OrbisSigset* set, int sig) {
    using namespace ExceptionDetail;
    if (!SigsetUsable(set, InRange(sig), true)) {
        return -1;
    }
    // Adding signal 11 sets 0x400 in word 0; adding it again changes nothing.
    set->bits[Word(sig)] |= Bit(sig);
    return 0;
}

int posix_sigdelset(OrbisSigset* set, int sig) {
    using namespace ExceptionDetail;
    if (!SigsetUsable(set, InRange(sig), true)) {
        return -1;
    }
    set->bits[Word(sig)] &= ~Bit(sig);
    return 0;
}

int posix_sigismember(const OrbisSigset* set, int sig) {
    using namespace ExceptionDetail;
    if (!SigsetUsable(set, InRange(sig), false)) {
        return -1;
    }
    // Three outcomes: 1 for a member, 0 for none, and -1 above for a refused call.
    return Has(*set, sig) ? 1 : 0;
}

int posix_sigprocmask(int how, const OrbisSigset* set, OrbisSigset* oset) {
    using namespace ExceptionDetail;
    Pthread* const thread = current_thread;
    if (thread == nullptr) {
        return POSIX_EINVAL;
    }
    if (!NoneOrReadable(set) || !NoneOrWritable(oset)) {
        return POSIX_EFAULT;
    }
    // The change is built on a local copy and stored at the end, so an unknown mode leaves the
    // thread's mask as it was.
    OrbisSigset mask = GetSignalMask(thread);
    if (oset != nullptr) {
        *oset = mask;
    }
    // Without a new set this is a pure query, and the mode is not looked at.
    if (set == nullptr) {
        return 0;
    }
    for (std::size_t i = 0; i < mask.bits.size(); ++i) {
        // For a mask word of 0x6 and a set word of 0x2, blocking gives 0x6, unblocking 0x4 and
        // setting 0x2.
        switch (how) {
        case SigBlock:
            mask.bits[i] |= set->bits[i];
            break;
        case SigUnblock:
            mask.bits[i] &= ~set->bits[i];
            break;
        case SigSetMask:
            mask.bits[i] = set->bits[i];
            break;
        default:
            return POSIX_EINVAL;
        }
    }
    SetSignalMask(thread, mask);
    // Signals that were counted while blocked may have become deliverable with the new mask, and
    // nobody else would interrupt the thread for them.
    if (HasDeliverableSignal(thread)) {
        // Delivered on this thread before the call returns.
        InterruptThread(thread);
    }
    return 0;
}

int posix_pthread_kill(Pthread* thread, int sig) {
    if (!ExceptionDetail::InRange(sig)) {
        return POSIX_EINVAL;
    }
    // The target must be a live thread: its host thread is signalled below.
    if (const int ret = ThreadState::Instance().FindThread(thread, false); ret != 0) {
        return ret;
    }
    // A successful lookup leaves the thread's record locked, so each way out from here has to
    // unlock it once.
    LOG_INFO(Lib_Kernel, "Raising signal {} on thread '{}'", sig, thread->name);
    // Must come before the interrupt, whose host handler looks at the counts and would find
    // nothing to deliver.
    QueueSignal(thread, sig);
    // A blocked signal only stays counted. It is picked up when the mask opens or by
    // posix_sigwait, which the queueing wakes itself.
    const bool interrupt = !IsSignalBlocked(thread, sig);
    if (thread == current_thread) {
        // The handler runs before the interrupt returns and may look the thread up itself.
        thread->lock->unlock();
        if (interrupt) {
            InterruptThread(thread);
        }
        return 0;
    }
    if (interrupt) {
        // Under the record's lock the thread cannot finish, so its host thread is still there.
        InterruptThread(thread);
    }
    thread->lock->unlock();
    return 0;
}

int posix_raise(int sig) {
    Pthread* const thread = current_thread;
    if (thread == nullptr) {
        return POSIX_EINVAL;
    }
    return posix_pthread_kill(thread, sig);
}

int posix_sigaltstack(const OrbisStack* ss, OrbisStack* old_ss) {
    using namespace ExceptionDetail;
    Pthread* const thread = current_thread;
    if (thread == nullptr) {
        SetErrno(POSIX_EINVAL);
        return -1;
    }
    if (!NoneOrReadable(ss) || !NoneOrWritable(old_ss)) {
        SetErrno(POSIX_EFAULT);
        return -1;
    }
    // Reported before the new stack is checked, so the old one is written even when the call then
    // fails.
    if (old_ss != nullptr) {
        *old_ss =
            OrbisStack{thread->alt_stack_base, thread->alt_stack_size, thread->alt_stack_flags, 0};
    }
    if (ss == nullptr) {
        return 0;
    }
    // Unknown flags are refused, and the on-stack flag is accepted only from a thread that is on
    // its alternate stack at that moment.
    if ((ss->flags & ~(ORBIS_SS_ONSTACK | ORBIS_SS_DISABLE)) != 0 ||
        ((ss->flags & ORBIS_SS_ONSTACK) != 0 &&
         (thread->alt_stack_flags & ORBIS_SS_ONSTACK) == 0)) {
        SetErrno(POSIX_EINVAL);
        return -1;
    }
    // 2047 bytes are too few and 2048 are enough. A call that disables the stack needs no valid
    // size.
    if ((ss->flags & ORBIS_SS_DISABLE) == 0 && ss->size < MinAltStackSize) {
        SetErrno(POSIX_ENOMEM);
        return -1;
    }
    thread->alt_stack_base = ss->base;
    thread->alt_stack_size = ss->size;
    thread->alt_stack_flags = ss->flags;
    if ((ss->flags & ORBIS_SS_DISABLE) == 0) {
        thread->alt_stack_flags &= ~ORBIS_SS_ONSTACK;
    }
    return 0;
}

int posix_sigsuspend(const OrbisSigset* set) {
    using namespace ExceptionDetail;
    Pthread* const thread = current_thread;
    if (thread == nullptr || set == nullptr) {
        SetErrno(POSIX_EINVAL);
        return -1;
    }
    if (!GuestReadable(set)) {
        SetErrno(POSIX_EFAULT);
        return -1;
    }
    const OrbisSigset saved = GetSignalMask(thread);
    // The flags are prepared before the mask opens. A handler could run as soon as it does, and
    // its completion would go unrecorded if the suspend flag were not up yet.
    thread->handler_ran = false;
    thread->in_sigsuspend = true;
    SetSignalMask(thread, *set);
    // Covers signals that were already pending under the old mask; the handler then runs before
    // the loop starts and the first check ends it.
    if (HasDeliverableSignal(thread)) {
        InterruptThread(thread);
    }
    for (;;) {
        // The word is read before the flag. If a handler finishes in between, the word no longer
        // equals this value and the futex wait returns instead of sleeping through it.
        const std::int32_t value = thread->sigwait_word.load();
        if (thread->handler_ran.load()) {
            break;
        }
        const Spin::AsleepScope asleep;
        Futex::Wait(&thread->sigwait_word, value, nullptr);
    }
    thread->in_sigsuspend = false;
    // Back to the caller's mask. DeliverSignal restored only the temporary one, as that was in
    // force when the handler started.
    SetSignalMask(thread, saved);
    // A suspend has no success result: being interrupted by a handler is its normal end.
    SetErrno(POSIX_EINTR);
    return -1;
}

int posix_sigwait(const OrbisSigset* set, int* sig) {
    using namespace ExceptionDetail;
    Pthread* const thread = current_thread;
    if (set == nullptr || sig == nullptr || thread == nullptr) {
        return POSIX_EINVAL;
    }
    if (!GuestReadable(set) || !GuestWritable(sig)) {
        return POSIX_EFAULT;
    }
    // Stored before the flag goes up, so IsWaitedFor does not match against a half-filled set.
    for (std::size_t i = 0; i < set->bits.size(); ++i) {
        thread->sigwait_set[i].store(set->bits[i]);
    }
    thread->in_sigwait = true;
    int taken = 0;
    for (;;) {
        // Read before the scan, so a signal queued after the scan changes the word and keeps the
        // wait below from sleeping.
        const std::int32_t value = thread->sigwait_word.load();
        const int candidate = FirstPendingInSet(thread, *set);
        if (candidate != 0) {
            // If the count was used up since the scan, the loop looks again rather than report a
            // signal it did not get.
            if (TakePendingSignal(thread, candidate)) {
                taken = candidate;
                break;
            }
            continue;
        }
        const Spin::AsleepScope asleep;
        Futex::Wait(&thread->sigwait_word, value, nullptr);
    }
    *sig = taken;
    // From here on these signals go to their handlers again.
    thread->in_sigwait = false;
    for (auto& word : thread->sigwait_set) {
        word.store(0);
    }
    return 0;
}

int posix_sigpending(OrbisSigset* set) {
    using namespace ExceptionDetail;
    Pthread* const thread = current_thread;
    if (thread == nullptr || set == nullptr) {
        SetErrno(POSIX_EINVAL);
        return -1;
    }
    if (!GuestWritable(set)) {
        SetErrno(POSIX_EFAULT);
        return -1;
    }
    set->bits.fill(0);
    for (int sig = 1; sig <= OrbisSignalCount; ++sig) {
        // The counts shrink to one bit each: a signal pending three times looks the same as one
        // pending once. Nothing is consumed.
        if (thread->pending_signals[sig - 1].load() > 0) {
            set->bits[Word(sig)] |= Bit(sig);
        }
    }
    return 0;
}

std::int32_t sceKernelInstallExceptionHandler(std::int32_t sig, OrbisExceptionHandler handler) {
    using namespace ExceptionDetail;
    // Without a handler the next fault would stop the program in the dispatcher.
    if (!AcceptsExceptionHandler(sig) || handler == nullptr) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    OrbisExceptionHandler expected = nullptr;
    // Succeeds only on an empty slot, so of two threads installing for one signal a single one
    // wins and the other is told so. Replacing a handler takes a remove first.
    if (!g_exception_handlers[sig - 1].compare_exchange_strong(expected, handler)) {
        return EXCEPTION_ALREADY_INSTALLED;
    }
    LOG_INFO(Lib_Kernel, "Installing signal handler for {}", sig);
    // The action calls the common dispatcher, not the game's function, because exception handlers
    // take the signal and context without the siginfo record. This also overwrites an action set
    // earlier through sigaction.
    g_actions[sig - 1] = OrbisSigaction{reinterpret_cast<std::uint64_t>(&sceCallbackHandler),
                                        ExceptionActionFlags, OrbisSigset{}, 0};
    return ORBIS_OK;
}

std::int32_t sceKernelRemoveExceptionHandler(std::int32_t sig) {
    using namespace ExceptionDetail;
    if (!AcceptsExceptionHandler(sig)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    g_exception_handlers[sig - 1].store(nullptr);
    // Returns to the default action rather than to one from before the install. Removing where
    // nothing was installed succeeds too.
    g_actions[sig - 1] = OrbisSigaction{};
    return ORBIS_OK;
}

std::int32_t sceKernelRaiseException(Pthread* thread, std::int32_t sig) {
    // Other signals are refused even if they accept an exception handler.
    if (sig != ORBIS_SIGUSR1) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // The POSIX result is turned into the kernel's own form of error code.
    return sceKernelError(posix_pthread_kill(thread, sig));
}

std::int32_t sceKernelDebugRaiseException(std::int32_t error, std::int32_t flags) {
    if (flags != 0) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // With zero flags the call does not return: it stops the program and reports the error.
    UNREACHABLE_MSG("error {:#x}", static_cast<std::uint32_t>(error));
}

// Connects both host entry points to the signal dispatcher; until this has run, guest faults and
// queued signals do not reach this code. The suspend hooks are wrapped around the two functions
// before they are handed over.
void InstallGuestSignalDelivery() {
    Core::GuestSignalDelivery delivery{};
    delivery.deliver = &ExceptionDetail::DeliverFault;
    delivery.deliver_pending = &ExceptionDetail::DeliverPendingFromHost;
    Core::SignalDispatch::GetInstance().SetGuestSignalDelivery(WithSuspendHooks(delivery));
}

void RegisterException(Core::Loader::SymbolsResolver* sym) {
    using namespace ExceptionDetail;
    static constexpr const char* Libraries3[] = {"libkernel", "libkernel_psmkit", "libScePosix"};
    const LibExports add{sym, "libkernel"};
    // Exports the variable itself, so the set that posix_signal consults is the one the game can
    // reach.
    add.Object("nQVWJEGHObc", &g_sigintr);
    // The same functions are offered under three library names, so a game's import works whichever
    // it links against.
    for (const char* const library : Libraries3) {
        add("KiJEPEWRyUY", library, posix_sigaction);
        add("VADc3MNQ3cM", library, posix_signal);
        add("+F7C-hdk7+E", library, posix_sigemptyset);
        add("VkTAsrZDcJ0", library, posix_sigfillset);
        add("JUimFtKe0Kc", library, posix_sigaddset);
        add("Nd-u09VFSCA", library, posix_sigdelset);
        add("JnNl8Xr-z4Y", library, posix_sigismember);
        add("aPcyptbOiZs", library, posix_sigprocmask);
        add("yH-uQW3LbX0", library, posix_pthread_kill);
        add("sHziAegVp74", library, posix_sigaltstack);
    }
    // A second symbol for the function registered in the loop, as the two debug symbols at the end
    // also share one.
    add("JZKw5+Wrnaw", {"libkernel", "libScePosix"}, posix_sigprocmask);
    add("KZ-4qlqlpmo", posix_sigsuspend);
    add("mrbHXqK8wkg", posix_sigwait);
    add("hpoDTzy9Yy0", {"libkernel", "libScePosix"}, posix_sigpending);
    add("0t0-MxQNwK4", {"libkernel", "libScePosix"}, posix_raise);
    add("WkwEd3N7w0Y", {"libkernel", "libkernel_unity"}, sceKernelInstallExceptionHandler);
    add("Qhv5ARAoOEc", {"libkernel", "libkernel_unity"}, sceKernelRemoveExceptionHandler);
    add("il03nluKfMk", "libkernel_unity", sceKernelRaiseException);
    add("OMDRKKAZ8I4", sceKernelDebugRaiseException);
    add("zE-wXIZjLoM", sceKernelDebugRaiseException);
}

} // namespace Libraries::Kernel
