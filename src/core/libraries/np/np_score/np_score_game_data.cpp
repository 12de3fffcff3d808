// Game data attached to scores, read in pieces through the request's cache and uploaded in
// pieces gathered by the request; and the comment checks, which pass every comment through.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/logging/log.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_handler/np_score_requests.h"
#include "core/libraries/np/np_score/np_score.h"
#include "core/memory.h"

namespace Libraries::Np::NpScore {

namespace {

// Argument checks that need no request come first, then StartOperation claims the request, and
// from there each path finishes it through Complete, EndOperation or the cache helper. What must
// survive between calls with one request id lives in two places: the request holds the downloaded
// bytes and the read offset, while the state from GameDataOf holds the key of that blob and the
// upload gathered so far. Reads go through ReadGameData, which tries the cache before it calls the
// server through NpHandler. Uploads reach NpHandler once the announced total is gathered. Comment
// calls finish locally with no server call.
constexpr auto ErrorNullArgument = static_cast<std::int32_t>(0x8055070c);
// Counts characters without the NUL, so the longest accepted comment takes 256 bytes in memory.
constexpr std::size_t MaxComment = 255;

// The game's outputs of a read: its buffer, when it gave one, and the total's slot.
bool ReadOutputsWritable(std::uint64_t* total_size, std::uint64_t recv_size, void* data) {
    // Both outputs are optional: a null total slot, null data or a zero size passes. They are
    // tested before the request is started, so a refusal leaves the request as it was.
    if (total_size != nullptr && !GuestRecordWritable(total_size)) {
        LOG_ERROR(Lib_NpScore, "GetGameData: totalSize is not writable");
        return false;
    }
    if (data != nullptr && recv_size != 0 && !Core::GuestCanWrite(data, recv_size)) {
        LOG_ERROR(Lib_NpScore, "GetGameData: data of {} bytes is not writable", recv_size);
        return false;
    }
    return true;
}

// Serves the next piece of the cached blob when this read continues it; else forgets the cache
// and names the blob the server is asked for.
bool ServeGameDataFromCache(ScoreRequestCtx& request, GameDataState& state, const std::string& key,
                            std::uint64_t* total_size, std::uint64_t recv_size, void* data,
                            bool async, std::int32_t& code) {
    // A zero offset means there is no read to continue. The key is compared as well, so that bytes
    // of one player's or board's blob are never handed out for another. The new key is stored
    // before the server is asked, which lets the next read recognise its own blob.
    if (request.game_data_offset == 0 || state.key != key) {
        request.game_data_offset = 0;
        request.game_data_cache.clear();
        state.key = key;
        return false;
    }
    const std::uint64_t total = request.game_data_cache.size();
    // The clamp keeps total - offset from wrapping below zero in the next line.
    const std::uint64_t offset = std::min<std::uint64_t>(request.game_data_offset, total);
    // With a cache of 250 bytes, offset 100 and recv_size 100, n is 100 and the offset moves to
    // 200. The next read gets the last 50 bytes. Null data copies nothing.
    const std::uint64_t n = data != nullptr ? std::min(total - offset, recv_size) : 0;
    if (n != 0) {
        std::memcpy(data, request.game_data_cache.data() + offset, n);
    }
    if (total_size != nullptr) {
        *total_size = total;
    }
    // A piece shorter than asked marks the end: the cache is dropped, and a further read with the
    // same key goes to the server again. When the blob ends exactly on a full piece, the offset
    // stays at total and the following read returns 0 bytes before the cache is dropped. A
    // recv_size of 0 is not short, so it leaves the position unchanged.
    if (n < recv_size) {
        request.game_data_offset = 0;
        request.game_data_cache.clear();
    } else {
        request.game_data_offset = offset + n;
    }
    LOG_INFO(Lib_NpScore, "GetGameData: served {} cached bytes from offset {} (total {})", n,
             offset, total);
    request.Complete(static_cast<std::int32_t>(n));
    // A synchronous caller gets the byte count as the return value; an asynchronous one gets 0
    // here and the count is left in the request.
    code = async ? 0 : static_cast<std::int32_t>(n);
    return true;
}

// A read by either key: from the cache when it continues the cached blob, else from the server.
template <typename Send>
std::int32_t ReadGameData(std::int32_t req_id, const std::string& key, std::uint64_t* total_size,
                          std::uint64_t recv_size, void* data, bool async, Send send) {
    // Both exports share this path and differ in the key and in `send`, which is called before
    // this function returns, so a lambda capturing its caller's locals by reference is valid for
    // that call.
    std::shared_ptr<ScoreRequestCtx> request;
    if (const std::int32_t code = StartOperation(req_id, true, request); code != 0) {
        return code;
    }
    const auto state = GameDataOf(req_id);
    std::int32_t code = 0;
    // A cache hit has already completed the request, so it returns without EndOperation.
    if (ServeGameDataFromCache(*request, *state, key, total_size, recv_size, data, async, code)) {
        return code;
    }
    // The handler takes its shared_ptr by rvalue, so it is given a fresh copy. Moving `request`
    // itself could leave it null for the EndOperation call below.
    code = send(request->user_id, GetServiceLabel(request), PcIdOf(*request),
                std::shared_ptr{request});
    return EndOperation(*request, code, async);
}

// The comment's length before its NUL, counting at most one byte past the longest accepted; the
// request is finished with the refusal when it is too long or unreadable.
std::int32_t CommentLength(ScoreRequestCtx& request, const char* comment, const char* caller,
                           std::size_t& length) {
    // The bound of 256 is enough to tell the cases apart: 255 is accepted, while 256 means no NUL
    // was found within the limit.
    const auto found = Core::GuestStringLength(comment, MaxComment + 1);
    if (!found) {
        LOG_ERROR(Lib_NpScore, "{}: comment is not readable", caller);
    } else if (*found > MaxComment) {
        LOG_ERROR(Lib_NpScore, "{}: comment too long (max {} chars + null)", caller, MaxComment);
    } else {
        length = *found;
        return 0;
    }
    request.Complete(ErrorInvalidArgument);
    return ErrorInvalidArgument;
}

// The comment checks end like an operation the server answered with 0.
std::int32_t PassThrough(ScoreRequestCtx& request, bool async) {
    request.Complete(0);
    return async ? 0 : request.Wait();
}

// The checks both comment calls make, then their request started and the comment's length
// read; `call` names the export in the log lines, `output_missing` is a sanitizing call's
// missing output buffer.
std::int32_t StartCommentCall(const char* call, std::int32_t req_id, const char* comment,
                              bool output_missing, void* option,
                              std::shared_ptr<ScoreRequestCtx>& request, std::size_t& length) {
    // These checks precede StartOperation, so their refusals do not touch the request. A failure
    // in CommentLength comes after it and completes the request with the error.
    if (!NoOption(call, option)) {
        return ErrorInvalidArgument;
    }
    if (comment == nullptr) {
        LOG_ERROR(Lib_NpScore, "{}: comment must be non-null", call);
        return ErrorNullArgument;
    }
    if (output_missing) {
        LOG_ERROR(Lib_NpScore, "{}: sanitizedComment must be non-null", call);
        return ErrorNullArgument;
    }
    if (const std::int32_t code = StartOperation(req_id, true, request); code != 0) {
        return code;
    }
    return CommentLength(*request, comment, call, length);
}

} // namespace

// Looks the blob up by the online id in np_id. A null np_id is reported ahead of a bad option, and
// the record is checked as readable before its handle is read.
std::int32_t GetGameDataImpl(std::int32_t req_id, std::uint32_t board_id, const OrbisNpId* np_id,
                             std::uint64_t* total_size, std::uint64_t recv_size, void* data,
                             void* option, bool async) {
    if (np_id == nullptr) {
        LOG_ERROR(Lib_NpScore, "GetGameData: npId must be non-null");
        return ErrorNullArgument;
    }
    if (!NoOption("GetGameData", option)) {
        return ErrorInvalidArgument;
    }
    if (!GuestRecordReadable(np_id)) {
        LOG_ERROR(Lib_NpScore, "GetGameData: npId is not readable");
        return ErrorInvalidArgument;
    }
    if (!ReadOutputsWritable(total_size, recv_size, data)) {
        return ErrorInvalidArgument;
    }
    const std::string online_id = GuestFieldText(np_id->handle.data);
    // Unlike the checks above, an empty online id is refused after the request has started: an
    // error from StartOperation takes precedence, and the request itself ends with the refusal.
    if (online_id.empty()) {
        std::shared_ptr<ScoreRequestCtx> request;
        if (const std::int32_t code = StartOperation(req_id, true, request); code != 0) {
            return code;
        }
        LOG_ERROR(Lib_NpScore, "GetGameData: npId.handle.data is empty");
        request->Complete(ErrorInvalidArgument);
        return ErrorInvalidArgument;
    }
    // Board 3 and online id "abc" give "3:npid:abc". The middle part keeps an online id made of
    // digits from matching an account id's key.
    const std::string key = std::to_string(board_id) + ":npid:" + online_id;
    return ReadGameData(req_id, key, total_size, recv_size, data, async,
                        [&](std::int32_t user, std::uint32_t label, std::int32_t pc_id,
                            std::shared_ptr<ScoreRequestCtx>&& ctx) {
                            return NpHandler::Instance().GetGameData(
                                user, label, board_id, online_id, pc_id, data, recv_size,
                                total_size, std::move(ctx));
                        });
}

// Same read as by online id, but keyed by account: board 3 and account 42 give "3:acc:42". An
// account id of 0 is refused before the request is started.
std::int32_t GetGameDataByAccountIdImpl(std::int32_t req_id, std::uint32_t board_id,
                                        std::uint64_t account_id, std::uint64_t* total_size,
                                        std::uint64_t recv_size, void* data, void* option,
                                        bool async) {
    if (!NoOption("GetGameDataByAccountId", option)) {
        return ErrorInvalidArgument;
    }
    if (account_id == 0) {
        LOG_ERROR(Lib_NpScore, "GetGameDataByAccountId: accountId must be non-zero");
        return ErrorInvalidArgument;
    }
    if (!ReadOutputsWritable(total_size, recv_size, data)) {
        return ErrorInvalidArgument;
    }
    const std::string key = std::to_string(board_id) + ":acc:" + std::to_string(account_id);
    return ReadGameData(req_id, key, total_size, recv_size, data, async,
                        [&](std::int32_t user, std::uint32_t label, std::int32_t pc_id,
                            std::shared_ptr<ScoreRequestCtx>&& ctx) {
                            return NpHandler::Instance().GetGameDataByAccountId(
                                user, label, board_id, static_cast<std::int64_t>(account_id), pc_id,
                                data, recv_size, total_size, std::move(ctx));
                        });
}

// Each call appends one piece to the request's upload; the call that completes the total sends the
// blob, with the board and score given in that last call.
std::int32_t RecordGameDataImpl(std::int32_t req_id, std::uint32_t board_id, std::int64_t score,
                                std::uint64_t total_size, std::uint64_t send_size, const void* data,
                                void* option, bool async) {
    if (!NoOption("RecordGameData", option)) {
        return ErrorInvalidArgument;
    }
    if (total_size == 0) {
        LOG_ERROR(Lib_NpScore, "RecordGameData: totalSize must be > 0");
        return ErrorInvalidArgument;
    }
    if (data == nullptr) {
        LOG_ERROR(Lib_NpScore, "RecordGameData: data must be non-null");
        return ErrorNullArgument;
    }
    if (send_size == 0) {
        LOG_ERROR(Lib_NpScore, "RecordGameData: sendSize must be > 0");
        return ErrorInvalidArgument;
    }
    std::shared_ptr<ScoreRequestCtx> request;
    if (const std::int32_t code = StartOperation(req_id, true, request); code != 0) {
        return code;
    }
    const auto state = GameDataOf(req_id);
    // An empty buffer marks the first piece, and that call's total_size fixes the size of the
    // whole upload. On later pieces total_size is only checked for being non-zero.
    if (state->upload.empty()) {
        // One packet carries the whole blob; a total it cannot hold would wrap its size field.
        if (total_size > MaxScoreGameDataSize()) {
            LOG_ERROR(Lib_NpScore, "RecordGameData: totalSize {} exceeds max {}", total_size,
                      MaxScoreGameDataSize());
            request->Complete(ErrorInvalidArgument);
            return ErrorInvalidArgument;
        }
        state->upload_total = total_size;
    }
    // Bytes past the announced total are ignored: with a total of 10 and three pieces of 4, the
    // takes are 4, 4 and 2. This also keeps the buffer from outgrowing upload_total, so the
    // subtraction cannot wrap.
    const std::uint64_t take = std::min<std::uint64_t>(
        send_size, state->upload_total - static_cast<std::uint64_t>(state->upload.size()));
    // Only the bytes that will be taken need to be readable. A refusal here leaves pieces gathered
    // earlier in place.
    if (!Core::GuestCanRead(data, take)) {
        LOG_ERROR(Lib_NpScore, "RecordGameData: data of {} bytes is not readable", take);
        request->Complete(ErrorInvalidArgument);
        return ErrorInvalidArgument;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    state->upload.insert(state->upload.end(), bytes, bytes + take);
    if (state->upload.size() < state->upload_total) {
        LOG_INFO(Lib_NpScore, "RecordGameData: buffered {}/{} bytes", state->upload.size(),
                 state->upload_total);
        // An unfinished upload ends this call with 0 in both modes, without contacting the server.
        request->Complete(0);
        return 0;
    }
    const std::vector<std::uint8_t> blob = std::move(state->upload);
    // A moved-from vector has no guaranteed content, and the next call relies on emptiness to
    // detect a first piece. Resetting before the send means a failed send also starts over from
    // the first piece.
    state->upload.clear();
    state->upload_total = 0;
    const std::int32_t code = NpHandler::Instance().RecordGameData(
        request->user_id, GetServiceLabel(request), board_id, PcIdOf(*request), score, blob.data(),
        blob.size(), std::shared_ptr{request});
    return EndOperation(*request, code, async);
}

// Measures the comment for its limit and readability, then reports success without changing it;
// there is no output buffer, hence the false for output_missing.
std::int32_t CensorCommentImpl(std::int32_t req_id, const char* comment, void* option, bool async) {
    std::shared_ptr<ScoreRequestCtx> request;
    std::size_t length = 0;
    if (const std::int32_t code =
            StartCommentCall("CensorComment", req_id, comment, false, option, request, length);
        code != 0) {
        return code;
    }
    LOG_INFO(Lib_NpScore, "CensorComment: reqId={} len={} (passthrough)", req_id, length);
    return PassThrough(*request, async);
}

// Copies the comment unchanged into the game's buffer, after the same checks as the censoring call
// plus those on the output.
std::int32_t SanitizeCommentImpl(std::int32_t req_id, const char* comment, char* sanitized_comment,
                                 void* option, bool async) {
    std::shared_ptr<ScoreRequestCtx> request;
    std::size_t length = 0;
    if (const std::int32_t code =
            StartCommentCall("SanitizeComment", req_id, comment, sanitized_comment == nullptr,
                             option, request, length);
        code != 0) {
        return code;
    }
    // The size to test is known only after the comment was measured, so this check runs with the
    // request started and must complete it on refusal. The extra byte is for the NUL: an empty
    // comment still needs 1 byte, the longest 256.
    if (!Core::GuestCanWrite(sanitized_comment, length + 1)) {
        LOG_ERROR(Lib_NpScore, "SanitizeComment: sanitizedComment is not writable");
        request->Complete(ErrorInvalidArgument);
        return ErrorInvalidArgument;
    }
    std::memcpy(sanitized_comment, comment, length);
    sanitized_comment[length] = '\0';
    LOG_INFO(Lib_NpScore, "SanitizeComment: reqId={} len={} (passthrough)", req_id, length);
    return PassThrough(*request, async);
}

} // namespace Libraries::Np::NpScore
