// The process-wide bridge from the NP libraries to the vosNet online service: one client per
// signed-in local user, the users' NpIds, the requests in flight per family with the routing of
// their replies, the worker that notices dropped connections and signs users in again, each
// user's friends and pending friend requests, and the accessors through which the libraries
// learn who is signed in.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "core/libraries/np/np_request.h"
#include "core/libraries/np/np_types.h"

namespace VosNet {
class VosNetClient;
struct ClientRejectedInfo;
struct FriendInfo;
struct FriendStatusInfo;
struct LoginResult;
struct ServiceUnavailableInfo;
struct WebApiPushEventInfo;
} // namespace VosNet

namespace Libraries::Np {

// A user's friends with their online flags, and the pending requests and blocks, as the server
// last told them and as local commands changed them. Npids compare as exact byte strings.
struct FriendList {
    struct Friend {
        std::string npid;
        bool online = false;
    };
    std::vector<Friend> friends;
    std::vector<std::string> received;
    std::vector<std::string> sent;
    std::vector<std::string> blocked;
};

// One pending session invitation of a local user, as its push event announced it.
struct SessionInvitation {
    std::string session_id;
    std::string invitation_id;
    std::string from_online_id;
    std::string to_online_id;
    std::int64_t valid_until = 0; // ms since the Unix epoch (UTC); 0: no end
    std::uint64_t from_account_id = 0;
};

// The code a server's error byte means where the score and title-storage families agree;
// ErrorServer for a byte neither names.
std::int32_t MapSharedServerError(std::uint8_t error);

// Whether the online service is used now: the setting is on and nothing turned it off this run.
bool IsOnlineOn();

// The web-API server's address from the settings, without a trailing slash.
std::string WebApiServerAddress();

class NpHandler {
public:
    using PendingKey = std::pair<std::int32_t, std::uint64_t>; // user id, packet id

    // Ends the request a reply answers: its pending record is taken out of its family's table
    // under that table's lock, then, under the context's lock and only while the context holds
    // no result, the context gets the result `settle(record)` gives and its waiter is woken.
    // False, and logged with the reply's command, when no request with that key is pending.
    template <typename Record, typename Settle>
    static bool SettlePending(std::mutex& mutex, std::map<PendingKey, Record>& table,
                              PendingKey key, std::uint16_t command, Settle&& settle) {
        std::optional<Record> record;
        {
            std::lock_guard lock{mutex};
            const auto it = table.find(key);
            if (it == table.end()) {
                LogUnansweredReply(key.second, command);
                return false;
            }
            record.emplace(std::move(it->second));
            table.erase(it);
        }
        auto& ctx = *record->ctx;
        {
            std::lock_guard lock{ctx.mutex};
            if (ctx.result) {
                return true; // aborted or failed meanwhile: the game's buffers are no longer ours
            }
            ctx.result = settle(*record);
        }
        ctx.cv.notify_all();
        return true;
    }
    static void LogUnansweredReply(std::uint64_t packet_id, std::uint16_t command);
    // A family's pending record for a command of the user's; the sender fills in the rest.
    template <typename Record>
    static Record PendingFor(std::uint16_t command, std::int32_t user_id) {
        Record record{};
        record.command = command;
        record.user_id = user_id;
        return record;
    }
    // A record put in a family's table under that table's lock; false when the key is taken.
    template <typename Record>
    static bool AddPending(std::mutex& mutex, std::map<PendingKey, Record>& table, PendingKey key,
                           Record&& record) {
        std::lock_guard lock{mutex};
        return table.try_emplace(key, std::move(record)).second;
    }
    using LookupCallback = std::function<void(std::int32_t, std::uint64_t, const std::string&)>;
    struct TrophyRecord {
        std::int32_t trophy_id = 0;
        std::uint64_t timestamp = 0; // seconds since the Unix epoch
    };
    using TrophySyncCallback = std::function<void(const std::vector<TrophyRecord>&)>;

