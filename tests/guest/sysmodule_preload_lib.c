// One of the game's own runtime modules that the start-up preload loads: its start routine
// reports the fourth letter of its file name ('c' for libc.prx, 'S' for libSceFios2.prx).
extern int testReport(long value);
extern int sceKernelGetModuleInfoForUnwind(unsigned long address, int flags, void* info);

struct UnwindInfo {
    unsigned long size;
    char name[256];
    unsigned long rest[5];
};

int module_start(unsigned long size, const void* args) {
    (void)size;
    (void)args;
    struct UnwindInfo info = {sizeof(info)};
    sceKernelGetModuleInfoForUnwind((unsigned long)&module_start, 0, &info);
    testReport(info.name[3]);
    return 0;
}
