// Guest code showing an error through the error dialog's exports, as a game does.
extern int testReport(long value);
extern void testFinish(int code);
extern int sceErrorDialogInitialize(void);
extern int sceErrorDialogOpen(const void* param);
extern int sceErrorDialogClose(void);
extern int sceErrorDialogGetStatus(void);
extern int sceErrorDialogUpdateStatus(void);
extern int sceErrorDialogTerminate(void);

struct ErrorDialogParam {
    int size;
    unsigned error_code;
    unsigned char reserved[8];
};

// Initialises and shows the code; the player answers on the overlay.
void show_error(unsigned code) {
    struct ErrorDialogParam param = {sizeof(param), code, {0}};
    testReport(sceErrorDialogInitialize());
    testReport(sceErrorDialogInitialize());
    testReport(sceErrorDialogOpen(0));
    testReport(sceErrorDialogOpen(&param));
    testReport(sceErrorDialogOpen(&param));
    testReport(sceErrorDialogGetStatus());
}

void report_status(void) {
    testReport(sceErrorDialogUpdateStatus());
}

void close_and_terminate(void) {
    testReport(sceErrorDialogClose());
    testReport(sceErrorDialogTerminate());
    testReport(sceErrorDialogTerminate());
    testReport(sceErrorDialogGetStatus());
}
