// A stand-in for the NP toolkit the game ships: the online layer uses only the allocator the
// toolkit keeps at a fixed place of its data, whose first function hands out the URL's bytes.
// The place is filled by module_start, as the toolkit's own start does; before that it is zero.
extern int sceKernelGetModuleInfoForUnwind(unsigned long address, int flags, void* info);

#define ALLOCATOR_AT 0xB0258UL

typedef struct {
    unsigned long st_size;
    char name[256];
    unsigned long eh_frame_hdr_addr;
    unsigned long eh_frame_addr;
    unsigned long eh_frame_size;
    unsigned long seg0_addr;
    unsigned long seg0_size;
} UnwindInfo;

typedef void* (*Allocate)(void* self, unsigned long size);

typedef struct {
    const Allocate* table;
    unsigned long calls;
    unsigned long last_size;
} Allocator;

static unsigned char pool[1024] __attribute__((aligned(16)));
static unsigned long pool_used;

static void* allocate(void* self, unsigned long size) {
    Allocator* allocator = (Allocator*)self;
    allocator->calls += 1;
    allocator->last_size = size;
    const unsigned long rounded = (size + 15) & ~15UL;
    if (rounded > sizeof(pool) - pool_used) {
        return 0;
    }
    void* at = pool + pool_used;
    pool_used += rounded;
    return at;
}

static const Allocate table[1] = {allocate};
static Allocator allocator = {table, 0, 0};
// The toolkit's data: large enough that the allocator's place falls inside it.
static unsigned char data[0xC0000] __attribute__((aligned(16)));

// 0 once the place holds the allocator; -1 when the module's base is not known, -2 when the
// place is not in this module's data.
int module_start(unsigned long args, const void* argp) {
    (void)args;
    (void)argp;
    UnwindInfo info = {sizeof(UnwindInfo)};
    if (sceKernelGetModuleInfoForUnwind((unsigned long)&module_start, 0, &info) != 0) {
        return -1;
    }
    const unsigned long slot = info.seg0_addr + ALLOCATOR_AT;
    if (slot < (unsigned long)data || slot + sizeof(void*) > (unsigned long)data + sizeof(data)) {
        return -2;
    }
    *(Allocator**)slot = &allocator;
    return 0;
}

// What the host reads back: the number of allocations, the last size asked, the pool.
unsigned long allocations(void) {
    return allocator.calls;
}
unsigned long last_size(void) {
    return allocator.last_size;
}
const void* pool_start(void) {
    return pool;
}
