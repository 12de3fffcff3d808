// The controller speaker with a stand-in for the controllers: which pads get a lane, what the
// lane threads write (reports checked against zlib's CRC, SBC frames decoded by sbcdec, Opus
// packets by libopus), rumble and light bar in the DualShock 4's report, and giving up.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opus.h>
#include <zlib.h>

#include "core/emulator_settings.h"
#include "core/libraries/audio/audioout.h"
#include "core/user_settings.h"
#include "input/controller.h"
#include "input/input_test_support.h"
#include "input/pad_speaker.h"

namespace {

namespace Speaker = Input::PadSpeaker;
using Frontend::InputGlue::ConnectionState;
using Libraries::AudioOut::OrbisAudioOutPort;
using Libraries::AudioOut::PortOut;
using Report = std::vector<std::uint8_t>;
using testing::HasSubstr;

// What the controllers were sent, shared by the stand-in and its devices.
struct Sent {
    // Lane threads append here while the test thread reads, so both sides take this lock around
    // the vectors. `fail_writes` is atomic instead, which lets a test flip it without holding the
    // lock.
    std::mutex lock;
    std::vector<Report> reports;
    std::vector<Report> effects;
    std::vector<std::array<std::uint16_t, 2>> rumbles;
    std::vector<std::uint32_t> leds;
    std::atomic<bool> fail_writes{false};
    int opened = 0;

    // Returns a copy made under the lock. The caller can then walk it with stable indices and
    // iterators while a lane goes on appending to the original.
    std::vector<Report> Reports() {
        std::scoped_lock guard{lock};
        return reports;
    }
};

// Keeps a reference to the fixture's `Sent`, so no lane may still hold a device when the fixture
// is destroyed. Success returns the full report size and failure returns -1.
class RecordingDevice final : public Speaker::Device {
public:
    explicit RecordingDevice(Sent& sent_) : sent{sent_} {}
    int Write(std::span<const std::uint8_t> report) override {
        // The failure check comes before any recording, so a refused report leaves no trace in
        // `reports`.
        if (sent.fail_writes) {
            return -1;
        }
        std::scoped_lock guard{sent.lock};
        sent.reports.emplace_back(report.begin(), report.end());
        return static_cast<int>(report.size());
    }

private:
    Sent& sent;
};

class StandInHost final : public Speaker::Host {
public:
    explicit StandInHost(Sent& sent_) : sent{sent_} {}
    // `at` throws for a pad that was not entered in `pads`. Plug therefore fills the entry before
    // it calls Attach.
    PadInfo Describe(Input::Gamepad* gamepad) override {
        return pads.at(gamepad);
    }
    std::unique_ptr<Speaker::Device> Open(const std::string& path) override {
        // This magic path plays a device that cannot be opened. It returns before the counter, so
        // `opened` counts only successful opens.
        if (path == "unopenable") {
            return nullptr;
        }
        ++sent.opened;
        return std::make_unique<RecordingDevice>(sent);
    }
    bool SendEffect(Input::Gamepad*, std::span<const std::uint8_t> packet) override {
        std::scoped_lock guard{sent.lock};
        sent.effects.emplace_back(packet.begin(), packet.end());
        return true;
    }
    bool Rumble(Input::Gamepad*, std::uint16_t low, std::uint16_t high, std::uint32_t) override {
        std::scoped_lock guard{sent.lock};
        sent.rumbles.push_back({low, high});
        return true;
    }
    bool SetLed(Input::Gamepad*, std::uint8_t r, std::uint8_t g, std::uint8_t b) override {
        std::scoped_lock guard{sent.lock};
        sent.leds.push_back(Input::PackColor(r, g, b));
        return true;
    }
    std::string LastError() override {
        return "stand-in error";
    }

