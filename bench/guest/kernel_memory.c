// Guest halves of the memory benchmarks: each function makes its calls `iterations` times and
// answers 0, or -1 at the first failure.
#include "../../tests/guest/guest_memory.h"

extern int sceKernelMapFlexibleMemory(u64* addr, u64 len, int prot, int flags);
extern int sceKernelMunmap(u64 addr, u64 len);
extern int sceKernelVirtualQuery(u64 addr, int flags, void* info, u64 size);

long bench_map_unmap(long iterations, u64 len) {
    for (long i = 0; i < iterations; ++i) {
        u64 addr = 0;
        if (sceKernelMapFlexibleMemory(&addr, len, 3, 0) != 0 || sceKernelMunmap(addr, len) != 0) {
            return -1;
        }
    }
    return 0;
}

long bench_virtual_query(long iterations, u64 addr) {
    VirtualInfo info;
    for (long i = 0; i < iterations; ++i) {
        if (sceKernelVirtualQuery(addr, 0, &info, sizeof(info)) != 0) {
            return -1;
        }
    }
    return 0;
}
