// Entry points for a recompiled execution mode. This build runs game code natively, so every
// answer is the native one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Core::Recompiled {

// Whether game code runs recompiled. Always false.
bool IsEnabled();

// Whether `function` is recompiled game code that must go through CallGuest. Always false.
bool IsGuestFunction(const void* function);

// Enters recompiled game code. Never reached: ends the process through the unreachable path.
void CallGuest(const void* function, void* arguments);

// The address to use for a game address: the address itself.
std::uint64_t TranslateAddress(std::uint64_t address);

// Bracket a write into game code; nothing to do while game code stays writable.
void BeginCodeWrite(void* address, std::size_t size);
void EndCodeWrite(void* address, std::size_t size);

} // namespace Core::Recompiled
