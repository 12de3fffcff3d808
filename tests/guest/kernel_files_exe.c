// Files as a game drives them: every kernel and C library call here is an import bound by NID.
// Each run_* function is the start routine of a guest thread the test creates; it reports what
// it saw through testReport.
#include "guest_atomic.h"

// Each run_ function takes one area of the file calls, makes good and bad requests and reports
// every answer in a fixed order. The calls with POSIX names return -1 and leave the reason in
// errno, while the sceKernel calls' answers are reported as they come, so errno is read only after
// the former. run_flock and TakeShared work together through the lock statics, and run_snprintf
// leaves its output in static arrays whose addresses it reports.
typedef void* pthread_t;
typedef unsigned long u64;
typedef long s64;

// The kernel fills this by offset, so the layout must stay: st_size at byte 72, 120 bytes in all.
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

// Filled in when the request completes, so it has to outlive the submit call and stay in place
// until the request is done.
typedef struct {
    s64 return_value;
    unsigned state;
    unsigned padding;
} aio_result;

typedef struct {
    s64 offset;
    u64 nbyte;
    void* buf;
    aio_result* result;
    int fd;
    int padding;
} aio_request;

extern int testReport(long value);
extern void testFinish(int code);

extern int* __error(void);
extern int pthread_create(pthread_t* thread, const void* attr, void* (*entry)(void*), void* arg);
extern int pthread_join(pthread_t thread, void** value);
extern int sceKernelUsleep(unsigned microseconds);
extern int open(const char* path, int flags, int mode);
extern int sceKernelOpen(const char* path, int flags, int mode);
extern int close(int fd);
extern s64 read(int fd, void* buffer, u64 size);
extern s64 readv(int fd, const void* vector, int count);
extern s64 write(int fd, const void* buffer, u64 size);
extern s64 pwrite(int fd, const void* buffer, u64 size, s64 offset);
extern s64 sceKernelRead(int fd, void* buffer, u64 size);
extern s64 sceKernelWrite(int fd, const void* buffer, u64 size);
extern s64 lseek(int fd, s64 offset, int whence);
extern int fstat(int fd, stat_guest* st);
extern int stat(const char* path, stat_guest* st);
extern int sceKernelStat(const char* path, stat_guest* st);
extern int rename(const char* from, const char* to);
extern int unlink(const char* path);
extern int mkdir(const char* path, int mode);
extern s64 sceKernelGetdents(int fd, char* buffer, u64 size);
extern int flock(int fd, int operation);
extern int sceKernelFlock(int fd, int operation);
extern int sceKernelAioSubmitReadCommands(aio_request* requests, int count, int priority, int* id);
extern int sceKernelAioSubmitWriteCommandsMultiple(aio_request* requests, int count, int priority,
                                                   int* ids);
extern int sceKernelAioPollRequest(int id, int* state);
extern int sceKernelAioWaitRequest(int id, int* state, unsigned* timeout);
extern int sceKernelAioWaitRequests(const int* ids, int count, int* states, unsigned mode,
                                    unsigned* timeout);
extern int sceKernelAioDeleteRequest(int id, int* result);
extern int sceKernelAioDeleteRequests(const int* ids, int count, int* results);
extern int sceKernelReserveVirtualRange(u64* addr, u64 len, int flags, u64 alignment);
extern int sceKernelMunmap(u64 addr, u64 len);
extern int snprintf(char* buffer, u64 size, const char* format, ...);
extern void* fopen(const char* path, const char* mode);
extern u64 fread(void* buffer, u64 size, u64 count, void* stream);
extern int fclose(void* stream);

#define O_RDONLY 0x0
#define O_WRONLY 0x1
#define O_RDWR 0x2
#define O_CREAT 0x200
#define O_TRUNC 0x400
#define O_DIRECTORY 0x20000
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

// No C library here: what the compiler would call memcmp and friends for is done by hand.
static int SameBytes(const char* a, const char* b, long size) {
    for (long i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return 0;
        }
    }
    return 1;
}

// ---- Writing a save file, renaming it and reading it back ----

