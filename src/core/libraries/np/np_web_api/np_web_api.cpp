// The exports of the web API library: argument checks and call lines, then the operation; the
// NP id parser; and the library's registration with the loader.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/network/http/http.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/np/np_stub_export.h"
#include "core/libraries/np/np_web_api/np_web_api.h"
#include "core/libraries/np/np_web_api/np_web_api_internal.h"
#include "core/memory.h"

namespace Libraries::Np::NpWebApi {

namespace {

// Checks a whole guest array before the code walks it. The division keeps the byte count from
// wrapping: with 16-byte elements a count of 2^60 would multiply to 2^64, which is 0 in 64 bits,
// and a huge array would be checked as an empty one. The && makes sure the product is formed after
// that bound has passed.
template <typename T>
bool ArrayReadable(const T* array, std::uint64_t count) {
    return count <= UINT64_MAX / sizeof(T) && Core::GuestCanRead(array, count * sizeof(T));
}

// Turns an optional guest string into log text. A string that could not be read appears as the
// word null, so call lines can be written before the argument is refused.
std::string Shown(const std::optional<std::string>& text) {
    return text.value_or("null");
}

// Formats an address for the log. The formatter takes plain void pointers, which is why callers
// with typed function pointers cast them first.
std::string Pointer(const void* pointer) {
    return fmt::format("{}", pointer);
}

// Initializations after their argument checks.
std::int32_t Initialize(std::int32_t libHttpCtxId, const char* name, std::int32_t type) {
    // Every request is made in the HTTP context, which must be there.
    if (const std::string refused = Http::RefusedBase(libHttpCtxId); !refused.empty()) {
        LOG_ERROR(Lib_NpWebApi, "Invalid arguments: {}", refused);
        return Code::InvalidArgument;
    }
    // The SDK version is fetched before a context is created, so a negative status ends the call
    // with nothing to undo and nothing counted.
    if (const std::int32_t status = FetchSdkVersion(); status < 0) {
        return status;
    }
    // The type tells the callers apart: 0 for the plain export, 2 for the internal one, 3 for
    // presence and 4 for Vsh. A name comes from the internal export alone; the other three pass
    // null.
    const std::int32_t result = createLibraryContext(libHttpCtxId, name, type);
    // The raw result is handed over, whether it is an id or an error code, so the counting
    // function sees failed initializations too. Its counterpart is CountTermination in
    // sceNpWebApiTerminate.
    CountInitialization(result);
    return result;
}

// The data types of plain and service filter parameters.
std::optional<std::vector<std::string>>
DataTypes(const OrbisNpWebApiPushEventFilterParameter* params, std::uint64_t count) {
    // An empty optional means the array could not be read, which callers turn into
    // InvalidArgument. It is not the same as an empty vector, which would mean there were no
    // entries.
    if (!ArrayReadable(params, count)) {
        return std::nullopt;
    }
    std::vector<std::string> types;
    // The reservation comes after the readability check, so the count is already known to match
    // memory the guest has, and a wild number cannot ask for a huge allocation.
    types.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // The text is copied into host strings, so the filter functions work on the vector and do
        // not go back to the guest's array.
        types.push_back(GuestFieldText(params[i].dataType.val));
    }
    return types;
}

// Shared last stage of the three request exports. It copies the guest's strings and content
// parameter into host memory, logs the call and passes the copies to createRequest. The exports do
// their own checks first because they differ in the methods they accept and in the order of their
// error codes.
std::int32_t CreateRequestChecked(std::int32_t titleUserCtxId, const char* pApiGroup,
                                  const char* pPath, std::int32_t method,
                                  const OrbisNpWebApiContentParameter* param,
                                  std::int64_t* pRequestId, bool multipart) {
    const auto group = GuestText(pApiGroup);
    const auto path = GuestText(pPath);
    // Group and path must both be present, while the id pointer and the content parameter may be
    // null. The record is checked here because its fields are read directly further down.
    if (!group || !path || !GuestRecordWritableOrNull(pRequestId) ||
        (param != nullptr && !GuestRecordReadable(param))) {
        return Code::InvalidArgument;
    }
    OrbisNpWebApiContentParameter content{};
    // The text is declared outside the block below because content.contentType points into its
    // buffer. It has to live until createRequest returns; moved into the inner block, it would
    // leave a dangling pointer.
    std::optional<std::string> type;
    if (param != nullptr) {
        // A body length without a type has its own error code. A length of 0 with no type passes:
        // contentLength 10 and a null type is refused, contentLength 0 and a null type is not.
        if (param->contentLength != 0 && param->contentType == nullptr) {
            return Code::InvalidContentParameter;
        }
        content.contentLength = param->contentLength;
        // The type is kept even when the length is 0, so a request can name its content type
        // without announcing a body size. A type that is given but cannot be read is an
        // InvalidArgument, not a content parameter error.
        if (param->contentType != nullptr) {
            type = GuestText(param->contentType);
            if (!type) {
                return Code::InvalidArgument;
            }
            content.contentType = type->c_str();
        }
    }
    LOG_INFO(Lib_NpWebApi,
             "called, titleUserCtxId = {:#x}, pApiGroup = '{}', pPath = '{}', method = {}",
             titleUserCtxId, *group, *path, MethodName(method));
    // A null parameter is passed on as null and not as the zeroed local record, so createRequest
    // can tell a missing parameter from one whose fields are zero.
    return createRequest(titleUserCtxId, group->c_str(), path->c_str(), method,
                         param != nullptr ? &content : nullptr, pRequestId, multipart);
}

// Version-dependent method limit for the two public request exports. For programs built with
// Sdk250 or later, method 3 passes and method 4 is refused; for older ones a 4 goes through, so
// that they keep the behavior they were built against. sceNpWebApiIntCreateRequest has its own
// fixed limit instead.
bool MethodRefused(std::int32_t method) {
    return GetCompiledSdkVersion() >= Sdk250 && method >= 4;
}

// The extended filter parameters: data types and key lists.
bool ExtdParameters(const OrbisNpWebApiExtdPushEventFilterParameter* params, std::uint64_t count,
                    std::vector<std::string>& types, std::vector<std::vector<std::string>>& keys) {
    // On failure the output vectors may already hold some entries, because a bad key list is found
    // in the middle of the walk. Callers must drop both vectors when this returns false, as the
    // two exports here do.
    if (!ArrayReadable(params, count)) {
        return false;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto& param = params[i];
        types.push_back(GuestFieldText(param.dataType.val));
        // A fresh list is made for every parameter and pushed even when it stays empty. That keeps
        // the vectors parallel: keys[i] belongs to types[i]. With three parameters of which the
        // second has no keys, keys still has three elements and the second is empty.
        std::vector<std::string> list;
        if (param.extdDataKeys != nullptr && param.extdDataKeyNum != 0) {
            // The outer check covers the parameter records but not what they point to. Every key
            // array is a separate guest pointer with its own count and needs its own check before
            // it is indexed.
            if (!ArrayReadable(param.extdDataKeys, param.extdDataKeyNum)) {
                return false;
            }
            for (std::uint64_t j = 0; j < param.extdDataKeyNum; ++j) {
                list.push_back(GuestFieldText(param.extdDataKeys[j].val));
            }
        }
        keys.push_back(std::move(list));
    }
    return true;
}

} // namespace

// The pool size is logged and goes no further. The work is done in Initialize, with no name and
// context type 0.
std::int32_t sceNpWebApiInitialize(std::int32_t libHttpCtxId, std::uint64_t poolSize) {
    LOG_INFO(Lib_NpWebApi, "called, libHttpCtxId = {:#x}, poolSize = {:#x} bytes", libHttpCtxId,
             poolSize);
    return Initialize(libHttpCtxId, nullptr, 0);
}

