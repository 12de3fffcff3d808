/*
 * Keeps the host's records for font libraries and handles in two maps keyed by the game's
 * addresses, and supplies the locks, FreeType faces and log text that go with them. FontStateMutex
 * covers the maps; teardown takes records out under it, then closes faces and calls the game's
 * free function once it is released. Locks that live in the game's own memory are spin locks,
 * which keep the old value of the word or pointer for the unlock. Faces share one FreeType library
 * and are opened and closed under a separate mutex.
 */
#include "core/libraries/font/font_internal.h"

#include <limits>
#include <map>
#include <unordered_map>

#include <fmt/format.h>
#include <freetype/tttables.h>

#include "core/libraries/kernel/time.h"
#include "core/memory.h"

namespace Libraries::Font {

namespace {

// The top bit marks a word as held; the other 31 bits are the owner's data and survive locking.
constexpr u32 LockBit = 0x80000000u;

#pragma push_macro("ORBIS_ERROR_ENTRY")
#undef ORBIS_ERROR_ENTRY
// While the list is included, its entries expand to rows of ErrorNames. The push and pop around it
// restore the macro's earlier meaning.
#define ORBIS_ERROR_ENTRY ORBIS_ERROR_NAME_ROW
constexpr ErrorCodeName ErrorNames[] = {
#include "core/libraries/font/font_errors.inc"
};
#pragma pop_macro("ORBIS_ERROR_ENTRY")

// Has no lock of its own: callers hold FontStateMutex. Rehashing does not move elements, so a
// LibraryState pointer lasts until its entry is erased.
std::unordered_map<const void*, LibraryState>& LibraryStates() {
    static std::unordered_map<const void*, LibraryState> states;
    return states;
}

// Node-based, so a state's address stays put while others come and go.
std::map<const void*, FontState>& FontStates() {
    static std::map<const void*, FontState> states;
    return states;
}

} // namespace

// Covers lookup, insertion and removal in both maps, not the use of a state after its pointer has
// been returned.
std::mutex FontStateMutex;

const char* ErrorName(s32 code) {
    const std::string_view name = FindErrorName(ErrorNames, code);
    // The view is passed on as a C string, so the names in the table must be zero-terminated.
    return name.empty() ? "FAILED" : name.data();
}

bool CanCallAddress(const void* function) {
    return function != nullptr && Core::GuestCanRead(function, 1);
}

std::string PointerText(const void* pointer) {
    return fmt::format("{}", fmt::ptr(pointer));
}

// Null covers three cases alike: a function that can't be called, an allocator that gave nothing,
// and a block that is not writable over its full size.
void* CallMemoryAlloc(FontAllocFn alloc, void* mspace, u32 size) {
    if (!CanCall(alloc)) {
        return nullptr;
    }
    void* block = alloc(mspace, size);
    // A block the game hands back must be memory it can give.
    if (block != nullptr && !Core::GuestCanWrite(block, size)) {
        LOG_ERROR(Lib_Font, "The game's allocator gave {} for {} bytes, which is not writable",
                  fmt::ptr(block), size);
        return nullptr;
    }
    return block;
}

void CallMemoryFree(FontFreeFn free, void* mspace, void* block) {
    if (CanCall(free)) {
        free(mspace, block);
    }
}

// Sets the lock bit and reports the earlier word: 0x00000005 becomes 0x80000005 and saved is 5.
// The open test runs only after a failed try and a sleep, so a caller that needs it to hold at the
// start must test it first. On false, nothing is locked and saved is untouched.
bool SpinLockWordWhileOpen(u32* word, u32* saved, bool (*open)(void* record), void* record) {
    std::atomic_ref<u32> lock{*word};
    for (;;) {
        u32 seen = lock.load(std::memory_order_relaxed);
        if ((seen & LockBit) == 0 &&
            lock.compare_exchange_weak(seen, seen | LockBit, std::memory_order_acquire)) {
            *saved = seen;
            return true;
        }
        Libraries::Kernel::sceKernelUsleep(30);
        if (!open(record)) {
            return false;
        }
    }
}

// Its test is always true, so this waits for as long as the word is held.
u32 SpinLockWord(u32* word) {
    u32 saved = 0;
    SpinLockWordWhileOpen(
        word, &saved, [](void*) { return true; }, nullptr);
    return saved;
}

// Writes the whole word, so the low bits become those of saved, whatever was stored there
// meanwhile. The release order pairs with the acquire in the spin loop.
void UnlockWord(u32* word, u32 saved) {
    std::atomic_ref<u32>{*word}.store(saved & ~LockBit, std::memory_order_release);
}

bool LockLibrary(OrbisFontLibrary* library, u32* saved) {
    if (library == nullptr) {
        return false;
    }
    // The magic is read again after each failed wait, so a thread waiting on a library gives up
    // once that library stops being valid.
    const auto open = [](void* record) {
        u16& magic = static_cast<OrbisFontLibrary*>(record)->magic;
        return std::atomic_ref<u16>{magic}.load(std::memory_order_acquire) == MagicLibrary;
    };
    return open(library) && SpinLockWordWhileOpen(&library->lock, saved, open, library);
}

void UnlockLibrary(OrbisFontLibrary* library, u32 saved) {
    UnlockWord(&library->lock, saved);
}

// The field is its own lock: all bits set means held. The pointer that was there, which may be
// null, is returned, and the caller must pass it or a replacement to ReleasePointerLock.
void* TakePointerLock(void** field) {
    std::atomic_ref<void*> lock{*field};
    void* const held = reinterpret_cast<void*>(~std::uintptr_t{0});
    for (;;) {
        void* seen = lock.load(std::memory_order_relaxed);
        if (seen != held && lock.compare_exchange_weak(seen, held, std::memory_order_acquire)) {
            return seen;
        }
        Libraries::Kernel::sceKernelUsleep(30);
    }
}

void ReleasePointerLock(void** field, void* value) {
    std::atomic_ref<void*>{*field}.store(value, std::memory_order_release);
}

// Creates an empty state on first request; HasLibraryState asks without creating one.
LibraryState* GetLibraryState(const OrbisFontLibrary* library) {
    std::scoped_lock lock{FontStateMutex};
    return &LibraryStates()[library];
}

bool HasLibraryState(const OrbisFontLibrary* library) {
    std::scoped_lock lock{FontStateMutex};
    return LibraryStates().contains(library);
}

// Removes the library's state and those of its handles. The handles' faces are closed even if the
// library itself has no entry.
void DestroyLibraryState(OrbisFontLibrary* library) {
    LibraryState state;
    bool found = false;
    std::vector<FontState> gone;
    {
        std::scoped_lock lock{FontStateMutex};
        if (auto at = LibraryStates().find(library); at != LibraryStates().end()) {
            state = at->second;
            LibraryStates().erase(at);
            found = true;
        }
        // The handles' host states go with their library: faces and bytes included.
        auto& fonts = FontStates();
        for (auto at = fonts.begin(); at != fonts.end();) {
            if (at->second.library == library) {
                gone.push_back(std::move(at->second));
                at = fonts.erase(at);
            } else {
                ++at;
            }
        }
    }
    // Runs after the mutex is released, as do the frees below: the game's free function may call
    // back into this code, and a std::mutex can't be locked twice by one thread.
    for (FontState& font : gone) {
        font.CloseFaces();
    }
    if (!found) {
        return;
    }
    const auto release = [&state](void* block) {
        if (block != nullptr) {
            CallMemoryFree(state.free, state.mspace_obj, block);
        }
    };
    release(state.device_cache);
    release(state.external_fonts);
    release(state.system_fonts);
    release(state.work_buffer);
}

FontState* GetFontState(const void* handle) {
    std::scoped_lock lock{FontStateMutex};
    return &FontStates()[handle];
}

// Unlike GetFontState, adds nothing for an unknown handle, so null can serve as the test for a bad
// one.
FontState* FindFontState(const void* handle) {
    std::scoped_lock lock{FontStateMutex};
    auto found = FontStates().find(handle);
    return found == FontStates().end() ? nullptr : &found->second;
}

void EraseFontState(const void* handle) {
    if (handle == nullptr) {
        return;
    }
    FontState gone;
    {
        std::scoped_lock lock{FontStateMutex};
        auto found = FontStates().find(handle);
        if (found == FontStates().end()) {
            return;
        }
        gone = std::move(found->second);
        FontStates().erase(found);
    }
    gone.CloseFaces();
}

std::mutex& FreeTypeFaceMutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {
FT_Library HostFreeType() {
    // Initialised once, even with several threads arriving together. A failure is remembered as
    // null and not tried again.
    static FT_Library library = [] {
        FT_Library made = nullptr;
        return FT_Init_FreeType(&made) == 0 ? made : nullptr;
    }();
    return library;
}
} // namespace

// FreeType reads from bytes without copying them, so the buffer must outlive the face.
FT_Face CreateFreeTypeFaceFromBytes(const u8* bytes, u64 size, u32 subfont_index) {
    if (bytes == nullptr || size == 0 ||
        size > static_cast<u64>(std::numeric_limits<FT_Long>::max())) {
        return nullptr;
    }
    FT_Library library = HostFreeType();
    if (library == nullptr) {
        return nullptr;
    }
    FT_Face face = nullptr;
    {
        std::scoped_lock lock{FreeTypeFaceMutex()};
        if (FT_New_Memory_Face(library, bytes, static_cast<FT_Long>(size),
                               static_cast<FT_Long>(subfont_index), &face) != 0) {
            face = nullptr;
        }
    }
    if (face == nullptr) {
        LOG_DEBUG(Lib_Font, "CreateFreeTypeFaceFromBytes: failed size={} subfont_index={}", size,
                  subfont_index);
        return nullptr;
    }
    // The result is not checked, so a font without a Unicode map still yields a face.
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    LOG_DEBUG(Lib_Font, "CreateFreeTypeFaceFromBytes: ok face={} size={} subfont_index={}",
              fmt::ptr(face), size, subfont_index);
    return face;
}

void DoneFreeTypeFace(FT_Face face) {
    if (face != nullptr) {
        std::scoped_lock lock{FreeTypeFaceMutex()};
        FT_Done_Face(face);
    }
}

FaceLineMetrics ReadFaceLineMetrics(FT_Face face) {
    FaceLineMetrics m;
    if (face == nullptr) {
        return m;
    }
    m.units_per_em = face->units_per_EM;
    // The hhea values are preferred. Otherwise the gap is what the line height leaves over:
    // ascender 800, descender -200 and height 1100 give 100.
    if (const auto* hhea =
            static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))) {
        m.ascender = hhea->Ascender;
        m.descender = hhea->Descender;
        m.line_gap = hhea->Line_Gap;
    } else {
        m.ascender = face->ascender;
        m.descender = face->descender;
        m.line_gap = face->descender + face->height - face->ascender;
    }
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 != nullptr && os2->version != 0xFFFF) {
        m.has_os2 = true;
        m.typo_ascender = os2->sTypoAscender;
        m.typo_descender = os2->sTypoDescender;
        m.typo_line_gap = os2->sTypoLineGap;
        m.use_typo_metrics = (os2->fsSelection & 0x80) != 0;
    }
    return m;
}

