// A signed-in client of the test server bound to matchmaking, with contexts to send on; the
// dispatcher is not running, so the queued events are read from its queue.
#pragma once

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_mm.h"
#include "core/libraries/np/np_matching2/np_matching2_requests.h"
#include "core/libraries/np/np_signaling/np_signaling_state.h"
#include "core/libraries/np/online_settings.h"
#include "support/logged_test.h"
#include "vosnet/client.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace MatchingTest {

using namespace Libraries::Np;
using namespace Libraries::Np::NpMatching2;
using namespace std::chrono_literals;

// The table belongs to the NpHandler singleton, so contexts would carry over from one test to the
// next; the fixture below clears it both before and after a test.
inline ContextTable& Table() {
    return NpHandler::Instance().GetMatching2ContextTable();
}

// Swaps the queue for an empty one under the queue's own mutex, so an event is handed out once. A
// call that ignores the result works as a flush, which is how the fixture uses it.
inline std::vector<Matching2Event> TakeEvents() {
    auto& d = NpHandler::Instance().GetMatching2Dispatcher();
    std::lock_guard lock{d.queueMutex};
    return std::exchange(d.queue, {});
}

// Waits until `count` events are queued and takes them.
inline std::vector<Matching2Event> WaitEvents(std::size_t count) {
    std::vector<Matching2Event> events;
    // At most 500 rounds with 10 ms naps, so about five seconds. On a timeout the shorter list is
    // returned without a failure, and since a take empties the whole queue the list can also be
    // longer than `count`: callers check the size.
    for (int i = 0; i < 500 && events.size() < count; ++i) {
        auto more = TakeEvents();
        for (auto& e : more) {
            events.push_back(std::move(e));
        }
        if (events.size() < count) {
            std::this_thread::sleep_for(10ms);
        }
    }
    return events;
}

inline void OnRequest(std::uint16_t, std::uint32_t, std::uint16_t, std::int32_t, const void*, void*) {}

// Lays out a reply as one error byte followed by the length-prefixed message.
inline VosNet::Bytes ReplyBody(std::uint8_t error, const google::protobuf::MessageLite& message) {
    VosNet::Bytes body{error};
    const auto framed = VosNet::SerializeWithLength(message);
    body.insert(body.end(), framed.begin(), framed.end());
    return body;
}

class MatchingSessionTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("*:Debug");
        Table().Clear();
        TakeEvents();
        // The server has to be up before a test signs in, because SignIn reads its port. A failure
        // here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_TRUE(server.Start());
        server.AddAccount(NpTest::MakeAccount("alice", 1001));
        server.AddAccount(NpTest::MakeAccount("bob", 1002));
    }
    void TearDown() override {
        // Unbinds matchmaking first, so the library is no longer bound to a client that is about
        // to stop.
        SetMmVosNetClient(nullptr, "", 0);
        for (auto& client : clients) {
            client->Stop();
        }
        clients.clear();
        server.Stop();
        Table().Clear();
        TakeEvents();
        NpSignaling::SetTransportHooks(nullptr);
        LoggedTest::TearDown();
    }

    // A logged-in client whose matching replies go to the library, bound unless told otherwise.
    std::shared_ptr<VosNet::VosNetClient> SignIn(const std::string& npid, bool bind = true) {
        auto client = std::make_shared<VosNet::VosNetClient>();
        // Captures a raw pointer because a shared_ptr stored in the client's own callback would be
        // a cycle that keeps the client alive for good.
        client->on_reply = [raw = client.get()](std::uint16_t command, std::uint64_t packet_id,
                                                std::uint8_t error, const VosNet::Bytes& body) {
            if (command >= 100 && command <= 200) {
                OnMatchingReply(raw, command, packet_id, error, body);
            }
        };
        // The password follows from the name, "alice" giving "pw-alice", and the name should be
        // one of the accounts added in SetUp.
        client->Start("127.0.0.1", server.Port(), npid, "pw-" + npid, "");
        EXPECT_EQ(client->WaitForLogin(), 0);
        // Recorded even when the login check failed, so that TearDown stops this client too.
        clients.push_back(client);
        if (bind) {
            SetMmVosNetClient(client, "127.0.0.1", server.Port());
        }
        return client;
    }

    std::uint16_t NewContext(bool a_variant = false) {
        OrbisNpId id{};
        // Five bytes without a terminator are enough, as the rest of the id is already zero.
        std::memcpy(id.handle.data, "alice", 5);
        std::uint16_t ctx = 0;
        EXPECT_EQ(CreateContext(Table(), &id, 0, &ctx, a_variant), 0);
        Table().Find(ctx)->defaultRequestCallback = OnRequest;
        return ctx;
    }

    static std::uint32_t Search(std::uint16_t ctx, std::uint32_t req, bool a_variant = false) {
        OrbisNpMatching2SearchRoomRequest search{};
        search.worldId = 1;
        return MmSearchRoom(ctx, req, &search, a_variant);
    }

    VosNetTest::TestServer server;
    std::vector<std::shared_ptr<VosNet::VosNetClient>> clients;
};


} // namespace MatchingTest
