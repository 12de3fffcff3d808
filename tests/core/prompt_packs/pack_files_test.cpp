/*
 * Writes packs into a temporary user folder and checks which ones LoadPack accepts, how it
 * normalises their fields and which log lines explain a refusal. LayoutPack and GoodMember supply
 * a valid document, which the tests then alter and pass to Load. Documents that are not valid
 * JSON, or not regular files, are put in place by hand and loaded directly. The rules run from the
 * file itself through the document and its members to the code patches, and one bad member or
 * patch refuses the whole pack.
 */
#include <gtest/gtest.h>

#include "common/path_util.h"
#include "core/prompt_packs/pack_maker.h"
#include "core/prompt_packs/prompt_packs.h"
#include "support/logged_test.h"

namespace {

using nlohmann::json;
using namespace Test;

class PackFilesTest : public LoggedTest {
protected:
    // The user path must point at the temporary folder before anything is loaded, since LoadPack
    // is given only names and finds prompt_mods/QLN/xbox beneath that path.
    void SetUp() override {
        LoggedTest::SetUp();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user.path());
    }

    // Returns a new object on each call, so a test can spoil one copy and keep another intact. The
    // checksums are text of exactly eight hex digits, in either case.
    static json GoodMember() {
        return {{"archive", "Quillarc_Chunk0.psarc"},
                {"path", "gui/a.gnf"},
                {"orig_size", 10},
                {"orig_crc32", "0000abcd"},
                {"new_size", 12},
                {"new_crc32", "DEADBEEF"},
                {"delta", "deltas/0001.gpd"}};
    }

    // Overwrites the pack of that name and loads it again, so a test can call this repeatedly with
    // different documents. The name serves as the folder and as the layout the document has to
    // declare.
    std::optional<PromptPacks::Pack> Load(const json& doc, const std::string& name = "xbox") {
        WritePack(user.path(), "QLN", name, doc);
        return PromptPacks::LoadPack("QLN", name, "layout");
    }

    // GoogleTest builds a new fixture object for each test, so no pack is left over from an
    // earlier one.
    TempDir user;
};

TEST_F(PackFilesTest, ReadsAWholePack) {
    json doc = LayoutPack("QLN", "xbox", json::array({GoodMember()}));
    json member = GoodMember();
    // Leading slashes and capitals are there to be normalised: the loaded path must read
    // gui/upper.gnf.
    member["path"] = "//GUI/Upper.GNF";
    member["sources"] = json::array({{{"archive", "Quillarc_Chunk1.psarc"},
                                      {"path", "/Src.bin"},
                                      {"size", 7},
                                      {"crc32", "0123abcd"}}});
    doc["members"].push_back(member);
    // Two bytes replace two bytes, and the mixed case of "CCcc" must still parse to cc cc.
    doc["code"] = json::array({{{"address", "0x400010"}, {"orig", "9090"}, {"new", "CCcc"}}});
    const auto folder = WritePack(user.path(), "QLN", "xbox", doc);
    // The file's presence beside pack.json is what sets has_input_ini; with no slots file written,
    // has_slots_json stays false.
    WriteFile(folder / "input.ini", "x = y\n");

    const auto pack = PromptPacks::LoadPack("QLN", "xbox", "layout");
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->name, "xbox");
    EXPECT_TRUE(pack->has_input_ini);
    EXPECT_FALSE(pack->has_slots_json);
    ASSERT_EQ(pack->members.size(), 2u);
    const auto& first = pack->members[0];
    EXPECT_EQ(first.archive, "Quillarc_Chunk0.psarc");
    // The archive name is kept as written and also in lower case, unlike the member's path, which
    // is kept only in its normalised form.
    EXPECT_EQ(first.archive_lower, "quillarc_chunk0.psarc");
    EXPECT_EQ(first.orig_crc32, 0xabcdu);
    EXPECT_EQ(first.new_crc32, 0xdeadbeefu);
    // The delta is written relative to the pack and comes back joined to the pack's folder.
    EXPECT_EQ(first.delta, folder / "deltas/0001.gpd");
    EXPECT_EQ(pack->members[1].path, "gui/upper.gnf");
    ASSERT_EQ(pack->members[1].sources.size(), 1u);
    EXPECT_EQ(pack->members[1].sources[0].path, "src.bin");
    EXPECT_EQ(pack->members[1].sources[0].archive_lower, "quillarc_chunk1.psarc");
    ASSERT_EQ(pack->code.size(), 1u);
    EXPECT_EQ(pack->code[0].address, 0x400010u);
    EXPECT_EQ(pack->code[0].replacement, (Bytes{0xcc, 0xcc}));
    // A pack with code patches starts as Pending, since loading it applies nothing; one without
    // patches is None.
    EXPECT_EQ(pack->code_state, PromptPacks::CodeState::Pending);
    EXPECT_TRUE(LoggedContains("Prompt packs: QLN xbox 1 with 2 members"));
}

