// The test server's title user storage and title small storage (commands 201 to 214): slots
// per owner (an account's npid, or a virtual user) holding a variable and a data block with its
// info, the author and date conditions, multi-user and friends queries, small storage blobs
// set by the tests, and scripted failures. Memory only.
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

struct Account;

struct TusSlot {
    bool has_variable = false;
    std::int64_t variable = 0;
    std::int64_t old_variable = 0;
    std::uint64_t variable_date = 0;
    std::string variable_author;
    std::uint64_t variable_author_account = 0;
    bool has_data = false;
    VosNet::Bytes data;
    std::string info;
    std::uint64_t data_date = 0;
    std::string data_author;
    std::uint64_t data_author_account = 0;
};

class TusService {
public:
    // The failures are those of the score boards: an error byte, short or broken bodies.
    void SetFault(std::uint16_t command, ScoreFault fault, std::uint8_t error = 0);
    // A variable or data block as if written earlier by the owner itself.
    void SetVariable(const std::string& owner, std::int32_t slot, std::int64_t value,
                     std::uint64_t date = 0);
    void SetData(const std::string& owner, std::int32_t slot, const VosNet::Bytes& data,
                 const std::string& info = {}, std::uint64_t date = 0);
    void SetSmallStorage(std::int32_t slot, const VosNet::Bytes& data,
                         std::uint64_t last_modified = 0);
    // The owner's slot as stored; owners are npids, or "vu:" and a virtual user id.
    std::optional<TusSlot> Slot(const std::string& owner, std::int32_t slot) const;

    // The reply body (error byte and payload) of a request from `self`; none for a command
    // outside 201 to 214. `accounts` is the server's table, read under its lock.
    std::optional<VosNet::Bytes> Handle(std::uint16_t command, std::span<const std::uint8_t> body,
                                        const Account* self,
                                        const std::map<std::string, Account>& accounts);

private:
    VosNet::Bytes Answer(std::uint16_t command, std::span<const std::uint8_t> message,
                         const Account& self, const std::map<std::string, Account>& accounts);

    mutable std::mutex mutex;
    std::map<std::pair<std::string, std::int32_t>, TusSlot> slots;
    std::map<std::int32_t, std::pair<VosNet::Bytes, std::uint64_t>> small_storage;
    std::map<std::uint16_t, std::pair<ScoreFault, std::uint8_t>> faults;
    std::uint64_t clock = 5000;
};

} // namespace VosNetTest
