/*
 * Checks the game's matchmaking requests, translates them into protobuf messages and hands them to
 * MmSubmitRequest. Every builder takes the same path: CheckMmRequest tests that the record and the
 * memory to be read through it are readable and that the request should fit in a packet, the
 * fields are copied into a message, and Submit serialises it and tests its real size. The check
 * must come first, because the append helpers and the logging test the game's pointers for null at
 * most. Forms with different record types share templates; forms with one record type are told
 * apart by a flag. Nothing is kept here between calls.
 */
#include "core/libraries/np/np_matching2/np_matching2_requests.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "common/logging/log.h"
#include "core/libraries/np/guest_record.h"
#include "core/libraries/np/np_matching2/np_matching2_mm.h"
#include "core/memory.h"
#include "vosnet/packet.h"
#include "vosnet/vosnet.pb.h"

namespace Libraries::Np::NpMatching2 {

namespace {

// Bytes the largest element of each kind can take on the wire besides its data: tag, length and
// the numbers, each at their widest.
constexpr std::uint64_t BinAttrWire = 24;
// One integer attribute, sent as a nested message with an id and a number.
constexpr std::uint64_t IntAttrWire = 16;
// One user name. The account ids of the A forms are charged the same, though a 64-bit varint needs
// 10 bytes at most.
constexpr std::uint64_t TextWire = 24;
// A varint carries 7 bits in each byte, so 64 bits can take 10 bytes; 9 would hold only 63. Used
// for room ids.
constexpr std::uint64_t PackedU64Wire = 10;
// 32 bits at 7 bits a byte take up to 5 bytes; 4 would hold only 28. Used for attribute ids and
// multicast member ids.
constexpr std::uint64_t PackedU32Wire = 5;
// One room group of a create request: its slot count, its two flags and its label.
constexpr std::uint64_t GroupConfigWire = 32;
// The operator and id of a search filter, and the number of an integer filter. The data of a
// binary filter is charged separately by the check of the search request.
constexpr std::uint64_t SearchFilterWire = 24;
// The scalar fields of the widest message, with the length prefix.
constexpr std::uint64_t ScalarsWire = 512;

// What one request would take in its packet, and whether every byte it names may be read. A
// count is checked against the packet before it is multiplied, so nothing here can wrap.
class RequestBudget {
public:
    // The scalar fields are charged up front, so the lists compete only for what is left of the
    // packet.
    RequestBudget() {
        Add(ScalarsWire);
    }

    bool Ok() const {
        return ok;
    }

    // Compares with what is left instead of adding first. used never exceeds Limit, so the
    // subtraction cannot wrap, and neither can the sum. A failure is final: later calls leave ok
    // false, which lets a check make all its calls and ask for the result once.
    void Add(std::uint64_t bytes) {
        if (!ok || bytes > Limit - used) {
            ok = false;
            return;
        }
        used += bytes;
    }

    // A null list is an empty one; a list of records the game may not read is refused.
    template <typename T>
    void List(const T* list, std::uint64_t count, std::uint64_t wire_per_element) {
        // Nothing is charged and the count is not judged when the list is null, since the append
        // helpers send nothing for a null list whatever its count says.
        if (list == nullptr || count == 0 || !ok) {
            return;
        }
        // The division bounds the count before any multiplication and before the memory is probed.
        // If the limit were 1000 and an element took 24, 41 elements would pass here and 42 would
        // not. The 984 bytes of those 41 must still fit beside what is already used, which Add
        // decides.
        if (count > Limit / wire_per_element ||
            !Core::GuestCanRead(list, count * sizeof(T))) {
            ok = false;
            return;
        }
        Add(count * wire_per_element);
    }

    // Charges the raw bytes of one attribute or message. Null data or a size of 0 costs nothing,
    // as the builders leave such data out.
    void Bytes(const std::uint8_t* data, std::uint64_t size) {
        if (data == nullptr || size == 0 || !ok) {
            return;
        }
        if (size > Limit || !Core::GuestCanRead(data, size)) {
            ok = false;
            return;
        }
        Add(size);
    }

    // The list itself must be found readable before the loop looks at the pointers inside its
    // elements. The same test bounds the count, and with it the length of the loop. Each attribute
    // pays once for its frame and once for its data, and the first failure ends the loop.
    void BinAttrs(const OrbisNpMatching2BinAttr* list, std::uint64_t count) {
        List(list, count, BinAttrWire);
        if (!ok || list == nullptr) {
            return;
        }
        for (std::uint64_t i = 0; i < count && ok; ++i) {
            Bytes(list[i].ptr, list[i].size);
        }
    }

    // An optional record: absent is fine, present must be readable.
    template <typename T>
    void Optional(const T* record, std::uint64_t size = sizeof(T)) {
        if (record != nullptr && ok && !Core::GuestCanRead(record, size)) {
            ok = false;
        }
        // Charged even when the record is absent, so the cost does not depend on which options the
        // game uses. The 2 bytes stand for tag and length: an 8-byte password is charged 10.
        Add(size + 2);
    }