// Differs from the plain initialization in the context type alone, which is 3 here.
std::int32_t sceNpWebApiInitializeForPresence(std::int32_t libHttpCtxId, std::uint64_t poolSize) {
    LOG_INFO(Lib_NpWebApi, "called, libHttpCtxId = {:#x}, poolSize = {:#x} bytes", libHttpCtxId,
             poolSize);
    return Initialize(libHttpCtxId, nullptr, 3);
}

// Same path as the plain initialization, with context type 4.
std::int32_t sceNpWebApiVshInitialize(std::int32_t libHttpCtxId, std::uint64_t poolSize) {
    LOG_INFO(Lib_NpWebApi, "called, libHttpCtxId = {:#x}, poolSize = {:#x} bytes", libHttpCtxId,
             poolSize);
    return Initialize(libHttpCtxId, nullptr, 4);
}

std::int32_t sceNpWebApiIntInitialize(const OrbisNpWebApiIntInitializeArgs* args) {
    LOG_INFO(Lib_NpWebApi, "called");
    // The record has to be readable before its size field is looked at, and the || keeps that
    // order. The size must match exactly, so a caller with a shorter or longer layout of the
    // record is refused.
    if (!GuestRecordReadable(args) || args->structSize != sizeof(OrbisNpWebApiIntInitializeArgs)) {
        return Code::InvalidArgument;
    }
    const auto name = GuestText(args->name);
    // A null name is allowed and reaches createLibraryContext as null. A name that is given but
    // cannot be read is an error, so the two cases are told apart by the guest's pointer and not
    // by the empty optional alone.
    if (args->name != nullptr && !name) {
        return Code::InvalidArgument;
    }
    return Initialize(args->libHttpCtxId, name ? name->c_str() : nullptr, 2);
}

std::int32_t sceNpWebApiTerminate(std::int32_t libCtxId) {
    LOG_INFO(Lib_NpWebApi, "called, libCtxId = {:#x}", libCtxId);
    const std::int32_t result = terminateLibraryContext(libCtxId);
    // The count goes down after a successful termination only. A call with a bad id must not
    // cancel out an initialization that is still in force.
    if (result == 0) {
        CountTermination();
    }
    return result;
}

std::int32_t sceNpWebApiCreateContext(std::int32_t libCtxId, const OrbisNpOnlineId* onlineId) {
    // The id range is checked before the other argument. A call with an id above
    // MaxLibraryContextId and a null online id gets InvalidLibraryContextId, not InvalidArgument.
    if (libCtxId > MaxLibraryContextId) {
        return Code::InvalidLibraryContextId;
    }
    if (onlineId == nullptr) {
        return Code::InvalidArgument;
    }
    return createUserContextWithOnlineId(libCtxId);
}

std::int32_t sceNpWebApiCreateContextA(std::int32_t libCtxId, std::int32_t userId) {
    // Same order as in sceNpWebApiCreateContext: the library context id is judged first, then the
    // user. A user id of -1 is refused here; other values are left for createUserContext to judge.
    if (libCtxId > MaxLibraryContextId) {
        return Code::InvalidLibraryContextId;
    }
    if (userId == -1) {
        return Code::InvalidArgument;
    }
    return createUserContext(libCtxId, userId);
}

std::int32_t sceNpWebApiDeleteContext(std::int32_t titleUserCtxId) {
    LOG_INFO(Lib_NpWebApi, "called titleUserCtxId = {:#x}", titleUserCtxId);
    return deleteUserContext(titleUserCtxId);
}

std::int32_t sceNpWebApiCreateHandle(std::int32_t libCtxId) {
    return createHandle(libCtxId);
}

std::int32_t sceNpWebApiSetHandleTimeout(std::int32_t libCtxId, std::int32_t handleId,
                                         std::uint32_t timeout) {
    LOG_INFO(Lib_NpWebApi, "called, libCtxId = {:#x}, handleId = {:#x}, timeout = {} ms", libCtxId,
             handleId, timeout);
    return setHandleTimeout(libCtxId, handleId, timeout);
}

std::int32_t sceNpWebApiAbortHandle(std::int32_t libCtxId, std::int32_t handleId) {
    LOG_INFO(Lib_NpWebApi, "called, libCtxId = {:#x}, handleId = {:#x}", libCtxId, handleId);
    return abortHandle(libCtxId, handleId);
}

std::int32_t sceNpWebApiDeleteHandle(std::int32_t libCtxId, std::int32_t handleId) {
    LOG_INFO(Lib_NpWebApi, "called libCtxId = {:#x}, handleId = {:#x}", libCtxId, handleId);
    return deleteHandle(libCtxId, handleId);
}

// Quietly does nothing before the library is initialized. It returns no value, so it has no way to
// report that state, and it writes no call line.
void sceNpWebApiCheckTimeout() {
    if (LibraryInitialized()) {
        checkTimeout();
    }
}

std::int32_t sceNpWebApiGetErrorCode() {
    const std::int32_t code = LastErrorCode();
    // The cast makes the log show the code's bit pattern. Without it a negative code would be
    // printed as a minus sign and a magnitude: -1 would read -0x1 instead of 0xffffffff.
    LOG_INFO(Lib_NpWebApi, "called, lastErrorCode = {:#x}", static_cast<std::uint32_t>(code));
    return code;
}

std::int32_t sceNpWebApiRegisterNotificationCallback(std::int32_t titleUserCtxId,
                                                     const void* cbFunc, void* pUserArg) {
    // Null has to be refused here because a null callback is what
    // sceNpWebApiUnregisterNotificationCallback passes to the same function. Let through, it would
    // turn a registration into a removal.
    if (cbFunc == nullptr) {
        return Code::InvalidArgument;
    }
    LOG_INFO(Lib_NpWebApi, "called, titleUserCtxId = {:#x}, cbFunc = {}", titleUserCtxId,
             Pointer(cbFunc));
    return setNotificationCallback(titleUserCtxId, cbFunc, pUserArg);
}

// Removal is a registration with no function and no user argument, through the same setter as
// sceNpWebApiRegisterNotificationCallback.
std::int32_t sceNpWebApiUnregisterNotificationCallback(std::int32_t titleUserCtxId) {
    LOG_INFO(Lib_NpWebApi, "called, titleUserCtxId = {:#x}", titleUserCtxId);
    return setNotificationCallback(titleUserCtxId, nullptr, nullptr);
}

std::int32_t sceNpWebApiGetMemoryPoolStats(std::int32_t libCtxId, void* pCurrentStat) {
    LOG_ERROR(Lib_NpWebApi, "called (STUBBED), libCtxId = {:#x}, pCurrentStat = {}", libCtxId,
              Pointer(pCurrentStat));
    return 0;
}

std::int32_t sceNpWebApiSetMaxConnection(std::int32_t libCtxId, std::int32_t maxConnection) {
    LOG_ERROR(Lib_NpWebApi, "called (STUBBED), libCtxId = {:#x}, maxConnection = {}", libCtxId,
              maxConnection);
    return 0;
}

std::int32_t sceNpWebApiClearAllUnusedConnection(std::int32_t userCtxId,
                                                 bool bRemainKeepAliveConnection) {
    LOG_ERROR(Lib_NpWebApi, "called (STUBBED), userCtxId = {:#x}, bRemainKeepAliveConnection = {}",
              userCtxId, bRemainKeepAliveConnection);
    return 0;
}

