#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include "core/cpu_patches.h"
#include "core/cpu_test_support.h"
#include "core/loader/code_scan.h"

namespace {

using u8 = std::uint8_t;
using Core::Loader::CodeScanInput;
using Core::Loader::RewriteCode;

constexpr u8 FsReadRax[] = {0x64, 0x48, 0x8B, 0x04, 0x25, 0, 0, 0, 0}; // mov rax, fs:[0]
constexpr u8 FsReadRcx[] = {0x64, 0x48, 0x8B, 0x0C, 0x25, 0, 0, 0, 0}; // mov rcx, fs:[0]
constexpr u8 FsReadRdx[] = {0x64, 0x48, 0x8B, 0x14, 0x25, 0, 0, 0, 0}; // mov rdx, fs:[0]
constexpr u8 ExtrqXmm0Xmm1[] = {0x66, 0x0F, 0x79, 0xC1}; // 4 bytes: too short to jump from

template <std::size_t N>
void Emit(Xbyak::CodeGenerator& c, const u8 (&bytes)[N]) {
    for (const u8 b : bytes) {
        c.db(b);
    }
}

// Code is followed from where functions start; data stays as it is even where it reads as a
// thread-pointer load, and real loads are found even behind data a linear sweep trips over.
TEST(CodeScanTest, RewritesThreadPointerReadsOnlyWhereCodeLeads) {
    CpuTest::ExecBuffer buffer;
    ASSERT_NE(buffer.data(), nullptr);
    Xbyak::CodeGenerator c(0x1000, buffer.data());
    Xbyak::Label after_data, last;

    // A function the frames describe: calls the others.
    c.call(after_data);
    c.call(last);
    c.ret();
    const std::size_t first_end = c.getSize();
    // One data byte: read from here, mov eax, imm32 would swallow the next load's first bytes.
    c.db(0xB8);
    c.L(after_data);
    const std::size_t behind_data = c.getSize();
    Emit(c, FsReadRax);
    c.ret();
    // Data no code names that reads as such a load.
    const std::size_t lookalike = c.getSize();
    Emit(c, FsReadRax);
    c.db('a');
    c.db(0);
    // A function whose address only the data holds.
    const std::size_t by_pointer = c.getSize();
    Emit(c, FsReadRcx);
    c.ret();
    // Data the data points at too (a string table): not code, as the 'a' after it shows.
    const std::size_t pointed_data = c.getSize();
    Emit(c, FsReadRax);
    c.db('a');
    c.db('b');
    c.db(0);
    c.db(0xCC);
    // A function with a jump through a register: the case after it is reached from the table.
    const std::size_t with_table = c.getSize();
    c.jmp(c.rax);
    const std::size_t table_case = c.getSize();
    Emit(c, FsReadRdx);
    c.ret();
    c.db(0xCC);
    c.L(last);
    c.ret();
    const std::size_t size = c.getSize();

    CodeScanInput input;
    input.functions = {{0, first_end, false}, {with_table, 0, false}};
    input.code_pointers = {by_pointer, pointed_data};
    const auto result = RewriteCode(buffer.data(), size, input);

    EXPECT_EQ(result.thread_pointer_reads, 3u);
    EXPECT_EQ(buffer.data()[behind_data], 0x65);
    EXPECT_EQ(buffer.data()[by_pointer], 0x65);
    EXPECT_EQ(buffer.data()[table_case], 0x65);
    EXPECT_EQ(buffer.data()[lookalike], 0x64);
    EXPECT_EQ(buffer.data()[pointed_data], 0x64);
    EXPECT_EQ(buffer.data()[first_end], 0xB8);

    // Nothing is found from addresses outside the code, in the middle of an instruction or
    // where no instruction decodes, and the pass still ends.
    CpuTest::ExecBuffer again;
    std::memcpy(again.data(), buffer.data(), size);
    CodeScanInput strays;
    strays.functions = {{0, first_end, false},
                        {size + 100, 0, false},
                        {size, 4, false},
                        {pointed_data + sizeof(FsReadRax), 0, false}};
    strays.code_pointers = {lookalike + 1, ~std::uint64_t{0}, behind_data + 2};
    RewriteCode(again.data(), size, strays);
    EXPECT_EQ(again.data()[lookalike], 0x64);
}

// What follows `mov eax, base; extrq xmm0, xmm1` before the return.
using TailBuilder = std::function<void(Xbyak::CodeGenerator&)>;

struct ShortPatchCase {
    const char* name;
    int base;
    TailBuilder tail;   // none: a loop whose target is the instruction after the EXTRQ
    bool extent;        // the frames give the function's extent
    bool landing_pads;  // and say the unwinder may land in it
    bool jumps_through; // it holds a jump through a register after its return
    bool moves;         // the EXTRQ becomes a jump out of line
};

class ShortPatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        CpuTest::EnableLegacyCpuPatches();
        Core::RegisterIllegalInstructionPatcher();
    }
};

