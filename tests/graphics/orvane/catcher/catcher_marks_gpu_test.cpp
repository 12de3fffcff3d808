// The draw marks on the software driver. It has no buffer markers, so the program's own line
// says so; for the rest a marker entry of the test's own writes each mark with a 4-byte fill of
// the marks buffer, so the GPU really writes them in order, here up to a chosen call.
#include <cstring>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/catcher/catcher_marks.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/pipeline.h"
#include "shaders/push_pointers_comp.h"

namespace Orvane {
namespace {

using testing::HasSubstr;

PFN_vkCmdFillBuffer g_fill = nullptr;
// Marks of calls above this are never written, as if the GPU stopped before them.
std::uint32_t g_last_written = 0;

VKAPI_ATTR void VKAPI_CALL FillMarker(VkCommandBuffer cmd, VkPipelineStageFlagBits, VkBuffer buffer,
                                      VkDeviceSize offset, std::uint32_t marker) {
    if (marker <= g_last_written) {
        g_fill(cmd, buffer, offset, 4, marker);
    }
}

class MarksGpuTest : public ::Test::GpuTest {
protected:
    void TearDown() override {
        Buffer had = CatcherDetail::ResetMarks();
        memory().Destroy(had);
        Catcher::Marks::max_mode = false;
        GpuTest::TearDown();
    }

    // The shared device with the test's marker entry, wrapped, and the marks started.
    Device Marked() {
        CatcherDetail::ResetMarks();
        Device marked = device();
        marked.buffer_marker = true;
        g_fill = marked.dispatch.vkCmdFillBuffer;
        marked.dispatch.vkCmdWriteBufferMarkerAMD = &FillMarker;
        Catcher::Marks::WrapCommands(marked);
        Catcher::Marks::Start(memory());
        return marked;
    }
};

TEST_F(MarksGpuTest, ADeviceWithoutBufferMarkersMarksNothing) {
    CatcherDetail::ResetMarks();
    ASSERT_FALSE(device().buffer_marker);
    Device copy = device();
    Catcher::Marks::WrapCommands(copy);
    Catcher::Marks::Start(memory());
    EXPECT_TRUE(
        LoggedContains("Orvane catcher: no draw marks: the device lacks VK_AMD_buffer_marker"));
    EXPECT_EQ(Catcher::Marks::Summary(), "no draw marks");
    // The wrapped draws stay the driver's own.
    EXPECT_EQ(copy.dispatch.vkCmdDispatch, device().dispatch.vkCmdDispatch);
}

TEST_F(MarksGpuTest, TheGpuWritesTheMarksInOrderUpToWhereItStopped) {
    Device marked = Marked();
    ASSERT_TRUE(LoggedContains("Orvane catcher: Lite: the GPU marks each draw and dispatch as it "
                               "reaches and finishes it"));

    Pipeline pipeline = CreateComputePipeline(marked, Shaders::push_pointers_comp, 24, {}, nullptr);
    ASSERT_TRUE(pipeline.pipeline);
    Buffer target =
        memory().CreateBuffer(4096, vk::BufferUsageFlagBits::eStorageBuffer, Placement::Readback);
    ASSERT_NE(target.mapped, nullptr);
    std::memset(target.mapped, 0, 4096);
    const std::uint32_t count = 7;
    std::memcpy(target.mapped, &count, 4);
    struct {
        std::uint32_t first = 0, spare = 0;
        std::uint64_t items, plain;
    } push{0, 0, target.address, target.address + 2048};

    g_last_written = 4;
    // A frame of its own: the calls name the frame and the pass they were recorded in, and
    // earlier tests of the process may have left passes in the frame before it.
    std::uint64_t frame = 0;
    RunCommands([&](vk::CommandBuffer cmd) {
        DeviceLost::MarkPass(device(), cmd, 0);
        frame = DeviceLost::FrameNumber();
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.pipeline, marked.dispatch);
        cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push),
                          &push, marked.dispatch);
        for (int i = 0; i < 6; ++i) {
            cmd.dispatch(1, 1, 1, marked.dispatch);
        }
    });
    const std::string stages = StageText(
        "compute", ShaderCodeHash(Shaders::push_pointers_comp, sizeof(Shaders::push_pointers_comp)),
        sizeof(Shaders::push_pointers_comp) / 4);
    EXPECT_EQ(Catcher::Marks::Summary(),
              fmt::format("draw marks: of 6 calls recorded the GPU finished call 4 of frame {0} in "
                          "the pass frame start: a dispatch of 1x1x1 groups; {1}; it reached "
                          "call 4 of frame {0} in the pass frame start: a dispatch of 1x1x1 "
                          "groups; {1}",
                          frame, stages));
    Catcher::Marks::Report();
    EXPECT_TRUE(LoggedContains("Orvane catcher: draw marks: of 6 calls recorded the GPU finished "
                               "call 4 and reached call 4"));
    EXPECT_TRUE(
        LoggedContains(fmt::format("Orvane catcher: finished last: call 4 of frame {} ", frame)));
    EXPECT_TRUE(
        LoggedContains(fmt::format("Orvane catcher: not begun: call 5 of frame {} ", frame)));
    EXPECT_TRUE(
        LoggedContains(fmt::format("Orvane catcher: not begun: call 6 of frame {} ", frame)));
    EXPECT_FALSE(LoggedContains("begun, not finished"));
    // The dispatches themselves ran.
    std::uint32_t written = 0;
    std::memcpy(&written, target.mapped + 2048, 4);
    EXPECT_EQ(written, 7u);

    memory().Destroy(target);
    Pipeline::Destroy(marked, pipeline);
}

