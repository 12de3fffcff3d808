// Opening single fonts: guest files from a folder and a ".zar", the game's memory, instances,
// the table entries and font objects they share, and the FreeType back end under them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/file_sys/fs.h"
#include "core/libraries/font/builtin_font.h"
#include "core/libraries/font/font_fixture.h"
#include "core/libraries/font/fontft_internal.h"

namespace FontTest {
namespace {

using namespace Libraries::Font::Internal;

// Copies one font into a folder of the test. The parent folders are made first because copy_file
// does not create them and would fail; overwrite_existing keeps a second copy to the same name
// from being an error.
void Copy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Replaces the whole file: trunc drops what an earlier write left, and binary keeps each byte as
// it is. The tests pass real fonts as well as bytes that are no font.
void Write(const std::filesystem::path& to, const std::vector<u8>& bytes) {
    std::filesystem::create_directories(to.parent_path());
    std::ofstream out{to, std::ios::binary | std::ios::trunc};
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The font with its OS/2 table renamed, so that FreeType finds none.
std::vector<u8> WithoutOs2(std::vector<u8> bytes) {
    // An sfnt file keeps its table count as a big-endian 16-bit number at byte 4, so the bytes 00
    // 13 mean 19 tables. The table records follow from byte 12, 16 bytes each.
    const u32 tables = (u32{bytes[4]} << 8) | bytes[5];
    for (u32 i = 0; i < tables; ++i) {
        // The tag is the first four bytes of a record; record 2, for example, starts at 12 + 16 *
        // 2 = 44.
        u8* tag = bytes.data() + 12 + 16 * i;
        if (std::memcmp(tag, "OS/2", 4) == 0) {
            // Only the tag changes. The file keeps its size and the tables their offsets and
            // lengths, so the rest of the font still loads.
            std::memcpy(tag, "XS/2", 4);
        }
    }
    // The bytes were taken by value, so the caller's font stays whole and can be opened beside
    // this one.
    return bytes;
}

// Gives each test a library with room for four external fonts and a game folder mounted at /app0.
// Tests that need another back end make a second library and destroy it themselves, since TearDown
// only knows this one.
class FontOpen : public FontFixture {
protected:
    void SetUp() override {
        FontFixture::SetUp();
        game = tmp / "game";
        Copy(DejaVuSans, game / "fonts" / "sans.ttf");
        Core::FileSys::MntPoints::GetInstance()->Mount(game, "/app0", true);
        library = MakeLibrary();
        ASSERT_NE(library, nullptr);
        // Tests depend on the number four: EntriesAndFontObjectsAreSharedByUniqueIdAndSource fills
        // entries 0 to 3 and expects the next open to be refused.
        ASSERT_EQ(sceFontSupportExternalFonts(library, 4, 0), 0);
        sans = ReadBytes(DejaVuSans);
    }
    // The library goes first, while the mounts and what the base fixture set up are still there.
    void TearDown() override {
        DestroyLibrary(library);
        Core::FileSys::MntPoints::GetInstance()->UnmountAll();
        FontFixture::TearDown();
    }
    // Opens the whole vector as one font. ASSERT cannot be used in a function that returns a
    // value, so a failed open is recorded by EXPECT and the handle comes back null; callers assert
    // on it before they use it.
    OrbisFontHandle* OpenMemory(const std::vector<u8>& bytes,
                                const OrbisFontOpenDetail* detail = nullptr) {
        OrbisFontHandle* handle = nullptr;
        EXPECT_EQ(sceFontOpenFontMemory(library, bytes.data(), static_cast<u32>(bytes.size()),
                                        detail, &handle),
                  0);
        return handle;
    }
    // The index is a handle's font_slot or a number from 0 to 3. It is not checked against the
    // table's size, and the table exists only after sceFontSupportExternalFonts.
    FontSlot& Slot(u32 index) {
        return library->external_fonts->entries[index];
    }

    // The host folder behind /app0. Files written here after the mount are visible to the library
    // too, which the back end and file size tests use.
    std::filesystem::path game;
    OrbisFontLibrary* library = nullptr;
    std::vector<u8> sans;
};

TEST_F(FontOpen, AGuestFileOpensFromAFolderAndFromAnArchiveWithItsHostFace) {
    OrbisFontHandle* handle = nullptr;
    ASSERT_EQ(sceFontOpenFontFile(library, "/app0/fonts/sans.ttf", 1, nullptr, &handle), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(LoggedContains("font file served: requested=\"sans.ttf\""));
    EXPECT_EQ(handle->magic, MagicHandle);
    // The low four bits are the open mode, here 1. The bit 0x10 marks a handle block the library
    // allocated itself; a block handed in by the caller gives 0x01 for the same mode.
    EXPECT_EQ(handle->flags, 0x11);
    EXPECT_EQ(handle->font_slot, 0u);
    // Without a unique id the font_id is 0x40000000 on entry 0. With one it is 0x80000000 plus the
    // id, as the test with id 7 shows.
    EXPECT_EQ(handle->font_id, 0x40000000u);
    EXPECT_EQ(handle->library, library);
    EXPECT_EQ(handle->units_per_em, 2048);
    EXPECT_EQ(handle->style.dpi_x, 72u);
    EXPECT_EQ(handle->style.scale_w, 32.0f);
    // New handles of the library's own go to the front of the list, so the latest one is its head.
    EXPECT_EQ(library->handle_list_head[0], handle);
    const FontState* state = FindFontState(handle);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(state->face_ready);
    // The host side keeps the file's complete bytes, separate from the font object the back end
    // holds in the table entry.
    EXPECT_TRUE(std::ranges::equal(state->font_bytes, sans));
    EXPECT_EQ(state->units_per_em, 2048);

    // The folder half has already been checked here. Without the tool the test ends as skipped,
    // since there is no archive to mount.
    if (std::system("command -v zarchive >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "the zarchive tool (package zarchive-tools) is not installed";
    }
    const auto folder = tmp / "packed";
    Copy(DejaVuSerif, folder / "fonts" / "serif.ttf");
    const auto archive = tmp / "packed.zar";
    // The single quotes keep a temporary path with spaces in it together as one shell argument.
    ASSERT_EQ(std::system(
                  ("zarchive '" + folder.string() + "' '" + archive.string() + "' >/dev/null 2>&1")
                      .c_str()),
              0);
    // A second mount point leaves /app0 as it is, so the serif font can only have come from the
    // archive.
    Core::FileSys::MntPoints::GetInstance()->Mount(archive, "/app1", true);
    OrbisFontHandle* packed = nullptr;
    // Mode 2 is used here so that the other list of the entry is covered: the font object is then
    // found in list_kind2, where mode 1 puts it in list_kind1.
    ASSERT_EQ(sceFontOpenFontFile(library, "/app1/fonts/serif.ttf", 2, nullptr, &packed), 0);
    EXPECT_EQ(packed->flags, 0x12);
    const FontState* packed_state = FindFontState(packed);
    ASSERT_NE(packed_state, nullptr);
    EXPECT_TRUE(packed_state->face_ready);
    EXPECT_TRUE(std::ranges::equal(packed_state->font_bytes, ReadBytes(DejaVuSerif)));
    EXPECT_EQ(Slot(packed->font_slot).list_kind2->face->units_per_EM, 2048);
}

TEST_F(FontOpen, AGamesPathOpensOnlyThroughTheGuestFileSystem) {
    // Relative paths, paths no mount owns and host paths never reach host files.
    const std::string host = DejaVuSans;
    // In order: a relative path, an absolute path under no mount, a missing file under a valid
    // mount, and the host path without its first character. The last points into host, which
    // therefore has to outlive the loop.
    for (const char* path : {"fonts/sans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             "/app0/fonts/missing.ttf", host.c_str() + 1}) {
        OrbisFontHandle* handle = reinterpret_cast<OrbisFontHandle*>(0x10);
        handle = nullptr;
        EXPECT_EQ(sceFontOpenFontFile(library, path, 1, nullptr, &handle),
                  ORBIS_FONT_ERROR_FS_OPEN_FAILED)
            << path;
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(Slot(0).in_use, 0u) << "no entry is taken for a refused path";
    OrbisFontHandle* handle = nullptr;
    // Each call has just one bad argument, so the code returned belongs to that argument: a
    // missing path or out pointer is a bad parameter, a missing library has a code of its own.
    EXPECT_EQ(sceFontOpenFontFile(library, nullptr, 1, nullptr, &handle),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sceFontOpenFontFile(nullptr, "/app0/fonts/sans.ttf", 1, nullptr, &handle),
              ORBIS_FONT_ERROR_INVALID_LIBRARY);
    EXPECT_EQ(sceFontOpenFontFile(library, "/app0/fonts/sans.ttf", 1, nullptr, nullptr),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
}

TEST_F(FontOpen, EntriesAndFontObjectsAreSharedByUniqueIdAndSource) {
    // Two opens without a detail: two entries, two font objects.
    OrbisFontHandle* a = nullptr;
    OrbisFontHandle* b = nullptr;
    ASSERT_EQ(sceFontOpenFontFile(library, "/app0/fonts/sans.ttf", 1, nullptr, &a), 0);
    ASSERT_EQ(sceFontOpenFontFile(library, "/app0/fonts/sans.ttf", 1, nullptr, &b), 0);
    // Entries are taken from 0 upwards. The path alone does not make two file opens share: without
    // a detail the same file takes a second entry and a second font object.
    EXPECT_EQ(a->font_slot, 0u);
    EXPECT_EQ(b->font_slot, 1u);
    EXPECT_NE(Slot(0).list_kind1, Slot(1).list_kind1);
    // With one unique id: one entry, one font object with two references.
    OrbisFontOpenDetail detail{};
    detail.unique_id = 7;
    OrbisFontHandle* c = nullptr;
    OrbisFontHandle* d = nullptr;
    ASSERT_EQ(sceFontOpenFontFile(library, "/app0/fonts/sans.ttf", 1, &detail, &c), 0);
    ASSERT_EQ(sceFontOpenFontFile(library, "/app0/fonts/sans.ttf", 1, &detail, &d), 0);
    EXPECT_EQ(c->font_slot, 2u);
    EXPECT_EQ(d->font_slot, 2u);
    // 0x80000000 | 7.
    EXPECT_EQ(c->font_id, 0x80000007u);
    EXPECT_EQ(Slot(2).unique_id, 7u);
    ASSERT_NE(Slot(2).list_kind1, nullptr);
    // The second open with id 7 only raised the count of the object already there; the null next
    // pointer shows that no second object was linked behind it.
    EXPECT_EQ(Slot(2).list_kind1->ref_count, 2);
    EXPECT_EQ(Slot(2).list_kind1->next, nullptr);
    // The counter holds a flag beside the number of opens, so the number alone has to be read
    // through SlotCounterMask, as the instance test does.
    EXPECT_EQ(Slot(2).counter_kind1, SlotCounterOpened | 2);
    // Every entry taken and no match: FONT_OPEN_MAX, the library's block given back.
    OrbisFontHandle* e = nullptr;
    // Takes entry 3, the last free one: a and b hold 0 and 1, and c and d share 2.
    ASSERT_EQ(sceFontOpenFontFile(library, "/app0/fonts/sans.ttf", 1, nullptr, &e), 0);
    // Counted after the last open that succeeds, so that a difference can only come from what the
    // refused open leaves allocated.
    const std::size_t live = Live();
    OrbisFontHandle* f = nullptr;
    EXPECT_EQ(sceFontOpenFontFile(library, "/app0/fonts/sans.ttf", 1, nullptr, &f),
              ORBIS_FONT_ERROR_FONT_OPEN_MAX);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(Live(), live);
    EXPECT_TRUE(LoggedContains("FONT_OPEN_MAX"));
    // The table is still full, yet the answer is INVALID_PARAMETER and not FONT_OPEN_MAX: a bad id
    // is refused before the lack of a free entry is reported.
    detail.unique_id = -2;
    EXPECT_EQ(sceFontOpenFontFile(library, "/app0/fonts/sans.ttf", 1, &detail, &f),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
}

TEST_F(FontOpen, OpenModesReachTheirVariantsAndABadModeFreesItsEntry) {
    // The function put into the selection is a plain pointer and cannot capture, so what it
    // records has to be static. It is cleared because a static keeps its content when the test
    // runs again in the same process.
    static std::vector<u32> variants;
    variants.clear();
    static OrbisFontLibrarySelection spy;
    // Works on a copy: the real selection stays as it is for the fixture's library, and only
    // open_font differs here.
    spy = *static_cast<const OrbisFontLibrarySelection*>(
        Libraries::FontFt::sceFontSelectLibraryFt(0));
    spy.open_font = +[](OrbisFontLibrary* l, u32 variant, const void* source, u32 size, u32 sub,
                        u32 id, FtFontRecord** object) -> s32 {
        variants.push_back(variant);
        // Passes the call on to the real back end, so the opens still succeed and produce usable
        // font objects.
        return OpenFont(l, variant, source, size, sub, id, object);
    };
    OrbisFontLibrary* spied = nullptr;
    ASSERT_EQ(sceFontCreateLibrary(&memory, &spy, &spied), 0);
    // Eight entries leave free ones after the four opens below, so that a bad mode fails for its
    // mode and not for a full table.
    ASSERT_EQ(sceFontSupportExternalFonts(spied, 8, 0), 0);
    for (const u32 mode : {1u, 2u, 3u}) {
        OrbisFontHandle* handle = nullptr;
        ASSERT_EQ(sceFontOpenFontFile(spied, "/app0/fonts/sans.ttf", mode, nullptr, &handle), 0);
        EXPECT_EQ(handle->flags & 0xF, mode);
    }
    OrbisFontHandle* memory_handle = nullptr;
    ASSERT_EQ(sceFontOpenFontMemory(spied, sans.data(), static_cast<u32>(sans.size()), nullptr,
                                    &memory_handle),
              0);
    // File modes 1, 2 and 3 reach the back end as variants 5, 6 and 7, that is mode + 4, while a
    // memory open is variant 1.
    EXPECT_EQ(variants, (std::vector<u32>{5, 6, 7, 1}));
    // The values just outside the valid range of 1 to 3, and the largest that fits in four bits.
    for (const u32 mode : {0u, 4u, 15u}) {
        OrbisFontHandle* handle = nullptr;
        EXPECT_EQ(sceFontOpenFontFile(spied, "/app0/fonts/sans.ttf", mode, nullptr, &handle),
                  ORBIS_FONT_ERROR_INVALID_PARAMETER);
        // The four good opens hold entries 0 to 3, so entry 4 is the one a further open would
        // take.
        EXPECT_EQ(spied->external_fonts->entries[4].in_use, 0u) << "the entry is free again";
    }
    DestroyLibrary(spied);
}

TEST_F(FontOpen, MemoryFontsShareBySourceAndCopyTheirBytes) {
    OrbisFontOpenDetail one{};
    // The ids differ on purpose. For memory fonts the same address with the same bytes decides,
    // and both opens land in one entry in spite of the ids.
    one.unique_id = 1;
    OrbisFontOpenDetail two{};
    two.unique_id = 2;
    OrbisFontHandle* a = OpenMemory(sans, &one);
    OrbisFontHandle* b = OpenMemory(sans, &two);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->font_slot, b->font_slot) << "the same address is the same entry";
    EXPECT_EQ(Slot(a->font_slot).source, sans.data());
    EXPECT_TRUE(LoggedContains("font memory requested: addr="));
    const FontState* state = FindFontState(a);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(std::ranges::equal(state->font_bytes, sans));
    // The state has its own copy of the bytes, so it does not depend on how long the game keeps
    // its memory.
    EXPECT_NE(state->font_bytes.data(), sans.data());
    OrbisFontHandle* handle = nullptr;
    EXPECT_EQ(sceFontOpenFontMemory(library, sans.data(), 0, nullptr, &handle),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sceFontOpenFontMemory(library, nullptr, 10, nullptr, &handle),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    // Bytes that are no font: the back end's code, the entry given back.
    std::vector<u8> noise(4096);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        // Gives a fixed pattern that starts 07 8A 0D 90, which is no font signature: i = 2 gives 2
        // * 131 + 7 = 269, cut to 13 or 0x0D.
        noise[i] = static_cast<u8>(i * 131 + 7);
    }
    EXPECT_EQ(sceFontOpenFontMemory(library, noise.data(), static_cast<u32>(noise.size()), nullptr,
                                    &handle),
              ORBIS_FONT_ERROR_NO_SUPPORT_FORMAT);
    EXPECT_EQ(handle, nullptr);
    // The two opens of sans share entry 0, so the noise would have used entry 1.
    EXPECT_EQ(Slot(1).in_use, 0u);
}

// The game frees a font's memory and loads another font there: the same address is then
// another font, and must not get the entry, font object or face of the one before.
TEST_F(FontOpen, AnotherFontAtTheAddressOfAnEarlierOneIsOpenedAsItself) {
    std::vector<u8> serif = ReadBytes(DejaVuSerif);
    // Large enough for either font, so that the second copy needs no reallocation. Address and
    // size then stay the same for all three opens.
    std::vector<u8> memory(std::max(sans.size(), serif.size()));
    std::copy(sans.begin(), sans.end(), memory.begin());
    // Opens the whole block, including the zeros after the shorter font.
    const auto open = [&] {
        OrbisFontHandle* handle = nullptr;
        EXPECT_EQ(sceFontOpenFontMemory(library, memory.data(), static_cast<u32>(memory.size()),
                                        nullptr, &handle),
                  0);
        return handle;
    };
    OrbisFontHandle* first = open();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(Slot(first->font_slot).list_kind1, nullptr);
    EXPECT_STREQ(Slot(first->font_slot).list_kind1->face->family_name, "DejaVu Sans");
    // Same size, other bytes: only what the memory holds tells the two apart.
    std::fill(memory.begin(), memory.end(), u8{0});
    std::copy(serif.begin(), serif.end(), memory.begin());
    OrbisFontHandle* second = open();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->font_slot, first->font_slot);
    ASSERT_NE(Slot(second->font_slot).list_kind1, nullptr);
    EXPECT_STREQ(Slot(second->font_slot).list_kind1->face->family_name, "DejaVu Serif");
    const FontState* state = FindFontState(second);
    ASSERT_NE(state, nullptr);
    // Compared with the whole block, zeros included, since its full size was passed to the open.
    EXPECT_TRUE(std::ranges::equal(state->font_bytes, memory));
    // The same font again at that address is still the same entry.
    OrbisFontHandle* third = open();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->font_slot, second->font_slot);
}

// A font is known by every one of its bytes: the same font with only its last byte, one past a
// multiple of 32, changed is another entry; unchanged, the same one.
TEST_F(FontOpen, AFontDifferingInItsLastByteAloneIsAnotherEntry) {
    // For a font of 100 bytes this gives (3 + 1) * 32 + 1 = 129. The result is larger than the
    // font for any size, so the last byte lies behind it and changing it damages no table; it is
    // also the one byte left over after whole blocks of 32.
    std::vector<u8> memory((sans.size() / 32 + 1) * 32 + 1, u8{0});
    std::copy(sans.begin(), sans.end(), memory.begin());
    OrbisFontHandle* first = OpenMemory(memory);
    ASSERT_NE(first, nullptr);
    // Address and size stay the same. A comparison that looked at those alone, or that left out
    // the rest after the last full block, would return the first entry.
    memory.back() = 1;
    OrbisFontHandle* second = OpenMemory(memory);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->font_slot, first->font_slot);
    OrbisFontHandle* third = OpenMemory(memory);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->font_slot, second->font_slot);
}

TEST_F(FontOpen, InstancesShareTheFontAndCarryTheSourcesRecord) {
    OrbisFontHandle* source = OpenMemory(sans);
    ASSERT_NE(source, nullptr);
    // Set after the open and different from the default of 32, so an instance showing 12.5 must
    // have taken it from its source handle.
    source->style.scale_w = 12.5f;
    OrbisFontHandle* first = nullptr;
    ASSERT_EQ(sceFontOpenFontInstance(source, nullptr, &first), 0);
    OrbisFontHandle* second = nullptr;
    // Opened from the first instance and not from the source, so the record has to survive two
    // steps.
    ASSERT_EQ(sceFontOpenFontInstance(first, nullptr, &second), 0);
    for (const OrbisFontHandle* h : {first, second}) {
        EXPECT_EQ(h->magic, MagicHandle);
        EXPECT_EQ(h->font_id, source->font_id);
        EXPECT_EQ(h->font_slot, source->font_slot);
        EXPECT_EQ(h->style.scale_w, 12.5f);
        EXPECT_EQ(h->flags, 0x11);
        const FontState* state = FindFontState(h);
        ASSERT_NE(state, nullptr);
        EXPECT_TRUE(state->face_ready);
        EXPECT_NE(state->face, FindFontState(source)->face) << "each instance has its own face";
    }
    // The source and its two instances refer to one font object, and the entry's counter agrees
    // with the object's count.
    EXPECT_EQ(Slot(source->font_slot).list_kind1->ref_count, 3);
    EXPECT_EQ(Slot(source->font_slot).counter_kind1 & SlotCounterMask, 3u);
    EXPECT_EQ(library->handle_list_head[0], second);

    // A caller's block becomes the handle and stays off the list; nothing is written back.
    OrbisFontHandle block{};
    // With a block given, a null out pointer is allowed. Two calls further on, with neither of
    // them, the handle would have nowhere to go and the call is refused.
    EXPECT_EQ(sceFontOpenFontInstance(source, &block, nullptr), 0);
    EXPECT_EQ(block.magic, MagicHandle);
    EXPECT_EQ(block.flags, 0x01);
    EXPECT_EQ(library->handle_list_head[0], second);
    EXPECT_EQ(sceFontOpenFontInstance(source, nullptr, nullptr),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    OrbisFontHandle* out = nullptr;
    EXPECT_EQ(sceFontOpenFontInstance(nullptr, nullptr, &out), ORBIS_FONT_ERROR_INVALID_HANDLE);

    // A caller's block for a file open: it is the handle; on failure its magic is 0.
    OrbisFontHandle own{};
    // For a file open the out pointer is also an input: a non-null value names the block to use,
    // which is why other tests start with a null handle.
    OrbisFontHandle* given = &own;
    ASSERT_EQ(sceFontOpenFontFile(library, "/app0/fonts/sans.ttf", 1, nullptr, &given), 0);
    EXPECT_EQ(given, &own);
    EXPECT_EQ(own.flags, 0x01);
    EXPECT_EQ(own.magic, MagicHandle);
    given = &own;
    // Mode 9 fails after the block has been prepared: its library field is set, but the cleared
    // magic keeps it from passing as a handle, and the caller's pointer is nulled.
    EXPECT_EQ(sceFontOpenFontFile(library, "/app0/fonts/sans.ttf", 9, nullptr, &given),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(own.magic, 0);
    EXPECT_EQ(own.library, library);
    EXPECT_EQ(given, nullptr);
}

TEST_F(FontOpen, LineMetricsComeFromOs2WhenThereIsOne) {
    OrbisFontHandle* with = OpenMemory(sans);
    // Kept in a named variable because the library is given its address; the different address and
    // bytes also give it an entry of its own.
    const auto bare = WithoutOs2(sans);
    OrbisFontHandle* without = OpenMemory(bare);
    ASSERT_NE(with, nullptr);
    ASSERT_NE(without, nullptr);
    const FontState* s1 = FindFontState(with);
    const FontState* s2 = FindFontState(without);
    EXPECT_EQ(with->typo_ascender, 1556);
    EXPECT_EQ(s1->typo_ascender, 1556);
    // The font does have typographic values, but it does not ask for them to be used for the line,
    // so the ascender stays at 1901 and not 1556.
    EXPECT_FALSE(s1->typo_metrics_used);
    EXPECT_EQ(s1->ascender, 1901) << "hhea";
    // Handle and state differ here: the handle falls back to the units per em, while the state
    // keeps 0 for values the font does not have.
    EXPECT_EQ(without->typo_ascender, 2048) << "units per em without OS/2";
    EXPECT_EQ(s2->typo_ascender, 0);
    EXPECT_EQ(s2->typo_descender, 0);
    EXPECT_FALSE(s2->typo_metrics_used);
    // fsSelection bit 7 makes the typographic values the line's.
    FaceLineMetrics m;
    // Ascender and typographic ascender are given different numbers, 900 and 800, so that the
    // result shows which of them was chosen.
    m.units_per_em = 1000;
    m.ascender = 900;
    m.typo_ascender = 800;
    m.typo_descender = -200;
    m.typo_line_gap = 90;
    m.has_os2 = true;
    m.use_typo_metrics = true;
    FontState state;
    state.ApplyLineMetrics(m);
    EXPECT_EQ(state.ascender, 800);
    EXPECT_EQ(state.descender, -200);
    EXPECT_EQ(state.line_gap, 90);
    EXPECT_TRUE(state.typo_metrics_used);
    // No bytes at all give a null face, which callers have to check for.
    EXPECT_EQ(CreateFreeTypeFaceFromBytes(sans.data(), 0, 0), nullptr);
}

TEST_F(FontOpen, DestroyingALibraryTakesItsHandlesStatesAndFaces) {
    OrbisFontHandle* handle = OpenMemory(sans);
    // One handle is the library's own block and the other is the test's, because destroying the
    // library has to clean up after both but may only free the first.
    OrbisFontHandle block{};
    OrbisFontHandle* given = &block;
    ASSERT_EQ(sceFontOpenFontFile(library, "/app0/fonts/sans.ttf", 1, nullptr, &given), 0);
    ASSERT_NE(FindFontState(handle), nullptr);
    const std::size_t cached = CachedFaceCount();
    DestroyLibrary(library);
    EXPECT_EQ(FindFontState(handle), nullptr);
    EXPECT_EQ(FindFontState(&block), nullptr);
    // Each handle had a face of its own, so two leave the cache, the one of the caller's block
    // included.
    EXPECT_EQ(CachedFaceCount(), cached - 2);
    EXPECT_EQ(heap.live.count(handle), 0u) << "the library's own handle block went with it";
    OrbisFontHandle* out = nullptr;
    // The block's memory still belongs to the test and can be read; the library must have made it
    // invalid as a handle.
    EXPECT_EQ(sceFontOpenFontInstance(&block, nullptr, &out), ORBIS_FONT_ERROR_INVALID_HANDLE);
}

TEST_F(FontOpen, TheBackEndRetriesBesideTheFileAndNamesItsFailures) {
    // The host file is no font; the same name in "font" beside it is.
    Write(game / "dir" / "x.ttf", std::vector<u8>(100, 1));
    Copy(DejaVuMono, game / "dir" / "font" / "x.ttf");
    FtFontRecord* head = nullptr;
    // Calls the back end directly, without a handle or table entry. The family name tells which of
    // the two files was opened.
    ASSERT_EQ(OpenFont(library, 5, "/app0/dir/x.ttf", 0, 0, 0, &head), 0);
    EXPECT_STREQ(head->face->family_name, "DejaVu Sans Mono");
    Write(game / "dir2" / "y.ttf", std::vector<u8>(100, 1));
    Copy(DejaVuSerif, game / "dir2" / "font2" / "y.ttf");
    // The head passed in is not null this time: the new object goes to the front and the earlier
    // one becomes its next.
    ASSERT_EQ(OpenFont(library, 6, "/app0/dir2/y.ttf", 0, 0, 0, &head), 0);
    EXPECT_STREQ(head->face->family_name, "DejaVu Serif");
    EXPECT_NE(head->next, nullptr);
    EXPECT_EQ(head->next->prev, head);
    // A missing file and a file that is no font have different codes. Both calls have to leave
    // head alone, since the closing steps below go on using it.
    EXPECT_EQ(OpenFont(library, 5, "/app0/dir/none.ttf", 0, 0, 0, &head),
              ORBIS_FONT_ERROR_FS_OPEN_FAILED);
    std::vector<u8> noise(512, 0x5A);
    EXPECT_EQ(OpenFont(library, 1, noise.data(), 512, 0, 0, &head),
              ORBIS_FONT_ERROR_NO_SUPPORT_FORMAT);
    // Close by reference count.
    FtFontRecord* mono = head->next;
    // The second reference is made by hand. The first close lowers 2 to 1 and keeps the face; the
    // second frees the object and unlinks it, so mono must not be used after that.
    mono->ref_count = 2;
    EXPECT_EQ(CloseFont(mono), 0);
    EXPECT_NE(mono->face, nullptr);
    EXPECT_EQ(CloseFont(mono), 0);
    EXPECT_EQ(head->next, nullptr);
    EXPECT_EQ(CloseFont(head), 0);
    EXPECT_EQ(CloseFont(nullptr), ORBIS_FONT_ERROR_FATAL);
}

TEST_F(FontOpen, CollectionsAndGlyphOutlinesReportTheirOffsetsAndSizes) {
    const auto cjk =
        Libraries::Font::GetBuiltinFontBytes("@builtin/NotoSansCJK-Regular.jp.ttc", nullptr);
    ASSERT_NE(cjk, nullptr);
    const u8* data = cjk->data();
    // A collection's header has the number of faces at byte 8 and then one big-endian 32-bit
    // offset for each face from byte 12, so face 1 has its offset at byte 16.
    const u32 second =
        (u32{data[16]} << 24) | (u32{data[17]} << 16) | (u32{data[18]} << 8) | data[19];
    EXPECT_EQ(TtcFaceOffset(data, cjk->size(), 1), second);
    const u32 faces = (u32{data[8]} << 24) | (u32{data[9]} << 16) | (u32{data[10]} << 8) | data[11];
    // Faces count from 0, so an index equal to their number is the first one out of range.
    EXPECT_EQ(TtcFaceOffset(data, cjk->size(), faces), 0u);
    // The first offset fills bytes 12 to 15, so 15 bytes do not even hold that one.
    EXPECT_EQ(TtcFaceOffset(data, 15, 1), 0u) << "a cut header gives 0";
    std::vector<u8> damaged(data, data + 64);
    // Makes the offset at least 0xFF000000, far beyond the 64 bytes there are.
    damaged[16] = 0xFF;
    EXPECT_EQ(TtcFaceOffset(damaged.data(), damaged.size(), 1), 0u);
    // A single font has no collection header, so even face 0 has no offset to report.
    EXPECT_EQ(TtcFaceOffset(sans.data(), sans.size(), 0), 0u);

    // A glyph of two contours and ten points: 280 and 112 bytes.
    FtFontRecord* head = nullptr;
    ASSERT_EQ(OpenFont(library, 1, sans.data(), static_cast<u32>(sans.size()), 0, 0, &head), 0);
    FT_Face face = head->face;
    bool found = false;
    // Looks for a glyph by its shape, so the test does not depend on a glyph index of one font
    // release. NO_SCALE keeps the outline in font units and needs no size set on the face.
    for (FT_Long glyph = 0; glyph < face->num_glyphs && !found; ++glyph) {
        if (FT_Load_Glyph(face, static_cast<FT_UInt>(glyph), FT_LOAD_NO_SCALE) != 0) {
            continue;
        }
        if (face->glyph->outline.n_contours == 2 && face->glyph->outline.n_points == 10) {
            u8 out[16];
            // No glyph has this index, so the field cannot already equal the one asked for.
            head->glyph_index = 0xFFFFFFFF;
            ASSERT_EQ(LoadGlyphOutline(head, static_cast<u32>(glyph), 0, out), 0);
            u16 contours = 0;
            u16 points = 0;
            u32 first = 0;
            u32 size2 = 0;
            // The record has the two 16-bit counts at bytes 0 and 2 and the two 32-bit sizes at
            // bytes 8 and 12; memcpy reads them from the byte array without alignment trouble.
            std::memcpy(&contours, out, 2);
            std::memcpy(&points, out + 2, 2);
            std::memcpy(&first, out + 8, 4);
            std::memcpy(&size2, out + 12, 4);
            EXPECT_EQ(contours, 2);
            EXPECT_EQ(points, 10);
            EXPECT_EQ(first, 280u);
            EXPECT_EQ(size2, 112u);
            EXPECT_EQ(head->em_x, 2048);
            found = true;
        }
    }
    // Without this the test would pass with none of the checks in the loop ever run.
    EXPECT_TRUE(found) << "DejaVu Sans has such a glyph";
    u8 out[16];
    EXPECT_EQ(LoadGlyphOutline(head, 0xFFFFFF, 0, out), ORBIS_FONT_ERROR_NO_GLYPH);
    // The selection's slots for the outline's shift and tag.
    const auto* table = reinterpret_cast<const u8*>(Libraries::FontFt::sceFontSelectLibraryFt(0));
    void* shift_slot = nullptr;
    void* tag_slot = nullptr;
    // The offsets are in bytes: 0xE0 is pointer slot 28 and 0x108 slot 33, at 8 bytes a pointer.
    std::memcpy(&shift_slot, table + 0xE0, 8);
    std::memcpy(&tag_slot, table + 0x108, 8);
    EXPECT_EQ(shift_slot, reinterpret_cast<void*>(SetOutlineShift));
    EXPECT_EQ(tag_slot, reinterpret_cast<void*>(SetOutlineTag));
    // Set to something other than 0 so that the reset by SetOutlineShift can be seen.
    head->second_x = 5;
    s32 value = 0;
    EXPECT_EQ(SetOutlineShift(head, nullptr, 77, 3, -4, &value), 0);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(head->shift_x, 3);
    EXPECT_EQ(head->shift_y, -4);
    EXPECT_EQ(head->second_x, 0);
    const u32 tag = 9;
    u32 flags = 1;
    EXPECT_EQ(SetOutlineTag(head, &tag, 2, &flags), 0);
    // The flag already set is kept and the top bit is added: 1 | 0x80000000.
    EXPECT_EQ(flags, 0x80000001u);
    EXPECT_EQ(head->tag_value, 9u);
    EXPECT_EQ(head->tag_kind, 2);
    EXPECT_EQ(SetOutlineTag(head, nullptr, 2, &flags), ORBIS_FONT_ERROR_FATAL);
    EXPECT_EQ(LoadGlyphOutline(nullptr, 1, 0, out), ORBIS_FONT_ERROR_FATAL);
    EXPECT_EQ(CloseFont(head), 0);
}

// Fonts hold a few MiB: a file above 64 MiB is no font the game ships, and neither the host
// side nor the back end reads it.
TEST_F(FontOpen, AFileAboveWhatFontsHoldIsNeverRead) {
    // A back end that takes any file, so that the host side alone meets the file's size.
    static FtFontRecord object{};
    // Static because the functions below cannot capture, and shared by all opens through this back
    // end.
    object.ref_count = 1;
    static OrbisFontLibrarySelection any;
    any = *static_cast<const OrbisFontLibrarySelection*>(
        Libraries::FontFt::sceFontSelectLibraryFt(0));
    any.open_font =
        +[](OrbisFontLibrary*, u32, const void*, u32, u32, u32, FtFontRecord** out) -> s32 {
        *out = &object;
        return 0;
    };
    any.default_scale = +[](FtFontRecord*, u16* em, float* scale) -> s32 {
        *em = 2048;
        *scale = 32.0f;
        return 0;
    };
    // Answers every query with 2048, which is where the handle's units per em come from when no
    // host face exists.
    any.query_font = +[](FtFontRecord*, u32, u16* value) -> s32 {
        *value = 2048;
        return 0;
    };
    // Frees nothing, as the object is static and not from the heap.
    any.close_font = +[](FtFontRecord*) -> s32 { return 0; };
    OrbisFontLibrary* own = nullptr;
    ASSERT_EQ(sceFontCreateLibrary(&memory, &any, &own), 0);
    // One entry for each size in the loop, since the handles stay open until the library is
    // destroyed.
    ASSERT_EQ(sceFontSupportExternalFonts(own, 2, 0), 0);
    // 67108865 is the smallest size over the limit; 3221225472 does not fit in a signed 32-bit
    // number, so a size cut to that type would be caught.
    for (const std::uint64_t size : {(std::uint64_t{64} << 20) + 1, std::uint64_t{3} << 30}) {
        SCOPED_TRACE(size);
        // A real font with zeros after it: read whole, it would open.
        Write(game / "big.ttf", sans);
        // Extending a file this way fills it with zeros and leaves the font at its start intact,
        // so only the size can be the reason for refusing it.
        std::filesystem::resize_file(game / "big.ttf", size);
        OrbisFontHandle* handle = nullptr;
        ASSERT_EQ(sceFontOpenFontFile(own, "/app0/big.ttf", 1, nullptr, &handle), 0);
        EXPECT_EQ(handle->units_per_em, 2048);
        EXPECT_EQ(FindFontState(handle), nullptr) << "the open succeeds without a host face";
        EXPECT_TRUE(LoggedContains(fmt::format("holds {} bytes, more than the 67108864", size)));
        // The FreeType back end refuses to open it by its host path.
        handle = nullptr;
        // Uses the fixture's library with the real back end, whose refusal makes the whole open
        // fail, unlike the stand-alone one above.
        EXPECT_EQ(sceFontOpenFontFile(library, "/app0/big.ttf", 1, nullptr, &handle),
                  ORBIS_FONT_ERROR_FS_OPEN_FAILED);
        EXPECT_EQ(handle, nullptr);
        std::filesystem::remove(game / "big.ttf");
    }
    DestroyLibrary(own);
}

} // namespace
} // namespace FontTest