    struct StateListener {
        std::uint32_t id = 0;
        std::function<void(std::int32_t, std::int32_t)> callback;
        void* userdata = nullptr;
    };
    struct ReconnectEntry {
        std::int64_t deadline = 0; // steady clock, ns
        std::int64_t delay = 0;    // ms
    };
    // A score request waiting for its reply; the pointers are the game's buffers.
    struct PendingScore {
        std::shared_ptr<NpScore::ScoreRequestCtx> ctx;
        std::uint16_t command = 0;
        std::int32_t user_id = 0;
        std::vector<std::string> np_ids;
        void* player_rank_array = nullptr;
        void* rank_array = nullptr;
        void* rank_array_a = nullptr;
        void* player_rank_array_a = nullptr;
        void* comment_array = nullptr;
        void* info_array = nullptr;
        void* board_info = nullptr;
        void* data_buffer = nullptr;
        std::uint64_t recv_size = 0;
        std::uint64_t* total_size = nullptr;
        std::uint64_t* last_sort_date = nullptr;
        std::uint32_t* total_record = nullptr;
        std::uint64_t array_num = 0;
    };
    using ScoreCtxPtr = std::shared_ptr<NpScore::ScoreRequestCtx>;
    // The outputs of a ranking request: the game's rank, comment and info arrays and totals.
    struct RankingOut {
        void* rank_array = nullptr;
        void* comment_array = nullptr;
        void* info_array = nullptr;
        std::uint64_t* last_sort_date = nullptr;
        std::uint32_t* total_record = nullptr;
    };
    // A title-storage request waiting for its reply; the pointers are the game's buffers, and
    // which record array is set names the layout the reply writes.
    struct PendingTus {
        std::shared_ptr<NpTus::TusRequestCtx> ctx;
        std::uint16_t command = 0;
        std::int32_t user_id = 0;
        void* variable_array = nullptr;
        void* variable_array_a = nullptr;
        void* variable_array_cross_save = nullptr;
        void* status_array = nullptr;
        void* status_array_a = nullptr;
        void* status_array_cross_save = nullptr;
        void* data = nullptr;
        std::uint64_t recv_size = 0;
        std::uint64_t data_offset = 0;
        std::uint64_t data_status_size = 0;
        void* tss_data_status = nullptr;
        std::uint64_t* content_length = nullptr;
        std::uint32_t* total_count = nullptr;
        std::uint64_t array_len = 0;
    };
    using TusCtxPtr = std::shared_ptr<NpTus::TusRequestCtx>;
    struct PendingAuth {
        std::shared_ptr<NpAuth::AuthRequestCtx> ctx;
        std::int32_t user_id = 0;
    };
    struct PendingLookup {
        std::int32_t user_id = 0;
        LookupCallback callback;
    };
    struct PendingTrophy {
        TrophySyncCallback callback;
    };
    struct ServerAddress {
        std::string host;
        std::uint16_t port = 0;
    };

    static constexpr std::uint16_t DefaultPort = 31313;
    static constexpr std::uint32_t ProbeTimeoutMs = 3000;
    static constexpr std::int64_t WorkerPeriodMs = 500;
    static constexpr std::int64_t FirstReconnectDelayMs = 2000;
    static constexpr std::int64_t MaxReconnectDelayMs = 30000;

    // Created on first use; callers never free it.
    static NpHandler& Instance();
    NpHandler(const NpHandler&) = delete;
    NpHandler& operator=(const NpHandler&) = delete;

    void Initialize();
    void Shutdown();
    bool SignInUser(std::int32_t user_id);
    void SignOutUser(std::int32_t user_id);
    bool ConnectUserById(std::int32_t user_id);
    bool ConnectUser(std::int32_t user_id, const std::string& host, std::uint16_t port,
                     const std::string& npid, const std::string& password,
                     const std::string& token);
    void DisconnectUser(std::int32_t user_id);
    static ServerAddress ParseServerAddress();
    // The same rules over a given text, for the setting's reader.
    static ServerAddress ParseServerAddress(const std::string& text);

