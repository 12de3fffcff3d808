// A converted executable drives the HTTP library by NID as a game does, against a loopback
// server: its texts, pools and event records live in guest memory.
#include <string>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "http_test_server.h"
#include "support/guest_given.h"
#include "support/logged_test.h"

namespace {

// run_http gets the address of one of these as its sole argument, so field order and widths have
// to agree with what the guest code reads. It holds bare pointers: the URL string and the body
// buffer must outlive the run.
struct Arg {
    const char* url;
    char* body;
    std::uint32_t body_size;
};

class HttpGuest : public ::Test::LoggedTest {
protected:
    // Loads the guest module once for the whole suite, after the process-wide ElfInfo has been
    // filled in from the same file.
    static void SetUpTestSuite() {
        const std::string path = std::string(ORVANE_GUEST_DIR) + "/http_exe.elf";
        Common::ElfInfo& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.compiled_sdk_version = Common::ElfInfo::ReadCompiledSdkVersion(path);
        handle = KernelTest::LoadGuestModule(path);
    }
    // Stays -1 until the load has run; each test asserts it is not negative before running guest
    // code.
    static inline std::int32_t handle = -1;
};

TEST_F(HttpGuest, AGameCallsTheLibraryByNid) {
    ASSERT_GE(handle, 0);
    ::Test::Http::Server server{std::make_unique<httplib::Server>()};
    // Echoes two request headers into the body, so the final text comparison also proves that the
    // guest's headers reached the server.
    server.http().Get("/guest", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("guest body " + req.get_header_value("X-Guest") + " " +
                            req.get_header_value("User-Agent"),
                        "text/plain");
    });
    ASSERT_TRUE(server.Start());
    // The settings instance is shared between tests, so the flag is on just for the guest run and
    // put back before any check.
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = true;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    std::string body(256, '\0');
    const ::Test::GuestGiven given_body{body};
    Arg arg{url.c_str(), body.data(), static_cast<std::uint32_t>(body.size())};
    const std::vector<std::uint64_t> r = KernelTest::RunOnGuestThread(handle, "run_http", &arg);
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = false;
    const std::string want_body = "guest body yes GuestGame/1.0 libhttp/14.00 (PlayStation 4)";
    // One entry per value the guest reports, in its order, and the count must match too. The
    // thirteenth is the body length, 58 here.
    const std::vector<std::uint64_t> expected{
        1, 1, 0,  0,    0, 0,  1,   0x10003, 1, 0x55, 0,  200, want_body.size(),
        0, 0, 34, 8443, 1, 25, 204, 11,      0, 0,    77, 0};
    EXPECT_EQ(r, expected);
    // Compares the first 58 of the 256 bytes; the rest of the buffer is not checked.
    EXPECT_EQ(body.substr(0, want_body.size()), want_body);
}

// A server that streams header lines for ever costs the game no more than the bounded block: the
// request fails with the library's code, the game answered at once.
TEST_F(HttpGuest, AnEndlessHeaderBlockFailsTheGamesRequest) {
    ASSERT_GE(handle, 0);
    ::Test::Http::RawServer server{[](::Test::Http::RawServer::Connection& conn) {
        // No blank line is ever sent, so the header block has no end; the flood starts only if the
        // status line went out.
        conn.Send("HTTP/1.1 200 OK\r\n") && conn.Flood("X-A: b\r\n", 64 << 20);
    }};
    ASSERT_GT(server.port(), 0);
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = true;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    const std::vector<std::uint64_t> r =
        KernelTest::RunOnGuestThread(handle, "run_hostile", const_cast<char*>(url.c_str()));
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = false;
    const std::vector<std::uint64_t> expected{0, 0, 0, 0, 1, 0x20010, 0, 0x80431022, 0};
    EXPECT_EQ(r, expected);
}

} // namespace
