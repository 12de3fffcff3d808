// Ports, objects, attributes and beds through the guest, the same in both variants (run in the
// plain variant's program).
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/audio3d/audio3d_fixture.h"

namespace Audio3dTest {
namespace {

// Drives the audio library's calls through the guest and checks the returned codes, the memory
// written and the text logged. Run takes a list of calls built with Make and gives back their
// results in the same order, so an expected vector is read against the call list by position; Do
// makes a single call. Library state carries over from one call to the next within a test, so
// reordering calls changes the expected results. FindOpenPort then shows what the library kept for
// a port, which return codes alone can't tell.
constexpr std::uint64_t InvalidPort = Code(ORBIS_AUDIO3D_ERROR_INVALID_PORT);
constexpr std::uint64_t InvalidObject = Code(ORBIS_AUDIO3D_ERROR_INVALID_OBJECT);
constexpr std::uint64_t InvalidParameter = Code(ORBIS_AUDIO3D_ERROR_INVALID_PARAMETER);
constexpr std::uint64_t OutOfResources = Code(ORBIS_AUDIO3D_ERROR_OUT_OF_RESOURCES);
constexpr std::uint64_t NotReady = Code(ORBIS_AUDIO3D_ERROR_NOT_READY);
constexpr std::uint64_t NotSupported = Code(ORBIS_AUDIO3D_ERROR_NOT_SUPPORTED);

using Ports = Audio3dGuest;

// Walks the library through uninitialised, initialised, terminated and initialised again in one
// batch. Calls made too early, a second Initialize and a second Terminate give NotReady, while a
// nonzero argument to Initialize gives InvalidParameter even though the library is already up.
TEST_F(Ports, TheLibraryInitialisesAndTerminatesOnceAtATime) {
    OrbisAudio3dOpenParameters defaults{};
    // The 0x77 fill makes a field the library doesn't write recognisable afterwards; zeroes would
    // hide the difference for rate and padding.
    std::memset(&defaults, 0x77, sizeof(defaults));
    std::uint32_t port = 0;
    std::uint32_t object = 0;
    const auto r = Run({
        Make(PortOpen, 0xFF, &defaults, &port), // before initialisation
        Make(ObjectReserve, 0, &object),
        Make(PortAdvance, 0),
        Make(Initialize, 0),
        Make(Initialize, 0),
        Make(Initialize, 1),
        Make(GetDefaultOpenParameters, &defaults),
        Make(GetDefaultOpenParameters, nullptr),
        Make(Terminate),
        Make(Terminate),
        Make(Initialize, 0),
    });
    // One entry per call above, in order: three early calls, three Initialize calls, two
    // GetDefaultOpenParameters calls (a null pointer also returns 0), two Terminate calls and the
    // last Initialize, which leaves the library up for the open below.
    const std::vector<std::uint64_t> want{
        NotReady, NotReady, NotReady, 0, NotReady, InvalidParameter, 0, 0, 0, NotReady, 0};
    EXPECT_EQ(r, want);
    // The refused open still writes -1 to the id. The variable started at 0, which is a valid port
    // id, so the write shows.
    EXPECT_EQ(port, 0xFFFFFFFFu);
    EXPECT_EQ(defaults.size_this, 32u);
    EXPECT_EQ(defaults.granularity, 256u);
    EXPECT_EQ(defaults.rate, 0u);
    EXPECT_EQ(defaults.max_objects, 512u);
    EXPECT_EQ(defaults.queue_depth, 2u);
    EXPECT_EQ(defaults.buffer_mode, 2u);
    EXPECT_EQ(defaults.padding, 0u);
    // The defaults record reports a size of 32 bytes and num_beds lies beyond them, so the fill
    // pattern must survive. A write here would run past what a caller with the 32-byte record has
    // allocated.
    EXPECT_EQ(defaults.num_beds, 0x77777777u) << "left as it was";
    EXPECT_TRUE(LoggedContains("already initialized"));
    EXPECT_TRUE(LoggedContains("reserved != 0"));

    // The default record opens with every capability.
    EXPECT_EQ(Do(PortOpen, 0xFF, &defaults, &port), 0u);
    const auto opened = FindOpenPort(port);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->parameters.buffer_mode, 2u);
    EXPECT_EQ(opened->parameters.max_objects, 512u);
    // The 32-byte record passed in is kept by the port as a full 40-byte one, with the fields it
    // didn't cover filled in.
    EXPECT_EQ(opened->parameters.size_this, 40u);
}

// The same field values are passed each time and only size_this changes, so any difference in the
// opened port comes from how much of the record the library reads.
TEST_F(Ports, FieldsBeyondSizeThisTakeTheirDefaults) {
    ASSERT_EQ(Do(Initialize, 0), 0u);
    struct Case {
        std::uint64_t size_this;
        bool opens;
        std::uint32_t max_objects, queue_depth, buffer_mode, num_beds;
    };
    // The record passed holds 7 objects, depth 3, mode 2 and 3 beds. Size 23 acts like 16, so a
    // partly covered step counts for nothing. At 24 the 7 and 3 are taken but the mode falls back
    // to 1, not to the 0 used at 16; at 32 the mode 2 is read, and at 40 the 3 beds. Sizes 15 and
    // 48 are refused.
    const std::array<Case, 7> cases{{
        {16, true, 512, 2, 0, 2},
        {23, true, 512, 2, 0, 2},
        {24, true, 7, 3, 1, 2},
        {32, true, 7, 3, 2, 2},
        {40, true, 7, 3, 2, 3},
        {15, false, 0, 0, 0, 0},
        {48, false, 0, 0, 0, 0},
    }};
    for (const Case& c : cases) {
        OrbisAudio3dOpenParameters p{c.size_this, 256, 0, 7, 3, 2, 0, 3, 0};
        // A value that is neither a port id nor -1, so the check after a refusal proves that the
        // library wrote the id.
        std::uint32_t port = 0xDEAD;
        const auto r = Do(PortOpen, 0xFF, &p, &port);
        EXPECT_EQ(r, c.opens ? 0u : InvalidParameter) << c.size_this;
        if (!c.opens) {
            EXPECT_EQ(port, 0xFFFFFFFFu);
            continue;
        }
        const auto opened = FindOpenPort(port);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->parameters.max_objects, c.max_objects) << c.size_this;
        EXPECT_EQ(opened->parameters.queue_depth, c.queue_depth) << c.size_this;
        EXPECT_EQ(opened->parameters.buffer_mode, c.buffer_mode) << c.size_this;
        EXPECT_EQ(opened->parameters.num_beds, c.num_beds) << c.size_this;
        // Five of the sizes open a port and only four can be open at once, so without this close
        // the last of them would get OutOfResources.
        EXPECT_EQ(Do(PortClose, port), 0u);
    }
    EXPECT_TRUE(LoggedContains("invalid size_this"));
}