    std::int32_t Result() const {
        return ok ? 0 : ErrInvalidArgument;
    }

private:
    // The same bound Submit applies to the finished payload, used here before anything is copied.
    // The charges are upper estimates, so a request close to the limit can be refused even though
    // its serialised form would have fitted.
    static constexpr std::uint64_t Limit = VosNet::MaxBodySize;
    std::uint64_t used = 0;
    bool ok = true;
};

// Has to succeed before any field of the request is read, including the pointers and counts a
// RequestBudget is given.
template <typename T>
bool RecordReadable(const T* request) {
    return GuestRecordReadable(request);
}

// Covers each pointer that CreateJoinRoomCommon reads through. A new pointer field sent by that
// builder needs its own line here.
template <typename Request>
std::int32_t CheckCreateJoinRoom(const Request* request) {
    if (!RecordReadable(request)) {
        return ErrInvalidArgument;
    }
    RequestBudget budget;
    // The size is given because the pointer is to single bytes and sizeof would yield 1. It has to
    // match the 8 bytes that ApplyCreateRoomOptions copies; the join group label follows the same
    // rule.
    budget.Optional(request->roomPassword, 8);
    budget.Optional(request->passwordSlotMask);
    budget.Optional(request->joinGroupLabel, 8);
    budget.Optional(request->sigOptParam);
    budget.List(request->groupConfig, request->groupConfigNum, GroupConfigWire);
    budget.List(request->allowedUser, request->allowedUserNum, TextWire);
    budget.List(request->blockedUser, request->blockedUserNum, TextWire);
    budget.BinAttrs(request->internalBinAttr, request->internalBinAttrNum);
    budget.List(request->externalSearchIntAttr, request->externalSearchIntAttrNum, IntAttrWire);
    budget.BinAttrs(request->externalSearchBinAttr, request->externalSearchBinAttrNum);
    budget.BinAttrs(request->externalBinAttr, request->externalBinAttrNum);
    budget.BinAttrs(request->memberInternalBinAttr, request->memberInternalBinAttrNum);
    return budget.Result();
}

// The password and the join group label are not probed, because JoinRoomCommon only compares those
// pointers with null. Reading through them would require a check here first.
template <typename Request>
std::int32_t CheckJoinRoom(const Request* request) {
    if (!RecordReadable(request)) {
        return ErrInvalidArgument;
    }
    RequestBudget budget;
    budget.BinAttrs(request->memberInternalBinAttr, request->memberInternalBinAttrNum);
    budget.List(request->blockedUser, request->blockedUserNum, TextWire);
    return budget.Result();
}

// For requests whose builders read only plain fields of the record and follow no pointer from it,
// so there is nothing to charge.
template <typename T>
std::int32_t CheckFixed(const T* request) {
    return RecordReadable(request) ? 0 : ErrInvalidArgument;
}

// The id is sent in any case. An attribute with a null pointer or a size of 0 goes out without
// data.
void FillBinAttr(vosnet::MatchingBinAttr& out, const OrbisNpMatching2BinAttr& attr) {
    out.set_id(attr.id);
    if (attr.ptr != nullptr && attr.size != 0) {
        out.set_data(attr.ptr, attr.size);
    }
}

// Copies a checked list into a message field in the game's order. The cast to int relies on that
// check having bounded the count. An empty log_name turns off the line per attribute.
template <typename Repeated>
void AppendBinAttrs(Repeated& field, const OrbisNpMatching2BinAttr* list, std::uint64_t count,
                    std::string_view log_name) {
    if (list == nullptr) {
        return;
    }
    field.Reserve(static_cast<int>(field.size() + count));
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!log_name.empty()) {
            LogBinAttr(log_name, i, list[i]);
        }
        FillBinAttr(*field.Add(), list[i]);
    }
}

// Logs each entry as well; unlike the binary helper it has no silent mode.
template <typename Repeated>
void AppendIntAttrs(Repeated& field, const OrbisNpMatching2IntAttr* list, std::uint64_t count,
                    std::string_view log_name) {
    if (list == nullptr) {
        return;
    }
    field.Reserve(static_cast<int>(field.size() + count));
    for (std::uint64_t i = 0; i < count; ++i) {
        LogIntAttr(log_name, i, list[i]);
        auto* out = field.Add();
        out->set_id(list[i].id);
        out->set_value(list[i].num);
    }
}

// Serves room ids, attribute ids, member ids and account ids alike; Add converts each element to
// the type of the field.
template <typename Repeated, typename T>
void AppendNumbers(Repeated& field, const T* list, std::uint64_t count) {
    if (list == nullptr) {
        return;
    }
    field.Reserve(static_cast<int>(field.size() + count));
    for (std::uint64_t i = 0; i < count; ++i) {
        field.Add(list[i]);
    }
}

// Each name is taken out of its fixed-size field by GuestFieldText. A null list sends no names.
template <typename Repeated>
void AppendOnlineIds(Repeated& field, const OrbisNpOnlineId* list, std::uint64_t count) {
    if (list == nullptr) {
        return;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        field.Add(GuestFieldText(list[i].data));
    }
}

// Keeps the lower half: 0x100000005 becomes 5. Used for the lobby id and the list counts of the
// create and join messages.
std::uint32_t Low32(std::uint64_t value) {
    return static_cast<std::uint32_t>(value);
}

// The last gate before a request is sent. The budget only estimated the size; here the real one is
// known, including the 4-byte length prefix. A payload that is too large returns an error at once,
// without reaching MmSubmitRequest, so no event follows for it.
std::uint32_t Submit(std::uint16_t ctx_id, std::uint32_t req_id, std::uint16_t event,
                     std::uint16_t command, const google::protobuf::MessageLite& message,
                     bool a_variant) {
    auto payload = BuildMmPayload(message);
    if (payload.size() > VosNet::MaxBodySize) {
        LOG_ERROR(Lib_NpMatching2, "cmd={} request of {} bytes does not fit in one packet",
                  command, payload.size());
        return static_cast<std::uint32_t>(ErrInvalidArgument);
    }
    return static_cast<std::uint32_t>(
        MmSubmitRequest(ctx_id, req_id, event, command, std::move(payload), a_variant));
}

// Keeps the bit pattern: an error such as 0x80550C0B is negative as a signed value and reaches the
// game with the same bits as an unsigned one.
std::uint32_t Refused(std::string_view builder, std::int32_t code) {
    LOG_ERROR(Lib_NpMatching2, "{}: request refused: {:#x}", builder,
              static_cast<std::uint32_t>(code));
    return static_cast<std::uint32_t>(code);
}

