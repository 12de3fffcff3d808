/*
 * Checks that the CPU patcher reproduces AMD's EXTRQ and INSERTQ and turns MOVNTSS and MOVNTSD
 * into plain stores. Bit-field models give the expected values, encoders build the instruction
 * bytes, and a generated harness runs them between a known setup and a write-back of the state.
 * Patching is reached in three ways: by patching a buffer directly, by calling the
 * illegal-instruction handler with a hand-made context, and by a real fault. Tests reuse one code
 * buffer, so a case writes its code afresh before it is patched and run.
 */
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "core/cpu_patches.h"
#include "core/cpu_test_support.h"
#include "core/signals.h"

namespace {

using u8 = std::uint8_t;
using u64 = std::uint64_t;
using Bytes = std::vector<u8>;

// AMD's EXTRQ and INSERTQ: 6-bit length and index, length 0 meaning 64. A field reaching past
// bit 63 (undefined in the manual) is cut at bit 63, as AMD's processors do; they also clear
// the destination's upper quadword.
u64 LowMask(unsigned length) {
    // A shift by 64 is undefined for a 64-bit value, so the full width is handled apart; a length
    // of 8 gives 0xFF.
    return length >= 64 ? ~u64{0} : (u64{1} << length) - 1;
}

// Keeps bits 5:0 and maps zero to 64: 0xC5 becomes 5, while 0 and 64 both become 64.
unsigned Length(unsigned field) {
    return (field & 63) == 0 ? 64 : field & 63;
}

// The right shift brings in zeros from the top, which cuts a field that passes bit 63. With length
// 8 and index 4, 0x0123456789ABCDEF gives 0xDE.
u64 ModelExtrq(u64 value, unsigned length_field, unsigned index_field) {
    return (value >> (index_field & 63)) & LowMask(Length(length_field));
}

// Shifting the mask drops what passes bit 63: length 10 at index 60 keeps four bits. Length 8 at
// index 4 gives mask 0xFF0, so source byte 0x10 turns a destination ending in 0xCDEF into one
// ending in 0xC10F.
u64 ModelInsertq(u64 dst, u64 src, unsigned length_field, unsigned index_field) {
    const unsigned index = index_field & 63;
    const u64 mask = LowMask(Length(length_field)) << index;
    return (dst & ~mask) | ((src << index) & mask);
}

// Register-form encodings; REX appears only when a register above xmm7 needs it.
Bytes Encode(u8 mandatory, u8 opcode, int reg, int rm, std::initializer_list<u8> immediates) {
    Bytes out{mandatory};
    // REX carries the fourth bit of each register number, 4 for reg and 1 for rm. It must stand
    // between the mandatory prefix and 0x0F, or the processor ignores it.
    const u8 rex = 0x40 | ((reg & 8) ? 4 : 0) | ((rm & 8) ? 1 : 0);
    if (rex != 0x40) {
        out.push_back(rex);
    }
    out.insert(out.end(), {0x0F, opcode, static_cast<u8>(0xC0 | ((reg & 7) << 3) | (rm & 7))});
    out.insert(out.end(), immediates);
    return out;
}

// The register goes into rm here, because this form uses the reg field as an opcode extension,
// which stays 0.
Bytes ExtrqImm(int dst, u8 length, u8 index) {
    return Encode(0x66, 0x78, 0, dst, {length, index});
}
// Four bytes when both registers are below xmm8, five with REX; a five-byte jump fits only over
// the second.
Bytes ExtrqReg(int dst, int control) {
    return Encode(0x66, 0x79, dst, control, {});
}
Bytes InsertqImm(int dst, int src, u8 length, u8 index) {
    return Encode(0xF2, 0x78, dst, src, {length, index});
}
Bytes InsertqReg(int dst, int src) {
    return Encode(0xF2, 0x79, dst, src, {});
}

// What the harness leaves in its record.
struct Outcome {
    // The harness addresses these fields by fixed byte offsets (dst 0, src 16, gprs 32, carry 64,
    // red_zone 72), so order and sizes must change together with BuildHarness.
    u64 dst[2];
    u64 src[2];
    u64 gprs[4]; // rax, rcx, rdx, r8
    u64 carry;
    u64 red_zone;
};

constexpr u64 GprValues[4] = {0x1111111111111111, 0x2222222222222222, 0x3333333333333333,
                              0x4444444444444444};
constexpr u64 RedZoneValue = 0x5A5A5A5AA5A5A5A5;

// fn(record): loads the two registers from the record, fills the scratch registers, the carry
// flag and the stack's red zone, runs `instruction`, and writes everything back.
using Harness = void (*)(Outcome*);

struct Built {
    Harness fn;
    std::size_t site; // offset of the instruction under test
    std::size_t size;
};

// Writes the harness at the start of `code`, replacing anything built or patched there before. dst
// and src must differ, since the second load would overwrite the first. The record stays in rdi
// throughout, and r9 and r10 are scratch, which is why Outcome doesn't report them.
Built BuildHarness(u8* code, std::size_t size, int dst, int src, const Bytes& instruction) {
    Xbyak::CodeGenerator c(size, code);
    const Xbyak::Xmm xd(dst), xs(src);
    c.movdqu(xd, c.ptr[c.rdi]);
    c.movdqu(xs, c.ptr[c.rdi + 16]);
    c.mov(c.rax, GprValues[0]);
    c.mov(c.rcx, GprValues[1]);
    c.mov(c.rdx, GprValues[2]);
    c.mov(c.r8, GprValues[3]);
    c.mov(c.r9, RedZoneValue);
    // Stored below rsp without moving it: the System V ABI reserves these 128 bytes for leaf code,
    // so replacement code that pushes here would destroy the value.
    c.mov(c.ptr[c.rsp - 8], c.r9);
    // Cleared in full because setc later writes just the low byte, and before stc so that setting
    // the carry is the last step ahead of the tested instruction.
    c.mov(c.r10d, 0);
    c.stc();
    const std::size_t site = c.getSize();
    for (u8 b : instruction) {
        c.db(b);
    }
    c.setc(c.r10b); // moves out of line with a short instruction
    c.movdqu(c.ptr[c.rdi], xd);
    c.movdqu(c.ptr[c.rdi + 16], xs);
    c.mov(c.ptr[c.rdi + 32], c.rax);
    c.mov(c.ptr[c.rdi + 40], c.rcx);
    c.mov(c.ptr[c.rdi + 48], c.rdx);
    c.mov(c.ptr[c.rdi + 56], c.r8);
    c.mov(c.ptr[c.rdi + 64], c.r10);
    c.mov(c.r9, c.ptr[c.rsp - 8]);
    c.mov(c.ptr[c.rdi + 72], c.r9);
    c.ret();
    return {reinterpret_cast<Harness>(code), site, c.getSize()};
}

Outcome RunHarness(Harness fn, const u64 dst[2], const u64 src[2]) {
    Outcome out{};
    std::memcpy(out.dst, dst, sizeof(out.dst));
    std::memcpy(out.src, src, sizeof(out.src));
    fn(&out);
    return out;
}

struct FieldCase {
    const char* name;
    u8 length; // as encoded: only bits 5:0 count
    u8 index;
};

// Run against each form in FormCases. The last row decodes to length 5 and index 8; the two rows
// that pass bit 63 keep 60 and 4 bits.
const FieldCase FieldCases[] = {
    {"middle byte", 8, 4},
    {"length 0 is 64", 0, 0},
    {"length 0 past bit 63", 0, 4},
    {"top bit", 1, 63},
    {"ends at bit 63", 63, 1},
    {"field past bit 63", 10, 60},
    {"upper bits of the fields ignored", 0xC5, 0x48},
};

struct FormCase {
    const char* name;
    bool insert;
    bool register_form;
    int dst;
    int src;
};

// The short register forms without REX also move the next instruction out of line.
const FormCase FormCases[] = {
    {"EXTRQ imm xmm1", false, false, 1, 2},       {"EXTRQ imm xmm9", false, false, 9, 2},
    {"EXTRQ reg xmm1,xmm2", false, true, 1, 2},   {"EXTRQ reg xmm10,xmm3", false, true, 10, 3},
    {"INSERTQ imm xmm0,xmm7", true, false, 0, 7}, {"INSERTQ imm xmm12,xmm4", true, false, 12, 4},
    {"INSERTQ reg xmm1,xmm2", true, true, 1, 2},  {"INSERTQ reg xmm5,xmm15", true, true, 5, 15},
};

class Sse4aPatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        CpuTest::EnableLegacyCpuPatches();
        // A fatal failure in SetUp keeps the test body from running, so no test writes through a
        // null buffer.
        ASSERT_NE(code.data(), nullptr);
    }
    CpuTest::ExecBuffer code;
    CpuTest::ExecBuffer native;
};

