// The matchmaking library's costs against their bare parts, in the same run:
// - 100,000 REQUEST events scheduled from one thread and delivered by the dispatcher thread to a
//   counting callback, against a std::deque and condition-variable hand-off of the same events to
//   a plain thread calling the same callback;
// - the create/join payload of a reply with 16 members of 8 attributes each (parsing the reply
//   message and building the console structures and the room cache), against parsing the same
//   reply message alone;
// - a member-joined room event for a member of 8 attributes, parsed by the online client and
//   handled (room cache and payload), against the client parsing the same notification alone.
// Every side reports the process's CPU time per iteration (cpu_us) beside the wall time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/logging/log_setup.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_internal.h"
#include "core/memory.h"
#include "process_cost.h"
#include "vosnet/client.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"

namespace {

using namespace Libraries::Np::NpMatching2;
using Libraries::Np::NpHandler;
namespace Kernel = Libraries::Kernel;

constexpr std::uint32_t Events = 100'000;
constexpr int Members = 16;
constexpr int AttrsPerMember = 8;

std::mutex g_count_mutex;
std::condition_variable g_count_changed;
std::uint32_t g_count = 0;

void Count(std::uint16_t, std::uint32_t, std::uint16_t, std::int32_t, const void*, void*) {
    // Only the last event of a round wakes the waiting producer.
    std::uint32_t now = 0;
    {
        std::lock_guard lock{g_count_mutex};
        now = ++g_count;
    }
    if (now == Events) {
        g_count_changed.notify_all();
    }
}

void WaitForAll() {
    std::unique_lock lock{g_count_mutex};
    g_count_changed.wait(lock, [] { return g_count >= Events; });
    g_count = 0;
}

// A guest memory manager and thread registry for the dispatcher's guest thread, and one context.
struct World {
    Core::MemoryManager memory;
    Kernel::ThreadState threads{memory};
    ContextPtr ctx;

