/*
 * Creates Vulkan pipelines, singly or in batches, and keeps the driver's pipeline cache on disk
 * between runs. PipelineBatch gathers jobs through Add, and Build runs them on the caller together
 * with one shared set of builder threads. Books counts the builds in flight and lists the
 * pipelines in the making, which PipelineProgress and ReportBuilds read. LoadPipelineCache has to
 * run before a cache can be used or saved; when the last counted build ends, EndBuild writes it
 * back. Creation holds the cache lock shared, and SavePipelineCache holds it exclusively while it
 * reads the data.
 */
#include "graphics/orvane/pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/thread.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane {

namespace {

using Clock = std::chrono::steady_clock;

// Handed out by PipelineProgress as the expected total; nothing here compares it with the count
// made.
constexpr std::uint32_t ExpectedPipelines = 338;
// These four are matched by PatchedCode in the SPIR-V words: a SpecId decoration with the value
// 100 names an id, and the OpSpecConstant that defines this id holds the value to replace.
constexpr std::uint32_t SpecIdDecoration = 1;
constexpr std::uint32_t TextureSlotSpecId = 100;
constexpr std::uint16_t OpDecorate = 71;
constexpr std::uint16_t OpSpecConstant = 50;
// A driver's cache data is a few MiB; anything this large is not ours.
constexpr std::uint64_t MaxCacheFileBytes = 1ull << 30;

// The pointer leads to the building thread's own t_current_build, so an entry must leave the list
// before that thread ends. PipelineBatch::Erase removes it.
struct Making {
    const CurrentBuild* build;
    std::int64_t since_ns;
};

struct Books {
    std::mutex builds_mutex;
    std::condition_variable builds_done;
    int builds_in_flight = 0;
    // Guards the making list, the count made and every write of a thread's build; taken after
    // builds_mutex when both are held.
    std::mutex making_mutex;
    std::uint32_t pipelines_made = 0;
    std::vector<Making> making;
    // Shared by the threads creating pipelines, so that they run in parallel; exclusive in
    // SavePipelineCache while it reads the cache's data.
    std::shared_mutex cache_lock;
    std::chrono::nanoseconds report_period = std::chrono::seconds{30};
    // Null stands for the steady clock. It is atomic because build threads read it in BooksNow
    // while SetClock may be changing it.
    std::atomic<std::int64_t (*)()> now_ns{nullptr};
};

Books& TheBooks() {
    // Never freed: detached build threads may end after main returns.
    static Books* books = new Books();
    return *books;
}

// One per thread, so a thread can note one pipeline at a time. It is written by its own thread but
// read by others through Books::making, hence the making_mutex around each write.
thread_local CurrentBuild t_current_build;

std::int64_t BooksNow() {
    if (const auto seam = TheBooks().now_ns.load(std::memory_order_relaxed)) {
        return seam();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// The jobs of one Build call, served by its caller and the shared builder threads.
struct BatchRun {
    std::vector<std::function<void()>>* jobs;
    // Runs past the number of jobs, since every thread that finds none left has still added one.
    // At or above jobs->size() it means that nothing is left to take, not how many were taken.
    std::atomic<std::size_t> next{0};
    // Under the builders' mutex: jobs done, and workers on the run, which it is to outlive.
    std::size_t done = 0;
    std::size_t workers = 0;
    std::condition_variable finished;

    // The count of jobs alone is not enough. A worker may join while one job is left and then lose
    // it to the caller: all jobs are done, yet the worker still reads the run, which lies on the
    // stack of Build.
    bool Over() const {
        return done == jobs->size() && workers == 0;
    }

    // Runs jobs until none is left to take; how many it ran.
    std::size_t Work() {
        // The count is kept locally and added to `done` by the caller of Work under the mutex, so
        // the jobs themselves run without touching it.
        std::size_t ran = 0;
        for (std::size_t i = next.fetch_add(1); i < jobs->size(); i = next.fetch_add(1)) {
            (*jobs)[i]();
            ++ran;
        }
        return ran;
    }
};

// One set of builder threads for every batch, one fewer than the CPUs the process may use (each
// caller works too), so that batches of several passes at once share the CPUs instead of each
// bringing threads of its own.
struct Builders {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<BatchRun*> runs;
    std::size_t threads = 0;

    // The mutex is held everywhere except during Work. The loop has no exit.
    void Serve() {
        std::unique_lock guard{mutex};
        for (;;) {
            wake.wait(guard, [this] { return !runs.empty(); });
            // The run stays at the front while it is being served, so that other threads woken for
            // it can join. It leaves the queue when its jobs are all taken, or when Build erases
            // it.
            BatchRun* const run = runs.front();
            // Whoever finds no job left takes the run off the queue.
            if (run->next.load() >= run->jobs->size()) {
                runs.pop_front();
                continue;
            }
            // Has to be counted before the mutex is released. Otherwise Build could find the run
            // over and return, and Work would use a run that no longer exists.
            ++run->workers;
            guard.unlock();
            const std::size_t ran = run->Work();
            guard.lock();
            run->done += ran;
            --run->workers;
            if (run->Over()) {
                run->finished.notify_all();
            }
        }
    }

    // Call it with the mutex held, as Build does: it guards `threads`, and the new threads wait
    // for it before they look at the queue. The number only grows, and a later call tries again
    // for threads that could not be started.
    void Grow(std::size_t wanted) {
        while (threads < wanted) {
            try {
                std::thread{[this] { Serve(); }}.detach();
            } catch (const std::system_error&) {
                // The builds go on with the threads that run.
                return;
            }
            ++threads;
        }
    }
};

Builders& TheBuilders() {
    // Never freed: the builder threads live for the run.
    static Builders* builders = new Builders();
    return *builders;
}

// The path and the size are guarded by the mutex. The device is atomic because EndBuild reads it
// without the lock. An empty path means that there is nowhere to save.
struct SaveState {
    std::mutex mutex;
    std::atomic<const Device*> device{nullptr};
    std::filesystem::path path;
    // Bytes last read from or written to the file; SavePipelineCache skips its work while the
    // cache still has this size.
    std::uint64_t last_size = 0;
};

SaveState& TheSaveState() {
    // Never freed, since a detached build thread may still come here through EndBuild.
    static SaveState* state = new SaveState();
    return *state;
}

// Ends one counted build; the last one to end saves the cache.
void EndBuild() {
    Books& books = TheBooks();
    bool last = false;
    {
        std::scoped_lock lock{books.builds_mutex};
        --books.builds_in_flight;
        // Decided under the lock, so that just the build which brings the count to zero sees it.
        // The save comes after the lock is released, because SavePipelineCache takes builds_mutex
        // itself and would deadlock.
        last = books.builds_in_flight == 0;
    }
    books.builds_done.notify_all();
    const Device* device = TheSaveState().device.load();
    if (last && device != nullptr) {
        SavePipelineCache(*device);
    }
}

// Takes the running hash as its start, so that several pieces can be chained into one value, as
// PipelineKey does; the first piece starts from FnvBasis.
std::uint64_t Fnv1a(const void* data, std::size_t size, std::uint64_t hash) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    }
    return hash;
}
constexpr std::uint64_t FnvBasis = 0xcbf29ce484222325ull;

// Finds the constant declared with SpecId 100 and gives it the highest texture slot, in a copy.
std::vector<std::uint32_t> PatchedCode(std::span<const std::uint32_t> code) {
    // A SPIR-V module starts with five header words, so fewer than six hold no instruction. An
    // empty result means "use the code as it is".
    if (code.size() < 6) {
        return {};
    }
    std::optional<std::uint32_t> target;
    for (std::size_t at = 5; at < code.size();) {
        // The first word of an instruction has its length in words in the upper half and its
        // opcode in the lower: 0x00040047 is a four-word instruction with opcode 71, OpDecorate.
        const std::uint32_t words = code[at] >> 16;
        const std::uint32_t opcode = code[at] & 0xFFFF;
        // A length of zero would keep the loop in place forever, and one past the end would make
        // the operand reads below leave the code.
        if (words == 0 || words > code.size() - at) {
            break;
        }
        // One pass is enough, because SPIR-V puts decorations before the constants they refer to.
        // The decoration's words are target id, decoration and value; those of the constant are
        // type, result id and value.
        if (opcode == OpDecorate && words == 4 && code[at + 2] == SpecIdDecoration &&
            code[at + 3] == TextureSlotSpecId) {
            target = code[at + 1];
        } else if (opcode == OpSpecConstant && words == 4 && target && code[at + 2] == *target) {
            std::vector<std::uint32_t> copy(code.begin(), code.end());
            // The last word is the constant's default value. A capacity of 1024 gives 1023, the
            // highest index. Since the default itself is changed, pipelines need no specialization
            // info for it.
            copy[at + 3] = Textures::Capacity() - 1;
            return copy;
        }
        at += words;
    }
    return {};
}

vk::ResultValue<vk::ShaderModule> MakeModule(const Device& device,
                                             std::span<const std::uint32_t> code) {
    // This copy has to live until the module is created, because `used` may point into it.
    const std::vector<std::uint32_t> patched = PatchedCode(code);
    const std::span<const std::uint32_t> used = patched.empty() ? code : patched;
    const vk::ShaderModuleCreateInfo info{{}, used.size() * sizeof(std::uint32_t), used.data()};
    vk::ShaderModule module;
    const vk::Result result = device.device.createShaderModule(&info, nullptr, &module,
                                                               device.dispatch);
    return {result, result == vk::Result::eSuccess ? module : vk::ShaderModule{}};
}

vk::Result MakeLayout(const Device& device, vk::ShaderStageFlags stages, std::uint32_t push_size,
                      std::span<const vk::DescriptorSetLayout> set_layouts,
                      vk::PipelineLayout& layout) {
    const vk::PushConstantRange range{stages, 0, push_size};
    vk::PipelineLayoutCreateInfo info{{}, static_cast<std::uint32_t>(set_layouts.size()),
                                      set_layouts.data()};
    // Vulkan does not accept a push constant range of size zero, so without push constants the
    // layout gets no range at all.
    if (push_size != 0) {
        info.pushConstantRangeCount = 1;
        info.pPushConstantRanges = &range;
    }
    const vk::Result result =
        device.device.createPipelineLayout(&info, nullptr, &layout, device.dispatch);
    if (result != vk::Result::eSuccess) {
        layout = vk::PipelineLayout{};
    }
    return result;
}

// Clearing alpha wins over the other flags, then premultiplied keeps the target's alpha, and only
// without both does keep_alpha decide. For example premultiplied alone gives keep = true: colour
// is src * 1 + dst * (1 - src alpha), and alpha is src * 0 + dst * 1, the old value.
vk::PipelineColorBlendAttachmentState DerivedBlend(const GraphicsPipelineInfo& info) {
    const bool keep = (info.clear_alpha || info.premultiplied) ? !info.clear_alpha : info.keep_alpha;
    const bool blending = info.blend || info.premultiplied;
    vk::PipelineColorBlendAttachmentState state;
    state.blendEnable = blending;
    state.srcColorBlendFactor =
        info.premultiplied ? vk::BlendFactor::eOne : vk::BlendFactor::eSrcAlpha;
    state.dstColorBlendFactor = vk::BlendFactor::eOneMinusSrcAlpha;
    state.colorBlendOp = vk::BlendOp::eAdd;
    state.srcAlphaBlendFactor =
        (keep || info.clear_alpha) ? vk::BlendFactor::eZero : vk::BlendFactor::eOne;
    state.dstAlphaBlendFactor = keep ? vk::BlendFactor::eOne : vk::BlendFactor::eZero;
    state.alphaBlendOp = vk::BlendOp::eAdd;
    using C = vk::ColorComponentFlagBits;
    // With blending on, the alpha factors already protect a kept alpha. With blending off the
    // factors have no effect, so alpha is kept by leaving it out of the write mask.
    state.colorWriteMask = (blending || !keep) ? (C::eR | C::eG | C::eB | C::eA)
                                               : (C::eR | C::eG | C::eB);
    return state;
}

} // namespace

