/*
 * Keeps no state: the one export logs each call and answers 0, and RegisterLib ties it to the id
 * under which a game imports it.
 */
#include "core/libraries/np/np_sns_facebook_dialog/np_sns_facebook_dialog.h"
#include "common/logging/log.h"
#include "core/libraries/libs.h"

namespace Libraries::Np::NpSnsFacebookDialog {

std::int32_t sceNpSnsFacebookDialogUpdateStatus() {
    LOG_ERROR(Lib_NpSnsFacebookDialog, "(STUBBED) called");
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libSceNpSnsFacebookDialog"};
    add("fjV7C8H0Y8k", sceNpSnsFacebookDialogUpdateStatus);
}

} // namespace Libraries::Np::NpSnsFacebookDialog
