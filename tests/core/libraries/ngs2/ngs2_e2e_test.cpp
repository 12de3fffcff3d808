// A converted executable using NGS2 as a game does: it loads the module through the system-module
// library, builds systems and racks in its memory and through its allocator, and plays a 16-bit
// tone and an HEVAG block for a second into audio-out on SDL's disk driver. The file the driver
// wrote is compared sample by sample with the mix worked out here from the format and the graph.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/logging/log_setup.h"
#include "core/emulator_settings.h"
#include "core/libraries/audio/audio_disk.h"
#include "core/libraries/kernel/guest_module_support.h"
#include "core/libraries/kernel/threads/pthread.h"
#include "core/libraries/ngs2/ngs2_fixture.h"
#include "core/libraries/sysmodule/sysmodule_internal.h"

namespace Ngs2Test {
namespace {

using Libraries::Kernel::PthreadEntryFunc;
using Libraries::Kernel::PthreadT;

std::uint64_t Code(std::int32_t code) {
    return static_cast<std::uint32_t>(code);
}

class Ngs2Guest : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite() {
        const std::string path = std::string(ORVANE_GUEST_DIR) + "/ngs2_exe.elf";
        Common::ElfInfo& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.compiled_sdk_version = Common::ElfInfo::ReadCompiledSdkVersion(path);
        EmulatorSettingsImpl::GetInstance()->audio.audio_backend.value = 0;
        handle = KernelTest::LoadGuestModule(path);
    }

    void SetUp() override {
        LoggedTest::SetUp();
        Common::Log::UpdateLogLevels("Lib.Ngs2:Debug Loader:Info Lib.AudioOut:Info");
        ASSERT_GE(handle, 0);
    }

    void TearDown() override {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        ::unsetenv("SDL_DISKAUDIOFILE");
        LoggedTest::TearDown();
    }

    // Runs the guest function on a guest thread and gives back what it reported.
    static std::vector<std::uint64_t> Run(const char* name, void* arg) {
        return KernelTest::RunOnGuestThread(handle, name, arg);
    }

    static inline std::int32_t handle = -1;
};

TEST_F(Ngs2Guest, TheModuleLoadsAndItsExportsCheckWhatTheGameHandsThem) {
    const std::vector<std::uint64_t> r = Run("run_interface", nullptr);
    ASSERT_GE(r.size(), 4u);
    const bool loadedBefore = r[0] == 0;
    if (!loadedBefore) {
        EXPECT_EQ(r[0], Code(Libraries::SysModule::ORBIS_SYSMODULE_NOT_LOADED));
        EXPECT_EQ(r[1], 0u) << "the stub of an import nothing served yet";
        EXPECT_TRUE(LoggedContains("Registering the HLE library of libSceNgs2.sprx"));
    }
    const std::vector<std::uint64_t> rest(r.begin() + 2, r.end());
    const std::vector<std::uint64_t> expected{
        0,                                          // the module loads
        Code(ORBIS_NGS2_ERROR_INVALID_OUT_ADDRESS), // now the real query
        0,
        0,
        104, // option, size query
        0,
        8, // system at the next multiple of 8
        'A',
        104 + 4 * 24,
        0x5151,
        0, // rack through the allocator
        0,
        168,                                          // voice 3
        Code(ORBIS_NGS2_ERROR_INVALID_VOICE_INDEX),   // voice 4
        Code(ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE), // a copied handle
        Code(ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE),  // a rack as a voice
        Code(ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE), // a voice as a system
        0,
        0,
        0, // exports that only log
        0,
        0,
        0,                                           // a submixer made and destroyed
        Code(ORBIS_NGS2_ERROR_INVALID_RACK_HANDLE),  // destroyed twice
        0,                                           // the system goes
        Code(ORBIS_NGS2_ERROR_INVALID_VOICE_HANDLE), // with its racks
        Code(ORBIS_NGS2_ERROR_INVALID_RACK_HANDLE),
        Code(ORBIS_NGS2_ERROR_INVALID_SYSTEM_HANDLE),
        'A',
        104,
        0x5151,
        0, // a system from the allocator
        'F',
        1,
        0x5151,
        0, // handed back on destruction
    };
    EXPECT_EQ(rest, expected);
    EXPECT_TRUE(LoggedContains("Invalid voice index (4)"));
    EXPECT_TRUE(LoggedContains("sceNgs2SystemSetSampleRate: sampleRate = 44100"));
    EXPECT_TRUE(LoggedContains("sceNgs2PanInit: unitAngle = 1, numSpeakers = 2"));
    EXPECT_TRUE(LoggedContains("sceNgs2StreamCreate: (STUBBED) called"));
}

struct PlayArg {
    const std::int16_t* tone;
    std::uint32_t toneFrames;
    const std::uint8_t* hevag;
    std::uint32_t hevagBytes;
    std::int32_t hevagRepeats;
    std::uint32_t grains;
    std::uint32_t drain_us;
};

TEST_F(Ngs2Guest, AToneAndAnHevagBlockPlayForASecondAsTheMixSaysTheyShould) {
    // The tone: 440 Hz on the left, its negative at two thirds on the right.
    constexpr std::uint32_t ToneFrames = 48000;
    std::vector<std::int16_t> tone(2 * ToneFrames);
    for (std::uint32_t f = 0; f < ToneFrames; ++f) {
        const double v = 0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * f / 48000.0);
        tone[2 * f] = static_cast<std::int16_t>(std::lround(v * 32767));
        tone[2 * f + 1] = static_cast<std::int16_t>(std::lround(-v * 0.66 * 32767));
    }
    // A quarter second of HEVAG frames over the known predictor rows, played four times.
    std::vector<std::array<u8, 16>> frames;
    std::uint32_t seed = 2024;
    const std::array<u32, 7> rows{0, 1, 2, 3, 4, 29, 127};
    for (int f = 0; f < 429; ++f) {
        std::array<int, 28> nibbles{};
        for (int& n : nibbles) {
            seed = seed * 1103515245u + 12345u;
            n = static_cast<int>((seed >> 16) & 15);
        }
        frames.push_back(
            HevagFrame(f % 5 == 4 ? 8 : 6, rows[f % rows.size()], f % 37 == 36 ? 7 : 0, nibbles));
    }
    std::vector<std::uint8_t> hevag;
    for (const auto& frame : frames) {
        hevag.insert(hevag.end(), frame.begin(), frame.end());
    }
    const std::vector<float> pass = DecodeHevag(frames);
    std::vector<float> decoded;
    for (int r = 0; r < 4; ++r) {
        decoded.insert(decoded.end(), pass.begin(), pass.end());
    }

