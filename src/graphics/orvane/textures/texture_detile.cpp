/*
 * Records compute dispatches that turn a tiled texture in one buffer into untiled levels in
 * another, with one pipeline for each pair of tile mode and element size. Start copies the device,
 * reads its limits and builds the set layout and pipelines; Stop destroys them and empties the
 * shared state. MakeTilingInfo fills the block the shader reads as its uniform buffer, which the
 * caller has to write into that buffer. Record picks the pipeline, pushes the buffers and splits
 * the work to fit the group limit. It records no barriers, so ordering its writes before later
 * reads is the caller's part.
 */
#include "graphics/orvane/textures/texture_detile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
#include <span>

#include "common/logging/log.h"
#include "graphics/amdgpu/tiling.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/pipeline.h"
#include "shaders/texture_detile_macro128_comp.h"
#include "shaders/texture_detile_macro128_words_comp.h"
#include "shaders/texture_detile_macro16_comp.h"
#include "shaders/texture_detile_macro16_words_comp.h"
#include "shaders/texture_detile_macro32_comp.h"
#include "shaders/texture_detile_macro32_words_comp.h"
#include "shaders/texture_detile_macro64_comp.h"
#include "shaders/texture_detile_macro64_words_comp.h"
#include "shaders/texture_detile_macro8_comp.h"
#include "shaders/texture_detile_macro8_words_comp.h"
#include "shaders/texture_detile_micro128_comp.h"
#include "shaders/texture_detile_micro128_words_comp.h"
#include "shaders/texture_detile_micro16_comp.h"
#include "shaders/texture_detile_micro16_words_comp.h"
#include "shaders/texture_detile_micro32_comp.h"
#include "shaders/texture_detile_micro32_words_comp.h"
#include "shaders/texture_detile_micro64_comp.h"
#include "shaders/texture_detile_micro64_words_comp.h"
#include "shaders/texture_detile_micro8_comp.h"
#include "shaders/texture_detile_micro8_words_comp.h"

