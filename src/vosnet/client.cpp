/*
 * Keeps one TCP connection to a VosNet server: connects with retries, logs in, sends requests and
 * hands replies and notifications to callbacks. Start launches a connect thread, which does the
 * handshake, starts a reader and a writer thread and sends Login; the login then runs as a chain,
 * each reply handler queuing the next request until the server features are in. Reading is a turn
 * guarded by read_mutex: the reader holds it by default, but a caller in WaitForReplies may take
 * it and handle packets itself. Sending is shared likewise: QueueRequest writes on the caller's
 * thread when nothing else is on its way, else the writer does. Limits on the login, a
 * half-received packet and unanswered requests end the connection. Descriptors are closed once no
 * thread can still be using them.
 */
#include "vosnet/client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/build_info.h"
#include "common/elf_info.h"
#include "common/logging/log.h"
#include "common/thread.h"
#include "vosnet/socket_io.h"
#include "vosnet/vosnet.pb.h"

namespace VosNet {

namespace {

// Set for the reader thread's whole life, and on a caller's thread just while it dispatches a
// packet it read in WaitForReplies. Code in a callback can thus tell that waiting for another
// reply here would block the thread that has to read it.
thread_local bool tls_reader_thread = false;

// Guards g_test_limits, which tests may set on one thread while a client starts on another.
std::mutex g_limits_mutex;
std::optional<TimeLimits> g_test_limits;

// Returns a copy, which Start keeps in the client. Limits changed later therefore affect the next
// Start, not a connection already running.
TimeLimits CurrentLimits() {
    std::lock_guard lock{g_limits_mutex};
    return g_test_limits.value_or(TimeLimits{});
}

// How long the reader's recv waits at most before it looks at its limits again, and how often
// it looks at them while packets keep coming.
constexpr int ReaderSliceMs = 1000;
// Applies while data is flowing: a check at 1000 ms puts the next one at 1250 ms, so a busy
// connection does not take awaited_mutex and walk the awaited requests for every packet.
constexpr std::int64_t LimitCheckMs = 250;
// A packet's limit grows by a second for each of these it announces.
constexpr std::size_t PacketBytesPerSecond = 64 * 1024;
// The reader's buffer; a larger packet grows it for as long as it is held.
constexpr std::size_t ReceiveBufferSize = 64 * 1024;
// With many small packets already in the buffer, the clock is read on every 64th of them; a packet
// that still needs a receive resets the count and reads it anyway.
constexpr std::uint32_t PacketsPerClockRead = 64;

// Commands whose replies nobody waits for: a server that leaves them unanswered is not gone.
bool AwaitsReply(std::uint16_t command) {
    // A command left to the default gets an entry in awaited, and if the server does not answer it
    // within limits.reply_ms the whole connection is dropped. A new command that the server
    // answers with silence has to be listed here.
    switch (static_cast<CommandType>(command)) {
    case CommandType::AddFriend:
    case CommandType::RemoveFriend:
    case CommandType::BlockUser:
    case CommandType::UnblockUser:
    case CommandType::SetClientVersion:
    case CommandType::SetAppearOffline:
        return false;
    default:
        return true;
    }
}

template <typename Message>
bool ParseMessage(Message& message, std::span<const std::uint8_t> bytes) {
    // Protobuf accepts zero bytes as a message with default values, so an empty payload is refused
    // here explicitly; otherwise a truncated reply would pass as a valid one.
    return !bytes.empty() && message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// Does not test for emptiness itself: HandleNotification has already turned away empty messages
// for the types that come through here.
bool ParseNotification(google::protobuf::MessageLite& message, std::span<const std::uint8_t> bytes,
                       fmt::format_string<> parse_error) {
    if (message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return true;
    }
    LOG_WARNING(VosNet, parse_error);
    return false;
}

// Reply payloads carry form M behind the error byte.
template <typename Message>
bool ParseReplyMessage(Message& message, std::span<const std::uint8_t> body) {
    return ParseMessage(message, FormMMessage(body, 1));
}

// Makes full copies, because the protobuf message the attributes come from is a local of the
// notification handler and is gone when it returns.
std::vector<BinAttrInfo>
CopyBinAttrs(const google::protobuf::RepeatedPtrField<vosnet::MatchingBinAttr>& attrs) {
    std::vector<BinAttrInfo> out;
    out.reserve(attrs.size());
    for (const auto& attr : attrs) {
        out.push_back({attr.id(), attr.update_date(), attr.update_member_id(),
                       std::vector<std::uint8_t>(attr.data().begin(), attr.data().end())});
    }
    return out;
}

const char* OnlineText(bool online) {
    return online ? "online" : "offline";
}

// The buffer held a password or token: wipe it before it goes back to the allocator.
void Wipe(Bytes& bytes) {
    // explicit_bzero rather than memset: a compiler may drop a memset on memory that is about to
    // be freed. It clears the bytes in use, not spare capacity behind them.
    if (!bytes.empty()) {
        explicit_bzero(bytes.data(), bytes.size());
    }
}

} // namespace

// Also true on a caller's thread while a callback runs there from WaitForReplies, not just on the
// thread started as the reader.
bool IsReaderThread() {
    return tls_reader_thread;
}

// Null goes back to the default limits. The value is copied, so the caller's object need not
// outlive the call.
void SetTimeLimitsForTests(const TimeLimits* limits) {
    std::lock_guard lock{g_limits_mutex};
    g_test_limits = limits != nullptr ? std::optional{*limits} : std::nullopt;
}

// Uses the first seven characters of the commit id: 0123456789 gives 0123456. A shorter id is
// taken whole, and an empty one reads as unknown.
std::string FormatClientVersion() {
    const std::string_view commit = Common::BuildInfo::CommitId;
    return fmt::format("Orvane build {}",
                       commit.empty() ? std::string_view{"unknown"} : commit.substr(0, 7));
}

// Non-blocking, so reading the counter cannot hang a thread whose wake-up has already been
// drained. When the descriptor could not be made, ReadStep polls the socket alone and a waiting
// caller looks at its condition again after at most one slice.
VosNetClient::VosNetClient() : wake_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_fd < 0) {
        LOG_WARNING(VosNet, "No wake-up descriptor: a caller reading its reply wakes per slice");
    }
}

VosNetClient::~VosNetClient() {
    const auto self = std::this_thread::get_id();
    // The destructor can run on one of the client's own threads, since ReaderThread holds a shared
    // reference while it handles a packet and that may turn out to be the last one.
    const bool on_own_thread = (reader_thread.joinable() && reader_thread.get_id() == self) ||
                               (writer_thread.joinable() && writer_thread.get_id() == self) ||
                               (connect_thread.joinable() && connect_thread.get_id() == self);
    if (!on_own_thread) {
        Stop();
        CloseWakeFd();
        return;
    }
    // The last reference went inside a callback: the thread running it may not join itself.
    // It returns without touching the client once the callback is done.
    RequestStop();
    // The connect thread comes first because it is the one that assigns reader_thread and
    // writer_thread; once it is joined, those two members no longer change and can be examined.
    for (std::thread* thread : {&connect_thread, &reader_thread, &writer_thread}) {
        if (!thread->joinable()) {
            continue;
        }
        if (thread->get_id() == self) {
            thread->detach();
        } else {
            thread->join();
        }
    }
    CloseSocket();
    CloseWakeFd();
}

// Resets the number to -1, so a second call does nothing and cannot close a descriptor that has
// since been given the same number.
void VosNetClient::CloseWakeFd() {
    if (wake_fd >= 0) {
        ::close(wake_fd);
        wake_fd = -1;
    }
}

// Everything is stored before the thread is launched, which makes it visible there without a lock.
// Any former connect thread must have been joined by Stop first: assigning to a std::thread that
// is still joinable ends the program.
void VosNetClient::Start(std::string host_, std::uint16_t port_, std::string npid_,
                         std::string password_, std::string token_) {
    host = std::move(host_);
    port = port_;
    npid = std::move(npid_);
    password = std::move(password_);
    token = std::move(token_);
    limits = CurrentLimits();
    stop_requested = false;
    connect_thread = std::thread([this] { ConnectThread(); });
}

// Sets the flag first and wakes afterwards, so that whoever wakes finds it set. The two releases
// free callers blocked in WaitForConnect and WaitForLogin. It joins nothing, which is why the
// destructor can use it on the client's own threads.
void VosNetClient::RequestStop() {
    stop_requested = true;
    connect_done.release();
    login_done.release();
    {
        // Notified under the mutex: a writer that has just tested its condition but is not asleep
        // yet would otherwise miss the wake-up and sleep through the stop. The same holds for
        // read_mutex below.
        std::lock_guard lock{queue_mutex};
        queue_cv.notify_all();
    }
    {
        std::lock_guard lock{read_mutex};
        read_cv.notify_all();
    }
    // Shutting down wakes a blocked recv; the descriptor itself is closed only once no thread
    // can use it any more, so its number cannot be reused under a running thread.
    ShutdownSocket();
}

