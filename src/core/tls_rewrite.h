// Guest code reads its thread pointer with `mov reg, fs:[0]`, but the host's C library owns FS
// and each guest thread's GS base points at its TCB: such reads are moved to GS at load time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Core {

// When the instruction at `code` is a 64-bit register load from the absolute address fs:[0],
// turns it into the same load from gs:[0] (the FS prefix byte becomes GS, so the length stays)
// and returns true. Every other instruction, other FS accesses included, is left alone. Reads
// at most `available` bytes; they must be writable.
bool RewriteThreadPointerRead(std::uint8_t* code, std::size_t available);

} // namespace Core
