// Matchmaking over a signed-in client against the test server: requests sent as pending entries
// and completed by their own replies, error bytes and broken payloads, matchmaking switched off,
// the binding moving to another client, refusals that still answer, and the signaling endpoint
// question with its waits. The dispatcher is not running: events are read from its queue.
#include <future>
#include <optional>
#include <tuple>

#include "core/libraries/np/np_matching2/matching_session.h"

namespace NpMatching2MmFile {

namespace {

using namespace MatchingTest;

// Drives the matchmaking request functions end to end and checks which events the game would be
// handed. A typical test signs a client in, creates a context, issues a request under an id of its
// choosing, then collects events and compares id, kind, error code and payload. The fake server
// can inject faults or be told not to answer, in which case the test sends replies by hand under
// the packet ids it recorded. Events that need a server round trip are awaited with WaitEvents,
// while outcomes decided inside the call are read at once with TakeEvents. The last tests check
// payload framing and the signaling settings without a server.
class MatchingBindingTest : public MatchingSessionTest {};

// A non-zero error byte still completes the request: the call itself returns 0, and the failure
// arrives later in the event, carrying the byte as it came (0x2A) and no response structure.
TEST_F(MatchingBindingTest, ErrorBytesReachTheCallbackUnchangedWithNullData) {
    SignIn("alice");
    const std::uint16_t ctx = NewContext();
    // The fault has to be set before the request goes out, because the server answers as soon as
    // it sees the command.
    server.Matching().SetFault(MmCommand::CreateRoom, VosNetTest::ScoreFault::ErrorByte, 0x2A);
    OrbisNpMatching2CreateJoinRoomRequest create{};
    create.maxSlot = 4;
    ASSERT_EQ(MmCreateJoinRoom(ctx, 7, &create), 0u);
    const auto events = WaitEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, Matching2EventType::REQUEST);
    EXPECT_EQ(events[0].reqId, 7u);
    EXPECT_EQ(events[0].requestEvent, MmEvent::CreateJoinRoom);
    EXPECT_EQ(events[0].errorCode, 0x2A);
    EXPECT_EQ(events[0].requestData, nullptr);
    EXPECT_EQ(events[0].requestCallback, OnRequest);
    // No room was learnt, so no peers to refresh.
    EXPECT_EQ(Table().Find(ctx)->roomId, 0u);
    EXPECT_EQ(PendingMatchingRequestCount(), 0u);
}

// A reply whose error byte is 0 but whose body cannot be read counts as a success with an empty
// message. The game therefore gets a non-null response with zero results, which differs from the
// null data of a reported error.
TEST_F(MatchingBindingTest, ShortOrOverlongPayloadsReadAsEmptyMessages) {
    SignIn("alice");
    const std::uint16_t ctx = NewContext();
    OrbisNpMatching2CreateJoinRoomRequest create{};
    create.maxSlot = 4;
    create.worldId = 1;
    ASSERT_EQ(MmCreateJoinRoom(ctx, 1, &create), 0u);
    ASSERT_EQ(WaitEvents(1).size(), 1u);
    // One room now exists on the server, so the zero results below come from the damaged payloads
    // and not from an empty server.
    ASSERT_EQ(server.Matching().RoomIds().size(), 1u);
    for (const auto fault : {VosNetTest::ScoreFault::Short, VosNetTest::ScoreFault::LengthPast}) {
        server.Matching().SetFault(MmCommand::SearchRoom, fault);
        ASSERT_EQ(Search(ctx, 3), 0u);
        const auto events = WaitEvents(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].errorCode, 0);
        ASSERT_NE(events[0].requestData, nullptr);
        // The cast must match the context's kind: a plain context yields this structure, while the
        // A context further down yields the A variant under a different event code.
        const auto* found = static_cast<const OrbisNpMatching2SearchRoomResponse*>(events[0].requestData);
        EXPECT_EQ(found->results, 0u);
        EXPECT_EQ(found->rooms, nullptr);
    }
    // The real answer, on an A context: its event and the A structures, with the room.
    server.Matching().SetFault(MmCommand::SearchRoom, VosNetTest::ScoreFault::None);
    const std::uint16_t a_ctx = NewContext(true);
    ASSERT_EQ(Search(a_ctx, 4, true), 0u);
    const auto events = WaitEvents(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].requestEvent, MmEvent::SearchRoomA);
    ASSERT_NE(events[0].requestData, nullptr);
    const auto* found = static_cast<const OrbisNpMatching2SearchRoomResponseA*>(events[0].requestData);
    EXPECT_EQ(found->results, 1u);
    ASSERT_NE(found->rooms, nullptr);
    EXPECT_EQ(found->rooms->head.roomId, server.Matching().RoomIds()[0]);
    EXPECT_EQ(found->rooms->ownerAccountId, 1001u);
}

