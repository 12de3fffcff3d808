// Guest code asking for system modules by id through the module exports, as a game does.
extern int testReport(long value);
extern void testFinish(int code);
extern int sceSysmoduleLoadModule(unsigned id);
extern int sceSysmoduleLoadModuleInternal(unsigned id);
extern int sceSysmoduleLoadModuleInternalWithArg(unsigned id, int argc, const void* argv,
                                                 const void* option, int* result);
extern int sceSysmoduleIsLoaded(unsigned id);
extern int sceSysmoduleIsLoadedInternal(unsigned id);
extern int sceSysmoduleGetModuleHandleInternal(unsigned id, int* handle);
extern int sceSysmoduleUnloadModule(unsigned id);
extern int sceSysmoduleGetModuleInfoForUnwind(unsigned long address, int flags, void* info);
extern int sceAvPlayerAddSource(void* player, const char* path);

// The caller must put the whole struct's byte count in `size` before passing it on: 8 + 256 + 40 =
// 304 with 8-byte longs.
struct UnwindInfo {
    unsigned long size;
    char name[256];
    unsigned long rest[5];
};

// Makes two reports per id, the status and then the handle. The handle starts at -7, so a lookup
// that writes nothing shows up as -7.
static void ReportHandle(unsigned id) {
    int handle = -7;
    testReport(sceSysmoduleGetModuleHandleInternal(id, &handle));
    testReport(handle);
}

// Matching 2 and everything it needs, then the same again.
void run_dependency_order(void) {
    // The requested id 0x1C comes last, after the other six; the seven ids give fourteen reports.
    static const unsigned ids[] = {0x8000001C, 0x80000009, 0x8000000B, 0x8000000A,
                                   0x8000000C, 0x8000000D, 0x1C};
    testReport(sceSysmoduleLoadModule(0x1C));
    for (unsigned i = 0; i < sizeof(ids) / sizeof(ids[0]); ++i) {
        ReportHandle(ids[i]);
    }
    testReport(sceSysmoduleLoadModule(0x1C));
    // Starts at -5 so that the report tells whether the call wrote a start result for this
    // repeated load.
    int result = -5;
    testReport(sceSysmoduleLoadModuleInternalWithArg(0x1C, 0, 0, 0, &result));
    testReport(result);
    ReportHandle(0x1C);
}

// Sixteen answers go out in call order, so adding, removing or moving a call shifts all the
// reports after it.
void run_refusals(void) {
    int option = 0;
    testReport(sceSysmoduleLoadModule(0));
    testReport(sceSysmoduleLoadModule(0x10000));
    testReport(sceSysmoduleLoadModuleInternal(0x80000025));
    testReport(sceSysmoduleLoadModule(0x80));
    testReport(sceSysmoduleLoadModule(0x1234));
    // Passes a non-null `option`, where the other calls in these functions pass 0.
    testReport(sceSysmoduleLoadModuleInternalWithArg(0x8000001C, 0, 0, &option, 0));
    testReport(sceSysmoduleIsLoaded(0));
    testReport(sceSysmoduleIsLoaded(0x10000));
    testReport(sceSysmoduleIsLoadedInternal(0x80000000));
    testReport(sceSysmoduleUnloadModule(0xB));
    // 0x6 is queried after its unload, while 0xD7 below is queried between load and unload.
    testReport(sceSysmoduleLoadModule(0x6));
    testReport(sceSysmoduleUnloadModule(0x6));
    testReport(sceSysmoduleIsLoaded(0x6));
    testReport(sceSysmoduleLoadModule(0xD7));
    testReport(sceSysmoduleIsLoaded(0xD7));
    testReport(sceSysmoduleUnloadModule(0xD7));
}

// The game's own face library: started with arguments, then the tracker that needs it.
void run_game_library(void) {
    long args[2] = {3, 4};
    int result = -1;
    // The length is in bytes, 2 * 8 = 16, not a count of arguments. The start routine in
    // sysmodule_lib.c adds the two longs when it gets at least 16 bytes, here 3 + 4 = 7, and
    // returns 500 + 16 = 516.
    testReport(sceSysmoduleLoadModuleInternalWithArg(0x38, sizeof(args), args, 0, &result));
    testReport(result);
    testReport(sceSysmoduleIsLoaded(0x38));
    int handle = -1;
    testReport(sceSysmoduleGetModuleHandleInternal(0x38, &handle));
    // Reports whether the handle lies in 0 to 99 instead of its value, so the expected answer does
    // not depend on which number was assigned.
    testReport(handle >= 0 && handle < 100);
    testReport(sceSysmoduleLoadModule(0xD8));
    testReport(sceSysmoduleIsLoaded(0xD8));
}

// Loads 0xD8 without loading 0x38 first, unlike run_game_library, then queries both ids to show
// what state the attempt left behind.
void run_missing_game_library(void) {
    testReport(sceSysmoduleLoadModule(0xD8));
    testReport(sceSysmoduleIsLoaded(0x38));
    testReport(sceSysmoduleIsLoaded(0xD8));
}

// An import bound to a stub reaches the served player once its module is loaded.
void run_on_demand(void) {
    // The same call is made before and after the load, so the two reports can be compared with
    // nothing else changed between them.
    testReport(sceAvPlayerAddSource(0, "movie.mp4"));
    testReport(sceSysmoduleLoadModule(0xA5));
    testReport(sceAvPlayerAddSource(0, "movie.mp4"));
    testReport(sceSysmoduleLoadModule(0xA5));
}

void run_unwind(void) {
    // Naming just the first member zeroes the rest, so a nonzero name[0] afterwards proves that
    // the call wrote a name.
    struct UnwindInfo info = {sizeof(info)};
    testReport(sceSysmoduleGetModuleInfoForUnwind((unsigned long)&run_unwind, 0, &info));
    testReport(info.name[0] != 0);
    // Reuses the filled record with other flags; since just the status is reported, the old
    // contents do not matter.
    testReport(sceSysmoduleGetModuleInfoForUnwind((unsigned long)&run_unwind, 3, &info));
}

// The game's entry: it only says that it got there.
void entry_main(void) {
    testReport('E');
    testFinish(0);
}
