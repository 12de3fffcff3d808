// The synthetic release's HUD on the real screen: its draw thread runs a button's panel and two
// texts through the game's item call every frame; the interface capture reads them and the
// interface pass draws them over the world, and the program's own overlay comes over all of it.
// The picture is judged by the colours at the HUD's places in the game's 1920x1080 layout.

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "system/system_test.h"

namespace SystemRun {
namespace {

class UiRun : public SystemTest {};

// Where the release's HUD lies in the layout: the text "HUD" in glyphs of 48 pixels (8 texels of
// 6 pixels, the glyph's 5x7 dots from the cell's second column), the button's panel with its
// label "OK".
constexpr double TextX = 64, TextY = 64, Glyph = 48, Dot = 6;
constexpr double ButtonLeft = 1000, ButtonTop = 10, ButtonRight = 1400, ButtonBottom = 124;
constexpr double LabelX = 1040, LabelY = 66;

// A dot of the text's glyph `g` at column c (0 to 4) and row r (0 to 6), a little inside.
Rect GlyphDot(const Fit& fit, int g, int c, int r) {
    const double x = TextX + Glyph * g + Dot * (1 + c) + 1.5;
    const double y = TextY + Dot * r + 1.5;
    return Layout(fit, x, y, x + Dot - 3, y + Dot - 3);
}

// A stretch of the bare panel, right of its label.
Rect PanelSpot(const Fit& fit) {
    return Layout(fit, LabelX + 2 * Glyph + 64, LabelY + 4, ButtonRight - 20, ButtonBottom - 14);
}

bool Yellow(Rgb c) {
    return c.r > 180 && c.g > 140 && c.b < 100;
}
bool Dark(Rgb c) {
    return c.r < 50 && c.g < 50 && c.b < 60;
}
bool White(Rgb c) {
    return c.r > 200 && c.g > 200 && c.b > 200;
}
bool Green(Rgb c) {
    return c.g > c.r + 60 && c.g > c.b + 50;
}

double ShareOf(const Picture& shot, Rect r, bool (*test)(Rgb)) {
    long hits = 0;
    long all = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            hits += test(shot.At(x, y)) ? 1 : 0;
            ++all;
        }
    }
    return all == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(all);
}

