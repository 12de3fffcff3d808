/*
 * Turns an operation's form and the owner argument the game gave into what the handler takes. The
 * virtual user and the slot ids are copied out of guest memory before the request is resolved; the
 * owner is chosen afterwards, because the title context's own online id is known only then.
 */
#include "core/libraries/np/np_tus/np_tus_forms.h"

#include <algorithm>

namespace Libraries::Np::NpTus {

std::pair<const char*, std::string> TargetForLog(Variant v, const Target& target,
                                                 const char* np_id_name,
                                                 const char* virtual_user_name) {
    if (IsVUser(v)) {
        return {virtual_user_name, LogText(target.virtual_user)};
    }
    if (IsAccount(v)) {
        return {"targetAccountId", std::to_string(target.account_id)};
    }
    return {np_id_name, LogText(target.np_id)};
}

// A null NP id does not count as missing here, so an operation that insists on one tests np_id
// itself.
bool TargetMissing(Variant v, const Target& target) {
    return IsVUser(v) && target.virtual_user == nullptr;
}

Owner ChooseOwner(Variant v, const Target& target, const std::string& virtual_user,
                  const Resolved& resolved) {
    Owner owner;
    if (IsVUser(v)) {
        owner.virtual_user = virtual_user;
    } else if (IsAccount(v)) {
        owner.account_id = target.account_id;
    } else {
        owner.np_id = OnlineIdText(target.np_id).value_or(std::string{});
        // A null pointer and an empty id both give empty text, and both stand for the context's
        // own id.
        if (owner.np_id.empty()) {
            owner.np_id = resolved.own_online_id;
        }
    }
    return owner;
}

Records PlaceRecords(Variant v, void* records) {
    return ByRecordForm<Records>(v, {records, nullptr, nullptr}, {nullptr, records, nullptr},
                                 {nullptr, nullptr, records});
}

std::int32_t ReadVirtualUser(const Form& form, const Target& target, const char* empty_message,
                             std::string& out) {
    if (!IsVUser(form.variant)) {
        return 0;
    }
    const auto text = GuestText16(target.virtual_user);
    if (!text) {
        TUS_FAIL(ErrorInvalidArgument, "virtual user id is not readable");
    }
    // A null pointer is refused here too, since GuestText16 reads it as empty text.
    if (text->empty()) {
        TUS_FAIL(ErrorInvalidArgument, "{}", empty_message);
    }
    out = *text;
    return 0;
}

std::optional<std::vector<std::int32_t>> ReadSlotIds(const std::int32_t* slot_ids,
                                                     std::int32_t count) {
    // Clamped before the cast: -1 would otherwise become a huge unsigned count.
    const auto n = static_cast<std::size_t>(std::max(count, 0));
    if (!Core::GuestCanRead(slot_ids, n * sizeof(std::int32_t))) {
        return std::nullopt;
    }
    return std::vector<std::int32_t>(slot_ids, slot_ids + n);
}

bool AnyNegative(const std::vector<std::int32_t>& slots) {
    return std::any_of(slots.begin(), slots.end(), [](std::int32_t id) { return id < 0; });
}

} // namespace Libraries::Np::NpTus
