/*
 * Builds the table through which the upscaler core reaches the FSR 3.1 and DLSS units.
 * ProgramParts fills in FSR 3 support and the DLSS state at once, so those are snapshots from the
 * time of the call. The rest are lambdas without captures that forward to a unit, chosen by a kind
 * number where both units have the operation.
 */
#include "graphics/orvane/device.h"
#include "graphics/orvane/upscalers/dlss_ngx.h"
#include "graphics/orvane/upscalers/upscaler_vendor.h"
#include "graphics/qln_fsr3/portable_fsr3.h"

namespace Orvane::UpscalerDetail {

namespace {

// The kind numbers the lambdas compare with; they have to agree with what the core passes in.
constexpr std::uint32_t Fsr3 = 1;
constexpr std::uint32_t Dlss = 3;

} // namespace

// A null device only skips the FSR 3 query, leaving that flag at its default.
VendorParts ProgramParts(const Device* device) {
    VendorParts parts;
    if (device != nullptr) {
        PortableFsr3::DeviceCaps caps{};
        caps.size = sizeof(caps);
        parts.fsr3_supported = PortableFsr3::QueryDevice(static_cast<VkPhysicalDevice>(device->gpu),
                                                         &caps) == PortableFsr3::Ok &&
                               caps.upscalerSupported == 1;
    }
    parts.dlss_ready = Dlss::DlssReady();
    parts.dlss_off_reason = Dlss::DlssOffReason();
    parts.dlss_extend_instance = [](std::vector<const char*>& extensions, const Device& d) {
        Dlss::ExtendInstance(extensions, d);
    };
    parts.dlss_extend_device = [](vk::Instance instance, vk::PhysicalDevice gpu,
                                  VkDeviceCreateInfo& info, const Device& d) {
        Dlss::ExtendDeviceForDlss(instance, gpu, info, d);
    };
    parts.dlss_device_created = [](const Device& d) {
        Dlss::OnDeviceCreated(d.instance, d.gpu, d.device, d);
    };
    parts.make = [](std::uint32_t kind, vk::Extent2D render, vk::Extent2D output,
                    vk::CommandPool startup_pool, vk::CommandBuffer startup) -> VendorParts::Made {
        switch (kind) {
        case Fsr3:
            return UpscalerFsr31::Make(render, output);
        case Dlss:
            return UpscalerDlss::Make(render, output, startup_pool, startup);
        default:
            return {"the FSR 4 context was not made (not in this build)", false};
        }
    };
    parts.direct_output_now = [] { return UpscalerFsr31::DirectOutput(); };
    // True tells the core that `target` is already written. DLSS evaluates into the core's output
    // image instead, so its branch falls through to false.
    parts.record = [](std::uint32_t kind, vk::CommandBuffer cmd, vk::Image target, vk::ImageView,
                      vk::Image) {
        if (kind == Fsr3) {
            return UpscalerFsr31::Record(cmd, target);
        }
        if (kind == Dlss) {
            UpscalerDlss::Record(cmd);
        }
        return false;
    };
    // A kind with no unit here releases nothing.
    parts.release = [](std::uint32_t kind) {
        if (kind == Fsr3) {
            UpscalerFsr31::Release();
        } else if (kind == Dlss) {
            UpscalerDlss::Release();
        }
    };
    return parts;
}

} // namespace Orvane::UpscalerDetail
