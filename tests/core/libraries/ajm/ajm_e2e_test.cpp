// Guest code driving the audio codec manager through its imports: a converted executable builds
// batches with the builder exports, submits, waits and cancels, while the host hands in media
// made at test time and compares what the jobs wrote with libavcodec's own decode.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/emulator_settings.h"
#include "core/libraries/ajm/ajm.h"
#include "core/libraries/ajm/ajm_batch.h"
#include "core/libraries/ajm/ajm_media.h"
#include "core/libraries/libs.h"
#include "core/linker.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

using namespace AjmTest;
using namespace Libraries::Ajm;

// Plays encoded audio through the guest module and compares the samples and records that come back
// with reference decodes made on the host. The suite loads and relocates the module once; tests
// then look up its exports by name with Guest and call them directly. Decoding needs a context, an
// instance and, for AAC and bare ATRAC9 data, an initialization job first. A call's return value
// covers the submission, while a job's outcome lands in the buffer wrapped by Control, whose flags
// have to match the job's. Instances keep decoder state between jobs, so the order of jobs on one
// instance matters.
constexpr std::uint32_t Mp3 = 0;
constexpr std::uint32_t At9 = 1;
constexpr std::uint32_t Aac = 2;
// As a timeout this makes a wait block until the batch is done, while 0 just polls.
constexpr std::uint32_t Infinite = 0xFFFFFFFF;

// Asks for the five optional records together, so the control buffer has its fullest layout: codec
// info then starts at 8 + 16 + 24 + 8 + 8 = 64.
constexpr std::uint64_t RecordsAll = AjmJobFlags::Stream | AjmJobFlags::Format |
                                     AjmJobFlags::Gapless | AjmJobFlags::MultipleFrames |
                                     AjmJobFlags::CodecInfo;

// Packs an instance's settings into one word: a 1 in the low three bits, which may not all be
// clear, the channel count from bit 3, the sample format from bit 7, looping in bit 10 and the
// codec flags in the upper half. Two channels add 0x10. The values are widened before the shift,
// because shifting a 32-bit value by 32 is undefined.
std::uint64_t InstanceFlags(std::uint32_t channels, Format format, std::uint32_t codec_flags = 0,
                            bool loop = false) {
    return 1 | (std::uint64_t{channels} << 3) | (static_cast<std::uint64_t>(format) << 7) |
           (loop ? 0x400 : 0) | (std::uint64_t{codec_flags} << 32);
}

// An output control buffer and where a job's flags put each record in it.
struct Control {
    // Large enough for the layout of RecordsAll, which ends at 64 + 16 = 80.
    std::array<std::uint8_t, 128> bytes{};
    std::uint64_t flags = 0;

    // The filler keeps a field that was not written from passing for a zero.
    explicit Control(std::uint64_t job_flags) : flags(job_flags) {
        bytes.fill(0xEE);
    }
    // Starts behind the 8-byte result and adds the sizes of the requested records in front of the
    // one asked for. With Format and Gapless set, Gapless is at 8 + 24 = 32. Whether the record
    // itself was requested is not checked, so callers have to ask for one that the job's flags
    // contain.
    std::size_t Offset(std::uint64_t record) const {
        std::size_t at = 8;
        // This has to be the order in which the parser places the records, as the buffer holds
        // nothing else to find them by.
        const std::array<std::pair<std::uint64_t, std::size_t>, 5> order{
            {{AjmJobFlags::Stream, 16},
             {AjmJobFlags::Format, 24},
             {AjmJobFlags::Gapless, 8},
             {AjmJobFlags::MultipleFrames, 8},
             {AjmJobFlags::CodecInfo, 16}}};
        for (const auto& [bit, size] : order) {
            if (bit == record) {
                return at;
            }
            if ((flags & bit) != 0) {
                at += size;
            }
        }
        return at;
    }
    // Record 0 stands for the result, which sits at offset 0 and has no flag. The value is copied
    // out because a byte array promises no alignment for T.
    template <typename T>
    T Read(std::uint64_t record) const {
        T value{};
        std::memcpy(&value, bytes.data() + (record == 0 ? 0 : Offset(record)), sizeof(T));
        return value;
    }
    AjmSidebandResult Result() const {
        return Read<AjmSidebandResult>(0);
    }
    AjmSidebandStream Stream() const {
        return Read<AjmSidebandStream>(AjmJobFlags::Stream);
    }
    AjmSidebandFormat FormatRecord() const {
        return Read<AjmSidebandFormat>(AjmJobFlags::Format);
    }
    AjmGaplessDecode Gapless() const {
        return Read<AjmGaplessDecode>(AjmJobFlags::Gapless);
    }
    std::uint32_t Frames() const {
        return Read<AjmSidebandFrames>(AjmJobFlags::MultipleFrames).num_frames;
    }
};

// Holds what the tests share: the loaded guest module's handle and the media. The members are
// static because the suite's set-up fills them before a test object exists.
class GuestAjm : public ::Test::LoggedTest {
protected:
    // The order matters: the HLE symbols are registered before the module is relocated, because
    // relocation binds the guest's imports to them. The media comes last, and a failing assertion
    // leaves the function at once, so media is then still null, which the delete in the tear-down
    // accepts.
    static void SetUpTestSuite() {
        Common::ElfInfo::Instance().compiled_sdk_version =
            Common::ElfInfo::ReadCompiledSdkVersion(GuestExecutable());
        EmulatorSettingsImpl::GetInstance();
        Core::Linker& linker = Core::Linker::Instance();
        Libraries::InitHLELibs(&linker.GetHLESymbols());
        handle = linker.LoadHostModule(GuestExecutable());
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(linker.Relocate(linker.GetModule(handle)));
        media = new ::Test::TempDir;
        adts = MakeAdts(media->path());
        mp3 = MakeMp3(media->path());
    }

    static std::string GuestExecutable() {
        return std::string(ORVANE_GUEST_DIR) + "/ajm_exe.elf";
    }

    // Looks up an export of the guest module and returns it as a host function pointer. Nothing
    // compares Fn with the guest's definition, so the types spelled out at a call have to match it
    // exactly.
    template <typename Fn>
    static Fn* Guest(const char* name) {
        const std::uint64_t address = Core::Linker::Instance().DlSym(handle, name);
        EXPECT_NE(address, 0u) << name;
        return reinterpret_cast<Fn*>(address);
    }

    // A context with the three codecs registered.
    static std::uint32_t Context() {
        std::uint32_t context = 0;
        // The helpers that return a value use EXPECT, because ASSERT leaves the function with a
        // plain return and compiles in void functions alone.
        EXPECT_EQ(Guest<int(std::uint32_t*)>("NewContext")(&context), 0);
        for (const std::uint32_t type : {Mp3, At9, Aac}) {
            EXPECT_EQ(Guest<int(std::uint32_t, std::uint32_t)>("Register")(context, type), 0);
        }
        return context;
    }

    // Returns the new instance's id, or 0 when creation fails, since a refused call leaves the
    // variable as it was. An instance id of 0 is invalid.
    static std::uint32_t Instance(std::uint32_t context, std::uint32_t type, std::uint64_t flags) {
        std::uint32_t instance = 0;
        EXPECT_EQ(Guest<int(std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t*)>(
                      "CreateInstance")(context, type, flags, &instance),
                  0);
        return instance;
    }

