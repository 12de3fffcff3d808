/*
 * Serves the game's user-service calls from the emulator's own user store: who the initial user
 * is, who is logged in, a user's colour and name, and login events. RegisterLib runs first; it
 * fixes whether online names may replace local ones, then binds export identifiers to functions
 * under four library names. The real exports ask UserSettingsImpl for its UserManager on each
 * call, so they follow the store's current contents. Events travel through a queue kept elsewhere:
 * sceUserServiceGetEvent takes one, hands it to the game and tells NpManager about it. The
 * remaining exports are stubs that answer success without doing anything.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/logging/log.h"
#include "core/emulator_settings.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/system/userservice.h"
#include "core/user_settings.h"

namespace Libraries::UserService {

// Decides whether sceUserServiceGetUserName may use the online id in place of the stored name.
// RegisterLib computes it once, so a network setting changed afterwards has no effect through this
// flag. It is a plain bool without locking: it has to be written before another thread can ask for
// a name. Until registration it is false, which means local names.
bool online_names_enabled = false;

namespace {

// The module name passed with every library that RegisterLib sets up. The four libraries have
// different names but belong to this one module, so the name is kept apart from the library
// argument even though it matches one of them.
constexpr const char* ModuleName = "libSceUserService";
// Shared by the four libraries, because the helper in RegisterLib builds them all with it. A
// library that needed another version would need its own argument there.
constexpr int LibraryVersion = 1;

// Returns a reference that is reached through the store, so a shared_ptr to the store has to stay
// alive while the reference is used. The callers pass the temporary from GetInstance() and finish
// with the manager inside the same expression, which is as long as that temporary lives. Saving
// the reference in a variable and using it in a later statement would outlive the pointer that was
// passed in; keep the shared_ptr in a local first if several calls are needed.
UserManager& Users(const std::shared_ptr<UserSettingsImpl>& store) {
    return store->GetUserManager();
}

} // namespace

// Sets up nothing and records nothing, so the other exports work the same whether or not the game
// has called this, and a repeated call gives the same success. The warning level makes the call
// stand out in the log as one without an effect.
std::int32_t sceUserServiceInitialize() {
    LOG_WARNING(Lib_UserService, "(dummy) called");
    return ORBIS_OK;
}

// Writes the id of the store's default user. The id is read out within the same expression that
// holds the store, so nothing borrowed from it is left when the function returns. Success is
// reported without checking that this user occupies a login slot, so the id may be missing from
// the list that sceUserServiceGetLoginUserIdList gives.
std::int32_t sceUserServiceGetInitialUser(std::int32_t* user_id) {
    LOG_DEBUG(Lib_UserService, "called");
    // Checked before the store is consulted; on this path nothing is written.
    if (user_id == nullptr) {
        LOG_ERROR(Lib_UserService, "user_id is null");
        return ORBIS_USER_SERVICE_ERROR_INVALID_ARGUMENT;
    }
    // Follows the stored player index, whether or not that user is logged in.
    *user_id = Users(UserSettingsImpl::GetInstance()).GetDefaultUser().user_id;
    return ORBIS_OK;
}

// Reports logged-in users by slot, not as a packed list: the position in the result is the slot
// index. With users in slots 0 and 2, entries 0 and 2 hold their ids and entry 1 holds the invalid
// id. A game that scans the list therefore has to skip invalid entries and not stop at the first
// one.
std::int32_t sceUserServiceGetLoginUserIdList(OrbisUserServiceLoginUserIdList* userIdList) {
    if (userIdList == nullptr) {
        LOG_ERROR(Lib_UserService, "userIdList is null");
        return ORBIS_USER_SERVICE_ERROR_INVALID_ARGUMENT;
    }
    // The whole array is reset before any id is stored, because the loop below writes occupied
    // slots and nothing else. Without this, an empty slot, or an entry past the last slot, would
    // hand back whatever the game's memory held before and could look like a logged-in user.
    std::fill(std::begin(userIdList->userId), std::end(userIdList->userId),
              ORBIS_USER_SERVICE_USER_ID_INVALID);
    // The result is kept in a local of its own, so the test of a slot and the later reads of its
    // id and player index all look at one answer, even if a user logs in or out while the loop
    // runs.
    const auto slots = Users(UserSettingsImpl::GetInstance()).CopyLoggedInUsers();
    // The bound is the number of slots and not the length of the game's array, so the array has to
    // have at least as many entries as there are slots. Keep the two sizes in step when either one
    // changes.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // An empty slot tests false and has no user to read, so the id and the player index are
        // touched in this branch alone.
        if (slots[i]) {
            userIdList->userId[i] = slots[i]->user_id;
            // The slot number and the player index are logged side by side because they are
            // separate values: the first is the position in the list, the second comes from the
            // user's own record.
            LOG_DEBUG(Lib_UserService, "Slot {}: User ID {} (port {})", i, slots[i]->user_id,
                      slots[i]->player_index);
        } else {
            // These two -1 values go to the log and nowhere else. What the game sees for an empty
            // slot is the invalid id that the fill stored.
            LOG_DEBUG(Lib_UserService, "Slot {}: User ID {} (port {})", i, -1, -1);
        }
    }
    // Having nobody logged in is still a success: the game then receives a list made up of invalid
    // ids.
    return ORBIS_OK;
}

// Looks the user up by id and writes the stored colour converted to a 32-bit integer. An id that
// matches no user is an error here, whereas sceUserServiceGetUserName answers an unknown id with a
// fallback name. On either error path the game's variable keeps its old value, so the return code
// has to be checked before the colour is used.
std::int32_t sceUserServiceGetUserColor(std::int32_t user_id, std::int32_t* color) {
    LOG_DEBUG(Lib_UserService, "called user_id = {}", user_id);
    // The pointer is tested before the lookup, so a call with a null pointer and an unknown id is
    // logged as a null pointer. Both cases return the same code, and the log is what tells them
    // apart.
    if (color == nullptr) {
        LOG_ERROR(Lib_UserService, "color is null");
        return ORBIS_USER_SERVICE_ERROR_INVALID_ARGUMENT;
    }
    // The invalid id gets no check of its own in this function; it goes through the lookup like
    // any other id. The result is held in a local so that the colour read further down comes from
    // the same answer that was tested.
    const auto user = Users(UserSettingsImpl::GetInstance()).CopyUserByID(user_id);
    if (!user) {
        // There is no colour to hand over.
        LOG_ERROR(Lib_UserService, "No user found for user_id = {}", user_id);
        return ORBIS_USER_SERVICE_ERROR_INVALID_ARGUMENT;
    }
    *color = static_cast<std::int32_t>(user->user_color);
    return ORBIS_OK;
}

// Picks a name in three steps, where a later step replaces an earlier one: the built-in fallback,
// then the stored user's name, then the online id if online names are on and the user is signed
// in. The length check comes last because it depends on which name won. The copy into the game's
// buffer is the final act, so every error return leaves the buffer as it was.
std::int32_t sceUserServiceGetUserName(std::int32_t user_id, char* user_name, std::size_t size) {
    LOG_DEBUG(Lib_UserService, "called user_id = {}, size = {} ", user_id, size);
    // The invalid id is refused outright, while an id that merely matches no user goes on and
    // receives the fallback name. Without this test the invalid id would reach the lookup and
    // could end in success.
    if (user_id == ORBIS_USER_SERVICE_USER_ID_INVALID) {
        LOG_ERROR(Lib_UserService, "invalid user_id");
        return ORBIS_USER_SERVICE_ERROR_INVALID_ARGUMENT;
    }
    // Tested ahead of the lookup and separately from the size. A null buffer is reported as an
    // invalid argument even when the size is 0, and the too-short error is left for a real buffer
    // that cannot hold the name.
    if (user_name == nullptr) {
        LOG_ERROR(Lib_UserService, "user_name is null");
        return ORBIS_USER_SERVICE_ERROR_INVALID_ARGUMENT;
    }
    // The starting value, which stays in place when no stored user matches and no online id
    // replaces it. It takes 7 bytes in the game's buffer: 6 letters and the terminator.
    std::string name = "Orvane";
    // The user exists inside this if statement only, so the name is copied into the local string
    // here and remains usable for the steps that follow.
    if (const auto user = Users(UserSettingsImpl::GetInstance()).CopyUserByID(user_id)) {
        name = user->user_name;
    } else {
        // Logged as an error, yet the call goes on: the fallback name is kept and the function can
        // still return success. A caller cannot tell from the return code that the id was unknown.
        LOG_ERROR(Lib_UserService, "No user found");
    }
    // The handler is fetched on every call, including when online names are off. The flag is
    // tested afterwards and decides whether the handler is asked anything.
    const Np::NpHandler& np = Np::NpHandler::Instance();
    // The flag stands first so that the handler is not asked about sign-in when online names are
    // off. Sign-in is checked for this particular user, so in one session one user may be shown by
    // online id and another by local name.
    if (online_names_enabled && np.IsSignedIn(user_id)) {
        // Held by value in a local, because the pointer taken on the next line points into it. The
        // characters are copied into the name before this block ends, so the pointer does not
        // outlive its array.
        const Np::OrbisNpId np_id = np.GetNpId(user_id);
        const char* const online_id = np_id.handle.data;
        // The search for the terminator stops at the end of the array. An id that fills the array
        // completely has no zero after it, and a plain strlen would read on into the bytes that
        // follow; here the length is then simply the size of the array.
        const std::size_t length = strnlen(online_id, sizeof(np_id.handle.data));
        // An empty online id must not wipe out the name chosen so far. A user who is signed in but
        // has no id text therefore keeps the stored name, or the fallback.
        if (length != 0) {
            // The length is passed explicitly for the same reason that it was measured with a
            // limit: the characters need not be followed by a zero.
            name.assign(online_id, length);
        }
    }
    // The extra 1 is the terminator. A 6-letter name needs a size of at least 7: with 7 the test
    // is 7 > 7 and the copy goes ahead, with 6 it is 7 > 6 and the call fails. A size of 0 fails
    // for any name, even an empty one. The name is refused whole and not cut short, so the game
    // does not receive a truncated name.
    if (name.size() + 1 > size) {
        LOG_ERROR(Lib_UserService, "buffer is too short");
        return ORBIS_USER_SERVICE_ERROR_BUFFER_TOO_SHORT;
    }
    // Copies the terminator as well, since c_str() guarantees a zero after the last character.
    // Bytes of the buffer beyond that point are not cleared, so a larger buffer keeps its old
    // contents after the string.
    std::memcpy(user_name, name.c_str(), name.size() + 1);
    return ORBIS_OK;
}

// Hands the game the next queued event, one for each call; a game that wants to empty the queue
// calls until it gets the no-event code. That code is the ordinary answer of an idle poll and is
// returned without a log line. Taking an event is also the moment when the Np side hears of it, so
// a login that stays in the queue has not been announced by this function yet.
std::int32_t sceUserServiceGetEvent(OrbisUserServiceEvent* event) {
    if (event == nullptr) {
        // Refused before an event is taken, so none is lost.
        if (QueuedUserServiceEvents() == 0) {
            // With an empty queue the no-event answer wins over the bad pointer. A null pointer is
            // reported as an error only when there is an event that would have to be written
            // through it.
            return ORBIS_USER_SERVICE_ERROR_NO_EVENT;
        }
        LOG_ERROR(Lib_UserService, "event is null");
        // The event stays queued, so a later call with a valid pointer still receives it.
        return ORBIS_USER_SERVICE_ERROR_INVALID_ARGUMENT;
    }
    // Taking the event and learning whether there was one happen in a single call. Asking for the
    // queue length first and taking afterwards would leave a gap in which another thread could
    // take the last event.
    const auto taken = TakeUserServiceEvent();
    if (!taken) {
        return ORBIS_USER_SERVICE_ERROR_NO_EVENT;
    }
    // The two fields are stored one by one from the local copy, before the Np side is told, so the
    // game's record is already filled in when the notification below runs.
    event->eventType = taken->eventType;
    event->userId = taken->userId;
    // Used in the log line below and nowhere else. The conversion turns the event type into a
    // small integer that the formatter prints as a number. The game and NpManager receive the type
    // from the taken event itself, not from this narrowed value.
    const auto type = static_cast<std::uint8_t>(taken->eventType);
    // Runs after the event has left the queue, once for each event taken here. Moving it ahead of
    // the empty check would leave it without an event to report, and dropping it would leave
    // NpManager uninformed of logins that the game has already seen.
    Np::NpManager::OnUserLoginEvent(static_cast<std::int32_t>(taken->eventType), taken->userId);
    // Written on success alone, so idle polling does not fill the log at this level.
    LOG_INFO(Lib_UserService, "Event processed by the game: {} {}", type, taken->userId);
    return ORBIS_OK;
}

// The exports that do no work of their own: each logs under its own name and answers 0.
namespace Stubs {
// Adds the two things the stubs have in common: the log category and internal linkage. One use
// expands to a complete function definition, which is why the lines below carry no semicolon. The
// macro is undefined at the end of the namespace so that it cannot be used outside this list.
#define USER_SERVICE_STUB(name) static LIB_STUB(Lib_UserService, name)
// Because a stub does no work, a getter here reports success and leaves the caller's output as it
// was, and a setter forgets what it was given. To give one a real body, define it beside the
// functions above and delete its line here: RegisterLib sees both namespaces through a using
// directive, so a name present in both would stand for two functions.
USER_SERVICE_STUB(Func_8AC6DC4168D5FEA5)
USER_SERVICE_STUB(Func_A6BDC9DFDAFD02B4)
USER_SERVICE_STUB(Func_BB9491DFE6B4953C)
USER_SERVICE_STUB(Func_D2B814603E7B4477)
USER_SERVICE_STUB(sceUserServiceDestroyUser)
USER_SERVICE_STUB(sceUserServiceGetAccessibilityKeyremapData)
USER_SERVICE_STUB(sceUserServiceGetAccessibilityKeyremapEnable)
USER_SERVICE_STUB(sceUserServiceGetAccessibilityPressAndHoldDelay)
USER_SERVICE_STUB(sceUserServiceGetAccessibilityVibration)
USER_SERVICE_STUB(sceUserServiceGetAccessibilityZoom)
USER_SERVICE_STUB(sceUserServiceGetAccessibilityZoomEnabled)
USER_SERVICE_STUB(sceUserServiceGetAccountRemarks)
USER_SERVICE_STUB(sceUserServiceGetAgeVerified)
USER_SERVICE_STUB(sceUserServiceGetAppearOfflineSetting)
USER_SERVICE_STUB(sceUserServiceGetAppSortOrder)
USER_SERVICE_STUB(sceUserServiceGetAutoLoginEnabled)
USER_SERVICE_STUB(sceUserServiceGetCreatedVersion)
USER_SERVICE_STUB(sceUserServiceGetCurrentUserGroupIndex)
USER_SERVICE_STUB(sceUserServiceGetDefaultNewUserGroupName)
USER_SERVICE_STUB(sceUserServiceGetDeletedUserInfo)
USER_SERVICE_STUB(sceUserServiceGetDiscPlayerFlag)
USER_SERVICE_STUB(sceUserServiceGetEventCalendarType)
USER_SERVICE_STUB(sceUserServiceGetEventFilterTeamEvent)
USER_SERVICE_STUB(sceUserServiceGetEventSortEvent)
USER_SERVICE_STUB(sceUserServiceGetEventSortTitle)
USER_SERVICE_STUB(sceUserServiceGetEventUiFlag)
USER_SERVICE_STUB(sceUserServiceGetEventVsh)
USER_SERVICE_STUB(sceUserServiceGetFaceRecognitionDeleteCount)
USER_SERVICE_STUB(sceUserServiceGetFaceRecognitionRegisterCount)
USER_SERVICE_STUB(sceUserServiceGetFileBrowserFilter)
USER_SERVICE_STUB(sceUserServiceGetFileBrowserSortContent)
USER_SERVICE_STUB(sceUserServiceGetFileBrowserSortTitle)
USER_SERVICE_STUB(sceUserServiceGetFileSelectorFilter)
USER_SERVICE_STUB(sceUserServiceGetFileSelectorSortContent)
USER_SERVICE_STUB(sceUserServiceGetFileSelectorSortTitle)
USER_SERVICE_STUB(sceUserServiceGetForegroundUser)
USER_SERVICE_STUB(sceUserServiceGetFriendCustomListLastFocus)
USER_SERVICE_STUB(sceUserServiceGetFriendFlag)
USER_SERVICE_STUB(sceUserServiceGetGlsAccessTokenNiconicoLive)
USER_SERVICE_STUB(sceUserServiceGetGlsAccessTokenTwitch)
USER_SERVICE_STUB(sceUserServiceGetGlsAccessTokenUstream)
USER_SERVICE_STUB(sceUserServiceGetGlsAnonymousUserId)
USER_SERVICE_STUB(sceUserServiceGetGlsBcTags)
USER_SERVICE_STUB(sceUserServiceGetGlsBcTitle)
USER_SERVICE_STUB(sceUserServiceGetGlsBroadcastChannel)
USER_SERVICE_STUB(sceUserServiceGetGlsBroadcastersComment)
USER_SERVICE_STUB(sceUserServiceGetGlsBroadcastersCommentColor)
USER_SERVICE_STUB(sceUserServiceGetGlsBroadcastService)
USER_SERVICE_STUB(sceUserServiceGetGlsBroadcastUiLayout)
USER_SERVICE_STUB(sceUserServiceGetGlsCamCrop)
USER_SERVICE_STUB(sceUserServiceGetGlsCameraBgFilter)
USER_SERVICE_STUB(sceUserServiceGetGlsCameraBrightness)
USER_SERVICE_STUB(sceUserServiceGetGlsCameraChromaKeyLevel)
USER_SERVICE_STUB(sceUserServiceGetGlsCameraContrast)
USER_SERVICE_STUB(sceUserServiceGetGlsCameraDepthLevel)
USER_SERVICE_STUB(sceUserServiceGetGlsCameraEdgeLevel)
USER_SERVICE_STUB(sceUserServiceGetGlsCameraEffect)
USER_SERVICE_STUB(sceUserServiceGetGlsCameraEliminationLevel)
USER_SERVICE_STUB(sceUserServiceGetGlsCameraPosition)
USER_SERVICE_STUB(sceUserServiceGetGlsCameraReflection)
USER_SERVICE_STUB(sceUserServiceGetGlsCameraSize)
USER_SERVICE_STUB(sceUserServiceGetGlsCameraTransparency)
USER_SERVICE_STUB(sceUserServiceGetGlsCommunityId)
USER_SERVICE_STUB(sceUserServiceGetGlsFloatingMessage)
USER_SERVICE_STUB(sceUserServiceGetGlsHintFlag)
USER_SERVICE_STUB(sceUserServiceGetGlsInitSpectating)
USER_SERVICE_STUB(sceUserServiceGetGlsIsCameraHidden)
USER_SERVICE_STUB(sceUserServiceGetGlsIsFacebookEnabled)
USER_SERVICE_STUB(sceUserServiceGetGlsIsMuteEnabled)
USER_SERVICE_STUB(sceUserServiceGetGlsIsRecDisabled)
USER_SERVICE_STUB(sceUserServiceGetGlsIsRecievedMessageHidden)
USER_SERVICE_STUB(sceUserServiceGetGlsIsTwitterEnabled)
USER_SERVICE_STUB(sceUserServiceGetGlsLanguageFilter)
USER_SERVICE_STUB(sceUserServiceGetGlsLfpsSortOrder)
USER_SERVICE_STUB(sceUserServiceGetGlsLiveQuality)
USER_SERVICE_STUB(sceUserServiceGetGlsLiveQuality2)
USER_SERVICE_STUB(sceUserServiceGetGlsLiveQuality3)
USER_SERVICE_STUB(sceUserServiceGetGlsLiveQuality4)
USER_SERVICE_STUB(sceUserServiceGetGlsLiveQuality5)
USER_SERVICE_STUB(sceUserServiceGetGlsMessageFilterLevel)
USER_SERVICE_STUB(sceUserServiceGetGlsTtsFlags)
USER_SERVICE_STUB(sceUserServiceGetGlsTtsPitch)
USER_SERVICE_STUB(sceUserServiceGetGlsTtsSpeed)
USER_SERVICE_STUB(sceUserServiceGetGlsTtsVolume)
USER_SERVICE_STUB(sceUserServiceGetHmuBrightness)
USER_SERVICE_STUB(sceUserServiceGetHmuZoom)
USER_SERVICE_STUB(sceUserServiceGetHoldAudioOutDevice)
USER_SERVICE_STUB(sceUserServiceGetHomeDirectory)
USER_SERVICE_STUB(sceUserServiceGetImeAutoCapitalEnabled)
USER_SERVICE_STUB(sceUserServiceGetImeInitFlag)
USER_SERVICE_STUB(sceUserServiceGetImeInputType)
USER_SERVICE_STUB(sceUserServiceGetImeLastUnit)
USER_SERVICE_STUB(sceUserServiceGetImePointerMode)
USER_SERVICE_STUB(sceUserServiceGetImePredictiveTextEnabled)
USER_SERVICE_STUB(sceUserServiceGetImeRunCount)
USER_SERVICE_STUB(sceUserServiceGetIPDLeft)
USER_SERVICE_STUB(sceUserServiceGetIPDRight)
USER_SERVICE_STUB(sceUserServiceGetIsFakePlus)
USER_SERVICE_STUB(sceUserServiceGetIsQuickSignup)
USER_SERVICE_STUB(sceUserServiceGetIsRemotePlayAllowed)
USER_SERVICE_STUB(sceUserServiceGetJapaneseInputType)
USER_SERVICE_STUB(sceUserServiceGetKeyboardType)
USER_SERVICE_STUB(sceUserServiceGetKeyRepeatSpeed)
USER_SERVICE_STUB(sceUserServiceGetKeyRepeatStartingTime)
USER_SERVICE_STUB(sceUserServiceGetKratosPrimaryUser)
USER_SERVICE_STUB(sceUserServiceGetLastLoginOrder)
USER_SERVICE_STUB(sceUserServiceGetLightBarBaseBrightness)
USER_SERVICE_STUB(sceUserServiceGetLoginFlag)
USER_SERVICE_STUB(sceUserServiceGetMicLevel)
USER_SERVICE_STUB(sceUserServiceGetMouseHandType)
USER_SERVICE_STUB(sceUserServiceGetMousePointerSpeed)
USER_SERVICE_STUB(sceUserServiceGetNotificationBehavior)
USER_SERVICE_STUB(sceUserServiceGetNotificationSettings)
USER_SERVICE_STUB(sceUserServiceGetNpAccountId)
USER_SERVICE_STUB(sceUserServiceGetNpAccountUpgradeFlag)
USER_SERVICE_STUB(sceUserServiceGetNpAge)
USER_SERVICE_STUB(sceUserServiceGetNpAuthErrorFlag)
USER_SERVICE_STUB(sceUserServiceGetNpCountryCode)
USER_SERVICE_STUB(sceUserServiceGetNpDateOfBirth)
USER_SERVICE_STUB(sceUserServiceGetNpEnv)
USER_SERVICE_STUB(sceUserServiceGetNpLanguageCode)
USER_SERVICE_STUB(sceUserServiceGetNpLanguageCode2)
USER_SERVICE_STUB(sceUserServiceGetNpLoginId)
USER_SERVICE_STUB(sceUserServiceGetNpMAccountId)
USER_SERVICE_STUB(sceUserServiceGetNpNpId)
USER_SERVICE_STUB(sceUserServiceGetNpOfflineAccountAdult)
USER_SERVICE_STUB(sceUserServiceGetNpOfflineAccountId)
USER_SERVICE_STUB(sceUserServiceGetNpOnlineId)
USER_SERVICE_STUB(sceUserServiceGetNpSubAccount)
USER_SERVICE_STUB(sceUserServiceGetPadSpeakerVolume)
USER_SERVICE_STUB(sceUserServiceGetParentalBdAge)
USER_SERVICE_STUB(sceUserServiceGetParentalBrowser)
USER_SERVICE_STUB(sceUserServiceGetParentalDvd)
USER_SERVICE_STUB(sceUserServiceGetParentalDvdRegion)
USER_SERVICE_STUB(sceUserServiceGetParentalGame)
USER_SERVICE_STUB(sceUserServiceGetParentalGameAgeLevel)
USER_SERVICE_STUB(sceUserServiceGetParentalMorpheus)
USER_SERVICE_STUB(sceUserServiceGetPartyMuteList)
USER_SERVICE_STUB(sceUserServiceGetPartyMuteListA)
USER_SERVICE_STUB(sceUserServiceGetPartySettingFlags)
USER_SERVICE_STUB(sceUserServiceGetPasscode)
USER_SERVICE_STUB(sceUserServiceGetPbtcAdditionalTime)
USER_SERVICE_STUB(sceUserServiceGetPbtcFlag)
USER_SERVICE_STUB(sceUserServiceGetPbtcFridayDuration)
USER_SERVICE_STUB(sceUserServiceGetPbtcFridayHoursEnd)
USER_SERVICE_STUB(sceUserServiceGetPbtcFridayHoursStart)
USER_SERVICE_STUB(sceUserServiceGetPbtcMode)
USER_SERVICE_STUB(sceUserServiceGetPbtcMondayDuration)
USER_SERVICE_STUB(sceUserServiceGetPbtcMondayHoursEnd)
USER_SERVICE_STUB(sceUserServiceGetPbtcMondayHoursStart)
USER_SERVICE_STUB(sceUserServiceGetPbtcPlayTime)
USER_SERVICE_STUB(sceUserServiceGetPbtcPlayTimeLastUpdated)
USER_SERVICE_STUB(sceUserServiceGetPbtcSaturdayDuration)
USER_SERVICE_STUB(sceUserServiceGetPbtcSaturdayHoursEnd)
USER_SERVICE_STUB(sceUserServiceGetPbtcSaturdayHoursStart)
USER_SERVICE_STUB(sceUserServiceGetPbtcSundayDuration)
USER_SERVICE_STUB(sceUserServiceGetPbtcSundayHoursEnd)
USER_SERVICE_STUB(sceUserServiceGetPbtcSundayHoursStart)
USER_SERVICE_STUB(sceUserServiceGetPbtcThursdayDuration)
USER_SERVICE_STUB(sceUserServiceGetPbtcThursdayHoursEnd)
USER_SERVICE_STUB(sceUserServiceGetPbtcThursdayHoursStart)
USER_SERVICE_STUB(sceUserServiceGetPbtcTuesdayDuration)
USER_SERVICE_STUB(sceUserServiceGetPbtcTuesdayHoursEnd)
USER_SERVICE_STUB(sceUserServiceGetPbtcTuesdayHoursStart)
USER_SERVICE_STUB(sceUserServiceGetPbtcTzOffset)
USER_SERVICE_STUB(sceUserServiceGetPbtcWednesdayDuration)
USER_SERVICE_STUB(sceUserServiceGetPbtcWednesdayHoursEnd)
USER_SERVICE_STUB(sceUserServiceGetPbtcWednesdayHoursStart)
USER_SERVICE_STUB(sceUserServiceGetPlayTogetherFlags)
USER_SERVICE_STUB(sceUserServiceGetPsnPasswordForDebug)
USER_SERVICE_STUB(sceUserServiceGetRegisteredHomeUserIdList)
USER_SERVICE_STUB(sceUserServiceGetRegisteredUserIdList)
USER_SERVICE_STUB(sceUserServiceGetSaveDataAutoUpload)
USER_SERVICE_STUB(sceUserServiceGetSaveDataSort)
USER_SERVICE_STUB(sceUserServiceGetSaveDataTutorialFlag)
USER_SERVICE_STUB(sceUserServiceGetSecureHomeDirectory)
USER_SERVICE_STUB(sceUserServiceGetShareButtonAssign)
USER_SERVICE_STUB(sceUserServiceGetShareDailymotionAccessToken)
USER_SERVICE_STUB(sceUserServiceGetShareDailymotionRefreshToken)
USER_SERVICE_STUB(sceUserServiceGetSharePlayFlags)
USER_SERVICE_STUB(sceUserServiceGetSharePlayFramerateHost)
USER_SERVICE_STUB(sceUserServiceGetSharePlayResolutionHost)
USER_SERVICE_STUB(sceUserServiceGetShareStatus)
USER_SERVICE_STUB(sceUserServiceGetShareStatus2)
USER_SERVICE_STUB(sceUserServiceGetSystemLoggerHashedAccountId)
USER_SERVICE_STUB(sceUserServiceGetSystemLoggerHashedAccountIdClockType)
USER_SERVICE_STUB(sceUserServiceGetSystemLoggerHashedAccountIdParam)
USER_SERVICE_STUB(sceUserServiceGetSystemLoggerHashedAccountIdTtl)
USER_SERVICE_STUB(sceUserServiceGetTeamShowAboutTeam)
USER_SERVICE_STUB(sceUserServiceGetThemeBgImageDimmer)
USER_SERVICE_STUB(sceUserServiceGetThemeBgImageWaveColor)
USER_SERVICE_STUB(sceUserServiceGetThemeBgImageZoom)
USER_SERVICE_STUB(sceUserServiceGetThemeEntitlementId)
USER_SERVICE_STUB(sceUserServiceGetThemeHomeShareOwner)
USER_SERVICE_STUB(sceUserServiceGetThemeTextShadow)
USER_SERVICE_STUB(sceUserServiceGetThemeWaveColor)
USER_SERVICE_STUB(sceUserServiceGetTopMenuLimitItem)
USER_SERVICE_STUB(sceUserServiceGetTopMenuNotificationFlag)
USER_SERVICE_STUB(sceUserServiceGetTopMenuTutorialFlag)
USER_SERVICE_STUB(sceUserServiceGetTraditionalChineseInputType)
USER_SERVICE_STUB(sceUserServiceGetUserGroupName)
USER_SERVICE_STUB(sceUserServiceGetUserGroupNameList)
USER_SERVICE_STUB(sceUserServiceGetUserGroupNum)
USER_SERVICE_STUB(sceUserServiceGetUserStatus)
USER_SERVICE_STUB(sceUserServiceGetVibrationEnabled)
USER_SERVICE_STUB(sceUserServiceGetVoiceRecognitionLastUsedOsk)
USER_SERVICE_STUB(sceUserServiceGetVoiceRecognitionTutorialState)
USER_SERVICE_STUB(sceUserServiceGetVolumeForController)
USER_SERVICE_STUB(sceUserServiceGetVolumeForGenericUSB)
USER_SERVICE_STUB(sceUserServiceGetVolumeForMorpheusSidetone)
USER_SERVICE_STUB(sceUserServiceGetVolumeForSidetone)
USER_SERVICE_STUB(sceUserServiceInitialize2)
USER_SERVICE_STUB(sceUserServiceInitializeForShellCore)
USER_SERVICE_STUB(sceUserServiceIsGuestUser)
USER_SERVICE_STUB(sceUserServiceIsKratosPrimaryUser)
USER_SERVICE_STUB(sceUserServiceIsKratosUser)
USER_SERVICE_STUB(sceUserServiceIsLoggedIn)
USER_SERVICE_STUB(sceUserServiceIsLoggedInWithoutLock)
USER_SERVICE_STUB(sceUserServiceIsSharePlayClientUser)
USER_SERVICE_STUB(sceUserServiceIsUserStorageAccountBound)
USER_SERVICE_STUB(sceUserServiceLogin)
USER_SERVICE_STUB(sceUserServiceLogout)
USER_SERVICE_STUB(sceUserServiceRegisterEventCallback)
USER_SERVICE_STUB(sceUserServiceSetAccessibilityKeyremapData)
USER_SERVICE_STUB(sceUserServiceSetAccessibilityKeyremapEnable)
USER_SERVICE_STUB(sceUserServiceSetAccessibilityZoom)
USER_SERVICE_STUB(sceUserServiceSetAccountRemarks)
USER_SERVICE_STUB(sceUserServiceSetAgeVerified)
USER_SERVICE_STUB(sceUserServiceSetAppearOfflineSetting)
USER_SERVICE_STUB(sceUserServiceSetAppSortOrder)
USER_SERVICE_STUB(sceUserServiceSetAutoLoginEnabled)
USER_SERVICE_STUB(sceUserServiceSetCreatedVersion)
USER_SERVICE_STUB(sceUserServiceSetDiscPlayerFlag)
USER_SERVICE_STUB(sceUserServiceSetEventCalendarType)
USER_SERVICE_STUB(sceUserServiceSetEventFilterTeamEvent)
USER_SERVICE_STUB(sceUserServiceSetEventSortEvent)
USER_SERVICE_STUB(sceUserServiceSetEventSortTitle)
USER_SERVICE_STUB(sceUserServiceSetEventUiFlag)
USER_SERVICE_STUB(sceUserServiceSetFaceRecognitionDeleteCount)
USER_SERVICE_STUB(sceUserServiceSetFaceRecognitionRegisterCount)
USER_SERVICE_STUB(sceUserServiceSetFileBrowserFilter)
USER_SERVICE_STUB(sceUserServiceSetFileBrowserSortContent)
USER_SERVICE_STUB(sceUserServiceSetFileBrowserSortTitle)
USER_SERVICE_STUB(sceUserServiceSetFileSelectorFilter)
USER_SERVICE_STUB(sceUserServiceSetFileSelectorSortContent)
USER_SERVICE_STUB(sceUserServiceSetFileSelectorSortTitle)
USER_SERVICE_STUB(sceUserServiceSetForegroundUser)
USER_SERVICE_STUB(sceUserServiceSetFriendCustomListLastFocus)
USER_SERVICE_STUB(sceUserServiceSetFriendFlag)
USER_SERVICE_STUB(sceUserServiceSetGlsAccessTokenNiconicoLive)
USER_SERVICE_STUB(sceUserServiceSetGlsAccessTokenTwitch)
USER_SERVICE_STUB(sceUserServiceSetGlsAccessTokenUstream)
USER_SERVICE_STUB(sceUserServiceSetGlsAnonymousUserId)
USER_SERVICE_STUB(sceUserServiceSetGlsBcTags)
USER_SERVICE_STUB(sceUserServiceSetGlsBcTitle)
USER_SERVICE_STUB(sceUserServiceSetGlsBroadcastChannel)
USER_SERVICE_STUB(sceUserServiceSetGlsBroadcastersComment)
USER_SERVICE_STUB(sceUserServiceSetGlsBroadcastersCommentColor)
USER_SERVICE_STUB(sceUserServiceSetGlsBroadcastService)
USER_SERVICE_STUB(sceUserServiceSetGlsBroadcastUiLayout)
USER_SERVICE_STUB(sceUserServiceSetGlsCamCrop)
USER_SERVICE_STUB(sceUserServiceSetGlsCameraBgFilter)
USER_SERVICE_STUB(sceUserServiceSetGlsCameraBrightness)
USER_SERVICE_STUB(sceUserServiceSetGlsCameraChromaKeyLevel)
USER_SERVICE_STUB(sceUserServiceSetGlsCameraContrast)
USER_SERVICE_STUB(sceUserServiceSetGlsCameraDepthLevel)
USER_SERVICE_STUB(sceUserServiceSetGlsCameraEdgeLevel)
USER_SERVICE_STUB(sceUserServiceSetGlsCameraEffect)
USER_SERVICE_STUB(sceUserServiceSetGlsCameraEliminationLevel)
USER_SERVICE_STUB(sceUserServiceSetGlsCameraPosition)
USER_SERVICE_STUB(sceUserServiceSetGlsCameraReflection)
USER_SERVICE_STUB(sceUserServiceSetGlsCameraSize)
USER_SERVICE_STUB(sceUserServiceSetGlsCameraTransparency)
USER_SERVICE_STUB(sceUserServiceSetGlsCommunityId)
USER_SERVICE_STUB(sceUserServiceSetGlsFloatingMessage)
USER_SERVICE_STUB(sceUserServiceSetGlsHintFlag)
USER_SERVICE_STUB(sceUserServiceSetGlsInitSpectating)
USER_SERVICE_STUB(sceUserServiceSetGlsIsCameraHidden)
USER_SERVICE_STUB(sceUserServiceSetGlsIsFacebookEnabled)
USER_SERVICE_STUB(sceUserServiceSetGlsIsMuteEnabled)
USER_SERVICE_STUB(sceUserServiceSetGlsIsRecDisabled)
USER_SERVICE_STUB(sceUserServiceSetGlsIsRecievedMessageHidden)
USER_SERVICE_STUB(sceUserServiceSetGlsIsTwitterEnabled)
USER_SERVICE_STUB(sceUserServiceSetGlsLanguageFilter)
USER_SERVICE_STUB(sceUserServiceSetGlsLfpsSortOrder)
USER_SERVICE_STUB(sceUserServiceSetGlsLiveQuality)
USER_SERVICE_STUB(sceUserServiceSetGlsLiveQuality2)
USER_SERVICE_STUB(sceUserServiceSetGlsLiveQuality3)
USER_SERVICE_STUB(sceUserServiceSetGlsLiveQuality4)
USER_SERVICE_STUB(sceUserServiceSetGlsLiveQuality5)
USER_SERVICE_STUB(sceUserServiceSetGlsMessageFilterLevel)
USER_SERVICE_STUB(sceUserServiceSetGlsTtsFlags)
USER_SERVICE_STUB(sceUserServiceSetGlsTtsPitch)
USER_SERVICE_STUB(sceUserServiceSetGlsTtsSpeed)
USER_SERVICE_STUB(sceUserServiceSetGlsTtsVolume)
USER_SERVICE_STUB(sceUserServiceSetHmuBrightness)
USER_SERVICE_STUB(sceUserServiceSetHmuZoom)
USER_SERVICE_STUB(sceUserServiceSetHoldAudioOutDevice)
USER_SERVICE_STUB(sceUserServiceSetImeAutoCapitalEnabled)
USER_SERVICE_STUB(sceUserServiceSetImeInitFlag)
USER_SERVICE_STUB(sceUserServiceSetImeInputType)
USER_SERVICE_STUB(sceUserServiceSetImeLastUnit)
USER_SERVICE_STUB(sceUserServiceSetImePointerMode)
USER_SERVICE_STUB(sceUserServiceSetImePredictiveTextEnabled)
USER_SERVICE_STUB(sceUserServiceSetImeRunCount)
USER_SERVICE_STUB(sceUserServiceSetIPDLeft)
USER_SERVICE_STUB(sceUserServiceSetIPDRight)
USER_SERVICE_STUB(sceUserServiceSetIsFakePlus)
USER_SERVICE_STUB(sceUserServiceSetIsQuickSignup)
USER_SERVICE_STUB(sceUserServiceSetIsRemotePlayAllowed)
USER_SERVICE_STUB(sceUserServiceSetJapaneseInputType)
USER_SERVICE_STUB(sceUserServiceSetKeyboardType)
USER_SERVICE_STUB(sceUserServiceSetKeyRepeatSpeed)
USER_SERVICE_STUB(sceUserServiceSetKeyRepeatStartingTime)
USER_SERVICE_STUB(sceUserServiceSetLightBarBaseBrightness)
USER_SERVICE_STUB(sceUserServiceSetLoginFlag)
USER_SERVICE_STUB(sceUserServiceSetMicLevel)
USER_SERVICE_STUB(sceUserServiceSetMouseHandType)
USER_SERVICE_STUB(sceUserServiceSetMousePointerSpeed)
USER_SERVICE_STUB(sceUserServiceSetNotificationBehavior)
USER_SERVICE_STUB(sceUserServiceSetNotificationSettings)
USER_SERVICE_STUB(sceUserServiceSetNpAccountUpgradeFlag)
USER_SERVICE_STUB(sceUserServiceSetNpAge)
USER_SERVICE_STUB(sceUserServiceSetNpAuthErrorFlag)
USER_SERVICE_STUB(sceUserServiceSetNpCountryCode)
USER_SERVICE_STUB(sceUserServiceSetNpDateOfBirth)
USER_SERVICE_STUB(sceUserServiceSetNpEnv)
USER_SERVICE_STUB(sceUserServiceSetNpLanguageCode)
USER_SERVICE_STUB(sceUserServiceSetNpLanguageCode2)
USER_SERVICE_STUB(sceUserServiceSetNpLoginId)
USER_SERVICE_STUB(sceUserServiceSetNpMAccountId)
USER_SERVICE_STUB(sceUserServiceSetNpNpId)
USER_SERVICE_STUB(sceUserServiceSetNpOfflineAccountAdult)
USER_SERVICE_STUB(sceUserServiceSetNpOnlineId)
USER_SERVICE_STUB(sceUserServiceSetNpSubAccount)
USER_SERVICE_STUB(sceUserServiceSetPadSpeakerVolume)
USER_SERVICE_STUB(sceUserServiceSetParentalBdAge)
USER_SERVICE_STUB(sceUserServiceSetParentalBrowser)
USER_SERVICE_STUB(sceUserServiceSetParentalDvd)
USER_SERVICE_STUB(sceUserServiceSetParentalDvdRegion)
USER_SERVICE_STUB(sceUserServiceSetParentalGame)
USER_SERVICE_STUB(sceUserServiceSetParentalGameAgeLevel)
USER_SERVICE_STUB(sceUserServiceSetParentalMorpheus)
USER_SERVICE_STUB(sceUserServiceSetPartyMuteList)
USER_SERVICE_STUB(sceUserServiceSetPartyMuteListA)
USER_SERVICE_STUB(sceUserServiceSetPartySettingFlags)
USER_SERVICE_STUB(sceUserServiceSetPasscode)
USER_SERVICE_STUB(sceUserServiceSetPbtcAdditionalTime)
USER_SERVICE_STUB(sceUserServiceSetPbtcFlag)
USER_SERVICE_STUB(sceUserServiceSetPbtcFridayDuration)
USER_SERVICE_STUB(sceUserServiceSetPbtcFridayHoursEnd)
USER_SERVICE_STUB(sceUserServiceSetPbtcFridayHoursStart)
USER_SERVICE_STUB(sceUserServiceSetPbtcMode)
USER_SERVICE_STUB(sceUserServiceSetPbtcMondayDuration)
USER_SERVICE_STUB(sceUserServiceSetPbtcMondayHoursEnd)
USER_SERVICE_STUB(sceUserServiceSetPbtcMondayHoursStart)
USER_SERVICE_STUB(sceUserServiceSetPbtcPlayTime)
USER_SERVICE_STUB(sceUserServiceSetPbtcPlayTimeLastUpdated)
USER_SERVICE_STUB(sceUserServiceSetPbtcSaturdayDuration)
USER_SERVICE_STUB(sceUserServiceSetPbtcSaturdayHoursEnd)
USER_SERVICE_STUB(sceUserServiceSetPbtcSaturdayHoursStart)
USER_SERVICE_STUB(sceUserServiceSetPbtcSundayDuration)
USER_SERVICE_STUB(sceUserServiceSetPbtcSundayHoursEnd)
USER_SERVICE_STUB(sceUserServiceSetPbtcSundayHoursStart)
USER_SERVICE_STUB(sceUserServiceSetPbtcThursdayDuration)
USER_SERVICE_STUB(sceUserServiceSetPbtcThursdayHoursEnd)
USER_SERVICE_STUB(sceUserServiceSetPbtcThursdayHoursStart)
USER_SERVICE_STUB(sceUserServiceSetPbtcTuesdayDuration)
USER_SERVICE_STUB(sceUserServiceSetPbtcTuesdayHoursEnd)
USER_SERVICE_STUB(sceUserServiceSetPbtcTuesdayHoursStart)
USER_SERVICE_STUB(sceUserServiceSetPbtcTzOffset)
USER_SERVICE_STUB(sceUserServiceSetPbtcWednesdayDuration)
USER_SERVICE_STUB(sceUserServiceSetPbtcWednesdayHoursEnd)
USER_SERVICE_STUB(sceUserServiceSetPbtcWednesdayHoursStart)
USER_SERVICE_STUB(sceUserServiceSetPlayTogetherFlags)
USER_SERVICE_STUB(sceUserServiceSetPsnPasswordForDebug)
USER_SERVICE_STUB(sceUserServiceSetSaveDataAutoUpload)
USER_SERVICE_STUB(sceUserServiceSetSaveDataSort)
USER_SERVICE_STUB(sceUserServiceSetSaveDataTutorialFlag)
USER_SERVICE_STUB(sceUserServiceSetShareButtonAssign)
USER_SERVICE_STUB(sceUserServiceSetShareDailymotionAccessToken)
USER_SERVICE_STUB(sceUserServiceSetShareDailymotionRefreshToken)
USER_SERVICE_STUB(sceUserServiceSetSharePlayFlags)
USER_SERVICE_STUB(sceUserServiceSetSharePlayFramerateHost)
USER_SERVICE_STUB(sceUserServiceSetSharePlayResolutionHost)
USER_SERVICE_STUB(sceUserServiceSetShareStatus)
USER_SERVICE_STUB(sceUserServiceSetShareStatus2)
USER_SERVICE_STUB(sceUserServiceSetSystemLoggerHashedAccountId)
USER_SERVICE_STUB(sceUserServiceSetSystemLoggerHashedAccountIdClockType)
USER_SERVICE_STUB(sceUserServiceSetSystemLoggerHashedAccountIdParam)
USER_SERVICE_STUB(sceUserServiceSetSystemLoggerHashedAccountIdTtl)
USER_SERVICE_STUB(sceUserServiceSetTeamShowAboutTeam)
USER_SERVICE_STUB(sceUserServiceSetThemeBgImageDimmer)
USER_SERVICE_STUB(sceUserServiceSetThemeBgImageWaveColor)
USER_SERVICE_STUB(sceUserServiceSetThemeBgImageZoom)
USER_SERVICE_STUB(sceUserServiceSetThemeEntitlementId)
USER_SERVICE_STUB(sceUserServiceSetThemeHomeShareOwner)
USER_SERVICE_STUB(sceUserServiceSetThemeTextShadow)
USER_SERVICE_STUB(sceUserServiceSetThemeWaveColor)
USER_SERVICE_STUB(sceUserServiceSetTopMenuLimitItem)
USER_SERVICE_STUB(sceUserServiceSetTopMenuNotificationFlag)
USER_SERVICE_STUB(sceUserServiceSetTopMenuTutorialFlag)
USER_SERVICE_STUB(sceUserServiceSetTraditionalChineseInputType)
USER_SERVICE_STUB(sceUserServiceSetUserGroupIndex)
USER_SERVICE_STUB(sceUserServiceSetUserGroupName)
USER_SERVICE_STUB(sceUserServiceSetUserName)
USER_SERVICE_STUB(sceUserServiceSetUserStatus)
USER_SERVICE_STUB(sceUserServiceSetVibrationEnabled)
USER_SERVICE_STUB(sceUserServiceSetVoiceRecognitionLastUsedOsk)
USER_SERVICE_STUB(sceUserServiceSetVoiceRecognitionTutorialState)
USER_SERVICE_STUB(sceUserServiceSetVolumeForController)
USER_SERVICE_STUB(sceUserServiceSetVolumeForGenericUSB)
USER_SERVICE_STUB(sceUserServiceSetVolumeForMorpheusSidetone)
USER_SERVICE_STUB(sceUserServiceSetVolumeForSidetone)
USER_SERVICE_STUB(sceUserServiceTerminate)
USER_SERVICE_STUB(sceUserServiceTerminateForShellCore)
USER_SERVICE_STUB(sceUserServiceUnregisterEventCallback)
#undef USER_SERVICE_STUB
} // namespace Stubs

// Has two jobs, done in this order: fix the online-name flag, then bind the exports. The flag
// comes first so that it already has its value when a name can be asked for through the resolver.
// The using directive below lets the list mix stubs and real functions without a prefix. An export
// that is defined above but has no line here is not reachable through these four libraries.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    {
        // The inner block limits how long the settings are held: the shared pointer is released
        // before registration begins, and the computed flag is all that remains.
        const auto settings = EmulatorSettingsImpl::GetInstance();
        // Online names need the network setting to be on for the current configuration mode and
        // the network not to be disabled for this run. On and not disabled gives true; on but
        // disabled gives false; off gives false without looking at the second value. Both are
        // sampled now, so switching the network off later in the run does not change this flag.
        online_names_enabled = settings->network.vos_net_enabled.Get(settings->config_mode) &&
                               !settings->vosnet_disabled_this_run.load();
    }

    using namespace Stubs;
    // Builds a registrar for one library, with the resolver, the version and the module name
    // filled in so that just the library name varies. The resolver pointer is captured by value,
    // and the registrars made from it live no longer than this function. The resulting object is
    // then called with an identifier and a function.
    const auto in = [sym](const char* library) {
        return LibExports{sym, library, LibraryVersion, ModuleName};
    };
    // Four separate registrars, because an export is filed under a library as well as an
    // identifier. The same identifier can appear in more than one library, as the last three lines
    // of this function show, and binding it under one name does not cover the others.
    const auto shell_core = in("libSceUserServiceForShellCore");
    const auto user_service = in("libSceUserService");
    const auto np_toolkit = in("libSceUserServiceForNpToolkit");
    const auto registered_ids = in("libSceUserServiceRegisteredUserIdList");

    // The shell-core library receives its own start and stop exports and nothing else. They are
    // not repeated under the main library, where sceUserServiceInitialize and
    // sceUserServiceTerminate are bound.
    shell_core("Psl9mfs3duM", sceUserServiceInitializeForShellCore);
    shell_core("CydP+QtA0KI", sceUserServiceTerminateForShellCore);
    // From here on the main library is filled. The identifier is what ties a line to the game's
    // import, and the name on the right is just the function to run. The registrar accepts
    // functions of differing signatures, so exchanging two identifiers would still compile and
    // would send a call to the wrong function. Move or edit a line as a whole pair.
    user_service("GC18r56Bp7Y", sceUserServiceDestroyUser);
    user_service("g6ojqW3c8Z4", sceUserServiceGetAccessibilityKeyremapData);
    user_service("xrtki9sUopg", sceUserServiceGetAccessibilityKeyremapEnable);
    user_service("ZKJtxdgvzwg", sceUserServiceGetAccessibilityPressAndHoldDelay);
    user_service("qWYHOFwqCxY", sceUserServiceGetAccessibilityVibration);
    user_service("1zDEFUmBdoo", sceUserServiceGetAccessibilityZoom);
    user_service("hD-H81EN9Vg", sceUserServiceGetAccessibilityZoomEnabled);
    user_service("7zu3F7ykVeo", sceUserServiceGetAccountRemarks);
    user_service("oJzfZxZchX4", sceUserServiceGetAgeVerified);
    user_service("6r4hDyrRUGg", sceUserServiceGetAppearOfflineSetting);
    user_service("PhXZbj4wVhE", sceUserServiceGetAppSortOrder);
    user_service("nqDEnj7M0QE", sceUserServiceGetAutoLoginEnabled);
    user_service("WGXOvoUwrOs", sceUserServiceGetCreatedVersion);
    user_service("5G-MA1x5utw", sceUserServiceGetCurrentUserGroupIndex);
    user_service("1U5cFdTdso0", sceUserServiceGetDefaultNewUserGroupName);
    user_service("NiTGNLkBc-Q", sceUserServiceGetDeletedUserInfo);
    user_service("RdpmnHZ3Q9M", sceUserServiceGetDiscPlayerFlag);
    // One of the few lines in this list with a real function behind it. It is the one export here
    // that takes events off the queue.
    user_service("yH17Q6NWtVg", sceUserServiceGetEvent);
    user_service("zs60MvClEkc", sceUserServiceGetEventCalendarType);
    user_service("TwELPoqW8tA", sceUserServiceGetEventFilterTeamEvent);
    user_service("ygVuZ1Hb-nc", sceUserServiceGetEventSortEvent);
    user_service("aaC3005VtY4", sceUserServiceGetEventSortTitle);
    user_service("kUaJUV1b+PM", sceUserServiceGetEventUiFlag);
    // A stub, and separate from sceUserServiceGetEvent: it takes nothing from the queue, so
    // calling it does not use up an event that the game is waiting for.
    user_service("3wTtZ3c2+0A", sceUserServiceGetEventVsh);
    user_service("uRU0lQe+9xY", sceUserServiceGetFaceRecognitionDeleteCount);
    user_service("fbCC0yo2pVQ", sceUserServiceGetFaceRecognitionRegisterCount);
    user_service("k-7kxXGr+r0", sceUserServiceGetFileBrowserFilter);
    user_service("fCBpPJbELDk", sceUserServiceGetFileBrowserSortContent);
    user_service("UYR9fcPXDUE", sceUserServiceGetFileBrowserSortTitle);
    user_service("FsOBy3JfbrM", sceUserServiceGetFileSelectorFilter);
    user_service("IAB7wscPwio", sceUserServiceGetFileSelectorSortContent);
    user_service("6Et3d4p1u8c", sceUserServiceGetFileSelectorSortTitle);
    // Does not follow the initial user or the login slots. The stub reports success without
    // storing an id, so the caller is left with whatever its variable held.
    user_service("eNb53LQJmIM", sceUserServiceGetForegroundUser);
    user_service("eMGF77hKF6U", sceUserServiceGetFriendCustomListLastFocus);
    user_service("wBGmrRTUC14", sceUserServiceGetFriendFlag);
    // The long run of Gls getters that starts here is made of stubs. They answer the same whatever
    // was given to the Set exports of the same names further down, because neither side stores
    // anything.
    user_service("64PEUYPuK98", sceUserServiceGetGlsAccessTokenNiconicoLive);
    user_service("8Y+aDvVGLiw", sceUserServiceGetGlsAccessTokenTwitch);
    user_service("V7ZG7V+dd08", sceUserServiceGetGlsAccessTokenUstream);
    user_service("QqZ1A3vukFM", sceUserServiceGetGlsAnonymousUserId);
    user_service("FP4TKrdRXXM", sceUserServiceGetGlsBcTags);
    user_service("yX-TpbFAYxo", sceUserServiceGetGlsBcTitle);
    user_service("Mm4+PSflHbM", sceUserServiceGetGlsBroadcastChannel);
    user_service("NpEYVDOyjRk", sceUserServiceGetGlsBroadcastersComment);
    user_service("WvM21J1SI0U", sceUserServiceGetGlsBroadcastersCommentColor);
    user_service("HxNRiCWfVFw", sceUserServiceGetGlsBroadcastService);
    user_service("6ZQ4kfhM37c", sceUserServiceGetGlsBroadcastUiLayout);
    user_service("YmmFiEoegko", sceUserServiceGetGlsCamCrop);
    user_service("Y5U66nk0bUc", sceUserServiceGetGlsCameraBgFilter);
    user_service("LbQ-jU9jOsk", sceUserServiceGetGlsCameraBrightness);
    user_service("91kOKRnkrhE", sceUserServiceGetGlsCameraChromaKeyLevel);
    user_service("1ppzHkQhiNs", sceUserServiceGetGlsCameraContrast);
    user_service("jIe8ZED06XI", sceUserServiceGetGlsCameraDepthLevel);
    user_service("0H51EFxR3mc", sceUserServiceGetGlsCameraEdgeLevel);
    user_service("rLEw4n5yI40", sceUserServiceGetGlsCameraEffect);
    user_service("+Prbx5iagl0", sceUserServiceGetGlsCameraEliminationLevel);
    user_service("F0wuEvioQd4", sceUserServiceGetGlsCameraPosition);
    user_service("GkcHilidQHk", sceUserServiceGetGlsCameraReflection);
    user_service("zBLxX8JRMoo", sceUserServiceGetGlsCameraSize);
    user_service("O1nURsxyYmk", sceUserServiceGetGlsCameraTransparency);
    user_service("4TOEFdmFVcI", sceUserServiceGetGlsCommunityId);
    user_service("+29DSndZ9Oc", sceUserServiceGetGlsFloatingMessage);
    user_service("ki81gh1yZDM", sceUserServiceGetGlsHintFlag);
    user_service("zR+J2PPJgSU", sceUserServiceGetGlsInitSpectating);
    user_service("8IqdtMmc5Uc", sceUserServiceGetGlsIsCameraHidden);
    user_service("f5lAVp0sFNo", sceUserServiceGetGlsIsFacebookEnabled);
    user_service("W3neFYAvZss", sceUserServiceGetGlsIsMuteEnabled);
    user_service("4IXuUaBxzEg", sceUserServiceGetGlsIsRecDisabled);
    user_service("hyW5w855fk4", sceUserServiceGetGlsIsRecievedMessageHidden);
    user_service("Xp9Px0V0tas", sceUserServiceGetGlsIsTwitterEnabled);
    user_service("uMkqgm70thg", sceUserServiceGetGlsLanguageFilter);
    user_service("LyXzCtzleAQ", sceUserServiceGetGlsLfpsSortOrder);
    user_service("CvwCMJtzp1I", sceUserServiceGetGlsLiveQuality);
    user_service("Z+dzNaClq7w", sceUserServiceGetGlsLiveQuality2);
    user_service("X5On-7hVCs0", sceUserServiceGetGlsLiveQuality3);
    user_service("+qAE4tRMrXk", sceUserServiceGetGlsLiveQuality4);
    user_service("4ys00CRU6V8", sceUserServiceGetGlsLiveQuality5);
    user_service("75cwn1y2ffk", sceUserServiceGetGlsMessageFilterLevel);
    user_service("+NVJMeISrM4", sceUserServiceGetGlsTtsFlags);
    user_service("eQrBbMmZ1Ss", sceUserServiceGetGlsTtsPitch);
    user_service("BCDA6jn4HVY", sceUserServiceGetGlsTtsSpeed);
    user_service("SBurFYk7M74", sceUserServiceGetGlsTtsVolume);
    user_service("YVzw4T1fnS4", sceUserServiceGetHmuBrightness);
    user_service("O8ONJV3b8jg", sceUserServiceGetHmuZoom);
    user_service("VjLkKY0CQew", sceUserServiceGetHoldAudioOutDevice);
    // Reports success without producing a path, so the caller's buffer is unchanged. The same
    // holds for sceUserServiceGetSecureHomeDirectory below.
    user_service("J-KEr4gUEvQ", sceUserServiceGetHomeDirectory);
    user_service("yLNm3n7fgpw", sceUserServiceGetImeAutoCapitalEnabled);
    user_service("gnViUj0ab8U", sceUserServiceGetImeInitFlag);
    user_service("zru8Zhuy1UY", sceUserServiceGetImeInputType);
    user_service("2-b8QbU+HNc", sceUserServiceGetImeLastUnit);
    user_service("NNblpSGxrY8", sceUserServiceGetImePointerMode);
    user_service("YUhBM-ASEcA", sceUserServiceGetImePredictiveTextEnabled);
    user_service("IWEla-izyTs", sceUserServiceGetImeRunCount);
    // Bound to the real function, which reads the default user from the store. Games that want a
    // user id before looking at any login event get it from here.
    user_service("CdWp0oHWGr0", sceUserServiceGetInitialUser);
    user_service("PQlF4cjUz9U", sceUserServiceGetIPDLeft);
    user_service("UDx67PTzB20", sceUserServiceGetIPDRight);
    user_service("IKk3EGj+xRI", sceUserServiceGetIsFakePlus);
    user_service("MzVmbq2IVCo", sceUserServiceGetIsQuickSignup);
    user_service("Lgi5A4fQwHc", sceUserServiceGetIsRemotePlayAllowed);
    user_service("u-dCVE6fQAU", sceUserServiceGetJapaneseInputType);
    user_service("Ta52bXx5Tek", sceUserServiceGetKeyboardType);
    user_service("XUT7ad-BUMc", sceUserServiceGetKeyRepeatSpeed);
    user_service("iWpzXixD0UE", sceUserServiceGetKeyRepeatStartingTime);
    user_service("uAPBw-7641s", sceUserServiceGetKratosPrimaryUser);
    user_service("4nUbGGBcGco", sceUserServiceGetLastLoginOrder);
    user_service("q+7UTGELzj4", sceUserServiceGetLightBarBaseBrightness);
    user_service("QNk7qD4dlD4", sceUserServiceGetLoginFlag);
    // Bound to the real function. It is the export in this list that reports login state from the
    // store; the stubs with similar names, such as sceUserServiceIsLoggedIn, do not look at the
    // slots.
    user_service("fPhymKNvK-A", sceUserServiceGetLoginUserIdList);
    user_service("YfDgKz5SolU", sceUserServiceGetMicLevel);
    user_service("sukPd-xBDjM", sceUserServiceGetMouseHandType);
    user_service("Y5zgw69ndoE", sceUserServiceGetMousePointerSpeed);
    user_service("3oqgIFPVkV8", sceUserServiceGetNotificationBehavior);
    user_service("5iqtUryI-hI", sceUserServiceGetNotificationSettings);
    // The Np getters that begin here are stubs and do not consult the Np handler. An online id
    // held by that handler reaches the game from this library through sceUserServiceGetUserName,
    // when online names are enabled.
    user_service("6dfDreosXGY", sceUserServiceGetNpAccountId);
    user_service("Veo1PbQZzG4", sceUserServiceGetNpAccountUpgradeFlag);
    user_service("OySMIASmH0Y", sceUserServiceGetNpAge);
    user_service("nlOWAiRyxkA", sceUserServiceGetNpAuthErrorFlag);
    user_service("8vhI2SwEfes", sceUserServiceGetNpCountryCode);
    user_service("YyC7QCLoSxY", sceUserServiceGetNpDateOfBirth);
    user_service("-YcNkLzNGmY", sceUserServiceGetNpEnv);
    user_service("J4ten1IOe5w", sceUserServiceGetNpLanguageCode);
    user_service("ruF+U6DexT4", sceUserServiceGetNpLanguageCode2);
    user_service("W5RgPUuv35Y", sceUserServiceGetNpLoginId);
    user_service("j-CnRJn3K+Q", sceUserServiceGetNpMAccountId);
    user_service("5Ds-y6A1nAI", sceUserServiceGetNpNpId);
    user_service("auc64RJAcus", sceUserServiceGetNpOfflineAccountAdult);
    user_service("fEy0EW0AR18", sceUserServiceGetNpOfflineAccountId);
    user_service("if-BeWwY0aU", sceUserServiceGetNpOnlineId);
    user_service("wCGnkXhpRL4", sceUserServiceGetNpSubAccount);
    user_service("zNvCnHpkPmM", sceUserServiceGetPadSpeakerVolume);
    user_service("lXKtAHMrwig", sceUserServiceGetParentalBdAge);
    user_service("t04S4aC0LCM", sceUserServiceGetParentalBrowser);
    user_service("5vtFYXFJ7OU", sceUserServiceGetParentalDvd);
    user_service("d9DOmIk9-y4", sceUserServiceGetParentalDvdRegion);
    user_service("OdiXSuoIK7c", sceUserServiceGetParentalGame);
    user_service("oXARzvLAiyc", sceUserServiceGetParentalGameAgeLevel);
    user_service("yXvfR+AcgaY", sceUserServiceGetParentalMorpheus);
    user_service("UeIv6aNXlOw", sceUserServiceGetPartyMuteList);
    user_service("aq1jwlgyOV4", sceUserServiceGetPartyMuteListA);
    user_service("yARnQeWzhdM", sceUserServiceGetPartySettingFlags);
    user_service("X5rJZNDZ2Ss", sceUserServiceGetPasscode);
    // The Pbtc getters are stubs as well: a caller that reads a duration or an hour keeps its own
    // initial value, because success is returned without anything being written.
    user_service("m1h-E6BU6CA", sceUserServiceGetPbtcAdditionalTime);
    user_service("HsOlaoGngDc", sceUserServiceGetPbtcFlag);
    user_service("3DuTkVXaj9Y", sceUserServiceGetPbtcFridayDuration);
    user_service("5dM-i0Ox2d8", sceUserServiceGetPbtcFridayHoursEnd);
    user_service("vcd5Kfs1QeA", sceUserServiceGetPbtcFridayHoursStart);
    user_service("Q5Um9Yri-VA", sceUserServiceGetPbtcMode);
    user_service("NnvYm9PFJiw", sceUserServiceGetPbtcMondayDuration);
    user_service("42K0F17ml9c", sceUserServiceGetPbtcMondayHoursEnd);
    user_service("WunW7G5bHYo", sceUserServiceGetPbtcMondayHoursStart);
    user_service("JrFGcFUL0lg", sceUserServiceGetPbtcPlayTime);
    user_service("R6ldE-2ON1w", sceUserServiceGetPbtcPlayTimeLastUpdated);
    user_service("DembpCGx9DU", sceUserServiceGetPbtcSaturdayDuration);
    user_service("Cf8NftzheE4", sceUserServiceGetPbtcSaturdayHoursEnd);
    user_service("+1qj-S-k6m0", sceUserServiceGetPbtcSaturdayHoursStart);
    user_service("JVMIyR8vDec", sceUserServiceGetPbtcSundayDuration);
    user_service("J+bKHRzY4nw", sceUserServiceGetPbtcSundayHoursEnd);
    user_service("J+cECJ7CBFM", sceUserServiceGetPbtcSundayHoursStart);
    user_service("z-hJNdfLRN0", sceUserServiceGetPbtcThursdayDuration);
    user_service("BkOBCo0sdLM", sceUserServiceGetPbtcThursdayHoursEnd);
    user_service("T70Qyzo51uw", sceUserServiceGetPbtcThursdayHoursStart);
    user_service("UPDgXiV1Zp0", sceUserServiceGetPbtcTuesdayDuration);
    user_service("Kpds+6CpTus", sceUserServiceGetPbtcTuesdayHoursEnd);
    user_service("azCh0Ibz8ls", sceUserServiceGetPbtcTuesdayHoursStart);
    user_service("NjEMsEjXlTY", sceUserServiceGetPbtcTzOffset);
    user_service("VwF4r--aouQ", sceUserServiceGetPbtcWednesdayDuration);
    user_service("nxGZSi5FEwc", sceUserServiceGetPbtcWednesdayHoursEnd);
    user_service("7Wes8MVwuoM", sceUserServiceGetPbtcWednesdayHoursStart);
    user_service("yAWUqugjPvE", sceUserServiceGetPlayTogetherFlags);
    user_service("VSQR9qYpaCM", sceUserServiceGetPsnPasswordForDebug);
    // This stub and the next one leave the caller's list untouched. That differs from
    // sceUserServiceGetLoginUserIdList, which clears the list to invalid ids before filling it.
    user_service("OVdVBcejvmQ", sceUserServiceGetRegisteredHomeUserIdList);
    user_service("5EiQCnL2G1Y", sceUserServiceGetRegisteredUserIdList);
    user_service("UxrSdH6jA3E", sceUserServiceGetSaveDataAutoUpload);
    user_service("pVsEKLk5bIA", sceUserServiceGetSaveDataSort);
    user_service("88+nqBN-SQM", sceUserServiceGetSaveDataTutorialFlag);
    user_service("xzQVBcKYoI8", sceUserServiceGetSecureHomeDirectory);
    user_service("zsJcWtE81Rk", sceUserServiceGetShareButtonAssign);
    user_service("NjhK36GfEGQ", sceUserServiceGetShareDailymotionAccessToken);
    user_service("t-I2Lbj8a+0", sceUserServiceGetShareDailymotionRefreshToken);
    user_service("lrPF-kNBPro", sceUserServiceGetSharePlayFlags);
    user_service("eC88db1i-f8", sceUserServiceGetSharePlayFramerateHost);
    user_service("ttiSviAPLXI", sceUserServiceGetSharePlayResolutionHost);
    user_service("YnXM2saZkl4", sceUserServiceGetShareStatus);
    user_service("wMtSHLNAVj0", sceUserServiceGetShareStatus2);
    user_service("8no2rlDjl7o", sceUserServiceGetSystemLoggerHashedAccountId);
    user_service("vW2qWKYmlvw", sceUserServiceGetSystemLoggerHashedAccountIdClockType);
    user_service("Zr4h+Bbx0do", sceUserServiceGetSystemLoggerHashedAccountIdParam);
    user_service("cf9BIMy4muY", sceUserServiceGetSystemLoggerHashedAccountIdTtl);
    user_service("AGDKupLjTZM", sceUserServiceGetTeamShowAboutTeam);
    user_service("EZJecX+WvJc", sceUserServiceGetThemeBgImageDimmer);
    user_service("POVfvCDcVUw", sceUserServiceGetThemeBgImageWaveColor);
    user_service("qI2HG1pV+OA", sceUserServiceGetThemeBgImageZoom);
    user_service("x6m8P9DBPSc", sceUserServiceGetThemeEntitlementId);
    user_service("K8Nh6fhmYkc", sceUserServiceGetThemeHomeShareOwner);
    user_service("EgEPXDie5XQ", sceUserServiceGetThemeTextShadow);
    user_service("WaHZGp0Vn2k", sceUserServiceGetThemeWaveColor);
    user_service("IxCpDYsiTX0", sceUserServiceGetTopMenuLimitItem);
    user_service("SykFcJEGvz4", sceUserServiceGetTopMenuNotificationFlag);
    user_service("MG+ObGDYePw", sceUserServiceGetTopMenuTutorialFlag);
    user_service("oXVAQutr3Ns", sceUserServiceGetTraditionalChineseInputType);
    // Bound to the real function, in contrast to the neighbouring group-name and status getters,
    // which are stubs.
    user_service("lUoqwTQu4Go", sceUserServiceGetUserColor);
    user_service("1+nxJ4awLH8", sceUserServiceGetUserGroupName);
    user_service("ga2z3AAn8XI", sceUserServiceGetUserGroupNameList);
    user_service("xzdhJrL3Hns", sceUserServiceGetUserGroupNum);
    // Bound to the real function, so the result depends on the flag computed at the top of this
    // function as well as on the user store.
    user_service("1xxcMiGu2fo", sceUserServiceGetUserName);
    user_service("RJX7T4sjNgI", sceUserServiceGetUserStatus);
    user_service("O0mtfoE5Cek", sceUserServiceGetVibrationEnabled);
    user_service("T4L2vVa0zuA", sceUserServiceGetVoiceRecognitionLastUsedOsk);
    user_service("-jRGLt2Dbe4", sceUserServiceGetVoiceRecognitionTutorialState);
    user_service("ld396XJQPgM", sceUserServiceGetVolumeForController);
    user_service("TEsQ0HWJ8R4", sceUserServiceGetVolumeForGenericUSB);
    user_service("r2QuHIT8u9I", sceUserServiceGetVolumeForMorpheusSidetone);
    user_service("3UZADLBXpiA", sceUserServiceGetVolumeForSidetone);
    // The real function and the stub on the next line behave alike for the game: both log and
    // return success. They differ in the log, where this one appears as a warning marked as a
    // dummy.
    user_service("j3YMu1MVNNo", sceUserServiceInitialize);
    user_service("az-0R6eviZ0", sceUserServiceInitialize2);
    user_service("FnWkLNOmJXw", sceUserServiceIsGuestUser);
    user_service("mNnB2PWMSgw", sceUserServiceIsKratosPrimaryUser);
    user_service("pZL154KvMjU", sceUserServiceIsKratosUser);
    // The stub's return value of 0 is the success code and not an answer about the user. It is the
    // same for a user who is logged in, one who is not, and an id that does not exist.
    user_service("MZxH8029+Wg", sceUserServiceIsLoggedIn);
    user_service("hTdcWcUUcrk", sceUserServiceIsLoggedInWithoutLock);
    user_service("-7XgCmEwKrs", sceUserServiceIsSharePlayClientUser);
    user_service("TLrDgrPYTDo", sceUserServiceIsUserStorageAccountBound);
    // Neither this stub nor the logout below it touches the login slots or queues an event. The
    // list from sceUserServiceGetLoginUserIdList is therefore the same before and after such a
    // call.
    user_service("uvVR70ZxFrQ", sceUserServiceLogin);
    user_service("3T9y5xDcfOk", sceUserServiceLogout);
    // The callback passed by the game is not kept, so it is not called on a login or logout.
    // Events reach the game through polling with sceUserServiceGetEvent.
    user_service("wuI7c7UNk0A", sceUserServiceRegisterEventCallback);
    // The Set exports start here and are stubs throughout. They report success but keep no value,
    // so a Set followed by the matching Get does not give back what was stored. Making one of
    // these settings work takes changes to both functions, with shared storage between them.
    user_service("SfGVfyEN8iw", sceUserServiceSetAccessibilityKeyremapData);
    user_service("ZP0ti1CRxNA", sceUserServiceSetAccessibilityKeyremapEnable);
    user_service("HKu68cVzctg", sceUserServiceSetAccessibilityZoom);
    user_service("vC-uSETCFUY", sceUserServiceSetAccountRemarks);
    user_service("gBLMGhB6B9E", sceUserServiceSetAgeVerified);
    user_service("7IiUdURpH0k", sceUserServiceSetAppearOfflineSetting);
    user_service("b5-tnLcyUQE", sceUserServiceSetAppSortOrder);
    user_service("u-E+6d9PiP8", sceUserServiceSetAutoLoginEnabled);
    user_service("feqktbQD1eo", sceUserServiceSetCreatedVersion);
    user_service("m8VtSd5I5og", sceUserServiceSetDiscPlayerFlag);
    user_service("wV3jlvsT5jA", sceUserServiceSetEventCalendarType);
    user_service("rez819wV7AU", sceUserServiceSetEventFilterTeamEvent);
    user_service("uhwssTtt3yo", sceUserServiceSetEventSortEvent);
    user_service("XEgdhGfqRpI", sceUserServiceSetEventSortTitle);
    user_service("Ty9wanVDC9k", sceUserServiceSetEventUiFlag);
    user_service("snOzH0NQyO0", sceUserServiceSetFaceRecognitionDeleteCount);
    user_service("jiMNYgxzT-4", sceUserServiceSetFaceRecognitionRegisterCount);
    user_service("M9noOXMhlGo", sceUserServiceSetFileBrowserFilter);
    user_service("Xy4rq8gpYHU", sceUserServiceSetFileBrowserSortContent);
    user_service("wN5zRLw4J6A", sceUserServiceSetFileBrowserSortTitle);
    user_service("hP2q9Eb5hf0", sceUserServiceSetFileSelectorFilter);
    user_service("Fl52JeSLPyw", sceUserServiceSetFileSelectorSortContent);
    user_service("Llv693Nx+nU", sceUserServiceSetFileSelectorSortTitle);
    // Reports success without changing who counts as the initial user, which
    // sceUserServiceGetInitialUser takes from the store.
    user_service("MgBIXUkGtpE", sceUserServiceSetForegroundUser);
    user_service("fK4AIM0knFQ", sceUserServiceSetFriendCustomListLastFocus);
    user_service("5cK+UC54Oz4", sceUserServiceSetFriendFlag);
    user_service("VEUKQumI5B8", sceUserServiceSetGlsAccessTokenNiconicoLive);
    user_service("0D2xtHQYxII", sceUserServiceSetGlsAccessTokenTwitch);
    user_service("vdBd3PMBFp4", sceUserServiceSetGlsAccessTokenUstream);
    user_service("TerdSx+FXrc", sceUserServiceSetGlsAnonymousUserId);
    user_service("UdZhN1nVYfw", sceUserServiceSetGlsBcTags);
    user_service("hJ5gj+Pv3-M", sceUserServiceSetGlsBcTitle);
    user_service("OALd6SmF220", sceUserServiceSetGlsBroadcastChannel);
    user_service("ZopdvNlYFHc", sceUserServiceSetGlsBroadcastersComment);
    user_service("f5DDIXCTxww", sceUserServiceSetGlsBroadcastersCommentColor);
    user_service("LIBEeNNfeQo", sceUserServiceSetGlsBroadcastService);
    user_service("RdAvEmks-ZE", sceUserServiceSetGlsBroadcastUiLayout);
    user_service("HYMgE5B62QY", sceUserServiceSetGlsCamCrop);
    user_service("N-xzO5-livc", sceUserServiceSetGlsCameraBgFilter);
    user_service("GxqMYA60BII", sceUserServiceSetGlsCameraBrightness);
    user_service("Di05lHWmCLU", sceUserServiceSetGlsCameraChromaKeyLevel);
    user_service("gGbu3TZiXeU", sceUserServiceSetGlsCameraContrast);
    user_service("8PXQIdRsZIE", sceUserServiceSetGlsCameraDepthLevel);
    user_service("56bliV+tc0Y", sceUserServiceSetGlsCameraEdgeLevel);
    user_service("ghjrbwjC0VE", sceUserServiceSetGlsCameraEffect);
    user_service("YnBnZpr3UJg", sceUserServiceSetGlsCameraEliminationLevel);
    user_service("wWZzH-BwWuA", sceUserServiceSetGlsCameraPosition);
    user_service("pnHR-aj9edo", sceUserServiceSetGlsCameraReflection);
    user_service("rriXMS0a7BM", sceUserServiceSetGlsCameraSize);
    user_service("0e0wzFADy0I", sceUserServiceSetGlsCameraTransparency);
    user_service("wQDizdO49CA", sceUserServiceSetGlsCommunityId);
    user_service("t1oU0+93b+s", sceUserServiceSetGlsFloatingMessage);
    user_service("bdJdX2bKo2E", sceUserServiceSetGlsHintFlag);
    user_service("vRgpAhKJJ+M", sceUserServiceSetGlsInitSpectating);
    user_service("EjxE+-VvuJ4", sceUserServiceSetGlsIsCameraHidden);
    user_service("HfQTiMSCHJk", sceUserServiceSetGlsIsFacebookEnabled);
    user_service("63t6w0MgG8I", sceUserServiceSetGlsIsMuteEnabled);
    user_service("6oZ3DZGzjIE", sceUserServiceSetGlsIsRecDisabled);
    user_service("AmJ3FJxT7r8", sceUserServiceSetGlsIsRecievedMessageHidden);
    user_service("lsdxBeRnEes", sceUserServiceSetGlsIsTwitterEnabled);
    user_service("wgVAwa31l0E", sceUserServiceSetGlsLanguageFilter);
    user_service("rDkflpHzrRE", sceUserServiceSetGlsLfpsSortOrder);
    user_service("qT8-eJKe+rI", sceUserServiceSetGlsLiveQuality);
    user_service("hQ72M-YRb8g", sceUserServiceSetGlsLiveQuality2);
    user_service("ZWAUCzgSQ2Q", sceUserServiceSetGlsLiveQuality3);
    user_service("HwFpasG4+kM", sceUserServiceSetGlsLiveQuality4);
    user_service("Ov8hs+c1GNY", sceUserServiceSetGlsLiveQuality5);
    user_service("fm7XpsO++lk", sceUserServiceSetGlsMessageFilterLevel);
    user_service("Lge4s3h8BFA", sceUserServiceSetGlsTtsFlags);
    user_service("NB9-D-o3hN0", sceUserServiceSetGlsTtsPitch);
    user_service("2EWfAroUQE4", sceUserServiceSetGlsTtsSpeed);
    user_service("QzeIQXyavtU", sceUserServiceSetGlsTtsVolume);
    user_service("WU5s+cPzO8Y", sceUserServiceSetHmuBrightness);
    user_service("gQh8NaCbRqo", sceUserServiceSetHmuZoom);
    user_service("7pif5RySi+s", sceUserServiceSetHoldAudioOutDevice);
    user_service("8TGeI5PAabg", sceUserServiceSetImeAutoCapitalEnabled);
    user_service("3fcBoTACkWY", sceUserServiceSetImeInitFlag);
    user_service("Ghu0khDguq8", sceUserServiceSetImeInputType);
    user_service("hjlUn9UCgXg", sceUserServiceSetImeLastUnit);
    user_service("19uCF96mfos", sceUserServiceSetImePointerMode);
    user_service("NiwMhCbg764", sceUserServiceSetImePredictiveTextEnabled);
    user_service("AZFXXpZJEPI", sceUserServiceSetImeRunCount);
    user_service("Izy+4XmTBB8", sceUserServiceSetIPDLeft);
    user_service("z-lbCrpteB4", sceUserServiceSetIPDRight);
    user_service("7SE4sjhlOCI", sceUserServiceSetIsFakePlus);
    user_service("nNn8Gnn+E6Y", sceUserServiceSetIsQuickSignup);
    user_service("AQ680L4Sr74", sceUserServiceSetIsRemotePlayAllowed);
    user_service("lAR1nkEoMBo", sceUserServiceSetJapaneseInputType);
    user_service("dCdhOJIOtR4", sceUserServiceSetKeyboardType);
    user_service("zs4i9SEHy0g", sceUserServiceSetKeyRepeatSpeed);
    user_service("FfXgMSmZLfk", sceUserServiceSetKeyRepeatStartingTime);
    user_service("dlBQfiDOklQ", sceUserServiceSetLightBarBaseBrightness);
    user_service("Zdd5gybtsi0", sceUserServiceSetLoginFlag);
    user_service("c9U2pk4Ao9w", sceUserServiceSetMicLevel);
    user_service("lg2I8bETiZo", sceUserServiceSetMouseHandType);
    user_service("omf6BE2-FPo", sceUserServiceSetMousePointerSpeed);
    user_service("uisYUWMn-+U", sceUserServiceSetNotificationBehavior);
    user_service("X9Jgur0QtLE", sceUserServiceSetNotificationSettings);
    // The Np setters have no influence on the names given to the game: the online id used by
    // sceUserServiceGetUserName comes from the Np handler, and these stubs do not pass anything on
    // to it.
    user_service("SkE5SnCFjQk", sceUserServiceSetNpAccountUpgradeFlag);
    user_service("nGacpiUONQ0", sceUserServiceSetNpAge);
    user_service("om4jx+pJlQo", sceUserServiceSetNpAuthErrorFlag);
    user_service("Z5t2LiajkAQ", sceUserServiceSetNpCountryCode);
    user_service("cGvpAO63abg", sceUserServiceSetNpDateOfBirth);
    user_service("JifncjTlXV8", sceUserServiceSetNpEnv);
    user_service("D7lbcn6Uxho", sceUserServiceSetNpLanguageCode);
    user_service("oHRrt1cfbBI", sceUserServiceSetNpLanguageCode2);
    user_service("Zgq19lM+u2U", sceUserServiceSetNpLoginId);
    user_service("8W+8vFlIPuA", sceUserServiceSetNpMAccountId);
    user_service("0Xsfib8bq3M", sceUserServiceSetNpNpId);
    user_service("j6FgkXhxp1Y", sceUserServiceSetNpOfflineAccountAdult);
    user_service("pubVXAG+Juc", sceUserServiceSetNpOnlineId);
    user_service("ng4XlNFMiCo", sceUserServiceSetNpSubAccount);
    user_service("41kc2YhzZoU", sceUserServiceSetPadSpeakerVolume);
    user_service("KJw6rahYNdQ", sceUserServiceSetParentalBdAge);
    user_service("6jPYBCGQgiQ", sceUserServiceSetParentalBrowser);
    user_service("UT8+lb5fypc", sceUserServiceSetParentalDvd);
    user_service("NJpUvo+rezg", sceUserServiceSetParentalDvdRegion);
    user_service("gRI+BnPA6UI", sceUserServiceSetParentalGame);
    user_service("BPFs-TiU+8Q", sceUserServiceSetParentalGameAgeLevel);
    user_service("mmFgyjXMQBs", sceUserServiceSetParentalMorpheus);
    user_service("ZsyQjvVFHnk", sceUserServiceSetPartyMuteList);
    user_service("97ZkWubtMk0", sceUserServiceSetPartyMuteListA);
    user_service("IiwhRynrDnQ", sceUserServiceSetPartySettingFlags);
    user_service("7LCq4lSlmw4", sceUserServiceSetPasscode);
    user_service("dukLb11bY9c", sceUserServiceSetPbtcAdditionalTime);
    user_service("JK0fCuBEWJM", sceUserServiceSetPbtcFlag);
    user_service("RUrfnne6Dds", sceUserServiceSetPbtcFridayDuration);
    user_service("YWmKJ8pWEkw", sceUserServiceSetPbtcFridayHoursEnd);
    user_service("GMLAWOO7I2Y", sceUserServiceSetPbtcFridayHoursStart);
    user_service("94ZcZmcnXK4", sceUserServiceSetPbtcMode);
    user_service("SoxZWGb3l0U", sceUserServiceSetPbtcMondayDuration);
    user_service("uBDKFasVr2c", sceUserServiceSetPbtcMondayHoursEnd);
    user_service("7XIlJQQZ2fg", sceUserServiceSetPbtcMondayHoursStart);
    user_service("ABoN0o46u8E", sceUserServiceSetPbtcPlayTime);
    user_service("VXdkxm-AaIg", sceUserServiceSetPbtcPlayTimeLastUpdated);
    user_service("RTrsbjUnFNo", sceUserServiceSetPbtcSaturdayDuration);
    user_service("8wVUn7AO8mA", sceUserServiceSetPbtcSaturdayHoursEnd);
    user_service("p2NKAA3BS6k", sceUserServiceSetPbtcSaturdayHoursStart);
    user_service("hGnwgvLREHM", sceUserServiceSetPbtcSundayDuration);
    user_service("rp4DB+ICfcg", sceUserServiceSetPbtcSundayHoursEnd);
    user_service("cTpHiHGMWpk", sceUserServiceSetPbtcSundayHoursStart);
    user_service("R9vnyf-B1pU", sceUserServiceSetPbtcThursdayDuration);
    user_service("W3oNrewI7bc", sceUserServiceSetPbtcThursdayHoursEnd);
    user_service("JO5QXiyBcjQ", sceUserServiceSetPbtcThursdayHoursStart);
    user_service("YX-64Vjk5oM", sceUserServiceSetPbtcTuesdayDuration);
    user_service("MtE3Me0UJKc", sceUserServiceSetPbtcTuesdayHoursEnd);
    user_service("bLfjqFmN4s4", sceUserServiceSetPbtcTuesdayHoursStart);
    user_service("HsjvaxD7veE", sceUserServiceSetPbtcTzOffset);
    user_service("EqfGtRCryNg", sceUserServiceSetPbtcWednesdayDuration);
    user_service("uZG5rmROeg4", sceUserServiceSetPbtcWednesdayHoursEnd);
    user_service("dDaO7svUM8w", sceUserServiceSetPbtcWednesdayHoursStart);
    user_service("pmW5v9hORos", sceUserServiceSetPlayTogetherFlags);
    user_service("nCfhbtuZbk8", sceUserServiceSetPsnPasswordForDebug);
    user_service("ksUJCL0Hq20", sceUserServiceSetSaveDataAutoUpload);
    user_service("pfz4rzKJc6g", sceUserServiceSetSaveDataSort);
    user_service("zq45SROKj9Q", sceUserServiceSetSaveDataTutorialFlag);
    user_service("bFzA3t6muvU", sceUserServiceSetShareButtonAssign);
    user_service("B-WW6mNtp2s", sceUserServiceSetShareDailymotionAccessToken);
    user_service("OANH5P9lV4I", sceUserServiceSetShareDailymotionRefreshToken);
    user_service("CMl8mUJvSf8", sceUserServiceSetSharePlayFlags);
    user_service("rB70KuquYxs", sceUserServiceSetSharePlayFramerateHost);
    user_service("BhRxR+R0NFA", sceUserServiceSetSharePlayResolutionHost);
    user_service("EYvRF1VUpUU", sceUserServiceSetShareStatus);
    user_service("II+V6wXKS-E", sceUserServiceSetShareStatus2);
    user_service("5jL7UM+AdbQ", sceUserServiceSetSystemLoggerHashedAccountId);
    user_service("tNZY3tIIo0M", sceUserServiceSetSystemLoggerHashedAccountIdClockType);
    user_service("U07X36vgbA0", sceUserServiceSetSystemLoggerHashedAccountIdParam);
    user_service("qSgs-wwrlLU", sceUserServiceSetSystemLoggerHashedAccountIdTtl);
    user_service("b6+TytWccPE", sceUserServiceSetTeamShowAboutTeam);
    user_service("JZ5NzN-TGIQ", sceUserServiceSetThemeBgImageDimmer);
    user_service("N4qrFLcXLpY", sceUserServiceSetThemeBgImageWaveColor);
    user_service("a41mGTpWvY4", sceUserServiceSetThemeBgImageZoom);
    user_service("ALyjUuyowuI", sceUserServiceSetThemeEntitlementId);
    user_service("jhy6fa5a4k4", sceUserServiceSetThemeHomeShareOwner);
    user_service("HkuBuYhYaPg", sceUserServiceSetThemeTextShadow);
    user_service("PKHZK960qZE", sceUserServiceSetThemeWaveColor);
    user_service("f7VSHQHB6Ys", sceUserServiceSetTopMenuLimitItem);
    user_service("Tib8zgDd+V0", sceUserServiceSetTopMenuNotificationFlag);
    user_service("8Q71i3u9lN0", sceUserServiceSetTopMenuTutorialFlag);
    user_service("ZfUouUx2h8w", sceUserServiceSetTraditionalChineseInputType);
    user_service("IcM2f5EoRRA", sceUserServiceSetUserGroupIndex);
    user_service("QfYasZZPvoQ", sceUserServiceSetUserGroupName);
    // Does not rename the user. sceUserServiceGetUserName goes on returning the name found in the
    // store, or the online id, after this call has reported success.
    user_service("Jqu2XFr5UvA", sceUserServiceSetUserName);
    user_service("cBgv9pnmunI", sceUserServiceSetUserStatus);
    user_service("CokWh8qGANk", sceUserServiceSetVibrationEnabled);
    user_service("z1Uh28yzDzI", sceUserServiceSetVoiceRecognitionLastUsedOsk);
    user_service("1JNYgwRcANI", sceUserServiceSetVoiceRecognitionTutorialState);
    user_service("4nEjiZH1LKM", sceUserServiceSetVolumeForController);
    user_service("bkQ7aNx62Qg", sceUserServiceSetVolumeForGenericUSB);
    user_service("7EnjUtnAN+o", sceUserServiceSetVolumeForMorpheusSidetone);
    user_service("WQ-l-i2gJko", sceUserServiceSetVolumeForSidetone);
    // Matches the initialise call, which set nothing up: there is nothing to release, and the
    // other exports keep answering after it. Events still waiting in the queue are not discarded
    // by it.
    user_service("bwFjS+bX9mA", sceUserServiceTerminate);
    user_service("spW--yoLQ9o", sceUserServiceUnregisterEventCallback);
    // Four exports whose function names carry a number in place of a readable name. They are bound
    // like the other stubs, and the name is what appears in the log when one of them is called.
    user_service("isbcQWjV-qU", Func_8AC6DC4168D5FEA5);
    user_service("pr3J39r9ArQ", Func_A6BDC9DFDAFD02B4);
    user_service("u5SR3+a0lTw", Func_BB9491DFE6B4953C);
    user_service("0rgUYD57RHc", Func_D2B814603E7B4477);
    // The same two identifiers and functions as in the main library, bound a second time because a
    // game may import them from the toolkit library instead. A change to either function's binding
    // in the main list has to be repeated here, or the two libraries would answer differently.
    np_toolkit("wuI7c7UNk0A", sceUserServiceRegisterEventCallback);
    np_toolkit("spW--yoLQ9o", sceUserServiceUnregisterEventCallback);
    // Also a second binding of an export in the main library, under the library made for this one
    // function. Both routes lead to the same stub.
    registered_ids("5EiQCnL2G1Y", sceUserServiceGetRegisteredUserIdList);
}

} // namespace Libraries::UserService
