// The Graphics Settings page in the stand-in game's System Menu, in the real program: OPTIONS
// ("Escape") opens the menu, D-pad up ("1") moves from its first row onto the port's row, cross
// ("space") opens the page, D-pad down ("3") walks down the rows to Bloom, D-pad right ("2")
// changes it and circle ("r") leaves the page. The stand-in writes every text its text fields
// get from the game's text lookup and draws each row's label in its own font over the row; the
// saved config.json holds the new value and the renderer takes it on its next frame.

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "guest/release_font.h"
#include "system/system_test.h"

namespace SystemRun {
namespace {

class MenuRun : public SystemTest {};

// A press, and a while with the key up: the stand-in takes a press where the key went down.
bool Tap(const Screen& screen, const std::string& key) {
    const bool pressed = Press(screen, key);
    std::this_thread::sleep_for(150ms);
    return pressed;
}

std::optional<nlohmann::json> ReadConfig(const UserFolder& user) {
    std::ifstream file(user.Root() / "config.json");
    if (!file) {
        return std::nullopt;
    }
    auto json = nlohmann::json::parse(file, nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    return json;
}

// The stand-in's line for a text field that got `id`, with the text the lookup gave.
std::string Shown(const std::string& id, const std::string& text) {
    return "release menu: " + id + " is " + text + "\n";
}

// The stand-in's rows lie at x 560 to 1360, 90 apart from y 300, 70 high; a row's label starts
// at x 580, centred on the row's height, in texels of at most the HUD's 6 pixels that keep the
// whole label within 760, each character 6 texels on from the one before.
constexpr double RowTop = 300, RowStep = 90, RowHeight = 70;
constexpr double LabelLeft = 580, LabelRoom = 760, LabelTexel = 6, LabelAdvance = 6;

// The band of row `n` above its label, a little inside.
Rect MenuRow(const Window& window, int n) {
    const double top = RowTop + RowStep * n + 3;
    return Layout(FitOf(window), 600, top, 1320, top + 8);
}

// Whether row `n` shows `text` in the stand-in's font: white at the middle of each dot the font
// has, not white at each one it has not. With `report`, the dots that differ are printed.
bool ShowsLabel(const Picture& shot, const Window& window, int n, const std::string& text,
                bool report) {
    const Fit fit = FitOf(window);
    const double texel = std::min(LabelTexel, LabelRoom / (LabelAdvance * text.size()));
    const double top =
        RowTop + RowStep * n + (RowHeight - texel * static_cast<double>(FontRows)) / 2;
    const auto white = [](Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; };
    int wrong = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int cell = FontCell(static_cast<unsigned char>(text[i]));
        for (int row = 0; row < FontRows; ++row) {
            for (int column = 0; column < FontColumns; ++column) {
                const bool dot = (release_font[cell][row] >> (FontColumns - 1 - column) & 1) != 0;
                const double x = LabelLeft + texel * (LabelAdvance * i + 1 + column + 0.5);
                const double y = top + texel * (row + 0.5);
                const double d = texel / 4;
                const Rgb c = shot.Mean(Layout(fit, x - d, y - d, x + d, y + d));
                if (white(c) != dot && report) {
                    std::printf("%s, row %d: '%c' dot %d,%d is %d %d %d\n", text.c_str(), n,
                                text[i], column, row, c.r, c.g, c.b);
                }
                wrong += white(c) != dot;
            }
        }
    }
    return wrong == 0;
}

// The stand-in's row colours: the highlighted row, the others and the port's row on the list.
constexpr Rgb Orange{255, 128, 13};
constexpr Rgb Grey{77, 77, 89};
constexpr Rgb Teal{26, 128, 140};

// Whether the shot shows the menu's first rows in the colours given, row by row.
bool ShowsRows(const Picture& shot, const Window& window, const std::vector<Rgb>& colours) {
    for (std::size_t n = 0; n < colours.size(); ++n) {
        if (shot.Share(MenuRow(window, static_cast<int>(n)), colours[n], 30) < 0.9) {
            return false;
        }
    }
    return true;
}

void PrintRows(const std::string& what, const Picture& shot, const Window& window) {
    for (int n = 0; n < 5; ++n) {
        PrintColour((what + " row " + std::to_string(n)).c_str(), shot.Mean(MenuRow(window, n)));
    }
}

// Polls the log until `text` occurs more than `seen` times; false after 10 s.
bool WaitForMore(Program& game, const std::string& text, std::size_t seen) {
    for (int i = 0; i < 100; ++i) {
        if (Count(game.Log(), text) > seen) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// A row and the label it shows.
struct Label {
    int row;
    std::string text;
};

// Shots until the rows show in those colours with those labels (or the limit passed), the last
// one kept as `name`; whether they show.
bool ShotShows(const Screen& screen, const Window& window, const std::string& name,
               const std::vector<Rgb>& colours, const std::vector<Label>& labels = {}) {
    const auto shows = [&](const Picture& seen, bool report) {
        bool all = ShowsRows(seen, window, colours);
        for (const Label& label : labels) {
            all = ShowsLabel(seen, window, label.row, label.text, report) && all;
        }
        return all;
    };
    // The picture can lag the game by seconds on a loaded machine.
    const auto shot = ShotUntil(
        screen, name, [&](const Picture& seen) { return shows(seen, false); }, 30s);
    if (!shot) {
        return false;
    }
    PrintRows(name, *shot, window);
    return shows(*shot, true);
}

// The stand-in draws each row of its menu as a plain quad with the port's label over it: the
// shots show the rows over the world, the highlight where the page put it and the labels the
// page gave. tests/system/data/menu_page.png is this case's shot of the page on its last visible
// row, made smaller, checked by eye: five rows over the world, labelled from Fog Shadows down to
// Bloom, the fifth one orange, and the page's scroll bar beside them.
TEST_F(MenuRun, TheGraphicsSettingsPageChangesBloomSavesItAndTheRendererTakesIt) {
    Screen screen(1280, 800, TestName());
    ASSERT_TRUE(screen.Up());
    UserFolder user;
    Program game(screen, user, {"--game", TheRelease().folder.string(), "-nolauncher"});
    const auto window = WindowOfFirstFrame(screen, game);
    ASSERT_TRUE(window);
    ASSERT_TRUE(game.WaitForLog("Orvane: the System Menu has a Graphics Settings row", 5s))
        << game.Log();
    // Before the menu opens its rows' places show the game's picture.
    const auto before = screen.Shot("before");
    ASSERT_TRUE(before);
    PrintRows("before", *before, *window);
    for (int n = 0; n < 5; ++n) {
        EXPECT_LT(before->Share(MenuRow(*window, n), Grey, 30), 0.1) << n;
    }

    ASSERT_TRUE(Tap(screen, "Escape"));
    ASSERT_TRUE(game.WaitForLog("release menu: the System Menu is open\n", 10s)) << game.Log();
    // The menu's three rows, its first one highlighted, and the port's row under them.
    EXPECT_TRUE(
        ShotShows(screen, *window, "menu", {Orange, Grey, Grey, Teal}, {{3, "Graphics Settings"}}))
        << "no Graphics Settings row under the menu's";
    // Up from the menu's first row onto the Graphics Settings row under the menu's three.
    ASSERT_TRUE(Tap(screen, "1"));
    EXPECT_TRUE(
        ShotShows(screen, *window, "list", {Grey, Grey, Grey, Orange}, {{3, "Graphics Settings"}}))
        << "the Graphics Settings row is not chosen";
    // Cross opens the page: its header and its first row's label come through the text hook in
    // English.
    ASSERT_TRUE(Tap(screen, "space"));
    ASSERT_TRUE(game.WaitForLog(Shown("orvane_gfx_header", "Graphics Settings"), 10s))
        << game.Log();
    EXPECT_NE(game.Log().find(Shown("orvane_gfx_l_Preset", "Preset")), std::string::npos)
        << game.Log();
    EXPECT_TRUE(ShotShows(screen, *window, "page", {Orange, Grey, Grey, Grey, Grey},
                          {{0, "Preset"}, {1, "Field of View"}}))
        << "the page does not show its five rows";

    // Bloom is the fourteenth row: thirteen rows down, the last visible one, under Anti-Aliasing.
    for (int i = 0; i < 13; ++i) {
        ASSERT_TRUE(Tap(screen, "3"));
    }
    ASSERT_TRUE(game.WaitForLog(Shown("orvane_gfx_l_Bloom", "Bloom"), 10s)) << game.Log();
    EXPECT_TRUE(ShotShows(screen, *window, "bloom-row", {Grey, Grey, Grey, Grey, Orange},
                          {{3, "Anti-Aliasing"}, {4, "Bloom"}}))
        << "the highlight is not on Bloom";
    const std::size_t offs = Count(game.Log(), Shown("orvane_gfx_v1_Off", "Off"));
    ASSERT_TRUE(Tap(screen, "2"));
    EXPECT_TRUE(WaitForMore(game, Shown("orvane_gfx_v1_Off", "Off"), offs))
        << "the changed row does not show Off\n"
        << game.Log();

    // Circle leaves the page: the settings are stored, and the renderer takes them.
    const std::size_t taken = Count(game.Log(), "Orvane: the renderer took the graphics settings");
    ASSERT_TRUE(Tap(screen, "r"));
    ASSERT_TRUE(game.WaitForLog("Orvane: the graphics settings are saved", 10s)) << game.Log();
    EXPECT_TRUE(WaitForMore(game, "Orvane: the renderer took the graphics settings", taken))
        << game.Log();
    EXPECT_EQ(game.Log().find("release menu: orvane_gfx_restart"), std::string::npos)
        << "a live setting asked for a restart\n"
        << game.Log();
    const auto config = ReadConfig(user);
    ASSERT_TRUE(config) << "config.json does not read";
    ASSERT_TRUE(config->contains("Orvane")) << config->dump(2);
    const nlohmann::json& orvane = (*config)["Orvane"];
    EXPECT_EQ(orvane.value("bloom", true), false) << orvane.dump(2);
    // Only Bloom changed: its neighbours keep the defaults.
    EXPECT_EQ(orvane.value("antialiasing", false), true) << orvane.dump(2);
    EXPECT_EQ(orvane.value("outlines", false), true) << orvane.dump(2);

    // OPTIONS on the menu's list closes it; the world goes on.
    ASSERT_TRUE(Tap(screen, "Escape"));
    ASSERT_TRUE(game.WaitForLog("release menu: the System Menu is closed\n", 10s)) << game.Log();
    const auto closed = ShotUntil(screen, "closed", [&](const Picture& shot) {
        return shot.Share(MenuRow(*window, 0), Grey, 30) < 0.1;
    });
    ASSERT_TRUE(closed);
    PrintRows("closed", *closed, *window);
    EXPECT_LT(closed->Share(MenuRow(*window, 0), Grey, 30), 0.1) << "the menu's rows stay";

    // A second visit makes the page's rows anew: the selection stays on Bloom, which now reads
    // Off from the stored settings; leaving without a change stores nothing.
    const std::string header = Shown("orvane_gfx_header", "Graphics Settings");
    const std::size_t offs_before = Count(game.Log(), Shown("orvane_gfx_v1_Off", "Off"));
    ASSERT_TRUE(Tap(screen, "Escape"));
    ASSERT_TRUE(Tap(screen, "1"));
    ASSERT_TRUE(Tap(screen, "space"));
    ASSERT_TRUE(WaitForMore(game, header, 1)) << game.Log();
    EXPECT_GT(Count(game.Log(), Shown("orvane_gfx_v1_Off", "Off")), offs_before) << game.Log();
    EXPECT_TRUE(
        ShotShows(screen, *window, "again", {Grey, Grey, Grey, Grey, Orange}, {{4, "Bloom"}}))
        << "the second visit lost the selection";
    ASSERT_TRUE(Tap(screen, "r"));
    ASSERT_TRUE(Tap(screen, "Escape"));
    ASSERT_TRUE(WaitForMore(game, "release menu: the System Menu is closed\n", 1)) << game.Log();
    EXPECT_EQ(Count(game.Log(), "Orvane: the graphics settings are saved"), 1u) << game.Log();

    // What the text fields got, on the test's output.
    std::istringstream lines(game.Log());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("release menu: ") != std::string::npos) {
            std::printf("%s\n", line.substr(line.find("release menu: ")).c_str());
        }
    }

    game.Signal(SIGTERM);
    EXPECT_EQ(game.Wait(30s), 0);
    EXPECT_EQ(game.ValidationErrors(), 0) << game.Stdout();
}

} // namespace
} // namespace SystemRun
