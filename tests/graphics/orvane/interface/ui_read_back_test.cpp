// Screenshots and the photo read-back on the software driver: the display target and the photo
// target of frames the interface draws, read back in the frame's commands and collected after
// its fence, as the render thread does; the PNG files, their names and the photo handed out.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/file_sys/fs.h"
#include "core/libraries/jpeg/jpegenc.h"
#include "core/libraries/qln_photo/photo_fixture.h"
#include "core/libraries/qln_photo/photo_gallery.h"
#include "core/libraries/qln_photo/qln_photo.h"
#include "graphics/orvane/interface/ui_gpu.h"
#include "graphics/orvane/photo/photo.h"
#include "graphics/orvane/photo/screenshot.h"
#include "graphics/orvane/settings.h"
#include "input/input_handler.h"
#include "input/neighbours.h"

namespace {

using namespace UiGpu;
using namespace Orvane;
namespace fs = std::filesystem;

// Shared by the tests of this process and never set back, so a test may rely on how far the time
// moves but not on its value.
std::int64_t g_now = 0;
// Each call moves the time on by 500'000'000. A deadline on this clock is therefore reached after
// a number of calls, not after real waiting, which is what ends the Photo::Read that finds no
// photo.
std::int64_t Clock() {
    return g_now += 500'000'000;
}

// A test builds a packet with Picture, draws it with Frame into frame set 0 or 1 and looks at the
// result through Files or Photo::Read. The screenshot, photo, ELF and settings state is
// process-wide, so SetUp puts it in a known condition and TearDown undoes that for the tests that
// follow.
class ReadBackTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        StartUi(true);
        ScreenshotDetail::Reset(nullptr);
        // Files are looked at right after Collect, with no wait in between, so the save has to be
        // finished when Collect returns.
        ScreenshotDetail::SetSaveInline(true);
        PhotoDetail::Reset(nullptr);
        PhotoDetail::SetSaveInline(true);
        PhotoDetail::SetClock(&Clock);
        auto& info = Common::ElfInfo::Instance();
        // ElfInfo is a singleton, so its values are kept here and put back in TearDown.
        serial_before = info.game_serial;
        initialized_before = info.initialized;
        // The serial becomes the start of each screenshot's name, and the tests look for
        // "CUSA00003_".
        info.game_serial = "CUSA00003";
        info.initialized = true;
        // The tests count files, so leftovers of an earlier run would break them. remove_all also
        // deletes a plain file at this path, such as the one AFailedSaveIsLoggedAndStillCounts
        // puts there.
        fs::remove_all(Folder());
    }
    void TearDown() override {
        ScreenshotDetail::SetSaveInline(false);
        // Unlike in SetUp, Reset is given memory() here, so it comes before UiTest::TearDown.
        ScreenshotDetail::Reset(&memory());
        PhotoDetail::SetClock(nullptr);
        PhotoDetail::SetSaveInline(false);
        Photo::SetDebugFiles(false);
        PhotoDetail::Reset(&memory());
        auto& info = Common::ElfInfo::Instance();
        info.game_serial = serial_before;
        info.initialized = initialized_before;
        fs::remove_all(Folder());
        UiTest::TearDown();
    }
    static fs::path Folder() {
        return Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "screenshots";
    }
    static std::vector<fs::path> Files() {
        std::vector<fs::path> out;
        std::error_code ec;
        // With the error code overload a missing folder gives an empty list instead of an
        // exception. That is the normal case before the first save, as SetUp removes the folder.
        for (const auto& entry : fs::directory_iterator(Folder(), ec)) {
            out.push_back(entry.path());
        }
        // Directory order is unspecified. The names hold the serial, then date, time and counter,
        // so sorting puts the oldest screenshot first and the newest last.
        std::sort(out.begin(), out.end());
        return out;
    }
    // A packet whose display target (8 x 4) is filled with half-transparent `colour`.
    std::unique_ptr<Packet> Picture(std::array<float, 4> colour, std::uint64_t frame = 1) {
        auto packet = std::make_unique<Packet>(memory());
        // Width and height differ, so exchanging them anywhere on the way to the file or the
        // encoder shows up in the size checks.
        const std::uint32_t t = packet->Target(8, 4);
        const std::uint64_t vertices = packet->Data(Quad(-1, -1, 1, 1, colour));
        // The quad from -1 to 1 covers the whole target with its 4 vertices and 6 indices, so each
        // pixel gets the same colour. The alpha is the caller's: 0.5 ends up near 128 in the
        // target, 0.25 near 64.
        packet->AddRun(packet->WholeRun(t, 0, 0, packet->Draw(ColourDraw(vertices), 4, 6)));
        packet->Set(UiCapture::HeaderField::Display, t);
        // The photo's log line names this number, which lets a test tell which of two frames was
        // read back.
        packet->header.frame = frame;
        return packet;
    }
    // One frame into frame set `set`, its read-backs recorded after the interface, as the
    // render thread records them; collected after the fence when `collect`.
    void Frame(Packet& packet, std::uint32_t set, bool collect = true) {
        // Both read-backs are recorded into the frame's own command buffer, after the drawing, so
        // they copy the finished picture. They use the same `set` that Collect is given later.
        DrawFrame(packet, nullptr, [&](vk::CommandBuffer cmd) {
            Photo::Record(memory(), cmd, packet.header, set);
            Screenshot::Record(memory(), cmd, packet.header, set);
        });
        // Without collecting, the read-back stays pending, and the test can check Pending() or
        // collect the sets in an order of its own.
        if (collect) {
            Photo::Collect(set);
            Screenshot::Collect(set);
        }
    }
    std::string serial_before;
    bool initialized_before = false;
};

