/*
 * Checks how the network library reports failures, stores errno, holds its integration hooks and
 * counts socket traffic, mostly by reading back captured log text. Failures enter through two
 * small functions that call NetFail, which builds the result code, sets the calling thread's errno
 * and logs under the caller's name. Hooks and socket totals are held outside the fixture, so tests
 * that install hooks clear them again and the traffic test uses socket numbers of its own.
 */
#include <thread>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_log.h"
#include "support/logged_test.h"

namespace Libraries::Net {
namespace {

class NetLog : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        // Expected errors are logged at Debug, so a higher level would hide the lines these tests
        // count.
        Common::Log::UpdateLogLevels("*:Debug");
    }
};

// Stands in for an export: its failures carry its own name.
std::int32_t sceNetConnectImpl(std::uint32_t error) {
    // The flag changes how some errors are translated: with true, 38 comes back as 9, with false
    // it stays 38. Error 61 passes through unchanged.
    return NetFail(error, true);
}
std::int32_t sceNetBindImpl(std::uint32_t error) {
    return NetFail(error, false);
}

TEST_F(NetLog, RepeatedFailuresLog16TimesThenEveryThousandth) {
    for (int i = 1; i <= 2000; ++i) {
        // The code is the base combined with the error: 0x80410100 | 61 (0x3D) gives 0x8041013D.
        EXPECT_EQ(static_cast<std::uint32_t>(sceNetConnectImpl(61)), 0x8041013Du);
    }
    // 16 lines for the first 16 failures, then one each at 1000 and 2000, make 18.
    EXPECT_EQ(LoggedCount("sceNetConnect failed: ECONNREFUSED (net_log_test.cpp:"), 18u);
    EXPECT_EQ(LoggedCount("<Debug>"), 18u + 0) << Logged();
    EXPECT_TRUE(LoggedContains(", 1000 times so far)"));
    EXPECT_TRUE(LoggedContains(", 2000 times so far)"));
    EXPECT_FALSE(LoggedContains(", 999 times so far)"));
    EXPECT_FALSE(LoggedContains(", 17 times so far)"));
}

TEST_F(NetLog, ExpectedErrorsAtDebugOthersAtWarningNonBlockingOnesNever) {
    // These errors skip only the log. The result code and the thread's errno must still be set, as
    // the guest reads them.
    for (const std::uint32_t quiet : {4u, 15u, 35u, 36u, 37u, 56u}) {
        EXPECT_EQ(static_cast<std::uint32_t>(sceNetBindImpl(quiet)), NetErrorBase | quiet);
        EXPECT_EQ(*sceNetErrnoLoc(), static_cast<std::int32_t>(quiet));
    }
    EXPECT_EQ(LoggedCount("sceNetBind failed"), 0u);
    sceNetBindImpl(22);
    EXPECT_NE(LoggedLine("sceNetBind failed: EINVAL").find("<Warning>"), std::string::npos);
    sceNetBindImpl(230);
    EXPECT_NE(LoggedLine("sceNetBind failed: RESOLVER_ENOHOST").find("<Debug>"), std::string::npos);
    // An error without a name falls back to "E" and its number.
    sceNetBindImpl(300);
    EXPECT_TRUE(LoggedContains("sceNetBind failed: E300"));
    LogFailure(22, nullptr);
    EXPECT_TRUE(LoggedContains(" failed: EINVAL (:0)"));
}

// The hook is a lambda without captures, so it needs a global to write to.
std::atomic<std::int32_t> g_hooked{0};

