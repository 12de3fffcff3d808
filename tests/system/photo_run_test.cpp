// The stand-in game's photo mode in the real program: D-pad up ("1") opens it, cross ("space")
// takes a photo: the photo mode's palette item draws the frame into the photo object's target,
// which the renderer reads back and hands to the photo mode's encoder, and the JPEG of the world
// lands in the gallery; circle ("r") leaves photo mode with the game running on.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "system/system_test.h"
#include "system/window_updates.h"

namespace SystemRun {
namespace {

class PhotoRun : public SystemTest {};

bool Sky(Rgb c) {
    return c.b > c.r + 40;
}

// The first row from the top of the column at share `x` of `area` that is not sky: the
// horizon there; -1 when the column is all sky.
int HorizonAt(const Picture& picture, Rect area, double x) {
    const int column = area.x + static_cast<int>(x * area.width);
    for (int y = area.y; y < area.y + area.height; ++y) {
        if (!Sky(picture.At(column, y))) {
            return y - area.y;
        }
    }
    return -1;
}

struct Horizon {
    int left = -1;
    int right = -1;

    bool Seen() const {
        return left > 0 && right > 0;
    }
    int Slope() const {
        return right - left;
    }
};

Horizon HorizonOf(const Picture& picture, Rect area) {
    return {HorizonAt(picture, area, 0.2), HorizonAt(picture, area, 0.8)};
}

// Shots of the window until the horizon is seen and `wanted` holds; the last one. The deadline
// is the world's first lit frame on a loaded software GPU, which can take a minute.
std::optional<Picture> ShotUntil(const Screen& screen, const Window& window,
                                 const std::string& name, bool (*wanted)(const Horizon&),
                                 Horizon& horizon) {
    std::optional<Picture> shot;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < deadline) {
        shot = screen.Shot(name);
        if (!shot) {
            break;
        }
        horizon = HorizonOf(*shot, window.rect);
        if (horizon.Seen() && wanted(horizon)) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    std::printf("%s: horizon at rows %d and %d\n", name.c_str(), horizon.left, horizon.right);
    return shot;
}

bool Level(const Horizon& h) {
    return std::abs(h.Slope()) <= 4;
}

// Rolled to the side the mouse moved: the right end of the horizon higher than the left.
bool RolledRight(const Horizon& h) {
    return h.Slope() < -12;
}

// The photo is the middle square of the 16:9 frame: a share of the frame's width as a column of
// the photo.
int PhotoColumn(const Picture& photo, double frame_x) {
    constexpr double Left = 0.21875, Width = 0.5625;
    return static_cast<int>((frame_x - Left) / Width * photo.Width());
}

// The first row from the top of the photo's column at share `x` that is the floor's light grey
// (the HUD's button above the horizon is neither sky nor floor); -1 when there is none.
int FloorAt(const Picture& photo, double x) {
    const int column = static_cast<int>(x * photo.Width());
    for (int y = 0; y < photo.Height(); ++y) {
        const Rgb c = photo.At(column, y);
        const int high = std::max({c.r, c.g, c.b});
        const int low = std::min({c.r, c.g, c.b});
        if (high - low < 40 && c.r + c.g + c.b > 300) {
            return y;
        }
    }
    return -1;
}

std::vector<fs::path> GalleryPhotos(const UserFolder& user) {
    std::vector<fs::path> photos;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(user.Root() / "Capture Gallery" / "Quillon", error)) {
        if (entry.path().extension() == ".jpg") {
            photos.push_back(entry.path());
        }
    }
    return photos;
}

// More pictures than the renderer holds between the game's camera and the window: the scene
// ring's 5 slots, the 3 frames in flight and the swapchain's 4 images. A horizon that holds over
// this many pictures is where the camera stopped; on a loaded machine one picture drawn on the
// way can stay in the window for seconds.
constexpr std::size_t PicturesBetweenCameraAndWindow = 12;

// Waits until the window has shown more pictures since `since` than the renderer holds: the game
// has run a frame that started after that count was taken. A fixed wait is not enough on a
// loaded machine, where one frame of the game can outlast it.
bool GameFrameSince(const WindowUpdates& updates, std::size_t since) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (updates.Times().size() <= since + PicturesBetweenCameraAndWindow) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A key held until the game has run a frame with it down: a fixed press can fall between two of
// the game's reads of the pad on a loaded machine.
bool PressForAGameFrame(Screen& screen, const WindowUpdates& updates, const char* key) {
    return screen.KeyDown(key) && GameFrameSince(updates, updates.Times().size()) &&
           screen.KeyUp(key);
}

// tests/system/data/photo.jpg is this test's photo from the gallery, made smaller, checked by
// eye: the middle square of the frame, tilted, with the sky, the floor, the box with its orange
// and blue check, its dark side and shadow, and the HUD's button.
TEST_F(PhotoRun, PhotoModesPhotoIsDrawnReadBackAndHandedToTheEncoder) {
    Screen screen(1280, 800, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
    const auto window = WindowOfFirstFrame(screen, game);
    ASSERT_TRUE(window);
    const WindowUpdates updates(screen.Display(), window->id);
    ASSERT_TRUE(updates.Failure().empty()) << updates.Failure();
    Horizon horizon;
    ASSERT_TRUE(ShotUntil(screen, *window, "level", &Level, horizon));
    ASSERT_TRUE(horizon.Seen()) << "no floor under the sky";
    EXPECT_TRUE(Level(horizon)) << "the camera is not level before photo mode";

    ASSERT_TRUE(PressForAGameFrame(screen, updates, "1"));

    // The camera tilted: the rotate key ("t") held while the mouse moves to the right rolls
    // the view; the photo is taken tilted.
    ASSERT_TRUE(screen.KeyDown("t"));
    ASSERT_TRUE(GameFrameSince(updates, updates.Times().size()));
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(screen.MoveMouseBy(20, 0));
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(GameFrameSince(updates, updates.Times().size()));
    ASSERT_TRUE(screen.KeyUp("t"));
    ASSERT_TRUE(ShotUntil(screen, *window, "tilted", &RolledRight, horizon));
    EXPECT_TRUE(horizon.Seen() && RolledRight(horizon)) << "the camera did not tilt";

    // The photo: the palette item draws the frame into the photo object's target, the renderer
    // reads that target back at 1024 x 1024 and hands it to the encoder when the game encodes.
    ASSERT_TRUE(PressForAGameFrame(screen, updates, "space"));
    ASSERT_TRUE(game.WaitForLog("Orvane photo: drawn into target 2, the frame from ", 30s))
        << game.Log();
    ASSERT_TRUE(game.WaitForLog("read back, 1024x1024", 30s)) << game.Log();
    // The game encodes 4 s after the shot; the JPEG goes into the gallery.
    std::vector<fs::path> photos;
    for (int i = 0; i < 150 && photos.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        photos = GalleryPhotos(user);
    }
    EXPECT_EQ(game.Log().find("no photo drawn for the encoder"), std::string::npos)
        << "the encoder did not get the photo\n" << game.Log();
    EXPECT_EQ(game.Log().find("looks empty"), std::string::npos) << game.Log();
    ASSERT_EQ(photos.size(), 1u) << game.Log();
    std::error_code copied;
    fs::copy_file(photos[0], screen.ShotFolder() / "photo.jpg",
                  fs::copy_options::overwrite_existing, copied);
    const auto photo = Picture::Load(photos[0]);
    ASSERT_TRUE(photo) << photos[0] << " is not a JPEG";
    ASSERT_EQ(photo->Width(), 1024);
    ASSERT_EQ(photo->Height(), 1024);
    // The world in it: sky over the floor with the tilted horizon, and the box's lit face with
    // its orange and blue check (the face at 0.42 to 0.49 of the frame's width, 0.50 to 0.65 of
    // its height).
    const Horizon in_photo{FloorAt(*photo, 0.2), FloorAt(*photo, 0.8)};
    std::printf("photo: horizon at rows %d and %d\n", in_photo.left, in_photo.right);
    EXPECT_TRUE(Sky(photo->At(photo->Width() / 2, photo->Height() / 20))) << "no sky on top";
    EXPECT_FALSE(Sky(photo->At(photo->Width() / 10, photo->Height() * 19 / 20)))
        << "no floor below";
    EXPECT_TRUE(in_photo.Seen() && RolledRight(in_photo)) << "the photo is not tilted";
    const int face_left = PhotoColumn(*photo, 0.42);
    const Rect face{face_left, photo->Height() / 2, PhotoColumn(*photo, 0.49) - face_left,
                    photo->Height() * 15 / 100};
    const CheckShares check = CheckColours(*photo, face);
    std::printf("photo's check: %.3f orange, %.3f blue\n", check.orange, check.blue);
    EXPECT_GT(check.orange, 0.05) << "no orange of the box in the photo";
    EXPECT_GT(check.blue, 0.05) << "no blue of the box in the photo";

    // Circle leaves photo mode: the game draws on, and a second cross draws no photo.
    ASSERT_TRUE(PressForAGameFrame(screen, updates, "r"));
    const std::size_t drawn = Count(game.Log(), "Orvane photo: drawn into target");
    ASSERT_TRUE(PressForAGameFrame(screen, updates, "space"));
    ASSERT_TRUE(GameFrameSince(updates, updates.Times().size()));
    ASSERT_TRUE(ShotUntil(screen, *window, "left", &Level, horizon));
    EXPECT_TRUE(horizon.Seen() && Level(horizon)) << "no world after photo mode";
    EXPECT_EQ(Count(game.Log(), "Orvane photo: drawn into target"), drawn)
        << "a photo outside photo mode";

    game.Signal(SIGTERM);
    EXPECT_EQ(game.Wait(30s), 0);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
}

// The Setup's mouse speed ("mouse_dpi", in percent) scales every mouse move: the same move
// of the mouse with the rotate key held rolls the photo-mode camera twice as far at 200 as at
// 100.
TEST_F(PhotoRun, TheMouseSpeedScalesHowFarTheMouseTurnsTheCamera) {
    const auto roll_at = [](int dpi) -> std::optional<double> {
        Screen screen(1280, 800, TestName() + "." + std::to_string(dpi));
        if (!screen.Up()) {
            ADD_FAILURE() << "no X server";
            return std::nullopt;
        }
        UserFolder user;
        user.Configure({{"Orvane", {{"mouse_dpi", dpi}}}});
        Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
        const auto window = WindowOfFirstFrame(screen, game);
        if (!window) {
            return std::nullopt;
        }
        const WindowUpdates updates(screen.Display(), window->id);
        if (!updates.Failure().empty()) {
            ADD_FAILURE() << updates.Failure();
            return std::nullopt;
        }
        Horizon horizon;
        if (!ShotUntil(screen, *window, "level", &Level, horizon) || !Level(horizon)) {
            ADD_FAILURE() << dpi << ": the camera is not level before photo mode";
            return std::nullopt;
        }
        // The game reads the pad once a frame: D-pad up is held until a frame has seen it.
        if (!screen.KeyDown("1")) {
            return std::nullopt;
        }
        if (!GameFrameSince(updates, updates.Times().size())) {
            ADD_FAILURE() << dpi << ": the game ran no frame with D-pad up held";
            return std::nullopt;
        }
        if (!screen.KeyUp("1") || !screen.KeyDown("t")) {
            return std::nullopt;
        }
        // Motion counts only while the camera has taken some within 200 ms, which it first does
        // on a frame of the game's after the key is down: motion before that frame is dropped.
        if (!GameFrameSince(updates, updates.Times().size())) {
            ADD_FAILURE() << dpi << ": the game ran no frame with the rotate key held";
            return std::nullopt;
        }
        for (int i = 0; i < 8; ++i) {
            if (!screen.MoveMouseBy(20, 0)) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(50ms);
        }
        // The camera takes the last of the motion on a frame after it, while the key is held.
        if (!GameFrameSince(updates, updates.Times().size())) {
            ADD_FAILURE() << dpi << ": the game ran no frame after the mouse moved";
            return std::nullopt;
        }
        if (!screen.KeyUp("t")) {
            return std::nullopt;
        }
        // The roll stays once the key is up: the horizon holds over the pictures the renderer
        // still had on the way.
        std::optional<int> held;
        std::size_t held_since = 0;
        bool settled = false;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!settled && std::chrono::steady_clock::now() < deadline) {
            const std::size_t pictures = updates.Times().size();
            const auto shot = screen.Shot("rolled");
            if (!shot) {
                break;
            }
            horizon = HorizonOf(*shot, window->rect);
            if (!horizon.Seen() || !RolledRight(horizon) || !held ||
                std::abs(horizon.Slope() - *held) > 1) {
                held = horizon.Slope();
                held_since = pictures;
            }
            settled = horizon.Seen() && RolledRight(horizon) &&
                      pictures - held_since >= PicturesBetweenCameraAndWindow;
            std::this_thread::sleep_for(200ms);
        }
        std::printf("mouse_dpi %d: horizon at rows %d and %d, held over %zu pictures\n", dpi,
                    horizon.left, horizon.right, updates.Times().size() - held_since);
        game.Signal(SIGTERM);
        EXPECT_EQ(game.Wait(30s), 0);
        EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
        if (!settled) {
            ADD_FAILURE() << dpi << ": the camera did not settle rolled";
            return std::nullopt;
        }
        // The two columns are 0.6 of the window apart.
        return std::atan2(-static_cast<double>(horizon.Slope()), 0.6 * window->rect.width);
    };
    const auto plain = roll_at(100);
    ASSERT_TRUE(plain);
    const auto doubled = roll_at(200);
    ASSERT_TRUE(doubled);
    std::printf("rolled %.3f and %.3f radians\n", *plain, *doubled);
    EXPECT_NEAR(*doubled / *plain, 2.0, 0.3);
}

} // namespace
} // namespace SystemRun
