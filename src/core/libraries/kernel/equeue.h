// Kernel event queues in the manner of kqueue: a queue is a guest descriptor on which the game
// registers events (user events, periodic and one-shot timers, descriptor readiness) and waits
// until some have fired. Other served libraries add and fire their own events on the game's
// queues through GetEqueue and EqueueInternal (video out adds its flips and vertical blanks).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/enum_names.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Kernel {

struct OrbisKernelTimespec;

#define ORVANE_EVENT_FILTERS(X)                                                                    \
    X(None, 0)                                                                                     \
    X(Read, -1)                                                                                    \
    X(Write, -2)                                                                                   \
    X(Aio, -3)                                                                                     \
    X(Vnode, -4)                                                                                   \
    X(Proc, -5)                                                                                    \
    X(Signal, -6)                                                                                  \
    X(Timer, -7)                                                                                   \
    X(Fs, -9)                                                                                      \
    X(Lio, -10)                                                                                    \
    X(User, -11)                                                                                   \
    X(Polling, -12)                                                                                \
    X(VideoOut, -13)                                                                               \
    X(GraphicsCore, -14)                                                                           \
    X(HrTimer, -15)
enum class EventFilter : std::int16_t { ORVANE_EVENT_FILTERS(ORVANE_ENUMERATOR) };
// The enumerator's name; empty for a value without one.
std::string_view EventFilterName(std::int16_t filter);

// Event flags (the record's flags word).
constexpr std::uint16_t EventAdd = 0x0001;
constexpr std::uint16_t EventDelete = 0x0002;
constexpr std::uint16_t EventOneShot = 0x0010;
constexpr std::uint16_t EventClear = 0x0020;
constexpr std::uint16_t EventError = 0x4000;
constexpr std::uint16_t EventEof = 0x8000;
// In a kevent change of a user event: fire it.
constexpr std::uint32_t UserEventTrigger = 0x01000000;
// The watch bits a file event may carry.
constexpr std::uint32_t FileEventWatchMask = 0x6F;

// The video-out library's event ids.
constexpr std::uint64_t VideoOutFlipIdent = 6;
constexpr std::uint64_t VideoOutVblankIdent = 7;

// An event as the game sees it.
struct OrbisKernelEvent {
    std::uint64_t ident;
    std::int16_t filter;
    std::uint16_t flags;
    std::uint32_t fflags;
    std::int64_t data;
    std::uint64_t udata;
};
static_assert(sizeof(OrbisKernelEvent) == 32);

// A high-resolution time: whole seconds and a 64-bit binary fraction of a second.
struct HrTime {
    std::int64_t seconds;
    std::uint64_t fraction;
};

// The armed Asio timer of a timer event (kept out of this header).
struct EqueueTimer;
struct EqueueTimerDeleter {
    void operator()(EqueueTimer* timer) const noexcept;
};

// One registered event. A caller building one for AddEvent fills `event` (and `owner_data`);
// the queue keeps its own copy.
struct EqueueEvent {
    OrbisKernelEvent event{};
    // The adding library's own pointer (video out: its port); copied, never read.
    void* owner_data = nullptr;
    std::chrono::steady_clock::time_point time_added{};
    std::chrono::nanoseconds period{0};
    std::unique_ptr<EqueueTimer, EqueueTimerDeleter> timer;
    bool is_triggered = false;

    // Read, write and file events look at their descriptor again; the others answer the flag.
    bool IsTriggered();
    // Destroys the timer, which cancels its pending wait.
    void ResetTimer();
};

// A one-shot high-resolution timer too short for the service thread: the waiting thread
// watches the clock itself.
struct SmallTimer {
    OrbisKernelEvent event{};
    std::chrono::steady_clock::time_point time_added{};
    std::chrono::nanoseconds interval{0};
};

// High-resolution timers of this length or less are small timers.
constexpr std::chrono::nanoseconds SmallTimerLimit{1'199'999};

class EqueueInternal : public std::enable_shared_from_this<EqueueInternal> {
public:
    // What a timer's expiry runs on the service thread (the timer's serial tells a stale
    // expiry from one of the armed timer).
    using TimerExpiry = void (*)(const std::shared_ptr<EqueueInternal>& queue,
                                 const OrbisKernelEvent& record, std::uint64_t serial);

