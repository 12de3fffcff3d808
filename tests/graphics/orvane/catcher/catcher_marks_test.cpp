// The draw marks over a table of recording entries and a marks buffer in host memory that the
// tests write as the GPU would: numbering, the newest-mark rule, summaries, reports, the Max
// state, dumps and the push-pointer reading of real glslc modules.
#include <array>
#include <cstring>
#include <regex>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/call_site.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/catcher/catcher_fake_commands.h"
#include "graphics/orvane/catcher/catcher_marks.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/pipeline.h"
#include "shaders/fill_vert.h"
#include "shaders/push_plain_frag.h"
#include "shaders/push_pointers_comp.h"
#include "support/logged_test.h"

namespace Orvane {
namespace {

using Catcher::Marks::PushPointer;
using FakeCommands::Take;
using testing::ElementsAre;
using testing::HasSubstr;

// Tests call the wrapped fake table and then check the texts the fakes noted, the record kept for
// a call number, and the logged summary or report. The marks buffer is a plain vector, top marks
// in its first 4,096 words and bottom marks in the next 4,096, which the fixture's helpers fill.
// Table, records, call list and mode are process-wide, so each set-up resets them in a fixed
// order. DumpTest adds registered buffers so that dumps can follow addresses, and PushPointersTest
// feeds module words straight to the reader.
VkCommandBuffer Cmd() {
    return reinterpret_cast<VkCommandBuffer>(0xCB);
}

// Each test starts in Lite mode with no marks written and call number 1 up next. One test runs
// SetUp and TearDown by hand in a loop, so SetUp must also work on a fixture that is already set
// up.
class MarksTest : public ::Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        device = &FakeCommands::Wrapped();
        // The buffer this returns is ignored: its memory is the fixture's own vector, so there is
        // nothing to destroy.
        CatcherDetail::ResetMarks();
        // Wrapped turns Max on when it builds the table, so Lite has to be chosen here; tests of
        // Max switch it on themselves.
        Catcher::Marks::max_mode = false;
        // Keeps the marker entry again after the reset.
        Catcher::Marks::WrapCommands(*device);
        // Two areas of 4,096 words, all 0, which stands for no mark. The vector must not be
        // resized after this, since buffer.mapped below points into it.
        marks.assign(8192, 0);
        Buffer buffer{};
        buffer.buffer = vk::Buffer{reinterpret_cast<VkBuffer>(0xAA00)};
        buffer.mapped = reinterpret_cast<std::uint8_t*>(marks.data());
        // In bytes: 8,192 words of 4.
        buffer.size = 32768;
        CatcherDetail::UseMarksBuffer(buffer);
        // Drops what earlier tests left in the process-wide list, so that a test's first Take
        // holds only its own calls.
        Take();
    }
    // Resetting here takes the buffer out of use before the vector behind it is destroyed;
    // otherwise the process-wide marks would point at freed memory.
    void TearDown() override {
        CatcherDetail::ResetMarks();
        Catcher::Marks::max_mode = false;
        LoggedTest::TearDown();
    }

    // The GPU's side.
    void Reached(std::uint32_t n) {
        // Calls 4,096 apart share a word, so the newer number replaces the older: call 4097 lands
        // in word 1 over call 1.
        marks[n % 4096] = n;
    }
    void Finished(std::uint32_t n) {
        // The bottom marks start 4,096 words in: call 1 goes to word 4097, which is byte 16388,
        // the offset seen in the "mark bottom" lines.
        marks[4096 + n % 4096] = n;
    }
    void Draws(std::uint32_t count) {
        // All the draws are alike, 3 vertices and 1 instance, so in reports only their numbers
        // tell them apart.
        for (std::uint32_t i = 0; i < count; ++i) {
            device->dispatch.vkCmdDraw(Cmd(), 3, 1, 0, 0);
        }
    }

    // (label, call) of each listed call of the report, in order.
    std::vector<std::pair<std::string, std::uint32_t>> Listed(std::size_t from = 0) {
        std::vector<std::pair<std::string, std::uint32_t>> listed;
        // A named copy, because the regex iterator keeps iterators into the text and a pointer to
        // the regex; neither may be a temporary. The caller passes the log's length before a
        // report as from, to leave earlier reports out.
        const std::string log = Logged().substr(from);
        const std::regex line{
            "Orvane catcher: (finished last|begun, not finished|not begun): call ([0-9]+)"};
        for (std::sregex_iterator it{log.begin(), log.end(), line}, end; it != end; ++it) {
            listed.emplace_back((*it)[1], static_cast<std::uint32_t>(std::stoul((*it)[2])));
        }
        return listed;
    }

    // Not owned: it points at the one table the whole program shares.
    Device* device = nullptr;
    std::vector<std::uint32_t> marks;
};

// Both ends are included: 1 to 5 gives five entries, and a last below first gives none.
std::vector<std::pair<std::string, std::uint32_t>> Range(const std::string& label,
                                                         std::uint32_t first, std::uint32_t last) {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    for (std::uint32_t n = first; n <= last; ++n) {
        out.emplace_back(label, n);
    }
    return out;
}

