// The lost-device report on the software driver, whose device is never lost: the loss is
// handed to the check, and the checkpoints and the device fault come from fake entries.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/scene_ring.h"
#include "support/own_process.h"

namespace Orvane {
namespace {

// Feeds DeviceLost a history of frames and then a VK_ERROR_DEVICE_LOST, and reads the report back
// from the log. A mark of pass 0 begins a frame, Note ties the game's scene header to it, and
// Check writes the report; this number carries the frame to the fake checkpoints, which are plain
// functions. Further tests compare pixels drawn around marks inside a rendering, check device
// addresses in scene packets built in host memory, and probe a second queue. DeviceLost keeps its
// state between calls without an object, so the tests read frame numbers from it and do not assume
// them.
std::uint64_t g_frame = 0;

// Answers in Vulkan's two steps: a null array asks for the count, and a second call fills at most
// as many entries as the caller has room for. A marker holds the pass in its low 8 bits and the
// frame above them: pass 19 of frame 3 is 19 + 3 * 256 = 787. Pass 40 has no name in the report,
// which prints it as "nothing".
VKAPI_ATTR void VKAPI_CALL FakeCheckpoints(VkQueue, uint32_t* count, VkCheckpointData2NV* data) {
    if (data == nullptr) {
        *count = 2;
        return;
    }
    const std::uint64_t markers[2] = {19 | g_frame << 8, 40 | g_frame << 8};
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(*count, 2); ++i) {
        data[i].stage = 0x400;
        data[i].pCheckpointMarker = reinterpret_cast<void*>(markers[i]);
    }
}

// Called twice like the checkpoints: without info it states one address, one vendor record and 16
// bytes of vendor binary; with info it fills what the counts and pointers leave room for. The
// report's fault lines are built from these values.
VKAPI_ATTR VkResult VKAPI_CALL FakeFault(VkDevice, VkDeviceFaultCountsEXT* counts,
                                         VkDeviceFaultInfoEXT* info) {
    if (info == nullptr) {
        counts->addressInfoCount = 1;
        counts->vendorInfoCount = 1;
        counts->vendorBinarySize = 16;
        return VK_SUCCESS;
    }
    std::strcpy(info->description, "a page fault");
    if (counts->addressInfoCount >= 1) {
        info->pAddressInfos[0] = {VK_DEVICE_FAULT_ADDRESS_TYPE_READ_INVALID_EXT, 0x1000, 0x40};
    }
    if (counts->vendorInfoCount >= 1) {
        std::strcpy(info->pVendorInfos[0].description, "the ring");
        info->pVendorInfos[0].vendorFaultCode = 7;
        info->pVendorInfos[0].vendorFaultData = 9;
    }
    if (info->pVendorBinaryData != nullptr) {
        std::memset(info->pVendorBinaryData, 0xAB, counts->vendorBinarySize);
    }
    return VK_SUCCESS;
}

class DeviceLostTest : public ::Test::GpuTest {
protected:
    // Changes a copy with the same Vulkan handles, so the fixture's own device keeps its real
    // entries. The flags go with the entries: on a device without such support the report only
    // says that there is none.
    Device FaultingDevice() {
        Device lost = device();
        lost.checkpoints = true;
        lost.dispatch.vkGetQueueCheckpointData2NV = &FakeCheckpoints;
        lost.fault_info = true;
        lost.fault_vendor_binary = true;
        lost.dispatch.vkGetDeviceFaultInfoEXT = &FakeFault;
        return lost;
    }

    // Lines holding `text`, in the order logged.
    std::vector<std::string> LinesWith(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in{Logged()};
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos) {
                // Cut where the text begins, so whatever the log puts before it does not matter
                // and whole lines can be compared.
                lines.push_back(line.substr(line.find(text)));
            }
        }
        return lines;
    }
};