// Pairs accepted values with refused neighbours, and matches the logged reason as well, because
// the refusals share the one code InvalidParameter.
TEST_F(Ports, GranularityQueueDepthAndTheOtherFieldsAreCheckedAtTheirBounds) {
    ASSERT_EQ(Do(Initialize, 0), 0u);
    struct Case {
        std::uint32_t granularity, rate, max_objects, queue_depth, buffer_mode, num_beds;
        const char* refusal; // null: opens
    };
    // The deepest queue allowed shrinks as granularity grows: 64 at 256, 31 at 512, 20 at 768, and
    // 15 from 1024 up. The rows for 255 and 0x7FFFFF00 fix which check answers: 255 is also
    // unaligned but is reported as too small, and 0x7FFFFF00 is a multiple of 0x100, so only the
    // upper limit can refuse it.
    const std::vector<Case> cases{
        {256, 0, 8, 64, 2, 2, nullptr},
        {256, 0, 8, 65, 2, 2, "queue_depth too large for 0x100 granularity"},
        {512, 0, 8, 31, 2, 2, nullptr},
        {512, 0, 8, 32, 2, 2, "queue_depth too large for 0x200 granularity"},
        {768, 0, 8, 20, 2, 2, nullptr},
        {768, 0, 8, 21, 2, 2, "queue_depth too large for 0x300 granularity"},
        {1024, 0, 8, 15, 2, 2, nullptr},
        {1024, 0, 8, 16, 2, 2, "queue_depth invalid for large granularity"},
        {1280, 0, 8, 16, 2, 2, "queue_depth invalid for large granularity"},
        {2048, 0, 8, 15, 2, 2, nullptr},
        {2304, 0, 8, 2, 2, 2, "granularity > 0x800"},
        {0x7FFFFF00, 0, 8, 2, 2, 2, "granularity > 0x800"},
        {255, 0, 8, 2, 2, 2, "granularity < 0x100"},
        {300, 0, 8, 2, 2, 2, "granularity not aligned to 0x100"},
        {256, 1, 8, 2, 2, 2, "unsupported rate"},
        {256, 0, 0, 2, 2, 2, "max_objects == 0"},
        {256, 0, 8, 0, 2, 2, "queue_depth == 0"},
        {256, 0, 8, 2, 3, 2, "invalid buffer_mode"},
        {256, 0, 8, 2, 2, 4, "invalid num_beds"},
        {256, 0, 8, 2, 2, 3, nullptr},
    };
    for (const Case& c : cases) {
        OrbisAudio3dOpenParameters p{
            40, c.granularity, c.rate, c.max_objects, c.queue_depth, c.buffer_mode,
            0,  c.num_beds,    0};
        std::uint32_t port = 0xDEAD;
        const std::string what =
            std::to_string(c.granularity) + "/" + std::to_string(c.queue_depth);
        EXPECT_EQ(Do(PortOpen, 0xFF, &p, &port), c.refusal ? InvalidParameter : 0u) << what;
        if (c.refusal != nullptr) {
            EXPECT_TRUE(LoggedContains(c.refusal)) << c.refusal;
        } else {
            // Six rows open a port, more than the four that fit, so each must be closed before the
            // next row.
            EXPECT_EQ(Do(PortClose, port), 0u);
        }
    }
}

