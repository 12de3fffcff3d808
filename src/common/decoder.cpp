#include "common/decoder.h"

namespace Common {

Decoder::Decoder() {
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
}

Decoder::~Decoder() = default;

ZyanStatus Decoder::DecodeInstruction(ZydisDecodedInstruction& instruction,
                                      ZydisDecodedOperand* operands, const void* code,
                                      std::size_t length) const {
    return ZydisDecoderDecodeFull(&decoder, code, length, &instruction, operands);
}

std::string Decoder::DisassembleInst(const ZydisDecodedInstruction& instruction,
                                     const ZydisDecodedOperand* operands,
                                     std::uint64_t address) const {
    char buffer[256];
    const ZyanStatus status = ZydisFormatterFormatInstruction(
        &formatter, &instruction, operands, instruction.operand_count_visible, buffer,
        sizeof(buffer), address, ZYAN_NULL);
    if (!ZYAN_SUCCESS(status)) {
        return {};
    }
    return buffer;
}

} // namespace Common
