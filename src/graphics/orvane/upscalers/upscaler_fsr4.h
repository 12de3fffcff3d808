// FSR 4 for the upscaler: the check of the user's FSR 4 files in "fsr4_lite" (names, sizes,
// compute modules the device can run, the Lite runtime's binding layout), the choice of the
// program's own pass modules and of the weight layout for this GPU, the context made from them,
// and the per-frame dispatch with its release queue.
//
// The file check is a pure function of its arguments and never logs; the rest runs on the render
// thread inside the upscaler's Make, Record and Release.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/orvane/vulkan.h"
#include "graphics/qln_fsr3/fsr4_bridge.h"

namespace Orvane {
struct Device;
}

namespace Orvane::Upscaler {

inline constexpr std::uint32_t Fsr4Passes = 10;
inline constexpr std::uint64_t Fsr4FileLimit = 67'108'864;
inline constexpr std::uint64_t Fsr4InitializerBytes = 27'392;

// What the device enables of what FSR 4's modules may need.
struct Fsr4Device {
    // One byte each (1 = enabled), in the order Fsr4Device() of the upscaler gives them.
    std::array<std::uint8_t, 18> features{};
    // VkSubgroupFeatureFlags of compute shaders; 0 without compute subgroups.
    std::uint32_t subgroup_operations = 0;
    std::uint64_t storage_buffer_range = 0;
    std::uint64_t allocation_size = 0;
};
// The upscaler's Fsr4Device() function shares the name.
using Fsr4DeviceRecord = struct Fsr4Device;

struct Fsr4Files {
    std::array<std::vector<std::uint32_t>, Fsr4Passes> passes;
    std::array<std::string, Fsr4Passes> entry_names;
    std::vector<std::uint8_t> initializer;
};

// Either the whole loaded set with its description, or the refusal text; never part of a set.
struct Fsr4Check {
    std::optional<Fsr4Files> files;
    std::string error;
    std::string description;
};

// What the header walk learns of one compute module.
struct Fsr4Module {
    std::string entry_name;
    std::vector<std::uint32_t> capabilities;
    std::vector<std::string> extensions;
    // Some variable is decorated with binding number 2.
    bool binds_two = false;
};

struct SpirvCapability {
    std::uint32_t number = 0;
    std::string_view name;
    // The Fsr4Device feature byte it needs, or -1.
    int device_field = -1;
    // The compute subgroup operations it needs.
    std::uint32_t subgroup_operations = 0;
};

// The row of a capability a pass may declare; nullopt for any other.
std::optional<SpirvCapability> SpirvCapabilityInfo(std::uint32_t number);
// The module's entry point, capabilities, extensions and binding-2 flag; nullopt when it is not
// a well-formed module with exactly one GLCompute entry point.
std::optional<Fsr4Module> WalkFsr4Module(std::span<const std::uint32_t> words);
// The first thing the module declares that the device does not enable, as text; empty when none.
std::string Fsr4Needs(const Fsr4Module& module, const Fsr4DeviceRecord& device);
// Loads and checks the eleven files of the model (0 to 5) for the output size from `folder`.
Fsr4Check CheckFsr4Files(const std::filesystem::path& folder, std::uint32_t model,
                         std::uint32_t output_width, std::uint32_t output_height,
                         const Fsr4DeviceRecord& device);

// What decides the choice of pass modules besides the files.
struct Fsr4Gpu {
    std::uint32_t driver_id = 0; // VkDriverId; 3 is RADV
    bool signed_dot = false;     // 4x8-bit packed signed dot products are accelerated
    bool mixed_dot = false;      // ... and those of mixed signedness
    bool cooperative_vectors = false;
};

// The expected SHA-256 of the user's initializer and of passes 0, 2, 5, 7 and 9; a digest left
// out never matches.
using Fsr4Digest = std::array<std::uint8_t, 32>;
struct Fsr4Digests {
    std::optional<Fsr4Digest> initializer;
    std::array<std::optional<Fsr4Digest>, Fsr4Passes> passes;
};

// The program's own pass modules, by role.
enum class Fsr4Rewrite : std::uint32_t {
    DirectInput0,
    Int8Pass2,
    Int8Pass5,
    Int8Pass7,
    Float2,
    Float5,
    Float7,
    Float9,
    DirectOutput9,
    Packed9,
};
inline constexpr std::uint32_t Fsr4Rewrites = 10;
std::span<const std::uint32_t> Fsr4RewriteModule(Fsr4Rewrite rewrite);

// The choice for one set of files on one GPU, and the description handed to the runtime. The
// description points into `files` and `weights`, which must outlive it.
struct Fsr4Plan {
    std::vector<Fsr4Rewrite> rewrites; // in the order they were put in
    bool direct_inputs = false;
    bool direct_output = false; // the known pass 9 on a path with the picture-writing rewrite
    bool writes_target = false;
    std::vector<std::uint8_t> weights;
    PortableFsr3::Fsr4CreateInfo info{};
    // The log lines it gave; empty texts when there was nothing to say.
    std::string passes_line;
    std::string subgroups_line;
};
Fsr4Plan PlanFsr4(const Fsr4Files& files, const Fsr4Gpu& gpu, const Fsr4Digests& digests,
                  bool sharpening);
// The four 8-bit weight tables in the order the int8 modules read them (8,960 bytes).
std::vector<std::uint8_t> ReorderedInt8Weights(std::span<const std::uint8_t> initializer);
// The weights as 32-bit floats for the float modules.
std::vector<float> FloatWeights(std::span<const std::uint8_t> initializer);

// Makes the FSR 4 context for the sizes; empty, or the reason the upscaler turns off with.
struct Fsr4Made {
    std::string failure;
    bool direct_inputs = false;
    bool direct_output = false;
};
Fsr4Made CreateFsr4(const Device& device, vk::Extent2D render, vk::Extent2D output,
                    std::uint32_t quality, bool sharpening,
                    const std::array<std::uint8_t, 18>& features, bool cooperative_vectors);

struct Fsr4Image {
    vk::Image image;
    vk::ImageView view;
    vk::Extent2D extent;
    vk::ImageLayout layout = vk::ImageLayout::eGeneral;
};
struct Fsr4Frame {
    vk::CommandBuffer cmd;
    // The scene's images, or the copies when FSR 4 does not read the scene directly.
    Fsr4Image colour, depth, motion;
    // The core's output image and the picture.
    Fsr4Image output, target;
    std::array<float, 2> jitter{};
    vk::Extent2D render, output_size;
    bool reset = false;
    std::uint64_t frame = 0;
    std::uint32_t frames_in_flight = 2;
};
// Releases what the GPU has finished, then records the upscale; true when it wrote the picture.
// Failures go through the upscaler's one line between resizes.
bool RecordFsr4(const Fsr4Frame& frame);
// The context goes and the release queue empties.
void ReleaseFsr4();

} // namespace Orvane::Upscaler

