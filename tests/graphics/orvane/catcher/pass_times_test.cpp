// Pass times with the software driver's real timestamps: the CSV under --debug-files, the
// statistics line and what a slot read tells before the GPU ran a frame.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/flip_pool.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/scene_ring.h"
#include "support/own_process.h"

namespace Orvane {
namespace {

constexpr const char* CsvName = "orvane_pass_times.csv";

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in{line};
    for (std::string field; std::getline(in, field, ',');) {
        fields.push_back(field);
    }
    return fields;
}

class PassTimesTest : public ::Test::GpuTest {
protected:
    // Whether the test goes on here with pass times started; they start once per process, so
    // each test has a process of its own.
    bool Started(bool debug_files = false) {
        if (!::Test::RunsInThisProcess()) {
            return false;
        }
        if (device().timestamp_period == 0.0) {
            ADD_FAILURE() << "no timestamps on this queue";
            return false;
        }
        SetOverlayDebugFiles(debug_files);
        PassTimes::Start(device(), 2);
        SetOverlayDebugFiles(false);
        return true;
    }

    // One frame in slot 0 with every section marked but `skipped`, run and read back.
    void RunFrame(std::uint64_t game_frame, std::uint32_t skipped) {
        Scene::Header header{};
        header.frame = game_frame;
        header.world_draws = 12;
        RunCommands([&](vk::CommandBuffer cmd) {
            PassTimes::BeginFrame(cmd, 0, header);
            for (std::uint32_t section = 0; section < 61; ++section) {
                if (section != skipped) {
                    PassTimes::Mark(cmd, section);
                }
            }
        });
        PassTimes::WriteRow(0);
    }
};

TEST_F(PassTimesTest, WithDebugFilesEachFrameAddsARowOf69FieldsAndAMissingMarkReadsZero) {
    if (!Started(true)) {
        return;
    }
    RunFrame(41, 1);
    RunFrame(42, 1);
    PassTimes::Report();
    EXPECT_TRUE(LoggedContains("Orvane passes: 2 frames, ms mean/shortest/longest: total "));

    std::ifstream in{logs / CsvName};
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3u);
    const auto header = Fields(lines[0]);
    ASSERT_EQ(header.size(), 69u) << lines[0];
    EXPECT_EQ(lines[0].rfind("frame,seconds,draws,particle draws,effect draws,enemies,metaballs,"
                             "total,uploads,deformers,kernels,",
                             0),
              0u);
    EXPECT_EQ(header.back(), "present");
    for (std::size_t row = 1; row < 3; ++row) {
        SCOPED_TRACE(row);
        const auto fields = Fields(lines[row]);
        ASSERT_EQ(fields.size(), 69u) << lines[row];
        EXPECT_EQ(fields[0], std::to_string(40 + row));
        EXPECT_EQ(fields[2], "12");
        // Section 1 ("deformers") was not marked: 0, its time in "kernels".
        EXPECT_EQ(fields[9], "0.0000");
        EXPECT_EQ(fields[7].find('.') + 5, fields[7].size()) << "four decimals";
    }
}

TEST_F(PassTimesTest, WithoutDebugFilesNoFileIsMadeButTheReportStillComes) {
    if (!Started()) {
        return;
    }
    RunFrame(5, 61);
    PassTimes::Report();
    EXPECT_TRUE(LoggedContains("Orvane passes: 1 frames, ms mean/shortest/longest: total "));
    EXPECT_FALSE(std::filesystem::exists(logs / CsvName));
}

TEST_F(PassTimesTest, ASlotReadBeforeTheGpuRanItsResetFindsNoFinishedMark) {
    if (!Started()) {
        return;
    }
    RunFrame(5, 61);
    const PassTimes::SlotState done = PassTimes::ReadSlot(0);
    EXPECT_TRUE(done.readable);
    EXPECT_EQ(done.game_frame, 5u);
    EXPECT_EQ(done.begun, 62u);
    EXPECT_EQ(done.finished, 0u) << "every stamp was read back already";

    // The next frame is recorded but never reaches the GPU: the old stamps are not fresh.
    const auto& d = device().dispatch;
    const auto pool = device().device.createCommandPool({{}, device().queue_family}, nullptr, d);
    ASSERT_EQ(pool.result, vk::Result::eSuccess);
    vk::CommandBuffer cmd;
    const vk::CommandBufferAllocateInfo allocate{pool.value, vk::CommandBufferLevel::ePrimary, 1};
    ASSERT_EQ(device().device.allocateCommandBuffers(&allocate, &cmd, d), vk::Result::eSuccess);
    static_cast<void>(cmd.begin(vk::CommandBufferBeginInfo{}, d));
    Scene::Header header{};
    header.frame = 6;
    PassTimes::BeginFrame(cmd, 0, header);
    PassTimes::Mark(cmd, 0);
    PassTimes::Mark(cmd, 1);
    static_cast<void>(cmd.end(d));
    const PassTimes::SlotState waiting = PassTimes::ReadSlot(0);
    EXPECT_TRUE(waiting.readable);
    EXPECT_FALSE(waiting.done);
    EXPECT_EQ(waiting.game_frame, 6u);
    EXPECT_EQ(waiting.begun, 3u);
    EXPECT_EQ(waiting.finished, 0u);
    EXPECT_EQ(waiting.last_finished, 61u);
    EXPECT_EQ(waiting.in_work, 0u);
    device().device.destroyCommandPool(pool.value, nullptr, d);
}

} // namespace
} // namespace Orvane
