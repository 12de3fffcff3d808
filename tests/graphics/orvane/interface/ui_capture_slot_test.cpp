/*
 * Checks that a captured interface draw can be read on the GPU through device addresses alone. The
 * test registers upload buffers as the ring's slots, queues one hand-made item, captures the
 * screen and takes the finished packet. A compute shader then gets the address of the packet's
 * draw section and writes 24 words to a readback buffer, which are compared with the source
 * arrays. The ring and the capture modules hold state outside the fixture, so they are reset at
 * both ends.
 */
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/capture/capture.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/interface/ui_capture.h"
#include "graphics/orvane/interface/ui_items.h"
#include "graphics/orvane/interface/ui_records.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/scene_ring.h"
#include "shaders/ui_reader_comp.h"

namespace {

using namespace Orvane;

std::uint64_t Address(const void* p) {
    return reinterpret_cast<std::uint64_t>(p);
}

class UiCaptureSlotTest : public Test::GpuTest {};

// A compute shader follows a captured interface draw record through the slot's device address
// to its copied indices and vertices and finds what the capture wrote there.
TEST_F(UiCaptureSlotTest, AShaderReadsTheDrawRecordAndItsData) {
    UiItems::ResetForTests();
    UiCapture::ResetForTests();
    Scene::Room room;
    room.counts.fill(8);
    room[UiCapture::RoomWord::Data] = 4096;
    SceneRing::ResetForTests();
    std::array<Buffer, SceneRing::SlotCount> slots;
    for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
        // Each slot is registered under two addresses for the same memory: the mapped one for the
        // host and the device one for the shader.
        slots[i] = memory().CreateBuffer(
            SceneRing::RoomBytes(room), vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
        ASSERT_NE(slots[i].mapped, nullptr);
        SceneRing::SetRoom(i, {Address(slots[i].mapped), slots[i].address, room});
    }

    // Twelve vertices of position, coordinate and colour; a triangle list over 5 to 8.
    struct Vertex {
        // 12 + 8 + 16 = 36 bytes without padding, which gives the stream offsets 0, 12 and 20 used
        // below. The first position and colour words both carry the vertex number, so a wrong
        // fetch shows.
        float position[3];
        float coordinate[2];
        std::uint32_t colour[4];
    };
    std::vector<Vertex> vertices(12);
    for (std::uint32_t i = 0; i < vertices.size(); ++i) {
        vertices[i] = {{static_cast<float>(i), 0, 0}, {0, 0}, {0xC0000000u + i, 0, 0, 0}};
    }
    // The least index is 5 and the greatest 8, so four of the twelve vertices are needed, and the
    // rebased indices are 1, 0, 3, 2, 3, 0.
    const std::uint16_t indices[] = {6, 5, 8, 7, 8, 5};
    const float constants[4] = {1, 2, 3, 4};
    std::vector<std::uint8_t> target(96, 0);
    const std::uint16_t size[2] = {64, 36};
    std::memcpy(target.data() + 20, size, 4);
    const std::uint32_t key = 0x123456;
    std::memcpy(target.data() + 48, &key, 4);

    // The item stores bare addresses, so the arrays above must stay alive until CaptureScreen has
    // run.
    UiCapture::Item item = UiCapture::ClearItem();
    item.vertex_program = 2;
    item.pixel_program = 0;
    item.target = Address(target.data());
    item.viewport = {32, 32, -18, 18};
    item.primitive = 4;
    const std::uint64_t v = Address(vertices.data());
    item.streams[0] = {v, sizeof(Vertex), 0x6F3AC, 12, 0};
    item.streams[1] = {v + 12, sizeof(Vertex), 0x5F22C, 12, 0};
    item.streams[2] = {v + 20, sizeof(Vertex), 0x77FAC, 12, 0};
    item.indices = Address(indices);
    item.index_bits = 16;
    item.count = 6;
    item.vertex_constants = Address(constants);
    item.vertex_constants_size = 16;
    UiRecords::List().records.push_back(item);
    Capture::CaptureScreen();
    SceneRing::Packet packet;
    ASSERT_TRUE(SceneRing::TakeReady(0, packet));
    const auto& header = *reinterpret_cast<const Scene::Header*>(packet.host);
    std::uint32_t draws;
    std::memcpy(&draws, reinterpret_cast<const std::uint8_t*>(&header) + 884, 4);
    ASSERT_EQ(draws, 1u);

    Pipeline reader = CreateComputePipeline(device(), Shaders::ui_reader_comp, 16, {}, nullptr);
    ASSERT_TRUE(reader.pipeline);
    Buffer result =
        memory().CreateBuffer(24 * 4, vk::BufferUsageFlagBits::eStorageBuffer, Placement::Readback);
    ASSERT_NE(result.mapped, nullptr);
    const UiCapture::Sections sections = UiCapture::SectionsOf(room);
    // Two 8-byte addresses make the 16 bytes given to CreateComputePipeline. The section offset is
    // valid only for the same room the slots were registered with.
    const struct {
        std::uint64_t draws;
        std::uint64_t result;
    } where{packet.device + sections.draws, result.address};
    const auto& d = device().dispatch;
    RunCommands([&](vk::CommandBuffer commands) {
        commands.bindPipeline(vk::PipelineBindPoint::eCompute, reader.pipeline, d);
        commands.pushConstants(reader.layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(where),
                               &where, d);
        commands.dispatch(1, 1, 1, d);
    });
    std::array<std::uint32_t, 24> read{};
    std::memcpy(read.data(), result.mapped, sizeof(read));
    EXPECT_EQ(read[0], 16u);
    // The vertex count sits in the high half and the stride in the low half: 4 << 16 | 36.
    EXPECT_EQ(read[1], 4u << 16 | sizeof(Vertex)) << "vertices 5 to 8";
    EXPECT_EQ(read[2], 0x77FACu);
    std::uint32_t two;
    // Floats are compared by their bits, because the shader's results are read back as 32-bit
    // words.
    std::memcpy(&two, &constants[1], 4);
    EXPECT_EQ(read[3], two);
    // Three runs of six words: indices from word 4, positions from word 10, colours from word 16.
    // For i = 0 the index is 6, so the words are 1, the bits of 6.0 and 0xC0000006.
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(read[4 + i], indices[i] - 5u) << "rebased to the least index";
        std::uint32_t position;
        std::memcpy(&position, &vertices[indices[i]].position[0], 4);
        EXPECT_EQ(read[10 + i], position) << i;
        EXPECT_EQ(read[16 + i], 0xC0000000u + indices[i]) << i;
    }
    EXPECT_EQ(read[22], 0u);
    EXPECT_EQ(read[23], 0u);

    // The slot is released and the ring forgets its rooms before the buffers those rooms point
    // into are destroyed.
    SceneRing::Release(packet.slot);
    SceneRing::ResetForTests();
    memory().Destroy(result);
    for (Buffer& slot : slots) {
        memory().Destroy(slot);
    }
    Pipeline::Destroy(device(), reader);
    UiCapture::ResetForTests();
    UiItems::ResetForTests();
}

} // namespace