// A jump over a short instruction takes the next ones along; a branch that lands on one of
// them would land inside the jump. Wherever some way in may be unknown, nothing moves.
TEST_F(ShortPatchTest, NeverCoversAPlaceABranchMayLandOn) {
    const TailBuilder add_one = [](Xbyak::CodeGenerator& c) { c.add(c.eax, 1); };
    const ShortPatchCase cases[] = {
        {"branch target right after it", 1230, nullptr, true, false, false, false},
        {"nothing lands after it", 1233, add_one, true, false, false, true},
        {"landing pads", 1233, add_one, true, true, false, false},
        {"jump through a register", 1233, add_one, true, false, true, false},
        {"extent unknown", 1233, add_one, false, false, false, false},
    };
    for (const ShortPatchCase& test : cases) {
        SCOPED_TRACE(test.name);
        CpuTest::ExecBuffer buffer;
        Xbyak::CodeGenerator c(0x1000, buffer.data());
        Xbyak::Label loop;
        c.mov(c.eax, test.base);
        std::size_t site = 0;
        if (test.tail == nullptr) {
            // extrq; again: add eax, 1; dec ecx; jnz again -- entered with ecx = 4.
            c.mov(c.ecx, 4);
            site = c.getSize();
            Emit(c, ExtrqXmm0Xmm1);
            c.L(loop);
            c.add(c.eax, 1);
            c.dec(c.ecx);
            c.jnz(loop);
        } else {
            site = c.getSize();
            Emit(c, ExtrqXmm0Xmm1);
            test.tail(c);
        }
        c.ret();
        if (test.jumps_through) {
            c.jmp(c.rax);
        }
        const std::size_t size = c.getSize();
        std::vector<u8> original(buffer.data(), buffer.data() + size);

        CodeScanInput input;
        input.functions = {{0, test.extent ? size : 0, test.landing_pads}};
        const auto result = RewriteCode(buffer.data(), size, input);
        EXPECT_EQ(result.patched, test.moves ? 1u : 0u);
        if (test.moves) {
            EXPECT_EQ(buffer.data()[site], 0xE9);
        } else {
            EXPECT_TRUE(std::equal(original.begin(), original.end(), buffer.data()));
        }
        // Patched, run natively or run by the fault handler: the same answer.
        EXPECT_EQ(reinterpret_cast<int (*)()>(buffer.data())(), 1234);
    }
}

// One pass serves both rewrites and decodes each instruction once.
TEST_F(ShortPatchTest, OnePassDoesBothRewrites) {
    CpuTest::ExecBuffer buffer;
    Xbyak::CodeGenerator c(0x1000, buffer.data());
    Emit(c, FsReadRax);
    const u8 insertq[] = {0xF2, 0x0F, 0x78, 0xC1, 16, 8}; // insertq xmm0, xmm1, 16, 8
    Emit(c, insertq);
    c.ret();
    const auto result = CpuTest::ScanFunction(buffer.data(), c.getSize());
    EXPECT_EQ(result.instructions, 3u);
    EXPECT_EQ(result.thread_pointer_reads, 1u);
    EXPECT_EQ(result.patched, 1u);
    EXPECT_EQ(buffer.data()[0], 0x65);
    EXPECT_EQ(buffer.data()[sizeof(FsReadRax)], 0xE9);
}

} // namespace
