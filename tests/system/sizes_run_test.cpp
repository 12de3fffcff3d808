// The synthetic release's world at render sizes and aspects the Graphics Settings page offers: a
// player's patch file (-p) carries the resolution row of the chosen aspect and size, which writes
// the picture's width and height into the stand-in game's picture-size words; the game makes its
// display buffers and its camera of that size and shape, the program takes the same size from the
// row's name. One run of the program per size; the picture is judged by what the scene must show.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "system/system_test.h"

namespace SystemRun {
namespace {
// Apart from the other tests' places: the system tests build as one unit.
namespace Sizes {

class SizesRun : public SystemTest {};

// Where the stand-in game keeps its picture's width and height (u32 each).
constexpr const char* WidthPlace = "0x1F7C000";
constexpr const char* HeightPlace = "0x1F7C004";

struct SizeCase {
    const char* name;
    const char* aspect;
    const char* render_size;
    // The resolution row that the aspect and the size choose, and its picture.
    const char* row;
    const char* category;
    int width;
    int height;
};

std::string Line(const char* address, int value) {
    return "      <Line Type=\"bytes32\" Address=\"" + std::string{address} + "\" Value=\"" +
           std::to_string(value) + "\"/>\n";
}

std::string Row(const std::string& name, const std::string& category, int width, int height) {
    return "  <Metadata Title=\"Quillon\" Name=\"" + name + "\" Category=\"" + category +
           "\" AppVer=\"01.11\" AppElf=\"eboot.bin\" isEnabled=\"false\">\n    <PatchList>\n" +
           Line(WidthPlace, width) + Line(HeightPlace, height) +
           "    </PatchList>\n  </Metadata>\n";
}

// A patch file as a player keeps one: a row of another size in the same category first (not
// chosen: its size must not reach the game), then the chosen row.
std::string PatchFile(const SizeCase& c) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Patch>\n" +
           Row("Other size 7680x4320", c.category, 7680, 4320) +
           Row(c.row, c.category, c.width, c.height) + "</Patch>\n";
}

std::string Size(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Where the window shows a spot of the picture, given as shares of the picture: the picture
// whole in the window's middle, bars around it.
struct Fit {
    double left, top, scale;
};
Fit FitOf(const Window& window, const SizeCase& c) {
    const double scale =
        std::min(window.rect.width / double(c.width), window.rect.height / double(c.height));
    return {(window.rect.width - c.width * scale) / 2, (window.rect.height - c.height * scale) / 2,
            scale};
}
Rect Around(const Window& window, const Fit& fit, const SizeCase& c, double x, double y,
            int half = 6) {
    const int px = static_cast<int>(fit.left + x * c.width * fit.scale);
    const int py = static_cast<int>(fit.top + y * c.height * fit.scale);
    return Inside(window, px - half, py - half, 2 * half, 2 * half);
}

int Brightness(Rgb c) {
    return c.r + c.g + c.b;
}

// The camera looks down -z with a 60-degree view of the picture's shape; the box (edge 2, turned
// by 45 degrees) stands at z -7 with its front edge at the middle, the sun from the left. Across
// the picture a point at a given height keeps its place; sideways it lies nearer the middle the
// wider the picture: at 16:9 the lit face is at 0.455 of the width and the shaded face at 0.545.
double Across(const SizeCase& c, double at_16_9) {
    return 0.5 + (at_16_9 - 0.5) * (16.0 / 9.0) / (double(c.width) / c.height);
}

struct Seen {
    Rgb lit, shaded, sky, floor;
    double orange = 0.0, blue = 0.0;
    bool Drawn() const {
        return Brightness(lit) > 60 && Brightness(floor) > 60 && orange > 0.05 && blue > 0.05;
    }
};

Seen LookAt(const Picture& shot, const Window& window, const SizeCase& c) {
    const Fit fit = FitOf(window, c);
    Seen seen;
    seen.lit = shot.Mean(Around(window, fit, c, Across(c, 0.455), 0.58));
    seen.shaded = shot.Mean(Around(window, fit, c, Across(c, 0.545), 0.58));
    seen.sky = shot.Mean(Around(window, fit, c, 0.5, 0.15));
    seen.floor = shot.Mean(Around(window, fit, c, 0.5, 0.93));
    // The lit face's check of orange and blue.
    const double left = Across(c, 0.42);
    const double right = Across(c, 0.49);
    const Rect face = Inside(window, static_cast<int>(fit.left + left * c.width * fit.scale),
                             static_cast<int>(fit.top + 0.50 * c.height * fit.scale),
                             static_cast<int>((right - left) * c.width * fit.scale),
                             static_cast<int>(0.15 * c.height * fit.scale));
    const CheckShares check = CheckColours(shot, face);
    seen.orange = check.orange;
    seen.blue = check.blue;
    return seen;
}

// The window shows the picture in its own shape: the sky just inside its left and top edges,
// black bars just outside them where the shape leaves room for bars.
void ExpectTheShape(const Picture& shot, const Window& window, const SizeCase& c) {
    const Fit fit = FitOf(window, c);
    const int left = static_cast<int>(fit.left);
    const int top = static_cast<int>(fit.top);
    const int middle_x = window.rect.width / 2;
    const int middle_y = window.rect.height / 2;
    const Rect inside_left = Inside(window, left + 4, top + 40, 4, 4);
    const Rect inside_top = Inside(window, middle_x, top + 4, 4, 4);
    EXPECT_GT(Brightness(shot.Mean(inside_left)), 300) << "no sky at the picture's left edge";
    EXPECT_GT(Brightness(shot.Mean(inside_top)), 300) << "no sky at the picture's top edge";
    if (left >= 12) {
        EXPECT_LT(Brightness(shot.Mean(Inside(window, left - 8, middle_y, 4, 4))), 30)
            << "the picture reaches past its left edge";
    }
    if (top >= 12) {
        EXPECT_LT(Brightness(shot.Mean(Inside(window, middle_x, top - 8, 4, 4))), 30)
            << "the picture reaches past its top edge";
    }
}

// tests/system/data/size_4_3.png and size_21_9.png are this test's shots of the screen, checked by
// eye: the 4:3 picture between bars left and right, the 21:9 one between bars above and below,
// each with the box, its orange and blue check on the lit face and its shadow, the HUD's text and
// button; the wider the picture, the more of the scene beside the box it shows.
TEST_F(SizesRun, EachRenderSizeAndAspectDrawsTheWorldInItsShapeWithoutValidationErrors) {
    const SizeCase cases[] = {
        {"4_3_720p", "4:3", "720p", "4:3 1280x960", "Resolution/No upscaling/4:3", 1280, 960},
        {"21_9_544p", "21:9", "544p", "Ultrawide 21:9 (7:3) 1272x544",
         "Resolution/No upscaling/Ultrawide 21:9", 1272, 544},
        {"16_9_720p", "16:9", "720p", "Resolution 1280x720 (720p, 16:9)",
         "Resolution/No upscaling/16:9", 1280, 720},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Screen screen(1280, 800, TestName() + "." + c.name);
        ASSERT_TRUE(screen.Up());
        UserFolder user;
        user.Configure({{"Orvane", {{"aspect", c.aspect}, {"render_size", c.render_size}}}});
        const fs::path patches = user.Root() / "sizes.xml";
        ASSERT_TRUE(::Test::WriteFile(patches, PatchFile(c)));
        Program game(
            screen, user,
            {"--game", TheRelease().folder.string(), "-nolauncher", "-p", patches.string()});
        const auto window = WindowOfFirstFrame(screen, game);
        ASSERT_TRUE(window);
        Seen seen;
        const auto shot = ShotUntil(
            screen, c.name,
            [&](const Picture& picture) {
                seen = LookAt(picture, *window, c);
                return seen.Drawn();
            },
            30s);
        ASSERT_TRUE(shot);
        std::printf("%s: window %dx%d\n", c.name, window->rect.width, window->rect.height);
        PrintColour("lit face", seen.lit);
        PrintColour("shaded face", seen.shaded);
        PrintColour("sky", seen.sky);
        PrintColour("floor", seen.floor);
        std::printf("check: %.3f orange, %.3f blue\n", seen.orange, seen.blue);
        EXPECT_TRUE(seen.Drawn()) << "the world is not where the picture's shape puts it";
        EXPECT_GT(Brightness(seen.lit), Brightness(seen.shaded) + 60) << "the box is not lit";
        ExpectTheShape(*shot, *window, c);

        const std::string log = game.Log();
        EXPECT_NE(log.find("for a picture of " + Size(c.width, c.height)), std::string::npos)
            << log;
        EXPECT_EQ(log.find("for a picture of 7680x4320"), std::string::npos) << log;

        // F12: the PNG is the game's picture at its own size, with the world in its shape.
        ASSERT_TRUE(screen.Key("F12"));
        ASSERT_TRUE(game.WaitForLog("Orvane: saved a screenshot of " + Size(c.width, c.height)))
            << game.Log();
        const auto png = OnlyScreenshot(user);
        ASSERT_TRUE(png);
        EXPECT_EQ(png->Width(), c.width);
        EXPECT_EQ(png->Height(), c.height);
        const Window whole{"", {0, 0, png->Width(), png->Height()}, true};
        const Seen in_png = LookAt(*png, whole, c);
        EXPECT_TRUE(in_png.Drawn()) << "the PNG does not hold the world in the picture's shape";
        EXPECT_GT(Brightness(in_png.lit), Brightness(in_png.shaded) + 60) << "in the PNG";

        game.Signal(SIGTERM);
        EXPECT_EQ(game.Wait(30s), 0);
        EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
    }
}

} // namespace Sizes
} // namespace
} // namespace SystemRun
