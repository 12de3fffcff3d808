// Initialise, terminate, contexts and connection activation of the console signaling library,
// and its registration with the loader.
#include "core/libraries/np/np_signaling/np_signaling.h"

#include <vector>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/np/np_matching2/np_matching2_signaling.h"
#include "core/libraries/np/signaling_handler/signaling_handler.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::Np::NpSignaling {

namespace {

std::uint32_t GetCompiledSdkVersion() {
    std::uint32_t version = 0;
    // A failed kernel call gives 0, whatever it may have left in `version`, so a context can still
    // be created without a known version.
    return Libraries::Kernel::sceKernelGetCompiledSdkVersion(&version) == 0 ? version : 0;
}

std::uint32_t Code(std::int32_t value) {
    // Makes an error print as its bit pattern with {:#x}: -1 shows as 0xffffffff instead of a
    // negative number.
    return static_cast<std::uint32_t>(value);
}

// Adds a context under the lock: its id, or the refusal.
std::int32_t AddContext(SignalingCallback callback, void* arg, const OrbisNpId& owner,
                        std::uint32_t flags, std::uint64_t account_id) {
    // The caller must hold the state lock. The initialized flag is tested again here because both
    // callers dropped the lock after their first test, and a terminate may have run in between.
    SignalingState& state = Signaling();
    if (!state.signalingInitialized) {
        return ErrNotInitialized;
    }
    // A negative result means that no id is free; it is caught before the cast below could turn it
    // into a large key.
    const std::int32_t id = NewContextId();
    if (id < 0) {
        return ErrContextsFull;
    }
    // Indexing the table creates the entry, so nothing may fail between here and the return;
    // otherwise a half-filled context would stay behind.
    SignalingContext& context = state.signalingContexts[static_cast<std::uint32_t>(id)];
    context.callback = callback;
    context.arg = arg;
    context.active = 1;
    context.flags = flags;
    context.sdkVersion = GetCompiledSdkVersion();
    context.accountId = account_id;
    context.platform = 0;
    context.ownerNpId = owner;
    // Copies the leading bytes of the NpId, which relies on the online id being its first member.
    std::memcpy(&context.ownerOnlineId, &owner, sizeof(context.ownerOnlineId));
    // The credit and the time it was updated belong together: a new context starts with the full
    // amount as of now. AllowActivation later judges activations by the context.
    context.activationCredit = FullActivationCredit;
    context.creditUpdated = NowMicroseconds();
    // Both creators call TransportEnsureRunning before they get here, so the port is read after
    // the transport has been told to run. Keep that order.
    context.p2pPort = TransportGetP2PPort();
    return id;
}

} // namespace

std::int32_t CheckNpIdArgument(const OrbisNpId* np_id, bool out_writable, OrbisNpId* normal) {
    {
        // The lock is held for the flag alone and released before the NpId is normalized. An
        // uninitialized library is reported first, even if the arguments are bad as well.
        auto lock = LockSignalingState();
        if (!Signaling().signalingInitialized) {
            return ErrNotInitialized;
        }
    }
    // The tests stop at the first failure, so `normal` is touched only when the pointer is set and
    // the output is writable. Whatever code NormalizeNpId gives, the caller sees
    // ErrInvalidArgument.
    if (np_id == nullptr || !out_writable || NormalizeNpId(np_id, normal, nullptr) != 0) {
        return ErrInvalidArgument;
    }
    return 0;
}

std::int32_t sceNpSignalingInitialize(std::uint64_t memory_size, std::int32_t thread_priority,
                                      std::int32_t cpu_affinity_mask,
                                      std::uint64_t thread_stack_size) {
    SignalingState& state = Signaling();
    // Held until the function returns, so a second thread initializing at the same time waits here
    // and then gets either ErrAlreadyInitialized or a clean retry after a failure.
    auto lock = LockSignalingState();
    if (state.signalingInitialized) {
        return ErrAlreadyInitialized;
    }
    // Zero asks for the default. A call with four zeros runs with 131072 bytes of memory, priority
    // 700 and a 16384-byte stack; the affinity mask has no default and stays 0.
    memory_size = memory_size == 0 ? 0x20000 : memory_size;
    thread_priority = thread_priority == 0 ? 700 : thread_priority;
    thread_stack_size = thread_stack_size == 0 ? 0x4000 : thread_stack_size;
    LOG_INFO(Lib_NpSignaling,
             "memorySize={} threadPriority={} cpuAffinityMask={} threadStackSize={}", memory_size,
             thread_priority, cpu_affinity_mask, thread_stack_size);
    // The heap is the first thing to be acquired, so each later failure must release it before
    // returning. If this step itself fails, there is nothing to undo.
    if (const std::int32_t rc = InitSignalingHeap(memory_size); rc < 0) {
        return rc;
    }
    InstallMainRuntimeHooks();
    if (const std::int32_t rc = SetAppTypeMarker(); rc < 0) {
        ReleaseSignalingHeap();
        return rc;
    }
    // The flag goes up before the runtimes start, and both failure paths below take it down again.
    // Other threads that test it under the lock see only the final result.
    state.signalingInitialized = true;
    if (const std::int32_t rc =
            StartMainRuntime(thread_priority, cpu_affinity_mask, thread_stack_size);
        rc < 0) {
        state.signalingInitialized = false;
        ReleaseSignalingHeap();
        return rc;
    }
    // By now the main runtime is running, so a failure here has one step more to undo than the one
    // above: the runtime is stopped before the heap is released.
    if (const std::int32_t rc = StartEchoRuntime(thread_priority, cpu_affinity_mask); rc < 0) {
        state.signalingInitialized = false;
        StopMainRuntime();
        ReleaseSignalingHeap();
        return rc;
    }
    return 0;
}

