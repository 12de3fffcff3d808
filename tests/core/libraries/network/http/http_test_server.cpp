/*
 * Makes short-lived certificates by running the openssl program, and serves clients over loopback
 * in two ways. Server lets httplib do the protocol on one thread and counts the requests.
 * RawServer works on bare sockets: an acceptor thread starts a thread for each connection, which
 * reads the request's head if asked to and then hands the connection to the test's script. The
 * Connection methods share the server's stopping flag and wait in slices, so that the destructor
 * can set the flag and then join the acceptor and the connection threads in turn.
 */
#include "http_test_server.h"

#include <chrono>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Test::Http {

namespace {

// True only if the shell ran the command and it exited with 0. The output is discarded, so a
// failure is seen only in this result.
bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Needs the files of `ca` in `dir` already, so MakeCa has to run first. It makes a key and a
// signing request, then has the CA sign it; the alternative names go in through the extension file
// at the signing step.
bool MakeSigned(const std::filesystem::path& dir, const std::string& name, const std::string& ca,
                const std::string& san) {
    const std::string d = dir.string() + "/";
    const std::string ext = d + name + ".ext";
    if (!WriteFile(ext, "subjectAltName=" + san + "\n")) {
        return false;
    }
    return Run("openssl req -newkey rsa:2048 -nodes -keyout " + d + name + ".key -out " + d + name +
               ".csr -subj /CN=" + name) &&
           Run("openssl x509 -req -in " + d + name + ".csr -CA " + d + ca + ".pem -CAkey " + d +
               ca + ".key -CAcreateserial -days 2 -out " + d + name + ".pem -extfile " + ext);
}

bool MakeCa(const std::filesystem::path& dir, const std::string& name) {
    const std::string d = dir.string() + "/";
    return Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + d + name +
               ".key -out " + d + name + ".pem -subj /CN=" + name);
}

} // namespace

Certificates MakeCertificates(const std::filesystem::path& dir) {
    Certificates c;
    // The chain stops at the first failure and leaves ok false. The paths below are filled in
    // either way, so callers have to check ok before they use them.
    c.ok = MakeCa(dir, "testca") && MakeCa(dir, "strangerca") &&
           MakeSigned(dir, "good", "testca", "DNS:localhost,IP:127.0.0.1") &&
           MakeSigned(dir, "other", "testca", "DNS:other.example") &&
           MakeSigned(dir, "stranger", "strangerca", "DNS:localhost,IP:127.0.0.1");
    c.ca_cert = dir / "testca.pem";
    c.good_cert = dir / "good.pem";
    c.good_key = dir / "good.key";
    c.other_cert = dir / "other.pem";
    c.other_key = dir / "other.key";
    c.stranger_cert = dir / "stranger.pem";
    c.stranger_key = dir / "stranger.key";
    return c;
}

Server::Server(std::unique_ptr<httplib::Server> s) : server(std::move(s)) {}

Server::~Server() {
    // Makes listen_after_bind return, without which the join would never end. There is no thread
    // to join if Start was not called or could not bind.
    server->stop();
    if (thread.joinable()) {
        thread.join();
    }
}

bool Server::Start() {
    // Runs before routing, so requests that match no handler are counted too. Unhandled lets
    // httplib go on to the handlers.
    server->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        ++requests;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Binding happens on the caller's thread, so the port is known before the server's thread
    // exists.
    bound_port = server->bind_to_any_port("127.0.0.1");
    if (bound_port <= 0) {
        return false;
    }
    thread = std::thread([this] { server->listen_after_bind(); });
    return WaitUntil([this] { return server->is_running(); });
}

int RefusingPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

namespace {

constexpr int MaxConnections = 64;
// The longest single wait before the stopping flag is looked at again.
constexpr auto Slice = std::chrono::milliseconds(50);

} // namespace