TEST_F(PackFilesTest, MissingPackJsonIsLogged) {
    EXPECT_FALSE(PromptPacks::LoadPack("QLN", "switch", "layout"));
    EXPECT_TRUE(LoggedContains("the switch pack is not applied"));
}

TEST_F(PackFilesTest, APipeOrAHugeFileIsNotRead) {
    const std::filesystem::path folder = user / "prompt_mods/QLN/xbox";
    std::filesystem::create_directories(folder);
    // Read as a stream, a pipe would hold the game's start until something wrote to it.
    ASSERT_TRUE(MakeFifo(folder / "pack.json"));
    // The load runs under a helper that is told which pipe to watch, so a reader that blocks fails
    // the test instead of hanging it.
    EXPECT_TRUE(RunsWithoutWaitingOn({folder / "pack.json"}, [] {
        EXPECT_FALSE(PromptPacks::LoadPack("QLN", "xbox", "layout"));
    }));
    EXPECT_TRUE(
        LoggedContains((folder / "pack.json").string() + " is not read: not a regular file"));
    // 3 << 30 is 3221225472, the size in the log line below, and needs the 64-bit literal because
    // it does not fit an int. The file is sparse, so it takes up hardly any disk space.
    ASSERT_TRUE(MakeSparseFile(folder / "huge.gpd", 3ull << 30));
    // The limit of 268435456 bytes is 256 MiB, and the refusal comes from the file's size.
    EXPECT_FALSE(PromptPacks::ReadWholeFile(folder / "huge.gpd"));
    EXPECT_TRUE(LoggedContains("huge.gpd is not read: 3221225472 bytes, more than 268435456"));
}

TEST_F(PackFilesTest, DocumentLevelRefusals) {
    const json base = LayoutPack("QLN", "xbox");
    const std::vector<std::pair<std::string, std::function<void(json&)>>> cases{
        {"not an object", [](json& d) { d = json::array(); }},
        {"format 0", [](json& d) { d["format"] = 0; }},
        {"format 4", [](json& d) { d["format"] = 4; }},
        {"format -1", [](json& d) { d["format"] = -1; }},
        {"format 2.5", [](json& d) { d["format"] = 2.5; }},
        {"format missing", [](json& d) { d.erase("format"); }},
        {"other game", [](json& d) { d["game"] = "VRQ"; }},
        {"game not a string", [](json& d) { d["game"] = 1; }},
        {"kind differs", [](json& d) { d["layout"] = "switch"; }},
        {"kind missing", [](json& d) { d.erase("layout"); }},
        {"members missing", [](json& d) { d.erase("members"); }},
        {"members not an array", [](json& d) { d["members"] = json::object(); }},
    };
    for (const auto& [label, change] : cases) {
        // Each case changes its own copy of the valid base, so a refusal can come only from that
        // one change.
        json doc = base;
        change(doc);
        EXPECT_FALSE(Load(doc)) << label;
    }
    // The loop left its last broken document on disk. A valid one is written first, so that
    // cutting it to 5 bytes is the only thing wrong with it.
    WritePack(user.path(), "QLN", "xbox", base);
    std::filesystem::resize_file(user / "prompt_mods/QLN/xbox/pack.json", 5);
    EXPECT_FALSE(PromptPacks::LoadPack("QLN", "xbox", "layout")) << "truncated JSON";
    EXPECT_TRUE(LoggedContains("is not a layout pack for QLN xbox"));
    // Formats 1 to 3 are accepted, with 0 and 4 refused above as the neighbours on either side.
    for (const int format : {1, 2, 3}) {
        json doc = base;
        doc["format"] = format;
        EXPECT_TRUE(Load(doc)) << format;
    }
}

