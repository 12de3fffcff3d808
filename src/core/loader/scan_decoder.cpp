#include "core/loader/scan_decoder.h"

#include <algorithm>
#include <array>

#include <Zydis/Zydis.h>

#include "core/cpu_patches.h"

namespace Core::Loader {

namespace {

using namespace ScanDecoderDetail;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u64 = std::uint64_t;
constexpr u8 FsPrefix = 0x64;

using Table = std::array<u16, 256>;

constexpr Table MakeOneByteTable() {
    Table t{};
    // The eight arithmetic rows: r/m forms, then AL/eAX with an immediate.
    for (int row = 0; row < 8; ++row) {
        const int base = row * 8;
        t[base + 0] = t[base + 1] = t[base + 2] = t[base + 3] = OpFast | OpModrm;
        t[base + 4] = OpFast | OpImm8;
        t[base + 5] = OpFast | OpImmZ;
    }
    for (int op = 0x50; op <= 0x5F; ++op) {
        t[op] = OpFast; // push / pop
    }
    t[0x63] = OpFast | OpModrm; // movsxd
    t[0x68] = OpFast | OpImmZ;
    t[0x69] = OpFast | OpModrm | OpImmZ;
    t[0x6A] = OpFast | OpImm8;
    t[0x6B] = OpFast | OpModrm | OpImm8;
    for (int op = 0x6C; op <= 0x6F; ++op) {
        t[op] = OpFast; // ins / outs
    }
    for (int op = 0x70; op <= 0x7F; ++op) {
        t[op] = OpFast | OpRel8;
    }
    t[0x80] = t[0x83] = t[0xC0] = t[0xC1] = OpFast | OpModrm | OpImm8;
    t[0x81] = OpFast | OpModrm | OpImmZ;
    for (int op = 0x84; op <= 0x8B; ++op) {
        t[op] = OpFast | OpModrm;
    }
    t[0x8D] = OpFast | OpModrm; // lea: a register form is checked below
    t[0x8F] = OpFast | OpModrm; // pop r/m: /0 only
    for (int op = 0x90; op <= 0x99; ++op) {
        t[op] = OpFast;
    }
    t[0x9B] = t[0x9C] = t[0x9D] = t[0x9E] = t[0x9F] = OpFast;
    for (int op = 0xA0; op <= 0xA3; ++op) {
        t[op] = OpFast | OpMoffs;
    }
    for (int op = 0xA4; op <= 0xAF; ++op) {
        t[op] = OpFast;
    }
    t[0xA8] = OpFast | OpImm8;
    t[0xA9] = OpFast | OpImmZ;
    for (int op = 0xB0; op <= 0xB7; ++op) {
        t[op] = OpFast | OpImm8;
    }
    for (int op = 0xB8; op <= 0xBF; ++op) {
        t[op] = OpFast | OpImmV;
    }
    t[0xC2] = OpFast | OpImm16 | OpEnds;
    t[0xC3] = OpFast | OpEnds;
    t[0xC6] = OpFast | OpModrm | OpImm8; // /0 only
    t[0xC7] = OpFast | OpModrm | OpImmZ; // /0 only
    t[0xC8] = OpFast | OpImm16 | OpImm8; // enter
    t[0xC9] = OpFast;
    t[0xCC] = OpFast | OpEnds;
    t[0xCD] = OpFast | OpImm8;
    t[0xD0] = t[0xD1] = t[0xD2] = t[0xD3] = OpFast | OpModrm;
    for (int op = 0xE0; op <= 0xE3; ++op) {
        t[op] = OpFast | OpRel8;
    }
    for (int op = 0xE4; op <= 0xE7; ++op) {
        t[op] = OpFast | OpImm8;
    }
    t[0xE8] = OpFast | OpRel32;
    t[0xE9] = OpFast | OpRel32 | OpEnds;
    t[0xEB] = OpFast | OpRel8 | OpEnds;
    for (int op = 0xEC; op <= 0xEF; ++op) {
        t[op] = OpFast;
    }
    t[0xF4] = OpFast | OpEnds;
    t[0xF5] = OpFast;
    t[0xF6] = t[0xF7] = OpFast | OpModrm | OpGroup3;
    for (int op = 0xF8; op <= 0xFD; ++op) {
        t[op] = OpFast;
    }
    t[0xFE] = t[0xFF] = OpFast | OpModrm; // groups 4 and 5, checked below
    return t;
}

// The 0F map: general-purpose instructions only. Vector instructions, whose validity depends on
// their prefixes, go to the full decoder, as do the patchable ones.
constexpr Table MakeTwoByteTable() {
    Table t{};
    t[0x0B] = OpFast | OpEnds;  // ud2
    t[0x1F] = OpFast | OpModrm; // nop r/m: /0 only
    t[0xA2] = OpFast;           // cpuid
    for (int op = 0x40; op <= 0x4F; ++op) {
        t[op] = OpFast | OpModrm; // cmovcc
    }
    for (int op = 0x80; op <= 0x8F; ++op) {
        t[op] = OpFast | OpRel32;
    }
    for (int op = 0x90; op <= 0x9F; ++op) {
        t[op] = OpFast | OpModrm; // setcc
    }
    for (const int op : {0xA3, 0xA5, 0xAB, 0xAD, 0xAF, 0xB0, 0xB1, 0xB3, 0xB6, 0xB7, 0xBB, 0xBC,
                         0xBD, 0xBE, 0xBF, 0xC0, 0xC1}) {
        t[op] = OpFast | OpModrm;
    }
    t[0xA4] = t[0xAC] = OpFast | OpModrm | OpImm8; // shld / shrd
    for (int op = 0xC8; op <= 0xCF; ++op) {
        t[op] = OpFast; // bswap
    }
    return t;
}

constexpr Table OneByte = MakeOneByteTable();
constexpr Table TwoByte = MakeTwoByteTable();

using QuickTable = std::array<QuickOp, 256>;

constexpr QuickTable MakeQuickTable(const Table& table, bool two_byte) {
    QuickTable quick{};
    for (int op = 0; op < 256; ++op) {
        u16 flags = table[op];
        int bytes = 0;
        bytes += (flags & OpImm8) != 0 ? 1 : 0;
        bytes += (flags & OpImm16) != 0 ? 2 : 0;
        bytes += (flags & (OpImmZ | OpImmV | OpRel32)) != 0 ? 4 : 0;
        bytes += (flags & OpMoffs) != 0 ? 8 : 0;
        bytes += (flags & OpRel8) != 0 ? 1 : 0;
        const bool special = two_byte ? op == 0x1F
                                      : (op == 0x8D || op == 0x8F || op == 0xC6 || op == 0xC7 ||
                                         op == 0xFE || op == 0xFF);
        if (special) {
            flags |= OpSpecial;
        }
        u8 step = (flags & OpEnds) != 0 ? StepEnds : 0;
        if ((flags & (OpRel8 | OpRel32)) != 0) {
            step |= StepBranch;
        }
        quick[op] = {flags, static_cast<u8>(bytes), step};
    }
    return quick;
}

constexpr std::array<u8, 256> MakeModrmTable() {
    std::array<u8, 256> t{};
    for (int modrm = 0; modrm < 256; ++modrm) {
        const int mod = modrm >> 6;
        const int rm = modrm & 7;
        if (mod == 3) {
            continue;
        }
        u8 entry = mod == 1 ? 1 : (mod == 2 ? 4 : (rm == 5 ? 4 : 0));
        if (rm == 4) {
            entry |= ModrmSib;
        }
        if (mod == 0 && rm == 5) {
            entry |= ModrmRip;
        }
        t[modrm] = entry;
    }
    return t;
}

constexpr std::array<bool, 256> MakePrefixTable() {
    std::array<bool, 256> t{};
    for (const int b : {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3}) {
        t[b] = true;
    }
    return t;
}

bool IsLegacyPrefix(u8 b) {
    return LegacyPrefix[b];
}

enum class Fast { Done, Full };

// Measures the instruction from the tables; Full where they do not say enough.
Fast DecodeFromTables(const u8* code, std::size_t available, u64 at, ScanInstruction* out) {
    const std::size_t limit = std::min(available, MaxLength);
    std::size_t i = 0;
    bool operand_size = false;
    bool address_size = false;
    for (; i < limit && IsLegacyPrefix(code[i]); ++i) {
        switch (code[i]) {
        case 0x66:
            operand_size = true;
            break;
        case 0x67:
            address_size = true;
            break;
        case FsPrefix: // maybe a thread-pointer read
        case 0xF0:     // valid on a few forms only
            return Fast::Full;
        default:
            break;
        }
    }
    bool rex_w = false;
    if (i < limit && (code[i] & 0xF0) == 0x40) {
        rex_w = (code[i] & 0x08) != 0;
        ++i;
        if (i < limit && (IsLegacyPrefix(code[i]) || (code[i] & 0xF0) == 0x40)) {
            return Fast::Full; // a REX that is not last counts for nothing
        }
    }
    if (i >= limit) {
        return Fast::Full;
    }
    u8 opcode = code[i++];
    u16 flags = 0;
    bool two_byte = false;
    if (opcode == 0x0F) {
        if (i >= limit) {
            return Fast::Full;
        }
        opcode = code[i++];
        flags = TwoByte[opcode];
        two_byte = true;
    } else {
        flags = OneByte[opcode];
    }
    if ((flags & OpFast) == 0) {
        return Fast::Full;
    }

    u8 modrm = 0;
    bool rip_relative = false;
    std::int64_t disp = 0;
    if ((flags & OpModrm) != 0) {
        if (i >= limit) {
            return Fast::Full;
        }
        modrm = code[i++];
        const u8 mod = modrm >> 6;
        const u8 rm = modrm & 7;
        std::size_t disp_size = 0;
        if (mod != 3) {
            if (rm == 4) {
                if (i >= limit) {
                    return Fast::Full;
                }
                const u8 sib = code[i++];
                if (mod == 0 && (sib & 7) == 5) {
                    disp_size = 4;
                }
            } else if (mod == 0 && rm == 5) {
                disp_size = 4;
                rip_relative = true;
            }
            if (mod == 1) {
                disp_size = 1;
            } else if (mod == 2) {
                disp_size = 4;
            }
        }
        if (disp_size > limit - i) {
            return Fast::Full;
        }
        if (disp_size == 1) {
            disp = static_cast<std::int8_t>(code[i]);
        } else if (disp_size == 4) {
            disp = ReadS32(code + i);
        }
        i += disp_size;
    }
    const u8 reg = (modrm >> 3) & 7;

    std::size_t imm_size = 0;
    if ((flags & OpImm8) != 0) {
        imm_size += 1;
    }
    if ((flags & OpImm16) != 0) {
        imm_size += 2;
    }
    if ((flags & OpImmZ) != 0) {
        imm_size += operand_size && !rex_w ? 2 : 4;
    }
    if ((flags & OpImmV) != 0) {
        imm_size += rex_w ? 8 : (operand_size ? 2 : 4);
    }
    if ((flags & OpMoffs) != 0) {
        imm_size += address_size ? 4 : 8;
    }
    if ((flags & OpGroup3) != 0 && reg <= 1) {
        imm_size += opcode == 0xF6 ? 1 : (operand_size && !rex_w ? 2 : 4);
    }
    if ((flags & OpRel8) != 0) {
        imm_size += 1;
    }
    if ((flags & OpRel32) != 0) {
        if (operand_size) {
            return Fast::Full;
        }
        imm_size += 4;
    }
    if (imm_size > limit - i) {
        return Fast::Full;
    }

    ScanInstruction& instruction = *out;
    instruction = ScanInstruction{};
    instruction.ends_flow = (flags & OpEnds) != 0;
    const OpcodeForm form = FormOf(opcode, two_byte, modrm, rip_relative);
    if (!form.measured) {
        return Fast::Full;
    }
    if (form.gives_address) {
        instruction.has_address = true;
        instruction.address = at + i + imm_size + static_cast<u64>(disp);
    }
    if (form.ends_flow) {
        instruction.ends_flow = true;
        instruction.computed_jump = form.computed_jump;
    }

    const std::size_t length = i + imm_size;
    instruction.length = static_cast<u8>(length);
    if ((flags & (OpRel8 | OpRel32)) != 0) {
        std::int64_t rel = 0;
        if ((flags & OpRel8) != 0) {
            rel = static_cast<std::int8_t>(code[i]);
        } else {
            rel = ReadS32(code + i);
        }
        instruction.has_branch = true;
        instruction.branch = at + length + static_cast<u64>(rel);
    }
    return Fast::Done;
}

} // namespace

const std::array<ScanDecoderDetail::QuickOp, 256> ScanDecoderDetail::QuickOneByte =
    MakeQuickTable(OneByte, false);
const std::array<ScanDecoderDetail::QuickOp, 256> ScanDecoderDetail::QuickTwoByte =
    MakeQuickTable(TwoByte, true);
const std::array<std::uint8_t, 256> ScanDecoderDetail::ModrmBytes = MakeModrmTable();
const std::array<bool, 256> ScanDecoderDetail::LegacyPrefix = MakePrefixTable();

ScanDecoder::ScanDecoder() : decoder{std::make_unique<ZydisDecoder>()} {
    ZydisDecoderInit(decoder.get(), ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    ZydisDecoderEnableMode(decoder.get(), ZYDIS_DECODER_MODE_MINIMAL, ZYAN_TRUE);
}

ScanDecoder::~ScanDecoder() = default;

bool ScanDecoder::Decode(const std::uint8_t* code, std::size_t available, std::uint64_t at,
                         ScanInstruction* out) const {
    ScanStep step;
    if (!Step(code, available, at, &step)) {
        return false;
    }
    *out = ScanInstruction{};
    out->length = step.length;
    out->ends_flow = (step.flags & StepEnds) != 0;
    out->computed_jump = (step.flags & StepComputedJump) != 0;
    out->rewrite_fs = (step.flags & StepRewriteFs) != 0;
    out->patch = (step.flags & StepPatch) != 0;
    out->has_branch = (step.flags & StepBranch) != 0;
    out->has_address = (step.flags & StepAddress) != 0;
    if (out->has_branch) {
        out->branch = step.target;
    } else if (out->has_address) {
        out->address = step.target;
    }
    return true;
}

bool ScanDecoder::StepSlowly(const std::uint8_t* code, std::size_t available, std::uint64_t at,
                             ScanStep* out, bool fully) const {
    ScanInstruction instruction;
    if (!(fully ? DecodeFully(code, available, at, &instruction)
                : DecodeCarefully(code, available, at, &instruction))) {
        return false;
    }
    *out = ToStep(instruction);
    return true;
}

bool ScanDecoder::DecodeCarefully(const std::uint8_t* code, std::size_t available, std::uint64_t at,
                                  ScanInstruction* out) const {
    if (DecodeFromTables(code, available, at, out) == Fast::Done) {
        return true;
    }
    return DecodeFully(code, available, at, out);
}

bool ScanDecoder::DecodeFully(const std::uint8_t* code, std::size_t available, std::uint64_t at,
                              ScanInstruction* out) const {
    ZydisDecodedInstruction decoded;
    if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(decoder.get(), nullptr, code,
                                                    std::min(available, MaxLength), &decoded))) {
        return false;
    }
    ScanInstruction& instruction = *out;
    instruction = ScanInstruction{};
    instruction.length = decoded.length;
    const u64 next = at + decoded.length;
    const bool rip_relative_memory =
        decoded.raw.modrm.offset != 0 && decoded.raw.modrm.mod == 0 && decoded.raw.modrm.rm == 5;
    switch (decoded.mnemonic) {
    case ZYDIS_MNEMONIC_JMP:
        instruction.ends_flow = true;
        instruction.computed_jump = !decoded.raw.imm[0].is_relative && !rip_relative_memory;
        break;
    case ZYDIS_MNEMONIC_RET:
    case ZYDIS_MNEMONIC_IRET:
    case ZYDIS_MNEMONIC_IRETD:
    case ZYDIS_MNEMONIC_IRETQ:
    case ZYDIS_MNEMONIC_HLT:
    case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_UD0:
    case ZYDIS_MNEMONIC_UD1:
    case ZYDIS_MNEMONIC_UD2:
        instruction.ends_flow = true;
        break;
    case ZYDIS_MNEMONIC_LEA:
        if (rip_relative_memory) {
            instruction.has_address = true;
            instruction.address = next + static_cast<u64>(decoded.raw.disp.value);
        }
        break;
    case ZYDIS_MNEMONIC_MOV:
        for (u8 i = 0; i < decoded.raw.prefix_count; ++i) {
            instruction.rewrite_fs |= decoded.raw.prefixes[i].value == FsPrefix;
        }
        break;
    default:
        instruction.patch = IsPatchTableMnemonic(decoded.mnemonic);
        break;
    }
    for (const auto& imm : decoded.raw.imm) {
        if (imm.is_relative) {
            instruction.has_branch = true;
            instruction.branch = next + static_cast<u64>(imm.value.s);
        }
    }
    return true;
}

} // namespace Core::Loader
