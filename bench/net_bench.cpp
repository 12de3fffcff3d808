// P2P frame protection against the same cipher and MAC called on EVP directly, and a UDP
// ping-pong through blocking guest sockets against the same on blocking host sockets.
#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/net/guest_socket.h"
#include "core/net/p2p_frame.h"

namespace {

using namespace Core::Net;

// Measures two costs, each beside a bare baseline. The sealing pair encrypts and reopens one
// 1200-byte payload per iteration under the shared key, once through the codec and once by direct
// EVP calls, so their byte rates compare directly. The ping-pong pair bounces a 64-byte datagram
// between the timed thread and an echo thread, once over guest sockets and once over host ones. In
// both, the echo thread must be released and joined before the benchmark returns.
const P2P::Key Key = {7, 1, 4, 2, 8, 5, 7, 1, 4, 2, 8, 5, 7, 1, 4, 2};
constexpr std::size_t Payload = 1200;

// One codec does both directions, and the peer is only an endpoint value handed to it: no datagram
// is sent. Keyring, codec and payload are built before the loop, so only encoding and decoding are
// timed.
void SealOpenCodec(benchmark::State& state) {
    auto keyring = std::make_shared<P2P::Keyring>();
    keyring->SetDefaultKey(Key);
    P2P::FramingCodec codec{keyring, nullptr};
    const P2P::Endpoint peer = *P2P::Endpoint::FromIPv4("127.0.0.1", 3658);
    std::vector<std::uint8_t> payload(Payload, 0x3C);
    for (auto _ : state) {
        const auto frame =
            codec.EncodeDatagram(1, 2, payload.data(), payload.size(), peer, {true, true});
        const P2P::Frame opened = codec.Decode(frame->data(), frame->size(), peer);
        benchmark::DoNotOptimize(opened.payload.data());
    }
    // Counts the payload once although it is both sealed and opened; SealOpenEvp counts the same
    // way, which keeps the two rates comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Payload));
}
BENCHMARK(SealOpenCodec);

// The same work by hand: a seed, AES-128-CFB128 each way, HMAC-SHA1 over the ciphertext each way.
void SealOpenEvp(benchmark::State& state) {
    std::vector<std::uint8_t> payload(Payload, 0x3C);
    // Ciphertext starts at byte 14, the four MAC bytes sit at 10 to 13, and bytes 0 to 9 stay
    // zero: 1214 bytes in all.
    std::vector<std::uint8_t> frame(Payload + 14);
    std::vector<std::uint8_t> opened(Payload);
    for (auto _ : state) {
        std::uint8_t seed[4];
        RAND_bytes(seed, 4);
        std::uint8_t iv[16];
        // The 4-byte seed is laid down at 0, 4, 8 and 12 to fill the 16-byte IV.
        for (int i = 0; i < 4; ++i) {
            std::memcpy(iv + 4 * i, seed, 4);
        }
        int n = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cfb128(), nullptr, Key.data(), iv);
        EVP_EncryptUpdate(ctx, frame.data() + 14, &n, payload.data(), static_cast<int>(Payload));
        // CFB is a stream mode, so the update already wrote all 1200 bytes and n is 1200. The
        // final call adds nothing, and its pointer is just the end of the frame.
        EVP_EncryptFinal_ex(ctx, frame.data() + 14 + n, &n);
        EVP_CIPHER_CTX_free(ctx);
        std::uint8_t mac[20];
        unsigned int size = 0;
        // HMAC-SHA1 yields 20 bytes, of which the frame carries the first 4.
        HMAC(EVP_sha1(), Key.data(), 16, frame.data() + 14, Payload, mac, &size);
        std::memcpy(frame.data() + 10, mac, 4);
        // The receiving half computes the MAC again over the ciphertext, before decrypting.
        // Handing the comparison to DoNotOptimize keeps it from being dropped.
        HMAC(EVP_sha1(), Key.data(), 16, frame.data() + 14, Payload, mac, &size);
        benchmark::DoNotOptimize(std::memcmp(mac, frame.data() + 10, 4));
        ctx = EVP_CIPHER_CTX_new();
        // The context took its own copy of the IV when encrypting, so the array is unchanged and
        // serves again here.
        EVP_DecryptInit_ex(ctx, EVP_aes_128_cfb128(), nullptr, Key.data(), iv);
        EVP_DecryptUpdate(ctx, opened.data(), &n, frame.data() + 14, static_cast<int>(Payload));
        EVP_DecryptFinal_ex(ctx, opened.data() + n, &n);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Payload));
}
BENCHMARK(SealOpenEvp);

