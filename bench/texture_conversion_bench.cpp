// Converting game textures on the machine's Vulkan driver under an X server (xvfb-run): 64 MiB
// of macro-tiled 32-bit textures (sixteen 1024x1024 images, tile mode 10, made by the tests'
// tiler) through the whole conversion (the copy thread's chunked copy out of game memory, the
// detile dispatch and the copies into the images, one submission waited for with a fence),
// against a plain vkCmdCopyBufferToImage of the same bytes from a ready staging buffer into
// sixteen images of the same shape (the goal: at most 4 times the plain copy). Each side copies
// into images in the same state: new ones made inside the timed work (a first conversion, and
// the plain copy into new images), or images made before (a refill, and the plain copy).
// Everything reports wall time, the process's CPU time (the copy thread's and the driver's
// threads' included) and the GPU's time by timestamps around its commands. The textures lie in
// guest memory the memory manager maps, as a game's do: the copy thread's checks of host memory
// outside the guest's areas, which no game texture takes, would ask the kernel about each page.
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_gpu.h"
#include "common/stream_copy.h"
#include "core/memory.h"
#include "graphics/orvane/textures/texture_conversion.h"
#include "graphics/orvane/textures/texture_detile.h"
#include "graphics/orvane/textures/texture_layout.h"
#include "graphics/orvane/textures/texture_plan.h"
#include "graphics/orvane/textures/texture_slots.h"
#include "graphics/orvane/textures/texture_tiler.h"
#include "graphics/orvane/textures/textures.h"

namespace {

using namespace Orvane;
namespace T = Orvane::Textures;

constexpr std::uint32_t Count = 16;
constexpr std::uint32_t Side = 1024;
constexpr std::uint32_t TileMode = 10;
constexpr std::uint64_t TextureBytes = std::uint64_t{Side} * Side * 4;
constexpr vk::Format Format = vk::Format::eR8G8B8A8Uint;
using Clock = std::chrono::steady_clock;

struct Gpu : Bench::GpuBase {
    std::uint8_t* guest = nullptr;
    std::array<T::Source, Count> sources{};
    // The game's bytes as the plain copy takes them: the same texels in rows.
    Buffer linear;
    // Two timestamps around the GPU work of one submission.
    vk::QueryPool queries;
    std::uint64_t frame = 1;
    bool made = false;
};

using Bench::Begin;
using Bench::SubmitAndWait;

// Records `record` between two timestamps, submits it and waits for it: the GPU's milliseconds
// between the stamps, negative when they could not be read.
template <class Record>
double SubmitTimed(Gpu& gpu, const Record& record) {
    const auto& d = gpu.device.dispatch;
    Begin(gpu);
    gpu.cmd.resetQueryPool(gpu.queries, 0, 2, d);
    gpu.cmd.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, gpu.queries, 0, d);
    record();
    gpu.cmd.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, gpu.queries, 1, d);
    SubmitAndWait(gpu);
    std::array<std::uint64_t, 2> stamps{};
    const vk::Result read = gpu.device.device.getQueryPoolResults(
        gpu.queries, 0, 2, sizeof(stamps), stamps.data(), sizeof(std::uint64_t),
        vk::QueryResultFlagBits::e64 | vk::QueryResultFlagBits::eWait, d);
    if (read != vk::Result::eSuccess || stamps[1] < stamps[0]) {
        return -1.0;
    }
    return gpu.device.timestamp_period * static_cast<double>(stamps[1] - stamps[0]) * 1e-6;
}

