/*
 * Starts the peer program twice, once as server and once as client, hands the server's port over
 * through a file and expects both to exit with 0.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/test_support.h"

namespace {

TEST(P2PTwoProcesses, EightMebibytesEachWayBetweenTwoPrograms) {
    ::Test::TempDir dir;
    const auto port_file = dir.path() / "port";
    ::Test::ChildProcess server(ORVANE_NET_PEER, {"serve", port_file.string()}, {});
    // The newline marks the line as complete, so no half-written port is read.
    ASSERT_TRUE(server.WaitForText(port_file, "\n", std::chrono::seconds{30}));
    std::string word;
    int port = 0;
    std::ifstream(port_file) >> word >> port;
    ASSERT_GT(port, 0);
    ::Test::ChildProcess client(ORVANE_NET_PEER, {"connect", std::to_string(port)}, {});
    EXPECT_EQ(::Test::ExitCodeOf(client.Wait(std::chrono::seconds{120})), 0) << client.Stderr();
    EXPECT_EQ(::Test::ExitCodeOf(server.Wait(std::chrono::seconds{120})), 0) << server.Stderr();
}

} // namespace
