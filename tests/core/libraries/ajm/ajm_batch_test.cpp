// The batch format: what the four builders write, what the parser takes from it, and the fatal
// path for malformed batches.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/libraries/ajm/ajm.h"
#include "core/libraries/ajm/ajm_batch.h"
#include "support/crash_test_support.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::Ajm;
using testing::HasSubstr;
using testing::KilledBySignal;

// Checks the batch format from both ends: the builder exports write chunks into a local buffer,
// and the parser turns those bytes back into jobs whose fields are compared with what went in. A
// chunk opens with two 32-bit words, the first holding the kind in its low six bits and a payload
// above them, the second a size; some kinds carry a 64-bit address behind that. Builders return
// the address behind what they wrote, and Parse takes that as the end of the batch. Malformed
// batches are laid out by hand with Chunk and parsed in a child process, because the parser stops
// the process on them.
std::uint32_t Word(const std::uint8_t* at) {
    std::uint32_t value = 0;
    std::memcpy(&value, at, 4);
    return value;
}

// Copies instead of casting the pointer, so the read is valid at whatever alignment the address
// field has.
std::uint64_t Quad(const std::uint8_t* at) {
    std::uint64_t value = 0;
    std::memcpy(&value, at, 8);
    return value;
}

// The builders hand back their end as a void pointer, so the length is its distance from the
// start. Passing the start as the end gives a batch of length 0.
std::shared_ptr<AjmBatch> Parse(const std::uint8_t* begin, const void* end) {
    return AjmBatch::FromBatchBuffer(
        {begin, static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - begin)});
}

