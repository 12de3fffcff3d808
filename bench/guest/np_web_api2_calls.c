// A game's web API 2 requests for the benchmark: each round trip creates a request, sends it,
// takes the status and reads the whole body, then deletes the request.
typedef struct {
    int http_status;
    int pad[3];
} ResponseInfo;

extern int sceHttp2Init(int mem, int ssl, unsigned long pool);
extern int sceNpWebApi2Initialize(int http, unsigned long pool);
extern int sceNpWebApi2CreateUserContext(int lib, int user);
extern int sceNpWebApi2CreateRequest(int user_ctx, const char* group, const char* path,
                                     const char* method, const void* param, long* request);
extern int sceNpWebApi2SendRequest(long request, const void* data, unsigned long size,
                                   ResponseInfo* info);
extern int sceNpWebApi2ReadData(long request, void* data, unsigned long size);
extern int sceNpWebApi2DeleteRequest(long request);

int bench_http_init(void) {
    return sceHttp2Init(0, 0, 65536);
}
int bench_user_context(int http, int user) {
    const int lib = sceNpWebApi2Initialize(http, 65536);
    return lib > 0 ? sceNpWebApi2CreateUserContext(lib, user) : lib;
}

static unsigned char body[16384];

// `count` round trips of `path`; the bytes read in all, or a negative status.
long bench_round_trips(int user_ctx, const char* path, int count) {
    long total = 0;
    for (int i = 0; i < count; ++i) {
        long request = 0;
        ResponseInfo info = {0, {0}};
        int status = sceNpWebApi2CreateRequest(user_ctx, "bench", path, "GET", 0, &request);
        if (status == 0) {
            status = sceNpWebApi2SendRequest(request, 0, 0, &info);
        }
        while (status == 0 && info.http_status == 200) {
            const int got = sceNpWebApi2ReadData(request, body, sizeof(body));
            if (got <= 0) {
                status = got;
                break;
            }
            total += got;
        }
        sceNpWebApi2DeleteRequest(request);
        if (status != 0) {
            return status;
        }
    }
    return total;
}
