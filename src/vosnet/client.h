// The connection of one signed-in user to the vosNet service: connect attempts with the
// ServerInfo handshake, the Login sequence, reader and writer threads over a send queue, callers
// that read their own replies while they wait, reply routing to one callback and the
// notifications decoded into plain records.
// Create it with std::make_shared: a client dropped inside one of its own callbacks then ends
// its threads without joining the thread it runs on.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vosnet/packet.h"

namespace VosNet {

enum class ClientError : int {
    None = 0,
    DnsFailed = 2,
    ConnectFailed = 3,
    HandshakeFailed = 4,
    LoginRejected = 5,
    ProtocolError = 10,
    ConnectionLost = 11,
};

inline constexpr std::uint16_t DefaultPort = 31313;
inline constexpr int ConnectAttempts = 4;
// How long each step of the handshake may take.
inline constexpr int HandshakeLimitMs = 10000;

// How long the parts of a conversation with the server may take once connected.
struct TimeLimits {
    // The whole login sequence, from the Login sent to the features reply.
    std::int64_t login_ms = 10000;
    // One received packet from its first byte, plus a second for each 64 KiB it announces.
    std::int64_t packet_ms = 10000;
    // The reply to a request, from the moment the request was written out. The protocol has
    // no keep-alive: a server that leaves a request unanswered this long is gone.
    std::int64_t reply_ms = 20000;
};
// Clients started afterwards take these; null puts the defaults back.
void SetTimeLimitsForTests(const TimeLimits* limits);

struct FriendInfo {
    std::string npid;
    bool online = false;
};

struct FriendStatusInfo {
    std::string npid;
    bool online = false;
    std::uint64_t extra = 0;
};

struct LoginResult {
    std::uint8_t error = 1;
    std::string avatar_url;
    std::uint64_t user_id = 0;
    std::vector<FriendInfo> friends;
    std::vector<std::string> friend_requests_sent;
    std::vector<std::string> friend_requests_received;
    std::vector<std::string> blocked;
};

struct ServiceUnavailableInfo {
    std::uint32_t service = 0;
    std::uint32_t reason = 0;
    std::uint32_t in_use = 0;
    std::uint32_t limit = 0;
};

struct ClientRejectedInfo {
    std::uint32_t reason = 0;
    std::string message;
    std::string version;
};

struct BinAttrInfo {
    std::uint32_t id = 0;
    std::uint64_t update_date = 0;
    std::uint32_t update_member_id = 0;
    std::vector<std::uint8_t> data;
};

// The member record of a room event, named after the fields it copies.
struct RoomMemberInfo {
    std::string npid;
    std::uint64_t account_id = 0;
    std::uint32_t platform = 0;
    std::uint32_t member_id = 0;
    std::uint32_t team_id = 0;
    bool is_owner = false;
    std::uint64_t value_7 = 0;
    std::uint32_t nat_type = 0;
    std::uint32_t flags = 0;
    std::uint32_t group_id = 0;
    std::string addr;
    std::uint32_t port = 0;
    std::vector<BinAttrInfo> internal_bin_attrs;
};

struct RoomEventInfo {
    std::uint32_t context_id = 0;
    std::uint64_t room_id = 0;
    std::uint32_t event = 0;
    std::uint32_t cause = 0;
    std::int32_t value_5 = 0;
    std::uint32_t flags = 0;
    bool has_password_slot_mask = false;
    std::uint64_t password_slot_mask = 0;
    RoomMemberInfo member;
    std::vector<BinAttrInfo> internal_bin_attrs;
};

struct RoomMessageInfo {
    std::uint32_t context_id = 0;
    std::uint64_t room_id = 0;
    std::uint32_t src_member_id = 0;
    std::uint32_t value_4 = 0;
    std::uint32_t cast_type = 0;
    std::vector<std::uint32_t> dst_member_ids;
    std::string src_npid;
    std::uint64_t src_account_id = 0;
    std::uint32_t src_platform = 0;
    std::vector<std::uint8_t> message;
};

class VosNetClient : public std::enable_shared_from_this<VosNetClient> {
public:
    // Set before Start; they run on the reader thread or on a caller in WaitForReplies, one
    // packet at a time, in the order the packets came. An empty one is skipped.
    std::function<void(const LoginResult&)> on_login_result;
    std::function<void(const std::string&)> on_friend_query;
    std::function<void(const FriendInfo&)> on_friend_new;
    std::function<void(const std::string&)> on_friend_lost;
    std::function<void(const FriendStatusInfo&)> on_friend_status;
    // Plain members until matchmaking binds them.
    std::function<void(const RoomEventInfo&)> on_room_event;
    std::function<void(const RoomMessageInfo&)> on_room_message;
    std::function<void(const WebApiPushEventInfo&)> on_web_api_push_event;
    std::function<void(const ServiceUnavailableInfo&)> on_service_unavailable;
    std::function<void(const ClientRejectedInfo&)> on_client_rejected;
    std::function<void(std::uint16_t command, std::uint64_t packet_id, std::uint8_t error,
                       const Bytes& payload)>
        on_reply;

