/*
 * Maps the descriptors the game holds to sockets, epolls and external objects, and hands out the
 * numbers, through installed hooks or from a private bitmap. An object enters with AddObject,
 * which reserves a place under the limit, gets a number and then stores the entry; removal takes
 * the entry out first and frees the number after that. Lookups return shared pointers, so an
 * object found by one thread outlives its removal by another. Locks are dropped before hooks run
 * and before replaced objects are released, since that code may take locks of its own. The table
 * also holds the current P2P transport of each address family.
 */
#include "core/net/object_table.h"

#include <algorithm>
#include <unordered_map>

#include "core/net/guest_epoll.h"
#include "core/net/guest_socket.h"

namespace Core::Net {

namespace {

// The pointer is untyped, so kind is what makes the cast back to the real type valid; the two must
// be stored together. The shared pointer still destroys the object as the type it was made with.
struct Entry {
    std::shared_ptr<void> object;
    ObjectKind kind;
    bool counted;
};

// Each mutex guards the fields that follow it, up to the next mutex. The functions here never hold
// two of them at once, so there is no lock order to keep.
struct Table {
    std::mutex mutex;
    std::unordered_map<std::int32_t, Entry> entries;
    // Includes places reserved by an AddObject still in progress, so it can briefly exceed the
    // number of stored entries.
    std::uint32_t counted = 0;

    std::mutex hooks_mutex;
    std::function<std::int32_t()> allocate;
    std::function<void(std::int32_t)> release;
    // Bit 0 is set from the start: descriptor 0 is never handed out.
    std::vector<bool> private_numbers{true};

