// The library's spine: memory descriptors, library and renderer records with their editions,
// the game's allocator under failure, and the FreeType selection tables.
#include <cstring>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "core/libraries/font/font_fixture.h"
#include "core/libraries/font/fontft_internal.h"

namespace FontTest {
namespace {

using namespace Libraries::Font::Internal;

// The selector returns an untyped pointer, so the cast gives the tests typed access to the table's
// entries. Nothing is allocated here for the caller to release.
const OrbisFontLibrarySelection* FtLibrary() {
    return static_cast<const OrbisFontLibrarySelection*>(
        Libraries::FontFt::sceFontSelectLibraryFt(0));
}

const OrbisFontRendererSelection* FtRenderer() {
    return static_cast<const OrbisFontRendererSelection*>(
        Libraries::FontFt::sceFontSelectRendererFt(0));
}

class FontCore : public FontFixture {
protected:
    // ElfInfo is one record for the whole process, so a version set here outlasts the test that
    // set it. A test that changes it has to put 0 back before it ends.
    void SetSdk(std::uint32_t version) {
        Common::ElfInfo& info = Common::ElfInfo::Instance();
        info.initialized = true;
        info.compiled_sdk_version = version;
    }
};

TEST_F(FontCore, MemoryDescriptorsStartEndAndRefuseWhatTheyMust) {
    OrbisFontMemory desc{};
    // The interface is valid in this call, so the refusal can only come from the null descriptor.
    EXPECT_EQ(sceFontMemoryInit(nullptr, nullptr, 0, &iface, nullptr, nullptr, nullptr),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(LoggedContains("NULL_POINTER"));
    // The magic is planted by hand so that the clearing can be seen: the descriptor starts zeroed,
    // and the check for 0 below would otherwise pass even if the refused call had written nothing.
    desc.magic = MagicMemory;
    char region[16];
    EXPECT_EQ(sceFontMemoryInit(&desc, region, 0, nullptr, nullptr, nullptr, nullptr),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(desc.magic, 0) << "a refused descriptor without an interface is cleared";
    // Still no interface, but now the region has sixteen bytes and an mspace object comes with it,
    // and that is accepted. Only the object's address is compared afterwards.
    ASSERT_EQ(sceFontMemoryInit(&desc, region, sizeof(region), nullptr, &heap, nullptr, nullptr),
              0);
    EXPECT_EQ(desc.magic, MagicMemory);
    EXPECT_EQ(desc.mspace_obj_copy, &heap);
    EXPECT_EQ(sceFontMemoryTerm(&desc), 0);
    // Ending a descriptor twice and ending a null one give different codes: the first is a record
    // that is no longer valid, the second a bad argument.
    EXPECT_EQ(sceFontMemoryTerm(&desc), ORBIS_FONT_ERROR_INVALID_MEMORY);
    EXPECT_EQ(sceFontMemoryTerm(nullptr), ORBIS_FONT_ERROR_INVALID_PARAMETER);

    // A destroy callback takes the record over; bit 7 calls the interface's destroy instead.
    static int callbacks = 0;
    // The counters are static because the lambdas below become plain function pointers and so
    // cannot capture locals. Statics also survive a repeated run of the test in one process, hence
    // the reset before use.
    static int destroys = 0;
    callbacks = destroys = 0;
    // The unary plus turns the captureless lambda into a function pointer, which can then be cast
    // to the void* that the init call takes. Inside it, the magic must already read 0, so the
    // descriptor is invalidated before the callback runs. The context equals the mspace object
    // because both are passed as &heap.
    auto callback = +[](void* d, void* m, void* ctx) {
        ++callbacks;
        EXPECT_EQ(static_cast<OrbisFontMemory*>(d)->magic, 0);
        EXPECT_EQ(ctx, m);
    };
    ASSERT_EQ(sceFontMemoryInit(&desc, nullptr, 0, &iface, &heap, reinterpret_cast<void*>(callback),
                                &heap),
              0);
    EXPECT_EQ(sceFontMemoryTerm(&desc), 0);
    EXPECT_EQ(callbacks, 1);
    EXPECT_EQ(desc.iface, &iface) << "the callback's record is left as it is";
    // The destroy entry goes into a copy, so the fixture's shared interface keeps its own entries.
    OrbisFontMemoryInterface with_destroy = iface;
    with_destroy.destroy = +[](void*, void*) { ++destroys; };
    ASSERT_EQ(sceFontMemoryInit(&desc, nullptr, 0, &with_destroy, &heap,
                                reinterpret_cast<void*>(callback), &heap),
              0);
    // 0x80 is 1 << 7. It is set on the descriptor after init, with the callback still registered,
    // so the count staying at 1 below shows that destroy replaces the callback rather than running
    // beside it.
    desc.flags = 0x80;
    EXPECT_EQ(sceFontMemoryTerm(&desc), 0);
    EXPECT_EQ(destroys, 1);
    EXPECT_EQ(callbacks, 1);
    // Unlike the callback path above, which leaves the interface pointer in place, this path
    // clears it.
    EXPECT_EQ(desc.iface, nullptr);
}

TEST_F(FontCore, EditionsSetTheirBitsOnBothSidesOfEachBoundary) {
    struct Case {
        std::uint32_t sdk;
        std::uint32_t edition;
        std::uint32_t library_bits;
        bool renderer;
    };
    // Read as ranges, the library bits are 7 from 0x930000, lose bit 0 at 0x1500000, bit 1 at
    // 0x2000000 and bit 2 at 0x2000071. The renderer's bit holds from 0x930000 up to 0x24FFFFF. An
    // SDK of 0 puts no cap on the edition; otherwise the lower of the two decides: SDK 0x900000
    // with edition 0x2000000 counts as 0x900000, below the first boundary, so nothing is set.
    const Case cases[] =
        {
            {0, 0x92FFFF, 0, false},         {0, 0x930000, 7, true},
            {0, 0x14FFFFF, 7, true},         {0, 0x1500000, 6, true},
            {0, 0x1FFFFFF, 6, true},         {0, 0x2000000, 4, true},
            {0, 0x2000070, 4, true},         {0, 0x2000071, 0, true},
            {0, 0x24FFFFF, 0, true},         {0, 0x2500000, 0, false},
            {0x1000000, 0x2000000, 7, true}, // the game's own SDK caps the edition
            {0x900000, 0x2000000, 0, false}, {0x2500000, 0x2000070, 4, true},
        };
    for (const Case& c : cases) {
        SetSdk(c.sdk);
        // The edition travels in the upper 32 bits: 0x2000070 becomes 0x0200007000000000. The
        // widening to u64 must come before the shift, since shifting a 32-bit value by 32 is
        // undefined.
        const u64 edition = u64{c.edition} << 32;
        OrbisFontLibrary* library = nullptr;
        ASSERT_EQ(sceFontCreateLibraryWithEdition(&memory, FtLibrary(), edition, &library), 0);
        EXPECT_EQ(library->edition_flags, c.library_bits) << std::hex << c.edition;
        EXPECT_EQ(library->flags, 0x60000000u);
        OrbisFontRenderer* renderer = nullptr;
        ASSERT_EQ(sceFontCreateRendererWithEdition(&memory, FtRenderer(), edition, &renderer), 0);
        // Only bit 0 of the renderer's flags is compared, while the mode is compared whole.
        EXPECT_EQ(renderer->edition_flags & 1, c.renderer ? 1u : 0u) << std::hex << c.edition;
        EXPECT_EQ(renderer->edition_mode, c.renderer ? 1u : 0u);
        EXPECT_EQ(sceFontDestroyRenderer(&renderer), 0);
        EXPECT_EQ(renderer, nullptr);
        DestroyLibrary(library);
    }
    // Without an edition nothing is set, whatever the game's version.
    SetSdk(0x04508101);
    OrbisFontLibrary* library = nullptr;
    ASSERT_EQ(sceFontCreateLibrary(&memory, FtLibrary(), &library), 0);
    EXPECT_EQ(library->edition_flags, 0u);
    EXPECT_EQ(library->magic, MagicLibrary);
    EXPECT_EQ(library->work_size, 0x4000u);
    // The list pointer refers to a member of the same record, so a library cannot be moved or
    // copied byte by byte: the copy would still point at the original's list.
    EXPECT_EQ(library->handle_list, &library->handle_list_head);
    EXPECT_NE(library->backend_context, nullptr);
    DestroyLibrary(library);
    EXPECT_EQ(sceFontDestroyLibrary(&library), ORBIS_FONT_ERROR_INVALID_LIBRARY);
    // Later tests in the process read the same ElfInfo record, so the version is put back.
    SetSdk(0);
}

TEST_F(FontCore, AFailingInitReturnsItsOwnCodeWithEverythingGivenBack) {
    static OrbisFontLibrarySelection failing{};
    failing.init = +[](const OrbisFontMemory*, OrbisFontLibrary*, void*) -> s32 { return 0x1234; };
    // The variable starts as a non-null junk address, so finding null afterwards proves that the
    // failing call wrote it.
    OrbisFontLibrary* library = reinterpret_cast<OrbisFontLibrary*>(0x1);
    EXPECT_EQ(sceFontCreateLibrary(&memory, &failing, &library), 0x1234);
    EXPECT_EQ(library, nullptr);
    EXPECT_TRUE(LoggedContains("INIT_FAILED"));
    // Both allocations are made before the selection's init is called or as it fails, and both are
    // returned. The counts are absolute, so a use of the heap added earlier in this test would
    // break them.
    EXPECT_EQ(heap.allocations, 2);
    EXPECT_EQ(heap.frees, 2);
    OrbisFontLibrarySelection no_init{};
    EXPECT_EQ(sceFontCreateLibrary(&memory, &no_init, &library),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sceFontCreateLibrary(nullptr, &no_init, &library),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    // A zeroed descriptor has no valid magic and gives INVALID_MEMORY, whereas a null descriptor
    // gives INVALID_PARAMETER.
    OrbisFontMemory ended{};
    EXPECT_EQ(sceFontCreateLibrary(&ended, FtLibrary(), &library), ORBIS_FONT_ERROR_INVALID_MEMORY);
    EXPECT_EQ(sceFontCreateLibrary(&memory, nullptr, &library), ORBIS_FONT_ERROR_INVALID_PARAMETER);
}

TEST_F(FontCore, EveryAllocationFailureGivesAllocationFailedAndLeaksNothing) {
    // Each allocation of a library's creation and of a font's opening fails in turn, FreeType's
    // own included; with and without the game's realloc entry.
    const auto bytes = ReadBytes(DejaVuSans);
    for (const bool with_realloc : {true, false}) {
        iface.realloc = with_realloc ? HeapRealloc : nullptr;
        int total = 0;
        {
            // An allowance of -1 means no limit. This first pass runs the whole sequence
            // unhindered to learn how many allocations it takes, which sets the range of the loop
            // below.
            heap.allow = -1;
            const int before = heap.allocations;
            OrbisFontLibrary* library = MakeLibrary(with_realloc);
            ASSERT_NE(library, nullptr);
            ASSERT_EQ(sceFontSupportExternalFonts(library, 4, 0), 0);
            OrbisFontHandle* handle = nullptr;
            ASSERT_EQ(sceFontOpenFontMemory(library, bytes.data(), static_cast<u32>(bytes.size()),
                                            nullptr, &handle),
                      0);
            // The difference is taken because the heap's counter keeps running over both rounds of
            // the outer loop. The font is left open on purpose of the check below: destroying the
            // library must release its open handles too.
            total = heap.allocations - before;
            DestroyLibrary(library);
            ASSERT_EQ(Live(), 0u);
        }
        // A small total would mean that the loop below exercises little or nothing and passes
        // emptily.
        ASSERT_GT(total, 6);
        // An allowance of 0 refuses the very first allocation, and total - 1 lets through all but
        // the last one counted.
        for (int allow = 0; allow < total; ++allow) {
            heap.allow = allow;
            OrbisFontLibrary* library = nullptr;
            const s32 created = sceFontCreateLibrary(&memory, FtLibrary(), &library);
            if (created != 0) {
                EXPECT_EQ(created, ORBIS_FONT_ERROR_ALLOCATION_FAILED) << allow;
                EXPECT_EQ(library, nullptr);
                EXPECT_EQ(Live(), 0u) << "after " << allow << " allocations";
                // Skipping the reset below is harmless: the next round assigns its own allowance,
                // and the limit is lifted again after the loop.
                continue;
            }
            const s32 supported = sceFontSupportExternalFonts(library, 4, 0);
            if (supported == 0) {
                OrbisFontHandle* handle = nullptr;
                const s32 opened = sceFontOpenFontMemory(
                    library, bytes.data(), static_cast<u32>(bytes.size()), nullptr, &handle);
                if (opened != 0) {
                    EXPECT_EQ(handle, nullptr);
                    // An allocation refused while the font is being opened may surface as an
                    // unsupported format, so both codes pass. An open that succeeds is accepted as
                    // well.
                    EXPECT_TRUE(opened == ORBIS_FONT_ERROR_ALLOCATION_FAILED ||
                                opened == ORBIS_FONT_ERROR_NO_SUPPORT_FORMAT)
                        << std::hex << opened;
                }
            } else {
                EXPECT_EQ(supported, ORBIS_FONT_ERROR_ALLOCATION_FAILED);
            }
            // The limit is lifted before the teardown, so what is measured is whether a partly
            // prepared library can be released in full.
            heap.allow = -1;
            DestroyLibrary(library);
            EXPECT_EQ(Live(), 0u) << "after " << allow << " allocations";
        }
        heap.allow = -1;
    }
    // The realloc entry is null in the second round, so these calls come from the first.
    EXPECT_GT(heap.reallocs, 0) << "FreeType reallocates through the game when it can";
    EXPECT_EQ(heap.allocations, heap.frees);
}

TEST_F(FontCore, RenderersAreMadeFreedAndRefusedAsTheyShouldBe) {
    OrbisFontRenderer* renderer = nullptr;
    ASSERT_EQ(sceFontCreateRenderer(&memory, FtRenderer(), &renderer), 0);
    auto* raw = reinterpret_cast<u8*>(renderer);
    void* inner = nullptr;
    void* self = nullptr;
    // The two pointers are read from the record's raw bytes by memcpy, which needs no typed view
    // of those offsets. One points 0x10 into the record and the other at its start, so a renderer
    // must stay at the address where it was made.
    std::memcpy(&inner, raw + 0x120, 8);
    std::memcpy(&self, raw + 0x140, 8);
    EXPECT_EQ(inner, raw + 0x10);
    EXPECT_EQ(self, renderer);
    EXPECT_EQ(renderer->outline_size, 0x4000u);
    EXPECT_EQ(renderer->outline_policy_size, 0x4000u);
    EXPECT_EQ(sceFontDestroyRenderer(&renderer), 0);

    // The stand-in entry values reach the FreeType renderer; no term gives FATAL, freed anyway.
    static OrbisFontRendererSelection standin{};
    standin.renderer_size = FreeTypeRendererSize;
    // Only the size and init are filled in; the static record is otherwise zero, so it has no term
    // entry. The self pointer at 0x140, checked below, shows that the FreeType setup ran.
    standin.init = reinterpret_cast<s32 (*)(OrbisFontRenderer*)>(FreeTypeRendererInitValue);
    ASSERT_EQ(sceFontCreateRenderer(&memory, &standin, &renderer), 0);
    std::memcpy(&self, reinterpret_cast<u8*>(renderer) + 0x140, 8);
    EXPECT_EQ(self, renderer);
    EXPECT_EQ(sceFontDestroyRenderer(&renderer), ORBIS_FONT_ERROR_FATAL);
    EXPECT_EQ(renderer, nullptr);
    EXPECT_EQ(sceFontDestroyRenderer(&renderer), ORBIS_FONT_ERROR_INVALID_RENDERER);

    // Only the outline buffer is refused: the record goes back, the handle is null.
    heap.allow = 1;
    // Junk again, so that the null below has to come from the call.
    renderer = reinterpret_cast<OrbisFontRenderer*>(0x1);
    EXPECT_EQ(sceFontCreateRenderer(&memory, FtRenderer(), &renderer),
              ORBIS_FONT_ERROR_ALLOCATION_FAILED);
    EXPECT_EQ(renderer, nullptr);
    heap.allow = -1;
    OrbisFontRendererSelection no_init{};
    no_init.renderer_size = FreeTypeRendererSize;
    // A renderer selection with a size but no init gives FATAL, while a library selection without
    // init gives INVALID_PARAMETER.
    EXPECT_EQ(sceFontCreateRenderer(&memory, &no_init, &renderer), ORBIS_FONT_ERROR_FATAL);
    EXPECT_EQ(sceFontCreateRenderer(nullptr, FtRenderer(), &renderer),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sceFontCreateRenderer(&memory, nullptr, &renderer),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
}

TEST_F(FontCore, TheSelectionTablesAnswerForZeroOnly) {
    EXPECT_EQ(Libraries::FontFt::sceFontSelectLibraryFt(1), nullptr);
    EXPECT_EQ(Libraries::FontFt::sceFontSelectRendererFt(2), nullptr);
    const void* first = Libraries::FontFt::sceFontSelectLibraryFt(0);
    // Repeated calls return the same address, so callers may compare or keep the pointer.
    EXPECT_EQ(Libraries::FontFt::sceFontSelectLibraryFt(0), first);
    // The record must be large enough for the slots that the renderer test reads: the last one
    // ends at 0x140 + 8 = 328, within 360.
    EXPECT_EQ(FtRenderer()->renderer_size, 360u);
    EXPECT_EQ(FtLibrary()->pixel_resolution(), 64u);
    EXPECT_EQ(FtLibrary()->support(nullptr, 0), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    OrbisFontLibrary* out = reinterpret_cast<OrbisFontLibrary*>(0x1);
    EXPECT_EQ(sceFontGetLibrary(nullptr, nullptr), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    // A null handle is not an error here: the call succeeds and overwrites the output with null.
    // Only the null output pointer above is refused.
    EXPECT_EQ(sceFontGetLibrary(nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);
}

} // namespace
} // namespace FontTest
