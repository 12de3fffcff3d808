/*
 * Loads a guest executable once for the suite, starts its entry on real host threads and compares
 * what the guest reports with what the loader should have set up. Start goes through
 * Core::StartGameMain to the starter installed in SetUpTestSuite, which makes the new thread run
 * RunWrapped around the real body. That thread records itself in g_started and then parks until
 * TearDown sets g_release; g_mutex and g_cv carry both signals. The guest's reports collect in the
 * test library, so a test that starts twice must copy and reset them in between.
 */
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

#include <gtest/gtest.h>

#include "core/entry.h"
#include "core/libraries/kernel/threads/tcb.h"
#include "core/libraries/libs.h"
#include "core/libraries/loader_services.h"
#include "core/linker.h"
#include "core/loader/test_library.h"
#include "core/tls.h"
#include "core/tls_area.h"

namespace {

// What each started "Game:Main" saw; the threads stay alive (and keep their TLS) until the test
// lets them go.
struct StartedThread {
    std::string name;
    bool finished = false;
    std::uint64_t tcb = 0;
};
std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<StartedThread> g_started;
bool g_release = false;

void* TestTlsGetAddr(Libraries::Kernel::TlsIndex* index) {
    return Core::TlsArea::Instance().GetTlsAddress(index->module_index, index->offset);
}

// Carries the real body and its argument through the starter's single void pointer. The starter
// lambda allocates it and RunWrapped deletes it.
struct WrappedBody {
    Core::GuestThreadBody body;
    void* arg;
};

void RunWrapped(void* arg) {
    const WrappedBody wrapped = *static_cast<WrappedBody*>(arg);
    delete static_cast<WrappedBody*>(arg);
    StartedThread seen;
    // Linux limits a thread name to 16 bytes with its terminator, so "Game:Main" arrives uncut.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    seen.name = name;
    seen.tcb = reinterpret_cast<std::uint64_t>(Core::GetTcbBase());
    seen.finished = LoaderTest::RunUntilFinish([&] { wrapped.body(wrapped.arg); });
    std::unique_lock lk{g_mutex};
    g_started.push_back(seen);
    g_cv.notify_all();
    // Waiting gives up the mutex, so Start can read the record while this thread stays alive. Were
    // it to exit here, a later thread could be given the same TCB address.
    g_cv.wait(lk, [] { return g_release; });
}

class EntryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Core::Linker& linker = Core::Linker::Instance();
        Core::Loader::SymbolsResolver* const sym = &linker.GetHLESymbols();
        LoaderTest::RegisterTestLib(sym);
        const Libraries::LibExports add{sym, "libkernel"};
        add("vNe1w4diLCs", TestTlsGetAddr);
        Libraries::InstallLoaderServices(sym);

        handle = linker.LoadHostModule(std::string(ORVANE_GUEST_DIR) + "/entry_exe.elf");
        ASSERT_GE(handle, 0);
        module = linker.GetModule(handle);
        ASSERT_TRUE(linker.Relocate(module));
        // The linker registered the module's TLS when it added it.
        ASSERT_NE(module->tls.index, 0u);
        tls = Core::TlsModuleInfo{};
        tls.index = module->tls.index;
        tls.offset = module->tls.offset;

        Core::SetGuestThreadStarter([](const char* name, Core::GuestThreadBody body, void* arg) {
            return Core::DefaultGuestThreadStarter(name, &RunWrapped, new WrappedBody{body, arg});
        });
    }

    void SetUp() override {
        LoaderTest::ResetTestLib();
        std::scoped_lock lk{g_mutex};
        g_started.clear();
        g_release = false;
    }
    // The flag changes under the mutex, so a thread between testing it and going to sleep cannot
    // miss the wake-up.
    void TearDown() override {
        std::scoped_lock lk{g_mutex};
        g_release = true;
        g_cv.notify_all();
    }

    // Starts "Game:Main" and waits until its guest code has finished.
    StartedThread Start(const std::vector<std::string>& args) {
        const std::size_t before = g_started.size();
        EXPECT_EQ(Core::StartGameMain(module->GetEntryAddress(), args), 0);
        std::unique_lock lk{g_mutex};
        // Counts against the earlier size because records of threads still parked stay in the
        // list: a second Start in one test waits for size 2.
        g_cv.wait(lk, [&] { return g_started.size() > before; });
        return g_started.back();
    }

    static inline std::int32_t handle = -1;
    static inline Core::Module* module = nullptr;
    static inline Core::TlsModuleInfo tls{};
};

// argc, RDI == RSP, RSP mod 16, RBP, the first letters, the nulls after argv, the counter, the
// thread pointer read from fs:[0] (the TCB, through the load-time move to gs:[0]) and the
// initial-exec variable (11) found from it.
std::vector<std::uint64_t> Expected(const std::vector<std::string>& args, std::uint64_t counter,
                                    std::uint64_t tcb) {
    // For {"eboot.bin", "-x"} with counter 7 the list is 2, 1, 8, 0, 'e', '-', 1, 7, tcb, 11.
    std::vector<std::uint64_t> values{args.size(), 1, 8, 0};
    for (const std::string& arg : args) {
        values.push_back(static_cast<std::uint64_t>(arg[0]));
    }
    values.insert(values.end(), {1, counter, tcb, 11});
    return values;
}

