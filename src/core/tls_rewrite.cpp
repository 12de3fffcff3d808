/*
 * Turns a guest instruction that loads the thread pointer through FS into the same load through
 * GS, in place. One instruction is decoded and matched, then its prefix bytes are changed; code
 * that does not match is left untouched.
 */
#include "core/tls_rewrite.h"

#include <algorithm>

#include "common/decoder.h"

namespace Core {

namespace TlsRewriteDetail {

constexpr std::uint8_t FsPrefix = 0x64;
constexpr std::uint8_t GsPrefix = 0x65;
constexpr std::size_t MaxInstructionLength = 15;

// Accepts only a 64-bit register loaded from FS at displacement 0 with no base or index. A load
// from fs:[0x28] reads a field, not the pointer, and is refused.
bool IsThreadPointerRead(const ZydisDecodedInstruction& instruction,
                         const ZydisDecodedOperand* operands) {
    if (instruction.mnemonic != ZYDIS_MNEMONIC_MOV || instruction.operand_count_visible != 2) {
        return false;
    }
    const ZydisDecodedOperand& dst = operands[0];
    const ZydisDecodedOperand& src = operands[1];
    return dst.type == ZYDIS_OPERAND_TYPE_REGISTER &&
           ZydisRegisterGetClass(dst.reg.value) == ZYDIS_REGCLASS_GPR64 &&
           src.type == ZYDIS_OPERAND_TYPE_MEMORY && src.mem.segment == ZYDIS_REGISTER_FS &&
           src.mem.base == ZYDIS_REGISTER_NONE && src.mem.index == ZYDIS_REGISTER_NONE &&
           src.mem.disp.value == 0;
}

} // namespace TlsRewriteDetail

bool RewriteThreadPointerRead(std::uint8_t* code, std::size_t available) {
    using namespace TlsRewriteDetail;
    static const Common::Decoder decoder;
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    if (!ZYAN_SUCCESS(decoder.DecodeInstruction(instruction, operands, code,
                                                std::min(available, MaxInstructionLength))) ||
        !IsThreadPointerRead(instruction, operands)) {
        return false;
    }
    // Prefixes come first, in order; every FS byte among them goes, so none survives to be the
    // one that counts.
    for (std::uint8_t i = 0; i < instruction.raw.prefix_count; ++i) {
        if (code[i] == FsPrefix) {
            // Both prefixes are one byte, so the length stays the same: 64 48 8B 04 25 and four
            // zero bytes just begins with 65 instead.
            code[i] = GsPrefix;
        }
    }
    return true;
}

} // namespace Core