// Decodes to four channels whatever the file holds, so the bytes can be compared directly with
// ReadTarget. A file that cannot be opened gives an empty vector and leaves width and height
// alone; callers start them at 0, so their size checks fail.
std::vector<std::uint8_t> LoadPng(const fs::path& path, int& width, int& height) {
    int channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (data == nullptr) {
        return {};
    }
    // The cast makes the product a size_t before it can overflow an int. The pixels are copied
    // because stb's buffer has to go back through stbi_image_free.
    std::vector<std::uint8_t> out(data, data + std::size_t(width) * height * 4);
    stbi_image_free(data);
    return out;
}

TEST_F(ReadBackTest, OneScreenshotPerRequestWithTheTargetsPixelsMadeOpaque) {
    auto packet = Picture({0.2f, 0.4f, 0.6f, 0.5f});
    Screenshot::Request();
    Screenshot::Request();
    Screenshot::Request();
    Frame(*packet, 0, false);
    // Pending() gives the frame set whose fence the read-back waits for, or -1 when there is none.
    EXPECT_EQ(ScreenshotDetail::Pending(), 0);
    Screenshot::Collect(1);
    EXPECT_TRUE(Files().empty()) << "another frame set's fence";
    Screenshot::Collect(0);
    // One more frame in each set: had the three requests been counted rather than merged, these
    // would save further files.
    Frame(*packet, 1);
    Frame(*packet, 0);
    const auto files = Files();
    ASSERT_EQ(files.size(), 1u) << Logged();
    EXPECT_EQ(ScreenshotDetail::Counter(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name.rfind("CUSA00003_", 0), 0u) << name;
    EXPECT_NE(name.find("_game_000000.png"), std::string::npos) << name;
    int w = 0, h = 0;
    std::vector<std::uint8_t> png = LoadPng(files[0], w, h);
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 4);
    std::vector<std::uint8_t> target = ReadTarget(packet->Get(UiCapture::HeaderField::Display));
    ASSERT_EQ(target.size(), png.size());
    // 0.5 * 255 is 127.5, which may round either way, hence the tolerance.
    EXPECT_NEAR(target[3], 128, 2) << "the target holds the game's alpha";
    // Alpha is byte 3 of each pixel. Only that byte may differ between the target and the PNG, so
    // after setting it to 255 the two must match exactly.
    for (std::size_t i = 3; i < target.size(); i += 4) {
        target[i] = 255;
    }
    EXPECT_EQ(png, target);
    EXPECT_TRUE(LoggedContains("Orvane: saved a screenshot of 8x4 to ")) << Logged();
    EXPECT_EQ(expected_errors, 0u);
}

