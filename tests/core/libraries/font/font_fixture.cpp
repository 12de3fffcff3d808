/*
 * Lends the font library a counting malloc heap in place of the game's and builds libraries,
 * renderers and open fonts on it for the tests. The address of the fixture's GameHeap goes in
 * through sceFontMemoryInit and comes back as mspace in the three heap functions, which keep the
 * map of live blocks under its lock. SetUp runs the base first and TearDown runs it last, so that
 * the renderer and the library are gone before the base counts the blocks still out.
 */
#include "core/libraries/font/font_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/logging/log_setup.h"

namespace FontTest {

void* HeapAlloc(void* mspace, std::uint32_t size) {
    auto* heap = static_cast<GameHeap*>(mspace);
    std::scoped_lock guard{heap->lock};
    if (heap->allow == 0) {
        return nullptr;
    }
    // With allow at 2, two calls succeed (2, 1, 0) and the third gets null; -1 passes both tests
    // unchanged, so it sets no limit.
    if (heap->allow > 0) {
        --heap->allow;
    }
    // A request for 0 bytes still needs an address of its own as the key in live; the size
    // recorded stays 0. The 0xA5 fill makes a field left unset show up as garbage and not as a
    // handy zero.
    void* block = std::malloc(size == 0 ? 1 : size);
    std::memset(block, 0xA5, size);
    heap->live[block] = size;
    ++heap->allocations;
    return block;
}

void HeapFree(void* mspace, void* block) {
    auto* heap = static_cast<GameHeap*>(mspace);
    if (block == nullptr) {
        return;
    }
    std::scoped_lock guard{heap->lock};
    EXPECT_EQ(heap->live.erase(block), 1u) << "freed a block the heap did not give";
    ++heap->frees;
    std::free(block);
}

// Counts the call even when it is refused. A refusal leaves the old block allocated and listed, as
// realloc does on failure, and a success takes nothing off allow.
void* HeapRealloc(void* mspace, void* block, std::uint32_t size) {
    auto* heap = static_cast<GameHeap*>(mspace);
    std::scoped_lock guard{heap->lock};
    ++heap->reallocs;
    if (heap->allow == 0) {
        return nullptr;
    }
    // The old key goes before the new one comes: realloc may return the same address, and erasing
    // afterwards would drop the live entry.
    if (block != nullptr) {
        heap->live.erase(block);
    }
    void* moved = std::realloc(block, size == 0 ? 1 : size);
    heap->live[moved] = size;
    return moved;
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
}

// Sorts lines by their first word and skips unknown ones. A file that does not open gives zero
// units and no advances, so check the result before dividing by units_per_em.
FontTables ReadFontTables() {
    FontTables table;
    std::ifstream in{std::filesystem::path{ORVANE_SOURCE_DIR} / "tests" / "core" / "libraries" /
                     "font" / "dejavu_sans_hmtx.txt"};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words{line};
        std::string key;
        words >> key;
        if (key == "units_per_em") {
            words >> table.units_per_em;
        } else if (key == "bbox") {
            words >> table.x_min >> table.y_min >> table.x_max >> table.y_max;
        } else if (key == "advance") {
            std::string code;
            std::uint32_t advance = 0;
            words >> code >> advance;
            table.advances[std::stoul(code.substr(2), nullptr, 16)] = advance;
        }
    }
    return table;
}

void FontFixture::SetUp() {
    LoggedTest::SetUp();
    Common::Log::UpdateLogLevels("Lib.Font:Debug Lib.FontFt:Debug");
    iface = {};
    iface.alloc = HeapAlloc;
    iface.free = HeapFree;
    iface.realloc = HeapRealloc;
    ASSERT_EQ(sceFontMemoryInit(&memory, nullptr, 0, &iface, &heap, nullptr, nullptr), 0);
}

void FontFixture::TearDown() {
    EXPECT_EQ(Live(), 0u) << "blocks of the game's heap were not given back";
    LoggedTest::TearDown();
}

OrbisFontLibrary* FontFixture::MakeLibrary(bool with_realloc) {
    if (!with_realloc) {
        iface.realloc = nullptr;
    }
    OrbisFontLibrary* library = nullptr;
    const auto* selection =
        static_cast<const OrbisFontLibrarySelection*>(Libraries::FontFt::sceFontSelectLibraryFt(0));
    EXPECT_EQ(sceFontCreateLibrary(&memory, selection, &library), 0);
    return library;
}

void FontFixture::DestroyLibrary(OrbisFontLibrary*& library) {
    if (library != nullptr) {
        EXPECT_EQ(sceFontDestroyLibrary(&library), 0);
    }
}

OrbisFontRenderer* FontFixture::MakeRenderer() {
    OrbisFontRenderer* renderer = nullptr;
    EXPECT_EQ(sceFontCreateRenderer(&memory,
                                    static_cast<const OrbisFontRendererSelection*>(
                                        Libraries::FontFt::sceFontSelectRendererFt(0)),
                                    &renderer),
              0);
    return renderer;
}

std::size_t FontFixture::Live() {
    std::scoped_lock guard{heap.lock};
    return heap.live.size();
}

void OpenFontFixture::SetUp() {
    FontFixture::SetUp();
    library = MakeLibrary();
    ASSERT_NE(library, nullptr);
    ASSERT_EQ(sceFontSupportExternalFonts(library, 4, 0), 0);
    sans = ReadBytes(DejaVuSans);
    // The bytes stay in a member so that they outlast the handle: members are destroyed after
    // TearDown has run.
    handle = Open(sans);
    ASSERT_NE(handle, nullptr);
}

void OpenFontFixture::TearDown() {
    if (renderer != nullptr) {
        EXPECT_EQ(sceFontDestroyRenderer(&renderer), 0);
    }
    DestroyLibrary(library);
    FontFixture::TearDown();
}

OrbisFontHandle* OpenFontFixture::Open(const std::vector<std::uint8_t>& bytes) {
    OrbisFontHandle* opened = nullptr;
    EXPECT_EQ(sceFontOpenFontMemory(library, bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                    nullptr, &opened),
              0);
    return opened;
}

} // namespace FontTest
