// The 3D audio tests' guest: tests/guest/audio3d_exe.c, loaded once per test program after the
// program has chosen the variant through audio_backend, so the libraries register as a game's
// start registers them. Calls go through the guest by NID.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "core/libraries/audio3d/audio3d_impl.h"
#include "support/guest_given.h"
#include "support/logged_test.h"

namespace Audio3dTest {

using namespace Libraries::Audio3d;

// The exports, numbered as the guest's import list has them.
enum Fn : std::uint64_t {
    None,
    Initialize,
    Terminate,
    GetDefaultOpenParameters,
    PortOpen,
    PortCreate,
    PortClose,
    ObjectReserve,
    ObjectUnreserve,
    ObjectSetAttribute,
    ObjectSetAttributes,
    BedWrite,
    BedWrite2,
    AudioOutOpen,
    AudioOutClose,
    AudioOutOutput,
    AudioOutOutputs,
    PortAdvance,
    PortPush,
    PortFlush,
    PortGetQueueLevel,
    PortSetAttribute,
    PortGetAttributesSupported,
    CreateSpeakerArray,
    DeleteSpeakerArray,
    GetSpeakerArrayMemorySize,
    GetSpeakerArrayMixCoefficients,
    GetSpeakerArrayMixCoefficients2,
    PortDestroy,
    PortFreeState,
    PortGetList,
    PortGetParameters,
    PortGetState,
    PortGetStatus,
    PortQueryDebug,
    ReportRegisterHandler,
    ReportUnregisterHandler,
    SetGpuRenderer,
    StrError,
    DirectAudioOutOpen = 100,
    DirectAudioOutClose = 101,
};

struct Call {
    std::uint64_t function = None;
    std::uint64_t a[7]{};
    float f[4]{};
};

template <typename T>
std::uint64_t Arg(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<std::uint64_t>(value);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        return 0;
    } else {
        return static_cast<std::uint64_t>(value);
    }
}

template <typename... T>
Call Make(Fn function, T... args) {
    Call call;
    call.function = function;
    const std::uint64_t values[] = {Arg(args)..., 0};
    for (std::size_t i = 0; i < sizeof...(T); ++i) {
        call.a[i] = values[i];
    }
    return call;
}

constexpr std::uint64_t Code(std::int32_t code) {
    return static_cast<std::uint32_t>(code);
}

// Which variant the program registers: audio_backend's value, set before the libraries are.
unsigned int ProgramBackend();
// The program's audio back end, started before and stopped after each test.
void StartBackend();
void StopBackend();

class Audio3dGuest : public ::Test::LoggedTest {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    // Terminates the library when the test left it initialised, and puts the settings back.
    void TearDown() override;

    // Runs the calls on one guest thread; one result per call.
    static std::vector<std::uint64_t> Run(const std::vector<Call>& calls);
    template <typename... T>
    static std::uint64_t Do(Fn function, T... args) {
        return Run({Make(function, args...)}).at(0);
    }
    // Runs another guest function on a guest thread and gives back what it reported.
    static std::vector<std::uint64_t> RunGuest(const char* name, void* arg);

    // Initialises the library and opens a port with the default parameters and these changes.
    std::uint32_t OpenPort(std::uint32_t queue_depth = 2, std::uint32_t buffer_mode = 2,
                           std::uint32_t granularity = 256);
    // The port's record, for reading what the calls left in it (null when not open).
    static std::shared_ptr<Port> FindOpenPort(std::uint32_t port_id);

    static inline std::int32_t handle = -1;
    // The test's locals stand for the game's records, which the guest thread hands the calls.
    ::Test::GuestGivenStack given_stack;
};

// The guest's run_play argument, laid out as audio3d_exe.c declares it.
struct Play {
    std::uint32_t port, periods, objects, object_ids[8];
    const void* bed;
    std::uint64_t bed_bytes;
    std::uint32_t bed_channels, bed_format;
    const void* pcm;
    std::uint64_t attributes_per_object;
};

} // namespace Audio3dTest
