/*
 * Checks which number the descriptor table hands out, which record a number leads to, and how long
 * a record lives once its descriptor is closed. The tests fill File records by hand, hold some of
 * them outside the table, and compare pointers and destruction counts with what the table returns.
 * Mocked files and a counting device make flushes and destructions visible, and two tests add a
 * second thread to close or use a record in parallel. Each test calls Clear at or near its end, so
 * records leave through DeleteHandle.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/devices/base_device.h"
#include "core/file_sys/handle_table.h"
#include "core/file_sys/logged_test.h"

namespace {

using Core::FileSys::File;
using Core::FileSys::FileType;
using Core::FileSys::HandleTable;

// Expectations set on this mock are verified when it is destroyed, which happens when the record
// that owns it goes away. A method with no action set returns the default of its type, such as 0,
// false or an empty optional.
class MockFile : public Core::FileSys::IFile {
public:
    MOCK_METHOD(std::int64_t, Read, (void*, std::uint64_t), (override));
    MOCK_METHOD(std::int64_t, Write, (const void*, std::uint64_t), (override));
    MOCK_METHOD(bool, Seek, (std::int64_t, int), (override));
    MOCK_METHOD(std::int64_t, Tell, (), (override));
    MOCK_METHOD(std::uint64_t, GetSize, (), (override));
    MOCK_METHOD(bool, Commit, (), (override));
    MOCK_METHOD(bool, IsOpen, (), (const, override));
    MOCK_METHOD(std::optional<std::filesystem::path>, GetHostPath, (), (const, override));
    MOCK_METHOD(std::optional<std::filesystem::path>, GetBackingPath, (), (const, override));
    MOCK_METHOD(bool, Stat, (Core::FileSys::StatRecord&), (override));
    MOCK_METHOD(Common::FS::IOFile*, GetIOFile, (), (override));
    MOCK_METHOD(Core::FileSys::FileKind, GetKind, (), (const, override));
    MOCK_METHOD(bool, Map,
                (void*, std::uint64_t, std::uint64_t, int, const Core::FileSys::MapHooks&),
                (override));
    MOCK_METHOD(bool, IsReadOnly, (), (const, override));
    MOCK_METHOD(bool, IsWritable, (), (const, override));
    MOCK_METHOD(bool, IsWriteOnly, (), (const, override));
};

// The counter is borrowed and has to outlive every fsync call made on the device.
struct CountingDevice : Core::Devices::BaseDevice {
    int* syncs;
    explicit CountingDevice(int* syncs_) : syncs(syncs_) {}
    std::int32_t fsync() override {
        ++*syncs;
        return 0;
    }
};

// Records of a local table are deleted at the end, as the kernel's close would.
void Clear(HandleTable& table) {
    // Sixteen slots cover the descriptors still open when the tests get here; the random test can
    // grow further and frees its own records first. The null check comes before the delete because
    // DeleteHandle throws for a number past the end of the table.
    for (std::int32_t d = 0; d < 16; ++d) {
        if (table.GetFile(d) != nullptr) {
            table.DeleteHandle(d);
        }
    }
}

TEST(HandleTable, LowestFreeSlotIsReusedWithAFreshRecord) {
    HandleTable table;
    EXPECT_EQ(table.CreateHandle(), 0);
    EXPECT_EQ(table.CreateHandle(), 1);
    EXPECT_EQ(table.CreateHandle(), 2);
    // The fields get values other than their defaults, so a slot that recycled the old record
    // would show them below.
    std::shared_ptr<File> old = table.GetFile(1);
    old->is_opened = true;
    old->type = FileType::Device;
    old->guest_name = "/dev/x";
    old->host_path = "/host/x";
    table.DeleteHandle(1);
    EXPECT_EQ(table.GetFile(1), nullptr);
    EXPECT_EQ(table.CreateHandle(), 1);
    std::shared_ptr<File> fresh = table.GetFile(1);
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->is_opened);
    EXPECT_EQ(fresh->type, FileType::Regular);
    EXPECT_TRUE(fresh->guest_name.empty());
    EXPECT_TRUE(fresh->host_path.empty());
    EXPECT_EQ(fresh->file, nullptr);
    // Slots 0 to 2 are taken again, so the table has to grow by one.
    EXPECT_EQ(table.CreateHandle(), 3);

    // The table now has slots 0 to 3, so 4 is the first number past its end. A lookup answers null
    // there, while the one-argument DeleteHandle throws.
    EXPECT_EQ(table.GetFile(-1), nullptr);
    EXPECT_EQ(table.GetFile(4), nullptr);
    EXPECT_THROW(table.DeleteHandle(4), std::out_of_range);
    EXPECT_THROW(table.DeleteHandle(-1), std::out_of_range);
    Clear(table);
}

TEST(HandleTable, FindsTheFirstRecordWithAHostPath) {
    HandleTable table;
    for (int i = 0; i < 3; ++i) {
        // Records 1 and 2 share "/b", so the lookup has to choose between two matches.
        table.GetFile(table.CreateHandle())->host_path = i == 0 ? "/a" : "/b";
    }
    EXPECT_EQ(table.GetFileByHostPath("/b"), table.GetFile(1));
    table.DeleteHandle(1);
    // The search has to step over the empty slot 1 before it reaches the second match.
    EXPECT_EQ(table.GetFileByHostPath("/b"), table.GetFile(2));
    EXPECT_EQ(table.GetFileByHostPath("/c"), nullptr);
    Clear(table);
}

TEST(HandleTable, FlushAllReachesOpenedDevicesAndFiles) {
    HandleTable table;
    int syncs = 0;
    // Returns the record so the caller can attach a device or file to it in the same statement.
    auto add = [&](bool opened, FileType type) {
        std::shared_ptr<File> record = table.GetFile(table.CreateHandle());
        record->is_opened = opened;
        record->type = type;
        return record;
    };
    add(true, FileType::Device)->device = std::make_shared<CountingDevice>(&syncs);
    add(false, FileType::Device)->device = std::make_shared<CountingDevice>(&syncs);
    add(true, FileType::Device); // no device object
    auto committed = std::make_unique<MockFile>();
    // The expectation is set while the test still holds the mock; after the move the record owns
    // it.
    EXPECT_CALL(*committed, Commit()).WillOnce(::testing::Return(true));
    add(true, FileType::Regular)->file = std::move(committed);
    auto closed = std::make_unique<MockFile>();
    // An unopened record keeps its file, yet one Commit on it would fail the test.
    EXPECT_CALL(*closed, Commit()).Times(0);
    add(false, FileType::Regular)->file = std::move(closed);
    add(true, FileType::Regular); // no file
    add(true, FileType::Socket);

    // Seven records were added, and two of them may be reached: the opened device with an object
    // and the opened file with an object. Opened records that lack an object, the socket included,
    // must neither crash the flush nor change its result.
    EXPECT_EQ(table.FlushAll(), 0);
    EXPECT_EQ(syncs, 1);
    Clear(table);
}

// A file that says when it is destroyed and reads from memory it owns.
class DyingFile : public MockFile {
public:
    explicit DyingFile(std::atomic<int>* destroyed_) : destroyed{destroyed_}, bytes(4096, 'x') {
        // Read keeps no position: each call copies from the start of the buffer and is cut to its
        // 4096 bytes, so 64 asked gives 64 and 5000 would give 4096. ON_CALL sets this behaviour
        // without demanding that Read is called.
        ON_CALL(*this, Read).WillByDefault([this](void* out, std::uint64_t length) {
            const std::size_t n = std::min<std::size_t>(length, bytes.size());
            std::memcpy(out, bytes.data(), n);
            return static_cast<std::int64_t>(n);
        });
    }
    ~DyingFile() override {
        ++*destroyed;
    }

private:
    // Atomic because the last reference, and with it the destructor, may go on either thread of
    // the racing test.
    std::atomic<int>* destroyed;
    std::vector<char> bytes;
};

TEST(HandleTable, ARecordOutlivesItsDescriptorWhileItIsUsed) {
    HandleTable table;
    std::atomic<int> destroyed{0};
    const std::int32_t d = table.CreateHandle();
    std::shared_ptr<File> in_use = table.GetFile(d);
    in_use->file = std::make_unique<::testing::NiceMock<DyingFile>>(&destroyed);
    in_use->is_opened = true;

    // Another thread closes the descriptor while this one still works with the record.
    std::shared_ptr<File> removed;
    // The join comes before `removed` is read, so the write made in the other thread is visible
    // and the outcome does not depend on timing.
    std::thread closer{[&] { removed = table.DeleteHandle(d); }};
    closer.join();
    EXPECT_EQ(removed, in_use);
    EXPECT_EQ(table.GetFile(d), nullptr);
    // A free slot inside the table gives null here; the exception is for numbers outside it.
    EXPECT_EQ(table.DeleteHandle(d), nullptr) << "a second close finds the slot free";
    // `removed` and `in_use` both still refer to the record, so its file must be alive and
    // readable.
    EXPECT_EQ(destroyed, 0);
    char byte = 0;
    EXPECT_EQ(in_use->file->Read(&byte, 1), 1);
    EXPECT_EQ(byte, 'x');

    // The slot is reused with a fresh record; the old one dies with its last user.
    EXPECT_EQ(table.CreateHandle(), d);
    EXPECT_NE(table.GetFile(d), in_use);
    // The table let go of the record at the close, so these two resets drop the remaining
    // references and the count reaches 1.
    removed.reset();
    in_use.reset();
    EXPECT_EQ(destroyed, 1);
    Clear(table);
}

TEST(HandleTable, PublishesFilledRecordsInTheLowestFreeSlot) {
    HandleTable table;
    EXPECT_EQ(table.CreateHandle(), 0);
    EXPECT_EQ(table.CreateHandle(), 1);
    // Opens a gap below slot 1, so the next record must land at 0 and not at 2.
    table.DeleteHandle(0);
    auto ready = std::make_shared<File>();
    ready->guest_name = "/app0/x";
    ready->is_opened = true;
    // The record is complete before it gets a number, so another thread looking the number up
    // cannot meet it half filled. The table stores this very pointer, not a copy.
    EXPECT_EQ(table.CreateHandle(ready), 0);
    EXPECT_EQ(table.GetFile(0), ready);
    EXPECT_EQ(table.CreateHandle(nullptr), 2);
    ASSERT_NE(table.GetFile(2), nullptr) << "a null record becomes an empty one";
    EXPECT_FALSE(table.GetFile(2)->is_opened);
    Clear(table);
}

// Thousands of random opens and closes (by both kinds of close, stale ones and frees of free
// slots among them) against a plain model: each open takes the lowest descriptor that the model
// has free, or the next one past its end.
TEST(HandleTable, LowestFreeSlotMatchesAPlainModelAfterRandomOpensAndCloses) {
    HandleTable table;
    std::vector<std::shared_ptr<File>> model;
    // A fixed seed gives the same sequence in each run, so a failing step number can be
    // reproduced.
    std::mt19937 random{20261218};
    const auto lowest_free = [&] {
        // When no slot is free, find returns the end and the result is the size of the model. A
        // model of {record, null, record} gives 1, and {record, record} gives 2.
        const auto free = std::find(model.begin(), model.end(), nullptr);
        return static_cast<std::int32_t>(free - model.begin());
    };
    for (int step = 0; step < 20000; ++step) {
        // Values 0 to 4 open, 5 to 7 close by number alone, 8 closes with the wrong record and 9
        // with the expected one. An empty model forces an open, because the remainder by its size
        // below would divide by zero.
        const auto choice = random() % 10;
        if (choice < 5 || model.empty()) {
            const std::int32_t expected = lowest_free();
            auto record = std::make_shared<File>();
            const std::int32_t d = choice == 0 ? table.CreateHandle() : table.CreateHandle(record);
            ASSERT_EQ(d, expected) << "step " << step;
            if (static_cast<std::size_t>(d) == model.size()) {
                model.emplace_back();
            }
            // Taken from the table because with choice 0 the table made the record itself and the
            // local one was not used.
            model[static_cast<std::size_t>(d)] = table.GetFile(d);
            ASSERT_NE(model[static_cast<std::size_t>(d)], nullptr);
            continue;
        }
        const auto d = static_cast<std::int32_t>(random() % model.size());
        auto& slot = model[static_cast<std::size_t>(d)];
        if (choice < 8) {
            // The slot may already be free; the model then holds null and the close has to return
            // null as well.
            EXPECT_EQ(table.DeleteHandle(d), slot) << "step " << step;
            slot = nullptr;
        } else if (choice == 8) {
            // A close that expects another record frees nothing.
            const File stranger;
            // The address of a local object cannot match a record of the table, so the slot keeps
            // its state and the model is not changed.
            EXPECT_EQ(table.DeleteHandle(d, &stranger), nullptr);
        } else {
            EXPECT_EQ(table.DeleteHandle(d, slot.get()), slot) << "step " << step;
            slot = nullptr;
        }
    }
    for (std::size_t d = 0; d < model.size(); ++d) {
        EXPECT_EQ(table.GetFile(static_cast<std::int32_t>(d)), model[d]);
        if (model[d] != nullptr) {
            table.DeleteHandle(static_cast<std::int32_t>(d));
        }
    }
    // With every slot free again the numbers start over from the bottom, in order.
    for (std::int32_t d = 0; d < 3; ++d) {
        EXPECT_EQ(table.CreateHandle(), d);
    }
    Clear(table);
}

// A reserved descriptor is filled in by swapping its placeholder; a stale close or swap of a
// descriptor that was freed and given out again leaves the new record alone.
TEST(HandleTable, SwapsAndFreesOnlyTheExpectedRecord) {
    HandleTable table;
    const auto placeholder = std::make_shared<File>();
    ASSERT_EQ(table.CreateHandle(placeholder), 0);
    const auto real = std::make_shared<File>();
    // The swap goes through only while the slot holds the record named by the second argument,
    // compared by address.
    EXPECT_TRUE(table.ReplaceHandle(0, placeholder.get(), real));
    EXPECT_EQ(table.GetFile(0), real);
    EXPECT_FALSE(table.ReplaceHandle(0, placeholder.get(), std::make_shared<File>()));
    // A null expectation does not turn a number outside the table into a match, nor does it make
    // the table grow.
    EXPECT_FALSE(table.ReplaceHandle(5, nullptr, std::make_shared<File>()));
    EXPECT_FALSE(table.ReplaceHandle(-1, nullptr, std::make_shared<File>()));

    EXPECT_EQ(table.DeleteHandle(0, real.get()), real);
    const auto reopened = std::make_shared<File>();
    ASSERT_EQ(table.CreateHandle(reopened), 0);
    // `real` is still held here, so its address cannot be given to `reopened` and make the stale
    // close match by chance.
    EXPECT_EQ(table.DeleteHandle(0, real.get()), nullptr) << "the second close of the old record";
    EXPECT_EQ(table.GetFile(0), reopened);
    // With an expected record, a number out of range returns null where the one-argument form
    // throws.
    EXPECT_EQ(table.DeleteHandle(-3, reopened.get()), nullptr);
    EXPECT_EQ(table.DeleteHandle(99, reopened.get()), nullptr);
    Clear(table);
}

// One thread uses whatever record descriptor 3 holds while another closes and reopens it.
TEST(HandleTable, UseRacingCloseIsSafe) {
    HandleTable table;
    // Slots 0 to 2 stay taken for the whole race, which makes 3 the lowest free number after each
    // close.
    for (int i = 0; i < 4; ++i) {
        table.CreateHandle();
    }
    std::atomic<int> destroyed{0};
    std::atomic<bool> stop{false};
    const auto reopen_three = [&] {
        auto record = std::make_shared<File>();
        record->file = std::make_unique<::testing::NiceMock<DyingFile>>(&destroyed);
        record->guest_name = "/data/racing";
        record->is_opened = true;
        // The new record is finished before the old one is taken out. Between this call and the
        // next, slot 3 is empty, and the reader skips its turn on null. The returned old record is
        // dropped at once, so its file dies here unless the reader still holds it.
        table.DeleteHandle(3);
        return table.CreateHandle(std::move(record));
    };
    // Replaces the empty record made by the loop, so the reader finds the expected name from its
    // first look.
    reopen_three();
    std::atomic<int> bad_reads{0};
    std::thread user{[&] {
        char buffer[64];
        while (!stop) {
            // The shared pointer keeps the record alive for the whole block. The lock is declared
            // after it and so is released first, before the reference that may be the last one.
            if (const auto record = table.GetFile(3)) {
                std::scoped_lock lock{record->mutex};
                if (record->guest_name != "/data/racing" || record->file == nullptr ||
                    record->file->Read(buffer, sizeof(buffer)) != 64) {
                    ++bad_reads;
                }
            }
        }
    }};
    constexpr int Rounds = 20000;
    for (int i = 0; i < Rounds; ++i) {
        EXPECT_EQ(reopen_three(), 3);
    }
    stop = true;
    user.join();
    EXPECT_EQ(bad_reads, 0);
    Clear(table);
    // With the reader joined and the table cleared nothing holds a record, so each file made has
    // died: 20000 from the loop and one from the first call.
    EXPECT_EQ(destroyed, Rounds + 1);
}

using StdHandles = FsTest::LoggedTest;

TEST_F(StdHandles, AreLogDevicesAtZeroToTwo) {
    HandleTable table;
    table.CreateStdHandles();
    const char* names[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int d = 0; d < 3; ++d) {
        std::shared_ptr<File> record = table.GetFile(d);
        ASSERT_NE(record, nullptr);
        EXPECT_TRUE(record->is_opened);
        EXPECT_EQ(record->type, FileType::Device);
        EXPECT_EQ(record->guest_name, names[d]);
        ASSERT_NE(record->device, nullptr);
    }
    EXPECT_EQ(table.CreateHandle(), 3);
    // The reference stays valid because the table keeps the record of descriptor 1 until Clear.
    auto& out = *table.GetFile(1)->device;
    // Text waits for its newline: "hello " is held back, "world\n" completes the line, and
    // "partial" stays behind until FlushAll pushes it out.
    EXPECT_EQ(out.write("hello ", 6), 6);
    EXPECT_EQ(out.write("world\npartial", 13), 13);
    EXPECT_TRUE(LoggedContains("[stdout] hello world"));
    EXPECT_FALSE(LoggedContains("partial"));
    EXPECT_EQ(table.FlushAll(), 0);
    EXPECT_TRUE(LoggedContains("[stdout] partial"));
    // Five thousand characters without a newline still show up whole in the log, with no flush in
    // between.
    const std::string endless(5000, 'z');
    EXPECT_EQ(out.write(endless.data(), endless.size()), 5000);
    EXPECT_TRUE(LoggedContains("[stdout] " + endless));
    EXPECT_EQ(table.GetFile(2)->device->write("oops\n", 5), 5);
    EXPECT_TRUE(LoggedContains("<Error>"));
    char byte = 0;
    // Reading stdin gives 0 bytes, as at the end of a file.
    EXPECT_EQ(table.GetFile(0)->device->read(&byte, 1), 0);
    Core::Devices::GuestStat st{};
    EXPECT_EQ(table.GetFile(1)->device->fstat(&st), 0);
    EXPECT_EQ(st.st_mode, Core::Devices::ModeCharDevice);
    EXPECT_EQ(fmt::format("{}", FileType::Equeue), "Equeue");
    EXPECT_EQ(fmt::format("{}", FileType::Regular), "Regular");
    Clear(table);
}

} // namespace
