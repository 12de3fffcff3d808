// Asynchronous I/O: batches carried out at submission, the request-state table, and waits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/aerolib/aerolib.h"
#include "core/devices/base_device.h"
#include "core/libraries/kernel/aio.h"
#include "core/loader/symbols_resolver.h"
#include "file_calls_fixture.h"
#include "guest_pointer_fixture.h"

namespace {

using namespace Libraries::Kernel;
using namespace std::chrono_literals;
using KernelTest::Code64;
using KernelTest::FileCallsTest;
using KernelTest::GuestPointerTest;

// These tests cover asynchronous file I/O, from the registered exports to the ids, states and
// waits behind them. A submission runs its commands on the calling thread, fills their result
// records and leaves a state under an id that poll, wait, cancel and delete look up. The id
// counter outlives a single test, so tests that predict an id read AioNextId first. To observe a
// request still in progress, one test submits from a second thread against a device that blocks
// its read. Bad arguments must be refused before a command runs or an id is used up.
TEST(AioRegistration, EveryExportSitsInLibkernelUnderTheNidOfItsName) {
    Core::Loader::SymbolsResolver resolver;
    RegisterAio(&resolver);
    const char* const names[] = {
        "sceKernelAioSubmitReadCommands",
        "sceKernelAioSubmitReadCommandsMultiple",
        "sceKernelAioSubmitWriteCommands",
        "sceKernelAioSubmitWriteCommandsMultiple",
        "sceKernelAioPollRequest",
        "sceKernelAioPollRequests",
        "sceKernelAioWaitRequest",
        "sceKernelAioWaitRequests",
        "sceKernelAioCancelRequest",
        "sceKernelAioCancelRequests",
        "sceKernelAioDeleteRequest",
        "sceKernelAioDeleteRequests",
        "sceKernelAioInitializeImpl",
        "sceKernelAioInitializeParam",
        "sceKernelAioSetParam",
    };
    for (const char* name : names) {
        EXPECT_NE(resolver.FindSymbol(Core::AeroLib::NidFromName(name), "libkernel", "libkernel"),
                  nullptr)
            << name;
    }
    // The equal count rules out an export that is missing from the list above.
    EXPECT_EQ(resolver.Size(), std::size(names));
}

using AioCalls = FileCallsTest;

// Fields not set here stay zero. The result pointer may be null, in which case the command's
// outcome shows only in its state and its buffer.
OrbisKernelAioRWRequest Command(int fd, void* buffer, std::uint64_t size, std::int64_t offset,
                                OrbisKernelAioResult* result) {
    OrbisKernelAioRWRequest request{};
    request.fd = fd;
    request.buf = buffer;
    request.nbyte = size;
    request.offset = offset;
    request.result = result;
    return request;
}

// Gives the id handed out after this one. The table size itself is no valid id and 0 is skipped,
// so 510 leads to 511 and 511 leads back to 1.
OrbisKernelAioSubmitId Following(OrbisKernelAioSubmitId id) {
    return id + 1 == AioMaxRequests ? 1 : id + 1;
}

TEST_F(AioCalls, IdsRunFromOneTo511AndStartAgain) {
    const int fd = Open("/data/file.txt");
    // Read before the first submission, because earlier tests in the same process may have moved
    // the counter.
    OrbisKernelAioSubmitId expected = AioNextId();
    bool wrapped = false;
    // 515 rounds are more than the 511 usable ids, so the counter passes 1 again wherever it
    // started.
    for (int i = 0; i < AioMaxRequests + 3; ++i) {
        OrbisKernelAioSubmitId id = -1;
        // A null command list is refused even with a count of 0, and it uses up no id: the next
        // submission still gets the expected one.
        ASSERT_EQ(sceKernelAioSubmitReadCommands(nullptr, 0, 0, &id),
                  static_cast<std::int32_t>(0x8002000E));
        // A valid pointer with a count of 0 is accepted and does take an id.
        OrbisKernelAioRWRequest none{};
        ASSERT_EQ(sceKernelAioSubmitReadCommands(&none, 0, 0, &id), 0);
        ASSERT_EQ(id, expected);
        ASSERT_NE(id, 0);
        // Leaves out the first round, where an id of 1 would be the starting point and not a wrap.
        wrapped |= id == 1 && i > 0;
        expected = Following(expected);
    }
    EXPECT_TRUE(wrapped);
    EXPECT_EQ(posix_close(fd), 0);
}

TEST_F(AioCalls, ABatchKeepsEachCommandsOutcomeInItsResult) {
    const int fd = Open("/data/file.txt", ORBIS_O_RDWR);
    char first[10] = {};
    char second[10] = {};
    OrbisKernelAioResult results[2] = {};
    // Descriptor 40 is not open, so the second command fails with 0x80020009, the code for a bad
    // descriptor. The batch as a whole still returns 0, and the failure shows only in that
    // command's result record.
    OrbisKernelAioRWRequest reads[2] = {Command(fd, first, 10, 990, &results[0]),
                                        Command(40, second, 10, 0, &results[1])};
    OrbisKernelAioSubmitId id = 0;
    ASSERT_EQ(sceKernelAioSubmitReadCommands(reads, 2, 0, &id), 0);
    EXPECT_EQ(results[0].return_value, 10);
    EXPECT_EQ(results[0].state, 3u);
    EXPECT_EQ(std::string(first, 10), std::string(10, 'f'));
    EXPECT_EQ(results[1].return_value, Code64(0x80020009));
    EXPECT_EQ(results[1].state, 4u);
    std::int32_t state = 0;
    EXPECT_EQ(sceKernelAioPollRequest(id, &state), 0);
    EXPECT_EQ(state, ORBIS_KERNEL_AIO_STATE_COMPLETED) << "a read batch ends completed";

    // The cast is needed because reads and writes share one buffer field that is not const; a
    // write only reads from it.
    OrbisKernelAioRWRequest writes[2] = {Command(fd, const_cast<char*>("WW"), 2, 0, &results[0]),
                                         Command(40, second, 1, 0, &results[1])};
    ASSERT_EQ(sceKernelAioSubmitWriteCommands(writes, 2, 0, &id), 0);
    EXPECT_EQ(sceKernelAioPollRequest(id, &state), 0);
    EXPECT_EQ(state, ORBIS_KERNEL_AIO_STATE_ABORTED) << "a write batch ends as its last command";
    // With the failing command first and the good one last, the same two writes now end completed.
    // Each command carries its own result pointer along in the swap.
    std::swap(writes[0], writes[1]);
    ASSERT_EQ(sceKernelAioSubmitWriteCommands(writes, 2, 0, &id), 0);
    EXPECT_EQ(sceKernelAioPollRequest(id, &state), 0);
    EXPECT_EQ(state, ORBIS_KERNEL_AIO_STATE_COMPLETED);
    // Both write batches put the same two bytes at offset 0, so the file changes only there.
    EXPECT_EQ(::Test::ReadFile(root / "data/file.txt").substr(0, 3), "WWf");

    // One id per command, each with its own state; a command without a result record is
    // carried out all the same.
    OrbisKernelAioSubmitId ids[3] = {};
    // The third read starts at offset 4, past the two bytes just written, and so finds only 'f'.
    // Having no result record, it is checked through its buffer and its polled state.
    OrbisKernelAioRWRequest each[3] = {Command(fd, first, 4, 0, &results[0]),
                                       Command(40, first, 4, 0, &results[1]),
                                       Command(fd, second, 4, 4, nullptr)};
    ASSERT_EQ(sceKernelAioSubmitReadCommandsMultiple(each, 3, 0, ids), 0);
    std::int32_t states[3] = {};
    ASSERT_EQ(sceKernelAioPollRequests(ids, 3, states), 0);
    EXPECT_EQ(states[0], 3);
    EXPECT_EQ(states[1], 4);
    EXPECT_EQ(states[2], 3);
    EXPECT_EQ(std::string(second, 4), "ffff");
    // Compared through Following because the ids of one call may run across the wrap, as in 511
    // and then 1.
    EXPECT_EQ(Following(ids[0]), ids[1]);
    EXPECT_EQ(sceKernelAioSubmitWriteCommandsMultiple(each, 0, 0, ids), 0);
    EXPECT_EQ(posix_close(fd), 0);
}

TEST_F(AioCalls, PollCancelDeleteAndRefusedIds) {
    OrbisKernelAioRWRequest none{};
    OrbisKernelAioSubmitId id = 0;
    // An empty batch is a cheap way to get an id whose request is already completed.
    ASSERT_EQ(sceKernelAioSubmitReadCommands(&none, 0, 0, &id), 0);
    std::int32_t state = 0;
    EXPECT_EQ(sceKernelAioWaitRequest(id, &state, nullptr), 0);
    EXPECT_EQ(state, 3);
    const std::uint32_t tiny = 1;
    EXPECT_EQ(sceKernelAioWaitRequest(id, &state, &tiny), 0) << "completed: no waiting";

    // Cancelling id 0 succeeds and reports processing, but the poll after it shows that the table
    // entry did not take that state.
    EXPECT_EQ(sceKernelAioCancelRequest(0, &state), 0);
    EXPECT_EQ(state, ORBIS_KERNEL_AIO_STATE_PROCESSING);
    EXPECT_EQ(sceKernelAioPollRequest(0, &state), 0);
    EXPECT_NE(state, ORBIS_KERNEL_AIO_STATE_PROCESSING) << "id 0 is left alone";
    // Even a completed request turns to 4, aborted, when it is cancelled.
    EXPECT_EQ(sceKernelAioCancelRequest(id, &state), 0);
    EXPECT_EQ(state, 4);
    std::int32_t result = -1;
    EXPECT_EQ(sceKernelAioDeleteRequest(id, &result), 0);
    EXPECT_EQ(result, 0);
    // Deleting leaves the state as it was: the id can still be polled and reads 4.
    EXPECT_EQ(sceKernelAioPollRequest(id, &state), 0);
    EXPECT_EQ(state, 4);

    // Both codes are 0x80020000 plus the errno value: 0x0E is 14, a bad address, and 0x16 is 22,
    // an invalid argument.
    const auto efault = static_cast<std::int32_t>(0x8002000E);
    const auto einval = static_cast<std::int32_t>(0x80020016);
    EXPECT_EQ(sceKernelAioPollRequest(id, nullptr), efault);
    EXPECT_EQ(sceKernelAioWaitRequest(id, nullptr, nullptr), efault);
    EXPECT_EQ(sceKernelAioCancelRequest(id, nullptr), efault);
    EXPECT_EQ(sceKernelAioDeleteRequest(id, nullptr), efault);
    EXPECT_EQ(sceKernelAioPollRequests(&id, 1, nullptr), efault);
    EXPECT_EQ(sceKernelAioPollRequests(nullptr, 1, &state), efault);
    // An empty list of ids is accepted.
    EXPECT_EQ(sceKernelAioPollRequests(&id, 0, &state), 0);
    EXPECT_EQ(sceKernelAioSubmitReadCommandsMultiple(&none, 1, 0, nullptr), efault);
    // -1 and the table size lie just outside the valid range, and the other two lie near the ends
    // of the 32-bit range.
    for (const OrbisKernelAioSubmitId bad : {-1, AioMaxRequests, 0x7FFFFFFF, -0x7FFFFFFF}) {
        SCOPED_TRACE(bad);
        // A marker value: none of the four refused calls may overwrite it.
        state = 77;
        EXPECT_EQ(sceKernelAioPollRequest(bad, &state), einval);
        EXPECT_EQ(sceKernelAioWaitRequest(bad, &state, nullptr), einval);
        EXPECT_EQ(sceKernelAioCancelRequest(bad, &state), einval);
        EXPECT_EQ(sceKernelAioDeleteRequest(bad, &state), einval);
        EXPECT_EQ(state, 77);
        // The valid id comes first, so a call that wrote states while still checking would change
        // states[0] before it reached the bad id.
        const OrbisKernelAioSubmitId mixed[2] = {id, bad};
        std::int32_t states[2] = {55, 55};
        EXPECT_EQ(sceKernelAioPollRequests(mixed, 2, states), einval);
        EXPECT_EQ(sceKernelAioWaitRequests(mixed, 2, states, 1, nullptr), einval);
        EXPECT_EQ(sceKernelAioCancelRequests(mixed, 2, states), einval);
        EXPECT_EQ(sceKernelAioDeleteRequests(mixed, 2, states), einval);
        EXPECT_EQ(states[0], 55) << "nothing written for a refused list";
    }
}

// A device whose reads wait until the test lets them go: a submission on another thread stays
// "processing" meanwhile.
class GateDevice final : public Core::Devices::BaseDevice {
public:
    // Announces that the read has begun, then blocks until Open is called. Waiting releases the
    // mutex, which lets the other two methods take it. The return value 1 becomes the command's
    // byte count; the buffer is not touched.
    std::int64_t preadv(const Core::Devices::GuestIovec*, int, std::int64_t) override {
        std::unique_lock lk{mutex};
        entered = true;
        changed.notify_all();
        changed.wait(lk, [&] { return open; });
        return 1;
    }
    // Returns at once if the read has already begun, since entered is never reset. The predicate
    // also guards against spurious wake-ups.
    void WaitEntered() {
        std::unique_lock lk{mutex};
        changed.wait(lk, [&] { return entered; });
    }
    // Opens the gate for good: later reads pass straight through.
    void Open() {
        std::scoped_lock lk{mutex};
        open = true;
        changed.notify_all();
    }

private:
    // Guards both flags. They share one condition variable, so changes are announced with
    // notify_all and each waiter checks its own flag.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
};

TEST_F(AioCalls, WaitsTimeOutWhileARequestIsProcessing) {
    auto gate = std::make_shared<GateDevice>();
    // A hand-made open file of the device type, so that a read on its descriptor ends up in the
    // gate's preadv.
    auto record = std::make_shared<Core::FileSys::File>();
    record->type = Core::FileSys::FileType::Device;
    record->device = gate;
    record->is_opened = true;
    const int fd = Core::FileSys::HandleTable::GetInstance()->CreateHandle(record);

    // The submission does not return its id until the read ends, so the id is predicted here,
    // before the thread starts.
    const OrbisKernelAioSubmitId id = AioNextId();
    char byte = 0;
    OrbisKernelAioResult result{};
    OrbisKernelAioRWRequest request = Command(fd, &byte, 1, 0, &result);
    // The thread uses request, result and byte by reference, so it must be joined before they go
    // out of scope.
    std::thread submitter{[&] {
        OrbisKernelAioSubmitId submitted = 0;
        sceKernelAioSubmitReadCommands(&request, 1, 0, &submitted);
    }};
    // Without this the poll could run before the submission has marked its entry as processing.
    gate->WaitEntered();
    std::int32_t state = 0;
    EXPECT_EQ(sceKernelAioPollRequest(id, &state), 0);
    EXPECT_EQ(state, ORBIS_KERNEL_AIO_STATE_PROCESSING);
    // The gate is still shut, so this limit must run out. 0x8002003C is 0x80020000 plus 60, the
    // time-out errno, and the state is written even then.
    const std::uint32_t limit = 200;
    EXPECT_EQ(sceKernelAioWaitRequest(id, &state, &limit), static_cast<std::int32_t>(0x8002003C));
    EXPECT_EQ(state, ORBIS_KERNEL_AIO_STATE_PROCESSING);
    std::int32_t states[1] = {};
    EXPECT_EQ(sceKernelAioWaitRequests(&id, 1, states, ORBIS_KERNEL_AIO_WAIT_OR, &limit),
              static_cast<std::int32_t>(0x8002003C));

    std::thread opener{[&] {
        // The delay gives the wait below time to block first, so that it is woken by the
        // completion. With a null time-out it waits for as long as the request takes.
        std::this_thread::sleep_for(20ms);
        gate->Open();
    }};
    EXPECT_EQ(sceKernelAioWaitRequests(&id, 1, states, ORBIS_KERNEL_AIO_WAIT_AND, nullptr), 0);
    EXPECT_EQ(states[0], ORBIS_KERNEL_AIO_STATE_COMPLETED);
    opener.join();
    // The join comes before result is read, because the submitting thread is the one that writes
    // it.
    submitter.join();
    EXPECT_EQ(result.return_value, 1);
    Core::FileSys::HandleTable::GetInstance()->DeleteHandle(fd);
}

// A count past the table or a pointer the guest may not use is refused, reached by NID as the
// game reaches it, before any command runs or any id is taken.
TEST_F(GuestPointerTest, AioRefusesCountsPastTheTableAndPointersTheGuestCannotUse) {
    RegisterAio(&resolver);
    const auto submit_reads = KERNEL_EXPORT(resolver, sceKernelAioSubmitReadCommands);
    const auto submit_writes = KERNEL_EXPORT(resolver, sceKernelAioSubmitWriteCommands);
    const auto submit_each = KERNEL_EXPORT(resolver, sceKernelAioSubmitReadCommandsMultiple);
    const auto poll = KERNEL_EXPORT(resolver, sceKernelAioPollRequest);
    const auto poll_all = KERNEL_EXPORT(resolver, sceKernelAioPollRequests);
    const auto wait = KERNEL_EXPORT(resolver, sceKernelAioWaitRequest);
    const auto wait_all = KERNEL_EXPORT(resolver, sceKernelAioWaitRequests);
    const auto cancel = KERNEL_EXPORT(resolver, sceKernelAioCancelRequest);
    const auto remove = KERNEL_EXPORT(resolver, sceKernelAioDeleteRequest);

    const int fd = Open("/data/file.txt", ORBIS_O_RDWR);
    char buffer[8] = {};
    OrbisKernelAioResult result{};
    OrbisKernelAioRWRequest two[2] = {Command(fd, buffer, 8, 0, &result),
                                      Command(fd, buffer, 8, 8, &result)};
    // Two commands at the end of the writable page, a third in the hole after it.
    auto* const into_hole = reinterpret_cast<OrbisKernelAioRWRequest*>(Hole() - sizeof(two));
    // The first two commands are valid and readable. A count of 3 must still be refused before
    // either of them runs, which the unchanged buffer confirms at the end.
    std::memcpy(into_hole, two, sizeof(two));
    // The command itself is in order; only the place for its result cannot be written.
    OrbisKernelAioRWRequest wild_result[1] = {
        Command(fd, buffer, 8, 0, reinterpret_cast<OrbisKernelAioResult*>(ReadOnly()))};
    OrbisKernelAioSubmitId id = 0;
    OrbisKernelAioSubmitId ids[2] = {};
    std::int32_t state = 0;
    auto* const wild_id = reinterpret_cast<OrbisKernelAioSubmitId*>(Hole());
    auto* const wild_state = reinterpret_cast<std::int32_t*>(ReadOnly());
    const auto* wild_timeout = reinterpret_cast<const std::uint32_t*>(Reserved());

    const auto einval = static_cast<std::int32_t>(0x80020016);
    const auto efault = static_cast<std::int32_t>(0x8002000E);
    // Taken before the cases and compared after them, so a single id used up by a refused call
    // would show.
    const OrbisKernelAioSubmitId next = AioNextId();
    struct Case {
        const char* call;
        // A std::function is needed here because the lambdas capture locals of the test.
        std::function<std::int32_t()> run;
        std::int32_t expected;
    };
    // Submissions answer a count above the table size with the invalid-argument code, here 513
    // against 512, while a poll of 2^30 ids gets the bad-address code. At Hole() - 4 the first
    // 4-byte id still fits and the second falls into the hole.
    const Case cases[] = {
        {"2^30 reads", [&] { return submit_reads(two, 1 << 30, 0, &id); }, einval},
        {"513 writes", [&] { return submit_writes(two, AioMaxRequests + 1, 0, &id); }, einval},
        {"2^30 reads, one id each", [&] { return submit_each(two, 1 << 30, 0, ids); }, einval},
        {"commands running into the hole", [&] { return submit_reads(into_hole, 3, 0, &id); },
         efault},
        {"a read-only result record", [&] { return submit_reads(wild_result, 1, 0, &id); }, efault},
        {"an unmapped id", [&] { return submit_writes(two, 1, 0, wild_id); }, efault},
        {"ids running into the hole",
         [&] { return submit_each(two, 2, 0, reinterpret_cast<std::int32_t*>(Hole() - 4)); },
         efault},
        {"poll into read-only memory", [&] { return poll(1, wild_state); }, efault},
        {"2^30 ids polled", [&] { return poll_all(ids, 1 << 30, &state); }, efault},
        {"states polled into the hole", [&] { return poll_all(ids, 2, wild_id); }, efault},
        {"a reserved time-out", [&] { return wait(1, &state, wild_timeout); }, efault},
        {"a reserved time-out for several",
         [&] { return wait_all(ids, 1, &state, 1, wild_timeout); }, efault},
        {"cancel into the hole", [&] { return cancel(1, wild_id); }, efault},
        {"delete into read-only memory", [&] { return remove(1, wild_state); }, efault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.run(), c.expected);
    }
    EXPECT_EQ(AioNextId(), next) << "no id was taken";
    // A read that ran would have left 'f' in the buffer, and a write that ran would have put the
    // buffer's zero bytes into the file, so the two checks cover both directions.
    EXPECT_EQ(std::string(buffer, 8), std::string(8, '\0')) << "no command ran";
    EXPECT_EQ(result.state, 0u);
    EXPECT_EQ(::Test::ReadFile(root / "data/file.txt"), std::string(1000, 'f'));
    EXPECT_EQ(posix_close(fd), 0);
}

// 400 ids fit into one round of 511, so a repeat cannot come from the wrap and would mean that two
// threads were given the same id.
TEST_F(AioCalls, ThreadsSubmittingAtOnceGetDistinctIds) {
    const int fd = Open("/data/file.txt");
    constexpr int Threads = 8;
    constexpr int PerThread = 50; // 400 ids: fewer than one round of the table
    // Sized before the threads start. Each thread appends only to its own element, so no lock is
    // needed.
    std::vector<std::vector<OrbisKernelAioSubmitId>> seen(Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            char buffer[4];
            for (int i = 0; i < PerThread; ++i) {
                // The request and buffer can be locals of the thread because the read is finished
                // when the submission returns.
                OrbisKernelAioRWRequest request = Command(fd, buffer, 4, i, nullptr);
                OrbisKernelAioSubmitId id = 0;
                sceKernelAioSubmitReadCommandsMultiple(&request, 1, 0, &id);
                seen[t].push_back(id);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The set drops duplicates, so its size reaches 8 * 50 = 400 only if all ids differ.
    std::set<OrbisKernelAioSubmitId> all;
    for (const auto& ids : seen) {
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(Threads * PerThread));
    // 0 is also the value id starts with, so its absence shows that each submission stored an id.
    EXPECT_EQ(all.count(0), 0u);
    EXPECT_EQ(posix_close(fd), 0);
}

} // namespace
