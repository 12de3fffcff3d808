/*
 * Tests how menu ids turn into text records, how tips are wrapped and composed, and where the
 * panel and its scroll bar sit. A synthetic game supplies memory and text functions, and Lookup
 * plays the game's template search and logs each request. Text picks a template by the id, puts
 * its own words into a record and keeps that record for later calls. A tip has to be composed by
 * UpdatePanel before Text serves it or DrawTip draws it. This state outlives a call, so the
 * fixture resets it around each test.
 */
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/language/language.h"
#include "graphics/orvane/menus/graphics_menu.h"
#include "graphics/orvane/menus/graphics_rows.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/synthetic_game.h"

namespace {

using namespace Orvane;
using OrvaneTest::GameCall;
using OrvaneTest::SyntheticGame;

// Offset in the synthetic game's memory where SetLanguage stores the pointer to the language code.
constexpr std::uint64_t LanguageCell = 0x1CDF800;

// The game's template records: a 28-byte head whose first byte names the template, no text.
struct Templates {
    // Filled on first request. Map nodes do not move and a filled record is not resized, so the
    // pointers Lookup returns stay valid for the whole test.
    std::map<std::string, std::vector<std::uint8_t>> records;
    // Template ids in the order they were requested, failed requests included.
    std::vector<std::string> asked;
    bool answer = true;
};
// Lookup is passed as a plain function pointer and cannot capture the fixture, so it reaches the
// current test's templates through this pointer.
Templates* g_templates = nullptr;

// Logs the id before it looks at `answer`, so a refused request counts too. A new template gets 32
// zero bytes with a mark at byte 8, by which From recognises it later.
const void* Lookup(const void*, const char* id) {
    g_templates->asked.emplace_back(id);
    if (!g_templates->answer) {
        return nullptr;
    }
    auto& record = g_templates->records[id];
    if (record.empty()) {
        record.assign(32, 0);
        // operator[] has already added the entry, so the first template is marked 1 and the second
        // 2. A zero there would look like an unmarked record.
        record[8] = static_cast<std::uint8_t>(g_templates->records.size());
    }
    return record.data();
}

// Reads the words back from a finished record: a 16-bit length at byte 2 and the text from byte
// 28. The length bounds the text, so no terminator is needed.
std::string Words(const void* record) {
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    std::uint16_t size;
    std::memcpy(&size, bytes + 2, 2);
    return std::string(reinterpret_cast<const char*>(bytes + 28), size);
}

class GraphicsMenuText : public ::testing::Test {
protected:
    void SetUp() override {
        g_templates = &templates;
        GraphicsMenu::ResetTextsForTests();
        MenuText::SetGame(reinterpret_cast<char*>(game.Base()));
    }
    void TearDown() override {
        // Writes into the game's memory, so it comes while the game is still set. MenuText then
        // has to let go of that memory because it ends with the fixture.
        SetLanguage(nullptr);
        MenuText::SetGame(nullptr);
        GraphicsMenu::ResetTextsForTests();
        g_templates = nullptr;
    }
    void SetLanguage(const char* code) {
        // Stores the address and not the characters, so the code must outlive its use, as a string
        // literal does. A null code stores zero.
        const auto at = reinterpret_cast<std::uint64_t>(code);
        std::memcpy(game.Bytes(LanguageCell), &at, sizeof(at));
    }
    // Whether the record came from this template.
    bool From(const void* record, const char* template_id) {
        // operator[] adds an empty record for a template nobody requested. The emptiness test then
        // gives false before byte 8 is read.
        const auto& t = templates.records[template_id];
        return !t.empty() && static_cast<const std::uint8_t*>(record)[8] == t[8];
    }
    // The game's layout hands back a copy of the id; its measure makes every byte 10 wide.
    void GameTextFunctions() {
        format.answer = [this](GameCall& call) {
            // The id arrives in register 1. The copy is kept in the fixture so the returned
            // pointer stays valid until the next layout call, and so a test can see which id was
            // laid out last.
            laid = reinterpret_cast<const char*>(call.registers[1]);
            return reinterpret_cast<std::uint64_t>(laid.c_str());
        };
        measure.answer = [](GameCall& call) {
            // The text is in register 3; registers 0 and 1 hold the addresses that receive width
            // and height. "VSync" measures 50 by 30.
            const auto* text = reinterpret_cast<const char*>(call.registers[3]);
            const float width = 10.0f * static_cast<float>(std::strlen(text));
            const float height = 30.0f;
            std::memcpy(reinterpret_cast<void*>(call.registers[0]), &width, 4);
            std::memcpy(reinterpret_cast<void*>(call.registers[1]), &height, 4);
            return std::uint64_t{0};
        };
        game.GameFunction(0x150BF70, &format);
        game.GameFunction(0x150CE90, &measure);
        game.GameFunction(0x150C110, &draw);
    }
    GraphicsMenu::PanelInput Shown(int row) {
        GraphicsMenu::PanelInput in;
        in.active = true;
        in.selected_row = row;
        // In the scroll bar test one unit is 100 pixels with y pointing up: y1 = 1 becomes -100,
        // y5 = -3 becomes 300 and x1 = -2 becomes -200.
        in.y1 = 1.0f;
        in.y5 = -3.0f;
        in.x1 = -2.0f;
        in.row_opacity = 1.0f;
        in.element_opacity = 1.0f;
        return in;
    }

