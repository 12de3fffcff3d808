// Finding a module's instructions and rewriting what the host cannot run as it is.
//
// A code segment also holds read-only data, so it is never decoded from one end to the other.
// Decoding starts where functions are known to start: functions whose extent the exception
// frames give are decoded whole; from other starts the code is followed through its direct
// branches and calls. Addresses that only might be code (pointers held in the module's data,
// addresses its code computes, what follows a jump through a register) are taken only where
// the code found from them holds together. Bytes nothing leads to stay as they are.
//
// The same pass rewrites: 64-bit loads of the thread pointer from fs:[0] become loads from
// gs:[0], and instructions of the CPU patch table are patched. A patch that moves the
// instructions after a short one out of line does so only where no branch can land on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Core::Loader {

// A place known to start a function, as an offset in the code.
struct CodeStart {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;        // the function's length; 0 when only the start is known
    bool has_landing_pads = false; // the unwinder may resume inside it
};

struct CodeScanInput {
    std::vector<CodeStart> functions;
    // Offsets the module's data point at: functions whose address is stored, but also data.
    std::vector<std::uint64_t> code_pointers;
};

struct CodeScanResult {
    std::uint64_t instructions = 0;       // decoded, once each
    std::size_t thread_pointer_reads = 0; // moved from FS to GS
    std::size_t patched = 0;              // instructions of the CPU patch table
};

// What patches one instruction, as TryPatch does: the bytes it replaced, or 0.
using PatchInstruction = std::size_t (*)(void* code, std::size_t available);

class ScanWorkspace;

// The pass over [code, code + size), which must be writable, fed start by start in the order
// the module's tables give them. Starts outside the code are ignored.
class CodeScan {
public:
    CodeScan(std::uint8_t* code, std::uint64_t size);
    ~CodeScan();
    CodeScan(const CodeScan&) = delete;
    CodeScan& operator=(const CodeScan&) = delete;

    void AddFunction(std::uint64_t offset, std::uint64_t size, bool has_landing_pads);
    // An offset the module's data point at: maybe a function, maybe data.
    void AddCodePointer(std::uint64_t offset);

    // Scans and rewrites, once. `patch` null patches with TryPatch.
    CodeScanResult Run(PatchInstruction patch = nullptr);

private:
    std::uint8_t* code;
    std::uint64_t size;
    std::unique_ptr<ScanWorkspace> workspace;
};

// The whole pass for starts and pointers already listed.
CodeScanResult RewriteCode(std::uint8_t* code, std::uint64_t size, const CodeScanInput& input,
                           PatchInstruction patch = nullptr);

} // namespace Core::Loader
