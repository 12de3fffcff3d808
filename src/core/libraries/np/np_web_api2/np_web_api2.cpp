// The exports of the web API 2 library: argument checks and call lines, then the operation; and
// the library's registration with the loader.
#include <cstring>
#include <optional>
#include <string>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/network/http/http.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/np/np_stub_export.h"
#include "core/libraries/np/np_web_api2/np_web_api2.h"
#include "core/libraries/np/np_web_api2/np_web_api2_internal.h"
#include "core/memory.h"

namespace Libraries::Np::NpWebApi2 {

namespace {

// Logs and hands back the error code in one call, so a failed argument check is a single return
// statement. Several kinds of bad argument end here, and the log line does not tell which one it
// was.
std::int32_t InvalidParameters() {
    LOG_ERROR(Lib_NpWebApi2, "Invalid parameters");
    return Code::InvalidArgument;
}

// Makes the 64-bit key of a push context from the first eight bytes of its uuid, in the host's
// byte order; on a little-endian host the bytes 01 00 00 00 00 00 00 00 give 1. Later bytes play
// no part, so two ids that agree in the first eight have the same key. The caller checks `id`
// first, as it is read here without a check.
std::int64_t PushContextKey(const OrbisNpWebApi2PushEventPushContextId* id) {
    std::int64_t key = 0;
    // Copied and not read through a cast pointer, since the bytes of the uuid need not be aligned
    // for a 64-bit integer.
    std::memcpy(&key, id->uuid, sizeof(key));
    return key;
}

// Every filter parameter and each of its key lists lies in memory the game may read.
bool FilterParametersReadable(const OrbisNpWebApi2PushEventFilterParameter* params,
                              std::uint64_t count) {
    constexpr std::uint64_t size = sizeof(OrbisNpWebApi2PushEventFilterParameter);
    // The division comes first because `count` is the game's and the product could wrap: with a
    // record of 16 bytes, say, a count of 2^60 would multiply to 0 and ask about no memory at all.
    // The whole array must pass before the loop below may read any of its entries.
    if (count > UINT64_MAX / size || !Core::GuestCanRead(params, count * size)) {
        return false;
    }
    constexpr std::uint64_t key_size = sizeof(OrbisNpWebApi2PushEventExtdDataKey);
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto& param = params[i];
        // A parameter without keys is fine. A null list passes even with a count other than 0, so
        // code that walks the keys later has to test the pointer as well as the count.
        if (param.extdDataKey == nullptr || param.extdDataKeyNum == 0) {
            continue;
        }
        // The same guard against a wrapping product as for the array itself, here for the key
        // count the game wrote into the record.
        if (param.extdDataKeyNum > UINT64_MAX / key_size ||
            !Core::GuestCanRead(param.extdDataKey, param.extdDataKeyNum * key_size)) {
            return false;
        }
    }
    return true;
}

// The common body of the plain and the multipart create exports: it checks what the game passed,
// builds a content record of its own and calls createRequest. Nothing is created unless each check
// has passed.
std::int32_t CreateRequestExport(std::int32_t userCtxId, const char* apiGroup, const char* path,
                                 const char* method, const OrbisNpWebApi2ContentParameter* param,
                                 bool multipart, std::int64_t* requestId) {
    const auto group = GuestText(apiGroup);
    const auto where = GuestText(path);
    const auto how = GuestText(method);
    // `requestId` and `param` may be null, the three texts must be there. A null `requestId` does
    // not stop the request from being made; its id then shows up in the log alone.
    if (!group || !where || !how || !GuestRecordWritableOrNull(requestId) ||
        (param != nullptr && !GuestRecordReadable(param))) {
        return InvalidParameters();
    }
    // A record on this side stands in for the game's, so that its type pointer can refer to
    // checked text. `type` holds that text and is declared out here, not in the block that fills
    // it, because `content` points into it until createRequest has returned.
    OrbisNpWebApi2ContentParameter content{};
    std::string type;
    if (param != nullptr) {
        // A length without a type has an error code of its own. A length of 0 without a type is
        // accepted and goes on as a content record whose type is null.
        if (param->contentLength != 0 && param->contentType == nullptr) {
            LOG_ERROR(Lib_NpWebApi2, "Invalid content parameter");
            return Code::InvalidContentParameter;
        }
        content.contentLength = param->contentLength;
        if (param->contentType != nullptr) {
            const auto text = GuestText(param->contentType);
            if (!text) {
                return InvalidParameters();
            }
            type = *text;
            // The pointer stays valid because `type` is not changed after this.
            content.contentType = type.c_str();
        }
    }
    // The path is masked before it is logged; createRequest below gets it in full.
    LOG_INFO(Lib_NpWebApi2, "called, user_ctx_id = {:#x}, api_group = {}, path = {}, method = {}",
             userCtxId, *group, Http::MaskForLog(*where), *how);
    // The id is received in a local, so createRequest has somewhere to write it even when the game
    // passed null, and the game's variable is left alone when the call fails.
    std::int64_t id = 0;
    const std::int32_t result = createRequest(
        userCtxId, *group, *where, *how, param != nullptr ? &content : nullptr, multipart, &id);
    // Success is 0 here and the id comes back through the pointer, unlike the exports that return
    // a new id as a positive result.
    if (result == 0) {
        LOG_INFO(Lib_NpWebApi2, "created request_id = {:#x}", id);
        if (requestId != nullptr) {
            *requestId = id;
        }
    }
    return result;
}

// Logs the id of a new library context, which is a positive result. Zero and negative results pass
// through unchanged and unlogged, for the export to return to the game.
std::int32_t Initialized(std::int32_t result) {
    if (result > 0) {
        LOG_INFO(Lib_NpWebApi2, "created lib_ctx_id = {:#x}", result);
    }
    return result;
}

// Every user context makes its HTTP template in the HTTP context, which must be there.
std::int32_t MakeLibraryContext(std::int32_t libHttpCtxId, std::int32_t type,
                                std::uint64_t poolSize, const char* name) {
    // A text that is not empty is the reason for the refusal and goes into the log. The test runs
    // before createLibraryContext, so a refused HTTP context leaves no library context behind.
    if (const std::string refused = Http::RefusedBase(libHttpCtxId); !refused.empty()) {
        LOG_ERROR(Lib_NpWebApi2, "Invalid arguments: {}", refused);
        return Code::InvalidArgument;
    }
    return Initialized(createLibraryContext(libHttpCtxId, type, poolSize, name));
}

} // namespace

