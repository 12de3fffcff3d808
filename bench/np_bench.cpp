// The NP libraries' costs against their bare parts, in the same run:
// - sceNpCheckCallback from guest code delivering 4 queued state events to the state callback
//   and eight A slots, against the host taking the same 4 events and calling the same guest
//   callbacks itself;
// - lookups through the NP handler against the project's vosNet test server, against bare
//   client round trips of the same command 41;
// - sceNpMutexLock and unlock from guest code against the kernel's pthread mutex from guest code;
// - a 100-entry range ranking with comments and game info filled into the game's arrays (in
//   guest memory) through the reply handler, against parsing the same reply alone;
// - a 1 MiB game-data blob read from guest code in 4 KiB pieces (the first from the test server,
//   the rest from the request's cache), against one bare client round trip of the same command
//   33 plus a memcpy of the blob in 4 KiB pieces;
// - a 64-entry variable reply filled into the game's A records through the reply handler,
//   against parsing the same reply alone;
// - 1 MiB uploaded to a title-storage slot from guest code in 16 chunks of 64 KiB (one command
//   201 to the test server), against one bare client round trip of command 201 with the same
//   message;
// - 10,000 sceNpMatching2SetUserInfo calls from guest code, each waited for until its request
//   event reached the callback, against 10,000 bare client round trips of command 107 with the
//   same bodies.
// Guest loops run on guest threads; every side reports the process's CPU time per iteration
// (cpu_us) beside the wall time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <semaphore>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_handler/np_score_requests.h"
#include "core/libraries/np/np_handler/np_tus_requests.h"
#include "core/libraries/np/np_manager.h"
#include "core/libraries/np/np_matching2/np_matching2_requests.h"
#include "core/linker.h"
#include "core/memory.h"
#include "core/user_settings.h"
#include "guest_module.h"
#include "np_bench_user.h"
#include "on_guest_thread.h"
#include "process_cost.h"
#include "vosnet/client.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"
#include "vosnet_server/server.h"

namespace {

using Libraries::Np::NpHandler;
using StateCallback = void (*)(std::int32_t, std::int32_t, void*, void*);
using SlotCallback = void (*)(std::int32_t, std::int32_t, void*);

constexpr std::int32_t BenchUser = 1000;
constexpr int EventsPerRound = 4;
constexpr long MutexBatch = 100;
constexpr int Lookups = 10'000;
constexpr std::uint32_t GameDataBoard = 9;
constexpr std::size_t GameDataSize = 1u << 20;
constexpr std::size_t GameDataPiece = 4096;

// Alice's game data on the board.
const VosNet::Bytes& GameDataBlob() {
    static const VosNet::Bytes blob = [] {
        VosNet::Bytes bytes(GameDataSize);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 12));
        }
        return bytes;
    }();
    return blob;
}

// The test server, the settings pointing at it, the served libraries and the guest module: made
// once, in that order, as the start-up does.
struct World {
    VosNetTest::TestServer server;
    std::int32_t module = -1;

    World() {
        Common::ElfInfo::Instance().initialized = true;
        // The communication id that score requests carry, as a game's npbind.dat gives it.
        Common::ElfInfo::Instance().np_comm_ids = {"NPWR00000_00"};
        for (const auto& [npid, id] : {std::pair{"alice", 1u}, std::pair{"bob", 2u}}) {
            VosNetTest::Account account;
            account.npid = npid;
            account.password = "pw";
            account.account_id = id;
            server.AddAccount(account);
        }
        server.Scores().SetBoard(GameDataBoard, {});
        VosNetTest::ScoreEntry entry;
        entry.npid = "alice";
        entry.account_id = 1;
        entry.score = 1;
        entry.game_data = GameDataBlob();
        server.Scores().AddEntry(GameDataBoard, entry);
        if (!server.Start()) {
            std::abort();
        }
        auto settings = std::make_shared<EmulatorSettingsImpl>();
        settings->network.vos_net_enabled.value = true;
        settings->network.vosnet_server.value = "127.0.0.1:" + std::to_string(server.Port());
        EmulatorSettingsImpl::SetInstance(settings);
        Bench::InstallNpUser(BenchUser, "alice", "pw");
        Core::Linker& linker = Core::Linker::Instance();
        Libraries::InitHLELibs(&linker.GetHLESymbols());
        module = Bench::LoadGuestModule(BENCH_GUEST_NP_CALLS);
    }
    template <typename Fn>
    Fn* Guest(const char* name) const {
        return reinterpret_cast<Fn*>(Core::Linker::Instance().DlSym(module, name));
    }
};

