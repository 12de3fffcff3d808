// A peer for the two-process signaling tests: "signaling_peer PEER_P2P_PORT SERVER_PORT" runs
// the signaling library as the user "bob" on 127.0.0.1 with its own P2P transport, with two
// contexts, resolving "alice" to 127.0.0.1:PEER_P2P_PORT and publishing to the signaling server
// on SERVER_PORT. It prints "port N" (its own P2P port), then one line per event
// ("event CTX EVENT ERROR"), and obeys lines on its standard input: "activate" (towards alice,
// from the context her activation reached), "terminate" (that connection), "room" (a
// matchmaking context of bob, member 2 of room 7 with alice as member 1 at her P2P port; its
// signaling events print as "m2event ROOM MEMBER EVENT ERROR"), "quit", and "exit" (the program
// ends at once with everything still running, as a program that never shuts signaling down; it
// then exits with 3 when static destruction reached what the signaling threads use while they
// still ran).
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "core/libraries/net/net_errno.h"
#include "core/libraries/net/net_p2p.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_matching2/np_matching2_signaling.h"
#include "core/libraries/np/np_signaling/np_signaling.h"
#include "core/libraries/np/signaling_handler/signaling_handler.h"

namespace {

using namespace Libraries::Np;
using namespace Libraries::Np::NpSignaling;

OrbisNpId MakeNpId(const char* handle) {
    OrbisNpId id{};
    std::memcpy(id.handle.data, handle, std::strlen(handle));
    return id;
}

void Print(std::uint32_t ctx, std::uint32_t, std::uint32_t event, std::int32_t error, void*) {
    std::printf("event %u %u %#x\n", ctx, event, static_cast<std::uint32_t>(error));
    std::fflush(stdout);
}

void PrintMatching2(std::uint16_t, std::uint64_t room, std::uint16_t member, std::uint16_t event,
                    std::int32_t error, void*) {
    std::printf("m2event %llu %u %#x %#x\n", static_cast<unsigned long long>(room), member, event,
                static_cast<std::uint32_t>(error));
    std::fflush(stdout);
}

// Bob's matchmaking context in room 7 with alice, and its peers refreshed.
bool JoinRoom(std::uint32_t alice_addr, std::uint16_t alice_port) {
    using namespace Libraries::Np::NpMatching2;
    InitEventDispatcher();
    auto& handler = NpHandler::Instance();
    const OrbisNpId bob = MakeNpId("bob");
    std::uint16_t id = 0;
    if (CreateContext(handler.GetMatching2ContextTable(), &bob, 0, &id, false) != 0) {
        return false;
    }
    const ContextPtr ctx = handler.GetMatching2ContextTable().Find(id);
    ctx->myMemberId = 2;
    ctx->signalingCallback = PrintMatching2;
    {
        auto cache = handler.LockMatching2ContextCache(id);
        Matching2RoomEntry& room = cache->rooms[7];
        room.roomId = 7;
        Matching2MemberEntry alice;
        alice.memberId = 1;
        alice.npId = MakeNpId("alice");
        alice.address = alice_addr;
        alice.port = alice_port;
        room.members[1] = alice;
        Matching2MemberEntry self;
        self.memberId = 2;
        self.npId = bob;
        room.members[2] = self;
    }
    SignalingHandler::RefreshMatching2Peers(*ctx);
    return true;
}

// Registered before anything the signaling threads use is made, so it runs after all of it is
// torn down.
void CheckRuntimeEnded() {
    if (SignalingHandler::IsRunning()) {
        std::fprintf(stderr, "the signaling runtime still ran at exit\n");
        std::fflush(stderr);
        std::_Exit(3);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::atexit(CheckRuntimeEnded);
    if (argc != 3) {
        std::fprintf(stderr, "usage: signaling_peer PEER_P2P_PORT SERVER_PORT\n");
        return 2;
    }
    const auto peer_port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const auto server_port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);

    Libraries::Net::KernelIntegration integration;
    integration.p2p_port = [] { return 0; };
    integration.local_address = [loopback] { return loopback; };
    Libraries::Net::SetKernelIntegration(integration);
    if (!Libraries::Net::EnsureP2PTransport()) {
        std::fprintf(stderr, "no P2P transport\n");
        return 1;
    }
    const SignalingTransportHooks hooks = P2PTransportHooks();
    SetTransportHooks(&hooks);
    SetSignalingInfoRequester(
        [loopback, peer_port](std::string_view peer, std::uint32_t* addr, std::uint16_t* port) {
            if (peer != "alice") {
                return false;
            }
            *addr = loopback;
            *port = htons(peer_port);
            return true;
        });
    SetMatching2SignalingEnabled(true);
    SetSignalingServerAddress(loopback, htons(server_port));

    if (sceNpSignalingInitialize(0, 0, 0, 0) != 0) {
        std::fprintf(stderr, "initialise failed\n");
        return 1;
    }
    const OrbisNpId bob = MakeNpId("bob");
    std::int32_t first = 0;
    std::int32_t second = 0;
    if (sceNpSignalingCreateContext(&bob, Print, nullptr, &first) != 0 ||
        sceNpSignalingCreateContext(&bob, Print, nullptr, &second) != 0) {
        std::fprintf(stderr, "contexts failed\n");
        return 1;
    }
    std::printf("port %u\n", Libraries::Net::GetRunningP2PPort());
    std::fflush(stdout);

    const OrbisNpId alice = MakeNpId("alice");
    std::int32_t conn = 0;
    std::int32_t used = first;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "activate") {
            // From the context that alice's own activation reached, when it reached one.
            std::int32_t found = 0;
            if (sceNpSignalingGetConnectionFromNpId(second, &alice, &found) == 0) {
                used = second;
            }
            std::printf("activate %d\n", sceNpSignalingActivateConnection(used, &alice, &conn));
        } else if (line == "terminate") {
            std::printf("terminate %d\n", sceNpSignalingTerminateConnection(used, conn));
        } else if (line == "room") {
            std::printf("room %d\n", JoinRoom(loopback, htons(peer_port)) ? 0 : 1);
        } else if (line == "quit") {
            break;
        } else if (line == "exit") {
            std::exit(0);
        }
        std::fflush(stdout);
    }
    Libraries::Np::NpMatching2::ShutdownEventDispatcher();
    const std::int32_t rc = sceNpSignalingTerminate();
    Libraries::Net::StopP2P();
    return rc == 0 ? 0 : 1;
}
