// A game's use of the score library: every call here is an import bound by NID. Statuses go to
// the host through testReport in the order the comments give; the game's arrays are read back
// through the accessors at the end.
#include "guest_np_ids.h"

typedef struct {
    char text[64];
} Comment;

typedef struct {
    unsigned long size;
    unsigned char data[189];
    unsigned char pad[3];
} GameInfo;

extern int testReport(long value);

extern int sceNpScoreCreateNpTitleCtxA(unsigned service_label, int user);
extern int sceNpScoreDeleteNpTitleCtx(int id);
extern int sceNpScoreCreateRequest(int title_ctx);
extern int sceNpScoreDeleteRequest(int id);
extern int sceNpScoreAbortRequest(int id);
extern int sceNpScorePollAsync(int id, int* result);
extern int sceNpScoreWaitAsync(int id, int* result);
extern int sceNpScoreRecordScore(int id, unsigned board, long score, const Comment* comment,
                                 const GameInfo* info, unsigned* tmp_rank,
                                 const unsigned long* compare_date, void* option);
extern int sceNpScoreRecordScoreAsync(int id, unsigned board, long score, const Comment* comment,
                                      const GameInfo* info, unsigned* tmp_rank,
                                      const unsigned long* compare_date, void* option);
extern int sceNpScoreGetRankingByRangeA(int id, unsigned board, unsigned start_rank, void* ranks,
                                        unsigned long ranks_size, Comment* comments,
                                        unsigned long comments_size, GameInfo* infos,
                                        unsigned long infos_size, unsigned long count,
                                        unsigned long* last_sort_date, unsigned* total_record,
                                        void* option);
extern int sceNpScoreGetBoardInfo(int id, unsigned board, void* board_info, void* option);
extern int sceNpScoreRecordGameData(int id, unsigned board, long score, unsigned long total_size,
                                    unsigned long send_size, const void* data, void* option);
extern int sceNpScoreGetGameData(int id, unsigned board, const NpId* np_id,
                                 unsigned long* total_size, unsigned long recv_size, void* data,
                                 void* option);
extern int sceNpScoreGetRankingByRangeForCrossSave(
    int id, unsigned board, unsigned start_rank, void* ranks, unsigned long ranks_size,
    Comment* comments, unsigned long comments_size, GameInfo* infos, unsigned long infos_size,
    unsigned long count, unsigned long* last_sort_date, unsigned* total_record, void* option);
extern int sceNpScoreSetTimeout(int id, int resolve_retry, int resolve_timeout, int conn_timeout,
                                int send_timeout, int recv_timeout);

// A title context of `user` and a request on it: the title context's id, then the request's.
void Open(int user) {
    const int title = sceNpScoreCreateNpTitleCtxA(0, user);
    testReport(title);
    testReport(title > 0 ? sceNpScoreCreateRequest(title) : title);
}

// A score with a comment and five bytes of game info: the status, then the temporary rank.
void Record(int req, unsigned board, long score) {
    static const Comment comment = {"from the guest"};
    static const GameInfo info = {5, "info!", {0}};
    unsigned rank = 0;
    testReport(sceNpScoreRecordScore(req, board, score, &comment, &info, &rank, 0, 0));
    testReport(rank);
}

enum { RankSlots = 4, RankSize = 144 };
unsigned char ranks[RankSlots * RankSize];
Comment comments[RankSlots];
GameInfo infos[RankSlots];
unsigned long last_sort_date;
unsigned total_record;

// The A form from rank 1 with comments and game info: the status, then the total record.
void Range(int req, unsigned board) {
    testReport(sceNpScoreGetRankingByRangeA(req, board, 1, ranks, sizeof(ranks), comments,
                                            sizeof(comments), infos, sizeof(infos), RankSlots,
                                            &last_sort_date, &total_record, 0));
    testReport(total_record);
}

unsigned char board_info[24];

void BoardInfo(int req, unsigned board) {
    testReport(sceNpScoreGetBoardInfo(req, board, board_info, 0));
}

unsigned char upload[300];