    VosNetClient();
    ~VosNetClient();
    VosNetClient(const VosNetClient&) = delete;
    VosNetClient& operator=(const VosNetClient&) = delete;

    // Once per client; reconnecting means a new client.
    void Start(std::string host, std::uint16_t port, std::string npid, std::string password,
               std::string token);
    // Wakes every wait, ends the connection and joins the threads. Never from the client's own
    // threads (dropping the last reference there is fine).
    void Stop();

    // 0 once connected (logged in), else the error word once the attempts (the login) ended.
    int WaitForConnect();
    int WaitForLogin();

    bool IsConnected() const {
        return connected.load();
    }
    bool IsLoggedIn() const {
        return logged_in.load();
    }
    int GetError() const {
        return error.load();
    }
    std::string GetAvatarUrl() const;
    std::uint64_t GetUserId() const {
        return user_id.load();
    }
    const std::string& GetLoginNpId() const {
        return npid;
    }
    std::uint32_t GetLocalAddress() const {
        return local_address.load();
    }
    std::uint32_t GetServerAddress() const {
        return server_address.load();
    }
    std::uint32_t GetServerProtocolVersion() const {
        return server_protocol_version.load();
    }
    bool IsMatching2Enabled() const {
        return matching2_enabled.load();
    }
    bool AreTrophiesEnabled() const {
        return trophies_enabled.load();
    }
    std::uint32_t GetFriendCount() const;
    std::optional<std::string> GetFriend(std::uint32_t index) const;
    std::string GetBearerToken() const;

    // Queues a request and returns its packet id. 0 means nothing was queued: the body would
    // make a packet larger than the protocol allows.
    std::uint64_t SendRequest(std::uint16_t command, const Bytes& body);

    // Request builders; each returns the packet id (0: not sent).
    std::uint64_t SetAppearOffline(bool appear);
    std::uint64_t SendFriendRequest(const std::string& online_id);
    std::uint64_t RemoveFriend(const std::string& online_id);
    std::uint64_t BlockUser(const std::string& online_id);
    std::uint64_t UnblockUser(const std::string& online_id);
    std::uint64_t LookupOnlineId(const std::string& online_id);
    std::uint64_t GetAuthorizationCode(const std::string& client_id, const std::string& scope);
    std::uint64_t ReportTrophyUnlock(const ComId& com_id, std::int32_t trophy_id,
                                     std::uint64_t timestamp);
    std::uint64_t SyncTrophies(const ComId& com_id,
                               const std::vector<std::pair<std::int32_t, std::uint64_t>>& list);

    // Waits until `done()` holds, at most `limit_ms`: true once it does; false when the
    // connection ended, the client stopped or the limit passed first. While no other thread
    // reads the connection the caller reads it itself, dispatching each packet as the reader
    // thread would (callbacks then run on the caller's thread, under the reader thread's rules:
    // no Stop there), so a reply it waits for alone costs no thread wake-up. `done` is asked after each packet, under the client's lock: it
    // must not call into the client.
    bool WaitForReplies(const std::function<bool()>& done, std::int64_t limit_ms);
    // Makes every caller in WaitForReplies ask its `done` again at once, the one reading too:
    // what it waits for may have ended without a packet (an abort from another thread).
    void WakeWaiters();