// Requests are matched to replies by packet id, not by the order of sending. The search goes out
// first and the leave second, the replies come back the other way round, and each event must still
// carry its own request id and type.
TEST_F(MatchingBindingTest, RepliesInReverseOrderCompleteTheirOwnRequests) {
    SignIn("alice");
    const std::uint16_t ctx = NewContext();
    // With automatic answers off, both requests stay pending until the test replies, which is what
    // lets it choose the order.
    server.SetAnswering(false);
    ASSERT_EQ(Search(ctx, 11), 0u);
    OrbisNpMatching2LeaveRoomRequest leave{0x1234};
    ASSERT_EQ(MmLeaveRoom(ctx, 12, &leave), 0u);
    // The leave was sent last, so once the server has it the search has arrived too and both
    // packet ids can be looked up.
    ASSERT_TRUE(server.WaitForCommand(MmCommand::LeaveRoom, 5s));
    EXPECT_EQ(PendingMatchingRequestCount(), 2u);
    std::uint64_t search_packet = 0;
    std::uint64_t leave_packet = 0;
    for (const auto& packet : server.Packets()) {
        if (packet.command == MmCommand::SearchRoom) {
            search_packet = packet.packet_id;
        } else if (packet.command == MmCommand::LeaveRoom) {
            leave_packet = packet.packet_id;
        }
    }
    vosnet::LeaveRoomReply left;
    left.set_room_id(0x1234);
    ASSERT_TRUE(server.SendReply(MmCommand::LeaveRoom, leave_packet, ReplyBody(0, left)));
    ASSERT_TRUE(server.SendReply(MmCommand::SearchRoom, search_packet,
                                 ReplyBody(0, vosnet::SearchRoomReply{})));
    // Events follow the order of the replies, so request 12 comes before request 11.
    const auto events = WaitEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].reqId, 12u);
    EXPECT_EQ(events[0].requestEvent, MmEvent::LeaveRoom);
    ASSERT_NE(events[0].requestData, nullptr);
    EXPECT_EQ(static_cast<const OrbisNpMatching2LeaveRoomResponse*>(events[0].requestData)->roomId,
              0x1234u);
    EXPECT_EQ(events[1].reqId, 11u);
    EXPECT_EQ(events[1].requestEvent, MmEvent::SearchRoom);

    // A second answer to the same packet finds nothing and says how many still wait.
    ASSERT_EQ(Search(ctx, 13), 0u);
    // This packet's entry was used up by the first reply. Search 13 is the one request still
    // waiting, hence the "have 1" expected in the log; it must not be completed by mistake.
    ASSERT_TRUE(server.SendReply(MmCommand::LeaveRoom, leave_packet, ReplyBody(0, left)));
    // The reply is handled on another thread and produces no event to wait for, so the log is
    // polled, for about 2 seconds at most (200 times 10 ms).
    for (int i = 0; i < 200 && !LoggedContains("has no pending entry"); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(LoggedContains("reply pkt_id=" + std::to_string(leave_packet) +
                               " cmd=103 has no pending entry (have 1)"));
}

// A packet id alone does not identify a request, since each client numbers its own packets. The
// pending entry is tied to the client that sent it, and it ends when that client is no longer the
// bound one.
TEST_F(MatchingBindingTest, ARequestIsCompletedOnlyByItsOwnClientsReply) {
    auto alice = SignIn("alice");
    auto bob = SignIn("bob", false);
    // Alice is bound explicitly after both sign-ins, so the search below is certain to go out over
    // her client.
    SetMmVosNetClient(alice, "127.0.0.1", server.Port());
    const std::uint16_t ctx = NewContext();
    server.SetAnswering(false);
    ASSERT_EQ(Search(ctx, 21), 0u);
    const auto sent = server.WaitForCommand(MmCommand::SearchRoom, 5s);
    ASSERT_TRUE(sent);
    // Another client counts its packets from 1 too: its reply under the same id is not ours.
    OnMatchingReply(bob.get(), MmCommand::SearchRoom, sent->packet_id, 0, {});
    EXPECT_TRUE(TakeEvents().empty());
    EXPECT_EQ(PendingMatchingRequestCount(), 1u);

    // The binding moves to Bob: Alice's request ends now, with its event and 0x80550C0B.
    SetMmVosNetClient(bob, "127.0.0.1", server.Port());
    const auto events = TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].reqId, 21u);
    EXPECT_EQ(events[0].requestEvent, MmEvent::SearchRoom);
    EXPECT_EQ(events[0].errorCode, ErrContextNotFound);
    EXPECT_EQ(PendingMatchingRequestCount(), 0u);
    // The entry went away with the change of binding. Alice's own late reply must not give the
    // game a second event for request 21.
    OnMatchingReply(alice.get(), MmCommand::SearchRoom, sent->packet_id, 0, {});
    EXPECT_TRUE(TakeEvents().empty());
}