// Places one binary attribute of a create request by its id alone.
void AppendCreateRoomBinAttrById(vosnet::CreateRoomRequest& message,
                                 const OrbisNpMatching2BinAttr& attr, std::string_view list) {
    vosnet::MatchingBinAttr* out = nullptr;
    // The list an attribute came in does not matter: 0x54 goes to the searchable attributes even
    // when the game put it in the internal list. The list name is used only for logging.
    switch (attr.id) {
    case 0x54:
        LOG_INFO(Lib_NpMatching2,
                 "CreateJoinRoom: routed bin attr id={:#x} from {} to search external size={}",
                 attr.id, list, attr.size);
        out = message.add_searchable_bin_attrs();
        break;
    case 0x55:
    case 0x56:
        LOG_INFO(Lib_NpMatching2,
                 "CreateJoinRoom: routed bin attr id={:#x} from {} to external size={}", attr.id,
                 list, attr.size);
        out = message.add_external_bin_attrs();
        break;
    case 0x57:
    case 0x58:
        LOG_INFO(Lib_NpMatching2,
                 "CreateJoinRoom: routed bin attr id={:#x} from {} to internal size={}", attr.id,
                 list, attr.size);
        out = message.add_internal_bin_attrs();
        break;
    // Any other id is logged and left out of the message; the room is still created with the
    // attributes that were placed.
    default:
        LOG_WARNING(Lib_NpMatching2, "CreateJoinRoom: unexpected bin attr id={:#x} from {} size={}",
                    attr.id, list, attr.size);
        return;
    }
    FillBinAttr(*out, attr);
}

// The internal, search and external lists of a create request all pass through here and add to the
// same message fields. log_name labels the line for the entry itself, origin the line telling
// where it was routed.
void RouteBinAttrs(vosnet::CreateRoomRequest& message, const OrbisNpMatching2BinAttr* list,
                   std::uint64_t count, std::string_view log_name, std::string_view origin) {
    if (list == nullptr) {
        return;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        LogBinAttr(log_name, i, list[i]);
        AppendCreateRoomBinAttrById(message, list[i], origin);
    }
}

// Each option is optional on its own, and a null pointer leaves its message field unset. The
// pointers must have passed CheckCreateJoinRoom.
void ApplyCreateRoomOptions(vosnet::CreateRoomRequest& message, const std::uint8_t* room_password,
                            const std::uint64_t* password_slot_mask,
                            const OrbisNpMatching2RoomGroupConfig* group_config,
                            std::uint64_t group_config_num, const std::uint8_t* join_group_label) {
    if (room_password != nullptr) {
        // Always 8 raw bytes, zeros included; the password is not treated as terminated text.
        message.set_password(room_password, 8);
    }
    if (password_slot_mask != nullptr) {
        // The flag lets the server tell a mask of 0 from no mask at all.
        message.set_has_password_slot_mask(true);
        message.set_password_slot_mask(*password_slot_mask);
    }
    if (group_config != nullptr) {
        for (std::uint64_t i = 0; i < group_config_num; ++i) {
            const auto& config = group_config[i];
            auto* out = message.add_group_configs();
            out->set_slot_count(config.slotNum);
            // Only the value 1 counts as yes; any other value is sent as no label. The label goes
            // out with its full field size, without a search for a terminator.
            out->set_has_label(config.withLabel == 1);
            if (config.withLabel == 1) {
                out->set_label(config.label, sizeof(config.label));
            }
            out->set_has_password(config.withPassword == 1);
        }
    }
    if (join_group_label != nullptr) {
        message.set_join_group_label(join_group_label, 8);
    }
}

// Log texts that differ between the two create forms. The constants below fill it by position, so
// a new member must be added at the same place in both. The origin names go to the routing
// messages, the others label single entries.
struct CreateNames {
    std::string_view internal_bin;
    std::string_view search_int;
    std::string_view search_bin;
    std::string_view external_bin;
    std::string_view member_bin;
    std::string_view origin_internal;
    std::string_view origin_search;
    std::string_view origin_external;
};

constexpr CreateNames PlainCreateNames{
    "  createInternalBin", "  createExternalSearchInt", "  createExternalSearchBin",
    "  createExternalBin", "  createMemberInternalBin", "internalBinAttr",
    "externalSearchBinAttr", "externalBinAttr"};
constexpr CreateNames CreateNamesA{
    "  createInternalBinA", "  createExternalSearchIntA", "  createExternalSearchBinA",
    "  createExternalBinA", "  createMemberInternalBinA", "internalBinAttrA",
    "externalSearchBinAttrA", "externalBinAttrA"};

// One of two overloads with one name, so the code for both forms reads alike: this one takes
// online ids as text, the other account ids as numbers.
void AppendUsers(google::protobuf::RepeatedPtrField<std::string>& field,
                 const OrbisNpOnlineId* list, std::uint64_t count) {
    AppendOnlineIds(field, list, count);
}

void AppendUsers(google::protobuf::RepeatedField<std::uint64_t>& field, const std::uint64_t* list,
                 std::uint64_t count) {
    AppendNumbers(field, list, count);
}

// The A forms name users by account id.
template <typename Request>
constexpr bool IsAForm = std::is_same_v<std::remove_cvref_t<decltype(*Request{}.blockedUser)>,
                                        std::uint64_t>;