    std::map<Input::Gamepad*, PadInfo> pads;

private:
    Sent& sent;
};

// Makes distinct non-null handles, for example 0x3000 for n = 3. No object lives at these
// addresses, so they serve only as keys and must never be dereferenced.
Input::Gamepad* FakePad(std::uintptr_t n) {
    return reinterpret_cast<Input::Gamepad*>(0x1000 * n);
}

constexpr std::uint16_t Sony = 0x054C;
constexpr std::uint16_t Ds4 = 0x09CC;
constexpr std::uint16_t DualSense = 0x0CE6;
constexpr std::int32_t UserId = 1000;

// Computes the checksum a report should end with. The byte 0xA2 is fed in first although it is not
// part of the report, and the last four bytes are left out because they hold the checksum itself.
// A report shorter than four bytes would make the length wrap.
std::uint32_t ZlibCrc(const Report& report) {
    const std::uint8_t prefix = 0xA2;
    uLong crc = crc32(0, &prefix, 1);
    crc = crc32(crc, report.data(), static_cast<uInt>(report.size() - 4));
    return static_cast<std::uint32_t>(crc);
}

// Reads the last four bytes with the lowest first, so 78 56 34 12 gives 0x12345678. The top byte
// is widened to unsigned before its shift to keep it out of an int's sign bit.
std::uint32_t StoredCrc(const Report& report) {
    const std::size_t at = report.size() - 4;
    return report[at] | (report[at + 1] << 8) | (report[at + 2] << 16) |
           (static_cast<std::uint32_t>(report[at + 3]) << 24);
}

// A mono float port of 256 frames holding a sine of `hertz` at 48 kHz, continuing its phase.
class SinePort {
public:
    explicit SinePort(double hertz_, float amplitude_ = 0.5f) : hertz{hertz_}, amplitude{amplitude_} {
        port.type = OrbisAudioOutPort::PadSpk;
        port.format = {true, 4, 1, {}, false};
        port.frames_per_buffer = 256;
        port.user_id = UserId;
        port.volumes.fill(Libraries::AudioOut::UnityVolume);
        // The buffer is allocated after format and frame count are set. Next writes 256 floats
        // into it, so it must hold at least 1024 bytes.
        port.sample_buffer = std::make_unique<std::byte[]>(port.BufferSize());
    }
    // Refills the one buffer and returns the same port each time, so a buffer must be used up
    // before the next call. `frame` runs on between calls: at 1000 Hz a period is 48 samples, so
    // 256 frames end a third of the way into a period, and restarting the phase would put a click
    // at each buffer's edge.
    PortOut& Next() {
        auto* samples = reinterpret_cast<float*>(port.sample_buffer.get());
        for (std::uint32_t i = 0; i < port.frames_per_buffer; ++i) {
            samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hertz *
                                                                  static_cast<double>(frame++) /
                                                                  48000.0));
        }
        return port;
    }

    PortOut port;

private:
    double hertz;
    float amplitude;
    std::uint64_t frame = 0;
};

// The strength of `hertz` in mono samples at `rate`, against the signal's total.
double ShareAt(const std::vector<float>& samples, double hertz, double rate) {
    // Correlates the signal with a cosine and a sine, which makes the result independent of phase.
    // For a pure sine of amplitude A over whole periods of N samples, re² + im² is (NA/2)² and the
    // total is NA²/2, so the share comes out as 1. Other tones and noise pull it towards 0.
    double re = 0;
    double im = 0;
    double total = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * hertz * static_cast<double>(i) / rate;
        re += samples[i] * std::cos(phase);
        im += samples[i] * std::sin(phase);
        total += samples[i] * samples[i];
    }
    // Silence and an empty vector both end here, before the division by the total.
    if (total == 0) {
        return 0;
    }
    return 2 * (re * re + im * im) / (static_cast<double>(samples.size()) * total);
}