    SyntheticGame game;
    Templates templates;
    GameCall format, measure, draw;
    std::string laid;
};

TEST_F(GraphicsMenuText, EveryIdGetsItsTemplateAndWords) {
    const struct {
        const char* id;
        const char* template_id;
        const char* words;
    } cases[] = {
        {"orvane_gfx_menu_1", "ui_system_menu_1_1_6", "Graphics Settings"},
        {"orvane_gfx_menu_2", "ui_system_menu_2_1_6", "Graphics Settings"},
        {"orvane_gfx_header", "ui_system_menu_header_2_6", "Graphics Settings"},
        {"orvane_gfx_restart", "ui_menu_yesno_system_1",
         "Some changes take effect the next time the game starts."},
        {"orvane_gfx_blank_1", "ui_system_menu_1_6_4", ""},
        {"orvane_gfx_blank_2", "ui_system_menu_2_6_4", ""},
        {"orvane_gfx_blank_", "ui_system_menu_3_4_1", ""},
        {"orvane_gfx_blank_x", "ui_system_menu_3_4_1", ""},
        {"orvane_gfx_l_Bloom", "ui_system_menu_3_4_1", "Bloom"},
        {"orvane_gfx_v1_Ultra", "ui_system_menu_1_6_4", "Ultra"},
        {"orvane_gfx_v2_Ultra", "ui_system_menu_2_6_4", "Ultra"},
        {"orvane_gfx_slider_Brightness", "ui_system_menu_1_5_2", "Brightness"},
    };
    for (const auto& c : cases) {
        const void* record = GraphicsMenu::Text(nullptr, c.id, &Lookup);
        ASSERT_NE(record, nullptr) << c.id;
        // The ids in the table are all different, so none is served from the cache and the last
        // request belongs to this id.
        EXPECT_EQ(templates.asked.back(), c.template_id) << c.id;
        EXPECT_TRUE(From(record, c.template_id)) << c.id;
        EXPECT_EQ(Words(record), c.words) << c.id;
    }
    // Not served: the lookup is not even asked.
    templates.asked.clear();
    // The tip for Shadows is refused here because no panel update has composed it yet.
    for (const char* id : {"orvane_gfx_blank_12", "orvane_gfx_tip_Shadows", "orvane_gfx_tip_Nope",
                           "orvane_gfx_", "orvane_gfx_other", "orvane_photo_hide", "ui_x"}) {
        EXPECT_EQ(GraphicsMenu::Text(nullptr, id, &Lookup), nullptr) << id;
    }
    EXPECT_EQ(GraphicsMenu::Text(nullptr, nullptr, &Lookup), nullptr);
    EXPECT_TRUE(templates.asked.empty());
}

TEST_F(GraphicsMenuText, TheFirstLookupStaysAndAMissingTemplateIsTriedAgain) {
    SetLanguage("FR");
    // Taking the expected words from the language table keeps the test independent of the
    // translation itself.
    const std::string french = Language::Lookup(2, "Graphics Settings");
    templates.answer = false;
    // The failed request must not be remembered, or the next call would return null although the
    // template is there by then.
    EXPECT_EQ(GraphicsMenu::Text(nullptr, "orvane_gfx_menu_1", &Lookup), nullptr);
    templates.answer = true;
    const void* first = GraphicsMenu::Text(nullptr, "orvane_gfx_menu_1", &Lookup);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Words(first), french);
    SetLanguage("DE");
    const std::size_t asked = templates.asked.size();
    EXPECT_EQ(GraphicsMenu::Text(nullptr, "orvane_gfx_menu_1", &Lookup), first);
    EXPECT_EQ(templates.asked.size(), asked) << "a cached id does not ask the game";
    EXPECT_EQ(Words(first), french);
}

