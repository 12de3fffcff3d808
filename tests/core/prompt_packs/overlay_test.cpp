/*
 * Checks three things: how a layout is chosen from the connected pads, how the overlay serves an
 * archive image whose prompt texture follows the current layout, and how textures already in
 * memory are redrawn when input changes that layout. The pad tests need only virtual SDL pads,
 * while the AutomaticOverlayTest cases work on the overlay, archive and texture objects of their
 * fixture. There layout 5 is current at the start, SetCurrentLayout or ShowLayout moves it, and
 * Texture(Fill(n)) gives the bytes expected for layout n. NoteTexture hands over memory that a
 * later ShowLayout may rewrite, so the order of noting, switching and forgetting decides what each
 * check expects.
 */
#include "core/prompt_packs/automatic_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

namespace OverlayFile {

namespace {

using namespace Test;
using namespace Test::PromptPacksFixture;
using nlohmann::json;

TEST(PadLayoutTest, VendorProductAndTypeChooseTheLayout) {
    VirtualPads pads;
    ASSERT_TRUE(pads.started) << SDL_GetError();
    struct Case {
        std::uint16_t vendor;
        std::uint16_t product;
        std::string layout;
    };
    const std::vector<Case> cases{{0x28DE, 0x1102, "steamcontroller"},
                                  {0x28DE, 0x1305, "steamcontroller"},
                                  {0x28DE, 0x1205, "steamdeck"},
                                  {0x045E, 0x02EA, "xbox"},
                                  {0x057E, 0x2009, "switch"},
                                  {0x2DC8, 0x6101, "xbox"},
                                  {0x054C, 0x0CE6, ""},
                                  {0x054C, 0x09CC, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(PromptPacks::LayoutOfPad(pads.Add(c.vendor, c.product)), c.layout)
            << std::hex << c.vendor << ":" << c.product;
    }
    // The same vendor and product give different answers depending on the SteamDeck environment
    // variable: "1" means the Deck's layout, "0" must not.
    const std::int32_t steam_virtual = pads.Add(0x28DE, 0x11FF);
    SDL_setenv("SteamDeck", "1", 1);
    EXPECT_EQ(PromptPacks::LayoutOfPad(steam_virtual), "steamdeck");
    SDL_setenv("SteamDeck", "0", 1);
    EXPECT_NE(PromptPacks::LayoutOfPad(steam_virtual), "steamdeck");
    // The environment belongs to the whole process, so a value left behind would reach later
    // tests.
    unsetenv("SteamDeck");

    std::string layout;
    std::optional<bool> gyro;
    // The pads from the table are still connected and the first row was added first, hence its
    // layout. Comparing gyro with false also demands that the optional holds a value, since an
    // empty one is unequal to false.
    PromptPacks::ConnectedPadLayout(layout, &gyro);
    EXPECT_EQ(layout, "steamcontroller") << "the first pad with a layout";
    EXPECT_EQ(gyro, false);

    // The player's chosen pad wins over earlier ones.
    const std::int32_t chosen = pads.Add(0x057E, 0x2009);
    auto settings = EmulatorSettingsImpl::GetInstance();
    // The setting names a pad by its GUID string. It lives in a shared settings object, so it is
    // cleared again right after the call and before the check.
    settings->input.default_controller_id.value = Input::GamepadGuidString(chosen);
    PromptPacks::ConnectedPadLayout(layout, &gyro);
    settings->input.default_controller_id.value.clear();
    EXPECT_EQ(layout, "switch");
}

TEST(PadLayoutTest, NoPadMeansTheKeyboard) {
    std::string layout;
    // Starts as true so that the check below can tell whether the call really reset it.
    std::optional<bool> gyro = true;
    PromptPacks::ConnectedPadLayout(layout, &gyro);
    EXPECT_EQ(layout, "keyboard");
    // Testing an optional asks whether it holds a value, not what the value is. ConnectedPadLayout
    // must therefore have emptied gyro; a stored false would fail here.
    EXPECT_FALSE(gyro);
    EXPECT_EQ(PromptPacks::ConnectedPadLayoutName(), "keyboard");
}


TEST_F(AutomaticOverlayTest, TheImageServesTheCurrentLayout) {
    const auto live = PromptPacks::LiveStore();
    ASSERT_TRUE(live);
    // An assertion rather than an expectation, because members[0] is read next.
    ASSERT_EQ(live->members.size(), 1u) << "the grown text is not switchable";
    EXPECT_EQ(live->members[0].path, "gui/prompt.gnf");
    ASSERT_EQ(live->textures.size(), 1u);
    EXPECT_EQ(live->textures[0].size, TextureSize);
    EXPECT_EQ(PromptPacks::CurrentLayout(), 5u);
    EXPECT_EQ(overlay->original_size, archive.size());
    EXPECT_EQ(overlay->live_size, TextureSize);
    EXPECT_TRUE(LoggedContains("Prompt packs: replaced 1 members in Quillarc_Chunk0.psarc"));
    EXPECT_TRUE(LoggedContains("holds 1 members of 6 layouts in"));

    const Bytes image = Image();
    EXPECT_EQ(image.size(), overlay->ImageSize());
    // With no switch so far, the prompt member holds the bytes of layout 5, while the two other
    // members must come out of the same image unchanged.
    EXPECT_EQ(Member(image, "gui/prompt.gnf"), Texture(Fill(5)));
    EXPECT_EQ(Member(image, "gui/plain.bin"), plain);
    EXPECT_EQ(Member(image, "text/english.txb"), text);
}

// Image offsets follow the archive's own: the table covers the first bytes, the archive continues
// from the offset where the table ends, and the live member starts after the archive and anything
// appended.
TEST_F(AutomaticOverlayTest, ReadsSpanEveryPartOfTheImage) {
    auto file = Open();
    const std::uint64_t table = overlay->table.size();
    // Across the end of the table into the dump's bytes.
    Bytes piece(64);
    // Starting 32 bytes before the table's end, a read of 64 takes half from the table and half
    // from the archive at that same offset.
    ASSERT_EQ(file->ReadAt(table - 32, piece.data(), piece.size()), 64);
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + 32, overlay->table.end() - 32));
    EXPECT_TRUE(std::equal(piece.begin() + 32, piece.end(), archive.begin() + table));
    // Across the end of the dump's bytes into the live member.
    const std::uint64_t live_start = overlay->live_regions.at(0).first;
    ASSERT_EQ(live_start, archive.size() + overlay->appended.size());
    ASSERT_EQ(file->ReadAt(live_start - 16, piece.data(), piece.size()), 64);
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + 16, archive.end() - 16));
    EXPECT_TRUE(std::equal(piece.begin() + 16, piece.begin() + 20, "GNF "));

    // The layout is latched at the member's first byte: a switch halfway changes nothing.
    Bytes member(TextureSize);
    ASSERT_TRUE(file->Seek(static_cast<std::int64_t>(live_start), 0));
    ASSERT_EQ(file->Read(member.data(), TextureSize / 2), TextureSize / 2);
    PromptPacks::SetCurrentLayout(1);
    // A whole texture is requested but only half is left, so the read must come back short with
    // TextureSize / 2.
    ASSERT_EQ(file->Read(member.data() + TextureSize / 2, TextureSize), TextureSize / 2);
    EXPECT_EQ(member, Texture(Fill(5)));
    // A read inside the member keeps the last latch; one from its start takes the new layout.
    ASSERT_EQ(file->ReadAt(live_start + 300, member.data(), 1), 1);
    EXPECT_EQ(member[0], Fill(5));
    ASSERT_EQ(file->ReadAt(live_start, member.data(), TextureSize), TextureSize);
    EXPECT_EQ(member, Texture(Fill(1)));

    // Seeking.
    EXPECT_FALSE(file->Seek(-1, 0));
    // The position is where the two sequential reads ended: neither the ReadAt calls nor the
    // refused seek moved it.
    EXPECT_EQ(file->Tell(), static_cast<std::int64_t>(live_start + TextureSize));
    EXPECT_TRUE(file->Seek(10, 2));
    EXPECT_EQ(file->Read(piece.data(), piece.size()), 0);
    EXPECT_TRUE(file->Seek(-4, 1));
    // Seeking past the end is allowed and the read there returned 0 without moving, so the
    // position is size + 10 - 4 = size + 6.
    EXPECT_EQ(file->Tell(), static_cast<std::int64_t>(file->GetSize() + 6));
    EXPECT_EQ(file->Write(piece.data(), 1), -1);
    EXPECT_TRUE(file->IsReadOnly());
    EXPECT_FALSE(file->GetHostPath());

    // Mapping fills what lies past the image with zeros.
    Bytes mapped(64, 0xEE);
    Core::FileSys::MapHooks hooks{[](void*, std::uint64_t) { return true; },
                                  [](void*, std::uint64_t, int) { return true; }};
    // Only 8 of the 64 bytes lie inside the image; the other 56 must become zero.
    ASSERT_TRUE(file->Map(mapped.data(), mapped.size(), file->GetSize() - 8, 0, hooks));
    EXPECT_TRUE(std::all_of(mapped.begin() + 8, mapped.end(), [](auto b) { return b == 0; }));
    std::fill(mapped.begin(), mapped.end(), 0xEE);
    // Default hooks must work too, here for a range that lies wholly inside the table.
    ASSERT_TRUE(file->Map(mapped.data(), mapped.size(), 0, 0, {}));
    EXPECT_TRUE(std::equal(mapped.begin(), mapped.end(), overlay->table.begin()));
}


