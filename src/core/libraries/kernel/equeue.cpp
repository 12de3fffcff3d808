/*
 * Implements event queues named by file descriptors: a guest registers events under an (ident,
 * filter) pair, and a wait copies out those that are ready. A process-wide map leads from
 * descriptor to queue, and each queue guards its events, index, pending list and short timers with
 * one mutex. Triggers and timer expiries mark an event and wake a waiter, while descriptor events
 * are looked at during delivery. Functions ending in Locked expect that mutex to be held. Closing
 * sets a flag under the mutex, so late callers and expiries give up.
 */
#include "core/libraries/kernel/equeue.h"

// Before Asio: Boost 1.74's Asio needs std::exchange from it under C++20.
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <shared_mutex>

#include <sched.h>

#include "common/logging/log.h"
#include "common/native_clock.h"
#include "core/file_sys/handle_table.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/kernel_service.h"
#include "core/libraries/kernel/threads/spin.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"
#include "core/libraries/network/kernel_sockets.h"
#include "core/memory.h"

namespace Libraries::Kernel {

// The Asio timer behind one timer event, running on the kernel service context. A pending wait
// carries the serial rather than a pointer to this object, so an expiry that comes late can be
// told apart even after the timer is gone.
struct EqueueTimer {
    explicit EqueueTimer(std::uint64_t serial_) : timer{KernelServiceContext}, serial{serial_} {}
    boost::asio::steady_timer timer;
    // Tells an expiry of this timer from one of a timer that replaced it.
    const std::uint64_t serial;
};

// Deleting the timer cancels its pending wait; the handler then runs with operation_aborted and
// leaves the event alone.
void EqueueTimerDeleter::operator()(EqueueTimer* timer) const noexcept {
    delete timer;
}

namespace EqueueDetail {

using Clock = std::chrono::steady_clock;
using Core::FileSys::FileType;
using Core::FileSys::HandleTable;

constexpr std::size_t MaxQueueName = 32;
constexpr std::uint64_t VideoOutUnpackedIdent = 0xFE;
constexpr std::uint64_t VideoOutCountMask = 0xF000;
constexpr std::uint64_t VideoOutCountMax = 15;
constexpr std::int64_t NanosPerSecond = 1'000'000'000;
constexpr std::int64_t NanosPerMilli = 1'000'000;
// A periodic timer fires at most once a millisecond: a shorter period would keep the service
// thread busy re-arming a timer that is always due.
constexpr std::int64_t MinTimerPeriodMs = 1;
// Longer periods and waits are cut to about a century, which keeps every deadline in range.
constexpr std::int64_t MaxTimerPeriodMs = 3'155'760'000'000;
constexpr std::int64_t MaxHrSeconds = 3'155'760'000;
constexpr std::uint64_t MaxWaitUs = 3'155'760'000'000'000;
// Bounds on one sleep while read or write events are registered. Their readiness is found by
// looking at the descriptor, so a waiter has to wake up and look again.
constexpr auto PolledWaitMax = std::chrono::milliseconds{10};
constexpr auto PolledWaitMin = std::chrono::milliseconds{1};

// Shared by all queues, so no two timers carry the same serial.
std::atomic<std::uint64_t> next_timer_serial{1};

bool IsFilter(const OrbisKernelEvent& event, EventFilter filter) {
    return event.filter == static_cast<std::int16_t>(filter);
}

// These filters keep no lasting trigger: whether they are ready is worked out from the descriptor
// at each look.
bool IsPolledFilter(std::int16_t filter) {
    return filter == static_cast<std::int16_t>(EventFilter::Read) ||
           filter == static_cast<std::int16_t>(EventFilter::Write) ||
           filter == static_cast<std::int16_t>(EventFilter::Vnode);
}

// What a delivery with the clear flag and a look that finds nothing leave behind.
void ResetState(EqueueEvent& event) {
    event.is_triggered = false;
    event.event.fflags = 0;
    event.event.data = 0;
    event.event.flags &= 0x3FFF;
}

// The descriptor is gone: delivered with the error flag and EBADF as its data.
bool ErrorForm(EqueueEvent& event) {
    event.is_triggered = true;
    event.event.data = static_cast<std::int64_t>(ORBIS_KERNEL_ERROR_EBADF);
    event.event.fflags = 0;
    event.event.flags |= EventError;
    return true;
}

// Also wipes what an earlier look left behind, so stale data cannot be delivered later. Returns
// false so that a look can end with it directly.
bool NotTriggered(EqueueEvent& event) {
    ResetState(event);
    return false;
}

// Records a ready event and returns true for the caller to pass on. A caller that wants the
// end-of-file flag adds it afterwards.
bool Triggered(EqueueEvent& event, std::int64_t data) {
    event.is_triggered = true;
    event.event.data = data;
    event.event.fflags = 0;
    return true;
}

// period = seconds * 10^9 + the upper half of the fraction in nanoseconds, saturated.
std::chrono::nanoseconds HrPeriod(const HrTime& time) {
    // Negative seconds count as 0, and the upper bound keeps the multiplication by 10^9 within 64
    // bits.
    const std::int64_t seconds = std::clamp<std::int64_t>(time.seconds, 0, MaxHrSeconds);
    // Only the upper 32 bits of the fraction are used, so the product fits in 64 bits. An upper
    // half of 0x80000000, or 2^31, gives 10^9 * 2^31 / 2^32 = 500,000,000 ns.
    const std::uint64_t fraction_ns =
        (static_cast<std::uint64_t>(NanosPerSecond) * (time.fraction >> 32)) >> 32;
    return std::chrono::nanoseconds{seconds * NanosPerSecond +
                                    static_cast<std::int64_t>(fraction_ns)};
}

// Clamps before multiplying, so the product cannot overflow: 0 or a negative value becomes 1 ms,
// which is 1,000,000 ns.
std::chrono::nanoseconds TimerPeriod(std::int64_t milliseconds) {
    return std::chrono::nanoseconds{
        std::clamp(milliseconds, MinTimerPeriodMs, MaxTimerPeriodMs) * NanosPerMilli};
}

// The steady-clock time a wait of this many microseconds ends at.
Clock::time_point DeadlineAfter(Clock::time_point now, std::uint64_t timeout_us) {
    // The cut comes before the conversion to a signed duration, so a huge time-out cannot turn
    // into a deadline in the past.
    return now + std::chrono::microseconds{std::min(timeout_us, MaxWaitUs)};
}

// The process-wide map from descriptors to queues. Creation and deletion take it exclusively,
// look-ups shared; a queue handed out stays alive with its holder.
struct QueueMap {
    // Covers both maps, which gain and lose a descriptor together.
    std::shared_mutex mutex;
    std::unordered_map<int, std::shared_ptr<EqueueInternal>> queues;
    // The descriptor records the queues were made with, for freeing the right slot.
    std::unordered_map<int, const Core::FileSys::File*> records;
};

QueueMap& EqueueMap() {
    // Allocated once and never destroyed, so threads still running during process exit can go on
    // using the map.
    static QueueMap* const map = new QueueMap;
    return *map;
}

// The queue a handle names: its low 32 bits are the descriptor.
std::shared_ptr<EqueueInternal> QueueOf(OrbisKernelEqueue handle) {
    return GetEqueue(static_cast<std::int32_t>(static_cast<std::uint32_t>(handle)));
}

// Widens with the sign: -1 becomes 0xFFFFFFFFFFFFFFFF. Adding, triggering and deleting must all go
// through this, or a negative id would not be found again.
std::uint64_t IdentOf(int id) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(id));
}

