/*
 * Builds guest epoll instances on host epoll instances, and a one-shot select on top of the same
 * machinery. Control calls resolve a descriptor to an external object or a socket and pass through
 * EpollApply, which updates the host side, the registration map and the target's watcher list
 * together. Waits block in the host without the instance's mutex, then look up every returned
 * event again by descriptor and object id, so whatever changed meanwhile is noticed. Aborts and
 * closes reach blocked threads through a wake handle that stays signalled until the last flagged
 * waiter has left and the queued socket aborts are delivered. Instances are held by shared
 * pointer, while targets keep only weak pointers to them.
 */
#include "core/net/guest_epoll.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <thread>

#include "core/net/guest_socket.h"
#include "core/net/object_table.h"
#include "core/net/p2p_transport.h"

namespace Core::Net {

namespace {

// Marks the host event of a P2P socket's writable handle. It occupies bit 31 of the descriptor
// half, so the scheme relies on descriptors being non-negative.
constexpr std::uint64_t EpollWritableBit = 0x80000000u;

// Packs the object id above the descriptor: id 3 and descriptor 5 give 0x0000000300000005, or
// 0x0000000380000005 with the writable bit. The inner casts to unsigned keep a negative value from
// spreading its sign over the other half.
std::uint64_t EpollData(std::int32_t id, std::int32_t descriptor) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id)) << 32) |
           static_cast<std::uint32_t>(descriptor);
}

// Requires a P2P socket: without a p2p_stream, p2p_datagram is dereferenced unchecked. Callers
// test IsP2P first.
const P2P::Readiness& EpollReadiness(const GuestSocket& socket) {
    return socket.p2p_stream ? *socket.p2p_stream->GetReadiness()
                             : *socket.p2p_datagram->GetReadiness();
}

std::uint32_t EpollPollP2P(GuestSocket& socket) {
    return socket.p2p_stream ? socket.p2p_stream->Poll() : socket.p2p_datagram->Poll();
}

// Takes the instance out of a target's watcher list and purges expired entries on the way. The
// caller holds the mutex that guards the list.
void DropWatcher(std::vector<std::weak_ptr<GuestEpoll>>& watchers, const GuestEpoll* self) {
    std::erase_if(watchers, [self](const std::weak_ptr<GuestEpoll>& watcher) {
        const auto locked = watcher.lock();
        return !locked || locked.get() == self;
    });
}

// A host socket is added with its own event mask. A P2P socket has no single host handle to watch,
// so up to two readiness handles stand in for it, and both are watched for input even when the
// second one means writable. The Error is zero on success.
Host::Error EpollAddSocket(GuestEpoll& epoll, GuestSocket& socket, std::int32_t descriptor,
                           std::uint32_t events, EpollRegistration& registration) {
    const std::uint64_t data = EpollData(socket.id, descriptor);
    if (!socket.IsP2P()) {
        return epoll.host.Add(socket.host_fd, data, events);
    }
    const P2P::Readiness& readiness = EpollReadiness(socket);
    // The readable handle is added whatever the guest asked for; EpollTranslate later masks the
    // polled state with the registered events.
    if (const Host::Error error = epoll.host.Add(readiness.readable.read_fd, data, Host::EventIn)) {
        return error;
    }
    if ((events & Host::EventOut) != 0) {
        if (const Host::Error error = epoll.host.Add(readiness.writable.read_fd,
                                                     data | EpollWritableBit, Host::EventIn)) {
            // Undoes the first add, so that a failed call leaves neither handle in the host
            // instance.
            epoll.host.Remove(readiness.readable.read_fd);
            return error;
        }
        registration.writable_registered = true;
    }
    return 0;
}