std::uint64_t ShaderCodeHash(const void* code, std::size_t bytes) {
    return Fnv1a(code, bytes, FnvBasis);
}

std::string StageText(const char* name, std::uint64_t hash, std::uint64_t words) {
    return fmt::format("{} {:016x} of {} words", name, hash, words);
}

vk::DescriptorSetLayout Device::CreateDescriptorSetLayout(
    const Device& device, const VkDescriptorSetLayoutBinding* bindings, std::uint32_t count) {
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = count;
    info.pBindings = bindings;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    // A refusal leaves the null handle, which is the caller's sign of it.
    static_cast<void>(device.dispatch.vkCreateDescriptorSetLayout(
        static_cast<VkDevice>(device.device), &info, nullptr, &layout));
    return vk::DescriptorSetLayout{layout};
}

// Also right for a pipeline that was made only in part, such as one with a layout but no pipeline.
// The reset makes a second call do nothing.
void Pipeline::Destroy(const Device& device, Pipeline& pipeline) {
    if (pipeline.pipeline) {
        device.device.destroyPipeline(pipeline.pipeline, nullptr, device.dispatch);
    }
    if (pipeline.layout) {
        device.device.destroyPipelineLayout(pipeline.layout, nullptr, device.dispatch);
    }
    pipeline = {};
}