// The bytes of `count` guest event records; a negative count has been refused before.
std::uint64_t RecordBytes(int count) {
    return static_cast<std::uint64_t>(std::max(count, 0)) * sizeof(OrbisKernelEvent);
}

bool Readable(const OrbisKernelEvent* event) {
    return Core::GuestCanRead(event, sizeof(*event));
}

// Turns a failed add into an error code. IsClosed takes the queue's mutex, so this must be called
// without holding it.
std::int32_t AddResult(EqueueInternal& queue, bool added) {
    if (added) {
        return ORBIS_OK;
    }
    return queue.IsClosed() ? ORBIS_KERNEL_ERROR_EBADF : ORBIS_KERNEL_ERROR_ENOMEM;
}

} // namespace EqueueDetail

using namespace EqueueDetail;

std::string_view EventFilterName(std::int16_t filter) {
    using enum EventFilter;
    switch (static_cast<EventFilter>(filter)) {
        ORVANE_EVENT_FILTERS(ORVANE_ENUM_NAME_CASE)
    }
    return {};
}

// ---- Events ----

bool EqueueEvent::IsTriggered() {
    // Events of the other filters answer with the stored flag. Polled ones are looked up afresh on
    // each call, which rewrites the record's data and flags, so a call on such an event changes
    // it.
    const std::int16_t filter = event.filter;
    if (!IsPolledFilter(filter)) {
        return is_triggered;
    }
    const int fd = static_cast<std::int32_t>(static_cast<std::uint32_t>(event.ident));
    // A descriptor that is no longer in the table makes the event ready with an error, so a waiter
    // hears of it instead of sleeping on.
    const auto record = HandleTable::GetInstance()->GetFile(fd);
    if (record == nullptr) {
        return ErrorForm(*this);
    }
    const FileType type = record->type.load();
    // A watch on a regular file is ready at every look, and `fflags` stays as it was registered.
    // Other descriptor types are never ready for this filter.
    if (filter == static_cast<std::int16_t>(EventFilter::Vnode)) {
        if (type != FileType::Regular) {
            return NotTriggered(*this);
        }
        is_triggered = true;
        event.data = 0;
        return true;
    }
    if (filter == static_cast<std::int16_t>(EventFilter::Write)) {
        // Regular files can always take a write; sockets have to be asked, and other types do not
        // become ready.
        if (type == FileType::Regular) {
            return Triggered(*this, 0);
        }
        if (type != FileType::Socket) {
            return NotTriggered(*this);
        }
        Net::KernelSelectEntry entry{fd, 2, 0};
        const auto polled = Net::PollSockets(&entry, 1);
        if (polled.value < 0) {
            // A socket that went away between the table look-up and the poll gets the same error
            // form as a missing descriptor. Other poll errors count as not ready.
            return polled.error == POSIX_EBADF ? ErrorForm(*this) : NotTriggered(*this);
        }
        return (entry.returned_events & 2) != 0 ? Triggered(*this, 0) : NotTriggered(*this);
    }
    // Read.
    if (type == FileType::Regular) {
        std::uint64_t size = 0;
        std::uint64_t position = 0;
        {
            // Size and position are taken under the record's lock, so both belong to the same
            // moment of the file.
            std::scoped_lock lk{record->mutex};
            if (record->file == nullptr) {
                return NotTriggered(*this);
            }
            size = record->file->GetSize();
            position = record->file->Tell();
        }
        // At or past the end the event is still ready, with no data and the end-of-file flag, so a
        // reader is not left waiting. Before the end the data is the distance left: size 100 at
        // position 40 gives 60.
        if (size <= position) {
            Triggered(*this, 0);
            event.flags |= EventEof;
            return true;
        }
        return Triggered(*this, static_cast<std::int64_t>(size - position));
    }
    if (type != FileType::Socket) {
        return NotTriggered(*this);
    }
    // The byte count comes first because it can settle the look without a poll. With no bytes, or
    // when the count fails, the poll below decides.
    const auto waiting = Net::GetReadableBytes(fd);
    if (waiting.error == 0 && waiting.value > 0) {
        return Triggered(*this, waiting.value);
    }
    Net::KernelSelectEntry entry{fd, 1, 0};
    const auto polled = Net::PollSockets(&entry, 1);
    if (polled.value < 0) {
        return polled.error == POSIX_EBADF ? ErrorForm(*this) : NotTriggered(*this);
    }
    if ((entry.returned_events & 1) == 0) {
        return NotTriggered(*this);
    }
    // A readable socket with a known count of 0 has reached its end and is flagged so. When the
    // count could not be had, the data is 1, so that the event does not look like an end of file.
    const bool counted = waiting.error == 0 && waiting.value >= 0;
    Triggered(*this, counted ? waiting.value : 1);
    if (counted && waiting.value == 0) {
        event.flags |= EventEof;
    }
    return true;
}

// Also cancels a wait that is still pending on the timer.
void EqueueEvent::ResetTimer() {
    timer.reset();
}

// ---- Queues ----

EqueueInternal::EqueueInternal(int id_, std::string name_) : id{id_}, name{std::move(name_)} {}

EqueueInternal::~EqueueInternal() = default;

std::size_t EqueueInternal::EventKeyHash::operator()(const EventKey& key) const noexcept {
    // Idents are small numbers, descriptors or addresses: mixed, so that neighbours spread.
    std::uint64_t value = key.ident ^ (static_cast<std::uint64_t>(
                                           static_cast<std::uint16_t>(key.filter))
                                       << 48);
    // The shifts carry the upper bits down: the filter sits in bits 48 to 63 and would otherwise
    // hardly affect the low bits that may select a bucket.
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdull;
    value ^= value >> 33;
    return static_cast<std::size_t>(value);
}

EqueueInternal::EventList::iterator EqueueInternal::LookUpLocked(std::uint64_t ident,
                                                                 std::int16_t filter) {
    // The index leads from (ident, filter) to the event's place in the ordered list. A miss is
    // reported as events.end(), which callers must test for.
    const auto found = index.find(EventKey{ident, filter});
    return found != index.end() ? found->second : events.end();
}

// The pointer is good only while the mutex is held, since another thread may remove the event
// afterwards.
EqueueEvent* EqueueInternal::FindLocked(std::uint64_t ident, std::int16_t filter) {
    const auto it = LookUpLocked(ident, filter);
    return it != events.end() ? &it->second : nullptr;
}