TEST_F(MarksTest, EachCallIsMarkedAtTheTopBeforeAndTheBottomAfter) {
    // Mark offsets are in bytes. Call 1 has its top mark at 1 * 4 = 4 and its bottom mark 16,384
    // bytes further, at 16388; call 2 follows at 8 and 16392.
    device->dispatch.vkCmdDraw(Cmd(), 3, 2, 1, 0);
    device->dispatch.vkCmdDispatch(Cmd(), 4, 5, 6);
    EXPECT_THAT(Take(), ElementsAre("mark top 4 1", "draw 3 2 1 0", "mark bottom 16388 1",
                                    "mark top 8 2", "dispatch 4 5 6", "mark bottom 16392 2"));
    // Another thread's calls pass through unnumbered.
    std::thread{[&] { device->dispatch.vkCmdDraw(Cmd(), 1, 1, 0, 0); }}.join();
    EXPECT_THAT(Take(), ElementsAre("draw 1 1 0 0"));
    // Numbers skip 0 when they wrap; the mark's word is the number modulo 4,096.
    CatcherDetail::SetMarksCounter(0xFFFFFFFFu);
    // The counter holds the last number given, so the next would be 0. That value already means an
    // unwritten word, hence the call becomes number 1 and uses its words again.
    device->dispatch.vkCmdDispatchIndirect(Cmd(), reinterpret_cast<VkBuffer>(0x99), 12);
    EXPECT_THAT(Take(),
                ElementsAre("mark top 4 1", "dispatch indirect 0x99 12", "mark bottom 16388 1"));
}

TEST_F(MarksTest, TheReportListsTheLastFinishedTheBegunAndSixteenNotBegun) {
    struct Case {
        // The newest numbers in the bottom and top areas; 0 stands for no mark there.
        std::uint32_t calls, finished, reached;
        std::vector<std::pair<std::string, std::uint32_t>> listed;
    };
    // Of 1,100 calls, 1000 finished and 1003 was reached: 1000 is the last finished, 1001 to 1003
    // are begun, and of the 97 calls after them only the first sixteen, 1004 to 1019, are listed.
    auto a = Range("finished last", 1000, 1000);
    for (auto part : {Range("begun, not finished", 1001, 1003), Range("not begun", 1004, 1019)}) {
        a.insert(a.end(), part.begin(), part.end());
    }
    // With nothing finished there is no "finished last" line, and the begun calls count from 1:
    // here 1 and 2, then sixteen more, 3 to 18.
    auto d = Range("begun, not finished", 1, 2);
    const auto d_rest = Range("not begun", 3, 18);
    d.insert(d.end(), d_rest.begin(), d_rest.end());
    const std::vector<Case> cases{
        {1100, 1000, 1003, a},
        {50, 50, 50, Range("finished last", 50, 50)},
        {5, 0, 0, Range("not begun", 1, 5)},
        {30, 0, 2, d},
    };
    for (const Case& c : cases) {
        // Starts each case again from call 1 with a cleared buffer; the first time round this
        // repeats the set-up gtest has already done.
        SetUp();
        Draws(c.calls);
        // Older marks in other words never win over the newest.
        Finished(c.finished / 2);
        // For 1003 this leaves an older mark, 501, in word 501. For a case of 0 it stores 0 in
        // word 0, which changes nothing.
        Reached(c.reached / 2);
        if (c.finished != 0) {
            Finished(c.finished);
        }
        if (c.reached != 0) {
            Reached(c.reached);
        }
        // Remembers where the log ends, so the checks below look only at this report.
        const std::size_t before = Logged().size();
        Catcher::Marks::Report();
        EXPECT_THAT(
            Logged().substr(before),
            HasSubstr(fmt::format("Orvane catcher: draw marks: of {} calls recorded the GPU "
                                  "finished call {} and reached call {}",
                                  c.calls, c.finished, c.reached)));
        EXPECT_EQ(Listed(before), c.listed) << c.calls;
        EXPECT_FALSE(LoggedContains("bytes of push constants")) << "Lite dumps nothing";
        TearDown();
    }
    // The last case has already been taken down, and gtest runs TearDown once more after the body;
    // this gives it a fixture to take down.
    SetUp();
}