// The initialize exports differ in the context type they ask for and in whether a name comes
// along; MakeLibraryContext does the rest. The public and presence ones have no name to give and
// pass null.
std::int32_t sceNpWebApi2Initialize(std::int32_t libHttpCtxId, std::uint64_t poolSize) {
    LOG_DEBUG(Lib_NpWebApi2, "called, lib_http_ctx_id = {:#x}, pool_size = {:#x}", libHttpCtxId,
              poolSize);
    return MakeLibraryContext(libHttpCtxId, TypePublic, poolSize, nullptr);
}

std::int32_t sceNpWebApi2InitializeForPresence(std::int32_t libHttpCtxId, std::uint64_t poolSize) {
    LOG_DEBUG(Lib_NpWebApi2, "called, lib_http_ctx_id = {:#x}, pool_size = {:#x}", libHttpCtxId,
              poolSize);
    return MakeLibraryContext(libHttpCtxId, TypePresence, poolSize, nullptr);
}

// Takes its arguments in a record that states its own size. The size must match exactly, so a
// record of another layout is refused before its other fields are used.
std::int32_t sceNpWebApi2IntInitialize(const OrbisNpWebApi2IntInitializeArgs* args) {
    // The order matters: `structSize` is read only once the record is known to be readable.
    if (!GuestRecordReadable(args) || args->structSize != sizeof(OrbisNpWebApi2IntInitializeArgs)) {
        LOG_ERROR(Lib_NpWebApi2, "Invalid arguments");
        return Code::InvalidArgument;
    }
    const auto name = GuestText(args->name);
    // A null name is allowed and stays null down to createLibraryContext. A name that was given
    // but yields no text is an error, and is not treated as if it were absent.
    if (args->name != nullptr && !name) {
        LOG_ERROR(Lib_NpWebApi2, "Invalid arguments");
        return Code::InvalidArgument;
    }
    LOG_DEBUG(Lib_NpWebApi2, "called, lib_http_ctx_id = {:#x}, pool_size = {:#x}, name = {}",
              args->libHttpCtxId, args->poolSize, name.value_or("(null)"));
    // `name` lives until this call has returned, so the pointer into its text holds for the length
    // of the call and no longer.
    return MakeLibraryContext(args->libHttpCtxId, TypeInternal, args->poolSize,
                              name ? name->c_str() : nullptr);
}