    bool IsSignedIn(std::int32_t user_id) const;
    bool IsAnyUserSignedIn() const;
    OrbisNpId GetNpId(std::int32_t user_id) const;
    OrbisNpOnlineId GetOnlineId(std::int32_t user_id) const;
    std::uint64_t GetAccountId(std::int32_t user_id) const;
    std::string GetBearerToken(std::int32_t user_id) const;
    std::string GetAvatarUrl(std::int32_t user_id) const;
    std::uint32_t GetLocalAddress(std::int32_t user_id) const;
    std::uint32_t GetFriendCount(std::int32_t user_id) const;
    std::optional<std::string> GetFriend(std::int32_t user_id, std::uint32_t index) const;
    std::int32_t GetUserIdByAccountId(std::uint64_t account_id) const;
    // Compares at most 16 characters; the record need not be terminated within them.
    std::int32_t GetUserIdByOnlineId(const char* online_id) const;
    std::vector<std::int32_t> GetSignedInUserIds() const;
    void SetAppearOffline(bool appear);

    std::uint32_t AddStateListener(std::function<void(std::int32_t, std::int32_t)> callback,
                                   void* userdata);
    void RemoveStateListener(std::uint32_t id);
    void NotifyStateListeners(std::int32_t user_id, std::int32_t state);

    // Replies of a user's client, routed by command to their family. Matching replies complete
    // only requests sent on `client` (the user's session client when null).
    void DispatchReply(std::int32_t user_id, std::uint16_t command, std::uint64_t packet_id,
                       std::uint8_t error, std::span<const std::uint8_t> body,
                       const VosNet::VosNetClient* client = nullptr);
    void FailPendingRequests(std::int32_t user_id, std::uint32_t code);

    // Online-id lookup (command 41) and the title's NP communication ids. Gives the client
    // whose connection the reply comes over; null when the callback already ran.
    std::shared_ptr<VosNet::VosNetClient>
    ResolveOnlineId(std::int32_t user_id, const std::string& online_id, LookupCallback callback);
    void OnLookupReply(std::int32_t user_id, std::uint16_t command, std::uint64_t packet_id,
                       std::uint8_t error, std::span<const std::uint8_t> body);
    static std::string GetNpCommId(std::uint32_t service_label);
    static bool IsCommIdValid(const std::string& comm_id);

    // Trophy mirroring (commands 301 and 302); skipped, with a line, when it cannot be done.
    void ReportTrophyUnlock(std::int32_t user_id, std::uint32_t service_label,
                            std::int32_t trophy_id, std::uint64_t timestamp);
    void SyncTrophies(std::int32_t user_id, std::uint32_t service_label,
                      const std::vector<TrophyRecord>& trophies, TrophySyncCallback completion);

    // Authorization codes (command 42). 0 when sent; 0x80550006 without a logged-in session.
    std::int32_t RequestAuthorizationCode(std::int32_t user_id, const std::string& client_id,
                                          const std::string& scope,
                                          std::shared_ptr<NpAuth::AuthRequestCtx> ctx);

    // Friends and presence: seeded by each successful login, kept by the server's friend
    // notifications and by the four commands (0, or 0x80550006 without a logged-in session).
    // Each list holds at most MaxFriendListEntries; more from the server are dropped.
    static constexpr std::size_t MaxFriendListEntries = 2000;
    void OnLoginResult(std::int32_t user_id, const VosNet::LoginResult& result);
    void OnFriendQuery(std::int32_t user_id, const std::string& from_npid);
    void OnFriendNew(std::int32_t user_id, const VosNet::FriendInfo& info);
    void OnFriendLost(std::int32_t user_id, const std::string& npid);
    void OnFriendStatus(std::int32_t user_id, const VosNet::FriendStatusInfo& info);
    FriendList GetFriendList(std::int32_t user_id) const;
    std::int32_t SendFriendRequest(std::int32_t user_id, const std::string& npid);
    std::int32_t RemoveFriend(std::int32_t user_id, const std::string& npid);
    std::int32_t BlockUser(std::int32_t user_id, const std::string& npid);
    std::int32_t UnblockUser(std::int32_t user_id, const std::string& npid);

