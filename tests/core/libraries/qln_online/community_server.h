// A stand-in for the game's community server on 127.0.0.1 (free port): records every request
// with its headers and body, and answers each path as scripted (404 with an empty body when
// nothing is scripted).
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

namespace QlnTest {

// One request as the server received it, copied out of httplib's object so that it outlives the
// handler.
struct RecordedRequest {
    std::string method;
    std::string target; // path with its query as it came on the request line
    std::string path;   // decoded path without the query
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::string content_type;

    // Compares names without regard to case, as HTTP does. The map orders its keys by case, so a
    // plain find would miss "x-game" for "X-Game"; hence the scan. A repeated header gives its
    // first match, and a header with an empty value gives an empty string, not nullopt.
    std::optional<std::string> Header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                    // tolower is undefined for negative values, which a plain char may hold.
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                return value;
            }
        }
        return std::nullopt;
    }
    bool HasHeader(const std::string& name) const {
        return Header(name).has_value();
    }
};

// Tests fill this by position, so the order of the fields matters.
struct ScriptedAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/octet-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
};

// Handle runs on httplib's threads while the test scripts answers and reads records from its own.
// The mutex guards both `answers` and `recorded`, and `arrived` wakes a waiting test.
class CommunityServer {
public:
    CommunityServer() {
        const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            Handle(request, response);
        };
        // The pattern matches any path, so unscripted requests also reach Handle and are recorded.
        server.Get(".*", handler);
        server.Post(".*", handler);
        server.Put(".*", handler);
        server.Delete(".*", handler);
        server.Options(".*", handler);
        // 80 MiB, or 83,886,080 bytes; httplib refuses larger bodies.
        server.set_payload_max_length(std::size_t{80} << 20);
    }
    ~CommunityServer() {
        // A failed ASSERT can leave a test before its own Stop, and destroying a joinable
        // std::thread ends the process.
        Stop();
    }
    // The handlers hold `this`, so a copy would answer for the wrong object.
    CommunityServer(const CommunityServer&) = delete;
    CommunityServer& operator=(const CommunityServer&) = delete;

    // Listens on 127.0.0.1 on a free port; false when no port could be bound.
    bool Start() {
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            return false;
        }
        thread = std::thread([this] { server.listen_after_bind(); });
        // A stop before the loop runs would be lost and the join would hang.
        for (int i = 0; i < 500 && !server.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        return server.is_running();
    }
    void Stop() {
        server.stop();
        // Allows a second Stop, such as the destructor's after a test's own.
        if (thread.joinable()) {
            thread.join();
        }
    }
    int Port() const {
        return port;
    }

    // Answers requests whose path (without the query) equals `path`.
    void Script(const std::string& path, ScriptedAnswer answer) {
        // Replaces any earlier answer for the path. The key is the decoded path: "friend list",
        // not "friend%20list".
        std::lock_guard lock{mutex};
        answers[path] = std::move(answer);
    }
    std::vector<RecordedRequest> Requests() const {
        std::lock_guard lock{mutex};
        return recorded;
    }
    std::vector<RecordedRequest> RequestsTo(const std::string& path) const {
        std::vector<RecordedRequest> out;
        // Requests() takes the lock and returns a copy, so the entries can be moved out. Locking
        // here as well would deadlock, since the mutex is not recursive.
        for (RecordedRequest& request : Requests()) {
            if (request.path == path) {
                out.push_back(std::move(request));
            }
        }
        return out;
    }
    // Waits until `count` requests arrived at `path` (any path when empty).
    bool WaitForRequests(std::size_t count, const std::string& path = {},
                         std::chrono::milliseconds limit = std::chrono::seconds{10}) {
        std::unique_lock lock{mutex};
        // Requests recorded since the last Clear count too, so this may return at once. It gives
        // false when the limit passes first.
        return arrived.wait_for(lock, limit, [&] {
            std::size_t n = 0;
            for (const RecordedRequest& request : recorded) {
                n += path.empty() || request.path == path ? 1 : 0;
            }
            return n >= count;
        });
    }
    void Clear() {
        // Only the records go; the scripted answers stay.
        std::lock_guard lock{mutex};
        recorded.clear();
    }

private:
    void Handle(const httplib::Request& request, httplib::Response& response) {
        RecordedRequest record;
        record.method = request.method;
        record.target = request.target;
        record.path = request.path;
        record.body = request.body;
        record.content_type = request.get_header_value("Content-Type");
        for (const auto& [key, value] : request.headers) {
            record.headers.emplace(key, value);
        }
        ScriptedAnswer answer{404, {}, "text/plain", {}, {}};
        {
            std::lock_guard lock{mutex};
            if (const auto it = answers.find(request.path); it != answers.end()) {
                // Copied, because Script may replace the entry once the lock is released.
                answer = it->second;
            }
            // Recorded before the answer goes out, so a client that has its response finds its
            // request here. WaitForRequests may return before that response is sent.
            recorded.push_back(std::move(record));
        }
        arrived.notify_all();
        if (answer.delay.count() > 0) {
            // Sleeps outside the lock, so a slow answer does not hold up other requests or the
            // test.
            std::this_thread::sleep_for(answer.delay);
        }
        response.status = answer.status;
        for (const auto& [key, value] : answer.headers) {
            response.set_header(key, value);
        }
        response.set_content(answer.body, answer.content_type);
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::map<std::string, ScriptedAnswer> answers;
    std::vector<RecordedRequest> recorded;
};

} // namespace QlnTest
