// Opening single fonts: from a guest file, from the game's memory, and as instances of open ones.
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <cpuid.h>
#include <fmt/format.h>
#include <immintrin.h>

#include "core/file_sys/fs.h"
#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"
#include "core/libraries/font/font_open.h"
#include "core/libraries/font/fontft_internal.h"
#include "core/memory.h"

namespace Libraries::Font {

namespace {

// A path must be shorter than this, so 1023 characters is the longest accepted.
constexpr std::size_t MaxGuestPath = 1024;

// The listed codes are logged by name and the others as a plain failure. The cast is needed
// because the codes have their top bit set and are negative as s32.
void LogFontOpenError(const char* fn, s32 code) {
    switch (static_cast<u32>(code)) {
    case 0x80460002:
    case 0x80460004:
    case 0x80460010:
    case 0x80460011:
    case 0x80460019:
    case 0x80460020:
    case 0x80460031:
    case 0x80460033:
        FONT_LOG(Error, fn, "{}", ErrorName(code));
        break;
    default:
        FONT_LOG(Error, fn, "FAILED");
        break;
    }
}

// Does nothing for a null or unwritable destination, so failure paths can call it without a check
// of their own.
void WriteNull(OrbisFontHandle** out) {
    if (out != nullptr && GuestMayWrite(out, sizeof(*out))) {
        *out = nullptr;
    }
}

// What the open detail says, or the defaults without one.
bool ReadDetail(const OrbisFontOpenDetail* detail, u32* subfont, s32* unique) {
    *subfont = 0;
    *unique = -1;
    if (detail == nullptr) {
        return true;
    }
    // The defaults are already stored at this point, so both outputs are defined even when the
    // detail cannot be read.
    if (!GuestMayRead(detail, 0x10)) {
        return false;
    }
    *subfont = detail->subfont_index;
    *unique = detail->unique_id;
    return true;
}

// The handle block: the caller's, or 256 bytes of the library's.
OrbisFontHandle* TakeHandleMemory(OrbisFontLibrary* library, OrbisFontHandle* given) {
    // The caller's block is not cleared here, only its flags, so stale bits cannot make it pass
    // for library memory; FillOpenedHandle clears the rest. Host state left from an earlier font
    // at the same address is dropped.
    if (given != nullptr) {
        if (!GuestMayWrite(given, sizeof(*given))) {
            return nullptr;
        }
        given->flags = 0;
        EraseFontState(given);
        return given;
    }
    // The block comes from the allocator in the library's interface and has to go back through the
    // matching `free`. A failed allocation is returned as null for the caller to report.
    auto* block = static_cast<OrbisFontHandle*>(
        CallMemoryAlloc(library->iface->alloc, library->mspace_obj, sizeof(OrbisFontHandle)));
    if (block != nullptr) {
        std::memset(block, 0, sizeof(*block));
        // This flag decides later whether the block is freed on failure and whether the handle
        // joins the library's list.
        block->flags = HandleFlagLibraryOwned;
    }
    return block;
}

} // namespace

// Takes back a handle whose open failed. Ownership is read before the flags are cleared, and the
// host state, which is found by the handle, is erased before the memory is freed. A block the
// caller supplied is cleared but never freed.
void ReleaseHalfMadeHandle(OrbisFontLibrary* library, OrbisFontHandle* handle) {
    const bool owned = (handle->flags & HandleFlagLibraryOwned) != 0;
    handle->magic = 0;
    std::memset(reinterpret_cast<u8*>(handle) + 0x08, 0, 0x20);
    handle->library = library;
    handle->flags = 0;
    EraseFontState(handle);
    if (owned) {
        CallMemoryFree(library->iface->free, library->mspace_obj, handle);
    }
}

// Returns the index of the entry for a font, taking a free one if the font has none, or -1 when
// the table is missing or full. Search and claim happen under one lock, so two opens cannot take
// the same free entry.
s32 TakeTableEntry(FontTable* table, u32 unique_id, const void* source, bool match_source,
                   bool set_index_id, u64 source_key) {
    if (table == nullptr || table->count == 0 || table->entries == nullptr) {
        return -1;
    }
    const u32 saved = SpinLockWord(&table->lock);
    s32 found = -1;
    s32 free_entry = -1;
    for (u32 i = 0; i < table->count; ++i) {
        const FontSlot& slot = table->entries[i];
        if (slot.in_use != 0) {
            // A font from memory is the same one only if both address and key agree: a buffer
            // refilled with another font gets an entry of its own. Fonts from files match by id
            // alone.
            if (slot.unique_id == unique_id ||
                (match_source && slot.source == source && slot.source_key == source_key)) {
                found = static_cast<s32>(i);
                break;
            }
        } else if (free_entry < 0) {
            free_entry = static_cast<s32>(i);
        }
    }
    // A free entry is used only after the whole table was searched, since a match may lie behind
    // the first gap.
    if (found < 0 && free_entry >= 0) {
        FontSlot& slot = table->entries[free_entry];
        std::memset(&slot, 0, sizeof(slot));
        slot.in_use = 1;
        slot.source = match_source ? source : nullptr;
        slot.source_key = match_source ? source_key : 0;
        // An id made from the index: entry 3 gets 0x80000003. Ids given by the caller are not
        // negative, so they stay below 0x80000000 and cannot collide with these.
        slot.unique_id = set_index_id ? 0x80000000u + static_cast<u32>(free_entry) : unique_id;
        found = free_entry;
    }
    UnlockWord(&table->lock, saved);
    return found;
}

// Gives the font object for one subfont of an entry, reusing an open one or asking the selection
// to open it, and counts one more user. `*object` is set only on success.
s32 OpenKindObject(OrbisFontLibrary* library, FontTable* table, u32 index, u32 kind, u32 variant,
                   const void* source, u32 size, u32 subfont, u32 font_id, FtFontRecord** object) {
    FtFontRecord* head = nullptr;
    u32 word = 0;
    FontSlot* entry = Internal::AcquireMemberSlot(table, index, kind, &head, &word);
    // From here on the counter is changed through guard.word, and no return below unlocks the
    // entry by hand.
    Internal::MemberSlotGuard guard{entry, kind, word, nullptr, nullptr};
    if (entry == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    FtFontRecord* reused = nullptr;
    if ((guard.word & SlotCounterOpened) != 0) {
        // A full count is refused before the increment at the end, which would otherwise wrap to 0
        // while the font is in use.
        if ((guard.word & SlotCounterMask) == SlotCounterMask) {
            return ORBIS_FONT_ERROR_FONT_OPEN_MAX;
        }
        // One entry can hold several faces of the same font file, so the list is searched by
        // subfont. A subfont not yet open is opened beside the others.
        for (FtFontRecord* at = head; at != nullptr; at = at->next) {
            if (at->face_index == subfont) {
                reused = at;
                break;
            }
        }
    }
    if (reused != nullptr) {
        ++reused->ref_count;
        *object = reused;
    } else {
        if (kind < 1 || kind > 3) {
            // No counter to release for such a kind: an entry nothing else uses is freed here.
            if (entry->list_kind1 == nullptr && entry->list_kind2 == nullptr &&
                entry->list_kind3 == nullptr) {
                entry->unique_id = 0;
                entry->in_use = 0;
            }
            return ORBIS_FONT_ERROR_INVALID_PARAMETER;
        }
        // Kind 2 has its own pair of flag bits, and the other kinds share the second pair. With
        // library flags 0x110000, kind 2 gets the hint 3 and kind 1 gets 0.
        const u32 hint_bit0 = kind == 2 ? 0x100000u : 0x200000u;
        const u32 hint_bit1 = kind == 2 ? 0x10000u : 0x20000u;
        library->open_hint = ((library->flags & hint_bit0) != 0 ? 1u : 0u) |
                             ((library->flags & hint_bit1) != 0 ? 2u : 0u);
        const OrbisFontLibrarySelection* selection = library->create_params;
        // open_font receives the address of a local copy of the list head. The entry's own list is
        // replaced only after success, so a failed open leaves it as it was.
        FtFontRecord* list = head;
        const s32 status =
            selection->open_font(library, variant, source, size, subfont, font_id, &list);
        // The hint is meant for this one call and is cleared before the status is looked at, so a
        // failure does not leave it behind either.
        library->open_hint = 0;
        if (status != 0) {
            return status;
        }
        *Internal::SlotList(entry, kind) = list;
        guard.word |= SlotCounterOpened;
        *object = list;
    }
    // Adds one within the masked bits and keeps the bits outside the mask, among them the opened
    // flag. Reused and newly opened objects both come through here.
    guard.word = (guard.word & ~SlotCounterMask) | ((guard.word & SlotCounterMask) + 1);
    return 0;
}

// Puts the handle at the front of the library's list, under the list's own lock. The open
// functions call it only for handles the library allocated, because a caller's block can vanish
// without notice. A library without a list is left alone.
void LinkHandle(OrbisFontLibrary* library, OrbisFontHandle* handle) {
    if (library->handle_list == nullptr) {
        return;
    }
    void* cell = TakePointerLock(&library->handle_list);
    auto* head = static_cast<OrbisFontHandle*>(library->handle_list_head[0]);
    handle->prev_handle = nullptr;
    handle->next_handle = head;
    if (head != nullptr) {
        head->prev_handle = handle;
    }
    library->handle_list_head[0] = handle;
    ReleasePointerLock(&library->handle_list, cell);
}

// The FreeType selection is this program's own table; a game's table is checked.
bool OwnSelection(const OrbisFontLibrarySelection* selection) {
    return selection == Internal::LibrarySelection();
}

// The order of the tests matters: each pointer is checked for null and for being readable before
// anything behind it is used, so `alloc` and `free` are read only from a readable interface.
bool LibraryReadyForOpen(const OrbisFontLibrary* library) {
    return library->create_params != nullptr && library->backend_context != nullptr &&
           (OwnSelection(library->create_params) ||
            GuestMayRead(library->create_params, sizeof(OrbisFontLibrarySelection))) &&
           library->iface != nullptr && GuestMayRead(library->iface, 0x10) &&
           library->iface->alloc != nullptr && library->iface->free != nullptr;
}

// These are the three entries an open calls: open_font in OpenKindObject, the other two in
// FillOpenedHandle. They are tested beforehand because the later calls go through the pointers
// without a check.
bool HasOpenEntries(const OrbisFontLibrarySelection* selection) {
    return OwnSelection(selection) ||
           (CanCall(selection->open_font) && CanCall(selection->default_scale) &&
            CanCall(selection->query_font));
}

// Writes the whole handle for an opened object. Ownership is saved across the clearing, and the
// kind goes into the low four flag bits, where sceFontOpenFontInstance reads it again to find the
// right list and counter.
void FillOpenedHandle(OrbisFontHandle* handle, OrbisFontLibrary* library, FtFontRecord* object,
                      u32 kind, u32 font_id, u32 slot, u32 subfont) {
    const u16 owned = handle->flags & HandleFlagLibraryOwned;
    std::memset(handle, 0, sizeof(*handle));
    handle->flags = static_cast<u16>(owned | kind);
    handle->font_id = font_id;
    handle->font_slot = slot;
    handle->subfont_index = subfont;
    handle->library = library;
    const OrbisFontLibrarySelection* selection = library->create_params;
    u16 value = 0;
    selection->query_font(object, 0x0E00, &value);
    handle->units_per_em = value;
    // Reset between the queries, so one that writes nothing leaves 0 and not the first answer.
    value = 0;
    selection->query_font(object, 0xEA00, &value);
    handle->typo_ascender = value;
    u16 em = 0;
    float scale = 0.0f;
    selection->default_scale(object, &em, &scale);
    handle->style.dpi_x = 72;
    handle->style.dpi_y = 72;
    handle->style.scale_w = scale;
    handle->style.scale_h = scale;
    // Stored last and with release order: other calls test the magic before they use a handle, so
    // one that sees it with acquire order also sees the fields written above.
    std::atomic_ref<u16>{handle->magic}.store(MagicHandle, std::memory_order_release);
}

// Gives the handle a face for the host's own rendering. The bytes are moved into the state first
// and the face is created from there, so they stay with the state that owns the face. If no face
// can be made, face_ready is not set here and the open still counts as successful.
void MakeHostFace(OrbisFontHandle* handle, OrbisFontLibrary* library, FontBytes bytes,
                  u32 subfont) {
    FontState* state = GetFontState(handle);
    state->Reset(library);
    state->font_bytes = std::move(bytes);
    state->face =
        CreateFreeTypeFaceFromBytes(state->font_bytes.data(), state->font_bytes.size(), subfont);
    if (state->face != nullptr) {
        state->unit_scale = 0.0f;
        state->scaled_ascender_valid = false;
        state->ApplyLineMetrics(ReadFaceLineMetrics(state->face));
        state->face_ready = true;
    }
}

namespace {

// Size and contents, so a font is known again by what it is wherever it lies; worked out while the
// bytes are copied for the handle, so they are read once. Every byte counts, in eight lanes whose
// steps overlap: one chain over a font of megabytes took longer than the rest of the open. Each
// step is one-to-one in the bytes taken and in the lane, so fonts differing in a single block end
// in different states; the 64 bits kept of them are shared only by chance.
constexpr u64 Odd = 0x9E3779B97F4A7C15ull;

// 256 bytes copied, each 32 two AES rounds of its lane (one for each half). Unrolled and inlined,
// so the lanes stay in registers.
__attribute__((target("aes,vaes,avx2"), always_inline)) inline void WideBlocks(
    __m256i (&lane)[8], const u8* from, u8* to) {
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        // Unaligned load and store, since a game may keep its font at any address. The block is
        // read once and then both stored and mixed, so the key always describes the bytes that
        // were copied.
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32 * k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32 * k), block);
        lane[k] = _mm256_aesenc_epi128(lane[k], block);
    }
}