TEST_F(MarksGpuTest, MaxDumpsTheBlocksTheLastCallsPointAt) {
    Catcher::Marks::max_mode = true;
    Device marked = Marked();
    ASSERT_TRUE(LoggedContains("Orvane catcher: Max: the GPU marks each draw and dispatch as it "
                               "reaches and finishes it, each draw of a multi-draw apart"));
    Pipeline pipeline = CreateComputePipeline(marked, Shaders::push_pointers_comp, 24, {}, nullptr);
    ASSERT_TRUE(pipeline.pipeline);
    Buffer block =
        memory().CreateBuffer(1024, vk::BufferUsageFlagBits::eStorageBuffer, Placement::Readback);
    // The GPU's own memory: named, never read.
    Buffer hidden = memory().CreateBuffer(1024, vk::BufferUsageFlagBits::eStorageBuffer,
                                          Placement::DeviceLocal);
    ASSERT_NE(block.mapped, nullptr);
    ASSERT_EQ(hidden.mapped, nullptr);
    for (std::uint32_t i = 0; i < 1024; ++i) {
        block.mapped[i] = static_cast<std::uint8_t>(i);
    }
    struct {
        std::uint32_t first = 0, spare = 0;
        std::uint64_t items, plain;
    } push{0, 0, block.address, hidden.address};

    g_last_written = 1;
    RunCommands([&](vk::CommandBuffer cmd) {
        cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.pipeline, marked.dispatch);
        cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(push),
                          &push, marked.dispatch);
        cmd.dispatch(1, 1, 1, marked.dispatch);
        push.first = 3;
        cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, 8, &push,
                          marked.dispatch);
        cmd.dispatch(2, 1, 1, marked.dispatch);
    });
    Catcher::Marks::Report();
    // The finished call and the first not begun are dumped; the block once, the record each time.
    EXPECT_TRUE(LoggedContains("Orvane catcher:   call 1: 24 bytes of push constants"));
    EXPECT_TRUE(LoggedContains("Orvane catcher:   call 2: 24 bytes of push constants"));
    EXPECT_TRUE(LoggedContains("Orvane catcher:     push constants +0x000: 03000000"));
    EXPECT_EQ(LoggedCount(fmt::format("push constant at 8 points at {:#x}, ", block.address)), 2u);
    EXPECT_EQ(
        LoggedCount(fmt::format("Orvane catcher:     block {:#x} +0x000: 00010203", block.address)),
        1u);
    EXPECT_EQ(LoggedCount(fmt::format("record 0 of the block's array at +16 (32 bytes each) is at "
                                      "{:#x}",
                                      block.address + 16)),
              2u);
    EXPECT_EQ(LoggedCount(fmt::format("push constant at 16 points at {:#x}, ", hidden.address)),
              2u);
    EXPECT_EQ(LoggedCount(fmt::format("Orvane catcher:     block {:#x}: none the CPU can read",
                                      hidden.address)),
              1u);
    memory().Destroy(block);
    memory().Destroy(hidden);
    Pipeline::Destroy(marked, pipeline);
}

} // namespace
} // namespace Orvane
