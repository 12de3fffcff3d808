/*
 * Answers the game's matching calls: it sets the library up, keeps contexts and their callbacks,
 * passes requests to the online service and answers a few from cached room data. A request goes
 * through one chain of checks, receives a fresh id, and then reaches either an Mm builder or, when
 * the cache can answer, the event dispatcher as a finished event. Contexts are reached through a
 * table held by NpHandler, while SignalingHandler counts them. sceNpMatching2Initialize has to
 * come first, since calls that do more than log answer ErrNotInitialized until then, and a context
 * must exist before it can be started, take requests or hold its own callbacks.
 */
#include "core/libraries/np/np_matching2/np_matching2.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/libs.h"
#include "core/libraries/net/net.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_mm.h"
#include "core/libraries/np/np_matching2/np_matching2_signaling.h"
#include "core/libraries/np/signaling_handler/signaling_handler.h"
#include "core/memory.h"

namespace Libraries::Np::NpMatching2 {

namespace {

// The two parameter sizes sceNpMatching2Initialize accepts. The longer record reaches 8 bytes
// further, and sslPoolSize is read only when the record states 48.
constexpr std::uint64_t InitializeParamSize = 40;
constexpr std::uint64_t InitializeParamSslSize = 48;
// The event codes the cache-answered exports hand to CacheRequest, which copies them into
// requestEvent so that the game's callback can tell which kind of answer it holds.
constexpr std::uint16_t EventRoomDataInternal = 0x010A;
constexpr std::uint16_t EventRoomMemberDataInternal = 0x710C;
constexpr std::uint16_t EventPingInfo = 0x0E01;

NpHandler& ExportsHandler() {
    return NpHandler::Instance();
}

// The table is reached through the handler and not owned here, which is why
// sceNpMatching2Terminate has to empty it explicitly.
ContextTable& ExportsContexts() {
    return ExportsHandler().GetMatching2ContextTable();
}

// True means the caller must stop and return ErrNotInitialized. The log line is written here, so
// callers add none of their own.
bool NotInitialized() {
    if (IsInitialized()) {
        return false;
    }
    LOG_ERROR(Lib_NpMatching2, "not initialized");
    return true;
}

// Returns an empty pointer for an unknown id after logging it. The caller chooses the error code,
// so each use needs its own null test.
ContextPtr FindOrLog(std::uint16_t ctx_id) {
    ContextPtr ctx = ExportsContexts().Find(ctx_id);
    if (!ctx) {
        LOG_ERROR(Lib_NpMatching2, "invalid context id");
    }
    return ctx;
}

// All three conditions must hold: a connection, the setting enabled for the current config mode,
// and no disabling during this run. They are read anew on each call, so a changed setting counts
// from the next sceNpMatching2ContextStart.
bool NetworkUsable() {
    const auto settings = EmulatorSettingsImpl::GetInstance();
    return settings->ConnectedToNetwork() &&
           settings->network.vos_net_enabled.Get(settings->config_mode) &&
           !settings->vosnet_disabled_this_run.load();
}

// The option record's callback pair, or none when there is no record the game may read.
const RequestOptCallbackRecord* OptCallback(const Opt* opt) {
    // The cast below reads an Opt through the smaller record type, which works only while callback
    // and arg sit at the same offsets in both. Moving either field in one struct stops the build
    // here instead of handing a wrong pointer to the game's callback.
    static_assert(offsetof(Opt, callback) == offsetof(RequestOptCallbackRecord, callback));
    static_assert(offsetof(Opt, arg) == offsetof(RequestOptCallbackRecord, arg));
    if (!GuestRecordReadable(opt)) {
        return nullptr;
    }
    return reinterpret_cast<const RequestOptCallbackRecord*>(opt);
}

// Gives an empty view for an id that cannot be read. The view owns no text, so use it at once, as
// the log line in sceNpMatching2CreateContext does, and do not store it.
std::string_view NpIdText(const OrbisNpId* id) {
    if (!GuestRecordReadable(id)) {
        return {};
    }
    return GuestFieldView(id->handle.data);
}

// Steps 2 to 4 shared by every request: initialised, a readable request and a writable id
// output, a request the builders accept, and a live context.
template <typename Request>
ContextPtr CheckRequest(std::uint16_t ctx_id, const Request* request, std::uint32_t* req_id,
                        std::int32_t* refusal) {
    // The order decides which error the game sees when several things are wrong. An uninitialised
    // library wins over bad pointers, bad pointers over a refused request, and a refused request
    // over an unknown context: a null request with a dead ctx_id gives ErrInvalidArgument, not
    // ErrContextNotFound.
    if (NotInitialized()) {
        *refusal = ErrNotInitialized;
        return nullptr;
    }
    if (!GuestRecordReadable(request) || !GuestRecordWritable(req_id)) {
        LOG_ERROR(Lib_NpMatching2, "request or requestId null");
        *refusal = ErrInvalidArgument;
        return nullptr;
    }
    // Settled at compile time: a request type with a matching CheckMmRequest overload is checked,
    // and one without it skips the block. Adding an overload visible here therefore turns the
    // check on for that type with no change to its export. A nonzero code goes back to the game
    // unchanged.
    if constexpr (requires { CheckMmRequest(request); }) {
        if (const std::int32_t checked = CheckMmRequest(request); checked != 0) {
            LOG_ERROR(Lib_NpMatching2, "request refused: {:#x}",
                      static_cast<std::uint32_t>(checked));
            *refusal = checked;
            return nullptr;
        }
    }
    ContextPtr ctx = FindOrLog(ctx_id);
    if (!ctx) {
        *refusal = ErrContextNotFound;
    }
    return ctx;
}

// A request the checks accept: its one-shot option taken, a fresh id written before anything is
// sent.
template <typename Request>
ContextPtr BeginRequest(std::uint16_t ctx_id, const Request* request, const Opt* opt,
                        std::uint32_t* req_id, std::int32_t* refusal, std::uint32_t* id) {
    // On refusal neither id nor the game's req_id is written and no option is stored, so a failed
    // call leaves nothing behind for the next one.
    ContextPtr ctx = CheckRequest(ctx_id, request, req_id, refusal);
    if (ctx) {
        // This has to precede the send or the answer, because CacheRequest takes the callback out
        // of the context again with TakeRequestCallback. It also runs when OptCallback gives null,
        // so requests with and without options follow one path. The id is kept in host memory as
        // well, so later steps use that copy and need not reread the game's req_id.
        SetRequestOptCallback(ctx, OptCallback(opt));
        *id = NextRequestId();
        *req_id = *id;
    }
    return ctx;
}

// A request to the online service: the one-shot option, a fresh id written before anything is
// sent, then the builder.
template <typename Request, typename Build>
std::int32_t ServerRequest(std::uint16_t ctx_id, const Request* request, const Opt* opt,
                           std::uint32_t* req_id, Build build, bool builder_result = false) {
    std::int32_t refusal = 0;
    std::uint32_t id = 0;
    const ContextPtr ctx = BeginRequest(ctx_id, request, opt, req_id, &refusal, &id);
    if (!ctx) {
        return refusal;
    }
    // The builder runs before this returns and gets the context by reference. Its code is dropped
    // unless builder_result is set, so the call normally answers 0 once the checks have passed.
    // The cast keeps the bits, so an unsigned 0x80000001 reaches the game as the negative
    // -2147483647.
    const auto result = static_cast<std::int32_t>(build(*ctx, id));
    return builder_result ? result : 0;
}

// The builder shapes accepted by Submit and SubmitInForm: context id, request id and request
// record, with the second shape adding a flag for the A form. Request is deduced from both the
// record and the builder, so pairing an export with a builder for another record type does not
// compile.
template <typename Request>
using MmBuilder = std::uint32_t (*)(std::uint16_t, std::uint32_t, const Request*);
template <typename Request>
using MmFormBuilder = std::uint32_t (*)(std::uint16_t, std::uint32_t, const Request*, bool);

// Adapts a plain builder to ServerRequest. The context argument is ignored because these builders
// take the id instead. Capturing by reference is sound since ServerRequest calls the lambda before
// it returns; a builder call deferred beyond that would need copies.
template <typename Request>
std::int32_t Submit(std::uint16_t ctx_id, const Request* request, const Opt* opt,
                    std::uint32_t* req_id, MmBuilder<Request> build, bool builder_result = false) {
    return ServerRequest(
        ctx_id, request, opt, req_id,
        [&](ContextObject&, std::uint32_t id) { return build(ctx_id, id, request); },
        builder_result);
}

// A request whose message and answer follow the context's form, or the A form when `always_a`.
template <typename Request>
std::int32_t SubmitInForm(std::uint16_t ctx_id, const Request* request, const Opt* opt,
                          std::uint32_t* req_id, MmFormBuilder<Request> build,
                          bool always_a = false) {
    // The form is worked out when the request is made. On a context whose aVariant is false,
    // sceNpMatching2GetUserInfoList gives false || false and asks for the plain form, while
    // sceNpMatching2GetUserInfoListA passes always_a and gets true || false, the A form.
    return ServerRequest(ctx_id, request, opt, req_id, [&](ContextObject& ctx, std::uint32_t id) {
        return build(ctx_id, id, request, always_a || ctx.aVariant);
    });
}

// A request answered at once from the context's cache, with error code 0 whatever it holds.
template <typename Request, typename Fill>
std::int32_t CacheRequest(std::uint16_t ctx_id, const Request* request, const Opt* opt,
                          std::uint32_t* req_id, std::uint16_t event, Fill fill) {
    std::int32_t refusal = 0;
    std::uint32_t id = 0;
    const ContextPtr ctx = BeginRequest(ctx_id, request, opt, req_id, &refusal, &id);
    if (!ctx) {
        return refusal;
    }
    // The payload owns the storage behind the answer. The event takes over this shared pointer
    // further down, and moving a shared_ptr leaves the object at its address, so a data pointer
    // into the payload stays valid for as long as the event holds it.
    auto payload = std::make_shared<CallbackPayload>();
    const void* data = fill(*ctx, *payload);
    // The callback pair is taken now and travels inside the event, so an option set by a later
    // request on the same context does not change who receives this answer.
    const auto [callback, arg] = TakeRequestCallback(ctx);
    Matching2Event answer = EventNow(Matching2EventType::REQUEST, ctx, ctx->id);
    answer.reqId = id;
    answer.requestEvent = event;
    answer.errorCode = 0;
    answer.requestCallback = callback;
    answer.requestCallbackArg = arg;
    answer.requestData = data;
    answer.payload = std::move(payload);
    // By this point BeginRequest has already written the id to the game's req_id, so a callback
    // that runs early can still match reqId to its request. The event is moved away and must not
    // be touched afterwards.
    ScheduleEvent(std::move(answer));
    return 0;
}

// The live context of an initialised library for a call whose arguments are `usable` (the line
// `unusable` logged when not), or the code the call answers in `refusal`.
ContextPtr CheckedContext(std::uint16_t ctx_id, bool usable, const char* unusable,
                          std::int32_t* refusal) {
    // The caller works out `usable` before this runs, yet the initialised test still decides
    // first. sceNpMatching2GetServerId with an unwritable output on an uninitialised library
    // answers ErrNotInitialized, and ErrInvalidArgument only once the library is set up. `refusal`
    // is left alone on success.
    if (NotInitialized()) {
        *refusal = ErrNotInitialized;
        return nullptr;
    }
    if (!usable) {
        LOG_ERROR(Lib_NpMatching2, "{}", unusable);
        *refusal = ErrInvalidArgument;
        return nullptr;
    }
    ContextPtr ctx = FindOrLog(ctx_id);
    if (!ctx) {
        *refusal = ErrContextNotFound;
    }
    return ctx;
}

// For calls with no pointer argument to test beforehand. Passing true rules out the
// ErrInvalidArgument branch, so the message can be empty.
ContextPtr LiveContext(std::uint16_t ctx_id, std::int32_t* refusal) {
    return CheckedContext(ctx_id, true, "", refusal);
}

// The member pointers choose which of the context's callback pairs is set, and Fn is deduced from
// both the field and the callback, so a callback of the wrong type does not compile. Both halves
// go through StoreCallbackPair in one call instead of two plain assignments; readers use
// LoadCallbackPair in the same way, so that a function is not matched with another registration's
// argument.
template <typename Fn>
std::int32_t RegisterCallback(std::uint16_t ctx_id, Fn ContextObject::*field,
                              void* ContextObject::*arg_field, Fn callback, void* userdata) {
    std::int32_t refusal = 0;
    const ContextPtr ctx = LiveContext(ctx_id, &refusal);
    if (!ctx) {
        return refusal;
    }
    StoreCallbackPair(*ctx, (*ctx).*field, (*ctx).*arg_field, callback, userdata);
    return 0;
}

// Shared by the plain and A exports, which differ only in a_form. The type is passed on unsigned,
// so a negative value arrives as a large one: -1 becomes 4294967295. The code from
// FillMatching2ConnectionInfo is the call's own result.
std::int32_t ReadConnectionInfo(std::uint16_t ctx_id, std::uint64_t room_id,
                                std::uint16_t member_id, std::int32_t type,
                                OrbisNpMatching2SignalingConnectionInfo* info, bool a_form) {
    std::int32_t refusal = 0;
    const ContextPtr ctx = LiveContext(ctx_id, &refusal);
    if (!ctx) {
        return refusal;
    }
    return FillMatching2ConnectionInfo(*ctx, room_id, member_id, static_cast<std::uint32_t>(type),
                                       info, a_form);
}

// A new context, counted among the signaling runtime's users.
std::int32_t CreateCountedContext(const OrbisNpId* np_id, std::uint32_t service_label,
                                  std::uint16_t* ctx_id, bool a_variant) {
    // The reference is added only after the context exists. A failed creation returns first and
    // leaves the count as it was, since no sceNpMatching2DestroyContext would follow to release
    // it.
    if (const std::int32_t rc =
            CreateContext(ExportsContexts(), np_id, service_label, ctx_id, a_variant);
        rc != 0) {
        return rc;
    }
    SignalingHandler::AddContextRef();
    return 0;
}

// fmt refuses typed object pointers in its arguments but prints const void*, so log lines pass
// their pointers through here. Function pointers do not convert by themselves and need a cast
// first.
const void* Address(const void* pointer) {
    return pointer;
}

} // namespace

// ---- Set-up and contexts ----

std::int32_t sceNpMatching2Initialize(const OrbisNpMatching2InitializeParam* param) {
    LOG_INFO(Lib_NpMatching2, "called");
    if (IsInitialized()) {
        LOG_ERROR(Lib_NpMatching2, "already initialized");
        return ErrAlreadyInitialized;
    }
    // The record is tested in two stages because its size is itself a field. First 40 bytes must
    // be readable so that `size` can be loaded, then 48 if the record claims that many. A size of
    // 44 is refused, and so is a size of 48 where only the first 40 bytes can be read.
    const bool readable = param != nullptr && Core::GuestCanRead(param, InitializeParamSize);
    const std::uint64_t size = readable ? param->size : 0;
    if (!readable || (size != InitializeParamSize && size != InitializeParamSslSize) ||
        (size == InitializeParamSslSize && !Core::GuestCanRead(param, InitializeParamSslSize))) {
        LOG_ERROR(Lib_NpMatching2, "param null or invalid size");
        return ErrInvalidArgument;
    }
    LOG_INFO(Lib_NpMatching2, "poolSize={:#x} stackSize={:#x} priority={} size={:#x}",
             param->poolSize, param->stackSize, param->priority, size);
    // sslPoolSize belongs to the longer record only. Reading it for a 40-byte record would go past
    // the memory checked above.
    if (size == InitializeParamSslSize) {
        LOG_INFO(Lib_NpMatching2, "sslPoolSize={:#x}", param->sslPoolSize);
    }
    // The dispatcher starts before the flag is set, so a call that passes the initialised test
    // finds it ready to take events. The pool sizes, stack size and priority are only logged; they
    // are not handed to the dispatcher.
    InitEventDispatcher();
    SetInitialized(true);
    return 0;
}

std::int32_t sceNpMatching2Terminate() {
    LOG_INFO(Lib_NpMatching2, "called");
    if (NotInitialized()) {
        return ErrNotInitialized;
    }
    // The flag drops first so that new calls are refused while the rest is taken down, the reverse
    // of the order in sceNpMatching2Initialize. The dispatcher then shuts down before the contexts
    // its events refer to are cleared. Resetting the id counter lets the next initialisation start
    // its request ids afresh.
    SetInitialized(false);
    ShutdownEventDispatcher();
    ExportsContexts().Clear();
    ResetNextRequestId();
    SignalingHandler::ReleaseContextRef();
    return 0;
}

std::int32_t sceNpMatching2CreateContext(const OrbisNpMatching2CreateContextParam* param,
                                         std::uint16_t* ctx_id) {
    // Tested ahead of the log line because that line already reads the record. An unreadable param
    // is logged with an empty id and zeros, and is refused only after the initialised test.
    const bool readable = GuestRecordReadable(param);
    LOG_INFO(Lib_NpMatching2, "called, npId = {}, serviceLabel = {}, size = {}",
             readable ? NpIdText(param->npId) : std::string_view{},
             readable ? param->serviceLabel : 0, readable ? param->size : 0);
    if (NotInitialized()) {
        return ErrNotInitialized;
    }
    // The readable test stands first so that the short circuit protects param->size and
    // param->npId. The size must match exactly, with no allowance for longer records. A null npId
    // is accepted and passed on as null, but one that is set must be readable.
    if (!readable || !GuestRecordWritable(ctx_id) || param->size != sizeof(*param) ||
        (param->npId != nullptr && !GuestRecordReadable(param->npId))) {
        LOG_ERROR(Lib_NpMatching2, "param null, invalid size, or ctxId null");
        return ErrInvalidArgument;
    }
    return CreateCountedContext(param->npId, param->serviceLabel, ctx_id, false);
}

std::int32_t sceNpMatching2CreateContextA(const OrbisNpMatching2CreateContextParamA* param,
                                          std::uint16_t* ctx_id) {
    const bool readable = GuestRecordReadable(param);
    LOG_INFO(Lib_NpMatching2, "called, userId = {}, serviceLabel = {}, size = {}",
             readable ? param->userId : -1, readable ? param->serviceLabel : 0,
             readable ? param->size : 0);
    if (NotInitialized()) {
        return ErrNotInitialized;
    }
    if (!readable || !GuestRecordWritable(ctx_id) || param->size != sizeof(*param)) {
        LOG_ERROR(Lib_NpMatching2, "param null, invalid size, or ctxId null");
        return ErrInvalidArgument;
    }
    // The A form names a local user, so the handler supplies the NP id that the plain form
    // receives from the game. np_id is a local variable, so the pointer passed on is good only for
    // the duration of the call. The final true marks the context as A form.
    const OrbisNpId np_id = ExportsHandler().GetNpId(param->userId);
    return CreateCountedContext(&np_id, param->serviceLabel, ctx_id, true);
}

std::int32_t sceNpMatching2DestroyContext(std::uint16_t ctx_id) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}", ctx_id);
    if (NotInitialized()) {
        return ErrNotInitialized;
    }
    // The signaling reference is released only when Destroy succeeds. An id that it refuses
    // returns earlier, so calling with a wrong id cannot lower the count held for other contexts.
    if (!ExportsContexts().Destroy(ctx_id)) {
        LOG_ERROR(Lib_NpMatching2, "invalid context id");
        return ErrContextNotFound;
    }
    SignalingHandler::ReleaseContextRef();
    return 0;
}