// For a P2P socket only the writable handle comes or goes. Going from in to in|out adds it, going
// back removes it, and an unchanged wish for out touches nothing in the host. The new data and
// event mask are stored by EpollApply afterwards.
Host::Error EpollModifySocket(GuestEpoll& epoll, GuestSocket& socket, std::int32_t descriptor,
                              std::uint32_t events, EpollRegistration& registration) {
    const std::uint64_t data = EpollData(socket.id, descriptor);
    if (!socket.IsP2P()) {
        return epoll.host.Modify(socket.host_fd, data, events);
    }
    const P2P::Readiness& readiness = EpollReadiness(socket);
    const bool want_out = (events & Host::EventOut) != 0;
    if (want_out && !registration.writable_registered) {
        if (const Host::Error error = epoll.host.Add(readiness.writable.read_fd,
                                                     data | EpollWritableBit, Host::EventIn)) {
            return error;
        }
    } else if (!want_out && registration.writable_registered) {
        epoll.host.Remove(readiness.writable.read_fd);
    }
    registration.writable_registered = want_out;
    return 0;
}

// The writable handle goes first and its result is dropped; the caller sees the outcome of the
// readable handle, which every P2P registration has.
Host::Error EpollRemoveSocket(GuestEpoll& epoll, GuestSocket& socket,
                              const EpollRegistration& registration) {
    if (!socket.IsP2P()) {
        return epoll.host.Remove(socket.host_fd);
    }
    const P2P::Readiness& readiness = EpollReadiness(socket);
    if (registration.writable_registered) {
        epoll.host.Remove(readiness.writable.read_fd);
    }
    return epoll.host.Remove(readiness.readable.read_fd);
}

// What a watched kind lends the steps every kind shares: its lock, its closed mark, its watcher
// list and the record a new registration starts from.
struct EpollTarget {
    std::mutex& mutex;
    const bool& closed;
    std::vector<std::weak_ptr<GuestEpoll>>& watchers;
    EpollRegistration fresh;
};

// The steps every watched kind shares: the registration's lookup, its record and the watcher
// list. `add`, `modify` and `remove` set the host side up for the registration (a failed add or
// modify changes nothing).
template <typename Add, typename Modify, typename Remove>
Result EpollApply(GuestEpoll& epoll, const std::shared_ptr<GuestEpoll>& self, EpollTarget target,
                  std::int32_t op, std::int32_t descriptor, std::uint32_t events,
                  std::uint64_t data, Add&& add, Modify&& modify, Remove&& remove) {
    // Both mutexes are taken in one step, which avoids deadlock whatever order another thread
    // locks them in. The map and the watcher list therefore change together, and the closed mark
    // is read under the target's own lock.
    std::scoped_lock lock{epoll.mutex, target.mutex};
    if (target.closed) {
        return Result::Fail(Host::ErrEBADF);
    }
    const auto found = epoll.registrations.find(descriptor);
    switch (op) {
    case EpollAdd: {
        if (found != epoll.registrations.end()) {
            return Result::Fail(Host::ErrEEXIST);
        }
        EpollRegistration& fresh = target.fresh;
        fresh.data = data;
        fresh.events = events;
        // The callback also writes its flags into the record, so the record is copied into the map
        // only after it succeeds. On failure neither the map nor the watcher list has been
        // touched.
        if (const Host::Error error = add(fresh)) {
            return Result::Fail(error);
        }
        epoll.registrations.emplace(descriptor, fresh);
        target.watchers.push_back(self);
        return Result::Ok(0);
    }
    case EpollModify: {
        if (found == epoll.registrations.end()) {
            return Result::Fail(Host::ErrENOENT);
        }
        if (const Host::Error error = modify(found->second)) {
            return Result::Fail(error);
        }
        // Stored after the host side accepted the change; after a failure the old data and mask
        // stay in force.
        found->second.data = data;
        found->second.events = events;
        return Result::Ok(0);
    }
    case EpollDelete: {
        if (found == epoll.registrations.end()) {
            return Result::Fail(Host::ErrENOENT);
        }
        // The record and the watcher entry go even when the host removal fails, and the error is
        // still returned. A later add of the same descriptor then does not meet EEXIST.
        const Host::Error error = remove(found->second);
        epoll.registrations.erase(found);
        DropWatcher(target.watchers, &epoll);
        return error == 0 ? Result::Ok(0) : Result::Fail(error);
    }
    default:
        return Result::Fail(Host::ErrEINVAL);
    }
}

