// The SDL back end as the disk driver records it: the guest plays through audio-out, and the
// samples SDL wrote to the file are compared with what the guest handed over.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "Orvane/ipc/ipc.h"
#include "core/emulator_settings.h"
#include "core/libraries/audio/audio_disk.h"
#include "core/libraries/audio/audio_guest.h"
#include "core/libraries/audio/audioout.h"

namespace AudioTest {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t FloatStereo = 4;
constexpr std::uint32_t S16Mono = 0;
constexpr std::uint32_t S16_8CH = 2;
constexpr std::uint32_t Float_8CH = 5;
constexpr std::uint32_t S16_8CH_Std = 6;
constexpr std::uint32_t Float_8CH_Std = 7;

class SdlAudioOut : public AudioTestBase {
protected:
    void TearDown() override {
        ::unsetenv("SDL_AUDIO_CHANNELS");
        ::unsetenv("SDL_DISKAUDIOFILE");
        ::unsetenv("SDL_DISKAUDIODELAY");
        AudioTestBase::TearDown();
    }

    // Restarts SDL's audio on the disk driver, writing to `file`.
    void UseDisk(const std::filesystem::path& file) {
        StopBackend();
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }

    // Plays `buffers` (each `frames` frames of the port's format) on a Main port and gives back
    // what the disk driver wrote.
    template <typename Sample>
    std::vector<float> Play(std::uint32_t param, std::uint32_t frames,
                            const std::vector<Sample>& buffers, std::int32_t volume = 32769) {
        const std::filesystem::path file = tmp / "out.raw";
        UseDisk(file);
        const std::size_t samples_per_buffer = BufferBytes(param, frames) / sizeof(Sample);
        ToneRun run;
        run.param = param;
        run.length = frames;
        run.volume = volume;
        run.data = buffers.data();
        run.bytes = samples_per_buffer * sizeof(Sample);
        run.count = static_cast<std::uint32_t>(buffers.size() / samples_per_buffer);
        const std::vector<std::uint64_t> reported = RunGuest("run_tone", &run);
        EXPECT_EQ(reported.front(), Handle(0, Main));
        EXPECT_EQ(reported.back(), 0u) << "close";
        return ReadFloats(file);
    }

    void PlayWhileTheSliderChanges(const std::function<void()>& change);

    static std::size_t BufferBytes(std::uint32_t param, std::uint32_t frames) {
        const Libraries::AudioOut::PortFormatInfo& format = Libraries::AudioOut::GetFormatInfo(
            static_cast<Libraries::AudioOut::OrbisAudioOutParamFormat>(param));
        return static_cast<std::size_t>(format.FrameSize()) * frames;
    }

    std::shared_ptr<EmulatorSettingsImpl> settings = EmulatorSettingsImpl::GetInstance();
};

TEST_F(SdlAudioOut, TheFileHoldsTheToneAtItsFrequencyTimesPortVolumeAndSlider) {
    settings->general.volume_slider.value = 50;
    const std::vector<float> tone = SineFrames(256 * 40, 2, 1000.0, 0.8);
    const std::vector<float> written = Play(FloatStereo, 256, tone, 16384);

    // Half the port volume times half the slider, applied as the gain of the whole stream.
    const float gain = (16384 / 32768.0f) * (50 * 0.01f);
    std::vector<float> expected = tone;
    for (float& sample : expected) {
        sample *= gain;
    }
    EXPECT_EQ(MatchFrames(written, expected, 2), 256u * 40);
    const double hz = Frequency(expected, 2, 0);
    EXPECT_NEAR(hz, 1000.0, 10.0);
    EXPECT_TRUE(LoggedContains("Opened audio device: Default Device (48000 Hz, 2 ch, gain: 0.500)"));
    EXPECT_TRUE(LoggedContains("Set combined audio gain to 0.250 (channel: 0.500, slider: 0.500)"));
}

TEST_F(SdlAudioOut, SixteenBitSamplesAreScaledToFullScaleFloats) {
    const std::int16_t pattern[] = {-32768, 32767, 16384, -16384, 1, -1, 12345, -23456};
    std::vector<std::int16_t> buffers(256 * 4);
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        buffers[i] = pattern[i % std::size(pattern)];
    }
    const std::vector<float> written = Play(S16Mono, 256, buffers);
    std::vector<float> expected(buffers.size());
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        expected[i] = buffers[i] / 32768.0f;
    }
    EXPECT_EQ(expected[0], -1.0f);
    EXPECT_EQ(expected[1], 32767.0f / 32768.0f);
    EXPECT_EQ(MatchFrames(written, expected, 1), buffers.size());
}