    // A control job with `parameters` (already in the order the flags put them).
    static int ControlJob(std::uint32_t context, std::uint32_t instance, std::uint64_t flags,
                          const Bytes& parameters, Control& control) {
        // Keeps the flags this job runs with, so later reads compute their offsets from them even
        // when the buffer was set up with others.
        control.flags = flags;
        return Guest<int(std::uint32_t, std::uint32_t, std::uint64_t, const void*, std::uint32_t,
                         void*, std::uint32_t)>("Control")(
            context, instance, flags, parameters.data(),
            static_cast<std::uint32_t>(parameters.size()), control.bytes.data(),
            static_cast<std::uint32_t>(control.bytes.size()));
    }

    // Lays 32-bit words out as bytes. AAC initialization takes two, the configuration type (1 for
    // ADTS, 2 for raw access units) and the sampling index, so Words({1, 3}) sets up ADTS in 8
    // bytes.
    static Bytes Words(std::initializer_list<std::uint32_t> words) {
        Bytes out(words.size() * 4);
        std::memcpy(out.data(), std::data(words), out.size());
        return out;
    }

    // The total goes into bytes 0 to 3 and the skip into bytes 4 and 5; the last two stay zero. A
    // total of 3000 and a skip of 1500 give B8 0B 00 00 DC 05 00 00.
    static Bytes GaplessParameters(std::uint32_t total, std::uint16_t skip) {
        Bytes out(8, 0);
        std::memcpy(out.data(), &total, 4);
        std::memcpy(out.data() + 4, &skip, 2);
        return out;
    }

    // The returned status tells whether the guest's calls went through. A decoding problem, such
    // as an instance that was not initialized, still returns 0 here and shows in the result
    // record.
    static int DecodeJob(std::uint32_t context, std::uint32_t instance, std::uint64_t flags,
                         const std::uint8_t* input, std::size_t input_size, Bytes& output,
                         Control& control) {
        control.flags = flags;
        return Guest<int(std::uint32_t, std::uint32_t, std::uint64_t, const void*, std::uint32_t,
                         void*, std::uint32_t, void*, std::uint32_t)>("Decode")(
            context, instance, flags, input, static_cast<std::uint32_t>(input_size),
            output.data(), static_cast<std::uint32_t>(output.size()), control.bytes.data(),
            static_cast<std::uint32_t>(control.bytes.size()));
    }

    // Runs multiple-frame jobs over `input` with `room` bytes of output each, each job going on
    // where the last one stopped, until the input is used up or a job ends on anything but a
    // full output. Returns all output.
    static Bytes DecodeAll(std::uint32_t context, std::uint32_t instance, const Bytes& input,
                           std::size_t room) {
        Bytes all;
        std::size_t offset = 0;
        // The guard bounds the number of jobs. The instance's state carries over from one round to
        // the next, so the input has to go on at the exact byte where the last job stopped.
        for (int guard = 0; guard < 10000 && offset < input.size(); ++guard) {
            Bytes output(room, 0xCD);
            Control control{RecordsAll};
            EXPECT_EQ(DecodeJob(context, instance, RecordsAll, input.data() + offset,
                                input.size() - offset, output, control),
                      0);
            const AjmSidebandStream stream = control.Stream();
            // Takes just the bytes the job reports as written; the rest of the buffer is filler.
            all.insert(all.end(), output.begin(), output.begin() + stream.output_written);
            offset += stream.input_consumed;
            // Missing room is the one result that means more output is waiting. A job that
            // consumed nothing ends the loop too, since the next round would offer the same input
            // again.
            if (control.Result().result != ORBIS_AJM_RESULT_NOT_ENOUGH_ROOM ||
                stream.input_consumed == 0) {
                break;
            }
        }
        return all;
    }

    // Negative until the module is loaded.
    static inline std::int32_t handle = -1;
    // Every test runs in a process of its own: the media made for it goes with it.
    static void TearDownTestSuite() {
        delete media;
        media = nullptr;
    }
    static inline ::Test::TempDir* media = nullptr;
    static inline Bytes adts;
    static inline Bytes mp3;
};

// An instance id has the codec type from bit 14 up and an index below it. The codecs of a context
// share the indices, which start at 1, so the first MP3, ATRAC9 and AAC instances made here are 1,
// 0x4002 and 0x8003.
TEST_F(GuestAjm, ContextsAndInstancesAreNumberedAndChecked) {
    const auto new_context = Guest<int(std::uint32_t*)>("NewContext");
    const auto reg = Guest<int(std::uint32_t, std::uint32_t)>("Register");
    const auto create =
        Guest<int(std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t*)>("CreateInstance");
    const auto destroy = Guest<int(std::uint32_t, std::uint32_t)>("DestroyInstance");
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    ASSERT_EQ(new_context(&first), 0);
    ASSERT_EQ(new_context(&second), 0);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(new_context(nullptr), ORBIS_AJM_ERROR_INVALID_PARAMETER);

    const std::uint32_t ctx = second;
    struct RegisterCase {
        std::uint32_t context;
        std::uint32_t type;
        std::int32_t status;
    };
    // The rows run in order and depend on it: the second registration of MP3 fails because the
    // first row made it. Type 5 registers without complaint, and creating an instance of it is
    // what gets refused further down.
    for (const RegisterCase c : {RegisterCase{ctx, Mp3, 0}, RegisterCase{ctx, At9, 0},
                                 RegisterCase{ctx, Aac, 0}, RegisterCase{ctx, 5, 0},
                                 RegisterCase{ctx, Mp3, ORBIS_AJM_ERROR_CODEC_ALREADY_REGISTERED},
                                 RegisterCase{ctx, 23, ORBIS_AJM_ERROR_INVALID_PARAMETER},
                                 RegisterCase{0, Mp3, ORBIS_AJM_ERROR_INVALID_CONTEXT},
                                 RegisterCase{ctx + 100, Mp3, ORBIS_AJM_ERROR_INVALID_CONTEXT}}) {
        EXPECT_EQ(reg(c.context, c.type), c.status) << c.context << " " << c.type;
    }

    std::uint32_t instance = 0;
    const std::uint64_t flags = InstanceFlags(2, Format::S16);
    ASSERT_EQ(create(ctx, Mp3, flags, &instance), 0);
    EXPECT_EQ(instance, 1u);
    ASSERT_EQ(create(ctx, At9, flags, &instance), 0);
    EXPECT_EQ(instance, 0x4002u);
    ASSERT_EQ(create(ctx, Aac, flags, &instance), 0);
    EXPECT_EQ(instance, 0x8003u);
    EXPECT_EQ(Guest<std::uint32_t(std::uint32_t)>("CodecType")(0x8003), 2u);
    // Takes the indices 4, 5 and 6, so that 5 can be released from the middle.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(create(ctx, Mp3, flags, &instance), 0);
    }
    EXPECT_EQ(instance, 6u);
    // A released index is the next one handed out, whatever the type bits of the id say.
    EXPECT_EQ(destroy(ctx, 0x5), 0);
    ASSERT_EQ(create(ctx, Aac, flags, &instance), 0);
    EXPECT_EQ(instance, 0x8005u);

    struct CreateCase {
        const char* name;
        std::uint32_t context;
        std::uint32_t type;
        std::uint64_t flags;
        std::int32_t status;
    };
    const CreateCase creates[] = {
        {"unknown context", ctx + 100, Mp3, flags, ORBIS_AJM_ERROR_INVALID_CONTEXT},
        {"type above 22", ctx, 23, flags, ORBIS_AJM_ERROR_INVALID_PARAMETER},
        {"low three flag bits clear", ctx, Mp3, 0x80, ORBIS_AJM_ERROR_WRONG_REVISION_FLAG},
        {"type not registered", ctx, 4, flags, ORBIS_AJM_ERROR_CODEC_NOT_REGISTERED},
        {"registered type without a decoder", ctx, 5, flags, ORBIS_AJM_ERROR_INVALID_PARAMETER},
    };
    for (const CreateCase& c : creates) {
        // A recognisable value shows that a refused call leaves the id alone.
        std::uint32_t out = 0xABCD;
        EXPECT_EQ(create(c.context, c.type, c.flags, &out), c.status) << c.name;
        EXPECT_EQ(out, 0xABCDu) << c.name;
    }
    EXPECT_EQ(destroy(ctx, 0), ORBIS_AJM_ERROR_INVALID_INSTANCE);
    // 0x3FFF is the largest index that fits below the type bits, and no instance here has it.
    EXPECT_EQ(destroy(ctx, 0x3FFF), ORBIS_AJM_ERROR_INVALID_INSTANCE);
    EXPECT_EQ(destroy(ctx + 100, 1), ORBIS_AJM_ERROR_INVALID_CONTEXT);
}