class PadSpeakerTest : public InputTest::InputTestBase {
protected:
    void SetUp() override {
        InputTestBase::SetUp();
        // The host must be in place before a test calls Plug, since Attach asks it about the pad.
        // The user with `UserId` is player 1, and Plug puts pads into slot 0, which is how
        // submitted sound finds its pad.
        host = std::make_shared<StandInHost>(sent);
        Speaker::SetHost(host);
        Users users;
        User user;
        user.user_id = UserId;
        user.player_index = 1;
        users.user.push_back(user);
        UserSettingsImpl::GetInstance()->GetUserManager().SetUsers(users);
        settings = EmulatorSettingsImpl::GetInstance();
    }
    void TearDown() override {
        // Detaches pads 1 to 4 whether or not the test plugged them, while the host and `sent`
        // still exist. A test that uses higher numbers must detach those itself.
        for (std::uintptr_t n = 1; n <= 4; ++n) {
            Speaker::Detach(FakePad(n));
        }
        Slot(0).Disconnect();
        Speaker::SetHost(nullptr);
        // The settings object is a shared instance that outlives the fixture, so a device chosen
        // by one test would otherwise carry over into the next.
        settings->audio.sdl_padSpk_output_device.value = "Default Device";
        InputTestBase::TearDown();
    }

    // A pad of that kind opened into slot 0.
    Input::Gamepad* Plug(std::uintptr_t n, std::uint16_t product,
                         ConnectionState connection = ConnectionState::Wireless,
                         std::uint16_t vendor = Sony, std::string path = "/dev/hidraw") {
        Input::Gamepad* pad = FakePad(n);
        host->pads[pad] = {connection, vendor, product, path, "Pad " + std::to_string(n)};
        Slot(0).SetGamepad(pad);
        Speaker::Attach(pad);
        return pad;
    }

    // The reports of `id` from the `from`th report on, once `count` of them arrived.
    std::vector<Report> WaitForReports(std::uint8_t id, std::size_t count, std::size_t from = 0) {
        // `from` is an index into the reports of every id, not just those of `id`. The list is
        // rebuilt on each poll so that nothing is counted twice. A timeout is a non-fatal failure
        // and returns what did arrive, so callers may get fewer than `count`, or more.
        std::vector<Report> of_id;
        EXPECT_TRUE(::Test::WaitUntil([&] {
            of_id.clear();
            const std::vector<Report> all = sent.Reports();
            for (std::size_t i = from; i < all.size(); ++i) {
                if (all[i][0] == id) {
                    of_id.push_back(all[i]);
                }
            }
            return of_id.size() >= count;
        }));
        return of_id;
    }

    Sent sent;
    std::shared_ptr<StandInHost> host;
    std::shared_ptr<EmulatorSettingsImpl> settings;
};

TEST_F(PadSpeakerTest, OnlyBluetoothSonyPadsGetALane) {
    struct Case {
        const char* what;
        std::uint16_t vendor;
        std::uint16_t product;
        ConnectionState connection;
        std::string path;
        bool lane;
    };
    const Case cases[] = {
        {"DualShock 4 over Bluetooth", Sony, Ds4, ConnectionState::Wireless, "p", true},
        {"first DualShock 4", Sony, 0x05C4, ConnectionState::Wireless, "p", true},
        {"DualSense Edge", Sony, 0x0DF2, ConnectionState::Wireless, "p", true},
        {"DualShock 4 on USB", Sony, Ds4, ConnectionState::Wired, "p", false},
        {"DualSense of unknown connection", Sony, DualSense, ConnectionState::Unknown, "p", false},
        {"another vendor", 0x045E, Ds4, ConnectionState::Wireless, "p", false},
        {"another product", Sony, 0x0268, ConnectionState::Wireless, "p", false},
        {"no path", Sony, Ds4, ConnectionState::Wireless, "", false},
        {"device does not open", Sony, Ds4, ConnectionState::Wireless, "unopenable", false},
    };
    SinePort sine{1000};
    std::uintptr_t n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Input::Gamepad* pad = Plug(n, c.product, c.connection, c.vendor, c.path);
        EXPECT_EQ(Speaker::SubmitPortAudio(sine.Next()), c.lane);
        // Detached inside the loop because the numbers run up to 9, past the pads that TearDown
        // cleans up.
        Speaker::Detach(pad);
        ++n;
    }
    EXPECT_THAT(LoggedLine("No pad speaker stream for Pad 8: stand-in error"),
                HasSubstr("[Input] <Warning>"));
    EXPECT_THAT(LoggedLine("Pad speaker sound can play on Pad 1"), HasSubstr("[Input] <Info>"));

    // Other ports and users without a pad keep the host's way.
    Plug(1, Ds4);
    sine.port.type = OrbisAudioOutPort::Main;
    EXPECT_FALSE(Speaker::SubmitPortAudio(sine.Next()));
    // The type is put back before the user changes, so the second refusal can only come from the
    // user id.
    sine.port.type = OrbisAudioOutPort::PadSpk;
    sine.port.user_id = 1234;
    EXPECT_FALSE(Speaker::SubmitPortAudio(sine.Next()));
}

