// What the guest's handles of synchronisation objects lead to: the condition variables and
// read-write locks a zero handle stands for, made on first use, and the attribute objects of
// mutexes, condition variables and read-write locks, made, freed and answered from in one way
// for every kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>

#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/guest_access.h"

namespace Libraries::Kernel {

// A guest handle's value, loaded and stored so that the game's other threads see whole values in
// order.
template <typename T>
std::uintptr_t LoadHandle(T** handle) {
    return reinterpret_cast<std::uintptr_t>(
        std::atomic_ref<T*>{*handle}.load(std::memory_order_acquire));
}
template <typename T>
void StoreHandle(T** handle, std::uintptr_t value) {
    std::atomic_ref<T*>{*handle}.store(reinterpret_cast<T*>(value), std::memory_order_release);
}

// The object behind a handle whose zero value stands for one the guest initialised statically:
// `make` puts it there on first use, under `lock` so that racing first uses make one.
// POSIX_EINVAL for a handle the guest may not write or one holding `destroyed`.
template <typename T, typename Make>
int PrepareLazily(T** handle, std::mutex& lock, std::uintptr_t destroyed, T** out, Make make) {
    if (!GuestWritable(handle)) {
        return POSIX_EINVAL;
    }
    const auto load = [handle] {
        return std::atomic_ref<T*>{*handle}.load(std::memory_order_acquire);
    };
    T* value = load();
    if (value == nullptr) {
        std::scoped_lock lk{lock};
        if (load() == nullptr) {
            if (const int ret = make(handle); ret != 0) {
                return ret;
            }
        }
        value = load();
    }
    if (reinterpret_cast<std::uintptr_t>(value) == destroyed) {
        return POSIX_EINVAL;
    }
    *out = value;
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

// Makes a fresh attribute object holding `initial` behind the guest's handle.
template <typename Attr>
int NewAttr(Attr** attr, const Attr& initial) {
    if (!GuestWritable(attr)) {
        return POSIX_EINVAL;
    }
    auto* const object = new (std::nothrow) Attr{initial};
    if (object == nullptr) {
        return POSIX_ENOMEM;
    }
    *attr = object;
    return 0;
}

template <typename Attr>
int DeleteAttr(Attr** attr) {
    if (!GuestWritable(attr) || *attr == nullptr) {
        return POSIX_EINVAL;
    }
    delete *attr;
    // A second destroy then fails instead of freeing the object again.
    *attr = nullptr;
    return 0;
}

// The handle can be read and holds an object.
template <typename Attr>
bool HasAttr(Attr* const* attr) {
    return GuestReadable(attr) && *attr != nullptr;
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