// True for an empty span. A pipeline with just its layout counts as not made.
bool AllMade(std::span<const Pipeline> pipelines) {
    return std::ranges::all_of(pipelines, [](const Pipeline& p) { return bool(p.pipeline); });
}

vk::DescriptorSetLayout MakePushSetLayout(const Device& device,
                                          std::span<const vk::DescriptorSetLayoutBinding> bindings) {
    const auto made = device.device.createDescriptorSetLayout(
        vk::DescriptorSetLayoutCreateInfo{vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR,
                                          bindings},
        nullptr, device.dispatch);
    return made.result == vk::Result::eSuccess ? made.value : vk::DescriptorSetLayout{};
}

vk::ShaderModule CreateShaderModule(const Device& device, std::span<const std::uint32_t> code) {
    return MakeModule(device, code).value;
}

// Failure shows as a null `pipeline` in the result. The layout may be set even then, when the
// modules or the pipeline were refused after it, so the result still needs Pipeline::Destroy.
Pipeline CreateGraphicsPipeline(const Device& device, const GraphicsPipelineInfo& info) {
    const BuildStage stages_noted[] = {
        {"vertex", info.vertex},
        {"tessellation control", info.tess_control},
        {"tessellation evaluation", info.tess_evaluation},
        {"geometry", info.geometry},
        {"fragment", info.fragment},
    };
    const PipelineBatch::Noted noted{stages_noted};
    const auto& d = device.dispatch;

    Pipeline made;
    using S = vk::ShaderStageFlagBits;
    const vk::Result layout_result =
        MakeLayout(device, S::eVertex | S::eTessellationControl | S::eTessellationEvaluation |
                               S::eGeometry | S::eFragment,
                   info.push_size, info.set_layouts, made.layout);
    if (layout_result != vk::Result::eSuccess) {
        // A refused layout never reaches the pipeline's creation.
        LOG_ERROR(Render_Vulkan, "Orvane: no pipeline: {}", DeviceDetail::ResultName(layout_result));
        return made;
    }

    // Both tessellation stages are needed; with only one given, neither is used and the topology
    // stays that of `info`.
    const bool tessellation = !info.tess_control.empty() && !info.tess_evaluation.empty();
    struct Stage {
        S stage;
        std::span<const std::uint32_t> code;
    };
    std::vector<Stage> wanted{{S::eVertex, info.vertex}};
    if (tessellation) {
        wanted.push_back({S::eTessellationControl, info.tess_control});
        wanted.push_back({S::eTessellationEvaluation, info.tess_evaluation});
    }
    if (!info.geometry.empty()) {
        wanted.push_back({S::eGeometry, info.geometry});
    }
    if (!info.fragment.empty()) {
        wanted.push_back({S::eFragment, info.fragment});
    }
    std::vector<vk::ShaderModule> modules;
    std::vector<vk::PipelineShaderStageCreateInfo> stages;
    vk::Result module_result = vk::Result::eSuccess;
    for (const Stage& stage : wanted) {
        const auto module = MakeModule(device, stage.code);
        if (module.result != vk::Result::eSuccess) {
            module_result = module.result;
            break;
        }
        modules.push_back(module.value);
        stages.push_back({{}, stage.stage, module.value, "main", nullptr});
    }
    // Modules are needed only while the pipeline is being created, so this runs on the way out
    // after a refused module and again after creation, whatever its result.
    const auto destroy_modules = [&] {
        for (const vk::ShaderModule module : modules) {
            device.device.destroyShaderModule(module, nullptr, d);
        }
    };
    if (module_result != vk::Result::eSuccess) {
        // A refused module never reaches the driver as a null handle.
        destroy_modules();
        LOG_ERROR(Render_Vulkan, "Orvane: no pipeline: {}", DeviceDetail::ResultName(module_result));
        return made;
    }

    // Left empty: no vertex buffers are described, so the shaders have to get their vertices by
    // other means.
    const vk::PipelineVertexInputStateCreateInfo vertex_input{};
    const vk::PipelineInputAssemblyStateCreateInfo input_assembly{
        {}, tessellation ? vk::PrimitiveTopology::ePatchList : info.topology, VK_FALSE};
    const vk::PipelineTessellationStateCreateInfo tessellation_state{{}, info.patch_points};
    // One viewport and one scissor are counted but not given, which is allowed because both are
    // dynamic states below. The command buffer must set them before drawing.
    const vk::PipelineViewportStateCreateInfo viewport{{}, 1, nullptr, 1, nullptr};
    vk::PipelineRasterizationStateCreateInfo rasterization{};
    rasterization.polygonMode = vk::PolygonMode::eFill;
    rasterization.cullMode = info.cull_mode;
    rasterization.frontFace = vk::FrontFace::eCounterClockwise;
    rasterization.depthBiasEnable = info.depth_bias;
    rasterization.lineWidth = 1.0f;
    const vk::PipelineMultisampleStateCreateInfo multisample{{}, vk::SampleCountFlagBits::e1};

    // Writing wins when both flags are set: the test then always passes and the reference replaces
    // the stored value. With the test alone, the pixel passes where the stencil equals the
    // reference, and nothing is written.
    const bool stencil = info.stencil_write || info.stencil_test;
    vk::StencilOpState stencil_op{};
    stencil_op.failOp = vk::StencilOp::eKeep;
    stencil_op.depthFailOp = vk::StencilOp::eKeep;
    stencil_op.passOp = info.stencil_write ? vk::StencilOp::eReplace : vk::StencilOp::eKeep;
    stencil_op.compareOp = info.stencil_write ? vk::CompareOp::eAlways : vk::CompareOp::eEqual;
    stencil_op.compareMask = 0xFF;
    stencil_op.writeMask = info.stencil_write ? 0xFF : 0;
    // Only a filler. Whenever the stencil is in use, the reference is a dynamic state and this
    // value is ignored.
    stencil_op.reference = 0;
    vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
    depth_stencil.depthTestEnable = info.depth_test;
    // Depth is never written without the test, as Vulkan ties writes to the test being on; the
    // explicit condition makes that visible here.
    depth_stencil.depthWriteEnable = info.depth_test && info.depth_write;
    depth_stencil.depthCompareOp = info.depth_compare;
    depth_stencil.stencilTestEnable = stencil;
    depth_stencil.front = stencil_op;
    depth_stencil.back = stencil_op;

    std::vector<vk::Format> color_formats(info.color_formats.begin(), info.color_formats.end());
    // The single format is used only when the list is empty. With neither, there are no colour
    // attachments, as for a pass that writes only depth.
    if (color_formats.empty() && info.color_format != vk::Format::eUndefined) {
        color_formats.push_back(info.color_format);
    }
    const vk::PipelineColorBlendAttachmentState attachment =
        info.blend_state != nullptr ? *info.blend_state : DerivedBlend(info);
    // Vulkan wants one blend state per colour attachment, so the same state is repeated for each:
    // three formats give three equal entries.
    const std::vector<vk::PipelineColorBlendAttachmentState> attachments(color_formats.size(),
                                                                         attachment);
    const vk::PipelineColorBlendStateCreateInfo blend{
        {}, VK_FALSE, vk::LogicOp::eClear, attachments, {0.0f, 0.0f, 0.0f, 0.0f}};

    // Every state added to this list loses its fixed value from above and must be set in the
    // command buffer before a draw. The optional ones are added only on request, so that other
    // passes need not set them.
    std::vector<vk::DynamicState> dynamic{vk::DynamicState::eViewport, vk::DynamicState::eScissor};
    if (info.depth_bias) {
        dynamic.push_back(vk::DynamicState::eDepthBias);
    }
    if (stencil) {
        dynamic.push_back(vk::DynamicState::eStencilReference);
    }
    if (info.dynamic_depth) {
        dynamic.push_back(vk::DynamicState::eCullMode);
        dynamic.push_back(vk::DynamicState::eDepthTestEnable);
        dynamic.push_back(vk::DynamicState::eDepthWriteEnable);
    }
    if (info.dynamic_blend_constants) {
        dynamic.push_back(vk::DynamicState::eBlendConstants);
    }
    if (info.dynamic_topology) {
        dynamic.push_back(vk::DynamicState::ePrimitiveTopology);
    }
    if (info.dynamic_blend) {
        dynamic.push_back(vk::DynamicState::eColorBlendEnableEXT);
        dynamic.push_back(vk::DynamicState::eColorBlendEquationEXT);
    }
    const vk::PipelineDynamicStateCreateInfo dynamic_state{{}, dynamic};

    // Takes the place of a render pass and is chained through pNext. It points into color_formats,
    // which therefore must not change until the pipeline has been created.
    vk::PipelineRenderingCreateInfo rendering{};
    rendering.colorAttachmentCount = static_cast<std::uint32_t>(color_formats.size());
    rendering.pColorAttachmentFormats = color_formats.data();
    rendering.depthAttachmentFormat = info.depth_format;
    // The stencil part is declared when it is used, or when the depth attachment has one that the
    // pass merely carries along; the format is then the same as for depth.
    rendering.stencilAttachmentFormat =
        (stencil || info.stencil_format) ? info.depth_format : vk::Format::eUndefined;

    vk::GraphicsPipelineCreateInfo create{};
    create.pNext = &rendering;
    create.stageCount = static_cast<std::uint32_t>(stages.size());
    create.pStages = stages.data();
    create.pVertexInputState = &vertex_input;
    create.pInputAssemblyState = &input_assembly;
    create.pTessellationState = tessellation ? &tessellation_state : nullptr;
    create.pViewportState = &viewport;
    create.pRasterizationState = &rasterization;
    create.pMultisampleState = &multisample;
    create.pDepthStencilState = &depth_stencil;
    create.pColorBlendState = &blend;
    create.pDynamicState = &dynamic_state;
    create.layout = made.layout;
    create.subpass = 0;

    vk::Result result;
    {
        // Held around the driver's call alone, so that a save of the cache waits no longer than it
        // must.
        std::shared_lock lock{TheBooks().cache_lock};
        result = device.device.createGraphicsPipelines(device.pipeline_cache, 1, &create, nullptr,
                                                       &made.pipeline, d);
    }
    destroy_modules();
    if (result != vk::Result::eSuccess) {
        made.pipeline = vk::Pipeline{};
        LOG_ERROR(Render_Vulkan, "Orvane: no pipeline: {}", DeviceDetail::ResultName(result));
    }
    return made;
}