TEST_F(PadSpeakerTest, APadAttachedTwiceHasOneLane) {
    Input::Gamepad* pad = Plug(1, Ds4);
    Speaker::Attach(pad);
    // The second Attach must not open the device again. Attaches are not counted either: the
    // single Detach below already ends the lane.
    EXPECT_EQ(sent.opened, 1);
    Speaker::Detach(pad);
    SinePort sine{1000};
    EXPECT_FALSE(Speaker::SubmitPortAudio(sine.Next()));
}

TEST_F(PadSpeakerTest, AChosenHostDeviceKeepsTheSound) {
    settings->audio.sdl_padSpk_output_device.value = "Speakers";
    Input::Gamepad* pad = Plug(1, DualSense);
    SinePort sine{1000};
    EXPECT_FALSE(Speaker::SubmitPortAudio(sine.Next()));
    // Nothing can be waited for when nothing should happen, so this gives a wrongly started lane
    // thread time to write before the lists are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sent.effects.empty());
    EXPECT_TRUE(sent.Reports().empty());
    EXPECT_EQ(Speaker::QueuedSamples(pad), 0u);
}

TEST_F(PadSpeakerTest, PortBuffersAsTheSpeakerQueuesThem) {
    PortOut port;
    port.frames_per_buffer = 2;
    port.volumes.fill(Libraries::AudioOut::UnityVolume);
    port.format = {false, 2, 2, {}, false};
    port.sample_buffer = std::make_unique<std::byte[]>(port.BufferSize());
    const std::int16_t stereo[] = {-32768, -32768, 16384, 0};
    std::memcpy(port.sample_buffer.get(), stereo, sizeof(stereo));
    // Each frame's channels are averaged and divided by 32768: (-32768, -32768) gives -1.0, and
    // (16384, 0) averages to 8192, which gives 0.25. The second argument is a percentage, so 50
    // halves both values.
    EXPECT_EQ(Speaker::PortSamples(port, 100), (std::vector<float>{-1.0f, 0.25f}));
    EXPECT_EQ(Speaker::PortSamples(port, 50), (std::vector<float>{-0.5f, 0.125f}));
    // One factor scales the average here, not one factor per channel. Scaling the channels
    // separately by 0.5 and 0 would turn the first frame into -0.25, not the expected -0.5.
    port.volumes[1] = 0;
    port.volumes[0] = Libraries::AudioOut::UnityVolume / 2;
    EXPECT_EQ(Speaker::PortSamples(port, 100), (std::vector<float>{-0.5f, 0.125f}));

    // The same bytes read as mono: the two frames are now the first two values, both -32768, and
    // the rest of the buffer is ignored.
    port.format = {false, 2, 1, {}, false};
    port.volumes.fill(Libraries::AudioOut::UnityVolume);
    EXPECT_EQ(Speaker::PortSamples(port, 100), (std::vector<float>{-1.0f, -1.0f}));
    // A negative volume counts as zero and must not flip the wave. Since -0.0f equals 0.0f in the
    // comparison, the sign of the zero is not tested.
    port.volumes.fill(-5);
    EXPECT_EQ(Speaker::PortSamples(port, 100), (std::vector<float>{-0.0f, -0.0f}));
}