// Copies `size` bytes and returns their key. It may run only on a processor with VAES, AES and
// AVX2, which CopyFontBytes finds out before choosing it.
__attribute__((target("aes,vaes,avx2"))) u64 WideCopyWithKey(const u8* from, u8* to, u32 size) {
    __m256i lane[8];
    for (int k = 0; k < 8; ++k) {
        // Every lane starts from different odd multiples: lane 0 from 1, 3, 5 and 7, lane 1 from
        // 9, 11, 13 and 15. Equal blocks in different lanes therefore do not leave equal states.
        lane[k] = _mm256_set_epi64x(static_cast<long long>(Odd * (8 * k + 7)),
                                    static_cast<long long>(Odd * (8 * k + 5)),
                                    static_cast<long long>(Odd * (8 * k + 3)),
                                    static_cast<long long>(Odd * (8 * k + 1)));
    }
    std::size_t at = 0;
    for (; at + 256 <= size; at += 256) {
        WideBlocks(lane, from + at, to + at);
    }
    // The rest is padded with zeros to a full block, so nothing is read past the end of the
    // source. The block's 256-byte store goes to `sink`, and only the real bytes reach the
    // destination: of 600 bytes, 512 go through the loop and 88 through here.
    if (at < size) {
        alignas(32) u8 tail[256]{};
        alignas(32) u8 sink[256];
        std::memcpy(tail, from + at, size - at);
        WideBlocks(lane, tail, sink);
        std::memcpy(to + at, tail, size - at);
    }
    // The size has to be part of the key because of that padding: a font and the same font with
    // one more zero byte at its end can leave identical lanes.
    const __m256i length = _mm256_set_epi64x(static_cast<long long>(Odd), size,
                                             static_cast<long long>(Odd), size);
    __m256i key = _mm256_aesenc_epi128(length, length);
    for (const __m256i value : lane) {
        // The lanes are taken in one after the other, so the key depends on which lane held which
        // state.
        key = _mm256_aesenc_epi128(key, value);
    }
    key = _mm256_aesenc_epi128(_mm256_aesenc_epi128(key, length), length);
    // The two halves mixed into each other before they are folded.
    __m128i folded =
        _mm_aesenc_si128(_mm256_castsi256_si128(key), _mm256_extracti128_si256(key, 1));
    folded = _mm_aesenc_si128(folded, _mm256_castsi256_si128(length));
    // Both 64-bit halves are folded together, so neither half's bits are simply dropped.
    return static_cast<u64>(_mm_extract_epi64(folded, 0)) ^
           static_cast<u64>(_mm_extract_epi64(folded, 1));
}

