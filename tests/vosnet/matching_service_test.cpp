// The test server's matchmaking rooms, driven through its request handling: members numbered per
// room with the endpoint the signaling stand-in saw, attributes kept and handed back, search by
// world and integer filters, the room events and room messages each member is sent, the
// signaling endpoint answer and the scripted failures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/p2p_frame.h"
#include "vosnet/client.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/matching_service.h"
#include "vosnet_server/server.h"
#include "vosnet_server/signaling_service.h"

namespace {

using VosNetTest::MatchingAnswer;
using VosNetTest::MatchingSender;
using VosNetTest::MatchingService;
using VosNetTest::ScoreFault;

// Three members' connections, as opaque keys.
int AliceKey = 0;
int BobKey = 0;
int CarolKey = 0;
// The address of each key stands for a connection, so the tests compare notification targets by
// pointer and the int values play no part. The id and account number come back later as npid,
// src_npid and owner_account_id.
const MatchingSender RoomAlice{&AliceKey, "alice", 1001};
const MatchingSender RoomBob{&BobKey, "bob", 1002};
const MatchingSender RoomCarol{&CarolKey, "carol", 1003};

template <typename Message>
VosNet::Bytes Body(const Message& message) {
    // Puts the length in front of the serialized message. VosNet::FormMMessage reads the same
    // layout back out of replies and notifications.
    return VosNet::SerializeWithLength(message);
}

// The reply's error byte and its message.
template <typename Message>
std::uint8_t ReplyOf(const MatchingAnswer& answer, Message& out) {
    // EXPECT is used because ASSERT macros can't return from a function that yields a value. The
    // 0xFF for a missing or empty reply differs from the codes 0, 5 and 7 the tests compare with,
    // so those comparisons fail as well.
    EXPECT_TRUE(answer.reply.has_value());
    if (!answer.reply || answer.reply->empty()) {
        return 0xFF;
    }
    // Offset 1 steps over the error byte to the length. A reply with nothing behind the error byte
    // gives an empty message, which parses to default fields, so the returned byte has to be
    // looked at before the fields.
    const auto message = VosNet::FormMMessage(*answer.reply, 1);
    out.ParseFromArray(message.data(), static_cast<int>(message.size()));
    return (*answer.reply)[0];
}

// A notification carries no error byte, so its length starts at offset 0, unlike a reply's. Type
// 10 marks a room event; room messages come as type 11.
vosnet::NotifyRoomEvent EventOf(const VosNetTest::MatchingNotification& notification) {
    EXPECT_EQ(notification.type, 10);
    vosnet::NotifyRoomEvent event;
    const auto message = VosNet::FormMMessage(notification.body, 0);
    EXPECT_TRUE(event.ParseFromArray(message.data(), static_cast<int>(message.size())));
    return event;
}

// Announces an online id to the signaling stand-in from a socket of its own.
std::uint16_t AnnounceToStandIn(std::uint16_t service_port, const char* online_id) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is still zero from the initializer, so bind lets the system pick a free one on
    // loopback.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The port has to be read before sin_port is overwritten with the service's port below, since
    // the same address struct then serves as the destination.
    const std::uint16_t own_port = ntohs(address.sin_port);
    // A leading 1, then the id in a field of 20 bytes padded with zeros: "bob" gives 1, 'b', 'o',
    // 'b' and 17 zeros. The id may be at most 20 characters long, or the copy would run past the
    // array.
    std::uint8_t packet[21] = {1};
    std::memcpy(packet + 1, online_id, std::strlen(online_id));
    Core::Net::P2P::FramingCodec codec{std::make_shared<Core::Net::P2P::Keyring>(), nullptr};
    const auto frame = codec.EncodeControl(packet, sizeof(packet));
    address.sin_port = htons(service_port);
    ::sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof(address));
    ::close(fd);
    // Closing the socket doesn't recall a datagram already sent. The returned number is what the
    // tests later expect as the member's port.
    return own_port;
}