std::int32_t sceNpWebApiClearUnusedConnection(std::int32_t userCtxId, const char* pApiGroup,
                                              bool bRemainKeepAliveConnection) {
    // The group name goes through GuestText and Shown and is not handed to the formatter as a raw
    // pointer, so a null name still gives a complete log line.
    LOG_ERROR(Lib_NpWebApi,
              "called (STUBBED), userCtxId = {:#x}, pApiGroup = '{}', "
              "bRemainKeepAliveConnection = {}",
              userCtxId, Shown(GuestText(pApiGroup)), bRemainKeepAliveConnection);
    return 0;
}

std::int32_t sceNpWebApiGetConnectionStats(std::int32_t userCtxId, const char* pApiGroup,
                                           void* pStats) {
    LOG_ERROR(Lib_NpWebApi, "called (STUBBED), userCtxId = {:#x}, pApiGroup = '{}', pStats = {}",
              userCtxId, Shown(GuestText(pApiGroup)), Pointer(pStats));
    return 0;
}

std::int32_t sceNpWebApiCreateRequest(std::int32_t titleUserCtxId, const char* pApiGroup,
                                      const char* pPath, std::int32_t method,
                                      const OrbisNpWebApiContentParameter* pContentParameter,
                                      std::int64_t* pRequestId) {
    // These early checks fix which error code wins: missing strings first, then the content
    // parameter, then the method. A call with both a missing content type and a refused method
    // gets InvalidContentParameter. They return before the call line is logged.
    if (pApiGroup == nullptr || pPath == nullptr) {
        return Code::InvalidArgument;
    }
    // The readability test guards the two field reads. An unreadable parameter skips this branch
    // without an error of its own and is refused later with InvalidArgument, by
    // CreateRequestChecked at the latest.
    if (pContentParameter != nullptr && GuestRecordReadable(pContentParameter) &&
        pContentParameter->contentLength != 0 && pContentParameter->contentType == nullptr) {
        return Code::InvalidContentParameter;
    }
    if (MethodRefused(method)) {
        return Code::InvalidArgument;
    }
    return CreateRequestChecked(titleUserCtxId, pApiGroup, pPath, method, pContentParameter,
                                pRequestId, false);
}

std::int32_t sceNpWebApiCreateMultipartRequest(std::int32_t titleUserCtxId, const char* pApiGroup,
                                               const char* pPath, std::int32_t method,
                                               std::int64_t* pRequestId) {
    // A multipart request carries no content parameter; null is passed on in its place and the
    // last argument marks the request as multipart. The parts are described afterwards through
    // sceNpWebApiAddMultipartPart.
    if (pApiGroup == nullptr || pPath == nullptr || MethodRefused(method)) {
        return Code::InvalidArgument;
    }
    return CreateRequestChecked(titleUserCtxId, pApiGroup, pPath, method, nullptr, pRequestId,
                                true);
}

std::int32_t sceNpWebApiIntCreateRequest(std::int32_t titleUserCtxId, const char* pApiGroup,
                                         const char* pPath, std::int32_t method,
                                         const OrbisNpWebApiContentParameter* pContentParameter,
                                         const std::uint64_t* pInternalArgs,
                                         std::int64_t* pRequestId) {
    LOG_INFO(Lib_NpWebApi, "called");
    // The limit does not depend on the SDK version and is one higher than that of MethodRefused:
    // method 4 is accepted here even for programs whose public calls would be refused, and 5 is
    // refused for everyone.
    if (pApiGroup == nullptr || pPath == nullptr || method >= 5) {
        return Code::InvalidArgument;
    }
    if (pContentParameter != nullptr && GuestRecordReadable(pContentParameter) &&
        pContentParameter->contentLength != 0 && pContentParameter->contentType == nullptr) {
        return Code::InvalidContentParameter;
    }
    // Only internal arguments of three zero words are known; others are refused before a
    // request is made.
    if (pInternalArgs != nullptr) {
        // The three words take 24 bytes and are read together below, so the whole range is checked
        // at once. A null pointer skips the block and means there are no internal arguments.
        if (!Core::GuestCanRead(pInternalArgs, 3 * sizeof(std::uint64_t))) {
            return Code::InvalidArgument;
        }
        // The OR of the words is zero exactly when all three are zero. For example 0, 0 and 8 give
        // 8, and the call is refused.
        if ((pInternalArgs[0] | pInternalArgs[1] | pInternalArgs[2]) != 0) {
            LOG_ERROR(Lib_NpWebApi, "internal arguments are not supported");
            return Code::InvalidArgument;
        }
    }
    return CreateRequestChecked(titleUserCtxId, pApiGroup, pPath, method, pContentParameter,
                                pRequestId, false);
}

std::int32_t sceNpWebApiAddHttpRequestHeader(std::int64_t requestId, const char* pFieldName,
                                             const char* pValue) {
    const auto name = GuestText(pFieldName);
    const auto value = GuestText(pValue);
    // The line is written before the arguments are refused, so failed calls leave a trace as well.
    // The field name decides whether the value may appear: for names that HidesValueInLog picks
    // out, a placeholder is logged, which keeps credentials and the like out of the log file. Keep
    // that test when changing this line.
    LOG_INFO(Lib_NpWebApi, "called, requestId = {:#x}, pFieldName = '{}', pValue = '{}'", requestId,
             Shown(name),
             name && Http::HidesValueInLog(*name) ? std::string{"(hidden)"} : Shown(value));
    if (!name || !value) {
        return Code::InvalidArgument;
    }
    return addHttpRequestHeader(requestId, *name, *value);
}

std::int32_t sceNpWebApiSetRequestTimeout(std::int64_t requestId, std::uint32_t timeout) {
    LOG_INFO(Lib_NpWebApi, "called, requestId = {:#x}, timeout = {} ms", requestId, timeout);
    return setRequestTimeout(requestId, timeout);
}

std::int32_t sceNpWebApiSetMultipartContentType(std::int64_t requestId, const char* pTypeName,
                                                const char* pBoundary) {
    const auto type = GuestText(pTypeName);
    const auto boundary = GuestText(pBoundary);
    LOG_INFO(Lib_NpWebApi, "called, requestId = {:#x}, pTypeName = '{}', pBoundary = '{}'",
             requestId, Shown(type), Shown(boundary));
    // Both strings are optional. Null is accepted and becomes empty text in the call below, while
    // a pointer that is given but cannot be read is refused. The optional alone cannot tell these
    // cases apart, hence the comparison with the guest's pointer.
    if ((pTypeName != nullptr && !type) || (pBoundary != nullptr && !boundary)) {
        return Code::InvalidArgument;
    }
    return setMultipartContentType(requestId, type.value_or(""), boundary.value_or(""));
}

