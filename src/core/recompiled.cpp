/*
 * Answers each query about recompiled code the way a native build must: nothing is recompiled,
 * addresses stay as they are, and write brackets do nothing.
 */
#include "core/recompiled.h"
#include "common/assert.h"

namespace Core::Recompiled {

bool IsEnabled() {
    return false;
}

bool IsGuestFunction(const void*) {
    return false;
}

void CallGuest(const void*, void*) {
    UNREACHABLE();
}

std::uint64_t TranslateAddress(std::uint64_t address) {
    return address;
}

void BeginCodeWrite(void*, std::size_t) {}

void EndCodeWrite(void*, std::size_t) {}

} // namespace Core::Recompiled
