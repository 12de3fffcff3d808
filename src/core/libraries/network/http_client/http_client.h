// The clients that talk HTTP to a server of the player's or of the project's: each reads the
// server's bytes through a stream that bounds what a response may send before its body (a server
// streaming header lines would otherwise be read until any deadline), and after it. The read
// time-out bounds the response as a whole, not each read: its head must be whole within it of
// the request going out, and its body must bring some bytes in every stretch of it, so a server
// trickling its answer is left as a silent one is while a slow but steady one is read to the
// end. A watch, when given, ends the exchange from outside at its deadline or cancel, and a
// connect whose TLS handshake goes on past the connect time-out. No client follows redirects: a
// client made for one hop would not carry the bounds to the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "common/exchange_watch.h"

namespace HttpClient {

// The largest response header block, status line included, and the most header fields in it.
inline constexpr std::uint64_t MaxHeaderBytes = 64 * 1024;
inline constexpr std::uint64_t MaxHeaderLines = 256;

// The least a response body must bring in every read time-out, its framing counted.
inline constexpr std::uint64_t MinBodyBytesPerReadTimeout = 1024;

// Which rule of the read time-out ended a response: its head was not whole in time, or its
// body came slower than the least.
enum class Stall : std::uint8_t { None, Head, Body };

// What one response may send and what it did. Only the sending thread touches it.
struct Budget {
    std::uint64_t body_limit = ~std::uint64_t{0}; // the body with its framing
    bool in_headers = true;
    std::uint64_t header_bytes = 0;
    std::uint64_t header_lines = 0;
    std::uint64_t body_bytes = 0;
    bool headers_overflowed = false;
    bool body_overflowed = false;
    Stall stalled = Stall::None;
    // The time-outs the exchange ran with, for the words of a failure.
    std::chrono::microseconds read_timeout{};
    std::chrono::microseconds connect_timeout{};
};

// "[scheme://]host[:port]"; no scheme is http. Nothing for another scheme or a bad port.
struct Origin {
    bool tls = false;
    std::string host;
    int port = 80;
};
std::optional<Origin> ParseOrigin(std::string_view text);

struct Tls {
    bool verify = true;
    std::string ca_file;            // empty: the client's default trust
    X509_STORE* ca_store = nullptr; // taken by the client; ahead of ca_file
};

// A client of host:port, TLS when `tls` is set, reading and writing through the bounded stream
// and handing its sockets to `watch` (may be null), which ends a connect not made within the
// client's connect time-out. `budget` and `watch` outlive the client.
std::unique_ptr<httplib::ClientImpl> MakeClient(const Origin& origin, Budget& budget,
                                                Common::ExchangeWatch* watch, const Tls& tls = {});

// The time-outs of one exchange: connecting, one write, and reading the response.
struct Timeouts {
    std::chrono::seconds connect{5};
    std::chrono::seconds write{5};
    std::chrono::seconds read{5};
};

// A client with a watch of its own, which ends a connect past its time-out. Make one per
// exchange; the client goes before its watch.
struct WatchedClient {
    std::shared_ptr<Common::ExchangeWatch> watch;
    std::unique_ptr<httplib::ClientImpl> client;
};
WatchedClient MakeWatchedClient(const Origin& origin, Budget& budget, const Timeouts& timeouts,
                                const Tls& tls = {});

// Sends `request`: the header bound holds until the response's head is read, then the request's
// own response handler (if any) runs. False with `error` set when there is no response.
bool Send(httplib::ClientImpl& client, httplib::Request& request, httplib::Response& response,
          httplib::Error& error, Budget& budget);

// A body receiver for a request: the body appended to `body` while it stays within `cap` bytes;
// a part that would pass it sets `too_large` and ends the exchange. Both outlive the exchange.
httplib::ContentReceiverWithProgress CappedBody(std::string& body, std::uint64_t cap,
                                                bool& too_large);

// The log's words for a refused header block.
std::string HeaderOverflowText();

// Why an exchange Send had no response for: what ended it from outside (`watch` may be null;
// `whole` is the distance of its whole deadline, for the words), a refused header block, a
// response slower than the read time-out allows, or the client's text for `error`.
std::string FailureText(httplib::Error error, const Budget& budget,
                        const Common::ExchangeWatch* watch, std::chrono::seconds whole = {});

} // namespace HttpClient
