// Atomic counters for guest test programs, which have no C library.
#pragma once

static inline int AtomicAdd(int* word, int value) {
    return __atomic_add_fetch(word, value, __ATOMIC_SEQ_CST);
}
static inline int AtomicLoad(const int* word) {
    return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}
static inline void AtomicStore(int* word, int value) {
    __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}
