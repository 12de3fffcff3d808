/*
 * Shows the start splash in a real window and reads the screen back to check where the picture,
 * the black borders and the build text land, then covers a resized window and pictures that are
 * refused. Each test puts its picture bytes in the ElfInfo singleton before ShowSplash hands the
 * fixture's swapchain, pool, command buffer, fence and semaphore to the splash. The settings, the
 * window, the splash and the build phase are shared by the process. That is why teardown hides the
 * splash before destroying what it was lent, and why frame counts are compared with a value read
 * earlier.
 */
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "common/elf_info.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/pipeline.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/splash.h"
#include "graphics/orvane/swapchain.h"
#include "graphics/orvane/window.h"
#include "support/test_support.h"
#include "support/xvfb_screen.h"

namespace {

using testing::HasSubstr;
using ::Test::Near;
using ::Test::Rgb;
using ::Test::Screen;

// Neither picture colour comes near the 240 in every channel that counts as white text below.
// Red's green and blue of 30 drop under 30 once the halo darkens them, which tells darkened red
// from plain red.
constexpr Rgb Red{200, 30, 30};
constexpr Rgb Blue{30, 30, 200};
constexpr Rgb Black{0, 0, 0};

// The build phase the splash shows its text for, ended however the test ends: one left open
// keeps every later test of the process that waits for the builds waiting.
class BuildPhase {
public:
    BuildPhase() {
        Orvane::BeginPipelineBuilds();
    }
    ~BuildPhase() {
        End();
    }
    // A copy would carry its own open flag and end the same phase a second time.
    BuildPhase(const BuildPhase&) = delete;
    BuildPhase& operator=(const BuildPhase&) = delete;
    void End() {
        // The flag is cleared as it is read, so a test can end the phase early and the destructor
        // then does nothing.
        if (std::exchange(open, false)) {
            Orvane::EndPipelineBuilds();
        }
    }

private:
    bool open = true;
};

// 200 x 100: the left half red, the right half blue.
std::vector<std::uint8_t> TitlePicture() {
    std::vector<std::uint8_t> pixels(200 * 100 * 3);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 200; ++x) {
            const Rgb c = x < 100 ? Red : Blue;
            // Three bytes a pixel, rows packed: x = 100 in row 1 starts at (200 + 100) * 3 = 900,
            // the first blue byte of that row.
            std::uint8_t* p = &pixels[(y * 200 + x) * 3];
            p[0] = static_cast<std::uint8_t>(c.r);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.b);
        }
    }
    std::vector<std::uint8_t> png;
    // The writer hands its output to the callback, which appends so that output arriving in
    // several pieces still ends up whole and in order.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
            out->insert(out->end(), static_cast<std::uint8_t*>(data),
                        static_cast<std::uint8_t*>(data) + size);
        },
        &png, 200, 100, 3, pixels.data(), 200 * 3);
    return png;
}

// The title picture as a JPEG, as a release may hold under the name pic1.png.
std::vector<std::uint8_t> TitleJpeg() {
    // One flat grey is enough, as the test cares about the file's format and not its picture.
    const std::vector<std::uint8_t> pixels(64 * 32 * 3, 120);
    std::vector<std::uint8_t> jpeg;
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
            out->insert(out->end(), static_cast<std::uint8_t*>(data),
                        static_cast<std::uint8_t*>(data) + size);
        },
        &jpeg, 64, 32, 3, pixels.data(), 90);
    return jpeg;
}

class SplashTest : public Test::GpuTest {
protected:
    void SetUp() override {
        // Full screen size at 0, 0, whether this test makes the window or an earlier one did.
        Orvane::Settings::Change([](Orvane::Settings::Values& v) {
            v.width = 1920;
            v.height = 1080;
        });
        GpuTest::SetUp();
        ASSERT_NE(Orvane::Window::Show(), nullptr);
        ASSERT_TRUE(PlaceWindow(1920, 1080));
        const auto& d = device().dispatch;
        const vk::Device dev = device().device;
        // Without flags a buffer of this pool cannot be reset by itself, only along with the pool,
        // which ShowSplash passes on too.
        const vk::CommandPoolCreateInfo pool_info{{}, device().queue_family};
        ASSERT_EQ(dev.createCommandPool(&pool_info, nullptr, &pool, d), vk::Result::eSuccess);
        const vk::CommandBufferAllocateInfo allocate{pool, vk::CommandBufferLevel::ePrimary, 1};
        ASSERT_EQ(dev.allocateCommandBuffers(&allocate, &commands, d), vk::Result::eSuccess);
        // Created unsignalled, so a wait on it before the first submission that signals it would
        // not return.
        const vk::FenceCreateInfo fence_info{};
        ASSERT_EQ(dev.createFence(&fence_info, nullptr, &fence, d), vk::Result::eSuccess);
        const vk::SemaphoreCreateInfo semaphore_info{};
        ASSERT_EQ(dev.createSemaphore(&semaphore_info, nullptr, &acquired, d),
                  vk::Result::eSuccess);
        // Only constructed: no test calls Create before its first ShowSplash.
        swapchain = std::make_unique<Orvane::Swapchain>(device());
    }

