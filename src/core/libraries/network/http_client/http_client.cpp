/*
 * Bounds an httplib exchange by overriding what the client does with its connected socket.
 * MakeClient builds a GuardedClient, whose process_socket wraps the socket in a GuardedStream; the
 * library then reads and writes through that stream, which charges the bytes to the caller's
 * Budget. Send clears Budget::in_headers once the head is parsed, and that switches the stream
 * from the header rules to the body rules, so an exchange has to go through Send. After a failure
 * FailureText reads the same Budget and the watch to say what ended it. Nothing here resets a
 * Budget, so each response needs a fresh one.
 */
#include "core/libraries/network/http_client/http_client.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <type_traits>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

namespace HttpClient {

namespace {

using Micros = std::chrono::microseconds;
using Clock = std::chrono::steady_clock;

// Waits until the socket can be read or written (`events`) or `deadline` passes; false then.
bool WaitFor(int sock, short events, std::chrono::steady_clock::time_point deadline) {
    // Each turn works out the time left anew, so a signal or an early wake-up neither extends nor
    // shortens the whole wait.
    while (true) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return false;
        }
        // Rounded up: with 0.4 ms left, rounding down would poll with 0 and spin until the
        // deadline. The cap of 1 << 30 ms (about 12 days) keeps the value within poll's int; a
        // longer wait just takes another turn.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd entry{sock, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(ms, 1 << 30)));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            // Nothing more will come; the read or write that follows reports it.
            return true;
        }
    }
}

// For a family other than IPv4 and IPv6 the text is empty and `port` keeps the caller's value,
// which is why Address sets it to 0 first.
std::string AddressText(const sockaddr_storage& address, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
        port = ntohs(v6.sin6_port);
    }
    return text;
}

// The client's view of the connection, plain or TLS. A write waits at most the write time-out;
// reads are bounded by the read time-out as a whole (the head within it of the first read, which
// comes once the request is out; the body by the least it must bring in each stretch of it),
// which also bounds every single read by it. Bytes handed to the client are counted against the
// step's budget: the header block in bytes and lines, the rest against the body ceiling and its
// framing.
class GuardedStream final : public httplib::Stream {
public:
    GuardedStream(int sock, SSL* ssl, Micros read_timeout, Micros write_timeout, Budget& budget,
                  Common::ExchangeWatch* watch)
        : sock{sock}, ssl{ssl}, read_timeout{read_timeout},
          write_timeout{write_timeout}, budget{budget}, watch{watch} {
        // Never blocked inside a read or write: a TLS record cut short would hold one for ever.
        flags = ::fcntl(sock, F_GETFL);
        // Only a socket found in blocking mode is changed, and the destructor tests the same saved
        // flags, so the client gets the socket back in the mode it handed over. When F_GETFL
        // fails, flags is -1 and both leave the socket alone.
        if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
            ::fcntl(sock, F_SETFL, flags | O_NONBLOCK);
        }
        // Copied out because FailureText runs when this stream is already gone.
        budget.read_timeout = read_timeout;
    }
    ~GuardedStream() override {
        if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
            ::fcntl(sock, F_SETFL, flags);
        }
    }
    GuardedStream(const GuardedStream&) = delete;
    GuardedStream& operator=(const GuardedStream&) = delete;

    bool is_readable() const override {
        // Bytes already taken off the socket are invisible to poll: they sit in `buffer` or,
        // decrypted, inside the TLS library. Without this test a response that has fully arrived
        // could be waited for until the deadline.
        if (begin < end || (ssl != nullptr && SSL_pending(ssl) > 0)) {
            return true;
        }
        if (!WaitFor(sock, POLLIN, ReadDeadline())) {
            NoteStall();
            return false;
        }
        return true;
    }
    bool is_writable() const override {
        return WaitFor(sock, POLLOUT, std::chrono::steady_clock::now() + write_timeout);
    }

    // Serves from `buffer` and goes to the socket only when that is empty. Bytes are charged by
    // Admit when handed over, not when received, so body bytes that came in the same recv as the
    // end of the head still count as body.
    ssize_t read(char* ptr, size_t size) override {
        if (size == 0) {
            return 0;
        }
        FollowPhase();
        if (begin == end) {
            const ssize_t got = Receive();
            if (got <= 0) {
                return got;
            }
        }
        // Admit may grant fewer bytes than asked for; the rest stays buffered for the next call. A
        // grant of 0 means a limit was passed and becomes -1, since 0 would read as a normal end
        // of the stream.
        const std::size_t n = Admit(std::min(size, end - begin));
        if (n == 0) {
            return -1;
        }
        std::memcpy(ptr, buffer.data() + begin, n);
        begin += n;
        return static_cast<ssize_t>(n);
    }

    // May send only part of `size` and returns how much, leaving the rest to the caller's next
    // call. The deadline is set once, so retries within one call share one write time-out.
    ssize_t write(const char* ptr, size_t size) override {
        if (size == 0) {
            return 0;
        }
        const auto deadline = std::chrono::steady_clock::now() + write_timeout;
        // SSL_write takes its length as an int. `ptr` and `chunk` stay the same through the loop
        // because OpenSSL wants an unfinished write repeated with the same arguments.
        const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 30));
        while (!Stopped()) {
            short wait = POLLOUT;
            if (ssl != nullptr) {
                const int sent = SSL_write(ssl, ptr, chunk);
                if (sent > 0) {
                    return sent;
                }
                const int error = SSL_get_error(ssl, sent);
                // TLS may have to take in a record from the peer before it can send, so a write
                // can end up waiting for input; Receive has the mirror case.
                if (error == SSL_ERROR_WANT_READ) {
                    wait = POLLIN;
                } else if (error != SSL_ERROR_WANT_WRITE) {
                    return -1;
                }
            } else {
                const ssize_t sent = ::send(sock, ptr, static_cast<size_t>(chunk), MSG_NOSIGNAL);
                if (sent >= 0) {
                    return sent;
                }
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    return -1;
                }
            }
            if (!WaitFor(sock, wait, deadline)) {
                return -1;
            }
        }
        return -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(::getsockname, ip, port);
    }
    socket_t socket() const override {
        return sock;
    }