// Once a call has returned 0 the game waits for an event, so a request that cannot be sent must
// still queue one. Only failures found before that point, such as an unknown context id, come back
// as the return value with no event.
TEST_F(MatchingBindingTest, RefusedRequestsStillAnswerTheGame) {
    const std::uint16_t ctx = NewContext();
    // Nothing bound: the request id is the game's already, so it gets its event.
    ASSERT_EQ(Search(ctx, 31), 0u);
    MmContextStart(ctx);
    // Nothing was sent, so both events are queued by the calls themselves and appear in call
    // order: the search, then the context start.
    auto events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, Matching2EventType::REQUEST);
    EXPECT_EQ(events[0].reqId, 31u);
    EXPECT_EQ(events[0].errorCode, ErrContextNotFound);
    EXPECT_EQ(events[1].type, Matching2EventType::CONTEXT);
    EXPECT_EQ(events[1].contextEvent, EventContextStarted);
    EXPECT_EQ(events[1].errorCode, ErrContextNotFound);
    EXPECT_TRUE(LoggedContains("cmd=104 not connected"));
    // The stop is answered by its caller on this code; an unknown context cannot be answered.
    EXPECT_EQ(MmContextStop(ctx), ErrContextNotFound);
    EXPECT_EQ(Search(9, 32), static_cast<std::uint32_t>(ErrContextNotFound));
    EXPECT_TRUE(LoggedContains("cmd=104 invalid ctx=9"));
    EXPECT_TRUE(TakeEvents().empty());
}

// With the feature off, the world list gets a made-up answer and the search gets an error event,
// both without a round trip. Starting and stopping a context still go to the server.
TEST_F(MatchingBindingTest, MatchmakingOffAnswersLocallyButStartAndStopReachTheServer) {
    // This must come before the sign-in, because the client learns the feature flags while logging
    // in.
    server.SetFeaturesReply(VosNetTest::ReplyMode::FromAccounts, 0, false);
    SignIn("alice");
    EXPECT_TRUE(LoggedContains("VosNet features: matching2_enabled=false"));
    const std::uint16_t ctx = NewContext();
    OrbisNpMatching2GetWorldInfoListRequest worlds{1};
    ASSERT_EQ(MmGetWorldInfoList(ctx, 41, &worlds), 0u);
    ASSERT_EQ(Search(ctx, 42), 0u);
    auto events = TakeEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].errorCode, 0);
    ASSERT_NE(events[0].requestData, nullptr);
    const auto* list =
        static_cast<const OrbisNpMatching2GetWorldInfoListResponse*>(events[0].requestData);
    // The local list holds exactly one world, the one asked for, with its figures all 0, so a game
    // that insists on finding a world can carry on.
    ASSERT_EQ(list->num, 1u);
    EXPECT_EQ(list->first->worldId, 1u);
    for (const std::uint32_t value : list->first->values) {
        EXPECT_EQ(value, 0u);
    }
    EXPECT_EQ(events[1].errorCode, ErrMatchingDisabled);
    EXPECT_EQ(events[1].requestData, nullptr);

    MmContextStart(ctx);
    EXPECT_EQ(MmContextStop(ctx), 0);
    // Unlike the two local answers above, these events depend on the server's replies and have to
    // be awaited.
    events = WaitEvents(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].contextEvent, EventContextStarted);
    EXPECT_EQ(events[0].contextEventCause, 11);
    EXPECT_EQ(events[0].errorCode, 0);
    EXPECT_EQ(events[1].contextEvent, EventContextStopped);
    EXPECT_EQ(server.Matching().Handled(MmCommand::ContextStart), 1u);
    // The server's own count proves that the search never left the process, which the error event
    // alone would not show.
    EXPECT_EQ(server.Matching().Handled(MmCommand::SearchRoom), 0u);
}

