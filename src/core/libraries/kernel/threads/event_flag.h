// Kernel event flags: a 64-bit pattern of event bits on which guest threads wait until all or
// any of their bits are on, clearing bits as they are released. The game's handle is the
// address of the flag object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

// Creation attributes: bits 0-3 the queue mode, 32 and above for several waiters.
constexpr std::uint32_t EventFlagAttrFifo = 0x01;
constexpr std::uint32_t EventFlagAttrPriority = 0x02;
constexpr std::uint32_t EventFlagAttrSingle = 0x10;
constexpr std::uint32_t EventFlagAttrMulti = 0x20;
// Wait modes: bits 0-3 all or any of the bits, bits 4-7 what a release clears.
constexpr std::uint32_t EventFlagWaitAnd = 0x01;
constexpr std::uint32_t EventFlagWaitOr = 0x02;
constexpr std::uint32_t EventFlagWaitClearAll = 0x10;
constexpr std::uint32_t EventFlagWaitClearPattern = 0x20;

class EventFlagInternal {
public:
    enum class QueueMode : std::uint32_t { Fifo = 0, Priority = 1 };
    enum class WaitMode : std::uint32_t { And = 0, Or = 1 };
    enum class ClearMode : std::uint32_t { None = 0, All = 1, Bits = 2 };

    EventFlagInternal(std::string name, bool multiple_waiters, QueueMode queue_mode,
                      std::uint64_t pattern);

    // 0, or a status code: deleted, a second waiter on a single-waiter flag, cancelled, timed
    // out. A time-out in microseconds ends at 0 only when it ran out.
    std::int32_t Wait(std::uint64_t bits, WaitMode wait_mode, ClearMode clear_mode,
                      std::uint64_t* result, std::uint32_t* timeout_us);
    // As a wait that may not block: EBUSY instead of ETIMEDOUT.
    std::int32_t Poll(std::uint64_t bits, WaitMode wait_mode, ClearMode clear_mode,
                      std::uint64_t* result);
    void Set(std::uint64_t bits);
    // Keeps only the bits that are set in `bits`.
    void Clear(std::uint64_t bits);
    // Releases every waiter as cancelled with the new pattern; writes their number when asked.
    void Cancel(std::uint64_t pattern, std::int32_t* waiters);
    // Releases every waiter as deleted and returns once they have all left.
    void Delete();

private:
    struct Waiter {
        std::condition_variable wake;
        std::uint64_t bits = 0;
        WaitMode wait_mode = WaitMode::And;
        ClearMode clear_mode = ClearMode::None;
        std::uint64_t result = 0;
        bool released = false;
        bool cancelled = false;
        bool deleted = false;
        bool timed_out = false;
        std::int32_t priority = 0;

        bool Woken() const {
            return released || cancelled || deleted;
        }
    };

    static bool Met(std::uint64_t pattern, std::uint64_t bits, WaitMode mode);
    static void ApplyClear(std::uint64_t& pattern, std::uint64_t bits, ClearMode mode);
    void AddWaiter(Waiter* waiter);
    void RemoveWaiter(Waiter* waiter);

    std::mutex mutex;
    // In release order.
    std::vector<Waiter*> waiters;
    std::condition_variable deletion_wake;
    const std::string name;
    const bool multiple_waiters;
    const QueueMode queue_mode;
    bool deleted = false;
    std::uint64_t pattern;
};
using OrbisKernelEventFlag = EventFlagInternal*;

std::int32_t sceKernelCreateEventFlag(OrbisKernelEventFlag* ef, const char* name,
                                      std::uint32_t attr, std::uint64_t init_pattern,
                                      const void* option);
std::int32_t sceKernelDeleteEventFlag(OrbisKernelEventFlag ef);
std::int32_t sceKernelOpenEventFlag(void* ef, const char* name);
std::int32_t sceKernelCloseEventFlag();
std::int32_t sceKernelSetEventFlag(OrbisKernelEventFlag ef, std::uint64_t bits);
std::int32_t sceKernelClearEventFlag(OrbisKernelEventFlag ef, std::uint64_t bits);
std::int32_t sceKernelCancelEventFlag(OrbisKernelEventFlag ef, std::uint64_t pattern,
                                      std::int32_t* waiters);
std::int32_t sceKernelPollEventFlag(OrbisKernelEventFlag ef, std::uint64_t bits,
                                    std::uint32_t wait_mode, std::uint64_t* result);
std::int32_t sceKernelWaitEventFlag(OrbisKernelEventFlag ef, std::uint64_t bits,
                                    std::uint32_t wait_mode, std::uint64_t* result,
                                    std::uint32_t* timeout_us);

void RegisterEventFlag(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
