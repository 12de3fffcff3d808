/*
 * Checks on a real device that a compute shader can read what the capture wrote on the CPU. A step
 * function feeds known records into one frame, the scene ring hands that frame back as a packet,
 * and the shader copies values from the slot into a readback buffer that the test compares. The
 * step function and the ring are global state, so both are set before the frame and cleared
 * afterwards.
 */
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/capture/capture.h"
#include "graphics/orvane/capture/capture_context.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/scene_ring.h"
#include "shaders/slot_reader_comp.h"

namespace {

using namespace Orvane;

std::uint64_t Address(const void* p) {
    return reinterpret_cast<std::uint64_t>(p);
}

// Three draws, collected with depth classes 2, 1, 2, and a grass record.
void AddDraws(Capture::Context& c, std::uint32_t phase) {
    // The step is called with a phase number; adding in one phase only keeps the frame at three
    // draws.
    if (phase != 3) {
        return;
    }
    // A stable sort by these classes puts record 1 first, then 0 and 2, so the shader should meet
    // instances 1, 0, 2.
    const std::uint16_t keys[3] = {2, 1, 2};
    for (std::uint32_t i = 0; i < 3; ++i) {
        std::uint8_t* record = Capture::Add(c, Capture::Kinds::Draws);
        // A failure here leaves only this function; the test body carries on.
        ASSERT_NE(record, nullptr);
        const std::uint32_t mark = 0xD0 + i;
        std::memcpy(record, &mark, 4);
        c.lists->depth_classes[0][i] = keys[i];
        // 336 is the header offset of list 0's length. The last field, the first instance, ties
        // the command to record i.
        Capture::Append(c.lists->draws[0], c.header, 336,
                        Capture::DrawIndexedCommand{3, 1, 3 * i, 0, i});
    }
    Capture::Add(c, Capture::Kinds::Grass);
}

class CaptureSlotTest : public Test::GpuTest {};

// A compute shader finds the header and records the capture wrote, through the slot's device
// address, in a buffer made as the renderer makes its slots.
TEST_F(CaptureSlotTest, AShaderReadsTheCapturedSlot) {
    Scene::Room room;
    // Room for 8 of each kind holds the three draws with nothing refused.
    room.counts.fill(8);
    SceneRing::ResetForTests();
    std::array<Buffer, SceneRing::SlotCount> slots;
    for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
        slots[i] = memory().CreateBuffer(SceneRing::RoomBytes(room),
                                         vk::BufferUsageFlagBits::eStorageBuffer,
                                         Placement::Upload);
        ASSERT_NE(slots[i].mapped, nullptr);
        // The capture writes through the mapped address, while the shader gets the device address
        // of the same memory.
        SceneRing::SetRoom(i, {Address(slots[i].mapped), slots[i].address, room});
    }
    std::vector<std::uint8_t> frame_graph(8192, 0);
    std::vector<std::uint8_t> renderer(40960, 0);
    Capture::SetStepForTests(&AddDraws);
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    Capture::CaptureScreen();
    Capture::SetStepForTests(nullptr);
    SceneRing::Packet packet;
    ASSERT_TRUE(SceneRing::TakeReady(0, packet));

    Pipeline reader = CreateComputePipeline(device(), Shaders::slot_reader_comp, 24, {}, nullptr);
    ASSERT_TRUE(reader.pipeline);
    Buffer result = memory().CreateBuffer(32, vk::BufferUsageFlagBits::eStorageBuffer,
                                          Placement::Readback);
    ASSERT_NE(result.mapped, nullptr);
    const Scene::Arrays arrays = Scene::ArraysOf(room);
    struct {
        std::uint64_t slot;
        std::uint64_t result;
        std::uint32_t draws;
        std::uint32_t draw_commands;
    } where{packet.device, result.address, static_cast<std::uint32_t>(arrays.draws),
            static_cast<std::uint32_t>(arrays.draw_commands)};
    // Two 8-byte addresses and two 4-byte offsets fill the 24 push constant bytes the pipeline was
    // created with, without padding.
    static_assert(sizeof(where) == 24);
    const auto& d = device().dispatch;
    RunCommands([&](vk::CommandBuffer commands) {
        commands.bindPipeline(vk::PipelineBindPoint::eCompute, reader.pipeline, d);
        commands.pushConstants(reader.layout, vk::ShaderStageFlagBits::eCompute, 0,
                               sizeof(where), &where, d);
        commands.dispatch(1, 1, 1, d);
    });
    std::array<std::uint32_t, 8> read{};
    std::memcpy(read.data(), result.mapped, sizeof(read));
    EXPECT_EQ(read[0], static_cast<std::uint32_t>(packet.frame));
    EXPECT_EQ(read[1], 8u);
    EXPECT_EQ(read[2], 3u);
    EXPECT_EQ(read[3], 3u);
    // The mark 0xD0 + 1 belongs to record 1, the one drawn first.
    EXPECT_EQ(read[4], 0xD1u);
    EXPECT_EQ(read[5], 1u) << "depth class 1 first";
    EXPECT_EQ(read[6], 0u) << "equal classes keep their order";
    EXPECT_EQ(read[7], 1u);

    // The ring holds addresses into the slot buffers, so it lets go of them before they are
    // destroyed.
    SceneRing::Release(packet.slot);
    SceneRing::ResetForTests();
    memory().Destroy(result);
    for (Buffer& slot : slots) {
        memory().Destroy(slot);
    }
    Pipeline::Destroy(device(), reader);
}

} // namespace