TEST_F(DeviceLostTest, OneReportNamesWhereTheGpuStoppedFromTheWordsItWrote) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    // Turned on before Start; a Start without it leaves the trace off, as the next test shows.
    DeviceLost::TurnOnTrace("asked for");
    DeviceLost::Start(device(), memory(), 2);
    ASSERT_TRUE(LoggedContains("Orvane: the GPU trace is on (asked for): the GPU writes each pass "
                               "it begins, for the log of a lost device"));
    Scene::Header header{};
    header.frame = 77;
    header.world_draws = 5;
    // The GPU runs passes 0 to 19 of the frame; pass 20 is recorded but never reaches the GPU.
    RunCommands([&](vk::CommandBuffer cmd) {
        for (std::uint32_t pass = 0; pass < 20; ++pass) {
            DeviceLost::MarkPass(device(), cmd, pass);
            if (pass == 0) {
                // Note describes the current frame, so it comes after the mark of pass 0 that
                // begins it. The 0 stands where other tests give the packet's host address: this
                // frame has no packet.
                DeviceLost::Note(header, 0);
            }
        }
    });
    // Gives the report its "ms after frame"; without a submit the time and the frame are both 0,
    // as in the next test.
    DeviceLost::MarkSubmit();
    g_frame = DeviceLost::FrameNumber();
    const auto& d = device().dispatch;
    // A command buffer that is recorded and never submitted: its mark counts as recorded, but the
    // GPU never writes the word for it. Destroying the pool frees it as well.
    const auto pool = device().device.createCommandPool({{}, device().queue_family}, nullptr, d);
    ASSERT_EQ(pool.result, vk::Result::eSuccess);
    vk::CommandBuffer unsent;
    const vk::CommandBufferAllocateInfo allocate{pool.value, vk::CommandBufferLevel::ePrimary, 1};
    ASSERT_EQ(device().device.allocateCommandBuffers(&allocate, &unsent, d), vk::Result::eSuccess);
    static_cast<void>(unsent.begin(vk::CommandBufferBeginInfo{}, d));
    DeviceLost::MarkPass(device(), unsent, 20);
    static_cast<void>(unsent.end(d));
    device().device.destroyCommandPool(pool.value, nullptr, d);

    const Device lost = FaultingDevice();
    // Adds the catcher's own part to the report; set back below, as the flag outlives this test.
    Catcher::On = true;
    // A success writes nothing. Of the two losses that follow, the first is reported and the
    // second stays silent, so one lost device gives one report.
    DeviceLost::Check(lost, VK_SUCCESS, "the frame's submit");
    EXPECT_FALSE(LoggedContains("the device is lost"));
    DeviceLost::Check(lost, VK_ERROR_DEVICE_LOST, "the frame's submit");
    DeviceLost::Check(lost, VK_ERROR_DEVICE_LOST, "the present");

    const auto lines = LinesWith("Orvane");
    const auto at = std::find(lines.begin(), lines.end(), "Orvane: the device is lost");
    ASSERT_NE(at, lines.end()) << Logged();
    const std::vector<std::string> report(at, lines.end());
    const std::string f = std::to_string(g_frame);
    // Checked before the indexing below; report[0] is the line found above.
    ASSERT_GE(report.size(), 13u) << Logged();
    EXPECT_EQ(report[1].rfind("Orvane: the frame's submit reported it, ", 0), 0u) << report[1];
    // The same frame twice: the unsent pass 20 belongs to the frame that was submitted, so no
    // newer frame is recorded.
    EXPECT_NE(report[1].find(" ms after frame " + f +
                             " went to the GPU; the frame recorded last "
                             "is " +
                             f),
              std::string::npos)
        << report[1];
    // 77 and 5 come from the header given to Note; the 21 passes are the 20 submitted and the
    // unsent one.
    EXPECT_EQ(report[2], "Orvane: frame " + f +
                             " drew game frame 77: the world, 5 draws, 0 "
                             "casters, 0 indices, 21 passes");
    EXPECT_EQ(report[3].rfind("Orvane: GPU memory at the last frame: ", 0), 0u) << report[3];
    EXPECT_EQ(report[4], "Orvane: 2 checkpoints");
    EXPECT_EQ(report[5], "Orvane: stage 0x400 reached frame " + f + ", glass");
    EXPECT_EQ(report[6], "Orvane: stage 0x400 reached frame " + f + ", nothing");
    EXPECT_EQ(report[7], "Orvane: fault \"a page fault\", 1 addresses, 1 vendor records, a vendor "
                         "binary of 16 bytes");
    EXPECT_EQ(report[8], "Orvane: the driver's record of the fault, 16 bytes, is in the file "
                         "device_lost_fault.bin beside this log: send it with the log");
    // DescribeAddress is called here too, since what lies at 0x1000 depends on the driver.
    EXPECT_EQ(report[9].rfind("Orvane: fault address 0x1000, within 0x40, ReadInvalid: " +
                                  DeviceLost::DescribeAddress(0x1000),
                              0),
              0u)
        << report[9];
    EXPECT_EQ(report[10], "Orvane: fault record \"the ring\", code 0x7, data 0x9");
    EXPECT_EQ(report[11].rfind("Orvane trace: the last frame that began each pass: frame start " +
                                   f + ", deformers " + f,
                               0),
              0u)
        << report[11];
    // The words of passes 0 to 19 hold this frame's number and that of pass 20 does not: the GPU
    // was in pass 19, glass, and pass 20, water, is the first that never began.
    EXPECT_EQ(report[12], "Orvane trace: the GPU stopped in frame " + f +
                              " (the last recorded "
                              "is " +
                              f +
                              "), in the pass glass: it began 20 of the frame's 21 "
                              "passes and never began water");
    // The catcher's part follows the trace's.
    ASSERT_GE(report.size(), 14u);
    EXPECT_EQ(report[13], "Orvane catcher: stack at the loss: stacks are not read on this system");
    EXPECT_NE(std::find(report.begin(), report.end(),
                        "Orvane catcher: the last 0 frames, the oldest first"),
              report.end());
    EXPECT_EQ(report.back().rfind("Orvane catcher: the kernel's own report is not in this log.", 0),
              0u)
        << report.back();
    Catcher::On = false;
    EXPECT_EQ(LoggedCount("Orvane: the device is lost"), 1u);
    EXPECT_EQ(LoggedCount("reported it"), 1u);
    EXPECT_EQ(std::filesystem::file_size(logs / "device_lost_fault.bin"), 16u);
    EXPECT_TRUE(DeviceLost::LastRunLostDevice(logs / "log.txt"));
}

