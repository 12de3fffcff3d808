/*
 * Drives the interface capture from end to end: a test queues draw records, runs Capture into a
 * guarded packet and reads back the header, runs, draws, command lists, target table and copied
 * data. The fixture installs the hooks, makes display buffer 1 the shown one and sets a small room
 * that tests shrink to reach a limit. Capture empties the record list, so records are queued again
 * for each frame, while target numbers, message counts and photo marks carry over between
 * captures. The second fixture covers the draws that the capture adds itself, the scroll bar and
 * the photo filter.
 */
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory.h"
#include "graphics/hooks/ui_game.h"
#include "graphics/orvane/scene_ring.h"

namespace {

using namespace UiTest;
using UiCapture::Attribute;
using UiCapture::IndirectCommand;
using UiCapture::UiDraw;
namespace H = UiCapture::HeaderField;

// The GPU address the packet is said to lie at. Subtracting it from an address in a record gives
// the offset in the packet.
constexpr std::uint64_t Gpu = 0x9000'0000;
constexpr std::uint64_t DisplayIndex = 0x1F585F4;
// Entries are 280 bytes apart, so buffer 1, the one shown, is at offset 280.
constexpr std::uint64_t DisplayTargets = 0x1F31260;
constexpr std::uint64_t WriterPlaces[] = {
    0x413C90, 0x413D50, 0x413DB0, 0x413E90, 0x413F00, 0x414EC0, 0x414FE0, 0x411610,
    0x411D60, 0x415120, 0x4152C0, 0x412520, 0x413B90, 0x413B10, 0x412820, 0x412C50};
constexpr std::uint64_t DisplayGpu = 0x20'0000'0000;

// One vertex: position (3 floats), texture coordinate (2), colour (4).
constexpr std::uint32_t VertexBytes = 36;
constexpr std::uint32_t Position = 0x6F3AC;
constexpr std::uint32_t Coordinate = 0x5F22C;
constexpr std::uint32_t Colour = 0x77FAC;

class UiCaptureTest : public UiGameTest {
protected:
    void InstallPlaces() override {
        UiGameTest::InstallPlaces();
        for (const std::uint64_t place : WriterPlaces) {
            // These four functions save r14 first (41 56), the other twelve r15 (41 57). Install
            // compares the bytes, so the right variant has to be in place before it is called.
            const bool r14 =
                place == 0x413C90 || place == 0x413D50 || place == 0x412520 || place == 0x413B90;
            const std::uint8_t prologue[] = {
                0x55, 0x48, 0x89, 0xE5, 0x41, static_cast<std::uint8_t>(r14 ? 0x56 : 0x57)};
            std::memcpy(game.Bytes(place), prologue, 6);
        }
        UiCapture::Install(game.Base(), game.Generator(), Hooks::StubCapacity);
        // Display buffer 1 is shown.
        Put<std::uint32_t>(DisplayIndex, 1);
        MakeTarget(Game(DisplayTargets + 280), 64, 36, DisplayGpu);
        SceneRing::ResetForTests();
        // A small number for every kind of record, then more for those that ordinary tests fill. A
        // test that wants to reach a limit lowers one word before it captures.
        room.counts.fill(4);
        room[UiCapture::RoomWord::Draws] = 8;
        room[UiCapture::RoomWord::Runs] = 8;
        room[UiCapture::RoomWord::Refresh] = 4;
        room[UiCapture::RoomWord::Data] = 4096;
        for (std::uint32_t i = 0; i < 4; ++i) {
            // The first float is the vertex's number, so a copy that starts at the wrong vertex
            // differs from the original.
            const float v[9] = {static_cast<float>(i), 1, 2, 3, 4, 5, 6, 7, 8};
            std::memcpy(vertices.data() + VertexBytes * i, v, sizeof(v));
        }
    }
    std::uint64_t Display() {
        return Game(DisplayTargets + 280);
    }

    // A frame's interface written into a packet of the room.
    struct Frame {
        std::vector<std::uint8_t> packet;
        Scene::Header header{};
        UiCapture::Sections sections{};

        // The offsets come from HeaderField and count from the start of the header.
        std::uint32_t Field(std::size_t offset) const {
            std::uint32_t value;
            std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&header) + offset, 4);
            return value;
        }
        // Copies the bytes out, as an offset in the packet need not be aligned for T.
        template <typename T>
        T At(std::uint64_t offset) const {
            T value;
            std::memcpy(&value, packet.data() + offset, sizeof(T));
            return value;
        }
        UiCapture::Run RunAt(std::uint32_t i) const {
            return At<UiCapture::Run>(sections.runs + sizeof(UiCapture::Run) * i);
        }
        UiDraw DrawAt(std::uint32_t i) const {
            return At<UiDraw>(sections.draws + sizeof(UiDraw) * i);
        }
        IndirectCommand A(std::uint32_t i) const {
            return At<IndirectCommand>(sections.list_a + 16 * i);
        }
        IndirectCommand B(std::uint32_t i) const {
            return At<IndirectCommand>(sections.list_b + 16 * i);
        }
        // The data area's bytes at a GPU address the records give.
        const std::uint8_t* Data(std::uint64_t gpu) const {
            // There is no range check: an address of 0, which marks an absent part, would point
            // far outside the packet. Check for 0 first where an address may be absent.
            return packet.data() + (gpu - Gpu);
        }
        // The position within the data area, which shows the order and padding of the copies
        // independently of the room's other sections.
        std::uint64_t DataPosition(std::uint64_t gpu) const {
            return gpu - Gpu - sections.data;
        }
    };
    Frame Capture(std::uint64_t world = 0, std::uint64_t frame = 100, bool ui_only = false) {
        Frame f;
        // A guard behind the room, which no write may reach.
        f.packet.assign(SceneRing::RoomBytes(room) + Guard, 0xCD);
        f.header.room = room;
        f.header.frame = frame;
        f.header.screen_capture = ui_only ? 1 : 0;
        // Computed from the same room that the header carries, so the test and the capture agree
        // on where each section begins.
        f.sections = UiCapture::SectionsOf(room);
        UiCapture::Capture(f.packet.data(), Gpu, f.header, world);
        return f;
    }
    // A quad of four vertices into the target, as a reader would write it.
    Item Quad(std::uint64_t target, std::uint32_t vs = 0, std::uint32_t ps = 0) {
        Item item = UiCapture::ClearItem();
        item.vertex_program = vs;
        item.pixel_program = ps;
        item.target = target;
        // Half extents and centres: x runs from 32 - 32 = 0 over 64, and y starts at 18 + 18 = 36
        // with a height of -36, which is the whole 64 by 36 display, flipped.
        item.viewport = {32, 32, -18, 18};
        item.primitive = 6;
        item.count = 4;
        const std::uint64_t v = Address(vertices.data());
        // The first three streams interleave in one 36-byte vertex at offsets 0, 12 and 20. The
        // other three repeat colour and position for programs that read more streams.
        item.streams[0] = {v, VertexBytes, Position, 4, 0};
        item.streams[1] = {v + 12, VertexBytes, Coordinate, 4, 0};
        item.streams[2] = {v + 20, VertexBytes, Colour, 4, 0};
        item.streams[3] = {v + 20, VertexBytes, Colour, 4, 0};
        item.streams[4] = {v, VertexBytes, Position, 4, 0};
        item.streams[5] = {v, VertexBytes, Position, 4, 0};
        // The record keeps an address, not the values, so the constants are a member that lives
        // until the capture has read them.
        item.vertex_constants = Address(white);
        item.vertex_constants_size = 16;
        return item;
    }
    // A record as a reader leaves it, with its stamp as given.
    void Add(const Item& item) {
        UiRecords::List().records.push_back(item);
    }
    // A bare descriptor at `at` of a texture slot `index`, converted.
    std::uint64_t Texture(std::uint32_t index, bool linear = false, std::uint32_t width = 64,
                          std::uint32_t height = 32) {
        const std::uint64_t at = objects.Make(48);
        PutAt<std::uint32_t>(at, 0x30000 + index * 0x100);
        // Both sizes are stored less one, with the height from bit 14 up: 64 by 32 becomes 31 <<
        // 14 | 63.
        PutAt<std::uint32_t>(at + 8, (height - 1) << 14 | (width - 1));
        TextureTest::PlaceBare(at, index, linear);
        return at;
    }

    static constexpr std::size_t Guard = 256;
    Scene::Room room;
    std::vector<std::uint8_t> vertices = std::vector<std::uint8_t>(4 * VertexBytes);
    const float white[4] = {1, 1, 1, 1};
};

TEST_F(UiCaptureTest, TheGamesGpuWritersAreSwitchedOff) {
    for (const std::uint64_t place : WriterPlaces) {
        EXPECT_EQ(game.Bytes(place)[0], 0xC3) << std::hex << place;
    }
    EXPECT_FALSE(LoggedContains("not the expected code"));
    // Another build's function stays on and is named; the rest still go off.
    UiCapture::ResetForTests();
    // The first Install left a return instruction here. The first byte is put back but the fourth
    // is spoiled, so the place looks like another function.
    game.Bytes(0x413E90)[0] = 0x55;
    game.Bytes(0x413E90)[3] = 0x00;
    // The last place in the list is made whole again. That it goes off although an earlier one
    // failed shows that Install carries on past a mismatch.
    game.Bytes(0x412C50)[0] = 0x55;
    UiCapture::Install(game.Base(), game.Generator(), Hooks::StubCapacity);
    EXPECT_TRUE(LoggedContains("Orvane: the function at 0x413e90 is not the expected code"));
    EXPECT_EQ(game.Bytes(0x413E90)[0], 0x55);
    EXPECT_EQ(game.Bytes(0x412C50)[0], 0xC3);
}