std::int32_t sceNpMatching2ContextStart(std::uint16_t ctx_id, std::uint64_t timeout) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}, timeout = {}", ctx_id, timeout);
    if (NotInitialized()) {
        return ErrNotInitialized;
    }
    // The network is tested before the id is looked up, so an unknown ctx_id without a network
    // answers ErrNotConnectedToNetwork. The timeout is only logged.
    if (!NetworkUsable()) {
        LOG_ERROR(Lib_NpMatching2, "not connected to network");
        return ErrNotConnectedToNetwork;
    }
    // The table has to accept the start before the service hears of it. A nonzero code from Start
    // goes straight to the game and MmContextStart is not called.
    if (const std::int32_t rc = ExportsContexts().Start(ctx_id); rc != 0) {
        return rc;
    }
    MmContextStart(ctx_id);
    return 0;
}

std::int32_t sceNpMatching2ContextStop(std::uint16_t ctx_id) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}", ctx_id);
    if (NotInitialized()) {
        return ErrNotInitialized;
    }
    // A stop the table refuses ends here, before any transport is released or message sent, so the
    // context's rooms are not disturbed.
    if (const std::int32_t rc = ExportsContexts().Stop(ctx_id); rc != 0) {
        return rc;
    }
    // Looked up again because Stop returns only a code. The result can be empty, hence the null
    // test before the context is used. Room transports are released only when a signaling callback
    // is registered, and before the service is told of the stop.
    const ContextPtr ctx = ExportsContexts().Find(ctx_id);
    if (ctx && LoadCallbackPair(*ctx, ctx->signalingCallback, ctx->signalingCallbackArg).first !=
                   nullptr) {
        SignalingHandler::ReleaseAllRoomTransports(*ctx, SignalingLocalEnded);
    }
    const std::int32_t rc = MmContextStop(ctx_id);
    if (rc != 0) {
        // Nothing will answer the stop: it completes now, without a stopped event.
        ExportsContexts().CompleteStop(ctx_id, ctx);
        return rc;
    }
    return 0;
}