World& TheWorld() {
    static World* const world = new World();
    return *world;
}

// Signed-out events: no NpId is looked up, so both sides queue exactly the same records.
void QueueEvents() {
    for (int i = 0; i < EventsPerRound; ++i) {
        Libraries::Np::NpManager::OnHandlerState(BenchUser, 1);
    }
}

void BM_CheckCallbackFromGuest(benchmark::State& state) {
    World& world = TheWorld();
    const auto callbacks = world.Guest<long(long)>("bench_callbacks");
    const auto check = world.Guest<long()>("bench_check_callback");
    const auto delivered = world.Guest<long()>("bench_delivered");
    bool failed = false;
    auto body = [&] {
        failed = callbacks(1) != 0;
        const long before = delivered();
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            QueueEvents();
            check();
        }
        failed |= delivered() - before != state.iterations() * EventsPerRound * 9;
        failed |= callbacks(0) != 0;
    };
    if (!Bench::OnGuestThread(body) || failed) {
        state.SkipWithError("guest callbacks missed");
    }
}
BENCHMARK(BM_CheckCallbackFromGuest);

void BM_CheckCallbackHostDirect(benchmark::State& state) {
    World& world = TheWorld();
    const auto state_callback = world.Guest<StateCallback()>("bench_state_callback")();
    const auto slot_callback = world.Guest<SlotCallback(long)>("bench_slot_callback");
    const auto delivered = world.Guest<long()>("bench_delivered");
    SlotCallback slots[8];
    for (long slot = 0; slot < 8; ++slot) {
        slots[slot] = slot_callback(slot);
    }
    bool failed = false;
    auto body = [&] {
        const long before = delivered();
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            QueueEvents();
            for (const auto& event : Libraries::Np::NpManager::TakeStateEvents()) {
                const auto np_state = static_cast<std::int32_t>(event.state);
                state_callback(event.user_id, np_state, nullptr, nullptr);
                for (const SlotCallback slot : slots) {
                    slot(event.user_id, np_state, nullptr);
                }
            }
        }
        failed = delivered() - before != state.iterations() * EventsPerRound * 9;
    };
    if (!Bench::OnGuestThread(body) || failed) {
        state.SkipWithError("guest callbacks missed");
    }
}
BENCHMARK(BM_CheckCallbackHostDirect);

void BM_LookupsThroughTheHandler(benchmark::State& state) {
    TheWorld();
    NpHandler& handler = NpHandler::Instance();
    if (!handler.IsSignedIn(BenchUser) && !handler.SignInUser(BenchUser)) {
        state.SkipWithError("sign-in failed");
        return;
    }
    std::binary_semaphore answered{0};
    std::int32_t result = 0;
    const NpHandler::LookupCallback callback = [&](std::int32_t code, std::uint64_t,
                                                   const std::string&) {
        result = code;
        answered.release();
    };
    const Bench::ProcessCost cost{state};
    for (auto _ : state) {
        handler.ResolveOnlineId(BenchUser, "bob", callback);
        answered.acquire();
        if (result != 0) {
            state.SkipWithError("lookup failed");
            break;
        }
    }
}
BENCHMARK(BM_LookupsThroughTheHandler)->Iterations(Lookups);

// A bare client logged in as bob, its replies given to `on_reply`; none when the login failed.
std::shared_ptr<VosNet::VosNetClient>
BareClient(World& world, decltype(VosNet::VosNetClient::on_reply) on_reply) {
    auto client = std::make_shared<VosNet::VosNetClient>();
    client->on_reply = std::move(on_reply);
    client->Start("127.0.0.1", world.server.Port(), "bob", "pw", "");
    if (client->WaitForLogin() != 0) {
        client->Stop();
        return nullptr;
    }
    return client;
}

void BM_LookupsThroughABareClient(benchmark::State& state) {
    World& world = TheWorld();
    std::binary_semaphore answered{0};
    std::uint8_t error = 0;
    const auto client = BareClient(
        world, [&](std::uint16_t, std::uint64_t, std::uint8_t code, const VosNet::Bytes&) {
            error = code;
            answered.release();
        });
    if (client == nullptr) {
        state.SkipWithError("login failed");
        return;
    }
    {
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            client->LookupOnlineId("bob");
            answered.acquire();
            if (error != 0) {
                state.SkipWithError("lookup failed");
                break;
            }
        }
    }
    client->Stop();
}
BENCHMARK(BM_LookupsThroughABareClient)->Iterations(Lookups);

