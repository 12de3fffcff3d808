// Guest code finding its add-on, mounting it, reading a file of it through the kernel's file
// calls and unmounting it, as a game does.
extern int testReport(long value);
extern int sceAppContentInitialize(const void* init, void* boot);
extern int sceAppContentGetAddcontInfoList(unsigned service, void* list, unsigned count,
                                           unsigned* hits);
extern int sceAppContentAddcontMount(unsigned service, const void* label, void* mount_point);
extern int sceAppContentAddcontUnmount(const void* mount_point);
extern int sceAppContentAppParamGetInt(unsigned id, int* value);
extern int sceKernelOpen(const char* path, int flags, int mode);
extern long sceKernelRead(int fd, void* buffer, unsigned long size);
extern int sceKernelClose(int fd);

// The three padding bytes put status at offset 20, after the 17-byte label.
struct AddcontInfo {
    char label[17];
    char padding[3];
    unsigned status;
};

// Packs up to eight characters into one report, the first in the lowest byte: "abc" gives
// 0x636261. Longer text needs a further call at an offset of 8.
static void ReportText(const char* text) {
    long packed = 0;
    for (int i = 0; i < 8 && text[i] != 0; ++i) {
        packed |= (long)(unsigned char)text[i] << (8 * i);
    }
    testReport(packed);
}

// There is no early return, so the number and order of reports stay the same whichever call fails.
void run_addon(void) {
    // Starts at -1 so that a call which leaves it unwritten shows in the next report.
    int value = -1;
    testReport(sceAppContentAppParamGetInt(1, &value));
    testReport(value);
    testReport(sceAppContentInitialize(0, 0));
    struct AddcontInfo infos[2] = {0};
    unsigned hits = 0;
    testReport(sceAppContentGetAddcontInfoList(0, infos, 2, &hits));
    testReport(hits);
    ReportText(infos[0].label);
    testReport(infos[0].status);

    char label[20] = {0};
    for (int i = 0; i < 17; ++i) {
        label[i] = infos[0].label[i];
    }
    char mount_point[16] = {0};
    testReport(sceAppContentAddcontMount(0, label, mount_point));
    ReportText(mount_point);
    ReportText(mount_point + 8);

    // The zeroed array supplies the terminator after the two copies. A mount point of at most 15
    // characters plus the 9 of the file name fits well within 64.
    char path[64] = {0};
    int at = 0;
    for (; mount_point[at] != 0; ++at) {
        path[at] = mount_point[at];
    }
    const char* file = "/data.txt";
    for (int i = 0; file[i] != 0; ++i) {
        path[at++] = file[i];
    }
    const int fd = sceKernelOpen(path, 0, 0);
    testReport(fd >= 0);
    char bytes[16] = {0};
    // Reading one byte less than the array holds keeps the last zero as terminator for ReportText.
    testReport(sceKernelRead(fd, bytes, sizeof(bytes) - 1));
    ReportText(bytes);
    testReport(sceKernelClose(fd));

    testReport(sceAppContentAddcontUnmount(mount_point));
    // The same path has to fail once the add-on is unmounted, so 1 is the expected report.
    testReport(sceKernelOpen(path, 0, 0) < 0);
}
