/*
 * Brings NGX up in stages and then makes, runs and frees one DLSS feature. Control passes through
 * StartCudaForDlss, ExtendInstance, ExtendDeviceForDlss and OnDeviceCreated in that order. The
 * last three move the shared Unit from Off to InstanceReady, DeviceReady and Ready, and the device
 * stages return at once unless the stage before them succeeded. A failed check in those three goes
 * through Disable, which records the reason and sets the state back to Off. After that, the
 * optimal settings, creation and evaluation all write into the one NGX parameter block kept in the
 * Unit.
 */
#include "graphics/orvane/upscalers/dlss_ngx.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <system_error>

#include <dlfcn.h>
#include <sys/mman.h>

#include "common/logging/log.h"
#include "common/path_util.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/settings.h"

namespace Orvane::Dlss {

namespace {

using namespace DlssDetail;

// The product's own identity towards NGX.
constexpr const char* ProjectId = "6f1d2c84-3b5e-4a77-9c20-8e4b1f0d5a39";
constexpr const char* EngineVersion = "Tessaly-Halden";
constexpr std::uint32_t SdkVersion = 0x15;
constexpr std::uint32_t SuperSampling = 1;
// Indexed by the preset number of the settings, so the order matters: index 2 gives 10, and an
// index of 6 or more falls back to 0 in WritePresets.
constexpr std::array<std::uint32_t, 6> Presets{0, 5, 10, 11, 12, 13};
constexpr std::array<const char*, 5> PresetHints{
    "DLSS.Hint.Render.Preset.DLAA", "DLSS.Hint.Render.Preset.Quality",
    "DLSS.Hint.Render.Preset.Balanced", "DLSS.Hint.Render.Preset.Performance",
    "DLSS.Hint.Render.Preset.UltraPerformance"};

// No NGX in this build: every question is answered "not available".
class AbsentNgx final : public NgxBackend {
public:
    NgxResult InstanceExtensions(const NgxDiscovery&,
                                 std::vector<VkExtensionProperties>&) override {
        return NgxNotAvailable;
    }
    NgxResult Requirements(VkInstance, VkPhysicalDevice, const NgxDiscovery&,
                           std::uint32_t&) override {
        return NgxNotAvailable;
    }
    NgxResult DeviceExtensions(VkInstance, VkPhysicalDevice, const NgxDiscovery&,
                               std::vector<VkExtensionProperties>&) override {
        return NgxNotAvailable;
    }
    NgxResult Init(const NgxInit&) override {
        return NgxNotAvailable;
    }
    // The out pointer is left untouched, so a caller has to start it at null to tell that nothing
    // came back.
    NgxResult CapabilityParameters(NgxParameters**) override {
        return NgxNotAvailable;
    }
    NgxResult CreateFeature(VkDevice, VkCommandBuffer, std::uint32_t, NgxParameters*,
                            NgxFeature**) override {
        return NgxNotAvailable;
    }
    NgxResult Evaluate(VkCommandBuffer, NgxFeature*, NgxParameters*) override {
        return NgxNotAvailable;
    }
    NgxResult Release(NgxFeature*) override {
        return NgxNotAvailable;
    }
    std::wstring ResultName(NgxResult result) override {
        return result == NgxNotAvailable ? L"NGX is not in this build"
                                         : L"unknown NVSDK_NGX_Result value";
    }
};

// Everything the stages hand on to each other. Several members hold raw pointers into others, so a
// member that is pointed to must not be reassigned while Vulkan or NGX may still read through it.
struct Unit {
    DlssState state = DlssState::Off;
    bool cuda_started = false;
    std::string off_reason;
    // Both common and discovery keep this string's c_str(), and so does the init data; changing
    // the folder means filling them again.
    std::wstring folder;
    NgxCommonInfo common;
    NgxDiscovery discovery;
    // The instance extension list receives c_str() pointers into these strings, so they have to
    // stay unchanged until the instance is made.
    std::vector<std::string> instance_names;
    std::vector<std::string> device_names;
    // The array that the device create info points at; its entries point in turn into device_names
    // or at the caller's own strings.
    std::vector<const char*> device_list;
    // Set once NGX has given its capabilities, even when DLSS then turns out to be unavailable.
    // Non-null therefore does not mean ready; DlssReady tells that.
    NgxParameters* parameters = nullptr;
    VkDevice device = VK_NULL_HANDLE;
    std::uint32_t perf_quality = 0;
    std::uint8_t preset = 0;
    NgxFeature* feature = nullptr;
};

// Built on first use, so it does not depend on the order in which globals are initialised. There
// is no lock, so calls that change it must not overlap.
Unit& TheState() {
    static Unit state;
    return state;
}

NgxBackend* g_backend = nullptr;

// Looked up on each call, so a backend set by UseBackend takes effect at the next NGX question.
NgxBackend& Backend() {
    static AbsentNgx absent;
    return g_backend != nullptr ? *g_backend : absent;
}

std::optional<CudaSeam>& TheCudaSeam() {
    static std::optional<CudaSeam> seam;
    return seam;
}

bool Chosen() {
    return Settings::Get().upscaler == Upscaler::Kind::Dlss;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        Device::AppendName(text, name);
    }
    return text;
}

std::vector<std::string> Names(const std::vector<VkExtensionProperties>& properties) {
    std::vector<std::string> names;
    names.reserve(properties.size());
    for (const VkExtensionProperties& p : properties) {
        // The name is a fixed-size array, so strnlen bounds the read at its size even if no
        // terminator is found.
        names.emplace_back(p.extensionName, strnlen(p.extensionName, sizeof(p.extensionName)));
    }
    return names;
}

// The usual count-then-fill, repeated while the list grows in between; a failure is an empty
// list.
template <typename Enumerate>
std::vector<VkExtensionProperties> Enumerated(Enumerate enumerate) {
    // Each attempt asks for the count anew. If it says 10 and the list has grown to 12 before the
    // fill, the fill answers VK_INCOMPLETE and the next attempt makes room for 12. After eight
    // such attempts the result is an empty list.
    std::vector<VkExtensionProperties> list;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::uint32_t count = 0;
        if (enumerate(&count, nullptr) != VK_SUCCESS) {
            return {};
        }
        list.resize(count);
        const VkResult filled = enumerate(&count, list.data());
        if (filled == VK_INCOMPLETE) {
            continue;
        }
        if (filled != VK_SUCCESS) {
            return {};
        }
        // The list may also have shrunk between the two calls, and the surplus zeroed entries must
        // go. The min matters for an empty list: its data() can be null, which turns the fill into
        // another count query, and a count above 0 must not add blank entries.
        list.resize(std::min<std::size_t>(count, list.size()));
        return list;
    }
    return {};
}

