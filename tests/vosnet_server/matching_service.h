// The test server's matchmaking (commands 100 to 116): rooms in memory on server 1 and world 1,
// members numbered per room from 1 with the creator as owner, each with the endpoint the
// signaling stand-in saw for it; attributes stored and handed back; search by world with the
// integer filters; leave and kick; room events and room messages to the members they name; the
// signaling endpoint question answered from the stand-in's table; and scripted failures.
// Lobbies, passwords and slot masks are stored, not enforced.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vosnet/packet.h"
#include "vosnet_server/score_service.h"

namespace VosNetTest {

class SignalingService;

// Who sent a request: its connection (an opaque key) and the account it logged in as.
struct MatchingSender {
    const void* connection = nullptr;
    std::string npid;
    std::uint64_t account_id = 0;
};

// A notification for one connection.
struct MatchingNotification {
    const void* connection = nullptr;
    std::uint16_t type = 0;
    VosNet::Bytes body;
};

struct MatchingAnswer {
    std::optional<VosNet::Bytes> reply; // error byte and payload; none: no answer
    std::vector<MatchingNotification> notifications;
};

struct MatchingAttr {
    std::vector<std::uint8_t> data;
    std::uint64_t update_date = 0;
    std::uint32_t update_member_id = 0;
};

struct MatchingMember {
    const void* connection = nullptr;
    std::uint32_t context_id = 0;
    std::string npid;
    std::uint64_t account_id = 0;
    std::uint32_t member_id = 0;
    std::uint32_t team_id = 0;
    std::uint32_t flags = 0;
    std::uint64_t join_date = 0;
    std::string addr;
    std::uint32_t port = 0; // host order
    std::map<std::uint32_t, MatchingAttr> bin_attrs;
};

struct MatchingRoom {
    std::uint64_t room_id = 0;
    std::uint32_t world_id = 1;
    std::uint64_t lobby_id = 0;
    std::uint32_t max_slot = 0;
    std::uint32_t flags = 0;
    std::uint32_t owner = 0;
    std::uint32_t next_member = 1;
    std::vector<std::uint8_t> password;
    bool has_password_slot_mask = false;
    std::uint64_t password_slot_mask = 0;
    std::vector<std::uint32_t> group_slots;
    std::map<std::uint32_t, MatchingAttr> internal_attrs;
    std::map<std::uint32_t, MatchingAttr> external_attrs;
    std::map<std::uint32_t, MatchingAttr> search_bin_attrs;
    std::map<std::uint32_t, std::uint32_t> search_int_attrs;
    std::map<std::uint32_t, MatchingMember> members;
};

class MatchingService {
public:
    explicit MatchingService(SignalingService& signaling) : signaling(signaling) {}

    // An error byte, a short payload, a length past the body or a message that does not parse
    // instead of the real answer (nothing changes then); None puts the real answer back.
    void SetFault(std::uint16_t command, ScoreFault fault, std::uint8_t error = 0);
    // Commands of this kind are recorded and never answered.
    void SetSilent(std::uint16_t command, bool silent);

    std::optional<MatchingRoom> Room(std::uint64_t room_id) const;
    std::vector<std::uint64_t> RoomIds() const;
    // The user attributes command 107 stored for an online id.
    std::map<std::uint32_t, MatchingAttr> UserInfo(const std::string& npid) const;
    // How many requests of `command` reached the service.
    std::size_t Handled(std::uint16_t command) const;

    // The answer to a request of commands 100 to 116; none for other commands.
    std::optional<MatchingAnswer> Handle(std::uint16_t command, std::span<const std::uint8_t> body,
                                         const MatchingSender& sender);

private:
    MatchingAnswer Answer(std::uint16_t command, std::span<const std::uint8_t> message,
                          const MatchingSender& sender);

    SignalingService& signaling;
    mutable std::mutex mutex;
    std::map<std::uint64_t, MatchingRoom> rooms;
    std::map<std::string, std::map<std::uint32_t, MatchingAttr>> user_infos;
    std::map<const void*, std::uint32_t> contexts; // the context each connection started last
    std::map<std::uint16_t, std::pair<ScoreFault, std::uint8_t>> faults;
    std::map<std::uint16_t, bool> silent;
    std::map<std::uint16_t, std::size_t> handled;
    std::uint64_t next_room = 0x10001;
    std::uint64_t clock = 1000;
};

} // namespace VosNetTest