TEST_F(DeviceLostTest, ALossBeforeAnySubmitWithTheTraceOffSaysSoAndAFailedFaultFileIsNamed) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    DeviceLost::Start(device(), memory(), 2);
    // A directory of that name makes opening the file for writing fail, whatever rights the user
    // has.
    std::filesystem::create_directory(logs / "device_lost_fault.bin");
    DeviceLost::Check(FaultingDevice(), VK_ERROR_DEVICE_LOST, "the wait for an earlier frame");
    // Nothing was marked or submitted before the loss, so the time and both frames are 0.
    EXPECT_TRUE(LoggedContains("Orvane: the wait for an earlier frame reported it, 0 ms after "
                               "frame 0 went to the GPU; the frame recorded last is 0"))
        << Logged();
    EXPECT_TRUE(LoggedContains("Orvane: the driver's record of the fault, 16 bytes, could not be "
                               "written to the file device_lost_fault.bin beside this log: "))
        << Logged();
    EXPECT_FALSE(LoggedContains("is in the file device_lost_fault.bin"));
    EXPECT_TRUE(LoggedContains("Orvane: the GPU trace was off; the next start turns it on"));
    EXPECT_FALSE(LoggedContains("Orvane trace: "));
}

TEST_F(DeviceLostTest, ADeviceWithoutCheckpointsOrFaultsSaysSo) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    DeviceLost::Check(device(), VK_ERROR_DEVICE_LOST, "the present");
    EXPECT_TRUE(LoggedContains("Orvane: no checkpoints on this GPU"));
    EXPECT_TRUE(LoggedContains("Orvane: no fault information on this GPU"));
}

// A rendering cleared red in which passes 15 and 16 are marked, with a blue clear of its middle
// after each mark (allowed only inside a rendering); the trace's marks begin it again loading.
// The last pass is the current frame's last mark in the order marked, not its highest number.
TEST_F(DeviceLostTest, TheLastPassIsTheCurrentFramesLastMarkAndZeroWithoutOne) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    // Holds only while no frame has been marked in this process; otherwise it is skipped.
    if (DeviceLost::FrameNumber() == 0) {
        EXPECT_EQ(DeviceLost::LastPass(), 0u) << "no frame yet";
    }
    DeviceLost::TurnOnTrace("asked for");
    DeviceLost::Start(device(), memory(), 2);
    std::vector<std::uint8_t> seen;
    std::uint64_t frame = 0;
    RunCommands([&](vk::CommandBuffer cmd) {
        DeviceLost::MarkPass(device(), cmd, 0);
        frame = DeviceLost::FrameNumber();
        seen.push_back(DeviceLost::LastPass());
        for (const std::uint32_t pass : {3u, 14u, 5u}) {
            DeviceLost::MarkPass(device(), cmd, pass);
            seen.push_back(DeviceLost::LastPass());
        }
        // A frame keeps its first 48 marks: the 49th changes nothing.
        for (std::uint32_t pass = 4; pass < DeviceLost::MaxPasses; ++pass) {
            // Four marks are in already (0, 3, 14, 5), so the loop adds 44 and fills the record to
            // 48. The mark of pass 9 after it is the one refused, and the last pass stays 30.
            DeviceLost::MarkPass(device(), cmd, 30);
        }
        DeviceLost::MarkPass(device(), cmd, 9);
        seen.push_back(DeviceLost::LastPass());
        EXPECT_EQ(DeviceLostDetail::Passes(frame).size(), DeviceLost::MaxPasses);
        // The next frame starts with its own pass 0.
        DeviceLost::MarkPass(device(), cmd, 0);
        seen.push_back(DeviceLost::LastPass());
    });
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{0, 3, 14, 5, 30, 0}));
    // Read by number, since the current frame is already the next one.
    const std::vector<std::uint8_t> first = DeviceLostDetail::Passes(frame);
    ASSERT_EQ(first.size(), DeviceLost::MaxPasses);
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.begin() + 4),
              (std::vector<std::uint8_t>{0, 3, 14, 5}));
    // Four frames on, the record is another frame's.
    RunCommands([&](vk::CommandBuffer cmd) {
        // The last mark of pass 0 above began frame + 1, so these three end at frame + 4, which
        // takes the place of the record asked for.
        for (int i = 0; i < 3; ++i) {
            DeviceLost::MarkPass(device(), cmd, 0);
        }
    });
    EXPECT_TRUE(DeviceLostDetail::Passes(frame).empty());
    EXPECT_EQ(DeviceLost::LastPass(), 0u);
}

// The same picture is drawn with the trace on and off: the two tests differ in what the marks
// write, not in the pixels they expect.
class InRenderingTest : public DeviceLostTest {
protected:
    static constexpr vk::Extent2D Size{16, 16};

