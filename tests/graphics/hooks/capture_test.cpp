/*
 * Drives the frame capture on a synthetic game image and hand-filled buffers, then reads the
 * published result back. CaptureFrame opens a frame from the renderer and frame graph addresses,
 * CaptureScreen closes and publishes it, and the packet taken from the scene ring leads to the
 * header in the slot's memory. The ring, the capture switch, the frame count and the call log
 * outlive a single test, so tests reset or restore what they change and compare frame numbers with
 * the running count.
 */
#include <chrono>
#include <string>
#include <thread>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/hooks/synthetic_game.h"
#include "graphics/orvane/capture.h"
#include "graphics/orvane/catcher.h"
#include "graphics/orvane/install_units.h"
#include "graphics/orvane/scene_ring.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/ui/frame_stats.h"
#include "support/logged_test.h"

namespace {

using namespace Orvane;

template <typename T>
void PutAt(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
    // Copies bytes because the offset need not suit T's alignment. The buffer must already reach
    // offset + sizeof(T).
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}
template <typename T>
T At(const void* base, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof(T));
    return value;
}
std::uint64_t Address(const void* p) {
    return reinterpret_cast<std::uint64_t>(p);
}

// Small enough that five slots of it are cheap; every kind has some room.
Scene::Room TestRoom() {
    Scene::Room room;
    room.counts.fill(8);
    return room;
}

int g_updates = 0;
// Called by address through a made-up method table, so it must keep taking one 64-bit value.
void UpdateMethod(std::uint64_t) {
    ++g_updates;
}

bool Called(const char* unit) {
    for (const auto& call : InstallUnits::Calls()) {
        if (call == unit) {
            return true;
        }
    }
    return false;
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Read by the first publish of the run and kept.
        Settings::Change([](Settings::Values& v) { v.frame_rate = 60; });
        Capture::SetGame(game.Base());
        SetTimeStep(0.5f);
        SceneRing::ResetForTests();
        for (std::uint32_t i = 0; i < SceneRing::SlotCount; ++i) {
            // Filled with 0xAB so that a zero found in a header was written and not left from the
            // allocation. The ring is given the raw address, so the vector must not grow after
            // SetRoom.
            slots[i].assign(SceneRing::RoomBytes(TestRoom()), 0xAB);
            SceneRing::SetRoom(i, {Address(slots[i].data()), 0x100000u * (i + 1), TestRoom()});
        }
        // Zeroed, so a test fills in just the fields it needs.
        frame_graph.assign(8192, 0);
        renderer.assign(40960, 0);
        InstallUnits::ClearCalls();
        g_updates = 0;
    }
    void TearDown() override {
        // Nothing may stay open for the next test.
        SceneRing::FinishCapture();
        // The switch outlives the fixture; a test that ends with capture off would change the ones
        // after it.
        if (!CaptureOn()) {
            ToggleCapture();
        }
        Capture::SetGame(0); // the image goes with the test
    }
    void SetTimeStep(float step) {
        std::memcpy(game.Bytes(0x1F7C600), &step, 4);
    }
    // A packet published since `after`, or none.
    bool Take(SceneRing::Packet& packet, std::uint64_t after = 0) {
        return SceneRing::TakeReady(after, packet);
    }
    // Refers straight into the slot's memory, so a value needed later is copied before the slot is
    // released.
    const Scene::Header& HeaderOf(const SceneRing::Packet& packet) {
        return *reinterpret_cast<const Scene::Header*>(packet.host);
    }

    OrvaneTest::SyntheticGame game;
    std::vector<std::uint8_t> slots[SceneRing::SlotCount];
    std::vector<std::uint8_t> frame_graph;
    std::vector<std::uint8_t> renderer;
};