std::int32_t sceNpSignalingTerminate() {
    SignalingState& state = Signaling();
    {
        auto lock = LockSignalingState();
        if (!state.signalingInitialized) {
            return ErrNotInitialized;
        }
        // Clearing the flag first turns new calls away while the rest is taken down, and makes a
        // second terminate return ErrNotInitialized. The lock is then dropped, so that a thread
        // waiting for it can go on while the runtime stops.
        state.signalingInitialized = false;
    }
    StopMainRuntime();
    ReleaseSignalingHeap();
    std::size_t contexts = 0;
    {
        auto lock = LockSignalingState();
        // The count must be taken before the tables are cleared, as it would be 0 afterwards.
        contexts = state.signalingContexts.size();
        ClearSignalingTables();
    }
    // Each context in the table took one reference when it was created, so three contexts mean
    // three releases. They are made after the lock has been given up.
    for (std::size_t i = 0; i < contexts; ++i) {
        SignalingHandler::ReleaseContextRef();
    }
    LOG_INFO(Lib_NpSignaling, "cleared all state");
    return 0;
}

std::int32_t sceNpSignalingCreateContext(const OrbisNpId* np_id, SignalingCallback callback,
                                         void* arg, std::int32_t* ctx_id_out) {
    OrbisNpId owner{};
    // Whether the output can be written is worked out first but judged inside the check, so an
    // uninitialized library still takes precedence.
    if (const std::int32_t rc = CheckNpIdArgument(np_id, GuestRecordWritable(ctx_id_out), &owner);
        rc != 0) {
        return rc;
    }
    TransportEnsureRunning();
    {
        auto lock = LockSignalingState();
        // The context gets no ContextAFlag and an account id of 0, so the own-account test in
        // sceNpSignalingActivateConnectionA does not apply to it.
        const std::int32_t id = AddContext(callback, arg, owner, ContextOptionFlag, 0);
        if (id < 0) {
            return id;
        }
        *ctx_id_out = id;
        const SignalingContext& context = Signaling().signalingContexts.at(id);
        LOG_INFO(Lib_NpSignaling, "ctxId={} owner='{}' callback={} arg={} sdk={:#x} p2p_port={}",
                 id, OnlineIdToString(&context.ownerOnlineId),
                 reinterpret_cast<const void*>(callback), arg, context.sdkVersion, context.p2pPort);
    }
    // Reached only once the context is in the table; a refused creation has returned before this.
    // Deleting the context or terminating the library gives the reference back.
    SignalingHandler::AddContextRef();
    return 0;
}

