/*
 * Tests how code patches in a prompt pack reach the game's memory, are refused, wait, or are taken
 * back. The fixture registers a 64-byte buffer as the game image; `Apply` writes a pack with a
 * "code" section into a temporary user folder, runs `ApplyCodePatches` and returns the loaded
 * pack. The tests then compare `code_state`, the buffer and the log. Packs are found through the
 * game serial, so `ElfInfo` must be initialized first, and the module is reset before another pack
 * is tried in the same test.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "core/prompt_packs/pack_maker.h"
#include "core/prompt_packs/prompt_packs.h"
#include "graphics/orvane/settings.h"
#include "support/logged_test.h"

namespace {

using namespace Test;
using nlohmann::json;
using PromptPacks::CodeState;

// Addresses in a pack count from 0x400000, wherever the image really lies: offset 4 becomes
// "0x400004" and means `image[4]`. `orig` and `replacement` are hex strings, two digits a byte.
json Patch(std::uint64_t offset, const std::string& orig, const std::string& replacement) {
    return {{"address", fmt::format("{:#x}", 0x400000 + offset)},
            {"orig", orig},
            {"new", replacement}};
}

// The executable's image is a buffer the test owns.
class CodePatchesTest : public LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, user.path());
        PromptPacks::ResetForTest();
        auto& info = Common::ElfInfo::Instance();
        info.game_serial = "CUSA00001";
        info.initialized = true;
        Orvane::Settings::Change([](Orvane::Settings::Values& v) { v.prompts = "xbox"; });
        // Each byte holds its own offset, so the right `orig` can be read off the offset: two
        // bytes at 4 are "0405".
        for (std::size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<std::uint8_t>(i);
        }
        PromptPacks::SetGameImageForTest(
            PromptPacks::GameImage{reinterpret_cast<std::uint64_t>(image.data()), image.size()});
    }
    void TearDown() override {
        // The module was given the raw address of `image`, which dies with the fixture, so the
        // address is withdrawn first.
        PromptPacks::SetGameImageForTest(std::nullopt);
        PromptPacks::ResetForTest();
        LoggedTest::TearDown();
    }

    // The pack must be on disk before `ApplyCodePatches` runs. Without `members` the pack consists
    // of code alone, so no archive is involved.
    PromptPacks::Pack& Apply(const json& code, json members = json::array()) {
        json doc = LayoutPack("QLN", "xbox", std::move(members));
        doc["code"] = code;
        WritePack(user.path(), "QLN", "xbox", doc);
        PromptPacks::ApplyCodePatches();
        return PromptPacks::LoadPacks().packs.at(0);
    }

    TempDir user;
    std::array<std::uint8_t, 64> image{};
};

TEST_F(CodePatchesTest, AllPatchesOfAPackOrNone) {
    auto& pack = Apply(json::array({Patch(4, "0405", "aaaa"), Patch(8, "0809", "bbbb")}));
    EXPECT_EQ(pack.code_state, CodeState::Applied);
    EXPECT_EQ(image[4], 0xaa);
    EXPECT_EQ(image[9], 0xbb);
    EXPECT_TRUE(LoggedContains("Prompt packs: applied 2 code patches of the xbox pack"));

    PromptPacks::ResetForTest();
    // The first patch matches, but offset 20 holds 14 15 and not ff ff. One mismatch refuses the
    // whole pack, and the log names the failing address, 0x400000 + 20 = 0x400014.
    auto& refused = Apply(json::array({Patch(16, "1011", "cccc"), Patch(20, "ffff", "dddd")}));
    EXPECT_EQ(refused.code_state, CodeState::Refused);
    EXPECT_EQ(image[16], 0x10) << "the first patch is not written either";
    EXPECT_TRUE(LoggedContains(
        "Prompt packs: the code at 0x400014 is not the version the xbox pack was made for"));
}

TEST_F(CodePatchesTest, OverlappingPatchesAreComparedBeforeWriting) {
    // The second patch expects 05 06, which the first one overwrites. Comparing and writing patch
    // by patch would find aa aa there and refuse. The writes keep the listed order, so the later
    // patch wins at offsets 5 and 6.
    auto& pack = Apply(json::array({Patch(4, "040506", "aaaaaa"), Patch(5, "0506", "bbbb")}));
    EXPECT_EQ(pack.code_state, CodeState::Applied);
    EXPECT_EQ((std::vector<std::uint8_t>{image[4], image[5], image[6]}),
              (std::vector<std::uint8_t>{0xaa, 0xbb, 0xbb}));
}

TEST_F(CodePatchesTest, RangesMustLieInsideTheImage) {
    // Two bytes at 63 run one past the end, and 64 is the end itself. The third address comes to
    // 0xFFFFFFFFFFFFFFFF, where adding the length 1 wraps to 0, so a plain check of the end would
    // accept it.
    for (const json& patch : {Patch(63, "3f00", "0000"), Patch(64, "00", "01"),
                              Patch(0xFFFFFFFFFFBFFFFFull, "00", "01")}) {
        PromptPacks::ResetForTest();
        EXPECT_EQ(Apply(json::array({patch})).code_state, CodeState::Refused) << patch.dump();
    }
    EXPECT_EQ(image[63], 63);
    PromptPacks::ResetForTest();
    EXPECT_EQ(Apply(json::array({Patch(63, "3f", "00")})).code_state, CodeState::Applied);
    EXPECT_EQ(image[63], 0);
}

TEST_F(CodePatchesTest, APackWhoseMembersFailGivesItsCodeBack) {
    // The member's archive is not there, so the pack cannot be applied.
    auto& pack = Apply(
        json::array({Patch(4, "0405", "aaaa"), Patch(8, "0809", "bbbb")}),
        json::array({MemberJson("Quillarc_Chunk0.psarc", "a.gnf", ToBytes("x"), ToBytes("y"),
                                "d.gpd")}));
    ASSERT_EQ(pack.code_state, CodeState::Applied);
    // Giving back works patch by patch: the patch at 8 wrote bb bb and now reads bb 77, so both
    // its bytes stay, while the untouched patch at 4 returns to 04 05.
    image[9] = 0x77; // the game changed one place since
    PromptPacks::ArchiveRegistry registry;
    PromptPacks::LoadPacks().CollectArchives(registry);
    const auto item = PromptPacks::ComposeMembers(PromptPacks::LoadPacks(), registry);
    EXPECT_TRUE(item.rebuilt.empty());
    EXPECT_TRUE(LoggedContains("Prompt packs: the xbox pack is not applied"));
    EXPECT_EQ(image[4], 0x04);
    EXPECT_EQ(image[5], 0x05);
    EXPECT_EQ(image[8], 0xbb);
    EXPECT_EQ(image[9], 0x77);
    EXPECT_TRUE(LoggedContains("Prompt packs: the code at 0x400008 changed, the xbox pack leaves it"));
}

TEST_F(CodePatchesTest, PendingPacksAreNotApplied) {
    PromptPacks::SetGameImageForTest(std::nullopt);
    json doc = LayoutPack("QLN", "xbox");
    doc["code"] = json::array({Patch(4, "0405", "aaaa")});
    WritePack(user.path(), "QLN", "xbox", doc);
    auto& info = Common::ElfInfo::Instance();
    // An empty set loaded before the serial is known must not stick: once `initialized` is true,
    // the next `LoadPacks` has to find the pack. With no image registered, its code then stays
    // pending.
    info.initialized = false;
    PromptPacks::ApplyCodePatches();
    EXPECT_TRUE(PromptPacks::LoadPacks().packs.empty()) << "no serial yet";
    info.initialized = true;
    const auto& set = PromptPacks::LoadPacks();
    EXPECT_EQ(set.packs.at(0).code_state, CodeState::Pending);
    PromptPacks::ArchiveRegistry registry;
    set.CollectArchives(registry);
    PromptPacks::ComposeMembers(set, registry);
    EXPECT_TRUE(LoggedContains(
        "Prompt packs: the xbox pack is not applied because its code patches are not"));
}

} // namespace
