// The online service's web-API server as the web API tests need it: an HTTP or HTTPS server on
// 127.0.0.1 at an ephemeral port that checks each request's bearer token, records every request
// and answers with scripted statuses, headers and bodies, slowly or held when asked. It serves no
// real web API. HTTPS uses a test CA and a certificate for 127.0.0.1 made by openssl; a program
// trusts that CA through SSL_CERT_FILE (TrustCa), never by turning verification off.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Test::Http {
class Server;
}

namespace VosNetTest {

// One part of a multipart body: its header lines (names lower-cased) and its bytes.
struct MultipartPart {
    std::map<std::string, std::string> headers;
    std::string body;
};

// Splits a multipart body by the boundary of its Content-Type; nullopt when the type names no
// boundary or the body is not a well-formed sequence of parts ending in the closing delimiter.
std::optional<std::vector<MultipartPart>> ParseMultipart(const std::string& content_type,
                                                         const std::string& body);

struct WebApiRequest {
    std::string method;
    std::string path;                                // with the query, as sent
    std::multimap<std::string, std::string> headers; // names lower-cased
    std::string body;
    // "Bearer <token>" named a token the check accepted.
    bool authorized = false;
    std::optional<std::vector<MultipartPart>> parts; // multipart bodies only

    std::string Header(const std::string& name) const;
    std::size_t HeaderCount(const std::string& name) const;
};

struct WebApiReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    // Waits until ReleaseHeld (or the server's end) before answering.
    bool held = false;
    // Answers without checking the bearer token.
    bool open = false;
};

// The JSON error body the web-API server sends: {"error":{"code":N,"message":"..."}}.
std::string JsonError(std::int64_t code, const std::string& message = "error");

class WebApiServer {
public:
    enum class Scheme { Http, Https };
    // The certificates of an HTTPS server go into `cert_dir`.
    WebApiServer(Scheme scheme, std::filesystem::path cert_dir = {});
    ~WebApiServer();
    WebApiServer(const WebApiServer&) = delete;
    WebApiServer& operator=(const WebApiServer&) = delete;

    // False when the certificates could not be made or the server never ran.
    bool Start();
    // "http://127.0.0.1:<port>" or "https://...": what vosnet_webapi_server names.
    std::string BaseUrl() const;
    int Port() const;
    // Points SSL_CERT_FILE at the test CA (HTTPS servers only); the destructor restores it.
    void TrustCa();
    // The test CA's certificate (HTTPS servers only).
    std::filesystem::path CaFile() const;

    // Which tokens are good: by default every request counts as authorized.
    void SetTokenCheck(std::function<bool(const std::string& token)> check);
    // Answers `method` `path` (path without the query) so from now on. Unscripted requests get 404
    // with a JSON error; requests that fail the token check get 401 with one.
    void Script(const std::string& method, const std::string& path, WebApiReply reply);
    void ReleaseHeld();
    // How many requests wait in a held reply now.
    std::size_t HeldCount() const;

    std::vector<WebApiRequest> Requests() const;
    std::optional<WebApiRequest> WaitForRequest(std::size_t index,
                                                std::chrono::milliseconds timeout) const;
    void ClearRequests();

private:
    struct State;
    Scheme scheme;
    std::filesystem::path cert_dir;
    std::shared_ptr<State> state;
    std::unique_ptr<Test::Http::Server> server;
    std::filesystem::path ca_file;
    std::optional<std::string> saved_cert_file;
    bool trusted = false;
};

} // namespace VosNetTest
