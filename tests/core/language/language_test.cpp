// Language tables and text lookup, on tables the tests supply and on the built-in ones, and
// the built-in tables against the texts the program's screens look up.
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/emulator_settings.h"
#include "core/language/language.h"
#include "resources/embedded_fs.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

namespace Language = Orvane::Language;
using Json = nlohmann::json;

// Owns the JSON text of the test tables by path. TestTables hands out views into these strings, so
// an entry must not be changed or erased while a view of it is in use.
std::map<std::string, std::string>& Tables() {
    static std::map<std::string, std::string> tables;
    return tables;
}
// Counts the requests for each path, those for a missing table included, so that tests can tell a
// fresh read from a remembered result.
std::map<std::string, int>& Reads() {
    static std::map<std::string, int> reads;
    return reads;
}

// Stands in for the program's table source. A path without an entry gives nullopt, which is how a
// language without a table looks to the lookup code.
std::optional<std::string_view> TestTables(const std::string& path) {
    ++Reads()[path];
    const auto found = Tables().find(path);
    if (found == Tables().end()) {
        return std::nullopt;
    }
    return std::string_view{found->second};
}

// PathOf(22) gives "src/resources/languages/22.json". The test source and the built-in resources
// are both keyed by this form, so it has to match the path the language code asks for.
std::string PathOf(int id) {
    return "src/resources/languages/" + std::to_string(id) + ".json";
}

// Installs a fresh set of small tables before each test. Between them they cover a base, a base
// that names itself, a chain longer than is followed, damaged JSON and entries of the wrong type.
class LanguageTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        settings = EmulatorSettingsImpl::GetInstance();
        // Language 1 is English and has no table here, so tests start with keys coming back as
        // their own text.
        settings->general.console_language.value = 1;
        Tables().clear();
        Reads().clear();
        Add(2, {{"name", "Français (France)"},
                {"strings",
                 {{"Cancel", "Annuler"},
                  {"Controller ({0})", "Manette ({0})"},
                  {"Only in French", "Seulement en français"},
                  {"Not a text", 5}}}});
        Add(22,
            {{"name", "Français (Canada)"}, {"base", 2}, {"strings", {{"Cancel", "Canceller"}}}});
        // Names itself as its base, so following it would never end without a limit.
        Add(50, {{"name", "Loop"}, {"base", 50}, {"strings", {{"Cancel", "Loop"}}}});
        // Table 51 is cut off and does not parse, while table 52 parses but is an array. Both have
        // to be treated as damaged.
        Tables()[PathOf(51)] = "{\"name\": \"Broken\", \"strings\": {";
        Tables()[PathOf(52)] = "[1, 2, 3]";
        Add(53, {{"name", "No strings"}, {"base", 2}, {"strings", "nothing"}});
        // The bases of 54 and 55 are the string "2" and the floating-point 2.0. Neither is a JSON
        // integer, so table 2 must not be merged into them.
        Add(54, {{"base", "2"}, {"strings", {{"Back", "Retour"}}}});
        Add(55, {{"base", 2.0}, {"strings", {{"Back", "Retour"}}}});
        // Tables 56 to 59 form a chain of four, one more than is followed. "A" is in both 56 and
        // 58, which shows which of two entries wins.
        Add(56, {{"base", 57}, {"strings", {{"A", "a56"}}}});
        Add(57, {{"base", 58}, {"strings", {{"B", "b57"}}}});
        Add(58, {{"base", 59}, {"strings", {{"C", "c58"}, {"A", "a58"}}}});
        Add(59, {{"strings", {{"D", "d59"}}}});
        Add(60, {{"strings", {{"Back", "Zurück"}}}});
        // Installed once the tables are complete. Tests that translate before calling Set rely on
        // no language being chosen yet at this point.
        Language::SetTableSource(&TestTables);
        // Starts the counts from zero, whatever was read while the source was being installed.
        Reads().clear();
    }
    void TearDown() override {
        // Takes TestTables out of use, since the BuiltInTables tests install no source of their
        // own and expect the program's tables.
        Language::SetTableSource(nullptr);
        settings->general.console_language.value = 1;
        LoggedTest::TearDown();
    }
    // Nested braces whose inner lists are pairs starting with a string become a JSON object.
    // Dumping it to text sends the table through the same parsing as a real one.
    static void Add(int id, const Json& table) {
        Tables()[PathOf(id)] = table.dump();
    }

    std::shared_ptr<EmulatorSettingsImpl> settings;
};

