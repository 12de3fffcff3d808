// A game request as the game's online code makes it: create, send, read the answer in 4 KiB
// and delete, each call an import bound by NID.
extern int sceHttpCreateRequestWithURL(int connection, int method, const char* url,
                                       unsigned long content_length);
extern int sceHttpSendRequest(int request, const void* data, unsigned long size);
extern int sceHttpReadData(int request, void* buffer, unsigned size);
extern int sceHttpDeleteRequest(int request);

static char buffer[4096] __attribute__((aligned(64)));

// The bytes read, or a negative status.
long qln_http_get(const char* url) {
    const int request = sceHttpCreateRequestWithURL(1, 0, url, 0);
    if (request < 0) {
        return request;
    }
    const int sent = sceHttpSendRequest(request, 0, 0);
    if (sent < 0) {
        sceHttpDeleteRequest(request);
        return sent;
    }
    long total = 0;
    for (int n; (n = sceHttpReadData(request, buffer, sizeof(buffer))) > 0;) {
        total += n;
    }
    sceHttpDeleteRequest(request);
    return total;
}
