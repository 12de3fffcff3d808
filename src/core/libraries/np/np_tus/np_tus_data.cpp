// Slot data: uploads gathered from chunks on one request, reads in windows that continue on the
// same request, the status of many slots, and the title small storage reads.
#include <algorithm>
#include <limits>

#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/np_tus/np_tus_forms.h"

namespace Libraries::Np::NpTus {

namespace {

// Adds two offsets without wrapping: b is compared with the room left above a before any sum is
// made, and max - a can't underflow. With a five below the maximum and b = 10, 10 > 5 gives the
// maximum itself. A wrapped sum would be a small offset, and the next read on the request would
// start near the beginning of the data again.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// The text the transfer state keys a form's owner by: the NP id text or the virtual user id.
std::string TransferText(Variant v, const Owner& owner) {
    // Continues compares this text together with the slot and the account id, so a call on the
    // same request for another owner or slot starts a new transfer instead of carrying on with the
    // old one.
    return IsVUser(v) ? owner.virtual_user : owner.np_id;
}

// Asynchronous read of one slot for all six target forms. Arguments are checked in the order that
// belongs to the form, the owner is worked out, the request's transfer state decides where the
// window starts, and only then does the handler send. A null data pointer is allowed: it asks for
// the status with a window of 0 bytes and leaves the stored offset where it is.
std::int32_t GetData(const Form& form, std::int32_t req_id, Target target, std::int32_t slot_id,
                     void* status, std::uint64_t status_size, void* data, std::uint64_t recv_size,
                     void* option) {
    const Variant v = form.variant;
    const auto [target_name, target_text] = TargetForLog(v, target);
    TUS_LOG(Info, form.name,
            "reqId = {}, {} = {}, slotId = {}, dataStatus = {}, dataStatusSize = {}, data = {}, "
            "recvSize = {}, option = {}",
            req_id, target_name, target_text, slot_id, status, status_size, data, recv_size,
            option);
    const bool missing = TargetMissing(v, target) || status == nullptr || status_size == 0;
    // The order of the checks decides which code a call with several mistakes gets. With a
    // negative slot and a null status, the first four forms return ErrorNullArgument, since they
    // look for missing arguments before the slot; the remaining forms return ErrorInvalidArgument,
    // since they test option and slot first. Merging the branches would change these codes.
    switch (v) {
    case Variant::V:
    case Variant::VVUser:
    case Variant::VA:
    case Variant::VAVUser: {
        // The same checks; the A forms word their lines their own way.
        const bool a_vuser = v == Variant::VAVUser;
        if (option != nullptr) {
            TUS_FAIL(ErrorInvalidArgument, "{}",
                     a_vuser ? "Invalid option provided" : "invalid argument");
        }
        if (missing) {
            TUS_FAIL(ErrorNullArgument, "{}",
                     a_vuser ? "Insufficient argument" : "insufficient argument");
        }
        if (slot_id < 0) {
            TUS_FAIL(ErrorInvalidArgument, "{}",
                     a_vuser || v == Variant::VA ? "Invalid slot ID" : "invalid slotId");
        }
        break;
    }
    default:
        if (option != nullptr || slot_id < 0) {
            TUS_FAIL(ErrorInvalidArgument, "invalid argument");
        }
        if (missing) {
            TUS_FAIL(ErrorNullArgument, "insufficient argument");
        }
        // Only these forms demand the exact record size here. The four forms above merely need a
        // size other than zero and pass it on to the handler.
        if (status_size != TusDataStatusASize) {
            TUS_FAIL(ErrorSizeMismatch, "size mismatch: dataStatusSize={} but sizeof({})={}",
                     status_size, StatusName(v), TusDataStatusASize);
        }
        break;
    }
    std::string virtual_user;
    if (const std::int32_t code =
            ReadVirtualUser(form, target,
                            v == Variant::VVUser    ? "invalid vuser"
                            : v == Variant::VAVUser ? "Invalid virtual user ID"
                                                    : "invalid argument",
                            virtual_user);
        code != 0) {
        return code;
    }
    // The request is resolved after the argument checks, so a null status gives ErrorNullArgument
    // whatever the request id is.
    Resolved resolved;
    if (const std::int32_t code = ResolveTus(req_id, resolved); code != 0) {
        return code;
    }
    const Owner owner = ChooseOwner(v, target, virtual_user, resolved);
    const std::string text = TransferText(v, owner);
    const std::uint64_t window = data != nullptr ? recv_size : 0;
    std::uint64_t start = 0;
    std::shared_ptr<TusRequestCtx> ctx;
    // The step runs under the table lock, so taking the start and moving the offset can't be split
    // by another call on the same request. With the offset at 100 and recv_size 50, this call
    // reads from 100 and leaves 150 for the next. The offset moves by the size asked for, when the
    // context is installed, not by the bytes a reply brings.
    const std::int32_t installed = InstallContext(req_id, ctx, [&](TusTransferState& transfer) {
        if (!transfer.Continues(slot_id, owner.account_id, text)) {
            transfer.Reset(slot_id, owner.account_id, text);
        }
        start = transfer.offset;
        if (data != nullptr) {
            transfer.offset = SaturatingAdd(transfer.offset, recv_size);
        }
        return 0;
    });
    if (installed != 0) {
        return installed;
    }
    const Records records = PlaceRecords(v, status);
    // The handler gets its own copy of the shared pointer because FinishSend still needs ctx
    // afterwards: on a refusal it finishes that context. Moving ctx into the call would leave
    // FinishSend with an empty pointer. The NP id goes along for the plain form only; the others
    // pass an empty string.
    return FinishSend(resolved, ctx,
                      NpHandler::Instance().TusGetData(
                          resolved.user_id, resolved.service_label,
                          v == Variant::V ? owner.np_id : std::string{}, owner.virtual_user,
                          static_cast<std::int64_t>(owner.account_id), slot_id, records.a,
                          status_size, data, window, start, std::shared_ptr{ctx}, records.plain,
                          records.cross_save));
}

// Takes one chunk of an upload. Chunks for the same slot and owner gather in the request's
// transfer state, and the handler is called once, with the whole data, when the announced total is
// reached. Every game pointer is checked before the request is resolved, because the step further
// down reads data and info while the table lock is held.
std::int32_t SetData(const Form& form, std::int32_t req_id, Target target, std::int32_t slot_id,
                     std::uint64_t total_size, std::uint64_t send_size, const void* data,
                     const OrbisNpTusDataInfo* info, std::uint64_t info_struct_size,
                     const void* author, const std::uint64_t* date, void* option) {
    const Variant v = form.variant;
    const auto [target_name, target_text] = TargetForLog(v, target);
    TUS_LOG(Info, form.name,
            "reqId = {}, {} = {}, slotId = {}, totalSize = {}, sendSize = {}, data = {}, "
            "info = {}, infoStructSize = {}, option = {}",
            req_id, target_name, target_text, slot_id, total_size, send_size, data, fmt::ptr(info),
            info_struct_size, option);
    // Picks the wording of the log lines and, further down, how author is read.
    const bool a_form = v == Variant::VA || v == Variant::VAVUser;
    if (option != nullptr) {
        if (a_form) {
            TUS_FAIL(ErrorInvalidArgument, "Invalid option provided");
        }
        TUS_FAIL(ErrorInvalidArgument, "Invalid argument");
    }
    if (data == nullptr || send_size == 0 || TargetMissing(v, target)) {
        if (a_form) {
            TUS_FAIL(ErrorNullArgument, "Insufficient argument");
        }
        TUS_FAIL(ErrorNullArgument, "insufficient argument");
    }
    // As a send_size of 0 was refused above, passing this test also means that total_size is at
    // least 1. A chunk larger than the total shares the code of a negative slot.
    if (slot_id < 0 || send_size > total_size) {
        if (v == Variant::VAVUser) {
            TUS_FAIL(ErrorInvalidArgument, "Invalid slot ID");
        }
        TUS_FAIL(ErrorInvalidArgument, "Invalid argument");
    }
    std::string virtual_user;
    if (const std::int32_t code = ReadVirtualUser(
            form, target, v == Variant::VVUser ? "Invalid vuser" : "Invalid virtual user ID",
            virtual_user);
        code != 0) {
        return code;
    }
    // The conditions go with the chunk that completes the upload.
    bool author_given = author != nullptr;
    std::int64_t author_account = 0;
    std::string author_np_id;
    if (author != nullptr) {
        // The untyped author pointer means two things: the A forms point to a 64-bit account id,
        // the others to an NpId whose text is taken. Reading it by the wrong form would treat one
        // record as the other, so this choice must match the one the handler sees in
        // author_account and author_np_id.
        if (a_form) {
            const auto* account = static_cast<const std::uint64_t*>(author);
            if (!GuestRecordReadable(account)) {
                TUS_FAIL(ErrorInvalidArgument, "isLastChangedAuthor is not readable");
            }
            author_account = static_cast<std::int64_t>(*account);
        } else {
            const auto text = OnlineIdText(static_cast<const OrbisNpId*>(author));
            if (!text) {
                TUS_FAIL(ErrorInvalidArgument, "isLastChangedAuthor is not readable");
            }
            author_np_id = *text;
        }
    }
    if (date != nullptr && !GuestRecordReadable(date)) {
        TUS_FAIL(ErrorInvalidArgument, "isLastChangedDate is not readable");
    }
    const std::uint64_t date_value = date != nullptr ? *date : 0;
    if (!Core::GuestCanRead(data, send_size)) {
        TUS_FAIL(ErrorInvalidArgument, "data of {} bytes is not readable", send_size);
    }
    // An info whose struct size is under 392 bytes is ignored rather than refused. The same size
    // condition stands in the step below, and the two must stay alike, or info would be read there
    // without having been checked here.
    if (info != nullptr && info_struct_size >= sizeof(OrbisNpTusDataInfo) &&
        !GuestRecordReadable(info)) {
        TUS_FAIL(ErrorInvalidArgument, "info is not readable");
    }
    Resolved resolved;
    if (const std::int32_t code = ResolveTus(req_id, resolved); code != 0) {
        return code;
    }
    const Owner owner = ChooseOwner(v, target, virtual_user, resolved);
    const std::string text = TransferText(v, owner);
    bool complete = false;
    std::string upload;
    std::vector<std::uint8_t> info_bytes;
    std::shared_ptr<TusRequestCtx> ctx;
    const std::int32_t installed = InstallContext(req_id, ctx, [&](TusTransferState& transfer) {
        // Only the first chunk gets here, so it alone fixes the total and the info bytes; the
        // values later chunks pass for them are not stored. The limit is tested before Reset and
        // reserve: a refusal leaves the transfer state as it was, installs no context, and keeps a
        // huge total from being allocated.
        if (!transfer.Continues(slot_id, owner.account_id, text)) {
            // One packet carries the whole upload; a larger total could never be sent.
            if (total_size > MaxTusDataSize()) {
                TUS_LOG(Error, form.name, "totalSize {} exceeds max {}", total_size,
                        MaxTusDataSize());
                return ErrorInvalidArgument;
            }
            transfer.Reset(slot_id, owner.account_id, text);
            transfer.total_size = total_size;
            transfer.data.reserve(static_cast<std::size_t>(total_size));
            if (info != nullptr && info_struct_size >= sizeof(OrbisNpTusDataInfo)) {
                // The game's info_size is cut to the size of the array, so a record claiming 1000
                // bytes gives 384 and the copy stays inside data.
                const auto n = static_cast<std::size_t>(
                    std::min<std::uint64_t>(info->info_size, sizeof(info->data)));
                transfer.info.assign(info->data, info->data + n);
            }
        }
        // The chunk that completes the upload gives only what is missing: the server stores
        // exactly the announced total.
        const std::uint64_t take =
            std::min<std::uint64_t>(send_size, transfer.total_size - transfer.data.size());
        transfer.data.append(static_cast<const char*>(data), static_cast<std::size_t>(take));
        if (transfer.data.size() >= transfer.total_size) {
            // The bytes are moved out before the state is overwritten, since the assignment
            // discards what is left in it. The fresh state is inactive, so the next call for the
            // same slot and owner begins a new upload instead of continuing the finished one.
            upload = std::move(transfer.data);
            info_bytes = std::move(transfer.info);
            transfer = TusTransferState{};
            complete = true;
        }
        return 0;
    });
    if (installed != 0) {
        return installed;
    }
    // A chunk that doesn't finish the upload sends nothing, so no reply will come. Its context is
    // completed here with 0, or a wait on the request would have nothing to end it.
    if (!complete) {
        ctx->Complete(0);
        return 0;
    }
    return FinishSend(resolved, ctx,
                      NpHandler::Instance().TusSetData(
                          resolved.user_id, resolved.service_label,
                          v == Variant::V ? owner.np_id : std::string{}, owner.virtual_user,
                          static_cast<std::int64_t>(owner.account_id), slot_id, std::move(upload),
                          std::move(info_bytes), author_given, author_account, author_np_id,
                          date != nullptr, date_value, std::shared_ptr{ctx}));
}

// Asks for the status of up to MaxSlots slots of one owner. The record form decides both the order
// of the checks and the codes, and the array must match the slot count exactly before the handler
// is given records to fill.
std::int32_t GetMultiSlotDataStatus(const Form& form, std::int32_t req_id, Target target,
                                    const std::int32_t* slot_ids, void* array,
                                    std::uint64_t array_size, std::int32_t array_len,
                                    void* option) {
    const Variant v = form.variant;
    const auto [target_name, target_text] = TargetForLog(v, target);
    TUS_LOG(Info, form.name,
            "reqId = {}, {} = {}, slotIds = {}, statusArray = {}, statusArraySize = {}, "
            "arrayLen = {}, option = {}",
            req_id, target_name, target_text, fmt::ptr(slot_ids), array, array_size, array_len,
            option);
    const bool plain_record = RecordForm(v) == TusRecordForm::Plain;
    // The same mistake gives different codes by record form. An array_len of 0 is
    // ErrorNullArgument for the plain records and ErrorInvalidArgument for the others; a length
    // above MaxSlots is ErrorTooManyUsers here and ErrorTooManySlots there. Both branches leave
    // array_len between 1 and MaxSlots, which bounds the read of slot_ids and keeps the cast in
    // the size calculation from seeing a negative number.
    if (plain_record) {
        if ((v == Variant::V && target.np_id == nullptr) || TargetMissing(v, target) ||
            slot_ids == nullptr || array == nullptr || array_len <= 0) {
            TUS_FAIL(ErrorNullArgument, "insufficient argument");
        }
        if (option != nullptr) {
            TUS_FAIL(ErrorInvalidArgument, "invalid argument");
        }
        if (array_len > MaxSlots) {
            TUS_FAIL(ErrorTooManyUsers, "too many slots per request");
        }
    } else {
        if (TargetMissing(v, target) || slot_ids == nullptr || array == nullptr) {
            TUS_FAIL(ErrorNullArgument, "insufficient argument");
        }
        if (option != nullptr || array_len <= 0) {
            TUS_FAIL(ErrorInvalidArgument, "invalid argument");
        }
        if (array_len > MaxSlots) {
            TUS_FAIL(ErrorTooManySlots, "too many slots: arrayLen={} (max {})", array_len,
                     MaxSlots);
        }
    }
    const auto slots = ReadSlotIds(slot_ids, array_len);
    // A list that can't be read and a list holding a negative slot end with the same code. From
    // here on slots is used and slot_ids is not read again, so the ids sent are the ones checked.
    if (!slots || AnyNegative(*slots)) {
        TUS_FAIL(ErrorInvalidArgument, "invalid argument");
    }
    // The size must fit exactly: for 3 slots the array has to be three records of this form, and a
    // larger buffer is refused just like a smaller one.
    const std::uint64_t expected = static_cast<std::uint64_t>(array_len) * StatusRecordSize(v);
    if (array_size != expected) {
        TUS_FAIL(ErrorSizeMismatch,
                 "size mismatch: statusArraySize={} but arrayLen {} * sizeof({})={}", array_size,
                 array_len, StatusName(v), expected);
    }
    std::string virtual_user;
    if (const std::int32_t code = ReadVirtualUser(
            form, target, v == Variant::VVUser ? "invalid vuser" : "invalid argument",
            virtual_user);
        code != 0) {
        return code;
    }
    return RunOnRecords(
        req_id, v, target, virtual_user, array,
        [&](const Resolved& resolved, const Owner& owner, const Records& records,
            std::shared_ptr<TusRequestCtx>&& ctx) {
            return NpHandler::Instance().TusGetMultiSlotDataStatus(
                resolved.user_id, resolved.service_label, owner.np_id, owner.virtual_user,
                static_cast<std::int64_t>(owner.account_id), *slots, records.plain, records.a,
                static_cast<std::uint64_t>(array_len), std::move(ctx), records.cross_save);
        });
}

} // namespace

// Defines an asynchronous export and its synchronous twin for one target form: the suffix VUser
// gives sceNpTusGetDataVUserAsync and sceNpTusGetDataVUser, an empty suffix the plain names. The
// parameter names used in the bodies come from TUS_GET_DATA in the header, so renaming one there
// breaks the bodies here.
#define TUS_DEF_GD(family, suffix, type)                                                           \
    TUS_GET_DATA(sceNpTus##family##suffix##Async, type) {                                          \
        return GetData(TUS_FORM(family, suffix), req_id, MakeTarget(target), slot_id, data_status, \
                       data_status_size, data, recv_size, option);                                 \
    }                                                                                              \
    TUS_GET_DATA(sceNpTus##family##suffix, type) {                                                 \
        TUS_SYNC_BODY(sceNpTus##family##suffix##Async, target, slot_id, data_status,               \
                      data_status_size, data, recv_size, option);                                  \
    }
TUS_TARGET_FORMS6(TUS_DEF_GD, GetData)

#define TUS_DEF_SD(family, suffix, type)                                                           \
    TUS_SET_DATA(sceNpTus##family##suffix##Async, type) {                                          \
        return SetData(TUS_FORM(family, suffix), req_id, MakeTarget(target), slot_id, total_size,  \
                       send_size, data, info, info_struct_size, author, date, option);             \
    }                                                                                              \
    TUS_SET_DATA(sceNpTus##family##suffix, type) {                                                 \
        TUS_SYNC_BODY(sceNpTus##family##suffix##Async, target, slot_id, total_size, send_size,     \
                      data, info, info_struct_size, author, date, option);                         \
    }
TUS_TARGET_FORMS3(TUS_DEF_SD, SetData)
TUS_DEF_SD(SetData, AVUser, const char*)

#define TUS_DEF_MSS(family, suffix, type)                                                          \
    TUS_MULTI_SLOT_STATUS(sceNpTus##family##suffix##Async, type) {                                 \
        return GetMultiSlotDataStatus(TUS_FORM(family, suffix), req_id, MakeTarget(target),        \
                                      slot_ids, status_array, array_size, array_len, option);      \
    }                                                                                              \
    TUS_MULTI_SLOT_STATUS(sceNpTus##family##suffix, type) {                                        \
        TUS_SYNC_BODY(sceNpTus##family##suffix##Async, target, slot_ids, status_array, array_size, \
                      array_len, option);                                                          \
    }
TUS_TARGET_FORMS6(TUS_DEF_MSS, GetMultiSlotDataStatus)

TUS_TSS_GET_DATA(sceNpTssGetDataAsync) {
    // There is no target here, so the form is built by hand; its variant plays no part in the
    // checks below.
    const Form form{"sceNpTssGetDataAsync", Variant::V};
    TUS_LOG(Info, form.name,
            "reqId = {:#x}, slotId = {}, dataStatus = {}, dataStatusSize = {}, data = {}, "
            "recvSize = {}, option = {}",
            req_id, slot_id, data_status, data_status_size, data, recv_size, fmt::ptr(option));
    if (data_status == nullptr) {
        TUS_FAIL(ErrorNullArgument, "insufficient argument: dataStatus is NULL");
    }
    if (data_status_size != TssDataStatusSize) {
        TUS_FAIL(ErrorSizeMismatch,
                 "size mismatch: dataStatusSize={} but sizeof(OrbisNpTssDataStatus)={}",
                 data_status_size, TssDataStatusSize);
    }
    // The cast turns a negative slot into a very large number, -1 into 4294967295, so a single
    // comparison refuses both ends of the range.
    if (static_cast<std::uint32_t>(slot_id) >= TssSlots) {
        TUS_FAIL(ErrorInvalidArgument, "invalid slot id {} (valid 0-{})", slot_id, TssSlots - 1);
    }
    bool offset_given = false;
    std::uint64_t offset = 0;
    bool last_given = false;
    std::uint64_t last = 0;
    bool pair_given = false;
    OrbisNpTssPair pair{};
    // The order matters: the record must be readable before its size is looked at, the size must
    // be exactly 32 before its pointers are trusted, and each pointer is checked before its value
    // is read. All three are optional. With only last set, to 4095, last_given is true and last is
    // 4095, while offset_given and pair_given stay false.
    if (option != nullptr) {
        if (!GuestRecordReadable(option)) {
            TUS_FAIL(ErrorInvalidArgument, "option is not readable");
        }
        if (option->size != sizeof(OrbisNpTssGetDataOptParam)) {
            TUS_FAIL(ErrorSizeMismatch,
                     "size mismatch: option->size={} but sizeof(OrbisNpTssGetDataOptParam)={}",
                     option->size, sizeof(OrbisNpTssGetDataOptParam));
        }
        if ((option->offset != nullptr && !GuestRecordReadable(option->offset)) ||
            (option->last != nullptr && !GuestRecordReadable(option->last)) ||
            (option->pair != nullptr && !GuestRecordReadable(option->pair))) {
            TUS_FAIL(ErrorInvalidArgument, "option values are not readable");
        }
        offset_given = option->offset != nullptr;
        offset = offset_given ? *option->offset : 0;
        last_given = option->last != nullptr;
        last = last_given ? *option->last : 0;
        pair_given = option->pair != nullptr;
        if (pair_given) {
            pair = *option->pair;
        }
    }
    Resolved resolved;
    if (const std::int32_t code = ResolveTus(req_id, resolved); code != 0) {
        return code;
    }
    std::shared_ptr<TusRequestCtx> ctx;
    const std::int32_t installed = InstallContext(req_id, ctx, [&](TusTransferState& transfer) {
        // The state is keyed by the slot alone, with account 0 and an empty owner. An offset from
        // the game wins over the stored one. Without it, a continuing read takes the stored
        // offset: at 4096, the call goes out with offset_given true and offset 4096. The first
        // read of a slot without an offset is sent with offset_given still false.
        if (transfer.Continues(slot_id, 0, {})) {
            if (!offset_given) {
                offset_given = true;
                offset = transfer.offset;
            }
        } else {
            transfer.Reset(slot_id, 0, {});
        }
        if (data != nullptr) {
            transfer.offset = SaturatingAdd(transfer.offset, recv_size);
        }
        return 0;
    });
    if (installed != 0) {
        return installed;
    }
    return FinishSend(resolved, ctx,
                      NpHandler::Instance().TssGetData(
                          resolved.user_id, resolved.service_label, slot_id, offset_given, offset,
                          last_given, last, pair_given, pair.kind, pair.value, data_status, data,
                          data != nullptr ? recv_size : 0, std::shared_ptr{ctx}, nullptr));
}

TUS_TSS_GET_DATA(sceNpTssGetData) {
    TUS_SYNC_BODY(sceNpTssGetDataAsync, slot_id, data_status, data_status_size, data, recv_size,
                  option);
}

// Uses the same handler call as the slot read, with slot 0, no offset, last or pair, and no status
// record; content_length is handed over instead. Each call asks anew, with no window carried over
// from an earlier one. A null data pointer turns the size into 0 whatever max_size says.
TUS_TSS_SMALL(sceNpTssGetSmallStorageAsync) {
    const Form form{"sceNpTssGetSmallStorageAsync", Variant::V};
    TUS_LOG(Info, form.name,
            "reqId = {:#x}, data = {}, maxSize = {}, contentLength = {}, option = {}", req_id, data,
            max_size, fmt::ptr(content_length), option);
    if (option != nullptr) {
        TUS_FAIL(ErrorInvalidArgument, "invalid argument: option must be NULL");
    }
    // The limit itself is allowed: 65536 passes and 65537 is refused. The test applies even when
    // data is null.
    if (max_size > MaxSmallStorageSize) {
        TUS_FAIL(ErrorInvalidArgument, "maxSize {} exceeds SCE_NP_TSS_MAX_SIZE {}", max_size,
                 MaxSmallStorageSize);
    }
    return Run(req_id, [&](const Resolved& resolved, std::shared_ptr<TusRequestCtx>&& ctx) {
        return NpHandler::Instance().TssGetData(
            resolved.user_id, resolved.service_label, 0, false, 0, false, 0, false, 0, 0, nullptr,
            data, data != nullptr ? max_size : 0, std::move(ctx), content_length);
    });
}

TUS_TSS_SMALL(sceNpTssGetSmallStorage) {
    TUS_SYNC_BODY(sceNpTssGetSmallStorageAsync, data, max_size, content_length, option);
}

} // namespace Libraries::Np::NpTus
