// Every export logs its call and returns its fixed result; only the state query writes.
#include <cstdint>

#include "common/logging/log.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_export_rows.h"
#include "core/libraries/np/np_party/np_party.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::Np::NpParty {

namespace {

#define PARTY_STUB(name, result) NP_STUB_EXPORT(Lib_NpParty, name, result)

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
    StoreIfWritable(state, StateWithoutParty);
    return 0;
}

std::int32_t sceNpPartyGetMembers(void* /*members*/) {
    LOG_ERROR(Lib_NpParty, "(STUBBED) called");
    return ErrorNoMembers;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const ExportRow rows[] = {
        MakeExportRowByNid("3e4k2mzLkmc", sceNpPartyCheckCallback),
        MakeExportRowByNid("nOZRy-slBoA", sceNpPartyCreate, true),
        MakeExportRowByNid("XQSUbbnpPBA", sceNpPartyCreateA),
        MakeExportRowByNid("DRA3ay-1DFQ", sceNpPartyGetId),
        MakeExportRowByNid("F1P+-wpxQow", sceNpPartyGetMemberInfo, true),
        MakeExportRowByNid("v2RYVGrJDkM", sceNpPartyGetMemberInfoA),
        MakeExportRowByNid("T2UOKf00ZN0", sceNpPartyGetMembers, true),
        MakeExportRowByNid("TaNw7W25QJw", sceNpPartyGetMembersA),
        MakeExportRowByNid("4gOMfNYzllw", sceNpPartyGetMemberSessionInfo),
        MakeExportRowByNid("EKi1jx59SP4", sceNpPartyGetMemberVoiceInfo),
        MakeExportRowByNid("aEzKdJzATZ0", sceNpPartyGetState),
        MakeExportRowByNid("o7grRhiGHYI", sceNpPartyGetStateAsUser, true),
        MakeExportRowByNid("EjyAI+QNgFw", sceNpPartyGetStateAsUserA),
        MakeExportRowByNid("-lc6XZnQXvM", sceNpPartyGetVoiceChatPriority),
        MakeExportRowByNid("lhYCTQmBkds", sceNpPartyInitialize),
        MakeExportRowByNid("RXNCDw2GDEg", sceNpPartyJoin),
        MakeExportRowByNid("J8jAi-tfJHc", sceNpPartyLeave),
        MakeExportRowByNid("kA88gbv71ao", sceNpPartyRegisterHandler, true),
        MakeExportRowByNid("+v4fVHMwFWc", sceNpPartyRegisterHandlerA),
        MakeExportRowByNid("zo4G5WWYpKg", sceNpPartyRegisterPrivateHandler),
        MakeExportRowByNid("U6VdUe-PNAY", sceNpPartySendBinaryMessage),
        MakeExportRowByNid("nazKyHygHhY", sceNpPartySetVoiceChatPriority),
        MakeExportRowByNid("-MFiL7hEnPE", sceNpPartyShowInvitationList, true),
        MakeExportRowByNid("yARHEYLajs0", sceNpPartyShowInvitationListA),
        MakeExportRowByNid("oLYkibiHqRA", sceNpPartyTerminate),
        MakeExportRowByNid("zQ7gIvt11Pc", sceNpPartyUnregisterPrivateHandler),
    };
    RegisterExportRows(sym, rows, "libSceNpParty", "libSceNpPartyCompat", "libSceNpParty");
}

} // namespace Libraries::Np::NpParty
