// A table of 100,000 relocated pointers: half to a place in this module, half to an import.
#ifndef IMPORT_NAME
#define IMPORT_NAME benchImport
#endif
    .text
    .globl relocTableSize
relocTableSize:
    mov $100000, %eax
    ret

    .data
    .balign 8
    .globl relocTable
relocTable:
    .rept 50000
    .quad localTarget
    .quad IMPORT_NAME
    .endr
localTarget:
    .quad 0
    .section .note.GNU-stack,"",@progbits