TEST_F(Sse4aPatchTest, PatchedCodeMatchesTheModelAndLeavesEverythingElse) {
    const u64 dst_in[2] = {0x0123456789ABCDEF, 0x1111222233334444};
    const bool compare_native = CpuTest::HostHasSSE4a();
    for (const FormCase& form : FormCases) {
        for (const FieldCase& field : FieldCases) {
            SCOPED_TRACE(std::string(form.name) + ", " + field.name);
            // Junk around the control fields shows that only their six bits count.
            const u64 control = (field.length & 63) | u64{(field.index & 63u)} << 8 | 0xC0C0C0;
            u64 src_in[2] = {0xFEDCBA9876543210, 0x5555666677778888};
            Bytes instruction;
            if (form.insert) {
                if (form.register_form) {
                    // INSERTQ takes its data from the low quadword of src and its control from the
                    // high one, with the length in bits 5:0 and the index in bits 13:8.
                    src_in[1] = control;
                }
                instruction = form.register_form
                                  ? InsertqReg(form.dst, form.src)
                                  : InsertqImm(form.dst, form.src, field.length, field.index);
            } else {
                if (form.register_form) {
                    // EXTRQ has no data source, so the low quadword of src is the control itself.
                    src_in[0] = control;
                }
                instruction = form.register_form ? ExtrqReg(form.dst, form.src)
                                                 : ExtrqImm(form.dst, field.length, field.index);
            }
            const u64 expected_low =
                form.insert ? ModelInsertq(dst_in[0], src_in[0], field.length, field.index)
                            : ModelExtrq(dst_in[0], field.length, field.index);

            const Built patched =
                BuildHarness(code.data(), code.capacity(), form.dst, form.src, instruction);
            ASSERT_EQ(CpuTest::ScanFunction(code.data(), patched.size).patched, 1u);
            EXPECT_EQ(code.data()[patched.site], 0xE9) << "the instruction jumps out of line";

            const Outcome out = RunHarness(patched.fn, dst_in, src_in);
            EXPECT_EQ(out.dst[0], expected_low);
            EXPECT_EQ(out.dst[1], 0u);
            EXPECT_EQ(out.src[0], src_in[0]);
            EXPECT_EQ(out.src[1], src_in[1]);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(out.gprs[i], GprValues[i]) << "register " << i;
            }
            // Emulating with shifts and masks would change the flags, so a carry still set shows
            // that the replacement kept it.
            EXPECT_EQ(out.carry, 1u);
            EXPECT_EQ(out.red_zone, RedZoneValue);

            // Where the host has SSE4a, the same bytes run unscanned, which also checks the
            // behaviour that the manual leaves undefined.
            if (compare_native) {
                const Built real =
                    BuildHarness(native.data(), native.capacity(), form.dst, form.src, instruction);
                const Outcome hw = RunHarness(real.fn, dst_in, src_in);
                EXPECT_EQ(out.dst[0], hw.dst[0]) << "differs from this processor";
                EXPECT_EQ(out.dst[1], hw.dst[1]) << "differs from this processor";
            }
        }
    }
}