// Works as sceNpWebApi2IntInitialize does, but for its own record type: each of the two accepts
// just the size of the record it declares.
std::int32_t sceNpWebApi2IntInitialize2(const OrbisNpWebApi2IntInitialize2Args* args) {
    if (!GuestRecordReadable(args) ||
        args->structSize != sizeof(OrbisNpWebApi2IntInitialize2Args)) {
        LOG_ERROR(Lib_NpWebApi2, "Invalid arguments");
        return Code::InvalidArgument;
    }
    const auto name = GuestText(args->name);
    if (args->name != nullptr && !name) {
        LOG_ERROR(Lib_NpWebApi2, "Invalid arguments");
        return Code::InvalidArgument;
    }
    LOG_DEBUG(Lib_NpWebApi2,
              "called, lib_http_ctx_id = {:#x}, pool_size = {:#x}, name = {}, "
              "push_config_group = {:#x}",
              args->libHttpCtxId, args->poolSize, name.value_or("(null)"), args->pushConfigGroup);
    return MakeLibraryContext(args->libHttpCtxId, TypeInternal, args->poolSize,
                              name ? name->c_str() : nullptr);
}

std::int32_t sceNpWebApi2Terminate(std::int32_t libCtxId) {
    LOG_INFO(Lib_NpWebApi2, "called, lib_ctx_id = {:#x}", libCtxId);
    return terminateLibraryContext(libCtxId);
}

std::int32_t sceNpWebApi2GetMemoryPoolStats(std::int32_t libCtxId,
                                            OrbisNpWebApi2MemoryPoolStats* stats) {
    // Null gets past this check and is handed on as it is; what is refused here is a pointer that
    // is given but cannot be written.
    if (!GuestRecordWritableOrNull(stats)) {
        return InvalidParameters();
    }
    LOG_INFO(Lib_NpWebApi2, "called, lib_ctx_id = {:#x}", libCtxId);
    return getMemoryPoolStats(libCtxId, stats);
}

std::int32_t sceNpWebApi2CreateUserContext(std::int32_t libCtxId, std::int32_t userId) {
    // The largest id let through is 0x7FFF; 0x8000 is already refused. Smaller values, negative
    // ones included, go on to createUserContext. This check comes before the user's, so a call
    // with both wrong reports the library context.
    if (libCtxId >= 0x8000) {
        LOG_ERROR(Lib_NpWebApi2, "Invalid library context id {:#x}", libCtxId);
        return Code::InvalidLibraryContextId;
    }
    // Of the user ids just -1 is turned away here; any other value is left to createUserContext.
    if (userId == -1) {
        LOG_ERROR(Lib_NpWebApi2, "Invalid user id");
        return Code::InvalidArgument;
    }
    LOG_DEBUG(Lib_NpWebApi2, "called, lib_ctx_id = {:#x}, user_id = {}", libCtxId, userId);
    const std::int32_t result = createUserContext(libCtxId, userId);
    // A positive result is the new context's id, anything else is passed back without this line.
    if (result > 0) {
        LOG_INFO(Lib_NpWebApi2, "created user_ctx_id = {:#x}", result);
    }
    return result;
}

std::int32_t sceNpWebApi2DeleteUserContext(std::int32_t userCtxId) {
    LOG_INFO(Lib_NpWebApi2, "called, user_ctx_id = {:#x}", userCtxId);
    return deleteUserContext(userCtxId);
}

void sceNpWebApi2CheckTimeout() {
    CheckTimeout();
}