TEST_F(PackFilesTest, OneMalformedMemberRefusesThePack) {
    const std::vector<std::pair<std::string, std::function<void(json&)>>> cases{
        {"crc with 0x", [](json& m) { m["orig_crc32"] = "0xabcdef"; }},
        {"crc of seven digits", [](json& m) { m["orig_crc32"] = "abcdef0"; }},
        {"crc of nine digits", [](json& m) { m["new_crc32"] = "abcdef012"; }},
        {"short crc", [](json& m) { m["orig_crc32"] = "abcd"; }},
        {"crc not hex", [](json& m) { m["orig_crc32"] = "abcdefgh"; }},
        {"rooted delta", [](json& m) { m["delta"] = "/etc/passwd"; }},
        {"delta climbing out", [](json& m) { m["delta"] = "deltas/../../x.gpd"; }},
        {"negative size", [](json& m) { m["orig_size"] = -1; }},
        {"size as text", [](json& m) { m["new_size"] = "12"; }},
        {"missing path", [](json& m) { m.erase("path"); }},
        {"archive in another folder", [](json& m) { m["archive"] = "../data/x.psarc"; }},
        {"archive named ..", [](json& m) { m["archive"] = ".."; }},
        {"sources not an array", [](json& m) { m["sources"] = 1; }},
        {"bad source", [](json& m) {
             // This source has no crc32; a source needs all four fields.
             m["sources"] = json::array({{{"archive", "a"}, {"path", "b"}, {"size", 1}}});
         }},
        {"source archive in another folder", [](json& m) {
             m["sources"] = json::array(
                 {{{"archive", "sub/a.psarc"}, {"path", "b"}, {"size", 1}, {"crc32", "00000000"}}});
         }},
    };
    for (const auto& [label, change] : cases) {
        json member = GoodMember();
        change(member);
        // A valid member comes first, so the refusal shows that the pack is not loaded with just
        // its good members.
        EXPECT_FALSE(Load(LayoutPack("QLN", "xbox", json::array({GoodMember(), member}))))
            << label;
    }
    // The member is logged as JSON text. The library sorts object keys by name, which puts
    // "archive" first.
    EXPECT_TRUE(LoggedContains("holds a malformed member {\"archive\""));
    json upper = GoodMember();
    // Upper-case digits are as good as lower-case ones, so the refusals above concern length,
    // prefix and characters.
    upper["orig_crc32"] = "ABCDEF01";
    const auto pack = Load(LayoutPack("QLN", "xbox", json::array({upper})));
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->members[0].orig_crc32, 0xabcdef01u);
    // An empty list of members is valid, although a missing one is refused.
    const auto empty = Load(LayoutPack("QLN", "xbox"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->members.empty());
    EXPECT_EQ(empty->code_state, PromptPacks::CodeState::None);
}

