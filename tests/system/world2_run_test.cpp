// The rest of the synthetic release's world on the real screen: the fog its frame graph asks
// for, its point light, its far box half behind a pane of glass, its skinned box moved by its
// bone, the particles of its particle manager's one emitter and its one effect mesh, each drawn
// by the program's own passes from what the capture took of the guest's records. One run of the
// program; the pictures are judged by what the scene must show. The fog comes on with the pad's
// triangle ("f" on the keyboard).

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "system/system_test.h"

namespace SystemRun {
namespace {
// Apart from the world's own places: the system tests build as one unit.
namespace World2 {

class World2Run : public SystemTest {};

// Places of the scene in the picture, as shares of its size (the window shows the 16:9 picture
// whole, bars around it): the camera looks down -z from the origin with a 60-degree view over
// the floor at y -1.5, from z -2 to -20.
struct Spot {
    double x;
    double y;
};
constexpr Spot NearFloor{0.77, 0.87};   // floor (2.1, -1.5, -3.5)
constexpr Spot FarFloor{0.70, 0.585};   // floor (6.3, -1.5, -15.3)
constexpr Spot Sky{0.70, 0.25};
constexpr Spot LitSpot{0.229, 0.789};   // floor (-2.5, -1.5, -4.5), under the point light
constexpr Spot Beside{0.446, 0.789};    // floor (-0.5, -1.5, -4.5), out of the light's reach
// The far box's face toward the sun, x 8 from z -9 to -11: its nearer part seen straight, its
// farther part through the pane whose edge is at x 5.6, z -7.
constexpr Spot FaceSeen{0.868, 0.55};
constexpr Spot FaceThroughGlass{0.912, 0.55};
constexpr Spot SkyThroughGlass{0.95, 0.33};

// A point of the picture in the window.
struct Point {
    int x;
    int y;
};
Point InWindow(const Window& window, Spot spot) {
    const double scale = std::min(window.rect.width / 1920.0, window.rect.height / 1080.0);
    const double left = (window.rect.width - 1920.0 * scale) / 2;
    const double top = (window.rect.height - 1080.0 * scale) / 2;
    return {static_cast<int>(left + spot.x * 1920.0 * scale),
            static_cast<int>(top + spot.y * 1080.0 * scale)};
}

Rect Around(const Window& window, Spot spot, int half = 5) {
    const Point p = InWindow(window, spot);
    return Inside(window, p.x - half, p.y - half, 2 * half, 2 * half);
}

// The skinned box, edge 0.6 at 2.8 up and 10 away, rests at x -1 and at x 1 by turns: in the sky
// over the box, left and right of the picture's middle. The mean column of the dark pixels of
// that stretch of sky, as a share of the picture's width; nothing when none is dark.
constexpr Spot SkyOverTheBox{0.40, 0.20};
constexpr Spot SkyOverTheBoxEnd{0.60, 0.31};

std::optional<double> SkinnedBoxAt(const Picture& shot, const Window& window) {
    const Point from = InWindow(window, SkyOverTheBox);
    const Point to = InWindow(window, SkyOverTheBoxEnd);
    const Point left = InWindow(window, {0.0, 0.0});
    const Point right = InWindow(window, {1.0, 0.0});
    double sum = 0.0;
    int dark = 0;
    for (int y = from.y; y < to.y; ++y) {
        for (int x = from.x; x < to.x; ++x) {
            const Rgb c = shot.At(window.rect.x + x, window.rect.y + y);
            if (c.r + c.g + c.b < 300) {
                sum += x;
                ++dark;
            }
        }
    }
    if (dark < 20) {
        return std::nullopt;
    }
    return (sum / dark - left.x) / (right.x - left.x);
}

// The particles: magenta sprites born at the emitter, x -1.25, y -0.6, 6 away, rising 0.3 a
// second for their life of 3 s: left of the box, over the far floor and the sky. The sprites
// born this frame make the emitter's row; those born before, moved by the simulation, the
// column above it, whole when the program draws every game frame and in steps of up to 0.3
// when it draws fewer (a particle moves at most one second's way a drawn frame). Beside them,
// further left, the floor and the sky alone.
constexpr Spot EmitterRowFrom{0.392, 0.578};
constexpr Spot EmitterRowTo{0.405, 0.595};
constexpr Spot ColumnFrom{0.392, 0.48};
constexpr Spot ColumnTo{0.405, 0.57};
constexpr Spot BesideFrom{0.330, 0.48};
constexpr Spot BesideTo{0.350, 0.595};

bool Magenta(Rgb c) {
    return c.r > 170 && c.b > 150 && c.g + 60 < c.r;
}

// The effect mesh: a slab of cyan, 8 away in the sky right of the box and below the HUD's
// button, x 0.610 to 0.656 and y 0.280 to 0.400 of the picture, drawn in the background
// effects' layer with a little of the sky behind it showing through. Beside it, right of it and
// above it, the sky alone.
constexpr Spot EffectFrom{0.618, 0.29};
constexpr Spot EffectTo{0.648, 0.39};
constexpr Spot EffectMiddle{0.633, 0.34};
constexpr Spot RightOfEffectFrom{0.665, 0.29};
constexpr Spot RightOfEffectTo{0.690, 0.39};
constexpr Spot AboveEffectFrom{0.618, 0.20};
constexpr Spot AboveEffectTo{0.648, 0.27};

bool Cyan(Rgb c) {
    return c.r < 90 && c.g > 190 && c.b > 190 && c.g > c.r + 120;
}

// The share of pixels between two places that pass `test`.
double ShareBetween(const Picture& shot, const Window& window, Spot from_spot, Spot to_spot,
                    bool (*test)(Rgb)) {
    const Point from = InWindow(window, from_spot);
    const Point to = InWindow(window, to_spot);
    long hits = 0;
    long all = 0;
    for (int y = from.y; y < to.y; ++y) {
        for (int x = from.x; x < to.x; ++x) {
            hits += test(shot.At(window.rect.x + x, window.rect.y + y)) ? 1 : 0;
            ++all;
        }
    }
    return all == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(all);
}

int Brightness(Rgb c) {
    return c.r + c.g + c.b;
}

// How much bluer than red a colour is.
int Blueness(Rgb c) {
    return c.b - c.r;
}

struct Seen {
    Rgb near_floor, far_floor, sky;
    Rgb lit_spot, beside;
    Rgb face, face_through, sky_through;