std::int32_t sceNpWebApi2CreateRequest(std::int32_t userCtxId, const char* apiGroup,
                                       const char* path, const char* method,
                                       const OrbisNpWebApi2ContentParameter* param,
                                       std::int64_t* requestId) {
    // `false` marks a plain request, the kind sceNpWebApi2SendRequest sends with part index 0.
    return CreateRequestExport(userCtxId, apiGroup, path, method, param, false, requestId);
}

std::int32_t sceNpWebApi2CreateMultipartRequest(std::int32_t userCtxId, const char* apiGroup,
                                                const char* path, const char* method,
                                                std::int64_t* requestId) {
    // A multipart request takes no content parameter, so null goes in and the checks of length and
    // type are skipped.
    return CreateRequestExport(userCtxId, apiGroup, path, method, nullptr, true, requestId);
}

std::int32_t sceNpWebApi2AddHttpRequestHeader(std::int64_t requestId, const char* name,
                                              const char* value) {
    const auto field = GuestText(name);
    const auto text = GuestText(value);
    if (!field || !text) {
        return InvalidParameters();
    }
    // Http::HidesValueInLog decides by the field's name whether the value may be shown. Only the
    // log line changes: the header is added with its real value.
    LOG_INFO(Lib_NpWebApi2, "called, request_id = {:#x}, field_name = {}, field_value = {}",
             requestId, *field, Http::HidesValueInLog(*field) ? std::string{"(hidden)"} : *text);
    return addHttpRequestHeader(requestId, *field, *text);
}

std::int32_t sceNpWebApi2AddWebTraceTag(std::int64_t requestId, const char* value) {
    const auto text = GuestText(value);
    if (!text) {
        return InvalidParameters();
    }
    LOG_INFO(Lib_NpWebApi2, "called, request_id = {:#x}, value = {}", requestId, *text);
    // The tag is an ordinary request header under a fixed name, so it takes the same way as the
    // headers the game adds itself.
    return addHttpRequestHeader(requestId, "X-Psn-WebTrace-Tag", *text);
}

std::int32_t sceNpWebApi2SetRequestTimeout(std::int64_t requestId, std::uint32_t timeout) {
    LOG_INFO(Lib_NpWebApi2, "called, request_id = {:#x}, timeout = {}", requestId, timeout);
    return setRequestTimeout(requestId, timeout);
}

std::int32_t sceNpWebApi2SendRequest(std::int64_t requestId, const void* data, std::uint64_t size,
                                     OrbisNpWebApi2ResponseInformationOption* response) {
    // The body is not looked at here: a null `data` with a size of 0, as for a request without a
    // body, is not refused by this export.
    if (!GuestRecordWritableOrNull(response)) {
        return InvalidParameters();
    }
    LOG_INFO(Lib_NpWebApi2, "called, request_id = {:#x}, data_size = {:#x}", requestId, size);
    // Part index 0 stands for the whole body of a plain request; sceNpWebApi2SendMultipartRequest
    // lets through indices from 1 up, so the two cannot be confused in sendRequest.
    return sendRequest(requestId, 0, data, size, response);
}

std::int32_t sceNpWebApi2SendMultipartRequest(std::int64_t requestId, std::int32_t partIndex,
                                              const void* data, std::uint64_t size,
                                              OrbisNpWebApi2ResponseInformationOption* response) {
    // Stricter than the plain send: a part needs an index of at least 1 and a body that is neither
    // null nor empty.
    if (partIndex <= 0 || data == nullptr || size == 0 || !GuestRecordWritableOrNull(response)) {
        return InvalidParameters();
    }
    LOG_WARNING(Lib_NpWebApi2, "called, request_id = {:#x}, part_index = {}, data_size = {:#x}",
                requestId, partIndex, size);
    return sendRequest(requestId, partIndex, data, size, response);
}

std::int32_t sceNpWebApi2GetHttpResponseHeaderValue(std::int64_t requestId, const char* name,
                                                    char* value, std::uint64_t size) {
    const auto field = GuestText(name);
    // All `size` bytes must be writable, even if the value turns out shorter, because its length
    // is not known yet at this point.
    if (!field || value == nullptr || size == 0 || !Core::GuestCanWrite(value, size)) {
        return InvalidParameters();
    }
    LOG_INFO(Lib_NpWebApi2, "called, request_id = {:#x}, field_name = {}", requestId, *field);
    // The last argument is where a length would go; null asks for the value alone.
    // sceNpWebApi2GetHttpResponseHeaderValueLength makes the opposite call.
    return getHttpResponseHeaderData(requestId, *field, value, size, nullptr);
}

