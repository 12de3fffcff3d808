/*
 * Exercises guest epoll and select on real loopback UDP sockets and on external handles. The tests
 * create descriptors, register them with a chosen data value, cause events by sending a one-byte
 * datagram or by completing or aborting something, then compare the reports of a wait with what
 * was registered. Calls answer with a Result, whose value counts only when its error is clear;
 * Must unwraps the ones expected to succeed. Descriptor numbers are shared by sockets, epoll
 * instances and external handles and can be reused after a close, so the tests also pass the wrong
 * kind, or a closed number, and check the refusal.
 */
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "core/net/guest_epoll.h"
#include "core/net/guest_socket.h"
#include "core/net/object_table.h"

namespace Core::Net {
namespace {

using namespace std::chrono_literals;

// EXPECT records a failure without stopping, so the caller goes on with whatever value came back.
// The narrowing cast suits descriptors and report counts, the values unwrapped here.
std::int32_t Must(const Result& result) {
    EXPECT_TRUE(result.ok()) << "error " << result.error;
    return static_cast<std::int32_t>(result.value);
}

// A UDP socket bound to a loopback port of its own.
std::int32_t BoundUdp(sockaddr_in* name) {
    const std::int32_t s = Must(CreateSocket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero, so the system picks a free one; GetSockName below reads it back for
    // senders to aim at.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(Bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)).ok());
    std::uint32_t length = sizeof(*name);
    EXPECT_TRUE(GetSockName(s, reinterpret_cast<sockaddr*>(name), &length).ok());
    return s;
}

// ASSERT needs a void function and leaves only this helper, so a failed send is recorded while the
// calling test continues.
void SendOne(std::int32_t from, const sockaddr_in& to) {
    ASSERT_EQ(
        SendTo(from, "x", 1, 0, true, reinterpret_cast<const sockaddr*>(&to), sizeof(to)).value, 1);
}

// Both registrations use the same number, so only the data tells them apart: 7 for the old socket,
// 8 for the new one.
TEST(GuestEpoll, StaleEventsOfAReusedNumberAreDropped) {
    const std::int32_t epoll = Must(CreateEpoll());
    sockaddr_in old_name{};
    const std::int32_t old_socket = BoundUdp(&old_name);
    const std::int32_t sender = Must(CreateSocket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_TRUE(ControlEpoll(epoll, EpollAdd, old_socket, Host::EventIn, 7).ok());
    // A call still running on the old socket keeps its host socket, and its host registration,
    // alive after the close; a new socket takes the number and is registered under it.
    const auto still_held = GetSocket(old_socket);
    ASSERT_TRUE(CloseSocket(old_socket).ok());
    sockaddr_in new_name{};
    const std::int32_t new_socket = BoundUdp(&new_name);
    // The rest of the test means something only if the freed number is handed out again. The
    // sender was created before the close, so it cannot have taken it.
    ASSERT_EQ(new_socket, old_socket);
    // The result is left unchecked: whether or not the number still had an entry, the add that
    // follows must succeed.
    ControlEpoll(epoll, EpollDelete, new_socket, 0, 0);
    ASSERT_TRUE(ControlEpoll(epoll, EpollAdd, new_socket, Host::EventIn, 8).ok());
    // The old port is still open through still_held, so this datagram can make the old host socket
    // readable. The wait must nevertheless end with no report.
    SendOne(sender, old_name);
    EpollReport reports[4];
    EXPECT_EQ(Must(WaitEpoll(epoll, reports, 4, 50'000)), 0);
    SendOne(sender, new_name);
    ASSERT_EQ(Must(WaitEpoll(epoll, reports, 4, 1'000'000)), 1);
    EXPECT_EQ(reports[0].descriptor, new_socket);
    EXPECT_EQ(reports[0].data, 8u);
    CloseSocket(new_socket);
    CloseSocket(sender);
    CloseEpoll(epoll);
}

TEST(GuestEpoll, ReportsPerDescriptorWithTheGamesData) {
    const std::int32_t epoll = Must(CreateEpoll());
    sockaddr_in name{};
    const std::int32_t s = BoundUdp(&name);
    const std::int32_t sender = Must(CreateSocket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_TRUE(ControlEpoll(epoll, EpollAdd, s, Host::EventIn | Host::EventOut, 0xAB).ok());
    // A second add is refused and must not overwrite the first one's data: the report below still
    // carries 0xAB, not 0.
    EXPECT_EQ(ControlEpoll(epoll, EpollAdd, s, Host::EventIn, 0).error, Host::ErrEEXIST);
    // The sender is a valid socket that was never added, so modify finds no entry for it. An
    // unknown operation and an epoll descriptor as the target get errors of their own.
    EXPECT_EQ(ControlEpoll(epoll, EpollModify, sender, Host::EventIn, 0).error, Host::ErrENOENT);
    EXPECT_EQ(ControlEpoll(epoll, 9, s, Host::EventIn, 0).error, Host::ErrEINVAL);
    EXPECT_EQ(ControlEpoll(epoll, EpollAdd, epoll, Host::EventIn, 0).error, Host::ErrEBADF);
    SendOne(sender, name);
    // The wait below has a limit of 0 and does not wait for the datagram, which must have arrived
    // by then for EventIn to be set.
    std::this_thread::sleep_for(10ms);
    EpollReport reports[4];
    // Readable and writable come merged in one report, so the count is 1, not 2.
    ASSERT_EQ(Must(WaitEpoll(epoll, reports, 4, 0)), 1);
    EXPECT_EQ(reports[0].descriptor, s);
    EXPECT_EQ(reports[0].events, Host::EventIn | Host::EventOut);
    EXPECT_EQ(reports[0].data, 0xABu);
    EXPECT_EQ(WaitEpoll(epoll, reports, 0, 0).error, Host::ErrEINVAL);
    ASSERT_TRUE(ControlEpoll(epoll, EpollDelete, s, 0, 0).ok());
    // The datagram was never read and the socket is still open, so only the delete explains the
    // empty result.
    EXPECT_EQ(Must(WaitEpoll(epoll, reports, 4, 0)), 0);
    CloseSocket(s);
    CloseSocket(sender);
    CloseEpoll(epoll);
}

TEST(GuestEpoll, SocketAbortWakesAWaitWithHangUpOnly) {
    const std::int32_t epoll = Must(CreateEpoll());
    sockaddr_in name{};
    const std::int32_t s = BoundUdp(&name);
    ASSERT_TRUE(ControlEpoll(epoll, EpollAdd, s, Host::EventIn, 5).ok());
    // Nobody waits: the abort leaves nothing for the instance.
    ASSERT_TRUE(AbortSocket(s, 1).ok());
    EpollReport reports[2];
    EXPECT_EQ(Must(WaitEpoll(epoll, reports, 2, 0)), 0);

    Result waited;
    // The thread writes waited and reports; both are read only after the join.
    std::thread waiter([&] { waited = WaitEpoll(epoll, reports, 2, 5'000'000); });
    // Gives the waiter time to block. An abort that came too early would be lost, as the check
    // above shows, and the wait would run to its limit.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(AbortSocket(s, 1).ok());
    waiter.join();
    ASSERT_EQ(Must(waited), 1);
    EXPECT_EQ(reports[0].descriptor, s);
    // Hang-up is reported although only EventIn was asked for, and EventIn is absent because no
    // datagram was sent.
    EXPECT_EQ(reports[0].events, Host::EventHup);
    EXPECT_EQ(reports[0].data, 5u);
    CloseSocket(s);
    CloseEpoll(epoll);
}

TEST(GuestEpoll, EpollAbortAndCloseEndWaits) {
    const std::int32_t epoll = Must(CreateEpoll());
    EpollReport reports[1];
    // With 0 an abort needs a waiter and fails when there is none; with 1 it is kept for the next
    // wait.
    EXPECT_EQ(AbortEpoll(epoll, 0).error, Host::ErrENOTBLK);
    ASSERT_TRUE(AbortEpoll(epoll, 1).ok());
    EXPECT_EQ(WaitEpoll(epoll, reports, 1, 1'000'000).error, Host::ErrEINTR);
    // The pending abort is used up by that wait.
    EXPECT_EQ(Must(WaitEpoll(epoll, reports, 1, 0)), 0);

    Result first;
    Result second;
    // A limit of -1 sets no end, so these waits depend on the abort. One abort has to release
    // both, not just the first.
    std::thread a([&] { first = WaitEpoll(epoll, reports, 1, -1); });
    std::thread b([&] { second = WaitEpoll(epoll, reports, 1, -1); });
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(AbortEpoll(epoll, 0).ok());
    a.join();
    b.join();
    EXPECT_EQ(first.error, Host::ErrEINTR);
    EXPECT_EQ(second.error, Host::ErrEINTR);
    // Settled again: a wait with a limit runs out instead of seeing the old wake.
    EXPECT_EQ(Must(WaitEpoll(epoll, reports, 1, 20'000)), 0);

    Result closed_wait;
    std::thread c([&] { closed_wait = WaitEpoll(epoll, reports, 1, -1); });
    std::this_thread::sleep_for(50ms);
    // A close ends a running wait with the same error as an abort. Later calls on the number, a
    // second close included, get ErrEBADF.
    ASSERT_TRUE(CloseEpoll(epoll).ok());
    c.join();
    EXPECT_EQ(closed_wait.error, Host::ErrEINTR);
    EXPECT_EQ(WaitEpoll(epoll, reports, 1, 0).error, Host::ErrEBADF);
    EXPECT_EQ(CloseEpoll(epoll).error, Host::ErrEBADF);
}

TEST(GuestEpoll, AnExternalHandleIsReportedOnceAndAbortedAsHangUp) {
    const std::int32_t epoll = Must(CreateEpoll());
    const std::int32_t done = Must(CreateExternal());
    const std::int32_t aborted = Must(CreateExternal());
    // One handle is completed before it is added and the other aborted after, so both orders must
    // deliver an event.
    ASSERT_TRUE(CompleteExternal(done, false).ok());
    ASSERT_TRUE(ControlEpoll(epoll, EpollAdd, done, Host::EventIn, 1).ok());
    ASSERT_TRUE(ControlEpoll(epoll, EpollAdd, aborted, Host::EventIn, 2).ok());
    ASSERT_TRUE(CompleteExternal(aborted, true).ok());
    EpollReport reports[4];
    ASSERT_EQ(Must(WaitEpoll(epoll, reports, 4, 100'000)), 2);
    // The order of the two reports is not fixed, so each is matched by its descriptor.
    for (int i = 0; i < 2; ++i) {
        if (reports[i].descriptor == done) {
            EXPECT_EQ(reports[i].events, Host::EventIn | EventDescId);
        } else {
            EXPECT_EQ(reports[i].descriptor, aborted);
            EXPECT_EQ(reports[i].events, Host::EventIn | EventDescId | Host::EventHup);
        }
    }
    // Reported once: neither a wait nor a modify brings it back.
    EXPECT_EQ(Must(WaitEpoll(epoll, reports, 4, 20'000)), 0);
    // A modify normally arms an entry afresh; here it must not revive the event already reported.
    ASSERT_TRUE(ControlEpoll(epoll, EpollModify, done, Host::EventIn, 3).ok());
    EXPECT_EQ(Must(WaitEpoll(epoll, reports, 4, 20'000)), 0);
    // Closing the handle takes its registration out of the instance.
    ASSERT_TRUE(CloseExternal(done).ok());
    EXPECT_EQ(ControlEpoll(epoll, EpollDelete, done, 0, 0).error, Host::ErrEBADF);
    CloseExternal(aborted);
    CloseEpoll(epoll);
}

// The socket is listed twice, once per direction. The result counts entries rather than sockets: 1
// while it is only writable, 2 once a datagram waits.
TEST(GuestSelect, EntriesOfOneSocketGetTheirOwnBits) {
    sockaddr_in name{};
    const std::int32_t s = BoundUdp(&name);
    const std::int32_t sender = Must(CreateSocket(AF_INET, SOCK_DGRAM, 0));
    SelectEntry entries[2] = {{s, Host::EventIn, 0}, {s, Host::EventOut, 0}};
    // Writable only.
    EXPECT_EQ(Must(Select(entries, 0)), 1);
    EXPECT_EQ(entries[0].revents, 0u);
    EXPECT_EQ(entries[1].revents, Host::EventOut);
    // Nothing reads this datagram, so the socket stays readable up to the last select of the test.
    SendOne(sender, name);
    EXPECT_EQ(Must(Select(entries, 1'000'000)), 2);
    EXPECT_EQ(entries[0].revents, Host::EventIn);
    EXPECT_EQ(entries[1].revents, Host::EventOut);

    const std::int32_t epoll = Must(CreateEpoll());
    const std::int32_t external = Must(CreateExternal());
    // The valid socket comes first, so the refusal of the epoll descriptor has to undo anything
    // already set up for it.
    SelectEntry on_epoll[2] = {{s, Host::EventIn, 0}, {epoll, Host::EventIn, 0}};
    EXPECT_EQ(Select(on_epoll, 0).error, Host::ErrEBADF);
    SelectEntry on_external[1] = {{external, Host::EventIn, 0}};
    EXPECT_EQ(Select(on_external, 0).error, Host::ErrEBADF);
    // The failed selects left nothing registered behind: the socket can be selected again.
    EXPECT_EQ(Must(Select(entries, 0)), 2);
    CloseExternal(external);
    CloseEpoll(epoll);
    CloseSocket(s);
    CloseSocket(sender);
}

} // namespace
} // namespace Core::Net
