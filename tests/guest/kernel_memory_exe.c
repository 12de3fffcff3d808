// Memory and module calls as a game makes them: every kernel call here is an import bound by
// NID. Each run_* function reports what it saw through testReport, in order.
#include "guest_memory.h"

// Reports carry a bare value and no label, so only their position tells one from another; adding,
// dropping or moving a call shifts every later one. The parameter is a long, so an int error code
// arrives sign-extended, as a negative number.
extern int testReport(long value);

extern int* __error(void);
extern int sceKernelAllocateDirectMemory(s64 start, s64 end, u64 len, u64 alignment, int type,
                                         u64* phys);
extern int sceKernelCheckedReleaseDirectMemory(u64 start, u64 len);
extern int sceKernelReleaseDirectMemory(u64 start, u64 len);
extern u64 sceKernelGetDirectMemorySize(void);
extern int sceKernelDirectMemoryQuery(u64 offset, int flags, void* info, u64 size);
extern int sceKernelGetDirectMemoryType(u64 addr, int* type, u64* start, u64* end);
extern int sceKernelMapDirectMemory(u64* addr, u64 len, int prot, int flags, s64 phys,
                                    u64 alignment);
extern int sceKernelMapNamedDirectMemory(u64* addr, u64 len, int prot, int flags, s64 phys,
                                         u64 alignment, const char* name);
extern int sceKernelMapFlexibleMemory(u64* addr, u64 len, int prot, int flags);
extern int sceKernelMapNamedFlexibleMemory(u64* addr, u64 len, int prot, int flags,
                                           const char* name);
extern int sceKernelReserveVirtualRange(u64* addr, u64 len, int flags, u64 alignment);
extern int sceKernelMunmap(u64 addr, u64 len);
extern void* mmap(u64 addr, u64 len, int prot, int flags, int fd, s64 offset);
extern int munmap(u64 addr, u64 len);
extern int sceKernelAvailableFlexibleMemorySize(u64* size);
extern int sceKernelVirtualQuery(u64 addr, int flags, void* info, u64 size);
extern int sceKernelQueryMemoryProtection(u64 addr, u64* start, u64* end, int* prot);
extern int sceKernelMtypeprotect(u64 addr, u64 size, int type, int prot);
extern int sceKernelSetVirtualRangeName(u64 addr, u64 len, const char* name);
extern int sceKernelBatchMap(void* entries, int count, int* processed);
extern int sceKernelMemoryPoolExpand(u64 start, u64 end, u64 len, u64 alignment, u64* phys);
extern int sceKernelMemoryPoolReserve(u64 addr, u64 len, u64 alignment, int flags, u64* out);
extern int sceKernelMemoryPoolCommit(u64 addr, u64 len, int type, int prot, int flags);
extern int sceKernelMemoryPoolDecommit(u64 addr, u64 len, int flags);
extern int sceKernelMemoryPoolBatch(const void* entries, int count, int* processed);
extern int sceKernelMemoryPoolGetBlockStats(int* stats, u64 size);
extern int sceKernelLoadStartModule(const char* name, u64 args, const void* argp, unsigned flags,
                                    const void* options, int* result);
extern int sceKernelDlsym(int handle, const char* symbol, void** address);
extern int sceKernelGetModuleInfoFromAddr(u64 addr, int flags, void* info);
extern int sceKernelGetModuleInfo(int handle, void* info);
extern int sceKernelGetModuleList(unsigned* handles, u64 capacity, u64* count);

#define PROT_READ 1
#define PROT_RW 3
#define MAP_FIXED 0x10
#define MAP_ANON 0x1000
#define WC_GARLIC 3
#define WB_GARLIC 10
// These constants are positive longs while the calls return int, so comparisons cast them to int
// first. (int)0x80020016L is -2147352554, which matches the returned value; without the cast the
// two sides would never be equal.
#define EINVAL_CODE 0x80020016L
#define EACCES_CODE 0x8002000dL

typedef struct {
    u64 start;
    u64 end;
    int memory_type;
} DirectInfo;

