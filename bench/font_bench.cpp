// Opening Noto Sans from the game's memory through the font library against what that takes at
// the least: a copy of its bytes and a FreeType face with its Unicode map. And an uncontended
// font-handle lock against a std::mutex. A line of text rendered and measured through the exports
// against the same glyphs done with FreeType directly.
// The C library may copy with `rep movsb`, slower here than its vector loop: time the copy
// also with GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=2000000 and take the faster.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/logging/log_setup.h"
#include "core/libraries/font/builtin_font.h"
#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"
#include "core/libraries/font/fontft_internal.h"
#include "core/memory.h"
#include "core/linker.h"
#include "guest_arena.h"
#include "guest_module.h"

namespace {

using namespace Libraries::Font;

constexpr u32 Fonts = 1024;

// The library's records, the font bytes and the surface live in guest memory, as a game's do.
BenchGuest::Arena& Arena() {
    static BenchGuest::Arena arena{64ull << 20};
    return arena;
}

// The game's allocator is the game's code, so checking it before each call is what a game's is.
struct GameAllocator {
    FontAllocFn alloc;
    FontFreeFn free;
    GameAllocator() {
        Core::Linker& linker = Core::Linker::Instance();
        const std::int32_t module = Bench::LoadGuestModule(BENCH_GUEST_FONT_ALLOC);
        alloc = reinterpret_cast<FontAllocFn>(linker.DlSym(module, "bench_font_alloc"));
        free = reinterpret_cast<FontFreeFn>(linker.DlSym(module, "bench_font_free"));
    }
};

const GameAllocator& TheAllocator() {
    static const GameAllocator* const allocator = new GameAllocator();
    return *allocator;
}

// A library of the font table's size, its records in guest memory and its allocator the game's.
// On the stack, as the places the exports write to are checked.
struct Library {
    OrbisFontLibrary* library = nullptr;