void RunMutexLoop(benchmark::State& state, const char* name) {
    World& world = TheWorld();
    const auto mutexes = world.Guest<long(long)>("bench_mutexes");
    const auto rounds = world.Guest<long(long)>(name);
    bool failed = false;
    auto body = [&] {
        failed = mutexes(1) != 0;
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            if (rounds(MutexBatch) != 0) {
                failed = true;
                break;
            }
        }
        failed |= mutexes(0) != 0;
    };
    if (!Bench::OnGuestThread(body) || failed) {
        state.SkipWithError("guest mutex failed");
    }
    state.SetItemsProcessed(state.iterations() * MutexBatch);
}

void BM_NpMutexFromGuest(benchmark::State& state) {
    RunMutexLoop(state, "bench_np_mutex");
}
BENCHMARK(BM_NpMutexFromGuest);

void BM_KernelMutexFromGuest(benchmark::State& state) {
    RunMutexLoop(state, "bench_kernel_mutex");
}
BENCHMARK(BM_KernelMutexFromGuest);

constexpr std::uint32_t RankingEntries = 100;

// A message as the server sends it: behind its u32 length.
VosNet::Bytes Framed(const google::protobuf::MessageLite& message) {
    const std::string bytes = message.SerializeAsString();
    VosNet::Bytes framed;
    VosNet::AppendU32(framed, static_cast<std::uint32_t>(bytes.size()));
    framed.insert(framed.end(), bytes.begin(), bytes.end());
    return framed;
}