// Fills both limits, four ports and 512 objects on one port, and then shows that a closed port's
// id goes to the next open.
TEST_F(Ports, MaxObjectsAbove512IsClampedAndPortIdsAreReused) {
    ASSERT_EQ(Do(Initialize, 0), 0u);
    OrbisAudio3dOpenParameters p{40, 256, 0, 600, 2, 2, 0, 2, 0};
    std::array<std::uint32_t, 5> ports{};
    for (std::uint32_t i = 0; i < 5; ++i) {
        ports[i] = 0xDEAD;
        // Ids are handed out from 0 to 3; the fifth open finds no free port and writes -1.
        EXPECT_EQ(Do(PortOpen, 0xFF, &p, &ports[i]), i < 4 ? 0u : OutOfResources);
        EXPECT_EQ(ports[i], i < 4 ? i : 0xFFFFFFFFu);
    }
    EXPECT_TRUE(LoggedContains("max_objects 600 exceeds limit, clamping to 512"));
    EXPECT_TRUE(LoggedContains("no free ports"));
    ::Test::GuestVector<std::uint32_t> objects(513, 0);
    // The 513 reservations are collected first and run as one batch. Each call holds the address
    // of an element, so the vector of ids must not be resized before Run has finished.
    std::vector<Call> reserve;
    for (std::uint32_t& object : objects) {
        reserve.push_back(Make(ObjectReserve, 0, &object));
    }
    const auto r = Run(reserve);
    for (std::size_t i = 0; i < 512; ++i) {
        ASSERT_EQ(r[i], 0u) << i;
    }
    // The port was opened with 600, so a success here would mean that the clamp was only logged
    // and not applied.
    EXPECT_EQ(r[512], OutOfResources);
    EXPECT_EQ(objects[512], 0xFFFFFFFFu);
    EXPECT_TRUE(LoggedContains("port has no available objects (max_objects = 512)"));

    std::uint32_t again = 0xDEAD;
    // The third call reopens the freed id 1 and the fourth is refused for its user id. Both write
    // to the same variable, so the reused id can't be read back from it and is checked through
    // FindOpenPort instead.
    const auto closed = Run({Make(PortClose, 1), Make(PortClose, 1),
                             Make(PortOpen, 0xFF, &p, &again), Make(PortOpen, 1, &p, &again)});
    EXPECT_EQ(closed, (std::vector<std::uint64_t>{0, InvalidPort, 0, InvalidParameter}));
    EXPECT_EQ(again, 0xFFFFFFFFu) << "the refused open wrote -1 over the id";
    EXPECT_NE(FindOpenPort(1), nullptr) << "the port closed first was opened again as 1";
    EXPECT_TRUE(LoggedContains("user_id != 0xFF || !parameters || !port_id"));
    EXPECT_TRUE(LoggedContains("!state->ports.contains(port_id)"));
}