TEST_F(ReadBackTest, ARequestWaitsForThePendingReadBackAndForAPicture) {
    auto packet = Picture({1, 0, 0, 1});
    Screenshot::Request();
    Frame(*packet, 0, false);
    // This request arrives while the first read-back is still out in set 0. The frame in set 1
    // must not take it up, or it would replace the pending one.
    Screenshot::Request();
    Frame(*packet, 1, false);
    EXPECT_EQ(ScreenshotDetail::Pending(), 0) << "the second waits";
    // Set 1 recorded nothing, so collecting it does nothing; collecting set 0 saves the first
    // screenshot and frees the way for the second.
    Screenshot::Collect(1);
    Screenshot::Collect(0);
    // A frame without a picture target leaves it waiting too.
    Packet empty(memory());
    empty.Set(UiCapture::HeaderField::Display, Ui::NoTarget);
    Frame(empty, 1);
    EXPECT_EQ(ScreenshotDetail::Pending(), -1);
    // The request has survived the frame drawn while the first was pending and the frame without a
    // picture, and is served only now.
    Frame(*packet, 1);
    const auto files = Files();
    ASSERT_EQ(files.size(), 2u) << Logged();
    EXPECT_NE(files[0].string().find("_game_000000.png"), std::string::npos);
    EXPECT_NE(files[1].string().find("_game_000001.png"), std::string::npos);
}

TEST_F(ReadBackTest, AFailedSaveIsLoggedAndStillCounts) {
    { std::ofstream blocker(Folder()); }
    auto packet = Picture({0, 1, 0, 1});
    Screenshot::Request();
    Frame(*packet, 0);
    EXPECT_TRUE(LoggedContains("Orvane: the screenshot was not saved to ")) << Logged();
    EXPECT_TRUE(LoggedContains(": its folder cannot be made: Not a directory")) << Logged();
    EXPECT_FALSE(LoggedContains("Orvane: saved a screenshot"));
    EXPECT_EQ(ScreenshotDetail::Counter(), 1u);
    // The plain file stood where the folder belongs. With it gone, the next save can make the
    // folder, and its name carries 000001 because the failed save used up 000000.
    fs::remove(Folder());
    Screenshot::Request();
    Frame(*packet, 1);
    const auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].string().find("_game_000001.png"), std::string::npos);
}

// The screenshot hotkey (F12 by default) through the binding engine, with the hooks the emulator
// installs: one file however often it is pressed before the frame.
TEST_F(ReadBackTest, TheHotkeyThroughTheBindingsTakesOneScreenshotPerFrame) {
    auto settings = EmulatorSettingsImpl::GetInstance();
    settings->input.use_unified_input_config.value = false;
    const fs::path inputs = Common::FS::GetUserPath(Common::FS::PathType::UserDir) / "input_config";
    fs::create_directories(inputs);
    // Opening the streams creates the files or empties existing ones, so no binding from an
    // earlier run applies and F12 is tested as the default.
    std::ofstream(inputs / "global.ini").flush();
    std::ofstream(inputs / "CUSA00003.ini").flush();
    Input::ResetEngineForTests();
    Input::ParseInputConfig("CUSA00003");
    // The key reaches Screenshot::Request only through this hook; the input code does not call it
    // directly.
    Input::Neighbours::Update([](Input::Neighbours::Hooks& neighbours) {
        neighbours.request_screenshot = &Screenshot::Request;
        neighbours.show_screenshot_popup = &Screenshot::ShowPopup;
    });
    // Sends a key through the same steps as a real SDL event. The event is zeroed first, so no
    // modifier is held, and the bindings are applied only when UpdatePressedKeys returns true.
    const auto key = [](SDL_Keycode code, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.sym = code;
        if (Input::UpdatePressedKeys(Input::InputEvent::FromSDLEvent(event))) {
            Input::ApplyBindings();
        }
    };
    auto packet = Picture({0, 0, 1, 1});
    key(SDLK_a, true);
    key(SDLK_a, false);
    Frame(*packet, 0);
    EXPECT_TRUE(Files().empty()) << "another key takes none";
    for (int i = 0; i < 3; ++i) {
        key(SDLK_F12, true);
        key(SDLK_F12, false);
    }
    Frame(*packet, 1);
    // Nothing is pressed before this frame, so a second file would mean that one of the three
    // presses was left over.
    Frame(*packet, 0);
    EXPECT_EQ(Files().size(), 1u) << Logged();
    // The key is held across a frame and released before the next. The press takes one screenshot
    // and the release takes none, which makes two files in all.
    key(SDLK_F12, true);
    Frame(*packet, 1);
    key(SDLK_F12, false);
    Frame(*packet, 0);
    const auto files = Files();
    ASSERT_EQ(files.size(), 2u) << Logged();
    EXPECT_NE(files[1].string().find("_game_000001.png"), std::string::npos);
    // The hooks and the input engine outlive the test, so they are cleared before other tests run.
    Input::Neighbours::Set({});
    Input::ResetEngineForTests();
    settings->input.use_unified_input_config.value = true;
}