// A range ranking reply as the server sends it: the message behind its u32 length.
const VosNet::Bytes& RangeReply() {
    static const VosNet::Bytes body = [] {
        vosnet::GetScoreResponse response;
        for (std::uint32_t i = 0; i < RankingEntries; ++i) {
            vosnet::ScoreRankData* rank = response.add_rankarray();
            rank->set_npid("player" + std::to_string(i));
            rank->set_pcid(0);
            rank->set_serialrank(i + 1);
            rank->set_rank(i + 1);
            rank->set_score(1'000'000 - i);
            rank->set_hasgamedata(true);
            rank->set_recorddate(1'700'000'000'000'000ull + i);
            rank->set_accountid(0x1000 + i);
            response.add_commentarray("comment of player " + std::to_string(i));
            response.add_infoarray()->set_data(std::string(189, static_cast<char>('a' + i % 26)));
        }
        response.set_lastsortdate(1'700'000'000'000'000ull);
        response.set_totalrecord(RankingEntries);
        return Framed(response);
    }();
    return body;
}

// The game's ranking arrays, in guest memory as a game's are.
struct RankingArrays {
    std::uint8_t ranks[RankingEntries * Libraries::Np::ScoreRankDataASize];
    std::uint8_t comments[RankingEntries * Libraries::Np::ScoreCommentSize];
    std::uint8_t infos[RankingEntries * Libraries::Np::ScoreGameInfoSize];
    std::uint64_t last_sort_date;
    std::uint32_t total_record;
};

RankingArrays& GuestRankingArrays() {
    static RankingArrays* const arrays = [] {
        Core::VAddr at = 0;
        constexpr std::uint64_t size = (sizeof(RankingArrays) + 0x3FFF) & ~std::uint64_t{0x3FFF};
        if (Core::MemoryManager::Instance().MapMemory(
                &at, {.size = size,
                      .prot = Core::MemoryProt::CpuReadWrite,
                      .type = Core::VirtualAreaType::Flexible}) != 0) {
            std::fprintf(stderr, "cannot map guest memory\n");
            std::abort();
        }
        return new (reinterpret_cast<void*>(at)) RankingArrays{};
    }();
    return *arrays;
}

void BM_RangeRankingFilledIntoTheGamesArrays(benchmark::State& state) {
    namespace Np = Libraries::Np;
    const VosNet::Bytes& body = RangeReply();
    RankingArrays& arrays = GuestRankingArrays();
    NpHandler& handler = NpHandler::Instance();
    std::uint64_t packet_id = 0;
    const Bench::ProcessCost cost{state};
    for (auto _ : state) {
        NpHandler::PendingScore record;
        record.ctx = std::make_shared<Np::NpScore::ScoreRequestCtx>();
        record.command = 34;
        record.user_id = BenchUser;
        record.array_num = RankingEntries;
        record.rank_array_a = arrays.ranks;
        record.comment_array = arrays.comments;
        record.info_array = arrays.infos;
        record.last_sort_date = &arrays.last_sort_date;
        record.total_record = &arrays.total_record;
        const auto ctx = record.ctx;
        ++packet_id;
        handler.AddPendingScoreForTests({BenchUser, packet_id}, std::move(record));
        handler.OnScoreReply(BenchUser, 34, packet_id, 0, body);
        if (ctx->result != static_cast<std::int32_t>(RankingEntries) ||
            arrays.total_record != RankingEntries) {
            state.SkipWithError("the ranking was not filled");
            break;
        }
        benchmark::DoNotOptimize(arrays.ranks);
    }
}
BENCHMARK(BM_RangeRankingFilledIntoTheGamesArrays);

// A reply parsed alone, as the handler parses it: the message behind its u32 length, with
// `entries` of what the reply lists.
template <typename Response, typename Count>
void ParseAlone(benchmark::State& state, const VosNet::Bytes& body, int entries, Count count) {
    const Bench::ProcessCost cost{state};
    for (auto _ : state) {
        Response response;
        const std::uint32_t length = VosNet::ReadU32(body, 0);
        if (length + 4ull > body.size() ||
            !response.ParseFromArray(body.data() + 4, static_cast<int>(length)) ||
            count(response) != entries) {
            state.SkipWithError("the reply did not parse");
            break;
        }
        benchmark::DoNotOptimize(response);
    }
}

void BM_RangeRankingParsedAlone(benchmark::State& state) {
    ParseAlone<vosnet::GetScoreResponse>(
        state, RangeReply(), static_cast<int>(RankingEntries),
        [](const vosnet::GetScoreResponse& response) { return response.rankarray_size(); });
}
BENCHMARK(BM_RangeRankingParsedAlone);

bool SignedIn() {
    NpHandler& handler = NpHandler::Instance();
    return handler.IsSignedIn(BenchUser) || handler.SignInUser(BenchUser);
}

void BM_GameDataReadInPiecesFromGuest(benchmark::State& state) {
    World& world = TheWorld();
    if (!SignedIn()) {
        state.SkipWithError("sign-in failed");
        return;
    }
    const auto open = world.Guest<long(long)>("bench_score_request");
    const auto read = world.Guest<long(long, long)>("bench_read_game_data");
    const auto data = world.Guest<const std::uint8_t*()>("bench_game_data");
    // One request for every run: the library keeps at most 32.
    static long request = 0;
    bool failed = false;
    auto body = [&] {
        if (request <= 0) {
            request = open(BenchUser);
        }
        if (request <= 0) {
            failed = true;
            return;
        }
        const std::size_t asked = world.server.Scores().Handled(33);
        {
            const Bench::ProcessCost cost{state};
            for (auto _ : state) {
                if (read(request, GameDataBoard) != static_cast<long>(GameDataSize)) {
                    failed = true;
                    break;
                }
            }
        }
        // One round trip per blob: every later piece came from the cache.
        failed |= world.server.Scores().Handled(33) - asked !=
                  static_cast<std::size_t>(state.iterations());
    };
    if (!Bench::OnGuestThread(body) || failed ||
        std::memcmp(data(), GameDataBlob().data(), GameDataSize) != 0) {
        state.SkipWithError("the game data was not read");
    }
}
BENCHMARK(BM_GameDataReadInPiecesFromGuest);

// A request message behind the communication id and its u32 length, as the handler frames it.
VosNet::Bytes CommIdPayload(const google::protobuf::MessageLite& message) {
    const std::string comm_id = Common::ElfInfo::Instance().np_comm_ids.at(0);
    VosNet::Bytes payload(comm_id.begin(), comm_id.end());
    const VosNet::Bytes framed = Framed(message);
    payload.insert(payload.end(), framed.begin(), framed.end());
    return payload;
}

// Round trips of `payload` under `command` through a bare client of its own, each reply judged
// by `good` on the reader thread; false when the login failed or a reply was not good.
template <typename Good>
bool BareRoundTrips(benchmark::State& state, World& world, std::uint16_t command,
                    const VosNet::Bytes& payload, Good good) {
    std::binary_semaphore answered{0};
    bool ok = false;
    const auto client = BareClient(
        world, [&](std::uint16_t, std::uint64_t, std::uint8_t error, const VosNet::Bytes& body) {
            ok = good(error, body);
            answered.release();
        });
    if (client == nullptr) {
        state.SkipWithError("login failed");
        return false;
    }
    {
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            client->SendRequest(command, payload);
            answered.acquire();
            if (!ok) {
                state.SkipWithError("the reply was not good");
                break;
            }
        }
    }
    client->Stop();
    return ok;
}

void BM_GameDataBareRoundTripAndCopy(benchmark::State& state) {
    World& world = TheWorld();
    vosnet::GetScoreGameDataRequest request;
    request.set_boardid(GameDataBoard);
    request.set_npid("alice");
    request.set_pcid(0);
    std::vector<std::uint8_t> copy(GameDataSize);
    const bool ok =
        BareRoundTrips(state, world, 33, CommIdPayload(request),
                       [&](std::uint8_t error, const VosNet::Bytes& body) {
                           if (error != 0 || body.size() != 4 + GameDataSize ||
                               VosNet::ReadU32(body, 0) != GameDataSize) {
                               return false;
                           }
                           for (std::size_t at = 0; at < GameDataSize; at += GameDataPiece) {
                               std::memcpy(copy.data() + at, body.data() + 4 + at, GameDataPiece);
                           }
                           benchmark::DoNotOptimize(copy.data());
                           return true;
                       });
    if (ok && copy != GameDataBlob()) {
        state.SkipWithError("the copy differs");
    }
}
BENCHMARK(BM_GameDataBareRoundTripAndCopy);

constexpr int VariableEntries = 64;

// A variable reply of 64 entries as the server sends it: the message behind its u32 length.
const VosNet::Bytes& VariableReply() {
    static const VosNet::Bytes body = [] {
        vosnet::TusVariableResponse response;
        for (int i = 0; i < VariableEntries; ++i) {
            vosnet::TusVariable* variable = response.add_variables();
            variable->set_ownernpid("player" + std::to_string(i));
            variable->set_hasdata(true);
            variable->set_variable(1'000'000 - i);
            variable->set_oldvariable(999'000 - i);
            variable->set_lastchangeddate(1'700'000'000'000'000ull + i);
            variable->set_lastchangedauthornpid("author" + std::to_string(i));
            variable->set_owneraccountid(0x1000 + i);
            variable->set_lastchangedauthoraccountid(0x2000 + i);
        }
        return Framed(response);
    }();
    return body;
}

void BM_VariablesFilledIntoARecords(benchmark::State& state) {
    namespace Np = Libraries::Np;
    const VosNet::Bytes& body = VariableReply();
    std::vector<std::uint8_t> records(VariableEntries * Np::TusVariableSize);
    NpHandler& handler = NpHandler::Instance();
    std::uint64_t packet_id = 0;
    const Bench::ProcessCost cost{state};
    for (auto _ : state) {
        NpHandler::PendingTus record;
        record.ctx = std::make_shared<Np::NpTus::TusRequestCtx>();
        record.command = 204;
        record.user_id = BenchUser;
        record.array_len = VariableEntries;
        record.variable_array_a = records.data();
        const auto ctx = record.ctx;
        ++packet_id;
        handler.AddPendingTusForTests({BenchUser, packet_id}, std::move(record));
        handler.OnTusReply(BenchUser, 204, packet_id, 0, body);
        if (ctx->result != VariableEntries) {
            state.SkipWithError("the variables were not filled");
            break;
        }
        benchmark::DoNotOptimize(records.data());
    }
}
BENCHMARK(BM_VariablesFilledIntoARecords);

void BM_VariablesParsedAlone(benchmark::State& state) {
    ParseAlone<vosnet::TusVariableResponse>(
        state, VariableReply(), VariableEntries,
        [](const vosnet::TusVariableResponse& response) { return response.variables_size(); });
}
BENCHMARK(BM_VariablesParsedAlone);

constexpr std::int32_t UploadSlot = 4;
constexpr std::size_t UploadSize = 1u << 20;

void BM_UploadInChunksFromGuest(benchmark::State& state) {
    World& world = TheWorld();
    if (!SignedIn()) {
        state.SkipWithError("sign-in failed");
        return;
    }
    const auto open = world.Guest<long(long)>("bench_tus_request");
    const auto upload = world.Guest<long(long, long)>("bench_upload");
    std::uint8_t* const blob = world.Guest<std::uint8_t*()>("bench_upload_data")();
    for (std::size_t i = 0; i < UploadSize; ++i) {
        blob[i] = static_cast<std::uint8_t>(i * 17 + 3);
    }
    // One request for every run: the library keeps at most 256.
    static long request = 0;
    bool failed = false;
    auto body = [&] {
        if (request <= 0) {
            request = open(BenchUser);
        }
        if (request <= 0) {
            failed = true;
            return;
        }
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            if (upload(request, UploadSlot) != 0) {
                failed = true;
                break;
            }
        }
    };
    const auto stored = [&] { return world.server.Tus().Slot("alice", UploadSlot); };
    if (!Bench::OnGuestThread(body) || failed || !stored() ||
        stored()->data != VosNet::Bytes(blob, blob + UploadSize)) {
        state.SkipWithError("the upload did not arrive whole");
    }
}
BENCHMARK(BM_UploadInChunksFromGuest);

void BM_UploadBareRoundTrip(benchmark::State& state) {
    World& world = TheWorld();
    vosnet::TusSetDataRequest request;
    request.set_ownernpid("bob");
    request.set_slotid(UploadSlot);
    request.set_accountid(2);
    std::string data(UploadSize, '\0');
    for (std::size_t i = 0; i < UploadSize; ++i) {
        data[i] = static_cast<char>(i * 17 + 3);
    }
    request.set_data(std::move(data));
    const bool ok =
        BareRoundTrips(state, world, 201, CommIdPayload(request),
                       [](std::uint8_t error, const VosNet::Bytes&) { return error == 0; });
    const auto stored = world.server.Tus().Slot("bob", UploadSlot);
    if (ok && (!stored || stored->data.size() != UploadSize)) {
        state.SkipWithError("the upload did not arrive whole");
    }
}
BENCHMARK(BM_UploadBareRoundTrip);

constexpr int UserInfoUpdates = 10'000;
const char UserInfoBytes[16] = "bench user info";

std::binary_semaphore g_user_info_answered{0};
std::int32_t g_user_info_error = 0;

void OnUserInfo(std::uint16_t, std::uint32_t, std::uint16_t, std::int32_t error, const void*,
                void*) {
    g_user_info_error = error;
    g_user_info_answered.release();
}

void BM_SetUserInfoFromGuest(benchmark::State& state) {
    World& world = TheWorld();
    NpHandler& handler = NpHandler::Instance();
    if (!handler.IsSignedIn(BenchUser) && !handler.SignInUser(BenchUser)) {
        state.SkipWithError("sign-in failed");
        return;
    }
    const auto context =
        world.Guest<long(Libraries::Np::NpMatching2::RequestCallback)>("bench_matching_context");
    const auto update = world.Guest<long(long)>("bench_set_user_info");
    bool failed = false;
    auto body = [&] {
        static const long ctx = context(OnUserInfo);
        if (ctx <= 0) {
            failed = true;
            return;
        }
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            if (update(ctx) != 0) {
                failed = true;
                break;
            }
            g_user_info_answered.acquire();
            if (g_user_info_error != 0) {
                failed = true;
                break;
            }
        }
    };
    if (!Bench::OnGuestThread(body) || failed) {
        state.SkipWithError("user info update failed");
    }
}
BENCHMARK(BM_SetUserInfoFromGuest)->Iterations(UserInfoUpdates)->UseRealTime();

void BM_SetUserInfoBareRoundTrip(benchmark::State& state) {
    World& world = TheWorld();
    std::binary_semaphore answered{0};
    std::uint8_t error = 0;
    const auto client = BareClient(
        world, [&](std::uint16_t, std::uint64_t, std::uint8_t code, const VosNet::Bytes&) {
            error = code;
            answered.release();
        });
    if (client == nullptr) {
        state.SkipWithError("login failed");
        return;
    }
    // The body the library sends for the guest's request.
    vosnet::SetUserInfoRequest request;
    request.set_server_id(1);
    auto* attr = request.add_user_bin_attrs();
    attr->set_id(0x5F);
    attr->set_data(std::string(UserInfoBytes, sizeof(UserInfoBytes)));
    const std::vector<std::uint8_t> body = Libraries::Np::NpMatching2::BuildMmPayload(request);
    {
        const Bench::ProcessCost cost{state};
        for (auto _ : state) {
            client->SendRequest(107, body);
            answered.acquire();
            if (error != 0) {
                state.SkipWithError("user info update failed");
                break;
            }
        }
    }
    client->Stop();
}
BENCHMARK(BM_SetUserInfoBareRoundTrip)->Iterations(UserInfoUpdates)->UseRealTime();

} // namespace
