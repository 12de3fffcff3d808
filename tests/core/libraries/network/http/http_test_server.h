// Loopback HTTP and HTTPS servers for the HTTP library's tests, and a CA with server
// certificates made by openssl at test time.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/test_support.h"

namespace Test::Http {

// A test CA and two server certificates it signed: one for 127.0.0.1 and localhost, one for
// another name only.
struct Certificates {
    std::filesystem::path ca_cert;
    std::filesystem::path good_cert, good_key;
    std::filesystem::path other_cert, other_key;
    // A CA nobody trusts and a certificate for 127.0.0.1 it signed.
    std::filesystem::path stranger_cert, stranger_key;
    bool ok = false;
};
Certificates MakeCertificates(const std::filesystem::path& dir);

// A server on 127.0.0.1 at an ephemeral port, running on its own thread until destroyed.
class Server {
public:
    explicit Server(std::unique_ptr<httplib::Server> server);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    httplib::Server& http() {
        return *server;
    }
    int port() const {
        return bound_port;
    }
    // Starts listening and waits until the server runs; false when it never did.
    bool Start();
    std::atomic<int> requests{0};

private:
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int bound_port = -1;
};

// A port on 127.0.0.1 that refuses connections (bound, never listened on, then closed).
int RefusingPort();

// A hostile server on 127.0.0.1: each connection (at most 64) reads the request's head (unless
// told not to, for a script that answers before any request, as in a TLS handshake), then runs
// the script, which sends what it likes as slowly as it likes. Every wait in it is bounded and
// ends when the server is destroyed.
class RawServer {
public:
    class Connection {
    public:
        // False once the client has gone or the server stops.
        bool Send(std::string_view bytes);
        // Sends `bytes` one at a time, `gap` apart.
        bool Trickle(std::string_view bytes, std::chrono::milliseconds gap);
        // Sends `bytes` in pieces of `piece` bytes, `gap` apart.
        bool Steady(std::string_view bytes, std::size_t piece, std::chrono::milliseconds gap);
        // Sends `unit` again and again until `total` bytes went or the client has gone.
        bool Flood(std::string_view unit, std::uint64_t total);
        // True once the client has closed its end; false when `limit` passed first.
        bool WaitForClientClose(std::chrono::milliseconds limit);
        bool Pause(std::chrono::milliseconds time);
        std::uint64_t sent = 0;

    private:
        friend class RawServer;
        Connection(int fd, const std::atomic<bool>& stopping) : fd{fd}, stopping{stopping} {}
        int fd;
        const std::atomic<bool>& stopping;
    };
    using Script = std::function<void(Connection&)>;

    explicit RawServer(Script script, bool reads_request_head = true);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const {
        return bound_port;
    }
    int Accepted() const {
        return accepted.load();
    }

private:
    void Serve(int fd);

    Script script;
    bool reads_request_head;
    int listener = -1;
    int bound_port = -1;
    std::atomic<bool> stopping{false};
    std::atomic<int> accepted{0};
    std::mutex mutex;
    std::vector<std::thread> threads;
    std::thread acceptor;
};

} // namespace Test::Http
