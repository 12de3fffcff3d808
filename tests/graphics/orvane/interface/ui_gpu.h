// What the interface's GPU tests share: the interface started on the shared device for a screen
// shape and a blend path (restarted only when those change), packets of interface sections in
// a real buffer written by hand as the capture would, small images bound into the texture set,
// and read-backs of targets and images.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/interface/ui.h"
#include "graphics/orvane/interface/ui_records.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/scene_ring.h"

namespace UiGpu {

using Orvane::UiCapture::Attribute;
using Orvane::UiCapture::Run;
using Orvane::UiCapture::UiDraw;
namespace H = Orvane::UiCapture::HeaderField;

// Buffer word 3 values: three floats (x, y, z, 1), two (x, y, 0, 1), four.
constexpr std::uint32_t Float3 = 0x6F3AC;
constexpr std::uint32_t Float2 = 0x5F22C;
constexpr std::uint32_t Float4 = 0x77FAC;
constexpr std::uint32_t AlphaBlend = 0x65000501;

// A scene packet with interface sections only, in a buffer the GPU reads.
class Packet {
public:
    Packet(Orvane::Memory& memory, std::uint32_t draws = 64, std::uint32_t runs = 64,
           std::uint32_t data = 1 << 16);
    ~Packet();
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    // A copy into the data area; its GPU address.
    std::uint64_t Data(const void* bytes, std::uint64_t size);
    template <typename T>
    std::uint64_t Data(const std::vector<T>& values) {
        return Data(values.data(), values.size() * sizeof(T));
    }
    // Lists a target; its number.
    std::uint32_t Target(std::uint32_t width, std::uint32_t height);
    // A draw record with its commands: list A as given, list B as triangles; its number.
    std::uint32_t Draw(const UiDraw& draw, std::uint32_t count_a, std::uint32_t count_b);
    void AddRun(const Run& run);
    // A run over the whole target, of the draws from `first` on.
    Run WholeRun(std::uint32_t target, std::uint32_t vertex, std::uint32_t pixel,
                 std::uint32_t first, std::uint32_t count = 1, std::uint32_t blend = 0,
                 std::uint32_t primitive = 6) const;
    void Set(std::size_t field, std::uint32_t value);
    std::uint32_t Get(std::size_t field) const;
    // Writes the header into the packet; the header the interface is given.
    const Orvane::Scene::Header& Header();
    std::uint8_t* Bytes() {
        return buffer.mapped;
    }
    std::uint64_t Address() const {
        return buffer.address;
    }
    vk::Buffer VkBuffer() const {
        return buffer.buffer;
    }
    Orvane::UiCapture::Sections sections{};
    Orvane::Scene::Header header{};

private:
    Orvane::Memory& memory;
    Orvane::Buffer buffer;
    std::uint64_t data_used = 0;
    std::vector<std::uint32_t> widths, heights;
};

// A quad as a strip of four vertices in clip space for vertex program 0: position (x, y, z),
// texture coordinate (u, v), colour (r, g, b, a), 36 bytes each.
std::vector<float> Quad(float x0, float y0, float x1, float y1, std::array<float, 4> colour,
                        float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1);
// Vertex program 0's three attributes over `vertices` (36-byte vertices).
UiDraw ColourDraw(std::uint64_t vertices);

class UiTest : public Test::GpuTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The interface started for the aspect setting on the chosen blend path; when `dynamic` is
    // false the device's dynamic-blend flag is cleared for it.
    void StartUi(bool dynamic, const std::string& aspect = "16:9");
    // The same, started again even when an earlier test left it started so: for what the start
    // itself does.
    void RestartUi(bool dynamic, const std::string& aspect = "16:9");
    // Prepare, the composite's pass left out, then Draw of all runs, as the frame's recording
    // does; `extra` runs in the same command buffer afterwards.
    void DrawFrame(Packet& packet, const Orvane::Image* hudless = nullptr,
                   const std::function<void(vk::CommandBuffer)>& extra = {});
    // Target n's pixels (RGBA8), through ReadTarget.
    std::vector<std::uint8_t> ReadTarget(std::uint32_t n);
    // An image's pixels, 4 or 8 bytes each, from SHADER_READ_ONLY_OPTIMAL.
    std::vector<std::uint8_t> ReadImage(const Orvane::Image& image, std::uint32_t texel_bytes);
    // A sampled image of RGBA8 texels in SHADER_READ_ONLY_OPTIMAL, bound at `slot`.
    Orvane::Image Texture(std::uint32_t slot, std::uint32_t width, std::uint32_t height,
                          const std::vector<std::uint8_t>& rgba,
                          vk::Format format = vk::Format::eR8G8B8A8Unorm,
                          vk::ImageUsageFlags extra = {});
    // An empty colour image in SHADER_READ_ONLY_OPTIMAL.
    Orvane::Image Picture(vk::Extent2D extent, vk::Format format);
    // Renders into `image` (colour attachment, cleared to `clear`) and leaves it
    // SHADER_READ_ONLY_OPTIMAL.
    void Render(const Orvane::Image& image, std::array<float, 4> clear,
                const std::function<void(vk::CommandBuffer)>& draw);

    std::vector<Orvane::Image> images;
};

// Pixel (x, y) of RGBA8 pixels `width` wide.
std::array<int, 4> At(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t x,
                      std::uint32_t y);
bool Near(std::array<int, 4> got, std::array<int, 4> want, int tolerance = 2);
std::string Show(std::array<int, 4> p);

} // namespace UiGpu
