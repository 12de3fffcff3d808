// The machine-level half of fibers: saving, restoring and starting contexts on the host CPU.
// Offsets below follow FiberAsmContext.

#include <cstddef>

#include "core/libraries/fiber/fiber.h"

namespace Libraries::Fiber {

// The assembler in SaveContext and RestoreContext addresses the record by literal byte offsets, so
// a moved field must change there too. Thirteen 8-byte registers put rip at 104; the struct is
// packed, so the two control words follow at 112 and 114 without padding.
static_assert(offsetof(FiberAsmContext, rsp) == 24 && offsetof(FiberAsmContext, rbp) == 32 &&
              offsetof(FiberAsmContext, r8) == 40 && offsetof(FiberAsmContext, r15) == 96 &&
              offsetof(FiberAsmContext, rip) == 104 && offsetof(FiberAsmContext, fpucw) == 112 &&
              offsetof(FiberAsmContext, mxcsr) == 114);

// Naked, so no prologue has moved the stack: on entry rdi is the record and (%rsp) the return
// address. The calling frame must still be live when the context is restored, because execution
// resumes inside it.
__attribute__((naked, returns_twice)) int SaveContext(FiberAsmContext*) {
    // rax is stored first because it then serves as scratch for the stack pointer and return
    // address. With rsp at 0x1000 on entry, 0x1008 is saved.
    asm volatile("movq %rax, 0(%rdi)\n"
                 "movq %rcx, 8(%rdi)\n"
                 "movq %rbx, 16(%rdi)\n"
                 // The caller's stack pointer once this call has returned.
                 "leaq 8(%rsp), %rax\n"
                 "movq %rax, 24(%rdi)\n"
                 "movq %rbp, 32(%rdi)\n"
                 "movq %r8, 40(%rdi)\n"
                 "movq %r9, 48(%rdi)\n"
                 "movq %r10, 56(%rdi)\n"
                 "movq %r11, 64(%rdi)\n"
                 "movq %r12, 72(%rdi)\n"
                 "movq %r13, 80(%rdi)\n"
                 "movq %r14, 88(%rdi)\n"
                 "movq %r15, 96(%rdi)\n"
                 "movq (%rsp), %rax\n"
                 "movq %rax, 104(%rdi)\n"
                 "fnstcw 112(%rdi)\n"
                 "stmxcsr 114(%rdi)\n"
                 "xorl %eax, %eax\n"
                 "ret\n");
}

// The exception flags are the low six bits: a current 0x1FA1 and a saved 0x9FC4 give 0x9FC0 | 0x21
// = 0x9FE1. rdi addresses the record to the end and is not restored itself. The saved rip is
// pushed just under the saved rsp, so `ret` jumps there and leaves rsp exactly as saved; eax is 1
// instead of the saved rax, which is how the caller tells a resume from a save.
__attribute__((naked)) void RestoreContext(const FiberAsmContext*) {
    // MXCSR takes the saved control bits and keeps the current exception flags.
    asm volatile("stmxcsr -8(%rsp)\n"
                 "movl -8(%rsp), %eax\n"
                 "andl $0x3f, %eax\n"
                 "movl 114(%rdi), %ecx\n"
                 "andl $0xffffffc0, %ecx\n"
                 "orl %ecx, %eax\n"
                 "movl %eax, -8(%rsp)\n"
                 "ldmxcsr -8(%rsp)\n"
                 "fldcw 112(%rdi)\n"
                 "movq 8(%rdi), %rcx\n"
                 "movq 16(%rdi), %rbx\n"
                 "movq 32(%rdi), %rbp\n"
                 "movq 40(%rdi), %r8\n"
                 "movq 48(%rdi), %r9\n"
                 "movq 56(%rdi), %r10\n"
                 "movq 64(%rdi), %r11\n"
                 "movq 72(%rdi), %r12\n"
                 "movq 80(%rdi), %r13\n"
                 "movq 88(%rdi), %r14\n"
                 "movq 96(%rdi), %r15\n"
                 "movq 24(%rdi), %rsp\n"
                 "pushq 104(%rdi)\n"
                 "movl $1, %eax\n"
                 "ret\n");
}

// rdi stack, rsi entry, rdx argument on initialise, rcx argument on run, r8 state to set idle,
// r9 whether to load the clean control words.
__attribute__((naked)) void SwitchToContext(std::uint64_t, OrbisFiberEntry, std::uint64_t,
                                            std::uint64_t, std::uint32_t*, std::uint64_t) {
    // The stack is left before idle (2) is written, since whoever sees idle may resume that fiber
    // on the old stack; mfence orders the write before what follows. The entry moves to rax before
    // rsi is reused for an argument. Zeroing the MMX registers puts the x87 unit in MMX state, and
    // emms makes it usable again. A stack of 0x7018 becomes 0x7010, giving the call the 16-byte
    // alignment the ABI asks for. ud2 traps if the last call ever comes back.
    asm volatile("movq %rdi, %rsp\n"
                 "andq $-16, %rsp\n"
                 "xorl %ebp, %ebp\n"
                 "testq %r8, %r8\n"
                 "jz 1f\n"
                 "movl $2, (%r8)\n"
                 "mfence\n"
                 "1:\n"
                 "testq %r9, %r9\n"
                 "jz 2f\n"
                 "subq $16, %rsp\n"
                 "movw $0x037f, (%rsp)\n"
                 "fldcw (%rsp)\n"
                 "movl $0x9fc0, (%rsp)\n"
                 "ldmxcsr (%rsp)\n"
                 "addq $16, %rsp\n"
                 "2:\n"
                 "movq %rsi, %rax\n"
                 "movq %rdx, %rdi\n"
                 "movq %rcx, %rsi\n"
                 "xorl %ebx, %ebx\n"
                 "xorl %ecx, %ecx\n"
                 "xorl %edx, %edx\n"
                 "xorl %r8d, %r8d\n"
                 "xorl %r9d, %r9d\n"
                 "xorl %r10d, %r10d\n"
                 "xorl %r11d, %r11d\n"
                 "xorl %r12d, %r12d\n"
                 "xorl %r13d, %r13d\n"
                 "xorl %r14d, %r14d\n"
                 "xorl %r15d, %r15d\n"
                 "pxor %mm0, %mm0\n"
                 "pxor %mm1, %mm1\n"
                 "pxor %mm2, %mm2\n"
                 "pxor %mm3, %mm3\n"
                 "pxor %mm4, %mm4\n"
                 "pxor %mm5, %mm5\n"
                 "pxor %mm6, %mm6\n"
                 "pxor %mm7, %mm7\n"
                 "emms\n"
                 "pxor %xmm0, %xmm0\n"
                 "pxor %xmm1, %xmm1\n"
                 "pxor %xmm2, %xmm2\n"
                 "pxor %xmm3, %xmm3\n"
                 "pxor %xmm4, %xmm4\n"
                 "pxor %xmm5, %xmm5\n"
                 "pxor %xmm6, %xmm6\n"
                 "pxor %xmm7, %xmm7\n"
                 "pxor %xmm8, %xmm8\n"
                 "pxor %xmm9, %xmm9\n"
                 "pxor %xmm10, %xmm10\n"
                 "pxor %xmm11, %xmm11\n"
                 "pxor %xmm12, %xmm12\n"
                 "pxor %xmm13, %xmm13\n"
                 "pxor %xmm14, %xmm14\n"
                 "pxor %xmm15, %xmm15\n"
                 "callq *%rax\n"
                 // The entry returned: back to the thread, which stops the process.
                 "callq orvane_fiber_entry_returned\n"
                 "ud2\n");
}

} // namespace Libraries::Fiber