// For a given word this can be undone: xor, rotation and multiplication by an odd number each lose
// nothing in 64 bits. Two different lanes stay different after the same word.
u64 PlainStep(u64 lane, u64 word) {
    return std::rotl(lane ^ word, 31) * Odd;
}

// Without AES: the copy, then eight lanes of words over it piece by piece while each piece is in
// the first-level cache.
u64 PlainCopyWithKey(const u8* from, u8* to, u32 size) {
    // A multiple of 64, so only the last piece can leave bytes over for the single-byte loop.
    constexpr std::size_t Piece = 16 * 1024;
    u64 lane[8];
    for (u64 k = 0; k < 8; ++k) {
        // Lanes start apart, so the same word gives a different result in each.
        lane[k] = Odd ^ k;
    }
    for (std::size_t start = 0; start < size; start += Piece) {
        const std::size_t end = std::min<std::size_t>(start + Piece, size);
        std::memcpy(to + start, from + start, end - start);
        std::size_t at = start;
        for (; at + 64 <= end; at += 64) {
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) {
                u64 word;
                // Read from the copy and not from the game's memory, so the key belongs to the
                // bytes that are kept even if the game writes to its buffer meanwhile.
                std::memcpy(&word, to + at + 8 * k, 8);
                lane[k] = PlainStep(lane[k], word);
            }
        }
        // The last bytes all go into lane 0, one step each: with a size of 70, one round of eight
        // words and then 6 bytes.
        for (; at < end; ++at) {
            lane[0] = PlainStep(lane[0], to[at]);
        }
    }
    // The size seeds the key, so fonts of different length start the folding from different
    // values.
    u64 key = size;
    for (const u64 value : lane) {
        key = std::rotl(key ^ value, 27) * Odd;
    }
    // The shift brings high bits down into the low ones, and the size is mixed once more into the
    // upper half.
    return key ^ (key >> 33) ^ (u64{size} << 32);
}