// The target table is filled before any draw: the display takes number 0 and the world's target
// number 1, even when the interface has nothing to show.
TEST_F(UiCaptureTest, AnEmptyFrameWritesTheTargetTable) {
    const std::uint64_t world = objects.Target(128, 72, 0x21'0000'0000);
    const Frame f = Capture(world);
    EXPECT_EQ(f.Field(H::Targets), 2u);
    EXPECT_EQ(f.Field(H::Display), 0u);
    EXPECT_EQ(f.Field(H::World), 1u);
    for (const std::size_t field : {H::Draws, H::Runs, H::Refresh, H::Dropped, H::NotPorted,
                                    H::NotReady, H::PhotoTarget, H::PhotoHidden}) {
        EXPECT_EQ(f.Field(field), 0u) << field;
    }
    // One bit per target number, so bit 1 is the world's target.
    EXPECT_EQ(f.Field(H::Clear), 0b10u) << "the world's target, drawn for the first time";
    const auto first = f.At<UiCapture::Target>(f.sections.targets);
    EXPECT_EQ(first.key, DisplayGpu);
    EXPECT_EQ(first.width, 64u);
    EXPECT_EQ(first.height, 36u);
    const auto second = f.At<UiCapture::Target>(f.sections.targets + 16);
    EXPECT_EQ(second.key, 0x21'0000'0000u);
    EXPECT_EQ(second.width, 128u);
    EXPECT_EQ(f.header.missing_total, 0u);
    EXPECT_TRUE(LoggedContains("Orvane UI: target 1 at 0x2100000000, 128x72"));
    // Without a world target the world is the display; a frame of the interface only draws
    // nothing there.
    const Frame again = Capture(0, 101, true);
    EXPECT_EQ(again.Field(H::World), 0u);
    EXPECT_EQ(again.Field(H::Clear), 0u);
    // A display buffer index whose render target would lie past the game's image names none.
    UiCapture::ResetForTests();
    UiCapture::Install(game.Base(), game.Generator(), Hooks::StubCapacity);
    // 0x100000 entries of 280 bytes would put the target 0x11800000 bytes behind the table.
    Put<std::uint32_t>(DisplayIndex, 0x100000);
    const Frame none = Capture();
    EXPECT_EQ(none.Field(H::Targets), 0u);
    EXPECT_EQ(none.Field(H::Display), 0u);
}

// Four draws make three runs: the first two agree in everything a run fixes, the third has another
// viewport, and the fourth has its own target, program, blend and mark. A run therefore covers
// neighbouring draws, and its first_draw and draw_count index the draw records.
TEST_F(UiCaptureTest, DrawsBecomeRunsRecordsAndCommands) {
    const std::uint64_t other = objects.Target(32, 32, 0x22'0000'0000);
    Add(Quad(Display()));
    Item second = Quad(Display());
    second.blend = 0; // alike: one run of two
    Add(second);
    Item third = Quad(Display());
    third.viewport = {16, 16, -9, 9};
    Add(third);
    Item fourth = Quad(other, 2, 0);
    fourth.blend = 0x65000501;
    fourth.photo_mark = 1;
    Add(fourth);
    const Frame f = Capture();
    EXPECT_TRUE(UiItems::Records().empty()) << "the list is emptied";
    ASSERT_EQ(f.Field(H::Draws), 4u);
    ASSERT_EQ(f.Field(H::Runs), 3u);
    EXPECT_EQ(f.Field(H::Targets), 2u);
    const UiCapture::Run a = f.RunAt(0);
    EXPECT_EQ(a.target, 0u);
    EXPECT_EQ(a.primitive, 6u);
    // The viewport's centre and half extents come out as an origin and signed size: 32 - 32 = 0,
    // 18 - (-18) = 36, 2 x 32 = 64 and 2 x -18 = -36.
    EXPECT_EQ(a.x, 0.0f);
    EXPECT_EQ(a.y, 36.0f);
    EXPECT_EQ(a.width, 64.0f);
    EXPECT_EQ(a.height, -36.0f);
    EXPECT_EQ(a.first_draw, 0u);
    EXPECT_EQ(a.draw_count, 2u);
    const UiCapture::Run b = f.RunAt(1);
    EXPECT_EQ(b.first_draw, 2u);
    EXPECT_EQ(b.draw_count, 1u);
    EXPECT_EQ(b.width, 32.0f);
    const UiCapture::Run c = f.RunAt(2);
    EXPECT_EQ(c.target, 1u);
    EXPECT_EQ(c.vertex_program, 2u);
    EXPECT_EQ(c.blend, 0x65000501u);
    EXPECT_EQ(c.photo_mark, 1u);
    EXPECT_EQ(c.first_draw, 3u);

    for (std::uint32_t d = 0; d < 4; ++d) {
        EXPECT_EQ(f.A(d).vertex_count, 4u);
        EXPECT_EQ(f.A(d).instance_count, 1u);
        EXPECT_EQ(f.A(d).first_vertex, 0u);
        // The draw's own number travels as first_instance in both lists, which ties a command to
        // its draw record.
        EXPECT_EQ(f.A(d).first_instance, d);
        // A strip of n vertices holds n - 2 triangles, so list B asks for 3 x (4 - 2) = 6
        // vertices.
        EXPECT_EQ(f.B(d).vertex_count, 6u) << "a strip of four is two triangles";
        EXPECT_EQ(f.B(d).first_instance, d);
    }
    // The three streams lie within one stretch of 144 bytes: one copy, shared by every draw.
    const UiDraw first = f.DrawAt(0);
    EXPECT_EQ(first.indices, 0u);
    EXPECT_EQ(first.index_bits, 0u);
    EXPECT_EQ(f.DataPosition(first.attributes[0].address), 0u);
    EXPECT_EQ(first.attributes[1].address, first.attributes[0].address + 12);
    EXPECT_EQ(first.attributes[2].address, first.attributes[0].address + 20);
    // The upper 16 bits hold the number of elements and the lower 16 the stride, here 4 and 36.
    EXPECT_EQ(first.attributes[0].stride, 4u << 16 | VertexBytes);
    EXPECT_EQ(first.attributes[0].format, Position);
    EXPECT_EQ(first.attributes[2].format, Colour);
    // Streams a program does not read are left as zeros, although the record names them.
    for (std::uint32_t k = 3; k < 6; ++k) {
        EXPECT_EQ(first.attributes[k].address, 0u) << "program 0 reads three streams";
        EXPECT_EQ(first.attributes[k].stride, 0u);
    }
    EXPECT_EQ(0, std::memcmp(f.Data(first.attributes[0].address), vertices.data(), 144));
    for (std::uint32_t d = 1; d < 4; ++d) {
        EXPECT_EQ(f.DrawAt(d).attributes[0].address, first.attributes[0].address) << d;
    }
    EXPECT_EQ(first.vertex_constants, 0u) << "program 0 takes none";
    const UiDraw quad = f.DrawAt(3);
    // Fatal, because Data would turn an address of 0 into a wild pointer.
    ASSERT_NE(quad.vertex_constants, 0u);
    // The constants follow the 4 x 36 = 144 bytes of vertices, which already end on a 16-byte
    // boundary.
    EXPECT_EQ(f.DataPosition(quad.vertex_constants), 144u);
    EXPECT_EQ(0, std::memcmp(f.Data(quad.vertex_constants), white, 16));
    EXPECT_EQ(quad.first_index, 0u);
    EXPECT_EQ(quad.palette_rows, 0u);
}