// A batch keeps its place in the table until a wait collects it. The first empty batch has been
// collected before the loop, so the 1023 submitted there are what fills the table.
TEST_F(GuestAjm, BatchesWaitOnceAndTheTableFillsUp) {
    const std::uint32_t ctx = Context();
    const auto submit_raw = Guest<int(std::uint32_t, const void*, std::uint32_t, std::uint32_t*)>(
        "SubmitRaw");
    const auto wait = Guest<int(std::uint32_t, std::uint32_t, std::uint32_t)>("Wait");
    std::array<std::uint8_t, 16> bytes{};
    std::uint32_t id = 0;
    // This refusal is a status, so the process goes on and the same context takes further batches.
    EXPECT_EQ(submit_raw(ctx, bytes.data(), 12, &id), ORBIS_AJM_ERROR_MALFORMED_BATCH);
    EXPECT_TRUE(LoggedContains("ORBIS_AJM_ERROR_MALFORMED_BATCH"));
    EXPECT_EQ(submit_raw(ctx + 100, bytes.data(), 0, &id), ORBIS_AJM_ERROR_INVALID_CONTEXT);

    ASSERT_EQ(submit_raw(ctx, bytes.data(), 0, &id), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(wait(ctx, id, 0), 0) << "a batch without jobs is finished at once";
    EXPECT_EQ(wait(ctx, id, 0), ORBIS_AJM_ERROR_INVALID_BATCH) << "already waited on";
    EXPECT_EQ(wait(ctx, 0, 0), ORBIS_AJM_ERROR_INVALID_BATCH);

    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 1023; ++i) {
        ASSERT_EQ(submit_raw(ctx, bytes.data(), 0, &id), 0) << i;
        ids.push_back(id);
    }
    EXPECT_EQ(submit_raw(ctx, bytes.data(), 0, &id), ORBIS_AJM_ERROR_OUT_OF_RESOURCES);
    // Collecting a batch from the middle frees its id, and the next submission gets that same id.
    // The list therefore still names 1023 waitable batches, and the last loop can wait on each
    // entry once.
    EXPECT_EQ(wait(ctx, ids[500], Infinite), 0);
    ASSERT_EQ(submit_raw(ctx, bytes.data(), 0, &id), 0);
    EXPECT_EQ(id, ids[500]);
    for (const std::uint32_t each : ids) {
        EXPECT_EQ(wait(ctx, each, 0), 0);
    }
}

// The test depends on timing. The long batch has to keep the worker busy, so that the short one
// behind it is still queued when it is canceled and waits on the long one find it unfinished.
TEST_F(GuestAjm, CancelTimeoutsAndASecondWaiter) {
    // A batch that decodes for a while: twenty-four jobs over a minute of AAC each.
    static const Bytes long_adts = MakeAdts(media->path(), 60.0);
    ASSERT_FALSE(long_adts.empty());
    const std::uint32_t ctx = Context();
    const std::uint32_t slow = Instance(ctx, Aac, InstanceFlags(2, Format::S16));
    // A second instance keeps the short batch's decoder state apart from the long decode.
    const std::uint32_t quick = Instance(ctx, Aac, InstanceFlags(2, Format::S16));
    Control init{0};
    for (const std::uint32_t instance : {slow, quick}) {
        ASSERT_EQ(ControlJob(ctx, instance, AjmJobFlags::Initialize, Words({1, 3}), init), 0);
    }
    const auto submit = Guest<int(std::uint32_t, std::uint32_t, std::uint64_t, const void*,
                                  std::uint32_t, void*, std::uint32_t, void*, std::uint32_t,
                                  std::uint32_t, void*, std::uint32_t*)>("Submit");
    const auto wait = Guest<int(std::uint32_t, std::uint32_t, std::uint32_t)>("Wait");
    const auto cancel = Guest<int(std::uint32_t, std::uint32_t)>("Cancel");

    // Two channels of 16-bit samples at 48000 Hz take 4 bytes per sample time, and 61 seconds
    // leave a second of margin over the minute of input.
    Bytes long_output(61 * 48000 * 4);
    Control long_control{RecordsAll};
    // 64 bytes is the length of a run job without a return address.
    std::vector<std::uint8_t> long_batch(24 * 64);
    std::uint32_t long_id = 0;
    ASSERT_EQ(submit(ctx, slow, AjmJobFlags::MultipleFrames, long_adts.data(),
                     static_cast<std::uint32_t>(long_adts.size()), long_output.data(),
                     static_cast<std::uint32_t>(long_output.size()), long_control.bytes.data(), 128,
                     24, long_batch.data(), &long_id),
              0);

    // Room for one frame, 1024 samples * 2 channels * 2 bytes, with a filler that shows whether a
    // job wrote to it.
    Bytes output(4096, 0xCD);
    Control control{AjmJobFlags::Stream};
    std::vector<std::uint8_t> batch(64);
    std::uint32_t id = 0;
    ASSERT_EQ(submit(ctx, quick, AjmJobFlags::Stream, adts.data(),
                     static_cast<std::uint32_t>(adts.size()), output.data(), 4096,
                     control.bytes.data(), 128, 1, batch.data(), &id),
              0);
    // The cancel succeeds at once, but its outcome is collected by the wait on this id further
    // down, which also releases the id.
    EXPECT_EQ(cancel(ctx, id), 0);
    EXPECT_EQ(wait(ctx, long_id, 0), ORBIS_AJM_ERROR_IN_PROGRESS);
    EXPECT_EQ(wait(ctx, long_id, 1), ORBIS_AJM_ERROR_IN_PROGRESS) << "the batch stays waitable";

    // A second waiter while the first one blocks.
    int first_wait = -1;
    // The thread writes first_wait and the test reads it after join, so the two accesses cannot
    // overlap.
    std::thread first{[&] { first_wait = wait(ctx, long_id, Infinite); }};
    // Gives the thread time to enter its wait. The long batch has to be still running after the
    // sleep, or the next call would not meet a blocked waiter.
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    // A batch takes one waiter at a time. The refused call does not disturb the first wait, which
    // still ends with 0.
    EXPECT_EQ(wait(ctx, long_id, 0), ORBIS_AJM_ERROR_BUSY);
    first.join();
    EXPECT_EQ(first_wait, 0);

    EXPECT_EQ(wait(ctx, id, Infinite), ORBIS_AJM_ERROR_CANCELLED);
    // The buffer was filled with 0xEE, so this zero comes from the parser, which clears the
    // records it places. A job that ran would have left its byte count here.
    EXPECT_EQ(control.Stream().input_consumed, 0u) << "the canceled job did not run";
    EXPECT_EQ(output[0], 0xCD);
    EXPECT_EQ(cancel(ctx, id), ORBIS_AJM_ERROR_INVALID_BATCH);

    // A cancel after the worker took the batch changes nothing.
    ASSERT_EQ(submit(ctx, quick, AjmJobFlags::Stream, adts.data(),
                     static_cast<std::uint32_t>(adts.size()), output.data(), 4096,
                     control.bytes.data(), 128, 1, batch.data(), &id),
              0);
    // The record held 0 up to this batch, so a count in it means that the job has run and the
    // cancel comes too late.
    ASSERT_TRUE(::Test::WaitUntil([&] { return control.Stream().input_consumed != 0; }));
    EXPECT_EQ(cancel(ctx, id), 0);
    EXPECT_EQ(wait(ctx, id, Infinite), 0);
}

