/*
 * Streams pad-speaker sound to wireless pads over their HID device, as Opus or SBC depending on
 * the pad. Attach gives a suitable pad a Lane; SubmitPortAudio mixes port audio to mono, queues it
 * there and starts the lane's thread on first use; the thread takes fixed blocks at a steady pace,
 * encodes them and writes reports. Rumble and SetLed travel in an SBC lane's reports while its
 * stream runs, otherwise through the Host. The registry mutex is taken before a lane's mutex;
 * stream threads take the lane's alone. Detach stops the thread and closes the device.
 */
#include "input/pad_speaker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include <opus.h>
#include <sbc/sbc.h>

#include "common/logging/log.h"
#include "common/thread.h"
#include "core/emulator_settings.h"
#include "core/libraries/audio/audioout.h"
#include "input/controller.h"

namespace Input::PadSpeaker {

namespace {

namespace Glue = Frontend::InputGlue;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t SonyVendor = 0x054C;
constexpr std::uint16_t Ds4Products[] = {0x05C4, 0x09CC};
constexpr std::uint16_t DualSenseProducts[] = {0x0CE6, 0x0DF2};

// Both streams drain the queue at 48000 samples a second: 512 per 10.667 ms and 768 per 16 ms, the
// latter reduced to 512 at 32 kHz. A period and its block size have to change together, or the
// queue fills up or runs dry.
constexpr std::size_t DualSenseFrames = 512;
constexpr std::size_t OpusFrames = 480;
constexpr auto DualSensePeriod = std::chrono::nanoseconds{10'666'666};
constexpr std::size_t Ds4Frames = 768;
constexpr std::size_t Ds4Samples32k = 512;
constexpr auto Ds4Period = std::chrono::milliseconds{16};
constexpr auto WriteGiveUp = std::chrono::seconds{2};

// Owns the handle it is given and closes it on destruction.
class SdlDevice final : public Device {
public:
    explicit SdlDevice(Glue::HidDevice* device_) : device{device_} {}
    ~SdlDevice() override {
        Glue::HidClose(device);
    }
    int Write(std::span<const std::uint8_t> report) override {
        return Glue::HidWrite(device, report);
    }

private:
    Glue::HidDevice* device;
};

class SdlHost final : public Host {
public:
    PadInfo Describe(Gamepad* gamepad) override {
        return {Glue::GetGamepadConnectionState(gamepad), Glue::GetGamepadVendor(gamepad),
                Glue::GetGamepadProduct(gamepad), Glue::GetGamepadPath(gamepad),
                Glue::GetGamepadName(gamepad)};
    }
    std::unique_ptr<Device> Open(const std::string& path) override {
        Glue::HidDevice* device = Glue::HidOpenPath(path);
        return device == nullptr ? nullptr : std::make_unique<SdlDevice>(device);
    }
    bool SendEffect(Gamepad* gamepad, std::span<const std::uint8_t> packet) override {
        return Glue::SendGamepadEffect(gamepad, packet);
    }
    bool Rumble(Gamepad* gamepad, std::uint16_t low, std::uint16_t high,
                std::uint32_t duration_ms) override {
        return Glue::RumbleGamepad(gamepad, low, high, duration_ms);
    }
    bool SetLed(Gamepad* gamepad, std::uint8_t r, std::uint8_t g, std::uint8_t b) override {
        return Glue::SetGamepadLED(gamepad, r, g, b);
    }
    std::string LastError() override {
        return Glue::LastError();
    }
};

struct HostStore {
    std::mutex lock;
    std::shared_ptr<Host> host;
};

HostStore& Hosts() {
    static HostStore store;
    return store;
}

// Creates the SDL host on first use, and again after SetHost was given null. The shared_ptr lets a
// caller finish with its host even if SetHost replaces it meanwhile.
std::shared_ptr<Host> CurrentHost() {
    HostStore& store = Hosts();
    std::scoped_lock guard{store.lock};
    if (store.host == nullptr) {
        store.host = std::make_shared<SdlHost>();
    }
    return store.host;
}

// One pad's stream: its device, its thread and the state that thread sends. mutex guards samples,
// the rumble and LED fields and dirty. started is written under the registry mutex. dead is atomic
// because the stream thread sets it without a lock; nothing clears it, so the pad needs a new lane
// to stream again.
struct Lane {
    Lane(Gamepad* gamepad_, bool dual_sense_, std::unique_ptr<Device> hid_,
         std::shared_ptr<Host> host_)
        : gamepad{gamepad_}, dual_sense{dual_sense_}, hid{std::move(hid_)}, host{std::move(host_)} {}
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;
    // The thread goes first: it uses everything else.
    ~Lane() {
        // Members are destroyed in reverse order of declaration, so mutex and samples would be
        // gone before the jthread's own destructor joined. The explicit join keeps them alive
        // until the loop has ended.
        thread.request_stop();
        if (thread.joinable()) {
            thread.join();
        }
        hid.reset();
    }

