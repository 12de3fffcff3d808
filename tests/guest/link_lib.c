// A library for the linker tests: exports a function, a variable and a thread-local variable,
// and its start routine reports its argument size.
extern int testReport(long value);

long libValue = 5;
__thread long libTls = 21;

long libAdd(long a, long b) {
    return a + b + libValue;
}

int module_start(unsigned long argc, const void* argp) {
    (void)argp;
    return testReport((long)argc) + 100;
}