// An external object is watched through its wake handle for input only, and fires once per
// registration. The host gets the id and descriptor as its data, while the guest's own data stays
// in the registration and is handed out with the report.
Result EpollControlExternal(GuestEpoll& epoll, const std::shared_ptr<GuestEpoll>& self,
                            ExternalObject& object, std::int32_t op, std::int32_t descriptor,
                            std::uint32_t events, std::uint64_t data) {
    const bool want_in = (events & Host::EventIn) != 0;
    const auto watch = [&] {
        return epoll.host.Add(object.wake.read_fd, EpollData(object.id, descriptor), Host::EventIn);
    };
    EpollRegistration fresh;
    fresh.id = object.id;
    fresh.external = true;
    return EpollApply(
        epoll, self, {object.mutex, object.closed, object.watchers, fresh}, op, descriptor, events,
        data,
        [&](EpollRegistration& registration) -> Host::Error {
            // Without EventIn the registration exists in the map but has no host entry; a later
            // modify that asks for input adds one.
            if (want_in) {
                if (const Host::Error error = watch()) {
                    return error;
                }
            }
            registration.external_registered = want_in;
            return 0;
        },
        [&](EpollRegistration& registration) -> Host::Error {
            // A registration that has fired is not armed again by a modify. Only a delete followed
            // by an add does that, since the add starts from a fresh record with external_fired
            // false.
            if (!want_in || registration.external_fired) {
                if (registration.external_registered) {
                    epoll.host.Remove(object.wake.read_fd);
                    registration.external_registered = false;
                }
            } else if (!registration.external_registered) {
                if (const Host::Error error = watch()) {
                    return error;
                }
                registration.external_registered = true;
            }
            return 0;
        },
        [&](const EpollRegistration& registration) -> Host::Error {
            if (registration.external_registered) {
                epoll.host.Remove(object.wake.read_fd);
            }
            return 0;
        });
}

Result EpollControlSocket(GuestEpoll& epoll, const std::shared_ptr<GuestEpoll>& self,
                          GuestSocket& socket, std::int32_t op, std::int32_t descriptor,
                          std::uint32_t events, std::uint64_t data) {
    EpollRegistration fresh;
    fresh.id = socket.id;
    fresh.p2p = socket.IsP2P();
    return EpollApply(
        epoll, self, {socket.watchers_mutex, socket.closed_for_epoll, socket.watchers, fresh}, op,
        descriptor, events, data,
        [&](EpollRegistration& registration) {
            return EpollAddSocket(epoll, socket, descriptor, events, registration);
        },
        [&](EpollRegistration& registration) {
            return EpollModifySocket(epoll, socket, descriptor, events, registration);
        },
        [&](const EpollRegistration& registration) {
            return EpollRemoveSocket(epoll, socket, registration);
        });
}

// External objects are looked up first, then sockets; a descriptor that is neither gives EBADF.
// The instance is passed both as a reference to work on and as a shared pointer, from which the
// target's weak watcher entry is made.
Result EpollControl(const std::shared_ptr<GuestEpoll>& epoll, std::int32_t op,
                    std::int32_t descriptor, std::uint32_t events, std::uint64_t data) {
    if (const auto object = GetExternal(descriptor)) {
        return EpollControlExternal(*epoll, epoll, *object, op, descriptor, events, data);
    }
    const auto socket = GetSocket(descriptor);
    if (!socket) {
        return Result::Fail(Host::ErrEBADF);
    }
    return EpollControlSocket(*epoll, epoll, *socket, op, descriptor, events, data);
}

// Merges by descriptor, because a P2P socket can raise two host events, readable and writable, in
// one wait. The guest gets one report with the bits combined, and the data of the first.
void EpollAddReport(std::vector<EpollReport>& out, std::uint32_t events, std::int32_t descriptor,
                    std::uint64_t data) {
    for (EpollReport& report : out) {
        if (report.descriptor == descriptor) {
            report.events |= events;
            return;
        }
    }
    out.push_back({events, descriptor, data});
}