std::int32_t sceNpWebApiAddMultipartPart(std::int64_t requestId,
                                         const OrbisNpWebApiMultipartPartParameter* pParam,
                                         std::int32_t* pIndex) {
    // Readability is settled before the log line because that line already reads two fields of the
    // record. For an unreadable record the log shows zeros and the call is refused right after it.
    const bool readable = GuestRecordReadable(pParam);
    LOG_INFO(Lib_NpWebApi, "called, requestId = {:#x}, headerNum = {}, contentLength = {}",
             requestId, readable ? pParam->headerNum : 0, readable ? pParam->contentLength : 0);
    if (!readable || !GuestRecordWritableOrNull(pIndex)) {
        return Code::InvalidArgument;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (pParam->headerNum != 0) {
        // The header array matters only when the count is not 0, so a part without headers may
        // leave the pointer null. With a count of 2, a null or unreadable array refuses the whole
        // part.
        if (pParam->headers == nullptr || !ArrayReadable(pParam->headers, pParam->headerNum)) {
            return Code::InvalidArgument;
        }
        for (std::uint64_t i = 0; i < pParam->headerNum; ++i) {
            const auto name = GuestText(pParam->headers[i].name);
            const auto value = GuestText(pParam->headers[i].value);
            // A header goes in when both its name and its value could be read; otherwise that pair
            // is left out and the loop goes on. The vector can therefore be shorter than
            // headerNum.
            if (name && value) {
                headers.emplace_back(*name, *value);
            }
        }
    }
    return addMultipartPart(requestId, headers, pParam->contentLength, pIndex);
}

namespace {
// Common path of the four send exports. A partIndex of 0 stands for a request sent without parts,
// and multipart calls bring an index of 1 or more. withInfo says which export family was called
// and stays true when that caller passed a null info pointer, so sendRequest can still tell the
// two forms apart.
std::int32_t Send(std::int64_t requestId, std::int32_t partIndex, const void* pData,
                  std::uint64_t dataSize, bool withInfo,
                  OrbisNpWebApiResponseInformationOption* info) {
    // Memory is checked when there is something to read. A null pointer or a size of 0 passes this
    // point, since a plain request may have no body; the multipart exports refuse both before they
    // get here.
    if (pData != nullptr && dataSize != 0 && !Core::GuestCanRead(pData, dataSize)) {
        return Code::InvalidArgument;
    }
    if (!GuestRecordWritableOrNull(info)) {
        return Code::InvalidArgument;
    }
    // This must follow the check of the record itself, because it reads the error buffer's address
    // and size from it. The buffer is a second guest pointer that the record check does not cover.
    // A null buffer or a size of 0 means that no error text is wanted and is accepted.
    if (info != nullptr && info->errorObject != nullptr && info->errorObjectSize != 0 &&
        !Core::GuestCanWrite(info->errorObject, info->errorObjectSize)) {
        return Code::InvalidArgument;
    }
    return sendRequest(requestId, partIndex, pData, dataSize, withInfo, info);
}
} // namespace

std::int32_t sceNpWebApiSendRequest(std::int64_t requestId, const void* pData,
                                    std::uint64_t dataSize) {
    LOG_INFO(Lib_NpWebApi, "called, requestId = {:#x}, pData = {}, dataSize = {:#x}", requestId,
             Pointer(pData), dataSize);
    // Index 0 marks a request without parts, and false with a null record says that no response
    // information was asked for.
    return Send(requestId, 0, pData, dataSize, false, nullptr);
}

std::int32_t sceNpWebApiSendRequest2(std::int64_t requestId, const void* pData,
                                     std::uint64_t dataSize,
                                     OrbisNpWebApiResponseInformationOption* pRespInfoOption) {
    LOG_INFO(Lib_NpWebApi,
             "called, requestId = {:#x}, pData = {}, dataSize = {:#x}, pRespInfoOption = {}",
             requestId, Pointer(pData), dataSize, Pointer(pRespInfoOption));
    // The flag is true even if pRespInfoOption is null, which keeps this call distinct from
    // sceNpWebApiSendRequest further down.
    return Send(requestId, 0, pData, dataSize, true, pRespInfoOption);
}

std::int32_t sceNpWebApiSendMultipartRequest(std::int64_t requestId, std::int32_t partIndex,
                                             const void* pData, std::uint64_t dataSize) {
    // Part numbers start at 1 because 0 is what the plain send exports pass for a request without
    // parts. Unlike those, a multipart send must bring data. Refused calls return before the call
    // line is logged.
    if (pData == nullptr || dataSize == 0 || partIndex < 1) {
        return Code::InvalidArgument;
    }
    LOG_INFO(Lib_NpWebApi,
             "called, requestId = {:#x}, partIndex = {:#x}, pData = {}, dataSize = {:#x}",
             requestId, partIndex, Pointer(pData), dataSize);
    return Send(requestId, partIndex, pData, dataSize, false, nullptr);
}

std::int32_t
sceNpWebApiSendMultipartRequest2(std::int64_t requestId, std::int32_t partIndex, const void* pData,
                                 std::uint64_t dataSize,
                                 OrbisNpWebApiResponseInformationOption* pRespInfoOption) {
    // Same conditions as in sceNpWebApiSendMultipartRequest; the two differ only in the response
    // information, so a change to the accepted range belongs in both.
    if (pData == nullptr || dataSize == 0 || partIndex < 1) {
        return Code::InvalidArgument;
    }
    LOG_INFO(Lib_NpWebApi,
             "called, requestId = {:#x}, partIndex = {:#x}, pData = {}, dataSize = {:#x}, "
             "pRespInfoOption = {}",
             requestId, partIndex, Pointer(pData), dataSize, Pointer(pRespInfoOption));
    return Send(requestId, partIndex, pData, dataSize, true, pRespInfoOption);
}

std::int32_t sceNpWebApiReadData(std::int64_t requestId, void* pData, std::uint64_t size) {
    LOG_INFO(Lib_NpWebApi, "called, requestId = {:#x}, pData = {}, size = {:#x}", requestId,
             Pointer(pData), size);
    // The full size is checked for writing up front, even if fewer bytes turn out to be available.
    // A size of 0 is refused here, so readDataInternal can count on a buffer with room for at
    // least one byte.
    if (pData == nullptr || size == 0 || !Core::GuestCanWrite(pData, size)) {
        return Code::InvalidArgument;
    }
    return readDataInternal(requestId, pData, size);
}

std::int32_t sceNpWebApiGetHttpStatusCode(std::int64_t requestId, std::int32_t* pStatusCode) {
    LOG_INFO(Lib_NpWebApi, "called, requestId = {:#x}", requestId);
    // A null output pointer is an error from version 0x01000001 on. A program built with exactly
    // 0x01000000 may still pass null, which the next check lets through, so getHttpStatusCode has
    // to cope with a null pointer.
    if (GetCompiledSdkVersion() >= 0x01000001 && pStatusCode == nullptr) {
        return Code::InvalidArgument;
    }
    if (!GuestRecordWritableOrNull(pStatusCode)) {
        return Code::InvalidArgument;
    }
    return getHttpStatusCode(requestId, pStatusCode);
}

std::int32_t sceNpWebApiGetHttpResponseHeaderValue(std::int64_t requestId, const char* pFieldName,
                                                   char* pValue, std::uint64_t valueSize) {
    const auto name = GuestText(pFieldName);
    LOG_INFO(Lib_NpWebApi, "called, requestId = {:#x}, pFieldName = '{}', valueSize = {}",
             requestId, Shown(name), valueSize);
    // The buffer must exist, have a size above 0 and be writable over its full length. The name
    // was read before the log line, so a failed read shows there as null.
    if (!name || pValue == nullptr || valueSize == 0 || !Core::GuestCanWrite(pValue, valueSize)) {
        return Code::InvalidArgument;
    }
    // The value and the length exports share one function. This one gives a buffer and no length
    // pointer; sceNpWebApiGetHttpResponseHeaderValueLength gives a length pointer and no buffer.
    return getHttpResponseHeaderValue(requestId, *name, pValue, valueSize, nullptr);
}

std::int32_t sceNpWebApiGetHttpResponseHeaderValueLength(std::int64_t requestId,
                                                         const char* pFieldName,
                                                         std::uint64_t* pValueLength) {
    const auto name = GuestText(pFieldName);
    LOG_INFO(Lib_NpWebApi, "called, requestId = {:#x}, pFieldName = '{}'", requestId, Shown(name));
    // The writability helper accepts null, so the extra null test is needed: without an output
    // pointer this call would have nothing to deliver.
    if (!name || pValueLength == nullptr || !GuestRecordWritableOrNull(pValueLength)) {
        return Code::InvalidArgument;
    }
    return getHttpResponseHeaderValue(requestId, *name, nullptr, 0, pValueLength);
}

std::int32_t sceNpWebApiAbortRequest(std::int64_t requestId) {
    LOG_INFO(Lib_NpWebApi, "called, requestId = {:#x}", requestId);
    return abortRequest(requestId);
}

std::int32_t sceNpWebApiDeleteRequest(std::int64_t requestId) {
    LOG_INFO(Lib_NpWebApi, "called requestId = {:#x}", requestId);
    return deleteRequest(requestId);
}

std::int32_t
sceNpWebApiCreatePushEventFilter(std::int32_t libCtxId,
                                 const OrbisNpWebApiPushEventFilterParameter* pFilterParam,
                                 std::uint64_t filterParamNum) {
    // An empty filter is refused before the array is touched. Past this point there is at least
    // one parameter, and DataTypes decides whether the array can be read.
    if (pFilterParam == nullptr || filterParamNum == 0) {
        return Code::InvalidArgument;
    }
    const auto types = DataTypes(pFilterParam, filterParamNum);
    if (!types) {
        return Code::InvalidArgument;
    }
    LOG_WARNING(Lib_NpWebApi, "called, libCtxId = {:#x}", libCtxId);
    return createPushEventFilter(libCtxId, *types);
}

std::int32_t sceNpWebApiDeletePushEventFilter(std::int32_t libCtxId, std::int32_t filterId) {
    LOG_INFO(Lib_NpWebApi, "called, libCtxId = {:#x}, filterId = {:#x}", libCtxId, filterId);
    return deletePushEventFilter(libCtxId, filterId);
}

namespace {
// Shared by the public and the internal service filter exports. It accepts a null service name
// because the internal one may pass it; the public one refuses null before coming here. The
// optional name is passed on as it is, so the filter function sees whether a name was given.
std::int32_t CreateServiceFilter(std::int32_t libCtxId, std::int32_t handleId,
                                 const char* pNpServiceName, std::uint32_t npServiceLabel,
                                 const OrbisNpWebApiPushEventFilterParameter* pFilterParam,
                                 std::uint64_t filterParamNum) {
    const auto name = GuestText(pNpServiceName);
    const auto types = DataTypes(pFilterParam, filterParamNum);
    // A missing name is fine and an unreadable one is not. Both leave the optional empty, so the
    // guest's pointer decides between them.
    if ((pNpServiceName != nullptr && !name) || !types) {
        return Code::InvalidArgument;
    }
    LOG_WARNING(Lib_NpWebApi,
                "called, libCtxId = {:#x}, handleId = {:#x}, pNpServiceName = '{}', "
                "npServiceLabel = {:#x}",
                libCtxId, handleId, Shown(name), npServiceLabel);
    return createServicePushEventFilter(libCtxId, handleId, name, npServiceLabel, *types);
}
} // namespace

std::int32_t
sceNpWebApiCreateServicePushEventFilter(std::int32_t libCtxId, std::int32_t handleId,
                                        const char* pNpServiceName, std::uint32_t npServiceLabel,
                                        const OrbisNpWebApiPushEventFilterParameter* pFilterParam,
                                        std::uint64_t filterParamNum) {
    if (pNpServiceName == nullptr || pFilterParam == nullptr || filterParamNum == 0) {
        return Code::InvalidArgument;
    }
    // The label 0xFFFFFFFF is refused for programs built with 0x02000000 or later. Older programs
    // may still pass it, and it then reaches the filter unchanged.
    if (GetCompiledSdkVersion() >= 0x02000000 && npServiceLabel == 0xFFFFFFFFu) {
        return Code::InvalidArgument;
    }
    return CreateServiceFilter(libCtxId, handleId, pNpServiceName, npServiceLabel, pFilterParam,
                               filterParamNum);
}

std::int32_t sceNpWebApiIntCreateServicePushEventFilter(
    std::int32_t libCtxId, std::int32_t handleId, const char* pNpServiceName,
    std::uint32_t npServiceLabel, const OrbisNpWebApiPushEventFilterParameter* pFilterParam,
    std::uint64_t filterParamNum) {
    // Looser than the public export: the service name may be null and the label is not judged,
    // whatever the SDK version. Only the parameter array is required.
    if (pFilterParam == nullptr || filterParamNum == 0) {
        return Code::InvalidArgument;
    }
    return CreateServiceFilter(libCtxId, handleId, pNpServiceName, npServiceLabel, pFilterParam,
                               filterParamNum);
}

std::int32_t sceNpWebApiDeleteServicePushEventFilter(std::int32_t libCtxId, std::int32_t filterId) {
    LOG_INFO(Lib_NpWebApi, "called, libCtxId = {:#x}, filterId = {:#x}", libCtxId, filterId);
    return deleteServicePushEventFilter(libCtxId, filterId);
}

std::int32_t
sceNpWebApiCreateExtdPushEventFilter(std::int32_t libCtxId, std::int32_t handleId,
                                     const char* pNpServiceName, std::uint32_t npServiceLabel,
                                     const OrbisNpWebApiExtdPushEventFilterParameter* pFilterParam,
                                     std::uint64_t filterParamNum) {
    // The label 0xFFFFFFFF is refused only together with a service name, and here for every SDK
    // version. With a null name it passes, and that pair is the one
    // sceNpWebApiIntCreateCtxIndExtdPushEventFilter sends for a filter without a service.
    if ((pNpServiceName != nullptr && npServiceLabel == 0xFFFFFFFFu) || pFilterParam == nullptr ||
        filterParamNum == 0) {
        return Code::InvalidArgument;
    }
    const auto name = GuestText(pNpServiceName);
    std::vector<std::string> types;
    std::vector<std::vector<std::string>> keys;
    // The name is tested before the parameters are walked, so an unreadable name ends the call
    // with both vectors still empty.
    if ((pNpServiceName != nullptr && !name) ||
        !ExtdParameters(pFilterParam, filterParamNum, types, keys)) {
        return Code::InvalidArgument;
    }
    LOG_INFO(Lib_NpWebApi,
             "called, libCtxId = {:#x}, handleId = {:#x}, pNpServiceName = '{}', "
             "npServiceLabel = {:#x}",
             libCtxId, handleId, Shown(name), npServiceLabel);
    return createExtdPushEventFilter(libCtxId, handleId, name, npServiceLabel, types, keys);
}

std::int32_t sceNpWebApiIntCreateCtxIndExtdPushEventFilter(
    std::int32_t libCtxId, std::int32_t handleId,
    const OrbisNpWebApiExtdPushEventFilterParameter* pFilterParam, std::uint64_t filterParamNum) {
    if (pFilterParam == nullptr || filterParamNum == 0) {
        return Code::InvalidArgument;
    }
    std::vector<std::string> types;
    std::vector<std::vector<std::string>> keys;
    if (!ExtdParameters(pFilterParam, filterParamNum, types, keys)) {
        return Code::InvalidArgument;
    }
    LOG_INFO(Lib_NpWebApi, "called, libCtxId = {:#x}, handleId = {:#x}", libCtxId, handleId);
    // This form takes no service arguments. It fills in no name and the label 0xFFFFFFFF, which
    // gives the same call as sceNpWebApiCreateExtdPushEventFilter with a null name and that label.
    return createExtdPushEventFilter(libCtxId, handleId, std::nullopt, 0xFFFFFFFFu, types, keys);
}

std::int32_t sceNpWebApiDeleteExtdPushEventFilter(std::int32_t libCtxId, std::int32_t filterId) {
    LOG_INFO(Lib_NpWebApi, "called libCtxId = {:#x}, filterId = {:#x}", libCtxId, filterId);
    return deleteExtdPushEventFilter(libCtxId, filterId);
}

std::int32_t sceNpWebApiRegisterPushEventCallback(std::int32_t titleUserCtxId,
                                                  std::int32_t filterId,
                                                  PushEventCallbackFunc cbFunc, void* pUserArg) {
    // Programs built before version 0x01000000 may register a null function.
    // registerPushEventCallback can therefore receive one and must not assume that a function is
    // there.
    if (GetCompiledSdkVersion() >= 0x01000000 && cbFunc == nullptr) {
        return Code::InvalidArgument;
    }
    LOG_INFO(Lib_NpWebApi, "called, titleUserCtxId = {:#x}, filterId = {:#x}, cbFunc = {}",
             titleUserCtxId, filterId, Pointer(reinterpret_cast<const void*>(cbFunc)));
    return registerPushEventCallback(titleUserCtxId, filterId, cbFunc, pUserArg);
}

std::int32_t sceNpWebApiUnregisterPushEventCallback(std::int32_t titleUserCtxId,
                                                    std::int32_t callbackId) {
    LOG_INFO(Lib_NpWebApi, "called, titleUserCtxId = {:#x}, callbackId = {:#x}", titleUserCtxId,
             callbackId);
    return unregisterPushEventCallback(titleUserCtxId, callbackId);
}

std::int32_t sceNpWebApiRegisterServicePushEventCallback(std::int32_t titleUserCtxId,
                                                         std::int32_t filterId,
                                                         ServicePushEventCallbackFunc cbFunc,
                                                         void* pUserArg) {
    if (GetCompiledSdkVersion() >= 0x01000000 && cbFunc == nullptr) {
        return Code::InvalidArgument;
    }
    LOG_INFO(Lib_NpWebApi, "called, titleUserCtxId = {:#x}, filterId = {:#x}, cbFunc = {}",
             titleUserCtxId, filterId, Pointer(reinterpret_cast<const void*>(cbFunc)));
    // The target function has three callback places, one for each calling form. The public form
    // goes into the first; the internal forms use the second and third, filled by
    // RegisterIntServiceCallback.
    return registerServicePushEventCallback(titleUserCtxId, filterId, cbFunc, nullptr, nullptr,
                                            pUserArg);
}

namespace {

// The internal service callback, in its plain or its A form.
std::int32_t RegisterIntServiceCallback(std::int32_t titleUserCtxId, std::int32_t filterId,
                                        const void* cbFunc, void* pUserArg, bool a_form) {
    // Null is refused for every SDK version, unlike in the public registration. The places below
    // therefore end up with exactly one function among them.
    if (cbFunc == nullptr) {
        return Code::InvalidArgument;
    }
    LOG_INFO(Lib_NpWebApi, "called, titleUserCtxId = {:#x}, cbFunc = {}", titleUserCtxId,
             Pointer(cbFunc));
    // The first place, which belongs to the public form, stays null. The flag picks between the
    // other two: false puts the function in the second, true in the third. The place is the only
    // record of how the function expects to be called, so swapping them would call it with the
    // wrong arguments.
    return registerServicePushEventCallback(titleUserCtxId, filterId, nullptr,
                                            a_form ? nullptr : cbFunc, a_form ? cbFunc : nullptr,
                                            pUserArg);
}

} // namespace

std::int32_t sceNpWebApiIntRegisterServicePushEventCallback(std::int32_t titleUserCtxId,
                                                            std::int32_t filterId,
                                                            const void* cbFunc, void* pUserArg) {
    return RegisterIntServiceCallback(titleUserCtxId, filterId, cbFunc, pUserArg, false);
}

std::int32_t sceNpWebApiIntRegisterServicePushEventCallbackA(std::int32_t titleUserCtxId,
                                                             std::int32_t filterId,
                                                             const void* cbFunc, void* pUserArg) {
    return RegisterIntServiceCallback(titleUserCtxId, filterId, cbFunc, pUserArg, true);
}

std::int32_t sceNpWebApiUnregisterServicePushEventCallback(std::int32_t titleUserCtxId,
                                                           std::int32_t callbackId) {
    LOG_INFO(Lib_NpWebApi, "called, titleUserCtxId = {:#x}, callbackId = {:#x}", titleUserCtxId,
             callbackId);
    return unregisterServicePushEventCallback(titleUserCtxId, callbackId);
}

std::int32_t sceNpWebApiRegisterExtdPushEventCallback(std::int32_t titleUserCtxId,
                                                      std::int32_t filterId,
                                                      ExtdPushEventCallbackFunc cbFunc,
                                                      void* pUserArg) {
    if (cbFunc == nullptr) {
        return Code::InvalidArgument;
    }
    LOG_INFO(Lib_NpWebApi, "called, titleUserCtxId = {:#x}, filterId = {:#x}, cbFunc = {}",
             titleUserCtxId, filterId, Pointer(reinterpret_cast<const void*>(cbFunc)));
    // The plain form goes into the first of two callback places and leaves the second null;
    // sceNpWebApiRegisterExtdPushEventCallbackA does the reverse.
    return registerExtdPushEventCallback(titleUserCtxId, filterId, cbFunc, nullptr, pUserArg);
}

std::int32_t sceNpWebApiRegisterExtdPushEventCallbackA(std::int32_t titleUserCtxId,
                                                       std::int32_t filterId,
                                                       ExtdPushEventCallbackFunc cbFunc,
                                                       void* pUserArg) {
    if (cbFunc == nullptr) {
        return Code::InvalidArgument;
    }
    LOG_INFO(Lib_NpWebApi, "called, titleUserCtxId = {:#x}, cbFunc = {}", titleUserCtxId,
             Pointer(reinterpret_cast<const void*>(cbFunc)));
    // Both forms have the same function type, so the compiler would not notice if the two places
    // were swapped. The order of null and function here is what marks the A form.
    return registerExtdPushEventCallback(titleUserCtxId, filterId, nullptr, cbFunc, pUserArg);
}

std::int32_t sceNpWebApiUnregisterExtdPushEventCallback(std::int32_t titleUserCtxId,
                                                        std::int32_t callbackId) {
    LOG_INFO(Lib_NpWebApi, "called, titleUserCtxId = {:#x}, callbackId = {:#x}", titleUserCtxId,
             callbackId);
    return unregisterExtdPushEventCallback(titleUserCtxId, callbackId);
}

// Decodes a Base64 text and splits the result at its first '@' into a handle and an option part,
// which fill the record. Unlike the other exports it answers bad arguments with NpInvalidArgument.
// Text that does not decode to anything sensible is not an error: the call still returns 0.
std::int32_t sceNpWebApiUtilityParseNpId(const char* jsonNpId, OrbisNpId* npId) {
    if (jsonNpId == nullptr) {
        return Code::NpInvalidArgument;
    }
    const auto text = GuestText(jsonNpId);
    if (!text || !GuestRecordWritableOrNull(npId)) {
        return Code::NpInvalidArgument;
    }
    std::string decoded;
    std::uint32_t bits = 0;
    int pending = 0;
    // Each character adds six bits and a byte is taken out as soon as eight are waiting. For
    // "YUBi": Y is 24, so 6 bits wait; U is 20, making 12, and the top 8 give 97, an 'a', with 4
    // left; B gives '@' with 2 left; i gives 'b' with none left. The result is "a@b".
    for (const char c : *text) {
        // The -1 survives for characters outside the alphabet, such as line breaks. They are
        // skipped further down without disturbing the bits collected so far.
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            // Padding ends the data, so the loop stops here and whatever follows is not looked at.
            // Bits still waiting are fewer than eight and are dropped.
            break;
        }
        if (value < 0) {
            continue;
        }
        // Old bits are shifted out at the top of the 32-bit word, which is well defined for an
        // unsigned type. Nothing is lost by it, since at most 12 bits are waiting at any time.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            // The shift brings the oldest eight waiting bits to the bottom, and the mask removes
            // bits above them that were already written out as earlier bytes.
            decoded.push_back(static_cast<char>((bits >> pending) & 0xFF));
        }
    }
    // Without an '@' the whole decoded text is the handle and the options stay empty.
    std::string handle = decoded;
    std::string options;
    if (const std::size_t at = decoded.find('@'); at != std::string::npos) {
        handle = decoded.substr(0, at);
        for (const char c : decoded.substr(at + 1)) {
            if (c != '.' && c != '/') {
                options.push_back(c);
            }
        }
    }
    // A null record is allowed. The text is then parsed and logged, and the call succeeds without
    // storing anything.
    if (npId != nullptr) {
        *npId = NpIdFromText(handle);
        // These writes must come after the assignment above, which replaces the whole record and
        // would wipe them. At most 8 bytes are copied: "b1xy" fills four and leaves the rest as
        // NpIdFromText set them, while anything past the eighth byte is cut off. No terminator is
        // added.
        std::memcpy(npId->opt, options.data(), std::min<std::size_t>(8, options.size()));
        npId->reserved[0] = 1;
    }
    LOG_INFO(Lib_NpWebApi, "parsed npId -> handle='{}' opt='{}'", handle, options);
    return 0;
}

