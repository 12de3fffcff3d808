// What the game-logic fixes share: the addresses of the game values that the frame-rate patch
// keeps, reads of game memory that never fault, and the pieces of generated code that most of
// their stubs are made of.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#include <xbyak/xbyak.h>

#include "core/guest_check.h"
#include "core/recompiled.h"
#include "graphics/orvane/hooks.h"

namespace Orvane::FixCode {

// Game values, as linked.
namespace Game {
constexpr std::uint64_t FrameTime = 0x1EFB104;  // seconds of the current frame
constexpr std::uint64_t StepFactor = 0x1F7C600; // the frame's share of a 30 fps step
constexpr std::uint64_t StepFraction = 0x1F7C604;
constexpr std::uint64_t WholeStep = 0x1F7C608; // bit 0
constexpr std::uint64_t StepSeconds = 0x1F7C618;
constexpr std::uint64_t TimelineFraction = 0x1F7C638;
constexpr std::uint64_t FrameCounter = 0x1F302E4;
constexpr std::uint64_t FrameNumber = 0x1EFB08C;
} // namespace Game

// Room left for a unit's stubs.
std::uint64_t Left(const Xbyak::CodeGenerator& generator, std::uint64_t room);
// Where the next stub starts.
std::uint64_t Here(const Xbyak::CodeGenerator& generator);
// The game address right behind a place, where its stub goes back to.
constexpr std::uint64_t After(const Hooks::Place& place) {
    return place.address + place.length;
}
// A rel32 jump back into the game.
void JumpBack(Xbyak::CodeGenerator& generator, std::uint64_t base, std::uint64_t address);
// A call of a host function through rax.
void CallHost(Xbyak::CodeGenerator& generator, const void* function);

// Operands of a game value, rip-relative to where it runs.
Xbyak::Address GameDword(std::uint64_t base, std::uint64_t address);
Xbyak::Address GameXword(std::uint64_t base, std::uint64_t address);
Xbyak::Address GameByte(std::uint64_t base, std::uint64_t address);

// Saves everything a host call may touch: steps over the red zone, then the flags, the
// caller-saved registers and rbp, and ymm0 to ymm15 at [rsp + 32 i] on a 32-byte aligned stack.
// RestoreAll undoes it; a stub may change a saved ymm slot in between to hand a result back.
void SaveAll(Xbyak::CodeGenerator& generator);
void RestoreAll(Xbyak::CodeGenerator& generator);

namespace Detail {
// The full check of a record against the guest memory map.
bool Checked(std::uint64_t address, std::uint64_t size, bool write);
} // namespace Detail

// Reads and writes of game records that check the guest memory map first; a failed check
// leaves the value untouched and answers false. The checks come in runs over one record or
// list, so the stretch this thread's last check found usable answers first, inline; it lies in
// the guest space.
inline bool CanRead(std::uint64_t address, std::uint64_t size) {
    return address != 0 &&
           (Core::GuestCheck::Remembered(reinterpret_cast<const void*>(address), size, false) ||
            Detail::Checked(address, size, false));
}
inline bool CanWrite(std::uint64_t address, std::uint64_t size) {
    return address != 0 &&
           (Core::GuestCheck::Remembered(reinterpret_cast<const void*>(address), size, true) ||
            Detail::Checked(address, size, true));
}
// Both, for a record read and then written back.
bool CanChange(std::uint64_t address, std::uint64_t size);
template <typename T>
bool Read(std::uint64_t address, T& value) {
    if (address == 0 || !CanRead(address, sizeof(T))) {
        return false;
    }
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof(T));
    return true;
}
template <typename T>
bool Write(std::uint64_t address, const T& value) {
    if (address == 0 || !CanWrite(address, sizeof(T))) {
        return false;
    }
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof(T));
    return true;
}
// A game value of the running game; 0 when the base is not known.
float GameFloat(std::uint64_t base, std::uint64_t address);
std::uint32_t GameU32(std::uint64_t base, std::uint64_t address);
template <typename T>
T GameValue(std::uint64_t base, std::uint64_t address) {
    T value{};
    if (base != 0) {
        std::memcpy(&value, reinterpret_cast<const void*>(Hooks::Running(base, address)),
                    sizeof(T));
    }
    return value;
}

// An argument as the recompiled mode's argument block would hold it.
template <typename T>
std::uint64_t Word(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<std::uint64_t>(value);
    } else if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<std::uint32_t>(value);
    } else {
        return static_cast<std::uint64_t>(value);
    }
}

// Calls a game routine as the recompiled mode asks: natively here.
template <typename Routine, typename... Args>
auto CallGame(Routine routine, Args... args) -> decltype(routine(args...)) {
    using Result = decltype(routine(args...));
    if (Core::Recompiled::IsEnabled() &&
        Core::Recompiled::IsGuestFunction(reinterpret_cast<const void*>(routine))) {
        std::uint64_t arguments[] = {Word(args)...};
        Core::Recompiled::CallGuest(reinterpret_cast<const void*>(routine), arguments);
        if constexpr (!std::is_void_v<Result>) {
            return Result{};
        } else {
            return;
        }
    }
    return routine(args...);
}

// The address of a field of a game record; 0 for a null record or one whose field would lie
// past the end of the address space.
inline std::uint64_t Field(std::uint64_t record, std::uint64_t offset) {
    std::uint64_t at = 0;
    if (record == 0 || __builtin_add_overflow(record, offset, &at)) {
        return 0;
    }
    return at;
}

// Redirects a place to a stub without a trampoline; true when it went in.
bool RedirectTo(std::uint64_t base, const Hooks::Place& place, Xbyak::CodeGenerator& generator,
                std::uint64_t room, std::uint64_t stub);

// The steps of a unit's install that may refuse it: each answers false and logs `failure` then.
// More than `least` bytes of the room are left.
bool HasRoom(const Xbyak::CodeGenerator& generator, std::uint64_t room, std::uint64_t least,
             std::string_view failure);
// Every place holds the code expected there.
bool AllExpected(std::uint64_t base, std::initializer_list<const Hooks::Place*> places,
                 std::string_view failure);
// A place and the stub it goes to.
struct Redirection {
    const Hooks::Place& place;
    std::uint64_t stub;
};
// Each place redirected to its stub in turn, up to the first that did not go in.
bool RedirectAll(std::uint64_t base, Xbyak::CodeGenerator& generator, std::uint64_t room,
                 std::initializer_list<Redirection> redirections, std::string_view failure);
// A place redirected to a host function in place of the game's routine, which stays reachable
// through a trampoline: its address, or 0 when the place did not go in.
std::uint64_t DetourTo(std::uint64_t base, const Hooks::Place& place,
                       Xbyak::CodeGenerator& generator, std::uint64_t room, std::uint64_t host,
                       std::string_view failure);
// The same, handing the game's routine to `game` once it went in.
template <typename Routine>
bool Detour(std::uint64_t base, const Hooks::Place& place, Xbyak::CodeGenerator& generator,
            std::uint64_t room, Routine host, Routine& game, std::string_view failure) {
    const std::uint64_t trampoline =
        DetourTo(base, place, generator, room, reinterpret_cast<std::uint64_t>(host), failure);
    if (trampoline == 0) {
        return false;
    }
    game = reinterpret_cast<Routine>(trampoline);
    return true;
}

} // namespace Orvane::FixCode
