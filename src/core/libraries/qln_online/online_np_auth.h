// For the game's releases: the authorization-code exports of libSceNpAuth, served by the NP
// authorization library, with the code the game receives replaced by the layer's placeholder.
#pragma once

#include <cstdint>

#include "core/libraries/np/np_auth/np_auth.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::QlnOnline::NpAuth {

namespace Auth = Libraries::Np::NpAuth;

// The code the community features are given in place of the online service's.
inline constexpr const char* PlaceholderCode = "v3.qzkvmel_nol_piwek_brin_fosk_QXJRMVPKZBTNHWYC";

void RegisterLib(Core::Loader::SymbolsResolver* sym);

std::int32_t sceNpAuthGetAuthorizationCode(
    std::int32_t req_id, const Auth::OrbisNpAuthGetAuthorizationCodeParameter* param,
    Auth::OrbisNpAuthorizationCode* auth_code, std::int32_t* issuer_id);
std::int32_t sceNpAuthGetAuthorizationCodeA(
    std::int32_t req_id, const Auth::OrbisNpAuthGetAuthorizationCodeParameterA* param,
    Auth::OrbisNpAuthorizationCode* auth_code, std::int32_t* issuer_id);
std::int32_t sceNpAuthGetAuthorizationCodeV3(
    std::int32_t req_id, const Auth::OrbisNpAuthGetAuthorizationCodeParameterA* param,
    Auth::OrbisNpAuthorizationCode* auth_code, std::int32_t* issuer_id);

} // namespace Libraries::QlnOnline::NpAuth