std::int32_t sceNpSignalingCreateContextA(std::int32_t user_id, SignalingCallback callback,
                                          void* arg, std::int32_t* ctx_id_out) {
    {
        // Tested before the arguments, so that an uninitialized library is reported ahead of a bad
        // user id. The lock is not held during the account lookups that follow.
        auto lock = LockSignalingState();
        if (!Signaling().signalingInitialized) {
            return ErrNotInitialized;
        }
    }
    if (user_id == -1 || !GuestRecordWritable(ctx_id_out)) {
        return ErrInvalidArgument;
    }
    OrbisNpId owner{};
    // Errors of the two lookups go back to the game unchanged, not mapped to a signaling code.
    // Both come before anything is created, so there is nothing to undo.
    if (const std::int32_t rc = NpManager::sceNpGetNpId(user_id, &owner); rc < 0) {
        return rc;
    }
    std::uint64_t account_id = 0;
    if (const std::int32_t rc = NpManager::sceNpGetAccountIdA(user_id, &account_id); rc < 0) {
        return rc;
    }
    // The lookup can succeed and still give 0, which has its own error. A context made here
    // therefore always has a nonzero account id.
    if (account_id == 0) {
        return ErrNoAccountId;
    }
    TransportEnsureRunning();
    {
        auto lock = LockSignalingState();
        // ContextAFlag marks the account id as meaningful; sceNpSignalingActivateConnectionA
        // relies on it to recognise the player's own account.
        const std::int32_t id =
            AddContext(callback, arg, owner, ContextOptionFlag | ContextAFlag, account_id);
        if (id < 0) {
            return id;
        }
        *ctx_id_out = id;
        LOG_INFO(Lib_NpSignaling, "ctxId={} userId={} owner='{}' accountId={:#x}", id, user_id,
                 OnlineIdToString(&owner.handle), account_id);
    }
    SignalingHandler::AddContextRef();
    return 0;
}

std::int32_t sceNpSignalingDeleteContext(std::int32_t ctx_id) {
    SignalingState& state = Signaling();
    // The ids are gathered under the lock and closed after it is released, so the table is not
    // being walked while CloseConnection works on it.
    std::vector<std::int32_t> live;
    bool erased = false;
    {
        auto lock = LockSignalingState();
        if (!state.signalingInitialized) {
            return ErrNotInitialized;
        }
        LOG_INFO(Lib_NpSignaling, "ctxId={}", ctx_id);
        for (const auto& [id, connection] : state.signalingConnections) {
            // Connections with status 0 need no closing; the second pass still removes them from
            // the table.
            if (connection.ctxId == static_cast<std::uint32_t>(ctx_id) && connection.status != 0) {
                live.push_back(static_cast<std::int32_t>(id));
            }
        }
    }
    for (const std::int32_t id : live) {
        SignalingHandler::CloseConnection(id);
    }
    {
        // The table is searched again because it may have changed while the lock was free. This
        // pass takes the context's connections whatever their status, and copies the ids first
        // because deleting inside the loop could invalidate its iterator.
        auto lock = LockSignalingState();
        std::vector<std::int32_t> remaining;
        for (const auto& [id, connection] : state.signalingConnections) {
            if (connection.ctxId == static_cast<std::uint32_t>(ctx_id)) {
                remaining.push_back(static_cast<std::int32_t>(id));
            }
        }
        for (const std::int32_t id : remaining) {
            DeleteConnection(id);
        }
        // Requests for peer network information that belong to this context go with it, so none is
        // left naming an id that is gone.
        std::erase_if(state.peerNetInfoRequests, [ctx_id](const auto& entry) {
            return entry.second.ctxId == static_cast<std::uint32_t>(ctx_id);
        });
        erased = state.signalingContexts.erase(static_cast<std::uint32_t>(ctx_id)) != 0;
    }
    // Only a context that existed holds a reference: releasing one for an unknown id would stop
    // the runtime under the contexts that remain.
    if (erased) {
        SignalingHandler::ReleaseContextRef();
    }
    // An unknown context id is no error: nothing is erased, no reference is released and the game
    // still gets 0.
    return 0;
}

std::int32_t sceNpSignalingActivateConnection(std::int32_t ctx_id, const OrbisNpId* peer_np_id,
                                              std::int32_t* conn_id_out) {
    // Taken once and logged with both the call and its result, so the two lines can be matched.
    const std::int64_t t = NowMilliseconds();
    LOG_INFO(Lib_NpSignaling, "t={} ctxId={} peerNpId={} outConnId={}", t, ctx_id,
             static_cast<const void*>(peer_np_id), static_cast<const void*>(conn_id_out));
    // Logs a failed result and hands the code back, so each early return is one statement. The
    // peer text is a placeholder as long as no valid online id is known.
    const auto refuse = [t, ctx_id](const char* peer, std::int32_t rc) {
        LOG_INFO(Lib_NpSignaling, "result: t={} ctxId={} peer='{}' rc={:#x}", t, ctx_id, peer,
                 Code(rc));
        return rc;
    };
    {
        auto lock = LockSignalingState();
        if (!Signaling().signalingInitialized) {
            return refuse("<unresolved>", ErrNotInitialized);
        }
    }
    // The output pointer is tested before ActivateSig1 gets it, and the peer pointer before it is
    // normalized.
    if (peer_np_id == nullptr || !GuestRecordWritable(conn_id_out)) {
        return refuse("<unresolved>", ErrInvalidArgument);
    }
    OrbisNpId peer{};
    OrbisNpOnlineId peer_online{};
    if (const std::int32_t rc = NormalizeNpId(peer_np_id, &peer, &peer_online); rc != 0) {
        // Both builtins with level 0 describe the function they stand in, here giving the address
        // this call returns to. Moved into a helper, they would describe the helper's call
        // instead.
        LogInvalidActivationContext(t, peer_np_id, conn_id_out, __builtin_return_address(0),
                                    __builtin_frame_address(0));
        return refuse("<invalid>", rc);
    }
    const std::string text = OnlineIdToString(&peer_online);
    const std::int32_t rc =
        SignalingHandler::ActivateSig1(ctx_id, &peer, &peer_online, conn_id_out);
    if (rc != 0) {
        return refuse(text.c_str(), rc);
    }
    // The connection id is read back only on this path, after ActivateSig1 has reported success.
    LOG_INFO(Lib_NpSignaling, "result: t={} ctxId={} peer='{}' rc={:#x} connId={}", t, ctx_id, text,
             0, *conn_id_out);
    return 0;
}