EqueueInternal::EventList::iterator EqueueInternal::InsertLocked() {
    // Keys only grow, so the list stays in the order of adding and the hint at the end is right.
    // The caller still has to enter the event in the index.
    const std::uint64_t order = next_order++;
    return events.emplace_hint(events.end(), order, EqueueEvent{});
}

// Takes an event out of all the places that know it. `record` refers into the list node, so the
// node goes last; erasing it earlier would leave the index key reading freed memory. The node's
// timer is destroyed along with it.
void EqueueInternal::EraseLocked(EventList::iterator it) {
    const OrbisKernelEvent& record = it->second.event;
    if (IsFilter(record, EventFilter::Read) || IsFilter(record, EventFilter::Write)) {
        --read_write_events;
    }
    pending.erase(it->first);
    index.erase(EventKey{record.ident, record.filter});
    events.erase(it);
}

void EqueueInternal::MarkTriggeredLocked(EventList::iterator it) {
    it->second.is_triggered = true;
    // Does nothing when the event is already pending, so repeated triggers before a delivery leave
    // a single entry.
    pending.emplace(it->first, it);
}

// File watches are not counted here; only read and write events make a waiter sleep in slices.
bool EqueueInternal::HasPolledLocked() const {
    return read_write_events != 0;
}

// Registers an event or updates the one with the same ident and filter. It first normalises the
// record, turning a timer's `data` into a period, then looks for an existing entry, and arms a
// timer only for a new one. The caller's event is modified, and its timer moved out when a new
// entry is made. Returns false on a closed queue.
bool EqueueInternal::AddEvent(EqueueEvent& event) {
    std::unique_lock lk{mutex};
    if (closed) {
        return false;
    }
    event.time_added = Clock::now();
    switch (static_cast<EventFilter>(event.event.filter)) {
    case EventFilter::HrTimer: {
        // For this filter `data` arrives as the address of the time, which has to stay valid until
        // this call returns. It is set to 0 here because the field counts expiries from now on.
        const auto* time = reinterpret_cast<const HrTime*>(event.event.data);
        event.period = time != nullptr ? HrPeriod(*time) : std::chrono::nanoseconds{0};
        event.event.data = 0;
        break;
    }
    case EventFilter::Timer:
        // For this filter `data` arrives in milliseconds and then becomes the expiry count as
        // well.
        event.period = TimerPeriod(event.event.data);
        event.event.data = 0;
        break;
    case EventFilter::Read:
    case EventFilter::Write:
    case EventFilter::Vnode:
        break;
    default:
        event.event.data = 0;
        break;
    }
    // The add flag is a command, not a state, so it is not handed back on delivery.
    event.event.flags &= static_cast<std::uint16_t>(~EventAdd);
    // Timers and the other non-polled events are cleared whenever they are delivered. User events
    // keep the caller's choice, which is what separates the plain from the edge variant.
    if (!IsPolledFilter(event.event.filter) && !IsFilter(event.event, EventFilter::User)) {
        event.event.flags |= EventClear;
    }

    // An existing event is updated in place: it keeps its position in the order and its trigger
    // flag.
    if (EqueueEvent* const found = FindLocked(event.event.ident, event.event.filter)) {
        // The timer of a timer event keeps running; the new period applies from its re-arm.
        found->period = event.period;
        found->event.udata = event.event.udata;
        found->event.flags = event.event.flags;
        found->event.fflags = event.event.fflags;
        found->event.data = event.event.data;
        // A trigger that has not been delivered yet still counts, so a waiter is woken for it.
        const bool triggered = found->IsTriggered();
        lk.unlock();
        if (triggered) {
            condition.notify_one();
        }
        return true;
    }

    // Looks before the record is copied, so that data and flags found by a polled look go into the
    // stored event.
    const bool triggered = event.IsTriggered();
    const auto it = InsertLocked();
    EqueueEvent& added = it->second;
    added.event = event.event;
    added.owner_data = event.owner_data;
    added.time_added = event.time_added;
    added.period = event.period;
    added.timer = std::move(event.timer);
    index.emplace(EventKey{added.event.ident, added.event.filter}, it);
    if (IsFilter(added.event, EventFilter::Read) || IsFilter(added.event, EventFilter::Write)) {
        ++read_write_events;
    }
    if (IsPolledFilter(added.event.filter)) {
        // Only a look at the descriptor tells: delivery always looks.
        added.is_triggered = event.is_triggered;
        // Polled events stay in the pending list for as long as they are registered, ready or not.
        pending.emplace(it->first, it);
    } else if (event.is_triggered) {
        MarkTriggeredLocked(it);
    }
    // The timer is armed after the event is in the index, still under the lock: an expiry finds
    // its event by that index and is dropped if it finds none.
    bool armed = true;
    if (IsFilter(added.event, EventFilter::Timer)) {
        armed = ArmLocked(added, &TimerCallback);
    } else if (IsFilter(added.event, EventFilter::HrTimer)) {
        armed = ArmLocked(added, &HrTimerCallback);
    }
    // Unlocked before the signal, so the woken thread does not run straight into a held mutex.
    lk.unlock();
    if (triggered) {
        condition.notify_one();
    }
    return armed;
}

// Drops the event with any trigger not yet delivered. An expiry already on its way finds no event
// and does nothing.
bool EqueueInternal::RemoveEvent(std::uint64_t ident, std::int16_t filter) {
    std::scoped_lock lk{mutex};
    const auto it = LookUpLocked(ident, filter);
    if (it == events.end()) {
        return false;
    }
    EraseLocked(it);
    return true;
}

// Marks the event and merges `trigger_data` into its record in the way its filter asks for.
// Returns whether there was such an event. Several triggers before one delivery end up in one
// record.
bool EqueueInternal::TriggerEvent(std::uint64_t ident, std::int16_t filter,
                                  std::uint64_t trigger_data) {
    bool matched = false;
    {
        std::scoped_lock lk{mutex};
        // (ident, filter) is unique: one event at most.
        if (const auto it = LookUpLocked(ident, filter); it != events.end()) {
            EqueueEvent& event = it->second;
            matched = true;
            MarkTriggeredLocked(it);
            switch (static_cast<EventFilter>(filter)) {
            case EventFilter::VideoOut:
                // Bits 0-11 the time stamp, 12-15 how often it fired since it was delivered
                // (stuck at 15), 16-63 the trigger's own value.
                if (trigger_data != 0 && (trigger_data & 0xFF) == ident &&
                    ident != VideoOutUnpackedIdent) {
                    // With an old count of 2 and trigger data 0x30006 for ident 6, the new value
                    // is 0x30000 | 3 << 12 = 0x33000 plus the low 12 bits of the clock. A count of
                    // 15 becomes min(15, 14) + 1 = 15 and so cannot spill into bit 16.
                    const std::uint64_t old = static_cast<std::uint64_t>(event.event.data);
                    const std::uint64_t count =
                        std::min((old & VideoOutCountMask) >> 12, VideoOutCountMax - 1) + 1;
                    event.event.data = static_cast<std::int64_t>(
                        (Common::FencedRdtsc() & 0xFFF) | (trigger_data & ~0xFFFFull) |
                        (count << 12));
                }
                // A trigger whose low byte does not match the ident, or one for the excluded
                // ident, still marks the event but leaves its data alone.
                break;
            case EventFilter::User:
                // The last trigger wins: its value replaces the one from registration or from
                // earlier triggers.
                event.event.udata = trigger_data;
                break;
            case EventFilter::Timer:
            case EventFilter::HrTimer:
                // Counts expiries since the last delivery, so a slow reader learns how many it
                // missed.
                event.event.data++;
                break;
            default:
                event.event.data = static_cast<std::int64_t>(trigger_data);
                break;
            }
        }
    }
    condition.notify_one();
    return matched;
}

