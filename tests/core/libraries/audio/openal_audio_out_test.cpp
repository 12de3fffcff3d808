// The OpenAL back end and its device registry, on OpenAL Soft's wave writer: what the guest
// plays through audio-out is read back from the file the writer makes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/libraries/audio/audio_disk.h"
#include "core/libraries/audio/audio_guest.h"
#include "core/libraries/audio/openal_manager.h"
#include "core/libraries/audio/openal_test.h"
#include "support/test_support.h"

namespace AudioTest {

namespace OpenalAudioOutFile {
namespace {

using namespace std::chrono_literals;
using Libraries::AudioOut::OpenALManager;

constexpr std::uint32_t FloatStereo = 4;

class OpenALAudioOut : public AudioTestBase {
protected:
    std::shared_ptr<EmulatorSettingsImpl> settings = EmulatorSettingsImpl::GetInstance();
};

Step Open(std::uint32_t type, std::uint32_t slot, std::uint32_t param = 1) {
    return {"open", Op{OpOpen, type, 256, 48000, param}, {Handle(slot, type)}};
}

Step Close(std::uint32_t type, std::uint32_t slot) {
    return {"close", Op{OpClose, Handle(slot, type)}, {0}};
}

// `count` buffers of 256 stereo frames whose every sample is `first`, `first` + `step` ...
std::vector<float> Levels(std::size_t count, float first, float step) {
    std::vector<float> samples(256 * 2 * count);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = first + step * static_cast<float>(i / 512);
    }
    return samples;
}

// The levels of Levels() that the wave file holds for `samples` of a buffer's 512 samples.
std::vector<float> LevelsHeard(const std::vector<float>& written, const std::vector<float>& levels,
                               std::ptrdiff_t samples = 256) {
    std::vector<float> heard;
    for (std::size_t b = 0; b < levels.size() / 512; ++b) {
        const float level = levels[b * 512];
        const std::ptrdiff_t count =
            std::count_if(written.begin(), written.end(),
                          [level](float sample) { return std::fabs(sample - level) < 1e-4f; });
        if (count >= samples) {
            heard.push_back(level);
        }
    }
    return heard;
}

// Pauses and resumes mixing on the device of the default-device ports.
void PauseDefaultDevice(bool pause) {
    OpenALManager& manager = OpenALManager::Instance();
    ASSERT_TRUE(manager.MakeContextCurrent("Default Device"));
    ALCdevice* const device = alcGetContextsDevice(alcGetCurrentContext());
    using PauseFn = void(ALC_APIENTRY*)(ALCdevice*);
    const auto call = reinterpret_cast<PauseFn>(
        alcGetProcAddress(device, pause ? "alcDevicePauseSOFT" : "alcDeviceResumeSOFT"));
    ASSERT_NE(call, nullptr);
    call(device);
    manager.ReleaseThreadContext();
}

TEST_F(OpenALAudioOut, PortsShareTheirDeviceWhichClosesWithTheLastPort) {
    // The default device and its own specifier are one device.
    settings->audio.openal_padSpk_output_device.value = "OpenAL Soft";
    RunSteps({Open(Main, 0), Open(PadSpk, 17)});
    EXPECT_TRUE(LoggedContains("Created new OpenAL device 'OpenAL Soft'"));
    EXPECT_TRUE(LoggedContains("Reusing OpenAL device 'OpenAL Soft', port count: 2"));
    RunSteps({Close(Main, 0)});
    EXPECT_TRUE(LoggedContains("Port unregistered from 'OpenAL Soft', remaining ports: 1"));
    EXPECT_FALSE(LoggedContains("Cleaning up OpenAL device"));
    RunSteps({Close(PadSpk, 17)});
    EXPECT_TRUE(LoggedContains("Port unregistered from 'OpenAL Soft', remaining ports: 0"));
    EXPECT_TRUE(LoggedContains("Cleaning up OpenAL device 'OpenAL Soft'"));
    EXPECT_TRUE(LoggedContains("OpenAL device initialized: 'Wave File Writer'"));
}

TEST_F(OpenALAudioOut, AMissingDeviceOpensTheDefaultUnderTheMissingName) {
    settings->audio.openal_main_output_device.value = "Speakers that are not there";
    RunSteps({Open(Main, 0), Open(Main, 1), Close(Main, 0), Close(Main, 1)});
    EXPECT_TRUE(LoggedContains(
        "Device 'Speakers that are not there' not found, falling back to default"));
    EXPECT_TRUE(LoggedContains("Reusing OpenAL device 'Speakers that are not there', port count: 2"));
}

TEST_F(OpenALAudioOut, DeviceNoneGivesASilentPortThatKeepsItsPace) {
    settings->audio.openal_main_output_device.value = "None";
    struct {
        std::uint32_t length, count;
    } pacing{1024, 10};
    const std::vector<std::uint64_t> reported = RunGuest("run_pacing", &pacing);
    ASSERT_EQ(reported.size(), 15u);
    EXPECT_EQ(reported[0], Handle(0, Main));
    EXPECT_GE(reported[13], 7u * 1024 * 1'000'000 / 48000);
    EXPECT_TRUE(LoggedContains("Failed to initialize OpenAL device 'None'"));
    EXPECT_TRUE(LoggedContains("Audio device disabled for port type Main"));
    EXPECT_TRUE(LoggedContains("Failed to initialize OpenAL audio backend"));
}

TEST_F(OpenALAudioOut, TheWaveFileHoldsTheToneAtItsFrequencyAndGain) {
    settings->general.volume_slider.value = 50;
    const std::vector<float> tone = SineFrames(256 * 60, 2, 1000.0, 0.8);
    ToneRun run;
    run.param = FloatStereo;
    run.volume = 16384;
    run.count = 60;
    run.data = tone.data();
    run.bytes = 256 * 2 * sizeof(float);
    const std::vector<std::uint64_t> reported = RunGuest("run_tone", &run);
    ASSERT_EQ(reported.front(), Handle(0, Main));
    ASSERT_EQ(reported.back(), 0u);

    const std::vector<float> written = WaveSamples();
    // From the first sound to the last.
    const auto first = std::find_if(written.begin(), written.end(), [](float s) { return s != 0; });
    const auto last = std::find_if(written.rbegin(), written.rend(), [](float s) { return s != 0; });
    ASSERT_NE(first, written.end());
    const std::vector<float> sound(written.begin() + ((first - written.begin()) & ~1),
                                   last.base() + ((written.rend() - last) & 1));
    EXPECT_GE(sound.size(), tone.size() * 9 / 10);
    EXPECT_NEAR(Frequency(sound, 2, 0), 1000.0, 15.0);
    // The port's half volume and the slider's half: a quarter of the tone's 0.8. The mixer
    // eases a gain change in over its next update, which reaches the tone's start when a busy
    // host lets the silent start-up buffers play out before the volume call: the peaks are
    // taken after the first 2048 frames.
    float peak_left = 0;
    float peak_right = 0;
    ASSERT_GT(sound.size(), 2 * 2048u);
    for (std::size_t i = 2 * 2048; i + 1 < sound.size(); i += 2) {
        peak_left = std::max(peak_left, std::fabs(sound[i]));
        peak_right = std::max(peak_right, std::fabs(sound[i + 1]));
    }
    EXPECT_NEAR(peak_left, 0.2f, 0.005f);
    EXPECT_NEAR(peak_right, 0.1f, 0.005f);
    EXPECT_TRUE(LoggedContains("AL_EXT_FLOAT32 extension detected - using native float format"));
    EXPECT_TRUE(LoggedContains("Set combined audio gain to 0.250 (channel: 0.500, slider: 0.500)"));
}

TEST_F(OpenALAudioOut, AFullQueueDropsTheBuffer) {
    // The device is held open and its mixing stopped before the port opens: the port starts
    // with its five silent buffers queued and one free, however late the mixer would have run.
    OpenALManager& manager = OpenALManager::Instance();
    ASSERT_TRUE(manager.RegisterPort("Default Device"));
    struct Held {
        OpenALManager& manager;
        ~Held() {
            manager.UnregisterPort("Default Device");
        }
    } held{manager};
    PauseDefaultDevice(true);
    RunSteps({Open(Main, 0, FloatStereo)});
    const std::vector<float> paused = Levels(10, 0.01f, 0.01f);
    const std::vector<float> resumed = Levels(10, 0.5f, 0.01f);
    const Step output{"output", Op{OpOutput, Handle(0, Main), 1}, {512}};
    const Step wait_for_room{"wait for room", Op{OpOutput, Handle(0, Main), 0}, {0}};
    // The script plays the guest's own buffer; the levels go in through it.
    auto* const buffer = reinterpret_cast<float*>(GuestSymbol("buffer"));
    const auto play = [&](const std::vector<float>& levels) {
        for (std::size_t b = 0; b < 10; ++b) {
            std::copy_n(levels.begin() + b * 512, 512, buffer);
            RunSteps({output});
        }
        RunSteps({wait_for_room});
    };
    // The writer restarts its samples right behind the RIFF head when the device resumes, over
    // its own head: the whole file is read as samples, all 4-byte aligned.
    const auto heard = [](const std::vector<float>& levels, std::ptrdiff_t samples = 256) {
        return LevelsHeard(ReadFloats(WaveFile()), levels, samples);
    };
    // The free buffer takes the first; every later one finds all six queued and is dropped.
    play(paused);
    PauseDefaultDevice(false);
    // Once the mixer has played the queue to the end of its last buffer, all six are free again.
    ASSERT_TRUE(::Test::WaitUntil([&] { return !heard(paused, 512).empty(); }));
    // The six free buffers take the first six, whether or not the mixer keeps up with the rest.
    play(resumed);
    ASSERT_TRUE(::Test::WaitUntil([&] { return heard(resumed).size() >= 6; }));
    RunSteps({Close(Main, 0)});
    std::fill_n(buffer, 512, 0.0f);

    EXPECT_EQ(heard(paused), std::vector<float>{paused[0]});
    const std::vector<float> heard_resumed = heard(resumed);
    ASSERT_GE(heard_resumed.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(heard_resumed[i], resumed[i * 512]);
    }
}

TEST_F(OpenALAudioOut, AnUnderrunRestartsTheSource) {
    auto* const buffer = reinterpret_cast<float*>(GuestSymbol("buffer"));
    RunSteps({Open(Main, 0, FloatStereo)});
    // The five silent buffers queued at open run out.
    std::this_thread::sleep_for(300ms);
    std::fill_n(buffer, 512, 0.25f);
    RunSteps({{"late buffer", Op{OpOutput, Handle(0, Main), 1}, {512}},
              {"wait for room", Op{OpOutput, Handle(0, Main), 0}, {0}}});
    std::this_thread::sleep_for(100ms);
    RunSteps({Close(Main, 0)});
    std::fill_n(buffer, 512, 0.0f);
    EXPECT_TRUE(LoggedContains("Audio underrun detected (queued: 1), restarting source"));
    const std::vector<float> written = WaveSamples();
    EXPECT_GE(std::count(written.begin(), written.end(), 0.25f), 256);
}

TEST_F(OpenALAudioOut, TheHrtfSettingReachesTheContext) {
    struct Row {
        unsigned setting;
        const char* status;
    };
    for (const Row& row : {Row{1, "enabled"}, Row{2, "disabled"}}) {
        settings->audio.openal_hrtf.value = row.setting;
        // No output mode here: this OpenAL has no ALC_SOFT_output_mode, so the setting is left out.
        settings->audio.openal_output_mode.value = 3;
        RunSteps({Open(Main, 0), Close(Main, 0)});
        EXPECT_TRUE(LoggedContains(std::string{"OpenAL HRTF status for 'Wave File Writer': "} +
                                   row.status))
            << row.setting;
    }
    EXPECT_FALSE(LoggedContains("OpenAL output mode for"));
}

TEST(OpenALContextAttributes, ListTheSettingsTheDeviceCanTake) {
    using Libraries::AudioOut::AlcOutputModeSoft;
    using Libraries::AudioOut::ContextAttributes;
    struct Row {
        bool output_mode_ext, hrtf_ext;
        unsigned mode, hrtf;
        std::vector<ALCint> attributes;
    };
    const Row rows[] = {
        {false, false, 3, 1, {ALC_FREQUENCY, 48000, 0}},
        {false, true, 3, 1, {ALC_FREQUENCY, 48000, ALC_HRTF_SOFT, ALC_TRUE, 0}},
        {false, true, 0, 2, {ALC_FREQUENCY, 48000, ALC_HRTF_SOFT, ALC_FALSE, 0}},
        {false, true, 0, 0, {ALC_FREQUENCY, 48000, ALC_HRTF_SOFT, ALC_DONT_CARE_SOFT, 0}},
        {false, true, 0, 9, {ALC_FREQUENCY, 48000, ALC_HRTF_SOFT, ALC_DONT_CARE_SOFT, 0}},
        {true, false, 1, 0, {ALC_FREQUENCY, 48000, AlcOutputModeSoft, ALC_STEREO_SOFT, 0}},
        {true, false, 2, 0, {ALC_FREQUENCY, 48000, AlcOutputModeSoft, ALC_QUAD_SOFT, 0}},
        {true, false, 3, 0, {ALC_FREQUENCY, 48000, AlcOutputModeSoft, ALC_5POINT1_SOFT, 0}},
        {true, true, 4, 1,
         {ALC_FREQUENCY, 48000, AlcOutputModeSoft, ALC_7POINT1_SOFT, ALC_HRTF_SOFT, ALC_TRUE, 0}},
        {true, false, 7, 0, {ALC_FREQUENCY, 48000, 0}},
        {true, false, 0, 0, {ALC_FREQUENCY, 48000, 0}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ContextAttributes(row.output_mode_ext, row.hrtf_ext, row.mode, row.hrtf),
                  row.attributes)
            << row.output_mode_ext << row.hrtf_ext << " mode " << row.mode << " hrtf " << row.hrtf;
    }
}

// Ports on two devices at once: each thread's calls stay on the context it made current, whatever
// another thread makes current meanwhile.
TEST_F(OpenALAudioOut, EachThreadKeepsTheContextItMadeCurrent) {
    OpenALManager& manager = OpenALManager::Instance();
    ASSERT_TRUE(manager.RegisterPort("Default Device"));
    ASSERT_TRUE(manager.RegisterPort("Wave File Writer"));
    std::atomic<int> stage{0};
    ALCcontext* first = nullptr;
    ALCcontext* first_later = nullptr;
    ALCcontext* second = nullptr;
    std::thread a([&] {
        manager.MakeContextCurrent("Default Device");
        first = alcGetCurrentContext();
        stage = 1;
        while (stage != 2) {
            std::this_thread::yield();
        }
        first_later = alcGetCurrentContext();
        manager.ReleaseThreadContext();
    });
    std::thread b([&] {
        while (stage != 1) {
            std::this_thread::yield();
        }
        manager.MakeContextCurrent("Wave File Writer");
        second = alcGetCurrentContext();
        manager.ReleaseThreadContext();
        stage = 2;
    });
    a.join();
    b.join();
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first_later, first);
    EXPECT_EQ(alcGetCurrentContext(), nullptr) << "released contexts leave no thread one";
    manager.UnregisterPort("Default Device");
    manager.UnregisterPort("Wave File Writer");