std::int32_t sceNpWebApi2GetHttpResponseHeaderValueLength(std::int64_t requestId, const char* name,
                                                          std::uint64_t* length) {
    const auto field = GuestText(name);
    // The length is the whole point of this call and is read back for the log, so null is refused
    // here.
    if (!field || !GuestRecordWritable(length)) {
        return InvalidParameters();
    }
    // With no buffer and a size of 0, the same lookup as for the value reports just the length.
    const std::int32_t result = getHttpResponseHeaderData(requestId, *field, nullptr, 0, length);
    // `*length` is read only on success; after a failure it may still hold whatever the game had
    // there.
    if (result >= 0) {
        LOG_INFO(Lib_NpWebApi2,
                 "on request_id = {:#x}, field_name = {} returned field_value_length = {:#x}",
                 requestId, *field, *length);
    }
    return result;
}

std::int32_t sceNpWebApi2ReadData(std::int64_t requestId, void* data, std::uint64_t size) {
    // Null and empty buffers are refused before the memory is asked about, and the buffer must be
    // writable over its full size since the data goes straight into it.
    if (data == nullptr || size == 0 || !Core::GuestCanWrite(data, size)) {
        return InvalidParameters();
    }
    LOG_INFO(Lib_NpWebApi2, "called, request_id = {:#x}, size = {:#x}", requestId, size);
    return readData(requestId, data, size);
}

std::int32_t sceNpWebApi2AbortRequest(std::int64_t requestId) {
    LOG_INFO(Lib_NpWebApi2, "called, request_id = {:#x}", requestId);
    return abortRequest(requestId);
}

std::int32_t sceNpWebApi2DeleteRequest(std::int64_t requestId) {
    LOG_INFO(Lib_NpWebApi2, "called, request_id = {:#x}", requestId);
    return deleteRequest(requestId);
}

std::int32_t sceNpWebApi2PushEventCreateHandle(std::int32_t libCtxId) {
    LOG_DEBUG(Lib_NpWebApi2, "called, lib_ctx_id = {:#x}", libCtxId);
    const std::int32_t result = createPushEventHandle(libCtxId);
    // The handle's id is the positive result itself. The calls that use a handle want it together
    // with the id of its library context.
    if (result > 0) {
        LOG_INFO(Lib_NpWebApi2, "created handle_id = {:#x}", result);
    }
    return result;
}

std::int32_t sceNpWebApi2PushEventSetHandleTimeout(std::int32_t libCtxId, std::int32_t handleId,
                                                   std::uint32_t timeout) {
    LOG_INFO(Lib_NpWebApi2, "called, lib_ctx_id = {:#x}, handle_id = {:#x}, timeout = {}", libCtxId,
             handleId, timeout);
    return setHandleTimeout(libCtxId, handleId, timeout);
}

std::int32_t sceNpWebApi2PushEventAbortHandle(std::int32_t libCtxId, std::int32_t handleId) {
    LOG_INFO(Lib_NpWebApi2, "called, lib_ctx_id = {:#x}, handle_id = {:#x}", libCtxId, handleId);
    return abortPushEventHandle(libCtxId, handleId);
}

std::int32_t sceNpWebApi2PushEventDeleteHandle(std::int32_t libCtxId, std::int32_t handleId) {
    LOG_INFO(Lib_NpWebApi2, "called, lib_ctx_id = {:#x}, handle_id = {:#x}", libCtxId, handleId);
    return deletePushEventHandle(libCtxId, handleId);
}

