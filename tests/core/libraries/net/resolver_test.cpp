// Runs in a network namespace whose /etc/hosts and /etc/resolv.conf are this folder's "etc":
// the name server is the responder below on 127.0.0.1:53, one try of one second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_resolver.h"
#include "support/logged_test.h"

namespace Libraries::Net {
namespace {

using namespace std::chrono_literals;

// The result is in network byte order, the same form as the resolver's address fields, so it can
// be compared with them directly or copied into a reply. Text that does not parse gives 0.
std::uint32_t Ip(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

// A name server of a few fixed answers: "twelve.test" has twelve addresses (and one repeated),
// "one.test" 10.1.1.1, "slow.test" answers 10.2.2.2 after 500 ms, "servfail.test" and
// "nxdomain.test" answer with those codes, anything else gets no answer at all.
class NameServer {
public:
    // The socket is bound before the thread starts, so a query sent as soon as the constructor
    // returns waits in the socket's queue and is not lost.
    NameServer() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0)
            << "port 53 in the test's namespace";
        EXPECT_EQ(pipe(stop), 0);
        worker = std::thread([this] { Serve(); });
    }
    // Serve polls without a timeout, so a byte in the pipe is what wakes it. The descriptors may
    // be closed only after the join, since the thread uses them until it returns.
    ~NameServer() {
        [[maybe_unused]] const auto w = write(stop[1], "x", 1);
        worker.join();
        close(fd);
        close(stop[0]);
        close(stop[1]);
    }
    // Counts each datagram long enough to be a query, including those that get no answer.
    int queries = 0;

private:
    void Serve() {
        for (;;) {
            pollfd wait[2]{{fd, POLLIN, 0}, {stop[0], POLLIN, 0}};
            poll(wait, 2, -1);
            // Stopping is looked at first, so queries still queued at shutdown are left
            // unanswered.
            if (wait[1].revents != 0) {
                return;
            }
            std::uint8_t query[512];
            sockaddr_in from{};
            socklen_t from_length = sizeof(from);
            const ssize_t got = recvfrom(fd, query, sizeof(query), 0,
                                         reinterpret_cast<sockaddr*>(&from), &from_length);
            // 17 bytes is the smallest possible query: a 12-byte header, an empty name of one
            // byte, and two bytes each for type and class. A failed receive returns -1 and is
            // skipped here too.
            if (got < 17) {
                continue;
            }
            ++queries;
            std::string name;
            std::size_t at = 12;
            // A name is a run of labels, each a length byte followed by its text, ended by a zero
            // byte. Thus 3 "one" 4 "test" 0 becomes "one.test". The copy is capped at the bytes
            // received, so a label length that lies cannot read past them.
            while (at < static_cast<std::size_t>(got) && query[at] != 0) {
                const std::size_t length = query[at];
                if (!name.empty()) {
                    name += '.';
                }
                name.append(reinterpret_cast<char*>(query + at + 1),
                            std::min(length, static_cast<std::size_t>(got) - at - 1));
                at += length + 1;
            }
            // Here at stands on the zero byte, and 5 steps over it plus type and class. For
            // "one.test" at is 21 and the question ends at 26.
            const std::size_t question_end = at + 5;
            if (question_end > static_cast<std::size_t>(got)) {
                continue;
            }
            std::vector<std::uint32_t> answers;
            int rcode = 0;
            if (name == "twelve.test") {
                for (int i = 1; i <= 12; ++i) {
                    answers.push_back(htonl(0x0A000000u | static_cast<std::uint32_t>(i)));
                    // The repeat comes fourth, so the order sent is 1, 2, 3, 1, 4 and so on: 13
                    // records in all. A resolver that kept duplicates would show it in its fourth
                    // record.
                    if (i == 3) {
                        answers.push_back(htonl(0x0A000001u));
                    }
                }
            } else if (name == "one.test") {
                answers.push_back(Ip("10.1.1.1"));
            } else if (name == "slow.test") {
                // Sleeping on the only serving thread also holds up queries that arrive meanwhile;
                // they are answered after this one. The delay stays within the client's one-second
                // try.
                std::this_thread::sleep_for(500ms);
                answers.push_back(Ip("10.2.2.2"));
            } else if (name == "servfail.test") {
                rcode = 2;
            } else if (name == "nxdomain.test") {
                rcode = 3;
            } else {
                // Saying nothing makes the client run into its timeout, which is a different
                // failure from an error code.
                continue;
            }
            // Starting from the query keeps its id and question, which the client matches against
            // its request. Anything after the question is left out.
            std::vector<std::uint8_t> reply(query, query + question_end);
            // 0x81 marks a response with recursion desired; 0x80 in the next byte says recursion
            // is available, and its low four bits carry the code.
            reply[2] = 0x81;
            reply[3] = static_cast<std::uint8_t>(0x80 | rcode);
            reply[6] = 0;
            reply[7] = static_cast<std::uint8_t>(answers.size());
            // The authority and additional counts were copied from the query and must be cleared,
            // because the records they might announce were cut off above.
            reply[8] = reply[9] = reply[10] = reply[11] = 0;
            for (const std::uint32_t address : answers) {
                // 0xC00C points back to the name at offset 12, so it need not be repeated. Then
                // come type A, class IN, a lifetime of 60 seconds and a data length of 4, followed
                // by the address bytes, already in network order.
                const std::uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
                reply.insert(reply.end(), std::begin(record), std::end(record));
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address);
                reply.insert(reply.end(), bytes, bytes + 4);
            }
            sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   from_length);
        }
    }
    int fd = -1;
    int stop[2]{-1, -1};
    std::thread worker;
};

