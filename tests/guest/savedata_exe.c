// Saves as a game makes them: every save-data, kernel and C library call here is an import bound
// by NID. Each run_* function is the start routine of a guest thread the test creates; it reports
// what it saw through testReport.
#include "guest_atomic.h"

// The record layouts below count on long being 8 bytes, as on LP64 targets; with a 4-byte long,
// every u64 and s64 field would shrink and the offsets after it would move.
typedef unsigned long u64;
typedef long s64;

// The pad puts dir_name at offset 8, and the reserved tail brings the whole to 64 bytes: 4 + 4 + 8
// + 8 + 4 + 36. The library reads these records by offset, so no field may be moved or resized.
typedef struct {
    int user_id;
    int pad;
    const char* dir_name;
    u64 blocks;
    unsigned mode;
    unsigned char reserved[36];
} Mount2;

typedef struct {
    int user_id;
    int pad;
    const char* title_id;
    const char* dir_name;
    const void* fingerprint;
    unsigned char reserved[32];
} TransferringMount;

// The fields add up to 60 bytes, and the u64's alignment rounds the size up to 64. The mount
// point's 16 bytes match MountPoint, so Mount can copy one into the other.
typedef struct {
    char mount_point[16];
    u64 required_blocks;
    unsigned unused;
    unsigned mount_status;
    unsigned char reserved[28];
} MountResult;

typedef struct {
    char data[16];
} MountPoint;

typedef struct {
    u64 blocks;
    u64 free_blocks;
} MountInfo;

typedef struct {
    char title[128];
    char sub_title[128];
    char detail[1024];
    unsigned user_param;
    unsigned pad;
    s64 mtime;
    unsigned char reserved[32];
} Param;

typedef struct {
    void* buf;
    u64 buf_size;
    u64 data_size;
    unsigned char reserved[32];
} Icon;

typedef struct {
    int user_id;
    int pad;
    const char* title_id;
    const char* dir_name;
    unsigned sort_key;
    unsigned sort_order;
    unsigned char reserved[32];
} SearchCond;

typedef struct {
    char data[32];
} DirName;

typedef struct {
    u64 blocks;
    u64 free_blocks;
    unsigned char reserved[32];
} SearchInfo;

// The caller supplies the arrays and, in dir_names_num, how many names fit; hit_num comes back
// from the search.
typedef struct {
    unsigned hit_num;
    unsigned pad;
    DirName* dir_names;
    unsigned dir_names_num;
    unsigned set_num;
    Param* params;
    SearchInfo* infos;
    unsigned char reserved[12];
} SearchResult;

// Backup, restore, check and delete share this head.
typedef struct {
    int user_id;
    int pad;
    const char* title_id;
    const char* dir_name;
    // InitRequest leaves this null; run_lifecycle points it at a Param only for the backup check,
    // which fills it from the backup.
    Param* param;
    Icon* icon;
    unsigned char reserved[32];
} SaveRequest;

typedef struct {
    unsigned type;
    int error_code;
    int user_id;
    unsigned char pad[4];
    char title_id[16];
    char dir_name[32];
    unsigned char reserved[40];
} Event;

// A report carries one number and no label, so only its place in the sequence tells what it means.
// Adding, removing or reordering a call shifts every report after it.
extern int testReport(long value);

typedef struct {
    void* buf;
    u64 buf_size;
    s64 offset;
    unsigned char reserved[40];
} MemoryData;

typedef struct {
    int user_id;
    int pad;
    MemoryData* data;
    Param* param;
    Icon* icon;
    unsigned slot_id;
    unsigned char reserved[28];
} MemoryGet2;

typedef struct {
    int user_id;
    int pad;
    const MemoryData* data;
    const Param* param;
    const Icon* icon;
    unsigned data_num;
    unsigned slot_id;
    unsigned char reserved[32];
} MemorySet2;

typedef struct {
    unsigned option;
    int user_id;
    u64 memory_size;
    u64 icon_memory_size;
    const Param* init_param;
    const Icon* init_icon;
    unsigned slot_id;
    unsigned char reserved[20];
} MemorySetup2;

typedef struct {
    u64 existed_memory_size;
    unsigned char reserved[16];
} MemorySetupResult;

typedef struct {
    int user_id;
    unsigned slot_id;
} MemorySync;

