// The instruction decoder of the code scan. Module code is decoded once, instruction by
// instruction, at load time: the common general-purpose encodings are measured here from their
// opcode tables, those without legacy prefixes inside the scan's own loop; everything else (vector
// encodings, three-byte maps, segment-prefixed or patchable instructions, branches with an
// operand-size prefix) goes to the full decoder, whose answers these always equal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/unaligned.h"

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

// The same as the scan's loops carry it: a byte of flags and one target, the branch's or the
// address's (no instruction has both).
struct ScanStep {
    std::uint8_t length = 0;
    std::uint8_t flags = 0;
    std::uint64_t target = 0;
};
enum : std::uint8_t {
    StepEnds = 1 << 0,
    StepComputedJump = 1 << 1,
    StepRewriteFs = 1 << 2,
    StepPatch = 1 << 3,
    StepBranch = 1 << 4,
    StepAddress = 1 << 5,
};

namespace ScanDecoderDetail {

constexpr std::size_t MaxLength = 15;

// How an opcode of the decoder's tables is laid out. Opcodes without OpFast are left to the full
// decoder: invalid in 64-bit mode, valid only with some prefixes or ModRM forms, or of no use to
// measure here.
enum : std::uint16_t {
    OpFast = 1 << 0,
    OpModrm = 1 << 1,
    OpImm8 = 1 << 2,
    OpImm16 = 1 << 3,
    OpImmZ = 1 << 4,    // 16 or 32 bits by operand size
    OpImmV = 1 << 5,    // 16, 32 or 64 bits (MOV r, imm)
    OpMoffs = 1 << 6,   // an address of the address size
    OpRel8 = 1 << 7,    // a direct branch
    OpRel32 = 1 << 8,   // a direct branch; an operand-size prefix is left to the full decoder
    OpEnds = 1 << 9,    // flow does not go on
    OpGroup3 = 1 << 10, // TEST r/m, imm for /0 and /1 only
    OpSpecial = 1 << 11 // valid for some ModRM forms only, or a jump or LEA: checked by opcode
};

// An opcode of an instruction without legacy prefixes, with its operand bytes summed up front:
// only a REX.W (a 64-bit MOV immediate) and TEST's /0 and /1 add any.
struct QuickOp {
    std::uint16_t flags;
    std::uint8_t operand_bytes;
    std::uint8_t step; // the step flags every form has: StepEnds, StepBranch
};
extern const std::array<QuickOp, 256> QuickOneByte;
extern const std::array<QuickOp, 256> QuickTwoByte;

// A ModRM byte: its displacement bytes (low three bits; a SIB may make them 4), whether a SIB
// follows and whether the operand is RIP-relative.
enum : std::uint8_t { ModrmSib = 1 << 3, ModrmRip = 1 << 4 };
extern const std::array<std::uint8_t, 256> ModrmBytes;
extern const std::array<bool, 256> LegacyPrefix;

enum class Quick { Done, Full, Careful };

// What the ModRM form makes of the opcodes whose forms differ (lea, pop and mov r/m, groups 4 and
// 5, nop r/m); any other opcode has the plain form.
struct OpcodeForm {
    bool measured = true; // false: left to the full decoder
    bool ends_flow = false;
    bool computed_jump = false;
    bool gives_address = false; // a LEA of its RIP-relative operand
};

inline OpcodeForm FormOf(std::uint8_t opcode, bool two_byte, std::uint8_t modrm,
                         bool rip_relative) {
    const std::uint8_t reg = (modrm >> 3) & 7;
    const std::uint8_t mod = modrm >> 6;
    OpcodeForm form;
    if (two_byte) {
        form.measured = opcode != 0x1F || reg == 0; // nop r/m: /0 only
        return form;
    }
    switch (opcode) {
    case 0x8D: // lea
        form.measured = mod != 3;
        form.gives_address = rip_relative;
        break;
    case 0x8F:
    case 0xC6:
    case 0xC7:
        form.measured = reg == 0;
        break;
    case 0xFE:
        form.measured = reg < 2;
        break;
    case 0xFF:
        form.measured = reg != 7 && !((reg == 3 || reg == 5) && mod == 3);
        if (reg == 4 || reg == 5) {
            form.ends_flow = true;
            form.computed_jump = !rip_relative;
        }
        break;
    default:
        break;
    }
    return form;
}

inline std::int64_t ReadS32(const std::uint8_t* at) {
    return Common::Load<std::int32_t>(at);
}

// Most compiled instructions carry no legacy prefix: with all their bytes at hand (`code` holds
// at least MaxLength), they are measured here, in the scan's own loop, without a bound check
// per byte. Careful leaves the instruction to the measuring that knows every prefix and bound;
// Full to the full decoder.
[[gnu::always_inline]] inline Quick DecodeQuick(const std::uint8_t* code, std::uint64_t at,
                                                ScanStep* out) {
    const std::uint8_t first = code[0];
    const std::size_t rex = (first & 0xF0) == 0x40 ? 1 : 0;
    const bool rex_w = rex != 0 && (first & 0x08) != 0;
    std::uint8_t opcode = code[rex];
    std::size_t i = rex + 1;
    QuickOp op = QuickOneByte[opcode];
    bool two_byte = false;
    if ((op.flags & OpFast) == 0) {
        // The 0F map, a legacy prefix, or an opcode the tables leave to the full decoder.
        if (opcode != 0x0F) {
            return LegacyPrefix[opcode] ? Quick::Careful : Quick::Full;
        }
        two_byte = true;
        opcode = code[i++];
        op = QuickTwoByte[opcode];
        if ((op.flags & OpFast) == 0) {
            return Quick::Full;
        }
    }
    std::uint8_t modrm = 0;
    bool rip_relative = false;
    std::size_t disp_at = 0;
    if ((op.flags & OpModrm) != 0) {
        modrm = code[i];
        const std::uint8_t form = ModrmBytes[modrm];
        // A SIB without a base under mod 0 takes a 32-bit displacement.
        const std::uint8_t sib = code[i + 1];
        const bool has_sib = (form & ModrmSib) != 0;
        disp_at = i + 1 + (has_sib ? 1 : 0);
        i = disp_at + ((has_sib && (modrm >> 6) == 0 && (sib & 7) == 5) ? 4 : (form & 7));
        rip_relative = (form & ModrmRip) != 0;
    }
    std::size_t length = i + op.operand_bytes;
    std::uint8_t flags = op.step;
    std::uint64_t target = 0;
    if ((op.flags & (OpImmV | OpGroup3 | OpSpecial)) != 0) {
        const std::uint8_t reg = (modrm >> 3) & 7;
        if ((op.flags & OpImmV) != 0 && rex_w) {
            length += 4;
        }
        if ((op.flags & OpGroup3) != 0 && reg <= 1) {
            length += opcode == 0xF6 ? 1 : 4;
        }
        if ((op.flags & OpSpecial) != 0) {
            const OpcodeForm form = FormOf(opcode, two_byte, modrm, rip_relative);
            if (!form.measured) {
                return Quick::Full;
            }
            if (form.gives_address) {
                flags |= StepAddress;
                target = at + length + static_cast<std::uint64_t>(ReadS32(code + disp_at));
            }
            if (form.ends_flow) {
                flags |= StepEnds | (form.computed_jump ? StepComputedJump : 0);
            }
        }
    }
    if (length > MaxLength) {
        return Quick::Careful;
    }
    if ((flags & StepBranch) != 0) {
        const std::int64_t rel = (op.flags & OpRel8) != 0
                                     ? std::int64_t{static_cast<std::int8_t>(code[length - 1])}
                                     : ReadS32(code + length - 4);
        target = at + length + static_cast<std::uint64_t>(rel);
    }
    out->length = static_cast<std::uint8_t>(length);
    out->flags = flags;
    out->target = target;
    return Quick::Done;
}

inline ScanStep ToStep(const ScanInstruction& instruction) {
    ScanStep step;
    step.length = instruction.length;
    step.flags = (instruction.ends_flow ? StepEnds : 0) |
                 (instruction.computed_jump ? StepComputedJump : 0) |
                 (instruction.rewrite_fs ? StepRewriteFs : 0) |
                 (instruction.patch ? StepPatch : 0) | (instruction.has_branch ? StepBranch : 0) |
                 (instruction.has_address ? StepAddress : 0);
    step.target = instruction.has_branch ? instruction.branch : instruction.address;
    return step;
}

} // namespace ScanDecoderDetail

