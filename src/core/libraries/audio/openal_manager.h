// The OpenAL devices in use: each output device is opened once, with one context, and shared by
// every port that names it (audio-out ports and the 3D audio library); it closes when the last
// of them leaves. Contexts are made current per thread where OpenAL offers it, so ports on
// different devices never send their calls into each other's context.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <AL/al.h>
#include <AL/alc.h>

namespace Libraries::AudioOut {

class OpenALManager {
public:
    static OpenALManager& Instance();

    OpenALManager(const OpenALManager&) = delete;
    OpenALManager& operator=(const OpenALManager&) = delete;

    // One more user of the named device ("Default Device" or empty: the default device), which
    // is opened on its first registration. False when it cannot be opened, and for "None".
    bool RegisterPort(const std::string& name);
    // Makes the device's context current for the calling thread. False for names that are not
    // registered.
    bool MakeContextCurrent(const std::string& name);
    // Leaves the calling thread without a thread context again.
    void ReleaseThreadContext();
    // One user less; the last one closes the device. Unknown names are ignored.
    void UnregisterPort(const std::string& name);

private:
    struct DeviceEntry {
        ALCdevice* device = nullptr;
        ALCcontext* context = nullptr;
        std::string device_name;
        int port_count = 0;
        bool thread_contexts = false;
    };

    OpenALManager() = default;
    ~OpenALManager();

    std::string ResolveName(const std::string& name) const;
    bool InitializeDevice(DeviceEntry& entry, const std::string& name);

    std::unordered_map<std::string, DeviceEntry> devices;
    std::mutex mutex;
    ALCcontext* current_context = nullptr;
};

// The context attributes asked for: 48 kHz, then the output mode when the device has
// ALC_SOFT_output_mode and the setting names one (1 stereo, 2 quadraphonic, 3 5.1, 4 7.1), then
// HRTF when the device has ALC_SOFT_HRTF (setting 1 on, 2 off, anything else left to OpenAL).
// Ends with 0.
std::vector<ALCint> ContextAttributes(bool has_output_mode, bool has_hrtf,
                                      unsigned int output_mode_setting,
                                      unsigned int hrtf_setting);

// The log's name of an OpenAL error.
std::string_view AlErrorName(ALenum error);

// The log's names of an output mode and of an HRTF status.
std::string_view OutputModeName(ALCint mode);
std::string_view HrtfStatusName(ALCint status);

// Output-mode names that OpenAL Soft headers before ALC_SOFT_output_mode lack.
inline constexpr ALCenum AlcOutputModeSoft = 0x19AC;
inline constexpr ALCenum AlcStereoBasicSoft = 0x19AE;
inline constexpr ALCenum AlcStereoUhjSoft = 0x19AF;
inline constexpr ALCenum AlcStereoHrtfSoft = 0x19B2;

} // namespace Libraries::AudioOut