// Follows the rules of CreateGraphicsPipeline on failure: the pipeline is null, but a layout may
// remain for Pipeline::Destroy to free. The specialization may be null.
Pipeline CreateComputePipeline(const Device& device, std::span<const std::uint32_t> code,
                               std::uint32_t push_size,
                               std::span<const vk::DescriptorSetLayout> set_layouts,
                               const vk::SpecializationInfo* specialization,
                               const char* stage_name) {
    const PipelineBatch::Noted noted{stage_name, code};
    const auto& d = device.dispatch;

    Pipeline made;
    const vk::Result layout_result = MakeLayout(device, vk::ShaderStageFlagBits::eCompute,
                                                push_size, set_layouts, made.layout);
    if (layout_result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Orvane: no compute pipeline: {}",
                  DeviceDetail::ResultName(layout_result));
        return made;
    }
    const auto module = MakeModule(device, code);
    if (module.result != vk::Result::eSuccess) {
        LOG_ERROR(Render_Vulkan, "Orvane: no compute pipeline: {}",
                  DeviceDetail::ResultName(module.result));
        return made;
    }
    vk::ComputePipelineCreateInfo create{};
    create.stage = vk::PipelineShaderStageCreateInfo{
        {}, vk::ShaderStageFlagBits::eCompute, module.value, "main", specialization};
    create.layout = made.layout;
    vk::Result result;
    {
        std::shared_lock lock{TheBooks().cache_lock};
        result = device.device.createComputePipelines(device.pipeline_cache, 1, &create, nullptr,
                                                      &made.pipeline, d);
    }
    device.device.destroyShaderModule(module.value, nullptr, d);
    if (result != vk::Result::eSuccess) {
        made.pipeline = vk::Pipeline{};
        LOG_ERROR(Render_Vulkan, "Orvane: no compute pipeline: {}",
                  DeviceDetail::ResultName(result));
    }
    return made;
}