std::int32_t sceNpMatching2AbortContextStart(std::uint16_t ctx_id) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}", ctx_id);
    return 0;
}

// A callback registration of the common form: its call logged, then the pair stored in the
// context's `field` and `field`Arg.
#define MATCHING2_CALLBACK(name, Callback, field)                                                  \
    std::int32_t name(std::uint16_t ctx_id, Callback callback, void* userdata) {                   \
        LOG_INFO(Lib_NpMatching2, "called, ctxId = {}, userdata = {}", ctx_id, userdata);          \
        return RegisterCallback(ctx_id, &ContextObject::field, &ContextObject::field##Arg,         \
                                callback, userdata);                                               \
    }

// This pair is stored on the table and not on one context, so the call takes no ctx_id and can be
// made before a context exists, as long as the library is initialised.
std::int32_t sceNpMatching2RegisterContextCallback(ContextCallback callback, void* userdata) {
    LOG_INFO(Lib_NpMatching2, "called, userdata = {}", userdata);
    if (NotInitialized()) {
        return ErrNotInitialized;
    }
    ExportsContexts().SetContextCallback(callback, userdata);
    return 0;
}

MATCHING2_CALLBACK(sceNpMatching2RegisterRoomEventCallback, RoomEventCallback, roomEventCallback)