TEST_F(PadSpeakerTest, TheQueueKeepsTheNewest100Milliseconds) {
    settings->audio.sdl_padSpk_output_device.value = "";
    Input::Gamepad* pad = Plug(1, DualSense);
    SinePort sine{1000};
    // 30 buffers of 256 arrive at once; the thread takes 512 every 10.7 ms.
    for (int i = 0; i < 30; ++i) {
        // 30 × 256 = 7680 samples are 160 ms at 48 kHz, more than the queue may hold, yet each
        // submission must still be accepted. What is dropped is old sound, not the new buffer.
        ASSERT_TRUE(Speaker::SubmitPortAudio(sine.Next()));
    }
    EXPECT_LE(Speaker::QueuedSamples(pad), Speaker::QueueLimit);
    // The lane thread keeps draining during the loop and between the two checks. The lower bound
    // leaves room for four of its turns, 2048 samples or about 43 ms.
    EXPECT_GE(Speaker::QueuedSamples(pad), Speaker::QueueLimit - 4 * 512);
}

// sbcdec's output as mono samples: an AU file of 16-bit big-endian samples, or raw ones.
std::vector<float> DecodeSbc(const std::vector<std::uint8_t>& stream, const ::Test::TempDir& dir) {
    const std::filesystem::path in = dir / "frames.sbc";
    const std::filesystem::path out = dir / "decoded.au";
    {
        // The inner scope closes the file, which flushes it, before the decoder is started on it.
        std::ofstream file{in, std::ios::binary};
        file.write(reinterpret_cast<const char*>(stream.data()),
                   static_cast<std::streamsize>(stream.size()));
    }
    const std::string command = std::string{ORVANE_SBCDEC} + " -f '" + out.string() + "' '" +
                                in.string() + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string bytes = ::Test::ReadFile(out);
    std::size_t start = 0;
    bool big_endian = false;
    // An AU file starts with ".snd" and has a header of at least 24 bytes. Bytes 4 to 7 give the
    // offset of the sound data, highest byte first. Without that mark the output is read from its
    // start as little-endian samples.
    if (bytes.size() >= 24 && bytes.compare(0, 4, ".snd") == 0) {
        start = (static_cast<std::uint8_t>(bytes[4]) << 24) |
                (static_cast<std::uint8_t>(bytes[5]) << 16) |
                (static_cast<std::uint8_t>(bytes[6]) << 8) | static_cast<std::uint8_t>(bytes[7]);
        big_endian = true;
    }
    std::vector<float> samples;
    // Stereo frames: both channels carry the same samples; keep the left.
    for (std::size_t at = start; at + 4 <= bytes.size(); at += 4) {
        const auto b0 = static_cast<std::uint8_t>(bytes[at]);
        const auto b1 = static_cast<std::uint8_t>(bytes[at + 1]);
        // The cast to 16 bits brings the sign back: big-endian bytes FF FE form 0xFFFE, which
        // becomes -2.
        const auto value = static_cast<std::int16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
        samples.push_back(static_cast<float>(value) / 32768.0f);
    }
    return samples;
}