// A jump needs five bytes; a four-byte EXTRQ followed by a relative branch cannot move.
TEST_F(Sse4aPatchTest, ShortInstructionBeforeABranchStaysAsItIs) {
    // Encodes as 66 0F 79 CA. The jmp after it counts its displacement from its own end, so moving
    // it would change its target.
    Bytes program = ExtrqReg(1, 2);
    program.insert(program.end(), {0xEB, 0x00, 0xC3}); // jmp +0; ret
    std::memcpy(code.data(), program.data(), program.size());
    EXPECT_EQ(CpuTest::ScanFunction(code.data(), program.size()).patched, 0u);
    EXPECT_EQ(0, std::memcmp(code.data(), program.data(), program.size()));
}

struct StoreCase {
    const char* name;
    Bytes instruction; // stores xmm1 or xmm9 through rsi (with rcx = 4 as index)
    // Bytes written at offset 8 of the 32-byte slot: in all five cases the address comes to 8, as
    // rsi+8, rsi+4*2 or the aimed displacement.
    std::size_t width;
    bool rip_relative; // disp32 filled in by the test, aimed at the slot
    ZydisMnemonic replacement;
};

TEST_F(Sse4aPatchTest, NonTemporalScalarStoresBecomePlainStoresInPlace) {
    const StoreCase cases[] = {
        {"MOVNTSS [rsi+8], xmm1", {0xF3, 0x0F, 0x2B, 0x4E, 0x08}, 4, false, ZYDIS_MNEMONIC_MOVSS},
        {"MOVNTSS [rsi+8], xmm9",
         {0xF3, 0x44, 0x0F, 0x2B, 0x4E, 0x08},
         4,
         false,
         ZYDIS_MNEMONIC_MOVSS},
        {"MOVNTSD [rsi+rcx*2], xmm1",
         {0xF2, 0x0F, 0x2B, 0x0C, 0x4E},
         8,
         false,
         ZYDIS_MNEMONIC_MOVSD},
        {"MOVNTSD [rsi+rcx*2], xmm9 with disp32",
         {0xF2, 0x44, 0x0F, 0x2B, 0x8C, 0x4E, 0x00, 0x00, 0x00, 0x00},
         8,
         false,
         ZYDIS_MNEMONIC_MOVSD},
        {"MOVNTSD [rip+disp32], xmm1",
         {0xF2, 0x0F, 0x2B, 0x0D, 0, 0, 0, 0},
         8,
         true,
         ZYDIS_MNEMONIC_MOVSD},
    };
    const u64 value[2] = {0x8877665544332211, 0xFFEEDDCCBBAA9988};
    for (const StoreCase& store : cases) {
        SCOPED_TRACE(store.name);
        u8* slot_base = code.data() + 0x800; // RIP-relative stores land here
        std::array<u8, 32> memory;
        // A filler other than zero reveals bytes written outside the store's width.
        memory.fill(0xCD);
        std::memcpy(slot_base, memory.data(), memory.size());

        Xbyak::CodeGenerator c(0x400, code.data());
        c.movdqu(c.xmm1, c.ptr[c.rdi]);
        c.movdqu(c.xmm9, c.ptr[c.rdi]);
        c.mov(c.rcx, 4);
        const std::size_t site = c.getSize();
        Bytes instruction = store.instruction;
        if (store.rip_relative) {
            // A RIP-relative displacement counts from the end of the instruction, and here it is
            // the last four bytes, since no immediate follows.
            const auto rel = static_cast<std::int32_t>((slot_base + 8) -
                                                       (code.data() + site + instruction.size()));
            std::memcpy(instruction.data() + instruction.size() - 4, &rel, 4);
        }
        for (u8 b : instruction) {
            c.db(b);
        }
        c.ret();

        ASSERT_EQ(CpuTest::ScanFunction(code.data(), c.getSize()).patched, 1u);
        ZydisDecoder decoder;
        ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        ZydisDecodedInstruction replaced;
        ASSERT_TRUE(ZYAN_SUCCESS(
            ZydisDecoderDecodeInstruction(&decoder, nullptr, code.data() + site, 15, &replaced)));
        EXPECT_EQ(replaced.mnemonic, store.replacement);
        EXPECT_LE(replaced.length, instruction.size());
        // Leftover bytes must be NOPs, because execution runs through them to the ret.
        for (std::size_t i = replaced.length; i < instruction.size(); ++i) {
            EXPECT_EQ(code.data()[site + i], 0x90) << "padding after the replacement";
        }

        u8* target = store.rip_relative ? slot_base : memory.data();
        reinterpret_cast<void (*)(const u64*, u8*)>(code.data())(value, target);
        std::array<u8, 32> expected;
        expected.fill(0xCD);
        // A width of 4 puts 11 22 33 44 at offsets 8 to 11 and leaves 0xCD elsewhere.
        std::memcpy(expected.data() + 8, value, store.width);
        EXPECT_EQ(0, std::memcmp(target, expected.data(), expected.size()));
    }
}

