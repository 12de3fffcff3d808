// A module of the game's own that the system-module calls load and start: its start routine
// asks the module library questions while its own load is under way, and reports.
extern int testReport(long value);
extern int sceSysmoduleIsLoaded(unsigned id);
extern int sceSysmoduleGetModuleInfoForUnwind(unsigned long address, int flags, void* info);
extern int sceKernelGetModuleInfoForUnwind(unsigned long address, int flags, void* info);

struct UnwindInfo {
    unsigned long size;
    char name[256];
    unsigned long rest[5];
};

int module_start(unsigned long size, const long* args) {
    testReport((long)size);
    testReport(size >= 2 * sizeof(long) ? args[0] + args[1] : -1);
    testReport(sceSysmoduleIsLoaded(0x38));
    struct UnwindInfo kernel = {sizeof(kernel)};
    struct UnwindInfo hidden = {sizeof(hidden)};
    testReport(sceKernelGetModuleInfoForUnwind((unsigned long)&module_start, 0, &kernel));
    testReport(kernel.name[0]);
    testReport(sceSysmoduleGetModuleInfoForUnwind((unsigned long)&module_start, 0, &hidden));
    int zero = 1;
    for (int i = 0; i < 256; ++i) {
        zero = zero && hidden.name[i] == 0;
    }
    testReport(zero);
    return 500 + (int)size;
}
