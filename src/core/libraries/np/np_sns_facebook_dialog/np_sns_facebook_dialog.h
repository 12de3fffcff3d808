// The console library "libSceNpSnsFacebookDialog": registered so that its import resolves; the
// dialog is never shown.
#pragma once

#include <cstdint>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::Np::NpSnsFacebookDialog {

std::int32_t sceNpSnsFacebookDialogUpdateStatus();

void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Np::NpSnsFacebookDialog