TEST_F(CaptureTest, AWorldFrameIsPublishedByTheScreenDrawing) {
    // Category counts are 32-bit words from byte 3788. Three values probe the range the header
    // keeps: 7 passes, 70000 becomes 65535 and -4 becomes 0.
    PutAt<std::int32_t>(frame_graph, 3788 + 4 * 3, 7);
    PutAt<std::int32_t>(frame_graph, 3788 + 4 * 36, 70000);
    PutAt<std::int32_t>(frame_graph, 3788 + 4 * 5, -4);
    PutAt<float>(frame_graph, 2764, 1.0f);
    PutAt<float>(frame_graph, 2748, -1.0f);
    std::uint8_t screen[8]{};
    PutAt<std::uint64_t>(frame_graph, 4064, Address(screen));

    // The count runs on across tests, so results are compared with its value here.
    const std::uint64_t before = Catcher::GameFrameCount();
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    EXPECT_EQ(Catcher::GameFrameCount(), before + 1);
    Capture::CaptureScreen();
    SceneRing::Packet packet;
    ASSERT_TRUE(Take(packet));
    EXPECT_EQ(packet.frame, before + 1);
    EXPECT_TRUE(packet.keep) << "a frame with a screen object is kept";
    const Scene::Header& h = HeaderOf(packet);
    EXPECT_EQ(h.frame, before + 1);
    EXPECT_EQ(h.room, TestRoom());
    EXPECT_EQ(h.missing_total, 0u);
    EXPECT_EQ(h.screen_capture, 0u);
    EXPECT_EQ(h.categories[3], 7u);
    EXPECT_EQ(h.categories[36], 65535u);
    EXPECT_EQ(h.categories[5], 0u);
    EXPECT_EQ(At<std::uint32_t>(&h, 512), 1u);
    EXPECT_TRUE(Called("UiCapture::Capture"));
    const double first_time = h.game_time;
    SceneRing::Release(packet.slot);

    // The game's time step adds up; a step that is not positive counts as 1.
    SetTimeStep(0.0f);
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    Capture::CaptureScreen();
    // Asks for a frame later than the first, so the packet already seen cannot satisfy it.
    ASSERT_TRUE(Take(packet, before + 1));
    // The step of 0 adds 1, not the 0.5 set before.
    EXPECT_DOUBLE_EQ(HeaderOf(packet).game_time, first_time + 1.0);
    SceneRing::Release(packet.slot);
}

TEST_F(CaptureTest, AFrameWithoutWorldIsOpenedByTheScreenDrawing) {
    // With no CaptureFrame before it, the screen drawing opens the frame itself and marks the
    // header with screen_capture.
    Capture::CaptureScreen();
    SceneRing::Packet packet;
    ASSERT_TRUE(Take(packet));
    EXPECT_EQ(HeaderOf(packet).screen_capture, 1u);
    EXPECT_EQ(HeaderOf(packet).frame, Catcher::GameFrameCount());
    EXPECT_FALSE(packet.keep);
    SceneRing::Release(packet.slot);
}

TEST_F(CaptureTest, AFrameNotClosedIsPublishedByTheNextOne) {
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    const std::uint64_t first = Catcher::GameFrameCount();
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    SceneRing::Packet packet;
    // The second frame is still open here, so the packet on offer is the first.
    ASSERT_TRUE(Take(packet));
    EXPECT_EQ(packet.frame, first);
}

TEST_F(CaptureTest, ARefusedFrameAddsNothing) {
    SceneRing::ResetForTests(); // no slot installed: nothing can be taken
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    Capture::CaptureScreen();
    // The whole log is compared: UiCapture::EndFrame stands alone, with no UiCapture::Capture as
    // in a frame that got its slot.
    EXPECT_EQ(InstallUnits::Calls(), std::vector<std::string>{"UiCapture::EndFrame"});
    // The flag was consumed: the next screen drawing tries a frame of its own.
    InstallUnits::ClearCalls();
    Capture::CaptureScreen();
    EXPECT_EQ(InstallUnits::Calls(), std::vector<std::string>{"UiCapture::EndFrame"});
}