    // What a reply body says, apart from any pending record; the handlers above use them.
    struct LookupReply {
        std::int32_t result = 0;
        std::uint64_t account_id = 0;
        std::string npid;
    };
    struct AuthReply {
        std::int32_t result = 0; // 0: `code` is a code of valid length
        std::string code;
    };
    static constexpr auto AuthBadReply = static_cast<std::int32_t>(0x80550308);
    static LookupReply DecodeLookupReply(std::int32_t user_id, std::uint64_t packet_id,
                                         std::uint8_t error, std::span<const std::uint8_t> body);
    static AuthReply DecodeAuthReply(std::int32_t user_id, std::uint8_t error,
                                     std::span<const std::uint8_t> body);
    // The server's set of a sync reply; none when the reply is an error or unreadable.
    static std::optional<std::vector<TrophyRecord>>
    DecodeTrophySyncReply(std::uint8_t error, std::span<const std::uint8_t> body);

    // Notifications outside any request.
    void OnClientRejected(std::int32_t user_id, const VosNet::ClientRejectedInfo& info);
    void OnServiceUnavailable(std::int32_t user_id, const VosNet::ServiceUnavailableInfo& info);
    // Queues every push event for the web API library and records session invitations.
    void OnWebApiPushEvent(std::int32_t user_id, const VosNet::WebApiPushEventInfo& info);

    // Session invitations. Each user keeps at most MaxPendingInvitations; a newer arrival
    // pushes out the oldest, with one warning until the list has room again.
    static constexpr std::size_t MaxPendingInvitations = 128;
    // One POST to the web-API server; true when it answered 200 or 204.
    bool SendSessionInvitation(std::int32_t user_id, const std::string& session_id,
                               const std::vector<std::string>& recipients,
                               const std::string& message);
    // The user's pending invitations that have not expired, in arrival order.
    std::vector<SessionInvitation> GetSessionInvitations(std::int32_t user_id) const;
    // Takes the invitation out and posts the SESSION_INVITATION event; false when none.
    bool AcceptSessionInvitation(std::int32_t user_id, const std::string& invitation_id);
    void DeclineSessionInvitation(std::int32_t user_id, const std::string& invitation_id);
    static void PostSessionInvitationEvent(std::int32_t user_id, const std::string& session_id,
                                           const std::string& invitation_id,
                                           const std::string& online_id,
                                           const std::string& referral_online_id,
                                           std::uint64_t referral_account_id);
    // The inside of a JSON string literal holding `text`.
    static std::string JsonEscape(const std::string& text);
    // `text` as one URL path segment: every byte but letters, digits and "-._~" as %XX.
    static std::string EncodePathSegment(const std::string& text);