private:
    bool Stopped() const {
        return watch != nullptr && watch->Stopped();
    }

    // The head's time starts with the first read, the body's with the first read after the head.
    void FollowPhase() const {
        if (phase == Phase::Request) {
            phase = Phase::Head;
            window_start = Clock::now();
        }
        if (phase == Phase::Head && !budget.in_headers) {
            phase = Phase::Body;
            window_start = Clock::now();
            window_bytes = 0;
        }
    }
    // Counted from the start of the window, not from now. With a 5 s time-out, a head whose bytes
    // arrive 4 s apart gets no extension from each byte and ends 5 s after the first read.
    Clock::time_point ReadDeadline() const {
        FollowPhase();
        return window_start + read_timeout;
    }
    void NoteStall() const {
        budget.stalled = phase == Phase::Body ? Stall::Body : Stall::Head;
    }
    void Address(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        port = 0;
        ip.clear();
        if (query(sock, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            ip = AddressText(address, port);
        }
    }

    // Fills the empty buffer: the byte count, 0 at the end of the stream, -1 on a failure, a
    // stall (noted in the budget) or a stopped exchange.
    ssize_t Receive() {
        // Taken once on entry, so going round the loop after EINTR or a partial TLS record gains
        // no time.
        const auto deadline = ReadDeadline();
        while (!Stopped()) {
            short wait = POLLIN;
            if (ssl != nullptr) {
                const int got = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
                if (got > 0) {
                    begin = 0;
                    end = static_cast<std::size_t>(got);
                    return got;
                }
                const int error = SSL_get_error(ssl, got);
                // The peer closed the TLS session in order. A connection cut without that notice
                // comes back as another error and returns -1, so a truncated stream isn't taken
                // for a finished one.
                if (error == SSL_ERROR_ZERO_RETURN) {
                    return 0;
                }
                if (error == SSL_ERROR_WANT_WRITE) {
                    wait = POLLOUT;
                } else if (error != SSL_ERROR_WANT_READ) {
                    return -1;
                }
            } else {
                const ssize_t got = ::recv(sock, buffer.data(), buffer.size(), 0);
                if (got > 0) {
                    begin = 0;
                    end = static_cast<std::size_t>(got);
                    return got;
                }
                if (got == 0) {
                    return 0;
                }
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    return -1;
                }
            }
            if (!WaitFor(sock, wait, deadline)) {
                NoteStall();
                return -1;
            }
        }
        return -1;
    }

    // How many of the `n` buffered bytes the client may have now; 0 once a limit is reached.
    std::size_t Admit(std::size_t n) {
        if (budget.in_headers) {
            // Cannot wrap: each grant is cut to the room left, so header_bytes stops at
            // MaxHeaderBytes. A head of exactly 65536 bytes passes; asking for one more byte gets
            // n == 0 and sets the overflow.
            const std::uint64_t room = MaxHeaderBytes - budget.header_bytes;
            n = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
            const char* bytes = buffer.data() + begin;
            budget.header_lines += static_cast<std::uint64_t>(std::count(bytes, bytes + n, '\n'));
            budget.header_bytes += n;
            // The status line and the empty line come on top of the header lines.
            if (n == 0 || budget.header_lines > MaxHeaderLines + 2) {
                budget.headers_overflowed = true;
                return 0;
            }
            return n;
        }
        // The same scheme for the body. A body that ends exactly at body_limit is fine if the peer
        // then closes, because read gets 0 from Receive and never comes here; one more byte sets
        // body_overflowed.
        const std::uint64_t room = budget.body_limit - budget.body_bytes;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, room));
        budget.body_bytes += n;
        if (n == 0) {
            budget.body_overflowed = true;
        }
        window_bytes += n;
        // Enough bytes open a new window, which moves ReadDeadline on. With a 5 s time-out, 600
        // bytes at 1 s and 500 at 3 s make 1100, so the next deadline is at 8 s. Short of 1024 the
        // old window keeps running, and the surplus is not carried over.
        if (window_bytes >= MinBodyBytesPerReadTimeout) {
            window_bytes = 0;
            window_start = Clock::now();
        }
        return n;
    }

    const int sock;
    SSL* const ssl;
    const Micros read_timeout;
    const Micros write_timeout;
    Budget& budget;
    // May be null: then only the time-outs and the budget end the exchange.
    Common::ExchangeWatch* watch;
    // The socket's flags as found, or -1 if they couldn't be read.
    int flags = -1;
    enum class Phase : std::uint8_t { Request, Head, Body };
    mutable Phase phase = Phase::Request;
    mutable Clock::time_point window_start{};
    mutable std::uint64_t window_bytes = 0;
    // 16 KiB, the most plaintext one TLS record carries. The unread bytes are [begin, end);
    // Receive overwrites from the front, so it may run only when begin == end.
    std::array<char, 16 * 1024> buffer{};
    std::size_t begin = 0;
    std::size_t end = 0;
};

