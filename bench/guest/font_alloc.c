// The game's allocator for the font benchmark, in the game's own code as a game's is: blocks of
// powers of two from its own heap, each size's freed blocks kept on a list of their own and
// handed out again. One thread only.
static unsigned char heap[48 << 20] __attribute__((aligned(16)));
static unsigned long used;
static void* free_blocks[32];

// A block is its size class, 16 bytes, then what the caller asked for.
void* bench_font_alloc(void* mspace, unsigned size) {
    (void)mspace;
    unsigned size_class = 5;
    while ((1ul << size_class) < size + 16ul) {
        ++size_class;
    }
    if (size_class >= 32) {
        return 0;
    }
    unsigned char* block = free_blocks[size_class];
    if (block != 0) {
        free_blocks[size_class] = *(void**)(block + 16);
        return block + 16;
    }
    if (used + (1ul << size_class) > sizeof(heap)) {
        return 0;
    }
    block = heap + used;
    used += 1ul << size_class;
    *(unsigned long*)block = size_class;
    return block + 16;
}

void bench_font_free(void* mspace, void* pointer) {
    (void)mspace;
    if (pointer == 0) {
        return;
    }
    unsigned char* block = (unsigned char*)pointer - 16;
    const unsigned long size_class = *(unsigned long*)block;
    *(void**)pointer = free_blocks[size_class];
    free_blocks[size_class] = block;
}