void FontState::ApplyLineMetrics(const FaceLineMetrics& m) {
    units_per_em = static_cast<s32>(m.units_per_em);
    typo_metrics_used = m.use_typo_metrics;
    if (m.use_typo_metrics) {
        ascender = m.typo_ascender;
        descender = m.typo_descender;
        line_gap = m.typo_line_gap;
    } else {
        ascender = m.ascender;
        descender = m.descender;
        line_gap = m.line_gap;
    }
    typo_ascender = m.typo_ascender;
    typo_descender = m.typo_descender;
    typo_line_gap = m.typo_line_gap;
}

// Clearing each pointer makes a second call harmless, and clearing face_valid keeps outline lookup
// from choosing a closed member.
void FontState::CloseFaces() {
    DoneFreeTypeFace(face);
    face = nullptr;
    for (FontSetMember& member : members) {
        DoneFreeTypeFace(member.face);
        member.face = nullptr;
        member.face_valid = false;
    }
}

void FontState::Reset(OrbisFontLibrary* owner) {
    // Must precede the assignment, which would overwrite the pointers to faces still open.
    CloseFaces();
    *this = FontState{};
    library = owner;
}

// A name "code" with value "65" gives "params:", then "code: 65", each ending in a newline.
std::string FormatParams(std::initializer_list<std::pair<std::string_view, std::string>> params) {
    std::string text = "params:\n";
    for (const auto& [name, value] : params) {
        fmt::format_to(std::back_inserter(text), "{}: {}\n", name, value);
    }
    return text;
}

} // namespace Libraries::Font