    // Score requests (commands 30 to 38): 0 when sent and registered, else the code the caller
    // completes `ctx` with; `ctx` is moved only on success.
    std::int32_t RecordScore(std::int32_t user_id, std::uint32_t service_label,
                             std::uint32_t board_id, std::int32_t pc_id, std::int64_t score,
                             const char* comment, std::size_t comment_length,
                             const std::uint8_t* game_info, std::size_t game_info_size,
                             std::uint64_t compare_date, ScoreCtxPtr&& ctx);
    std::int32_t RecordGameData(std::int32_t user_id, std::uint32_t service_label,
                                std::uint32_t board_id, std::int32_t pc_id, std::int64_t score,
                                const std::uint8_t* data, std::size_t size, ScoreCtxPtr&& ctx);
    std::int32_t GetGameData(std::int32_t user_id, std::uint32_t service_label,
                             std::uint32_t board_id, const std::string& np_id, std::int32_t pc_id,
                             void* data_buffer, std::uint64_t recv_size, std::uint64_t* total_size,
                             ScoreCtxPtr&& ctx);
    std::int32_t GetGameDataByAccountId(std::int32_t user_id, std::uint32_t service_label,
                                        std::uint32_t board_id, std::int64_t account_id,
                                        std::int32_t pc_id, void* data_buffer,
                                        std::uint64_t recv_size, std::uint64_t* total_size,
                                        ScoreCtxPtr&& ctx);
    std::int32_t GetBoardInfo(std::int32_t user_id, std::uint32_t service_label,
                              std::uint32_t board_id, void* board_info, ScoreCtxPtr&& ctx);
    std::int32_t GetRankingByNpId(std::int32_t user_id, std::uint32_t service_label,
                                  std::uint32_t board_id, const std::vector<std::string>& np_ids,
                                  const std::vector<std::int32_t>& pc_ids, const RankingOut& out,
                                  ScoreCtxPtr&& ctx);
    // `a_form`: the ranks go into the A form's rank array, else the plain one.
    std::int32_t GetRankingByRange(std::int32_t user_id, std::uint32_t service_label,
                                   std::uint32_t board_id, std::uint32_t start_rank,
                                   std::uint32_t array_num, const RankingOut& out,
                                   ScoreCtxPtr&& ctx, bool a_form = false);
    std::int32_t GetRankingByRangeA(std::int32_t user_id, std::uint32_t service_label,
                                    std::uint32_t board_id, std::uint32_t start_rank,
                                    std::uint32_t array_num, const RankingOut& out,
                                    ScoreCtxPtr&& ctx);
    std::int32_t GetRankingByAccountId(std::int32_t user_id, std::uint32_t service_label,
                                       std::uint32_t board_id,
                                       const std::vector<std::int64_t>& account_ids,
                                       const std::vector<std::int32_t>& pc_ids,
                                       const RankingOut& out, ScoreCtxPtr&& ctx);
    std::int32_t GetFriendsRanking(std::int32_t user_id, std::uint32_t service_label,
                                   std::uint32_t board_id, bool include_self,
                                   std::uint32_t start_rank, std::uint32_t array_num,
                                   const RankingOut& out, ScoreCtxPtr&& ctx, bool a_form = false);

