// Registrations of the layer's pieces that are not served yet: they add nothing, so the general
// libraries answer those exports meanwhile.
#include "core/libraries/qln_online/qln_online.h"

namespace Libraries::QlnOnline {

void RegisterSecure(Core::Loader::SymbolsResolver*) {}
void RegisterNpWebApi(Core::Loader::SymbolsResolver*) {}
void RegisterNpManager(Core::Loader::SymbolsResolver*) {}
void RegisterNpAuth(Core::Loader::SymbolsResolver*) {}
void RegisterStat(Core::Loader::SymbolsResolver*) {}

} // namespace Libraries::QlnOnline
