/*
 * Lists the system libraries that the emulator implements itself and registers their functions
 * with the symbol resolver. Two constant tables pair a module file name with a registration
 * function, and two spans publish them to other code. InitHLELibs walks only the first table; the
 * second is published but not registered here. Since the first registration of a NID wins, the
 * order of the calls in InitHLELibs decides which implementation a game gets when two of them
 * offer the same NID.
 */
#include "core/libraries/libs.h"

#include <array>
#include <span>

#include "common/logging/log.h"
#include "core/libraries/ajm/ajm.h"
#include "core/libraries/app_content/app_content.h"
#include "core/libraries/audio/audioin.h"
#include "core/libraries/audio/audioout.h"
#include "core/libraries/audio3d/audio3d.h"
#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/disc_map/disc_map.h"
#include "core/libraries/fiber/fiber.h"
#include "core/libraries/font/font.h"
#include "core/libraries/game_live_streaming/game_live_streaming.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "core/libraries/ime/error_dialog.h"
#include "core/libraries/ime/ime.h"
#include "core/libraries/ime/ime_dialog.h"
#include "core/libraries/invitation_dialog/invitation_dialog.h"
#include "core/libraries/jpeg/jpegenc.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/keyboard/keyboard.h"
#include "core/libraries/libpng/pngdec.h"
#include "core/libraries/libpng/pngenc.h"
#include "core/libraries/loader_services.h"
#include "core/libraries/mouse/mouse.h"
#include "core/libraries/net/net.h"
#include "core/libraries/network/http/http.h"
#include "core/libraries/network/http2/http2.h"
#include "core/libraries/network/netctl/netctl.h"
#include "core/libraries/network/ssl2/ssl2.h"
#include "core/libraries/ngs2/ngs2.h"
#include "core/libraries/np/np_auth/np_auth.h"
#include "core/libraries/np/np_common.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/np/np_matching2/np_matching2.h"
#include "core/libraries/np/np_party/np_party.h"
#include "core/libraries/np/np_profile_dialog/np_profile_dialog.h"
#include "core/libraries/np/np_score/np_score.h"
#include "core/libraries/np/np_signaling/np_signaling.h"
#include "core/libraries/np/np_sns_facebook_dialog/np_sns_facebook_dialog.h"
#include "core/libraries/np/np_trophy/np_trophy.h"
#include "core/libraries/np/np_tus/np_tus.h"
#include "core/libraries/np/np_utility/np_utility.h"
#include "core/libraries/np/np_web_api/np_web_api.h"
#include "core/libraries/np/np_web_api2/np_web_api2.h"
#include "core/libraries/pad/pad.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/libraries/qln_photo/qln_photo.h"
#include "core/libraries/remote_play/remote_play.h"
#include "core/libraries/rtc/rtc.h"
#include "core/libraries/rudp/rudp.h"
#include "core/libraries/save_data/dialog/savedatadialog.h"
#include "core/libraries/save_data/savedata.h"
#include "core/libraries/share_play/share_play.h"
#include "core/libraries/share_utility/share_utility.h"
#include "core/libraries/sysmodule/sysmodule.h"
#include "core/libraries/system/commondialog.h"
#include "core/libraries/system/msgdialog.h"
#include "core/libraries/system/systemservice.h"
#include "core/libraries/system/userservice.h"
#include "core/libraries/videodec/vdeccore.h"
#include "core/libraries/videodec/vdecsw.h"
#include "core/libraries/videodec/videocore_server.h"
#include "core/libraries/videodec/videodec.h"
#include "core/libraries/videodec/videodec2.h"
#include "core/libraries/videoout/video_out.h"
#include "core/libraries/voice/voice.h"
#include "core/libraries/zlib/zlib.h"

