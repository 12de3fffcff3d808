// DLSS super resolution through NVIDIA's NGX: CUDA's start before the guest address space is
// reserved, the instance and device extensions NGX asks for, NGX's start once the device
// exists, and then the optimal render sizes, the one DLSS feature, its evaluation per frame and
// its release. Every refusal turns DLSS off for the rest of the run with one reason text.
//
// NGX itself is reached through a small back end of our own (DlssDetail::NgxBackend); the one
// the program has answers "not available", so that the refusals run; tests put in others.
//
// StartCudaForDlss runs on the main thread before the render thread exists; everything else
// runs on the render thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
}

namespace Orvane::Dlss {

enum class DlssState : std::uint8_t { Off = 0, InstanceReady = 1, DeviceReady = 2, Ready = 3 };

struct DlssOptimal {
    std::uint32_t optimal_width = 0;
    std::uint32_t optimal_height = 0;
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    std::uint32_t max_width = 0;
    std::uint32_t max_height = 0;
    bool ok = false;
};

struct DlssImage {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
};

// One evaluation: colour R16G16B16A16_SFLOAT, motion R16G16_SFLOAT and depth R32_SFLOAT at
// render size, the output R16G16B16A16_SFLOAT at output size.
struct DlssInputs {
    DlssImage color;
    DlssImage motion;
    DlssImage depth;
    DlssImage output;
    VkExtent2D render{};
    VkExtent2D output_extent{};
    // Render pixels, as applied to the projection.
    float jitter_x = 0.0f;
    float jitter_y = 0.0f;
    // Turns the stored motion vectors into render pixels; 0 stands for 1.0.
    float motion_scale_x = 0.0f;
    float motion_scale_y = 0.0f;
    std::uint8_t reset = 0;
};

// "libnvidia-ngx-dlss.so.310.9.16", the runtime the user places in DlssFolder.
inline constexpr const char* RuntimeFile = "libnvidia-ngx-dlss.so.310.9.16";
// The folder "dlss" of the user root.
std::filesystem::path DlssFolder();

// Main thread, before the guest address space is reserved: with the setting `upscaler` "dlss",
// starts CUDA while the space below 512 GiB is held, so CUDA's own reservations land above it.
void StartCudaForDlss();
// Instance creation: appends the instance extensions NGX asks for.
void ExtendInstance(std::vector<const char*>& extensions, const Device& device);
// Device creation, upscaler kind 3: checks the GPU's support and points the create info at a
// list with NGX's device extensions added.
void ExtendDeviceForDlss(VkInstance instance, VkPhysicalDevice gpu, VkDeviceCreateInfo& info,
                         const Device& device);
// Right after the device exists, upscaler kind 3: starts NGX.
void OnDeviceCreated(VkInstance instance, VkPhysicalDevice gpu, VkDevice vk_device,
                     const Device& device);

DlssState State();
bool DlssReady();
// Why DLSS is off; "DLSS needs a restart: it was off when the game started" when nothing was
// ever refused.
std::string DlssOffReason();
// "Performance", "Balanced", "Quality", "Ultra Performance", "", "DLAA" for 0 to 5; "" above.
std::string DlssModeName(std::uint32_t perf_quality);
void DlssSetMode(std::uint32_t perf_quality, std::uint8_t preset_index);
// The render sizes DLSS offers for the output; on failure `ok` is false and `error` says why.
DlssOptimal DlssOptimalSettings(DlssOptimal& out, std::uint32_t perf_quality,
                                std::uint8_t preset_index, VkExtent2D output, std::string& error);
// Records the feature's creation into `cmd` (the caller submits it); empty on success.
std::string DlssCreate(std::string& error, VkCommandBuffer cmd, VkExtent2D render,
                       VkExtent2D output);
// Records one evaluation into `cmd`; empty on success. Layouts are the caller's.
std::string DlssEvaluate(std::string& error, VkCommandBuffer cmd, const DlssInputs& inputs);
void DlssFree();
// Logs the reason, keeps it for DlssOffReason and turns DLSS off for the run.
void Disable(std::string_view reason);
// NGX's log callback.
void ForwardLog(const char* message);
// "0x{:08X} (name)" with the back end's name for the code.
std::string NgxResultText(std::uint32_t result);

} // namespace Orvane::Dlss