TEST_F(UiCaptureTest, IndicesAreCopiedFromTheirLeastOn) {
    // 16-bit indices 10 to 13 of a buffer of 14 vertices: the copy starts at vertex 10.
    std::vector<std::uint8_t> many(14 * VertexBytes);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i] = static_cast<std::uint8_t>(i);
    }
    // first_index is 1, so 0xEEEE is not part of the draw. Reading it would raise the highest
    // index and spoil the range of vertices to copy.
    const std::uint16_t indices16[] = {0xEEEE, 12, 10, 13, 11, 12, 13};
    Item item = Quad(Display());
    item.primitive = 4;
    item.indices = Address(indices16);
    item.index_bits = 16;
    item.first_index = 1;
    item.count = 6;
    const std::uint64_t v = Address(many.data());
    item.streams[0] = {v, VertexBytes, Position, 14, 0};
    item.streams[1] = {v + 12, VertexBytes, Coordinate, 14, 0};
    item.streams[2] = {v + 20, VertexBytes, Colour, 14, 0};
    Add(item);
    // 32-bit indices, two of them, drawn as a list: no triangle.
    const std::uint32_t indices32[] = {3, 1};
    Item wide = item;
    wide.indices = Address(indices32);
    wide.index_bits = 32;
    wide.first_index = 0;
    wide.count = 2;
    Add(wide);
    const Frame f = Capture();
    ASSERT_EQ(f.Field(H::Draws), 2u);
    const UiDraw d = f.DrawAt(0);
    EXPECT_EQ(d.index_bits, 16u);
    EXPECT_EQ(f.DataPosition(d.indices), 0u);
    std::uint16_t copied[6];
    std::memcpy(copied, f.Data(d.indices), sizeof(copied));
    // The least index, 10, is subtracted: {12, 10, 13, 11, 12, 13} becomes {2, 0, 3, 1, 2, 3},
    // matching a vertex copy that starts at vertex 10.
    EXPECT_EQ(std::vector<std::uint16_t>(copied, copied + 6),
              (std::vector<std::uint16_t>{2, 0, 3, 1, 2, 3}));
    // The streams from vertex 10, four vertices of them.
    EXPECT_EQ(f.DataPosition(d.attributes[0].address), 16u);
    EXPECT_EQ(0, std::memcmp(f.Data(d.attributes[0].address), many.data() + 10 * VertexBytes,
                             3 * VertexBytes + 36));
    // The streams offer 14 vertices, but just those from 10 to 13 are copied and counted.
    EXPECT_EQ(d.attributes[0].stride >> 16, 4u);
    EXPECT_EQ(f.A(0).vertex_count, 6u);
    EXPECT_EQ(f.B(0).vertex_count, 6u);
    const UiDraw w = f.DrawAt(1);
    EXPECT_EQ(w.index_bits, 32u);
    std::uint32_t copied32[2];
    std::memcpy(copied32, f.Data(w.indices), 8);
    EXPECT_EQ(copied32[0], 2u);
    EXPECT_EQ(copied32[1], 0u);
    EXPECT_EQ(f.A(1).vertex_count, 2u);
    // Two indices make no whole triangle, so list B gets 0 vertices while list A keeps both.
    EXPECT_EQ(f.B(1).vertex_count, 0u);
    EXPECT_EQ(w.attributes[0].stride >> 16, 3u) << "vertices 1 to 3";
}

// Vertex streams close together are copied as one stretch, but these lie 0x800 bytes or more
// apart, so copying the gaps would waste the data area. The same record is queued twice to show
// that separate copies are shared between draws too.
TEST_F(UiCaptureTest, StreamsFarApartAreCopiedEachOnItsOwn) {
    std::vector<std::uint8_t> far(0x2000, 0x11);
    Item item = Quad(Display());
    const std::uint64_t v = Address(far.data());
    item.streams[0] = {v, 12, Position, 4, 0};
    item.streams[1] = {v + 0x1000, 8, Coordinate, 4, 0};
    item.streams[2] = {v + 0x1800, 0, Colour, 9, 0}; // a stride of 0: one element
    Add(item);
    Add(item);
    const Frame f = Capture();
    const UiDraw d = f.DrawAt(0);
    EXPECT_EQ(f.DataPosition(d.attributes[0].address), 0u);
    // Four elements of 12 bytes end at 48, and four of 8 bytes end at 80. Both are multiples of
    // 16, so no padding appears between the copies.
    EXPECT_EQ(f.DataPosition(d.attributes[1].address), 48u);
    EXPECT_EQ(f.DataPosition(d.attributes[2].address), 80u);
    // The count is the 4 vertices drawn, not the 9 the stream offers, and the stride stays 0 so
    // that every vertex reads the same element.
    EXPECT_EQ(d.attributes[2].stride, 4u << 16);
    EXPECT_EQ(f.DrawAt(1).attributes[1].address, d.attributes[1].address) << "shared";
    // 12 + 3 x 12, 8 + 3 x 8 and 16 bytes, each from 16-byte boundaries.
    EXPECT_EQ(f.Field(H::Draws), 2u);
}

// A texture in a draw record becomes a number: the slot of a converted texture, or
// FirstTargetHandle plus the target's number when it is a target drawn earlier. Linear textures
// are also put on the refresh list.
TEST_F(UiCaptureTest, TexturesBecomeHandles) {
    const std::uint64_t photo = objects.Target(64, 36, 0x23'0000'0000);
    // Target 1 gets a video decode first, then the display samples it.
    Item decode = Quad(photo, 1, 4);
    decode.texture = Texture(7);
    decode.pixel_constants = Address(white);
    decode.pixel_constants_size = 16;
    Add(decode);
    Item copy = Quad(Display(), 2, 1);
    // The target carries its own texture descriptor at 48 and its sampler at 80, so the draw
    // samples what the decode has just drawn.
    copy.texture = photo + 48;
    copy.sampler = photo + 80;
    Add(copy);
    Item linear = Quad(Display(), 3, 5);
    linear.texture = Texture(9, true);
    linear.pixel_constants = Address(white);
    linear.pixel_constants_size = 16;
    Add(linear);
    Add(linear); // the refresh handle once
    Item twice = Quad(Display(), 0, 7);
    twice.texture = Texture(11);
    twice.texture2 = Texture(12, true);
    const std::uint8_t clamp_point[16] = {1};
    twice.sampler2 = Address(clamp_point);
    twice.pixel_constants = Address(white);
    twice.pixel_constants_size = 16;
    Add(twice);
    const Frame f = Capture();
    ASSERT_EQ(f.Field(H::Draws), 5u);
    EXPECT_EQ(f.DrawAt(0).draw_textures[0], 7u);
    EXPECT_EQ(f.DrawAt(0).draw_samplers[0], 2u) << "a zero sampler repeats and points";
    // The photo target got number 1 from the decode draw, since the display already has number 0.
    EXPECT_EQ(f.DrawAt(1).draw_textures[0], UiCapture::FirstTargetHandle + 1);
    EXPECT_EQ(f.DrawAt(1).draw_samplers[0], 1u) << "clamped, linear";
    EXPECT_EQ(f.DrawAt(1).flags, UiCapture::FlagVideoCopy);
    EXPECT_EQ(f.DrawAt(2).draw_textures[0], 9u);
    EXPECT_EQ(f.DrawAt(2).flags & 3u, 3u) << "linear, with vertex program 3";
    EXPECT_EQ(f.DrawAt(4).draw_textures[0], 11u);
    EXPECT_EQ(f.DrawAt(4).draw_textures[1], 12u);
    // Bit 0 of the number means clamped and bit 1 means point sampling: 1 is clamped and linear, 2
    // repeats and points, and 3 is clamped and points.
    EXPECT_EQ(f.DrawAt(4).draw_samplers[1], 3u);
    EXPECT_EQ(f.DrawAt(4).flags, 0u);
    // The linear textures are 9, drawn twice, and 12, which is a second texture. Slots 7 and 11
    // are not linear and stay off the list.
    EXPECT_EQ(f.Field(H::Refresh), 2u);
    EXPECT_EQ(f.At<std::uint32_t>(f.sections.refresh), 9u);
    EXPECT_EQ(f.At<std::uint32_t>(f.sections.refresh + 4), 12u);

    // A texture not converted yet leaves its draw out without dropping it, and is named once.
    Item waiting = Quad(Display(), 2, 1);
    const std::uint64_t descriptor = objects.Make(32);
    PutAt<std::uint32_t>(descriptor, 0x123456);
    // The low byte, 0x12, continues the address above the first word. The address counts in units
    // of 256 bytes, so 0x1200123456 becomes 0x120012345600 in the message.
    PutAt<std::uint32_t>(descriptor + 4, 0x00A00012);
    waiting.texture = descriptor;
    Add(waiting);
    Add(waiting);
    const Frame g = Capture();
    EXPECT_EQ(g.Field(H::Draws), 0u);
    EXPECT_EQ(g.Field(H::NotReady), 2u);
    EXPECT_EQ(g.Field(H::Dropped), 0u);
    const std::string line =
        "Orvane UI: texture at 0x120012345600 not ready: T# 123456 a00012 0 0 0 0 0 0";
    EXPECT_TRUE(LoggedContains(line)) << Logged();
    // The first and the last hit are the same one, so two waiting draws gave a single message.
    EXPECT_EQ(Logged().find(line), Logged().rfind(line));
}

// A full refresh list costs no draws. One handle fits and two are refused, and the wanted room
// grows to at least 4 so that a later frame can hold them.
TEST_F(UiCaptureTest, TheRefreshListHasItsRoom) {
    room[UiCapture::RoomWord::Refresh] = 1;
    for (std::uint32_t i = 0; i < 3; ++i) {
        Item item = Quad(Display(), 2, 1);
        item.texture = Texture(20 + i, true);
        Add(item);
    }
    const Frame f = Capture();
    EXPECT_EQ(f.Field(H::Draws), 3u) << "the draws still go in";
    EXPECT_EQ(f.Field(H::Refresh), 1u);
    EXPECT_EQ(f.header.missing_total, 2u);
    EXPECT_GE(SceneRing::WantedRoom()[UiCapture::RoomWord::Refresh], 4u);
}

