/*
 * Builds the window's swapchain and hands its images out and back. Create queries the surface,
 * lets the pure function Choose settle size, format, present mode and image count, then replaces
 * the old swapchain and fills the image, view and semaphore lists, which share one index. A frame
 * then goes through NextImage and on to Present or PresentPaced with that index. The mutex keeps
 * acquires and presents on the swapchain apart, and the condition variable lets a paced present
 * wake a waiting acquire. Create takes no such lock, so it must not overlap with either.
 */
#include "graphics/orvane/swapchain.h"

#include <algorithm>
#include <chrono>

#include "common/logging/log.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/upscalers/low_latency.h"

namespace Orvane {

namespace SwapchainDetail {

namespace {

bool Offered(const std::vector<VkPresentModeKHR>& modes, VkPresentModeKHR mode) {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

// The first offered surface format of either format in `space`; null for none.
const VkSurfaceFormatKHR* FirstOffered(const std::vector<VkSurfaceFormatKHR>& formats,
                                       VkFormat first, VkFormat second, VkColorSpaceKHR space) {
    // The search follows the surface's own order: when both formats are offered, the one listed
    // earlier wins, whichever parameter names it.
    const auto found =
        std::find_if(formats.begin(), formats.end(), [&](const VkSurfaceFormatKHR& format) {
            return (format.format == first || format.format == second) &&
                   format.colorSpace == space;
        });
    return found == formats.end() ? nullptr : &*found;
}

} // namespace

Choice Choose(const VkSurfaceCapabilitiesKHR& capabilities,
              const std::vector<VkSurfaceFormatKHR>& formats,
              const std::vector<VkPresentModeKHR>& modes, const Wanted& wanted) {
    Choice choice;
    // A width of 0xFFFFFFFF is Vulkan's mark for a surface whose size is set by the swapchain.
    // Only then does the window size count, clamped to the surface's limits: a wanted width of
    // 5000 with a maximum of 4096 gives 4096. Otherwise the surface's current extent has to be
    // used as it is.
    if (capabilities.currentExtent.width != 0xFFFFFFFF) {
        choice.extent = capabilities.currentExtent;
    } else {
        choice.extent.width = std::clamp(wanted.width, capabilities.minImageExtent.width,
                                         capabilities.maxImageExtent.width);
        choice.extent.height = std::clamp(wanted.height, capabilities.minImageExtent.height,
                                          capabilities.maxImageExtent.height);
    }

    const VkSurfaceFormatKHR* found = nullptr;
    if (wanted.hdr) {
        found = FirstOffered(formats, VK_FORMAT_A2B10G10R10_UNORM_PACK32,
                             VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT);
        choice.hdr_missing = found == nullptr;
    }
    // Reached for plain SDR and also when HDR10 was wanted but not found, so a missing HDR10
    // format falls back instead of failing.
    if (found == nullptr) {
        found = FirstOffered(formats, VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM,
                             VK_COLOR_SPACE_SRGB_NONLINEAR_KHR);
    }
    if (found != nullptr) {
        choice.format = *found;
    } else if (!formats.empty()) {
        // Neither preferred pair is offered: take whatever the surface lists first. With an empty
        // list the format stays undefined, and Create returns before calling with one.
        choice.format = formats.front();
    }

    const std::uint32_t m = capabilities.minImageCount;
    switch (wanted.vsync) {
    case Settings::VSync::Off:
        // FIFO is the one mode Vulkan requires of every surface that can present, so it needs no
        // check here or in the cases below.
        choice.mode = Offered(modes, VK_PRESENT_MODE_IMMEDIATE_KHR) ? VK_PRESENT_MODE_IMMEDIATE_KHR
                                                                    : VK_PRESENT_MODE_FIFO_KHR;
        choice.count = m + 1;
        break;
    case Settings::VSync::Double:
        choice.mode = VK_PRESENT_MODE_FIFO_KHR;
        choice.count = std::max(m, 2u);
        break;
    case Settings::VSync::Triple:
    default:
        choice.mode = VK_PRESENT_MODE_FIFO_KHR;
        choice.count = std::max(m, 3u);
        break;
    }
    if (wanted.paced) {
        // Presenting from the second queue needs both immediate mode and that queue. With FIFO,
        // paced can still raise the image count, but presents stay on the main queue.
        choice.paced_capable =
            choice.mode == VK_PRESENT_MODE_IMMEDIATE_KHR && wanted.frame_generation_queue;
        // Two images above the minimum allow two per frame, and two more allow the separate
        // present thread. With a minimum of 2 and vsync off, the count goes from 3 to 6 when paced
        // capable, or to 4 when not.
        choice.count = std::max(choice.count, m + 2 + (choice.paced_capable ? 2u : 0u));
        choice.concurrent = choice.paced_capable && wanted.separate_families;
    }
    // A maximum of 0 means no limit. The cap comes last and can undo the raise above, for example
    // 6 down to 5, which is why Create decides the pacing flags from the real image count.
    if (capabilities.maxImageCount != 0) {
        choice.count = std::min(choice.count, capabilities.maxImageCount);
    }
    return choice;
}

std::string PresentModeName(VkPresentModeKHR mode) {
    if (mode == VkExtra::PresentModeFifoLatestReady) {
        return "FifoLatestReady";
    }
    return vk::to_string(static_cast<vk::PresentModeKHR>(mode));
}

} // namespace SwapchainDetail

namespace {

// Vulkan's two-call listing: ask for the count, size the vector, then fetch. If the list grows
// between the calls the fetch returns VK_INCOMPLETE and both are repeated; if it shrinks, the
// final resize drops the unused tail. Any other result is returned to the caller.
template <typename T, typename Query>
VkResult ListAll(std::vector<T>& out, Query query) {
    VkResult result;
    do {
        std::uint32_t count = 0;
        result = query(&count, nullptr);
        if (result != VK_SUCCESS) {
            return result;
        }
        out.resize(count);
        result = query(&count, out.data());
        out.resize(std::min<std::size_t>(count, out.size()));
    } while (result == VK_INCOMPLETE);
    return result;
}

} // namespace

Swapchain::Swapchain(const Device& device_) : device{&device_} {}

bool Swapchain::Create(std::uint32_t width, std::uint32_t height) {
    const auto& d = device->dispatch;
    const auto gpu = static_cast<VkPhysicalDevice>(device->gpu);
    const auto surface = static_cast<VkSurfaceKHR>(device->surface);
    const auto vk_device = static_cast<VkDevice>(device->device);

    VkSurfaceCapabilitiesKHR capabilities{};
    std::vector<VkSurfaceFormatKHR> formats;
    std::vector<VkPresentModeKHR> modes;
    // The checks short-circuit, so a failed query skips the later ones.
    const bool queried =
        d.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, surface, &capabilities) == VK_SUCCESS &&
        ListAll(formats,
                [&](std::uint32_t* count, VkSurfaceFormatKHR* data) {
                    return d.vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, count, data);
                }) == VK_SUCCESS &&
        ListAll(modes, [&](std::uint32_t* count, VkPresentModeKHR* data) {
            return d.vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, count, data);
        }) == VK_SUCCESS;
    if (!queried || formats.empty()) {
        LOG_ERROR(Render_Vulkan, "Orvane: no surface properties");
        return false;
    }

    const Settings::Values settings = Settings::Get();
    SwapchainDetail::Wanted wanted;
    wanted.width = width;
    wanted.height = height;
    wanted.hdr = wants_hdr;
    wanted.vsync = settings.vsync;
    wanted.paced = wants_paced;
    wanted.frame_generation_queue = static_cast<bool>(device->frame_generation_queue);
    wanted.separate_families = device->frame_generation_family != device->queue_family;
    const SwapchainDetail::Choice choice =
        SwapchainDetail::Choose(capabilities, formats, modes, wanted);
    extent = choice.extent;
    if (extent.width == 0 || extent.height == 0) {
        // A minimised window: the old swapchain stays until the next size.
        return false;
    }
    if (choice.hdr_missing) {
        LOG_WARNING(Render_Vulkan, "Orvane: the window takes no HDR10, so it shows SDR");
    }

    // Placed after the early returns, so a failed query or a zero size leaves both the old
    // swapchain and the low-latency state as they were.
    LowLatency::SwapchainGone();
    const std::uint32_t families[] = {device->queue_family, device->frame_generation_family};
    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = surface;
    info.minImageCount = choice.count;
    info.imageFormat = choice.format.format;
    info.imageColorSpace = choice.format.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                      VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Concurrent sharing lets two queue families use the images without ownership transfers.
    // Vulkan wants the listed families to be distinct, which Choose ensures by setting this only
    // for separate families.
    if (choice.concurrent) {
        info.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
        info.queueFamilyIndexCount = 2;
        info.pQueueFamilyIndices = families;
    } else {
        info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    }
    info.preTransform =
        (capabilities.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) != 0
            ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
            : capabilities.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = choice.mode;
    info.clipped = VK_TRUE;
    // Passing the old swapchain lets the driver reuse its resources. It is retired by the call
    // even when creation fails, so it is destroyed below in both cases.
    info.oldSwapchain = swapchain;
    VkExtra::SwapchainLatencyCreateInfoNv latency{};
    // The structure is declared outside this block because the create call reads it through pNext.
    if (LowLatency::IsReflex()) {
        latency.latencyModeEnable = VK_TRUE;
        info.pNext = &latency;
    }
    VkSwapchainKHR made = VK_NULL_HANDLE;
    const VkResult result = d.vkCreateSwapchainKHR(vk_device, &info, nullptr, &made);

    // Waits for the presenting queues and drops the old views before the swapchain that owns their
    // images is destroyed.
    ReleaseViews();
    if (swapchain != VK_NULL_HANDLE) {
        d.vkDestroySwapchainKHR(vk_device, swapchain, nullptr);
    }
    // Cleared before the result is checked, so after a failure NextImage sees a null handle and
    // returns false.
    swapchain = VK_NULL_HANDLE;
    paced_presents = false;
    two_per_frame = false;
    if (result != VK_SUCCESS) {
        LOG_ERROR(Render_Vulkan, "Orvane: no swapchain: {}",
                  DeviceDetail::ResultName(static_cast<vk::Result>(result)));
        return false;
    }
    swapchain = made;
    LowLatency::SwapchainMade(reinterpret_cast<std::uint64_t>(made));
    format = choice.format.format;
    // Taken from the format really chosen, so it is false after a fallback to SDR even though
    // wants_hdr stays true.
    hdr = choice.format.colorSpace == VK_COLOR_SPACE_HDR10_ST2084_EXT;
    immediate = choice.mode == VK_PRESENT_MODE_IMMEDIATE_KHR;

    if (hdr && device->hdr_metadata && d.vkSetHdrMetadataEXT != nullptr) {
        const Settings::Values now = Settings::Get();
        VkHdrMetadataEXT metadata{};
        metadata.sType = VK_STRUCTURE_TYPE_HDR_METADATA_EXT;
        metadata.displayPrimaryRed = {0.708f, 0.292f};
        metadata.displayPrimaryGreen = {0.170f, 0.797f};
        metadata.displayPrimaryBlue = {0.131f, 0.046f};
        metadata.whitePoint = {0.3127f, 0.3290f};
        metadata.maxLuminance = static_cast<float>(now.hdr_peak_nits);
        metadata.minLuminance = 0.0f;
        metadata.maxContentLightLevel = static_cast<float>(now.hdr_peak_nits);
        metadata.maxFrameAverageLightLevel = static_cast<float>(now.hdr_paper_white_nits);
        d.vkSetHdrMetadataEXT(vk_device, 1, &swapchain, &metadata);
    }

    ListAll(images, [&](std::uint32_t* count, VkImage* data) {
        return d.vkGetSwapchainImagesKHR(vk_device, swapchain, count, data);
    });
    // The driver may make more images than asked for, and the cap may have allowed fewer, so the
    // flags follow the real count. With a minimum of 2, two_per_frame needs 4 images and
    // paced_presents needs 6; 5 images give the first without the second.
    const std::uint32_t m = capabilities.minImageCount;
    const auto count = static_cast<std::uint32_t>(images.size());
    two_per_frame = wants_paced && count >= m + 2;
    paced_presents = choice.paced_capable && count >= m + 4;
    for (const VkImage image : images) {
        VkImageViewCreateInfo view_info{};
        view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view_info.image = image;
        view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view_info.format = format;
        view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        d.vkCreateImageView(vk_device, &view_info, nullptr, &view);
        VkSemaphoreCreateInfo semaphore_info{};
        semaphore_info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        VkSemaphore semaphore = VK_NULL_HANDLE;
        d.vkCreateSemaphore(vk_device, &semaphore_info, nullptr, &semaphore);
        views.push_back(view);
        ready.push_back(semaphore);
    }
    const std::string mode = SwapchainDetail::PresentModeName(choice.mode);
    const char* const range = hdr ? "HDR10" : "SDR";
    if (paced_presents) {
        LOG_INFO(Render_Vulkan, "Orvane: swapchain {}x{}, {} images, {}, {}, paced presents",
                 extent.width, extent.height, images.size(), mode, range);
    } else {
        LOG_INFO(Render_Vulkan, "Orvane: swapchain {}x{}, {} images, {}, {}", extent.width,
                 extent.height, images.size(), mode, range);
    }
    Pacing::SetSyncedPresents(choice.mode != VK_PRESENT_MODE_IMMEDIATE_KHR);
    return true;
}

