// The vosNet client's costs against plain sockets doing the same byte traffic:
// - 10,000 LookupOnlineId round trips through SendRequest, the test server, WaitForReplies
//   (the waiting caller reads its own reply) and on_reply, against a blocking TCP ping-pong of
//   the same byte counts on loopback, and against that ping-pong with its replies received on a
//   thread of their own (the floor of a client whose reader thread hands each reply over);
// - the same round trips chained in the reply callback, which leaves the hand-off out;
// - the reader framing and dispatching 100,000 replies from a socketpair, against recv of the
//   same bytes into a buffer of the same size, framed and copied out.
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <semaphore>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "common/elf_info.h"
#include "vosnet/client.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace {

using VosNet::Bytes;

constexpr int RoundTrips = 10000;
constexpr int Replies = 100000;

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

Bytes LookupRequestBody() {
    vosnet::LookupOnlineIdRequest request;
    request.set_npid("bob");
    return VosNet::SerializeWithLength(request);
}

// The test server and a client signed in to it; `on_reply` is set before the start.
struct SignedIn {
    VosNetTest::TestServer server;
    std::shared_ptr<VosNet::VosNetClient> client = std::make_shared<VosNet::VosNetClient>();

    bool Start() {
        Common::ElfInfo::Instance().initialized = true;
        server.AddAccount({"alice", "pw", "", 1, "", {}, {}, {}, {}});
        server.AddAccount({"bob", "pw", "", 2, "", {}, {}, {}, {}});
        server.Start();
        client->Start("127.0.0.1", server.Port(), "alice", "pw", "");
        return client->WaitForLogin() == 0;
    }
    ~SignedIn() {
        client->Stop();
        server.Stop();
    }
};

