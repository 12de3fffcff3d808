/*
 * Plays the part of NGX for tests: its calls keep a count or copy of what they were given and hand
 * back the result the test scripted. One parameter block, owned by the fake, is handed out by
 * CapabilityParameters, and the optimal-settings callback, CreateFeature and Evaluate each copy
 * its contents before doing anything else with it. With a device, Evaluate also records a compute
 * dispatch that reads Color and writes Output. ArmDlss installs a fake and starts CUDA through a
 * seam; DisarmDlss must run before that fake is destroyed.
 */
#include "graphics/orvane/upscalers/dlss_fake.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "graphics/orvane/passes/passes.h"
#include "shaders/dlss_fake_upscale_comp.h"

namespace Test {

namespace {

using namespace Orvane::DlssDetail;

// The optimal-settings callback is a static function that receives only the block, so it finds its
// fake here. The fake constructed last wins.
FakeNgx* g_current = nullptr;

// The vector zeroes its entries, so copying at most one byte less than the array leaves each name
// terminated.
std::vector<VkExtensionProperties> Properties(const std::vector<std::string>& names) {
    std::vector<VkExtensionProperties> list(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::strncpy(list[i].extensionName, names[i].c_str(), VK_MAX_EXTENSION_NAME_SIZE - 1);
        list[i].specVersion = 1;
    }
    return list;
}

} // namespace

FakeNgx::FakeNgx(const Orvane::Device* device) : device_(device) {
    g_current = this;
    // The type counts as well as the value: a getter for another type reports this entry as
    // absent.
    parameters.values["SuperSampling.Available"] = std::int32_t{1};
    if (device_ == nullptr) {
        return;
    }
    sampler_ = Orvane::MakeClampedSampler(*device_, vk::Filter::eLinear);
    const auto compute = vk::ShaderStageFlagBits::eCompute;
    // The sampler is built into the layout, so it has to exist before the layout is made.
    const std::array<vk::DescriptorSetLayoutBinding, 2> bindings{{
        {0, vk::DescriptorType::eCombinedImageSampler, 1, compute, &sampler_},
        {1, vk::DescriptorType::eStorageImage, 1, compute},
    }};
    // One set, written again by each evaluation: the tests wait for every submission.
    static_cast<void>(Orvane::MakeOneSet(*device_, bindings, layout_, pool_, set_));
    pipeline_ = Orvane::CreateComputePipeline(*device_, Shaders::dlss_fake_upscale_comp, 8,
                                              {&layout_, 1}, nullptr);
}

FakeNgx::~FakeNgx() {
    // A fake made later may have taken the pointer over, and that one must stay reachable.
    if (g_current == this) {
        g_current = nullptr;
    }
    if (device_ == nullptr) {
        return;
    }
    Orvane::Pipeline::Destroy(*device_, pipeline_);
    Orvane::DestroySetObjects(*device_, sampler_, layout_, pool_);
}

NgxResult FakeNgx::InstanceExtensions(const NgxDiscovery& seen,
                                      std::vector<VkExtensionProperties>& names) {
    // The info member is a pointer, so what it points to must still be alive when a test reads the
    // copy.
    discovery = seen;
    names = Properties(instance_names);
    return instance_result;
}

NgxResult FakeNgx::Requirements(VkInstance, VkPhysicalDevice, const NgxDiscovery&,
                                std::uint32_t& out) {
    ++requirement_queries;
    out = support;
    return requirements_result;
}

NgxResult FakeNgx::DeviceExtensions(VkInstance, VkPhysicalDevice, const NgxDiscovery&,
                                    std::vector<VkExtensionProperties>& names) {
    names = Properties(device_names);
    return device_result;
}

NgxResult FakeNgx::Init(const NgxInit& seen) {
    init = seen;
    return init_result;
}

NgxResult FakeNgx::CapabilityParameters(NgxParameters** out) {
    // Written at each call and not in the constructor, because a script may replace the whole map
    // beforehand.
    if (has_callback) {
        parameters.values["DLSSOptimalSettingsCallback"] =
            reinterpret_cast<void*>(&FakeNgx::Optimal);
    }
    *out = &parameters;
    return capability_result;
}

NgxResult FakeNgx::Optimal(NgxParameters* block) {
    FakeNgx& self = *g_current;
    // Copied before the erasing and writing below, so it holds the question and none of the
    // answer.
    self.at_optimal = self.parameters.values;
    // Each answer stands alone: nothing of an earlier one is left in the block.
    for (const char* name :
         {"OutWidth", "OutHeight", "DLSS.Get.Dynamic.Min.Render.Width",
          "DLSS.Get.Dynamic.Min.Render.Height", "DLSS.Get.Dynamic.Max.Render.Width",
          "DLSS.Get.Dynamic.Max.Render.Height"}) {
        // Creation writes OutWidth and OutHeight too, so a size the script leaves out could
        // otherwise be read from there.
        self.parameters.values.erase(name);
    }
    for (const auto& [name, value] : self.optimal) {
        block->SetU32(name.c_str(), value);
    }
    return self.optimal_result;
}

// The handle is the address of feature_, a mere token that Evaluate compares. A refused creation
// leaves the caller's handle unwritten, but is still counted and its parameters kept.
NgxResult FakeNgx::CreateFeature(VkDevice, VkCommandBuffer, std::uint32_t feature, NgxParameters*,
                                 NgxFeature** out) {
    ++creates;
    at_create = parameters.values;
    if (feature != 1 || NgxFailed(create_result)) {
        return create_result;
    }
    *out = reinterpret_cast<NgxFeature*>(&feature_);
    return create_result;
}

NgxResult FakeNgx::Evaluate(VkCommandBuffer cmd, NgxFeature* feature, NgxParameters*) {
    ++evaluations;
    at_evaluate = parameters.values;
    resources.clear();
    for (const char* name : {"Color", "Output", "Depth", "MotionVectors"}) {
        void* pointer = nullptr;
        if (parameters.GetPointer(name, pointer) && pointer != nullptr) {
            // Copied by value, so tests can read it after the caller's own structure is gone.
            resources[name] = *static_cast<const NgxResource*>(pointer);
        }
    }
    // A scripted failure comes first and is returned as it is; a handle that CreateFeature did not
    // give out yields NgxFailure.
    if (NgxFailed(evaluate_result) || feature != reinterpret_cast<NgxFeature*>(&feature_)) {
        return NgxFailed(evaluate_result) ? evaluate_result : NgxFailure;
    }
    if (device_ == nullptr || !resources.contains("Color") || !resources.contains("Output")) {
        return evaluate_result;
    }
    const NgxResource& color = resources["Color"];
    const NgxResource& output = resources["Output"];
    const vk::DescriptorSet set = set_;
    // The constructor drops the result of making the set, so a failure there shows up here.
    if (!set || !pipeline_.pipeline) {
        return NgxFailure;
    }
    // The sampler stays empty because the layout already carries it. The caller must have brought
    // both images into these layouts.
    const vk::DescriptorImageInfo source{{}, color.view, vk::ImageLayout::eShaderReadOnlyOptimal};
    const vk::DescriptorImageInfo target{{}, output.view, vk::ImageLayout::eGeneral};
    const std::array<vk::WriteDescriptorSet, 2> writes{{
        {set, 0, 0, 1, vk::DescriptorType::eCombinedImageSampler, &source},
        {set, 1, 0, 1, vk::DescriptorType::eStorageImage, &target},
    }};
    device_->device.updateDescriptorSets(writes, {}, device_->dispatch);
    const vk::CommandBuffer command{cmd};
    const vk::DispatchLoaderDynamic& d = device_->dispatch;
    command.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline_.pipeline, d);
    command.bindDescriptorSets(vk::PipelineBindPoint::eCompute, pipeline_.layout, 0, 1, &set, 0,
                               nullptr, d);
    const std::array<std::uint32_t, 2> size{output.width, output.height};
    command.pushConstants(pipeline_.layout, vk::ShaderStageFlagBits::eCompute, 0, 8, size.data(),
                          d);
    // Rounded up to cover the edges: 64x36 gives 8 by 5 groups, since 43 / 8 is 5.
    command.dispatch((output.width + 7) / 8, (output.height + 7) / 8, 1, d);
    return evaluate_result;
}