    // Title user storage and title small storage (commands 201 to 214): 0 when sent and
    // registered, else the code the caller completes `ctx` with; `ctx` is moved only on success.
    std::int32_t TusSetData(std::int32_t user_id, std::uint32_t service_label,
                            const std::string& owner_np_id, const std::string& virtual_user,
                            std::int64_t account_id, std::int32_t slot_id, std::string data,
                            std::vector<std::uint8_t> info, bool has_author_condition,
                            std::int64_t author_account_id, const std::string& author_np_id,
                            bool has_date_condition, std::uint64_t last_changed_date,
                            TusCtxPtr&& ctx);
    std::int32_t TusGetData(std::int32_t user_id, std::uint32_t service_label,
                            const std::string& owner_np_id, const std::string& virtual_user,
                            std::int64_t account_id, std::int32_t slot_id, void* status_array_a,
                            std::uint64_t data_status_size, void* data, std::uint64_t recv_size,
                            std::uint64_t data_offset, TusCtxPtr&& ctx, void* status_array,
                            void* status_array_cross_save);
    std::int32_t TusSetMultiSlotVariable(std::int32_t user_id, std::uint32_t service_label,
                                         const std::string& owner_np_id,
                                         const std::string& virtual_user,
                                         const std::vector<std::int32_t>& slot_ids,
                                         const std::vector<std::int64_t>& variables,
                                         TusCtxPtr&& ctx, std::int64_t account_id);
    std::int32_t TusGetMultiSlotVariable(std::int32_t user_id, std::uint32_t service_label,
                                         const std::string& owner_np_id,
                                         const std::string& virtual_user,
                                         const std::vector<std::int32_t>& slot_ids,
                                         void* variable_array, std::uint64_t array_len,
                                         TusCtxPtr&& ctx, void* variable_array_a,
                                         std::int64_t account_id, void* variable_array_cross_save);
    std::int32_t TusAddAndGetVariable(std::int32_t user_id, std::uint32_t service_label,
                                      const std::string& owner_np_id,
                                      const std::string& virtual_user, std::int64_t account_id,
                                      std::int32_t slot_id, std::int64_t in_variable,
                                      bool has_author_condition, std::int64_t author_account_id,
                                      const std::string& author_np_id, bool has_date_condition,
                                      std::uint64_t last_changed_date, void* variable_array,
                                      void* variable_array_a, TusCtxPtr&& ctx,
                                      void* variable_array_cross_save);
    std::int32_t TusGetMultiSlotDataStatus(std::int32_t user_id, std::uint32_t service_label,
                                           const std::string& owner_np_id,
                                           const std::string& virtual_user, std::int64_t account_id,
                                           const std::vector<std::int32_t>& slot_ids,
                                           void* status_array, void* status_array_a,
                                           std::uint64_t array_len, TusCtxPtr&& ctx,
                                           void* status_array_cross_save);
    std::int32_t TusGetMultiUserDataStatus(
        std::int32_t user_id, std::uint32_t service_label, std::int32_t slot_id,
        const std::vector<std::string>& owner_np_ids, const std::vector<std::string>& virtual_users,
        const std::vector<std::uint64_t>& account_ids, void* status_array, void* status_array_a,
        std::uint64_t array_len, TusCtxPtr&& ctx, void* status_array_cross_save);
    std::int32_t TusGetFriendsDataStatus(std::int32_t user_id, std::uint32_t service_label,
                                         std::int32_t slot_id, bool include_self,
                                         std::int32_t sort_type, std::uint32_t request_len,
                                         void* status_array, void* status_array_a,
                                         std::uint64_t array_len, TusCtxPtr&& ctx,
                                         std::uint32_t start_index, std::uint32_t* total_count,
                                         void* status_array_cross_save);
    std::int32_t TusDeleteMultiSlotData(std::int32_t user_id, std::uint32_t service_label,
                                        const std::string& owner_np_id,
                                        const std::string& virtual_user, std::int64_t account_id,
                                        const std::vector<std::int32_t>& slot_ids, TusCtxPtr&& ctx);
    std::int32_t TusGetMultiUserVariable(
        std::int32_t user_id, std::uint32_t service_label, std::int32_t slot_id,
        const std::vector<std::string>& owner_np_ids, const std::vector<std::string>& virtual_users,
        const std::vector<std::uint64_t>& account_ids, void* variable_array, void* variable_array_a,
        std::uint64_t array_len, TusCtxPtr&& ctx, void* variable_array_cross_save);
    std::int32_t
    TusTryAndSetVariable(std::int32_t user_id, std::uint32_t service_label,
                         const std::string& owner_np_id, const std::string& virtual_user,
                         std::int64_t account_id, std::int32_t slot_id, std::int32_t ope_type,
                         std::int64_t variable, bool has_compare_value, std::int64_t compare_value,
                         bool has_author_condition, std::int64_t author_account_id,
                         const std::string& author_np_id, bool has_date_condition,
                         std::uint64_t last_changed_date, void* variable_array,
                         void* variable_array_a, TusCtxPtr&& ctx, void* variable_array_cross_save);
    std::int32_t TusGetFriendsVariable(std::int32_t user_id, std::uint32_t service_label,
                                       std::int32_t slot_id, bool include_self,
                                       std::int32_t sort_type, std::uint32_t request_len,
                                       void* variable_array, void* variable_array_a,
                                       std::uint64_t array_len, TusCtxPtr&& ctx,
                                       std::uint32_t start_index, std::uint32_t* total_count,
                                       void* variable_array_cross_save);
    std::int32_t TusDeleteMultiSlotVariable(std::int32_t user_id, std::uint32_t service_label,
                                            const std::string& owner_np_id,
                                            const std::string& virtual_user,
                                            std::int64_t account_id,
                                            const std::vector<std::int32_t>& slot_ids,
                                            TusCtxPtr&& ctx);
    std::int32_t TssGetData(std::int32_t user_id, std::uint32_t service_label, std::int32_t slot_id,
                            bool has_offset, std::uint64_t offset, bool has_last,
                            std::uint64_t last, bool has_modified_since,
                            std::int32_t modified_since_type, std::uint64_t modified_since,
                            void* tss_data_status, void* data, std::uint64_t recv_size,
                            TusCtxPtr&& ctx, std::uint64_t* content_length);