// An object without queued sound goes at once when unreserved, while one with a buffer waits for
// PortAdvance. In both cases the id is not handed out again straight away: after 2 is released the
// next reservation gets 4.
TEST_F(Ports, ObjectIdsCountUpAndRemovalWaitsForTheQueue) {
    const std::uint32_t port = OpenPort(2, 1);
    std::array<std::uint32_t, 4> ids{};
    const auto r = Run({Make(ObjectReserve, port, &ids[0]), Make(ObjectReserve, port, &ids[1]),
                        Make(ObjectReserve, port, &ids[2]), Make(ObjectUnreserve, port, 2),
                        Make(ObjectReserve, port, &ids[3]), Make(ObjectReserve, port, nullptr),
                        Make(ObjectReserve, 3, &ids[3])});
    EXPECT_EQ(r, (std::vector<std::uint64_t>{0, 0, 0, 0, 0, InvalidParameter, InvalidPort}));
    // The last entry held 4 until the final call, on port 3 which isn't open, wrote -1 over it.
    // That is why the 4 is looked for in the log.
    EXPECT_EQ(ids, (std::array<std::uint32_t, 4>{1, 2, 3, 0xFFFFFFFF}));
    EXPECT_TRUE(LoggedContains("reserved object_id = 4"));

    // Object 1 with a buffer queued: unreserved, it waits for the mix.
    std::vector<std::int16_t> samples(256, 1000);
    OrbisAudio3dPcm pcm{0, 0, samples.data(), 256, 0};
    OrbisAudio3dAttribute element{AttributePcm, 0, &pcm, sizeof(pcm)};
    const float gain = 1.0f;
    // Once unreserved, object 1 refuses attributes and a second unreserve with InvalidObject
    // although its buffer is still queued. Id 77, never reserved, is treated differently: setting
    // an attribute on it returns 0 and does nothing.
    const auto pending = Run({
        Make(ObjectSetAttributes, port, 1, 1, &element),
        Make(ObjectUnreserve, port, 1),
        Make(ObjectSetAttribute, port, 1, AttributeGain, &gain, 4),
        Make(ObjectUnreserve, port, 1),
        Make(ObjectSetAttribute, port, 77, AttributeGain, &gain, 4), // never reserved
        Make(PortAdvance, port),
        Make(ObjectUnreserve, port, 1),
    });
    EXPECT_EQ(pending, (std::vector<std::uint64_t>{0, 0, InvalidObject, InvalidObject, 0, 0,
                                                   InvalidObject}));
    EXPECT_TRUE(LoggedContains("object_id 77 not reserved (race with Unreserve?), no-op"));
    EXPECT_TRUE(LoggedContains("object_id not reserved"));
    // PortAdvance took the queued buffer, and with it the object's last reason to stay in the map.
    EXPECT_FALSE(FindOpenPort(port)->objects.contains(1));
}

