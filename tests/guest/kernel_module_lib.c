// A module the game loads itself: its start routine reports the argument block it was given
// and answers with a value of its own; it exports a function and a variable.
extern int testReport(long value);

long modValue = 7;

long modAdd(long a, long b) {
    return a + b + modValue;
}

int module_start(unsigned long size, const long* args) {
    testReport((long)size);
    testReport(size >= 2 * sizeof(long) ? args[0] + args[1] : -1);
    return 1000 + (int)size;
}