    Library() {
        auto* iface = new (Arena().Take(sizeof(OrbisFontMemoryInterface)))
            OrbisFontMemoryInterface{TheAllocator().alloc, TheAllocator().free, nullptr, nullptr,
                                     nullptr, nullptr};
        auto* memory = new (Arena().Take(sizeof(OrbisFontMemory))) OrbisFontMemory{};
        sceFontMemoryInit(memory, nullptr, 0, iface, nullptr, nullptr, nullptr);
        sceFontCreateLibrary(memory,
                             static_cast<const OrbisFontLibrarySelection*>(
                                 Libraries::FontFt::sceFontSelectLibraryFt(0)),
                             &library);
        sceFontSupportExternalFonts(library, Fonts, 0);
    }
    ~Library() {
        sceFontDestroyLibrary(&library);
    }
};

// Noto Sans as a game has it: in its own memory, whose check is the guest's map. Both sides read
// these bytes.
const std::vector<u8>& NotoInGuestMemory() {
    static const std::vector<u8>* const noto = [] {
        const auto bytes = GetBuiltinFontBytes("@builtin/NotoSans-Regular.ttf", nullptr);
        return new std::vector<u8>(bytes->begin(), bytes->end());
    }();
    return *noto;
}

const u8* GuestNoto() {
    static const u8* const at = [] {
        const std::vector<u8>& noto = NotoInGuestMemory();
        auto* bytes = static_cast<u8*>(Arena().Take(noto.size()));
        std::memcpy(bytes, noto.data(), noto.size());
        return bytes;
    }();
    return at;
}

void BM_OpenFontMemory(benchmark::State& state) {
    // The levels a game runs with: Info and above are logged.
    Common::Log::UpdateLogLevels("");
    (void)TheAllocator();
    const u8* noto = GuestNoto();
    const u32 size = static_cast<u32>(NotoInGuestMemory().size());
    auto* block = new (Arena().Take(sizeof(OrbisFontHandle))) OrbisFontHandle{};
    std::optional<Library> lib;
    lib.emplace();
    u32 opened = 0;
    for (auto _ : state) {
        if (opened == Fonts) {
            // A full table: a fresh library, out of the timing.
            state.PauseTiming();
            lib.reset();
            lib.emplace();
            opened = 0;
            state.ResumeTiming();
        }
        OrbisFontHandle* handle = block;
        if (sceFontOpenFontMemory(lib->library, noto, size, nullptr, &handle) != 0) {
            state.SkipWithError("the open failed");
            break;
        }
        ++opened;
        benchmark::DoNotOptimize(handle);
    }
}

void BM_CopyAndFace(benchmark::State& state) {
    const u8* noto = GuestNoto();
    const std::size_t size = NotoInGuestMemory().size();
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    // Each open keeps a copy of its own, as a handle's state does.
    std::vector<u8> copy;
    FT_Face face = nullptr;
    for (auto _ : state) {
        // The previous font goes as a reopened handle's does.
        if (face != nullptr) {
            FT_Done_Face(face);
        }
        std::vector<u8> fresh(noto, noto + size);
        copy = std::move(fresh);
        if (FT_New_Memory_Face(library, copy.data(), static_cast<FT_Long>(copy.size()), 0, &face) !=
            0) {
            state.SkipWithError("no face");
            break;
        }
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
        benchmark::DoNotOptimize(face);
    }
    if (face != nullptr) {
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

// The check of the font's bytes against the memory map, which the open makes once: host memory
// here, so the host is asked page by page.
void BM_FontBytesCheck(benchmark::State& state) {
    const auto noto = GetBuiltinFontBytes("@builtin/NotoSans-Regular.ttf", nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Core::GuestMayRead(noto->data(), noto->size()));
    }
}

void BM_HandleLock(benchmark::State& state) {
    OrbisFontHandle handle{};
    handle.magic = MagicHandle;
    for (auto _ : state) {
        u32 word = 0;
        Internal::AcquireHandleLock(&handle, &word);
        benchmark::DoNotOptimize(handle.lock);
        Internal::ReleaseHandleLock(&handle, word);
    }
}

void BM_StdMutex(benchmark::State& state) {
    std::mutex mutex;
    u32 value = 0;
    for (auto _ : state) {
        mutex.lock();
        benchmark::DoNotOptimize(value);
        mutex.unlock();
    }
}

constexpr const char* Line = "The quick brown fox jumps over the lazy dog";
constexpr int LineW = 512;
constexpr int LineH = 36;

// Noto Sans opened, sized at 20 pixels and bound to a renderer, as a game draws with it.
struct TextHandle {
    OrbisFontMemoryInterface* iface = nullptr;
    OrbisFontMemory* memory = nullptr;
    OrbisFontLibrary* library = nullptr;
    OrbisFontRenderer* renderer = nullptr;
    OrbisFontHandle* handle = nullptr;

    TextHandle() {
        iface = new (Arena().Take(sizeof(OrbisFontMemoryInterface)))
            OrbisFontMemoryInterface{TheAllocator().alloc, TheAllocator().free, nullptr, nullptr,
                                     nullptr, nullptr};
        memory = new (Arena().Take(sizeof(OrbisFontMemory))) OrbisFontMemory{};
        sceFontMemoryInit(memory, nullptr, 0, iface, nullptr, nullptr, nullptr);
        sceFontCreateLibrary(memory,
                             static_cast<const OrbisFontLibrarySelection*>(
                                 Libraries::FontFt::sceFontSelectLibraryFt(0)),
                             &library);
        sceFontSupportExternalFonts(library, 4, 0);
        const auto noto = GetBuiltinFontBytes("@builtin/NotoSans-Regular.ttf", nullptr);
        auto* bytes = static_cast<u8*>(Arena().Take(noto->size()));
        std::memcpy(bytes, noto->data(), noto->size());
        sceFontOpenFontMemory(library, bytes, static_cast<u32>(noto->size()), nullptr, &handle);
        sceFontCreateRenderer(memory,
                              static_cast<const OrbisFontRendererSelection*>(
                                  Libraries::FontFt::sceFontSelectRendererFt(0)),
                              &renderer);
        sceFontSetScalePixel(handle, 20, 20);
        sceFontBindRenderer(handle, renderer);
    }
    ~TextHandle() {
        sceFontUnbindRenderer(handle);
        sceFontDestroyRenderer(&renderer);
        sceFontDestroyLibrary(&library);
    }
};

// The same font as a FreeType face of the test's own.
struct PlainFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    std::vector<u8> bytes;
    PlainFace() {
        bytes = *GetBuiltinFontBytes("@builtin/NotoSans-Regular.ttf", nullptr);
        FT_Init_FreeType(&library);
        FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    }
    ~PlainFace() {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
};

void BM_RenderLine(benchmark::State& state) {
    Common::Log::UpdateLogLevels("");
    TextHandle text;
    auto* pixels = static_cast<u8*>(Arena().Take(LineW * LineH));
    auto* surface =
        static_cast<OrbisFontRenderSurface*>(Arena().Take(sizeof(OrbisFontRenderSurface)));
    auto* metrics =
        static_cast<OrbisFontGlyphMetrics*>(Arena().Take(sizeof(OrbisFontGlyphMetrics)));
    auto* result = static_cast<OrbisFontRenderOutput*>(Arena().Take(sizeof(OrbisFontRenderOutput)));
    sceFontRenderSurfaceInit(surface, pixels, LineW, 1, LineW, LineH);
    if (text.handle == nullptr ||
        sceFontRenderCharGlyphImageHorizontal(text.handle, 'T', surface, 2.25f, 28, metrics,
                                              result) != 0 ||
        metrics->horizontal_advance <= 0.0f) {
        state.SkipWithError("the font does not render");
        return;
    }
    for (auto _ : state) {
        float x = 2.25f;
        for (const char* c = Line; *c != 0; ++c) {
            sceFontRenderCharGlyphImageHorizontal(text.handle, static_cast<u8>(*c), surface, x, 28,
                                                  metrics, result);
            x += metrics->horizontal_advance;
        }
        benchmark::DoNotOptimize(pixels);
    }
}

// The same glyphs sized, loaded, rendered and copied with FreeType directly.
void BM_FreeTypeLine(benchmark::State& state) {
    PlainFace plain;
    std::vector<u8> pixels(LineW * LineH);
    for (auto _ : state) {
        float x = 2.25f;
        for (const char* c = Line; *c != 0; ++c) {
            FT_Set_Char_Size(plain.face, 20 * 64, 20 * 64, 72, 72);
            const float fx = std::floor(x);
            FT_Vector delta{static_cast<FT_Pos>((x - fx) * 64), 0};
            FT_Set_Transform(plain.face, nullptr, &delta);
            FT_Load_Glyph(plain.face, FT_Get_Char_Index(plain.face, static_cast<u8>(*c)), 0x1E);
            FT_Set_Transform(plain.face, nullptr, nullptr);
            const FT_GlyphSlot slot = plain.face->glyph;
            const int ox = static_cast<int>(fx) + slot->bitmap_left;
            const int oy = 28 - slot->bitmap_top;
            for (u32 r = 0; r < slot->bitmap.rows; ++r) {
                const int y = oy + static_cast<int>(r);
                const int w = std::min<int>(static_cast<int>(slot->bitmap.width), LineW - ox);
                if (y >= 0 && y < LineH && ox >= 0 && w > 0) {
                    std::memcpy(&pixels[y * LineW + ox],
                                slot->bitmap.buffer + r * slot->bitmap.pitch, w);
                }
            }
            x += static_cast<float>(slot->metrics.horiAdvance) / 64.0f;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

void BM_GlyphMetrics(benchmark::State& state) {
    Common::Log::UpdateLogLevels("");
    TextHandle text;
    auto* metrics =
        static_cast<OrbisFontGlyphMetrics*>(Arena().Take(sizeof(OrbisFontGlyphMetrics)));
    if (text.handle == nullptr || sceFontGetCharGlyphMetrics(text.handle, 'T', metrics) != 0 ||
        metrics->horizontal_advance <= 0.0f) {
        state.SkipWithError("the font has no metrics");
        return;
    }
    for (auto _ : state) {
        for (const char* c = Line; *c != 0; ++c) {
            sceFontGetCharGlyphMetrics(text.handle, static_cast<u8>(*c), metrics);
            benchmark::DoNotOptimize(*metrics);
        }
    }
}

void BM_FreeTypeMetrics(benchmark::State& state) {
    PlainFace plain;
    for (auto _ : state) {
        for (const char* c = Line; *c != 0; ++c) {
            FT_Set_Char_Size(plain.face, 20 * 64, 20 * 64, 72, 72);
            FT_Load_Glyph(plain.face, FT_Get_Char_Index(plain.face, static_cast<u8>(*c)),
                          FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_VERTICAL_LAYOUT);
            OrbisFontGlyphMetrics metrics{};
            const FT_Glyph_Metrics& m = plain.face->glyph->metrics;
            metrics.width = m.width / 64.0f;
            metrics.height = m.height / 64.0f;
            metrics.horizontal_bearing_x = m.horiBearingX / 64.0f;
            metrics.horizontal_bearing_y = m.horiBearingY / 64.0f;
            metrics.horizontal_advance = m.horiAdvance / 64.0f;
            benchmark::DoNotOptimize(metrics);
        }
    }
}

BENCHMARK(BM_RenderLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeTypeLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GlyphMetrics)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeTypeMetrics)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenFontMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyAndFace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FontBytesCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleLock);
BENCHMARK(BM_StdMutex);

} // namespace
