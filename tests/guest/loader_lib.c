// A small library for the reader and loader tests: exports a function and a variable.
extern int testReport(long value);

long libValue = 5;

long libAdd(long a, long b) {
    return a + b + libValue;
}

int module_start(unsigned long argc, const void* argp) {
    (void)argp;
    return testReport((long)argc);
}