std::int32_t sceNpMatching2RegisterRoomMessageCallback(std::uint16_t ctx_id,
                                                       MessageCallback callback, void* userdata) {
    // This line also logs the callback, which MATCHING2_CALLBACK does not. The cast is needed
    // because a function pointer has no implicit conversion to const void*.
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}, callback = {}, userdata = {}", ctx_id,
             Address(reinterpret_cast<const void*>(callback)), userdata);
    return RegisterCallback(ctx_id, &ContextObject::roomMessageCallback,
                            &ContextObject::roomMessageCallbackArg, callback, userdata);
}

MATCHING2_CALLBACK(sceNpMatching2RegisterLobbyEventCallback, LobbyEventCallback, lobbyEventCallback)

MATCHING2_CALLBACK(sceNpMatching2RegisterLobbyMessageCallback, MessageCallback,
                   lobbyMessageCallback)

std::int32_t sceNpMatching2RegisterSignalingCallback(std::uint16_t ctx_id,
                                                     SignalingCallback callback, void* userdata) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}, userdata = {}", ctx_id, userdata);
    // The callback is stored before the peers are refreshed, so the refresh runs with the new pair
    // in place. A refused registration returns first and refreshes nothing.
    const std::int32_t rc =
        RegisterCallback(ctx_id, &ContextObject::signalingCallback,
                         &ContextObject::signalingCallbackArg, callback, userdata);
    if (rc != 0) {
        return rc;
    }
    // RegisterCallback hands back a code and not the context, so it is looked up a second time. If
    // it has gone by then, the refresh is skipped and the call still answers 0.
    if (const ContextPtr ctx = ExportsContexts().Find(ctx_id)) {
        SignalingHandler::RefreshMatching2Peers(*ctx);
    }
    return 0;
}