    // The same with ports: both devices play through their own port at the same time.
    settings->audio.openal_padSpk_output_device.value = "Wave File Writer";
    const std::vector<float> tone = SineFrames(256 * 30, 2, 500.0, 0.5);
    ToneRun main_run;
    main_run.param = FloatStereo;
    main_run.count = 30;
    main_run.data = tone.data();
    main_run.bytes = 256 * 2 * sizeof(float);
    main_run.drain_us = 0;
    ToneRun pad_run;
    pad_run.type = PadSpk;
    pad_run.param = FloatStereo;
    pad_run.count = 30;
    pad_run.data = tone.data();
    pad_run.bytes = main_run.bytes;
    pad_run.drain_us = 0;
    void* const main_thread = StartGuest("run_tone", &main_run);
    void* const pad_thread = StartGuest("run_tone", &pad_run);
    ASSERT_TRUE(JoinGuest(main_thread));
    ASSERT_TRUE(JoinGuest(pad_thread));
    EXPECT_EQ(main_run.played, 30);
    EXPECT_EQ(pad_run.played, 30);
    EXPECT_TRUE(LoggedContains("Created new OpenAL device 'Wave File Writer'"));
    EXPECT_FALSE(LoggedContains("Failed to make OpenAL context current"));
    EXPECT_FALSE(LoggedContains("Failed to set"));
}

} // namespace
} // namespace OpenalAudioOutFile

} // namespace AudioTest
