// The audio back end and the two output devices (main output, controller speaker) the Setup
// dialog offers and stores, from the settings store's "Audio" group.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Orvane::Launcher {

// (main output, controller speaker); "Default Device" is the system's default.
using DevicePair = std::pair<std::string, std::string>;

inline constexpr const char* DefaultDevice = "Default Device";

bool UsesOpenAL();
DevicePair CurrentOutputDevices(bool openal);
// The user values of the back end's two keys; the other back end's stay. Nothing is saved.
void SetOutputDevices(bool openal, const DevicePair& devices);
// "Default Device", the back end's playback devices, then each current name not listed yet.
std::vector<std::string> OutputDeviceChoices(bool openal, const DevicePair& current);
std::vector<std::string> OpenALDeviceNames();

// Test seam: what OpenAL says about enumeration and its device string (a run of NUL-ended
// names ended by an empty one, or null); null functions: OpenAL's own.
struct OpenALSource {
    bool (*extension)(const char* name) = nullptr;
    const char* (*devices)(int specifier) = nullptr;
};
void SetOpenALSource(const OpenALSource* source);

} // namespace Orvane::Launcher