// This question blocks its caller until an answer or a timeout, and gives true only for error 0, a
// valid dotted address and a port from 1 to 65535. An answer is held just long enough for its
// waiter to take it.
TEST_F(MatchingBindingTest, SignalingEndpointAnswersAreCheckedAndKeptOnlyForTheirWaiter) {
    SignIn("alice");
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    // Both output pointers are required. A null one is refused, and the packet counting below
    // relies on these two calls sending no question.
    EXPECT_FALSE(RequestSignalingInfos("bob", nullptr, &port));
    EXPECT_FALSE(RequestSignalingInfos("bob", &address, nullptr));

    struct Case {
        std::string ip;
        std::uint32_t port;
        std::uint8_t error;
        bool ok;
    };
    // Apart from the good first case, each entry breaks one thing: an octet above 255, port 0, a
    // port one past 16 bits (0x10000 would shrink to 0 if cut), an empty address, and an error
    // byte beside valid data.
    const Case cases[] = {
        {"127.0.0.5", 4567, 0, true},  {"0.0.0.300", 4567, 0, false},
        {"127.0.0.5", 0, 0, false},    {"127.0.0.5", 0x10000, 0, false},
        {"", 4567, 0, false},          {"127.0.0.5", 4567, 3, false},
    };
    // The newest question for the signaling endpoint, once there are more than `seen`.
    const auto next_question = [this](std::size_t seen) -> std::optional<VosNetTest::Received> {
        // Waits up to 5 seconds (500 times 10 ms) for a question to arrive and rebuilds the list
        // on each pass, since the server's packet record keeps growing.
        for (int i = 0; i < 500; ++i) {
            std::vector<VosNetTest::Received> asked;
            for (const auto& packet : server.Packets()) {
                if (packet.command == MmCommand::RequestSignalingInfos) {
                    asked.push_back(packet);
                }
            }
            if (asked.size() > seen) {
                return asked.back();
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    };
    server.SetAnswering(false);
    std::size_t seen = 0;
    for (const Case& c : cases) {
        // The call blocks until its reply arrives, so it runs on a second thread while this one
        // plays the server. Its results are returned by value and read only after the future
        // completes.
        auto asked = std::async(std::launch::async, [&] {
            std::uint32_t a = 0;
            std::uint16_t p = 0;
            const bool ok = RequestSignalingInfos("bob", &a, &p);
            return std::make_tuple(ok, a, p);
        });
        // `seen` is passed before it is incremented: the first case waits for more than 0
        // questions, the second for more than 1. After six cases it stands at 6, which makes the
        // unanswered question below the seventh.
        const auto packet = next_question(seen++);
        ASSERT_TRUE(packet);
        vosnet::RequestSignalingInfosReply reply;
        reply.set_target_ip(c.ip);
        reply.set_port(c.port);
        ASSERT_TRUE(server.SendReply(MmCommand::RequestSignalingInfos, packet->packet_id,
                                     ReplyBody(c.error, reply)));
        const auto [ok, a, p] = asked.get();
        EXPECT_EQ(ok, c.ok) << c.ip << ":" << c.port;
        if (c.ok) {
            EXPECT_EQ(a, 0x0500007fu);
            EXPECT_EQ(p, 0xD711); // 4567 in network order
        }
    }
    EXPECT_EQ(KeptSignalingReplyCount(), 0u);

    // Unanswered: false once 5 seconds have passed; a late answer is not kept.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RequestSignalingInfos("bob", &address, &port));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(LoggedContains("timed out for 'bob'"));
    // The timed-out question is still in the server's record, so its real packet id can be
    // answered late.
    const auto late = next_question(seen);
    ASSERT_TRUE(late);
    vosnet::RequestSignalingInfosReply reply;
    reply.set_target_ip("127.0.0.5");
    reply.set_port(4567);
    ASSERT_TRUE(server.SendReply(MmCommand::RequestSignalingInfos, late->packet_id,
                                 ReplyBody(0, reply)));
    // Id 999 stands for a question that was never asked. It must be dropped just like the late
    // answer, which gives the two log lines counted below.
    ASSERT_TRUE(server.SendReply(MmCommand::RequestSignalingInfos, 999, ReplyBody(0, reply)));
    for (int i = 0; i < 200 && LoggedCount("dropped: nobody waits for it") < 2; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(LoggedCount("dropped: nobody waits for it"), 2u);
    EXPECT_EQ(KeptSignalingReplyCount(), 0u);
}

// The reader thread is the one that takes replies off the connection, so waiting there for a reply
// would stall until the timeout. The call has to notice the thread it runs on and return false
// straight away.
TEST_F(MatchingBindingTest, SignalingEndpointIsRefusedOnTheReaderThreadAtOnce) {
    auto client = std::make_shared<VosNet::VosNetClient>();
    std::promise<std::pair<bool, std::chrono::steady_clock::duration>> on_reader;
    // The callback is installed before the client starts, so it is in place when the reader thread
    // begins to run.
    client->on_room_event = [&on_reader](const VosNet::RoomEventInfo&) {
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = RequestSignalingInfos("bob", &address, &port);
        // A promise accepts one value, so this test depends on the server sending a single room
        // event.
        on_reader.set_value({ok, std::chrono::steady_clock::now() - start});
    };
    client->Start("127.0.0.1", server.Port(), "alice", "pw-alice", "");
    ASSERT_EQ(client->WaitForLogin(), 0);
    clients.push_back(client);
    SetMmVosNetClient(client, "127.0.0.1", server.Port());
    vosnet::NotifyRoomEvent event;
    event.set_room_id(1);
    ASSERT_TRUE(server.SendNotification(10, VosNet::SerializeWithLength(event)));
    // The future may be taken after the notification is sent, because the promise keeps a value
    // that was set earlier.
    auto result = on_reader.get_future();
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    const auto [ok, took] = result.get();
    EXPECT_FALSE(ok);
    // A limit of 1 second tells an immediate refusal from the 5-second timeout of an unanswered
    // question.
    EXPECT_LT(took, 1s);
    EXPECT_TRUE(LoggedContains("'bob': deferred to the handshake thread"));
}

// A payload is a 4-byte little-endian length followed by that many bytes. A length larger than
// what is present gives an empty body, not a shortened one, while bytes beyond the length are
// ignored.
TEST(MatchingPayloadBody, LengthPrefixIsBoundedByTheBytesPresent) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string body;
    };
    // Three announced bytes with two present read as empty, but one announced with two present
    // reads as "a". The length of 0xFFFFFFFF checks that the bounds test does not wrap around.
    const Case cases[] = {
        {{}, ""},
        {{2, 0, 0}, ""},
        {{0, 0, 0, 0, 'x'}, ""},
        {{3, 0, 0, 0, 'a', 'b'}, ""},
        {{2, 0, 0, 0, 'a', 'b'}, "ab"},
        {{1, 0, 0, 0, 'a', 'b'}, "a"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 'a'}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadMmPayloadBody(c.bytes.data(), c.bytes.data() + c.bytes.size()), c.body);
    }
    EXPECT_EQ(ReadMmPayloadBody(nullptr, nullptr), "");
}

} // namespace