extern int sceKernelOpen(const char* path, int flags, int mode);
extern int sceKernelClose(int fd);
extern s64 sceKernelRead(int fd, void* buffer, u64 size);
extern s64 sceKernelWrite(int fd, const void* buffer, u64 size);
extern int sceKernelMkdir(const char* path, int mode);
extern int sceKernelUsleep(unsigned microseconds);
extern int snprintf(char* buffer, u64 size, const char* format, ...);

extern int sceSaveDataInitialize3(const void* param);
extern int sceSaveDataTerminate(void);
extern int sceSaveDataMount2(const Mount2* mount, MountResult* result);
extern int sceSaveDataTransferringMount(const TransferringMount* mount, MountResult* result);
extern int sceSaveDataUmount(const MountPoint* point);
extern int sceSaveDataUmountWithBackup(const MountPoint* point);
extern int sceSaveDataGetMountInfo(const MountPoint* point, MountInfo* info);
extern int sceSaveDataGetParam(const MountPoint* point, unsigned type, void* buffer, u64 size,
                               u64* got);
extern int sceSaveDataSetParam(const MountPoint* point, unsigned type, const void* buffer,
                               u64 size);
extern int sceSaveDataLoadIcon(const MountPoint* point, Icon* icon);
extern int sceSaveDataSaveIcon(const MountPoint* point, const Icon* icon);
extern int sceSaveDataDirNameSearch(const SearchCond* cond, SearchResult* result);
extern int sceSaveDataDelete(const SaveRequest* request);
extern int sceSaveDataBackup(const SaveRequest* request);
extern int sceSaveDataCheckBackupData(const SaveRequest* request);
extern int sceSaveDataRestoreBackupData(const SaveRequest* request);
extern int sceSaveDataRegisterEventCallback(void (*callback)(const Event*, void*), void* data);
extern int sceSaveDataUnregisterEventCallback(const void* param);
extern int sceSaveDataGetEventResult(const void* param, Event* event);
extern int sceSaveDataGetProgress(float* progress);
extern int sceSaveDataClearProgress(void);
extern int sceSaveDataIsMounted(int user, const char* title, const char* dir, int* mounted);
extern int sceSaveDataGetMountedSaveDataCount(int user, const char* title, int* count);
extern int sceSaveDataSetupSaveDataMemory2(const MemorySetup2* setup, MemorySetupResult* result);
extern int sceSaveDataGetSaveDataMemory(int user, void* buffer, u64 size, s64 offset);
extern int sceSaveDataGetSaveDataMemory2(const MemoryGet2* get);
extern int sceSaveDataSetSaveDataMemory(int user, const void* buffer, u64 size, s64 offset);
extern int sceSaveDataSetSaveDataMemory2(const MemorySet2* set);
extern int sceSaveDataSyncSaveDataMemory(const MemorySync* sync);

// These are the FreeBSD values, not Linux's, where 0x200 is O_TRUNC and O_CREAT is 0x40; a host's
// own header must not replace them.
#define O_RDONLY 0x0
#define O_WRONLY 0x1
#define O_CREAT 0x200
#define O_TRUNC 0x400

// The modes are single bits joined with |: MODE_CREATE | MODE_COPY_ICON is 20.
#define MODE_READ_ONLY 1
#define MODE_READ_WRITE 2
#define MODE_CREATE 4
#define MODE_NO_DAMAGE_CHECK 8
#define MODE_COPY_ICON 16
#define MODE_CREATE_OR_OPEN 32

// The type picks what the buffer holds: PARAM_ALL goes with a whole Param (1328 bytes),
// PARAM_TITLE with text, PARAM_USER_PARAM with 4 bytes.
#define PARAM_ALL 0
#define PARAM_TITLE 1
#define PARAM_USER_PARAM 4

// No C library here: what the compiler would call memset and friends for is done by hand.
static void Zero(void* where, u64 size) {
    // Without volatile the compiler may recognise the loop as a memset and emit a call to it,
    // which nothing here provides.
    volatile unsigned char* bytes = (volatile unsigned char*)where;
    for (u64 i = 0; i < size; ++i) {
        bytes[i] = 0;
    }
}

