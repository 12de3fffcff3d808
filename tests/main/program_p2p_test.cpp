// Two copies of the real program, each with its own user folder and P2P port, run a converted
// game that plays one side of a P2P session against the other over loopback: keys and the
// communication value set by ioctl, encrypted and signed sockets, a datagram and a stream each
// way, every wait on an epoll. Each game ends with the number of the step that failed, or 0.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A UDP port nothing holds now, for one copy's transport.
std::uint16_t FreeUdpPort() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    socklen_t size = sizeof(at);
    std::uint16_t port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&at), sizeof(at)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&at), &size) == 0) {
        port = ntohs(at.sin_port);
    }
    if (s >= 0) {
        close(s);
    }
    return port;
}

struct Copy {
    fs::path xdg;
    fs::path game;
    std::unique_ptr<::Test::ChildProcess> child;

    fs::path Log() const {
        return xdg / "Orvane" / "log" / "log.txt";
    }
};

Copy Start(const ::Test::TempDir& temp, const fs::path& fixture, const std::string& name,
           std::uint16_t own_port, const std::string& role, std::uint16_t peer_port) {
    Copy copy;
    copy.xdg = temp / name / "xdg";
    const fs::path user_root = copy.xdg / "Orvane";
    fs::create_directories(user_root);
    fs::create_directories(temp / name / "home");
    ::Test::WriteFile(user_root / "global_userdata.txt", "test\n");
    ::Test::WriteFile(user_root / "config.json",
                      R"({"Network": {"connected_to_network": true, "enable_upnp": false,
                          "p2p_port": )" +
                          std::to_string(own_port) + "}}");
    copy.game = temp / name / "Game";
    fs::copy(fixture, copy.game, fs::copy_options::recursive);
    for (const auto& entry : fs::recursive_directory_iterator(copy.game)) {
        fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    }
    fs::copy_file(ORVANE_P2P_PEER_EXE, copy.game / "eboot.bin",
                  fs::copy_options::overwrite_existing);
    const std::map<std::string, std::optional<std::string>> env{
        {"XDG_DATA_HOME", copy.xdg.string()}, {"HOME", (temp / name / "home").string()},
        {"ORVANE_USER_FOLDER", std::nullopt}, {"ORVANE_GPU_TRACE", std::nullopt},
        {"ORVANE_ENABLE_IPC", "true"},        {"SDL_AUDIODRIVER", "dummy"},
    };
    copy.child = std::make_unique<::Test::ChildProcess>(
        ORVANE_PROGRAM,
        std::vector<std::string>{"--game", copy.game.string(), "--", role,
                                 std::to_string(peer_port)},
        env);
    copy.child->Send("RUN");
    return copy;
}

TEST(ProgramP2P, TwoRunningProgramsTradeProtectedDatagramsAndStreams) {
    const auto fixture = ::Test::Fixture("homebrew-2048");
    if (!fixture || !::Test::Fixture("homebrew-2048/eboot.bin")) {
        GTEST_SKIP() << "the homebrew-2048 fixture is absent";
    }
    const std::uint16_t listen_port = FreeUdpPort();
    std::uint16_t connect_port = FreeUdpPort();
    while (connect_port == listen_port) {
        connect_port = FreeUdpPort();
    }
    ASSERT_NE(listen_port, 0);
    ASSERT_NE(connect_port, 0);
    ::Test::TempDir temp;
    Copy listener = Start(temp, *fixture, "listener", listen_port, "listen", connect_port);
    Copy connector = Start(temp, *fixture, "connector", connect_port, "connect", listen_port);
    // Each game starts once its copy has loaded and linked it.
    for (Copy* copy : {&listener, &connector}) {
        ASSERT_TRUE(
            copy->child->WaitForText(copy->Log(), "Direct memory", std::chrono::seconds{60}))
            << copy->child->Stderr();
        copy->child->Send("START");
    }

    const int listener_status = listener.child->Wait(std::chrono::seconds{60});
    const int connector_status = connector.child->Wait(std::chrono::seconds{60});
    const std::string listener_out = listener.child->Stdout();
    const std::string connector_out = connector.child->Stdout();
    EXPECT_FALSE(listener.child->Killed());
    EXPECT_FALSE(connector.child->Killed());
    EXPECT_EQ(::Test::ExitCodeOf(listener_status), 0)
        << listener_out << listener.child->Stderr() << ::Test::ReadFile(listener.Log());
    EXPECT_EQ(::Test::ExitCodeOf(connector_status), 0)
        << connector_out << connector.child->Stderr() << ::Test::ReadFile(connector.Log());
    for (const std::string& out : {listener_out, connector_out}) {
        EXPECT_NE(out.find(": datagrams both ways"), std::string::npos) << out;
        EXPECT_NE(out.find(": streams both ways"), std::string::npos) << out;
    }
    // Each copy ran its transport on the port its own settings name.
    for (const auto& [copy, port] :
         {std::pair{&listener, listen_port}, {&connector, connect_port}}) {
        const std::string log = ::Test::ReadFile(copy->Log());
        EXPECT_NE(log.find("P2P transport on UDP port " + std::to_string(port) + "\n"),
                  std::string::npos)
            << log;
    }
}

} // namespace
