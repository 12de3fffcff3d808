// Every export logs its call and returns its fixed result; only the state query writes.
#include <cstdint>

#include "common/logging/log.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_party/np_party.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::Np::NpParty {

namespace {

#define PARTY_STUB(name, result)                                                                   \
    std::int32_t name() {                                                                          \
        LOG_ERROR(Lib_NpParty, "(STUBBED) called");                                                \
        return result;                                                                             \
    }

PARTY_STUB(sceNpPartyCheckCallback, 0)
PARTY_STUB(sceNpPartyCreate, 0)
PARTY_STUB(sceNpPartyCreateA, 0)
PARTY_STUB(sceNpPartyGetId, 0)
PARTY_STUB(sceNpPartyGetMemberInfo, ErrorNoMembers)
PARTY_STUB(sceNpPartyGetMemberInfoA, ErrorNoMembers)
PARTY_STUB(sceNpPartyGetMembersA, ErrorNoMembers)
PARTY_STUB(sceNpPartyGetMemberSessionInfo, 0)
PARTY_STUB(sceNpPartyGetMemberVoiceInfo, 0)
PARTY_STUB(sceNpPartyGetStateAsUser, 0)
PARTY_STUB(sceNpPartyGetStateAsUserA, 0)
PARTY_STUB(sceNpPartyGetVoiceChatPriority, 0)
PARTY_STUB(sceNpPartyInitialize, 0)
PARTY_STUB(sceNpPartyJoin, 0)
PARTY_STUB(sceNpPartyLeave, 0)
PARTY_STUB(sceNpPartyRegisterHandler, 0)
PARTY_STUB(sceNpPartyRegisterHandlerA, 0)
PARTY_STUB(sceNpPartyRegisterPrivateHandler, 0)
PARTY_STUB(sceNpPartySendBinaryMessage, 0)
PARTY_STUB(sceNpPartySetVoiceChatPriority, 0)
PARTY_STUB(sceNpPartyShowInvitationList, 0)
PARTY_STUB(sceNpPartyShowInvitationListA, 0)
PARTY_STUB(sceNpPartyTerminate, 0)
PARTY_STUB(sceNpPartyUnregisterPrivateHandler, 0)

#undef PARTY_STUB

} // namespace

std::int32_t sceNpPartyGetState(std::uint16_t* state) {
    LOG_ERROR(Lib_NpParty, "(STUBBED) called");
    // A null or unwritable pointer has nothing to receive the state; the call still succeeds.
    if (GuestRecordWritable(state)) {
        *state = StateWithoutParty;
    }
    return 0;
}

std::int32_t sceNpPartyGetMembers(void* /*members*/) {
    LOG_ERROR(Lib_NpParty, "(STUBBED) called");
    return ErrorNoMembers;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    struct Row {
        const char* nid;
        std::uint64_t function;
        bool compat;
    };
    const auto row = [](const char* nid, auto* function, bool compat = false) {
        return Row{nid, reinterpret_cast<std::uint64_t>(function), compat};
    };
    const Row rows[] = {
        row("3e4k2mzLkmc", sceNpPartyCheckCallback),
        row("nOZRy-slBoA", sceNpPartyCreate, true),
        row("XQSUbbnpPBA", sceNpPartyCreateA),
        row("DRA3ay-1DFQ", sceNpPartyGetId),
        row("F1P+-wpxQow", sceNpPartyGetMemberInfo, true),
        row("v2RYVGrJDkM", sceNpPartyGetMemberInfoA),
        row("T2UOKf00ZN0", sceNpPartyGetMembers, true),
        row("TaNw7W25QJw", sceNpPartyGetMembersA),
        row("4gOMfNYzllw", sceNpPartyGetMemberSessionInfo),
        row("EKi1jx59SP4", sceNpPartyGetMemberVoiceInfo),
        row("aEzKdJzATZ0", sceNpPartyGetState),
        row("o7grRhiGHYI", sceNpPartyGetStateAsUser, true),
        row("EjyAI+QNgFw", sceNpPartyGetStateAsUserA),
        row("-lc6XZnQXvM", sceNpPartyGetVoiceChatPriority),
        row("lhYCTQmBkds", sceNpPartyInitialize),
        row("RXNCDw2GDEg", sceNpPartyJoin),
        row("J8jAi-tfJHc", sceNpPartyLeave),
        row("kA88gbv71ao", sceNpPartyRegisterHandler, true),
        row("+v4fVHMwFWc", sceNpPartyRegisterHandlerA),
        row("zo4G5WWYpKg", sceNpPartyRegisterPrivateHandler),
        row("U6VdUe-PNAY", sceNpPartySendBinaryMessage),
        row("nazKyHygHhY", sceNpPartySetVoiceChatPriority),
        row("-MFiL7hEnPE", sceNpPartyShowInvitationList, true),
        row("yARHEYLajs0", sceNpPartyShowInvitationListA),
        row("oLYkibiHqRA", sceNpPartyTerminate),
        row("zQ7gIvt11Pc", sceNpPartyUnregisterPrivateHandler),
    };
    for (const Row& r : rows) {
        sym->AddSymbol(r.nid, "libSceNpParty", 1, "libSceNpParty", r.function,
                       Core::Loader::SymbolType::Function);
    }
    for (const Row& r : rows) {
        if (r.compat) {
            sym->AddSymbol(r.nid, "libSceNpPartyCompat", 1, "libSceNpParty", r.function,
                           Core::Loader::SymbolType::Function);
        }
    }
}

} // namespace Libraries::Np::NpParty
