// Net control in a home network of two namespaces: this process is the home side (eth0 with a
// hardware address the test sets, 10.77.0.2/24, default route to 10.77.0.1); a second network
// namespace is the gateway, holding the fixed DNS and probe address with a port-80 listener
// the test runs. Nothing leaves the machine.
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/aerolib/aerolib.h"
#include "core/emulator_settings.h"
#include "core/libraries/net/net_util.h"
#include "core/libraries/network/netctl/netctl.h"
#include "core/loader/symbols_resolver.h"
#include "support/gateway_namespace.h"
#include "support/logged_test.h"
#include "support/probe_stand_in.h"

namespace Libraries::NetCtl {
namespace {

using namespace std::chrono_literals;

// Both globals belong to the whole suite: the fixture creates them once, and the listener is a
// child forked out of the gateway, so it has to be stopped before the gateway is reset.
std::unique_ptr<::Test::GatewayNamespace> g_gateway;
// Process id of the listener child, or -1 while none runs. A test may stop the listener and start
// another, so the value can change in the middle of the suite.
pid_t g_listener = -1;

// The command goes through the system shell, so quoting and && chains work as on a command line. A
// chain counts as one step: it stops at the first failing part and the result is then false.
bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Writes the setting straight into the process-wide settings object, so the value outlives the
// test that set it. The fixture therefore turns it on before each test and off after it.
void SetOnline(bool on) {
    EmulatorSettingsImpl::GetInstance()->network.connected_to_network.value = on;
}

// The answer buffer with a pattern around and behind the part an answer may write.
struct Answer {
    // A nonzero pattern, so that even an answer of a single NUL byte shows up as a change. Code
    // 12, for example, turns byte 8 from 0xA5 into 0.
    static constexpr std::uint8_t Fill = 0xA5;
    Answer() {
        std::memset(bytes, Fill, sizeof(bytes));
    }
    // The answer starts 8 bytes into the buffer. The bytes before it reveal a write in front of
    // the answer, and the offset keeps the pointer on an 8-byte boundary.
    OrbisNetCtlInfo* info() {
        return reinterpret_cast<OrbisNetCtlInfo*>(bytes + 8);
    }
    bool Untouched() const {
        for (const std::uint8_t b : bytes) {
            if (b != Fill) {
                return false;
            }
        }
        return true;
    }
    // Nothing before the answer nor beyond its first `limit` bytes was written.
    bool WroteOnlyFirst(std::size_t limit) const {
        // With a limit of 4, indexes 8 to 11 may hold anything, while 0 to 7 and 12 to 71 must
        // still hold the pattern. The limit is an upper bound: fewer written bytes pass too, so
        // the content needs its own check.
        for (std::size_t i = 0; i < sizeof(bytes); ++i) {
            if ((i < 8 || i >= 8 + limit) && bytes[i] != Fill) {
                return false;
            }
        }
        return true;
    }
    // Reads up to the first NUL. The pattern contains none, so the text means something only after
    // an answer that wrote a terminated string.
    std::string Text() const {
        return std::string(reinterpret_cast<const char*>(bytes + 8));
    }
    // Copies the four bytes instead of casting the pointer, which keeps clear of the aliasing
    // rules. The number is read in the host's byte order.
    std::uint32_t Number() const {
        std::uint32_t n;
        std::memcpy(&n, bytes + 8, sizeof(n));
        return n;
    }
    // 72 bytes in all: 8 guard bytes, then 64 for the answer and the pattern behind it.
    alignas(8) std::uint8_t bytes[8 + 64];
};

class NetCtlHome : public Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        g_gateway = std::make_unique<::Test::GatewayNamespace>();
        ASSERT_TRUE(g_gateway->Ready()) << "no gateway namespace";
        // Creates both ends of the link at once: eth0 here and lan0 directly inside the gateway's
        // namespace, found by its process id. The order in the chain matters, because the default
        // route is accepted only when eth0 is up and its /24 already covers 10.77.0.1.
        ASSERT_TRUE(Shell("ip link add eth0 type veth peer name lan0 netns " +
                          std::to_string(g_gateway->Pid()) +
                          " && ip link set eth0 address 02:66:77:88:99:aa && "
                          "ip addr add 10.77.0.2/24 dev eth0 && ip link set eth0 up && "
                          "ip route add default via 10.77.0.1"));
        const std::string probe = std::string{Net::LocalAddressProbeHost};
        for (const std::string& step :
             {std::string{"ip link set lo up"}, std::string{"ip addr add 10.77.0.1/24 dev lan0"},
              std::string{"ip link set lan0 up"}, "ip addr add " + probe + "/32 dev lo"}) {
            ASSERT_TRUE(Shell(g_gateway->Command(step))) << step;
        }
        StartListener();
    }
    static void TearDownTestSuite() {
        // Must come before the reset, while the gateway the child was forked from still exists.
        StopListener();
        g_gateway.reset();
        SetOnline(false);
    }
    // The probe's listener on the gateway side: accepts and closes. Ready once it answers.
    static void StartListener() {
        // The lambda runs in a child process and never returns: it either exits with 4 or accepts
        // until it is killed. The parent receives only the process id and learns through the loop
        // below whether the port is open.
        g_listener = g_gateway->Fork([] {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            const int reuse = 1; // the closed connections of an earlier listener linger
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(Net::LocalAddressProbePort);
            inet_pton(AF_INET, std::string{Net::LocalAddressProbeHost}.c_str(), &at.sin_addr);
            // When binding or listening fails, the child leaves by _exit, which skips the exit
            // handlers and buffered output inherited from the test process. The parent sees no
            // error code here; its wait simply runs out.
            if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || listen(fd, 128)) {
                _exit(4);
            }
            for (;;) {
                const int peer = accept(fd, nullptr, nullptr);
                if (peer >= 0) {
                    // A completed connection is all the probe needs, since the address comes from
                    // its local end. No data is exchanged, so the peer can be closed at once.
                    close(peer);
                }
            }
        });
        for (int i = 0; i < 200; ++i) {
            if (Net::NetUtil::Instance().RetrieveLocalAddress()) {
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        FAIL() << "the probe's listener did not come up";
    }
    // The accept loop has no way out, hence SIGKILL. With no listener left on the port, the
    // gateway's kernel refuses connections, which gives tests a probe that fails quickly.
    static void StopListener() {
        ::Test::EndChild(g_listener, SIGKILL);
        g_listener = -1;
    }
    void SetUp() override {
        LoggedTest::SetUp();
        // The tests look for individual log lines and count them, so the level is lowered far
        // enough for Debug lines to be kept as well.
        Common::Log::UpdateLogLevels("*:Debug");
        SetOnline(true);
    }
    void TearDown() override {
        SetOnline(false);
        LoggedTest::TearDown();
    }
};

TEST_F(NetCtlHome, InfoCodesAnswerWithTheHostsRealFacts) {
    struct Case {
        std::int32_t code;
        // Serves twice: as the limit for WroteOnlyFirst and as the selector of the content check.
        // 16 means an address text padded with NULs, 4 means a number. Codes 12, 17, 18 and 20 are
        // picked out by code as texts of other lengths, which leaves code 21 for the two-byte
        // check.
        std::size_t written;
        std::string text;     // a text answer
        std::uint32_t number; // else a number
        std::string line;     // logged besides "code = "
    };
    // Taken from the library instead of being spelled out, so the expected length follows it: the
    // text plus one terminating NUL.
    const std::string dns{FixedDnsAddress()};
    const Case cases[] = {
        {1, 4, "", 0, ""},
        {3, 4, "", 1500, ""},
        {4, 4, "", 1, ""},
        {11, 4, "", 1, "ip config: 1"},
        {12, 1, "", 0, "dhcp hostname: none"},
        {14, 16, "10.77.0.2", 0, ""},
        {15, 16, "255.255.255.0", 0, "netmask: 255.255.255.0"},
        {16, 16, "10.77.0.1", 0, "default gateway: 10.77.0.1"},
        {17, dns.size() + 1, dns, 0, "http primary dns: " + dns},
        {18, dns.size() + 1, dns, 0, "http secondary dns: " + dns},
        {19, 4, "", 0, "http proxy config: 0"},
        {20, 1, "", 0, "http proxy server: none"},
        {21, 2, "", 0, "http proxy config: 0"},
    };
    for (const Case& c : cases) {
        Answer answer;
        ASSERT_EQ(sceNetCtlGetInfo(c.code, answer.info()), 0) << c.code;
        EXPECT_TRUE(answer.WroteOnlyFirst(c.written)) << c.code;
        if (c.written == 16 || c.code == 12 || c.code == 20 || c.code == 17 || c.code == 18) {
            EXPECT_EQ(answer.Text(), c.text) << c.code;
        } else if (c.written == 4) {
            EXPECT_EQ(answer.Number(), c.number) << c.code;
        } else {
            // Reached by code 21 alone. The two bytes combined by OR give 0 only if both are 0, so
            // a byte left at 0xA5 fails the check.
            EXPECT_EQ(answer.bytes[8] | answer.bytes[9], 0) << c.code;
        }
        if (c.written == 16) {
            // Padded with NULs to the full 16 bytes.
            for (std::size_t i = c.text.size(); i < 16; ++i) {
                EXPECT_EQ(answer.bytes[8 + i], 0) << c.code << " byte " << i;
            }
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(LoggedContains(c.line)) << c.line;
        }
        EXPECT_TRUE(LoggedContains("code = " + std::to_string(c.code)));
    }
    // The hardware address is six raw bytes, neither text nor number, so it is checked outside the
    // table against the address the suite gave eth0.
    Answer mac;
    ASSERT_EQ(sceNetCtlGetInfo(InfoCode::EtherAddr, mac.info()), 0);
    EXPECT_TRUE(mac.WroteOnlyFirst(6));
    EXPECT_EQ(std::vector<std::uint8_t>(mac.bytes + 8, mac.bytes + 14),
              (std::vector<std::uint8_t>{0x02, 0x66, 0x77, 0x88, 0x99, 0xAA}));
    // Every value above could be read from the prepared network, so no fallback may have been
    // taken; a failed address lookup, for one, would have left a Warning.
    EXPECT_EQ(LoggedCount("<Warning>"), 0u) << Logged();
    EXPECT_EQ(LoggedCount("<Error>"), 0u) << Logged();
}

TEST_F(NetCtlHome, UnsupportedCodesAnswerZeroWithOneErrorLine) {
    // The order of the codes matters, because the count below matches parts of lines: "10
    // unsupported code" also contains "0 unsupported code". So 0 is checked before 10 and 1000 are
    // logged, and 5 before -1, which is logged as 4294967295.
    for (const std::int32_t code : {0, 5, 10, 13, 22, 1000, -1}) {
        Answer answer;
        EXPECT_EQ(sceNetCtlGetInfo(code, answer.info()), 0) << code;
        // The call reports success without writing, so a caller sees only what its buffer held
        // before.
        EXPECT_TRUE(answer.Untouched()) << code;
        EXPECT_EQ(
            LoggedCount(std::to_string(static_cast<std::uint32_t>(code)) + " unsupported code"), 1u)
            << code;
    }
    // One line for each of the seven codes, and no further Error from any other step.
    EXPECT_EQ(LoggedCount("<Error>"), 7u);
}

TEST_F(NetCtlHome, OfflineRefusesEveryCodeAndReportsStateZero) {
    // Starts at a value that is neither of the two states, so both the 3 and the later 0 must have
    // been written by the call.
    std::int32_t state = -1;
    ASSERT_EQ(sceNetCtlGetState(&state), 0);
    EXPECT_EQ(state, 3);
    EXPECT_TRUE(LoggedContains("connected = true"));
    SetOnline(false);
    // The range mixes supported codes such as 3 and 14 with unsupported ones such as 0 and 25. All
    // get the same refusal, so the connection is checked before the code is.
    for (std::int32_t code = -1; code <= 25; ++code) {
        Answer answer;
        EXPECT_EQ(sceNetCtlGetInfo(code, answer.info()), NetCtlError::NotConnected) << code;
        EXPECT_TRUE(answer.Untouched()) << code;
    }
    // One line from the state query at the start plus one for each of the 27 codes from -1 to 25.
    // The total is taken before the second state query, which would add to it.
    EXPECT_EQ(LoggedCount("[Lib.NetCtl]"), 1u + 27u) << Logged();
    ASSERT_EQ(sceNetCtlGetState(&state), 0);
    EXPECT_EQ(state, 0);
    EXPECT_TRUE(LoggedContains("connected = false"));
    // NAT information does not ask the setting.
    OrbisNetCtlNatInfo nat{16, 9, 9, 9};
    EXPECT_EQ(sceNetCtlGetNatInfo(&nat), 0);
}

// Offline the NAT answer is made from what is known: nothing connects anywhere.
TEST_F(NetCtlHome, OfflineNatInformationConnectsNowhere) {
    auto& util = Net::NetUtil::Instance();
    ASSERT_TRUE(util.RetrieveLocalAddress());
    ::Test::ProbeStandIn probe;
    ASSERT_TRUE(probe.Ready());
    SetOnline(false);
    // 16 is the size the call demands. The three nines mark the fields for the answer, so a field
    // that was not written keeps a value no check accepts.
    OrbisNetCtlNatInfo nat{16, 9, 9, 9};
    ASSERT_EQ(sceNetCtlGetNatInfo(&nat), 0);
    EXPECT_EQ(probe.Attempts(), 0);
    EXPECT_EQ(nat.stun_status, 0u);
    in_addr known{};
    inet_pton(AF_INET, "10.77.0.2", &known);
    EXPECT_EQ(nat.mapped_addr, known.s_addr); // the address found before going offline
    // Offline the refresh still reports success, and the unchanged count after it shows that it
    // did so without trying to connect.
    EXPECT_TRUE(RefreshLocalAddress());
    EXPECT_EQ(probe.Attempts(), 0);

    // Online the same call looks the address up again.
    SetOnline(true);
    nat = {16, 9, 9, 9};
    ASSERT_EQ(sceNetCtlGetNatInfo(&nat), 0);
    EXPECT_EQ(probe.Attempts(), 1);
    EXPECT_EQ(nat.mapped_addr, htonl(INADDR_LOOPBACK));
}

TEST_F(NetCtlHome, NullAndWildPointersAreRefused) {
    // A pointer that is not null but lies in the lowest page, which Linux normally keeps unmapped.
    // Refusing it takes more than a comparison with null. The setting is online here, so the
    // refusals cannot come from a missing connection.
    const auto wild = reinterpret_cast<OrbisNetCtlInfo*>(std::uintptr_t{0x10});
    EXPECT_EQ(sceNetCtlGetInfo(InfoCode::Mtu, nullptr), NetCtlError::InvalidAddr);
    EXPECT_EQ(sceNetCtlGetInfo(InfoCode::IpAddress, wild), NetCtlError::InvalidAddr);
    EXPECT_EQ(sceNetCtlGetState(nullptr), NetCtlError::InvalidAddr);
    EXPECT_EQ(sceNetCtlGetState(reinterpret_cast<std::int32_t*>(std::uintptr_t{0x10})),
              NetCtlError::InvalidAddr);
    EXPECT_EQ(sceNetCtlGetNatInfo(nullptr), NetCtlError::InvalidAddr);
    EXPECT_EQ(sceNetCtlGetNatInfo(reinterpret_cast<OrbisNetCtlNatInfo*>(std::uintptr_t{0x10})),
              NetCtlError::InvalidAddr);
    EXPECT_EQ(sceNetCtlGetResult(1, nullptr), NetCtlError::InvalidAddr);
    // Starts at a nonzero value to show that the call clears it, even for an event type as
    // arbitrary as 77.
    std::int32_t error = 55;
    EXPECT_EQ(sceNetCtlGetResult(77, &error), 0);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(LoggedContains("(STUBBED) called eventType = 77 "));
}

TEST_F(NetCtlHome, NatInformationBeforeAndAfterAMappedAddress) {
    auto& util = Net::NetUtil::Instance();
    // The size must be exactly 16: one less and one more are refused just like 0. The nines
    // checked afterwards show that a refused record is left as it was.
    for (const std::uint32_t size : {0u, 15u, 17u}) {
        OrbisNetCtlNatInfo nat{size, 9, 9, 9};
        EXPECT_EQ(sceNetCtlGetNatInfo(&nat), NetCtlError::InvalidSize) << size;
        EXPECT_EQ(nat.stun_status, 9u);
        EXPECT_EQ(nat.mapped_addr, 9u);
    }
    // The mapped address lives in a process-wide object and would take the place of the local one
    // in the answers below, so this first part holds only while it is 0.
    ASSERT_EQ(util.GetMappedAddress(), 0u);
    OrbisNetCtlNatInfo nat{16, 9, 9, 9};
    ASSERT_EQ(sceNetCtlGetNatInfo(&nat), 0);
    EXPECT_EQ(nat.stun_status, 0u);
    EXPECT_EQ(nat.nat_type, 0u);
    in_addr local{};
    inet_pton(AF_INET, "10.77.0.2", &local);
    EXPECT_EQ(nat.mapped_addr, local.s_addr); // the probe's local end

    // No probe succeeds: the loopback address in network byte order.
    StopListener();
    nat = {16, 9, 9, 9};
    ASSERT_EQ(sceNetCtlGetNatInfo(&nat), 0);
    EXPECT_EQ(nat.stun_status, 0u);
    EXPECT_EQ(nat.mapped_addr, 0x100007fu);
    EXPECT_TRUE(LoggedContains("stun_status=0 nat_type=0 mapped_addr=0x100007f"));

    // Code 14 falls back the same way, with one Warning, and answers at once (refused).
    Answer answer;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(sceNetCtlGetInfo(InfoCode::IpAddress, answer.info()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, Net::LocalAddressProbeLimit + 1s);
    EXPECT_EQ(answer.Text(), "127.0.0.1");
    // Nine characters and one NUL make 10 bytes. The fallback text is terminated but not padded to
    // 16 as a retrieved address is, so the pattern must begin again right behind it.
    EXPECT_TRUE(answer.WroteOnlyFirst(10));
    EXPECT_EQ(LoggedCount("local ip: failed to retrieve"), 1u);
    // The count covers the whole test. The NAT call above lost its probe as well, so a total of
    // one shows that only the code 14 query warns about it.
    EXPECT_EQ(LoggedCount("<Warning>"), 1u);

    in_addr mapped{};
    inet_pton(AF_INET, "80.1.2.3", &mapped);
    // Stored in network byte order, as inet_pton delivers it. From here on the NAT answer carries
    // this address instead of the local one, and stun_status turns from 0 to 1.
    util.SetMappedAddress(mapped.s_addr);
    nat = {16, 9, 9, 9};
    ASSERT_EQ(sceNetCtlGetNatInfo(&nat), 0);
    EXPECT_EQ(nat.stun_status, 1u);
    EXPECT_EQ(nat.mapped_addr, mapped.s_addr);
    // Zero means that no mapped address is known. The value and the listener are shared with the
    // other tests, so both are put back before this one ends.
    util.SetMappedAddress(0);
    StartListener();
}

// The gateway drops the probe silently: the game thread gets its answer once the probe's own
// limit ends, not after the host's TCP time-out.
TEST_F(NetCtlHome, AnUnansweredProbeFallsBackWithinItsLimit) {
    // The table must exist before its chain, and the chain before its rule. Dropping packets sends
    // nothing back, so the connect has to wait, whereas a stopped listener would be refused at
    // once. The single quotes keep the braces and the semicolon away from the shell.
    for (const char* step : {"nft add table inet probe",
                             "nft add chain inet probe in '{ type filter hook input priority 0; }'",
                             "nft add rule inet probe in tcp dport 80 drop"}) {
        ASSERT_TRUE(Shell(g_gateway->Command(step))) << step;
    }
    Answer answer;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(sceNetCtlGetInfo(InfoCode::IpAddress, answer.info()), 0);
    // Taken before the nft command below, so that starting a shell does not count towards the
    // measured time.
    const auto took = std::chrono::steady_clock::now() - start;
    // Deleting the table removes its chain and rule with it. It happens ahead of the checks on the
    // answer, so that later tests can reach the listener again.
    EXPECT_TRUE(Shell(g_gateway->Command("nft delete table inet probe")));
    EXPECT_LT(took, Net::LocalAddressProbeLimit + 2s);
    EXPECT_EQ(answer.Text(), "127.0.0.1");
    EXPECT_EQ(LoggedCount("local ip: failed to retrieve"), 1u);
}

// Four threads retrieve and copy the address texts at once: every copied text is one whole
// answer.
TEST_F(NetCtlHome, TextsAreWholeUnderConcurrentRetrievals) {
    // The workers only ever set this flag; the one check on it runs after all threads have been
    // joined.
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // thread runs. The flag is shared by reference and outlives the threads.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                Answer answer;
                // Threads 0 and 2 ask for the address, 1 and 3 for the netmask, so both texts are
                // being retrieved and copied at the same time.
                const std::int32_t code = t % 2 == 0 ? InfoCode::IpAddress : InfoCode::Netmask;
                if (sceNetCtlGetInfo(code, answer.info()) != 0 || !answer.WroteOnlyFirst(16)) {
                    bad = true;
                }
                const std::string text = answer.Text();
                // A copy taken halfway through a rewrite, say the start of one text with the end
                // of another, would equal neither of the two.
                if (text != "10.77.0.2" && text != "255.255.255.0") {
                    bad = true;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(bad.load());
}

TEST(NetCtlCallbacks, EightSlotsPerTableFilledApartAndNeverFreed) {
    // An object of its own, apart from the tables behind the exports, so filling it does not
    // affect the test below.
    NetCtlCallbacks tables;
    // Only a nonzero value to store; nothing in this test calls through it.
    const auto func = reinterpret_cast<OrbisNetCtlCallback>(std::uintptr_t{0x1000});
    // The same function and argument are registered again and again, and each time the next index
    // comes back: duplicates are not merged.
    for (int i = 0; i < NetCtlCallbacks::Slots; ++i) {
        EXPECT_EQ(tables.AddCallback(func, nullptr), i);
    }
    EXPECT_EQ(tables.AddCallback(func, nullptr), NetCtlError::CallbackMax);
    // Counting starts at 0 although the first table is already full, so the two tables do not
    // share their slots.
    EXPECT_EQ(tables.AddNpToolkitCallback(func, nullptr), 0);
    EXPECT_EQ(tables.AddNpToolkitCallback(func, nullptr), 1);
}

// The exports on the process's one pair of tables: only this test registers through them.
TEST(NetCtlCallbacks, RegisterExportsCheckTheirPointersAndNeverCall) {
    // Static, so that the lambda can use it without a capture. Only a lambda that captures nothing
    // converts to the plain function pointer the exports take.
    static std::atomic<int> calls{0};
    const OrbisNetCtlCallback func = [](int, void*) { ++calls; };
    // No slot index is negative, so as long as -5 is still here, the refused calls have not
    // written an id.
    std::int32_t cid = -5;
    EXPECT_EQ(sceNetCtlRegisterCallback(nullptr, nullptr, &cid), NetCtlError::InvalidAddr);
    EXPECT_EQ(sceNetCtlRegisterCallback(func, nullptr, nullptr), NetCtlError::InvalidAddr);
    EXPECT_EQ(sceNetCtlRegisterCallback(func, nullptr,
                                        reinterpret_cast<std::int32_t*>(std::uintptr_t{0x10})),
              NetCtlError::InvalidAddr);
    EXPECT_EQ(cid, -5);
    for (int i = 0; i < 8; ++i) {
        // The argument alternates between null and a valid pointer, and both are accepted: unlike
        // the function and the id pointer, it may be null.
        ASSERT_EQ(sceNetCtlRegisterCallback(func, i % 2 ? &cid : nullptr, &cid), 0);
        EXPECT_EQ(cid, i); // the refused calls took no slot
    }
    cid = -5;
    EXPECT_EQ(sceNetCtlRegisterCallback(func, nullptr, &cid), NetCtlError::CallbackMax);
    EXPECT_EQ(cid, -5);
    // Unregistering frees nothing.
    EXPECT_EQ(sceNetCtlUnregisterCallback(), 0);
    EXPECT_EQ(sceNetCtlRegisterCallback(func, nullptr, &cid), NetCtlError::CallbackMax);
    // The other table still hands out index 0 after the first one has refused a ninth entry.
    ASSERT_EQ(sceNetCtlRegisterCallbackForNpToolkit(func, nullptr, &cid), 0);
    EXPECT_EQ(cid, 0);
    EXPECT_EQ(sceNetCtlRegisterCallbackForNpToolkit(nullptr, nullptr, &cid),
              NetCtlError::InvalidAddr);
    EXPECT_EQ(sceNetCtlCheckCallback(), 0);
    EXPECT_EQ(sceNetCtlCheckCallbackForNpToolkit(), 0);
    // Nine callbacks are registered by now, and neither of the two check calls above ran one of
    // them.
    EXPECT_EQ(calls.load(), 0);
}

// One expected export: the library it is registered under and its plain name, from which the test
// derives the identifier to compare.
struct Registration {
    const char* library;
    const char* name;
};

// Compared with the registered records by index, so the order is part of what is tested. Five V6
// names stand here twice, under libSceNetCtlV6 and again under libSceNetCtl, which is why 98 rows
// hold 93 different names.
const Registration kRegistrations[] = {
    {"libSceNetBwe", "sceNetBweCheckCallbackIpcInt"},
    {"libSceNetBwe", "sceNetBweClearEventIpcInt"},
    {"libSceNetBwe", "sceNetBweFinishInternetConnectionTestIpcInt"},
    {"libSceNetBwe", "sceNetBweGetInfoIpcInt"},
    {"libSceNetBwe", "sceNetBweRegisterCallbackIpcInt"},
    {"libSceNetBwe", "sceNetBweSetInternetConnectionTestResultIpcInt"},
    {"libSceNetBwe", "sceNetBweStartInternetConnectionTestBandwidthTestIpcInt"},
    {"libSceNetBwe", "sceNetBweStartInternetConnectionTestIpcInt"},
    {"libSceNetBwe", "sceNetBweUnregisterCallbackIpcInt"},
    {"libSceNetCtlV6", "sceNetCtlGetInfoV6"},
    {"libSceNetCtlV6", "sceNetCtlGetResultV6"},
    {"libSceNetCtlV6", "sceNetCtlGetStateV6"},
    {"libSceNetCtlV6", "sceNetCtlRegisterCallbackV6"},
    {"libSceNetCtlV6", "sceNetCtlUnregisterCallbackV6"},
    {"libSceNetCtl", "sceNetCtlCheckCallback"},
    {"libSceNetCtl", "sceNetCtlCheckCallbackForLibIpcInt"},
    {"libSceNetCtl", "sceNetCtlClearEventForLibIpcInt"},
    {"libSceNetCtl", "sceNetCtlClearEventIpcInt"},
    {"libSceNetCtl", "sceNetCtlConnectConfIpcInt"},
    {"libSceNetCtl", "sceNetCtlConnectIpcInt"},
    {"libSceNetCtl", "sceNetCtlConnectWithRetryIpcInt"},
    {"libSceNetCtl", "sceNetCtlDisableBandwidthManagementIpcInt"},
    {"libSceNetCtl", "sceNetCtlDisconnectIpcInt"},
    {"libSceNetCtl", "sceNetCtlEnableBandwidthManagementIpcInt"},
    {"libSceNetCtl", "sceNetCtlGetBandwidthInfoIpcInt"},
    {"libSceNetCtl", "sceNetCtlGetEtherLinkMode"},
    {"libSceNetCtl", "sceNetCtlGetIfStat"},
    {"libSceNetCtl", "sceNetCtlGetInfo"},
    {"libSceNetCtl", "sceNetCtlGetInfoIpcInt"},
    {"libSceNetCtl", "sceNetCtlGetInfoV6"},
    {"libSceNetCtl", "sceNetCtlGetInfoV6IpcInt"},
    {"libSceNetCtl", "sceNetCtlGetNatInfo"},
    {"libSceNetCtl", "sceNetCtlGetNatInfoIpcInt"},
    {"libSceNetCtl", "sceNetCtlGetNetEvConfigInfoIpcInt"},
    {"libSceNetCtl", "sceNetCtlGetResult"},
    {"libSceNetCtl", "sceNetCtlGetResultIpcInt"},
    {"libSceNetCtl", "sceNetCtlGetResultV6"},
    {"libSceNetCtl", "sceNetCtlGetResultV6IpcInt"},
    {"libSceNetCtl", "sceNetCtlGetScanInfoBssidForSsidListScanIpcInt"},
    {"libSceNetCtl", "sceNetCtlGetScanInfoBssidIpcInt"},
    {"libSceNetCtl", "sceNetCtlGetScanInfoByBssidIpcInt"},
    {"libSceNetCtl", "sceNetCtlGetScanInfoForSsidListScanIpcInt"},
    {"libSceNetCtl", "sceNetCtlGetScanInfoForSsidScanIpcInt"},
    {"libSceNetCtl", "sceNetCtlGetState"},
    {"libSceNetCtl", "sceNetCtlGetState2IpcInt"},
    {"libSceNetCtl", "sceNetCtlGetStateIpcInt"},
    {"libSceNetCtl", "sceNetCtlGetStateV6"},
    {"libSceNetCtl", "sceNetCtlGetStateV6IpcInt"},
    {"libSceNetCtl", "sceNetCtlGetWifiType"},
    {"libSceNetCtl", "sceNetCtlInit"},
    {"libSceNetCtl", "sceNetCtlIsBandwidthManagementEnabledIpcInt"},
    {"libSceNetCtl", "sceNetCtlRegisterCallback"},
    {"libSceNetCtl", "sceNetCtlRegisterCallbackForLibIpcInt"},
    {"libSceNetCtl", "sceNetCtlRegisterCallbackIpcInt"},
    {"libSceNetCtl", "sceNetCtlRegisterCallbackV6"},
    {"libSceNetCtl", "sceNetCtlRegisterCallbackV6IpcInt"},
    {"libSceNetCtl", "sceNetCtlScanIpcInt"},
    {"libSceNetCtl", "sceNetCtlSetErrorNotificationEnabledIpcInt"},
    {"libSceNetCtl", "sceNetCtlSetStunWithPaddingFlagIpcInt"},
    {"libSceNetCtl", "sceNetCtlTerm"},
    {"libSceNetCtl", "sceNetCtlUnregisterCallback"},
    {"libSceNetCtl", "sceNetCtlUnregisterCallbackForLibIpcInt"},
    {"libSceNetCtl", "sceNetCtlUnregisterCallbackIpcInt"},
    {"libSceNetCtl", "sceNetCtlUnregisterCallbackV6"},
    {"libSceNetCtl", "sceNetCtlUnregisterCallbackV6IpcInt"},
    {"libSceNetCtl", "sceNetCtlUnsetStunWithPaddingFlagIpcInt"},
    {"libSceNetCtl", "Func_D8DCB6973537A3DC"},
    {"libSceNetCtlForNpToolkit", "sceNetCtlCheckCallbackForNpToolkit"},
    {"libSceNetCtlForNpToolkit", "sceNetCtlClearEventForNpToolkit"},
    {"libSceNetCtlForNpToolkit", "sceNetCtlRegisterCallbackForNpToolkit"},
    {"libSceNetCtlForNpToolkit", "sceNetCtlUnregisterCallbackForNpToolkit"},
    {"libSceNetCtlAp", "sceNetCtlApCheckCallback"},
    {"libSceNetCtlAp", "sceNetCtlApClearEvent"},
    {"libSceNetCtlAp", "sceNetCtlApGetConnectInfo"},
    {"libSceNetCtlAp", "sceNetCtlApGetInfo"},
    {"libSceNetCtlAp", "sceNetCtlApGetResult"},
    {"libSceNetCtlAp", "sceNetCtlApGetState"},
    {"libSceNetCtlAp", "sceNetCtlApInit"},
    {"libSceNetCtlAp", "sceNetCtlApRegisterCallback"},
    {"libSceNetCtlAp", "sceNetCtlApStop"},
    {"libSceNetCtlAp", "sceNetCtlApTerm"},
    {"libSceNetCtlAp", "sceNetCtlApUnregisterCallback"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApAppInitWpaKey"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApAppInitWpaKeyForQa"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApAppStartWithRetry"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApAppStartWithRetryPid"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApRestart"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApRpCheckCallback"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApRpClearEvent"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApRpGetInfo"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApRpGetResult"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApRpGetState"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApRpRegisterCallback"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApRpStart"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApRpStartConf"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApRpStartWithRetry"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApRpStop"},
    {"libSceNetCtlApIpcInt", "sceNetCtlApRpUnregisterCallback"},
};

TEST(NetCtlRegistration, NinetyEightRecordsForNinetyThreeExports) {
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(sym.Size(), std::size(kRegistrations));
    ASSERT_EQ(sym.Size(), 98u);
    std::set<std::string> names;
    std::set<std::uint64_t> addresses;
    for (std::size_t i = 0; i < sym.Size(); ++i) {
        const auto& record = sym.At(i);
        const Registration& want = kRegistrations[i];
        EXPECT_EQ(record.nid, Core::AeroLib::NidFromName(want.name)) << want.name;
        EXPECT_EQ(record.library, want.library) << want.name;
        EXPECT_EQ(record.module, "libSceNetCtl") << want.name;
        EXPECT_EQ(record.library_version, 1) << want.name;
        EXPECT_EQ(record.type, Core::Loader::SymbolType::Function) << want.name;
        EXPECT_TRUE(record.name.empty());
        names.insert(want.name);
        // Collected together with the names: 93 distinct addresses for 93 distinct names means
        // that no two names share a function, not even among the stubs.
        addresses.insert(record.virtual_address);
    }
    EXPECT_EQ(names.size(), 93u);
    EXPECT_EQ(addresses.size(), 93u);
    // The same identifier looked up under two libraries. The two records are separate but must
    // lead to one function.
    const auto* own = sym.FindSymbol("Jy1EO5GdlcM", "libSceNetCtlV6", "libSceNetCtl");
    const auto* main = sym.FindSymbol("Jy1EO5GdlcM", "libSceNetCtl", "libSceNetCtl");
    ASSERT_TRUE(own && main);
    EXPECT_EQ(own->virtual_address, main->virtual_address);
    EXPECT_EQ(sym.FindSymbol("obuxdTiwkF8", "libSceNetCtl", "libSceNetCtl")->virtual_address,
              reinterpret_cast<std::uint64_t>(&sceNetCtlGetInfo));
    EXPECT_EQ(sym.FindSymbol("JO4yuTuMoKI", "libSceNetCtl", "libSceNetCtl")->virtual_address,
              reinterpret_cast<std::uint64_t>(&sceNetCtlGetNatInfo));
    // A stub reads nothing: called with wild arguments, it answers 0.
    using Wide = std::int32_t (*)(void*, void*, void*);
    const auto* stub = sym.FindSymbol("hfkLVdXmfnU", "libSceNetCtlAp", "libSceNetCtl");
    ASSERT_NE(stub, nullptr);
    void* wild = reinterpret_cast<void*>(std::uintptr_t{0x10});
    // The argument 0x10 would fault if the stub followed it, so returning 0 also shows that no
    // pointer was read.
    EXPECT_EQ(reinterpret_cast<Wide>(stub->virtual_address)(wild, wild, wild), 0);
}

} // namespace
} // namespace Libraries::NetCtl