TEST_F(LanguageTest, EnglishReturnsEveryKeyWithItsPlaceholdersFilled) {
    EXPECT_EQ(Language::Current(), 1);
    struct Case {
        const char* key;
        std::vector<std::string> arguments;
        const char* expected;
    };
    // Surplus arguments are ignored, and a placeholder without an argument stays as it is. For
    // "{0}-{1}" with "{1}" and "b", index 0 first gives "{1}-{1}" and index 1 then gives "b-b". In
    // "{10} is not {1}0" the closing brace is part of the match, so "{1}" does not hit "{10}".
    const Case cases[] = {
        {"Controller ({0})", {"A"}, "Controller (A)"},
        {"Controller ({0})", {"A", "B"}, "Controller (A)"},
        {"Controller ({0})", {}, "Controller ({0})"},
        {"{0} and {0}", {"x"}, "x and x"},
        {"{} and {:X} stay", {"x"}, "{} and {:X} stay"},
        {"Progress: {0}% ({1}/{2})", {"50", "1", "2"}, "Progress: 50% (1/2)"},
        // Text put in for a lower index is searched again for a higher one, never for its own.
        {"{0}-{1}", {"{1}", "b"}, "b-b"},
        {"[{0}]", {"{0}{0}"}, "[{0}{0}]"},
        {"{10} is not {1}0", {"a", "b"}, "{10} is not b0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Language::Translate(c.key, c.arguments), c.expected) << c.key;
    }
}

TEST_F(LanguageTest, TheCurrentLanguageComesFromTheSettingOnce) {
    settings->general.console_language.value = 2;
    // The first use reads the setting and keeps the language, so the change to 22 below has no
    // effect until Set(-1) drops it.
    EXPECT_EQ(Language::Translate("Cancel"), "Annuler");
    EXPECT_EQ(Language::Current(), 2);
    // Later changes of the setting are not seen until Set.
    settings->general.console_language.value = 22;
    EXPECT_EQ(Language::Current(), 2);
    // A negative id reads the setting again.
    Language::Set(-1);
    EXPECT_EQ(Language::Current(), 22);
    EXPECT_EQ(Language::Translate("Cancel"), "Canceller");
    // A negative setting is read again on every use.
    settings->general.console_language.value = -3;
    Language::Set(-1);
    Reads().clear();
    EXPECT_EQ(Language::Current(), -3);
    EXPECT_EQ(Language::Current(), -3);
    EXPECT_EQ(Language::Translate("Cancel"), "Cancel");
    // Two calls of Current and one of Translate each went back to the setting and asked for the
    // table again, which makes three requests. No table exists for -3, so the key came back as the
    // text.
    EXPECT_EQ(Reads()[PathOf(-3)], 3);
    // The game-specific value wins in the normal mode, the user's in the global one.
    settings->general.console_language.value = 2;
    settings->general.console_language.game_specific_value = 22;
    Language::Set(-1);
    EXPECT_EQ(Language::Current(), 22);
    settings->config_mode = ConfigMode::Global;
    Language::Set(-1);
    EXPECT_EQ(Language::Current(), 2);
    // TearDown resets just the plain value, so the mode and the game-specific value have to be put
    // back here or they would carry over to later tests through the settings instance.
    settings->config_mode = ConfigMode::Normal;
    settings->general.console_language.game_specific_value.reset();
}

TEST_F(LanguageTest, SetMergesBasesAndReplacesEveryEntry) {
    Language::Set(22);
    EXPECT_EQ(Language::Current(), 22);
    // Tables 22 and 2 both hold "Cancel", and the language's own entry wins over its base's. The
    // next two texts exist only in table 2 and so come through the base.
    EXPECT_EQ(Language::Translate("Cancel"), "Canceller");
    EXPECT_EQ(Language::Translate("Only in French"), "Seulement en français");
    EXPECT_EQ(Language::Translate("Controller ({0})", {"B"}), "Manette (B)");
    // Its value in table 2 is the number 5, and a value that is not a string is treated as absent.
    EXPECT_EQ(Language::Translate("Not a text"), "Not a text");
    // The same id again reads nothing.
    Reads().clear();
    Language::Set(22);
    EXPECT_TRUE(Reads().empty());
    // Another id replaces everything, keys the new language lacks included.
    Language::Set(60);
    EXPECT_EQ(Language::Translate("Only in French"), "Only in French");
    EXPECT_EQ(Language::Translate("Back"), "Zurück");
    // A chain is followed to three tables.
    Language::Set(56);
    EXPECT_EQ(Language::Translate("A"), "a56");
    EXPECT_EQ(Language::Translate("B"), "b57");
    EXPECT_EQ(Language::Translate("C"), "c58");
    // "D" is only in table 59, the fourth of the chain, so the key comes back. "A" above is "a56"
    // and not "a58" because the table nearest the start wins.
    EXPECT_EQ(Language::Translate("D"), "D");
    // Bases that are not integers are not followed; "strings" that is no object adds nothing.
    Language::Set(54);
    // Had the base "2" been followed, this would be "Annuler".
    EXPECT_EQ(Language::Translate("Cancel"), "Cancel");
    EXPECT_EQ(Language::Translate("Back"), "Retour");
    Language::Set(55);
    EXPECT_EQ(Language::Translate("Cancel"), "Cancel");
    Language::Set(53);
    // The table's own "strings" is unusable, yet its integer base 2 is still followed.
    EXPECT_EQ(Language::Translate("Cancel"), "Annuler");
}

TEST_F(LanguageTest, ASelfReferencingBaseStopsAfterThreeTables) {
    Language::Set(50);
    // Three reads of the same path are the starting table and two steps to its base, after which
    // the limit ends the loop.
    EXPECT_EQ(Reads()[PathOf(50)], 3);
    EXPECT_EQ(Language::Translate("Cancel"), "Loop");
    Reads().clear();
    EXPECT_EQ(Language::Lookup(50, "Missing"), "Missing");
    // Lookup walks the chain again even though 50 is the current language, so a missing key costs
    // three more reads.
    EXPECT_EQ(Reads()[PathOf(50)], 3);
}

TEST_F(LanguageTest, LookupReadsTheGivenLanguageOnly) {
    Language::Set(60);
    EXPECT_EQ(Language::Lookup(22, "Cancel"), "Canceller");
    EXPECT_EQ(Language::Lookup(22, "Only in French"), "Seulement en français");
    // Lookup takes no arguments for placeholders and returns them unfilled, unlike Translate.
    EXPECT_EQ(Language::Lookup(22, "Controller ({0})"), "Manette ({0})");
    EXPECT_EQ(Language::Lookup(56, "C"), "c58");
    EXPECT_EQ(Language::Lookup(56, "D"), "D");
    // The test source has no table for 0, so the key itself is the result.
    EXPECT_EQ(Language::Lookup(0, "Cancel"), "Cancel");
    EXPECT_EQ(Language::Lookup(2, "Not a text"), "Not a text");
    // The current language is untouched.
    EXPECT_EQ(Language::Current(), 60);
    // Table 60 holds only "Back". "Annuler" or "Canceller" here would mean that the lookups had
    // leaked into the current language's entries.
    EXPECT_EQ(Language::Translate("Cancel"), "Cancel");
}

TEST_F(LanguageTest, DisplayNames) {
    // Neither 18 nor 1 has a test table, so the two English names do not come from one. For other
    // ids the name is the table's, or the id in digits when there is no table (31, -1) or the
    // table has no name (54).
    EXPECT_EQ(Language::DisplayName(18), "English (United Kingdom)");
    EXPECT_EQ(Language::DisplayName(1), "English (United States)");
    EXPECT_EQ(Language::DisplayName(2), "Français (France)");
    EXPECT_EQ(Language::DisplayName(31), "31");
    EXPECT_EQ(Language::DisplayName(-1), "-1");
    EXPECT_EQ(Language::DisplayName(54), "54");
}

TEST_F(LanguageTest, ADamagedTableLogsItsErrorAndFallsBackToEnglish) {
    // One table that does not parse and one that parses to an array must give the same log line
    // and the same fallbacks.
    for (const int id : {51, 52}) {
        Language::Set(id);
        EXPECT_EQ(Language::Translate("Cancel"), "Cancel");
        EXPECT_EQ(Language::Lookup(id, "Cancel"), "Cancel");
        EXPECT_EQ(Language::DisplayName(id), std::to_string(id));
        const std::string line =
            LoggedLine("Orvane: the language table " + PathOf(id) + " is not a JSON object");
        EXPECT_NE(line.find("<Error>"), std::string::npos) << Logged();
        EXPECT_NE(line.find("[Loader]"), std::string::npos) << line;
    }
}

// The built-in tables, read through the program's own resources.
class BuiltInTables : public Test::LoggedTest {
protected:
    void TearDown() override {
        Language::Set(-1);
        LoggedTest::TearDown();
    }
};

// The numbered and formatting placeholders of a text (and the number of "Volume: %d"), sorted.
std::multiset<std::string> Placeholders(const std::string& text) {
    // Matches "{}", "{0}", "{:X}" and "%d", but not a plain percent sign. "Progress: {0}%
    // ({1}/{2})" gives {0}, {1} and {2}. A multiset lets a translation reorder its placeholders,
    // while a dropped or doubled one still shows as a difference.
    static const std::regex pattern{R"(\{[0-9]*(:[A-Za-z0-9.]+)?\}|%d)"};
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

TEST_F(BuiltInTables, EveryTableLoadsWithItsNameAndBase) {
    struct Table {
        int id;
        const char* name;
        int base;
    };
    // A base of -1 is this test's mark for a table that must have no "base" key at all.
    const Table tables[] = {
        {0, "日本語", -1},
        {2, "Français (France)", -1},
        {3, "Español (España)", -1},
        {4, "Deutsch", -1},
        {5, "Italiano", -1},
        {6, "Nederlands", -1},
        {7, "Português (Portugal)", 17},
        {8, "Русский", -1},
        {9, "한국어", -1},
        {10, "中文 (繁體)", -1},
        {11, "中文 (简体)", -1},
        {12, "Suomi", -1},
        {13, "Svenska", -1},
        {14, "Dansk", -1},
        {15, "Norsk", -1},
        {16, "Polski", -1},
        {17, "Português (Brasil)", -1},
        {19, "Türkçe", -1},
        {20, "Español (Latinoamérica)", 3},
        {21, "العربية", -1},
        {22, "Français (Canada)", 2},
        {23, "Čeština", -1},
        {24, "Magyar", -1},
        {25, "Ελληνικά", -1},
        {26, "Română", -1},
        {27, "ไทย", -1},
        {28, "Tiếng Việt", -1},
        {29, "Bahasa Indonesia", -1},
        {30, "Українська", -1},
    };
    const auto files = Resources::LanguagesFilesystem();
    for (const Table& t : tables) {
        SCOPED_TRACE(t.id);
        const auto view = files.Open(PathOf(t.id));
        // With exceptions turned off, text that does not parse gives a discarded value. That is no
        // object, so the assertion below stops the test before the table is indexed.
        const Json table = Json::parse(view.begin, view.end, nullptr, false, false);
        ASSERT_TRUE(table.is_object());
        EXPECT_EQ(table["name"], t.name);
        EXPECT_EQ(Language::DisplayName(t.id), t.name);
        if (t.base >= 0) {
            EXPECT_EQ(table["base"], t.base);
        } else {
            EXPECT_FALSE(table.contains("base"));
        }
        ASSERT_TRUE(table["strings"].is_object());
        // Each key is the English text itself, so comparing the placeholders of key and value
        // shows whether a translation can be filled with the same arguments.
        for (const auto& [key, value] : table["strings"].items()) {
            ASSERT_TRUE(value.is_string()) << key;
            EXPECT_EQ(Placeholders(value.get<std::string>()), Placeholders(key))
                << key << " -> " << value.get<std::string>();
        }
    }
    // The English languages need no table, because a key without an entry is returned as the text.
    for (const int english : {1, 18}) {
        EXPECT_FALSE(files.Exists(PathOf(english)));
    }
    // The DisplayName calls above read the same tables through the language code, which would have
    // logged a damaged one.
    EXPECT_FALSE(LoggedContains("is not a JSON object"));
}

} // namespace

namespace {

TEST_F(BuiltInTables, ThePortsTextsComeTranslatedThroughTheirBases) {
    Language::Set(22);
    EXPECT_EQ(Language::Translate("Trophies"), "Trophées");
    EXPECT_EQ(Language::Translate("listing the GPUs"), "l'énumération des processeurs graphiques");
    Language::Set(7);
    EXPECT_EQ(Language::Translate("Show Earned Trophies"), "Mostrar troféus obtidos");
    EXPECT_EQ(Language::Translate("No trophies found."), "Nenhum troféu encontrado.");
    Language::Set(20);
    EXPECT_EQ(Language::Translate("Progress: {0}% ({1}/{2})", {"50", "1", "2"}),
              "Progreso: 50 % (1/2)");
    EXPECT_EQ(Language::Lookup(0, "Trophies"), "トロフィー");
    // A key that the table lacks comes back unchanged, also in a language that has a table.
    EXPECT_EQ(Language::Lookup(0, "Not a text of the port"), "Not a text of the port");
    EXPECT_EQ(Language::Lookup(1, "Trophies"), "Trophies");
    // The menus' texts, through a base too; English where a table has no entry.
    EXPECT_EQ(Language::Lookup(4, "Exit to Desktop"), "Zum Desktop beenden");
    EXPECT_EQ(Language::Lookup(0, "Effect on performance:"), "パフォーマンスへの影響：");
    Language::Set(22);
    EXPECT_EQ(Language::Translate("Graphics Settings"), "Paramètres graphiques");
    EXPECT_EQ(Language::Lookup(12, "Graphics Settings"), "Graphics Settings");
    // The Graphics Settings rows and values, the sliders and the loading tip.
    EXPECT_EQ(Language::Lookup(4, "Volumetric Fog"), "Volumetrischer Nebel");
    EXPECT_EQ(Language::Lookup(11, "Triple Buffered"), "三缓冲");
    EXPECT_EQ(Language::Lookup(20, "Low Energy Alert"), "Aviso de energía baja");
    EXPECT_EQ(Language::Lookup(7, "Hide UI"), "Ocultar interface");
    // substr counts bytes: the Korean syllable takes three in UTF-8 and the colon one, so the
    // first four are exactly "팁:".
    EXPECT_EQ(Language::Lookup(9, "TIP: if the display looks blurry, make sure the monitor "
                                  "resolution setting in System Menu > Graphics matches your "
                                  "monitor resolution")
                  .substr(0, 4),
              "팁:");
}

} // namespace

namespace {

// Every table the program carries: 0 to 30 but the two English ones.
constexpr int TableIds[] = {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                            16, 17, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

// A Name is an identifier or keyword, a Text holds a literal's contents without its quotes, and a
// Mark is one character, so "::" comes as two marks.
struct Token {
    enum class Kind { Name, Text, Mark } kind;
    std::string text;
};

// C++ source as names, string literals (their value) and single punctuation marks; comments,
// numbers and character literals are dropped.
std::vector<Token> Tokens(const std::string& code) {
    std::vector<Token> tokens;
    const auto is_name = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    };
    std::size_t i = 0;
    while (i < code.size()) {
        const char c = code[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (code.compare(i, 2, "//") == 0) {
            // Without a further newline find returns npos, which is past the end and finishes the
            // loop.
            i = code.find('\n', i);
        } else if (code.compare(i, 2, "/*") == 0) {
            i = code.find("*/", i + 2);
            // npos has to be kept as it is: adding 2 would wrap round to 1 and start the scan over
            // near the beginning of the file.
            i = i == std::string::npos ? i : i + 2;
        } else if (c == 'R' && i + 1 < code.size() && code[i + 1] == '"' &&
                   (i == 0 || !is_name(code[i - 1]))) {
            // Raw strings are handled before names, or the R would be taken as an identifier and
            // the contents read with escapes.
            const std::size_t open = code.find('(', i);
            if (open == std::string::npos) {
                break;
            }
            // The text between the quote and the parenthesis is the delimiter. For R"x(a)x" it is
            // x, so the literal ends at )x" and a lone parenthesis or quote inside does not close
            // it.
            const std::string end = ")" + code.substr(i + 2, open - i - 2) + "\"";
            const std::size_t close = code.find(end, open);
            if (close == std::string::npos) {
                break;
            }
            tokens.push_back({Token::Kind::Text, code.substr(open + 1, close - open - 1)});
            i = close + end.size();
        } else if (c == '"' || c == '\'') {
            std::string value;
            // Starts after the opening quote and stops at the same kind of quote. An escaped
            // character is consumed together with its backslash, so \" does not end the string.
            for (++i; i < code.size() && code[i] != c; ++i) {
                if (code[i] == '\\' && i + 1 < code.size()) {
                    ++i;
                    value += code[i] == 'n' ? '\n' : code[i] == 't' ? '\t' : code[i];
                } else {
                    value += code[i];
                }
            }
            ++i;
            // Character literals are scanned as well, so that a quote inside one, as in '"', does
            // not open a string, but they yield no token.
            if (c == '"') {
                tokens.push_back({Token::Kind::Text, std::move(value)});
            }
        } else if (is_name(c)) {
            // A number swallows its apostrophes and dots. In 1'000 the apostrophe would otherwise
            // open a character literal and swallow the code after it.
            const bool number = std::isdigit(static_cast<unsigned char>(c));
            const std::size_t start = i;
            while (i < code.size() &&
                   (is_name(code[i]) || (number && (code[i] == '\'' || code[i] == '.')))) {
                ++i;
            }
            if (!number) {
                tokens.push_back({Token::Kind::Name, code.substr(start, i - start)});
            }
        } else {
            tokens.push_back({Token::Kind::Mark, std::string(1, c)});
            ++i;
        }
    }
    return tokens;
}

// The English texts the program looks up, read from its sources: the literals handed straight
// to a lookup (or to the save-data dialog's wrappers of it) and the texts marked as keys.
std::set<std::string> LookedUpTexts() {
    static const std::set<std::string, std::less<>> lookups{
        "Translate", "LocalizedText", "ByPurpose", "WithSize", "Key", "TranslateFormat"};
    namespace fs = std::filesystem;
    // The build supplies the source directory, and the sources have to be there when the test
    // runs.
    const fs::path src = fs::path{ORVANE_SOURCE_DIR} / "src";
    std::set<std::string> texts;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const fs::path& path = entry.path();
        // Only .cpp and .h files count, and those directly in src/core/language are passed over.
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h") ||
            path.parent_path() == src / "core" / "language") {
            continue;
        }
        const std::vector<Token> tokens = Tokens(Test::ReadFile(path));
        // The bound i + 1 keeps the look at the next token in range, and an empty file gives no
        // pass at all.
        for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
            if (tokens[i].kind != Token::Kind::Name || !lookups.contains(tokens[i].text) ||
                tokens[i + 1].text != "(") {
                continue;
            }
            // Literals among the call's own arguments; adjacent ones are one text.
            int parens = 0;
            int braces = 0;
            std::optional<std::string> text;
            // Starts on the opening parenthesis, which raises parens to 1, and goes on until the
            // matching one brings it back to 0. The test for j == i + 1 lets that first token in
            // while parens is still 0.
            for (std::size_t j = i + 1; j < tokens.size() && (j == i + 1 || parens > 0); ++j) {
                const Token& t = tokens[j];
                if (t.kind == Token::Kind::Text) {
                    // Takes literals at the call's own level only: Translate("A", {"x"}) gives "A"
                    // but not "x", and a literal inside a nested call is left to that call's own
                    // match.
                    if (parens == 1 && braces == 0) {
                        text = text.value_or("") + t.text;
                    }
                    continue;
                }
                // A token that is not a literal ends the text gathered so far, so "a" "b" is
                // stored as "ab", while cond ? "A" : "B" gives two texts. The closing parenthesis
                // does this for the last argument, and empty texts are dropped.
                if (text && !text->empty()) {
                    texts.insert(*text);
                }
                text.reset();
                if (t.text == "(" || t.text == ")") {
                    parens += t.text == "(" ? 1 : -1;
                } else if (t.text == "{" || t.text == "[") {
                    ++braces;
                } else if (t.text == "}" || t.text == "]") {
                    --braces;
                }
            }
        }
    }
    return texts;
}

