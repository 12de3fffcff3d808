// The console's system font sets: the font folder and its messages, the member files found in it
// under their names, folders and aliases, the built-in fonts standing in, and the built-in bytes.
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/emulator_settings.h"
#include "core/libraries/font/builtin_font.h"
#include "core/libraries/font/font_fixture.h"
#include "core/libraries/font/font_sets.h"
#include "core/libraries/font/fontft_internal.h"
#include "resources/embedded_fs.h"

namespace FontTest {

namespace FontSetFile {
namespace {

using namespace Libraries::Font::Internal;

// copy_file does not create folders, so the parent path is made first. Overwriting is allowed
// because a test may write the same target again, as the oversized-font test does in each round of
// its loop. Both filesystem calls throw on failure, so a source font that is not installed stops
// the test here.
void Copy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Gives each test its own settings, a library with system font support switched on, and a list of
// the notices shown to the player. No font folder is set here: a test that wants one calls
// SetFontDir before Open, and a test that does not gets the built-in fonts.
class FontSet : public FontFixture {
protected:
    void SetUp() override {
        FontFixture::SetUp();
        settings = std::make_shared<EmulatorSettingsImpl>();
        // The settings object is shared with the fixture, so a later SetFontDir changes the
        // instance that is already installed. It goes in before the library is made.
        EmulatorSettingsImpl::SetInstance(settings);
        // The sink stands in for the on-screen message. It keeps the text for the tests to count
        // and compare, and checks the corner, icon and duration of each notice as it arrives. It
        // captures this, so it must be gone before the fixture is.
        SetSystemFontNoticeSinkForTests(
            [this](const std::string& text, int corner, int icon, float seconds) {
                notices.push_back(text);
                EXPECT_EQ(corner, 3);
                EXPECT_EQ(icon, 0);
                EXPECT_EQ(seconds, 30.0f);
            });
        library = MakeLibrary();
        ASSERT_NE(library, nullptr);
        ASSERT_EQ(sceFontSupportSystemFonts(library), 0);
    }
    // The library is destroyed while the sink is still in place; then the sink is cleared, as its
    // lambda points at this fixture and would dangle in the next test.
    void TearDown() override {
        DestroyLibrary(library);
        SetSystemFontNoticeSinkForTests(nullptr);
        FontFixture::TearDown();
    }
    void SetFontDir(const std::filesystem::path& dir) {
        settings->SetFontDir(dir);
    }
    // Opens a set in mode 1, where the library supplies the handle, and checks the result code on
    // the way. A refused open comes back as null. The check is an EXPECT because gtest's ASSERT
    // macros cannot be used in a function that returns a value, so callers have to test the handle
    // before using it.
    OrbisFontHandle* Open(u32 type, s32 expect = 0) {
        OrbisFontHandle* handle = nullptr;
        EXPECT_EQ(sceFontOpenFontSet(library, type, 1, nullptr, &handle), expect)
            << std::hex << type;
        return handle;
    }
    // The record's member slots.
    static std::vector<u32> Slots(const OrbisFontHandle* handle) {
        // The record is read as raw bytes: a 32-bit slot count at 0x20, then that many 32-bit slot
        // numbers from 0x24. The main font's slot comes first and the members follow in their
        // order. The handle must come from a successful font set open, since nothing is checked
        // for null.
        const auto* record = static_cast<const u8*>(handle->font_set);
        u32 n = 0;
        std::memcpy(&n, record + 0x20, 4);
        std::vector<u32> slots(n);
        std::memcpy(slots.data(), record + 0x24, 4 * n);
        return slots;
    }
    static const FontSetSelector* Selector(const OrbisFontHandle* handle) {
        const auto* record = static_cast<const u8*>(handle->font_set);
        u32 n = 0;
        std::memcpy(&n, record + 0x20, 4);
        const FontSetSelector* selector = nullptr;
        // The selector pointer lies behind the slot numbers at the next multiple of 8. With 2
        // slots they end at 0x2C and the pointer is at 0x30; with 4 they end at 0x34 and it is at
        // 0x38. A change to the record's layout must be followed both here and in Slots.
        std::memcpy(&selector, record + ((0x24 + 4 * n + 7) & ~7u), 8);
        return selector;
    }
    // Names the face that was really loaded for a slot, which tells more than the path noted in
    // the font's state. A slot with no record in its first list gives an empty string.
    std::string SlotFamily(u32 slot) {
        FtFontRecord* object = library->system_fonts->entries[slot].list_kind1;
        return object == nullptr ? "" : object->face->family_name;
    }

    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::vector<std::string> notices;
    OrbisFontLibrary* library = nullptr;
};

TEST_F(FontSet, WithoutAFontFolderTheBuiltInFontsStandInAndThePlayerIsToldOnce) {
    OrbisFontHandle* handle = Open(0x18070044);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(LoggedContains("SystemFonts: FontsPath not set"));
    EXPECT_TRUE(LoggedContains("SystemFonts: using bundled Noto fallback for set type=0x18070044"));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "WARNING! PS4 system fonts not found.\nUsing bundled fallback fonts "
                          "instead.\nText rendering may be inaccurate.");
    const FontState* state = FindFontState(handle);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->path, "@builtin/NotoSans-Regular.ttf");
    EXPECT_STREQ(state->face->family_name, "Noto Sans");
    // The state's members leave out the main font, while the record's slots include it. So one
    // member here goes with two slots below.
    ASSERT_EQ(state->members.size(), 1u);
    EXPECT_EQ(state->members[0].path, "@builtin/NotoSansSymbols2-Regular.ttf");
    EXPECT_EQ(Slots(handle).size(), 2u);
    // The selector holds library-wide slot numbers, not positions within the set, and all ones
    // where the set has no such member.
    EXPECT_EQ(Selector(handle)->symbols_id, Slots(handle)[1]);
    EXPECT_EQ(Selector(handle)->latin_id, 0xFFFFFFFFu) << "no member is Noto Sans itself";
    EXPECT_EQ(handle->magic, MagicHandle);
    EXPECT_EQ(handle->flags, 0x11);
    // The starting scale comes from the face itself: 1000 units per em, for example, would give
    // 15.625.
    EXPECT_EQ(handle->style.scale_w, state->face->units_per_EM / 64.0f);
    // A second open reuses the entries and only counts.
    OrbisFontHandle* again = Open(0x18070044);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Slots(again), Slots(handle));
    // The counter carries a flag beside the number of opens, so two opens read as the flag with 2.
    // The face record's own reference count has to move in step with it.
    EXPECT_EQ(library->system_fonts->entries[Slots(handle)[0]].counter_kind1,
              SlotCounterOpened | 2);
    EXPECT_EQ(library->system_fonts->entries[Slots(handle)[0]].list_kind1->ref_count, 2);
    EXPECT_EQ(notices.size(), 1u);
    // A caller's block becomes the handle, off the library's list.
    OrbisFontHandle block{};
    // In mode 2 the handle pointer is an input as well: it has to point at the caller's block
    // before the call, and it still does afterwards.
    OrbisFontHandle* given = &block;
    ASSERT_EQ(sceFontOpenFontSet(library, 0x18070044, 2, nullptr, &given), 0);
    EXPECT_EQ(given, &block);
    EXPECT_EQ(block.flags, 0x02);
    // The newest handle made by the library heads its list. That is still the one from the second
    // open, which shows that the caller's block was not linked in.
    EXPECT_EQ(library->handle_list_head[0], again);
    // An unknown type is refused.
    EXPECT_EQ(Open(0x18070099, ORBIS_FONT_ERROR_NO_SUPPORT_FONTSET), nullptr);
    EXPECT_TRUE(LoggedContains("SystemFonts: unknown font set type=0x18070099"));
    OrbisFontHandle* out = nullptr;
    // Modes 0 and 4 are refused. The lock word is looked at after each refusal, because an error
    // path that returned with the top bit set would leave the library locked for the calls that
    // follow.
    for (const u32 mode : {0u, 4u}) {
        EXPECT_EQ(sceFontOpenFontSet(library, 0x18070044, mode, nullptr, &out),
                  ORBIS_FONT_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(library->lock & 0x80000000u, 0u);
    }
}

TEST_F(FontSet, ConsoleFilesAreFoundInTheFolderItsSubfoldersAndUnderAliases) {
    const auto dir = tmp / "fonts";
    // The sources are told apart by family name, so a slot's family shows which file ended up in
    // it. The bold file is the exception: it shares the family \"DejaVu Sans\" with the main font
    // and is therefore recognised by its path further down.
    Copy(DejaVuSans, dir / "DFHEI5-SONY.ttf");
    Copy(DejaVuSerif, dir / "font" / "SST-Roman.otf");
    Copy(DejaVuMono, dir / "font2" / "SCEPS4Yoongd-Medium.otf");
    Copy("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", dir / "SST-JPPRO-R.OTF");
    SetFontDir(dir);
    OrbisFontHandle* handle = Open(0x180CAC44);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(notices.empty());
    const std::vector<u32> slots = Slots(handle);
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(SlotFamily(slots[0]), "DejaVu Sans");
    EXPECT_EQ(SlotFamily(slots[1]), "DejaVu Serif") << "SST-Roman.otf from \"font\"";
    const FontState* state = FindFontState(handle);
    ASSERT_EQ(state->members.size(), 3u);
    // The path keeps the name the file has on disk, not the name the set asked for.
    EXPECT_EQ(state->members[1].path.filename(), "SST-JPPRO-R.OTF") << "through the alias";
    EXPECT_EQ(state->members[2].path, dir / "font2" / "SCEPS4Yoongd-Medium.otf");
    const FontSetSelector* selector = Selector(handle);
    EXPECT_EQ(selector->latin_id, slots[1]);
    EXPECT_EQ(selector->arabic_id, 0xFFFFFFFFu);
    EXPECT_EQ(selector->thai_id, 0xFFFFFFFFu);
    EXPECT_EQ(selector->symbols_id, 0xFFFFFFFFu);
    EXPECT_EQ(selector->primary_id, slots[0]);

    // European Arabic bold: no Latin member, the Arabic file, and no "sst-roman.otf" to fall to.
    Copy(DejaVuSans, dir / "SST-Bold.otf");
    Copy(DejaVuSerif, dir / "SSTArabic-Bold.otf");
    // Both files were added after the first open, with the folder setting unchanged, so this set
    // depends on the folder being searched again. SST-Bold.otf is the main font in slot 0 and the
    // Arabic file is the only other member.
    OrbisFontHandle* arabic = Open(0x180700C7);
    ASSERT_NE(arabic, nullptr);
    ASSERT_EQ(Slots(arabic).size(), 2u);
    EXPECT_EQ(Selector(arabic)->arabic_id, Slots(arabic)[1]);
    EXPECT_EQ(Selector(arabic)->latin_id, 0xFFFFFFFFu);

    // A main font only under its upper-case name is not found: the built-in fonts take over.
    const auto upper = tmp / "upper";
    Copy(DejaVuSans, upper / "SST-EU-ROMAN.OTF");
    SetFontDir(upper);
    OrbisFontHandle* fallback = Open(0x18070044);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(FindFontState(fallback)->path, "@builtin/NotoSans-Regular.ttf");
    // This is the first notice of the test: the sets opened from the first folder found their main
    // fonts and gave none.
    EXPECT_EQ(notices.size(), 1u);
}

TEST_F(FontSet, FontFoldersAreCheckedAndTheirMessagesGiven) {
    const auto woff = tmp / "woff";
    std::filesystem::create_directories(woff);
    // The folder exists and is not empty, but .woff does not count as a font file, so it is turned
    // down for its contents and not for being missing.
    ASSERT_TRUE(::Test::WriteFile(woff / "a.woff", "x"));
    SetFontDir(woff);
    EXPECT_TRUE(GetSysFontBaseDirImpl().empty());
    EXPECT_TRUE(LoggedContains("contains no font files; expected files directly in this directory "
                               "or under 'font'/'font2'"));
    SetFontDir(tmp / "nowhere");
    EXPECT_TRUE(GetSysFontBaseDirImpl().empty());
    EXPECT_TRUE(LoggedContains("is not a valid directory or file"));
    const auto loop = tmp / "loop";
    // A link to itself cannot be resolved: asking for its status is a filesystem error, not a
    // plain \"not found\". The folder check has to answer with an empty path here and let no
    // exception out.
    std::filesystem::create_symlink(loop, loop);
    SetFontDir(loop);
    EXPECT_TRUE(GetSysFontBaseDirImpl().empty());
    // A file names its folder; a file in "font" finds its sibling "font2".
    const auto dir = tmp / "named";
    Copy(DejaVuSans, dir / "font" / "SST-Light.otf");
    Copy(DejaVuSans, dir / "font2" / "SST-Roman.otf");
    // The setting names a file that is not the one the set needs. The base becomes the folder
    // holding that file, and SST-Roman.otf is still found next door in \"font2\".
    SetFontDir(dir / "font" / "SST-Light.otf");
    EXPECT_EQ(GetSysFontBaseDirImpl(), dir / "font");
    EXPECT_EQ(ResolveSystemFontPath(0x18070044), dir / "font2" / "SST-Roman.otf");
    // Capital extensions count; only the subfolder holds fonts.
    const auto caps = tmp / "caps";
    Copy(DejaVuSans, caps / "font" / "X.OTF");
    SetFontDir(caps);
    // The base stays the folder that was set, not its \"font\" subfolder. Passing this check only
    // means that some font file is there: X.OTF is not the main font of the set opened next, so
    // the built-in font is used all the same.
    EXPECT_EQ(GetSysFontBaseDirImpl(), caps);
    OrbisFontHandle* handle = Open(0x18070044);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(FindFontState(handle)->path, "@builtin/NotoSans-Regular.ttf");
}

// A system font above what fonts hold (a 3 GB sparse file in the font folder) is not read:
// the set falls back to the built-in font, as for a missing file.
TEST_F(FontSet, ASystemFontAboveWhatFontsHoldIsNotRead) {
    const auto dir = tmp / "big";
    const std::vector<u8> sans = ReadBytes(DejaVuSans);
    // The first size is 67108865 bytes, one past 64 MiB. The second is 3221225472 bytes, too large
    // for a signed 32-bit integer, so a size narrowed to one would turn negative.
    for (const std::uint64_t size : {(std::uint64_t{64} << 20) + 1, std::uint64_t{3} << 30}) {
        SCOPED_TRACE(size);
        Copy(DejaVuSans, dir / "SST-Roman.otf");
        // Growing the file leaves the font's own bytes at the front and adds zeros behind them. It
        // still begins like a good font, so its size is what has to rule it out. The copy before
        // it puts the original back for the second round.
        std::filesystem::resize_file(dir / "SST-Roman.otf", size);
        SetFontDir(dir);
        OrbisFontHandle* handle = Open(0x18070044);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(FindFontState(handle)->path, "@builtin/NotoSans-Regular.ttf");
        // The path in the state only says what was chosen. The slots are checked as well, because
        // the loader that fills them must have passed over the large file too.
        for (const u32 slot : Slots(handle)) {
            EXPECT_NE(SlotFamily(slot), "DejaVu Sans") << "the back end read it";
        }
    }
    // At a size fonts have, the same file is the set's font.
    std::filesystem::resize_file(dir / "SST-Roman.otf", sans.size());
    // Cutting the file back drops the added zeros and leaves the original font. The same set type
    // has fallen back twice by now, and neither time may keep the folder's font from being used.
    OrbisFontHandle* handle = Open(0x18070044);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(FindFontState(handle)->path, dir / "SST-Roman.otf");
}

TEST_F(FontSet, FallbackPlansFollowTheScriptsOfTheType) {
    struct Case {
        u32 type;
        const char* primary;
        std::vector<std::string> fallbacks;
    };
    // In each plan that is not empty the symbols font comes last. The main font follows the script
    // for the Chinese and Thai types, with Noto Sans as first fallback, while the Arabic type
    // keeps Noto Sans as its main font and has the Arabic one behind it. An unknown type gives an
    // empty plan.
    const Case cases[] = {
        {0x180CAC44,
         "@builtin/NotoSansCJK-Regular.sc.ttc",
         {"@builtin/NotoSans-Regular.ttf", "@builtin/NotoSansCJK-Regular.jp.ttc",
          "@builtin/NotoSansCJK-Regular.kr.ttc", "@builtin/NotoSansSymbols2-Regular.ttf"}},
        {0x18070044, "@builtin/NotoSans-Regular.ttf", {"@builtin/NotoSansSymbols2-Regular.ttf"}},
        {0x18071054,
         "@builtin/NotoSansThai-Regular.ttf",
         {"@builtin/NotoSans-Regular.ttf", "@builtin/NotoSansSymbols2-Regular.ttf"}},
        {0x180700C4,
         "@builtin/NotoSans-Regular.ttf",
         {"@builtin/NotoSansArabic-Regular.ttf", "@builtin/NotoSansSymbols2-Regular.ttf"}},
        {0x12345678, "", {}},
    };
    for (const Case& c : cases) {
        const BuiltinFallbackPlan plan = MakeBuiltinFallbackPlan(c.type);
        EXPECT_EQ(plan.primary, c.primary) << std::hex << c.type;
        std::vector<std::string> got;
        for (const auto& f : plan.fallbacks) {
            got.push_back(f.string());
        }
        // Whole lists are compared, so the order of the fallbacks counts as much as their names.
        EXPECT_EQ(got, c.fallbacks) << std::hex << c.type;
    }
}

TEST_F(FontSet, TheBuiltInFontsAreTheInstalledFilesWithTheirFaces) {
    struct Case {
        const char* name;
        const char* file;
        u32 face;
        const char* family;
    };
    const Case cases[] = {
        {"@builtin/NotoSans-Regular.ttf", "truetype/noto/NotoSans-Regular.ttf", 0, "Noto Sans"},
        {"@builtin/NotoSansArabic-Regular.ttf", "truetype/noto/NotoSansArabic-Regular.ttf", 0,
         "Noto Sans Arabic"},
        {"@builtin/NotoSansThai-Regular.ttf", "truetype/noto/NotoSansThai-Regular.ttf", 0,
         "Noto Sans Thai"},
        {"@builtin/NotoSansSymbols2-Regular.ttf", "truetype/noto/NotoSansSymbols2-Regular.ttf", 0,
         "Noto Sans Symbols2"},
        {"@builtin/NotoSansCJK-Regular.jp.ttc", "opentype/noto/NotoSansCJK-Regular.ttc", 0,
         "Noto Sans CJK JP"},
        {"@builtin/NotoSansCJK-Regular.kr.ttc", "opentype/noto/NotoSansCJK-Regular.ttc", 1,
         "Noto Sans CJK KR"},
        {"@builtin/NotoSansCJK-Regular.sc.ttc", "opentype/noto/NotoSansCJK-Regular.ttc", 2,
         "Noto Sans CJK SC"},
        {"@builtin/NotoSansCJK-Regular.tc.ttc", "opentype/noto/NotoSansCJK-Regular.ttc", 3,
         "Noto Sans CJK TC"},
    };
    // The four CJK names share one collection file and differ in the face index, 0 to 3. The file
    // is large, so its bytes are compared with the installed copy for the first of these names
    // only; the others are told apart by index and family.
    std::shared_ptr<const std::vector<u8>> cjk;
    for (const Case& c : cases) {
        // 99 is no face in the table, so the call has to write the index, even where it is 0.
        u32 face = 99;
        const auto bytes = GetBuiltinFontBytes(c.name, &face);
        ASSERT_NE(bytes, nullptr) << c.name;
        EXPECT_EQ(face, c.face);
        if (std::string_view{c.file}.starts_with("opentype")) {
            if (cjk == nullptr) {
                EXPECT_EQ(*bytes, ReadBytes(std::filesystem::path{"/usr/share/fonts"} / c.file));
                EXPECT_EQ(bytes->size(), 19484784u);
                cjk = bytes;
            }
        } else {
            EXPECT_EQ(*bytes, ReadBytes(std::filesystem::path{"/usr/share/fonts"} / c.file));
        }
        // This compares the pointers, not the contents: a second request must hand back the very
        // same buffer. It also shows that the face index may be left out.
        EXPECT_EQ(GetBuiltinFontBytes(c.name, nullptr), bytes) << "expanded once per name";
        // FreeType reads a face made from memory out of the buffer it was given, so bytes has to
        // stay alive until the face is done with.
        FT_Face ft = CreateFreeTypeFaceFromBytes(bytes->data(), bytes->size(), face);
        ASSERT_NE(ft, nullptr);
        EXPECT_STREQ(ft->family_name, c.family);
        DoneFreeTypeFace(ft);
    }
    u32 untouched = 42;
    // Names are matched with their case, in the prefix as well as in the file name, and a failed
    // lookup leaves the caller's face index alone.
    EXPECT_EQ(GetBuiltinFontBytes("@builtin/notosans-regular.ttf", &untouched), nullptr);
    EXPECT_EQ(GetBuiltinFontBytes("@BUILTIN/NotoSans-Regular.ttf", nullptr), nullptr);
    EXPECT_EQ(untouched, 42u);
    // Only the prefix is looked at: no built-in font is called \"x\", yet the path counts as a
    // built-in one.
    EXPECT_TRUE(IsBuiltinFontPath("@builtin/x"));
    EXPECT_FALSE(IsBuiltinFontPath("/builtin/x"));
}

TEST_F(FontSet, ADamagedBuiltInCopyGivesNothingAndCachesNothing) {
    const auto original = GetBuiltinFontBytes("@builtin/NotoSansThai-Regular.ttf", nullptr);
    ASSERT_NE(original, nullptr);
    // The compressed copy as the build made it, then damaged three ways.
    const Resources::FileView view =
        Resources::FontsFilesystem().Open("fonts/NotoSansThai-Regular.ttf");
    const std::vector<u8> packed(view.begin, view.end);
    // The damage below goes to fixed and relative positions, byte 11 among them, so the copy must
    // be long enough for them to exist and to be apart.
    ASSERT_GT(packed.size(), 100u);
    std::vector<std::vector<u8>> damaged(4, packed);
    // Each of the three flips changes a single bit.
    damaged[0][packed.size() - 1] ^= 1;    // the checksum
    damaged[1][11] ^= 4;                   // the length
    damaged[2][packed.size() / 2] ^= 0x80; // the stream itself
    damaged[3].resize(packed.size() / 2);  // cut short
    for (auto& copy : damaged) {
        // The good bytes were already expanded at the start of the test, so a new source has to
        // drop what was kept for that name. Otherwise the null expected next would never come.
        SetBuiltinFontSourceForTests("NotoSansThai-Regular.ttf", copy);
        EXPECT_EQ(GetBuiltinFontBytes("@builtin/NotoSansThai-Regular.ttf", nullptr), nullptr);
        // Asked a second time, because a failed expansion that was kept by mistake would show only
        // now.
        EXPECT_EQ(GetBuiltinFontBytes("@builtin/NotoSansThai-Regular.ttf", nullptr), nullptr);
    }
    SetBuiltinFontSourceForTests("NotoSansThai-Regular.ttf", packed);
    // Contents are compared here, as the font has been expanded anew into another buffer. The
    // failures before it must not stick to the name.
    EXPECT_EQ(*GetBuiltinFontBytes("@builtin/NotoSansThai-Regular.ttf", nullptr), *original);
    SetBuiltinFontSourceForTests("NotoSansThai-Regular.ttf", {});
}

TEST_F(FontSet, ASystemFaceIsAttachedOnceOrReportedOnce) {
    FontState state;
    state.library = library;
    state.font_set_type = 0x18070044;
    bool attached = false;
    // An empty string means that there is nothing to report; whether a face was attached is told
    // by the flag.
    EXPECT_EQ(state.SystemFace(nullptr, &attached), "");
    EXPECT_TRUE(attached);
    EXPECT_TRUE(state.face_ready);
    EXPECT_EQ(state.path, "@builtin/NotoSans-Regular.ttf");
    ASSERT_EQ(state.members.size(), 1u);
    EXPECT_TRUE(LoggedContains("system font attached"));
    EXPECT_EQ(notices.size(), 1u);
    // No handle owns this state, so its faces are closed by hand, before TearDown destroys the
    // library they came from.
    state.CloseFaces();

    FontState none;
    none.library = library;
    // No font set type was given, so there is nothing to attach and the text to report comes back
    // instead. The flag is still true from the call above and has to be cleared.
    const std::string message = none.SystemFace(nullptr, &attached);
    EXPECT_FALSE(attached);
    EXPECT_NE(message.find("requested internal font but fontsPath ('')"), std::string::npos);
    // The second answer is empty although nothing is attached, so a caller must go by the flag and
    // not by the missing message.
    EXPECT_EQ(none.SystemFace(nullptr, &attached), "") << "said once per state";
}

} // namespace
} // namespace FontSetFile

} // namespace FontTest