float Bytes(const std::string& text, void*) {
    return static_cast<float>(text.size());
}
// Every character one wide.
float Characters(const std::string& text, void*) {
    float n = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have 10 as their top bits and add nothing, so "影" with its
        // three bytes counts as one.
        n += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80 ? 1.0f : 0.0f;
    }
    return n;
}

TEST_F(GraphicsMenuText, WrapsAtSpacesAndBetweenWideCharacters) {
    // "one two" is 7 wide and adding " three" would make 13. "three four" is 10, still one over
    // the limit, so it is split as well.
    EXPECT_EQ(GraphicsMenu::Wrap("one two three four", 9, &Bytes, nullptr), "one two\nthree\nfour");
    EXPECT_EQ(GraphicsMenu::Wrap("a  b", 9, &Bytes, nullptr), "a b");
    EXPECT_EQ(GraphicsMenu::Wrap("", 9, &Bytes, nullptr), "");
    // A single word wider than the limit stays whole and overflows its line.
    EXPECT_EQ(GraphicsMenu::Wrap("averylongword x", 4, &Bytes, nullptr), "averylongword\nx");
    // Four characters a line: "。" never starts one, "「" never ends one.
    EXPECT_EQ(GraphicsMenu::Wrap("影の品質。影", 4, &Characters, nullptr), "影の品\n質。影");
    // A plain break after four characters would leave "「" at the end of the first line, so it
    // moves down with the text it opens.
    const std::string wrapped = GraphicsMenu::Wrap("あいう「えお」か", 4, &Characters, nullptr);
    EXPECT_EQ(wrapped, "あいう\n「えお」\nか");
    // Latin words stay whole beside wide text.
    EXPECT_EQ(GraphicsMenu::Wrap("GPUの負荷", 3, &Characters, nullptr), "GPU\nの負荷");
}

TEST_F(GraphicsMenuText, TipsAreComposedOnceShownWithTheirEffectBlock) {
    GameTextFunctions();
    const int shadows = *GraphicsMenu::FindRow("Shadows");
    const auto now = std::chrono::steady_clock::now();
    // Hidden by the notice: nothing composed.
    auto in = Shown(shadows);
    in.notice_open = true;
    GraphicsMenu::UpdatePanel(in, now);
    EXPECT_EQ(GraphicsMenu::ComposedTip(shadows), "");
    EXPECT_EQ(GraphicsMenu::Text(nullptr, "orvane_gfx_tip_Shadows", &Lookup), nullptr);

    GraphicsMenu::UpdatePanel(Shown(shadows), now);
    const std::string tip = GraphicsMenu::ComposedTip(shadows);
    EXPECT_NE(tip.find("\n\nEffect on performance:\nGPU: "), std::string::npos) << tip;
    EXPECT_NE(tip.find("\nVRAM: "), std::string::npos);
    EXPECT_NE(tip.find("\nCPU: "), std::string::npos);
    EXPECT_GT(GraphicsMenu::LabelScale(shadows), 0.0f);
    // A scale above zero shows that the label was measured; 1.1 is the largest it may get.
    EXPECT_LE(GraphicsMenu::LabelScale(shadows), 1.1f);
    const void* record = GraphicsMenu::Text(nullptr, "orvane_gfx_tip_Shadows", &Lookup);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Words(record), tip);
    // Lines fit the panel at the tip's scale of 0.8.
    const float wrap = GraphicsMenu::CurrentPanel().width / 0.8f;
    const std::string body = tip.substr(0, tip.find("\n\n"));
    // `<=` lets a body that ends in a line break check its last, empty line. Without a further
    // break, `end` is the body's size and the next start lies past it, which ends the loop.
    for (std::size_t at = 0; at <= body.size();) {
        const std::size_t end = std::min(body.find('\n', at), body.size());
        const std::string line = body.substr(at, end - at);
        // A line without a space may be one long word, which wrapping does not break, so it may
        // exceed the width.
        if (line.find(' ') != std::string::npos) {
            EXPECT_LE(10.0f * line.size(), wrap) << line;
        }
        at = end + 1;
    }

    // These rows have zero for all three effects, so their tips come without the performance
    // block.
    for (const char* name : {"VSync", "FPS Cap"}) {
        const int row = *GraphicsMenu::FindRow(name);
        GraphicsMenu::UpdatePanel(Shown(row), now);
        const std::string plain = GraphicsMenu::ComposedTip(row);
        EXPECT_FALSE(plain.empty()) << name;
        EXPECT_EQ(plain.find("Effect on performance:"), std::string::npos) << name;
    }

    // The draw lays out the label and the tip and draws both.
    GraphicsMenu::DrawTip();
    EXPECT_EQ(draw.calls, 2u);
    // The last layout was the tip's, so the label is laid out before it.
    EXPECT_EQ(laid, "orvane_gfx_tip_FPS Cap");
}

