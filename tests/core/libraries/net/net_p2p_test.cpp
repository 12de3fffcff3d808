// Runs in a network namespace of its own (scripts/netns-test.sh): the service binds every
// address on fixed ports.
#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "common/logging/log_setup.h"
#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_p2p.h"
#include "core/libraries/net/net_p2p_ioctl.h"
#include "core/net/object_table.h"
#include "support/logged_test.h"
#include "support/net_records.h"

namespace Libraries::Net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Another process that holds UDP ports first..last on every address until it is ended.
class PortHolder {
public:
    // The child binds the whole range before it writes the ready byte, and the parent blocks in
    // read until that byte arrives, so the ports are held when the constructor returns. If a bind
    // fails, the child exits, its end of the pipe closes, and read returns 0 instead of 1.
    PortHolder(int first, int last) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            for (int port = first; port <= last; ++port) {
                const int fd = socket(AF_INET, SOCK_DGRAM, 0);
                sockaddr_in any{};
                any.sin_family = AF_INET;
                any.sin_port = htons(static_cast<std::uint16_t>(port));
                if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
                    // _exit ends the child without running the exit handlers or flushing the
                    // output buffers it inherited from the test program by fork.
                    _exit(3);
                }
            }
            [[maybe_unused]] const auto w = write(ready[1], "r", 1);
            // The child has only to stay alive: its sockets are never closed here, so the kernel
            // holds the ports until the process dies. pause returns after a handled signal, hence
            // the loop.
            for (;;) {
                pause();
            }
        }
        // The parent must drop its copy of the write end before reading. A pipe reports end of
        // file only when no writer is left, so with this copy open a child that failed to bind
        // would leave read blocked for good.
        close(ready[1]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1) << "the holder could not bind its ports";
        close(ready[0]);
    }
    ~PortHolder() {
        kill(pid, SIGKILL);
        int status = 0;
        // Waiting for the child to be gone, not just signalled, means its sockets are closed by
        // the time the next test wants the same ports.
        waitpid(pid, &status, 0);
    }

private:
    pid_t pid = -1;
};

// The time the service sees. SetUp installs a lambda that returns this variable, so a test gets
// past the retry wait by adding to it and need not sleep. It keeps its value from one test to the
// next.
Clock::time_point g_now = Clock::now();

class P2PService : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        SetP2PClockForTests([] { return g_now; });
        g_now += 1h; // past any earlier test's wait
    }
    void TearDown() override {
        // The transport stops while the test's hooks and clock are still installed. Both are then
        // reset, because they outlive the fixture object and would otherwise reach the next test.
        StopP2P();
        SetKernelIntegration({});
        SetP2PClockForTests(nullptr);
        LoggedTest::TearDown();
    }
};

TEST_F(P2PService, FallsBackPastPortsHeldByAnotherProcess) {
    PortHolder holder(3658, 3660);
    EXPECT_FALSE(IsP2PRunning());
    // Until the service runs, GetP2PPort gives the configured port, 3658. Once it runs, it gives
    // the port really bound, here 3661, because 3658 to 3660 are taken.
    EXPECT_EQ(GetP2PPort(), 3658);
    ASSERT_TRUE(EnsureP2PTransport());
    EXPECT_EQ(GetRunningP2PPort(), 3661);
    EXPECT_EQ(GetP2PPort(), 3661);
    EXPECT_TRUE(LoggedContains("UDP port 3658 is in use (another instance?), P2P transport on UDP "
                               "port 3661 instead. Set p2p_port to choose one."));
    // The running transport is published in the object table under its address family, and StopP2P
    // takes it out again, as the null check below shows.
    EXPECT_NE(Core::Net::GetP2PTransport(AF_INET), nullptr);
    StopP2P();
    EXPECT_TRUE(LoggedContains("P2P transport on UDP port 3661 stopped"));
    EXPECT_EQ(Core::Net::GetP2PTransport(AF_INET), nullptr);
    EXPECT_FALSE(IsP2PRunning());
}

