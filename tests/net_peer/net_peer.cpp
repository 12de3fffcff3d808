// A peer for the two-process P2P tests: "serve PORTFILE" runs a transport on 127.0.0.1, writes
// its UDP port to PORTFILE and takes one stream; "connect PORT" connects to such a server. Each
// side sends 8 MiB with both protections and checks the 8 MiB it receives; exit 0 when all
// bytes arrived as sent.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include "core/net/p2p_transport.h"

namespace {

using namespace Core::Net::P2P;
using Bytes = std::vector<std::uint8_t>;

// Both modes move data through Pump with mirrored patterns: the server sends Pattern(8) and
// expects Pattern(7), the client the reverse. Start gives each process its own loopback transport
// holding the same key and communication value. The server must bind and listen before it
// publishes its port, since a client may connect as soon as the port file can be read. Main
// returns 1 when setup or the transfer fails and 2 for bad arguments.
constexpr std::size_t Size = 8 << 20;

// A linear congruential generator, so both processes derive equal bytes from the seed alone. The
// arithmetic wraps modulo 2^32: seed 7 starts at x = 1401181144. The top byte is used because the
// low bits of such a generator repeat after short periods.
Bytes Pattern(std::uint8_t seed) {
    Bytes data(Size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& byte : data) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
}

// Sends and receives in turns on one thread, so two peers that both have 8 MiB to send keep
// draining each other instead of stalling on full buffers. The final comparison catches wrong,
// missing and surplus bytes, also after the deadline.
bool Pump(StreamSocket& socket, const Bytes& out, const Bytes& expected) {
    std::size_t sent = 0;
    Bytes in;
    Bytes buffer(65536);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while ((sent < out.size() || in.size() < expected.size()) &&
           std::chrono::steady_clock::now() < end) {
        bool moved = false;
        if (sent < out.size()) {
            const StreamResult r = socket.Send(out.data() + sent, out.size() - sent);
            // 35 does not end the transfer; the loop goes round and tries again.
            if (r.error != 0 && r.error != 35) {
                std::fprintf(stderr, "send failed: %u\n", r.error);
                return false;
            }
            sent += r.count;
            moved |= r.count > 0;
        }
        const StreamResult r = socket.Receive(buffer.data(), buffer.size(), false);
        if (r.error != 0 && r.error != 35) {
            std::fprintf(stderr, "receive failed: %u\n", r.error);
            return false;
        }
        in.insert(in.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.count));
        moved |= r.count > 0;
        if (!moved) {
            const Readiness& readiness = *socket.GetReadiness();
            // Both descriptors are polled for POLLIN, because writability is also signalled by a
            // descriptor that becomes readable. Once everything is sent, the second is -1, which
            // poll ignores. The 100 ms limit lets the loop check its deadline again.
            pollfd entries[2] = {{readiness.readable.read_fd, POLLIN, 0},
                                 {sent < out.size() ? readiness.writable.read_fd : -1, POLLIN, 0}};
            poll(entries, 2, 100);
        }
    }
    return in == expected;
}

std::shared_ptr<Transport> Start() {
    auto keyring = std::make_shared<Keyring>();
    keyring->SetDefaultKey({3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3});
    keyring->SetCommunicationValue(0xC0FFEE, true);
    Core::Net::Host::Error error = 0;
    // Port 0 lets the system pick a free port, which Port() reports later.
    auto transport =
        Transport::Create(AF_INET, *Endpoint::FromIPv4("127.0.0.1", 0),
                          std::make_unique<FramingCodec>(keyring, nullptr), {}, &error);
    if (!transport) {
        std::fprintf(stderr, "no transport: %u\n", error);
    }
    return transport;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: net_peer serve PORTFILE | connect PORT\n");
        return 2;
    }
    const auto transport = Start();
    if (!transport) {
        return 1;
    }
    const std::string mode = argv[1];
    if (mode == "serve") {
        auto listener = transport->NewStreamSocket();
        listener->SetProtection({true, true});
        // The stream port 1 is the one the client passes to Connect; it is separate from the
        // transport's UDP port.
        if (listener->Bind(1) != 0 || listener->Listen(1) != 0) {
            return 1;
        }
        // The temporary stream closes at the end of this statement, so the line is flushed before
        // the wait for a client begins.
        std::ofstream(argv[2]) << "port " << transport->Port() << "\n";
        std::shared_ptr<StreamSocket> server;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!server && std::chrono::steady_clock::now() < end) {
            server = listener->Accept(nullptr, nullptr).first;
            if (!server) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return server && Pump(*server, Pattern(8), Pattern(7)) ? 0 : 1;
    }
    if (mode == "connect") {
        const int port = std::atoi(argv[2]);
        // atoi gives 0 for text that is not a number, which is refused here. The upper limit keeps
        // the cast below exact: 65536 would become 0.
        if (port <= 0 || port > 65535) {
            return 2;
        }
        auto client = transport->NewStreamSocket();
        client->SetProtection({true, true});
        // 36 is the one result accepted here; even 0 ends the run.
        if (client->Connect(*Endpoint::FromIPv4("127.0.0.1", static_cast<std::uint16_t>(port)),
                            1) != 36) {
            return 1;
        }
        const bool ok = Pump(*client, Pattern(7), Pattern(8));
        // Let the last acknowledgements go out before the transport stops.
        client->Shutdown(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return ok ? 0 : 1;
    }
    return 2;
}
