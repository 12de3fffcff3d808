// What guest test programs see of the memory calls' records, for programs without a C library.
#pragma once

typedef unsigned long u64;
typedef long s64;

// The record of sceKernelVirtualQuery.
typedef struct {
    u64 start;
    u64 end;
    u64 offset;
    int protection;
    int memory_type;
    unsigned char bits;
    char name[32];
} __attribute__((packed)) VirtualInfo;