TEST_F(AutomaticOverlayTest, SwitchingRewritesRecordedTextures) {
    VirtualPads pads;
    ASSERT_TRUE(pads.started) << SDL_GetError();
    const std::int32_t xbox = pads.Add(0x045E, 0x02EA);
    const std::int32_t dualsense = pads.Add(0x054C, 0x0CE6);

    // The game loaded the texture in the start layout, and another one it later reuses.
    Bytes texture = Texture(Fill(5));
    Bytes reused = Texture(Fill(5));
    Bytes stranger = Texture('x');
    PromptPacks::NoteTexture(objects[1], texture.data());
    PromptPacks::NoteTexture(objects[2], reused.data());
    PromptPacks::NoteTexture(objects[3], stranger.data());
    Bytes stale = Texture(Fill(2));
    // Layout 2's bytes arrive while layout 5 is current, so noting alone rewrites them, before any
    // switch.
    PromptPacks::NoteTexture(objects[4], stale.data());
    EXPECT_EQ(stale, Texture(Fill(5))) << "a texture from another layout is brought up to date";

    PromptPacks::ShowLayout(Axis(xbox, 0x3FFF));
    EXPECT_EQ(PromptPacks::CurrentLayout(), 5u) << "a small stick movement";
    // The stick counts by its distance from the centre in either direction: 0x3FFF (16383) is too
    // little, -0x4000 (16384 the other way) is enough.
    PromptPacks::ShowLayout(Axis(xbox, -0x4000));
    EXPECT_EQ(PromptPacks::CurrentLayout(), 1u);
    EXPECT_EQ(texture, Texture(Fill(1)));
    // Object 3 is absent: its 'x' bytes were not taken for a prompt, so it is neither rewritten
    // nor reloaded.
    EXPECT_EQ(objects.Reloaded(), (std::vector<std::uint64_t>{objects[1], objects[2], objects[4]}));
    EXPECT_TRUE(LoggedContains("Prompt packs: the prompts of xbox, 3 textures drawn again"));

    // The game put something else into one texture; the other it destroyed.
    std::fill(reused.begin() + 256, reused.end(), 'z');
    PromptPacks::ForgetTexture(objects[4]);
    PromptPacks::ShowLayout(PadButton(dualsense, 100));
    EXPECT_EQ(PromptPacks::CurrentLayout(), 0u);
    EXPECT_EQ(texture, Texture(Fill(0)));
    EXPECT_TRUE(std::all_of(reused.begin() + 256, reused.end(), [](auto b) { return b == 'z'; }));
    EXPECT_EQ(stranger, Texture('x'));
    // Reloaded lists what came since the previous switch: object 2 was dropped for its changed
    // bytes and object 4 was forgotten.
    EXPECT_EQ(objects.Reloaded(), (std::vector<std::uint64_t>{objects[1]}));
    EXPECT_TRUE(LoggedContains("the prompts of playstation, 1 textures drawn again"));

    // The dropped texture is not touched again.
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    PromptPacks::ShowLayout(key);
    EXPECT_EQ(PromptPacks::CurrentLayout(), 5u);
    EXPECT_EQ(texture, Texture(Fill(5)));
    EXPECT_TRUE(std::all_of(reused.begin() + 256, reused.end(), [](auto b) { return b == 'z'; }));
    SDL_Event touch_click{};
    touch_click.type = SDL_MOUSEBUTTONDOWN;
    touch_click.button.which = SDL_TOUCH_MOUSEID;
    // Goes back to the pad's layout first, so that a touch click wrongly taken for a mouse would
    // show as layout 5.
    PromptPacks::ShowLayout(PadButton(xbox, 200));
    PromptPacks::ShowLayout(touch_click);
    EXPECT_EQ(PromptPacks::CurrentLayout(), 1u);
}