TEST_F(P2PService, GivesUpAfterSeventeenPortsAndWaitsTwoSecondsBeforeTryingAgain) {
    // 3658 to 3674 are seventeen ports: the configured one and sixteen fallbacks. The whole failed
    // start gives one log line, which names the configured port.
    PortHolder holder(3658, 3674);
    EXPECT_FALSE(EnsureP2PTransport());
    EXPECT_EQ(LoggedCount("cannot start P2P on UDP port 3658: EADDRINUSE"), 1u);
    EXPECT_NE(LoggedLine("cannot start P2P on UDP port 3658").find("<Error>"), std::string::npos);
    // Within two seconds no attempt is made, so nothing more is logged.
    g_now += 1999ms;
    EXPECT_FALSE(EnsureP2PTransport());
    // Sending needs the transport too, but it keeps to the same wait: it returns -1 and the count
    // of logged failures stays at 1.
    EXPECT_EQ(SendP2PControl("x", 1, htonl(INADDR_LOOPBACK), htons(3658)), -1);
    EXPECT_EQ(LoggedCount("cannot start P2P"), 1u);
    // 1999 ms plus 1 ms is exactly two seconds, and that is already enough for a new attempt.
    g_now += 1ms;
    EXPECT_FALSE(EnsureP2PTransport());
    EXPECT_EQ(LoggedCount("cannot start P2P on UDP port 3658: EADDRINUSE"), 2u);
    EXPECT_NE(Logged().rfind("<Debug>"), std::string::npos);
    const std::string log = Logged();
    // A first failure is logged as an error and a repeated one at debug level. The level tag
    // stands before the message, so the search for it runs backwards from the second message. The
    // last check starts after the first message's line, which keeps that line's own error tag out
    // of it.
    const auto second = log.rfind("cannot start P2P");
    EXPECT_NE(log.rfind("<Debug>", second), std::string::npos);
    EXPECT_EQ(log.find("<Error>", log.find("\n", log.find("cannot start P2P"))), std::string::npos);
}

TEST_F(P2PService, APortAtTheTopHasNoFallback) {
    PortHolder holder(65535, 65535);
    KernelIntegration hooks;
    // 65535 is the highest UDP port, so there is nothing above it to fall back to, and the start
    // fails on this one port.
    hooks.p2p_port = [] { return 65535; };
    SetKernelIntegration(hooks);
    EXPECT_FALSE(EnsureP2PTransport());
    EXPECT_TRUE(LoggedContains("cannot start P2P on UDP port 65535: EADDRINUSE"));
}

TEST_F(P2PService, ASettingThatIsNoPortStartsOnTheDefault) {
    // The range has to be checked on the signed 32-bit value. Cut to 16 bits, -1 would become
    // 65535 and 70000 would become 4464, both usable ports. -61878 would wrap to 3658 itself, so
    // for that setting only the logged warning shows that it was refused.
    for (const std::int32_t setting : {-1, -61878, 65536, 70000}) {
        KernelIntegration hooks;
        hooks.p2p_port = [setting] { return setting; };
        SetKernelIntegration(hooks);
        EXPECT_EQ(GetP2PPort(), 3658) << setting;
        ASSERT_TRUE(EnsureP2PTransport()) << setting;
        EXPECT_EQ(GetRunningP2PPort(), 3658) << setting;
        EXPECT_TRUE(
            LoggedContains(fmt::format("p2p_port {} is not a UDP port, using 3658", setting)));
        StopP2P();
    }
}

