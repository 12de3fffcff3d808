#include "core/libraries/game_live_streaming/game_live_streaming.h"

#include <cstring>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::GameLiveStreaming {

std::int32_t sceGameLiveStreamingStartDebugBroadcast() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingStopDebugBroadcast() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingApplySocialFeedbackMessageFilter() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingCheckCallback() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingClearPresetSocialFeedbackCommands() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingClearSocialFeedbackMessages() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingClearSpoilerTag() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingEnableLiveStreaming() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingEnableSocialFeedback() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingGetCurrentBroadcastScreenLayout() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingGetCurrentStatus(OrbisGameLiveStreamingStatus* status) {
    std::uint32_t user_id = 0;
    if (status != nullptr && Core::GuestCanWrite(status, sizeof(*status))) {
        std::memset(status, 0, sizeof(*status));
        // The user id sits at the record's start.
        std::memcpy(&user_id, status->bytes, sizeof(user_id));
    }
    LOG_DEBUG(Lib_GameLiveStreaming, "(STUBBED) called userid = {}", user_id);
    return 0;
}

std::int32_t sceGameLiveStreamingGetCurrentStatus2() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingGetProgramInfo() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingGetSocialFeedbackMessages() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingGetSocialFeedbackMessagesCount() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingInitialize() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingLaunchLiveViewer() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingLaunchLiveViewerA() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingPermitLiveStreaming() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingPermitServerSideRecording() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingPostSocialMessage() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingRegisterCallback() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingScreenCloseSeparateMode() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingScreenConfigureSeparateMode() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingScreenInitialize() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingScreenInitializeSeparateModeParameter() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingScreenOpenSeparateMode() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingScreenSetMode() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingScreenTerminate() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingSetCameraFrameSetting() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingSetDefaultServiceProviderPermission() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingSetGuardAreas() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingSetInvitationSessionId() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingSetLinkCommentPreset() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingSetMaxBitrate() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingSetMetadata() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingSetPresetSocialFeedbackCommands() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingSetPresetSocialFeedbackCommandsDescription() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingSetServiceProviderPermission() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingSetSpoilerTag() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingSetStandbyScreenResource() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingStartGenerateStandbyScreenResource() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingStartSocialFeedbackMessageFiltering() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingStopGenerateStandbyScreenResource() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingStopSocialFeedbackMessageFiltering() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingTerminate() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

