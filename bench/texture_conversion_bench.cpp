// Converting game textures on the machine's Vulkan driver under an X server (xvfb-run): 64 MiB
// of macro-tiled 32-bit textures (sixteen 1024x1024 images, tile mode 10, made by the tests'
// tiler) through the whole conversion (the copy thread's chunked copy out of game memory, the
// detile dispatch and the copies into new images, one submission waited for with a fence),
// against a plain vkCmdCopyBufferToImage of the same bytes from a ready staging buffer into
// sixteen images of the same shape (the goal: at most 4 times the plain copy). The plain copy is
// also measured with its images made inside the timed work, as the conversion makes its own.
// Both report wall time and the process's CPU time (the copy thread's and the driver's threads'
// included).
#include <sys/mman.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_gpu.h"
#include "graphics/orvane/texture_conversion.h"
#include "graphics/orvane/texture_detile.h"
#include "graphics/orvane/texture_layout.h"
#include "graphics/orvane/texture_plan.h"
#include "graphics/orvane/texture_slots.h"
#include "graphics/orvane/texture_tiler.h"
#include "graphics/orvane/textures.h"

namespace {

using namespace Orvane;
namespace T = Orvane::Textures;

constexpr std::uint32_t Count = 16;
constexpr std::uint32_t Side = 1024;
constexpr std::uint32_t TileMode = 10;
constexpr std::uint64_t TextureBytes = std::uint64_t{Side} * Side * 4;
// Game memory below the 46 bits a descriptor's address holds.
constexpr std::uint64_t GuestBase = 0x100000000000;
constexpr vk::Format Format = vk::Format::eR8G8B8A8Uint;
using Clock = std::chrono::steady_clock;

struct Gpu : Bench::GpuBase {
    std::uint8_t* guest = nullptr;
    std::array<T::Source, Count> sources{};
    // The game's bytes as the plain copy takes them: the same texels in rows.
    Buffer linear;
    std::uint64_t frame = 1;
    bool made = false;
};

using Bench::Begin;
using Bench::SubmitAndWait;

T::DescriptorFields Fields(std::uint64_t address) {
    T::DescriptorFields f;
    f.address = address;
    f.data_format = ::Test::DataFormatOf(32);
    f.number_format = 4;
    f.width = f.pitch = Side;
    f.height = Side;
    f.selects = {4, 5, 6, 7};
    f.last_level = 0;
    f.tile_mode = TileMode;
    f.type = T::Type2D;
    f.depth = 1;
    return f;
}

// The guest bytes of the sixteen textures, tiled, and the same texels in rows for the plain copy.
bool MakeTextures(Gpu& gpu) {
    void* made = mmap(reinterpret_cast<void*>(GuestBase), Count * TextureBytes,
                      PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (made == MAP_FAILED) {
        return false;
    }
    gpu.guest = static_cast<std::uint8_t*>(made);
    gpu.linear = gpu.memory->CreateBuffer(Count * TextureBytes,
                                          vk::BufferUsageFlagBits::eTransferSrc,
                                          Placement::Staging);
    if (gpu.linear.mapped == nullptr) {
        return false;
    }
    for (std::uint32_t i = 0; i < Count; ++i) {
        const std::uint64_t address = GuestBase + i * TextureBytes;
        gpu.sources[i].descriptor = ::Test::MakeDescriptor(Fields(address));
        T::Layout layout;
        if (!T::Describe(&layout, gpu.sources[i].descriptor, 0) ||
            layout.total_size != TextureBytes || layout.level[0].pitch != Side) {
            return false;
        }
        gpu.sources[i].data_end = address + layout.total_size;
        const std::vector<std::uint8_t> texels = ::Test::RandomBytes(TextureBytes, i + 1);
        const std::vector<std::uint8_t> tiled = ::Test::Tile(layout, texels);
        if (tiled.size() != TextureBytes) {
            return false;
        }
        std::memcpy(gpu.guest + i * TextureBytes, tiled.data(), TextureBytes);
        std::memcpy(gpu.linear.mapped + i * TextureBytes, texels.data(), TextureBytes);
    }
    return true;
}

Gpu& TheGpu() {
    static Gpu* gpu = [] {
        auto* made = new Gpu();
        made->made = Bench::MakeGpu(*made) && T::Start(made->device, *made->memory) &&
                     MakeTextures(*made);
        return made;
    }();
    return *gpu;
}

// Slots for the sixteen textures, as the init hook would give them.
std::array<std::uint32_t, Count> TakeSlots(const Gpu& gpu) {
    TexturesDetail::ResetSlots();
    std::array<std::uint32_t, Count> slots{};
    std::scoped_lock lock{T::SlotMutex()};
    for (std::uint32_t i = 0; i < Count; ++i) {
        slots[i] = T::TakeSlot();
        T::Lists().sources[slots[i]] = gpu.sources[i];
        T::SlotAt(slots[i]).object.store(0x7000000 + slots[i] * 0x80);
    }
    return slots;
}

void BM_Conversion(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no Vulkan device or no guest memory");
        return;
    }
    const std::array<std::uint32_t, Count> slots = TakeSlots(gpu);
    std::uint64_t converted = 0;
    // Where the time goes: starting (buffers and images made), the copy thread's copy after
    // the starts, recording, and the GPU's detile and copies.
    std::array<double, 4> phases{};
    for (auto _ : state) {
        auto mark = Clock::now();
        const auto lap = [&mark, &phases](std::size_t phase) {
            const auto now = Clock::now();
            phases[phase] += std::chrono::duration<double, std::milli>(now - mark).count();
            mark = now;
        };
        for (std::uint32_t i = 0; i < Count; ++i) {
            const std::uint32_t slot = slots[i];
            const auto generation = static_cast<std::uint32_t>(T::Lists().generation[slot]);
            if (T::StartUpload(slot, gpu.sources[i], generation, 0, true, true, false) !=
                T::Begun::Started) {
                state.SkipWithError("a conversion did not start");
                return;
            }
        }
        lap(0);
        TexturesDetail::WaitForCopies();
        lap(1);
        Begin(gpu);
        T::RecordConversions(gpu.cmd, gpu.frame);
        lap(2);
        SubmitAndWait(gpu);
        lap(3);
        state.PauseTiming();
        for (const std::uint32_t slot : slots) {
            converted += T::PlanOf(slot).image.image ? 1 : 0;
        }
        // The images, staging and output buffers go; the slots stay.
        TexturesDetail::ResetConversions();
        ++gpu.frame;
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["start_ms"] = phases[0] / n;
    state.counters["copy_ms"] = phases[1] / n;
    state.counters["record_ms"] = phases[2] / n;
    state.counters["gpu_ms"] = phases[3] / n;
    if (converted != static_cast<std::uint64_t>(state.iterations()) * Count) {
        state.SkipWithError("a texture was not converted");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Count * TextureBytes));
    TexturesDetail::ResetSlots();
}
BENCHMARK(BM_Conversion)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The detile dispatches alone, from ready buffers: the tiled bytes after one tiling block, into
// one output buffer a texture.
void BM_DetileOnly(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no Vulkan device or no guest memory");
        return;
    }
    using U = vk::BufferUsageFlagBits;
    Buffer tiled = gpu.memory->CreateBuffer(T::StagingOffset + Count * TextureBytes,
                                            U::eStorageBuffer | U::eUniformBuffer,
                                            Placement::Staging);
    std::array<Buffer, Count> outputs{};
    for (Buffer& output : outputs) {
        output = gpu.memory->CreateBuffer(TextureBytes, U::eStorageBuffer, Placement::DeviceLocal);
    }
    T::Layout layout;
    T::Describe(&layout, gpu.sources[0].descriptor, 0);
    const TextureDetile::TilingInfo info = TextureDetile::MakeTilingInfo(layout, 0);
    std::memcpy(tiled.mapped, &info, sizeof(info));
    std::memcpy(tiled.mapped + T::StagingOffset, gpu.guest, Count * TextureBytes);
    for (auto _ : state) {
        Begin(gpu);
        for (std::uint32_t i = 0; i < Count; ++i) {
            TextureDetile::Record(gpu.cmd, tiled.buffer, T::StagingOffset + i * TextureBytes,
                                  outputs[i].buffer, tiled.buffer, 0, layout);
        }
        SubmitAndWait(gpu);
    }
    gpu.memory->Destroy(tiled);
    for (Buffer& output : outputs) {
        gpu.memory->Destroy(output);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Count * TextureBytes));
}
BENCHMARK(BM_DetileOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

std::array<Image, Count> MakeImages(Gpu& gpu) {
    std::array<Image, Count> images{};
    for (Image& image : images) {
        image = gpu.memory->CreateTexture(Format, vk::Extent2D{Side, Side}, 1, false, {}, true);
    }
    return images;
}

void DestroyImages(Gpu& gpu, std::array<Image, Count>& images) {
    for (Image& image : images) {
        if (image.image) {
            gpu.memory->DestroyImage(image);
        }
    }
}

// The same copies, barriers and layouts as the conversion's, from the rows in `linear`.
void RecordPlainCopies(Gpu& gpu, const std::array<Image, Count>& images) {
    const auto& d = gpu.device.dispatch;
    using S = vk::PipelineStageFlagBits2;
    using A = vk::AccessFlagBits2;
    const vk::ImageSubresourceRange all{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
    std::vector<vk::ImageMemoryBarrier2> barriers;
    for (const Image& image : images) {
        barriers.push_back(vk::ImageMemoryBarrier2{
            S::eNone, A::eNone, S::eCopy, A::eTransferWrite, vk::ImageLayout::eUndefined,
            vk::ImageLayout::eTransferDstOptimal, VK_QUEUE_FAMILY_IGNORED,
            VK_QUEUE_FAMILY_IGNORED, image.image, all});
    }
    gpu.cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers}, d);
    for (std::uint32_t i = 0; i < Count; ++i) {
        const vk::BufferImageCopy region{
            i * TextureBytes, Side, Side,
            vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {},
            vk::Extent3D{Side, Side, 1}};
        gpu.cmd.copyBufferToImage(gpu.linear.buffer, images[i].image,
                                  vk::ImageLayout::eTransferDstOptimal, region, d);
    }
    for (vk::ImageMemoryBarrier2& barrier : barriers) {
        barrier.srcStageMask = S::eCopy;
        barrier.srcAccessMask = A::eTransferWrite;
        barrier.dstStageMask = S::eFragmentShader | S::eComputeShader;
        barrier.dstAccessMask = A::eShaderSampledRead;
        barrier.oldLayout = vk::ImageLayout::eTransferDstOptimal;
        barrier.newLayout = vk::ImageLayout::eShaderReadOnlyOptimal;
    }
    gpu.cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers}, d);
}

void BM_PlainCopy(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no Vulkan device or no guest memory");
        return;
    }
    std::array<Image, Count> images = MakeImages(gpu);
    for (auto _ : state) {
        Begin(gpu);
        RecordPlainCopies(gpu, images);
        SubmitAndWait(gpu);
    }
    DestroyImages(gpu, images);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Count * TextureBytes));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_PlainCopyIntoNewImages(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no Vulkan device or no guest memory");
        return;
    }
    for (auto _ : state) {
        std::array<Image, Count> images = MakeImages(gpu);
        Begin(gpu);
        RecordPlainCopies(gpu, images);
        SubmitAndWait(gpu);
        state.PauseTiming();
        DestroyImages(gpu, images);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Count * TextureBytes));
}
BENCHMARK(BM_PlainCopyIntoNewImages)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

} // namespace