namespace Orvane::UpscalerDetail {

// For tests: the known digests (nullopt: the program's, which know no release of the files).
void UseFsr4Digests(std::optional<Upscaler::Fsr4Digests> digests);
// For tests: the GPU facts the choice reads (nullopt: the device's own).
void UseFsr4Gpu(std::optional<Upscaler::Fsr4Gpu> gpu);
// For tests: the runtime's calls (nullopt: the bridge). An empty member keeps the bridge's.
struct Fsr4Runtime {
    std::function<std::int32_t(std::span<const std::uint32_t> words, std::uint32_t pass)>
        check_layout;
    std::function<PortableFsr3::Fsr4Result(const PortableFsr3::Fsr4CreateInfo& info,
                                           PortableFsr3::Fsr4Handle** out)>
        create;
    std::function<PortableFsr3::Fsr4Result(PortableFsr3::Fsr4Handle* handle,
                                           const PortableFsr3::Fsr4DispatchInfo& info)>
        dispatch;
    std::function<std::int32_t(PortableFsr3::Fsr4Handle* handle, std::uint64_t frame)> release;
    std::function<void(PortableFsr3::Fsr4Handle* handle)> destroy;
};
void UseFsr4Runtime(std::optional<Fsr4Runtime> runtime);
// For tests: called between taking a file's size and reading it.
void UseFsr4FileMeasured(std::optional<std::function<void(const std::filesystem::path&)>> hook);
// What the file check calls: the runtime's layout check (or the test's) and the measured hook.
std::int32_t Fsr4CheckLayout(std::span<const std::uint32_t> words, std::uint32_t pass);
void Fsr4FileMeasured(const std::filesystem::path& path);
// For tests: the release queue's entries {dispatch counter, frame}, front first.
std::vector<std::array<std::uint64_t, 2>> Fsr4Queue();

} // namespace Orvane::UpscalerDetail
