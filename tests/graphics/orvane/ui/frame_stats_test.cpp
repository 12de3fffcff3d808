/*
 * Checks the overlay line for a table of records, then that a published record can be read back.
 */
#include <gtest/gtest.h>

#include "graphics/orvane/ui/frame_stats.h"

namespace FrameStatsFile {

namespace {

using Orvane::FrameStats::Record;

TEST(FrameStatsTest, TheOverlayLineNamesWhatWasMeasured) {
    struct Case {
        Record record;
        float fps;
        const char* line;
    };
    // Zero rates drop their parts of the line, while zero thread times are still printed. 60 FPS
    // shows as 1000 / 60 = 16.7 ms, a GPU time of 4.0 as 1000 / 4 = 250 FPS, and 0 FPS as 0.0 ms.
    const Case cases[]{
        {{}, 0.0f, "FPS 0 (0.0 ms) | Orvane off"},
        {{false, 30.0}, 60.0f, "FPS 60 (16.7 ms) | CPU FPS 30 | Orvane off"},
        {{true, 30.0, 4.0, 1.5, 10.25, 2.0},
         60.0f,
         "FPS 60 (16.7 ms) | CPU FPS 30 | GPU FPS 250 | Render thread 1.50 ms | Render thread "
         "wait 10.25 ms | Capture thread 2.00 ms"},
        {{true, 0.0, 0.0, 1.0, 0.0, 0.0},
         120.0f,
         "FPS 120 (8.3 ms) | Render thread 1.00 ms | Render thread wait 0.00 ms | Capture thread "
         "0.00 ms"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Orvane::FrameStats::OverlayText(c.record, c.fps), c.line);
    }
    Orvane::FrameStats::Publish(cases[2].record);
    EXPECT_EQ(Orvane::FrameStats::Read().render_thread_wait, 10.25);
}

} // namespace

} // namespace FrameStatsFile