namespace Orvane::DlssDetail {

// NGX's results: a failure has 0xBAD in its top twelve bits.
using NgxResult = std::uint32_t;
inline constexpr NgxResult NgxSuccess = 0x1;
inline constexpr NgxResult NgxFailure = 0xBAD00000;
inline constexpr NgxResult NgxOutOfDate = 0xBAD0000C;
// What the program's back end answers everything with.
inline constexpr NgxResult NgxNotAvailable = 0xBAD00001;
inline bool NgxFailed(NgxResult result) {
    return (result & 0xFFF00000u) == 0xBAD00000u;
}

// The parameter block, values by name with typed accessors. A get of a missing name (or of
// another type) answers false.
class NgxParameters {
public:
    virtual ~NgxParameters() = default;
    virtual void SetU32(const char* name, std::uint32_t value) = 0;
    virtual void SetI32(const char* name, std::int32_t value) = 0;
    virtual void SetF32(const char* name, float value) = 0;
    virtual void SetPointer(const char* name, void* value) = 0;
    virtual bool GetU32(const char* name, std::uint32_t& value) const = 0;
    virtual bool GetI32(const char* name, std::int32_t& value) const = 0;
    virtual bool GetF32(const char* name, float& value) const = 0;
    virtual bool GetPointer(const char* name, void*& value) const = 0;
};
// The block's "DLSSOptimalSettingsCallback".
using NgxOptimalSettingsCallback = NgxResult (*)(NgxParameters* parameters);
using NgxLogCallback = void (*)(const char* message);

struct NgxCommonInfo {
    std::vector<const wchar_t*> paths;
    NgxLogCallback log = nullptr;
    std::int32_t minimum_log_level = 0;
    bool other_sinks_disabled = false;
    const void* internal = nullptr;
};

struct NgxDiscovery {
    std::uint32_t sdk_version = 0;
    std::uint32_t feature = 0;
    std::uint32_t identifier_type = 0;
    const char* project_id = nullptr;
    std::uint32_t engine_type = 0;
    const char* engine_version = nullptr;
    const wchar_t* data_path = nullptr;
    const NgxCommonInfo* info = nullptr;
};

struct NgxInit {
    const char* project_id = nullptr;
    std::uint32_t engine_type = 0;
    const char* engine_version = nullptr;
    const wchar_t* folder = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice gpu = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr get_instance_proc = nullptr;
    PFN_vkGetDeviceProcAddr get_device_proc = nullptr;
    const NgxCommonInfo* info = nullptr;
    std::uint32_t version = 0;
};

// An image view handed to NGX for one evaluation.
struct NgxResource {
    VkImageView view = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkImageAspectFlags aspect = 0;
    VkFormat format = VK_FORMAT_UNDEFINED;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t base_mip = 0;
    std::uint32_t mip_count = 0;
    std::uint32_t base_layer = 0;
    std::uint32_t layer_count = 0;
    bool read_write = false;
    // 1: an image view.
    std::uint32_t kind = 1;
};

struct NgxFeature;

// What the unit asks of NGX.
class NgxBackend {
public:
    virtual ~NgxBackend() = default;
    virtual NgxResult InstanceExtensions(const NgxDiscovery& discovery,
                                         std::vector<VkExtensionProperties>& names) = 0;
    // `support` is zeroed before the call; 0 afterwards means DLSS runs here.
    virtual NgxResult Requirements(VkInstance instance, VkPhysicalDevice gpu,
                                   const NgxDiscovery& discovery, std::uint32_t& support) = 0;
    virtual NgxResult DeviceExtensions(VkInstance instance, VkPhysicalDevice gpu,
                                       const NgxDiscovery& discovery,
                                       std::vector<VkExtensionProperties>& names) = 0;
    virtual NgxResult Init(const NgxInit& init) = 0;
    virtual NgxResult CapabilityParameters(NgxParameters** out) = 0;
    virtual NgxResult CreateFeature(VkDevice device, VkCommandBuffer cmd, std::uint32_t feature,
                                    NgxParameters* parameters, NgxFeature** out) = 0;
    virtual NgxResult Evaluate(VkCommandBuffer cmd, NgxFeature* feature,
                               NgxParameters* parameters) = 0;
    virtual NgxResult Release(NgxFeature* feature) = 0;
    // The name of a code; "unknown NVSDK_NGX_Result value" for codes it does not know.
    virtual std::wstring ResultName(NgxResult result) = 0;
};

// nullptr: the program's back end, which has no NGX.
void UseBackend(NgxBackend* backend);

// The CUDA start's seam: the library's `cuInit` (nullopt: dlopen of "libcuda.so.1"; a null
// function: the library is missing) and the range held while it runs.
using CuInit = int (*)(unsigned int flags);
struct CudaSeam {
    std::optional<CuInit> cu_init;
    std::uint64_t base = 0x10000;
    std::uint64_t length = 0x7FFFFF0000;
};
void UseCuda(std::optional<CudaSeam> seam);
bool CudaStarted();

// For tests: back to the state of a fresh process (CUDA's flag included).
void Forget();

} // namespace Orvane::DlssDetail