std::int32_t sceNpWebApi2PushEventCreateFilter(std::int32_t libCtxId, std::int32_t handleId,
                                               const char* npServiceName,
                                               std::uint32_t npServiceLabel,
                                               const OrbisNpWebApi2PushEventFilterParameter* params,
                                               std::uint64_t paramNum) {
    const auto name = GuestText(npServiceName);
    // The label 0xFFFFFFFF is refused only beside a service name; without a name the label is not
    // judged here. FilterParametersReadable stands last, after the tests for null and for a count
    // of 0, and the loops below rely on it having passed.
    if (paramNum == 0 || params == nullptr ||
        (npServiceName != nullptr && npServiceLabel == 0xFFFFFFFFu) ||
        (npServiceName != nullptr && !name) || !FilterParametersReadable(params, paramNum)) {
        return InvalidParameters();
    }
    LOG_DEBUG(Lib_NpWebApi2,
              "called, lib_ctx_id = {:#x}, handle_id = {:#x}, np_service_name = {}, "
              "np_service_label = {:#x}, filter_param_num = {:#x}",
              libCtxId, handleId, name.value_or("(null)"), npServiceLabel, paramNum);
    for (std::uint64_t i = 0; i < paramNum; ++i) {
        const auto& param = params[i];
        LOG_DEBUG(Lib_NpWebApi2, "filter_param[{}].data_type.val = {}", i,
                  GuestFieldText(param.dataType));
        LOG_DEBUG(Lib_NpWebApi2, "filter_param[{}].extd_data_key_num = {}", i,
                  param.extdDataKeyNum);
        // The readability check lets a null list through whatever its count: a parameter with a
        // null list and a count of 3 logs the 3 above and must then be skipped, or the loop would
        // read through null.
        if (param.extdDataKey == nullptr) {
            continue;
        }
        for (std::uint64_t k = 0; k < param.extdDataKeyNum; ++k) {
            LOG_DEBUG(Lib_NpWebApi2, "filter_param[{}].extd_data_key[{}].val = {}", i, k,
                      GuestFieldText(param.extdDataKey[k].val));
        }
    }
    // `params` is the game's own array, not a copy, while the name's pointer is good only as long
    // as `name` is in scope.
    const std::int32_t result = createPushEventFilter(
        libCtxId, handleId, name ? name->c_str() : nullptr, npServiceLabel, params, paramNum);
    if (result > 0) {
        LOG_INFO(Lib_NpWebApi2, "created filter_id = {:#x}", result);
    }
    return result;
}

std::int32_t sceNpWebApi2PushEventDeleteFilter(std::int32_t libCtxId, std::int32_t filterId) {
    LOG_INFO(Lib_NpWebApi2, "called, lib_ctx_id = {:#x}, filter_id = {:#x}", libCtxId, filterId);
    // A filter is found by its library context and its own id; the handle it was created with is
    // not asked for.
    return deletePushEventFilter(libCtxId, filterId);
}

namespace {
// Registers both kinds of callback; `pushContext` tells registerPushEventCallback which one is
// meant. The callback must not be null, while `userArg` may be anything, null included, and is
// passed on untouched.
std::int32_t RegisterExport(std::int32_t userCtxId, std::int32_t filterId,
                            PushEventCallbackFunc callback, void* userArg, bool pushContext) {
    LOG_DEBUG(Lib_NpWebApi2, "called, user_ctx_id = {:#x}, filter_id = {:#x}", userCtxId, filterId);
    if (callback == nullptr) {
        return InvalidParameters();
    }
    const std::int32_t result =
        registerPushEventCallback(userCtxId, filterId, callback, userArg, pushContext);
    if (result > 0) {
        LOG_INFO(Lib_NpWebApi2, "created callback_id = {:#x}", result);
    }
    return result;
}

// The counterpart of RegisterExport. The flag goes along with the id, so each unregister export
// names the same kind as the register export it pairs with.
std::int32_t UnregisterExport(std::int32_t userCtxId, std::int32_t callbackId, bool pushContext) {
    LOG_INFO(Lib_NpWebApi2, "called, user_ctx_id = {:#x}, callback_id = {:#x}", userCtxId,
             callbackId);
    return unregisterPushEventCallback(userCtxId, callbackId, pushContext);
}
} // namespace

std::int32_t sceNpWebApi2PushEventRegisterCallback(std::int32_t userCtxId, std::int32_t filterId,
                                                   PushEventCallbackFunc callback, void* userArg) {
    // `false` is the ordinary kind; the push context exports further down pass `true`.
    return RegisterExport(userCtxId, filterId, callback, userArg, false);
}

