// Loopback HTTP and HTTPS servers for the HTTP library's tests, and a CA with server
// certificates made by openssl at test time.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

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

} // namespace Test::Http