// Each row is one 8-channel frame and the stereo frame the downmix makes of it. Every frame also
// carries a loud LFE (channel 3), which must not be heard.
struct DownmixRow {
    std::int16_t c0, c1, c2, c4, c5, c6, c7;
    float left, right;
};

constexpr float k = 0.7071f;
const DownmixRow DownmixRows[] = {
    {16384, 0, 0, 0, 0, 0, 0, 0.5f, 0.0f},
    {0, 16384, 0, 0, 0, 0, 0, 0.0f, 0.5f},
    {0, 0, 16384, 0, 0, 0, 0, k * 0.5f, k * 0.5f},
    {0, 0, 0, 8192, 0, 8192, 0, k * 0.5f, 0.0f},
    {0, 0, 0, 0, 8192, 0, 8192, 0.0f, k * 0.5f},
    {8192, -8192, 8192, 0, 0, 0, 0, (8192 + k * 8192) / 32768, (-8192 + k * 8192) / 32768},
};

TEST_F(SdlAudioOut, EightChannelsFoldToAStereoDeviceWithoutTheLfe) {
    // The disk driver cannot tell its channel count; SDL's variable names it.
    ::setenv("SDL_AUDIO_CHANNELS", "2", 1);
    for (const std::uint32_t param : {S16_8CH, S16_8CH_Std, Float_8CH, Float_8CH_Std}) {
        SCOPED_TRACE(param);
        const bool is_float = param == Float_8CH || param == Float_8CH_Std;
        std::vector<std::int16_t> s16(256 * 8 * 2);
        std::vector<float> floats(s16.size());
        std::vector<float> expected(256 * 2 * 2);
        for (std::size_t f = 0; f < 512; ++f) {
            const DownmixRow& row = DownmixRows[f % std::size(DownmixRows)];
            // The _Std layout stores the back pair before the side pair; the fold treats both
            // pairs alike, so it yields the same stereo frame.
            const std::int16_t frame[8] = {row.c0, row.c1, row.c2, 32767,
                                           row.c4, row.c5, row.c6, row.c7};
            for (std::size_t c = 0; c < 8; ++c) {
                s16[f * 8 + c] = frame[c];
                floats[f * 8 + c] = frame[c] / 32768.0f;
            }
            expected[f * 2] = row.left;
            expected[f * 2 + 1] = row.right;
        }
        const std::vector<float> written = is_float ? Play(param, 256, floats) : Play(param, 256, s16);
        EXPECT_EQ(MatchFrames(written, expected, 2), 512u);
    }
    EXPECT_TRUE(LoggedContains("Stereo device: using PS4-accurate 8ch->stereo downmix"));
}

TEST_F(SdlAudioOut, EightChannelsOnAnEightChannelDeviceTakeTheStdOrder) {
    for (const std::uint32_t param : {S16_8CH, S16_8CH_Std}) {
        SCOPED_TRACE(param);
        std::vector<std::int16_t> buffers(256 * 8 * 2);
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            buffers[i] = static_cast<std::int16_t>(1024 * (i % 8 + 1));
        }
        const std::vector<float> written = Play(param, 256, buffers);
        // The _Std layout's channels 4-7 are the back pair then the side pair.
        const std::size_t order[] = {0, 1, 2, 3, 6, 7, 4, 5};
        std::vector<float> expected(buffers.size());
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            const std::size_t from = param == S16_8CH_Std ? order[i % 8] : i % 8;
            expected[i] = 1024.0f * static_cast<float>(from + 1) / 32768.0f;
        }
        EXPECT_EQ(MatchFrames(written, expected, 8), 512u);
    }
    EXPECT_FALSE(LoggedContains("downmix"));
}

