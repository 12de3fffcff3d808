/*
 * Runs an in-process TCP server on the loopback interface that clients can sign in to, with its
 * answers and failures set by the test. One thread accepts connections and starts a thread for
 * each, which sends the opening packet, then reads a packet, records it and answers it until the
 * stream ends. Accounts, recorded packets, scripted modes and the connection list are shared under
 * one mutex, and a condition variable wakes the waiting methods when packets or connections
 * arrive. Replies are prepared under that mutex but sent after it is released, with a second mutex
 * keeping packets whole on the wire. Shutting down goes in a fixed order: wake the threads, join
 * them, then close their descriptors.
 */
#include "vosnet_server/server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <span>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vosnet/vosnet.pb.h"

namespace VosNetTest {

namespace {

using VosNet::CommandType;
using VosNet::PacketType;

Bytes ToBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

template <typename Message>
Bytes Serialized(const Message& message) {
    return ToBytes(message.SerializeAsString());
}

// Two 32-bit values printed as eight hex digits each, so the text is "bt-" and 16 digits with
// leading zeros kept.
std::string NewBearerToken() {
    std::random_device random;
    return fmt::format("bt-{:08x}{:08x}", random(), random());
}

// A connection's incoming bytes: each receive takes what has come, so a packet that came whole
// costs one call, as a real server's reads would.
class Incoming {
public:
    explicit Incoming(int fd) : fd{fd}, bytes(64 * 1024) {}

    // The next `length` bytes, held until the next call; false when the stream ended first.
    bool Next(std::size_t length, std::span<const std::uint8_t>& out) {
        // Bytes between begin and end are received but not yet handed out. When they are too few,
        // they move to the front to free the rest of the buffer. With begin 65530, end 65536 and a
        // length of 15, the 6 left over move to offset 0 and the receive below can take up to
        // 65530 more.
        if (end - begin < length) {
            std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                      bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.begin());
            end -= begin;
            begin = 0;
            // Grows for a packet body larger than the buffer and does not shrink again. Growing or
            // moving makes a span from an earlier call stale, so callers must copy what they want
            // to keep.
            if (bytes.size() < length) {
                bytes.resize(length);
            }
        }
        // There is room left here, since end is below length and length fits the buffer. A result
        // of 0 from recv therefore means that the peer closed, not that zero bytes were asked for.
        // A length of 0 skips the loop and gives an empty span without waiting.
        while (end - begin < length) {
            const ssize_t n = ::recv(fd, bytes.data() + end, bytes.size() - end, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            end += static_cast<std::size_t>(n);
        }
        out = {bytes.data() + begin, length};
        begin += length;
        return true;
    }

private:
    int fd;
    Bytes bytes;
    std::size_t begin = 0;
    std::size_t end = 0;
};

} // namespace

TestServer::TestServer() = default;

TestServer::~TestServer() {
    Stop();
}

bool TestServer::Start(std::uint16_t wanted_port) {
    // Must come first: with a wanted port of 0 the real number is known only after Listen, and the
    // signaling port is derived from it.
    if (!Listen(wanted_port)) {
        return false;
    }
    // Without it the stand-in is missing, and only signaling tests notice.
    signaling.Start(static_cast<std::uint16_t>(Port() + 1));
    return true;
}

bool TestServer::Listen(std::uint16_t wanted_port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("vosnet test server: socket");
        return false;
    }
    // Lets AcceptAgain bind the same port while connections from before the restart still linger
    // in the TCP stack.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wanted_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 16) != 0) {
        std::perror("vosnet test server: bind");
        ::close(fd);
        return false;
    }
    // Reads back the address actually bound, because the kernel picks the number when the wanted
    // port is 0.
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    {
        std::lock_guard lock{mutex};
        listen_fd = fd;
        port = ntohs(address.sin_port);
    }
    // The thread gets its own copy of the descriptor and so does not read listen_fd. Assigning to
    // a std::thread that is still joinable ends the program, so an earlier accept thread must have
    // been joined before this.
    accept_thread = std::thread([this, fd] { AcceptLoop(fd); });
    return true;
}

