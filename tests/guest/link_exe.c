// An executable for the linker tests: each function reaches one kind of relocated place, so
// the test can call it and see where the place points.
extern int testReport(long value);
extern long testValue;
extern long libAdd(long a, long b);
extern long libValue;
extern __thread long libTls;
extern long missingFunction(void);

static long counter = 40;
long* volatile relative_slot = &counter;
long* volatile absolute_slot = &testValue;
static __thread long own_tls = 7;
__thread long ie_tls __attribute__((tls_model("initial-exec"))) = 9;

long* RelativeSlot(void) {
    return relative_slot;
}
long* CounterAddress(void) {
    return &counter;
}
long* AbsoluteSlot(void) {
    return absolute_slot;
}
long* GotValue(void) {
    return &testValue;
}
long ReadLibValue(void) {
    return libValue;
}
long CallLib(long a, long b) {
    return libAdd(a, b);
}
long CallReport(long value) {
    return testReport(value);
}
long CallMissing(void) {
    return missingFunction();
}
long* OwnTls(void) {
    return &own_tls;
}
long* LibTls(void) {
    return &libTls;
}
// Read the thread pointer as console code does, with a load from fs:[0].
long* IeTls(void) {
    long* tp;
    __asm__("movq %%fs:0, %0\n\taddq ie_tls@gottpoff(%%rip), %0" : "=a"(tp));
    return tp;
}

void _start(void) {
}
