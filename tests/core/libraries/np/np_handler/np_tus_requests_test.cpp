// Title user storage and title small storage requests and replies against the project's vosNet
// test server on 127.0.0.1: the owner each request names, the console records the replies
// fill, the server's error bytes and broken replies, and replies that must not write because
// the request already ended.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/libraries/np/np_codes.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_handler/np_tus_requests.h"
#include "core/libraries/np/online_settings.h"
#include "support/logged_test.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace NpTusRequestsFile {

namespace {

using namespace std::chrono_literals;
using Libraries::Np::NpHandler;
using Ctx = Libraries::Np::NpTus::TusRequestCtx;

using NpTest::Aborted;
using NpTest::InvalidArgument;
using NpTest::ServerError;
using NpTest::SignedOut;
constexpr std::uint64_t AliceId = 0xA11CE;
constexpr std::uint64_t BobId = 0xB0B;
constexpr std::uint64_t LongId = 0x1616;
// At this length the record forms differ: an A record returns the whole name, the plain and cross
// forms return "abcdefghijklmno".
const std::string LongName = "abcdefghijklmnop"; // 16 characters
// Output buffers start out full of this byte. It is not zero, so a field the handler cleared, such
// as bytes 40 to 43 of a plain record, can be told from one it left alone.
constexpr std::uint8_t Fill = 0xEE;

using NpTest::MakeAccount;
using NpTest::MakeUser;

// Copies the bytes instead of casting the pointer, because record offsets need not suit the type:
// the date of a plain variable record lies at 44, which is not a multiple of 8.
std::uint32_t U32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
std::uint64_t U64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
bool AllFill(const std::uint8_t* begin, std::size_t size) {
    return std::all_of(begin, begin + size, [](std::uint8_t b) { return b == Fill; });
}
// Reads at most 36 bytes, because the next field of a record begins at offset 36. An unwritten
// record gives 36 fill bytes, so a comparison with a name fails without running past the field.
std::string IdAt(const std::uint8_t* p) {
    return std::string(reinterpret_cast<const char*>(p),
                       strnlen(reinterpret_cast<const char*>(p), 36));
}

// Gives each test its own server with three accounts. User 1000 is signed in as alice; user 1001
// belongs to bob and stays signed out, which the refusal test relies on. The handler and the ELF
// information are shared by the whole process, so TearDown shuts the first down and puts back the
// id list of the second.
class NpTusRequestsTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        auto& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.game_serial = "CUSA00001";
        saved_ids = info.np_comm_ids;
        info.np_comm_ids = {"NPWR04321_00"};
        auto alice = MakeAccount("alice", AliceId);
        alice.friends = {{"bob", true}, {LongName, false}};
        server.AddAccount(alice);
        server.AddAccount(MakeAccount("bob", BobId));
        server.AddAccount(MakeAccount(LongName, LongId));
        ASSERT_TRUE(server.Start());
        settings = NpTest::InstallOnlineSettings(server.Port());
        users = NpTest::InstallUsers();
        Users list;
        list.user = {MakeUser(1000, "alice"), MakeUser(1001, "bob")};
        users->GetUserManager().SetUsers(std::move(list));
        Handler().Initialize();
        ASSERT_TRUE(Handler().SignInUser(1000));
    }
    // The handler goes down while the server is still running, and the server stops after it. The
    // id list has to be put back because one test replaces it with zero bytes.
    void TearDown() override {
        Handler().Shutdown();
        server.Stop();
        Common::ElfInfo::Instance().np_comm_ids = saved_ids;
        LoggedTest::TearDown();
    }
    static NpHandler& Handler() {
        return NpHandler::Instance();
    }
    // Waits for the request to complete and gives its result, or nullopt after the limit. The
    // predicate is checked under the context's mutex, so a result set before the wait began is
    // seen at once.
    static std::optional<std::int32_t> Result(const std::shared_ptr<Ctx>& ctx,
                                              std::chrono::milliseconds limit = 3s) {
        std::unique_lock lock{ctx->mutex};
        if (!ctx->cv.wait_for(lock, limit, [&] { return ctx->result.has_value(); })) {
            return std::nullopt;
        }
        return ctx->result;
    }
    std::size_t TusPackets() const {
        std::size_t count = 0;
        for (const auto& p : server.Packets()) {
            count += p.command >= 201 && p.command <= 214 ? 1 : 0;
        }
        return count;
    }
    // The message of the last request of `command`, parsed as `Message`.
    template <typename Message>
    Message LastSent(std::uint16_t command) {
        Message message;
        // The wait ends as soon as one packet of this command exists. A test may send the command
        // several times, so the whole list is walked afterwards and the newest one is kept.
        const auto packet = server.WaitForCommand(command, 2s);
        EXPECT_TRUE(packet);
        if (!packet) {
            return message;
        }
        std::optional<VosNetTest::Received> last;
        for (const auto& p : server.Packets()) {
            if (p.command == command) {
                last = p;
            }
        }
        const auto& body = last->body;
        // A request body is the 12-byte communication id, a 4-byte length and then the message of
        // that length, so a message of 3 bytes makes a body of 19.
        EXPECT_GE(body.size(), 16u);
        EXPECT_EQ(std::string(body.begin(), body.begin() + 12), "NPWR04321_00");
        const std::uint32_t length = U32(&body[12]);
        EXPECT_EQ(body.size(), 16u + length);
        EXPECT_TRUE(message.ParseFromArray(body.data() + 16, static_cast<int>(length)));
        return message;
    }
    // The request of `command` numbered `index` from 0, once it arrived.
    std::optional<VosNetTest::Received> NextSent(std::uint16_t command, std::size_t index) const {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::size_t seen = 0;
            for (const auto& p : server.Packets()) {
                // The counter moves on for matching commands alone, since && skips the increment
                // otherwise. With index 1 the first match compares 0, and the second compares 1
                // and is returned. The count restarts on each poll because the list is read again
                // from its start.
                if (p.command == command && seen++ == index) {
                    return p;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }
    // Sends one request through `send` (given the context) and returns its result.
    template <typename Send>
    std::optional<std::int32_t> Run(Send send) {
        auto ctx = std::make_shared<Ctx>();
        // The handler takes over ctx when it accepts the request, so a second reference is kept to
        // wait on.
        auto keep = ctx;
        const std::int32_t status = send(std::move(ctx));
        // A refused request leaves its context without a result, so waiting would run into the
        // time limit; the status itself is the answer. A status of 0 means the result comes later
        // through the context.
        if (status != 0) {
            return status;
        }
        return Result(keep);
    }
    // Slots and values pair up by index: {0, 1} with {10, -11} stores 10 in slot 0 and -11 in slot
    // 1. The request comes from user 1000, and -1 stands for one that did not complete in time.
    std::int32_t SetVariables(const std::string& owner, std::vector<std::int32_t> slots,
                              std::vector<std::int64_t> values) {
        return Run([&](auto&& ctx) {
                   return Handler().TusSetMultiSlotVariable(1000, 0, owner, "", slots, values,
                                                            std::move(ctx), 0);
               })
            .value_or(-1);
    }

    VosNetTest::TestServer server;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
    std::vector<std::string> saved_ids;
};

TEST_F(NpTusRequestsTest, RequestsNameTheirOwnerByTheTargetRule) {
    struct Case {
        std::string owner, virtual_user;
        std::int64_t account_id;
        std::int64_t sent_account; // 0: none
        const char* why;
    };
    // Read together, the cases give the order: a virtual user suppresses the account id, a given
    // account id is sent as it is, and an empty name or the user's own name, compared without
    // regard to case, falls back to the signed-in account.
    const Case cases[] = {
        {"", "", 0, AliceId, "empty owner: own account"},
        {"Alice", "", 0, AliceId, "own online id in another case: own account"},
        {"bob", "", 0, 0, "another player without account id: none"},
        {"bob", "", BobId, BobId, "an account id given"},
        {"", "vu-1", BobId, 0, "a virtual user wins over the account id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(SetVariables(c.owner, {1}, {5}), 0);
        std::vector<std::uint8_t> out(120);
        // Two slots are requested but the length is 1, so the one 120-byte record is enough and
        // the result is 1. The request still carries both slot ids, as checked below.
        ASSERT_EQ(Run([&](auto&& ctx) {
                      return Handler().TusGetMultiSlotVariable(
                          1000, 0, c.owner, c.virtual_user, {1, 2}, out.data(), 1, std::move(ctx),
                          nullptr, c.account_id, nullptr);
                  }),
                  1);
        const auto sent = LastSent<vosnet::TusGetMultiSlotVariableRequest>(204);
        EXPECT_EQ(sent.ownernpid(), c.owner);
        EXPECT_EQ(sent.virtualuser(), c.virtual_user);
        EXPECT_EQ(sent.accountid(), c.sent_account);
        EXPECT_EQ(sent.slotids_size(), 2);
    }

    // Multi-user lists travel as given, empty entries included, the others stay empty.
    std::vector<std::uint8_t> statuses(3 * 496);
    ASSERT_EQ(Run([&](auto&& ctx) {
                  return Handler().TusGetMultiUserDataStatus(1000, 0, 4, {"bob", "", LongName}, {},
                                                             {}, statuses.data(), nullptr, 3,
                                                             std::move(ctx), nullptr);
              }),
              3);
    const auto multi = LastSent<vosnet::TusGetMultiUserDataStatusRequest>(207);
    ASSERT_EQ(multi.ownernpids_size(), 3);
    EXPECT_EQ(multi.ownernpids(1), "");
    EXPECT_EQ(multi.virtualusers_size(), 0);
    EXPECT_EQ(multi.accountids_size(), 0);
    EXPECT_EQ(multi.slotid(), 4);

    // An author condition without an online id sends its account id only; the server finds
    // no author of the empty slot, so the condition fails.
    ASSERT_EQ(Run([&](auto&& ctx) {
                  return Handler().TusSetData(1000, 0, "", "", 0, 3, {1, 2, 3}, {9}, true, AliceId,
                                              "", false, 0, std::move(ctx));
              }),
              static_cast<std::int32_t>(0x8055080d));
    // The server records a request even when it answers with an error, so the message can still be
    // read here.
    const auto set = LastSent<vosnet::TusSetDataRequest>(201);
    EXPECT_TRUE(set.haslastchangedauthor());
    EXPECT_EQ(set.islastchangedauthoraccountid(), static_cast<std::int64_t>(AliceId));
    EXPECT_TRUE(set.islastchangedauthornpid().empty());
    EXPECT_FALSE(set.haslastchangeddate());

    // Small storage of slot 0 without options is an empty message.
    ASSERT_EQ(Run([&](auto&& ctx) {
                  return Handler().TssGetData(1000, 0, 0, false, 0, false, 0, false, 0, 0, nullptr,
                                              nullptr, 0, std::move(ctx), nullptr);
              }),
              0);
    // Run returned after the reply, so the request is already in the list. An empty message leaves
    // 12 bytes of id and a 4-byte length of zero, which makes the 16 bytes expected below.
    const auto tss = server.Packets().back();
    EXPECT_EQ(tss.command, 214);
    EXPECT_EQ(tss.body.size(), 16u);
    EXPECT_EQ(U32(&tss.body[12]), 0u);
}

TEST_F(NpTusRequestsTest, RefusedRequestsSendNothingAndKeepTheirContext) {
    const std::size_t before = TusPackets();
    auto ctx = std::make_shared<Ctx>();
    // std::move is only a cast, and the handler moves from the reference once it accepts the
    // request. After a refusal ctx is still set, which is why the same object can be passed again
    // below.
    EXPECT_EQ(Handler().TusDeleteMultiSlotVariable(1001, 0, "", "", 0, {1}, std::move(ctx)),
              SignedOut);
    EXPECT_TRUE(ctx); // left with the caller
    Common::ElfInfo::Instance().np_comm_ids = {std::string(12, '\0')};
    EXPECT_EQ(Handler().TusDeleteMultiSlotVariable(1000, 0, "", "", 0, {1}, std::move(ctx)),
              InvalidArgument);
    EXPECT_TRUE(ctx);
    EXPECT_FALSE(ctx->result);
    EXPECT_EQ(TusPackets(), before);
}

TEST_F(NpTusRequestsTest, VariableRepliesFillTheirRecordForm) {
    ASSERT_EQ(SetVariables("", {0, 1, 2, 3, 4}, {10, -11, 12, 13, 14}), 0);
    // Five entries into three records: three written, the fourth record untouched.
    std::vector<std::uint8_t> a(4 * 120, Fill);
    ASSERT_EQ(Run([&](auto&& ctx) {
                  return Handler().TusGetMultiSlotVariable(1000, 0, "", "", {0, 1, 2, 3, 4},
                                                           nullptr, 3, std::move(ctx), a.data(), 0,
                                                           nullptr);
              }),
              3);
    // Fields of the A record as checked here: owner name at 0, data flag at 36, date at 40, a
    // second player name at 52, value at 88 and two account ids at 104 and 112.
    EXPECT_EQ(IdAt(&a[0]), "alice");
    EXPECT_EQ(U32(&a[36]), 1u);
    EXPECT_NE(U64(&a[40]), 0u);
    EXPECT_EQ(IdAt(&a[52]), "alice");
    // This is the second record, so it holds slot 1. The cast brings back the sign that U64 drops.
    EXPECT_EQ(static_cast<std::int64_t>(U64(&a[120 + 88])), -11);
    EXPECT_EQ(U64(&a[104]), AliceId);
    EXPECT_EQ(U64(&a[112]), AliceId);
    EXPECT_TRUE(AllFill(&a[360], 120));

    // A 16-character owner stays whole in A records and keeps 15 characters in plain ones;
    // the plain record has its date at 44 and zeros at 40 to 43.
    server.Tus().SetVariable(LongName, 7, 77, 0x1122334455667788);
    std::vector<std::uint8_t> plain(2 * 120, Fill), wide(2 * 120, Fill), cross(120, Fill);
    // Each call sets one of the three pointers, which picks the plain, the A or the cross form.
    // The owners are the long name and an empty entry, so a length of 1 cuts off the empty one.
    const auto multi = [&](void* p, void* w, void* c, std::uint64_t len) {
        return Run([&](auto&& ctx) {
            return Handler().TusGetMultiUserVariable(1000, 0, 7, {LongName, ""}, {}, {}, p, w, len,
                                                     std::move(ctx), c);
        });
    };
    ASSERT_EQ(multi(plain.data(), nullptr, nullptr, 2), 2);
    ASSERT_EQ(multi(nullptr, wide.data(), nullptr, 2), 2);
    ASSERT_EQ(multi(nullptr, nullptr, cross.data(), 1), 1);
    EXPECT_EQ(IdAt(&plain[0]), LongName.substr(0, 15));
    EXPECT_EQ(IdAt(&wide[0]), LongName);
    EXPECT_EQ(IdAt(&cross[0]), LongName.substr(0, 15));
    EXPECT_EQ(U32(&plain[40]), 0u);
    EXPECT_EQ(U64(&plain[44]), 0x1122334455667788u);
    EXPECT_EQ(U64(&wide[40]), 0x1122334455667788u);
    EXPECT_EQ(U64(&cross[40]), 0x1122334455667788u);
    EXPECT_EQ(U64(&wide[88]), 77u);
    EXPECT_EQ(U32(&plain[120 + 36]), 0u); // the empty entry is kept, without data
    EXPECT_EQ(U32(&wide[120 + 36]), 0u);

    // Add-and-get and try-and-set complete with 0 and write the one record.
    std::vector<std::uint8_t> one(120, Fill);
    ASSERT_EQ(Run([&](auto&& ctx) {
                  return Handler().TusAddAndGetVariable(1000, 0, "", "", 0, 0, 5, false, 0, "",
                                                        false, 0, one.data(), nullptr,
                                                        std::move(ctx), nullptr);
              }),
              0);
    // Slot 0 was filled with 10 at the start of the test: adding 5 gives the new value 15 at 88,
    // and the value before the change, 10, lands at 96.
    EXPECT_EQ(U64(&one[88]), 15u);
    EXPECT_EQ(U64(&one[96]), 10u);
    ASSERT_EQ(Run([&](auto&& ctx) {
                  // Depends on the step before: the 15 passed here is what the addition left in
                  // slot 0. The set therefore goes through, with 99 as the new value and 15 as the
                  // old one.
                  return Handler().TusTryAndSetVariable(1000, 0, "", "", 0, 0, 1, 99, true, 15,
                                                        false, 0, "", false, 0, nullptr, one.data(),
                                                        std::move(ctx), nullptr);
              }),
              0);
    EXPECT_EQ(U64(&one[88]), 99u);
    EXPECT_EQ(U64(&one[96]), 15u);

    // Friends: bob and the long name hold slot 7 values; the server's total is written.
    server.Tus().SetVariable("bob", 7, 500);
    std::vector<std::uint8_t> friends(3 * 120, Fill);
    std::uint32_t total = 0;
    // The long name still holds 77 from above and bob holds 500. The length of 1 leaves room for
    // bob's record alone, while the total of 2 counts both friends.
    ASSERT_EQ(Run([&](auto&& ctx) {
                  return Handler().TusGetFriendsVariable(1000, 0, 7, false, 1, 1, nullptr,
                                                         friends.data(), 1, std::move(ctx), 0,
                                                         &total, nullptr);
              }),
              1);
    EXPECT_EQ(IdAt(&friends[0]), "bob");
    EXPECT_EQ(total, 2u);
    EXPECT_TRUE(AllFill(&friends[120], 240));
}

TEST_F(NpTusRequestsTest, DataRepliesFillWindowsAndStatuses) {
    std::vector<std::uint8_t> stored(100);
    // Each byte equals its index, so the first byte of a window shows the offset it was read from.
    for (std::size_t i = 0; i < stored.size(); ++i) {
        stored[i] = static_cast<std::uint8_t>(i);
    }
    ASSERT_EQ(Run([&](auto&& ctx) {
                  return Handler().TusSetData(
                      1000, 0, "", "", 0, 2, std::string(stored.begin(), stored.end()),
                      std::vector<std::uint8_t>(400, 'i'), false, 0, "", false, 0, std::move(ctx));
              }),
              0);
    const auto slot = server.Tus().Slot("alice", 2);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->data.size(), 100u);

    // Either a or plain receives the status. The size of the data buffer is the window length, and
    // the result is the number of bytes copied. A status size of 0 writes the whole record, while
    // 100 cuts it off there.
    const auto get = [&](std::uint64_t offset, std::uint64_t status_size, void* a, void* plain,
                         std::vector<std::uint8_t>& data) {
        return Run([&](auto&& ctx) {
            return Handler().TusGetData(1000, 0, "", "", 0, 2, a, status_size, data.data(),
                                        data.size(), offset, std::move(ctx), plain, nullptr);
        });
    };
    std::vector<std::uint8_t> window(32, Fill), status(528, Fill);
    // Offset 40 of 100 stored bytes leaves 60, more than the 32 the buffer takes, so bytes 40 to
    // 71 arrive.
    ASSERT_EQ(get(40, 0, status.data(), nullptr, window), 32);
    EXPECT_EQ(window.front(), 40);
    EXPECT_EQ(window.back(), 71);
    EXPECT_EQ(U64(&status[88]), reinterpret_cast<std::uintptr_t>(window.data()));
    EXPECT_EQ(U64(&status[96]), 100u);
    EXPECT_EQ(U64(&status[104]), 384u); // the info of 400 bytes is cut
    // The last info byte sits at 112 + 383 = 495, right before the account ids at 496 and 504. All
    // 400 bytes would run into them.
    EXPECT_EQ(status[112 + 383], 'i');
    EXPECT_EQ(U64(&status[496]), AliceId);
    EXPECT_EQ(U64(&status[504]), AliceId);

    // Past the end: nothing copied, the data pointer 0, the status still filled.
    std::fill(window.begin(), window.end(), Fill);
    ASSERT_EQ(get(100, 0, status.data(), nullptr, window), 0);
    EXPECT_EQ(U64(&status[88]), 0u);
    EXPECT_EQ(U32(&status[36]), 1u);
    EXPECT_TRUE(AllFill(window.data(), window.size()));

    // A status size of 100 writes only the record's first 100 bytes.
    std::vector<std::uint8_t> part(496, Fill);
    ASSERT_EQ(get(0, 100, nullptr, part.data(), window), 32);
    EXPECT_EQ(IdAt(&part[0]), "alice");
    EXPECT_TRUE(AllFill(&part[100], 396));

    // Statuses of two slots in 496-byte records: the data pointer stays 0.
    std::vector<std::uint8_t> statuses(3 * 496, Fill);
    // Nothing was stored in slot 9. It still counts in the result and gets a record of its own,
    // with the data flag 0.
    ASSERT_EQ(Run([&](auto&& ctx) {
                  return Handler().TusGetMultiSlotDataStatus(1000, 0, "", "", 0, {2, 9},
                                                             statuses.data(), nullptr, 2,
                                                             std::move(ctx), nullptr);
              }),
              2);
    EXPECT_EQ(U32(&statuses[36]), 1u);
    EXPECT_EQ(U64(&statuses[88]), 0u);
    EXPECT_EQ(U32(&statuses[496 + 36]), 0u);
    EXPECT_TRUE(AllFill(&statuses[992], 496));

    // Deleted data is gone.
    ASSERT_EQ(Run([&](auto&& ctx) {
                  return Handler().TusDeleteMultiSlotData(1000, 0, "", "", 0, {2}, std::move(ctx));
              }),
              0);
    // Reading an empty slot succeeds with 0 bytes. The earlier call had left the flag in part at
    // 1, so the 0 shows that the status was written again.
    ASSERT_EQ(get(0, 0, nullptr, part.data(), window), 0);
    EXPECT_EQ(U32(&part[36]), 0u);

    // Small storage: a window from an offset, the whole size and the 24-byte status.
    VosNet::Bytes blob(50);
    for (std::size_t i = 0; i < blob.size(); ++i) {
        blob[i] = static_cast<std::uint8_t>(100 + i);
    }
    server.Tus().SetSmallStorage(3, blob, 0x55);
    std::vector<std::uint8_t> tss(24, Fill), read(20, Fill);
    std::uint64_t content = 0;
    // Unlike TusGetData, the result is 0 and not a byte count. From offset 10 the 20 bytes run
    // from 100 + 10 = 110 to 100 + 29 = 129, while content gets the whole size of 50.
    ASSERT_EQ(Run([&](auto&& ctx) {
                  return Handler().TssGetData(1000, 0, 3, true, 10, false, 0, false, 0, 0,
                                              tss.data(), read.data(), read.size(), std::move(ctx),
                                              &content);
              }),
              0);
    EXPECT_EQ(read.front(), 110);
    EXPECT_EQ(read.back(), 129);
    EXPECT_EQ(content, 50u);
    EXPECT_EQ(U64(&tss[0]), 0x55u);
    EXPECT_EQ(U32(&tss[8]), 0u);
    EXPECT_EQ(U32(&tss[12]), 0u);
    EXPECT_EQ(U64(&tss[16]), 50u);
}

TEST_F(NpTusRequestsTest, ServerErrorsAndBrokenRepliesWriteNothing) {
    ASSERT_EQ(SetVariables("", {1}, {3}), 0);
    struct Case {
        VosNetTest::ScoreFault fault;
        std::uint8_t error;
        std::int32_t code;
        const char* line;
    };
    // The first five cases carry an error byte. The last three break the body in different ways: 2
    // bytes in all, a length of 9 in a body of 6, and a message that does not parse. These three
    // end in ServerError, as error byte 25 does.
    const Case cases[] = {
        {VosNetTest::ScoreFault::ErrorByte, 23, static_cast<std::int32_t>(0x80550806),
         "server_error=23 -> orbis 0x80550806"},
        {VosNetTest::ScoreFault::ErrorByte, 24, static_cast<std::int32_t>(0x80550807),
         "server_error=24 -> orbis 0x80550807"},
        {VosNetTest::ScoreFault::ErrorByte, 25, ServerError, "server_error=25 -> orbis 0x80550708"},
        {VosNetTest::ScoreFault::ErrorByte, 26, static_cast<std::int32_t>(0x8055080d),
         "server_error=26 -> orbis 0x8055080d"},
        {VosNetTest::ScoreFault::ErrorByte, 32, static_cast<std::int32_t>(0x80550873),
         "server_error=32 -> orbis 0x80550873"},
        {VosNetTest::ScoreFault::Short, 0, ServerError, "OnTusReply: cmd=204 body too small (2)"},
        {VosNetTest::ScoreFault::LengthPast, 0, ServerError,
         "OnTusReply: cmd=204 proto size 9 exceeds body size 6"},
        {VosNetTest::ScoreFault::Unparsable, 0, ServerError,
         "OnTusReply: cmd=204 proto parse failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        server.Tus().SetFault(204, c.fault, c.error);
        std::vector<std::uint8_t> out(120, Fill);
        EXPECT_EQ(Run([&](auto&& ctx) {
                      return Handler().TusGetMultiSlotVariable(1000, 0, "", "", {1}, out.data(), 1,
                                                               std::move(ctx), nullptr, 0, nullptr);
                  }),
                  c.code);
        EXPECT_TRUE(AllFill(out.data(), out.size()));
        // Every case has its own text, so a line logged in an earlier round cannot satisfy a later
        // one.
        EXPECT_TRUE(LoggedContains(c.line));
    }
    // Commands without a reply message take the error byte too.
    server.Tus().SetFault(201, VosNetTest::ScoreFault::ErrorByte, 26);
    EXPECT_EQ(Run([&](auto&& ctx) {
                  return Handler().TusSetData(1000, 0, "", "", 0, 1, {1}, {}, false, 0, "", false,
                                              0, std::move(ctx));
              }),
              static_cast<std::int32_t>(0x8055080d));

    // A reply whose entries would land in memory the game cannot write changes nothing.
    server.Tus().SetFault(204, VosNetTest::ScoreFault::None);
    // Mapping a page and releasing it yields a page-aligned address with no memory behind it. The
    // send accepts the pointer; the check comes when the reply is handled, as the logged
    // OnTusReply line shows.
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    munmap(page, 4096); // a hole where the records would be
    EXPECT_EQ(Run([&](auto&& ctx) {
                  return Handler().TusGetMultiSlotVariable(1000, 0, "", "", {1}, page, 1,
                                                           std::move(ctx), nullptr, 0, nullptr);
              }),
              InvalidArgument);
    EXPECT_TRUE(LoggedContains("OnTusReply: cmd=204 records of the game are not writable"));
}

TEST_F(NpTusRequestsTest, EndedRequestsGetNoWrites) {
    // With the server silent, the test decides when a reply comes and calls DispatchReply itself,
    // which fixes the order of abort and reply.
    server.SetAnswering(false);
    // Aborted before the reply: nothing written, the abort stays, the record goes.
    std::vector<std::uint8_t> out(120, Fill);
    std::uint32_t total = 0xFFFF;
    auto ctx = std::make_shared<Ctx>();
    auto keep = ctx;
    ASSERT_EQ(Handler().TusGetFriendsVariable(1000, 0, 1, true, 1, 1, out.data(), nullptr, 1,
                                              std::move(ctx), 0, &total, nullptr),
              0);
    const auto packet = server.WaitForCommand(212, 2s);
    ASSERT_TRUE(packet);
    keep->Complete(Aborted);
    vosnet::TusVariableResponse response;
    response.add_variables()->set_ownernpid("alice");
    response.set_total(57);
    const auto reply = VosNet::SerializeWithLength(response);
    // The pending record is taken out even though the request has already ended. The second,
    // identical call below then finds nothing and logs that.
    Handler().DispatchReply(1000, 212, packet->packet_id, 0, reply);
    EXPECT_EQ(keep->result, Aborted);
    EXPECT_TRUE(AllFill(out.data(), out.size()));
    EXPECT_EQ(total, 0xFFFFu);
    Handler().DispatchReply(1000, 212, packet->packet_id, 0, reply);
    EXPECT_TRUE(
        LoggedContains(fmt::format("no pending request for pkt_id={} cmd=212", packet->packet_id)));

    // The same reply for a live request: a total of 57 is written whatever the entry count, a
    // total of 0 stands for the entry count; another user's packet id finds nothing.
    for (const std::uint32_t sent_total : {57u, 0u}) {
        ctx = std::make_shared<Ctx>();
        keep = ctx;
        ASSERT_EQ(Handler().TusGetFriendsVariable(1000, 0, 1, true, 1, 1, out.data(), nullptr, 1,
                                                  std::move(ctx), 0, &total, nullptr),
                  0);
        // Index 0 is the aborted request, so the two rounds look for 1 and 2.
        const auto last = NextSent(212, sent_total == 57u ? 1 : 2);
        ASSERT_TRUE(last);
        // The packet id is right but the user is 1001, so the request of user 1000 must stay open.
        Handler().DispatchReply(1001, 212, last->packet_id, 0, reply);
        EXPECT_FALSE(keep->result);
        response.set_total(sent_total);
        response.add_variables()->set_ownernpid("bob");
        Handler().DispatchReply(1000, 212, last->packet_id, 0,
                                VosNet::SerializeWithLength(response));
        // DispatchReply completes the request before it returns, so the result is read without a
        // wait. It is 1 because the length is 1, although more entries came.
        EXPECT_EQ(keep->result, 1);
        EXPECT_EQ(total,
                  sent_total != 0 ? 57u : static_cast<std::uint32_t>(response.variables_size()));
        EXPECT_EQ(IdAt(&out[0]), "alice");
    }

    // A sign-out fails the pending requests of that user with the lost-session code.
    ctx = std::make_shared<Ctx>();
    keep = ctx;
    // The loop left alice's record in out, so it is filled again for the check below.
    std::fill(out.begin(), out.end(), Fill);
    ASSERT_EQ(Handler().TusGetMultiSlotVariable(1000, 0, "", "", {1}, out.data(), 1, std::move(ctx),
                                                nullptr, 0, nullptr),
              0);
    // No reply is on its way, so the sign-out itself has to complete the request and wake the
    // waiter.
    Handler().SignOutUser(1000);
    EXPECT_EQ(Result(keep), SignedOut);
    EXPECT_TRUE(AllFill(out.data(), out.size()));
}

} // namespace

} // namespace NpTusRequestsFile
