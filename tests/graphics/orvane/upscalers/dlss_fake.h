// A scriptable NGX for the DLSS unit's tests: every answer can be set, every value written into
// its parameter block is kept with its type, and its evaluation is a bilinear compute upscale
// of the colour into the output image.
#pragma once

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "graphics/orvane/device.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/upscalers/dlss_ngx.h"

namespace Test {

using Orvane::DlssDetail::NgxResult;

class FakeParameters final : public Orvane::DlssDetail::NgxParameters {
public:
    using Value = std::variant<std::uint32_t, std::int32_t, float, void*>;
    void SetU32(const char* name, std::uint32_t value) override {
        values[name] = value;
    }
    void SetI32(const char* name, std::int32_t value) override {
        values[name] = value;
    }
    void SetF32(const char* name, float value) override {
        values[name] = value;
    }
    void SetPointer(const char* name, void* value) override {
        values[name] = value;
    }
    bool GetU32(const char* name, std::uint32_t& value) const override {
        return Get(name, value);
    }
    bool GetI32(const char* name, std::int32_t& value) const override {
        return Get(name, value);
    }
    bool GetF32(const char* name, float& value) const override {
        return Get(name, value);
    }
    bool GetPointer(const char* name, void*& value) const override {
        return Get(name, value);
    }
    std::map<std::string, Value> values;

private:
    template <typename T>
    bool Get(const char* name, T& value) const {
        const auto found = values.find(name);
        if (found == values.end() || !std::holds_alternative<T>(found->second)) {
            return false;
        }
        value = std::get<T>(found->second);
        return true;
    }
};

class FakeNgx final : public Orvane::DlssDetail::NgxBackend {
public:
    static constexpr NgxResult Ok = Orvane::DlssDetail::NgxSuccess;
    static constexpr NgxResult Refused = 0xBAD00005;

    // The script.
    NgxResult instance_result = Ok;
    std::vector<std::string> instance_names{"VK_KHR_surface",
                                            "VK_KHR_get_physical_device_properties2"};
    NgxResult requirements_result = Ok;
    std::uint32_t support = 0;
    NgxResult device_result = Ok;
    std::vector<std::string> device_names{"VK_KHR_swapchain"};
    NgxResult init_result = Ok;
    NgxResult capability_result = Ok;
    // What the optimal-settings callback answers; a missing size is not written.
    bool has_callback = true;
    NgxResult optimal_result = Ok;
    std::map<std::string, std::uint32_t> optimal;
    NgxResult create_result = Ok;
    NgxResult evaluate_result = Ok;
    NgxResult release_result = Ok;

    // What it saw.
    Orvane::DlssDetail::NgxDiscovery discovery;
    Orvane::DlssDetail::NgxInit init;
    std::uint32_t requirement_queries = 0;
    std::uint32_t creates = 0;
    std::uint32_t evaluations = 0;
    std::uint32_t releases = 0;
    std::map<std::string, FakeParameters::Value> at_optimal;
    std::map<std::string, FakeParameters::Value> at_create;
    std::map<std::string, FakeParameters::Value> at_evaluate;
    std::map<std::string, Orvane::DlssDetail::NgxResource> resources;

    FakeParameters parameters;

    // With a device, evaluations record the upscale.
    explicit FakeNgx(const Orvane::Device* device = nullptr);
    ~FakeNgx() override;
    FakeNgx(const FakeNgx&) = delete;
    FakeNgx& operator=(const FakeNgx&) = delete;

    NgxResult InstanceExtensions(const Orvane::DlssDetail::NgxDiscovery& discovery,
                                 std::vector<VkExtensionProperties>& names) override;
    NgxResult Requirements(VkInstance, VkPhysicalDevice,
                           const Orvane::DlssDetail::NgxDiscovery& discovery,
                           std::uint32_t& support) override;
    NgxResult DeviceExtensions(VkInstance, VkPhysicalDevice,
                               const Orvane::DlssDetail::NgxDiscovery& discovery,
                               std::vector<VkExtensionProperties>& names) override;
    NgxResult Init(const Orvane::DlssDetail::NgxInit& init) override;
    NgxResult CapabilityParameters(Orvane::DlssDetail::NgxParameters** out) override;
    NgxResult CreateFeature(VkDevice, VkCommandBuffer cmd, std::uint32_t feature,
                            Orvane::DlssDetail::NgxParameters* parameters,
                            Orvane::DlssDetail::NgxFeature** out) override;
    NgxResult Evaluate(VkCommandBuffer cmd, Orvane::DlssDetail::NgxFeature* feature,
                       Orvane::DlssDetail::NgxParameters* parameters) override;
    NgxResult Release(Orvane::DlssDetail::NgxFeature* feature) override;
    std::wstring ResultName(NgxResult result) override;

private:
    static NgxResult Optimal(Orvane::DlssDetail::NgxParameters* parameters);
    const Orvane::Device* device_ = nullptr;
    vk::Sampler sampler_;
    vk::DescriptorSetLayout layout_;
    vk::DescriptorPool pool_;
    vk::DescriptorSet set_;
    Orvane::Pipeline pipeline_;
    int feature_ = 0;
};

// A fresh DLSS unit talking to `fake`, CUDA started and the runtime file in its folder.
void ArmDlss(FakeNgx& fake);
// The program's back end and CUDA again, the unit forgotten and the folder gone.
void DisarmDlss();
// The runtime file in the DLSS folder.
void PlaceDlssRuntime();
// A CUDA whose start succeeds.
int CudaStarts(unsigned int flags);

} // namespace Test