    std::mutex transports_mutex;
    std::shared_ptr<P2P::Transport> transport_v4;
    std::shared_ptr<P2P::Transport> transport_v6;
};

// Built on first use, which C++ does once even with several threads, so it works however early it
// is called.
Table& GetTable() {
    static Table table;
    return table;
}

// Ids go up and are not handed back, unlike descriptors, so they can tell an old object from a new
// one under the same number.
std::atomic<std::int32_t> g_next_object_id{1};

std::int32_t AllocateDescriptor(Table& table) {
    std::unique_lock lock{table.hooks_mutex};
    if (table.allocate) {
        // The kernel's table takes its own lock inside the hook.
        auto allocate = table.allocate;
        // The callable was copied above, so it stays valid even if the hooks are replaced while it
        // runs unlocked.
        lock.unlock();
        return allocate();
    }
    auto& bits = table.private_numbers;
    // The lowest free number from 1 up is taken. On a fresh table the search range is empty, so
    // the bitmap grows and the result is 1; with 1 to 3 in use and 2 released, the next result is
    // 2.
    const auto free = std::find(bits.begin() + 1, bits.end(), false);
    if (free != bits.end()) {
        *free = true;
        return static_cast<std::int32_t>(free - bits.begin());
    }
    bits.push_back(true);
    return static_cast<std::int32_t>(bits.size() - 1);
}

// Epolls do not use up the object limit; sockets and external objects do.
bool IsCounted(ObjectKind kind) {
    return kind != ObjectKind::Epoll;
}

} // namespace

void SetDescriptorHooks(DescriptorHooks hooks) {
    Table& table = GetTable();
    {
        std::scoped_lock lock{table.hooks_mutex};
        // Swapping leaves the old callables in the parameter, whose destruction may run foreign
        // code.
        std::swap(table.allocate, hooks.allocate);
        std::swap(table.release, hooks.release);
    }
    // The previous callables end here, outside the lock.
}

std::int32_t NextObjectId() {
    return g_next_object_id.fetch_add(1);
}

Result AddObject(std::shared_ptr<void> object, ObjectKind kind) {
    Table& table = GetTable();
    const bool counted = IsCounted(kind);
    {
        std::scoped_lock lock{table.mutex};
        if (counted) {
            // The place is reserved before a number is asked for, in one locked step, so two
            // threads cannot both take the last one. The lock is then let go, as the allocation
            // may call a hook.
            if (table.counted >= MaxCountedObjects) {
                return Result::Fail(Host::ErrEMFILE);
            }
            ++table.counted;
        }
    }
    const std::int32_t descriptor = AllocateDescriptor(table);
    // Declared before the lock so that it is destroyed after it: the destructor of a replaced
    // object then runs with the table unlocked.
    std::shared_ptr<void> replaced;
    std::scoped_lock lock{table.mutex};
    if (descriptor < 0) {
        // Gives back the place reserved above, as no entry will carry it.
        if (counted) {
            --table.counted;
        }
        return Result::Fail(Host::ErrENFILE);
    }
    // The object is copied here, not moved, because it is needed again below if the number is
    // already taken.
    auto [it, inserted] = table.entries.try_emplace(descriptor, Entry{object, kind, counted});
    if (!inserted) {
        // A number handed out twice replaces its entry; the old one's count goes with it, or
        // the limit would shrink for the rest of the run.
        if (it->second.counted) {
            --table.counted;
        }
        replaced = std::move(it->second.object);
        it->second = Entry{std::move(object), kind, counted};
    }
    return Result::Ok(descriptor);
}

// The kind must match, so closing a socket number as an epoll returns null and changes nothing.
// The caller receives the table's reference and decides when the object ends.
std::shared_ptr<void> RemoveObject(std::int32_t descriptor, ObjectKind kind) {
    Table& table = GetTable();
    std::shared_ptr<void> object;
    {
        std::scoped_lock lock{table.mutex};
        const auto it = table.entries.find(descriptor);
        if (it == table.entries.end() || it->second.kind != kind) {
            return nullptr;
        }
        object = std::move(it->second.object);
        if (it->second.counted) {
            --table.counted;
        }
        table.entries.erase(it);
    }
    // Runs after the entry is gone; if the number were freed first, another thread could be given
    // it and have its new entry erased here. It is also outside the table lock, as it may call a
    // hook.
    ReleaseDescriptor(descriptor);
    return object;
}

// The answer may be out of date once the lock is released, so a later lookup or removal checks the
// kind again.
std::optional<ObjectKind> GetObjectKind(std::int32_t descriptor) {
    Table& table = GetTable();
    std::scoped_lock lock{table.mutex};
    const auto it = table.entries.find(descriptor);
    if (it == table.entries.end()) {
        return std::nullopt;
    }
    return it->second.kind;
}

namespace {
// An unknown descriptor and one of another kind both give null, so the cast below is reached only
// for the matching type.
template <typename T>
std::shared_ptr<T> Find(std::int32_t descriptor, ObjectKind kind) {
    Table& table = GetTable();
    std::scoped_lock lock{table.mutex};
    const auto it = table.entries.find(descriptor);
    if (it == table.entries.end() || it->second.kind != kind) {
        return nullptr;
    }
    return std::static_pointer_cast<T>(it->second.object);
}
} // namespace

std::shared_ptr<GuestSocket> GetSocket(std::int32_t descriptor) {
    return Find<GuestSocket>(descriptor, ObjectKind::Socket);
}

std::shared_ptr<GuestEpoll> GetEpoll(std::int32_t descriptor) {
    return Find<GuestEpoll>(descriptor, ObjectKind::Epoll);
}

std::shared_ptr<ExternalObject> GetExternal(std::int32_t descriptor) {
    return Find<ExternalObject>(descriptor, ObjectKind::External);
}

std::shared_ptr<GuestSocket> RemoveSocket(std::int32_t descriptor) {
    return std::static_pointer_cast<GuestSocket>(RemoveObject(descriptor, ObjectKind::Socket));
}

std::shared_ptr<GuestEpoll> RemoveEpoll(std::int32_t descriptor) {
    return std::static_pointer_cast<GuestEpoll>(RemoveObject(descriptor, ObjectKind::Epoll));
}

std::shared_ptr<ExternalObject> RemoveExternal(std::int32_t descriptor) {
    return std::static_pointer_cast<ExternalObject>(
        RemoveObject(descriptor, ObjectKind::External));
}

void ReleaseDescriptor(std::int32_t descriptor) {
    Table& table = GetTable();
    std::unique_lock lock{table.hooks_mutex};
    if (table.release) {
        auto release = table.release;
        lock.unlock();
        release(descriptor);
        return;
    }
    // Numbers outside the bitmap are ignored. Freeing 0 would not put it into use either, since
    // the search starts at 1.
    if (descriptor >= 0 && static_cast<std::size_t>(descriptor) < table.private_numbers.size()) {
        table.private_numbers[descriptor] = false;
    }
}

// External objects are refused and have to go through CloseExternal. An unknown descriptor has no
// kind, matches neither test and is left for CloseSocket to answer.
Result CloseObject(std::int32_t descriptor) {
    const auto kind = GetObjectKind(descriptor);
    if (kind == ObjectKind::External) {
        return Result::Fail(Host::ErrEBADF);
    }
    if (kind == ObjectKind::Epoll) {
        return CloseEpoll(descriptor);
    }
    return CloseSocket(descriptor);
}

Result CreateExternal() {
    auto object = std::make_shared<ExternalObject>();
    object->id = NextObjectId();
    object->wake.Open();
    if (!object->wake.IsOpen()) {
        return Result::Fail(Host::ErrENOBUFS);
    }
    return AddObject(std::move(object), ObjectKind::External);
}

// Finishes the operation but keeps the descriptor, which stays in the table until CloseExternal.
Result CompleteExternal(std::int32_t descriptor, bool aborted) {
    const auto object = GetExternal(descriptor);
    if (!object) {
        return Result::Fail(Host::ErrEBADF);
    }
    // Set before done, so a thread that sees done also finds the matching aborted value.
    object->aborted.exchange(aborted);
    object->done.exchange(true);
    // The wake handle's signalled flag is not atomic, so it is changed under the object's mutex. A
    // repeated completion finds it set and does not signal again.
    std::scoped_lock lock{object->mutex};
    object->wake.SetSignalled(true);
    return Result::Ok(0);
}

// Removal from the table comes first, so of two concurrent closes one gets the object and the
// other ErrEBADF.
Result CloseExternal(std::int32_t descriptor) {
    const auto object = RemoveExternal(descriptor);
    if (!object) {
        return Result::Fail(Host::ErrEBADF);
    }
    std::vector<std::weak_ptr<GuestEpoll>> watchers;
    {
        std::scoped_lock lock{object->mutex};
        object->closed = true;
        // Taking the list out under the lock lets the epolls be called without holding the
        // object's mutex.
        watchers.swap(object->watchers);
    }
    for (const auto& watcher : watchers) {
        // Watchers are weak references, so an epoll that is already gone is skipped. The id goes
        // along with the descriptor, because the number may have been given to a new object by
        // now.
        if (const auto epoll = watcher.lock()) {
            ForgetExternal(*epoll, descriptor, object->id, object->wake.read_fd);
        }
    }
    return Result::Ok(0);
}

std::vector<std::int32_t> ListSockets() {
    Table& table = GetTable();
    std::vector<std::int32_t> out;
    {
        std::scoped_lock lock{table.mutex};
        for (const auto& [descriptor, entry] : table.entries) {
            if (entry.kind == ObjectKind::Socket) {
                out.push_back(descriptor);
            }
        }
    }
    // The map has no useful order, so the list is sorted to give ascending descriptors.
    std::sort(out.begin(), out.end());
    return out;
}

std::uint32_t CountedObjects() {
    Table& table = GetTable();
    std::scoped_lock lock{table.mutex};
    return table.counted;
}

// A host_family of 10 picks the v6 slot and any other value the v4 one, here and in
// GetP2PTransport. A null transport empties the slot.
void SetP2PTransport(int host_family, std::shared_ptr<P2P::Transport> transport) {
    Table& table = GetTable();
    {
        std::scoped_lock lock{table.transports_mutex};
        auto& slot = host_family == 10 ? table.transport_v6 : table.transport_v4;
        slot.swap(transport);
    }
    // The previous transport is released after the swap, outside the lock.
}

// The caller gets its own reference, so the transport stays alive while in use even if it is
// replaced meanwhile; null means none is set.
std::shared_ptr<P2P::Transport> GetP2PTransport(int host_family) {
    Table& table = GetTable();
    std::scoped_lock lock{table.transports_mutex};
    return host_family == 10 ? table.transport_v6 : table.transport_v4;
}

} // namespace Core::Net
