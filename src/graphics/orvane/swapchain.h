// The swapchain of the game window's surface: HDR10 when asked for and offered, else 8-bit SDR;
// present mode and image count from the vsync setting and from whether frame generation
// presents from its own thread; one view and one "ready" semaphore per image. The render thread
// owns the one instance; the splash borrows it before the first frame, and the paced present
// thread presents through PresentPaced.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/orvane/device.h"
#include "graphics/orvane/settings.h"

namespace Orvane {

class Swapchain {
public:
    explicit Swapchain(const Device& device);

    // (Re)creates the swapchain for the window's pixel size; true when one with images exists.
    // Never while another thread acquires or presents on it.
    bool Create(std::uint32_t width, std::uint32_t height);
    // Acquires an image; `acquired` is signalled when it may be drawn into.
    bool NextImage(VkSemaphore acquired, std::uint32_t* index);
    // Presents on the device's queue; a present id of 0 means none.
    bool Present(std::uint32_t index, std::uint64_t present_id);
    // Presents on the frame-generation queue, for the paced present thread.
    bool PresentPaced(std::uint32_t index, std::uint64_t present_id);
    // Destroys the views and ready semaphores, once the presenting queues are idle, and
    // empties the three lists.
    void ReleaseViews();

    const Device* device;
    std::mutex mutex;
    std::condition_variable image_freed;
    bool paced_presents = false;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    bool wants_hdr = false;
    bool hdr = false;
    bool wants_paced = false;
    bool two_per_frame = false;
    bool immediate = false;
    VkExtent2D extent{};
    std::vector<VkImage> images;
    std::vector<VkImageView> views;
    std::vector<VkSemaphore> ready;

private:
    bool PresentOn(VkQueue queue, std::uint32_t index, std::uint64_t present_id);
};

// The choices of Create, apart from any surface so they can be checked on made-up ones.
namespace SwapchainDetail {

struct Choice {
    VkExtent2D extent{};
    VkSurfaceFormatKHR format{};
    // HDR10 was wanted and the surface offers none.
    bool hdr_missing = false;
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    std::uint32_t count = 0;
    bool paced_capable = false;
    // The images are shared by the graphics and the frame-generation queue families.
    bool concurrent = false;
};

struct Wanted {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool hdr = false;
    Settings::VSync vsync = Settings::VSync::Off;
    bool paced = false;
    bool frame_generation_queue = false;
    bool separate_families = false;
};

Choice Choose(const VkSurfaceCapabilitiesKHR& capabilities,
              const std::vector<VkSurfaceFormatKHR>& formats,
              const std::vector<VkPresentModeKHR>& modes, const Wanted& wanted);
// "Immediate", "Mailbox", "Fifo", ... as log lines name present modes.
std::string PresentModeName(VkPresentModeKHR mode);

} // namespace SwapchainDetail

} // namespace Orvane