// Must be called from a thread that is none of the three, as a thread cannot join itself. The
// joins come in this order because the connect thread creates the other two, and the socket is
// closed last, when none of them can use its number.
void VosNetClient::Stop() {
    RequestStop();
    for (std::thread* thread : {&connect_thread, &reader_thread, &writer_thread}) {
        if (thread->joinable()) {
            thread->join();
        }
    }
    CloseSocket();
}

// Returns 0 at once while the connection is up, without using a permit. Otherwise it blocks until
// ConnectThread releases one, which it does on success and on failure, or until RequestStop does.
int VosNetClient::WaitForConnect() {
    {
        std::lock_guard lock{connect_state_mutex};
        if (connected) {
            return 0;
        }
    }
    connect_done.acquire();
    std::lock_guard lock{connect_state_mutex};
    return connected ? 0 : error.load();
}

int VosNetClient::WaitForLogin() {
    // logged_in alone comes with the Login reply, before the token and the features: the
    // sequence must have ended too, or a caller would go on without the server's features.
    {
        std::lock_guard lock{login_state_mutex};
        if (login_ended) {
            return logged_in ? 0 : error.load();
        }
    }
    login_done.acquire();
    std::lock_guard lock{login_state_mutex};
    return logged_in ? 0 : error.load();
}

std::uint32_t VosNetClient::GetFriendCount() const {
    std::lock_guard lock{friends_mutex};
    return static_cast<std::uint32_t>(friends.size());
}

// Returns a copy made under the lock. The list may be replaced by a login between GetFriendCount
// and this call, so an index past the end is an ordinary answer of nullopt.
std::optional<std::string> VosNetClient::GetFriend(std::uint32_t index) const {
    std::lock_guard lock{friends_mutex};
    if (index >= friends.size()) {
        return std::nullopt;
    }
    return friends[index].npid;
}

std::string VosNetClient::GetAvatarUrl() const {
    std::lock_guard lock{profile_mutex};
    return avatar_url;
}

// Filled by HandleGetTokenReply. A login can end well without a token, because a failed GetToken
// does not stop the sequence.
std::string VosNetClient::GetBearerToken() const {
    std::lock_guard lock{token_mutex};
    return bearer_token;
}

// ---- Socket ownership ----

int VosNetClient::CurrentSocket() {
    // The lock covers reading the number, not its use. What keeps the number valid afterwards is
    // CloseSocket, which waits for the read turn and for send_mutex before it closes.
    std::lock_guard lock{socket_mutex};
    return socket_fd;
}

// Leaves the descriptor open and socket_fd as it is, so it may be called repeatedly and from any
// thread. It ends a blocked recv, send or poll; the threads then find the connection gone on their
// own.
void VosNetClient::ShutdownSocket() {
    std::lock_guard lock{socket_mutex};
    if (socket_fd != -1) {
        ::shutdown(socket_fd, SHUT_RDWR);
    }
}

void VosNetClient::CloseSocket() {
    // A caller may be writing its own request or reading for itself (its thread is none of the
    // client's): the number is let go of only after that write or read.
    {
        std::unique_lock lock{read_mutex};
        // Counted as a waiter because ReturnReadTurn notifies just when the count is above zero;
        // without this the wait could sleep on after the turn came back.
        ++read_waiters;
        read_cv.wait(lock, [this] { return !read_taken; });
        --read_waiters;
        // Set under the same lock that saw the turn free, so no caller can take a new turn between
        // this point and the close.
        read_ended = true;
    }
    // Waits for a write in progress. Later writers find -1: SendWithoutWaiting then sends nothing,
    // and SendAll fails on its first send.
    std::lock_guard send{send_mutex};
    std::lock_guard lock{socket_mutex};
    if (socket_fd != -1) {
        ::shutdown(socket_fd, SHUT_RDWR);
        ::close(socket_fd);
        socket_fd = -1;
    }
}

// A failed attempt closes its own socket: no other thread uses it before the handshake passed.
void VosNetClient::DropOwnSocket(int fd) {
    // Closes the number only while it is still the client's current one, and clears it in the same
    // locked step, so ShutdownSocket cannot act on a number that was just freed.
    std::lock_guard lock{socket_mutex};
    if (socket_fd == fd) {
        ::close(fd);
        socket_fd = -1;
    }
}

// ---- Connect thread ----

void VosNetClient::ConnectThread() {
    Common::SetCurrentThreadName("VosNet:Connect");
    bool ok = false;
    for (int attempt = 1; attempt <= ConnectAttempts && !stop_requested; ++attempt) {
        if (DoConnect()) {
            ok = true;
            break;
        }
        // DNS, connect and handshake failures are tried again. A protocol error, such as another
        // protocol version, is not, since repeating the attempt is no remedy for it. Nor is there
        // a delay after the last attempt.
        if (error == static_cast<int>(ClientError::ProtocolError) || stop_requested ||
            attempt == ConnectAttempts) {
            break;
        }
        // The delay doubles each time: 1000 ms after the first attempt, 2000 after the second,
        // 4000 after the third. It is slept in 100 ms pieces so that a stop does not have to wait
        // it out.
        const int delay_ms = 1000 << (attempt - 1);
        LOG_WARNING(VosNet, "VosNet: connect attempt {}/{} to {}:{} failed, retrying in {} ms",
                    attempt, ConnectAttempts, host, port, delay_ms);
        for (int waited = 0; waited < delay_ms && !stop_requested; waited += 100) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // A stop that arrives after a successful connect ends here too. No reader will exist, so this
    // path does its part: read_ended sends WaitForReplies callers home, and login_ended is set
    // before the permits are released so that a woken or later WaitForLogin sees the sequence as
    // over.
    if (!ok || stop_requested) {
        {
            std::lock_guard lock{read_mutex};
            read_ended = true;
            read_cv.notify_all();
        }
        login_ended = true;
        connect_done.release();
        login_done.release();
        return;
    }
    // The limit runs from before the reader starts, so its first wait already has it.
    login_deadline_ms = SteadyNowMs() + limits.login_ms;
    // The reader gets a weak reference, as a strong one would keep the client alive for as long as
    // its own thread runs. When the client is not held by a shared_ptr at all, tracked is false
    // and packets are dispatched without taking a reference.
    const std::weak_ptr<VosNetClient> weak = weak_from_this();
    const bool tracked = !weak.expired();
    {
        // From here callers in WaitForReplies may read the socket. Before this, the bytes belong
        // to the handshake in DoConnect, and a caller reading them would break it.
        std::lock_guard lock{read_mutex};
        read_open = true;
    }
    reader_thread = std::thread([this, weak, tracked] { ReaderThread(weak, tracked); });
    writer_thread = std::thread([this] { WriterThread(); });
    // Released before the login is sent: WaitForConnect reports the connection, WaitForLogin the
    // rest. The reader already runs, so the Login reply has someone to receive it.
    connect_done.release();
    SendLogin();
}

bool VosNetClient::DoConnect() {
    // Clears the code a former attempt left, since the retry loop and the waiters judge by the
    // latest one.
    error = 0;
    // An empty host never reaches name resolution.
    addrinfo* list = nullptr;
    // IPv4 only, which local_address and server_address rely on, as they hold a single 32-bit
    // address. Of the addresses found, the first is the one tried.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    const std::string port_text = std::to_string(port);
    if (host.empty() || ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &list) != 0 ||
        list == nullptr) {
        if (list != nullptr) {
            ::freeaddrinfo(list);
        }
        LOG_ERROR(VosNet, "DNS resolution failed for '{}'", EscapeForLog(host));
        error = static_cast<int>(ClientError::DnsFailed);
        return false;
    }
    const int fd = ::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::freeaddrinfo(list);
        error = static_cast<int>(ClientError::ConnectFailed);
        return false;
    }
    {
        // Published before the connect starts, so that a stop can shut the socket down while this
        // attempt is still under way.
        std::lock_guard lock{socket_mutex};
        socket_fd = fd;
    }
    // Non-blocking just for the connect, which could otherwise hold the thread far beyond
    // HandshakeLimitMs. The saved flags are used to make the socket blocking again afterwards.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int rc = ::connect(fd, list->ai_addr, list->ai_addrlen);
    ::freeaddrinfo(list);
    bool ready = rc == 0;
    if (rc != 0 && errno == EINPROGRESS) {
        // In 100 ms slices, so that a stop does not wait out the whole limit.
        for (int waited = 0; waited < HandshakeLimitMs && !stop_requested; waited += 100) {
            pollfd pfd{fd, POLLOUT, 0};
            const int n = ::poll(&pfd, 1, 100);
            if (n > 0) {
                // Writable means that the connect has finished, not that it worked: a refused
                // connection reports it too. SO_ERROR holds the outcome, with 0 for success.
                int pending = 0;
                socklen_t len = sizeof(pending);
                ready = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) == 0 && pending == 0;
                break;
            }
            if (n < 0 && errno != EINTR) {
                break;
            }
        }
    }
    if (!ready) {
        LOG_ERROR(VosNet, "connect() timed out or failed for {}:{}", EscapeForLog(host), port);
        DropOwnSocket(fd);
        error = static_cast<int>(ClientError::ConnectFailed);
        return false;
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    // Stored exactly as the socket gives it, in network byte order. A failed query leaves the
    // member unchanged and does not fail the connect.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET) {
        local_address = address.sin_addr.s_addr;
    }
    length = sizeof(address);
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET) {
        server_address = address.sin_addr.s_addr;
    }
    LOG_INFO(VosNet, "TCP connected to {}:{}", EscapeForLog(host), port);

    std::array<std::uint8_t, HeaderSize> header_bytes{};
    // The header and the payload each get a fresh HandshakeLimitMs, and the connect had its own,
    // so after name resolution one attempt can last about three times that limit.
    if (!ReceiveBefore(fd, header_bytes.data(), HeaderSize, SteadyNowMs() + HandshakeLimitMs,
                       &stop_requested)) {
        LOG_ERROR(VosNet, "Timeout reading ServerInfo header");
        DropOwnSocket(fd);
        error = static_cast<int>(ClientError::HandshakeFailed);
        return false;
    }
    const PacketHeader header = ParseHeader(header_bytes);
    if (header.type != static_cast<std::uint8_t>(PacketType::ServerInfo)) {
        LOG_ERROR(VosNet, "Expected ServerInfo, got packet type {:02x}", header.type);
        DropOwnSocket(fd);
        error = static_cast<int>(ClientError::HandshakeFailed);
        return false;
    }
    if (!IsValidTotalSize(header.total_size)) {
        LOG_ERROR(VosNet, "Corrupt packet (total_sz={})", header.total_size);
        DropOwnSocket(fd);
        error = static_cast<int>(ClientError::ProtocolError);
        return false;
    }
    // Comes after the size check because the subtraction is unsigned: a total below HeaderSize
    // would wrap to a huge allocation. A total equal to HeaderSize gives an empty body, and the
    // second receive is skipped.
    Bytes body(header.total_size - HeaderSize);
    if (!body.empty() && !ReceiveBefore(fd, body.data(), body.size(),
                                        SteadyNowMs() + HandshakeLimitMs, &stop_requested)) {
        LOG_ERROR(VosNet, "Timeout reading ServerInfo payload");
        DropOwnSocket(fd);
        error = static_cast<int>(ClientError::HandshakeFailed);
        return false;
    }
    if (body.size() >= 4) {
        const std::uint32_t version = ReadU32(body, 0);
        // Kept before the comparison, so the server's number can still be read after a mismatch
        // has ended the attempt.
        server_protocol_version = version;
        if (version != ProtocolVersion) {
            LOG_ERROR(VosNet, "Protocol version mismatch server={} client={}", version,
                      ProtocolVersion);
            DropOwnSocket(fd);
            error = static_cast<int>(ClientError::ProtocolError);
            return false;
        }
    }
    LOG_INFO(VosNet, "ServerInfo OK (protocol v{})", ProtocolVersion);
    // The reader's recv comes back at least this often to look at its limits; a stop shuts
    // the socket down and ends it at once.
    const timeval slice{ReaderSliceMs / 1000, (ReaderSliceMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof(slice));
    // Set last, when the handshake has passed and the receive timeout is in place. QueueRequest
    // and the writer treat a false value as a reason not to write to the socket.
    std::lock_guard lock{connect_state_mutex};
    connected = true;
    return true;
}

