// The lost-device report on the software driver, whose device is never lost: the loss is
// handed to the check, and the checkpoints and the device fault come from fake entries.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/catcher.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/scene_ring.h"
#include "support/own_process.h"

namespace Orvane {
namespace {

// Shared with FakeCheckpoints, which is a plain C callback and can't reach the fixture. It stays 0
// until a test has marked its passes and copies DeviceLost::FrameNumber() here, which must happen
// before the check asks for checkpoints.
std::uint64_t g_frame = 0;

VKAPI_ATTR void VKAPI_CALL FakeCheckpoints(VkQueue, uint32_t* count, VkCheckpointData2NV* data) {
    // Vulkan's two-call form: a call without data asks only for the count, and a second call fills
    // the caller's array, here never beyond the room it gives.
    if (data == nullptr) {
        *count = 2;
        return;
    }
    // A marker holds the pass in its low 8 bits and the frame above them: pass 19 in frame 1 is 19
    // + 256 = 275. Pass 19 has a name in the report; 40 is there as a number that has none.
    const std::uint64_t markers[2] = {19 | g_frame << 8, 40 | g_frame << 8};
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(*count, 2); ++i) {
        data[i].stage = 0x400;
        data[i].pCheckpointMarker = reinterpret_cast<void*>(markers[i]);
    }
}

VKAPI_ATTR VkResult VKAPI_CALL FakeFault(VkDevice, VkDeviceFaultCountsEXT* counts,
                                         VkDeviceFaultInfoEXT* info) {
    // As with the checkpoints, the first call comes without info and learns the sizes. The second
    // fills arrays the caller made from them, so the counts here must match what is written below.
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
    // The binary is optional for the caller, so a null pointer skips it. Otherwise the whole size
    // given in counts is filled, and that size is what the test finds again as the length of the
    // file.
    if (info->pVendorBinaryData != nullptr) {
        std::memset(info->pVendorBinaryData, 0xAB, counts->vendorBinarySize);
    }
    return VK_SUCCESS;
}

class DeviceLostTest : public ::Test::GpuTest {
protected:
    // Changes a copy of the fixture's Device: the handles are still the real ones, but both fault
    // sources are switched on and lead to the fakes. Tests that pass device() itself see the
    // driver's own abilities.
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
                // What the logger puts before the text is cut off, so that tests can compare whole
                // lines with ==.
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
            // The header is noted once, within the frame that pass 0 was marked for; its 77 and 5
            // come back in the report's line on what the frame drew.
            if (pass == 0) {
                DeviceLost::Note(header, 0);
            }
        }
    });
    DeviceLost::MarkSubmit();
    // Read after the passes were marked, so that the fake markers and the expected lines carry the
    // number the report prints.
    g_frame = DeviceLost::FrameNumber();
    const auto& d = device().dispatch;
    const auto pool = device().device.createCommandPool({{}, device().queue_family}, nullptr, d);
    ASSERT_EQ(pool.result, vk::Result::eSuccess);
    vk::CommandBuffer unsent;
    const vk::CommandBufferAllocateInfo allocate{pool.value, vk::CommandBufferLevel::ePrimary, 1};
    ASSERT_EQ(device().device.allocateCommandBuffers(&allocate, &unsent, d), vk::Result::eSuccess);
    static_cast<void>(unsent.begin(vk::CommandBufferBeginInfo{}, d));
    // Marking counts the pass as recorded at once, while the GPU's word for it is written only if
    // the buffer runs. So the report has 21 recorded passes but 20 begun ones. As the buffer is
    // never submitted, its pool can be destroyed without a wait.
    DeviceLost::MarkPass(device(), unsent, 20);
    static_cast<void>(unsent.end(d));
    device().device.destroyCommandPool(pool.value, nullptr, d);

    const Device lost = FaultingDevice();
    // A successful result must log nothing. Of the two losses after it only the first makes a
    // report, which the counts of 1 near the end check.
    DeviceLost::Check(lost, VK_SUCCESS, "the frame's submit");
    EXPECT_FALSE(LoggedContains("the device is lost"));
    DeviceLost::Check(lost, VK_ERROR_DEVICE_LOST, "the frame's submit");
    DeviceLost::Check(lost, VK_ERROR_DEVICE_LOST, "the present");

    const auto lines = LinesWith("Orvane");
    // Start has logged lines with the same prefix, so the report is cut out from its first line
    // on; the indexes below count from there.
    const auto at = std::find(lines.begin(), lines.end(), "Orvane: the device is lost");
    ASSERT_NE(at, lines.end()) << Logged();
    const std::vector<std::string> report(at, lines.end());
    const std::string f = std::to_string(g_frame);
    // Stops the test before report[12] could be read out of range.
    ASSERT_GE(report.size(), 13u) << Logged();
    EXPECT_EQ(report[1].rfind("Orvane: the frame's submit reported it, ", 0), 0u) << report[1];
    // The time differs from run to run, so only the text around it is compared. Both frame numbers
    // are the same because pass 20 was recorded into the frame already submitted.
    EXPECT_NE(report[1].find(" ms after frame " + f +
                             " went to the GPU; the frame recorded last "
                             "is " +
                             f),
              std::string::npos)
        << report[1];
    EXPECT_EQ(report[2], "Orvane: frame " + f +
                             " drew game frame 77: the world, 5 draws, 0 "
                             "casters, 0 indices, 21 passes");
    EXPECT_EQ(report[3].rfind("Orvane: GPU memory at the last frame: ", 0), 0u) << report[3];
    EXPECT_EQ(report[4], "Orvane: 2 checkpoints");
    EXPECT_EQ(report[5], "Orvane: stage 0x400 reached frame " + f + ", glass");
    // Marker 40 names no pass, so the frame is still decoded but the pass reads as nothing.
    EXPECT_EQ(report[6], "Orvane: stage 0x400 reached frame " + f + ", nothing");
    EXPECT_EQ(report[7], "Orvane: fault \"a page fault\", 1 addresses, 1 vendor records, a vendor "
                         "binary of 16 bytes");
    EXPECT_EQ(report[8], "Orvane: the driver's record of the fault, 16 bytes, is in the file "
                         "device_lost_fault.bin beside this log: send it with the log");
    EXPECT_EQ(report[9].rfind("Orvane: fault address 0x1000, within 0x40, ReadInvalid", 0), 0u)
        << report[9];
    EXPECT_EQ(report[10], "Orvane: fault record \"the ring\", code 0x7, data 0x9");
    EXPECT_EQ(report[11].rfind("Orvane trace: the last frame that began each pass: frame start " +
                                   f + ", deformers " + f,
                               0),
              0u)
        << report[11];
    // Passes 0 to 19 make 20 begun ones; 19 is glass, the last the GPU wrote, and 20 is water, the
    // first it did not.
    EXPECT_EQ(report[12], "Orvane trace: the GPU stopped in frame " + f +
                              " (the last recorded "
                              "is " +
                              f +
                              "), in the pass glass: it began 20 of the frame's 21 "
                              "passes and never began water");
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
    // A directory under the file's name makes opening it for writing fail.
    std::filesystem::create_directory(logs / "device_lost_fault.bin");
    DeviceLost::Check(FaultingDevice(), VK_ERROR_DEVICE_LOST, "the wait for an earlier frame");
    // No pass was marked and nothing submitted, so both frame numbers and the time are 0.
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