namespace {

// The exports known only by NID: each logs under its own name.
#define NP_WEB_API_STUB(name) NP_STUB_EXPORT(Lib_NpWebApi, name, 0)
// Every name listed here appears once more in RegisterLib, where it is tied to its NID. A new stub
// needs both lines: without the second one it is defined but the loader has no way to find it.
NP_WEB_API_STUB(Func_064C4ED1EDBEB9E8)
NP_WEB_API_STUB(Func_0783955D4E9563DA)
NP_WEB_API_STUB(Func_1A6D77F3FD8323A8)
NP_WEB_API_STUB(Func_1E0693A26FE0F954)
NP_WEB_API_STUB(Func_24A9B5F1D77000CF)
NP_WEB_API_STUB(Func_24AAA6F50E4C2361)
NP_WEB_API_STUB(Func_24D8853D6B47FC79)
NP_WEB_API_STUB(Func_279B3E9C7C4A9DC5)
NP_WEB_API_STUB(Func_28461E29E9F8D697)
NP_WEB_API_STUB(Func_3C29624704FAB9E0)
NP_WEB_API_STUB(Func_3F027804ED2EC11E)
NP_WEB_API_STUB(Func_4066C94E782997CD)
NP_WEB_API_STUB(Func_47C85356815DBE90)
NP_WEB_API_STUB(Func_4FCE8065437E3B87)
NP_WEB_API_STUB(Func_536280BE3DABB521)
NP_WEB_API_STUB(Func_57A0E1BC724219F3)
NP_WEB_API_STUB(Func_5819749C040B6637)
NP_WEB_API_STUB(Func_6198D0C825E86319)
NP_WEB_API_STUB(Func_61F2B9E8AB093743)
NP_WEB_API_STUB(Func_6BC388E6113F0D44)
NP_WEB_API_STUB(Func_7500F0C4F8DC2D16)
NP_WEB_API_STUB(Func_75A03814C7E9039F)
NP_WEB_API_STUB(Func_789D6026C521416E)
NP_WEB_API_STUB(Func_7DED63D06399EFFF)
NP_WEB_API_STUB(Func_7E55A2DCC03D395A)
NP_WEB_API_STUB(Func_7E6C8F9FB86967F4)
NP_WEB_API_STUB(Func_7F04B7D4A7D41E80)
NP_WEB_API_STUB(Func_8E167252DFA5C957)
NP_WEB_API_STUB(Func_95D0046E504E3B09)
NP_WEB_API_STUB(Func_97284BFDA4F18FDF)
NP_WEB_API_STUB(Func_99E32C1F4737EAB4)
NP_WEB_API_STUB(Func_9CFF661EA0BCBF83)
NP_WEB_API_STUB(Func_9EB0E1F467AC3B29)
NP_WEB_API_STUB(Func_A2318FE6FBABFAA3)
NP_WEB_API_STUB(Func_BA07A2E1BF7B3971)
NP_WEB_API_STUB(Func_BD0803EEE0CC29A0)
NP_WEB_API_STUB(Func_BE6F4E5524BB135F)
NP_WEB_API_STUB(Func_C0D490EB481EA4D0)
NP_WEB_API_STUB(Func_C175D392CA6D084A)
NP_WEB_API_STUB(Func_CD0136AF165D2F2F)
NP_WEB_API_STUB(Func_D1C0ADB7B52FEAB5)
NP_WEB_API_STUB(Func_E324765D18EE4D12)
NP_WEB_API_STUB(Func_E789F980D907B653)
NP_WEB_API_STUB(Func_F9A32E8685627436)
#undef NP_WEB_API_STUB

} // namespace

