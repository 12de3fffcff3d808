// Guest halves of the file-call benchmarks: each function does its work `iterations` times and
// answers a value the host checks, or -1.
typedef unsigned long u64;
typedef long s64;

typedef struct {
    unsigned char bytes[120];
} stat_guest;

extern int open(const char* path, int flags, int mode);
extern int close(int fd);
extern s64 read(int fd, void* buffer, u64 size);
extern s64 sceKernelRead(int fd, void* buffer, u64 size);
extern int fstat(int fd, stat_guest* st);
extern int snprintf(char* buffer, u64 size, const char* format, ...);

// Reads the whole file in pieces; the bytes read.
long bench_read_file(const char* path, char* buffer, long piece) {
    const int fd = open(path, 0, 0);
    if (fd < 0) {
        return -1;
    }
    long total = 0;
    for (;;) {
        const s64 got = sceKernelRead(fd, buffer, (u64)piece);
        if (got < 0) {
            close(fd);
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += got;
    }
    close(fd);
    return total;
}

// Opens, asks the status of, reads 4 KiB of and closes a small file.
long bench_small_file(const char* path, char* buffer, long iterations) {
    long total = 0;
    for (long i = 0; i < iterations; ++i) {
        stat_guest st;
        const int fd = open(path, 0, 0);
        if (fd < 0 || fstat(fd, &st) != 0) {
            return -1;
        }
        total += read(fd, buffer, 4096);
        close(fd);
    }
    return total;
}

// Opens and closes the file; 0, or -1 at the first failure.
long bench_open_close(const char* path, char* unused, long iterations) {
    (void)unused;
    for (long i = 0; i < iterations; ++i) {
        const int fd = open(path, 0, 0);
        if (fd < 0 || close(fd) != 0) {
            return -1;
        }
    }
    return 0;
}

// One mixed line of text per iteration; the characters formatted.
long bench_format(char* buffer, long iterations) {
    long total = 0;
    for (long i = 0; i < iterations; ++i) {
        total +=
            snprintf(buffer, 256, "frame %d: %s at (%.2f, %.2f) id %#x flags %08x %lld", (int)i,
                     "player", 12.5, -3.25, (unsigned)i, (unsigned)(i * 3), (long long)i * 1000000);
    }
    return total;
}