TEST_F(GuestAjm, AdtsMatchesLibavcodecInEveryFormatAfterTheTwoFrameDrop) {
    ASSERT_FALSE(adts.empty());
    const std::vector<Bytes> frames = AdtsFrames(adts);
    const auto reference = DecodeAacFrames(frames);
    // Makes sure the stream is long enough to need several jobs of five frames.
    ASSERT_GT(reference.size(), 20u);
    std::vector<std::int16_t> after_drop;
    // The instance gives no output for its first two frames, so the expected samples start with
    // reference[2]. Codec flag 0x2, used for the raw access units, turns this drop off.
    for (std::size_t i = 2; i < reference.size(); ++i) {
        after_drop.insert(after_drop.end(), reference[i].begin(), reference[i].end());
    }
    for (const Format format : {Format::S16, Format::S32, Format::Float}) {
        SCOPED_TRACE(static_cast<int>(format));
        const std::uint32_t ctx = Context();
        const std::uint32_t instance = Instance(ctx, Aac, InstanceFlags(2, format));
        Control init{0};
        // Before initialization the instance has no stream.
        Bytes output(4096);
        Control before{RecordsAll};
        ASSERT_EQ(DecodeJob(ctx, instance, RecordsAll, adts.data(), adts.size(), output, before),
                  0);
        EXPECT_EQ(before.Result().result, ORBIS_AJM_RESULT_NOT_INITIALIZED);

        ASSERT_EQ(ControlJob(ctx, instance, AjmJobFlags::Initialize, Words({1, 3}), init), 0);
        EXPECT_EQ(init.Result().result, 0u);
        // Room for five frames per job: the jobs end on a full output until the input runs out.
        const Bytes all = DecodeAll(ctx, instance, adts, 5 * 1024 * 2 * SampleSize(format));
        // Compared as one boolean with the size as message, so a failure does not print the
        // buffers' contents. The reference has 16-bit samples, which AacSamplesAs turns into the
        // instance's format.
        EXPECT_TRUE(all == AacSamplesAs(after_drop, format)) << all.size();

        // The records of one more frame after a reset (a control job, as the run builder's
        // mask leaves the reset bit out): 2 channels at 48000 Hz, no HE-AAC.
        Control reset{0};
        // The reset starts the two-frame drop over, which is why the next frame is counted but
        // writes nothing.
        ASSERT_EQ(ControlJob(ctx, instance, AjmJobFlags::Reset, {}, reset), 0);
        Control records{RecordsAll};
        // Holds a whole stereo frame in 4-byte samples, so it is large enough for each of the
        // formats.
        Bytes one(1024 * 2 * 4);
        ASSERT_EQ(DecodeJob(ctx, instance, RecordsAll, frames[5].data(), frames[5].size(), one,
                            records),
                  0);
        EXPECT_EQ(records.Frames(), 1u) << "a dropped frame still counts";
        EXPECT_EQ(records.Stream().output_written, 0u);
        EXPECT_EQ(records.FormatRecord().num_channels, 2u);
        EXPECT_EQ(records.FormatRecord().channel_mask, 0x3u);
        EXPECT_EQ(records.FormatRecord().sampl_freq, 48000u);
        EXPECT_EQ(records.FormatRecord().sample_encoding, static_cast<std::uint32_t>(format));
        EXPECT_GT(records.FormatRecord().bitrate, 0u);
        EXPECT_EQ(records.Read<std::uint32_t>(AjmJobFlags::CodecInfo), 0u);
    }
}

