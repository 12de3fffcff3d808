// The controller speaker: the game's pad-speaker audio played on the speaker of the user's Sony
// DualSense or DualShock 4 connected over Bluetooth. One lane per such controller opens its HID
// device and, from the first buffer on, runs a thread "Orvane:PadSpeaker" that writes the
// controller's audio output reports (Opus for the DualSense, SBC for the DualShock 4). While a
// DualShock 4 is driven this way its rumble and light bar travel in a report of that thread too.
// Everything else keeps the ordinary path: SDL, and the host's audio back end.
//
// Lock order: the audio-out port's mutex, then the registry's, then a lane's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sdl_window/input_glue.h"

namespace Libraries::AudioOut {
struct PortOut;
}

namespace Input::PadSpeaker {

using Frontend::InputGlue::Gamepad;

// An open HID device of a controller.
class Device {
public:
    virtual ~Device() = default;
    // Bytes written, negative on failure.
    virtual int Write(std::span<const std::uint8_t> report) = 0;
};

// What the speaker asks of the controllers; the program's own goes to SDL.
class Host {
public:
    struct PadInfo {
        Frontend::InputGlue::ConnectionState connection{};
        std::uint16_t vendor = 0;
        std::uint16_t product = 0;
        std::string path;
        std::string name;
    };

    virtual ~Host() = default;
    virtual PadInfo Describe(Gamepad* gamepad) = 0;
    // Null when the device does not open.
    virtual std::unique_ptr<Device> Open(const std::string& path) = 0;
    virtual bool SendEffect(Gamepad* gamepad, std::span<const std::uint8_t> packet) = 0;
    virtual bool Rumble(Gamepad* gamepad, std::uint16_t low, std::uint16_t high,
                        std::uint32_t duration_ms) = 0;
    virtual bool SetLed(Gamepad* gamepad, std::uint8_t r, std::uint8_t g, std::uint8_t b) = 0;
    virtual std::string LastError() = 0;
};

// Replaces the host (null: SDL again). Lanes already made keep theirs.
void SetHost(std::shared_ptr<Host> host);

// After a gamepad is opened into a pad slot; a qualifying controller gets a lane (once).
void Attach(Gamepad* gamepad);
// Before a gamepad is closed: its lane's thread is stopped and its device closed.
void Detach(Gamepad* gamepad);
// Once per due buffer of every audio-out port, with the port's lock held. True when a
// controller took the buffer and the host must not play it.
bool SubmitPortAudio(const Libraries::AudioOut::PortOut& port);
// In place of SDL's rumble and light bar; true when handled.
bool Rumble(Gamepad* gamepad, std::uint16_t low, std::uint16_t high, std::uint32_t duration_ms);
bool SetLed(Gamepad* gamepad, std::uint8_t r, std::uint8_t g, std::uint8_t b);

// One buffer of a port as the speaker queues it: per frame the sum of the first two channels
// (16-bit samples as value / 32768), times the port's loudest channel volume and the volume
// slider (percent), over the number of channels summed.
std::vector<float> PortSamples(const Libraries::AudioOut::PortOut& port, int volume_percent);
// Samples waiting in the lane of `gamepad` (0 without a lane), for those who show the stream.
std::size_t QueuedSamples(Gamepad* gamepad);

// Report sizes and the constants of the controllers that get a lane.
inline constexpr std::size_t DualSenseReportSize = 334;
inline constexpr std::size_t Ds4AudioReportSize = 462;
inline constexpr std::size_t Ds4ControlReportSize = 78;
inline constexpr std::size_t SbcFrameSize = 109;
inline constexpr std::size_t SbcFrameSamples = 128;
inline constexpr std::size_t OpusPacketSize = 200;
inline constexpr std::size_t QueueLimit = 4800;

// SBC frames as the DualShock 4 plays them: 32 kHz, 16 blocks, joint stereo, SNR allocation,
// 8 subbands, bitpool 48; both channels take the same samples. The filter history carries from
// frame to frame.
class SbcEncoder {
public:
    SbcEncoder();
    ~SbcEncoder();
    SbcEncoder(const SbcEncoder&) = delete;
    SbcEncoder& operator=(const SbcEncoder&) = delete;

    // Samples in -1..1; false when the codec refused them.
    bool Encode(std::span<const float, SbcFrameSamples> samples,
                std::span<std::uint8_t, SbcFrameSize> frame);

private:
    struct Codec;
    std::unique_ptr<Codec> codec;
};

// The CRC of an output report: CRC-32 over 0xA2 and the report's bytes before its last four.
std::uint32_t ReportCrc(std::span<const std::uint8_t> report);

} // namespace Input::PadSpeaker