// The handler is called as the dispatcher would call it for a SIGILL at the instruction.
TEST_F(Sse4aPatchTest, IllegalInstructionHandlerPatchesOnFirstExecution) {
    Core::RegisterIllegalInstructionPatcher();
    Core::RegisterIllegalInstructionPatcher(); // a second call adds nothing
    auto& dispatch = Core::SignalDispatch::GetInstance();

    const Built built = BuildHarness(code.data(), code.capacity(), 3, 4, InsertqImm(3, 4, 16, 8));
    ucontext_t context{};
    context.uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(code.data() + built.site);
    EXPECT_TRUE(dispatch.HandleIllegalInstruction(&context));
    EXPECT_EQ(code.data()[built.site], 0xE9);
    // Another thread that faulted on the same instruction finds it patched and goes on.
    EXPECT_TRUE(dispatch.HandleIllegalInstruction(&context));

    const u64 dst_in[2] = {0x0123456789ABCDEF, 0};
    const u64 src_in[2] = {0xFEDCBA9876543210, 0};
    // Length 16 at index 8 replaces bits 8 to 23 with 0x3210, giving 0x01234567893210EF.
    EXPECT_EQ(RunHarness(built.fn, dst_in, src_in).dst[0],
              ModelInsertq(dst_in[0], src_in[0], 16, 8));

    // Not ours: left to the next handler and the guest.
    const u8 ud2[] = {0x0F, 0x0B};
    std::memcpy(code.data() + 0x900, ud2, sizeof(ud2));
    context.uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(code.data() + 0x900);
    EXPECT_FALSE(dispatch.HandleIllegalInstruction(&context));
}

