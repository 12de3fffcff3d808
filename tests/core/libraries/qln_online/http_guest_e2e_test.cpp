// A converted module of a release title makes the game's community requests by NID through the
// online layer's HTTP library, against a community server on 127.0.0.1.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/libraries/qln_online/community_server.h"
#include "core/libraries/qln_online/online_http.h"
#include "core/libraries/qln_online/qln_online.h"
#include "core/libraries/qln_online/qln_player.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "core/user_settings.h"
#include "support/logged_test.h"

namespace {

namespace Http = Libraries::QlnOnline::Http;

class QlnHttpGuest : public Test::LoggedTest {};

TEST_F(QlnHttpGuest, TheGamesRequestsGoToTheCommunityServer) {
    Common::ElfInfo& info = Common::ElfInfo::Instance();
    info.initialized = true;
    info.game_serial = "CUSA00003";
    QlnTest::CommunityServer community;
    ASSERT_TRUE(community.Start());
    community.Script("/board", {200, "twelve bytes", "application/json", {}, {}});
    community.Script("/upload", {201, "", "text/plain", {}, {}});
    Libraries::QlnOnline::SetServerConfigForTest({"127.0.0.1", community.Port()});
    QlnTest::InstallOnlineOn();
    QlnTest::InstallPlayer(1000, "Wren");

    const std::int32_t handle = KernelTest::LoadGuestModule(ORVANE_QLN_HTTP_EXE);
    ASSERT_GE(handle, 0);
    LoaderTest::ResetTestLib();
    const auto run =
        reinterpret_cast<void (*)()>(Core::Linker::Instance().DlSym(handle, "run_http"));
    ASSERT_NE(run, nullptr);
    run();
    const auto code = [](std::int32_t value) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
    };
    const std::vector<std::uint64_t> expected{
        1, 0, 0,             // the first context, template and request ids of the process
        0, 0, 0, 0, 200,     // request 0: header dropped, sent, status 200
        0, 12, 5, 5, 2,      // length 12, read as 5 + 5 + 2
        0, code(Http::ErrorInvalidId), // deleted, then unknown
        1, 0, 0,             // request 1; the length setter only answers; 60 bytes kept
        code(Http::ErrorBeforeSend), 0, 0, 201, 0, // sent with the last 40 bytes
        code(Http::ErrorInvalidId)};              // a request made by host and path
    EXPECT_EQ(LoaderTest::Reported(), expected) << Logged();
    const auto text = reinterpret_cast<const char* (*)()>(
        Core::Linker::Instance().DlSym(handle, "answer_text"))();
    EXPECT_EQ(std::string(text), "twelve bytes");

    const auto gets = community.RequestsTo("/board");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].target.substr(0, 10), "/board?r=2");
    EXPECT_EQ(gets[0].Header("X-QLN-Player"), "Wren");
    EXPECT_FALSE(gets[0].HasHeader("X-Game")) << "the game's headers are dropped";
    const auto posts = community.RequestsTo("/upload");
    ASSERT_EQ(posts.size(), 1u);
    std::string body;
    for (int i = 0; i < 100; ++i) {
        body.push_back(static_cast<char>('a' + i % 26));
    }
    EXPECT_EQ(posts[0].body, body);
    EXPECT_TRUE(LoggedContains("A request was created in a way that is not supported"));
    community.Stop();
}

} // namespace
