// A game whose first instruction of its own touches an address nothing maps: the system must end
// through its fatal path.
__asm__(".text\n"
        ".globl _start\n"
        "_start:\n"
        "    movq $0x10, %rax\n"
        "    movq $1, (%rax)\n"
        "    ud2\n");