TEST_F(MarksTest, TheSummaryIgnoresOldMarksAndNamesCallsNoLongerKept) {
    Draws(2);
    EXPECT_EQ(Catcher::Marks::Summary(),
              "draw marks: of 2 calls recorded the GPU finished none; it reached none");
    // The top mark of call 2 without its bottom mark: begun and not finished, so the two halves of
    // the summary name different calls.
    Reached(2);
    Finished(1);
    EXPECT_EQ(Catcher::Marks::Summary(),
              "draw marks: of 2 calls recorded the GPU finished call 1 of frame 0 in the pass "
              "frame start: a draw of 3 vertices, 1 instances; no pipeline; it reached call 2 of "
              "frame 0 in the pass frame start: a draw of 3 vertices, 1 instances; no pipeline");

    // Calls 3 to 99 were never recorded here: their records are not kept.
    CatcherDetail::SetMarksCounter(100);
    // 90 is close enough to the counter to count as a mark, but no record was made for it, so the
    // texts can give its number and nothing more.
    Finished(90);
    EXPECT_THAT(Catcher::Marks::Summary(), HasSubstr("finished call 90, no longer kept"));
    Catcher::Marks::Report();
    EXPECT_TRUE(LoggedContains("Orvane catcher: finished last: call 90, no longer kept"));

    // 65,536 calls behind the counter is too old to count; one fewer still counts.
    CatcherDetail::SetMarksCounter(70000);
    // This draw becomes number 70001, and ages are measured from there.
    Draws(1);
    // Mark 4465 is exactly 65,536 behind and is ignored. The mark of 90 still in the buffer is
    // 69,911 behind and cannot stand in for it, so none is left.
    Finished(70001 - 65536);
    EXPECT_THAT(Catcher::Marks::Summary(), HasSubstr("finished none;"));
    // Mark 4466 is 65,535 behind, just inside the limit. It has a word of its own, 370 of the
    // bottom area, beside 369 for the mark before.
    Finished(70001 - 65535);
    EXPECT_THAT(Catcher::Marks::Summary(), HasSubstr("finished call 4466, no longer kept"));
}

TEST_F(MarksTest, WithoutMarksTheSummaryAndReportSaySo) {
    // Takes away the buffer the set-up gave. Draws still have to reach the driver then, with no
    // marks around them, as the last check shows.
    CatcherDetail::ResetMarks();
    EXPECT_EQ(Catcher::Marks::Summary(), "no draw marks");
    Catcher::Marks::Report();
    EXPECT_TRUE(LoggedContains("Orvane catcher: no draw marks in this run"));
    Draws(1);
    EXPECT_THAT(Take(), ElementsAre("draw 3 1 0 0"));
}

TEST_F(MarksTest, AMultiDrawIsSplitInMaxAndWholeInLite) {
    const auto buffer = reinterpret_cast<VkBuffer>(0xB0);
    // Lite passes the three draws on as one command with one number, so its marks cannot tell
    // which of the three was running.
    device->dispatch.vkCmdDrawIndirect(Cmd(), buffer, 64, 3, 20);
    EXPECT_THAT(Take(),
                ElementsAre("mark top 4 1", "draw indirect 0xb0 64 3 20", "mark bottom 16388 1"));
    const auto lite = CatcherDetail::MarksRecord(1);
    ASSERT_TRUE(lite);
    EXPECT_THAT(Catcher::Marks::Describe(*lite),
                HasSubstr(": 3 indirect draws, the first at 0x40 of buffer 0xb0; no pipeline"));

    Catcher::Marks::max_mode = true;
    // Max sends three commands of one draw each, every one with its own number and marks. The
    // offsets step by the stride: 64, 84, 104.
    device->dispatch.vkCmdDrawIndexedIndirect(Cmd(), buffer, 64, 3, 20);
    EXPECT_THAT(Take(), ElementsAre("mark top 8 2", "draw indexed indirect 0xb0 64 1 20",
                                    "mark bottom 16392 2", "mark top 12 3",
                                    "draw indexed indirect 0xb0 84 1 20", "mark bottom 16396 3",
                                    "mark top 16 4", "draw indexed indirect 0xb0 104 1 20",
                                    "mark bottom 16400 4"));
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto record = CatcherDetail::MarksRecord(2 + i);
        ASSERT_TRUE(record);
        // The index in the record counts from 0, while the description counts from 1: record 2
        // reads "draw 1 of 3".
        EXPECT_EQ(record->multi_index, i);
        EXPECT_EQ(record->multi_count, 3u);
        EXPECT_THAT(
            Catcher::Marks::Describe(*record),
            HasSubstr(fmt::format(": indexed indirect draw {} of 3, at {:#x} of buffer 0xb0", i + 1,
                                  64 + 20 * i)));
    }
    // A single draw is never split.
    device->dispatch.vkCmdDrawIndirect(Cmd(), buffer, 0, 1, 0);
    // A count of 0 marks a record that is not part of a split draw, so a lone indirect draw is not
    // described as "1 of 1".
    EXPECT_THAT(CatcherDetail::MarksRecord(5)->multi_count, 0u);
}