bool RawServer::Connection::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (stopping) {
            return false;
        }
        pollfd entry{fd, POLLOUT, 0};
        if (::poll(&entry, 1, static_cast<int>(Slice.count())) <= 0) {
            continue;
        }
        // With MSG_NOSIGNAL a client that has gone gives an error here instead of a SIGPIPE that
        // would end the test program.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        // One send may take fewer bytes than offered, so the rest goes round again. The count runs
        // over the connection's whole life, and Flood relies on it.
        sent += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawServer::Connection::Trickle(std::string_view bytes, std::chrono::milliseconds gap) {
    return Steady(bytes, 1, gap);
}

// Ten bytes in pieces of 4 go out as 4, 4 and 2, with a pause after each, the last included.
// `piece` must be above 0, or nothing is ever taken off `bytes`.
bool RawServer::Connection::Steady(std::string_view bytes, std::size_t piece,
                                   std::chrono::milliseconds gap) {
    while (!bytes.empty()) {
        const std::string_view now = bytes.substr(0, piece);
        if (!Send(now) || !Pause(gap)) {
            return false;
        }
        bytes.remove_prefix(now.size());
    }
    return true;
}

// Repeats `unit` into a block of at least 64 KiB to save calls; an empty unit would never fill it.
// `total` includes what was sent on the connection before. With a 16-byte unit and 100000 bytes
// from a fresh start, the block of 65536 goes first, then 34464.
bool RawServer::Connection::Flood(std::string_view unit, std::uint64_t total) {
    std::string block;
    while (block.size() < 64 * 1024) {
        block += unit;
    }
    while (sent < total) {
        if (!Send(std::string_view{block}.substr(
                0, std::min<std::uint64_t>(block.size(), total - sent)))) {
            return false;
        }
    }
    return true;
}

bool RawServer::Connection::WaitForClientClose(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!stopping && std::chrono::steady_clock::now() < until) {
        pollfd entry{fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&entry, 1, static_cast<int>(Slice.count())) > 0) {
            char byte;
            // Takes waiting bytes off one at a time, so unread request data does not hide the
            // close behind it. 0 is an orderly close, and an error such as a reset also counts as
            // gone.
            const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                return true;
            }
        }
    }
    return false;
}

bool RawServer::Connection::Pause(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping) {
            return false;
        }
        // Sleeps for a slice or for what is left, whichever is shorter: 120 ms become about 50, 50
        // and 20.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            Slice, until - std::chrono::steady_clock::now()));
    }
    return !stopping;
}

RawServer::RawServer(Script s, bool reads_head)
    : script(std::move(s)), reads_request_head{reads_head} {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // Any failing step returns early with the port still -1 and no acceptor thread, which the
    // destructor allows for.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return;
    }
    bound_port = ntohs(addr.sin_port);
    acceptor = std::thread([this] {
        // After 64 connections the thread ends, and later clients are no longer accepted.
        while (!stopping && accepted < MaxConnections) {
            pollfd entry{listener, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(Slice.count())) <= 0) {
                continue;
            }
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            ++accepted;
            std::scoped_lock lock{mutex};
            threads.emplace_back([this, fd] { Serve(fd); });
        }
    });
}

RawServer::~RawServer() {
    // The order matters. The flag ends the waits, and joining the acceptor first means that no
    // thread can be added once the list has been swapped out.
    stopping = true;
    if (acceptor.joinable()) {
        acceptor.join();
    }
    std::vector<std::thread> running;
    {
        std::scoped_lock lock{mutex};
        running.swap(threads);
    }
    for (std::thread& thread : running) {
        thread.join();
    }
    if (listener >= 0) {
        ::close(listener);
    }
}

void RawServer::Serve(int fd) {
    // The request's head: up to its empty line, within 64 KiB and a few seconds.
    std::string head;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The head is only waited for; the script does not get to see it. If the client closes or time
    // runs out, the script runs all the same.
    while (reads_request_head && !stopping && head.find("\r\n\r\n") == std::string::npos &&
           head.size() < 65536 && std::chrono::steady_clock::now() < until) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(Slice.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    Connection connection{fd, stopping};
    // Connections run at the same time and share this one script object, so anything the script
    // captures and changes needs its own locking.
    script(connection);
    ::close(fd);
}

} // namespace Test::Http