// A peer's early close makes the TLS library write into a closed socket: the signal that would
// end the process stays pending on this thread while blocked, and is taken before unblocking.
class QuietBrokenPipes {
public:
    QuietBrokenPipes() {
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // The mask belongs to the thread, so the guard has to be made and destroyed on the thread
        // that sends. If blocking fails, `saved` holds nothing usable and the destructor does
        // nothing.
        blocked = pthread_sigmask(SIG_BLOCK, &pipe, &saved) == 0;
    }
    ~QuietBrokenPipes() {
        if (!blocked) {
            return;
        }
        sigset_t pending;
        sigemptyset(&pending);
        const timespec none{0, 0};
        // The signal is taken only if the caller hadn't blocked it already; otherwise a pending
        // one may be the caller's own and is left for it. The zero time-out makes sigtimedwait
        // return at once, and this has to come before the mask is restored, or the signal would be
        // delivered.
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
            sigismember(&saved, SIGPIPE) == 0) {
            sigtimedwait(&pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    }
    QuietBrokenPipes(const QuietBrokenPipes&) = delete;
    QuietBrokenPipes& operator=(const QuietBrokenPipes&) = delete;

private:
    sigset_t pipe;
    sigset_t saved;
    bool blocked = false;
};

// Joins httplib's split time-outs: 5 and 250000 give 5250000 microseconds.
Micros TimeOf(time_t sec, time_t usec) {
    return std::chrono::seconds(sec) + Micros(usec);
}

// The client of one step, plain or TLS, reading and writing through a GuardedStream. From its
// socket's making to the stream's start (the connect and the TLS handshake) the watch holds it
// to the connect time-out.
template <class Client>
class GuardedClient final : public Client {
public:
    template <class... Args>
    GuardedClient(Budget& budget, Common::ExchangeWatch* watch, Args&&... args)
        : Client(std::forward<Args>(args)...), budget{budget}, watch{watch} {
        if (watch != nullptr) {
            // The library calls this for a socket it has just made, before connecting it. The
            // callback holds `this`, so the client must stay at one address; MakeClient keeps it
            // on the heap.
            this->set_socket_options([this](socket_t sock) { Connecting(sock); });
        }
    }

private:
    using Socket = typename Client::Socket;

