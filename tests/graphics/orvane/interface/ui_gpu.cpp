/*
 * Builds interface packets by hand and draws them on a real device, so that tests can compare
 * pixels. A Packet lays out targets, draw records, indirect commands, runs and data in one mapped
 * buffer, in the sections that UiCapture::SectionsOf gives, and counts them in a header kept on
 * the host. UiTest starts the interface, records Prepare and Draw for a packet, and copies targets
 * or images back to host memory. The started interface is shared by the tests and restarted when
 * the blend mode or the aspect changes. StartUi has to come before DrawFrame, and a packet's
 * targets before the runs that name them.
 */
#include "graphics/orvane/interface/ui_gpu.h"

#include <algorithm>
#include <cmath>

#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"

namespace UiGpu {

namespace {

using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
constexpr auto Colour = vk::ImageAspectFlagBits::eColor;
// Byte offset of the target table in a packet. Entries take 16 bytes, so entry 2 lies at
// 1'474'432; Target writes there and WholeRun reads the size back.
constexpr std::uint64_t TargetTable = 1'474'400;

// Counts not named here stay zero, and so those sections have no room at all.
Orvane::Scene::Room RoomOf(std::uint32_t draws, std::uint32_t runs, std::uint32_t data) {
    Orvane::Scene::Room room{};
    room[Orvane::UiCapture::RoomWord::Draws] = draws;
    room[Orvane::UiCapture::RoomWord::Runs] = runs;
    room[Orvane::UiCapture::RoomWord::Refresh] = 8;
    room[Orvane::UiCapture::RoomWord::Data] = data;
    return room;
}

// The interface as last started: its device record (a copy whose dynamic-blend flag a test may
// clear) and the settings it was started with.
struct Started {
    // While this is false, StartUi starts the interface whatever the other fields say.
    bool made = false;
    // The mode the test asked for, not what the device can do, so that asking for the same mode
    // again compares equal.
    bool dynamic = true;
    std::string aspect;
    // A copy, so that clearing its flag leaves the device record of the other tests as it was.
    Orvane::Device device;
};

// The object is made on first use and never deleted, so no destructor runs for it when the process
// exits.
Started& TheStarted() {
    static Started* started = new Started;
    return *started;
}

} // namespace

// The room fixes the section offsets for the packet's whole life, so the counts given here are
// upper limits for what is added later. `memory` is kept by reference and has to outlive the
// packet.
Packet::Packet(Orvane::Memory& memory, std::uint32_t draws, std::uint32_t runs, std::uint32_t data)
    : memory(memory) {
    header.room = RoomOf(draws, runs, data);
    sections = Orvane::UiCapture::SectionsOf(header.room);
    buffer = memory.CreateBuffer(sections.end + 256,
                                 vk::BufferUsageFlagBits::eIndirectBuffer |
                                     vk::BufferUsageFlagBits::eStorageBuffer,
                                 Orvane::Placement::Upload);
    // After zeroing, a field that a test leaves alone reads as 0 and not as old memory.
    if (buffer.mapped != nullptr) {
        std::memset(buffer.mapped, 0, buffer.size);
    }
}

// The GPU must be done with the packet by now, since the buffer goes at once.
Packet::~Packet() {
    memory.Destroy(buffer);
}

// Appends bytes to the data section and returns their device address, ready for a draw record. The
// next free offset is rounded up to 16: after 144 bytes, another 20 go in at 144, and the
// following call starts at 176. The sum has to stay within the `data` count given to the
// constructor.
std::uint64_t Packet::Data(const void* bytes, std::uint64_t size) {
    const std::uint64_t at = data_used;
    std::memcpy(buffer.mapped + sections.data + at, bytes, size);
    data_used = (at + size + 15) & ~std::uint64_t{15};
    return buffer.address + sections.data + at;
}

// The key is made from the entry's number, 0x1000 for the first and 0x2000 for the second, so keys
// are distinct and not zero. The number returned is what a run takes as its target.
std::uint32_t Packet::Target(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t n = Get(H::Targets);
    const Orvane::UiCapture::Target entry{0x1000ull * (n + 1), width, height};
    std::memcpy(buffer.mapped + TargetTable + 16ull * n, &entry, sizeof(entry));
    Set(H::Targets, n + 1);
    return n;
}

// Writes the record and one command in each list under the same number, so a run's range of draws
// means the same in both. first_instance is that number, which leads a command to its record.
std::uint32_t Packet::Draw(const UiDraw& draw, std::uint32_t count_a, std::uint32_t count_b) {
    const std::uint32_t d = Get(H::Draws);
    std::memcpy(buffer.mapped + sections.draws + sizeof(UiDraw) * d, &draw, sizeof(draw));
    const Orvane::UiCapture::IndirectCommand a{count_a, 1, 0, d};
    const Orvane::UiCapture::IndirectCommand b{count_b, 1, 0, d};
    std::memcpy(buffer.mapped + sections.list_a + 16ull * d, &a, 16);
    std::memcpy(buffer.mapped + sections.list_b + 16ull * d, &b, 16);
    Set(H::Draws, d + 1);
    return d;
}

// Runs are numbered in the order they are added, and DrawFrame draws from 0 up to this count.
void Packet::AddRun(const Run& run) {
    const std::uint32_t r = Get(H::Runs);
    std::memcpy(buffer.mapped + sections.runs + sizeof(Run) * r, &run, sizeof(run));
    Set(H::Runs, r + 1);
}

// The viewport covers the whole target with y turned upwards: a 64 by 36 target gives 0, 36, 64,
// -36. The target has to be added first, because its size is read from the table.
Run Packet::WholeRun(std::uint32_t target, std::uint32_t vertex, std::uint32_t pixel,
                     std::uint32_t first, std::uint32_t count, std::uint32_t blend,
                     std::uint32_t primitive) const {
    Orvane::UiCapture::Target entry;
    std::memcpy(&entry, buffer.mapped + TargetTable + 16ull * target, sizeof(entry));
    const auto h = static_cast<float>(entry.height);
    return Run{target, vertex, pixel, blend, primitive, 0.0f, h, static_cast<float>(entry.width),
               -h,     first,  count, 0,     0};
}

// `field` is a byte offset into the header. The change stays in the host copy until Header writes
// it to the buffer.
void Packet::Set(std::size_t field, std::uint32_t value) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + field, &value, 4);
}