    EqueueInternal(int id, std::string name);
    ~EqueueInternal();
    EqueueInternal(const EqueueInternal&) = delete;
    EqueueInternal& operator=(const EqueueInternal&) = delete;

    int Id() const {
        return id;
    }
    const std::string& Name() const {
        return name;
    }

    // Adds the event, or updates the one with the same (ident, filter); takes the caller's
    // timer over and fills the caller's record in passing. False when a timer could not be
    // armed or the queue has been deleted.
    bool AddEvent(EqueueEvent& event);
    bool RemoveEvent(std::uint64_t ident, std::int16_t filter);
    // Fires every matching event and wakes one waiter; whether any matched. Video-out events
    // pack the trigger data with their fire count and time-stamp bits.
    bool TriggerEvent(std::uint64_t ident, std::int16_t filter, std::uint64_t trigger_data);
    // Records written (in the order the events were added), 0 when the time-out passed, or
    // ORBIS_KERNEL_ERROR_EBADF when the queue is deleted meanwhile. `capacity` is at least 1.
    int WaitForEvents(OrbisKernelEvent* out, int capacity,
                      std::optional<std::uint64_t> timeout_us);
    // The delivery alone, without waiting.
    int GetTriggeredEvents(OrbisKernelEvent* out, int capacity);
    // Arms (or re-arms from its last expiry) the timer of the Timer or HrTimer event.
    bool ScheduleEvent(std::uint64_t ident, std::int16_t filter, TimerExpiry expiry);
    bool AddSmallTimer(EqueueEvent& event);
    bool RemoveSmallTimer(std::uint64_t ident);
    bool HasSmallTimers();
    // Whether a read or write event is registered.
    bool HasPolledEvents();
    bool EventExists(std::uint64_t ident, std::int16_t filter);

    // Deletion: drops every event (cancelling the timers) and wakes every waiter, which then
    // answers EBADF. Later calls find nothing to do.
    void Close();
    bool IsClosed();

private:
    EqueueEvent* FindLocked(std::uint64_t ident, std::int16_t filter);
    bool ArmLocked(EqueueEvent& event, TimerExpiry expiry);
    int DeliverLocked(OrbisKernelEvent* out, int capacity);
    bool HasPolledLocked() const;
    // Watches the short-timer table until a timer is due or the deadline passes; nothing once
    // the table is empty, which sends the caller back to the ordinary wait.
    std::optional<int> WaitForSmallTimer(OrbisKernelEvent* out, int capacity,
                                         std::chrono::steady_clock::time_point deadline);

    // One firing of the timer armed as `serial`, unless stale; `rearm` (or null) arms the next.
    void ExpireTimer(const OrbisKernelEvent& record, std::uint64_t serial, TimerExpiry rearm);

    friend void TimerCallback(const std::shared_ptr<EqueueInternal>& queue,
                              const OrbisKernelEvent& record, std::uint64_t serial);
    friend void HrTimerCallback(const std::shared_ptr<EqueueInternal>& queue,
                                const OrbisKernelEvent& record, std::uint64_t serial);

    // The events by the order they were added in; what delivery walks is only the part that
    // may be triggered, and (ident, filter) finds an event without a walk.
    using EventList = std::map<std::uint64_t, EqueueEvent>;
    struct EventKey {
        std::uint64_t ident;
        std::int16_t filter;
        bool operator==(const EventKey&) const = default;
    };
    struct EventKeyHash {
        std::size_t operator()(const EventKey& key) const noexcept;
    };

    // The registered event, or events.end().
    EventList::iterator LookUpLocked(std::uint64_t ident, std::int16_t filter);
    EventList::iterator InsertLocked();
    void EraseLocked(EventList::iterator it);
    // Sets the event's trigger flag.
    void MarkTriggeredLocked(EventList::iterator it);