std::int32_t sceNpMatching2SetDefaultRequestOptParam(std::uint16_t ctx_id, const Opt* opt) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}", ctx_id);
    std::int32_t refusal = 0;
    // opt is read directly by the log line and the store below, so both must stay after this
    // check. Of the record only callback and arg are kept, as the context's default pair; timeout
    // and appId are logged and nothing more.
    const ContextPtr ctx =
        CheckedContext(ctx_id, GuestRecordReadable(opt), "requestOpt null", &refusal);
    if (!ctx) {
        return refusal;
    }
    LOG_INFO(Lib_NpMatching2, "ctx={} opt={} callback={:#x} arg={} timeout={} appId={}", ctx_id,
             Address(opt), reinterpret_cast<std::uintptr_t>(opt->callback), opt->arg, opt->timeout,
             opt->appId);
    StoreCallbackPair(*ctx, ctx->defaultRequestCallback, ctx->defaultRequestCallbackArg,
                      opt->callback, opt->arg);
    return 0;
}

std::int32_t sceNpMatching2GetServerId(std::uint16_t ctx_id, std::uint16_t* server_id) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}", ctx_id);
    std::int32_t refusal = 0;
    // The context is looked up only to validate the id. Every live context gets the same answer,
    // server 1, and a refused call leaves the output unwritten.
    if (!CheckedContext(ctx_id, GuestRecordWritable(server_id), "serverId null", &refusal)) {
        return refusal;
    }
    *server_id = 1;
    return 0;
}

std::int32_t sceNpMatching2GetMemoryInfo(void*) {
    LOG_INFO(Lib_NpMatching2, "called");
    return 0;
}

std::int32_t sceNpMatching2GetSslMemoryInfo(void*) {
    LOG_INFO(Lib_NpMatching2, "called");
    return 0;
}

// ---- Requests to the online service ----

// A request export of the common form: its call logged, then the request handed on with its
// builder.
#define MATCHING2_REQUEST(name, Request, submit, ...)                                              \
    std::int32_t name(std::uint16_t ctx_id, const Request* request, const Opt* opt,                \
                      std::uint32_t* req_id) {                                                     \
        LOG_INFO(Lib_NpMatching2, "called, ctxId = {}, requestOpt = {}", ctx_id, Address(opt));    \
        return submit(ctx_id, request, opt, req_id, __VA_ARGS__);                                  \
    }
// The same for the room data setters, whose line also names the request and the caller.
#define MATCHING2_TRACED_REQUEST(name, Request, build)                                             \
    std::int32_t name(std::uint16_t ctx_id, const Request* request, const Opt* opt,                \
                      std::uint32_t* req_id) {                                                     \
        LOG_INFO(Lib_NpMatching2,                                                                  \
                 "called, ctxId = {}, request = {}, requestOpt = {}, caller = {}", ctx_id,         \
                 Address(request), Address(opt), __builtin_return_address(0));                     \
        return Submit(ctx_id, request, opt, req_id, build);                                        \
    }

std::int32_t sceNpMatching2CreateJoinRoom(std::uint16_t ctx_id,
                                          const OrbisNpMatching2CreateJoinRoomRequest* request,
                                          const Opt* opt, std::uint32_t* req_id) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}", ctx_id);
    return Submit(ctx_id, request, opt, req_id, MmCreateJoinRoom);
}

// The arguments after `submit` are forwarded as they stand, so their meaning depends on the
// helper. A trailing true means always_a for SubmitInForm but builder_result for Submit; changing
// the helper without checking that argument changes what the call does.
MATCHING2_REQUEST(sceNpMatching2CreateJoinRoomA, OrbisNpMatching2CreateJoinRoomRequestA, Submit,
                  MmCreateJoinRoomA)

std::int32_t sceNpMatching2JoinRoom(std::uint16_t ctx_id,
                                    const OrbisNpMatching2JoinRoomRequest* request, const Opt* opt,
                                    std::uint32_t* req_id) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}", ctx_id);
    return Submit(ctx_id, request, opt, req_id, MmJoinRoom);
}

// The room calls of the A form have request types and builders of their own, so they use Submit
// and do not look at aVariant. sceNpMatching2SearchRoom has a single request type for both forms
// and goes through SubmitInForm, where the context decides.
MATCHING2_REQUEST(sceNpMatching2JoinRoomA, OrbisNpMatching2JoinRoomRequestA, Submit, MmJoinRoomA)
MATCHING2_REQUEST(sceNpMatching2LeaveRoom, OrbisNpMatching2LeaveRoomRequest, Submit, MmLeaveRoom)
MATCHING2_REQUEST(sceNpMatching2SearchRoom, OrbisNpMatching2SearchRoomRequest, SubmitInForm,
                  MmSearchRoom)
MATCHING2_REQUEST(sceNpMatching2SetUserInfo, OrbisNpMatching2SetUserInfoRequest, Submit,
                  MmSetUserInfo)

MATCHING2_TRACED_REQUEST(sceNpMatching2SetRoomDataInternal,
                         OrbisNpMatching2SetRoomDataInternalRequest, MmSetRoomDataInternal)

MATCHING2_TRACED_REQUEST(sceNpMatching2SetRoomDataExternal,
                         OrbisNpMatching2SetRoomDataExternalRequest, MmSetRoomDataExternal)