void* run_data_roundtrip(void* unused) {
    (void)unused;
    int fd = open("/data/save/a.bin", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    testReport(fd < 0 ? *__error() : 0); // the folder is not there yet: ENOENT
    testReport(mkdir("/data/save", 0777));
    fd = open("/data/save/a.bin", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // Descriptors 0 to 2 are the standard streams, so a newly opened file gets 3 or more.
    testReport(fd >= 3);
    testReport(write(fd, "hello ", 6));
    // Lands right behind the six bytes of "hello ", which makes the file 11 bytes long.
    testReport(pwrite(fd, "world", 5, 6));
    testReport(lseek(fd, 0, 1)); // pwrite left the position after "hello "
    testReport(close(fd));
    testReport(rename("/data/save/a.bin", "/data/save/b.bin"));

    // Larger than the file, so the read should come back short, with 11.
    char buffer[16] = {0};
    fd = open("/data/save/b.bin", O_RDONLY, 0);
    testReport(read(fd, buffer, sizeof(buffer)));
    testReport(SameBytes(buffer, "hello world", 11));
    stat_guest st;
    testReport(fstat(fd, &st));
    testReport(st.st_size);
    testReport(st.st_mode);
    testReport(close(fd));
    testReport(close(fd) == -1 ? *__error() : 0); // EBADF

    // The same bytes through the C library's stream.
    void* stream = fopen("/data/save/b.bin", "rb");
    char again[16] = {0};
    testReport(stream != 0);
    testReport((long)fread(again, 1, 11, stream));
    testReport(SameBytes(again, "hello world", 11));
    testReport(fclose(stream));
    return 0;
}

// ---- The game folder is read-only ----

void* run_app0_read_only(void* unused) {
    (void)unused;
    testReport(open("/app0/eboot.bin", O_WRONLY, 0));
    testReport(*__error()); // EROFS
    // The sceKernel form's answer is reported directly, with no errno read after it.
    testReport(sceKernelOpen("/app0/new.bin", O_WRONLY | O_CREAT, 0666));
    const int fd = open("/app0/eboot.bin", O_RDONLY, 0);
    testReport(sceKernelWrite(fd, "x", 1)); // a read-only descriptor: EBADF
    char byte = 0;
    // Shows that the refused write left the descriptor usable; the byte reported next is the
    // file's first.
    testReport(sceKernelRead(fd, &byte, 1));
    testReport(byte);
    testReport(close(fd));
    testReport(unlink("/app0/eboot.bin") == -1 ? *__error() : 0);
    return 0;
}

// ---- A folder whose update layer shares names with the base ----

void* run_listing(void* unused) {
    (void)unused;
    const int fd = open("/app0/common", O_RDONLY | O_DIRECTORY, 0);
    testReport(fd >= 3);
    char buffer[1024];
    // One call need not return the whole folder, so it repeats until 0 for the end or a negative
    // error; that last answer is reported too.
    for (;;) {
        const s64 got = sceKernelGetdents(fd, buffer, sizeof(buffer));
        if (got <= 0) {
            testReport(got);
            break;
        }
        for (s64 at = 0; at < got;) {
            // A record has its own length at byte 4 (two bytes), the name's length at byte 7 and
            // the name from byte 8.
            const unsigned short length = *(const unsigned short*)(buffer + at + 4);
            const unsigned char name_length = (unsigned char)buffer[at + 7];
            // Each name, up to 8 bytes, packed into one report.
            long packed = 0;
            for (int i = 0; i < name_length && i < 8; ++i) {
                // The name's first byte goes lowest: "ab" gives 0x6261. The unsigned cast keeps a
                // byte from 0x80 up from spreading its sign over the higher bytes, and the
                // widening to long leaves room for shifts up to 56.
                packed |= (long)(unsigned char)buffer[at + 8 + i] << (8 * i);
            }
            testReport(packed);
            // Steps by the record's length, not the name's, because records may be padded.
            at += length;
        }
    }
    testReport(close(fd));
    return 0;
}

// ---- Two descriptors of one file contend for a lock from two threads ----

static int lock_fd_a;
static int lock_fd_b;
static int released;
static int got_after_release;

static void* TakeShared(void* unused) {
    (void)unused;
    // Blocks until the exclusive holder lets go.
    const int result = flock(lock_fd_b, LOCK_SH);
    // Copies the flag as it stands once the lock is held: 1 means the lock came after the holder
    // began to let go.
    AtomicStore(&got_after_release, AtomicLoad(&released));
    return (void*)(long)result;
}

void* run_flock(void* unused) {
    (void)unused;
    lock_fd_a = open("/data/lock.bin", O_RDWR | O_CREAT, 0666);
    // A second open rather than a dup: flock locks belong to the open file, so two opens contend
    // even within one process.
    lock_fd_b = open("/data/lock.bin", O_RDONLY, 0);
    testReport(flock(lock_fd_a, LOCK_EX));
    // Without LOCK_NB this thread would wait for a lock that it holds itself and never go on.
    testReport(flock(lock_fd_b, LOCK_SH | LOCK_NB));
    testReport(*__error()); // EWOULDBLOCK
    testReport(sceKernelFlock(lock_fd_b, LOCK_EX | LOCK_NB));
    pthread_t thread;
    testReport(pthread_create(&thread, 0, TakeShared, 0));
    // Gives the thread 50 ms to block in flock, so that the unlock really has someone to wake.
    sceKernelUsleep(50000);
    // Must come before the unlock; the other way round, the thread could get the lock and still
    // read 0.
    AtomicStore(&released, 1);
    testReport(flock(lock_fd_a, LOCK_UN));
    // Starts at 1 so that a reported 0 must have come from the thread.
    void* result = (void*)1;
    testReport(pthread_join(thread, &result));
    testReport((long)result);
    testReport(AtomicLoad(&got_after_release));
    // The shared holder keeps an exclusive request out; its close lets it in.
    testReport(flock(lock_fd_a, LOCK_EX | LOCK_NB) == -1 ? *__error() : 0);
    testReport(close(lock_fd_b));
    testReport(flock(lock_fd_a, LOCK_EX | LOCK_NB));
    testReport(close(lock_fd_a));
    return 0;
}

// ---- An asynchronous batch: submitted, polled, waited and deleted ----

// Field by field: an aggregate initialiser could become a call to memcpy.
static void SetRequest(aio_request* request, s64 offset, u64 size, const void* buffer,
                       aio_result* result, int fd) {
    request->offset = offset;
    request->nbyte = size;
    request->buf = (void*)buffer;
    request->result = result;
    request->fd = fd;
    request->padding = 0;
}

void* run_aio(void* unused) {
    (void)unused;
    const int fd = open("/data/aio.bin", O_RDWR | O_CREAT | O_TRUNC, 0666);
    aio_result write_results[2];
    aio_request writes[2];
    // The two writes cover bytes 0 to 3 and 4 to 7, so the file holds "abcdefgh" whichever
    // finishes first.
    SetRequest(&writes[0], 0, 4, "abcd", &write_results[0], fd);
    SetRequest(&writes[1], 4, 4, "efgh", &write_results[1], fd);
    int write_ids[2] = {0, 0};
    testReport(sceKernelAioSubmitWriteCommandsMultiple(writes, 2, 0, write_ids));
    // This submit call gives each request its own id, while the read call below gives one id for
    // its three.
    testReport(write_ids[1] != write_ids[0]);
    int states[2] = {0, 0};
    // Waits without a time limit, because the reads below need both writes to be in the file.
    testReport(sceKernelAioWaitRequests(write_ids, 2, states, 1, 0));
    testReport(states[0]);
    testReport(states[1]);

    char first[4];
    char second[4];
    aio_result read_results[3];
    aio_request reads[3];
    // Starts inside the first write and ends inside the second: bytes 2 to 5, "cdef".
    SetRequest(&reads[0], 2, 4, first, &read_results[0], fd);
    // Asks for 4 bytes at offset 6 of an 8-byte file, so only "gh" can arrive.
    SetRequest(&reads[1], 6, 4, second, &read_results[1], fd);
    // Descriptor 77 is not one opened here, so this request should fail by itself. It shares the
    // buffer of the first read, and the comparison with "cdef" below shows that it left the bytes
    // alone.
    SetRequest(&reads[2], 0, 4, first, &read_results[2], 77);
    int id = 0;
    testReport(sceKernelAioSubmitReadCommands(reads, 3, 0, &id));
    int state = 0;
    testReport(sceKernelAioPollRequest(id, &state));
    testReport(state);
    unsigned timeout = 1000;
    testReport(sceKernelAioWaitRequest(id, &state, &timeout));
    testReport(state);
    testReport(read_results[0].return_value);
    testReport(read_results[1].return_value); // short: the file ends
    testReport(read_results[2].state);
    testReport(read_results[2].return_value);
    testReport(SameBytes(first, "cdef", 4));
    testReport(SameBytes(second, "gh", 2));
    int deleted = -1;
    testReport(sceKernelAioDeleteRequest(id, &deleted));
    testReport(deleted);
    // The id was just deleted; the answer and the state show how a poll treats an id that is gone.
    testReport(sceKernelAioPollRequest(id, &state));
    testReport(state);
    // Both start at -1, so results that were never written would sum to -2, while two zeros give
    // 0.
    int results[2] = {-1, -1};
    testReport(sceKernelAioDeleteRequests(write_ids, 2, results));
    testReport(results[0] + results[1]);
    testReport(sceKernelAioPollRequest(600, &state)); // outside the table
    testReport(close(fd));
    return 0;
}

// ---- Pointers a game may get wrong: each call answers EFAULT and the program goes on ----

static long Errno(long result) {
    // Puts both outcomes into one number: -1 with errno 14 (EFAULT) gives 14, a read of 10 bytes
    // gives 10. The wrapped call has finished before this runs, so errno is still its own.
    return result == -1 ? *__error() : result;
}

void* run_wild_pointers(void* unused) {
    (void)unused;
    // A reserved range has no pages behind it: the wildest pointer the guest can hold.
    u64 reserved = 0;
    testReport(sceKernelReserveVirtualRange(&reserved, 0x4000, 0, 0));
    char* const wild = (char*)reserved;
    const u64 terabyte = 1UL << 40;
    char buffer[16];
    stat_guest st;

    testReport(Errno(open(wild, O_RDONLY, 0)));
    // An address in the middle of the reserved range, so that not only its first byte is tried.
    testReport(sceKernelOpen(wild + 100, O_RDWR | O_CREAT, 0666));
    testReport(Errno(stat(wild, &st)));
    testReport(sceKernelStat("/data/wild.bin", (stat_guest*)wild));
    const int fd = open("/data/wild.bin", O_RDWR | O_CREAT | O_TRUNC, 0666);
    testReport(write(fd, "0123456789", 10));
    // Back to the start, so that the reads below have bytes to deliver; at the end of the file
    // they could return 0 without touching the bad buffer.
    testReport(lseek(fd, 0, 0));
    testReport(Errno(read(fd, wild, sizeof(buffer))));
    // Starts 8 bytes before the end of the 0x4000-byte range and asks for 16, so it also runs past
    // the end.
    testReport(sceKernelRead(fd, wild + 0x3ff8, sizeof(buffer)));
    // Stands in for one vector entry, a base pointer and then a length of 16. The first readv
    // finds a good entry with a bad base, the second a bad entry address.
    void* vector[2] = {wild, (void*)16};
    testReport(Errno(readv(fd, vector, 1)));
    testReport(Errno(readv(fd, wild, 1)));
    testReport(sceKernelWrite(1, buffer, terabyte)); // the terminal capture
    // The 16-byte buffer is real, but a length of 1 << 40 carries the range far beyond it, so
    // checking the first byte alone would not be enough.
    testReport(Errno(write(fd, buffer, terabyte)));
    testReport(Errno(pwrite(fd, wild, 4, 0)));
    testReport(Errno(fstat(fd, (stat_guest*)wild)));
    testReport(sceKernelGetdents(fd, wild, 1024));
    testReport(Errno(rename(wild, "/data/renamed.bin")));
    testReport(Errno(unlink(wild)));
    testReport(Errno(mkdir(wild, 0777)));
    aio_request request;
    // The data buffer is good and only the result record is unmapped, so the submits below test
    // that pointer.
    SetRequest(&request, 0, 4, buffer, (aio_result*)wild, fd);
    int id = 0;
    // Only one request exists; 1 << 30 of them at 40 bytes each would take 40 GiB.
    testReport(sceKernelAioSubmitReadCommands(&request, 1 << 30, 0, &id));
    testReport(sceKernelAioSubmitReadCommands(&request, 1, 0, &id));
    // Now the place for the id is unmapped too.
    testReport(sceKernelAioSubmitReadCommands(&request, 1, 0, (int*)wild));
    testReport(sceKernelAioPollRequest(1, (int*)wild));
    // Nothing was read or written: the position and the bytes are where they were.
    testReport(lseek(fd, 0, 1));
    // The position should still be 0 from the rewind, so this should return all 10 digits.
    testReport(read(fd, buffer, sizeof(buffer)));
    testReport(SameBytes(buffer, "0123456789", 10));
    testReport(close(fd));
    testReport(sceKernelMunmap(reserved, 0x4000));
    return 0;
}

// ---- The formatter, through a pointer so the compiler cannot rewrite the calls ----

static int (*volatile guest_snprintf)(char*, u64, const char*, ...) = snprintf;
// Room for 64 cases of up to 63 characters and a terminator. The row number is not checked, so
// snprintf_cases.h must not hold more than 64 cases.
static char formatted[64][64];
// Keeps the return values apart from the text: snprintf returns the length the full text needs,
// which can exceed the 63 characters stored.
static int formatted_counts[64];

void* run_snprintf(void* unused) {
    (void)unused;
    int at = 0;
// Expands to two statements, so a case has to stand on its own and not as the body of an unbraced
// if. Each one takes the next row, so the order in the header decides the row numbers.
#define HOST_CASE(...)                                                                             \
    formatted_counts[at] = guest_snprintf(formatted[at], 64, __VA_ARGS__);                         \
    ++at;
// Drops the expected text and count; this side only formats and leaves the comparison to the
// reader of the arrays.
#define CONSOLE_CASE(text, count, ...) HOST_CASE(__VA_ARGS__)
#include "snprintf_cases.h"
#undef HOST_CASE
#undef CONSOLE_CASE
    testReport(at);
    // Hands over addresses instead of contents. The arrays are static, so they are still there
    // once this thread has ended.
    testReport((long)formatted);
    testReport((long)formatted_counts);
    return 0;
}

// The program's entry point only calls testFinish with 0, as the work is done in the run_ threads.
// The hlt is reached only if that call returns; it is privileged, so in user mode it faults
// instead of running on into whatever follows.
__asm__(".text\n"
        ".globl _start\n"
        "_start:\n"
        "    xor %edi, %edi\n"
        "    call testFinish@PLT\n"
        "    hlt\n");