    // Routes one received packet on the calling thread.
    void DispatchPacket(std::uint8_t type, std::uint16_t command, std::uint64_t packet_id,
                        std::span<const std::uint8_t> body);
    // The reader's receive loop over `fd` on the calling thread, until the stream ends or fails;
    // the reader thread runs it on the connection. Tests and fuzzing feed byte streams here.
    void RunReaderLoop(int fd);

private:
    void ConnectThread();
    bool DoConnect();
    void SendLogin();
    void ReaderThread(std::weak_ptr<VosNetClient> weak, bool tracked);
    // What the reader received and has not handled yet. A receive takes whatever has come, up
    // to the room there is, so a packet that came whole costs one call, and packets that came
    // together cost one between them.
    struct ReceiveBuffer {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t capacity = 0;
        std::size_t begin = 0; // the first byte not handled
        std::size_t end = 0;   // past the last byte received
        // When the bytes behind the packet a receive completed came (steady clock).
        std::int64_t ahead_ms = 0;
        // Packets handled from what was held since the clock was last read.
        std::uint32_t unclocked = 0;
    };
    enum class ReadResult { Packet, End };
    // One packet read from `received` under the read turn; Idle: none began within `wait_ms`
    // (0: none had begun; below 0: bytes are known to have come). The body stays valid while
    // the turn is held.
    enum class StepResult { Packet, Idle, End };
    StepResult ReadStep(int fd, int wait_ms, PacketHeader& header,
                        std::span<const std::uint8_t>& body);
    // How long a wait for a packet's first byte may last, at most `wait_ms`: the login's limit
    // is kept to the millisecond.
    int FirstByteWaitMs(int wait_ms) const;
    // Under read_mutex: the read turn is given back, waiters told; `ended` marks the stream's end.
    void ReturnReadTurn(bool ended);
    // The connection's state once its stream ended, by whichever thread met the end.
    void ConnectionEnded();
    // The body stays valid until the next call with the same buffer.
    ReadResult ReadPacket(int fd, ReceiveBuffer& in, PacketHeader& header,
                          std::span<const std::uint8_t>& body);
    enum class RecvResult { Done, Failed, Stopped, Late, Abandoned };
    // Receives until `in` holds `wanted` bytes from its begin. Once a read has to wait, `started`
    // holds when the packet's first byte came, and the packet's limit (for `announced` body
    // bytes) bounds the whole of it; what the client waits for (the login, awaited replies)
    // holds within it too. At a packet's start (`packet_start`, nothing of it held) the wait
    // for its first byte is bounded by what the client waits for alone.
    // Whether a receive for the packet (its header when `header` is null) got what it wanted;
    // else logs why not and ends the connection where that is due.
    bool ReceiveWent(RecvResult result, const PacketHeader* header);
    static bool HoldsWholePacket(const ReceiveBuffer& in);
    // Starts an empty buffer at its front and takes a grown one back to the usual size.
    static void SettleBuffer(ReceiveBuffer& in);
    // Room for `wanted` bytes from the buffer's begin.
    static void MakeRoom(ReceiveBuffer& in, std::size_t wanted);
    RecvResult ReceiveAtLeast(int fd, ReceiveBuffer& in, std::size_t wanted,
                              std::int64_t& started, std::size_t announced, bool packet_start);
    bool WaitedTooLong(std::int64_t now);
    // WaitedTooLong, asked at most every so often: for the reader between packets and within
    // one, while bytes keep coming.
    bool WaitedTooLongNow(std::int64_t now);
    std::int64_t PacketDeadline(std::int64_t started, std::size_t announced) const;
    void WriterThread();
    // Writes out `packet` from byte `from` on, under the send lock.
    bool SendAll(const Bytes& packet, std::size_t from = 0);
    // What a caller writes itself without waiting: the bytes that went out before the socket's
    // buffer was full or the connection failed (the writer takes the rest, and the failure).
    std::size_t SendWithoutWaiting(const Bytes& packet);
    std::uint64_t QueueRequest(std::uint16_t command, const Bytes& body, bool notify_all);
    // A request about to be written whose reply the client will wait for (its id, 0 for none),
    // the start of that wait once it is out, and its reply.
    std::uint64_t AwaitReply(const Bytes& packet);
    void StartReplyClock(std::uint64_t packet_id);
    void ReplyArrived(std::uint64_t packet_id);