// Passed to the kernel as raw bytes, so the layout must stay fixed: 24 bytes of addresses and
// length, four single bytes, then operation at offset 28, for 32 bytes an entry.
typedef struct {
    u64 start;
    u64 offset;
    u64 length;
    signed char protection;
    signed char memory_type;
    unsigned char reserved[2];
    int operation;
} BatchEntry;

// Also 32 bytes, but ordered differently from BatchEntry: the operation comes first, and reserved
// fills the entry up to a multiple of eight.
typedef struct {
    int operation;
    int flags;
    u64 address;
    u64 length;
    unsigned char protection;
    unsigned char memory_type;
    unsigned char reserved[6];
} PoolEntry;

// The volatile pointer keeps the compiler from dropping or merging the stores, so every byte of
// the mapping really is written.
static void Fill(volatile unsigned char* bytes, u64 count, unsigned char value) {
    for (u64 i = 0; i < count; ++i) {
        bytes[i] = value;
    }
}

// Equal only if both strings end at the same place: "dmem" against "dmemo" stops with 0 against
// 'o' and gives 0. The callers pass a literal as b, and its terminator also bounds how far a is
// read.
static int Same(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Direct memory from allocation to release: mapped, written, queried, re-typed, unmapped.
void run_direct(void) {
    const u64 len = 0x10000;
    u64 phys = 0;
    testReport(sceKernelAllocateDirectMemory(0, (s64)sceKernelGetDirectMemorySize(), len, 0x10000,
                                             WC_GARLIC, &phys));
    // Gives 0 for a 64 KiB aligned offset. It is also 0 if the allocation left phys untouched, so
    // it has to be read together with the result reported just before.
    testReport(phys % 0x10000);
    u64 addr = 0;
    testReport(sceKernelMapNamedDirectMemory(&addr, len, PROT_RW, 0, (s64)phys, 0, "dmem"));
    Fill((volatile unsigned char*)addr, len, 0x5a);
    // Reading back the last byte shows the mapping reaches its full length; the expected value is
    // 0x5a, or 90.
    testReport(((volatile unsigned char*)addr)[len - 1]);

    VirtualInfo info;
    info.bits = 0xe0; // bits 5-7 are the caller's own
    // The address lies 0x100 bytes into the mapping, yet the next check expects the bounds of the
    // whole mapping, not of the queried address.
    testReport(sceKernelVirtualQuery(addr + 0x100, 0, &info, sizeof(info)));
    testReport(info.start == addr && info.end == addr + len);
    testReport(info.offset == phys);
    testReport(info.protection);
    testReport(info.memory_type);
    // The 0xe0 put in before the query should still be there, so this is 224 plus whatever the low
    // five bits say.
    testReport(info.bits);
    testReport(Same(info.name, "dmem"));

    DirectInfo direct;
    testReport(sceKernelDirectMemoryQuery(phys, 0, &direct, sizeof(direct)));
    testReport(direct.start == phys && direct.end == phys + len);
    // Starts at a value that is no valid type, so an output the call never wrote can be told from
    // a real answer.
    int type = -1;
    u64 start = 0;
    u64 end = 0;
    testReport(sceKernelGetDirectMemoryType(phys + 0x4000, &type, &start, &end));
    testReport(type);

    // Re-typed and made read-only through the mapping.
    testReport(sceKernelMtypeprotect(addr, len, WB_GARLIC, PROT_READ));
    testReport(sceKernelVirtualQuery(addr, 0, &info, sizeof(info)));
    testReport(info.memory_type);
    int prot = -1;
    testReport(sceKernelQueryMemoryProtection(addr + 0x8000, &start, &end, &prot));
    testReport(prot);
    // The type was changed through the virtual address; asking by physical offset shows whether
    // the change reached the allocation itself. Both ways should now give WB_GARLIC, 10.
    testReport(sceKernelGetDirectMemoryType(phys, &type, &start, &end));
    testReport(type);
    testReport(sceKernelSetVirtualRangeName(addr, len, "renamed"));
    testReport(sceKernelVirtualQuery(addr, 0, &info, sizeof(info)));
    testReport(Same(info.name, "renamed"));

    // Unmapping ends only the view. The physical range stays allocated until it is released
    // separately below, which is why phys is still needed.
    testReport(sceKernelMunmap(addr, len));
    testReport(sceKernelVirtualQuery(addr, 0, &info, sizeof(info)) == (int)EACCES_CODE);
    testReport(sceKernelCheckedReleaseDirectMemory(phys, len));
    // The same release again, on a range that is now free: this reports how the checked call
    // answers when there is nothing to release.
    testReport(sceKernelCheckedReleaseDirectMemory(phys, len));
    testReport(sceKernelDirectMemoryQuery(phys, 0, &direct, sizeof(direct)) == (int)EACCES_CODE);
}

// The flexible budget runs out with EINVAL and comes back when memory is unmapped.
void run_flexible_budget(void) {
    u64 available = 0;
    testReport(sceKernelAvailableFlexibleMemorySize(&available));
    // Kept apart because available is overwritten by each later query, while the sizes and the
    // final comparison need the starting figure.
    const u64 budget = available;
    // The subtraction below is unsigned, so a budget under 0x4000 would wrap to a huge length.
    testReport(budget > 0x8000);
    u64 most = 0;
    // Takes all but 16 KiB and leaves exactly one more mapping's worth. With a budget of 0x10000
    // this maps 0xc000, the mmap below takes the last 0x4000, and nothing remains.
    testReport(sceKernelMapNamedFlexibleMemory(&most, budget - 0x4000, PROT_RW, 0, "most"));
    void* last = mmap(0, 0x4000, PROT_RW, MAP_ANON, -1, 0);
    testReport(last != (void*)-1);
    u64 over = 0;
    testReport(sceKernelMapFlexibleMemory(&over, 0x4000, PROT_RW, 0) == (int)EINVAL_CODE);
    // The same refusal in the other calling style: mmap returns -1 and leaves 22 in the error
    // word, where the sceKernel call returns 0x80020016, whose low part 0x16 is also 22. The &&
    // reads the error word only after mmap has failed.
    testReport(mmap(0, 0x4000, PROT_RW, MAP_ANON, -1, 0) == (void*)-1 && *__error() == 22);
    testReport(sceKernelAvailableFlexibleMemorySize(&available));
    testReport(available);

    VirtualInfo info;
    info.bits = 0;
    testReport(sceKernelVirtualQuery((u64)last, 0, &info, sizeof(info)));
    testReport(info.bits);

    testReport(munmap((u64)last, 0x4000));
    // The request refused above now fits, in the 16 KiB that munmap just gave back. Memory freed
    // through one family of calls is thus available to the other.
    testReport(sceKernelMapFlexibleMemory(&over, 0x4000, PROT_RW, 0));
    testReport(sceKernelMunmap(over, 0x4000));
    testReport(sceKernelMunmap(most, budget - 0x4000));
    testReport(sceKernelAvailableFlexibleMemorySize(&available));
    testReport(available == budget);
}

// Adds five reports per call: the result, then four counters. The counters start at -1 so that
// ones left unwritten show up.
static void ReportStats(void) {
    int stats[4] = {-1, -1, -1, -1};
    testReport(sceKernelMemoryPoolGetBlockStats(stats, sizeof(stats)));
    testReport(stats[0]);
    testReport(stats[1]);
    testReport(stats[2]);
    testReport(stats[3]);
}

// A pool: expanded, reserved, committed and decommitted singly and in a batch.
void run_pool(void) {
    u64 phys = 0;
    testReport(sceKernelMemoryPoolExpand(0, sceKernelGetDirectMemorySize(), 0x400000, 0, &phys));
    u64 base = 0;
    testReport(sceKernelMemoryPoolReserve(0, 0x400000, 0, 0, &base));
    // Zero when the reservation starts on a 2 MiB boundary, although no alignment was asked for.
    testReport(base % 0x200000);
    ReportStats();

    testReport(sceKernelMemoryPoolCommit(base, 0x30000, 0, PROT_RW, 0));
    ReportStats();
    Fill((volatile unsigned char*)base, 0x30000, 0x11);
    VirtualInfo info;
    info.bits = 0;
    // Queries the middle 64 KiB of the three just committed, the part that is decommitted next.
    testReport(sceKernelVirtualQuery(base + 0x10000, 0, &info, sizeof(info)));
    testReport(info.bits);

    testReport(sceKernelMemoryPoolDecommit(base + 0x10000, 0x10000, 0));
    ReportStats();
    // Covers all three 64 KiB parts although the middle one is already gone, so this exercises a
    // decommit across a hole.
    testReport(sceKernelMemoryPoolDecommit(base, 0x30000, 0));
    ReportStats();

    // The third entry names no operation: the batch stops there, the first two done.
    PoolEntry entries[4] = {
        {1, 0, base, 0x20000, PROT_RW, 0, {0}},
        {1, 0, base + 0x100000, 0x10000, PROT_RW, 0, {0}},
        {7, 0, base, 0x10000, PROT_RW, 0, {0}},
        {1, 0, base + 0x200000, 0x10000, PROT_RW, 0, {0}},
    };
    int processed = -1;
    testReport(sceKernelMemoryPoolBatch(entries, 4, &processed) == (int)EINVAL_CODE);
    testReport(processed);
    ReportStats();
    // Undoes just the two ranges that were committed. The fourth entry's range at base + 0x200000
    // was not reached, so it has nothing to take back.
    PoolEntry undo[2] = {
        {2, 0, base, 0x20000, 0, 0, {0}},
        {2, 0, base + 0x100000, 0x10000, 0, 0, {0}},
    };
    testReport(sceKernelMemoryPoolBatch(undo, 2, &processed));
    testReport(processed);
    ReportStats();
    testReport(sceKernelMunmap(base, 0x400000));
}

// A batch map with a bad entry stops at it and says how many were done.
void run_batch_map(void) {
    u64 range = 0;
    testReport(sceKernelReserveVirtualRange(&range, 0x100000, 0, 0x100000));
    u64 phys = 0;
    testReport(sceKernelAllocateDirectMemory(0, (s64)sceKernelGetDirectMemorySize(), 0x8000, 0, 0,
                                             &phys));
    // The second entry is the bad one, with a length of zero. The third is valid on purpose: had
    // the batch carried on past the error, the query at range + 0x20000 would show a mapping
    // there.
    BatchEntry entries[3] = {
        {range, phys, 0x8000, PROT_RW, 0, {0}, 0},
        {range + 0x10000, 0, 0, PROT_RW, 0, {0}, 3},
        {range + 0x20000, 0, 0x4000, PROT_RW, 0, {0}, 3},
    };
    int processed = -1;
    testReport(sceKernelBatchMap(entries, 3, &processed) == (int)EINVAL_CODE);
    testReport(processed);
    testReport(entries[0].start == range);
    VirtualInfo info;
    info.bits = 0;
    testReport(sceKernelVirtualQuery(range + 0x4000, 0, &info, sizeof(info)));
    testReport(info.bits);
    // The query was made 0x4000 into the mapping but the offset expected is that of its start,
    // phys and not phys + 0x4000.
    testReport(info.offset == phys);
    testReport(sceKernelVirtualQuery(range + 0x20000, 0, &info, sizeof(info)));
    testReport(info.bits); // still the reservation

    // Works on the mapping left by the first batch: its first 16 KiB become read-only, the next 16
    // KiB are given to operation 1, and the entry not reached before is tried again.
    BatchEntry more[3] = {
        {range, 0, 0x4000, PROT_READ, 0, {0}, 2},
        {range + 0x4000, 0, 0x4000, 0, 0, {0}, 1},
        {range + 0x20000, 0, 0x4000, PROT_RW, 0, {0}, 3},
    };
    testReport(sceKernelBatchMap(more, 3, &processed));
    testReport(processed);
    testReport(more[2].start == range + 0x20000);
    int prot = -1;
    // Start and end are passed as null because only the protection matters here.
    testReport(sceKernelQueryMemoryProtection(range, 0, 0, &prot));
    testReport(prot);
    testReport(sceKernelVirtualQuery(range + 0x20000, 0, &info, sizeof(info)));
    testReport(info.bits);
    // One call clears the whole reservation, including the parts that were mapped inside it. It
    // comes before the release so that no view of the physical range is left.
    testReport(sceKernelMunmap(range, 0x100000));
    testReport(sceKernelReleaseDirectMemory(phys, 0x8000));
}

// Outputs a game may get wrong and memory types past the table: each call is refused and the
// program goes on.
void run_wild_pointers(void) {
    u64 reserved = 0;
    testReport(sceKernelReserveVirtualRange(&reserved, 0x4000, 0, 0));
    // An address that is reserved but has no memory behind it. Holding the reservation for the
    // whole test keeps later mappings from being placed there and making the pointer valid by
    // accident.
    void* const wild = (void*)reserved;
    u64 available = 0;
    testReport(sceKernelAvailableFlexibleMemorySize(&available));
    testReport(sceKernelAvailableFlexibleMemorySize((u64*)wild));
    testReport(sceKernelVirtualQuery(reserved, 0, wild, sizeof(VirtualInfo)));
    testReport(sceKernelAllocateDirectMemory(0, (s64)sceKernelGetDirectMemorySize(), 0x4000, 0, 0,
                                             (u64*)wild));
    testReport(sceKernelMapFlexibleMemory((u64*)wild, 0x4000, PROT_RW, 0));
    u64 addr = 0;
    // Here the address output is good and the name is the bad pointer, so this exercises reading
    // from wild where the calls above write to it.
    testReport(sceKernelMapNamedFlexibleMemory(&addr, 0x4000, PROT_RW, 0, (const char*)wild));
    int processed = -1;
    testReport(sceKernelBatchMap(wild, 1, &processed));
    testReport(processed);
    u64 unchanged = 0;
    testReport(sceKernelAvailableFlexibleMemorySize(&unchanged));
    // The refused mappings must not have used up any budget. If one had been made before its
    // output pointer was found bad, unchanged would be 0x4000 lower.
    testReport(unchanged == available);

    u64 phys = 0;
    testReport(sceKernelAllocateDirectMemory(0, (s64)sceKernelGetDirectMemorySize(), 0x4000, 0,
                                             WC_GARLIC, &phys));
    testReport(sceKernelMapDirectMemory(&addr, 0x4000, PROT_RW, 0, (s64)phys, 0));
    // One past WB_GARLIC, the highest type used here; the next call tries the other side, below
    // zero.
    testReport(sceKernelMtypeprotect(addr, 0x4000, 11, PROT_READ));
    testReport(sceKernelMtypeprotect(addr, 0x4000, -1, PROT_READ));
    int type = -1;
    u64 start = 0;
    u64 end = 0;
    testReport(sceKernelGetDirectMemoryType(phys, &type, &start, &end));
    // Still WC_GARLIC, 3, if both refused changes left the allocation alone.
    testReport(type);
    testReport(sceKernelMunmap(addr, 0x4000));
    testReport(sceKernelCheckedReleaseDirectMemory(phys, 0x4000));
    testReport(sceKernelMunmap(reserved, 0x4000));
}

// The two rules that depend on the SDK the game was built with.
void run_sdk_rules(void) {
    u64 addr = 0;
    const int fixed = sceKernelMapFlexibleMemory(&addr, 0x4000, PROT_RW, MAP_FIXED);
    testReport(fixed);
    // Success alone is not enough: the call must also have written back an address that is not
    // zero.
    testReport(fixed == 0 && addr != 0);
    if (fixed == 0) {
        sceKernelMunmap(addr, 0x4000);
    }
    u64 phys = 0;
    testReport(sceKernelAllocateDirectMemory(0, (s64)sceKernelGetDirectMemorySize(), 0x4000, 0, 0,
                                             &phys));
    u64 first = 0;
    u64 second = 0;
    testReport(sceKernelMapDirectMemory(&first, 0x4000, PROT_RW, 0, (s64)phys, 0));
    const int again = sceKernelMapDirectMemory(&second, 0x4000, PROT_RW, 0, (s64)phys, 0);
    testReport(again);
    // Either outcome is valid depending on the SDK, and second may be used only if it was mapped.
    // This branch adds one report, so the length of the list differs between the two cases.
    if (again == 0) {
        // Both views show the same memory.
        *(volatile int*)first = 1234;
        testReport(*(volatile int*)second);
        sceKernelMunmap(second, 0x4000);
    }
    sceKernelMunmap(first, 0x4000);
    testReport(sceKernelCheckedReleaseDirectMemory(phys, 0x4000));
}

// A second module: loaded and started, its exports found by name and by NID, and found again
// from an address inside it.
typedef struct {
    // The handle sits at 8 + 256 = 264 and the fields end at 420; alignment to the eight-byte size
    // field pads the struct to 424, the value stored in size before the call.
    u64 size;
    char name[256];
    unsigned handle;
    unsigned char rest[420 - 268];
} ModuleInfoEx;

typedef struct {
    // No tail padding here: 8 + 256 + 88 is exactly 352.
    u64 size;
    char name[256];
    unsigned char rest[352 - 264];
} ModuleInfo;

void run_modules(void) {
    // Sixteen bytes, so module_start reports 16 and then 40 + 2 = 42, and returns 1000 + 16 = 1016
    // for result.
    const long args[2] = {40, 2};
    int result = -1;
    const int handle =
        sceKernelLoadStartModule("kernel_module_lib.prx", sizeof(args), args, 0, 0, &result);
    testReport(handle > 0);
    testReport(result);

    long (*by_name)(long, long) = 0;
    testReport(sceKernelDlsym(handle, "modAdd", (void**)&by_name));
    // modAdd adds the module's own modValue, so 2 and 3 give 12; a plain 5 would mean that
    // variable was not set up. The -1 avoids calling through null if the lookup failed.
    testReport(by_name != 0 ? by_name(2, 3) : -1);
    void* by_nid = 0;
    // The NID of "modAdd".
    testReport(sceKernelDlsym(handle, "Nhrg72LvdQs", &by_nid));
    testReport(by_nid == (void*)by_name);
    // Starts as a non-null value so that the check below proves the failed lookup cleared it.
    void* none = (void*)1;
    testReport(sceKernelDlsym(handle, "modMissing", &none));
    testReport(none == 0);

    ModuleInfoEx info;
    info.size = 424;
    // An impossible handle beforehand, so the later match can only come from the call filling it
    // in.
    info.handle = 0xffffffff;
    testReport(sceKernelGetModuleInfoFromAddr((u64)by_name, 0, &info));
    testReport(info.size);
    testReport(Same(info.name, "kernel_module_lib.prx"));
    testReport((int)info.handle == handle);
    ModuleInfo plain;
    plain.size = 352;
    testReport(sceKernelGetModuleInfo(handle, &plain));
    testReport(Same(plain.name, "kernel_module_lib.prx"));

    unsigned handles[16];
    u64 count = 0;
    testReport(sceKernelGetModuleList(handles, 16, &count));
    int listed = 0;
    for (u64 i = 0; i < count; ++i) {
        // Accumulates over the list because the module may stand anywhere among the others. If the
        // call fails and count stays 0, the loop does not run and listed stays 0.
        listed |= (int)handles[i] == handle;
    }
    testReport(listed);

    // Loading it again starts nothing and gives the same handle.
    result = -1;
    testReport(sceKernelLoadStartModule("/app0/kernel_module_lib.prx", 0, 0, 0, 0, &result) ==
               handle);
    // Still -1 if the start routine did not run. A second run would have returned 1000 for the
    // empty argument block and added two reports of its own.
    testReport(result);

    // A missing file, a folder and a file that is no module.
    testReport(sceKernelLoadStartModule("missing.prx", 0, 0, 0, 0, &result));
    testReport(sceKernelLoadStartModule("/app0/folder", 0, 0, 0, 0, &result));
    testReport(sceKernelLoadStartModule("junk.prx", 0, 0, 0, 0, &result));
    testReport(sceKernelLoadStartModule("kernel_memory_exe.elf", 0, 0, 0, 0, &result));
}