// A pool table of the test's own: ids 3000 and up that were "created".
struct Pools {
    std::mutex mutex;
    // Maps a pool id to the number of resolvers holding it; an id that is absent counts as an
    // unknown pool.
    std::map<std::int32_t, int> users;
};

// Gives each test its own name server, pool table and resolver, plus a switch that plays the
// network's state. The hooks it installs are global to the resolver library, so TearDown has to
// take them out again.
class Resolve : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        pools = std::make_shared<Pools>();
        pools->users[3000] = 0;
        // The hooks capture this shared pointer and not the fixture, so the table lives as long as
        // either hook does.
        auto table = pools;
        // The first hook takes a pool and tells whether it exists, the second gives it back. Both
        // use find, since operator[] would create the unknown id they are meant to refuse.
        SetResolverPoolHooks({[table](std::int32_t id) {
                                  std::scoped_lock lock{table->mutex};
                                  const auto found = table->users.find(id);
                                  if (found == table->users.end()) {
                                      return false;
                                  }
                                  ++found->second;
                                  return true;
                              },
                              [table](std::int32_t id) {
                                  std::scoped_lock lock{table->mutex};
                                  if (const auto found = table->users.find(id);
                                      found != table->users.end()) {
                                      --found->second;
                                  }
                              }});
        // This one does capture the fixture, so it must be removed before the fixture is
        // destroyed.
        SetResolverNetworkCheck([this] { return network.load(); });
        rid = sceNetResolverCreate("test", 3000, 0);
        ASSERT_GE(rid, 0);
    }
    void TearDown() override {
        // Destroying comes first, while the test's pool hooks are still installed to receive the
        // release.
        sceNetResolverDestroy(rid);
        SetResolverNetworkCheck({});
        SetResolverPoolHooks({});
        LoggedTest::TearDown();
    }
    std::int32_t Status() {
        // Starts at a value no test expects, so a call that succeeds without writing a status is
        // noticed.
        std::int32_t status = 1;
        EXPECT_EQ(sceNetResolverGetError(rid, &status), 0);
        return status;
    }
    // Waits for an asynchronous lookup to leave the busy state.
    void AwaitIdle() {
        // Each round tries a synchronous lookup of "localhost", which needs neither server nor
        // network, and takes any answer but Busy as idle. The limit is about 4 seconds. The probe
        // is itself a lookup on rid, so a status read afterwards need not belong to the lookup
        // that was awaited.
        for (int i = 0; i < 400; ++i) {
            OrbisNetInAddr probe{};
            const std::int32_t answer = sceNetResolverStartNtoa(rid, "localhost", &probe, 0, 0, 0);
            if (answer != ResolverStatus::Busy) {
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        // FAIL returns from this helper only; the calling test is marked failed but runs on.
        FAIL() << "the lookup never ended";
    }

    NameServer server;
    std::shared_ptr<Pools> pools;
    std::atomic<bool> network{true};
    std::int32_t rid = -1;
};

TEST_F(Resolve, CreateChecksFlagsNameAndPool) {
    EXPECT_EQ(sceNetResolverCreate("x", 2999, 0), static_cast<std::int32_t>(0x80410109));
    EXPECT_TRUE(LoggedContains("unknown memory pool id 2999"));
    // The pool is just as unknown as before, yet the answer changes: bad flags are reported ahead
    // of a bad pool.
    EXPECT_EQ(sceNetResolverCreate("x", 2999, 1), static_cast<std::int32_t>(0x80410116));
    EXPECT_EQ(*sceNetErrnoLoc(), 22);
    const std::string long_name(32, 'n');
    EXPECT_EQ(sceNetResolverCreate(long_name.c_str(), 3000, 0),
              static_cast<std::int32_t>(0x8041013F));
    // A name of 32 characters is refused, and the refusal must not leave the pool with an extra
    // user.
    EXPECT_EQ(pools->users[3000], 1); // only the fixture's resolver
    // A null name is accepted, unlike one that is too long.
    const std::int32_t second = sceNetResolverCreate(nullptr, 3000, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(pools->users[3000], 2);
    EXPECT_EQ(sceNetResolverDestroy(second), 0);
    EXPECT_EQ(pools->users[3000], 1);
    // An id is dead once destroyed: a second destroy and a status query both report it as unknown.
    EXPECT_EQ(sceNetResolverDestroy(second), static_cast<std::int32_t>(0x80410109));
    std::int32_t status = 0;
    EXPECT_EQ(sceNetResolverGetError(second, &status), static_cast<std::int32_t>(0x80410109));
    EXPECT_EQ(sceNetResolverGetError(rid, nullptr), static_cast<std::int32_t>(0x80410116));
}

TEST_F(Resolve, TwelveAddressesFillTenRecordsInOrder) {
    OrbisNetResolverRecords records;
    // The filling proves that the zeros checked below were written by the call.
    std::memset(&records, 0xEE, sizeof(records));
    EXPECT_EQ(sceNetResolverStartNtoaMultipleRecords(rid, "twelve.test", &records, 0, 0, 0), 0);
    EXPECT_EQ(records.count, 10u);
    EXPECT_EQ(records.count2, 10u);
    for (std::uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(records.records[i].address, htonl(0x0A000001u + i)) << i;
        EXPECT_EQ(records.records[i].family, 2u);
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&records);
    // The gap after the count and the tail behind the records must be cleared, not left with the
    // caller's old bytes.
    EXPECT_TRUE(std::all_of(bytes + 328, bytes + 384, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(bytes + 4, bytes + 16, [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(LoggedContains("twelve.test resolved to 10.0.0.1, 10.0.0.2, 10.0.0.3, 10.0.0.4"));
}

TEST_F(Resolve, HostResolverFailuresMapToResolverCodes) {
    struct Case {
        const char* name;
        std::uint32_t code;
    };
    const Case cases[] = {
        // The C library takes SERVFAIL for a passing fault (try again), like silence.
        {"servfail.test", 0x804101E2},
        {"nxdomain.test", 0x804101E6},
        {"silent.test", 0x804101E2},
    };
    for (const Case& c : cases) {
        // A recognisable value shows that a failed lookup leaves the caller's address as it was.
        OrbisNetInAddr addr{0x12345678};
        EXPECT_EQ(static_cast<std::uint32_t>(sceNetResolverStartNtoa(rid, c.name, &addr, 0, 0, 0)),
                  c.code)
            << c.name;
        // errno is the low byte of the code: 0x804101E2 gives 0xE2, which is 226. The resolver
        // keeps the full code as its status.
        EXPECT_EQ(*sceNetErrnoLoc(), static_cast<std::int32_t>(c.code & 0xFF)) << c.name;
        EXPECT_EQ(addr.inaddr_addr, 0x12345678u) << c.name;
        EXPECT_EQ(static_cast<std::uint32_t>(Status()), c.code) << c.name;
    }
    // The server does answer "one.test", so the failure can come only from the network check.
    network = false;
    OrbisNetInAddr addr{};
    EXPECT_EQ(static_cast<std::uint32_t>(sceNetResolverStartNtoa(rid, "one.test", &addr, 0, 0, 0)),
              0x804101E1u);
    // Without a check of its own the kernel integration's network setting answers.
    SetResolverNetworkCheck({});
    KernelIntegration hooks;
    hooks.network_connected = [] { return false; };
    SetKernelIntegration(hooks);
    EXPECT_EQ(static_cast<std::uint32_t>(sceNetResolverStartNtoa(rid, "one.test", &addr, 0, 0, 0)),
              0x804101E1u);
    // With an empty integration nothing reports the network as down, and the same lookup gets
    // through.
    SetKernelIntegration({});
    EXPECT_EQ(sceNetResolverStartNtoa(rid, "one.test", &addr, 0, 0, 0), 0);
    EXPECT_EQ(addr.inaddr_addr, Ip("10.1.1.1"));
}

TEST_F(Resolve, ShortcutsNeedNoHostResolver) {
    // With the network off, only names answered without the host resolver can succeed.
    network = false;
    for (const char* name : {"localhost.", "localhost.example", "localhost"}) {
        for (const std::int32_t flags : {0, 1}) {
            OrbisNetInAddr addr{};
            ASSERT_EQ(sceNetResolverStartNtoa(rid, name, &addr, 0, 0, flags), 0) << name;
            // An asynchronous start returns before the address is certain to be written, so the
            // test has to wait before reading it.
            if (flags == 1) {
                AwaitIdle();
            }
            EXPECT_EQ(addr.inaddr_addr, Ip("127.0.0.1")) << name << " " << flags;
        }
    }
    OrbisNetInAddr addr{};
    EXPECT_EQ(sceNetResolverStartNtoa(rid, "10.0.0.1", &addr, 0, 0, 0), 0);
    EXPECT_EQ(addr.inaddr_addr, Ip("10.0.0.1"));
    // Flag 0x10000 turns the shortcut for dotted addresses off; the lookup then goes the normal
    // way and meets the missing network.
    EXPECT_EQ(
        static_cast<std::uint32_t>(sceNetResolverStartNtoa(rid, "10.0.0.1", &addr, 0, 0, 0x10000)),
        0x804101E1u);
    EXPECT_EQ(server.queries, 0);
}

TEST_F(Resolve, BadArgumentsAnswerInvalid) {
    OrbisNetInAddr addr{};
    const std::string too_long(256, 'a');
    // 251 + 4 makes 255 characters, the longest name accepted, against 256 above. It need not
    // resolve; it just must not be called invalid.
    const std::string longest = std::string(251, 'a') + ".lan";
    EXPECT_EQ(sceNetResolverStartNtoa(rid, too_long.c_str(), &addr, 0, 0, 0),
              ResolverStatus::Invalid);
    EXPECT_EQ(*sceNetErrnoLoc(), 22);
    EXPECT_EQ(sceNetResolverStartNtoa(rid, "", &addr, 0, 0, 0), ResolverStatus::Invalid);
    EXPECT_EQ(sceNetResolverStartNtoa(rid, "one.test", nullptr, 0, 0, 0), ResolverStatus::Invalid);
    // Both pointers are null as well, so this also fixes the order of checks: the resolver id
    // comes before the arguments.
    EXPECT_EQ(sceNetResolverStartNtoa(rid + 1000, nullptr, nullptr, 0, 0, 0),
              ResolverStatus::BadResolver);
    EXPECT_NE(sceNetResolverStartNtoa(rid, longest.c_str(), &addr, 0, 0, 0),
              ResolverStatus::Invalid);
    OrbisNetResolverRecords records{};
    EXPECT_EQ(sceNetResolverStartNtoaMultipleRecordsEx(rid, "one.test", &records, 0, 0, 0x4),
              ResolverStatus::Invalid);
    // 0x1000000 alone finds no record for this name; with 0x2000000 added, as in the next call,
    // its IPv4 address comes back.
    EXPECT_EQ(sceNetResolverStartNtoaMultipleRecordsEx(rid, "one.test", &records, 0, 0, 0x1000000),
              ResolverStatus::NoRecord);
    EXPECT_EQ(*sceNetErrnoLoc(), 233);
    EXPECT_EQ(sceNetResolverStartNtoaMultipleRecordsEx(rid, "one.test", &records, 0, 0, 0x3000000),
              0);
    EXPECT_EQ(records.records[0].address, Ip("10.1.1.1"));
    // Pointers to memory that is not there are refused, not followed.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // Mapping a page and releasing it again yields an address that is known to be unmapped.
    munmap(page, 4096);
    EXPECT_EQ(sceNetResolverStartNtoa(rid, static_cast<const char*>(page), &addr, 0, 0, 0),
              ResolverStatus::Invalid);
    EXPECT_EQ(sceNetResolverStartNtoa(rid, "one.test", static_cast<OrbisNetInAddr*>(page), 0, 0, 0),
              ResolverStatus::Invalid);
    EXPECT_EQ(sceNetResolverGetError(rid, static_cast<std::int32_t*>(page)),
              static_cast<std::int32_t>(0x80410116));
}

TEST_F(Resolve, AsynchronousLookupBusyAbortAndLateResult) {
    OrbisNetInAddr addr{0};
    // The answer takes 500 ms, which leaves time to see the running state: status 0, and Busy for
    // a second start.
    ASSERT_EQ(sceNetResolverStartNtoa(rid, "slow.test", &addr, 0, 0, 1), 0);
    EXPECT_EQ(Status(), 0);
    OrbisNetInAddr other{};
    EXPECT_EQ(sceNetResolverStartNtoa(rid, "one.test", &other, 0, 0, 1), ResolverStatus::Busy);
    EXPECT_EQ(sceNetResolverAbort(rid, 0), 0);
    EXPECT_EQ(Status(), ResolverStatus::Aborted);
    // The resolver can be used again right after the abort, although the old query is still
    // pending at the server.
    ASSERT_EQ(sceNetResolverStartNtoa(rid, "one.test", &other, 0, 0, 1), 0);
    AwaitIdle();
    EXPECT_EQ(other.inaddr_addr, Ip("10.1.1.1"));
    std::this_thread::sleep_for(700ms); // the aborted lookup's answer arrives and is dropped
    EXPECT_EQ(addr.inaddr_addr, 0u);
    EXPECT_EQ(Status(), 0);

    // The same buffer is filled when nothing aborts the lookup, so the zero seen above was due to
    // the abort.
    ASSERT_EQ(sceNetResolverStartNtoa(rid, "slow.test", &addr, 0, 0, 1), 0);
    AwaitIdle();
    EXPECT_EQ(addr.inaddr_addr, Ip("10.2.2.2"));
}

TEST_F(Resolve, AbortWhileIdleFailsTheNextStartOfItsKindOnce) {
    // With nothing running, the abort is remembered for forward lookups. The reverse lookup below
    // passes untouched, the next forward one is aborted and uses the request up, and the one after
    // it succeeds.
    EXPECT_EQ(sceNetResolverAbort(rid, 0x1), 0);
    const OrbisNetInAddr loopback{Ip("127.0.0.1")};
    char name[16]{};
    EXPECT_EQ(sceNetResolverStartAton(rid, &loopback, name, sizeof(name), 0, 0, 0), 0);
    OrbisNetInAddr addr{};
    EXPECT_EQ(sceNetResolverStartNtoa(rid, "one.test", &addr, 0, 0, 0), ResolverStatus::Aborted);
    EXPECT_EQ(*sceNetErrnoLoc(), 4);
    EXPECT_EQ(sceNetResolverStartNtoa(rid, "one.test", &addr, 0, 0, 0), 0);
    EXPECT_EQ(addr.inaddr_addr, Ip("10.1.1.1"));
    EXPECT_EQ(sceNetResolverAbort(rid + 1000, 0), static_cast<std::int32_t>(0x80410109));
}

TEST_F(Resolve, ReverseLookups) {
    const OrbisNetInAddr loopback{Ip("127.0.0.1")};
    char name[16];
    std::memset(name, '#', sizeof(name));
    // "localhost" needs 9 characters and a terminator, so 10 is the smallest size that works. With
    // 9 the call fails and writes nothing, not even a shortened name.
    EXPECT_EQ(sceNetResolverStartAton(rid, &loopback, name, 10, 0, 0, 0), 0);
    EXPECT_STREQ(name, "localhost");
    std::memset(name, '#', sizeof(name));
    EXPECT_EQ(sceNetResolverStartAton(rid, &loopback, name, 9, 0, 0, 0), ResolverStatus::NoSpace);
    EXPECT_EQ(name[0], '#');
    const OrbisNetInAddr hosted{Ip("10.20.30.40")};
    char long_name[64]{};
    // The server gives no answer for reverse names, so this one has to come from the hosts file.
    EXPECT_EQ(sceNetResolverStartAton(rid, &hosted, long_name, sizeof(long_name), 0, 0, 1), 0);
    AwaitIdle();
    EXPECT_STREQ(long_name, "hosted.test");
    EXPECT_TRUE(LoggedContains("reverse lookup of 10.20.30.40: hosted.test"));
    EXPECT_EQ(sceNetResolverStartAton(rid, &hosted, long_name, 0, 0, 0, 0),
              ResolverStatus::Invalid);
    // Unlike the loopback address, this one is refused while the network is off, even though the
    // hosts file knows it.
    network = false;
    EXPECT_EQ(sceNetResolverStartAton(rid, &hosted, long_name, 64, 0, 0, 0), ResolverStatus::NoDns);
}

TEST_F(Resolve, DestroyDuringALookupLeavesTheBuffersAlone) {
    const std::int32_t second = sceNetResolverCreate("second", 3000, 0);
    ASSERT_GE(second, 0);
    OrbisNetInAddr addr{0};
    ASSERT_EQ(sceNetResolverStartNtoa(second, "slow.test", &addr, 0, 0, 1), 0);
    EXPECT_EQ(sceNetResolverDestroy(second), 0);
    // Waits past the 500 ms answer, so a late write into the buffer of the destroyed resolver
    // would be seen.
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(addr.inaddr_addr, 0u);
}

} // namespace
} // namespace Libraries::Net