// A member nested 200,000 arrays deep: logging it as JSON would recurse past the stack.
TEST_F(PackFilesTest, ADeeplyNestedDocumentIsRefusedWhole) {
    constexpr std::size_t Depth = 200000;
    // The brackets balance, so the text is well-formed JSON and only its depth can be the reason
    // for refusing it.
    const std::string text = R"({"format": 1, "game": "QLN", "layout": "xbox", "members": [)" +
                             std::string(Depth, '[') + std::string(Depth, ']') + "]}";
    const auto folder = user / "prompt_mods/QLN/xbox";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteFile(folder / "pack.json", text));
    EXPECT_FALSE(PromptPacks::LoadPack("QLN", "xbox", "layout"));
    EXPECT_TRUE(LoggedContains("is not a layout pack for QLN xbox"));
    // The deepest a real pack goes (a source's field) still loads.
    json member = GoodMember();
    // A source lies five containers deep: document, members, member, sources, source. A depth
    // limit must leave room for that.
    member["sources"] = json::array(
        {{{"archive", "a.psarc"}, {"path", "b"}, {"size", 1}, {"crc32", "00000000"}}});
    EXPECT_TRUE(Load(LayoutPack("QLN", "xbox", json::array({member}))));
}

TEST_F(PackFilesTest, CodePatchRules) {
    // Two hex digits make a byte, so 8192 digits are 4096 bytes, the longest patch allowed, and
    // 8194 are one byte too many.
    const std::string bytes4096(8192, 'a');
    const std::string bytes4097(8194, 'a');
    // Several cases sit right at a limit: 0x400000 is the lowest address accepted and 0x3fffff the
    // first one below it. A 1 followed by sixteen zeros is 2^64, one more than 64 bits can hold.
    // In "odd digits" both texts have three digits, so their equal length cannot be what refuses
    // them.
    const std::vector<std::tuple<std::string, json, bool>> cases{
        {"lowest address", {{"address", "0x400000"}, {"orig", "90"}, {"new", "cc"}}, true},
        {"below the image", {{"address", "0x3fffff"}, {"orig", "90"}, {"new", "cc"}}, false},
        {"no prefix", {{"address", "400000"}, {"orig", "90"}, {"new", "cc"}}, false},
        {"prefix alone", {{"address", "0x"}, {"orig", "90"}, {"new", "cc"}}, false},
        {"not hex", {{"address", "0x40000g"}, {"orig", "90"}, {"new", "cc"}}, false},
        {"past 64 bits", {{"address", "0x10000000000000000"}, {"orig", "90"}, {"new", "cc"}}, false},
        {"odd digits", {{"address", "0x400000"}, {"orig", "909"}, {"new", "ccc"}}, false},
        {"empty", {{"address", "0x400000"}, {"orig", ""}, {"new", ""}}, false},
        {"lengths differ", {{"address", "0x400000"}, {"orig", "9090"}, {"new", "cc"}}, false},
        {"4096 bytes", {{"address", "0x400000"}, {"orig", bytes4096}, {"new", bytes4096}}, true},
        {"4097 bytes", {{"address", "0x400000"}, {"orig", bytes4097}, {"new", bytes4097}}, false},
    };
    for (const auto& [label, patch, valid] : cases) {
        json doc = LayoutPack("QLN", "xbox");
        // The list holds one patch, so the result for the pack is the result for that patch.
        doc["code"] = json::array({patch});
        EXPECT_EQ(Load(doc).has_value(), valid) << label;
    }
    json doc = LayoutPack("QLN", "xbox");
    // Here the list itself has the wrong type, which is logged with a message of its own and not
    // as a single bad patch.
    doc["code"] = "0x400000";
    EXPECT_FALSE(Load(doc));
    EXPECT_TRUE(LoggedContains("holds malformed code patches"));
    EXPECT_TRUE(LoggedContains("holds a malformed code patch {\"address\":\"0x3fffff\""));
}

TEST_F(PackFilesTest, MotionControlsDefaultsToTrue) {
    json doc = LayoutPack("QLN", "xbox");
    // A value that is not a boolean falls back to true and the pack still loads, whereas a wrong
    // type in a member refuses the pack.
    doc["motion_controls"] = "no";
    EXPECT_TRUE(Load(doc)->motion_controls);
    doc["motion_controls"] = false;
    EXPECT_FALSE(Load(doc)->motion_controls);
    // The version is used for the log line and is not required: without it the pack loads and is
    // logged as "(no version)".
    doc.erase("version");
    Load(doc);
    EXPECT_TRUE(LoggedContains("QLN xbox (no version) with 0 members"));
}

} // namespace