// The GPU's time by timestamps a run, and the bytes, of the iterations done.
void Report(benchmark::State& state, double stamped_ms) {
    state.counters["stamped_ms"] = stamped_ms / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Count * TextureBytes));
}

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
    Core::VAddr base = 0;
    if (Core::MemoryManager::Instance().MapMemory(&base, {.size = Count * TextureBytes,
                                                          .prot = Core::MemoryProt::CpuReadWrite,
                                                          .type = Core::VirtualAreaType::Flexible,
                                                          .name = "bench"}) != 0) {
        return false;
    }
    gpu.guest = reinterpret_cast<std::uint8_t*>(base);
    gpu.linear = gpu.memory->CreateBuffer(Count * TextureBytes,
                                          vk::BufferUsageFlagBits::eTransferSrc,
                                          Placement::Staging);
    if (gpu.linear.mapped == nullptr) {
        return false;
    }
    for (std::uint32_t i = 0; i < Count; ++i) {
        const std::uint64_t address = base + i * TextureBytes;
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
        if (made->made) {
            const auto pool = made->device.device.createQueryPool(
                vk::QueryPoolCreateInfo{{}, vk::QueryType::eTimestamp, 2}, nullptr,
                made->device.dispatch);
            made->queries = pool.value;
            made->made = pool.result == vk::Result::eSuccess;
        }
        return made;
    }();
    return *gpu;
}

// Wall time and the process's CPU time, in milliseconds.
void InMilliseconds(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}

// The GPU, or null with the benchmark skipped when it could not be made.
Gpu* ReadyGpu(benchmark::State& state) {
    Gpu& gpu = TheGpu();
    if (!gpu.made) {
        state.SkipWithError("no Vulkan device, timestamps or guest memory");
        return nullptr;
    }
    return &gpu;
}

// Slots for the sixteen textures, as the init hook would give them.
std::array<std::uint32_t, Count> TakeSlots(const Gpu& gpu) {
    TexturesDetail::ResetSlots();
    std::array<std::uint32_t, Count> slots{};
    std::scoped_lock lock{T::SlotMutex()};
    for (std::uint32_t i = 0; i < Count; ++i) {
        slots[i] = T::TakeSlot();
        T::Lists().sources[slots[i]] = gpu.sources[i];
        T::Own(slots[i], 0x7000000 + slots[i] * 0x80, false);
    }
    return slots;
}

// Where a conversion's time goes: starting (buffers, and images unless refilling), the copy
// thread's copy after the starts, and recording with the GPU's detile and copies; the GPU's
// part also by timestamps.
struct Phases {
    double start_ms = 0;
    double copy_ms = 0;
    double gpu_ms = 0;
    double stamped_ms = 0;
};

// Starts the sixteen conversions, into new images or as refills of the slots' images.
bool StartAll(Gpu& gpu, const std::array<std::uint32_t, Count>& slots, bool refill) {
    for (std::uint32_t i = 0; i < Count; ++i) {
        const std::uint32_t slot = slots[i];
        const auto generation = static_cast<std::uint32_t>(T::Lists().generation[slot]);
        if (T::StartUpload(slot, gpu.sources[i], generation, 0, !refill, true, refill) !=
            T::Begun::Started) {
            return false;
        }
    }
    return true;
}

// Starts, copies and records the sixteen conversions and waits for their GPU work.
bool Convert(Gpu& gpu, const std::array<std::uint32_t, Count>& slots, bool refill, Phases& phases) {
    auto mark = Clock::now();
    const auto lap = [&mark](double& phase) {
        const auto now = Clock::now();
        phase += std::chrono::duration<double, std::milli>(now - mark).count();
        mark = now;
    };
    if (!StartAll(gpu, slots, refill)) {
        return false;
    }
    lap(phases.start_ms);
    TexturesDetail::WaitForCopies();
    lap(phases.copy_ms);
    phases.stamped_ms += SubmitTimed(gpu, [&gpu] { T::RecordConversions(gpu.cmd, gpu.frame); });
    lap(phases.gpu_ms);
    for (const std::uint32_t slot : slots) {
        if (!T::PlanOf(slot).image.image || T::PlanOf(slot).frame != gpu.frame) {
            return false;
        }
    }
    return true;
}

void Report(benchmark::State& state, const Phases& phases) {
    const auto n = static_cast<double>(state.iterations());
    state.counters["start_ms"] = phases.start_ms / n;
    state.counters["copy_ms"] = phases.copy_ms / n;
    state.counters["gpu_ms"] = phases.gpu_ms / n;
    Report(state, phases.stamped_ms);
}

