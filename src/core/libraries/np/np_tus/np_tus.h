// The console title user storage and title small storage library: title contexts bind a service
// label to a local user's NP id, requests carry one storage operation at a time, and every
// operation is checked here, handed to the NP handler and finished by its reply, an abort, a
// deletion, the loss of the user's session or a refusal to send.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/libraries/np/np_request.h"
#include "core/libraries/np/np_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpTus {

inline constexpr std::size_t MaxTitleContexts = 32;
inline constexpr std::size_t MaxRequests = 256;
inline constexpr std::uint64_t MaxSmallStorageSize = 65536;

struct OrbisNpTusDataInfo {
    std::uint64_t info_size;
    std::uint8_t data[384];
};
static_assert(sizeof(OrbisNpTusDataInfo) == 392);

// The option of the A and cross-save friends queries.
struct OrbisNpTusGetFriendsOptParam {
    std::uint64_t size;
    const std::uint32_t* start_serial_rank;
    std::uint32_t* total_count;
};
static_assert(sizeof(OrbisNpTusGetFriendsOptParam) == 24);

struct OrbisNpTssPair {
    std::int32_t kind;
    std::uint32_t pad;
    std::uint64_t value;
};
struct OrbisNpTssGetDataOptParam {
    std::uint64_t size;
    const std::uint64_t* offset;
    const std::uint64_t* last;
    const OrbisNpTssPair* pair;
};
static_assert(sizeof(OrbisNpTssGetDataOptParam) == 32);

// Where a chunked upload or a windowed read of one request stands.
struct TusTransferState {
    bool active = false;
    std::int32_t slot_id = -1;
    std::uint64_t account_id = 0;
    std::string target;
    std::string data;
    std::uint64_t total_size = 0;
    std::vector<std::uint8_t> info;
    std::uint64_t offset = 0;

    void Reset(std::int32_t slot, std::uint64_t account, const std::string& owner);
    bool Continues(std::int32_t slot, std::uint64_t account, const std::string& owner) const {
        return active && slot_id == slot && account_id == account && target == owner;
    }
};

// What an operation needs of its request: the title context's label, the local user whose
// session serves it (-1: none) and the title context's own online id.
struct Resolved {
    std::uint32_t service_label = 0;
    std::int32_t user_id = -1;
    std::string own_online_id;
};
std::int32_t ResolveTus(std::int32_t req_id, Resolved& out);

// Installs a new context in the request, looking the request up again under the table lock,
// after `step` ran on its transfer state there; 0x8055070e when the request went meanwhile,
// and the step's code, with nothing installed, when it refuses.
std::int32_t InstallContext(std::int32_t req_id, std::shared_ptr<TusRequestCtx>& ctx,
                            const std::function<std::int32_t(TusTransferState&)>& step = {});
// The sender's answer: a refusal, logged with its reason, finishes the new context with its
// code, so waits end.
std::int32_t FinishSend(const Resolved& resolved, const std::shared_ptr<TusRequestCtx>& ctx,
                        std::int32_t code);
// The synchronous form over an asynchronous call's status: it waits at most the request's time-out
// (a default where the game set none).
std::int32_t WaitForResult(std::int32_t req_id, std::int32_t async_status);

// Both tables emptied and both ids back at 1, as at program start.
void ResetForTest();

std::int32_t sceNpTusCreateNpTitleCtx(std::uint32_t service_label, const OrbisNpId* np_id);
std::int32_t sceNpTssCreateNpTitleCtx(std::uint32_t service_label, const OrbisNpId* np_id);
std::int32_t sceNpTusCreateNpTitleCtxA(std::uint32_t service_label, std::int32_t user_id);
std::int32_t sceNpTssCreateNpTitleCtxA(std::uint32_t service_label, std::int32_t user_id);
std::int32_t sceNpTusDeleteNpTitleCtx(std::int32_t title_ctx_id);
std::int32_t sceNpTusCreateRequest(std::int32_t title_ctx_id);
std::int32_t sceNpTusDeleteRequest(std::int32_t req_id);
std::int32_t sceNpTusAbortRequest(std::int32_t req_id);
std::int32_t sceNpTusPollAsync(std::int32_t req_id, std::int32_t* result);
std::int32_t sceNpTusWaitAsync(std::int32_t req_id, std::int32_t* result);
// `timeout` (microseconds) bounds how long the synchronous calls on the title context or
// request wait for the reply; 0 gives the default.
std::int32_t sceNpTusSetTimeout(std::int32_t id, std::uint32_t timeout);
std::int32_t sceNpTusSetThreadParam();
std::int32_t sceNpTusCreateTitleCtx();
std::int32_t sceNpTusChangeModeForOtherSaveDataOwners();
std::int32_t sceNpTssGetStorage();
std::int32_t sceNpTssGetStorageAsync(std::int32_t req_id);