TEST_F(PadSpeakerTest, DualShock4ReportsCarrySbcFramesAndTheControlReport) {
    Input::Gamepad* pad = Plug(1, Ds4);
    // Before the lane starts, the value is kept and SDL still rumbles.
    Slot(0).SetVibration(0x80, 0xFF);
    ASSERT_EQ(sent.rumbles.size(), 1u);
    SinePort sine{1000};
    ASSERT_TRUE(Speaker::SubmitPortAudio(sine.Next()));
    // SDL's rumble is stopped when the lane takes over.
    EXPECT_EQ(sent.rumbles.back(), (std::array<std::uint16_t, 2>{0, 0}));
    // 5333 microseconds is the playing time of 256 frames at 48 kHz, so the feeder delivers at
    // about the speed of real sound. It alone uses `sine` until it is joined.
    std::thread feeder{[&] {
        for (int i = 0; i < 60; ++i) {
            Speaker::SubmitPortAudio(sine.Next());
            std::this_thread::sleep_for(std::chrono::microseconds(5333));
        }
    }};
    const std::vector<Report> audio = WaitForReports(0x17, 12);
    // Joined before the next ASSERT, because a fatal assertion returns from the test and
    // destroying a joinable std::thread ends the whole program.
    feeder.join();
    ASSERT_GE(audio.size(), 12u);

    const std::vector<Report> all = sent.Reports();
    // The control report must come before the first audio report. It carries the rumble that was
    // set before the lane existed, with the two strengths swapped: 0xFF at byte 6 and 0x80 at byte
    // 7. No colour was set, so bytes 8 to 10 are zero.
    ASSERT_EQ(all[0][0], 0x11);
    const Report& control = all[0];
    ASSERT_EQ(control.size(), Speaker::Ds4ControlReportSize);
    EXPECT_EQ(StoredCrc(control), ZlibCrc(control));
    EXPECT_EQ((std::vector<std::uint8_t>{control.begin(), control.begin() + 11}),
              (std::vector<std::uint8_t>{0x11, 0xC4, 0xA0, 0x81, 0, 0, 0xFF, 0x80, 0, 0, 0}));
    EXPECT_EQ(control[24], 0x4F);

    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const Report& r = audio[i];
        ASSERT_EQ(r.size(), Speaker::Ds4AudioReportSize);
        EXPECT_EQ(StoredCrc(r), ZlibCrc(r)) << i;
        EXPECT_EQ(r[1], 0x44);
        EXPECT_EQ(r[2], 0xA0);
        // The 16-bit counter, low byte first, counts SBC frames and not reports, so it rises by 4
        // each time: report 3 carries 12.
        EXPECT_EQ(r[3] | (r[4] << 8), static_cast<int>(4 * i));
        EXPECT_EQ(r[5], 0x02);
        for (std::size_t f = 0; f < 4; ++f) {
            // Four frames follow a six-byte header. They are joined over all reports into one
            // stream, since the decoder wants bare SBC frames without the report around them.
            const auto* frame = r.data() + 6 + f * Speaker::SbcFrameSize;
            EXPECT_EQ(frame[0], 0x9C);
            EXPECT_EQ(frame[1], 0x7F);
            EXPECT_EQ(frame[2], 0x30);
            stream.insert(stream.end(), frame, frame + Speaker::SbcFrameSize);
        }
        EXPECT_TRUE(std::all_of(r.begin() + 442, r.begin() + 458, [](auto b) { return b == 0; }));
    }
    const std::vector<float> decoded = DecodeSbc(stream, tmp);
    // Each report yields 512 samples, 128 from each of its four frames. At 32 kHz that is 16 ms of
    // sound.
    ASSERT_EQ(decoded.size(), audio.size() * 512);
    // The first two reports are silence; the tone comes after them.
    const std::vector<float> first{decoded.begin(), decoded.begin() + 1024};
    EXPECT_LT(*std::max_element(first.begin(), first.end()), 0.01f);
    // Starts at the fifth report, two after the silence, so the beginning of the tone does not
    // weigh on the measurement.
    const std::vector<float> later{decoded.begin() + 4 * 512, decoded.end()};
    EXPECT_GT(*std::max_element(later.begin(), later.end()), 0.2f);
    EXPECT_GT(ShareAt(later, 1000, 32000), 0.5);

    // A change of rumble or colour sends one report 0x11 before the next audio; no change sends
    // none.
    const std::size_t before = sent.Reports().size();
    EXPECT_TRUE(Speaker::Rumble(pad, 0x1200, 0x3400, 0xFFFFFFFF));
    EXPECT_TRUE(Speaker::SetLed(pad, 1, 2, 3));
    // Waits for two audio reports because the first may already have been under way when the
    // values changed. The feeder has stopped by now, so this relies on the lane continuing to send
    // audio reports.
    WaitForReports(0x17, 2, before);
    std::vector<Report> after = sent.Reports();
    after.erase(after.begin(), after.begin() + static_cast<long>(before));
    // The two changes may straddle one of the thread's turns: one or two reports.
    const auto controls = std::count_if(after.begin(), after.end(),
                                        [](const Report& r) { return r[0] == 0x11; });
    ASSERT_GE(controls, 1);
    ASSERT_LE(controls, 2);
    // Searched from the back: if two control reports were sent, the first may carry only the
    // rumble, while the last has both changes.
    const Report& changed = *std::find_if(after.rbegin(), after.rend(),
                                          [](const Report& r) { return r[0] == 0x11; });
    EXPECT_EQ(changed[3], 0x83);
    // Only the upper byte of each 16-bit strength is sent, the second argument first: 0x3400 gives
    // 0x34 here and 0x1200 gives 0x12 in the next byte.
    EXPECT_EQ(changed[6], 0x34);
    EXPECT_EQ(changed[7], 0x12);
    EXPECT_EQ((std::vector<std::uint8_t>{changed.begin() + 8, changed.begin() + 11}),
              (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(StoredCrc(changed), ZlibCrc(changed));
    const std::size_t settled = sent.Reports().size();
    EXPECT_TRUE(Speaker::Rumble(pad, 0x1200, 0x3400, 0xFFFFFFFF));
    WaitForReports(0x17, 2, settled);
    const std::vector<Report> last = sent.Reports();
    EXPECT_TRUE(std::none_of(last.begin() + static_cast<long>(settled), last.end(),
                             [](const Report& r) { return r[0] == 0x11; }));
    // While the lane runs, SDL is not asked.
    EXPECT_EQ(sent.leds.size(), 0u);
}

TEST_F(PadSpeakerTest, DualSenseReportsCarryOpusPackets) {
    Plug(1, DualSense);
    SinePort sine{1000};
    // Less than 512 samples: a silent packet, and the samples wait.
    ASSERT_TRUE(Speaker::SubmitPortAudio(sine.Next()));
    ASSERT_EQ(sent.effects.size(), 1u);
    const Report& route = sent.effects[0];
    ASSERT_EQ(route.size(), 47u);
    for (std::size_t i = 0; i < route.size(); ++i) {
        // Lists only the bytes that are not zero. Any other index must read 0, so a stray byte
        // fails the test and is reported with its index.
        const std::map<std::size_t, std::uint8_t> set{{0, 0xA0}, {1, 0x80}, {5, 100}, {7, 0x30},
                                                      {37, 3}};
        EXPECT_EQ(route[i], set.contains(i) ? set.at(i) : 0) << i;
    }
    WaitForReports(0x35, 2);
    // Two reports have gone out, yet the 256 samples are still queued. The lane takes 512 at once
    // or none, so a short queue is not padded with silence and used up.
    EXPECT_EQ(Speaker::QueuedSamples(FakePad(1)), 256u);

    std::thread feeder{[&] {
        for (int i = 0; i < 40; ++i) {
            Speaker::SubmitPortAudio(sine.Next());
            std::this_thread::sleep_for(std::chrono::microseconds(5333));
        }
    }};
    const std::vector<Report> reports = WaitForReports(0x35, 16);
    feeder.join();

    int error = 0;
    // One decoder serves all packets in order, because Opus carries state from one packet to the
    // next.
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
    ASSERT_EQ(error, OPUS_OK);
    std::vector<float> decoded;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const Report& r = reports[i];
        ASSERT_EQ(r.size(), Speaker::DualSenseReportSize);
        EXPECT_EQ(StoredCrc(r), ZlibCrc(r)) << i;
        // The upper half of this byte is a counter that wraps after 16 reports, so report 17 has
        // 0x10. Byte 10 counts the same reports in full and wraps after 256.
        EXPECT_EQ(r[1], static_cast<std::uint8_t>((i % 16) << 4));
        EXPECT_EQ(r[10], static_cast<std::uint8_t>(i));
        EXPECT_EQ((std::vector<std::uint8_t>{r[2], r[3], r[4], r[9], r[11], r[12]}),
                  (std::vector<std::uint8_t>{0x91, 0x07, 0xFE, 0x30, 0x93, 0xC8}));
        EXPECT_EQ(opus_packet_get_nb_frames(r.data() + 13, 200), 1);
        // Each packet holds one frame of 480 samples per channel, 10 ms at 48 kHz, interleaved as
        // left and right.
        std::array<float, 480 * 2> pcm{};
        ASSERT_EQ(opus_decode_float(decoder, r.data() + 13, 200, pcm.data(), 480, 0), 480) << i;
        for (std::size_t f = 0; f < 480; ++f) {
            // The sound was mono, but the codec is lossy, so the channels may differ slightly.
            // Only the left one is kept.
            EXPECT_NEAR(pcm[2 * f], pcm[2 * f + 1], 0.02f);
            decoded.push_back(pcm[2 * f]);
        }
    }
    opus_decoder_destroy(decoder);
    const std::vector<float> first{decoded.begin(), decoded.begin() + 480};
    EXPECT_LT(*std::max_element(first.begin(), first.end()), 0.01f);
    // 512 samples squeezed into 480: the tone plays 16/15 higher. A busy machine can leave gaps
    // in the feed, so the pitch is judged per packet that carries sound.
    int toned = 0;
    for (std::size_t at = 480; at + 480 <= decoded.size(); at += 480) {
        const std::vector<float> packet{decoded.begin() + at, decoded.begin() + at + 480};
        // The peak is tested first, so silent packets are passed over. 1000 × 16 / 15 is about
        // 1066.7 Hz, the pitch expected after squeezing.
        if (*std::max_element(packet.begin(), packet.end()) > 0.2f &&
            ShareAt(packet, 1000.0 * 16 / 15, 48000) > 0.5) {
            ++toned;
        }
    }
    EXPECT_GE(toned, 4);
}

