// The process-wide table of the game's network objects (sockets, epoll instances, pollable
// external handles), keyed by descriptor: which kind a descriptor names, descriptor numbers
// from the kernel's table through hooks (a private allocator without them), the limit of 128
// counted objects, object ids that never repeat, and the slots of the running P2P transports.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/net/host_socket.h"

namespace Core::Net {

class GuestSocket;
class GuestEpoll;
namespace P2P {
class Transport;
}

enum class ObjectKind : std::uint8_t { Socket = 0, Epoll = 1, External = 2 };

// At most this many sockets and external objects together; epoll instances are not counted.
constexpr std::uint32_t MaxCountedObjects = 128;

struct DescriptorHooks {
    std::function<std::int32_t()> allocate; // negative on failure
    std::function<void(std::int32_t)> release;
};

// The pollable handle behind a resolver request.
struct ExternalObject {
    std::int32_t id = 0;
    Host::WakeHandle wake;
    std::atomic<bool> done{false};
    std::atomic<bool> aborted{false};
    std::mutex mutex;
    bool closed = false;
    std::vector<std::weak_ptr<GuestEpoll>> watchers;

    ~ExternalObject() {
        wake.Close();
    }
};

void SetDescriptorHooks(DescriptorHooks hooks);
std::int32_t NextObjectId();

Result AddObject(std::shared_ptr<void> object, ObjectKind kind);
// The first step of every close: takes the entry of that kind out and gives its number back;
// an empty pointer when the descriptor names no such object.
std::shared_ptr<void> RemoveObject(std::int32_t descriptor, ObjectKind kind);
std::optional<ObjectKind> GetObjectKind(std::int32_t descriptor);
std::shared_ptr<GuestSocket> GetSocket(std::int32_t descriptor);
std::shared_ptr<GuestEpoll> GetEpoll(std::int32_t descriptor);
std::shared_ptr<ExternalObject> GetExternal(std::int32_t descriptor);
// RemoveObject for each kind, giving the object as its own type.
std::shared_ptr<GuestSocket> RemoveSocket(std::int32_t descriptor);
std::shared_ptr<GuestEpoll> RemoveEpoll(std::int32_t descriptor);
std::shared_ptr<ExternalObject> RemoveExternal(std::int32_t descriptor);
void ReleaseDescriptor(std::int32_t descriptor);
// The kernel's generic close of a net descriptor.
Result CloseObject(std::int32_t descriptor);

Result CreateExternal();
Result CompleteExternal(std::int32_t descriptor, bool aborted);
Result CloseExternal(std::int32_t descriptor);

// Descriptors of every socket, ascending.
std::vector<std::int32_t> ListSockets();
// Counted objects now in the table.
std::uint32_t CountedObjects();

// One slot for host family 10 (IPv6), one for every other family.
void SetP2PTransport(int host_family, std::shared_ptr<P2P::Transport> transport);
std::shared_ptr<P2P::Transport> GetP2PTransport(int host_family);

} // namespace Core::Net