namespace Orvane::TextureDetile {

namespace {

// The order of these two arrays fixes the layout of State::pipelines: modes are rows, element
// sizes are columns.
constexpr std::array<std::uint32_t, 4> TileModes = {9, 10, 13, 14};
constexpr std::array<std::uint32_t, 5> ElementBits = {8, 16, 32, 64, 128};
constexpr std::uint32_t GroupSize = 64;
// Elements one invocation turns, as the shader's RUN: 256 bytes, and at least 8.
constexpr std::uint32_t RunOf(std::uint32_t bits) {
    // A run is 256 elements at 8 bits, 64 at 32 bits and 16 at 128 bits. It has to agree with the
    // shader, because Record derives its group count and start elements from it.
    return std::max(2048 / bits, 8u);
}
constexpr std::uint32_t MacroPipeConfig = 12;

// Stop replaces the whole struct, so limits set by tests are lost with it and have to be set again
// after Start.
struct State {
    // A copy: callers may hand in a record that does not outlive the call.
    std::optional<Device> device;
    vk::DescriptorSetLayout set_layout;
    std::array<Pipeline, TileModes.size() * ElementBits.size()> pipelines{};
    std::uint32_t max_groups = 0;
    std::uint64_t max_range = 0;
    std::uint64_t test_range = 0;
};

State& TheState() {
    static State state;
    return state;
}

// Tests set it to make the programs of devices without 64-bit integers.
bool g_without_int64 = false;

using Program = std::span<const std::uint32_t>;

// The programs for 8, 16, 32, 64 and 128-bit texels: micro tiling, then macro; with 64-bit
// integers, then without.
constexpr std::array<std::array<Program, 4>, 5> Programs{{
    {Shaders::texture_detile_micro8_comp, Shaders::texture_detile_macro8_comp,
     Shaders::texture_detile_micro8_words_comp, Shaders::texture_detile_macro8_words_comp},
    {Shaders::texture_detile_micro16_comp, Shaders::texture_detile_macro16_comp,
     Shaders::texture_detile_micro16_words_comp, Shaders::texture_detile_macro16_words_comp},
    {Shaders::texture_detile_micro32_comp, Shaders::texture_detile_macro32_comp,
     Shaders::texture_detile_micro32_words_comp, Shaders::texture_detile_macro32_words_comp},
    {Shaders::texture_detile_micro64_comp, Shaders::texture_detile_macro64_comp,
     Shaders::texture_detile_micro64_words_comp, Shaders::texture_detile_macro64_words_comp},
    {Shaders::texture_detile_micro128_comp, Shaders::texture_detile_macro128_comp,
     Shaders::texture_detile_micro128_words_comp, Shaders::texture_detile_macro128_words_comp},
}};

// Any other texel size takes the 128-bit program.
Program ShaderFor(bool macro, bool int64, std::uint32_t bits) {
    const std::size_t row = bits == 8 ? 0 : bits == 16 ? 1 : bits == 32 ? 2 : bits == 64 ? 3 : 4;
    // Macro tiling adds 1 and missing 64-bit integers add 2, so a macro program without them is in
    // column 3.
    return Programs[row][(macro ? 1 : 0) + (int64 ? 0 : 2)];
}

// Index of the pipeline for a layout; none for untiled modes and other element sizes.
std::optional<std::size_t> PipelineIndex(std::uint32_t tile_mode, std::uint32_t bits) {
    // Mode 13 at 32 bits is row 2, column 2, which gives 2 * 5 + 2 = 12.
    const auto mode = std::find(TileModes.begin(), TileModes.end(), tile_mode);
    const auto size = std::find(ElementBits.begin(), ElementBits.end(), bits);
    if (mode == TileModes.end() || size == ElementBits.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(mode - TileModes.begin()) * ElementBits.size() +
           static_cast<std::size_t>(size - ElementBits.begin());
}

// The specialization constants of one tile mode and element size, or none where the shader's
// pipe function does not serve the mode.
struct Constants {
    std::array<std::uint32_t, 12> values{};
    std::array<vk::SpecializationMapEntry, 12> entries{};
    std::uint32_t count = 4;
    bool macro = false;
};

std::optional<Constants> ConstantsFor(std::uint32_t tile_mode, std::uint32_t bits) {
    const auto mode = static_cast<AmdGpu::TileMode>(tile_mode);
    const AmdGpu::ArrayMode array_mode = AmdGpu::GetArrayMode(mode);
    const auto micro_tile_mode = AmdGpu::GetMicroTileMode(mode);
    Constants c;
    // Assigning the short list also sets the values from 4 on to zero.
    c.values = {1, static_cast<std::uint32_t>(micro_tile_mode), 1, 0};
    if (AmdGpu::IsMacroTiled(array_mode)) {
        const std::uint32_t m = AmdGpu::CalculateMacrotileMode(mode, bits, 1);
        const std::uint32_t banks = AmdGpu::GetNumBanks(m);
        c.values[4] = static_cast<std::uint32_t>(array_mode);
        c.values[5] = AmdGpu::GetPipeConfig(mode);
        c.values[6] = AmdGpu::GetBankWidth(m);
        c.values[7] = AmdGpu::GetBankHeight(m);
        c.values[8] = banks;
        // The base-2 logarithm of the bank count, which is exact for powers of two: 16 banks give
        // 4.
        c.values[9] = static_cast<std::uint32_t>(std::countr_zero(banks));
        c.values[10] = AmdGpu::TileSplitBytes(mode, array_mode, micro_tile_mode, bits);
        c.values[11] = AmdGpu::GetMacrotileAspect(m);
        c.count = 12;
        c.macro = true;
        // The shader's pipe function is that of the one configuration these modes use.
        if (c.values[5] != MacroPipeConfig) {
            return std::nullopt;
        }
    }
    for (std::uint32_t i = 0; i < c.count; ++i) {
        // Each constant is four bytes at four times its id, matching the packed `values` array
        // that is handed over as the data.
        c.entries[i] = vk::SpecializationMapEntry{i, i * 4, 4};
    }
    return c;
}

} // namespace

// Describes the levels from first_level on, renumbered from 0, with offsets relative to the first
// uploaded byte. That matches a buffer which begins with that level.
TilingInfo MakeTilingInfo(const Textures::Layout& layout, std::uint32_t bank_swizzle) {
    TilingInfo info;
    info.bank_swizzle = bank_swizzle;
    // Both clamps keep first + i inside the layout's level array, whatever the layout says.
    const std::uint32_t first = std::min(layout.first_level, Textures::MaxLevels - 1);
    const std::uint32_t levels = std::min(layout.levels, Textures::MaxLevels);
    // Shifted along with the levels, so bit 0 belongs to the first uploaded one. With first_level
    // 2 and 10 levels, num_mips is 8 and old bit 2 becomes bit 0.
    info.micro_tiled_mips = layout.micro_tiled_mask >> first;
    info.num_mips = levels > first ? levels - first : 0;
    const auto blocks = [&layout](std::uint32_t value) {
        if (!layout.block_compressed) {
            return value;
        }
        // Block-compressed sizes are turned from texels into 4 x 4 blocks, rounded up: 10 texels
        // make 3 blocks. Zero still counts as one block.
        return value == 0 ? 1u : (value + 3) >> 2;
    };
    for (std::uint32_t i = 0; i < info.num_mips; ++i) {
        const Textures::LevelLayout& level = layout.level[first + i];
        // Pitch sits in the low 16 bits and padded height in the high 16. A compressed level of
        // 256 x 64 is packed as 64 | 16 << 16.
        info.mips[i] = MipInfo{level.size, blocks(level.pitch) | blocks(level.padded_height) << 16,
                               level.offset - layout.first_offset};
    }
    return info;
}

bool Start(const Device& device) {
    // Makes a second Start possible without leaking the pipelines and set layout of the first.
    Stop();
    State& s = TheState();
    s.device = device;
    const auto& d = device.dispatch;
    const vk::PhysicalDeviceLimits limits = device.gpu.getProperties(d).limits;
    s.max_groups = limits.maxComputeWorkGroupCount[0];
    s.max_range = limits.maxStorageBufferRange;
    // The device turns 64-bit integers on wherever they are supported.
    const bool int64 = !g_without_int64 && device.gpu.getFeatures(d).shaderInt64 == VK_TRUE;
    using T = vk::DescriptorType;
    const auto compute = vk::ShaderStageFlagBits::eCompute;
    const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{
        vk::DescriptorSetLayoutBinding{0, T::eStorageBuffer, 1, compute},
        vk::DescriptorSetLayoutBinding{1, T::eStorageBuffer, 1, compute},
        vk::DescriptorSetLayoutBinding{2, T::eUniformBuffer, 1, compute}};
    s.set_layout = MakePushSetLayout(device, bindings);
    if (!s.set_layout) {
        LOG_ERROR(Render_Vulkan, "Orvane: no set layout for the detile pipelines");
        return false;
    }
    // Made together on the builder threads: one after another they hold the start up.
    PipelineBatch batch{*s.device};
    for (const std::uint32_t mode : TileModes) {
        for (const std::uint32_t bits : ElementBits) {
            // A mode the shader does not serve stays without a pipeline and fails the start.
            if (const std::optional<Constants> c = ConstantsFor(mode, bits)) {
                const vk::SpecializationInfo specialization{c->count, c->entries.data(),
                                                            c->count * 4, c->values.data()};
                // The index can be dereferenced unchecked, as mode and bits come from the very
                // arrays that PipelineIndex searches.
                batch.Add(s.pipelines[*PipelineIndex(mode, bits)],
                          ShaderFor(c->macro, int64, bits), 4, {&s.set_layout, 1},
                          &specialization, "detile compute");
            }
        }
    }
    // The result is not needed: the loop below looks at every pipeline, which also catches modes
    // that were never added to the batch, and names each one missing.
    static_cast<void>(batch.Build());
    bool all = true;
    for (const std::uint32_t mode : TileModes) {
        for (const std::uint32_t bits : ElementBits) {
            if (!s.pipelines[*PipelineIndex(mode, bits)].pipeline) {
                LOG_ERROR(Render_Vulkan, "Orvane: no detile pipeline for tile mode {}, {} bits",
                          mode, bits);
                all = false;
            }
        }
    }
    // It is all or nothing: one missing pipeline destroys the others, and Record then refuses
    // every layout because the device is gone.
    if (!all) {
        Stop();
    }
    return all;
}

void Stop() {
    State& s = TheState();
    // Without a device nothing was made, so a call before Start or a second Stop does nothing.
    if (!s.device) {
        return;
    }
    for (Pipeline& pipeline : s.pipelines) {
        Pipeline::Destroy(*s.device, pipeline);
    }
    if (s.set_layout) {
        s.device->device.destroyDescriptorSetLayout(s.set_layout, nullptr, s.device->dispatch);
    }
    // Comes last, since it also drops the device copy that the destroy calls above need.
    s = State{};
}

// Returns false before recording a single command, so after a refusal the caller may destroy the
// buffers straight away. After true they have to live until the commands have run.
bool Record(vk::CommandBuffer cmd, vk::Buffer tiled, vk::DeviceSize tiled_offset, vk::Buffer output,
            vk::Buffer tiling, vk::DeviceSize tiling_offset, const Textures::Layout& layout) {
    State& s = TheState();
    const auto index = PipelineIndex(layout.tile_mode, layout.bits_per_element);
    // A test limit can only lower the device's range, never raise it; 0 means no test limit.
    const std::uint64_t range =
        s.test_range != 0 ? std::min(s.test_range, s.max_range) : s.max_range;
    // Input and output are each bound as one storage buffer of first_bytes, so that size has to
    // fit the device's largest range. The index is empty for untiled modes and unlisted element
    // sizes.
    if (!s.device || !index || layout.first_bytes == 0 || layout.first_bytes > range) {
        return false;
    }
    const Pipeline& pipeline = s.pipelines[*index];
    const auto& d = s.device->dispatch;
    const vk::DeviceSize bytes = layout.first_bytes;
    const vk::DescriptorBufferInfo input_info{tiled, tiled_offset, bytes};
    const vk::DescriptorBufferInfo output_info{output, 0, bytes};
    const vk::DescriptorBufferInfo tiling_info{tiling, tiling_offset, TilingInfoRange};
    using T = vk::DescriptorType;
    // Binding 0 is the tiled input, 1 the output and 2 the tiling block, in the order of the set
    // layout made by Start.
    const std::array<vk::WriteDescriptorSet, 3> writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, T::eStorageBuffer, nullptr, &input_info},
        vk::WriteDescriptorSet{{}, 1, 0, 1, T::eStorageBuffer, nullptr, &output_info},
        vk::WriteDescriptorSet{{}, 2, 0, 1, T::eUniformBuffer, nullptr, &tiling_info}};
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline.pipeline, d);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, pipeline.layout, 0, writes, d);
    // One invocation per run of elements, in as many dispatches as the device's group count
    // limit asks for; the shader drops the elements past the last one.
    const std::uint64_t elements = bytes / (layout.bits_per_element / 8);
    const std::uint64_t per_group = std::uint64_t{GroupSize} * RunOf(layout.bits_per_element);
    // Rounded up, so a partly filled last group still runs. A 1024 x 1024 level at 32 bits has
    // 1048576 elements, and with 64 * 64 = 4096 per group it takes 256 groups.
    const std::uint64_t groups = (elements + per_group - 1) / per_group;
    // At least one group per dispatch; with a limit of 0 the loop below would never advance.
    const std::uint64_t most = std::max<std::uint32_t>(s.max_groups, 1);
    for (std::uint64_t done = 0; done < groups;) {
        const std::uint64_t count = std::min(groups - done, most);
        // Workgroup ids start from 0 in every dispatch, so the shader is told its first element.
        // With a limit of 100, those 256 groups go as 100, 100 and 56, starting at elements 0,
        // 409600 and 819200.
        const auto first = static_cast<std::uint32_t>(done * per_group);
        cmd.pushConstants(pipeline.layout, vk::ShaderStageFlagBits::eCompute, 0, 4, &first, d);
        cmd.dispatch(static_cast<std::uint32_t>(count), 1, 1, d);
        done += count;
    }
    return true;
}

} // namespace Orvane::TextureDetile

namespace Orvane::TextureDetileDetail {

// Takes effect only after Start, which overwrites max_groups with the device's own limit.
void LimitGroups(std::uint32_t groups) {
    TextureDetile::TheState().max_groups = groups;
}

// Has to follow Start as well, because the Stop inside it clears test_range.
void LimitRange(std::uint64_t bytes) {
    TextureDetile::TheState().test_range = bytes;
}

// Has to come before Start, which picks the programs. The flag lies outside State, so it survives
// Stop and holds until it is set back.
void StartWithoutInt64(bool without) {
    TextureDetile::g_without_int64 = without;
}

} // namespace Orvane::TextureDetileDetail
