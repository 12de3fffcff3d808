#include <gtest/gtest.h>

#include "support/logged_test.h"
#include "vosnet/server_probe.h"
#include "vosnet_server/server.h"

namespace {

using namespace std::chrono_literals;
using VosNet::ProbeStatus;
using VosNetTest::ServerInfoMode;

class VosNetProbeTest : public Test::LoggedTest {};

TEST_F(VosNetProbeTest, EveryStatusAgainstTheServersVariants) {
    struct Case {
        ServerInfoMode mode;
        ProbeStatus status;
        std::uint32_t version;
        const char* line;
    };
    // A version of 0 means that none was read. A ServerInfo without the field and a failed
    // handshake both give it, so only the status tells them apart.
    const Case cases[] = {
        {ServerInfoMode::Version1, ProbeStatus::Reachable, 1, "is reachable (protocol v1)"},
        {ServerInfoMode::NoVersion, ProbeStatus::Reachable, 0, "(no version field in ServerInfo)"},
        {ServerInfoMode::TwoByteBody, ProbeStatus::Reachable, 0, "(no version field"},
        {ServerInfoMode::Version2, ProbeStatus::VersionMismatch, 2,
         "protocol version mismatch (server v2, ours v1)"},
        {ServerInfoMode::OtherTypeFirst, ProbeStatus::BadHandshake, 0,
         "sent packet type 01 instead of ServerInfo"},
        {ServerInfoMode::Total14, ProbeStatus::BadHandshake, 0,
         "sent corrupt ServerInfo (total_sz=14)"},
        {ServerInfoMode::TotalTooLarge, ProbeStatus::BadHandshake, 0,
         "sent corrupt ServerInfo (total_sz=8388609)"},
        {ServerInfoMode::Close, ProbeStatus::BadHandshake, 0,
         "reachable but no ServerInfo header received"},
    };
    for (const Case& c : cases) {
        // The loop shares one test body, so the expected line is what names the failing case in
        // the output.
        SCOPED_TRACE(c.line);
        VosNetTest::TestServer server;
        server.SetServerInfo(c.mode);
        ASSERT_TRUE(server.Start());
        const auto result = VosNet::ProbeServer("127.0.0.1", server.Port(), 3000);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.server_version, c.version);
        EXPECT_TRUE(LoggedContains(c.line));
        // The probe never sends a byte.
        EXPECT_TRUE(server.Packets().empty());
    }
}

TEST_F(VosNetProbeTest, SilentAndDrippingServersEndAtTheTimeOut) {
    for (const ServerInfoMode mode : {ServerInfoMode::Silence, ServerInfoMode::Drip}) {
        VosNetTest::TestServer server;
        server.SetServerInfo(mode);
        ASSERT_TRUE(server.Start());
        const auto start = std::chrono::steady_clock::now();
        // A byte every 2 s would keep a per-recv limit of 2.5 s waiting for 30 s.
        const auto result = VosNet::ProbeServer("127.0.0.1", server.Port(), 2500);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.status, ProbeStatus::BadHandshake);
        // The lower bound leaves 100 ms of slack under the 2500 ms limit. The upper one fails if
        // the limit starts again with each byte received.
        EXPECT_GE(took, 2400ms);
        EXPECT_LT(took, 4s);
    }
}

TEST_F(VosNetProbeTest, RefusedPortAndEmptyHostAreUnreachableAtOnce) {
    VosNetTest::TestServer server;
    ASSERT_TRUE(server.Start());
    const std::uint16_t port = server.Port();
    // Starting and then stopping a server gives a port number that was free a moment ago and now
    // has no listener, so the connection is refused.
    server.Stop();
    const auto start = std::chrono::steady_clock::now();
    const auto refused = VosNet::ProbeServer("127.0.0.1", port, 3000);
    // Well under the 3000 ms limit: a refusal has to end the probe without waiting for the
    // time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(refused.status, ProbeStatus::Unreachable);
    EXPECT_TRUE(LoggedContains(
        fmt::format("probe: server 127.0.0.1:{} is unreachable (timeout 3000 ms)", port)));

    const auto empty = VosNet::ProbeServer("", 31313, 3000);
    EXPECT_EQ(empty.status, ProbeStatus::Unreachable);
    EXPECT_TRUE(LoggedContains("probe skipped: empty vosNet host"));
    // An empty host must be caught before name resolution, so the resolver's failure line must be
    // absent.
    EXPECT_FALSE(LoggedContains("DNS resolution failed"));
}

} // namespace