// Compares whole names and keeps the order of `wanted`, so the log line lists what is missing in
// the order NGX asked for it. An empty `wanted` gives an empty result.
std::vector<std::string> Missing(const std::vector<std::string>& wanted,
                                 const std::vector<VkExtensionProperties>& offered) {
    std::vector<std::string> missing;
    for (const std::string& name : wanted) {
        const bool found =
            std::any_of(offered.begin(), offered.end(), [&](const VkExtensionProperties& e) {
                return name == std::string_view{e.extensionName,
                                                strnlen(e.extensionName, sizeof(e.extensionName))};
            });
        if (!found) {
            missing.push_back(name);
        }
    }
    return missing;
}

// The extensions NGX asks for of `kind` ("instance" or "device"), when `holder` offers them all
// (`enumerate` lists what it offers, with a null dispatch entry offering none): false after the
// line that turns DLSS off.
template <typename Enumerate>
bool AllOffered(NgxResult result, const std::vector<VkExtensionProperties>& asked,
                std::string_view kind, std::string_view holder, bool offers_none,
                Enumerate enumerate, std::vector<std::string>& names) {
    if (NgxFailed(result)) {
        Disable(fmt::format("DLSS: NGX gave no {} extensions: {}", kind, NgxResultText(result)));
        return false;
    }
    // The names go into the caller's vector in the Unit because the extension lists later point
    // into these strings; `asked` itself ends with the calling stage.
    names = Names(asked);
    const std::vector<VkExtensionProperties> offered =
        offers_none ? std::vector<VkExtensionProperties>{} : Enumerated(enumerate);
    const std::vector<std::string> missing = Missing(names, offered);
    // It is all or nothing: one extension that is not offered turns DLSS off. If NGX asked for
    // none, nothing can be missing, even from a holder that offers none.
    if (!missing.empty()) {
        Disable(fmt::format("DLSS: {} lacks {}", holder, Joined(missing)));
        return false;
    }
    return true;
}

// All five hints get the same value, so the chosen preset applies whichever quality mode is in
// use. The block keeps what is written to it, so this runs again before each settings query and
// each creation.
void WritePresets(NgxParameters& p, std::uint8_t preset_index) {
    const std::uint32_t value = preset_index < Presets.size() ? Presets[preset_index] : 0;
    for (const char* hint : PresetHints) {
        p.SetU32(hint, value);
    }
}

