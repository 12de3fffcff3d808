/*
 * Checks how a swapchain's mode, image count, format and size are chosen, and how a real one
 * behaves when built, rebuilt, presented and left without a size. The choice tests pass made-up
 * surface properties to Choose and use no device, while the fixture's tests create swapchains on
 * the test window. ShowOneFrame takes the full path of a frame: acquire an image, submit a layout
 * change between two semaphores, present. Vsync comes from process-wide settings that Create
 * follows, so a test changes the setting before it calls Create.
 */
#include <SDL.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/swapchain.h"
#include "graphics/orvane/upscalers/low_latency.h"
#include "graphics/orvane/window.h"

namespace {

using Orvane::Settings::VSync;
using Orvane::SwapchainDetail::Choose;
using Orvane::SwapchainDetail::Wanted;
using testing::HasSubstr;

// The arguments bound the image count, and in Vulkan a maximum of 0 means no upper limit. The
// current extent is a real size, so it decides the swapchain's size whatever the caller wanted.
VkSurfaceCapabilitiesKHR Capabilities(std::uint32_t min, std::uint32_t max) {
    VkSurfaceCapabilitiesKHR caps{};
    caps.minImageCount = min;
    caps.maxImageCount = max;
    caps.currentExtent = {1280, 720};
    caps.minImageExtent = {1, 1};
    caps.maxImageExtent = {4096, 4096};
    return caps;
}

// The float format comes first and the sRGB one last, so a choice that took either end of the list
// would fail the tests.
const std::vector<VkSurfaceFormatKHR> SdrFormats = {
    {VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT},
    {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
    {VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
// Mailbox is on offer, yet no case expects it: with vsync off Choose has to take Immediate.
const std::vector<VkPresentModeKHR> AllModes = {VK_PRESENT_MODE_FIFO_KHR,
                                                VK_PRESENT_MODE_MAILBOX_KHR,
                                                VK_PRESENT_MODE_IMMEDIATE_KHR};
// Fifo is the one mode Vulkan requires of every surface, which makes it the fallback when
// Immediate is missing.
const std::vector<VkPresentModeKHR> FifoOnly = {VK_PRESENT_MODE_FIFO_KHR};

TEST(SwapchainChoiceTest, VsyncTableAndImageCounts) {
    struct Case {
        const char* name;
        VkSurfaceCapabilitiesKHR caps;
        std::vector<VkPresentModeKHR> modes;
        Wanted wanted;
        VkPresentModeKHR mode;
        std::uint32_t count;
        // True only for the cases that have vsync off, pacing on and a frame generation queue.
        bool paced_capable;
        // Needs separate queue families on top of that: the images are then shared between
        // families instead of owned by one.
        bool concurrent;
    };
    // The defaults describe plain presenting, so a case names pacing, its queue and separate
    // families only where they matter.
    const auto wanted = [](VSync vsync, bool paced = false, bool queue = false,
                           bool separate = false) {
        Wanted w;
        w.width = 1280;
        w.height = 720;
        w.vsync = vsync;
        w.paced = paced;
        w.frame_generation_queue = queue;
        w.separate_families = separate;
        return w;
    };
    // Off takes one image more than the minimum, 2 + 1 = 3; Double takes at least 2 and Triple at
    // least 3. Pacing on a minimum of 2 gives 4, or 6 when vsync is off and the queue is there.
    // The surface's limits win over all of these: a minimum of 4 lifts Triple to 4, and a maximum
    // of 5 cuts the paced 6 to 5.
    const Case cases[] = {
        {"off", Capabilities(2, 8), AllModes, wanted(VSync::Off), VK_PRESENT_MODE_IMMEDIATE_KHR,
         3, false, false},
        {"off without immediate", Capabilities(2, 8), FifoOnly, wanted(VSync::Off),
         VK_PRESENT_MODE_FIFO_KHR, 3, false, false},
        {"double", Capabilities(1, 8), AllModes, wanted(VSync::Double), VK_PRESENT_MODE_FIFO_KHR,
         2, false, false},
        {"triple", Capabilities(2, 8), AllModes, wanted(VSync::Triple), VK_PRESENT_MODE_FIFO_KHR,
         3, false, false},
        {"triple on a minimum of four", Capabilities(4, 8), AllModes, wanted(VSync::Triple),
         VK_PRESENT_MODE_FIFO_KHR, 4, false, false},
        {"triple on a maximum of two", Capabilities(1, 2), AllModes, wanted(VSync::Triple),
         VK_PRESENT_MODE_FIFO_KHR, 2, false, false},
        {"paced with its queue", Capabilities(2, 0), AllModes,
         wanted(VSync::Off, true, true, true), VK_PRESENT_MODE_IMMEDIATE_KHR, 6, true, true},
        {"paced in one family", Capabilities(2, 0), AllModes,
         wanted(VSync::Off, true, true, false), VK_PRESENT_MODE_IMMEDIATE_KHR, 6, true, false},
        {"paced without a queue", Capabilities(2, 0), AllModes, wanted(VSync::Off, true),
         VK_PRESENT_MODE_IMMEDIATE_KHR, 4, false, false},
        {"paced but synced", Capabilities(2, 0), AllModes,
         wanted(VSync::Double, true, true, true), VK_PRESENT_MODE_FIFO_KHR, 4, false, false},
        {"paced, capped by the maximum", Capabilities(2, 5), AllModes,
         wanted(VSync::Off, true, true), VK_PRESENT_MODE_IMMEDIATE_KHR, 5, true, false},
    };
    for (const Case& c : cases) {
        const auto choice = Choose(c.caps, SdrFormats, c.modes, c.wanted);
        EXPECT_EQ(choice.mode, c.mode) << c.name;
        EXPECT_EQ(choice.count, c.count) << c.name;
        EXPECT_EQ(choice.paced_capable, c.paced_capable) << c.name;
        EXPECT_EQ(choice.concurrent, c.concurrent) << c.name;
    }
}

TEST(SwapchainChoiceTest, FormatsAndExtents) {
    Wanted sdr;
    // Differs from the surface's 1280 x 720 on purpose: the extent expected below is the
    // surface's, not this one.
    sdr.width = 800;
    sdr.height = 600;
    auto choice = Choose(Capabilities(2, 8), SdrFormats, AllModes, sdr);
    EXPECT_EQ(choice.format.format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_FALSE(choice.hdr_missing);
    EXPECT_EQ(choice.extent.width, 1280u);

    Wanted hdr = sdr;
    hdr.hdr = true;
    choice = Choose(Capabilities(2, 8), SdrFormats, AllModes, hdr);
    // Asking for HDR where none is offered is no failure: the flag reports it and the SDR format
    // is used.
    EXPECT_TRUE(choice.hdr_missing);
    EXPECT_EQ(choice.format.format, VK_FORMAT_B8G8R8A8_UNORM);

    std::vector<VkSurfaceFormatKHR> with_hdr = SdrFormats;
    // A 10-bit format in the ordinary sRGB colour space, placed ahead of the real HDR10 entry: bit
    // depth alone must not count as HDR.
    with_hdr.push_back({VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR});
    with_hdr.push_back({VK_FORMAT_A2R10G10B10_UNORM_PACK32, VK_COLOR_SPACE_HDR10_ST2084_EXT});
    choice = Choose(Capabilities(2, 8), with_hdr, AllModes, hdr);
    EXPECT_FALSE(choice.hdr_missing);
    EXPECT_EQ(choice.format.format, VK_FORMAT_A2R10G10B10_UNORM_PACK32);
    EXPECT_EQ(choice.format.colorSpace, VK_COLOR_SPACE_HDR10_ST2084_EXT);

    // Neither 8-bit format: the first offered.
    choice = Choose(Capabilities(2, 8), {{VK_FORMAT_R5G6B5_UNORM_PACK16, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}},
                    AllModes, sdr);
    EXPECT_EQ(choice.format.format, VK_FORMAT_R5G6B5_UNORM_PACK16);

    // The surface leaves the size to us: the window's, within the limits.
    VkSurfaceCapabilitiesKHR open = Capabilities(2, 8);
    // All bits set is how Vulkan says that the swapchain sets the size and the surface follows.
    open.currentExtent = {0xFFFFFFFF, 0xFFFFFFFF};
    open.minImageExtent = {900, 100};
    open.maxImageExtent = {2000, 500};
    choice = Choose(open, SdrFormats, AllModes, sdr);
    // Each side is clamped by itself: 800 is raised to the minimum of 900, and 600 is lowered to
    // the maximum of 500.
    EXPECT_EQ(choice.extent.width, 900u);
    EXPECT_EQ(choice.extent.height, 500u);
}

TEST(SwapchainChoiceTest, PresentModeNames) {
    using Orvane::SwapchainDetail::PresentModeName;
    EXPECT_EQ(PresentModeName(VK_PRESENT_MODE_IMMEDIATE_KHR), "Immediate");
    EXPECT_EQ(PresentModeName(VK_PRESENT_MODE_MAILBOX_KHR), "Mailbox");
    EXPECT_EQ(PresentModeName(VK_PRESENT_MODE_FIFO_KHR), "Fifo");
    EXPECT_EQ(PresentModeName(VK_PRESENT_MODE_FIFO_RELAXED_KHR), "FifoRelaxed");
    // Given as a number, so the test builds with Vulkan headers that do not declare this mode.
    EXPECT_EQ(PresentModeName(static_cast<VkPresentModeKHR>(1000361000)), "FifoLatestReady");
    // A value with no name is shown in hexadecimal: 77 = 4 * 16 + 13, which is 4d.
    EXPECT_EQ(PresentModeName(static_cast<VkPresentModeKHR>(77)), "invalid ( 4d )");
}

class SwapchainTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Settings outlast a test, so they go back to their defaults here and a vsync mode set by
        // an earlier test does not carry over.
        Orvane::Settings::Change([](Orvane::Settings::Values& v) { v = {}; });
        ASSERT_TRUE(PlaceWindow(1280, 720));
        const auto& d = device().dispatch;
        const vk::SemaphoreCreateInfo info{};
        ASSERT_EQ(device().device.createSemaphore(&info, nullptr, &acquired, d),
                  vk::Result::eSuccess);
    }
    void TearDown() override {
        // Has to come before the base teardown, while the device is still there to destroy it
        // with.
        device().device.destroySemaphore(acquired, nullptr, device().dispatch);
        GpuTest::TearDown();
    }

    // Takes an image, makes it presentable and presents it.
    bool ShowOneFrame(Orvane::Swapchain& swapchain) {
        std::uint32_t index = 0;
        if (!swapchain.NextImage(static_cast<VkSemaphore>(acquired), &index)) {
            return false;
        }
        const auto& d = device().dispatch;
        RunCommands([&](vk::CommandBuffer commands) {
            // No drawing is needed, only a layout the present accepts. From eUndefined the old
            // contents may be lost, and the same barrier works for an image's first use and for
            // later ones.
            const vk::ImageMemoryBarrier2 barrier{
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eNone,
                vk::PipelineStageFlagBits2::eAllCommands, vk::AccessFlagBits2::eNone,
                vk::ImageLayout::eUndefined, vk::ImageLayout::ePresentSrcKHR,
                VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                vk::Image{swapchain.images[index]},
                {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
            commands.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier}, d);
        }, acquired, vk::Semaphore{swapchain.ready[index]});
        // The submission waited for acquired and signalled ready[index]. That semaphore belongs to
        // the image and not to the frame, as a present may still be waiting on it until its image
        // is acquired again.
        return swapchain.Present(index, 0);
    }

    vk::Semaphore acquired;
};

TEST_F(SwapchainTest, SdrSwapchainsByTheVsyncSetting) {
    Orvane::Swapchain swapchain{device()};
    VkSurfaceCapabilitiesKHR caps{};
    ASSERT_EQ(device().dispatch.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(
                  static_cast<VkPhysicalDevice>(device().gpu),
                  static_cast<VkSurfaceKHR>(device().surface), &caps),
              VK_SUCCESS);
    // The minimum is the driver's, so the expected counts follow it: with 2 they are 3, 2 and 3,
    // with 3 they are 4, 3 and 3.
    const std::uint32_t m = caps.minImageCount;
    struct Case {
        VSync vsync;
        const char* mode;
        std::uint32_t count;
    };
    const Case cases[] = {{VSync::Off, "Immediate", m + 1},
                          {VSync::Double, "Fifo", std::max(m, 2u)},
                          {VSync::Triple, "Fifo", std::max(m, 3u)}};
    for (const Case& c : cases) {
        Orvane::Settings::Change([&](Orvane::Settings::Values& v) { v.vsync = c.vsync; });
        // From the second case on this replaces a swapchain that has already presented a frame.
        ASSERT_TRUE(swapchain.Create(1280, 720));
        EXPECT_EQ(swapchain.format, VK_FORMAT_B8G8R8A8_UNORM);
        EXPECT_FALSE(swapchain.hdr);
        EXPECT_EQ(swapchain.immediate, c.vsync == VSync::Off);
        // Pacing keeps this outside the swapchain, so it has to follow each Create along with the
        // immediate flag.
        EXPECT_EQ(Orvane::Pacing::SyncedPresents(), c.vsync != VSync::Off);
        // At least, because a driver may create more images than it was asked for; the log line is
        // therefore checked against the real number.
        EXPECT_GE(swapchain.images.size(), c.count);
        // Views and ready semaphores are looked up by image index, so all three lists must have
        // the same length.
        EXPECT_EQ(swapchain.views.size(), swapchain.images.size());
        EXPECT_EQ(swapchain.ready.size(), swapchain.images.size());
        EXPECT_TRUE(LoggedContains(fmt::format("Orvane: swapchain 1280x720, {} images, {}, SDR",
                                               swapchain.images.size(), c.mode)));
        EXPECT_TRUE(ShowOneFrame(swapchain));
    }
    // HDR asked for on a window that takes none.
    swapchain.wants_hdr = true;
    ASSERT_TRUE(swapchain.Create(1280, 720));
    EXPECT_TRUE(LoggedContains("Orvane: the window takes no HDR10, so it shows SDR"));
    EXPECT_FALSE(swapchain.hdr);
    EXPECT_TRUE(ShowOneFrame(swapchain));
    swapchain.ReleaseViews();
    // The three lists are emptied together, so no index into one outlives the others.
    EXPECT_TRUE(swapchain.images.empty() && swapchain.views.empty() && swapchain.ready.empty());
}

TEST_F(SwapchainTest, RebuiltForANewWindowSize) {
    Orvane::Swapchain swapchain{device()};
    ASSERT_TRUE(swapchain.Create(1280, 720));
    SDL_SetWindowSize(gpu->window->GetSDLWindow(), 1000, 600);
    // The resize may take effect later, and creating at once could still see the old size.
    ASSERT_TRUE(PumpUntil([] { return Orvane::Window::PixelSize().width == 1000; }));
    const auto size = Orvane::Window::PixelSize();
    ASSERT_TRUE(swapchain.Create(size.width, size.height));
    EXPECT_EQ(swapchain.extent.width, 1000u);
    EXPECT_EQ(swapchain.extent.height, 600u);
    EXPECT_TRUE(ShowOneFrame(swapchain));
}

// Reports a surface of no size, as a minimised window can. The other limits stay ordinary, so the
// size alone is what stops Create.
VKAPI_ATTR VkResult VKAPI_CALL NoSize(VkPhysicalDevice, VkSurfaceKHR,
                                      VkSurfaceCapabilitiesKHR* caps) {
    *caps = Capabilities(2, 8);
    caps->currentExtent = {0, 0};
    return VK_SUCCESS;
}
// Presents nothing and returns a code that Vulkan counts as a success, which a caller checking
// only for errors would miss.
VKAPI_ATTR VkResult VKAPI_CALL Suboptimal(VkQueue, const VkPresentInfoKHR*) {
    return VK_SUBOPTIMAL_KHR;
}
VKAPI_ATTR VkResult VKAPI_CALL SuboptimalAcquire(VkDevice, VkSwapchainKHR, uint64_t, VkSemaphore,
                                                 VkFence, uint32_t* index) {
    *index = 0;
    // The same code as from the present above, but here it comes with a usable image index, so the
    // frame can go on.
    return VK_SUBOPTIMAL_KHR;
}

TEST_F(SwapchainTest, ZeroSizeKeepsTheOldSwapchain) {
    // A copy, so the entry points replaced below stay as they were in the fixture's device. It is
    // declared before the swapchain and so outlives it, and the swapchain has to look functions up
    // in this object to notice the replacements.
    Orvane::Device minimised = device();
    Orvane::Swapchain swapchain{minimised};
    ASSERT_TRUE(swapchain.Create(1280, 720));
    // Noted before the failed Create, to show afterwards that the handles are the same ones and
    // not new ones of equal number.
    const VkSwapchainKHR old = swapchain.swapchain;
    const auto images = swapchain.images;
    const auto views = swapchain.views;
    minimised.dispatch.vkGetPhysicalDeviceSurfaceCapabilitiesKHR = &NoSize;
    // False here means nothing to show yet and not an error, which is why the log must hold
    // neither failure message.
    EXPECT_FALSE(swapchain.Create(0, 0));
    EXPECT_EQ(swapchain.swapchain, old);
    EXPECT_EQ(swapchain.images, images);
    EXPECT_EQ(swapchain.views, views);
    // The extent does drop to zero although the old images stay, so after a refused Create it no
    // longer tells their size.
    EXPECT_EQ(swapchain.extent.width, 0u);
    EXPECT_FALSE(LoggedContains("Orvane: no swapchain"));
    EXPECT_FALSE(LoggedContains("Orvane: no surface properties"));

    // A present that is only suboptimal still makes the owner rebuild; an acquire does not.
    minimised.dispatch.vkQueuePresentKHR = &Suboptimal;
    minimised.dispatch.vkAcquireNextImageKHR = &SuboptimalAcquire;
    // Starts at a value the stub does not return, so the 0 below proves that the index was passed
    // through.
    std::uint32_t index = 9;
    // The null semaphore does no harm here, as the stub in place of the driver's acquire ignores
    // it.
    EXPECT_TRUE(swapchain.NextImage(VK_NULL_HANDLE, &index));
    EXPECT_EQ(index, 0u);
    EXPECT_FALSE(swapchain.Present(0, 0));
}

TEST_F(SwapchainTest, NothingToAcquireWithoutASwapchain) {
    Orvane::Swapchain swapchain{device()};
    std::uint32_t index = 0;
    // Create has not run, so there is no swapchain to ask and the call has to refuse by itself.
    EXPECT_FALSE(swapchain.NextImage(static_cast<VkSemaphore>(acquired), &index));
}

} // namespace