TEST_F(UiCaptureTest, TransformsAndMarksInTheFlags) {
    struct Case {
        std::array<float, 16> c;
        std::uint32_t vs;
        std::uint32_t flags;
    };
    // Sixteen constants, read as four rows of four. Depth terms are elements 2 and 10, the
    // translation is element 3, and the ratio of the axes is element 5 over element 0, with
    // 1.7777778 for 16:9. The marked value stands in element 14. Squaring 3e38 overflows a float,
    // so the last case fails if the lengths are taken that way.
    const Case cases[] = {
        // Flat: no depth terms.
        {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3, 16},
        // Axes in 16:9 with a translation.
        {{1, 0, 0.5f, 1, 0, 1.7777778f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 4, 16},
        // Axes of another ratio.
        {{1, 0, 0.5f, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 4, 0},
        // No translation: no test.
        {{1, 0, 0.5f, 0, 0, 1.7777778f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 4, 0},
        // The marked constant.
        {{1, 0, 0.5f, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -7654321.0f, 1}, 5, 32},
        // Huge values keep their ratio.
        {{3e38f, 0, 0.5f, 1, 0, 3e38f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 3, 0},
    };
    std::vector<std::array<float, 16>> constants;
    // The records keep addresses into this vector. Without the reservation a later emplace_back
    // could move the arrays and leave the earlier records pointing at freed memory.
    constants.reserve(std::size(cases));
    for (const Case& c : cases) {
        Item item = Quad(Display(), c.vs, 0);
        item.vertex_constants = Address(constants.emplace_back(c.c).data());
        item.vertex_constants_size = 64;
        const float palette[4] = {};
        item.palette = Address(palette);
        item.palette_size = 16;
        Add(item);
    }
    const Frame f = Capture();
    ASSERT_EQ(f.Field(H::Draws), std::size(cases));
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(f.DrawAt(i).flags, cases[i].flags) << i;
    }
    EXPECT_EQ(f.DrawAt(4).palette_rows, 1u);
}

// The layer of a textured draw with program 5 depends on what came before it in the frame, so the
// order of the Add calls is the test. The same record is queued three times and lands in layer 0,
// then 1, then 0 again.
TEST_F(UiCaptureTest, LayersFollowTheHudAndThePlainDraws) {
    Item plain = Quad(Display(), 0, 0);
    plain.hud = 1;
    Item textured = Quad(Display(), 0, 5);
    textured.texture = Texture(5);
    textured.pixel_constants = Address(white);
    textured.pixel_constants_size = 16;
    Item hud = Quad(Display(), 2, 0);
    hud.hud = 1;
    Add(textured); // before any mark: layer 0
    Add(plain);
    Add(hud);      // odd HUD over a plain draw: mark A
    Add(textured); // program 5 with only A: layer 1
    // Add has stored a copy, so changing the record here leaves the one queued above with the
    // value 1.
    hud.hud = 2;
    Add(hud);      // even: mark B
    Add(textured); // both marks: layer 0
    const Frame f = Capture();
    ASSERT_EQ(f.Field(H::Runs), 6u);
    // The draws in order: textured with no mark 0, plain 1, odd HUD 1, textured with mark A 1,
    // even HUD 2, textured with both marks 0.
    const std::uint32_t layers[] = {0, 1, 1, 1, 2, 0};
    for (std::uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(f.RunAt(i).hud, layers[i]) << i;
    }
}

// Every reason a draw is left out, counted in the header, each message kind at most 64 times.
TEST_F(UiCaptureTest, DroppedDrawsAndTheirMessages) {
    // Not zero, so it passes for a given address and fails when the memory is checked, unlike an
    // address that is simply absent.
    const std::uint64_t unreadable = 0x10;
    std::vector<Item> items;
    const auto add = [&](Item item) { items.push_back(item); };
    Item no_target = Quad(0);
    add(no_target);
    Item no_indices = Quad(Display());
    no_indices.indices = Address(white);
    // A count of 0 and an unreadable buffer are two ways to the same reason, "no indices".
    no_indices.count = 0;
    add(no_indices);
    no_indices.count = 4;
    no_indices.indices = unreadable;
    add(no_indices);
    Item no_inputs = Quad(Display());
    no_inputs.streams[1].address = unreadable;
    add(no_inputs);
    Item no_constants = Quad(Display(), 2);
    no_constants.vertex_constants = 0;
    add(no_constants);
    Item no_palette = Quad(Display(), 5);
    add(no_palette);
    Item no_texture = Quad(Display(), 2, 1);
    add(no_texture);
    Item no_second = Quad(Display(), 0, 9);
    // The first texture is given, so the draw gets as far as the missing second one.
    no_second.texture = Texture(3);
    add(no_second);
    Item no_pixel = Quad(Display(), 0, 12);
    add(no_pixel);
    for (const Item& item : items) {
        Add(item);
    }
    Frame f = Capture();
    EXPECT_EQ(f.Field(H::Draws), 0u);
    // Nine records but eight reasons, as two of them are without indices.
    EXPECT_EQ(f.Field(H::Dropped), items.size());
    for (const char* reason :
         {"no target", "no indices", "no inputs", "no vertex constants", "no palette", "no texture",
          "no second texture", "no pixel constants"}) {
        EXPECT_TRUE(LoggedContains(std::string("Orvane UI: draw not drawn, ") + reason + ": vs "))
            << reason;
    }
    // Programs that are not ported and primitives that are not drawn.
    Item programs = Quad(Display(), 9, 0);
    programs.game_item_table = Game(0x1AEB458);
    Add(programs);
    Item lines = Quad(Display());
    lines.primitive = 2;
    Add(lines);
    f = Capture();
    // The two counters are separate: a program that is not ported does not count as dropped, while
    // the line primitive does.
    EXPECT_EQ(f.Field(H::NotPorted), 1u);
    EXPECT_EQ(f.Field(H::Dropped), 1u);
    EXPECT_TRUE(LoggedContains("Orvane UI: programs not ported: vs 9 ps 0 of item 0x1aeb458"));
    EXPECT_TRUE(LoggedContains("Orvane UI: primitive 2 not drawn: vs 0 ps 0"));
    // Each kind's messages stop at 64.
    for (int i = 0; i < 70; ++i) {
        // The counters must go on to 70 although the messages stop.
        Add(no_target);
        Add(programs);
    }
    f = Capture();
    EXPECT_EQ(f.Field(H::Dropped), 70u);
    EXPECT_EQ(f.Field(H::NotPorted), 70u);
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        const std::string text = Logged();
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    // This counts the whole log, so the nine messages of the first capture use up part of the 64
    // and 55 of the 70 draws here are still reported.
    EXPECT_EQ(count("Orvane UI: draw not drawn, "), 64u);
    EXPECT_EQ(count("Orvane UI: programs not ported"), 64u);
}

// Hostile records: huge counts, wrapping first indices, base vertices past the streams, sizes
// past the data area. Each is dropped and counted; nothing lands outside the room.
TEST_F(UiCaptureTest, HostileRecordsAreDroppedWithinTheRoom) {
    std::vector<Item> items;
    Item item = Quad(Display());
    item.indices = Address(white);
    item.count = 0xFFFFFFFF;
    items.push_back(item);
    item.count = 4;
    // In 32 bits 0xFFFFFFFF + 4 wraps round to 3, which would look like a range within the buffer.
    item.first_index = 0xFFFFFFFF;
    items.push_back(item);
    const std::uint16_t far[] = {60000, 60001, 60002};
    item.indices = Address(far);
    item.first_index = 0;
    item.count = 3;
    items.push_back(item); // the base vertex lies past the four vertices
    Item strided = Quad(Display());
    // Stride times count needs 64 bits here; a 32-bit product would wrap to a small size that
    // seems to fit.
    strided.streams[0].stride = 0xFFFFFFFF;
    strided.streams[0].count = 0xFFFFFFFF;
    strided.count = 0xFFFFFFFF;
    items.push_back(strided);
    Item constants = Quad(Display(), 2);
    // Almost 4 GiB of constants. The refused bytes go into a 32-bit total, which stops at its
    // highest value instead of wrapping.
    constants.vertex_constants_size = 0xFFFFFFFF;
    items.push_back(constants);
    for (const Item& i : items) {
        Add(i);
    }
    const Frame f = Capture();
    EXPECT_EQ(f.Field(H::Draws), 0u);
    EXPECT_EQ(f.Field(H::Dropped), items.size());
    // Nothing written past the room: the guard behind it is untouched, and so is the data area
    // past the copies made before a later step dropped their draw (the three indices of the
    // third record, the vertices of the last).
    const std::vector<std::uint8_t> untouched(Guard, 0xCD);
    EXPECT_EQ(std::vector<std::uint8_t>(f.packet.end() - Guard, f.packet.end()), untouched);
    // The three 16-bit indices take 6 bytes and are padded to 16, then come 144 bytes of vertices,
    // so byte 160 is the first that nothing may have written.
    EXPECT_EQ(f.packet[f.sections.data + 16 + 144], 0xCD);
    EXPECT_EQ(f.header.missing_total, 0xFFFFFFFFu) << "the refused bytes, at most";
}

TEST_F(UiCaptureTest, GuestBuffersReadByTurnsAreCheckedEveryTime) {
    // Vertices and constants in guest mappings of their own, read by turns and swapped, as the
    // readable stretches the capture remembers serve them; the page after the constants'
    // mapping is given back.
    auto& memory = Core::MemoryManager::Instance();
    const auto map = [&memory](std::uint64_t size, const char* name) {
        Core::VAddr at = 0;
        EXPECT_EQ(memory.MapMemory(&at, {.size = size,
                                         .prot = Core::MemoryProt::CpuReadWrite,
                                         .type = Core::VirtualAreaType::Flexible,
                                         .name = name}),
                  0);
        return reinterpret_cast<std::uint8_t*>(at);
    };
    constexpr std::uint64_t Size = 0x4000;
    std::uint8_t* const v = map(Size, "ui capture vertices");
    std::uint8_t* const c = map(2 * Size, "ui capture constants");
    ASSERT_NE(v, nullptr);
    ASSERT_NE(c, nullptr);
    // Gives back the second half of the mapping, so that a known unmapped page follows directly
    // after the constants.
    ASSERT_EQ(memory.UnmapMemory(reinterpret_cast<Core::VAddr>(c) + Size, Size), 0);
    for (std::uint64_t i = 0; i < Size; ++i) {
        // The two buffers have different patterns, so copied bytes tell which buffer and which
        // offset they came from.
        v[i] = static_cast<std::uint8_t>(i * 7);
        c[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    const auto quad = [&](std::uint8_t* vertices, std::uint8_t* constants) {
        Item item = Quad(Display(), 2);
        const std::uint64_t at = Address(vertices);
        for (std::uint32_t k = 0; k < 6; ++k) {
            // Taking away the fixture's vertex address leaves the streams' offsets of 0, 12 and
            // 20, which are then added to the guest buffer.
            item.streams[k].address =
                at + (item.streams[k].address - Address(this->vertices.data()));
        }
        item.vertex_constants = Address(constants);
        return item;
    };
    // The constants are 16 bytes long. At Size - 16 they end exactly with the mapping, and at Size
    // - 8 half of them lie in the page given back. The last two rows swap the buffers' uses after
    // that failure.
    const struct {
        std::uint8_t* vertices;
        std::uint8_t* constants;
        bool drawn;
    } cases[] = {
        {v, c, true},
        {v, c + Size - 16, true}, // past the first read's pages, before the mapping's end
        {v, c + Size - 8, false}, // across the end into the page given back
        {c + 64, v + 32, true},   // each buffer read for the other's use
        {v + 256, c + 48, true},
    };
    for (const auto& k : cases) {
        Add(quad(k.vertices, k.constants));
    }
    const Frame f = Capture();
    ASSERT_EQ(f.Field(H::Draws), 4u);
    EXPECT_EQ(f.Field(H::Dropped), 1u);
    std::uint32_t d = 0;
    for (const auto& k : cases) {
        if (!k.drawn) {
            continue;
        }
        // The refused case has no draw record, so d advances for the drawn ones alone.
        const UiDraw draw = f.DrawAt(d++);
        EXPECT_EQ(std::memcmp(f.Data(draw.vertex_constants), k.constants, 16), 0) << d;
        EXPECT_EQ(std::memcmp(f.Data(draw.attributes[0].address), k.vertices, 3 * VertexBytes), 0)
            << d;
    }
    // Only the first half is left to unmap, as the second was given back above.
    memory.UnmapMemory(reinterpret_cast<Core::VAddr>(c), Size);
    memory.UnmapMemory(reinterpret_cast<Core::VAddr>(v), Size);
}

// Captures the same random records with the short steps on and then off, and wants the same output
// to the byte. The records come in stretches of one layout, broken by new layouts and by small
// single differences, so a short step taken where it does not apply changes the packet.
TEST_F(UiCaptureTest, RunsOfOneLayoutAreWrittenAsWithoutTheShortSteps) {
    // Guest memory with a page given back in its middle; index tables at its start.
    auto& memory = Core::MemoryManager::Instance();
    constexpr std::uint64_t Size = 0x4000;
    Core::VAddr at = 0;
    ASSERT_EQ(memory.MapMemory(&at, {.size = 3 * Size,
                                     .prot = Core::MemoryProt::CpuReadWrite,
                                     .type = Core::VirtualAreaType::Flexible,
                                     .name = "ui capture layouts"}),
              0);
    ASSERT_EQ(memory.UnmapMemory(at + Size, Size), 0);
    auto* const area = reinterpret_cast<std::uint8_t*>(at);
    // A fixed seed, so a failing list comes out the same on the next run.
    std::mt19937_64 random(97);
    for (std::uint64_t i = 0; i < 3 * Size; ++i) {
        // Leaves out the middle third, which has just been given back and would fault if written.
        if (i < Size || i >= 2 * Size) {
            area[i] = static_cast<std::uint8_t>(random());
        }
    }
    for (std::uint32_t i = 0; i < 128; ++i) {
        // Index values go from 0 to 5. The 32-bit table fills the first 512 bytes of the area and
        // the 16-bit table the 256 bytes after it.
        const std::uint32_t wide = static_cast<std::uint32_t>(random() % 6);
        const auto narrow = static_cast<std::uint16_t>(random() % 6);
        std::memcpy(area + 4 * i, &wide, 4);
        std::memcpy(area + 512 + 2 * i, &narrow, 2);
    }
    const auto below = [&random](std::uint64_t n) { return random() % n; };
    // Keeps reach bytes free before the end of the area, but the place may well lie in the hole or
    // run across one of its edges.
    const auto anywhere = [&](std::uint64_t reach) { return at + below(3 * Size - reach); };
    const auto layout = [&] {
        Item item = Quad(Display(), static_cast<std::uint32_t>(below(9)));
        constexpr std::uint32_t Pixel[] = {0, 2, 12, 14};
        item.pixel_program = Pixel[below(4)];
        item.primitive = below(2) == 0 ? 4 : 6;
        item.count = static_cast<std::uint32_t>(1 + below(8));
        for (UiCapture::Stream& stream : item.streams) {
            constexpr std::uint32_t Strides[] = {0, 12, 16, 36};
            // At this point the address is a small offset from 0 to 255. The function below adds
            // one common base, so the streams keep their distances from each other.
            stream = {below(256), Strides[below(4)],
                      static_cast<std::uint32_t>(below(16) << 15 | 0x2C),
                      static_cast<std::uint32_t>(below(9)), 0};
        }
        if (below(3) == 0) {
            item.index_bits = below(2) == 0 ? 16 : 32;
            item.indices = at + (item.index_bits == 32 ? 0 : 512);
        }
        item.vertex_constants_size = below(2) == 0 ? 16 : 64;
        item.palette_size = 32;
        item.pixel_constants_size = 16;
        return item;
    };
    // One draw of the layout, its streams moved together to random places: into the page
    // given back, across its edges, or to the end of the address space.
    const auto moved = [&](const Item& shape) {
        Item item = shape;
        // One draw in sixteen starts within 400 bytes of the highest address, so that adding
        // offsets or sizes to it can wrap.
        const std::uint64_t first =
            below(16) == 0 ? ~std::uint64_t{0} - below(400) : anywhere(600);
        for (UiCapture::Stream& stream : item.streams) {
            stream.address += first;
        }
        item.first_index = static_cast<std::uint32_t>(below(64));
        item.vertex_constants = anywhere(64);
        item.palette = anywhere(32);
        item.pixel_constants = anywhere(16);
        return item;
    };
    // A random difference in one place.
    const auto changed = [&](Item item) {
        // Alters one property of an otherwise matching draw: a stride, format, count or distance
        // of one stream, or the draw's own count, program, indices or primitive. A comparison that
        // overlooks it would treat the draw as the same layout.
        UiCapture::Stream& stream = item.streams[below(6)];
        switch (below(9)) {
        case 0: stream.stride += 4; break;
        case 1: stream.word3 ^= 1u << (15 + below(4)); break;
        case 2: stream.count = static_cast<std::uint32_t>(below(9)); break;
        case 3: stream.address += 4 * (1 + below(16)); break;
        case 4: stream.address -= 4 * (1 + below(16)); break;
        case 5: item.count = static_cast<std::uint32_t>(1 + below(8)); break;
        case 6: item.vertex_program = static_cast<std::uint32_t>(below(9)); break;
        case 7: item.indices = item.indices == 0 ? at + 512 : 0; break;
        // Switches between the two primitives in use, since 4 ^ 2 is 6 and 6 ^ 2 is 4.
        default: item.primitive ^= 2; break;
        }
        return item;
    };
    // More than the 400 records of a list, so the data area is the one room that can run out.
    room[UiCapture::RoomWord::Draws] = 512;
    room[UiCapture::RoomWord::Runs] = 512;
    for (std::uint32_t list = 0; list < 12; ++list) {
        // Some lists run out of data room on the way.
        room[UiCapture::RoomWord::Data] = list % 4 == 3 ? 6000 : 1 << 16;
        std::vector<Item> items;
        Item shape = layout();
        for (std::uint32_t i = 0; i < 400; ++i) {
            // A layout lasts for sixteen draws on average, long enough for the short steps to be
            // taken.
            if (below(16) == 0) {
                shape = layout();
            }
            items.push_back(below(5) == 0 ? changed(moved(shape)) : moved(shape));
        }
        Frame frames[2];
        for (std::uint32_t way = 0; way < 2; ++way) {
            // The first way uses the short steps and the second does without them.
            UiCapture::SetShortStepsForTests(way == 0);
            for (const Item& item : items) {
                Add(item);
            }
            // Frames far enough apart that the targets-to-clear mask comes out the same.
            frames[way] = Capture(0, 100 + 40 * (2 * list + way));
        }
        // The switch is not part of the fixture, so it is put back before other tests run.
        UiCapture::SetShortStepsForTests(true);
        // Without enough draws of both kinds, two nearly empty packets would agree and prove
        // little.
        EXPECT_GT(frames[0].Field(H::Draws), 10u) << list;
        EXPECT_GT(frames[0].Field(H::Dropped), 10u) << list;
        // Starts at the room, because the two captures were given different frame numbers.
        EXPECT_EQ(std::memcmp(&frames[0].header.room, &frames[1].header.room,
                              sizeof(Scene::Header) - offsetof(Scene::Header, room)),
                  0)
            << list;
        // Compares the guard and the unwritten 0xCD bytes too, so a stray write by one way alone
        // is caught.
        EXPECT_TRUE(frames[0].packet == frames[1].packet) << list;
    }
    memory.UnmapMemory(at, Size);
    memory.UnmapMemory(at + 2 * Size, Size);
}

// Approaches the end of the data area from both sides: 160 bytes hold 12 bytes of indices, 4 of
// padding and 144 of vertices; 12 bytes hold the indices alone; 11 do not.
TEST_F(UiCaptureTest, TheDataAreaFillsToItsLastByte) {
    // Six 16-bit indices of 12 bytes, then 144 bytes of vertices: 160 bytes.
    const std::uint16_t indices[] = {0, 1, 2, 1, 2, 3};
    Item item = Quad(Display());
    item.indices = Address(indices);
    item.count = 6;
    item.primitive = 4;
    room[UiCapture::RoomWord::Data] = 160;
    Add(item);
    Frame f = Capture();
    EXPECT_EQ(f.Field(H::Draws), 1u);
    // The indices end at the area's end; one byte more and they do not fit.
    room[UiCapture::RoomWord::Data] = 12;
    // Program 1 reads no streams, so the indices are the one thing left to copy.
    item.streams = {};
    item.vertex_program = 1;
    Add(item);
    f = Capture();
    EXPECT_EQ(f.Field(H::Draws), 1u);
    EXPECT_EQ(f.DataPosition(f.DrawAt(0).indices), 0u);
    room[UiCapture::RoomWord::Data] = 11;
    Add(item);
    f = Capture();
    EXPECT_EQ(f.Field(H::Draws), 0u);
    EXPECT_EQ(f.Field(H::Dropped), 1u);
    EXPECT_TRUE(LoggedContains("draw not drawn, no indices"));
    // The refused copy counts with its real size of 12 bytes, while the room asked for covers at
    // least the padded 16.
    EXPECT_EQ(f.header.missing_total, 12u);
    EXPECT_GE(SceneRing::WantedRoom()[UiCapture::RoomWord::Data], 16u);
}

TEST_F(UiCaptureTest, TrianglesOfStripsAndLists) {
    const struct {
        std::uint32_t vs, primitive, count, a, b;
    } cases[] = {
        {1, 6, 2, 2, 0}, {1, 6, 7, 7, 15}, {1, 4, 7, 7, 6}, {1, 4, 2, 2, 0}, {8, 6, 4, 4, 24}};
    for (const auto& c : cases) {
        Item item = Quad(Display(), c.vs, c.vs == 8 ? 14 : 0);
        item.primitive = c.primitive;
        item.count = c.count;
        const float palette[4] = {};
        item.palette = Address(palette);
        item.palette_size = 16;
        item.pixel_constants = Address(white);
        item.pixel_constants_size = 16;
        Add(item);
    }
    const Frame f = Capture();
    ASSERT_EQ(f.Field(H::Draws), std::size(cases));
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(f.A(i).vertex_count, cases[i].a) << i;
        EXPECT_EQ(f.B(i).vertex_count, cases[i].b) << i;
    }
}

TEST_F(UiCaptureTest, TheThirtyThirdTargetHasNoNumber) {
    // Raised above 33, so that the number of targets is the limit reached and not the room for
    // draws or runs.
    room[UiCapture::RoomWord::Draws] = 64;
    room[UiCapture::RoomWord::Runs] = 64;
    for (std::uint32_t t = 0; t < 33; ++t) {
        Add(Quad(objects.Target(16, 16, 0x30'0000'0000 + 0x10000 * t)));
    }
    const Frame f = Capture();
    // There are 32 numbers and the display holds one, so 31 of the 33 targets get one and the last
    // two are refused.
    EXPECT_EQ(f.Field(H::Targets), 32u);
    EXPECT_EQ(f.Field(H::Draws), 31u) << "the display is target 0";
    EXPECT_EQ(UiCapture::Targets()[1].key, 0x30'0000'0000u) << "the first keep their numbers";
    // In a later frame the 33rd target is still refused, even when it comes first, and the target
    // that had number 1 finds it again.
    Add(Quad(objects.Target(16, 16, 0x30'0000'0000 + 0x10000 * 32)));
    Add(Quad(objects.Target(16, 16, 0x30'0000'0000)));
    const Frame g = Capture();
    EXPECT_EQ(g.Field(H::Draws), 1u);
    EXPECT_EQ(g.RunAt(0).target, 1u);
    EXPECT_TRUE(LoggedContains("draw not drawn, no target"));
}

TEST_F(UiCaptureTest, FullRoomRefusesDrawsAndAsksForMore) {
    room[UiCapture::RoomWord::Runs] = 2;
    for (std::uint32_t i = 0; i < 12; ++i) {
        Item item = Quad(Display());
        // The viewport alternates between 1 and 2, so no two neighbours can share a run.
        item.viewport[0] = static_cast<float>(i % 2 + 1); // every other draw a new run
        Add(item);
    }
    const Frame f = Capture();
    EXPECT_EQ(f.Field(H::Runs), 2u);
    // The fourth draw has the same viewport as the second run, yet it is refused too: once a draw
    // has been refused in between, a later one does not join the last run.
    EXPECT_EQ(f.Field(H::Draws), 2u);
    EXPECT_EQ(f.Field(H::Dropped), 10u);
    EXPECT_EQ(f.header.missing_total, 10u);
    const Scene::Room wanted = SceneRing::WantedRoom();
    EXPECT_GE(wanted[UiCapture::RoomWord::Runs], 16u) << "two used and ten refused, grown";
    EXPECT_FALSE(LoggedContains("draw not drawn")) << "no message for room";
}

// The gap is measured from the last frame that drew into the target: from 11 to 27 is 16 frames
// and keeps the picture, from 27 to 44 is 17 and clears it. Bit 0, the display, stays off although
// the display is drawn in each of these frames.
TEST_F(UiCaptureTest, TargetsAreClearedAfterSixteenFramesWithoutDraws) {
    const std::uint64_t menu = objects.Target(16, 16, 0x40'0000'0000);
    const auto frame = [&](std::uint64_t number) {
        Add(Quad(menu));
        Add(Quad(Display()));
        return Capture(0, number, true).Field(H::Clear);
    };
    EXPECT_EQ(frame(10), 0b10u) << "the first draw clears; the display never";
    EXPECT_EQ(frame(11), 0u);
    EXPECT_EQ(frame(27), 0u) << "16 frames later";
    EXPECT_EQ(frame(44), 0b10u) << "17 frames later";
}

TEST_F(UiCaptureTest, ThePhotoTargetAndHiddenInterface) {
    const std::uint64_t shown = objects.Target(64, 36, 0x41'0000'0000);
    const std::uint64_t photo = objects.Make(1464);
    // The photo object stores its target's address in units of 256 bytes, so 0x41'0000'0000
    // becomes 0x41000000, which fits in the 32-bit word.
    PutAt<std::uint32_t>(photo + 1456, 0x41'0000'0000 >> 8);
    PutAt<std::uint8_t>(photo + 1460, 0);
    Put<std::uint64_t>(G::PhotoObject, photo);
    Put<std::uint8_t>(0x1EE3105, 1);
    PhotoUi::SetGame(game.Base());
    PhotoUi::ToggleHidden();
    Add(Quad(Display()));
    Add(Quad(shown));
    const Frame f = Capture();
    // The field holds the target's number plus one, so that 0 can mean none. The photo target is
    // number 1, after the display.
    EXPECT_EQ(f.Field(H::PhotoTarget), 2u);
    EXPECT_EQ(f.Field(H::PhotoHidden), 1u);
    const Frame g = Capture();
    // The photo object still names the target, but no draw of this frame goes into it.
    EXPECT_EQ(g.Field(H::PhotoTarget), 0u) << "no run into it";
}

// The line appears with the 600th capture, which is empty here. 599 draws over 600 captures still
// print as 1.0, and 599 x 144 / 600 = 143.76 bytes print as 144.
TEST_F(UiCaptureTest, StatisticsEverySixHundredCaptures) {
    for (int i = 0; i < 599; ++i) {
        Add(Quad(Display()));
        UiCapture::BeginFrame();
        Capture();
    }
    EXPECT_FALSE(LoggedContains("Orvane UI: per frame"));
    Capture();
    const std::string line = LoggedLine("Orvane UI: per frame ");
    EXPECT_NE(line.find("per frame 1.0 draws in 1.0 runs, 144 bytes copied"), std::string::npos)
        << line;
    EXPECT_NE(line.find("0.0 dropped; 599 with the frame graph, 1 targets"), std::string::npos)
        << line;
}

TEST_F(UiCaptureTest, TheEndOfAFrameWithoutCapture) {
    Add(Quad(Display()));
    UiCapture::BeginFrame();
    // Ends the frame without a capture: the queued records are thrown away, and the mark that
    // BeginFrame set must not leak into the next capture's statistics.
    UiCapture::EndFrame();
    EXPECT_TRUE(UiItems::Records().empty());
    // A capture after it counts no frame graph: the mark went with the frame.
    for (int i = 0; i < 600; ++i) {
        Capture();
    }
    EXPECT_NE(LoggedLine("Orvane UI: per frame ").find("dropped; 0 with the frame graph"),
              std::string::npos);
}

// The capture's own draws.
class UiOwnDrawsTest : public UiCaptureTest {
protected:
    void InstallPlaces() override {
        // The base fixture sets its own data room, so the larger one must be set after it. The bar
        // alone needs 126 x 36 = 4536 bytes, more than the 4096 set there.
        UiCaptureTest::InstallPlaces();
        // Room for the bar's 126 vertices and the filter's curves.
        room[UiCapture::RoomWord::Data] = 65536;
    }
    // The scroll bar's vertices of a draw: x, y, z, u, v, r, g, b, a each.
    std::vector<std::array<float, 9>> BarVertices(const Frame& f, const UiDraw& draw) {
        // Takes the vertex count from the frame's last command, so the bar must be the last draw
        // and the frame must have at least one.
        std::vector<std::array<float, 9>> out(f.A(f.Field(H::Draws) - 1).vertex_count);
        std::memcpy(out.data(), f.Data(draw.attributes[0].address), out.size() * 36);
        return out;
    }
    // A ready image descriptor of the slot with the size and data format, at `at`.
    void ReadyImage(std::uint64_t at, std::uint32_t index, std::uint32_t width,
                    std::uint32_t height, std::uint32_t format) {
        std::memset(reinterpret_cast<void*>(at), 0, 32);
        PutAt<std::uint32_t>(at, 0x50000 + index * 0x100);
        PutAt<std::uint32_t>(at + 4, format << 20);
        PutAt<std::uint32_t>(at + 8, (height - 1) << 14 | (width - 1));
        // A negative value sets the word's top bit. With a small positive value here the
        // descriptor no longer counts as an image, which a later test uses.
        PutAt<std::int32_t>(at + 12, -0x7FFFFFFF);
        TextureTest::PlaceBare(at, index, false);
    }
    // A photo-mode image drawn into the display as the photo menu draws it.
    Item Strip(std::uint32_t index, std::uint32_t width, std::uint32_t height,
               std::uint32_t format) {
        Item item = Quad(Display(), 4, 5);
        const std::uint64_t descriptor = objects.Make(32);
        ReadyImage(descriptor, index, width, height, format);
        item.texture = descriptor;
        item.pixel_constants = Address(white);
        item.pixel_constants_size = 16;
        return item;
    }
    // Photo mode open with a filter chosen (5: none), and the game's filter with its target.
    void PhotoFilter(std::uint32_t filter) {
        // The photo state is a member because its address is handed on and read again during
        // captures. Filling it anew also clears what an earlier call chose.
        photo.assign(0x3700, 0);
        PutAt<std::uint32_t>(Address(photo.data()) + 0x3628, filter);
        PhotoUi::SetGame(game.Base());
        Put<std::uint8_t>(0x1EE3105, 1);
        PhotoUi::OnPhotoFrame(Address(photo.data()));
        filter_object = objects.Make(288);
        PutAt<std::uint64_t>(filter_object + 184, 0xBEEF0000);
        ReadyImage(filter_object + 224, 30, 64, 36, 10);
        PutAt<std::uint8_t>(filter_object + 256, 1); // clamped, point
        Put<std::uint64_t>(0x1EE31C8, filter_object);
        // Four vertices of 11 floats, numbered 1 to 44, so a value read back tells its vertex and
        // place.
        for (std::uint32_t v = 0; v < 44; ++v) {
            Put<float>(0x18ADC40 + 4 * v, static_cast<float>(v + 1));
        }
        for (std::uint32_t f = 0; f < 5; ++f) {
            for (std::uint32_t i = 0; i < 2048; ++i) {
                // Each filter has 2048 values, and the tables lie 8224 bytes apart, 32 more than
                // the values take. The value f x 10000 + i shows which filter and which entry were
                // copied.
                Put<float>(0x1EE31E0 + 8224 * f + 4 * i, static_cast<float>(f * 10000 + i));
            }
        }
    }
    std::vector<std::uint8_t> photo;
    std::uint64_t filter_object = 0;
};

TEST_F(UiOwnDrawsTest, TheScrollBarIsOneRunOfThreeCapsules) {
    // In order: the centre's x, the width, the track's top and bottom, the thumb's top and bottom,
    // and the opacity, in pixels of a 1920 by 1080 screen.
    UiCapture::ShowScrollBar({1800, 12, 100, 900, 200, 400, 0.5f});
    Add(Quad(Display()));
    const Frame f = Capture();
    ASSERT_EQ(f.Field(H::Draws), 2u);
    ASSERT_EQ(f.Field(H::Runs), 2u);
    const UiCapture::Run run = f.RunAt(1);
    EXPECT_EQ(run.target, 0u);
    EXPECT_EQ(run.vertex_program, 0u);
    EXPECT_EQ(run.pixel_program, 0u);
    EXPECT_EQ(run.blend, 0x65000501u);
    EXPECT_EQ(run.primitive, 4u);
    EXPECT_EQ(run.y, 36.0f);
    EXPECT_EQ(run.width, 64.0f);
    EXPECT_EQ(run.height, -36.0f);
    EXPECT_EQ(run.first_draw, 1u);
    EXPECT_EQ(run.draw_count, 1u);
    // Three capsules of 42 vertices, or 14 triangles: the track from vertex 0, the inner line from
    // 42 and the thumb from 84. They are a plain list, so both commands have the same count.
    EXPECT_EQ(f.A(1).vertex_count, 126u);
    EXPECT_EQ(f.B(1).vertex_count, 126u);
    EXPECT_EQ(f.A(1).first_instance, 1u);
    const UiDraw draw = f.DrawAt(1);
    // The bare stride, without an element count in the upper half, unlike the streams copied from
    // the game.
    EXPECT_EQ(draw.attributes[0].stride, 36u);
    EXPECT_EQ(draw.attributes[0].format, 0x6F3ACu);
    EXPECT_EQ(draw.attributes[1].address, draw.attributes[0].address + 12);
    EXPECT_EQ(draw.attributes[1].format, 0x5F22Cu);
    EXPECT_EQ(draw.attributes[2].address, draw.attributes[0].address + 20);
    EXPECT_EQ(draw.attributes[2].format, 0x77FACu);
    EXPECT_EQ(draw.vertex_constants, 0u);
    EXPECT_EQ(draw.flags, 0u);
    // A 16:9 display: round ends of the bar's own half width. The track's first triangle fans
    // from its middle; the thumb is last, in its colour at the bar's opacity.
    const auto v = BarVertices(f, draw);
    // Maps pixels to the range from -1 to 1. In y the direction turns round, since pixels count
    // downwards.
    const auto x = [](float px) { return 2.0f * px / 1920.0f - 1.0f; };
    const auto y = [](float py) { return 1.0f - 2.0f * py / 1080.0f; };
    // The middle of the track, (100 + 900) / 2 = 500. The next vertex lies on the rim at 1800 - 6
    // and 100 + 6, half the width of 12 in each direction.
    EXPECT_FLOAT_EQ(v[0][0], x(1800));
    EXPECT_FLOAT_EQ(v[0][1], y(500));
    EXPECT_FLOAT_EQ(v[1][0], x(1794));
    EXPECT_FLOAT_EQ(v[1][1], y(106));
    EXPECT_FLOAT_EQ(v[0][8], 0.55f * 0.5f);
    EXPECT_FLOAT_EQ(v[0][5], 0.0f);
    // The inner line, three tenths as wide.
    EXPECT_FLOAT_EQ(v[43][0], x(1800 - 1.8f));
    EXPECT_FLOAT_EQ(v[42][7], 0.86f);
    // The thumb's topmost point, one radius above its upper centre.
    EXPECT_FLOAT_EQ(v[84 + 3 * 2 + 2][1], y(200));
    EXPECT_FLOAT_EQ(v[125][5], 0.93f);
    EXPECT_FLOAT_EQ(v[125][8], 0.5f);

    // A quarter of a second after the last store it is gone; an all-zero record draws nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds{260});
    EXPECT_EQ(Capture().Field(H::Draws), 0u);
    UiCapture::ShowScrollBar({});
    EXPECT_EQ(Capture().Field(H::Draws), 0u);
}

TEST_F(UiOwnDrawsTest, TheRoundEndsFollowTheDisplaysShape) {
    // A 4:3 display instead of 16:9, which stretches the 1920 by 1080 layout unevenly.
    MakeTarget(Display(), 64, 48, DisplayGpu);
    UiCapture::ShowScrollBar({960, 30, 300, 800, 300, 800, 1.0f});
    const Frame f = Capture();
    ASSERT_EQ(f.Field(H::Draws), 1u);
    const auto v = BarVertices(f, f.DrawAt(0));
    // (48 / 1080) / (64 / 1920): the ends' height is the radius over 4/3.
    const float ry = 15.0f / ((48.0f / 1080.0f) / (64.0f / 1920.0f));
    EXPECT_FLOAT_EQ(v[2 * 3 + 2][1], 1.0f - 2.0f * (300.0f) / 1080.0f) << "the top point";
    EXPECT_FLOAT_EQ(v[0][1], 1.0f - 2.0f * 550.0f / 1080.0f);
    EXPECT_FLOAT_EQ(v[1][1], 1.0f - 2.0f * (300.0f + ry) / 1080.0f);

    // No room for its draw or its run: refused, nothing written, nothing dropped.
    room[UiCapture::RoomWord::Draws] = 0;
    const Frame full = Capture();
    EXPECT_EQ(full.Field(H::Draws), 0u);
    EXPECT_EQ(full.Field(H::Dropped), 0u);
    EXPECT_GE(SceneRing::WantedRoom()[UiCapture::RoomWord::Draws], 1u);
    room[UiCapture::RoomWord::Draws] = 8;
    room[UiCapture::RoomWord::Data] = 64;
    const Frame small = Capture();
    EXPECT_EQ(small.Field(H::Draws), 0u);
    // 126 vertices of 36 bytes, or 4536. The refused bar asks for its whole size, so that it fits
    // once the room has grown.
    EXPECT_GE(SceneRing::WantedRoom()[UiCapture::RoomWord::Data], 126u * 36);
}

// The filter draw goes in front of the first image that marks the photo menu, and once per capture
// although two such images are queued. That makes three draws, with the filter at 0 and the images
// at 1 and 2.
TEST_F(UiOwnDrawsTest, OneFilterDrawPerCaptureBeforeTheFirstFilterImage) {
    PhotoFilter(3);
    Add(Strip(21, 808, 20, 10));
    Add(Strip(22, 512, 512, 41));
    const Frame f = Capture();
    ASSERT_EQ(f.Field(H::Draws), 3u);
    EXPECT_EQ(f.Field(H::FilterRuns), 1u);
    const UiCapture::Run run = f.RunAt(0);
    EXPECT_EQ(run.vertex_program, 7u);
    EXPECT_EQ(run.pixel_program, 11u);
    EXPECT_EQ(run.blend, 0u);
    EXPECT_EQ(run.primitive, 6u);
    EXPECT_EQ(run.photo_mark, 1u);
    EXPECT_EQ(run.height, -36.0f);
    EXPECT_EQ(f.A(0).vertex_count, 4u);
    EXPECT_EQ(f.B(0).vertex_count, 6u);
    const UiDraw draw = f.DrawAt(0);
    EXPECT_EQ(draw.flags, 68u);
    EXPECT_EQ(draw.draw_textures[0], UiCapture::PictureCopyHandle);
    EXPECT_EQ(draw.draw_textures[1], 30u);
    EXPECT_EQ(draw.draw_samplers[0], 0u);
    EXPECT_EQ(draw.draw_samplers[1], 3u);
    EXPECT_EQ(draw.index_bits, 0u);
    EXPECT_EQ(draw.attributes[0].stride, 44u);
    EXPECT_EQ(draw.attributes[2].address, draw.attributes[0].address + 20);
    EXPECT_EQ(draw.attributes[3].format, 0x77FACu);
    // The quad's corners drawn into the 16:9 middle; the curves of filter 3.
    const float* quad = reinterpret_cast<const float*>(f.Data(draw.attributes[0].address));
    // x and y are scaled towards the middle and z is left alone. Element 11 is the second vertex's
    // x, the float numbered 12.
    EXPECT_FLOAT_EQ(quad[0], 1.0f * 0.53333336f);
    EXPECT_FLOAT_EQ(quad[1], 2.0f * 0.94814813f);
    EXPECT_FLOAT_EQ(quad[2], 3.0f);
    EXPECT_FLOAT_EQ(quad[11], 12.0f * 0.53333336f);
    const float* constant = reinterpret_cast<const float*>(f.Data(draw.vertex_constants));
    EXPECT_EQ(constant[3], 1.0f);
    const float* curves = reinterpret_cast<const float*>(f.Data(draw.pixel_constants));
    // Filter 3's table starts at 3 x 10000 and ends 2047 entries later.
    EXPECT_EQ(curves[0], 30000.0f);
    EXPECT_EQ(curves[2047], 32047.0f);
    // Both images are marked; the first filter image's draw follows the filter draw.
    EXPECT_EQ(f.DrawAt(1).flags & UiCapture::FlagPhotoImage, UiCapture::FlagPhotoImage);
    EXPECT_EQ(f.DrawAt(2).flags & UiCapture::FlagPhotoImage, UiCapture::FlagPhotoImage);

    // No filter chosen: no filter draw, the images are still marked.
    PhotoFilter(5);
    Add(Strip(21, 808, 20, 10));
    const Frame none = Capture();
    ASSERT_EQ(none.Field(H::Draws), 1u);
    EXPECT_EQ(none.Field(H::FilterRuns), 0u);
    // The first run is now the image's own, with its pixel program 5.
    EXPECT_EQ(none.RunAt(0).pixel_program, 5u);
}

TEST_F(UiOwnDrawsTest, TheFirstFilterImagesRecordIsWholeBehindTheFilterDraw) {
    // The image's fields are written before the filter draw takes their place; its copies come
    // first in the data area either way, so the record is the one drawn without a filter.
    PhotoFilter(3);
    Add(Strip(21, 808, 20, 10));
    const Frame filtered = Capture();
    ASSERT_EQ(filtered.Field(H::Draws), 2u);
    PhotoFilter(5);
    Add(Strip(21, 808, 20, 10));
    const Frame plain = Capture();
    ASSERT_EQ(plain.Field(H::Draws), 1u);
    const UiDraw image = filtered.DrawAt(1);
    const UiDraw alone = plain.DrawAt(0);
    // Compares the whole record, addresses included, so the image's copies must lie at the same
    // place in the data area whether or not a filter draw was put before it.
    EXPECT_EQ(std::memcmp(&image, &alone, sizeof(UiDraw)), 0);
    // Two records with empty fields would also be equal, so these check that the image's parts are
    // really there.
    EXPECT_NE(image.attributes[0].address, 0u);
    EXPECT_NE(image.vertex_constants, 0u);
    EXPECT_NE(image.pixel_constants, 0u);
    EXPECT_NE(image.draw_textures[0], 0u);
    EXPECT_EQ(std::memcmp(filtered.Data(image.pixel_constants), white, 16), 0);
}

// The 808 x 20 strip tells that the photo menu is open. It marks filter images in its own capture
// and in the next one, so the order of the captures matters here and no extra Capture may be
// slipped in.
TEST_F(UiOwnDrawsTest, TheStripMarkLastsOneCaptureMore) {
    PhotoFilter(5);
    // A filter image alone is no photo image until the strip has been seen.
    Add(Strip(22, 960, 540, 41));
    EXPECT_EQ(Capture().DrawAt(0).flags & UiCapture::FlagPhotoImage, 0u);
    // An 808 x 20 image of another format sets no mark.
    Add(Strip(21, 808, 20, 12));
    Add(Strip(22, 960, 540, 41));
    const Frame other = Capture();
    EXPECT_EQ(other.DrawAt(0).flags & UiCapture::FlagPhotoImage, 0u);
    EXPECT_EQ(other.DrawAt(1).flags & UiCapture::FlagPhotoImage, 0u);
    Add(Strip(21, 808, 20, 10));
    EXPECT_NE(Capture().DrawAt(0).flags & UiCapture::FlagPhotoImage, 0u);
    // The next capture still knows the strip; the one after that does not.
    Add(Strip(22, 960, 540, 41));
    EXPECT_NE(Capture().DrawAt(0).flags & UiCapture::FlagPhotoImage, 0u);
    Add(Strip(22, 960, 540, 41));
    EXPECT_EQ(Capture().DrawAt(0).flags & UiCapture::FlagPhotoImage, 0u);
    // The size 1280 x 256 appears twice: format 41 makes it a filter image and format 10 does not,
    // so the size alone does not decide.
    for (const auto& [w, h, format, is] :
         {std::tuple{32u, 856u, 41u, true}, std::tuple{88u, 88u, 10u, true},
          std::tuple{1280u, 256u, 41u, true}, std::tuple{1280u, 256u, 10u, false},
          std::tuple{64u, 64u, 41u, false}}) {
        EXPECT_EQ(UiCapture::IsPhotoFilterImage(w, h, format), is) << w << "x" << h;
    }
}

TEST_F(UiOwnDrawsTest, TheFilterDrawWantsRoomForItsDrawAndRun) {
    PhotoFilter(2);
    // One place for a draw, while the filter and the image need two. The filter draw gives way and
    // the image keeps its place.
    room[UiCapture::RoomWord::Draws] = 1;
    Add(Strip(21, 808, 20, 10));
    const Frame f = Capture();
    EXPECT_EQ(f.Field(H::FilterRuns), 0u);
    EXPECT_EQ(f.Field(H::Draws), 1u) << "the image itself still fits";
    EXPECT_GE(SceneRing::WantedRoom()[UiCapture::RoomWord::Draws], 3u);
    // A filter target without memory, or whose descriptor is no image: no filter draw.
    room[UiCapture::RoomWord::Draws] = 8;
    PutAt<std::uint64_t>(filter_object + 184, 0);
    Add(Strip(21, 808, 20, 10));
    EXPECT_EQ(Capture().Field(H::FilterRuns), 0u);
    // Any value but 0 counts as memory, so that from here on the descriptor is the reason for the
    // refusal.
    PutAt<std::uint64_t>(filter_object + 184, 1);
    // Byte 236 is the fourth word of the descriptor at 224. The value 5 takes away the top bit
    // that ReadyImage had set.
    PutAt<std::int32_t>(filter_object + 236, 5);
    Add(Strip(21, 808, 20, 10));
    EXPECT_EQ(Capture().Field(H::FilterRuns), 0u);
}

} // namespace
