// The entries open their library on first use. The order of the tests matters: the first one
// looks at the process before anything has called into the libraries.
#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include "core/libraries/network/http_client/http_client.h"
#include "support/test_support.h"

namespace {

bool Mapped(const char* library) {
    return ::Test::ReadFile("/proc/self/maps").find(library) != std::string::npos;
}

std::string Sha256Hex(const std::string& text) {
    std::array<unsigned char, 32> digest{};
    unsigned int written = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &written, EVP_sha256(), nullptr) != 1) {
        return "failed";
    }
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < written; ++i) {
        hex += Digits[digest[i] >> 4];
        hex += Digits[digest[i] & 15];
    }
    return hex;
}

TEST(LazyLibs, NothingIsMappedUntilAFunctionOfTheLibraryIsCalled) {
    for (const char* library : {"libcrypto", "libssl", "libcpp-httplib"}) {
        EXPECT_FALSE(Mapped(library)) << library;
    }
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(Mapped("libcrypto"));
    // A library is opened for its own functions, not for its neighbours'.
    EXPECT_FALSE(Mapped("libcpp-httplib"));
}

// Threads that make the first call of the same functions at once all reach them.
TEST(LazyLibs, FirstCallsFromManyThreadsAtOnceAllArrive) {
    constexpr int Threads = 8;
    std::atomic<int> waiting{Threads};
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back([&] {
            waiting.fetch_sub(1);
            while (waiting.load() != 0) {
            }
            EVP_CIPHER_CTX* const context = EVP_CIPHER_CTX_new();
            if (context != nullptr) {
                EVP_CIPHER_CTX_free(context);
                if (Sha256Hex("") ==
                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855") {
                    right.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(right.load(), Threads);
}

// cpp-httplib's members: `this`, arguments and a result returned in the caller's memory all pass
// through the entries unchanged, against a one-answer server on a plain socket.
TEST(LazyLibs, CppHttplibMembersWorkThroughTheEntries) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string request;
    std::thread serving{[&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        if (peer < 0) {
            return;
        }
        char chunk[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::read(peer, chunk, sizeof(chunk));
            if (got <= 0) {
                break;
            }
            request.append(chunk, static_cast<std::size_t>(got));
        }
        const std::string_view answer =
            "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nthrough";
        EXPECT_EQ(::write(peer, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        ::close(peer);
    }};
    {
        // The program's own clients, built on the library's through its entries.
        HttpClient::Budget budget;
        const auto client =
            HttpClient::MakeClient({false, "127.0.0.1", ntohs(address.sin_port)}, budget, nullptr);
        ASSERT_TRUE(client);
        client->set_read_timeout(5, 0);
        std::string body;
        httplib::Request request;
        request.method = "GET";
        request.path = "/lazy";
        request.headers = httplib::Headers{{"X-Lazy", "yes"}};
        request.content_receiver = [&body](const char* data, std::size_t size, std::uint64_t,
                                           std::uint64_t) {
            body.append(data, size);
            return true;
        };
        httplib::Response response;
        httplib::Error error = httplib::Error::Success;
        ASSERT_TRUE(HttpClient::Send(*client, request, response, error, budget))
            << static_cast<int>(error);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(body, "through");
    }
    serving.join();
    ::close(listener);
    EXPECT_NE(request.find("GET /lazy HTTP/1.1"), std::string::npos) << request;
    EXPECT_NE(request.find("X-Lazy: yes"), std::string::npos) << request;
    EXPECT_TRUE(Mapped("libcpp-httplib"));
}

} // namespace
