// The console's share utility library (libSceShareUtility), served without a share menu: the
// exports log the call and succeed.
#pragma once

#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::ShareUtility {

std::int32_t sceShareUtilityInitialize();
std::int32_t sceShareUtilityTerminate();
std::int32_t sceShareUtilityOpenShareMenu();
std::int32_t sceShareUtilityOpenShareMenuDefault();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::ShareUtility
