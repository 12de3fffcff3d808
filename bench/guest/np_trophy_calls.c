// The trophy library's unlock from guest code, for the trophy benchmark. Every library call is an
// import bound by NID.
extern int sceNpTrophyCreateContext(int* context, int user, unsigned service_label,
                                    unsigned long options);
extern int sceNpTrophyCreateHandle(int* handle);
extern int sceNpTrophyRegisterContext(int context, int handle, unsigned long options);
extern int sceNpTrophyUnlockTrophy(int context, int handle, int trophy, int* platinum);

// The registered context in the low half, its handle in the high half; negative on failure.
long bench_register(int user, unsigned service_label) {
    int context = 0;
    int handle = 0;
    if (sceNpTrophyCreateContext(&context, user, service_label, 0) != 0 ||
        sceNpTrophyCreateHandle(&handle) != 0 ||
        sceNpTrophyRegisterContext(context, handle, 0) != 0) {
        return -1;
    }
    return (long)context | (long)handle << 32;
}

int bench_unlock(int context, int handle, int trophy) {
    int platinum = 0;
    return sceNpTrophyUnlockTrophy(context, handle, trophy, &platinum);
}
