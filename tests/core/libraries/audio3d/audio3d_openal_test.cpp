// The OpenAL variant through the guest on OpenAL Soft's wave writer: the port attributes, the
// spatial set-up, bundles and what each source was given (read back from OpenAL and through the
// recording seam), the waits on a stalled device, pruning, the audio-out fallback and the
// surround bed through the output-mode seam.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/libraries/audio/openal_manager.h"
#include "core/libraries/audio3d/audio3d_fixture.h"
#include "core/libraries/audio3d/audio3d_openal.h"
#include "core/libraries/audio3d/audio3d_openal_fixture.h"

namespace Audio3dTest {
namespace {

// Guest calls are described by Make and run as a batch by Run, which gives back one 64-bit result
// per call in call order, so each expected vector lines up with its calls. Do runs a single call.
// These are the codes the tests compare with; 0 is success.
constexpr std::uint64_t InvalidPort = Code(ORBIS_AUDIO3D_ERROR_INVALID_PORT);
constexpr std::uint64_t InvalidParameter = Code(ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER);
constexpr std::uint64_t NotReady = Code(ORBIS_AUDIO3D_ERROR_NOT_READY);

// Every buffer queued on a source, in order.
struct Queued {
    // The OpenAL name of the source. Names can be handed out again once a source is deleted, so
    // records are only meaningful between two clearings of the list.
    std::uint32_t source;
    std::vector<std::uint8_t> bytes;
    int format;
};
// Filled by Record and read through QueuedOn. Both take the mutex below, because the buffers need
// not be queued on the test's own thread.
std::vector<Queued> g_queued;
std::mutex g_queued_mutex;

// Hooked into the spatial output as the probe's on_queue. The bytes are copied, so a test can
// compare them after the caller has reused or freed its buffer.
void Record(std::uint32_t source, const void* data, std::uint32_t bytes, int format) {
    std::scoped_lock lock{g_queued_mutex};
    const auto* const at = static_cast<const std::uint8_t*>(data);
    g_queued.push_back(Queued{source, std::vector<std::uint8_t>(at, at + bytes), format});
}

// Returns copies taken under the lock, so a test can inspect them freely while more buffers
// arrive. A source that was given nothing yields an empty vector, which the tests catch by
// asserting the size before indexing.
std::vector<Queued> QueuedOn(std::uint32_t source) {
    std::scoped_lock lock{g_queued_mutex};
    std::vector<Queued> found;
    for (const Queued& q : g_queued) {
        if (q.source == source) {
            found.push_back(q);
        }
    }
    return found;
}

// Fixture that adds to the guest set-up a recorder of queued buffers and helpers reading state
// back from OpenAL. The source readers work on the current context, so a test calls Current after
// its guest calls and before them.
class OpenAL : public Audio3dGuest {
protected:
    void SetUp() override {
        Audio3dGuest::SetUp();
        {
            // Records of an earlier test would be counted under the same source names, so the list
            // starts empty.
            std::scoped_lock lock{g_queued_mutex};
            g_queued.clear();
        }
        // StartBackend installs an empty probe, so Record has to be hooked in after it has run. A
        // probe replaces the former one whole; fields not set here keep their defaults.
        SpatialProbe probe;
        probe.on_queue = Record;
        SetSpatialProbe(probe);
    }

    // Makes the port's context current on the test's thread.
    static void Current(const Port& port) {
        // A failed assertion in a helper returns from the helper and marks the test as failed, but
        // the test's own body goes on.
        ASSERT_TRUE(
            Libraries::AudioOut::OpenALManager::Instance().MakeContextCurrent(port.device_name));
    }

    // OpenAL leaves the output untouched when a query fails, so -99 coming back means a bad source
    // name, an unknown attribute or no current context, not a real value.
    static float SourceFloat(std::uint32_t source, ALenum what) {
        float value = -99.0f;
        alGetSourcef(source, what, &value);
        return value;
    }

    static ALint SourceInt(std::uint32_t source, ALenum what) {
        ALint value = -99;
        alGetSourcei(source, what, &value);
        return value;
    }

    static std::array<float, 3> SourcePosition(std::uint32_t source) {
        std::array<float, 3> p{-99, -99, -99};
        alGetSource3f(source, AL_POSITION, &p[0], &p[1], &p[2]);
        return p;
    }

