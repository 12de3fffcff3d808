// The console NP manager library (libSceNpManager, with its Toolkit and Compat names): who the
// users are online and whether they are signed in, the state callbacks delivered inside
// sceNpCheckCallback, the library's own request objects, and the translation of user-service
// logins and logouts into sign-ins and sign-outs of the NP handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/libraries/np/np_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpManager {

enum class OrbisNpState : std::int32_t {
    Unknown = 0,
    SignedOut = 1,
    SignedIn = 2,
};

struct StateEvent {
    std::int32_t user_id;
    OrbisNpState state;
    OrbisNpId np_id{};
    bool has_np_id = false;
};

struct OrbisNpCountryCode {
    char data[2];
    char term;
    char padding;
};
struct OrbisNpDate {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
};
struct OrbisNpContentRestriction {
    std::uint64_t size;
    std::int8_t default_age_restriction;
    char padding[3];
    std::int32_t age_restriction_count;
    const void* age_restriction;
};
struct OrbisNpCreateAsyncRequestParameter {
    std::uint64_t size;
    std::uint8_t reserved[16];
};
struct OrbisNpLanguageCode {
    char code[16];
};
struct OrbisNpParentalControlInfo {
    std::uint8_t flags[3];
};
static_assert(sizeof(OrbisNpContentRestriction) == 24);
static_assert(sizeof(OrbisNpCreateAsyncRequestParameter) == 24);

using OrbisNpStateCallback = void (*)(std::int32_t user_id, OrbisNpState state, OrbisNpId* np_id,
                                      void* userdata);
using OrbisNpStateCallbackA = void (*)(std::int32_t user_id, OrbisNpState state, void* userdata);
using OrbisNpReachabilityStateCallback = void (*)(std::int32_t user_id, std::int32_t state,
                                                  void* userdata);
using OrbisNpGamePresenceCallback = void (*)(void*);

// Fixes the online flag and SDK version, connects the NP handler and registers the exports.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

// Called by the user service each time the game takes a user-service event. Type 0 is a login,
// 1 a logout; other types are ignored.
void OnUserLoginEvent(std::int32_t event_type, std::int32_t user_id);

// Moves the queued state changes out, oldest first, leaving the queue empty.
std::vector<StateEvent> TakeStateEvents();

// Other NP libraries' periodic work run by sceNpCheckCallback, in ascending name order.
void RegisterNpCallback(const std::string& name, std::function<void()> function);
void DeregisterNpCallback(const std::string& name);

// The module-wide state RegisterLib fixes; tests set it directly.
void SetOnlineFlagForTest(bool online);
void SetSdkVersionForTest(std::uint32_t version);
// The state listener RegisterLib installs with the NP handler.
void OnHandlerState(std::int32_t user_id, std::int32_t state);

std::int32_t sceNpGetNpId(std::int32_t user_id, OrbisNpId* np_id);
std::int32_t sceNpGetOnlineId(std::int32_t user_id, OrbisNpOnlineId* online_id);
std::int32_t sceNpGetAccountId(const OrbisNpOnlineId* online_id, std::uint64_t* account_id);
std::int32_t sceNpGetAccountIdA(std::int32_t user_id, std::uint64_t* account_id);
std::int32_t sceNpGetState(std::int32_t user_id, std::int32_t* state);
std::int32_t sceNpGetNpReachabilityState(std::int32_t user_id, std::int32_t* state);
std::int32_t sceNpGetGamePresenceStatus(const OrbisNpOnlineId* online_id, std::int32_t* status);
std::int32_t sceNpGetGamePresenceStatusA(std::int32_t user_id, std::int32_t* status);
std::int32_t sceNpHasSignedUp(std::int32_t user_id, bool* has_signed_up);
std::int32_t sceNpGetUserIdByAccountId(std::uint64_t account_id, std::int32_t* user_id);
std::int32_t sceNpGetUserIdByOnlineId(const OrbisNpOnlineId* online_id, std::int32_t* user_id);
std::int32_t sceNpGetAccountCountry(const OrbisNpOnlineId* online_id, OrbisNpCountryCode* out);
std::int32_t sceNpGetAccountCountryA(std::int32_t user_id, OrbisNpCountryCode* out);
std::int32_t sceNpGetAccountDateOfBirth(const OrbisNpOnlineId* online_id, OrbisNpDate* out);
std::int32_t sceNpGetAccountDateOfBirthA(std::int32_t user_id, OrbisNpDate* out);
std::int32_t sceNpSetContentRestriction(const OrbisNpContentRestriction* restriction);
std::int32_t sceNpSetNpTitleId(const void* title_id, const void* title_secret);