// Builds the create message for both forms. The request must have passed CheckMmRequest, since
// everything it names is read here without further tests.
template <typename Request>
std::uint32_t CreateJoinRoomCommon(std::uint16_t ctx_id, std::uint32_t req_id,
                                   const Request* request) {
    // Known at compile time from the element type of blockedUser: 64-bit account ids make it the A
    // form, online id records the plain one.
    constexpr bool a_form = IsAForm<Request>;
    const CreateNames& names = a_form ? CreateNamesA : PlainCreateNames;
    vosnet::CreateRoomRequest message;
    message.set_req_id(req_id);
    message.set_max_slot(request->maxSlot);
    message.set_team_id(request->teamId);
    message.set_world_id(request->worldId);
    message.set_lobby_id(Low32(request->lobbyId));
    message.set_flags(request->flagAttr);
    // The counts are taken from the record as they stand, separately from the entries sent.
    // internal_bin_attr_count therefore counts the game's internal list before routing, which can
    // move entries to other fields or drop them.
    message.set_group_config_count(Low32(request->groupConfigNum));
    message.set_allowed_user_count(Low32(request->allowedUserNum));
    message.set_blocked_user_count(Low32(request->blockedUserNum));
    message.set_internal_bin_attr_count(Low32(request->internalBinAttrNum));
    LOG_INFO(Lib_NpMatching2,
             "ctx={} reqId={} maxSlot={} world={} lobby={} flags={:#x} internalBin={} "
             "searchInt={} searchBin={} extBin={} memberBin={}",
             ctx_id, req_id, request->maxSlot, request->worldId, request->lobbyId,
             request->flagAttr, request->internalBinAttrNum, request->externalSearchIntAttrNum,
             request->externalSearchBinAttrNum, request->externalBinAttrNum,
             request->memberInternalBinAttrNum);
    ApplyCreateRoomOptions(message, request->roomPassword, request->passwordSlotMask,
                           request->groupConfig, request->groupConfigNum,
                           request->joinGroupLabel);
    // Only the branch for the current form is compiled. It has to be so, because the users of one
    // form do not fit the fields of the other. The id type tells the server which pair of user
    // lists to read.
    if constexpr (a_form) {
        message.set_user_id_type(vosnet::MATCHING_USER_ID_ACCOUNT_ID);
        AppendUsers(*message.mutable_allowed_account_ids(), request->allowedUser,
                    request->allowedUserNum);
        AppendUsers(*message.mutable_blocked_account_ids(), request->blockedUser,
                    request->blockedUserNum);
    } else {
        message.set_user_id_type(vosnet::MATCHING_USER_ID_ONLINE_ID);
        AppendUsers(*message.mutable_allowed_online_ids(), request->allowedUser,
                    request->allowedUserNum);
        AppendUsers(*message.mutable_blocked_online_ids(), request->blockedUser,
                    request->blockedUserNum);
    }
    // Three lists are routed by attribute id, so entries can end up in another field than their
    // list suggests. Within one field they keep the order of these calls: internal, search,
    // external.
    RouteBinAttrs(message, request->internalBinAttr, request->internalBinAttrNum,
                  names.internal_bin, names.origin_internal);
    // Integer attributes are not routed; the whole list goes to the searchable ones.
    AppendIntAttrs(*message.mutable_searchable_int_attrs(), request->externalSearchIntAttr,
                   request->externalSearchIntAttrNum, names.search_int);
    RouteBinAttrs(message, request->externalSearchBinAttr, request->externalSearchBinAttrNum,
                  names.search_bin, names.origin_search);
    RouteBinAttrs(message, request->externalBinAttr, request->externalBinAttrNum,
                  names.external_bin, names.origin_external);
    // Attributes of the creating member are kept apart from those of the room, so they bypass the
    // routing by id.
    AppendBinAttrs(*message.mutable_member_internal_bin_attrs(), request->memberInternalBinAttr,
                   request->memberInternalBinAttrNum, names.member_bin);
    message.set_has_join_group_label(request->joinGroupLabel != nullptr);
    message.set_has_password(request->roomPassword != nullptr);
    // Without the record the three signaling fields stay at their defaults.
    if (request->sigOptParam != nullptr) {
        message.set_signaling_opt_1(request->sigOptParam->type);
        message.set_signaling_opt_2(request->sigOptParam->flag);
        message.set_signaling_opt_member_id(request->sigOptParam->hubMemberId);
    }
    // The form decides both the event and the flag, while the command is the same for both. The
    // room state of the context is not touched here; it changes when the reply is turned into a
    // payload.
    return Submit(ctx_id, req_id, a_form ? MmEvent::CreateJoinRoomA : MmEvent::CreateJoinRoom,
                  MmCommand::CreateRoom, message, a_form);
}

// The join counterpart of the create builder, with the same split by user id type. It also needs a
// request that has passed its check.
template <typename Request>
std::uint32_t JoinRoomCommon(std::uint16_t ctx_id, std::uint32_t req_id, const Request* request) {
    constexpr bool a_form = IsAForm<Request>;
    vosnet::JoinRoomRequest message;
    message.set_room_id(request->roomId);
    message.set_req_id(req_id);
    message.set_team_id(request->teamId);
    message.set_value_4(request->flagAttr);
    message.set_blocked_user_count(Low32(request->blockedUserNum));
    if constexpr (a_form) {
        message.set_user_id_type(vosnet::MATCHING_USER_ID_ACCOUNT_ID);
        AppendUsers(*message.mutable_blocked_account_ids(), request->blockedUser,
                    request->blockedUserNum);
    } else {
        message.set_user_id_type(vosnet::MATCHING_USER_ID_ONLINE_ID);
        AppendUsers(*message.mutable_blocked_online_ids(), request->blockedUser,
                    request->blockedUserNum);
    }
    // The empty log name keeps the member attributes out of the log, where a create request lists
    // them.
    AppendBinAttrs(*message.mutable_member_internal_bin_attrs(), request->memberInternalBinAttr,
                   request->memberInternalBinAttrNum, {});
    message.set_has_password(request->roomPassword != nullptr);
    message.set_has_join_group_label(request->joinGroupLabel != nullptr);
    return Submit(ctx_id, req_id, a_form ? MmEvent::JoinRoomA : MmEvent::JoinRoom,
                  MmCommand::JoinRoom, message, a_form);
}

} // namespace

// ---- Checks ----

std::int32_t CheckMmRequest(const OrbisNpMatching2CreateJoinRoomRequest* request) {
    return CheckCreateJoinRoom(request);
}

