// The vosNet client's costs against plain sockets doing the same byte traffic:
// - 10,000 LookupOnlineId round trips through SendRequest, the writer, the test server, the
//   reader and on_reply, against a blocking TCP ping-pong of the same byte counts on loopback;
// - the reader framing and dispatching 100,000 replies from a socketpair, against recv of the
//   same bytes in the same header-then-body pieces.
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

void BM_RoundTripsThroughTheClient(benchmark::State& state) {
    Common::ElfInfo::Instance().initialized = true;
    VosNetTest::TestServer server;
    server.AddAccount({"alice", "pw", "", 1, "", {}, {}, {}, {}});
    server.AddAccount({"bob", "pw", "", 2, "", {}, {}, {}, {}});
    server.Start();
    auto client = std::make_shared<VosNet::VosNetClient>();
    std::binary_semaphore answered{0};
    client->on_reply = [&](std::uint16_t, std::uint64_t, std::uint8_t, const Bytes&) {
        answered.release();
    };
    client->Start("127.0.0.1", server.Port(), "alice", "pw", "");
    if (client->WaitForLogin() != 0) {
        state.SkipWithError("login failed");
        return;
    }
    const Bytes body = LookupRequestBody();
    for (auto _ : state) {
        for (int i = 0; i < RoundTrips; ++i) {
            client->SendRequest(41, body);
            answered.acquire();
        }
    }
    client->Stop();
    server.Stop();
    state.SetItemsProcessed(state.iterations() * RoundTrips);
}

// The same bytes each way: the request packet, then the server's reply packet.
void BM_RoundTripsPlainTcp(benchmark::State& state) {
    vosnet::LookupOnlineIdReply reply;
    reply.set_account_id(2);
    reply.set_npid("bob");
    const std::size_t request_size = VosNet::HeaderSize + LookupRequestBody().size();
    const std::size_t reply_size =
        VosNet::HeaderSize + 1 + VosNet::SerializeWithLength(reply).size();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<std::uint8_t> in(request_size), out(reply_size, 1);
        while (ReadAll(fd, in.data(), in.size()) && WriteAll(fd, out.data(), out.size())) {
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    std::vector<std::uint8_t> out(request_size, 2), in(reply_size);
    for (auto _ : state) {
        for (int i = 0; i < RoundTrips; ++i) {
            WriteAll(fd, out.data(), out.size());
            ReadAll(fd, in.data(), in.size());
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    server.join();
    ::close(listener);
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

void BM_ReaderPlainRecv(benchmark::State& state) {
    const Bytes stream = ReplyStream();
    FeedSocketPair(state, stream, [](int fd) {
        std::uint8_t header[VosNet::HeaderSize];
        std::vector<std::uint8_t> body;
        std::uint64_t count = 0;
        while (ReadAll(fd, header, sizeof(header))) {
            body.assign(VosNet::ReadU32({header, sizeof(header)}, 3) - VosNet::HeaderSize, 0);
            if (!ReadAll(fd, body.data(), body.size())) {
                break;
            }
            ++count;
        }
        benchmark::DoNotOptimize(count);
    });
}

} // namespace

BENCHMARK(BM_RoundTripsThroughTheClient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoundTripsPlainTcp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaderDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaderPlainRecv)->Unit(benchmark::kMillisecond)->UseRealTime();
