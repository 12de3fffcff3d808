// The audio-out exports as a game calls them, by NID from a converted executable, on whichever
// back end the test program runs (SDL's dummy driver or OpenAL's wave writer).
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/audio/audio_guest.h"
#include "core/libraries/audio/audioout.h"

namespace AudioTest {
namespace {

using namespace Libraries::AudioOut;

constexpr std::uint64_t Ok = 0;
constexpr std::uint64_t NotOpened = Code(ORBIS_AUDIO_OUT_ERROR_NOT_OPENED);
constexpr std::uint64_t InvalidPort = Code(ORBIS_AUDIO_OUT_ERROR_INVALID_PORT);
constexpr std::uint64_t InvalidPointer = Code(ORBIS_AUDIO_OUT_ERROR_INVALID_POINTER);
constexpr std::uint64_t PortFull = Code(ORBIS_AUDIO_OUT_ERROR_PORT_FULL);
constexpr std::uint64_t InvalidSize = Code(ORBIS_AUDIO_OUT_ERROR_INVALID_SIZE);
constexpr std::uint64_t InvalidFormat = Code(ORBIS_AUDIO_OUT_ERROR_INVALID_FORMAT);
constexpr std::uint64_t InvalidRate = Code(ORBIS_AUDIO_OUT_ERROR_INVALID_SAMPLE_FREQ);
constexpr std::uint64_t InvalidVolume = Code(ORBIS_AUDIO_OUT_ERROR_INVALID_VOLUME);
constexpr std::uint64_t InvalidType = Code(ORBIS_AUDIO_OUT_ERROR_INVALID_PORT_TYPE);
constexpr std::uint64_t NotInit = Code(ORBIS_AUDIO_OUT_ERROR_NOT_INIT);
constexpr std::uint64_t AlreadyInit = Code(ORBIS_AUDIO_OUT_ERROR_ALREADY_INIT);
constexpr std::uint64_t InvalidMixLevel = Code(ORBIS_AUDIO_OUT_ERROR_INVALID_MIXLEVEL);
constexpr std::uint64_t InvalidFlag = Code(ORBIS_AUDIO_OUT_ERROR_INVALID_FLAG);
// All 64 bits set, for a value the guest reports sign-extended. Code(-1) would be 0xFFFFFFFF and
// would not match.
constexpr std::uint64_t Minus1 = static_cast<std::uint64_t>(-1);

// The defaults are 16-bit stereo at 48000 Hz with index 0. `param` holds the format in its low
// bits and the attributes from bit 16, so 0x20001 is format 1 with attribute 2, MixToMain.
Step Open(const char* what, std::uint32_t type, std::uint32_t length, std::uint64_t expected,
          std::uint32_t param = 1, std::uint32_t rate = 48000, std::uint32_t index = 0) {
    return {what, Op{OpOpen, type, length, rate, param, index}, {expected}};
}

Step Close(std::uint32_t handle, std::uint64_t expected = Ok) {
    return {"close", Op{OpClose, handle}, {expected}};
}

class AudioOutGuest : public AudioTestBase {};

// Init works once per program and has already run by now, so this test makes no calls and reads
// the reports saved by InitializeAudioOut: open, output, close, set volume, port state and system
// state refused, then the two inits.
TEST_F(AudioOutGuest, EveryCallIsRefusedUntilInitAndInitWorksOnce) {
    EXPECT_EQ(BeforeInitReports(), (std::vector<std::uint64_t>{NotInit, NotInit, NotInit, NotInit,
                                                               NotInit, NotInit, Ok, AlreadyInit}));
}

// Cases with two faults fix the order of the checks: type 5 with length 0 gives InvalidSize, and
// type 5 at 44100 Hz gives InvalidType. Length 2304 is a multiple of 256 but above the maximum of
// 2048. Bits 28-30 are refused on Bgm yet accepted on Main. Each successful open gets the first
// slot of its range, so the refusals before it took none.
TEST_F(AudioOutGuest, OpenChecksItsArgumentsInOrder) {
    const std::uint32_t main0 = Handle(0, Main);
    RunSteps({
        Open("length 0", Main, 0, InvalidSize),
        Open("length 100", Main, 100, InvalidSize),
        Open("length 255", Main, 255, InvalidSize),
        Open("length 2049", Main, 2049, InvalidSize),
        Open("length 2304", Main, 2304, InvalidSize),
        Open("length before type", 5, 0, InvalidSize),
        Open("MixToMain on Main", Main, 256, InvalidFormat, 0x20001),
        Open("bits 28-30 on Bgm", Bgm, 256, InvalidFormat, 0x10000001),
        Open("type 5 before the rate", 5, 256, InvalidType, 1, 44100),
        Open("type 128", 128, 256, InvalidType),
        Open("rate 44100", Main, 256, InvalidRate, 1, 44100),
        Open("format 8", Main, 256, InvalidFormat, 8),
        Open("attribute 3", Personal, 256, InvalidFormat, 0x30001),
        Open("MixToMain on Personal", Personal, 256, Handle(13, Personal), 0x20001),
        Close(Handle(13, Personal)),
        Open("bits 28-30 on Main", Main, 256, main0, 0x70000001),
        Close(main0),
        Open("Restricted", Main, 2048, main0, 0x10001),
        Close(main0),
        Open("index 1 only logs", Main, 512, main0, 1, 48000, 1),
        Close(main0),
    });
    EXPECT_TRUE(LoggedContains("Invalid format attribute"));
    EXPECT_TRUE(LoggedContains("Audio port opened with MIX_TO_MAIN attribute"));
    EXPECT_TRUE(LoggedContains("Audio port opened with RESTRICTED attribute"));
    EXPECT_TRUE(LoggedContains("index is not valid !=0 1"));
    EXPECT_TRUE(LoggedContains("called, user_id=0, port_type=Personal(3), index=0, length=256, "
                               "sample_rate=48000, data_format=S16Stereo(1), "
                               "attributes=MixToMain(2)"));
    EXPECT_TRUE(LoggedContains("data_format=S16Stereo(1), attributes=(3)"));
    EXPECT_TRUE(LoggedContains("opened port_type=Personal(3) -> port_id=13, handle=0x2003000d"));
}

TEST_F(AudioOutGuest, EachTypeTakesTheLowestFreeSlotOfItsRange) {
    struct Range {
        std::uint32_t type, first, count;
    };
    // Each row is a type, its first slot and its number of slots. PadSpk ends at slot 20 and
    // Audio3d starts at 22, so slot 21 belongs to none of these types.
    const Range ranges[] = {{Main, 0, 8},      {Bgm, 8, 1},     {Voice, 9, 4}, {Personal, 13, 4},
                            {PadSpk, 17, 4},   {Audio3d, 22, 1}, {Aux, 23, 1}};
    std::vector<Step> steps;
    for (const Range& range : ranges) {
        for (std::uint32_t i = 0; i < range.count; ++i) {
            steps.push_back(Open("free slot", range.type, 256, Handle(range.first + i, range.type)));
        }
        // The earlier ranges are still full here, and the ranges after this one still have free
        // slots, so PortFull depends on the type's own range and not on the total.
        steps.push_back(Open("range full", range.type, 256, PortFull));
    }
    // Slot 3 lies in the middle of Main's range. The second close must fail, and the next open
    // must return slot 3 while the other seven Main ports stay open.
    steps.push_back(Close(Handle(3, Main)));
    steps.push_back(Close(Handle(3, Main), NotOpened));
    steps.push_back(Open("the freed slot", Main, 256, Handle(3, Main)));
    for (const Range& range : ranges) {
        for (std::uint32_t i = 0; i < range.count; ++i) {
            steps.push_back(Close(Handle(range.first + i, range.type)));
        }
    }
    RunSteps(steps);
    EXPECT_TRUE(LoggedContains("Port wasn't open 3"));
    EXPECT_TRUE(LoggedContains("Error allocated port"));
}

TEST_F(AudioOutGuest, EachFormatTakesOneBufferOfItsSize) {
    // Channels of each format by number. Output returns samples over all channels, not frames:
    // format 0 gives 256, format 1 gives 512 and format 2 gives 2048.
    const std::uint32_t channels[] = {1, 2, 8, 1, 2, 8, 8, 8};
    std::vector<Step> steps;
    for (std::uint32_t format = 0; format < 8; ++format) {
        steps.push_back(Open("format", Main, 256, Handle(0, Main), format));
        steps.push_back({"output", Op{OpOutput, Handle(0, Main), 1}, {channels[format] * 256}});
        // A call without a buffer is valid on an open port and returns 0, not a sample count.
        steps.push_back({"output without a buffer", Op{OpOutput, Handle(0, Main), 0}, {Ok}});
        steps.push_back(Close(Handle(0, Main)));
        steps.push_back({"output after close", Op{OpOutput, Handle(0, Main), 1}, {NotOpened}});
    }
    RunSteps(steps);
}

TEST_F(AudioOutGuest, HandlesAreDecodedByIndexAndMagicAndCheckedForTheirType) {
    const std::uint32_t main0 = Handle(0, Main);
    // Slot 0 with type byte 5, a type that open refuses. By index it names the Main port opened
    // below, so the calls that reject it do so because of the type, while port state and last
    // output time ignore the type and answer for that port.
    const std::uint32_t type5 = 0x20050000;
    const std::uint32_t pad = Handle(17, PadSpk);
    const std::uint32_t both[] = {main0, type5};
    // The order matters: the two accepted outputs come before the last output time, which is
    // expected to be set by then. 0xE0000100 still has bit 29, which the magic needs, and bit 24
    // in 0x21000000 spoils it. Both accepted outputs return 512, the samples of 256 stereo frames.
    // For the mix level, 32768 is the highest value taken.
    RunSteps({
        Open("Main", Main, 256, main0),
        Open("PadSpk", PadSpk, 256, pad),
        {"slot 25", Op{OpOutput, 0x20000019, 1}, {InvalidPort}},
        {"bad magic", Op{OpOutput, 0x21000000, 1}, {InvalidPort}},
        {"bits 8-15 and 30-31 ignored", Op{OpOutput, 0xE0000100 | main0, 1}, {512}},
        {"type byte 14 passes", Op{OpOutput, 0x200E0000, 1}, {512}},
        {"type 5: output", Op{OpOutput, type5, 1}, {InvalidType}},
        {"type 5: close", Op{OpClose, type5}, {InvalidType}},
        {"type 5: outputs", Op{OpOutputs, 2, reinterpret_cast<std::uint64_t>(both), 1},
         {InvalidType}},
        {"type 5: set volume", Op{OpSetVolume, type5, 1, 100}, {InvalidType}},
        {"type 5: port state", Op{OpPortState, type5}, {Ok, 1, 2, Minus1, 1}},
        {"type 5: last output time", Op{OpLastTime, type5}, {Ok, 1}},
        {"an empty slot", Op{OpOutput, Handle(1, Main), 1}, {NotOpened}},
        {"mix level of a Main port", Op{OpMixLevel, main0, 100}, {InvalidType}},
        {"mix level above unity", Op{OpMixLevel, pad, 32769}, {InvalidMixLevel}},
        {"mix level", Op{OpMixLevel, pad, 32768}, {Ok}},
        Close(main0),
        Close(pad),
    });
}

// Each refused list begins with the valid, open port `a`, so the error has to come from a later
// entry or from the list itself. After the refusals, both ports must still accept a normal call.
TEST_F(AudioOutGuest, OutputsChecksEveryEntryBeforeItTakesBuffers) {
    const std::uint32_t a = Handle(0, Main);
    const std::uint32_t b = Handle(1, Main);
    const std::uint32_t longer = Handle(2, Main);
    const std::uint32_t pair[] = {a, b};
    const std::uint32_t twice[] = {a, a};
    // Two handles of one port that differ only in bits the decoding ignores.
    const std::uint32_t same_slot[] = {a, a | 0x100};
    const std::uint32_t closed[] = {a, Handle(5, Main)};
    const std::uint32_t sizes[] = {a, longer};
    const std::uint32_t bad[] = {a, 0x21000001};
    // The op carries the host array's address as a number. This works because the guest shares the
    // address space and RunSteps returns only after the guest has ended, while the arrays are
    // still alive.
    const auto list = [](const std::uint32_t* handles) {
        return reinterpret_cast<std::uint64_t>(handles);
    };
    // Counts of 0 and 26 are both refused with PortFull. A successful call returns the frames of
    // one port, 256, where a single stereo output of that length returns 512 samples, and it
    // returns 256 without buffers too, where a single output returns 0.
    RunSteps({
        Open("a", Main, 256, a),
        Open("b", Main, 256, b),
        Open("longer", Main, 512, longer),
        {"no entries", Op{OpOutputs, 0, list(pair), 1}, {PortFull}},
        {"26 entries", Op{OpOutputs, 26, list(pair), 1}, {PortFull}},
        {"null array", Op{OpOutputs, 2, 0, 1, 1}, {InvalidPointer}},
        {"one handle twice", Op{OpOutputs, 2, list(twice), 1}, {InvalidPort}},
        {"one port twice", Op{OpOutputs, 2, list(same_slot), 1}, {InvalidPort}},
        {"a port that is not open", Op{OpOutputs, 2, list(closed), 1}, {NotOpened}},
        {"different lengths", Op{OpOutputs, 2, list(sizes), 1}, {InvalidSize}},
        {"a bad handle", Op{OpOutputs, 2, list(bad), 1}, {InvalidPort}},
        {"both ports", Op{OpOutputs, 2, list(pair), 1}, {256}},
        {"both ports without buffers", Op{OpOutputs, 2, list(pair), 0}, {256}},
        Close(a),
        Close(b),
        Close(longer),
    });
    EXPECT_TRUE(LoggedContains("Duplicate audio handles: 0x20000100"));
}

// 32768 is unity and the highest volume, so 32769 is refused, but a negative volume is accepted.
// The -5 is cast to 32 bits first and travels as 0xFFFFFFFB. The null case sets the op's last
// argument used here, which replaces the volume array with a null pointer.
TEST_F(AudioOutGuest, SetVolumeChecksItsArguments) {
    const std::uint32_t main0 = Handle(0, Main);
    RunSteps({
        Open("stereo", Main, 256, main0),
        {"half on both fronts", Op{OpSetVolume, main0, 3, 16384}, {Ok}},
        {"above unity", Op{OpSetVolume, main0, 3, 32769}, {InvalidVolume}},
        {"negative", Op{OpSetVolume, main0, 1, static_cast<std::uint32_t>(-5)}, {Ok}},
        {"null", Op{OpSetVolume, main0, 1, 100, 1}, {InvalidPointer}},
        {"bad handle", Op{OpSetVolume, 0x20000019, 1, 100}, {InvalidPort}},
        {"empty slot", Op{OpSetVolume, Handle(1, Main), 1, 100}, {NotOpened}},
        Close(main0),
    });
}

TEST_F(AudioOutGuest, PortStateAndTimesDescribeThePort) {
    // The first three fields open the port and name the slot it must get; the last three are the
    // values that port state must report.
    struct Row {
        std::uint32_t type, param, slot;
        std::uint64_t output, channel, volume;
    };
    // The channel value is not simply the format's count: Main reports 2 for both stereo and eight
    // channels, Voice and Personal report 1 even when opened as stereo, and Aux reports 0. The
    // volume is 127 for PadSpk and -1 for the other types.
    const Row rows[] = {
        {PadSpk, 1, 17, 4, 1, 127},   {Main, 1, 0, 1, 2, Minus1},   {Main, 2, 0, 1, 2, Minus1},
        {Main, 0, 0, 1, 1, Minus1},   {Bgm, 7, 8, 1, 2, Minus1},    {Audio3d, 1, 22, 1, 2, Minus1},
        {Voice, 1, 9, 64, 1, Minus1}, {Personal, 4, 13, 64, 1, Minus1},
        {Aux, 1, 23, 128, 0, Minus1},
    };
    std::vector<Step> steps;
    for (const Row& row : rows) {
        const std::uint32_t handle = Handle(row.slot, row.type);
        steps.push_back(Open("port", row.type, 256, handle, row.param));
        steps.push_back({"state", Op{OpPortState, handle}, {Ok, row.output, row.channel, row.volume, 1}});
        steps.push_back({"no buffer played yet", Op{OpLastTime, handle}, {Ok, 0}});
        // Closing inside the loop frees the slot, which the three Main rows need because each
        // expects slot 0.
        steps.push_back(Close(handle));
    }
    steps.push_back(Open("Main", Main, 256, Handle(0, Main)));
    steps.push_back({"state to null", Op{OpPortState, Handle(0, Main), 1}, {InvalidPointer}});
    steps.push_back({"time to null", Op{OpLastTime, Handle(0, Main), 1}, {InvalidPointer}});
    steps.push_back(Close(Handle(0, Main)));
    steps.push_back({"state of a closed port", Op{OpPortState, Handle(0, Main)}, {NotOpened}});
    steps.push_back({"system state", Op{OpSystemState}, {Ok, 1}});
    steps.push_back({"system state to null", Op{OpSystemState, 1}, {InvalidPointer}});
    steps.push_back({"mastering", Op{OpMastering, 0}, {Ok}});
    steps.push_back({"mastering with flags", Op{OpMastering, 1}, {InvalidFlag}});
    steps.push_back({"a stub", Op{OpStub}, {Ok}});
    RunSteps(steps);
    EXPECT_TRUE(LoggedContains("(STUBBED) called"));
}

TEST_F(AudioOutGuest, OutputReturnsOnlyAfterTheThreadTookThePreviousBuffer) {
    // The argument of run_pacing: ten outputs of 1024 frames each. It lives on this stack frame,
    // which is fine because RunGuest joins the thread before it returns.
    struct Pacing {
        std::uint32_t length, count;
    } pacing{1024, 10};
    const std::vector<std::uint64_t> reported = RunGuest("run_pacing", &pacing);
    // Fifteen values: the handle, a flag, outputs 0 and 1, a second flag, outputs 2 to 9, the
    // elapsed microseconds and the result of the close.
    ASSERT_EQ(reported.size(), 2u + 10 + 1 + 2);
    EXPECT_EQ(reported[0], Handle(0, Main));
    EXPECT_EQ(reported[1], 1u) << "a last output time before any buffer";
    for (std::size_t i = 0; i < 10; ++i) {
        // Skips the flag at index 4 that sits between the second and third outputs: output 1 is at
        // 3, output 2 at 5 and output 9 at 12.
        const std::size_t at = 2 + i + (i >= 2 ? 1 : 0);
        EXPECT_EQ(reported[at], 2048u) << "output " << i;
    }
    EXPECT_EQ(reported[4], 1u) << "the first buffer was handed on when the second call returned";
    // Ten calls span at least the eight periods between the first and the ninth buffer.
    constexpr std::uint64_t PeriodUs = 1024 * 1'000'000 / 48000;
    // PeriodUs is 21333, so the bound is 149331 microseconds. It asks for seven periods rather
    // than eight, which leaves one period of slack for when the clock starts relative to the
    // device. The upper bound only catches a stall.
    EXPECT_GE(reported[13], 7 * PeriodUs);
    EXPECT_LT(reported[13], 5'000'000u);
    EXPECT_EQ(reported[14], Ok);
}

TEST_F(AudioOutGuest, OutputsNamingTheSamePortsInOppositeOrdersDoNotDeadlock) {
    // A deadlock does not show up as a wrong value: RunGuest gives up after its 60-second wait,
    // records the failure and ends the whole test program, so later tests do not run.
    EXPECT_EQ(RunGuest("run_outputs_crossed", nullptr), (std::vector<std::uint64_t>{0, Ok, Ok}));
}

} // namespace
} // namespace AudioTest