// UTF-8 into wide characters (32 bits here); a broken sequence becomes U+FFFD, so that no
// folder name can make the conversion fail.
std::wstring Widened(std::string_view text) {
    // For the bytes C3 A9, the lead C3 gives length 2 and the starting bits 3; A9 adds its low six
    // bits, 0x29, so the code is (3 << 6) | 0x29 = 0xE9, "é".
    std::wstring wide;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80         ? 1
                                   : (lead >> 5) == 6  ? 2
                                   : (lead >> 4) == 14 ? 3
                                   : (lead >> 3) == 30 ? 4
                                                       : 0;
        char32_t code = length == 1   ? lead
                        : length == 2 ? (lead & 0x1F)
                        : length == 3 ? (lead & 0x0F)
                                      : (lead & 0x07);
        // Checked before any following byte is read, so a sequence cut off by the end of the text
        // cannot read past it. Length 0 marks a byte that cannot start a character.
        bool good = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; good && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            good = (next >> 6) == 2;
            code = (code << 6) | (next & 0x3F);
        }
        wide.push_back(good ? static_cast<wchar_t>(code) : L'\uFFFD');
        // After a broken sequence only one byte is skipped, so a valid character that begins right
        // behind the bad lead is still found. It also ensures that the loop advances when the
        // length is 0.
        i += good ? length : 1;
    }
    return wide;
}

// If the block has no such value, the fallback is returned whatever the call may have left in
// `value`.
std::int32_t ReadI32(const NgxParameters& p, const char* name, std::int32_t fallback) {
    std::int32_t value = fallback;
    return p.GetI32(name, value) ? value : fallback;
}

std::uint32_t ReadU32(const NgxParameters& p, const char* name, std::uint32_t fallback) {
    std::uint32_t value = fallback;
    return p.GetU32(name, value) ? value : fallback;
}

} // namespace

std::filesystem::path DlssFolder() {
    return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "dlss";
}