TEST_F(MarksTest, MaxKeepsTheThreadsStateInEachRecord) {
    Catcher::Marks::max_mode = true;
    auto& d = device->dispatch;
    // Filled with 1 to 32, so no byte is 0 and each value shows which source byte was kept.
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    }
    // The stage flags choose where the bytes are kept: graphics and compute pushes have separate
    // areas, which the two records below compare.
    d.vkCmdPushConstants(Cmd(), nullptr, VK_SHADER_STAGE_ALL_GRAPHICS, 0, 16, bytes.data());
    // Cut at 256 bytes; an offset of 256 or more is not kept at all.
    d.vkCmdPushConstants(Cmd(), nullptr, VK_SHADER_STAGE_FRAGMENT_BIT, 250, 16, bytes.data());
    d.vkCmdPushConstants(Cmd(), nullptr, VK_SHADER_STAGE_FRAGMENT_BIT, 256, 16, bytes.data());
    d.vkCmdPushConstants(Cmd(), nullptr, VK_SHADER_STAGE_COMPUTE_BIT, 8, 8, bytes.data() + 16);
    // Three sets bound from slot 2 would fill slots 2, 3 and 4, but a record has room for slots 0
    // to 3, so the third is dropped.
    const std::array<VkDescriptorSet, 3> sets{reinterpret_cast<VkDescriptorSet>(0x51),
                                              reinterpret_cast<VkDescriptorSet>(0x52),
                                              reinterpret_cast<VkDescriptorSet>(0x53)};
    d.vkCmdBindDescriptorSets(Cmd(), VK_PIPELINE_BIND_POINT_GRAPHICS, nullptr, 2, 3, sets.data(), 0,
                              nullptr);
    // A first set of 4 lies wholly past the slots kept, so the dispatch's record must show no set
    // at all.
    d.vkCmdBindDescriptorSets(Cmd(), VK_PIPELINE_BIND_POINT_COMPUTE, nullptr, 4, 1, sets.data(), 0,
                              nullptr);
    const VkViewport viewports[] = {{1, 2, 64, 36, 0, 1}, {9, 9, 9, 9, 0, 1}};
    // Only viewport 0 is kept. The second one here and the call for index 1 below carry other
    // numbers, which would show if either replaced it.
    d.vkCmdSetViewport(Cmd(), 0, 2, viewports);
    d.vkCmdSetViewport(Cmd(), 1, 1, viewports + 1);
    const VkRect2D scissor{{3, 4}, {50, 20}};
    d.vkCmdSetScissor(Cmd(), 0, 1, &scissor);
    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    // A view that is not null is what makes this count as a depth attachment.
    depth.imageView = reinterpret_cast<VkImageView>(0x77);
    VkRenderingInfo rendering{VK_STRUCTURE_TYPE_RENDERING_INFO};
    rendering.renderArea = {{0, 0}, {64, 36}};
    // Only the count is given and the attachment pointer stays null, so the wrapper may use the
    // count but must not read the attachments.
    rendering.colorAttachmentCount = 3;
    rendering.pDepthAttachment = &depth;
    d.vkCmdBeginRendering(Cmd(), &rendering);
    d.vkCmdSetCullMode(Cmd(), VK_CULL_MODE_BACK_BIT);
    d.vkCmdSetDepthBias(Cmd(), 1.5f, 2.5f, 3.5f);
    d.vkCmdBindIndexBuffer(Cmd(), reinterpret_cast<VkBuffer>(0x5000), 64, VK_INDEX_TYPE_UINT32);
    // Both bind points are bound before either call is recorded, so each record has to pick the
    // pipeline of its own kind.
    d.vkCmdBindPipeline(Cmd(), VK_PIPELINE_BIND_POINT_GRAPHICS, reinterpret_cast<VkPipeline>(0x61));
    d.vkCmdBindPipeline(Cmd(), VK_PIPELINE_BIND_POINT_COMPUTE, reinterpret_cast<VkPipeline>(0x62));
    d.vkCmdDrawIndexed(Cmd(), 6, 1, 0, -2, 7);
    d.vkCmdDispatch(Cmd(), 1, 1, 1);

    const auto draw = CatcherDetail::MarksRecord(1);
    ASSERT_TRUE(draw);
    EXPECT_EQ(draw->pipeline, reinterpret_cast<VkPipeline>(0x61));
    // The end of the furthest byte kept: 250 + 16 would be 266 and is cut to 256, so 6 bytes of
    // that push remain, as the check of byte 250 shows.
    EXPECT_EQ(draw->pushed, 256u);
    EXPECT_EQ(std::memcmp(draw->push.data(), bytes.data(), 16), 0);
    EXPECT_EQ(std::memcmp(draw->push.data() + 250, bytes.data(), 6), 0);
    EXPECT_EQ(draw->sets[0], VK_NULL_HANDLE);
    EXPECT_EQ(draw->sets[2], sets[0]);
    EXPECT_EQ(draw->sets[3], sets[1]);
    EXPECT_EQ(draw->viewport.x, 1.0f);
    EXPECT_EQ(draw->viewport.width, 64.0f);
    EXPECT_EQ(draw->scissor.offset.y, 4);
    EXPECT_EQ(draw->scissor.extent.width, 50u);
    EXPECT_EQ(draw->render_width, 64u);
    EXPECT_EQ(draw->render_height, 36u);
    EXPECT_EQ(draw->colour_count, 3u);
    EXPECT_TRUE(draw->depth);
    EXPECT_EQ(draw->cull, static_cast<std::uint32_t>(VK_CULL_MODE_BACK_BIT));
    EXPECT_EQ(draw->depth_bias, (std::array<float, 3>{1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(draw->index_buffer, reinterpret_cast<VkBuffer>(0x5000));
    EXPECT_EQ(draw->index_offset, 64u);
    // Arguments are stored as unsigned 64-bit words, so the vertex offset of -2 is sign-extended
    // and must be cast back before it is read as a number.
    EXPECT_EQ(draw->args,
              (std::array<std::uint64_t, 5>{6, 1, 0, static_cast<std::uint64_t>(-2), 7}));
    // The draw has a pipeline handle, but 0x61 was never made through the table, so no stage text
    // is known for it and the description says "no pipeline".
    EXPECT_THAT(Catcher::Marks::Describe(*draw),
                HasSubstr(": an indexed draw of 6 indices from 0, 1 instances; no pipeline"));

    // The dispatch takes the compute area: its own push bytes, no sets past 3.
    const auto dispatch = CatcherDetail::MarksRecord(2);
    ASSERT_TRUE(dispatch);
    EXPECT_EQ(dispatch->pipeline, reinterpret_cast<VkPipeline>(0x62));
    // The compute area has one push, 8 bytes at offset 8, so it ends at 16, whatever the graphics
    // stages pushed.
    EXPECT_EQ(dispatch->pushed, 16u);
    EXPECT_EQ(std::memcmp(dispatch->push.data() + 8, bytes.data() + 16, 8), 0);
    EXPECT_EQ(dispatch->sets, (std::array<VkDescriptorSet, 4>{}));
}

std::span<const std::uint32_t> Words(std::span<const std::uint32_t> code) {
    return code;
}

// Creates the module through the wrapped entry, which is how the catcher comes to know its code. A
// failure is noted without ending the test, and the handle is then null.
VkShaderModule MakeModule(Device& device, std::span<const std::uint32_t> code) {
    const VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0,
                                        code.size_bytes(), code.data()};
    VkShaderModule module = VK_NULL_HANDLE;
    EXPECT_EQ(device.dispatch.vkCreateShaderModule(nullptr, &info, nullptr, &module), VK_SUCCESS);
    return module;
}

VkComputePipelineCreateInfo ComputeInfo(VkShaderModule module) {
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    // Any value but null will do: the fake never uses the layout, but it makes no pipeline for a
    // null one.
    info.layout = reinterpret_cast<VkPipelineLayout>(0x1);
    return info;
}

// Gets the expected text from PipelineBatch itself, so the tests hold the catcher's wording to
// that of the build books without spelling out a hash.
std::string BooksText(const char* name, std::span<const std::uint32_t> code) {
    CurrentBuild build;
    build.stages[0] = {name, code};
    return PipelineBatch::Describe(build);
}

TEST_F(MarksTest, PipelinesKeepTheirStageTextsAndPushPointers) {
    Catcher::Marks::max_mode = true;
    auto& d = device->dispatch;
    const VkShaderModule compute = MakeModule(*device, Shaders::push_pointers_comp);
    const VkComputePipelineCreateInfo compute_info = ComputeInfo(compute);
    VkPipeline made = VK_NULL_HANDLE;
    ASSERT_EQ(d.vkCreateComputePipelines(nullptr, nullptr, 1, &compute_info, nullptr, &made),
              VK_SUCCESS);
    // The same text as the build books give the same code.
    EXPECT_EQ(CatcherDetail::PipelineText(made), BooksText("compute", Shaders::push_pointers_comp));
    // Each entry is the pointer's offset in the push constants, then the offset and record size of
    // the array in its block. The pointer at 8 leads to 32-byte records from +16; the one at 16
    // leads to a block without an array.
    EXPECT_EQ(CatcherDetail::PipelinePointers(made),
              (std::vector<PushPointer>{{8, 16, 32}, {16, 0, 0}}));

    // A vertex module given inline, a fragment module made before, and one pipeline of the two
    // that fails.
    const VkShaderModule fragment = MakeModule(*device, Shaders::push_plain_frag);
    // Chained to the stage through pNext while the stage's module is null, so the code has to be
    // read from the chain and not looked up by handle.
    const VkShaderModuleCreateInfo inline_vertex{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
                                                 nullptr, 0, sizeof(Shaders::fill_vert),
                                                 Shaders::fill_vert};
    const VkPipelineShaderStageCreateInfo stages[] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, &inline_vertex, 0,
         VK_SHADER_STAGE_VERTEX_BIT, VK_NULL_HANDLE, "main", nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
         VK_SHADER_STAGE_FRAGMENT_BIT, fragment, "main", nullptr}};
    // Zeroed, so the second layout stays null, and that is what makes the fake fail the second
    // pipeline.
    VkGraphicsPipelineCreateInfo infos[2]{};
    for (VkGraphicsPipelineCreateInfo& info : infos) {
        info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        info.stageCount = 2;
        info.pStages = stages;
    }
    infos[0].layout = reinterpret_cast<VkPipelineLayout>(0x2);
    VkPipeline graphics[2] = {};
    // The result is an error because of the second pipeline, yet the first one exists and must be
    // kept; hence the handles are checked and not the result.
    d.vkCreateGraphicsPipelines(nullptr, nullptr, 2, infos, nullptr, graphics);
    ASSERT_NE(graphics[0], VK_NULL_HANDLE);
    EXPECT_EQ(graphics[1], VK_NULL_HANDLE);
    // The stage texts are joined with a comma in the order of the stages array.
    EXPECT_EQ(CatcherDetail::PipelineText(graphics[0]),
              BooksText("vertex", Shaders::fill_vert) + ", " +
                  BooksText("fragment", Shaders::push_plain_frag));
    // The one entry is the fragment shader's; the vertex shader adds none.
    EXPECT_EQ(CatcherDetail::PipelinePointers(graphics[0]), (std::vector<PushPointer>{{16, 0, 0}}));
    EXPECT_EQ(CatcherDetail::PipelineText(VK_NULL_HANDLE), "");

    // A draw names its pipeline's stages.
    d.vkCmdBindPipeline(Cmd(), VK_PIPELINE_BIND_POINT_GRAPHICS, graphics[0]);
    Draws(1);
    EXPECT_THAT(Catcher::Marks::Describe(*CatcherDetail::MarksRecord(1)),
                HasSubstr("; " + CatcherDetail::PipelineText(graphics[0])));

    // Destroyed modules and pipelines are forgotten.
    d.vkDestroyShaderModule(nullptr, fragment, nullptr);
    d.vkDestroyPipeline(nullptr, graphics[0], nullptr);
    d.vkDestroyPipeline(nullptr, made, nullptr);
    EXPECT_EQ(CatcherDetail::PipelineText(graphics[0]), "");
    EXPECT_TRUE(CatcherDetail::PipelinePointers(made).empty());
    // A pipeline on the module destroyed above: the handle is no longer known, so its text falls
    // back to a hash of 0 and 0 words. The fake still makes it, since the layout is set.
    VkComputePipelineCreateInfo again = compute_info;
    again.stage.module = fragment;
    again.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    d.vkCreateComputePipelines(nullptr, nullptr, 1, &again, nullptr, &made);
    EXPECT_EQ(CatcherDetail::PipelineText(made), "compute 0000000000000000 of 0 words");
    d.vkDestroyPipeline(nullptr, made, nullptr);
    d.vkDestroyShaderModule(nullptr, compute, nullptr);
    static_cast<void>(Words);
}