void BM_RoundTripsThroughTheClient(benchmark::State& state) {
    SignedIn session;
    std::binary_semaphore answered{0};
    session.client->on_reply = [&](std::uint16_t, std::uint64_t, std::uint8_t, const Bytes&) {
        answered.release();
    };
    if (!session.Start()) {
        state.SkipWithError("login failed");
        return;
    }
    const Bytes body = LookupRequestBody();
    const auto reply_came = [&] { return answered.try_acquire(); };
    for (auto _ : state) {
        for (int i = 0; i < RoundTrips; ++i) {
            session.client->SendRequest(41, body);
            if (!session.client->WaitForReplies(reply_came, 20000)) {
                state.SkipWithError("no reply");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * RoundTrips);
}

// The client's own round trip, without the hand-off to another thread: each reply's callback
// sends the next request from the reader thread, as the login sequence does.
void BM_RoundTripsChainedInTheCallback(benchmark::State& state) {
    SignedIn session;
    VosNet::VosNetClient& client = *session.client;
    const Bytes body = LookupRequestBody();
    std::atomic<int> left{0};
    std::binary_semaphore finished{0};
    client.on_reply = [&](std::uint16_t, std::uint64_t, std::uint8_t, const Bytes&) {
        if (left.fetch_sub(1) > 1) {
            client.SendRequest(41, body);
        } else {
            finished.release();
        }
    };
    if (!session.Start()) {
        state.SkipWithError("login failed");
        return;
    }
    for (auto _ : state) {
        left = RoundTrips;
        client.SendRequest(41, body);
        finished.acquire();
    }
    state.SetItemsProcessed(state.iterations() * RoundTrips);
}

// A plain TCP connection on loopback to a thread answering each request with the bytes of the
// server's reply packet.
struct PlainPeer {
    std::size_t request_size = VosNet::HeaderSize + LookupRequestBody().size();
    std::size_t reply_size = 0;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    std::thread server;

    PlainPeer() {
        vosnet::LookupOnlineIdReply reply;
        reply.set_account_id(2);
        reply.set_npid("bob");
        reply_size = VosNet::HeaderSize + 1 + VosNet::SerializeWithLength(reply).size();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(listener, 1);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        server = std::thread([this] {
            const int peer = ::accept(listener, nullptr, nullptr);
            std::vector<std::uint8_t> in(request_size), out(reply_size, 1);
            while (ReadAll(peer, in.data(), in.size()) &&
                   WriteAll(peer, out.data(), out.size())) {
            }
            ::close(peer);
        });
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    }
    ~PlainPeer() {
        ::shutdown(fd, SHUT_RDWR);
        server.join();
        ::close(fd);
        ::close(listener);
    }
};

// The same bytes each way: the request packet, then the server's reply packet.
void BM_RoundTripsPlainTcp(benchmark::State& state) {
    PlainPeer peer;
    std::vector<std::uint8_t> out(peer.request_size, 2), in(peer.reply_size);
    for (auto _ : state) {
        for (int i = 0; i < RoundTrips; ++i) {
            WriteAll(peer.fd, out.data(), out.size());
            ReadAll(peer.fd, in.data(), in.size());
        }
    }
    state.SetItemsProcessed(state.iterations() * RoundTrips);
}

// The floor of a client whose replies arrive on a reader thread: the same plain TCP traffic,
// but a thread of its own receives each reply and hands it to the caller the way the client's
// benchmark does, so a round trip has the client's three thread wake-ups and none of its work.
void BM_RoundTripsPlainTcpWithAReaderThread(benchmark::State& state) {
    PlainPeer peer;
    std::binary_semaphore answered{0};
    std::thread reader([&] {
        std::vector<std::uint8_t> in(peer.reply_size);
        while (ReadAll(peer.fd, in.data(), in.size())) {
            answered.release();
        }
    });
    std::vector<std::uint8_t> out(peer.request_size, 2);
    for (auto _ : state) {
        for (int i = 0; i < RoundTrips; ++i) {
            WriteAll(peer.fd, out.data(), out.size());
            answered.acquire();
        }
    }
    ::shutdown(peer.fd, SHUT_RDWR);
    reader.join();
    state.SetItemsProcessed(state.iterations() * RoundTrips);
}

Bytes ReplyStream() {
    vosnet::LookupOnlineIdReply reply;
    reply.set_account_id(2);
    reply.set_npid("bob");
    Bytes body{0};
    const Bytes framed = VosNet::SerializeWithLength(reply);
    body.insert(body.end(), framed.begin(), framed.end());
    Bytes stream;
    for (int i = 0; i < Replies; ++i) {
        const Bytes packet = VosNet::BuildAnyPacket(VosNet::PacketType::Reply, 41,
                                                    static_cast<std::uint64_t>(i + 1), body);
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    return stream;
}

template <typename Read>
void FeedSocketPair(benchmark::State& state, const Bytes& stream, Read read) {
    for (auto _ : state) {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        std::thread writer([&] {
            WriteAll(fds[1], stream.data(), stream.size());
            ::shutdown(fds[1], SHUT_WR);
        });
        read(fds[0]);
        writer.join();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    state.SetItemsProcessed(state.iterations() * Replies);
}

void BM_ReaderDispatch(benchmark::State& state) {
    const Bytes stream = ReplyStream();
    FeedSocketPair(state, stream, [](int fd) {
        VosNet::VosNetClient client;
        std::uint64_t count = 0;
        client.on_reply = [&](std::uint16_t, std::uint64_t, std::uint8_t, const Bytes&) {
            ++count;
        };
        client.RunReaderLoop(fd);
        benchmark::DoNotOptimize(count);
    });
}

// Receives into one buffer of the reader's size and frames each packet out of it, copying its
// body out as the reader hands it on.
void BM_ReaderPlainRecv(benchmark::State& state) {
    const Bytes stream = ReplyStream();
    FeedSocketPair(state, stream, [](int fd) {
        std::vector<std::uint8_t> buffer(64 * 1024);
        std::size_t begin = 0;
        std::size_t end = 0;
        std::vector<std::uint8_t> body;
        std::uint64_t count = 0;
        for (;;) {
            if (end - begin >= VosNet::HeaderSize) {
                const std::size_t total = VosNet::ReadU32({buffer.data() + begin, end - begin}, 3);
                if (end - begin >= total) {
                    body.assign(buffer.begin() + static_cast<std::ptrdiff_t>(begin + VosNet::HeaderSize),
                                buffer.begin() + static_cast<std::ptrdiff_t>(begin + total));
                    begin += total;
                    ++count;
                    continue;
                }
            }
            std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(begin),
                      buffer.begin() + static_cast<std::ptrdiff_t>(end), buffer.begin());
            end -= begin;
            begin = 0;
            const ssize_t n = ::recv(fd, buffer.data() + end, buffer.size() - end, 0);
            if (n <= 0) {
                break;
            }
            end += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(count);
        benchmark::DoNotOptimize(body);
    });
}

} // namespace

BENCHMARK(BM_RoundTripsThroughTheClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoundTripsChainedInTheCallback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoundTripsPlainTcp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoundTripsPlainTcpWithAReaderThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaderDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaderPlainRecv)->Unit(benchmark::kMillisecond)->UseRealTime();