// Into new images, as a first conversion makes them, or into the images the slots already hold,
// as a refill writes them.
void RunConversions(benchmark::State& state, bool refill) {
    Gpu* ready = ReadyGpu(state);
    if (ready == nullptr) {
        return;
    }
    Gpu& gpu = *ready;
    const std::array<std::uint32_t, Count> slots = TakeSlots(gpu);
    // Once untimed: the driver builds the pipelines' code at their first dispatch, and a refill
    // needs the images.
    Phases phases;
    bool converted = Convert(gpu, slots, false, phases);
    const auto next_frame = [&gpu, refill] {
        if (refill) {
            // The frame's staging and output buffers go, the images stay.
            T::ReleaseOld(gpu.frame + 1, gpu.frame);
        } else {
            // The images, staging and output buffers go; the slots stay.
            TexturesDetail::ResetConversions();
        }
        ++gpu.frame;
    };
    next_frame();
    phases = {};
    for (auto _ : state) {
        converted = converted && Convert(gpu, slots, refill, phases);
        if (!converted) {
            state.SkipWithError("a texture was not converted");
            break;
        }
        state.PauseTiming();
        next_frame();
        state.ResumeTiming();
    }
    Report(state, phases);
    TexturesDetail::ResetConversions();
    TexturesDetail::ResetSlots();
}

// Against the plain copy into new images.
void BM_Conversion(benchmark::State& state) {
    RunConversions(state, false);
}
BENCHMARK(BM_Conversion)->Apply(InMilliseconds);

// Against the plain copy into images made before.
void BM_ConversionRefill(benchmark::State& state) {
    RunConversions(state, true);
}
BENCHMARK(BM_ConversionRefill)->Apply(InMilliseconds);

// Refills as the game's frames make them: each frame records the refill whose copy ran during the
// frame before, submits it, starts the next refill, and waits for its GPU work, so the copy
// thread's copy runs beside the detile and the copies into images. A frame's time is what one
// refill costs when refills follow each other; the copy thread's wait is counted apart.
void BM_ConversionRefillInFrames(benchmark::State& state) {
    Gpu* ready = ReadyGpu(state);
    if (ready == nullptr) {
        return;
    }
    Gpu& gpu = *ready;
    const auto& d = gpu.device.dispatch;
    const std::array<std::uint32_t, Count> slots = TakeSlots(gpu);
    Phases phases;
    bool converted = Convert(gpu, slots, false, phases);
    T::ReleaseOld(gpu.frame + 1, gpu.frame);
    ++gpu.frame;
    // One frame: the started refill recorded and submitted, then the next one started while the
    // GPU works.
    double wait_ms = 0;
    const auto frame = [&](bool start_next) {
        const auto before = Clock::now();
        TexturesDetail::WaitForCopies();
        wait_ms += std::chrono::duration<double, std::milli>(Clock::now() - before).count();
        Begin(gpu);
        T::RecordConversions(gpu.cmd, gpu.frame);
        static_cast<void>(gpu.cmd.end(d));
        const vk::SubmitInfo submit{{}, {}, gpu.cmd};
        static_cast<void>(gpu.device.queue.submit(1, &submit, gpu.fence, d));
        const bool started = !start_next || StartAll(gpu, slots, true);
        static_cast<void>(gpu.device.device.waitForFences(1, &gpu.fence, VK_TRUE, ~0ull, d));
        static_cast<void>(gpu.device.device.resetFences(1, &gpu.fence, d));
        bool recorded = started;
        for (const std::uint32_t slot : slots) {
            recorded = recorded && T::PlanOf(slot).frame == gpu.frame;
        }
        T::ReleaseOld(gpu.frame + 1, gpu.frame);
        ++gpu.frame;
        return recorded;
    };
    converted = converted && StartAll(gpu, slots, true);
    // Once untimed: the pipelines' code and the staging blocks of two refills at once are met.
    converted = converted && frame(true);
    wait_ms = 0;
    for (auto _ : state) {
        converted = converted && frame(true);
        if (!converted) {
            state.SkipWithError("a texture was not converted");
            break;
        }
    }
    frame(false);
    state.counters["copy_wait_ms"] = wait_ms / static_cast<double>(state.iterations());
    Report(state, 0.0);
    TexturesDetail::ResetConversions();
    TexturesDetail::ResetSlots();
}
BENCHMARK(BM_ConversionRefillInFrames)->Apply(InMilliseconds);