// Copies out up to `capacity` ready events and settles each one by its flags: cleared, removed or
// left ready. Events that do not fit stay pending for the next call.
int EqueueInternal::DeliverLocked(OrbisKernelEvent* out, int capacity) {
    int count = 0;
    // Events that are neither triggered nor polled would be passed over: only the rest are
    // walked, in the order they were added.
    for (auto next = pending.begin(); next != pending.end() && count < capacity;) {
        const auto it = next->second;
        EqueueEvent& event = it->second;
        const bool polled = IsPolledFilter(event.event.filter);
        if (!event.IsTriggered()) {
            // A non-polled entry that is no longer triggered is dropped from the list. A polled
            // one must stay, or it would not be looked at again.
            next = polled ? std::next(next) : pending.erase(next);
            continue;
        }
        out[count++] = event.event;
        // Cleared only after the copy, so the caller gets the data and the stored event starts
        // again from zero.
        if ((event.event.flags & EventClear) != 0) {
            ResetState(event);
        }
        // Moves on before the entry may be erased below, as erasing would invalidate the iterator.
        ++next;
        if ((event.event.flags & EventOneShot) != 0) {
            // Destroying it cancels its timer.
            EraseLocked(it);
        } else if (!polled && !event.is_triggered) {
            // Only a cleared event leaves the list. A user event added without the clear flag
            // stays triggered and is returned again by later waits.
            pending.erase(it->first);
        }
    }
    return count;
}

// Takes what is ready without sleeping. On a closed queue the answer is 0, since closing empties
// the pending list.
int EqueueInternal::GetTriggeredEvents(OrbisKernelEvent* out, int capacity) {
    std::scoped_lock lk{mutex};
    return DeliverLocked(out, capacity);
}

// Returns the number of events copied, 0 when the time runs out, or EBADF once the queue is
// closed. No time-out means waiting without limit, and a time-out of 0 looks once. Short timers
// are watched first, then the loop alternates between delivering and sleeping on the condition.
int EqueueInternal::WaitForEvents(OrbisKernelEvent* out, int capacity,
                                  std::optional<std::uint64_t> timeout_us) {
    if (timeout_us.has_value() && *timeout_us == 0) {
        std::scoped_lock lk{mutex};
        return closed ? ORBIS_KERNEL_ERROR_EBADF : DeliverLocked(out, capacity);
    }
    const auto deadline = timeout_us.has_value() ? DeadlineAfter(Clock::now(), *timeout_us)
                                                 : Clock::time_point::max();
    // An empty result means there were no short timers left to watch, and the ordinary wait takes
    // over with the same deadline. Must run before the lock below, as it takes the mutex itself.
    if (const std::optional<int> got = WaitForSmallTimer(out, capacity, deadline)) {
        return *got;
    }
    std::unique_lock lk{mutex};
    const bool polled = HasPolledLocked();
    for (;;) {
        // Checked after every wake-up, so a waiter leaves when the queue is deleted under it.
        if (closed) {
            return ORBIS_KERNEL_ERROR_EBADF;
        }
        if (!events.empty()) {
            if (const int count = DeliverLocked(out, capacity); count > 0) {
                return count;
            }
        }
        const Spin::AsleepScope asleep;
        if (!timeout_us.has_value()) {
            if (polled) {
                // Without a deadline, too, the sleep is cut into slices, so that the next pass
                // looks at the descriptors again. The mutex is released during the sleep.
                condition.wait_for(lk, PolledWaitMax);
            } else {
                // Sleeping without a bound works here because adding a ready event, triggers,
                // expiries and closing all signal the condition.
                condition.wait(lk);
            }
            continue;
        }
        // Delivered just above: nothing came before the deadline.
        const auto now = Clock::now();
        if (now >= deadline) {
            return 0;
        }
        if (polled) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            // With 35 ms left it sleeps at most 10 ms. With 0.4 ms left the cast gives 0, which is
            // raised to 1 ms so that the loop does not spin; the wait may then end slightly late.
            condition.wait_for(lk, std::clamp<std::chrono::milliseconds>(left, PolledWaitMin,
                                                                         PolledWaitMax));
        } else {
            condition.wait_until(lk, deadline);
        }
    }
}