// Called with the loader's symbol table, it ties the NIDs that guest programs import to the
// functions above. The NIDs are fixed by those programs, so a changed string means the import no
// longer finds its function.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Push events reach the guest through DrainPushEvents, which is handed to the NP manager under
    // a name of its own. This is the only place here that connects it.
    NpManager::RegisterNpCallback("npwebapi_push", DrainPushEvents);
    const LibExports add{sym, "libSceNpWebApi"};
    // The compat exports have their own library name but belong to the module libSceNpWebApi, so
    // the two extra arguments are needed there and left at their defaults for the main library.
    const LibExports compat{sym, "libSceNpWebApiCompat", 1, "libSceNpWebApi"};
    // The twelve compat entries use the same NIDs and functions as their counterparts in the main
    // list below. The two lists have to agree: an entry changed in one should be changed in the
    // other.
    compat("x1Y7yiYSk7c", sceNpWebApiCreateContext);
    compat("y5Ta5JCzQHY", sceNpWebApiCreatePushEventFilter);
    compat("sIFx734+xys", sceNpWebApiCreateServicePushEventFilter);
    compat("zE+R6Rcx3W0", sceNpWebApiDeletePushEventFilter);
    compat("PfQ+f6ws764", sceNpWebApiDeleteServicePushEventFilter);
    compat("vrM02A5Gy1M", sceNpWebApiRegisterExtdPushEventCallback);
    compat("HVgWmGIOKdk", sceNpWebApiRegisterNotificationCallback);
    compat("PfSTDCgNMgc", sceNpWebApiRegisterPushEventCallback);
    compat("kJQJE0uKm5w", sceNpWebApiRegisterServicePushEventCallback);
    compat("wjYEvo4xbcA", sceNpWebApiUnregisterNotificationCallback);
    compat("qK4o2656W4w", sceNpWebApiUnregisterPushEventCallback);
    compat("2edrkr0c-wg", sceNpWebApiUnregisterServicePushEventCallback);
    // From here on the entries belong to the main library. Their order carries no meaning for the
    // functions, but each function must stay beside its own NID, since a swapped pair would still
    // compile wherever the adder takes both signatures.
    add("WKcm4PeyJww", sceNpWebApiAbortHandle);
    add("JzhYTP2fG18", sceNpWebApiAbortRequest);
    add("joRjtRXTFoc", sceNpWebApiAddHttpRequestHeader);
    add("19KgfJXgM+U", sceNpWebApiAddMultipartPart);
    add("gVNNyxf-1Sg", sceNpWebApiCheckTimeout);
    add("KQIkDGf80PQ", sceNpWebApiClearAllUnusedConnection);
    add("f-pgaNSd1zc", sceNpWebApiClearUnusedConnection);
    add("x1Y7yiYSk7c", sceNpWebApiCreateContext);
    add("zk6c65xoyO0", sceNpWebApiCreateContextA);
    add("M2BUB+DNEGE", sceNpWebApiCreateExtdPushEventFilter);
    add("79M-JqvvGo0", sceNpWebApiCreateHandle);
    add("KBxgeNpoRIQ", sceNpWebApiCreateMultipartRequest);
    add("y5Ta5JCzQHY", sceNpWebApiCreatePushEventFilter);
    add("rdgs5Z1MyFw", sceNpWebApiCreateRequest);
    add("sIFx734+xys", sceNpWebApiCreateServicePushEventFilter);
    add("XUjdsSTTZ3U", sceNpWebApiDeleteContext);
    add("pfaJtb7SQ80", sceNpWebApiDeleteExtdPushEventFilter);
    add("5Mn7TYwpl30", sceNpWebApiDeleteHandle);
    add("zE+R6Rcx3W0", sceNpWebApiDeletePushEventFilter);
    add("noQgleu+KLE", sceNpWebApiDeleteRequest);
    add("PfQ+f6ws764", sceNpWebApiDeleteServicePushEventFilter);
    add("UJ8H+7kVQUE", sceNpWebApiGetConnectionStats);
    add("2qSZ0DgwTsc", sceNpWebApiGetErrorCode);
    add("VwJ5L0Higg0", sceNpWebApiGetHttpResponseHeaderValue);
    add("743ZzEBzlV8", sceNpWebApiGetHttpResponseHeaderValueLength);
    add("k210oKgP80Y", sceNpWebApiGetHttpStatusCode);
    add("3OnubUs02UM", sceNpWebApiGetMemoryPoolStats);
    add("G3AnLNdRBjE", sceNpWebApiInitialize);
    add("FkuwsD64zoQ", sceNpWebApiInitializeForPresence);
    add("c1pKoztonB8", sceNpWebApiIntCreateCtxIndExtdPushEventFilter);
    add("N2Jbx4tIaQ4", sceNpWebApiIntCreateRequest);
    add("TZSep4xB4EY", sceNpWebApiIntCreateServicePushEventFilter);
    add("8Vjplhyyc44", sceNpWebApiIntInitialize);
    add("VjVukb2EWPc", sceNpWebApiIntRegisterServicePushEventCallback);
    add("sfq23ZVHVEw", sceNpWebApiIntRegisterServicePushEventCallbackA);
    add("CQtPRSF6Ds8", sceNpWebApiReadData);
    add("vrM02A5Gy1M", sceNpWebApiRegisterExtdPushEventCallback);
    add("jhXKGQJ4egI", sceNpWebApiRegisterExtdPushEventCallbackA);
    add("HVgWmGIOKdk", sceNpWebApiRegisterNotificationCallback);
    add("PfSTDCgNMgc", sceNpWebApiRegisterPushEventCallback);
    add("kJQJE0uKm5w", sceNpWebApiRegisterServicePushEventCallback);
    add("KCItz6QkeGs", sceNpWebApiSendMultipartRequest);
    add("DsPOTEvSe7M", sceNpWebApiSendMultipartRequest2);
    add("kVbL4hL3K7w", sceNpWebApiSendRequest);
    add("KjNeZ-29ysQ", sceNpWebApiSendRequest2);
    add("6g6q-g1i4XU", sceNpWebApiSetHandleTimeout);
    add("gRiilVCvfAI", sceNpWebApiSetMaxConnection);
    add("i0dr6grIZyc", sceNpWebApiSetMultipartContentType);
    add("qWcbJkBj1Lg", sceNpWebApiSetRequestTimeout);
    add("asz3TtIqGF8", sceNpWebApiTerminate);
    add("PqCY25FMzPs", sceNpWebApiUnregisterExtdPushEventCallback);
    add("wjYEvo4xbcA", sceNpWebApiUnregisterNotificationCallback);
    add("qK4o2656W4w", sceNpWebApiUnregisterPushEventCallback);
    add("2edrkr0c-wg", sceNpWebApiUnregisterServicePushEventCallback);
    add("or0e885BlXo", sceNpWebApiUtilityParseNpId);
    add("uRsskUhAfnM", sceNpWebApiVshInitialize);
    // The remaining entries are the stubs generated above. They sit in an unnamed namespace and
    // can be named only within this source file, so their registration has to stay here with them.
    add("BkxO0e2+ueg", Func_064C4ED1EDBEB9E8);
    add("B4OVXU6VY9o", Func_0783955D4E9563DA);
    add("Gm138-2DI6g", Func_1A6D77F3FD8323A8);
    add("HgaTom-g+VQ", Func_1E0693A26FE0F954);
    add("JKm18ddwAM8", Func_24A9B5F1D77000CF);
    add("JKqm9Q5MI2E", Func_24AAA6F50E4C2361);
    add("JNiFPWtH-Hk", Func_24D8853D6B47FC79);
    add("J5s+nHxKncU", Func_279B3E9C7C4A9DC5);
    add("KEYeKen41pc", Func_28461E29E9F8D697);
    add("PCliRwT6ueA", Func_3C29624704FAB9E0);
    add("PwJ4BO0uwR4", Func_3F027804ED2EC11E);
    add("QGbJTngpl80", Func_4066C94E782997CD);
    add("R8hTVoFdvpA", Func_47C85356815DBE90);
    add("T86AZUN+O4c", Func_4FCE8065437E3B87);
    add("U2KAvj2rtSE", Func_536280BE3DABB521);
    add("V6DhvHJCGfM", Func_57A0E1BC724219F3);
    add("WBl0nAQLZjc", Func_5819749C040B6637);
    add("YZjQyCXoYxk", Func_6198D0C825E86319);
    add("YfK56KsJN0M", Func_61F2B9E8AB093743);
    add("a8OI5hE-DUQ", Func_6BC388E6113F0D44);
    add("dQDwxPjcLRY", Func_7500F0C4F8DC2D16);
    add("daA4FMfpA58", Func_75A03814C7E9039F);
    add("eJ1gJsUhQW4", Func_789D6026C521416E);
    add("fe1j0GOZ7-8", Func_7DED63D06399EFFF);
    add("flWi3MA9OVo", Func_7E55A2DCC03D395A);
    add("fmyPn7hpZ-Q", Func_7E6C8F9FB86967F4);
    add("fwS31KfUHoA", Func_7F04B7D4A7D41E80);
    add("jhZyUt+lyVc", Func_8E167252DFA5C957);
    add("ldAEblBOOwk", Func_95D0046E504E3B09);
    add("lyhL-aTxj98", Func_97284BFDA4F18FDF);
    add("meMsH0c36rQ", Func_99E32C1F4737EAB4);
    add("nP9mHqC8v4M", Func_9CFF661EA0BCBF83);
    add("nrDh9GesOyk", Func_9EB0E1F467AC3B29);
    add("ojGP5vur+qM", Func_A2318FE6FBABFAA3);
    add("ugei4b97OXE", Func_BA07A2E1BF7B3971);
    add("vQgD7uDMKaA", Func_BD0803EEE0CC29A0);
    add("vm9OVSS7E18", Func_BE6F4E5524BB135F);
    add("wNSQ60gepNA", Func_C0D490EB481EA4D0);
    add("wXXTksptCEo", Func_C175D392CA6D084A);
    add("zQE2rxZdLy8", Func_CD0136AF165D2F2F);
    add("0cCtt7Uv6rU", Func_D1C0ADB7B52FEAB5);
    add("4yR2XRjuTRI", Func_E324765D18EE4D12);
    add("54n5gNkHtlM", Func_E789F980D907B653);
    add("+aMuhoVidDY", Func_F9A32E8685627436);
}

} // namespace Libraries::Np::NpWebApi
