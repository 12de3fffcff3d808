// The real exchange against a server on 127.0.0.1 that answers with the input's bytes, whatever
// they are: status line, header block, body framing and gzip inflation as the library reads a
// hostile server. Redirects are not followed, so the input steers no connection elsewhere. What
// comes back stays inside the library's bounds.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/emulator_settings.h"
#include "core/libraries/network/http/http_internal.h"

using namespace Libraries::Http;

namespace {

// One connection at a time: reads the request's head, sends the answer, closes.
class Answerer {
public:
    Answerer() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(addr);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) ||
            ::listen(listener, 4) ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length)) {
            std::abort();
        }
        port = ntohs(addr.sin_port);
        std::thread{[this] { Run(); }}.detach();
    }

    void Answer(std::string bytes) {
        std::scoped_lock lock{mutex};
        answer = std::move(bytes);
    }
    std::uint16_t port = 0;

private:
    void Run() {
        while (true) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            ReadHead(fd);
            std::string bytes;
            {
                std::scoped_lock lock{mutex};
                bytes = answer;
            }
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                const ssize_t n =
                    ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(fd, SHUT_WR);
            // Until the client has read what it wants and closed, within a bound.
            pollfd entry{fd, POLLIN, 0};
            char sink[4096];
            while (::poll(&entry, 1, 2000) > 0 && ::recv(fd, sink, sizeof(sink), 0) > 0) {
            }
            ::close(fd);
        }
    }

    static void ReadHead(int fd) {
        std::string head;
        pollfd entry{fd, POLLIN, 0};
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 &&
               ::poll(&entry, 1, 2000) > 0) {
            char buffer[2048];
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                return;
            }
            head.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int listener = -1;
    std::mutex mutex;
    std::string answer;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Answerer* answerer = [] {
        EmulatorSettingsImpl::GetInstance()->network.disable_https.value = false;
        // A ceiling the inputs can reach.
        SetResponseBodyCeiling(64 * 1024);
        return new Answerer();
    }();
    answerer->Answer(std::string(reinterpret_cast<const char*>(data), size));

    RequestSnapshot snapshot;
    snapshot.scheme = "http";
    snapshot.host = "127.0.0.1";
    snapshot.port = answerer->port;
    snapshot.path = "/";
    snapshot.settings.auto_redirect = false;
    snapshot.settings.connect_timeout_us = 1'000'000;
    snapshot.settings.send_timeout_us = 1'000'000;
    snapshot.settings.recv_timeout_us = 1'000'000;
    ExchangeResult out;
    std::uint32_t events = 0;
    const std::int32_t rc = RunRealHttpRequest(snapshot, out, events);
    if (rc == 0) {
        // A status line, at most the bounded block, and the last empty line.
        if (out.body.size() > 64 * 1024 || out.content_length != out.body.size() ||
            out.header_blob.rfind("HTTP/1.1 ", 0) != 0 ||
            out.header_blob.size() > 2 * MaxResponseHeaderBytes + 64) {
            std::abort();
        }
    } else if (!out.body.empty() || !out.header_blob.empty() ||
               out.content_length_result != HttpError::NoResponse) {
        std::abort();
    }
    return 0;
}
