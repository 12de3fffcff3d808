#include "core/libraries/np/np_handler/np_handler.h"

namespace Libraries::Np {

NpHandler& NpHandler::Instance() {
    // Leaked on purpose: guest threads may still ask while the process exits.
    static NpHandler* const instance = new NpHandler();
    return *instance;
}

bool NpHandler::IsSignedIn(std::int32_t /*user_id*/) const {
    return false;
}

OrbisNpId NpHandler::GetNpId(std::int32_t /*user_id*/) const {
    return OrbisNpId{};
}

} // namespace Libraries::Np