void VosNetClient::SendLogin() {
    vosnet::LoginRequest request;
    request.set_npid(npid);
    request.set_password(password);
    if (!token.empty()) {
        request.set_token(token);
    }
    // Before a game runs there is no identity to name (its readers would stop the program).
    if (const auto& info = Common::ElfInfo::Instance(); info.initialized) {
        request.set_title_id(std::string{info.GameSerial()});
        request.set_title_name(std::string{info.Title()});
    }
    request.set_appear_offline(appear_offline);
    Bytes body = SerializeWithLength(request);
    const std::uint64_t id = next_packet_id.fetch_add(1);
    // Armed before the packet goes out: the reader is already running, and a reply that overtook
    // this call would be dropped as unrequested.
    ExpectLoginReply(CommandType::Login, id);
    Bytes packet = BuildPacket(static_cast<std::uint16_t>(CommandType::Login), id, body);
    // Sent directly instead of through the queue, so the serialized password stays in these two
    // buffers and can be wiped at once. Login gets no entry in awaited either; its limit is
    // login_deadline_ms.
    const bool sent = SendAll(packet);
    Wipe(body);
    Wipe(packet);
    // Nobody is woken here. The reader meets the lost connection or the login limit, and
    // ConnectionEnded then releases the waiters and leaves the error stored here in place.
    if (!sent) {
        LOG_ERROR(VosNet, "VosNet: Failed to send Login packet");
        error = static_cast<int>(ClientError::ConnectionLost);
        return;
    }
    LOG_INFO(VosNet, "Login packet sent for '{}'", npid);
}

// ---- Reader thread ----

void VosNetClient::ReaderThread(std::weak_ptr<VosNetClient> weak, bool tracked) {
    // Loops over three steps: take the turn, handle one packet if there is one, give the turn
    // back. When nothing was buffered it polls the socket without holding the turn and tries
    // again, so a caller awaiting a reply can read it with no switch between threads.
    Common::SetCurrentThreadName("VosNet:Reader");
    tls_reader_thread = true;
    const int fd = CurrentSocket();
    // What the last wait without the turn saw, and the callers' turns by then.
    bool readable = false;
    std::uint64_t turns_seen = 0;
    for (;;) {
        {
            std::unique_lock lock{read_mutex};
            ++read_waiters;
            // Callers go first: the reader stays away not just while the turn is taken but also
            // while any caller is queued for it.
            read_cv.wait(lock, [this] {
                return read_ended || stop_requested || (!read_taken && callers_waiting == 0);
            });
            --read_waiters;
            if (read_ended || stop_requested) {
                break;
            }
            read_taken = true;
            // The bytes seen are still there unless a caller has read since.
            readable = readable && caller_turns == turns_seen;
        }
        PacketHeader header;
        std::span<const std::uint8_t> body;
        // With 0, ReadStep serves just what the buffer already holds and otherwise reports Idle.
        // With -1 it goes straight to the receive, because the poll below saw data and no caller
        // has taken a turn since.
        StepResult step = ReadStep(fd, readable ? -1 : 0, header, body);
        readable = false;
        // Held while the packet is handled, so a callback that drops the owner's last
        // reference destroys the client here, after the handling, on this thread.
        std::shared_ptr<VosNetClient> self;
        if (step == StepResult::Packet) {
            if (tracked && !(self = weak.lock())) {
                step = StepResult::End; // being destroyed elsewhere; the destructor joins us
            } else {
                DispatchPacket(header.type, header.command, header.packet_id, body);
            }
        }
        {
            // The turn goes back only after the packet was handled. The body points into the
            // shared receive buffer, which the next read may move or overwrite, and holding the
            // turn also keeps packets handled one at a time and in order.
            std::lock_guard lock{read_mutex};
            ReturnReadTurn(step == StepResult::End);
            turns_seen = caller_turns;
        }
        // Dropped after the turn is back and the lock is released. If this was the last reference,
        // the destructor runs right here, and its CloseSocket would wait forever for a turn this
        // thread still held.
        if (self) {
            self.reset();
            if (weak.expired()) {
                return; // the client no longer exists: touch nothing of it
            }
        }
        if (step == StepResult::End) {
            break;
        }
        if (step == StepResult::Idle) {
            // Waits without the turn, so that a caller waiting for its reply may read it.
            pollfd pfd{fd, POLLIN, 0};
            const int n = ::poll(&pfd, 1, FirstByteWaitMs(ReaderSliceMs));
            readable = n > 0;
            // On silence the limits are checked here, as no receive is running that would do it.
            // Setting read_ended makes the next pass leave the loop and sends waiting callers
            // home.
            if (n == 0 && WaitedTooLong(SteadyNowMs())) {
                std::lock_guard lock{read_mutex};
                read_ended = true;
                read_cv.notify_all();
            }
        }
    }
    ConnectionEnded();
    LOG_INFO(VosNet, "ReaderThread exiting");
}