namespace Libraries {

namespace {

// Row order matters: the first registration of a NID wins, the graphics driver must come
// before video out, and several rows are referred to by position. Rows whose library is not
// served yet carry no registration function.
constexpr std::array kHleLibraryRows{
    HleLibrary{"libkernel.sprx", Kernel::RegisterLib},
    HleLibrary{"libSceGnmDriver.sprx", GnmDriver::RegisterLib},
    HleLibrary{"libSceVideoOut.sprx", VideoOut::RegisterLib},
    HleLibrary{"libSceUserService.sprx", UserService::RegisterLib},
    HleLibrary{"libSceAudioOut.sprx", AudioOut::RegisterLib},
    HleLibrary{"libSceAudioIn.sprx", AudioIn::RegisterLib},
    HleLibrary{"libSceVoice.sprx", Voice::RegisterLib},
    HleLibrary{"libSceAjm.sprx", Ajm::RegisterLib},
    HleLibrary{"libSceAudio3d.sprx", Audio3d::RegisterLib},
    HleLibrary{"libSceHttp.sprx", Http::RegisterLib},
    HleLibrary{"libSceHttp2.sprx", Http2::RegisterLib},
    HleLibrary{"libSceNetCtl.sprx", NetCtl::RegisterLib},
    HleLibrary{"libSceSsl2.sprx", Ssl2::RegisterLib},
    HleLibrary{"libSceNpCommon.sprx", Np::NpCommon::RegisterLib},
    HleLibrary{"libSceErrorDialog.sprx", ErrorDialog::RegisterLib},
    HleLibrary{"libSceImeDialog.sprx", ImeDialog::RegisterLib},
    HleLibrary{"libSceIme.sprx", Ime::RegisterLib},
    HleLibrary{"libSceVdecsw.sprx", Vdecsw::RegisterLib},
    HleLibrary{"libSceVideodec.sprx", Videodec::RegisterLib},
    HleLibrary{"libSceVideodec2.sprx", Vdec2::RegisterLib},
    HleLibrary{"libSceVdecCore.sprx", VdecCore::RegisterLib},
    HleLibrary{"libSceNpManager.sprx", Np::NpManager::RegisterLib},
    HleLibrary{"libSceNpSnsFacebookDialog.sprx", Np::NpSnsFacebookDialog::RegisterLib},
    HleLibrary{"libSceNpAuth.sprx", Np::NpAuth::RegisterLib},
    HleLibrary{"libSceNpParty.sprx", Np::NpParty::RegisterLib},
    HleLibrary{"libSceNpMatching2.sprx", Np::NpMatching2::RegisterLib},
    HleLibrary{"libSceNpScore.sprx", Np::NpScore::RegisterLib},
    HleLibrary{"libSceNpSignaling.sprx", Np::NpSignaling::RegisterLib},
    HleLibrary{"libSceNpWebApi.sprx", Np::NpWebApi::RegisterLib},
    HleLibrary{"libSceNpWebApi2.sprx", Np::NpWebApi2::RegisterLib},
    HleLibrary{"libSceNpTus.sprx", Np::NpTus::RegisterLib},
    HleLibrary{"libSceNpUtility.sprx", Np::NpUtility::RegisterLib},
    HleLibrary{"libSceInvitationDialog.sprx", InvitationDialog::RegisterLib},
    HleLibrary{"libSceNpProfileDialog.sprx", Np::NpProfileDialog::RegisterLib},
    HleLibrary{"libSceVideoCoreServerInterface.sprx", VideoCore::RegisterLib},
    HleLibrary{"libSceGameLiveStreaming.sprx", GameLiveStreaming::RegisterLib},
    HleLibrary{"libSceNpTrophy.sprx", Np::NpTrophy::RegisterLib},
    HleLibrary{"libSceSharePlay.sprx", SharePlay::RegisterLib},
    HleLibrary{"libSceShareUtility.sprx", ShareUtility::RegisterLib},
    HleLibrary{"libSceRemoteplay.sprx", Remoteplay::RegisterLib},
    HleLibrary{"libSceZlib.sprx", Zlib::RegisterLib},
    HleLibrary{"libSceDiscMap.sprx", DiscMap::RegisterLib},
    HleLibrary{"libSceSystemService.sprx", SystemService::RegisterLib},
    HleLibrary{"libScePad.sprx", Pad::RegisterLib},
    HleLibrary{"libSceMouse.sprx", Mouse::RegisterLib},
    HleLibrary{"libSceKeyboard.sprx", Keyboard::RegisterLib},
    HleLibrary{"libSceSaveData.sprx", SaveData::RegisterLib},
    HleLibrary{"libSceCommonDialog.sprx", CommonDialog::RegisterLib},
    HleLibrary{"libSceMsgDialog.sprx", MsgDialog::RegisterLib},
    HleLibrary{"libSceSaveDataDialog.sprx", SaveData::Dialog::RegisterLib},
    HleLibrary{"libSceSysmodule.sprx", SysModule::RegisterLib},
    HleLibrary{"libSceAppContent.sprx", AppContent::RegisterLib},
    HleLibrary{"libSceNet.sprx", Net::RegisterLib},
    // The fiber library stays the last row.
    HleLibrary{"libSceFiber.sprx", Fiber::RegisterLib},
};

// Libraries kept apart from the table above because InitHLELibs does not register them: a row
// added here has no effect on start-up, and its functions reach a resolver only when some other
// code calls register_lib. A null function marks a module that is known by name but has no
// implementation to register, such as libSceUlt.sprx, so code that walks this table must test the
// pointer before calling it. The element type and the row count are both deduced from the list, so
// a new row needs no size change, but each entry has to be written as an HleLibrary.
constexpr std::array kSysmoduleLibraryRows{
    HleLibrary{"libSceNgs2.sprx", Ngs2::RegisterLib},
    HleLibrary{"libSceUlt.sprx", nullptr},
    HleLibrary{"libSceAvPlayer.sprx", AvPlayer::RegisterLib},
    HleLibrary{"libSceAvPlayerStreaming.sprx", nullptr},
    HleLibrary{"libSceRtc.sprx", Rtc::RegisterLib},
    HleLibrary{"libSceJpegDec.sprx", nullptr},
    HleLibrary{"libSceJpegEnc.sprx", JpegEnc::RegisterLib},
    HleLibrary{"libScePngDec.sprx", PngDec::RegisterLib},
    HleLibrary{"libScePngEnc.sprx", PngEnc::RegisterLib},
    HleLibrary{"libSceJson.sprx", nullptr},
    HleLibrary{"libSceJson2.sprx", nullptr},
    HleLibrary{"libSceCesCs.sprx", nullptr},
    HleLibrary{"libSceAt9Enc.sprx", nullptr},
    HleLibrary{"libSceAudiodec.sprx", nullptr},
    HleLibrary{"libSceAudiodecCpu.sprx", nullptr},
    HleLibrary{"libSceAudiodecCpuDdp.sprx", nullptr},
    HleLibrary{"libSceAudiodecCpuM4aac.sprx", nullptr},
    HleLibrary{"libSceAudiodecCpuDtsHdLbr.sprx", nullptr},
    HleLibrary{"libSceAudiodecCpuHevag.sprx", nullptr},
    HleLibrary{"libSceFont.sprx", Font::RegisterLib},
    HleLibrary{"libSceFontFt.sprx", FontFt::RegisterLib},
    HleLibrary{"libSceFreeTypeOt.sprx", nullptr},
    HleLibrary{"libSceFreeTypeOl.sprx", nullptr},
    HleLibrary{"libSceFreeTypeOptOl.sprx", nullptr},
    HleLibrary{"libSceBeisobmf.sprx", nullptr},
    HleLibrary{"libSceBemp2sys.sprx", nullptr},
    HleLibrary{"libSceVideoNativeExtEssential.sprx", nullptr},
    HleLibrary{"libSceRudp.sprx", Rudp::RegisterLib},
    HleLibrary{"libSceWkFontConfig.sprx", nullptr},
    HleLibrary{"libScePsmKitSystem.sprx", nullptr},
    HleLibrary{"libSceDepth.sprx", nullptr},
    HleLibrary{"libScePadTracker.sprx", nullptr},
    HleLibrary{"libSceMoveTracker.sprx", nullptr},
    HleLibrary{"libSceSystemGesture.sprx", nullptr},
    HleLibrary{"libSceXml.sprx", nullptr},
};

} // namespace

// A view of the rows, not a copy: the array has static storage, so the span stays valid for the
// whole run. Indexes match the table, with 0 for libkernel.sprx, 1 for libSceGnmDriver.sprx and 2
// for libSceVideoOut.sprx, so inserting a row shifts the position of every row after it. The span
// also keeps the row count out of the type that users see, whereas the array's own type changes
// with each row added. constinit guarantees that no start-up code is needed to fill it, so even
// initialisers of other global objects can read it.
constinit const std::span<const HleLibrary> kHleLibraries{kHleLibraryRows};
// Set up in the same way over the second table. Unlike the rows of the first, many of these carry
// a null register_lib, so a reader can find a library by name here and still have nothing to call.
constinit const std::span<const HleLibrary> kSysmoduleLibraries{kSysmoduleLibraryRows};

// Runs every step in turn on the calling thread and hands the same resolver to each. Nothing is
// returned, so a caller learns of no failure from here. The sequence is part of the behaviour:
// moving a call up or down can change which function a shared NID leads to, even though the same
// set of libraries is registered.
void InitHLELibs(Core::Loader::SymbolsResolver* sym) {
    LOG_INFO(Lib_Kernel, "Initializing HLE libraries");
    // The photo layer and then the game online layer register ahead of every row here.
    QlnPhoto::RegisterLib(sym);
    // Coming second, this layer loses to the photo layer on a NID that both register, but wins
    // over the table rows. If the photo layer, this layer and libSceNet.sprx all offered one NID,
    // the photo layer's function would be used.
    QlnOnline::RegisterLib(sym);
    // Goes through the rows from first to last, which is what turns the table's order into
    // precedence: for a NID found in both libkernel.sprx and libSceFiber.sprx, the libkernel.sprx
    // function is kept. It also puts the graphics driver ahead of video out, as the table
    // requires.
    for (const HleLibrary& row : kHleLibraries) {
        // The table's rules allow a row without a function, and calling a null pointer is
        // undefined behaviour. Such a row is passed over silently, and the rows after it are still
        // registered.
        if (row.register_lib != nullptr) {
            row.register_lib(sym);
        }
    }
    // Comes after both layers and the whole table, so by the same first-wins rule a NID registered
    // in this call gives way to one they already hold. Moving it ahead of the loop would reverse
    // that.
    InstallLoaderServices(sym);
}

} // namespace Libraries