std::int32_t sceNpSignalingActivateConnectionA(std::int32_t ctx_id,
                                               const OrbisNpSignalingPeerA* peer,
                                               std::int32_t* conn_id_out) {
    // A member of a matchmaking room is activated as the NpId the room knows.
    OrbisNpId member{};
    // The order matters: `peer` is read only after it has proved readable. If any part fails, no
    // error is returned yet; the call falls through to the checks below, which choose the code.
    if (GuestRecordReadable(peer) && GuestRecordWritable(conn_id_out) && peer->accountId != 0 &&
        peer->platform != 0 &&
        SignalingHandler::FindRoomMemberNpIdByAccountId(peer->accountId, &member)) {
        std::int32_t rc =
            SignalingHandler::ActivateSig1(ctx_id, &member, &member.handle, conn_id_out);
        // The game named an account, not an NpId, so the refusal for activating oneself is given
        // in its account form. Other codes pass unchanged.
        if (rc == ErrOwnNpId) {
            rc = ErrOwnAccount;
        }
        LOG_INFO(Lib_NpSignaling,
                 "ctxId={} accountId={:#x} platform={} peer='{}' rc={:#x} connId={}", ctx_id,
                 peer->accountId, peer->platform, OnlineIdToString(&member.handle),
                 static_cast<std::uint32_t>(rc), rc == 0 ? *conn_id_out : 0);
        return rc;
    }
    SignalingState& state = Signaling();
    // Taken only now, so the room member path above runs without it. From here it is held to the
    // end, which keeps the context, the new id and the table entry consistent with each other.
    auto lock = LockSignalingState();
    if (!state.signalingInitialized) {
        return ErrNotInitialized;
    }
    // The same argument tests as above, now deciding the error. They are needed because a call
    // also arrives here when the arguments are fine but the peer is in no room.
    if (!GuestRecordReadable(peer) || !GuestRecordWritable(conn_id_out) || peer->accountId == 0 ||
        peer->platform == 0) {
        return ErrInvalidArgument;
    }
    const auto context = state.signalingContexts.find(static_cast<std::uint32_t>(ctx_id));
    if (context == state.signalingContexts.end() || context->second.active == 0) {
        return ErrContextMissing;
    }
    // All three must hold: the context was made with an account, and both account and platform
    // match. The same account on another platform is a valid peer.
    if ((context->second.flags & ContextAFlag) != 0 &&
        context->second.accountId == peer->accountId &&
        context->second.platform == peer->platform) {
        return ErrOwnAccount;
    }
    // Tested before an id is drawn, so a refused activation does not use one up.
    if (!AllowActivation(context->second)) {
        return ErrRateLimited;
    }
    const std::int32_t conn_id = NewConnectionId();
    if (conn_id < 0) {
        return ErrNoConnectionId;
    }
    SignalingConnection connection;
    connection.connId = static_cast<std::uint32_t>(conn_id);
    connection.ctxId = static_cast<std::uint32_t>(ctx_id);
    // A nonzero status makes sceNpSignalingDeleteContext close this connection before it removes
    // the entry.
    connection.status = 1;
    state.signalingConnections.emplace(connection.connId, connection);
    *conn_id_out = conn_id;
    LOG_INFO(Lib_NpSignaling, "ctxId={} accountId={:#x} platform={} connId={}", ctx_id,
             peer->accountId, peer->platform, conn_id);
    return 0;
}

