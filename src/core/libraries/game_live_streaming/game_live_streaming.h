// The console's game live streaming library (libSceGameLiveStreaming), served without streaming:
// the exports log the call and succeed, and the status export reports a cleared record.
#pragma once

#include <cstdint>

namespace Core::Loader {
// A forward declaration is enough because RegisterLib takes only a pointer, so including this
// header does not pull in the loader.
class SymbolsResolver;
}

namespace Libraries::GameLiveStreaming {

// Kept as plain bytes: since the record is only ever cleared, no field has to be told from
// another.
struct OrbisGameLiveStreamingStatus {
    std::uint8_t bytes[72];
};
// The game supplies the storage, so this size is part of the binary interface: a larger struct
// would make the clear run past the game's record, a smaller one would leave its tail with old
// contents.
static_assert(sizeof(OrbisGameLiveStreamingStatus) == 72);

// Declared without parameters, like the other exports here apart from
// sceGameLiveStreamingGetCurrentStatus: arguments the game passes are not looked at, so a buffer
// handed to one of them keeps whatever it held.
std::int32_t sceGameLiveStreamingStartDebugBroadcast();
std::int32_t sceGameLiveStreamingStopDebugBroadcast();
std::int32_t sceGameLiveStreamingApplySocialFeedbackMessageFilter();
std::int32_t sceGameLiveStreamingCheckCallback();
std::int32_t sceGameLiveStreamingClearPresetSocialFeedbackCommands();
std::int32_t sceGameLiveStreamingClearSocialFeedbackMessages();
std::int32_t sceGameLiveStreamingClearSpoilerTag();
std::int32_t sceGameLiveStreamingEnableLiveStreaming();
std::int32_t sceGameLiveStreamingEnableSocialFeedback();
std::int32_t sceGameLiveStreamingGetCurrentBroadcastScreenLayout();
// Clears the whole record (a null or unwritable one is left alone) and reports that nothing
// streams.
std::int32_t sceGameLiveStreamingGetCurrentStatus(OrbisGameLiveStreamingStatus* status);
// Takes no record, unlike the export above: a success code from it does not mean that the caller's
// buffer was filled.
std::int32_t sceGameLiveStreamingGetCurrentStatus2();
std::int32_t sceGameLiveStreamingGetProgramInfo();
std::int32_t sceGameLiveStreamingGetSocialFeedbackMessages();
std::int32_t sceGameLiveStreamingGetSocialFeedbackMessagesCount();
std::int32_t sceGameLiveStreamingInitialize();
std::int32_t sceGameLiveStreamingLaunchLiveViewer();
std::int32_t sceGameLiveStreamingLaunchLiveViewerA();
std::int32_t sceGameLiveStreamingPermitLiveStreaming();
std::int32_t sceGameLiveStreamingPermitServerSideRecording();
std::int32_t sceGameLiveStreamingPostSocialMessage();
// No callback address is received here, so none can be kept and called later.
std::int32_t sceGameLiveStreamingRegisterCallback();
std::int32_t sceGameLiveStreamingScreenCloseSeparateMode();
std::int32_t sceGameLiveStreamingScreenConfigureSeparateMode();
std::int32_t sceGameLiveStreamingScreenInitialize();
std::int32_t sceGameLiveStreamingScreenInitializeSeparateModeParameter();
std::int32_t sceGameLiveStreamingScreenOpenSeparateMode();
std::int32_t sceGameLiveStreamingScreenSetMode();
std::int32_t sceGameLiveStreamingScreenTerminate();
std::int32_t sceGameLiveStreamingSetCameraFrameSetting();
std::int32_t sceGameLiveStreamingSetDefaultServiceProviderPermission();
std::int32_t sceGameLiveStreamingSetGuardAreas();
std::int32_t sceGameLiveStreamingSetInvitationSessionId();
std::int32_t sceGameLiveStreamingSetLinkCommentPreset();
std::int32_t sceGameLiveStreamingSetMaxBitrate();
std::int32_t sceGameLiveStreamingSetMetadata();
std::int32_t sceGameLiveStreamingSetPresetSocialFeedbackCommands();
std::int32_t sceGameLiveStreamingSetPresetSocialFeedbackCommandsDescription();
std::int32_t sceGameLiveStreamingSetServiceProviderPermission();
std::int32_t sceGameLiveStreamingSetSpoilerTag();
std::int32_t sceGameLiveStreamingSetStandbyScreenResource();
std::int32_t sceGameLiveStreamingStartGenerateStandbyScreenResource();
std::int32_t sceGameLiveStreamingStartSocialFeedbackMessageFiltering();
std::int32_t sceGameLiveStreamingStopGenerateStandbyScreenResource();
std::int32_t sceGameLiveStreamingStopSocialFeedbackMessageFiltering();
std::int32_t sceGameLiveStreamingTerminate();
std::int32_t sceGameLiveStreamingUnregisterCallback();

// The game reaches these functions through the resolver given here, so a new declaration above
// also needs an entry in the definition of this function.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::GameLiveStreaming
