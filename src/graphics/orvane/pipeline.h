// Graphics and compute pipelines from SPIR-V compiled into the program, batches that build many
// at once on worker threads, start-up functions of the passes on their own threads, the books
// the game's start and the splash read, and the driver's pipeline cache kept on disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <functional>
#include <vector>

#include "graphics/orvane/device.h"

namespace Orvane {

struct Pipeline {
    // Null when the build failed.
    vk::Pipeline pipeline;
    // Made even when the pipeline failed (null when it was refused itself).
    vk::PipelineLayout layout;

    static void Destroy(const Device& device, Pipeline& pipeline);
};

// Whether every one of the pipelines was made.
bool AllMade(std::span<const Pipeline> pipelines);

// A set layout of the bindings for descriptors pushed with the commands; null when it could not be
// made.
vk::DescriptorSetLayout MakePushSetLayout(const Device& device,
                                          std::span<const vk::DescriptorSetLayoutBinding> bindings);

struct GraphicsPipelineInfo {
    std::span<const std::uint32_t> vertex;
    std::span<const std::uint32_t> tess_control;
    std::span<const std::uint32_t> tess_evaluation;
    std::uint32_t patch_points = 0;
    std::span<const std::uint32_t> geometry;
    std::span<const std::uint32_t> fragment;
    // The one colour attachment when color_formats is empty; undefined means none.
    vk::Format color_format = vk::Format::eUndefined;
    std::span<const vk::Format> color_formats;
    vk::Format depth_format = vk::Format::eUndefined;
    vk::PrimitiveTopology topology = vk::PrimitiveTopology::eTriangleList;
    vk::CullModeFlags cull_mode;
    bool depth_test = false;
    bool depth_write = false;
    vk::CompareOp depth_compare = vk::CompareOp::eNever;
    bool depth_bias = false;
    bool stencil_write = false;
    bool stencil_test = false;
    bool stencil_format = false;
    bool blend = false;
    bool keep_alpha = false;
    bool premultiplied = false;
    bool clear_alpha = false;
    // Replaces the blend state the four flags above give.
    const vk::PipelineColorBlendAttachmentState* blend_state = nullptr;
    bool dynamic_depth = false;
    bool dynamic_blend_constants = false;
    bool dynamic_topology = false;
    bool dynamic_blend = false;
    std::uint32_t push_size = 0;
    std::span<const vk::DescriptorSetLayout> set_layouts;
};

// Blending on with these factors, all four channels written.
constexpr vk::PipelineColorBlendAttachmentState
BlendOn(vk::BlendFactor src_color, vk::BlendFactor dst_color, vk::BlendFactor src_alpha,
        vk::BlendFactor dst_alpha, vk::BlendOp color_op = vk::BlendOp::eAdd,
        vk::BlendOp alpha_op = vk::BlendOp::eAdd) {
    using C = vk::ColorComponentFlagBits;
    return {VK_TRUE,   src_color, dst_color, color_op,
            src_alpha, dst_alpha, alpha_op,  C::eR | C::eG | C::eB | C::eA};
}

// One stage of a build in the making, for reports: no words means the stage is absent. The
// name and the words stay valid until the build's end note.
struct BuildStage {
    const char* name = nullptr;
    std::span<const std::uint32_t> code;
};
// A thread's build in the making; all absent between builds.
struct CurrentBuild {
    BuildStage stages[5];
};

// FNV-1a 64 over the code's bytes in memory order.
std::uint64_t ShaderCodeHash(const void* code, std::size_t bytes);
// "{name} {hash:016x} of {words} words": how reports name a shader stage.
std::string StageText(const char* name, std::uint64_t hash, std::uint64_t words);

// Synchronous; any thread. A compute build is noted under `stage_name`.
Pipeline CreateGraphicsPipeline(const Device& device, const GraphicsPipelineInfo& info);
Pipeline CreateComputePipeline(const Device& device, std::span<const std::uint32_t> code,
                               std::uint32_t push_size,
                               std::span<const vk::DescriptorSetLayout> set_layouts,
                               const vk::SpecializationInfo* specialization,
                               const char* stage_name = "compute");
// Null when Vulkan refuses the module. The highest texture slot is filled into a constant
// declared with SpecId 100 (in a copy; the caller's words are never changed).
vk::ShaderModule CreateShaderModule(const Device& device, std::span<const std::uint32_t> code);

class PipelineBatch {
public:
    explicit PipelineBatch(const Device& device);