PipelineBatch::PipelineBatch(const Device& device_) : device{&device_} {}

// Nothing is created here; the job runs in Build. Until then the target must stay at its address,
// so a vector that holds targets must not grow, and the device must live as long.
void PipelineBatch::Add(Pipeline& target, const GraphicsPipelineInfo& info) {
    // The batch keeps its own copies of everything but the SPIR-V, which lives for the run.
    struct Copy {
        GraphicsPipelineInfo info;
        std::optional<vk::PipelineColorBlendAttachmentState> blend_state;
        std::vector<vk::Format> color_formats;
        std::vector<vk::DescriptorSetLayout> set_layouts;
    };
    // Shared, because std::function needs a callable that can be copied. The copies then all use
    // one Copy, whose address stays put, so the pointers and spans into it remain valid.
    auto copy = std::make_shared<Copy>();
    copy->info = info;
    if (info.blend_state != nullptr) {
        copy->blend_state = *info.blend_state;
        // The blend state, and below it the formats and set layouts, are turned to the batch's own
        // copies. Without that they would still point at the caller's data, which may be gone when
        // Build runs.
        copy->info.blend_state = &*copy->blend_state;
    }
    copy->color_formats.assign(info.color_formats.begin(), info.color_formats.end());
    copy->info.color_formats = copy->color_formats;
    copy->set_layouts.assign(info.set_layouts.begin(), info.set_layouts.end());
    copy->info.set_layouts = copy->set_layouts;
    const Device* on = device;
    Pipeline* into = &target;
    jobs.emplace_back([on, into, copy] { *into = CreateGraphicsPipeline(*on, copy->info); });
    targets.push_back(&target);
}