// Chunks of kind 1, 2, 17 and 18 take 16 bytes because an address follows the header, while the
// flags chunks 3 and 4 take 8. Behind the 8-byte job header a control job thus needs 16 + 8 + 16
// bytes, 48 in total, and a run job 16 + 8 + 16 + 16, 64 in total. A return address adds one more
// chunk of 16.
TEST(AjmBatchBuilders, WriteTheirChunksAndReturnTheEnd) {
    std::array<std::uint8_t, 16> in_control{};
    std::array<std::uint8_t, 64> out_control{};
    std::array<std::uint8_t, 64> data{};
    int return_address = 0;
    struct Case {
        const char* name;
        void* ra;
        bool run;
        std::size_t written;
    };
    const Case cases[] = {
        {"control, no return address", nullptr, false, 48},
        {"control, return address", &return_address, false, 64},
        {"run, no return address", nullptr, true, 64},
        {"run, return address", &return_address, true, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alignas(8) std::array<std::uint8_t, 128> buffer{};
        // The top six bits of each header word belong to the game and stay as they were.
        for (std::size_t i = 0; i < buffer.size(); i += 8) {
            // Byte 3 is the top byte of a little-endian word, and 0xA8 has its low two bits clear,
            // so the word starts as 0xA8000000 with a pattern in the six preserved bits alone.
            // Chunks here are multiples of 8 bytes long, so steps of 8 reach whichever place a
            // header lands on.
            buffer[i + 3] = 0xA8;
        }
        // The flags go in with all bits set, so the parsed flags further down show exactly which
        // ones the builder lets through.
        void* const end =
            c.run ? sceAjmBatchJobRunBufferRa(buffer.data(), 5, ~0ull, data.data(), 40,
                                              data.data() + 8, 24, out_control.data(), 32, c.ra)
                  : sceAjmBatchJobControlBufferRa(buffer.data(), 5, ~0ull, in_control.data(), 16,
                                                  out_control.data(), 32, c.ra);
        EXPECT_EQ(static_cast<std::uint8_t*>(end) - buffer.data(),
                  static_cast<std::ptrdiff_t>(c.written));
        // A job is kind 0, so the low six bits are clear, and the instance id sits above them: 5
        // << 6 is 0x140.
        EXPECT_EQ(Word(buffer.data()), 0xA8000000u | (5u << 6)) << "job header";
        // The size leaves out the job's own header: 48 bytes written give 40.
        EXPECT_EQ(Word(buffer.data() + 4), c.written - 8) << "job size";
        std::size_t at = 8;
        // The return address chunk, kind 6, comes first inside the job and has a size word of 0.
        // Without an address it is left out altogether.
        if (c.ra != nullptr) {
            EXPECT_EQ(Word(buffer.data() + at) & 0x3F, 6u);
            EXPECT_EQ(Word(buffer.data() + at + 4), 0u);
            EXPECT_EQ(Quad(buffer.data() + at + 8), reinterpret_cast<std::uint64_t>(c.ra));
            at += 16;
        }
        // The walk over these kinds advances by the length each one should have, so a chunk that
        // is out of order or of another length throws off the comparisons behind it.
        const std::vector<std::uint32_t> kinds =
            c.run ? std::vector<std::uint32_t>{1, 4, 17, 18} : std::vector<std::uint32_t>{2, 3, 18};
        for (const std::uint32_t kind : kinds) {
            EXPECT_EQ(Word(buffer.data() + at) & 0xFC00003Fu, 0xA8000000u | kind);
            at += (kind == 3 || kind == 4) ? 8 : 16;
        }
        EXPECT_EQ(at, c.written);

        const auto batch = Parse(buffer.data(), end);
        ASSERT_EQ(batch->jobs.size(), 1u);
        const AjmJob& job = batch->jobs[0];
        EXPECT_EQ(job.instance_id, 5u);
        // The builders' masks: run jobs keep bits 0-12 and 45-47, control jobs 0-10, 13-15 and
        // 45-46.
        EXPECT_EQ(job.flags, c.run ? 0xE00000001FFFull : 0x60000000E7FFull);
        if (c.run) {
            // Input arrives as bytes held by the job, while an output stays a pointer into the
            // caller's memory, here data + 8.
            EXPECT_EQ(job.input, std::vector<std::uint8_t>(data.begin(), data.begin() + 40));
            ASSERT_EQ(job.outputs.size(), 1u);
            EXPECT_EQ(job.outputs[0].data, data.data() + 8);
            EXPECT_EQ(job.outputs[0].size, 24u);
        }
    }
}

// The instance id selects the mask: for the statistics instance a control job keeps bits 0-2, 15,
// 16, 30 and 31, which make 0xC0018007.
TEST(AjmBatchBuilders, StatisticsFlagsAreMaskedForTheirOwnBits) {
    alignas(8) std::array<std::uint8_t, 64> buffer{};
    std::array<std::uint8_t, 16> in_control{};
    std::array<std::uint8_t, 64> out_control{};
    void* end = sceAjmBatchJobControlBufferRa(buffer.data(), AJM_INSTANCE_STATISTICS, ~0ull,
                                              in_control.data(), 16, out_control.data(), 64,
                                              nullptr);
    const auto batch = Parse(buffer.data(), end);
    ASSERT_EQ(batch->jobs.size(), 1u);
    EXPECT_EQ(batch->jobs[0].flags, 0xC0018007ull);
}

// The size word holds the rounded length, not the one asked for: 5 bytes become 8, and with the
// header the builder returns start + 16. A multiple of 8 stays as it is, and size 0 leaves a bare
// header.
TEST(AjmBatchBuilders, InlineBufferRoundsUpAndLeavesThePaddingAlone) {
    struct Case {
        std::size_t size;
        std::uint32_t header_size;
        std::ptrdiff_t returned;
    };
    for (const Case c : {Case{5, 8, 16}, Case{16, 16, 24}, Case{0, 0, 8}}) {
        SCOPED_TRACE(c.size);
        std::array<std::uint8_t, 32> buffer;
        // A filler other than zero shows whether the builder writes into the padding: for 5 bytes,
        // offsets 13 to 15 have to keep it.
        buffer.fill(0xEE);
        const std::array<std::uint8_t, 16> data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        void* copy = nullptr;
        void* const end = sceAjmBatchJobInlineBuffer(buffer.data(), data.data(), c.size, &copy);
        EXPECT_EQ(static_cast<std::uint8_t*>(end) - buffer.data(), c.returned);
        EXPECT_EQ(Word(buffer.data()) & 0x3F, 7u);
        EXPECT_EQ(Word(buffer.data() + 4), c.header_size);
        EXPECT_EQ(copy, buffer.data() + 8);
        EXPECT_EQ(std::memcmp(buffer.data() + 8, data.data(), c.size), 0);
        for (std::size_t i = 8 + c.size; i < 8 + c.header_size; ++i) {
            EXPECT_EQ(buffer[i], 0xEE) << "padding byte " << i;
        }
    }
}

// Inputs of 100 and 50 bytes have to arrive as one run of 150 with the first buffer in front. Of
// the three outputs the second has no size and the third no address, so one is left.
TEST(AjmBatchParser, SplitInputsJoinAndEmptyOutputsAreDropped) {
    std::vector<std::uint8_t> first(100, 1);
    std::vector<std::uint8_t> second(50, 2);
    std::array<std::uint8_t, 32> out{};
    std::array<std::uint8_t, 32> control{};
    const std::array<AjmBuffer, 2> inputs{
        AjmBuffer{reinterpret_cast<std::uint64_t>(first.data()), first.size()},
        AjmBuffer{reinterpret_cast<std::uint64_t>(second.data()), second.size()}};
    const std::array<AjmBuffer, 3> outputs{
        AjmBuffer{reinterpret_cast<std::uint64_t>(out.data()), 16},
        AjmBuffer{reinterpret_cast<std::uint64_t>(out.data() + 16), 0},
        AjmBuffer{0, 16}};
    alignas(8) std::array<std::uint8_t, 256> buffer{};
    void* end = sceAjmBatchJobRunSplitBufferRa(buffer.data(), 1, 0, inputs.data(), inputs.size(),
                                               outputs.data(), outputs.size(), control.data(),
                                               control.size(), nullptr);
    // Inline data between jobs is passed over.
    void* inline_copy = nullptr;
    // 13 bytes are padded to 16, so the job behind them starts on an 8-byte boundary.
    end = sceAjmBatchJobInlineBuffer(end, first.data(), 13, &inline_copy);
    // A run job may have neither input nor output; it still counts as a job, with both lists
    // empty.
    end = sceAjmBatchJobRunBufferRa(end, 2, 0, first.data(), 0, out.data(), 0, control.data(),
                                    control.size(), nullptr);
    const auto batch = Parse(buffer.data(), end);
    ASSERT_EQ(batch->jobs.size(), 2u);
    std::vector<std::uint8_t> joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(batch->jobs[0].input, joined);
    ASSERT_EQ(batch->jobs[0].outputs.size(), 1u);
    EXPECT_EQ(batch->jobs[0].outputs[0].size, 16u);
    EXPECT_TRUE(batch->jobs[1].input.empty());
    EXPECT_TRUE(batch->jobs[1].outputs.empty());

    EXPECT_TRUE(Parse(buffer.data(), buffer.data())->jobs.empty()) << "a batch of length 0";
}

// Records follow one another as result (8 bytes), stream (16), format (24), gapless (8), frames
// (8) and codec info, and one whose flag is clear takes no room. A record that does not fit whole
// stays null: result and stream end exactly at 24, so a 24-byte buffer has no place for the
// format. Codec info differs, as it needs just its first byte inside.
TEST(AjmBatchParser, RecordsArePlacedInOrderWhereTheyFitAndCleared) {
    struct Case {
        const char* name;
        std::uint64_t flags;
        std::uint32_t control_size;
        // Offsets of result, stream, format, gapless, frames, codec info; -1 when absent.
        std::array<int, 6> offsets;
    };
    const Case cases[] = {
        {"stream and format in 24 bytes", (1ull << 47) | (1ull << 46), 24, {0, 8, -1, -1, -1, -1}},
        {"every record", (1ull << 47) | (1ull << 46) | (1ull << 45) | (1ull << 12) | (1ull << 11),
         80, {0, 8, 24, 48, 56, 64}},
        {"codec info starts inside", 1ull << 11, 9, {0, -1, -1, -1, -1, 8}},
        {"codec info past the end", 1ull << 11, 8, {0, -1, -1, -1, -1, -1}},
        {"shorter than the result record", 1ull << 47, 7, {-1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::uint8_t, 96> control;
        // The parser has to zero the records it places, so the buffer starts out as something
        // else.
        control.fill(0x77);
        alignas(8) std::array<std::uint8_t, 64> buffer{};
        // The run builder's mask passes every record bit.
        void* const end = sceAjmBatchJobRunBufferRa(buffer.data(), 1, c.flags, nullptr, 0, nullptr,
                                                    0, control.data(), c.control_size, nullptr);
        const auto batch = Parse(buffer.data(), end);
        const AjmJob::Records& r = batch->jobs[0].records;
        const std::array<std::uint8_t*, 6> placed{r.result, r.stream,  r.format,
                                                  r.gapless, r.frames, r.codec_info};
        // Codec info has length 0 here because its bytes are not cleared; the check behind the
        // loop covers it.
        const std::array<std::size_t, 6> sizes{8, 16, 24, 8, 8, 0};
        for (std::size_t i = 0; i < placed.size(); ++i) {
            if (c.offsets[i] < 0) {
                EXPECT_EQ(placed[i], nullptr) << "record " << i;
                continue;
            }
            ASSERT_EQ(placed[i], control.data() + c.offsets[i]) << "record " << i;
            for (std::size_t b = 0; b < sizes[i]; ++b) {
                EXPECT_EQ(placed[i][b], 0) << "record " << i << " byte " << b;
            }
        }
        if (r.codec_info != nullptr) {
            EXPECT_EQ(r.codec_info[0], 0x77) << "codec info is not cleared";
            // The room is what remains behind the other records: 80 - 64 = 16 with the full set, 9
            // - 8 = 1 in the short buffer.
            EXPECT_EQ(r.codec_info_room, c.control_size - c.offsets[5]);
        }
    }
}

// Each byte of the control buffer holds its own offset, so a parsed value tells where it was read.
// The format takes bytes 0 to 23, gapless 24 to 31, resampling 32 to 39 and initialization 40 to
// 47, so the 32-bit total at 24 reads 0x1B1A1918 in little-endian order.
TEST(AjmBatchParser, InputControlRecordsAreTakenInTheirOrder) {
    alignas(8) std::array<std::uint8_t, 64> control{};
    for (std::size_t i = 0; i < control.size(); ++i) {
        control[i] = static_cast<std::uint8_t>(i);
    }
    std::array<std::uint8_t, 8> out{};
    alignas(8) std::array<std::uint8_t, 64> buffer{};
    const std::uint64_t flags = (1ull << 46) | (1ull << 45) | (1ull << 15) | (1ull << 14);
    void* end = sceAjmBatchJobControlBufferRa(buffer.data(), 1, flags, control.data(), 48,
                                              out.data(), 8, nullptr);
    // The job is copied out, since the temporary pointer to its batch is gone after this
    // statement.
    const AjmJob job = Parse(buffer.data(), end)->jobs[0];
    ASSERT_TRUE(job.format_params && job.gapless_params && job.resample_params &&
                job.initialization_params);
    EXPECT_EQ((*job.format_params)[0], 0);
    EXPECT_EQ(job.gapless_params->total_samples, 0x1B1A1918u);
    EXPECT_EQ(*job.resample_params, 0x2726252423222120ull);
    EXPECT_EQ((*job.initialization_params)[0], 40);

    // A buffer of 40 bytes holds all but the initialization parameters.
    end = sceAjmBatchJobControlBufferRa(buffer.data(), 1, flags, control.data(), 40, out.data(), 8,
                                        nullptr);
    const AjmJob short_job = Parse(buffer.data(), end)->jobs[0];
    EXPECT_TRUE(short_job.resample_params.has_value());
    EXPECT_FALSE(short_job.initialization_params.has_value());
}

// Writes a raw chunk header.
std::uint8_t* Chunk(std::uint8_t* at, std::uint32_t kind, std::uint32_t payload,
                    std::uint32_t size, std::uint64_t address = 0, bool with_address = false) {
    // The payload starts at bit 6, so a job (kind 0) for instance 1 is the word 0x40.
    const std::uint32_t word = kind | (payload << 6);
    std::memcpy(at, &word, 4);
    // The size is written as given, whether or not it matches what follows, which lets a batch
    // claim more than it holds.
    std::memcpy(at + 4, &size, 4);
    if (with_address) {
        std::memcpy(at + 8, &address, 8);
        return at + 16;
    }
    return at + 8;
}

TEST(AjmBatchParser, MalformedBatchesStopOnTheFatalPath) {
    static std::array<std::uint8_t, 32> control{};
    const auto control_address = reinterpret_cast<std::uint64_t>(control.data());
    struct Case {
        const char* name;
        // A plain function pointer takes lambdas without captures, so the control buffer's address
        // is handed in as an argument.
        std::vector<std::uint8_t> (*build)(std::uint64_t control);
        const char* message;
    };
    // Each builder returns a whole batch buffer.
    const Case cases[] = {
        {"two flags chunks",
         [](std::uint64_t) {
             std::vector<std::uint8_t> b(24);
             Chunk(b.data(), 0, 1, 16);
             // Control flags (kind 3) and run flags (kind 4) count as the same thing, so one of
             // each is already too many.
             Chunk(b.data() + 8, 3, 0, 0);
             Chunk(b.data() + 16, 4, 0, 0);
             return b;
         },
         "Only one instance of job flags is allowed per job"},
        {"two input control buffers",
         [](std::uint64_t c) {
             std::vector<std::uint8_t> b(48);
             // The job's 40 bytes are two address chunks of 16 and a flags chunk of 8.
             Chunk(b.data(), 0, 1, 40);
             Chunk(b.data() + 8, 2, 0, 8, c, true);
             Chunk(b.data() + 24, 2, 0, 8, c, true);
             Chunk(b.data() + 40, 3, 0, 0);
             return b;
         },
         "Only one instance of input control buffer is allowed per job"},
        {"two output control buffers",
         [](std::uint64_t c) {
             std::vector<std::uint8_t> b(48);
             Chunk(b.data(), 0, 1, 40);
             Chunk(b.data() + 8, 3, 0, 0);
             Chunk(b.data() + 16, 18, 0, 8, c, true);
             Chunk(b.data() + 32, 18, 0, 8, c, true);
             return b;
         },
         "Only one instance of output control buffer is allowed per job"},
        {"unknown chunk in a job",
         [](std::uint64_t) {
             std::vector<std::uint8_t> b(24);
             Chunk(b.data(), 0, 1, 16);
             Chunk(b.data() + 8, 3, 0, 0);
             Chunk(b.data() + 16, 9, 0, 0);
             return b;
         },
         "Unreachable code!\nUnknown chunk: 9"},
        {"inline data inside a job",
         [](std::uint64_t) {
             std::vector<std::uint8_t> b(24);
             Chunk(b.data(), 0, 1, 16);
             Chunk(b.data() + 8, 3, 0, 0);
             // Kind 7 is passed over between jobs but unknown within one.
             Chunk(b.data() + 16, 7, 0, 0);
             return b;
         },
         "Unreachable code!\nUnknown chunk: 7"},
        {"run flags in a statistics job",
         [](std::uint64_t) {
             std::vector<std::uint8_t> b(16);
             Chunk(b.data(), 0, AJM_INSTANCE_STATISTICS, 8);
             // An ordinary instance's job takes kind 4; the instance id in the job header is what
             // makes it unknown here.
             Chunk(b.data() + 8, 4, 0, 0);
             return b;
         },
         "Unreachable code!\nUnknown chunk: 4"},
        {"job without flags",
         [](std::uint64_t) {
             std::vector<std::uint8_t> b(8);
             Chunk(b.data(), 0, 1, 0);
             return b;
         },
         "Assertion Failed!\n\n"},
        {"top-level chunk that is not a job",
         [](std::uint64_t) {
             std::vector<std::uint8_t> b(8);
             Chunk(b.data(), 3, 0, 0);
             return b;
         },
         "Assertion Failed!\n\n"},
        {"job past the end of the batch",
         [](std::uint64_t) {
             std::vector<std::uint8_t> b(16);
             // The header claims 64 bytes while 8 follow it.
             Chunk(b.data(), 0, 1, 64);
             Chunk(b.data() + 8, 3, 0, 0);
             return b;
         },
         "chunk of 64 bytes past the end of the batch"},
        {"inline data past the end of the batch",
         [](std::uint64_t) {
             std::vector<std::uint8_t> b(16);
             Chunk(b.data(), 7, 0, 16);
             return b;
         },
         "chunk of 16 bytes past the end of the batch"},
        {"job input beyond any a game builds",
         [](std::uint64_t c) {
             // The input chunk claims 80 << 20 bytes, which is 83886080 and above the limit of
             // 67108864 in the message.
             std::vector<std::uint8_t> b(40);
             Chunk(b.data(), 0, 1, 32);
             Chunk(b.data() + 8, 3, 0, 0);
             // Refused before a byte of it is read, so the address need not hold that much.
             Chunk(b.data() + 16, 1, 0, 80u << 20, c, true);
             return b;
         },
         "Malformed batch: job input of more than 67108864 bytes"},
        {"address chunk past the end of its job",
         [](std::uint64_t c) {
             std::vector<std::uint8_t> b(32);
             // The job ends 16 bytes behind its header. The flags take 8 of them, so the address
             // chunk's header still fits but its address lies outside the job, though inside the
             // batch.
             Chunk(b.data(), 0, 1, 16);
             Chunk(b.data() + 8, 3, 0, 0);
             Chunk(b.data() + 16, 18, 0, 8, c, true);
             return b;
         },
         "chunk past the end of its job"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::Test::TempDir dir;
        const std::vector<std::uint8_t> batch = c.build(control_address);
        // The log directory is new for each case, so a message found there comes from this case's
        // child. The child ends on SIGTRAP, and the parent then reads the file it left behind.
        EXPECT_EXIT(
            {
                ::Test::DisableCoreDumps();
                ::Test::StartLogIn(dir.path());
                AjmBatch::FromBatchBuffer(batch);
            },
            KilledBySignal(SIGTRAP), "");
        const std::string log = ::Test::ReadFile(dir / "log.txt");
        EXPECT_THAT(log, HasSubstr("[Debug] <Critical>"));
        EXPECT_THAT(log, HasSubstr(c.message));
    }
}

} // namespace
