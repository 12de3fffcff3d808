// The attribute objects behind the guest's mutex, condition-variable and read-write-lock
// attribute handles: made, freed and answered from in one way for every kind.
#pragma once

#include <new>
#include <type_traits>

#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/threads/guest_access.h"

namespace Libraries::Kernel {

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
