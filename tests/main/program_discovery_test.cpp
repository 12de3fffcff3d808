// The real program on the homebrew fixture, in a network namespace of its own with one card
// (a veth end with a hardware address the test sets): the device-discovery responder it starts
// once the game is loaded answers searches, and the program's stop ends it quietly.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <net/if.h>

#include "support/child_process.h"
#include "support/discovery_search.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string Ask(const std::string& payload, int wait_ms) {
    return ::Test::SearchForDevices(payload, "127.0.0.1", "127.0.0.1", wait_ms);
}

TEST(ProgramDiscovery, TheRunningProgramAnswersSearchesAndStopsQuietly) {
    const auto fixture = ::Test::Fixture("homebrew-2048");
    if (!fixture || !::Test::Fixture("homebrew-2048/eboot.bin")) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    // The cards are made here only inside a namespace of the test's own: one holding nothing
    // but loopback. Anywhere else they would change the machine's network.
    struct if_nameindex* const cards = if_nameindex();
    ASSERT_NE(cards, nullptr);
    bool only_loopback = true;
    for (const struct if_nameindex* card = cards; card->if_index != 0; ++card) {
        only_loopback = only_loopback && std::string(card->if_name) == "lo";
    }
    if_freenameindex(cards);
    ASSERT_TRUE(only_loopback) << "not in a network namespace of its own";
    // One card with an IPv4 address; its peer end has none, so it is not a candidate.
    ASSERT_EQ(std::system("ip link add eth0 type veth peer name eth1 && "
                          "ip link set eth0 address 02:11:22:33:44:55 && "
                          "ip addr add 10.77.0.2/24 dev eth0 && ip link set eth0 up"),
              0);
    ::Test::TempDir temp;
    const fs::path user_root = temp / "xdg" / "Orvane";
    fs::create_directories(user_root);
    fs::create_directories(temp / "home");
    ::Test::WriteFile(user_root / "global_userdata.txt", "test\n");
    ::Test::WriteFile(user_root / "config.json",
                      R"({"Network": {"connected_to_network": true,
                          "enable_device_discovery": true, "enable_upnp": false}})");
    const fs::path game = temp / "Game";
    fs::copy(*fixture, game, fs::copy_options::recursive);
    const std::map<std::string, std::optional<std::string>> env{
        {"XDG_DATA_HOME", (temp / "xdg").string()},
        {"HOME", (temp / "home").string()},
        {"ORVANE_USER_FOLDER", std::nullopt},
        {"ORVANE_GPU_TRACE", std::nullopt},
        {"SDL_AUDIODRIVER", "dummy"},
        {"ORVANE_ENABLE_IPC", "true"},
    };
    ::Test::ChildProcess child(ORVANE_PROGRAM, {"--game", game.string()}, env);
    const fs::path log_file = user_root / "log" / "log.txt";
    child.Send("RUN");
    ASSERT_TRUE(child.WaitForText(log_file, "DDP: answering device discovery on UDP port 987"))
        << child.Stderr();

    const std::string expected = ::Test::DiscoveryReply("021122334455", "2048 Game", "SKID02048");
    EXPECT_EQ(Ask("SRCH * HTTP/1.1\n", 5000), expected);
    EXPECT_EQ(Ask("SRCH", 300), "");
    EXPECT_EQ(Ask("srch * HTTP/1.1\n", 300), "");
    EXPECT_EQ(Ask("SRCH ", 5000), expected) << "still answering";

    // The stop comes while the responder waits for the next search.
    child.Send("STOP");
    const int status = child.Wait();
    EXPECT_FALSE(child.Killed());
    EXPECT_EQ(::Test::ExitCodeOf(status), 0) << child.Stderr();
    const std::string log = ::Test::ReadFile(log_file);
    EXPECT_EQ(log.find("DDP: wait failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("DDP: could not"), std::string::npos) << log;
    EXPECT_EQ(Ask("SRCH ", 300), "") << "the program's socket is closed";
}

} // namespace