TEST_F(SdlAudioOut, DeviceNoneGivesASilentPortThatKeepsItsPace) {
    settings->audio.sdl_main_output_device.value = "None";
    const std::filesystem::path file = tmp / "none.raw";
    UseDisk(file);
    struct {
        std::uint32_t length, count;
    } pacing{1024, 10};
    const std::vector<std::uint64_t> reported = RunGuest("run_pacing", &pacing);
    ASSERT_EQ(reported.size(), 15u);
    EXPECT_EQ(reported[0], Handle(0, Main));
    EXPECT_GE(reported[13], 7u * 1024 * 1'000'000 / 48000);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(LoggedContains("Audio device disabled for port type Main"));
    EXPECT_TRUE(LoggedContains("Failed to initialize SDL audio backend"));
}

TEST_F(SdlAudioOut, ADeviceNameMatchingNoDevicePlaysOnTheDefaultDevice) {
    // Names compare exactly: a difference in case is another name.
    settings->audio.sdl_main_output_device.value = "system audio output device";
    const std::vector<float> tone = SineFrames(256 * 4, 2, 440.0, 0.5);
    EXPECT_EQ(MatchFrames(Play(FloatStereo, 256, tone), tone, 2), 256u * 4);
    EXPECT_TRUE(
        LoggedContains("Audio device 'system audio output device' not found, using default"));
}

TEST_F(SdlAudioOut, ADeviceNameInSdlsListIsOpenedByName) {
    settings->audio.sdl_main_output_device.value = "System audio output device";
    RunSteps({
        {"open", Op{OpOpen, Main, 256, 48000, 1}, {Handle(0, Main)}},
        {"close", Op{OpClose, Handle(0, Main)}, {0}},
    });
    EXPECT_TRUE(LoggedContains("Opened audio device: System audio output device (48000 Hz"));
    EXPECT_FALSE(LoggedContains("not found"));
}

TEST_F(SdlAudioOut, ABackedUpQueueIsClearedInsteadOfGrowing) {
    // The device takes its first buffer only after a long stall; the queue check every 16th
    // buffer finds more queued than four device buffers' worth and drops it.
    ::setenv("SDL_DISKAUDIODELAY", "1500", 1);
    std::vector<std::int16_t> buffers(256 * 2 * 48, 1000);
    Play(1, 256, buffers);
    EXPECT_TRUE(LoggedContains("Audio queue threshold: 32768 bytes (SDL buffer: 1024 frames)"));
    EXPECT_TRUE(LoggedContains("Clearing backed up audio queue ("));
}