// Whether the table of `id`, or a base it names, holds the text.
bool TableHolds(int id, const std::string& text) {
    const auto files = Resources::LanguagesFilesystem();
    // Looks at three tables at most, the same limit that the chain tests above expect of the
    // language code. A missing file ends the search with false.
    for (int tries = 0; tries < 3 && files.Exists(PathOf(id)); ++tries) {
        const auto view = files.Open(PathOf(id));
        const Json table = Json::parse(view.begin, view.end, nullptr, false, false);
        // The table is const, so indexing needs "strings" to exist;
        // EveryTableLoadsWithItsNameAndBase checks that for the built-in tables.
        if (table["strings"].contains(text)) {
            return true;
        }
        if (!table.contains("base")) {
            break;
        }
        // Goes on with the base: a text that table 7 lacks is searched for in table 17.
        id = table["base"].get<int>();
    }
    return false;
}

TEST_F(BuiltInTables, EveryTextTheProgramLooksUpIsInEveryTable) {
    const std::set<std::string> texts = LookedUpTexts();
    // A text of each screen: the trophy list, the graphics start error, the save-data dialog,
    // the message dialog and the quit confirmation.
    for (const char* seen : {"No trophies found.", "setting up the renderer",
                             "There is not enough space to save the data. {} free space is "
                             "required.",
                             "Wait", "PSN chat restriction.", "Are you sure you want to quit?"}) {
        // Guards the scan itself. If it found nothing, the loop over the tables would have no text
        // to miss and would pass.
        EXPECT_TRUE(texts.contains(seen)) << seen;
    }
    for (const int id : TableIds) {
        // Gathers all gaps of a table before checking, so that one failure lists every text still
        // to be translated.
        std::vector<std::string> missing;
        for (const std::string& text : texts) {
            if (!TableHolds(id, text)) {
                missing.push_back(text);
            }
        }
        EXPECT_TRUE(missing.empty()) << "table " << id << " lacks \""
                                     << fmt::format("{}", fmt::join(missing, "\", \"")) << "\"";
    }
}

} // namespace
