/*
 * Serves scripted HTTP or HTTPS replies on loopback and keeps every request for tests to inspect.
 * One handler takes all registered methods and paths: it records the request, wakes waiting tests,
 * then looks up the reply by method and path. Script, token check, recorded requests and hold
 * counters live in a State shared by the handler and the WebApiServer, under one mutex. For HTTPS,
 * Start first makes the certificates, and only after that can TrustCa point the process at the CA.
 */
#include "vosnet_server/webapi_server.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "core/libraries/network/http/http_test_server.h"

namespace VosNetTest {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    // A carriage return is cut only at the end, where a line break may have left it.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::string> BoundaryOf(const std::string& content_type) {
    // The lower-case copy is only for searching. The boundary is cut from the original, since its
    // letter case counts, and positions agree because lowering keeps the length.
    const std::string lower = Lower(content_type);
    const auto at = lower.find("boundary=");
    if (lower.rfind("multipart/", 0) != 0 || at == std::string::npos) {
        return std::nullopt;
    }
    std::string boundary = content_type.substr(at + 9);
    // Cuts off later parameters: boundary="aB1"; charset=x gives aB1 once the quotes are gone.
    boundary = boundary.substr(0, boundary.find(';'));
    boundary = Trim(boundary);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
        boundary = boundary.substr(1, boundary.size() - 2);
    }
    if (boundary.empty()) {
        return std::nullopt;
    }
    return boundary;
}

bool Run(const std::string& command) {
    // Output is discarded, so only an exit status of 0 tells success.
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A CA and a certificate for 127.0.0.1 it signed, with P-256 keys: quick to make for each run.
bool MakeCertificates(const std::filesystem::path& dir) {
    const std::string d = dir.string() + "/";
    // The -nodes option leaves the keys unencrypted, so openssl doesn't stop to ask for a
    // passphrase.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream ext{d + "webapi.ext"};
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    // Closed here so that the text is on disk before the last openssl command reads it.
    ext.close();
    // The order matters: signing needs the CA pair and the request made by the first two commands,
    // and a failure skips the rest.
    return Run("openssl req -x509" + key + " -days 2 -keyout " + d + "webapi_ca.key -out " + d +
               "webapi_ca.pem -subj /CN=webapi-test-ca") &&
           Run("openssl req" + key + " -keyout " + d + "webapi.key -out " + d +
               "webapi.csr -subj /CN=127.0.0.1") &&
           Run("openssl x509 -req -in " + d + "webapi.csr -CA " + d + "webapi_ca.pem -CAkey " + d +
               "webapi_ca.key -CAcreateserial -days 2 -out " + d + "webapi.pem -extfile " + d +
               "webapi.ext");
}

} // namespace

std::optional<std::vector<MultipartPart>> ParseMultipart(const std::string& content_type,
                                                         const std::string& body) {
    const auto boundary = BoundaryOf(content_type);
    if (!boundary) {
        return std::nullopt;
    }
    const std::string delimiter = "--" + *boundary;
    // Strict on purpose of form: the body must open with the delimiter line, and text before it is
    // refused.
    if (body.rfind(delimiter + "\r\n", 0) != 0) {
        return std::nullopt;
    }
    std::vector<MultipartPart> parts;
    std::size_t at = delimiter.size() + 2;
    // The line break before a delimiter belongs to the delimiter, so it isn't counted as part of
    // the body.
    const std::string next = "\r\n" + delimiter;
    for (;;) {
        // For boundary b and the body "--b", break, "A: 1", two breaks, "hi", break, "--b--", the
        // part runs from 5 to 15. Its blank line is at 4 within the part, which leaves "hi" as the
        // body.
        const auto end = body.find(next, at);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        const std::string part = body.substr(at, end - at);
        const auto split = part.find("\r\n\r\n");
        MultipartPart parsed;
        // Without a blank line the whole part is read as headers and its body is empty.
        std::string head = split == std::string::npos ? part : part.substr(0, split);
        parsed.body = split == std::string::npos ? std::string{} : part.substr(split + 4);
        std::size_t line_at = 0;
        while (line_at < head.size()) {
            auto line_end = head.find("\r\n", line_at);
            if (line_end == std::string::npos) {
                line_end = head.size();
            }
            const std::string line = head.substr(line_at, line_end - line_at);
            const auto colon = line.find(':');
            // One header line without a colon rejects the whole message, not just its part.
            if (colon == std::string::npos) {
                return std::nullopt;
            }
            parsed.headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
            line_at = line_end + 2;
        }
        parts.push_back(std::move(parsed));
        at = end + next.size();
        // Two dashes right after the delimiter close the message, and what follows them is
        // ignored. Otherwise a line break must lead to the next part.
        if (body.compare(at, 2, "--") == 0) {
            return parts;
        }
        if (body.compare(at, 2, "\r\n") != 0) {
            return std::nullopt;
        }
        at += 2;
    }
}