    void HandleLoginReply(std::span<const std::uint8_t> body);
    void HandleGetTokenReply(std::span<const std::uint8_t> body);
    void HandleServerFeaturesReply(std::span<const std::uint8_t> body);
    void HandleNotification(std::uint16_t type, std::span<const std::uint8_t> body);
    bool RequestServerFeatures();
    std::uint64_t SendClientVersion();
    void FailLogin(int code, std::uint8_t result_error);
    void EndLoginSequence();
    // The one login reply the sequence waits for now; any other is nobody's.
    void ExpectLoginReply(CommandType command, std::uint64_t packet_id);
    bool IsExpectedLoginReply(std::uint16_t command, std::uint64_t packet_id) const;

    int CurrentSocket();
    void ShutdownSocket();
    void CloseWakeFd();
    // Tells every thread to stop and wakes each one that waits; joins none.
    void RequestStop();
    void CloseSocket();
    void DropOwnSocket(int fd);

    std::mutex socket_mutex;
    int socket_fd = -1;
    std::string host;
    std::uint16_t port = DefaultPort;
    std::string npid;
    std::string password; // secret: never logged
    std::string token;    // secret: never logged
    std::atomic<bool> appear_offline{false};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> logged_in{false};
    std::atomic<int> error{0};
    std::counting_semaphore<> connect_done{0};
    std::counting_semaphore<> login_done{0};
    std::mutex connect_state_mutex;
    std::mutex login_state_mutex;
    std::atomic<bool> login_ended{false};
    TimeLimits limits;
    // Steady-clock milliseconds by which the login sequence must have ended; 0 for none.
    std::atomic<std::int64_t> login_deadline_ms{0};
    std::atomic<int> expected_login_command{-1};
    std::atomic<std::uint64_t> expected_login_id{0};
    // Packet ids of requests written out and still unanswered, with the steady-clock
    // milliseconds their replies are due by.
    std::mutex awaited_mutex;
    std::map<std::uint64_t, std::int64_t> awaited;
    std::int64_t next_limit_check_ms = 0; // the read turn's holder only
    // One thread at a time reads the connection: the reader thread, or a caller waiting for a
    // reply while nobody else reads. Waiting callers go before the reader thread.
    std::mutex read_mutex;
    std::condition_variable read_cv;
    bool read_open = false;  // the reader thread runs: the handshake is over
    bool read_taken = false; // someone holds the read turn
    bool read_ended = false; // the stream ended or the socket went
    int callers_waiting = 0; // callers in WaitForReplies without the turn
    int read_waiters = 0;    // threads waiting on read_cv
    std::uint64_t caller_turns = 0;
    ReceiveBuffer received;  // the read turn's holder only
    int wake_fd = -1;        // an eventfd that breaks the read turn's wait for a first byte
    std::thread connect_thread;
    std::thread reader_thread;
    std::thread writer_thread;
    std::mutex send_mutex;
    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    // A packet for the writer; one a caller began (`sent` bytes out) has its reply awaited.
    struct Outgoing {
        Bytes packet;
        std::size_t sent = 0;
        std::uint64_t awaited_id = 0;
    };
    std::deque<Outgoing> send_queue;
    // Under queue_mutex: the writer is writing a batch, a caller is writing its own packet, the
    // writer met a failed write (no more are tried).
    bool writer_busy = false;
    bool caller_sending = false;
    bool send_failed = false;
    mutable std::mutex profile_mutex;
    std::string avatar_url;
    std::atomic<std::uint64_t> user_id{0};
    mutable std::mutex token_mutex;
    std::string bearer_token; // secret: never logged
    std::atomic<std::uint32_t> local_address{0};
    std::atomic<std::uint32_t> server_address{0};
    std::atomic<std::uint32_t> server_protocol_version{0};
    std::atomic<bool> matching2_enabled{false};
    std::atomic<bool> trophies_enabled{false};
    mutable std::mutex friends_mutex;
    std::vector<FriendInfo> friends;
    std::atomic<std::uint64_t> next_packet_id{1};
};

// Whether the calling thread is some client's reader thread, or a caller handling a packet it
// read for itself: waiting there for a reply of that client would never end.
bool IsReaderThread();

// "Orvane build <short revision>" as SetClientVersion announces it.
std::string FormatClientVersion();

} // namespace VosNet