    // Returns 16 * 16 * 4 = 1024 bytes, row by row without padding, or nothing if the image or the
    // readback buffer cannot be had.
    std::vector<std::uint8_t> Draw() {
        using L = vk::ImageLayout;
        const auto color = vk::ImageAspectFlagBits::eColor;
        Image target = memory().CreateImage(vk::Format::eR8G8B8A8Unorm, Size,
                                            vk::ImageUsageFlagBits::eColorAttachment |
                                                vk::ImageUsageFlagBits::eTransferSrc,
                                            color, 1, 1, {}, {});
        Buffer out =
            memory().CreateBuffer(4ull * Size.width * Size.height,
                                  vk::BufferUsageFlagBits::eTransferDst, Placement::Readback);
        EXPECT_TRUE(target.image && out.mapped);
        // An ASSERT cannot be used in a function that returns a value. The empty result fails the
        // size check in ExpectPicture instead.
        if (!target.image || !out.mapped) {
            return {};
        }
        const auto& d = device().dispatch;
        RunCommands([&](vk::CommandBuffer cmd) {
            // Begins the frame outside the rendering; the marks of passes 15 and 16 then belong to
            // it.
            DeviceLost::MarkPass(device(), cmd, 0);
            ImageBarrier(device(), cmd, target.image, Use::Undefined(), Use::ColorWrite, color);
            vk::RenderingAttachmentInfo attachment{
                target.view,
                L::eColorAttachmentOptimal,
                {},
                {},
                {},
                vk::AttachmentLoadOp::eClear,
                vk::AttachmentStoreOp::eStore,
                vk::ClearColorValue{std::array<float, 4>{1, 0, 0, 1}}};
            const vk::Rect2D area{{0, 0}, Size};
            cmd.beginRendering(vk::RenderingInfo{{}, area, 1, 0, attachment}, d);
            // With the trace on, a mark has to end the rendering, since a buffer fill is not
            // allowed inside one, and begins it again from this description. It loads, because a
            // second clear would wipe what was drawn before the mark.
            vk::RenderingAttachmentInfo kept = attachment;
            kept.loadOp = vk::AttachmentLoadOp::eLoad;
            const vk::RenderingInfo resumed{{}, area, 1, 0, kept};
            const vk::ClearAttachment blue{color, 0,
                                           vk::ClearColorValue{std::array<float, 4>{0, 0, 1, 1}}};
            // Offset 4 and extent 8 cover pixels 4 to 11 in both directions.
            const vk::ClearRect middle{{{4, 4}, {8, 8}}, 0, 1};
            for (const std::uint32_t pass : {15u, 16u}) {
                DeviceLost::MarkPassInRendering(device(), cmd, pass, resumed);
                cmd.clearAttachments(blue, middle, d);
            }
            cmd.endRendering(d);
            // The copy needs the colour writes finished and the image in the transfer layout; a
            // layout change like this has to stand after the rendering's end.
            ImageBarrier(device(), cmd, target.image, Use::ColorWrite, Use::CopySource, color);
            const vk::BufferImageCopy whole{
                0, 0, 0, {color, 0, 0, 1}, {}, {Size.width, Size.height, 1}};
            cmd.copyImageToBuffer(target.image, L::eTransferSrcOptimal, out.buffer, whole, d);
        });
        // Copied while the buffer still exists; its mapping must not be read after Destroy.
        std::vector<std::uint8_t> pixels(out.mapped, out.mapped + out.size);
        memory().Destroy(out);
        memory().DestroyImage(target);
        return pixels;
    }

    // The red edge and the blue middle.
    static void ExpectPicture(const std::vector<std::uint8_t>& pixels) {
        // Ends here on an empty result, before the pixels are indexed.
        ASSERT_EQ(pixels.size(), 4u * Size.width * Size.height);
        const auto at = [&](std::uint32_t x, std::uint32_t y) {
            // Four bytes a pixel in rows of 16: pixel (3, 8) begins at byte 4 * (8 * 16 + 3) =
            // 524.
            const std::uint8_t* texel = &pixels[4 * (y * Size.width + x)];
            return std::array<std::uint8_t, 4>{texel[0], texel[1], texel[2], texel[3]};
        };
        const std::array<std::uint8_t, 4> red{255, 0, 0, 255};
        const std::array<std::uint8_t, 4> blue{0, 0, 255, 255};
        // Two corners, and (3, 8) in the column just left of the blue.
        for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{15u, 15u}, std::pair{3u, 8u}}) {
            EXPECT_EQ(at(x, y), red) << x << "," << y;
        }
        // The first and the last pixel of the blue, and one inside it.
        for (const auto& [x, y] : {std::pair{4u, 4u}, std::pair{11u, 11u}, std::pair{8u, 8u}}) {
            EXPECT_EQ(at(x, y), blue) << x << "," << y;
        }
    }
};

TEST_F(InRenderingTest, WithTheTraceOnTheGpuWritesPassesInsideARenderingAndThePictureStays) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    DeviceLost::TurnOnTrace("asked for");
    DeviceLost::Start(device(), memory(), 2);
    // The catcher orders the fills with a barrier of their own, which must also stand outside.
    Catcher::On = true;
    ExpectPicture(Draw());
    // Indexed by pass; a word holds the number of the last frame in which the GPU began that pass.
    std::array<std::uint32_t, 32> words{};
    ASSERT_TRUE(DeviceLost::ReadTrace(words));
    const auto frame = static_cast<std::uint32_t>(DeviceLost::FrameNumber());
    // A frame number of 0 could not be told from a word that was not written.
    EXPECT_NE(frame, 0u);
    EXPECT_EQ(words[0], frame);
    EXPECT_EQ(words[15], frame);
    EXPECT_EQ(words[16], frame);
    // Pass 17 was not marked, so its word is still 0.
    EXPECT_EQ(words[17], 0u);
    const std::string f = std::to_string(frame);
    DeviceLost::Check(device(), VK_ERROR_DEVICE_LOST, "the present");
    EXPECT_TRUE(LoggedContains("Orvane trace: the GPU began all 3 passes of frame " + f +
                               ", the last recorded is " + f + "; its last pass is sky\n"))
        << Logged();
}

