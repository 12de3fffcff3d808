// One entry per function of lazy_symbols.inc. Each jumps through its record's first word, which
// points at the entry's binder at first and at the library's function once bound. The binder keeps
// every argument register (with %al, the vector count of variadic calls) across the lookup.

    .text

// Saves the argument registers, asks LazyLibsBind for the function of the record in %r11 and
// jumps to it with the registers as the caller left them.
    .p2align 4
    .type lazy_libs_bind_entry, @function
lazy_libs_bind_entry:
    .cfi_startproc
    push %rdi
    .cfi_adjust_cfa_offset 8
    push %rsi
    .cfi_adjust_cfa_offset 8
    push %rdx
    .cfi_adjust_cfa_offset 8
    push %rcx
    .cfi_adjust_cfa_offset 8
    push %r8
    .cfi_adjust_cfa_offset 8
    push %r9
    .cfi_adjust_cfa_offset 8
    push %rax
    .cfi_adjust_cfa_offset 8
    // Seven pushes after the call's return address leave the stack 16-byte aligned; 128 bytes of
    // vector registers keep it so.
    sub $128, %rsp
    .cfi_adjust_cfa_offset 128
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    mov %r11, %rdi
    call LazyLibsBind
    mov %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    add $128, %rsp
    .cfi_adjust_cfa_offset -128
    pop %rax
    .cfi_adjust_cfa_offset -8
    pop %r9
    .cfi_adjust_cfa_offset -8
    pop %r8
    .cfi_adjust_cfa_offset -8
    pop %rcx
    .cfi_adjust_cfa_offset -8
    pop %rdx
    .cfi_adjust_cfa_offset -8
    pop %rsi
    .cfi_adjust_cfa_offset -8
    pop %rdi
    .cfi_adjust_cfa_offset -8
    jmp *%r11
    .cfi_endproc
    .size lazy_libs_bind_entry, . - lazy_libs_bind_entry

// A record is { target, function name, library soname }, as LazyLibs::Record reads it.
#define LAZY_FUNCTION(library, name)                                                               \
    .section .data.rel.lazy_libs, "aw";                                                            \
    .p2align 3;                                                                                    \
    name##_lazy_record:                                                                            \
    .quad name##_lazy_first;                                                                       \
    .quad name##_lazy_name;                                                                        \
    .quad library##_lazy_soname;                                                                   \
    .section .rodata.lazy_libs, "a";                                                               \
    name##_lazy_name:                                                                              \
    .asciz #name;                                                                                  \
    .text;                                                                                         \
    .p2align 4;                                                                                    \
    .globl name;                                                                                   \
    .type name, @function;                                                                         \
    name:                                                                                          \
    jmp *name##_lazy_record(%rip);                                                                 \
    name##_lazy_first:                                                                             \
    lea name##_lazy_record(%rip), %r11;                                                            \
    jmp lazy_libs_bind_entry;                                                                      \
    .size name, . - name;

#define LAZY_LIBRARY(library)                                                                      \
    .section .rodata.lazy_libs, "a";                                                               \
    library##_lazy_soname:                                                                         \
    .asciz LAZY_SONAME_##library;

LAZY_LIBRARY(crypto)
LAZY_LIBRARY(ssl)
LAZY_LIBRARY(httplib)

#include "core/lazy_libs/lazy_symbols.inc"

    .section .note.GNU-stack, "", @progbits
