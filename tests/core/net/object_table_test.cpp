/*
 * Checks the table that maps guest descriptor numbers to sockets, epolls and external objects: how
 * numbers are handed out and reused, which kinds count towards the limit, and which call may close
 * which kind. A lookup or close made for one kind treats a number of another kind as unknown,
 * giving null or error 9. The table, its count and the descriptor hooks are shared by the whole
 * process, so tests close what they make, and those that install hooks put empty ones back before
 * they return.
 */
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "core/net/guest_epoll.h"
#include "core/net/guest_socket.h"
#include "core/net/object_table.h"

namespace Core::Net {
namespace {

// A socket that is neither bound nor connected, used here as an object that takes one number and
// one place in the count.
std::int32_t NewUdp() {
    const Result result = CreateSocket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_TRUE(result.ok()) << result.error;
    return static_cast<std::int32_t>(result.value);
}

// The time-out of 0 makes poll look once without waiting. Nothing is read, so asking leaves the
// state as it was.
bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

TEST(ObjectTable, DescriptorsStartAtOneAndTheLowestFreeIsReused) {
    // The numbers 1, 2 and 3 are expected literally, so no socket may be left over from an earlier
    // test.
    ASSERT_TRUE(ListSockets().empty());
    const std::int32_t a = NewUdp();
    const std::int32_t b = NewUdp();
    const std::int32_t c = NewUdp();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(ListSockets(), (std::vector<std::int32_t>{1, 2, 3}));
    // 2 is freed before 1, yet 1 is handed out first below: the lowest free number is taken, not
    // the one freed first.
    EXPECT_TRUE(CloseSocket(b).ok());
    EXPECT_TRUE(CloseSocket(a).ok());
    EXPECT_EQ(NewUdp(), 1);
    EXPECT_EQ(NewUdp(), 2);
    // The variable still holds 1, which now names the socket made two lines above, so this close
    // succeeds. The second finds nothing under that number and gives 9.
    EXPECT_EQ(CloseSocket(a).error, 0u);
    EXPECT_EQ(CloseSocket(a).error, 9u);
    EXPECT_EQ(CloseObject(2).error, 0u);
    EXPECT_EQ(CloseObject(c).error, 0u);
    EXPECT_EQ(CloseObject(c).error, 9u);
    EXPECT_EQ(GetObjectKind(c), std::nullopt);
    EXPECT_TRUE(ListSockets().empty());
}

TEST(ObjectTable, TheHundredTwentyNinthCountedObjectIsRefusedButEpollIsNot) {
    const std::uint32_t start = CountedObjects();
    std::vector<std::int32_t> sockets;
    // Fills up from whatever count there is at the start, so the test does not rely on an empty
    // table.
    while (CountedObjects() < MaxCountedObjects) {
        sockets.push_back(NewUdp());
    }
    const Result refused = CreateSocket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(refused.error, 24u);
    EXPECT_EQ(refused.value, -1);
    EXPECT_EQ(CreateExternal().error, 24u);
    EXPECT_EQ(CountedObjects(), MaxCountedObjects);
    std::vector<std::int32_t> epolls;
    // Epolls are outside the count: they can still be made at the limit, and the count stays where
    // it is.
    for (int i = 0; i < 3; ++i) {
        const Result added = CreateEpoll();
        ASSERT_TRUE(added.ok());
        EXPECT_EQ(GetObjectKind(static_cast<std::int32_t>(added.value)), ObjectKind::Epoll);
        epolls.push_back(static_cast<std::int32_t>(added.value));
    }
    EXPECT_EQ(CountedObjects(), MaxCountedObjects);
    // Closing one socket frees exactly the place that the next one needs.
    ASSERT_TRUE(CloseSocket(sockets.back()).ok());
    sockets.pop_back();
    sockets.push_back(NewUdp());
    for (const std::int32_t fd : sockets) {
        EXPECT_TRUE(CloseSocket(fd).ok());
    }
    for (const std::int32_t fd : epolls) {
        EXPECT_EQ(GetSocket(fd), nullptr);
        EXPECT_TRUE(CloseObject(fd).ok());
    }
    EXPECT_EQ(CountedObjects(), start);
}

// Sockets and external objects draw their ids from one rising sequence that starts above 0.
// Closing gives a descriptor number back but not an id, so an id still tells two objects apart
// when they have had the same number.
TEST(ObjectTable, ObjectIdsNeverRepeat) {
    std::int32_t last = 0;
    for (int i = 0; i < 4; ++i) {
        const std::int32_t fd = NewUdp();
        const auto socket = GetSocket(fd);
        ASSERT_NE(socket, nullptr);
        EXPECT_GT(socket->id, last);
        last = socket->id;
        ASSERT_TRUE(CloseSocket(fd).ok());
        const Result external = CreateExternal();
        ASSERT_TRUE(external.ok());
        const auto object = GetExternal(static_cast<std::int32_t>(external.value));
        ASSERT_NE(object, nullptr);
        EXPECT_GT(object->id, last);
        last = object->id;
        ASSERT_TRUE(CloseExternal(static_cast<std::int32_t>(external.value)).ok());
    }
}

TEST(ObjectTable, ExternalObjectsCompleteAndCloseOnlyThroughTheirOwnCalls) {
    const std::int32_t external = static_cast<std::int32_t>(CreateExternal().value);
    const std::int32_t socket = NewUdp();
    const auto object = GetExternal(external);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(GetSocket(external), nullptr);
    EXPECT_EQ(GetExternal(socket), nullptr);
    EXPECT_FALSE(Readable(object->wake.read_fd));

    // CloseObject answers as if the number were unknown and leaves the external object in the
    // table.
    EXPECT_EQ(CloseObject(external).error, 9u);
    EXPECT_EQ(GetObjectKind(external), ObjectKind::External);
    EXPECT_EQ(CompleteExternal(socket, false).error, 9u);
    EXPECT_EQ(CloseExternal(socket).error, 9u);
    EXPECT_EQ(CloseObject(999).error, 9u);

    // The true marks the completion as an abort. The call sets both flags and signals the wake
    // handle, which is what makes its descriptor readable.
    EXPECT_TRUE(CompleteExternal(external, true).ok());
    EXPECT_TRUE(object->done);
    EXPECT_TRUE(object->aborted);
    // Stays readable, so a watcher added after completion still sees it.
    EXPECT_TRUE(Readable(object->wake.read_fd));
    EXPECT_TRUE(Readable(object->wake.read_fd));
    EXPECT_TRUE(CloseExternal(external).ok());
    // The pointer taken before the close is still good, and this flag tells its holder that the
    // object has been closed.
    EXPECT_TRUE(object->closed);
    EXPECT_EQ(CloseExternal(external).error, 9u);
    EXPECT_TRUE(CloseSocket(socket).ok());
}

TEST(ObjectTable, HooksHandOutTheNumbersOutsideTheTableLock) {
    std::vector<std::int32_t> released;
    std::int32_t next = 500;
    // The first function supplies a number for a new object and the second gets it back when the
    // object is closed. Both use locals of this test by reference.
    SetDescriptorHooks({[&] {
                            // Would deadlock if called with the table mutex held.
                            EXPECT_EQ(GetObjectKind(next), std::nullopt);
                            return next++;
                        },
                        [&](std::int32_t fd) { released.push_back(fd); }});
    const std::int32_t a = NewUdp();
    const std::int32_t b = NewUdp();
    EXPECT_EQ(a, 500);
    EXPECT_EQ(b, 501);
    EXPECT_TRUE(CloseSocket(a).ok());
    EXPECT_EQ(released, std::vector<std::int32_t>{500});

    // A hook that fails leaves nothing reserved.
    const std::uint32_t counted = CountedObjects();
    // A negative number from the hook means failure, which the creating calls report as 23.
    SetDescriptorHooks({[] { return -1; }, [&](std::int32_t fd) { released.push_back(fd); }});
    EXPECT_EQ(CreateSocket(AF_INET, SOCK_DGRAM, 0).error, 23u);
    EXPECT_EQ(CreateExternal().error, 23u);
    EXPECT_EQ(CountedObjects(), counted);
    EXPECT_TRUE(CloseSocket(b).ok());
    // The hooks refer to locals of this test, so they have to be gone before it returns.
    SetDescriptorHooks({});
    EXPECT_TRUE(ListSockets().empty());
}

TEST(ObjectTable, ANumberHandedOutTwiceKeepsTheCountExact) {
    const std::uint32_t counted = CountedObjects();
    // With this hook every object gets 77, so each AddObject replaces the entry before it. The
    // count must follow the kind: the external object adds one, the socket takes over its place,
    // and the epoll, which is not counted, brings the count back to the start.
    SetDescriptorHooks({[] { return 77; }, [](std::int32_t) {}});
    // The table does not look inside what it stores, so a shared int will do in place of a real
    // object.
    const auto first = std::make_shared<int>(1);
    ASSERT_EQ(AddObject(first, ObjectKind::External).value, 77);
    ASSERT_EQ(AddObject(std::make_shared<int>(2), ObjectKind::Socket).value, 77);
    EXPECT_EQ(CountedObjects(), counted + 1);
    EXPECT_EQ(GetObjectKind(77), ObjectKind::Socket);
    ASSERT_EQ(AddObject(std::make_shared<int>(3), ObjectKind::Epoll).value, 77);
    EXPECT_EQ(CountedObjects(), counted);
    EXPECT_TRUE(RemoveObject(77, ObjectKind::Epoll) != nullptr);
    EXPECT_EQ(CountedObjects(), counted);
    SetDescriptorHooks({});
}

} // namespace
} // namespace Core::Net
