#include "http_test_server.h"

#include <chrono>
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Test::Http {

namespace {

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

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
    server->stop();
    if (thread.joinable()) {
        thread.join();
    }
}

bool Server::Start() {
    server->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        ++requests;
        return httplib::Server::HandlerResponse::Unhandled;
    });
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

} // namespace Test::Http
