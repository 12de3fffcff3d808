/*
 * Tests the layer directly above the host's socket and epoll calls, using real descriptors. Its
 * sockets are non-blocking: a call that cannot finish answers 35 at once, and waiting is a
 * separate step, done by WaitReady with a deadline and a wake handle or by an epoll object with a
 * wake of its own. Another thread ends such a wait by signalling the wake, which stays set until
 * it is drained. Errors come back in the console's numbering, translated from the host's errno.
 */
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/net/host_socket.h"

namespace Core::Net::Host {
namespace {

TEST(HostErrno, MapsToTheConsoleNumbering) {
    // The numbering differs from the host's: EAGAIN is 11 on Linux and becomes 35. Two host values
    // can share a result, as EPIPE and ESHUTDOWN do with 32. EXDEV and the negative value give
    // 204, the same as ENOSYS.
    const std::pair<int, Error> cases[] = {
        {0, 0},           {EPERM, 1},        {EINTR, 4},         {EBADF, 9},
        {EAGAIN, 35},     {EACCES, 13},      {EPIPE, 32},        {ENAMETOOLONG, 63},
        {ENOTEMPTY, 66},  {ELOOP, 62},       {ENOTSOCK, 38},     {EDESTADDRREQ, 39},
        {EOPNOTSUPP, 45}, {EADDRINUSE, 48},  {ENOBUFS, 55},      {ENOTCONN, 57},
        {ESHUTDOWN, 32},  {ETIMEDOUT, 60},   {ECONNREFUSED, 61}, {EHOSTUNREACH, 65},
        {EALREADY, 37},   {EINPROGRESS, 36}, {ECANCELED, 85},    {ENOSYS, 204},
        {EXDEV, 204},     {-3, 204},
    };
    for (const auto& [host, console] : cases) {
        EXPECT_EQ(MapErrno(host), console) << "host errno " << host;
    }
    // LastError translates whatever errno holds at that moment, so no other call may come between
    // the two lines.
    errno = EAGAIN;
    EXPECT_EQ(LastError(), 35u);
    EXPECT_TRUE(HostNetworkAvailable());
}

TEST(HostDeadline, MicrosecondsBecomeWholeMillisecondsRoundedUp) {
    // Zero and negative time-outs mean no deadline. RemainingMillis turns that into -1, which poll
    // and epoll_wait take as waiting without limit.
    EXPECT_FALSE(DeadlineFromMicros(0));
    EXPECT_FALSE(DeadlineFromMicros(-5));
    EXPECT_EQ(RemainingMillis(std::nullopt), -1);
    const auto before = std::chrono::steady_clock::now();
    const Deadline one = DeadlineFromMicros(1);
    ASSERT_TRUE(one);
    EXPECT_GE(*one - before, std::chrono::nanoseconds(1000));
    EXPECT_LE(*one - before, std::chrono::milliseconds(50));
    // The microsecond may be over before RemainingMillis reads the clock, so 0 is as right as 1
    // here.
    const Deadline close = std::chrono::steady_clock::now() + std::chrono::microseconds(1);
    EXPECT_LE(RemainingMillis(close), 1);
    // Less than a millisecond is left and it must count as 1. Rounded down to 0, a wait would
    // return at once, before its deadline.
    EXPECT_EQ(RemainingMillis(std::chrono::steady_clock::now() + std::chrono::microseconds(900)),
              1);
    // A deadline in the past gives 0 and not a negative number, since -1 would mean no limit.
    EXPECT_EQ(RemainingMillis(std::chrono::steady_clock::now() - std::chrono::seconds(1)), 0);
    // A hundred years are about 3.15 million million milliseconds, too many for an int, so the
    // result stops at the largest one.
    EXPECT_EQ(
        RemainingMillis(std::chrono::steady_clock::now() + std::chrono::hours(24 * 365 * 100)),
        2147483647);
    // A time-out of centuries saturates instead of wrapping into the past.
    const Deadline far = DeadlineFromMicros(INT64_MAX);
    ASSERT_TRUE(far);
    EXPECT_GT(*far, std::chrono::steady_clock::now());
}

TEST(HostSockets, AreNonBlockingAndCloseOnExec) {
    // Starts as 1 to show that a successful open writes 0 into it.
    Error error = 1;
    const int fd = OpenSocket(AF_INET, SOCK_DGRAM, 0, &error);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(error, 0u);
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char byte;
    EXPECT_EQ(Receive(fd, &byte, 1, 0, nullptr, nullptr).error, 35u);
    Close(fd);
    EXPECT_EQ(OpenSocket(12345, SOCK_DGRAM, 0, &error), -1);
    EXPECT_EQ(error, 47u);

    int pair[2];
    ASSERT_EQ(OpenSocketPair(AF_UNIX, SOCK_STREAM, 0, pair), 0u);
    for (const int end : pair) {
        EXPECT_NE(fcntl(end, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(end, F_GETFD) & FD_CLOEXEC, 0);
    }
    Close(pair[0]);
    Close(pair[1]);
    // Linux makes no socket pairs in the internet family, so this call fails. The 7s show that the
    // failed call itself writes -1 to both places, leaving the caller no number to close by
    // mistake.
    int failed[2] = {7, 7};
    EXPECT_NE(OpenSocketPair(AF_INET, SOCK_STREAM, 0, failed), 0u);
    EXPECT_EQ(failed[0], -1);
    EXPECT_EQ(failed[1], -1);
}

TEST(HostSockets, ASendToAVanishedPeerGivesEpipeWithoutSignal) {
    int pair[2];
    ASSERT_EQ(OpenSocketPair(AF_UNIX, SOCK_STREAM, 0, pair), 0u);
    Close(pair[1]);
    // The default action of SIGPIPE would end this program here.
    const Result result = Send(pair[0], "x", 1, 0, nullptr, 0);
    EXPECT_EQ(result.value, -1);
    EXPECT_EQ(result.error, 32u);
    Close(pair[0]);
}

// Takes a TCP connection from listen to close on a single thread. That works because no call here
// waits by itself: connect and accept return at once, and WaitReady does the waiting, with two
// seconds as the upper limit.
TEST(HostSockets, ByteCountPendingErrorAndAccept) {
    Error error = 0;
    const int listener = OpenSocket(AF_INET, SOCK_STREAM, 0, &error);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(SetReuse(listener, true, false), 0u);
    ASSERT_EQ(Bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0u);
    ASSERT_EQ(Listen(listener, 4), 0u);
    socklen_t length = sizeof(address);
    // The bind used port 0, so the port that the host chose has to be read back before the client
    // can connect to it.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_EQ(Accept(listener, nullptr, nullptr, &error), -1);
    EXPECT_EQ(error, 35u);

    const int client = OpenSocket(AF_INET, SOCK_STREAM, 0, &error);
    const Error connected = Connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // A non-blocking connect to loopback may be complete at once or still be in progress, which is
    // 36. The steps below suit both.
    EXPECT_TRUE(connected == 0 || connected == 36) << connected;
    WakeHandle wake;
    wake.Open();
    EXPECT_EQ(WaitReady(listener, EventIn, wake, DeadlineFromMicros(2'000'000)), WaitResult::Ready);
    const int server = Accept(listener, nullptr, nullptr, &error);
    ASSERT_GE(server, 0);
    EXPECT_NE(fcntl(server, F_GETFL) & O_NONBLOCK, 0);
    // The end of a connect shows as writable, for a failed one too. PendingError then tells the
    // outcome, with 0 for a connection that stands.
    EXPECT_EQ(WaitReady(client, EventOut, wake, DeadlineFromMicros(2'000'000)), WaitResult::Ready);
    EXPECT_EQ(PendingError(client), 0u);
    ASSERT_EQ(Send(client, "hello", 5, 0, nullptr, 0).value, 5);
    EXPECT_EQ(WaitReady(server, EventIn, wake, DeadlineFromMicros(2'000'000)), WaitResult::Ready);
    EXPECT_EQ(BytesReadable(server).value, 5);
    EXPECT_EQ(BytesReadable(-1).error, 9u);
    // Lingering switched off for a non-blocking close; a blocking one waits instead.
    linger on{1, 5};
    setsockopt(server, SOL_SOCKET, SO_LINGER, &on, sizeof(on));
    PrepareLingeringClose(server, false);
    linger now{};
    socklen_t size = sizeof(now);
    getsockopt(server, SOL_SOCKET, SO_LINGER, &now, &size);
    EXPECT_EQ(now.l_onoff, 0);
    // Gives the client the same setting the server had, lingering on for 5 seconds. The true in
    // the next call selects the blocking close, for which O_NONBLOCK is cleared on the descriptor.
    setsockopt(client, SOL_SOCKET, SO_LINGER, &on, sizeof(on));
    PrepareLingeringClose(client, true);
    EXPECT_EQ(fcntl(client, F_GETFL) & O_NONBLOCK, 0);
    wake.Close();
    Close(server);
    Close(client);
    Close(listener);
}

TEST(HostWait, WokenIsReportedBeforeReadyAndTimeOutsEnd) {
    int pair[2];
    ASSERT_EQ(OpenSocketPair(AF_UNIX, SOCK_DGRAM, 0, pair), 0u);
    WakeHandle wake;
    wake.Open();
    ASSERT_TRUE(wake.IsOpen());
    EXPECT_EQ(WaitReady(pair[0], EventIn, wake, DeadlineFromMicros(20'000)), WaitResult::TimedOut);
    // The byte and the signal are both in place before the next wait, and the wake must win.
    // Neither is consumed by waiting, so once the wake is drained the same wait reports Ready.
    ASSERT_EQ(Send(pair[1], "a", 1, 0, nullptr, 0).value, 1);
    wake.Signal();
    EXPECT_EQ(WaitReady(pair[0], EventIn, wake, std::nullopt), WaitResult::Woken);
    wake.Drain();
    EXPECT_EQ(WaitReady(pair[0], EventIn, wake, std::nullopt), WaitResult::Ready);

    // Another thread's signal ends a wait with no deadline.
    char byte;
    // Takes the byte out, so that the socket is no longer ready and only the signal can end the
    // wait below.
    Receive(pair[0], &byte, 1, 0, nullptr, nullptr);
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wake.Signal();
    });
    // The signal stays set until drained, so it isn't lost should the other thread send it before
    // this wait begins.
    EXPECT_EQ(WaitReady(pair[0], EventIn, wake, std::nullopt), WaitResult::Woken);
    waker.join();

    // The level form signals and drains only on a change.
    wake.Drain();
    wake.SetSignalled(true);
    wake.SetSignalled(true);
    std::uint64_t count = 0;
    // The read returns the 8-byte counter and sets it back to 0. Its value of 1 shows that the
    // second SetSignalled(true) added nothing.
    ASSERT_EQ(read(wake.read_fd, &count, sizeof(count)), 8);
    EXPECT_EQ(count, 1u);
    // The read emptied the counter while the level still stands at true. Signal fills it again, so
    // that the change to false has something to drain; the read after it then finds nothing and
    // fails.
    wake.Signal();
    wake.SetSignalled(false);
    EXPECT_EQ(read(wake.read_fd, &count, sizeof(count)), -1);

    // One descriptor in both fields is closed once.
    const int fd = wake.read_fd;
    // Close sets both fields to -1, so the number was saved beforehand. With it fcntl can show
    // that the host descriptor is gone as well.
    wake.Close();
    EXPECT_EQ(wake.read_fd, -1);
    EXPECT_EQ(wake.write_fd, -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    Close(pair[0]);
    Close(pair[1]);
}

TEST(HostEpoll, CollectsAtMost64AndReportsTheWakeAsAFlag) {
    Epoll epoll;
    epoll.Create();
    ASSERT_TRUE(epoll.IsValid());
    EpollEvent events[100];
    // Room for no events is refused with 22 and not treated as a wait.
    EXPECT_EQ(epoll.Wait(events, 0, std::nullopt).error, 22u);
    const auto idle = epoll.Wait(events, 100, DeadlineFromMicros(10'000));
    EXPECT_EQ(idle.count, 0u);
    EXPECT_FALSE(idle.woken);

    epoll.SignalWake();
    const auto woken = epoll.Wait(events, 100, std::nullopt);
    EXPECT_EQ(woken.error, 0u);
    EXPECT_EQ(woken.count, 0u);
    EXPECT_TRUE(woken.woken);
    // Without the drain the waits below would still report the wake.
    epoll.DrainWake();

    // 70 sockets are ready at once, more than the 64 that one wait collects, although the array
    // has room for 100. A fresh local socket can be written to but has nothing to read, so each
    // event is EventOut alone.
    std::vector<std::array<int, 2>> pairs(70);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        ASSERT_EQ(OpenSocketPair(AF_UNIX, SOCK_DGRAM, 0, pairs[i].data()), 0u);
        ASSERT_EQ(epoll.Add(pairs[i][0], i, EventIn | EventOut), 0u);
    }
    EXPECT_EQ(epoll.Add(pairs[0][0], 0, EventIn), 17u);
    const auto many = epoll.Wait(events, 100, std::nullopt);
    EXPECT_EQ(many.count, 64u);
    for (std::uint32_t i = 0; i < many.count; ++i) {
        EXPECT_EQ(events[i].events, EventOut);
    }
    // Modify replaces the user data as well as the events: pair 3 now reports 1234 in place of its
    // index, and only when there is something to read.
    ASSERT_EQ(epoll.Modify(pairs[3][0], 1234, EventIn), 0u);
    ASSERT_EQ(Send(pairs[3][1], "x", 1, 0, nullptr, 0).value, 1);
    // The other sockets are still writable and would show up in the next wait, so they are taken
    // out first.
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i != 3) {
            ASSERT_EQ(epoll.Remove(pairs[i][0]), 0u);
        }
    }
    const auto one = epoll.Wait(events, 100, std::nullopt);
    ASSERT_EQ(one.count, 1u);
    EXPECT_EQ(events[0].data, 1234u);
    EXPECT_EQ(events[0].events, EventIn);
    // Pair 5 was removed in the loop above, and removing it again gives 2.
    EXPECT_EQ(epoll.Remove(pairs[5][0]), 2u);
    for (auto& pair : pairs) {
        Close(pair[0]);
        Close(pair[1]);
    }
    epoll.Destroy();
    EXPECT_FALSE(epoll.IsValid());
}

// EPOLLRDHUP is added to every request here, even to an empty one. On the way back it becomes
// EventHup, just as EPOLLHUP does, and EPOLLPRI is dropped.
TEST(HostEpoll, ConvertsEventBits) {
    EXPECT_EQ(ToHostEpollEvents(0), static_cast<std::uint32_t>(EPOLLRDHUP));
    EXPECT_EQ(ToHostEpollEvents(EventIn | EventOut),
              static_cast<std::uint32_t>(EPOLLIN | EPOLLOUT | EPOLLRDHUP));
    EXPECT_EQ(FromHostEpollEvents(EPOLLIN | EPOLLPRI), EventIn);
    EXPECT_EQ(FromHostEpollEvents(EPOLLERR | EPOLLRDHUP), EventErr | EventHup);
    EXPECT_EQ(FromHostEpollEvents(EPOLLHUP | EPOLLOUT), EventHup | EventOut);
}

} // namespace
} // namespace Core::Net::Host
