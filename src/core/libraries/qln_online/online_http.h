// The console HTTP library as the game's releases see it: each request keeps only its method,
// the path and query of its URL and its body, goes to the community server with the player's
// headers, and hands status and answer body back. Hosts, schemes, ports and headers the game
// names are ignored. Sending blocks the game's thread until the exchange is over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/libraries/error_codes.h"

namespace Libraries::QlnOnline::Http {

#include "core/libraries/qln_online/online_http_errors.inc"
// A game body beyond this is refused; a larger answer counts as none.
inline constexpr std::uint64_t MaxBodyBytes = std::uint64_t{64} << 20;
// Longer URLs from the game count as unterminated.
inline constexpr std::size_t MaxUrlBytes = 64 * 1024;

// The path and query (and fragment) of a URL as they go onto the request line: from the first
// '/', '?' or '#' after the "://" (or from the start without one), with "/" in front when that
// character is not '/', "/" when there is none; every byte outside 0x21-0x7E percent-encoded so
// that no control byte or blank can end the request line.
std::string RequestPath(std::string_view url);

class Request : public std::enable_shared_from_this<Request> {
public:
    Request(std::int32_t method, std::string path, std::uint64_t content_length);

    // Starts the round trip on a thread of its own and waits for its end.
    void Send();

    const std::int32_t method;
    const std::string path;
    const std::uint64_t content_length;

    std::mutex mutex;
    std::condition_variable changed;
    bool done = true;
    bool sent = false;
    std::string body;
    std::int32_t status = -1;
    std::string answer;
    std::uint64_t read_position = 0;
};

void RoundTrip(const std::shared_ptr<Request>& request);

// The exports, as the game calls them.
std::int32_t sceHttpInit(std::int32_t, std::int32_t, std::uint64_t);
std::int32_t sceHttpCreateTemplate(std::int32_t, const char* user_agent, std::int32_t,
                                   std::int32_t);
std::int32_t sceHttpCreateConnectionWithURL(std::int32_t, const char*, std::int32_t);
std::int32_t sceHttpCreateRequestWithURL(std::int32_t connection, std::int32_t method,
                                         const char* url, std::uint64_t content_length);
std::int32_t sceHttpAddRequestHeader(std::int32_t, const char*, const char*, std::uint32_t);
std::int32_t sceHttpSendRequest(std::int32_t request, const void* data, std::uint64_t size);
std::int32_t sceHttpGetStatusCode(std::int32_t request, std::int32_t* status);
std::int32_t sceHttpGetResponseContentLength(std::int32_t request, std::int32_t* result,
                                             std::uint64_t* length);
std::int32_t sceHttpReadData(std::int32_t request, void* buffer, std::uint32_t size);
std::int32_t sceHttpGetAllResponseHeaders(std::int32_t, char**, std::uint64_t*);
std::int32_t sceHttpDeleteRequest(std::int32_t request);
std::int32_t sceHttpGetLastErrno(std::int32_t, std::int32_t* error);
std::int32_t Unsupported();

// The NIDs registered to the one function that answers 0 and does nothing.
struct SilentExport {
    const char* nid;
    const char* name;
};
extern const std::vector<SilentExport> SilentExports;

} // namespace Libraries::QlnOnline::Http