// Filled by Notified. The tests using it clear it first, since it keeps its entries from one test
// to the next.
std::vector<std::string> g_notified;
// Stands in for the notifier and flattens its arguments into one line, so that a single comparison
// checks them all. Of the picture only the size is kept: a saved file of 200 bytes gives
// "text|3|200|false|3".
void Notified(std::string text, int corner, std::vector<std::uint8_t> png, bool background,
              float seconds) {
    g_notified.push_back(
        fmt::format("{}|{}|{}|{}|{}", text, corner, png.size(), background, seconds));
}

// The notification with the picture follows a saved screenshot only with the setting on; it
// names the file, and the folder once.
TEST_F(ReadBackTest, TheNotificationOnlyWithTheScreenshotPopupSetting) {
    const bool before = Settings::Get().screenshot_popup;
    ScreenshotDetail::SetNotifier(&Notified);
    auto packet = Picture({0, 1, 1, 1});
    std::uint32_t set = 0;
    const std::string folder = Common::FS::PathForDisplay(Folder());
    int shown = 0;
    // Starting with the setting off shows that the folder goes with the first notification, not
    // with the first save. The second screenshot is the first to notify and names the folder; the
    // third names only its file.
    for (const bool popup : {false, true, true, false}) {
        Settings::Change([&](Settings::Values& v) { v.screenshot_popup = popup; });
        g_notified.clear();
        Screenshot::Request();
        Frame(*packet, set);
        // Alternates between frame sets 0 and 1, as successive frames do.
        set ^= 1;
        const auto files = Files();
        ASSERT_FALSE(files.empty());
        if (!popup) {
            // The streamed message is evaluated only when the expectation fails, so front() is not
            // called on an empty vector.
            EXPECT_TRUE(g_notified.empty()) << g_notified.front();
            continue;
        }
        ASSERT_EQ(g_notified.size(), 1u);
        const std::string where = shown++ == 0 ? "\nin " + folder : "";
        // The picture handed over has to be as large as the file just written, the last in the
        // sorted list.
        EXPECT_EQ(g_notified[0], fmt::format("Saved screenshot:\n{}{}|3|{}|false|3",
                                             files.back().filename().string(), where,
                                             fs::file_size(files.back())));
    }
    // The setting governs the notification only: all four requests saved a file.
    EXPECT_EQ(Files().size(), 4u);
    ScreenshotDetail::SetNotifier(nullptr);
    Settings::Change([&](Settings::Values& v) { v.screenshot_popup = before; });
}

// A screenshot that cannot be written whole leaves nothing behind, not even the start of one, and
// the notice says why and where (whatever the popup setting).
TEST_F(ReadBackTest, AScreenshotNotWrittenLeavesNoFileAndTellsWhy) {
    const bool before = Settings::Get().screenshot_popup;
    Settings::Change([&](Settings::Values& v) { v.screenshot_popup = false; });
    ScreenshotDetail::SetNotifier(&Notified);
    g_notified.clear();
    auto packet = Picture({0, 1, 1, 1});
    {
        // A full disk: the write stops after the PNG's first bytes.
        const ::Test::FileSizeLimit limit{16};
        // A PNG's signature and header chunk take 33 bytes, so 16 stop the write before any pixel
        // data. The save runs inline within Frame and therefore inside this block, while the limit
        // is in force.
        ASSERT_TRUE(limit.Set());
        Screenshot::Request();
        Frame(*packet, 0);
    }
    EXPECT_TRUE(Files().empty()) << Files().front();
    ASSERT_EQ(g_notified.size(), 1u);
    // The failure notice carries no picture, hence the size 0, and stays for 6 seconds instead of
    // 3.
    EXPECT_EQ(g_notified[0], "Screenshot not saved:\nFile too large\nin " +
                                 Common::FS::PathForDisplay(Folder()) + "|3|0|false|6");
    ScreenshotDetail::SetNotifier(nullptr);
    Settings::Change([&](Settings::Values& v) { v.screenshot_popup = before; });
}

