// Every export logs its call and returns its fixed result; only the state query writes.
#include <cstdint>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_party/np_party.h"
#include "core/libraries/np/np_stub_export.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::Np::NpParty {

namespace {

// Fixes the log class for the list below, so each line names just an export and its result.
#define PARTY_STUB(name, result) NP_STUB_EXPORT(Lib_NpParty, name, result)

// The three queries for members answer ErrorNoMembers, in line with the state that
// sceNpPartyGetState reports; the others return 0 with nothing done and no output written. These
// functions sit in the unnamed namespace and leave this file only through RegisterLib, so a stub
// added here needs a line there too.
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

// Not a PARTY_STUB, because it has an output to fill: StateWithoutParty, whatever was called
// before.
std::int32_t sceNpPartyGetState(std::uint16_t* state) {
    LOG_ERROR(Lib_NpParty, "(STUBBED) called");
    // A null or unwritable pointer has nothing to receive the state; the call still succeeds.
    StoreIfWritable(state, StateWithoutParty);
    return 0;
}

// The buffer is never touched, so a caller learns that there are no members from the return value
// alone.
std::int32_t sceNpPartyGetMembers(void* /*members*/) {
    LOG_ERROR(Lib_NpParty, "(STUBBED) called");
    return ErrorNoMembers;
}

// Pairs each symbol string with its handler. The compiler cannot notice a wrong string, nor two
// swapped handlers, so string and function have to be moved together.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceNpParty"};
    add("3e4k2mzLkmc", sceNpPartyCheckCallback);
    add("nOZRy-slBoA", sceNpPartyCreate);
    add("XQSUbbnpPBA", sceNpPartyCreateA);
    add("DRA3ay-1DFQ", sceNpPartyGetId);
    add("F1P+-wpxQow", sceNpPartyGetMemberInfo);
    add("v2RYVGrJDkM", sceNpPartyGetMemberInfoA);
    add("T2UOKf00ZN0", sceNpPartyGetMembers);
    add("TaNw7W25QJw", sceNpPartyGetMembersA);
    add("4gOMfNYzllw", sceNpPartyGetMemberSessionInfo);
    add("EKi1jx59SP4", sceNpPartyGetMemberVoiceInfo);
    add("aEzKdJzATZ0", sceNpPartyGetState);
    add("o7grRhiGHYI", sceNpPartyGetStateAsUser);
    add("EjyAI+QNgFw", sceNpPartyGetStateAsUserA);
    add("-lc6XZnQXvM", sceNpPartyGetVoiceChatPriority);
    add("lhYCTQmBkds", sceNpPartyInitialize);
    add("RXNCDw2GDEg", sceNpPartyJoin);
    add("J8jAi-tfJHc", sceNpPartyLeave);
    add("kA88gbv71ao", sceNpPartyRegisterHandler);
    add("+v4fVHMwFWc", sceNpPartyRegisterHandlerA);
    add("zo4G5WWYpKg", sceNpPartyRegisterPrivateHandler);
    add("U6VdUe-PNAY", sceNpPartySendBinaryMessage);
    add("nazKyHygHhY", sceNpPartySetVoiceChatPriority);
    add("-MFiL7hEnPE", sceNpPartyShowInvitationList);
    add("yARHEYLajs0", sceNpPartyShowInvitationListA);
    add("oLYkibiHqRA", sceNpPartyTerminate);
    add("zQ7gIvt11Pc", sceNpPartyUnregisterPrivateHandler);
    // Six of the exports are registered again under a second library name, with the same strings
    // and the same functions. A change to one of these pairs has to be made in both lists; the
    // remaining exports, sceNpPartyGetState among them, are registered under the first name only.
    const LibExports compat{sym, "libSceNpPartyCompat", 1, "libSceNpParty"};
    compat("nOZRy-slBoA", sceNpPartyCreate);
    compat("F1P+-wpxQow", sceNpPartyGetMemberInfo);
    compat("T2UOKf00ZN0", sceNpPartyGetMembers);
    compat("o7grRhiGHYI", sceNpPartyGetStateAsUser);
    compat("kA88gbv71ao", sceNpPartyRegisterHandler);
    compat("-MFiL7hEnPE", sceNpPartyShowInvitationList);
}

} // namespace Libraries::Np::NpParty