// The skip begins behind the two dropped frames. 1500 is 1024 + 476, so r[3] gives 1024 - 476 =
// 548 samples. With 2048 from the next two frames that makes 2596, and 404 more reach the total of
// 3000.
TEST_F(GuestAjm, AacGaplessSkipAndTotalWithAndWithoutLoop) {
    const std::vector<Bytes> frames = AdtsFrames(adts);
    const auto r = DecodeAacFrames(frames);
    // Skip 1500 and total 3000 over 1024-sample frames after the two dropped ones (r[2] on):
    // r[2] is skipped, r[3] gives its last 548 samples, r[4] and r[5] whole, r[6] its first 404.
    const auto slice = [&](std::size_t frame, std::size_t from, std::size_t to) {
        // The samples are interleaved stereo, so a position counted in sample times is doubled to
        // index the vector.
        return std::vector<std::int16_t>(r[frame].begin() + 2 * from, r[frame].begin() + 2 * to);
    };
    std::vector<std::int16_t> cycle_one;
    std::vector<std::int16_t> cycle_two;
    for (const auto& part : {slice(3, 476, 1024), slice(4, 0, 1024), slice(5, 0, 1024),
                             slice(6, 0, 404)}) {
        cycle_one.insert(cycle_one.end(), part.begin(), part.end());
    }
    // The second cycle starts with a new frame: the 620 samples left in r[6] are discarded, then
    // r[7] and the first 476 of r[8] are skipped. The two-frame drop does not happen again, or the
    // cycle would start two frames later.
    for (const auto& part : {slice(8, 476, 1024), slice(9, 0, 1024), slice(10, 0, 1024),
                             slice(11, 0, 404)}) {
        cycle_two.insert(cycle_two.end(), part.begin(), part.end());
    }
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "looping" : "once");
        const std::uint32_t ctx = Context();
        const std::uint32_t instance = Instance(ctx, Aac, InstanceFlags(2, Format::S16, 0, loop));
        Control init{0};
        // The gapless parameters go in front of the initialization words, because the parser takes
        // them in that order.
        Bytes parameters = GaplessParameters(3000, 1500);
        const Bytes config = Words({1, 3});
        parameters.insert(parameters.end(), config.begin(), config.end());
        ASSERT_EQ(ControlJob(ctx, instance, AjmJobFlags::Gapless | AjmJobFlags::Initialize,
                             parameters, init),
                  0);
        EXPECT_EQ(init.Result().result, 0u);
        const AjmGaplessDecode set = init.Gapless();
        EXPECT_EQ(set.total_samples, 3000u);
        EXPECT_EQ(set.skip_samples, 1500u);

        // Room for exactly two cycles; the input is the first twelve frames.
        Bytes output((cycle_one.size() + cycle_two.size()) * 2, 0xCD);
        Control control{RecordsAll};
        const Bytes input = Join(frames, 0, 12);
        ASSERT_EQ(DecodeJob(ctx, instance, RecordsAll, input.data(), input.size(), output,
                            control),
                  0);
        std::vector<std::int16_t> expected = cycle_one;
        if (loop) {
            expected.insert(expected.end(), cycle_two.begin(), cycle_two.end());
            // Two dropped frames and two cycles of five frames use up the twelve in the input, and
            // the output is full at the same moment. The job reports the input.
            EXPECT_EQ(control.Result().result, ORBIS_AJM_RESULT_PARTIAL_INPUT);
            EXPECT_EQ(control.Frames(), 12u);
        } else {
            EXPECT_EQ(control.Result().result, 0u) << "the total ends the job without a flag";
            // These are r[0] to r[6]: the dropped frames count as well, and decoding stops once
            // the total is reached.
            EXPECT_EQ(control.Frames(), 7u);
            const AjmGaplessDecode left = control.Gapless();
            EXPECT_EQ(left.total_samples, 0u);
            EXPECT_EQ(left.skip_samples, 0u);
            // The whole of r[2], the start of r[3] and the 620 samples of r[6] behind the total.
            // The two dropped frames are not part of it.
            EXPECT_EQ(left.skipped_samples, 1024u + 476u + 620u);
        }
        // Asserted before the comparison, so an output of the wrong length ends the test here.
        ASSERT_EQ(control.Stream().output_written, expected.size() * 2);
        EXPECT_EQ(std::memcmp(output.data(), expected.data(), expected.size() * 2), 0);
    }
}

TEST_F(GuestAjm, RawAccessUnitsDecodeLikeTheirAdtsFrames) {
    const std::vector<Bytes> units = RawAccessUnits(adts);
    const auto reference = DecodeAacFrames(AdtsFrames(adts));
    const std::uint32_t ctx = Context();
    const std::uint32_t instance = Instance(ctx, Aac, InstanceFlags(2, Format::S16, 0x2));
    Control init{0};
    // Raw access units have no header of their own to name the sample rate, so index 3, which is
    // 48000 Hz, has to be right here.
    ASSERT_EQ(ControlJob(ctx, instance, AjmJobFlags::Initialize, Words({2, 3}), init), 0);

    // One access unit per single-frame job: each is consumed whole and written at once (codec
    // flag 0x2 keeps the first frames).
    constexpr std::uint64_t OneFrame = RecordsAll & ~AjmJobFlags::MultipleFrames;
    // Declared outside the loop because the split job has to go on with unit 6: the decoder's
    // state depends on the units before it.
    std::size_t unit = 0;
    for (; unit < 6; ++unit) {
        Bytes output(4096);
        Control control{OneFrame};
        ASSERT_EQ(DecodeJob(ctx, instance, OneFrame, units[unit].data(), units[unit].size(),
                            output, control),
                  0);
        // A single-frame job ends with 0 although its frame fills the output exactly; the
        // multiple-frame job further down reports missing room in that case.
        EXPECT_EQ(control.Result().result, 0u) << unit;
        EXPECT_EQ(control.Stream().input_consumed, units[unit].size()) << unit;
        ASSERT_EQ(control.Stream().output_written, 4096u) << unit;
        EXPECT_EQ(std::memcmp(output.data(), reference[unit].data(), 4096), 0) << unit;
    }
    // Several access units in one job, split over input and output buffers.
    const Bytes joined = Join(units, unit, unit + 4);
    std::vector<std::uint8_t> out(4 * 4096, 0xCD);
    // The cut at 100 bytes is made without regard to where a unit ends, as the parser joins the
    // parts into one input.
    const std::array<AjmBuffer, 2> inputs{
        AjmBuffer{reinterpret_cast<std::uint64_t>(joined.data()), 100},
        AjmBuffer{reinterpret_cast<std::uint64_t>(joined.data() + 100), joined.size() - 100}};
    // The cuts at 1000 and 4000 both fall inside the first frame of 4096 bytes, which is therefore
    // spread over three buffers as 1000, 3000 and 96 bytes.
    const std::array<AjmBuffer, 3> outputs{
        AjmBuffer{reinterpret_cast<std::uint64_t>(out.data()), 1000},
        AjmBuffer{reinterpret_cast<std::uint64_t>(out.data() + 1000), 3000},
        AjmBuffer{reinterpret_cast<std::uint64_t>(out.data() + 4000), out.size() - 4000}};
    Control control{RecordsAll};
    // The parentheses around the call keep the commas in its template argument from splitting the
    // macro's arguments.
    ASSERT_EQ((Guest<int(std::uint32_t, std::uint32_t, std::uint64_t, const AjmBuffer*,
                         std::uint64_t, const AjmBuffer*, std::uint64_t, void*, std::uint32_t)>(
                  "DecodeSplit")(ctx, instance, RecordsAll, inputs.data(), inputs.size(),
                                 outputs.data(), outputs.size(), control.bytes.data(), 128)),
              0);
    EXPECT_EQ(control.Frames(), 4u);
    EXPECT_EQ(control.Stream().input_consumed, joined.size());
    // Four frames fill the 16384 bytes exactly, and the job reports missing room although the
    // input is used up too.
    EXPECT_EQ(control.Result().result, ORBIS_AJM_RESULT_NOT_ENOUGH_ROOM);
    for (std::size_t i = 0; i < 4; ++i) {
        // unit is 6 here, so the comparison runs over reference[6] to reference[9].
        EXPECT_EQ(std::memcmp(out.data() + i * 4096, reference[unit + i].data(), 4096), 0) << i;
    }
}

