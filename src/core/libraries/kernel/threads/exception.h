// Guest signals: the console's signal numbers (1 to 128), the process-wide table of actions, each
// guest thread's mask, pending counts, waits and alternate stack, delivery to guest handlers on
// the thread's own host thread, the exception handlers the game installs for CPU faults, and
// the conversion between the host's interrupted context and the console's context record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <signal.h>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

struct Pthread;

constexpr int OrbisSignalCount = 128;

// Console signal numbers the kernel itself names.
constexpr int ORBIS_SIGILL = 4;
constexpr int ORBIS_SIGFPE = 8;
constexpr int ORBIS_SIGKILL = 9;
constexpr int ORBIS_SIGBUS = 10;
constexpr int ORBIS_SIGSEGV = 11;
constexpr int ORBIS_SIGSTOP = 17;
constexpr int ORBIS_SIGUSR1 = 30;

// Action flags.
constexpr std::uint32_t ORBIS_SA_ONSTACK = 0x1;
constexpr std::uint32_t ORBIS_SA_RESTART = 0x2;
constexpr std::uint32_t ORBIS_SA_RESETHAND = 0x4;
constexpr std::uint32_t ORBIS_SA_NODEFER = 0x10;
constexpr std::uint32_t ORBIS_SA_SIGINFO = 0x40;

// Alternate stack flags.
constexpr std::int32_t ORBIS_SS_ONSTACK = 0x1;
constexpr std::int32_t ORBIS_SS_DISABLE = 0x4;

// Signal n is bit (n - 1) % 32 of word (n - 1) / 32.
struct OrbisSigset {
    std::array<std::uint32_t, 4> bits;
};

struct OrbisSigaction {
    std::uint64_t handler; // 0 default, 1 ignore, else a guest function
    std::uint32_t flags;
    OrbisSigset mask;
    std::uint32_t padding;
};
static_assert(sizeof(OrbisSigaction) == 32);

struct OrbisStack {
    void* base;
    std::uint64_t size;
    std::int32_t flags;
    std::int32_t padding;
};
static_assert(sizeof(OrbisStack) == 24);

struct OrbisSiginfo {
    std::int32_t signo;
    std::int32_t error;
    std::int32_t code;
    std::int32_t pid;
    std::uint32_t uid;
    std::int32_t status;
    void* addr;
    std::uint64_t value;
    std::uint8_t reason[40];
};
static_assert(sizeof(OrbisSiginfo) == 80);

// The context record handed to guest handlers (the console's layout).
struct OrbisMcontext {
    std::uint64_t mc_onstack;
    std::uint64_t rdi, rsi, rdx, rcx, r8, r9, rax, rbx, rbp, r10, r11, r12, r13, r14, r15;
    std::uint32_t trapno;
    std::uint16_t fs, gs;
    std::uint64_t addr;
    std::uint32_t flags;
    std::uint16_t es, ds;
    std::uint64_t err;
    std::uint64_t rip, cs, rflags, rsp, ss;
};
struct OrbisUcontext {
    OrbisSigset uc_sigmask;
    std::uint8_t reserved0[48];
    OrbisMcontext uc_mcontext;
    std::uint8_t reserved1[1280 - 64 - sizeof(OrbisMcontext)];
};
static_assert(sizeof(OrbisUcontext) == 1280);
static_assert(offsetof(OrbisUcontext, uc_mcontext.rdi) == 72 &&
              offsetof(OrbisUcontext, uc_mcontext.rbp) == 136 &&
              offsetof(OrbisUcontext, uc_mcontext.r15) == 184 &&
              offsetof(OrbisUcontext, uc_mcontext.fs) == 196 &&
              offsetof(OrbisUcontext, uc_mcontext.addr) == 200 &&
              offsetof(OrbisUcontext, uc_mcontext.rip) == 224 &&
              offsetof(OrbisUcontext, uc_mcontext.rsp) == 248);

// The console number of a host signal; unknown ones stop the program.
int NativeToOrbisSignal(int native);
// The registers of a host context (a ucontext_t*) in the record, and nothing else.
void HostRegistersToGuest(OrbisUcontext* guest, const void* host_context);
// Fills the record from the host's interrupted context and remembers that context for the
// calling host thread; nothing unless both host pointers are given.
void HostContextToGuest(OrbisUcontext* guest, const siginfo_t* info, void* host_context);
// Copies the general registers, RIP and RSP back into the remembered host context.
void GuestContextToHost(const OrbisUcontext* guest);

// The thread side, on `thread`'s record.
bool IsSignalBlocked(const Pthread* thread, int sig);
void QueueSignal(Pthread* thread, int sig);
bool TakePendingSignal(Pthread* thread, int sig);
int FirstPendingInSet(const Pthread* thread, const OrbisSigset& set);
int NextDeliverableSignal(const Pthread* thread);
bool HasDeliverableSignal(const Pthread* thread);
// Sends host SIGUSR1 to the thread's host thread, which then delivers its pending signals.
void InterruptThread(Pthread* thread);
void SetSignalMask(Pthread* thread, const OrbisSigset& mask);
OrbisSigset GetSignalMask(const Pthread* thread);
// On the signalled thread, inside the host handler. Both pointers may be null.
void DeliverPendingSignal(OrbisSiginfo* info, OrbisUcontext* context);
// True when the signal was handled (a handler ran, or it was ignored).
bool DeliverSignal(Pthread* thread, int sig, OrbisSiginfo* info, OrbisUcontext* context);

// Exports. The POSIX calls set the guest errno and answer -1, except those that answer the
// error itself (sigprocmask, pthread_sigmask, pthread_kill, raise, sigwait).
int posix_sigaction(int sig, const OrbisSigaction* act, OrbisSigaction* oact);
std::uint64_t posix_signal(int sig, std::uint64_t handler);
int posix_sigemptyset(OrbisSigset* set);
int posix_sigfillset(OrbisSigset* set);
int posix_sigaddset(OrbisSigset* set, int sig);
int posix_sigdelset(OrbisSigset* set, int sig);
int posix_sigismember(const OrbisSigset* set, int sig);
int posix_sigprocmask(int how, const OrbisSigset* set, OrbisSigset* oset);
int posix_pthread_kill(Pthread* thread, int sig);
int posix_raise(int sig);
int posix_sigaltstack(const OrbisStack* ss, OrbisStack* old_ss);
int posix_sigsuspend(const OrbisSigset* set);
int posix_sigwait(const OrbisSigset* set, int* sig);
int posix_sigpending(OrbisSigset* set);

using OrbisExceptionHandler = void (*)(int sig, void* context);
std::int32_t sceKernelInstallExceptionHandler(std::int32_t sig, OrbisExceptionHandler handler);
std::int32_t sceKernelRemoveExceptionHandler(std::int32_t sig);
std::int32_t sceKernelRaiseException(Pthread* thread, std::int32_t sig);
std::int32_t sceKernelDebugRaiseException(std::int32_t error, std::int32_t flags);

// Makes the host signal handler deliver to guest threads (faults, SIGUSR1, the pause signal).
void InstallGuestSignalDelivery();

void RegisterException(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