// A level played on and on while `change` lowers the volume slider to 30: every frame the device
// wrote is the level at the old slider, at the new one, or silence; the new slider follows the
// old one and holds for all but the buffers of 50 ms (ten of 256 frames) and the one in flight.
void SdlAudioOut::PlayWhileTheSliderChanges(const std::function<void()>& change) {
    const std::filesystem::path file = tmp / "slider.raw";
    UseDisk(file);
    const std::vector<float> level(256 * 2, 0.5f);
    ToneRun run;
    run.length = 256;
    run.param = FloatStereo;
    run.data = level.data();
    run.bytes = level.size() * sizeof(float);
    run.count = 0;
    void* const thread = StartGuest("run_tone", &run);
    ASSERT_TRUE(::Test::WaitUntil([&] { return run.played >= 20; }));
    change();
    const long after_change = run.played;
    ASSERT_TRUE(::Test::WaitUntil([&] { return run.played >= after_change + 60; }));
    run.stop = 1;
    ASSERT_TRUE(JoinGuest(thread));
    const long played = run.played;

    const float quieter = 0.5f * (30 * 0.01f);
    const std::vector<float> written = ReadFloats(file);
    std::size_t loud = 0;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == 0.5f) {
            ASSERT_EQ(quiet, 0u) << "the old volume came back at sample " << i;
            ++loud;
        } else if (written[i] == quieter) {
            ++quiet;
        } else {
            ASSERT_EQ(written[i], 0.0f) << "sample " << i;
        }
    }
    // The buffers handed over before the change, less the one still waiting for its tick.
    EXPECT_GE(loud, 19u * 512);
    EXPECT_GE(quiet, static_cast<std::size_t>(played - after_change - 11) * 512);
}

TEST_F(SdlAudioOut, APlayingPortTakesAChangedSliderWithin50ms) {
    PlayWhileTheSliderChanges([this] { settings->general.volume_slider.value = 30; });
    EXPECT_TRUE(LoggedContains("Updated audio gain to 0.300"));
}

TEST_F(SdlAudioOut, AdjustVolumeFromTheControlChannelReachesAPlayingPort) {
    int input[2];
    int output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    ::setenv("ORVANE_ENABLE_IPC", "true", 1);
    IPC::SetApplyVolumeHook(&Libraries::AudioOut::AdjustVolume);
    auto channel = std::make_unique<IPC>(input[0], output[1]);
    const auto send = [&](std::string_view text) {
        ASSERT_EQ(::write(input[1], text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    };
    send("RUN\n");
    channel->Init();
    ASSERT_TRUE(channel->IsEnabled());

    // Sends a volume command and waits until the channel has carried it out: it answers a
    // command it does not know once all before it is done.
    std::string received;
    const auto adjust = [&](std::string_view volume) {
        send("ADJUST_VOLUME\n" + std::string{volume} + "\n0\nSYNC\n");
        while (received.find(";UNKNOWN CMD: SYNC") == std::string::npos) {
            pollfd fd{output[0], POLLIN, 0};
            ASSERT_GT(::poll(&fd, 1, 20'000), 0);
            char buffer[256];
            const ssize_t got = ::read(output[0], buffer, sizeof(buffer));
            ASSERT_GT(got, 0);
            received.append(buffer, static_cast<std::size_t>(got));
        }
        received.erase(0, received.find(";UNKNOWN CMD: SYNC") + 1);
    };

    // A playing port takes the new slider at once, or, when its lock was busy at that moment
    // and the call passed it by, from its own check of the slider.
    PlayWhileTheSliderChanges([&] { adjust("30"); });
    EXPECT_EQ(static_cast<int>(settings->general.volume_slider.value), 30);
    EXPECT_TRUE(
        LoggedContains("Set combined audio gain to 0.300 (channel: 1.000, slider: 0.300)") ||
        LoggedContains("Updated audio gain to 0.300"));

    // A port that plays nothing never checks the slider itself: only the call sets its gain.
    // A busy lock is still passed by, so the command goes again until one call found it free.
    RunSteps({{"open", Op{OpOpen, Main, 256, 48000, FloatStereo}, {Handle(0, Main)}}});
    EXPECT_TRUE(::Test::WaitUntil([&] {
        adjust("60");
        return LoggedContains("Set combined audio gain to 0.600 (channel: 1.000, slider: 0.600)");
    }));
    RunSteps({{"close", Op{OpClose, Handle(0, Main)}, {0}}});
    channel.reset();
    for (int fd : {input[0], input[1], output[0], output[1]}) {
        ::close(fd);
    }
    ::unsetenv("ORVANE_ENABLE_IPC");
    IPC::SetApplyVolumeHook({});
}

} // namespace
} // namespace AudioTest
