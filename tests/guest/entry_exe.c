// The first code of a game as the console enters it: RDI and RSP both hold the argument block.
// Reports what it finds there and its thread-local counter, then finishes.
extern int testReport(long value);
extern void testFinish(int code);

__thread long tls_counter = 5;
__thread long ie_counter __attribute__((tls_model("initial-exec"))) = 11;

// The thread pointer and an initial-exec variable reached as console code reaches them: a load
// from fs:[0], which loading moves to gs:[0], plus the variable's offset from its GOT slot.
static void* ThreadPointer(void) {
    void* tp;
    __asm__ volatile("movq %%fs:0, %0" : "=r"(tp));
    return tp;
}
static long* IeCounter(void) {
    long* at;
    __asm__ volatile("movq %%fs:0, %0\n\taddq ie_counter@gottpoff(%%rip), %0" : "=r"(at));
    return at;
}

__asm__(".text\n"
        ".globl _start\n"
        "_start:\n"
        "    mov %rsp, %rsi\n"
        "    mov %rbp, %rdx\n"
        "    jmp entry_main\n");

__attribute__((used)) static void entry_main(long* block, unsigned long rsp, unsigned long rbp) {
    int argc = *(int*)block;
    char** argv = (char**)(block + 1);
    testReport(argc);
    testReport((unsigned long)block == rsp);
    testReport(rsp % 16);
    testReport(rbp);
    for (int i = 0; i < argc; ++i) {
        testReport(argv[i][0]);
    }
    testReport(argv[argc] == 0 && argv[argc + 1] == 0);
    tls_counter += argc;
    testReport(tls_counter);
    testReport((long)&tls_counter);
    testReport((long)ThreadPointer());
    long* ie = IeCounter();
    testReport(*ie);
    testReport((long)ie);
    testFinish(0);
}