TEST(PushPointersTest, BlocksWithAndWithoutArraysAndBrokenModules) {
    using Catcher::Marks::ReflectPushPointers;
    const std::vector<std::uint32_t> good(std::begin(Shaders::push_pointers_comp),
                                          std::end(Shaders::push_pointers_comp));
    // The reader takes its size in bytes, hence 4 for each word.
    const auto reflect = [](const std::vector<std::uint32_t>& words) {
        return ReflectPushPointers(words.data(), words.size() * 4);
    };
    EXPECT_EQ(reflect(good), (std::vector<PushPointer>{{8, 16, 32}, {16, 0, 0}}));
    const std::vector<std::uint32_t> plain(std::begin(Shaders::push_plain_frag),
                                           std::end(Shaders::push_plain_frag));
    EXPECT_EQ(reflect(plain), (std::vector<PushPointer>{{16, 0, 0}}));
    // Not a whole word more: the tail byte is not read.
    EXPECT_EQ(ReflectPushPointers(good.data(), good.size() * 4 + 3).size(), 2u);

    struct Case {
        const char* what;
        std::vector<std::uint32_t> words;
    };
    std::vector<Case> cases;
    // Exactly the five header words with no instruction after them.
    cases.push_back({"shorter than a header", {good.begin(), good.begin() + 5}});
    // Cut inside the last instruction of more than one word.
    std::size_t inside = 0;
    // SPIR-V instructions follow the five header words, and the first word of each holds its
    // length in words in the upper 16 bits. The walk ends with inside one past the first word of
    // the last longer instruction, so the cut below leaves that instruction one word.
    for (std::size_t at = 5; at < good.size(); at += good[at] >> 16) {
        if ((good[at] >> 16) > 1) {
            inside = at + 1;
        }
    }
    cases.push_back({"ends early", {good.begin(), good.begin() + inside}});
    std::vector<std::uint32_t> zero = good;
    // Word 5 is the first instruction's first word. A length of 0 would keep a reader that steps
    // by length on the same spot for ever.
    zero[5] = 0;
    cases.push_back({"an instruction of no words", zero});
    std::vector<std::uint32_t> bound = good;
    // Header word 3 is the bound, and all ids must lie below it. With 2 only id 1 is allowed, so
    // the ids the module really uses are out of range.
    bound[3] = 2;
    cases.push_back({"ids beyond the bound", bound});
    std::vector<std::uint32_t> huge = good;
    // Keeps the opcode in the lower half and sets the length to 65,535 words, far more than
    // follow.
    huge[5] = 0xFFFF0000u | (huge[5] & 0xFFFF);
    cases.push_back({"an instruction past the end", huge});
    for (const Case& c : cases) {
        EXPECT_TRUE(reflect(c.words).empty()) << c.what;
    }
    EXPECT_TRUE(ReflectPushPointers(nullptr, 100).empty());
}

