#include "core/libraries/qln_online/online_np_auth.h"

#include <cstring>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/memory.h"

namespace Libraries::QlnOnline::NpAuth {

namespace {

// An asynchronous request fills the record later, so an empty record is left alone here.
std::int32_t WithCode(std::int32_t result, Auth::OrbisNpAuthorizationCode* auth_code) {
    if (result != 0 || auth_code == nullptr ||
        !Core::GuestCanWrite(auth_code, sizeof(*auth_code)) || auth_code->code[0] == 0) {
        return result;
    }
    std::memset(auth_code, 0, sizeof(*auth_code));
    std::memcpy(auth_code->code, PlaceholderCode, std::strlen(PlaceholderCode));
    LOG_INFO(Lib_NpAuth, "Quillon: authorization code handed out");
    return result;
}

} // namespace

std::int32_t sceNpAuthGetAuthorizationCode(
    std::int32_t req_id, const Auth::OrbisNpAuthGetAuthorizationCodeParameter* param,
    Auth::OrbisNpAuthorizationCode* auth_code, std::int32_t* issuer_id) {
    return WithCode(Auth::sceNpAuthGetAuthorizationCode(req_id, param, auth_code, issuer_id),
                    auth_code);
}

std::int32_t sceNpAuthGetAuthorizationCodeA(
    std::int32_t req_id, const Auth::OrbisNpAuthGetAuthorizationCodeParameterA* param,
    Auth::OrbisNpAuthorizationCode* auth_code, std::int32_t* issuer_id) {
    return WithCode(Auth::sceNpAuthGetAuthorizationCodeA(req_id, param, auth_code, issuer_id),
                    auth_code);
}

std::int32_t sceNpAuthGetAuthorizationCodeV3(
    std::int32_t req_id, const Auth::OrbisNpAuthGetAuthorizationCodeParameterA* param,
    Auth::OrbisNpAuthorizationCode* auth_code, std::int32_t* issuer_id) {
    return WithCode(Auth::sceNpAuthGetAuthorizationCodeV3(req_id, param, auth_code, issuer_id),
                    auth_code);
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceNpAuth"};
    add("KxGkOrQJTqY", sceNpAuthGetAuthorizationCode);
    add("qAUXQ9GdWp8", sceNpAuthGetAuthorizationCodeA);
    add("KI4dHLlTNl0", sceNpAuthGetAuthorizationCodeV3);
    const LibExports compat{sym, "libSceNpAuthCompat", 1, "libSceNpAuth"};
    compat("KxGkOrQJTqY", sceNpAuthGetAuthorizationCode);
}

} // namespace Libraries::QlnOnline::NpAuth

namespace Libraries::QlnOnline {

void RegisterNpAuth(Core::Loader::SymbolsResolver* sym) {
    NpAuth::RegisterLib(sym);
}

} // namespace Libraries::QlnOnline
