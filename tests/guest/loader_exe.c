// A small executable for the reader and loader tests: imports functions and a variable from a
// test library, keeps pointers that need relocating, thread-local data and an init routine.
extern int testReport(long value);
extern void testFinish(int code);
extern long testValue;

static long counter = 40;
long* const slots[] = {&counter, &testValue};
__thread long tls_value = 7;

static volatile int init_calls;
__attribute__((constructor)) static void on_init(void) {
    init_calls++;
}

void _start(long* args) {
    testReport(args[0]);
    testReport(*slots[0] + *slots[1] + tls_value + init_calls);
    testFinish(0);
}
