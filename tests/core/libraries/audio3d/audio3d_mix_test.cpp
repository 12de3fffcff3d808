// The plain variant's mix and output, and the pass-through audio-out ports, through the guest on
// SDL's dummy driver; a second of a game's loop on SDL's disk driver, compared sample by sample
// with the mix worked out here.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "common/logging/log_setup.h"
#include "core/libraries/audio/audio_disk.h"
#include "core/libraries/audio/audioout.h"
#include "core/libraries/audio3d/audio3d_fixture.h"

namespace Audio3dTest {

namespace Audio3dMixFile {
namespace {

// Code keeps a negative status to its low 32 bits, so -1 would be 0xFFFFFFFF and not 64 set bits;
// that is the form in which the 64-bit results are compared.
constexpr std::uint64_t InvalidPort = Code(ORBIS_AUDIO3D_ERROR_INVALID_PORT);
constexpr std::uint64_t InvalidParameter = Code(ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER);
constexpr std::uint64_t NotReady = Code(ORBIS_AUDIO3D_ERROR_NOT_READY);
constexpr std::uint64_t NotSupported = Code(ORBIS_AUDIO3D_ERROR_NOT_SUPPORTED);

using Mix = Audio3dGuest;

// Gives the newest waiting mix as interleaved left and right 16-bit samples, 512 for a period of
// 256 frames. The queue must not be empty, and the pointer belongs to the queue entry, so read it
// before a push or flush takes that entry.
const std::int16_t* LastMix(const Port& port) {
    return static_cast<const std::int16_t*>(port.mixed_queue.back().sample_buffer.get());
}

TEST_F(Mix, ObjectsAndBedsFoldToStereoAndClampAtFullScale) {
    const std::uint32_t port = OpenPort(8, 1);
    std::array<std::uint32_t, 2> ids{};
    ASSERT_EQ(Run({Make(ObjectReserve, port, &ids[0]), Make(ObjectReserve, port, &ids[1])}),
              (std::vector<std::uint64_t>{0, 0}));
    std::vector<std::int16_t> full(256, 32767);
    std::vector<float> plus(256, 1.0f), minus(256, -1.0f);
    // Six interleaved channels; index 6 * f + 2 is channel 2 of frame f, and the other five stay
    // silent.
    std::vector<float> bed6(6 * 256, 0.0f);
    for (std::size_t f = 0; f < 256; ++f) {
        bed6[6 * f + 2] = 1.0f;
    }
    std::vector<float> bed_plus(2 * 256, 1.0f), bed_minus(2 * 256, -1.0f);
    const float half = 0.5f, one = 1.0f;
    OrbisAudio3dPcm s16{0, 0, full.data(), 256, 0}, up{1, 0, plus.data(), 256, 0},
        down{1, 0, minus.data(), 256, 0};
    // Takes the record by reference because the attribute stores its address; a copy would be gone
    // when the guest reads it.
    const auto pcm = [](const OrbisAudio3dPcm& p) {
        return OrbisAudio3dAttribute{AttributePcm, 0, &p, sizeof(p)};
    };
    const std::array<OrbisAudio3dAttribute, 2> first{{pcm(s16), {AttributeGain, 0, &half, 4}}};
    const std::array<OrbisAudio3dAttribute, 2> loud{{pcm(up), {AttributeGain, 0, &one, 4}}};
    const std::array<OrbisAudio3dAttribute, 2> quiet{{pcm(down), {AttributeGain, 0, &one, 4}}};
    const auto opened = FindOpenPort(port);

    // A full-scale 16-bit mono object at gain 0.5.
    EXPECT_EQ(
        Run({Make(ObjectSetAttributes, port, ids[0], 2, first.data()), Make(PortAdvance, port)}),
        (std::vector<std::uint64_t>{0, 0}));
    // 32767 / 32768 * 0.5 is just under 0.5, and times 32767 it is a hair over 16383, cut to
    // 16383. Index 511 is the right sample of the last frame, so both ends of the period are
    // checked.
    EXPECT_EQ(LastMix(*opened)[0], 16383);
    EXPECT_EQ(LastMix(*opened)[511], 16383);
    // Channel 2 of a 6-channel float bed at 1.0.
    EXPECT_EQ(Run({Make(BedWrite, port, 6, 1, bed6.data(), 256), Make(PortAdvance, port)}),
              (std::vector<std::uint64_t>{0, 0}));
    // Channel 2 goes to both sides at about 0.70711; times 32767 that is a little under 23170, cut
    // to 23169.
    EXPECT_EQ(LastMix(*opened)[0], 23169);
    EXPECT_EQ(LastMix(*opened)[1], 23169);
    // A bed and an object at full scale clamp, both ways, to 32767 and -32767.
    EXPECT_EQ(
        Run({Make(BedWrite, port, 2, 1, bed_plus.data(), 256),
             Make(ObjectSetAttributes, port, ids[1], 2, loud.data()), Make(PortAdvance, port)}),
        (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(LastMix(*opened)[0], 32767);
    EXPECT_EQ(LastMix(*opened)[1], 32767);
    EXPECT_EQ(
        Run({Make(BedWrite, port, 2, 1, bed_minus.data(), 256),
             Make(ObjectSetAttributes, port, ids[1], 2, quiet.data()), Make(PortAdvance, port)}),
        (std::vector<std::uint64_t>{0, 0, 0}));
    // The same factor of 32767 serves both signs, so the lowest sample is -32767 and not -32768.
    EXPECT_EQ(LastMix(*opened)[0], -32767);
    EXPECT_EQ(LastMix(*opened)[1], -32767);

    // Without a gain (or with one of 2 bytes) the object is silent, and its queue still empties.
    const std::array<OrbisAudio3dAttribute, 1> only{{pcm(s16)}};
    // Both objects still have a gain from the steps above, so their state is reset before the
    // buffers are queued. The gain for ids[1] is sent with a size of 2 instead of 4; the call
    // returns 0 all the same but sets no gain.
    ASSERT_EQ(
        Run({Make(ObjectSetAttribute, port, ids[0], AttributeResetState, nullptr, 0),
             Make(ObjectSetAttributes, port, ids[0], 1, only.data()),
             Make(ObjectSetAttribute, port, ids[1], AttributeResetState, nullptr, 0),
             Make(ObjectSetAttribute, port, ids[1], AttributeGain, &one, 2),
             Make(ObjectSetAttributes, port, ids[1], 1, only.data()), Make(PortAdvance, port)}),
        (std::vector<std::uint64_t>(6, 0)));
    EXPECT_TRUE(opened->objects.at(ids[0]).pcm_queue.empty());
    EXPECT_TRUE(opened->objects.at(ids[1]).pcm_queue.empty());
    EXPECT_TRUE(std::all_of(LastMix(*opened), LastMix(*opened) + 512,
                            [](std::int16_t s) { return s == 0; }));
}

TEST_F(Mix, ManyObjectsAddUpInTableOrderAsOneAtATimeWould) {
    // Eleven objects: runs of float and 16-bit buffers, one without gain, so the mix takes them
    // both in groups and one by one; the sums must round as adding each in turn does.
    constexpr std::uint32_t Count = 11;
    const std::uint32_t port = OpenPort(2, 1);
    ::Test::GuestVector<std::uint32_t> ids(Count);
    std::vector<Call> reserve;
    for (std::uint32_t& id : ids) {
        reserve.push_back(Make(ObjectReserve, port, &id));
    }
    ASSERT_EQ(Run(reserve), std::vector<std::uint64_t>(Count, 0));
    const std::array<bool, Count> is_float{true,  true,  true,  true, true, false,
                                           false, false, false, true, false};
    // Sized up front because the calls hold addresses: elements point at pcms and gains, and pcms
    // at the sample buffers, which must stay in place until Run returns.
    std::vector<float> gains(Count);
    std::vector<std::vector<float>> floats(Count, std::vector<float>(256));
    std::vector<std::vector<std::int16_t>> shorts(Count, std::vector<std::int16_t>(256));
    std::vector<OrbisAudio3dPcm> pcms(Count);
    std::vector<std::array<OrbisAudio3dAttribute, 2>> elements(Count);
    std::vector<Call> calls;
    std::uint32_t seed = 99;
    // A fixed-seed generator, so a failure repeats. It takes 16 bits of the state, divides by
    // 65536 and subtracts 0.5, giving -0.5 up to just under 0.5.
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f - 0.5f;
    };
    for (std::uint32_t o = 0; o < Count; ++o) {
        // Gains run from -0.4 to just under 0.6. Object 7 gets 0 and sits among the 16-bit objects
        // 5 to 8, so the silent one interrupts a run of one format.
        gains[o] = o == 7 ? 0.0f : 0.1f + next();
        for (std::size_t f = 0; f < 256; ++f) {
            floats[o][f] = next();
            // The product lies between -30000 and 30000, so the cast to 16 bits cannot overflow.
            shorts[o][f] = static_cast<std::int16_t>(next() * 60000.0f);
        }
        pcms[o] = {is_float[o] ? 1u : 0u, 0,
                   is_float[o] ? static_cast<const void*>(floats[o].data()) : shorts[o].data(), 256,
                   0};
        elements[o] = {{{AttributePcm, 0, &pcms[o], sizeof(OrbisAudio3dPcm)},
                        {AttributeGain, 0, &gains[o], 4}}};
        calls.push_back(Make(ObjectSetAttributes, port, ids[o], 2, elements[o].data()));
    }
    std::vector<std::int16_t> bed(2 * 256);
    for (std::int16_t& s : bed) {
        s = static_cast<std::int16_t>(next() * 20000.0f);
    }
    calls.push_back(Make(BedWrite, port, 2, 0, bed.data(), 256));
    calls.push_back(Make(PortAdvance, port));
    ASSERT_EQ(Run(calls), std::vector<std::uint64_t>(calls.size(), 0));
    const std::int16_t* const mixed = LastMix(*FindOpenPort(port));
    for (std::size_t f = 0; f < 256; ++f) {
        // Rebuilds the mix in the order the library must keep: the bed first, then the objects by
        // index. Float addition rounds at each step, so another order could change the last bit
        // and, after the cut to 16 bits, the sample.
        float left = 0.0f, right = 0.0f;
        left += 1.0f * (static_cast<float>(bed[2 * f]) * (1.0f / 32768.0f));
        right += 1.0f * (static_cast<float>(bed[2 * f + 1]) * (1.0f / 32768.0f));
        for (std::uint32_t o = 0; o < Count; ++o) {
            if (gains[o] == 0.0f) {
                continue;
            }
            const float s = is_float[o] ? floats[o][f] * 1.0f
                                        : static_cast<float>(shorts[o][f]) * (1.0f / 32768.0f);
            left += gains[o] * s;
            right += gains[o] * s;
        }
        // Clamps before the cast, which cuts towards zero: 0.5 becomes 16383.5 and then 16383.
        const auto out = [](float x) {
            return static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
        };
        ASSERT_EQ(mixed[2 * f], out(left)) << f;
        ASSERT_EQ(mixed[2 * f + 1], out(right)) << f;
    }
}

TEST_F(Mix, AdvanceAndPushNeedTheirCapabilityAndTheQueueStopsAtItsDepth) {
    ASSERT_EQ(Do(Initialize, 0), 0u);
    std::uint32_t created = 0, advance_only = 0, full = 0;
    // As filled in here, p opens a port that can advance but not push. Size 40, buffer mode 2 and
    // two beds, set further down, open one that can do both.
    OrbisAudio3dOpenParameters p{24, 256, 0, 8, 2, 0, 0, 0, 0};
    std::uint32_t level = 9, available = 9;
    // Only the first Run fills in the port ids. Make copies its arguments, so calls that use
    // created or advance_only must be built afterwards, for a second Run.
    auto r = Run({Make(PortCreate, 256, 0, 0, &created), Make(PortCreate, 256, 0, 1, &created),
                  Make(PortOpen, 0xFF, &p, &advance_only)});
    const auto more = Run({Make(PortAdvance, created), Make(PortAdvance, advance_only),
                           Make(PortPush, advance_only, 1)});
    r.insert(r.begin() + 2, more[0]);
    r.insert(r.end(), more.begin() + 1, more.end());
    EXPECT_EQ(r,
              (std::vector<std::uint64_t>{0, InvalidParameter, NotSupported, 0, 0, NotSupported}));
    EXPECT_TRUE(LoggedContains("!port_id || reserved"));
    EXPECT_TRUE(LoggedContains("port doesn't have advance capability"));
    EXPECT_TRUE(LoggedContains("port doesn't have push capability"));

    p.size_this = 40;
    p.buffer_mode = 2;
    p.num_beds = 2;
    ASSERT_EQ(Do(PortOpen, 0xFF, &p, &full), 0u);
    const auto port = FindOpenPort(full);
    // With a depth of 2, the first advance queues one mix, so the level is 1 and 1 is available.
    // The second fills the queue and the third gives NotReady. Asking for the level with both
    // pointers null is a bad parameter, and port 3 was not opened.
    const auto q = Run({
        Make(PortAdvance, full),
        Make(PortPush, full, 0), // below the depth: plays nothing, opens audio-out
        Make(PortGetQueueLevel, full, &level, &available),
        Make(PortAdvance, full),
        Make(PortAdvance, full),
        Make(PortGetQueueLevel, full, nullptr, nullptr),
        Make(PortGetQueueLevel, 3, &level, nullptr),
    });
    EXPECT_EQ(q, (std::vector<std::uint64_t>{0, 0, 0, 0, NotReady, InvalidParameter, InvalidPort}));
    EXPECT_EQ(level, 1u);
    EXPECT_EQ(available, 1u);
    EXPECT_TRUE(LoggedContains("mixed queue full (depth=2), dropping advance"));
    EXPECT_GE(port->audio_out_handle, 0);
    EXPECT_EQ(port->mixed_queue.size(), 2u);
    // The second cycle plays the oldest mix and leaves one waiting.
    level = available = 9;
    // Now the queue is at its depth, so the push plays one mix and the level falls from 2 to 1.
    // Either pointer alone may be null.
    EXPECT_EQ(Run({Make(PortPush, full, 1), Make(PortGetQueueLevel, full, &level, nullptr),
                   Make(PortGetQueueLevel, full, nullptr, &available)}),
              (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(level, 1u);
    EXPECT_EQ(available, 1u);
}

TEST_F(Mix, FlushPlaysWhatWaitsAndAudioOutHasRoomForOne3dPort) {
    // Both 3D ports can be open together, because the audio-out port is taken at a push or flush
    // and not at PortOpen; the conflict appears only there.
    const std::uint32_t first = OpenPort();
    std::uint32_t second = 0;
    OrbisAudio3dOpenParameters p{};
    ASSERT_EQ(Do(GetDefaultOpenParameters, &p), 0u);
    ASSERT_EQ(Do(PortOpen, 0xFF, &p, &second), 0u);
    std::vector<std::int16_t> bed(2 * 256, 1000);
    // Only a bed queued: the flush mixes it once and plays it.
    EXPECT_EQ(Run({Make(BedWrite, first, 2, 0, bed.data(), 256), Make(PortFlush, first),
                   Make(PortFlush, first)}),
              (std::vector<std::uint64_t>{0, 0, 0}));
    const auto one = FindOpenPort(first);
    EXPECT_TRUE(one->bed_queue.empty());
    EXPECT_TRUE(one->mixed_queue.empty());
    EXPECT_GE(one->audio_out_handle, 0);
    // The second port's own audio-out port is refused while the first holds the only one.
    const auto r =
        Run({Make(PortAdvance, second), Make(PortPush, second, 0), Make(PortPush, second, 0)});
    // The advance needs no audio-out port and succeeds. The first push tries to open one and
    // returns audio-out's own status; the second push gets the same.
    EXPECT_EQ(r[0], 0u);
    EXPECT_GE(static_cast<std::int32_t>(r[1]), static_cast<std::int32_t>(0x80260000));
    EXPECT_LT(static_cast<std::int32_t>(r[1]), 0) << "audio-out's refusal";
    EXPECT_EQ(r[2], r[1]);
    // Closing the first port gives its audio-out port back, and the next push on the second opens
    // one without a new PortOpen.
    EXPECT_EQ(Run({Make(PortClose, first), Make(PortPush, second, 0)}),
              (std::vector<std::uint64_t>{0, 0}));
    EXPECT_GE(FindOpenPort(second)->audio_out_handle, 0);
}

TEST_F(Mix, PassThroughPortsKeepCopiesUntilThePortIsPushedOrFlushed) {
    const std::uint32_t port = OpenPort();
    // The last four floats are spare: a 2048-byte read from the pointer two bytes in still ends
    // inside the array.
    alignas(16) static std::array<float, 2 * 256 + 4> samples{};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(i) / 1024.0f;
    }
    const auto r = Run({
        Make(AudioOutOpen, port, 0xFF, 0, 0, 512, 48000, 4), // len other than the granularity
        Make(AudioOutOpen, port, 0xFF, 0, 0, 256, 48000, 4),
        Make(AudioOutOpen, 3, 0xFF, 0, 0, 256, 48000, 4),
    });
    EXPECT_EQ(r[0], InvalidParameter);
    EXPECT_TRUE(LoggedContains("len != state->ports[port_id].parameters.granularity"));
    EXPECT_EQ(r[2], InvalidPort);
    const std::uint32_t handle = static_cast<std::uint32_t>(r[1]);
    ASSERT_LT(static_cast<std::int32_t>(handle), 0x30000000);
    ASSERT_GE(static_cast<std::int32_t>(handle), 0);
    // Opened on audio-out directly. The handle is valid there, but the 3D library has no entry for
    // it and must refuse it.
    const std::uint32_t direct =
        static_cast<std::uint32_t>(Do(DirectAudioOutOpen, 0xFF, 0, 0, 256, 48000, 1));
    ASSERT_GE(static_cast<std::int32_t>(direct), 0);
    const auto* const misaligned = reinterpret_cast<const char*>(samples.data()) + 2;
    // A good output returns 512, the samples in 256 stereo frames. The low 16 bits of 0x2000001A
    // are 26, one past the highest accepted, 25. The refused calls take no room: the first and
    // sixth fill the depth of 2, so the seventh gives NotReady.
    const auto out = Run({
        Make(AudioOutOutput, handle, samples.data()), Make(AudioOutOutput, handle, misaligned),
        Make(AudioOutOutput, handle, nullptr), Make(AudioOutOutput, direct, samples.data()),
        Make(AudioOutOutput, 0x2000001A, samples.data()),
        Make(AudioOutOutput, handle, samples.data()),
        Make(AudioOutOutput, handle, samples.data()), // the depth reached
    });
    EXPECT_EQ(out, (std::vector<std::uint64_t>{512, InvalidParameter, InvalidParameter, InvalidPort,
                                               InvalidPort, 512, NotReady}));
    EXPECT_TRUE(
        LoggedContains("sample buffer for handle " + std::to_string(handle) + " is misaligned"));
    EXPECT_TRUE(LoggedContains("handle < 0 || (handle & 0xFFFF) > 25"));
    EXPECT_TRUE(LoggedContains("handle " + std::to_string(direct) +
                               " was not opened via sceAudio3dAudioOutOpen"));
    const auto opened = FindOpenPort(port);
    ASSERT_EQ(opened->audio_out_entries.size(), 1u);
    ASSERT_EQ(opened->audio_out_entries[0].pending.size(), 2u);
    EXPECT_EQ(opened->audio_out_entries[0].pending[0].size(), 2048u);
    EXPECT_EQ(std::memcmp(opened->audio_out_entries[0].pending[0].data(), samples.data(), 2048), 0);

    // A push plays the copies and leaves the 3D queues alone; a flush waits for audio-out.
    std::vector<std::int16_t> bed(2 * 256, 5);
    EXPECT_EQ(Run({Make(BedWrite, port, 2, 0, bed.data(), 256), Make(PortPush, port, 0),
                   Make(PortFlush, port)}),
              (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_TRUE(opened->audio_out_entries[0].pending.empty());
    // The bed is still queued after the flush too: with a pass-through port open the flush does
    // not mix it, unlike the flush of a port that has only a bed waiting.
    EXPECT_EQ(opened->bed_queue.size(), 1u);

    // Outputs stops at the first bad element and keeps those before it.
    struct Element {
        std::uint32_t handle, padding;
        const void* ptr;
    };
    const std::array<Element, 3> elements{
        {{handle, 0, samples.data()}, {handle, 0, misaligned}, {handle, 0, samples.data()}}};
    // The first element is queued, the misaligned second one ends the call with InvalidParameter,
    // and the third is not reached. The queue was empty and has room for 2, so the single copy
    // left is not due to the depth.
    EXPECT_EQ(Run({Make(AudioOutOutputs, elements.data(), 3), Make(AudioOutOutputs, nullptr, 3),
                   Make(AudioOutOutputs, elements.data(), 0)}),
              (std::vector<std::uint64_t>{InvalidParameter, InvalidParameter, InvalidParameter}));
    EXPECT_EQ(opened->audio_out_entries[0].pending.size(), 1u);
    EXPECT_TRUE(LoggedContains("!param || !num"));

    // Closing twice: audio-out's status, then refused.
    EXPECT_EQ(Run({Make(AudioOutClose, handle), Make(AudioOutClose, handle),
                   Make(DirectAudioOutClose, direct)}),
              (std::vector<std::uint64_t>{0, InvalidPort, 0}));
    // Closing removes the entry from the port, which is why the second close finds no such handle.
    EXPECT_TRUE(opened->audio_out_entries.empty());
}

TEST_F(Mix, TwoPassThroughPortsArePushedInOpeningOrder) {
    // A depth of 4 leaves room for the two copies queued on each handle.
    const std::uint32_t port = OpenPort(4);
    alignas(16) static std::array<std::int16_t, 2 * 256> samples{};
    const auto r = Run({Make(AudioOutOpen, port, 0xFF, 0, 0, 256, 48000, 1),
                        Make(AudioOutOpen, port, 0xFF, 0, 0, 256, 48000, 1)});
    const auto a = static_cast<std::uint32_t>(r[0]), b = static_cast<std::uint32_t>(r[1]);
    ASSERT_GE(static_cast<std::int32_t>(a), 0);
    ASSERT_GE(static_cast<std::int32_t>(b), 0);
    // The second port's copies first in time, yet the first port's go out first.
    ASSERT_EQ(
        Run({Make(AudioOutOutput, b, samples.data()), Make(AudioOutOutput, b, samples.data()),
             Make(AudioOutOutput, a, samples.data()), Make(AudioOutOutput, a, samples.data())}),
        (std::vector<std::uint64_t>{512, 512, 512, 512}));
    const auto opened = FindOpenPort(port);
    // Closing the first port's audio-out port behind the library's back makes its drain fail:
    // the second port's copies stay queued, so none of them went before the first port's.
    ASSERT_EQ(Libraries::AudioOut::sceAudioOutClose(a), 0);
    EXPECT_LT(static_cast<std::int32_t>(Do(PortPush, port, 0)), 0);
    // One copy of the first handle is gone and one remains: the drain takes a copy out, fails on
    // it and stops before the second handle.
    EXPECT_EQ(opened->audio_out_entries[0].pending.size(), 1u);
    EXPECT_EQ(opened->audio_out_entries[1].pending.size(), 2u);
    // Emptied by hand, so the next push has nothing to play on the closed handle and goes on to
    // the second.
    opened->audio_out_entries[0].pending.clear();
    EXPECT_EQ(Do(PortPush, port, 0), 0u);
    EXPECT_TRUE(opened->audio_out_entries[1].pending.empty());
}

TEST_F(Mix, APortClosedWhileAnotherThreadAdvancesAndPushesItIsNotUsedAfterItGoes) {
    for (int round = 0; round < 20; ++round) {
        const std::uint32_t port = OpenPort(2);
        std::uint32_t object = 0;
        ASSERT_EQ(Do(ObjectReserve, port, &object), 0u);
        std::atomic<bool> started{false};
        // Calls the library directly from a host thread, not through the guest. The bed and the
        // records are the thread's own locals, so they last as long as its loop.
        std::thread player{[&] {
            std::vector<std::int16_t> bed(2 * 256, 100);
            OrbisAudio3dPcm pcm{0, 0, bed.data(), 256, 0};
            OrbisAudio3dAttribute element{AttributePcm, 0, &pcm, sizeof(pcm)};
            for (int i = 0; i < 200; ++i) {
                // Only this result is looked at: InvalidPort shows that the close has happened and
                // ends the loop. The other calls may be refused, for a full queue or a closed
                // port, and the test goes on.
                const s32 r = sceAudio3dBedWrite(port, 2, 0, bed.data(), 256);
                sceAudio3dObjectSetAttributes(port, object, 1, &element);
                sceAudio3dPortAdvance(port);
                sceAudio3dPortPush(port, 0);
                // Set at the end of a cycle, so the close comes after the port has been through
                // the four calls at least once.
                started = true;
                if (r == ORBIS_AUDIO3D_ERROR_INVALID_PORT) {
                    break;
                }
            }
        }};
        while (!started) {
            std::this_thread::yield();
        }
        EXPECT_EQ(sceAudio3dPortClose(port), 0);
        // The thread must end before Terminate, and Terminate must run in each round, since
        // OpenPort expects its Initialize to return 0 the next time.
        player.join();
        EXPECT_EQ(sceAudio3dTerminate(), 0);
    }
}

TEST_F(Mix, ASecondOfAGamesLoopPlaysAsTheMixSaysItShould) {
    // A stereo 16-bit bed, a float object at gain 0.5 and a 16-bit object at gain 0.25.
    constexpr std::uint32_t Periods = 188;
    // 188 periods of 256 frames are 48128 frames, a little over one second at 48000.
    constexpr std::uint32_t Frames = 256 * Periods;
    std::vector<std::int16_t> bed(2 * Frames);
    std::vector<float> a(Frames);
    std::vector<std::int16_t> b(Frames);
    for (std::uint32_t f = 0; f < Frames; ++f) {
        const double t = f / 48000.0;
        // The left and right channels differ in pitch, height and sign, so swapped channels would
        // not match.
        bed[2 * f] =
            static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * 440 * t)));
        bed[2 * f + 1] = static_cast<std::int16_t>(
            std::lround(-6000 * std::sin(2 * std::numbers::pi * 330 * t)));
        a[f] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 550 * t));
        b[f] = static_cast<std::int16_t>(
            std::lround(20000 * std::sin(2 * std::numbers::pi * 220 * t)));
    }
    std::vector<float> expected(2 * Frames);
    // Adds in the mix's order: bed, first object, second object. The peaks add to about 0.24 + 0.2
    // + 0.15 = 0.6, so the clamp is not reached with these signals.
    for (std::uint32_t f = 0; f < Frames; ++f) {
        float left = 0.0f, right = 0.0f;
        left += 1.0f * (static_cast<float>(bed[2 * f]) * (1.0f / 32768.0f));
        right += 1.0f * (static_cast<float>(bed[2 * f + 1]) * (1.0f / 32768.0f));
        left += 0.5f * a[f];
        right += 0.5f * a[f];
        const float vb = 0.25f * (static_cast<float>(b[f]) * (1.0f / 32768.0f));
        left += vb;
        right += vb;
        // Written as 16 bits, read back as SDL's floats.
        const auto out = [](float x) {
            // Scaled by 32767 going out and by 32768 coming back, so 0.5 becomes 16383 / 32768,
            // about 0.49997.
            return static_cast<float>(
                       static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f)) /
                   32768.0f;
        };
        expected[2 * f] = out(left);
        expected[2 * f + 1] = out(right);
    }