TEST_F(P2PService, HooksRunAfterTheLockAndControlFramesFindTheirClass) {
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    KernelIntegration hooks;
    hooks.p2p_port = [] { return 4000; };
    // Each calls back into the service: it would deadlock under the service mutex.
    hooks.p2p_started = [&](std::int32_t port) { started = port + (IsP2PRunning() ? 0 : 100000); };
    // The sums show the state each hook sees. In the start hook the service must already count as
    // running, or the result would be 104000. In the stop hook the running port must already be 0,
    // or it would be 8000 instead of 4000.
    hooks.p2p_stopped = [&](std::int32_t port) { stopped = port + GetRunningP2PPort(); };
    hooks.local_address = [] { return htonl(0x7F000001); };
    SetKernelIntegration(hooks);
    EXPECT_EQ(GetConfiguredP2PPort(), 4000);
    EXPECT_EQ(GetP2PAdvertisedAddress(), htonl(0x7F000001));
    ASSERT_TRUE(EnsureP2PTransport());
    EXPECT_EQ(started, 4000);
    EXPECT_TRUE(LoggedContains("P2P transport on UDP port 4000"));

    // The two frames that begin with VOSN are told apart by their fifth byte: 0x10 is read back
    // from class 1 and 0x21 from class 2. The frame without that start comes back from class 0.
    const std::uint8_t signaling[] = {'V', 'O', 'S', 'N', 0x10, 1, 2};
    const std::uint8_t matching[] = {'V', 'O', 'S', 'N', 0x21, 3};
    const std::uint8_t other[] = {'h', 'i'};
    const std::uint32_t here = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(SendP2PControl(signaling, sizeof(signaling), here, htons(4000)), 7);
    EXPECT_EQ(SendP2PControl(matching, sizeof(matching), here, htons(4000)), 6);
    EXPECT_EQ(SendP2PControl(other, sizeof(other), here, htons(4000)), 2);
    EXPECT_EQ(SendP2PControl(nullptr, 3, here, htons(4000)), -1);
    std::uint8_t buffer[16];
    std::uint32_t from = 0;
    std::uint16_t from_port = 0;
    std::int64_t got = -1;
    // A receive returns -1 while nothing is waiting, and the frame arrives through the host's
    // loopback in its own time, so the test polls for it, at most 2000 times.
    for (int i = 0; i < 2000 && got < 0; ++i) {
        got = ReceiveP2PControl(1, buffer, sizeof(buffer), &from, &from_port);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(got, 7);
    EXPECT_EQ(from, here);
    EXPECT_EQ(from_port, htons(4000));
    // The frame has six bytes and the buffer is given as three, so three are copied and 3 is
    // returned. Both sender pointers may be null.
    EXPECT_EQ(ReceiveP2PControl(2, buffer, 3, nullptr, nullptr), 3);
    EXPECT_EQ(ReceiveP2PControl(0, buffer, sizeof(buffer), nullptr, nullptr), 2);
    EXPECT_EQ(ReceiveP2PControl(0, buffer, sizeof(buffer), nullptr, nullptr), -1);
    EXPECT_EQ(ReceiveP2PControl(3, buffer, sizeof(buffer), nullptr, nullptr), -1);
    StopP2P();
    EXPECT_EQ(stopped, 4000);
}

TEST_F(P2PService, LogsSixteenSinglePortFramesOnly) {
    KernelIntegration hooks;
    hooks.p2p_port = [] { return 4100; };
    SetKernelIntegration(hooks);
    ASSERT_TRUE(EnsureP2PTransport());
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4100);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<std::uint8_t> frame(70, 0xAB);
    frame[0] = 0xFF;
    frame[1] = 0xC3;
    for (int i = 0; i < 20; ++i) {
        sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    close(fd);
    // This deadline uses the real clock, since g_now stands still. After sixteen lines have come,
    // the further 100 ms give the other four frames time to be logged by mistake.
    const auto end = Clock::now() + 3s;
    while (LoggedCount("P2P broadcast packet received") < 16 && Clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(LoggedCount("P2P broadcast packet received (layout assumed; please report this "
                          "line): from 127.0.0.1:"),
              16u);
    EXPECT_TRUE(LoggedContains(", 70 bytes: ff c3 ab ab"));
    EXPECT_TRUE(LoggedContains("ab ab ..."));
}

std::array<std::uint8_t, 36> Request(std::uint32_t address, std::uint16_t port, std::uint8_t key0,
                                     std::uint8_t id) {
    return Test::P2PKeyRequest(address, port, key0, id);
}

TEST_F(P2PService, KeyIoctlTable) {
    Core::Net::P2P::Keyring keyring;
    const std::uint16_t port = htons(3658);
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0x200050C8, nullptr), 0u);
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC00050CB, nullptr), 14u);
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC00051CB, nullptr), 22u);
    auto peer = Request(htonl(0x7F000002), htons(5000), 0x40, 7);
    const auto endpoint = *Core::Net::P2P::Endpoint::FromIPv4("127.0.0.2", 5000);
    // Installing the same peer twice keeps one entry with two references. The first release leaves
    // the key in place, the second removes it, and a third finds nothing and returns 2.
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC02450CB, peer.data()), 0u);
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC02450CB, peer.data()), 0u);
    EXPECT_EQ(keyring.GetPeerKey(endpoint)->references, 2u);
    // The entry records the local port passed to the call, in network order, not the peer's port
    // 5000.
    EXPECT_EQ(keyring.GetPeerKey(endpoint)->port, port);
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC02450CC, peer.data()), 0u);
    EXPECT_TRUE(keyring.GetPeerKey(endpoint));
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC02450CC, peer.data()), 0u);
    EXPECT_TRUE(LoggedContains("released"));
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC02450CC, peer.data()), 2u);
    EXPECT_TRUE(LoggedContains("(id 7) not installed"));
    auto ipv6 = peer;
    ipv6[1] = 28;
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC02450CB, ipv6.data()), 22u);

    // A request with address 0 and port 0 is stored under the loopback address and the local port,
    // which is where the lookup below finds it.
    auto with_id = Request(0, 0, 0x10, 9);
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC02450C9, with_id.data()), 0u);
    EXPECT_TRUE(keyring.GetPeerKey(*Core::Net::P2P::Endpoint::FromIPv4("127.0.0.1", 3658)));
    std::array<std::uint8_t, 36> out{};
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC02450CA, out.data()), 0u);
    EXPECT_EQ(out[16], 0x10);
    // No wildcard key is set yet, so this read must overwrite the 0x10 left in the buffer by the
    // previous one with 0.
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC02450CE, out.data()), 0u);
    EXPECT_EQ(out[16], 0);
    auto wildcard = Request(0, 0, 0x70, 0);
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC02450CD, wildcard.data()), 0u);
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC02450CE, out.data()), 0u);
    EXPECT_EQ(out[16], 0x70);
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC00250CF, out.data()), 0u);
    // The two bytes are the local port in network order: 3658 is 0x0E4A.
    EXPECT_EQ(out[0], 0x0E);
    EXPECT_EQ(out[1], 0x4A);
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0x802450C8, with_id.data()), 0u);
    EXPECT_FALSE(keyring.GetPeerKey(*Core::Net::P2P::Endpoint::FromIPv4("127.0.0.1", 3658)));

    // The communication value: the first four bytes of HMAC-SHA1 with an empty message.
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC01050D8, wildcard.data() + 16), 0u);
    ASSERT_TRUE(keyring.GetCommunicationValue());
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0x200050D9, nullptr), 0u);
    EXPECT_FALSE(keyring.GetCommunicationValue());
    EXPECT_EQ(P2PKeyIoctl(keyring, port, 0xC02450E0, out.data()), 22u);
    EXPECT_TRUE(LoggedContains("unknown command"));
    // No key reaches the log.
    EXPECT_FALSE(LoggedContains("404142434445"));
    // The check above looks for the peer key, which starts with 0x40, as unbroken hex. This one
    // looks for the wildcard key, which starts with 0x70, as spaced hex.
    EXPECT_FALSE(LoggedContains("70 71 72 73"));
}

} // namespace
} // namespace Libraries::Net
