// The console's SSL library (libSceSsl), served without TLS work of its own: every export is
// registered so the game's imports bind, the init call hands out increasing numbers and the CA
// certificate calls hand out and take back a one-entry placeholder list. The HTTP library does
// its own TLS and never comes here.
#pragma once

#include <cstdint>

#include "core/libraries/error_codes.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Ssl2 {

#include "core/libraries/network/ssl2/ssl2_errors.inc"

struct OrbisSslCertData {
    std::uint8_t* data;
    std::uint64_t size;
};
static_assert(sizeof(OrbisSslCertData) == 16);

struct OrbisSslCaCerts {
    OrbisSslCertData* certs;
    std::uint64_t count;
    void* reserved;
};
static_assert(sizeof(OrbisSslCaCerts) == 24);

std::int32_t sceSslInit(std::uint64_t poolSize);
std::int32_t sceSslTerm();
std::int32_t sceSslGetCaCerts(std::int32_t libsslCtxId, OrbisSslCaCerts* caCerts);
std::int32_t sceSslFreeCaCerts(std::int32_t libsslCtxId, OrbisSslCaCerts* caCerts);

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Ssl2