// Registers an index buffer, a block and an unmapped buffer with DeviceLost, the list a dump uses
// to get from a handle or address to bytes the CPU can read.
class DumpTest : public MarksTest {
protected:
    void SetUp() override {
        MarksTest::SetUp();
        Catcher::Marks::max_mode = true;
        Add(0x5000, BlockAddress - 0x100000, index_bytes.data(), index_bytes.size());
        Add(0x6000, BlockAddress, block.data(), block.size());
        // Memory the CPU cannot read: a buffer without a mapping.
        Add(0x7000, BlockAddress + 0x100000, nullptr, 4096);
    }
    // The list is process-wide and points into this fixture's arrays, so the entries must go
    // before the arrays do.
    void TearDown() override {
        for (const std::uint64_t address :
             {BlockAddress - 0x100000, BlockAddress, BlockAddress + 0x100000}) {
            DeviceLost::RemoveBuffer(address);
        }
        MarksTest::TearDown();
    }
    static void Add(std::uint64_t handle, std::uint64_t address, void* mapped, std::uint64_t size) {
        DeviceLost::AddBuffer(address, size, Common::CallSite::current(), mapped, handle);
    }
    // Returns what follows "call n: " on each of its lines, in log order. The prefix has exactly
    // three spaces after the colon, so the deeper indented lines of bytes are left out.
    std::vector<std::string> CallLines(std::uint32_t n) {
        std::vector<std::string> lines;
        const std::string log = Logged();
        const std::string text = fmt::format("Orvane catcher:   call {}: ", n);
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            lines.push_back(log.substr(at + text.size(), log.find('\n', at) - at - text.size()));
        }
        return lines;
    }

    // A made-up GPU address that is only looked up and never read through; the bytes come from the
    // mapped pointer registered with it. The other two buffers lie 0x100000 to either side, so
    // none overlap.
    static constexpr std::uint64_t BlockAddress = 0x7F00'0000'0000ull;
    // Room for 1,024 indices of 2 bytes, the limit the index test runs into.
    std::array<std::uint8_t, 2048> index_bytes{};
    std::array<std::uint8_t, 1024> block{};
};

