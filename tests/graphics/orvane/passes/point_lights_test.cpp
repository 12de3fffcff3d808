// The point-light grid on Mesa's software driver, in both variants: every cell read back and
// held against a binning of the same lights done here, crowded cells, the first and the last
// slice's bounds, frames without lights, and point-light counts the slot cannot hold.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/point_lights.h"
#include "graphics/orvane/settings.h"

namespace {

using namespace Orvane;
using PointLightsDetail::Columns;
using PointLightsDetail::Entries;
using PointLightsDetail::GridBytes;
using PointLightsDetail::Rows;
using PointLightsDetail::Slices;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;

// Byte offset of the light record within the slot. The fixture writes the projection scale at
// +768, the grid's first distance at +776 and the light count at +780, so at bytes 12,672, 12,680
// and 12,684 of the slot.
constexpr std::uint64_t LightRecord = 11'904;
// Byte offset of the point-light count inside Scene::Header. SetLights writes it with memcpy, so
// the compiler does not notice if the header's layout moves.
constexpr std::size_t HeaderCount = 716;
// Marks an unused entry. A cell's list ends at its first End, and a grid that was filled but never
// binned holds nothing else.
constexpr std::uint32_t End = 0xFFFFFFFFu;
// The most lights one cell may list; Check wants End in all of the cell's entries after them.
constexpr std::uint32_t Kept = 47;
constexpr std::uint32_t CellCount = Columns * Rows * Slices;

// Copied byte for byte into the slot's light array, so the order and size of the fields are the
// layout the pass reads. The binning here uses position and range alone, which is why the rest
// have defaults.
struct PointLight {
    std::array<float, 3> position;
    float range;
    std::array<float, 3> color{1, 1, 1};
    float falloff_start = 0.0f;
    float falloff_power = 1.0f;
    float shadow = 0.0f;
    std::array<std::uint32_t, 2> padding{};
};
// The slot is sized at 48 bytes a light, and SetLights copies the vector in one piece, so the
// stride has to be exact.
static_assert(sizeof(PointLight) == 48);

// The view the tests bin for: the grid's projection scale and its first distance.
constexpr std::array<float, 2> Scale{1.2f, 2.0f};
constexpr float Start = 0.5f;

// Small deterministic numbers.
struct Numbers {
    // The fixed seed makes SceneLights return the same lights on each call with the same count;
    // the last test builds its list twice and relies on that.
    std::uint32_t state = 2024;
    float Next() {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits over 2^24: a float holds each such value exactly, so the result is at
        // least 0 and below 1.
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    }
};

// The light's side of the cell, worked out in double: > 0 reaches in, < 0 stays out, 0 too close
// to the cell's edge for the float arithmetic of the shader to say alike.
int Reaches(std::uint32_t x, std::uint32_t y, std::uint32_t z, const PointLight& l) {
    // Signed distance of a point from a plane through the eye, positive on the cell's side. Such a
    // plane has no constant term; the root scales the result to view units so it can be compared
    // with a range.
    const auto side = [](double a, double b, double px, double pz) {
        return (a * px + b * pz) / std::sqrt(a * a + b * b);
    };
    const double fx = x;
    const double fy = y;
    const double px = l.position[0];
    const double py = l.position[1];
    const double pz = l.position[2];
    // The first slice reaches down to the grid's start.
    const double near = z == 0 ? Start : Start + std::exp2(double(z));
    // Slice z spans 0.5 + 2^z to 0.5 + 2^(z + 1), so slice 3 runs from 8.5 to 16.5. The last slice
    // ends at 10,000 instead of 256.5.
    const double far = z == 7 ? 10000.0 : Start + std::exp2(double(z + 1));
    // The smallest of six distances: right, left, bottom and top side, then far and near bound.
    // The 30 and 18 are half of 60 columns and 36 rows: column x covers x/30 - 1 to (x + 1)/30 - 1
    // across the view, and rows count downwards. View z is negative in front of the camera, hence
    // far + pz and -near - pz.
    const double s = std::min({side(-30.0 * Scale[0], 29.0 - fx, px, pz),
                               side(30.0 * Scale[0], fx - 30.0, px, pz),
                               side(18.0 * Scale[1], 17.0 - fy, py, pz),
                               side(-18.0 * Scale[1], fy - 18.0, py, pz), far + pz, -near - pz});
    // Widens with depth, as float rounding does: about 0.001 at a depth of 10, about 1 at 10,000.
    const double margin = 1e-4 * (1.0 + std::abs(pz));
    if (s >= -l.range + margin) {
        return 1;
    }
    return s < -l.range - margin ? -1 : 0;
}

// Columns run fastest, then rows, then slices, so a slice's cells lie together. Cell (20, 9) of
// slice 3 is (3 * 36 + 9) * 60 + 20 = 7,040.
std::uint32_t CellOf(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (z * Rows + y) * Columns + x;
}

// A test calls SetLights, then Frame to run the pass and read the grid back, then Check to compare
// it with the binning on the CPU. The slot and header keep their contents between frames, and the
// pass keeps its grid until Begin starts it again, so the order of frames within a test matters.
class PointLightsTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Without a working device nothing is created here, and TearDown has the same guard.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        slot = memory().CreateBuffer(Scene::PointLights + 48ull * Scene::PointLightCapacity,
                                     vk::BufferUsageFlagBits::eStorageBuffer, Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        // Fields of the record that no test sets then read as zero.
        std::memset(slot.mapped, 0, slot.size);
        Put(LightRecord + 768, Scale);
        Put(LightRecord + 776, Start);
        // Tests that never call Begin themselves run the default variant, and so pass false for
        // `ascending` to Check.
        Begin(false);
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            // The slot may only be destroyed once the device has finished with it.
            device().device.waitIdle(device().dispatch);
            memory().Destroy(slot);
            // The setting outlives the fixture, so it is turned off again for the tests that
            // follow.
            Settings::Change([](Settings::Values& v) { v.experimental_speedups = false; });
            SettingsDetail::ForgetExperimentalSpeedups();
        }
        GpuTest::TearDown();
    }

    template <typename T>
    void Put(std::uint64_t at, const T& value) {
        std::memcpy(slot.mapped + at, &value, sizeof(value));
    }

    // Starts the pass afresh in the variant; its grid then starts unfilled.
    void Begin(bool speedups) {
        Settings::Change([&](Settings::Values& v) { v.experimental_speedups = speedups; });
        SettingsDetail::ForgetExperimentalSpeedups();
        ASSERT_TRUE(PointLights::Start(device(), memory())) << Logged();
        // Makes sure the variant asked for is the one running; otherwise both rounds of a test
        // could exercise the same one.
        ASSERT_EQ(PointLightsDetail::Speedups(), speedups);
        ASSERT_NE(PointLights::Grid(), 0u);
        // Drops whatever Start recorded, so the counts a test reads belong to its own frames.
        PointLightsDetail::TakeRecorded();
    }

    // The lights of the frame, `light_count` of them in the light record, `header_count` in the
    // header.
    void SetLights(const std::vector<PointLight>& lights, std::uint32_t light_count,
                   std::uint32_t header_count) {
        // Keeps the copy below within the slot's light array.
        ASSERT_LE(lights.size(), Scene::PointLightCapacity);
        std::memcpy(slot.mapped + Scene::PointLights, lights.data(),
                    lights.size() * sizeof(PointLight));
        // The two counts are set apart because they do different work: the header's decides
        // whether the frame bins at all, the record's how many lights are binned.
        Put(LightRecord + 780, light_count);
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + HeaderCount, &header_count, 4);
    }

    std::vector<std::uint32_t> Frame() {
        Buffer out = memory().CreateBuffer(GridBytes, vk::BufferUsageFlagBits::eTransferDst,
                                           Placement::Readback);
        EXPECT_NE(out.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            PointLights::Record(cmd, header, slot.address);
            // The grid's last write may be the dispatch or the fill, so the copy waits for both
            // the compute and the clear stage.
            const vk::MemoryBarrier2 before{S::eComputeShader | S::eClear,
                                            A::eShaderStorageWrite | A::eTransferWrite, S::eCopy,
                                            A::eTransferRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, before, {}, {}}, device().dispatch);
            cmd.copyBuffer(PointLightsDetail::GridBuffer(), out.buffer,
                           vk::BufferCopy{0, 0, GridBytes}, device().dispatch);
            // Makes the copied bytes visible to the CPU before they are read through the mapping.
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, device().dispatch);
        });
        std::vector<std::uint32_t> words(GridBytes / 4);
        std::memcpy(words.data(), out.mapped, GridBytes);
        memory().Destroy(out);
        return words;
    }

    // Every cell of the grid against the binning here. Returns the cells that list 47 lights.
    std::vector<std::uint32_t> Check(const std::vector<std::uint32_t>& grid,
                                     const std::vector<PointLight>& lights, std::uint32_t count,
                                     bool ascending) {
        std::vector<std::uint32_t> crowded;
        std::uint32_t wrong = 0;
        for (std::uint32_t z = 0; z < Slices; ++z) {
            for (std::uint32_t y = 0; y < Rows; ++y) {
                for (std::uint32_t x = 0; x < Columns; ++x) {
                    const std::uint32_t cell = CellOf(x, y, z);
                    // `sure` must be listed, `may` can be; the lights in `may` alone are the ones
                    // too close to call. `sure` is built in ascending order, which the comparisons
                    // further down need.
                    std::vector<std::uint32_t> sure;
                    std::set<std::uint32_t> may;
                    for (std::uint32_t i = 0; i < std::min(count, 1024u); ++i) {
                        const int r = Reaches(x, y, z, lights[i]);
                        if (r > 0) {
                            sure.push_back(i);
                        }
                        if (r >= 0) {
                            may.insert(i);
                        }
                    }
                    const std::uint32_t* entries = grid.data() + std::size_t{cell} * Entries;
                    std::vector<std::uint32_t> listed;
                    std::uint32_t i = 0;
                    while (i < Entries && entries[i] != End) {
                        listed.push_back(entries[i++]);
                    }
                    bool ok = i <= Kept;
                    // After the first End nothing else may follow, so leftovers from an earlier
                    // frame count as an error.
                    for (; i < Entries; ++i) {
                        ok = ok && entries[i] == End;
                    }
                    // A sorted copy serves the duplicate and inclusion checks, while `listed`
                    // keeps the grid's own order for the ascending check.
                    std::vector<std::uint32_t> sorted = listed;
                    std::ranges::sort(sorted);
                    ok = ok && std::ranges::adjacent_find(sorted) == sorted.end();
                    ok = ok && std::ranges::all_of(
                                   listed, [&](std::uint32_t l) { return may.contains(l); });
                    if (ascending) {
                        ok = ok && std::ranges::is_sorted(listed);
                    }
                    // Up to 47 candidates, every sure light must be there. With 47 or more sure
                    // ones and more than 47 candidates, the cell must be full. In between, say 46
                    // sure and 49 possible, the exact length is open and only the checks above
                    // apply.
                    if (may.size() <= Kept) {
                        ok = ok && std::ranges::includes(sorted, sure);
                    } else if (sure.size() >= Kept) {
                        ok = ok && listed.size() == Kept;
                        crowded.push_back(cell);
                        // The speed-ups keep the lowest numbers, the others any.
                        if (ascending && sure.size() == may.size()) {
                            // Compared only when no light is borderline, as one with a low number
                            // could push another out. `ok` already means 47 are listed here, and
                            // `sure` holds at least as many.
                            ok = ok && std::equal(listed.begin(), listed.end(), sure.begin());
                        }
                    }
                    // Counts each wrong cell but describes only the first five, so a broken grid
                    // does not flood the log.
                    if (!ok && ++wrong <= 5) {
                        ADD_FAILURE() << "cell (" << x << ", " << y << ", " << z << ") lists "
                                      << listed.size() << " lights; " << sure.size()
                                      << " reach it, " << may.size() << " may";
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
        return crowded;
    }

    Buffer slot;
    Scene::Header header{};
};

// A scene of lights over the view and along its depth, with one bunch of 60 in one cell.
std::vector<PointLight> SceneLights(std::uint32_t count) {
    Numbers numbers;
    std::vector<PointLight> lights;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Distances run from 1 to just under 512, spread evenly by powers of two so that near and
        // far slices both get lights.
        const float distance = Start + std::exp2(9.0f * numbers.Next()) - 0.5f;
        // Reaches 1.2 on either side while the view ends at 1, so some lights have their centre
        // outside it.
        const float nx = 2.4f * numbers.Next() - 1.2f;
        const float ny = 2.4f * numbers.Next() - 1.2f;
        // Dividing by the scale undoes the projection, putting the light at (nx, ny) on the view.
        // The range grows with distance, up to about a tenth of it.
        lights.push_back({{nx * distance / Scale[0], ny * distance / Scale[1], -distance},
                          0.05f + 0.1f * distance * numbers.Next()});
    }
    return lights;
}

TEST_F(PointLightsTest, CellsListTheLightsThatReachThemInBothVariants) {
    std::vector<PointLight> lights = SceneLights(200);
    // Sixty small lights amid cell (20, 9) of slice 3: more than a cell lists.
    const float distance = Start + 12.0f;
    // The middle of column 20 is 41/60 - 1 = -0.317 across the view; at depth 12.5 that is x =
    // -3.30. The row's middle, 0.472, gives y = 2.95. The depth itself is halfway through slice 3.
    const float cx = (2.0f * 20.5f / 60.0f - 1.0f) * distance / Scale[0];
    const float cy = (1.0f - 2.0f * 9.5f / 36.0f) * distance / Scale[1];
    for (int i = 0; i < 60; ++i) {
        // The small steps keep the lights apart. The last few drift past the column's right side,
        // but more than 47 still reach the cell, which it needs to count as crowded.
        lights.push_back({{cx + 0.001f * i, cy, -distance - 0.01f * i}, 0.02f});
    }
    // Nearer than a unit past the start: found in the first slice.
    lights.push_back({{0.0f, 0.0f, -(Start + 0.4f)}, 0.3f});
    // Behind the camera; and past the last slice's far bound, and just inside it.
    lights.push_back({{0.0f, 0.0f, 5.0f}, 1.0f});
    // The far bound is 10,000: this light is 20 beyond it with a range of 10, too far even with
    // the margin of about 1. The next is 5 short of it.
    lights.push_back({{0.0f, 0.0f, -10'020.0f}, 10.0f});
    lights.push_back({{0.0f, 0.0f, -9'995.0f}, 10.0f});
    const auto count = static_cast<std::uint32_t>(lights.size());
    // These indices count back from the end, so they depend on the order of the last four lights:
    // 260, 262 and 263 of 264.
    const std::uint32_t near_light = count - 4;
    const std::uint32_t beyond = count - 2;
    const std::uint32_t inside = count - 1;
    for (const bool speedups : {false, true}) {
        SCOPED_TRACE(speedups ? "speed-ups" : "default");
        Begin(speedups);
        SetLights(lights, count, count);
        const std::vector<std::uint32_t> grid = Frame();
        const auto recorded = PointLightsDetail::TakeRecorded();
        // Begin left the grid unfilled, so the first frame fills it once and then bins once.
        EXPECT_EQ(recorded.fills, 1u);
        EXPECT_EQ(recorded.dispatches, 1u);
        const std::vector<std::uint32_t> crowded = Check(grid, lights, count, speedups);
        EXPECT_NE(std::ranges::find(crowded, CellOf(20, 9, 3)), crowded.end());
        const auto listed_in = [&](std::uint32_t light, std::uint32_t slice) {
            std::uint32_t cells = 0;
            // For the last slice the end index is one past the grid's last cell.
            for (std::uint32_t c = CellOf(0, 0, slice); c < CellOf(0, 0, slice + 1); ++c) {
                const auto* e = grid.data() + std::size_t{c} * Entries;
                cells += std::find(e, e + Entries, light) != e + Entries ? 1 : 0;
            }
            return cells;
        };
        EXPECT_GT(listed_in(near_light, 0), 0u);
        EXPECT_GT(listed_in(inside, 7), 0u);
        std::uint32_t anywhere = 0;
        for (std::uint32_t slice = 0; slice < Slices; ++slice) {
            anywhere += listed_in(beyond, slice);
        }
        EXPECT_EQ(anywhere, 0u);
    }
}

TEST_F(PointLightsTest, AtMost1024LightsAreBinnedWhateverTheLightRecordSays) {
    std::vector<PointLight> lights = SceneLights(1024);
    for (const bool speedups : {false, true}) {
        SCOPED_TRACE(speedups ? "speed-ups" : "default");
        Begin(speedups);
        // The record's count beyond the array: the array's 1,024 are binned, no more.
        SetLights(lights, 5000, 1024);
        const std::vector<std::uint32_t> grid = Frame();
        Check(grid, lights, 1024, speedups);
        // Fewer in the record than in the array: only those.
        SetLights(lights, 300, 1024);
        // The grid still holds the 1,024-light result here, so any number from 300 up left in a
        // cell fails the check.
        Check(Frame(), lights, 300, speedups);
    }
}

TEST_F(PointLightsTest, AFrameWithoutPointLightsKeepsTheGridAsItWas) {
    const std::vector<PointLight> lights = SceneLights(100);
    // The first frame has none: the grid is all end marks.
    SetLights(lights, 100, 0);
    // The record says 100 lights, yet the header's zero alone stops the binning; the fill still
    // happens.
    const std::vector<std::uint32_t> empty = Frame();
    EXPECT_TRUE(std::ranges::all_of(empty, [](std::uint32_t w) { return w == End; }));
    auto recorded = PointLightsDetail::TakeRecorded();
    EXPECT_EQ(recorded.fills, 1u);
    EXPECT_EQ(recorded.dispatches, 0u);

    SetLights(lights, 100, 100);
    const std::vector<std::uint32_t> binned = Frame();
    Check(binned, lights, 100, false);
    // Other lights in the slot, but none in the header: what the last frame binned stays.
    SetLights(SceneLights(3), 3, 0);
    EXPECT_EQ(Frame(), binned);
    // Covers both frames since the last call: the one dispatch is from the frame with 100 lights,
    // none from the one after.
    recorded = PointLightsDetail::TakeRecorded();
    EXPECT_EQ(recorded.fills, 0u);
    EXPECT_EQ(recorded.dispatches, 1u);
}

TEST_F(PointLightsTest, MoreLightsThanASlotHoldsAreNotBinnedAndWarnOnce) {
    const std::vector<PointLight> lights = SceneLights(50);
    SetLights(lights, 50, 50);
    const std::vector<std::uint32_t> binned = Frame();
    PointLightsDetail::TakeRecorded();
    // The first count too large, and the largest 32 bits can hold. The record's own count stays at
    // a harmless 7, so only the header's claim can stop the binning.
    for (const std::uint32_t claimed : {1025u, 0xFFFFFFFFu}) {
        SetLights(SceneLights(7), 7, claimed);
        EXPECT_EQ(Frame(), binned) << claimed;
        EXPECT_EQ(PointLightsDetail::TakeRecorded().dispatches, 0u) << claimed;
    }
    const std::string logged = Logged();
    const std::string line = "point lights, more than the 1024 a slot holds";
    const auto first = logged.find(line);
    ASSERT_NE(first, std::string::npos) << logged;
    // Two frames went over the limit but the line appears once, and the next check shows it was
    // written for the first of them.
    EXPECT_EQ(logged.find(line, first + 1), std::string::npos) << logged;
    EXPECT_TRUE(LoggedContains("the packet claims 1025 point lights")) << logged;
    // At the slot's room they are binned.
    SetLights(SceneLights(1024), 1024, 1024);
    Check(Frame(), SceneLights(1024), 1024, false);
}

} // namespace
