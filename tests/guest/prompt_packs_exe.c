// A game reading its archive: the test serves a patched one under /app0 and checks the bytes
// this copies out to /data and the header a first open reads, and patches the constant that
// patched_value returns.
typedef void* pthread_t;
typedef unsigned long u64;
typedef long s64;

typedef struct {
    unsigned st_dev;
    unsigned st_ino;
    unsigned short st_mode;
    unsigned short st_nlink;
    unsigned st_uid;
    unsigned st_gid;
    unsigned st_rdev;
    s64 times[6];
    s64 st_size;
    s64 st_blocks;
    unsigned st_blksize;
    unsigned st_flags;
    unsigned st_gen;
    int st_lspare;
    s64 birth[2];
} stat_guest;

extern int testReport(long value);

extern int open(const char* path, int flags, int mode);
extern int close(int fd);
extern s64 read(int fd, void* buffer, u64 size);
extern s64 write(int fd, const void* buffer, u64 size);
extern int fstat(int fd, stat_guest* st);
extern int stat(const char* path, stat_guest* st);

#define O_RDONLY 0x0
#define O_WRONLY 0x1
#define O_CREAT 0x200
#define O_TRUNC 0x400

static unsigned char buffer[65536];

// The value lives in the instruction; the test's code patch changes it.
__attribute__((noinline)) int patched_value(void) {
    return 0x12345678;
}

void* run_patched_value(void* unused) {
    (void)unused;
    testReport(patched_value());
    return 0;
}

void* run_copy_archive(void* unused) {
    (void)unused;
    stat_guest st;
    testReport(stat("/app0/Quillarc_Chunk0.psarc", &st));
    testReport(st.st_size);
    const int in = open("/app0/Quillarc_Chunk0.psarc", O_RDONLY, 0);
    const int out = open("/data/image.bin", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    testReport(in >= 0 && out >= 0);
    testReport(fstat(in, &st));
    testReport(st.st_size);
    s64 total = 0;
    for (;;) {
        const s64 got = read(in, buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        write(out, buffer, (u64)got);
        total += got;
    }
    testReport(total);
    close(in);
    close(out);
    return 0;
}

// The first open of the archive in the run, as a game reads it: the header from the start.
void* run_read_header(void* unused) {
    (void)unused;
    const int in = open("/app0/Quillarc_Chunk0.psarc", O_RDONLY, 0);
    testReport(in >= 0);
    const s64 got = read(in, buffer, 32);
    testReport(got);
    u64 head = 0;
    for (int i = 7; i >= 0; --i) {
        head = head << 8 | buffer[i];
    }
    testReport((long)head);
    close(in);
    return 0;
}