    World() {
        // The levels the program's default filter gives: Info lines are formatted, Debug ones
        // are not (no log file is open, so nothing is written).
        Common::Log::UpdateLogLevels("");
        Kernel::ThreadState::SetInstance(&threads);
        ContextTable& table = NpHandler::Instance().GetMatching2ContextTable();
        std::uint16_t id = 0;
        if (CreateContext(table, nullptr, 0, &id, false) != 0) {
            std::fprintf(stderr, "no matchmaking context\n");
            std::abort();
        }
        ctx = table.Find(id);
    }
};

World& TheWorld() {
    static World* const world = new World();
    return *world;
}

Matching2Event RequestEvent(const ContextPtr& ctx, std::uint32_t req_id) {
    Matching2Event event;
    event.type = Matching2EventType::REQUEST;
    event.ctxId = ctx->id;
    event.context = ctx;
    event.dueTime = SteadyNowNs();
    event.reqId = req_id;
    event.requestEvent = 0x0103;
    event.requestCallback = Count;
    return event;
}

// Runs `body` on a guest thread and waits for it: the dispatcher thread is made from one.
template <typename Body>
void OnGuestThread(Body body) {
    Kernel::PthreadT thread = nullptr;
    const auto entry = [](void* arg) -> void* {
        (*static_cast<Body*>(arg))();
        return nullptr;
    };
    if (Kernel::posix_pthread_create_name_np(&thread, nullptr, entry, &body, "bench") != 0) {
        std::abort();
    }
    Kernel::posix_pthread_join(thread, nullptr);
}

void BM_DispatcherDelivers100kRequests(benchmark::State& state) {
    World& world = TheWorld();
    OnGuestThread([] { InitEventDispatcher(); });
    {
        Bench::ProcessCost cost{state};
        for (auto _ : state) {
            for (std::uint32_t i = 0; i < Events; ++i) {
                ScheduleEvent(RequestEvent(world.ctx, i + 1));
            }
            WaitForAll();
        }
    }
    OnGuestThread([] { ShutdownEventDispatcher(); });
}
BENCHMARK(BM_DispatcherDelivers100kRequests)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DequeHandOff100kRequests(benchmark::State& state) {
    World& world = TheWorld();
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Matching2Event> queue;
    bool stop = false;
    std::thread consumer{[&] {
        std::unique_lock lock{mutex};
        while (true) {
            wake.wait(lock, [&] { return stop || !queue.empty(); });
            if (stop) {
                return;
            }
            Matching2Event event = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            event.requestCallback(event.ctxId, event.reqId, event.requestEvent, event.errorCode,
                                  event.requestData, event.requestCallbackArg);
            lock.lock();
        }
    }};
    {
        Bench::ProcessCost cost{state};
        for (auto _ : state) {
            for (std::uint32_t i = 0; i < Events; ++i) {
                {
                    std::lock_guard lock{mutex};
                    queue.push_back(RequestEvent(world.ctx, i + 1));
                }
                wake.notify_all();
            }
            WaitForAll();
        }
    }
    {
        std::lock_guard lock{mutex};
        stop = true;
    }
    wake.notify_all();
    consumer.join();
}
BENCHMARK(BM_DequeHandOff100kRequests)->UseRealTime()->Unit(benchmark::kMillisecond);

// A create-room reply as the service sends it: 16 members of 8 attributes of 32 bytes each.
const std::string& CreateRoomReplyBytes() {
    static const std::string bytes = [] {
        vosnet::CreateRoomReply reply;
        auto* resp = reply.mutable_response();
        auto* room = resp->mutable_room_data();
        room->set_room_id(0x1234);
        room->set_max_slot(Members);
        auto* group = room->add_room_groups();
        group->set_group_id(1);
        group->set_slot_count(Members);
        for (int m = 0; m < Members; ++m) {
            auto* member = resp->add_members();
            member->set_npid("player" + std::to_string(m));
            member->set_member_id(static_cast<std::uint32_t>(m + 1));
            member->set_is_owner(m == 0);
            member->set_addr("10.0.0." + std::to_string(m + 1));
            member->set_port(3658);
            member->set_group_id(1);
            member->set_account_id(1000 + static_cast<std::uint64_t>(m));
            for (int a = 0; a < AttrsPerMember; ++a) {
                auto* attr = member->add_internal_bin_attrs();
                attr->set_id(static_cast<std::uint32_t>(0x52 + a));
                attr->set_data(std::string(32, static_cast<char>('a' + a)));
                attr->set_update_date(static_cast<std::uint64_t>(a));
            }
        }
        resp->set_my_member_id(1);
        resp->set_owner_member_id(1);
        return reply.SerializeAsString();
    }();
    return bytes;
}

// Parses the reply each iteration and, when `build`, builds its payload too.
void ReplyRounds(benchmark::State& state, bool build) {
    World& world = TheWorld();
    const std::string& bytes = CreateRoomReplyBytes();
    CallbackPayload payload;
    Bench::ProcessCost cost{state};
    for (auto _ : state) {
        vosnet::CreateRoomReply reply;
        if (!reply.ParseFromString(bytes)) {
            state.SkipWithError("reply does not parse");
            break;
        }
        if (build) {
            benchmark::DoNotOptimize(
                BuildCreateJoinRoomPayload(*world.ctx, payload, reply.response()));
        } else {
            benchmark::DoNotOptimize(reply.response().members_size());
        }
    }
}

void BM_CreateJoinPayload16x8(benchmark::State& state) {
    ReplyRounds(state, true);
}
BENCHMARK(BM_CreateJoinPayload16x8)->UseRealTime();

void BM_ParseCreateJoinReply16x8(benchmark::State& state) {
    ReplyRounds(state, false);
}
BENCHMARK(BM_ParseCreateJoinReply16x8)->UseRealTime();

// A member-joined notification as the service sends it, behind its length: member 5 with 8
// attributes of 32 bytes, for the cached room 0x1234.
const VosNet::Bytes& MemberJoinedBytes(std::uint16_t ctx_id) {
    static const VosNet::Bytes bytes = [ctx_id] {
        vosnet::NotifyRoomEvent event;
        event.set_context_id(ctx_id);
        event.set_room_id(0x1234);
        event.set_event(0x1101);
        event.set_cause(1);
        auto* member = event.mutable_member();
        member->set_npid("player5");
        member->set_member_id(5);
        member->set_addr("10.0.0.5");
        member->set_port(3658);
        member->set_group_id(1);
        member->set_account_id(1005);
        for (int a = 0; a < AttrsPerMember; ++a) {
            auto* attr = member->add_internal_bin_attrs();
            attr->set_id(static_cast<std::uint32_t>(0x52 + a));
            attr->set_data(std::string(32, static_cast<char>('a' + a)));
            attr->set_update_date(static_cast<std::uint64_t>(a));
        }
        const std::string message = event.SerializeAsString();
        VosNet::Bytes framed(4 + message.size());
        const auto length = static_cast<std::uint32_t>(message.size());
        std::memcpy(framed.data(), &length, 4);
        std::memcpy(framed.data() + 4, message.data(), message.size());
        return framed;
    }();
    return bytes;
}

// Each iteration the client parses the notification; when `handle`, the room handler takes it
// and the queued event is dropped as the dispatcher would after delivering it.
void RoomEventRounds(benchmark::State& state, bool handle) {
    World& world = TheWorld();
    {
        auto cache = NpHandler::Instance().LockMatching2ContextCache(world.ctx->id);
        Matching2RoomEntry& room = cache->rooms[0x1234];
        room.roomId = 0x1234;
        room.groups[1] = OrbisNpMatching2RoomGroup{1, 0, 0, 0, {}, 4, 1};
    }
    auto client = std::make_shared<VosNet::VosNetClient>();
    if (handle) {
        client->on_room_event = HandleRoomEvent;
    } else {
        client->on_room_event = [](const VosNet::RoomEventInfo& info) {
            benchmark::DoNotOptimize(info.member.internal_bin_attrs.size());
        };
    }
    const VosNet::Bytes& bytes = MemberJoinedBytes(world.ctx->id);
    Matching2Dispatcher& d = NpHandler::Instance().GetMatching2Dispatcher();
    std::vector<Matching2Event> delivered;
    Bench::ProcessCost cost{state};
    for (auto _ : state) {
        client->DispatchPacket(static_cast<std::uint8_t>(VosNet::PacketType::Notification),
                               static_cast<std::uint16_t>(VosNet::NotificationType::RoomEvent), 0,
                               bytes);
        {
            std::lock_guard lock{d.queueMutex};
            delivered.swap(d.queue);
        }
        delivered.clear();
    }
}

void BM_MemberJoinedEventHandled(benchmark::State& state) {
    RoomEventRounds(state, true);
}
BENCHMARK(BM_MemberJoinedEventHandled)->UseRealTime();

void BM_MemberJoinedEventParsed(benchmark::State& state) {
    RoomEventRounds(state, false);
}
BENCHMARK(BM_MemberJoinedEventParsed)->UseRealTime();

} // namespace