MATCHING2_REQUEST(sceNpMatching2KickoutRoomMember, OrbisNpMatching2KickoutRoomMemberRequest, Submit,
                  MmKickoutRoomMember)

std::int32_t sceNpMatching2GetWorldInfoList(std::uint16_t ctx_id,
                                            const OrbisNpMatching2GetWorldInfoListRequest* request,
                                            const Opt* opt, std::uint32_t* req_id) {
    // The log line wants a field of the request before anything has validated it, so the record is
    // tested here first. 65535 is only what gets logged for an unreadable request; Submit makes
    // its own checks and refuses the call.
    const int server_id = GuestRecordReadable(request) ? request->serverId : 65535;
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}, request.serverId = {}, requestOpt = {}", ctx_id,
             server_id, Address(opt));
    return Submit(ctx_id, request, opt, req_id, MmGetWorldInfoList);
}

// The two user info exports share one request type and one builder. Only the trailing true
// separates them: it forces the A form on sceNpMatching2GetUserInfoListA even for a plain context.
MATCHING2_REQUEST(sceNpMatching2GetRoomDataExternalList,
                  OrbisNpMatching2GetRoomDataExternalListRequest, SubmitInForm,
                  MmGetRoomDataExternalList)
MATCHING2_REQUEST(sceNpMatching2GetUserInfoList, OrbisNpMatching2GetUserInfoListRequest,
                  SubmitInForm, MmGetUserInfoList)
MATCHING2_REQUEST(sceNpMatching2GetUserInfoListA, OrbisNpMatching2GetUserInfoListRequest,
                  SubmitInForm, MmGetUserInfoList, true)
MATCHING2_REQUEST(sceNpMatching2GetRoomMemberDataExternalList,
                  OrbisNpMatching2GetRoomMemberDataExternalListRequest, SubmitInForm,
                  MmGetRoomMemberDataExternalList)

std::int32_t sceNpMatching2SendRoomMessage(std::uint16_t ctx_id,
                                           const OrbisNpMatching2SendRoomMessageRequest* request,
                                           const Opt* opt, std::uint32_t* req_id) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}, requestOpt = {}", ctx_id, Address(opt));
    // The one request whose refusal the game hears from the call itself.
    return Submit(ctx_id, request, opt, req_id, MmSendRoomMessage, true);
}

// The extra test repeats the first checks of CheckRequest so that it fires only when those would
// pass. An uninitialised library or unreadable request falls through to Submit and gets its usual
// code. A count of 2 with a null list answers ErrInvalidArgument before the context is looked up
// or an id written, while a count of 0 with a null list goes on.
std::int32_t sceNpMatching2SetRoomMemberDataInternal(
    std::uint16_t ctx_id, const OrbisNpMatching2SetRoomMemberDataInternalRequest* request,
    const Opt* opt, std::uint32_t* req_id) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}, requestOpt = {}", ctx_id, Address(opt));
    // Unlike the other lists, a count without its list is refused here.
    if (IsInitialized() && GuestRecordReadable(request) && GuestRecordWritable(req_id) &&
        request->memberInternalBinAttrNum != 0 && request->memberInternalBinAttr == nullptr) {
        LOG_ERROR(Lib_NpMatching2, "request or requestId null");
        return ErrInvalidArgument;
    }
    return Submit(ctx_id, request, opt, req_id, MmSetRoomMemberDataInternal);
}

// ---- Requests answered from the cache ----

std::int32_t
sceNpMatching2GetRoomDataInternal(std::uint16_t ctx_id,
                                  const OrbisNpMatching2GetRoomDataInternalRequest* request,
                                  const Opt* opt, std::uint32_t* req_id) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}, requestOpt = {}", ctx_id, Address(opt));
    return CacheRequest(ctx_id, request, opt, req_id, EventRoomDataInternal,
                        [&](ContextObject& ctx, CallbackPayload& payload) -> const void* {
                            // roomId is read inside the lambda on purpose: CacheRequest runs it
                            // only after the request has been found readable. Reading it ahead of
                            // that call would touch unchecked game memory.
                            return BuildRoomDataInternalFromCache(ctx, payload, request->roomId);
                        });
}

std::int32_t sceNpMatching2GetRoomMemberDataInternal(
    std::uint16_t ctx_id, const OrbisNpMatching2GetRoomMemberDataInternalRequest* request,
    const Opt* opt, std::uint32_t* req_id) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}, requestOpt = {}", ctx_id, Address(opt));
    // The request is passed to its own check only once it is known to be readable, and a library
    // that is not set up still gets ErrNotInitialized from CacheRequest. Any nonzero result
    // becomes ErrInvalidArgument, whatever code the check gave.
    if (IsInitialized() && GuestRecordReadable(request) && GuestRecordWritable(req_id) &&
        CheckRoomMemberDataInternalRequest(request) != 0) {
        LOG_ERROR(Lib_NpMatching2, "request or requestId null");
        return ErrInvalidArgument;
    }
    return CacheRequest(ctx_id, request, opt, req_id, EventRoomMemberDataInternal,
                        [&](ContextObject& ctx, CallbackPayload& payload) -> const void* {
                            return BuildRoomMemberDataInternalFromCache(ctx, payload, request);
                        });
}

std::int32_t
sceNpMatching2SignalingGetPingInfo(std::uint16_t ctx_id,
                                   const OrbisNpMatching2SignalingGetPingInfoRequest* request,
                                   const Opt* opt, std::uint32_t* req_id) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}", ctx_id);
    (void)opt;
    return CacheRequest(ctx_id, request, opt, req_id, EventPingInfo,
                        [&](ContextObject& ctx, CallbackPayload& payload) -> const void* {
                            // The fill function leaves its result in the payload instead of
                            // returning it, so request_data has to be read after this call.
                            FillMatching2PingInfo(ctx, payload, request->roomId);
                            return payload.request_data;
                        });
}

// ---- Signaling queries ----