// Wakes and joins the accept thread before closing the descriptor, so that the thread cannot poll
// a number that has since been given to another socket. Connections are dropped last, which also
// catches one accepted just before the thread ended. They stay in the list, and their descriptors
// stay open until Stop.
void TestServer::Restart() {
    StopListening();
    if (accept_thread.joinable()) {
        accept_thread.join();
    }
    {
        std::lock_guard lock{mutex};
        if (listen_fd != -1) {
            ::close(listen_fd);
            listen_fd = -1;
        }
    }
    DropConnections();
}

// The port number outlives Restart, so the same one is bound again. After StopListening alone the
// accept thread is still joinable and this returns false; Restart has to join it first.
bool TestServer::AcceptAgain() {
    return !accept_thread.joinable() && Listen(port);
}

void TestServer::StopListening() {
    std::lock_guard lock{mutex};
    // Shutting down rather than closing makes the poll in AcceptLoop report a hang-up, while the
    // descriptor number stays reserved until Restart or Stop closes it.
    if (listen_fd != -1) {
        ::shutdown(listen_fd, SHUT_RDWR);
    }
}

void TestServer::Stop() {
    // Set before anything is joined, because a connection thread may be inside SleepUnlessStopped,
    // for example in the Silence mode, where a socket shutdown would not wake it.
    stopping = true;
    signaling.Stop();
    StopListening();
    if (accept_thread.joinable()) {
        accept_thread.join();
    }
    // After the join no further connection can be added, so this reaches each one and ends its
    // blocked recv.
    DropConnections();
    // The list is taken out under the lock but joined without it: a connection thread locks the
    // same mutex on its way out, so joining while holding it would deadlock.
    std::vector<std::unique_ptr<Connection>> all;
    {
        std::lock_guard lock{mutex};
        all.swap(connections);
        changed.notify_all();
    }
    for (auto& connection : all) {
        if (connection->thread.joinable()) {
            connection->thread.join();
        }
        // Closed after the join, since the connection's own thread uses the descriptor until it
        // ends.
        if (connection->fd != -1) {
            ::close(connection->fd);
        }
    }
    std::lock_guard lock{mutex};
    if (listen_fd != -1) {
        ::close(listen_fd);
        listen_fd = -1;
    }
}

void TestServer::AcceptLoop(int listen_socket) {
    while (!stopping) {
        pollfd pfd{listen_socket, POLLIN, 0};
        // The 100 ms limit makes the loop look at stopping again even when nobody connects. A
        // timeout or an interrupted poll just goes round once more.
        const int n = ::poll(&pfd, 1, 100);
        if (n <= 0) {
            continue;
        }
        if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return; // stopped listening
        }
        const int fd = ::accept4(listen_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // The socket may be shut down between the poll and this call; accept then fails with
            // EINVAL, which ends the loop like a hang-up does. Other errors, such as a client that
            // has already gone, are passed over.
            if (errno == EINVAL) {
                return;
            }
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        // The raw pointer stays valid when the vector grows, since only the owning pointers move
        // and not the Connection they point to.
        Connection* raw = connection.get();
        // Held until the thread handle is stored. The new thread's first step in SendServerInfo
        // takes the same mutex, so it does not get past that before the connection is listed and
        // complete.
        std::lock_guard lock{mutex};
        connections.push_back(std::move(connection));
        raw->thread = std::thread([this, raw] { Serve(raw); });
        changed.notify_all();
    }
}

// Sleeps in steps of 20 ms so that Stop is noticed quickly. Returns false once stopping is set; a
// time of 0 returns at once. A client hanging up does not cut the sleep short.
bool TestServer::SleepUnlessStopped(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) {
        if (stopping) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !stopping;
}