std::uint32_t Packet::Get(std::size_t field) const {
    std::uint32_t value;
    std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(&header) + field, 4);
    return value;
}

// Call this after the last addition; counts changed later don't reach the buffer until the next
// call.
const Orvane::Scene::Header& Packet::Header() {
    std::memcpy(buffer.mapped, &header, sizeof(header));
    return header;
}

// Returns four vertices of nine floats: position, texture coordinates, colour. That makes 36 bytes
// a vertex and 144 in all. The corners run along y0 and then along y1, the order in which a
// triangle strip fills the rectangle.
std::vector<float> Quad(float x0, float y0, float x1, float y1, std::array<float, 4> colour,
                        float u0, float v0, float u1, float v1) {
    std::vector<float> out;
    const std::array<std::array<float, 4>, 4> corners{
        {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1}}};
    for (const auto& c : corners) {
        out.insert(out.end(),
                   {c[0], c[1], 0.0f, c[2], c[3], colour[0], colour[1], colour[2], colour[3]});
    }
    return out;
}

// The offsets 12 and 20 and the stride 36 fit the vertices that Quad makes. Everything else in the
// record stays zero, so textures and constants are for the caller to add.
UiDraw ColourDraw(std::uint64_t vertices) {
    UiDraw draw{};
    draw.attributes[0] = {vertices, 36, Float3};
    draw.attributes[1] = {vertices + 12, 36, Float2};
    draw.attributes[2] = {vertices + 20, 36, Float4};
    return draw;
}

void UiTest::SetUp() {
    GpuTest::SetUp();
    // The texture set outlives a single test, so only the first test to get here starts it.
    if (!Orvane::Textures::Set()) {
        ASSERT_TRUE(Orvane::Textures::Start(device(), memory())) << Logged();
    }
    // Targets drawn by an earlier test are dropped, so their pixels can't show up in this one.
    Orvane::UiDetail::ForgetImages();
}

void UiTest::TearDown() {
    // An image may not be destroyed while submitted work still uses it, so the wait comes first.
    static_cast<void>(device().device.waitIdle(device().dispatch));
    Orvane::UiDetail::ForgetImages();
    for (Orvane::Image& image : images) {
        memory().DestroyImage(image);
    }
    Orvane::Settings::Change([](Orvane::Settings::Values& v) { v.aspect = "16:9"; });
    GpuTest::TearDown();
}