// Drives a MatchingService by direct calls, with a real signaling socket beside it. GoogleTest
// builds a new fixture for each test, so rooms, contexts and scripted faults don't carry over from
// one test to the next.
class MatchingServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 leaves the choice to the system, so tests running side by side don't collide;
        // signaling.Port() tells the real number. A failed ASSERT here keeps the test body from
        // running.
        ASSERT_TRUE(signaling.Start(0));
    }
    void TearDown() override {
        signaling.Stop();
    }

    MatchingAnswer Send(std::uint16_t command, const VosNet::Bytes& body,
                        const MatchingSender& who) {
        // For commands the service is expected to take. No answer at all is recorded as a failure
        // and turned into an empty MatchingAnswer, so callers can go on without dereferencing
        // nothing. Tests that expect no answer call service.Handle themselves.
        auto answer = service.Handle(command, body, who);
        EXPECT_TRUE(answer.has_value());
        return answer ? std::move(*answer) : MatchingAnswer{};
    }

    // Ties a context id to this sender. Events sent to that member later carry it, so it has to
    // run before the action whose event is checked.
    void StartContext(const MatchingSender& who, std::uint32_t ctx) {
        vosnet::ContextStartRequest start;
        start.set_context_id(ctx);
        Send(100, Body(start), who);
    }

    // Opens a room in world 1 with integer attribute 0x4C set to 7, which the search test filters
    // on, and internal attribute "room", which the join test reads back. The creator becomes
    // member 1 and owner.
    std::uint64_t CreateRoom(const MatchingSender& who, std::uint32_t slots = 4) {
        vosnet::CreateRoomRequest create;
        create.set_max_slot(slots);
        create.set_world_id(1);
        auto* attr = create.add_searchable_int_attrs();
        attr->set_id(0x4C);
        attr->set_value(7);
        auto* internal = create.add_internal_bin_attrs();
        internal->set_id(0x57);
        internal->set_data("room");
        auto* mine = create.add_member_internal_bin_attrs();
        mine->set_id(0x59);
        mine->set_data("me");
        vosnet::CreateRoomReply reply;
        // If the create fails, the unset fields of the reply make the returned id 0, which is why
        // callers check for a nonzero id.
        EXPECT_EQ(ReplyOf(Send(101, Body(create), who), reply), 0);
        return reply.response().room_data().room_id();
    }

    // Must stay declared before service: members are built in declaration order and destroyed in
    // reverse, and service is constructed from a reference to this one.
    VosNetTest::SignalingService signaling;
    MatchingService service{signaling};
};

