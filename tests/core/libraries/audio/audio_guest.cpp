/*
 * Loads the guest executable into the process, runs its functions on guest threads, and compares
 * what they report with what a test expects. RunSteps turns a list of steps into one op array and
 * hands it to RunGuest, which clears the test library's state, starts the thread, joins it and
 * returns the reports. The guest handle and the before-init reports are shared by the whole
 * program: LoadGuest must have filled the handle before a symbol is looked up, and
 * InitializeAudioOut must run before a test reads the reports.
 */
#include "core/libraries/audio/audio_guest.h"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "common/logging/log_setup.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "core/loader/test_library.h"

namespace AudioTest {

namespace {

using Libraries::Kernel::PthreadEntryFunc;
using Libraries::Kernel::PthreadT;

// Stays negative until the guest is loaded, and goes back to -1 when relocation fails, so one
// check covers both failures.
std::int32_t g_handle = -1;
std::vector<std::uint64_t> g_before_init;

} // namespace

void LoadGuest() {
    static std::once_flag once;
    std::call_once(once, [] {
        Core::Linker& linker = Core::Linker::Instance();
        Core::Loader::SymbolsResolver* const sym = &linker.GetHLESymbols();
        LoaderTest::RegisterTestLib(sym);
        Libraries::InitHLELibs(sym);
        g_handle = linker.LoadHostModule(std::string(ORVANE_GUEST_DIR) + "/audio_exe.elf");
        if (g_handle >= 0 && !linker.Relocate(linker.GetModule(g_handle))) {
            g_handle = -1;
        }
    });
    // Outside call_once, so that after a failed load each later caller fails here too instead of
    // passing silently.
    ASSERT_GE(g_handle, 0);
}

std::uint64_t GuestSymbol(const char* name) {
    const std::uint64_t address = Core::Linker::Instance().DlSym(g_handle, name);
    EXPECT_NE(address, 0u) << name;
    return address;
}

void* StartGuest(const char* name, void* arg) {
    const auto entry = reinterpret_cast<PthreadEntryFunc>(GuestSymbol(name));
    PthreadT thread = nullptr;
    EXPECT_EQ(Libraries::Kernel::posix_pthread_create(&thread, nullptr, entry, arg), 0);
    return thread;
}

bool JoinGuest(void* thread) {
    // A guest that deadlocked never ends: the test fails instead of hanging.
    std::packaged_task<int()> join{[thread] {
        return Libraries::Kernel::posix_pthread_join(static_cast<PthreadT>(thread), nullptr);
    }};
    // The future has to be taken before the task is moved into the detached thread; afterwards
    // `join` no longer owns the shared state.
    std::future<int> joined = join.get_future();
    std::thread{std::move(join)}.detach();
    if (joined.wait_for(std::chrono::seconds{60}) != std::future_status::ready) {
        return false;
    }
    EXPECT_EQ(joined.get(), 0);
    return true;
}

std::vector<std::uint64_t> RunGuest(const char* name, void* arg) {
    LoaderTest::ResetTestLib();
    void* const thread = StartGuest(name, arg);
    if (!JoinGuest(thread)) {
        ADD_FAILURE() << name << " did not end";
        // The guest thread and the detached joiner are still running, and the guest may still use
        // `arg`, so the process ends without unwinding or static destructors.
        std::quick_exit(1);
    }
    return LoaderTest::Reported();
}

void RunSteps(const std::vector<Step>& steps) {
    std::vector<Op> ops;
    for (const Step& step : steps) {
        ops.push_back(step.op);
    }
    // A default Op carries OpEnd, which terminates the script.
    ops.push_back(Op{});
    const std::vector<std::uint64_t> reported = RunGuest("run_script", ops.data());
    // Runs on across all steps: with steps of one, five and one reports, the third step is
    // compared with value 6.
    std::size_t at = 0;
    for (const Step& step : steps) {
        for (std::size_t i = 0; i < step.reports.size(); ++i, ++at) {
            ASSERT_LT(at, reported.size()) << step.what << ": nothing reported";
            EXPECT_EQ(reported[at], step.reports[i])
                << step.what << " (value " << i << "): got " << std::hex << reported[at]
                << ", want " << step.reports[i];
        }
    }
    EXPECT_EQ(at, reported.size()) << "more reports than expected";
}

const std::vector<std::uint64_t>& BeforeInitReports() {
    return g_before_init;
}

// Six calls made before init, then two inits, give the eight values that BeforeInitReports
// returns.
void InitializeAudioOut() {
    LoadGuest();
    std::vector<Op> ops{
        Op{OpOpen, Main, 256, 48000, 1, 0},
        Op{OpOutput, Handle(0, Main), 1},
        Op{OpClose, Handle(0, Main)},
        Op{OpSetVolume, Handle(0, Main), 1, 100},
        Op{OpPortState, Handle(0, Main)},
        Op{OpSystemState},
        Op{OpInit},
        Op{OpInit},
        Op{},
    };
    g_before_init = RunGuest("run_script", ops.data());
}

void AudioTestBase::SetUp() {
    LoggedTest::SetUp();
    Common::Log::UpdateLogLevels("Lib.AudioOut:Debug Lib.AudioIn:Debug Lib.Voice:Debug");
    LoadGuest();
    LoaderTest::ResetTestLib();
    StartBackend();
}

void AudioTestBase::TearDown() {
    StopBackend();
    // The settings object is shared by the program, so a value changed by one test would otherwise
    // reach the next.
    const auto settings = EmulatorSettingsImpl::GetInstance();
    for (auto* device : {&settings->audio.sdl_main_output_device,
                         &settings->audio.sdl_padSpk_output_device,
                         &settings->audio.sdl_mic_device,
                         &settings->audio.openal_main_output_device,
                         &settings->audio.openal_padSpk_output_device}) {
        device->value = "Default Device";
    }
    settings->audio.openal_hrtf.value = 0;
    settings->audio.openal_output_mode.value = 0;
    settings->general.volume_slider.value = 100;
    LoggedTest::TearDown();
}

} // namespace AudioTest