// Returns at once if the running interface was started with the same two arguments. Otherwise it
// stops the old one and starts anew, with the aspect setting changed beforehand so that the start
// already sees it.
void UiTest::StartUi(bool dynamic, const std::string& aspect) {
    Started& started = TheStarted();
    if (started.made && started.dynamic == dynamic && started.aspect == aspect) {
        return;
    }
    static_cast<void>(device().device.waitIdle(device().dispatch));
    Orvane::UiDetail::Stop();
    Orvane::Settings::Change([&](Orvane::Settings::Values& v) { v.aspect = aspect; });
    started.device = device();
    // The flag can only be taken away: with `dynamic` true on a device without dynamic blending it
    // stays false.
    started.device.dynamic_blend = dynamic && device().dynamic_blend;
    started.dynamic = dynamic;
    started.aspect = aspect;
    started.made = Orvane::Ui::Start(started.device, memory());
    ASSERT_TRUE(started.made) << Logged();
    ASSERT_TRUE(Orvane::Ui::Build(vk::Format::eR8G8B8A8Unorm, 0.0f)) << Logged();
}

// Clearing the flag defeats the early return, so the interface starts again even with the same
// arguments.
void UiTest::RestartUi(bool dynamic, const std::string& aspect) {
    TheStarted().made = false;
    StartUi(dynamic, aspect);
}

void UiTest::DrawFrame(Packet& packet, const Orvane::Image* hudless,
                       const std::function<void(vk::CommandBuffer)>& extra) {
    // Fetching the header first also writes the final counts to the buffer that the commands read.
    const Orvane::Scene::Header& header = packet.Header();
    RunCommands([&](vk::CommandBuffer cmd) {
        Orvane::Ui::Prepare(cmd, header, packet.Bytes(), 1);
        Orvane::Ui::Draw(cmd, header, packet.Bytes(), packet.Address(), packet.VkBuffer(), 0, 0,
                         packet.Get(H::Runs), hudless);
        // `extra` is recorded into the same command buffer behind the interface's draws; an empty
        // function is skipped.
        if (extra) {
            extra(cmd);
        }
    });
}

// Returns the target's pixels in tight rows of 4 bytes each. The size comes from the interface's
// own extent for target n, not from the packet's table.
std::vector<std::uint8_t> UiTest::ReadTarget(std::uint32_t n) {
    const vk::Extent2D extent = Orvane::Ui::ExtentOf(Orvane::Ui::TargetExtent(n));
    Orvane::Buffer out =
        memory().CreateBuffer(std::uint64_t{extent.width} * extent.height * 4,
                              vk::BufferUsageFlagBits::eTransferDst, Orvane::Placement::Readback);
    EXPECT_NE(out.mapped, nullptr);
    RunCommands([&](vk::CommandBuffer cmd) { Orvane::Ui::ReadTarget(cmd, n, out.buffer); });
    std::vector<std::uint8_t> pixels(out.mapped, out.mapped + out.size);
    memory().Destroy(out);
    return pixels;
}

// The image has to be in the shader-read layout, as Texture, Picture and Render leave it, and it
// is put back there afterwards, so it can be read or sampled again.
std::vector<std::uint8_t> UiTest::ReadImage(const Orvane::Image& image, std::uint32_t texel_bytes) {
    const vk::Extent2D extent = image.extent;
    Orvane::Buffer out =
        memory().CreateBuffer(std::uint64_t{extent.width} * extent.height * texel_bytes,
                              vk::BufferUsageFlagBits::eTransferDst, Orvane::Placement::Readback);
    RunCommands([&](vk::CommandBuffer cmd) {
        // Waits for writes of any stage, because the caller may have drawn the image in any way.
        Orvane::ImageBarrier(
            device(), cmd, image.image,
            Orvane::ImageUse{L::eShaderReadOnlyOptimal, S::eAllCommands, A::eMemoryWrite},
            Orvane::Use::CopySource, Colour);
        // Row length and image height of 0 mean tightly packed rows, the layout that At counts on.
        const vk::BufferImageCopy region{
            0, 0, 0, {Colour, 0, 0, 1}, {}, {extent.width, extent.height, 1}};
        cmd.copyImageToBuffer(image.image, L::eTransferSrcOptimal, out.buffer, region,
                              device().dispatch);
        Orvane::ImageBarrier(device(), cmd, image.image, Orvane::Use::CopySource,
                             Orvane::Use::Sampled(S::eAllCommands), Colour);
    });
    std::vector<std::uint8_t> pixels(out.mapped, out.mapped + out.size);
    memory().Destroy(out);
    return pixels;
}

