// The loop-limit counts over a table of recording entries: the push that follows a noted
// pipeline's bind, and the totals' lines from a counts buffer in host memory.
#include <array>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/catcher/catcher_fake_commands.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/pipeline.h"
#include "support/logged_test.h"

namespace Orvane {
namespace {

using FakeCommands::Take;
using testing::ElementsAre;

// Checks how the catcher notes pipelines and reads its loop-limit counters, with no GPU at work.
// The fixture hands the catcher its own array as the counts buffer and a device whose commands are
// recorded as text. Tests either bind pipelines and compare what Take returns, or write counter
// words straight into the array and read the totals back from the log. The catcher's switch,
// buffer and clock outlive a test, so TearDown undoes them. The clock is this variable, in
// nanoseconds.
std::int64_t g_now = 0;
std::int64_t FakeNow() {
    return g_now;
}

class CountsTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        was_on = Catcher::On;
        Catcher::On = true;
        device = &FakeCommands::Wrapped();
        words.fill(0);
        // The 64 words of 4 bytes make up the size of 256. The address is a bare number that only
        // has to come back in the pushed bytes; the counters are reached through the mapped
        // pointer.
        Buffer buffer{};
        buffer.mapped = reinterpret_cast<std::uint8_t*>(words.data());
        buffer.address = 0xC0DE0000;
        buffer.size = 256;
        CatcherDetail::UseCountsBuffer(buffer);
        // Drops whatever has been recorded so far, so a test's first Take holds its own commands
        // alone.
        Take();
    }
    void TearDown() override {
        // The array dies with the fixture, so the catcher is given an empty buffer before that.
        CatcherDetail::UseCountsBuffer(Buffer{});
        CatcherDetail::SetSeams({});
        Catcher::On = was_on;
        LoggedTest::TearDown();
    }

    void Bind(VkPipeline pipeline) {
        device->dispatch.vkCmdBindPipeline(nullptr, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    }

    // The log is read from its start on each call, so lines found by an earlier call come back
    // again. On a last line with no newline, substr cuts the oversized length down to what is
    // left.
    std::vector<std::string> TotalsLines() {
        std::vector<std::string> lines;
        const std::string log = Logged();
        const std::string text = "loop limits reached since the start: ";
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            lines.push_back(log.substr(at + text.size(), log.find('\n', at) - at - text.size()));
        }
        return lines;
    }

    bool was_on = false;
    Device* device = nullptr;
    alignas(8) std::array<std::uint32_t, 64> words{};
};

Pipeline Made(std::uint64_t pipeline, std::uint64_t layout) {
    Pipeline made;
    made.pipeline = vk::Pipeline{reinterpret_cast<VkPipeline>(pipeline)};
    made.layout = vk::PipelineLayout{reinterpret_cast<VkPipelineLayout>(layout)};
    return made;
}

TEST(PushConstantBytesTest, TheCatcherWidensEveryRangeTo128) {
    const bool was_on = Catcher::On;
    // The result is 128 for each of these sizes, 0 and 200 included, so it is a fixed size and not
    // a minimum. The counts address, pushed as 8 bytes at offset 120, ends exactly at 128.
    for (const std::uint32_t bytes : {88u, 40u, 24u, 0u, 200u}) {
        Catcher::On = false;
        EXPECT_EQ(Catcher::PushConstantBytes(bytes), bytes);
        Catcher::On = true;
        EXPECT_EQ(Catcher::PushConstantBytes(bytes), 128u);
    }
    Catcher::On = was_on;
}