bool Swapchain::NextImage(VkSemaphore acquired, std::uint32_t* index) {
    if (swapchain == VK_NULL_HANDLE) {
        return false;
    }
    const auto& d = device->dispatch;
    const auto vk_device = static_cast<VkDevice>(device->device);
    std::unique_lock lock{mutex};
    // With paced presents the timeout is 0, because blocking here would hold the mutex that
    // PresentPaced needs in order to present. Without them the call may wait as long as it takes.
    VkResult result = d.vkAcquireNextImageKHR(vk_device, swapchain,
                                              paced_presents ? 0 : UINT64_MAX, acquired,
                                              VK_NULL_HANDLE, index);
    // The wait releases the mutex, giving the present thread its turn, and ends on a notify or
    // after 1 ms. The time limit matters because an image can also become free without a notify,
    // when the display is done with it.
    while ((result == VK_NOT_READY || result == VK_TIMEOUT) && paced_presents) {
        image_freed.wait_until(lock,
                               std::chrono::steady_clock::now() + std::chrono::milliseconds{1});
        result = d.vkAcquireNextImageKHR(vk_device, swapchain, 0, acquired, VK_NULL_HANDLE, index);
    }
    DeviceLost::Check(*device, result, "the swapchain's next image");
    // A suboptimal acquire still delivers an image and signals the semaphore, so it counts as
    // success.
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

// The caller holds the swapchain mutex; the queue mutex is taken inside it, and any code needing
// both must keep that order.
bool Swapchain::PresentOn(VkQueue queue, std::uint32_t index, std::uint64_t present_id) {
    VkPresentIdKHR id{};
    id.sType = VK_STRUCTURE_TYPE_PRESENT_ID_KHR;
    id.swapchainCount = 1;
    id.pPresentIds = &present_id;
    VkPresentInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    info.pNext = present_id != 0 ? &id : nullptr;
    // The present waits on the image's own ready semaphore, which the drawing work has to signal.
    // An index beyond the list waits on nothing.
    info.waitSemaphoreCount = index < ready.size() ? 1 : 0;
    info.pWaitSemaphores = index < ready.size() ? &ready[index] : nullptr;
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain;
    info.pImageIndices = &index;
    std::unique_lock lock{PassTimes::QueueMutex()};
    const VkResult result = device->dispatch.vkQueuePresentKHR(queue, &info);
    lock.unlock();
    DeviceLost::Check(*device, result, "the present");
    // Stricter than NextImage: a suboptimal present returns false although the image was queued.
    return result == VK_SUCCESS;
}

bool Swapchain::Present(std::uint32_t index, std::uint64_t present_id) {
    std::scoped_lock lock{mutex};
    return PresentOn(static_cast<VkQueue>(device->queue), index, present_id);
}

bool Swapchain::PresentPaced(std::uint32_t index, std::uint64_t present_id) {
    bool presented;
    {
        std::scoped_lock lock{mutex};
        presented = PresentOn(static_cast<VkQueue>(device->frame_generation_queue), index,
                              present_id);
    }
    // Notified after the lock's scope ends, so the woken NextImage can take the mutex at once.
    image_freed.notify_one();
    return presented;
}

void Swapchain::ReleaseViews() {
    const auto& d = device->dispatch;
    const auto vk_device = static_cast<VkDevice>(device->device);
    // The last presents may still wait on the ready semaphores: they are destroyed only once
    // the queues that present are done.
    if (!ready.empty()) {
        // Vulkan requires outside synchronisation for a queue during a wait for idle, so the mutex
        // that PresentOn holds while presenting is held here too. An empty list, as on the first
        // Create, skips the wait.
        std::scoped_lock queue{PassTimes::QueueMutex()};
        d.vkQueueWaitIdle(static_cast<VkQueue>(device->queue));
        if (device->frame_generation_queue) {
            d.vkQueueWaitIdle(static_cast<VkQueue>(device->frame_generation_queue));
        }
    }
    for (const VkImageView view : views) {
        if (view != VK_NULL_HANDLE) {
            d.vkDestroyImageView(vk_device, view, nullptr);
        }
    }
    for (const VkSemaphore semaphore : ready) {
        if (semaphore != VK_NULL_HANDLE) {
            d.vkDestroySemaphore(vk_device, semaphore, nullptr);
        }
    }
    views.clear();
    ready.clear();
    // Only the handles are dropped: the images belong to the swapchain and go with it.
    images.clear();
}

} // namespace Orvane