// Can run twice, first on a caller that met the end and then on the reader. The exchange on
// login_ended lets one thread report a login cut short, and an error already stored, such as a
// protocol error, is not overwritten.
void VosNetClient::ConnectionEnded() {
    {
        std::scoped_lock lock{connect_state_mutex, login_state_mutex};
        connected = false;
        logged_in = false;
    }
    if (!login_ended.exchange(true)) {
        int expected = 0;
        error.compare_exchange_strong(expected, static_cast<int>(ClientError::ConnectionLost));
        login_done.release();
    }
}

// Call with read_mutex held. Once read_ended is set it stays set here; passing false does not
// clear it. The notify is skipped when nobody waits, which is the usual case for a lone reader.
void VosNetClient::ReturnReadTurn(bool ended) {
    read_taken = false;
    if (ended) {
        read_ended = true;
    }
    if (read_waiters > 0) {
        read_cv.notify_all();
    }
}

// Shortens a wait so that it does not run past the login limit. With 300 ms left of the login and
// a wait of 1000, the result is 300; with the limit already passed it is 0. A deadline of 0 means
// that none is set.
int VosNetClient::FirstByteWaitMs(int wait_ms) const {
    if (!login_ended) {
        if (const std::int64_t login = login_deadline_ms.load(); login != 0) {
            return static_cast<int>(
                std::clamp<std::int64_t>(login - SteadyNowMs(), 0, wait_ms));
        }
    }
    return wait_ms;
}