TEST_F(InRenderingTest, WithTheTraceOffTheRenderingGoesOnAndThePassesAreStillRecorded) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    DeviceLost::Start(device(), memory(), 2);
    ExpectPicture(Draw());
    std::array<std::uint32_t, 32> words{};
    EXPECT_FALSE(DeviceLost::ReadTrace(words));
    DeviceLost::Check(device(), VK_ERROR_DEVICE_LOST, "the present");
    // The marks are counted as they are recorded, so the three passes (0, 15 and 16) are known
    // though the GPU wrote nothing. The zeros are there because no Note described the frame.
    EXPECT_TRUE(LoggedContains(", 0 draws, 0 casters, 0 indices, 3 passes\n")) << Logged();
    EXPECT_TRUE(LoggedContains("Orvane: the GPU trace was off")) << Logged();
}

// The trace after frame f ran passes 0 to 3 on the GPU and `later` frames were only recorded.
class TraceTest : public DeviceLostTest {
protected:
    // Runs one frame on the GPU, records the later ones without submitting them, then hands over
    // the loss. With f = 1 and `later` = 4 the frame recorded last is 5.
    void Lose(std::uint32_t later) {
        DeviceLost::TurnOnTrace("asked for");
        DeviceLost::Start(device(), memory(), 2);
        RunCommands([&](vk::CommandBuffer cmd) {
            for (std::uint32_t pass = 0; pass < 4; ++pass) {
                DeviceLost::MarkPass(device(), cmd, pass);
            }
        });
        // Taken before the later frames move the number on.
        f = std::to_string(DeviceLost::FrameNumber());
        const auto& d = device().dispatch;
        const auto pool =
            device().device.createCommandPool({{}, device().queue_family}, nullptr, d);
        ASSERT_EQ(pool.result, vk::Result::eSuccess);
        vk::CommandBuffer unsent;
        const vk::CommandBufferAllocateInfo allocate{pool.value, vk::CommandBufferLevel::ePrimary,
                                                     1};
        ASSERT_EQ(device().device.allocateCommandBuffers(&allocate, &unsent, d),
                  vk::Result::eSuccess);
        static_cast<void>(unsent.begin(vk::CommandBufferBeginInfo{}, d));
        for (std::uint32_t frame = 0; frame < later; ++frame) {
            // A mark of pass 0 begins a new frame, so every round adds one to the frame number.
            DeviceLost::MarkPass(device(), unsent, 0);
            DeviceLost::MarkPass(device(), unsent, 1);
        }
        static_cast<void>(unsent.end(d));
        device().device.destroyCommandPool(pool.value, nullptr, d);
        n = std::to_string(DeviceLost::FrameNumber());
        DeviceLost::Check(device(), VK_ERROR_DEVICE_LOST, "the present");
    }
    // The last frame the GPU ran, as the text the log shows.
    std::string f;
    // The last frame recorded, which is f plus `later`.
    std::string n;
};

TEST_F(TraceTest, AFrameWhosePassesAllBeganSaysSoWithItsLastPass) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    // f and n are the same frame here, and its four passes, 0 to 3, all reached the GPU, so there
    // is none to name as never begun.
    Lose(0);
    EXPECT_TRUE(LoggedContains("Orvane trace: the GPU began all 4 passes of frame " + f +
                               ", the last recorded is " + f + "; its last pass is simulation\n"))
        << Logged();
}

TEST_F(TraceTest, AGpuMoreThanFourFramesBehindFindsNoRecord) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    // Frame f + 4 has taken over the record of frame f. The GPU's words still give the frame's
    // number, but without the list of its passes the report cannot say where in it the GPU
    // stopped.
    Lose(4);
    EXPECT_TRUE(
        LoggedContains("Orvane trace: the GPU began frame " + f + " last, of " + n + " recorded\n"))
        << Logged();
    EXPECT_FALSE(LoggedContains("Orvane trace: the GPU stopped"));
}

// A scene packet in host memory, as a slot holds one, with small rooms.
class Packet {
public:
    // The room gives the array offsets, their end the size, and the size the allocation, so the
    // order in which the members are declared matters. The size is rounded up to a multiple of the
    // alignment for aligned_alloc: an end of 100 gives (100 + 63) / 64 * 64 = 128.
    explicit Packet(const Scene::Room& room)
        : header_room{room}, arrays{Scene::ArraysOf(room)}, bytes{(arrays.end + 63) / 64 * 64},
          memory{static_cast<std::uint8_t*>(std::aligned_alloc(64, bytes))} {
        // Zeroed first, so a count, address or guard that a test does not write reads as 0. The
        // room goes in afterwards, or it would be wiped.
        std::memset(memory.get(), 0, bytes);
        Header().room = room;
    }
    // The header lies at the very start of the packet, so a change made through this is seen by
    // code that reads the packet's memory.
    Scene::Header& Header() {
        return *reinterpret_cast<Scene::Header*>(memory.get());
    }
    // `at` counts bytes from the start of the packet, not of an array.
    void Count(std::size_t at, std::uint32_t value) {
        std::memcpy(memory.get() + at, &value, 4);
    }
    template <typename T>
    void Put(std::uint64_t array, std::uint32_t record_bytes, std::uint32_t i, std::uint32_t at,
             T value) {
        // Record 2 of an array with 224-byte records has its field at 160 placed 2 * 224 + 160 =
        // 608 bytes into the array. As many bytes are written as T has, so callers must pass an
        // address as 64 bits and a count or guard as 32.
        std::memcpy(memory.get() + array + std::uint64_t{i} * record_bytes + at, &value, sizeof(T));
    }
    std::uint64_t Host() const {
        return reinterpret_cast<std::uint64_t>(memory.get());
    }
    // Makes a frame's record without going through Note. The header is copied as it is now, so a
    // later change to the packet's header needs a new record.
    DeviceLost::FrameTrace Record(std::uint64_t frame) {
        DeviceLost::FrameTrace record;
        record.frame = frame;
        record.packet = Host();
        record.packet_bytes = bytes;
        record.header = Header();
        return record;
    }