// Uploads texels, which must be tightly packed and fill width by height in the given format. Slot
// 0 means the image is not bound to a texture slot. The fixture destroys the image in TearDown, so
// the caller must not.
Orvane::Image UiTest::Texture(std::uint32_t slot, std::uint32_t width, std::uint32_t height,
                              const std::vector<std::uint8_t>& texels, vk::Format format,
                              vk::ImageUsageFlags extra) {
    using U = vk::ImageUsageFlagBits;
    Orvane::Image image = memory().CreateImage(
        format, {width, height}, U::eSampled | U::eTransferDst | extra, Colour, 1, 1, {}, {});
    EXPECT_TRUE(image.image);
    Orvane::Buffer staging = memory().CreateBuffer(
        texels.size(), vk::BufferUsageFlagBits::eTransferSrc, Orvane::Placement::Staging);
    std::memcpy(staging.mapped, texels.data(), texels.size());
    RunCommands([&](vk::CommandBuffer cmd) {
        Orvane::ImageBarrier(device(), cmd, image.image, Orvane::Use::Undefined(),
                             Orvane::Use::CopyTarget, Colour);
        const vk::BufferImageCopy region{0, 0, 0, {Colour, 0, 0, 1}, {}, {width, height, 1}};
        cmd.copyBufferToImage(staging.buffer, image.image, L::eTransferDstOptimal, region,
                              device().dispatch);
        Orvane::ImageBarrier(device(), cmd, image.image, Orvane::Use::CopyTarget,
                             Orvane::Use::Sampled(S::eFragmentShader), Colour);
    });
    // Freeing the staging buffer here relies on RunCommands coming back only after the copy is
    // done.
    memory().Destroy(staging);
    if (slot != 0) {
        Orvane::Textures::BindImage(slot, image.view);
    }
    images.push_back(image);
    return image;
}

// Makes an image to render into, cleared to transparent black, so that pixels no draw touches have
// a known value. It ends in the sampled layout that Render and ReadImage start from.
Orvane::Image UiTest::Picture(vk::Extent2D extent, vk::Format format) {
    using U = vk::ImageUsageFlagBits;
    Orvane::Image image = memory().CreateImage(
        format, extent, U::eSampled | U::eColorAttachment | U::eTransferSrc | U::eTransferDst,
        Colour, 1, 1, {}, {});
    EXPECT_TRUE(image.image);
    RunCommands([&](vk::CommandBuffer cmd) {
        Orvane::ImageBarrier(device(), cmd, image.image, Orvane::Use::Undefined(),
                             Orvane::Use::ClearTarget, Colour);
        const vk::ClearColorValue zero{std::array<float, 4>{0, 0, 0, 0}};
        cmd.clearColorImage(image.image, L::eTransferDstOptimal, zero,
                            vk::ImageSubresourceRange{Colour, 0, 1, 0, 1}, device().dispatch);
        Orvane::ImageBarrier(device(), cmd, image.image, Orvane::Use::ClearTarget,
                             Orvane::Use::Sampled(S::eFragmentShader), Colour);
    });
    images.push_back(image);
    return image;
}

// Clears the image and runs `draw` inside one rendering pass over its full extent. `draw` may
// therefore not record copies or begin another pass. The image needs colour attachment usage,
// which Picture gives and Texture gives only through `extra`.
void UiTest::Render(const Orvane::Image& image, std::array<float, 4> clear,
                    const std::function<void(vk::CommandBuffer)>& draw) {
    RunCommands([&](vk::CommandBuffer cmd) {
        Orvane::ImageBarrier(device(), cmd, image.image, Orvane::Use::Sampled(S::eFragmentShader),
                             Orvane::Use::ColorWrite, Colour);
        const vk::RenderingAttachmentInfo attachment{image.view,
                                                     L::eColorAttachmentOptimal,
                                                     {},
                                                     {},
                                                     {},
                                                     vk::AttachmentLoadOp::eClear,
                                                     vk::AttachmentStoreOp::eStore,
                                                     vk::ClearColorValue{clear}};
        cmd.beginRendering(
            vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, image.extent}, 1, 0, attachment},
            device().dispatch);
        draw(cmd);
        cmd.endRendering(device().dispatch);
        Orvane::ImageBarrier(device(), cmd, image.image, Orvane::Use::ColorWrite,
                             Orvane::Use::Sampled(S::eFragmentShader), Colour);
    });
}

// Takes 4-byte texels in tight rows: with a width of 64, pixel (3, 2) starts at byte (2 * 64 + 3)
// * 4 = 524. The channels come back as int, so Near can subtract them without wrapping.
std::array<int, 4> At(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x,
                      std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * width + x) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

// The tolerance is inclusive and holds for each channel alone, alpha too: with 2, a channel of 102
// passes for 100 and 103 does not.
bool Near(std::array<int, 4> got, std::array<int, 4> want, int tolerance) {
    for (int c = 0; c < 4; ++c) {
        if (std::abs(got[c] - want[c]) > tolerance) {
            return false;
        }
    }
    return true;
}

std::string Show(std::array<int, 4> p) {
    return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " +
           std::to_string(p[3]);
}

} // namespace UiGpu