    Gamepad* gamepad;
    std::uint32_t dual_sense;
    std::unique_ptr<Device> hid;
    std::shared_ptr<Host> host;
    bool started = false;
    std::atomic<bool> dead{false};
    std::jthread thread;
    std::mutex mutex;
    std::vector<float> samples;
    std::uint16_t rumble = 0;
    std::uint16_t led_red_green = 0;
    std::uint8_t led_blue = 0;
    bool led_set = false;
    // Asks the stream thread for a control report; cleared once that report is built.
    bool dirty = false;
};

struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<Lane>> lanes;
};

Registry& TheRegistry() {
    // Never destroyed: lanes may be in use until the process ends.
    static Registry* registry = new Registry();
    return *registry;
}

// The live lane of a gamepad; the caller holds the registry mutex.
Lane* FindLane(Gamepad* gamepad) {
    // A lane whose stream gave up is found too, so callers that need a running stream test dead
    // themselves.
    for (const auto& lane : TheRegistry().lanes) {
        if (lane->gamepad == gamepad) {
            return lane.get();
        }
    }
    return nullptr;
}

template <std::size_t N>
bool OneOf(const std::uint16_t (&values)[N], std::uint16_t value) {
    return std::find(std::begin(values), std::end(values), value) != std::end(values);
}

// The checksum covers the bytes before the last four, so this has to be the last change to a
// report. It is stored low byte first: 0x12345678 becomes 78 56 34 12.
void StoreCrc(std::span<std::uint8_t> report) {
    const std::uint32_t crc = ReportCrc(report);
    const std::size_t at = report.size() - 4;
    for (std::size_t i = 0; i < 4; ++i) {
        report[at + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
}

// Keeps a thread on its period without catching up after a stall.
class Pacer {
public:
    Pacer(Clock::duration period_, Clock::time_point start) : period{period_}, due{start} {}

    void Wait() {
        const Clock::time_point now = Clock::now();
        // More than two periods behind, the schedule restarts at now and the missed turns are
        // dropped. With a 16 ms period and due at 0, arriving at 40 returns at once with due 40.
        // Arriving at 20 moves due to 16 and also returns at once, so a short delay is made up
        // over the next turns.
        if (now > due + 2 * period) {
            due = now;
            return;
        }
        due += period;
        if (due > now) {
            Common::NanoSleep(std::chrono::duration_cast<std::chrono::nanoseconds>(due - now).count(),
                              nullptr, false);
        }
    }
    void Restart() {
        due = Clock::now();
    }

private:
    Clock::duration period;
    Clock::time_point due;
};

// Counts failed writes against the time since the last good one.
class WriteWatch {
public:
    explicit WriteWatch(Lane& lane_) : lane{lane_}, last_good{Clock::now()} {}

    // False when the lane gave up.
    bool Write(std::span<const std::uint8_t> report) {
        if (lane.hid->Write(report) >= 0) {
            last_good = Clock::now();
            return true;
        }
        // Until the limit is reached a failure still returns true: that report is lost and the
        // stream goes on. One good write resets the clock, so it takes two seconds without any
        // success to set dead.
        if (Clock::now() - last_good >= WriteGiveUp) {
            LOG_WARNING(Input, "Pad speaker stream stopped: {}", lane.host->LastError());
            lane.dead.exchange(true);
            return false;
        }
        return true;
    }

private:
    Lane& lane;
    Clock::time_point last_good;
};

// Takes `count` queued samples, or silence when fewer are queued.
void TakeSamples(Lane& lane, std::vector<float>& out, std::size_t count) {
    std::scoped_lock lock{lane.mutex};
    out.assign(count, 0.0f);
    // A short queue is left untouched rather than partly used: with 700 samples queued and 768
    // wanted, this turn is silent and the 700 wait for more.
    if (lane.samples.size() >= count) {
        std::copy_n(lane.samples.begin(), count, out.begin());
        lane.samples.erase(lane.samples.begin(), lane.samples.begin() + static_cast<long>(count));
    }
}

// Thread body of a DualSense lane. It ends on a stop request or after setting dead, from which
// point SubmitPortAudio refuses the pad.
void RunDualSense(Lane& lane, std::stop_token stop) {
    Common::SetCurrentThreadName("Orvane:PadSpeaker");
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    if (encoder == nullptr || error != OPUS_OK) {
        LOG_ERROR(Input, "Opus encoder failed: {}", opus_strerror(error));
        lane.dead.exchange(true);
        return;
    }
    // A constant 160000 bit/s over a 10 ms frame of 480 samples comes to 200 bytes a packet.
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(160000));
    opus_encoder_ctl(encoder, OPUS_SET_VBR(0));

    Pacer pacer{DualSensePeriod, Clock::now()};
    WriteWatch watch{lane};
    std::vector<float> samples;
    std::array<float, OpusFrames * 2> stereo{};
    std::array<std::uint8_t, DualSenseReportSize> report{};
    std::uint8_t sequence = 0;
    std::uint8_t counter = 0;
    while (!stop.stop_requested()) {
        pacer.Wait();
        TakeSamples(lane, samples, DualSenseFrames);
        for (std::size_t i = 0; i < OpusFrames; ++i) {
            // Fits 512 samples into 480 by linear interpolation with a step of 16/15. i = 1 reads
            // k = 1 with f = 1/15; the last, i = 479, reads k = 510 with f = 14/15, so k + 1 stays
            // inside the block.
            const std::size_t k = 16 * i / 15;
            const float f = static_cast<float>(16 * i % 15) / 15.0f;
            const float value = samples[k] + (samples[k + 1] - samples[k]) * f;
            stereo[2 * i] = value;
            stereo[2 * i + 1] = value;
        }
        report.fill(0);
        std::uint8_t* packet = report.data() + 13;
        opus_int32 size = opus_encode_float(encoder, stereo.data(), OpusFrames, packet,
                                            static_cast<opus_int32>(OpusPacketSize));
        // The packet area has a fixed size, so a shorter packet is padded to fill it.
        // opus_packet_pad returns OPUS_OK or a negative error, not a length, which is why size is
        // set by hand.
        if (size >= 0 && size < static_cast<opus_int32>(OpusPacketSize)) {
            const int padded = opus_packet_pad(packet, size, OpusPacketSize);
            size = padded < 0 ? padded : static_cast<opus_int32>(OpusPacketSize);
        }
        if (size < 0) {
            LOG_ERROR(Input, "Opus encode failed: {}", opus_strerror(size));
            lane.dead.exchange(true);
            break;
        }
        report[0] = 0x35;
        report[1] = static_cast<std::uint8_t>(sequence << 4);
        report[2] = 0x91;
        report[3] = 0x07;
        report[4] = 0xFE;
        report[9] = 0x30;
        report[10] = counter;
        report[11] = 0x93;
        report[12] = 0xC8;
        StoreCrc(report);
        const bool alive = watch.Write(report);
        // The sequence runs from 0 to 15 because it is sent in the upper four bits of byte 1;
        // counter wraps from 255 to 0. Both advance even when a failed write was tolerated.
        sequence = static_cast<std::uint8_t>((sequence + 1) & 0x0F);
        ++counter;
        if (!alive) {
            break;
        }
    }
    opus_encoder_destroy(encoder);
}

// The caller holds lane.mutex, as the rumble and LED fields are read here. Until SetLed has been
// called once, the colour bytes stay zero and byte 3 takes its other value.
void BuildControlReport(Lane& lane, std::array<std::uint8_t, Ds4ControlReportSize>& report) {
    report.fill(0);
    report[0] = 0x11;
    report[1] = 0xC4;
    report[2] = 0xA0;
    report[3] = lane.led_set ? 0x83 : 0x81;
    report[6] = static_cast<std::uint8_t>(lane.rumble & 0xFF);
    report[7] = static_cast<std::uint8_t>(lane.rumble >> 8);
    if (lane.led_set) {
        report[8] = static_cast<std::uint8_t>(lane.led_red_green & 0xFF);
        report[9] = static_cast<std::uint8_t>(lane.led_red_green >> 8);
        report[10] = lane.led_blue;
    }
    report[24] = 0x4F;
    StoreCrc(report);
}

void RunDualShock4(Lane& lane, std::stop_token stop) {
    Common::SetCurrentThreadName("Orvane:PadSpeaker");
    SbcEncoder encoder;
    Pacer pacer{Ds4Period, Clock::now()};
    WriteWatch watch{lane};
    std::vector<float> samples;
    std::array<float, Ds4Samples32k> resampled{};
    std::array<std::uint8_t, Ds4ControlReportSize> control{};
    std::array<std::uint8_t, Ds4AudioReportSize> audio{};
    std::uint16_t frame_counter = 0;
    for (std::uint64_t iteration = 0; !stop.stop_requested(); ++iteration) {
        // The first three go out back to back; the controller starts playing on them.
        if (iteration >= 3) {
            pacer.Wait();
        } else if (iteration == 2) {
            // Restarting the schedule here makes turn 3 go out one period after turn 2, however
            // long the opening writes took.
            pacer.Restart();
        }
        bool send_control = false;
        // Turns 0 and 1 carry silence and leave the queue alone, so queued sound begins with turn
        // 2.
        if (iteration >= 2) {
            TakeSamples(lane, samples, Ds4Frames);
        } else {
            samples.assign(Ds4Frames, 0.0f);
        }
        {
            // The lock covers building the report but not the writes below, so Rumble and SetLed
            // do not wait for the device.
            std::scoped_lock lock{lane.mutex};
            if (lane.dirty) {
                BuildControlReport(lane, control);
                lane.dirty = false;
                send_control = true;
            }
        }
        // Three samples become two: the first is kept and the other two are averaged, so 0.0, 0.2,
        // 0.4 gives 0.0, 0.3. The last j, 255, reads up to index 767, the end of the block.
        for (std::size_t j = 0; j < Ds4Samples32k / 2; ++j) {
            resampled[2 * j] = samples[3 * j];
            resampled[2 * j + 1] = (samples[3 * j + 1] + samples[3 * j + 2]) / 2.0f;
        }
        audio.fill(0);
        audio[0] = 0x17;
        audio[1] = 0x44;
        audio[2] = 0xA0;
        audio[3] = static_cast<std::uint8_t>(frame_counter & 0xFF);
        audio[4] = static_cast<std::uint8_t>(frame_counter >> 8);
        audio[5] = 0x02;
        // An SBC frame here covers 16 blocks of 8 subbands, 128 samples, so four frames use up the
        // 512. They lie one after another from byte 6.
        for (std::size_t f = 0; f < 4; ++f) {
            const std::span<const float, SbcFrameSamples> in{resampled.data() + f * SbcFrameSamples,
                                                             SbcFrameSamples};
            const std::span<std::uint8_t, SbcFrameSize> out{audio.data() + 6 + f * SbcFrameSize,
                                                            SbcFrameSize};
            encoder.Encode(in, out);
        }
        StoreCrc(audio);
        if (send_control && !watch.Write(control)) {
            break;
        }
        if (!watch.Write(audio)) {
            break;
        }
        // Counts SBC frames, four to a report, and wraps from 65532 to 0.
        frame_counter = static_cast<std::uint16_t>(frame_counter + 4);
    }
}

// Runs once per lane, with the registry mutex held by the caller. The thread keeps a reference to
// the lane, which stays valid when the registry's vector grows because the vector holds pointers.
void Start(Lane& lane) {
    lane.started = true;
    if (lane.dual_sense != 0) {
        std::array<std::uint8_t, 47> route{};
        route[0] = 0xA0;
        route[1] = 0x80;
        route[5] = 100;
        route[7] = 0x30;
        route[37] = 3;
        // A failed route is logged and the stream starts all the same.
        if (!lane.host->SendEffect(lane.gamepad, route)) {
            LOG_WARNING(Input, "DualSense speaker route failed: {}", lane.host->LastError());
        }
        lane.thread = std::jthread{[&lane](std::stop_token stop) { RunDualSense(lane, stop); }};
        return;
    }
    // From here the lane's control reports carry the rumble, so one begun through the host is
    // stopped first. Setting dirty then makes the first report bring the state kept from earlier
    // Rumble and SetLed calls.
    lane.host->Rumble(lane.gamepad, 0, 0, 0);
    {
        std::scoped_lock lock{lane.mutex};
        lane.dirty = true;
    }
    lane.thread = std::jthread{[&lane](std::stop_token stop) { RunDualShock4(lane, stop); }};
}

bool DeviceIsDefault(const std::string& name) {
    return name.empty() || name == "Default Device";
}

// A plain pad's lane keeps the output state its running stream sends; a DualSense pad, or a lane
// whose stream is not running, has the host send the change. The host is called outside the
// locks.
template <typename Update, typename Send>
bool ToLaneOrHost(Gamepad* gamepad, const Update& update, const Send& send) {
    std::shared_ptr<Host> host;
    {
        Registry& registry = TheRegistry();
        std::scoped_lock lock{registry.mutex};
        Lane* lane = FindLane(gamepad);
        if (lane != nullptr && lane->dual_sense == 0) {
            std::scoped_lock lane_lock{lane->mutex};
            // Stored even while no stream runs, so that a later Start can send it. The true below
            // means the lane accepted the change, not that the pad has received it.
            update(*lane);
            if (lane->started && !lane->dead) {
                return true;
            }
        }
        // This copy keeps the host alive once the locks are released, when Detach may already have
        // destroyed the lane.
        host = lane != nullptr ? lane->host : CurrentHost();
    }
    return send(*host);
}

} // namespace

struct SbcEncoder::Codec {
    sbc_t sbc{};
};

SbcEncoder::SbcEncoder() : codec{std::make_unique<Codec>()} {
    // sbc_init resets the struct to its defaults, so it has to come before the fields below. These
    // settings give a frame of 4 + 8 + 97 = 109 bytes; changing them can change that length, and
    // Encode returns false unless it equals SbcFrameSize.
    sbc_init(&codec->sbc, 0);
    codec->sbc.frequency = SBC_FREQ_32000;
    codec->sbc.blocks = SBC_BLK_16;
    codec->sbc.subbands = SBC_SB_8;
    codec->sbc.mode = SBC_MODE_JOINT_STEREO;
    codec->sbc.allocation = SBC_AM_SNR;
    codec->sbc.bitpool = 48;
    codec->sbc.endian = SBC_LE;
}

SbcEncoder::~SbcEncoder() {
    sbc_finish(&codec->sbc);
}

bool SbcEncoder::Encode(std::span<const float, SbcFrameSamples> samples,
                        std::span<std::uint8_t, SbcFrameSize> frame) {
    std::array<std::int16_t, SbcFrameSamples * 2> pcm{};
    for (std::size_t i = 0; i < SbcFrameSamples; ++i) {
        // A sample of 1.0 scales to 32768, one more than int16 holds, so it is clamped to 32767.
        // Infinities are clamped as well, but NaN passes through clamp and is turned into silence
        // on the next line.
        const float scaled = std::clamp(samples[i] * 32768.0f, -32768.0f, 32767.0f);
        const auto value = static_cast<std::int16_t>(std::isfinite(scaled) ? scaled : 0.0f);
        pcm[2 * i] = value;
        pcm[2 * i + 1] = value;
    }
    ssize_t written = 0;
    const ssize_t used = sbc_encode(&codec->sbc, pcm.data(), sizeof(pcm), frame.data(),
                                    frame.size(), &written);
    return used == static_cast<ssize_t>(sizeof(pcm)) &&
           written == static_cast<ssize_t>(frame.size());
}

// The checksum starts with a prefix byte that is not in the report, then runs on over the report
// without its last four bytes, where StoreCrc puts the result. The report must be at least four
// bytes long.
std::uint32_t ReportCrc(std::span<const std::uint8_t> report) {
    constexpr std::uint8_t Prefix[] = {0xA2};
    const std::uint32_t crc = Glue::Crc32(0, Prefix);
    return Glue::Crc32(crc, report.first(report.size() - 4));
}

// Takes effect for later CurrentHost calls; lanes already attached keep the host they were made
// with.
void SetHost(std::shared_ptr<Host> host) {
    HostStore& store = Hosts();
    std::scoped_lock guard{store.lock};
    store.host = std::move(host);
}

void Attach(Gamepad* gamepad) {
    if (gamepad == nullptr) {
        return;
    }
    const std::shared_ptr<Host> host = CurrentHost();
    const Host::PadInfo info = host->Describe(gamepad);
    const bool ds4 = OneOf(Ds4Products, info.product);
    const bool dual_sense = OneOf(DualSenseProducts, info.product);
    if (info.connection != Glue::ConnectionState::Wireless || info.vendor != SonyVendor ||
        (!ds4 && !dual_sense)) {
        return;
    }
    {
        // A pad attached again keeps its one lane: a second would never be found.
        std::scoped_lock lock{TheRegistry().mutex};
        if (FindLane(gamepad) != nullptr) {
            return;
        }
    }
    // Opened without the registry mutex, so a slow open does not hold up calls for other pads.
    std::unique_ptr<Device> device = info.path.empty() ? nullptr : host->Open(info.path);
    if (device == nullptr) {
        LOG_WARNING(Input, "No pad speaker stream for {}: {}", info.name, host->LastError());
        return;
    }
    LOG_INFO(Input, "Pad speaker sound can play on {}", info.name);
    Registry& registry = TheRegistry();
    std::scoped_lock lock{registry.mutex};
    // Looked up again because another thread may have attached the pad during the open. In that
    // case this device is closed on return.
    if (FindLane(gamepad) == nullptr) {
        registry.lanes.push_back(std::make_unique<Lane>(gamepad, dual_sense, std::move(device), host));
    }
}

void Detach(Gamepad* gamepad) {
    std::unique_ptr<Lane> gone;
    {
        Registry& registry = TheRegistry();
        std::scoped_lock lock{registry.mutex};
        const auto at = std::find_if(registry.lanes.begin(), registry.lanes.end(),
                                     [&](const auto& lane) { return lane->gamepad == gamepad; });
        if (at == registry.lanes.end()) {
            return;
        }
        // Users of a lane hold the registry mutex throughout, so once it is off the list no other
        // caller can reach it and it can be destroyed without the lock.
        gone = std::move(*at);
        registry.lanes.erase(at);
    }
    // Joined outside the registry's lock.
    gone.reset();
}

// True means the lane took the sound. False leaves it to the caller: for another port type, a
// specific output device in the settings, a user without a slot, no gamepad or buffer, or a
// missing or dead lane.
bool SubmitPortAudio(const Libraries::AudioOut::PortOut& port) {
    using Libraries::AudioOut::OrbisAudioOutPort;
    if (port.type != OrbisAudioOutPort::PadSpk) {
        return false;
    }
    const auto settings = EmulatorSettingsImpl::GetInstance();
    const ConfigMode mode = settings->config_mode;
    const std::string device = settings->audio.audio_backend.Get(mode) == 1
                                   ? settings->audio.openal_padSpk_output_device.Get(mode)
                                   : settings->audio.sdl_padSpk_output_device.Get(mode);
    if (!DeviceIsDefault(device)) {
        return false;
    }
    const std::optional<std::uint8_t> slot = GetPlayerSlotForUser(port.user_id);
    if (!slot) {
        return false;
    }
    Gamepad* gamepad = (*GameControllers::GetInstance())[*slot]->GetGamepad();
    if (gamepad == nullptr || port.sample_buffer == nullptr) {
        return false;
    }

    Registry& registry = TheRegistry();
    // Held to the end, so that Detach cannot destroy the lane while it is in use.
    std::scoped_lock lock{registry.mutex};
    Lane* lane = FindLane(gamepad);
    if (lane == nullptr || lane->dead) {
        return false;
    }
    if (!lane->started) {
        Start(*lane);
    }
    // Mixed before the lane's mutex is taken, so the stream thread does not wait for the mixing.
    const std::vector<float> samples =
        PortSamples(port, settings->general.volume_slider.Get(mode));
    std::scoped_lock lane_lock{lane->mutex};
    lane->samples.insert(lane->samples.end(), samples.begin(), samples.end());
    // The oldest samples are dropped, which bounds the delay when sound arrives faster than it is
    // sent: with QueueLimit + 100 queued, the first 100 go.
    if (lane->samples.size() > QueueLimit) {
        lane->samples.erase(lane->samples.begin(),
                            lane->samples.end() - static_cast<long>(QueueLimit));
    }
    return true;
}

std::vector<float> PortSamples(const Libraries::AudioOut::PortOut& port, int volume_percent) {
    const std::uint32_t channels = port.format.num_channels;
    if (channels == 0 || port.sample_buffer == nullptr) {
        return {};
    }
    // The loudest of the port's channel volumes applies to the whole mix, as the result is mono;
    // it cannot fall below zero.
    float volume = 0.0f;
    for (std::size_t i = 0; i < std::min<std::size_t>(channels, port.volumes.size()); ++i) {
        volume = std::max(volume, static_cast<float>(port.volumes[i]) /
                                      static_cast<float>(Libraries::AudioOut::UnityVolume));
    }
    // Dividing by the number of mixed channels averages them. Stereo at 50 percent and unity
    // volume gives 0.5 / 2 = 0.25, so samples of 0.8 and 0.4 come out as 0.3.
    const float gain = static_cast<float>(volume_percent) * 0.01f /
                       static_cast<float>(std::min<std::uint32_t>(channels, 2)) * volume;
    const std::byte* data = port.sample_buffer.get();
    const auto sample = [&](std::size_t frame, std::size_t channel) {
        // Frames are interleaved, so the stride is the full channel count even though at most the
        // first two channels are mixed.
        const std::size_t index = frame * channels + channel;
        if (port.format.is_float) {
            float value;
            std::memcpy(&value, data + index * sizeof(float), sizeof(float));
            return value;
        }
        std::int16_t value;
        std::memcpy(&value, data + index * sizeof(std::int16_t), sizeof(std::int16_t));
        return static_cast<float>(value) / 32768.0f;
    };
    std::vector<float> samples(port.frames_per_buffer);
    for (std::size_t frame = 0; frame < samples.size(); ++frame) {
        float mixed = sample(frame, 0);
        if (channels > 1) {
            mixed += sample(frame, 1);
        }
        samples[frame] = gain * mixed;
    }
    return samples;
}

std::size_t QueuedSamples(Gamepad* gamepad) {
    Registry& registry = TheRegistry();
    std::scoped_lock lock{registry.mutex};
    Lane* lane = FindLane(gamepad);
    if (lane == nullptr) {
        return 0;
    }
    std::scoped_lock lane_lock{lane->mutex};
    return lane->samples.size();
}

bool Rumble(Gamepad* gamepad, std::uint16_t low, std::uint16_t high, std::uint32_t duration_ms) {
    return ToLaneOrHost(
        gamepad,
        [low, high](Lane& lane) {
            // Packs the top byte of each motor into one value: low 0x1234 and high 0xABCD give
            // 0x12AB. Repeating the same value asks for no new report, and duration_ms reaches the
            // host alone.
            const auto value = static_cast<std::uint16_t>((low & 0xFF00) | (high >> 8));
            lane.dirty |= value != lane.rumble;
            lane.rumble = value;
        },
        [&](Host& host) { return host.Rumble(gamepad, low, high, duration_ms); });
}

bool SetLed(Gamepad* gamepad, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return ToLaneOrHost(
        gamepad,
        [r, g, b](Lane& lane) {
            const auto red_green = static_cast<std::uint16_t>(r | (g << 8));
            // The first colour is sent whatever it is: black equals the initial zeros, so a plain
            // comparison would miss it. Later calls ask for a report when a component differs.
            if (lane.led_set) {
                lane.dirty |= red_green != lane.led_red_green || b != lane.led_blue;
            } else {
                lane.dirty = true;
                lane.led_set = true;
            }
            lane.led_red_green = red_green;
            lane.led_blue = b;
        },
        [&](Host& host) { return host.SetLed(gamepad, r, g, b); });
}

} // namespace Input::PadSpeaker