std::string WebApiRequest::Header(const std::string& name) const {
    // Names are stored in lower case, so lookups ignore case. An empty result can mean a missing
    // or an empty header; HeaderCount tells them apart.
    const auto found = headers.find(Lower(name));
    return found == headers.end() ? std::string{} : found->second;
}

std::size_t WebApiRequest::HeaderCount(const std::string& name) const {
    return headers.count(Lower(name));
}

std::string JsonError(std::int64_t code, const std::string& message) {
    return "{\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" + message + "\"}}";
}

// One condition variable serves both tests waiting for a request and handlers waiting for release,
// so changes are announced with notify_all and each waiter checks its own condition.
struct WebApiServer::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::function<bool(const std::string&)> token_check;
    std::map<std::pair<std::string, std::string>, WebApiReply> script;
    std::vector<WebApiRequest> requests;
    std::size_t held = 0;
    std::uint64_t release_generation = 0;
    bool stopping = false;

    void Handle(const httplib::Request& req, httplib::Response& res) {
        WebApiRequest record;
        record.method = req.method;
        // The record keeps the target with its query, while the script is searched by the bare
        // path: "/a?b=1" is recorded in full and matched as "/a".
        record.path = req.target.empty() ? req.path : req.target;
        for (const auto& [name, value] : req.headers) {
            record.headers.emplace(Lower(name), value);
        }
        record.body = req.body;
        const std::string type = record.Header("Content-Type");
        if (BoundaryOf(type)) {
            record.parts = ParseMultipart(type, req.body);
        }
        const std::string authorization = record.Header("Authorization");
        // Taken only after the body is parsed. The token check runs under it, so that function
        // must not call this server's locking methods.
        std::unique_lock lock{mutex};
        const std::string bearer = "Bearer ";
        if (authorization.rfind(bearer, 0) == 0) {
            const std::string token = authorization.substr(bearer.size());
            // With no check installed, any non-empty bearer token is accepted.
            record.authorized = !token.empty() && (!token_check || token_check(token));
        }
        // Copied out because the record is moved away on the next line.
        const bool authorized = record.authorized;
        requests.push_back(std::move(record));
        // Announced before a reply is chosen, so tests also see requests that end in 404 or 401 or
        // are held.
        changed.notify_all();

        const auto found = script.find({req.method, req.path});
        if (found == script.end()) {
            res.status = 404;
            res.set_content(JsonError(404, "not found"), "application/json");
            return;
        }
        // A copy, since the wait and the unlock below let Script replace the entry meanwhile.
        const WebApiReply reply = found->second;
        if (!reply.open && !authorized) {
            res.status = 401;
            res.set_content(JsonError(401, "unauthorized"), "application/json");
            return;
        }
        if (reply.held) {
            ++held;
            changed.notify_all();
            // A release frees the requests held at that moment. One that arrives afterwards reads
            // the new number and waits for the next release.
            const std::uint64_t generation = release_generation;
            changed.wait(lock, [&] { return stopping || release_generation != generation; });
            --held;
        }
        // Unlocked before the delay, so a slow reply doesn't block other requests or the test's
        // own calls.
        lock.unlock();
        if (reply.delay.count() > 0) {
            std::this_thread::sleep_for(reply.delay);
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            res.set_header(name, value);
        }
        if (!reply.body.empty()) {
            res.set_content(reply.body, reply.content_type);
        }
    }
};