// Covers the two ways to set attributes. The array call applies a reset before the other elements
// and queues PCM, while the single call only stores the value, PCM included.
TEST_F(Ports, AttributesAreStoredAndAResetComesFirstWhereverItStands) {
    const std::uint32_t port = OpenPort(2, 1);
    std::uint32_t id = 0;
    ASSERT_EQ(Do(ObjectReserve, port, &id), 0u);
    std::vector<float> samples(300, 0.5f);
    OrbisAudio3dPcm pcm{1, 0, samples.data(), 300, 0};
    const float gain = 0.75f;
    const std::array<float, 3> position{1, 2, 3};
    const std::uint32_t odd = 0xABCD;
    // An old buffer and attribute, which the reset at the end of the array clears first.
    const std::array<OrbisAudio3dAttribute, 2> before{{
        {AttributePcm, 0, &pcm, sizeof(pcm)},
        {42, 0, &odd, sizeof(odd)},
    }};
    // With the reset placed last, handling the array in plain order would wipe the buffer and gain
    // set just before it. The undersized PCM element is skipped with a log line and the call still
    // returns 0.
    const std::array<OrbisAudio3dAttribute, 5> elements{{
        {AttributePcm, 0, &pcm, sizeof(pcm)},
        {AttributeGain, 0, &gain, sizeof(gain)},
        {AttributePosition, 0, &position, sizeof(position)},
        {AttributePcm, 0, &pcm, 16}, // too small: skipped
        {AttributeResetState, 0, nullptr, 0},
    }};
    // After the two good array calls come a zero count, a null array and an excessive count, then
    // a null value and sizes of 0 and 1025, each refused. The last two calls succeed, and an
    // unfamiliar attribute id such as 9 is stored like the others.
    const auto r = Run({
        Make(ObjectSetAttributes, port, id, before.size(), before.data()),
        Make(ObjectSetAttributes, port, id, elements.size(), elements.data()),
        Make(ObjectSetAttributes, port, id, 0, elements.data()),
        Make(ObjectSetAttributes, port, id, 1, nullptr),
        Make(ObjectSetAttributes, port, id, 100000, elements.data()),
        Make(ObjectSetAttribute, port, id, AttributeGain, nullptr, 4),
        Make(ObjectSetAttribute, port, id, AttributeGain, &gain, 0),
        Make(ObjectSetAttribute, port, id, AttributeGain, &gain, 1025),
        Make(ObjectSetAttribute, port, id, 9, &odd, sizeof(odd)),
        Make(ObjectSetAttribute, port, id, AttributePcm, &pcm, sizeof(pcm)),
    });
    EXPECT_EQ(r, (std::vector<std::uint64_t>{0, 0, InvalidParameter, InvalidParameter,
                                             InvalidParameter, InvalidParameter, InvalidParameter,
                                             InvalidParameter, 0, 0}));
    EXPECT_TRUE(LoggedContains("RESET_STATE for object 1"));
    EXPECT_TRUE(LoggedContains("PCM attribute value_size too small"));
    EXPECT_TRUE(LoggedContains("!attribute_size for non-reset attribute"));
    EXPECT_TRUE(LoggedContains("Stored attribute 0x5 for object 1"));
    const auto opened = FindOpenPort(port);
    const ObjectState& object = opened->objects.at(id);
    // Three PCM values reached the object with a usable size: the reset dropped the first, the
    // second is the one queued, and the third came through the single call.
    ASSERT_EQ(object.pcm_queue.size(), 1u) << "queued after the reset, and the set PCM queues none";
    EXPECT_FALSE(object.persistent_attributes.contains(42));
    EXPECT_EQ(object.persistent_attributes.at(9).size(), 4u);
    EXPECT_EQ(object.persistent_attributes.at(AttributePcm).size(), sizeof(pcm));
    EXPECT_EQ(ObjectGain(object), 0.75f);
    // Cut to the port's 256 frames, as floats.
    const AudioData& data = object.pcm_queue.front();
    EXPECT_EQ(data.num_samples, 256u);
    EXPECT_EQ(data.num_channels, 1u);
    // Index 255 is the last frame kept of the 300 passed, as the port is mono here and holds 256
    // frames per buffer.
    EXPECT_EQ(static_cast<const float*>(data.sample_buffer.get())[255], 0.5f);

    // A full queue stops the call: the gain after the PCM is not applied.
    const float other = 0.25f;
    // One buffer is already queued and the queue takes two, so the first PCM fits, the second gets
    // NotReady and the gain is never reached. What was applied before the failure stays, hence a
    // size of 2 below.
    const std::array<OrbisAudio3dAttribute, 3> full{{
        {AttributePcm, 0, &pcm, sizeof(pcm)},
        {AttributePcm, 0, &pcm, sizeof(pcm)},
        {AttributeGain, 0, &other, sizeof(other)},
    }};
    EXPECT_EQ(Do(ObjectSetAttributes, port, id, full.size(), full.data()), NotReady);
    EXPECT_EQ(opened->objects.at(id).pcm_queue.size(), 2u);
    EXPECT_EQ(ObjectGain(opened->objects.at(id)), 0.75f);
    EXPECT_TRUE(LoggedContains("queue.size() >= max_entries"));
}