namespace {

// A client that never connected reports no server address: the host text is used when it is
// dotted IPv4, else the address is 0; without matchmaking the signaling port is 0.
TEST(MatchingBindingAddress, ComesFromTheHostTextWhenTheClientHasNone) {
    // The client is never started, so it has no connection from which a server address could be
    // taken.
    auto client = std::make_shared<VosNet::VosNetClient>();
    struct Case {
        const char* host;
        std::uint32_t address;
    };
    // Neither a host name nor an address of three octets counts as dotted IPv4, so both give 0;
    // the name is not resolved here.
    const Case cases[] = {{"127.0.0.9", 0x0900007f}, {"example.org", 0}, {"10.0.0", 0}};
    for (const Case& c : cases) {
        SetMmVosNetClient(client, c.host, 31313);
        const auto settings = NpSignaling::CurrentSignalingSettings();
        EXPECT_EQ(settings->serverAddr, c.address) << c.host;
        EXPECT_EQ(settings->serverPort, 0) << c.host;
        EXPECT_FALSE(settings->matching2Enabled);
        EXPECT_FALSE(settings->requester);
    }
    // Without a client the address is 0 even though this host text would parse, so unbinding
    // leaves no stale server address behind.
    SetMmVosNetClient(nullptr, "127.0.0.9", 31313);
    EXPECT_EQ(NpSignaling::CurrentSignalingSettings()->serverAddr, 0u);
    // Leaves no transport hooks set for tests that run after this one.
    NpSignaling::SetTransportHooks(nullptr);
}

} // namespace

} // namespace NpMatching2MmFile