// Clears the wake signal only when nobody needs it any more. With two aborted waiters, the first
// to leave lowers the count to 1 and the signal stays up for the second, whose leaving lowers it
// to 0 and drains it. After a close it is left signalled.
void EpollDrainWhenSettled(GuestEpoll& epoll) {
    if (epoll.aborted_waiters == 0 && epoll.abort_list.empty() && !epoll.closed) {
        epoll.host.DrainWake();
    }
}

// Under the instance's mutex.
void EpollDeliverAborts(GuestEpoll& epoll, std::vector<EpollReport>& out, std::uint32_t max) {
    std::vector<std::pair<std::int32_t, std::int32_t>> kept;
    for (const auto& [descriptor, id] : epoll.abort_list) {
        const auto found = epoll.registrations.find(descriptor);
        if (found == epoll.registrations.end() || found->second.id != id) {
            continue;
        }
        const std::int32_t aborted = descriptor; // clang before 16 captures no structured binding
        const auto existing = std::find_if(out.begin(), out.end(), [aborted](const EpollReport& r) {
            return r.descriptor == aborted;
        });
        if (existing != out.end()) {
            existing->events |= Host::EventHup;
        } else if (out.size() < max) {
            out.push_back({Host::EventHup, descriptor, found->second.data});
        } else {
            kept.emplace_back(descriptor, id);
        }
    }
    epoll.abort_list.swap(kept);
    EpollDrainWhenSettled(epoll);
}

// Under the instance's mutex: one host event as a report, or nothing for a stale one.
std::uint32_t EpollTranslate(GuestEpoll& epoll, const Host::EpollEvent& event,
                             std::int32_t descriptor, std::int32_t id,
                             EpollRegistration& registration) {
    if (registration.external) {
        const auto object = GetExternal(descriptor);
        if (!object || object->id != id || !registration.external_registered) {
            return 0;
        }
        // Taking the level-triggered wake handle out of the host is what makes the report
        // one-shot; left in, it would be reported again by each wait while it stays signalled.
        epoll.host.Remove(object->wake.read_fd);
        registration.external_registered = false;
        registration.external_fired = true;
        return Host::EventIn | EventDescId | (object->aborted ? Host::EventHup : 0u);
    }
    std::uint32_t report = 0;
    if (registration.p2p) {
        const auto socket = GetSocket(descriptor);
        if (!socket || socket->id != id || !socket->IsP2P()) {
            return 0;
        }
        // The state is polled now instead of being read from the host event, which only says that
        // a readiness handle fired. Error and hang-up pass the mask even when the guest did not
        // ask for them.
        report = EpollPollP2P(*socket) & (registration.events | Host::EventErr | Host::EventHup);
    } else {
        report = event.events;
    }
    // Error and hang-up are reported as the input and output bits the guest registered. With only
    // EventIn registered, a hang-up becomes EventIn; with both registered, EventIn|EventErr
    // becomes EventIn|EventOut. The HUP of external objects and of queued socket aborts does not
    // pass through here and stays visible.
    if ((report & (Host::EventErr | Host::EventHup)) != 0) {
        report = (report & ~(Host::EventErr | Host::EventHup)) |
                 (registration.events & (Host::EventIn | Host::EventOut));
    }
    return report;
}