namespace {

// The common checks of deactivate and terminate, under the state lock: 0, and the connection's
// peer and status where asked for.
std::int32_t CheckConnection(std::int32_t ctx_id, std::int32_t conn_id, std::string* peer,
                             std::uint32_t* status) {
    auto lock = LockSignalingState();
    SignalingState& state = Signaling();
    if (!state.signalingInitialized) {
        return ErrNotInitialized;
    }
    if (!IsContextActive(ctx_id)) {
        return ErrContextMissing;
    }
    // The connection must also belong to the given context. An id that exists under another
    // context is reported as missing, so one context cannot act on another's connections.
    const auto found = state.signalingConnections.find(static_cast<std::uint32_t>(conn_id));
    if (found == state.signalingConnections.end() ||
        found->second.ctxId != static_cast<std::uint32_t>(ctx_id)) {
        return ErrConnectionMissing;
    }
    // `status` is written whenever `peer` is given, so pass both or neither. The values are copied
    // out because the table entry may change once the lock is released.
    if (peer != nullptr) {
        *peer = OnlineIdToString(&found->second.peerOnlineId);
        *status = found->second.status;
    }
    return 0;
}

} // namespace

std::int32_t sceNpSignalingDeactivateConnection(std::int32_t ctx_id, std::int32_t conn_id) {
    std::string peer;
    std::uint32_t status = 0;
    if (const std::int32_t rc = CheckConnection(ctx_id, conn_id, &peer, &status); rc != 0) {
        return rc;
    }
    LOG_INFO(Lib_NpSignaling, "t={} ctxId={} connId={} peer='{}' status={}", NowMilliseconds(),
             ctx_id, conn_id, peer, status);
    // Called after CheckConnection has released the lock. Unlike
    // sceNpSignalingTerminateConnection, this function does not delete the table entry itself.
    SignalingHandler::DeactivateConnection(conn_id);
    return 0;
}

std::int32_t sceNpSignalingTerminateConnection(std::int32_t ctx_id, std::int32_t conn_id) {
    if (const std::int32_t rc = CheckConnection(ctx_id, conn_id, nullptr, nullptr); rc != 0) {
        return rc;
    }
    LOG_INFO(Lib_NpSignaling, "ctxId={} connId={}", ctx_id, conn_id);
    // Closing comes first, while the entry is still in the table, and runs without the lock. The
    // lock is then taken just for the deletion.
    SignalingHandler::CloseConnection(conn_id);
    auto lock = LockSignalingState();
    DeleteConnection(conn_id);
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Each line ties an identifier that games import to the function that answers it. Nothing here
    // checks the pairing, so a swapped string would send a game's call to the wrong function.
    const LibExports add{sym, "libSceNpSignaling"};
    add("0UvTFeomAUM", sceNpSignalingActivateConnection);
    add("ZPLavCKqAB0", sceNpSignalingActivateConnectionA);
    add("X1G4kkN2R-8", sceNpSignalingCancelPeerNetInfo);
    add("5yYjEdd4t8Y", sceNpSignalingCreateContext);
    add("dDLNFdY8dws", sceNpSignalingCreateContextA);
    add("6UEembipgrM", sceNpSignalingDeactivateConnection);
    add("hx+LIg-1koI", sceNpSignalingDeleteContext);
    add("GQ0hqmzj0F4", sceNpSignalingGetConnectionFromNpId);
    add("CkPxQjSm018", sceNpSignalingGetConnectionFromPeerAddress);
    add("B7cT9aVby7A", sceNpSignalingGetConnectionFromPeerAddressA);
    add("AN3h0EBSX7A", sceNpSignalingGetConnectionInfo);
    add("rcylknsUDwg", sceNpSignalingGetConnectionInfoA);
    add("C6ZNCDTj00Y", sceNpSignalingGetConnectionStatistics);
    add("bD-JizUb3JM", sceNpSignalingGetConnectionStatus);
    add("npU5V56id34", sceNpSignalingGetContextOption);
    add("U8AQMlOFBc8", sceNpSignalingGetLocalNetInfo);
    add("tOpqyDyMje4", sceNpSignalingGetMemoryInfo);
    add("zFgFHId7vAE", sceNpSignalingGetPeerNetInfo);
    add("Shr7bZq8QHY", sceNpSignalingGetPeerNetInfoA);
    add("2HajCEGgG4s", sceNpSignalingGetPeerNetInfoResult);
    add("3KOuC4RmZZU", sceNpSignalingInitialize);
    add("IHRDvZodPYY", sceNpSignalingSetContextOption);
    add("NPhw0UXaNrk", sceNpSignalingTerminate);
    add("b4qaXPzMJxo", sceNpSignalingTerminateConnection);
}

} // namespace Libraries::Np::NpSignaling
