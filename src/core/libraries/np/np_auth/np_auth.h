// The console NP authorization library (libSceNpAuth): request objects through which the game
// asks the online service for an authorization code, or for an id token answered locally, and
// waits, polls, aborts or deletes. The NP handler sends the code request and completes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/libraries/error_codes.h"
#include "core/libraries/np/np_request.h"
#include "core/libraries/np/np_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpAuth {

#include "core/libraries/np/np_auth/np_auth_errors.inc"

inline constexpr std::int32_t FirstRequestId = 0x10000001;
inline constexpr std::size_t MaxRequests = 16;
inline constexpr std::size_t IdTokenSize = 4104;
// Longest client id sent to the server; longer ones are cut, not refused.
inline constexpr std::size_t MaxClientIdLength = 129;

struct OrbisNpAuthCreateAsyncRequestParameter {
    std::uint64_t size;
    std::uint8_t reserved[16];
};

struct OrbisNpAuthGetAuthorizationCodeParameter {
    std::uint64_t size;
    const OrbisNpOnlineId* online_id;
    const char* client_id;
    const char* scope;
};

struct OrbisNpAuthGetAuthorizationCodeParameterA {
    std::uint64_t size;
    std::int32_t user_id;
    std::uint8_t padding[4];
    const char* client_id;
    const char* scope;
};

struct OrbisNpAuthorizationCode {
    char code[AuthorizationCodeSize];
};

struct OrbisNpAuthGetIdTokenParameter {
    std::uint64_t size;
    const void* online_id;
    const void* client_id;
    const void* client_secret;
    const void* scope;
};

struct OrbisNpAuthGetIdTokenParameterA {
    std::uint64_t size;
    std::int32_t user_id;
    std::uint8_t padding[4];
    const void* client_id;
    const void* client_secret;
    const void* scope;
};

struct OrbisNpIdToken {
    char token[IdTokenSize];
};

static_assert(sizeof(OrbisNpAuthCreateAsyncRequestParameter) == 24);
static_assert(sizeof(OrbisNpAuthGetAuthorizationCodeParameter) == 32);
static_assert(sizeof(OrbisNpAuthGetAuthorizationCodeParameterA) == 32);
static_assert(sizeof(OrbisNpAuthorizationCode) == 136);
static_assert(sizeof(OrbisNpAuthGetIdTokenParameter) == 40);
static_assert(sizeof(OrbisNpAuthGetIdTokenParameterA) == 40);
static_assert(sizeof(OrbisNpIdToken) == 4104);

// The text an id-token request receives; the online service hands out none.
inline constexpr const char* PlaceholderIdToken = "QLNID";

// Fixes the online flag from the settings (once) and registers the exports.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

std::int32_t sceNpAuthCreateRequest();
std::int32_t sceNpAuthCreateAsyncRequest(const OrbisNpAuthCreateAsyncRequestParameter* param);
std::int32_t sceNpAuthGetAuthorizationCode(std::int32_t req_id,
                                           const OrbisNpAuthGetAuthorizationCodeParameter* param,
                                           OrbisNpAuthorizationCode* auth_code,
                                           std::int32_t* issuer_id);
std::int32_t sceNpAuthGetAuthorizationCodeA(std::int32_t req_id,
                                            const OrbisNpAuthGetAuthorizationCodeParameterA* param,
                                            OrbisNpAuthorizationCode* auth_code,
                                            std::int32_t* issuer_id);
std::int32_t sceNpAuthGetAuthorizationCodeV3(
    std::int32_t req_id, const OrbisNpAuthGetAuthorizationCodeParameterA* param,
    OrbisNpAuthorizationCode* auth_code, std::int32_t* issuer_id);
std::int32_t sceNpAuthGetIdToken(std::int32_t req_id, const OrbisNpAuthGetIdTokenParameter* param,
                                 OrbisNpIdToken* token);
std::int32_t sceNpAuthGetIdTokenA(std::int32_t req_id,
                                  const OrbisNpAuthGetIdTokenParameterA* param,
                                  OrbisNpIdToken* token);
std::int32_t sceNpAuthGetIdTokenV3(std::int32_t req_id,
                                   const OrbisNpAuthGetIdTokenParameterA* param,
                                   OrbisNpIdToken* token);
std::int32_t sceNpAuthSetTimeout(std::int32_t req_id, std::int32_t resolve_retry,
                                 std::uint32_t resolve_timeout, std::uint32_t conn_timeout,
                                 std::uint32_t send_timeout, std::uint32_t recv_timeout);
std::int32_t sceNpAuthAbortRequest(std::int32_t req_id);
std::int32_t sceNpAuthWaitAsync(std::int32_t req_id, std::int32_t* result);
std::int32_t sceNpAuthPollAsync(std::int32_t req_id, std::int32_t* result);
std::int32_t sceNpAuthDeleteRequest(std::int32_t req_id);

} // namespace Libraries::Np::NpAuth
