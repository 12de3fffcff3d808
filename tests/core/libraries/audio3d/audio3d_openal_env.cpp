// The OpenAL variant's program: audio_backend 1, OpenAL Soft's wave writer as its only output
// (writing 48 kHz float stereo to a file of the program's temporary folder), and a clock whose
// sleeps only add to the time, so no wait of the spatial output is real.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/libraries/audio/openal_test.h"
#include "core/libraries/audio3d/audio3d_fixture.h"
#include "core/libraries/audio3d/audio3d_openal.h"
#include "core/libraries/audio3d/audio3d_openal_fixture.h"
#include "support/test_support.h"

namespace Audio3dTest {

namespace {

::Test::TempDir& Folder() {
    static ::Test::TempDir folder;
    return folder;
}

std::atomic<std::uint64_t> g_now{1'000'000};
std::atomic<std::uint64_t> g_sleeps{0};
std::atomic<std::uint64_t> g_last_sleep{0};

void FakeSleep(std::uint64_t microseconds) {
    ++g_sleeps;
    g_last_sleep = microseconds;
    g_now += microseconds;
}

std::uint64_t FakeNow() {
    return g_now;
}

class OpenALEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Read once, by the first OpenAL call of the process.
        ASSERT_TRUE(AudioTest::UseWaveWriter(Folder() / "alsoft.conf", WaveFile()));
    }
};

[[maybe_unused]] const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new OpenALEnvironment);

} // namespace

unsigned int ProgramBackend() {
    return 1;
}

void StartBackend() {
    UseFakeClock();
    SetSpatialProbe(SpatialProbe{});
}

void StopBackend() {
    SetSpatialClock(SpatialClock{});
    SetSpatialProbe(SpatialProbe{});
}

void UseFakeClock() {
    SetSpatialClock(SpatialClock{FakeSleep, FakeNow});
}

void AdvanceClock(std::uint64_t microseconds) {
    g_now += microseconds;
}

std::uint64_t Sleeps() {
    return g_sleeps;
}

std::uint64_t LastSleep() {
    return g_last_sleep;
}

std::filesystem::path WaveFile() {
    return Folder() / "out.wav";
}

std::vector<float> WaveSamples() {
    return AudioTest::WaveSamplesOf(WaveFile());
}

} // namespace Audio3dTest
