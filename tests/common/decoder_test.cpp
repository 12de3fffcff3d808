/*
 * Checks the decoder's instruction lengths and text, and what a signal context tells about an
 * access fault. The fault tests map one page and touch it through CatchFault, which installs
 * RecordFault for the length of one access. RecordFault copies the facts into g_fault_seen and
 * jumps back out through g_fault_return. Both globals are shared by handler and test, so only one
 * fault can be caught at a time.
 */
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/decoder.h"
#include "common/signal_context.h"

namespace {

TEST(Decoder, DecodesAndFormatsInIntelSyntax) {
    const Common::Decoder decoder;
    const struct {
        std::vector<std::uint8_t> code;
        std::size_t length;
        std::string text;
    } cases[] = {
        {{0x48, 0x8B, 0x04, 0x24}, 4, "mov rax, [rsp]"},
        {{0x66, 0x0F, 0x38, 0x00, 0xC1}, 5, "pshufb xmm0, xmm1"},
        {{0xC4, 0xE2, 0x78, 0xF2, 0xC1}, 5, "andn eax, eax, ecx"},
        // The branch target is resolved against where the instruction runs.
        {{0xE8, 0x00, 0x00, 0x00, 0x00}, 5, "call 0x0000000000001005"},
    };
    for (const auto& c : cases) {
        ZydisDecodedInstruction instruction;
        ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
        ASSERT_TRUE(ZYAN_SUCCESS(
            decoder.DecodeInstruction(instruction, operands, c.code.data(), c.code.size())))
            << c.text;
        EXPECT_EQ(instruction.length, c.length) << c.text;
        // With 0x1000 as the run address, the five-byte call with displacement 0 targets the next
        // instruction: 0x1000 + 5 + 0 = 0x1005.
        EXPECT_EQ(decoder.DisassembleInst(instruction, operands, 0x1000), c.text);
    }
}

TEST(Decoder, TruncatedInstructionFails) {
    const Common::Decoder decoder;
    // These are the first two bytes of the four-byte mov above, so the opcode is there but its
    // operand bytes are not.
    const std::uint8_t code[] = {0x48, 0x8B};
    ZydisDecodedInstruction instruction;
    ZydisDecodedOperand operands[ZYDIS_MAX_OPERAND_COUNT];
    EXPECT_FALSE(ZYAN_SUCCESS(decoder.DecodeInstruction(instruction, operands, code, 2)));
}

// What the fault handler saw of the last access fault.
struct FaultSeen {
    void* code_address = nullptr;
    bool is_write = false;
    bool is_execute = false;
};
FaultSeen g_fault_seen;
// Filled by sigsetjmp in CatchFault; a jump to it is valid only while that call is still on the
// stack.
sigjmp_buf g_fault_return;

void RecordFault(int, siginfo_t*, void* context) {
    // The context has to be read here, since it is gone once the jump leaves the handler.
    g_fault_seen = {Common::SignalContextCodeAddress(context),
                    Common::SignalContextIsWrite(context), Common::SignalContextIsExecute(context)};
    // A normal return would run the same access again and fault again, because the page's
    // protection has not changed.
    siglongjmp(g_fault_return, 1);
}

// Runs `access`, which must fault on a read-only page, and reports what the context said.
template <typename Access>
FaultSeen CatchFault(Access access) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_sigaction = RecordFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous);
    // Clears what an earlier call recorded, so that a missing fault shows as a null address with
    // both flags false.
    g_fault_seen = {};
    // The 1 saves the signal mask. SIGSEGV is blocked while its handler runs, and without the
    // restored mask it would stay blocked after the jump, so the next fault would end the process.
    if (sigsetjmp(g_fault_return, 1) == 0) {
        access();
        ADD_FAILURE() << "the access did not fault";
    }
    // Reached with and without a fault, so the previous handler is back before the caller checks
    // anything.
    sigaction(SIGSEGV, &previous, nullptr);
    return g_fault_seen;
}

// Kept out of line so that the store lies in this function's own code, whose address range the
// write test compares with the fault address.
[[gnu::noinline]] void WriteByte(volatile std::uint8_t* where) {
    *where = 1;
}

[[gnu::noinline]] std::uint8_t ReadByte(volatile std::uint8_t* where) {
    // The volatile access keeps the load even though the test drops the result.
    return *where;
}

class SignalContext : public testing::Test {
protected:
    void SetUp() override {
        page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        // PROT_NONE grants no access at all, so a read faults as well as a write.
        void* const mapped =
            mmap(nullptr, page_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        page = static_cast<std::uint8_t*>(mapped);
    }
    void TearDown() override {
        munmap(page, page_size);
    }

    std::size_t page_size = 0;
    std::uint8_t* page = nullptr;
};

TEST_F(SignalContext, WriteFaultIsAWriteAtTheWritingInstruction) {
    const FaultSeen seen = CatchFault([&] { WriteByte(page); });
    EXPECT_TRUE(seen.is_write);
    EXPECT_FALSE(seen.is_execute);
    const auto code = reinterpret_cast<std::uintptr_t>(seen.code_address);
    const auto function = reinterpret_cast<std::uintptr_t>(&WriteByte);
    EXPECT_GE(code, function);
    // The store need not be the first instruction; 64 bytes leave room for what comes before it in
    // this tiny function.
    EXPECT_LT(code, function + 64);
}

TEST_F(SignalContext, ReadFaultIsNeitherWriteNorFetch) {
    const FaultSeen seen = CatchFault([&] { ReadByte(page); });
    EXPECT_FALSE(seen.is_write);
    EXPECT_FALSE(seen.is_execute);
}

TEST_F(SignalContext, FetchFromANonExecutablePageIsAnExecuteAtThatPage) {
    ASSERT_EQ(mprotect(page, page_size, PROT_READ | PROT_WRITE), 0);
    page[0] = 0xC3; // ret, so only the missing execute right can stop it
    ASSERT_EQ(mprotect(page, page_size, PROT_READ), 0);
    const FaultSeen seen = CatchFault([&] { reinterpret_cast<void (*)()>(page)(); });
    EXPECT_TRUE(seen.is_execute);
    EXPECT_FALSE(seen.is_write);
    // In a fetch fault the instruction pointer has already moved to the target, so the code
    // address is the page and not the call site.
    EXPECT_EQ(seen.code_address, page);
}

} // namespace