    Scene::Room header_room;
    Scene::Arrays arrays;
    std::uint64_t bytes;

private:
    // Memory from aligned_alloc goes back through free, not delete.
    struct Free {
        void operator()(std::uint8_t* p) const {
            std::free(p);
        }
    };
    std::unique_ptr<std::uint8_t, Free> memory;
};

// Byte offsets of four counts from the packet's start, for Packet::Count. They must follow the
// packet's layout: if it moves, the counts land in other fields and the expected totals no longer
// come out.
constexpr std::size_t DrawsAt = 156;
constexpr std::size_t ScreenDrawsAt = 884;
constexpr std::size_t EffectDrawsAt = 848;
constexpr std::size_t WaterDrawsAt = 872;

TEST_F(DeviceLostTest, EveryFramesAddressesAreCheckedWithAtMost32LinesUntilThePacketReport) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    ::setenv("ORVANE_CHECK_ADDRESSES", "1", 1);
    // The variable is read here, so it can be removed again right after.
    DeviceLost::Start(device(), memory(), 2);
    ::unsetenv("ORVANE_CHECK_ADDRESSES");
    Buffer vertices = memory().CreateBuffer(4096, vk::BufferUsageFlagBits::eStorageBuffer,
                                            Placement::DeviceLocal);
    Buffer skins = memory().CreateBuffer(1024, vk::BufferUsageFlagBits::eStorageBuffer,
                                         Placement::DeviceLocal);
    Buffer screen =
        memory().CreateBuffer(512, vk::BufferUsageFlagBits::eStorageBuffer, Placement::DeviceLocal);
    ASSERT_NE(screen.address, 0u);
    // An address 64 KiB below the top of the address space, so the offsets added below, at most 8
    // * 63 = 504, do not wrap. Should a buffer lie there after all, the value is 0 and the test
    // stops at the next line.
    const std::uint64_t nowhere =
        DeviceLost::DescribeAddress(~0ull - 0xFFFF).starts_with("in no") ? ~0ull - 0xFFFF : 0;
    ASSERT_NE(nowhere, 0u);

    Scene::Room room{};
    room[0] = 64; // draws
    room[26] = 8; // screen draws
    Packet packet{room};
    // 100 draws claimed, 64 have room: 64 vertices, and skins behind a set guard in 40 of them,
    // all 40 bad; a skin behind a clear guard is not looked at.
    packet.Count(DrawsAt, 100);
    for (std::uint32_t i = 0; i < 64; ++i) {
        // The fields of a draw used here: its vertices at 160, its skin at 184, its palette at
        // 192, and at 200 the guard for the last two.
        packet.Put(packet.arrays.draws, 224, i, 160, vertices.address + 64 * i);
        packet.Put(packet.arrays.draws, 224, i, 184, nowhere + 8 * i);
        packet.Put(packet.arrays.draws, 224, i, 192, i < 40 ? skins.address + 16 * i : 0ull);
        packet.Put(packet.arrays.draws, 224, i, 200, std::uint32_t{i < 40});
    }
    packet.Count(ScreenDrawsAt, 2);
    for (std::uint32_t i = 0; i < 2; ++i) {
        // Two addresses a screen draw, both inside the 512-byte buffer, the second 12 bytes before
        // its end.
        packet.Put(packet.arrays.screen_draws, 160, i, 0, screen.address);
        packet.Put(packet.arrays.screen_draws, 160, i, 128, screen.address + 500);
    }
    packet.Header().frame = 7;
    packet.Header().world_draws = 100;
    // Names the packet's memory as slot 0, whose address Note is given below. Taken back at the
    // end, while the packet still exists.
    SceneRing::SetRoom(0, {packet.Host(), 0, room});

    // No command buffer: with the trace off and no checkpoints on this device, the mark only
    // begins the frame in the records.
    DeviceLost::MarkPass(device(), VK_NULL_HANDLE, 0);
    const std::uint64_t f = DeviceLost::FrameNumber();
    DeviceLost::Note(packet.Header(), packet.Host());
    // 64 vertices, 40 skins and 40 palettes behind set guards, and 2 * 2 screen addresses make
    // 148; the 40 skins are the bad ones.
    EXPECT_TRUE(LoggedContains("Orvane: frame " + std::to_string(f) +
                               " (game frame 7): 148 device addresses checked, 40 bad; every "
                               "frame is checked"))
        << Logged();
    const std::string first = "Orvane: frame " + std::to_string(f) +
                              " (game frame 7): draw 0 of "
                              "64: skin " +
                              fmt::format("{:#x}", nowhere) + " is " +
                              DeviceLost::DescribeAddress(nowhere);
    EXPECT_TRUE(LoggedContains(first)) << Logged();
    // Of the 40 bad skins, those of draws 0 to 31 get a line; the totals still count them all.
    EXPECT_EQ(LoggedCount(" of 64: skin "), 32u);
    EXPECT_FALSE(LoggedContains("draw 32 of 64"));
    // The next frame is checked in silence, once.
    DeviceLost::MarkPass(device(), VK_NULL_HANDLE, 0);
    DeviceLost::Note(packet.Header(), packet.Host());
    EXPECT_EQ(LoggedCount(" of 64: skin "), 32u);
    EXPECT_EQ(LoggedCount("every frame is checked"), 1u);
    const DeviceLost::PacketTotals totals = DeviceLost::CheckPacket(packet.Record(f));
    EXPECT_EQ(totals.looked_at, 148u);
    EXPECT_EQ(totals.bad, 40u);

    // The packet report covers the two frames in flight and lets the lines come again.
    DeviceLost::ReportPackets(DeviceLost::FrameNumber());
    // Two frames with 40 bad addresses each, yet only 32 more lines: the limit holds for the
    // report as a whole.
    EXPECT_EQ(LoggedCount(" of 64: skin "), 64u);
    EXPECT_EQ(LoggedCount("device addresses of its records checked against the buffers, 40 bad"),
              2u);
    EXPECT_TRUE(LoggedContains("Orvane: frame " + std::to_string(f) +
                               " holds 0 skin jobs, 0 soft bodies, 0 outlines"));
    EXPECT_TRUE(LoggedContains(" mesh samples, 0 point lights, 2 screen draws\n"));

    // A frame drawn with the screen alone checks its screen draws only.
    packet.Header().screen_capture = 1;
    // Two screen draws with two addresses each; the 144 addresses of the world's draws are left
    // out.
    const DeviceLost::PacketTotals screen_only = DeviceLost::CheckPacket(packet.Record(f));
    EXPECT_EQ(screen_only.looked_at, 4u);
    EXPECT_EQ(screen_only.bad, 0u);

    // A header claiming more room than its slot holds is not read.
    DeviceLost::FrameTrace claimed = packet.Record(f);
    // 1 << 20 draws of 224 bytes would take 224 MiB, far more than the packet's own bytes.
    claimed.header.room[0] = 1 << 20;
    EXPECT_EQ(DeviceLost::CheckPacket(claimed).looked_at, 0u);
    DeviceLost::FrameTrace forgotten = packet.Record(f);
    // Without a host address there is no packet to read, so nothing is counted.
    forgotten.packet = 0;
    EXPECT_EQ(DeviceLost::CheckPacket(forgotten).looked_at, 0u);

    // Freed: the addresses name the frame that freed them.
    const std::uint64_t skins_at = skins.address;
    memory().Destroy(skins);
    // Back to a world frame, or the skins and palettes would not be looked at.
    packet.Header().screen_capture = 0;
    DeviceLost::ReportPackets(DeviceLost::FrameNumber());
    // The 40 palettes now point into the freed buffer and join the 40 bad skins, in both frames.
    EXPECT_EQ(LoggedCount("device addresses of its records checked against the buffers, 80 bad"),
              2u);
    // Draw 0's palette is the buffer's own start, hence 0 bytes into it. The size and the source
    // file of a freed buffer are still known.
    EXPECT_TRUE(LoggedContains(": palette " + fmt::format("{:#x}", skins_at) +
                               " is 0 bytes into a 1024-byte buffer of device_lost_test.cpp:"));
    memory().Destroy(vertices);
    memory().Destroy(screen);
    SceneRing::SetRoom(0, {});
}

