// The word filter's request life from guest code, for the utility benchmark. Every library call
// is an import bound by NID.
extern int sceNpWordFilterCreateTitleCtxA(int user);
extern int sceNpWordFilterCreateAsyncRequest(int title, const void* param);
extern int sceNpWordFilterCensorComment(int id, const char* comment, void* option);
extern int sceNpWordFilterPollAsync(int id, int* result);
extern int sceNpWordFilterDeleteRequest(int id);

static const struct {
    unsigned long size;
    int affinity;
    int priority;
    unsigned char reserved[8];
} param = {24, 0, 0, {0}};

// The game's comment, in its own memory: 1,024 characters and the terminator.
static char comment[1025];

int bench_title(int user) {
    for (int i = 0; i < 1024; ++i) {
        comment[i] = 'c';
    }
    comment[1024] = 0;
    return sceNpWordFilterCreateTitleCtxA(user);
}

// One request: created, the comment censored, polled, deleted; 0 when every step answered so.
int bench_censor(int title) {
    const int req = sceNpWordFilterCreateAsyncRequest(title, &param);
    if (req < 0) {
        return req;
    }
    int result = -1;
    const int censored = sceNpWordFilterCensorComment(req, comment, 0);
    const int polled = sceNpWordFilterPollAsync(req, &result);
    const int deleted = sceNpWordFilterDeleteRequest(req);
    return censored | polled | result | deleted;
}