// The result tells Serve whether to go on and read packets; false ends the connection.
bool TestServer::SendServerInfo(Connection* connection) {
    ServerInfoMode mode;
    {
        std::lock_guard lock{mutex};
        // Copied once, so a later SetServerInfo affects connections that have not reached this
        // point yet, not one already being greeted.
        mode = server_info;
    }
    Bytes version(4);
    const auto info = [](std::uint32_t value) {
        Bytes body(4);
        VosNet::WriteU32(body.data(), value);
        return VosNet::BuildAnyPacket(PacketType::ServerInfo, 0, 0, body);
    };
    // Writes a header whose announced size is free of what is really sent, which a packet built
    // from a body cannot do. No body follows, and the connection stays open for reading
    // afterwards, so reacting to the bad size is left to the client.
    const auto header_only = [](std::uint32_t total) {
        Bytes packet(VosNet::HeaderSize);
        VosNet::WriteHeader({static_cast<std::uint8_t>(PacketType::ServerInfo), 0, total, 0},
                            packet.data());
        return packet;
    };
    switch (mode) {
    case ServerInfoMode::Version1:
        return Write(connection->fd, info(1));
    case ServerInfoMode::Version2:
        return Write(connection->fd, info(2));
    case ServerInfoMode::NoVersion:
        return Write(connection->fd, VosNet::BuildAnyPacket(PacketType::ServerInfo, 0, 0, {}));
    case ServerInfoMode::TwoByteBody: {
        const Bytes body{1, 0};
        return Write(connection->fd, VosNet::BuildAnyPacket(PacketType::ServerInfo, 0, 0, body));
    }
    case ServerInfoMode::Total14:
        return Write(connection->fd, header_only(14));
    case ServerInfoMode::TotalTooLarge:
        return Write(connection->fd, header_only(VosNet::MaxPacketSize + 1));
    case ServerInfoMode::OtherTypeFirst: {
        const Bytes body{0};
        return Write(connection->fd, VosNet::BuildAnyPacket(PacketType::Reply, 0, 1, body));
    }
    case ServerInfoMode::Silence:
        // Reads nothing meanwhile, so packets sent by the client in this mode are not recorded.
        // The loop ends only with Stop.
        while (SleepUnlessStopped(std::chrono::milliseconds(100))) {
        }
        return false;
    case ServerInfoMode::Drip:
        for (const std::uint8_t byte : info(1)) {
            // The wait comes before each byte, the first included. The packet is a 15-byte header
            // and a 4-byte version, 19 bytes in all, so it takes about 38 seconds to arrive.
            if (!SleepUnlessStopped(std::chrono::seconds(2)) || !Write(connection->fd, {byte})) {
                return false;
            }
        }
        return true;
    case ServerInfoMode::Close:
        return false;
    }
    return false;
}

