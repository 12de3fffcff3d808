#include "common/logging/log.h"
#include "core/libraries/np/np_sns_facebook_dialog/np_sns_facebook_dialog.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::Np::NpSnsFacebookDialog {

std::int32_t sceNpSnsFacebookDialogUpdateStatus() {
    LOG_ERROR(Lib_NpSnsFacebookDialog, "(STUBBED) called");
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    sym->AddSymbol("fjV7C8H0Y8k", "libSceNpSnsFacebookDialog", 1, "libSceNpSnsFacebookDialog",
                   reinterpret_cast<std::uint64_t>(sceNpSnsFacebookDialogUpdateStatus),
                   Core::Loader::SymbolType::Function);
}

} // namespace Libraries::Np::NpSnsFacebookDialog