TEST_F(DumpTest, AnIndexedDrawPastItsBufferAndAnUnreadableCommandAreNamed) {
    auto& d = device->dispatch;
    d.vkCmdBindIndexBuffer(Cmd(), reinterpret_cast<VkBuffer>(0x5000), 0, VK_INDEX_TYPE_UINT16);
    // Reads indices 900 to 1200 of 1,024, so it runs past the end. The next draw stops at 900 +
    // 124 = 1024, exactly the end, and must not be reported.
    d.vkCmdDrawIndexed(Cmd(), 300, 1, 900, 0, 0);
    d.vkCmdDrawIndexed(Cmd(), 124, 1, 900, 0, 0);
    // The buffer is known but has no mapping, so the command's address can be named, base + 16,
    // though not its content. The dispatch after it uses a handle that was never registered and
    // gets address 0.
    d.vkCmdDrawIndexedIndirect(Cmd(), reinterpret_cast<VkBuffer>(0x7000), 16, 1, 20);
    d.vkCmdDispatchIndirect(Cmd(), reinterpret_cast<VkBuffer>(0x7777), 0);
    std::vector<std::uint64_t> dumped;
    for (std::uint32_t n = 1; n <= 4; ++n) {
        Catcher::Marks::Dump(*CatcherDetail::MarksRecord(n), dumped);
    }
    const std::string index_line = fmt::format("index buffer {:#x} (", BlockAddress - 0x100000);
    EXPECT_THAT(CallLines(1).back(), HasSubstr(index_line));
    EXPECT_THAT(CallLines(1).back(),
                testing::EndsWith(") from 0x0, 2 bytes an index, 1024 indices in it; this draw "
                                  "reads 900 to 1200, PAST ITS END"));
    EXPECT_THAT(CallLines(2).back(), testing::EndsWith("this draw reads 900 to 1024"));
    EXPECT_THAT(CallLines(1)[0], "0 bytes of push constants");
    EXPECT_THAT(Logged(), HasSubstr("Orvane catcher:     push constants: none the CPU can read"));
    EXPECT_THAT(CallLines(1)[1],
                "rendering 0x0 with 0 colour attachments, viewport (0 0 0 0, depths 0 to 0), "
                "scissor (0 0 0 0), cull 0x0, depth bias 0 clamp 0 slope 0");
    EXPECT_THAT(CallLines(1)[2], "descriptor sets 0x0 0x0 0x0 0x0");
    EXPECT_THAT(CallLines(3)[3], testing::StartsWith(fmt::format(
                                     "its command at {:#x} is not in memory the CPU reads (",
                                     BlockAddress + 0x100010)));
    // The index count of an indirect draw is in its command, and that cannot be read here; the
    // index buffer itself is still described.
    EXPECT_THAT(CallLines(3)[4], testing::EndsWith("this draw's range is not known"));
    // A dispatch has no rendering line, so its command comes third, while for the draw above it
    // comes fourth.
    EXPECT_THAT(CallLines(4)[2], "its command at 0x0 is not in memory the CPU reads (no buffer)");
}

