// Guest instructions the host CPU cannot run (AMD's SSE4a extensions), rewritten into equivalent
// code: over a module's code when it is loaded, and on first execution through the
// illegal-instruction handler for whatever that pass missed.
#pragma once

#include <cstddef>

struct ZydisDecodedOperand_;

namespace Core {

// Room a loader reserves next to each module's code for the out-of-line code of the patches.
constexpr std::size_t PatchAreaSize = 0x40000;

// Hands the patcher a block of readable, writable and executable memory for out-of-line code.
// A patch uses the newest block within a rel32 jump of its instruction; an instruction out of
// reach of every block gets a block of the patcher's own, mapped near it when the host has room
// (inside the guest's reserved address space there is none: register a block there).
void RegisterPatchArea(void* base, std::size_t size);

// Decodes [code, code + size) from its start and patches every instruction that a row of the
// patch table accepts. The bytes must be writable. Returns the number of patched instructions.
std::size_t PrePatchInstructions(void* code, std::size_t size);

// Patches the single instruction at `code`, reading at most `available` bytes from there.
// Returns how many bytes the patch replaced (the instruction, plus for a short instruction that
// jumps out of line the instructions that follow it), or 0 when it stays as it is.
std::size_t TryPatch(void* code, std::size_t available);

// Adds the handler that patches an instruction the first time it raises SIGILL to the
// process's signal dispatcher; one that cannot be patched it runs on the saved registers and
// steps over, on every execution. Later calls do nothing.
void RegisterIllegalInstructionPatcher();

// Filter of the SSE4a rows: true on a host without SSE4a (probed on every call), else the
// legacy patch switch.
bool ShouldPatchSSE4a(const ZydisDecodedOperand_* operands);

// The "legacy_cpu_patches" setting, read once on the first call and kept for the run.
bool LegacyCpuPatchesEnabled();

} // namespace Core