// Both create forms share one template, which takes the element size from each record's own types.
// A list of 64-bit account ids is thus probed for 8 bytes an entry, and a list of online ids for
// the size of that record.
std::int32_t CheckMmRequest(const OrbisNpMatching2CreateJoinRoomRequestA* request) {
    return CheckCreateJoinRoom(request);
}

std::int32_t CheckMmRequest(const OrbisNpMatching2JoinRoomRequest* request) {
    return CheckJoinRoom(request);
}

// As with create, only the element type of the blocked users differs from the plain form.
std::int32_t CheckMmRequest(const OrbisNpMatching2JoinRoomRequestA* request) {
    return CheckJoinRoom(request);
}

std::int32_t CheckMmRequest(const OrbisNpMatching2LeaveRoomRequest* request) {
    return CheckFixed(request);
}

std::int32_t CheckMmRequest(const OrbisNpMatching2GetWorldInfoListRequest* request) {
    return CheckFixed(request);
}

std::int32_t CheckMmRequest(const OrbisNpMatching2GetRoomMemberDataExternalListRequest* request) {
    return CheckFixed(request);
}

std::int32_t CheckMmRequest(const OrbisNpMatching2KickoutRoomMemberRequest* request) {
    return CheckFixed(request);
}

std::int32_t CheckMmRequest(const OrbisNpMatching2SearchRoomRequest* request) {
    if (!RecordReadable(request)) {
        return ErrInvalidArgument;
    }
    RequestBudget budget;
    budget.List(request->intFilter, request->intFilterNum, SearchFilterWire);
    budget.List(request->binFilter, request->binFilterNum, SearchFilterWire);
    // The filters may be read only once List has accepted them, which is why the budget is asked
    // before the loop. List charged the frame of each filter; this adds the data, and the loop
    // stops at the first one that does not fit or cannot be read.
    if (budget.Ok() && request->binFilter != nullptr) {
        for (std::uint64_t i = 0; i < request->binFilterNum && budget.Ok(); ++i) {
            budget.Bytes(request->binFilter[i].attr.ptr, request->binFilter[i].attr.size);
        }
    }
    budget.List(request->attrId, request->attrIdNum, PackedU32Wire);
    return budget.Result();
}

std::int32_t CheckMmRequest(const OrbisNpMatching2GetRoomDataExternalListRequest* request) {
    if (!RecordReadable(request)) {
        return ErrInvalidArgument;
    }
    RequestBudget budget;
    // 20 rooms and 4 attribute ids are charged 20 * 10 + 4 * 5 = 220 bytes.
    budget.List(request->roomId, request->roomIdNum, PackedU64Wire);
    budget.List(request->attrId, request->attrIdNum, PackedU32Wire);
    return budget.Result();
}

std::int32_t CheckMmRequest(const OrbisNpMatching2GetUserInfoListRequest* request) {
    if (!RecordReadable(request)) {
        return ErrInvalidArgument;
    }
    RequestBudget budget;
    // The builder reads only the handle of each entry, but the whole records are probed, as List
    // works with the size of its element type.
    budget.List(request->npId, request->npIdNum, TextWire);
    budget.List(request->attrId, request->attrIdNum, PackedU32Wire);
    return budget.Result();
}

std::int32_t CheckMmRequest(const OrbisNpMatching2SetUserInfoRequest* request) {
    if (!RecordReadable(request)) {
        return ErrInvalidArgument;
    }
    RequestBudget budget;
    budget.BinAttrs(request->userBinAttr, request->userBinAttrNum);
    return budget.Result();
}

std::int32_t CheckMmRequest(const OrbisNpMatching2SendRoomMessageRequest* request) {
    if (!RecordReadable(request)) {
        return ErrInvalidArgument;
    }
    RequestBudget budget;
    // Only a multicast has a list of targets to probe. For other cast types those fields are not
    // looked at, here or in the builder. 20 targets are charged 100 bytes.
    if (request->castType == CastTypeMulticast) {
        budget.List(request->dst.multicastTarget.memberId,
                    request->dst.multicastTarget.memberIdNum, PackedU32Wire);
    }
    budget.Bytes(request->msg, request->msgLen);
    return budget.Result();
}

std::int32_t CheckMmRequest(const OrbisNpMatching2SetRoomDataInternalRequest* request) {
    if (!RecordReadable(request)) {
        return ErrInvalidArgument;
    }
    RequestBudget budget;
    budget.BinAttrs(request->internalBinAttr, request->internalBinAttrNum);
    // The builder reads through this pointer when it is not null, so it has to be readable then.
    budget.Optional(request->passwordSlotMask);
    return budget.Result();
}

std::int32_t CheckMmRequest(const OrbisNpMatching2SetRoomMemberDataInternalRequest* request) {
    if (!RecordReadable(request)) {
        return ErrInvalidArgument;
    }
    RequestBudget budget;
    budget.BinAttrs(request->memberInternalBinAttr, request->memberInternalBinAttrNum);
    return budget.Result();
}

std::int32_t CheckMmRequest(const OrbisNpMatching2SetRoomDataExternalRequest* request) {
    if (!RecordReadable(request)) {
        return ErrInvalidArgument;
    }
    RequestBudget budget;
    // The three lists share one budget, so together they must fit in the packet, not just one by
    // one.
    budget.List(request->externalSearchIntAttr, request->externalSearchIntAttrNum, IntAttrWire);
    budget.BinAttrs(request->externalSearchBinAttr, request->externalSearchBinAttrNum);
    budget.BinAttrs(request->externalBinAttr, request->externalBinAttrNum);
    return budget.Result();
}

// ---- Shared helpers ----