std::int32_t sceNpRegisterStateCallback(OrbisNpStateCallback callback, void* userdata);
std::int32_t sceNpUnregisterStateCallback();
std::int32_t sceNpRegisterStateCallbackA(OrbisNpStateCallbackA callback, void* userdata);
std::int32_t sceNpUnregisterStateCallbackA(std::int32_t callback_id);
std::int32_t sceNpRegisterStateCallbackForToolkit(OrbisNpStateCallbackA callback, void* userdata);
std::int32_t sceNpUnregisterStateCallbackForToolkit();
std::int32_t sceNpRegisterNpReachabilityStateCallback(OrbisNpReachabilityStateCallback callback,
                                                      void* userdata);
std::int32_t sceNpUnregisterNpReachabilityStateCallback();
std::int32_t sceNpRegisterGamePresenceCallback(OrbisNpGamePresenceCallback callback,
                                               void* userdata);
std::int32_t sceNpRegisterGamePresenceCallbackA(OrbisNpGamePresenceCallback callback,
                                                void* userdata);
std::int32_t sceNpUnregisterGamePresenceCallbackA(std::int32_t callback_id);
std::int32_t sceNpCheckCallback();
std::int32_t sceNpCheckCallbackForLib();

std::int32_t sceNpCreateRequest();
std::int32_t sceNpCreateAsyncRequest(const OrbisNpCreateAsyncRequestParameter* param);
std::int32_t sceNpAbortRequest(std::int32_t req_id);
std::int32_t sceNpSetTimeout(std::int32_t req_id, std::int32_t count, std::uint32_t t1,
                             std::uint32_t t2, std::uint32_t t3, std::uint32_t t4);
std::int32_t sceNpWaitAsync(std::int32_t req_id, std::int32_t* result);
std::int32_t sceNpPollAsync(std::int32_t req_id, std::int32_t* result);
std::int32_t sceNpDeleteRequest(std::int32_t req_id);
std::int32_t sceNpCheckNpAvailability(std::int32_t req_id, const OrbisNpOnlineId* online_id);
std::int32_t sceNpCheckNpAvailabilityA(std::int32_t req_id, std::int32_t user_id);
std::int32_t sceNpCheckNpReachability(std::int32_t req_id, std::int32_t user_id);
std::int32_t sceNpGetAccountLanguage(std::int32_t req_id, const OrbisNpOnlineId* online_id,
                                     OrbisNpLanguageCode* out);
std::int32_t sceNpGetAccountLanguageA(std::int32_t req_id, std::int32_t user_id,
                                      OrbisNpLanguageCode* out);
std::int32_t sceNpGetParentalControlInfo(std::int32_t req_id, const OrbisNpOnlineId* online_id,
                                         std::int8_t* age, OrbisNpParentalControlInfo* info);
std::int32_t sceNpGetParentalControlInfoA(std::int32_t req_id, std::int32_t user_id,
                                          std::int8_t* age, OrbisNpParentalControlInfo* info);
std::int32_t sceNpSetGamePresenceOnline(std::int32_t req_id, const OrbisNpOnlineId* online_id);
std::int32_t sceNpSetGamePresenceOnlineA(std::int32_t req_id, std::int32_t user_id);

} // namespace Libraries::Np::NpManager
