// The one file of the library that talks to cpp-httplib. Its client reads the server's bytes
// through the bounded stream of the HTTP clients, the body bounded by the ceiling and its
// framing, the response as a whole by the receive time-out; the exchange's watch ends it from
// outside when a connect passes its time-out or the request is aborted.
#include <charconv>
#include <chrono>
#include <ctime>

#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <zlib.h>

#include "common/logging/log.h"
#include "core/libraries/network/http/http_internal.h"
#include "core/libraries/network/http_client/http_client.h"

namespace Libraries::Http {

// The same two limits are declared in both headers; the build stops if one of them is changed
// alone.
static_assert(MaxResponseHeaderBytes == HttpClient::MaxHeaderBytes &&
              MaxResponseHeaderLines == HttpClient::MaxHeaderLines);

namespace {

constexpr int MaxRedirectDepth = 5;
constexpr std::uint32_t EventResponse = 0x10003;

// Atomic because it can be set while exchanges run. An exchange loads it once at its start, so all
// its redirect steps share one ceiling.
std::atomic<std::uint64_t> body_ceiling{DefaultResponseBodyCeiling};

// Room for a chunked body's framing (sizes, extensions, trailers) on top of its bytes.
constexpr std::uint64_t FramingAllowance = 64 * 1024;

// Rounds up, since plain division would turn a short time-out into 0 s: 1 us gives 1 s, 1,500,000
// us gives 2 s. Zero means the guest set no time-out, and the fallback applies.
std::uint32_t WholeSeconds(std::uint32_t usec, std::uint32_t fallback) {
    if (usec == 0) {
        return fallback;
    }
    return (usec + 999'999u) / 1'000'000u;
}

std::uint32_t ConnectSeconds(const HttpSettings& s) {
    return WholeSeconds(s.connect_timeout_us, 30);
}
std::uint32_t SendSeconds(const HttpSettings& s) {
    return WholeSeconds(s.send_timeout_us, 120);
}
std::uint32_t RecvSeconds(const HttpSettings& s) {
    return WholeSeconds(s.recv_timeout_us, 120);
}

// The whole text has to be a decimal number that fits 64 bits: "120" gives 120, while "12a", "-1"
// and an empty value give nothing. Without a length the response is not refused up front, and the
// capped receiver alone bounds the body.
std::optional<std::uint64_t> ContentLength(const httplib::Response& response) {
    if (!response.has_header("Content-Length")) {
        return std::nullopt;
    }
    const std::string text = response.get_header_value("Content-Length");
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string BaseAddress(const RequestSnapshot& target) {
    std::string base = target.scheme + "://" + target.host;
    if ((target.scheme == "http" && target.port != 80) ||
        (target.scheme == "https" && target.port != 443)) {
        base += ":" + std::to_string(target.port);
    }
    return base;
}

std::string CacheKey(const RequestSnapshot& target) {
    return target.scheme + "://" + target.host + ":" + std::to_string(target.port) + target.path;
}

// An unknown scheme gives 0, which equals no real port, so MoveTarget then writes the port into
// the Host value.
std::uint16_t SchemeDefaultPort(std::string_view scheme) {
    return scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
}

std::string Trim(std::string_view value) {
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = value.find_last_not_of(" \t");
    return std::string{value.substr(first, last - first + 1)};
}

// Moves the working copy to a new target: Host headers follow a changed host or port, and the
// caller's credentials stay with the origin they were meant for.
void MoveTarget(RequestSnapshot& cur, const RedirectTarget& next) {
    // Both comparisons are made before cur is overwritten at the end. Going from http to https on
    // the same host and port changes the origin but not the host: credentials are dropped, the
    // Host header stays.
    const bool host_changed = next.host != cur.host || next.port != cur.port;
    const bool origin_changed = host_changed || next.scheme != cur.scheme;
    if (origin_changed) {
        std::erase_if(cur.headers, [](const auto& h) { return IsSensitiveHeader(h.first); });
    }
    if (host_changed) {
        std::string host_value = next.host;
        if (next.port != SchemeDefaultPort(next.scheme)) {
            host_value += ":" + std::to_string(next.port);
        }
        // Only Host headers already present are rewritten; a request without one gains none here.
        for (auto& [name, value] : cur.headers) {
            if (EqualsIgnoreCase(name, "Host")) {
                value = host_value;
            }
        }
    }
    cur.scheme = next.scheme;
    cur.host = next.host;
    cur.port = next.port;
    cur.path = next.path;
}

// A read time-out is told by the stream, before this: a failed read here is a close or a reset,
// the connection's failure, however long the exchange had run.
std::int32_t MapError(httplib::Error error) {
    using E = httplib::Error;
    switch (error) {
    case E::Success:
        return 0;
    case E::Connection:
        return HttpError::Connect;
    case E::Read:
    case E::Write:
        return HttpError::Io;
    case E::ExceedRedirectCount:
        return HttpError::TooManyRedirects;
    case E::Canceled:
        return HttpError::Aborted;
    case E::SSLConnection:
    case E::SSLLoadingCerts:
    case E::SSLServerVerification:
        return HttpError::Ssl;
    case E::ConnectionTimeout:
        return HttpError::Timeout;
    default:
        return HttpError::Transport;
    }
}

// The system's trust store with the context's kept certificates, PEM or DER. The client's TLS
// context takes ownership of it.
X509_STORE* MakeCaStore(const std::vector<std::string>& certificates) {
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) {
        return nullptr;
    }
    X509_STORE_set_default_paths(store);
    for (const std::string& bytes : certificates) {
        std::size_t added = 0;
        BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        if (bio != nullptr) {
            // One kept entry may be a bundle, so PEM blocks are read until none is left. The store
            // takes its own reference to each certificate, which is why ours is freed straight
            // after.
            while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
                X509_STORE_add_cert(store, cert);
                X509_free(cert);
                ++added;
            }
            BIO_free(bio);
        }
        // DER is tried only if no PEM block was found. d2i_X509 advances the pointer it is given,
        // hence the separate `data`.
        if (added == 0) {
            const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
            if (X509* cert = d2i_X509(nullptr, &data, static_cast<long>(bytes.size()))) {
                X509_STORE_add_cert(store, cert);
                X509_free(cert);
                ++added;
            }
        }
        if (added == 0) {
            LOG_ERROR(Lib_Http, "a kept CA certificate of {} bytes is neither PEM nor DER; skipped",
                      bytes.size());
        }
    }
    return store;
}

} // namespace

void SetResponseBodyCeiling(std::uint64_t ceiling) {
    body_ceiling = ceiling;
}

// Each named text is the code, one space and the reason. RunRealHttpRequest cuts at the first
// space to get the reason, so new entries must keep that shape.
std::string StatusText(std::int32_t code) {
    switch (code) {
    case 0:
        return "0 (no status)";
    case 200:
        return "200 OK";
    case 204:
        return "204 No Content";
    case 301:
        return "301 Moved Permanently";
    case 302:
        return "302 Found";
    case 304:
        return "304 Not Modified";
    case 400:
        return "400 Bad Request";
    case 401:
        return "401 Unauthorized";
    case 403:
        return "403 Forbidden";
    case 404:
        return "404 Not Found";
    case 500:
        return "500 Internal Server Error";
    case 502:
        return "502 Bad Gateway";
    case 503:
        return "503 Service Unavailable";
    default:
        return std::to_string(code);
    }
}

// Inflates one gzip stream into `out`, never past `ceiling` bytes. Empty input is a success with
// empty output, as with a HEAD response that names gzip but has no body. On failure `out` is empty
// and the caller still has the compressed bytes.
bool InflateGzip(std::string_view compressed, std::uint64_t ceiling, std::string& out) {
    out.clear();
    if (compressed.empty()) {
        return true;
    }
    z_stream stream{};
    // 31 is zlib's largest window, 15, plus 16, which makes it accept the gzip format only.
    if (inflateInit2(&stream, 31) != Z_OK) {
        return false;
    }
    // First guess at the output size: 1,000 compressed bytes start with 4,096, 10,000 start with
    // 30,000, and neither starts above the ceiling. The buffer doubles from there when it fills
    // up.
    const std::uint64_t start = std::max<std::uint64_t>(3ull * compressed.size(), 4096);
    std::uint64_t capacity = std::min<std::uint64_t>(start, ceiling);
    if (capacity == 0) {
        inflateEnd(&stream);
        return false;
    }
    out.resize(capacity);
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;
    bool ok = false;
    while (true) {
        if (produced == capacity) {
            if (capacity >= ceiling) {
                break;
            }
            capacity = std::min<std::uint64_t>(capacity * 2, ceiling);
            out.resize(capacity);
        }
        // zlib counts in 32 bits: hand it at most that much of either side per pass.
        const std::uint64_t in_left = compressed.size() - consumed;
        const std::uint64_t out_left = capacity - produced;
        // The pointers are worked out anew on each pass, because growing `out` may have moved its
        // memory.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + consumed));
        stream.avail_in = static_cast<uInt>(std::min<std::uint64_t>(in_left, 0x40000000));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(out_left, 0x40000000));
        const uInt in_before = stream.avail_in;
        const uInt out_before = stream.avail_out;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        consumed += in_before - stream.avail_in;
        produced += out_before - stream.avail_out;
        if (rc == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (rc != Z_OK) {
            break;
        }
        // All input is used and there was still room to write, so the end of the stream is
        // missing. With a full buffer the loop goes on instead, since zlib may still hold output
        // that did not fit.
        if (consumed == compressed.size() && produced < capacity) {
            break; // truncated
        }
    }
    inflateEnd(&stream);
    if (!ok) {
        out.clear();
        return false;
    }
    out.resize(produced);
    return true;
}

// Runs one request to its final response, one redirect step per pass of the loop. `cur` is a
// working copy that each redirect rewrites. Returns 0 with `out` filled for any HTTP status, 404
// and 500 included; an error code means no usable response, and `out` is then blank. Each response
// overwrites the one before, so the guest sees only the last. The call blocks, and it locks the
// state's mutex itself for the redirect cache, so it must not be entered with that mutex held.
// With no watch passed in, it starts its own.
std::int32_t RunRealHttpRequest(RequestSnapshot cur, ExchangeResult& out, std::uint32_t& out_events,
                                Common::ExchangeWatch* watch) {
    out_events = 0;
    std::shared_ptr<Common::ExchangeWatch> own;
    if (watch == nullptr) {
        own = Common::ExchangeWatch::Start();
        watch = own.get();
    }
    const std::uint64_t ceiling = body_ceiling.load();
    // Tells the two ways a watch ends an exchange apart: the connect limit becomes Timeout, any
    // other stop becomes Aborted. It reads `cur` by reference, so the log names the step that was
    // under way.
    const auto stopped_code = [&] {
        if (watch->Why() == Common::ExchangeWatch::Reason::StepLimit) {
            LOG_ERROR(Lib_Http, "{}://{}{}: no connection within the {} s connect time-out",
                      cur.scheme, cur.host, MaskForLog(cur.path), ConnectSeconds(cur.settings));
            return HttpError::Timeout;
        }
        return HttpError::Aborted;
    };
    // At most six passes, depths 0 to 5, so five redirects at most. A cached hop uses up a depth
    // too: if the cache leads from A to B and back to A, depths 0 to 4 go round and depth 5, which
    // skips the cache, sends a real request.
    for (int depth = 0; depth <= MaxRedirectDepth; ++depth) {
        if (watch->Stopped()) {
            out = ExchangeResult{};
            return stopped_code();
        }
        const HttpSettings& s = cur.settings;
        if (depth < MaxRedirectDepth && s.auto_redirect && s.cache_redirected_connection) {
            std::optional<RedirectTarget> cached;
            {
                // The mutex is held only for the lookup and the target is copied out, so neither
                // the log nor the network runs under it.
                auto& state = State();
                std::scoped_lock lock{state.mutex};
                if (auto ctx = state.redirect_cache.find(cur.ctx_id);
                    ctx != state.redirect_cache.end()) {
                    if (auto hit = ctx->second.find(CacheKey(cur)); hit != ctx->second.end()) {
                        cached = hit->second;
                    }
                }
            }
            if (cached) {
                LOG_INFO(Lib_Http, "redirect: depth={} cached 301 {}://{}:{}{} -> {}://{}:{}{}",
                         depth, cur.scheme, cur.host, cur.port, MaskForLog(cur.path),
                         cached->scheme, cached->host, cached->port, MaskForLog(cached->path));
                MoveTarget(cur, *cached);
                continue;
            }
        }

        const std::string base = BaseAddress(cur);
        // The limit on raw bytes is twice the ceiling plus the framing allowance: a 1 MiB ceiling
        // gives 2,162,688 bytes. Where that sum would overflow 64 bits, the largest value is used.
        // A fresh budget per step keeps one step's overflow or stall from being blamed on the
        // next.
        HttpClient::Budget budget;
        // The body and its framing, however the ceiling was set.
        budget.body_limit =
            ceiling > (~0ull - FramingAllowance) / 2 ? ~0ull : 2 * ceiling + FramingAllowance;
        HttpClient::Origin origin{cur.scheme == "https", cur.host, cur.port};
        HttpClient::Tls tls;
        if (origin.tls) {
            if (DisableHttpsSetting()) {
                LOG_INFO(Lib_Http, "{}://{}: server cert verification disabled by configuration",
                         cur.scheme, cur.host);
                tls.verify = false;
            } else if ((s.ssl_flags & 0x1) == 0) {
                LOG_INFO(Lib_Http, "{}://{}: server cert verification disabled (ssl_flags={:#x})",
                         cur.scheme, cur.host, s.ssl_flags);
                tls.verify = false;
            }
            // Extra certificates matter only while verification is still on, so the store is not
            // built otherwise.
            if (tls.verify && cur.uses_custom_ca && !cur.ca_certificates.empty()) {
                tls.ca_store = MakeCaStore(cur.ca_certificates);
            }
        } else if (cur.scheme != "http") {
            // No scheme to go by: the text names no server, and the connect says so.
            origin = HttpClient::Origin{false, base, 80};
        }
        std::unique_ptr<httplib::ClientImpl> client =
            HttpClient::MakeClient(origin, budget, watch, tls);
        client->set_connection_timeout(ConnectSeconds(s), 0);
        client->set_read_timeout(RecvSeconds(s), 0);
        client->set_write_timeout(SendSeconds(s), 0);
        // The body has to arrive as it was sent: whether to inflate is the guest's setting, and
        // InflateGzip applies the ceiling to the inflated size.
        client->set_decompress(false);

        httplib::Request req;
        switch (cur.method) {
        case 0:
            req.method = "GET";
            break;
        case 1:
            req.method = "POST";
            break;
        case 2:
            req.method = "HEAD";
            break;
        case 3:
            req.method = "OPTIONS";
            break;
        case 4:
            req.method = "PUT";
            break;
        case 5:
            req.method = "DELETE";
            break;
        // A method given by name; an empty name falls back to GET.
        case 8:
            req.method = cur.method_name.empty() ? "GET" : cur.method_name;
            break;
        default:
            LOG_ERROR(Lib_Http, "Unsupported method {}; using GET", cur.method);
            req.method = "GET";
            break;
        }
        req.path = cur.path;
        bool has_accept_encoding = false;
        for (const auto& [name, value] : cur.headers) {
            req.headers.emplace(name, Trim(value));
            has_accept_encoding |= EqualsIgnoreCase(name, "Accept-Encoding");
        }
        // The guest's own Accept-Encoding, whatever its case or value, takes the place of the
        // automatic one.
        if (s.accept_encoding_gzip && !has_accept_encoding) {
            req.headers.emplace("Accept-Encoding", "gzip");
        }
        // POST, PUT, DELETE and methods given by name send the body; for the others it stays in
        // `cur` unsent.
        const bool sends_body =
            cur.method == 1 || cur.method == 4 || cur.method == 5 || cur.method == 8;
        if (sends_body) {
            // Lent for the step and taken back: a later step may send it again.
            req.body.swap(cur.body);
            if (!cur.content_type.empty() && !req.has_header("Content-Type")) {
                req.headers.emplace("Content-Type", cur.content_type);
            }
        }
        std::string body;
        bool too_large = false;
        // Runs once the headers are in, before any body. A declared length over the ceiling ends
        // the exchange there by returning false, which cpp-httplib reports as a cancel. MapError
        // would read that as Aborted, so `too_large` records the real cause.
        req.response_handler = [&](const httplib::Response& response) {
            if (const auto length = ContentLength(response)) {
                if (*length > ceiling) {
                    too_large = true;
                    return false;
                }
                body.reserve(static_cast<std::size_t>(*length));
            }
            return true;
        };
        req.content_receiver = HttpClient::CappedBody(body, ceiling, too_large);

        httplib::Response res;
        httplib::Error error = httplib::Error::Success;
        const bool sent = HttpClient::Send(*client, req, res, error, budget);
        // The connection ends here whatever the outcome, so each redirect step opens a new one.
        client.reset();
        watch->Drop();
        if (sends_body) {
            cur.body.swap(req.body);
        }
        // The order of the checks matters: a stop, an overflow and a stall all reach cpp-httplib
        // as a plain failure, so the specific causes are asked first and its own error code last.
        // An aborted exchange would otherwise look like an I/O error.
        if (!sent || too_large) {
            out = ExchangeResult{};
            if (watch->Stopped()) {
                return stopped_code();
            }
            if (budget.headers_overflowed) {
                LOG_ERROR(Lib_Http, "{} {}{}: {}", req.method, base, MaskForLog(cur.path),
                          HttpClient::HeaderOverflowText());
                return HttpError::OutOfMemory;
            }
            if (too_large || budget.body_overflowed) {
                LOG_ERROR(Lib_Http, "{} {}{}: response body passes the {} byte ceiling", req.method,
                          base, MaskForLog(cur.path), ceiling);
                return HttpError::Io;
            }
            if (budget.stalled == HttpClient::Stall::Head) {
                LOG_ERROR(Lib_Http, "{} {}{}: no whole response head within {} s of the request",
                          req.method, base, MaskForLog(cur.path), RecvSeconds(s));
                return HttpError::Timeout;
            }
            if (budget.stalled == HttpClient::Stall::Body) {
                LOG_ERROR(Lib_Http, "{} {}{}: the response body brought under {} bytes in {} s",
                          req.method, base, MaskForLog(cur.path),
                          HttpClient::MinBodyBytesPerReadTimeout, RecvSeconds(s));
                return HttpError::Timeout;
            }
            LOG_ERROR(Lib_Http, "cpp-httplib failed for {} {}{}: error={} ({})",
                      MethodName(cur.method), base, MaskForLog(cur.path), static_cast<int>(error),
                      httplib::to_string(error));
            return MapError(error);
        }

        out = ExchangeResult{};
        out.status = res.status;
        out.content_length_result = 0;
        std::string encoding;
        for (const auto& [name, value] : res.headers) {
            if (EqualsIgnoreCase(name, "Content-Encoding")) {
                encoding = value;
                break;
            }
        }
        // Separate from the setting that asks for gzip, so a guest can request it and inflate the
        // body itself. The value must be exactly gzip in any case; a list such as "gzip, br" is
        // passed on as received.
        if (s.inflate_gzip && EqualsIgnoreCase(encoding, "gzip")) {
            std::string inflated;
            if (InflateGzip(body, ceiling, inflated)) {
                out.body = std::move(inflated);
            } else {
                LOG_ERROR(Lib_Http,
                          "{}://{}{}: Content-Encoding: gzip but body failed to inflate; "
                          "returning raw bytes",
                          cur.scheme, cur.host, MaskForLog(cur.path));
                out.body = std::move(body);
            }
        } else {
            out.body = std::move(body);
        }
        // The size of the body handed over, after inflation: 300 bytes that inflate to 1,000 give
        // 1,000, whatever the Content-Length header says.
        out.content_length = out.body.size();
        const std::string status_text = StatusText(out.status);
        const auto space = status_text.find(' ');
        // "404 Not Found" gives "Not Found". A code StatusText has no name for contains no space,
        // so the whole text is used and 307 becomes "HTTP/1.1 307 307".
        const std::string reason =
            space == std::string::npos ? status_text : status_text.substr(space + 1);
        // The head is rebuilt from the parsed response, not copied from the wire. Repeated headers
        // keep a line each, and Content-Encoding and Content-Length stay as the server sent them
        // even when the body was inflated.
        out.header_blob = "HTTP/1.1 " + std::to_string(out.status) + " " + reason + "\r\n";
        for (const auto& [name, value] : res.headers) {
            out.header_blob += name + ": " + value + "\r\n";
        }
        out.header_blob += "\r\n";
        out_events = EventResponse;

        if (!s.auto_redirect) {
            return 0;
        }
        if (depth == MaxRedirectDepth) {
            LOG_INFO(Lib_Http,
                     "redirect depth limit ({}) reached; returning final response status={}",
                     MaxRedirectDepth, out.status);
            return 0;
        }
        const int status = out.status;
        const bool followable =
            status == 300 || status == 301 || status == 302 || status == 303 || status == 307;
        // A POST is followed only on 303, where it becomes a GET; its 301, 302 and 307 go back to
        // the guest. A PUT or DELETE is followed on any of the five, with its method and body kept
        // unless the status is 303.
        if (!followable || (cur.method == 1 && status != 303)) {
            return 0;
        }
        std::string location;
        for (const auto& [name, value] : res.headers) {
            if (EqualsIgnoreCase(name, "Location")) {
                location = value;
                break;
            }
        }
        if (location.empty()) {
            LOG_INFO(Lib_Http, "{} response without Location header; returning as-is", status);
            return 0;
        }
        const auto next = ResolveRedirectLocation(cur.scheme, cur.host, cur.port, location.data(),
                                                  location.size());
        if (!next) {
            LOG_INFO(Lib_Http,
                     "{} response Location='{}' unresolvable (relative or malformed); returning "
                     "as-is",
                     status, MaskForLog(location));
            return 0;
        }
        // Kept for the log line below, since the method may change before it.
        const std::int32_t old_method = cur.method;
        const bool to_get = status == 303 && cur.method != 2;
        // Stored before MoveTarget, because the key is the address that answered, still in `cur`.
        if (status == 301 && s.cache_redirected_connection) {
            auto& state = State();
            std::scoped_lock lock{state.mutex};
            state.redirect_cache[cur.ctx_id][CacheKey(cur)] = *next;
        }
        MoveTarget(cur, *next);
        // The body is gone, so the headers that describe it must go as well. cur.content_type can
        // stay: it is added only for methods that send a body.
        if (to_get) {
            cur.method = 0;
            cur.body.clear();
            std::erase_if(cur.headers, [](const auto& h) {
                return EqualsIgnoreCase(h.first, "Content-Type") ||
                       EqualsIgnoreCase(h.first, "Content-Length");
            });
        }
        LOG_INFO(Lib_Http, "redirect: depth={} status={} {} -> {} {}://{}:{}{}", depth, status,
                 MethodName(old_method), MethodName(cur.method), cur.scheme, cur.host, cur.port,
                 MaskForLog(cur.path));
    }
    return 0;
}

} // namespace Libraries::Http
