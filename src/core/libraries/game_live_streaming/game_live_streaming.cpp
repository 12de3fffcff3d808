/*
 * Gives the game a live-streaming library whose calls do no streaming. The entry points come from
 * LIB_STUB lines, apart from the current-status query, which is written out because it has to fill
 * a record in the game's memory. RegisterLib hands the functions, each under an id string and a
 * library name, to the symbol resolver. Nothing is remembered between calls here, so the status
 * answer doesn't depend on what the game called before it.
 */
#include "core/libraries/game_live_streaming/game_live_streaming.h"

#include <cstring>

#include "common/logging/log.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::GameLiveStreaming {

// These lines and the longer run further down supply the names that RegisterLib passes on. A stub
// needs an entry there as well, since nothing else here gives it an id. One that has to write an
// output for the game needs a body of its own, as the status query below has.
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingStartDebugBroadcast)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingStopDebugBroadcast)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingApplySocialFeedbackMessageFilter)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingCheckCallback)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingClearPresetSocialFeedbackCommands)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingClearSocialFeedbackMessages)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingClearSpoilerTag)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingEnableLiveStreaming)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingEnableSocialFeedback)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingGetCurrentBroadcastScreenLayout)

std::int32_t sceGameLiveStreamingGetCurrentStatus(OrbisGameLiveStreamingStatus* status) {
    // Starts at zero because the log line below also runs when the record is refused and nothing
    // has been read into it.
    std::uint32_t user_id = 0;
    // The pointer comes from the game. The null test stands first, so the range check is never
    // asked about a null pointer. The range checked is the whole record, the same size the memset
    // writes; if the two sizes differed, the write could run past the memory that was checked.
    if (status != nullptr && Core::GuestCanWrite(status, sizeof(*status))) {
        // Clearing every byte leaves the game with a defined record and not whatever its buffer
        // held before. The id is copied out after this, so it reads as 0.
        std::memset(status, 0, sizeof(*status));
        // The user id sits at the record's start.
        std::memcpy(&user_id, status->bytes, sizeof(user_id));
    }
    // Reached with or without a usable record. The id shows as 0 either way, so this line doesn't
    // tell the two cases apart.
    LOG_DEBUG(Lib_GameLiveStreaming, "(STUBBED) called userid = {}", user_id);
    // A null or unwritable record gets the same 0 as a filled one. The game can't learn from the
    // result that nothing was written.
    return 0;
}

// The run resumes after the one function with a body, in the same order as the entries in
// RegisterLib, which makes a forgotten entry easy to spot by comparing the two lists.
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingGetCurrentStatus2)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingGetProgramInfo)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingGetSocialFeedbackMessages)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingGetSocialFeedbackMessagesCount)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingInitialize)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingLaunchLiveViewer)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingLaunchLiveViewerA)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingPermitLiveStreaming)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingPermitServerSideRecording)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingPostSocialMessage)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingRegisterCallback)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingScreenCloseSeparateMode)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingScreenConfigureSeparateMode)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingScreenInitialize)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingScreenInitializeSeparateModeParameter)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingScreenOpenSeparateMode)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingScreenSetMode)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingScreenTerminate)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingSetCameraFrameSetting)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingSetDefaultServiceProviderPermission)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingSetGuardAreas)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingSetInvitationSessionId)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingSetLinkCommentPreset)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingSetMaxBitrate)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingSetMetadata)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingSetPresetSocialFeedbackCommands)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingSetPresetSocialFeedbackCommandsDescription)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingSetServiceProviderPermission)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingSetSpoilerTag)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingSetStandbyScreenResource)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingStartGenerateStandbyScreenResource)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingStartSocialFeedbackMessageFiltering)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingStopGenerateStandbyScreenResource)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingStopSocialFeedbackMessageFiltering)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingTerminate)
LIB_STUB(Lib_GameLiveStreaming, sceGameLiveStreamingUnregisterCallback)