TEST_F(AutomaticOverlayTest, ATextureWhoseDataEndsBeforeItsSizeIsLeftAlone) {
    // The header claims the whole texture, but the bytes after it are not mapped.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the size up to whole pages: 5000 bytes with pages of 4096 would give 8192.
    const std::size_t span = (TextureSize + page - 1) / page * page;
    auto* region = static_cast<std::uint8_t*>(
        mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region, MAP_FAILED);
    // One page more was mapped and is now given back, which leaves a hole directly behind the span
    // instead of whatever might have been there.
    ASSERT_EQ(munmap(region + span, page), 0);
    // Places the texture so that its last byte would be the first one in the hole. Touching that
    // byte directly would end the process with a fault.
    std::uint8_t* const data = region + span - (TextureSize - 1);
    const Bytes stale = Texture(Fill(2));
    std::memcpy(data, stale.data(), TextureSize - 1);
    PromptPacks::NoteTexture(objects[7], data);
    // Stale bytes of layout 2 would normally be redrawn on noting, as in the test above; here they
    // must stay, with no partial rewrite.
    EXPECT_TRUE(std::equal(data, data + TextureSize - 1, stale.begin()));

    munmap(region, span);

    // A noted texture whose memory went away before the layout changed.
    region = static_cast<std::uint8_t*>(
        mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(region, MAP_FAILED);
    std::memcpy(region, stale.data(), TextureSize);
    PromptPacks::NoteTexture(objects[8], region);
    EXPECT_TRUE(std::equal(region, region + TextureSize, Texture(Fill(5)).begin()));
    // The texture was complete when noted and has already been redrawn once. Losing its last page
    // afterwards means the memory has to be checked again at the switch, not just on noting.
    ASSERT_EQ(munmap(region + span - page, page), 0);
    VirtualPads pads;
    ASSERT_TRUE(pads.started) << SDL_GetError();
    PromptPacks::ShowLayout(Axis(pads.Add(0x045E, 0x02EA), -0x4000));
    EXPECT_EQ(PromptPacks::CurrentLayout(), 1u);
    // The layout still changes; only the texture is passed over.
    EXPECT_TRUE(objects.Reloaded().empty());
    munmap(region, span - page);
}

// With a store a key press would select layout 5. After the reset the layout stays 0, and noting,
// switching and forgetting must all cope without touching the texture.
TEST(LayoutSwitchingTest, NothingHappensWithoutTheStore) {
    PromptPacks::ResetForTest();
    TextureObjects objects;
    Bytes texture = Texture('a');
    PromptPacks::NoteTexture(objects[1], texture.data());
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    PromptPacks::ShowLayout(key);
    PromptPacks::ForgetTexture(objects[1]);
    EXPECT_EQ(PromptPacks::CurrentLayout(), 0u);
    EXPECT_TRUE(objects.Reloaded().empty());
    EXPECT_EQ(texture, Texture('a'));
}

} // namespace

} // namespace OverlayFile
