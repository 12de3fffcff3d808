/*
 * Loads the 3D audio guest program once, puts a start and a stop of the audio back end around each
 * test, and turns lists of calls into scripts that run on a guest thread. The back-end setting is
 * written before the guest loads, because the libraries register by it. The module handle is
 * static, so the tests share one loaded guest, while the library's own state is ended after each
 * test.
 */
#include "core/libraries/audio3d/audio3d_fixture.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "common/logging/log_setup.h"
#include "core/emulator_settings.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/libraries/kernel/threads/pthread.h"

namespace Audio3dTest {

using Libraries::Kernel::PthreadEntryFunc;
using Libraries::Kernel::PthreadT;

void Audio3dGuest::SetUpTestSuite() {
    // The handle outlives a suite, so a second suite in the same program keeps the loaded guest.
    if (handle >= 0) {
        return;
    }
    EmulatorSettingsImpl::GetInstance()->audio.audio_backend.value = ProgramBackend();
    handle = KernelTest::LoadGuestModule(std::string(ORVANE_GUEST_DIR) + "/audio3d_exe.elf");
}

void Audio3dGuest::SetUp() {
    LoggedTest::SetUp();
    Common::Log::UpdateLogLevels("Lib.Audio3d:Debug Lib.AudioOut:Info");
    ASSERT_GE(handle, 0);
    StartBackend();
}

void Audio3dGuest::TearDown() {
    // The library ends before the back end its ports play on. The result is ignored, since a test
    // may have ended it already.
    Libraries::Audio3d::sceAudio3dTerminate();
    StopBackend();
    const auto settings = EmulatorSettingsImpl::GetInstance();
    settings->audio.openal_main_output_device.value = "Default Device";
    settings->audio.sdl_main_output_device.value = "Default Device";
    settings->general.volume_slider.value = 100;
    LoggedTest::TearDown();
}

std::vector<std::uint64_t> Audio3dGuest::RunGuest(const char* name, void* arg) {
    return KernelTest::RunOnGuestThread(handle, name, arg);
}

std::vector<std::uint64_t> Audio3dGuest::Run(const std::vector<Call>& calls) {
    std::vector<Call> script = calls;
    // A default Call has function None and marks the end of the script, as no count is passed.
    script.push_back(Call{});
    std::vector<std::uint64_t> results = RunGuest("run_calls", script.data());
    EXPECT_EQ(results.size(), calls.size());
    // Pads a short result list with ~0, so callers can still index it after a failure.
    results.resize(calls.size(), ~0ull);
    return results;
}

std::uint32_t Audio3dGuest::OpenPort(std::uint32_t queue_depth, std::uint32_t buffer_mode,
                                     std::uint32_t granularity) {
    OrbisAudio3dOpenParameters parameters{};
    std::uint32_t port = 0xDEAD;
    const auto r = Run({Make(Initialize, 0), Make(GetDefaultOpenParameters, &parameters)});
    EXPECT_EQ(r[0], 0u);
    parameters.size_this = 40;
    parameters.num_beds = 2;
    parameters.queue_depth = queue_depth;
    parameters.buffer_mode = buffer_mode;
    parameters.granularity = granularity;
    EXPECT_EQ(Do(PortOpen, 0xFF, &parameters, &port), 0u);
    return port;
}

std::shared_ptr<Port> Audio3dGuest::FindOpenPort(std::uint32_t port_id) {
    LockedPort found;
    if (FindPort(port_id, "", found, false, true) != 0) {
        return nullptr;
    }
    return found.port;
}

} // namespace Audio3dTest
