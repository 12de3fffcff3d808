// Guest instructions the host CPU cannot run (AMD's SSE4a extensions), rewritten into equivalent
// code: in a module's code when it is loaded (the loader finds the instructions), and on first
// execution through the illegal-instruction handler for whatever that pass missed.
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
// Forgets the block at `base` before its memory goes: patches in it are no longer reached.
void UnregisterPatchArea(void* base);

// True for the instructions (Zydis mnemonics) a row of the patch table may take.
bool IsPatchTableMnemonic(int mnemonic);

// Patches the single instruction at `code`, overwriting at most `available` bytes from there.
// A short instruction that jumps out of line takes the instructions after it along when they
// fit in `available`: pass only bytes no branch lands on. Returns how many bytes the patch
// replaced, or 0 when the instruction stays as it is.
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