    void Add(Pipeline& target, const GraphicsPipelineInfo& info);
    // The specialization, when given, is copied.
    void Add(Pipeline& target, std::span<const std::uint32_t> code, unsigned push_size,
             std::span<const vk::DescriptorSetLayout> set_layouts,
             const vk::SpecializationInfo* specialization = nullptr,
             const char* stage_name = "compute");
    // Makes every queued pipeline on the calling thread and the builder threads every batch
    // shares, one fewer than the usable CPUs; true when every target got one.
    // Leaves the batch empty.
    bool Build();

    // The calling thread's build enters the list of builds in the making: the first five
    // stages go over the thread's build, the rest of which keeps what it held. Throws when the
    // list cannot grow.
    static void NoteStart(std::span<const BuildStage> stages);
    static void NoteStart(const char* name, std::span<const std::uint32_t> code);
    // Every entry of the calling thread leaves the list, its build is cleared and one more
    // counts as made.
    static void Erase();
    // Erase, ending the program should it fail.
    static void NoteDone() noexcept;
    // Takes no lock: another thread's build is described under the books' lock only.
    static std::string Describe(const CurrentBuild& build);

    // A build noted for the object's life, so that every way out of the build leaves the list.
    class Noted {
    public:
        explicit Noted(std::span<const BuildStage> stages) {
            NoteStart(stages);
        }
        Noted(const char* name, std::span<const std::uint32_t> code) {
            NoteStart(name, code);
        }
        ~Noted() {
            NoteDone();
        }
        Noted(const Noted&) = delete;
        Noted& operator=(const Noted&) = delete;
    };

private:
    const Device* device;
    std::vector<std::function<void()>> jobs;
    std::vector<Pipeline*> targets;
};

// Runs `function` on a new detached thread, counted as a build until it returns.
void StartPipelineBuild(void (*function)());
// A build phase on the caller's own thread.
void BeginPipelineBuilds();
void EndPipelineBuilds();

struct BuildProgress {
    std::uint32_t made = 0;
    std::uint32_t expected = 338;
    bool running = false;
};
BuildProgress PipelineProgress();
// Waits until no build runs, reporting every 30 s; whether builds ran when it was called.
bool ReportBuilds();

// The pipeline cache file's key: FNV-1a over the sorted extension names and the feature
// records of the create info's chain.
std::uint64_t PipelineKey(const VkDeviceCreateInfo& info);
// Once, at the end of device creation: fills device.pipeline_cache from the file.
void LoadPipelineCache(Device& device, std::uint64_t key);
// Writes the driver's cache data when its size changed and no build runs.
void SavePipelineCache(const Device& device);

namespace PipelineDetail {
// A build in the making this long is named in the wait report: more than 10 s.
bool IsStuck(std::chrono::nanoseconds age);
// For tests: the wait report comes every `period` instead of every 30 s.
void SetReportPeriod(std::chrono::nanoseconds period);
// For tests: forgets the loaded cache file, as before any load.
void ForgetPipelineCache();
// For tests: the steady clock the books read, in nanoseconds; null: the real clock.
void SetClock(std::int64_t (*now_ns)());
// For tests: the builds in the making, described, and the count made, read under the books' lock.
std::vector<std::string> Making();
std::uint32_t Made();
} // namespace PipelineDetail

} // namespace Orvane