// Watches the short timers until one expires, the deadline passes or none are left. The mutex is
// taken anew on each pass, so other threads can add or remove timers in between.
std::optional<int> EqueueInternal::WaitForSmallTimer(OrbisKernelEvent* out, int capacity,
                                                     Clock::time_point deadline) {
    for (;;) {
        const auto now = Clock::now();
        int count = 0;
        {
            std::scoped_lock lk{mutex};
            if (closed) {
                return ORBIS_KERNEL_ERROR_EBADF;
            }
            // Another waiter took the last one, or it was deleted: watching an empty table
            // would miss every other event and spin until the time-out.
            if (small_timers.empty()) {
                return std::nullopt;
            }
            for (auto it = small_timers.begin(); it != small_timers.end() && count < capacity;) {
                if (now - it->second.time_added >= it->second.interval) {
                    // Copied and erased in one locked step, so a short timer is delivered once
                    // even with several waiters.
                    out[count++] = it->second.event;
                    it = small_timers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (count > 0) {
            return count;
        }
        // Short enough to watch the clock without sleeping.
        sched_yield();
        // Tested after the look, so a timer that expires together with the deadline is still
        // delivered.
        if (now >= deadline) {
            return 0;
        }
    }
}

// Starts the event's timer, or moves an existing one on by a period. With a 10 ms period and a
// handler running 3 ms late, the next expiry comes 7 ms after the handler, not 10.
bool EqueueInternal::ArmLocked(EqueueEvent& event, TimerExpiry expiry) {
    if (event.timer != nullptr) {
        // Keeps the phase: the next expiry follows the last one, however late this runs.
        event.timer->timer.expires_at(event.timer->timer.expiry() + event.period);
    } else {
        // A new timer gets a new serial, so that expiries of an earlier timer for the same ident
        // no longer match.
        event.timer.reset(new EqueueTimer{next_timer_serial.fetch_add(1)});
        event.timer->timer.expires_after(event.period);
    }
    // The handler holds the queue alive and keeps its own copy of the record, because the event
    // may be gone by the time it runs. The event is found again by ident and filter.
    event.timer->timer.async_wait([queue = shared_from_this(), record = event.event,
                                   serial = event.timer->serial,
                                   expiry](const boost::system::error_code& error) {
        if (!error) {
            expiry(queue, record, serial);
        } else if (error == boost::asio::error::operation_aborted) {
            LOG_DEBUG(Kernel_Event, "Timer cancelled");
        } else {
            LOG_ERROR(Kernel_Event, "Timer callback error: {}", error.message());
        }
    });
    WakeKernelService();
    return true;
}

// Arms the timer of a registered event with the given callback. False when the event is missing,
// the queue is closed or the event is not a timer. On an event that already has a timer, this
// moves its expiry one period further.
bool EqueueInternal::ScheduleEvent(std::uint64_t ident, std::int16_t filter, TimerExpiry expiry) {
    std::scoped_lock lk{mutex};
    EqueueEvent* const event = FindLocked(ident, filter);
    if (event == nullptr || closed) {
        return false;
    }
    if (!IsFilter(event->event, EventFilter::Timer) &&
        !IsFilter(event->event, EventFilter::HrTimer)) {
        LOG_ERROR(Kernel_Event, "Only timer events have a timer, not filter {}",
                  EventFilterName(filter));
        return false;
    }
    return ArmLocked(*event, expiry);
}

// An expiry is stale when the event was removed, or replaced by another with its own timer.
void EqueueInternal::ExpireTimer(const OrbisKernelEvent& record, std::uint64_t serial,
                                 TimerExpiry rearm) {
    {
        std::scoped_lock lk{mutex};
        const auto it = LookUpLocked(record.ident, record.filter);
        // A handler may already be queued when its timer is deleted. If timer 7 was removed and
        // the same ident added again with timer 8, the expiry carrying 7 finds serial 8 and stops
        // here.
        if (closed || it == events.end() || it->second.timer == nullptr ||
            it->second.timer->serial != serial) {
            return;
        }
        MarkTriggeredLocked(it);
        it->second.event.data++;
        // The flags are those captured when the timer was armed. Re-arming happens under the same
        // lock as the closed check, so closing cannot slip in between.
        if (rearm != nullptr && (record.flags & EventOneShot) == 0) {
            ArmLocked(it->second, rearm);
        }
    }
    condition.notify_one();
}

// Passes itself on as the callback, so a periodic timer keeps going until its event is one-shot,
// removed or the queue closes.
void TimerCallback(const std::shared_ptr<EqueueInternal>& queue, const OrbisKernelEvent& record,
                   std::uint64_t serial) {
    queue->ExpireTimer(record, serial, &TimerCallback);
}

// Passes no callback, so a high-resolution timer expires once and is not armed again.
void HrTimerCallback(const std::shared_ptr<EqueueInternal>& queue,
                     const OrbisKernelEvent& record, std::uint64_t serial) {
    queue->ExpireTimer(record, serial, nullptr);
}

// Keeps a very short timer in a table of its own, without an Asio timer; waiters compare it with
// the clock themselves. `data` must point at the time until the call returns. False on a closed
// queue.
bool EqueueInternal::AddSmallTimer(EqueueEvent& event) {
    std::scoped_lock lk{mutex};
    if (closed) {
        return false;
    }
    const auto* time = reinterpret_cast<const HrTime*>(event.event.data);
    SmallTimer timer;
    timer.time_added = Clock::now();
    timer.interval = time != nullptr ? HrPeriod(*time) : std::chrono::nanoseconds{0};
    // Delivered as the long path delivers a one-shot timer: one expiry, cleared, one-shot.
    timer.event = event.event;
    timer.event.flags = static_cast<std::uint16_t>((timer.event.flags & ~EventAdd) |
                                                   EventOneShot | EventClear);
    timer.event.data = 1;
    // Adding the same ident again replaces the earlier timer and starts its interval afresh.
    small_timers.insert_or_assign(event.event.ident, timer);
    return true;
}

bool EqueueInternal::RemoveSmallTimer(std::uint64_t ident) {
    std::scoped_lock lk{mutex};
    return small_timers.erase(ident) != 0;
}

bool EqueueInternal::HasSmallTimers() {
    std::scoped_lock lk{mutex};
    return !small_timers.empty();
}

// Tells whether any read or write event is registered.
bool EqueueInternal::HasPolledEvents() {
    std::scoped_lock lk{mutex};
    return HasPolledLocked();
}

// Looks at registered events only; short timers are kept elsewhere and are not found here.
bool EqueueInternal::EventExists(std::uint64_t ident, std::int16_t filter) {
    std::scoped_lock lk{mutex};
    return FindLocked(ident, filter) != nullptr;
}

// Empties the queue, cancels its timers and wakes every waiter. The object itself lives on until
// the last holder lets go of it.
void EqueueInternal::Close() {
    EventList dropped;
    {
        std::scoped_lock lk{mutex};
        closed = true;
        // Swapped out so that the event nodes are destroyed after the lock is released.
        dropped.swap(events);
        index.clear();
        pending.clear();
        read_write_events = 0;
        small_timers.clear();
        // Cancelling under the lock: no expiry can re-arm a timer of a deleted queue.
        for (auto& [order, event] : dropped) {
            event.ResetTimer();
        }
    }
    // All waiters must wake, not just one, since each has to see the closed flag and return.
    condition.notify_all();
}

bool EqueueInternal::IsClosed() {
    std::scoped_lock lk{mutex};
    return closed;
}

// ---- The map ----

std::shared_ptr<EqueueInternal> GetEqueue(int fd) {
    QueueMap& map = EqueueMap();
    std::shared_lock lk{map.mutex};
    const auto it = map.queues.find(fd);
    // The returned copy keeps the queue usable even if another thread deletes it from the map
    // right after. Null when the descriptor is not an event queue.
    return it != map.queues.end() ? it->second : nullptr;
}

namespace EqueueDetail {

// Under the map's lock: no look-up sees the descriptor before its queue.
template <typename NameOf>
int CreateQueue(NameOf&& name_of) {
    QueueMap& map = EqueueMap();
    auto record = std::make_shared<Core::FileSys::File>();
    record->type = FileType::Equeue;
    record->is_opened = true;
    // The record is moved into the handle table next. This pointer stays as its identity for the
    // name, the map and the later release.
    Core::FileSys::File* const published = record.get();
    std::scoped_lock lk{map.mutex};
    const int fd = HandleTable::GetInstance()->CreateHandle(std::move(record));
    // The name is made only now because it may depend on the descriptor, as it does for
    // posix_kqueue.
    std::string name = name_of(fd);
    {
        // The record is already reachable through the handle table, so its name is set under its
        // own lock.
        std::scoped_lock record_lock{published->mutex};
        published->guest_name = name;
    }
    map.queues[fd] = std::make_shared<EqueueInternal>(fd, std::move(name));
    map.records[fd] = published;
    return fd;
}

} // namespace EqueueDetail

int CreateEqueue(std::string name) {
    // Moving the name out is fine because CreateQueue calls this once. The descriptor is not
    // needed here.
    return CreateQueue([&name](int) { return std::move(name); });
}

// Takes the queue out of the map first, then closes it with the map unlocked. Of two threads
// deleting the same descriptor, one finds it and the other gets false.
bool DeleteEqueue(int fd) {
    QueueMap& map = EqueueMap();
    std::shared_ptr<EqueueInternal> queue;
    const Core::FileSys::File* record = nullptr;
    {
        std::scoped_lock lk{map.mutex};
        const auto it = map.queues.find(fd);
        if (it == map.queues.end()) {
            return false;
        }
        queue = std::move(it->second);
        map.queues.erase(it);
        // The record tells DeleteHandle which slot is meant, not just which number.
        record = map.records[fd];
        map.records.erase(fd);
    }
    queue->Close();
    // Freed last: the number cannot reach a new queue or file while this one still answers.
    HandleTable::GetInstance()->DeleteHandle(fd, record);
    return true;
}

// ---- The exports ----

int posix_kqueue() {
    std::string name;
    const int fd = CreateQueue([&name](int descriptor) {
        char text[MaxQueueName];
        std::snprintf(text, sizeof(text), "kqueue%i", descriptor);
        name = text;
        return name;
    });
    LOG_INFO(Kernel_Event, "kqueue created with name {}", name);
    return fd;
}

// Applies the changes in list order, then waits for events. A change that fails ends the call at
// once, and the changes before it stay applied. A null `timeout` waits without limit.
int posix_kevent(int fd, const OrbisKernelEvent* changes, int nchanges, OrbisKernelEvent* events,
                 int nevents, const OrbisKernelTimespec* timeout) {
    LOG_INFO(Kernel_Event, "called, eq = {}, nchanges = {}, nevents = {}", fd, nchanges, nevents);
    const auto queue = GetEqueue(fd);
    if (queue == nullptr) {
        return FailWith(POSIX_EBADF);
    }
    if (nchanges < 0 || nevents < 0) {
        return FailWith(POSIX_EINVAL);
    }
    // Each list whole, before anything is applied: a count beyond the caller's array would
    // read or write past it.
    if (!Core::GuestCanRead(changes, RecordBytes(nchanges)) ||
        !Core::GuestCanWrite(events, RecordBytes(nevents)) ||
        (timeout != nullptr && !Core::GuestCanRead(timeout, sizeof(*timeout)))) {
        LOG_ERROR(Kernel_Event, "kevent lists or time-out are not in guest memory");
        return FailWith(POSIX_EFAULT);
    }
    std::optional<std::uint64_t> timeout_us;
    if (timeout != nullptr) {
        if (timeout->tv_sec < 0 || timeout->tv_nsec < 0 || timeout->tv_nsec >= NanosPerSecond) {
            return FailWith(POSIX_EINVAL);
        }
        // In 64 bits and saturated: a long time-out never wraps into a short one.
        const auto seconds = static_cast<std::uint64_t>(timeout->tv_sec);
        // {1 s, 500,000,999 ns} gives 1,000,000 + 500,000 = 1,500,000 microseconds. Parts of a
        // microsecond are dropped, so 999 ns alone becomes 0, which looks once without sleeping.
        timeout_us = seconds > MaxWaitUs / 1'000'000
                         ? MaxWaitUs
                         : seconds * 1'000'000 + static_cast<std::uint64_t>(timeout->tv_nsec) / 1000;
    }
    for (int i = 0; i < nchanges; ++i) {
        const OrbisKernelEvent& change = changes[i];
        switch (static_cast<EventFilter>(change.filter)) {
        case EventFilter::Read:
        case EventFilter::Write:
        case EventFilter::Vnode:
        case EventFilter::Timer:
        case EventFilter::User:
        case EventFilter::VideoOut:
        case EventFilter::GraphicsCore:
        case EventFilter::HrTimer:
            break;
        default:
            LOG_ERROR(Kernel_Event, "Unsupported event filter {}", EventFilterName(change.filter));
            // An unsupported filter is logged and passed over; it does not fail the call or stop
            // the changes after it.
            continue;
        }
        // The flags are tested in order, so a change with both the add and the delete flag is an
        // add.
        if ((change.flags & EventAdd) != 0) {
            EqueueEvent event;
            event.event = change;
            // A high-resolution timer's data is the guest address of its time: read through
            // the check into a copy of our own, which the add then reads.
            HrTime time{};
            if (IsFilter(change, EventFilter::HrTimer)) {
                const auto* guest_time = reinterpret_cast<const HrTime*>(change.data);
                if (guest_time == nullptr) {
                    return FailWith(POSIX_EINVAL);
                }
                if (!Core::GuestCanRead(guest_time, sizeof(time))) {
                    LOG_ERROR(Kernel_Event, "High-resolution timer {} has no readable time",
                              change.ident);
                    return FailWith(POSIX_EFAULT);
                }
                time = *guest_time;
                // `time` outlives the AddEvent call below, which reads it and replaces the address
                // with a count.
                event.event.data = reinterpret_cast<std::int64_t>(&time);
            }
            if (!queue->AddEvent(event)) {
                return FailWith(queue->IsClosed() ? POSIX_EBADF : POSIX_ENOMEM);
            }
        } else if ((change.flags & EventDelete) != 0) {
            if (!queue->RemoveEvent(change.ident, change.filter)) {
                return FailWith(POSIX_ENOENT);
            }
        } else if (IsFilter(change, EventFilter::User) && (change.fflags & UserEventTrigger) != 0) {
            // The change's `udata` is the trigger value and becomes the event's `udata`.
            if (!queue->TriggerEvent(change.ident, change.filter, change.udata)) {
                return FailWith(POSIX_ENOENT);
            }
        } else if (change.fflags != 0 && !IsPolledFilter(change.filter)) {
            LOG_ERROR(Kernel_Event, "Unhandled fflags {:#x} for event filter {}", change.fflags,
                      EventFilterName(change.filter));
        }
    }
    // With no room for events the call only applies changes and returns without waiting, whatever
    // the time-out.
    if (nevents == 0) {
        return 0;
    }
    const int count = queue->WaitForEvents(events, nevents, timeout_us);
    // A negative count means the queue was closed during the wait.
    return count < 0 ? FailWith(POSIX_EBADF) : count;
}

std::int32_t sceKernelCreateEqueue(OrbisKernelEqueue* eq, const char* name) {
    if (eq == nullptr) {
        LOG_ERROR(Kernel_Event, "Event queue is null!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (name == nullptr) {
        LOG_ERROR(Kernel_Event, "Event queue name is null!");
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // The bound is one past the longest name, so that a length of 33 can show up and be refused,
    // while a name of exactly 32 bytes passes.
    const auto measured = Core::GuestStringLength(name, MaxQueueName + 1);
    if (!measured || !Core::GuestCanWrite(eq, sizeof(*eq))) {
        LOG_ERROR(Kernel_Event, "Event queue handle or name is not in guest memory");
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    const std::size_t length = *measured;
    if (length > MaxQueueName) {
        LOG_ERROR(Kernel_Event, "Event queue name exceeds 32 bytes!");
        return ORBIS_KERNEL_ERROR_ENAMETOOLONG;
    }
    LOG_INFO(Kernel_Event, "name = {}", std::string_view{name, length});
    const int fd = CreateEqueue(std::string{name, length});
    *eq = static_cast<OrbisKernelEqueue>(static_cast<std::int64_t>(fd));
    return ORBIS_OK;
}

// Only the low 32 bits of the handle name the descriptor. Waiters blocked on the queue are woken
// and get EBADF.
std::int32_t sceKernelDeleteEqueue(OrbisKernelEqueue eq) {
    return DeleteEqueue(static_cast<std::int32_t>(static_cast<std::uint32_t>(eq)))
               ? ORBIS_OK
               : ORBIS_KERNEL_ERROR_EBADF;
}

// Checks the handle, the event pointer, then the count and time-out pointers, and only after that
// begins to report through `count`. A null `timeout_us` waits without limit, while a value of 0
// looks once.
std::int32_t sceKernelWaitEqueue(OrbisKernelEqueue eq, OrbisKernelEvent* events, int capacity,
                                 int* count, const std::uint32_t* timeout_us) {
    const auto queue = QueueOf(eq);
    if (queue == nullptr) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    if (events == nullptr) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    if ((count != nullptr && !Core::GuestCanWrite(count, sizeof(*count))) ||
        (timeout_us != nullptr && !Core::GuestCanRead(timeout_us, sizeof(*timeout_us)))) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    // The count is written only where the game gave room for it.
    const auto report = [count](int value) {
        if (count != nullptr) {
            *count = value;
        }
    };
    if (capacity < 1) {
        // From here on failures also set the count to 0, so the game does not read an old value.
        report(0);
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (!Core::GuestCanWrite(events, RecordBytes(capacity))) {
        report(0);
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    const int got = queue->WaitForEvents(
        events, capacity,
        timeout_us != nullptr ? std::optional<std::uint64_t>{*timeout_us} : std::nullopt);
    if (got < 0) {
        report(0);
        return got;
    }
    report(got);
    // No events is reported as a time-out, also after a single look with a time-out of 0.
    return got == 0 ? ORBIS_KERNEL_ERROR_ETIMEDOUT : ORBIS_OK;
}

namespace EqueueDetail {

// Common path of the simple add calls: builds the record and hands it to AddEvent, which
// normalises it. For timers `data` has to be in milliseconds.
std::int32_t AddPlain(OrbisKernelEqueue eq, std::uint64_t ident, EventFilter filter,
                      std::uint16_t flags, std::uint32_t fflags, std::int64_t data,
                      std::uint64_t udata) {
    const auto queue = QueueOf(eq);
    if (queue == nullptr) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    EqueueEvent event;
    event.event = {ident, static_cast<std::int16_t>(filter), flags, fflags, data, udata};
    return AddResult(*queue, queue->AddEvent(event));
}

// ENOENT when the queue has no event with this ident and filter.
std::int32_t RemovePlain(OrbisKernelEqueue eq, std::uint64_t ident, EventFilter filter) {
    const auto queue = QueueOf(eq);
    if (queue == nullptr) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    return queue->RemoveEvent(ident, static_cast<std::int16_t>(filter))
               ? ORBIS_OK
               : ORBIS_KERNEL_ERROR_ENOENT;
}

// The descriptor events: a negative descriptor is refused before anything else is looked at.
std::int32_t AddDescriptorEvent(OrbisKernelEqueue eq, int fd, EventFilter filter,
                                std::uint32_t fflags, std::uint64_t udata) {
    // Without this check a negative descriptor would be widened into an ident and registered.
    if (QueueOf(eq) == nullptr || fd < 0) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    return AddPlain(eq, IdentOf(fd), filter, EventAdd, fflags, 0, udata);
}

std::int32_t RemoveDescriptorEvent(OrbisKernelEqueue eq, int fd, EventFilter filter) {
    LOG_DEBUG(Kernel_Event, "called, eq = {}, fd = {}", eq, fd);
    if (QueueOf(eq) == nullptr || fd < 0) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    return RemovePlain(eq, IdentOf(fd), filter);
}

std::uint64_t Udata(void* udata) {
    return reinterpret_cast<std::uint64_t>(udata);
}

} // namespace EqueueDetail

// Added without the clear flag: once triggered, the event is returned by one wait after another.
std::int32_t sceKernelAddUserEvent(OrbisKernelEqueue eq, int id) {
    return AddPlain(eq, IdentOf(id), EventFilter::User, EventAdd, 0, 0, 0);
}

// With the clear flag, one delivery uses up the trigger and the event waits for the next one.
std::int32_t sceKernelAddUserEventEdge(OrbisKernelEqueue eq, int id) {
    return AddPlain(eq, IdentOf(id), EventFilter::User, EventAdd | EventClear, 0, 0, 0);
}

// Replaces the event's user data with `udata` and wakes a waiter. ENOENT when the id was not
// added.
std::int32_t sceKernelTriggerUserEvent(OrbisKernelEqueue eq, int id, void* udata) {
    const auto queue = QueueOf(eq);
    if (queue == nullptr) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    return queue->TriggerEvent(IdentOf(id), static_cast<std::int16_t>(EventFilter::User),
                               Udata(udata))
               ? ORBIS_OK
               : ORBIS_KERNEL_ERROR_ENOENT;
}

std::int32_t sceKernelDeleteUserEvent(OrbisKernelEqueue eq, int id) {
    return RemovePlain(eq, IdentOf(id), EventFilter::User);
}

// 2,500 microseconds become 2 ms, and 500 become 0, which TimerPeriod raises to 1 ms.
std::int32_t sceKernelAddTimerEvent(OrbisKernelEqueue eq, int id, std::uint32_t period_us,
                                    void* udata) {
    // Whole milliseconds; below one the period is one millisecond.
    return AddPlain(eq, IdentOf(id), EventFilter::Timer, EventAdd, 0, period_us / 1000,
                    Udata(udata));
}

std::int32_t sceKernelDeleteTimerEvent(OrbisKernelEqueue eq, int id) {
    return RemovePlain(eq, IdentOf(id), EventFilter::Timer);
}

// Adds a timer that fires once and is removed on delivery. Times up to SmallTimerLimit go to the
// short-timer table, longer ones become ordinary timer events.
std::int32_t sceKernelAddHRTimerEvent(OrbisKernelEqueue eq, int id, const OrbisKernelTimespec* ts,
                                      void* udata) {
    const auto queue = QueueOf(eq);
    if (queue == nullptr) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    if (ts == nullptr) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    if (!Core::GuestCanRead(ts, sizeof(*ts))) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    if (ts->tv_sec < 0 || ts->tv_nsec < 0 || ts->tv_nsec >= NanosPerSecond) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // 2^64 / 10^9, so that the fraction holds the nanoseconds in 64 binary places.
    constexpr std::uint64_t FractionPerNano = 18446744073ull;
    // The constant is rounded down, so the result can be 1 ns short: 1,000,000 ns gives an upper
    // half of 4,294,967, which HrPeriod turns back into 999,999 ns. The largest valid nanosecond
    // count still fits in 64 bits.
    const HrTime time{ts->tv_sec, static_cast<std::uint64_t>(ts->tv_nsec) * FractionPerNano};
    EqueueEvent event;
    // `data` holds the address of the local `time`; both kinds of add read it before they return,
    // so it does not outlive this call.
    event.event = {IdentOf(id),
                   static_cast<std::int16_t>(EventFilter::HrTimer),
                   EventAdd | EventOneShot,
                   0,
                   reinterpret_cast<std::int64_t>(&time),
                   Udata(udata)};
    const bool small = ts->tv_sec == 0 && ts->tv_nsec <= SmallTimerLimit.count();
    const bool added = small ? queue->AddSmallTimer(event) : queue->AddEvent(event);
    event.ResetTimer();
    return AddResult(*queue, added);
}

std::int32_t sceKernelDeleteHRTimerEvent(OrbisKernelEqueue eq, int id) {
    const auto queue = QueueOf(eq);
    if (queue == nullptr) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    // While short timers are pending, only they are looked at.
    if (queue->HasSmallTimers()) {
        return queue->RemoveSmallTimer(IdentOf(id)) ? ORBIS_OK : ORBIS_KERNEL_ERROR_ENOENT;
    }
    return RemovePlain(eq, IdentOf(id), EventFilter::HrTimer);
}

// `size` is only logged; the bytes available are reported in the event's data on delivery.
std::int32_t sceKernelAddReadEvent(OrbisKernelEqueue eq, int fd, std::uint64_t size, void* udata) {
    LOG_DEBUG(Kernel_Event, "called, eq = {}, fd = {}, size = {}, udata = {}", eq, fd, size,
              udata);
    return AddDescriptorEvent(eq, fd, EventFilter::Read, 0, Udata(udata));
}

std::int32_t sceKernelDeleteReadEvent(OrbisKernelEqueue eq, int fd) {
    return RemoveDescriptorEvent(eq, fd, EventFilter::Read);
}

// As with read events, `size` is only logged.
std::int32_t sceKernelAddWriteEvent(OrbisKernelEqueue eq, int fd, std::uint64_t size,
                                    void* udata) {
    LOG_DEBUG(Kernel_Event, "called, eq = {}, fd = {}, size = {}, udata = {}", eq, fd, size,
              udata);
    return AddDescriptorEvent(eq, fd, EventFilter::Write, 0, Udata(udata));
}

std::int32_t sceKernelDeleteWriteEvent(OrbisKernelEqueue eq, int fd) {
    return RemoveDescriptorEvent(eq, fd, EventFilter::Write);
}

std::int32_t sceKernelAddFileEvent(OrbisKernelEqueue eq, int fd, std::uint32_t watch,
                                   void* udata) {
    LOG_DEBUG(Kernel_Event, "called, eq = {}, fd = {}, fflags = {:#x}, udata = {}", eq, fd, watch,
              udata);
    // Tested ahead of the watch bits, so a bad queue or descriptor gives EBADF even when the bits
    // are wrong as well.
    if (QueueOf(eq) == nullptr || fd < 0) {
        return ORBIS_KERNEL_ERROR_EBADF;
    }
    // A single bit outside the mask refuses the call, and nothing is registered.
    if ((watch & ~FileEventWatchMask) != 0) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    return AddDescriptorEvent(eq, fd, EventFilter::Vnode, watch, Udata(udata));
}

std::int32_t sceKernelDeleteFileEvent(OrbisKernelEqueue eq, int fd) {
    return RemoveDescriptorEvent(eq, fd, EventFilter::Vnode);
}

// A null or unreadable record reads as an empty one.
std::uint64_t sceKernelGetEventId(const OrbisKernelEvent* event) {
    return Readable(event) ? event->ident : 0;
}

int sceKernelGetEventFilter(const OrbisKernelEvent* event) {
    return Readable(event) ? event->filter : 0;
}

std::int64_t sceKernelGetEventData(const OrbisKernelEvent* event) {
    return Readable(event) ? event->data : 0;
}

std::uint32_t sceKernelGetEventFflags(const OrbisKernelEvent* event) {
    return Readable(event) ? event->fflags : 0;
}

std::uint64_t sceKernelGetEventUserData(const OrbisKernelEvent* event) {
    return Readable(event) ? event->udata : 0;
}

// Unlike the other readers, which answer 0, this one reports EFAULT for an unreadable record. A
// non-zero `fflags` is taken as an error number and combined with the kernel error base.
std::int32_t sceKernelGetEventError(const OrbisKernelEvent* event) {
    if (!Readable(event)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    return event->fflags == 0
               ? ORBIS_OK
               : static_cast<std::int32_t>(event->fflags | static_cast<std::uint32_t>(
                                                               ORBIS_KERNEL_ERROR_BASE));
}

// The two POSIX calls are exported under libScePosix, the others under the libkernel name given to
// `in`.
void RegisterEventQueue(Core::Loader::SymbolsResolver* sym) {
    const LibExports in{sym, "libkernel", KernelLibraryVersion, KernelModuleName};
    in("nh2IFMgKTv8", "libScePosix", posix_kqueue);
    in("RW-GEfpnsqg", "libScePosix", posix_kevent);
    in("D0OdFMjp46I", sceKernelCreateEqueue);
    in("jpFjmgAC5AE", sceKernelDeleteEqueue);
    in("fzyMKs9kim0", sceKernelWaitEqueue);
    in("4R6-OvI2cEA", sceKernelAddUserEvent);
    in("WDszmSbWuDk", sceKernelAddUserEventEdge);
    in("F6e0kwo4cnk", sceKernelTriggerUserEvent);
    in("LJDwdSNTnDg", sceKernelDeleteUserEvent);
    in("57ZK+ODEXWY", sceKernelAddTimerEvent);
    in("YWQFUyXIVdU", sceKernelDeleteTimerEvent);
    in("R74tt43xP6k", sceKernelAddHRTimerEvent);
    in("J+LF6LwObXU", sceKernelDeleteHRTimerEvent);
    in("VHCS3rCd0PM", sceKernelAddReadEvent);
    in("JxJ4tfgKlXA", sceKernelDeleteReadEvent);
    in("R-tyYMpYaxY", sceKernelAddWriteEvent);
    in("cBGTk8S92XM", sceKernelDeleteWriteEvent);
    in("cG3t15OK4Ow", sceKernelAddFileEvent);
    in("UmXngHKB6is", sceKernelDeleteFileEvent);
    in("mJ7aghmgvfc", sceKernelGetEventId);
    in("23CPPI1tyBY", sceKernelGetEventFilter);
    in("kwGyyjohI50", sceKernelGetEventData);
    in("Q0qr9AyqJSk", sceKernelGetEventFflags);
    in("vz+pg2zdopI", sceKernelGetEventUserData);
    in("Uu-iDFC9aUc", sceKernelGetEventError);
}

} // namespace Libraries::Kernel