// Check is called without Start here, so it has to report a loss even then.
TEST_F(DeviceLostTest, ADeviceWithoutCheckpointsOrFaultsSaysSo) {
    if (!::Test::RunsInThisProcess()) {
        return;
    }
    DeviceLost::Check(device(), VK_ERROR_DEVICE_LOST, "the present");
    EXPECT_TRUE(LoggedContains("Orvane: no checkpoints on this GPU"));
    EXPECT_TRUE(LoggedContains("Orvane: no fault information on this GPU"));
}

TEST_F(DeviceLostTest, TheProbeRunsOnASecondQueueAndSaysWhenThereIsNone) {
    CatcherDetail::SetProbeDevice(&device(), &memory());
    // Runs only where the driver offers no second queue; elsewhere the test begins with the fake
    // one.
    if (!device().probe_queue) {
        EXPECT_EQ(Catcher::Probe(), "the GPU has no second queue to probe it with");
    }
    // A fake second queue: the first one, which is idle while the test runs.
    Device second = device();
    second.probe_queue = device().queue;
    // The catcher now points at a local variable, so the pointer has to be cleared before this
    // test returns. The checks are EXPECTs, which don't leave early, so the reset at the end is
    // reached.
    CatcherDetail::SetProbeDevice(&second, &memory());
    const std::string answer = Catcher::Probe();
    EXPECT_EQ(answer.rfind("the GPU ran a small job on a second queue in ", 0), 0u) << answer;
    EXPECT_NE(answer.find(" ms: it and its driver still work for this process"), std::string::npos);
    EXPECT_EQ(Catcher::Probe().rfind("the GPU ran a small job", 0), 0u) << "made once, used again";
    // Lets any work still on the queue finish before the probe's device is taken away.
    static_cast<void>(device().device.waitIdle(device().dispatch));
    CatcherDetail::SetProbeDevice(nullptr, nullptr);
}

} // namespace
} // namespace Orvane
