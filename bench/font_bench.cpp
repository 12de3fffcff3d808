// Opening Noto Sans from the game's memory through the font library against what that takes at
// the least: a copy of its bytes and a FreeType face with its Unicode map. And an uncontended
// font-handle lock against a std::mutex.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/logging/log_setup.h"
#include "core/libraries/font/builtin_font.h"
#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"
#include "core/libraries/font/fontft_internal.h"

namespace {

using namespace Libraries::Font;

void* Alloc(void*, u32 size) {
    return std::malloc(size == 0 ? 1 : size);
}
void Free(void*, void* block) {
    std::free(block);
}

constexpr u32 Fonts = 1024;

struct Library {
    OrbisFontMemoryInterface iface{Alloc, Free, nullptr, nullptr, nullptr, nullptr};
    OrbisFontMemory memory{};
    OrbisFontLibrary* library = nullptr;

    Library() {
        sceFontMemoryInit(&memory, nullptr, 0, &iface, this, nullptr, nullptr);
        sceFontCreateLibrary(&memory,
                             static_cast<const OrbisFontLibrarySelection*>(
                                 Libraries::FontFt::sceFontSelectLibraryFt(0)),
                             &library);
        sceFontSupportExternalFonts(library, Fonts, 0);
    }
    ~Library() {
        sceFontDestroyLibrary(&library);
    }
};

void BM_OpenFontMemory(benchmark::State& state) {
    // The levels a game runs with: Info and above are logged.
    Common::Log::UpdateLogLevels("");
    const auto noto = GetBuiltinFontBytes("@builtin/NotoSans-Regular.ttf", nullptr);
    OrbisFontHandle block{};
    auto* lib = new Library;
    u32 opened = 0;
    for (auto _ : state) {
        if (opened == Fonts) {
            // A full table: a fresh library, out of the timing.
            state.PauseTiming();
            delete lib;
            lib = new Library;
            opened = 0;
            state.ResumeTiming();
        }
        OrbisFontHandle* handle = &block;
        if (sceFontOpenFontMemory(lib->library, noto->data(), static_cast<u32>(noto->size()),
                                  nullptr, &handle) != 0) {
            state.SkipWithError("the open failed");
            break;
        }
        ++opened;
        benchmark::DoNotOptimize(handle);
    }
    delete lib;
}

void BM_CopyAndFace(benchmark::State& state) {
    const auto noto = GetBuiltinFontBytes("@builtin/NotoSans-Regular.ttf", nullptr);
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
        std::vector<u8> fresh(noto->begin(), noto->end());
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
        benchmark::DoNotOptimize(CanRead(noto->data(), noto->size()));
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

BENCHMARK(BM_OpenFontMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyAndFace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FontBytesCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleLock);
BENCHMARK(BM_StdMutex);

} // namespace