class ScanDecoder {
public:
    ScanDecoder();
    ~ScanDecoder();
    ScanDecoder(const ScanDecoder&) = delete;
    ScanDecoder& operator=(const ScanDecoder&) = delete;

    // Decodes at most `available` bytes at `code`, which lies at offset `at`, for the scan's
    // loops. False when the bytes are no valid instruction.
    [[gnu::always_inline]] bool Step(const std::uint8_t* code, std::size_t available,
                                     std::uint64_t at, ScanStep* out) const {
        using namespace ScanDecoderDetail;
        if (available >= MaxLength) {
            switch (DecodeQuick(code, at, out)) {
            case Quick::Done:
                return true;
            case Quick::Full:
                return StepSlowly(code, available, at, out, true);
            case Quick::Careful:
                break;
            }
        }
        return StepSlowly(code, available, at, out, false);
    }

    // The same, as the whole answer.
    bool Decode(const std::uint8_t* code, std::size_t available, std::uint64_t at,
                ScanInstruction* out) const;

    // The same, always through the full decoder.
    bool DecodeFully(const std::uint8_t* code, std::size_t available, std::uint64_t at,
                     ScanInstruction* out) const;

private:
    // Every prefix and bound checked, from the tables where they say enough.
    bool DecodeCarefully(const std::uint8_t* code, std::size_t available, std::uint64_t at,
                         ScanInstruction* out) const;
    // Through DecodeCarefully, or the full decoder when `fully`.
    bool StepSlowly(const std::uint8_t* code, std::size_t available, std::uint64_t at,
                    ScanStep* out, bool fully) const;

    std::unique_ptr<ZydisDecoder_> decoder;
};

} // namespace Core::Loader