    // Reads the time-outs at connect time, not at construction, so values set on the client after
    // MakeClient still count. A zero connect time-out sets no limit.
    void Connecting(socket_t sock) {
        watch->Adopt(sock);
        budget.connect_timeout =
            TimeOf(this->connection_timeout_sec_, this->connection_timeout_usec_);
        if (budget.connect_timeout > Micros::zero()) {
            watch->LimitStep(Clock::now() + budget.connect_timeout);
        }
    }

    // Called by the library once the connection is made, TLS handshake included, so the connect
    // limit is lifted first; left in place, it would cut off a slow response. The stream lives for
    // this one call.
    bool process_socket(const Socket& socket,
                        std::function<bool(httplib::Stream&)> callback) override {
        if (watch != nullptr) {
            watch->LimitStep(Clock::time_point::max());
        }
        constexpr bool tls = std::is_same_v<Client, httplib::SSLClient>;
        if (tls && socket.ssl == nullptr) {
            return false;
        }
        GuardedStream stream{socket.sock,
                             tls ? socket.ssl : nullptr,
                             TimeOf(this->read_timeout_sec_, this->read_timeout_usec_),
                             TimeOf(this->write_timeout_sec_, this->write_timeout_usec_),
                             budget,
                             watch};
        return callback(stream);
    }

    Budget& budget;
    Common::ExchangeWatch* watch;
};
using PlainClient = GuardedClient<httplib::ClientImpl>;
using TlsClient = GuardedClient<httplib::SSLClient>;

} // namespace

std::optional<Origin> ParseOrigin(std::string_view text) {
    Origin origin;
    if (const auto end = text.find("://"); end != std::string_view::npos) {
        const std::string_view scheme = text.substr(0, end);
        if (scheme == "https") {
            origin.tls = true;
            origin.port = 443;
        } else if (scheme != "http") {
            return std::nullopt;
        }
        text.remove_prefix(end + 3);
    }
    // Cut before the port is looked for, so a colon in the path or query isn't taken for the
    // port's.
    if (const auto rest = text.find_first_of("/?#"); rest != std::string_view::npos) {
        text = text.substr(0, rest);
    }
    std::string_view host = text;
    std::string_view port;
    // The brackets mark an IPv6 host, whose own colons must not be read as the start of a port.
    // They are dropped from origin.host.
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        const std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            port = after.substr(1);
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty()) {
            return std::nullopt;
        }
    }
    if (host.empty()) {
        return std::nullopt;
    }
    if (!port.empty()) {
        int value = 0;
        // The whole text must be a number: "80a" stops early and fails the end test, "99999999999"
        // fails as out of range, and "0" and "-1" fail the range test.
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc{} || end != port.data() + port.size() || value <= 0 ||
            value > 65535) {
            return std::nullopt;
        }
        origin.port = value;
    }
    origin.host = std::string{host};
    return origin;
}

std::unique_ptr<httplib::ClientImpl> MakeClient(const Origin& origin, Budget& budget,
                                                Common::ExchangeWatch* watch, const Tls& tls) {
    std::unique_ptr<httplib::ClientImpl> client;
    if (origin.tls) {
        auto secure = std::make_unique<TlsClient>(budget, watch, origin.host, origin.port,
                                                  std::string{}, std::string{});
        secure->enable_server_certificate_verification(tls.verify);
        // The client takes over the store, so a Tls that carries one can serve a single client;
        // making a second from it would give the store two owners.
        if (tls.ca_store != nullptr) {
            secure->set_ca_cert_store(tls.ca_store);
        } else if (!tls.ca_file.empty()) {
            secure->set_ca_cert_path(tls.ca_file, "");
        }
        client = std::move(secure);
    } else {
        client = std::make_unique<PlainClient>(budget, watch, origin.host, origin.port);
    }
    client->set_follow_location(false);
    return client;
}