TEST_F(MatchingServiceTest, MembersAreNumberedPerRoomAndTheOthersHearOfJoinsAndLeaves) {
    // RoomBob's endpoint is known to the stand-in; it is what the room reports for him.
    const std::uint16_t bob_port = AnnounceToStandIn(signaling.Port(), "bob");
    // The datagram arrives in its own time, so this polls for up to about a second (100 times 10
    // ms). Joining earlier could report Bob without the port compared below.
    for (int i = 0; i < 100 && !signaling.Endpoint("bob"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Different context ids, 3 and 5, show whether an event carries its receiver's id or that of
    // the member who caused it.
    StartContext(RoomAlice, 3);
    StartContext(RoomBob, 5);
    const std::uint64_t room = CreateRoom(RoomAlice);
    ASSERT_NE(room, 0u);

    vosnet::JoinRoomRequest join;
    join.set_room_id(room);
    join.set_team_id(2);
    auto* attr = join.add_member_internal_bin_attrs();
    attr->set_id(0x5A);
    attr->set_data("bob");
    const MatchingAnswer joined = Send(102, Body(join), RoomBob);
    vosnet::JoinRoomReply reply;
    ASSERT_EQ(ReplyOf(joined, reply), 0);
    // Numbers follow the order of entry: Alice got 1 by creating the room, Bob gets 2. The member
    // list has the same order, so index 0 is the owner and index 1 is Bob with his announced
    // endpoint.
    EXPECT_EQ(reply.response().my_member_id(), 2u);
    EXPECT_EQ(reply.response().owner_member_id(), 1u);
    ASSERT_EQ(reply.response().members_size(), 2);
    EXPECT_TRUE(reply.response().members(0).is_owner());
    EXPECT_EQ(reply.response().members(1).addr(), "127.0.0.1");
    EXPECT_EQ(reply.response().members(1).port(), bob_port);
    // Set by CreateRoom on Alice's behalf; the joining member gets the room's attributes in the
    // reply and needs no second request.
    ASSERT_EQ(reply.response().room_data().internal_bin_attrs_size(), 1);
    EXPECT_EQ(reply.response().room_data().internal_bin_attrs(0).data(), "room");

    // Only RoomAlice hears of RoomBob, under her own context id, with his attributes.
    ASSERT_EQ(joined.notifications.size(), 1u);
    EXPECT_EQ(joined.notifications[0].connection, &AliceKey);
    const auto event = EventOf(joined.notifications[0]);
    EXPECT_EQ(event.event(), 0x1101u);
    EXPECT_EQ(event.context_id(), 3u);
    EXPECT_EQ(event.member().member_id(), 2u);
    EXPECT_EQ(event.member().npid(), "bob");
    ASSERT_EQ(event.member().internal_bin_attrs_size(), 1);
    EXPECT_EQ(event.member().internal_bin_attrs(0).data(), "bob");

    // RoomAlice leaves: RoomBob hears 0x1102 and becomes the owner; the room goes with its last member.
    vosnet::LeaveRoomRequest leave;
    leave.set_room_id(room);
    const MatchingAnswer left = Send(103, Body(leave), RoomAlice);
    vosnet::LeaveRoomReply left_reply;
    EXPECT_EQ(ReplyOf(left, left_reply), 0);
    EXPECT_EQ(left_reply.room_id(), room);
    ASSERT_EQ(left.notifications.size(), 1u);
    EXPECT_EQ(left.notifications[0].connection, &BobKey);
    EXPECT_EQ(EventOf(left.notifications[0]).event(), 0x1102u);
    // Bob's own context id, not the 3 of Alice, who left.
    EXPECT_EQ(EventOf(left.notifications[0]).context_id(), 5u);
    EXPECT_EQ(service.Room(room)->owner, 2u);
    // The same body serves both leaves, because it names just the room; who leaves follows from
    // the sender. Once Bob is out the room can no longer be looked up.
    Send(103, Body(leave), RoomBob);
    EXPECT_FALSE(service.Room(room));
}

TEST_F(MatchingServiceTest, KickAndDataChangesReachTheMembersTheyConcern) {
    StartContext(RoomAlice, 1);
    StartContext(RoomBob, 2);
    StartContext(RoomCarol, 4);
    const std::uint64_t room = CreateRoom(RoomAlice);
    vosnet::JoinRoomRequest join;
    join.set_room_id(room);
    // The order of the joins fixes the numbers used below: Bob is member 2 and Carol is member 3.
    Send(102, Body(join), RoomBob);
    Send(102, Body(join), RoomCarol);

    vosnet::SetRoomDataInternalRequest data;
    data.set_room_id(room);
    // The filter says which flag bits the request may change. Here 0x35 & 0x0F gives the 0x05
    // expected in the event; the 0x30 bits lie outside the filter and don't get through.
    data.set_flag_filter(0x0F);
    data.set_flag_attr(0x35);
    auto* attr = data.add_internal_bin_attrs();
    attr->set_id(0x57);
    attr->set_data("new");
    // Bob isn't the owner, and his change still goes through. Three members less the sender makes
    // two notifications.
    const MatchingAnswer changed = Send(108, Body(data), RoomBob);
    ASSERT_EQ(changed.notifications.size(), 2u);
    for (const auto& notification : changed.notifications) {
        EXPECT_NE(notification.connection, &BobKey);
        const auto event = EventOf(notification);
        EXPECT_EQ(event.event(), 0x1106u);
        EXPECT_EQ(event.flags(), 0x05u);
        ASSERT_EQ(event.internal_bin_attrs_size(), 1);
        EXPECT_EQ(event.internal_bin_attrs(0).data(), "new");
        // Names the member who wrote the attribute last, Bob, and not Alice, who first set it when
        // creating the room.
        EXPECT_EQ(event.internal_bin_attrs(0).update_member_id(), 2u);
    }

    vosnet::SetRoomMemberDataInternalRequest member;
    // No target member is named: the data belongs to the sender, so the event shows member 3,
    // Carol.
    member.set_room_id(room);
    auto* mine = member.add_member_internal_bin_attrs();
    mine->set_id(0x5A);
    mine->set_data("carol");
    const MatchingAnswer member_changed = Send(116, Body(member), RoomCarol);
    ASSERT_EQ(member_changed.notifications.size(), 2u);
    EXPECT_EQ(EventOf(member_changed.notifications[0]).event(), 0x1107u);
    EXPECT_EQ(EventOf(member_changed.notifications[0]).member().member_id(), 3u);

    // Only the owner kicks; the kicked member hears 0x1103, the rest 0x1102.
    vosnet::KickoutRoomMemberRequest kick;
    kick.set_room_id(room);
    kick.set_target_member_id(3);
    vosnet::KickoutRoomMemberReply kicked_reply;
    // Bob's refused kick must leave Carol in the room, or Alice's kick of the same member right
    // after it could not succeed.
    EXPECT_EQ(ReplyOf(Send(110, Body(kick), RoomBob), kicked_reply), 5);
    const MatchingAnswer kicked = Send(110, Body(kick), RoomAlice);
    EXPECT_EQ(ReplyOf(kicked, kicked_reply), 0);
    ASSERT_EQ(kicked.notifications.size(), 2u);
    // The order is checked too: the kicked member's notice comes first, then those of the members
    // who stay. Alice, who asked, gets just the reply.
    EXPECT_EQ(kicked.notifications[0].connection, &CarolKey);
    EXPECT_EQ(EventOf(kicked.notifications[0]).event(), 0x1103u);
    EXPECT_EQ(kicked.notifications[1].connection, &BobKey);
    EXPECT_EQ(EventOf(kicked.notifications[1]).event(), 0x1102u);
    EXPECT_EQ(service.Room(room)->members.size(), 2u);
}

TEST_F(MatchingServiceTest, RoomMessagesGoToTheMembersTheCastTypeNames) {
    StartContext(RoomAlice, 1);
    StartContext(RoomBob, 2);
    StartContext(RoomCarol, 3);
    const std::uint64_t room = CreateRoom(RoomAlice);
    vosnet::JoinRoomRequest join;
    join.set_room_id(room);
    Send(102, Body(join), RoomBob);
    join.set_team_id(0);
    Send(102, Body(join), RoomCarol);

    // One message and whom it should reach. The receivers are compared as a whole vector, so their
    // order counts as well as their number.
    struct Case {
        std::uint32_t cast;
        std::vector<std::uint32_t> dst;
        std::vector<const void*> receivers;
    };
    // Alice, member 1, sends each message. Cast 1 needs no list and reaches everyone else, 2
    // reaches the one member named, and 3 each member listed: {1, 2} drops Alice's own number and
    // leaves Bob. The unknown cast 9 reaches nobody, though a member is named.
    const Case cases[] = {
        {1, {}, {&BobKey, &CarolKey}},
        {2, {3}, {&CarolKey}},
        {3, {2, 3}, {&BobKey, &CarolKey}},
        {3, {1, 2}, {&BobKey}}, // never back to the sender
        {9, {2}, {}},
    };
    for (const Case& c : cases) {
        vosnet::SendRoomMessageRequest message;
        message.set_room_id(room);
        message.set_cast_type(c.cast);
        for (const auto d : c.dst) {
            message.add_dst_member_ids(d);
        }
        message.set_message("hi");
        const MatchingAnswer sent = Send(115, Body(message), RoomAlice);
        std::vector<const void*> receivers;
        for (const auto& notification : sent.notifications) {
            EXPECT_EQ(notification.type, 11);
            vosnet::NotifyRoomMessage got;
            const auto body = VosNet::FormMMessage(notification.body, 0);
            // The body is parsed anew for each receiver, so every copy is checked for the sender's
            // number and id and for the unchanged text.
            ASSERT_TRUE(got.ParseFromArray(body.data(), static_cast<int>(body.size())));
            EXPECT_EQ(got.src_member_id(), 1u);
            EXPECT_EQ(got.src_npid(), "alice");
            EXPECT_EQ(got.cast_type(), c.cast);
            EXPECT_EQ(got.message(), "hi");
            receivers.push_back(notification.connection);
        }
        // An empty receiver list passes the loop above without a check, so this comparison is what
        // proves that cast 9 sent nothing.
        EXPECT_EQ(receivers, c.receivers) << "cast " << c.cast;
    }
}

TEST_F(MatchingServiceTest, SearchFiltersByWorldAndIntegerAttributes) {
    // Both rooms start in world 1 with attribute 0x4C at 7. The external data change below moves
    // the second one to 9, so that the integer filters have something to tell apart.
    const std::uint64_t first = CreateRoom(RoomAlice);
    const std::uint64_t second = CreateRoom(RoomBob);
    vosnet::SetRoomDataExternalRequest external;
    external.set_room_id(second);
    auto* attr = external.add_searchable_int_attrs();
    attr->set_id(0x4C);
    attr->set_value(9);
    Send(109, Body(external), RoomBob);

    struct Case {
        std::uint32_t world;
        std::uint32_t op;
        std::uint32_t value;
        std::vector<std::uint64_t> rooms;
    };
    // The first room holds 7 and the second 9. Operator 1 with 7 finds the first, 2 with 7 and 5
    // with 7 find the second, 4 with 9 finds both, and 3 with 7 finds neither. World 2 is empty
    // because CreateRoom puts its rooms in world 1.
    const Case cases[] = {
        {1, 0, 0, {first, second}}, {1, 1, 7, {first}},  {1, 2, 7, {second}},
        {1, 5, 7, {second}},        {1, 4, 9, {first, second}}, {2, 0, 0, {}},
        {0, 3, 7, {}},
    };
    for (const Case& c : cases) {
        vosnet::SearchRoomRequest search;
        search.set_world_id(c.world);
        // An op of 0 is this table's own mark for a search without a filter; it isn't sent.
        if (c.op != 0) {
            auto* filter = search.add_int_filters();
            filter->set_search_operator(c.op);
            filter->set_attr_id(0x4C);
            filter->set_attr_value(c.value);
        }
        vosnet::SearchRoomReply reply;
        // Carol has joined no room, so the search is shown to work for someone who isn't a member.
        ASSERT_EQ(ReplyOf(Send(104, Body(search), RoomCarol), reply), 0);
        std::vector<std::uint64_t> rooms;
        for (const auto& room : reply.rooms()) {
            rooms.push_back(room.room_id());
        }
        // Rooms are expected in the order they were created, which the rooms(1) checks after the
        // loop rely on too.
        EXPECT_EQ(rooms, c.rooms) << "world " << c.world << " op " << c.op;
        EXPECT_EQ(reply.total_count(), c.rooms.size());
    }
    vosnet::SearchRoomRequest search;
    search.set_world_id(1);
    vosnet::SearchRoomReply reply;
    ReplyOf(Send(104, Body(search), RoomCarol), reply);
    ASSERT_EQ(reply.rooms_size(), 2);
    // The owner's id and account number come from the sender that created the room; the create
    // request itself holds neither.
    EXPECT_EQ(reply.rooms(1).owner_npid(), "bob");
    EXPECT_EQ(reply.rooms(1).owner_account_id(), 1002u);
}

TEST_F(MatchingServiceTest, UserInfoWorldsAndSignalingEndpoints) {
    vosnet::SetUserInfoRequest info;
    auto* attr = info.add_user_bin_attrs();
    attr->set_id(0x5F);
    attr->set_data("level 3");
    Send(107, Body(info), RoomAlice);
    vosnet::GetUserInfoListRequest list;
    list.add_npids("alice");
    list.add_npids("nobody");
    vosnet::GetUserInfoListReply users;
    ASSERT_EQ(ReplyOf(Send(113, Body(list), RoomBob), users), 0);
    // An id without stored data still takes its place in the reply, with no attributes, so entries
    // line up with the ids asked for.
    ASSERT_EQ(users.users_size(), 2);
    ASSERT_EQ(users.users(0).user_bin_attrs_size(), 1);
    EXPECT_EQ(users.users(0).user_bin_attrs(0).data(), "level 3");
    EXPECT_EQ(users.users(1).user_bin_attrs_size(), 0);

    vosnet::GetWorldInfoListReply worlds;
    // World 1 is listed although no room has been created in this test.
    ASSERT_EQ(ReplyOf(Send(111, Body(vosnet::GetWorldInfoListRequest{}), RoomBob), worlds), 0);
    ASSERT_EQ(worlds.worlds_size(), 1);
    EXPECT_EQ(worlds.worlds(0).world_id(), 1u);

    vosnet::RequestSignalingInfosRequest ask;
    ask.set_target_npid("carol");
    vosnet::RequestSignalingInfosReply where;
    EXPECT_EQ(ReplyOf(Send(105, Body(ask), RoomAlice), where), 7);
    const std::uint16_t carol_port = AnnounceToStandIn(signaling.Port(), "carol");
    for (int i = 0; i < 100 && !signaling.Endpoint("carol"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ReplyOf(Send(105, Body(ask), RoomAlice), where), 0);
    EXPECT_EQ(where.target_ip(), "127.0.0.1");
    EXPECT_EQ(where.port(), carol_port);
}

TEST_F(MatchingServiceTest, ScriptedFailuresAndCommandsOutsideTheRange) {
    // 99 and 117 sit just outside the commands 100 to 116. They yield no answer object at all,
    // which differs from an answer without a reply, and Send would report that as a failure.
    EXPECT_FALSE(service.Handle(99, {}, RoomAlice));
    EXPECT_FALSE(service.Handle(117, {}, RoomAlice));
    struct Case {
        ScoreFault fault;
        VosNet::Bytes reply;
    };
    // ErrorByte sends just the given code. Short stops after two of the four length bytes, and
    // LengthPast announces 9 bytes but carries 2. Both of these start with error byte 0, so the
    // damage shows only when the message is read.
    const Case cases[] = {
        {ScoreFault::ErrorByte, {42}},
        {ScoreFault::Short, {0, 1, 2}},
        {ScoreFault::LengthPast, {0, 9, 0, 0, 0, 1, 2}},
    };
    for (const Case& c : cases) {
        // The code 42 is passed each time but turns up only in the ErrorByte reply.
        service.SetFault(101, c.fault, 42);
        const auto answer = service.Handle(101, {}, RoomAlice);
        ASSERT_TRUE(answer && answer->reply);
        EXPECT_EQ(*answer->reply, c.reply);
    }
    service.SetFault(101, ScoreFault::Unparsable);
    vosnet::CreateRoomReply reply;
    const auto broken = service.Handle(101, {}, RoomAlice);
    const auto message = VosNet::FormMMessage(*broken->reply, 1);
    // Empty bytes would parse as a default message, so a failed parse also shows that the reply
    // carries a body and that the body itself is malformed.
    EXPECT_FALSE(reply.ParseFromArray(message.data(), static_cast<int>(message.size())));
    // None of the four faulted create requests has opened a room.
    EXPECT_TRUE(service.RoomIds().empty());

    // Clears the fault so that the CreateRoom call below gets a real reply.
    service.SetFault(101, ScoreFault::None);
    service.SetSilent(104, true);
    // A silenced command still yields an answer, which Send checks, but one without a reply.
    EXPECT_FALSE(Send(104, {}, RoomAlice).reply);
    EXPECT_NE(CreateRoom(RoomAlice), 0u);
    // Three faults from the table, the unparsable one and the real create make five, so faulted
    // requests count as handled.
    EXPECT_EQ(service.Handled(101), 5u);
}

} // namespace

// Two signed-in clients at the whole server: the room events and messages reach the other
// member's connection, replies reach the sender's.
namespace {

// Collects what one client's callbacks report so that the test thread can wait for it. The mutex
// guards all three lists. The callbacks hold a reference to the watcher, so it has to outlive the
// client.
struct RoomWatcher {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<VosNet::RoomEventInfo> events;
    std::vector<VosNet::RoomMessageInfo> messages;
    // Command and reply body, with the error byte put back in front of the payload.
    std::vector<std::pair<std::uint16_t, VosNet::Bytes>> replies;

    template <typename Predicate>
    bool WaitUntil(Predicate predicate) {
        std::unique_lock lock{mutex};
        // The predicate runs with the mutex held, so it may read the lists directly and must not
        // lock again. The result is false if it still doesn't hold after five seconds.
        return changed.wait_for(lock, std::chrono::seconds(5), predicate);
    }
};

std::shared_ptr<VosNet::VosNetClient> RoomClient(VosNetTest::TestServer& server,
                                                 const std::string& npid, RoomWatcher& watcher) {
    auto client = std::make_shared<VosNet::VosNetClient>();
    // The callbacks are set before Start, so that nothing arriving during or after login goes
    // unrecorded.
    client->on_room_event = [&watcher](const VosNet::RoomEventInfo& info) {
        std::lock_guard lock{watcher.mutex};
        watcher.events.push_back(info);
        watcher.changed.notify_all();
    };
    client->on_room_message = [&watcher](const VosNet::RoomMessageInfo& info) {
        std::lock_guard lock{watcher.mutex};
        watcher.messages.push_back(info);
        watcher.changed.notify_all();
    };
    client->on_reply = [&watcher](std::uint16_t command, std::uint64_t, std::uint8_t error,
                                  const VosNet::Bytes& payload) {
        std::lock_guard lock{watcher.mutex};
        // The braces make a list of one byte holding the error code, not a vector of that many
        // bytes. Error 0 with payload 1, 2 becomes 0, 1, 2.
        VosNet::Bytes body{error};
        body.insert(body.end(), payload.begin(), payload.end());
        watcher.replies.emplace_back(command, std::move(body));
        watcher.changed.notify_all();
    };
    client->Start("127.0.0.1", server.Port(), npid, "pw", "");
    // Waits for the login to finish, so callers can send requests as soon as they hold the client.
    EXPECT_EQ(client->WaitForLogin(), 0);
    return client;
}

TEST(MatchingServer, RoomEventsAndMessagesReachTheOtherMembersConnection) {
    VosNetTest::TestServer server;
    // The id and password have to match those RoomClient logs in with.
    server.AddAccount({"alice", "pw", "", 1001, "", {}, {}, {}, {}});
    server.AddAccount({"bob", "pw", "", 1002, "", {}, {}, {}, {}});
    ASSERT_TRUE(server.Start());
    // Declared before the clients, so they are destroyed after them and the references in the
    // callbacks stay valid.
    RoomWatcher alice_sees;
    RoomWatcher bob_sees;
    auto alice = RoomClient(server, "alice", alice_sees);
    auto bob = RoomClient(server, "bob", bob_sees);
    // Looks for any reply to the command, whatever its error byte. That is enough here because
    // each client sends a given command once.
    const auto replied = [](RoomWatcher& w, std::uint16_t command) {
        return w.WaitUntil([&] {
            return std::any_of(w.replies.begin(), w.replies.end(),
                               [&](const auto& r) { return r.first == command; });
        });
    };

    vosnet::ContextStartRequest start;
    start.set_context_id(4);
    alice->SendRequest(100, Body(start));
    start.set_context_id(6);
    bob->SendRequest(100, Body(start));
    // Both contexts must be registered before the room is used, since Alice's join event is
    // expected to carry her context id 4.
    ASSERT_TRUE(replied(alice_sees, 100));
    ASSERT_TRUE(replied(bob_sees, 100));
    vosnet::CreateRoomRequest create;
    create.set_max_slot(2);
    alice->SendRequest(101, Body(create));
    ASSERT_TRUE(replied(alice_sees, 101));
    // Safe to read once the create has been answered; at(0) throws if there is no room, so a
    // failed create can't go unnoticed.
    const std::uint64_t room = server.Matching().RoomIds().at(0);
    vosnet::JoinRoomRequest join;
    join.set_room_id(room);
    bob->SendRequest(102, Body(join));
    ASSERT_TRUE(replied(bob_sees, 102));
    // Bob's reply and Alice's event travel over different connections, so one having arrived says
    // nothing about the other and each is waited for.
    ASSERT_TRUE(alice_sees.WaitUntil([&] { return !alice_sees.events.empty(); }));
    {
        std::lock_guard lock{alice_sees.mutex};
        EXPECT_EQ(alice_sees.events[0].event, 0x1101u);
        EXPECT_EQ(alice_sees.events[0].context_id, 4u);
        EXPECT_EQ(alice_sees.events[0].room_id, room);
        EXPECT_EQ(alice_sees.events[0].member.npid, "bob");
        EXPECT_EQ(alice_sees.events[0].member.member_id, 2u);
    }

    vosnet::SendRoomMessageRequest message;
    message.set_room_id(room);
    // Cast type 2 with member 1 addresses Alice, who created the room.
    message.set_cast_type(2);
    message.add_dst_member_ids(1);
    message.set_message("hello");
    bob->SendRequest(115, Body(message));
    ASSERT_TRUE(alice_sees.WaitUntil([&] { return !alice_sees.messages.empty(); }));
    {
        std::lock_guard lock{alice_sees.mutex};
        EXPECT_EQ(alice_sees.messages[0].context_id, 4u);
        EXPECT_EQ(alice_sees.messages[0].src_member_id, 2u);
        EXPECT_EQ(alice_sees.messages[0].src_npid, "bob");
        EXPECT_EQ(std::string(alice_sees.messages[0].message.begin(),
                              alice_sees.messages[0].message.end()),
                  "hello");
    }
    // Bob's lists are checked after the reply to his last request, so that they cover the join and
    // the message he caused himself.
    ASSERT_TRUE(replied(bob_sees, 115));
    {
        std::lock_guard lock{bob_sees.mutex};
        EXPECT_TRUE(bob_sees.events.empty());
        EXPECT_TRUE(bob_sees.messages.empty());
    }
    // The clients stop before the server and before the watchers go out of scope.
    alice->Stop();
    bob->Stop();
    server.Stop();
}

} // namespace
