// What the guest's handles of synchronisation objects lead to: the slabs their objects live in,
// the condition variables and read-write locks a zero handle stands for, made on first use, and
// the attribute objects of mutexes, condition variables, read-write locks, barriers and threads,
// made, freed and answered from in one way for every kind.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/logging/log.h"
#include "common/virtual_memory.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/guest_access.h"

namespace Libraries::Kernel {

// The objects of one kind that the game reaches through handles holding their addresses. A
// handle's word is the game's to write, so a value found there (made up, never initialised, or
// kept from before a destroy) is taken for an object only when it is the object address of one
// of this kind's `Capacity` slots and that slot is live. Each slot starts with its live word,
// beside the object it guards, so the check is one compare of the slot index and one load from
// the object's own cache line. The kind's range is reserved whole when the program starts and
// its pages are only touched as slots are used; slots are reused, oldest freed first, but never
// given back, so a value checked a moment before a destroy still leads into the kind's memory.
template <typename T, std::uint32_t Capacity>
class ObjectSlab {
    struct Header {
        // Read and written through atomic_ref: a page never written reads as free.
        std::uint32_t state;
        // The next free slot's index + 1, while this one is free.
        std::uint32_t next_free;
    };
    static constexpr std::uint32_t Free = 0;
    static constexpr std::uint32_t Live = 0x4c495645;

public:
    static constexpr std::size_t ObjectOffset = std::max(sizeof(Header), alignof(T));
    static constexpr std::size_t Stride = std::bit_ceil(ObjectOffset + sizeof(T));
    static constexpr std::size_t RangeBytes = (Capacity * Stride + 4095) / 4096 * 4096;

    explicit ObjectSlab(const char* kind_)
        : kind{kind_}, base{static_cast<std::uint8_t*>(Common::VirtualReserve(RangeBytes))},
          first_object{reinterpret_cast<std::uintptr_t>(base) + ObjectOffset} {
        Common::VirtualCommit(base, RangeBytes);
    }
    ObjectSlab(const ObjectSlab&) = delete;
    ObjectSlab& operator=(const ObjectSlab&) = delete;

    // Whether `value` is the address of a live object.
    bool Holds(std::uintptr_t value) const {
        // A value off a slot boundary rotates its low bits to the top, past every index.
        const std::uintptr_t index = std::rotr(value - first_object, std::countr_zero(Stride));
        return index < Capacity &&
               State(HeaderOf(reinterpret_cast<T*>(value))).load(std::memory_order_acquire) == Live;
    }

    // The live object whose address `value` is, or null.
    T* Find(std::uintptr_t value) const {
        return Holds(value) ? reinterpret_cast<T*>(value) : nullptr;
    }

    // A new object in a free slot, or null (logged) when all of the kind's slots are in use.
    template <typename... Args>
    T* Make(Args&&... args) {
        static_assert(std::is_nothrow_constructible_v<T, Args...>);
        std::uint8_t* slot;
        {
            std::scoped_lock lk{lock};
            slot = TakeSlot();
        }
        if (slot == nullptr) {
            LOG_ERROR(Kernel_Pthread, "No room for another {}: all {} are in use", kind, Capacity);
            return nullptr;
        }
        T* const object = new (slot + ObjectOffset) T(std::forward<Args>(args)...);
        State(reinterpret_cast<Header*>(slot)).store(Live, std::memory_order_release);
        return object;
    }

    // Takes a live object out of use: false when it was not live (another destroy came first).
    // Its slot stays unused until `Recycle`.
    bool Retire(T* object) {
        std::uint32_t expected = Live;
        return State(HeaderOf(object))
            .compare_exchange_strong(expected, Free, std::memory_order_acq_rel);
    }

    // Destroys a retired object and frees its slot.
    void Recycle(T* object) {
        object->~T();
        Header* const header = HeaderOf(object);
        const auto index =
            static_cast<std::uint32_t>((reinterpret_cast<std::uint8_t*>(header) - base) / Stride);
        std::scoped_lock lk{lock};
        header->next_free = 0;
        if (free_tail != 0) {
            SlotHeader(free_tail - 1)->next_free = index + 1;
        } else {
            free_head = index + 1;
        }
        free_tail = index + 1;
    }

    // Retire and Recycle in one: false when the object was not live.
    bool Destroy(T* object) {
        if (!Retire(object)) {
            return false;
        }
        Recycle(object);
        return true;
    }

private:
    static Header* HeaderOf(T* object) {
        return reinterpret_cast<Header*>(reinterpret_cast<std::uint8_t*>(object) - ObjectOffset);
    }
    static std::atomic_ref<std::uint32_t> State(Header* header) {
        return std::atomic_ref<std::uint32_t>{header->state};
    }
    Header* SlotHeader(std::uint32_t index) const {
        return reinterpret_cast<Header*>(base + std::size_t{index} * Stride);
    }

    std::uint8_t* TakeSlot() {
        std::uint32_t index;
        if (free_head != 0) {
            index = free_head - 1;
            free_head = SlotHeader(index)->next_free;
            if (free_head == 0) {
                free_tail = 0;
            }
        } else if (unused < Capacity) {
            index = unused++;
        } else {
            return nullptr;
        }
        return reinterpret_cast<std::uint8_t*>(SlotHeader(index));
    }

