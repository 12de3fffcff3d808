// x86-64 instruction decoding and Intel-syntax formatting. Brings in the Zydis headers: include
// it only where instructions are decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <Zydis/Zydis.h>

namespace Common {

// 64-bit long mode with a 64-bit stack; immutable after construction, so threads that only
// decode and format may share one.
class Decoder {
public:
    Decoder();
    ~Decoder();

    // Decodes the instruction at `code` with all of its operands; `operands` holds
    // ZYDIS_MAX_OPERAND_COUNT entries.
    ZyanStatus DecodeInstruction(ZydisDecodedInstruction& instruction,
                                 ZydisDecodedOperand* operands, const void* code,
                                 std::size_t length) const;

    // The instruction's text with its visible operands; branch targets are resolved against
    // `address`, where the instruction runs.
    std::string DisassembleInst(const ZydisDecodedInstruction& instruction,
                                const ZydisDecodedOperand* operands, std::uint64_t address) const;

private:
    ZydisDecoder decoder;
    ZydisFormatter formatter;
};

} // namespace Common
