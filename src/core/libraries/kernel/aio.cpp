/*
 * Runs each submitted read or write on the calling thread before the submit call returns, so an id
 * names work that has already been carried out. A submission is checked as a whole, takes an id
 * from a shared counter, runs its commands and leaves the outcome in a state table indexed by that
 * id. Poll, wait, cancel and delete work on that table alone and touch no file. The counter and
 * the states are atomics, so no lock is taken. Ids come round again, so an old id ends up showing
 * the state of a newer submission.
 */
#include "core/libraries/kernel/aio.h"

#include <array>
#include <atomic>
#include <optional>

#include "common/logging/log.h"
#include "core/libraries/kernel/file_system.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/kernel/time.h"
#include "core/libraries/libs.h"
#include "core/memory.h"

namespace Libraries::Kernel {

namespace AioDetail {

// Each pass over a busy id sleeps this long and counts the same amount towards the time limit.
constexpr std::uint32_t WaitStepMicroseconds = 10;

// One slot per id, zero at the start. Zero is none of the four named states, so a wait on an id
// that was never handed out returns at once instead of blocking.
std::array<std::atomic<std::int32_t>, AioMaxRequests> states{};
// The id the next submission takes. It never holds 0, because it starts at 1 and Advance passes
// over 0.
std::atomic<OrbisKernelAioSubmitId> next_id{1};

// Steps to the following id within the table: 510 gives 511, while 511 gives 512 % 512 = 0, which
// is turned into 1. That leaves 511 ids in circulation.
OrbisKernelAioSubmitId Advance(OrbisKernelAioSubmitId id) {
    const OrbisKernelAioSubmitId next = (id + 1) % AioMaxRequests;
    return next == 0 ? 1 : next;
}

// Hands out the next id and moves the counter on in one step, so that two threads submitting
// at once never share an id.
OrbisKernelAioSubmitId TakeId() {
    OrbisKernelAioSubmitId id = next_id.load(std::memory_order_relaxed);
    // When the exchange fails, `id` is reloaded with the counter's present value and Advance is
    // worked out again from it, so the loop needs no body. The id returned is the value before the
    // step.
    while (!next_id.compare_exchange_weak(id, Advance(id), std::memory_order_relaxed)) {
    }
    return id;
}

// The range State may index. 0 passes although TakeId never returns it, so a list holding 0 is not
// refused for that.
bool ValidId(OrbisKernelAioSubmitId id) {
    return id >= 0 && id < AioMaxRequests;
}

// Does no range check of its own: the id must come from TakeId or have passed ValidId. The
// reference lets callers store a state as well as load one.
std::atomic<std::int32_t>& State(OrbisKernelAioSubmitId id) {
    return states[static_cast<std::size_t>(id)];
}

// Whether the guest lets `count` records at `at` be read, or written.
template <typename T>
bool Readable(const T* at, std::int32_t count = 1) {
    // A count of zero or less needs no memory and passes with any pointer. The test has to come
    // before the cast, which would turn -1 into a huge size.
    return count <= 0 || Core::GuestCanRead(at, static_cast<std::uint64_t>(count) * sizeof(T));
}
template <typename T>
bool Writable(T* at, std::int32_t count = 1) {
    return count <= 0 || Core::GuestCanWrite(at, static_cast<std::uint64_t>(count) * sizeof(T));
}

// What a submission of `count` commands is refused with before any of them runs: a count past
// the table, commands the guest may not read, result records or ids it may not write.
std::optional<std::int32_t> RefuseCommands(const OrbisKernelAioRWRequest* requests,
                                           std::int32_t count, OrbisKernelAioSubmitId* ids,
                                           std::int32_t id_count) {
    if (count > AioMaxRequests) {
        LOG_ERROR(Kernel, "{} commands are more than the {} the table holds", count,
                  AioMaxRequests);
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    // A batch asks for room for one id, separate submissions for one id per command; `id_count`
    // carries that difference.
    if (!Readable(requests, count) || !Writable(ids, id_count)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    // The result pointers sit inside the request records, so they can be followed only now that
    // the records are known to be readable. A null pointer is allowed and means no result record
    // is filled.
    for (std::int32_t i = 0; i < count; ++i) {
        if (requests[i].result != nullptr && !Writable(requests[i].result)) {
            return ORBIS_KERNEL_ERROR_EFAULT;
        }
    }
    return std::nullopt;
}

// Carries one command out and fills its result record; the command's state.
std::int32_t RunCommand(const OrbisKernelAioRWRequest& request, bool writing) {
    const std::int64_t result =
        writing ? sceKernelPwrite(request.fd, request.buf, request.nbyte, request.offset)
                : sceKernelPread(request.fd, request.buf, request.nbyte, request.offset);
    // Only a negative result counts as aborted. A read that returns 0 bytes is still completed.
    const std::int32_t state =
        result >= 0 ? ORBIS_KERNEL_AIO_STATE_COMPLETED : ORBIS_KERNEL_AIO_STATE_ABORTED;
    if (request.result != nullptr) {
        request.result->return_value = result;
        request.result->state = static_cast<std::uint32_t>(state);
    }
    return state;
}

// Runs all commands under a single id. The null checks come first because the memory checks let
// any pointer pass when the count is not positive. A refused submission takes no id and runs
// nothing.
std::int32_t SubmitBatch(OrbisKernelAioRWRequest* requests, std::int32_t count,
                         OrbisKernelAioSubmitId* id_out, bool writing) {
    if (requests == nullptr || id_out == nullptr) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    if (const auto refused = RefuseCommands(requests, count, id_out, 1)) {
        return *refused;
    }
    const OrbisKernelAioSubmitId id = TakeId();
    State(id) = ORBIS_KERNEL_AIO_STATE_PROCESSING;
    // Reads leave the batch completed; writes leave it in the state of the last command.
    std::int32_t last = ORBIS_KERNEL_AIO_STATE_COMPLETED;
    // A failed command does not stop the later ones. With three writes of which the second fails,
    // the state goes to aborted and then back to completed after the third, so that failure shows
    // only in the second command's result record.
    for (std::int32_t i = 0; i < count; ++i) {
        if (writing) {
            State(id) = ORBIS_KERNEL_AIO_STATE_PROCESSING;
        }
        last = RunCommand(requests[i], writing);
        if (writing) {
            State(id) = last;
        }
    }
    if (!writing) {
        State(id) = ORBIS_KERNEL_AIO_STATE_COMPLETED;
    }
    *id_out = id;
    return ORBIS_OK;
}

// Gives each command its own id, with ids[i] belonging to requests[i], so that each can be polled
// or waited on separately. The call answers ORBIS_OK even when a command fails; the failure is
// found in that command's state and result record.
std::int32_t SubmitEach(OrbisKernelAioRWRequest* requests, std::int32_t count,
                        OrbisKernelAioSubmitId* ids, bool writing) {
    if (requests == nullptr || ids == nullptr) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    if (const auto refused = RefuseCommands(requests, count, ids, count)) {
        return *refused;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const OrbisKernelAioSubmitId id = TakeId();
        State(id) = ORBIS_KERNEL_AIO_STATE_PROCESSING;
        State(id) = RunCommand(requests[i], writing);
        ids[i] = id;
    }
    return ORBIS_OK;
}

// Stops at the first id out of range and logs it. An empty list is valid.
bool AllValid(const OrbisKernelAioSubmitId* ids, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        if (!ValidId(ids[i])) {
            LOG_ERROR(Kernel, "Request id {} is outside the table", ids[i]);
            return false;
        }
    }
    return true;
}

// What the calls taking a list of ids answer before they look at the states: nothing when they
// go on.
std::optional<std::int32_t> RefuseIdList(const OrbisKernelAioSubmitId* ids, std::int32_t count,
                                         std::int32_t* out) {
    if (out == nullptr) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    // An empty list ends the call with success, yet a null `out` has already been refused by then,
    // even for a count of 0.
    if (count <= 0) {
        return ORBIS_OK;
    }
    if (ids == nullptr || !Readable(ids, count) || !Writable(out, count)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    // Runs after the memory check because it reads the ids. One bad id refuses the whole list
    // before any state is changed or any answer written.
    if (!AllValid(ids, count)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    return std::nullopt;
}

// A list call whose ids each get one answer: the list checks, then `each(id, out)` for every id.
template <typename Each>
std::int32_t EachId(const OrbisKernelAioSubmitId* ids, std::int32_t count, std::int32_t* out,
                    Each each) {
    if (const auto refused = RefuseIdList(ids, count, out)) {
        return *refused;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        // What `each` returns is dropped: the list checks have already covered the id and the
        // output slot.
        each(ids[i], &out[i]);
    }
    return ORBIS_OK;
}

// Waits while the id is processing, adding the time to `elapsed`; false once the time limit
// (`limit` microseconds, 0 for none) has passed.
bool WaitWhileProcessing(OrbisKernelAioSubmitId id, std::uint64_t& elapsed, std::uint32_t limit) {
    while (State(id) == ORBIS_KERNEL_AIO_STATE_PROCESSING) {
        sceKernelUsleep(WaitStepMicroseconds);
        // Time is counted in requested sleeps, not read from a clock. With a limit of 20, two
        // sleeps give 20, which is not past the limit, so a third follows and the wait fails at
        // 30.
        elapsed += WaitStepMicroseconds;
        if (limit != 0 && elapsed > limit) {
            return false;
        }
    }
    return true;
}

} // namespace AioDetail

// The unnamed parameter is the priority. It has no effect, as the commands run in list order
// before the call returns.
std::int32_t sceKernelAioSubmitReadCommands(OrbisKernelAioRWRequest* requests, std::int32_t count,
                                            std::int32_t, OrbisKernelAioSubmitId* id) {
    return AioDetail::SubmitBatch(requests, count, id, false);
}

std::int32_t sceKernelAioSubmitReadCommandsMultiple(OrbisKernelAioRWRequest* requests,
                                                    std::int32_t count, std::int32_t,
                                                    OrbisKernelAioSubmitId* ids) {
    return AioDetail::SubmitEach(requests, count, ids, false);
}

std::int32_t sceKernelAioSubmitWriteCommands(OrbisKernelAioRWRequest* requests, std::int32_t count,
                                             std::int32_t, OrbisKernelAioSubmitId* id) {
    return AioDetail::SubmitBatch(requests, count, id, true);
}

std::int32_t sceKernelAioSubmitWriteCommandsMultiple(OrbisKernelAioRWRequest* requests,
                                                     std::int32_t count, std::int32_t,
                                                     OrbisKernelAioSubmitId* ids) {
    return AioDetail::SubmitEach(requests, count, ids, true);
}

// Leaves the request's state as it is. The output pointer is checked before the id, so a call with
// both wrong gets EFAULT.
std::int32_t sceKernelAioPollRequest(OrbisKernelAioSubmitId id, std::int32_t* state) {
    if (!AioDetail::Writable(state)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    if (!AioDetail::AllValid(&id, 1)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    *state = AioDetail::State(id);
    return ORBIS_OK;
}

std::int32_t sceKernelAioPollRequests(const OrbisKernelAioSubmitId* ids, std::int32_t count,
                                      std::int32_t* states) {
    return AioDetail::EachId(
        ids, count, states,
        [](OrbisKernelAioSubmitId id, std::int32_t* state) { *state = AioDetail::State(id); });
}

// The state is written on a time-out too, so the caller sees what the request was still doing. A
// null `timeout` is passed on as 0, which means no limit.
std::int32_t sceKernelAioWaitRequest(OrbisKernelAioSubmitId id, std::int32_t* state,
                                     const std::uint32_t* timeout) {
    if (!AioDetail::Writable(state) || (timeout != nullptr && !AioDetail::Readable(timeout))) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    if (!AioDetail::AllValid(&id, 1)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    std::uint64_t elapsed = 0;
    const bool in_time =
        AioDetail::WaitWhileProcessing(id, elapsed, timeout != nullptr ? *timeout : 0);
    *state = AioDetail::State(id);
    return in_time ? ORBIS_OK : ORBIS_KERNEL_ERROR_ETIMEDOUT;
}

std::int32_t sceKernelAioWaitRequests(const OrbisKernelAioSubmitId* ids, std::int32_t count,
                                      std::int32_t* states, std::uint32_t mode,
                                      const std::uint32_t* timeout) {
    if (const auto refused = AioDetail::RefuseIdList(ids, count, states)) {
        return *refused;
    }
    if (timeout != nullptr && !AioDetail::Readable(timeout)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    const std::uint32_t limit = timeout != nullptr ? *timeout : 0;
    // One running total for the whole list: the limit covers the call, not each id.
    std::uint64_t elapsed = 0;
    bool timed_out = false;
    bool one_completed = false;
    for (std::int32_t i = 0; i < count; ++i) {
        // In OR mode waiting stops once some id has been seen completed; with any other mode value
        // each id is waited for. After a time-out no further id is waited for in either mode.
        const bool wait =
            mode == ORBIS_KERNEL_AIO_WAIT_OR ? !one_completed && !timed_out : !timed_out;
        if (wait && !AioDetail::WaitWhileProcessing(ids[i], elapsed, limit)) {
            timed_out = true;
        }
        // Written for each id, including those no longer waited for, so the output array is filled
        // even when the call times out.
        states[i] = AioDetail::State(ids[i]);
        one_completed |= states[i] == ORBIS_KERNEL_AIO_STATE_COMPLETED;
    }
    return timed_out ? ORBIS_KERNEL_ERROR_ETIMEDOUT : ORBIS_OK;
}

// Only rewrites the table, as the commands have already run: a completed request reads as aborted
// afterwards, while its data and result record stay as they were.
std::int32_t sceKernelAioCancelRequest(OrbisKernelAioSubmitId id, std::int32_t* state) {
    if (!AioDetail::Writable(state)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    // Answered before the range check and without touching slot 0.
    if (id == 0) {
        *state = ORBIS_KERNEL_AIO_STATE_PROCESSING;
        return ORBIS_OK;
    }
    if (!AioDetail::AllValid(&id, 1)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    AioDetail::State(id) = ORBIS_KERNEL_AIO_STATE_ABORTED;
    *state = ORBIS_KERNEL_AIO_STATE_ABORTED;
    return ORBIS_OK;
}

// Hands the single call to EachId, so a 0 within the list gets the same special answer as there.
std::int32_t sceKernelAioCancelRequests(const OrbisKernelAioSubmitId* ids, std::int32_t count,
                                        std::int32_t* states) {
    return AioDetail::EachId(ids, count, states, sceKernelAioCancelRequest);
}

// Frees nothing: the slot is marked aborted and the id can still be polled until the counter comes
// round and hands it out again.
std::int32_t sceKernelAioDeleteRequest(OrbisKernelAioSubmitId id, std::int32_t* result) {
    if (!AioDetail::Writable(result)) {
        return ORBIS_KERNEL_ERROR_EFAULT;
    }
    if (!AioDetail::AllValid(&id, 1)) {
        return ORBIS_KERNEL_ERROR_EINVAL;
    }
    AioDetail::State(id) = ORBIS_KERNEL_AIO_STATE_ABORTED;
    *result = ORBIS_OK;
    return ORBIS_OK;
}

std::int32_t sceKernelAioDeleteRequests(const OrbisKernelAioSubmitId* ids, std::int32_t count,
                                        std::int32_t* results) {
    return AioDetail::EachId(ids, count, results, sceKernelAioDeleteRequest);
}

// There is nothing to set up, since the counter and the table are initialised statically.
std::int32_t sceKernelAioInitializeImpl(void*, std::int32_t) {
    return ORBIS_OK;
}

LIB_STUB_LOGGED(Kernel, sceKernelAioInitializeParam, (void*), "(STUBBED) called")

LIB_STUB_LOGGED(Kernel, sceKernelAioSetParam,
                (void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t), "(STUBBED) called")

OrbisKernelAioSubmitId AioNextId() {
    // A snapshot only: another thread may take this id before the caller submits.
    return AioDetail::next_id.load(std::memory_order_relaxed);
}

// Binds each export identifier to its function under libkernel.
void RegisterAio(Core::Loader::SymbolsResolver* sym) {
    const LibExports add{sym, "libkernel"};
    add("HgX7+AORI58", sceKernelAioSubmitReadCommands);
    add("lXT0m3P-vs4", sceKernelAioSubmitReadCommandsMultiple);
    add("XQ8C8y+de+E", sceKernelAioSubmitWriteCommands);
    add("xT3Cpz0yh6Y", sceKernelAioSubmitWriteCommandsMultiple);
    add("2pOuoWoCxdk", sceKernelAioPollRequest);
    add("o7O4z3jwKzo", sceKernelAioPollRequests);
    add("KOF-oJbQVvc", sceKernelAioWaitRequest);
    add("lgK+oIWkJyA", sceKernelAioWaitRequests);
    add("fR521KIGgb8", sceKernelAioCancelRequest);
    add("3Lca1XBrQdY", sceKernelAioCancelRequests);
    add("5TgME6AYty4", sceKernelAioDeleteRequest);
    add("Ft3EtsZzAoY", sceKernelAioDeleteRequests);
    add("vYU8P9Td2Zo", sceKernelAioInitializeImpl);
    add("nu4a0-arQis", sceKernelAioInitializeParam);
    add("9WK-vhNXimw", sceKernelAioSetParam);
}

} // namespace Libraries::Kernel