    const int id;
    const std::string name;
    std::mutex mutex;
    EventList events;
    std::unordered_map<EventKey, EventList::iterator, EventKeyHash> index;
    // Every event whose trigger flag is set, and every event that looks at its descriptor
    // (whose state only a look tells), by add order. Stale entries (flag cleared) are
    // dropped as delivery meets them.
    std::map<std::uint64_t, EventList::iterator> pending;
    std::size_t read_write_events = 0;
    std::uint64_t next_order = 0;
    std::condition_variable condition;
    std::unordered_map<std::uint64_t, SmallTimer> small_timers;
    bool closed = false;
};

// Expiries of Timer events (re-armed unless one-shot) and HrTimer events (never re-armed).
void TimerCallback(const std::shared_ptr<EqueueInternal>& queue, const OrbisKernelEvent& record,
                   std::uint64_t serial);
void HrTimerCallback(const std::shared_ptr<EqueueInternal>& queue,
                     const OrbisKernelEvent& record, std::uint64_t serial);

// The queue on a descriptor, or null.
std::shared_ptr<EqueueInternal> GetEqueue(int fd);
// A new queue on the lowest free descriptor; its descriptor.
int CreateEqueue(std::string name);
// Removes the queue on the descriptor, wakes its waiters and frees the descriptor; false when
// the descriptor holds no queue. Closing a queue's descriptor comes here too.
bool DeleteEqueue(int fd);

using OrbisKernelEqueue = std::uint64_t;

int posix_kqueue();
int posix_kevent(int fd, const OrbisKernelEvent* changes, int nchanges, OrbisKernelEvent* events,
                 int nevents, const OrbisKernelTimespec* timeout);
std::int32_t sceKernelCreateEqueue(OrbisKernelEqueue* eq, const char* name);
std::int32_t sceKernelDeleteEqueue(OrbisKernelEqueue eq);
std::int32_t sceKernelWaitEqueue(OrbisKernelEqueue eq, OrbisKernelEvent* events, int capacity,
                                 int* count, const std::uint32_t* timeout_us);
std::int32_t sceKernelAddUserEvent(OrbisKernelEqueue eq, int id);
std::int32_t sceKernelAddUserEventEdge(OrbisKernelEqueue eq, int id);
std::int32_t sceKernelTriggerUserEvent(OrbisKernelEqueue eq, int id, void* udata);
std::int32_t sceKernelDeleteUserEvent(OrbisKernelEqueue eq, int id);
std::int32_t sceKernelAddTimerEvent(OrbisKernelEqueue eq, int id, std::uint32_t period_us,
                                    void* udata);
std::int32_t sceKernelDeleteTimerEvent(OrbisKernelEqueue eq, int id);
std::int32_t sceKernelAddHRTimerEvent(OrbisKernelEqueue eq, int id, const OrbisKernelTimespec* ts,
                                      void* udata);
std::int32_t sceKernelDeleteHRTimerEvent(OrbisKernelEqueue eq, int id);
std::int32_t sceKernelAddReadEvent(OrbisKernelEqueue eq, int fd, std::uint64_t size, void* udata);
std::int32_t sceKernelDeleteReadEvent(OrbisKernelEqueue eq, int fd);
std::int32_t sceKernelAddWriteEvent(OrbisKernelEqueue eq, int fd, std::uint64_t size,
                                    void* udata);
std::int32_t sceKernelDeleteWriteEvent(OrbisKernelEqueue eq, int fd);
std::int32_t sceKernelAddFileEvent(OrbisKernelEqueue eq, int fd, std::uint32_t watch,
                                   void* udata);
std::int32_t sceKernelDeleteFileEvent(OrbisKernelEqueue eq, int fd);
std::uint64_t sceKernelGetEventId(const OrbisKernelEvent* event);
int sceKernelGetEventFilter(const OrbisKernelEvent* event);
std::int64_t sceKernelGetEventData(const OrbisKernelEvent* event);
std::uint32_t sceKernelGetEventFflags(const OrbisKernelEvent* event);
std::uint64_t sceKernelGetEventUserData(const OrbisKernelEvent* event);
std::int32_t sceKernelGetEventError(const OrbisKernelEvent* event);

void RegisterEventQueue(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Kernel
