/*
 * Performs one HTTP request from start to end and turns the outcome into either an Answer or a
 * Failure text. Exchange sets up a fresh client, copies the caller's parts into a request,
 * collects the body through a size-capped receiver and then copies status and headers out. Header
 * is the lookup that callers use on the result. No state survives between calls.
 */
#include "core/libraries/qln_online/online_client.h"

#include "common/string_util.h"
#include "core/libraries/network/http_client/http_client.h"

namespace Libraries::QlnOnline {

// The map's own find is case-sensitive, hence the scan. A header present with no value gives an
// empty string, not nullopt.
std::optional<std::string> Answer::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (Common::EqualsIgnoreCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

ExchangeResult Exchange(const ServerConfig& server, const std::string& method,
                        const std::string& target, const HeaderList& headers,
                        const std::string& body, const std::string& content_type,
                        const ExchangeOptions& options) {
    HttpClient::Budget budget;
    HttpClient::WatchedClient watched = HttpClient::MakeWatchedClient(
        HttpClient::Origin{false, server.host, server.port}, budget,
        HttpClient::Timeouts{options.connect_timeout, options.write_timeout, options.read_timeout});
    httplib::ClientImpl& client = *watched.client;
    client.set_keep_alive(false);
    // The target is encoded by the caller; the client's own encoding would change the game's
    // query bytes.
    client.set_url_encode(false);

    httplib::Request request;
    request.method = method;
    request.path = target;
    // emplace adds and never replaces, so repeated names are all kept.
    for (const auto& [name, value] : headers) {
        request.headers.emplace(name, value);
    }
    if (!content_type.empty()) {
        request.headers.emplace("Content-Type", content_type);
    }
    request.body = body;

    std::string received;
    bool too_large = false;
    // The receiver writes to received and too_large while Send runs, so both must outlive that
    // call.
    request.content_receiver =
        HttpClient::CappedBody(received, options.max_answer_bytes, too_large);

    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    ExchangeResult result;
    // Only a failed exchange ends here; a 404 or 500 is still an answer. too_large is tested first
    // because the client's error alone would not name the cap as the cause.
    if (!HttpClient::Send(client, request, response, error, budget)) {
        result.failure.reason = too_large
                                    ? "the answer is too large"
                                    : HttpClient::FailureText(error, budget, watched.watch.get());
        return result;
    }
    Answer answer;
    answer.status = response.status;
    answer.body = std::move(received);
    for (const auto& [name, value] : response.headers) {
        answer.headers.emplace(name, value);
    }
    result.answer = std::move(answer);
    return result;
}

} // namespace Libraries::QlnOnline