TEST_F(PadSpeakerTest, FailingWritesForTwoSecondsHandTheSoundBack) {
    Input::Gamepad* pad = Plug(1, Ds4);
    SinePort sine{1000};
    // Set before the first submission, so the lane's writes fail from the start.
    sent.fail_writes = true;
    ASSERT_TRUE(Speaker::SubmitPortAudio(sine.Next()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Still trying.
    EXPECT_TRUE(Speaker::SubmitPortAudio(sine.Next()));
    // Each poll submits another buffer. The lane has given up once a submission is refused, which
    // tells the caller to play the sound elsewhere.
    ASSERT_TRUE(::Test::WaitUntil([&] { return !Speaker::SubmitPortAudio(sine.Next()); }));
    EXPECT_THAT(LoggedLine("Pad speaker stream stopped: stand-in error"),
                HasSubstr("[Input] <Warning>"));
    // Rumble and light bar go through SDL again.
    const std::size_t rumbles = sent.rumbles.size();
    Speaker::Rumble(pad, 1, 2, 3);
    Speaker::SetLed(pad, 4, 5, 6);
    EXPECT_EQ(sent.rumbles.size(), rumbles + 1);
    EXPECT_EQ(sent.leds.back(), Input::PackColor(4, 5, 6));
}

} // namespace