std::int32_t sceNpMatching2SignalingGetConnectionStatus(std::uint16_t ctx_id, std::uint64_t room_id,
                                                        std::uint16_t member_id,
                                                        std::int32_t* conn_status,
                                                        std::uint32_t* peer_addr,
                                                        std::uint16_t* peer_port) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}, roomId = {}, memberId = {}", ctx_id, room_id,
             member_id);
    std::int32_t refusal = 0;
    const ContextPtr ctx = LiveContext(ctx_id, &refusal);
    if (!ctx) {
        return refusal;
    }
    // Each output may be null, which means the game does not want that value. All three are tested
    // before any is written, so a refusal leaves none half filled. The context is checked earlier
    // here, so a dead ctx_id wins over a bad pointer.
    if (!GuestRecordWritableOrNull(conn_status) || !GuestRecordWritableOrNull(peer_addr) ||
        !GuestRecordWritableOrNull(peer_port)) {
        LOG_ERROR(Lib_NpMatching2, "connection status output not writable");
        return ErrInvalidArgument;
    }
    // `cache` holds the lock until the function returns. The room and peer iterators and the
    // member reference below point into the cache, so they must not outlive it.
    auto cache = ExportsHandler().LockMatching2ContextCache(ctx->id);
    const auto room = cache->rooms.find(room_id);
    const bool member_cached =
        room != cache->rooms.end() && room->second.members.contains(member_id);
    // Not being in the room is an answer and not an error: the status becomes 0, the address and
    // port outputs stay untouched, and the call returns 0. A room the cache does not know is
    // treated the same way.
    if (!member_cached) {
        if (conn_status != nullptr) {
            *conn_status = 0;
        }
        LOG_INFO(Lib_NpMatching2, "member={} is not in room={}, status=inactive", member_id,
                 room_id);
        return 0;
    }
    const Matching2MemberEntry& member = room->second.members.at(member_id);
    // try_emplace adds a record only when the member has none. A new one is filled from the cached
    // room entry and begins at status 1; an existing one keeps its address, port and status, so a
    // query cannot set an established peer back.
    auto [peer, made] = cache->peers.try_emplace(member_id);
    if (made) {
        peer->second.peerAddr = member.address;
        peer->second.peerPort = member.port;
        peer->second.memberId = member_id;
        peer->second.status = 1;
        peer->second.onlineId = member.npId.handle;
    }
    // Reduces the stored status to the two values reported for a member of the room: 2 stays 2,
    // and anything else, such as 0 or 3, is reported as 1. A 0 therefore reaches the game only
    // from the branch above.
    const std::int32_t status = peer->second.status == 2 ? 2 : 1;
    if (conn_status != nullptr) {
        *conn_status = status;
    }
    if (peer_addr != nullptr) {
        *peer_addr = peer->second.peerAddr;
    }
    if (peer_port != nullptr) {
        *peer_port = peer->second.peerPort;
    }
    // Address and port are held in network byte order and handed to the game that way; only the
    // log converts them. On a little-endian host port 8080 (0x1F90) is stored as the value 0x901F
    // and logged as 8080.
    LOG_INFO(Lib_NpMatching2, "member={} is in room={}, status={} addr={:#x}:{}", member_id,
             room_id, status, Libraries::Net::sceNetNtohl(peer->second.peerAddr),
             Libraries::Net::sceNetNtohs(peer->second.peerPort));
    return 0;
}

std::int32_t
sceNpMatching2SignalingGetConnectionInfo(std::uint16_t ctx_id, std::uint64_t room_id,
                                         std::uint16_t member_id, std::int32_t type,
                                         OrbisNpMatching2SignalingConnectionInfo* info) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}, roomId = {}, memberId = {}", ctx_id, room_id,
             member_id);
    return ReadConnectionInfo(ctx_id, room_id, member_id, type, info, false);
}

std::int32_t
sceNpMatching2SignalingGetConnectionInfoA(std::uint16_t ctx_id, std::uint64_t room_id,
                                          std::uint16_t member_id, std::int32_t type,
                                          OrbisNpMatching2SignalingConnectionInfo* info) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}, roomId = {}, memberId = {}", ctx_id, room_id,
             member_id);
    return ReadConnectionInfo(ctx_id, room_id, member_id, type, info, true);
}

// Describes the local side, so it needs an initialised library but no context. The code from
// FillMatching2LocalNetInfo is returned as it is.
std::int32_t sceNpMatching2SignalingGetLocalNetInfo(OrbisNpMatching2SignalingNetInfo* info) {
    LOG_INFO(Lib_NpMatching2, "called");
    if (NotInitialized()) {
        return ErrNotInitialized;
    }
    return FillMatching2LocalNetInfo(info);
}

// ---- Exports that only log ----

namespace {

// The id is logged without being looked up, so the exports built on this return 0 for any value
// and do not depend on the library being initialised.
std::int32_t LogCtx(std::uint16_t ctx_id) {
    LOG_INFO(Lib_NpMatching2, "called, ctxId = {}", ctx_id);
    return 0;
}

std::int32_t LogCall() {
    LOG_INFO(Lib_NpMatching2, "called");
    return 0;
}

} // namespace

std::int32_t sceNpMatching2GrantRoomOwner(std::uint16_t ctx_id) {
    return LogCtx(ctx_id);
}
std::int32_t sceNpMatching2JoinLobby(std::uint16_t ctx_id) {
    return LogCtx(ctx_id);
}
std::int32_t sceNpMatching2SendRoomChatMessage(std::uint16_t ctx_id) {
    return LogCtx(ctx_id);
}
std::int32_t sceNpMatching2GetRoomMemberIdListLocal() {
    return LogCall();
}
std::int32_t sceNpMatching2GetRoomPasswordLocal() {
    return LogCall();
}
std::int32_t sceNpMatching2GetSignalingOptParamLocal() {
    return LogCall();
}
std::int32_t sceNpMatching2GetLobbyInfoList() {
    return LogCall();
}
std::int32_t sceNpMatching2GetLobbyMemberDataInternal() {
    return LogCall();
}
std::int32_t sceNpMatching2GetLobbyMemberDataInternalList() {
    return LogCall();
}
std::int32_t sceNpMatching2LeaveLobby() {
    return LogCall();
}
std::int32_t sceNpMatching2SendLobbyChatMessage() {
    return LogCall();
}
std::int32_t sceNpMatching2SetLobbyMemberDataInternal() {
    return LogCall();
}
std::int32_t sceNpMatching2SetSignalingOptParam() {
    return LogCall();
}
std::int32_t sceNpMatching2SignalingGetPeerNetInfo() {
    return LogCall();
}
std::int32_t sceNpMatching2SignalingCancelPeerNetInfo() {
    return LogCall();
}
std::int32_t sceNpMatching2SignalingGetPeerNetInfoResult() {
    return LogCall();
}