// The detile dispatches alone, from ready buffers: the tiled bytes after one tiling block, into
// one output buffer a texture.
void BM_DetileOnly(benchmark::State& state) {
    Gpu* ready = ReadyGpu(state);
    if (ready == nullptr) {
        return;
    }
    Gpu& gpu = *ready;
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
    const auto detile = [&] {
        for (std::uint32_t i = 0; i < Count; ++i) {
            TextureDetile::Record(gpu.cmd, tiled.buffer, T::StagingOffset + i * TextureBytes,
                                  outputs[i].buffer, tiled.buffer, 0, layout);
        }
    };
    // Once untimed: the driver builds the pipeline's code at its first dispatch, and the new
    // outputs get their pages.
    SubmitTimed(gpu, detile);
    double stamped = 0;
    for (auto _ : state) {
        stamped += SubmitTimed(gpu, detile);
    }
    gpu.memory->Destroy(tiled);
    for (Buffer& output : outputs) {
        gpu.memory->Destroy(output);
    }
    Report(state, stamped);
}
BENCHMARK(BM_DetileOnly)->Apply(InMilliseconds);

// The copy thread's step alone, its floor: the textures' bytes out of guest memory into staging
// pages met before, as a refill's recycled buffers are, each chunk faulted in first and copied
// with streaming stores, without the slot checks.
void BM_StagingCopyOnly(benchmark::State& state) {
    Gpu* ready = ReadyGpu(state);
    if (ready == nullptr) {
        return;
    }
    Gpu& gpu = *ready;
    Buffer staging = gpu.memory->CreateBuffer(Count * TextureBytes,
                                              vk::BufferUsageFlagBits::eStorageBuffer,
                                              Placement::Staging);
    if (staging.mapped == nullptr) {
        state.SkipWithError("no staging buffer");
        return;
    }
    const auto copy = [&] {
        for (std::uint64_t offset = 0; offset < Count * TextureBytes; offset += T::ChunkBytes) {
            Common::FaultInForStores(staging.mapped + offset, T::ChunkBytes);
            Common::StreamCopy(staging.mapped + offset, gpu.guest + offset, T::ChunkBytes);
        }
        benchmark::DoNotOptimize(staging.mapped);
    };
    // Once untimed: the pages are met.
    copy();
    for (auto _ : state) {
        copy();
    }
    gpu.memory->Destroy(staging);
    Report(state, 0.0);
}
BENCHMARK(BM_StagingCopyOnly)->Apply(InMilliseconds);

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
    Gpu* ready = ReadyGpu(state);
    if (ready == nullptr) {
        return;
    }
    Gpu& gpu = *ready;
    std::array<Image, Count> images = MakeImages(gpu);
    double stamped = 0;
    for (auto _ : state) {
        stamped += SubmitTimed(gpu, [&] { RecordPlainCopies(gpu, images); });
    }
    DestroyImages(gpu, images);
    Report(state, stamped);
}
BENCHMARK(BM_PlainCopy)->Apply(InMilliseconds);

void BM_PlainCopyIntoNewImages(benchmark::State& state) {
    Gpu* ready = ReadyGpu(state);
    if (ready == nullptr) {
        return;
    }
    Gpu& gpu = *ready;
    double stamped = 0;
    for (auto _ : state) {
        std::array<Image, Count> images = MakeImages(gpu);
        stamped += SubmitTimed(gpu, [&] { RecordPlainCopies(gpu, images); });
        state.PauseTiming();
        DestroyImages(gpu, images);
        state.ResumeTiming();
    }
    Report(state, stamped);
}
BENCHMARK(BM_PlainCopyIntoNewImages)->Apply(InMilliseconds);

} // namespace