TEST_F(CaptureTest, CaptureSwitchedOffTakesNoSlotButUpdatesTheGame) {
    // One item of category 24 whose object wants its update.
    std::uint64_t table[22]{};
    // Entry 21 of the table is the method to be called; the object's first word points to the
    // table.
    table[21] = Address(reinterpret_cast<void*>(&UpdateMethod));
    std::uint64_t object[1] = {Address(table)};
    // Entry 2 (the item's low 22 bits) holds the object at 64 and a negative word at 48.
    std::vector<std::uint8_t> entries(64 * 4, 0);
    PutAt<std::int32_t>(entries, 2 * 64 + 48, -1);
    PutAt<std::uint64_t>(entries, 2 * 64 + 64, Address(object));
    // Category 24 starts at 102 and the base at 2904 is 100, so the item is indices[2]. Its low 22
    // bits, 0x400002 & 0x3FFFFF, give entry 2; with bit 22 left in, the lookup would land far
    // outside entries.
    std::uint32_t indices[4] = {0, 0, 0x400002, 0};
    PutAt<std::uint64_t>(frame_graph, 2912, Address(entries.data()));
    PutAt<std::uint64_t>(frame_graph, 2928, Address(indices));
    PutAt<std::int32_t>(frame_graph, 2904, 100);
    PutAt<std::int32_t>(frame_graph, 3636 + 4 * 24, 102);
    PutAt<std::int32_t>(frame_graph, 3788 + 4 * 24, 1);

    EXPECT_FALSE(ToggleCapture());
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    EXPECT_EQ(g_updates, 1);
    Capture::CaptureScreen();
    EXPECT_EQ(InstallUnits::Calls(), std::vector<std::string>{"UiCapture::EndFrame"});
    // SlotCount is one past the last slot and stands for none.
    EXPECT_EQ(SceneRing::WritingSlot(), SceneRing::SlotCount) << "no slot taken";
    EXPECT_TRUE(ToggleCapture());
    Capture::CaptureFrame(Address(renderer.data()), Address(frame_graph.data()));
    // With capture on the object is updated as well, once per frame in both states.
    EXPECT_EQ(g_updates, 2);
}

// At 60 frames per second a render thread that does not take frames holds the game, never more
// than 33.3 ms after the previous publish, and the game's pacing value is cleared.
TEST_F(CaptureTest, PacingHoldsTheGameAtMostOneThirtiethOfASecond) {
    Capture::CaptureScreen(); // publish once: the next one waits on it
    // All bits set, so the zero at the end must have been written.
    const std::uint32_t set = 0xFFFFFFFF;
    std::memcpy(game.Bytes(0x1F7C6D8), &set, 4);
    const auto start = std::chrono::steady_clock::now();
    // Nothing takes the first packet, so this call waits until the deadline lets it go.
    Capture::CaptureScreen();
    const auto waited = std::chrono::steady_clock::now() - start;
    // 34 rounds up 33.3, and 50 more allow for a slow scheduler.
    EXPECT_LE(waited, std::chrono::milliseconds(34) + std::chrono::milliseconds(50))
        << "the deadline is 33.3 ms after the previous publish";
    // The deadline counts from the previous publish, which came before start, so the wait may fall
    // short of 33.3 ms; 20 ms still exceeds the 16.7 ms of one frame at 60.
    EXPECT_GE(waited, std::chrono::milliseconds(20));
    EXPECT_EQ(At<std::uint32_t>(game.Bytes(0x1F7C6D8), 0), 0u);
}


class FrameRateWindow : public Test::LoggedTest {};

// Every two seconds the game's rate is logged, and with capture off it still reaches the overlay.
TEST_F(FrameRateWindow, ReportsTheGameRateWithCaptureOff) {
    SceneRing::ResetForTests();
    Capture::SetGame(0);
    EXPECT_FALSE(ToggleCapture());
    std::vector<std::uint8_t> graph(4096 + 64, 0);
    // Seeded with true and zero rates, the opposite of what the end expects, so the values read
    // there must come from the capture.
    FrameStats::Publish(FrameStats::Record{true, 0.0, 0.0, 0.0, 0.0, 0.0});
    const auto start = std::chrono::steady_clock::now();
    // Runs just past the two-second window. Sleeping 20 ms per call keeps the rate to about 50 at
    // most, under the bound of 60 checked below.
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2100)) {
        Capture::CaptureFrame(0, Address(graph.data()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Switched back here because this test does not run under CaptureTest, whose teardown would do
    // it.
    EXPECT_TRUE(ToggleCapture());
    const std::string line = LoggedLine("Orvane frame rate: ");
    EXPECT_NE(line.find("game frames/s, longest gap"), std::string::npos) << line;
    EXPECT_NE(line.find("; Orvane off"), std::string::npos) << line;
    const FrameStats::Record stats = FrameStats::Read();
    EXPECT_FALSE(stats.renderer_on);
    EXPECT_GT(stats.cpu_rate, 1.0);
    EXPECT_LT(stats.cpu_rate, 60.0);
}

} // namespace