// ---- Registration ----

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Each line ties an export id to the function that serves it, all under the one library name
    // given here. The pairing on the line is the only link between the two, so an id placed beside
    // the wrong function sends the game's call to a different export.
    const LibExports add{sym, "libSceNpMatching2"};
    add("10t3e5+JPnU", sceNpMatching2Initialize);
    add("Mqp3lJ+sjy4", sceNpMatching2Terminate);
    add("YfmpW719rMo", sceNpMatching2CreateContext);
    add("ajvzc8e2upo", sceNpMatching2CreateContextA);
    add("V6KSpKv9XJE", sceNpMatching2CreateJoinRoomA);
    add("zCWZmXXN600", sceNpMatching2CreateJoinRoom);
    add("CSIMDsVjs-g", sceNpMatching2JoinRoom);
    add("fQQfP87I7hs", sceNpMatching2RegisterContextCallback);
    add("4Nj7u5B5yCA", sceNpMatching2RegisterLobbyEventCallback);
    add("p+2EnxmaAMM", sceNpMatching2RegisterRoomEventCallback);
    add("0UMeWRGnZKA", sceNpMatching2RegisterSignalingCallback);
    add("7vjNQ6Z1op0", sceNpMatching2ContextStart);
    add("-f6M4caNe8k", sceNpMatching2ContextStop);
    add("LhCPctIICxQ", sceNpMatching2GetServerId);
    add("rJNPJqDCpiI", sceNpMatching2GetWorldInfoList);
    add("BD6kfx442Do", sceNpMatching2LeaveRoom);
    add("+8e7wXLmjds", sceNpMatching2SetDefaultRequestOptParam);
    add("VqZX7POg2Mk", sceNpMatching2SearchRoom);
    add("Iw2h0Jrrb5U", sceNpMatching2SendRoomMessage);
    add("meEjIdbjAA0", sceNpMatching2SetUserInfo);
    add("q7GK98-nYSE", sceNpMatching2SetRoomDataExternal);
    add("S9D8JSYIrjE", sceNpMatching2SetRoomDataInternal);
    add("tHD5FPFXtu4", sceNpMatching2SignalingGetConnectionStatus);
    add("pFzhpCMlJXQ", sceNpMatching2AbortContextStart);
    add("Nz-ZE7ur32I", sceNpMatching2DestroyContext);
    add("DnPUsBAe8oI", sceNpMatching2RegisterLobbyMessageCallback);
    add("uBESzz4CQws", sceNpMatching2RegisterRoomMessageCallback);
    add("gpSAvdheZ0Q", sceNpMatching2GetMemoryInfo);
    add("8btynvj0KNA", sceNpMatching2GetSslMemoryInfo);
    add("KC+GnHzrK2o", sceNpMatching2GetRoomMemberIdListLocal);
    add("vbtWT3lZBOM", sceNpMatching2GetRoomPasswordLocal);
    add("cgQhq3E0eGo", sceNpMatching2GetSignalingOptParamLocal);
    add("wyvlEgZ-55w", sceNpMatching2GetLobbyInfoList);
    add("1JtbJ0kxm3E", sceNpMatching2GetLobbyMemberDataInternal);
    add("1Z4Xxumgm+Y", sceNpMatching2GetLobbyMemberDataInternalList);
    add("26vWrPAWJfM", sceNpMatching2GetRoomDataExternalList);
    add("Jraxifmoet4", sceNpMatching2GetRoomDataInternal);
    add("dMQ+xGvTdqM", sceNpMatching2GetRoomMemberDataExternalList);
    add("5lhvOqheFBA", sceNpMatching2GetRoomMemberDataInternal);
    add("GyI2f9yDUXM", sceNpMatching2GetUserInfoListA);
    add("qeF-q5KDtAc", sceNpMatching2GetUserInfoList);
    add("NCP3bLGPt+o", sceNpMatching2GrantRoomOwner);
    add("n5JmImxTiZU", sceNpMatching2JoinLobby);
    add("gQ6cUriNpgs", sceNpMatching2JoinRoomA);
    add("AUVfU6byg3c", sceNpMatching2KickoutRoomMember);
    add("BBbJ92uUdCg", sceNpMatching2LeaveLobby);
    add("K+KtxhPsMZ4", sceNpMatching2SendLobbyChatMessage);
    add("opDpl74pi2E", sceNpMatching2SendRoomChatMessage);
    add("ir2CzSs9K-g", sceNpMatching2SetLobbyMemberDataInternal);
    add("HoqTrkS9c5Q", sceNpMatching2SetRoomMemberDataInternal);
    add("ES3UMUWWj9U", sceNpMatching2SetSignalingOptParam);
    add("8CqniKDzjvg", sceNpMatching2SignalingGetPeerNetInfo);
    add("wUmwXZHaX1w", sceNpMatching2SignalingGetPingInfo);
    add("GNSN5849fjU", sceNpMatching2SignalingCancelPeerNetInfo);
    add("nNeC3F8-g+4", sceNpMatching2SignalingGetConnectionInfoA);
    add("twVupeaYYrk", sceNpMatching2SignalingGetConnectionInfo);
    add("380EWm2DrVg", sceNpMatching2SignalingGetLocalNetInfo);
    add("CTy4PBhpWDw", sceNpMatching2SignalingGetPeerNetInfoResult);
}

} // namespace Libraries::Np::NpMatching2