std::int32_t sceGameLiveStreamingUnregisterCallback() {
    LOG_ERROR(Lib_GameLiveStreaming, "(STUBBED) called");
    return 0;
}

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    const auto add = [sym](const char* nid, const char* library, auto function) {
        LIB_FUNCTION(sym, nid, library, 1, "libSceGameLiveStreaming", function);
    };
    add("caqgDl+V9qA", "libSceGameLiveStreaming_debug", sceGameLiveStreamingStartDebugBroadcast);
    add("0i8Lrllxwow", "libSceGameLiveStreaming_debug", sceGameLiveStreamingStopDebugBroadcast);
    add("NqkTzemliC0", "libSceGameLiveStreaming",
        sceGameLiveStreamingApplySocialFeedbackMessageFilter);
    add("PC4jq87+YQI", "libSceGameLiveStreaming", sceGameLiveStreamingCheckCallback);
    add("FcHBfHjFXkA", "libSceGameLiveStreaming",
        sceGameLiveStreamingClearPresetSocialFeedbackCommands);
    add("lZ2Sd0uEvpo", "libSceGameLiveStreaming", sceGameLiveStreamingClearSocialFeedbackMessages);
    add("6c2zGtThFww", "libSceGameLiveStreaming", sceGameLiveStreamingClearSpoilerTag);
    add("dWM80AX39o4", "libSceGameLiveStreaming", sceGameLiveStreamingEnableLiveStreaming);
    add("wBOQWjbWMfU", "libSceGameLiveStreaming", sceGameLiveStreamingEnableSocialFeedback);
    add("aRSQNqbats4", "libSceGameLiveStreaming",
        sceGameLiveStreamingGetCurrentBroadcastScreenLayout);
    add("CoPMx369EqM", "libSceGameLiveStreaming", sceGameLiveStreamingGetCurrentStatus);
    add("lK8dLBNp9OE", "libSceGameLiveStreaming", sceGameLiveStreamingGetCurrentStatus2);
    add("OIIm19xu+NM", "libSceGameLiveStreaming", sceGameLiveStreamingGetProgramInfo);
    add("PMx7N4WqNdo", "libSceGameLiveStreaming", sceGameLiveStreamingGetSocialFeedbackMessages);
    add("yeQKjHETi40", "libSceGameLiveStreaming",
        sceGameLiveStreamingGetSocialFeedbackMessagesCount);
    add("kvYEw2lBndk", "libSceGameLiveStreaming", sceGameLiveStreamingInitialize);
    add("ysWfX5PPbfc", "libSceGameLiveStreaming", sceGameLiveStreamingLaunchLiveViewer);
    add("cvRCb7DTAig", "libSceGameLiveStreaming", sceGameLiveStreamingLaunchLiveViewerA);
    add("K0QxEbD7q+c", "libSceGameLiveStreaming", sceGameLiveStreamingPermitLiveStreaming);
    add("-EHnU68gExU", "libSceGameLiveStreaming", sceGameLiveStreamingPermitServerSideRecording);
    add("hggKhPySVgI", "libSceGameLiveStreaming", sceGameLiveStreamingPostSocialMessage);
    add("nFP8qT9YXbo", "libSceGameLiveStreaming", sceGameLiveStreamingRegisterCallback);
    add("b5RaMD2J0So", "libSceGameLiveStreaming", sceGameLiveStreamingScreenCloseSeparateMode);
    add("hBdd8n6kuvE", "libSceGameLiveStreaming", sceGameLiveStreamingScreenConfigureSeparateMode);
    add("uhCmn81s-mU", "libSceGameLiveStreaming", sceGameLiveStreamingScreenInitialize);
    add("fo5B8RUaBxQ", "libSceGameLiveStreaming",
        sceGameLiveStreamingScreenInitializeSeparateModeParameter);
    add("iorzW0pKOiA", "libSceGameLiveStreaming", sceGameLiveStreamingScreenOpenSeparateMode);
    add("gDSvt78H3Oo", "libSceGameLiveStreaming", sceGameLiveStreamingScreenSetMode);
    add("HE93dr-5rx4", "libSceGameLiveStreaming", sceGameLiveStreamingScreenTerminate);
    add("3PSiwAzFISE", "libSceGameLiveStreaming", sceGameLiveStreamingSetCameraFrameSetting);
    add("TwuUzTKKeek", "libSceGameLiveStreaming",
        sceGameLiveStreamingSetDefaultServiceProviderPermission);
    add("Gw6S4oqlY7E", "libSceGameLiveStreaming", sceGameLiveStreamingSetGuardAreas);
    add("QmQYwQ7OTJI", "libSceGameLiveStreaming", sceGameLiveStreamingSetInvitationSessionId);
    add("Sb5bAXyUt5c", "libSceGameLiveStreaming", sceGameLiveStreamingSetLinkCommentPreset);
    add("q-kxuaF7URU", "libSceGameLiveStreaming", sceGameLiveStreamingSetMaxBitrate);
    add("hUY-mSOyGL0", "libSceGameLiveStreaming", sceGameLiveStreamingSetMetadata);
    add("ycodiP2I0xo", "libSceGameLiveStreaming",
        sceGameLiveStreamingSetPresetSocialFeedbackCommands);
    add("x6deXUpQbBo", "libSceGameLiveStreaming",
        sceGameLiveStreamingSetPresetSocialFeedbackCommandsDescription);
    add("mCoz3k3zPmA", "libSceGameLiveStreaming", sceGameLiveStreamingSetServiceProviderPermission);
    add("ZuX+zzz2DkA", "libSceGameLiveStreaming", sceGameLiveStreamingSetSpoilerTag);
    add("MLvYI86FFAo", "libSceGameLiveStreaming", sceGameLiveStreamingSetStandbyScreenResource);
    add("y0KkAydy9xE", "libSceGameLiveStreaming",
        sceGameLiveStreamingStartGenerateStandbyScreenResource);
    add("Y1WxX7dPMCw", "libSceGameLiveStreaming",
        sceGameLiveStreamingStartSocialFeedbackMessageFiltering);
    add("D7dg5QJ4FlE", "libSceGameLiveStreaming",
        sceGameLiveStreamingStopGenerateStandbyScreenResource);
    add("bYuGUBuIsaY", "libSceGameLiveStreaming",
        sceGameLiveStreamingStopSocialFeedbackMessageFiltering);
    add("9yK6Fk8mKOQ", "libSceGameLiveStreaming", sceGameLiveStreamingTerminate);
    add("5XHaH3kL+bA", "libSceGameLiveStreaming", sceGameLiveStreamingUnregisterCallback);
    add("caqgDl+V9qA", "libSceGameLiveStreaming_direct_streaming",
        sceGameLiveStreamingStartDebugBroadcast);
    add("0i8Lrllxwow", "libSceGameLiveStreaming_direct_streaming",
        sceGameLiveStreamingStopDebugBroadcast);
    add("CoPMx369EqM", "libSceGameLiveStreamingCompat", sceGameLiveStreamingGetCurrentStatus);
    add("ysWfX5PPbfc", "libSceGameLiveStreamingCompat", sceGameLiveStreamingLaunchLiveViewer);
}

} // namespace Libraries::GameLiveStreaming