    // Families whose senders come with their libraries; their replies already route here.
    void OnScoreReply(std::int32_t user_id, std::uint16_t command, std::uint64_t packet_id,
                      std::uint8_t error, std::span<const std::uint8_t> body);
    void OnTusReply(std::int32_t user_id, std::uint16_t command, std::uint64_t packet_id,
                    std::uint8_t error, std::span<const std::uint8_t> body);
    void OnTrophyReply(std::int32_t user_id, std::uint16_t command, std::uint64_t packet_id,
                       std::uint8_t error, std::span<const std::uint8_t> body);
    void OnAuthReply(std::int32_t user_id, std::uint16_t command, std::uint64_t packet_id,
                     std::uint8_t error, std::span<const std::uint8_t> body);
    // Registers a record the way a sender does: under the family lock, around the send.
    // False when the send queued nothing or a record with that key exists.
    bool SendScoreRequest(std::int32_t user_id, std::uint16_t command,
                          std::span<const std::uint8_t> body,
                          std::shared_ptr<NpScore::ScoreRequestCtx> ctx);
    bool SendTusRequest(std::int32_t user_id, std::uint16_t command,
                        std::span<const std::uint8_t> body,
                        std::shared_ptr<NpTus::TusRequestCtx> ctx);

    // The matchmaking library's contexts and dispatcher, and each context's room cache. A
    // locked cache holds the cache alive and its mutex until it goes or unlocks early.
    struct LockedContextCache {
        std::shared_ptr<NpMatching2::Matching2ContextCache> cache;
        std::unique_lock<std::recursive_mutex> lock;
        NpMatching2::Matching2ContextCache* operator->() const {
            return cache.get();
        }
    };
    NpMatching2::ContextTable& GetMatching2ContextTable();
    NpMatching2::Matching2Dispatcher& GetMatching2Dispatcher();
    LockedContextCache LockMatching2ContextCache(std::uint16_t ctx_id);
    void EraseMatching2ContextCache(std::uint16_t ctx_id);
    void ClearMatching2ContextCaches();

    // Fuzzing puts a request's record in place without a session; false when the key is taken.
    bool AddPendingScoreForTests(PendingKey key, PendingScore record);
    bool AddPendingTusForTests(PendingKey key, PendingTus record);