    // The mix: each voice three frames late, the tone in full, the mono HEVAG voice at the
    // default level into both sides, written as 16 bits and read back as SDL's floats.
    constexpr std::uint32_t Grains = 188;
    std::vector<float> expected(2 * 256 * Grains);
    float loudest = 0.0f;
    for (std::uint32_t t = 0; t < 256 * Grains; ++t) {
        float left = 0.0f, right = 0.0f;
        if (t >= 3 && t - 3 < ToneFrames) {
            left += 1.0f * (static_cast<float>(tone[2 * (t - 3)]) / 32768.0f);
            right += 1.0f * (static_cast<float>(tone[2 * (t - 3) + 1]) / 32768.0f);
        }
        if (t >= 3 && t - 3 < decoded.size()) {
            left += 0.70710677f * decoded[t - 3];
            right += 0.70710677f * decoded[t - 3];
        }
        loudest = std::max({loudest, std::fabs(left), std::fabs(right)});
        const auto s16 = [](float x) {
            return static_cast<float>(
                       static_cast<std::int16_t>(32767.0f * std::clamp(x, -1.0f, 1.0f))) /
                   32768.0f;
        };
        expected[2 * t] = s16(left);
        expected[2 * t + 1] = s16(right);
    }
    ASSERT_LT(loudest, 1.0f) << "the limiter would act";
    ASSERT_GT(loudest, 0.3f);

    const std::filesystem::path file = tmp / "ngs2.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    PlayArg arg{tone.data(), ToneFrames, hevag.data(), static_cast<std::uint32_t>(hevag.size()),
                3,           Grains,     200'000};
    const std::vector<std::uint64_t> r = Run("run_play", &arg);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    const std::vector<std::uint64_t> want{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20000000, 0, 0, 0, 0, 0};
    EXPECT_EQ(r, want);
    const std::vector<float> written = AudioTest::ReadFloats(file);
    EXPECT_EQ(AudioTest::MatchFrames(written, expected, 2), 256u * Grains);
}

// A hostile caller's wild and made-up arguments: each call answers what the library answers for
// it (0 throughout: these exports have no failure for them) and writes nothing it must not. The
// render's list names a buffer of the host behind the game's one buffer.
TEST_F(Ngs2Guest, WildHandlesRecordsBuffersAndBlocksAreAnsweredAndWriteNothingOfTheHosts) {
    std::vector<std::uint8_t> host(2048, 0x55);
    struct {
        std::uint8_t* host;
        std::uint64_t size;
    } arg{host.data(), host.size()};
    const std::vector<std::uint64_t> r = Run("run_hostile", &arg);
    const std::vector<std::uint64_t> expected{
        0, 0, // the system and a sampler rack
        0, 1, // a count far past the list: the game's one buffer is rendered
        0,    // a buffer in unmapped memory
        0,    // a made-up system's sample rate
        0,    // a made-up system's information into a wild record
        0,    // a parameter list in unmapped memory
        0,    // a block of no known id
        0, 0, // the voice was left as it was
        0,
    };
    EXPECT_EQ(r, expected);
    EXPECT_EQ(std::count(host.begin(), host.end(), 0x55), static_cast<long>(host.size()))
        << "the host's buffer was written";
    EXPECT_TRUE(LoggedContains("A write to host memory"));
}

} // namespace
} // namespace Ngs2Test
