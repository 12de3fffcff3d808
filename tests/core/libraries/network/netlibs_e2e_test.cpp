// A converted executable drives the HTTP/2, net-control and SSL libraries by NID as a game does:
// its texts, answer buffers and records live in guest memory.
#include <string>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/libraries/network/http/http_test_server.h"
#include "support/guest_given.h"
#include "support/logged_test.h"

namespace {

// Handed to the guest's run_http2 as a bare pointer, so the order and widths of the fields must
// agree with what the guest program reads.
struct Arg {
    const char* url;
    char* body;
    std::uint32_t body_size;
};

void SetOnline(bool on) {
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = on;
}

class NetLibsGuest : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        const std::string path = std::string(ORVANE_GUEST_DIR) + "/netlibs_exe.elf";
        Common::ElfInfo& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.compiled_sdk_version = Common::ElfInfo::ReadCompiledSdkVersion(path);
        // Loaded once and shared by all tests of the suite. The SDK version is taken from the same
        // file and stored before the load.
        handle = KernelTest::LoadGuestModule(path);
    }
    void TearDown() override {
        SetOnline(false);
        LoggedTest::TearDown();
    }
    // Stays at -1 until the module is loaded; each test first asserts that it is not negative.
    static inline std::int32_t handle = -1;
};

TEST_F(NetLibsGuest, AGameRequestsThroughHttp2) {
    ASSERT_GE(handle, 0);
    ::Test::Http::Server server{std::make_unique<httplib::Server>()};
    server.http().Get("/two", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("two " + req.get_header_value("User-Agent"), "text/plain");
    });
    ASSERT_TRUE(server.Start());
    SetOnline(true);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/two";
    std::string body(128, '\0');
    const ::Test::GuestGiven given_body{body};
    // Holds raw pointers into url and body. Both must stay alive and must not be resized until the
    // guest thread is done, since growing a string can move its storage.
    Arg arg{url.c_str(), body.data(), static_cast<std::uint32_t>(body.size())};
    const std::vector<std::uint64_t> r = KernelTest::RunOnGuestThread(handle, "run_http2", &arg);
    const std::string want = "two GuestTwo/1.0 libhttp/14.00 (PlayStation 4)";
    // The guest returns a negative 32-bit error which arrives widened to 64 bits: 0x80431100 gets
    // its upper half filled with ones.
    const std::uint64_t invalid_id = 0xFFFFFFFF80431100ull;
    const std::vector<std::uint64_t> expected{
        1, 1, 1, 0, 0, 200, 0, 200, want.size(), 0, invalid_id, invalid_id, 0, 77, 0};
    EXPECT_EQ(r, expected);
    // The buffer is longer than the answer, so only the part the server sent is compared.
    EXPECT_EQ(body.substr(0, want.size()), want);
}

TEST_F(NetLibsGuest, AGameAsksNetControl) {
    ASSERT_GE(handle, 0);
    SetOnline(true);
    const std::vector<std::uint64_t> r =
        KernelTest::RunOnGuestThread(handle, "run_netctl", nullptr);
    const std::uint64_t invalid_size = 0xFFFFFFFF80412111ull;
    const std::vector<std::uint64_t> expected{
        0, 0, 3,         0, 1500, 0, 1500, 0, 1, 0xAAAAAAAA, invalid_size,
        0, 0, 0x100007f, 0, 0,    0, 0,    0, 0, 0};
    EXPECT_EQ(r, expected);
    EXPECT_TRUE(LoggedContains("local ip: failed to retrieve"));
}

TEST_F(NetLibsGuest, AGameTakesTheSslPlaceholderList) {
    ASSERT_GE(handle, 0);
    const std::vector<std::uint64_t> r = KernelTest::RunOnGuestThread(handle, "run_ssl", nullptr);
    const std::uint64_t invalid = 0xFFFFFFFF8095F007ull;
    const std::vector<std::uint64_t> expected{1, 2, 0, 1, 0, 6, 1, 0, 1, invalid, 0};
    EXPECT_EQ(r, expected);
}

} // namespace