// Leaves out the terminator, so WriteFile puts none in the file.
static long Length(const char* text) {
    long length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

// The first bytes of a text, little-endian, so the host can compare names.
static long Packed(const char* text) {
    // "level 7" packs to 0x37206C6576656C, its first letter in the lowest byte. Text past eight
    // characters is dropped: "GUEST_SAVE" reports as "GUEST_SA", and "/savedata0" as "/savedat",
    // without its slot digit.
    long packed = 0;
    for (int i = 0; i < 8 && text[i] != '\0'; ++i) {
        // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
        // higher bytes.
        packed |= (long)(unsigned char)text[i] << (8 * i);
    }
    return packed;
}

// What the latest Mount call gave, whether it succeeded or not. WriteFile, ReadFile and the param
// and icon calls work on g_point, so another Mount redirects them all. No lock guards the pair:
// two run_* threads must not mount at the same time.
static MountResult g_result;
static MountPoint g_point;

// Clears the shared result before the call, so nothing from an earlier mount can pass for this
// one's answer. A refusal that writes no mount point leaves g_point empty.
static int Mount(const char* dir, unsigned mode, u64 blocks, int user) {
    Mount2 mount;
    Zero(&mount, sizeof(mount));
    Zero(&g_result, sizeof(g_result));
    g_result.mount_status = 7; // tells an untouched field from a written 0
    mount.user_id = user;
    mount.dir_name = dir;
    mount.blocks = blocks;
    mount.mode = mode;
    const int status = sceSaveDataMount2(&mount, &g_result);
    Zero(&g_point, sizeof(g_point));
    // Stops at 15 characters, so the last byte of the zeroed g_point always remains as the
    // terminator.
    for (int i = 0; i < 15 && g_result.mount_point[i] != '\0'; ++i) {
        g_point.data[i] = g_result.mount_point[i];
    }
    return status;
}

// Builds the name from the slot number instead of using g_point, so a slot can be named after
// later mounts have changed g_point, or when it was never mounted, like slot 9 in run_refusals.
// The longest name used, "/savedata15", takes 12 of the 16 bytes with its terminator.
static MountPoint PointOf(int slot) {
    MountPoint point;
    Zero(&point, sizeof(point));
    snprintf(point.data, sizeof(point.data), "/savedata%d", slot);
    return point;
}

static int Umount(int slot, int backup) {
    const MountPoint point = PointOf(slot);
    return backup ? sceSaveDataUmountWithBackup(&point) : sceSaveDataUmount(&point);
}

// Writes a whole file below the mount point; the bytes written or the kernel's error.
static long WriteFile(const char* name, const char* text) {
    char path[96];
    snprintf(path, sizeof(path), "%s/%s", g_point.data, name);
    // O_TRUNC empties an existing file first, so a shorter text leaves no tail of the old one.
    const int fd = sceKernelOpen(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        return fd;
    }
    const long written = sceKernelWrite(fd, text, (u64)Length(text));
    sceKernelClose(fd);
    return written;
}

// Returns the bytes read or the kernel's error. When the open fails the buffer is not touched and
// still holds its earlier text, so the returned value has to be looked at too. The size must be at
// least 1, since size - 1 is unsigned and would wrap at 0.
static long ReadFile(const char* name, char* buffer, u64 size) {
    char path[96];
    snprintf(path, sizeof(path), "%s/%s", g_point.data, name);
    const int fd = sceKernelOpen(path, O_RDONLY, 0);
    if (fd < 0) {
        return fd;
    }
    const long got = sceKernelRead(fd, buffer, size - 1);
    sceKernelClose(fd);
    // The read was limited to size - 1, so the terminator fits even when the buffer is filled; a
    // failed read gives an empty text.
    buffer[got > 0 ? got : 0] = '\0';
    return got;
}

// Everything but the user and the directory stays zero: no title, param or icon. The name is kept
// as a pointer, so it must outlive the request.
static void InitRequest(SaveRequest* request, const char* dir) {
    Zero(request, sizeof(*request));
    request->user_id = 1;
    request->dir_name = dir;
}

static int g_events_seen;
static Event g_last_event;
static void* g_last_data;

static void OnEvent(const Event* event, void* data) {
    g_last_event.type = event->type;
    g_last_event.error_code = event->error_code;
    g_last_data = data;
    // Counted last: WaitForEvents looks at the count and its caller then reads the fields, so
    // counting earlier would let the caller read fields not stored yet.
    AtomicAdd(&g_events_seen, 1);
}

// Waits for the callback to have run `count` times; 0 when it never did.
static int WaitForEvents(int count) {
    // Up to 20000 sleeps of 1000 microseconds, so it gives up after 20 seconds or a little more.
    // The count is never reset, so `count` means all events since the program was loaded.
    for (int i = 0; i < 20000; ++i) {
        if (AtomicLoad(&g_events_seen) >= count) {
            return 1;
        }
        sceKernelUsleep(1000);
    }
    return 0;
}

// Leaves the library initialised when its thread ends; run_terminate is the matching half.
void* run_initialize(void* unused) {
    (void)unused;
    testReport(sceSaveDataInitialize3(0));
    return 0;
}

void* run_terminate(void* unused) {
    (void)unused;
    testReport(sceSaveDataTerminate());
    return 0;
}

// A save's whole life: made with the game's icon, written through "/savedata0", titled,
// unmounted with a backup whose event arrives by callback and by polling, found, read back
// read-only, damaged on purpose and restored, then deleted.
void* run_lifecycle(void* unused) {
    (void)unused;
    static char buffer[256];
    static Param param;
    static unsigned char icon_bytes[64];
    testReport(sceSaveDataInitialize3(0));
    // The counter's address doubles as the callback's data, so that the report after the event can
    // check that the same pointer came back.
    testReport(sceSaveDataRegisterEventCallback(&OnEvent, &g_events_seen));
    // MODE_CREATE refuses a save that already exists, so no "GUEST_SAVE" may be left over from
    // before. With nothing else mounted it lands in slot 0, which the Umount(0, ...) calls below
    // count on.
    testReport(Mount("GUEST_SAVE", MODE_CREATE | MODE_COPY_ICON, 200, 1));
    testReport(Packed(g_result.mount_point));
    testReport(WriteFile("progress.bin", "level 7"));
    snprintf(buffer, sizeof(buffer), "%s/sub", g_point.data);
    // The directory has to come before "sub/deep.bin": O_CREAT makes the file but not its parent.
    testReport(sceKernelMkdir(buffer, 0777));
    testReport(WriteFile("sub/deep.bin", "deep"));
    // 12 is the 11 characters of the title and its terminator.
    testReport(sceSaveDataSetParam(&g_point, PARAM_TITLE, "Guest title", 12));
    const unsigned user = 0x1234;
    testReport(sceSaveDataSetParam(&g_point, PARAM_USER_PARAM, &user, 4));
    Icon icon;
    Zero(&icon, sizeof(icon));
    // Bytes 1 to 64, all different and none zero, so a shifted, cut or cleared icon can be told
    // from the right one.
    for (int i = 0; i < 64; ++i) {
        icon_bytes[i] = (unsigned char)(i + 1);
    }
    icon.buf = icon_bytes;
    icon.buf_size = icon.data_size = 64;
    testReport(sceSaveDataSaveIcon(&g_point, &icon));
    u64 got = 0;
    testReport(sceSaveDataGetParam(&g_point, PARAM_TITLE, buffer, sizeof(buffer), &got));
    testReport((long)got);
    MountInfo info;
    testReport(sceSaveDataGetMountInfo(&g_point, &info));
    testReport((long)info.blocks);
    testReport(Umount(0, 1));

    // The backup's event, by callback and by polling.
    testReport(WaitForEvents(1));
    // Read only after the wait above; before it, the callback may not have stored these yet.
    testReport(g_last_event.type);
    testReport(g_last_event.error_code);
    testReport(g_last_data == &g_events_seen);
    Event polled;
    // Zeroed so that a poll that writes nothing reports type 0 and an empty name, not stack
    // leftovers.
    Zero(&polled, sizeof(polled));
    testReport(sceSaveDataGetEventResult(0, &polled));
    testReport(polled.type);
    testReport(Packed(polled.dir_name));
    float progress = 0;
    testReport(sceSaveDataGetProgress(&progress));
    // Reported as a whole number, cut toward zero: 1.0 gives 100 and 0.5 gives 50.
    testReport((long)(progress * 100));
    testReport(sceSaveDataClearProgress());
    // The variable still holds the earlier value, so a call that wrote nothing would repeat the
    // first number.
    testReport(sceSaveDataGetProgress(&progress));
    testReport((long)(progress * 100));

    // The backup holds the title set before the unmount.
    SaveRequest check;
    InitRequest(&check, "GUEST_SAVE");
    check.param = &param;
    testReport(sceSaveDataCheckBackupData(&check));
    testReport(Packed(param.title));
    testReport(param.user_param);

    // Found among the title's saves, newest name first.
    static DirName names[4];
    SearchCond cond;
    Zero(&cond, sizeof(cond));
    cond.user_id = 1;
    // Lower case against an upper-case name, with % standing for the rest: a hit shows that the
    // match ignores case.
    cond.dir_name = "guest%";
    cond.sort_order = 1;
    SearchResult result;
    Zero(&result, sizeof(result));
    // Room for four names; params and infos stay null, so only names are asked for.
    result.dir_names = names;
    result.dir_names_num = 4;
    testReport(sceSaveDataDirNameSearch(&cond, &result));
    testReport(result.hit_num);
    testReport(Packed(names[0].data));

    // Read back through a read-only mount, which refuses writes.
    testReport(Mount("GUEST_SAVE", MODE_READ_ONLY, 0, 1));
    testReport(ReadFile("progress.bin", buffer, sizeof(buffer)));
    testReport(Packed(buffer));
    // Reports 1 for any refusal, whatever the kernel's error number.
    testReport(WriteFile("other.bin", "x") < 0);
    testReport(Umount(0, 0));

    // Changed after the backup, then restored from it.
    testReport(Mount("GUEST_SAVE", MODE_READ_WRITE, 0, 1));
    // The same length as "level 7", so the byte count is 7 before and after the restore and only
    // the packed text tells them apart.
    testReport(WriteFile("progress.bin", "level 9"));
    // Unmounted without a backup on purpose: a new one would hold "level 9" and leave nothing to
    // restore.
    testReport(Umount(0, 0));
    SaveRequest restore;
    InitRequest(&restore, "GUEST_SAVE");
    testReport(sceSaveDataRestoreBackupData(&restore));
    testReport(Mount("GUEST_SAVE", MODE_READ_WRITE, 0, 1));
    testReport(ReadFile("progress.bin", buffer, sizeof(buffer)));
    testReport(Packed(buffer));
    testReport(Umount(0, 0));

    SaveRequest del;
    InitRequest(&del, "GUEST_SAVE");
    // The save must be unmounted by now; run_refusals shows a mounted one answering busy.
    testReport(sceSaveDataDelete(&del));
    testReport(sceSaveDataUnregisterEventCallback(0));
    testReport(sceSaveDataTerminate());
    return 0;
}

// Mounting in every mode, for the firmware version the host gave the game. Reports the status
// and mount status of each attempt.
void* run_mount_modes(void* unused) {
    (void)unused;
    testReport(sceSaveDataInitialize3(0));
    // Read in step with dirs below, by the same index. The order matters: "M_NEW" must be created
    // by the first entry before the second can find it existing and the last two can open it, and
    // "M_CO" likewise comes in a pair.
    static const unsigned modes[] = {
        MODE_CREATE,                       // a new save
        MODE_CREATE,                       // the same again: exists
        MODE_READ_WRITE,                   // a missing save
        MODE_CREATE_OR_OPEN,               // a missing save
        MODE_CREATE_OR_OPEN,               // the same again: opened
        MODE_CREATE | MODE_CREATE_OR_OPEN, // both creates
        MODE_READ_ONLY,                    // an existing save
        MODE_READ_WRITE | MODE_NO_DAMAGE_CHECK,
    };
    static const char* const dirs[] = {"M_NEW", "M_NEW", "M_MISSING", "M_CO", "M_CO",
                                       "M_BOTH", "M_NEW", "M_NEW"};
    for (int i = 0; i < 8; ++i) {
        const int status = Mount(dirs[i], modes[i], 96, 1);
        testReport(status);
        // Stays 7, the value Mount puts there, when the library did not write the field.
        testReport(g_result.mount_status);
        // A mounted save is reported in three numbers, a refused one in two, so the length of the
        // sequence depends on the outcomes. Unmounting right away frees slot 0 for the next
        // attempt.
        if (status == 0) {
            testReport(Umount(0, 0));
        }
    }
    testReport(sceSaveDataTerminate());
    return 0;
}

// Every call before the library is initialised.
void* run_not_initialized(void* unused) {
    (void)unused;
    static Param param;
    testReport(Mount("X", MODE_CREATE, 96, 1));
    testReport(Umount(0, 0));
    // Nothing was mounted, so g_point holds only what the refused Mount above left in it.
    testReport(sceSaveDataGetParam(&g_point, PARAM_ALL, &param, sizeof(param), 0));
    SaveRequest request;
    InitRequest(&request, "X");
    testReport(sceSaveDataBackup(&request));
    testReport(sceSaveDataDelete(&request));
    float progress;
    testReport(sceSaveDataGetProgress(&progress));
    testReport(sceSaveDataRegisterEventCallback(&OnEvent, 0));
    testReport(sceSaveDataTerminate());
    return 0;
}

// One refusal of each kind the library has; the host prepared "BROKEN" (damaged, no backup),
// "BLOCK" (the host holds its backup in the worker), "BADBACKUP" (a backup with a broken
// "param.sfo") and a full disk for "NOSPACE".
void* run_refusals(void* unused) {
    (void)unused;
    static Param param;
    static unsigned char icon_bytes[8];
    testReport(sceSaveDataInitialize3(0));
    MountResult result;
    testReport(sceSaveDataMount2(0, &result));                             // parameter
    testReport(Mount("R0", MODE_CREATE, 96, -1));                           // invalid user
    testReport(Mount("../R0", MODE_CREATE, 96, 1));                         // parameter
    // This mount stays up through the next two attempts, which need it to be refused as busy. Each
    // of those overwrites g_point, but the unmount goes by slot number and still finds it.
    testReport(Mount("R0", MODE_CREATE, 96, 1));                            // slot 0
    testReport(Mount("R0", MODE_READ_WRITE, 96, 2));                        // busy
    testReport(Mount("R0", MODE_CREATE, 96, 1));                            // busy: mounted
    testReport(Umount(0, 0));
    testReport(Mount("R0", MODE_CREATE, 96, 1));                            // exists
    testReport(Mount("R_MISSING", MODE_READ_WRITE, 96, 1));                 // not found
    testReport(Umount(9, 0));                                              // not found
    testReport(sceSaveDataGetParam(&g_point, PARAM_ALL, &param, sizeof(param), 0)); // not mounted
    testReport(Mount("BROKEN", MODE_READ_WRITE, 96, 1));                    // broken
    testReport(Mount("NOSPACE", MODE_CREATE, 32768, 1));                    // no space
    // Belongs to the "NOSPACE" attempt just above and must be read before the next Mount clears
    // it.
    testReport((long)g_result.required_blocks);
    SaveRequest block;
    InitRequest(&block, "BLOCK");
    // Has to come before the next two calls: it is this backup, held by the host, that makes them
    // answer busy.
    testReport(sceSaveDataBackup(&block));
    testReport(Mount("BLOCK", MODE_READ_WRITE, 96, 1));                     // backup busy
    testReport(sceSaveDataCheckBackupData(&block));                        // backup busy
    static Param bad_param;
    SaveRequest bad;
    InitRequest(&bad, "BADBACKUP");
    bad.param = &bad_param;
    testReport(sceSaveDataCheckBackupData(&bad));                          // internal

    // Stays mounted down to the matching Umount: the icon call needs a read-only mount, and the
    // delete, the backup and the terminate need a mounted save to be busy with.
    testReport(Mount("R0", MODE_READ_ONLY, 96, 1));
    Icon icon;
    Zero(&icon, sizeof(icon));
    icon.buf = icon_bytes;
    icon.buf_size = icon.data_size = sizeof(icon_bytes);
    testReport(sceSaveDataSaveIcon(&g_point, &icon));                       // read-only mount
    // Eight bytes is the right size for the s64 mtime, so the refusal is about the type and not
    // the length.
    testReport(sceSaveDataSetParam(&g_point, 5, &param, 8));                // parameter: MTIME
    // 100 bytes is far short of the 1328 of a Param.
    testReport(sceSaveDataGetParam(&g_point, PARAM_ALL, &param, 100, 0));   // parameter: short
    SaveRequest del;
    InitRequest(&del, "R0");
    testReport(sceSaveDataDelete(&del));                                   // busy
    testReport(sceSaveDataBackup(&del));                                   // busy
    testReport(sceSaveDataTerminate());                                    // busy: mounted
    testReport(Umount(0, 0));

    static char names[17][8];
    // Only the last status is kept. "F0" to "F15" fill the sixteen slots and "F16" is the one
    // refused, which holds only if nothing is mounted beforehand; hence the unmount of "R0" above.
    int full = 0;
    for (int i = 0; i < 17; ++i) {
        snprintf(names[i], sizeof(names[i]), "F%d", i);
        full = Mount(names[i], MODE_CREATE, 96, 1);
    }
    testReport(full);                                                      // mount full
    // Frees all sixteen slots without reporting, so a failure here would not show in the sequence.
    for (int i = 0; i < 16; ++i) {
        Umount(i, 0);
    }
    TransferringMount other;
    // The zeroed title_id is the point of the call: a directory is named but no title.
    Zero(&other, sizeof(other));
    other.dir_name = "R0";
    testReport(sceSaveDataTransferringMount(&other, &result));             // parameter: no title
    SaveRequest none;
    InitRequest(&none, "NONE");
    testReport(sceSaveDataRestoreBackupData(&none));                       // not found
    Event event;
    testReport(sceSaveDataGetEventResult(0, &event));                      // not found
    testReport(sceSaveDataRegisterEventCallback(0, 0));                    // parameter
    return 0;
}

// The calls the system does not implement answer 0 and touch nothing.
void* run_stubs(void* unused) {
    (void)unused;
    testReport(sceSaveDataInitialize3(0));
    testReport(Mount("STUB", MODE_CREATE, 96, 1));
    // The values 77 and 78 can't be mistaken for an answer: with one save mounted, a working call
    // would write 1. Seeing them again shows that the calls wrote nothing.
    int mounted = 77;
    testReport(sceSaveDataIsMounted(1, 0, "STUB", &mounted));
    testReport(mounted);
    int count = 78;
    testReport(sceSaveDataGetMountedSaveDataCount(1, 0, &count));
    testReport(count);
    testReport(Umount(0, 0));
    testReport(sceSaveDataTerminate());
    return 0;
}

// The save memory: set up, written and read by offset in both forms, titled and synced; the
// host reads "memory.dat" and "param.sfo" afterwards.
void* run_save_memory(void* unused) {
    (void)unused;
    static char buffer[16];
    static char whole[64];
    static Param param;
    testReport(sceSaveDataInitialize3(0));
    MemorySync sync;
    sync.user_id = 1;
    sync.slot_id = 0;
    testReport(sceSaveDataSyncSaveDataMemory(&sync)); // not set up yet
    MemorySetup2 setup;
    Zero(&setup, sizeof(setup));
    setup.user_id = 1;
    setup.memory_size = 64;
    MemorySetupResult result;
    // Tells an untouched field from a written 0, which is what a first setup would give.
    result.existed_memory_size = 99;
    testReport(sceSaveDataSetupSaveDataMemory2(&setup, &result));
    testReport((long)result.existed_memory_size);
    // Five bytes at offset 10, so 10 to 14 of the 64; no terminator is written.
    testReport(sceSaveDataSetSaveDataMemory(1, "hello", 5, 10));
    MemoryData data;
    Zero(&data, sizeof(data));
    data.buf = buffer;
    // Reads 8 of the buffer's 16 bytes; the rest of the static buffer stays zero and ends the
    // text. "hello" followed by zeros packs to 0x6F6C6C6568.
    data.buf_size = 8;
    data.offset = 10;
    MemoryGet2 get;
    Zero(&get, sizeof(get));
    get.data = &data;
    testReport(sceSaveDataGetSaveDataMemory2(&get));
    testReport(Packed(buffer));
    // The request points at this record, so changing the offset here is enough to change the next
    // call.
    data.offset = -1;
    testReport(sceSaveDataGetSaveDataMemory2(&get)); // a negative offset
    testReport(sceSaveDataSetSaveDataMemory(1, "x", 1, -5));
    snprintf(param.title, sizeof(param.title), "%s", "Memory title");
    MemorySet2 set;
    Zero(&set, sizeof(set));
    // With data null and data_num 0, only the title is set; the memory's bytes are left alone.
    set.param = &param;
    testReport(sceSaveDataSetSaveDataMemory2(&set));
    testReport(sceSaveDataSyncSaveDataMemory(&sync));
    testReport(sceSaveDataGetSaveDataMemory(1, whole, sizeof(whole), 0));
    // "hello" should still be at offset 10 after the title was set and synced. Packed stops after
    // eight characters, so the full 64-byte buffer needs no terminator.
    testReport(Packed(whole + 10));
    testReport(sceSaveDataTerminate());
    return 0;
}
