// Matchmaking requests over a signed-in client at the loopback vosNet test server, in the same
// run and with the same 10,000 user-info bodies (command 107, one 32-byte attribute):
// - bare client round trips: the framed body sent with SendRequest, each reply awaited before the
//   next request;
// - the library's side of the same requests: MmSetUserInfo builds and submits each one as a
//   pending request, the reply completes it and its request event is awaited on the
//   dispatcher's queue before the next request.
// Every side reports the process's CPU time per iteration (cpu_us) beside the wall time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/logging/log_setup.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_mm.h"
#include "core/libraries/np/np_matching2/np_matching2_requests.h"
#include "process_cost.h"
#include "vosnet/client.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace {

using namespace Libraries::Np;
using namespace Libraries::Np::NpMatching2;

constexpr int Requests = 10'000;
const std::uint8_t AttrBytes[32] = {1, 2, 3, 4, 5, 6, 7, 8};

OrbisNpMatching2BinAttr UserAttr() {
    OrbisNpMatching2BinAttr attr{};
    attr.id = 0x5F;
    attr.ptr = AttrBytes;
    attr.size = sizeof(AttrBytes);
    return attr;
}

void NoCallback(std::uint16_t, std::uint32_t, std::uint16_t, std::int32_t, const void*, void*) {}

// One signed-in client at a test server, kept for the whole run.
class Session {
public:
    static Session& Get() {
        static Session session;
        return session;
    }

    // Sends the body and waits for its reply.
    void RoundTrip(const VosNet::Bytes& body) {
        std::unique_lock lock{mutex};
        const std::uint64_t before = replies;
        client->SendRequest(MmCommand::SetUserInfo, body);
        answered.wait(lock, [&] { return replies != before; });
    }

    std::uint16_t Context() const {
        return ctx;
    }

    std::atomic<bool> bare{true};

private:
    Session() {
        Common::Log::UpdateLogLevels("*:Error");
        server.AddAccount({"alice", "pw-alice", "", 1001, "", {}, {}, {}, {}});
        server.Start();
        client = std::make_shared<VosNet::VosNetClient>();
        client->on_reply = [this, raw = client.get()](std::uint16_t command,
                                                     std::uint64_t packet_id, std::uint8_t error,
                                                     const VosNet::Bytes& payload) {
            if (!bare) {
                OnMatchingReply(raw, command, packet_id, error, payload);
                return;
            }
            {
                std::lock_guard lock{mutex};
                ++replies;
            }
            answered.notify_all();
        };
        client->Start("127.0.0.1", server.Port(), "alice", "pw-alice", "");
        client->WaitForLogin();
        SetMmVosNetClient(client, "127.0.0.1", server.Port());
        OrbisNpId id{};
        std::memcpy(id.handle.data, "alice", 5);
        CreateContext(NpHandler::Instance().GetMatching2ContextTable(), &id, 0, &ctx, false);
        NpHandler::Instance().GetMatching2ContextTable().Find(ctx)->defaultRequestCallback =
            NoCallback;
    }

    VosNetTest::TestServer server;
    std::shared_ptr<VosNet::VosNetClient> client;
    std::mutex mutex;
    std::condition_variable answered;
    std::uint64_t replies = 0;
    std::uint16_t ctx = 0;
};

// The request event of the one request in flight, taken off the dispatcher's queue.
void AwaitRequestEvent() {
    auto& d = NpHandler::Instance().GetMatching2Dispatcher();
    std::unique_lock lock{d.queueMutex};
    d.wake.wait(lock, [&] { return !d.queue.empty(); });
    d.queue.clear();
}

void BM_BareSetUserInfoRoundTrips10k(benchmark::State& state) {
    Session& session = Session::Get();
    session.bare = true;
    const OrbisNpMatching2BinAttr attr = UserAttr();
    vosnet::SetUserInfoRequest message;
    message.set_server_id(1);
    auto* out = message.add_user_bin_attrs();
    out->set_id(attr.id);
    out->set_data(attr.ptr, attr.size);
    for (auto _ : state) {
        Bench::ProcessCost cost{state};
        for (int i = 0; i < Requests; ++i) {
            session.RoundTrip(BuildMmPayload(message));
        }
    }
}
BENCHMARK(BM_BareSetUserInfoRoundTrips10k)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MmSetUserInfo10k(benchmark::State& state) {
    Session& session = Session::Get();
    session.bare = false;
    const OrbisNpMatching2BinAttr attr = UserAttr();
    const OrbisNpMatching2SetUserInfoRequest request{1, {}, &attr, 1};
    for (auto _ : state) {
        Bench::ProcessCost cost{state};
        for (int i = 0; i < Requests; ++i) {
            MmSetUserInfo(session.Context(), static_cast<std::uint32_t>(i + 1), &request);
            AwaitRequestEvent();
        }
    }
}
BENCHMARK(BM_MmSetUserInfo10k)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