void PipelineBatch::Add(Pipeline& target, std::span<const std::uint32_t> code,
                        unsigned push_size, std::span<const vk::DescriptorSetLayout> set_layouts,
                        const vk::SpecializationInfo* specialization,
                        const char* stage_name) {
    struct Copy {
        std::vector<vk::DescriptorSetLayout> layouts;
        std::vector<vk::SpecializationMapEntry> entries;
        std::vector<std::byte> data;
        std::optional<vk::SpecializationInfo> info;
    };
    auto copy = std::make_shared<Copy>();
    copy->layouts.assign(set_layouts.begin(), set_layouts.end());
    // The entries and the data are copied too, since the info holds only pointers to them. The new
    // info is built after both vectors are filled, when their addresses are final. Without a
    // specialization, `info` stays empty and the job passes null.
    if (specialization != nullptr) {
        copy->entries.assign(specialization->pMapEntries,
                             specialization->pMapEntries + specialization->mapEntryCount);
        const auto* bytes = static_cast<const std::byte*>(specialization->pData);
        copy->data.assign(bytes, bytes + specialization->dataSize);
        copy->info = vk::SpecializationInfo{static_cast<std::uint32_t>(copy->entries.size()),
                                            copy->entries.data(), copy->data.size(),
                                            copy->data.data()};
    }
    const Device* on = device;
    Pipeline* into = &target;
    jobs.emplace_back([on, into, code, push_size, copy, stage_name] {
        *into = CreateComputePipeline(*on, code, push_size, copy->layouts,
                                      copy->info ? &*copy->info : nullptr, stage_name);
    });
    targets.push_back(&target);
}

// Returns when every job has ended. The batch is then empty and can be filled again. The result is
// true if all targets have a pipeline, and so also for an empty batch.
bool PipelineBatch::Build() {
    if (!jobs.empty()) {
        Builders& builders = TheBuilders();
        BatchRun run;
        run.jobs = &jobs;
        {
            std::scoped_lock guard{builders.mutex};
            // One fewer than the usable CPUs, as the caller works too: with 8 CPUs there are up to
            // 7 builder threads, and with one CPU there are none and the caller does everything.
            builders.Grow(Common::UsableCpuCount() - 1);
            // A single job is not queued, because the caller takes it at once and waking others
            // would gain nothing.
            if (jobs.size() > 1 && builders.threads > 0) {
                builders.runs.push_back(&run);
                builders.wake.notify_all();
            }
        }
        // The caller works without waiting for the builder threads, so the batch gets done even
        // when they are all busy with other runs.
        const std::size_t ran = run.Work();
        std::unique_lock guard{builders.mutex};
        run.done += ran;
        // The caller's own Work ends when no job is left to take, but others may still be running
        // theirs. The run and the job list must not go away before that.
        run.finished.wait(guard, [&run] { return run.Over(); });
        // No worker reaches the run once it is over and off the queue.
        std::erase(builders.runs, &run);
    }
    const bool all = std::all_of(targets.begin(), targets.end(),
                                 [](const Pipeline* target) { return bool(target->pipeline); });
    jobs.clear();
    targets.clear();
    return all;
}

// Starts the thread's note. The stages are filled in before the entry joins the list and under the
// same lock, so a reader never meets a half-written note. At most five stages are kept; the code
// itself is not copied and has to outlive the note.
void PipelineBatch::NoteStart(std::span<const BuildStage> stages) {
    CurrentBuild& build = t_current_build;
    Books& books = TheBooks();
    std::scoped_lock lock{books.making_mutex};
    std::copy_n(stages.begin(), std::min<std::size_t>(stages.size(), 5), build.stages);
    books.making.push_back({&build, BooksNow()});
}

void PipelineBatch::NoteStart(const char* name, std::span<const std::uint32_t> code) {
    const BuildStage stage{name, code};
    NoteStart({&stage, 1});
}

// The entry goes first and the note is cleared after it, both under making_mutex, so that
// ReportBuilds and Making cannot follow a pointer to a note being wiped. The count goes up without
// a look at how the build went.
void PipelineBatch::Erase() {
    CurrentBuild& build = t_current_build;
    Books& books = TheBooks();
    std::scoped_lock lock{books.making_mutex};
    std::erase_if(books.making, [&build](const Making& entry) { return entry.build == &build; });
    build = {};
    ++books.pipelines_made;
}

void PipelineBatch::NoteDone() noexcept {
    Erase();
}