    // Stops or restarts the device's mixing, so no buffer is played meanwhile.
    static void PauseDevice(const Port& port, bool pause) {
        Current(port);
        // The device is taken from the context just made current, which is why Current comes
        // first. Pausing is an extension of OpenAL Soft, so its functions are looked up at run
        // time and not linked.
        ALCdevice* const device = alcGetContextsDevice(alcGetCurrentContext());
        using Fn = void(ALC_APIENTRY*)(ALCdevice*);
        const auto fn = reinterpret_cast<Fn>(
            alcGetProcAddress(device, pause ? "alcDevicePauseSOFT" : "alcDeviceResumeSOFT"));
        ASSERT_NE(fn, nullptr);
        fn(device);
    }
};

TEST_F(OpenAL, OnlyThisVariantIsBoundAndItListsSixAttributes) {
    const std::uint32_t port = OpenPort();
    // Starts as zeros, so the expected zeros after the fourth entry show that nothing was written
    // past the capacity of 4.
    std::array<std::uint32_t, 8> ids{};
    // The count goes both ways: capacity in, number of ids out. With capacity 4 the first four ids
    // come back and the count stays 4; with a null array the total of 6 is reported.
    std::uint32_t four = 4, none = 0;
    EXPECT_EQ(Run({Make(PortGetAttributesSupported, port, ids.data(), &four),
                   Make(PortGetAttributesSupported, port, nullptr, &none)}),
              (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(four, 4u);
    EXPECT_EQ(none, 6u);
    EXPECT_EQ(ids, (std::array<std::uint32_t, 8>{1, 3, 5, 4, 0, 0, 0, 0}));
    // The plain mix's warning never shows: its Advance is not the one bound.
    OrbisAudio3dOpenParameters p{};
    ASSERT_EQ(Do(GetDefaultOpenParameters, &p), 0u);
    // The default queue depth is 2, so two advances fit and the third is refused with NotReady,
    // its mix being dropped.
    EXPECT_EQ(Run({Make(PortAdvance, port), Make(PortAdvance, port), Make(PortAdvance, port)}),
              (std::vector<std::uint64_t>{0, 0, NotReady}));
    EXPECT_TRUE(LoggedContains("queue full (depth=2), dropping advance"));
    EXPECT_FALSE(LoggedContains("mixed queue full"));
}

TEST_F(OpenAL, ThePortAttributesAreClampedAndTheReverbSlotFollowsTheLevel) {
    const std::uint32_t port = OpenPort();
    const float loud = 1.5f, small = 0.05f, big = 10.0f, half = 0.5f;
    // In order: 1.5 is clamped to 1, the same again changes nothing, 0.05 is raised to 0.1, sizes
    // 2 and 3 are below the 4 bytes of a float, an unknown attribute is logged yet succeeds, a
    // null value is refused, and port 3 does not exist.
    const auto r = Run({
        Make(PortSetAttribute, port, PortAttributeLateReverbLevel, &loud, 4),
        Make(PortSetAttribute, port, PortAttributeLateReverbLevel, &loud, 4),
        Make(PortSetAttribute, port, PortAttributeDownmixSpreadRadius, &small, 4),
        Make(PortSetAttribute, port, PortAttributeLateReverbLevel, &loud, 2),
        Make(PortSetAttribute, port, PortAttributeDownmixSpreadRadius, &loud, 3),
        Make(PortSetAttribute, port, 0x10003, &loud, 4),
        Make(PortSetAttribute, port, PortAttributeLateReverbLevel, nullptr, 4),
        Make(PortSetAttribute, 3, PortAttributeLateReverbLevel, &loud, 4),
    });
    EXPECT_EQ(r, (std::vector<std::uint64_t>{0, 0, 0, InvalidParameter, InvalidParameter, 0,
                                             InvalidParameter, InvalidPort}));
    const auto opened = FindOpenPort(port);
    EXPECT_EQ(opened->late_reverb_level, 1.0f);
    EXPECT_EQ(opened->downmix_spread_radius, 0.1f);
    const std::string log = Logged();
    std::size_t lines = 0;
    // Counts the occurrences by searching again from one character past the last hit. Two
    // successful sets of the same level must leave a single line, since the second finds the level
    // already at 1.
    for (std::size_t at = log.find("late reverb level = 1"); at != std::string::npos;
         at = log.find("late reverb level = 1", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << "the same level again does nothing";
    EXPECT_TRUE(LoggedContains("LATE_REVERB_LEVEL attribute_size < sizeof(float)"));
    EXPECT_TRUE(LoggedContains("DOWNMIX_SPREAD_RADIUS attribute_size < sizeof(float)"));
    EXPECT_TRUE(LoggedContains("unknown port attribute 0x10003 (size 4)"));
    EXPECT_EQ(Do(PortSetAttribute, port, PortAttributeDownmixSpreadRadius, &big, 4), 0u);
    // The upper bound: 10 becomes 2, so the radius is kept within 0.1 to 2.
    EXPECT_EQ(opened->downmix_spread_radius, 2.0f);

    // The set-up applies the level set before it; a later level reaches the slot.
    ASSERT_EQ(Do(PortAdvance, port), 0u);
    // The spatial output is set up by the first advance, not when the port opens; until then there
    // is no slot, and the level is merely stored in the port.
    ASSERT_TRUE(opened->reverb_ready);
    EXPECT_TRUE(LoggedContains("EFX late reverb ready (level 1)"));
    Current(*opened);
    // The effect functions belong to the EFX extension and are fetched through the current
    // context, so this has to follow Current.
    const auto get_gain = reinterpret_cast<LPALGETAUXILIARYEFFECTSLOTF>(
        alGetProcAddress("alGetAuxiliaryEffectSlotf"));
    ASSERT_NE(get_gain, nullptr);
    float gain = -1.0f;
    get_gain(opened->reverb_slot, AL_EFFECTSLOT_GAIN, &gain);
    EXPECT_EQ(gain, 1.0f);
    EXPECT_EQ(Do(PortSetAttribute, port, PortAttributeLateReverbLevel, &half, 4), 0u);
    // The context is made current once more, because the guest call in between may have left
    // another one, or none, current on this thread.
    Current(*opened);
    get_gain(opened->reverb_slot, AL_EFFECTSLOT_GAIN, &gain);
    EXPECT_EQ(gain, 0.5f);
}

TEST_F(OpenAL, ThePortSetsUpOnceWithARingThatOutlastsADeviceUpdate) {
    const std::uint32_t port = OpenPort();
    std::uint32_t id = 0;
    ASSERT_EQ(Do(ObjectReserve, port, &id), 0u);
    std::vector<std::int16_t> mono(256, 1000);
    // The leading 0 marks 16-bit samples; the tests that pass floats have 1 there. The structure
    // holds a pointer to the samples, so the vector has to outlive the calls that use it.
    OrbisAudio3dPcm pcm{0, 0, mono.data(), 256, 0};
    const float gain = 1.0f;
    const std::array<OrbisAudio3dAttribute, 2> elements{
        {{AttributePcm, 0, &pcm, sizeof(pcm)}, {AttributeGain, 0, &gain, 4}}};
    // Two advances queue two bundles and the blocking push submits one. That is why a single
    // buffer per source is expected further down, and a queue level of 1.
    ASSERT_EQ(Run({Make(ObjectSetAttributes, port, id, 2, elements.data()), Make(PortAdvance, port),
                   Make(PortAdvance, port), Make(PortPush, port, 1)}),
              (std::vector<std::uint64_t>{0, 0, 0, 0}));
    const auto opened = FindOpenPort(port);
    EXPECT_TRUE(opened->spatial_ok);
    // 256 frames at 48 kHz last 256 * 1000000 / 48000 = 5333.3 microseconds, cut to a whole
    // number.
    EXPECT_EQ(opened->period_us, 5333u);
    // The queue depth of 2, two more, and the device's update: the device mixes a whole update
    // at once, and a source holding less runs dry meanwhile.
    Current(*opened);
    ALCint refresh = 0;
    alcGetIntegerv(alcGetContextsDevice(alcGetCurrentContext()), ALC_REFRESH, 1, &refresh);
    ASSERT_GT(refresh, 0);
    const std::size_t ring = opened->bed_source.buffers.size();
    // For example, at a refresh of 50 the update is 960 frames: the ring must hold at least 1024 +
    // 960 = 1984 frames, so 8 buffers, and the upper bound is 4 + 1215 / 256 + 1 = 9. The bounds
    // leave room for one spare buffer.
    EXPECT_GE(ring * 256, 4 * 256 + 48000 / static_cast<std::size_t>(refresh));
    EXPECT_LE(ring, 4u + (48000 / static_cast<std::size_t>(refresh) + 255) / 256 + 1);
    EXPECT_EQ(opened->objects.at(id).source.buffers.size(), ring);
    EXPECT_TRUE(LoggedContains(fmt::format(
        "Spatial output initialized on OpenAL device 'Default Device' (granularity 256, ring {})",
        ring)));
    EXPECT_EQ(opened->audio_out_handle, -1) << "no audio-out port on the spatial path";
    // Both start at 9, a value the call cannot give at depth 2, so an output left unwritten would
    // show.
    std::uint32_t level = 9, available = 9;
    EXPECT_EQ(Do(PortGetQueueLevel, port, &level, &available), 0u);
    EXPECT_EQ(level, 1u);
    EXPECT_EQ(available, 1u);
    EXPECT_TRUE(opened->has_direct_channels);
    EXPECT_EQ(SourceInt(opened->bed_source.source, AL_DIRECT_CHANNELS_SOFT), 1);
    EXPECT_EQ(SourceFloat(opened->bed_source.source, AL_GAIN), 1.0f);
    // OpenAL clamps a source's gain to its maximum, which is 1 by default; it must be raised or
    // object gains above 1 would be cut off.
    EXPECT_EQ(SourceFloat(opened->bed_source.source, AL_MAX_GAIN), 16.0f);
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_NONE);
    // The bed of the first mix (silence, folded to stereo) and the object's mono buffer.
    const auto bed = QueuedOn(opened->bed_source.source);
    ASSERT_EQ(bed.size(), 1u);
    EXPECT_EQ(bed[0].format, AL_FORMAT_STEREO16);
    // 256 frames of 2 channels at 2 bytes each make 1024 bytes; the mono object buffer holds half
    // of that, 512.
    EXPECT_EQ(bed[0].bytes.size(), 1024u);
    const auto object = QueuedOn(opened->objects.at(id).source.source);
    ASSERT_EQ(object.size(), 1u);
    EXPECT_EQ(object[0].format, AL_FORMAT_MONO16);
    EXPECT_EQ(std::memcmp(object[0].bytes.data(), mono.data(), 512), 0);

    // Closing takes the output down and leaves the device.
    EXPECT_EQ(Do(PortClose, port), 0u);
    EXPECT_TRUE(LoggedContains("Port unregistered from '"));
    EXPECT_TRUE(LoggedContains("Cleaning up OpenAL device '"));
}

TEST_F(OpenAL, WithoutADeviceThePortPlaysThroughAudioOut) {
    // The device name has to be changed before the port's first advance, because that is when the
    // spatial output looks for its device.
    EmulatorSettingsImpl::GetInstance()->audio.openal_main_output_device.value = "None";
    const std::uint32_t port = OpenPort();
    // At depth 2 the third advance is refused although a push came between, so the asynchronous
    // push left the queue as it was. The blocking push then takes one mix, leaving the single
    // entry checked at the end.
    EXPECT_EQ(Run({Make(PortAdvance, port), Make(PortPush, port, 0), Make(PortAdvance, port),
                   Make(PortAdvance, port), Make(PortPush, port, 1)}),
              (std::vector<std::uint64_t>{0, 0, 0, NotReady, 0}));
    const std::string warning =
        "OpenAL device 'None' unavailable for spatial output, using AudioOut path";
    EXPECT_TRUE(LoggedContains(warning));
    const std::string log = Logged();
    // The first and the last occurrence being the same means one occurrence; that the text is
    // there at all was checked just above. Later advances must not try the device and warn again.
    EXPECT_EQ(log.find(warning), log.rfind(warning)) << "once";
    EXPECT_TRUE(LoggedContains("queue full (depth=2), dropping advance"));
    const auto opened = FindOpenPort(port);
    EXPECT_FALSE(opened->spatial_ok);
    EXPECT_GE(opened->audio_out_handle, 0);
    EXPECT_EQ(opened->mixed_queue.size(), 1u);
    EXPECT_TRUE(opened->bundle_queue.empty());
}

// One row of the placement table: the attributes the guest sets, followed by what must be read
// back from the source. Guest z points the other way from OpenAL's, so z = 1 is expected as -1.
struct ObjectCase {
    const char* what;
    std::array<float, 3> position;
    bool has_position;
    float spread;
    std::uint32_t passthrough;
    // What the source is given.
    std::array<float, 3> al_position;
    // A pass-through object is expected at the origin relative to the listener, so its guest
    // position has no effect on the sound.
    bool relative;
    float radius; // < 0: not looked at
    // Set for the pass-through row: its mono samples are then queued as stereo with one silent
    // side and sent straight to the output channels.
    bool direct;
};

TEST_F(OpenAL, EachFramePlacesItsSourceByTheAttributesAsTheyWereAtTheMix) {
    const float pi = std::numbers::pi_v<float>;
    // At distance 4 the expected radii fit distance times the tangent of half the spread, capped
    // at 100: a right angle gives 4 * 1 = 4, no spread gives 0, and 3.1 gives about 192, so 100.
    // At distance 1000 a right angle is capped as well. The two sources at distance 1 are expected
    // at 100 even without spread.
    const std::vector<ObjectCase> cases{
        {"in front", {0, 0, 1}, true, 0, 0, {0, 0, -1}, false, 100, false},
        {"to the right", {1, 0, 0}, true, 0, 0, {1, 0, 0}, false, 100, false},
        {"at 4 with a right angle", {0, 4, 0}, true, pi / 2, 0, {0, 4, 0}, false, 4, false},
        {"at 4 without spread", {4, 0, 0}, true, 0, 0, {4, 0, 0}, false, 0, false},
        {"at 4 spread all round", {4, 0, 0}, true, 3.1f, 0, {4, 0, 0}, false, 100, false},
        {"far with a right angle", {0, 0, 1000}, true, pi / 2, 0, {0, 0, -1000}, false, 100, false},
        {"on the right only", {5, 5, 5}, true, 0, 2, {0, 0, 0}, true, -1, true},
        {"pass-through 3 counts as placed", {2, 3, 4}, true, 0, 3, {2, 3, -4}, false, -1, false},
    };
    const std::uint32_t port = OpenPort(8);
    ::Test::GuestVector<std::uint32_t> ids(cases.size());
    std::vector<Call> reserve;
    for (std::uint32_t& id : ids) {
        reserve.push_back(Make(ObjectReserve, port, &id));
    }
    ASSERT_EQ(Run(reserve), std::vector<std::uint64_t>(cases.size(), 0));
    std::vector<float> samples(256);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = std::sin(static_cast<float>(i) * 0.1f) * 0.5f;
    }
    // The first two samples are replaced by values with known results: 1.5 must clamp to 32767,
    // and -0.5 * 32767 = -16383.5 is cut towards zero to -16383.
    samples[0] = 1.5f;
    samples[1] = -0.5f;
    OrbisAudio3dPcm pcm{1, 0, samples.data(), 256, 0};
    const float gain = 2.0f;
    // Sized before the loop and never grown, so the pointers to its elements stored in the calls
    // stay valid until Run has finished.
    std::vector<std::array<OrbisAudio3dAttribute, 5>> elements(cases.size());
    std::vector<Call> calls;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        elements[i] = {{{AttributePcm, 0, &pcm, sizeof(pcm)},
                        {AttributeGain, 0, &gain, 4},
                        {AttributePosition, 0, &cases[i].position, 12},
                        {AttributeSpread, 0, &cases[i].spread, 4},
                        {AttributePassthrough, 0, &cases[i].passthrough, 4}}};
        calls.push_back(Make(ObjectSetAttributes, port, ids[i], 5, elements[i].data()));
    }
    // Half volume: the object's gain of 2 reaches OpenAL as 1.
    EmulatorSettingsImpl::GetInstance()->general.volume_slider.value = 50;
    calls.push_back(Make(PortAdvance, port));
    ASSERT_EQ(Run(calls), std::vector<std::uint64_t>(calls.size(), 0));
    const auto opened = FindOpenPort(port);
    ASSERT_EQ(opened->bundle_queue.size(), 1u);
    ASSERT_EQ(opened->bundle_queue[0].frames.size(), cases.size());
    // Changed after the mix: the frame keeps what it was given.
    const std::array<float, 3> moved{9, 9, 9};
    // The bundle is still waiting here, so a submission that read the object instead of its frame
    // would place the first source at 9, 9, -9 and fail the table.
    ASSERT_EQ(Do(ObjectSetAttribute, port, ids[0], AttributePosition, &moved, 12), 0u);
    ASSERT_EQ(Do(PortFlush, port), 0u);

    Current(*opened);
    EXPECT_EQ(SourceFloat(opened->bed_source.source, AL_GAIN), 0.5f);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ObjectCase& c = cases[i];
        const std::uint32_t source = opened->objects.at(ids[i]).source.source;
        ASSERT_NE(source, 0u) << c.what;
        EXPECT_EQ(SourcePosition(source), c.al_position) << c.what;
        EXPECT_EQ(SourceInt(source, AL_SOURCE_RELATIVE), c.relative ? 1 : 0) << c.what;
        EXPECT_EQ(SourceFloat(source, AL_GAIN), 1.0f) << c.what;
        EXPECT_EQ(SourceInt(source, AL_DIRECT_CHANNELS_SOFT), c.direct ? 1 : 0) << c.what;
        // The radius exists only where the device offers that extension; a negative entry in the
        // table skips the check too.
        if (c.radius >= 0 && opened->has_source_radius) {
            EXPECT_NEAR(SourceFloat(source, AL_SOURCE_RADIUS), c.radius, 1e-3f) << c.what;
        }
        const auto queued = QueuedOn(source);
        ASSERT_EQ(queued.size(), 1u) << c.what;
        std::vector<std::int16_t> got(queued[0].bytes.size() / 2);
        std::memcpy(got.data(), queued[0].bytes.data(), queued[0].bytes.size());
        if (c.direct) {
            EXPECT_EQ(queued[0].format, AL_FORMAT_STEREO16);
            ASSERT_EQ(got.size(), 512u);
            EXPECT_EQ(got[0], 0);
            EXPECT_EQ(got[1], 32767) << "1.5 clamps";
            // Samples are interleaved, so index 3 is the right channel of the second frame, where
            // the -0.5 went.
            EXPECT_EQ(got[3], -16383);
            for (std::size_t f = 0; f < 256; ++f) {
                ASSERT_EQ(got[2 * f], 0) << "nothing on the left";
            }
        } else {
            EXPECT_EQ(queued[0].format, AL_FORMAT_MONO16);
            ASSERT_EQ(got.size(), 256u);
            EXPECT_EQ(got[0], 32767);
            EXPECT_EQ(got[1], -16383);
            EXPECT_EQ(got[100], static_cast<std::int16_t>(samples[100] * 32767.0f));
        }
    }
    EXPECT_TRUE(opened->reverb_ready);

    // A change of the volume reaches the bed source at the first submission 50 ms on.
    EmulatorSettingsImpl::GetInstance()->general.volume_slider.value = 100;
    // The fake clock moves only through a sleep or AdvanceClock, so for the port no time has
    // passed since the last look at the volume and the old gain must remain.
    ASSERT_EQ(Run({Make(PortAdvance, port), Make(PortFlush, port)}),
              (std::vector<std::uint64_t>{0, 0}));
    Current(*opened);
    EXPECT_EQ(SourceFloat(opened->bed_source.source, AL_GAIN), 0.5f) << "checked too lately";
    AdvanceClock(50'000);
    ASSERT_EQ(Run({Make(PortAdvance, port), Make(PortFlush, port)}),
              (std::vector<std::uint64_t>{0, 0}));
    Current(*opened);
    EXPECT_EQ(SourceFloat(opened->bed_source.source, AL_GAIN), 1.0f);

    // A reset silences the source and gives its buffers back; the source stays.
    const std::uint32_t source = opened->objects.at(ids[0]).source.source;
    ASSERT_EQ(Do(ObjectSetAttribute, port, ids[0], AttributeResetState, nullptr, 0), 0u);
    Current(*opened);
    EXPECT_EQ(opened->objects.at(ids[0]).source.source, source);
    EXPECT_EQ(SourceFloat(source, AL_GAIN), 0.0f);
    EXPECT_EQ(SourceInt(source, AL_SOURCE_STATE), AL_STOPPED);
    // Stopping a source marks its queued buffers as processed, which lets them be taken off and
    // reused. As many free buffers as the bed has in its ring means none was lost.
    EXPECT_EQ(opened->objects.at(ids[0]).source.free_buffers.size(),
              opened->bed_source.buffers.size())
        << "the whole ring";
    EXPECT_GE(opened->bed_source.buffers.size(), 10u) << "depth 8, 2 and the device's update";
}

// One bundle is left waiting from the set-up, so each round of advance and asynchronous push goes
// from 1 to 2 and back to 1. After as many rounds as the ring has buffers the bed is full, and the
// extra round's bundle cannot go, leaving 2.
TEST_F(OpenAL, AStalledDeviceMakesPushesWaitAndThenDropEachBundle) {
    const std::uint32_t port = OpenPort();
    ASSERT_EQ(Do(PortAdvance, port), 0u);
    const auto opened = FindOpenPort(port);
    ASSERT_TRUE(opened->spatial_ok);
    // The set-up has to come first, since before it the port has no device to pause.
    PauseDevice(*opened, true);
    // Fill the bed ring: a ring's worth of bundles go, the next stays first in line.
    const std::size_t ring = opened->bed_source.buffers.size();
    std::vector<Call> fill;
    for (std::size_t i = 0; i < ring + 1; ++i) {
        fill.push_back(Make(PortAdvance, port));
        fill.push_back(Make(PortPush, port, 0));
    }
    const auto r = Run(fill);
    PauseDevice(*opened, true);
    EXPECT_EQ(r, std::vector<std::uint64_t>(fill.size(), 0));
    EXPECT_EQ(QueuedOn(opened->bed_source.source).size(), ring);
    ASSERT_EQ(opened->bundle_queue.size(), 2u) << "the asynchronous push left its bundle";
    const std::uint64_t before = Sleeps();
    // A blocking push waits in half periods for a second, then drops the bundle.
    EXPECT_EQ(Do(PortPush, port, 1), 0u);
    // Half of 5333 is 2666 microseconds. After 375 sleeps 999750 have passed, still short of a
    // second; the 376th reaches 1002416 and ends the wait. The push still returns 0, so a lost
    // bundle shows only in the log.
    EXPECT_EQ(Sleeps() - before, 376u);
    EXPECT_EQ(LastSleep(), 2666u);
    EXPECT_TRUE(LoggedContains("Spatial submit timed out, dropping frame"));
    EXPECT_EQ(opened->bundle_queue.size(), 1u);
    // A flush drops each waiting bundle after its second.
    ASSERT_EQ(Do(PortAdvance, port), 0u);
    const std::uint64_t flushed = Sleeps();
    EXPECT_EQ(Do(PortFlush, port), 0u);
    // The queue is at its depth of 2 again, and each bundle gets a second of its own, so the waits
    // add up instead of sharing one limit.
    EXPECT_EQ(Sleeps() - flushed, 2 * 376u);
    EXPECT_TRUE(opened->bundle_queue.empty());
    PauseDevice(*opened, false);
}

TEST_F(OpenAL, AFrameWhoseObjectRingIsFullIsDroppedAndTheOthersGoOn) {
    const std::uint32_t port = OpenPort();
    std::array<std::uint32_t, 2> ids{};
    ASSERT_EQ(Run({Make(ObjectReserve, port, &ids[0]), Make(ObjectReserve, port, &ids[1])}),
              (std::vector<std::uint64_t>{0, 0}));
    std::vector<std::int16_t> mono(256, 300);
    OrbisAudio3dPcm pcm{0, 0, mono.data(), 256, 0};
    const OrbisAudio3dAttribute element{AttributePcm, 0, &pcm, sizeof(pcm)};
    // Sets the output up before the device is paused. This bundle has no object audio and stays
    // queued until the first flush, which accounts for the extra bed buffer counted at the end.
    ASSERT_EQ(Do(PortAdvance, port), 0u);
    const auto opened = FindOpenPort(port);
    PauseDevice(*opened, true);
    // Object 1 gets a frame every round and object 2 only in the last; the bed ring is emptied
    // between rounds, the object's is not: two rounds more than its ring holds.
    const std::size_t ring = opened->bed_source.buffers.size();
    const std::size_t rounds = ring + 2;
    for (std::size_t round = 0; round < rounds; ++round) {
        std::vector<Call> calls{Make(ObjectSetAttributes, port, ids[0], 1, &element)};
        if (round == rounds - 1) {
            calls.push_back(Make(ObjectSetAttributes, port, ids[1], 1, &element));
        }
        calls.push_back(Make(PortAdvance, port));
        calls.push_back(Make(PortFlush, port));
        // The guest gets 0 in the last rounds too: a frame dropped for a full object ring is not
        // reported as an error of the flush.
        ASSERT_EQ(Run(calls), std::vector<std::uint64_t>(calls.size(), 0)) << round;
        Current(*opened);
        // Stopping works on a paused device and turns the bed's buffers into processed ones, so
        // the next flush finds room. Without it the bed would fill first and whole bundles would
        // time out, never reaching the object's limit.
        alSourceStop(opened->bed_source.source);
    }
    PauseDevice(*opened, false);
    EXPECT_TRUE(LoggedContains("Object 1 ring full, dropping frame"));
    EXPECT_FALSE(LoggedContains("Object 2 ring full"));
    EXPECT_EQ(QueuedOn(opened->objects.at(ids[0]).source.source).size(), ring);
    EXPECT_EQ(QueuedOn(opened->objects.at(ids[1]).source.source).size(), 1u);
    // One bed buffer per round plus the one from the set-up: the dropped object frames did not
    // hold back their bundles.
    EXPECT_EQ(QueuedOn(opened->bed_source.source).size(), rounds + 1);
}

TEST_F(OpenAL, AnObjectGoesOnlyWhenNoWaitingBundleNamesIt) {
    const std::uint32_t port = OpenPort();
    std::array<std::uint32_t, 2> ids{};
    ASSERT_EQ(Run({Make(ObjectReserve, port, &ids[0]), Make(ObjectReserve, port, &ids[1])}),
              (std::vector<std::uint64_t>{0, 0}));
    std::vector<std::int16_t> mono(256, 300);
    OrbisAudio3dPcm pcm{0, 0, mono.data(), 256, 0};
    // The first object is given both elements, so it has audio for two mixes; the second is given
    // a count of 1 and so has audio for the first mix alone.
    const std::array<OrbisAudio3dAttribute, 2> two{
        {{AttributePcm, 0, &pcm, sizeof(pcm)}, {AttributePcm, 0, &pcm, sizeof(pcm)}}};
    const auto opened = FindOpenPort(port);
    // Two objects with audio and a bed: one bundle with two frames; then only one has audio.
    std::vector<std::int16_t> bed(512, 1);
    ASSERT_EQ(Run({Make(ObjectSetAttributes, port, ids[0], 2, two.data()),
                   Make(ObjectSetAttributes, port, ids[1], 1, two.data()),
                   Make(BedWrite, port, 2, 0, bed.data(), 256), Make(PortAdvance, port),
                   Make(ObjectUnreserve, port, ids[0]), Make(PortAdvance, port)}),
              std::vector<std::uint64_t>(6, 0));
    ASSERT_EQ(opened->bundle_queue.size(), 2u);
    EXPECT_EQ(opened->bundle_queue[0].frames.size(), 2u);
    EXPECT_EQ(opened->bundle_queue[1].frames.size(), 1u);
    // Unreserving only marks the object, as queued frames still need its source to play on.
    EXPECT_TRUE(opened->objects.at(ids[0]).removal_pending);
    // The first push submits the first bundle; the second still names the object.
    ASSERT_EQ(Run({Make(PortPush, port, 0), Make(PortAdvance, port)}),
              (std::vector<std::uint64_t>{0, 0}));
    EXPECT_TRUE(opened->objects.contains(ids[0]));
    // Noted while the entry exists, because the source's name is lost once the object has left the
    // map.
    const std::uint32_t source = opened->objects.at(ids[0]).source.source;
    ASSERT_NE(source, 0u);
    ASSERT_EQ(Run({Make(PortPush, port, 0), Make(PortAdvance, port)}),
              (std::vector<std::uint64_t>{0, 0}));
    EXPECT_FALSE(opened->objects.contains(ids[0]));
    Current(*opened);
    EXPECT_EQ(alIsSource(source), AL_FALSE) << "its source went with it";

    // Unreserved with an empty queue, an object goes at once with its source.
    const std::uint32_t other = opened->objects.at(ids[1]).source.source;
    ASSERT_NE(other, 0u);
    ASSERT_EQ(Do(ObjectUnreserve, port, ids[1]), 0u);
    Current(*opened);
    EXPECT_EQ(alIsSource(other), AL_FALSE);
}

TEST_F(OpenAL, ASurroundEndpointKeepsTheBedAtItsChannelCount) {
    struct Case {
        int mode;
        std::uint32_t channels;
        const char* format;
    };
    // A 6.1 endpoint is expected to get the 5.1 layout, as the bed is kept at either 6 or 8
    // channels.
    for (const Case c : {Case{ALC_7POINT1_SOFT, 8, "AL_FORMAT_71CHN16"},
                         Case{ALC_5POINT1_SOFT, 6, "AL_FORMAT_51CHN16"},
                         Case{ALC_6POINT1_SOFT, 6, "AL_FORMAT_51CHN16"}}) {
        // The probe is replaced whole, so on_queue must be given again along with the output mode,
        // or nothing would be recorded.
        SpatialProbe probe;
        probe.has_output_mode = true;
        probe.output_mode = c.mode;
        probe.on_queue = Record;
        SetSpatialProbe(probe);
        {
            std::scoped_lock lock{g_queued_mutex};
            // The port of the round before is gone and its source name may be reused, which would
            // add its buffer to this round's count.
            g_queued.clear();
        }
        const std::uint32_t port = OpenPort();
        std::vector<float> bed(6 * 256, 0.0f);
        for (std::size_t f = 0; f < 256; ++f) {
            for (std::size_t ch = 0; ch < 6; ++ch) {
                // Each channel has its own constant level, 0.1 to 0.6, so a swapped or mixed
                // channel shows as a wrong value.
                bed[6 * f + ch] = 0.1f * static_cast<float>(ch + 1);
            }
        }
        ASSERT_EQ(Run({Make(BedWrite, port, 6, 1, bed.data(), 256), Make(PortAdvance, port),
                       Make(PortFlush, port)}),
                  (std::vector<std::uint64_t>{0, 0, 0}));
        const auto opened = FindOpenPort(port);
        EXPECT_EQ(opened->bed_channels, c.channels);
        EXPECT_TRUE(LoggedContains("Surround endpoint: bed kept native at " +
                                   std::to_string(c.channels) + " channels"));
        const auto queued = QueuedOn(opened->bed_source.source);
        ASSERT_EQ(queued.size(), 1u);
        Current(*opened);
        // The multichannel formats come from an extension, so their values are looked up by name,
        // which needs the current context.
        EXPECT_EQ(queued[0].format, alGetEnumValue(c.format));
        ASSERT_EQ(queued[0].bytes.size(), 256u * c.channels * 2);
        std::vector<std::int16_t> got(256 * c.channels);
        std::memcpy(got.data(), queued[0].bytes.data(), queued[0].bytes.size());
        for (std::size_t ch = 0; ch < c.channels; ++ch) {
            // The first channel is 0.1 * 32767 = 3276.7, cut to 3276. With 8 channels the last two
            // have no counterpart in the 6-channel bed and must be silent. The first and the last
            // frame are compared, so a wrong stride would show.
            const std::int16_t want =
                ch < 6 ? static_cast<std::int16_t>(0.1f * static_cast<float>(ch + 1) * 32767.0f)
                       : 0;
            EXPECT_EQ(got[ch], want) << ch;
            EXPECT_EQ(got[255 * c.channels + ch], want) << ch;
        }
        // Port and library are both shut down, so the next round sets its output up afresh under
        // its own output mode.
        ASSERT_EQ(Do(PortClose, port), 0u);
        ASSERT_EQ(Do(Terminate), 0u);
    }
}

TEST_F(OpenAL, APassThroughObjectIsHeardOnlyOnItsChannel) {
    // Real waits: the wave writer plays in real time.
    SetSpatialClock(SpatialClock{});
    const std::uint32_t port = OpenPort();
    std::uint32_t id = 0;
    ASSERT_EQ(Do(ObjectReserve, port, &id), 0u);
    constexpr std::uint32_t Periods = 40;
    std::vector<std::int16_t> tone(256 * Periods);
    for (std::size_t f = 0; f < tone.size(); ++f) {
        tone[f] =
            static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * f / 48000.0));
    }
    // Both vectors get their full size first, because the attributes point into pcms and growing
    // it would leave them dangling.
    std::vector<OrbisAudio3dPcm> pcms(Periods);
    std::vector<OrbisAudio3dAttribute> attributes(3 * Periods);
    const float gain = 1.0f;
    const std::uint32_t left = 1;
    for (std::uint32_t i = 0; i < Periods; ++i) {
        pcms[i] = {0, 0, tone.data() + 256 * i, 256, 0};
        attributes[3 * i] = {AttributePcm, 0, &pcms[i], sizeof(OrbisAudio3dPcm)};
        attributes[3 * i + 1] = {AttributeGain, 0, &gain, 4};
        attributes[3 * i + 2] = {AttributePassthrough, 0, &left, 4};
    }
    std::vector<std::int16_t> silence(2 * 256 * Periods, 0);
    // The guest plays 40 periods with one object, taking 3 attributes per period. The bed is
    // silent stereo, 256 * 4 bytes per period being 256 frames of two 16-bit samples, so whatever
    // is heard comes from the object.
    Play play{port, Periods, 1, {id}, silence.data(), 256 * 4, 2, 0, attributes.data(), 3};
    EXPECT_EQ(RunGuest("run_play", &play), (std::vector<std::uint64_t>{0}));
    // Gives the buffers still queued on the sources time to reach the file before the port is
    // closed.
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    ASSERT_EQ(Do(PortClose, port), 0u);
    const std::vector<float> written = WaveSamples();
    // More than 10 periods of stereo must have been written; otherwise the silent right channel
    // would prove little.
    ASSERT_GT(written.size(), 2u * 256 * 10);
    float loudest_left = 0.0f, loudest_right = 0.0f;
    for (std::size_t f = 0; f + 1 < written.size(); f += 2) {
        loudest_left = std::max(loudest_left, std::fabs(written[f]));
        loudest_right = std::max(loudest_right, std::fabs(written[f + 1]));
    }
    // The tone peaks at 8000 / 32768, about 0.24. The right channel is compared with exactly 0,
    // because even a slight spill from panning or reverb would break the pass-through.
    EXPECT_GT(loudest_left, 0.2f);
    EXPECT_EQ(loudest_right, 0.0f);
}

// A tone of one and a half seconds through the bed, on the device's own mixing period (the
// wave writer plays in real time): every frame between its first and its last sound is heard,
// with no run of silence where the source ran dry while the device mixed.
TEST_F(OpenAL, ALongToneIsPlayedWithoutGaps) {
    SetSpatialClock(SpatialClock{});
    const std::uint32_t port = OpenPort();
    // 280 * 256 = 71680 frames, about 1.49 seconds at 48 kHz, many times what the ring can hold,
    // so it has to be refilled over and over.
    constexpr std::uint32_t Periods = 280;
    std::vector<std::int16_t> tone(2 * 256 * Periods);
    for (std::size_t f = 0; f < tone.size() / 2; ++f) {
        const auto v =
            static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * f / 48000.0));
        tone[2 * f] = v;
        tone[2 * f + 1] = v;
    }
    Play play{port, Periods, 0, {}, tone.data(), 256 * 4, 2, 0, nullptr, 0};
    EXPECT_EQ(RunGuest("run_play", &play), (std::vector<std::uint64_t>{0}));
    std::this_thread::sleep_for(std::chrono::milliseconds{200});
    ASSERT_EQ(Do(PortClose, port), 0u);
    const std::vector<float> written = WaveSamples();
    const std::size_t frames = written.size() / 2;
    std::size_t first = frames;
    std::size_t last = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        // Anything up to 0.01 counts as silence, so the lead-in and the tail of the file are left
        // out of the gap search.
        if (std::fabs(written[2 * f]) > 0.01f) {
            first = std::min(first, f);
            last = f;
        }
    }
    // Also catches a file with no samples or no sound, where first would equal the frame count and
    // last would be 0, and the subtraction below would wrap.
    ASSERT_LT(first, last);
    // Nine tenths of 71680 is 64512 frames.
    EXPECT_GE(last - first, std::size_t{256} * Periods * 9 / 10) << "most of the tone was heard";
    // A 440 Hz tone at this level is never still for more than a sample or two.
    std::size_t silent = 0;
    std::size_t run = 0;
    std::size_t longest = 0;
    for (std::size_t f = first; f <= last; ++f) {
        // Both channels must be exactly 0 for a frame to count. A run is added once it reaches 4
        // and then frame by frame, so a gap of 6 adds 4 + 1 + 1 = 6, while up to 3 still frames,
        // as at a zero crossing, add nothing.
        run = written[2 * f] == 0.0f && written[2 * f + 1] == 0.0f ? run + 1 : 0;
        if (run == 4) {
            silent += 4;
        } else if (run > 4) {
            ++silent;
        }
        longest = std::max(longest, run);
    }
    EXPECT_EQ(silent, 0u) << "the longest gap is " << longest << " frames";
}

} // namespace
} // namespace Audio3dTest