TEST_F(DeviceLostTest, AWorldFramesWaterEffectsAndLightAreDumpedAsWords) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    DeviceLost::Start(device(), memory(), 2);
    Scene::Room room{};
    room[18] = 16; // effect draws
    room[19] = 4;  // water draws
    Packet packet{room};
    // Ten effect draws, of which the dump writes the first six, 0 to 5; the two water draws are
    // both written.
    packet.Count(EffectDrawsAt, 10);
    packet.Count(WaterDrawsAt, 2);
    // Words are dumped in hex without a prefix: 0xABCD comes out as abcd, and the command's 36
    // below as 24.
    packet.Put(packet.arrays.water_draws, 1200, 1, 0, std::uint32_t{0xABCD});
    // A water command is 20 bytes, five words, so its line in the log has five numbers.
    packet.Put(packet.arrays.water_commands, 20, 0, 0, std::uint32_t{36});
    packet.Header().frame = 9;
    SceneRing::SetRoom(0, {packet.Host(), 0, room});
    DeviceLost::MarkPass(device(), VK_NULL_HANDLE, 0);
    DeviceLost::Note(packet.Header(), packet.Host());
    EXPECT_FALSE(LoggedContains("every frame is checked")) << "checks are off";
    const std::string f = std::to_string(DeviceLost::FrameNumber());
    DeviceLost::ReportRecords();
    EXPECT_EQ(LoggedCount(") water draw "), 2u);
    EXPECT_EQ(LoggedCount(") water command "), 2u);
    EXPECT_EQ(LoggedCount(") effect draw "), 6u);
    // One world frame has been noted so far, so there is one light record.
    EXPECT_EQ(LoggedCount(") light record "), 1u);
    EXPECT_TRUE(LoggedContains("Orvane: frame " + f +
                               " (game frame 9) water draw 1 of 2 as words: "
                               "abcd 0 0 "));
    EXPECT_TRUE(LoggedContains("Orvane: frame " + f +
                               " (game frame 9) water command 0 of 2 as "
                               "words: 24 0 0 0 0 \n"));
    EXPECT_TRUE(LoggedContains("Orvane: frame " + f + " (game frame 9) effect draw 5 of 10 as "));
    EXPECT_TRUE(LoggedContains("device addresses of its records checked against the buffers, 0 "
                               "bad"));
    EXPECT_TRUE(LoggedContains("Orvane: GPU memory at the last frame: "));
    // A frame of the screen alone dumps nothing.
    packet.Header().screen_capture = 1;
    // Two such frames, since the report reaches back over two: after a single one the world frame
    // would still be among them.
    DeviceLost::MarkPass(device(), VK_NULL_HANDLE, 0);
    DeviceLost::Note(packet.Header(), packet.Host());
    DeviceLost::MarkPass(device(), VK_NULL_HANDLE, 0);
    DeviceLost::Note(packet.Header(), packet.Host());
    DeviceLost::ReportRecords();
    EXPECT_EQ(LoggedCount(") light record "), 1u);
    SceneRing::SetRoom(0, {});
}