// Read from the processor itself: clang 14's feature check has no name for VAES.
bool HasVectorAes() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Bit 9 of ECX in leaf 7 reports VAES. The call answers 0 when the processor has no such leaf,
    // and the registers are then not looked at.
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (c & (1u << 9)) != 0;
}

// The game's font bytes, copied for the handle's own face, and their key.
FontBytes CopyFontBytes(const void* source, u32 size, u64& key) {
    using CopyWithKey = u64 (*)(const u8*, u8*, u32);
    // One choice for the process, so every key of a run is made alike.
    static const CopyWithKey copy =
        HasVectorAes() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("aes")
            ? &WideCopyWithKey
            : &PlainCopyWithKey;
    FontBytes bytes(size);
    key = copy(static_cast<const u8*>(source), bytes.data(), size);
    return bytes;
}

// The library and the handle's destination, which both opens of a single font check first.
s32 CheckOpenArguments(const char* fn, OrbisFontLibrary* library, OrbisFontHandle** out) {
    // The library is checked first, and a bad one still sets a writable destination to null. Its
    // magic and lock are left to OpenSingleFont.
    if (library == nullptr || !GuestMayWrite(library, sizeof(*library))) {
        WriteNull(out);
        FONT_LOG(Error, fn, "INVALID_LIBRARY");
        return ORBIS_FONT_ERROR_INVALID_LIBRARY;
    }
    if (out == nullptr || !GuestMayWrite(out, sizeof(*out))) {
        FONT_LOG(Error, fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    return 0;
}

// Opens a font from memory or from a file. With the library locked it checks the arguments, takes
// a handle, then a table entry, then the font object, and fills the handle last. Memory fonts use
// `source` and `size`; file fonts use `served` for the object and `read_bytes` for the host's
// face.
s32 OpenSingleFont(const char* fn, OrbisFontLibrary* library, bool memory, const void* source,
                   u32 size, const std::string& served, s32 path_status,
                   const OrbisFontOpenDetail* detail, u32 open_mode, OrbisFontHandle** out,
                   const std::function<std::optional<std::vector<u8>>()>& read_bytes) {
    u32 saved = 0;
    if (library->magic != MagicLibrary || !LockLibrary(library, &saved)) {
        WriteNull(out);
        FONT_LOG(Error, fn, "INVALID_LIBRARY");
        return ORBIS_FONT_ERROR_INVALID_LIBRARY;
    }
    // For failures before a handle exists. Once TakeHandleMemory has succeeded, `release` must be
    // used instead, or a block from the library's allocator would be lost.
    const auto refuse = [&](s32 code, const char* message) {
        UnlockLibrary(library, saved);
        WriteNull(out);
        FONT_LOG(Error, fn, "{}", message);
        return code;
    };
    if (!LibraryReadyForOpen(library)) {
        return refuse(ORBIS_FONT_ERROR_INVALID_LIBRARY, "INVALID_LIBRARY");
    }
    FontTable* table = library->external_fonts;
    if (table == nullptr) {
        return refuse(ORBIS_FONT_ERROR_NO_SUPPORT_FUNCTION, "NO_SUPPORT_FUNCTION");
    }
    u32 subfont = 0;
    s32 unique = -1;
    // -1 means no id was given, so only smaller values are refused. An empty `served` is how a
    // missing path arrives from sceFontOpenFontFile.
    if (!ReadDetail(detail, &subfont, &unique) || unique < -1 ||
        (memory && (size == 0 || source == nullptr || !GuestMayRead(source, size))) ||
        (!memory && served.empty())) {
        return refuse(ORBIS_FONT_ERROR_INVALID_PARAMETER, "INVALID_PARAMETER");
    }
    // Reported only after the argument checks, so a bad detail gives INVALID_PARAMETER even when
    // the path could not be found either.
    if (path_status != 0) {
        return refuse(path_status, ErrorName(path_status));
    }
    if (memory) {
        FONT_LOG(Warning, fn,
                 "font memory requested: addr={} size={} subfont_index={} unique_id={}",
                 fmt::ptr(source), size, subfont, unique);
    }
    OrbisFontHandle* handle = TakeHandleMemory(library, *out);
    if (handle == nullptr) {
        return refuse(ORBIS_FONT_ERROR_ALLOCATION_FAILED, "ALLOCATION_FAILED");
    }
    // A file's kind is the low four bits of the open mode. Values other than 1 to 3 are turned
    // down in OpenKindObject when no open object is found for them.
    const u32 kind = memory ? 1 : (open_mode & 0xF);
    const auto release = [&](s32 code) {
        ReleaseHalfMadeHandle(library, handle);
        UnlockLibrary(library, saved);
        WriteNull(out);
        LogFontOpenError(fn, code);
        return code;
    };
    u64 key = 0;
    FontBytes copied;
    if (memory) {
        // Needed before the table is asked, because the key is part of how a memory font is
        // recognised. The copy is made even if the font is already open, since each handle builds
        // its face from its own bytes.
        copied = CopyFontBytes(source, size, key);
    }
    const s32 index =
        TakeTableEntry(table, static_cast<u32>(unique), source, memory, unique < 0, key);
    if (index < 0) {
        return release(ORBIS_FONT_ERROR_FONT_OPEN_MAX);
    }
    if (!HasOpenEntries(library->create_params)) {
        return release(ORBIS_FONT_ERROR_INVALID_LIBRARY);
    }
    const u32 slot = static_cast<u32>(index);
    // The upper bits keep the two sources of ids apart: a given id of 5 becomes 0x80000005, while
    // entry 5 without an id becomes 0x40000005.
    const u32 font_id = unique >= 0 ? (static_cast<u32>(unique) | 0x80000000u) : 0x40000000u + slot;
    FtFontRecord* object = nullptr;
    const void* open_source = memory ? source : static_cast<const void*>(served.c_str());
    // Files are told from memory by this number: a file of kind 2 is opened as variant 6, a memory
    // font as variant 1.
    const u32 variant = memory ? 1 : kind + 4;
    if (const s32 status = OpenKindObject(library, table, slot, kind, variant, open_source,
                                          memory ? size : 0, subfont, font_id, &object);
        status != 0) {
        return release(status);
    }
    if (!memory) {
        const std::string requested = std::filesystem::path{served}.filename().string();
        FONT_LOG(Warning, fn, "font file served: requested=\"{}\" served=\"{}\"", requested,
                 served);
    }
    // Nothing after this point can fail the open, so the handle gets its magic only when the
    // object is in place.
    FillOpenedHandle(handle, library, object, kind, font_id, slot, subfont);
    if ((handle->flags & HandleFlagLibraryOwned) != 0) {
        LinkHandle(library, handle);
    }
    *out = handle;
    UnlockLibrary(library, saved);
    // The host's face is made after the library is unlocked, so reading a file and parsing the
    // font do not hold up other opens. If the file cannot be read the handle has no face from
    // here, but the call still returns 0.
    if (memory) {
        MakeHostFace(handle, library, std::move(copied), subfont);
    } else if (auto bytes = read_bytes()) {
        MakeHostFace(handle, library, FontBytes(bytes->begin(), bytes->end()), subfont);
    }
    return 0;
}

} // namespace

// Turns the guest path into a served path and a status, and leaves the rest to OpenSingleFont. A
// path that cannot be found is not refused here, so the library and the detail are still checked
// first.
s32 sceFontOpenFontFile(OrbisFontLibrary* library, const char* guest_path, u32 open_mode,
                        const OrbisFontOpenDetail* open_detail, OrbisFontHandle** out_handle) {
    constexpr const char* Fn = "sceFontOpenFontFile";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"library", PointerText(library)},
                           {"guest_path", PointerText(guest_path)},
                           {"open_mode", std::to_string(open_mode)},
                           {"open_detail", PointerText(open_detail)},
                           {"out_handle", PointerText(out_handle)}}));
    if (const s32 refused = CheckOpenArguments(Fn, library, out_handle); refused != 0) {
        return refused;
    }
    std::string path;
    if (guest_path != nullptr) {
        // Refuses a string whose length cannot be determined as well as one that is too long.
        if (const auto length = Core::GuestStringLength(guest_path, MaxGuestPath);
            length && *length < MaxGuestPath) {
            path.assign(guest_path, *length);
        } else {
            WriteNull(out_handle);
            FONT_LOG(Error, Fn, "INVALID_PARAMETER");
            return ORBIS_FONT_ERROR_INVALID_PARAMETER;
        }
    }
    // A game's path reaches host files only through the guest file system: a relative path or
    // one no mount owns is not opened on the host.
    std::string served;
    s32 path_status = 0;
    auto* mounts = Core::FileSys::MntPoints::GetInstance();
    if (guest_path != nullptr) {
        // `||` stops at the first failure: the path has to be absolute, belong to a mount and
        // exist there, in this order.
        if (!path.starts_with('/') || !mounts->FindMount(path) || !mounts->Lookup(path).exists) {
            path_status = ORBIS_FONT_ERROR_FS_OPEN_FAILED;
        } else {
            served = mounts->GetHostPath(path).string();
            // The lookup found the file although it has no host path. The guest path stands in,
            // because an empty `served` would be refused as a missing argument; the bytes are read
            // by guest path in any case.
            if (served.empty()) {
                served = path;
            }
        }
    }
    // Passes the requested path along, so that OpenSingleFont reports the failed open and not an
    // empty argument. A null or empty path stays empty and ends as INVALID_PARAMETER.
    if (path_status != 0) {
        served = path;
    }
    return OpenSingleFont(Fn, library, false, nullptr, 0, served, path_status, open_detail,
                          open_mode, out_handle, [&]() -> std::optional<std::vector<u8>> {
                              // The size is checked before anything is read.
                              return mounts->ReadWholeFile(path, MaxFontFileBytes);
                          });
}

