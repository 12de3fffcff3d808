// The project's own vosNet test server: speaks the framing and the session commands from the
// protocol's rules, keeps everything in memory and can be scripted to misbehave. Listens on
// 127.0.0.1 only. Never prints a password or token.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vosnet/packet.h"
#include "vosnet_server/matching_service.h"
#include "vosnet_server/score_service.h"
#include "vosnet_server/signaling_service.h"
#include "vosnet_server/tus_service.h"

namespace VosNetTest {

using VosNet::Bytes;

struct Friend {
    std::string npid;
    bool online = false;
};

struct Account {
    std::string npid;
    std::string password;
    std::string token; // login token; empty for none
    std::uint64_t account_id = 0;
    std::string avatar_url;
    std::vector<Friend> friends;
    std::vector<std::string> requests_sent;
    std::vector<std::string> requests_received;
    std::vector<std::string> blocked;
};

// What the server sends first on a new connection.
enum class ServerInfoMode {
    Version1,
    Version2,
    NoVersion,      // total size 15
    TwoByteBody,    // a body too short to carry a version
    Total14,        // header announcing 14 bytes
    TotalTooLarge,  // header announcing 0x800001 bytes
    OtherTypeFirst, // a Reply before any ServerInfo
    Silence,        // accepts and sends nothing
    Drip,           // the version-1 packet, one byte every 2 s
    Close,          // accepts and closes at once
};

// How Login, GetToken and GetServerFeatures are answered.
enum class ReplyMode {
    FromAccounts, // the real answer from the accounts
    ErrorByte,    // the given error byte alone
    Empty,        // a reply with an empty body
    Undecodable,  // error 0 and a message that does not parse
    EmptyMessage, // error 0 and a message of 0 bytes
    Silent,       // no answer
    StopsMidway,  // the real answer's header and half its body, then nothing more
};

struct Received {
    std::uint8_t type = 0;
    std::uint16_t command = 0;
    std::uint64_t packet_id = 0;
    Bytes body;
};

class TestServer {
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Listens on 127.0.0.1; port 0 picks a free one. False with the reason on stderr.
    bool Start(std::uint16_t port = 0);
    std::uint16_t Port() const {
        return port;
    }
    void Stop();
    // Closes the listening socket; connections made stay.
    void StopListening();
    // Restart mode: drops every connection and closes the port, so that connects are refused
    // until AcceptAgain listens on the same port again. (A server that accepts but turns
    // sign-ins away meanwhile is SetLoginReply(ReplyMode::ErrorByte, ...).)
    void Restart();
    bool AcceptAgain();

    void AddAccount(const Account& account);
    // A JSON array of accounts (the fields of Account; friends as {npid, online}).
    bool LoadAccounts(const std::filesystem::path& file);

    void SetServerInfo(ServerInfoMode mode);
    void SetLoginReply(ReplyMode mode, std::uint8_t error = 0);
    void SetTokenReply(ReplyMode mode, std::uint8_t error = 0);
    void SetFeaturesReply(ReplyMode mode, std::uint8_t error = 0, bool matching2 = true,
                          bool trophies = true);
    // Command 42: answered with this code (error 0) or with the error byte alone; unanswered
    // until scripted.
    void SetAuthCodeReply(const std::string& code, std::uint8_t error = 0);
    // Commands 301 and 302 keep one trophy set per account and communication id: an unlock is
    // added (the first time stays), a sync adds the uploaded list and answers with the whole set
    // in trophy id order.
    using TrophySet = std::map<std::int32_t, std::uint64_t>; // trophy id -> timestamp
    void SetTrophies(const std::string& npid, const std::string& comm_id, const TrophySet& set);
    TrophySet TrophiesOf(const std::string& npid, const std::string& comm_id) const;
    // Login, GetToken and GetServerFeatures are each answered this much later (0: at once).
    void SetLoginStepDelay(std::chrono::milliseconds delay);
    // Closes each connection after it has received this many packets (0: never).
    void SetDropAfter(std::size_t packets);
    // false: packets are still recorded, nothing is answered.
    void SetAnswering(bool answering);

    // Raw bytes to the newest connection; false when there is none.
    bool SendRaw(const Bytes& bytes);
    bool SendReply(std::uint16_t command, std::uint64_t packet_id, const Bytes& body);
    bool SendNotification(std::uint16_t type, const Bytes& body);
    // Closes every open connection.
    void DropConnections();

    // The packets received, oldest first. Only the newest are kept (at most MaxKeptPackets,
    // holding at most MaxKeptBodyBytes of bodies), so a long run does not grow without end.
    static constexpr std::size_t MaxKeptPackets = 10000;
    static constexpr std::size_t MaxKeptBodyBytes = 32u << 20;
    std::vector<Received> Packets() const;
    // Waits until a kept packet of this command arrived (or `count` packets in all, kept or
    // not).
    std::optional<Received> WaitForCommand(std::uint16_t command, std::chrono::milliseconds limit);
    bool WaitForPacketCount(std::size_t count, std::chrono::milliseconds limit);
    std::size_t ConnectionCount() const;
    bool WaitForConnections(std::size_t count, std::chrono::milliseconds limit);
    // Score boards, scores and game data (commands 30 to 38).
    // The UDP signaling stand-in on the server's port + 1, started with the server.
    SignalingService& Signaling() {
        return signaling;
    }
    ScoreService& Scores() {
        return scores;
    }
    // Title user storage and title small storage (commands 201 to 214).
    TusService& Tus() {
        return tus;
    }
    // Matchmaking rooms (commands 100 to 116). Its switch is SetFeaturesReply's matching2.
    MatchingService& Matching() {
        return matching;
    }
    // The bearer token handed to this account, or empty.
    std::string BearerTokenOf(const std::string& npid) const;

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::string npid; // logged in as
        std::atomic<bool> done{false};
    };
    bool Listen(std::uint16_t port);
    void AcceptLoop(int listen_socket);
    void Serve(Connection* connection);
    bool SendServerInfo(Connection* connection);
    void Handle(Connection* connection, const Received& packet);
    void Answer(Connection* connection, std::uint16_t command, std::uint64_t packet_id,
                ReplyMode mode, std::uint8_t error, const Bytes& message);
    bool Write(int fd, const Bytes& bytes);
    bool SleepUnlessStopped(std::chrono::milliseconds time);

    std::uint16_t port = 0;
    int listen_fd = -1;
    std::atomic<bool> stopping{false};
    std::thread accept_thread;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Account> accounts;
    std::map<std::string, std::string> bearer_tokens;
    std::vector<std::unique_ptr<Connection>> connections;
    std::deque<Received> received;
    std::size_t received_count = 0;
    std::size_t kept_body_bytes = 0;
    ServerInfoMode server_info = ServerInfoMode::Version1;
    ReplyMode login_mode = ReplyMode::FromAccounts;
    std::uint8_t login_error = 0;
    ReplyMode token_mode = ReplyMode::FromAccounts;
    std::uint8_t token_error = 0;
    ReplyMode features_mode = ReplyMode::FromAccounts;
    std::uint8_t features_error = 0;
    bool features_matching2 = true;
    bool features_trophies = true;
    std::optional<std::pair<std::string, std::uint8_t>> auth_reply;
    std::map<std::pair<std::string, std::string>, TrophySet> trophies;
    std::size_t drop_after = 0;
    std::chrono::milliseconds login_step_delay{0};
    bool answering = true;
    std::mutex write_mutex;
    ScoreService scores;
    SignalingService signaling;
    TusService tus;
    MatchingService matching{signaling};
};

} // namespace VosNetTest
