// A table of 100,000 relocated pointers: half to a place in this module, half to an import.
#ifndef IMPORT_NAME
#define IMPORT_NAME benchImport
#endif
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