// FileName takes the time in nanoseconds and the counter as given. Milliseconds are cut off, not
// rounded: 7'999'999 ns gives 007. The counter is padded to six digits but not limited to them, so
// 1000000 is written in full.
TEST(ScreenshotName, FieldsAndCounter) {
    const char* tz = std::getenv("TZ");
    // Copied because the pointer from getenv may no longer be valid once setenv changes the
    // variable.
    const std::string saved = tz != nullptr ? tz : "";
    // The expected names are in UTC, so the zone is fixed to keep the result independent of the
    // machine. tzset makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    // 7 March 2026 09:05:03 UTC.
    const std::int64_t seconds = 1772874303;
    EXPECT_EQ(Screenshot::FileName("S", seconds * 1'000'000'000 + 42'000'000, 0),
              "S_20260307_090503_042_game_000000.png");
    EXPECT_EQ(Screenshot::FileName("S", seconds * 1'000'000'000 + 7'999'999, 123456),
              "S_20260307_090503_007_game_123456.png");
    EXPECT_EQ(Screenshot::FileName("CUSA1", 0, 1000000),
              "CUSA1_19700101_000000_000_game_1000000.png");
    // An unset TZ and an empty one mean different zones, so a variable that was not there is
    // removed again rather than set to "".
    if (tz != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST_F(ReadBackTest, ThePhotoIsReadBackOnceWithRedAndBlueExchanged) {
    auto packet = Picture({0.2f, 0.4f, 0.6f, 0.5f}, 10);
    const std::uint32_t t = packet->Get(UiCapture::HeaderField::Display);
    // No photo named: nothing.
    Frame(*packet, 0);
    EXPECT_EQ(PhotoDetail::Pending(), -1);
    // The photo field holds the target's index plus one, unlike Display, which holds the index
    // itself. Picture leaves it alone, and the frame above shows that this means no photo.
    packet->Set(UiCapture::HeaderField::PhotoTarget, t + 1);
    Frame(*packet, 0, false);
    EXPECT_EQ(PhotoDetail::Pending(), 0);
    // While it is pending another frame's photo is not read back.
    auto newer = Picture({1, 0, 0, 1}, 11);
    newer->Set(UiCapture::HeaderField::PhotoTarget, t + 1);
    Frame(*newer, 1, false);
    // Set 1 holds no read-back, so this leaves frame 10 pending in set 0 until its own fence is
    // collected.
    Photo::Collect(1);
    EXPECT_EQ(PhotoDetail::Pending(), 0);
    Photo::Collect(0);
    EXPECT_TRUE(LoggedContains("Orvane photo: frame 10 read back, 8x4")) << Logged();
    // Two photos before one Read: the newer is handed out, once.
    Frame(*newer, 1);
    const std::vector<std::uint8_t> target = ReadTarget(t);
    std::vector<std::uint8_t> out;
    std::uint32_t width = 0, height = 0, stride = 0;
    ASSERT_TRUE(Photo::Read(out, width, height, stride));
    EXPECT_EQ(width, 8u);
    EXPECT_EQ(height, 4u);
    // In bytes: 8 pixels of 4 bytes, without padding.
    EXPECT_EQ(stride, 32u);
    ASSERT_EQ(out.size(), target.size());
    // The encoder's pixels have bytes 0 and 2 exchanged against the target, while green and alpha
    // keep their places.
    for (std::size_t i = 0; i < out.size(); i += 4) {
        EXPECT_EQ(out[i], target[i + 2]);
        EXPECT_EQ(out[i + 1], target[i + 1]);
        EXPECT_EQ(out[i + 2], target[i]);
        EXPECT_EQ(out[i + 3], target[i + 3]) << "alpha passes through";
    }
    // Full red is 255 only in frame 11; frame 10 has 0.2 there, about 51, so the older photo would
    // be noticed.
    EXPECT_EQ(out[2], 255) << "red of the newer photo, in the third byte";
    // The second Read waits out its deadline on the test clock and gives nothing.
    std::vector<std::uint8_t> again{1, 2};
    // Recognisable values, like the two bytes in `again`: a Read that fails must leave its outputs
    // as they were.
    width = height = stride = 99;
    EXPECT_FALSE(Photo::Read(again, width, height, stride));
    EXPECT_EQ(again, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_EQ(width, 99u);
    EXPECT_TRUE(LoggedContains("Orvane photo: no photo drawn for the encoder"));
    // A photo target without an image is not read back.
    Packet empty(memory());
    empty.Set(UiCapture::HeaderField::Display, Ui::NoTarget);
    // Counted from one, 20 would be target 19, but this packet has had no target added.
    empty.Set(UiCapture::HeaderField::PhotoTarget, 20);
    Frame(empty, 0);
    EXPECT_EQ(PhotoDetail::Pending(), -1);
}

TEST_F(ReadBackTest, DebugFilesWriteTheHandedOutPhotoOpaque) {
    const fs::path file = Common::FS::GetUserPath(Common::FS::PathType::LogDir) / "pt_photo.png";
    // Removed first, so that the PNG loaded below can only come from this test.
    fs::remove(file);
    Photo::SetDebugFiles(true);
    auto packet = Picture({0, 0, 1, 0.25f}, 3);
    packet->Set(UiCapture::HeaderField::PhotoTarget,
                packet->Get(UiCapture::HeaderField::Display) + 1);
    Frame(*packet, 0);
    std::vector<std::uint8_t> out;
    std::uint32_t width = 0, height = 0, stride = 0;
    // The debug file shows the photo handed out by this call, so it is loaded only afterwards.
    ASSERT_TRUE(Photo::Read(out, width, height, stride));
    int w = 0, h = 0;
    const std::vector<std::uint8_t> png = LoadPng(file, w, h);
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 4);
    std::vector<std::uint8_t> target = ReadTarget(packet->Get(UiCapture::HeaderField::Display));
    // 0.25 * 255 is 63.75, stored as 64. Only the debug PNG is made opaque; the encoder's bytes
    // are not touched.
    EXPECT_NEAR(out[3], 64, 2) << "the encoder gets the alpha as drawn";
    for (std::size_t i = 3; i < target.size(); i += 4) {
        target[i] = 255;
    }
    // No exchange of red and blue here, unlike in `out`: the PNG keeps the target's order so that
    // it shows the right colours.
    EXPECT_EQ(png, target) << "in the target's own order, opaque";
    fs::remove(file);
}

// The game's 1024 x 1024 photo request meets the interface's photo target read back on the
// GPU: the game's buffer gets the read-back, the JPEG of it goes to the game and the gallery.
TEST_F(ReadBackTest, APhotoOfTheInterfaceIsEncodedAndKept) {
    namespace Photos = Libraries::QlnPhoto;
    // Drops gallery state left by earlier tests before Setup builds it anew.
    Photos::GalleryDetail::Reset();
    Photos::Gallery::Setup();
    ASSERT_TRUE(Photos::GalleryDetail::Ready()) << Logged();
    // A grid of 37 x 37 cells of made-up colours, their edges off the 8-pixel blocks: enough
    // detail for a photo worth keeping.
    constexpr std::uint32_t Side = 1024, Cells = 37;
    auto packet = std::make_unique<Packet>(memory(), Cells * Cells, 4, 1 << 18);
    const std::uint32_t t = packet->Target(Side, Side);
    std::uint32_t x = 7;
    std::uint32_t first = 0;
    for (std::uint32_t cell = 0; cell < Cells * Cells; ++cell) {
        // Clip space is 2 wide, so a cell covers 2/37 of it, about 27.7 pixels of 1024. Cell 38
        // lies in column 1 (38 % 37) and row 1 (38 / 37).
        const float size = 2.0f / Cells;
        const float left = -1 + size * static_cast<float>(cell % Cells);
        const float top = -1 + size * static_cast<float>(cell / Cells);
        std::array<float, 4> colour{};
        for (float& c : colour) {
            // A linear congruential generator with a fixed start gives the same picture on each
            // run; the unsigned product simply wraps. Bits 16 to 23 are used because the lowest
            // bits repeat after short periods. From 7 the first step gives 3429651764, whose bits
            // are 108, so the first red is 108/255.
            x = x * 1103515245 + 12345;
            c = static_cast<float>((x >> 16) & 0xFF) / 255.0f;
        }
        // The loop has filled alpha too; it is overwritten to make the cells opaque.
        colour[3] = 1;
        const std::uint64_t vertices =
            packet->Data(Quad(left, top, left + size, top + size, colour));
        const std::uint32_t draw = packet->Draw(ColourDraw(vertices), 4, 6);
        // The run is given its first draw and a count, so the 1369 draws have to be added one
        // after another with none of another run in between.
        if (cell == 0) {
            first = draw;
        }
    }
    packet->AddRun(packet->WholeRun(t, 0, 0, first, Cells * Cells));
    packet->Set(UiCapture::HeaderField::Display, t);
    packet->Set(UiCapture::HeaderField::PhotoTarget, t + 1);
    packet->header.frame = 5;
    Frame(*packet, 0);
    ASSERT_TRUE(LoggedContains("Orvane photo: frame 5 read back, 1024x1024")) << Logged();
    const std::vector<std::uint8_t> target = ReadTarget(t);
    ASSERT_EQ(target.size(), std::size_t{Side} * Side * 4);

    const Libraries::JpegEnc::OrbisJpegEncCreateParam create{8, 0};
    alignas(32) std::uint8_t memory_of_handle[2048]{};
    void* handle = nullptr;
    ASSERT_EQ(Photos::sceJpegEncCreate(&create, memory_of_handle, 2048, &handle), 0);
    // All zero before the call, so the picture found in it afterwards must have been put there by
    // the encoder.
    std::vector<std::uint8_t> game(target.size(), 0);
    std::vector<std::uint8_t> out(4 << 20);
    PhotoTest::EncodeParam request;
    request.source = game.data();
    request.output = out.data();
    request.source_size = static_cast<std::uint32_t>(game.size());
    request.output_size = static_cast<std::uint32_t>(out.size());
    request.width = request.height = Side;
    request.pitch = Side * 4;
    const std::int32_t size = Photos::sceJpegEncEncode(handle, &request, nullptr);
    // The result is signed, so an error below zero fails here too, before it is converted to an
    // unsigned size further down.
    ASSERT_GE(size, 30000) << Logged();
    // The source buffer is written by the call: the read-back replaces the zeros, with red and
    // blue exchanged. ASSERT stops at the first wrong pixel instead of reporting up to a million.
    for (std::size_t i = 0; i < game.size(); i += 4) {
        ASSERT_EQ(game[i], target[i + 2]) << i;
        ASSERT_EQ(game[i + 1], target[i + 1]) << i;
        ASSERT_EQ(game[i + 2], target[i]) << i;
        ASSERT_EQ(game[i + 3], target[i + 3]) << i;
    }
    // The JPEG of the game's buffer as it now is: the first three bytes of each pixel.
    std::vector<std::uint8_t> rgb(std::size_t{Side} * Side * 3);
    for (std::size_t i = 0; i < std::size_t{Side} * Side; ++i) {
        std::copy_n(&game[4 * i], 3, &rgb[3 * i]);
    }
    std::vector<std::uint8_t> expected;
    // The reference uses the same writer with quality 90, since only the same encoder and settings
    // give identical bytes. The writer delivers its output in pieces, which the callback appends
    // to `expected`.
    stbi_write_jpg_to_func(
        [](void* c, void* d, int n) {
            auto* o = static_cast<std::vector<std::uint8_t>*>(c);
            o->insert(o->end(), static_cast<std::uint8_t*>(d), static_cast<std::uint8_t*>(d) + n);
        },
        &expected, Side, Side, 3, rgb.data(), 90);
    // Checked before the contents, because `out` is 4 MiB and only its first `size` bytes belong
    // to the JPEG.
    ASSERT_EQ(expected.size(), std::size_t(size));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    // The gallery's copy is found by the name it holds pending, and must be the very bytes the
    // game received.
    const std::string name = Photos::Gallery::TakePending();
    ASSERT_FALSE(name.empty()) << Logged();
    std::ifstream stored(Photos::Gallery::PhotoPath(name), std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(stored)),
                                          std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, expected);
    EXPECT_FALSE(LoggedContains("No photo target to read"));
    EXPECT_EQ(expected_errors, 0u);

    // The mount table is process-wide, so the mount point is removed along with the gallery's
    // files. The error code keeps a failed removal from throwing.
    Core::FileSys::MntPoints::GetInstance()->Unmount("/screenshot");
    std::error_code ec;
    fs::remove_all(Photos::GalleryDetail::Folder().parent_path(), ec);
    Photos::GalleryDetail::Reset();
}

} // namespace