TEST_F(CountsTest, ANotedPipelinesBindPushesTheBuffersAddressAndNoOtherDoes) {
    const Pipeline world = Made(0xA000, 0xA001);
    const Pipeline other = Made(0xB000, 0xB001);
    Catcher::Counts::NoteLayout(world, 31);
    Bind(reinterpret_cast<VkPipeline>(0xA000));
    Bind(reinterpret_cast<VkPipeline>(0xB000));
    EXPECT_THAT(Take(), ElementsAre("bind 0 0xa000", "push 120 8", "bind 0 0xb000"));

    const Pipeline emitter = Made(0xC000, 0xC001);
    Catcher::Counts::NoteLayout(emitter, VK_SHADER_STAGE_COMPUTE_BIT);
    device->dispatch.vkCmdBindPipeline(nullptr, VK_PIPELINE_BIND_POINT_COMPUTE,
                                       reinterpret_cast<VkPipeline>(0xC000));
    // The text record leaves out the layout, stages and bytes, so they are read here. A single
    // push shows that the Take above also emptied this list of the world pipeline's push.
    const std::vector<FakeCommands::Push> pushes = FakeCommands::Pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(FakeCommands::H(pushes[0].layout), 0xC001u);
    EXPECT_EQ(pushes[0].stages, VK_SHADER_STAGE_COMPUTE_BIT);
    EXPECT_EQ(pushes[0].offset, 120u);
    std::uint64_t address = 0;
    ASSERT_EQ(pushes[0].bytes.size(), 8u);
    std::memcpy(&address, pushes[0].bytes.data(), 8);
    EXPECT_EQ(address, 0xC0DE0000u);

    // A destroyed handle that the driver hands out again is not noted until it is noted anew.
    device->dispatch.vkDestroyPipeline(nullptr, reinterpret_cast<VkPipeline>(0xA000), nullptr);
    Take();
    Bind(reinterpret_cast<VkPipeline>(0xA000));
    EXPECT_THAT(Take(), ElementsAre("bind 0 0xa000"));
    Catcher::Counts::NoteLayout(world, 31);
    Bind(reinterpret_cast<VkPipeline>(0xA000));
    EXPECT_THAT(Take(), ElementsAre("bind 0 0xa000", "push 120 8"));
    device->dispatch.vkDestroyPipeline(nullptr, reinterpret_cast<VkPipeline>(0xA000), nullptr);
    device->dispatch.vkDestroyPipeline(nullptr, reinterpret_cast<VkPipeline>(0xC000), nullptr);
    EXPECT_THAT(Take(), ElementsAre("destroy 0xa000", "destroy 0xc000"));

    // With the catcher off, nothing is noted; nor is a pipeline that failed.
    Catcher::On = false;
    Catcher::Counts::NoteLayout(world, 31);
    // The catcher is on again before the bind, so the missing push below comes from the refused
    // note and not from a bind made while it was off.
    Catcher::On = true;
    Catcher::Counts::NoteLayout(Made(0, 0xD001), 31);
    Bind(reinterpret_cast<VkPipeline>(0xA000));
    Bind(VK_NULL_HANDLE);
    EXPECT_THAT(Take(), ElementsAre("bind 0 0xa000", "bind 0 0x0"));
    static_cast<void>(other);
}

TEST_F(CountsTest, TotalsGrowByDifferencesAcrossAWrapAndAreLoggedOnlyWhenTheyGrow) {
    Catcher::Counts::LogNow();
    EXPECT_TRUE(TotalsLines().empty());
    words[2] = 3;
    Catcher::Counts::LogNow();
    // The second look finds word 2 still at 3, a difference of 0, and so adds no line.
    Catcher::Counts::LogNow();
    EXPECT_THAT(TotalsLines(),
                ElementsAre("3 lanes no turn of the world programs' per-draw loop reached"));
    EXPECT_THAT(LoggedLine("loop limits reached"), testing::HasSubstr("<Warning>"));

    // Counter 6 runs past 2^32 between two looks: 0xFFFFFFF0 -> 0x10 adds 0x20.
    words[6] = 0xFFFFFFF0u;
    // Words 0 and 6 grow before the same look and share one line, in the order of the words.
    // 0xFFFFFFF0 is 4294967280; the next difference, 0x10 - 0xFFFFFFF0 in 32 bits, is 32, so the
    // total becomes 4294967312, which needs more than 32 bits.
    words[0] = 1;
    Catcher::Counts::LogNow();
    words[6] = 0x10;
    Catcher::Counts::LogNow();
    EXPECT_THAT(TotalsLines(),
                ElementsAre("3 lanes no turn of the world programs' per-draw loop reached",
                            "1 lanes no turn of the character programs' per-draw loop reached; 3 "
                            "lanes no turn of the world programs' per-draw loop reached; "
                            "4294967280 emitter steps whose own spawns stopped at the particle "
                            "pool's size",
                            "1 lanes no turn of the character programs' per-draw loop reached; 3 "
                            "lanes no turn of the world programs' per-draw loop reached; "
                            "4294967312 emitter steps whose own spawns stopped at the particle "
                            "pool's size"));
    Catcher::Counts::LogIfMade();
    EXPECT_EQ(TotalsLines().size(), 3u);
}

TEST_F(CountsTest, TheFrameEndLooksAtOnceThenEveryTwoSeconds) {
    g_now = 5'000'000'000;
    CatcherDetail::SetSeams({&FakeNow, nullptr});
    for (const auto& [at_ns, value, lines] :
         std::vector<std::tuple<std::int64_t, int, std::size_t>>{
             {5'000'000'000, 1, 1}, // the first frame always looks
             {6'999'999'999, 2, 1}, // under two seconds later: no look
             {7'000'000'000, 3, 2}, // two seconds: a look
             {8'000'000'000, 3, 2}}) {
        // Value 2 falls between looks and gets no line; the look at 7 s adds 3 - 1 = 2 and reaches
        // a total of 3. The last row comes one second after that look and brings no growth either.
        g_now = at_ns;
        words[4] = static_cast<std::uint32_t>(value);
        Catcher::Counts::Tick();
        EXPECT_EQ(TotalsLines().size(), lines) << at_ns;
    }
    EXPECT_THAT(TotalsLines().back(), testing::StartsWith("3 emitter steps whose parents'"));

    // Without a buffer nothing is read.
    CatcherDetail::UseCountsBuffer(Buffer{});
    g_now = 20'000'000'000;
    Catcher::Counts::Tick();
    Catcher::Counts::LogIfMade();
    EXPECT_EQ(TotalsLines().size(), 2u);
}

} // namespace
} // namespace Orvane
