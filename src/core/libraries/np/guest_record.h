// Whether a whole record the game points at lies in memory the game may read or write; a null
// pointer never does.
#pragma once

#include "core/memory.h"

namespace Libraries::Np {

template <typename T>
bool GuestRecordReadable(const T* record) {
    return record != nullptr && Core::GuestCanRead(record, sizeof(T));
}

template <typename T>
bool GuestRecordWritable(T* record) {
    return record != nullptr && Core::GuestCanWrite(record, sizeof(T));
}

} // namespace Libraries::Np