std::vector<std::uint8_t> BuildMmPayload(const google::protobuf::MessageLite& message) {
    // Computing the size also stores the sizes of nested messages, which
    // SerializeWithCachedSizesToArray relies on. The message must not change between the two
    // calls.
    const std::size_t size = message.ByteSizeLong();
    std::vector<std::uint8_t> payload(4 + size);
    const auto length = static_cast<std::uint32_t>(size);
    // The length is written lowest byte first and does not count its own 4 bytes. A message of 300
    // bytes gives 2C 01 00 00 and a payload of 304 bytes.
    payload[0] = static_cast<std::uint8_t>(length);
    payload[1] = static_cast<std::uint8_t>(length >> 8);
    payload[2] = static_cast<std::uint8_t>(length >> 16);
    payload[3] = static_cast<std::uint8_t>(length >> 24);
    message.SerializeWithCachedSizesToArray(payload.data() + 4);
    return payload;
}

// The preview gets the game's own pointer, so this may be called only for an attribute that has
// passed the check.
void LogBinAttr(std::string_view list, std::uint64_t index, const OrbisNpMatching2BinAttr& attr) {
    LOG_INFO(Lib_NpMatching2, "{}[{}]: id={:#x} size={} data={}", list, index, attr.id, attr.size,
             HexPreview{attr.ptr, attr.size, 96});
}

void LogIntAttr(std::string_view list, std::uint64_t index, const OrbisNpMatching2IntAttr& attr) {
    LOG_INFO(Lib_NpMatching2, "{}[{}]: id={:#x} value={}", list, index, attr.id, attr.num);
}

// ---- Builders ----

std::uint32_t MmCreateJoinRoom(std::uint16_t ctx_id, std::uint32_t req_id,
                               const OrbisNpMatching2CreateJoinRoomRequest* request) {
    // This guard opens every builder. A refused request returns its code straight to the caller,
    // with nothing sent and so no event to wait for.
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmCreateJoinRoom", refused);
    }
    return CreateJoinRoomCommon(ctx_id, req_id, request);
}

std::uint32_t MmCreateJoinRoomA(std::uint16_t ctx_id, std::uint32_t req_id,
                                const OrbisNpMatching2CreateJoinRoomRequestA* request) {
    // The record type selects the A form in the shared template, so no flag is passed.
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmCreateJoinRoomA", refused);
    }
    return CreateJoinRoomCommon(ctx_id, req_id, request);
}

std::uint32_t MmJoinRoom(std::uint16_t ctx_id, std::uint32_t req_id,
                         const OrbisNpMatching2JoinRoomRequest* request) {
    // The overload of CheckMmRequest follows the record type, as does the form that JoinRoomCommon
    // sends.
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmJoinRoom", refused);
    }
    return JoinRoomCommon(ctx_id, req_id, request);
}

std::uint32_t MmJoinRoomA(std::uint16_t ctx_id, std::uint32_t req_id,
                          const OrbisNpMatching2JoinRoomRequestA* request) {
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmJoinRoomA", refused);
    }
    return JoinRoomCommon(ctx_id, req_id, request);
}

std::uint32_t MmLeaveRoom(std::uint16_t ctx_id, std::uint32_t req_id,
                          const OrbisNpMatching2LeaveRoomRequest* request) {
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmLeaveRoom", refused);
    }
    // The context still counts as being in the room after this call; BuildLeaveRoomPayload clears
    // that state from the reply.
    vosnet::LeaveRoomRequest message;
    message.set_room_id(request->roomId);
    message.set_req_id(req_id);
    return Submit(ctx_id, req_id, MmEvent::LeaveRoom, MmCommand::LeaveRoom, message, false);
}

std::uint32_t MmGetWorldInfoList(std::uint16_t ctx_id, std::uint32_t req_id,
                                 const OrbisNpMatching2GetWorldInfoListRequest* request) {
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmGetWorldInfoList", refused);
    }
    // This message has no request id in it; req_id goes only to Submit, which passes it on with
    // the event.
    vosnet::GetWorldInfoListRequest message;
    message.set_server_id(request->serverId);
    return Submit(ctx_id, req_id, MmEvent::GetWorldInfoList, MmCommand::GetWorldInfoList, message,
                  false);
}

// Both forms use the same record and send the same message. a_variant changes the event and is
// passed on with the request, so the reply can be told apart.
std::uint32_t MmSearchRoom(std::uint16_t ctx_id, std::uint32_t req_id,
                           const OrbisNpMatching2SearchRoomRequest* request, bool a_variant) {
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmSearchRoom", refused);
    }
    vosnet::SearchRoomRequest message;
    message.set_world_id(request->worldId);
    message.set_lobby_id(request->lobbyId);
    message.set_range_start(request->rangeStartIndex);
    message.set_range_max(request->rangeMax);
    message.set_flag_filter(request->flagFilter);
    message.set_flag_attr(request->flagAttr);
    LOG_DEBUG(Lib_NpMatching2,
              "search world={} lobby={} range={}+{} flags={:#x}/{:#x} intN={} binN={} attrN={}",
              request->worldId, request->lobbyId, request->rangeStartIndex, request->rangeMax,
              request->flagFilter, request->flagAttr, request->intFilterNum,
              request->binFilterNum, request->attrIdNum);
    // The filters are logged and copied one by one in the game's order; a null list sends none,
    // whatever its count says.
    if (request->intFilter != nullptr) {
        for (std::uint64_t i = 0; i < request->intFilterNum; ++i) {
            const auto& filter = request->intFilter[i];
            LOG_DEBUG(Lib_NpMatching2, "  intFilter[{}] op={} id={:#x} num={}", i, filter.op,
                      filter.attr.id, filter.attr.num);
            auto* out = message.add_int_filters();
            out->set_search_operator(filter.op);
            out->set_attr_id(filter.attr.id);
            out->set_attr_value(filter.attr.num);
        }
    }
    if (request->binFilter != nullptr) {
        for (std::uint64_t i = 0; i < request->binFilterNum; ++i) {
            const auto& filter = request->binFilter[i];
            auto* out = message.add_bin_filters();
            out->set_search_operator(filter.op);
            out->set_attr_id(filter.attr.id);
            // A binary filter without data still goes out with its operator and id.
            if (filter.attr.ptr != nullptr && filter.attr.size != 0) {
                out->set_attr_data(filter.attr.ptr, filter.attr.size);
            }
        }
    }
    AppendNumbers(*message.mutable_attr_ids(), request->attrId, request->attrIdNum);
    return Submit(ctx_id, req_id, a_variant ? MmEvent::SearchRoomA : MmEvent::SearchRoom,
                  MmCommand::SearchRoom, message, a_variant);
}