    StopBackend();
    const std::filesystem::path file = tmp / "audio3d.raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    // The driver writes faster than real time, so on a busy machine it never falls behind and
    // audio-out never clears a backed-up queue; the silence it writes meanwhile is passed over.
    ::setenv("SDL_DISKAUDIODELAY", "1", 1);
    Common::Log::UpdateLogLevels("Lib.Audio3d:Info Lib.AudioOut:Debug");
    StartBackend();
    const std::uint32_t port = OpenPort();
    std::array<std::uint32_t, 2> ids{};
    ASSERT_EQ(Run({Make(ObjectReserve, port, &ids[0]), Make(ObjectReserve, port, &ids[1])}),
              (std::vector<std::uint64_t>{0, 0}));
    const float half = 0.5f, quarter = 0.25f;
    // Both vectors have their final size from the start, because attributes point into pcms and
    // the play record points at attributes; they must stay in place until run_play returns.
    std::vector<OrbisAudio3dPcm> pcms(2 * Periods);
    std::vector<OrbisAudio3dAttribute> attributes(4 * Periods);
    // A period takes two PCM records and four attributes. For period 1, attributes 4 and 5
    // describe the float object through pcms[2], and 6 and 7 the 16-bit one through pcms[3]; both
    // buffers start at sample 256.
    for (std::uint32_t i = 0; i < Periods; ++i) {
        pcms[2 * i] = {1, 0, a.data() + 256 * i, 256, 0};
        pcms[2 * i + 1] = {0, 0, b.data() + 256 * i, 256, 0};
        attributes[4 * i] = {AttributePcm, 0, &pcms[2 * i], sizeof(OrbisAudio3dPcm)};
        attributes[4 * i + 1] = {AttributeGain, 0, &half, 4};
        attributes[4 * i + 2] = {AttributePcm, 0, &pcms[2 * i + 1], sizeof(OrbisAudio3dPcm)};
        attributes[4 * i + 3] = {AttributeGain, 0, &quarter, 4};
    }
    // A period of the bed is 256 * 4 = 1024 bytes: 256 frames of two 16-bit samples. The last 2 is
    // the number of attributes an object gets per period.
    Play play{port, Periods, 2, {ids[0], ids[1]}, bed.data(), 256 * 4, 2, 0, attributes.data(), 2};
    const auto r = RunGuest("run_play", &play);
    EXPECT_EQ(r, (std::vector<std::uint64_t>{0})) << "only the flush's result";
    // The output thread plays what it holds, then the port closes.
    std::this_thread::sleep_for(std::chrono::milliseconds{150});
    EXPECT_EQ(Do(PortClose, port), 0u);
    StopBackend();
    ::unsetenv("SDL_DISKAUDIOFILE");
    ::unsetenv("SDL_DISKAUDIODELAY");
    EXPECT_FALSE(LoggedContains("Clearing backed up audio queue"));
    const std::vector<float> written = AudioTest::ReadFloats(file);
    EXPECT_EQ(AudioTest::MatchFrames(written, expected, 2), Frames);
}

} // namespace
} // namespace Audio3dMixFile

} // namespace Audio3dTest
