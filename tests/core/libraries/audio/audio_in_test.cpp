// The audio-in exports as a game calls them, by NID, with capture on SDL's dummy and disk
// drivers or switched off by the setting.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/libraries/audio/audio_guest.h"
#include "core/libraries/audio/audioin.h"
#include "support/test_support.h"

namespace AudioTest {

namespace AudioInFile {
namespace {

using namespace Libraries::AudioIn;

constexpr std::uint64_t Ok = 0;
// Code goes through an unsigned 32-bit value, so an error such as 0x80260103 is compared with its
// upper 32 bits zero, not sign-extended.
constexpr std::uint64_t InvalidHandle = Code(ORBIS_AUDIO_IN_ERROR_INVALID_HANDLE);
constexpr std::uint64_t InvalidSize = Code(ORBIS_AUDIO_IN_ERROR_INVALID_SIZE);
constexpr std::uint64_t InvalidFreq = Code(ORBIS_AUDIO_IN_ERROR_INVALID_FREQ);
constexpr std::uint64_t InvalidPointer = Code(ORBIS_AUDIO_IN_ERROR_INVALID_POINTER);
constexpr std::uint64_t InvalidParam = Code(ORBIS_AUDIO_IN_ERROR_INVALID_PARAM);
constexpr std::uint64_t PortFull = Code(ORBIS_AUDIO_IN_ERROR_PORT_FULL);
constexpr std::uint64_t NotOpened = Code(ORBIS_AUDIO_IN_ERROR_NOT_OPENED);

// Slot in the low byte, type from bit 16, tag 0x3 in the top four bits: InHandle(3, 1) is
// 0x30010003. The type is not masked here, so a test passes the byte it expects to find in the
// handle.
constexpr std::uint32_t InHandle(std::uint32_t slot, std::uint32_t type = 0) {
    return slot | (type << 16) | 0x30000000u;
}

// The op takes the type first and the HQ flag last, unlike this helper's parameters. `expected` is
// either a handle or an error code, since open reports a single value.
Step InOpen(const char* what, std::uint32_t length, std::uint32_t rate, std::uint32_t param,
            std::uint64_t expected, std::uint32_t type = 0, bool hq = false) {
    return {what, Op{OpInOpen, type, length, rate, param, hq ? 1u : 0u}, {expected}};
}

Step InClose(std::uint32_t handle, std::uint64_t expected = Ok) {
    return {"close", Op{OpInClose, handle}, {expected}};
}

// Reads one buffer into a capture area first filled with `fill`; reports the result and the
// area's first two samples.
Step InInput(const char* what, std::uint32_t handle, std::vector<std::uint64_t> reports,
             std::int16_t fill = 0x1234, bool null = false) {
    // The fill goes through uint16_t so that a negative sample is not sign-extended into the op's
    // 64-bit field.
    return {what, Op{OpInInput, handle, null ? 1u : 0u, static_cast<std::uint16_t>(fill)},
            std::move(reports)};
}

// The default fill of InInput. Finding it again in both samples after a call shows that the call
// did not write there, while 0 shows that silence was written.
constexpr std::uint64_t Fill = 0x1234;

class AudioInGuest : public AudioTestBase {
protected:
    // Environment variables outlive the test, so the capture file and delay are removed here or a
    // later test in the same program would inherit them.
    void TearDown() override {
        ::unsetenv("SDL_DISKAUDIOFILEIN");
        ::unsetenv("SDL_DISKAUDIODELAY");
        AudioTestBase::TearDown();
    }