std::uint32_t MmGetRoomDataExternalList(std::uint16_t ctx_id, std::uint32_t req_id,
                                        const OrbisNpMatching2GetRoomDataExternalListRequest* request,
                                        bool a_variant) {
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmGetRoomDataExternalList", refused);
    }
    vosnet::GetRoomDataExternalListRequest message;
    AppendNumbers(*message.mutable_room_ids(), request->roomId, request->roomIdNum);
    AppendNumbers(*message.mutable_attr_ids(), request->attrId, request->attrIdNum);
    LOG_INFO(Lib_NpMatching2, "getRoomDataExternalList roomN={} attrN={}", request->roomIdNum,
             request->attrIdNum);
    // These loops read the finished message, not the game's lists. A null list therefore logs no
    // entries even when the count printed above is not 0.
    for (int i = 0; i < message.room_ids_size(); ++i) {
        LOG_INFO(Lib_NpMatching2, "  getRoomDataExternalList roomId[{}]={}", i,
                 message.room_ids(i));
    }
    for (int i = 0; i < message.attr_ids_size(); ++i) {
        LOG_INFO(Lib_NpMatching2, "  getRoomDataExternalList attrId[{}]={:#x}", i,
                 message.attr_ids(i));
    }
    return Submit(ctx_id, req_id,
                  a_variant ? MmEvent::GetRoomDataExternalListA : MmEvent::GetRoomDataExternalList,
                  MmCommand::GetRoomDataExternalList, message, a_variant);
}

std::uint32_t
MmGetRoomMemberDataExternalList(std::uint16_t ctx_id, std::uint32_t req_id,
                                const OrbisNpMatching2GetRoomMemberDataExternalListRequest* request,
                                bool a_variant) {
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmGetRoomMemberDataExternalList", refused);
    }
    vosnet::GetRoomMemberDataExternalListRequest message;
    // The room id is all that is sent. As in the search, a_variant selects the event and leaves
    // the message as it is.
    message.set_room_id(request->roomId);
    LOG_DEBUG(Lib_NpMatching2, "getRoomMemberDataExternalList room={}", request->roomId);
    return Submit(ctx_id, req_id,
                  a_variant ? MmEvent::GetRoomMemberDataExternalListA
                            : MmEvent::GetRoomMemberDataExternalList,
                  MmCommand::GetRoomMemberDataExternalList, message, a_variant);
}

std::uint32_t MmGetUserInfoList(std::uint16_t ctx_id, std::uint32_t req_id,
                                const OrbisNpMatching2GetUserInfoListRequest* request,
                                bool a_variant) {
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmGetUserInfoList", refused);
    }
    vosnet::GetUserInfoListRequest message;
    // Each user is named by the text of the handle alone; the other fields of the record are not
    // sent.
    if (request->npId != nullptr) {
        for (std::uint64_t i = 0; i < request->npIdNum; ++i) {
            message.add_npids(GuestFieldText(request->npId[i].handle.data));
        }
    }
    AppendNumbers(*message.mutable_attr_ids(), request->attrId, request->attrIdNum);
    message.set_value_3(request->option);
    LOG_DEBUG(Lib_NpMatching2, "getUserInfoList npN={} attrN={}", request->npIdNum,
              request->attrIdNum);
    // There is no A form of this event: only the flag tells the forms apart.
    return Submit(ctx_id, req_id, MmEvent::GetUserInfoList, MmCommand::GetUserInfoList, message,
                  a_variant);
}

std::uint32_t MmSetUserInfo(std::uint16_t ctx_id, std::uint32_t req_id,
                            const OrbisNpMatching2SetUserInfoRequest* request) {
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmSetUserInfo", refused);
    }
    vosnet::SetUserInfoRequest message;
    message.set_server_id(request->serverId);
    // The empty log name means that only the number of attributes is logged, not their contents.
    AppendBinAttrs(*message.mutable_user_bin_attrs(), request->userBinAttr,
                   request->userBinAttrNum, {});
    LOG_DEBUG(Lib_NpMatching2, "setUserInfo server={} binAttrs={}", request->serverId,
              request->userBinAttrNum);
    return Submit(ctx_id, req_id, MmEvent::SetUserInfo, MmCommand::SetUserInfo, message, false);
}

std::uint32_t MmSendRoomMessage(std::uint16_t ctx_id, std::uint32_t req_id,
                                const OrbisNpMatching2SendRoomMessageRequest* request) {
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmSendRoomMessage", refused);
    }
    vosnet::SendRoomMessageRequest message;
    message.set_room_id(request->roomId);
    message.set_cast_type(request->castType);
    message.set_value_5(request->option);
    // A multicast sends its whole list and a unicast a single id. For any other cast type the
    // message goes out without target ids, and the cast type alone tells the server who receives
    // it.
    if (request->castType == CastTypeMulticast) {
        AppendNumbers(*message.mutable_dst_member_ids(), request->dst.multicastTarget.memberId,
                      request->dst.multicastTarget.memberIdNum);
    } else if (request->castType == CastTypeUnicast) {
        message.add_dst_member_ids(request->dst.unicastTarget);
    }
    if (request->msg != nullptr && request->msgLen != 0) {
        message.set_message(request->msg, request->msgLen);
    }
    // dstN is counted from the message, so it gives the targets really sent: 1 for a unicast, 0
    // for a cast without targets.
    LOG_DEBUG(Lib_NpMatching2, "sendRoomMessage room={} cast={} dstN={} bytes={}",
              request->roomId, request->castType, message.dst_member_ids_size(),
              request->msgLen);
    return Submit(ctx_id, req_id, MmEvent::SendRoomMessage, MmCommand::SendRoomMessage, message,
                  false);
}