TEST_F(NetLog, TheNetErrnoIsPerThreadAndReachesTheHook) {
    EXPECT_EQ(static_cast<std::uint32_t>(sceNetConnectImpl(38)), 0x80410109u);
    EXPECT_EQ(*sceNetErrnoLoc(), 9);
    EXPECT_EQ(static_cast<std::uint32_t>(sceNetBindImpl(38)), 0x80410126u);
    EXPECT_EQ(*sceNetErrnoLoc(), 38);
    // A new thread starts at zero although this one holds 38.
    std::thread([] { EXPECT_EQ(*sceNetErrnoLoc(), 0); }).join();
    SetErrnoHook([](std::int32_t e) { g_hooked = e; });
    sceNetBindImpl(22);
    EXPECT_EQ(g_hooked, 22);
    // Clearing the hook stops only the notification: 23 still reaches errno while the hooked value
    // stays 22.
    SetErrnoHook(nullptr);
    sceNetBindImpl(23);
    EXPECT_EQ(g_hooked, 22);
    EXPECT_EQ(*sceNetErrnoLoc(), 23);
}

TEST_F(NetLog, IntegrationHooksAreEmptyUntilInstalledAndRunOutsideTheLock) {
    const KernelIntegration empty = GetKernelIntegration();
    EXPECT_FALSE(empty.network_connected);
    EXPECT_FALSE(empty.host_mac_address);
    EXPECT_FALSE(empty.p2p_port);
    EXPECT_FALSE(empty.p2p_started);
    EXPECT_FALSE(empty.p2p_stopped);
    EXPECT_FALSE(empty.local_address);
    KernelIntegration hooks;
    hooks.p2p_port = [] {
        // A hook may call back into the store.
        return GetKernelIntegration().local_address ? 3659 : 1;
    };
    hooks.local_address = [] { return 0x0100007Fu; };
    SetKernelIntegration(hooks);
    // 3659 shows that the hook could read the store and found local_address installed; 1 would
    // mean it was not there.
    EXPECT_EQ(GetKernelIntegration().p2p_port(), 3659);
    SetKernelIntegration({});
    EXPECT_FALSE(GetKernelIntegration().p2p_port);
}

TEST_F(NetLog, TrafficTotalsAndFirstPeers) {
    LogSocketClosed(41);
    EXPECT_TRUE(
        LoggedContains("socket 41 closed: sent 0 bytes in 0 calls, received 0 bytes in 0 calls"));
    CountTraffic(42, true, 100);
    CountTraffic(42, true, 20);
    CountTraffic(42, false, 7);
    // Length 16, family 2, port 0x0E4A (3658), four address bytes, then virtual port 1, with both
    // ports in network order.
    std::uint8_t address[16] = {16, 2, 0x0E, 0x4A, 192, 168, 0, 5, 0, 1};
    // Only the first eight peers of each direction are logged: 8 sent to and 8 received from make
    // 16. The third call repeats a known peer and adds no line, and peers 8 and 9 come too late.
    for (int peer = 0; peer < 10; ++peer) {
        address[7] = static_cast<std::uint8_t>(peer);
        NoteP2PPeer(42, true, address, 16);
        NoteP2PPeer(42, false, address, 16);
        NoteP2PPeer(42, true, address, 16);
    }
    EXPECT_EQ(LoggedCount("socket 42: first P2P packet"), 16u);
    EXPECT_TRUE(LoggedContains("socket 42: first P2P packet to 192.168.0.0:3658 vport 1"));
    EXPECT_TRUE(LoggedContains("socket 42: first P2P packet from 192.168.0.7:3658 vport 1"));
    EXPECT_FALSE(LoggedContains("192.168.0.8:3658"));
    // Not P2P: no virtual port.
    address[9] = 0;
    // Without a virtual port, without an address, or one byte short of 16, nothing is noted.
    // Socket 43 is used nowhere else, so a count of zero is conclusive.
    NoteP2PPeer(43, true, address, 16);
    NoteP2PPeer(43, true, nullptr, 16);
    NoteP2PPeer(43, true, address, 15);
    EXPECT_EQ(LoggedCount("socket 43"), 0u);
    LogSocketClosed(42);
    EXPECT_TRUE(
        LoggedContains("socket 42 closed: sent 120 bytes in 2 calls, received 7 bytes in 1 calls"));
    // Closing discards the totals, so a reused socket number starts from zero. This second close
    // and the one for socket 41 give the two empty reports.
    LogSocketClosed(42);
    EXPECT_EQ(LoggedCount("sent 0 bytes in 0 calls"), 2u);
}