// Several threads can be in here for one instance, each with its own waiter and event buffer on
// its stack. The caller keeps the instance alive and provides room for max reports.
Result EpollWaitFor(GuestEpoll& epoll, EpollReport* reports, std::uint32_t max,
                    const Host::Deadline& deadline) {
    EpollWaiter waiter;
    std::unique_lock lock{epoll.mutex};
    if (epoll.closed) {
        return Result::Fail(Host::ErrEBADF);
    }
    // An abort stored while nobody waited is used up by the first wait that comes along, before it
    // blocks.
    if (epoll.abort_pending) {
        epoll.abort_pending = false;
        return Result::Fail(Host::ErrEINTR);
    }
    epoll.waiters.push_back(&waiter);
    // Every exit after the waiter is listed goes through here with the mutex held. The list holds
    // a pointer to a local, so it must be taken out before returning, and an aborted waiter has to
    // be counted off or the wake signal would never be drained.
    const auto leave = [&](Result result) {
        std::erase(epoll.waiters, &waiter);
        if (waiter.aborted) {
            --epoll.aborted_waiters;
            EpollDrainWhenSettled(epoll);
        }
        return result;
    };
    std::vector<EpollReport> out;
    std::array<Host::EpollEvent, Host::Epoll::MaxEventsPerWait> events;
    for (;;) {
        if (waiter.aborted) {
            return leave(Result::Fail(Host::ErrEINTR));
        }
        out.clear();
        if (!epoll.abort_list.empty()) {
            EpollDeliverAborts(epoll, out, max);
            if (!out.empty()) {
                break;
            }
        }
        // The mutex is released while blocking so that control calls, aborts and other waiters can
        // go on. Nothing looked up before this point is reused after it.
        lock.unlock();
        const auto outcome = epoll.host.Wait(
            events.data(), std::min<std::uint32_t>(max, Host::Epoll::MaxEventsPerWait), deadline);
        lock.lock();
        if (outcome.error != 0) {
            return leave(Result::Fail(outcome.error));
        }
        for (std::uint32_t i = 0; i < outcome.count; ++i) {
            // Reverses EpollData: 0x0000000380000005 gives descriptor 5, with the writable bit
            // masked off, and id 3.
            const std::int32_t descriptor = static_cast<std::int32_t>(events[i].data & 0x7FFFFFFFu);
            const std::int32_t id = static_cast<std::int32_t>(events[i].data >> 32);
            const auto found = epoll.registrations.find(descriptor);
            // The descriptor may have been removed or given to a new object during the host wait;
            // a differing id shows that the event belongs to the old one.
            if (found == epoll.registrations.end() || found->second.id != id) {
                continue;
            }
            const std::uint32_t report =
                EpollTranslate(epoll, events[i], descriptor, id, found->second);
            if (report == 0) {
                continue;
            }
            if (out.size() < max || std::any_of(out.begin(), out.end(), [&](const EpollReport& r) {
                    return r.descriptor == descriptor;
                })) {
                EpollAddReport(out, report, descriptor, found->second.data);
            }
        }
        if (!epoll.abort_list.empty()) {
            EpollDeliverAborts(epoll, out, max);
        }
        // Reports win over an abort that arrived in the same round: the thread returns them, and
        // leave still counts the abort off.
        if (!out.empty()) {
            break;
        }
        // A stale event stays ready (the host wait is level-triggered) and would keep the wait
        // from ever seeing its deadline.
        if ((outcome.count == 0 && !outcome.woken) ||
            (deadline && std::chrono::steady_clock::now() >= *deadline)) {
            return leave(Result::Ok(0));
        }
        if (waiter.aborted) {
            continue;
        }
        // Only the wake handle fired for nothing of this wait: give the others a moment.
        if (outcome.count == 0) {
            // The mutex must be free here, because an aborted thread needs it to leave and drain
            // the wake handle; until then every host wait returns at once.
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
    }
    std::copy(out.begin(), out.end(), reports);
    return leave(Result::Ok(static_cast<std::int64_t>(out.size())));
}

} // namespace

GuestEpoll::GuestEpoll() = default;

GuestEpoll::~GuestEpoll() {
    // Runs when the last shared pointer goes. A thread still inside WaitEpoll holds one, so the
    // host instance outlives a close made during its wait.
    host.Destroy();
}

Result CreateEpoll() {
    auto epoll = std::make_shared<GuestEpoll>();
    epoll->host.Create();
    if (!epoll->host.IsValid()) {
        return Result::Fail(Host::ErrENOBUFS);
    }
    return AddObject(std::move(epoll), ObjectKind::Epoll);
}