std::int32_t sceNpWebApi2PushEventUnregisterCallback(std::int32_t userCtxId,
                                                     std::int32_t callbackId) {
    return UnregisterExport(userCtxId, callbackId, false);
}

std::int32_t sceNpWebApi2PushEventRegisterPushContextCallback(std::int32_t userCtxId,
                                                              std::int32_t filterId,
                                                              PushEventCallbackFunc callback,
                                                              void* userArg) {
    return RegisterExport(userCtxId, filterId, callback, userArg, true);
}

std::int32_t sceNpWebApi2PushEventUnregisterPushContextCallback(std::int32_t userCtxId,
                                                                std::int32_t callbackId) {
    return UnregisterExport(userCtxId, callbackId, true);
}

std::int32_t sceNpWebApi2PushEventCreatePushContext(std::int32_t userCtxId,
                                                    OrbisNpWebApi2PushEventPushContextId* id) {
    // The new context's id is written into this record and not returned, so there is no use in a
    // null one.
    if (!GuestRecordWritable(id)) {
        return InvalidParameters();
    }
    LOG_DEBUG(Lib_NpWebApi2, "called, user_ctx_id = {:#x}", userCtxId);
    const std::int32_t result = createPushContext(userCtxId, id);
    // 0 means success here, and only then is the record read back to log its key.
    if (result == 0) {
        LOG_INFO(Lib_NpWebApi2, "created push_ctx_id = {:#x}", PushContextKey(id));
    }
    return result;
}

std::int32_t
sceNpWebApi2PushEventStartPushContextCallback(std::int32_t userCtxId,
                                              const OrbisNpWebApi2PushEventPushContextId* id) {
    // PushContextKey reads the record without checking it, so this test has to come before the log
    // line as well as before the call.
    if (!GuestRecordReadable(id)) {
        return InvalidParameters();
    }
    LOG_INFO(Lib_NpWebApi2, "called, user_ctx_id = {:#x}, push_ctx_id = {:#x}", userCtxId,
             PushContextKey(id));
    // The context is named by its 64-bit key from here on, the same value that was logged when it
    // was created, so the log lines of one push context can be matched.
    return startPushContextCallback(userCtxId, PushContextKey(id));
}

std::int32_t
sceNpWebApi2PushEventDeletePushContext(std::int32_t userCtxId,
                                       const OrbisNpWebApi2PushEventPushContextId* id) {
    // As when starting the callback, the record is checked before its key is taken.
    if (!GuestRecordReadable(id)) {
        return InvalidParameters();
    }
    LOG_INFO(Lib_NpWebApi2, "called, user_ctx_id = {:#x}, push_ctx_id = {:#x}", userCtxId,
             PushContextKey(id));
    return deletePushContext(userCtxId, PushContextKey(id));
}

namespace {

// The exports this library answers without serving: each logs under its own name.
#define NP_WEB_API2_STUB(name) NP_STUB_EXPORT(Lib_NpWebApi2, name, 0)
// Each name here also needs its row in RegisterLib, or a game could not reach it. The unnamed
// namespace keeps these functions to this source file, which is enough because RegisterLib takes
// them from here.
NP_WEB_API2_STUB(sceNpWebApi2AddMultipartPart)
NP_WEB_API2_STUB(sceNpWebApi2IntCreateRequest)
NP_WEB_API2_STUB(sceNpWebApi2IntPushEventCreateCtxIndFilter)
NP_WEB_API2_STUB(sceNpWebApi2SetMultipartContentType)
NP_WEB_API2_STUB(Func_A9A31C5F6FBA6620)
NP_WEB_API2_STUB(Func_03D22863300D2B73)
NP_WEB_API2_STUB(Func_97296F7578AAD541)
NP_WEB_API2_STUB(Func_E0DF39A36F087DB9)
#undef NP_WEB_API2_STUB

} // namespace