// Needs the read turn, because it works on the shared buffer. A negative wait_ms receives without
// polling, 0 serves buffered bytes alone, and a positive value polls for that long at most. Idle
// means that nothing was read and the caller should look at its own condition again.
VosNetClient::StepResult VosNetClient::ReadStep(int fd, int wait_ms, PacketHeader& header,
                                                std::span<const std::uint8_t>& body) {
    if (received.begin == received.end && wait_ms >= 0) {
        // Nothing of a packet held: a blocking receive would keep the turn while nothing comes.
        if (wait_ms == 0) {
            return StepResult::Idle;
        }
        pollfd pfd[2]{{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int n = ::poll(pfd, wake_fd >= 0 ? 2 : 1, FirstByteWaitMs(wait_ms));
        // WakeWaiters wrote to the eventfd. One read resets its counter however many wakes were
        // written, and if the socket has nothing to offer, Idle sends the caller back to test
        // done().
        if (n > 0 && (pfd[1].revents & POLLIN) != 0) {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t drained = ::read(wake_fd, &count, sizeof(count));
            if ((pfd[0].revents & POLLIN) == 0) {
                return StepResult::Idle;
            }
        }
        // A quiet socket is where limits would otherwise go unnoticed, so they are checked here.
        // Other poll errors fall through to ReadPacket, whose receive then reports the failure.
        if (n == 0 || (n < 0 && errno == EINTR)) {
            return WaitedTooLong(SteadyNowMs()) ? StepResult::End : StepResult::Idle;
        }
    }
    return ReadPacket(fd, received, header, body) == ReadResult::Packet ? StepResult::Packet
                                                                         : StepResult::End;
}

// Waits until done() is true and, when the turn is free, reads packets itself meanwhile; those may
// be replies meant for other callers. Returns false on the time limit, a stop or the end of the
// connection. In the loop done() runs with read_mutex held, so it must not call WakeWaiters or
// anything else that takes that mutex.
bool VosNetClient::WaitForReplies(const std::function<bool()>& done, std::int64_t limit_ms) {
    if (tls_reader_thread) {
        // This thread reads replies: the one awaited could only come after the wait.
        LOG_WARNING(VosNet, "A reply was waited for on a thread that reads replies");
        return done();
    }
    // A callback this thread runs may drop the owner's last reference.
    const std::shared_ptr<VosNetClient> keep = weak_from_this().lock();
    const std::int64_t deadline = SteadyNowMs() + std::max<std::int64_t>(limit_ms, 0);
    // Declared after keep, hence released before it: if keep is the last reference, the mutex is
    // unlocked before the client that owns it is destroyed.
    std::unique_lock lock{read_mutex};
    for (;;) {
        // Tested before the end of the connection, so a reply that came in just before the
        // connection was lost still counts as received. With a limit of 0 this test still happens
        // once.
        if (done()) {
            return true;
        }
        if (read_ended || stop_requested) {
            return false;
        }
        const std::int64_t left = deadline - SteadyNowMs();
        if (left <= 0) {
            return false;
        }
        if (read_open && !read_taken) {
            read_taken = true;
            // Tells the reader that data it saw while polling may have been consumed by now, so it
            // must not enter a blocking receive on the strength of it.
            ++caller_turns;
            lock.unlock();
            PacketHeader header;
            std::span<const std::uint8_t> body;
            const int fd = CurrentSocket();
            const StepResult step =
                fd < 0 ? StepResult::End
                       : ReadStep(fd, static_cast<int>(std::min<std::int64_t>(left, ReaderSliceMs)),
                                  header, body);
            if (step == StepResult::Packet) {
                // Marks this thread for the duration of the callbacks: a WaitForReplies called
                // from inside one would want the turn that this thread already holds, and is
                // turned away instead.
                tls_reader_thread = true;
                DispatchPacket(header.type, header.command, header.packet_id, body);
                tls_reader_thread = false;
            } else if (step == StepResult::End) {
                ConnectionEnded();
            }
            lock.lock();
            ReturnReadTurn(step == StepResult::End);
            continue;
        }
        ++callers_waiting;
        ++read_waiters;
        // Another thread has the turn, or reading has not been opened yet. This one sleeps until
        // the turn returns, WakeWaiters is called or its time is up, and then starts over with
        // done().
        read_cv.wait_for(lock, std::chrono::milliseconds(left));
        --callers_waiting;
        --read_waiters;
    }
}

// Call it after the state that done() tests has changed. The eventfd reaches a caller polling
// inside ReadStep, the condition variable those asleep. Taking read_mutex closes the gap between a
// caller's test of done() and its sleep, so the wake-up is not lost there.
void VosNetClient::WakeWaiters() {
    if (wake_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_fd, &one, sizeof(one));
    }
    std::lock_guard lock{read_mutex};
    read_cv.notify_all();
}

// Reads with a buffer of its own and takes no read turn, so no other thread may read from fd
// meanwhile. It returns at the first result that is not a packet and does not call
// ConnectionEnded.
void VosNetClient::RunReaderLoop(int fd) {
    ReceiveBuffer in;
    PacketHeader header;
    std::span<const std::uint8_t> body;
    while (ReadPacket(fd, in, header, body) == ReadResult::Packet) {
        DispatchPacket(header.type, header.command, header.packet_id, body);
    }
}

// Yields the next packet, from the buffer when it is already complete there. The body points into
// that buffer and is valid until the next call, which may move the bytes or replace the buffer.
VosNetClient::ReadResult VosNetClient::ReadPacket(int fd, ReceiveBuffer& in, PacketHeader& header,
                                                  std::span<const std::uint8_t>& body) {
    if (stop_requested) {
        return ReadResult::End;
    }
    // A server that keeps sending other packets is looked at too, not only a silent one. Of
    // packets that came together only every so many read the clock for it; a receive always
    // does.
    if (!HoldsWholePacket(in) || ++in.unclocked >= PacketsPerClockRead) {
        in.unclocked = 0;
        if (WaitedTooLongNow(SteadyNowMs())) {
            return ReadResult::End;
        }
    }
    SettleBuffer(in);
    // When the packet's first byte came, once a read had to wait for the rest: bytes already
    // held came with the receive that completed the packet before.
    std::int64_t started = in.end != in.begin ? in.ahead_ms : 0;
    if (!ReceiveWent(ReceiveAtLeast(fd, in, HeaderSize, started, 0, true), nullptr)) {
        return ReadResult::End;
    }
    header = ParseHeader(std::span<const std::uint8_t, HeaderSize>{in.data.get() + in.begin,
                                                                    HeaderSize});
    // Checked before the size is used for anything: the body size below is an unsigned difference,
    // and the buffer grows to whatever total is accepted here.
    if (!IsValidTotalSize(header.total_size)) {
        LOG_ERROR(VosNet, "Corrupt packet (total_sz={})", header.total_size);
        error = static_cast<int>(ClientError::ProtocolError);
        return ReadResult::End;
    }
    const std::size_t body_size = header.total_size - HeaderSize;
    if (body_size != 0 &&
        !ReceiveWent(ReceiveAtLeast(fd, in, header.total_size, started, body_size, false),
                     &header)) {
        return ReadResult::End;
    }
    body = {in.data.get() + in.begin + HeaderSize, body_size};
    // Steps past the packet without touching its bytes, so the body set above stays readable. What
    // lies beyond begin is the start of the next packet.
    in.begin += header.total_size;
    return ReadResult::Packet;
}

// Turns a receive result into go on or stop, and logs each cause once. Stopped and Abandoned are
// silent because the first was asked for and WaitedTooLong has already logged the second. A null
// header means that the packet's header itself was being read.
bool VosNetClient::ReceiveWent(RecvResult result, const PacketHeader* header) {
    switch (result) {
    case RecvResult::Done:
        return true;
    case RecvResult::Failed:
        if (stop_requested) {
            break;
        }
        if (header == nullptr) {
            LOG_WARNING(VosNet, "Reader header recv failed, disconnecting");
        } else {
            LOG_WARNING(VosNet, "Reader payload recv failed");
        }
        break;
    case RecvResult::Late:
        if (header == nullptr) {
            LOG_ERROR(VosNet, "Reader: a packet header stopped mid-way, disconnecting");
        } else {
            LOG_ERROR(VosNet,
                      "Reader: a packet of {} bytes stopped mid-way (cmd={}), disconnecting",
                      header->total_size, header->command);
        }
        ShutdownSocket();
        break;
    case RecvResult::Stopped:
    case RecvResult::Abandoned:
        break;
    }
    return false;
}

// The header's total size is the u32 at offset 3. With 80 bytes held of a packet that announces
// 100 this is false and a receive is due. The size is not validated here; ReadPacket does that
// before using it.
bool VosNetClient::HoldsWholePacket(const ReceiveBuffer& in) {
    const std::size_t held = in.end - in.begin;
    return held >= HeaderSize && held >= ReadU32({in.data.get() + in.begin, held}, 3);
}

void VosNetClient::SettleBuffer(ReceiveBuffer& in) {
    if (in.begin == in.end) {
        in.begin = in.end = 0;
    }
    // A large packet grew the buffer; what is held now fits the usual one again.
    if (in.capacity != ReceiveBufferSize && in.end - in.begin <= ReceiveBufferSize) {
        // Frees the memory of an oversized packet as soon as the rest fits again. It runs at the
        // start of the next read, when the former packet's body is no longer in use.
        auto data = std::make_unique_for_overwrite<std::uint8_t[]>(ReceiveBufferSize);
        std::copy(in.data.get() + in.begin, in.data.get() + in.end, data.get());
        in.end -= in.begin;
        in.begin = 0;
        in.data = std::move(data);
        in.capacity = ReceiveBufferSize;
    }
}

// Makes sure that wanted bytes fit from begin on, by the cheapest means. In a buffer of 65536 with
// begin at 65500 and 10 bytes held, a wish for 100 slides those 10 to the front; a wish for 200000
// allocates a new buffer and copies them over.
void VosNetClient::MakeRoom(ReceiveBuffer& in, std::size_t wanted) {
    if (in.capacity - in.begin >= wanted) {
        return;
    }
    const std::size_t held = in.end - in.begin;
    if (in.capacity >= wanted) {
        // memmove, because the held bytes and their new place at the front may overlap.
        std::memmove(in.data.get(), in.data.get() + in.begin, held);
    } else {
        // Bounded by the largest packet the header may announce.
        auto data = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
        std::copy(in.data.get() + in.begin, in.data.get() + in.end, data.get());
        in.data = std::move(data);
        in.capacity = wanted;
    }
    in.begin = 0;
    in.end = held;
}

// Receives until wanted bytes are held, counted from begin. The started value is shared by the
// header and body calls of one packet, so both draw on one time budget. With packet_start set and
// nothing held, waiting is mere idleness and does not count as a slow packet.
VosNetClient::RecvResult VosNetClient::ReceiveAtLeast(int fd, ReceiveBuffer& in,
                                                      std::size_t wanted, std::int64_t& started,
                                                      std::size_t announced, bool packet_start) {
    MakeRoom(in, wanted);
    while (in.end - in.begin < wanted) {
        if (stop_requested) {
            return RecvResult::Stopped;
        }
        const bool waiting_for_first = packet_start && in.end == in.begin;
        if (waiting_for_first && !login_ended) {
            // The login's limit is kept to the millisecond: a last step that comes late is late.
            if (const std::int64_t login = login_deadline_ms.load(); login != 0) {
                const std::int64_t left = login - SteadyNowMs();
                pollfd pfd{fd, POLLIN, 0};
                // Polls for no longer than the login has left, because the receive below wakes
                // only once per slice and could overrun the limit by most of a second.
                if (left <= 0 ||
                    ::poll(&pfd, 1,
                           static_cast<int>(std::min<std::int64_t>(left, ReaderSliceMs))) == 0) {
                    if (WaitedTooLong(SteadyNowMs())) {
                        return RecvResult::Abandoned;
                    }
                    continue;
                }
            }
        }
        // Asks for all the room there is, not just for what is missing, so one call can bring in
        // several small packets that later reads serve without a system call.
        const ssize_t r = ::recv(fd, in.data.get() + in.end, in.capacity - in.end, 0);
        if (r > 0) {
            in.end += static_cast<std::size_t>(r);
            if (in.end - in.begin >= wanted) {
                // The surplus belongs to the next packet. Its arrival time is noted so that,
                // should that packet stall, its limit runs from now and not from when somebody
                // gets round to reading it.
                if (in.end - in.begin > wanted) {
                    in.ahead_ms = SteadyNowMs();
                }
                break;
            }
        } else if (r == 0) {
            // Zero means that the other side closed the stream or that the socket was shut down
            // here. A receive timeout shows up as EAGAIN instead and goes on to the limit checks
            // below.
            return RecvResult::Failed;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return RecvResult::Failed;
        }
        // Only a read that had to wait looks at the clock.
        const std::int64_t now = SteadyNowMs();
        if (packet_start && in.end == in.begin) {
            if (WaitedTooLong(now)) {
                return RecvResult::Abandoned;
            }
            continue;
        }
        // Starts the packet's clock at the first incomplete receive, unless it was started by
        // bytes that came along with the packet before.
        if (started == 0) {
            started = now;
        }
        if (now >= PacketDeadline(started, announced)) {
            return RecvResult::Late;
        }
        // A long packet's own limit may lie far beyond a reply awaited behind it.
        if (WaitedTooLongNow(now)) {
            return RecvResult::Abandoned;
        }
    }
    return RecvResult::Done;
}

// Each full 64 KiB announced adds a second: 200000 bytes hold three of them, so 3000 ms are added
// to limits.packet_ms. While the login is under way its deadline caps the result, so a long packet
// cannot stretch the login.
std::int64_t VosNetClient::PacketDeadline(std::int64_t started, std::size_t announced) const {
    std::int64_t deadline = started + limits.packet_ms +
                            static_cast<std::int64_t>(announced / PacketBytesPerSecond) * 1000;
    if (!login_ended) {
        if (const std::int64_t login = login_deadline_ms.load(); login != 0) {
            deadline = std::min(deadline, login);
        }
    }
    return deadline;
}

// The throttled form for paths where data keeps coming; a false result may just mean that the last
// check was under 250 ms ago. Paths that sat idle call WaitedTooLong directly.
bool VosNetClient::WaitedTooLongNow(std::int64_t now) {
    if (now < next_limit_check_ms) {
        return false;
    }
    next_limit_check_ms = now + LimitCheckMs;
    return WaitedTooLong(now);
}

// The login sequence and every unanswered request have limits, whatever else arrives.
bool VosNetClient::WaitedTooLong(std::int64_t now) {
    if (!login_ended) {
        const std::int64_t login = login_deadline_ms.load();
        if (login != 0 && now >= login) {
            LOG_ERROR(VosNet, "Login sequence timed out: no reply within {} ms", limits.login_ms);
            ShutdownSocket();
            return true;
        }
    }
    // Zero stands for none late. Requests still being written carry INT64_MAX and are not due. One
    // late request is enough, as the whole connection is given up.
    std::uint64_t late = 0;
    {
        std::lock_guard lock{awaited_mutex};
        for (const auto& [id, due] : awaited) {
            if (now >= due) {
                late = id;
                break;
            }
        }
    }
    if (late != 0) {
        LOG_ERROR(VosNet,
                  "Request pkt_id={} unanswered for {} ms: the server is gone, disconnecting", late,
                  limits.reply_ms);
        ShutdownSocket();
        return true;
    }
    return false;
}

// ---- Writer thread and sending ----

void VosNetClient::WriterThread() {
    // Sends queued packets in batches taken out under the lock and written outside it, so callers
    // can go on queuing while a send blocks.
    Common::SetCurrentThreadName("VosNet:Writer");
    while (!stop_requested) {
        std::deque<Outgoing> batch;
        {
            std::unique_lock lock{queue_mutex};
            // Cleared under queue_mutex, where QueueRequest reads it: while the writer waits with
            // an empty queue, a caller may write its packet itself without overtaking anything.
            writer_busy = false;
            // A caller writing its own packet goes first: the queue holds only later ones.
            queue_cv.wait(lock, [this] {
                return stop_requested || (!send_queue.empty() && !caller_sending);
            });
            if (stop_requested || send_failed) {
                return;
            }
            batch.swap(send_queue);
            writer_busy = true;
        }
        for (const Outgoing& out : batch) {
            if (!connected) {
                break; // not connected: the rest of the batch is dropped
            }
            // Expected before it goes out: its reply may be read before the send returns.
            const std::uint64_t awaited_id = out.sent == 0 ? AwaitReply(out.packet) : out.awaited_id;
            // For a packet that a caller began, sending continues at out.sent; starting from 0
            // would repeat bytes and put the stream out of step for the server.
            if (!SendAll(out.packet, out.sent)) {
                LOG_ERROR(VosNet, "WriterThread send failed");
                std::lock_guard lock{queue_mutex};
                // Ends direct sending as well: QueueRequest reads this flag and from then on just
                // queues. The socket is not shut down here; the reader finds the loss for itself.
                send_failed = true;
                return;
            }
            StartReplyClock(awaited_id);
        }
    }
}

// Blocks until the packet is written in full, holding send_mutex throughout so that no other
// sender's bytes land in the middle of it. A from above 0 skips what has already gone out.
bool VosNetClient::SendAll(const Bytes& packet, std::size_t from) {
    std::lock_guard lock{send_mutex};
    const int fd = CurrentSocket();
    std::size_t sent = from;
    while (sent < packet.size()) {
        // MSG_NOSIGNAL: a peer that closed gives an error here, never SIGPIPE.
        const ssize_t n = ::send(fd, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            LOG_ERROR(VosNet, "send() failed");
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns how many bytes went out, which may be 0 or part of the packet. It reports no error: the
// caller hands the remainder to the writer, which meets the same failure on its own send.
std::size_t VosNetClient::SendWithoutWaiting(const Bytes& packet) {
    std::lock_guard lock{send_mutex};
    const int fd = CurrentSocket();
    std::size_t sent = 0;
    if (fd < 0) {
        return sent;
    }
    while (sent < packet.size()) {
        const ssize_t n =
            ::send(fd, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A full buffer or a failure: the writer waits for room, or meets the failure and
            // ends as it does.
            break;
        }
    }
    return sent;
}

// Returns the packet's id, or 0 for a body that is too large. An id says that the request was
// accepted for sending, not that it reached the server; that shows in its reply.
std::uint64_t VosNetClient::QueueRequest(std::uint16_t command, const Bytes& body,
                                         bool notify_all) {
    // The u32 total size would wrap past this, and the peer ends a connection on such a packet.
    if (body.size() > MaxBodySize) {
        LOG_ERROR(VosNet, "Request cmd={} not sent: body of {} bytes exceeds {}", command,
                  body.size(), MaxBodySize);
        return 0;
    }
    const std::uint64_t id = next_packet_id.fetch_add(1);
    Bytes packet = BuildPacket(command, id, body);
    const auto wake = [&] {
        if (notify_all) {
            queue_cv.notify_all();
        } else {
            queue_cv.notify_one();
        }
    };
    bool queued = false;
    {
        std::lock_guard lock{queue_mutex};
        // With nothing else on its way the caller writes the packet itself, sparing the hand-off
        // to the writer and back; otherwise it waits its turn in the queue.
        queued = !connected || stop_requested || send_failed || writer_busy || caller_sending ||
                 !send_queue.empty();
        if (queued) {
            send_queue.push_back({std::move(packet)});
        } else {
            caller_sending = true;
        }
    }
    if (queued) {
        wake();
        return id;
    }
    // Registered before the first byte leaves, since the reply can be read on another thread
    // before the send call returns.
    const std::uint64_t awaited_id = AwaitReply(packet);
    const std::size_t sent = SendWithoutWaiting(packet);
    // If 3000 of 5000 bytes fit into the socket buffer, the packet goes to the front of the queue
    // with sent at 3000 and the writer sends the last 2000. Anything queued behind it in the
    // meantime stays behind it.
    const bool whole = sent == packet.size();
    bool writer_due = false;
    {
        std::lock_guard lock{queue_mutex};
        caller_sending = false;
        if (!whole) {
            // The rest goes before anything queued meanwhile.
            send_queue.push_front({std::move(packet), sent, awaited_id});
        }
        // The writer waited while the caller wrote; it goes on when there is work.
        writer_due = !send_queue.empty();
    }
    // The reply limit starts when the last byte has been handed over. For a split packet the
    // writer starts it after sending the remainder.
    if (whole) {
        StartReplyClock(awaited_id);
    }
    if (writer_due) {
        wake();
    }
    return id;
}

std::uint64_t VosNetClient::SendRequest(std::uint16_t command, const Bytes& body) {
    return QueueRequest(command, body, true);
}

// Returns 0 for commands that expect no answer, which StartReplyClock then ignores. A packet whose
// direct send wrote nothing passes here again in the writer; emplace leaves the existing entry as
// it is.
std::uint64_t VosNetClient::AwaitReply(const Bytes& packet) {
    std::array<std::uint8_t, HeaderSize> header_bytes{};
    std::copy_n(packet.begin(), HeaderSize, header_bytes.begin());
    const PacketHeader header = ParseHeader(header_bytes);
    if (!AwaitsReply(header.command)) {
        return 0;
    }
    std::lock_guard lock{awaited_mutex};
    // Not due while it is being written: a large request on a slow link takes its time.
    awaited.emplace(header.packet_id, INT64_MAX);
    return header.packet_id;
}

void VosNetClient::StartReplyClock(std::uint64_t packet_id) {
    if (packet_id == 0) {
        return;
    }
    const std::int64_t due = SteadyNowMs() + limits.reply_ms;
    std::lock_guard lock{awaited_mutex};
    // Gone already when the reply came while the send was returning.
    if (const auto it = awaited.find(packet_id); it != awaited.end()) {
        it->second = due;
    }
}

// An id without an entry is ignored, which covers Login and commands whose replies are not
// awaited.
void VosNetClient::ReplyArrived(std::uint64_t packet_id) {
    std::lock_guard lock{awaited_mutex};
    awaited.erase(packet_id);
}

// ---- Login sequence ----

void VosNetClient::ExpectLoginReply(CommandType command, std::uint64_t packet_id) {
    // The id is stored before the command, and IsExpectedLoginReply reads the command first, so a
    // thread that sees the new command also finds the id that belongs to it.
    expected_login_id = packet_id;
    expected_login_command = static_cast<int>(command);
}

bool VosNetClient::IsExpectedLoginReply(std::uint16_t command, std::uint64_t packet_id) const {
    return !login_ended && expected_login_command.load() == static_cast<int>(command) &&
           expected_login_id.load() == packet_id;
}

// Clears the expectation and the deadline before login_ended is set. The exchange releases one
// permit however the sequence ends, even if ConnectionEnded gets there at the same time.
void VosNetClient::EndLoginSequence() {
    expected_login_command = -1;
    login_deadline_ms = 0;
    if (!login_ended.exchange(true)) {
        login_done.release();
    }
}

// Takes two codes: the first becomes the client's error that WaitForLogin returns, the second goes
// to the callback. The error is stored before the waiters are released, so they do not read an
// older one.
void VosNetClient::FailLogin(int code, std::uint8_t result_error) {
    error = code;
    EndLoginSequence();
    ShutdownSocket();
    if (on_login_result) {
        LoginResult result;
        result.error = result_error;
        on_login_result(result);
    }
}

void VosNetClient::HandleLoginReply(std::span<const std::uint8_t> body) {
    if (body.empty()) {
        LOG_ERROR(VosNet, "Empty Login reply");
        FailLogin(static_cast<int>(ClientError::ProtocolError), 1);
        return;
    }
    const std::uint8_t code = body[0];
    if (code != 0) {
        LOG_ERROR(VosNet, "Login rejected error code {}", code);
        // Server codes 6 to 9 are passed on to WaitForLogin as they are, and any other becomes
        // LoginRejected: 7 stays 7, while 3 is replaced. The callback gets the server's own code
        // in both cases.
        FailLogin(code >= 6 && code <= 9 ? code : static_cast<int>(ClientError::LoginRejected),
                  code);
        return;
    }
    vosnet::LoginReply reply;
    if (!ParseReplyMessage(reply, body)) {
        LOG_ERROR(VosNet, "Failed to parse LoginReply proto");
        FailLogin(static_cast<int>(ClientError::ProtocolError), 1);
        return;
    }
    LoginResult result;
    result.error = 0;
    result.avatar_url = reply.avatar_url();
    result.user_id = reply.user_id();
    for (const auto& entry : reply.friends()) {
        result.friends.push_back({entry.npid(), entry.online()});
    }
    result.friend_requests_sent.assign(reply.friend_requests_sent().begin(),
                                       reply.friend_requests_sent().end());
    result.friend_requests_received.assign(reply.friend_requests_received().begin(),
                                           reply.friend_requests_received().end());
    result.blocked.assign(reply.blocked().begin(), reply.blocked().end());
    {
        std::lock_guard lock{profile_mutex};
        avatar_url = result.avatar_url;
    }
    user_id.store(result.user_id);
    {
        std::lock_guard lock{friends_mutex};
        friends = result.friends;
    }
    {
        // Not the end of the login yet: WaitForLogin goes on waiting until the token and the
        // features have been dealt with.
        std::lock_guard lock{login_state_mutex};
        logged_in = true;
    }
    LOG_INFO(VosNet, "Logged in npid='{}' userId={} friends={}", npid, result.user_id,
             result.friends.size());
    // This thread reads the reply, so it cannot be looked at before it is expected.
    const std::uint64_t id =
        QueueRequest(static_cast<std::uint16_t>(CommandType::GetToken), {}, false);
    ExpectLoginReply(CommandType::GetToken, id);
    LOG_DEBUG(VosNet, "GetToken request fired pkt_id={}", id);
    // Runs while this thread holds the read turn and the sequence is still open. Calling
    // WaitForLogin from the callback would block the thread that must read the remaining replies.
    if (on_login_result) {
        on_login_result(result);
    }
}

// No failure here ends the login: whatever the outcome, the sequence moves on to the server
// features, if need be without a token. The log gets the token's length, not the token.
void VosNetClient::HandleGetTokenReply(std::span<const std::uint8_t> body) {
    if (body.empty()) {
        LOG_ERROR(VosNet, "Empty GetToken reply");
    } else if (body[0] != 0) {
        LOG_WARNING(VosNet, "GetToken returned error={} — WebAPI calls will be unauthenticated",
                    body[0]);
    } else {
        vosnet::GetTokenReply reply;
        if (ParseReplyMessage(reply, body)) {
            const std::size_t length = reply.token().size();
            {
                std::lock_guard lock{token_mutex};
                bearer_token = reply.token();
            }
            LOG_INFO(VosNet,
                     "Bearer token captured ({} chars) for accountID={} canonical npid='{}'",
                     length, reply.account_id(), EscapeForLog(reply.npid()));
        } else {
            LOG_ERROR(VosNet, "Failed to parse GetTokenReply proto");
        }
    }
    RequestServerFeatures();
}

bool VosNetClient::RequestServerFeatures() {
    const std::uint64_t id =
        QueueRequest(static_cast<std::uint16_t>(CommandType::GetServerFeatures), {}, false);
    ExpectLoginReply(CommandType::GetServerFeatures, id);
    LOG_DEBUG(VosNet, "GetServerFeatures request fired pkt_id={}", id);
    return true;
}

// Both features count as off unless a readable reply turns them on, so an error from the server
// costs features and not the login.
void VosNetClient::HandleServerFeaturesReply(std::span<const std::uint8_t> body) {
    bool readable = false;
    bool matching2 = false;
    bool trophies = false;
    if (!body.empty() && body[0] != 0) {
        LOG_WARNING(VosNet, "GetServerFeatures returned error={} - assuming Matching2 disabled",
                    body[0]);
    } else {
        vosnet::ServerFeaturesReply reply;
        if (ParseReplyMessage(reply, body)) {
            readable = true;
            matching2 = reply.matching2_enabled();
            trophies = reply.trophies_enabled();
        }
    }
    // Stored before EndLoginSequence releases the waiters, so that a caller back from WaitForLogin
    // reads the server's answer and not the defaults.
    matching2_enabled = matching2;
    trophies_enabled = trophies;
    SendClientVersion();
    LOG_INFO(VosNet, "Server features: matching2_enabled={} trophies_enabled={}{}", matching2,
             trophies, readable ? "" : " (defaulted)");
    EndLoginSequence();
}

std::uint64_t VosNetClient::SendClientVersion() {
    vosnet::SetClientVersionRequest request;
    request.set_version(FormatClientVersion());
    return SendRequest(static_cast<std::uint16_t>(CommandType::SetClientVersion),
                       SerializeWithLength(request));
}

// ---- Routing ----

void VosNetClient::DispatchPacket(std::uint8_t type, std::uint16_t command, std::uint64_t packet_id,
                                  std::span<const std::uint8_t> body) {
    // Runs on the thread that read the packet, be it the reader or a caller in WaitForReplies, so
    // a slow callback holds up the packets behind it. A type without a case is dropped silently.
    switch (static_cast<PacketType>(type)) {
    case PacketType::Request:
        LOG_WARNING(VosNet, "Unexpected Request from server");
        return;
    case PacketType::Reply:
        // Done before anything else, so that even a reply which is dropped or has no handler stops
        // its limit from ending the connection.
        ReplyArrived(packet_id);
        switch (static_cast<CommandType>(command)) {
        case CommandType::GetToken:
        case CommandType::GetServerFeatures:
        case CommandType::Login:
            // The login steps run once, each on the reply to its own request.
            if (!IsExpectedLoginReply(command, packet_id)) {
                LOG_WARNING(VosNet, "Unrequested reply cmd={} pkt_id={} dropped", command,
                            packet_id);
                return;
            }
            // Cleared before the handler runs: a second copy of the same reply no longer matches,
            // and the handler is free to arm the next step.
            expected_login_command = -1;
            if (command == static_cast<std::uint16_t>(CommandType::GetToken)) {
                HandleGetTokenReply(body);
            } else if (command == static_cast<std::uint16_t>(CommandType::GetServerFeatures)) {
                HandleServerFeaturesReply(body);
            } else {
                HandleLoginReply(body);
            }
            return;
        default:
            break;
        }
        // The login's own replies returned above and do not come here. The packet id is what ties
        // a reply to the value that SendRequest returned.
        if (on_reply) {
            SplitReplyBody split = SplitReply(body);
            on_reply(command, packet_id, split.error, split.payload);
        } else {
            LOG_DEBUG(VosNet, "Unhandled reply cmd={} pkt_id={}", command, packet_id);
        }
        return;
    case PacketType::Notification:
        HandleNotification(command, body);
        return;
    case PacketType::ServerInfo:
        LOG_DEBUG(VosNet, "ServerInfo update received");
        return;
    }
}

void VosNetClient::HandleNotification(std::uint16_t type, std::span<const std::uint8_t> body) {
    const auto notification = static_cast<NotificationType>(type);
    const std::span<const std::uint8_t> message = FormMMessage(body, 0);
    // Push events are exempt because their body is laid out differently: ReadPushEvent gets it
    // whole, not the extracted message.
    if (notification != NotificationType::WebApiPushEvent && message.empty()) {
        LOG_WARNING(VosNet, "Empty notification payload type={}", type);
        return;
    }
    switch (notification) {
    case NotificationType::FriendQuery: {
        vosnet::NotifyFriendQuery m;
        if (!ParseNotification(m, message, "FriendQuery parse error")) {
            return;
        }
        LOG_DEBUG(VosNet, "FriendQuery from '{}'", EscapeForLog(m.from_npid()));
        if (on_friend_query) {
            on_friend_query(m.from_npid());
        }
        return;
    }
    case NotificationType::FriendNew: {
        vosnet::NotifyFriendNew m;
        if (!ParseNotification(m, message, "FriendNew parse error")) {
            return;
        }
        LOG_DEBUG(VosNet, "FriendNew '{}' ({})", EscapeForLog(m.npid()), OnlineText(m.online()));
        if (on_friend_new) {
            on_friend_new(FriendInfo{m.npid(), m.online()});
        }
        return;
    }
    case NotificationType::FriendLost: {
        vosnet::NotifyFriendLost m;
        if (!ParseNotification(m, message, "FriendLost parse error")) {
            return;
        }
        LOG_DEBUG(VosNet, "FriendLost '{}'", EscapeForLog(m.npid()));
        if (on_friend_lost) {
            on_friend_lost(m.npid());
        }
        return;
    }
    case NotificationType::FriendStatus: {
        vosnet::NotifyFriendStatus m;
        if (!ParseNotification(m, message, "FriendStatus parse error")) {
            return;
        }
        LOG_DEBUG(VosNet, "FriendStatus '{}' is {}", EscapeForLog(m.npid()),
                  OnlineText(m.online()));
        if (on_friend_status) {
            on_friend_status(FriendStatusInfo{m.npid(), m.online(), m.extra()});
        }
        return;
    }
    case NotificationType::RoomEvent: {
        vosnet::NotifyRoomEvent m;
        if (!ParseNotification(m, message, "RoomEvent parse error")) {
            return;
        }
        RoomEventInfo info;
        info.context_id = m.context_id();
        info.room_id = m.room_id();
        info.event = m.event();
        info.cause = m.cause();
        info.value_5 = m.value_5();
        info.flags = m.flags();
        info.has_password_slot_mask = m.has_password_slot_mask();
        info.password_slot_mask = m.password_slot_mask();
        // An event without a member leaves info.member at its defaults, so a reader of the info
        // has to judge by the event and not by the member's fields.
        if (m.has_member()) {
            const auto& member = m.member();
            info.member.npid = member.npid();
            info.member.account_id = member.account_id();
            info.member.platform = member.platform();
            info.member.member_id = member.member_id();
            info.member.team_id = member.team_id();
            info.member.is_owner = member.is_owner();
            info.member.value_7 = member.value_7();
            info.member.nat_type = member.nat_type();
            info.member.flags = member.flags();
            info.member.group_id = member.group_id();
            info.member.addr = member.addr();
            info.member.port = member.port();
            info.member.internal_bin_attrs = CopyBinAttrs(member.internal_bin_attrs());
        }
        info.internal_bin_attrs = CopyBinAttrs(m.internal_bin_attrs());
        LOG_DEBUG(VosNet, "RoomEvent room_id={} event={:#x} cause={}", info.room_id, info.event,
                  info.cause);
        if (on_room_event) {
            // Passes a local that is gone after the call; a callback that needs it later has to
            // keep a copy.
            on_room_event(info);
        }
        return;
    }
    case NotificationType::RoomMessage: {
        vosnet::NotifyRoomMessage m;
        if (!ParseNotification(m, message, "RoomMessage parse error")) {
            return;
        }
        RoomMessageInfo info;
        info.context_id = m.context_id();
        info.room_id = m.room_id();
        info.src_member_id = m.src_member_id();
        info.value_4 = m.value_4();
        info.cast_type = m.cast_type();
        info.dst_member_ids.assign(m.dst_member_ids().begin(), m.dst_member_ids().end());
        info.src_npid = m.src_npid();
        info.src_account_id = m.src_account_id();
        info.src_platform = m.src_platform();
        info.message.assign(m.message().begin(), m.message().end());
        LOG_DEBUG(VosNet, "RoomMessage room_id={} src={} event={:#x} bytes={}", info.room_id,
                  info.src_member_id, info.value_4, info.message.size());
        if (on_room_message) {
            on_room_message(info);
        }
        return;
    }
    case NotificationType::WebApiPushEvent: {
        const WebApiPushEventInfo info = ReadPushEvent(body);
        LOG_INFO(VosNet,
                 "WebApiPushEvent svc='{}' type='{}' from='{}'({}) to='{}'({}) bytes={} extd={}",
                 EscapeForLog(info.service), EscapeForLog(info.type), EscapeForLog(info.from),
                 info.from_account_id, EscapeForLog(info.to), info.to_account_id, info.data.size(),
                 info.extended_data.size());
        if (on_web_api_push_event) {
            on_web_api_push_event(info);
        }
        return;
    }
    case NotificationType::ServiceUnavailable: {
        vosnet::NotifyServiceUnavailable m;
        if (!ParseNotification(m, message, "ServiceUnavailable parse error")) {
            return;
        }
        LOG_INFO(VosNet, "ServiceUnavailable service={} reason={} in_use={} limit={}", m.service(),
                 m.reason(), m.in_use(), m.limit());
        if (on_service_unavailable) {
            on_service_unavailable(
                ServiceUnavailableInfo{m.service(), m.reason(), m.in_use(), m.limit()});
        }
        return;
    }
    case NotificationType::ClientRejected: {
        vosnet::NotifyClientRejected m;
        if (!ParseNotification(m, message, "ClientRejected parse error")) {
            return;
        }
        LOG_ERROR(VosNet, "Server rejected this client (reason={}, version='{}'): {}", m.reason(),
                  EscapeForLog(m.version()), EscapeForLog(m.message()));
        // Merely reported: this client does not close the connection on it, so the owner or the
        // server decides what follows.
        if (on_client_rejected) {
            on_client_rejected(ClientRejectedInfo{m.reason(), m.message(), m.version()});
        }
        return;
    }
    }
    // Reached by type numbers without a case above; each handled type returns on its own. An
    // unknown notification is thus ignored and the connection goes on.
    LOG_DEBUG(VosNet, "Unknown notification type {}", type);
}

// ---- Request builders ----

std::uint64_t VosNetClient::SetAppearOffline(bool appear) {
    // Remembered even when nothing can be sent now, because SendLogin reads it. A return value of
    // 0 therefore means that no packet went out.
    appear_offline = appear;
    if (!logged_in) {
        return 0; // the next Login carries it
    }
    vosnet::SetAppearOfflineRequest request;
    request.set_appear_offline(appear);
    return SendRequest(static_cast<std::uint16_t>(CommandType::SetAppearOffline),
                       SerializeWithLength(request));
}

namespace {
// Shared by the four friend and block commands, whose payload is the same. None of them is in the
// awaited set, so a server that leaves them unanswered does not end the connection.
Bytes FriendCommand(const std::string& online_id) {
    vosnet::FriendCommandRequest request;
    request.set_npid(online_id);
    return SerializeWithLength(request);
}
} // namespace

std::uint64_t VosNetClient::SendFriendRequest(const std::string& online_id) {
    return SendRequest(static_cast<std::uint16_t>(CommandType::AddFriend),
                       FriendCommand(online_id));
}

std::uint64_t VosNetClient::RemoveFriend(const std::string& online_id) {
    return SendRequest(static_cast<std::uint16_t>(CommandType::RemoveFriend),
                       FriendCommand(online_id));
}

std::uint64_t VosNetClient::BlockUser(const std::string& online_id) {
    return SendRequest(static_cast<std::uint16_t>(CommandType::BlockUser),
                       FriendCommand(online_id));
}

std::uint64_t VosNetClient::UnblockUser(const std::string& online_id) {
    return SendRequest(static_cast<std::uint16_t>(CommandType::UnblockUser),
                       FriendCommand(online_id));
}

// The answer comes through on_reply under the returned id. Unlike the friend commands this one is
// awaited: no reply within limits.reply_ms and the connection is dropped. The same goes for
// GetAuthorizationCode and the two trophy requests.
std::uint64_t VosNetClient::LookupOnlineId(const std::string& online_id) {
    vosnet::LookupOnlineIdRequest request;
    request.set_npid(online_id);
    return SendRequest(static_cast<std::uint16_t>(CommandType::LookupOnlineId),
                       SerializeWithLength(request));
}

std::uint64_t VosNetClient::GetAuthorizationCode(const std::string& client_id,
                                                 const std::string& scope) {
    vosnet::GetAuthorizationCodeRequest request;
    request.set_client_id(client_id);
    request.set_scope(scope);
    return SendRequest(static_cast<std::uint16_t>(CommandType::GetAuthorizationCode),
                       SerializeWithLength(request));
}

std::uint64_t VosNetClient::ReportTrophyUnlock(const ComId& com_id, std::int32_t trophy_id,
                                               std::uint64_t timestamp) {
    vosnet::UnlockTrophyRequest request;
    request.set_trophy_id(trophy_id);
    request.set_timestamp(timestamp);
    // Serialized as plain bytes for BuildComIdPayload, not with SerializeWithLength as in the
    // requests above. The string has to live until the payload is built, since only a view of it
    // is passed.
    const std::string bytes = request.SerializeAsString();
    return SendRequest(
        static_cast<std::uint16_t>(CommandType::UnlockTrophy),
        BuildComIdPayload(com_id,
                          {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

std::uint64_t
VosNetClient::SyncTrophies(const ComId& com_id,
                           const std::vector<std::pair<std::int32_t, std::uint64_t>>& list) {
    vosnet::SyncTrophiesRequest request;
    // Entries go out in the order given, with duplicates kept, and an empty list still sends a
    // request. The whole list travels in one packet, so one that exceeds MaxBodySize is refused by
    // QueueRequest with an id of 0.
    for (const auto& [id, timestamp] : list) {
        auto* entry = request.add_trophies();
        entry->set_trophy_id(id);
        entry->set_timestamp(timestamp);
    }
    const std::string bytes = request.SerializeAsString();
    return SendRequest(
        static_cast<std::uint16_t>(CommandType::SyncTrophies),
        BuildComIdPayload(com_id,
                          {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

} // namespace VosNet