Result ControlEpoll(std::int32_t epoll_descriptor, std::int32_t op, std::int32_t descriptor,
                    std::uint32_t events, std::uint64_t data) {
    const auto epoll = GetEpoll(epoll_descriptor);
    if (!epoll) {
        return Result::Fail(Host::ErrEBADF);
    }
    return EpollControl(epoll, op, descriptor, events, data);
}

Result WaitEpoll(std::int32_t epoll_descriptor, EpollReport* reports, std::uint32_t max,
                 std::int64_t timeout_us) {
    const auto epoll = GetEpoll(epoll_descriptor);
    if (!epoll) {
        return Result::Fail(Host::ErrEBADF);
    }
    // With no room for a report, events could never be handed out, so zero is refused before
    // waiting.
    if (max == 0) {
        return Result::Fail(Host::ErrEINVAL);
    }
    // Left empty for a negative time-out, which means no limit. Zero sets the deadline to the
    // current time, so the wait makes a pass over what is ready and ends.
    Host::Deadline deadline;
    if (timeout_us >= 0) {
        deadline = Host::DeadlineFromMicros(timeout_us);
        if (timeout_us == 0) {
            deadline = std::chrono::steady_clock::now();
        }
    }
    return EpollWaitFor(*epoll, reports, max, deadline);
}

// Reaches the threads waiting at this moment; a thread that enters later has its own unmarked
// waiter. With nobody waiting, bit 0 of flags stores the abort for the next wait, otherwise the
// call fails with ENOTBLK.
Result AbortEpoll(std::int32_t epoll_descriptor, std::int32_t flags) {
    const auto epoll = GetEpoll(epoll_descriptor);
    if (!epoll) {
        return Result::Fail(Host::ErrEBADF);
    }
    std::scoped_lock lock{epoll->mutex};
    if (!epoll->waiters.empty()) {
        for (EpollWaiter* waiter : epoll->waiters) {
            // A second abort may arrive before the thread has left. Counting it again would leave
            // aborted_waiters above zero after all have gone.
            if (!waiter->aborted) {
                waiter->aborted = true;
                ++epoll->aborted_waiters;
            }
        }
        epoll->host.SignalWake();
        return Result::Ok(0);
    }
    if ((flags & 1) != 0) {
        epoll->abort_pending = true;
        return Result::Ok(0);
    }
    return Result::Fail(Host::ErrENOTBLK);
}

// Removing the descriptor stops new lookups, and the closed mark turns away a thread that obtained
// the instance just before. Threads already waiting are flagged and woken as in AbortEpoll.
Result CloseEpoll(std::int32_t descriptor) {
    const auto epoll = RemoveEpoll(descriptor);
    if (!epoll) {
        return Result::Fail(Host::ErrEBADF);
    }
    std::scoped_lock lock{epoll->mutex};
    epoll->closed = true;
    for (EpollWaiter* waiter : epoll->waiters) {
        if (!waiter->aborted) {
            waiter->aborted = true;
            ++epoll->aborted_waiters;
        }
    }
    if (!epoll->waiters.empty()) {
        epoll->host.SignalWake();
    }
    return Result::Ok(0);
}

bool NotifySocketAborted(GuestEpoll& epoll, std::int32_t descriptor, std::int32_t id) {
    std::scoped_lock lock{epoll.mutex};
    const auto found = epoll.registrations.find(descriptor);
    // The id check keeps an abort of an old socket from hitting a new one on the same descriptor.
    // Without a waiting thread nothing is queued, so a later wait does not see an old HUP.
    if (epoll.closed || found == epoll.registrations.end() || found->second.id != id ||
        epoll.waiters.empty()) {
        return false;
    }
    epoll.abort_list.emplace_back(descriptor, id);
    epoll.host.SignalWake();
    return true;
}

// Leaves the object's own watcher list alone, which the caller has to deal with. The id check
// spares a registration made for a newer object under the same descriptor.
void ForgetExternal(GuestEpoll& epoll, std::int32_t descriptor, std::int32_t id, int wake_fd) {
    std::scoped_lock lock{epoll.mutex};
    const auto found = epoll.registrations.find(descriptor);
    if (found == epoll.registrations.end() || found->second.id != id) {
        return;
    }
    if (found->second.external_registered) {
        epoll.host.Remove(wake_fd);
    }
    epoll.registrations.erase(found);
}

