// The game's own online layer: for the game's releases it serves a few console exports itself
// (ahead of the general libraries) so that the game's community features reach the game's
// community server over plain HTTP. This header holds the entry point, the title gate, the
// server address, the online switch, and the player identity that every community request
// carries.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Core::Loader {
class SymbolsResolver;
}

namespace Libraries::QlnOnline {

// Registers the layer's exports for the game's releases only; nothing for other titles.
// Called by InitHLELibs right after the photo layer and before every row of its table.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

// The layer's pieces, registered by RegisterLib in this order. Each adds its exports with the
// resolver's add-symbol step (library version 1, function symbols).
void RegisterHttp(Core::Loader::SymbolsResolver* sym);      // libSceHttp
void RegisterSecure(Core::Loader::SymbolsResolver* sym);    // libSceSecure
void RegisterNpWebApi(Core::Loader::SymbolsResolver* sym);  // libSceNpWebApi
void RegisterNpManager(Core::Loader::SymbolsResolver* sym); // libSceNpManager, NP toolkit
void RegisterNpAuth(Core::Loader::SymbolsResolver* sym);    // libSceNpAuth
void RegisterStat(Core::Loader::SymbolsResolver* sym);      // libkernel's file-status calls

// The running game's serial is one of the game's release title ids.
bool IsGameTitle();
// Replaces the table of release title ids; an empty list restores the built-in one.
void SetGameTitleIdsForTest(std::vector<std::string> ids);

// The community server. Read once from config.json and fixed for the run.
struct ServerConfig {
    std::string host; // host name or dotted IPv4 address; empty: no server
    std::int32_t port = 8443;
};

// A placeholder from a documentation range (nothing answers there): the real server is set by
// "Tessaly"."httpHostOverride" in config.json until its address is known.
inline constexpr std::string_view DefaultServerHost = "192.0.2.1";
inline constexpr std::int32_t DefaultServerPort = 8443;

// The process-wide address, loaded on first use (concurrent first callers wait for one load).
const ServerConfig& GetServerConfig();
// The address config.json in the user folder gives: "Tessaly"."httpHostOverride" (a host name
// or dotted IPv4 address; an empty text turns the server off) and "httpHostOverridePort" (a
// JSON integer 1..65535). Anything else leaves the defaults.
ServerConfig LoadServerConfig();
// The same rules over a given file, for tests and the loader above.
ServerConfig LoadServerConfig(const std::string& config_json_path);
// Replaces the process-wide address (tests start their own server on a free port).
void SetServerConfigForTest(const ServerConfig& config);

// "connected_to_network" is on (read afresh on every call) and a server host is configured.
bool IsOnlineEnabled();

// The player is the local user at player index 1; -1 when there is none.
std::int32_t CurrentUserId();
bool IsPlayerSignedIn();

// Copies the user's online id and bearer token from the NP handler into the identity cache
// while the user is signed in; a cache of another user is forgotten first. Empty values leave
// the cached ones, so the cache outlives a sign-out of the same user.
void RefreshIdentity(std::int32_t user_id);
// The cached online id of the player, else the player's local name; empty without a player.
std::string PlayerName();
bool HasOnlineId();
// The player's bearer token; the first call after a sign-in waits up to 2.5 s for it to arrive.
// Never log it.
std::string AuthToken();
// Drops every byte below 0x20 and 0x7F.
std::string SanitizeName(std::string_view text);

// Appends `text` to `out` with every byte that `kept` refuses written as %XX (upper-case hex).
void AppendPercentEncoded(std::string& out, std::string_view text, bool (*kept)(unsigned char));
// The bytes that stand on a request line as they are: 0x21 to 0x7E.
bool IsRequestLineByte(unsigned char byte);

using SignInListener = std::function<void(std::int32_t user_id, bool signed_in)>;
// Listeners are kept for the run and called in registration order on the thread that reports
// the change, without any lock of the layer held. The first call hooks the NP handler.
void AddSignInListener(SignInListener listener);
// The NP handler's state callback (state 2: signed in).
void OnStateChange(std::int32_t user_id, std::int32_t state);

using HeaderList = std::vector<std::pair<std::string, std::string>>;
// ("X-QLN-Player", name) when there is a name, ("X-QLN-Auth", token) when there is a token,
// ("X-QLN-Version", "1") always, in that order.
HeaderList ServerHeaders();

// The wait for the token sleeps through this; tests replace it with a clock of their own. An
// empty function restores the real sleep.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void SetTokenWaitSleeperForTest(Sleeper sleeper);
// Forgets the cached identity and the pending-token mark (tests that change the player).
void ResetIdentityForTest();

// Called by the module loader after it maps a module; hands the patched sites of the game's
// executable to the loader's code invalidation.
void FlushPatchSites(std::uint64_t module_base);

} // namespace Libraries::QlnOnline