// The operations, declared by family; each has a synchronous twin without the Async ending.
#define TUS_MULTI_SLOT_VAR(name, target_type)                                                      \
    std::int32_t name(std::int32_t req_id, target_type target, const std::int32_t* slot_ids,       \
                      void* variable_array, std::uint64_t array_size, std::int32_t array_len,      \
                      void* option)
#define TUS_MULTI_USER(name, targets_type)                                                         \
    std::int32_t name(std::int32_t req_id, targets_type targets, std::int32_t slot_id,             \
                      void* array, std::uint64_t array_size, std::int32_t array_len, void* option)
#define TUS_FRIENDS(name)                                                                          \
    std::int32_t name(std::int32_t req_id, std::int32_t slot_id, std::int32_t include_self,        \
                      std::int32_t sort_type, void* array, std::uint64_t array_size,               \
                      std::int32_t array_len, const void* option)
#define TUS_SET_MULTI_SLOT_VAR(name, target_type)                                                  \
    std::int32_t name(std::int32_t req_id, target_type target, const std::int32_t* slot_ids,       \
                      const std::int64_t* variables, std::int32_t array_len, void* option)
#define TUS_ADD_AND_GET(name, target_type)                                                         \
    std::int32_t name(std::int32_t req_id, target_type target, std::int32_t slot_id,               \
                      std::int64_t in_variable, const void* author, const std::uint64_t* date,     \
                      void* out_variable, std::uint64_t out_variable_size, void* option)
#define TUS_TRY_AND_SET(name, target_type)                                                         \
    std::int32_t name(std::int32_t req_id, target_type target, std::int32_t slot_id,               \
                      std::int32_t ope_type, std::int64_t variable,                                \
                      const std::int64_t* compare_value, const void* author,                       \
                      const std::uint64_t* date, void* result_variable,                            \
                      std::uint64_t result_variable_size, void* option)
#define TUS_DELETE(name, target_type)                                                              \
    std::int32_t name(std::int32_t req_id, target_type target, const std::int32_t* slot_ids,       \
                      std::int32_t array_len, void* option)
#define TUS_GET_DATA(name, target_type)                                                            \
    std::int32_t name(std::int32_t req_id, target_type target, std::int32_t slot_id,               \
                      void* data_status, std::uint64_t data_status_size, void* data,               \
                      std::uint64_t recv_size, void* option)
#define TUS_SET_DATA(name, target_type)                                                            \
    std::int32_t name(std::int32_t req_id, target_type target, std::int32_t slot_id,               \
                      std::uint64_t total_size, std::uint64_t send_size, const void* data,         \
                      const OrbisNpTusDataInfo* info, std::uint64_t info_struct_size,              \
                      const void* author, const std::uint64_t* date, void* option)
#define TUS_MULTI_SLOT_STATUS(name, target_type)                                                   \
    std::int32_t name(std::int32_t req_id, target_type target, const std::int32_t* slot_ids,       \
                      void* status_array, std::uint64_t array_size, std::int32_t array_len,        \
                      void* option)
#define TUS_TSS_GET_DATA(name)                                                                     \
    std::int32_t name(std::int32_t req_id, std::int32_t slot_id, void* data_status,                \
                      std::uint64_t data_status_size, void* data, std::uint64_t recv_size,         \
                      const OrbisNpTssGetDataOptParam* option)
#define TUS_TSS_SMALL(name)                                                                        \
    std::int32_t name(std::int32_t req_id, void* data, std::uint64_t max_size,                     \
                      std::uint64_t* content_length, const void* option)

// Every operation in its forms: X(family, name suffix, target type). The plain target is an
// NpId, the VUser ones a virtual user id text, the A and cross-save ones an account id.
#define TUS_TARGET_FORMS6(X, family)                                                               \
    X(family, , const OrbisNpId*)                                                                  \
    X(family, VUser, const char*)                                                                  \
    X(family, A, std::uint64_t)                                                                    \
    X(family, AVUser, const char*)                                                                 \
    X(family, ForCrossSave, std::uint64_t)                                                         \
    X(family, ForCrossSaveVUser, const char*)
