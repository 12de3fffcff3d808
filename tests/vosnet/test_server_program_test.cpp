// The test server as its own process: accounts from a file, the port on its first line, ended
// by its PID.
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/elf_info.h"
#include "support/child_process.h"
#include "support/logged_test.h"
#include "vosnet/client.h"

namespace {

using namespace std::chrono_literals;

class VosNetTestServerProgram : public Test::LoggedTest {};

TEST_F(VosNetTestServerProgram, ServesALoginFromItsAccountsFile) {
    const auto accounts = tmp / "accounts.json";
    {
        std::ofstream out(accounts);
        out << R"([{"npid": "bob", "password": "pw-SECRET-2", "account_id": 77,
                   "friends": [{"npid": "alice", "online": true}], "blocked": ["eve"]}])";
    }
    ASSERT_EQ(::chmod(accounts.c_str(), 0600), 0);
    Common::ElfInfo::Instance().initialized = true;
    ::Test::ChildProcess server(VOSNET_TEST_SERVER,
                                {"--port", "0", "--accounts", accounts.string()}, {});
    std::string port_line;
    // Polls up to 500 times, 10 ms apart, so for about 5 s. Waiting for the newline keeps a partly
    // written number from being parsed, such as 31 out of 31313.
    for (int i = 0; i < 500 && port_line.find('\n') == std::string::npos; ++i) {
        port_line = server.Stdout();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(port_line.find('\n'), std::string::npos);
    const int port = std::stoi(port_line);
    // Port 0 on the command line asks for a free port, so the printed one must be the real,
    // non-zero number.
    ASSERT_GT(port, 0);

    auto client = std::make_shared<VosNet::VosNetClient>();
    VosNet::LoginResult login;
    // Keeps the friend and block lists for the checks below, which rely on this having run by the
    // time WaitForLogin returns.
    client->on_login_result = [&](const VosNet::LoginResult& r) { login = r; };
    client->Start("127.0.0.1", static_cast<std::uint16_t>(port), "bob", "pw-SECRET-2", "");
    EXPECT_EQ(client->WaitForLogin(), 0);
    EXPECT_EQ(client->GetUserId(), 77u);
    ASSERT_EQ(login.friends.size(), 1u);
    EXPECT_EQ(login.blocked, std::vector<std::string>{"eve"});
    client->Stop();

    ::kill(server.Pid(), SIGTERM);
    // The program blocks SIGTERM and picks it up with sigwait, so a clean stop ends in exit code 0
    // and not in death by signal.
    EXPECT_EQ(::Test::ExitCodeOf(server.Wait(30s)), 0);
    // Only the port: no password or token on its output.
    EXPECT_EQ(server.Stdout(), std::to_string(port) + "\n");
    EXPECT_TRUE(server.Stderr().empty());
}

} // namespace