NgxResult FakeNgx::Release(NgxFeature*) {
    ++releases;
    return release_result;
}

std::wstring FakeNgx::ResultName(NgxResult result) {
    switch (result) {
    case Ok:
        return L"fake success";
    case Refused:
        return L"fake refusal";
    case NgxOutOfDate:
        return L"fake out of date";
    default:
        return L"unknown NVSDK_NGX_Result value";
    }
}

int CudaStarts(unsigned int) {
    return 0;
}

void PlaceDlssRuntime() {
    std::filesystem::create_directories(Orvane::Dlss::DlssFolder());
    // The temporary stream closes at the end of the statement, so the file is complete on return;
    // an existing one is overwritten.
    std::ofstream{Orvane::Dlss::DlssFolder() / Orvane::Dlss::RuntimeFile} << "runtime";
}

void ArmDlss(FakeNgx& fake) {
    // Old state goes first, and the seams are in place before CUDA starts through them. The
    // upscaler setting must already be Dlss, or StartCudaForDlss starts nothing.
    Forget();
    UseBackend(&fake);
    UseCuda(CudaSeam{&CudaStarts});
    Orvane::Dlss::StartCudaForDlss();
    PlaceDlssRuntime();
}

void DisarmDlss() {
    UseBackend(nullptr);
    UseCuda(std::nullopt);
    Forget();
    std::filesystem::remove_all(Orvane::Dlss::DlssFolder());
}

} // namespace Test
