// Variables: reads of many slots, many owners or the user's friends, and the writes, the
// add-and-get and try-and-set operations and the deletes of variable and data slots.
#include <algorithm>
#include <string_view>

#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_tus/np_tus_forms.h"

namespace Libraries::Np::NpTus {

namespace {

// The author condition of add-and-get and try-and-set: an NP id in the plain and VUser forms,
// an account id in the others.
struct Conditions {
    // Kept apart from the values so that a condition on account 0, or on an empty name, still
    // differs from no condition at all.
    bool author_given = false;
    // Filled in the A and cross-save layouts, while author_np_id is filled in the plain layout.
    // The one not in use keeps its default, and both are passed to the handler.
    std::int64_t author_account = 0;
    std::string author_np_id;
    // Works as author_given does: a date of 0 with this set is a real condition, while a null date
    // pointer leaves it false.
    bool date_given = false;
    std::uint64_t date = 0;
};
// The author comes as an untyped pointer because its type depends on the form. A null author or
// date is no error and just leaves its condition off. On failure the reason is already logged,
// `out` may be half filled, and the caller supplies the error code.
bool ReadConditions(const Form& form, const void* author, const std::uint64_t* date,
                    Conditions& out) {
    out.author_given = author != nullptr;
    if (author != nullptr) {
        // The record layout decides, not the way the owner is named: VAVUser names its owner by a
        // virtual user but its author by an account id, so testing IsAccount here would read the
        // wrong type.
        if (RecordForm(form.variant) == TusRecordForm::Plain) {
            const auto text = OnlineIdText(static_cast<const OrbisNpId*>(author));
            // Refuses just an id that cannot be read. One that reads as empty text goes on as a
            // given condition with an empty name; it is not replaced by the context's own id as an
            // empty owner is.
            if (!text) {
                TUS_LOG(Error, form.name, "isLastChangedAuthor is not readable");
                return false;
            }
            out.author_np_id = *text;
        } else {
            const auto* account = static_cast<const std::uint64_t*>(author);
            if (!GuestRecordReadable(account)) {
                TUS_LOG(Error, form.name, "isLastChangedAuthor is not readable");
                return false;
            }
            out.author_account = static_cast<std::int64_t>(*account);
        }
    }
    out.date_given = date != nullptr;
    if (date != nullptr) {
        // The pointer is known to be non-null here, so a failure means that the date cannot be
        // read at that address.
        if (!GuestRecordReadable(date)) {
            TUS_LOG(Error, form.name, "isLastChangedDate is not readable");
            return false;
        }
        out.date = *date;
    }
    return true;
}

// What an operation on conditions reads from the guest, in this order: the virtual user, then
// the author and date conditions.
std::int32_t ReadUserAndConditions(const Form& form, const Target& target,
                                   const char* empty_message, const void* author,
                                   const std::uint64_t* date, std::string& virtual_user,
                                   Conditions& conditions) {
    if (const std::int32_t code = ReadVirtualUser(form, target, empty_message, virtual_user);
        code != 0) {
        return code;
    }
    // ReadConditions has logged which argument was at fault, so just the code is left to return.
    if (!ReadConditions(form, author, date, conditions)) {
        return ErrorInvalidArgument;
    }
    return 0;
}

// Checks run from the cheapest to those that touch guest memory: pointers and counts, slot ids,
// array size, then the virtual user text. The first failing check decides the code the game sees,
// so moving one changes the answer to a call with several faults. Nothing is resolved or sent
// until they have passed.
std::int32_t GetMultiSlotVariable(const Form& form, std::int32_t req_id, Target target,
                                  const std::int32_t* slot_ids, void* array,
                                  std::uint64_t array_size, std::int32_t array_len, void* option) {
    const Variant v = form.variant;
    // The VVUser form has its own argument names, messages and grouping of checks. An array_len of
    // 0 with valid pointers, for example, gives ErrorNullArgument there and ErrorInvalidArgument
    // in the other five forms.
    const bool set2 = v == Variant::VVUser;
    const char* size_name = set2 ? "variableArraySize" : "variablesSize";
    // Taken before the checks so that a refused call still has its arguments in the log. That
    // works with bad pointers too: a null or unreadable owner comes out as empty text.
    const auto [target_name, target_text] =
        TargetForLog(v, target, "npId", set2 ? "targetVirtualUserId" : "virtualUserId");
    TUS_LOG(Info, form.name,
            "reqId = {}, {} = {}, slotIds = {}, variableArray = {}, {} = {}, arrayLen = {}, "
            "option = {}",
            req_id, target_name, target_text, fmt::ptr(slot_ids), array, size_name, array_size,
            array_len, option);
    if (set2) {
        if (TargetMissing(v, target) || slot_ids == nullptr || array == nullptr || array_len <= 0) {
            TUS_FAIL(ErrorNullArgument, "insufficient argument");
        }
        if (option != nullptr) {
            TUS_FAIL(ErrorInvalidArgument, "invalid argument");
        }
        // Has to come before ReadSlotIds, as it bounds what is read and copied there: 64 slots
        // pass, 65 are refused.
        if (array_len > MaxSlots) {
            TUS_FAIL(ErrorTooManySlots, "too many slots: arrayLen={} (max {})", array_len,
                     MaxSlots);
        }
    } else {
        // For the account forms TargetMissing is false whatever the id, and a null NP id in the
        // plain form passes as well; ChooseOwner later puts the context's own id in its place.
        if (slot_ids == nullptr || array == nullptr || TargetMissing(v, target)) {
            TUS_FAIL(ErrorNullArgument, "insufficient argument");
        }
        if (array_len <= 0 || option != nullptr) {
            TUS_FAIL(ErrorInvalidArgument, "Invalid argument");
        }
        if (array_len > MaxSlots) {
            TUS_FAIL(ErrorTooManySlots, "Too many slots requested: {}", array_len);
        }
    }
    // The handler is given this copy, so the ids that were checked are the ids that are sent, even
    // if the game changes its array meanwhile.
    const auto slots = ReadSlotIds(slot_ids, array_len);
    if (!slots || AnyNegative(*slots)) {
        if (set2) {
            TUS_FAIL(ErrorInvalidArgument, "invalid argument");
        }
        TUS_FAIL(ErrorInvalidArgument, "Invalid slot ID found");
    }
    // The size must match exactly; a larger array is refused as well. With array_len 3 it has to
    // be three times TusVariableSize. That record size is the same for the six forms, and
    // VariableName changes just the type named in the log. array_len lies between 1 and 64 here,
    // so the cast and the product cannot wrap.
    const std::uint64_t expected = static_cast<std::uint64_t>(array_len) * TusVariableSize;
    if (array_size != expected) {
        TUS_FAIL(ErrorSizeMismatch, "size mismatch: {}={} but arrayLen {} * sizeof({})={}",
                 size_name, array_size, array_len, VariableName(v), expected);
    }
    // Stays empty in the forms that name no virtual user, for which ReadVirtualUser returns 0
    // without touching it.
    std::string virtual_user;
    if (const std::int32_t code = ReadVirtualUser(
            form, target, set2 ? "invalid argument" : "Invalid virtual user ID", virtual_user);
        code != 0) {
        return code;
    }
    // Run calls the lambda before it returns, so capturing `slots` and the other locals by
    // reference holds. An operation that kept the lambda for later would need copies instead.
    return RunOnRecords(req_id, v, target, virtual_user, array,
                        [&](const Resolved& resolved, const Owner& owner, const Records& records,
                            std::shared_ptr<TusRequestCtx>&& ctx) {
                            // The call has the same shape for the six forms: the game's array sits
                            // in one of the three record pointers and the other two are null.
                            // Likewise the owner is in one of np_id, virtual_user and account_id,
                            // with the rest left empty or 0.
                            return NpHandler::Instance().TusGetMultiSlotVariable(
                                resolved.user_id, resolved.service_label, owner.np_id,
                                owner.virtual_user, *slots, records.plain,
                                static_cast<std::uint64_t>(array_len), std::move(ctx), records.a,
                                static_cast<std::int64_t>(owner.account_id), records.cross_save);
                        });
}

// The owners of a multi-user form, one list filled; the plain form's empty entries name the
// title context's own id once it is known.
struct OwnerLists {
    // Filled last, while the request is being sent, because an empty entry needs the online id of
    // the resolved context. The other two lists depend on nothing resolved and are filled during
    // the checks.
    std::vector<std::string> np_ids;
    std::vector<std::string> virtual_users;
    std::vector<std::uint64_t> account_ids;
};

// The game's array of the many-owner and friends queries holds `array_len` status or variable
// records of the form's size.
std::int32_t CheckArraySize(const Form& form, bool statuses, std::uint64_t array_size,
                            std::int32_t array_len) {
    const Variant v = form.variant;
    // Status records come in two sizes, the plain one and the one the A and cross-save layouts
    // share, whereas variable records have a single size.
    const std::size_t record = statuses ? StatusRecordSize(v) : TusVariableSize;
    // Callers must have refused an array_len below 1 first: a negative one would turn into a huge
    // unsigned number in this cast. Both callers also apply their upper limit before coming here.
    const std::uint64_t expected = static_cast<std::uint64_t>(array_len) * record;
    if (array_size != expected) {
        TUS_FAIL(ErrorSizeMismatch, "size mismatch: {}={} but arrayLen {} * sizeof({})={}",
                 statuses ? "statusArraySize" : "variableArraySize", array_size, array_len,
                 statuses ? StatusName(v) : VariableName(v), expected);
    }
    return 0;
}

// The variable and data-status queries of many owners check and send the same way.
std::int32_t GetMultiUser(const Form& form, bool statuses, std::int32_t req_id, const void* targets,
                          std::int32_t slot_id, void* array, std::uint64_t array_size,
                          std::int32_t array_len, void* option) {
    // `statuses` is worked out by the export macro from the family name: GetMultiUserDataStatus
    // ends with DataStatus and gives true, GetMultiUserVariable gives false. It picks the names in
    // the log, the record size and the handler call; the checks on owners and counts do not depend
    // on it.
    const Variant v = form.variant;
    const char* targets_name = IsVUser(v)     ? "targetVirtualUserIdArray"
                               : IsAccount(v) ? "targetAccountIdArray"
                                              : "targetNpIdArray";
    TUS_LOG(Info, form.name,
            "reqId = {}, {} = {}, slotId = {}, {} = {}, {} = {}, arrayLen = {}, option = {}",
            req_id, targets_name, targets, slot_id, statuses ? "statusArray" : "variableArray",
            array, statuses ? "statusArraySize" : "variableArraySize", array_size, array_len,
            option);
    // The plain and VVUser forms count a bad array_len among the missing arguments. With valid
    // pointers and array_len 0 they return ErrorNullArgument, where the other four return
    // ErrorInvalidArgument.
    const bool set1 = v == Variant::V || v == Variant::VVUser;
    if (set1) {
        if (targets == nullptr || array == nullptr || array_len <= 0) {
            TUS_FAIL(ErrorNullArgument, "missing required argument");
        }
        if (option != nullptr || slot_id < 0) {
            TUS_FAIL(ErrorInvalidArgument, "invalid argument");
        }
    } else {
        if (targets == nullptr || array == nullptr) {
            TUS_FAIL(ErrorNullArgument, "insufficient argument");
        }
        if (slot_id < 0 || array_len <= 0 || option != nullptr) {
            TUS_FAIL(ErrorInvalidArgument, "invalid argument");
        }
    }
    // 101 owners pass and 102 are refused. The test stands before the size check and the owner
    // reads, so the loops and copies below are bounded by it.
    if (array_len > MaxUsers) {
        TUS_FAIL(ErrorTooManyUsers, "too many users: arrayLen={} (max {})", array_len, MaxUsers);
    }
    if (const std::int32_t code = CheckArraySize(form, statuses, array_size, array_len);
        code != 0) {
        return code;
    }
    const auto count = static_cast<std::size_t>(array_len);
    OwnerLists lists;
    if (IsVUser(v)) {
        // Virtual users lie in the array at a fixed step of 20 bytes, with at most 16 characters
        // read from each: entry 0 starts at byte 0, entry 2 at byte 40. Stepping by the text
        // length instead would lose the later entries.
        const auto* base = static_cast<const char*>(targets);
        for (std::size_t i = 0; i < count; ++i) {
            const auto text = GuestText16(base + i * VirtualUserStride);
            if (!text) {
                TUS_FAIL(ErrorInvalidArgument, "virtual user id is not readable");
            }
            // One empty entry refuses the whole request, unlike the plain form, where an empty NP
            // id stands for the context's own.
            if (text->empty()) {
                if (set1) {
                    TUS_FAIL(ErrorInvalidArgument, "invalid argument");
                }
                TUS_FAIL(ErrorInvalidArgument, "empty virtual user at index {}", i);
            }
            lists.virtual_users.push_back(*text);
        }
    } else if (IsAccount(v)) {
        const auto* ids = static_cast<const std::uint64_t*>(targets);
        // The array is tested as a whole before the copy; at the limit of 101 ids that is 808
        // bytes.
        if (!Core::GuestCanRead(ids, count * sizeof(std::uint64_t))) {
            TUS_FAIL(ErrorInvalidArgument, "targetAccountIdArray is not readable");
        }
        lists.account_ids.assign(ids, ids + count);
    } else {
        // The plain form is the one left after the virtual user and account branches. Its ids are
        // tested for readability here, so that a bad array is refused before anything is resolved,
        // but their text is taken later, inside the lambda.
        if (!Core::GuestCanRead(targets, count * NpIdStride)) {
            TUS_FAIL(ErrorInvalidArgument, "targetNpIdArray is not readable");
        }
    }
    return Run(req_id, [&](const Resolved& resolved, std::shared_ptr<TusRequestCtx>&& ctx) {
        if (v == Variant::V) {
            const auto* ids = static_cast<const OrbisNpId*>(targets);
            for (std::size_t i = 0; i < count; ++i) {
                std::string text = *OnlineIdText(ids + i);
                // An empty entry is replaced, not dropped, so the list keeps the game's length and
                // order. For the ids "a", "" and "b" it becomes "a", the own id, "b".
                lists.np_ids.push_back(text.empty() ? resolved.own_online_id : std::move(text));
            }
        }
        const Records records = PlaceRecords(v, array);
        auto& handler = NpHandler::Instance();
        // Both calls take the same lists, and those the form does not use are passed empty.
        if (statuses) {
            return handler.TusGetMultiUserDataStatus(resolved.user_id, resolved.service_label,
                                                     slot_id, lists.np_ids, lists.virtual_users,
                                                     lists.account_ids, records.plain, records.a,
                                                     count, std::move(ctx), records.cross_save);
        }
        return handler.TusGetMultiUserVariable(
            resolved.user_id, resolved.service_label, slot_id, lists.np_ids, lists.virtual_users,
            lists.account_ids, records.plain, records.a, count, std::move(ctx), records.cross_save);
    });
}

// Has no owner argument: the query goes out for the resolved user. The checks come in the order
// pointer, plain values, count, sort order, array size and lastly the option record, which is the
// one thing read from guest memory here.
std::int32_t GetFriends(const Form& form, bool statuses, std::int32_t req_id, std::int32_t slot_id,
                        std::int32_t include_self, std::int32_t sort_type, void* array,
                        std::uint64_t array_size, std::int32_t array_len, const void* option) {
    const Variant v = form.variant;
    TUS_LOG(Info, form.name,
            "reqId = {}, slotId = {}, includeSelf = {}, sortType = {}, {} = {}, {} = {}, "
            "arrayLen = {}, option = {}",
            req_id, slot_id, include_self, sort_type, statuses ? "statusArray" : "variableArray",
            array, statuses ? "statusArraySize" : "variableArraySize", array_size, array_len,
            option);
    // Sets the plain form apart from the A and cross-save ones: it refuses any option and logs
    // shorter messages, while the others take an option record with a start rank and a place for
    // the total.
    const bool plain = v == Variant::V;
    // The data-status queries sort by two orders, the variable reads by four.
    const std::int32_t max_sort = statuses ? 2 : 4;
    if (array == nullptr) {
        TUS_FAIL(ErrorNullArgument, "insufficient argument");
    }
    if (slot_id < 0 || array_len <= 0 || (plain && option != nullptr)) {
        TUS_FAIL(ErrorInvalidArgument, "invalid argument");
    }
    // 100 entries pass and 101 are refused, one fewer than GetMultiUser allows. The code is the
    // one for too many users in each form; the forms differ in the log line alone.
    if (array_len > MaxFriends) {
        if (plain) {
            TUS_FAIL(ErrorTooManyUsers, "too many friends");
        }
        TUS_FAIL(ErrorTooManyUsers, "too many entries: arrayLen={} (max {})", array_len,
                 MaxFriends);
    }
    // Orders count from 1. A sort_type of 3 is therefore accepted for variables, where the maximum
    // is 4, and refused for data statuses, where it is 2.
    if (sort_type < 1 || sort_type > max_sort) {
        if (plain) {
            TUS_FAIL(ErrorInvalidArgument, "invalid argument");
        }
        TUS_FAIL(ErrorInvalidArgument, "invalid sortType {}", sort_type);
    }
    if (const std::int32_t code = CheckArraySize(form, statuses, array_size, array_len);
        code != 0) {
        return code;
    }
    // Without an option, or with one whose start rank is null, the list starts at its first entry.
    std::uint32_t start_index = 0;
    std::uint32_t* total_count = nullptr;
    if (option != nullptr) {
        // One record type serves both queries, and the choice of name further down affects just
        // the log line. The plain form does not get here, as it has already refused a non-null
        // option.
        const auto* opt = static_cast<const OrbisNpTusGetFriendsOptParam*>(option);
        if (!GuestRecordReadable(opt)) {
            TUS_FAIL(ErrorInvalidArgument, "option is not readable");
        }
        // Tested before the pointers in the record are used, because a different size means the
        // game filled in some other layout. The match must be exact.
        if (opt->size != sizeof(OrbisNpTusGetFriendsOptParam)) {
            TUS_FAIL(ErrorSizeMismatch, "size mismatch: option->size={} but sizeof({})={}",
                     opt->size,
                     statuses ? "OrbisNpTusGetFriendsDataStatusOptParam"
                              : "OrbisNpTusGetFriendsVariableOptParam",
                     sizeof(OrbisNpTusGetFriendsOptParam));
        }
        if (opt->start_serial_rank != nullptr) {
            if (!GuestRecordReadable(opt->start_serial_rank)) {
                TUS_FAIL(ErrorInvalidArgument, "startSerialRank is not readable");
            }
            // Has to be refused before the subtraction: the rank is unsigned, and 0 - 1 would wrap
            // to 4294967295.
            if (*opt->start_serial_rank == 0) {
                TUS_FAIL(ErrorInvalidArgument, "startSerialRank must be 1-based");
            }
            // From the game's 1-based rank to the handler's 0-based index: rank 1 gives 0 and rank
            // 11 gives 10.
            start_index = *opt->start_serial_rank - 1;
        }
        total_count = opt->total_count;
    }
    // `option` is not looked at again from here on; what it held has been taken into start_index
    // and total_count, which stay 0 and null when there was none.
    return Run(req_id, [&](const Resolved& resolved, std::shared_ptr<TusRequestCtx>&& ctx) {
        const Records records = PlaceRecords(v, array);
        const auto count = static_cast<std::uint32_t>(array_len);
        auto& handler = NpHandler::Instance();
        if (statuses) {
            return handler.TusGetFriendsDataStatus(resolved.user_id, resolved.service_label,
                                                   slot_id, include_self != 0, sort_type, count,
                                                   records.plain, records.a, count, std::move(ctx),
                                                   start_index, total_count, records.cross_save);
        }
        return handler.TusGetFriendsVariable(resolved.user_id, resolved.service_label, slot_id,
                                             include_self != 0, sort_type, count, records.plain,
                                             records.a, count, std::move(ctx), start_index,
                                             total_count, records.cross_save);
    });
}

// The write counterpart of GetMultiSlotVariable. It fills no records, so there is no array size to
// compare, but the values have to be read from the game as well as the slot ids.
std::int32_t SetMultiSlotVariable(const Form& form, std::int32_t req_id, Target target,
                                  const std::int32_t* slot_ids, const std::int64_t* variables,
                                  std::int32_t array_len, void* option) {
    const Variant v = form.variant;
    const auto [target_name, target_text] = TargetForLog(v, target, "npId", "virtualUserId");
    TUS_LOG(Info, form.name,
            "reqId = {}, {} = {}, slotIds = {}, variables = {}, arrayLen = {}, option = {}", req_id,
            target_name, target_text, fmt::ptr(slot_ids), fmt::ptr(variables), array_len, option);
    // A null NP id in the plain form is not refused: TargetMissing looks at virtual users alone,
    // and ChooseOwner then writes to the context's own id.
    if (TargetMissing(v, target) || slot_ids == nullptr || variables == nullptr) {
        TUS_FAIL(ErrorNullArgument, "insufficient argument");
    }
    if (array_len < 1 || option != nullptr) {
        TUS_FAIL(ErrorInvalidArgument, "Invalid argument");
    }
    if (array_len > MaxSlots) {
        TUS_FAIL(ErrorTooManySlots, "Too many slots requested: {}", array_len);
    }
    const auto slots = ReadSlotIds(slot_ids, array_len);
    if (!slots || AnyNegative(*slots)) {
        TUS_FAIL(ErrorInvalidArgument, "Invalid slot ID found");
    }
    const auto count = static_cast<std::size_t>(array_len);
    // The count is between 1 and 64 by now, so at most 512 bytes are tested, and the copy below
    // reads exactly that range.
    if (!Core::GuestCanRead(variables, count * sizeof(std::int64_t))) {
        TUS_FAIL(ErrorInvalidArgument, "variables are not readable");
    }
    // Slots and values are two arrays that belong together by position. Both copies keep the
    // game's order and have `count` entries, so index i of one still goes with index i of the
    // other.
    const std::vector<std::int64_t> values(variables, variables + count);
    std::string virtual_user;
    if (const std::int32_t code =
            ReadVirtualUser(form, target, "Invalid virtual user ID", virtual_user);
        code != 0) {
        return code;
    }
    // Uses Run and not RunOnRecords because there is no record pointer to place; the owner is
    // therefore chosen in the lambda, once the context is resolved.
    return Run(req_id, [&](const Resolved& resolved, std::shared_ptr<TusRequestCtx>&& ctx) {
        const Owner owner = ChooseOwner(v, target, virtual_user, resolved);
        return NpHandler::Instance().TusSetMultiSlotVariable(
            resolved.user_id, resolved.service_label, owner.np_id, owner.virtual_user, *slots,
            values, std::move(ctx), static_cast<std::int64_t>(owner.account_id));
    });
}

// The size check of the one-record operations, printing the size and the record's.
#define TUS_RECORD_SIZE_CHECK(size, size_name)                                                     \
    if ((size) != TusVariableSize) {                                                               \
        TUS_FAIL(ErrorSizeMismatch, "size mismatch: " size_name "={} but sizeof({})={}", size,     \
                 VariableName(v), TusVariableSize);                                                \
    }

// Checks the arguments in an order that depends on the form, reads the virtual user and the
// conditions, then sends the request with `out` as the single record to fill.
std::int32_t AddAndGetVariable(const Form& form, std::int32_t req_id, Target target,
                               std::int32_t slot_id, std::int64_t in_variable, const void* author,
                               const std::uint64_t* date, void* out, std::uint64_t out_size,
                               void* option) {
    const Variant v = form.variant;
    const auto [target_name, target_text] = TargetForLog(v, target);
    TUS_LOG(Info, form.name,
            "reqId = {}, {} = {}, slotId = {}, inVariable = {}, outVariable = {}, "
            "outVariableSize = {}, option = {}",
            req_id, target_name, target_text, slot_id, in_variable, out, out_size, option);
    // The three groups make much the same tests in a different order, which shows in the code
    // returned when two arguments are wrong. With a non-null option and a null `out`, the first
    // two groups return ErrorInvalidArgument and the last one ErrorNullArgument. With a null `out`
    // and slot -1, the plain group returns ErrorNullArgument but the account group
    // ErrorInvalidArgument.
    switch (v) {
    case Variant::V:
    case Variant::VVUser:
        // The plain form does not ask for its owner here.
        if (option != nullptr) {
            TUS_FAIL(ErrorInvalidArgument, "Invalid argument");
        }
        // With a null NP id the plain form goes on, and ChooseOwner falls back to the context's
        // own online id.
        if ((v == Variant::VVUser && TargetMissing(v, target)) || out == nullptr) {
            TUS_FAIL(ErrorNullArgument, "insufficient argument");
        }
        if (slot_id < 0) {
            TUS_FAIL(ErrorInvalidArgument, "{}",
                     v == Variant::V ? "Invalid slot ID" : "Invalid slotId");
        }
        // Expands to a test that may return from this function and uses the local `v` and `form`.
        // Every form must pass the size of exactly one variable record.
        TUS_RECORD_SIZE_CHECK(out_size, "outVariableSize");
        break;
    // The owner is an account id passed by value, so there is no owner pointer to test.
    case Variant::VA:
    case Variant::VForCrossSave:
        if (option != nullptr || slot_id < 0) {
            TUS_FAIL(ErrorInvalidArgument, "invalid argument");
        }
        if (out == nullptr) {
            TUS_FAIL(ErrorNullArgument, "insufficient argument");
        }
        TUS_RECORD_SIZE_CHECK(out_size, "outVariableSize");
        break;
    // The two remaining forms, VAVUser and VForCrossSaveVUser. Their missing pointers are reported
    // before a bad option or slot.
    default:
        if (TargetMissing(v, target) || out == nullptr) {
            TUS_FAIL(ErrorNullArgument, "insufficient argument");
        }
        if (option != nullptr || slot_id < 0) {
            TUS_FAIL(ErrorInvalidArgument, "invalid argument");
        }
        TUS_RECORD_SIZE_CHECK(out_size, "outVariableSize");
        break;
    }
    std::string virtual_user;
    Conditions conditions;
    // Guest memory other than the log text is read just now, after the plain arguments have
    // passed. The message chosen here is for an empty virtual user; unreadable arguments have
    // their own.
    if (const std::int32_t code = ReadUserAndConditions(
            form, target, v == Variant::VVUser ? "Invalid vuser" : "invalid argument", author, date,
            virtual_user, conditions);
        code != 0) {
        return code;
    }
    return RunOnRecords(req_id, v, target, virtual_user, out,
                        [&](const Resolved& resolved, const Owner& owner, const Records& records,
                            std::shared_ptr<TusRequestCtx>&& ctx) {
                            // The author goes along both as an account and as an NP id, of which
                            // the form has filled at most one. The handler learns from
                            // author_given and date_given whether the conditions apply at all.
                            return NpHandler::Instance().TusAddAndGetVariable(
                                resolved.user_id, resolved.service_label, owner.np_id,
                                owner.virtual_user, static_cast<std::int64_t>(owner.account_id),
                                slot_id, in_variable, conditions.author_given,
                                conditions.author_account, conditions.author_np_id,
                                conditions.date_given, conditions.date, records.plain, records.a,
                                std::move(ctx), records.cross_save);
                        });
}

// Shares its conditions, record size and owner choice with AddAndGetVariable but makes its checks
// in one order for the six forms. Here the form affects the owner test, some messages and the code
// for a bad ope_type.
std::int32_t TryAndSetVariable(const Form& form, std::int32_t req_id, Target target,
                               std::int32_t slot_id, std::int32_t ope_type, std::int64_t variable,
                               const std::int64_t* compare_value, const void* author,
                               const std::uint64_t* date, void* out, std::uint64_t out_size,
                               void* option) {
    const Variant v = form.variant;
    const auto [target_name, target_text] = TargetForLog(v, target);
    TUS_LOG(Info, form.name,
            "reqId = {}, {} = {}, slotId = {}, opeType = {}, variable = {}, compareValue = {}, "
            "resultVariable = {}, resultVariableSize = {}, option = {}",
            req_id, target_name, target_text, slot_id, ope_type, variable, fmt::ptr(compare_value),
            out, out_size, option);
    // The plain owner is required here, unlike in the add-and-get operation.
    const bool plain_record = RecordForm(v) == TusRecordForm::Plain;
    // TargetMissing covers the virtual user forms, so the plain form's NP id needs its own null
    // test. An id that is present but empty still passes and means the context's own.
    if (TargetMissing(v, target) || (v == Variant::V && target.np_id == nullptr) ||
        out == nullptr) {
        TUS_FAIL(ErrorNullArgument, "insufficient argument");
    }
    if (option != nullptr || slot_id < 0) {
        TUS_FAIL(ErrorInvalidArgument, "invalid argument");
    }
    // The values 1 to 6 are accepted. For 7 the V and VVUser forms return ErrorInvalidArgument,
    // and the other four return ErrorUndefinedOpeType.
    if (ope_type < 1 || ope_type > 6) {
        if (plain_record) {
            TUS_FAIL(ErrorInvalidArgument, "invalid argument");
        }
        TUS_FAIL(ErrorUndefinedOpeType, "undefined opeType {}", ope_type);
    }
    TUS_RECORD_SIZE_CHECK(out_size, "resultVariableSize");
    std::string virtual_user;
    Conditions conditions;
    if (const std::int32_t code = ReadUserAndConditions(
            form, target, v == Variant::VVUser ? "invalid vuser" : "invalid argument", author, date,
            virtual_user, conditions);
        code != 0) {
        return code;
    }
    // The 0 is a filler for a null compare_value. The handler is also told whether the pointer was
    // given, so a comparison with a real 0 is not mistaken for a missing one.
    std::int64_t compare = 0;
    if (compare_value != nullptr) {
        // Read after the virtual user, the author and the date, so if the date is unreadable too,
        // the log names the date.
        if (!GuestRecordReadable(compare_value)) {
            TUS_FAIL(ErrorInvalidArgument, "compareValue is not readable");
        }
        compare = *compare_value;
    }
    // The lambda runs before this function returns, so it can refer to `conditions` and `compare`
    // as locals. `compare_value` is used there as a null test and is not read again.
    return RunOnRecords(req_id, v, target, virtual_user, out,
                        [&](const Resolved& resolved, const Owner& owner, const Records& records,
                            std::shared_ptr<TusRequestCtx>&& ctx) {
                            return NpHandler::Instance().TusTryAndSetVariable(
                                resolved.user_id, resolved.service_label, owner.np_id,
                                owner.virtual_user, static_cast<std::int64_t>(owner.account_id),
                                slot_id, ope_type, variable, compare_value != nullptr, compare,
                                conditions.author_given, conditions.author_account,
                                conditions.author_np_id, conditions.date_given, conditions.date,
                                records.plain, records.a, std::move(ctx), records.cross_save);
                        });
}

// Deletes variables or data slots with the same checks; `data` comes from the export's family
// name, which ends with Data for DeleteMultiSlotData, and matters just for the handler call at the
// end.
std::int32_t DeleteMultiSlot(const Form& form, bool data, std::int32_t req_id, Target target,
                             const std::int32_t* slot_ids, std::int32_t array_len, void* option) {
    const Variant v = form.variant;
    const auto [target_name, target_text] = TargetForLog(v, target);
    TUS_LOG(Info, form.name, "reqId = {}, {} = {}, slotIds = {}, arrayLen = {}, option = {}",
            req_id, target_name, target_text, fmt::ptr(slot_ids), array_len, option);
    // VA has its account id by value, so there is no owner to test, and it treats a bad array_len
    // as an invalid argument. With a valid slot_ids and array_len 0 it returns
    // ErrorInvalidArgument, where the branch below returns ErrorNullArgument.
    if (v == Variant::VA) {
        if (slot_ids == nullptr) {
            TUS_FAIL(ErrorNullArgument, "insufficient argument");
        }
        if (option != nullptr || array_len <= 0) {
            TUS_FAIL(ErrorInvalidArgument, "invalid argument");
        }
    } else {
        // The plain form must name its owner here, as in TryAndSetVariable and unlike in
        // SetMultiSlotVariable. An empty id is still accepted and deletes from the context's own
        // slots.
        if (TargetMissing(v, target) || (v == Variant::V && target.np_id == nullptr) ||
            slot_ids == nullptr || array_len <= 0) {
            TUS_FAIL(ErrorNullArgument, "missing required argument");
        }
        if (option != nullptr) {
            TUS_FAIL(ErrorInvalidArgument, "invalid argument");
        }
    }
    // Common to both branches, which have already refused counts below 1, so ReadSlotIds sees 1 to
    // 64.
    if (array_len > MaxSlots) {
        TUS_FAIL(ErrorTooManySlots, "too many slots: arrayLen={} (max {})", array_len, MaxSlots);
    }
    const auto slots = ReadSlotIds(slot_ids, array_len);
    // Unreadable ids and a negative id give the same line and code. One negative id refuses the
    // whole request, so no part of the list is deleted.
    if (!slots || AnyNegative(*slots)) {
        TUS_FAIL(ErrorInvalidArgument, "invalid argument");
    }
    std::string virtual_user;
    if (const std::int32_t code = ReadVirtualUser(form, target, "invalid argument", virtual_user);
        code != 0) {
        return code;
    }
    // A delete returns no records, so Run is enough and the owner is chosen inside the lambda.
    return Run(req_id, [&](const Resolved& resolved, std::shared_ptr<TusRequestCtx>&& ctx) {
        const Owner owner = ChooseOwner(v, target, virtual_user, resolved);
        auto& handler = NpHandler::Instance();
        const auto account = static_cast<std::int64_t>(owner.account_id);
        if (data) {
            return handler.TusDeleteMultiSlotData(resolved.user_id, resolved.service_label,
                                                  owner.np_id, owner.virtual_user, account, *slots,
                                                  std::move(ctx));
        }
        return handler.TusDeleteMultiSlotVariable(resolved.user_id, resolved.service_label,
                                                  owner.np_id, owner.virtual_user, account, *slots,
                                                  std::move(ctx));
    });
}

#undef TUS_RECORD_SIZE_CHECK

} // namespace

// Defines an asynchronous export and its synchronous twin for one form. The type of `target` picks
// the MakeTarget overload, so an NP id pointer, a virtual user text or an account id lands in its
// own field of Target. An empty suffix gives Variant::V, while the suffix VUser gives
// Variant::VVUser and the log name sceNpTusGetMultiSlotVariableVUserAsync. The twin calls the
// asynchronous export, so its log lines carry the Async name too. The export macros below follow
// the same pattern.
#define TUS_DEF_MSV(family, suffix, type)                                                          \
    TUS_MULTI_SLOT_VAR(sceNpTus##family##suffix##Async, type) {                                    \
        return GetMultiSlotVariable(TUS_FORM(family, suffix), req_id, MakeTarget(target),          \
                                    slot_ids, variable_array, array_size, array_len, option);      \
    }                                                                                              \
    TUS_MULTI_SLOT_VAR(sceNpTus##family##suffix, type) {                                           \
        TUS_SYNC_BODY(sceNpTus##family##suffix##Async, target, slot_ids, variable_array,           \
                      array_size, array_len, option);                                              \
    }
// The suffix and the target type must fit each other: the variant decides which field of Target is
// read later, and a mismatch would leave that field null or 0.
TUS_TARGET_FORMS6(TUS_DEF_MSV, GetMultiSlotVariable)

#define TUS_DEF_MU(family, suffix, type)                                                           \
    TUS_MULTI_USER(sceNpTus##family##suffix##Async, type) {                                        \
        return GetMultiUser(TUS_FORM(family, suffix),                                              \
                            std::string_view{#family}.ends_with("DataStatus"), req_id, targets,    \
                            slot_id, array, array_size, array_len, option);                        \
    }                                                                                              \
    TUS_MULTI_USER(sceNpTus##family##suffix, type) {                                               \
        TUS_SYNC_BODY(sceNpTus##family##suffix##Async, targets, slot_id, array, array_size,        \
                      array_len, option);                                                          \
    }
TUS_TARGETS_FORMS6(TUS_DEF_MU, GetMultiUserVariable)
TUS_TARGETS_FORMS6(TUS_DEF_MU, GetMultiUserDataStatus)

#define TUS_DEF_FRIENDS(family, suffix, statuses)                                                  \
    TUS_FRIENDS(sceNpTus##family##suffix##Async) {                                                 \
        return GetFriends(TUS_FORM(family, suffix), statuses, req_id, slot_id, include_self,       \
                          sort_type, array, array_size, array_len, option);                        \
    }                                                                                              \
    TUS_FRIENDS(sceNpTus##family##suffix) {                                                        \
        TUS_SYNC_BODY(sceNpTus##family##suffix##Async, slot_id, include_self, sort_type, array,    \
                      array_size, array_len, option);                                              \
    }
TUS_DEF_FRIENDS(GetFriendsVariable, , false)
TUS_DEF_FRIENDS(GetFriendsVariable, A, false)
TUS_DEF_FRIENDS(GetFriendsVariable, ForCrossSave, false)
TUS_DEF_FRIENDS(GetFriendsDataStatus, , true)
TUS_DEF_FRIENDS(GetFriendsDataStatus, A, true)
TUS_DEF_FRIENDS(GetFriendsDataStatus, ForCrossSave, true)

#define TUS_DEF_SMSV(family, suffix, type)                                                         \
    TUS_SET_MULTI_SLOT_VAR(sceNpTus##family##suffix##Async, type) {                                \
        return SetMultiSlotVariable(TUS_FORM(family, suffix), req_id, MakeTarget(target),          \
                                    slot_ids, variables, array_len, option);                       \
    }                                                                                              \
    TUS_SET_MULTI_SLOT_VAR(sceNpTus##family##suffix, type) {                                       \
        TUS_SYNC_BODY(sceNpTus##family##suffix##Async, target, slot_ids, variables, array_len,     \
                      option);                                                                     \
    }
TUS_TARGET_FORMS3(TUS_DEF_SMSV, SetMultiSlotVariable)

#define TUS_DEF_AAG(family, suffix, type)                                                          \
    TUS_ADD_AND_GET(sceNpTus##family##suffix##Async, type) {                                       \
        return AddAndGetVariable(TUS_FORM(family, suffix), req_id, MakeTarget(target), slot_id,    \
                                 in_variable, author, date, out_variable, out_variable_size,       \
                                 option);                                                          \
    }                                                                                              \
    TUS_ADD_AND_GET(sceNpTus##family##suffix, type) {                                              \
        TUS_SYNC_BODY(sceNpTus##family##suffix##Async, target, slot_id, in_variable, author, date, \
                      out_variable, out_variable_size, option);                                    \
    }
TUS_TARGET_FORMS6(TUS_DEF_AAG, AddAndGetVariable)

#define TUS_DEF_TAS(family, suffix, type)                                                          \
    TUS_TRY_AND_SET(sceNpTus##family##suffix##Async, type) {                                       \
        return TryAndSetVariable(TUS_FORM(family, suffix), req_id, MakeTarget(target), slot_id,    \
                                 ope_type, variable, compare_value, author, date, result_variable, \
                                 result_variable_size, option);                                    \
    }                                                                                              \
    TUS_TRY_AND_SET(sceNpTus##family##suffix, type) {                                              \
        TUS_SYNC_BODY(sceNpTus##family##suffix##Async, target, slot_id, ope_type, variable,        \
                      compare_value, author, date, result_variable, result_variable_size, option); \
    }
TUS_TARGET_FORMS6(TUS_DEF_TAS, TryAndSetVariable)

#define TUS_DEF_DEL(family, suffix, type)                                                          \
    TUS_DELETE(sceNpTus##family##suffix##Async, type) {                                            \
        return DeleteMultiSlot(TUS_FORM(family, suffix),                                           \
                               std::string_view{#family}.ends_with("Data"), req_id,                \
                               MakeTarget(target), slot_ids, array_len, option);                   \
    }                                                                                              \
    TUS_DELETE(sceNpTus##family##suffix, type) {                                                   \
        TUS_SYNC_BODY(sceNpTus##family##suffix##Async, target, slot_ids, array_len, option);       \
    }
TUS_TARGET_FORMS3(TUS_DEF_DEL, DeleteMultiSlotVariable)
TUS_TARGET_FORMS3(TUS_DEF_DEL, DeleteMultiSlotData)

} // namespace Libraries::Np::NpTus
