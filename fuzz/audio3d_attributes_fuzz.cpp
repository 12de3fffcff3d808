// Random attribute arrays on reserved objects of a 3D audio port of each variant, then mixes:
// the plain variant's into its stereo queue, the OpenAL variant's into bundles handed to OpenAL
// Soft's null device (its waits on a clock that only counts). Attribute values lie in a window
// of memory with unmapped pages on both sides, so a read past what the library checked faults;
// each value is aimed into the window, at the unmapped pages, or left null.
//
// Input: [objects][elements][data]; each element is [id][size, 2 bytes][aim][offset, 2 bytes].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/emulator_settings.h"
#include "core/libraries/audio3d/audio3d.h"
#include "core/libraries/audio3d/audio3d_openal.h"
#include "fuzz_support.h"

namespace {

using namespace Libraries::Audio3d;

constexpr std::size_t Window = 64 * 1024;

u8* DataWindow() {
    static u8* const window = Fuzz::GuardedWindow(Window);
    return window;
}

void CountingSleep(u64) {}

u64 g_now = 0;
u64 Now() {
    return g_now += 60'000;
}

const bool g_ready = [] {
    // OpenAL Soft's null device plays nothing and needs no sound hardware.
    ::setenv("ALSOFT_DRIVERS", "null", 1);
    SetSpatialClock(SpatialClock{CountingSleep, Now});
    return true;
}();

template <typename T>
T Get(const u8* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

constexpr u32 Ids[] = {1, 3, 4, 5, 6, 7, 2, 0x10001};

// Applies the elements to each object of one port, then mixes and plays.
void Drive(u32 port, bool openal, const std::vector<u32>& objects,
           const std::vector<OrbisAudio3dAttribute>& elements) {
    for (const u32 object : objects) {
        sceAudio3dObjectSetAttributes(port, object, elements.size(), elements.data());
        for (const OrbisAudio3dAttribute& e : elements) {
            sceAudio3dObjectSetAttribute(port, object, e.attribute_id, e.value, e.value_size);
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (openal) {
            OpenAL::sceAudio3dPortAdvance(port);
        } else {
            sceAudio3dPortAdvance(port);
        }
    }
    if (openal) {
        OpenAL::sceAudio3dPortFlush(port);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)g_ready;
    if (size < 2) {
        return 0;
    }
    const u32 object_count = 1 + data[0] % 4;
    const std::size_t element_count = data[1] % 16;
    constexpr std::size_t ElementBytes = 6;
    std::size_t at = 2;
    if (size < at + element_count * ElementBytes) {
        return 0;
    }
    u8* const window = DataWindow();
    const std::size_t rest = size - at - element_count * ElementBytes;
    std::memset(window, 0, Window);
    std::memcpy(window, data + at + element_count * ElementBytes, std::min(rest, Window));

    std::vector<OrbisAudio3dAttribute> elements;
    for (std::size_t i = 0; i < element_count; ++i, at += ElementBytes) {
        OrbisAudio3dAttribute e{};
        e.attribute_id = Ids[data[at] % 8];
        e.value_size = Get<std::uint16_t>(data + at + 1);
        const u8 aim = data[at + 3];
        const std::size_t offset = Get<std::uint16_t>(data + at + 4) % Window;
        switch (aim % 4) {
        case 0:
            e.value = nullptr;
            break;
        case 1:
            e.value = window + offset;
            break;
        case 2:
            e.value = window + Window + offset; // unmapped after
            break;
        default:
            e.value = window - 1 - offset % 4096; // unmapped before
            break;
        }
        // A PCM value names samples in the window too, or beside it.
        if (e.attribute_id == AttributePcm && e.value != nullptr && aim % 4 == 1 &&
            offset + sizeof(OrbisAudio3dPcm) <= Window) {
            // The record may lie at any byte: read and written as bytes.
            u8* const field = window + offset + offsetof(OrbisAudio3dPcm, sample_buffer);
            std::uintptr_t samples = 0;
            std::memcpy(&samples, field, sizeof(samples));
            samples = reinterpret_cast<std::uintptr_t>(window + samples % (Window + 4096));
            std::memcpy(field, &samples, sizeof(samples));
        }
        elements.push_back(e);
    }

    const auto settings = EmulatorSettingsImpl::GetInstance();
    settings->audio.openal_main_output_device.value = "Default Device";
    sceAudio3dInitialize(0);
    OrbisAudio3dOpenParameters parameters{};
    sceAudio3dGetDefaultOpenParameters(&parameters);
    u32 plain = 0, spatial = 0;
    if (sceAudio3dPortOpen(0xFF, &parameters, &plain) == 0 &&
        sceAudio3dPortOpen(0xFF, &parameters, &spatial) == 0) {
        for (const auto& [port, openal] : {std::pair{plain, false}, std::pair{spatial, true}}) {
            std::vector<u32> objects(object_count);
            for (u32& object : objects) {
                sceAudio3dObjectReserve(port, &object);
            }
            Drive(port, openal, objects, elements);
        }
    }
    sceAudio3dTerminate();
    return 0;
}