TEST_F(GraphicsMenuText, ALabelTheGameCannotLayOutLeavesTheTipUnmeasured) {
    GameTextFunctions();
    // Returns a register value in place of a laid-out copy, which counts as a failed layout. The
    // label then gets no scale, no tip is composed and DrawTip has nothing to draw.
    format.answer = [](GameCall& call) { return call.registers[2]; };
    GraphicsMenu::UpdatePanel(Shown(3), std::chrono::steady_clock::now());
    EXPECT_EQ(GraphicsMenu::ComposedTip(3), "");
    EXPECT_EQ(GraphicsMenu::LabelScale(3), 0.0f);
    GraphicsMenu::DrawTip();
    EXPECT_EQ(draw.calls, 0u);
}

TEST_F(GraphicsMenuText, TheThumbGlidesToTheEndsOfTheTrack) {
    GameTextFunctions();
    const auto start = std::chrono::steady_clock::now();
    auto in = Shown(0);
    // 32 is the last possible top row, 37 rows less the five shown, so the thumb belongs at the
    // bottom of the track.
    in.top_row = 32;
    UiCapture::ScrollBar bar = GraphicsMenu::UpdatePanel(in, start);
    // Track from (-100 - 58) + 540 to (300 + 52) + 540; x 330 - 200 + 960.
    EXPECT_FLOAT_EQ(bar.track_top, 382.0f);
    EXPECT_FLOAT_EQ(bar.track_bottom, 892.0f);
    EXPECT_FLOAT_EQ(bar.x, 1090.0f);
    EXPECT_FLOAT_EQ(bar.width, 10.0f);
    // The thumb covers the share of rows shown: 510 * 5 / 37 is about 68.9.
    EXPECT_FLOAT_EQ(bar.thumb_bottom - bar.thumb_top, 510.0f * 5.0f / 37.0f);
    EXPECT_FLOAT_EQ(bar.thumb_bottom, bar.track_bottom) << "the first update jumps";
    EXPECT_FLOAT_EQ(bar.opacity, 1.0f);

    in.top_row = 0;
    // After 60 ms the thumb is still between the ends; after 600 ms it has arrived to within a
    // tenth of a pixel.
    bar = GraphicsMenu::UpdatePanel(in, start + std::chrono::milliseconds(60));
    EXPECT_GT(bar.thumb_top, bar.track_top);
    EXPECT_LT(bar.thumb_bottom, bar.track_bottom);
    bar = GraphicsMenu::UpdatePanel(in, start + std::chrono::milliseconds(600));
    EXPECT_NEAR(bar.thumb_top, bar.track_top, 0.1f);
    EXPECT_FLOAT_EQ(GraphicsMenu::CurrentPanel().x, 1135.0f);
    EXPECT_FLOAT_EQ(GraphicsMenu::CurrentPanel().y, 382.0f);

    // A short track keeps a 48-high thumb; the notice dims the bar and hides the panel.
    in.y5 = 0.5f;
    in.notice_open = true;
    in.row_opacity = 2.0f;
    in.element_opacity = 0.5f;
    bar = GraphicsMenu::UpdatePanel(in, start + std::chrono::milliseconds(700));
    // The track now runs from 382 to 542. Its share would be 160 * 5 / 37, about 21.6, so the
    // minimum height applies.
    EXPECT_FLOAT_EQ(bar.thumb_bottom - bar.thumb_top, 48.0f);
    // The element opacity of 0.5 is dimmed to 0.06. The row opacity of 2 does not raise it.
    EXPECT_FLOAT_EQ(bar.opacity, 0.5f * 0.12f);
    EXPECT_EQ(GraphicsMenu::CurrentPanel().opacity, 0.0f);

    // Off the page: all zero, and the next showing jumps again.
    bar = GraphicsMenu::UpdatePanel(GraphicsMenu::PanelInput{}, start);
    EXPECT_EQ(bar.track_bottom, 0.0f);
    EXPECT_EQ(bar.opacity, 0.0f);
    // A scroll of -1 marks that there is no position to glide from.
    EXPECT_EQ(GraphicsMenu::CurrentPanel().scroll, -1.0f);
}

} // namespace