TEST_F(GuestAjm, AacConfigurationErrorsAreReportedInTheResult) {
    const std::uint32_t ctx = Context();
    const std::vector<Bytes> units = RawAccessUnits(adts);
    struct Case {
        const char* name;
        std::uint32_t config_type;
        std::uint32_t sampling_index;
        std::uint32_t result;
    };
    // An ADTS header carries its own sampling index, so the one from the initialization words
    // matters for raw access units alone. Both rows use index 12 and differ in the configuration
    // type.
    const Case cases[] = {
        {"raw with sampling index 12", 2, 12, ORBIS_AJM_RESULT_CODEC_ERROR},
        {"ADTS ignores the sampling index", 1, 12, ORBIS_AJM_RESULT_PARTIAL_INPUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t instance = Instance(ctx, Aac, InstanceFlags(2, Format::S16));
        Control init{0};
        ASSERT_EQ(ControlJob(ctx, instance, AjmJobFlags::Initialize,
                             Words({c.config_type, c.sampling_index}), init),
                  0);
        Bytes output(4096);
        Control control{RecordsAll};
        // Half an access unit: ADTS finds no whole frame in it.
        ASSERT_EQ(DecodeJob(ctx, instance, RecordsAll, units[3].data(), units[3].size() / 2,
                            output, control),
                  0);
        EXPECT_EQ(control.Result().result, c.result);
        // Neither outcome uses up input. After a partial input the same bytes can be offered again
        // with the rest behind them.
        EXPECT_EQ(control.Stream().input_consumed, 0u);
    }
}

TEST_F(GuestAjm, Mp3MatchesLibavcodecWithTheLameGaplessFigures) {
    ASSERT_FALSE(mp3.empty());
    const auto parse = Guest<int(const void*, std::uint32_t, int, AjmMp3FrameInfo*)>("ParseFrame");
    AjmMp3FrameInfo info{};
    ASSERT_EQ(parse(mp3.data(), static_cast<std::uint32_t>(mp3.size()), 1, &info), 0);
    // 144 * 128000 / 44100 is 417.96, which is cut to 417 as the padding bit is clear.
    EXPECT_EQ(info.frame_size, 417u);
    EXPECT_EQ(info.num_channels, 2u);
    EXPECT_EQ(info.samples_per_channel, 1152u);
    EXPECT_EQ(info.sample_rate, 44100u);
    EXPECT_EQ(info.bitrate, 128000u);
    EXPECT_EQ(info.ofl_type, 1u);
    // One second of samples, LAME's 576 of delay, and the decoder's 529 behind the tag frame.
    EXPECT_EQ(info.total_samples, 44100u);
    EXPECT_EQ(info.encoder_delay, 1152u + 576u + 529u);
    // The frames have to hold at least the audio and the encoder's delay in front of it.
    EXPECT_GE(info.num_frames * 1152u, 44100u + 576u);

    for (const Format format : {Format::S16, Format::S32, Format::Float}) {
        SCOPED_TRACE(static_cast<int>(format));
        const Bytes reference = DecodeMp3(mp3, format);
        // This is the size of one sample time in both channels, not of an MP3 frame: 4 bytes for
        // S16.
        const std::size_t frame = SampleSize(format) * 2;
        // The reference still has the delay in front, so the expected bytes start 2257 sample
        // times in and run for 44100. The instance has to take both figures from the tag frame and
        // trim its output itself.
        const Bytes expected(reference.begin() + 2257 * frame,
                             reference.begin() + (2257 + 44100) * frame);
        const std::uint32_t ctx = Context();
        const std::uint32_t instance = Instance(ctx, Mp3, InstanceFlags(2, format));
        Bytes output(16);
        Control small{RecordsAll};
        // Three bytes are less than a frame header. Nothing is consumed, so the same instance can
        // then decode the stream from its start.
        ASSERT_EQ(DecodeJob(ctx, instance, RecordsAll, mp3.data(), 3, output, small), 0);
        EXPECT_EQ(small.Result().result, ORBIS_AJM_RESULT_PARTIAL_INPUT);
        EXPECT_EQ(small.Stream().input_consumed, 0u);

        // Room for three MP3 frames, 13824 bytes for S16, spreads the stream over many jobs, so
        // the skip and the total have to carry over from one job to the next.
        const Bytes all = DecodeAll(ctx, instance, mp3, 3 * 1152 * frame);
        EXPECT_EQ(all.size(), expected.size());
        EXPECT_TRUE(all == expected);

        // The records after the stream: the header of the last frame, and the total reached.
        Control records{RecordsAll};
        // Starts behind the tag frame's 417 bytes. The output is still the small one of 16 bytes,
        // which matters little as the total leaves no samples to give.
        ASSERT_EQ(DecodeJob(ctx, instance, RecordsAll, mp3.data() + 417, 417, output, records), 0);
        const AjmGaplessDecode gapless = records.Gapless();
        EXPECT_EQ(gapless.total_samples, 0u);
        EXPECT_EQ(records.FormatRecord().sampl_freq, 44100u);
        EXPECT_EQ(records.FormatRecord().channel_mask, 0x3u);
        std::array<std::uint8_t, 10> codec_info{};
        std::memcpy(codec_info.data(), records.bytes.data() + records.Offset(AjmJobFlags::CodecInfo),
                    10);
        EXPECT_EQ(codec_info[0], 0xFF);
        // The low bit of the second header byte is the protection bit and is masked out; 0xFA is
        // the rest of that byte for MPEG-1 layer III.
        EXPECT_EQ(codec_info[1] & 0xFE, 0xFA);
        EXPECT_EQ(codec_info[4], 1) << "no CRC";
    }
}

TEST_F(GuestAjm, AnMp3PacketThatIsNoFrameEndsTheJobAndDecodingGoesOn) {
    // The parser hands the ID3 tag over together with the frame behind it.
    const Bytes tagged = MakeMp3(media->path(), true);
    ASSERT_FALSE(tagged.empty());
    ASSERT_EQ(std::memcmp(tagged.data(), "ID3", 3), 0);
    const std::uint32_t ctx = Context();
    const std::uint32_t instance = Instance(ctx, Mp3, InstanceFlags(2, Format::S16));
    Bytes output(4 * 1152 * 4);
    Control first{RecordsAll};
    ASSERT_EQ(DecodeJob(ctx, instance, RecordsAll, tagged.data(), tagged.size(), output, first),
              0);
    EXPECT_EQ(first.Result().result, ORBIS_AJM_RESULT_CODEC_ERROR);
    // The internal result carries the same error that the header parser gives for bytes that are
    // no frame header, here the start of the ID3 tag.
    EXPECT_EQ(first.Result().internal_result,
              static_cast<std::uint32_t>(ORBIS_AJM_ERROR_INVALID_PARAMETER));
    const std::size_t consumed = first.Stream().input_consumed;
    // The header of an ID3 tag alone takes 10 bytes, so more than that has to be gone.
    EXPECT_GT(consumed, 10u);
    EXPECT_EQ(first.Stream().output_written, 0u);

    // The rest decodes as libavcodec decodes the file, without the tag frame's gapless figures.
    const Bytes rest(tagged.begin() + static_cast<std::ptrdiff_t>(consumed), tagged.end());
    // The instance goes on after the error without a reset. The frame with the gapless figures was
    // consumed along with the ID3 tag, so nothing is trimmed and the whole reference is expected.
    const Bytes all = DecodeAll(ctx, instance, rest, 3 * 1152 * 4);
    const Bytes reference = DecodeMp3(tagged, Format::S16);
    EXPECT_EQ(all.size(), reference.size());
    EXPECT_TRUE(all == reference);
}

TEST_F(GuestAjm, Mp3HeaderExamples) {
    const auto parse = Guest<int(const void*, std::uint32_t, int, AjmMp3FrameInfo*)>("ParseFrame");
    struct Case {
        const char* name;
        std::array<std::uint8_t, 4> header;
        std::int32_t status;
        std::uint64_t frame_size;
        std::uint32_t samples;
        std::uint32_t bitrate;
        std::uint32_t rate;
    };
    // Frame sizes are cut to whole bytes. MPEG-1 layer III uses 144 * bit rate / sample rate and
    // MPEG-2, with half the samples, 72: 72 * 80000 / 22050 is 261.2, so 261. The padding bit,
    // 0x02 in the third byte, adds one byte.
    const Case cases[] = {
        {"MPEG-1 layer III", {0xFF, 0xFB, 0x90, 0x64}, 0, 417, 1152, 128000, 44100},
        {"MPEG-2 layer III", {0xFF, 0xF3, 0x90, 0x64}, 0, 261, 576, 80000, 22050},
        {"padding bit", {0xFF, 0xFB, 0x92, 0x64}, 0, 418, 1152, 128000, 44100},
        {"layer II", {0xFF, 0xFD, 0x90, 0x64}, ORBIS_AJM_ERROR_INVALID_PARAMETER, 0, 0, 0, 0},
        {"MPEG-2.5 bit rate index 9", {0xFF, 0xE3, 0x90, 0x64}, ORBIS_AJM_ERROR_INVALID_PARAMETER,
         0, 0, 0, 0},
        {"free format", {0xFF, 0xFB, 0x00, 0x64}, ORBIS_AJM_ERROR_INVALID_PARAMETER, 0, 0, 0, 0},
        {"no sync", {0xFF, 0x1B, 0x90, 0x64}, ORBIS_AJM_ERROR_INVALID_PARAMETER, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The zeros behind the header make a buffer longer than the frame with no tag in it, so a
        // parse that looks for gapless figures finds none and ofl_type is 0.
        std::array<std::uint8_t, 600> frame{};
        std::copy(c.header.begin(), c.header.end(), frame.begin());
        AjmMp3FrameInfo info{};
        ASSERT_EQ(parse(frame.data(), static_cast<std::uint32_t>(frame.size()), 1, &info),
                  c.status);
        if (c.status == 0) {
            EXPECT_EQ(info.frame_size, c.frame_size);
            EXPECT_EQ(info.num_channels, 2u);
            EXPECT_EQ(info.samples_per_channel, c.samples);
            EXPECT_EQ(info.bitrate, c.bitrate);
            EXPECT_EQ(info.sample_rate, c.rate);
            EXPECT_EQ(info.ofl_type, 0u);
        }
    }
    AjmMp3FrameInfo info{};
    const std::array<std::uint8_t, 4> header{0xFF, 0xFB, 0x90, 0x64};
    // The header itself is a good one; the three calls differ in what else is wrong: a length
    // below 4, no data, and nowhere to put the result.
    EXPECT_EQ(parse(header.data(), 3, 0, &info), ORBIS_AJM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(parse(nullptr, 4, 0, &info), ORBIS_AJM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(parse(header.data(), 4, 0, nullptr), ORBIS_AJM_ERROR_INVALID_PARAMETER);
}

// No control job is needed here: the RIFF header in front of the superframes carries the
// configuration together with the total and the skip.
TEST_F(GuestAjm, At9RiffStreamsMatchLibavcodecInEveryLayoutAndFormat) {
    // libavcodec's decoder checks only these; there is no encoder here to make real streams.
    struct Stream {
        const char* name;
        At9Config config;
    };
    const Stream streams[] = {
        {"mono, 4 frames of 100 bytes", MakeAt9Config(0, 100, 2)},
        {"stereo, 4 frames of 200 bytes", MakeAt9Config(2, 200, 2)},
    };
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.name);
        const At9Config& config = s.config;
        const Bytes superframes = MakeAt9Superframes(config, 4, 26);
        const std::uint32_t channels = config.channels;
        struct Case {
            Format format;
            bool planar;
            std::uint32_t skip;
            std::uint32_t total;
        };
        // Interleaved output can skip and end anywhere; planar frames are compared whole.
        const Case cases[] = {
            {Format::S16, false, 300, 2500},   {Format::S32, false, 300, 2500},
            {Format::Float, false, 300, 2500}, {Format::S16, true, 256, 256 * 6},
            {Format::Float, true, 256, 256 * 6},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.format)) + (c.planar ? " planar" : ""));
            const std::vector<Bytes> frames = DecodeAt9Frames(config, superframes, c.format, c.planar);
            const std::size_t sample = SampleSize(c.format);
            Bytes expected;
            if (c.planar) {
                // A planar frame holds its channels one after the other, so a cut inside it would
                // not give one contiguous range. Skip 256 and total 1536 are whole frames of 256,
                // which leaves frames 1 to 6.
                expected = Join(frames, c.skip / 256, (c.skip + c.total) / 256);
            } else {
                const Bytes all = Join(frames);
                // One sample time is channels * sample bytes wide, so mono S16 takes bytes 600 to
                // 5600 of the joined frames.
                expected.assign(all.begin() + c.skip * channels * sample,
                                all.begin() + (c.skip + c.total) * channels * sample);
            }
            // Silence would match with a wrong skip or layout too, so the reference has to contain
            // something else.
            ASSERT_TRUE(std::any_of(expected.begin(), expected.end(),
                                    [](std::uint8_t byte) { return byte != 0; }))
                << "the random stream is not silent";
            const Bytes riff = MakeAt9Riff(config, superframes, c.total, c.skip);
            const std::uint32_t ctx = Context();
            // 0x1 makes the instance expect a RIFF header, and 0x100 asks for planar output.
            const std::uint32_t codec_flags = 0x1 | (c.planar ? 0x100 : 0);
            const std::uint32_t instance =
                Instance(ctx, At9, InstanceFlags(channels, c.format, codec_flags));
            // The largest case needs 2500 * 2 channels * 4 bytes = 20000, so the total ends the
            // job and not the room.
            Bytes output(1 << 16, 0xCD);
            Control control{RecordsAll};
            ASSERT_EQ(DecodeJob(ctx, instance, RecordsAll, riff.data(), riff.size(), output,
                                control),
                      0);
            EXPECT_EQ(control.Result().result, 0u);
            ASSERT_EQ(control.Stream().output_written, expected.size());
            EXPECT_EQ(std::memcmp(output.data(), expected.data(), expected.size()), 0);
            // Counts the samples handed out, without the skipped ones.
            EXPECT_EQ(control.Stream().total_decoded_samples, c.total);
            // The stream ends inside a superframe: its other frames are drained and the input
            // stops on the superframe's end.
            const std::size_t frames_used = (c.skip + c.total + 255) / 256;
            // Both divisions round up. 300 + 2500 = 2800 samples need 11 frames and so 3
            // superframes of 4, which counts as 12 frames. The planar cases end at 1792, which is
            // 7 frames and 2 superframes.
            const std::size_t superframes_used =
                (frames_used + config.frames_per_superframe - 1) / config.frames_per_superframe;
            // The difference of the two sizes is the length of the RIFF header, which counts as
            // consumed input.
            EXPECT_EQ(control.Stream().input_consumed,
                      riff.size() - superframes.size() + superframes_used * config.superframe_size);
            EXPECT_EQ(control.Frames(), superframes_used * config.frames_per_superframe);
            const AjmGaplessDecode gapless = control.Gapless();
            EXPECT_EQ(gapless.total_samples, 0u);
            EXPECT_EQ(gapless.skip_samples, 0u);
            const AjmSidebandFormat format = control.FormatRecord();
            EXPECT_EQ(format.num_channels, channels);
            EXPECT_EQ(format.sampl_freq, 48000u);
            // The bits of one superframe over its 1024 samples (4 * 256): 48000 * 400 * 8 / 1024
            // is 150000 for mono, and 300000 for stereo.
            EXPECT_EQ(format.bitrate, 48000u * config.superframe_size * 8 / 1024);
            std::array<std::uint32_t, 4> info{};
            std::memcpy(info.data(), control.bytes.data() + control.Offset(AjmJobFlags::CodecInfo),
                        16);
            // The third word is the number of bytes left in the current superframe. The job
            // stopped on a superframe's end, so it is a whole superframe again.
            EXPECT_EQ(info, (std::array<std::uint32_t, 4>{config.superframe_size, 4,
                                                          config.superframe_size, 256}));
        }
    }
}

