// For the game's releases: the NP manager and toolkit exports whose answers the layer adjusts.
// The player's name fills the NpId and online id when the general call fails, online ids the
// online service does not know become the player's own, the toolkit's state and reachability
// callbacks follow the player's sign-in, and the toolkit's avatar URL points at the community
// server.
#pragma once

#include <cstdint>
#include <string>

#include "core/libraries/error_codes.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/np/np_types.h"

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::QlnOnline::NpManager {

using Libraries::Np::OrbisNpId;
using Libraries::Np::OrbisNpOnlineId;
using ToolkitStateCallback = void (*)(std::int32_t user_id, std::int32_t state, void* userdata);
using ReachabilityCallback = void (*)(std::int32_t user_id, std::int32_t state, void* userdata);

#include "core/libraries/qln_online/online_np_manager_errors.inc"

// Where the game's NP toolkit keeps its allocator, from the module's load base.
inline constexpr std::uint64_t ToolkitAllocatorOffset = 0xB0258;
// The avatar URL's host is never resolved: only its path and query reach the server.
inline constexpr const char* AvatarHost = "avatars.quillon.invalid";

// Listens for the player's sign-in changes, then adds the NP manager and toolkit rows.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

std::int32_t sceNpGetNpId(std::int32_t user_id, OrbisNpId* np_id);
std::int32_t sceNpGetOnlineId(std::int32_t user_id, OrbisNpOnlineId* online_id);
std::int32_t sceNpGetUserIdByOnlineId(const OrbisNpOnlineId* online_id, std::int32_t* user_id);
std::int32_t sceNpGetAccountId(const OrbisNpOnlineId* online_id, std::uint64_t* account_id);
std::int32_t sceNpGetAccountCountry(const OrbisNpOnlineId* online_id,
                                    Libraries::Np::NpManager::OrbisNpCountryCode* country);
std::int32_t sceNpGetAccountLanguage(std::int32_t req_id, const OrbisNpOnlineId* online_id,
                                     Libraries::Np::NpManager::OrbisNpLanguageCode* language);
std::int32_t sceNpCheckCallback();
std::int32_t sceNpCheckCallbackForLib();
std::int32_t sceNpRegisterNpReachabilityStateCallback(ReachabilityCallback callback,
                                                      void* userdata);
std::int32_t sceNpUnregisterNpReachabilityStateCallback();
std::int32_t sceNpRegisterStateCallbackForToolkit(ToolkitStateCallback callback, void* userdata);
std::int32_t sceNpUnregisterStateCallbackForToolkit();
// sce::Toolkit::NP::UserProfile::Interface::getAvatarUrl(Future<string>*, const
// UserProfileRequest*, bool)
std::int32_t GetAvatarUrl(void* future, const void* request, bool flag);

// The avatar URL for a player name: the name goes in as an encoded query value.
std::string AvatarUrl(const std::string& name);
// Marks both callbacks for delivery when the change is the player's.
void OnPlayerSignIn(std::int32_t user_id, bool signed_in);
// Tests without a loaded toolkit module point the layer at a base of their own; 0 forgets it.
void SetToolkitBaseForTest(std::uint64_t base);

} // namespace Libraries::QlnOnline::NpManager