WebApiServer::WebApiServer(Scheme scheme_, std::filesystem::path cert_dir_)
    : scheme(scheme_), cert_dir(std::move(cert_dir_)), state(std::make_shared<State>()) {}

WebApiServer::~WebApiServer() {
    {
        // Held handlers are woken first, so none still waits for a release while the server is
        // taken down.
        std::scoped_lock lock{state->mutex};
        state->stopping = true;
        state->changed.notify_all();
    }
    server.reset();
    if (trusted) {
        // Puts the process environment back as it was, including the case where the variable was
        // not set at all.
        if (saved_cert_file) {
            setenv("SSL_CERT_FILE", saved_cert_file->c_str(), 1);
        } else {
            unsetenv("SSL_CERT_FILE");
        }
    }
}

bool WebApiServer::Start() {
    std::unique_ptr<httplib::Server> http;
    if (scheme == Scheme::Https) {
        if (!MakeCertificates(cert_dir)) {
            return false;
        }
        ca_file = cert_dir / "webapi_ca.pem";
        http = std::make_unique<httplib::SSLServer>((cert_dir / "webapi.pem").c_str(),
                                                    (cert_dir / "webapi.key").c_str());
    } else {
        http = std::make_unique<httplib::Server>();
    }
    // Captures the shared state rather than this, so the handler keeps the state alive by itself.
    const auto handler = [state = state](const httplib::Request& req, httplib::Response& res) {
        state->Handle(req, res);
    };
    // Every path, also one whose decoded form holds a line break.
    const char* const any = R"([\s\S]*)";
    http->Get(any, handler);
    http->Post(any, handler);
    http->Put(any, handler);
    http->Delete(any, handler);
    http->Patch(any, handler);
    server = std::make_unique<Test::Http::Server>(std::move(http));
    return server->Start();
}

std::string WebApiServer::BaseUrl() const {
    return std::string(scheme == Scheme::Https ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(Port());
}

int WebApiServer::Port() const {
    return server ? server->port() : -1;
}

void WebApiServer::TrustCa() {
    // Empty until Start has made the certificates, so for plain HTTP or before Start this does
    // nothing.
    if (ca_file.empty()) {
        return;
    }
    // The old value is saved on the first call only; a second call would otherwise save this
    // server's own file.
    if (!trusted) {
        if (const char* old = std::getenv("SSL_CERT_FILE")) {
            saved_cert_file = old;
        }
        trusted = true;
    }
    setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
}

std::filesystem::path WebApiServer::CaFile() const {
    return ca_file;
}

void WebApiServer::SetTokenCheck(std::function<bool(const std::string&)> check) {
    std::scoped_lock lock{state->mutex};
    state->token_check = std::move(check);
}

void WebApiServer::Script(const std::string& method, const std::string& path, WebApiReply reply) {
    std::scoped_lock lock{state->mutex};
    // Scripting the same method and path again replaces the earlier reply.
    state->script[{method, path}] = std::move(reply);
}

void WebApiServer::ReleaseHeld() {
    std::scoped_lock lock{state->mutex};
    ++state->release_generation;
    state->changed.notify_all();
}

std::size_t WebApiServer::HeldCount() const {
    std::scoped_lock lock{state->mutex};
    return state->held;
}

std::vector<WebApiRequest> WebApiServer::Requests() const {
    std::scoped_lock lock{state->mutex};
    return state->requests;
}

std::optional<WebApiRequest> WebApiServer::WaitForRequest(std::size_t index,
                                                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock{state->mutex};
    // The index counts from 0, so index 2 waits for a third request. One already recorded returns
    // at once, and after ClearRequests the count starts over.
    if (!state->changed.wait_for(lock, timeout, [&] { return state->requests.size() > index; })) {
        return std::nullopt;
    }
    return state->requests[index];
}

void WebApiServer::ClearRequests() {
    std::scoped_lock lock{state->mutex};
    state->requests.clear();
}

} // namespace VosNetTest
