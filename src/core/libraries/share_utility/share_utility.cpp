/*
 * Accepts the share utility calls without opening a menu: each export logs and returns 0, keeping
 * no state, so their order does not matter.
 */
#include "core/libraries/share_utility/share_utility.h"

#include "common/logging/log.h"
#include "core/libraries/libs.h"

namespace Libraries::ShareUtility {

std::int32_t sceShareUtilityInitialize() {
    LOG_DEBUG(Lib_ShareUtility, "called");
    return 0;
}

std::int32_t sceShareUtilityTerminate() {
    LOG_DEBUG(Lib_ShareUtility, "called");
    return 0;
}

std::int32_t sceShareUtilityOpenShareMenu() {
    // Logged at Info, above the Debug of initialise and terminate, since here the game asks for a
    // menu that will not appear.
    LOG_INFO(Lib_ShareUtility, "called");
    return 0;
}

std::int32_t sceShareUtilityOpenShareMenuDefault() {
    LOG_INFO(Lib_ShareUtility, "called");
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceShareUtility"};
    add("Jlv-lYxEnvM", sceShareUtilityInitialize);
    add("DUWhxkyVPj4", sceShareUtilityTerminate);
    add("Lqp4EDIRXSo", sceShareUtilityOpenShareMenu);
    add("8hZ2EEl2Tto", sceShareUtilityOpenShareMenuDefault);
}

} // namespace Libraries::ShareUtility