    // Call it before opening a port. SDL chooses its driver when the audio subsystem starts, so
    // the running back end is stopped, the variables are set, and only then is audio initialized
    // again. A failed assertion here returns from this helper alone, not from the calling test.
    void UseDisk(const std::filesystem::path& input) {
        StopBackend();
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", (tmp / "out.raw").c_str(), 1);
        ::setenv("SDL_DISKAUDIOFILEIN", input.c_str(), 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }

    // The same instance that AudioTestBase::TearDown resets, so tests may change the microphone
    // device without restoring it.
    std::shared_ptr<EmulatorSettingsImpl> settings = EmulatorSettingsImpl::GetInstance();
};

// Where a case has two bad arguments, the expected code shows which check comes first: length 0
// with format 1 gives InvalidSize. Slot 0 is still handed out after the refusals, so a refused
// open takes no slot.
TEST_F(AudioInGuest, OpenChecksLengthThenFormatThenRate) {
    RunSteps({
        InOpen("length 2048", 2048, 48000, 0, InHandle(0)),
        InClose(InHandle(0)),
        InOpen("length 0", 0, 16000, 0, InvalidSize),
        InOpen("length 2049", 2049, 16000, 0, InvalidSize),
        InOpen("length before format", 0, 16000, 1, InvalidSize),
        InOpen("format 1", 256, 16000, 1, InvalidParam),
        InOpen("rate 44100", 256, 44100, 2, InvalidFreq),
        InOpen("HQ refusal", 256, 44100, 0, InvalidFreq, 0, true),
        InOpen("HQ stereo", 256, 48000, 2, InHandle(0, 5), 5, true),
        InClose(InHandle(0, 5)),
    });
    EXPECT_TRUE(LoggedContains("Error returned  0x80260103"));
    EXPECT_TRUE(LoggedContains("Invalid size"));
}

// The seven ports are opened as type 1 and the refused one as type 0, so the types share one set
// of slots. Closing slot 3 twice checks that the second close finds it empty, and the next open
// must get that slot back.
TEST_F(AudioInGuest, SevenSlotsTheLowestFreeFirst) {
    std::vector<Step> steps;
    for (std::uint32_t slot = 0; slot < 7; ++slot) {
        steps.push_back(InOpen("free slot", 256, 16000, 0, InHandle(slot, 1), 1));
    }
    steps.push_back(InOpen("all taken", 256, 16000, 0, PortFull));
    steps.push_back(InClose(InHandle(3, 1)));
    steps.push_back(InClose(InHandle(3, 1), NotOpened));
    steps.push_back(InOpen("the freed slot", 256, 16000, 0, InHandle(3, 1), 1));
    for (std::uint32_t slot = 0; slot < 7; ++slot) {
        steps.push_back(InClose(InHandle(slot, 1)));
    }
    RunSteps(steps);
    EXPECT_TRUE(LoggedContains("Port wasn't open 3"));
    EXPECT_TRUE(LoggedContains("No free audio input ports available"));
}

TEST_F(AudioInGuest, HandlesAreCheckedByIndexAndTag) {
    // With input off, a valid read returns its 256 frames of zeros without a device, so the result
    // depends on the handle alone. Index 7 is one past the last slot, and the decimal port number
    // in the log below is 0x30000001, the handle of empty slot 1.
    settings->audio.sdl_mic_device.value = "None";
    RunSteps({
        InOpen("port", 256, 16000, 0, InHandle(0)),
        InInput("index 7", 0x30000007, {InvalidHandle, Fill, Fill}),
        InInput("an audio-out handle", 0x20000000, {InvalidHandle, Fill, Fill}),
        InInput("bits 8-15 ignored", 0x3000FF00, {256, 0, 0}),
        InInput("null destination", InHandle(0), {InvalidPointer, Fill, Fill}, 0x1234, true),
        InInput("an empty slot", InHandle(1), {NotOpened, Fill, Fill}),
        {"silent state of a bad handle", Op{OpInSilent, 0x30000007}, {InvalidHandle}},
        {"silent state of an empty slot", Op{OpInSilent, InHandle(1)}, {NotOpened}},
        InClose(InHandle(0)),
        InInput("after close", InHandle(0), {NotOpened, Fill, Fill}),
        {"a stub", Op{OpInStub}, {Ok}},
    });
    EXPECT_TRUE(LoggedContains("Invalid port"));
    EXPECT_TRUE(LoggedContains("Invalid handle format"));
    EXPECT_TRUE(LoggedContains("Invalid port id"));
    EXPECT_TRUE(LoggedContains("Audio input port 805306369 is not open"));
}

// A type wider than a byte would reach the handle's tag: the handle keeps only its low byte and
// stays usable, so the port can be read and closed.
TEST_F(AudioInGuest, AWideTypeStillGivesAUsableHandle) {
    // Unmasked, 0x4001 shifted by 16 would be 0x40010000 and would turn the tag from 0x3 into 0x7.
    // Masked to 0x01, it gives 0x30010000.
    settings->audio.sdl_mic_device.value = "None";
    RunSteps({
        InOpen("type 0x4001", 256, 16000, 0, InHandle(0, 1), 0x4001),
        InInput("read", InHandle(0, 1), {256, 0, 0}),
        InClose(InHandle(0, 1)),
    });
}

// Both settings must act alike: "None" is the off switch, and "microphone" is neither a known name
// nor a number. The port still opens, reads give full buffers of zeros, and the silent state is 1.
// The 2048 bytes in the log are 512 frames of two 16-bit channels.
TEST_F(AudioInGuest, InputSwitchedOffOrMisnamedReadsSilenceAtOnce) {
    for (const char* setting : {"None", "microphone"}) {
        SCOPED_TRACE(setting);
        settings->audio.sdl_mic_device.value = setting;
        const auto start = std::chrono::steady_clock::now();
        std::vector<Step> steps{InOpen("open", 512, 48000, 2, InHandle(0))};
        for (int i = 0; i < 10; ++i) {
            steps.push_back(InInput("input", InHandle(0), {512, 0, 0}));
        }
        steps.push_back({"silent", Op{OpInSilent, InHandle(0)}, {1}});
        steps.push_back(InClose(InHandle(0)));
        RunSteps(steps);
        // Nothing waits for a device: ten reads take far less than one read's device timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{1});
    }
    EXPECT_TRUE(LoggedContains("Audio input disabled by configuration"));
    EXPECT_TRUE(LoggedContains("Invalid device ID 'microphone', disabling input"));
    EXPECT_TRUE(LoggedContains("Created null audio input buffer of 2048 bytes"));
}

// The setting parses to device 3, so input counts as enabled and the silent state stays 0, even
// though opening the device fails and reads give zeros. That differs from a setting that switches
// input off, where the state is 1.
TEST_F(AudioInGuest, ADeviceNumberThatNamesNoDeviceReadsSilenceButIsNotSilenced) {
    // Read as strtoul reads it: the digits up to the first letter.
    settings->audio.sdl_mic_device.value = "3abc";
    RunSteps({
        InOpen("open", 256, 16000, 0, InHandle(0)),
        InInput("input", InHandle(0), {256, 0, 0}),
        {"silent", Op{OpInSilent, InHandle(0)}, {0}},
        InClose(InHandle(0)),
    });
    EXPECT_TRUE(LoggedContains("Using audio input device ID: 3"));
    EXPECT_TRUE(LoggedContains("Failed to open audio input device: "));
}

TEST_F(AudioInGuest, TheDiskDriversInputFileArrivesThroughInput) {
    const std::filesystem::path tone = tmp / "tone.raw";
    const std::string command = "sox -q -n -r 16000 -c 1 -b 16 -e signed-integer -t raw '" +
                                tone.string() + "' synth 0.5 sine 1000 vol 0.5";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string bytes = ::Test::ReadFile(tone);
    // Half a second at 16000 Hz in 16-bit mono is 8000 samples, or 16000 bytes. The loop below
    // takes 20 buffers of 512 bytes, 10240 in all, so it never reaches the end of the file.
    ASSERT_EQ(bytes.size(), 16000u);
    UseDisk(tone);

    // The address of the guest's own capture area. The guest stays loaded, so the pointer holds
    // across the scripts below.
    auto* const capture = reinterpret_cast<const std::int16_t*>(GuestSymbol("capture"));
    // The port stays open between scripts: each RunSteps starts a new guest thread, but the port's
    // handle remains valid.
    RunSteps({InOpen("open", 256, 16000, 0, InHandle(0))});
    for (std::size_t buffer = 0; buffer < 20; ++buffer) {
        SCOPED_TRACE(buffer);
        std::int16_t expected[256];
        std::memcpy(expected, bytes.data() + buffer * sizeof(expected), sizeof(expected));
        // The guest reports samples sign-extended to 64 bits, so the expected ones are widened as
        // signed first: -2 becomes 0xFFFFFFFFFFFFFFFE.
        RunSteps({InInput("input", InHandle(0),
                          {256, static_cast<std::uint64_t>(std::int64_t{expected[0]}),
                           static_cast<std::uint64_t>(std::int64_t{expected[1]})})});
        // The reports carry the first samples; the rest are compared in the guest's buffer.
        EXPECT_EQ(std::memcmp(capture, expected, sizeof(expected)), 0);
    }
    RunSteps({{"silent", Op{OpInSilent, InHandle(0)}, {0}}, InClose(InHandle(0))});
    EXPECT_TRUE(LoggedContains("Audio input opened: 16000 Hz, 1 channels, format 0"));
}

TEST_F(AudioInGuest, ADeviceThatDeliversNothingGivesUpAfterAboutASecond) {
    // The disk driver's first buffer comes only after three seconds.
    ::setenv("SDL_DISKAUDIODELAY", "3000", 1);
    const std::filesystem::path input = tmp / "late.raw";
    // Each sample would read as 0x1010, which differs from the fill 0x1234, so data arriving early
    // would show in the report.
    ASSERT_TRUE(::Test::WriteFile(input, std::string(4096, '\x10')));
    UseDisk(input);
    const auto start = std::chrono::steady_clock::now();
    RunSteps({
        InOpen("open", 256, 16000, 0, InHandle(0)),
        InInput("nothing in time", InHandle(0), {0, Fill, Fill}),
    });
    // Only a lower bound: the read has to wait for the device before it reports 0 frames. The port
    // is closed in a separate script so that closing does not count towards the time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds{900});
    RunSteps({InClose(InHandle(0))});
}

} // namespace
} // namespace AudioInFile

} // namespace AudioTest