std::uint32_t MmSetRoomDataInternal(std::uint16_t ctx_id, std::uint32_t req_id,
                                    const OrbisNpMatching2SetRoomDataInternalRequest* request) {
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmSetRoomDataInternal", refused);
    }
    vosnet::SetRoomDataInternalRequest message;
    message.set_req_id(req_id);
    message.set_room_id(request->roomId);
    message.set_flag_filter(request->flagFilter);
    message.set_flag_attr(request->flagAttr);
    // passwdMask prints the pointer, which shows whether a mask was given, and not the mask
    // itself.
    LOG_INFO(Lib_NpMatching2, "ctx={} reqId={} room={} flags={:#x}/{:#x} binAttrs={} passwdMask={}",
             ctx_id, req_id, request->roomId, request->flagFilter, request->flagAttr,
             request->internalBinAttrNum, fmt::ptr(request->passwordSlotMask));
    // No routing by id takes place here, unlike in a create request: every entry of the list goes
    // to the internal attributes.
    AppendBinAttrs(*message.mutable_internal_bin_attrs(), request->internalBinAttr,
                   request->internalBinAttrNum, "  internalBin");
    // A null pointer leaves the flag unset, so a request that only changes attributes does not
    // look like one that sets the mask to 0.
    if (request->passwordSlotMask != nullptr) {
        message.set_has_password_slot_mask(true);
        message.set_password_slot_mask(*request->passwordSlotMask);
    }
    return Submit(ctx_id, req_id, MmEvent::SetRoomDataInternal, MmCommand::SetRoomDataInternal,
                  message, false);
}

std::uint32_t
MmSetRoomMemberDataInternal(std::uint16_t ctx_id, std::uint32_t req_id,
                            const OrbisNpMatching2SetRoomMemberDataInternalRequest* request) {
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmSetRoomMemberDataInternal", refused);
    }
    vosnet::SetRoomMemberDataInternalRequest message;
    message.set_req_id(req_id);
    message.set_room_id(request->roomId);
    // The member id comes from the request and not from the context, so the record decides whose
    // data is changed.
    message.set_member_id(request->memberId);
    message.set_team_id(request->teamId);
    message.set_flag_filter(request->flagFilter);
    message.set_flag_attr(request->flagAttr);
    LOG_INFO(Lib_NpMatching2,
             "ctx={} reqId={} room={} member={} team={} flags={:#x}/{:#x} binAttrs={}", ctx_id,
             req_id, request->roomId, request->memberId, request->teamId, request->flagFilter,
             request->flagAttr, request->memberInternalBinAttrNum);
    // Like the room attributes, these go out in the game's order under any id, and each one is
    // logged.
    AppendBinAttrs(*message.mutable_member_internal_bin_attrs(), request->memberInternalBinAttr,
                   request->memberInternalBinAttrNum, "  memberInternalBin");
    return Submit(ctx_id, req_id, MmEvent::SetRoomMemberDataInternal,
                  MmCommand::SetRoomMemberDataInternal, message, false);
}

std::uint32_t MmSetRoomDataExternal(std::uint16_t ctx_id, std::uint32_t req_id,
                                    const OrbisNpMatching2SetRoomDataExternalRequest* request) {
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmSetRoomDataExternal", refused);
    }
    vosnet::SetRoomDataExternalRequest message;
    message.set_req_id(req_id);
    message.set_room_id(request->roomId);
    LOG_INFO(Lib_NpMatching2, "ctx={} reqId={} room={} searchInt={} searchBin={} extBin={}",
             ctx_id, req_id, request->roomId, request->externalSearchIntAttrNum,
             request->externalSearchBinAttrNum, request->externalBinAttrNum);
    // Each of the three lists goes to the message field of its own kind, with no routing by id. A
    // null list adds nothing to its field.
    AppendIntAttrs(*message.mutable_searchable_int_attrs(), request->externalSearchIntAttr,
                   request->externalSearchIntAttrNum, "  externalSearchInt");
    AppendBinAttrs(*message.mutable_searchable_bin_attrs(), request->externalSearchBinAttr,
                   request->externalSearchBinAttrNum, "  externalSearchBin");
    AppendBinAttrs(*message.mutable_external_bin_attrs(), request->externalBinAttr,
                   request->externalBinAttrNum, "  externalBin");
    return Submit(ctx_id, req_id, MmEvent::SetRoomDataExternal, MmCommand::SetRoomDataExternal,
                  message, false);
}

std::uint32_t MmKickoutRoomMember(std::uint16_t ctx_id, std::uint32_t req_id,
                                  const OrbisNpMatching2KickoutRoomMemberRequest* request) {
    if (const auto refused = CheckMmRequest(request); refused != 0) {
        return Refused("MmKickoutRoomMember", refused);
    }
    // Only fixed fields are sent, so the record's own readability is all that had to be checked.
    // The cached member list is left as it is by this call.
    vosnet::KickoutRoomMemberRequest message;
    message.set_room_id(request->roomId);
    message.set_req_id(req_id);
    message.set_target_member_id(request->targetMemberId);
    message.set_value_4(request->kickFlag);
    return Submit(ctx_id, req_id, MmEvent::KickoutRoomMember, MmCommand::KickoutRoomMember,
                  message, false);
}

} // namespace Libraries::Np::NpMatching2