TEST_F(GuestAjm, At9FramesOneJobAtATimeKeepTheSuperframeBookkeeping) {
    const At9Config config = MakeAt9Config(0, 100, 2);
    const Bytes superframes = MakeAt9Superframes(config, 2, 7);
    const std::vector<Bytes> frames = DecodeAt9Frames(config, superframes, Format::S16, false);
    const std::uint32_t ctx = Context();
    // Without codec flag 0x1 the input is bare superframes, so the configuration has to come from
    // a control job before the first decode.
    const std::uint32_t instance = Instance(ctx, At9, InstanceFlags(1, Format::S16));
    // One mono frame: 256 samples of 2 bytes.
    Bytes output(512);
    Control before{RecordsAll};
    ASSERT_EQ(DecodeJob(ctx, instance, RecordsAll, superframes.data(), superframes.size(), output,
                        before),
              0);
    EXPECT_EQ(before.Result().result, ORBIS_AJM_RESULT_NOT_INITIALIZED);

    Control init{0};
    Bytes parameters(8, 0);
    std::copy(config.bytes.begin(), config.bytes.end(), parameters.begin());
    ASSERT_EQ(ControlJob(ctx, instance, AjmJobFlags::Initialize, parameters, init), 0);
    // A job with less than the superframe's bytes left does not reach the decoder.
    Control short_input{RecordsAll};
    // One byte short of the 400-byte superframe is refused although a frame takes just 100. The
    // instance stays at the first frame, where the loop then starts.
    ASSERT_EQ(DecodeJob(ctx, instance, RecordsAll, superframes.data(), 399, output, short_input),
              0);
    EXPECT_EQ(short_input.Result().result, ORBIS_AJM_RESULT_PARTIAL_INPUT);

    std::size_t offset = 0;
    for (std::size_t frame = 0; frame < frames.size(); ++frame) {
        Control control{RecordsAll};
        ASSERT_EQ(DecodeJob(ctx, instance, RecordsAll & ~AjmJobFlags::MultipleFrames,
                            superframes.data() + offset, superframes.size() - offset, output,
                            control),
                  0);
        EXPECT_EQ(control.Result().result, 0u) << frame;
        EXPECT_EQ(control.Stream().input_consumed, 100u) << frame;
        EXPECT_TRUE(std::equal(frames[frame].begin(), frames[frame].end(), output.begin()))
            << frame;
        std::array<std::uint32_t, 4> info{};
        std::memcpy(info.data(), control.bytes.data() + control.Offset(AjmJobFlags::CodecInfo),
                    16);
        // Counts down within a superframe and starts over at its end: 300, 200 and 100 after
        // frames 0 to 2, then 400 after frame 3.
        EXPECT_EQ(info[2], 400 - 100 * ((frame + 1) % 4)) << "superframe bytes left";
        // The next job starts in the middle of the superframe, so the instance has to remember how
        // much of it is left.
        offset += control.Stream().input_consumed;
    }
}