void TestServer::Serve(Connection* connection) {
    const int fd = connection->fd;
    if (SendServerInfo(connection)) {
        Incoming incoming{fd};
        // Counts this connection's packets from 1, for the comparison with drop_after below.
        for (std::size_t count = 1;; ++count) {
            std::span<const std::uint8_t> bytes;
            if (!incoming.Next(VosNet::HeaderSize, bytes)) {
                break;
            }
            // Parsed into a value of its own because the next call to Next may move or overwrite
            // the bytes behind the span.
            const VosNet::PacketHeader header =
                VosNet::ParseHeader(bytes.first<VosNet::HeaderSize>());
            if (!VosNet::IsValidTotalSize(header.total_size)) {
                break; // a packet of illegal size ends the connection
            }
            // The announced total includes the header, so a total of 15 leaves a body of 0 bytes.
            // The size check has to stay ahead of this unsigned subtraction, which would wrap for
            // a total below the header size.
            if (!incoming.Next(header.total_size - VosNet::HeaderSize, bytes)) {
                break;
            }
            Received packet{header.type, header.command, header.packet_id,
                            Bytes(bytes.begin(), bytes.end())};
            std::size_t drop;
            {
                std::lock_guard lock{mutex};
                kept_body_bytes += packet.body.size();
                received.push_back(packet);
                ++received_count;
                // Drops the oldest until both limits hold, keeping the byte sum in step with the
                // queue. A body is below 8 MiB, so the newest packet always fits within the 32
                // MiB: four bodies of the largest size fit, and a fifth pushes out the first.
                // received_count is not lowered, as it counts arrivals.
                while (received.size() > MaxKeptPackets || kept_body_bytes > MaxKeptBodyBytes) {
                    kept_body_bytes -= received.front().body.size();
                    received.pop_front();
                }
                drop = drop_after;
                changed.notify_all();
            }
            // Leaves before Handle, so the packet that reaches the limit is recorded but not
            // answered: with drop_after 3, two packets are handled and the third ends the
            // connection. 0 turns this off.
            if (drop != 0 && count >= drop) {
                break;
            }
            Handle(connection, packet);
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    // From here SendRaw and the notification lookup pass over this connection. Its descriptor is
    // not closed here but in Stop, so the number is not reused while another thread may still hold
    // a copy.
    connection->done = true;
    std::lock_guard lock{mutex};
    changed.notify_all();
}

bool TestServer::Write(int fd, const Bytes& bytes) {
    // One lock for all connections, held for the whole packet, because a test thread or another
    // connection's thread may write to the same socket and the packets would otherwise mix.
    // Callers release the state mutex first, so a slow send does not hold up recording.
    std::lock_guard lock{write_mutex};
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process. send may take only part of the bytes, hence the
        // loop.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Frames a reply body as an error byte, then, when the error is 0, a 4-byte length and the
// message. A 3-byte message gives 1 + 4 + 3 = 8 body bytes. With another error the message is left
// out, whatever the caller filled in.
void TestServer::Answer(Connection* connection, std::uint16_t command, std::uint64_t packet_id,
                        ReplyMode mode, std::uint8_t error, const Bytes& message) {
    Bytes body;
    switch (mode) {
    case ReplyMode::FromAccounts:
    case ReplyMode::StopsMidway:
        body.push_back(error);
        if (error == 0) {
            const Bytes framed = VosNet::WithLength(message);
            body.insert(body.end(), framed.begin(), framed.end());
        }
        break;
    case ReplyMode::ErrorByte:
        body.push_back(error);
        break;
    case ReplyMode::Empty:
        break;
    case ReplyMode::Undecodable: {
        // Field 1 as a length-delimited field running past its message.
        body = {0, 3, 0, 0, 0, 0x0a, 0x7f, 0x41};
        break;
    }
    case ReplyMode::EmptyMessage:
        // An error byte of 0 and a length of 0. Protobuf accepts zero bytes as a message with
        // every field at its default, so this parses, unlike the case above.
        body = {0, 0, 0, 0, 0};
        break;
    case ReplyMode::Silent:
        return;
    }
    Bytes packet = VosNet::BuildAnyPacket(PacketType::Reply, command, packet_id, body);
    if (mode == ReplyMode::StopsMidway) {
        // The header keeps announcing the full size. Of an 8-byte body (8 + 1) / 2 = 4 bytes are
        // sent, so 19 of the announced 23 arrive. A body that is just an error byte rounds up to 1
        // and is sent whole.
        packet.resize(VosNet::HeaderSize + (body.size() + 1) / 2);
    }
    Write(connection->fd, packet);
}

// Runs on the connection's own thread. Each branch reads the shared state and fills its reply
// under the lock, then unlocks before sleeping or sending, so other connections and the test can
// go on. Anything but a request is only recorded.
void TestServer::Handle(Connection* connection, const Received& packet) {
    std::unique_lock lock{mutex};
    if (!answering || packet.type != static_cast<std::uint8_t>(PacketType::Request)) {
        return;
    }
    const auto message = VosNet::FormMMessage(packet.body, 0);
    switch (static_cast<CommandType>(packet.command)) {
    case CommandType::Login: {
        vosnet::LoginRequest request;
        // The scripted error is the starting value. In the account modes a failed check replaces
        // it, but with correct credentials it is still sent, and a value other than 0 then keeps
        // the account data out of the reply.
        std::uint8_t error = login_error;
        vosnet::LoginReply reply;
        if (login_mode == ReplyMode::FromAccounts || login_mode == ReplyMode::StopsMidway) {
            const bool parsed =
                request.ParseFromArray(message.data(), static_cast<int>(message.size()));
            const auto found = accounts.find(request.npid());
            // A request that does not parse and an unknown account both give 2; a wrong password
            // gives 3.
            if (!parsed || found == accounts.end()) {
                error = 2;
            } else if (found->second.password != request.password()) {
                error = 3;
            } else {
                const Account& account = found->second;
                // This is what makes the connection signed in for the later commands. It is set
                // only in the account modes, so after a scripted Login such as EmptyMessage the
                // connection has no account. A failed later Login leaves the earlier name in
                // place.
                connection->npid = account.npid;
                reply.set_avatar_url(account.avatar_url);
                reply.set_user_id(account.account_id);
                for (const Friend& f : account.friends) {
                    auto* entry = reply.add_friends();
                    entry->set_npid(f.npid);
                    entry->set_online(f.online);
                }
                for (const auto& id : account.requests_sent) {
                    reply.add_friend_requests_sent(id);
                }
                for (const auto& id : account.requests_received) {
                    reply.add_friend_requests_received(id);
                }
                for (const auto& id : account.blocked) {
                    reply.add_blocked(id);
                }
            }
        }
        const ReplyMode mode = login_mode;
        const auto delay = login_step_delay;
        lock.unlock();
        // Delays this connection only. Its next packet is not read until the answer is out, while
        // other connections continue.
        SleepUnlessStopped(delay);
        Answer(connection, packet.command, packet.packet_id, mode, error, Serialized(reply));
        return;
    }
    case CommandType::GetToken: {
        vosnet::GetTokenReply reply;
        if ((token_mode == ReplyMode::FromAccounts || token_mode == ReplyMode::StopsMidway) &&
            token_error == 0) {
            // Found through the name stored at Login. If none matches, the reply goes out with its
            // fields unset and the scripted error, not a failure of its own.
            const auto found = accounts.find(connection->npid);
            if (found != accounts.end()) {
                // A reference into the map, so each request overwrites the account's earlier token
                // and BearerTokenOf returns the latest one.
                std::string& bearer = bearer_tokens[found->first];
                bearer = NewBearerToken();
                reply.set_token(bearer);
                reply.set_account_id(found->second.account_id);
                reply.set_npid(found->second.npid);
            }
        }
        const ReplyMode mode = token_mode;
        const std::uint8_t error = token_error;
        const auto delay = login_step_delay;
        lock.unlock();
        SleepUnlessStopped(delay);
        Answer(connection, packet.command, packet.packet_id, mode, error, Serialized(reply));
        return;
    }
    case CommandType::GetServerFeatures: {
        vosnet::ServerFeaturesReply reply;
        reply.set_matching2_enabled(features_matching2);
        reply.set_trophies_enabled(features_trophies);
        const ReplyMode mode = features_mode;
        const std::uint8_t error = features_error;
        const auto delay = login_step_delay;
        lock.unlock();
        SleepUnlessStopped(delay);
        Answer(connection, packet.command, packet.packet_id, mode, error, Serialized(reply));
        return;
    }
    // Needs no sign-in, and neither the scripted modes nor the step delay apply here.
    case CommandType::LookupOnlineId: {
        vosnet::LookupOnlineIdRequest request;
        vosnet::LookupOnlineIdReply reply;
        std::uint8_t error = 0;
        if (!request.ParseFromArray(message.data(), static_cast<int>(message.size()))) {
            error = 1;
        } else if (const auto found = accounts.find(request.npid()); found != accounts.end()) {
            reply.set_account_id(found->second.account_id);
            reply.set_npid(found->second.npid);
        } else {
            error = 26; // no such online id
        }
        lock.unlock();
        Answer(connection, packet.command, packet.packet_id, ReplyMode::FromAccounts, error,
               Serialized(reply));
        return;
    }
    case CommandType::GetAuthorizationCode: {
        if (!auth_reply) {
            return;
        }
        vosnet::GetAuthorizationCodeReply reply;
        reply.set_code(auth_reply->first);
        const std::uint8_t error = auth_reply->second;
        lock.unlock();
        Answer(connection, packet.command, packet.packet_id, ReplyMode::FromAccounts, error,
               Serialized(reply));
        return;
    }
    case CommandType::UnlockTrophy:
    case CommandType::SyncTrophies: {
        // The communication id first, then the message behind its length.
        const bool unlock = packet.command == static_cast<std::uint16_t>(CommandType::UnlockTrophy);
        const std::span<const std::uint8_t> body{packet.body};
        const auto framed = VosNet::FormMMessage(body, VosNet::ComIdSize);
        std::uint8_t error = 0;
        vosnet::SyncTrophiesReply reply;
        // Checked before the id is cut out of the body, which would otherwise read past its end.
        // The 4 is the length in front of the message. A connection without an account is refused
        // with the same error.
        if (body.size() < VosNet::ComIdSize + 4 || connection->npid.empty()) {
            error = 1;
        } else {
            TrophySet& set = trophies[{
                connection->npid, std::string(body.begin(), body.begin() + VosNet::ComIdSize)}];
            if (unlock) {
                vosnet::UnlockTrophyRequest request;
                if (request.ParseFromArray(framed.data(), static_cast<int>(framed.size()))) {
                    // try_emplace leaves an existing entry alone: trophy 5 unlocked at 100 and
                    // later synced with 200 stays at 100.
                    set.try_emplace(request.trophy_id(), request.timestamp());
                } else {
                    error = 1;
                }
            } else {
                vosnet::SyncTrophiesRequest request;
                if (request.ParseFromArray(framed.data(), static_cast<int>(framed.size()))) {
                    for (const auto& entry : request.trophies()) {
                        set.try_emplace(entry.trophy_id(), entry.timestamp());
                    }
                    // Runs after the merge, so the answer holds earlier unlocks as well as the
                    // uploaded ones. The map yields them in ascending id order.
                    for (const auto& [id, timestamp] : set) {
                        auto* entry = reply.add_trophies();
                        entry->set_trophy_id(id);
                        entry->set_timestamp(timestamp);
                    }
                } else {
                    error = 1;
                }
            }
        }
        lock.unlock();
        Answer(connection, packet.command, packet.packet_id,
               unlock ? ReplyMode::ErrorByte : ReplyMode::FromAccounts, error, Serialized(reply));
        return;
    }
    default: {
        const auto self = accounts.find(connection->npid);
        const Account* sender = self != accounts.end() ? &self->second : nullptr;
        // The connection's address serves as its identity; the notifications below are matched to
        // connections by the same pointer. The account id is 0 when nobody is signed in.
        const MatchingSender who{connection, connection->npid,
                                 sender != nullptr ? sender->account_id : 0};
        // The services are tried in turn, matching, then scores, then tus, and the first to return
        // a result settles the command. They run under the lock because they are handed pointers
        // and references into the shared accounts.
        if (auto answer = matching.Handle(packet.command, packet.body, who)) {
            // The receivers are looked up while the connection list cannot change.
            std::vector<std::pair<int, Bytes>> notifications;
            for (auto& notification : answer->notifications) {
                for (const auto& other : connections) {
                    if (other.get() == notification.connection && !other->done) {
                        // Descriptor and finished packet are copied out here, so the sending below
                        // needs neither the lock nor the list.
                        notifications.emplace_back(
                            other->fd, VosNet::BuildAnyPacket(PacketType::Notification,
                                                              notification.type, 0,
                                                              notification.body));
                    }
                }
            }
            lock.unlock();
            // The sender's reply is written before the notifications, so a client that is also a
            // receiver sees its reply first. Notifications go out even when there is no reply.
            if (answer->reply) {
                Write(connection->fd, VosNet::BuildAnyPacket(PacketType::Reply, packet.command,
                                                             packet.packet_id, *answer->reply));
            }
            for (const auto& [fd, bytes] : notifications) {
                Write(fd, bytes);
            }
            return;
        }
        auto reply = scores.Handle(packet.command, packet.body, sender, accounts);
        if (!reply) {
            reply = tus.Handle(packet.command, packet.body, sender, accounts);
        }
        lock.unlock();
        if (reply) {
            Write(connection->fd, VosNet::BuildAnyPacket(PacketType::Reply, packet.command,
                                                         packet.packet_id, *reply));
        }
        return; // other commands are recorded only
    }
    }
}

void TestServer::SetAuthCodeReply(const std::string& code, std::uint8_t error) {
    std::lock_guard lock{mutex};
    auth_reply.emplace(code, error);
}

void TestServer::SetTrophies(const std::string& npid, const std::string& comm_id,
                             const TrophySet& set) {
    std::lock_guard lock{mutex};
    // Replaces the whole set, unlike the commands, which add to it.
    trophies[{npid, comm_id}] = set;
}

TestServer::TrophySet TestServer::TrophiesOf(const std::string& npid,
                                             const std::string& comm_id) const {
    std::lock_guard lock{mutex};
    const auto found = trophies.find({npid, comm_id});
    return found == trophies.end() ? TrophySet{} : found->second;
}

void TestServer::AddAccount(const Account& account) {
    std::lock_guard lock{mutex};
    // An account with the same name is replaced. Connections keep only the name and look the
    // account up again, so those signed in see the new data with their next command.
    accounts[account.npid] = account;
}

bool TestServer::LoadAccounts(const std::filesystem::path& file) {
    std::error_code ec;
    // file_size returns the largest possible value on failure, so a file whose size cannot be read
    // is refused along with one above 1 MiB.
    if (!std::filesystem::is_regular_file(file, ec) ||
        std::filesystem::file_size(file, ec) > (1u << 20)) {
        std::fprintf(stderr, "vosnet test server: %s is no readable accounts file\n", file.c_str());
        return false;
    }
    std::ifstream in(file);
    // With exceptions turned off, malformed text yields a discarded value, which is no array and
    // so ends in the error below.
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_array()) {
        std::fprintf(stderr, "vosnet test server: %s is not a JSON array\n", file.c_str());
        return false;
    }
    for (const auto& item : json) {
        if (!item.is_object()) {
            continue;
        }
        Account account;
        // A key that is missing takes the default given here.
        account.npid = item.value("npid", "");
        account.password = item.value("password", "");
        account.token = item.value("token", "");
        account.account_id = item.value("account_id", std::uint64_t{0});
        account.avatar_url = item.value("avatar_url", "");
        if (const auto f = item.find("friends"); f != item.end() && f->is_array()) {
            for (const auto& entry : *f) {
                if (entry.is_object()) {
                    account.friends.push_back(
                        {entry.value("npid", ""), entry.value("online", false)});
                }
            }
        }
        // Copies the strings of one array; a missing key or another type leaves the list empty,
        // and entries that are not strings are skipped.
        const auto list = [&](const char* key, std::vector<std::string>& out) {
            if (const auto f = item.find(key); f != item.end() && f->is_array()) {
                for (const auto& entry : *f) {
                    if (entry.is_string()) {
                        out.push_back(entry.get<std::string>());
                    }
                }
            }
        };
        list("requests_sent", account.requests_sent);
        list("requests_received", account.requests_received);
        list("blocked", account.blocked);
        // An entry without a name is skipped, because the name is the map key and an empty one
        // stands for a connection that is not signed in. AddAccount takes the mutex itself, so it
        // must not be held here.
        if (!account.npid.empty()) {
            AddAccount(account);
        }
    }
    return true;
}

void TestServer::SetServerInfo(ServerInfoMode mode) {
    std::lock_guard lock{mutex};
    server_info = mode;
}

void TestServer::SetLoginReply(ReplyMode mode, std::uint8_t error) {
    std::lock_guard lock{mutex};
    login_mode = mode;
    login_error = error;
}

void TestServer::SetTokenReply(ReplyMode mode, std::uint8_t error) {
    std::lock_guard lock{mutex};
    token_mode = mode;
    token_error = error;
}

void TestServer::SetFeaturesReply(ReplyMode mode, std::uint8_t error, bool matching2,
                                  bool trophies) {
    std::lock_guard lock{mutex};
    features_mode = mode;
    features_error = error;
    features_matching2 = matching2;
    features_trophies = trophies;
}

void TestServer::SetLoginStepDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock{mutex};
    login_step_delay = delay;
}

void TestServer::SetDropAfter(std::size_t packets) {
    std::lock_guard lock{mutex};
    // Takes effect on open connections too, whose count runs from their first packet: set to 2 on
    // a connection that has sent 5, it ends with the sixth.
    drop_after = packets;
}

void TestServer::SetAnswering(bool on) {
    std::lock_guard lock{mutex};
    answering = on;
}

bool TestServer::SendRaw(const Bytes& bytes) {
    int fd = -1;
    {
        std::lock_guard lock{mutex};
        // Searched from the back, as new connections are appended; finished ones stay in the list
        // and are skipped.
        for (auto it = connections.rbegin(); it != connections.rend(); ++it) {
            if (!(*it)->done) {
                fd = (*it)->fd;
                break;
            }
        }
    }
    return fd != -1 && Write(fd, bytes);
}

bool TestServer::SendReply(std::uint16_t command, std::uint64_t packet_id, const Bytes& body) {
    return SendRaw(VosNet::BuildAnyPacket(PacketType::Reply, command, packet_id, body));
}

bool TestServer::SendNotification(std::uint16_t type, const Bytes& body) {
    return SendRaw(VosNet::BuildAnyPacket(PacketType::Notification, type, 0, body));
}

// Only shuts the sockets down, which ends the blocked recv in each Serve thread. It does not wait
// for those threads, and the entries stay in the list.
void TestServer::DropConnections() {
    std::lock_guard lock{mutex};
    for (auto& connection : connections) {
        ::shutdown(connection->fd, SHUT_RDWR);
    }
}

std::vector<Received> TestServer::Packets() const {
    std::lock_guard lock{mutex};
    return {received.begin(), received.end()};
}

std::optional<Received> TestServer::WaitForCommand(std::uint16_t command,
                                                   std::chrono::milliseconds limit) {
    std::unique_lock lock{mutex};
    std::optional<Received> found;
    // The check runs once before waiting, so a packet that came before the call is found at once.
    // The scan starts at the oldest kept packet, so of several matches the earliest is returned.
    // After the time limit the result is empty.
    changed.wait_for(lock, limit, [&] {
        for (const Received& packet : received) {
            if (packet.command == command && packet.type == 0) {
                found = packet;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool TestServer::WaitForPacketCount(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock{mutex};
    // Counts every packet since the server was made, including those already pushed out of the
    // queue.
    return changed.wait_for(lock, limit, [&] { return received_count >= count; });
}

std::size_t TestServer::ConnectionCount() const {
    std::lock_guard lock{mutex};
    return connections.size();
}

bool TestServer::WaitForConnections(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock{mutex};
    // Ended connections still count until Stop empties the list. After one connection and a
    // Restart, waiting for the client to come back takes a count of 2, not 1.
    return changed.wait_for(lock, limit, [&] { return connections.size() >= count; });
}

std::string TestServer::BearerTokenOf(const std::string& npid) const {
    std::lock_guard lock{mutex};
    const auto found = bearer_tokens.find(npid);
    return found == bearer_tokens.end() ? std::string{} : found->second;
}

} // namespace VosNetTest