WatchedClient MakeWatchedClient(const Origin& origin, Budget& budget, const Timeouts& timeouts,
                                const Tls& tls) {
    WatchedClient out;
    // The watch comes first because the client keeps a bare pointer to it. Only the connect limit
    // is arranged here; a deadline for the whole exchange is the caller's to set on the watch.
    out.watch = Common::ExchangeWatch::Start();
    out.client = MakeClient(origin, budget, out.watch.get(), tls);
    out.client->set_connection_timeout(timeouts.connect);
    out.client->set_write_timeout(timeouts.write);
    out.client->set_read_timeout(timeouts.read);
    return out;
}

bool Send(httplib::ClientImpl& client, httplib::Request& request, httplib::Response& response,
          httplib::Error& error, Budget& budget) {
    // The caller's handler is set aside and called from the wrapper, after in_headers is cleared.
    // It is put back below because the wrapper refers to this function's locals and must not
    // outlive the call.
    httplib::ResponseHandler own = std::move(request.response_handler);
    request.response_handler = [&budget, &own](const httplib::Response& head) {
        budget.in_headers = false;
        return own ? own(head) : true;
    };
    bool sent = false;
    {
        const QuietBrokenPipes quiet;
        sent = client.send(request, response, error);
    }
    request.response_handler = std::move(own);
    return sent;
}

httplib::ContentReceiverWithProgress CappedBody(std::string& body, std::uint64_t cap,
                                                bool& too_large) {
    return [&body, cap, &too_large](const char* data, std::size_t length, std::uint64_t,
                                    std::uint64_t) {
        // Compared by subtraction so that a huge `length` can't overflow a sum; `body` must not
        // start out longer than `cap`. With cap 10 and 8 bytes held, a part of 2 fits, while a
        // part of 3 is refused whole and `body` stays at 8.
        if (length > cap - body.size()) {
            too_large = true;
            return false;
        }
        body.append(data, length);
        return true;
    };
}

std::string HeaderOverflowText() {
    return "the response's header block passes " + std::to_string(MaxHeaderBytes) + " bytes or " +
           std::to_string(MaxHeaderLines) + " lines";
}

std::string FailureText(httplib::Error error, const Budget& budget,
                        const Common::ExchangeWatch* watch, std::chrono::seconds whole) {
    // Rounded up, so 250 ms reads as "1" and not "0".
    const auto seconds = [](Micros time) {
        return std::to_string(std::chrono::ceil<std::chrono::seconds>(time).count());
    };
    // The watch is asked first: when it ends an exchange, the library also reports an error of its
    // own, which would only be the consequence. For a deadline the text is built from `whole`, so
    // a caller that set one should pass it.
    switch (watch != nullptr ? watch->Why() : Common::ExchangeWatch::Reason::None) {
    case Common::ExchangeWatch::Reason::Deadline:
        return "not over within " + std::to_string(whole.count()) + " s";
    case Common::ExchangeWatch::Reason::StepLimit:
        return "no connection within " + seconds(budget.connect_timeout) + " s";
    case Common::ExchangeWatch::Reason::Stopped:
        return httplib::to_string(httplib::Error::Canceled);
    case Common::ExchangeWatch::Reason::None:
        break;
    }
    // The budget's causes come ahead of `error` because the stream can only return -1, which the
    // library reports as a general failure. body_overflowed isn't looked at here; a caller that
    // sets body_limit checks it itself.
    if (budget.headers_overflowed) {
        return HeaderOverflowText();
    }
    switch (budget.stalled) {
    case Stall::Head:
        return "no whole response head within " + seconds(budget.read_timeout) +
               " s of the request";
    case Stall::Body:
        return "the response body brought under " + std::to_string(MinBodyBytesPerReadTimeout) +
               " bytes in " + seconds(budget.read_timeout) + " s";
    case Stall::None:
        break;
    }
    return httplib::to_string(error);
}

} // namespace HttpClient
