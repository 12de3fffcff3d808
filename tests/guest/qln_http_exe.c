// Guest code making the game's community requests through the console HTTP library by NID:
// the first ids of the process, a GET whose answer is read in pieces, a body of 100 bytes sent
// as 60 + 40, a deleted request deleted again, an export that only answers 0 and a way of
// creating a request that is not served.
extern int testReport(long value);
extern int sceHttpInit(int net_id, int ssl_id, unsigned long pool_size);
extern int sceHttpCreateTemplate(int context, const char* user_agent, int version, int proxy);
extern int sceHttpCreateConnectionWithURL(int template_id, const char* url, int keep_alive);
extern int sceHttpCreateRequestWithURL(int connection, int method, const char* url,
                                       unsigned long content_length);
extern int sceHttpAddRequestHeader(int id, const char* name, const char* value, unsigned mode);
extern int sceHttpSendRequest(int request, const void* data, unsigned long size);
extern int sceHttpGetStatusCode(int request, int* status);
extern int sceHttpGetResponseContentLength(int request, int* result, unsigned long* length);
extern int sceHttpReadData(int request, void* buffer, unsigned size);
extern int sceHttpDeleteRequest(int request);
extern int sceHttpSetRequestContentLength(int request, unsigned long length);
extern int sceHttpCreateRequest(int connection, int method, const char* path,
                                unsigned long length);

static char body[100];
// Static and so zeroed: an answer shorter than 64 bytes is already terminated when answer_text
// hands it out.
static char answer[64];

void run_http(void) {
    const int context = sceHttpInit(1, 1, 0x10000);
    testReport(context);
    testReport(sceHttpCreateTemplate(context, "Quillon/1.11", 2, 0));
    const int connection =
        sceHttpCreateConnectionWithURL(0, "https://community.example/", 1);
    testReport(connection);

    // Unlike the connection's URL, this one spells out the port and carries a query and a
    // fragment.
    const int get = sceHttpCreateRequestWithURL(connection, 0,
                                                "https://community.example:443/board?r=2#t", 0);
    testReport(get);
    testReport(sceHttpAddRequestHeader(get, "X-Game", "1", 0));
    testReport(sceHttpSendRequest(get, 0, 0));
    int status = 0;
    testReport(sceHttpGetStatusCode(get, &status));
    testReport(status);
    int known = -1;
    unsigned long length = 0;
    testReport(sceHttpGetResponseContentLength(get, &known, &length));
    testReport((long)length);
    long total = 0;
    // Asks for at most 5 bytes a time and reports each piece, so the number of reports depends on
    // the answer: 12 bytes in full pieces would report 5, 5 and 2. Zero or a negative result ends
    // the loop without a report.
    for (int n; (n = sceHttpReadData(get, answer + total, 5)) > 0;) {
        testReport(n);
        total += n;
    }
    testReport(sceHttpDeleteRequest(get));
    testReport(sceHttpDeleteRequest(get));

    // This URL has no scheme. The length of 100 is what the two sends below add up to.
    const int post = sceHttpCreateRequestWithURL(connection, 1, "community.example/upload", 100);
    testReport(post);
    for (int i = 0; i < 100; ++i) {
        // The alphabet repeats every 26 bytes, so the second part, from byte 60, starts with 'i'
        // (60 % 26 = 8) and not 'a'. Parts that are swapped or sent twice therefore show in the
        // received body.
        body[i] = (char)('a' + i % 26);
    }
    // Asks for 5 after the request was created with 100; the sends still pass all 100 bytes.
    testReport(sceHttpSetRequestContentLength(post, 5));
    testReport(sceHttpSendRequest(post, body, 60));
    // With 40 bytes still to come, only the call's result is reported. The status itself is
    // reported after the second part.
    testReport(sceHttpGetStatusCode(post, &status));
    testReport(sceHttpSendRequest(post, body + 60, 40));
    testReport(sceHttpGetStatusCode(post, &status));
    testReport(status);
    testReport(sceHttpDeleteRequest(post));
    // Just the result is reported; no id is kept, so nothing is deleted afterwards.
    testReport(sceHttpCreateRequest(connection, 0, "/x", 0));
}

// The buffer outlives run_http, so the host can read the text after the run; before it, the text
// is empty.
const char* answer_text(void) {
    return answer;
}