    // Worker and reconnection.
    void StartWorker();
    void ScheduleReconnect(std::int32_t user_id);
    void TryReconnect();
    // One check for dropped connections, as the worker does every period.
    void CheckConnections();
    // Tests drive the reconnect schedule with their own clock (steady-clock ns).
    void SetClockForTest(std::function<std::int64_t()> clock);
    std::optional<ReconnectEntry> GetReconnectEntry(std::int32_t user_id) const;

private:
    NpHandler() = default;
    std::shared_ptr<VosNet::VosNetClient> FindClient(std::int32_t user_id) const;
    void ReportConnectFailure(const VosNet::VosNetClient& client, int code);
    // The client and communication id a trophy request goes out with, or a logged skip.
    std::shared_ptr<VosNet::VosNetClient> TrophyClient(std::int32_t user_id,
                                                       std::uint32_t service_label,
                                                       std::optional<std::int32_t> trophy_id,
                                                       std::string& comm_id) const;
    void WorkerThread();
    // The logged-in client of a score request, or the code it fails with.
    std::int32_t ScoreClient(std::int32_t user_id, bool log_unauthenticated,
                             std::shared_ptr<VosNet::VosNetClient>& client) const;
    // How a score request went out, for its log line: `code` 0 once it is on its way.
    struct ScoreSent {
        std::int32_t code = 0;
        std::uint64_t packet_id = 0;
        std::string comm_id;
    };
    // Sends a score request from the user's logged-in client with its pending record.
    ScoreSent SendScore(PendingScore&& record, std::uint32_t service_label,
                        std::span<const std::uint8_t> message,
                        std::span<const std::uint8_t> trailer, ScoreCtxPtr& ctx,
                        bool log_unauthenticated = true);
    std::int32_t PackAndQueueScore(VosNet::VosNetClient& client, PendingScore&& record,
                                   std::uint32_t service_label,
                                   std::span<const std::uint8_t> message,
                                   std::span<const std::uint8_t> trailer, ScoreCtxPtr& ctx,
                                   ScoreSent& sent);
    // Builds a title-storage request of type Message on the user's client (ErrorSignedOut
    // without a session), `fill` setting its fields, and queues it with its pending record.
    template <typename Message, typename Fill>
    std::int32_t SendTus(PendingTus&& record, std::uint32_t service_label, TusCtxPtr& ctx,
                         Fill&& fill);
    // Puts the communication id into the 16 bytes left free in front of the framed message and
    // sends it with its pending record.
    std::int32_t QueueTus(VosNet::VosNetClient& client, PendingTus&& record,
                          std::uint32_t service_label, std::vector<std::uint8_t>&& framed,
                          TusCtxPtr& ctx);
    std::int64_t Now() const;
    enum class FriendCommand { Add, Remove, Block, Unblock };
    std::int32_t RunFriendCommand(std::int32_t user_id, const std::string& npid,
                                  FriendCommand command);
    // Under the friend-list lock: whether one more entry fits in a list of that size. The first
    // refusal per list and session is added to `newly_full` for the caller to log.
    bool HasRoom(std::int32_t user_id, int list, std::size_t size, std::vector<int>& newly_full);
    void LogFullLists(std::int32_t user_id, const std::vector<int>& newly_full) const;

    std::atomic<bool> appear_offline{false};
    mutable std::mutex handler_mutex;
    std::map<std::int32_t, std::shared_ptr<VosNet::VosNetClient>> sessions;
    std::map<std::int32_t, OrbisNpId> np_ids;
    // Users whose sign-in is under way, so two at once make one client.
    std::map<std::int32_t, bool> connecting;

    std::mutex score_mutex;
    std::map<PendingKey, PendingScore> pending_score;
    std::mutex trophy_mutex;
    std::map<PendingKey, PendingTrophy> pending_trophy;
    std::mutex lookup_mutex;
    std::map<PendingKey, PendingLookup> pending_lookup;
    std::mutex tus_mutex;
    std::map<PendingKey, PendingTus> pending_tus;
    std::mutex auth_mutex;
    std::map<PendingKey, PendingAuth> pending_auth;

    std::atomic<bool> initialized{false};
    std::atomic<bool> running{false};
    std::thread worker;
    std::unordered_map<std::int32_t, ReconnectEntry> reconnects;

    std::mutex listener_mutex;
    std::vector<StateListener> listeners;
    std::uint32_t next_listener_id = 1;

    mutable std::mutex friend_mutex;
    std::map<std::int32_t, FriendList> friend_lists;
    // (user id, list) pairs whose cap was logged since the user's last sign-out.
    std::map<std::pair<std::int32_t, int>, bool> friend_caps_logged;

    std::function<std::int64_t()> clock;

    // Replaces or appends an announced invitation under the invitation lock.
    void RecordSessionInvitation(std::int32_t user_id, SessionInvitation invitation);
    mutable std::mutex invitation_mutex;
    std::unordered_map<std::int32_t, std::vector<SessionInvitation>> invitations;
    // Users whose full list was logged since it last had room.
    std::unordered_map<std::int32_t, bool> invitation_cap_logged;

    NpMatching2::ContextTable matching2_contexts;
    NpMatching2::Matching2Dispatcher matching2_dispatcher;
    // Under handler_mutex.
    std::map<std::uint16_t, std::shared_ptr<NpMatching2::Matching2ContextCache>> matching2_caches;
};

} // namespace Libraries::Np
