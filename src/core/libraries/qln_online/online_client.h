// One exchange with the community server: a new plain-HTTP client per request (no connection
// outlives it, no redirect is followed), the answer body capped so that a huge answer counts
// as no answer, and the answer held to the read time-out as the HTTP clients hold it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/libraries/qln_online/qln_online.h"

namespace Libraries::QlnOnline {

// Answers of the gate and "/qlntoken" are a few bytes.
inline constexpr std::uint64_t SmallAnswerBytes = std::uint64_t{64} << 10;
// The game's own requests and web API answers.
inline constexpr std::uint64_t LargeAnswerBytes = std::uint64_t{64} << 20;

struct ExchangeOptions {
    std::chrono::seconds connect_timeout{5};
    std::chrono::seconds read_timeout{5};
    std::chrono::seconds write_timeout{5};
    std::uint64_t max_answer_bytes = SmallAnswerBytes;
};

struct Answer {
    int status = -1;
    std::string body;
    std::multimap<std::string, std::string> headers; // names as the server wrote them
    // The first value of a header, compared without case; empty when absent.
    std::optional<std::string> Header(std::string_view name) const;
};

struct Failure {
    std::string reason; // the HTTP client's text for the kind of failure
};

// `method`: "GET", "POST", "HEAD", "OPTIONS", "PUT" or "DELETE". `content_type` empty: none.
// The target must already be encoded; it goes onto the request line as it is.
struct ExchangeResult {
    std::optional<Answer> answer;
    Failure failure; // when there is no answer
};
ExchangeResult Exchange(const ServerConfig& server, const std::string& method,
                        const std::string& target, const HeaderList& headers,
                        const std::string& body, const std::string& content_type,
                        const ExchangeOptions& options);

} // namespace Libraries::QlnOnline