void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    // Holds the resolver and the main library name for the calls below. The two-argument form
    // gives just an id and a function; the three-argument form puts another library name between
    // them.
    const LibExports add{sym, "libSceGameLiveStreaming"};
    // The two debug broadcast calls are entered under a library name of their own and have no
    // entry under the main one. They come back near the end under a second name.
    add("caqgDl+V9qA", "libSceGameLiveStreaming_debug", sceGameLiveStreamingStartDebugBroadcast);
    add("0i8Lrllxwow", "libSceGameLiveStreaming_debug", sceGameLiveStreamingStopDebugBroadcast);
    add("NqkTzemliC0", sceGameLiveStreamingApplySocialFeedbackMessageFilter);
    add("PC4jq87+YQI", sceGameLiveStreamingCheckCallback);
    add("FcHBfHjFXkA", sceGameLiveStreamingClearPresetSocialFeedbackCommands);
    add("lZ2Sd0uEvpo", sceGameLiveStreamingClearSocialFeedbackMessages);
    add("6c2zGtThFww", sceGameLiveStreamingClearSpoilerTag);
    add("dWM80AX39o4", sceGameLiveStreamingEnableLiveStreaming);
    add("wBOQWjbWMfU", sceGameLiveStreamingEnableSocialFeedback);
    add("aRSQNqbats4", sceGameLiveStreamingGetCurrentBroadcastScreenLayout);
    // The one entry in this run that leads to a written-out function and not to a LIB_STUB line.
    // It is entered again under the compat name below.
    add("CoPMx369EqM", sceGameLiveStreamingGetCurrentStatus);
    add("lK8dLBNp9OE", sceGameLiveStreamingGetCurrentStatus2);
    add("OIIm19xu+NM", sceGameLiveStreamingGetProgramInfo);
    add("PMx7N4WqNdo", sceGameLiveStreamingGetSocialFeedbackMessages);
    add("yeQKjHETi40", sceGameLiveStreamingGetSocialFeedbackMessagesCount);
    add("kvYEw2lBndk", sceGameLiveStreamingInitialize);
    add("ysWfX5PPbfc", sceGameLiveStreamingLaunchLiveViewer);
    add("cvRCb7DTAig", sceGameLiveStreamingLaunchLiveViewerA);
    add("K0QxEbD7q+c", sceGameLiveStreamingPermitLiveStreaming);
    add("-EHnU68gExU", sceGameLiveStreamingPermitServerSideRecording);
    add("hggKhPySVgI", sceGameLiveStreamingPostSocialMessage);
    add("nFP8qT9YXbo", sceGameLiveStreamingRegisterCallback);
    add("b5RaMD2J0So", sceGameLiveStreamingScreenCloseSeparateMode);
    add("hBdd8n6kuvE", sceGameLiveStreamingScreenConfigureSeparateMode);
    add("uhCmn81s-mU", sceGameLiveStreamingScreenInitialize);
    add("fo5B8RUaBxQ", sceGameLiveStreamingScreenInitializeSeparateModeParameter);
    add("iorzW0pKOiA", sceGameLiveStreamingScreenOpenSeparateMode);
    add("gDSvt78H3Oo", sceGameLiveStreamingScreenSetMode);
    add("HE93dr-5rx4", sceGameLiveStreamingScreenTerminate);
    add("3PSiwAzFISE", sceGameLiveStreamingSetCameraFrameSetting);
    add("TwuUzTKKeek", sceGameLiveStreamingSetDefaultServiceProviderPermission);
    add("Gw6S4oqlY7E", sceGameLiveStreamingSetGuardAreas);
    add("QmQYwQ7OTJI", sceGameLiveStreamingSetInvitationSessionId);
    add("Sb5bAXyUt5c", sceGameLiveStreamingSetLinkCommentPreset);
    add("q-kxuaF7URU", sceGameLiveStreamingSetMaxBitrate);
    add("hUY-mSOyGL0", sceGameLiveStreamingSetMetadata);
    add("ycodiP2I0xo", sceGameLiveStreamingSetPresetSocialFeedbackCommands);
    add("x6deXUpQbBo", sceGameLiveStreamingSetPresetSocialFeedbackCommandsDescription);
    add("mCoz3k3zPmA", sceGameLiveStreamingSetServiceProviderPermission);
    add("ZuX+zzz2DkA", sceGameLiveStreamingSetSpoilerTag);
    add("MLvYI86FFAo", sceGameLiveStreamingSetStandbyScreenResource);
    add("y0KkAydy9xE", sceGameLiveStreamingStartGenerateStandbyScreenResource);
    add("Y1WxX7dPMCw", sceGameLiveStreamingStartSocialFeedbackMessageFiltering);
    add("D7dg5QJ4FlE", sceGameLiveStreamingStopGenerateStandbyScreenResource);
    add("bYuGUBuIsaY", sceGameLiveStreamingStopSocialFeedbackMessageFiltering);
    add("9yK6Fk8mKOQ", sceGameLiveStreamingTerminate);
    add("5XHaH3kL+bA", sceGameLiveStreamingUnregisterCallback);
    // The same two ids and functions as the debug entries at the top, now under the
    // direct-streaming name. A changed id has to be changed in both places, or the two libraries
    // would no longer agree.
    add("caqgDl+V9qA", "libSceGameLiveStreaming_direct_streaming",
        sceGameLiveStreamingStartDebugBroadcast);
    add("0i8Lrllxwow", "libSceGameLiveStreaming_direct_streaming",
        sceGameLiveStreamingStopDebugBroadcast);
    // The compat library repeats two entries of the main one with the same ids and the same
    // functions, so a game gets identical behaviour through either name. A change to the status
    // query therefore reaches both.
    add("CoPMx369EqM", "libSceGameLiveStreamingCompat", sceGameLiveStreamingGetCurrentStatus);
    add("ysWfX5PPbfc", "libSceGameLiveStreamingCompat", sceGameLiveStreamingLaunchLiveViewer);
}

} // namespace Libraries::GameLiveStreaming