TEST_F(DumpTest, PushPointersLeadToTheirBlockOnceAndTheCallsRecord) {
    auto& d = device->dispatch;
    const VkShaderModule module = MakeModule(*device, Shaders::push_pointers_comp);
    const VkComputePipelineCreateInfo info = ComputeInfo(module);
    VkPipeline pipeline = VK_NULL_HANDLE;
    d.vkCreateComputePipelines(nullptr, nullptr, 1, &info, nullptr, &pipeline);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint8_t>(i);
    }
    // first, spare, items (the block), plain (an address in no buffer), then a word that is an
    // address the CPU reads.
    struct {
        // The members lie at 0, 4, 8, 16 and 24, 32 bytes in all. The shader declares pointers at
        // 8 and 16 only; the word at 24 is extra.
        std::uint32_t first = 0, spare = 0;
        std::uint64_t items = BlockAddress, plain = 0x1234, more = BlockAddress + 64;
    } push;
    d.vkCmdBindPipeline(Cmd(), VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    d.vkCmdPushConstants(Cmd(), nullptr, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    d.vkCmdDispatch(Cmd(), 1, 1, 1);
    // Carries the blocks already written from one dump to the next. The second dump repeats the
    // pointer and record lines but not the blocks' bytes.
    std::vector<std::uint64_t> dumped;
    Catcher::Marks::Dump(*CatcherDetail::MarksRecord(1), dumped);
    Catcher::Marks::Dump(*CatcherDetail::MarksRecord(1), dumped);
    const std::vector<std::string> lines = CallLines(1);
    EXPECT_EQ(lines[0], "32 bytes of push constants");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("rendering"); }),
              0);
    const std::string points = fmt::format("push constant at 8 points at {:#x}, ", BlockAddress);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.starts_with(points); }),
              2);
    EXPECT_EQ(
        LoggedCount(fmt::format("Orvane catcher:     block {:#x} +0x000: 000102", BlockAddress)),
        1u);
    // Byte i of the block holds i modulo 256, so the row at 0x1c0 begins with c0. The block has
    // 1,024 bytes, but its dump stops before 0x200.
    EXPECT_EQ(
        LoggedCount(fmt::format("Orvane catcher:     block {:#x} +0x1c0: c0c1", BlockAddress)), 1u);
    EXPECT_EQ(LoggedCount(fmt::format("Orvane catcher:     block {:#x} +0x200", BlockAddress)), 0u);
    EXPECT_EQ(LoggedCount(fmt::format("record 0 of the block's array at +16 (32 bytes each) is at "
                                      "{:#x}, ",
                                      BlockAddress + 16)),
              2u);
    // Record 0 starts at the array's offset, 16, and is 32 bytes long: bytes 0x10 to 0x2f. It is
    // written with each dump, unlike the block around it.
    EXPECT_EQ(LoggedCount("Orvane catcher:     record 0 +0x000: "
                          "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f\n"),
              2u);
    // The plain pointer leads nowhere the CPU reads; the extra word at 24 is a readable address.
    EXPECT_EQ(LoggedCount("push constant at 16 points at 0x1234, "), 2u);
    // An address that cannot be read is remembered as well, so this line too comes only once for
    // two dumps.
    EXPECT_EQ(LoggedCount("Orvane catcher:     block 0x1234: none the CPU can read"), 1u);
    // The shader names no pointer at 24, so the text says "holds" and not "points at"; the word is
    // listed because its value lies in memory the CPU reads.
    EXPECT_EQ(LoggedCount(fmt::format("push constant at 24 holds {:#x}, ", BlockAddress + 64)), 2u);
    EXPECT_EQ(
        LoggedCount(fmt::format("Orvane catcher:     block {:#x} +0x000: 4041", BlockAddress + 64)),
        1u);
    d.vkDestroyPipeline(nullptr, pipeline, nullptr);
    d.vkDestroyShaderModule(nullptr, module, nullptr);
}

TEST_F(MarksTest, MaxReportsDumpTheBegunAndTheFirstNotBegun) {
    Catcher::Marks::max_mode = true;
    Draws(10);
    Finished(4);
    Reached(6);
    Catcher::Marks::Report();
    for (std::uint32_t n = 1; n <= 10; ++n) {
        // 4 is the last finished, 5 and 6 are begun, and 7 is the first not begun. Calls 8 to 10
        // are not dumped.
        const bool dumped = n >= 4 && n <= 7;
        EXPECT_EQ(LoggedContains(fmt::format("Orvane catcher:   call {}: 0 bytes", n)), dumped)
            << n;
    }
    EXPECT_THAT(LoggedLine("not begun: call 7"), HasSubstr("<Error>"));
}

} // namespace
} // namespace Orvane