TEST(NetText, NamesAndDescriptions) {
    // Return type, namespaces, parameters and the "Impl" ending are all dropped, which is how an
    // export gets its public name in the log.
    EXPECT_EQ(ShortFunctionName("s32 Libraries::Net::sceNetSendtoImpl(OrbisNetId, const void *, "
                                "u64, s32, const OrbisNetSockaddr *, u32)"),
              "sceNetSendto");
    EXPECT_EQ(ShortFunctionName("int f()"), "f");
    EXPECT_EQ(ShortFunctionName("Impl"), "");
    EXPECT_EQ(ShortFunctionName(""), "");
    EXPECT_EQ(ErrnoName(1), "EPERM");
    EXPECT_EQ(ErrnoName(35), "EWOULDBLOCK");
    EXPECT_EQ(ErrnoName(85), "ECANCELED");
    EXPECT_EQ(ErrnoName(92), "EPROTO");
    EXPECT_EQ(ErrnoName(236), "RESOLVER_ENOTINIT");
    EXPECT_EQ(ErrnoName(0), "E0");
    EXPECT_EQ(ErrnoName(300), "E300");
    // The low byte 0x23 is 35. A code with another base is not a network error and is printed as
    // hex.
    EXPECT_EQ(ResultText(0x80410123), "EWOULDBLOCK");
    EXPECT_EQ(ResultText(0x80020001), "0x80020001");
    const std::uint8_t v4[16] = {16, 2, 0x0E, 0x4A, 192, 168, 0, 5, 0, 1};
    EXPECT_EQ(FormatSockaddr(v4, 16), "192.168.0.5:3658 vport 1");
    // Eight bytes cannot hold the whole IPv4 record, so only the family is read; a single byte
    // does not even hold that.
    EXPECT_EQ(FormatSockaddr(v4, 8), "family 2 (length 8)");
    EXPECT_EQ(FormatSockaddr(nullptr, 16), "null");
    EXPECT_EQ(FormatSockaddr(v4, 1), "(length 1)");
    const std::uint8_t local[6] = {6, 1, 'a', 'b', 'c', 'd'};
    EXPECT_EQ(FormatSockaddr(local, 6), "unix:abcd");
    // The length passed in rules, not the record's own length byte of 6: 4 minus the two header
    // bytes leaves "ab".
    EXPECT_EQ(FormatSockaddr(local, 4), "unix:ab");
    EXPECT_EQ(SocketTypeName(6), "DGRAM_P2P");
    EXPECT_EQ(SocketTypeName(10), "STREAM_P2P");
    EXPECT_EQ(SocketTypeName(4), "unknown");
    // 0x23 is 0x1 | 0x2 | 0x20; bits without a name are appended as hex instead of being lost.
    EXPECT_EQ(DescribeEpollEvents(0x23), "IN|OUT|0x20");
    EXPECT_EQ(DescribeEpollEvents(0x40), "0x40");
    EXPECT_EQ(DescribeEpollEvents(0), "0");
    EXPECT_EQ(DescribeEpollEvents(0x10019), "IN|ERR|HUP|DESCID");
    EXPECT_EQ(DescribeSocketOption(0xFFFF, 0x1005), "SOL_SOCKET/SO_SNDTIMEO (BSD)");
    EXPECT_EQ(DescribeSocketOption(6, 5), "IPPROTO_TCP/option 0x5");
    EXPECT_EQ(DescribeSocketOption(41, 1), "level 0x29/option 0x1");
    EXPECT_EQ(DescribeSocketOption(17, 128), "IPPROTO_UDP/UDP_SND_ON_SUSPEND");
}

} // namespace
} // namespace Libraries::Net