TEST_F(GuestAjm, At9ConfigurationTheDecoderRefusesReportsErrors) {
    const std::uint32_t ctx = Context();
    const std::uint32_t instance = Instance(ctx, At9, InstanceFlags(1, Format::S16));
    Control init{RecordsAll};
    // Not an ATRAC9 configuration: no geometry, so nothing may divide by it.
    ASSERT_EQ(ControlJob(ctx, instance, AjmJobFlags::Initialize | AjmJobFlags::Format,
                         Bytes(8, 0), init),
              0);
    // The bit rate depends on the superframe's size and sample count, so without a geometry it is
    // reported as 0.
    EXPECT_EQ(init.FormatRecord().bitrate, 0u);
    // 400 bytes would be a whole superframe in the configuration used by the other tests, so a
    // lack of input is not what ends the job.
    const Bytes input(400, 0x5A);
    Bytes output(4096);
    Control control{RecordsAll};
    ASSERT_EQ(DecodeJob(ctx, instance, RecordsAll, input.data(), input.size(), output, control), 0);
    // The refused configuration shows again in the decode job, which reports the error and neither
    // consumes nor writes anything.
    EXPECT_EQ(control.Result().result, ORBIS_AJM_RESULT_CODEC_ERROR);
    EXPECT_EQ(control.Stream().input_consumed, 0u);
    EXPECT_EQ(control.Stream().output_written, 0u);
}

TEST_F(GuestAjm, At9HeaderProblemsAreReported) {
    const At9Config config = MakeAt9Config(0, 100, 2);
    const Bytes superframes = MakeAt9Superframes(config, 1, 3);
    struct Case {
        const char* name;
        void (*spoil)(Bytes& riff);
    };
    // The offsets follow the RIFF layout: the WAVE tag is at 8, the fmt chunk's size at 16 and its
    // data at 20, with the sub-format 24 bytes into that data. Behind 52 bytes of fmt data comes
    // the fact chunk, whose size is 4 bytes in. Each row changes a single byte of the header.
    const Case cases[] = {
        {"fmt of 40 bytes", [](Bytes& riff) { riff[16] = 40; }},
        {"another sub-format", [](Bytes& riff) { riff[20 + 24] ^= 1; }},
        {"fact of 8 bytes", [](Bytes& riff) { riff[20 + 52 + 4] = 8; }},
        {"no WAVE", [](Bytes& riff) { riff[8] = 'X'; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so one row's change is not carried into the next.
        Bytes riff = MakeAt9Riff(config, superframes, 1024, 0);
        c.spoil(riff);
        const std::uint32_t ctx = Context();
        // Codec flag 0x1 is what sends the start of the input through the header check. A header
        // that fails it is a job result, so the call itself still returns 0.
        const std::uint32_t instance = Instance(ctx, At9, InstanceFlags(1, Format::S16, 0x1));
        Bytes output(4096);
        Control control{RecordsAll};
        ASSERT_EQ(DecodeJob(ctx, instance, RecordsAll, riff.data(), riff.size(), output, control),
                  0);
        EXPECT_EQ(control.Result().result, ORBIS_AJM_RESULT_CODEC_ERROR);
        EXPECT_EQ(control.Stream().output_written, 0u);
        EXPECT_TRUE(LoggedContains("Failed to parse ATRAC9 RIFF header"));
    }
}

} // namespace