    const char* const kind;
    std::uint8_t* const base;
    const std::uintptr_t first_object;
    std::mutex lock;
    // Slots never used yet start at `unused`; freed ones wait in order, by index + 1.
    std::uint32_t unused = 0;
    std::uint32_t free_head = 0;
    std::uint32_t free_tail = 0;
};

// A guest handle's value, loaded and stored so that the game's other threads see whole values in
// order.
template <typename T>
std::uintptr_t LoadHandle(T* const* handle) {
    return reinterpret_cast<std::uintptr_t>(
        std::atomic_ref<T*>{*const_cast<T**>(handle)}.load(std::memory_order_acquire));
}
template <typename T>
void StoreHandle(T** handle, std::uintptr_t value) {
    std::atomic_ref<T*>{*handle}.store(reinterpret_cast<T*>(value), std::memory_order_release);
}

// The object behind a handle whose zero value stands for one the guest initialised statically:
// `make` puts it there on first use, under `lock` so that racing first uses make one.
// POSIX_EINVAL for a handle the guest may not write, one holding `destroyed` or one that holds
// no live object of `slab`.
template <typename T, typename Slab, typename Make>
int PrepareLazily(T** handle, std::mutex& lock, std::uintptr_t destroyed, const Slab& slab, T** out,
                  Make make) {
    if (!GuestWritable(handle)) {
        return POSIX_EINVAL;
    }
    std::uintptr_t value = LoadHandle(handle);
    if (value == 0) {
        std::scoped_lock lk{lock};
        if (LoadHandle(handle) == 0) {
            if (const int ret = make(handle); ret != 0) {
                return ret;
            }
        }
        value = LoadHandle(handle);
    }
    if (value == destroyed) {
        return POSIX_EINVAL;
    }
    T* const object = slab.Find(value);
    if (object == nullptr) {
        return POSIX_EINVAL;
    }
    *out = object;
    return 0;
}

// A call on the object a handle leads to through its kind's `prepare`: what `prepare` refuses,
// else what `act` answers for the object.
template <typename Handle, typename T, typename Act>
int OnPrepared(int (*prepare)(Handle*, T**), Handle* handle, Act act) {
    T* object;
    if (const int ret = prepare(handle, &object); ret != 0) {
        return ret;
    }
    return act(object);
}

// The checks of a named initialisation: the handle writable, the attributes readable where
// given, the name copied where given; `init` then gets the copy, or null without one.
template <typename Handle, typename Attr, typename Init>
int InitNamed(Handle* handle, const Attr* attr, const char* name, Init init) {
    if (!GuestWritable(handle) || !NoneOrReadable(attr)) {
        return POSIX_EINVAL;
    }
    std::optional<std::string> copied;
    if (name != nullptr && !(copied = ReadGuestName(name))) {
        return POSIX_EFAULT;
    }
    return init(copied ? copied->c_str() : nullptr);
}

// The attribute objects of each kind. Made and freed with the calls that use them, so few live
// at once.
template <typename Attr>
inline ObjectSlab<Attr, (1u << 16)> attr_slab{"attribute object"};

// Makes a fresh attribute object holding `initial` behind the guest's handle.
template <typename Attr>
int NewAttr(Attr** attr, const Attr& initial) {
    if (!GuestWritable(attr)) {
        return POSIX_EINVAL;
    }
    Attr* const object = attr_slab<Attr>.Make(initial);
    if (object == nullptr) {
        return POSIX_ENOMEM;
    }
    StoreHandle(attr, reinterpret_cast<std::uintptr_t>(object));
    return 0;
}

// The live attribute object a readable handle holds, or null.
template <typename Attr>
Attr* AttrOf(Attr* const* attr) {
    return GuestReadable(attr) ? attr_slab<Attr>.Find(LoadHandle(attr)) : nullptr;
}

// The object an attribute handle given at a creation holds, null (true) where there is none
// (no handle, or a null one), or false for a handle that cannot be read or holds no object.
template <typename Attr>
bool GivenAttr(Attr* const* attr, const Attr** out) {
    *out = nullptr;
    if (attr == nullptr) {
        return true;
    }
    if (!GuestReadable(attr)) {
        return false;
    }
    return LoadHandle(attr) == 0 || (*out = AttrOf(attr)) != nullptr;
}

// Frees the object (after `release` lets go of what it owns) and clears the handle.
template <typename Attr, typename Release = void (*)(Attr*)>
int DeleteAttr(
    Attr** attr, Release release = [](Attr*) {}) {
    if (!GuestWritable(attr)) {
        return POSIX_EINVAL;
    }
    Attr* const object = AttrOf(attr);
    // A second destroy, of the handle or a copy of it, fails instead of freeing the object again.
    if (object == nullptr || !attr_slab<Attr>.Retire(object)) {
        return POSIX_EINVAL;
    }
    StoreHandle(attr, 0);
    release(object);
    attr_slab<Attr>.Recycle(object);
    return 0;
}

// Stores the answer of a get call in the guest's variable: POSIX_EINVAL without one,
// POSIX_EFAULT where the guest may not write it.
template <typename T>
int AnswerGuest(T* out, std::type_identity_t<T> value) {
    if (out == nullptr) {
        return POSIX_EINVAL;
    }
    if (!GuestWritable(out)) {
        return POSIX_EFAULT;
    }
    *out = value;
    return 0;
}

} // namespace Libraries::Kernel
