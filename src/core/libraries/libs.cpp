#include "core/libraries/libs.h"

#include <array>
#include <span>

#include "common/logging/log.h"
#include "core/libraries/audio/audioin.h"
#include "core/libraries/audio/audioout.h"
#include "core/libraries/fiber/fiber.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/loader_services.h"
#include "core/libraries/save_data/savedata.h"
#include "core/libraries/system/systemservice.h"
#include "core/libraries/system/userservice.h"
#include "core/libraries/voice/voice.h"

namespace Libraries {

namespace {

// Row order matters: the first registration of a NID wins, the graphics driver must come
// before video out, and several rows are referred to by position. Rows whose library is not
// served yet carry no registration function.
constexpr std::array kHleLibraryRows{
    HleLibrary{"libkernel.sprx", Kernel::RegisterLib},
    HleLibrary{"libSceGnmDriver.sprx", nullptr},
    HleLibrary{"libSceVideoOut.sprx", nullptr},
    HleLibrary{"libSceUserService.sprx", UserService::RegisterLib},
    HleLibrary{"libSceAudioOut.sprx", AudioOut::RegisterLib},
    HleLibrary{"libSceAudioIn.sprx", AudioIn::RegisterLib},
    HleLibrary{"libSceVoice.sprx", Voice::RegisterLib},
    HleLibrary{"libSceAjm.sprx", nullptr},
    HleLibrary{"libSceAudio3d.sprx", nullptr},
    HleLibrary{"libSceHttp.sprx", nullptr},
    HleLibrary{"libSceHttp2.sprx", nullptr},
    HleLibrary{"libSceNetCtl.sprx", nullptr},
    HleLibrary{"libSceSsl2.sprx", nullptr},
    HleLibrary{"libSceNpCommon.sprx", nullptr},
    HleLibrary{"libSceErrorDialog.sprx", nullptr},
    HleLibrary{"libSceImeDialog.sprx", nullptr},
    HleLibrary{"libSceIme.sprx", nullptr},
    HleLibrary{"libSceVdecsw.sprx", nullptr},
    HleLibrary{"libSceVideodec.sprx", nullptr},
    HleLibrary{"libSceVideodec2.sprx", nullptr},
    HleLibrary{"libSceVdecCore.sprx", nullptr},
    HleLibrary{"libSceNpManager.sprx", nullptr},
    HleLibrary{"libSceNpSnsFacebookDialog.sprx", nullptr},
    HleLibrary{"libSceNpAuth.sprx", nullptr},
    HleLibrary{"libSceNpParty.sprx", nullptr},
    HleLibrary{"libSceNpMatching2.sprx", nullptr},
    HleLibrary{"libSceNpScore.sprx", nullptr},
    HleLibrary{"libSceNpSignaling.sprx", nullptr},
    HleLibrary{"libSceNpWebApi.sprx", nullptr},
    HleLibrary{"libSceNpWebApi2.sprx", nullptr},
    HleLibrary{"libSceNpTus.sprx", nullptr},
    HleLibrary{"libSceInvitationDialog.sprx", nullptr},
    HleLibrary{"libSceNpProfileDialog.sprx", nullptr},
    HleLibrary{"libSceVideoCoreServerInterface.sprx", nullptr},
    HleLibrary{"libSceGameLiveStreaming.sprx", nullptr},
    HleLibrary{"libSceSharePlay.sprx", nullptr},
    HleLibrary{"libSceShareUtility.sprx", nullptr},
    HleLibrary{"libSceRemoteplay.sprx", nullptr},
    HleLibrary{"libSceZlib.sprx", nullptr},
    HleLibrary{"libSceDiscMap.sprx", nullptr},
    HleLibrary{"libSceSystemService.sprx", SystemService::RegisterLib},
    HleLibrary{"libSceFiber.sprx", Fiber::RegisterLib},
    HleLibrary{"libSceSaveData.sprx", SaveData::RegisterLib},
};

} // namespace

constinit const std::span<const HleLibrary> kHleLibraries{kHleLibraryRows};

void InitHLELibs(Core::Loader::SymbolsResolver* sym) {
    LOG_INFO(Lib_Kernel, "Initializing HLE libraries");
    // The photo layer and then the game online layer register ahead of every row here.
    for (const HleLibrary& row : kHleLibraries) {
        if (row.register_lib != nullptr) {
            row.register_lib(sym);
        }
    }
    InstallLoaderServices(sym);
}

} // namespace Libraries