// Twelve writes are made and three are accepted. The queue size at the end shows that a refused
// write leaves nothing behind.
TEST_F(Ports, BedsAreCutAndPaddedToTheGranularityAndCheckedBeforeQueueing) {
    const std::uint32_t port = OpenPort(4, 1);
    std::vector<std::int16_t> bed(2 * 300);
    for (std::size_t i = 0; i < bed.size(); ++i) {
        // Each sample holds its index plus one, so a value read back tells its position and no
        // real sample can be mistaken for zero padding. The largest is 600, well within 16 bits.
        bed[i] = static_cast<std::int16_t>(i + 1);
    }
    std::vector<float> floats(6 * 8, 0.25f);
    // One byte past a 16-bit boundary breaks the alignment for 16-bit samples. The pointer below
    // is two bytes past a float boundary: good enough for 16-bit data but not for floats, so it is
    // passed with format 1.
    const auto* const odd = reinterpret_cast<const char*>(bed.data()) + 1;
    const auto* const unaligned = reinterpret_cast<const char*>(floats.data()) + 2;
    const auto r = Run({
        Make(BedWrite, port, 2, 0, bed.data(), 300),
        Make(BedWrite, port, 2, 0, bed.data(), 100),
        Make(BedWrite2, port, 2, 0, bed.data(), 100, 1, 0),
        Make(BedWrite2, port, 2, 0, bed.data(), 100, 2, 1),
        Make(BedWrite, port, 4, 0, bed.data(), 100),
        Make(BedWrite, port, 2, 2, bed.data(), 100),
        Make(BedWrite, port, 2, 0, nullptr, 100),
        Make(BedWrite, port, 2, 0, bed.data(), 0),
        Make(BedWrite, port, 6, 1, unaligned, 8),
        Make(BedWrite, port, 2, 0, odd, 8),
        Make(BedWrite, 3, 2, 0, bed.data(), 8),
        Make(BedWrite2, port, 6, 1, floats.data(), 8, 0, 1),
    });
    // The accepted writes are the first, the second and the last. Route 1 with flag 0 and route 2
    // with flag 1 are refused, while route 0 with flag 1 is queued and only logged.
    EXPECT_EQ(
        r, (std::vector<std::uint64_t>{0, 0, InvalidParameter, InvalidParameter, InvalidParameter,
                                       InvalidParameter, InvalidParameter, InvalidParameter,
                                       InvalidParameter, InvalidParameter, InvalidPort, 0}));
    for (const char* line :
         {"output_route > ORBIS_AUDIO3D_OUTPUT_BOTH", "num_channels must be 2, 6, or 8",
          "format > ORBIS_AUDIO3D_FORMAT_FLOAT", "!buffer || !num_samples", "buffer & 3 != 0",
          "buffer & 1 != 0", "output_route = ORBIS_AUDIO3D_OUTPUT_TV_ONLY, restricted = true"}) {
        EXPECT_TRUE(LoggedContains(line)) << line;
    }
    const auto opened = FindOpenPort(port);
    ASSERT_EQ(opened->bed_queue.size(), 3u);
    const auto* cut = static_cast<const std::int16_t*>(opened->bed_queue[0].sample_buffer.get());
    EXPECT_EQ(cut[0], 1);
    // Two channels times 256 frames make 512 values, so the remaining 44 frames of the 300 were
    // dropped.
    EXPECT_EQ(cut[511], 512) << "the last of 256 frames";
    const auto* padded = static_cast<const std::int16_t*>(opened->bed_queue[1].sample_buffer.get());
    EXPECT_EQ(padded[199], 200);
    // The 100 stereo frames fill 200 values, and the other 312 must be silence for the buffer to
    // be a full 256 frames.
    for (std::size_t i = 200; i < 512; ++i) {
        ASSERT_EQ(padded[i], 0) << i;
    }
    EXPECT_EQ(opened->bed_queue[2].num_channels, 6u);
    EXPECT_TRUE(opened->bed_queue[2].IsFloat());
}