// Too short to jump from, with an unmovable branch after it: run on the saved registers.
TEST_F(Sse4aPatchTest, InstructionThatCannotMoveRunsInTheHandler) {
    Core::RegisterIllegalInstructionPatcher();
    struct Case {
        const char* name;
        Bytes instruction;
        u64 expected;
    };
    const u64 dst = 0x0123456789ABCDEF;
    const u64 src = 0xFEDCBA9876543210;
    const u64 control = 12 | (20 << 8);
    const Case cases[] = {
        {"EXTRQ xmm1, xmm2", ExtrqReg(1, 2), ModelExtrq(dst, 12, 20)},
        {"INSERTQ xmm3, xmm4", InsertqReg(3, 4), ModelInsertq(dst, src, 12, 20)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Bytes program = test.instruction;
        program.insert(program.end(), {0xEB, 0x00, 0xC3}); // jmp +0; ret
        std::memcpy(code.data(), program.data(), program.size());

        _libc_fpstate fp{};
        // Prefix 0x66 marks EXTRQ and 0xF2 INSERTQ; in both cases the source register is the one
        // after the destination.
        const int d = test.instruction[0] == 0x66 ? 1 : 3;
        const u64 dst_reg[2] = {dst, 0x1111};
        // EXTRQ reads its control from the low half and INSERTQ from the high half, so the high
        // half can hold it in both cases.
        const u64 src_reg[2] = {d == 1 ? control : src, control};
        std::memcpy(fp._xmm[d].element, dst_reg, 16);
        std::memcpy(fp._xmm[d + 1].element, src_reg, 16);
        ucontext_t context{};
        // The handler has to work on these saved vector registers, the ones a signal return would
        // load back.
        context.uc_mcontext.fpregs = &fp;
        context.uc_mcontext.gregs[REG_RIP] = reinterpret_cast<greg_t>(code.data());

        ASSERT_TRUE(Core::SignalDispatch::GetInstance().HandleIllegalInstruction(&context));
        EXPECT_EQ(0, std::memcmp(code.data(), program.data(), program.size()));
        // With the code unchanged, RIP has to move past the four bytes, or returning would fault
        // on the same instruction again.
        EXPECT_EQ(context.uc_mcontext.gregs[REG_RIP],
                  reinterpret_cast<greg_t>(code.data() + test.instruction.size()));
        u64 result[2];
        std::memcpy(result, fp._xmm[d].element, 16);
        // EXTRQ yields 0x89A and INSERTQ 0x01234567210BCDEF.
        EXPECT_EQ(result[0], test.expected);
        EXPECT_EQ(result[1], 0u);
    }
}

// Only a host without SSE4a raises the real signal.
TEST_F(Sse4aPatchTest, RealFaultIsPatchedAndResumed) {
    if (CpuTest::HostHasSSE4a()) {
        GTEST_SKIP() << "this processor runs SSE4a itself";
    }
    Core::RegisterIllegalInstructionPatcher();
    const Built built = BuildHarness(code.data(), code.capacity(), 1, 2, ExtrqImm(1, 12, 20));
    const u64 dst_in[2] = {0x0123456789ABCDEF, 0};
    const u64 src_in[2] = {0, 0};
    EXPECT_EQ(RunHarness(built.fn, dst_in, src_in).dst[0], ModelExtrq(dst_in[0], 12, 20));
    EXPECT_EQ(code.data()[built.site], 0xE9);
}

TEST_F(Sse4aPatchTest, OutOfLineCodeGoesToARegisteredArea) {
    // The statement runs in a child process, so the area it registers doesn't reach other tests.
    // Exit code 2 means TryPatch didn't report the instruction's length, 3 that the jump lands
    // outside the area; the target is the end of the five-byte jump plus its signed displacement.
    EXPECT_EXIT(
        {
            // A fresh process: no area of the patcher's own exists yet.
            void* area = mmap(nullptr, Core::PatchAreaSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            Core::RegisterPatchArea(area, Core::PatchAreaSize);
            const Bytes instruction = ExtrqImm(1, 8, 8);
            std::memcpy(code.data(), instruction.data(), instruction.size());
            code.data()[instruction.size()] = 0xC3;
            if (Core::TryPatch(code.data(), instruction.size() + 1) != instruction.size()) {
                _exit(2);
            }
            std::int32_t rel;
            std::memcpy(&rel, code.data() + 1, 4);
            const u8* target = code.data() + 5 + rel;
            const u8* base = static_cast<u8*>(area);
            _exit(target >= base && target < base + Core::PatchAreaSize ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LegacyCpuPatchesTest, SwitchIsReadOnceForTheRun) {
    CpuTest::EnableLegacyCpuPatches();
    ASSERT_TRUE(Core::LegacyCpuPatchesEnabled());
    // The first read has already happened, so this change must not alter the answers below. The
    // closing call enables the setting again for later tests.
    EmulatorSettingsImpl::GetInstance()->general.legacy_cpu_patches.value = false;
    EXPECT_TRUE(Core::LegacyCpuPatchesEnabled());
    EXPECT_TRUE(Core::ShouldPatchSSE4a(nullptr));
    CpuTest::EnableLegacyCpuPatches();
}

} // namespace