// The port stays 0, which makes a bind to this address pick a free one; callers read the chosen
// port back afterwards.
sockaddr_in Loopback() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// One 64-byte datagram each way per iteration, between two threads.
void PingPongGuest(benchmark::State& state) {
    const std::int32_t a = static_cast<std::int32_t>(CreateSocket(AF_INET, SOCK_DGRAM, 0).value);
    const std::int32_t b = static_cast<std::int32_t>(CreateSocket(AF_INET, SOCK_DGRAM, 0).value);
    sockaddr_in any = Loopback();
    Bind(a, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    Bind(b, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    sockaddr_in to_a{};
    sockaddr_in to_b{};
    std::uint32_t length = sizeof(to_a);
    GetSockName(a, reinterpret_cast<sockaddr*>(&to_a), &length);
    // The length is both input and output, so it is set again before the second call.
    length = sizeof(to_b);
    GetSockName(b, reinterpret_cast<sockaddr*>(&to_b), &length);
    std::atomic<bool> done{false};
    std::thread echo([&] {
        char buffer[64];
        // The flag is looked at only between datagrams and can't interrupt a receive that is
        // already waiting.
        while (!done) {
            const Result got = RecvFrom(b, buffer, sizeof(buffer), 0, false, nullptr, nullptr);
            if (!got.ok()) {
                break;
            }
            SendTo(b, buffer, static_cast<std::size_t>(got.value), 0, false,
                   reinterpret_cast<sockaddr*>(&to_a), sizeof(to_a));
        }
    });
    char message[64] = {};
    for (auto _ : state) {
        // The next send waits for the echo of this one, so at most one datagram is in flight.
        SendTo(a, message, sizeof(message), 0, false, reinterpret_cast<sockaddr*>(&to_b),
               sizeof(to_b));
        RecvFrom(a, message, sizeof(message), 0, false, nullptr, nullptr);
    }
    done = true;
    // Nothing more is sent to b after the loop, so the join below depends on this close ending the
    // receive in which the echo thread waits.
    CloseSocket(b);
    echo.join();
    CloseSocket(a);
}
// Wall time is used because the timed thread spends much of a round blocked while the other one
// works, which its CPU time would not show.
BENCHMARK(PingPongGuest)->UseRealTime();

void PingPongHost(benchmark::State& state) {
    const int a = socket(AF_INET, SOCK_DGRAM, 0);
    const int b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any = Loopback();
    bind(a, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    bind(b, reinterpret_cast<sockaddr*>(&any), sizeof(any));
    sockaddr_in to_a{};
    sockaddr_in to_b{};
    socklen_t length = sizeof(to_a);
    getsockname(a, reinterpret_cast<sockaddr*>(&to_a), &length);
    length = sizeof(to_b);
    getsockname(b, reinterpret_cast<sockaddr*>(&to_b), &length);
    std::thread echo([&] {
        char buffer[64];
        for (;;) {
            const ssize_t got = recv(b, buffer, sizeof(buffer), 0);
            // No flag is needed here: an empty datagram gives 0 and an error gives -1, and either
            // ends the loop.
            if (got <= 0) {
                break;
            }
            sendto(b, buffer, static_cast<std::size_t>(got), 0,
                   reinterpret_cast<sockaddr*>(&to_a), sizeof(to_a));
        }
    });
    char message[64] = {};
    for (auto _ : state) {
        sendto(a, message, sizeof(message), 0, reinterpret_cast<sockaddr*>(&to_b), sizeof(to_b));
        recv(a, message, sizeof(message), 0);
    }
    // A zero-length datagram ends the echo thread's loop.
    sendto(a, message, 0, 0, reinterpret_cast<sockaddr*>(&to_b), sizeof(to_b));
    // Joining before the closes keeps both descriptors open for as long as the echo thread may use
    // them.
    echo.join();
    close(a);
    close(b);
}
BENCHMARK(PingPongHost)->UseRealTime();

} // namespace
