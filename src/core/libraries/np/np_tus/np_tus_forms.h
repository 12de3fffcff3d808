// The six forms an operation comes in, what each names its owner by and which record layout it
// fills; the operation files share them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/libraries/np/np_handler/np_tus_requests.h"
#include "core/libraries/np/np_tus/np_tus_internal.h"

namespace Libraries::Np::NpTus {

inline constexpr std::int32_t MaxSlots = 64;
inline constexpr std::int32_t MaxUsers = 101;
inline constexpr std::int32_t MaxFriends = 100;
inline constexpr std::int32_t TssSlots = 16;

// An argument check's refusal: its line under the export's name, then its code.
#define TUS_FAIL(code, ...)                                                                        \
    do {                                                                                           \
        TUS_LOG(Error, form.name, __VA_ARGS__);                                                    \
        return code;                                                                               \
    } while (0)

// V: the plain form; the other names are the forms' suffixes.
enum class Variant { V, VVUser, VA, VAVUser, VForCrossSave, VForCrossSaveVUser };

struct Form {
    const char* name; // the export's, for its log lines
    Variant variant;
};

// The asynchronous export of an operation family in one form, named as the game knows it.
#define TUS_NAME(family, suffix) "sceNpTus" #family #suffix "Async"
#define TUS_FORM(family, suffix)                                                                   \
    Form {                                                                                         \
        TUS_NAME(family, suffix), Variant::V##suffix                                               \
    }

constexpr bool IsVUser(Variant v) {
    return v == Variant::VVUser || v == Variant::VAVUser || v == Variant::VForCrossSaveVUser;
}
constexpr bool IsAccount(Variant v) {
    return v == Variant::VA || v == Variant::VForCrossSave;
}
constexpr TusRecordForm RecordForm(Variant v) {
    switch (v) {
    case Variant::V:
    case Variant::VVUser:
        return TusRecordForm::Plain;
    case Variant::VA:
    case Variant::VAVUser:
        return TusRecordForm::A;
    default:
        return TusRecordForm::CrossSave;
    }
}
// Of three things, the one that goes with the form's record layout.
template <typename T>
constexpr T ByRecordForm(Variant v, T plain, T a, T cross_save) {
    switch (RecordForm(v)) {
    case TusRecordForm::Plain:
        return plain;
    case TusRecordForm::A:
        return a;
    default:
        return cross_save;
    }
}
constexpr const char* VariableName(Variant v) {
    return ByRecordForm<const char*>(v, "OrbisNpTusVariable", "OrbisNpTusVariableA",
                                     "OrbisNpTusVariableForCrossSave");
}
constexpr const char* StatusName(Variant v) {
    return ByRecordForm<const char*>(v, "OrbisNpTusDataStatus", "OrbisNpTusDataStatusA",
                                     "OrbisNpTusDataStatusForCrossSave");
}
constexpr std::size_t StatusRecordSize(Variant v) {
    return RecordForm(v) == TusRecordForm::Plain ? TusDataStatusSize : TusDataStatusASize;
}

// The owner argument of a single-owner form, as the game gave it.
struct Target {
    const OrbisNpId* np_id = nullptr;
    const char* virtual_user = nullptr;
    std::uint64_t account_id = 0;
};
inline Target MakeTarget(const OrbisNpId* np_id) {
    return {np_id, nullptr, 0};
}
inline Target MakeTarget(const char* virtual_user) {
    return {nullptr, virtual_user, 0};
}
inline Target MakeTarget(std::uint64_t account_id) {
    return {nullptr, nullptr, account_id};
}
// The owner argument for an argument line: its name and its value as text.
std::pair<const char*, std::string>
TargetForLog(Variant v, const Target& target, const char* np_id_name = "targetNpId",
             const char* virtual_user_name = "targetVirtualUserId");
// Whether the form's owner pointer is null (an account id never is).
bool TargetMissing(Variant v, const Target& target);

// The owner as the handler takes it.
struct Owner {
    std::string np_id;
    std::string virtual_user;
    std::uint64_t account_id = 0;
};
// The owner of a single-owner form after the request was resolved: the plain form's empty or
// missing NP id names the title context's own; `virtual_user` was read before.
Owner ChooseOwner(Variant v, const Target& target, const std::string& virtual_user,
                  const Resolved& resolved);

// The three record pointers with the game's one in the form's place.
struct Records {
    void* plain = nullptr;
    void* a = nullptr;
    void* cross_save = nullptr;
};
Records PlaceRecords(Variant v, void* records);

// The virtual user text of a form that names one, read before anything is resolved: 0, or the
// refusal logged (unreadable, or empty with the form's own `empty_message`).
std::int32_t ReadVirtualUser(const Form& form, const Target& target, const char* empty_message,
                             std::string& out);

// The first `count` slot ids; none when they cannot be read.
std::optional<std::vector<std::int32_t>> ReadSlotIds(const std::int32_t* slot_ids,
                                                     std::int32_t count);
bool AnyNegative(const std::vector<std::int32_t>& slots);

// Resolves the request, installs the new context and runs `send` with it: the common tail of
// the operations that keep no transfer state.
template <typename Send>
std::int32_t Run(std::int32_t req_id, Send send) {
    Resolved resolved;
    if (const std::int32_t code = ResolveTus(req_id, resolved); code != 0) {
        return code;
    }
    std::shared_ptr<TusRequestCtx> ctx;
    if (const std::int32_t code = InstallContext(req_id, ctx); code != 0) {
        return code;
    }
    return FinishSend(resolved, ctx, send(resolved, std::shared_ptr{ctx}));
}

// Run for a request on one owner's records: `send` also gets the owner chosen and the record
// array the game's pointer is in the variant.
template <typename Send>
std::int32_t RunOnRecords(std::int32_t req_id, Variant v, const Target& target,
                          const std::string& virtual_user, void* records, Send send) {
    return Run(req_id, [&](const Resolved& resolved, std::shared_ptr<TusRequestCtx>&& ctx) {
        const Owner owner = ChooseOwner(v, target, virtual_user, resolved);
        return send(resolved, owner, PlaceRecords(v, records), std::move(ctx));
    });
}

// The synchronous twin of an asynchronous export: same arguments, then a wait.
#define TUS_SYNC_BODY(async_name, ...) return WaitForResult(req_id, async_name(req_id, __VA_ARGS__))

} // namespace Libraries::Np::NpTus