// Has to run before ExtendInstance, which turns DLSS off unless cuda_started is set. A failure
// here only logs and leaves the flag false; the reason shown to the player is set later, by
// ExtendInstance.
void StartCudaForDlss() {
    if (!Chosen()) {
        return;
    }
    const CudaSeam seam = TheCudaSeam().value_or(CudaSeam{});
    CuInit cu_init = nullptr;
    if (seam.cu_init) {
        cu_init = *seam.cu_init;
    } else if (void* library = dlopen("libcuda.so.1", RTLD_NOW)) {
        // The library is not closed again, because the function pointer is only valid while it
        // stays loaded.
        cu_init = reinterpret_cast<CuInit>(dlsym(library, "cuInit"));
    }
    if (cu_init == nullptr) {
        LOG_WARNING(Render_Vulkan, "QLN DLSS: CUDA did not start: no libcuda.so.1");
        return;
    }
    // Occupies the seam's address range while cuInit runs, so that CUDA has to place its own
    // mappings elsewhere. PROT_NONE with MAP_NORESERVE takes address space but no memory.
    auto* const wanted = reinterpret_cast<void*>(seam.base);
    void* const held =
        mmap(wanted, seam.length, PROT_NONE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    // Anything already mapped in the range makes the call fail rather than be replaced, and cuInit
    // is then not called at all.
    if (held == MAP_FAILED || held != wanted) {
        // A kernel that does not know the no-replace flag may have put it elsewhere.
        if (held != MAP_FAILED) {
            munmap(held, seam.length);
        }
        LOG_WARNING(Render_Vulkan,
                    "QLN DLSS: CUDA did not start: the space below 512 GiB is in use");
        return;
    }
    const int result = cu_init(0);
    // Given back whether or not cuInit succeeded, so the range is free again for whoever needs
    // those addresses.
    munmap(held, seam.length);
    if (result != 0) {
        LOG_WARNING(Render_Vulkan, "QLN DLSS: CUDA did not start: error {}", result);
        return;
    }
    TheState().cuda_started = true;
    LOG_INFO(Render_Vulkan, "QLN DLSS: CUDA started");
}

// Must run before the instance is made, since it adds to the instance's extension list. The list
// is only touched once all checks have passed, so a failure leaves it as it came.
void ExtendInstance(std::vector<const char*>& extensions, const Device& device) {
    Unit& s = TheState();
    if (!Chosen()) {
        return;
    }
    const std::filesystem::path folder = DlssFolder();
    const std::string folder_text = Common::FS::PathToUtf8String(folder);
    std::error_code error;
    // The overload with an error code does not throw; a folder that cannot be looked at counts as
    // one without the file.
    if (!std::filesystem::exists(folder / RuntimeFile, error)) {
        Disable(fmt::format("DLSS needs {} in {}", RuntimeFile, folder_text));
        return;
    }
    if (!s.cuda_started) {
        Disable("DLSS needs CUDA, which did not start before the game");
        return;
    }
    // The order matters: the folder is stored first, then common takes its c_str(), and discovery
    // takes both that pointer and the address of common. They all live in the static Unit, so the
    // pointers still hold at the device stages.
    s.folder = Widened(folder_text);
    s.common = {};
    s.common.paths = {s.folder.c_str()};
    s.common.log = &ForwardLog;
    s.common.minimum_log_level = 1;
    s.common.other_sinks_disabled = true;
    s.discovery = {SdkVersion,    SuperSampling,    1,        ProjectId, 0,
                   EngineVersion, s.folder.c_str(), &s.common};

    std::vector<VkExtensionProperties> asked;
    const NgxResult result = Backend().InstanceExtensions(s.discovery, asked);
    const auto enumerate = device.dispatch.vkEnumerateInstanceExtensionProperties;
    if (!AllOffered(
            result, asked, "instance", "the Vulkan instance", enumerate == nullptr,
            [enumerate](std::uint32_t* count, VkExtensionProperties* p) {
                return enumerate(nullptr, count, p);
            },
            s.instance_names)) {
        return;
    }
    for (const std::string& name : s.instance_names) {
        // Compared by text, not by pointer, so an extension the renderer already asked for is not
        // listed twice.
        const bool listed = std::any_of(extensions.begin(), extensions.end(),
                                        [&](const char* e) { return e != nullptr && name == e; });
        if (!listed) {
            extensions.push_back(name.c_str());
        }
    }
    LOG_INFO(Render_Vulkan, "QLN DLSS: {} in {}; instance extensions: {}", RuntimeFile, folder_text,
             Joined(s.instance_names));
    s.state = DlssState::InstanceReady;
}

// Rewrites the extension list of the create info, so it has to run before the device is made and
// after any other code has added its extensions. On failure `info` stays as it was.
void ExtendDeviceForDlss(VkInstance instance, VkPhysicalDevice gpu, VkDeviceCreateInfo& info,
                         const Device& device) {
    Unit& s = TheState();
    if (s.state != DlssState::InstanceReady) {
        return;
    }
    // Zeroed first: without the dispatch entry the name is simply empty in the messages below.
    VkPhysicalDeviceProperties properties{};
    if (device.dispatch.vkGetPhysicalDeviceProperties != nullptr) {
        device.dispatch.vkGetPhysicalDeviceProperties(gpu, &properties);
    }
    const std::string name{properties.deviceName,
                           strnlen(properties.deviceName, sizeof(properties.deviceName))};
    std::uint32_t support = 0;
    NgxResult result = Backend().Requirements(instance, gpu, s.discovery, support);
    if (NgxFailed(result)) {
        Disable(fmt::format("DLSS: NGX did not check {}: {}", name, NgxResultText(result)));
        return;
    }
    // A support value of 0 means usable; otherwise several bits may be set at once. 6 is 2 + 4 and
    // lists both the old driver and the missing GPU support. 32 matches no entry, so the text
    // becomes "support result 0x20".
    if (support != 0) {
        constexpr std::array<std::pair<std::uint32_t, const char*>, 5> Reasons{{
            {1, "the driver has no support check"},
            {2, "the driver is too old"},
            {4, "the GPU has no DLSS"},
            {8, "the OS is too old"},
            {16, "NGX has no DLSS here"},
        }};
        std::string list;
        for (const auto& [bit, text] : Reasons) {
            if ((support & bit) != 0) {
                Device::AppendName(list, text);
            }
        }
        if (list.empty()) {
            list = fmt::format("support result 0x{:X}", support);
        }
        Disable(fmt::format("DLSS is unavailable on {}: {}", name, list));
        return;
    }
    std::vector<VkExtensionProperties> asked;
    result = Backend().DeviceExtensions(instance, gpu, s.discovery, asked);
    const auto enumerate = device.dispatch.vkEnumerateDeviceExtensionProperties;
    if (!AllOffered(
            result, asked, "device", name, enumerate == nullptr,
            [enumerate, gpu](std::uint32_t* count, VkExtensionProperties* p) {
                return enumerate(gpu, nullptr, count, p);
            },
            s.device_names)) {
        return;
    }
    // Works on a copy, because the create info only has a const pointer to the caller's array and
    // cannot grow it.
    std::vector<const char*> list;
    if (info.ppEnabledExtensionNames != nullptr) {
        list.assign(info.ppEnabledExtensionNames,
                    info.ppEnabledExtensionNames + info.enabledExtensionCount);
    }
    const auto listed = [&list](std::string_view wanted) {
        return std::any_of(list.begin(), list.end(),
                           [&](const char* e) { return e != nullptr && wanted == e; });
    };
    for (const std::string& added : s.device_names) {
        if (!listed(added)) {
            list.push_back(added.c_str());
        }
    }
    // The two must not be enabled together.
    if (listed("VK_KHR_buffer_device_address")) {
        // Runs after both lists are merged, since either side may have brought either extension.
        // The KHR one is kept and the EXT one dropped.
        std::erase_if(list, [](const char* e) {
            return e != nullptr && std::string_view{e} == "VK_EXT_buffer_device_address";
        });
    }
    // Moved into the Unit before `info` takes the pointer: the local vector would be gone by the
    // time the device is made.
    s.device_list = std::move(list);
    info.enabledExtensionCount = static_cast<std::uint32_t>(s.device_list.size());
    info.ppEnabledExtensionNames = s.device_list.data();
    LOG_INFO(Render_Vulkan, "QLN DLSS: device extensions: {}", Joined(s.device_names));
    s.state = DlssState::DeviceReady;
}

// Starts NGX on the finished device, then asks whether DLSS can run there. Only a non-zero
// "SuperSampling.Available" leads to Ready; each other way out ends in Disable.
void OnDeviceCreated(VkInstance instance, VkPhysicalDevice gpu, VkDevice vk_device,
                     const Device& device) {
    Unit& s = TheState();
    if (s.state != DlssState::DeviceReady) {
        return;
    }
    LOG_INFO(Render_Vulkan, "QLN DLSS: starting NGX");
    const auto start = std::chrono::steady_clock::now();
    NgxInit init;
    init.project_id = ProjectId;
    init.engine_type = 0;
    init.engine_version = EngineVersion;
    init.folder = s.folder.c_str();
    init.instance = instance;
    init.gpu = gpu;
    init.device = vk_device;
    init.get_instance_proc = device.dispatch.vkGetInstanceProcAddr;
    init.get_device_proc = device.dispatch.vkGetDeviceProcAddr;
    init.info = &s.common;
    init.version = SdkVersion;
    NgxResult result = Backend().Init(init);
    if (NgxFailed(result)) {
        Disable(fmt::format("DLSS: NGX did not start: {}", NgxResultText(result)));
        return;
    }
    NgxParameters* parameters = nullptr;
    result = Backend().CapabilityParameters(&parameters);
    // A success that brings no block is treated as a failure, because the questions below read
    // through the pointer.
    if (NgxFailed(result) || parameters == nullptr) {
        Disable(fmt::format("DLSS: NGX gave no capabilities: {}", NgxResultText(result)));
        return;
    }
    s.parameters = parameters;
    if (ReadI32(*parameters, "SuperSampling.Available", 0) != 0) {
        s.device = vk_device;
        s.state = DlssState::Ready;
        const std::chrono::duration<float, std::milli> took =
            std::chrono::steady_clock::now() - start;
        LOG_INFO(Render_Vulkan, "QLN DLSS: NGX ready in {:.0f} ms", took.count());
        return;
    }
    // Only reached when DLSS is unavailable: these values serve to choose the message, either the
    // driver to install or the result of loading the feature.
    const std::int32_t needs_driver = ReadI32(*parameters, "SuperSampling.NeedsUpdatedDriver", 0);
    const std::uint32_t major = ReadU32(*parameters, "SuperSampling.MinDriverVersionMajor", 0);
    const std::uint32_t minor = ReadU32(*parameters, "SuperSampling.MinDriverVersionMinor", 0);
    // The block stores the result as a signed number, so the unsigned code is cast there and back;
    // its bits do not change. If the value is missing, the general failure code is shown.
    const auto init_result = static_cast<std::uint32_t>(ReadI32(
        *parameters, "SuperSampling.FeatureInitResult", static_cast<std::int32_t>(NgxFailure)));
    if (needs_driver != 0) {
        Disable(fmt::format("DLSS needs NVIDIA driver {}.{} or newer", major, minor));
    } else {
        Disable(fmt::format("DLSS did not load: {}", NgxResultText(init_result)));
    }
}

DlssState State() {
    return TheState().state;
}

bool DlssReady() {
    return TheState().state == DlssState::Ready;
}

std::string DlssOffReason() {
    // An empty reason means that Disable has not run, as when DLSS was not the chosen upscaler at
    // start and the stages returned before any check.
    const Unit& s = TheState();
    return s.off_reason.empty() ? "DLSS needs a restart: it was off when the game started"
                                : s.off_reason;
}

// Indexed by the NGX quality value: 2 is "Quality" and 5 is "DLAA". 4 has no name, so it gives an
// empty string, as does anything from 6 up.
std::string DlssModeName(std::uint32_t perf_quality) {
    constexpr std::array<const char*, 6> Names{"Performance",       "Balanced", "Quality",
                                               "Ultra Performance", "",         "DLAA"};
    return perf_quality < Names.size() ? Names[perf_quality] : "";
}

// Only stores the choice. A feature that already exists keeps its mode; the values are read by the
// next DlssCreate.
void DlssSetMode(std::uint32_t perf_quality, std::uint8_t preset_index) {
    Unit& s = TheState();
    s.perf_quality = perf_quality;
    s.preset = preset_index;
}

// Asks NGX which render sizes suit an output size. The answer is both written to `out` and
// returned, and `error` is only written on failure. Mode and preset come from the arguments, so a
// mode can be queried without changing the one set by DlssSetMode.
DlssOptimal DlssOptimalSettings(DlssOptimal& out, std::uint32_t perf_quality,
                                std::uint8_t preset_index, VkExtent2D output, std::string& error) {
    Unit& s = TheState();
    out = {};
    const std::string mode = DlssModeName(perf_quality);
    // Without NGX there is no block to ask; it reads as NGX being out of date.
    NgxResult result = NgxOutOfDate;
    if (s.parameters != nullptr) {
        NgxParameters& p = *s.parameters;
        WritePresets(p, preset_index);
        void* callback = nullptr;
        // The block itself carries the function that works out the sizes. If it has none, `result`
        // keeps its out-of-date value and the query fails below.
        if (p.GetPointer("DLSSOptimalSettingsCallback", callback) && callback != nullptr) {
            // Here "Width" and "Height" are the output size, and the callback leaves the render
            // size in "OutWidth" and "OutHeight". DlssCreate uses the same names the other way
            // round, so each of them has to write its own values before calling NGX.
            p.SetU32("Width", output.width);
            p.SetU32("Height", output.height);
            p.SetI32("PerfQualityValue", static_cast<std::int32_t>(perf_quality));
            p.SetI32("RTXValue", 0);
            result = reinterpret_cast<NgxOptimalSettingsCallback>(callback)(&p);
            if (!NgxFailed(result)) {
                out.optimal_width = ReadU32(p, "OutWidth", 0);
                out.optimal_height = ReadU32(p, "OutHeight", 0);
                // If the block gives no dynamic range, the limits fall back to the optimal size:
                // with an optimal width of 1280 and no limits, minimum and maximum are both 1280
                // and the range is a single size.
                out.min_width = ReadU32(p, "DLSS.Get.Dynamic.Min.Render.Width", out.optimal_width);
                out.min_height =
                    ReadU32(p, "DLSS.Get.Dynamic.Min.Render.Height", out.optimal_height);
                out.max_width = ReadU32(p, "DLSS.Get.Dynamic.Max.Render.Width", out.optimal_width);
                out.max_height =
                    ReadU32(p, "DLSS.Get.Dynamic.Max.Render.Height", out.optimal_height);
            }
        }
    }
    if (NgxFailed(result)) {
        out.ok = false;
        error = fmt::format("DLSS {}: no optimal settings: {}", mode, NgxResultText(result));
    } else if (out.optimal_width == 0 || out.optimal_height == 0) {
        out.ok = false;
        error =
            fmt::format("DLSS {} for {}x{}: mode not available", mode, output.width, output.height);
    } else {
        out.ok = true;
    }
    return out;
}

// Makes the feature for one pair of sizes, with the mode last given to DlssSetMode; a change of
// size or mode needs a new feature. The handle is stored over the old one, so DlssFree has to come
// first. An empty returned string means success.
std::string DlssCreate(std::string& error, VkCommandBuffer cmd, VkExtent2D render,
                       VkExtent2D output) {
    Unit& s = TheState();
    NgxResult result = NgxNotAvailable;
    if (s.parameters != nullptr) {
        NgxParameters& p = *s.parameters;
        WritePresets(p, s.preset);
        p.SetU32("FreeMemOnReleaseFeature", 1);
        p.SetU32("CreationNodeMask", 1);
        p.SetU32("VisibilityNodeMask", 1);
        p.SetU32("Width", render.width);
        p.SetU32("Height", render.height);
        p.SetU32("OutWidth", output.width);
        p.SetU32("OutHeight", output.height);
        p.SetI32("PerfQualityValue", static_cast<std::int32_t>(s.perf_quality));
        // Motion vectors at render size (2), inverted depth (8), automatic exposure (64).
        p.SetI32("DLSS.Feature.Create.Flags", 74);
        p.SetI32("DLSS.Enable.Output.Subrects", 0);
        result = Backend().CreateFeature(s.device, cmd, SuperSampling, &p, &s.feature);
    }
    if (NgxFailed(result) || s.feature == nullptr) {
        // Cleared even if NGX wrote something before it failed, so that DlssEvaluate and DlssFree
        // see no feature.
        s.feature = nullptr;
        error = fmt::format("DLSS: NGX did not make the feature: {}", NgxResultText(result));
        return error;
    }
    LOG_INFO(Render_Vulkan, "QLN DLSS: feature made: {} {}x{} -> {}x{}",
             DlssModeName(s.perf_quality), render.width, render.height, output.width,
             output.height);
    error.clear();
    return error;
}

// Records one upscale into the command buffer with the feature from DlssCreate. The block outlives
// the call and keeps its values, so each input is written again here, including those that never
// change. An empty returned string means success.
std::string DlssEvaluate(std::string& error, VkCommandBuffer cmd, const DlssInputs& inputs) {
    Unit& s = TheState();
    if (s.feature == nullptr || s.parameters == nullptr) {
        error = "DLSS: no feature is made";
        return error;
    }
    const auto resource = [](const DlssImage& image, VkExtent2D extent, VkFormat format,
                             bool read_write) {
        NgxResource r;
        r.view = image.view;
        r.image = image.image;
        r.aspect = VK_IMAGE_ASPECT_COLOR_BIT;
        r.format = format;
        r.width = extent.width;
        r.height = extent.height;
        r.mip_count = 1;
        r.layer_count = 1;
        r.read_write = read_write;
        return r;
    };
    // The three inputs have the render size, only the output has the output size, and only the
    // output is marked as written. The block receives pointers to these locals, so the evaluation
    // has to happen before this function returns.
    NgxResource color = resource(inputs.color, inputs.render, VK_FORMAT_R16G16B16A16_SFLOAT, false);
    NgxResource motion = resource(inputs.motion, inputs.render, VK_FORMAT_R16G16_SFLOAT, false);
    NgxResource depth = resource(inputs.depth, inputs.render, VK_FORMAT_R32_SFLOAT, false);
    NgxResource output =
        resource(inputs.output, inputs.output_extent, VK_FORMAT_R16G16B16A16_SFLOAT, true);
    NgxParameters& p = *s.parameters;
    p.SetPointer("Color", &color);
    p.SetPointer("Output", &output);
    p.SetPointer("Depth", &depth);
    p.SetPointer("MotionVectors", &motion);
    p.SetF32("Jitter.Offset.X", inputs.jitter_x);
    p.SetF32("Jitter.Offset.Y", inputs.jitter_y);
    p.SetF32("Sharpness", 0.0f);
    p.SetI32("Reset", inputs.reset);
    // A scale of 0 counts as not set and becomes 1, which leaves the motion vectors as they are;
    // passing 0 on would cancel all motion.
    p.SetF32("MV.Scale.X", inputs.motion_scale_x == 0.0f ? 1.0f : inputs.motion_scale_x);
    p.SetF32("MV.Scale.Y", inputs.motion_scale_y == 0.0f ? 1.0f : inputs.motion_scale_y);
    // Nothing of an earlier evaluation may survive.
    constexpr std::array<const char*, 26> Optional{
        "TransparencyMask",
        "ExposureTexture",
        "DLSS.Input.Bias.Current.Color.Mask",
        "GBuffer.Albedo",
        "GBuffer.Roughness",
        "GBuffer.Metallic",
        "GBuffer.Specular",
        "GBuffer.Subsurface",
        "GBuffer.Normals",
        "GBuffer.ShadingModelId",
        "GBuffer.MaterialId",
        "GBuffer.Attrib.8",
        "GBuffer.Attrib.9",
        "GBuffer.Attrib.10",
        "GBuffer.Attrib.11",
        "GBuffer.Attrib.12",
        "GBuffer.Attrib.13",
        "GBuffer.Attrib.14",
        "GBuffer.Attrib.15",
        "MotionVectors3D",
        "IsParticleMask",
        "AnimatedTextureMask",
        "DepthHighRes",
        "Position.ViewSpace",
        "RayTracingHitDistance",
        "MotionVectorsReflection",
    };
    for (const char* name : Optional) {
        p.SetPointer(name, nullptr);
    }
    p.SetU32("TonemapperType", 0);
    p.SetF32("FrameTimeDeltaInMsec", 0.0f);
    constexpr std::array<const char*, 12> Bases{
        "DLSS.Input.Color.Subrect.Base.X",
        "DLSS.Input.Color.Subrect.Base.Y",
        "DLSS.Input.Depth.Subrect.Base.X",
        "DLSS.Input.Depth.Subrect.Base.Y",
        "DLSS.Input.MV.Subrect.Base.X",
        "DLSS.Input.MV.Subrect.Base.Y",
        "DLSS.Input.Translucency.Subrect.Base.X",
        "DLSS.Input.Translucency.Subrect.Base.Y",
        "DLSS.Input.Bias.Current.Color.Subrect.Base.X",
        "DLSS.Input.Bias.Current.Color.Subrect.Base.Y",
        "DLSS.Output.Subrect.Base.X",
        "DLSS.Output.Subrect.Base.Y",
    };
    // All regions start at the origin, and with the render size below they cover the whole input
    // images.
    for (const char* name : Bases) {
        p.SetU32(name, 0);
    }
    p.SetU32("DLSS.Render.Subrect.Dimensions.Width", inputs.render.width);
    p.SetU32("DLSS.Render.Subrect.Dimensions.Height", inputs.render.height);
    p.SetF32("DLSS.Pre.Exposure", 1.0f);
    p.SetF32("DLSS.Exposure.Scale", 1.0f);
    p.SetI32("DLSS.Indicator.Invert.X.Axis", 0);
    p.SetI32("DLSS.Indicator.Invert.Y.Axis", 0);
    const NgxResult result = Backend().Evaluate(cmd, s.feature, &p);
    if (NgxFailed(result)) {
        error = fmt::format("DLSS: NGX rejected the evaluation: {}", NgxResultText(result));
        return error;
    }
    error.clear();
    return error;
}

void DlssFree() {
    Unit& s = TheState();
    if (s.feature == nullptr) {
        return;
    }
    // A failed release is only logged, and the handle is dropped either way, so a second call does
    // nothing and the same handle is not released twice.
    const NgxResult result = Backend().Release(s.feature);
    if (NgxFailed(result)) {
        LOG_WARNING(Render_Vulkan, "QLN DLSS: NGX did not release the feature: {}",
                    NgxResultText(result));
    }
    s.feature = nullptr;
}

// Copies the reason, so callers may pass a temporary string. The latest reason replaces an earlier
// one. Only the state and the reason change: the parameter block and an existing feature stay, so
// a feature still needs DlssFree.
void Disable(std::string_view reason) {
    Unit& s = TheState();
    LOG_WARNING(Render_Vulkan, "QLN DLSS: off: {}", reason);
    s.off_reason = reason;
    s.state = DlssState::Off;
}

// Handed to NGX as its log callback. A null message becomes an empty line, and line ends are cut
// because the logger ends the line itself: "ready\r\n" is logged as "ready".
void ForwardLog(const char* message) {
    std::string_view text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    LOG_INFO(Render_Vulkan, "QLN DLSS: NGX: {}", text);
}

std::string NgxResultText(std::uint32_t result) {
    const std::wstring name = Backend().ResultName(result);
    std::string narrow;
    narrow.reserve(name.size());
    for (const wchar_t c : name) {
        // Keeps the low byte of each wide character, which is exact for names in ASCII. A result
        // of 1 reads "0x00000001" followed by its name in brackets.
        narrow.push_back(static_cast<char>(c));
    }
    return fmt::format("0x{:08X} ({})", result, narrow);
}

} // namespace Orvane::Dlss

namespace Orvane::DlssDetail {

// The backend is not owned and must outlive its use; null brings back the one that answers "not
// available".
void UseBackend(NgxBackend* backend) {
    Dlss::g_backend = backend;
}

// Read when StartCudaForDlss runs, so it has to be set before that; nullopt brings back the
// default address range and the real library.
void UseCuda(std::optional<CudaSeam> seam) {
    Dlss::TheCudaSeam() = seam;
}

bool CudaStarted() {
    return Dlss::TheState().cuda_started;
}

// Puts the Unit back to its first state, including cuda_started. It frees nothing in NGX, so a
// feature has to go through DlssFree first, and the backend and CUDA seam that were set stay in
// place.
void Forget() {
    Dlss::TheState() = {};
}

} // namespace Orvane::DlssDetail
