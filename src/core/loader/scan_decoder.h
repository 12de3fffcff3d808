// The instruction decoder of the code scan. Module code is decoded once, instruction by
// instruction, at load time: the common general-purpose encodings are measured here from their
// opcode tables; everything else (vector encodings, three-byte maps, segment-prefixed or
// patchable instructions, branches with an operand-size prefix) goes to the full decoder, whose
// answers these always equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct ZydisDecoder_;

namespace Core::Loader {

// What the scan needs of one instruction at offset `at` of the code.
struct ScanInstruction {
    std::uint8_t length = 0;
    bool ends_flow = false;     // nothing runs after it but what a branch names
    bool computed_jump = false; // a jump whose target comes from a register or memory other
                                // than one RIP-relative slot
    bool rewrite_fs = false;    // a MOV with an FS prefix: maybe a thread-pointer read
    bool patch = false;         // of a mnemonic the CPU patch table names
    bool has_branch = false;    // a direct branch or call to `branch`
    bool has_address = false;   // a LEA of the RIP-relative `address`
    std::uint64_t branch = 0;   // offsets in the code; may lie outside it, or wrap
    std::uint64_t address = 0;
};

class ScanDecoder {
public:
    ScanDecoder();
    ~ScanDecoder();
    ScanDecoder(const ScanDecoder&) = delete;
    ScanDecoder& operator=(const ScanDecoder&) = delete;

    // Decodes at most `available` bytes at `code`, which lies at offset `at`. False when the
    // bytes are no valid instruction.
    bool Decode(const std::uint8_t* code, std::size_t available, std::uint64_t at,
                ScanInstruction* out) const;

    // The same, always through the full decoder.
    bool DecodeFully(const std::uint8_t* code, std::size_t available, std::uint64_t at,
                     ScanInstruction* out) const;

private:
    std::unique_ptr<ZydisDecoder_> decoder;
};

} // namespace Core::Loader