// Enters the exports, served ones and stubs alike, into the loader's symbol table, through which a
// game's imports are resolved.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    NpManager::RegisterNpCallback("npwebapi2_push", [] {});
    const LibExports add{sym, "libSceNpWebApi2"};
    // A second library name for the few exports at the end of the list. An export added through
    // the wrong one of the two would be registered under a library the game does not import it
    // from.
    const LibExports restricted{sym, "libSceNpWebApi2AsyncRestricted", 1, "libSceNpWebApi2"};
    // The string is the identifier an import is looked up by, so it must stay with its function.
    // Functions of many signatures are accepted here, and the compiler would not notice two
    // strings that had been swapped.
    add("zpiPsH7dbFQ", sceNpWebApi2AbortRequest);
    add("egOOvrnF6mI", sceNpWebApi2AddHttpRequestHeader);
    // One of the stubs from above: they are registered just like the served exports, so a game
    // that imports them finds a function to call.
    add("Io7kh1LHDoM", sceNpWebApi2AddMultipartPart);
    add("MgsTa76wlEk", sceNpWebApi2AddWebTraceTag);
    add("3Tt9zL3tkoc", sceNpWebApi2CheckTimeout);
    add("+nz1Vq-NrDA", sceNpWebApi2CreateMultipartRequest);
    add("3EI-OSJ65Xc", sceNpWebApi2CreateRequest);
    add("sk54bi6FtYM", sceNpWebApi2CreateUserContext);
    add("vvzWO-DvG1s", sceNpWebApi2DeleteRequest);
    add("9X9+cneTGUU", sceNpWebApi2DeleteUserContext);
    add("hksbskNToEA", sceNpWebApi2GetHttpResponseHeaderValue);
    add("HwP3aM+c85c", sceNpWebApi2GetHttpResponseHeaderValueLength);
    add("Xweb+naPZ8Y", sceNpWebApi2GetMemoryPoolStats);
    add("+o9816YQhqQ", sceNpWebApi2Initialize);
    add("dowMWFgowXY", sceNpWebApi2InitializeForPresence);
    add("qmINYLuqzaA", sceNpWebApi2IntCreateRequest);
    add("zXaFo7euxsQ", sceNpWebApi2IntInitialize);
    add("9KSGFMRnp3k", sceNpWebApi2IntInitialize2);
    add("2hlBNB96saE", sceNpWebApi2IntPushEventCreateCtxIndFilter);
    add("1OLgvahaSco", sceNpWebApi2PushEventAbortHandle);
    add("MsaFhR+lPE4", sceNpWebApi2PushEventCreateFilter);
    add("WV1GwM32NgY", sceNpWebApi2PushEventCreateHandle);
    add("NNVf18SlbT8", sceNpWebApi2PushEventCreatePushContext);
    add("KJdPcOGmK58", sceNpWebApi2PushEventDeleteFilter);
    add("fIATVMo4Y1w", sceNpWebApi2PushEventDeleteHandle);
    add("QafxeZM3WK4", sceNpWebApi2PushEventDeletePushContext);
    add("fY3QqeNkF8k", sceNpWebApi2PushEventRegisterCallback);
    add("lxtHJMwBsaU", sceNpWebApi2PushEventRegisterPushContextCallback);
    add("KWkc6Q3tjXc", sceNpWebApi2PushEventSetHandleTimeout);
    add("AAj9X+4aGYA", sceNpWebApi2PushEventStartPushContextCallback);
    add("hOnIlcGrO6g", sceNpWebApi2PushEventUnregisterCallback);
    add("PmyrbbJSFz0", sceNpWebApi2PushEventUnregisterPushContextCallback);
    add("OOY9+ObfKec", sceNpWebApi2ReadData);
    add("NKCwS8+5Fx8", sceNpWebApi2SendMultipartRequest);
    add("lQOCF84lvzw", sceNpWebApi2SendRequest);
    add("bltDCAskmfE", sceNpWebApi2SetMultipartContentType);
    add("TjAutbrkr60", sceNpWebApi2SetRequestTimeout);
    add("bEvXpcEk200", sceNpWebApi2Terminate);
    add("qaMcX2+6ZiA", Func_A9A31C5F6FBA6620);
    // From here on the exports go to the restricted library, not to the main one.
    restricted("A9IoYzANK3M", Func_03D22863300D2B73);
    restricted("lylvdXiq1UE", Func_97296F7578AAD541);
    restricted("4N85o28Ifbk", Func_E0DF39A36F087DB9);
}

} // namespace Libraries::Np::NpWebApi2