// One run of the release with these port settings, which logs `started` (when given) once it
// runs them: the HUD judged in its shots, kept in the screenshot folder `name`.
void ExpectTheHud(const std::string& name, const nlohmann::json& settings, const char* started) {
    Screen screen(1280, 800, name);
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    user.Configure({{"Orvane", settings}});
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
    const auto window = WindowOfFirstFrame(screen, game);
    ASSERT_TRUE(window);
    if (started != nullptr) {
        ASSERT_TRUE(game.WaitForLog(started, 60s)) << started << "\n" << game.Log();
    }
    const Fit fit = FitOf(*window);
    // Once the text shows: its glyph texture is converted a few frames after the first draw
    // that samples it. On two busy cores the world's first frames can take longer than the
    // shots' usual 10 s.
    const Rect text = Layout(fit, TextX, TextY, TextX + 3 * Glyph, TextY + Glyph);
    const auto shot = ShotUntil(
        screen, "hud", [&](const Picture& seen) { return ShareOf(seen, text, Yellow) > 0.1; },
        30s);
    ASSERT_TRUE(shot);

    // The text: each glyph's dots in yellow where the font has them; where it has none, the
    // sky, or the dark outline one texel beside a stroke.
    const Rgb sky = shot->Mean(Layout(fit, 400, 64, 600, 112));
    PrintColour("sky beside the text", sky);
    enum Seen { Lit, Gap, Edge };
    struct Dot {
        int glyph, column, row;
        Seen seen;
    };
    const Dot dots[] = {
        {0, 0, 3, Lit}, {0, 2, 3, Lit},  {0, 4, 0, Lit},  {0, 2, 1, Gap},
        {0, 2, 5, Gap}, {0, 1, 0, Edge}, {1, 0, 0, Lit},  {1, 2, 6, Lit},
        {1, 2, 2, Gap}, {1, 2, 4, Gap},  {1, 0, 6, Edge}, {2, 0, 0, Lit},
        {2, 4, 3, Lit}, {2, 2, 3, Gap},  {2, 2, 1, Gap},  {2, 4, 0, Edge},
    };
    for (const Dot& d : dots) {
        const Rgb c = shot->Mean(GlyphDot(fit, d.glyph, d.column, d.row));
        const bool right = d.seen == Lit ? Yellow(c) : d.seen == Gap ? Near(c, sky, 24) : Dark(c);
        EXPECT_TRUE(right) << "glyph " << d.glyph << " dot " << d.column << "," << d.row << " ("
                           << (d.seen == Lit   ? "lit"
                               : d.seen == Gap ? "gap"
                                               : "outline")
                           << "): " << c.r << " " << c.g << " " << c.b;
    }
    // The outline down the H's left edge, one texel left of its stem.
    const double edge = TextX + 1.5;
    const Rgb outline = shot->Mean(Layout(fit, edge, TextY + 12, edge + 3, TextY + 30));
    PrintColour("outline", outline);
    EXPECT_TRUE(Dark(outline)) << "no outline left of the H";

    // The button: its panel green, its label white on it.
    const Rgb panel = shot->Mean(PanelSpot(fit));
    PrintColour("panel", panel);
    EXPECT_TRUE(Green(panel)) << "no button panel";
    const Rect label = Layout(fit, LabelX, LabelY, LabelX + 2 * Glyph, LabelY + Glyph);
    const double label_white = ShareOf(*shot, label, White);
    const double label_green = ShareOf(*shot, label, Green);
    std::printf("label: %.3f white, %.3f green\n", label_white, label_green);
    EXPECT_GT(label_white, 0.15) << "no label on the button";
    EXPECT_GT(label_green, 0.2) << "the label hides the panel";
    // The world around the HUD: the sky under the text, left of where the skinned box swings.
    EXPECT_GT(sky.b, sky.r + 40) << "no sky beside the HUD";
    EXPECT_TRUE(Near(shot->Mean(Layout(fit, 300, 200, 600, 300)), sky, 24)) << "no sky";

    // The frame-rate line over the button's top: bright text where the panel alone has none,
    // and the rest of the button as it was.
    const Rect under = Layout(fit, ButtonLeft + 10, ButtonTop + 4, ButtonRight - 10, 40);
    EXPECT_LT(shot->BrightShare(under, 200), 0.0005) << "bright pixels on the panel already";
    // The overlay's first element waits for its fonts (built off the present thread).
    ASSERT_TRUE(screen.Key("F10"));
    const auto rate = ShotUntil(
        screen, "hud_frame_rate",
        [&](const Picture& seen) { return seen.BrightShare(under, 200) > 0.005; }, 60s);
    ASSERT_TRUE(rate);
    EXPECT_GT(rate->BrightShare(under, 200), 0.005) << "no frame-rate line over the button";
    EXPECT_TRUE(Green(rate->Mean(PanelSpot(fit)))) << "the button went away";
    EXPECT_TRUE(Yellow(rate->Mean(GlyphDot(fit, 0, 0, 3)))) << "the text went away";

    // The HUD drew into the display buffer being drawn: the two display buffers are the
    // capture's only targets.
    const std::string log = game.Log();
    for (const char* target : {"Orvane UI: target 0 at ", "Orvane UI: target 1 at "}) {
        const auto at = log.find(target);
        ASSERT_NE(at, std::string::npos) << target << "\n" << log;
        EXPECT_EQ(log.substr(log.find(',', at), 12), ", 1920x1080\n") << log.substr(at, 80);
    }
    EXPECT_EQ(log.find("Orvane UI: target 2 at "), std::string::npos) << log;
    for (const char* fault : {"Orvane UI: draw not drawn", "Orvane UI: programs not ported",
                              "Orvane UI: draw not read", "not the expected code"}) {
        EXPECT_EQ(log.find(fault), std::string::npos) << fault << "\n" << log;
    }
    game.Signal(SIGTERM);
    EXPECT_EQ(game.Wait(30s), 0);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
}

// tests/system/data/hud.png is the first case's shot with the frame-rate line, checked by eye:
// the sky and the box as in world.png, the yellow "HUD" with its dark outline at the top left,
// the green button with its white "OK" at the top right, the frame-rate line over the button's
// top. With frame generation the interface is drawn around the HUD-less copy in two calls, and
// the presented pictures include generated ones.
TEST_F(UiRun, TheHudsTextAndButtonAreDrawnOverTheWorldAndTheOverlayOverThem) {
    const struct {
        const char* name;
        nlohmann::json settings;
        const char* started;
    } cases[] = {
        {"plain", nlohmann::json::object(), nullptr},
        {"frame_generation", {{"frame_generation", true}}, "Orvane frame generation: on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectTheHud(TestName() + "." + c.name, c.settings, c.started);
    }
}

} // namespace
} // namespace SystemRun