// The count is read as the room in the array and written back as a number of ids. With room for 2
// it stays 2 and two ids are written; with a null array it becomes 3, the full number; with room
// for 8 it drops to 3.
TEST_F(Ports, TheSupportedAttributesArePcmGainAndReset) {
    const std::uint32_t port = OpenPort();
    std::array<std::uint32_t, 8> ids{};
    std::uint32_t two = 2, none = 0, many = 8;
    const auto r = Run({
        Make(PortGetAttributesSupported, port, ids.data(), &two),
        Make(PortGetAttributesSupported, port, nullptr, &none),
        Make(PortGetAttributesSupported, port, ids.data() + 2, &many),
        Make(PortGetAttributesSupported, port, ids.data(), nullptr),
        Make(PortGetAttributesSupported, 3, ids.data(), &many),
    });
    EXPECT_EQ(r, (std::vector<std::uint64_t>{0, 0, 0, InvalidParameter, InvalidPort}));
    EXPECT_EQ(two, 2u);
    EXPECT_EQ(none, 3u);
    EXPECT_EQ(many, 3u);
    // The first call wrote 1 and 5, and the third wrote 1, 5 and 7 starting at index 2. The
    // trailing zeroes show that nothing went past the reported count, and the failed call on port
    // 3 changed nothing.
    EXPECT_EQ(ids, (std::array<std::uint32_t, 8>{1, 5, 1, 5, 7, 0, 0, 0}));
}

// These calls return 0 even though the test never initialises the library, unlike the port calls,
// which give NotReady in that state.
TEST_F(Ports, UnservedExportsOnlyLog) {
    const auto r =
        Run({Make(PortDestroy), Make(PortFreeState), Make(PortGetList), Make(PortGetParameters),
             Make(PortGetState), Make(PortGetStatus), Make(PortQueryDebug),
             Make(ReportRegisterHandler), Make(ReportUnregisterHandler), Make(SetGpuRenderer),
             Make(StrError), Make(GetSpeakerArrayMixCoefficients2)});
    // Parentheses matter here: they build twelve zeroes, one per call, where braces would make a
    // vector of the two values 12 and 0.
    EXPECT_EQ(r, std::vector<std::uint64_t>(12, 0));
    EXPECT_TRUE(LoggedContains("(STUBBED) called"));
}

} // namespace
} // namespace Audio3dTest
