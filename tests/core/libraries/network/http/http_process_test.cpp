// What needs a process of its own: the host-override file, read once at the first connection,
// and a program that exits while request workers still wait on a server that never answers.
#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/libraries/network/http/http_internal.h"
#include "http_test_server.h"
#include "support/child_process.h"
#include "support/logged_test.h"
#include "support/own_process.h"

namespace {

using namespace Libraries::Http;

// A listening socket that never accepts: connections open, no answer ever comes.
struct SilentServer {
    // The address starts zeroed, so the bind asks for port 0 and the kernel picks a free one,
    // which getsockname reads back. The kernel completes connections into the listen backlog by
    // itself, so a client connects although nobody calls accept.
    SilentServer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(fd, 16);
        socklen_t len = sizeof(addr);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    ~SilentServer() {
        ::close(fd);
    }
    int fd = -1;
    std::uint16_t port = 0;
};

class HttpProcess : public ::Test::LoggedTest {};

TEST_F(HttpProcess, HostOverridesSendTheGamesHostsToOtherServers) {
    // The override file is read once per process, at the first connection. In a process where
    // another test had already connected, the variable set below would come too late.
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    ::Test::Http::Server server{std::make_unique<httplib::Server>()};
    // Echoes the Host header, so the body shows both that this server answered and which host the
    // request was addressed to.
    server.http().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("overridden " + req.get_header_value("Host"), "text/plain");
    });
    ASSERT_TRUE(server.Start());
    const auto file = tmp / "overrides.json";
    // The port is known only after Start, so the file is written here. Both entries lead to the
    // same server: one by bare host without a scheme, one by full key with a change from https to
    // http.
    const std::string port = std::to_string(server.port());
    ASSERT_TRUE(::Test::WriteFile(file, R"({"game.example": "127.0.0.1:)" + port +
                                            R"(", "https://secure.game:443": "http://127.0.0.1:)" +
                                            port + R"("})"));
    // Must come before the first connection is created, since that is when the file is read.
    setenv("ORVANE_HTTP_HOST_OVERRIDES_JSON", file.c_str(), 1);
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = true;

    const std::int32_t ctx = sceHttpInit(0, 0, 1);
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, nullptr, 1, 0);
    const std::int32_t plain = sceHttpCreateConnection(tmpl, "game.example", "http", 80, 1);
    const std::int32_t secure =
        sceHttpCreateConnectionWithURL(tmpl, "https://secure.game/hello", true);
    EXPECT_TRUE(LoggedContains("loaded 2 host override entries from " + file.string()));
    // The second connection was made for https, yet a plain HTTP server answers it, because its
    // entry replaces the scheme as well as host and port.
    for (const std::int32_t conn : {plain, secure}) {
        const std::int32_t req = sceHttpCreateRequest(conn, 0, "/hello", 0);
        ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
        // Zeroed and read one byte short of its size, so the text is terminated whatever length
        // arrives.
        char body[64] = {};
        EXPECT_GT(sceHttpReadData(req, body, sizeof(body) - 1), 0);
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test; the port may follow the address.
        EXPECT_EQ(std::string(body).rfind("overridden 127.0.0.1", 0), 0u) << body;
    }
    EXPECT_TRUE(LoggedContains("host override active: https://secure.game:443 -> "
                               "http://127.0.0.1:" +
                               port));
    sceHttpTerm(ctx);
    unsetenv("ORVANE_HTTP_HOST_OVERRIDES_JSON");
}

TEST_F(HttpProcess, ServersThatNeverAnswerTimeOutAndExitLeavesWorkersBehind) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    SilentServer silent;
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = true;
    const std::int32_t ctx = sceHttpInit(0, 0, 1);
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, nullptr, 1, 0);
    const std::int32_t conn = sceHttpCreateConnection(tmpl, "127.0.0.1", "http", silent.port, 0);
    const std::int32_t req = sceHttpCreateRequest(conn, 0, "/", 0);
    // The smallest timeout above zero, so the wait on the silent server ends almost at once.
    ASSERT_EQ(sceHttpSetRecvTimeOut(req, 1), 0);
    // Sending reports success even though no answer will come. The failure shows up afterwards, in
    // the status code call and the request's last error.
    ASSERT_EQ(sceHttpSendRequest(req, nullptr, 0), 0);
    std::int32_t status = 0;
    EXPECT_EQ(sceHttpGetStatusCode(req, &status), HttpError::BeforeSend);
    std::int32_t err = 0;
    sceHttpGetLastErrno(req, &err);
    EXPECT_EQ(err, HttpError::Timeout);

    // A program that leaves with workers still waiting, their requests in flight, exits
    // cleanly: this same program, told to do so.
    ::Test::ChildProcess child{"/proc/self/exe",
                               {"--gtest_filter=HttpProcessChild.ExitsWithWorkersWaiting"},
                               {{"ORVANE_HTTP_EXIT_PORT", std::to_string(silent.port)}}};
    // The silent server lives in this process and stays open until the child has ended, so the
    // child's requests have something to wait on.
    const int wait_status = child.Wait();
    // A child killed by a signal, such as an abort from std::terminate, did not exit in this
    // sense; the message then names the signal and shows its error output.
    EXPECT_TRUE(WIFEXITED(wait_status)) << "signal " << WTERMSIG(wait_status) << "\n"
                                        << child.Stderr();
    EXPECT_EQ(WEXITSTATUS(wait_status), 0);
    // Status 0 alone would not prove that the child got as far as its test. The RUN line shows
    // that it did, and the missing OK line that the process ended inside the test's body instead
    // of returning from it.
    EXPECT_NE(child.Stdout().find("[ RUN      ] HttpProcessChild.ExitsWithWorkersWaiting"),
              std::string::npos);
    EXPECT_EQ(child.Stdout().find("[       OK ]"), std::string::npos);
    sceHttpTerm(ctx);
}

// Run only as the child above: sends requests to the silent server and exits at once.
TEST(HttpProcessChild, ExitsWithWorkersWaiting) {
    // The variable is set by the parent test, so an ordinary run of the whole program skips here.
    const char* port = std::getenv("ORVANE_HTTP_EXIT_PORT");
    if (port == nullptr) {
        GTEST_SKIP() << "only run as a child of ServersThatNeverAnswer...";
    }
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = true;
    const std::int32_t ctx = sceHttpInit(0, 0, 1);
    const std::int32_t tmpl = sceHttpCreateTemplate(ctx, nullptr, 1, 0);
    const std::int32_t conn = sceHttpCreateConnection(
        tmpl, "127.0.0.1", "http", static_cast<std::uint16_t>(std::atoi(port)), 0);
    // Four requests on one connection. Their results are ignored, as only the exit with them
    // pending matters.
    for (int i = 0; i < 4; ++i) {
        sceHttpSendRequest(sceHttpCreateRequest(conn, 0, "/", 0), nullptr, 0);
    }
    // Gives the workers 200 ms to reach the point where they wait for the answer.
    usleep(200'000);
    // Runs the destructors of static objects without unwinding this function. The context is
    // deliberately not terminated first, so the library's statics are torn down while requests are
    // in flight.
    std::exit(0);
}

} // namespace