    void TearDown() override {
        // Comes first because the splash was lent the objects destroyed below.
        Orvane::Splash::Hide();
        // Still null when an assertion in SetUp returned early, as TearDown runs even then. The
        // Vulkan handles are null in that case too, and destroying a null handle does nothing.
        if (swapchain) {
            swapchain->ReleaseViews();
        }
        const auto& d = device().dispatch;
        const vk::Device dev = device().device;
        // Vulkan forbids destroying a semaphore, fence or pool that pending work still uses.
        static_cast<void>(dev.waitIdle(d));
        dev.destroySemaphore(acquired, nullptr, d);
        dev.destroyFence(fence, nullptr, d);
        // Frees the command buffer along with its pool.
        dev.destroyCommandPool(pool, nullptr, d);
        // The singleton outlives the test, and a picture left in it would reach whichever test
        // reads it next.
        Common::ElfInfo::Instance().splash_image.clear();
        GpuTest::TearDown();
    }

    void ShowSplash() {
        Orvane::Splash::Show(device(), memory(), *swapchain, pool, commands, fence, acquired);
    }

    std::unique_ptr<Orvane::Swapchain> swapchain;
    vk::CommandPool pool;
    vk::CommandBuffer commands;
    vk::Fence fence;
    vk::Semaphore acquired;
};

TEST_F(SplashTest, PictureAndBuildTextWhereTheyBelong) {
    Common::ElfInfo::Instance().splash_image = TitlePicture();
    const std::uint64_t allocations_before =
        memory().allocator->HeapBudgets()[0].allocation_count;
    BuildPhase builds;
    // Counted for the process: the earlier tests' splashes drew some.
    const std::uint64_t frames_before = Orvane::Splash::TextFrames();
    ShowSplash();
    EXPECT_TRUE(LoggedContains("Orvane: splash 200x100 shown"));
    EXPECT_FALSE(LoggedContains("without the builds' text"));

    const Orvane::Splash::TextBox box = Orvane::Splash::CurrentBox();
    // 27 at 1080 rows here and 22 at 900 rows in the resize test are both a fortieth of the
    // height, rounded down.
    EXPECT_EQ(box.font_size, 27u);
    EXPECT_EQ(box.halo, 2u);
    EXPECT_EQ(box.x, 16u);
    EXPECT_EQ(box.y, 36u);
    ASSERT_GT(box.width, 0u);
    ASSERT_GT(box.height, 0u);

    // The picture is 1920 x 960 at (0, 60); the text box lies over black and red.
    Screen screen;
    bool drawn = false;
    ASSERT_TRUE(::Test::WaitUntil([&] {
        // The count is checked first, so the screen is only read once two more text frames have
        // been drawn.
        if (Orvane::Splash::TextFrames() < frames_before + 2 || !screen.Read()) {
            return false;
        }
        bool white = false;
        for (std::uint32_t y = box.y; y < box.y + box.height; ++y) {
            for (std::uint32_t x = box.x; x < box.x + box.width; ++x) {
                const Rgb c = screen.At(x, y);
                white = white || (c.r > 240 && c.g > 240 && c.b > 240);
            }
        }
        // Both are needed: white alone would not show that the picture is up, nor red that the
        // text is.
        drawn = white && Near(screen.At(480, 540), Red);
        return drawn;
    })) << "the screen never showed the splash";
    ASSERT_EQ(screen.width, 1920u);
    // The 200 x 100 picture grows 9.6 times to 1920 x 960, which leaves (1080 - 960) / 2 = 60
    // black rows above and below. Its colours meet at x = 960, so 480 and 1440 are the middles of
    // the halves.
    EXPECT_TRUE(Near(screen.At(480, 540), Red));
    EXPECT_TRUE(Near(screen.At(1440, 540), Blue));
    EXPECT_TRUE(Near(screen.At(960, 30), Black));
    EXPECT_TRUE(Near(screen.At(960, 1050), Black));
    // Rows 61 and 58 lie on either side of the picture's top edge at 60; the wider tolerance
    // allows for filtering there.
    EXPECT_TRUE(Near(screen.At(480, 61), Red, 6));
    EXPECT_TRUE(Near(screen.At(480, 58), Black));
    // Right of the box the picture is untouched; inside it, around the letters, the red is
    // darkened by the halo.
    EXPECT_TRUE(Near(screen.At(box.x + box.width + 4, 70), Red));
    bool darkened = false;
    // Starts below the black border, where a dark halo could not be told from the background.
    for (std::uint32_t y = 61; y < box.y + box.height; ++y) {
        for (std::uint32_t x = box.x; x < box.x + box.width; ++x) {
            const Rgb c = screen.At(x, y);
            // Red's 200 has to fall to between 50 and 150: higher could be nearly untouched red,
            // lower nearly black.
            darkened = darkened || (c.r >= 50 && c.r <= 150 && c.g < 30 && c.b < 30);
        }
    }
    EXPECT_TRUE(darkened);
    // Nothing white outside the box.
    for (std::uint32_t y = 0; y < 200; y += 3) {
        for (std::uint32_t x = box.x + box.width + 1; x < 1920; x += 7) {
            const Rgb c = screen.At(x, y);
            ASSERT_FALSE(c.r > 240 && c.g > 240 && c.b > 240) << x << "," << y;
        }
    }

    builds.End();
    Orvane::Splash::Hide();
    EXPECT_EQ(Orvane::Splash::CurrentBox().width, 0u);
    // The count is back where it was before ShowSplash, so the splash has given back its
    // allocations in this heap.
    EXPECT_EQ(memory().allocator->HeapBudgets()[0].allocation_count, allocations_before);
    // Hiding again does nothing.
    Orvane::Splash::Hide();
}