// Registers the sockets in a temporary instance, waits, and takes each reported socket out again.
// Descriptors may repeat among the entries; anything that is not a socket fails the whole call
// with EBADF.
Result Select(std::span<SelectEntry> entries, std::int64_t timeout_us) {
    if (entries.empty()) {
        return Result::Ok(0);
    }
    for (SelectEntry& entry : entries) {
        entry.revents = 0;
    }
    // Has to be a shared pointer, since the sockets' watcher lists store weak pointers made from
    // it.
    auto epoll = std::make_shared<GuestEpoll>();
    epoll->host.Create();
    if (!epoll->host.IsValid()) {
        return Result::Fail(Host::ErrENOBUFS);
    }
    std::vector<std::int32_t> added;
    // Deletes what is still registered, which also takes the temporary instance out of the
    // sockets' watcher lists. It runs on failures as well as at the end.
    const auto remove_all = [&] {
        for (const std::int32_t descriptor : added) {
            EpollControl(epoll, EpollDelete, descriptor, 0, 0);
        }
        added.clear();
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::int32_t descriptor = entries[i].descriptor;
        if (GetObjectKind(descriptor) != ObjectKind::Socket) {
            remove_all();
            return Result::Fail(Host::ErrEBADF);
        }
        if (std::find(added.begin(), added.end(), descriptor) != added.end()) {
            continue;
        }
        std::uint32_t events = 0;
        // A descriptor can be registered once, so the wishes of its later entries are merged: {5,
        // in} and {5, out} become one add of 5 with in|out. The check above skips the repeats.
        for (std::size_t j = i; j < entries.size(); ++j) {
            if (entries[j].descriptor == descriptor) {
                events |= entries[j].events;
            }
        }
        const Result result = EpollControl(epoll, EpollAdd, descriptor, events, i);
        if (!result.ok()) {
            remove_all();
            return result;
        }
        added.push_back(descriptor);
    }
    // At least one socket was added by now, so the wait is given a maximum above zero.
    std::vector<EpollReport> reports(added.size());
    Host::Deadline deadline;
    if (timeout_us >= 0) {
        deadline = timeout_us == 0 ? Host::Deadline{std::chrono::steady_clock::now()}
                                   : Host::DeadlineFromMicros(timeout_us);
    }
    for (;;) {
        const Result waited = EpollWaitFor(*epoll, reports.data(),
                                           static_cast<std::uint32_t>(reports.size()), deadline);
        if (!waited.ok()) {
            remove_all();
            return waited;
        }
        for (std::int64_t k = 0; k < waited.value; ++k) {
            std::uint32_t bits = reports[k].events;
            // An error or hang-up makes the socket count as readable and writable; the mask below
            // then leaves each entry only the bits it asked for.
            if ((bits & (Host::EventErr | Host::EventHup)) != 0) {
                bits |= Host::EventIn | Host::EventOut;
            }
            for (SelectEntry& entry : entries) {
                if (entry.descriptor == reports[k].descriptor) {
                    entry.revents = bits & entry.events;
                }
            }
            // Taking a reported socket out makes room for the others in the next pass and keeps it
            // from being reported twice.
            EpollControl(epoll, EpollDelete, reports[k].descriptor, 0, 0);
            std::erase(added, reports[k].descriptor);
        }
        if (added.empty() || waited.value == 0) {
            break;
        }
        // One host wait returns a limited number of events, so further passes collect the rest
        // without blocking. With three sockets and two ready, the first pass may report both, and
        // the second finds nothing and ends the loop.
        deadline = std::chrono::steady_clock::now();
    }
    remove_all();
    std::int64_t total = 0;
    for (const SelectEntry& entry : entries) {
        // Counts bits, not entries: one entry with two bits set and another with one give 3.
        total += std::popcount(entry.revents);
    }
    return Result::Ok(total);
}

} // namespace Core::Net