TEST_F(DeviceLostTest, TheProbeRunsOnASecondQueueAndSaysWhenThereIsNone) {
    // These are pointers, further down to a local copy, so they are set back to null before the
    // test ends.
    CatcherDetail::SetProbeDevice(&device(), &memory());
    if (!device().probe_queue) {
        EXPECT_EQ(Catcher::Probe(), "the GPU has no second queue to probe it with");
    }
    // A fake second queue: the first one, which is idle while the test runs.
    Device second = device();
    // A Vulkan queue must not be used from two threads at once; borrowing this one works because
    // nothing else submits during the probes.
    second.probe_queue = device().queue;
    CatcherDetail::SetProbeDevice(&second, &memory());
    const std::string answer = Catcher::Probe();
    // Compared by its beginning, because the time that follows differs from run to run.
    EXPECT_EQ(answer.rfind("the GPU ran a small job on a second queue in ", 0), 0u) << answer;
    EXPECT_NE(answer.find(" ms: it and its driver still work for this process"), std::string::npos);
    EXPECT_EQ(Catcher::Probe().rfind("the GPU ran a small job", 0), 0u) << "made once, used again";
    static_cast<void>(device().device.waitIdle(device().dispatch));
    CatcherDetail::SetProbeDevice(nullptr, nullptr);
}

TEST_F(DeviceLostTest, AProbeTheGpuDoesNotRunIsToldAndTheNextSaysItIsStillNotDone) {
    // The queue waits for an event that the host sets only after the probes.
    const auto& d = device().dispatch;
    const vk::Device dev = device().device;
    const auto event = dev.createEvent(vk::EventCreateInfo{}, nullptr, d);
    ASSERT_EQ(event.result, vk::Result::eSuccess);
    const auto pool = dev.createCommandPool({{}, device().queue_family}, nullptr, d);
    ASSERT_EQ(pool.result, vk::Result::eSuccess);
    vk::CommandBuffer held;
    const vk::CommandBufferAllocateInfo allocate{pool.value, vk::CommandBufferLevel::ePrimary, 1};
    ASSERT_EQ(dev.allocateCommandBuffers(&allocate, &held, d), vk::Result::eSuccess);
    static_cast<void>(held.begin(vk::CommandBufferBeginInfo{}, d));
    // A wait for an event that the host sets must name the host stage as its source. With all
    // commands as the destination, work submitted to this queue afterwards is held back too, the
    // probe's job included.
    const vk::MemoryBarrier2 after_host{
        vk::PipelineStageFlagBits2::eHost, {}, vk::PipelineStageFlagBits2::eAllCommands, {}};
    const vk::DependencyInfo dependency{{}, after_host, {}, {}};
    held.waitEvents2(1, &event.value, &dependency, d);
    static_cast<void>(held.end(d));
    const vk::CommandBufferSubmitInfo commands{held};
    const vk::SubmitInfo2 submit{{}, {}, commands, {}};
    ASSERT_EQ(device().queue.submit2(1, &submit, {}, d), vk::Result::eSuccess);

    Device second = device();
    second.probe_queue = device().queue;
    CatcherDetail::SetProbeDevice(&second, &memory());
    EXPECT_EQ(Catcher::Probe(), "the GPU did not run a small job on a second queue within 2 s: it "
                                "does nothing more for this process, or its driver runs these "
                                "queues one after another");
    // The first job is still stuck in the queue, so this probe tells of it and runs no new one.
    EXPECT_EQ(Catcher::Probe(), "the earlier probe's small job is still not done");
    // Lets the held command buffer end. The wait after it covers the first probe's job as well, so
    // the third probe finds it done and can run again.
    static_cast<void>(dev.setEvent(event.value, d));
    static_cast<void>(dev.waitIdle(d));
    EXPECT_EQ(Catcher::Probe().rfind("the GPU ran a small job on a second queue in ", 0), 0u);
    // The pool and the event may be destroyed only once no submitted work uses them, and the third
    // probe's job must be done before its device is taken away.
    static_cast<void>(dev.waitIdle(d));
    CatcherDetail::SetProbeDevice(nullptr, nullptr);
    dev.destroyCommandPool(pool.value, nullptr, d);
    dev.destroyEvent(event.value, nullptr, d);
}

} // namespace
} // namespace Orvane
