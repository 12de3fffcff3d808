/*
 * Answers storage requests from in-memory maps. Handle filters the command, applies a scripted
 * fault if one is set, checks the framing and passes the inner message to Answer, which parses it
 * by command and reads or changes the slots. Requests that name an owner are first resolved to an
 * Owner, whose key selects the slots and whose npid goes into the reply. The setters fill the same
 * maps directly, and one mutex covers maps and clock. The clock rises by one per stamped write, so
 * later writes carry higher dates unless a setter was given its own date.
 */
#include "vosnet_server/tus_service.h"

#include <algorithm>

#include "vosnet/vosnet.pb.h"
#include "vosnet_server/replies.h"
#include "vosnet_server/server.h"

namespace VosNetTest {

namespace {

// Error byte of a failed author or date condition.
constexpr std::uint8_t ConditionFailed = 26;

// The map is keyed by npid, so an id needs a scan. The pointer leads into the map and is good only
// while that entry stays there.
const Account* ByAccountId(const std::map<std::string, Account>& accounts, std::uint64_t id) {
    for (const auto& [npid, account] : accounts) {
        if (account.account_id == id) {
            return &account;
        }
    }
    return nullptr;
}

// Key and npid differ for owners without a known account: virtual user bob has key "vu:bob" and
// npid "bob", and unknown id 7 has key "acct:7" and an empty npid.
struct Owner {
    std::string key;  // the slots' key
    std::string npid; // what the records name
    std::uint64_t account_id = 0;
};

Owner FromNpId(const std::map<std::string, Account>& accounts, const std::string& npid) {
    const auto it = accounts.find(npid);
    // An npid without an account still gets usable slots; only its account id is 0.
    return {npid, npid, it != accounts.end() ? it->second.account_id : 0};
}

Owner FromAccountId(const std::map<std::string, Account>& accounts, std::uint64_t id) {
    // A known id resolves to the npid key, so a write by account id and a read by npid meet in the
    // same slot.
    if (const Account* account = ByAccountId(accounts, id)) {
        return {account->npid, account->npid, id};
    }
    return {"acct:" + std::to_string(id), std::string{}, id};
}

Owner FromVirtualUser(const std::string& user) {
    // The prefix keeps virtual user bob apart from the account whose npid is bob.
    return {"vu:" + user, user, 0};
}

// The target of a request: a virtual user, an account id, an online id, else the sender.
Owner Target(const std::map<std::string, Account>& accounts, const Account& self,
             const std::string& owner, const std::string& virtual_user, std::int64_t account_id) {
    if (!virtual_user.empty()) {
        return FromVirtualUser(virtual_user);
    }
    // Zero counts as no account id given, so the choice falls through to the npid.
    if (account_id != 0) {
        return FromAccountId(accounts, static_cast<std::uint64_t>(account_id));
    }
    return FromNpId(accounts, owner.empty() ? self.npid : owner);
}

// A request that names one owner's storage, and that owner.
template <typename Request>
bool ParseTarget(std::span<const std::uint8_t> message,
                 const std::map<std::string, Account>& accounts, const Account& self,
                 Request& request, Owner& owner) {
    if (!ParseRequest(message, request)) {
        return false;
    }
    // Works for request types that have these three accessors; a request without them has to call
    // ParseRequest itself. The owner is left untouched when parsing fails.
    owner = Target(accounts, self, request.ownernpid(), request.virtualuser(), request.accountid());
    return true;
}

void ToVariable(vosnet::TusVariable& out, const Owner& owner, const TusSlot* slot) {
    out.set_ownernpid(owner.npid);
    out.set_owneraccountid(static_cast<std::int64_t>(owner.account_id));
    // The owner is filled in before this point, so an absent or deleted variable still yields an
    // entry that names its owner, with hasdata left unset.
    if (slot == nullptr || !slot->has_variable) {
        return;
    }
    out.set_hasdata(true);
    out.set_variable(slot->variable);
    out.set_oldvariable(slot->old_variable);
    out.set_lastchangeddate(slot->variable_date);
    out.set_lastchangedauthornpid(slot->variable_author);
    out.set_lastchangedauthoraccountid(static_cast<std::int64_t>(slot->variable_author_account));
}

void ToStatus(vosnet::TusDataStatus& out, const Owner& owner, const TusSlot* slot) {
    out.set_ownernpid(owner.npid);
    out.set_owneraccountid(static_cast<std::int64_t>(owner.account_id));
    // Tests the data half of the slot only; a slot that holds just a variable is reported as
    // having no data. The status carries the size, and the bytes themselves are added by the
    // caller where wanted.
    if (slot == nullptr || !slot->has_data) {
        return;
    }
    out.set_hasdata(true);
    out.set_lastchangeddate(slot->data_date);
    out.set_lastchangedauthornpid(slot->data_author);
    out.set_datasize(slot->data.size());
    out.set_info(slot->info);
    out.set_lastchangedauthoraccountid(static_cast<std::int64_t>(slot->data_author_account));
}

// The author and date conditions of a write against what the slot holds now.
template <typename Request>
bool ConditionsHold(const Request& request, const std::string& author, std::uint64_t author_account,
                    std::uint64_t date) {
    // With the author condition on, the account id is always compared, but the npid only when the
    // request gives one. A request with the right npid and a different account id therefore fails.
    if (request.haslastchangedauthor()) {
        if (static_cast<std::uint64_t>(request.islastchangedauthoraccountid()) != author_account) {
            return false;
        }
        if (!request.islastchangedauthornpid().empty() &&
            request.islastchangedauthornpid() != author) {
            return false;
        }
    }
    // The date must match exactly: a slot dated 5003 refuses a request that names 5002 or 5004. A
    // slot never written has date 0.
    return !request.haslastchangeddate() || request.islastchangeddate() == date;
}

// Operation types 1 to 6: the slot is set when `current` compares so with the reference.
bool Compare(std::int32_t ope_type, std::int64_t current, std::int64_t reference) {
    // The stored value stands on the left: type 3 with 10 stored and reference 7 holds, since 10 >
    // 7. An unknown type never holds, so nothing is written for it.
    switch (ope_type) {
    case 1:
        return current == reference;
    case 2:
        return current != reference;
    case 3:
        return current > reference;
    case 4:
        return current >= reference;
    case 5:
        return current < reference;
    case 6:
        return current <= reference;
    default:
        return false;
    }
}

} // namespace

void TusService::SetFault(std::uint16_t command, ScoreFault fault, std::uint8_t error) {
    std::lock_guard lock{mutex};
    // The fault stays in force for every later request of this command until it is replaced;
    // ScoreFault::None switches it off.
    faults[command] = {fault, error};
}

void TusService::SetVariable(const std::string& owner, std::int32_t slot, std::int64_t value,
                             std::uint64_t date) {
    std::lock_guard lock{mutex};
    auto& entry = slots[{owner, slot}];
    entry.has_variable = true;
    entry.variable = value;
    // Date 0 means the next clock tick, 5001 for the first write of a new service. An explicit
    // date leaves the clock where it is.
    entry.variable_date = date != 0 ? date : ++clock;
    entry.variable_author = owner;
}

void TusService::SetData(const std::string& owner, std::int32_t slot, const VosNet::Bytes& data,
                         const std::string& info, std::uint64_t date) {
    std::lock_guard lock{mutex};
    auto& entry = slots[{owner, slot}];
    entry.has_data = true;
    entry.data = data;
    entry.info = info;
    // Draws on the same clock as the variables, so dates of both kinds can be compared across
    // slots.
    entry.data_date = date != 0 ? date : ++clock;
    entry.data_author = owner;
}

void TusService::SetSmallStorage(std::int32_t slot, const VosNet::Bytes& data,
                                 std::uint64_t last_modified) {
    std::lock_guard lock{mutex};
    small_storage[slot] = {data, last_modified};
}

std::optional<TusSlot> TusService::Slot(const std::string& owner, std::int32_t slot) const {
    std::lock_guard lock{mutex};
    // A lookup that creates nothing, so asking for a slot does not bring it into being. The caller
    // gets a copy that later requests can't change.
    const auto it = slots.find({owner, slot});
    if (it == slots.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<VosNet::Bytes> TusService::Handle(std::uint16_t command,
                                                std::span<const std::uint8_t> body,
                                                const Account* self,
                                                const std::map<std::string, Account>& accounts) {
    if (command < 201 || command > 214) {
        return std::nullopt;
    }
    // Held until the reply is built. Answer runs under it and must not call the public setters or
    // Slot, which would lock this non-recursive mutex again.
    std::lock_guard lock{mutex};
    // Faults come before the account and framing checks, so a scripted failure is sent even for a
    // request that would be refused anyway.
    if (const auto it = faults.find(command); it != faults.end()) {
        switch (it->second.first) {
        case ScoreFault::None:
            break;
        case ScoreFault::ErrorByte:
            return ErrorReply(it->second.second);
        case ScoreFault::Short:
            // Two bytes can't hold the four-byte length that frames a message.
            return ErrorReply(0, {1, 2});
        case ScoreFault::LengthPast:
            // The length field says 9, lowest byte first, but only 2 bytes follow it.
            return ErrorReply(0, {9, 0, 0, 0, 1, 2});
        case ScoreFault::Unparsable:
            // Here the length of 3 agrees with the bytes after it, so the framing passes and the
            // failure is left to the message parser.
            return ErrorReply(0, {3, 0, 0, 0, 0x0a, 0x7f, 0x41});
        }
    }
    // Communication id (12 bytes), then a u32-framed message.
    if (self == nullptr || body.size() < 16) {
        // A request without an account gets the same error as a body too short for the 12 id bytes
        // and 4 length bytes.
        return ErrorReply(1);
    }
    // Kept in 64 bits so that adding 16 can't wrap, even for a length of 0xFFFFFFFF. Bytes past
    // the message are ignored: a body of 30 with length 10 uses 26.
    const std::uint64_t length = VosNet::ReadU32(body, 12);
    if (length + 16 > body.size()) {
        return ErrorReply(1);
    }
    return Answer(command, body.subspan(16, static_cast<std::size_t>(length)), *self, accounts);
}

// Expects the caller to hold the mutex, as the helpers below touch the slots and the clock without
// locking. Slot pointers stay good while other slots are added, since map nodes don't move.
VosNet::Bytes TusService::Answer(std::uint16_t command, std::span<const std::uint8_t> message,
                                 const Account& self,
                                 const std::map<std::string, Account>& accounts) {
    const auto find = [this](const Owner& owner, std::int32_t slot) -> TusSlot* {
        // Reads go through this lookup and never create a slot; the write commands use slots[...]
        // instead, which does.
        const auto it = slots.find({owner.key, slot});
        return it != slots.end() ? &it->second : nullptr;
    };
    const auto set_variable = [&](TusSlot& slot, std::int64_t value) {
        // The old value has to be saved before the new one overwrites it. Writing 8 over 5 leaves
        // old 5; a first write, or one after a delete, leaves old 0.
        slot.old_variable = slot.has_variable ? slot.variable : 0;
        slot.has_variable = true;
        slot.variable = value;
        slot.variable_date = ++clock;
        slot.variable_author = self.npid;
        slot.variable_author_account = self.account_id;
    };
    // The friends of the sender (and the sender first when asked) whose slot holds a value.
    const auto friends = [&](std::int32_t slot_id, bool include_self, bool variables) {
        // Friends are gathered in the order of the account's list, which later decides ties in the
        // sort.
        std::vector<std::pair<Owner, TusSlot*>> list;
        std::vector<std::string> names;
        if (include_self) {
            names.push_back(self.npid);
        }
        for (const auto& f : self.friends) {
            names.push_back(f.npid);
        }
        for (const auto& name : names) {
            const Owner owner = FromNpId(accounts, name);
            TusSlot* slot = find(owner, slot_id);
            // Friends without a value are dropped here, so they count neither in the page nor in
            // the total. The multi-user queries differ: they return an entry for every owner asked
            // for.
            if (slot != nullptr && (variables ? slot->has_variable : slot->has_data)) {
                list.emplace_back(owner, slot);
            }
        }
        return list;
    };
    // Sort types 1 and 2 order by value (data: size) down and up, 3 and 4 by date down and up.
    const auto sorted = [](auto list, std::int32_t sort_type, bool variables) {
        // Dates and sizes are brought to the signed type of the variables, so one comparison
        // serves every sort.
        const auto key = [&](const TusSlot* s, bool by_date) -> std::int64_t {
            if (by_date) {
                return static_cast<std::int64_t>(variables ? s->variable_date : s->data_date);
            }
            return variables ? s->variable : static_cast<std::int64_t>(s->data.size());
        };
        const bool by_date = sort_type == 3 || sort_type == 4;
        const bool down = sort_type == 1 || sort_type == 3;
        // The stable sort keeps equal entries in gathering order, so pages of the same list agree
        // between requests. The comparisons must stay strict, as the sort requires false for equal
        // elements.
        std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
            return down ? key(a.second, by_date) > key(b.second, by_date)
                        : key(a.second, by_date) < key(b.second, by_date);
        });
        return list;
    };
    const auto multi_user = [&](const auto& request) {
        // The reply follows this order: npids, then virtual users, then account ids. Duplicates
        // are kept, so each requested owner has its own entry.
        std::vector<Owner> owners;
        for (const auto& npid : request.ownernpids()) {
            owners.push_back(FromNpId(accounts, npid));
        }
        for (const auto& user : request.virtualusers()) {
            owners.push_back(FromVirtualUser(user));
        }
        for (const auto id : request.accountids()) {
            owners.push_back(FromAccountId(accounts, static_cast<std::uint64_t>(id)));
        }
        return owners;
    };

    switch (command) {
    case 201: {
        vosnet::TusSetDataRequest request;
        Owner owner;
        if (!ParseTarget(message, accounts, self, request, owner)) {
            return ErrorReply(1);
        }
        // Creates the slot before the conditions are checked, so a new one is compared as empty
        // author, account 0 and date 0. A refused write may leave an empty slot behind, which
        // replies report as having no data.
        auto& slot = slots[{owner.key, request.slotid()}];
        if (!ConditionsHold(request, slot.data_author, slot.data_author_account, slot.data_date)) {
            return ErrorReply(ConditionFailed);
        }
        slot.has_data = true;
        slot.data.assign(request.data().begin(), request.data().end());
        slot.info = request.info();
        // Every accepted write takes a new date, so a client that conditions on the date it read
        // earlier is refused after someone else's write. The author is the sender, even in another
        // owner's slot.
        slot.data_date = ++clock;
        slot.data_author = self.npid;
        slot.data_author_account = self.account_id;
        return ErrorReply(0);
    }
    case 202: {
        vosnet::TusGetDataRequest request;
        Owner owner;
        if (!ParseTarget(message, accounts, self, request, owner)) {
            return ErrorReply(1);
        }
        const TusSlot* slot = find(owner, request.slotid());
        vosnet::TusGetDataResponse response;
        // A missing slot is a normal answer without data, not an error.
        ToStatus(*response.mutable_status(), owner, slot);
        if (slot != nullptr && slot->has_data) {
            response.set_data(std::string(slot->data.begin(), slot->data.end()));
        }
        return OkReply(response);
    }
    case 203: {
        vosnet::TusSetMultiSlotVariableRequest request;
        // Ids and values are paired by index, so unequal counts are refused before any slot is
        // written.
        if (!ParseRequest(message, request) || request.slotids_size() != request.variables_size()) {
            return ErrorReply(1);
        }
        const Owner owner =
            Target(accounts, self, request.ownernpid(), request.virtualuser(), request.accountid());
        for (int i = 0; i < request.slotids_size(); ++i) {
            // Pairs apply in order, each with its own date. Slot 1 given 4 and then 9 ends at 9
            // with old value 4.
            set_variable(slots[{owner.key, request.slotids(i)}], request.variables(i));
        }
        return ErrorReply(0);
    }
    case 204:
    case 206: {
        vosnet::TusGetMultiSlotVariableRequest request; // the same layout for both
        Owner owner;
        if (!ParseTarget(message, accounts, self, request, owner)) {
            return ErrorReply(1);
        }
        if (command == 204) {
            vosnet::TusVariableResponse response;
            for (const auto slot : request.slotids()) {
                // Slots never written still add an entry, so the reply lines up with the requested
                // ids one for one.
                ToVariable(*response.add_variables(), owner, find(owner, slot));
            }
            return OkReply(response);
        }
        vosnet::TusDataStatusResponse response;
        for (const auto slot : request.slotids()) {
            ToStatus(*response.add_statuses(), owner, find(owner, slot));
        }
        return OkReply(response);
    }
    case 205: {
        vosnet::TusAddAndGetVariableRequest request;
        Owner owner;
        if (!ParseTarget(message, accounts, self, request, owner)) {
            return ErrorReply(1);
        }
        auto& slot = slots[{owner.key, request.slotid()}];
        if (!ConditionsHold(request, slot.variable_author, slot.variable_author_account,
                            slot.variable_date)) {
            return ErrorReply(ConditionFailed);
        }
        // An unset variable counts as 0. With 10 stored, adding -3 stores 7 and keeps 10 as the
        // old value, and the reply shows both.
        set_variable(slot, (slot.has_variable ? slot.variable : 0) + request.invariable());
        vosnet::TusVariableResponse response;
        ToVariable(*response.add_variables(), owner, &slot);
        return OkReply(response);
    }
    case 207: {
        vosnet::TusGetMultiUserDataStatusRequest request;
        if (!ParseRequest(message, request)) {
            return ErrorReply(1);
        }
        vosnet::TusDataStatusResponse response;
        for (const auto& owner : multi_user(request)) {
            ToStatus(*response.add_statuses(), owner, find(owner, request.slotid()));
        }
        return OkReply(response);
    }
    case 208:
    case 212: {
        vosnet::TusGetFriendsVariableRequest request; // the same layout for both
        if (!ParseRequest(message, request)) {
            return ErrorReply(1);
        }
        const bool variables = command == 212;
        const auto list = sorted(friends(request.slotid(), request.includeself(), variables),
                                 request.sorttype(), variables);
        // Both ends are clamped to the list. With 5 entries, start 4 and length 10 give the one
        // entry at index 4; start 9 becomes 5 and gives an empty page.
        const std::size_t start = std::min<std::size_t>(request.startindex(), list.size());
        const std::size_t end =
            std::min<std::size_t>(list.size(), start + std::size_t{request.arraylen()});
        if (variables) {
            vosnet::TusVariableResponse response;
            for (std::size_t i = start; i < end; ++i) {
                ToVariable(*response.add_variables(), list[i].first, list[i].second);
            }
            // Counts the whole filtered list, not the page, so a client can tell how many entries
            // there are to fetch.
            response.set_total(static_cast<std::uint32_t>(list.size()));
            return OkReply(response);
        }
        vosnet::TusDataStatusResponse response;
        for (std::size_t i = start; i < end; ++i) {
            ToStatus(*response.add_statuses(), list[i].first, list[i].second);
        }
        response.set_total(static_cast<std::uint32_t>(list.size()));
        return OkReply(response);
    }
    case 209: {
        vosnet::TusDeleteMultiSlotDataRequest request;
        Owner owner;
        if (!ParseTarget(message, accounts, self, request, owner)) {
            return ErrorReply(1);
        }
        for (const auto id : request.slotids()) {
            // The slot itself stays, with its data date and author, so later conditional writes
            // are still compared with the last write. Its variable is not touched, and ids without
            // a slot are skipped.
            if (TusSlot* slot = find(owner, id)) {
                slot->has_data = false;
                slot->data.clear();
                slot->info.clear();
            }
        }
        return ErrorReply(0);
    }
    case 210: {
        vosnet::TusGetMultiUserVariableRequest request;
        if (!ParseRequest(message, request)) {
            return ErrorReply(1);
        }
        vosnet::TusVariableResponse response;
        for (const auto& owner : multi_user(request)) {
            ToVariable(*response.add_variables(), owner, find(owner, request.slotid()));
        }
        return OkReply(response);
    }
    case 211: {
        vosnet::TusTryAndSetVariableRequest request;
        Owner owner;
        if (!ParseTarget(message, accounts, self, request, owner)) {
            return ErrorReply(1);
        }
        auto& slot = slots[{owner.key, request.slotid()}];
        if (!ConditionsHold(request, slot.variable_author, slot.variable_author_account,
                            slot.variable_date)) {
            return ErrorReply(ConditionFailed);
        }
        // Without a compare value the new value is its own reference. Type 5 then keeps the
        // highest: with 10 stored, 12 is written as 10 < 12, while 7 is not. An unset variable
        // enters the comparison as 0.
        const std::int64_t current = slot.has_variable ? slot.variable : 0;
        const std::int64_t reference =
            request.hascomparevalue() ? request.comparevalue() : request.variable();
        if (Compare(request.opetype(), current, reference)) {
            set_variable(slot, request.variable());
        }
        // A comparison that doesn't hold is no error: the reply is the same kind either way and
        // shows the variable as it now stands.
        vosnet::TusVariableResponse response;
        ToVariable(*response.add_variables(), owner, &slot);
        return OkReply(response);
    }
    case 213: {
        vosnet::TusDeleteMultiSlotVariableRequest request;
        Owner owner;
        if (!ParseTarget(message, accounts, self, request, owner)) {
            return ErrorReply(1);
        }
        for (const auto id : request.slotids()) {
            if (TusSlot* slot = find(owner, id)) {
                // Clears the variable half only; data in the same slot survives, as do the
                // variable's date and author.
                slot->has_variable = false;
                slot->variable = 0;
                slot->old_variable = 0;
            }
        }
        return ErrorReply(0);
    }
    case 214: {
        vosnet::TssGetDataRequest request;
        if (!ParseRequest(message, request)) {
            return ErrorReply(1);
        }
        vosnet::TssGetDataResponse response;
        // These blobs belong to no owner; every account reads the same one by slot id. An unknown
        // id gets a successful reply with none of the fields set.
        const auto it = small_storage.find(request.slotid());
        if (it != small_storage.end()) {
            const auto& blob = it->second.first;
            // The offset is capped at the blob's size. For 10 bytes, offset 4 returns the last 6
            // and offset 50 returns none, while the content length stays 10.
            const std::size_t start =
                request.hasoffset() ? std::min<std::uint64_t>(request.offset(), blob.size()) : 0;
            response.set_lastmodified(it->second.second);
            response.set_contentlength(blob.size());
            response.set_data(
                std::string(blob.begin() + static_cast<std::ptrdiff_t>(start), blob.end()));
        }
        return OkReply(response);
    }
    default:
        // Handle passes only 201 to 214, and each of those has its own case above.
        return ErrorReply(1);
    }
}

} // namespace VosNetTest