#define TUS_TARGETS_FORMS6(X, family)                                                              \
    X(family, , const OrbisNpId*)                                                                  \
    X(family, VUser, const char*)                                                                  \
    X(family, A, const std::uint64_t*)                                                             \
    X(family, AVUser, const char*)                                                                 \
    X(family, ForCrossSave, const std::uint64_t*)                                                  \
    X(family, ForCrossSaveVUser, const char*)

#define TUS_DECLARE_PAIR(macro, base, suffix, type)                                                \
    macro(sceNpTus##base##suffix##Async, type);                                                    \
    macro(sceNpTus##base##suffix, type);
#define TUS_DECL_MSV(family, suffix, type)                                                         \
    TUS_DECLARE_PAIR(TUS_MULTI_SLOT_VAR, family, suffix, type)
#define TUS_DECL_MU(family, suffix, type) TUS_DECLARE_PAIR(TUS_MULTI_USER, family, suffix, type)
#define TUS_DECL_AAG(family, suffix, type) TUS_DECLARE_PAIR(TUS_ADD_AND_GET, family, suffix, type)
#define TUS_DECL_TAS(family, suffix, type) TUS_DECLARE_PAIR(TUS_TRY_AND_SET, family, suffix, type)
#define TUS_DECL_GD(family, suffix, type) TUS_DECLARE_PAIR(TUS_GET_DATA, family, suffix, type)
#define TUS_DECL_MSS(family, suffix, type)                                                         \
    TUS_DECLARE_PAIR(TUS_MULTI_SLOT_STATUS, family, suffix, type)
TUS_TARGET_FORMS6(TUS_DECL_MSV, GetMultiSlotVariable)
TUS_TARGETS_FORMS6(TUS_DECL_MU, GetMultiUserVariable)
TUS_TARGET_FORMS6(TUS_DECL_AAG, AddAndGetVariable)
TUS_TARGET_FORMS6(TUS_DECL_TAS, TryAndSetVariable)
TUS_TARGET_FORMS6(TUS_DECL_GD, GetData)
TUS_TARGET_FORMS6(TUS_DECL_MSS, GetMultiSlotDataStatus)
TUS_TARGETS_FORMS6(TUS_DECL_MU, GetMultiUserDataStatus)

#define TUS_TARGET_FORMS3(X, family)                                                               \
    X(family, , const OrbisNpId*)                                                                  \
    X(family, VUser, const char*)                                                                  \
    X(family, A, std::uint64_t)
#define TUS_DECL_SMSV(family, suffix, type)                                                        \
    TUS_DECLARE_PAIR(TUS_SET_MULTI_SLOT_VAR, family, suffix, type)
#define TUS_DECL_DEL(family, suffix, type) TUS_DECLARE_PAIR(TUS_DELETE, family, suffix, type)
#define TUS_DECL_SD(family, suffix, type) TUS_DECLARE_PAIR(TUS_SET_DATA, family, suffix, type)
TUS_TARGET_FORMS3(TUS_DECL_SMSV, SetMultiSlotVariable)
TUS_TARGET_FORMS3(TUS_DECL_DEL, DeleteMultiSlotVariable)
TUS_TARGET_FORMS3(TUS_DECL_DEL, DeleteMultiSlotData)
TUS_TARGET_FORMS3(TUS_DECL_SD, SetData)
TUS_DECL_SD(SetData, AVUser, const char*)

#define TUS_DECL_FRIENDS(suffix)                                                                   \
    TUS_FRIENDS(sceNpTusGetFriendsVariable##suffix##Async);                                        \
    TUS_FRIENDS(sceNpTusGetFriendsVariable##suffix);                                               \
    TUS_FRIENDS(sceNpTusGetFriendsDataStatus##suffix##Async);                                      \
    TUS_FRIENDS(sceNpTusGetFriendsDataStatus##suffix);
TUS_DECL_FRIENDS()
TUS_DECL_FRIENDS(A)
TUS_DECL_FRIENDS(ForCrossSave)

TUS_TSS_GET_DATA(sceNpTssGetDataAsync);
TUS_TSS_GET_DATA(sceNpTssGetData);
TUS_TSS_SMALL(sceNpTssGetSmallStorageAsync);
TUS_TSS_SMALL(sceNpTssGetSmallStorage);

// 142 exports under "libSceNpTus" and 44 of them again under "libSceNpTusCompat".
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Np::NpTus