// The fixed arguments stand for a memory font: no served path, no path status, and an empty
// reader, which OpenSingleFont does not call when `memory` is true.
s32 sceFontOpenFontMemory(OrbisFontLibrary* library, const void* fontAddress, u32 fontSize,
                          const OrbisFontOpenDetail* open_params, OrbisFontHandle** pFontHandle) {
    constexpr const char* Fn = "sceFontOpenFontMemory";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"library", PointerText(library)},
                           {"fontAddress", PointerText(fontAddress)},
                           {"fontSize", std::to_string(fontSize)},
                           {"open_params", PointerText(open_params)},
                           {"pFontHandle", PointerText(pFontHandle)}}));
    if (const s32 refused = CheckOpenArguments(Fn, library, pFontHandle); refused != 0) {
        return refused;
    }
    // The bytes are copied inside, with the font's key.
    return OpenSingleFont(Fn, library, true, fontAddress, fontSize, {}, 0, open_params, 1,
                          pFontHandle, {});
}

// Makes a second handle on the fonts the source has open. The font objects are shared by raising
// their counts, while the host's faces are created anew. The handle goes into `setupFont` if
// given, else into memory from the library's allocator.
s32 sceFontOpenFontInstance(OrbisFontHandle* fontHandle, OrbisFontHandle* setupFont,
                            OrbisFontHandle** pFontHandle) {
    constexpr const char* Fn = "sceFontOpenFontInstance";
    FONT_LOG(Info, Fn, "called");
    // An unwritable destination is treated like a null one, so the call can still succeed when
    // `setupFont` supplies the block.
    if (pFontHandle != nullptr && !GuestMayWrite(pFontHandle, sizeof(*pFontHandle))) {
        pFontHandle = nullptr;
    }
    if (fontHandle == nullptr) {
        WriteNull(pFontHandle);
        FONT_LOG(Error, Fn, "INVALID_HANDLE");
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    if (pFontHandle == nullptr && setupFont == nullptr) {
        FONT_LOG(Error, Fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"fontHandle", PointerText(fontHandle)},
                           {"setupFont", PointerText(setupFont)},
                           {"pFontHandle", PointerText(pFontHandle)}}));
    OrbisFontHandle* source = Internal::CheckedHandle(fontHandle);
    u32 source_word = 0;
    if (!Internal::AcquireHandleLock(source, &source_word)) {
        WriteNull(pFontHandle);
        FONT_LOG(Error, Fn, "INVALID_HANDLE");
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    // For failures before any font's count was raised. Later ones must also undo the counts and do
    // so in their own branch.
    const auto leave = [&](s32 code, const char* message) {
        Internal::ReleaseHandleLock(source, source_word);
        WriteNull(pFontHandle);
        FONT_LOG(Error, Fn, "{}", message);
        return code;
    };
    OrbisFontLibrary* library = source->library;
    // A handle whose library went away has no host state left.
    // Asked first, by address: the record itself may be gone.
    if (!HasLibraryState(library) || !GuestMayWrite(library, sizeof(*library)) ||
        library->magic != MagicLibrary) {
        return leave(ORBIS_FONT_ERROR_INVALID_HANDLE, "INVALID_LIBRARY");
    }
    // The fonts to share: a set's registered members, or the one external slot.
    std::vector<s32> slots;
    FontTable* table = nullptr;
    // A handle of a font set refers to entries of the system table, one for each member; any other
    // handle refers to a single entry of the external table.
    if (source->font_set != nullptr) {
        table = library->system_fonts;
        const auto* set = static_cast<const u8*>(source->font_set);
        u32 count = 0;
        if (GuestMayRead(set, 0x24)) {
            std::memcpy(&count, set + 0x20, 4);
        }
        // A count that is too large or not fully readable becomes 0, which leaves no entries and
        // is refused below as an invalid handle.
        if (count > SystemFontCount || !GuestMayRead(set, 0x24 + 4ull * count)) {
            count = 0;
        }
        slots.resize(count);
        std::memcpy(slots.data(), set + 0x24, 4ull * count);
    } else {
        table = library->external_fonts;
        slots.push_back(static_cast<s32>(source->font_slot));
    }
    if (table == nullptr || slots.empty()) {
        return leave(ORBIS_FONT_ERROR_INVALID_HANDLE, "INVALID_HANDLE");
    }
    OrbisFontHandle* handle = nullptr;
    if (setupFont != nullptr) {
        if (!GuestMayWrite(setupFont, sizeof(*setupFont))) {
            return leave(ORBIS_FONT_ERROR_INVALID_PARAMETER, "INVALID_PARAMETER");
        }
        handle = setupFont;
        handle->flags = 0;
        EraseFontState(handle);
    } else {
        if (library->iface == nullptr || library->iface->alloc == nullptr ||
            library->iface->free == nullptr) {
            return leave(ORBIS_FONT_ERROR_INVALID_HANDLE, "INVALID_LIBRARY");
        }
        handle = static_cast<OrbisFontHandle*>(
            CallMemoryAlloc(library->iface->alloc, library->mspace_obj, sizeof(OrbisFontHandle)));
        if (handle == nullptr) {
            return leave(ORBIS_FONT_ERROR_ALLOCATION_FAILED, "ALLOCATION_FAILED");
        }
        std::memset(handle, 0, sizeof(*handle));
        handle->flags = HandleFlagLibraryOwned;
    }
    // Read before the copy, which overwrites the new handle's flags with the source's.
    const u16 owned = handle->flags & HandleFlagLibraryOwned;
    if (handle != source) {
        std::memcpy(handle, source, 0xF0);
    }
    // The copy was made while the source was locked, so its lock words cannot be taken over; the
    // new handle starts unlocked.
    handle->lock = 0;
    handle->render_lock = 0;
    // Keeps the source's kind in the low four bits, drops bits 4 to 7, and adds the ownership of
    // the new block.
    handle->flags = static_cast<u16>((source->flags & ~0xF0u) | owned);
    const auto give_back = [&] {
        if (owned != 0) {
            CallMemoryFree(library->iface->free, library->mspace_obj, handle);
        }
    };
    if (table->entries == nullptr || table->count < slots.size()) {
        // The copied magic would make this block pass for an open handle, so it is cleared before
        // the block is given up.
        handle->magic = 0;
        give_back();
        return leave(ORBIS_FONT_ERROR_INVALID_PARAMETER, "INVALID_PARAMETER");
    }
    const u32 kind = source->flags & 0xF;
    // The entries whose counts were raised so far, kept so that a failure at a later member can
    // undo exactly those.
    std::vector<std::pair<u32, FtFontRecord*>> taken;
    s32 failure = 0;
    for (const s32 index : slots) {
        // A negative entry has no font in the table, so there is nothing to share for that member.
        if (index < 0) {
            continue;
        }
        if (static_cast<u32>(index) >= table->count || kind < 1 || kind > 3) {
            failure = ORBIS_FONT_ERROR_INVALID_PARAMETER;
            break;
        }
        FtFontRecord* head = nullptr;
        u32 word = 0;
        FontSlot* entry =
            Internal::AcquireMemberSlot(table, static_cast<u32>(index), kind, &head, &word);
        u32* counter = Internal::SlotCounter(entry, kind);
        // An entry whose font is not open has no object to share. The word goes back unchanged,
        // which unlocks the counter without counting anything.
        if ((word & SlotCounterOpened) == 0) {
            UnlockWord(counter, word);
            failure = ORBIS_FONT_ERROR_INVALID_HANDLE;
            break;
        }
        if ((word & SlotCounterMask) == SlotCounterMask) {
            UnlockWord(counter, word);
            failure = ORBIS_FONT_ERROR_FONT_OPEN_MAX;
            break;
        }
        FtFontRecord* object = head;
        // All members are searched with the source's one subfont index, and an object for it must
        // exist in each.
        while (object != nullptr && object->face_index != source->subfont_index) {
            object = object->next;
        }
        if (object == nullptr) {
            UnlockWord(counter, word);
            failure = ORBIS_FONT_ERROR_FATAL;
            break;
        }
        ++object->ref_count;
        // One store both raises the count and lets the lock go. The test against the full mask
        // above makes sure the + 1 cannot spill into the other bits.
        UnlockWord(counter, word + 1);
        taken.emplace_back(static_cast<u32>(index), object);
    }
    if (failure != 0) {
        // Each entry was unlocked after its increment, so it is locked again here. The object's
        // count and the entry's go down together, and neither does when the entry's count is
        // already 0.
        for (const auto& [index, object] : taken) {
            u32 word = 0;
            FtFontRecord* head = nullptr;
            FontSlot* entry = Internal::AcquireMemberSlot(table, index, kind, &head, &word);
            u32* counter = Internal::SlotCounter(entry, kind);
            if ((word & SlotCounterMask) != 0) {
                --object->ref_count;
                --word;
            }
            UnlockWord(counter, word);
        }
        std::memset(handle, 0, 4);
        std::memset(reinterpret_cast<u8*>(handle) + 0x08, 0, 0x20);
        handle->library = library;
        EraseFontState(handle);
        // Uses `owned`, saved earlier, since the handle's own header has just been cleared.
        give_back();
        Internal::ReleaseHandleLock(source, source_word);
        WriteNull(pFontHandle);
        FONT_LOG(Error, Fn, "FAILED");
        return failure;
    }
    if (owned != 0) {
        LinkHandle(library, handle);
    }
    Internal::ReleaseHandleLock(source, source_word);
    // Host side: the source's state, with faces of its own.
    FontState copy;
    bool had_state = false;
    // The state is copied to a local first, so no pointer into the source's state is in use while
    // GetFontState provides the one for the new handle.
    if (const FontState* from = FindFontState(source)) {
        copy = *from;
        had_state = true;
    }
    FontState* state = GetFontState(handle);
    if (had_state) {
        *state = std::move(copy);
        // These values were worked out for the source's face and are marked stale, so that they
        // are computed again for the new one.
        state->unit_scale = 0.0f;
        state->scaled_ascender_valid = false;
        state->face_ready = false;
        // The copied pointer is the source's face. Two handles must not use one face, because each
        // guards its own with its own lock; the new face is made from this state's copy of the
        // bytes.
        state->face = nullptr;
        if (!state->font_bytes.empty()) {
            state->face = CreateFreeTypeFaceFromBytes(
                state->font_bytes.data(), state->font_bytes.size(), handle->subfont_index);
            if (state->face != nullptr) {
                state->ApplyLineMetrics(ReadFaceLineMetrics(state->face));
                state->face_ready = true;
            }
        }
        for (FontSetMember& member : state->members) {
            // The same holds for the members. One without bytes stays invalid and is passed over
            // when GetKerning looks for a face.
            member.face = nullptr;
            member.face_valid = false;
            if (member.bytes != nullptr) {
                member.face = CreateFreeTypeFaceFromBytes(
                    member.bytes->data(), member.bytes->size(), handle->subfont_index);
                member.face_valid = member.face != nullptr;
            }
        }
    } else {
        // Without host state at the source there is nothing to copy: the new state starts empty
        // and only notes whether the handle belongs to a set, with the type from the set's first
        // four bytes.
        state->Reset(library);
        if (source->font_set != nullptr) {
            std::memcpy(&state->font_set_type, source->font_set, 4);
            state->from_font_set = true;
        }
    }
    // Written last, when the handle and its host state are complete. It is null here only if the
    // caller gave `setupFont` and so already knows the handle.
    if (pFontHandle != nullptr) {
        *pFontHandle = handle;
    }
    return 0;
}

} // namespace Libraries::Font