// The reports without the addresses of the counter and of the initial-exec variable, which
// must fill the static block of `offset` bytes below `tcb` (in whichever order).
std::vector<std::uint64_t> WithoutTlsAddresses(std::vector<std::uint64_t> reported,
                                               std::uint64_t tcb, std::uint64_t offset) {
    // Four is the least that works: one value is popped, then the third from the end is erased.
    if (reported.size() < 4) {
        ADD_FAILURE() << "only " << reported.size() << " reports";
        return reported;
    }
    const std::uint64_t ie_address = reported.back();
    reported.pop_back();
    // With the last address gone the tail is counter, counter address, thread pointer, 11, so the
    // counter's address is third from the end.
    const std::uint64_t counter_address = reported[reported.size() - 3];
    reported.erase(reported.end() - 3);
    EXPECT_EQ(offset, 16u);
    // Two 8-byte variables fill the 16 bytes, so their addresses must be tcb - 16 and tcb - 8.
    EXPECT_EQ(std::min(counter_address, ie_address), tcb - offset);
    EXPECT_EQ(std::max(counter_address, ie_address), tcb - offset + 8);
    return reported;
}

TEST_F(EntryTest, EntrySeesTheArgumentBlockAndItsOwnTls) {
    // The linker's static place for the executable is where threads put its block.
    const Core::TlsValues values = Core::TlsArea::Instance().Values();
    EXPECT_EQ(values.main_index, module->tls.index);
    EXPECT_EQ(values.main_offset, module->tls.offset);
    const std::vector<std::string> args{"eboot.bin", "-x"};
    const StartedThread main = Start(args);
    EXPECT_EQ(main.name, "Game:Main");
    EXPECT_TRUE(main.finished);
    EXPECT_EQ(LoaderTest::FinishCode(), 0);
    EXPECT_EQ(WithoutTlsAddresses(LoaderTest::Reported(), main.tcb, tls.offset),
              Expected(args, 5 + 2, main.tcb));
    EXPECT_EQ(module->GetThreadPointerSites(), 2u);

    EXPECT_EQ(Core::GetEntryArgc(), 2);
    char** const argv = Core::GetEntryArgv();
    EXPECT_STREQ(argv[0], "eboot.bin");
    EXPECT_STREQ(argv[1], "-x");
}

TEST_F(EntryTest, TwoThreadsKeepSeparateTls) {
    const std::vector<std::string> first_args{"a", "b"};
    const std::vector<std::string> second_args{"c", "d", "e"};
    const StartedThread first = Start(first_args);
    const std::vector<std::uint64_t> first_reports = LoaderTest::Reported();
    LoaderTest::ResetTestLib();
    const StartedThread second = Start(second_args); // the first still holds its TLS
    ASSERT_NE(first.tcb, second.tcb);
    EXPECT_EQ(WithoutTlsAddresses(first_reports, first.tcb, tls.offset),
              Expected(first_args, 5 + 2, first.tcb));
    // The counter starts at 5 in each thread and grows by argc, giving 8 here; one shared with the
    // first thread would read 7 + 3 = 10.
    EXPECT_EQ(WithoutTlsAddresses(LoaderTest::Reported(), second.tcb, tls.offset),
              Expected(second_args, 5 + 3, second.tcb));
}

TEST_F(EntryTest, AtMost33ArgumentsReachTheEntry) {
    std::vector<std::string> args;
    for (int i = 0; i < 40; ++i) {
        // Each argument is a different character, so a dropped or reordered one shows up; the 33
        // that pass run from 'A' to 'a'.
        args.push_back(std::string(1, static_cast<char>('A' + i)));
    }
    const StartedThread main = Start(args);
    const std::vector<std::string> passed(args.begin(), args.begin() + Core::MaxEntryArgs);
    EXPECT_EQ(WithoutTlsAddresses(LoaderTest::Reported(), main.tcb, tls.offset),
              Expected(passed, 5 + Core::MaxEntryArgs, main.tcb));
    EXPECT_EQ(Core::GetEntryArgc(), Core::MaxEntryArgs);
}

TEST_F(EntryTest, ArgumentsTooLargeForTheStackAreRefused) {
    const std::vector<std::string> args{"eboot.bin", std::string(Core::GameMainStackSize, 'x')};
    // Called directly because Start would wait forever for a record that no thread makes. The
    // second argument alone is as long as the whole stack.
    EXPECT_EQ(Core::StartGameMain(module->GetEntryAddress(), args), -1);
    std::scoped_lock lk{g_mutex};
    EXPECT_TRUE(g_started.empty());
}

} // namespace
