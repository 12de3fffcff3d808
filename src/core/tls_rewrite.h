// Guest code reads its thread pointer with `mov reg, fs:[0]`, but the host's C library owns FS
// and each guest thread's GS base points at its TCB: such reads are moved to GS at load time.
#pragma once

#include <cstddef>

namespace Core {

// Decodes [code, code + size) from its start and turns every 64-bit register load from the
// absolute address fs:[0] into the same load from gs:[0] (the FS prefix byte becomes GS, so
// the length stays). Every other FS access is left alone. The bytes must be writable.
// Returns the number of rewritten instructions.
std::size_t RewriteThreadPointerReads(void* code, std::size_t size);

} // namespace Core