// 300 bytes in three pieces of 100: each status.
void Upload(int req, unsigned board, long score) {
    for (int i = 0; i < 300; ++i) {
        upload[i] = (unsigned char)(i * 5 + 3);
    }
    for (int piece = 0; piece < 3; ++piece) {
        testReport(sceNpScoreRecordGameData(req, board, score, 300, 100, upload + piece * 100, 0));
    }
}

enum { ReadCapacity = 16384 };
unsigned char read_back[ReadCapacity];
unsigned long read_length;

// `player`'s game data read in 4096-byte buffers until a call gives less than a full one: each
// status, then the total size last given.
void Read(int req, unsigned board, const char* player) {
    static NpId id;
    for (int i = 0; i < 16; ++i) {
        id.handle.data[i] = 0;
    }
    for (int i = 0; i < 16 && player[i] != 0; ++i) {
        id.handle.data[i] = player[i];
    }
    unsigned char buffer[4096];
    unsigned long total = 0;
    read_length = 0;
    for (;;) {
        const int got = sceNpScoreGetGameData(req, board, &id, &total, sizeof(buffer), buffer, 0);
        testReport(got);
        if (got <= 0 || read_length + got > ReadCapacity) {
            break;
        }
        for (int i = 0; i < got; ++i) {
            read_back[read_length + i] = buffer[i];
        }
        read_length += got;
        if (got < (int)sizeof(buffer)) {
            break;
        }
    }
    testReport(total);
}

// A synchronous call left waiting, for another thread to end; its status lands here.
int blocked_status = 1;
unsigned blocked_rank = 77;

void BlockedRecord(int req, unsigned board) {
    blocked_status = sceNpScoreRecordScore(req, board, 9, 0, 0, &blocked_rank, 0, 0);
}

long Abort(int req) {
    return sceNpScoreAbortRequest(req);
}

// An Async score polled while the server has not answered: the start's status, then the poll's
// and the result it left (untouched at -5).
void AsyncStarted(int req, unsigned board) {
    static unsigned rank;
    testReport(sceNpScoreRecordScoreAsync(req, board, 11, 0, 0, &rank, 0, 0));
    int result = -5;
    testReport(sceNpScorePollAsync(req, &result));
    testReport(result);
}

// An Async score waited for and polled after: start, wait and its result, poll and its result,
// then the temporary rank.
void AsyncWaited(int req, unsigned board, long score) {
    static unsigned rank;
    rank = 0;
    testReport(sceNpScoreRecordScoreAsync(req, board, score, 0, 0, &rank, 0, 0));
    int result = -5;
    testReport(sceNpScoreWaitAsync(req, &result));
    testReport(result);
    result = -5;
    testReport(sceNpScorePollAsync(req, &result));
    testReport(result);
    testReport(rank);
}

// Accepted and unserved: a cross-save ranking on a fresh request, which a wait then finds
// complete, and a timeout setting; each status, the wait's result between.
void Stubs(int req) {
    testReport(sceNpScoreGetRankingByRangeForCrossSave(req, 1, 1, ranks, sizeof(ranks), 0, 0, 0, 0,
                                                       RankSlots, 0, 0, 0));
    int result = -5;
    testReport(sceNpScoreWaitAsync(req, &result));
    testReport(result);
    testReport(sceNpScoreSetTimeout(req, 1, 2, 3, 4, 5));
}

long DeleteRequest(int req) {
    return sceNpScoreDeleteRequest(req);
}
long DeleteTitle(int title) {
    return sceNpScoreDeleteNpTitleCtx(title);
}

const unsigned char* Ranks(void) {
    return ranks;
}
const Comment* Comments(void) {
    return comments;
}
const GameInfo* Infos(void) {
    return infos;
}
unsigned long LastSortDate(void) {
    return last_sort_date;
}
const unsigned char* BoardInfoOut(void) {
    return board_info;
}
const unsigned char* ReadBack(void) {
    return read_back;
}
unsigned long ReadLength(void) {
    return read_length;
}
long BlockedStatus(void) {
    return blocked_status;
}
unsigned long BlockedRank(void) {
    return blocked_rank;
}

void _start(void) {}