// Stages without code are skipped, so a pipeline with only a vertex and a fragment shader gives
// two entries with a comma between them. For a note from the list, the caller holds making_mutex.
std::string PipelineBatch::Describe(const CurrentBuild& build) {
    std::string text;
    for (const BuildStage& stage : build.stages) {
        if (stage.code.empty()) {
            continue;
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += StageText(stage.name, ShaderCodeHash(stage.code.data(), stage.code.size_bytes()),
                          stage.code.size());
    }
    return text;
}

// Counted here and not in the new thread. Otherwise a caller asking right afterwards could find no
// build in flight, although one was about to start.
void StartPipelineBuild(void (*function)()) {
    {
        Books& books = TheBooks();
        std::scoped_lock lock{books.builds_mutex};
        ++books.builds_in_flight;
    }
    std::thread{[function] {
        function();
        EndBuild();
    }}.detach();
}

// Counts a build that the caller runs itself. Each call needs one EndPipelineBuilds; without it
// the count never returns to zero, ReportBuilds goes on waiting and the cache is not saved.
void BeginPipelineBuilds() {
    Books& books = TheBooks();
    std::scoped_lock lock{books.builds_mutex};
    ++books.builds_in_flight;
}

void EndPipelineBuilds() {
    EndBuild();
}

// The two locks are taken one after the other, not together, so the count and the running flag may
// be from slightly different moments.
BuildProgress PipelineProgress() {
    Books& books = TheBooks();
    BuildProgress progress;
    progress.expected = ExpectedPipelines;
    {
        std::scoped_lock lock{books.making_mutex};
        progress.made = books.pipelines_made;
    }
    std::scoped_lock lock{books.builds_mutex};
    progress.running = books.builds_in_flight != 0;
    return progress;
}

// Blocks until no build is in flight and logs a warning after each report period spent waiting.
// The result tells whether there was something to wait for at the start; false means that it
// returned at once.
bool ReportBuilds() {
    Books& books = TheBooks();
    const std::int64_t start = BooksNow();
    std::unique_lock lock{books.builds_mutex};
    const bool running = books.builds_in_flight != 0;
    for (;;) {
        // Set anew in each round, so the reports repeat. The real clock is used here even when
        // SetClock has replaced the one that measures the ages.
        const Clock::time_point deadline = Clock::now() + books.report_period;
        if (books.builds_done.wait_until(lock, deadline,
                                         [&books] { return books.builds_in_flight == 0; })) {
            return running;
        }
        // builds_mutex is held again after the wait, which gives the order that Books asks for.
        // This lock also keeps the notes in place while Describe reads them.
        std::scoped_lock making{books.making_mutex};
        const std::int64_t now = BooksNow();
        LOG_WARNING(Render_Vulkan,
                    "Orvane: the game has waited {} s for its pipelines: {} made, {} in the making",
                    (now - start) / 1'000'000'000, books.pipelines_made, books.making.size());
        for (const Making& entry : books.making) {
            const std::int64_t age = now - entry.since_ns;
            if (PipelineDetail::IsStuck(std::chrono::nanoseconds{age})) {
                LOG_WARNING(Render_Vulkan, "Orvane: a pipeline has been in the making for {} s: {}",
                            age / 1'000'000'000, PipelineBatch::Describe(*entry.build));
            }
        }
    }
}

// Names the cache file after the device's extensions and features, so that another set of them
// gets another file. The order of the extensions does not matter, as they are sorted, but the
// order of the pNext chain does.
std::uint64_t PipelineKey(const VkDeviceCreateInfo& info) {
    std::vector<std::string_view> names;
    for (std::uint32_t i = 0; i < info.enabledExtensionCount; ++i) {
        names.emplace_back(info.ppEnabledExtensionNames[i]);
    }
    // string_view compares bytes as memcmp does, a prefix first.
    std::sort(names.begin(), names.end());
    std::uint64_t hash = FnvBasis;
    for (const std::string_view name : names) {
        // The terminating zero is hashed too and marks where a name ends; without it the names
        // "ab", "c" and "a", "bc" would give the same bytes.
        hash = Fnv1a(name.data(), name.size() + 1, hash);
    }
    for (auto* record = static_cast<const VkBaseInStructure*>(info.pNext); record != nullptr;
         record = record->pNext) {
        const std::uint32_t type = static_cast<std::uint32_t>(record->sType);
        // Written out lowest byte first: 0x01020304 becomes 04 03 02 01.
        const std::uint8_t type_bytes[4] = {
            static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8),
            static_cast<std::uint8_t>(type >> 16), static_cast<std::uint8_t>(type >> 24)};
        hash = Fnv1a(type_bytes, sizeof(type_bytes), hash);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(record);
        // The first 16 bytes are the type, padding and the pNext pointer, which may differ from
        // run to run, so hashing starts behind them. The lengths cover just the feature flags, for
        // example 220 bytes for 55 flags of 4 bytes, and leave out padding at the end. Other
        // records count by their type alone.
        switch (record->sType) {
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2:
            hash = Fnv1a(bytes + 16, 220, hash);
            break;
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES:
            hash = Fnv1a(bytes + 16, 48, hash);
            break;
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES:
            hash = Fnv1a(bytes + 16, 188, hash);
            break;
        case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES:
            hash = Fnv1a(bytes + 16, 60, hash);
            break;
        default:
            break;
        }
    }
    return hash;
}

// A missing or unreadable file is no error: the cache then starts empty. If the driver refuses to
// create one, the device's cache and the save state stay as they were. The device's address is
// kept for EndBuild, so it must stay valid until ForgetPipelineCache.
void LoadPipelineCache(Device& device, std::uint64_t key) {
    const std::filesystem::path folder = Common::FS::GetUserPath(Common::FS::PathType::ShaderDir);
    const std::filesystem::path path = folder / fmt::format("orvane_pipelines_{:016x}.bin", key);
    std::error_code ignored;
    // Clears away a file whose name carries no key; it is usually absent, so the error does not
    // matter.
    std::filesystem::remove(folder / "orvane_pipelines.bin", ignored);

    std::vector<std::uint8_t> data;
    // A file that cannot be read whole (a pipe, one too large) is ignored, never passed in part.
    if (const auto read = Common::FS::ReadRegularFile(path, MaxCacheFileBytes)) {
        data.assign(read.bytes.begin(), read.bytes.end());
    }
    const vk::PipelineCacheCreateInfo info{{}, data.size(), data.data()};
    vk::PipelineCache cache;
    if (device.device.createPipelineCache(&info, nullptr, &cache, device.dispatch) ==
        vk::Result::eSuccess) {
        device.pipeline_cache = cache;
        SaveState& state = TheSaveState();
        std::scoped_lock lock{state.mutex};
        state.path = path;
        // The size of what was loaded, so a run that adds nothing to the cache does not write the
        // file again.
        state.last_size = data.size();
        state.device = &device;
    }
    LOG_INFO(Render_Vulkan, "Orvane: pipeline cache of {} bytes from {}", data.size(),
             Common::FS::PathToUtf8String(path));
}

// Does nothing while a build is in flight, because the last one to end saves through EndBuild. It
// also does nothing without a cache, a path or a change in size.
void SavePipelineCache(const Device& device) {
    if (!device.pipeline_cache) {
        return;
    }
    Books& books = TheBooks();
    {
        std::scoped_lock lock{books.builds_mutex};
        if (books.builds_in_flight != 0) {
            return;
        }
    }
    SaveState& state = TheSaveState();
    // Held to the end, so two saves cannot write the same temporary file at once, and the path and
    // size stay consistent.
    std::scoped_lock save_lock{state.mutex};
    if (state.path.empty()) {
        return;
    }
    std::vector<std::uint8_t> data;
    vk::Result result;
    Clock::time_point start;
    {
        // Keeps pipeline creation out while the data is copied. The file is written after this
        // lock is gone, so slow storage does not hold up the builds.
        std::unique_lock cache_lock{books.cache_lock};
        std::size_t size = 0;
        result = device.device.getPipelineCacheData(device.pipeline_cache, &size, nullptr,
                                                    device.dispatch);
        // Size is the sign of change: if the file holds 5,000,000 bytes and the driver reports as
        // many, the save ends here without copying.
        if (result != vk::Result::eSuccess || size == state.last_size) {
            return;
        }
        start = Clock::now();
        // Asks for the size and then for the data, and starts over when the driver answers that
        // the buffer was too small for everything.
        do {
            result = device.device.getPipelineCacheData(device.pipeline_cache, &size, nullptr,
                                                        device.dispatch);
            if (result != vk::Result::eSuccess) {
                break;
            }
            data.resize(size);
            result = device.device.getPipelineCacheData(device.pipeline_cache, &size,
                                                        data.data(), device.dispatch);
            // The driver may write less than it announced; the rest of the buffer is cut off so
            // that it does not reach the file.
            data.resize(std::min(size, data.size()));
        } while (result == vk::Result::eIncomplete);
    }
    if (result != vk::Result::eSuccess || data.empty()) {
        return;
    }
    std::error_code ignored;
    std::filesystem::create_directories(state.path.parent_path(), ignored);
    // The data goes to a neighbouring file first and takes the real name only when complete, so a
    // write that fails halfway leaves the previous cache as it was.
    std::filesystem::path fresh = state.path;
    fresh += ".new";
    bool written = false;
    {
        // This scope closes the file before it is renamed.
        Common::FS::IOFile file{fresh, Common::FS::FileAccessMode::Create};
        written = file.IsOpen() && file.WriteRaw(data.data(), data.size()) == data.size() &&
                  file.Flush();
    }
    if (!written) {
        // The previous file stays; the next save tries again.
        return;
    }
    std::error_code renamed;
    std::filesystem::rename(fresh, state.path, renamed);
    if (!renamed) {
        // Only updated after a successful rename. After a failed one the old size stays, so the
        // next save sees a difference and tries again.
        state.last_size = data.size();
    }
    LOG_INFO(Render_Vulkan, "Orvane: pipeline cache of {} bytes saved in {} ms{}", data.size(),
             std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
             renamed ? ": " + renamed.message() : std::string{});
}

namespace PipelineDetail {

// Strictly more than ten seconds: a pipeline at exactly 10 s is not yet reported.
bool IsStuck(std::chrono::nanoseconds age) {
    return age > std::chrono::seconds{10};
}

// Uses builds_mutex because ReportBuilds reads the period under it. A wait already going on keeps
// its deadline, and the new period counts from the next round.
void SetReportPeriod(std::chrono::nanoseconds period) {
    Books& books = TheBooks();
    std::scoped_lock lock{books.builds_mutex};
    books.report_period = period;
}

// Afterwards EndBuild finds no device and SavePipelineCache no path, so nothing is saved until
// LoadPipelineCache runs again. The device's cache itself is not destroyed. Taking the mutex also
// waits for a save that is under way.
void ForgetPipelineCache() {
    SaveState& state = TheSaveState();
    std::scoped_lock lock{state.mutex};
    state.device = nullptr;
    state.path.clear();
    state.last_size = 0;
}

void SetClock(std::int64_t (*now_ns)()) {
    TheBooks().now_ns.store(now_ns, std::memory_order_relaxed);
}

// Returns text and not the notes, because the pointers in the list are good only while
// making_mutex is held.
std::vector<std::string> Making() {
    Books& books = TheBooks();
    std::scoped_lock lock{books.making_mutex};
    std::vector<std::string> described;
    for (const auto& entry : books.making) {
        described.push_back(PipelineBatch::Describe(*entry.build));
    }
    return described;
}

std::uint32_t Made() {
    Books& books = TheBooks();
    std::scoped_lock lock{books.making_mutex};
    return books.pipelines_made;
}

} // namespace PipelineDetail

} // namespace Orvane
