// The report's scene lines made from the sums of known packet headers: per-frame values are
// sums over the drawn frames, "most" values maxima, GPU figures per timed frame.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "graphics/orvane/frame_report.h"

namespace FrameReportFile {

namespace {

using namespace Orvane;

// Builds a packet header by writing values at raw byte offsets, so the tests depend on the
// header's layout as well as on the sums: a field that moves turns up under another figure of the
// report. The offset is not checked, so offset plus width has to stay inside the header.
class Header {
public:
    Header& Set(std::size_t offset, std::uint32_t value) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + offset, &value, 4);
        return *this;
    }
    Header& Set64(std::size_t offset, std::uint64_t value) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + offset, &value, 8);
        return *this;
    }
    // Zeroed, so a field that is not set adds nothing to the sums and its figure prints as 0.
    Scene::Header header{};
};

// Two frames whose counts differ, so sums, per-frame values and maxima can be told apart.
Renderer::PacketSums TwoFrames() {
    Header first;
    // Draws are at 156: 100 here and 300 in the second frame make 400, printed as 200 per frame.
    // The largest draw at 152 is a maximum, so 900 against 400 stays 900.
    first.Set(156, 100).Set64(144, 30000).Set(152, 900).Set(160, 50).Set(168, 3).Set(200, 7);
    // The count at 216 feeds two figures at 16 bytes an entry: 640 + 320 = 960 entries are 15360
    // bytes, 7.5 KB per frame, while the larger frame's 640 alone give the 10.0 KB maximum.
    first.Set(204, 20).Set(208, 4).Set(212, 1).Set(216, 640).Set(292, 5).Set(296, 1);
    first.Set(300, 60).Set(304, 2).Set(324, 8).Set(328, 1).Set(332, 1200).Set(172, 2'000'000);
    first.Set(180, 100'000).Set(196, 400'000);
    first.Set(308, 30).Set(312, 2).Set(316, 5000).Set(320, 10);
    first.Set(392, 40).Set(396, 10).Set(400, 3).Set(404, 2);
    // Three of the twelve lists hold 5 draws and nine hold 1, so 15 + 9 = 24 cascade draws are 12
    // per frame. The 15 draws alone are 7.5 per frame, which prints as 8 alpha-tested.
    for (std::size_t list = 0; list < 12; ++list) {
        first.Set(408 + 4 * list, list % 4 == 1 ? 5 : 1);
    }
    first.Set(456, 1000).Set(460, 2000).Set(464, 3000);
    first.Set(628, 6).Set(632, 1).Set(716, 12);
    first.Set(808, 4).Set(788, 20).Set(792, 5).Set(812, 300'000).Set(804, 1);
    first.header.categories[3] = 10;
    first.header.categories[36] = 1;
    first.Set(220, 6).Set(228, 2).Set(256, 3).Set(268, 4).Set(288, 9);

    // The larger value is in the first frame for 152, 216 and 316 but in the second for 308, so a
    // maximum that just kept the first or the last frame would fail.
    Header second;
    second.Set(156, 300).Set64(144, 50000).Set(152, 400).Set(216, 320).Set(308, 50);
    second.Set(316, 2000).Set(172, 4'000'000).Set(628, 2).Set(716, 4);
    second.header.categories[3] = 20;

    Renderer::PacketSums sums;
    // One frame goes in with the flag and one without; the point light line expects 1 of 2 frames
    // traced.
    sums.Add(first.header, true);
    sums.Add(second.header, false);
    return sums;
}

TEST(FrameReportTest, SceneLinesSumPerDrawnFrameAndKeepMaxima) {
    Renderer::ReportInputs inputs;
    inputs.drawn = 2;
    inputs.not_drawn_for_indices = 1;
    inputs.not_drawn_for_room = 4;
    inputs.capture_median_ns = 4'000'000;
    inputs.capture_shortest_ns = 2'000'000;
    inputs.meshes.meshes = 12;
    inputs.meshes.skinned = 3;
    inputs.meshes.resident_bytes = 3 * 1048576;
    inputs.meshes.index_entries_in_use = 2'500'000;
    inputs.meshes.index_capacity = 16'000'000;
    inputs.meshes.welded_indices = 1'500'000;
    inputs.meshes.welded_mesh_indices = 3'000'000;
    inputs.textures.textures = 40;
    inputs.textures.texture_bytes = 10 * 1048576;
    inputs.deformers.instances = 2;
    inputs.deformers.bytes = 1048576 / 2;
    inputs.deformers.new_instances = 1;
    inputs.deformers.mismatched = 3;
    inputs.deformers.retired = 4;
    const std::vector<std::string> lines = Renderer::SceneLines(TwoFrames(), inputs);
    // Has to be an ASSERT: the checks below index the vector and would read past the end of a
    // shorter one.
    ASSERT_EQ(lines.size(), 16u) << "lines 2 to 17";
    EXPECT_EQ(lines[0],
              "Orvane scene: per frame 200 draws (10 skinned, 2 deformed, 2.5 with decals, 0.5 "
              "without room for theirs, 30 with materials, 1.0 without room for theirs, 4.0 "
              "outlines, 0.5 not drawn, 600 outline triangles, 7.5 KB of palettes), 2 items not "
              "drawn and 0 deformed ones waiting for their copy, 40000 indices (largest draw "
              "900, 25 outside the view left out), 3.000 ms of capture on the game's draw thread "
              "(median 4.000, shortest 2.000; constants 0.050, deformers 0.000, casters 0.000, "
              "world 0.000, characters 0.200), 1 frames not drawn for too many indices, 4 held "
              "back for room; 12 meshes (3 skinned) in 3.0 MB, 0 waiting, 0.0 MB uploaded, 0 not "
              "drawable (0 with indices past their vertices), 0 missed unloads, 0 lost handles, "
              "2.5 of 16 million indices held");
    EXPECT_EQ(lines[1], "Orvane far shadow copies: 1.5M of the copied meshes' 3.0M indices kept");
    EXPECT_EQ(lines[2],
              "Orvane character room: most in a frame 50 character draws and 10.0 KB of "
              "palettes, 2 character draws not drawn; most clip history vertices in a frame "
              "5000, 10 without room");
    EXPECT_EQ(lines[3].substr(0, 80),
              "Orvane textures: per frame 4 draws with a colour texture not converted; 40 textu");
    EXPECT_NE(lines[3].find("40 textures in 10.0 MB"), std::string::npos);
    EXPECT_EQ(lines[5],
              "Orvane shadows: per frame 20 casters (5 skinned, 1 deformed) in 12 cascade draws "
              "(8 alpha-tested) of 500 1000 1500 indices; 2 not drawn");
    EXPECT_EQ(lines[7], "Orvane world decals: per frame 4.0 drawn, 0.5 not drawn");
    EXPECT_EQ(lines[11], "Orvane character glass: per frame 0.0 drawn, 0.0 not drawn");
    EXPECT_EQ(lines[12], "Orvane point lights: per frame 8.0, traced in 1 of 2 frames");
    EXPECT_EQ(lines[13],
              "Orvane particles: per frame 2.0 live effects, 10.0 draws in 2.5 runs, 0.0 items "
              "not ported, 0.0 dropped, 0.150 ms capture, 1 frames refused");
    // Category 3 holds 10 + 20 = 30 items, 15 per frame; category 36 holds 1, which is 0.5 per
    // frame.
    EXPECT_EQ(lines[14], "Orvane categories: items per frame 3:15 36:0") << "a category with a sum is listed even when its per-frame value rounds to 0";
    // Job counts are per frame, as 6 / 2 = 3.0 skin jobs, while the instance figures from the
    // inputs are printed as they stand: 1 waiting, 3 mismatched, 4 retired.
    EXPECT_EQ(lines[15],
              "Orvane deformers: per frame 3.0 skin jobs, 1.0 Skin records not run, 1.5 SoftBody "
              "jobs, SoftBody records not run: 2.0 mesh not uploaded, 0.0 copy not ready, 0.0 "
              "record mismatch, 0.0 constants, 0.0 job cap; 4.5 effector spheres; 2 instance "
              "copies in 0.50 MB, 1 waiting, 3 with a layout not their shape's, 4 freed unused; 0 "
              "meshes with cloth, 0 with cloth data out of range");
}

// Dividing by a frame count of 0 would print nan instead of the 0.0 expected here.
TEST(FrameReportTest, APeriodWithoutFramesDividesByOneAndListsNoCategory) {
    const std::vector<std::string> lines =
        Renderer::SceneLines(Renderer::PacketSums{}, Renderer::ReportInputs{});
    EXPECT_EQ(lines[14], "Orvane categories: items per frame");
    EXPECT_EQ(lines[12], "Orvane point lights: per frame 0.0, traced in 0 of 0 frames");
}

TEST(FrameReportTest, WithoutTimedFramesTheGpuFiguresAreZeroAndTheShortestUntouched) {
    Renderer::Period period;
    period.seconds = 10.0;
    period.game_frames = 600;
    period.drawn = 600;
    period.refused_takes = 3;
    period.work_ms = 1200.0;
    period.wait_ms = 600.0;
    // Stands for a minimum that no timed frame has lowered yet.
    period.gpu_shortest.fill(1e9);
    const std::string line = Renderer::RendererLine(period);
    EXPECT_TRUE(line.starts_with(
        "Orvane renderer: 60.0 game frames/s, 600 drawn in 10.0 s, 3 game frames skipped, per "
        "frame 2.000 ms of render thread work, 1.000 ms waiting for a frame slot and a swapchain "
        "image, 0.000 ms on the GPU (deformers 0.000,"))
        << line;
    EXPECT_NE(line.find("; shortest 1000000000.000, deformers 1000000000.000,"),
              std::string::npos);

    // 20 ms over 4 timed frames are 5.000; dividing by the 600 drawn frames would print 0.033.
    period.timed = 4;
    period.gpu_ms[0] = 20.0;
    period.gpu_shortest[0] = 4.5;
    const std::string timed = Renderer::RendererLine(period);
    EXPECT_NE(timed.find("5.000 ms on the GPU"), std::string::npos) << "per timed frame";
    EXPECT_NE(timed.find("; shortest 4.500,"), std::string::npos);
}

} // namespace

} // namespace FrameReportFile