    // The textures are converted a few frames after the game made them: until then the far
    // box is not its yellow.
    bool Drawn() const {
        return face.r > face.b + 40 && Brightness(near_floor) > 60;
    }
};

Seen LookAt(const Picture& shot, const Window& window) {
    Seen s;
    s.near_floor = shot.Mean(Around(window, NearFloor));
    s.far_floor = shot.Mean(Around(window, FarFloor));
    s.sky = shot.Mean(Around(window, Sky));
    s.lit_spot = shot.Mean(Around(window, LitSpot));
    s.beside = shot.Mean(Around(window, Beside));
    s.face = shot.Mean(Around(window, FaceSeen, 4));
    s.face_through = shot.Mean(Around(window, FaceThroughGlass, 4));
    s.sky_through = shot.Mean(Around(window, SkyThroughGlass));
    return s;
}

void Print(const Seen& s) {
    PrintColour("near floor", s.near_floor);
    PrintColour("far floor", s.far_floor);
    PrintColour("sky", s.sky);
    PrintColour("under the light", s.lit_spot);
    PrintColour("beside it", s.beside);
    PrintColour("far box seen straight", s.face);
    PrintColour("far box through the glass", s.face_through);
    PrintColour("sky through the glass", s.sky_through);
}

// Before the fog: the sky is the frame's own background of 0.2, 0.4, 0.6 (130, 179, 209 on
// the screen), the far floor as grey as the near floor.
void ExpectNoFog(const Seen& s) {
    EXPECT_LT(s.sky.r, 150) << "fog before it was asked for";
    EXPECT_LT(std::abs(Blueness(s.far_floor)), 25) << "fog before it was asked for";
}

// The fog thickens with the distance toward its pale blue: the near floor keeps the floor's
// grey, the far floor has turned part of the way toward the fog's blue, and the sky, past the
// fog's end, is the fog's colour itself, paler than the background.
void ExpectFog(const Seen& s) {
    EXPECT_LT(std::abs(Blueness(s.near_floor)), 25) << "fog on the near floor";
    EXPECT_GT(Blueness(s.far_floor), Blueness(s.near_floor) + 20) << "no fog on the far floor";
    EXPECT_LT(Blueness(s.far_floor), Blueness(s.sky)) << "the far floor is all fog";
    EXPECT_GT(Blueness(s.sky), 40) << "the sky is not the fog's blue";
    EXPECT_GT(s.sky.r, 160) << "the sky is the background, not the fog's pale colour";
    EXPECT_GT(s.sky.b, 230) << "the sky is the background, not the fog's pale colour";
}

// The point light's spot: brighter than the floor beside it, and red as the light is.
void ExpectPointLight(const Seen& s) {
    EXPECT_GT(Brightness(s.lit_spot), Brightness(s.beside) + 60) << "no spot of light";
    EXPECT_GT(s.lit_spot.r - s.lit_spot.b, s.beside.r - s.beside.b + 40)
        << "the spot is not the light's red";
}

// The glass tints what is behind it cyan: the far box's yellow seen straight is red and green
// alike, through the glass it keeps its green and loses most of its red; the sky behind the
// pane loses its red as well. What is behind is still seen: the face through the glass is
// brighter than the sky's red alone would make it.
void ExpectGlass(const Seen& s) {
    // Through the fog, the yellow is a little paler.
    EXPECT_GT(s.face.r, s.face.b + 40) << "the far box is not yellow";
    EXPECT_GT(s.face_through.g, s.face_through.r + 60) << "the glass does not tint the box";
    EXPECT_LT(s.face_through.r + 60, s.face.r) << "the glass does not take the box's red";
    EXPECT_GT(s.face_through.g, 100) << "the box is not seen through the glass";
    EXPECT_LT(s.sky_through.r + 40, s.sky.r) << "the glass does not tint the sky behind it";
}

// tests/system/data/world2.png is this test's shot, checked by eye: the pale blue fog over the
// far floor and the sky, the red spot of the point light on the floor left of the box, on the
// right the far yellow box, its farther half green through the pane of glass, the small
// skinned box in the sky and, left of the box, three rows of magenta particles rising from the
// emitter. The effect mesh right of the box is under the fog there; its shot before the fog
// shows it.
TEST_F(World2Run, FogAPointLightGlassAndASkinnedMeshAreDrawnFromTheGamesOwnRecords) {
    Screen screen(1280, 800, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
    const auto window = WindowOfFirstFrame(screen, game);
    ASSERT_TRUE(window);
    Seen before;
    const auto clear = ShotUntil(
        screen, "world2_clear",
        [&](const Picture& picture) {
            before = LookAt(picture, *window);
            return before.Drawn();
        },
        20s);
    ASSERT_TRUE(clear);
    Print(before);
    EXPECT_TRUE(before.Drawn());
    {
        SCOPED_TRACE("before the fog");
        ExpectNoFog(before);
    }

    // The particles the game's particle manager holds, simulated and drawn by the program.
    double row = 0.0;
    double column = 0.0;
    double beside = 0.0;
    const auto sparks = ShotUntil(
        screen, "particles",
        [&](const Picture& picture) {
            row = ShareBetween(picture, *window, EmitterRowFrom, EmitterRowTo, Magenta);
            column = ShareBetween(picture, *window, ColumnFrom, ColumnTo, Magenta);
            beside = ShareBetween(picture, *window, BesideFrom, BesideTo, Magenta);
            return row > 0.5 && column > 0.15;
        },
        20s);
    ASSERT_TRUE(sparks);
    std::printf("magenta: %.3f of the emitter's row, %.3f of the column over it, %.3f beside\n",
                row, column, beside);
    {
        SCOPED_TRACE("particles");
        EXPECT_GT(row, 0.5) << "no particles born at the emitter";
        EXPECT_GT(column, 0.15) << "the particles do not rise";
        EXPECT_LT(beside, 0.01) << "particles away from the emitter";
        const std::string log = game.Log();
        EXPECT_NE(log.find("Orvane particles: library copied"), std::string::npos) << log;
        EXPECT_NE(log.find("Orvane particles: capacity 256 particles, 8 objects, 384 effect bytes"),
                  std::string::npos)
            << log;
    }

    // The effect mesh the frame graph's sorted lists name, drawn by the program's effects pass
    // once its pipelines are built.
    double effect = 0.0;
    double right_of_effect = 0.0;
    double above_effect = 0.0;
    const auto slab = ShotUntil(
        screen, "effect",
        [&](const Picture& picture) {
            effect = ShareBetween(picture, *window, EffectFrom, EffectTo, Cyan);
            right_of_effect =
                ShareBetween(picture, *window, RightOfEffectFrom, RightOfEffectTo, Cyan);
            above_effect = ShareBetween(picture, *window, AboveEffectFrom, AboveEffectTo, Cyan);
            return effect > 0.9;
        },
        20s);
    ASSERT_TRUE(slab);
    std::printf("cyan: %.3f of the effect, %.3f right of it, %.3f above it\n", effect,
                right_of_effect, above_effect);
    {
        SCOPED_TRACE("effect");
        EXPECT_GT(effect, 0.9) << "no effect mesh";
        EXPECT_LT(right_of_effect, 0.01) << "the effect is wider than its mesh";
        EXPECT_LT(above_effect, 0.01) << "the effect is taller than its mesh";
        // Drawn over the sky, which shows a little through it.
        const Rgb c = slab->Mean(Around(*window, EffectMiddle));
        PrintColour("effect", c);
        EXPECT_GT(c.r, 10) << "nothing of the sky shows through the effect";
        EXPECT_NE(game.Log().find("Orvane effects: pipelines built in"), std::string::npos);
    }

    // Triangle, held over a few of the game's frames (it reads the pad once a frame).
    ASSERT_TRUE(screen.KeyDown("f"));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(screen.KeyUp("f"));
    Seen seen;
    const auto shot = ShotUntil(
        screen, "world2",
        [&](const Picture& picture) {
            seen = LookAt(picture, *window);
            return seen.Drawn() && seen.sky.r > 160;
        },
        20s);
    ASSERT_TRUE(shot);
    Print(seen);
    EXPECT_TRUE(seen.Drawn());
    {
        SCOPED_TRACE("fog");
        ExpectFog(seen);
        EXPECT_GT(Blueness(seen.far_floor), Blueness(before.far_floor) + 15)
            << "the fog did not reach the far floor";
        EXPECT_LT(std::abs(Brightness(seen.near_floor) - Brightness(before.near_floor)), 20)
            << "the fog changed the near floor";
    }
    {
        // The background effects are drawn before the fog, which over the sky, past its end,
        // leaves nothing but its own colour.
        SCOPED_TRACE("effect under the fog");
        const Rgb fogged = shot->Mean(Around(*window, EffectMiddle));
        PrintColour("effect under the fog", fogged);
        EXPECT_TRUE(Near(fogged, seen.sky, 12)) << "the fog does not cover the background effect";
    }
    {
        SCOPED_TRACE("point light");
        ExpectPointLight(seen);
    }
    {
        SCOPED_TRACE("glass");
        ExpectGlass(seen);
    }

    // The skinned box, left of the middle in one shot and right of it in another: its one bone
    // moves it (its draw's own place stays the same).
    std::optional<double> first;
    std::optional<double> second;
    const auto left = ShotUntil(
        screen, "skinned_left",
        [&](const Picture& picture) {
            first = SkinnedBoxAt(picture, *window);
            return first && *first < 0.48;
        },
        30s);
    const auto right = ShotUntil(
        screen, "skinned_right",
        [&](const Picture& picture) {
            second = SkinnedBoxAt(picture, *window);
            return second && *second > 0.52;
        },
        30s);
    ASSERT_TRUE(left && right);
    std::printf("skinned box at %.3f, then at %.3f of the width\n", first.value_or(-1.0),
                second.value_or(-1.0));
    ASSERT_TRUE(first && second) << "no skinned box in the sky";
    EXPECT_NEAR(*first, 0.451, 0.02) << "the bone does not place the box";
    EXPECT_NEAR(*second, 0.549, 0.02) << "the bone does not move the box";

    const std::string log = game.Log();
    EXPECT_NE(log.find("Orvane point lights: 1 in the view"), std::string::npos) << log;
    EXPECT_EQ(log.find("noise volume"), std::string::npos) << log;

    game.Signal(SIGTERM);
    EXPECT_EQ(game.Wait(30s), 0);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
}

} // namespace World2
} // namespace
} // namespace SystemRun