TEST_F(SplashTest, ANewWindowSizeRebuildsTheSwapchainAndTheLayout) {
    Common::ElfInfo::Instance().splash_image = TitlePicture();
    // Stays open to the end of the test, because the text frames counted last are drawn for an
    // open phase.
    const BuildPhase builds;
    ShowSplash();
    ASSERT_EQ(Orvane::Splash::CurrentBox().font_size, 27u);
    SDL_SetWindowSize(gpu->window->GetSDLWindow(), 1600, 900);
    // The window system may apply the new size later, so the test waits until the window reports
    // it.
    ASSERT_TRUE(PumpUntil([] { return Orvane::Window::PixelSize().height == 900; }));
    // The next tick's acquire or present fails on the old size; the splash rebuilds both.
    EXPECT_TRUE(PumpUntil([] { return Orvane::Splash::CurrentBox().font_size == 22; }));
    // Read after the new layout is in place, so a higher count shows that drawing goes on after
    // the rebuild.
    const std::uint64_t frames = Orvane::Splash::TextFrames();
    EXPECT_TRUE(PumpUntil([&] { return Orvane::Splash::TextFrames() > frames; }));
}

TEST_F(SplashTest, PicturesThatCannotBeShownLeaveBlack) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> cut = TitlePicture();
    // Half the file keeps a valid PNG header while its image data breaks off, so it fails later in
    // decoding than the first two cases.
    cut.resize(cut.size() / 2);
    // 4097 is one pixel past the limit of 4096 a side. The last case has no bytes at all and is
    // the only one that must log no refusal.
    const Case cases[] = {
        {"not a picture", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}},
        {"a JPEG named .png", TitleJpeg()},
        {"cut short", cut},
        {"wider than a splash picture needs", ::Test::PngDeclaring(4097, 16)},
        {"larger than the GPU takes", ::Test::PngDeclaring(1 << 20, 16)},
        {"none", {}},
    };
    for (const Case& c : cases) {
        Common::ElfInfo::Instance().splash_image = c.bytes;
        ShowSplash();
        EXPECT_THAT(LoggedLine("Orvane: splash "), HasSubstr("Orvane: splash 0x0 shown")) << c.name;
        Orvane::Splash::Hide();
        // Gives the next case a swapchain of the full window size to start from.
        ASSERT_TRUE(swapchain->Create(1920, 1080));
    }
    // Each refused file is said once; no picture is none.
    EXPECT_EQ(::Test::CountOf(Logged(), "Orvane: the game's splash picture is not shown: "),
              std::size(cases) - 1);
    EXPECT_THAT(Logged(), HasSubstr("4097x16 pixels, more than 4096 a side"));
    const std::string logged = Logged();
    // Counts the line once for each case, six in all; searching on from at + 1 steps past the
    // match just found.
    std::size_t shown = 0;
    for (auto at = logged.find("Orvane: splash 0x0 shown"); at != std::string::npos;
         at = logged.find("Orvane: splash 0x0 shown", at + 1)) {
        ++shown;
    }
    EXPECT_EQ(shown, std::size(cases));
}

} // namespace
