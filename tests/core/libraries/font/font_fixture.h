// The game's side of the font library for tests: a counting allocator lent to it as the game
// lends its own, a memory descriptor and libraries made over the FreeType selection.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"
#include "support/logged_test.h"

namespace FontTest {

using namespace Libraries::Font;

// Counts what the library takes and gives back; can refuse from a given allocation on.
struct GameHeap {
    std::mutex lock;
    std::map<void*, std::uint32_t> live;
    int allocations = 0;
    int frees = 0;
    int reallocs = 0;
    // Allocations that succeed before every further one fails; -1 for no limit.
    int allow = -1;
};

void* HeapAlloc(void* mspace, std::uint32_t size);
void HeapFree(void* mspace, void* block);
void* HeapRealloc(void* mspace, void* block, std::uint32_t size);

constexpr const char* DejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* DejaVuSerif = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
constexpr const char* DejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);

// DejaVu Sans' units per em, glyph box and advances as a reader other than FreeType took them
// from the font's tables.
struct FontTables {
    std::uint32_t units_per_em = 0;
    int x_min = 0;
    int y_min = 0;
    int x_max = 0;
    int y_max = 0;
    std::map<std::uint32_t, std::uint32_t> advances;
};
FontTables ReadFontTables();

class FontFixture : public ::Test::LoggedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A library over the FreeType selection with the test's heap; null on failure.
    OrbisFontLibrary* MakeLibrary(bool with_realloc = true);
    void DestroyLibrary(OrbisFontLibrary*& library);
    // A renderer over the FreeType selection; null on failure.
    OrbisFontRenderer* MakeRenderer();
    std::size_t Live();

    GameHeap heap;
    OrbisFontMemoryInterface iface{};
    OrbisFontMemory memory{};
};

// A library with external fonts on and DejaVu Sans opened from memory; the renderer, when a test
// makes one, is destroyed with it.
class OpenFontFixture : public FontFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    OrbisFontHandle* Open(const std::vector<std::uint8_t>& bytes);

    OrbisFontLibrary* library = nullptr;
    OrbisFontRenderer* renderer = nullptr;
    OrbisFontHandle* handle = nullptr;
    std::vector<std::uint8_t> sans;
};

} // namespace FontTest
